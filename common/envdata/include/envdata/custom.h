// Customisation entries (Setting\CustomFile, read only here) and trigger
// commands (Setting\Command): one registry subkey per entry, made by the
// installation; these classes never create or delete an entry.
#pragma once

#include <string>

#include "korvdat.h"

class TKorvOptionCustomize {
 public:
  explicit TKorvOptionCustomize(std::string key = "") : Key(std::move(key)) {}
  virtual ~TKorvOptionCustomize() = default;
  void LoadFromRegistry(TRegistryEx& reg);

  std::string Key;
  std::string DispName;
  std::string CustomFileName;  // relative to the installation folder
  std::string Explanation;
  int Index = 0;  // -1 sorts last
  bool DirectOpen = false;
  bool ShowWindows = true;
};

class TKorvOptionCusList : public TKorvList<TKorvOptionCustomize> {
 public:
  // Raises TKorvException "カスタマイズ設定の読み込みに失敗しました\n詳細: ...".
  void Load();
  // Ascending Index, entries with -1 after all others.
  void SortByIndex();
};

class TKorvOptionCmd {
 public:
  explicit TKorvOptionCmd(std::string key = "") : Key(std::move(key)) {}
  virtual ~TKorvOptionCmd() = default;
  void LoadFromRegistry(TRegistryEx& reg);
  void SaveToRegistry(TRegistryEx& reg) const;

  std::string Key;
  std::string DispName;
  std::string Command;
  int Index = 0;
};

class TKorvOptionCmdList : public TKorvList<TKorvOptionCmd> {
 public:
  // A missing Setting\Command gives an empty list. Raises TKorvException
  // "コマンド設定の読み込みに失敗しました\n詳細: ...".
  void Load();
  // Writes into the existing subkeys; raises TKorvException
  // "コマンド設定の書き込みに失敗しました\n詳細: ...".
  void Save();
};
