#include "korv/restorepending.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "korv/filemode.h"
#include "korv/registry.h"

namespace korv::pending {

using korv::reg::Key;
using korv::reg::Status;

namespace {

// A plan or snapshot names what a run removes and puts back: only one
// written by this account or by root (who may write anything anyway).
bool Trusted(uid_t owner) { return owner == ::geteuid() || owner == 0; }

constexpr const char* kHklm = "HKEY_LOCAL_MACHINE\\";
constexpr const char* kVantora = "SOFTWARE\\Vantora soft\\Korvane";

void Dbg(DebugLog* log, const std::string& s) {
  if (log) log->Debug(s);
}
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
bool SameNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }
bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
std::string HklmPath(const std::string& path) { return std::string(kHklm) + path; }

}  // namespace

std::vector<std::string> RegistryRoots() {
  const std::string v = kVantora;
  return {v + "\\Consolier\\Setting", v + "\\Kinewatch\\Setting", v + "\\Korvane\\Mail\\Setting",
          v + "\\Korvane\\Setting",   v + "\\Zoradozerez",        v,
          v + "\\Korvane\\Mail\\Path"};
}

namespace {

// Snapshot records: 'K' key path, 'V' name type data, each length-prefixed.
void PutBytes(std::string* out, const void* p, size_t n) {
  const uint32_t len = static_cast<uint32_t>(n);
  out->append(reinterpret_cast<const char*>(&len), 4);
  out->append(static_cast<const char*>(p), n);
}

bool Dump(const std::string& path, std::string* out) {
  std::unique_ptr<Key> k;
  const Status st = Key::Open(path, k);
  if (st == Status::NotFound) return true;
  if (st != Status::Ok) return false;
  out->push_back('K');
  PutBytes(out, path.data(), path.size());
  for (const auto& n : k->ValueNames()) {
    korv::reg::Value v;
    if (k->Query(n, v) != Status::Ok) return false;
    out->push_back('V');
    PutBytes(out, n.data(), n.size());
    const uint32_t type = static_cast<uint32_t>(v.type);
    out->append(reinterpret_cast<const char*>(&type), 4);
    PutBytes(out, v.data.data(), v.data.size());
  }
  for (const auto& s : k->SubKeys())
    if (!Dump(path + "\\" + s, out)) return false;
  return true;
}

// The snapshot holds the registry's passwords: a secret by the rule.
bool WriteDurably(const std::string& path, const std::string& bytes) {
  const int err = korv::files::Replace(path, bytes, korv::files::Kind::Secret);
  errno = err;
  return err == 0;
}

// A temporary that korv::files::Replace makes for name: "." + name + "." and six characters.
bool TemporaryOf(const std::string& entry, const std::string& name) {
  const std::string lead = "." + name + ".";
  return entry.size() == lead.size() + 6 && entry.compare(0, lead.size(), lead) == 0;
}

bool RemoveEntry(const std::string& path, DebugLog* log, bool* removed) {
  if (::unlink(path.c_str()) == 0) {
    *removed = true;
    Dbg(log, "DeleteFile()=SUCCESS : " + path);
    return true;
  }
  if (errno == ENOENT) return true;
  Dbg(log, "DeleteFile()=FAILED[GetLastError()=" + std::to_string(errno) + "] : " + path);
  return false;
}

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The snapshot and the temporaries of both files go first, the plan last,
// each removal durable before the next: a run killed on the way leaves the
// plan as long as anything else is there. *removed: a snapshot or a
// temporary was there (an empty folder is what a run leaves either before
// its snapshot or after its plan went: nothing to tell). False when the
// plan stays.
bool RemovePendingFiles(const std::string& pendingFolder, DebugLog* log, bool* removed) {
  *removed = false;
  bool ok = RemoveEntry(pendingFolder + "/" + kSnapshotName, log, removed);
  if (DIR* d = ::opendir(pendingFolder.c_str())) {
    std::vector<std::string> temps;
    while (dirent* e = ::readdir(d))
      if (TemporaryOf(e->d_name, kSnapshotName) || TemporaryOf(e->d_name, kFilePlanName)) temps.push_back(e->d_name);
    ::closedir(d);
    for (const auto& t : temps) ok = RemoveEntry(pendingFolder + "/" + t, log, removed) && ok;
  }
  SyncFolder(pendingFolder);
  // A plan whose way back could not be cleared stays: it is still the way back.
  if (!ok) return false;
  bool planGone = false;
  if (!RemoveEntry(pendingFolder + "/" + kFilePlanName, log, &planGone)) return false;
  SyncFolder(pendingFolder);
  if (::rmdir(pendingFolder.c_str()) == 0) {
    Dbg(log, "RemoveDirectory()=SUCCESS : " + pendingFolder);
    const size_t cut = pendingFolder.find_last_of('/');
    if (cut != std::string::npos && cut > 0) SyncFolder(pendingFolder.substr(0, cut));
  } else if (errno != ENOENT) {
    // Not pending without its plan; what else it holds is named for a person.
    Dbg(log, "RemoveDirectory()=FAILED[GetLastError()=" + std::to_string(errno) + "] : " + pendingFolder);
  }
  return true;
}

bool NoteRegistryBack(const std::string& pendingFolder, DebugLog* log) {
  const std::string path = pendingFolder + "/" + kFilePlanName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;  // no plan: nothing to note
  const bool ok = ::write(fd, "R\n", 2) == 2 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) Dbg(log, "WriteFilePlan()=FAILED[GetLastError()=" + std::to_string(errno) + "] : " + path + " : R");
  return ok;
}

}  // namespace

bool SaveRegistrySnapshot(const std::string& path, DebugLog* log) {
  const RestoreTurn turn;  // the restore's own stores
  // The roots overlap: the widest holds the others, and the rest are kept
  // so that a root outside it would still be saved.
  std::string bytes = "KORVSNAP1";
  std::vector<std::string> done;
  for (const auto& r : RegistryRoots()) {
    bool inside = false;
    for (const auto& d : done)
      if (SameNoCase(r, d) || StartsWith(Lower(r), Lower(d) + "\\")) inside = true;
    if (inside) continue;
    std::string part;
    if (!Dump(HklmPath(r), &part)) {
      Dbg(log, "SaveRegistrySnapshot()=FAILED : " + r);
      return false;
    }
    bytes += part;
    done.push_back(r);
  }
  if (!WriteDurably(path, bytes)) {
    Dbg(log, "SaveRegistrySnapshot()=FAILED : " + path + "[GetLastError()=" + std::to_string(errno) + "]");
    return false;
  }
  Dbg(log, "SaveRegistrySnapshot()=SUCCESS : " + path);
  return true;
}

bool RestoreRegistrySnapshot(const std::string& path, DebugLog* log) {
  const RestoreTurn turn;  // the restore's own stores
  std::string bytes;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      Dbg(log, "RestoreRegistrySnapshot()=FAILED : " + path);
      return false;
    }
    // What is put back replaces the product roots whole: only a snapshot
    // that this account or root wrote and no one else could change is followed.
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : path.substr(0, cut);
    struct stat fs{}, ds{};
    if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode) || !Trusted(fs.st_uid) || (fs.st_mode & 022) ||
        ::lstat(folder.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode) || !Trusted(ds.st_uid) || (ds.st_mode & 022)) {
      ::close(fd);
      Dbg(log, "RestoreRegistrySnapshot()=FAILED : not this account's own : " + path);
      return false;
    }
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
      ::close(fd);
      Dbg(log, "RestoreRegistrySnapshot()=FAILED : " + path);
      return false;
    }
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
  }
  if (bytes.compare(0, 9, "KORVSNAP1") != 0) {
    Dbg(log, "RestoreRegistrySnapshot()=FAILED : not a snapshot : " + path);
    return false;
  }
  size_t at = 9;
  auto take = [&](std::string* out) {
    uint32_t len = 0;
    if (at + 4 > bytes.size()) return false;
    std::memcpy(&len, bytes.data() + at, 4);
    at += 4;
    if (at + len > bytes.size()) return false;
    out->assign(bytes, at, len);
    at += len;
    return true;
  };
  korv::reg::Transaction tx;
  if (tx.Begun() != Status::Ok) return false;
  for (const auto& r : RegistryRoots()) {
    const Status st = Key::DeleteTree(HklmPath(r));
    if (st != Status::Ok && st != Status::NotFound) return false;
  }
  std::unique_ptr<Key> k;
  while (at < bytes.size()) {
    const char tag = bytes[at++];
    std::string a, b;
    if (tag == 'K') {
      if (!take(&a) || Key::Create(a, k) != Status::Ok) return false;
    } else if (tag == 'V') {
      uint32_t type = 0;
      if (!k || !take(&a) || at + 4 > bytes.size()) return false;
      std::memcpy(&type, bytes.data() + at, 4);
      at += 4;
      if (!take(&b)) return false;
      korv::reg::Value v;
      v.type = static_cast<korv::reg::Type>(type);
      v.data.assign(b.begin(), b.end());
      if (k->Set(a, v) != Status::Ok) return false;
    } else {
      Dbg(log, "RestoreRegistrySnapshot()=FAILED : damaged : " + path);
      return false;
    }
  }
  if (tx.Commit() != Status::Ok) return false;
  Dbg(log, "RestoreRegistrySnapshot()=SUCCESS : " + path);
  return true;
}


bool RollBackPendingRestore(const std::string& pendingFolder, DebugLog* log, Settled* how) {
  const RestoreTurn turn;  // the restore's own stores
  *how = Settled::Nothing;
  struct stat st {};
  if (pendingFolder.empty() || ::lstat(pendingFolder.c_str(), &st) != 0) return true;
  const std::string snap = pendingFolder + "/" + kSnapshotName;
  if (!IsPendingFolder(pendingFolder)) {
    // Broken off before its plan stood: nothing of the installation was
    // changed yet, and what it wrote so far only goes. (An empty folder is
    // also what a finished run killed before its last rmdir leaves.)
    bool removed = false;
    RemovePendingFiles(pendingFolder, log, &removed);
    if (removed) {
      Dbg(log, "▼Clear Interrupted Restore : " + pendingFolder);
      *how = Settled::Cleared;
    }
    return true;
  }
  CFilePlan plan(pendingFolder);
  bool damaged = false;
  if (!plan.Load(log, &damaged)) return !damaged;
  // A saved state whose registry was not put back yet needs the snapshot:
  // without it nothing is touched.
  const bool needsRegistry = plan.Saved() && !plan.Committed() && !plan.RegistryBack();
  if (needsRegistry && ::access(snap.c_str(), F_OK) != 0) {
    Dbg(log, "RestoreRegistrySnapshot()=FAILED : missing : " + snap);
    return false;
  }
  Dbg(log, "▼Recover Interrupted Restore : " + pendingFolder + "/" + kFilePlanName);
  bool putBack = plan.Settle(log);
  if (needsRegistry) {
    if (!RecoverRegistry(pendingFolder, log)) return false;
    putBack = true;
  }
  if (!EndPending(pendingFolder, log)) return false;
  *how = plan.Committed() ? Settled::Finished
         : !plan.Saved()  ? Settled::Cleared
         : putBack        ? Settled::RolledBack
                          : Settled::RollBackEnded;
  return true;
}

bool BeginRegistryPhase(const std::string& pendingFolder, DebugLog* log) {
  const RestoreTurn turn;  // the restore's own stores
  if (pendingFolder.empty()) return false;
  if (::mkdir(pendingFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    Dbg(log, "CreateDirectory()=FAILED : " + pendingFolder + "[GetLastError()=" + std::to_string(errno) + "]");
    return false;
  }
  if (!SaveRegistrySnapshot(pendingFolder + "/" + kSnapshotName, log)) return false;
  // The folder entry itself must last too.
  const int fd = ::open(pendingFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

bool RecoverRegistry(const std::string& pendingFolder, DebugLog* log) {
  const RestoreTurn turn;  // the restore's own stores
  if (!RestoreRegistrySnapshot(pendingFolder + "/" + kSnapshotName, log)) return false;
  return NoteRegistryBack(pendingFolder, log);
}

bool EndPending(const std::string& pendingFolder, DebugLog* log) {
  const RestoreTurn turn;  // the restore's own stores
  bool removed = false;
  return RemovePendingFiles(pendingFolder, log, &removed);
}

}  // namespace korv::pending
