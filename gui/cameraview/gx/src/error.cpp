#include "korv/camgx/error.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace korv::camgx {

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

struct Template {
  int code;
  const char* text;
};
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

std::string Format(const char* fmt, int value) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}
}  // namespace

std::string GxError::MessageFor(uint32_t code) {
  if ((code >> 16) == 0x7777) {
    const int n = static_cast<int>(code & 0xFFFF);
    auto it = Texts().find(n);
    if (it != Texts().end()) return it->second;
    return Format("An error occurred. Error code is %d.", n);
  }
  const int c = static_cast<int>(code);
  for (const Template& t : kTemplates)
    if (t.code == c) return Format(t.text, c);
  // Outside the table: the system's own text for an errno value.
  const char* sys = (c > 0 && c < 4096) ? std::strerror(c) : nullptr;
  if (sys && *sys && std::strncmp(sys, "Unknown error", 13) != 0) return Format("%04d:", c) + sys;
  return Format("システムからエラーコード %d が報告されましたが、エラー内容を特定できません。", c);
}

std::string GxError::GetErrorMessage() const { return MessageFor(code_) + context_; }

}  // namespace korv::camgx
