#include "korvhelpers/logfile.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "korv/codec.h"

namespace korv::helpers {

namespace {
constexpr size_t kLineMax = 1023;
constexpr size_t kTextMax = 4095;
}  // namespace

std::string FormatText(const char* format, va_list args) {
  char buf[kTextMax + 1];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buf, sizeof buf, format, copy);
  va_end(copy);
  if (n < 0) return {};
  std::string text(buf, static_cast<size_t>(n) < kTextMax ? static_cast<size_t>(n) : kTextMax);
  return text.substr(0, codec::CutUtf8(text, kTextMax));
}

CKorvLogFile::CKorvLogFile(std::string_view logName, std::string_view fileName, bool withThreadId)
    : withThreadId_(withThreadId) {
  const std::string name(logName), file(fileName);
  handle_ = LogOpen(name.c_str(), file.empty() ? nullptr : file.c_str());
}

CKorvLogFile::~CKorvLogFile() {
  std::lock_guard<std::mutex> g(lock_);
  if (handle_) LogClose(handle_);
  handle_ = nullptr;
}

void CKorvLogFile::Write(std::string_view text) {
  std::string line;
  if (withThreadId_) line = "[" + std::to_string(static_cast<long>(::syscall(SYS_gettid))) + "] ";
  line += text;
  if (line.size() > kLineMax) line.resize(codec::CutUtf8(line, kLineMax));
  std::lock_guard<std::mutex> g(lock_);
  if (handle_) LogPut(handle_, line.c_str());
}

void CKorvLogFile::VPrintf(const char* format, va_list args) { Write(FormatText(format, args)); }

void CKorvLogFile::Printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VPrintf(format, ap);
  va_end(ap);
}

}  // namespace korv::helpers
