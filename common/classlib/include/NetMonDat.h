// Network-monitor groups: one INI file in the network-monitor folder
// (TKorvRegDat::GetNetMonDir), "netmon_o.dat" or "netmon_p.dat" as the
// registry value NetMonType selects, one section per group named by four
// digits, with the group's settings, parent nodes ("ParentCount",
// "ParentNode%d") and hosts ("Host<n>").
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "KvNotify.h"
#include "cascdat.h"
#include "korvdat.h"
#include "korvkeys.h"
#include "korvstore.h"

// One network-monitor group: id "O_<section>" or "P_<section>" by the file
// it lies in; the group's settings window holds its lock while it is open.
inline constexpr TKorvRecordKind kNetMonRecord{40, "NetMon", "ネットワーク監視グループ", "KorvaneNMonMutex_",
                                               "ネットワーク監視のプロパティ"};
// The network-monitor settings (registry Setting\NetMon, calnet.000,
// schnet.000): id ""; the main window's property dialog holds it.
inline constexpr TKorvRecordKind kNetMonPropRecord{40, "NetMon", "ネットワーク監視の設定", "KorvaneNMonPropMutex",
                                                   "ネットワーク監視のプロパティ"};
// The record id of a section of netmon_o.dat (firstKind) or netmon_p.dat.
inline std::string NMonRecordId(bool firstKind, std::string_view section) {
  return std::string(firstKind ? "O_" : "P_") + std::string(section);
}

inline constexpr std::string_view kNMonReadErrorPrefix = "読み込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kNMonWriteErrorPrefix = "書き込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kNMonListErrorPrefix = "一覧の取得に失敗しました\n詳細: ";
inline constexpr std::string_view kNMonDeleteErrorText = "ファイルの削除に失敗しました.\nファイル名: ";
inline constexpr std::string_view kNMonCopySourceMissing = "コピー元が見つかりません";

// One host. Stored form: comma text of host name, IP address, segment name
// (missing fields stay empty). A parent node uses host name and IP address.
class TKorvNMonItem {
 public:
  virtual ~TKorvNMonItem() = default;
  // A text without any field raises std::out_of_range.
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  // A line of a host list file (hostlist.h): fields 1, 2 and 3 to 8 into
  // HostName, IPAddress and HostFields, each field present; the others keep
  // their texts.
  void SetFromHostLine(std::string_view text);
  const std::string& SegmentKey() const { return HostFields[3]; }  // field 6

  std::string HostName;
  std::string IPAddress;
  std::string SegmentName;
  std::array<std::string, 6> HostFields;  // host list fields 3 to 8, carried unchanged
  bool IsParent = false;  // the host is one of the group's parent nodes
  std::string Alias;      // from the host name alias list, just before an export
};

using TKorvNMonItemList = TKorvList<TKorvNMonItem>;

// One group; the list holds its hosts. Fields carry their key names.
class TKorvNMonGroup : public TKorvList<TKorvNMonItem> {
 public:
  TKorvNMonGroup();
  ~TKorvNMonGroup() override;

  // Every field back to its construction value; calendar and schedule
  // objects dropped; hosts and parent nodes kept.
  void Clear();
  // Reads the group of section Section from the file; hosts and parent nodes
  // are replaced. Failures: TKorvException behind kNMonReadErrorPrefix.
  void Load(const std::string& fileName);
  // Writes the group (a new section when Section is empty); firstKind picks
  // the "_o" names of calendar and schedule files, else "_p". In the
  // group's store turn: refused while its window in another program has it
  // open, or when loaded outside the turn (EKorvStoreOutsideTurn).
  // Failures: TKorvException behind kNMonWriteErrorPrefix.
  void Save(const std::string& fileName, bool firstKind);

  // Each parent node's and host's alias from the host name alias list (the
  // first entry of the same host name, letter case ignored), else empty.
  void ApplyAliases();
  // Parent nodes and hosts as a CP932 text file with CR LF line ends.
  // Failures: TKorvException "監視ホスト一覧の出力に失敗しました。詳細:%s".
  void ExportHostList(const std::string& path) const;

  int GetParentCount() const { return Parents.Count(); }
  // None for a position outside the list.
  TKorvNMonItem* GetParent(int index) const;

  std::string ID;       // the group's name
  std::string Section;  // four digits, empty until first saved
  std::string Comment;
  int Zone = 0;
  int LastHostFile = 0;
  std::string FilterString;
  bool FilterCondition = false;
  int CalenderType = 0;
  int ScheduleType = 0;
  std::string CalenderFile;  // in the network-monitor folder
  std::string SchesuleFile;
  std::unique_ptr<TKorvCalender> Calender;
  std::unique_ptr<TKorvMonSchedule> Schedule;
  bool UseTel = false;
  std::string TelNo;
  std::string TelMessage;
  int TelMessageType = 0;
  bool UseBell = false;
  std::string BellNo;
  std::string BellMessage;
  int BellMsgType = 2;
  std::string BellCorp;
  bool UseMail = false;
  std::string MailAddr;
  std::string MailFile;
  bool UseCatcher = false;
  std::string CatcherAddress;
  std::string CatcherNo;
  std::string CatcherPassword;  // enciphered form (TKorvCrypt)
  std::string CatcherFile;
  bool UseNet = false;
  std::string NetID;
  std::string NetTelMsg;
  int NetTelMsgType = 0;
  std::string NetBellMsg;
  int NetBellMsgType = 2;
  std::string NetMailFile;
  std::string NetCatchFile;
  bool NetNoNofifyID = false;
  bool UseFax = false;
  std::string FaxNo;
  bool UseCommand = false;
  std::string Command;
  int CommandType = 0;
  bool UsePLamp = false;
  int PLampOn = 1;
  bool PLampAutoOff = false;
  int PLampInterval = 60;
  std::string RelayNo = "0";
  int PLampComNo = 0;
  bool PLampRemote = false;
  std::string PLampAddr;
  int PLampType = 0;
  std::string PLampPass;  // enciphered form, as the settings program hands it over
  std::string PLampPortName;
  int PLampChannelNo = 0;
  int PLampRelayCorp = 0;
  // The keys a test added to the notification block's table.
  TKorvNotifyAddedKeys NotifyAdded;
  TKorvNMonItemList Parents;
  TKorvLoadStamp Stamp;  // the turn of the last Load
};

// The group's keys, bound to its members: "ID" to "PLampRelayCorp" in the
// order the file stores them, then the four of the calendar and schedule,
// which the file holds after the parent nodes and hosts (any key added
// after them, too). The load, the save and the web console's reply and
// request all take the group's keys from it.
TKorvRecordKeys<TKorvNMonGroup>& NMonGroupKeys();

// A group section name: four digits "0000" to "9998".
bool IsNMonSectionName(std::string_view name);

// Text without the characters of set at both ends (set and text as UTF-8;
// a character is taken whole).
std::string TrimCharsBoth(std::string_view text, std::string_view set);

// One row of the group list.
class TKorvNMonGrpVItem {
 public:
  virtual ~TKorvNMonGrpVItem() = default;
  std::string Name;  // "ID"
  std::string Section;
  std::string Comment;
};

// The groups of the file in use and the network-monitor settings of the
// registry (Setting\NetMon below the product root).
class TKorvNMonGroupList : public TKorvList<TKorvNMonGrpVItem> {
 public:
  explicit TKorvNMonGroupList(std::string folder) : Folder(std::move(folder)) {}

  // Registry values, then LoadViews. The key cannot be opened:
  // "レジストリキー%sが開けません"; NetMonType or NetMonAction missing: the
  // registry error's own message.
  void LoadSettings();
  void SaveSettings();
  // One row per section of the file in use, in file order (a missing file
  // gives none). Failures: TKorvException behind kNMonListErrorPrefix.
  void LoadViews();
  std::string GetFileName() const;
  TKorvNMonGrpVItem* GetItem(int index) const { return Get(index); }
  // Exact comparison of the name ("ID") / of the section.
  TKorvNMonGrpVItem* FindById(std::string_view name) const;
  TKorvNMonGrpVItem* FindByName(std::string_view section) const;
  // Copies the group named sourceName to newName (over the group of that
  // name when one exists), in one turn. No source: TKorvException "コピー元が見つかりません".
  void CopyGroup(const std::string& sourceName, const std::string& newName);
  // Deletes the group's calendar and schedule files and its section, in one
  // turn with the group claimed; undeletable files are reported through
  // ErrorMessage.
  void DeleteGroup(const std::string& section);

  // Where undeletable files are reported (the GUI programs show an error
  // box). By default the text goes to standard error.
  static std::function<void(const std::string& text)> ErrorMessage;

  std::string Folder;
  int NetMonType = 0;  // 0 "netmon_o.dat", else "netmon_p.dat"
  int NetMonAction = 1;
  int NetMonIvalTime = 180;
  int NetMonTimeOut = 3;
  std::string NetMonOVW_DLLpath;
  int NetMonCalType = 0;
  int NetMonSchType = 0;
  TKorvLoadStamp Stamp;  // the turn of the last LoadSettings
};
