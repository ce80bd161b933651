// Net items that reach a group of people: mail with open confirmation, mail
// to a group of addresses, IP telephone group and IM message to a group.
#include <cstdio>

#include "netdat.h"

using namespace netdat_detail;

namespace {

std::string Int(int v) { return std::to_string(v); }

// The name comes from an entry of the group file, so it is checked as a file name before it is
// joined to the group folder.
std::string DetailPath(const std::string& name) {
  KorvCheckFileName(name, "ファイル名");
  return KorvJoinPath(TKorvRegDat::GetGroupDir(), name);
}

}  // namespace

// ---------------------------------------------------------------------------
// TKorvNetItemMailConfirm

TKorvNetItemMailConfirm::TKorvNetItemMailConfirm() { KindCode = kNetKindMailConfirm; }

std::string TKorvNetItemMailConfirm::GetKindName() const { return "メール開封確認"; }
std::string TKorvNetItemMailConfirm::GetName() const { return Title; }
int TKorvNetItemMailConfirm::GetKind() const { return 10; }

// Builds one sentence from the condition and the wait time. With condition 2, the single user
// "user1" and 30 minutes it gives "user1が開封するまで30分待つ".
std::string TKorvNetItemMailConfirm::GetSummary() const {
  std::string subject;
  switch (ConfirmCondition) {
    case 0: subject = "全て"; break;
    case 1: subject = "いずれか"; break;
    // Exactly one selected user is shown by name; none or several get the general wording.
    case 2: subject = SelectUsers.size() == 1 ? SelectUsers[0] : std::string("選択されたユーザ"); break;
    default: break;
  }
  return subject + "が開封するまで" + Int(WaitConfirmTime) + "分待つ";
}

// The base part is copied for an item of another kind too; the fields below need the same kind, so
// the cast ends the copy early otherwise.
void TKorvNetItemMailConfirm::Assign(const TKorvNetItem& other) {
  TKorvNetItem::Assign(other);
  const auto* o = dynamic_cast<const TKorvNetItemMailConfirm*>(&other);
  if (!o) return;
  // The copy draws a section of its own at its next write.
  UserSection.clear();
  Title = o->Title;
  WaitConfirmTime = o->WaitConfirmTime;
  ConfirmCondition = o->ConfirmCondition;
  UserScope = o->UserScope;
  ConfirmAction = o->ConfirmAction;
  NoConfirmAction = o->NoConfirmAction;
  NotifyOthersNet = o->NotifyOthersNet;
  NotifyNetID = o->NotifyNetID;
  Message = o->Message;
  UserInfo = o->UserInfo;
  UserInfoType = o->UserInfoType;
  SelectUsers = o->SelectUsers;
}

// The indexes mirror the order in EntryFields, so a field added or moved there must change here as
// well. Index 0 is the blank lead field and is not read.
void TKorvNetItemMailConfirm::Read(const std::string& netFileName, const std::vector<std::string>& f) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    KindCode = IntField(f, 1);
    Title = Field(f, 2);
    WaitConfirmTime = IntField(f, 3);
    ConfirmCondition = IntField(f, 4);
    UserSection = Field(f, 5);
    UserScope = IntField(f, 6);
    ConfirmAction = IntField(f, 7);
    NoConfirmAction = IntField(f, 8);
    NotifyOthersNet = FlagField(f, 9);
    NotifyNetID = Field(f, 10);
    Message = Field(f, 11);
    UserInfo = Field(f, 12);
    UserInfoType = IntField(f, 13);
  });
  // The users are not part of the entry: field 5 only names their section, which lies in the same
  // group file as the net.
  ReadSelectUsers(netFileName, UserSection);
}

// Replaces the list instead of adding to it. A section without a count reads as no users. Blank
// names are dropped, so the list may be shorter than the count: with count 3 and an empty
// SelectUser_1, two names remain, and the next write numbers them 0 and 1 with count 2.
void TKorvNetItemMailConfirm::ReadSelectUsers(const std::string& netFileName, const std::string& section) {
  SelectUsers.clear();
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    TKorvMemIniFile f(netFileName);
    const int count = f.ReadInteger(section, "SelectUserCount", 0);
    for (int i = 0; i < count; ++i) {
      std::string name = f.ReadString(section, "SelectUser_" + Int(i), "");
      if (!name.empty()) SelectUsers.push_back(std::move(name));
    }
  });
}

// Rewrites the user section and returns the name it used, which the caller must store in
// UserSection. TKorvNet::Save reaches this twice per save: through Write, and again once the net's
// section is written. The second call receives the name drawn by the first and so rewrites the
// same section.
std::string TKorvNetItemMailConfirm::WriteSelectUsers(const std::string& netFileName, const std::string& section,
                                                      const std::string& netId, const std::string& groupId) {
  // An item read from a web-console request carries its section by name only.
  if (KeepOwnFiles) return section;
  return KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    TKorvMemIniFile f(netFileName);
    f.BeginUpdate();
    std::string name = section;
    // A candidate is free when it has no SelectUserCount; -1 can stand for that because a written
    // count is never negative. This is why the count is written even for an empty list: a section
    // with count 0 still holds its name.
    if (name.empty()) {
      name = KorvDrawFreeName(
          [&](int n) {
            // The number is kept to two digits: n = 7 gives "07" and n = 107 gives "07" again.
            // With group "001" and net "0002" the first becomes "MCONF_001_0002_07".
            // TKorvNet::Save and TKorvGroup::Load recognise these sections by the "MCONF_" start,
            // so the three places must agree.
            char num[8];
            std::snprintf(num, sizeof num, "%.2d", n % 100);
            return "MCONF_" + groupId + "_" + netId + "_" + num;
          },
          [&](const std::string& candidate) { return f.ReadInteger(candidate, "SelectUserCount", -1) != -1; });
    }
    // Keys of the section that this class does not write are collected before the erase and put
    // back after the new keys; after EraseSection they could no longer be read.
    KeptKeys kept = UnknownKeys(netFileName, name, [](std::string_view key) {
      return EqualNoCase(key, "SelectUserCount") || IsNumberedKey(key, "SelectUser_");
    });
    // Erasing first also removes higher numbered users: going from five names to two must not
    // leave SelectUser_2 to SelectUser_4 behind.
    f.EraseSection(name);
    f.WriteInteger(name, "SelectUserCount", static_cast<int>(SelectUsers.size()));
    for (size_t i = 0; i < SelectUsers.size(); ++i)
      f.WriteString(name, "SelectUser_" + Int(static_cast<int>(i)), SelectUsers[i]);
    RestoreKeys(f, name, kept);
    f.UpdateFile();
    return name;
  });
}

std::string TKorvNetItemMailConfirm::Write(const std::string& netFileName, const std::string& netId,
                                           const std::string& groupId) {
  // The section name has to be settled before EntryFields runs, because the entry carries it as
  // field 5; a name drawn later would be missing from the entry.
  UserSection = WriteSelectUsers(netFileName, UserSection, netId, groupId);
  return KorvWrapFailure(kNetWriteErrorPrefix, [&] { return KorvCommaText(EntryFields()); });
}

// The order is the stored format that Read takes apart by index. The blank first element puts the
// kind code at index 1, where TKorvNet::Load looks for it to choose the class.
std::vector<std::string> TKorvNetItemMailConfirm::EntryFields() const {
  return {"", Int(KindCode), Title, Int(WaitConfirmTime), Int(ConfirmCondition), UserSection,
          Int(UserScope), Int(ConfirmAction), Int(NoConfirmAction), Flag01(NotifyOthersNet),
          NotifyNetID, Message, UserInfo, Int(UserInfoType)};
}

// ---------------------------------------------------------------------------
// TKorvMailGroupNotify and TKorvNetItemMailGroup

void TKorvMailGroupNotify::FromCommaText(std::string_view text) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    std::vector<std::string> f = KorvSplitCommaText(text);
    AddrType = IntField(f, 0);
    UserMailIndex = IntField(f, 1);
    Addr = Field(f, 2);
    // The fourth field is optional: an entry of three fields leaves UseUserSchedule at the value
    // the object already has.
    if (f.size() > 3) UseUserSchedule = FlagField(f, 3);
  });
}

// Writes all four fields, so an entry read with three comes back with its schedule flag spelled
// out.
std::string TKorvMailGroupNotify::ToCommaText() const {
  return KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    return KorvCommaText({Int(AddrType), Int(UserMailIndex), Addr, Flag01(UseUserSchedule)});
  });
}

void TKorvMailGroupNotify::Assign(const TKorvMailGroupNotify& other) {
  AddrType = other.AddrType;
  UserMailIndex = other.UserMailIndex;
  Addr = other.Addr;
  UseUserSchedule = other.UseUserSchedule;
}

void CopyMailGroupNotifyList(const TKorvList<TKorvMailGroupNotify>& source,
                             TKorvList<TKorvMailGroupNotify>& target) {
  // Copying a list onto itself must stop here, since FreeAll would destroy the entries about to be
  // copied.
  if (&source == &target) return;
  target.FreeAll();
  target.AppendCopies(source);
}

TKorvNetItemMailGroup::TKorvNetItemMailGroup() { KindCode = kNetKindMailGroup; }

std::string TKorvNetItemMailGroup::GetKindName() const { return "メール一括送信"; }
std::string TKorvNetItemMailGroup::GetName() const { return Title; }
int TKorvNetItemMailGroup::GetKind() const { return 11; }

// Copies the contents but not the file names or FileNo. With the names kept, the copy's next Write
// would go into the source item's files; with DetailFile empty, Write draws a new one.
void TKorvNetItemMailGroup::Assign(const TKorvNetItem& other) {
  TKorvNetItem::Assign(other);
  const auto* o = dynamic_cast<const TKorvNetItemMailGroup*>(&other);
  if (!o) return;
  DetailFile.clear();
  CalenderFile.clear();
  ScheduleFile.clear();
  Title = o->Title;
  UseCalender = o->UseCalender;
  UseSchedule = o->UseSchedule;
  // The calendar and schedule go through CopyOf, so the copy does not take over the source's
  // pointers.
  Calender = CopyOf(o->Calender.get());
  Schedule = CopyOf(o->Schedule.get());
  CopyMailGroupNotifyList(o->ToList, ToList);
  CopyMailGroupNotifyList(o->CcList, CcList);
  CopyMailGroupNotifyList(o->BccList, BccList);
  CopyMailGroupNotifyList(o->ReplyToList, ReplyToList);
}

// The four lists are filled by appending, so this expects a newly made item, as TKorvNet::Load
// provides through CreateItem. An item without a detail file ends with no addresses read.
void TKorvNetItemMailGroup::Read(const std::string& /*netFileName*/, const std::vector<std::string>& f) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    KindCode = IntField(f, 1);
    Title = Field(f, 2);
    DetailFile = Field(f, 3);
    UseCalender = FlagField(f, 4);
    CalenderFile = Field(f, 5);
    UseSchedule = FlagField(f, 6);
    ScheduleFile = Field(f, 7);
    FileNo = IntField(f, 8);
    // The name is checked before the calendar and schedule are read, so a bad one ends the read
    // early.
    if (!DetailFile.empty()) KorvCheckFileName(DetailFile, "ファイル名");
    ReadOwnFiles({CalenderFile, Calender, ScheduleFile, Schedule}, false, false);
    if (!DetailFile.empty()) {
      const std::string path = DetailPath(DetailFile);
      ReadEntryList(ToList, "To", path);
      ReadEntryList(CcList, "Cc", path);
      ReadEntryList(BccList, "Bcc", path);
      ReadEntryList(ReplyToList, "ReplyTo", path);
    }
  });
}

// Serves the four address lists, which share one file and differ only in their section. A missing
// section or count reads as no entries.
void TKorvNetItemMailGroup::ReadEntryList(TKorvList<TKorvMailGroupNotify>& list, const std::string& section,
                                          const std::string& path) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    TKorvMemIniFile f(path);
    const int count = f.ReadInteger(section, "EntryCount", 0);
    for (int i = 0; i < count; ++i) {
      std::string text = f.ReadString(section, "Entry" + Int(i), "");
      // A numbered key that is missing or blank is passed over, not parsed, so one gap does not
      // refuse the whole list.
      if (text.empty()) continue;
      auto a = std::make_unique<TKorvMailGroupNotify>();
      a->FromCommaText(text);
      list.Add(std::move(a));
    }
  });
}

// Writes the count and the entries over what the section holds, without erasing it. When a list
// shrinks from five entries to two, Entry2 to Entry4 stay in the file, and the new count of 2
// keeps ReadEntryList from reaching them.
void TKorvNetItemMailGroup::WriteEntryList(const TKorvList<TKorvMailGroupNotify>* list,
                                           const std::string& section, const std::string& path) {
  if (!list) return;
  KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    TKorvMemIniFile f(path);
    f.BeginUpdate();
    f.WriteInteger(section, "EntryCount", list->Count());
    for (int i = 0; i < list->Count(); ++i)
      if (list->Get(i)) f.WriteString(section, "Entry" + Int(i), list->Get(i)->ToCommaText());
    f.UpdateFile();
  });
}

// Settles the detail file, then the calendar and schedule files, then builds the entry text. The
// text comes last because it must carry the file name drawn in the first step.
std::string TKorvNetItemMailGroup::Write(const std::string& /*netFileName*/, const std::string& netId,
                                         const std::string& groupId) {
  KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    const bool fresh = DetailFile.empty();
    if (fresh) DetailFile = DrawDetailFile("MAILGRP_", netId, groupId, FileNo);
    // With KeepOwnFiles an existing detail file is left as it stands. A name drawn just now has no
    // contents yet, so its file is written even then. This return leaves only the lambda: the
    // calendar and schedule step and the entry text still follow.
    if (!fresh && KeepOwnFiles) return;
    const std::string path = DetailPath(DetailFile);
    // The four lists join one write of the file.
    TKorvMemIniFile f(path);
    f.BeginUpdate();
    WriteEntryList(&ToList, "To", path);
    WriteEntryList(&CcList, "Cc", path);
    WriteEntryList(&BccList, "Bcc", path);
    WriteEntryList(&ReplyToList, "ReplyTo", path);
    f.UpdateFile();
  });
  WriteOwnFilesFileNo({CalenderFile, Calender, ScheduleFile, Schedule}, "_M", netId, groupId, FileNo, false);
  return KorvCommaText(EntryFields());
}

// Read takes these back by index, kind code at 1 through FileNo at 8. The addresses themselves
// stay in the detail file.
std::vector<std::string> TKorvNetItemMailGroup::EntryFields() const {
  return {"", Int(KindCode), Title, DetailFile, Flag01(UseCalender), CalenderFile,
          Flag01(UseSchedule), ScheduleFile, Int(FileNo)};
}

// ---------------------------------------------------------------------------
// TKorvNetItemIpTelGroup

TKorvNetItemIpTelGroup::TKorvNetItemIpTelGroup() { KindCode = kNetKindIpTelGroup; }

std::string TKorvNetItemIpTelGroup::GetKindName() const { return "IP電話グループ"; }
std::string TKorvNetItemIpTelGroup::GetName() const { return Title; }

// File names are dropped as for the mail group, so the copy draws its own detail file. ExtraFields
// goes along, which lets fields this class does not interpret survive a copy.
void TKorvNetItemIpTelGroup::Assign(const TKorvNetItem& other) {
  TKorvNetItem::Assign(other);
  const auto* o = dynamic_cast<const TKorvNetItemIpTelGroup*>(&other);
  if (!o) return;
  DetailFile.clear();
  CalenderFile.clear();
  ScheduleFile.clear();
  Title = o->Title;
  UseCalender = o->UseCalender;
  UseSchedule = o->UseSchedule;
  Calender = CopyOf(o->Calender.get());
  Schedule = CopyOf(o->Schedule.get());
  Entries = o->Entries;
  ExtraFields = o->ExtraFields;
}

void TKorvNetItemIpTelGroup::Read(const std::string& /*netFileName*/, const std::vector<std::string>& f) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    // This kind's writers are elsewhere: a field that is missing or empty
    // keeps its default instead of refusing the whole net.
    auto text = [&](size_t i, const std::string& def) { return i < f.size() ? f[i] : def; };
    // An empty number counts as missing here, while the text helper above falls back only when the
    // index is past the end. With six fields, number(8, FileNo) returns the FileNo the item
    // already has.
    auto number = [&](size_t i, int def) { return i < f.size() && !f[i].empty() ? KorvStrToInt(f[i]) : def; };
    KindCode = IntField(f, 1);
    Title = text(2, Title);
    DetailFile = text(3, DetailFile);
    UseCalender = number(4, UseCalender ? 1 : 0) != 0;
    CalenderFile = text(5, CalenderFile);
    UseSchedule = number(6, UseSchedule ? 1 : 0) != 0;
    ScheduleFile = text(7, ScheduleFile);
    FileNo = number(8, FileNo);
    // Whatever follows the nine known fields is kept as read: from eleven fields, f[9] and f[10]
    // are stored. The size test keeps begin() + 9 from passing the end; with nine or fewer the
    // range is empty and ExtraFields is cleared.
    ExtraFields.assign(f.size() > 9 ? f.begin() + 9 : f.end(), f.end());
    if (!DetailFile.empty()) KorvCheckFileName(DetailFile, "ファイル名");
    ReadOwnFiles({CalenderFile, Calender, ScheduleFile, Schedule}, false, false);
    // Cleared before the test for a detail file, so an item without one ends up with no entries
    // instead of earlier ones.
    Entries.clear();
    if (!DetailFile.empty()) {
      TKorvMemIniFile file(DetailPath(DetailFile));
      const int count = file.ReadInteger("To", "EntryCount", 0);
      for (int i = 0; i < count; ++i) {
        // Entries stay as raw text and are written back unparsed, so their inner format is of no
        // concern to this class.
        std::string e = file.ReadString("To", "Entry" + Int(i), "");
        if (!e.empty()) Entries.push_back(std::move(e));
      }
    }
  });
}

// A detail file name is drawn only while the item has none; later writes reuse it. As with the
// mail group, the entry text is built last so that it carries that name.
std::string TKorvNetItemIpTelGroup::Write(const std::string& /*netFileName*/, const std::string& netId,
                                          const std::string& groupId) {
  KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    if (DetailFile.empty()) DetailFile = DrawDetailFile("IPTELGRP_", netId, groupId, FileNo);
    TKorvMemIniFile file(DetailPath(DetailFile));
    file.BeginUpdate();
    file.WriteInteger("To", "EntryCount", static_cast<int>(Entries.size()));
    for (size_t i = 0; i < Entries.size(); ++i) file.WriteString("To", "Entry" + Int(static_cast<int>(i)), Entries[i]);
    file.UpdateFile();
  });
  WriteOwnFilesFileNo({CalenderFile, Calender, ScheduleFile, Schedule}, "_IPTEL", netId, groupId, FileNo, false);
  return KorvCommaText(EntryFields());
}

std::vector<std::string> TKorvNetItemIpTelGroup::EntryFields() const {
  std::vector<std::string> fields{"", Int(KindCode), Title, DetailFile, Flag01(UseCalender), CalenderFile,
                                  Flag01(UseSchedule), ScheduleFile, Int(FileNo)};
  // The extra fields follow FileNo at index 8, which puts them back at index 9 onward, where Read
  // found them.
  fields.insert(fields.end(), ExtraFields.begin(), ExtraFields.end());
  return fields;
}

// ---------------------------------------------------------------------------
// TKorvSipImGroupNotify and TKorvNetItemSipImGroup

void TKorvSipImGroupNotify::ParseEntry(std::string_view text) {
  // Takes the first six fields; the four that ToCommaText appends after them are not read.
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    std::vector<std::string> f = KorvSplitCommaText(text);
    UserName = Field(f, 0);
    UseTel1 = FlagField(f, 1);
    UseTel2 = FlagField(f, 2);
    UseTel3 = FlagField(f, 3);
    UseTel4 = FlagField(f, 4);
    UseUserSchedule = FlagField(f, 5);
  });
}

std::string TKorvSipImGroupNotify::ToCommaText() const {
  return KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    // The last four values are constants, not state of this object, so whatever stood there in a
    // parsed entry is replaced by "1" on the next write.
    return KorvCommaText({UserName, Flag01(UseTel1), Flag01(UseTel2), Flag01(UseTel3), Flag01(UseTel4),
                          Flag01(UseUserSchedule), "1", "1", "1", "1"});
  });
}

void TKorvSipImGroupNotify::Assign(const TKorvSipImGroupNotify& other) {
  UserName = other.UserName;
  UseTel1 = other.UseTel1;
  UseTel2 = other.UseTel2;
  UseTel3 = other.UseTel3;
  UseTel4 = other.UseTel4;
  UseUserSchedule = other.UseUserSchedule;
}

void CopySipImGroupNotifyList(const TKorvList<TKorvSipImGroupNotify>& source,
                              TKorvList<TKorvSipImGroupNotify>& target) {
  // As with the mail list, copying onto itself would free the source entries first.
  if (&source == &target) return;
  target.FreeAll();
  target.AppendCopies(source);
}

TKorvNetItemSipImGroup::TKorvNetItemSipImGroup() { KindCode = kNetKindSipImGroup; }

std::string TKorvNetItemSipImGroup::GetKindName() const { return "IM通知"; }
std::string TKorvNetItemSipImGroup::GetName() const { return Title; }
int TKorvNetItemSipImGroup::GetKind() const { return 14; }

// The message is copied along with the entries because both are saved to the detail file, and the
// copy, its file name cleared, will write a new one.
void TKorvNetItemSipImGroup::Assign(const TKorvNetItem& other) {
  TKorvNetItem::Assign(other);
  const auto* o = dynamic_cast<const TKorvNetItemSipImGroup*>(&other);
  if (!o) return;
  DetailFile.clear();
  CalenderFile.clear();
  ScheduleFile.clear();
  Title = o->Title;
  UseCalender = o->UseCalender;
  UseSchedule = o->UseSchedule;
  IMMessageType = o->IMMessageType;
  IMMessage = o->IMMessage;
  Calender = CopyOf(o->Calender.get());
  Schedule = CopyOf(o->Schedule.get());
  CopySipImGroupNotifyList(o->Entries, Entries);
}

// The entry holds only the title, switches and file names; message and recipients come from the
// detail file. Without a detail file the message keeps the values the item already has.
void TKorvNetItemSipImGroup::Read(const std::string& /*netFileName*/, const std::vector<std::string>& f) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    KindCode = IntField(f, 1);
    Title = Field(f, 2);
    DetailFile = Field(f, 3);
    UseCalender = FlagField(f, 4);
    CalenderFile = Field(f, 5);
    UseSchedule = FlagField(f, 6);
    ScheduleFile = Field(f, 7);
    FileNo = IntField(f, 8);
    if (!DetailFile.empty()) KorvCheckFileName(DetailFile, "ファイル名");
    ReadOwnFiles({CalenderFile, Calender, ScheduleFile, Schedule}, false, true);
    if (!DetailFile.empty()) LoadEntries(Entries, DetailPath(DetailFile));
  });
}

// Besides filling the list it sets the item's own message type and text, which share the section
// with the entries. It appends to the list, so the caller passes an empty one.
void TKorvNetItemSipImGroup::LoadEntries(TKorvList<TKorvSipImGroupNotify>& list, const std::string& path) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    TKorvMemIniFile f(path);
    IMMessageType = f.ReadInteger("SipIMGroup", "IMMessageType", 0);
    IMMessage = f.ReadString("SipIMGroup", "IMMessage", "");
    const int count = f.ReadInteger("SipIMGroup", "EntryCount", 0);
    for (int i = 0; i < count; ++i) {
      std::string text = f.ReadString("SipIMGroup", "Entry" + Int(i), "");
      if (text.empty()) continue;
      auto a = std::make_unique<TKorvSipImGroupNotify>();
      a->ParseEntry(text);
      list.Add(std::move(a));
    }
  });
}

// Counterpart of LoadEntries: the item's message goes out with the list. A null list returns
// before anything is written, message included.
void TKorvNetItemSipImGroup::SaveEntries(const TKorvList<TKorvSipImGroupNotify>* list, const std::string& path) {
  if (!list) return;
  KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    TKorvMemIniFile f(path);
    f.BeginUpdate();
    f.WriteInteger("SipIMGroup", "IMMessageType", IMMessageType);
    f.WriteString("SipIMGroup", "IMMessage", IMMessage);
    f.WriteInteger("SipIMGroup", "EntryCount", list->Count());
    for (int i = 0; i < list->Count(); ++i)
      if (list->Get(i)) f.WriteString("SipIMGroup", "Entry" + Int(i), list->Get(i)->ToCommaText());
    f.UpdateFile();
  });
}

std::string TKorvNetItemSipImGroup::Write(const std::string& /*netFileName*/, const std::string& netId,
                                          const std::string& groupId) {
  KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    const bool fresh = DetailFile.empty();
    if (fresh) DetailFile = DrawDetailFile("SIPIMGRP_", netId, groupId, FileNo);
    // A newly drawn name needs its file written even when KeepOwnFiles is set; an existing file is
    // rewritten only without that flag.
    if (fresh || !KeepOwnFiles) SaveEntries(&Entries, DetailPath(DetailFile));
  });
  WriteOwnFilesFileNo({CalenderFile, Calender, ScheduleFile, Schedule}, "_SIPIM", netId, groupId, FileNo, true);
  return KorvCommaText(EntryFields());
}

// Message type and text are absent on purpose of the format: Read looks for them in the detail
// file, so a changed message is stored only when SaveEntries runs.
std::vector<std::string> TKorvNetItemSipImGroup::EntryFields() const {
  return {"", Int(KindCode), Title, DetailFile, Flag01(UseCalender), CalenderFile,
          Flag01(UseSchedule), ScheduleFile, Int(FileNo)};
}
