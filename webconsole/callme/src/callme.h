// The call-me settings: three switches (Setting\Other CallmeByMail,
// CallmeByWAV, CallmeByCmd) and the notify-message list "korcalme.txt" of
// the data folder, one "message,mail|nomail,wavplay|nowavplay,extra1,extra2"
// a line (CP932, CR LF). Listed only: no program acts on them, so the web
// console does not store them. Failures: TKorvException.
#pragma once

#include <string>
#include <string_view>

#include "korvdat.h"

class TKorvMemMsgFile;

class TKorvCallMe {
 public:
  virtual ~TKorvCallMe() = default;
  // Raises kCallMeReadError + "ファイルフォーマットが不正です" for a line
  // that breaks the form, or that holds a control character.
  void SetFromText(std::string_view line);
  std::string GetText() const;

  std::string Message;
  std::string MailMode = "nomail";
  std::string WavMode = "nowavplay";
  std::string Extra1;
  std::string Extra2;
};

inline constexpr std::string_view kCallMeReadError = "メッセージ通知方法情報の読み込みに失敗しました。詳細: ";
inline constexpr std::string_view kCallMeWriteError = "メッセージ通知方法情報の書き込みに失敗しました。詳細: ";

class TKorvCallMeList : public TKorvList<TKorvCallMe> {
 public:
  explicit TKorvCallMeList(std::string dataFolder) : DataFolder(std::move(dataFolder)) {}

  void Load();
  void WriteToReply(TKorvMemMsgFile& reply) const;
  std::string ListFile() const { return KorvJoinPath(DataFolder, "korcalme.txt"); }
  static std::string KeyPath();

  std::string DataFolder;
  bool CallmeByMail = false, CallmeByWAV = false, CallmeByCmd = false;
};
