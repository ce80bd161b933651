// File monitor groups: entries, load, save, copy, export; the group list.
#include "Kvfilemon.h"

#include <locale.h>
#include <strings.h>
#include <wctype.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <variant>

#include "korv/codec.h"
#include "korv/path.h"
#include "korvstrings.h"
#include "mongrpops.h"
#include "svcctllib.h"
#include "korv/filemode.h"

namespace {

using G = TKorvFileMonGrp;
using KeyDef = KorvGroupKey<G>;

// Keys from Id to PwSourcePass, in written order, ArriveDateTime excepted
// (it is written after ArriveExpType).
const KeyDef kHeadKeys[] = {
    {"Id", &G::Id},
    {"Comment", &G::Comment},
    {"FileMonType", &G::FileMonType},
    {"MonitorInterval", &G::MonitorInterval},
    {"MonitorIntervalUnit", &G::MonitorIntervalUnit},
    {"AlarmSaveMadeFile", &G::AlarmSaveMadeFile},
    {"ArriveExpType", &G::ArriveExpType},
};
// Written directly after ArriveDateTime. Load, Save and Assign all walk these tables, so a setting
// added here is read, stored and copied without further code, and its place in the table is its
// place in the file. Entries made with KorvNotifyKeyFor take their key from the shared
// notification definition instead of a literal.
const KeyDef kBodyKeys[] = {
    {"FileArrived", &G::FileArrived},
    {"FilterString", &G::FilterString},
    {"FilterCondition", &G::FilterCondition},
    {"CalendarType", &G::CalendarType},
    {"ScheduleType", &G::ScheduleType},
    {"UseTel", &G::UseTel},
    {"TelNo", &G::TelNo},
    {"TelMessage", &G::TelMessage},
    {"UseBell", &G::UseBell},
    {"BellNo", &G::BellNo},
    {"BellMessage", &G::BellMessage},
    {"BellMsgType", &G::BellMsgType},
    {"BellCorp", &G::BellCorp},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::UseMail, &G::UseMail)},
    {"MailAddr", &G::MailAddr},
    {"MailFile", &G::MailFile},
    {"MailType", &G::MailType},
    {"MailFileAttach", &G::MailFileAttach},
    {"UseCatcher", &G::UseCatcher},
    {"CatcherAddress", &G::CatcherAddress},
    {"CatcherNo", &G::CatcherNo},
    {{.Key = "CatcherPassword", .Kind = TKorvKeyKind::Text, .Secret = true}, &G::CatcherPassword},  // enciphered
    {"CatcherFile", &G::CatcherFile},
    {"CatcherType", &G::CatcherType},
    {"AgentFileAttach", &G::AgentFileAttach},
    {"SaveFile", &G::SaveFile},
    {"SaveFolder", &G::SaveFolder},
    {"ExistOverWrite", &G::ExistOverWrite},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::UseNet, &G::UseNet)},
    {"NetID", &G::NetID},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetTelMsg, &G::NetTelMsg)},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetBellMsg, &G::NetBellMsg)},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetBellMsgType, &G::NetBellMsgType)},
    {"NetMailFile", &G::NetMailFile},
    {"NetMailType", &G::NetMailType},
    {"NetCatchFile", &G::NetCatchFile},
    {"NetCatchType", &G::NetCatchType},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetBoardMsg, &G::NetBoardMsg)},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetBoardMsgType, &G::NetBoardMsgType)},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetNotifyID, &G::NetNotifyID)},
    {"NetFileAttach", &G::NetFileAttach},
    {"NetWwwFile", &G::NetWwwFile},
    {"NetWwwMsgType", &G::NetWwwMsgType},
};
// After the media block.
const KeyDef kBackupKeys[] = {
    {"UseBackUp", &G::UseBackUp},
    {"Ext_Notify_Type", &G::Ext_Notify_Type},
    {"Ext_Notify_Val", &G::Ext_Notify_Val},
};
// Kept apart from kBackupKeys because the quoted Ext_Notify_ValDate and Ext_Notify_ValDetail,
// which need their own code, are written between the two tables.
const KeyDef kTailKeys[] = {
    {"Ext_Notify_Interval", &G::Ext_Notify_Interval},
    {"Ext_Notify_Unit", &G::Ext_Notify_Unit},
    {"Ext_Notify_UnitType", &G::Ext_Notify_UnitType},
};

constexpr std::string_view kLoadPrefix = "読み込みに失敗しました.\n詳細: ";
constexpr std::string_view kSavePrefix = "書き込みに失敗しました.\n詳細: ";
constexpr std::string_view kListPrefix = "ファイル監視グループ情報の読込みに失敗しました.\n詳細： ";
constexpr std::string_view kEntriesPrefix = "監視ファイル一覧の読込みに失敗しました.\n詳細： ";

// The quoted-text encoding: the first and the last character dropped.
std::string Unquote(const std::string& v) { return v.size() >= 2 ? v.substr(1, v.size() - 2) : std::string(); }

// Raises EConvertError for text that is no number, an empty item included; callers that allow an
// empty item test for it first.
int ToInt(const std::string& s) { return KorvStrToInt(s); }

// Drops blanks and control characters at both ends. The cast matters: UTF-8 bytes from 0x80 up
// would be negative as signed char and would be cut off as blanks.
std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Case folding of the user locale for file names (UTF-8 in memory), each
// character decoded here: the C library's decoder follows the process's
// locale, which a library has no business setting.
std::wstring Folded(const std::string& utf8) {
  // Made once, at the first call, and kept for the life of the process. If it cannot be made, the
  // loop falls back to towlower and so to the process's locale.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::wstring out;
  for (size_t at = 0; at < utf8.size();) {
    const size_t n = korv::codec::Utf8SequenceLength(utf8, at);
    // A byte that starts no valid sequence is taken over as it is. Stepping by one keeps the loop
    // moving and lets two names with the same stray bytes still compare equal.
    if (n == 0) {
      out.push_back(static_cast<unsigned char>(utf8[at]));
      ++at;
      continue;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data() + at);
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 89 this gives 3, then (3 << 6) | 9 = 0xC9, which folds to 0xE9, the same
    // value that C3 A9 gives.
    uint32_t cp = n == 1 ? p[0] : p[0] & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    const auto wc = static_cast<wint_t>(cp);
    out.push_back(static_cast<wchar_t>(loc ? towlower_l(wc, loc) : towlower(wc)));
    at += n;
  }
  return out;
}

// Equal bytes settle it without folding; only differing names pay for the decoding.
bool SameFileName(const std::string& a, const std::string& b) { return a == b || Folded(a) == Folded(b); }

}  // namespace

// ---------------------------------------------------------------------------
// Free helpers

std::string FileMonKindText(int kind) {
  // Kinds are stored numbers with a gap at 3, so an unknown value from the file still gets a text,
  // that of kFileMonCreate.
  switch (kind) {
    case kFileMonUpdate:
      return "更新監視";
    case kFileMonDelete:
      return "削除監視";
    case kFileMonDeadline:
      return "期限監視";
    default:
      return "作成監視";
  }
}

// Section "0003" gives "KorvaneFileMonMutex_Grp_0003". The prefix comes from kFileMonRecord, the
// record kind that also names the store turns, so the window lock and the turns agree on it.
std::string MakeGroupMutexName(const std::string& section) {
  return std::string(kFileMonRecord.LockPrefix) + section;
}

bool IsFileMonSectionKey(std::string_view key) {
  if (key.size() != 4) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  // Matches the range Save draws from, which ends at 9998.
  return key != "9999";
}

std::string FileMonSettingsDir() { return TKorvRegDat::GetLibDir() + "/FileMon"; }
std::string FileMonServiceDir() { return TKorvRegDat::GetServiceDataDir() + "/FileMon"; }

bool KorvIsServiceActive() {
  KorvServiceStatus status{};
  uint32_t error = 0;
  // A failed query counts as running, so LoadFileEntries then reads the service's copy. A service
  // that is known to be starting, stopping or paused counts as not active.
  if (!KorvGetSrvcStatus(&status, &error)) return true;
  return status.dwCurrentState == KORV_SERVICE_RUNNING;
}

// The examples are paths after mapping. "/srv/drop/" gives {"/srv/drop", "*.*"}, "/a.txt" gives
// {"/", "a.txt"}, "a.txt" gives {"", "a.txt"}, and an empty path gives two empty parts, without
// "*.*".
std::pair<std::string, std::string> FileMonSplitPath(std::string_view configured) {
  const std::string p = korv::path::MapWindowsPath(configured);
  std::string folder, pattern;
  if (p.empty()) return {folder, pattern};
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    pattern = p;
  } else {
    folder = p.substr(0, slash);
    pattern = p.substr(slash + 1);
    // A file directly under the root leaves an empty folder part, which would otherwise look like
    // a name without any folder.
    if (folder.empty()) folder = "/";
  }
  if (pattern.empty()) pattern = "*.*";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The loop above has cut further slashes, so "/srv/drop//" and "/srv/drop/" yield the same
  // folder and thus the same hold key; a lone "/" is kept.
  return {folder, pattern};
}

std::string FileMonHoldKey(std::string_view folder, std::string_view pattern) {
  return korv::path::Join(folder, pattern);
}

std::string FileMonHoldKey(std::string_view configured) {
  const auto [folder, pattern] = FileMonSplitPath(configured);
  return FileMonHoldKey(folder, pattern);
}

// ---------------------------------------------------------------------------
// Entries

std::string TKorvFileMonFileInfo::ToText() const {
  // The position of an item is its meaning, and FromText reads by the same positions. A new item
  // can therefore only go at the end.
  std::vector<std::string> items{std::to_string(NotifyLength), DeleteOnDetect ? "1" : "0", FileName,
                                 std::to_string(NotifyPart),   ExtraFlag ? "1" : "0",      ExtraText,
                                 Comment};
  // The optional items go out together or not at all. With only LaterItems set, SubFolders and
  // LocationType must still be written, or the later items would slide into positions 7 and 8 at
  // the next read.
  if (SubFolders || LocationType != 2 || !LaterItems.empty()) {
    items.push_back(SubFolders ? "1" : "0");
    items.push_back(std::to_string(LocationType));
    items.insert(items.end(), LaterItems.begin(), LaterItems.end());
  }
  return KorvCommaText(items);
}

// An item that is absent leaves its field as it was, so a shorter text from the file keeps the
// defaults of a new object. When a number fails to convert, the fields of the items behind it have
// already been set.
void TKorvFileMonFileInfo::FromText(std::string_view text) {
  const std::vector<std::string> items = KorvSplitCommaText(text);
  const size_t n = items.size();
  if (n > 9) LaterItems.assign(items.begin() + 9, items.end());
  // Empty reads as the monitor reads it: no sub-folders, a plain path.
  if (n > 8) LocationType = items[8].empty() ? 2 : ToInt(items[8]);
  if (n > 7) SubFolders = !items[7].empty() && ToInt(items[7]) != 0;
  if (n > 6) Comment = items[6];
  if (n > 5) ExtraText = items[5];
  if (n > 4) ExtraFlag = ToInt(items[4]) != 0;
  if (n > 3) NotifyPart = ToInt(items[3]);
  if (n > 2) FileName = items[2];
  if (n > 1) DeleteOnDetect = ToInt(items[1]) != 0;
  if (n > 0) NotifyLength = ToInt(items[0]);
}

// Also copies MonType, which ToText does not store. The MethodTexts of the derived class are not
// part of this copy.
void TKorvFileMonFileInfo::Assign(const TKorvFileMonFileInfo& o) {
  NotifyLength = o.NotifyLength;
  DeleteOnDetect = o.DeleteOnDetect;
  FileName = o.FileName;
  NotifyPart = o.NotifyPart;
  ExtraFlag = o.ExtraFlag;
  ExtraText = o.ExtraText;
  Comment = o.Comment;
  SubFolders = o.SubFolders;
  LocationType = o.LocationType;
  LaterItems = o.LaterItems;
  MonType = o.MonType;
}

std::string TKorvFileMonBackup::ToText() const {
  return KorvCommaText({std::to_string(Kind), Folder, ServerAddress, Password, Overwrite ? "1" : "0"});
}

// Absent items keep their present values, as in TKorvFileMonFileInfo. The password is taken over
// as stored, still enciphered.
void TKorvFileMonBackup::FromText(std::string_view text) {
  const std::vector<std::string> items = KorvSplitCommaText(text);
  const size_t n = items.size();
  if (n > 4) Overwrite = ToInt(items[4]) != 0;
  if (n > 3) Password = items[3];
  if (n > 2) ServerAddress = items[2];
  if (n > 1) Folder = items[1];
  if (n > 0) Kind = ToInt(items[0]);
}

void TKorvFileMonBackup::Assign(const TKorvFileMonBackup& o) {
  Kind = o.Kind;
  Folder = o.Folder;
  ServerAddress = o.ServerAddress;
  Password = o.Password;
  Overwrite = o.Overwrite;
}

// The two flags keep their present values when their keys are missing, while the list itself is
// always refilled.
void TKorvFileMonBackupList::Load(TKorvMemIniFile& ini, const std::string& section) {
  SaveMadeFile = ini.ReadBool(section, "SaveMadeFile", SaveMadeFile);
  FileTreatment = ini.ReadBool(section, "FileTreatment", FileTreatment);
  const int n = ini.ReadInteger(section, "BackupCount", 0);
  FreeAll();
  for (int i = 0; i < n; ++i) {
    auto b = std::make_unique<TKorvFileMonBackup>();
    const std::string v = ini.ReadString(section, KorvNumberedKey("BackupEntry%d", i), "");
    // An entry with no value still adds a backup with default settings, so the list has as many
    // items as BackupCount says. Monitored files and commands differ here: their empty entries are
    // skipped.
    if (!v.empty()) b->FromText(v);
    Add(std::move(b));
  }
}

// Calls no UpdateFile: the writes belong to the batch that TKorvFileMonGrp::Save has opened, and
// reach the file together with the rest of the group.
void TKorvFileMonBackupList::Save(TKorvMemIniFile& ini, const std::string& section) const {
  TKorvStoreTurn turn(kFileMonRecord);  // within the group's save
  ini.WriteBool(section, "SaveMadeFile", SaveMadeFile);
  ini.WriteBool(section, "FileTreatment", FileTreatment);
  ini.WriteInteger(section, "BackupCount", Count());
  for (int i = 0; i < Count(); ++i) ini.WriteString(section, KorvNumberedKey("BackupEntry%d", i), Get(i)->ToText());
}

void TKorvFileMonBackupList::Assign(const TKorvFileMonBackupList& other) {
  SaveMadeFile = other.SaveMadeFile;
  FileTreatment = other.FileTreatment;
  // Needed before FreeAll, which would empty the very list to be copied.
  if (&other == this) return;
  FreeAll();
  AppendCopies(other);
}

std::string TKorvFileMonExCmd::ToText() const { return KorvCommaText({Command, Parameter}); }

void TKorvFileMonExCmd::FromText(std::string_view text) {
  const std::vector<std::string> items = KorvSplitCommaText(text);
  // TKorvFileMonGrp::Load skips empty values before it gets here, so this concerns other callers
  // and texts that split into nothing.
  if (items.empty()) throw std::out_of_range("List index out of bounds (0)");
  Command = items[0];
  // A missing parameter clears the old one, unlike the other entry types, which keep a field whose
  // item is absent.
  Parameter = items.size() >= 2 ? items[1] : std::string();
}

void TKorvFileMonExCmd::Assign(const TKorvFileMonExCmd& o) {
  Command = o.Command;
  Parameter = o.Parameter;
}

void TKorvFileMonExtInfo::Assign(const TKorvFileMonExtInfo& o) {
  Target = o.Target;
  VarName = o.VarName;
  EndType = o.EndType;
  EndString = o.EndString;
}

// ---------------------------------------------------------------------------
// Group

TKorvFileMonGrp::TKorvFileMonGrp(std::string folder)
    : DataFile(KorvJoinPath(folder, kFileMonFileName)), folder_(std::move(folder)) {
  // A new group starts with the present local time as its arrival time. Load replaces month, day,
  // hour, minute and weekday only, so Year and Second stay those of the construction.
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  ArriveDateTime.Year = static_cast<uint16_t>(t.tm_year + 1900);
  ArriveDateTime.Month = static_cast<uint16_t>(t.tm_mon + 1);
  ArriveDateTime.Day = static_cast<uint16_t>(t.tm_mday);
  ArriveDateTime.Hour = static_cast<uint16_t>(t.tm_hour);
  ArriveDateTime.Minute = static_cast<uint16_t>(t.tm_min);
  ArriveDateTime.Second = static_cast<uint16_t>(t.tm_sec);
  // tm_wday counts from 0 for Sunday, the record from 1: Sunday 0 becomes 1, Saturday 6 becomes 7.
  ArriveDateTime.DayOfWeek = static_cast<uint16_t>(t.tm_wday + 1);
}

TKorvFileMonGrp::~TKorvFileMonGrp() = default;

// Expects a newly made group: monitored files, commands and extended values are appended to their
// lists, and only Backups empties itself first.
void TKorvFileMonGrp::Load(const std::string& section) {
  // Taken before the file is read. Save passes the same stamp to its turn, which uses it to refuse
  // a group that was loaded outside the turn.
  Stamp.Take(kFileMonRecord, section);
  TKorvMemIniFile ini(DataFile);
  Section = section;
  KorvWithErrorPrefix(kLoadPrefix, [&] {
    KorvReadGroupKeys(ini, section, *this, kHeadKeys);
    const std::string arrive = ini.ReadString(section, "ArriveDateTime", "");
    // A missing or blank value leaves the time set by the constructor.
    if (!Trimmed(arrive).empty()) {
      std::vector<std::string> parts;
      SplitString(arrive, parts, "/");
      // Stored order is month/day/hour/minute/weekday: "12/31/23/59/3" sets Month 12, Day 31, Hour
      // 23, Minute 59 and DayOfWeek 3. Fewer parts leave the remaining fields alone, and parts
      // after the fifth are ignored.
      uint16_t* targets[] = {&ArriveDateTime.Month, &ArriveDateTime.Day, &ArriveDateTime.Hour,
                             &ArriveDateTime.Minute, &ArriveDateTime.DayOfWeek};
      for (size_t i = 0; i < parts.size() && i < 5; ++i) *targets[i] = static_cast<uint16_t>(ToInt(parts[i]));
    }
    KorvReadGroupKeys(ini, section, *this, kBodyKeys);
    KorvReadMediaNotify(ini, section, *this);
    KorvReadGroupKeys(ini, section, *this, kBackupKeys);
    // The default is wrapped in quotes because Unquote always drops the first and last character.
    // With the key missing, a present value abc goes in as 'abc' and comes out as abc.
    Ext_Notify_ValDate = Unquote(ini.ReadString(section, "Ext_Notify_ValDate", "'" + Ext_Notify_ValDate + "'"));
    Ext_Notify_ValDetail =
        Unquote(ini.ReadString(section, "Ext_Notify_ValDetail", "'" + Ext_Notify_ValDetail + "'"));
    KorvReadGroupKeys(ini, section, *this, kTailKeys);
    CalendarFile = ini.ReadString(section, "CalendarFile", CalendarFile);
    ScheduleFile = ini.ReadString(section, "ScheduleFile", ScheduleFile);
    // Must follow the two reads above, which supply the file names.
    KorvLoadGroupCalendars(folder_, CalendarFile, ScheduleFile, Calendar, Schedule);

    const int files = ini.ReadInteger(section, "FileCount", 0);
    for (int i = 0; i < files; ++i) {
      const std::string v = ini.ReadString(section, KorvNumberedKey("MonFile%d", i), "");
      // Empty entries are passed over, so Files can hold fewer items than FileCount, and the next
      // Save closes the gaps: MonFile0 and MonFile2 come back as MonFile0 and MonFile1.
      if (v.empty()) continue;
      auto f = std::make_unique<TKorvFileMonFileInfo>();
      f->FromText(v);
      // FileMonType comes from kHeadKeys, so those must be read before this loop.
      f->MonType = FileMonType;
      Files.Add(std::move(f));
    }
    Backups.Load(ini, section);
    const int cmds = ini.ReadInteger(section, KorvNotifyListKey(TKorvNotifyList::Commands).Def.Key, 0);
    for (int i = 0; i < cmds; ++i) {
      const std::string v = ini.ReadString(section, KorvNotifyListEntry(TKorvNotifyList::Commands, i), "");
      if (v.empty()) continue;
      auto c = std::make_unique<TKorvFileMonExCmd>();
      c->FromText(v);
      Commands.Add(std::move(c));
    }
    const int values = ini.ReadInteger(section, "Ext_ValTotalCount", 0);
    for (int i = 0; i < values; ++i) {
      const std::string mon = ini.ReadString(section, KorvNumberedKey("Ext_ValMon%d", i), "");
      // Save writes an empty target as two quotes, so both forms mean that there is no entry.
      if (mon.empty() || mon == "''") continue;
      auto x = std::make_unique<TKorvFileMonExtInfo>();
      x->Target = Unquote(mon);
      x->VarName = ini.ReadString(section, KorvNumberedKey("Ext_ValName%d", i), "");
      x->EndType = ini.ReadInteger(section, KorvNumberedKey("Ext_ValEnd%d_Type", i), 1);
      // Any other number is treated as ending at a blank.
      if (x->EndType != 0 && x->EndType != 1) x->EndType = 1;
      x->EndString = Unquote(ini.ReadString(section, KorvNumberedKey("Ext_ValEnd%d_String", i), ""));
      ExtValues.Add(std::move(x));
    }
  });
}

// Builds the whole section in the in-memory INI object, replaces the file once, and only then
// changes the group's own members. Values that the save alters are therefore kept in locals or
// copies until UpdateFile has returned.
void TKorvFileMonGrp::Save() {
  // For a new group Section is still empty here; the turn learns the key through Drawn once it has
  // been chosen.
  TKorvEntrySaveTurn turn(kFileMonRecord, Section, &Stamp);
  // A new installation has no file monitor folder until the first group.
  KorvForceDirectories(folder_);
  TKorvMemIniFile ini(DataFile);
  KorvWithErrorPrefix(kSavePrefix, [&] {
    // One replacement of the file: a failure leaves it as it was.
    ini.BeginUpdate();
    std::string section = Section;
    // A new group gets a four-digit key, 7 giving "0007". Beyond 9998 the first function returns
    // an empty name, which the second reports as taken, so neither 9999 nor a longer number can be
    // drawn. Existing sections are compared without regard to case.
    if (section.empty()) {
      std::vector<std::string> sections;
      ini.ReadSections(sections);
      section = KorvDrawFreeName(
          [](int n) {
            if (n > 9998) return std::string();
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d", n);
            return std::string(buf);
          },
          [&](const std::string& name) {
            if (name.empty()) return true;
            for (const std::string& s : sections)
              if (::strcasecmp(s.c_str(), name.c_str()) == 0) return true;
            return false;
          });
      turn.Drawn(section);
    } else {
      // The old keys go first because numbered entries are written only up to the new count. A
      // group shrinking from three files to two would otherwise keep its old MonFile2.
      std::vector<std::string> keys;
      ini.ReadSection(section, keys);
      for (const std::string& k : keys) ini.DeleteKey(section, k);
    }
    // Ext_Notify_Val repeats, in quotes, whichever of the two values Ext_Notify_Type selects: type
    // 1 the date, type 2 the detail. Any other type stores it empty.
    std::string extVal;
    if (Ext_Notify_Type == 1) extVal = "'" + Ext_Notify_ValDate + "'";
    if (Ext_Notify_Type == 2) extVal = "'" + Ext_Notify_ValDetail + "'";

    KorvWriteGroupKeys(ini, section, *this, kHeadKeys);
    ini.WriteString(section, "ArriveDateTime",
                    JoinStrings({std::to_string(ArriveDateTime.Month), std::to_string(ArriveDateTime.Day),
                                 std::to_string(ArriveDateTime.Hour), std::to_string(ArriveDateTime.Minute),
                                 std::to_string(ArriveDateTime.DayOfWeek)},
                                "/"));
    KorvWriteGroupKeys(ini, section, *this, kBodyKeys);
    KorvWriteMediaNotify(ini, section, *this);
    // Goes key by key because two of the three are not stored as the member holds them: UseBackUp
    // is written as false for the delete and deadline kinds, and Ext_Notify_Val as the text built
    // above. The table still sets the order.
    for (const KeyDef& k : kBackupKeys) {
      const std::string_view name = k.Def.Key;
      if (name == "UseBackUp")
        ini.WriteBool(section, name, FileMonType == kFileMonDelete || FileMonType == kFileMonDeadline ? false : UseBackUp);
      else if (name == "Ext_Notify_Val")
        ini.WriteString(section, name, extVal);
      else
        KorvWriteGroupKeys(ini, section, *this, std::initializer_list<KeyDef>{k});
    }
    // Both values are stored whatever the type is, so the one not selected survives a save and is
    // there again when the type is switched back.
    ini.WriteString(section, "Ext_Notify_ValDate", "'" + Ext_Notify_ValDate + "'");
    ini.WriteString(section, "Ext_Notify_ValDetail", "'" + Ext_Notify_ValDetail + "'");
    KorvWriteGroupKeys(ini, section, *this, kTailKeys);

    ini.WriteInteger(section, "FileCount", Files.Count());
    for (int i = 0; i < Files.Count(); ++i) {
      // The flag is cleared on a copy, so a failed save leaves the group's own entry unchanged.
      // The entry itself is cleared only after UpdateFile.
      TKorvFileMonFileInfo copy;
      copy.Assign(*Files.Get(i));
      if (UseBackUp) copy.DeleteOnDetect = false;
      ini.WriteString(section, KorvNumberedKey("MonFile%d", i), copy.ToText());
    }
    Backups.Save(ini, section);
    ini.WriteInteger(section, KorvNotifyListKey(TKorvNotifyList::Commands).Def.Key, Commands.Count());
    for (int i = 0; i < Commands.Count(); ++i)
      ini.WriteString(section, KorvNotifyListEntry(TKorvNotifyList::Commands, i), Commands.Get(i)->ToText());
    // Locals, since saving the calendars may choose new names, and the members may take these only
    // once the file has been replaced.
    std::string calFile = CalendarFile, schFile = ScheduleFile;
    KorvSaveGroupCalendars(ini, folder_, section, Calendar, Schedule, calFile, schFile);
    ini.WriteInteger(section, "Ext_ValTotalCount", ExtValues.Count());
    for (int i = 0; i < ExtValues.Count(); ++i) {
      const TKorvFileMonExtInfo* x = ExtValues.Get(i);
      ini.WriteString(section, KorvNumberedKey("Ext_ValMon%d", i), "'" + x->Target + "'");
      ini.WriteString(section, KorvNumberedKey("Ext_ValName%d", i), x->VarName);
      ini.WriteInteger(section, KorvNumberedKey("Ext_ValEnd%d_Type", i), x->EndType);
      ini.WriteString(section, KorvNumberedKey("Ext_ValEnd%d_String", i), "'" + x->EndString + "'");
    }
    // The one point at which the file changes. An exception before or in this call skips the
    // member updates below.
    ini.UpdateFile();
    // Only a stored group takes its new key, names and cleared flags.
    Section = section;
    CalendarFile = calFile;
    ScheduleFile = schFile;
    Ext_Notify_Val = extVal;
    if (UseBackUp)
      for (auto& f : Files) f->DeleteOnDetect = false;
  });
}

void TKorvFileMonGrp::Assign(const TKorvFileMonGrp& o) {
  // Without this, FreeAll below would empty the lists that are about to be copied.
  if (&o == this) return;
  // Stamp stays that of the target, like Section, so a loaded target can still be saved over its
  // own section after taking another group's settings.
  KorvCopyGroupKeys(*this, o, kHeadKeys);
  KorvCopyGroupKeys(*this, o, kBodyKeys);
  KorvCopyMediaNotify(*this, o);
  KorvCopyGroupKeys(*this, o, kBackupKeys);
  KorvCopyGroupKeys(*this, o, kTailKeys);
  ArriveDateTime = o.ArriveDateTime;
  Ext_Notify_ValDate = o.Ext_Notify_ValDate;
  Ext_Notify_ValDetail = o.Ext_Notify_ValDetail;
  Files.FreeAll();
  Files.AppendCopies(o.Files);
  Backups.Assign(o.Backups);
  Commands.FreeAll();
  Commands.AppendCopies(o.Commands);
  KorvCopyGroupCalendars(Calendar, Schedule, o.Calendar, o.Schedule);
  ExtValues.FreeAll();
  ExtValues.AppendCopies(o.ExtValues);
}

void TKorvFileMonGrp::ExportFileList(const std::string& path) const {
  try {
    // The text is complete before the file is touched. KorvCommaText quotes names that contain
    // commas, so each file stays one row of three columns.
    std::string text = "[監視するファイル一覧]\r\nファイル名,ファイル名通知で通知する文字数,検出後の削除\r\n";
    for (const auto& f : Files)
      text += KorvCommaText({f->FileName, std::to_string(f->NotifyLength), f->DeleteOnDetect ? "削除する" : "削除しない"}) +
              "\r\n";
    // Replace returns zero on success and otherwise an error number, which strerror turns into the
    // reason shown after the prefix.
    if (const int err = korv::files::Replace(path, korv::codec::StoredText(text), korv::files::Kind::File))
      throw std::runtime_error("ファイル " + path + " に書き込めません (" + std::strerror(err) + ")");
  } catch (const std::exception& e) {
    throw TKorvException(std::string("監視ファイル一覧の出力に失敗しました。詳細:") + e.what());
  }
}

// ---------------------------------------------------------------------------
// Group list

TKorvFileMonGrpList::TKorvFileMonGrpList(std::string folder)
    : Folder(std::move(folder)), DataFile(KorvJoinPath(Folder, kFileMonFileName)) {}

// Keys missing from the common section leave the present values, at first the defaults of the
// class.
void TKorvFileMonGrpList::LoadCommonSettings() {
  TKorvMemIniFile ini(DataFile);
  MonitorInterval = ini.ReadInteger(kFileMonCmnSection, "MonitorInterval", MonitorInterval);
  CalendarType = ini.ReadInteger(kFileMonCmnSection, "CalendarType", CalendarType);
  ScheduleType = ini.ReadInteger(kFileMonCmnSection, "ScheduleType", ScheduleType);
  LoadGroups();
}

void TKorvFileMonGrpList::LoadGroups() {
  // Frees every view item, so pointers obtained from FindMonGroup or FindMonGroupByKey end here.
  // It also happens before the file is read: after a failure the list holds only the groups read
  // so far.
  FreeAll();
  KorvWithErrorPrefix(kListPrefix, [&] {
    TKorvMemIniFile ini(DataFile);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const std::string& s : sections) {
      // The common settings share the file with the groups but are not a group.
      if (s == kFileMonCmnSection) continue;
      auto item = std::make_unique<TKorvFileMonGrpVItem>();
      item->Section = s;
      item->Id = ini.ReadString(s, "Id", "");
      item->Comment = ini.ReadString(s, "Comment", "");
      item->FileMonType = ini.ReadInteger(s, "FileMonType", 0);
      Add(std::move(item));
    }
  });
}

void TKorvFileMonGrpList::SaveCommonSettings() {
  // Serialises this write with other store turns; unlike DeleteGroup, it claims no section.
  TKorvStoreTurn turn(kFileMonCmnRecord);
  KorvForceDirectories(Folder);
  TKorvMemIniFile ini(DataFile);
  ini.BeginUpdate();
  ini.WriteInteger(kFileMonCmnSection, "MonitorInterval", MonitorInterval);
  ini.WriteInteger(kFileMonCmnSection, "CalendarType", CalendarType);
  ini.WriteInteger(kFileMonCmnSection, "ScheduleType", ScheduleType);
  ini.UpdateFile();
}

// Searches by Id, the name a user sees, whereas FindMonGroupByKey searches by section. Both return
// null when nothing matches; the list keeps ownership of the item.
TKorvFileMonGrpVItem* TKorvFileMonGrpList::FindMonGroup(const std::string& name) const {
  return KorvFindGroupById(Items(), name);
}

TKorvFileMonGrpVItem* TKorvFileMonGrpList::FindMonGroupByKey(const std::string& section) const {
  return KorvFindGroupBySection(Items(), section);
}

void TKorvFileMonGrpList::DeleteGroup(const std::string& section,
                                      const std::function<void(const std::string&)>& onFileError) {
  TKorvFileMonGrpVItem* item = FindMonGroupByKey(section);
  // An unknown section ends here, before a turn is taken or the file is opened.
  if (!item) return;
  {
    TKorvStoreTurn turn(kFileMonRecord);
    turn.Claim(section);  // not while its editor has it open
    TKorvMemIniFile ini(DataFile);
    // Only the names are read: a group whose calendar file is gone can
    // still be deleted.
    KorvWithErrorPrefix(kLoadPrefix, [&] { ini.LoadFile(); });
    // Must come before EraseSection, since the names of the calendar and schedule files are read
    // from that section.
    KorvDeleteGroupFiles(ini, section, Folder, onFileError);
    ini.BeginUpdate();
    ini.EraseSection(section);
    ini.UpdateFile();
  }
  // Last, so that an exception from the turn or the file leaves the group visible in the list. The
  // section argument may also refer to this item's own text, which has to live until the erase is
  // done.
  Delete(IndexOf(item));
}

void TKorvFileMonGrpList::CopyGroup(const std::string& sourceName, const std::string& newName) {
  // One turn from the look-up to the save: the group written over is claimed there.
  TKorvStoreTurn turn(kFileMonRecord);
  // Read anew inside the turn, so that both look-ups see the groups as they are now stored.
  LoadGroups();
  TKorvFileMonGrp source(Folder), target(Folder);
  TKorvFileMonGrpVItem* from = FindMonGroup(sourceName);
  if (!from) throw TKorvException("コピー元が見つかりません");
  source.Load(from->Section);
  // Loading an existing target gives it its section key, stamp and calendar file names, none of
  // which Assign touches. If newName is the group in section 0004, the copy is saved to 0004; if
  // there is no such group, Section stays empty and Save draws a new key.
  if (TKorvFileMonGrpVItem* to = FindMonGroup(newName)) target.Load(to->Section);
  target.Assign(source);
  // After Assign, which has just copied the source's Id.
  target.Id = newName;
  target.Save();
  // Brings the list in line with the file, and ends the validity of the item pointers used above.
  LoadGroups();
}

void TKorvFileMonGrpList::LoadFileEntries() {
  // While the service runs, its own copy tells what is really monitored; the settings file may
  // hold changes it has not received.
  const std::string folder = KorvIsServiceActive() ? FileMonServiceDir() : FileMonSettingsDir();
  LoadFileEntries(KorvJoinPath(folder, kFileMonFileName));
}

// Reads only the kind and the MonFile%d values, so a group with a missing calendar file does not
// stop the listing. The previous entries are dropped.
void TKorvFileMonGrpList::LoadFileEntries(const std::string& dataFile) {
  KorvWithErrorPrefix(kEntriesPrefix, [&] {
    TKorvMemIniFile ini(dataFile);
    FileEntries.FreeAll();
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const std::string& s : sections) {
      if (s == kFileMonCmnSection) continue;
      const int kind = ini.ReadInteger(s, "FileMonType", 0);
      const int n = ini.ReadInteger(s, "FileCount", 0);
      for (int i = 0; i < n; ++i) {
        auto e = std::make_unique<TKorvFileMonFileInfoForGUI>();
        const std::string v = ini.ReadString(s, KorvNumberedKey("MonFile%d", i), "");
        e->MonType = kind;
        // The constructor has already put one text in place, so this overwrites it. An append
        // would list a kind the file is not monitored under.
        e->MethodTexts[0] = FileMonKindText(kind);
        e->FromText(v);
        // Entries with an empty value are added too, with an empty FileName; AllKeys in the hold
        // library passes over them.
        FileEntries.Add(std::move(e));
      }
    }
  });
}

// Works in two passes. The first drops repeats with the same name and kind; the second joins what
// is left by name. Without the first, a file listed twice under one kind would show that kind
// twice.
void TKorvFileMonGrpList::MergeFileEntries() {
  auto& v = FileEntries.Items();
  // Runs from the end, so a deletion moves only items that have already been handled.
  for (int i = static_cast<int>(v.size()) - 1; i >= 1; --i)
    for (int j = i - 1; j >= 0; --j)
      if (v[j]->MonType == v[i]->MonType && SameFileName(v[j]->FileName, v[i]->FileName)) {
        FileEntries.Delete(i);
        break;
      }
  // Each entry hands its kinds to the nearest earlier one of the same name. With A under create,
  // update and delete, the third joins the second, and that pair then joins the first, which ends
  // with all three texts in file order. The other fields of the surviving entry stay its own.
  for (int i = static_cast<int>(v.size()) - 1; i >= 1; --i)
    for (int j = i - 1; j >= 0; --j)
      if (SameFileName(v[j]->FileName, v[i]->FileName)) {
        auto& texts = v[j]->MethodTexts;
        texts.insert(texts.end(), v[i]->MethodTexts.begin(), v[i]->MethodTexts.end());
        // Only after the texts have been copied, since this frees the entry they come from.
        FileEntries.Delete(i);
        break;
      }
}
