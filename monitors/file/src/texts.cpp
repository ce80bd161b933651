// The program's texts and the shared context.
#include <cstdarg>

#include "korvmon/pathnotice.h"
#include "korvmon/safeio.h"
#include "korv/path.h"
#include "korvfilemon/filemon.h"
#include "korvhelpers/msgformat.h"

namespace korv::filemon {

const mon::StringTable& FileMonTexts() {
  static const mon::StringTable table = {
      {400, "400-I ファイル監視を開始します。"},
      {401, "401-I ファイル監視を終了します。"},
      {402, "402-I ファイルが作成されました。ファイル名=%1"},
      {403, "403-I ファイルが更新されました。ファイル名=%1"},
      {404, "404-I ファイルが削除されました。ファイル名=%1"},
      {405, "405-I ファイルが到着しませんでした。検索パターン=%1"},
      {406, "406-I [%1] 現在、監視抑止時間帯です。"},
      {407, "407-I [%1] %2 に発信しました。"},
      {408, "408-E [%1] %2 への発信に失敗しました。"},
      {409, "409-I [%1] コマンドを実行しました。実行コマンド[%2]"},
      {410, "410-E [%1] コマンドの実行に失敗しました。実行コマンド[%2]"},
      {412, "412-E ファイル監視を終了させます。"},
      {413, "413-I [%1] フィルタ条件に一致しないため、発信を抑止しました。ファイル名=%2"},
      {414, "414-I [%1] 監視抑止されているため、発信を抑止しました。ファイル名=%2"},
      {415, "415-I [%1] ファイル[%2]のバックアップを行いました。場所=[%3] バックアップファイル名=[%4]"},
      {416, "416-E [%1] ファイル[%2]のバックアップに失敗しました。場所=[%3] バックアップファイル名=[%4]"},
      {417, "417-I ファイルが作成・更新されました。ファイル名=%1"},
      {418, "418-W マイドキュメントパスが取得できないため、マイドキュメントの監視は行いません。"},
      {419, "419-W デスクトップパスが取得できないため、デスクトップの監視は行いません。"},
      {420, "420-I [%1] 検出したファイルを削除しました。ファイル名=%2"},
      {421, "421-E [%1] 検出したファイルを削除できませんでした。ファイル名=%2 (%3)"},
      {422, "422-I [%1] 通知しなかったため、検出したファイルを削除しませんでした。ファイル名=%2"},
      {423, "423-W [%1] 作成監視のグループで監視方法の「作成されたﾌｧｲﾙも保管する」が設定されていないため、ﾊﾞｯｸｱｯﾌﾟは行いません。"},
      {424, "424-W [%1] ﾊﾞｯｸｱｯﾌﾟ先が設定されていないため、ﾊﾞｯｸｱｯﾌﾟは行いません。"},
      {425, "425-W [%1] 監視するフォルダ %2 を監視できません（%3）。監視できるようになるまで、このフォルダのファイルは検出されません。"},
      {4001, "SMS"},
      {4002, "メール"},
      {4003, "FAX"},
      {4004, "エージェント"},
      {4006, "パトランプ"},
      {4007, "連絡網"},
      {4008, "電話"},
      {4011, "電源制御ユニット"},
      {4012, "Messengerサービス"},
      {4200, "作成"},
      {4201, "更新"},
      {4202, "削除"},
      {4203, "期限"},
      {4204, "作成・更新"},
      {4210, "ローカル"},
  };
  return table;
}

std::string FileMonContext::TempFolder() const { return path::Join(installPath, "temp"); }

void FileMonContext::Debug(const char* format, ...) const {
  if (!debugLog) return;
  va_list ap;
  va_start(ap, format);
  mon::LogLine(*debugLog, format, ap);
  va_end(ap);
}

void FileMonContext::Message(int id, const std::vector<std::string>& inserts) const {
  if (operationLog) mon::PutMessageLog(*operationLog, FileMonTexts(), id, inserts);
}

void FileMonContext::Notice(int id, const std::vector<std::string>& inserts) const {
  if (operationLog) mon::PutMessageLogAndService(*operationLog, "ファイル監視", FileMonTexts(), id, inserts);
}

void FileMonContext::BackupMessage(int id, const std::vector<std::string>& inserts) const {
  if (backupLog) mon::PutMessageLog(*backupLog, FileMonTexts(), id, inserts);
}

}  // namespace korv::filemon
