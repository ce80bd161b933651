// The product's mail servers as the mail transfer needs them: port, name,
// whether they need a login or dial-up, and the sender address and name.
#pragma once
#include <string>
#include <vector>

namespace korv::mxfer {

struct ProductMailServer {
  int SMTPPort = 25;
  std::string SMTPServer;
  bool NeedSMTPAuth = false;
  bool DialupNetworkUsed = false;
  std::string Address;  // the product's sender address
  std::string From;     // the product's sender name
};

// The entries of the service copy of the network settings
// (<install>/service/lib/Network/network.dat), in order.
std::vector<ProductMailServer> ReadProductMailServers(const std::string& installPath);

}  // namespace korv::mxfer
