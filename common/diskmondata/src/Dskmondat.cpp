// Disk monitor groups: the level blocks, load, save, copy, the group list
// and the settings list text.
#include "Dskmondat.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "korv/codec.h"
#include "korv/text.h"
#include "korvfilewrite.h"
#include "monhelper.h"
#include "mongrpops.h"

namespace {

// Both prefixes end in the detail label, so the underlying message can be appended directly with
// no separator.
constexpr std::string_view kReadPrefix = "ディスク容量監視情報の読み取りに失敗しました\n詳細:";
constexpr std::string_view kWritePrefix = "ディスク容量監視情報の書き込みに失敗しました\n詳細:";

std::string Num(std::string_view form, int i) { return std::string(form) + std::to_string(i); }

// Every failure underneath, the class library's own included, gets the prefix.
template <class F>
void Wrapped(std::string_view prefix, F&& body) {
  // Whatever leaves here is a TKorvException with the prefix in front. A TKorvException thrown
  // inside the body is caught too, so nesting one call in another would put two prefixes on the
  // message.
  try {
    body();
  } catch (const std::exception& e) {
    throw TKorvException(std::string(prefix) + e.what());
  }
}

// The file's writer finds sections whatever their case: a section that
// differs from another only in case (a hand-made "_$diskcapmoncmn" beside
// the common one) cannot be written or erased without hitting the other.
void RefuseCaseTwin(TKorvMemIniFile& ini, const std::string& section) {
  // An exact match is the section itself and passes. With "_$DiskcapMonCmn" in the file,
  // "_$diskcapmoncmn" is refused. The throw has no prefix of its own, so callers run this inside
  // Wrapped.
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const std::string& s : sections)
    if (s != section && korv::text::EqualNoCase(s, section))
      throw TKorvException("セクション[" + section + "]はセクション[" + s + "]と大文字小文字だけが異なります");
}

}  // namespace

// ---------------------------------------------------------------------------
// Level blocks

TKorvDiskNotifyInfo::TKorvDiskNotifyInfo(int level, bool reach)
    : Level(level), Reach(reach), NotifyNet(reach), NotifyPLamp(reach), NotifyCmd(reach), NotifyMail(reach),
      NotifyMsg(reach) {}

std::string TKorvDiskNotifyInfo::Caption() const {
  // The mask keeps the index inside the four texts whatever Level holds: 3 stays 3, and 5 would
  // give 1.
  static const char* const kLevel[] = {"しきい値：", "ﾚﾍﾞﾙ1：", "ﾚﾍﾞﾙ2：", "ﾚﾍﾞﾙ3："};
  return std::string(kLevel[Level & 3]) + (Reach ? "監視値に到達した時" : "監視値以前に戻った時");
}

// Builds the key of this block inside the group's section: level 2, return direction and
// "NotifyNet" give "Return2_NotifyNet". An empty name gives the bare prefix "Return2_", which the
// reader and writer below are built with.
std::string TKorvDiskNotifyInfo::KeyName(std::string_view name) const {
  char buf[96];
  // A string_view need not end in a null character, so its length is passed along. Text beyond 95
  // characters would be cut off, not overflow the buffer.
  std::snprintf(buf, sizeof buf, "%s%d_%.*s", Reach ? "Reach" : "Return", Level, static_cast<int>(name.size()),
                name.data());
  return buf;
}

// Reading, writing and copying a level block all go through this one table, so a field listed here
// takes part in all three and a field left out takes part in none. Level and Reach are not listed:
// they are not stored as values but form the prefix of the key names.
const TKorvRecordKeys<TKorvDiskNotifyInfo>& DiskLevelKeys() {
  using D = TKorvDiskNotifyInfo;
  using K = TKorvKeyKind;
  using C = TKorvNotifyCmn;  // the keys it shares with the block, as the block's table spells them
  // Built on the first call and shared from then on, which also keeps it independent of the order
  // in which static objects of other files are set up.
  static const TKorvRecordKeys<D> keys("ディスク容量監視のレベル通知",
                                       KorvJoinKeys<D>({
                                           {
                                               {{"NotifyNet", K::Flag}, &D::NotifyNet},
                                               {{"UseNetBase", K::Flag}, &D::UseNetBase},
                                           },
                                           KorvNetIdKeys<D>(),
                                           {
                                               {{KorvNotifyKey(&C::NetNotifyID), K::Id}, &D::NetNotifyID},
                                               {{KorvNotifyKey(&C::NetUserInfoType), K::Number}, &D::NetUserInfoType},
                                               {{KorvNotifyKey(&C::NetUserInfo), K::Text}, &D::NetUserInfo},
                                               {{KorvNotifyKey(&C::NetConfirm), K::Flag}, &D::NetConfirm},
                                               {{KorvNotifyKey(&C::UseNetSetting), K::Flag}, &D::UseNetSetting},
                                           },
                                           // A frame the section lacks keeps its value.
                                           KorvNetMessageKeys<D, true>(),
                                           {
                                               {{"NotifyPLamp", K::Flag}, &D::NotifyPLamp},
                                               {{"UsePLampBase", K::Flag}, &D::UsePLampBase},
                                           },
                                           KorvLampKeys<D>(),
                                           {
                                               {{"NotifyCmd", K::Flag}, &D::NotifyCmd},
                                               {{"UseCmdBase", K::Flag}, &D::UseCmdBase},
                                           },
                                           // Its failures behind the prefix, whatever they are.
                                           KorvCommandKeys<D, true>(),
                                           {
                                               {{"NotifyMail", K::Flag}, &D::NotifyMail},
                                               {{"NotifyMsg", K::Flag}, &D::NotifyMsg},
                                           },
                                       }));
  return keys;
}

void TKorvDiskNotifyInfo::ReadFromIni(TKorvMemIniFile& ini, const std::string& s) {
  // All blocks of a group lie in the same section; only this prefix, such as "Reach0_" or
  // "Return3_", keeps their keys apart. Changing Level or Reach therefore makes the block read
  // other keys.
  TKorvIniKeyReader in(ini, s, KeyName(""));
  KorvReadKeys(DiskLevelKeys().All(), in, *this);
}

void TKorvDiskNotifyInfo::WriteToIni(TKorvMemIniFile& ini, const std::string& s) const {
  // Must be the same prefix as in ReadFromIni, or a saved block would not be found again.
  TKorvIniKeyWriter out(ini, s, KeyName(""));
  KorvWriteKeys(DiskLevelKeys().All(), out, *this);
}

void TKorvDiskNotifyInfo::Assign(const TKorvDiskNotifyInfo& o) {
  if (&o == this) return;
  // Copied by hand because the key table does not hold them. The copy then reads and writes under
  // the source's key prefix.
  Level = o.Level;
  Reach = o.Reach;
  // The lists replaced, not appended: a copy onto an existing group would double them.
  KorvCopyKeys(DiskLevelKeys().All(), *this, o);
}

TKorvDiskNotifyInfoList::TKorvDiskNotifyInfoList() {
  // Fixes the order of the blocks: level 0 reach, level 0 return, level 1 reach and so on. A block
  // sits at level * 2, plus 1 for the return direction, so level 2 return is item 5. Assign pairs
  // blocks by this position.
  for (int level = 0; level < 4; ++level) {
    items_.push_back(std::make_unique<TKorvDiskNotifyInfo>(level, true));
    items_.push_back(std::make_unique<TKorvDiskNotifyInfo>(level, false));
  }
}

void TKorvDiskNotifyInfoList::ReadFromIni(TKorvMemIniFile& ini, const std::string& section) {
  for (auto& item : items_) item->ReadFromIni(ini, section);
  // These two belong to the whole list and have no level prefix. The present value is passed as
  // the default, so a missing key leaves the field as it is.
  NotifyMailAll = ini.ReadBool(section, "NotifyMailAll", NotifyMailAll);
  NotifyMsgAll = ini.ReadBool(section, "NotifyMsgAll", NotifyMsgAll);
}

void TKorvDiskNotifyInfoList::WriteToIni(TKorvMemIniFile& ini, const std::string& section) const {
  for (const auto& item : items_) item->WriteToIni(ini, section);
  ini.WriteBool(section, "NotifyMailAll", NotifyMailAll);
  ini.WriteBool(section, "NotifyMsgAll", NotifyMsgAll);
}

void TKorvDiskNotifyInfoList::Assign(const TKorvDiskNotifyInfoList& source) {
  // Source and target are built with the same layout, so equal positions mean the same level and
  // direction, and the blocks' own Level and Reach do not change here.
  for (int i = 0; i < kCount; ++i) Item(i).Assign(source.Item(i));
  NotifyMailAll = source.NotifyMailAll;
  NotifyMsgAll = source.NotifyMsgAll;
}

// ---------------------------------------------------------------------------
// Groups

TKorvDiskcapmonGrp::TKorvDiskcapmonGrp(std::string folder)
    : folder_(std::move(folder)), dataFile_(KorvJoinPath(folder_, kDiskcapMonFileName)) {}

// Fills the group from its section. Every read passes the field's present value as the default, so
// a section that does not exist raises no error: a fresh group simply keeps its initial values.
// Loading over a group already in use would likewise keep old values wherever a key is missing.
void TKorvDiskcapmonGrp::Load(const std::string& section) {
  // Taken before the file is read; Save hands the same stamp to its save turn. Taken afterwards,
  // it could stand for a state of the file newer than the values loaded here.
  Stamp.Take(kDiskcapMonRecord, section);
  TKorvMemIniFile ini(dataFile_);
  // Set before anything is read, so after a failed load the group already carries the section
  // name.
  Section = section;
  Wrapped(kReadPrefix, [&] {
    Id = ini.ReadString(section, "Id", Id);
    Comment = ini.ReadString(section, "Comment", Comment);
    MonitorInterval = ini.ReadInteger(section, "MonitorInterval", MonitorInterval);
    MonitorIntervalType = ini.ReadInteger(section, "MonitorIntervalType", MonitorIntervalType);
    RecordOnly = ini.ReadBool(section, "RecordOnly", RecordOnly);
    CalendarType = ini.ReadInteger(section, "CalendarType", CalendarType);
    ScheduleType = ini.ReadInteger(section, "ScheduleType", ScheduleType);
    CalendarFile = ini.ReadString(section, "CalendarFile", CalendarFile);
    ScheduleFile = ini.ReadString(section, "ScheduleFile", ScheduleFile);
  });
  // Stands between the two wrapped parts, so a failure in here leaves without the prefix being
  // added by this method.
  TKorvNotifyCmn::ReadFromIni(ini, section);
  Wrapped(kReadPrefix, [&] {
    // Needs the two file names read above. A named calendar file that does not exist makes the
    // whole load fail.
    KorvLoadGroupCalendars(folder_, CalendarFile, ScheduleFile, Calender, Schedule);
    RootPath = ini.ReadString(section, "RootPath", RootPath);
    LabelName = ini.ReadString(section, "LabelName", LabelName);
    FileSystem = ini.ReadString(section, "FileSystem", FileSystem);
    FileSysFlag = ini.ReadInteger(section, "FileSysFlag", FileSysFlag);
    DriveType = ini.ReadInteger(section, "DriveType", DriveType);
    TotalVolMB = ini.ReadInt64(section, "TotalVolMB", TotalVolMB);
    SystemDrive = ini.ReadBool(section, "SystemDrive", SystemDrive);
    DiskcapMonType = ini.ReadInteger(section, "DiskcapMonType", DiskcapMonType);
    DiskcapMonBy = ini.ReadInteger(section, "DiskcapMonBy", DiskcapMonBy);
    DiskcapLimitType = ini.ReadInteger(section, "DiskcapLimitType", DiskcapLimitType);
    // The limits are 64-bit because they can be amounts as well as percentages: 5000000000 would
    // not fit in 32 bits.
    DiskcapLimitLev0 = ini.ReadInt64(section, "DiskcapLimitLev0", DiskcapLimitLev0);
    DiskcapLimitLev1 = ini.ReadInt64(section, "DiskcapLimitLev1", DiskcapLimitLev1);
    DiskcapLimitLev2 = ini.ReadInt64(section, "DiskcapLimitLev2", DiskcapLimitLev2);
    DiskcapLimitLev3 = ini.ReadInt64(section, "DiskcapLimitLev3", DiskcapLimitLev3);
    Levels.ReadFromIni(ini, section);
  });
}

// Rewrites the group's section in memory and stores the file once at the end. A group with an
// empty Section is new and is given a free name; any other group replaces the section it was
// loaded from.
void TKorvDiskcapmonGrp::Save() {
  // Held until the method returns, so choosing a name, writing the section and updating the count
  // all happen in one turn. The file is opened only after it is taken.
  TKorvEntrySaveTurn turn(kDiskcapMonRecord, Section, &Stamp);
  TKorvMemIniFile ini(dataFile_);
  // The work is done on copies of the name and the file names. If anything throws, the group still
  // has its old ones, and a new group still has an empty Section and can be saved again.
  std::string section = Section;
  std::string calFile = CalendarFile, schFile = ScheduleFile;
  Wrapped(kWritePrefix, [&] {
    // One replacement of the file: a failure leaves it as it was.
    ini.BeginUpdate();
    if (section.empty()) {
      std::vector<std::string> sections;
      ini.ReadSections(sections);
      // The first function turns a number into a candidate name, the second tells whether a name
      // is taken.
      section = KorvDrawFreeName(
          [](int n) {
            // Names run from "0000" to "9998"; beyond that an empty text is returned.
            if (n > 9998) return std::string();
            char buf[16];
            // Padded to four digits: 42 becomes "0042".
            std::snprintf(buf, sizeof buf, "%04d", n);
            return std::string(buf);
          },
          [&](const std::string& name) {
            // An empty name counts as taken, so it can never become a section name. With all 9999
            // names in use the draw fails and the save ends in an exception.
            if (name.empty()) return true;
            for (const std::string& s : sections)
              if (s == name) return true;
            return false;
          });
      // The turn was opened with an empty section name, so it is told the name now that there is
      // one.
      turn.Drawn(section);
    } else {
      // Comes before the first change, so a refused group leaves the file untouched.
      RefuseCaseTwin(ini, section);
      // The old keys go first, otherwise keys this class does not write would survive the save.
      // The names are collected before deleting, so the loop does not run over a list it is
      // changing.
      std::vector<std::string> keys;
      ini.ReadSection(section, keys);
      for (const std::string& k : keys) ini.DeleteKey(section, k);
    }
    // The calendar and schedule file names are not among these writes, though their old keys were
    // deleted above; KorvSaveGroupCalendars takes care of them further down.
    ini.WriteString(section, "Id", Id);
    ini.WriteString(section, "Comment", Comment);
    ini.WriteInteger(section, "MonitorInterval", MonitorInterval);
    ini.WriteInteger(section, "MonitorIntervalType", MonitorIntervalType);
    ini.WriteBool(section, "RecordOnly", RecordOnly);
    ini.WriteInteger(section, "CalendarType", CalendarType);
    ini.WriteInteger(section, "ScheduleType", ScheduleType);
    ini.WriteString(section, "RootPath", RootPath);
    ini.WriteString(section, "LabelName", LabelName);
    ini.WriteString(section, "FileSystem", FileSystem);
    ini.WriteInteger(section, "FileSysFlag", FileSysFlag);
    ini.WriteInteger(section, "DriveType", DriveType);
    ini.WriteInt64(section, "TotalVolMB", TotalVolMB);
    ini.WriteBool(section, "SystemDrive", SystemDrive);
    ini.WriteInteger(section, "DiskcapMonType", DiskcapMonType);
    ini.WriteInteger(section, "DiskcapMonBy", DiskcapMonBy);
    ini.WriteInteger(section, "DiskcapLimitType", DiskcapLimitType);
    ini.WriteInt64(section, "DiskcapLimitLev0", DiskcapLimitLev0);
    ini.WriteInt64(section, "DiskcapLimitLev1", DiskcapLimitLev1);
    ini.WriteInt64(section, "DiskcapLimitLev2", DiskcapLimitLev2);
    ini.WriteInt64(section, "DiskcapLimitLev3", DiskcapLimitLev3);
    Levels.WriteToIni(ini, section);
  });
  // Outside the wrapper, as in Load: a failure here passes without the prefix.
  TKorvNotifyCmn::WriteToIni(ini, section);
  Wrapped(kWritePrefix, [&] {
    // Needs the final section name, because the files are named after it: section "0100" gives
    // "CAL0100.cal". calFile and schFile come back with the names to keep.
    KorvSaveGroupCalendars(ini, folder_, section, Calender, Schedule, calFile, schFile);
    UpdateMonGroupCount(dataFile_, kDiskcapMonCmnSection);
    ini.UpdateFile();
  });
  // Only a stored group takes its new name and files.
  Section = section;
  CalendarFile = calFile;
  ScheduleFile = schFile;
}

// Copies the settings but not the identity in the file: Section, Stamp, CalendarFile and
// ScheduleFile stay the target's own. CopyGroup depends on this, since a target that took over the
// source's Section would be saved over the source. Id is copied and has to be set again by the
// caller.
void TKorvDiskcapmonGrp::Assign(const TKorvDiskcapmonGrp& o) {
  if (&o == this) return;
  Id = o.Id;
  Comment = o.Comment;
  MonitorInterval = o.MonitorInterval;
  MonitorIntervalType = o.MonitorIntervalType;
  RecordOnly = o.RecordOnly;
  CalendarType = o.CalendarType;
  ScheduleType = o.ScheduleType;
  TKorvNotifyCmn::Assign(o);
  KorvCopyGroupCalendars(Calender, Schedule, o.Calender, o.Schedule);
  RootPath = o.RootPath;
  LabelName = o.LabelName;
  FileSystem = o.FileSystem;
  FileSysFlag = o.FileSysFlag;
  DriveType = o.DriveType;
  TotalVolMB = o.TotalVolMB;
  SystemDrive = o.SystemDrive;
  DiskcapMonType = o.DiskcapMonType;
  DiskcapMonBy = o.DiskcapMonBy;
  DiskcapLimitType = o.DiskcapLimitType;
  DiskcapLimitLev0 = o.DiskcapLimitLev0;
  DiskcapLimitLev1 = o.DiskcapLimitLev1;
  DiskcapLimitLev2 = o.DiskcapLimitLev2;
  DiskcapLimitLev3 = o.DiskcapLimitLev3;
  Levels.Assign(o.Levels);
}

// Appends twelve lines to out and keeps what is already there. Values without a text of their own
// leave the part after "=" empty; they do not fail.
void TKorvDiskcapmonGrp::WriteReport(std::string& out) const {
  auto line = [&](const std::string& s) { out += s + "\r\n"; };
  line(std::string(51, '-'));
  line("[" + Id + "]");
  // The mount point names the drive here.
  line("ドライブ名=" + RootPath);
  line("ラベル名=" + LabelName);
  line("ファイルシステム=" + FileSystem);
  std::string kind;
  // RecordOnly wins over the monitor type, which is then not looked at. A type such as 2 leaves
  // the text empty.
  if (RecordOnly) kind = "使用状況出力";
  else if (DiskcapMonType == 0) kind = "未使用監視";
  else if (DiskcapMonType == 1) kind = "使用監視";
  line("監視種別=" + kind);
  std::string unit;
  // A record-only group shows a single blank here, not an empty text. For amounts, any limit type
  // other than 0 means kB, so 7 does as well as 1.
  if (RecordOnly) unit = " ";
  else if (DiskcapMonBy == 0) unit = "率(%)";
  else if (DiskcapMonBy == 1) unit = DiskcapLimitType != 0 ? "容量値(kB)" : "容量値(MB)";
  line("監視単位=" + unit);
  static const char* const kIntervalUnit[] = {"秒毎", "分毎", "時間毎", "日毎", "週毎", "月毎"};
  std::string interval = std::to_string(MonitorInterval);
  // The range check guards the array. 30 with type 2 gives "30時間毎"; with type 6 the bare number
  // "30" remains.
  if (MonitorIntervalType >= 0 && MonitorIntervalType <= 5) interval += kIntervalUnit[MonitorIntervalType];
  line("監視間隔=" + interval);
  // The four limit lines are written even without values, so every group has the same number of
  // lines.
  if (RecordOnly) {
    line("しきい値=");
    line("レベル３=");
    line("レベル２=");
    line("レベル１=");
  } else {
    // The threshold comes first, then the levels from 3 down to 1, in the order of the explanatory
    // lines at the top of the list.
    line("しきい値=" + std::to_string(DiskcapLimitLev0));
    line("レベル３=" + std::to_string(DiskcapLimitLev3));
    line("レベル２=" + std::to_string(DiskcapLimitLev2));
    line("レベル１=" + std::to_string(DiskcapLimitLev1));
  }
}

// Puts the explanatory lines, each starting with ";", before the groups and a blank line after
// each group. The groups are only borrowed, must not be null and appear in the order given. With
// no groups the explanation alone is returned.
std::string DiskcapMonReportText(const std::vector<const TKorvDiskcapmonGrp*>& groups) {
  std::string out;
  for (const char* c :
       {";[監視グループ名]", ";ドライブ名=監視対象ドライブ名", ";ラベル名=監視対象ドライブのラベル名",
        ";ファイルシステム=監視対象ドライブのファイルシステム", ";監視種別=グループ内で設定した種別",
        ";監視単位=グループ内で設定した単位", ";監視間隔=グループ内で設定した間隔",
        ";しきい値=グループ内で設定した監視値(しきい値)", ";レベル３=グループ内で設定した警告段階の監視値(レベル３)",
        ";レベル２=グループ内で設定した警告段階の監視値(レベル２)",
        ";レベル１=グループ内で設定した警告段階の監視値(レベル１)"})
    out += std::string(c) + "\r\n";
  out += "\r\n";
  for (const TKorvDiskcapmonGrp* g : groups) {
    g->WriteReport(out);
    out += "\r\n";
  }
  return out;
}

// ---------------------------------------------------------------------------
// The group list

TKorvDiskcapmonGrpList::TKorvDiskcapmonGrpList(std::string folder)
    : folder_(std::move(folder)), dataFile_(KorvJoinPath(folder_, kDiskcapMonFileName)) {
  // The folder has to exist before the first group or common setting can be stored in it.
  if (!KorvDirExists(folder_)) KorvForceDirectories(folder_);
}

void TKorvDiskcapmonGrpList::LoadCommonSettings() {
  // The read prefix is not used for the common settings. A TKorvException passes unchanged and any
  // other exception is turned into one with the same text, so callers have one type to catch.
  try {
    TKorvMemIniFile ini(dataFile_);
    CalendarType = ini.ReadInteger(kDiskcapMonCmnSection, "CalendarType", CalendarType);
    ScheduleType = ini.ReadInteger(kDiskcapMonCmnSection, "ScheduleType", ScheduleType);
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(e.what());
  }
  // Outside the try block, since LoadGroups wraps its own failures.
  LoadGroups();
}

void TKorvDiskcapmonGrpList::LoadGroups() {
  // Item pointers handed out earlier by FindById or FindBySection must not be used after this. If
  // reading then fails, the list stays empty or partly filled.
  FreeAll();
  Wrapped(kReadPrefix, [&] {
    TKorvMemIniFile ini(dataFile_);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const std::string& s : sections) {
      // The comparison is exact: a section that differs from the common name only in case is
      // listed as a group.
      if (s == kDiskcapMonCmnSection) continue;
      // Only the few values the list needs are read. Calendar files are not opened, so a group
      // that can no longer be loaded is still listed and can be deleted.
      auto item = std::make_unique<TKorvDiskcapmonGrpVItem>();
      item->Section = s;
      item->Id = ini.ReadString(s, "Id", "");
      item->Comment = ini.ReadString(s, "Comment", "");
      item->DiskcapMonType = ini.ReadInteger(s, "DiskcapMonType", 0);
      item->RecordOnly = ini.ReadBool(s, "RecordOnly", false);
      Add(std::move(item));
    }
  });
}

void TKorvDiskcapmonGrpList::SaveCommonSettings() {
  TKorvStoreTurn turn(kDiskcapMonCmnRecord);
  TKorvMemIniFile ini(dataFile_);
  // Both values reach the file in a single replacement.
  ini.BeginUpdate();
  ini.WriteInteger(kDiskcapMonCmnSection, "CalendarType", CalendarType);
  ini.WriteInteger(kDiskcapMonCmnSection, "ScheduleType", ScheduleType);
  ini.UpdateFile();
}

// Compares the whole Id, case included, and returns the first match in list order, or null. The
// list keeps ownership; the pointer is good until the item is deleted or the groups are loaded
// again.
TKorvDiskcapmonGrpVItem* TKorvDiskcapmonGrpList::FindById(const std::string& id) const {
  for (const auto& item : Items())
    if (item && item->Id == id) return item.get();
  return nullptr;
}

TKorvDiskcapmonGrpVItem* TKorvDiskcapmonGrpList::FindBySection(const std::string& section) const {
  for (const auto& item : Items())
    if (item && item->Section == section) return item.get();
  return nullptr;
}

// Removes the group's files, its section and then its list entry, without loading the group, so
// one with a missing calendar can be deleted too. A section that is not in the list is ignored
// without a message.
void TKorvDiskcapmonGrpList::DeleteGroup(const std::string& section,
                                         const std::function<void(const std::string&)>& onFileError) {
  TKorvDiskcapmonGrpVItem* item = FindBySection(section);
  if (!item) return;
  {
    TKorvStoreTurn turn(kDiskcapMonRecord);
    turn.Claim(section);  // not while its editor has it open
    TKorvMemIniFile ini(dataFile_);
    try {
      // Checked before any file is deleted. A refusal goes to the callback, if there is one, and
      // both the data file and the list keep the group.
      Wrapped(kWritePrefix, [&] { RefuseCaseTwin(ini, section); });
    } catch (const TKorvException& e) {
      if (onFileError) onFileError(e.what());
      return;
    }
    // Must run while the section still exists, because the names of the files to delete are stored
    // in it. A file that cannot be deleted is reported, and the deletion of the group goes on.
    KorvDeleteGroupFiles(ini, section, folder_, onFileError);
    ini.BeginUpdate();
    ini.EraseSection(section);
    UpdateMonGroupCount(dataFile_, kDiskcapMonCmnSection);
    ini.UpdateFile();
  }
  // Last, so an exception while the file is being written leaves the entry in the list.
  Delete(IndexOf(item));
}

void TKorvDiskcapmonGrpList::CopyGroup(const std::string& sourceId, const std::string& newId) {
  // One turn from the look-up to the save: the group written over is claimed there.
  TKorvStoreTurn turn(kDiskcapMonRecord);
  // Read afresh inside the turn, so the look-ups work on the sections now in the file and not on
  // an older list.
  LoadGroups();
  TKorvDiskcapmonGrpVItem* from = FindById(sourceId);
  if (!from) throw TKorvException("コピー元が見つかりません");
  {
    TKorvDiskcapmonGrp source(folder_), target(folder_);
    source.Load(from->Section);
    // An existing target is loaded for its Section, stamp and file names, which Assign leaves
    // alone, so its own section is overwritten. If newId is unknown, Section stays empty and Save
    // draws a new name.
    if (TKorvDiskcapmonGrpVItem* to = FindById(newId)) target.Load(to->Section);
    target.Assign(source);
    // Assign has just copied the source's Id, so without this line both groups would bear the same
    // one.
    target.Id = newId;
    target.Save();
  }
  // Brings the new or changed group into the list; item pointers from before the copy are no
  // longer valid.
  LoadGroups();
}

// Loads every group in full, since the list items hold neither limits nor drive data. The output
// file is touched only once the whole text exists, so one group that cannot be loaded ends the
// report and leaves an existing file as it was.
void TKorvDiskcapmonGrpList::WriteReport(const std::string& path) const {
  std::vector<std::unique_ptr<TKorvDiskcapmonGrp>> groups;
  std::vector<const TKorvDiskcapmonGrp*> view;
  for (const auto& item : Items()) {
    if (!item) continue;
    auto g = std::make_unique<TKorvDiskcapmonGrp>(folder_);
    g->Load(item->Section);
    // The raw pointer stays valid after the move below: only the owner moves, not the group it
    // points to.
    view.push_back(g.get());
    groups.push_back(std::move(g));
  }
  const std::string text = DiskcapMonReportText(view);
  const auto r = korv::files::ReplaceFileDurably(path, korv::codec::StoredText(text));
  if (!r) throw TKorvException("ファイルの書き込みに失敗しました.\nファイル名: " + path);
}
