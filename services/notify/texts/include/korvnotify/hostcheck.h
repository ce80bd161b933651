// Host and address values that reach a command line or a sender program
// come from request files, user settings and expanded net commands: they
// are checked for plain host[:port] syntax first, so that such a value can
// never start an option or carry anything but one address.
#pragma once
#include <string>
#include <string_view>

namespace korv::notify {

// A host name (letters, digits, '-', '_', '.'; no label starting with '-'),
// a dotted IPv4 address or an IPv6 address (bare, or in brackets).
bool IsValidHostName(std::string_view host);

// A decimal port from 1 to 65535.
bool IsValidPort(std::string_view port);

// "host" or, with allowPort, "host:port" / "[v6]:port". host and port get
// the parts (brackets of an IPv6 address removed).
bool SplitHostPort(std::string_view text, bool allowPort, std::string& host, std::string& port);

// "COM" and a decimal number of at least `minimum` (serial lamp target).
bool IsComTarget(std::string_view text, int minimum);

}  // namespace korv::notify
