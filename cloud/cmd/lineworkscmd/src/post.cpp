#include <unistd.h>

#include <cstdio>

#include "korvcloud/ini.h"
#include "korvcmd/config.h"
#include "korvcmd/flags.h"
#include "korvcmd/http.h"
#include "korvcmd/message.h"
#include "lineworks.h"

namespace lineworks {

std::pair<std::string, Status> resolveRoomNameToRoomID(const std::string& name) {
  korv::cloud::Ini ini;
  if (Status s = ini.LoadFromFile(korvcmd::RoomConfPath)) return {"", Error::Wrap("loading ", *s)};
  auto [id, err] = ini.GetStringEx("Room", name);
  if (err) return {"", Error::Wrap(name, *err)};
  return {id, std::nullopt};
}

namespace {

const char* const kRoomUsage =
    "Usage: lineworkscmd room post {-room ROOMNAME | -roomID ROOMID} -bot BOTNO [-i IDENT-STRING] [-profile "
    "PROFILENAME] [ { -- MESSAGE ...| -file FILENAME [ -fenc { SJIS | UTF8 } ] } ]\nOPTIONS:\n\t-room       Specify "
    "the name of the TALKROOM to send the message to.\n\t-roomID     Specify the ID of the TALKROOM to send the message "
    "to.\n\t-bot        Specify the BOTNO to send the message to.\n\t-i          Speciry IDENT-STRING.\n\t-profile    "
    "If specified, lineworkscmd cmd used this profile.\n\t-file       Speciry message filename to send.\n\t-fenc      "
    " Specify the encoding of the file specified by the -file option. \n\t-h          %s\n";
const char* const kMemberUsage =
    "Usage: lineworkscmd member post -account ACCOUNT -bot BOTNO [-i IDENT-STRING] [-profile PROFILENAME] [ { -- "
    "MESSAGE ...| -file FILENAME [ -fenc { SJIS | UTF8 } ] } ]\nOPTIONS:\n\t-account    Specify the ACCOUNT to send the "
    "message to.\n\t-bot        Specify the BOTNO to send the message to.\n\t-i          Speciry IDENT-STRING.\n\t-profile"
    "    If specified, lineworkscmd cmd used this profile.\n\t-file       Speciry message filename to send.\n\t-fenc    "
    "   Specify the encoding of the file specified by the -file option. \n\t-h          %s\n";

struct PostArgs {
  bool HelpNeeded = false;
  std::string Room, RoomID, Account;
  int64_t Bot = 0;
  std::string Profile, Ident, File;
  int Fencoding = korvcmd::EncodingAuto;
  std::string Text;
  bool HasWords = false;
};

std::pair<PostArgs, Status> parseCmdArgs(const Args& args, bool member) {
  PostArgs a;
  Args opts = args;
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--") {
      opts.assign(args.begin(), args.begin() + static_cast<long>(i));
      for (size_t k = i + 1; k < args.size(); ++k) a.Text += (k > i + 1 ? " " : "") + args[k];
      a.HasWords = i + 1 < args.size();
      break;
    }
  std::string fenc;
  korvcmd::FlagSet f;
  if (member) {
    f.String("account", &a.Account);
  } else {
    f.String("room", &a.Room);
    f.String("roomID", &a.RoomID);
  }
  f.Int64("bot", &a.Bot);
  korvcmd::AddMessageFileFlags(f, &a.Ident, &a.Profile, &a.File, &fenc, &a.HelpNeeded);
  Status perr = f.Parse(opts);
  if (a.HelpNeeded) {
    PostArgs h;
    h.HelpNeeded = true;
    return {h, std::nullopt};
  }
  if (member) {
    if (a.Account.empty()) return {a, Error::Plain("-account must be specified")};
    if (a.Bot == 0) return {a, Error::Plain("-bot must be specified")};
  } else {
    if (a.Room.empty() && a.RoomID.empty()) return {a, Error::Plain("-room or -roomID: must be specified")};
    if (!a.Room.empty() && !a.RoomID.empty()) return {a, Error::Plain("-room or -roomID: must be one specified")};
    if (a.Bot == 0) return {a, Error::Plain("-bot: must be specified")};
  }
  if (a.HasWords && !a.File.empty()) return {a, Error::Plain("msg or -file must be one specified")};
  if (korvcmd::IsPathContainReservedName(a.Profile))
    return {a, Error::Plain("-profile invalid syntax. filename contain reserved device name")};
  if (korvcmd::IsPathContainReservedName(a.File))
    return {a, Error::Plain("-file invalid syntax. filename contain reserved device name")};
  if (fenc.empty()) a.Fencoding = korvcmd::EncodingAuto;
  else if (const auto enc = korvcmd::FileEncodingNamed(fenc)) a.Fencoding = *enc;
  else return {a, Error::Plain("-fenc invalid syntax")};
  if (perr) return {a, perr};
  return {a, std::nullopt};
}

std::pair<std::string, Status> resolveMessage(const Cancel& ctx, const PostArgs& a) {
  std::string text;
  if (!a.File.empty()) {
    auto [t, err] = korvcmd::GetMessageFile(a.File, a.Fencoding);
    if (err) return {"", Error::Wrap("resolving message", *err)};
    text = t;
  } else if (a.HasWords) {
    text = a.Text;
  } else {
    auto [t, err] = korvcmd::GetMessageFromReader(ctx, STDIN_FILENO);
    if (err) return {"", Error::Wrap("resolving message", *err)};
    text = t;
  }
  std::map<std::string, std::string> vars;
  if (!a.Ident.empty()) vars["ID"] = a.Ident;
  return {korvcmd::ConvertEnvironment(korvcmd::ConvertVariable(text, vars, std::chrono::system_clock::now())),
          std::nullopt};
}

std::pair<std::string, Status> requestPostMessage(const Cancel& ctx, const std::string& urlf, const PostArgs& a,
                                                  bool member) {
  const std::string url =
      korvcmd::ConvertVariable(urlf, {{"BOTNO", std::to_string(a.Bot)}}, std::chrono::system_clock::now());
  korvcmd::Json body(cJSON_CreateObject());
  if (member) cJSON_AddStringToObject(body.get(), "accountId", a.Account.c_str());
  else cJSON_AddStringToObject(body.get(), "roomId", a.RoomID.c_str());
  cJSON* content = cJSON_AddObjectToObject(body.get(), "content");
  cJSON_AddStringToObject(content, "text", a.Text.c_str());
  cJSON_AddStringToObject(content, "type", "text");
  auto [reply, err] = korvcmd::SendRequest(ctx, url, body.get());
  if (err) return {"", Error::Wrap(member ? "member post request" : "request sending", *err)};
  return {reply, std::nullopt};
}

int PostMain(const Cancel& ctx, LogChannel& ch, const Args& args, bool member) {
  const char* usage = member ? kMemberUsage : kRoomUsage;
  const std::string verb = member ? "member" : "room";
  auto [a, perr] = parseCmdArgs(args, member);
  Target target{a.Ident, member ? kMember : kTalkRoom, member ? a.Account : (a.Room.empty() ? a.RoomID : a.Room)};
  if (perr) return errorMessage(ch, 0, target, *perr, usage);
  if (a.HelpNeeded) {
    fputs(Usage(usage).c_str(), stderr);
    return korvcmd::ExitOk;
  }
  if (Status s = LoadVerbConfig(ch, a.Profile)) return errorMessage(ch, 1, target, *s, usage);
  korvcmd::LogPrintf(ch, verb + "post action start.");
  if (!member && !a.Room.empty()) {
    korvcmd::LogPrintf(ch, "Resolving roomID from \"" + a.Room + "\".");
    auto [id, err] = resolveRoomNameToRoomID(a.Room);
    if (err) {
      korvcmd::LogPrintf(ch, "Failed resolve to room name: " + err->text);
      return errorMessage(ch, 3, target, *err, usage);
    }
    a.RoomID = id;
    korvcmd::LogPrintf(ch, "Resolved roomID: \"" + a.Room + " ==> " + id + "\"");
  }
  korvcmd::LogPrintf(ch, "Resolving variables in sent text.");
  auto [text, merr] = resolveMessage(ctx, a);
  if (merr) {
    korvcmd::LogPrintf(ch, "Failed to resolving message: " + merr->text);
    return errorMessage(ch, 3, target, *merr, usage);
  }
  a.Text = text;
  korvcmd::LogPrintf(ch, "Request Post: url: \"" + korvcmd::UrlForLog(korvcmd::PostMessageURL) + "\", to: \"" +
                             target.name + "\"");
  auto [reply, rerr] = requestPostMessage(ctx, korvcmd::PostMessageURL, a, member);
  if (rerr) {
    korvcmd::LogPrintf(ch, verb + " post request: " + rerr->text);
    return errorMessage(ch, 2, target, *rerr, usage);
  }
  korvcmd::LogPrintf(ch, "Response analyzing: " + reply);
  if (Status s = korvcmd::AnalyzeResponse(&reply)) {
    korvcmd::LogPrintf(ch, verb + " post response analyze: " + s->text);
    return errorMessage(ch, 3, target, *s, usage);
  }
  korvcmd::LogPrintf(ch, verb + "post action ended normaly.");
  korvcmd::PubLogPut(ch, "4005-I o," + a.Ident + "," + target.kind + ",投稿," + target.name + ",,");
  return korvcmd::ExitOk;
}

}  // namespace

int RoomPostMain(const Cancel& ctx, LogChannel& ch, const Args& args) { return PostMain(ctx, ch, args, false); }
int MemberPostMain(const Cancel& ctx, LogChannel& ch, const Args& args) { return PostMain(ctx, ch, args, true); }

}  // namespace lineworks
