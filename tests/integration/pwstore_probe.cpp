// Stores the first mail server's SMTP-AUTH sign-in as the environment
// settings' mail server dialog and its authentication dialog store what a
// person typed (the password through the password cipher, the servers
// through their store), under the account it is started as:
//   pwstore_probe set <account> <password>   the dialogs' OK after typing
//   pwstore_probe keep                       the dialogs opened and OK'd with
//                                            nothing typed (the password box
//                                            holding what Decode gave)
//   pwstore_probe signin <typed>             the administrator's password
//                                            dialog's check: prints yes or no
// keep prints "read" when Decode gave the password back, "stand-in" when it
// gave none. Exit code 0 once stored, 3 without a server, 4 on a refused save.
#include <cstdio>
#include <exception>
#include <string>

#include "envdata/mailsrv.h"
#include "korv/mondlg/authentic.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string op = argv[1];
  if (op == "signin" && argc == 3) {
    std::printf("%s\n", TfmAuthentic::IsAdminPassword(argv[2]) ? "yes" : "no");
    return 0;
  }
  try {
    TKorvMailSrvDat servers;
    servers.Load();
    if (servers.Count() == 0) return 3;
    TKorvMailSrvEntry& e = *servers[0];
    TKorvCrypt crypt;
    std::string typed;
    if (op == "set" && argc == 4) {
      e.Pop3User = argv[2];
      typed = argv[3];
    } else if (op == "keep") {
      typed = crypt.Decode(e.Pop3Pass);
      std::printf("%s\n", TKorvCrypt::IsStandIn(typed) ? "stand-in" : "read");
    } else {
      return 2;
    }
    e.NeedSMTPAuth = true;
    e.SMTPAuthType = 2;
    e.SMTPAccount = e.Pop3User;
    e.Pop3Pass = crypt.Encode(typed);
    e.SMTPPassword = crypt.Encode(typed);
    e.SMTPAuthMechPLAIN = true;
    e.SMTPAuthMechLOGIN = e.SMTPAuthMechCMD5 = false;
    servers.Save();
  } catch (const std::exception& x) {
    std::printf("refused %s\n", x.what());
    return 4;
  }
  return 0;
}
