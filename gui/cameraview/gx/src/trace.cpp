/*
 * Keeps the newest log lines in a ring in memory and, in direct mode, also writes each line to a
 * file. Put builds both forms under mu_: the file gets the full text, the ring a version cut or
 * padded to a fixed width. Text is stored as CP932 with CR LF ends. A recorded error silences the
 * log until the error is cleared, as Restart does.
 */
#include "korv/camgx/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "korv/codec.h"

namespace korv::camgx {

// Camera 3 gives "Camera_3.log" in the runtime directory, or in the cache directory when that
// variable is unset or empty. A failure to create the directory does not throw; it shows when the
// file is opened.
std::string TracePath(int camera) {
  std::string dir;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
    dir = x;
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home && *home ? home : "/tmp") + "/.cache/korvane";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
  }
  return dir + "/Camera_" + std::to_string(camera) + ".log";
}

// At least one line is kept, because Put and Lines take remainders by the ring's size.
GxTrace::GxTrace(std::string file, int lineWidth, int lineCount)
    : file_(std::move(file)), width_(lineWidth), count_(lineCount > 0 ? lineCount : 1) {}

GxTrace::~GxTrace() {
  if (fd_ >= 0) ::close(fd_);
}

void GxTrace::SetOptions(int options) {
  std::lock_guard<std::mutex> g(mu_);
  // Takes effect only while the ring is empty, so its lines all carry the same kind of prefix.
  if (ring_.empty()) options_ = options;
}

// Calling it twice with the same value changes nothing; switching off and on again empties the
// file.
void GxTrace::SetDirect(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  if (!on) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  if (fd_ >= 0) return;
  // Created anew; a link or another user's file in its place is refused.
  fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    SetError(SysCode(errno), file_);
    return;
  }
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the answer is about the very file that
  // gets written.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd_);
    fd_ = -1;
    SetError(SysCode(EACCES), file_);
    return;
  }
  ::fchmod(fd_, 0600);
}

void GxTrace::Restart() {
  bool direct;
  {
    std::lock_guard<std::mutex> g(mu_);
    direct = fd_ >= 0;
    ring_.clear();
    written_ = 0;
    lastMs_ = 0;
    ClearError();
  }
  // Done outside the block because SetDirect locks mu_ itself, and a std::mutex must not be locked
  // twice by one thread.
  if (direct) {
    SetDirect(false);
    SetDirect(true);
  }
}

// The caller holds mu_. A write may take only part of the bytes, so it goes on from off until all
// are out.
void GxTrace::WriteFile(const std::string& bytes) {
  if (fd_ < 0) return;
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetError(SysCode(errno ? errno : EIO), file_);
      return;
    }
    off += static_cast<size_t>(n);
  }
}

void GxTrace::Put(const std::string& utf8) {
  std::lock_guard<std::mutex> g(mu_);
  if (ErrorCode() != 0) return;
  if (ring_.empty()) ring_.resize(static_cast<size_t>(count_));
  using namespace std::chrono;
  const auto now = system_clock::now();
  const int64_t tick =
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // The first line, or one after the clock seems to run backwards, shows a difference of 0.
  if (lastMs_ == 0 || lastMs_ > tick) lastMs_ = tick;
  const int64_t since = tick - lastMs_;
  std::string prefix;
  char buf[64];
  if (options_ & kTick) {
    // The mask keeps the tick in a positive int. A difference of 12345 ms prints as "   12.345".
    std::snprintf(buf, sizeof buf, "%010d%5d.%03d ", static_cast<int>(tick & 0x7FFFFFFF),
                  static_cast<int>(since / 1000), static_cast<int>(since % 1000));
    prefix += buf;
  }
  if (options_ & (kDate | kTime)) {
    const std::time_t t = system_clock::to_time_t(now);
    std::tm lt{};
    ::localtime_r(&t, &lt);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    if (options_ & kDate) {
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d ", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
      prefix += buf;
    }
    // Here the difference is split into minutes and seconds: 61005 ms prints as "  1:01.005".
    if (options_ & kTime) {
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d%3d:%02d.%03d ", lt.tm_hour, lt.tm_min,
                    lt.tm_sec, ms, static_cast<int>(since / 60000),
                    static_cast<int>(since / 1000 % 60), static_cast<int>(since % 1000));
      prefix += buf;
    }
  }
  lastMs_ = tick;
  const std::string text = korv::codec::TextToCp932(utf8);
  WriteFile(prefix + text + "\r\n");
  // Cut after the conversion, so the width counts CP932 bytes, not characters; the prefix comes on
  // top of it.
  std::string cut = text.substr(0, static_cast<size_t>(width_));
  for (char& c : cut)
    if (static_cast<unsigned char>(c) < 0x20) c = '.';
  cut.resize(static_cast<size_t>(width_), ' ');
  // With 100 slots, the line written after the first 100 goes to slot 0 and replaces the oldest.
  ring_[written_ % ring_.size()] = prefix + cut + "\r\n";
  ++written_;
}

// Text beyond 1023 bytes is dropped. Put takes the lock, so it must not be held here.
void GxTrace::Printf(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  Put(buf);
}

// Returns copies, oldest first. With 4 slots and 6 lines written, first is 2 and the slots are
// read as 2, 3, 0, 1; before the ring has wrapped, reading starts at 0.
std::vector<std::string> GxTrace::Lines() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  if (ring_.empty()) return out;
  const uint64_t n = ring_.size();
  const uint64_t first = written_ > n ? written_ % n : 0;
  const uint64_t k = written_ > n ? n : written_;
  for (uint64_t i = 0; i < k; ++i) out.push_back(ring_[(first + i) % n]);
  return out;
}

}  // namespace korv::camgx
