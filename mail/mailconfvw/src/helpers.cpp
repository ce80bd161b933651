/*
 * Gives the viewer its process-level tools: reading a password from a descriptor, a named mutex
 * holder, a locked notice queue, program start, a shared log and bulk notice files. The log and
 * the updater check both rest on TKorvVwCreateMutex, which lets go of the mutex when it leaves
 * scope. Printf formats and passes on to Write, which rotates and appends while holding the log's
 * mutex. Bulk files carry many mail IDs under one small number: the writer fills the file, and the
 * reader consumes it and then frees the number.
 */
#include "korv/filemode.h"
#include "korv/mailconfvw/helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "mailconfids.h"

namespace korv::mailconfvw {

// Returns the first line without its line end, or whatever arrived before end of input, an error
// or a timeout; that may be an empty string. The timeout covers each wait and not the whole call,
// so input that trickles in can take longer.
std::string ReadHandedPassword(int fd, int timeoutMs) {
  std::string text;
  // The limit is tested before a read, so the text can reach 4095 + 512 = 4607 bytes but cannot
  // grow without bound.
  while (text.size() < 4096) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.find('\n') != std::string::npos) break;
  }
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}


TKorvVwCreateMutex::TKorvVwCreateMutex(int arg1, int arg2, std::string name, uint32_t waitTimeoutMs)
    : MutexArg1(arg1), MutexArg2(arg2), MutexName(std::move(name)), WaitTimeout(waitTimeoutMs) {}

TKorvVwCreateMutex::~TKorvVwCreateMutex() { Unlock(); }

bool TKorvVwCreateMutex::Lock() {
  // Locking again first gives up what is held, so one object never holds two handles.
  Unlock();
  HeldMutex = korv::NamedMutex::Create(MutexName);
  if (!HeldMutex) return false;
  const auto r = HeldMutex->Lock(WaitTimeout);
  // Abandoned means the last owner ended without unlocking; the mutex is ours all the same and
  // must be released like any other.
  if (r != korv::WaitResult::Signaled && r != korv::WaitResult::Abandoned) {
    Unlock();
    return false;
  }
  owned_ = true;
  return true;
}

// Gets the handle without waiting for ownership; owned_ stays false, so Unlock then only drops the
// handle.
bool TKorvVwCreateMutex::Open() {
  Unlock();
  HeldMutex = korv::NamedMutex::Create(MutexName);
  return static_cast<bool>(HeldMutex);
}

void TKorvVwCreateMutex::Unlock() {
  if (!HeldMutex) return;
  if (owned_) HeldMutex->Unlock();
  owned_ = false;
  HeldMutex.reset();
}

int TKorvVwQue::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(items_.size());
}
MailConfNotice TKorvVwQue::Get(int index) const {
  std::lock_guard<std::mutex> hold(lock_);
  // An index out of range, a negative one included, throws std::out_of_range. The lock covers one
  // call only, so a Count taken earlier holds just as long as nobody else removes items.
  return items_.at(static_cast<size_t>(index));
}
void TKorvVwQue::Delete(int index) {
  std::lock_guard<std::mutex> hold(lock_);
  if (index >= 0 && static_cast<size_t>(index) < items_.size()) items_.erase(items_.begin() + index);
}
void TKorvVwQue::Add(const MailConfNotice& n) {
  std::lock_guard<std::mutex> hold(lock_);
  items_.push_back(n);
}
void TKorvVwQue::Insert(int index, const MailConfNotice& n) {
  std::lock_guard<std::mutex> hold(lock_);
  // Out-of-range positions are clamped: in a queue of four, -3 inserts at the front and 10 at the
  // end.
  const size_t at = index < 0 ? 0 : std::min(static_cast<size_t>(index), items_.size());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), n);
}
// Copies and removes under one lock, so no other thread can slip in between. A count above the
// size takes what there is, and a negative one takes nothing.
std::vector<MailConfNotice> TKorvVwQue::Take(int count) {
  std::lock_guard<std::mutex> hold(lock_);
  const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), items_.size());
  std::vector<MailConfNotice> out(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n));
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

// Quotes group text and are dropped, and may open inside a word: a "b c" "" yields three items,
// the last one empty. There is no escape for a quote, and an unclosed one runs to the end.
std::vector<std::string> SplitParameters(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  bool inQuote = false, have = false;
  for (char c : text) {
    if (c == '"') {
      inQuote = !inQuote;
      // A quote alone makes an item exist, which is how "" survives as an empty argument.
      have = true;
    } else if ((c == ' ' || c == '\t') && !inQuote) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

bool KorvVwShellExecute(const std::string& program, const std::string& parameters) {
  std::string path = program;
  // Only one enclosing pair of quotes is removed; a program given as "" becomes empty and is
  // refused below.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  if (path.empty()) return false;
  std::vector<std::string> argv{path};
  for (auto& p : SplitParameters(parameters)) argv.push_back(std::move(p));
  korv::SpawnOptions o;
  o.group = korv::SpawnOptions::Group::NewSession;
  o.stdoutSpec = korv::StdioSpec::Null();  // a started program holds none of our pipes
  o.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return false;
  // Nobody waits for the program, so true means that it was started, not that it succeeded.
  p->Detach();
  return true;
}

bool EnsureExchangerRunning(const std::string& updaterProgram) {
  {
    // The inner block releases the mutex before the updater is started; still holding it would
    // make the new updater look as if it were already running.
    TKorvVwCreateMutex m(0, 0, kUpdaterMutex, 1000);
    if (!m.Lock()) return true;  // the updater holds it
  }
  if (updaterProgram.empty()) return false;
  return KorvVwShellExecute(updaterProgram, "");
}

std::string LogBackupName(const std::string& logFile) {
  const std::filesystem::path p(logFile);
  std::filesystem::path b = p;
  // "view.log" becomes "view.old"; a name without an extension gets one added.
  b.replace_extension(".old");
  return b.string();
}

void TKorvVGUILog::Printf(const char* format, ...) {
  if (LogFile.empty() || MutexName.empty()) return;
  va_list ap, again;
  va_start(ap, format);
  // The first vsnprintf, which measures the length, uses up ap, so the second needs its own copy.
  va_copy(again, ap);
  const int need = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text;
  if (need > 0) {
    // One extra byte takes the terminating zero, which the later resize drops again.
    text.resize(static_cast<size_t>(need) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(need));
  }
  va_end(again);
  // Cut whole CP932 characters only, so the line never ends in half a one.
  text.resize(korv::codec::CutCp932(text, kLogLineMax));
  Write(text);
}

// Must run while the log's mutex is held, as Write does, or two processes could move the same file
// at once.
void TKorvVGUILog::Rotate() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(LogFile, ec);
  if (ec || size <= static_cast<uintmax_t>(kLogRotateBytes)) return;
  if (BackupFile.empty()) BackupFile = LogBackupName(LogFile);
  std::filesystem::copy_file(LogFile, BackupFile, std::filesystem::copy_options::overwrite_existing, ec);
  for (int i = 0; i < 5; ++i)
    if (std::filesystem::remove(LogFile, ec) || !std::filesystem::exists(LogFile)) break;
}

void TKorvVGUILog::Write(const std::string& message) {
  if (LogFile.empty() || MutexName.empty()) return;
  TKorvVwCreateMutex m(0, 0, MutexName, 1000);
  // After a second without the mutex the message is dropped, so logging cannot block the caller
  // for long.
  if (!m.Lock()) return;
  Rotate();
  const auto now = std::chrono::system_clock::now();
  const time_t t = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm lt {};
  localtime_r(&t, &lt);
  char head[128];
  std::snprintf(head, sizeof head, "[%04d/%02d/%02d %02d:%02d:%02d.%03d] [%u][%d][%d] ", lt.tm_year + 1900,
                lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ms, static_cast<unsigned>(::getpid()),
                static_cast<int>(::syscall(SYS_gettid)), static_cast<int>(::getsid(0)));
  // A long message is cut so that the line, its newline included, stays
  // within the limit: the next line still starts on a line of its own.
  std::string text = std::string(head) + message.substr(0, message.find('\0'));
  text.resize(korv::codec::CutCp932(text, kLogLineMax - 1));
  text += '\n';
  std::error_code ec;
  const auto size = std::filesystem::file_size(LogFile, ec);
  // A file still over the limit here could not be removed by Rotate, so it is emptied instead of
  // growing further.
  const bool append = ec || size <= static_cast<uintmax_t>(kLogRotateBytes);
  const int fd = korv::files::OpenOrCreate(LogFile, korv::files::Kind::File, O_WRONLY | (append ? O_APPEND : O_TRUNC));
  if (fd < 0) return;
  ssize_t w;
  do w = ::write(fd, text.data(), text.size());
  while (w < 0 && errno == EINTR);
  ::close(fd);
}

std::string BulkNoticeFile(const std::string& tempFolder, int n) {
  return tempFolder + "/MVP" + std::to_string(n) + ".tmp";
}

// Stores one decimal ID per line and nothing of the request kind, so a reader learns which mails
// changed but not how.
bool WriteBulkNoticeFile(const std::string& tempFolder, int n, const std::vector<MailConfNotice>& notices) {
  if (tempFolder.empty()) return false;
  const std::string path = BulkNoticeFile(tempFolder, n);
  const int fd = korv::files::Create(path.c_str(), korv::files::Kind::File, O_WRONLY);
  if (fd < 0) return false;
  ::fchmod(fd, 0660);
  std::string text;
  for (const auto& q : notices) text += std::to_string(q.dwID) + "\n";
  size_t done = 0;
  // write may accept only part of the text, so the loop goes on from where it stopped.
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  const bool ok = done == text.size() && ::close(fd) == 0;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool ReadBulkNoticeFile(const std::string& tempFolder, int n, std::vector<uint32_t>& ids) {
  ids.clear();
  if (tempFolder.empty() || n < 1 || n > MAILCONFIDS_MAX) return false;
  const std::string path = BulkNoticeFile(tempFolder, n);
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(buf, static_cast<size_t>(r));
    if (text.size() > (1u << 20)) break;  // far more IDs than any batch holds
  }
  ::close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // Eight characters at most keep the value at or below 99999999, so stoul cannot overflow and
    // the cast loses nothing.
    std::string line = text.substr(pos, std::min<size_t>(end - pos, 8));
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
    const unsigned long v = std::stoul(line);
    if (v != 0) ids.push_back(static_cast<uint32_t>(v));
  }
  ::unlink(path.c_str());
  // The number is freed only after the file is gone; the other order could delete a file that the
  // number's next user had just written.
  DeleteID(n);
  return true;
}

}  // namespace korv::mailconfvw
