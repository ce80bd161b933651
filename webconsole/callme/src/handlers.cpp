// The call-me requests of wccallme.
#include "handlers.h"

#include "korvmsgfile.h"
#include "webcore/storeguard.h"

namespace wccallme {

namespace {

std::string OneLine(std::string text) {
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.erase(at, 1);
  return text;
}

std::string DataFolder() { return KorvJoinPath(TKorvRegDat::GetInstallDir(), "data"); }

}  // namespace

bool CollectCallMe(TKorvWebContext& ctx) {
  try {
    TKorvCallMeList list(DataFolder());
    list.Load();
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    list.WriteToReply(reply);
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = "メッセージ通知方法情報の収集が完了しました";
  return true;
}

// No program of the system acts on the call-me switches or the list
// (message notifications follow the message monitor's own rules): a store
// would answer as set what nothing carries out, so nothing is stored.
bool RegisterCallMe(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  ctx.Log->Put("メッセージ通知方法情報はこのシステムでは使用されないため、登録しません");
  return false;
}

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "メッセージ通知方法情報の収集/登録を開始します";
  p.FailureText = "メッセージ通知方法情報の収集/登録が失敗しました";
  p.Commands = {
      {"CalMeList", CollectCallMe, nullptr, false, nullptr},
      {"CalMeSet", RegisterCallMe, nullptr, true, nullptr},
  };
  return p;
}

}  // namespace wccallme
