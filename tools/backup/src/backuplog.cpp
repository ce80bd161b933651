/*
 * Keeps the two logs of a backup or restore run, one for results and one for debugging, and can
 * put a link to the result log on the desktop. The constructor picks the folder, copies the
 * previous logs to .old names and fixes the paths; from then on Result and Debug pass each line to
 * WriteLine. Without a usable folder the paths stay empty and writing does nothing, so callers
 * need no test. Line mode 0 empties the file first, so it belongs to the first line of a run.
 */
#include "korvbackup/backuplog.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/process.h"

namespace korv::backup {

namespace fs = std::filesystem;

namespace {

bool IsFolder(const std::string& p) {
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  return FormatTimeStamp(lt, false);
}

// One line in the product's text form (CP932, CR LF); the file is opened
// and closed for each line so a crash loses at most that line. In a
// product's log folder the file takes the installation's rule; on the
// desktop it is the person's own.
void WriteLine(const std::string& path, const std::string& utf8, bool truncate, bool byRule) {
  if (path.empty()) return;
  // One opening per line (what traces of a run count on).
  struct stat st {};
  // Asked before the open, because O_CREAT would make the file and hide whether it was new. Just a
  // new file is adopted under the installation's rule; an existing one keeps its owner and mode.
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  // O_NOFOLLOW makes the open fail if the log's name is a symbolic link; the line is then dropped
  // and the run goes on.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND), 0660);
  if (fd < 0) return;
  if (byRule && !existed) (void)korv::files::Adopt(fd, korv::files::Kind::File);
  // Text-mode lines: every line break inside the text is CR LF as well.
  std::string crlf;
  // "a\nb" becomes a CR LF b, and the closing CR LF is added after the conversion. Text should
  // come with bare line feeds, as an existing CR would be doubled.
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::string bytes = korv::codec::TextToCp932(crlf) + "\r\n";
  (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

// Best effort: errors are not reported, and a missing source leaves an older copy in place. In a
// product's folder the copy is made through Replace, so that it follows the installation's file
// rule.
void CopyOver(const std::string& from, const std::string& to, bool byRule) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return;
  if (!byRule) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return;
  }
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.bad()) (void)korv::files::Replace(to, bytes, korv::files::Kind::File);
}

}  // namespace

// tm counts years from 1900 and months from 0, hence the two additions. The long form ends in a
// space, so Debug can put its text straight after it.
std::string FormatTimeStamp(const std::tm& t, bool compact) {
  char buf[40];
  std::snprintf(buf, sizeof buf, compact ? "%04d%02d%02d%02d%02d%02d" : "[%04d/%02d/%02d %02d:%02d:%02d] ",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// Asks xdg-user-dir for the folder. Every failure gives an empty string, which the log class takes
// as having no desktop.
std::string DesktopFolder() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::FromFd(fds[1]);
  o.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({"xdg-user-dir", "DESKTOP"}, o);
  ::close(fds[1]);
  // The parent's writing end is already closed here; were it still open, the loop below would
  // never see the end of the output.
  std::string out;
  char buf[1024];
  for (ssize_t n; p && (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (!p) return {};
  auto st = p->Wait(10000);
  if (!st || !st->Exited() || st->code != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.size() > 520) return {};
  return out;
}

// The first folder in the caller's order that exists wins, and the desktop is the fallback.
CBackupLog::CBackupLog(Mode mode, const std::vector<std::string>& logFolders, const std::string& desktop)
    : mode_(mode), desktop_(desktop) {
  for (const auto& f : logFolders) {
    if (IsFolder(f)) {
      logFolder_ = f;
      break;
    }
  }
  if (logFolder_.empty() && IsFolder(desktop_)) logFolder_ = desktop_;
  if (logFolder_.empty()) return;
  const bool backup = mode_ == Mode::Backup;
  resultPath_ = logFolder_ + (backup ? "/backup.log" : "/restore.log");
  debugPath_ = logFolder_ + (backup ? "/DbgBackup.log" : "/DbgRestore.log");
  byRule_ = logFolder_ != desktop_;
  // Has to happen before the first line in mode 0, which empties the very file being copied.
  CopyOver(resultPath_, logFolder_ + (backup ? "/backup.old" : "/restore.old"), byRule_);
  CopyOver(debugPath_, logFolder_ + (backup ? "/DbgBackup.old" : "/DbgRestore.old"), byRule_);
}

// Mode 0 starts the file anew with a stamp after the text, 1 appends the text alone, and other
// values append text and stamp.
void CBackupLog::Result(const std::string& text, int lineMode) {
  WriteLine(resultPath_, lineMode == 1 ? text : text + Stamp(), lineMode == 0, byRule_);
}

void CBackupLog::Debug(const std::string& text, int lineMode) { WriteLine(debugPath_, Stamp() + text, lineMode == 0, byRule_); }

// False means that no link was made, which includes the plain cases of no desktop or a log already
// lying on it. ShortcutPath is set on success alone.
bool CBackupLog::CreateShortCutFile() {
  Debug("▼CreateShortCutFile()=Start");
  if (desktop_.empty()) {
    Debug("DesktopPath is undefined.");
    Debug("CreateShortCutFile()=End : Not Create ShortcutFile");
    return false;
  }
  if (strcasecmp(logFolder_.c_str(), desktop_.c_str()) == 0) {
    Debug("LogFolder : " + logFolder_ + ", DesktopPath : " + desktop_);
    Debug("CreateShortCutFile()=End : Not Create ShortcutFile");
    return false;
  }
  const std::string title = mode_ == Mode::Backup ? "バックアップ実行結果へのショートカット" : "リストア実行結果へのショートカット";
  const std::string path = desktop_ + "/" + title + ".desktop";
  // A desktop link entry: opening it opens the result log.
  const std::string body = "[Desktop Entry]\nType=Link\nName=" + title + "\nURL=file://" + resultPath_ + "\n";
  // Written under a temporary name and then renamed, so a half-written entry never stands under
  // the final name and an earlier link is replaced in one step.
  const std::string tmp = path + ".tmp";
  bool ok = false;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    // close stands on the left so that it runs even after a failed write; a short write or a
    // failed close prevents the rename.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
  }
  if (!ok) {
    Debug("CreateShortCutFile()=FAILED");
    return false;
  }
  Debug("CreateShortCutFile()=SUCCESS");
  shortcutPath_ = path;
  return true;
}

}  // namespace korv::backup
