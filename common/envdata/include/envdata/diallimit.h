// The dial restriction rules of the settings window: one rule set of the
// dial restriction rule library, moved to and from <install>/lib/kvnDlLim.ini.
#pragma once

#include <string>

struct KorvDlim;

class TKorvDialLimit {
 public:
  TKorvDialLimit() = default;
  ~TKorvDialLimit();
  TKorvDialLimit(const TKorvDialLimit&) = delete;
  TKorvDialLimit& operator=(const TKorvDialLimit&) = delete;

  // Creates the set and fills it from the rule file. Raises TKorvException
  // ("ダイヤル制限設定の読み込みに失敗しました\n詳細: <code name>"; an error of
  // the installation data passes unchanged).
  void Load();
  // Writes the set back, keeping the dial histories the file gained since
  // the load for every rule that still exists. Raises TKorvException
  // ("ダイヤル制限設定の書き込みに失敗しました\n詳細: <code name>").
  void Save();
  // The path of the rule file.
  static std::string RuleFile();

  KorvDlim* Handle() const { return set_; }

 private:
  KorvDlim* set_ = nullptr;
};
