// mailxfer: the relay sender of the mail transfer.
#include "korv/front.h"
#include "mailxfer/sender.h"

int main(int argc, char** argv) {
  static constexpr char kFrontUsage[] =
      "usage: mailxfer [-c] [-t] [-i <manager process ID>]\n"
      "The relay sender of the mail transfer: started by mailxfermgr.\n";
  if (auto end = korv::front::Begin(argc, argv, {.name = "mailxfer", .usage = kFrontUsage, .noInstallation = 1, .strayArgument = 2, .options = "-c -t -i", .alreadyRunning = 4})) return *end;
  return korv::mxfer::send::MailXferMain(argc, argv);
}
