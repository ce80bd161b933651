#include "desktop/desklog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "desktop/dtopregdat.h"
#include "logcore.h"

namespace korv::desktop {

namespace {
const std::string kRoot(kAgentKey);

void Put(const char* kind, const char* head, const char* format, va_list args) {
  char buf[8192];
  std::vsnprintf(buf, sizeof buf, format, args);
  KorvLogHandle log = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kRoot.c_str(), kind, nullptr);
  if (!log) return;
  LogOutPID(log);
  LogOutTID(log);
  LogPrintf(log, "%s%s", head, buf);
  LogClose(log);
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

void DtpRecvMsgLog(const std::string& section, const std::string& name, const std::string& value,
                   const char* routine) {
  KorvLogHandle log = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kRoot.c_str(), "RecvMsg", nullptr);
  if (!log) return;
  LogPrintf(log, "%s: [%s] %s=%s", routine, section.c_str(), name.c_str(), value.c_str());
  LogClose(log);
}

}  // namespace korv::desktop
