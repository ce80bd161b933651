// A message monitor group: load, save, copy; and the group list.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <strings.h>
#include <unistd.h>
#include <variant>

#include "Kormsgmon.h"
#include "mongrpops.h"
#include "korv/filemode.h"

namespace {

// The group section's keys 1 to 61, in the order they are written.
using G = TKorvMsgMonGrp;
using KeyDef = KorvGroupKey<G>;
// Loads, saves, copies, lists and deletes the monitor groups that share one ini file in a folder.
// This table drives reading, writing and copying of the plain members, so a new row takes part in
// all three; notices, calendars, entries and commands have steps of their own. MonType 1 stores
// event logs, other values store watched files. The list keeps light rows and builds a full group
// only to copy or delete one. Writers take their turn before they open the file, then replace it
// once with UpdateFile.
const KeyDef kKeys[] = {
    {"Id", &G::Id},
    {"Comment", &G::Comment},
    {"MonType", &G::MonType},
    {"MonitorInterval", &G::MonitorInterval},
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
    {"UseCatcher", &G::UseCatcher},
    {"CatcherAddress", &G::CatcherAddress},
    {"CatcherNo", &G::CatcherNo},
    {{.Key = "CatcherPassword", .Kind = TKorvKeyKind::Text, .Secret = true}, &G::CatcherPassword},  // enciphered
    {"CatcherFile", &G::CatcherFile},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::UseNet, &G::UseNet)},
    {"NetID", &G::NetID},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetTelMsg, &G::NetTelMsg)},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetBellMsg, &G::NetBellMsg)},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetBellMsgType, &G::NetBellMsgType)},
    {"NetMailFile", &G::NetMailFile},
    {"NetCatchFile", &G::NetCatchFile},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetBoardMsg, &G::NetBoardMsg)},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetBoardMsgType, &G::NetBoardMsgType)},
    {KorvNotifyKeyFor(&TKorvNotifyCmn::NetNotifyID, &G::NetNotifyID)},
    {"NetWwwFile", &G::NetWwwFile},
};

constexpr std::string_view kLoadPrefix = "読み込みに失敗しました.\n詳細: ";
constexpr std::string_view kSavePrefix = "書き込みに失敗しました.\n詳細: ";
constexpr std::string_view kListPrefix = "メッセージ監視グループ情報の読込みに失敗しました.\n詳細： ";

// The entry sections the group section names now (the memory copy).
void EraseEntrySections(TKorvMemIniFile& ini, const std::string& section) {
  // The entry sections are found only through the keys of the group section, so this must run
  // before those keys are deleted.
  const int n = ini.ReadInteger(section, "Count", 0);
  for (int i = 0; i < n; ++i) {
    const std::string entry = ini.ReadString(section, KorvNumberedKey("Entry%d", i), "");
    if (!entry.empty()) ini.EraseSection(entry);
  }
}

}  // namespace

// The parameter has been moved from by the time dataFile_ is built, so the path uses the member.
// That needs folder_ to be declared before dataFile_.
TKorvMsgMonGrp::TKorvMsgMonGrp(std::string folder)
    : folder_(std::move(folder)), dataFile_(KorvJoinPath(folder_, kMsgMonFileName)) {}

TKorvMsgMonGrp::~TKorvMsgMonGrp() = default;

void TKorvMsgMonGrp::Load(const std::string& section) {
  // Taken before the file is read. A change that lands between the two then leaves the stamp older
  // than the data, not newer; Save hands the stamp to its turn.
  Stamp.Take(kMsgMonRecord, section);
  TKorvMemIniFile ini(dataFile_);
  // Set ahead of the reads, so it stays set even when one of them throws.
  Section = section;
  KorvWithErrorPrefix(kLoadPrefix, [&] {
    KorvReadGroupKeys(ini, section, *this, kKeys);
    KorvReadMediaNotify(ini, section, *this);
    CalendarFile = ini.ReadString(section, "CalendarFile", CalendarFile);
    ScheduleFile = ini.ReadString(section, "ScheduleFile", ScheduleFile);
    if (!CalendarFile.empty()) {
      // The name comes from the data file, so it is checked before a path is built from it.
      KorvCheckFileName(CalendarFile, "カレンダーファイル");
      auto cal = std::make_unique<TKorvCalender>();
      cal->LoadFromFile(KorvJoinPath(folder_, CalendarFile));
      // The member is replaced only after the new object has loaded. A failed read, or an empty
      // file name, leaves the former calendar in place.
      Calender = std::move(cal);
    }
    if (!ScheduleFile.empty()) {
      KorvCheckFileName(ScheduleFile, "スケジュールファイル");
      auto sch = std::make_unique<TKorvMonSchedule>();
      sch->LoadFromFile(KorvJoinPath(folder_, ScheduleFile));
      Schedule = std::move(sch);
    }
    // Only the list that fits MonType is read; the other keeps what it held.
    if (MonType == 1)
      Events.LoadFromIni(ini, section);
    else
      Files.LoadFromIni(ini, section);
    Commands.FreeAll();
    const int n = ini.ReadInteger(section, KorvNotifyListKey(TKorvNotifyList::Commands).Def.Key, 0);
    for (int i = 0; i < n; ++i) {
      const std::string value = ini.ReadString(section, KorvNotifyListEntry(TKorvNotifyList::Commands, i), "");
      // Empty slots are passed over, so Commands can end up shorter than n. The next Save numbers
      // the commands from 0 without gaps.
      if (value.empty()) continue;
      auto cmd = std::make_unique<TKorvMsgMonExCmd>();
      cmd->FromCommaText(value);
      Commands.Add(std::move(cmd));
    }
  });
}

void TKorvMsgMonGrp::Save() {
  // The turn comes before the file is opened. The file is rewritten from the copy read here, so a
  // change another writer made after that read would be lost.
  TKorvEntrySaveTurn turn(kMsgMonRecord, Section, &Stamp);
  TKorvMemIniFile ini(dataFile_);
  KorvWithErrorPrefix(kSavePrefix, [&] {
    // One replacement of the file: a failure leaves it as it was.
    ini.BeginUpdate();
    // A local name, because Section must stay empty if saving a new group fails; a retry then
    // draws a name again.
    std::string section = Section;
    if (section.empty()) {
      std::vector<std::string> sections;
      ini.ReadSections(sections);
      section = KorvDrawFreeName(
          [](int n) {
            // Number 7 gives "0007". Above 9998 the name is empty, and the test below reports an
            // empty name as in use, so no such number is accepted.
            if (n > 9998) return std::string();
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d", n);
            return std::string(buf);
          },
          [&](const std::string& name) {
            if (name.empty()) return true;
            // True means the name is in use. Case is ignored, so a section that differs only in
            // case also blocks it.
            return std::any_of(sections.begin(), sections.end(),
                               [&](const std::string& s) { return ::strcasecmp(s.c_str(), name.c_str()) == 0; });
          });
      // The turn was opened with an empty Section, so it learns the name only now.
      turn.Drawn(section);
    } else {
      EraseEntrySections(ini, section);
      // Clears out keys the new state will not write, such as Entry2 when two entries are left.
      // The names are collected first, so the deletions do not disturb the reading.
      std::vector<std::string> keys;
      ini.ReadSection(section, keys);
      for (const std::string& k : keys) ini.DeleteKey(section, k);
    }
    KorvWriteGroupKeys(ini, section, *this, kKeys);
    KorvWriteMediaNotify(ini, section, *this);
    if (MonType == 1)
      Events.SaveToIni(ini, section);
    else
      Files.SaveToIni(ini, section);
    ini.WriteInteger(section, KorvNotifyListKey(TKorvNotifyList::Commands).Def.Key, Commands.Count());
    for (int i = 0; i < Commands.Count(); ++i)
      ini.WriteString(section, KorvNotifyListEntry(TKorvNotifyList::Commands, i), Commands.Get(i)->ToCommaText());
    std::string calFile = CalendarFile, schFile = ScheduleFile;
    KorvSaveGroupCalendars(ini, folder_, section, Calender, Schedule, calFile, schFile);
    ini.UpdateFile();
    // Only a stored group takes its new name and files.
    Section = section;
    CalendarFile = calFile;
    ScheduleFile = schFile;
  });
}

void TKorvMsgMonGrp::Assign(const TKorvMsgMonGrp& source, int kind) {
  KorvCopyGroupKeys(*this, source, kKeys);
  KorvCopyMediaNotify(*this, source);
  // The key table contains MonType, so the wanted kind must be set after the keys are copied.
  MonType = kind;
  // Entries of one kind have no counterpart in the other. When a file group is copied as an event
  // group, the target's entry lists are left as they are and only the shared settings and commands
  // come over.
  if (kind == source.MonType) {
    if (kind == 1)
      Events.Assign(source.Events);
    else
      Files.Assign(source.Files);
  }
  // The source must be another object, because the commands are freed before the copies are made.
  Commands.FreeAll();
  Commands.AppendCopies(source.Commands);
  KorvCopyGroupCalendars(Calender, Schedule, source.Calender, source.Schedule);
}

// ---- the group list

TKorvMsgMonGrpList::TKorvMsgMonGrpList(std::string folder)
    : folder_(std::move(folder)), dataFile_(KorvJoinPath(folder_, kMsgMonFileName)) {}

void TKorvMsgMonGrpList::LoadCommonSettings() {
  {
    // The inner block ends the use of this copy before LoadGroups opens the file for itself.
    TKorvMemIniFile ini(dataFile_);
    CalendarType = ini.ReadInteger(kMsgMonCmnSection, "CalendarType", CalendarType);
    ScheduleType = ini.ReadInteger(kMsgMonCmnSection, "ScheduleType", ScheduleType);
  }
  LoadGroups();
}

void TKorvMsgMonGrpList::LoadGroups() {
  // Frees the rows, so pointers from FindById or FindBySection are no longer valid after a reload.
  // If the read throws, the list holds only the rows added up to then.
  FreeAll();
  KorvWithErrorPrefix(kListPrefix, [&] {
    TKorvMemIniFile ini(dataFile_);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const std::string& s : sections) {
      // Every section counts as a group except the common settings and those that start with the
      // entry prefix.
      if (s == kMsgMonCmnSection || s.rfind(kMsgMonStrPrefix, 0) == 0) continue;
      auto item = std::make_unique<TKorvMsgMonGrpVItem>();
      item->MonType = ini.ReadInteger(s, "MonType", 0);
      item->Section = s;
      item->Id = ini.ReadString(s, "Id", "");
      item->Comment = ini.ReadString(s, "Comment", "");
      Add(std::move(item));
    }
  });
}

void TKorvMsgMonGrpList::SaveCommonSettings() {
  TKorvStoreTurn turn(kMsgMonCmnRecord);
  TKorvMemIniFile ini(dataFile_);
  ini.BeginUpdate();
  ini.WriteInteger(kMsgMonCmnSection, "CalendarType", CalendarType);
  ini.WriteInteger(kMsgMonCmnSection, "ScheduleType", ScheduleType);
  ini.UpdateFile();
}

// Looks only in the rows loaded last, not in the file. The row stays the list's property, and
// callers here test for null.
TKorvMsgMonGrpVItem* TKorvMsgMonGrpList::FindById(const std::string& id) const {
  return KorvFindGroupById(Items(), id);
}

TKorvMsgMonGrpVItem* TKorvMsgMonGrpList::FindBySection(const std::string& section) const {
  return KorvFindGroupBySection(Items(), section);
}

void TKorvMsgMonGrpList::DeleteGroup(const std::string& section,
                                     const std::function<void(const std::string&)>& onFileError) {
  TKorvMsgMonGrpVItem* item = FindBySection(section);
  if (!item) return;
  TKorvStoreTurn turn(kMsgMonRecord);
  turn.Claim(section);  // not while its editor has it open
  TKorvMsgMonGrp grp(folder_);
  // A full load is needed to learn the calendar and schedule file names. If it throws, nothing has
  // been deleted yet.
  grp.Load(section);
  // Cuts blanks and control characters from both ends. The cast keeps bytes of 0x80 and above, as
  // in Japanese names, from comparing as negative and being cut as well.
  auto trimmed = [](std::string s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
    size_t p = 0;
    while (p < s.size() && static_cast<unsigned char>(s[p]) <= ' ') ++p;
    return s.substr(p);
  };
  for (const std::string& file : {grp.CalendarFile, grp.ScheduleFile}) {
    const std::string name = trimmed(file);
    if (name.empty()) continue;
    const int err = korv::files::Remove(KorvJoinPath(folder_, name));
    // A file that is already gone counts as deleted. Other failures go to the callback, if one was
    // given, and the group is deleted all the same.
    if (err != 0 && err != ENOENT && onFileError)
      onFileError("ファイルの削除に失敗しました.\nファイル名: " + file);
  }
  {
    TKorvMemIniFile ini(dataFile_);
    ini.BeginUpdate();
    EraseEntrySections(ini, section);
    ini.EraseSection(section);
    ini.UpdateFile();
  }
  // The row goes only after the file has been replaced, so an exception before this leaves it
  // listed.
  Delete(IndexOf(item));
}

void TKorvMsgMonGrpList::CopyGroup(const std::string& sourceId, const std::string& newId, int kind) {
  // One turn from the look-up to the save: the group written over is claimed there.
  TKorvStoreTurn turn(kMsgMonRecord);
  // Reloaded within the turn, so the look-ups below see the sections as they are stored now.
  LoadGroups();
  TKorvMsgMonGrp source(folder_), target(folder_);
  target.MonType = kind;
  TKorvMsgMonGrpVItem* from = FindById(sourceId);
  if (!from) throw TKorvException("コピー元が見つかりません");
  source.Load(from->Section);
  // An existing target brings its own MonType from the file, and that is what Assign gets; kind
  // decides for a new group. Loading also sets Section, so Save writes over that group instead of
  // drawing a new number.
  if (TKorvMsgMonGrpVItem* to = FindById(newId)) target.Load(to->Section);
  target.Assign(source, target.MonType);
  // Must follow Assign, because Id is in the key table and would otherwise be the source's.
  target.Id = newId;
  target.Save();
  LoadGroups();
}
