// For targets that drive code which pauses (DTR cycles, retry waits,
// pacing between characters): a thread that sets InstantSleep() passes
// every nanosleep() at once, and so every sleep built on it; the other
// threads sleep as asked. Include in one file of a target only.
#pragma once
#include <errno.h>
#include <time.h>

namespace korv::fuzz {
inline bool& InstantSleep() {
  thread_local bool instant = false;
  return instant;
}
}  // namespace korv::fuzz

extern "C" int nanosleep(const struct timespec* req, struct timespec* rem) {
  if (korv::fuzz::InstantSleep()) return 0;
  const int e = ::clock_nanosleep(CLOCK_REALTIME, 0, req, rem);
  if (e == 0) return 0;
  errno = e;
  return -1;
}
