// Numbered debug-log and console texts of the two drivers.
#include <cstdio>
#include <map>

#include "korv/front.h"
#include "internal.h"
#include "korvrecords/monstatus.h"

namespace lampdrv {

namespace {

const std::map<int, const char*> kNetDbg = {
    {101, "接点[%d]をONにしました。"},
    {102, "接点[%d]をOFFにしました。"},
    {104, "リレーを[%x]の状態にしました。"},
    {105, "全接点をONにしました。"},
    {106, "全接点をOFFにしました。"},
    {111, "接点[%s]をONにしました。"},
    {112, "接点[%s]をOFFにしました。"},
    {120, "リレー装置へのkeepalive要求の結果は[%s]でした。"},
    {131, "リレー装置が動作していません。または他で使用中"},
    {203, "ホストへのコネクトに失敗しました。HostName[%s] PortNumber[%d]"},
    {207, "ホスト名がありません。"},
    {208, "ホストへのコネクトに成功しました。HostName[%s] PortNumber[%d]"},
    {209, "Servicesファイルからからポート番号が得られませんでした。 code[%d]"},
    {301, "リレー装置初期化[ステータス要求( S -> { G2 | G0 } ) ]に失敗しました。"},
    {302, "リレー装置初期化[タイムアウト設定( { K | k } -> ) ]に失敗しました。"},
    {303, "リレー装置初期化[リレーオンタイム設定( Tb -> Y )]に失敗しました。"},
    {350, "セレクタチャンネルの初期化に成功しました。"},
    {351, "セレクタチャンネルの初期化に失敗しました。コード:[%d]"},
    {352, "チャンネル%dを選択しました。"},
    {353, "チャンネル%dの選択に失敗しました。コード:[%d]"},
    {402, "-s all は -a { on | off } の時以外では使えません。"},
    {403, "オプションが正しくありません。--%c"},
    {405, "指定値に誤りがあります。--%c"},
    {406, "組み合わせ操作できるのは -a { on | off } の時だけです。"},
    {411, "リレー操作( %s -> Y )に失敗しました。"},
    {425, "自動消灯待ち開始 - sleep(%d)"},
    {426, "自動消灯開始"},
    {501, "ホスト%sからは、ホスト情報が得られませんでした。code[%d]"},
    {502, "ソケットの取得に失敗しました。code[%d]"},
    {503, "ソケットの取得に成功"},
    {504, "コネクトエラー! code[%d]"},
    {505, "実際の送信エラー! code[%d]"},
    {701, "[%s]の送信に成功"},
    {702, "[%s]の受信に成功"},
    {703, "受信予定文字列[%s]とは異なる文字列[%s]を受信しました。"},
    {704, "[%s]の送信に失敗"},
    {706, "送受信処理中にエラー発生(送信文字列:[%s])"},
    {711, "SendData長が、MAX_USER_DATAを超えました。len = %d"},
    {712, "タイムアウト発生！"},
    {715, "[%s]を再送信します"},
    {716, "イベントの生成ができません。エラーコード=%d"},
    {717, "受信ができません。エラーコード=%d"},
    {718, "受信待ちができません。エラーコード=%d"},
    {719, "受信データの読み取りに失敗しました。エラーコード=%d"},
    {721, "ソケットのシャットダウン完了"},
    {811, "レジストリ値更新に失敗しました。 code[%d]"},
    {850, "%sを受け付けました。"},
    {901, "正常終了しました。"},
    {902, "異常終了しました。"},
    {950, "セレクタを使用します。チャンネル番号は%dです。"},
    {951, "セレクタは使用しません。"},
    {952, "データシックス社製リレー装置を使用します(種別：%d)。"},
    {953, "パトライト社製リレー装置を使用します(種別：%d)。"},
    {954, "Vantora社製コンバータを使用します(種別: %d)"},
    {955, "パトライト社製コンバータを使用します(種別：%d)。"},
};

const std::map<int, const char*> kSerialDbg = {
    {101, "%sの接点[%d]をＯＮにしました。"},
    {102, "%sの接点[%d]をＯＦＦにしました。"},
    {104, "%sのリレーを[%x]の状態にしました。"},
    {105, "%sの全接点をＯＮにしました。"},
    {106, "%sの全接点をＯＦＦにしました。"},
    {120, "%sのリレー装置へのkeepalive要求の戻り値は[%d]でした。"},
    {201, "シリアルポート(%s)のオープンができません。[%d]"},
    {202, "シリアルポート(%s)で入出力エラーが発生しました。[%d]"},
    {203, "シリアルポート(%s)で不正文字入力が発生しました。"},
    {400, "内部矛盾が発生しました。"},
    {501, "レジストリ値%sの更新に失敗しました。[%d]"},
    {801, "%s: セレクタの初期化をしました。"},
    {802, "%s: セレクタの初期化に失敗しました。コード:[%d]"},
    {803, "%s: チャンネル%dを選択しました。"},
    {804, "%s: チャンネル%dの選択に失敗しました。コード:[%d]"},
    {850, "%s を受け付けました。"},
    {900, "セレクタを使用します。チャンネル番号は%dです。"},
    {901, "セレクタは使用しません。"},
    {902, "データシックス社製リレー装置を使用します(種別：%d)。"},
    {903, "パトライト社製リレー装置を使用します(種別：%d)。"},
};

const std::map<int, const char*> kNetCon = {
    {201, "%s: ホスト名がありません。\n"},
    {203, "%s: ポート番号が得られませんでした。\n"},
    {204, "%s: ホストへのコネクトに失敗しました。\n"},
    {205, "%s: ホスト[%s]の" KORV_UNRESOLVED_TEXT "。\n"},
    {301, "%s: オプションが正しくありません。-- %c\n"},
    {303, "%s: 指定値に誤りがあります。-- %c\n"},
    {305, "%s: 組み合わせ操作できるのは -a{ on | off } の時だけです。\n"},
    {402, "%s: -s all は -a { on | off } の時以外では使えません。\n"},
    {600, "%s: ロックファイルが作成できません。コード:[%d]\n"},
    {601, "%s: レジストリ情報の取得ができません。\n"},
    {700, "%s: サウンドファイルの再生に失敗しました。%s\n"},
    {701, "%s: メディアプレイヤーが見つかりません。\n"},
    {800, "%s: プログラムの起動に失敗しました。%s\n"},
};

const std::map<int, const char*> kSerialCon = {
    {201, "%s: シリアルポート(%s)のオープンができません。\n"},
    {202, "%s: シリアルポート(%s)で入出力エラーが発生しました。\n"},
    {203, "%s: シリアルポート(%s)で不正文字入力が発生しました。\n"},
    {301, "%s: オプションが正しくありません。-- %c\n"},
    {303, "%s: 指定値に誤りがあります。-- %c\n"},
    {304, "%s: 指定値に誤りがあります。-- %c\n"},
    {305, "%s: 指定値に誤りがあります。-- %c\n"},
    {400, "%s: 内部矛盾が発生しました。\n"},
    {401, "%s: -s all は -a {on|off}の時以外では使えません。\n"},
    {402, "%s: 組み合わせ操作できるのは-a{on|off}の時だけです。\n"},
    {600, "%s: ロックファイル作成できません。コード:[%d]\n"},
    {601, "%s: レジストリ情報の取得ができません。\n"},
    {700, "%s: サウンドファイルの再生に失敗しました。%s\n"},
    {701, "%s: メディアプレイヤーが見つかりません。\n"},
    {800, "%s: プログラムの起動に失敗しました。%s\n"},
    {801, "%s: セレクタの初期化をしました。\n"},
    {802, "%s: セレクタの初期化に失敗しました。コード:[%d]\n"},
    {803, "%s: チャンネル%dを選択しました。\n"},
    {804, "%s: チャンネル%dの選択に失敗しました。コード:[%d]\n"},
};

// What the calling thread's last run said last on the console.
thread_local std::string t_lastConsole;

const char* Lookup(const std::map<int, const char*>& table, int number) {
  auto it = table.find(number);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace

const char* Run::DbgText(int number) const {
  return Lookup(lib == Lib::Net ? kNetDbg : kSerialDbg, number);
}
const char* Run::ConText(int number) const {
  return Lookup(lib == Lib::Net ? kNetCon : kSerialCon, number);
}

void Run::Dbg(const char* format, ...) const {
  if (!log) return;
  va_list args;
  va_start(args, format);
  log->VPrintf(format, args);
  va_end(args);
}

void Run::DbgMsg(int number, ...) const {
  if (!log) return;
  const char* text = DbgText(number);
  if (!text) {
    log->Printf("メッセージがみつかりません[MSGID%d]", number);
    return;
  }
  va_list args;
  va_start(args, number);
  log->VPrintf(text, args);
  va_end(args);
}

void Run::ConMsg(int number, ...) const {
  const char* text = ConText(number);
  if (!text) {
    std::fprintf(stderr, "メッセージがみつかりません[MSGID%d]", number);
    return;
  }
  // The program name comes first in every console text.
  std::string fmt(text);
  va_list args;
  va_start(args, number);
  std::string body = korv::dev::VFormat(4096, fmt.substr(4).c_str(), args);
  va_end(args);
  std::fprintf(stderr, "%s: %s", consoleName.c_str(), body.c_str());
  t_lastConsole = body;
  while (!t_lastConsole.empty() && (t_lastConsole.back() == '\n' || t_lastConsole.back() == '\r'))
    t_lastConsole.pop_back();
  std::fflush(stderr);
  korv::front::Told();
}

void ForgetConsoleText() { t_lastConsole.clear(); }
std::string LastConsoleText() { return t_lastConsole; }

}  // namespace lampdrv
