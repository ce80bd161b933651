#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "korvcmd/config.h"
#include "korvcmd/message.h"
#include "korvcmd/spine.h"
#include "lineworks.h"

namespace lineworks {

const char* const kTalkRoom = "トークルーム";
const char* const kMember = "メンバー";

std::string Usage(const std::string& format) { return korvcmd::UsageText(format); }

namespace {
std::string Reason(const Error& err, bool lineApi, bool file) {
  if (lineApi)
    if (const Error* e = err.Find(korv::cloud::ErrKind::LineAPI)) return e->message;
  if (file)
    if (err.Find(korv::cloud::ErrKind::File)) return korvcmd::PathErrString(err);
  return "unexpected error";
}
}  // namespace

int errorMessage(LogChannel& ch, int kind, const Target& t, const Error& err, const std::string& usage) {
  const bool create = t.kind.empty();
  switch (kind) {
    case 0: {
      const std::string text = "Command line error: " + err.text;
      korvcmd::LogPrintf(ch, text);
      korvcmd::PubLogPut(ch, "4000-E x,,,,,引数エラー,");
      fprintf(stderr, "%s\n\n%s", text.c_str(), Usage(usage).c_str());
      return korvcmd::ExitError;
    }
    case 1: {
      const std::string reason = korvcmd::PathErrString(err);
      korvcmd::PubLogPut(ch, "4001-E x,,,,,設定ファイルエラー,");
      fprintf(stderr, "Config error: %s", reason.c_str());
      return korvcmd::ExitError;
    }
    case 2:
    case 3:
    case 4: {
      if (kind == 2)
        if (const Error* h = err.Find(korv::cloud::ErrKind::HTTP)) {
          if (create)
            korvcmd::PubLogPut(ch, "4003-E x,,トークルーム,作成,,通信エラー," + h->message);
          else
            korvcmd::PubLogPut(ch, "4006-E x," + t.ident + "," + t.kind + ",投稿," + t.name + ",通信エラー," + h->message);
          fprintf(stderr, "Command error: %s", h->message.c_str());
          return korvcmd::ExitHTTPError;
        }
      std::string reason;
      if (kind == 2 || (kind == 3 && !create)) reason = Reason(err, true, true);
      else if (kind == 3) reason = Reason(err, true, false);
      else if (!create) throw std::logic_error("invalid msg type!!");
      else reason = Reason(err, false, true);
      if (create)
        korvcmd::PubLogPut(ch, "4004-E x,,トークルーム,作成,," + reason + ",");
      else
        korvcmd::PubLogPut(ch, "4007-E x," + t.ident + "," + t.kind + ",投稿," + t.name + "," + reason + ",");
      fprintf(stderr, "Command error: %s", reason.c_str());
      return korvcmd::ExitError;
    }
    default:
      throw std::logic_error("invalid msg type!!");
  }
}

Status LoadVerbConfig(LogChannel& ch, const std::string& profile) {
  const std::string path = profile.empty() ? korvcmd::PathTo(korvcmd::ConfFileName) : profile;
  return korvcmd::LoadConfigFile(ch, path, [](std::istream& in) { return korvcmd::LoadConfig(in, false); });
}

}  // namespace lineworks
