// slackcmd: posts a notification, with an optional attached file, to a
// Slack channel or to members, prints channel and member histories and the
// workspace's member list. One request a run; steps go to the debug log, the
// outcome to the public log as one coded line.
//
// Exit code: 0 done (or a help text shown), 1 any failure other than a
// communication failure, 2 an HTTPS exchange with Slack failed.
#include <filesystem>
#include <fstream>

#include "korv/front.h"
#include "korvcmd/config.h"
#include "korvcmd/message.h"
#include "korvcmd/slack.h"
#include "korvcmd/spine.h"
#include "slackcmd.h"

namespace {

void loadDefaultConf() {
  korvcmd::LogPath = korvcmd::ProductLogFolder();
  korvcmd::LogSizeLimit = 524288;
  std::ifstream in(korvcmd::PathTo(korvcmd::SlackConfFileName), std::ios::binary);
  if (in) (void)korvcmd::LoadSlackConfig(in, true);  // the verb reads it again and reports
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"slackcmd", "usage: slackcmd channel post | member post | member list | ... [options]\n"
    "Posts to Slack channels and members; \"slackcmd <command> -h\" shows a\n"
    "command's options. Logs go to the product's log folder.", 1})) return *end;
  // Every refusal and failure is said on the error output by the command itself.
  korv::front::Told();
  korvcmd::AppRootPath();
  korvcmd::CommandTable table;
  table.programName = "slackcmd.exe";
  table.debugLogName = "slackcmddbg.log";
  table.loadDefaultConf = loadDefaultConf;
  table.cmd = slackcmd::Cmd;
  return korvcmd::RunCommand(table, argc, argv);
}
