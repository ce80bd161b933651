// Pager services (Setting\PokeBell): one subkey per installed service and
// the default service, pager device and message splitting. The services are
// installed; these classes never create or delete one. The web-console
// commands carry them in INI form ("PokeBell-<Name>" sections).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "korvdat.h"
#include "korvmsgfile.h"

class TKorvOptionBellList;

class TKorvOptionBell {
 public:
  explicit TKorvOptionBell(std::string name) : Name(std::move(name)) {}
  virtual ~TKorvOptionBell() = default;

  virtual void WriteToRegistry(TRegistryEx& reg) const;
  virtual void ReadFromRegistry(TRegistryEx& reg);
  // Name, DispName, IsDefault, Index, MaxMsgLenType and PokebellType.
  virtual void Assign(const TKorvOptionBell& other);
  // The exchange form of the web-console commands.
  virtual void WriteToIni(TKorvMemMsgFile& msg) const;
  virtual void ReadFromIni(TKorvMemIniFile& ini, const std::string& section);
  virtual std::string KindText() const = 0;
  std::string Section() const { return "PokeBell-" + Name; }

  TKorvOptionBellList* Owner = nullptr;
  std::string Name;
  std::string DispName;
  bool IsDefault = false;
  int32_t Index = 0;
  int32_t MediaType = 1;
  int32_t PokebellType = 1;
  int32_t MaxMsgLenType = 0;
};

class TKorvOptionBellNorm : public TKorvOptionBell {
 public:
  using TKorvOptionBell::TKorvOptionBell;
  void WriteToRegistry(TRegistryEx& reg) const override;
  void ReadFromRegistry(TRegistryEx& reg) override;
  void WriteToIni(TKorvMemMsgFile& msg) const override;
  void ReadFromIni(TKorvMemIniFile& ini, const std::string& section) override;
  std::string KindText() const override { return "SMS"; }

  std::string Suffix;
  int MaxMessageLength = 0;
  int WaitTime = 0;
  int WaitPass = 0;
};

class TKorvOptionBellCenter : public TKorvOptionBellNorm {
 public:
  using TKorvOptionBellNorm::TKorvOptionBellNorm;
  void WriteToRegistry(TRegistryEx& reg) const override;
  void ReadFromRegistry(TRegistryEx& reg) override;
  void WriteToIni(TKorvMemMsgFile& msg) const override;
  void ReadFromIni(TKorvMemIniFile& ini, const std::string& section) override;
  std::string KindText() const override { return "センター経由"; }

  std::string CenterNumber;
  int WaitNo = 0;
  std::string PrefixDialNo;
  int PrefixDialWaitTime = 5;
};

class TKorvOptionBellInet : public TKorvOptionBell {
 public:
  using TKorvOptionBell::TKorvOptionBell;
  void WriteToRegistry(TRegistryEx& reg) const override;
  void ReadFromRegistry(TRegistryEx& reg) override;
  void WriteToIni(TKorvMemMsgFile& msg) const override;
  void ReadFromIni(TKorvMemIniFile& ini, const std::string& section) override;
  std::string KindText() const override { return "インターネット経由"; }

  std::string CenterAddr;
};

class TKorvOptionBellList : public TKorvList<TKorvOptionBell> {
 public:
  // Raises TKorvException "SMS設定の読み込みに失敗しました\n詳細: ...".
  void Load();
  // Raises TKorvException "SMS設定の書き込みに失敗しました\n詳細: ...".
  void Save();
  // Only DefaultUse; never reports anything.
  void SaveDefault();
  void SetCurrent(TKorvOptionBell* bell);
  TKorvOptionBell* GetCurrent() const { return current_; }
  // 1 normal, 2 centre, 3 and 4 internet; null for other media types.
  std::unique_ptr<TKorvOptionBell> CreateItem(const std::string& name, int mediaType);

  // The exchange form: section PokeBell and one PokeBell-<Name> section per
  // service. LoadFromIni replaces the content.
  void WriteToIni(TKorvMemMsgFile& msg) const;
  void LoadFromIni(TKorvMemIniFile& ini);

  char PokebellDevice = 'T';  // 'M' modem, 'T' trigger phone
  bool Separation = true;

 private:
  void SortAndPickDefault(const std::string& defaultUse);
  TKorvOptionBell* current_ = nullptr;
};

// Ascending Index; 0 when either side is missing.
int ComparePriority(const TKorvOptionBell* a, const TKorvOptionBell* b);
