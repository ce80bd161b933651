#include <cctype>
#include <cstdio>

#include "korvcmd/config.h"
#include "korvcmd/flags.h"
#include "lineworks.h"

namespace lineworks {

namespace {

const char* const kCmdUsage =
    "Usage: lineworkscmd COMMAND\n\nCOMMANDS:\n  room\t\tRoom related commands.\n  member\tMember related commands.\n";
const char* const kRoomUsage =
    "Usage: lineworkscmd room COMMAND\n\nCOMMANDS:\n  create  Request to create a new talk room.\n  post    Request to "
    "post message to talk room.\n";
const char* const kMemberUsage = "Usage: lineworkscmd member COMMAND\n\nCOMMAND:\n  post   Request to post message to member.\n";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

using Verb = int (*)(const Cancel&, LogChannel&, const Args&);
struct Sub {
  const char* word;
  Verb run;
};

int Level(const Cancel& ctx, LogChannel& ch, const Args& args, const char* usage, std::initializer_list<Sub> subs) {
  korvcmd::FlagSet f;
  bool help = false;
  f.Bool("h", &help);
  Status err = f.Parse(args);
  const std::string sub = f.Args().empty() ? "" : Lower(f.Args()[0]);
  if (!help && sub.empty()) err = Error::Plain("no subcommand specified");
  if (err) return errorMessage(ch, 0, {}, *err, usage);
  if (help) {
    fputs(usage, stderr);
    return korvcmd::ExitOk;
  }
  for (const Sub& s : subs)
    if (sub == s.word) return s.run(ctx, ch, Args(args.begin() + 1, args.end()));
  return errorMessage(ch, 0, {}, Error::Plain("unknown subcommand: \"" + sub + "\""), usage);
}

}  // namespace

int Cmd(const Cancel& ctx, LogChannel& ch, const Args& args) {
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
  korvcmd::LogPrintf(ch, "CmdLine: " + line);
  return Level(ctx, ch, args, kCmdUsage, {{"room", RoomMain}, {"member", MemberMain}});
}

int RoomMain(const Cancel& ctx, LogChannel& ch, const Args& args) {
  return Level(ctx, ch, args, kRoomUsage, {{"create", CreateMain}, {"post", RoomPostMain}});
}

int MemberMain(const Cancel& ctx, LogChannel& ch, const Args& args) {
  return Level(ctx, ch, args, kMemberUsage, {{"post", MemberPostMain}});
}

}  // namespace lineworks
