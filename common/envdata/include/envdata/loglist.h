// Log kinds: Setting\Log with the log folder and mailing period, one subkey
// per log kind.
#pragma once

#include <string>

#include "korvdat.h"

class TKorvOptionLog {
 public:
  explicit TKorvOptionLog(std::string ident = "") : Ident(std::move(ident)) {}
  virtual ~TKorvOptionLog() = default;

  // From the key the caller opened. Raises TKorvException.
  void ReadFromRegistry(TRegistryEx& reg);
  void WriteToRegistry(TRegistryEx& reg) const;
  // "しない"; "<n>日毎", "<n>週毎", "<n>月毎", "<n>kBになったとき"; else empty.
  std::string GetRefreshText() const;
  bool HasShortLogName() const { return PrefixPresent; }

  bool PrefixPresent = false;
  std::string Ident;
  std::string DispName;
  std::string FileName;
  int RefreshType = 2;
  int RefreshCycle = 1;
  bool MailToAdmin = false;
  int ShowLogViewer = 1;
  int Index = 0;
  bool PreviousGeneration = false;
  std::string ShortLogName;
  std::string LogFontName = "ＭＳ Ｐゴシック";
  // Where a viewer found the file and keeps its working copies; never stored.
  std::string LogDir;
  std::string CopyDir;
};

class TKorvOptionLogList : public TKorvList<TKorvOptionLog> {
 public:
  // Raises TKorvException "ログ設定の読み込みに失敗しました\n詳細: ...".
  void Load();
  void LoadEntries();
  // As Load, with only the entry whose key is named ident (as stored, case
  // and all), if there is one: what a lookup of one log needs.
  void LoadOne(const std::string& ident);
  void SortByIndex();
  // Raises TKorvException "ログ設定の書き込みに失敗しました\n詳細: ...".
  void Save();
  // The longest prefix (bytes) of the kinds shown in the viewer; 0 when none.
  int MaxPrefixLength() const;

  int MailCycleType = 1;
  int MailCycle = 1;
  std::string LogFolder;
};
