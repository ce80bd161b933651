#include <cstdio>

#include "korvcmd/config.h"
#include "korvcmd/slack.h"
#include "korvcmd/spine.h"
#include "phonecall.h"

namespace phonecall {

namespace {

const char* const kCmdUsage = "Usage: phonecallcmd COMMAND\n\nCOMMANDS:\n  tel  \ttel related commands.\n";
const char* const kTelUsage = "Usage: phonecallcmd tel COMMAND\n\nCOMMANDS:\n  notify    Request to notify message to telephone.\n";

int TelMain(const korvcmd::Cancel& ctx, korvcmd::LogChannel& ch, const Args& args) {
  return korvcmd::RunLevel(ctx, ch, args, kTelUsage, {{"notify", NotifyMain}},
                           [&](const korv::cloud::Error& e) { return errorMesageCmdArgs(ch, e, kTelUsage); });
}

}  // namespace

int errorMesageCmdArgs(korvcmd::LogChannel& ch, const korv::cloud::Error& err, const std::string& usage) {
  const std::string text = "Command line error: " + err.text;
  korvcmd::LogPrintf(ch, text);
  korvcmd::RuvocaPubLogPut(ch, "4040-E x,,,,,引数エラー,");
  fprintf(stderr, "%s\n\n%s", text.c_str(), korvcmd::UsageText(usage).c_str());
  return korvcmd::ExitError;
}

int Cmd(const korvcmd::Cancel& ctx, korvcmd::LogChannel& ch, const Args& args) {
  korvcmd::LogPrintf(ch, "CmdLine: " + korvcmd::JoinWords(args));
  return korvcmd::RunLevel(ctx, ch, args, kCmdUsage, {{"tel", TelMain}},
                           [&](const korv::cloud::Error& e) { return errorMesageCmdArgs(ch, e, kCmdUsage); });
}

}  // namespace phonecall
