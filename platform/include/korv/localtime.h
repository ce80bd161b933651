// The local time of a moment, as localtime_r gives it, from an offset each
// thread keeps for a quarter of an hour of UTC (zones change their offset
// on such a quarter, never inside one): no zone lock and no walk of the
// zone's rules for each of the many conversions a request makes. A quarter
// that holds a change of offset (checked at both of its ends) is converted
// by localtime_r itself. The zone is looked at again once a second (TZ,
// and /etc/localtime when TZ is unset), so a new zone shows after a
// second at the latest, as it does to mktime's callers.
#pragma once

#include <ctime>

namespace korv {

// false (out untouched) where localtime_r fails.
bool LocalTime(time_t t, std::tm& out);

}  // namespace korv
