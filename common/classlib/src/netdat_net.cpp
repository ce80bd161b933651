// Notification nets and groups: the net sections and the group file.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "korv/filemode.h"
#include "korv/path.h"
#include "netdat.h"

namespace fs = std::filesystem;
using namespace netdat_detail;

namespace {

// Guards gReporter, which SetNetErrorReporter may replace while another thread reports.
std::mutex gReporterMutex;
TKorvNetErrorReporter gReporter;

// Copies the reporter under the lock and calls it after release. Calling it inside would deadlock
// a reporter that itself calls SetNetErrorReporter, since std::mutex is not recursive. With no
// reporter set the text is dropped.
void Report(const std::string& text) {
  TKorvNetErrorReporter r;
  {
    std::lock_guard<std::mutex> lock(gReporterMutex);
    r = gReporter;
  }
  if (r) r(text);
}

// Every key the net section holds for this class, in the order Save writes
// them (the three desktop-alert keys belong to the services' reader).
const char* const kNetKeys[] = {
    "Comment",          "ReNotify",        "AllNotify",   "NoNotifyID",
    "UseTP",            "NoConfirm",       "Voice",       "VoiceType",
    "BellMessage",      "BellMessageType", "NewDesktopMsgText", "NewDesktopMsgSeverity",
    "NewDesktopMsgNoWaitForCompletion",    "MailFile",    "MailAtach",   "CalenderType",
    "CalenderRef",      "ScheduleType",    "ScheduleRef", "CmdInit",     "CmdUser",
    "CmdEnd",           "CmdNotify",       "CmdNoNotify", "UseMailConfirm",
    "ConfirmReply",     "ConfirmWeb",      "ReplyAddr",   "Request_MDN", "ReplyRequestMsgType",
    "ReplyRequestMsg",  "WebRequestMsgType", "WebRequestMsg", "Count"};

// Tells Save which keys of the section are its own. All others are carried across the rewrite. A
// key that Save writes but this list lacks would be taken as foreign, and its old value would be
// handed to RestoreKeys after the new one is written. Numbered entries count as own, so Entry5
// does not return after a net shrinks to three items.
bool IsNetKey(std::string_view key) {
  for (const char* k : kNetKeys)
    if (EqualNoCase(key, k)) return true;
  return IsNumberedKey(key, "Entry");
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Being noreturn, it can end the default case of CreateItem without a return value there.
[[noreturn]] void ThrowFormatError() {
  throw TKorvException(std::string(kNetReadErrorPrefix) + std::string(kNetFormatErrorText));
}

// A detail or command file of the group folder, deleted directly: a file
// that is not there counts as a failure.
bool DeleteGroupFile(const std::string& name) {
  // A refused name gives false just like a failed removal, so DeleteItem reports both the same
  // way.
  if (!korv::path::IsSafeFileName(name)) return false;
  std::error_code ec;
  return korv::files::Remove(KorvJoinPath(TKorvRegDat::GetGroupDir(), name)) == 0;
}

}  // namespace

void SetNetErrorReporter(TKorvNetErrorReporter reporter) {
  std::lock_guard<std::mutex> lock(gReporterMutex);
  gReporter = std::move(reporter);
}

// ---------------------------------------------------------------------------
// TKorvNet

TKorvNet::TKorvNet(std::string groupId) : GroupId(std::move(groupId)) {}

// Codes up to kNetKindNewDesktop share the plain item class; each kind with data of its own has a
// class. An unknown code throws instead of being skipped, because a net loaded without that item
// would lose its entry at the next Save.
std::unique_ptr<TKorvNetItem> TKorvNet::CreateItem(int kindCode) {
  if (kindCode <= kNetKindNewDesktop) return std::make_unique<TKorvNetItem>();
  switch (kindCode) {
    case kNetKindCommand: return std::make_unique<TKorvNetItemCmd>();
    case kNetKindPatrolLamp: return std::make_unique<TKorvNetItemPLanp>();
    case kNetKindWeb: return std::make_unique<TKorvNetItemWeb>();
    case kNetKindBoard: return std::make_unique<TKorvNetItemBoard>();
    case kNetKindDesktop: return std::make_unique<TKorvNetItemDesktop>();
    case kNetKindMailConfirm: return std::make_unique<TKorvNetItemMailConfirm>();
    case kNetKindMailGroup: return std::make_unique<TKorvNetItemMailGroup>();
    case kNetKindIpTelGroup: return std::make_unique<TKorvNetItemIpTelGroup>();
    case kNetKindSipImGroup: return std::make_unique<TKorvNetItemSipImGroup>();
    default: ThrowFormatError();
  }
}

// Reads the section's properties, then builds one item per numbered entry. An error in any entry
// fails the load; the items read before it stay in the list, and IsNew is not cleared.
void TKorvNet::Load(const std::string& groupFilePath, const std::string& netId) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    FreeAll();  // a reload replaces the items
    FileName = groupFilePath;
    TKorvMemIniFile f(groupFilePath, true);
    NetId = netId;
    const std::string s = NetId;
    ReadProperties(f, s, s);
    const int count = f.ReadInteger(s, "Count", 0);
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> fields = KorvSplitCommaText(f.ReadString(s, "Entry" + std::to_string(i), ""));
      // Field 1 is the kind code, so an entry with fewer than two fields is refused before it is
      // indexed.
      if (fields.size() < 2) ThrowFormatError();
      std::unique_ptr<TKorvNetItem> item = CreateItem(KorvStrToInt(fields[1]));
      // The item gets the group file's path as well as its fields, since a mail confirmation item
      // reads its users from another section of that file.
      item->Read(groupFilePath, fields);
      Add(std::move(item));
    }
    IsNew = false;
  });
  // Taken only after a complete read. Save hands this stamp to TKorvSaveTurn for the same record
  // id.
  Stamp.Take(kNetRecord, NetRecordId(GroupId, NetId));
}

// Needs NetId and FileName, which Load or AssignNewId sets. The length check comes before the turn
// and before the file is opened, so a text that is too long changes nothing on disk.
void TKorvNet::Save() {
  if (NetId.empty() || FileName.empty()) throw TKorvException(std::string(kNetIdErrorText));
  const std::string id = NetRecordId(GroupId, NetId);
  if (auto tooLong = NetTextTooLong(*this)) throw TKorvException(std::string(kNetWriteErrorPrefix) + tooLong->Text);
  // Lives until the end of Save and so spans the whole rewrite of the file.
  TKorvSaveTurn turn(kNetRecord, id, &Stamp);
  KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    TKorvMemIniFile f(FileName, false);
    // The net, its items' sections in this file and their nested opens: one
    // write of the file.
    f.BeginUpdate();
    const std::string& s = NetId;

    // Selected-user sections of this net that no item names any more. The
    // items' own sections are rewritten by the items themselves.
    const std::string prefix = "MCONF_" + GroupId + "_" + NetId + "_";
    // Names in use are collected first, then other sections with this net's prefix are erased. If
    // an item names "MCONF_001_0002_01", a leftover "MCONF_001_0002_02" goes. The underscore
    // ending the prefix keeps net "1" from matching sections of net "12".
    std::set<std::string> named;
    for (const auto& item : items_)
      if (const auto* mc = dynamic_cast<const TKorvNetItemMailConfirm*>(item.get()))
        if (!mc->UserSection.empty()) named.insert(mc->UserSection);
    std::vector<std::string> sections;
    f.ReadSections(sections);
    for (const std::string& name : sections)
      if (StartsWith(name, prefix) && !named.count(name)) f.EraseSection(name);

    // The items write their files first, so a failing item leaves the net
    // section as it was instead of a section with entries missing.
    items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
    std::vector<std::string> entries;
    entries.reserve(items_.size());
    // Null slots were removed just above, so each item can be called without a test. Write may
    // also draw file or section names for the item, and the returned text carries them.
    for (const auto& item : items_) entries.push_back(item->Write(FileName, NetId, GroupId));

    // Has to come before EraseSection, while the foreign keys are still there to be read.
    KeptKeys kept = UnknownKeys(FileName, s, IsNetKey);
    f.EraseSection(s);
    f.WriteString(s, "Comment", Comment);
    f.WriteInteger(s, "ReNotify", ReNotify);
    f.WriteBool(s, "AllNotify", AllNotify);
    f.WriteBool(s, "NoNotifyID", NoNotifyID);
    f.WriteBool(s, "UseTP", UseTP);
    f.WriteBool(s, "NoConfirm", NoConfirm);
    f.WriteString(s, "Voice", Voice);
    f.WriteInteger(s, "VoiceType", VoiceType);
    f.WriteString(s, "BellMessage", BellMessage);
    f.WriteInteger(s, "BellMessageType", BellMessageType);
    f.WriteString(s, "NewDesktopMsgText", NewDesktopMsgText);
    f.WriteInteger(s, "NewDesktopMsgSeverity", NewDesktopMsgSeverity);
    f.WriteBool(s, "NewDesktopMsgNoWaitForCompletion", NewDesktopMsgNoWaitForCompletion);
    f.WriteString(s, "MailFile", MailFile);
    f.WriteString(s, "MailAtach", MailAtach);
    f.WriteInteger(s, "CalenderType", CalenderType);
    f.WriteString(s, "CalenderRef", CalenderRef);
    f.WriteInteger(s, "ScheduleType", ScheduleType);
    f.WriteString(s, "ScheduleRef", ScheduleRef);
    f.WriteString(s, "CmdInit", CmdInit);
    f.WriteString(s, "CmdUser", CmdUser);
    f.WriteString(s, "CmdEnd", CmdEnd);
    f.WriteString(s, "CmdNotify", CmdNotify);
    f.WriteString(s, "CmdNoNotify", CmdNoNotify);
    f.WriteBool(s, "UseMailConfirm", UseMailConfirm);
    f.WriteBool(s, "ConfirmReply", ConfirmReply);
    f.WriteBool(s, "ConfirmWeb", ConfirmWeb);
    f.WriteString(s, "ReplyAddr", ReplyAddr);
    f.WriteBool(s, "Request_MDN", Request_MDN);
    f.WriteInteger(s, "ReplyRequestMsgType", ReplyRequestMsgType);
    f.WriteString(s, "ReplyRequestMsg", ReplyRequestMsg);
    f.WriteInteger(s, "WebRequestMsgType", WebRequestMsgType);
    f.WriteString(s, "WebRequestMsg", WebRequestMsg);
    // The count is taken from the texts actually built, so it matches the Entry keys that follow,
    // which Load reads from 0 to Count - 1.
    f.WriteInteger(s, "Count", static_cast<int>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) f.WriteString(s, "Entry" + std::to_string(i), entries[i]);
    RestoreKeys(f, s, kept);

    // The selected-user sections follow their net's section.
    for (const auto& item : items_)
      if (auto* mc = dynamic_cast<TKorvNetItemMailConfirm*>(item.get()))
        mc->UserSection = mc->WriteSelectUsers(FileName, mc->UserSection, NetId, GroupId);
    f.UpdateFile();
    // Cleared only after the file was updated, so a failed save leaves a new net marked as new.
    IsNew = false;
  });
}

// Tells whether the net already holds an item of the same kind and name, compared exactly. Kinds
// from kNetKindCommand upward always give false, so several of them may stand side by side.
bool TKorvNet::HasDestination(const TKorvNetItem& item) const {
  if (item.KindCode >= kNetKindCommand) return false;
  for (const auto& i : items_)
    if (i && i->KindCode == item.KindCode && i->Name == item.Name) return true;
  return false;
}

// Gives the loaded net a new place and saves it there. The items' file and section names are
// cleared first so that each write draws new ones; otherwise the net would go on sharing files
// with the one it was loaded from. Contents must already be in memory, since the old names are
// gone afterwards. A new item class with files of its own needs a branch here and in DeleteItem.
void TKorvNet::AssignNewId(const std::string& groupFilePath, const std::string& netId,
                           const std::string& groupId) {
  FileName = groupFilePath;
  NetId = netId;
  GroupId = groupId;
  for (const auto& item : items_) {
    TKorvNetItem* p = item.get();
    if (auto* c = dynamic_cast<TKorvNetItemCmd*>(p)) {
      c->CommandFile.clear();
    } else if (auto* l = dynamic_cast<TKorvNetItemPLanp*>(p)) {
      l->CalenderFile.clear();
      l->ScheduleFile.clear();
    } else if (auto* w = dynamic_cast<TKorvNetItemWeb*>(p)) {
      w->CalenderFile.clear();
      w->ScheduleFile.clear();
    } else if (auto* b = dynamic_cast<TKorvNetItemBoard*>(p)) {
      b->CalenderFile.clear();
      b->ScheduleFile.clear();
    } else if (auto* d = dynamic_cast<TKorvNetItemDesktop*>(p)) {
      d->DetailFile.clear();
      d->CalenderFile.clear();
      d->ScheduleFile.clear();
    } else if (auto* mc = dynamic_cast<TKorvNetItemMailConfirm*>(p)) {
      mc->UserSection.clear();
    } else if (auto* mg = dynamic_cast<TKorvNetItemMailGroup*>(p)) {
      mg->DetailFile.clear();
      mg->CalenderFile.clear();
      mg->ScheduleFile.clear();
    } else if (auto* it = dynamic_cast<TKorvNetItemIpTelGroup*>(p)) {
      it->DetailFile.clear();
      it->CalenderFile.clear();
      it->ScheduleFile.clear();
    } else if (auto* im = dynamic_cast<TKorvNetItemSipImGroup*>(p)) {
      im->DetailFile.clear();
      im->CalenderFile.clear();
      im->ScheduleFile.clear();
    }
  }
  Save();
}

// Deletes what the item owns outside its entry, then takes it out of the list and passes ownership
// to the caller. A null item, or one not in this net, gives null and deletes nothing. A file that
// cannot be deleted is reported and does not stop the removal. The net's entries and count in the
// group file change only with a later Save.
std::unique_ptr<TKorvNetItem> TKorvNet::DeleteItem(TKorvNetItem* item) {
  const int index = IndexOf(item);
  if (!item || index < 0) return nullptr;
  auto failed = [](const std::string& name) { Report(std::string(kNetDeleteFileErrorPrefix) + name); };
  // A blank name means the item has no such file, which is not a failure. An exception leaves ok
  // false and so ends in the same report as an ordinary failure; the other helpers work alike.
  auto calender = [&](const std::string& name) {
    if (Trimmed(name).empty()) return;
    bool ok = false;
    try {
      ok = DeleteCalenderFile(name, TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetServiceCalenderDir());
    } catch (const std::exception&) {
    }
    if (!ok) failed(name);
  };
  auto schedule = [&](const std::string& name) {
    if (Trimmed(name).empty()) return;
    bool ok = false;
    try {
      ok = DeleteScheduleFile(name, TKorvRegDat::GetScheduleDir(), TKorvRegDat::GetServiceScheduleDir());
    } catch (const std::exception&) {
    }
    if (!ok) failed(name);
  };
  auto detail = [&](const std::string& name) {
    if (Trimmed(name).empty()) return;
    bool ok = false;
    try {
      ok = DeleteGroupFile(name);
    } catch (const std::exception&) {
    }
    if (!ok) failed(name);
  };

  if (auto* c = dynamic_cast<TKorvNetItemCmd*>(item)) {
    detail(c->CommandFile);
  } else if (auto* l = dynamic_cast<TKorvNetItemPLanp*>(item)) {
    calender(l->CalenderFile);
    schedule(l->ScheduleFile);
  } else if (auto* w = dynamic_cast<TKorvNetItemWeb*>(item)) {
    calender(w->CalenderFile);
    schedule(w->ScheduleFile);
  } else if (auto* b = dynamic_cast<TKorvNetItemBoard*>(item)) {
    calender(b->CalenderFile);
    schedule(b->ScheduleFile);
  } else if (auto* d = dynamic_cast<TKorvNetItemDesktop*>(item)) {
    calender(d->CalenderFile);
    schedule(d->ScheduleFile);
    detail(d->DetailFile);
  } else if (auto* mc = dynamic_cast<TKorvNetItemMailConfirm*>(item)) {
    // This kind owns a section of the group file instead of a file of its own, so the section is
    // erased there.
    if (!Trimmed(mc->UserSection).empty()) {
      try {
        TKorvMemIniFile f(FileName);
        f.EraseSection(mc->UserSection);
      } catch (const std::exception&) {
        failed(mc->UserSection);
      }
    }
  } else if (auto* mg = dynamic_cast<TKorvNetItemMailGroup*>(item)) {
    calender(mg->CalenderFile);
    schedule(mg->ScheduleFile);
    detail(mg->DetailFile);
  } else if (auto* it = dynamic_cast<TKorvNetItemIpTelGroup*>(item)) {
    calender(it->CalenderFile);
    schedule(it->ScheduleFile);
    detail(it->DetailFile);
  } else if (auto* im = dynamic_cast<TKorvNetItemSipImGroup*>(item)) {
    calender(im->CalenderFile);
    schedule(im->ScheduleFile);
    detail(im->DetailFile);
  }
  // The index found at the start still holds, since nothing above changes the list.
  return Extract(index);
}

// ---------------------------------------------------------------------------
// TKorvGroup

TKorvGroup::TKorvGroup(std::string groupId) : GroupId(std::move(groupId)) {}

// Group "001" gives "group.001". GroupIdOf further down takes the id out of such a name again, so
// the two must agree on the form.
std::string TKorvGroup::GroupFilePath(const std::string& folder) const {
  const std::string name = "group." + GroupId;
  KorvCheckFileName(name, "グループファイル名");
  return KorvJoinPath(folder, name);
}

// Passes the present values as defaults, so a key missing from the file leaves its field as it
// was.
void TKorvGroup::LoadSettings(const std::string& folder) {
  KorvWrapFailure(kGroupReadErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath(folder), true);
    Title = f.ReadString("Settings", "Title", Title);
    CalenderType = f.ReadInteger("Settings", "CalenderType", CalenderType);
    CalenderRef = f.ReadString("Settings", "CalenderRef", CalenderRef);
    ScheduleType = f.ReadInteger("Settings", "ScheduleType", ScheduleType);
    ScheduleRef = f.ReadString("Settings", "ScheduleRef", ScheduleRef);
  });
  Stamp.Take(kNetGroupRecord, GroupId);
}

// Checks the three sized texts before taking the turn, so a refused value leaves the file as it
// was. The section is not erased as a whole, and keys other than these five are left alone.
void TKorvGroup::SaveSettings(const std::string& folder) {
  const TKorvKeyValue values[] = {
      {"Title", &Title}, {"CalenderRef", &CalenderRef}, {"ScheduleRef", &ScheduleRef}};
  if (auto tooLong = KorvFirstTooLong(kNetGroupKeyTable, GroupId, values))
    throw TKorvException(std::string(kGroupWriteErrorPrefix) + tooLong->Text);
  TKorvSaveTurn turn(kNetGroupRecord, GroupId, &Stamp);
  KorvWrapFailure(kGroupWriteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath(folder));
    f.BeginUpdate();
    f.DeleteKey("Settings", "Title");
    f.WriteString("Settings", "Title", Title);
    f.WriteInteger("Settings", "CalenderType", CalenderType);
    f.DeleteKey("Settings", "CalenderRef");
    f.WriteString("Settings", "CalenderRef", CalenderRef);
    f.WriteInteger("Settings", "ScheduleType", ScheduleType);
    f.DeleteKey("Settings", "ScheduleRef");
    f.WriteString("Settings", "ScheduleRef", ScheduleRef);
    f.UpdateFile();
  });
}

// Lists the nets as views with id and comment only; items and other properties need
// TKorvNet::Load. The old views are freed only after the section names were read.
void TKorvGroup::Load(const std::string& folder) {
  LoadSettings(folder);
  KorvWrapFailure(kGroupReadErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath(folder), true);
    std::vector<std::string> sections;
    f.ReadSections(sections);
    FreeAll();
    // The first section holds the settings, whatever its name.
    for (size_t i = 1; i < sections.size(); ++i) {
      // These sections hold the selected users of mail confirmation items and are not nets. A net
      // id starting this way would not be listed.
      if (StartsWith(sections[i], "MCONF_")) continue;
      auto v = std::make_unique<TKorvNetView>();
      v->NetId = sections[i];
      v->Comment = f.ReadString(sections[i], "Comment", "");
      Add(std::move(v));
    }
  });
}

// Copies the settings, then each net listed in the source, so the source must have been loaded.
// The group and all its coming net records are claimed before anything is written. Nothing here
// undoes nets already copied when a later one fails.
void TKorvGroup::CopyFrom(const TKorvGroup& source, const std::string& folder) {
  TKorvStoreTurn turn(kNetGroupRecord);
  turn.Claim(GroupId);
  for (const auto& view : source)
    if (view) turn.Claim(NetRecordId(GroupId, view->NetId));
  try {
    // Everything this group had is replaced by the source's.
    Stamp.Forget();
    Title = source.Title;
    CalenderType = source.CalenderType;
    CalenderRef = source.CalenderRef;
    ScheduleType = source.ScheduleType;
    ScheduleRef = source.ScheduleRef;
    // Comes before the nets so that in a new file the settings become the first section, which
    // Load leaves out of its list.
    SaveSettings(folder);
    const std::string from = source.GroupFilePath(folder);
    const std::string to = GroupFilePath(folder);
    for (const auto& view : source) {
      if (!view) continue;
      // Built with the target's group id although it is read from the source file, so the stamp
      // taken in Load belongs to the record about to be written.
      TKorvNet net(GroupId);
      net.Load(from, view->NetId);
      // Set after Load, which clears it; the Save inside AssignNewId clears it again on success.
      net.IsNew = true;
      net.AssignNewId(to, view->NetId, GroupId);
    }
  } catch (const TKorvException&) {
    // These errors pass on unchanged; only other exceptions get the copy prefix below.
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kGroupCopyErrorPrefix) + e.what());
  }
}

// The net is loaded first, because only its items know which files belong to it; if loading fails,
// nothing has been deleted. The section goes last, so an earlier exception leaves the net listed.
void TKorvGroup::DeleteNet(const std::string& folder, const std::string& netId) {
  TKorvStoreTurn turn(kNetRecord);
  turn.Claim(NetRecordId(GroupId, netId));
  const std::string path = GroupFilePath(folder);
  TKorvNet net(GroupId);
  net.Load(path, netId);
  // Runs from the end because DeleteItem takes the item out of the list; going upward would skip
  // the one that moves into the gap. The returned item is destroyed at once.
  for (int i = net.Count() - 1; i >= 0; --i)
    if (TKorvNetItem* item = net.Get(i)) net.DeleteItem(item);
  KorvWrapFailure(kGroupDeleteErrorPrefix, [&] {
    TKorvMemIniFile f(path);
    f.EraseSection(netId);
  });
}

// ---------------------------------------------------------------------------
// TKorvGroupList

namespace {

// Up to three characters after the first '.' of the file name.
std::string GroupIdOf(const std::string& fileName) {
  // "group.001" gives "001", "group.abcd" gives "abc", and a name without a dot gives an empty id.
  size_t p = fileName.find('.');
  if (p == std::string::npos) return "";
  ++p;
  size_t end = p;
  for (int n = 0; n < 3 && end < fileName.size(); ++n) {
    unsigned char c = static_cast<unsigned char>(fileName[end]);
    // The lead byte tells the length of a UTF-8 character, so three characters are counted, not
    // three bytes: a lead byte of 0xE3 advances by 3. A sequence cut short at the end of the name
    // may push end past it, which the min below corrects.
    end += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  }
  return fileName.substr(p, std::min(end, fileName.size()) - p);
}

// Folds only ASCII letters and compares other bytes by value, independent of the locale. When one
// text begins the other, the shorter comes first: "A1" sorts before "a10".
int CompareNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// Empties the list first, so after a failure it holds only the groups read so far. A missing
// folder counts as no groups; other errors opening it are thrown. One group whose settings cannot
// be read fails the whole list.
void TKorvGroupList::LoadFromDir(const std::string& folder) {
  FreeAll();
  KorvWrapFailure(kGroupListReadErrorPrefix, [&] {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) return;  // no group yet
      throw EKorvError(ec.message());
    }
    // On an error increment makes the iterator equal to end, so the loop simply stops; the test of
    // ec after it tells a failure from a normal end.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // A separate code keeps a file whose type cannot be read from disturbing ec; such a file is
      // skipped.
      std::error_code sec;
      if (!it->is_regular_file(sec)) continue;
      const std::string name = it->path().filename().string();
      if (!StartsWith(name, "group.")) continue;
      auto g = std::make_unique<TKorvGroup>(GroupIdOf(name));
      g->LoadSettings(folder);
      Add(std::move(g));
    }
    if (ec) throw EKorvError(ec.message());
    Sort();
  });
}

// Matches case exactly, although Sort ignores it. The list keeps ownership, so the pointer is
// invalid after the next LoadFromDir.
TKorvGroup* TKorvGroupList::FindById(std::string_view groupId) const {
  for (const auto& g : items_)
    if (g && g->GroupId == groupId) return g.get();
  return nullptr;
}

void TKorvGroupList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
    // Null slots go to the end. Two nulls compare as equal, which the strict ordering required by
    // stable_sort demands.
    if (!a || !b) return static_cast<bool>(a) && !b;
    return CompareNoCase(a->GroupId, b->GroupId) < 0;
  });
}

std::string TKorvGroupList::GetDefaultGroup() {
  TRegistryEx reg;
  // Without the key there is no default group, and an empty id is returned.
  if (!reg.OpenKey(std::string(kKorvRootKey) + "\\Setting", false)) return "";
  return reg.ReadString("DefaultGroup");
}

// Each field's present value is the default, so a missing key changes nothing. The mail
// confirmation keys have a section argument of their own; Load passes the net's section for both.
// A new property belongs here, in Save and in the key list IsNetKey uses.
void TKorvNet::ReadProperties(TKorvMemIniFile& f, const std::string& section,
                              const std::string& confirmSection) {
  Comment = f.ReadString(section, "Comment", Comment);
  ReNotify = f.ReadInteger(section, "ReNotify", ReNotify);
  AllNotify = f.ReadBool(section, "AllNotify", AllNotify);
  NoNotifyID = f.ReadBool(section, "NoNotifyID", NoNotifyID);
  UseTP = f.ReadBool(section, "UseTP", UseTP);
  NoConfirm = f.ReadBool(section, "NoConfirm", NoConfirm);
  Voice = f.ReadString(section, "Voice", Voice);
  VoiceType = f.ReadInteger(section, "VoiceType", VoiceType);
  BellMessage = f.ReadString(section, "BellMessage", BellMessage);
  BellMessageType = f.ReadInteger(section, "BellMessageType", BellMessageType);
  NewDesktopMsgText = f.ReadString(section, "NewDesktopMsgText", NewDesktopMsgText);
  NewDesktopMsgSeverity = f.ReadInteger(section, "NewDesktopMsgSeverity", NewDesktopMsgSeverity);
  NewDesktopMsgNoWaitForCompletion =
      f.ReadBool(section, "NewDesktopMsgNoWaitForCompletion", NewDesktopMsgNoWaitForCompletion);
  MailFile = f.ReadString(section, "MailFile", MailFile);
  MailAtach = f.ReadString(section, "MailAtach", MailAtach);
  CalenderType = f.ReadInteger(section, "CalenderType", CalenderType);
  CalenderRef = f.ReadString(section, "CalenderRef", CalenderRef);
  ScheduleType = f.ReadInteger(section, "ScheduleType", ScheduleType);
  ScheduleRef = f.ReadString(section, "ScheduleRef", ScheduleRef);
  CmdInit = f.ReadString(section, "CmdInit", CmdInit);
  CmdUser = f.ReadString(section, "CmdUser", CmdUser);
  CmdEnd = f.ReadString(section, "CmdEnd", CmdEnd);
  CmdNotify = f.ReadString(section, "CmdNotify", CmdNotify);
  CmdNoNotify = f.ReadString(section, "CmdNoNotify", CmdNoNotify);
  // A failure among the confirmation keys does not fail the net. If ReplyRequestMsgType cannot be
  // read, the five keys before it are already set, and it and the three after it keep their
  // values.
  try {
    UseMailConfirm = f.ReadBool(confirmSection, "UseMailConfirm", UseMailConfirm);
    ConfirmReply = f.ReadBool(confirmSection, "ConfirmReply", ConfirmReply);
    ConfirmWeb = f.ReadBool(confirmSection, "ConfirmWeb", ConfirmWeb);
    ReplyAddr = f.ReadString(confirmSection, "ReplyAddr", ReplyAddr);
    Request_MDN = f.ReadBool(confirmSection, "Request_MDN", Request_MDN);
    ReplyRequestMsgType = f.ReadInteger(confirmSection, "ReplyRequestMsgType", ReplyRequestMsgType);
    ReplyRequestMsg = f.ReadString(confirmSection, "ReplyRequestMsg", ReplyRequestMsg);
    WebRequestMsgType = f.ReadInteger(confirmSection, "WebRequestMsgType", WebRequestMsgType);
    WebRequestMsg = f.ReadString(confirmSection, "WebRequestMsg", WebRequestMsg);
  } catch (const std::exception&) {
    // the keys not read keep their values
  }
}
