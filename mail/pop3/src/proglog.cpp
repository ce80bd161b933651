#include "korvpop3/proglog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "logcore.h"

namespace korv::pop3 {

namespace {
constexpr size_t kMaxText = 2047;
}

ProgramLog::ProgramLog(std::string fileName) : file_(std::move(fileName)) {}

ProgramLog::~ProgramLog() {
  if (handle_) LogClose(handle_);
}

void ProgramLog::Put(std::string_view text) {
  if (text.size() > kMaxText) text = text.substr(0, kMaxText);
  const long tid = ::syscall(SYS_gettid);
  std::lock_guard<std::recursive_mutex> lk(mutex_);
  // Opened at the first line: the log folder is known once the program runs.
  if (!handle_) handle_ = LogOpen("System", file_.c_str());
  LogPrintf(handle_, "[%ld] %.*s", tid, static_cast<int>(text.size()), text.data());
}

void ProgramLog::Printf(const char* format, ...) {
  char buf[kMaxText + 1];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Put(buf);
}

}  // namespace korv::pop3
