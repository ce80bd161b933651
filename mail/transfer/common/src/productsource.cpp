// Reads the product's mail server entries for the mail transfer. Kept apart
// so that it can switch to the environment settings' mail server list (which
// reads both layouts of the file) once that is available to the services.
#include "mailxfer/productsource.h"

#include "korv/path.h"
#include "korv/profile.h"

namespace korv::mxfer {

std::vector<ProductMailServer> ReadProductMailServers(const std::string& installPath) {
  std::vector<ProductMailServer> out;
  const std::string file = path::Join(path::Join(path::Join(path::Join(installPath, "service"), "lib"), "Network"),
                                      "network.dat");
  const int count = profile::ReadInt(file, "MailServer", "MServCount", 0);
  for (int n = 0; n < count && n < 1000; ++n) {
    const std::string sec = "MServEntry_" + std::to_string(n);
    ProductMailServer m;
    m.SMTPPort = profile::ReadInt(file, sec, "SMTPPort", 25);
    m.SMTPServer = profile::ReadString(file, sec, "SMTPServer", "");
    m.NeedSMTPAuth = profile::ReadInt(file, sec, "NeedSMTPAuth", 0) == 1;
    m.DialupNetworkUsed = profile::ReadInt(file, sec, "DialupNetworkUsed", 0) == 1;
    m.Address = profile::ReadString(file, sec, "Address", "");
    m.From = profile::ReadString(file, sec, "From", "");
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace korv::mxfer
