// The import/export log: one logcore log, opened for each message so that a
// message always lands in the log of the installation the registry names.
#include "xferlog.h"

#include <cstdarg>

#include "logcore.h"

extern "C" int KORImExLogOut(const char* format, ...) {
  if (!format) return 0;
  KorvLogHandle log = LogOpen("ImExLog", nullptr);
  if (!log) return 0;
  va_list args;
  va_start(args, format);
  const int rc = LogVPrintf(log, format, args);
  va_end(args);
  LogClose(log);
  return rc;
}
