// smtprecv: the SMTP receiver of the mail transfer.
#include "korv/front.h"
#include "smtprecv/receiver.h"

int main(int argc, char** argv) {
  static constexpr char kFrontUsage[] =
      "usage: smtprecv [-c] [-t] [-i <manager process ID>]\n"
      "The SMTP receiver of the mail transfer: started by mailxfermgr.\n";
  if (auto end = korv::front::Begin(argc, argv, {.name = "smtprecv", .usage = kFrontUsage, .noInstallation = 1, .strayArgument = 2, .options = "-c -t -i", .alreadyRunning = 4})) return *end;
  return korv::mxfer::recv::SmtpRecvMain(argc, argv);
}
