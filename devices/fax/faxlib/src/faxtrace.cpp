#include "faxtrace.h"

#include <cstdarg>
#include <vector>

CFaxTrace::~CFaxTrace() {
  if (log_) LogClose(log_);
}

void CFaxTrace::Put(const std::string& line) {
  if (!log_) log_ = LogOpen("System", file_.c_str());
  if (log_) LogPut(log_, line.c_str());
}

void CFaxTrace::Printf(const char* format, ...) {
  std::vector<char> buf(1024);
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf.data(), buf.size(), format, ap);
  va_end(ap);
  if (n >= static_cast<int>(buf.size())) {
    buf.resize(static_cast<size_t>(n) + 1);
    va_start(ap, format);
    std::vsnprintf(buf.data(), buf.size(), format, ap);
    va_end(ap);
  }
  Put(buf.data());
}
