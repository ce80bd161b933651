#include "bcblog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

TKorvBCBLog::TKorvBCBLog(const std::string& logName, const std::string& fileName, bool threadPrefix)
    : threadPrefix_(threadPrefix) {
  handle_ = LogOpen(logName.c_str(), fileName.c_str());
}

TKorvBCBLog::~TKorvBCBLog() {
  if (handle_ != nullptr) {
    LogClose(handle_);
    handle_ = nullptr;
  }
}

std::string TKorvBCBLog::LineFor(std::string_view text) const {
  if (!threadPrefix_) return std::string(text);
  return "[" + std::to_string(static_cast<long>(::syscall(SYS_gettid))) + "] " + std::string(text);
}

void TKorvBCBLog::Put(std::string_view text) {
  const std::string line = LineFor(text);  // built outside the lock
  std::lock_guard lk(lock_);
  LogPut(handle_, line.c_str());
}

void TKorvBCBLog::PutFormat(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Put(buf);
}

std::string KorvFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, ap);
    out.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}
