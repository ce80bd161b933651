// The contact-input monitor definition data: the register "rincn.dat" (one
// section per unit address), one unit file "RLM<key>.dat" per unit with its
// entries (a unit, or the channels of a unit behind a selector), their relay
// actions and unit-operation commands, and the common settings under
// Setting\RLMon. Qt-free: contactset, contactlist and their tests link it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvdat.h"
#include "korvstore.h"

inline constexpr std::string_view kRelayMonListFile = "rincn.dat";
inline constexpr std::string_view kRelayMonCommon = "Common";
inline constexpr std::string_view kRelayMonSettingsKey = "Setting\\RLMon";
inline constexpr std::string_view kRlReadErrorPrefix = "読み込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kRlWriteErrorPrefix = "書き込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kRlListErrorPrefix = "グループ一覧の読み込みに失敗しました\n詳細: ";
inline constexpr std::string_view kRlRegErrorPrefix = "レジストリ情報の読み込みに失敗しました\n詳細：";
inline constexpr std::string_view kRlRegisterErrorPrefix = "接点入力監視情報の読み込みに失敗しました\n詳細：";
inline constexpr std::string_view kRlDeleteFileError = "ファイルの削除に失敗しました.\nファイル名: ";

// The group list program's receiver, and the head of every edit lock name:
// the settings window locks an entry under it, the list probes the lock.
inline constexpr const char* kRelayMonMutex = "KorvaneKORRelayMonMutex";
std::string RelayMonLockName(const std::string& key, int unitType, int channel);

// One entry of a unit file: id "<key>_<unit type>_<channel>" (unit type 1
// network, 2 serial; channel 0 without a selector), so its edit lock is
// RelayMonLockName; the entry's settings window holds it while it is open.
inline constexpr TKorvRecordKind kRelayMonRecord{60, "RelayMon", "接点入力監視", "KorvaneKORRelayMonMutex_",
                                                 "接点入力監視の設定ウィンドウ"};
std::string RelayMonRecordId(const std::string& key, int unitType, int channel);
// The common settings (Setting\RLMon): id ""; the list's settings dialog holds it.
inline constexpr TKorvRecordKind kRelayMonPropRecord{60, "RelayMon", "接点入力監視の共通設定", "KorvaneKORRelayMonPropMutex",
                                                     "接点入力監視の設定ダイアログ"};

// lib/inputchk of the installation.
std::string KorvInputChkDir();
// The register's section of a serial unit: "\\.\COM<n>".
std::string RelayMonComName(int comNo);
// The interval limits: minutes 1-999 (else 60), days 1-31 (else 1), any
// other unit becomes hours 1-24 (else 1).
void RelayMonLimitInterval(int32_t& time, int32_t& unit);

class TKorvRlMonCmdInfo {
 public:
  void Set(std::string command, std::string parameter, std::string comment);
  // "<program>" <parameters>; a line without its opening quote is split
  // into words instead.
  void SetFromCommandLine(std::string_view commandLine, std::string_view comment);
  // The stored line cannot carry a double quote in the program: raises.
  void Write(TKorvMemIniFile& file, int number, std::string_view section) const;
  void Assign(const TKorvRlMonCmdInfo& o) { *this = o; }
  std::string CommandLine() const { return "\"" + Command + "\" " + Parameter; }

  std::string Command, Parameter, Comment;
};

class TKorvRlMonRelayItem : public TKorvList<TKorvRlMonCmdInfo> {
 public:
  void SetOn(bool on) { IsOn = on; }
  void SetRelayNo(int no) { RelayNo = no; }
  // Relay number and direction from the section's name.
  void Read(TKorvMemIniFile& file, std::string_view sectionName);
  void Write(TKorvMemIniFile& file, bool useChannel, int channel) const;
  std::string SectionName(bool useChannel, int channel) const;
  void Assign(const TKorvRlMonRelayItem& o);
  // The command list alone (the unit-operation lists).
  void ReadCommands(TKorvMemIniFile& file, std::string_view section);
  void WriteCommands(TKorvMemIniFile& file, std::string_view section) const;

  bool IsSet = true, IsOn = true;
  int32_t RelayNo = 0;
  bool ExeParallel = false;
};

void ClearRlMonCmdInfoList(TKorvList<TKorvRlMonCmdInfo>& list);

class TKorvRelayMonItem : public TKorvList<TKorvRlMonRelayItem> {
 public:
  // folder: the data folder (KorvInputChkDir() when empty).
  TKorvRelayMonItem(int unitType, bool useChannel, int channel, std::string folder = {});
  virtual ~TKorvRelayMonItem() = default;

  virtual void LoadFromFile(const std::string& path);
  // Empty path: a new unit file under a freshly drawn key.
  virtual void SaveToFile(const std::string& path);
  virtual void Read(TKorvMemIniFile& file);
  // The unit file in one replacement, then the unit's section of rincn.dat
  // in another; a failure leaves each file as it was.
  virtual void Write(TKorvMemIniFile& file);
  std::string FindFileOfAddress(const std::string& address);
  std::string FindFileOfComPort(int comNo) { return FindFileOfAddress(RelayMonComName(comNo)); }
  void Assign(const TKorvRelayMonItem& o);
  // "Relay" or "CHN<n>-Relay".
  std::string RelayPrefix() const;
  std::string Key(std::string_view plain) const;  // the per-channel form when UseChannel
  std::string UnitAddress() const { return UnitType == 2 ? RelayMonComName(ComNo) : IPAddress; }

  std::string Folder;
  bool IsNew = true;
  std::string IPAddress, Port, Comment, FileKey;
  std::string Relay = "0";
  int32_t ComNo = 1;
  int32_t UnitType;
  bool UseChannel;
  int32_t Channel;
  int32_t ConvType = 0, SamplingTimer = 0, InputType = -1;
  int32_t MonIntervalTime = 1, MonIntervalUnit = 1;
  bool SetMonInterval = false, DetectActive = false, DetectDie = false, NotifyStart = false;
  TKorvRlMonRelayItem ActiveCommands, DieCommands;
  // The entry's record id (its key, unit type and channel).
  std::string RecordId() const;
  TKorvLoadStamp Stamp;  // the turn of the last LoadFromFile
};

class TKorvRelayMon {
 public:
  TKorvRelayMon() = default;
  TKorvRelayMon(bool useChannel, int channel) : Channel(channel), UseChannel(useChannel) {}
  virtual ~TKorvRelayMon() = default;
  virtual void Read(TKorvMemIniFile& file);
  virtual void Write(TKorvMemIniFile& file);
  // UnitType from the register section naming this file.
  void ReadType();
  int GetChannel() const { return Channel; }

  int32_t Channel = 0;
  std::string IPAddress, FileKey, Comment, FileName, Port;
  int32_t ComNo = 0, UnitType = 0;
  bool UseChannel = false;
};

class TKorvRelayMonList : public TKorvList<TKorvRelayMon> {
 public:
  TKorvRelayMonList() : ExeParallel(true) {}
  explicit TKorvRelayMonList(std::string folder) : Folder(std::move(folder)) {}

  void Load();
  // Never fails: the first value missing or unreadable ends the reading.
  void LoadSettings();
  // In the common settings' store turn (refused while their dialog in
  // another program is open, or when loaded outside the turn).
  void SaveSettings() const;
  TKorvLoadStamp Stamp;  // the turn of the last LoadSettings
  TKorvRelayMon* FindByAddress(const std::string& address, bool useChannel, int channel) const;
  TKorvRelayMon* FindByComPort(int comNo, bool useChannel, int channel) const;
  TKorvRelayMon* CountByAddress(const std::string& address, int* counter) const;
  TKorvRelayMon* CountByComPort(int comNo, int* counter) const;
  // A unit file that cannot be removed goes to onFileError (the
  // kRlDeleteFileError text) and the deletion goes on.
  void Delete(const TKorvRelayMon& entry, const std::function<void(const std::string&)>& onFileError = {});
  // The settings and commands of source's unit file put under dest's
  // address, selector use and channel: into dest's own file and key when
  // overwrite, else into the file of dest's unit (or a new one).
  void CopyDefinition(const TKorvRelayMon& source, const TKorvRelayMon& dest, bool overwrite) const;

  std::string Folder;
  int32_t IntervalTime = 180, ConnectMode = 2, MaxRelayNo = 4;
  std::string Port;
  bool ExeParallel = false;
  int32_t ConvType = 1, InputType = 0, MonIntervalTime = 1, MonIntervalUnit = 1;

 private:
  TKorvRelayMon* CountMatches(const std::function<bool(const TKorvRelayMon&)>& match, int* counter) const;
};
