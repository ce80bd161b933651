#include "handlers.h"

#include <sys/stat.h>

#include "envdata/loglist.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "logtail.h"
#include "webcore/replycap.h"

namespace wclog {
namespace {

bool LogView(TKorvWebContext& ctx) {
  const std::string value = ctx.Request->GetParam("LogName");
  if (value.empty()) {
    ctx.Log->Put("パラメタが指定されていません");
    return false;
  }
  // A key name and a whole number, or nothing is read.
  const std::vector<std::string> items = KorvSplitCommaText(value);
  int count = 0;
  if (items.size() < 2 || items[0].empty() || !KorvTryStrToInt(items[1], count)) {
    ctx.Log->Printf("パラメタが誤っています。パラメタ[%s]", value.c_str());
    return false;
  }
  const std::string& key = items[0];
  TKorvOptionLogList logs;
  size_t cap = 0;
  {
    korv::reg::ReadView view;  // the log's settings and the reply cap as one reading
    try {
      logs.LoadOne(key);
    } catch (const std::exception& e) {
      ctx.Log->Put(e.what());
      return false;
    }
    cap = korv::webcore::ReplyMaxBytes();
  }
  const TKorvOptionLog* found = nullptr;
  for (int i = 0; i < logs.Count() && !found; ++i)
    if (logs[i] && logs[i]->Ident == key) found = logs[i];

  std::string error;  // UTF-8 error line, or else the file's lines
  LogTail tail;
  if (!found) {
    ctx.Log->Printf("指定されたログ情報が見つかりません。キー名[%s]", key.c_str());
    error = "KorvWBH-Error_003 Key Not Found." + key;
  } else {
    const std::string path = korv::path::Join(korv::path::MapWindowsPath(logs.LogFolder),
                                              korv::path::MapWindowsPath(found->FileName));
    struct stat st {};
    if (found->FileName.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      ctx.Log->Printf("ロギングファイルが見つかりません。ファイル名[%s]", path.c_str());
      error = "KorvWBH-Error_001 File Not Found." + path;
    } else {
      tail = ReadLogTail(path, count, cap);
      if (tail.OpenFailed) {
        ctx.Log->Put("ファイルのオープンに失敗しました");
        return false;
      }
      if (tail.Capped)
        ctx.Log->Printf("返信の上限%zuバイトに達したため、%zu行を返します。ファイル名[%s]", cap, tail.Count,
                        path.c_str());
    }
  }
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    reply.AddLine("LogName=" + KorvCommaText({found ? found->Ident : "", found ? found->DispName : ""}));
    if (!error.empty()) reply.AddLine(error);
    reply.AddStoredText(std::move(tail.Text));
    if (tail.Capped) reply.AddLine(korv::webcore::ReplyCutLine(found->Ident));
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  ctx.CompletionText = "ログ情報の収集が完了しました";
  return true;
}

}  // namespace

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "ログ情報の収集を開始します";
  p.FailureText = "ログ情報の収集が失敗しました";
  p.Commands = {{"LogView", LogView, {}, false, {}, true}};  // the code is not examined
  return p;
}

}  // namespace wclog
