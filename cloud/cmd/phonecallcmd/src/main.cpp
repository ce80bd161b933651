// phonecallcmd: has a notification text spoken to a telephone number by
// starting an execution of a Twilio Studio flow. One call a run; steps go to
// the debug log, the outcome to the public log as one coded line.
//
// Exit code: 0 done (or a help text shown), 1 any failure other than a
// communication failure, 2 the HTTPS exchange with Twilio failed.
#include <filesystem>
#include <fstream>

#include "korvcmd/config.h"
#include "korvcmd/message.h"
#include "korvcmd/slack.h"
#include "korvcmd/spine.h"
#include "phonecall.h"

namespace {

void loadDefaultConf() {
  korvcmd::LogPath = std::filesystem::path(korvcmd::PathTo(korvcmd::RuvocaLogFileName)).parent_path().string();
  korvcmd::LogSizeLimit = 524288;
  std::ifstream in(korvcmd::PathTo(korvcmd::RuvocaConfFileName), std::ios::binary);
  if (in) (void)korvcmd::LoadTwilioConfig(in, true);  // notify reads it again and reports
}

}  // namespace

int main(int argc, char** argv) {
  korvcmd::AppRootPath();
  korvcmd::CommandTable table;
  table.programName = "phonecallcmd.exe";
  table.debugLogName = "phonecallcmddbg.log";
  table.loadDefaultConf = loadDefaultConf;
  table.cmd = phonecall::Cmd;
  return korvcmd::RunCommand(table, argc, argv);
}
