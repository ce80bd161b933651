// The service manager's readiness protocol (one datagram to $NOTIFY_SOCKET,
// as sd_notify sends it), for services whose unit waits for it: programs
// linked whole cannot load libsystemd.
#pragma once
#include <string_view>

namespace korv::sdnotify {

// Sends a state ("READY=1", "STOPPING=1", "STATUS=..."); false when no
// manager asked for it (no NOTIFY_SOCKET) or the datagram was not taken.
bool Notify(std::string_view state);

}  // namespace korv::sdnotify
