#include "faxobject.h"

#include <cerrno>
#include <cstdio>

#include "faxcore/syserr.h"

namespace korv::fax {

std::string FaxCodeText(uint32_t code) {
  if ((code >> 16) != 0x2000) return {};
  switch (code & 0x7FFF) {
    case 513: return "ＦＡＸモデムで伝送エラーが発生しました。";
    case 514: return "相手先ＦＡＸがＧ３規格機ではありません。";
    case 515: return "相手先ＦＡＸが送信中のページに対し拒否の応答を返しました。";
    case 516: return "ＦＡＸ受信中に相手先ＦＡＸでエラーが発生しました。";
    case 517: return "トレーニングに失敗しました。";
    case 518: return "相手先ＦＡＸにより通信が切断されました。";
    case 519: return "シリアルポートのハンドルが設定されていません。";
    case 520: return "相手先ＦＡＸ番号が設定されていません。";
    case 521: return "送信するファイルが設定されていません。";
    case 522: return "ファイルの読み込みに失敗しました。";
    case 523: return "送信するファイルが無効です。";
    case 524: return "ヘッダーファイルが無効です。";
    case 525: return "ＦＡＸ番号が不正です。";
    case 6657: return "仮想メモリアクセスでエラーが発生しました。";
    case 6658: return "仮想メモリの割り当てサイズの変更ができません。";
    case 6659: return "モデムからの応答待ちでタイムアウトエラーが発生しました。";
    case 6660: return "モデムからの応答データが空です。";
    case 6661: return "モデムからの応答データが大きすぎて解析できません。";
    case 6662: return "モデムの電源が入っていません。";
    case 6663: return "モデムがブレーク条件を検出しました。";
    case 6664: return "モデムがフレーミングエラーを検出しました。";
    case 6665: return "モデムが要求されたモードをサポートしていません。";
    case 6666: return "モデムの文字バッファがいっぱいです。";
    case 6667: return "モデムの入力バッファでオーバーフローが発生しました。";
    case 6668: return "モデムがパリティエラーを検出しました。";
    case 6669: return "モデムに対しデータを転送しようとしましたが､ 出力バッファがいっぱいでした。";
    case 6670: return "モデムとの通信中にI/Oエラーが発生しました。";
    case 6671: return "この回線は既に使用中です。";
    case 6672: return "キャリアを検出できません。相手局により接続が解除されました。";
    case 6673: return "ATコマンドがエラーになりました。または、通信中にエラーが発生しました。";
    case 6674: return "モデムがコマンドを拒否しました。";
    case 6675: return "ダイヤルトーンが検出できません。ＦＡＸモデムが回線に正しく接続されていないか又はATX3の追加が必要です。";
    case 6676: return "相手局が話中です。";
    case 6677: return "相手局が応答しません。";
    case 6678: return "モデムから不正なレスポンスを受け取りました。";
    case 6679: return "FAX通信中にエラーが発生しました。";
    default: return {};
  }
}

}  // namespace korv::fax

CFaxObject::CFaxObject(uint32_t code, const char* detail) { SetLastError(code, detail); }
CFaxObject::~CFaxObject() = default;

uint32_t CFaxObject::SetLastError() {
  code_ = static_cast<uint32_t>(errno);
  detail_.clear();
  changed_ = false;
  return code_;
}

uint32_t CFaxObject::SetLastError(uint32_t code, const char* detail) {
  code_ = code;
  detail_ = korv::fax::DetailText(detail);
  changed_ = false;
  return code_;
}

void CFaxObject::CopyError(const CFaxObject& other) {
  code_ = other.code_;
  detail_ = other.detail_;
  changed_ = false;
}

std::string CFaxObject::GetMessageText(uint32_t code, const char* detail) {
  if (code != 0xFFFFFFFF) SetLastError(code, detail);
  std::string text = korv::fax::FaxCodeText(code_);
  if (text.empty()) text = korv::fax::SystemMessageText(code_);
  message_ = text + detail_;
  return message_;
}

int CFaxObject::DisplayMessage(const char* text, const char* caption, void*, unsigned) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  return 1;
}
