#include <cstdio>
#include <stdexcept>

#include "korvcmd/config.h"
#include "korvcmd/message.h"
#include "korvcmd/slack.h"
#include "korvcmd/spine.h"
#include "slackcmd.h"

namespace slackcmd {

const char* const kChannel = "チャンネル";
const char* const kMember = "メンバー";

std::string IdList(const std::vector<std::string>& ids) {
  std::string s = "[";
  for (size_t i = 0; i < ids.size(); ++i) s += (i ? " " : "") + ids[i];
  return s + "]";
}

namespace {

void PutLine(LogChannel& ch, int code, bool ok, const Target& t, const std::string& category, const std::string& detail) {
  korvcmd::SlackPubLogPut(ch, std::to_string(code) + (ok ? "-I o," : "-E x,") + t.ident + "," + t.kind + "," + t.op +
                                  "," + t.name + "," + category + "," + detail);
}

std::string Reason(const Error& err) {
  if (const Error* s = err.Find(korv::cloud::ErrKind::Slack)) return s->message;
  if (err.Find(korv::cloud::ErrKind::File)) return korvcmd::PathErrString(err);
  return "unexpected error";
}

int errorMesageCmdArgs(LogChannel& ch, const Error& err, const std::string& usage) {
  const std::string text = "Command line error: " + err.text;
  korvcmd::LogPrintf(ch, text);
  korvcmd::SlackPubLogPut(ch, "4020-E x,,,,,引数エラー,");
  fprintf(stderr, "%s\n\n%s", text.c_str(), korvcmd::UsageText(usage).c_str());
  return korvcmd::ExitError;
}

int errorMessageConfigError(LogChannel& ch, const Error& err) {
  korvcmd::SlackPubLogPut(ch, "4021-E x,,,,,設定ファイルエラー,");
  fprintf(stderr, "Config error: %s", korvcmd::PathErrString(err).c_str());
  return korvcmd::ExitError;
}

int errorMessageResponseError(LogChannel& ch, const Target& t, const Error& err) {
  const std::string reason = Reason(err);
  PutLine(ch, t.code + 2, false, t, reason, "");
  fprintf(stderr, "Command error: %s", reason.c_str());
  return korvcmd::ExitError;
}

int errorMessageRequestError(LogChannel& ch, const Target& t, const Error& err) {
  if (const Error* h = err.Find(korv::cloud::ErrKind::HTTP)) {
    PutLine(ch, t.code + 1, false, t, "通信エラー", h->message);
    fprintf(stderr, "Command error: %s", h->message.c_str());
    return korvcmd::ExitHTTPError;
  }
  return errorMessageResponseError(ch, t, err);
}

}  // namespace

int errorMessage(LogChannel& ch, int msg, const Target& t, const Error& err, const std::string& usage) {
  switch (msg) {
    case invalidCmdArgs: return errorMesageCmdArgs(ch, err, usage);
    case configError: return errorMessageConfigError(ch, err);
    case requestError: return errorMessageRequestError(ch, t, err);
    case commandFail: return errorMessageResponseError(ch, t, err);
    default: throw std::logic_error("invalid msg type!!");
  }
}

void PutSuccess(LogChannel& ch, const Target& t) { PutLine(ch, t.code, true, t, "", ""); }

Status LoadVerbConfig(LogChannel& ch, const std::string& profile) {
  const std::string path = profile.empty() ? korvcmd::PathTo(korvcmd::SlackConfFileName) : profile;
  return korvcmd::LoadConfigFile(ch, path, [](std::istream& in) { return korvcmd::LoadSlackConfig(in, false); });
}

}  // namespace slackcmd
