// The mail-monitor requests of wcmailmon.
#include "handlers.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "MailMonDat.h"
#include "korvdat.h"
#include "korvfilewrite.h"
#include "korvmsgfile.h"
#include "mmreply.h"
#include "netdat.h"
#include "webcore/rules.h"
#include "webcore/keptrequest.h"
#include "webcore/storeguard.h"
#include "webcore/storeturn.h"

namespace wcmailmon {

namespace {

constexpr std::string_view kCollected = "メール受信監視情報の収集が完了しました";
constexpr std::string_view kRegistered = "メール受信監視情報の登録が完了しました";
// The lock the settings window holds while it edits an account.

// The class library words its failures with a line break; the debug log has
// one line per text.
std::string OneLine(std::string text) {
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Each account loaded, its stored names checked first, and handed to the
// writer; a failure of one ends the list behind the loop's text.
template <class Writer>
void EachAccount(const TKorvMailMonList& list, std::string_view failure, Writer&& write) {
  std::vector<std::string> paths;
  for (const auto& v : list)
    if (v) paths.push_back(v->FilePath);
  // The folder's order is the file system's; the replies keep one order.
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    try {
      CheckStoredNames(path);
      TKorvMailMonItem item;
      item.LoadFromFile(path);
      write(item);
    } catch (const std::exception& e) {
      throw TKorvException(std::string(failure) + OneLine(e.what()));
    }
  }
}

}  // namespace

bool CollectMailMonInfo(TKorvWebContext& ctx) {
  const std::string& code = ctx.Request->Request;
  try {
    TKorvMailMonList list(TKorvRegDat::GetMailChkDir());
    list.LoadSettings();
    list.Load();
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    if (code == "MMList") {
      SettingsToReply(list, reply);
      EachAccount(list, "メール受信監視情報の書き込みに失敗しました。詳細: ",
                  [&](const TKorvMailMonItem& a) { AccountToReply(a, reply); });
    } else if (code == "MMCList") {
      EachAccount(list, "カレンダーの書き込みに失敗しました。詳細: ",
                  [&](const TKorvMailMonItem& a) { CalenderToReply(a, reply); });
    } else {
      EachAccount(list, "スケジュールの書き込みに失敗しました。詳細: ",
                  [&](const TKorvMailMonItem& a) { SchedulesToReply(a, reply); });
    }
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = kCollected;
  return true;
}

bool RegisterMailMonAccount(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  try {
    const std::string folder = TKorvRegDat::GetMailChkDir();
    TKorvMailMonItem item;
    std::string path;
    // Loaded, laid over and saved in one turn.
    TKorvStoreTurn turn(kMailMonRecord);
    {
      TKorvMemIniFile request(ctx.RequestPath, false, kRequestOrigin);
      const std::string key = request.ReadString("Own", "FileKey", "");
      if (!key.empty() && !IsFileKey(key))
        korv::webcore::RefuseValue("メール受信監視情報の読込みに失敗しました。詳細: 値が不正です。キー[FileKey]");
      // The stored account first: what the request leaves out keeps its value.
      const std::string name = "MAL" + key + ".dat";
      if (!key.empty() && KorvFileExists(KorvJoinPath(folder, name))) {
        // Not while the settings window has it open: one of the two stores
        // would be lost.
        turn.Claim(key);
        if (!korv::webcore::IsPlainFileIn(folder, name))
          korv::webcore::RefuseValue("メール受信監視情報の読込みに失敗しました。詳細: ファイル名が不正です。[" + name + "]");
        path = KorvJoinPath(folder, name);
        CheckStoredNames(path);
        item.LoadFromFile(path);
        // An account file that names another key is stored under its own.
        item.FileKey = key;
      }
      AccountFromRequest(item, request);
    }
    // A new account: the class library draws a free key and claims its file.
    if (path.empty()) KorvForceDirectories(folder);
    item.SaveToFile(path);
    // The service decides at its start whether the mail monitor runs, and
    // the monitor reads its accounts at its own start: while it runs, the
    // store layer says the change waits for the next start.
    ctx.Log->Put("メール受信監視情報を登録しました：ファイルキー=" + item.FileKey);
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = kRegistered;
  return true;
}

namespace {

// A request kept for inspection (debug switch on) loses its clear password.
void MaskKeptRequest(TKorvWebContext& ctx) {
  if (ctx.Request->Request != "MMSet") return;
  korv::webcore::MaskRequestLines(
      ctx, [](const std::string& line) { return korv::webcore::MaskKeyValue(line, {"Password"}, kPasswordMask); });
}

}  // namespace

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "メール受信監視情報の収集/登録を開始します";
  p.FailureText = "メール受信監視情報の収集/登録が失敗しました";
  p.KeepRequest = MaskKeptRequest;
  p.Commands = {
      {"MMList", CollectMailMonInfo, nullptr, false, nullptr},
      {"MMCList", CollectMailMonInfo, nullptr, false, nullptr},
      {"MMSList", CollectMailMonInfo, nullptr, false, nullptr},
      {"MMSet", RegisterMailMonAccount, nullptr, true, nullptr},
  };
  return p;
}

}  // namespace wcmailmon
