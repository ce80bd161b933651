#include "korvmail/dbglog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "korv/codec.h"
#include "logcore.h"

namespace korv::mail {

void DbgLog::VPrintf(const char* format, va_list args) const {
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, format, args);
  Put(buf);
}

void DbgLog::Printf(const char* format, ...) const {
  va_list ap;
  va_start(ap, format);
  VPrintf(format, ap);
  va_end(ap);
}

void DbgLog::Put(const std::string& text) const {
  KorvLogHandle h = LogOpen(kind_.c_str(), file_.c_str());
  if (!h) return;
  if (threadPrefix_) {
    LogPrintf(h, "[%ld] %s", static_cast<long>(::syscall(SYS_gettid)), text.c_str());
  } else {
    LogPut(h, text.c_str());
  }
  LogClose(h);
}

std::string LogText(std::string_view cp932) { return codec::TextFromCp932(cp932); }

}  // namespace korv::mail
