// protocolcmd: carries out the file-delete requests of one received request
// message (started by the agent service with the message's path), then
// deletes the message.
//
// Only folders the file monitor watches are served, and each file field must
// be a plain name: it is opened beneath that folder and never through a link,
// so a request cannot reach any other file.
//
// Exit codes: 0 every request carried out (a file already gone included),
// 1 no message or an unreadable one, 2 a file that was asked for stays
// (refused, not deletable, or its Trash copy could not be made; each has its
// "×" record and public line).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korv/front.h"
#include "Kvfilemon.h"
#include "cablib.h"
#include "kobjlib.h"
#include "korv/filemode.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korvhelpers/korvhelpers.h"
#include "korvstats/korvlogfile.h"
#include "korvstats/korvrecord.h"
#include "shortcutlib.h"

using korv::helpers::CKorvRegKey;
using korv::helpers::CKorvRegException;
using korv::helpers::CKorvTokenArray;

namespace {

constexpr char kPathKey[] = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\0100\\PathName";
constexpr char kFileMonKey[] = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\FileMon";
constexpr char kSharedPrefix[] = "_$Shortcut_SharedPath[";
constexpr char kDirPrefix[] = "_$DeleteFile_Directory[";
constexpr char kDeletePrefix[] = "Delete_File : ";
constexpr uint32_t kMutexWaitMs = 30000;
const char* const kNotFound = "削除ファイルなし";
const char* const kDeleteFailed = "ファイル削除に失敗";
// A name or folder this program does not serve: refused, never tried.
const char* const kRefused = "削除対象外のファイル";
// Kept in place: a file asked to go to the Trash is never deleted without its copy.
const char* const kTrashFailed = "Trashフォルダへの保存に失敗";

struct RunState {
  std::string install;
  std::string computer;
  std::string sender;
  std::string shared;
  bool keepTrash = false;
  int waitMs = 15000;
  std::string lastShortcut;
  std::set<std::string> watched;
  int notDone = 0;  // files asked for that stay
};

RunState g;

int Tid() { return static_cast<int>(::syscall(SYS_gettid)); }

std::string LocalText(const char* fmt, std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

void DebugFallback(const std::string& line) {
  char name[64];
  std::snprintf(name, sizeof name, "Report_%d_%d.log", static_cast<int>(::getpid()), Tid());
  std::string path;
  if (!g.install.empty()) path = korv::path::Join(korv::path::Join(g.install, "service"), name);
  else {
    char cwd[4096];
    path = ::getcwd(cwd, sizeof cwd) ? korv::path::Join(cwd, name) : korv::path::MapWindowsPath(std::string("c:\\") + name);
  }
  const std::time_t now = std::time(nullptr);
  const std::string text = "[" + LocalText("%Y/%m/%d", now) + " " + LocalText("%H:%M:%S", now) +
                           "] Log Mutex Timeout : " + line + "\n";
  const int fd = korv::files::OpenOrCreate(path, korv::files::Kind::File, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  const std::string bytes = korv::codec::TextToCp932(text);
  ssize_t ignored = ::write(fd, bytes.data(), bytes.size());
  (void)ignored;
  ::close(fd);
}

void Dbg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Dbg(const char* fmt, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  char head[64];
  std::snprintf(head, sizeof head, "(PID,TID)=(%d,%d) ", static_cast<int>(::getpid()), Tid());
  const std::string line = head + std::string(text);
  auto mutex = korv::kobj::CreateMutex("Korvane_protocolcmd_DebugLog_Mutex");
  if (mutex) {
    korv::kobj::MutexLock lock(mutex.get(), kMutexWaitMs);
    if (lock.Locked()) {
      CKorvLogFile log("System", "ExPrtclcmd.log", false);
      log.Write(line);  // cut at 1,023 bytes on a character boundary
      return;
    }
  }
  DebugFallback(line);
}

std::string ErrorText(int err) {
  const char* t = std::strerror(err);
  if (t && *t) return t;
  char buf[32];
  std::snprintf(buf, sizeof buf, "Code=%d", err);
  return buf;
}

void ReadRegistry() {
  // One attempt: what was read before a failure stays, the rest keeps its default.
  const char* at = kPathKey;
  try {
    CKorvRegKey key;
    key.Open(kPathKey);
    g.install = key.GetString("PATH00");
    key.Close();
    at = kFileMonKey;
    key.Open(kFileMonKey);
    g.keepTrash = key.GetDWord("KeepTrashBox") != 0;
    const uint32_t wait = key.GetDWord("MakeShortcutWaitTime");
    if (wait != 15) {
      g.waitMs = static_cast<int>(std::min<uint32_t>(wait, 2000000u) * 1000);
      Dbg("ショートカット作成待ち時間 : %d[ms]", g.waitMs);
    }
  } catch (const CKorvRegException& e) {
    Dbg("レジストリ情報の取得に失敗(%ld - %u) [%s]", e.m_lRegError, e.m_dwLastError, at);
  }
}

std::string ComputerName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "**Error** ComputerName";
  std::string name(buf);
  if (name.size() > 31) name.resize(31);
  return name;
}

std::string TrimFolder(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The folders of every monitored file, from the settings and the service's copy.
void LoadWatchedFolders() {
  for (const std::string& dir : {FileMonSettingsDir(), FileMonServiceDir()}) {
    try {
      TKorvFileMonGrpList list(dir);
      list.LoadFileEntries(KorvJoinPath(dir, kFileMonFileName));
      for (int i = 0; i < list.FileEntries.Count(); ++i) {
        const auto [folder, name] = FileMonSplitPath(list.GetFileEntry(i)->FileName);
        if (!folder.empty() && folder.front() == '/') g.watched.insert(TrimFolder(folder));
      }
    } catch (const std::exception& e) {
      Dbg("監視フォルダの取得に失敗 : %s", e.what());
    }
  }
}

bool PlainName(const std::string& n) {
  if (n.empty() || n == "." || n == "..") return false;
  for (unsigned char c : n)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

// name and extension as the Trash names split them: the extension from the last dot.
void SplitName(const std::string& n, std::string& stem, std::string& ext) {
  const size_t dot = n.rfind('.');
  stem = dot == std::string::npos ? n : n.substr(0, dot);
  ext = dot == std::string::npos ? std::string() : n.substr(dot);
}

std::string BaseName(const std::string& p) {
  const size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

void Record(bool ok, const std::string& path, const char* status) {
  const std::string mark = ok ? "○" : "×";
  if (!ok && std::strcmp(status, kNotFound) != 0) ++g.notDone;
  const std::vector<std::string> fields{mark, g.computer, path, g.sender, ok ? std::string() : std::string(status)};
  try {
    CKorvRecord rec("FlMonDelFile", {}, korv::stats::MonitorRecordField);
    for (const auto& f : fields) rec.AddField(f);
    if (rec.WriteRecord()) Dbg("統計情報出力完了");
    else Dbg("統計情報出力エラー. FUNC[%s] ERR[%d]", rec.FailedStep().c_str(), rec.FailedError());
  } catch (const std::exception& e) {
    Dbg("統計情報出力エラー.[%s]", e.what());
  }
  const std::string line = fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[3] + "," + fields[4];
  auto mutex = korv::kobj::CreateMutex("Korvane_protocolcmd_MessageLog_Mutex");
  bool written = false;
  if (mutex) {
    korv::kobj::MutexLock lock(mutex.get(), kMutexWaitMs);
    if (lock.Locked()) {
      CKorvLogFile pub("FlMonDelFile", nullptr, false);
      pub.Write(line);
      written = true;
    }
  }
  Dbg(written ? "公開ログ出力完了" : "公開ログ出力の排他でタイムアウト");
}

void DropShortcut() {
  if (g.lastShortcut.empty()) return;
  Dbg("ショートカットを削除. [%s]", g.lastShortcut.c_str());
  ::unlink(g.lastShortcut.c_str());
}

struct Worker {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, ok = false;
  int tid = 0;
  std::string link, target;
};

// Leaves g.lastShortcut set when a shortcut was made for the file.
void ShortcutStep(int dirFd, const std::string& folder, const std::string& name, const std::string& saved) {
  const std::string full = folder + "/" + name;
  // Held open and locked until the wait ends, so no other party works on the file meanwhile.
  int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = EINVAL;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      fd = -1;
      errno = e;
    }
  }
  if (fd < 0) {
    const int e = errno;
    Dbg("削除ファイルのオープンに失敗.(%d) [%s]", e, full.c_str());
    if (e != ENOENT) return;
  }
  auto w = std::make_shared<Worker>();
  w->link = folder + "/" + name + "へのショートカット.lnk";
  w->target = korv::path::Join(TrimFolder(korv::path::MapWindowsPath(g.shared)), BaseName(saved));
  std::thread t;
  try {
    t = std::thread([w] {
      {
        std::lock_guard<std::mutex> l(w->m);
        w->tid = Tid();
      }
      w->cv.notify_all();
      Dbg("ショートカット作成開始. FILE[%s], LINK[%s]", w->link.c_str(), w->target.c_str());
      const bool ok = KorCreateShortCut("", w->link.c_str(), "", w->target.c_str()) != 0;
      const int e = errno;
      char outcome[32];
      if (ok) std::snprintf(outcome, sizeof outcome, "成功");
      else std::snprintf(outcome, sizeof outcome, "失敗(%d)", e);
      Dbg("ショートカットの作成%s. File[%s] Link[%s]", outcome, w->link.c_str(), w->target.c_str());
      {
        std::lock_guard<std::mutex> l(w->m);
        w->ok = ok;
        w->done = true;
      }
      w->cv.notify_all();
    });
  } catch (const std::system_error& e) {
    Dbg("ショートカット作成スレッドの生成に失敗. errno[%d], doserrno[%d]", e.code().value(), 0);
    if (fd >= 0) ::close(fd);
    return;
  }
  bool done = false, ok = false;
  {
    std::unique_lock<std::mutex> l(w->m);
    w->cv.wait(l, [&] { return w->tid != 0; });
    const int tid = w->tid;
    l.unlock();
    Dbg("ショートカット作成スレッド生成. TID[%d]", tid);
    l.lock();
    done = w->cv.wait_for(l, std::chrono::milliseconds(g.waitMs), [&] { return w->done; });
    ok = w->ok;
  }
  if (done) t.join();
  else {
    Dbg("ショートカット作成でタイムアウト");
    t.detach();  // it ends on its own; its result does not count
  }
  if (fd >= 0) ::close(fd);
  if (done && ok) g.lastShortcut = w->link;
}

bool MakeFolders(const std::string& path) {
  std::string at;
  size_t i = 0;
  while (i <= path.size()) {
    const size_t next = path.find('/', i);
    const size_t end = next == std::string::npos ? path.size() : next;
    at = path.substr(0, end);
    if (!at.empty() && korv::files::MkDir(at) != 0 && errno != EEXIST) {
      Dbg("ディレクトリの作成に失敗(%d). [%s]", errno, at.c_str());
      return false;
    }
    if (next == std::string::npos) break;
    i = next + 1;
  }
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes everything beneath the open folder without following links; false when something stayed.
bool ClearFolder(int fd, const std::string& path) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  std::vector<std::pair<std::string, bool>> items;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st{};
    const bool dir = ::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    items.emplace_back(n, dir);
  }
  for (const auto& [n, dir] : items) {
    const std::string full = path + "/" + n;
    if (dir) {
      const int sub = ::openat(::dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const bool cleared = sub >= 0 && ClearFolder(sub, full);
      if (!cleared || ::unlinkat(::dirfd(d), n.c_str(), AT_REMOVEDIR) != 0) {
        if (cleared) Dbg("ディレクトリの削除に失敗(%d). [%s]", errno, full.c_str());
        ok = false;
      }
    } else if (::unlinkat(::dirfd(d), n.c_str(), 0) != 0) {
      Dbg("ファイルの削除に失敗. [%s]", ErrorText(errno).c_str());
      ok = false;
    }
  }
  ::closedir(d);
  return ok;
}

void RemoveOldMonth(const std::tm& now) {
  int y = now.tm_year + 1900, m = now.tm_mon + 1 - 2;
  if (m <= 0) {
    m += 12;
    --y;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d", y, m);
  const std::string folder = g.install + "/Trash/" + name;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // nothing to remove
  if (ClearFolder(fd, folder) && ::rmdir(folder.c_str()) != 0)
    Dbg("ディレクトリの削除に失敗(%d). [%s]", errno, folder.c_str());
}

// Moves the file into the month folder (a copy where rename cannot cross volumes); 0 or errno.
int MoveBeneath(int dirFd, const std::string& name, const std::string& to) {
  if (::renameat2(dirFd, name.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EXDEV) return errno;
  const int in = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = korv::files::Create(to, korv::files::Kind::File);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  char buf[65536];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    for (ssize_t off = 0; off < n && !err;) {
      const ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno != EINTR) err = errno;
      if (w > 0) off += w;
    }
    if (err) break;
  }
  if (!err && ::fsync(out) != 0) err = errno;
  ::close(in);
  if (::close(out) != 0 && !err) err = errno;
  if (!err && ::unlinkat(dirFd, name.c_str(), 0) != 0) err = errno;
  if (err) ::unlink(to.c_str());
  return err;
}

void Compress(const std::string& moved, const std::string& cab, const std::string& list) {
  const int fd = korv::files::OpenOrCreate(list, korv::files::Kind::File, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  const std::string line = moved + "\r\n";
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::close(fd) != 0) {
    Dbg("圧縮対象リストファイルの入出力に失敗. [%s]", ErrorText(errno).c_str());
    ::unlink(list.c_str());
    return;
  }
  if (CAB_Compress(cab.c_str(), cab.c_str(), list.c_str(), 0)) {
    ::unlink(list.c_str());
    ::unlink(moved.c_str());
    Dbg("保存ファイルの圧縮に成功");
  } else {
    Dbg("保存ファイルの圧縮に失敗. [%d]", errno);
    ::unlink(list.c_str());
  }
}

void FailOrRecord(int err, const std::string& full) {
  Record(false, full, err == ENOENT ? kNotFound : kDeleteFailed);
  if (err != ENOENT) DropShortcut();
}

void TrashStep(int dirFd, const std::string& folder, const std::string& name) {
  const std::string full = folder + "/" + name;
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  ::localtime_r(&t, &now);
  const std::string month = g.install + "/Trash/" + LocalText("%Y%m", t);
  if (!MakeFolders(month)) {
    Dbg("Trashフォルダを作成できないため削除しない. [%s]", full.c_str());
    Record(false, full, kTrashFailed);
    DropShortcut();
    return;
  }
  std::string stem, ext;
  SplitName(name, stem, ext);
  const std::string stamp = LocalText("%Y%m%d%H%M%S", t);
  const std::string moved = month + "/" + stamp + "_" + stem + ext;
  const int err = MoveBeneath(dirFd, name, moved);
  if (err == 0) {
    Dbg("Trashフォルダへ移動. [%s] => [%s]", full.c_str(), moved.c_str());
    Record(true, full, "");
    RemoveOldMonth(now);
    Compress(moved, month + "/" + stamp + "_" + stem + ".cab", g.install + "/temp/" + stamp + "_" + stem + ".lst");
    return;
  }
  Dbg("Trashフォルダへの移動に失敗.(%d) [%s] => [%s]", err, full.c_str(), moved.c_str());
  if (err == ENOENT) {
    Record(false, full, kNotFound);
    return;
  }
  // Without its copy the file stays where it is.
  Record(false, full, kTrashFailed);
  DropShortcut();
}

// dirFd < 0: the group's folder is not one this program may serve.
void DeleteLine(int dirFd, const std::string& folder, const std::string& line) {
  Dbg("削除要求ファイル[%s]", line.c_str());
  CKorvTokenArray fields(std::string_view(line).substr(std::strlen(kDeletePrefix)), ',');
  const std::string name = fields.At(0), saved = fields.At(1);
  const std::string full = folder + "/" + name;
  g.lastShortcut.clear();
  if (dirFd < 0 || !PlainName(name)) {
    Dbg("削除対象外のファイル : %s", full.c_str());
    Record(false, full, kRefused);
    return;
  }
  struct stat st{};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    Dbg("削除対象外のファイル : %s", full.c_str());  // a link, folder or device is left alone
    Record(false, full, kRefused);
    return;
  }
  if (!g.shared.empty()) {
    ShortcutStep(dirFd, folder, name, saved);
    if (g.lastShortcut.empty()) return;
  }
  if (g.keepTrash && !g.install.empty()) return TrashStep(dirFd, folder, name);
  if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
    Dbg("ファイルを削除 : %s", full.c_str());
    Record(true, full, "");
    return;
  }
  const int e = errno;
  Dbg("ファイルの削除に失敗(%d) : %s", e, full.c_str());
  FailOrRecord(e, full);
}

bool StartsWith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

// The text between the prefix and a closing "]", or false.
bool Bracketed(const std::string& line, const char* prefix, std::string& out) {
  const std::string rest = line.substr(std::strlen(prefix));
  if (rest.empty() || rest.back() != ']') return false;
  out = rest.substr(0, rest.size() - 1);
  return true;
}

int OpenServedFolder(const std::string& folder) {
  if (!g.watched.count(folder)) {
    Dbg("監視フォルダではないため削除しない : %s", folder.c_str());
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Dbg("ディレクトリのオープンに失敗(%d). [%s]", errno, folder.c_str());
  return fd;
}

void RunBody(const std::vector<std::string>& lines, size_t i) {
  while (i < lines.size()) {
    const std::string& line = lines[i++];
    if (line.empty()) continue;
    if (StartsWith(line, kSharedPrefix)) {
      Dbg("プロトコルコマンド : %s", line.c_str());
      std::string p;
      if (Bracketed(line, kSharedPrefix, p)) g.shared = p;
      else Dbg("プロトコルコマンド不正 : %s", line.c_str());
      continue;
    }
    if (!StartsWith(line, kDirPrefix)) continue;
    Dbg("プロトコルコマンド : %s", line.c_str());
    std::string raw;
    if (!Bracketed(line, kDirPrefix, raw)) {
      Dbg("プロトコルコマンド不正 : %s", line.c_str());
      continue;
    }
    const std::string folder = TrimFolder(korv::path::MapWindowsPath(raw));
    const int dirFd = OpenServedFolder(folder);
    // The first line that is no delete line ends the group and is not carried out.
    while (i < lines.size()) {
      const std::string& d = lines[i++];
      if (!StartsWith(d, kDeletePrefix)) break;
      try {
        DeleteLine(dirFd, folder, d);
      } catch (const std::exception& e) {
        Dbg("ファイルの削除に失敗 : %s", e.what());
        break;
      }
    }
    if (dirFd >= 0) ::close(dirFd);
  }
}

bool ReadLines(int fd, std::vector<std::string>& lines) {
  std::string all;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    all.append(buf, static_cast<size_t>(n));
  }
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string l = all.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(korv::codec::TextFileToUtf8(l));
    start = end + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"protocolcmd", "usage: protocolcmd <request message>\n"
    "Carries out the file-delete requests of one received request message (started\n"
    "by the agent service), then deletes the message. Exit code 0 every request\n"
    "carried out, 1 no message or an unreadable one, 2 a file asked for stays.", 1})) return *end;
  Dbg("---------- プロトコルコマンド実行開始 ----------");
  g.computer = ComputerName();
  ReadRegistry();
  if (argc < 2) {
    Dbg("エージェントメッセージが指定されていない");
    return 1;
  }
  const std::string path = argv[1];
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = fd < 0 ? errno : EINVAL;
    if (fd >= 0) ::close(fd);
    Dbg("ファイルのオープンに失敗 : %s", ErrorText(e).c_str());
    return 1;
  }
  ::flock(fd, LOCK_SH | LOCK_NB);  // readers welcome, a cooperating writer waits
  std::vector<std::string> lines;
  if (!ReadLines(fd, lines)) {
    Dbg("メッセージファイルの読み込みに失敗 : %s", ErrorText(errno).c_str());
    ::close(fd);
    return 1;
  }
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    const std::string& h = lines[i];
    if (h.size() < 5 || strncasecmp(h.c_str(), "From:", 5) != 0) continue;
    const size_t at = h.find_first_not_of(" \t", 5);  // a later From: replaces an earlier one
    g.sender = at == std::string::npos ? std::string() : h.substr(at);
  }
  if (i < lines.size()) {
    LoadWatchedFolders();
    RunBody(lines, i + 1);
  }
  ::close(fd);
  if (::unlink(path.c_str()) != 0) Dbg("メッセージファイルの削除に失敗(%d) File[%s]", errno, path.c_str());
  Dbg("---------- プロトコルコマンド実行終了 ----------");
  return g.notDone > 0 ? 2 : 0;
}
