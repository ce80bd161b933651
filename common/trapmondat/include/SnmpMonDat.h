// The SNMP trap monitor definition data: the groups of "SnmpMon.dat" (trap
// conditions, notification block, own calendar and schedule), the group
// list with the monitor-wide settings, and the text listing. Qt-free:
// traplist, trapgrped and their tests link it; trapmonsvc reads the same file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KvNotify.h"
#include "cascdat.h"
#include "korvdat.h"
#include "korvstore.h"
#include "mongrplist.h"

inline constexpr std::string_view kSnmpMonFileName = "SnmpMon.dat";
inline constexpr std::string_view kSnmpMonCmnSection = "_$SnmpMonCmn";
inline constexpr std::string_view kSnmpMonCalendarFile = "calsnmp.000";
inline constexpr std::string_view kSnmpMonScheduleFile = "schsnmp.000";
// Edit lock of one group, followed by its section name; the list's receiver.
inline constexpr TKorvRecordKind kSnmpMonRecord{47, "SnmpMon", "SNMPトラップ監視グループ", "KorvaneSnmpMonMutex_Grp_",
                                                "SNMPトラップ監視の設定ウィンドウ"};
// The common settings: the turn only, no window holds them.
inline constexpr TKorvRecordKind kSnmpMonCmnRecord{47, "SnmpMon", "SNMPトラップ監視の共通設定", "", ""};
inline constexpr std::string_view kSnmpMonGrpLockPrefix = kSnmpMonRecord.LockPrefix;
inline constexpr std::string_view kSnmpMonMainLock = "KorvaneSnmpMonMutex_Main";
inline constexpr std::string_view kSnmpMonReadErrorPrefix = "SNMPﾄﾗｯﾌﾟ監視情報の読み取りに失敗しました\n詳細:";
inline constexpr std::string_view kSnmpMonWriteErrorPrefix = "SNMPﾄﾗｯﾌﾟ監視情報の書き込みに失敗しました\n詳細:";

// Unsigned 32-bit numbers: leading white space, an optional sign, digits up
// to the first other character, all modulo 2^32; no digits give 0.
uint32_t TextToUInt(std::string_view text);
std::string UIntToText(uint32_t value);
std::string IntToText(int32_t value);

// One text entry of a condition list (an enterprise OID, a specific-trap
// number, an agent address, a community name, a source address).
class TKorvSnmpEntry {
 public:
  TKorvSnmpEntry() = default;
  explicit TKorvSnmpEntry(std::string value) : Value(std::move(value)) {}
  void Assign(const TKorvSnmpEntry& other) { Value = other.Value; }
  std::string Value;
};
class TKorvSnmpEnterPrise : public TKorvSnmpEntry { using TKorvSnmpEntry::TKorvSnmpEntry; };
class TKorvSnmpSpecific : public TKorvSnmpEntry { using TKorvSnmpEntry::TKorvSnmpEntry; };
class TKorvSnmpAgent : public TKorvSnmpEntry { using TKorvSnmpEntry::TKorvSnmpEntry; };
class TKorvSnmpCommunity : public TKorvSnmpEntry { using TKorvSnmpEntry::TKorvSnmpEntry; };
class TKorvSnmpSourceIP : public TKorvSnmpEntry { using TKorvSnmpEntry::TKorvSnmpEntry; };

// A list of entries with its block of the text listing.
template <class T>
class TKorvSnmpEntryList : public TKorvList<T> {
 public:
  explicit TKorvSnmpEntryList(std::string_view name) : name_(name) {}
  void AssignList(const TKorvSnmpEntryList& other) {
    if (&other == this) return;
    this->FreeAll();
    this->AppendCopies(other);
  }
  // "<name>" and "全てのTrapを通報" when all traps pass, else one line per entry.
  void WriteListing(std::string& out, bool all) const;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};
using TKorvSnmpEnterPriseList = TKorvSnmpEntryList<TKorvSnmpEnterPrise>;
using TKorvSnmpAgentList = TKorvSnmpEntryList<TKorvSnmpAgent>;
using TKorvSnmpCommunityList = TKorvSnmpEntryList<TKorvSnmpCommunity>;
using TKorvSnmpSourceIPList = TKorvSnmpEntryList<TKorvSnmpSourceIP>;

// One variable-binding condition ("BindingInfoEntry%d"): three elements
// (object, 0 OR / 1 AND, 0) without value comparison, else six (kind,
// comparison, value or lower bound, upper bound).
class TKorvSnmpBinding {
 public:
  std::string ToCommaText() const;
  // Takes what is there; a number that is not one ends the decoding, the
  // fields before keeping their new values.
  void FromCommaText(std::string_view text);
  void Assign(const TKorvSnmpBinding& other) { *this = other; }

  std::string ObjectId;
  int32_t Combination = 0;
  int32_t ValueKind = 1;  // 1 Integer32, 2 UInteger32, 3 counter, 4 gauge, 5 time, 6 string, 7 OID, 8 IpAddress
  int32_t Compare = 1;    // 0 by kind, 1 =, 2 !=, 3 <=, 4 >=, 5 within, 6 outside
  uint32_t MinValue = 0;  // signed for kind 1
  uint32_t MaxValue = 0xFFFFFFFFu;
  std::string TextValue;
  bool ValueSpecified = false;
};

class TKorvSnmpBindingList : public TKorvList<TKorvSnmpBinding> {
 public:
  void AssignList(const TKorvSnmpBindingList& other) {
    if (&other == this) return;
    FreeAll();
    AppendCopies(other);
  }
  void WriteListing(std::string& out, bool all) const;
};

// The generic-trap part: its kinds and the specific-trap numbers.
class TKorvSnmpGeneric : public TKorvList<TKorvSnmpSpecific> {
 public:
  void Assign(const TKorvSnmpGeneric& other);
  void WriteListing(std::string& out, bool all) const;

  bool ColdStart = false;
  bool WarmStart = false;
  bool LinkDown = false;
  bool LinkUp = false;
  bool AuthFailure = false;
  bool EnterPriseSpecific = false;
  bool egpNeighborLoss = false;
  bool SpecificTrapAll = true;
};

class TKorvSnmpMonGrp : public TKorvNotifyCmn {
 public:
  // folder: the trap monitor folder (lib/SnmpMon).
  explicit TKorvSnmpMonGrp(std::string folder);

  // Raises TKorvException kSnmpMonReadErrorPrefix + cause; the notification
  // block's own texts pass unchanged.
  void Load(const std::string& section);
  // One replacement of the file; a new group draws its section name first.
  // Raises kSnmpMonWriteErrorPrefix + cause. In the group's store turn
  // (refused while its editor in another program has it open, or when it
  // was loaded outside the turn).
  void Save();
  // Every setting but the section and the calendar and schedule file names.
  void Assign(const TKorvSnmpMonGrp& other);
  // The group's block of the text listing (CR LF line ends).
  void WriteListing(std::string& out) const;

  std::string FileName;
  std::string DataDir;
  std::string Id;
  std::string Section;
  std::string Comment;
  int32_t CalendarType = 0;
  int32_t ScheduleType = 0;
  std::string CalendarFile;
  std::string ScheduleFile;
  std::unique_ptr<TKorvCalender> Calendar;
  std::unique_ptr<TKorvMonSchedule> Schedule;
  bool MonitorAllTrap = true;
  bool MonitorEnterPriseId = false;
  TKorvSnmpEnterPriseList EnterPriseIds{"enterpriseID"};
  bool MonitorBindingInfo = false;
  TKorvSnmpBindingList Bindings;
  bool MonitorGenericTrap = false;
  TKorvSnmpGeneric Generic;
  bool MonitorAgentAddr = false;
  TKorvSnmpAgentList AgentAddrs{"agentAddress"};
  bool MonitorCommunityName = false;
  TKorvSnmpCommunityList CommunityNames{"ｺﾐｭﾆﾃｨ名"};
  bool MonitorSourceAddr = false;
  TKorvSnmpSourceIPList SourceAddrs{"sourceAddress"};
  TKorvLoadStamp Stamp;  // the turn of the last Load
};

// What the list window shows of a group.
class TKorvSnmpMonGrpVItem : public TKorvMonGroupRow {};

class TKorvSnmpMonGrpList : public TKorvMonGroupList<TKorvSnmpMonGrpList, TKorvSnmpMonGrpVItem, TKorvSnmpMonGrp> {
 public:
  // Creates the folder (and its parents) when missing, and a file holding
  // the common section with its defaults when there is no file.
  explicit TKorvSnmpMonGrpList(std::string folder);

  static constexpr std::string_view kCommonSection = kSnmpMonCmnSection;
  static constexpr const TKorvRecordKind& kRecord = kSnmpMonRecord;
  static constexpr const TKorvRecordKind& kCommonRecord = kSnmpMonCmnRecord;
  static constexpr std::string_view kReadErrorPrefix = kSnmpMonReadErrorPrefix;
  static const std::vector<KorvGroupKey<TKorvSnmpMonGrpList>>& CommonKeys();
  static std::string ListingText(const std::vector<const TKorvSnmpMonGrp*>& groups);

  bool NoAutoStart = true;
  bool NoNotify = false;
  std::string MessageForStop;
  int32_t MonitorInterval = 10;
  bool NoLimitation = true;
};

// The listing text of the groups (UTF-8, CR LF).
std::string SnmpMonListingText(const std::vector<const TKorvSnmpMonGrp*>& groups);
