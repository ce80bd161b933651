// lineworkscmd: posts a text message through a LINE WORKS bot to a talk room
// or a member, and creates talk rooms. One action a run; steps go to the
// debug log, the outcome to the public log as one coded line.
//
// Exit code: 0 done (or a help text shown), 1 any failure other than a
// communication failure, 2 an HTTPS exchange with LINE WORKS failed.
#include <filesystem>
#include <fstream>

#include "korv/front.h"
#include "korvcmd/config.h"
#include "korvcmd/message.h"
#include "korvcmd/spine.h"
#include "lineworks.h"

namespace {

void loadDefaultConf() {
  korvcmd::LogPath = korvcmd::ProductLogFolder();
  korvcmd::LogSizeLimit = 524288;
  korvcmd::RoomConfPath = korvcmd::PathTo(korvcmd::RoomConfFileName);
  std::ifstream in(korvcmd::PathTo(korvcmd::ConfFileName), std::ios::binary);
  if (in) (void)korvcmd::LoadConfig(in, true);  // the verb reads it again and reports
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"lineworkscmd", "usage: lineworkscmd room create | room post | member post [options]\n"
    "Posts to LINE WORKS rooms and members; \"lineworkscmd <command> -h\" shows a\n"
    "command's options. Logs go to the product's log folder.", 1})) return *end;
  // Every refusal and failure is said on the error output by the command itself.
  korv::front::Told();
  korvcmd::AppRootPath();
  korvcmd::CommandTable table;
  table.programName = "lineworkscmd.exe";
  table.debugLogName = "lineworkscmddbg.log";
  table.loadDefaultConf = loadDefaultConf;
  table.cmd = lineworks::Cmd;
  return korvcmd::RunCommand(table, argc, argv);
}
