// Port numbers of named services: the system services database first
// (getservbyname), then the product's own list <system root>/services in
// the same format ("name port/proto [aliases...]", '#' starts a comment),
// so an installation can name its ports without touching /etc/services.
#pragma once
#include <optional>
#include <string_view>

namespace korv {

// The port (host order) of service name for protocol proto ("tcp" or
// "udp"); nullopt when neither list names it. Aliases count as names.
std::optional<int> ServicePort(std::string_view name, std::string_view proto = "tcp");

}  // namespace korv
