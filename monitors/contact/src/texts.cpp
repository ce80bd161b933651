/*
 * Turns a numeric id into Japanese message text or a state word. Text finds the id in one constant
 * table, VMessage fills the format found there with the caller's arguments, and StateWord takes
 * its words from the same table.
 */
#include "korvcontact/texts.h"

#include <cstdio>
#include <map>

#include "korvhelpers/msgformat.h"

namespace korv::contact {

namespace {

const std::map<int, const char*>& Table() {
  // Ids 101 to 123 print a number 800 higher, so 104 shows as 904-E. Callers must pass arguments
  // in placeholder order: 102 takes a string, then an int.
  static const std::map<int, const char*> t = {
      {101, "901-I リレー入力プロセスが開始されました。"},
      {102, "902-I [%s]のリレーチャンネル[%d]がＯＮ状態になりました。"},
      {103, "903-I [%s]のリレーチャンネル[%d]がＯＦＦ状態になりました。"},
      {104, "904-E 名前解決ができません。[%s]"},
      {105, "905-E レジストリの読み込みエラーが発生しました。[%d]"},
      {106, "906-E メモリ不足が発生しました。"},
      {107, "907-E 接点入力監視を終了させます。"},
      {108, "908-E ソケット操作中にエラーが発生しました。[%s][%d]"},
      {109, "909-I [%s][No.%d]コマンド[%s]を実行しました。"},
      {110, "910-W [%s][No.%d]コマンド[%s]を実行できません。[%d]"},
      {111, "911-W [%s]とのコネクションが切断されました。"},
      {112, "912-E サービス名[%s]のポート番号を取得できません。"},
      {113, "913-E [%s]からの応答がないためリレー状態が確認できません。"},
      {114, "914-I リレー入力プロセスを終了します。"},
      {115, "915-W [%s]ポート番号を決定できません。"},
      {116, "916-E RS232Cアクセス中にエラーが発生しました。[%s][%d]"},
      {117, "917-I [%s][%s]コマンド[%s]を実行しました。"},
      {118, "918-W [%s][%s]コマンド[%s]を実行できません。[%d]"},
      {119, "919-W [%s]シスメックスRA社製の入力ユニットはセレクタ装置を使用できません。"},
      {120, "920-I [%s]の状態(%s)を検出しました。"},
      {121, "921-W [%s][No.%d]コマンド[%s]の通知要求は受け付けられませんでした。[%d] %s"},
      {122, "922-W [%s][%s]コマンド[%s]の通知要求は受け付けられませんでした。[%d] %s"},
      {123, "923-W 入力ユニットの待ち受けポートの接続を制限しました。[%s] %s"},
      {201, "稼動"},
      {202, "非稼動"},
      {203, "不明"},
  };
  return t;
}

}  // namespace

const char* Text(int id) {
  const auto& t = Table();
  const auto it = t.find(id);
  return it == t.end() ? nullptr : it->second;
}

std::string VMessage(int id, va_list args) {
  const char* f = Text(id);
  if (!f) {
    char buf[160];
    // An unknown id leaves args unread and is itself reported, padded to three digits: 7 gives
    // 007.
    std::snprintf(buf, sizeof buf, "999-E メッセージが見つかりません（メッセージＩＤ=%03dE）", id);
    return buf;
  }
  return korv::helpers::FormatText(f, args);
}

// Ids 201 to 203 must stay in the table, since a std::string cannot be built from Text's nullptr.
std::string StateWord(int state) { return Text(state == 1 ? 201 : state == 2 ? 202 : 203); }

}  // namespace korv::contact
