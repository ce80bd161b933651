// network.dat: paths, agent port and agent password.
#include "envdata/network.h"

#include <algorithm>

#include "korv/path.h"
#include "korv/registry.h"
#include "korv/services.h"
#include "korvdat.h"
#include "strcipher.h"

std::string KorvNetworkDatPath() { return KorvJoinPath(TKorvRegDat::GetNetworkDir(), "network.dat"); }

std::string KorvServiceNetworkDatPath() {
  const std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return {};
  return korv::path::Join(inst, "service/lib/Network/network.dat");
}

namespace {

std::string Trim(std::string s) {
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t b = 0;
  while (b < s.size() && blank(static_cast<unsigned char>(s[b]))) ++b;
  return s.substr(b);
}

bool PortNumber(const std::string& s, int& port) {
  if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  port = std::stoi(s);
  return port >= 1 && port <= 65535;
}

}  // namespace

int KorvAgentPort(const std::string& networkDat) {
  std::string portNo;
  try {
    TKorvMemIniFile ini(networkDat);
    portNo = Trim(ini.ReadString("Common", "PortNo", ""));
  } catch (const std::exception&) {
    // An unreadable file names no port.
  }
  // A number is the port whatever PortService says (no service name is
  // all digits); anything else names a TCP service.
  int port = 0;
  if (PortNumber(portNo, port)) return port;
  const std::string name = portNo.empty() ? kKorvAgentServiceName : portNo;
  if (auto p = korv::ServicePort(name, "tcp")) return *p;
  if (name != kKorvAgentServiceName)
    if (auto p = korv::ServicePort(kKorvAgentServiceName, "tcp")) return *p;
  return kKorvAgentDefaultPort;
}

bool KorvAgentPassword(const std::string& networkDat, std::string& password) {
  password.clear();
  std::string stored;
  try {
    TKorvMemIniFile ini(networkDat);
    stored = ini.ReadString("Common", "Password", "");
  } catch (const std::exception&) {
    return true;
  }
  if (stored.empty()) return true;
  return korv::strcipher::Decode(stored, password) == STRCIPHER_OK;
}
