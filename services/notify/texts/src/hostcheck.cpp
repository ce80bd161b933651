/*
 * Decides whether a text is a plain host, port or serial target before it is used in a command.
 * IPv4 and IPv6 forms are left to inet_pton, and names are checked label by label. SplitHostPort
 * builds on these checks and picks the form by a leading bracket or the number of colons.
 */
#include "korvnotify/hostcheck.h"

#include <arpa/inet.h>

#include <cctype>

namespace korv::notify {

namespace {

bool IsV4(std::string_view s) {
  if (s.empty() || s.size() > 15) return false;
  std::string t(s);
  in_addr a{};
  return inet_pton(AF_INET, t.c_str(), &a) == 1;
}

bool IsV6(std::string_view s) {
  if (s.empty() || s.size() > 45) return false;
  std::string t(s);
  in6_addr a{};
  return inet_pton(AF_INET6, t.c_str(), &a) == 1;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isdigit(c)) return false;
  return true;
}

}  // namespace

bool IsValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  if (IsV6(host)) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return IsV6(host.substr(1, host.size() - 2));
  if (IsV4(host)) return true;
  // A name: labels of letters, digits, '-' and '_' joined by single dots
  // (one trailing dot allowed); no label may start with '-' (the first one
  // would read as an option).
  std::string_view name = host;
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  size_t i = 0;
  // Each pass takes one label up to the next dot or the end. In "a..b" the second pass starts at
  // index 2, finds a dot right there and refuses the empty label.
  for (;;) {
    size_t j = name.find('.', i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view label = name.substr(i, j - i);
    if (label.empty() || label.size() > 63 || label.front() == '-') return false;
    for (unsigned char c : label)
      if (!std::isalnum(c) && c != '-' && c != '_') return false;
    if (j == name.size()) return true;
    i = j + 1;
  }
}

bool IsValidPort(std::string_view port) {
  // The limit of five digits comes before stol, so the conversion cannot overflow; "00080" passes
  // as 80.
  if (!AllDigits(port) || port.size() > 5) return false;
  long v = std::stol(std::string(port));
  return v >= 1 && v <= 65535;
}

bool SplitHostPort(std::string_view text, bool allowPort, std::string& host, std::string& port) {
  // Both outputs are cleared first and set only once everything has been checked, so they are
  // empty whenever the result is false.
  host.clear();
  port.clear();
  if (text.empty()) return false;
  if (text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view h = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!IsV6(h)) return false;
    if (!rest.empty()) {
      if (!allowPort || rest.front() != ':' || !IsValidPort(rest.substr(1))) return false;
      port = std::string(rest.substr(1));
    }
    host = std::string(h);
    return true;
  }
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
    // Several colons: a bare IPv6 address, which carries no port.
    if (!IsV6(text)) return false;
    host = std::string(text);
    return true;
  }
  // Without a colon, substr takes the whole text as the host. With "pc1:80" the host is "pc1" and
  // the port "80".
  std::string_view h = text.substr(0, colon);
  if (!IsValidHostName(h)) return false;
  if (colon != std::string_view::npos) {
    std::string_view p = text.substr(colon + 1);
    if (!allowPort || !IsValidPort(p)) return false;
    port = std::string(p);
  }
  host = std::string(h);
  return true;
}

// At most four digits are accepted, which keeps stoi in range. With minimum 1, "COM1" passes and
// "COM0" does not.
bool IsComTarget(std::string_view text, int minimum) {
  if (text.size() < 4 || text.substr(0, 3) != "COM") return false;
  std::string_view n = text.substr(3);
  if (!AllDigits(n) || n.size() > 4) return false;
  return std::stoi(std::string(n)) >= minimum;
}

}  // namespace korv::notify
