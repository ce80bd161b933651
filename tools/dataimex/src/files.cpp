// Staged file operations of one save and their journal, and the clean-up of
// item, network and user files by name pattern.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "internal.h"
#include "kobjlib.h"
#include "korvdat.h"
#include "korvkeys.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/registry.h"
#include "korv/storeguard.h"

namespace korv::exim {

namespace {

// Part of each temporary name, for example ".usergrp.dat.dimx.4711.1" for process 4711. MatchFiles
// and RecoverJournal recognise temporary files by it, so a changed mark would leave older
// leftovers unnoticed.
constexpr const char* kTempMark = ".dimx.";

// The state a target is to have after the commit: either the content of temp, or gone. WriteFile
// and RemoveFile keep the two fields in step.
struct Staged {
  fs::path temp;  // empty: removed
  bool remove = false;
};

// Holds a value to be set and also, during a commit or a recovery, the old value to be put back.
struct RegOp {
  std::string key, name;
  reg::Value value;
};

// Shared by all nested Batch objects of a thread. Files are keyed by target path, so a second
// write to the same target replaces the first and the commit handles each target once.
struct BatchState {
  std::map<std::string, Staged> files;  // by target path
  std::vector<RegOp> reg;
  int depth = 0;
  unsigned counter = 0;
  std::vector<CommittedFile> committed;  // what the last commit changed
};

// Null while no batch is open on this thread. The outermost Batch allocates and deletes the state,
// and another thread does not see its staged files.
thread_local BatchState* g_batch = nullptr;

// On POSIX systems a rename is durable only once the folder itself has been synced; syncing the
// file alone does not cover its name.
bool SyncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool WriteAll(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    // write may take only part of the data, so the loop continues from the new offset. An
    // interruption by a signal before anything was written is simply tried again.
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

int32_t IoCode(int err) { return err == EACCES || err == EPERM || err == EROFS ? 1011 : 1009; }

// A synced temporary file beside target holding bytes (mode of the target, or 0660).
int32_t WriteTemp(const fs::path& target, std::string_view bytes, fs::path& temp, unsigned& counter) {
  // The temporary file lies in the target's own folder, because rename works only within one file
  // system. On success the caller owns the file at temp and must rename or unlink it.
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = target.parent_path() /
           ("." + target.filename().string() + kTempMark + std::to_string(::getpid()) + "." + std::to_string(++counter));
    int fd = korv::files::Create(temp, korv::files::Kind::File);
    if (fd < 0) {
      // A name left over from an earlier process with the same id is skipped by taking the next
      // counter value. After 100 names in use the result is 1009.
      if (errno == EEXIST) continue;
      int e = errno;
      Debug("failed to create file [%s]. (errno:%d)", temp.c_str(), e);
      return IoCode(e);
    }
    if (exists) (void)korv::files::AdoptReplacing(fd, korv::files::Kind::File, st);
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // errno is kept here because close and unlink may overwrite it before it is reported.
    int e = errno;
    ::close(fd);
    if (!ok) {
      ::unlink(temp.c_str());
      Debug("failed to write file [%s]. (errno:%d)", target.c_str(), e);
      return IoCode(e);
    }
    return 0;
  }
  return 1009;
}

// lstat does not follow links, so a symbolic link counts as present even if what it points to is
// missing.
bool PathExists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Two digits per byte, so "a/b" becomes "612f62". An empty string becomes "-", since an empty
// field would vanish when the journal line is split at blanks and shift the fields after it.
std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out.empty() ? "-" : out;
}

// Reverses Hex. stoi throws on text that is not hexadecimal, so the input has to be a field that
// Hex produced.
std::string Unhex(const std::string& s) {
  if (s == "-") return {};
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

bool MatchNoCase(const char* text, const char* pat) {
  for (;; ++text, ++pat) {
    if (*pat == '*') {
      while (*pat == '*') ++pat;
      if (!*pat) return true;
      // After the stars the pattern goes on with a character that needs a partner, so trying the
      // empty end of the text would be pointless.
      for (; *text; ++text)
        if (MatchNoCase(text, pat)) return true;
      return false;
    }
    if (!*text) return !*pat;
    if (!*pat) return false;
    if (*pat != '?' && std::tolower(static_cast<unsigned char>(*pat)) != std::tolower(static_cast<unsigned char>(*text)))
      return false;
  }
}

fs::path JournalFile() { return JournalDir() / "journal"; }
fs::path BackupDir() { return JournalDir() / "backup"; }

// The first letter of backup carries meaning: 'o' for a target that existed and is moved aside,
// 'n' for one that is new. RollBack relies on it, also after a restart, when the entry was read
// from the journal.
struct Entry {
  fs::path target, temp;
  std::string backup;  // name in the backup folder
};

// Journal lines: "F <target> <temp> <backup>" and "K <key> <name> <type> <data>" (old registry
// values; type "-" when absent), every field hex so any path is safe.
int32_t WriteJournal(const std::vector<Entry>& entries, const std::vector<RegOp>& old, const std::vector<bool>& had) {
  // old and had run in parallel: had[i] tells whether old[i] existed. The backup name is written
  // without hex because CommitState makes it up itself, as in "o0" or "n1".
  std::ostringstream j;
  for (const Entry& e : entries) j << "F " << Hex(e.target.string()) << " " << Hex(e.temp.string()) << " " << e.backup << "\n";
  for (size_t i = 0; i < old.size(); ++i) {
    j << "K " << Hex(old[i].key) << " " << Hex(old[i].name) << " ";
    if (!had[i])
      j << "- -\n";
    else
      j << static_cast<uint32_t>(old[i].value.type) << " "
        << Hex(std::string(old[i].value.data.begin(), old[i].value.data.end())) << "\n";
  }
  j << "END\n";
  fs::path temp;
  unsigned counter = 0;
  if (int32_t rc = WriteTemp(JournalFile(), j.str(), temp, counter)) return rc;
  // The journal appears under its real name complete or not at all. Commit may touch the first
  // target only after this function has returned 0, since from then on a crash can be undone.
  if (::rename(temp.c_str(), JournalFile().c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return IoCode(e);
  }
  return SyncDir(JournalDir()) ? 0 : 1009;
}

void ClearBackups() {
  std::error_code ec;
  fs::remove_all(BackupDir(), ec);
}

void RemoveJournal() {
  ::unlink(JournalFile().c_str());
  // The journal's removal is synced before the backups go. In the reverse order a crash in between
  // would leave a journal whose old files are missing, and recovery would remove the new files
  // without restoring the replaced ones.
  SyncDir(JournalDir());
  ClearBackups();
}

// Puts the files of the entries back: old files from the backup folder,
// new files removed, temporary files dropped.
void RollBack(const std::vector<Entry>& entries) {
  // Take entries o0 and n1, with the failure at n1. The temporary file of n1 is still there, so
  // only that is dropped and the target is left alone; for o0 the backup is renamed back over the
  // new file.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const fs::path backup = BackupDir() / it->backup;
    const bool tempLeft = !it->temp.empty() && PathExists(it->temp);
    if (PathExists(backup)) {
      ::rename(backup.c_str(), it->target.c_str());
    } else if (!it->temp.empty() && !tempLeft && it->backup.front() == 'n') {
      // A new file that was renamed into place: it did not exist before.
      ::unlink(it->target.c_str());
    }
    if (tempLeft) ::unlink(it->temp.c_str());
  }
  // A set, so that a folder holding several of the files is synced once.
  std::set<fs::path> dirs;
  for (const Entry& e : entries) dirs.insert(e.target.parent_path());
  for (const auto& d : dirs) SyncDir(d);
}

// A value that existed gets its old content, one that did not is deleted again. A key that cannot
// be opened is skipped, so the others are still restored.
void RestoreRegistry(const std::vector<RegOp>& old, const std::vector<bool>& had) {
  reg::Transaction t;
  for (size_t i = 0; i < old.size(); ++i) {
    std::unique_ptr<reg::Key> key;
    if (reg::Key::Open(old[i].key, key) != reg::Status::Ok) continue;
    if (had[i])
      key->Set(old[i].name, old[i].value);
    else
      key->DeleteValue(old[i].name);
  }
  t.Commit();
}

// Holds the named mutex belonging to one file path for the lifetime of the object. The name comes
// from TKorvMemIniFile, so code that derives its lock the same way is kept out during the swap.
class PathLock {
 public:
  explicit PathLock(const fs::path& p) {
    h_ = KorvXPCreateMutex(nullptr, 0, TKorvMemIniFile::MutexName(p.string()).c_str());
    if (h_) {
      uint32_t w = KorvWaitForSingleObject(h_, 30000);
      // An abandoned mutex does belong to the waiter, so it counts as owned and must be released.
      // After any other outcome Owned() is false and the caller has to give up.
      owned_ = w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED;
    }
  }
  ~PathLock() {
    if (owned_) KorvReleaseMutex(h_);
    if (h_) KorvCloseHandle(h_);
  }
  bool Owned() const { return owned_; }

 private:
  void* h_ = nullptr;
  bool owned_ = false;
};

// Order matters: backups cleared, journal written, files swapped, folders synced, registry values
// committed, journal removed. A failure during or after the swap rolls the files back, and a crash
// is handled by RecoverJournal at the next start.
int32_t CommitState(BatchState& b) {
  if (b.files.empty() && b.reg.empty()) return 0;
  std::error_code ec;
  korv::files::MakeFolder(JournalDir());
  // RollBack takes the presence of a backup as proof that the target was moved, so an old "o0"
  // from an earlier save must not be lying there.
  ClearBackups();
  fs::create_directories(BackupDir(), ec);
  if (ec) {
    Debug("failed to create backup folder. (errno:%d, file:%s)", ec.value(), BackupDir().c_str());
    return 1009;
  }
  std::vector<Entry> entries;
  unsigned n = 0;
  for (auto& [target, st] : b.files) {
    Entry e;
    e.target = target;
    e.temp = st.remove ? fs::path() : st.temp;
    // 'o': the target existed and is moved to the backup; 'n': it is new.
    e.backup = (PathExists(target) ? "o" : "n") + std::to_string(n++);
    // Removing a file that does not exist needs no work. This happens when a file was written and
    // then removed within the same batch. The number is used up all the same, so backup names may
    // have gaps.
    if (e.backup.front() == 'n' && st.remove) continue;
    entries.push_back(e);
  }
  std::vector<RegOp> old;
  std::vector<bool> had;
  for (const RegOp& op : b.reg) {
    RegOp o{op.key, op.name, {}};
    std::unique_ptr<reg::Key> key;
    // False if either the key or the value is missing; the journal then records "- -", and a
    // recovery deletes the value instead of setting it.
    bool h = reg::Key::Open(op.key, key) == reg::Status::Ok && key->Query(op.name, o.value) == reg::Status::Ok;
    old.push_back(o);
    had.push_back(h);
  }
  if (int32_t rc = WriteJournal(entries, old, had)) {
    Debug("failed to write save journal. (code:%d)", rc);
    RemoveJournal();
    return rc;
  }
  int32_t rc = 0;
  for (const Entry& e : entries) {
    // Each lock covers the swap of one file and is released at the end of the pass, so no two file
    // locks are held at once.
    PathLock lock(e.target);
    if (!lock.Owned()) {
      Debug("failed to lock file [%s].", e.target.c_str());
      rc = 1000;
      break;
    }
    // The old file is moved, not copied, so the backup folder has to be on the same file system as
    // the target. For a removal this move is the whole work, as temp is empty.
    if (e.backup.front() == 'o' && ::rename(e.target.c_str(), (BackupDir() / e.backup).c_str()) != 0) {
      int err = errno;
      Debug("failed to move file aside. (errno:%d, file:%s)", err, e.target.c_str());
      rc = err == EXDEV ? 1009 : IoCode(err);
      break;
    }
    // A name that was free when it was chosen must still be free: never
    // replace a file someone else created meanwhile.
    const unsigned flags = e.backup.front() == 'n' ? RENAME_NOREPLACE : 0;
    if (!e.temp.empty() && ::renameat2(AT_FDCWD, e.temp.c_str(), AT_FDCWD, e.target.c_str(), flags) != 0) {
      int err = errno;
      Debug("failed to replace file. (errno:%d, file:%s)", err, e.target.c_str());
      rc = IoCode(err);
      break;
    }
  }
  if (rc == 0) {
    std::set<fs::path> dirs;
    for (const Entry& e : entries) dirs.insert(e.target.parent_path());
    for (const auto& d : dirs)
      if (!SyncDir(d)) rc = 1009;
  }
  // Registry values come after the files, in one transaction whose Commit is the last step that
  // can fail. RollBack therefore has only files to put back.
  if (rc == 0 && !b.reg.empty()) {
    reg::Transaction t;
    for (const RegOp& op : b.reg) {
      std::unique_ptr<reg::Key> key;
      if (reg::Key::Open(op.key, key) != reg::Status::Ok || key->Set(op.name, op.value) != reg::Status::Ok) {
        Debug("failed to set registry value. (LE:%d, value:%s)", 5, op.name.c_str());
        rc = 1000;
        break;
      }
    }
    if (rc == 0 && t.Commit() != reg::Status::Ok) rc = 1000;
  }
  if (rc != 0) {
    RollBack(entries);
    RemoveJournal();
    return rc;
  }
  // From here on the save is final: without the journal a restart has nothing to undo.
  RemoveJournal();
  b.committed.clear();
  for (auto& [target, st] : b.files) {
    b.committed.push_back({fs::path(target), st.remove});
    // The temporary file now bears the target's name, so the path must be forgotten.
    st.temp.clear();
  }
  b.files.clear();
  b.reg.clear();
  return 0;
}

// Drops what was staged without touching a target. After a successful commit both lists are empty
// and this does nothing.
void Abandon(BatchState& b) {
  for (auto& [target, st] : b.files)
    if (!st.temp.empty()) ::unlink(st.temp.c_str());
  b.files.clear();
  b.reg.clear();
}

}  // namespace

// Built from installDir, so the installation path must have been read before a batch or a recovery
// is used.
fs::path JournalDir() { return fs::path(Lib().installDir) / "lib" / ".dataimex"; }

// The first Batch on a thread creates the shared state and becomes its owner. One constructed
// while it exists only raises the depth, and its Commit does nothing.
Batch::Batch() {
  if (!g_batch) {
    g_batch = new BatchState();
    owner_ = true;
  }
  ++g_batch->depth;
}

Batch::~Batch() {
  if (--g_batch->depth == 0) {
    Abandon(*g_batch);
    delete g_batch;
    g_batch = nullptr;
  }
}

// An inner batch returns 0 without writing, so a 0 from WriteFile inside a save means staged, not
// stored. The real result comes from the owner's Commit.
int32_t Batch::Commit(EximContext* ctx) {
  if (!owner_) return 0;
  service_ = {};
  // A store now would be undone by the rollback of the pending restore.
  if (const std::string why = korv::pending::StoreRefusal(Lib().installDir); !why.empty()) {
    Warning("%s", why.c_str());
    if (ctx) Reason(ctx, "%s", why.c_str());
    return kBackupRunning;
  }
  // On failure the old files are back in place, so the service copies must not be renewed.
  if (int32_t rc = CommitState(*g_batch)) return rc;
  // The running service's copies follow the files that landed.
  service_ = RenewServiceCopies(g_batch->committed);
  g_batch->committed.clear();
  service_.running = KorvServiceRunning();
  // The files have landed and stay. The separate code lets callers tell this from a failed save,
  // as DeleteListed does for its flag.
  if (!service_.failed.empty()) {
    Debug("failed to renew the service copies. (%s)", service_.failed.c_str());
    if (ctx) {
      Warning("%s", ServiceCopyFailureText(service_).c_str());
      Reason(ctx, "%s", ServiceCopyFailureText(service_).c_str());
    }
    return kServiceCopyFailed;
  }
  if (ctx && service_.waits && service_.running) {
    Warning("%s", std::string(kServiceRestartNote).c_str());
    Reason(ctx, "%s", std::string(kServiceRestartNote).c_str());
  }
  return 0;
}

// Lets a save read its own staged writes. A file staged for removal maps to a path that does not
// exist, so opening it fails just as for a missing file.
fs::path ReadPath(const fs::path& path) {
  if (g_batch) {
    auto it = g_batch->files.find(path.string());
    if (it != g_batch->files.end()) return it->second.remove ? fs::path("/nonexistent/.dimx-removed") : it->second.temp;
  }
  return path;
}

bool FileExists(const fs::path& path) {
  if (g_batch) {
    auto it = g_batch->files.find(path.string());
    if (it != g_batch->files.end()) return !it->second.remove;
  }
  return PathExists(path);
}

// Gives no value when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(ReadPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int32_t WriteFile(const fs::path& path, std::string bytes) {
  Batch local;  // a write outside a save commits at once
  BatchState& b = *g_batch;
  fs::path temp;
  // The new content is written out before the previous temporary file is dropped, so a failed
  // write leaves the earlier staged version in force.
  if (int32_t rc = WriteTemp(path, bytes, temp, b.counter)) return rc;
  Staged& st = b.files[path.string()];
  if (!st.temp.empty()) ::unlink(st.temp.c_str());
  st.temp = temp;
  st.remove = false;
  return local.Commit();
}

int32_t RemoveFile(const fs::path& path) {
  Batch local;
  BatchState& b = *g_batch;
  // 1005 also covers a file already staged for removal, so removing the same file twice in one
  // batch reports an error the second time.
  if (!FileExists(path)) return 1005;
  Staged& st = b.files[path.string()];
  if (!st.temp.empty()) ::unlink(st.temp.c_str());
  st.temp.clear();
  st.remove = true;
  return local.Commit();
}

// Shows the folder as it would look after the commit: files on disk less those staged for removal,
// plus those staged as new. The set makes the result sorted and free of duplicates.
int32_t MatchFiles(const fs::path& folder, const std::string& pattern, std::vector<std::string>& names) {
  names.clear();
  std::set<std::string> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that does not exist holds no matches, which is success with an empty list.
  if (ec) return ec.value() == ENOENT ? 0 : 1000;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return 1000;
    const std::string name = it->path().filename().string();
    if (name.find(kTempMark) != std::string::npos) continue;
    if (FileExists(folder / name) && MatchNoCase(name.c_str(), pattern.c_str())) found.insert(name);
  }
  if (g_batch)
    for (const auto& [target, st] : g_batch->files) {
      fs::path t(target);
      if (!st.remove && t.parent_path() == folder && MatchNoCase(t.filename().c_str(), pattern.c_str()))
        found.insert(t.filename().string());
    }
  names.assign(found.begin(), found.end());
  return 0;
}

// Without an open batch the value is dropped without an error. withZero adds a zero byte to the
// stored data; a second value for the same key and name replaces the first.
void StageRegString(const std::string& key, const std::string& name, const std::string& value, bool withZero) {
  if (!g_batch) return;
  reg::Value v;
  v.type = reg::Type::Sz;
  v.data.assign(value.begin(), value.end());
  if (withZero) v.data.push_back(0);
  for (RegOp& op : g_batch->reg)
    if (op.key == key && op.name == name) {
      op.value = v;
      return;
    }
  g_batch->reg.push_back({key, name, v});
}

void StageRegDword(const std::string& key, const std::string& name, uint32_t value) {
  if (!g_batch) return;
  reg::Value v;
  v.type = reg::Type::Dword;
  // The lowest byte goes first, so 300 (0x12C) is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  for (RegOp& op : g_batch->reg)
    if (op.key == key && op.name == name) {
      op.value = v;
      return;
    }
  g_batch->reg.push_back({key, name, v});
}

// Must run after the folders in Lib() are set and before user or network files are read. It
// returns 0 whether or not there was something to roll back.
int32_t RecoverJournal() {
  // Temporary files of a save that never reached its journal.
  for (const fs::path& dir : {Lib().groupDir, Lib().calendarDir, Lib().scheduleDir, JournalDir()}) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().find(kTempMark) != std::string::npos) ::unlink(it->path().c_str());
  }
  std::ifstream in(JournalFile());
  // No journal means that the last save either finished or had not yet moved a file, so leftover
  // backups are of no use.
  if (!in) {
    ClearBackups();
    return 0;
  }
  std::vector<Entry> entries;
  std::vector<RegOp> old;
  std::vector<bool> had;
  std::string line;
  bool complete = false;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    if (kind == "F") {
      std::string t, p, b;
      ls >> t >> p >> b;
      entries.push_back({Unhex(t), Unhex(p), b});
    } else if (kind == "K") {
      std::string k, n, type, data;
      ls >> k >> n >> type >> data;
      RegOp o{Unhex(k), Unhex(n), {}};
      // "-" marks a value that did not exist before the save; had becomes false and
      // RestoreRegistry deletes it.
      if (type != "-") {
        o.value.type = static_cast<reg::Type>(std::stoul(type));
        std::string d = Unhex(data);
        o.value.data.assign(d.begin(), d.end());
      }
      old.push_back(o);
      had.push_back(type != "-");
    } else if (kind == "END") {
      complete = true;
    }
  }
  // A journal is renamed into place whole, so a partial one cannot occur;
  // one without its end mark is not trusted for anything.
  if (complete) {
    Debug("rolling back an interrupted save. (files:%zu)", entries.size());
    RollBack(entries);
    RestoreRegistry(old, had);
  }
  RemoveJournal();
  return 0;
}

// ---- clean-up by pattern ----------------------------------------------------------

namespace {

// failLine is used as a format and gets a number and a path, so each caller's text needs one %d
// followed by one %s. The first failure ends the loop; files already handled stay staged if the
// caller has a batch open.
int32_t DeleteByPattern(const fs::path& folder, const std::string& pattern, const char* failLine) {
  std::vector<std::string> names;
  if (MatchFiles(folder, pattern, names) != 0) {
    Debug("unexpected error occurred in FindFirstFile. (LE:%d)", 1);
    return 1000;
  }
  for (const auto& n : names) {
    const fs::path p = folder / n;
    if (RemoveFile(p) != 0) {
      Debug(failLine, 2, p.c_str());
      return 1009;
    }
  }
  return 0;
}

// Network 0 stands for all networks: the four '?' match any four-character number, while 12 gives
// "0012" and matches only itself.
std::string NetPart(int32_t nid) {
  char buf[8];
  if (nid == 0) return "????";
  std::snprintf(buf, sizeof buf, "%04d", nid);
  return buf;
}

std::string Ngid3(int32_t ngid) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", ngid);
  return buf;
}

}  // namespace

// Group 5, network 12 and kind 'C' give the pattern "0012_C*.005". Matching ignores case, so the
// kind letter does too.
int32_t DeleteItemCalendarFiles(int32_t ngid, int32_t nid, char kind) {
  return DeleteByPattern(Lib().calendarDir, NetPart(nid) + "_" + kind + "*." + Ngid3(ngid),
                         "failed to delete calendar file. (LE:%d, file:%s)");
}

int32_t DeleteItemScheduleFiles(int32_t ngid, int32_t nid, char kind) {
  return DeleteByPattern(Lib().scheduleDir, NetPart(nid) + "_" + kind + "*." + Ngid3(ngid),
                         "failed to delete schedule file. (LE:%d, file:%s)");
}

int32_t DeleteMediaFiles(int32_t ngid, int32_t nid, const char* medium) {
  return DeleteByPattern(Lib().groupDir, std::string(medium) + "_" + NetPart(nid) + "_*." + Ngid3(ngid),
                         "failed to delete media data file. (LE:%d, file:%s)");
}

// Aims at the file of the network itself, such as "0012.005", without the underscore part that the
// item files carry.
int32_t DeleteNetCalendarFiles(int32_t ngid, int32_t nid) {
  return DeleteByPattern(Lib().calendarDir, NetPart(nid) + "." + Ngid3(ngid),
                         "failed to delete calendar file. (LE:%d, file:%s)");
}

int32_t DeleteNetScheduleFiles(int32_t ngid, int32_t nid) {
  return DeleteByPattern(Lib().scheduleDir, NetPart(nid) + "." + Ngid3(ngid),
                         "failed to delete schedule file. (LE:%d, file:%s)");
}

int32_t DeleteNetworkGroupFiles(int32_t ngid, int32_t nid) {
  int32_t first = 0;
  // All five calls run, in this order, before the loop looks at their results. One failure does
  // not keep the others from being tried, and the first error is the one returned.
  for (int32_t rc : {DeleteMediaFiles(ngid, nid, "DESKTOP"), DeleteMediaFiles(ngid, nid, "MAILGRP"),
                     DeleteMediaFiles(ngid, nid, "SIPIMGRP"), DeleteNetCalendarFiles(ngid, nid),
                     DeleteNetScheduleFiles(ngid, nid)})
    if (rc && !first) first = rc;
  if (first) return first;
  // Only a whole group loses its "group.005" style file. Unlike the patterns above, which may
  // match nothing, this file must exist: the 1005 for a missing one is reported as 1009.
  if (nid == 0) {
    const fs::path p = Lib().groupDir / ("group." + Ngid3(ngid));
    if (RemoveFile(p) != 0) {
      Debug("failed to delete network group file. (LE:%d, file:%s)", 2, p.c_str());
      return 1009;
    }
  }
  return 0;
}

int32_t DeleteUserCalendarFiles(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    // Names come from the user files: only a plain file name is ever joined to the folder.
    if (!IsValidUserName(n.c_str())) continue;
    const fs::path cal = Lib().calendarDir / (n + ".tca");
    // Most steps for a user are optional: either file may be missing, and RemoveFile would report
    // that as an error.
    if (FileExists(cal) && RemoveFile(cal) != 0) {
      Debug("failed to delete calendar file. (LE:%d, file:%s)", 5, cal.c_str());
      return 1009;
    }
    const fs::path sch = Lib().scheduleDir / (n + ".tsh");
    if (FileExists(sch) && RemoveFile(sch) != 0) {
      Debug("failed to delete schedule file. (LE:%d, file:%s)", 5, sch.c_str());
      return 1009;
    }
  }
  return 0;
}

// Cuts at any of the separator characters, skips empty parts and trims no blanks: "a;;b," gives
// "a" and "b". On 1002 the last element is the cut-off beginning of the long name, which callers
// put into their message.
int32_t SplitNameList(const char* text, const char* separators, size_t limit, std::vector<std::string>& out) {
  out.clear();
  std::string item;
  auto flush = [&]() -> bool {
    if (item.empty()) return true;
    // A name's size is that of its stored form, as the user file holds it.
    if (StoredSize(item) > limit) {
      out.push_back(KorvCutStored(item, limit));
      return false;
    }
    out.push_back(item);
    item.clear();
    return true;
  };
  for (const char* p = text; *p; ++p) {
    // Going byte by byte is fine for UTF-8, where an ASCII separator cannot occur inside a longer
    // character.
    if (std::strchr(separators, *p)) {
      if (!flush()) return 1002;
    } else {
      item.push_back(*p);
    }
  }
  return flush() ? 0 : 1002;
}

}  // namespace korv::exim
