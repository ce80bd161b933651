#include "korv/filemode.h"
#include "korvbackup/fixups.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <filesystem>

#include "korv/registry.h"

namespace korv::backup {

namespace {
void Dbg(CBackupLog* log, const std::string& s) {
  if (log) log->Debug(s);
}
}  // namespace

void KorCreateLibFolder(const std::string& installFolder, CBackupLog* log) {
  Dbg(log, "KorCreateLibFolder()=Start");
  if (!installFolder.empty()) {
    for (const char* f : {"SnmpMon", "SrvcMon", "DiskcapMon"}) {
      const std::string path = installFolder + "/lib/" + f + "/";
      if (korv::files::MakeFolder(path)) Dbg(log, "MakeSureDirectoryPathExists()=Success.[" + path + "]");
      else Dbg(log, "MakeSureDirectoryPathExists()=Failed.ErrCode=" + std::to_string(errno) + ".[" + path + "]");
    }
  }
  Dbg(log, "KorCreateLibFolder()=End");
}

bool InterfaceIpv4Addresses(std::vector<std::string>* out) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    char buf[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) out->push_back(buf);
  }
  ::freeifaddrs(list);
  return true;
}

void KorOwnWebPosition(const std::vector<std::string>* addresses, const std::string& machineName, const std::string& port,
                       CBackupLog* log) {
  Dbg(log, "KorOwnWebPosition()=Start");
  std::unique_ptr<korv::reg::Key> k;
  std::string value;
  if (korv::reg::Key::Open(std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\WebSvrPosition"), k) !=
      korv::reg::Status::Ok) {
    Dbg(log, "KorOwnWebPosition()=End");
    return;
  }
  k->GetString("OwnWebPosition", value);
  if (value.empty()) {
    Dbg(log, "KorOwnWebPosition()=End. OwnWebPosition is Empty.");
    return;
  }
  Dbg(log, "OwnWebPosition=[" + value + "], MacHostName=" + machineName + ", MacPortNo=" + port + ", Update=1");
  if (addresses) {
    std::string v;
    for (const auto& a : *addresses)
      if (a.find(':') == std::string::npos) {
        v = machineName + "#" + a + ":" + port;
        break;
      }
    k->SetString("OwnWebPosition", v);
  }
  Dbg(log, "KorOwnWebPosition()=End");
}

}  // namespace korv::backup
