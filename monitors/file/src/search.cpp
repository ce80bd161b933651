// Snapshots of the monitored folders and the searches that compare them;
// the stability test, the deletion of detected files, the content filter
// and the command requests embedded in detected text files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "internal.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/text.h"
#include "korvhelpers/tempfile.h"
#include "korvmon/frame.h"
#include "korvmon/permission.h"
#include "korvmon/reqqueue.h"
#include "korvmon/safeio.h"

namespace korv::filemon {

namespace detail {

bool HitFile::Open(const std::string& path) {
  Close();
  error_ = 0;
  int fd = mon::OpenMonitoredFile(path);
  if (fd < 0) return false;
  fp_ = ::fdopen(fd, "rb");
  if (!fp_) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  return true;
}

bool HitFile::ReadLine(std::string& utf8) {
  utf8.clear();
  if (!fp_) return false;
  std::string raw;
  char piece[129];
  bool any = false;
  for (;;) {
    if (!std::fgets(piece, sizeof piece, fp_)) {
      if (std::ferror(fp_)) {
        error_ = errno ? errno : EIO;
        return false;
      }
      break;
    }
    any = true;
    const size_t len = std::strlen(piece);
    raw.append(piece, len);
    if (len > 0 && piece[len - 1] == '\n') break;
  }
  if (!any) return false;
  if (!raw.empty() && raw.back() == '\n') raw.pop_back();
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  // A file written on Linux is UTF-8; one of the old platform CP932.
  utf8 = codec::TextFileToUtf8(raw);
  return true;
}

void HitFile::Close() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
}

std::string CopyWithoutLink(const std::string& source, const std::string& folder, std::string_view name,
                            std::string_view ext, std::string_view prefix) {
  using helpers::CKorvFileException;
  // A FIFO or device swapped in under the name must not block the group.
  int in = mon::OpenMonitoredFile(source);
  if (in < 0) {
    const int err = errno;
    throw CKorvFileException(helpers::FileCauseFromErrno(err), err, source);
  }
  std::string target;
  try {
    target = helpers::CreateUniqueTempFile(folder, name.empty() ? std::string_view(source) : name, ext, prefix);
  } catch (...) {
    ::close(in);
    throw;
  }
  int out = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  int err = out < 0 ? errno : 0;
  char buf[65536];
  while (!err) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && !err;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) err = errno;
      else done += w;
    }
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0 && !err) err = errno;
  if (err) {
    ::unlink(target.c_str());
    throw CKorvFileException(helpers::FileCauseFromErrno(err), err, target);
  }
  return target;
}

bool OpenHitFile(const std::string& path, const char* op, const CKorvFMonGroup& group, HitFile& file,
                 std::string& copy) {
  copy.clear();
  if (file.Open(path)) return true;
  const FileMonContext& ctx = group.Context();
  ctx.Debug("[%s] File[%s] I/O error! code=%d", op, path.c_str(), errno);
  try {
    copy = CopyWithoutLink(path, ctx.TempFolder(), "", ".tmp", "TFM");
  } catch (const helpers::CKorvFileException& e) {
    if (e.m_strFileName == path)
      ctx.Debug("[%s] Copy File Error!(%d) [%s]->[%s]", op, e.m_lOsError, path.c_str(), ctx.TempFolder().c_str());
    else
      ctx.Debug("[%s] Create Temp File Error!(%d)", op, e.m_lOsError);
    return false;
  }
  ctx.Debug("[%s] Copy to Temp File. [%s]->[%s]", op, path.c_str(), copy.c_str());
  if (file.Open(copy)) return true;
  DeleteHitCopy(op, group, copy);
  return false;
}

void DeleteHitCopy(const char* op, const CKorvFMonGroup& group, std::string& copy) {
  if (copy.empty()) return;
  ::unlink(copy.c_str());
  group.Context().Debug("[%s] Delete Temp File. [%s]", op, copy.c_str());
  copy.clear();
}

std::string FileName(const std::string& p) {
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string Extension(const std::string& p) {
  const std::string name = FileName(p);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool IsTextFile(const std::string& p) {
  const std::string ext = Extension(p);
  return text::EqualNoCase(ext, ".txt") || text::EqualNoCase(ext, ".csv");
}

}  // namespace detail

using detail::Extension;
using detail::HitFile;

// ---- listing ----

bool MatchPattern(std::string_view pat, std::string_view name) {
  if (pat == "*.*" || pat == "*") return true;
  // Iterative wildcard match with one back-track point.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || text::AsciiLower(pat[p]) == text::AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

namespace {

std::string JoinPath(const std::string& folder, const char* name) {
  std::string p = folder;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

bool IsLnk(const char* name) {
  const size_t len = std::strlen(name);
  return len >= 4 && text::EqualNoCase(std::string_view(name + len - 4, 4), ".lnk");
}

// One folder: its files (into list) and, when wanted, the names of its
// sub-folders; a single pass over the folder.
void ScanFolder(int dirfd, const std::string& folder, const std::string& pattern, int type,
                std::vector<CKorvFileStatus>& list, std::vector<std::string>* subFolders) {
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    ::close(dirfd);
    return;
  }
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    // Hidden: a leading dot (also "." and "..").
    if (name[0] == '.') continue;
    const unsigned char dt = e->d_type;
    if (dt == DT_DIR) {
      if (subFolders) subFolders->emplace_back(name);
      continue;
    }
    if (dt != DT_REG && dt != DT_UNKNOWN) continue;  // links and devices
    const bool wanted = MatchPattern(pattern, name) && !IsLnk(name);
    if (!wanted && !(dt == DT_UNKNOWN && subFolders)) continue;
    struct statx sx {};
    if (::statx(::dirfd(dir), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_CTIME | STATX_BTIME,
                &sx) != 0)
      continue;
    if (S_ISDIR(sx.stx_mode)) {
      if (subFolders) subFolders->emplace_back(name);
      continue;
    }
    if (!wanted || !S_ISREG(sx.stx_mode)) continue;
    if (type == kCreate && sx.stx_size == 0) continue;
    CKorvFileStatus st;
    st.creationTime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    st.lastWriteTime = sx.stx_mtime.tv_sec;
    st.lastWriteNsec = sx.stx_mtime.tv_nsec;
    st.lastAccessTime = sx.stx_atime.tv_sec;
    st.size = sx.stx_size;
    st.attributes = (sx.stx_mode & 0222) ? kAttrArchive : (kAttrReadOnly | kAttrArchive);
    st.path = JoinPath(folder, name);
    list.push_back(std::move(st));
  }
  ::closedir(dir);
}

int OpenFolder(int at, const std::string& pathOrName) {
  return ::openat(at, pathOrName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void ScanTree(int dirfd, const std::string& root, const std::string& folder, const std::string& pattern, int type,
              bool recurse, const CKorvFMonGroupList* groupList, std::vector<CKorvFileStatus>& list) {
  std::vector<std::string> subs;
  const int keep = recurse ? ::dup(dirfd) : -1;
  ScanFolder(dirfd, folder, pattern, type, list, recurse ? &subs : nullptr);
  if (!recurse) return;
  for (const auto& name : subs) {
    const std::string sub = JoinPath(folder, name.c_str());
    if (groupList && groupList->IsExcludedFolder(root, sub)) continue;
    const int fd = OpenFolder(keep, name);
    if (fd < 0) continue;
    ScanTree(fd, root, sub, pattern, type, true, groupList, list);
  }
  ::close(keep);
}

}  // namespace

void ListFolder(std::vector<CKorvFileStatus>& list, const std::string& folder, const std::string& pattern, int type) {
  const int fd = OpenFolder(AT_FDCWD, folder);
  if (fd >= 0) ScanTree(fd, folder, folder, pattern, type, false, nullptr, list);
}

void ListSubFolders(std::vector<CKorvFileStatus>& list, const std::string& root, const std::string& folder,
                    const std::string& pattern, int type, const CKorvFMonGroupList& groupList) {
  const int fd = OpenFolder(AT_FDCWD, folder);
  if (fd < 0) return;
  // The files of folder itself were listed by ListFolder: only below it.
  std::vector<CKorvFileStatus> own;
  std::vector<std::string> subs;
  const int keep = ::dup(fd);
  ScanFolder(fd, folder, pattern, type, own, &subs);
  for (const auto& name : subs) {
    const std::string sub = JoinPath(folder, name.c_str());
    if (groupList.IsExcludedFolder(root, sub)) continue;
    const int sfd = OpenFolder(keep, name);
    if (sfd >= 0) ScanTree(sfd, root, sub, pattern, type, true, &groupList, list);
  }
  ::close(keep);
}

void CKorvFMonEntry::TakeSnapshot(int type, const CKorvFMonGroupList& list) {
  if (folder.empty()) return;
  previous = std::move(current);
  current.clear();
  current.reserve(previous.size() + 16);
  // One pass per folder: its files, then each sub-folder depth first.
  const int fd = OpenFolder(AT_FDCWD, folder);
  if (fd >= 0) ScanTree(fd, folder, folder, pattern, type, subFolders, &list, current);
}

// ---- searches ----

namespace {
std::unordered_map<std::string_view, size_t> IndexOf(const std::vector<CKorvFileStatus>& files) {
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(files.size() * 2);
  for (size_t i = 0; i < files.size(); ++i) index.emplace(files[i].path, i);
  return index;
}
}  // namespace

CKorvFileStatus CKorvFileStatus::CopyStatus() const {
  CKorvFileStatus c;
  c.creationTime = creationTime;
  c.lastWriteTime = lastWriteTime;
  c.lastWriteNsec = lastWriteNsec;
  c.lastAccessTime = lastAccessTime;
  c.size = size;
  c.attributes = attributes;
  c.path = path;
  return c;
}

void FindCandidates(CKorvFMonEntry& entry, int type, std::vector<OpenCandidate>& out) {
  const auto previous = IndexOf(entry.previous);
  const bool created = type == kCreate || type == kDeadline || type == kCreateOrUpdate;
  const bool updated = type == kUpdate || type == kDeadline || type == kCreateOrUpdate;
  if (created) {
    // Left out of the snapshot, an empty new file counts as new again next cycle.
    std::erase_if(entry.current, [&](const CKorvFileStatus& f) { return f.size == 0 && !previous.count(f.path); });
  }
  for (size_t i = 0; i < entry.current.size(); ++i) {
    const CKorvFileStatus& f = entry.current[i];
    auto it = previous.find(f.path);
    if (it == previous.end()) {
      if (created) out.push_back(OpenCandidate{&entry, i, true});
      continue;
    }
    if (!updated) continue;
    const CKorvFileStatus& old = entry.previous[it->second];
    // Compared to the nanosecond: a file rewritten in the same second as the
    // last look is updated too.
    if (old.lastWriteTime < f.lastWriteTime ||
        (old.lastWriteTime == f.lastWriteTime && old.lastWriteNsec < f.lastWriteNsec))
      out.push_back(OpenCandidate{&entry, i, false});
  }
}

namespace {

// One try of the open test: 0, or the reason it failed (logged).
int TryOpen(const std::string& path, OpenCandidate& c, bool firstTry, const FileMonContext& ctx) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    ctx.Debug("Try Open[%s] error.code=%d", path.c_str(), err);
    return err;
  }
  int err = 0;
  if (c.lease) {
    // A read lease is refused while any process has the file open for writing.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN) {
      err = EAGAIN;
    } else {
      c.lease = false;  // not ours to lease here: compare size and time instead
    }
  }
  if (!c.lease && !err) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      err = errno;
    } else if (firstTry || c.firstSize < 0) {
      c.firstSize = st.st_size;
      c.firstSec = st.st_mtim.tv_sec;
      c.firstNsec = st.st_mtim.tv_nsec;
    } else if (st.st_size != c.firstSize || st.st_mtim.tv_sec != c.firstSec || st.st_mtim.tv_nsec != c.firstNsec) {
      err = EBUSY;
    }
  }
  ::close(fd);
  if (err) ctx.Debug("Try Open[%s] error.code=%d", path.c_str(), err);
  return err;
}

// A candidate that failed: a new file leaves the snapshot (LeaveFailed), an
// update keeps the previous facts so that it is seen again next cycle.
void Fail(OpenCandidate& c) {
  c.failed = true;
  if (c.created) return;
  CKorvFileStatus& f = c.entry->current[c.index];
  const auto previous = std::find_if(c.entry->previous.begin(), c.entry->previous.end(),
                                     [&](const CKorvFileStatus& p) { return p.path == f.path; });
  if (previous == c.entry->previous.end()) return;
  f.creationTime = previous->creationTime;
  f.lastWriteTime = previous->lastWriteTime;
  f.lastWriteNsec = previous->lastWriteNsec;
  f.lastAccessTime = previous->lastAccessTime;
  f.size = previous->size;
  f.attributes = previous->attributes;
}

}  // namespace

void OpenTestAll(std::vector<OpenCandidate>& candidates, const CKorvFMonGroupList& list, const FileMonContext& ctx,
                 const std::function<void(OpenCandidate&)>& found) {
  const int n = list.m_nTryOpenCount;
  const int interval = list.m_nTryOpenInterval;
  for (int i = 0; i < std::max(n, 1); ++i) {
    const bool last = i + 1 >= n;
    // One wait for all of them before every round but the first.
    if (i > 0 && mon::ProcessStop().Sleep(std::chrono::milliseconds(interval > 0 ? interval : 0))) {
      for (OpenCandidate& c : candidates)
        if (!c.failed) Fail(c);
      return;
    }
    for (OpenCandidate& c : candidates) {
      if (c.failed) continue;
      if (n > 0 && TryOpen(c.entry->current[c.index].path, c, i == 0, ctx) != 0) {
        Fail(c);
        continue;
      }
      if (last && found) found(c);
    }
  }
}

void LeaveFailed(std::vector<OpenCandidate>& candidates) {
  std::unordered_map<CKorvFMonEntry*, std::vector<bool>> drop;
  for (const OpenCandidate& c : candidates) {
    if (!c.failed || !c.created) continue;
    auto& d = drop[c.entry];
    d.resize(c.entry->current.size(), false);
    d[c.index] = true;
  }
  for (auto& [entry, flags] : drop) {
    const std::vector<bool>& d = flags;  // a lambda may not capture a structured binding in clang 14
    size_t i = 0;
    std::erase_if(entry->current, [&](const CKorvFileStatus&) { return i < d.size() && d[i++]; });
  }
  candidates.clear();
}

namespace {

// The created or updated search of one entry on its own.
void FindOne(CKorvFMonEntry& entry, int type, std::vector<CKorvFileStatus>& hits, const CKorvFMonGroupList& list,
             const FileMonContext& ctx) {
  std::vector<OpenCandidate> candidates;
  FindCandidates(entry, type, candidates);
  OpenTestAll(candidates, list, ctx,
              [&](OpenCandidate& c) { hits.push_back(c.entry->current[c.index].CopyStatus()); });
  LeaveFailed(candidates);
}

}  // namespace

void FindCreated(CKorvFMonEntry& entry, std::vector<CKorvFileStatus>& hits, const CKorvFMonGroupList& list,
                 const FileMonContext& ctx) {
  FindOne(entry, kCreate, hits, list, ctx);
}

void FindDeleted(CKorvFMonEntry& entry, std::vector<CKorvFileStatus>& hits) {
  const auto current = IndexOf(entry.current);
  for (const auto& f : entry.previous)
    if (!current.count(f.path)) hits.push_back(f.CopyStatus());
}

void FindUpdated(CKorvFMonEntry& entry, std::vector<CKorvFileStatus>& hits, const CKorvFMonGroupList& list,
                 const FileMonContext& ctx) {
  FindOne(entry, kUpdate, hits, list, ctx);
}

bool IsFileStable(const std::string& path, const CKorvFMonGroupList& list, const FileMonContext& ctx) {
  const int n = list.m_nTryOpenCount;
  const int interval = list.m_nTryOpenInterval;
  if (n <= 0) return true;
  OpenCandidate c;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && mon::ProcessStop().Sleep(std::chrono::milliseconds(interval > 0 ? interval : 0))) return false;
    if (TryOpen(path, c, i == 0, ctx) != 0) return false;
  }
  return true;
}

void DeleteDetectedFiles(const std::vector<CKorvFileStatus>& hits, const std::string& groupId,
                         const FileMonContext& ctx) {
  for (const auto& h : hits) {
    struct stat st {};
    if (::lstat(h.path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone already: nothing to delete
      ctx.Message(421, {groupId, h.path, std::strerror(errno)});
      continue;
    }
    // Links, folders and read-only files are not the monitor's to delete.
    if (!S_ISREG(st.st_mode)) {
      ctx.Message(421, {groupId, h.path, "通常のファイルではありません"});
      continue;
    }
    if (!(st.st_mode & 0222)) {
      ctx.Message(421, {groupId, h.path, "読み取り専用です"});
      continue;
    }
    if (::unlink(h.path.c_str()) == 0)
      ctx.Message(420, {groupId, h.path});
    else if (errno != ENOENT)
      ctx.Message(421, {groupId, h.path, std::strerror(errno)});
  }
}

// ---- content ----

bool CKorvFileStatus::isMatchFilter(const std::string& words, bool allWords, const CKorvFMonGroup& group) const {
  static const char* op = "CKorvFileStatus::isMatchFilter";
  if (!text::EqualNoCase(Extension(path), ".txt")) return true;
  if (words.empty()) return true;
  helpers::CKorvTokenArray list(words, ',');
  std::vector<bool> marks(list.size(), false);
  HitFile file;
  std::string copy;
  if (!detail::OpenHitFile(path, op, group, file, copy)) return true;
  bool match = false, decided = false;
  std::string line;
  while (!decided && file.ReadLine(line)) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (line.find(list[i]) == std::string::npos) continue;
      if (!allWords) {
        match = decided = true;
        break;
      }
      marks[i] = true;
    }
  }
  if (!decided) {
    if (file.Failed()) {
      group.Context().Debug("[%s] File[%s] I/O error! code=%d", op, path.c_str(), file.Error());
      match = true;
    } else if (allWords) {
      match = true;
      for (bool m : marks) match = match && m;
    }
  }
  file.Close();
  detail::DeleteHitCopy(op, group, copy);
  return match;
}

void CKorvFMonGroup::ContentCheck(const std::string& path) {
  static const char* op = "CKorvFMonGroup::ContentCheck";
  static const std::string kMarker = "_$Command_Execution";
  if (!text::EqualNoCase(Extension(path), ".txt")) return;
  HitFile file;
  std::string copy;
  if (!detail::OpenHitFile(path, op, *this, file, copy)) return;
  std::string line;
  while (file.ReadLine(line)) {
    const size_t at = line.find(kMarker);
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at);
    const size_t open = rest.find('[');
    const size_t close = rest.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close <= open + 1) continue;
    ContentCmdExec(rest.substr(open + 1, close - open - 1));
  }
  file.Close();
  detail::DeleteHitCopy(op, *this, copy);
}

void CKorvFMonGroup::ContentCmdExec(const std::string& text) {
  static const char* label = "FMonGroup_ContentCmdExec";
  // The program: the quoted first part, or the text up to the first blank.
  if (!text.empty() && text.front() == '"' && text.find('"', 1) == std::string::npos) return;
  std::vector<std::string> words = SplitCommandWords(text);
  if (words.empty()) return;
  std::string name = detail::FileName(path::MapWindowsPath(words[0]));
  if (Extension(name).empty()) name += ".exe";
  const auto program = mon::AllowedProgram(words[0], m_strInstallPath);
  if (!program) {
    Log("[%s] Cmd[%s] not permited.", label, name.c_str());
    mon::PutProtocolHeaderLog("実行できないコマンドです。コマンド名：%s", text.c_str());
    return;
  }
  for (auto& w : words) {
    for (size_t pos = 0; (pos = w.find("~KorvInstPath~", pos)) != std::string::npos; pos += m_strInstallPath.size())
      w.replace(pos, 14, m_strInstallPath);
  }
  words[0] = *program;
  const std::string shown = mon::DisplayCommand(words);
  if (mon::QueueDesktopCommand("CommandExecution", words, 1)) {
    Log("[%s] Cmd Entry(dtp). Cmd[%s]", label, shown.c_str());
  } else if (mon::QueueCommand("CommandExecution", words, 1)) {
    Log("[%s] Cmd Entry(service). Cmd[%s]", label, shown.c_str());
  } else {
    const int err = errno;
    Log("[%s] Cmd Entry Error. Code[%d], Cmd[%s]", label, err, shown.c_str());
    mon::PutProtocolHeaderLog("%s[%s]   ** ERROR**  ｺﾏﾝﾄﾞの起動  return code = %d", "_$Command_Execution",
                              shown.c_str(), err);
    return;
  }
  mon::PutProtocolHeaderLog("%s[%s]", "_$Command_Execution", shown.c_str());
}

}  // namespace korv::filemon
