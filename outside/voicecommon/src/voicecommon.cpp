#include "voicecommon.h"

#include <cstdarg>

extern "C" int KorvIPV_Log_PutF(KorvLogHandle log, const char* format, ...) {
  if (!log || !format) return 0;
  va_list args;
  va_start(args, format);
  int rc = LogVPrintf(log, format, args);
  va_end(args);
  return rc;
}
