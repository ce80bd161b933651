// phonecallcmd: has a notification text spoken to a telephone number by
// starting an execution of a Twilio Studio flow. One call a run; steps go to
// the debug log, the outcome to the public log as one coded line.
//
// Exit code: 0 done (or a help text shown), 1 any failure other than a
// communication failure, 2 the HTTPS exchange with Twilio failed.
#include <filesystem>
#include <fstream>

#include "korv/front.h"
#include "korvcmd/config.h"
#include "korvcmd/message.h"
#include "korvcmd/slack.h"
#include "korvcmd/spine.h"
#include "phonecall.h"

namespace {

void loadDefaultConf() {
  korvcmd::LogPath = korvcmd::ProductLogFolder();
  korvcmd::LogSizeLimit = 524288;
  std::ifstream in(korvcmd::PathTo(korvcmd::RuvocaConfFileName), std::ios::binary);
  if (in) (void)korvcmd::LoadTwilioConfig(in, true);  // notify reads it again and reports
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"phonecallcmd", "usage: phonecallcmd tel <command> [options]\n"
    "Places telephone calls through the cloud telephony service;\n"
    "\"phonecallcmd tel -h\" shows the options. Logs go to the product's log folder.", 1})) return *end;
  // Every refusal and failure is said on the error output by the command itself.
  korv::front::Told();
  korvcmd::AppRootPath();
  korvcmd::CommandTable table;
  table.programName = "phonecallcmd.exe";
  table.debugLogName = "phonecallcmddbg.log";
  table.loadDefaultConf = loadDefaultConf;
  table.cmd = phonecall::Cmd;
  return korvcmd::RunCommand(table, argc, argv);
}
