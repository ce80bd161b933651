#include "devcommon/devlog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "kobjlib.h"
#include "logcore.h"
#include "logmsglib.h"

namespace korv::dev {

int ThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

std::string CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

std::string VFormat(size_t maxBytes, const char* format, va_list args) {
  if (!format) return {};
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return {};
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return CutUtf8(std::string_view(buf.data(), static_cast<size_t>(n)), maxBytes);
}

std::string Format(size_t maxBytes, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VFormat(maxBytes, format, args);
  va_end(args);
  return s;
}

std::string FormatLogMessage(size_t maxBytes, int number, ...) {
  const char* format = KorLogMessageText(number);
  if (!format) return {};
  va_list args;
  va_start(args, number);
  std::string s = VFormat(maxBytes, format, args);
  va_end(args);
  return s;
}

LineLog::LineLog(std::string kind, std::string file, std::string mutexName, size_t maxChars, bool threadId)
    : kind_(std::move(kind)), file_(std::move(file)), mutex_(std::move(mutexName)), max_(maxChars), tid_(threadId) {}

void LineLog::PutRaw(std::string_view text) const {
  kobj::UniqueHandle m(KorvXPCreateMutex(nullptr, 0, mutex_.c_str()));
  if (!m) return;
  kobj::MutexLock lock(m.get());
  if (!lock.Locked()) return;
  KorvLogHandle h = LogOpen(kind_.c_str(), file_.empty() ? nullptr : file_.c_str());
  if (!h) return;
  std::string line(text);
  LogPut_For_Korcalme(h, line.c_str(), 1);
  LogClose(h);
}

void LineLog::Put(std::string_view text) const {
  std::string line = "[" + std::to_string(tid_ ? ThreadId() : static_cast<int>(::getpid())) + "] ";
  line += CutUtf8(text, max_);
  PutRaw(line);
}

void LineLog::VPrintf(const char* format, va_list args) const { Put(VFormat(max_, format, args)); }

void LineLog::Printf(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
}

void WriteRelayDrvLine(std::string_view text, bool entry6) {
  kobj::UniqueHandle m(KorvXPCreateMutex(nullptr, 0, "KorvanePublicRelayDrvLogMutex"));
  if (!m) return;
  kobj::MutexLock lock(m.get());
  if (!lock.Locked()) return;
  KorvLogHandle h = LogOpen("RelayDrv", nullptr);
  if (!h) return;
  std::string line(text);
  if (entry6)
    LogPrintfDbg(h, "%s", line.c_str());
  else
    LogPrintf(h, "%s", line.c_str());
  LogClose(h);
}

}  // namespace korv::dev
