/*
 * Finds the port number of a service name for one protocol. ServicePort asks the system's service
 * database first and reads the "services" file under the system root only when that has no answer;
 * nullopt means that neither knows the name.
 */
#include "korv/services.h"

#include <netdb.h>
#include <netinet/in.h>

#include <fstream>
#include <sstream>
#include <string>

#include "korv/sysroot.h"

namespace korv {

namespace {

std::optional<int> FromSystem(const std::string& name, const std::string& proto) {
  struct servent se {};
  struct servent* res = nullptr;
  char buf[4096];
  // A name that is not found can also return 0, with res left null, so both are tested. s_port is
  // in network byte order.
  if (getservbyname_r(name.c_str(), proto.c_str(), &se, buf, sizeof buf, &res) == 0 && res)
    return static_cast<int>(ntohs(static_cast<uint16_t>(res->s_port)));
  return std::nullopt;
}

std::optional<int> FromProductList(const std::string& name, const std::string& proto) {
  std::ifstream in(SysRoot() / "services");
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a list written with CR LF
    std::istringstream words(line);
    std::string service, portProto;
    if (!(words >> service >> portProto)) continue;
    const auto slash = portProto.find('/');
    if (slash == std::string::npos || portProto.substr(slash + 1) != proto) continue;
    bool named = service == name;
    // Aliases are the words after the port: "http 80/tcp www" also answers to "www".
    for (std::string alias; !named && words >> alias;) named = alias == name;
    if (!named) continue;
    const std::string digits = portProto.substr(0, slash);
    // At most five digits keeps stoi from overflowing; "70000" passes here and fails the range
    // test below, and the search goes on.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const int port = std::stoi(digits);
    if (port >= 1 && port <= 65535) return port;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> ServicePort(std::string_view name, std::string_view proto) {
  if (name.empty()) return std::nullopt;
  const std::string n(name), p(proto);
  if (auto port = FromSystem(n, p)) return port;
  return FromProductList(n, p);
}

}  // namespace korv
