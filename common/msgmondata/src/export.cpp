// The text list of one group ("一覧出力"): CP932, CR LF, no byte-order mark.
#include "Kormsgmon.h"
#include "korv/codec.h"
#include "korvfilewrite.h"

namespace {

// Writes one group as a readable text list. Export puts the heading first, then MonType picks the
// event or the file blocks, which are appended to the same string through Line. The whole text is
// encoded once at the end and replaces the target file in one step. Standard exceptions on the way
// are turned into one exception with a fixed message.
void Line(std::string& out, const std::string& text) { out += text + "\r\n"; }

}  // namespace

void TKorvMsgMonGrp::ExportFileGroup(std::string& out) const {
  for (int i = 0; i < Files.Count(); ++i) {
    const TKorvMsgMonFile* f = Files.Get(i);
    std::string block;
    Line(block, "[ファイル" + std::to_string(i + 1) + "]");
    Line(block, "ファイル名=" + f->FileName);
    if (f->Terms.Count() == 0) Line(block, "監視するﾒｯｾｰｼﾞ=なし");
    for (int j = 0; j < f->Terms.Count(); ++j) {
      const TKorvMsgMonTerm* t = f->Terms.Get(j);
      // The stored text goes out raw, so "^abc" keeps its anchor. Event filters are spelled out in
      // words instead.
      std::string value = t->Text;
      // The link joins a term to the one before it, so the first has none. A second term "abc"
      // with AndFlag off gives "監視するﾒｯｾｰｼﾞ2=abc,OR".
      if (j > 0) value += t->AndFlag ? ",AND" : ",OR";
      Line(block, "監視するﾒｯｾｰｼﾞ" + std::to_string(j + 1) + "=" + value);
    }
    Line(block, "");
    out += block;
  }
}

void TKorvMsgMonGrp::ExportEventGroup(std::string& out) const {
  for (int i = 0; i < Events.Count(); ++i) {
    const TKorvMsgMonEvent* e = Events.Get(i);
    std::string block;
    Line(block, "[イベント" + std::to_string(i + 1) + "]");
    // Any other log type is shown as System, the same fallback as TKorvEventLog::ListOf.
    const char* log = e->LogType == "Application" ? "アプリケーション"
                      : e->LogType == "Security"  ? "セキュリティ"
                                                  : "システム";
    Line(block, std::string("イベントログ種別=") + log);
    Line(block, "イベントソース名=" + (e->SourceFilter ? e->SourceName : std::string("全て")));
    std::string kinds;
    // Only the chosen types are listed: information and error give "情報,エラー". With the filter on
    // and no type chosen, the value stays empty.
    if (e->EventTypeFilter) {
      const std::pair<bool, const char*> names[] = {{e->Information, "情報"},
                                                    {e->Warnning, "警告"},
                                                    {e->Error, "エラー"},
                                                    {e->Success, "成功の監査"},
                                                    {e->Failure, "失敗の監査"}};
      for (const auto& [on, name] : names) {
        if (!on) continue;
        if (!kinds.empty()) kinds += ",";
        kinds += name;
      }
    } else {
      kinds = "全て";
    }
    Line(block, "イベント種類=" + kinds);
    // Filters may be stored while this switch is off; they are then not listed.
    if (e->MonStrFilter) {
      for (int j = 0; j < e->Filters.Count(); ++j) {
        const TKorvMsgMonEventFilter* f = e->Filters.Get(j);
        // An event ID range from 10 to 20 gives ｲﾍﾞﾝﾄID,"10" から "20" の範囲内 before any link is
        // added.
        std::string value = f->GetKindName() + "," + f->GetConditionText();
        if (j > 0) value += f->AndFlag ? ",AND" : ",OR";
        Line(block, "監視イベントフィルタ" + std::to_string(j + 1) + "=" + value);
      }
    } else {
      Line(block, "監視イベントフィルタ=指定なし");
    }
    Line(block, "");
    out += block;
  }
}

void TKorvMsgMonGrp::Export(const std::string& path, const std::string& name) const {
  try {
    std::string out;
    Line(out, "グループ名： " + name);
    Line(out, std::string("監視種別： ") + (MonType == 1 ? "イベントログ監視" : "ファイルメッセージ監視"));
    Line(out, "");
    if (MonType == 1)
      ExportEventGroup(out);
    else
      ExportFileGroup(out);
    if (!korv::files::ReplaceFileDurably(path, korv::codec::StoredText(out)))
      throw EKorvError("write failed");
  } catch (const std::exception&) {
    throw TKorvException("監視グループ情報の出力に失敗しました");
  }
}
