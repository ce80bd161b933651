// Seconds since the epoch of a local date and time, as mktime gives them
// (isdst as tm_isdst: 1, 0, or -1 to let the zone decide); -1 when mktime
// gives -1. glibc's mktime looks at the zone file on every call while TZ is
// unset; here the start of the hour asked is kept a second per thread: the
// offset does not change within an hour, and a new zone shows after a
// second at the latest. Fields outside their plain ranges go to mktime as
// they are.
#pragma once

#include <ctime>

time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second, int isdst);
