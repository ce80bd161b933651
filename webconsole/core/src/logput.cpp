// The debug log of the web-console command programs.
#include "webcore/logput.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "korvdat.h"
#include "logcore.h"

TKorvLogPut::TKorvLogPut() = default;

TKorvLogPut::~TKorvLogPut() = default;  // the mutex releases any hold

std::string TKorvLogPut::FormatLine(std::string_view text) {
  // One text, one line: the class library's messages break lines before "詳細".
  std::string one;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      one += ' ';
    } else {
      one += text[i];
    }
  }
  return "[" + std::to_string(static_cast<long>(::syscall(SYS_gettid))) + "] " + one;
}

void TKorvLogPut::Put(std::string_view text) {
  last_.assign(text);
  if (!lock_) lock_ = std::make_unique<TKorvMutex>("KorvaneLogPutClassMutex");
  lock_->Lock();
  KorvLogHandle h = LogOpen("System", "KvInfDbg.log");
  if (h) {
    LogPut(h, FormatLine(text).c_str());
    LogClose(h);
  }
  lock_->Unlock();
}

void TKorvLogPut::Printf(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Put(buf);
}
