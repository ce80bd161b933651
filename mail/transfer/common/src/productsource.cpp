// The product's mail servers for the mail transfer, through the environment
// settings' mail server list (both layouts of network.dat).
#include "mailxfer/productsource.h"

#include "envdata/mailsrv.h"
#include "korv/path.h"

namespace korv::mxfer {

std::vector<ProductMailServer> ReadProductMailServers(const std::string& installPath) {
  std::vector<ProductMailServer> out;
  const std::string file = path::Join(path::Join(path::Join(path::Join(installPath, "service"), "lib"), "Network"),
                                      "network.dat");
  try {
    TKorvMailSrvDat servers;
    servers.LoadServers(file);
    for (int i = 0; i < servers.Count(); ++i) {
      const TKorvMailSrvEntry* e = servers.Get(i);
      if (e == nullptr) continue;
      ProductMailServer m;
      m.SMTPPort = e->SMTPPort;
      m.SMTPServer = e->SMTPServer;
      m.NeedSMTPAuth = e->NeedSMTPAuth;
      m.DialupNetworkUsed = e->RasInfo && e->RasInfo->DialupNetworkUsed;
      m.Address = e->Address;
      m.From = e->From;
      out.push_back(std::move(m));
    }
  } catch (...) {
    // an unreadable file gives no servers
  }
  return out;
}

}  // namespace korv::mxfer
