// The number of ping passes for a monitor's retry setting, shared by every
// monitor that pings: a retry count of 0 (or less) still sends one echo, so
// a host that answers is never read as down for want of a request.
#pragma once

namespace korv::mon {

constexpr int PingPasses(int retry) { return retry > 0 ? retry : 1; }

}  // namespace korv::mon
