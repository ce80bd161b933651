#include "handlers.h"

#include <cstring>

#include "korv/path.h"
#include "korv/text.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "msgbox.h"
#include "webcore/rules.h"

namespace wcagentmsg {
namespace {

using korv::text::TrimControls;

bool MsgViewL(TKorvWebContext& ctx) {
  const std::string box = ctx.Request->GetParam("BoxName");
  if (TrimControls(box).empty()) {
    ctx.Log->Printf("必要なパラメタ[%s]が指定されていません。", "BoxName");
    return false;
  }
  TKorvMsgBox list;
  try {
    list.Load(box);
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    list.WriteEntries(reply);
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  ctx.CompletionText = "エージェントメッセージ情報の収集が完了しました";
  return true;
}

bool MsgGet(TKorvWebContext& ctx) {
  const std::string box = ctx.Request->GetParam("BoxName");
  const std::string file = ctx.Request->GetParam("FileName");
  if (TrimControls(box).empty() || TrimControls(file).empty()) {
    ctx.Log->Printf("必要なパラメタ[%s]が指定されていません。", "BoxName & FileName");
    return false;
  }
  std::string folderName;
  try {
    folderName = korv::agentmsg::ReadBoxFolderName(box);
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  const std::string folder = korv::agentmsg::BoxFolderPath(folderName);
  // Only a bare "*.txt" name of the box: nothing outside its folder is read.
  if (!korv::agentmsg::IsMessageFileName(file) || !korv::webcore::IsPlainFileIn(folder, file)) {
    ctx.Log->Printf("ファイルが見つかりません。ファイル名[%s]", korv::path::Join(folder, file).c_str());
    return false;
  }
  if (!CopyMessageToReply(folder, file, ctx.ReplyPath, KorvCommaText({folderName, file}), *ctx.Request, *ctx.Log))
    return false;
  ctx.CompletionText = "エージェントメッセージ情報の収集が完了しました";
  return true;
}

std::string DeleteMessageEntry(TKorvWebContext& ctx, const std::string& entry) {
  // "InBox,a.txt," holds three items, so it is refused like any other count.
  const std::vector<std::string> items = KorvSplitCommaText(entry, true);
  if (items.size() != 2) return "Invalid Parameter : " + entry;
  std::string folderName;
  try {
    folderName = korv::agentmsg::ReadBoxFolderName(items[0]);
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return std::string("Get Path Error : ") + e.what();
  }
  const std::string folder = korv::agentmsg::BoxFolderPath(folderName);
  const std::string path = korv::path::Join(folder, items[1]);
  if (!korv::agentmsg::IsMessageFileName(items[1]) || !korv::webcore::IsPlainFileIn(folder, items[1])) {
    ctx.Log->Printf("ファイルが見つかりません。ファイル名[%s]", path.c_str());
    return "File Not Found : " + entry;
  }
  const int err = korv::webcore::DeleteIn(folder, items[1]);
  if (err == 0) {
    ctx.Log->Printf("ファイルを削除しました : %s", path.c_str());
    return "File Deleted : " + entry;
  }
  if (err == ENOENT) {
    ctx.Log->Printf("ファイルが見つかりません。ファイル名[%s]", path.c_str());
    return "File Not Found : " + entry;
  }
  ctx.Log->Printf("ファイルの削除に失敗しました(%d) : %s", err, path.c_str());
  return "File Not Deleted : " + entry;
}

bool MsgDel(TKorvWebContext& ctx) {
  try {
    TKorvMemIniFile ini(ctx.RequestPath, false, kRequestOrigin);
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    std::vector<std::string> keys;
    ini.ReadSection("FileList", keys);
    for (const std::string& key : keys) {
      if (key.compare(0, 5, "Entry") != 0) continue;
      reply.AddLine(DeleteMessageEntry(ctx, ini.ReadString("FileList", key, "")));
    }
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  ctx.CompletionText = "エージェントメッセージ情報の収集が完了しました";
  return true;
}

}  // namespace

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "エージェントメッセージ情報の収集を開始します";
  p.FailureText = "エージェントメッセージ情報の収集が失敗しました";
  p.Commands = {{"MsgViewL", MsgViewL, {}, false, {}}, {"MsgGet", MsgGet, {}, false, {}}, {"MsgDel", MsgDel, {}, false, {}}};
  return p;
}

}  // namespace wcagentmsg
