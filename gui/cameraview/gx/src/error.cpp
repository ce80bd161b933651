/*
 * Turns error codes into the Japanese text shown to the user. The upper 16 bits of a code choose
 * where its text comes from: 0x7777 for this library's own errors, 0x7778 for errno values, 0x7779
 * for getaddrinfo results, and the rest are read as a server's status. SetError only stores the
 * code and a context; the text is built when GetErrorMessage asks for it.
 */
#include "korv/camgx/error.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace korv::camgx {

// Returns the code unchanged, so a caller can record and return it in one expression. The context
// ends up in one pair of parentheses: "Connect" becomes "(Connect)", while one that already starts
// with "(" is kept, so it is not wrapped twice. An empty context clears the old one, which would
// otherwise stick to the new code.
uint32_t GxError::SetError(uint32_t code, const std::string& context) {
  code_ = code;
  if (context.empty())
    context_.clear();
  else if (context[0] == '(')
    context_ = context;
  else
    context_ = "(" + context + ")";
  return code;
}

namespace {
// Keyed by the low 16 bits of a 0x7777 code: 0x77770227 has 0x0227 = 551, the time-out text. The
// map is built on the first call, and C++ makes that safe across threads.
const std::map<int, const char*>& Texts() {
  static const std::map<int, const char*> t = {
      {500, "GxClassで内部処理エラーが発生しました。"},
      {501, "無効なパラメタが指定されました。"},
      {510, "仮想メモリアクセスでエラーが発生しました。"},
      {511, "仮想メモリの割り当てサイズの変更ができません。"},
      {520, "フィールドの最大数を超えました。"},
      {550, "サーバが接続要求に対して応答しません。"},
      {551, "通信中にタイムアウトエラーが発生しました。"},
      {552, "サーバに対するデータの要求が拒否されました。"},
      {553, "サーバへの送信データにアクセスできません。"},
      {554, "サーバへの書き込み要求が拒否されました。"},
      {555, "アドバイズループの開始に失敗しました。"},
      {556, "メモリが不足してサーバからのアドバイズデータを受け取れません。"},
      {557, "メモリが不足してサーバからのリクエストデータを受け取れません。"},
  };
  return t;
}

// The code is signed so that the negative LZERROR values can match. The text must take exactly one
// int, since that is what Format passes.
struct Template {
  int code;
  const char* text;
};
// With %04d the code 2 prints as "0002" and -1 as "-001". Code 0 has a line too, so a message
// asked for without an error is not empty.
const Template kTemplates[] = {
    {-8, "%04d:LZERROR - 圧縮アルゴリズムが認識されていません。"},
    {-7, "%04d:LZERROR - 許容範囲外のパラメータを入力しました。"},
    {-6, "%04d:LZERROR - グローバルハンドルが不正です。"},
    {-5, "%04d:LZERROR - LZFile構造体用のメモリが足りません。"},
    {-4, "%04d:LZERROR - 出力ファイル用のメモリ空間が足りません。"},
    {-3, "%04d:LZERROR - 圧縮後のファイル形式が壊れています。"},
    {-2, "%04d:LZERROR - 出力ハンドルが無効です。"},
    {-1, "%04d:LZERROR - 入力ハンドルが無効です。"},
    {0, "%04d:エラー内容を特定できません。"},
    {2, "%04d:システムは指定されたファイルを見つけることができません。"},
    {3, "%04d:システムは指定されたネットワーク名又はディレクトリパスを見つけることができません。"},
    {5, "%04d:アクセスは拒否されました。ファイルの属性又はセキュリティを見直してください。"},
    {38, "%04d:ファイルの終わりに達しました。"},
    {109, "%04d:パイプによる通信が終了しました。"},
};

// A result longer than 1023 bytes is cut.
std::string Format(const char* fmt, int value) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// This machine's errno values, in words of their own.
const std::map<int, const char*>& SystemTexts() {
  // Each key must be a different number: the map keeps the first entry and silently drops a later
  // synonym, such as EWOULDBLOCK beside EAGAIN on Linux.
  static const std::map<int, const char*> t = {
      {EPERM, "操作が許可されていません。"},
      {ENOENT, "ファイルまたはフォルダが見つかりません。"},
      {EINTR, "処理が割り込みで中断されました。"},
      {EIO, "入出力エラーが発生しました。"},
      {EACCES, "アクセスが拒否されました。"},
      {EAGAIN, "資源が一時的に使えません。"},
      {ENOMEM, "メモリが不足しています。"},
      {EMFILE, "開いているファイルが多すぎます。"},
      {ENFILE, "システムで開いているファイルが多すぎます。"},
      {ENOSPC, "ディスクに空きがありません。"},
      {EPIPE, "接続が相手から閉じられました。"},
      {EADDRNOTAVAIL, "このアドレスは使えません。"},
      {ENETDOWN, "ネットワークが停止しています。"},
      {ENETUNREACH, "ネットワークに到達できません。"},
      {ECONNABORTED, "接続が中断されました。"},
      {ECONNRESET, "接続が相手からリセットされました。"},
      {ETIMEDOUT, "接続がタイムアウトしました（サーバが応答しません）。"},
      {ECONNREFUSED, "接続を拒否されました（サーバが待ち受けていません）。"},
      {EHOSTDOWN, "ホストが停止しています。"},
      {EHOSTUNREACH, "ホストに到達できません。"},
  };
  return t;
}

// getaddrinfo's results (by their number without the sign): the name could
// not be turned into an address, in words about names.
struct NameText {
  int code;
  const char* symbol;
  const char* text;
};
const NameText kNameTexts[] = {
    {EAI_NONAME, "EAI_NONAME", "ホスト名が見つかりません（名前解決で該当するアドレスがありません）。"},
    {EAI_AGAIN, "EAI_AGAIN", "ホスト名を今は解決できません（DNSサーバが応答しないか、使えるDNSサーバがありません）。"},
    {EAI_FAIL, "EAI_FAIL", "ホスト名を解決できません（DNSサーバがエラーを返しました）。"},
    {EAI_NODATA, "EAI_NODATA", "ホスト名にアドレスが登録されていません。"},
    {EAI_ADDRFAMILY, "EAI_ADDRFAMILY", "ホスト名にこの種類のアドレスが登録されていません。"},
    {EAI_FAMILY, "EAI_FAMILY", "この種類のアドレスでは名前解決できません。"},
    {EAI_SERVICE, "EAI_SERVICE", "ポート番号を名前解決できません。"},
    {EAI_SOCKTYPE, "EAI_SOCKTYPE", "この接続の種類では名前解決できません。"},
    {EAI_MEMORY, "EAI_MEMORY", "名前解決のためのメモリが不足しています。"},
    {EAI_OVERFLOW, "EAI_OVERFLOW", "名前解決の結果が長すぎます。"},
};

// An errno missing from the table still gets its number, with strerror's text in brackets when
// there is one.
std::string SystemMessage(int errnum) {
  const auto it = SystemTexts().find(errnum);
  if (it != SystemTexts().end()) return Format("errno %d:", errnum) + it->second;
  const char* sys = std::strerror(errnum);
  return Format("errno %d:システムエラーが発生しました。", errnum) + (sys && *sys ? std::string("（") + sys + "）" : "");
}

// Expects getaddrinfo's result with its own sign, because the EAI constants in the table carry it.
std::string NameMessage(int gaiResult) {
  for (const NameText& t : kNameTexts)
    if (t.code == gaiResult) return std::string("名前解決エラー ") + t.symbol + ":" + t.text;
  return Format("名前解決エラー %d:ホスト名を解決できません", gaiResult) + "（" + ::gai_strerror(gaiResult) + "）。";
}
}  // namespace

std::string GxError::MessageFor(uint32_t code) {
  if ((code >> 16) == 0x7778) return SystemMessage(static_cast<int>(code & 0xFFFF));
  // The code holds only the magnitude, so the sign is put back: 0x77790002 becomes -2, which is
  // EAI_NONAME in glibc.
  if ((code >> 16) == 0x7779) return NameMessage(-static_cast<int>(code & 0xFFFF));
  if ((code >> 16) == 0x7777) {
    const int n = static_cast<int>(code & 0xFFFF);
    auto it = Texts().find(n);
    if (it != Texts().end()) return it->second;
    return Format("An error occurred. Error code is %d.", n);
  }
  // A server's status: a Windows error number of the server's machine,
  // read through its table alone (this machine's errno numbers mean other
  // things).
  const int c = static_cast<int>(code);
  // The cast to int makes 0xFFFFFFFF match the -1 entry. A status without an entry, such as 1234,
  // falls through to the general sentence with its number.
  for (const Template& t : kTemplates)
    if (t.code == c) return Format(t.text, c);
  return Format("システムからエラーコード %d が報告されましたが、エラー内容を特定できません。", c);
}

// The context needs no separator, as its parentheses set it off.
std::string GxError::GetErrorMessage() const { return MessageFor(code_) + context_; }

}  // namespace korv::camgx
