#include "korvcmd/spine.h"
#include "lineworks.h"

namespace lineworks {

namespace {

const char* const kCmdUsage =
    "Usage: lineworkscmd COMMAND\n\nCOMMANDS:\n  room\t\tRoom related commands.\n  member\tMember related commands.\n";
const char* const kRoomUsage =
    "Usage: lineworkscmd room COMMAND\n\nCOMMANDS:\n  create  Request to create a new talk room.\n  post    Request to "
    "post message to talk room.\n";
const char* const kMemberUsage = "Usage: lineworkscmd member COMMAND\n\nCOMMAND:\n  post   Request to post message to member.\n";

int Level(const Cancel& ctx, LogChannel& ch, const Args& args, const char* usage,
          std::initializer_list<korvcmd::SubCommand> subs) {
  return korvcmd::RunLevel(ctx, ch, args, usage, subs,
                           [&](const Error& err) { return errorMessage(ch, 0, {}, err, usage); });
}

}  // namespace

int Cmd(const Cancel& ctx, LogChannel& ch, const Args& args) {
  korvcmd::LogPrintf(ch, "CmdLine: " + korvcmd::JoinWords(args));
  return Level(ctx, ch, args, kCmdUsage, {{"room", RoomMain}, {"member", MemberMain}});
}

int RoomMain(const Cancel& ctx, LogChannel& ch, const Args& args) {
  return Level(ctx, ch, args, kRoomUsage, {{"create", CreateMain}, {"post", RoomPostMain}});
}

int MemberMain(const Cancel& ctx, LogChannel& ch, const Args& args) {
  return Level(ctx, ch, args, kMemberUsage, {{"post", MemberPostMain}});
}

}  // namespace lineworks
