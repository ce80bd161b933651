#include "desktop/desklog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "desklog.h"

namespace korv::desktop {

bool WriteDtpLog(const char* kind, const std::string& text) {
  DtpLogHandle log = DTP_LogOpen(kind, nullptr);
  if (!log) return false;
  const std::string line = "[" + std::to_string(static_cast<unsigned>(::getpid())) + "] " + text;
  const bool ok = DTP_LogPut(log, line.c_str()) != 0;
  DTP_LogClose(log);
  return ok;
}

namespace {
// Each front end formats into 1023 bytes; longer text is cut.
void Put(const char* kind, const char* head, const char* format, va_list args) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, format, args);
  WriteDtpLog(kind, std::string(head) + buf);
}
}  // namespace

void DtpDebugLog(const char* format, ...) {
  va_list a;
  va_start(a, format);
  Put("DeskConsole", "", format, a);
  va_end(a);
}

void DtpErrorLog(const char* format, ...) {
  va_list a;
  va_start(a, format);
  Put("DeskConsole", "[Error!] ", format, a);
  va_end(a);
}

void DtpDirMonLog(const char* format, ...) {
  va_list a;
  va_start(a, format);
  Put("$DirMon", "", format, a);
  va_end(a);
}

bool DtpRecvMsgLog(const std::string& section, const std::string& name, const std::string& value,
                   const char* routine) {
  // Only an entry a line feed would break is recorded.
  const auto lf = [](const std::string& s) { return s.find('\n') != std::string::npos; };
  if (!lf(section) && !lf(name) && !lf(value)) return true;
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%s,%s,%s,%s", section.c_str(), name.c_str(), value.c_str(), routine);
  return WriteDtpLog("RecvMsg", buf);
}

}  // namespace korv::desktop
