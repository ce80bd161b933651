#include "korvcmd/spine.h"
#include "slackcmd.h"

namespace slackcmd {

namespace {

const char* const kCmdUsage =
    "Usage: slackcmd COMMAND\n\nCOMMANDS:\n  channel  \tChannel related commands.\n  member  \tMember related commands.\n";
const char* const kChannelUsage = "Usage: slackcmd channel COMMAND\n\nCOMMANDS:\n  post    Request to post message to talk room.\n";
const char* const kMemberUsage =
    "Usage: slackcmd member COMMAND\n\nCOMMANDS:\n  post    Request to post message to members.\n  list    Request to list "
    "members.\n";

int Level(const Cancel& ctx, LogChannel& ch, const Args& args, const char* usage,
          std::initializer_list<korvcmd::SubCommand> subs) {
  return korvcmd::RunLevel(ctx, ch, args, usage, subs,
                           [&](const Error& err) { return errorMessage(ch, invalidCmdArgs, {}, err, usage); });
}

int ChannelMain(const Cancel& ctx, LogChannel& ch, const Args& args) {
  return Level(ctx, ch, args, kChannelUsage, {{"post", ChannelPostMain}, {"history", ChannelHistoryMain}});
}

int MemberMain(const Cancel& ctx, LogChannel& ch, const Args& args) {
  return Level(ctx, ch, args, kMemberUsage,
               {{"post", MemberPostMain}, {"list", MemberListMain}, {"history", MemberHistoryMain}});
}

}  // namespace

int Cmd(const Cancel& ctx, LogChannel& ch, const Args& args) {
  korvcmd::LogPrintf(ch, "CmdLine: " + korvcmd::JoinWords(args));
  return Level(ctx, ch, args, kCmdUsage, {{"channel", ChannelMain}, {"member", MemberMain}});
}

}  // namespace slackcmd
