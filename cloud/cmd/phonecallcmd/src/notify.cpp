#include <cstdio>
#include <iostream>

#include "korvcloud/logwriter.h"
#include "korvcmd/config.h"
#include "korvcmd/flags.h"
#include "korvcmd/http.h"
#include "korvcmd/message.h"
#include "korvcmd/slack.h"
#include "korvcmd/spine.h"
#include "phonecall.h"

namespace phonecall {

using korv::cloud::Error;
using korv::cloud::Status;

namespace {

const char* const kUsage =
    "Usage: phonecallcmd tel notify -p phoneNumber -file FILENAME [ -fenc { SJIS | UTF8 } ] [ -profile PROFILENAME "
    "]\n\nOPTIONS:\n\t-p          Specify the destination phone number.\n\t-profile    If specified, phonecallcmd cmd "
    "used this profile.\n\t-file       Speciry message filename to send.\n\t-fenc       Specify the encoding of the "
    "file specified by the -file option. \n\t-h          %s\n";

enum Kind { invalidCmdArgs = 0, configError = 1, requestError = 2, commandFail = 3 };

struct cmdArgs {
  bool HelpNeeded = false;
  std::string To, Profile, File;
  int Fencoding = korvcmd::EncodingAuto;
};

std::pair<cmdArgs, Status> parseCmdArgs(const Args& args) {
  cmdArgs a;
  std::string fenc;
  korvcmd::FlagSet f;
  f.String("p", &a.To);
  f.String("file", &a.File);
  f.String("fenc", &fenc);
  f.String("profile", &a.Profile);
  f.Bool("h", &a.HelpNeeded);
  Status perr = f.Parse(args);
  if (a.HelpNeeded) {
    cmdArgs h;
    h.HelpNeeded = true;
    return {h, std::nullopt};
  }
  if (a.To.empty()) return {a, Error::Plain("-p: must be specified")};
  if (a.File.empty()) return {a, Error::Plain("-file must be specified")};
  if (a.To[0] != '+' && a.To[0] != '0')
    return {a, Error::Plain("-p must be specify in E.164 format or japanese phone number format")};
  if (korvcmd::IsPathContainReservedName(a.Profile))
    return {a, Error::Plain("-profile invalid syntax. filename contain reserved device name")};
  if (korvcmd::IsPathContainReservedName(a.File))
    return {a, Error::Plain("-file invalid syntax. filename contain reserved device name")};
  if (f.Seen("fenc")) {
    std::string lower = fenc;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "sjis") a.Fencoding = korvcmd::EncodingSJIS;
    else if (lower == "utf8") a.Fencoding = korvcmd::EncodingUTF8;
    else return {a, Error::Plain("-fenc invalid syntax")};
  }
  if (perr) return {a, perr};
  return {a, std::nullopt};
}

std::pair<std::string, Status> ResolveMessage(const std::string& fileName, int fenc, const korv::cloud::Nower& nower) {
  auto [text, err] = korvcmd::GetMessageFile(fileName, fenc);
  if (err) return {"", Error::Wrap("reading message file", *err)};
  return {korvcmd::ConvertEnvironment(korvcmd::ConvertVariable(text, {}, nower.Now())), std::nullopt};
}

// Twilio's answers name the account (its SID in "account_sid" and in the
// URLs): the logged copy has both secrets masked.
std::string Masked(std::string text) {
  for (const std::string* secret : {&korvcmd::TwilioAccountSid, &korvcmd::TwilioAccessToken}) {
    if (secret->empty()) continue;
    for (size_t p = 0; (p = text.find(*secret, p)) != std::string::npos; p += 8) text.replace(p, secret->size(), "********");
  }
  return text;
}

std::string Reason(const Error& err) {
  if (const Error* s = err.Find(korv::cloud::ErrKind::Slack)) return s->message;
  if (err.Find(korv::cloud::ErrKind::File)) return korvcmd::PathErrString(err);
  return "unexpected error";
}

int errorMessage(korvcmd::LogChannel& ch, int msg, const std::string& number, const Error& err) {
  switch (msg) {
    case invalidCmdArgs: return errorMesageCmdArgs(ch, err, kUsage);
    case configError:
      korvcmd::RuvocaPubLogPut(ch, "4041-E x,,,,,設定ファイルエラー,");
      fprintf(stderr, "Config error: %s", korvcmd::PathErrString(err).c_str());
      return korvcmd::ExitError;
    case requestError:
      if (const Error* h = err.Find(korv::cloud::ErrKind::HTTP)) {
        korvcmd::RuvocaPubLogPut(ch, "4043-E x,,電話,発信," + number + ",通信エラー," + h->message);
        fprintf(stderr, "Command error: %s", h->message.c_str());
        return korvcmd::ExitHTTPError;
      }
      [[fallthrough]];
    case commandFail: {
      const std::string reason = Reason(err);
      korvcmd::RuvocaPubLogPut(ch, "4044-E x,,電話,発信," + number + "," + reason + ",");
      fprintf(stderr, "Command error: %s", reason.c_str());
      return korvcmd::ExitError;
    }
    default: throw std::logic_error("invalid msg type!!");
  }
}

}  // namespace

Status ReadExecutionReply(const std::string& body) {
  korvcmd::Json j(cJSON_ParseWithLength(body.data(), body.size()));
  const cJSON* code = j ? cJSON_GetObjectItemCaseSensitive(j.get(), "code") : nullptr;
  const cJSON* message = j ? cJSON_GetObjectItemCaseSensitive(j.get(), "message") : nullptr;
  if (!j || !cJSON_IsObject(j.get()) || (code && !cJSON_IsNull(code) && !cJSON_IsNumber(code)) ||
      (message && !cJSON_IsNull(message) && !cJSON_IsString(message)))
    return Error::Wrap("response unmarshal", Error::Plain("invalid JSON answer"));
  if (cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(j.get(), "status"))) {
    // Twilio's refusal; without a message its code stands as the reason.
    std::string why = message && cJSON_IsString(message) ? message->valuestring : "";
    const std::optional<long long> number = korvcmd::WholeNumber(code);
    if (why.empty()) why = number ? "Twilio error " + std::to_string(*number) : "refused by Twilio";
    return korvcmd::NewSlackAPIError(why);
  }
  return std::nullopt;
}

int NotifyMain(const korvcmd::Cancel& ctx, korvcmd::LogChannel& ch, const Args& args) {
  auto [a, perr] = parseCmdArgs(args);
  if (perr) return errorMessage(ch, invalidCmdArgs, "", *perr);
  if (a.HelpNeeded) {
    fputs(korvcmd::UsageText(kUsage).c_str(), stderr);
    return korvcmd::ExitOk;
  }
  const std::string path = a.Profile.empty() ? korvcmd::PathTo(korvcmd::RuvocaConfFileName) : a.Profile;
  if (Status s = korvcmd::LoadConfigFile(ch, path, [](std::istream& in) { return korvcmd::LoadTwilioConfig(in, false); }))
    return errorMessage(ch, configError, "", *s);
  const std::string number = a.To[0] == '+' ? a.To : "+81" + a.To.substr(1);
  auto [text, merr] = ResolveMessage(a.File, a.Fencoding, korv::cloud::SystemNower());
  if (merr) return errorMessage(ch, commandFail, number, *merr);
  auto [body, rerr] = korvcmd::TwilioStudioPost(ctx, korvcmd::TwilioPhoneTrrigerURL, number, text);
  if (rerr) return errorMessage(ch, requestError, number, *rerr);
  korvcmd::LogPrintf(ch, "response: " + Masked(body));
  if (Status s = ReadExecutionReply(body)) {
    if (!s->Find(korv::cloud::ErrKind::Slack)) korvcmd::LogPrintf(ch, "response unmarshal: " + s->cause->text);
    return errorMessage(ch, commandFail, number, *s);
  }
  std::cout << "{\"ok\":true,\"phoneNumber\":" << korvcmd::EncodeJson(korvcmd::Json(cJSON_CreateString(a.To.c_str())).get())
            << "}\n" << std::flush;
  korvcmd::LogPrintf(ch, "telnotify action ended normaly.");
  korvcmd::RuvocaPubLogPut(ch, "4042-I o,,電話,発信," + number + ",,");
  return korvcmd::ExitOk;
}

}  // namespace phonecall
