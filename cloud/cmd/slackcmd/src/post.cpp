#include <cstdio>
#include <iostream>
#include <sstream>

#include "korvcmd/config.h"
#include "korvcmd/flags.h"
#include "korvcmd/message.h"
#include "korvcmd/slack.h"
#include "korvcmd/spine.h"
#include "korvslack/conversation.h"
#include "slackcmd.h"

namespace slackcmd {

namespace {

const char* const kChannelUsage =
    "Usage: slackcmd channel post -name CHANNEL [-attachment ATTACHMENT-FILENAME] [-i IDENT-STRING] [-profile "
    "PROFILENAME] [ { -- MESSAGE ...| -file FILENAME [ -fenc { SJIS | UTF8 } ] } ]\nOPTIONS:\n\t-name       Specify the "
    "name of the CHANNEL to send the message to.\n\t-attachment\tSpecify the attachment filename\n\t-i          Speciry "
    "IDENT-STRING.\n\t-profile    If specified, slackcmd cmd used this profile.\n\t-file       Speciry message filename "
    "to send.\n\t-fenc       Specify the encoding of the file specified by the -file option. \n\t-h          %s\n";
const char* const kMemberUsage =
    "Usage: slackcmd member post -name ACCOUNT[,ACCOUNT2...] [-attachment ATTACHMENT-FILENAME] [-i IDENT-STRING] "
    "[-profile PROFILENAME] [ { -- MESSAGE ...| -file FILENAME [ -fenc { SJIS | UTF8 } ] } ]\nOPTIONS:\n\t-name       "
    "Specify the name of the ACCOUNTs to send the message to.\n\t-attachment\tSpecify the attachment filename\n\t-i     "
    "     Speciry IDENT-STRING.\n\t-profile    If specified, slackcmd cmd used this profile.\n\t-file       Speciry "
    "message filename to send.\n\t-fenc       Specify the encoding of the file specified by the -file option. \n\t-h  "
    "        %s\n";

struct cmdArgs {
  bool HelpNeeded = false;
  std::string Name, AttachFile, Profile, Ident, File;
  int Fencoding = korvcmd::EncodingAuto;
  std::string Text;
};

std::pair<cmdArgs, Status> parseCmdArgs(const Args& args) {
  cmdArgs a;
  Args opts = args;
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--") {
      opts.assign(args.begin(), args.begin() + static_cast<long>(i));
      a.Text = korvcmd::JoinWords(args, i + 1);
      break;
    }
  std::string fenc;
  korvcmd::FlagSet f;
  f.String("name", &a.Name);
  f.String("attachment", &a.AttachFile);
  korvcmd::AddMessageFileFlags(f, &a.Ident, &a.Profile, &a.File, &fenc, &a.HelpNeeded);
  Status perr = f.Parse(opts);
  if (a.HelpNeeded) {
    cmdArgs h;
    h.HelpNeeded = true;
    return {h, std::nullopt};
  }
  if (a.Name.empty()) return {a, Error::Plain("-name: must be specified")};
  if (!a.Text.empty() && !a.File.empty()) return {a, Error::Plain("msg or -file must be one specified")};
  if (korvcmd::IsPathContainReservedName(a.Profile))
    return {a, Error::Plain("-profile invalid syntax. filename contain reserved device name")};
  if (korvcmd::IsPathContainReservedName(a.File))
    return {a, Error::Plain("-file invalid syntax. filename contain reserved device name")};
  if (korvcmd::IsPathContainReservedName(a.AttachFile))
    return {a, Error::Plain("-attachment invalid syntax. filename contain reserved device name")};
  const auto enc = korvcmd::FileEncodingNamed(fenc);
  if (f.Seen("fenc") && !enc) return {a, Error::Plain("-fenc invalid syntax")};
  a.Fencoding = enc.value_or(korvcmd::EncodingAuto);
  if (perr) return {a, perr};
  return {a, std::nullopt};
}

int PostMain(const Cancel& ctx, LogChannel& ch, const Args& args, bool member) {
  const char* usage = member ? kMemberUsage : kChannelUsage;
  auto [a, perr] = parseCmdArgs(args);
  Target t{4022, a.Ident, member ? kMember : kChannel, "投稿", a.Name};
  if (perr) return errorMessage(ch, invalidCmdArgs, t, *perr, usage);
  if (a.HelpNeeded) {
    fputs(korvcmd::UsageText(usage).c_str(), stderr);
    return korvcmd::ExitOk;
  }
  if (Status s = LoadVerbConfig(ch, a.Profile)) return errorMessage(ch, configError, t, *s, usage);
  auto cli = korvslack::NewClient(ctx);
  korvslack::Conversation conv;
  std::vector<std::string> ids;
  if (member) {
    auto [got, err] = korvslack::GetID(*cli, a.Name);
    if (err) {
      korvcmd::LogPrintf(ch, "Faild to resolve member IDs: " + err->text);
      return errorMessage(ch, requestError, t, *err, usage);
    }
    ids = got;
    korvcmd::LogPrintf(ch, "resolve username(" + a.Name + " => " + IdList(ids) + ")");
  } else {
    conv.Target = a.Name;
  }
  korvcmd::LogPrintf(ch, "Resolving variables in sent text.");
  auto [text, merr] = korvslack::ResolveMessage(ctx, a.File, a.Text, a.Fencoding, a.Ident);
  if (merr) {
    korvcmd::LogPrintf(ch, "Failed to resolving message: " + merr->text);
    return errorMessage(ch, commandFail, t, *merr, usage);
  }
  if (member) {
    if (Status s = conv.Open(*cli, ids)) {
      korvcmd::LogPrintf(ch, "open members conversation: " + s->text);
      return errorMessage(ch, requestError, t, *s, usage);
    }
  }
  korvcmd::LogPrintf(ch, "Request Post: url: \"" + korvcmd::SlackMethodURL("chat.postMessage") + "\", to: \"" + a.Name + "\"");
  if (Status s = conv.PostMessage(*cli, text)) {
    korvcmd::LogPrintf(ch, std::string(member ? "members post: " : "channel post: ") + s->text);
    return errorMessage(ch, requestError, t, *s, usage);
  }
  if (!a.AttachFile.empty())
    if (Status s = conv.FileUpload(*cli, a.AttachFile)) {
      korvcmd::LogPrintf(ch, "files upload request: " + s->text);
      return errorMessage(ch, requestError, t, *s, usage);
    }
  if (member) conv.Close(*cli);
  const std::string out = "{\"channel\":" + korvslack::JsonText(conv.Target) + ",\"message\":{\"text\":" +
                          korvslack::JsonText(text) + ",\"ts\":" + korvslack::JsonText(conv.Ts) + ",\"type\":\"text\"}}";
  std::cout << out << std::flush;
  korvcmd::LogPrintf(ch, member ? "memberpost action ended normaly." : "channelpost action ended normaly.");
  PutSuccess(ch, t);
  return korvcmd::ExitOk;
}

}  // namespace

int ChannelPostMain(const Cancel& ctx, LogChannel& ch, const Args& args) { return PostMain(ctx, ch, args, false); }
int MemberPostMain(const Cancel& ctx, LogChannel& ch, const Args& args) { return PostMain(ctx, ch, args, true); }

}  // namespace slackcmd
