/*
 * Loads, holds and saves motion monitoring data: day schedules, monitoring definitions with their
 * mail destinations and camera positions, and the camera settings kept in the registry. Schedules
 * and definitions live in ini files, where a time, mail or position is one comma-text line that
 * its own type parses with FromCommaText and builds with ToCommaText. The plain fields of a
 * definition go through the kKeys table, which loading, saving and copying all walk. Each save
 * takes a turn on kMDMonRecord, changes an in-memory copy of the file and writes it out with
 * UpdateFile. Positions can also be sent to, or read from, a camera through TKorvEVICtrl.
 */
#include "korvmotion/mdmondat.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <variant>

#include "KvNotify.h"
#include "korvkeys.h"
#include "korvmotion/evictrl.h"
#include "korv/path.h"
#include "regkeyobj.h"

namespace {

// Changes the 26 ASCII capitals and no other byte, whatever the locale.
std::string Lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// at() throws std::out_of_range past the end, so callers check the count with NeedFields first, or
// test the size themselves for optional fields.
int Int(const std::vector<std::string>& f, size_t i) { return KorvStrToInt(f.at(i)); }

// Checks a minimum, not an exact count: extra fields pass, which lets a line carry optional or
// closing fields. The exception quotes the whole line so that the bad entry can be found in the
// file.
void NeedFields(const std::vector<std::string>& f, size_t n, const std::string& text) {
  if (f.size() < n) throw EConvertError("'" + text + "' has too few fields");
}

using C = TKorvNotifyCmn;

// A key the group shares with the notification block, as its table spells it.
template <class T>
std::string_view N(T C::*member) {
  return KorvNotifyKey(member);
}

// The definition keys in writing order. The numbered entries are written at
// their places by Save (commands after UseCommand; mails and positions last).
using Key = TKorvFieldKey<TKorvMDMonGroup>;

// The table's keys read from the definition file as it stands.
struct TIniReader final : TKorvKeyReader {
  // Both arguments are kept as references, so the ini object and the section string must outlive
  // the reader.
  TIniReader(TKorvIniFile& ini, const std::string& section) : ini(ini), section(section) {}
  TKorvIniFile& ini;
  const std::string& section;
  // The field's present value is passed as the default, so a key absent from the file leaves the
  // field as it was. Num and Flag work the same way.
  void Str(const TKorvKeyDef&, std::string_view key, std::string& f) override { f = ini.ReadString(section, key, f); }
  void Num(const TKorvKeyDef&, std::string_view key, int& f) override { f = ini.ReadInteger(section, key, f); }
  void Flag(const TKorvKeyDef&, std::string_view key, bool& f) override { f = ini.ReadBool(section, key, f); }
};
// One row here makes a field load, save and copy, since Load, Save and CopySettings all loop over
// this table. Row order is the order in the file. Save also looks for the UseCommand row to place
// the command entries, so without that row no commands would be written.
const Key kKeys[] = {
    {"Comment", &TKorvMDMonGroup::Comment},
    {"UseMDMonitor", &TKorvMDMonGroup::UseMDMonitor},
    {"MDMonType", &TKorvMDMonGroup::MDMonType},
    {"CameraMove", &TKorvMDMonGroup::CameraMove},
    {"StaticCameraPosition", &TKorvMDMonGroup::StaticCameraPosition},
    {"CircuitType", &TKorvMDMonGroup::CircuitType},
    {"CircuitIntervalTime", &TKorvMDMonGroup::CircuitIntervalTime},
    {"CircuitIntervalType", &TKorvMDMonGroup::CircuitIntervalType},
    {"CaptureWaitCycle", &TKorvMDMonGroup::CaptureWaitCycle},
    {"CaptureWaitCycleType", &TKorvMDMonGroup::CaptureWaitCycleType},
    {"UseTel", &TKorvMDMonGroup::UseTel},
    {"TelNo", &TKorvMDMonGroup::TelNo},
    {"TelMessage", &TKorvMDMonGroup::TelMessage},
    {"TelMessageType", &TKorvMDMonGroup::TelMessageType},
    {"UseBell", &TKorvMDMonGroup::UseBell},
    {"BellNo", &TKorvMDMonGroup::BellNo},
    {"BellMessage", &TKorvMDMonGroup::BellMessage},
    {"BellMsgType", &TKorvMDMonGroup::BellMsgType},
    {"BellCorp", &TKorvMDMonGroup::BellCorp},
    {N(&C::UseMail), &TKorvMDMonGroup::UseMail},
    {"UseCatcher", &TKorvMDMonGroup::UseCatcher},
    {"CatcherAddress", &TKorvMDMonGroup::CatcherAddress},
    {"CatcherNo", &TKorvMDMonGroup::CatcherNo},
    {{.Key = "CatcherPassword", .Kind = TKorvKeyKind::Text, .Secret = true}, &TKorvMDMonGroup::CatcherPassword},
    {"CatcherFile", &TKorvMDMonGroup::CatcherFile},
    {"AgentAffixCapture", &TKorvMDMonGroup::AgentAffixCapture},
    {N(&C::UseNet), &TKorvMDMonGroup::UseNet},
    {"NetID", &TKorvMDMonGroup::NetID},
    {N(&C::NetTelMsg), &TKorvMDMonGroup::NetTelMsg},
    {"NetTelMsgType", &TKorvMDMonGroup::NetTelMsgType},
    {N(&C::NetBellMsg), &TKorvMDMonGroup::NetBellMsg},
    {N(&C::NetBellMsgType), &TKorvMDMonGroup::NetBellMsgType},
    {"NetMailFile", &TKorvMDMonGroup::NetMailFile},
    {"NetCatchFile", &TKorvMDMonGroup::NetCatchFile},
    {"NetUseAffixCapture", &TKorvMDMonGroup::NetUseAffixCapture},
    {"NetWebImageFile", &TKorvMDMonGroup::NetWebImageFile},
    {"NetWebAffixCapture", &TKorvMDMonGroup::NetWebAffixCapture},
    {N(&C::NetNotifyID), &TKorvMDMonGroup::NetNotifyID},
    {"UseFax", &TKorvMDMonGroup::UseFax},
    {"FaxNo", &TKorvMDMonGroup::FaxNo},
    {N(&C::UseCommand), &TKorvMDMonGroup::UseCommand},
    {N(&C::UsePLamp), &TKorvMDMonGroup::UsePLamp},
    {N(&C::PLampOn), &TKorvMDMonGroup::PLampOn},
    {N(&C::PLampAutoOff), &TKorvMDMonGroup::PLampAutoOff},
    {N(&C::PLampInterval), &TKorvMDMonGroup::PLampInterval},
    {N(&C::RelayNo), &TKorvMDMonGroup::RelayNo},
    {N(&C::PLampComNo), &TKorvMDMonGroup::PLampComNo},
    {N(&C::PLampChannelNo), &TKorvMDMonGroup::PLampChannelNo},
    {N(&C::PLampRelayCorp), &TKorvMDMonGroup::PLampRelayCorp},
    {N(&C::PLampRemote), &TKorvMDMonGroup::PLampRemote},
    {N(&C::PLampAddr), &TKorvMDMonGroup::PLampAddr},
    {N(&C::PLampType), &TKorvMDMonGroup::PLampType},
    {{.Key = N(&C::PLampPass), .Kind = TKorvKeyKind::Text, .Secret = true}, &TKorvMDMonGroup::PLampPass},
    {"UseWeb", &TKorvMDMonGroup::UseWeb},
    {"WebFile", &TKorvMDMonGroup::WebFile},
    {"WebAutoRead", &TKorvMDMonGroup::WebAutoRead},
    {"WebAffixCapture", &TKorvMDMonGroup::WebAffixCapture},
    {"WebImageLocate", &TKorvMDMonGroup::WebImageLocate},
    {"WebImageType", &TKorvMDMonGroup::WebImageType},
    {"WebImageFile", &TKorvMDMonGroup::WebImageFile},
};

}  // namespace

// ---------------------------------------------------------------------------
// Half-hour entries and days

void TKorvMDMonSchTime::FromCommaText(const std::string& text) {
  const auto f = KorvSplitCommaText(text);
  // Three fields are required. The closing "EOD" that ToCommaText adds as a fourth is neither
  // needed nor checked.
  NeedFields(f, 3, text);
  MonType = static_cast<int16_t>(Int(f, 0));
  SectionName = f[1];
  Detect = Int(f, 2) != 0;
}

// The fields must stay in the order FromCommaText reads. With MonType 1, section 0005 and
// detection on, the fields are 1, 0005, 1 and EOD.
std::string TKorvMDMonSchTime::ToCommaText() const {
  return KorvCommaText({std::to_string(MonType), SectionName, Detect ? "1" : "0", "EOD"});
}

// The day key is what follows the four characters of "SCH-": "SCH-0101" gives "0101". A name of
// four characters or fewer gives an empty key, which also keeps substr from throwing on a short
// name.
TKorvMDMonSchDay::TKorvMDMonSchDay(const std::string& sectionName)
    : SectionName(sectionName), DayKey(sectionName.size() > 4 ? sectionName.substr(4) : "") {}

// Each key of the section is a time key and its value the entry. Entries are added to those
// already held, and a malformed line throws, leaving the earlier ones in the day.
void TKorvMDMonSchDay::Load(const std::string& filePath) {
  TKorvIniFile ini(filePath);
  std::vector<std::string> keys;
  ini.ReadSection(SectionName, keys);
  for (const auto& k : keys) {
    auto t = std::make_unique<TKorvMDMonSchTime>(k);
    t->FromCommaText(ini.ReadString(SectionName, k, ""));
    Add(std::move(t));
  }
}

void TKorvMDMonSchDay::Save(const std::string& filePath) {
  // Taken before the file is read and held until return, so that reading, changing and writing
  // fall within one turn.
  TKorvStoreTurn turn(kMDMonRecord);
  // In memory: a caller's batch on the file takes this save in with its own.
  TKorvMemIniFile ini(filePath);
  ini.BeginUpdate();
  // A day without a section name gets one from its key, the reverse of the constructor: "0101"
  // becomes "SCH-0101". A day that has one loses its old section first, or times deleted in memory
  // would survive in the file.
  if (SectionName.empty())
    SectionName = "SCH-" + DayKey;
  else
    ini.EraseSection(SectionName);
  for (const auto& t : *this) ini.WriteString(SectionName, t->TimeKey, t->ToCommaText());
  ini.UpdateFile();
}

// Turns a row label into a time key by dropping its third character: "09:30" is looked up as
// "0930". Labels of two characters or fewer are looked up unchanged.
TKorvMDMonSchTime* TKorvMDMonSchDay::FindTime(const std::string& rowLabel) const {
  std::string key = rowLabel;
  if (key.size() > 2) key.erase(2, 1);
  return FindTimeKey(key);
}

// The pointer stays owned by the day and must not be used after that entry is deleted. Null means
// no such time.
TKorvMDMonSchTime* TKorvMDMonSchDay::FindTimeKey(const std::string& timeKey) const {
  for (const auto& t : *this)
    if (t->TimeKey == timeKey) return t.get();
  return nullptr;
}

// Removes the first match and returns at once, because the indexes shift after Delete. An unknown
// key changes nothing.
void TKorvMDMonSchDay::DeleteTime(const std::string& timeKey) {
  for (int i = 0; i < Count(); ++i) {
    if (Get(i)->TimeKey == timeKey) {
      Delete(i);
      return;
    }
  }
}

// Common values missing from the file keep what the object already holds. Days are appended, so
// loading twice into one list would hold each day twice.
void TKorvMDMonSchList::Load() {
  TKorvIniFile ini(FileName);
  CameraType = ini.ReadInteger(kMDMonCommonSection, "CameraType", CameraType);
  EVICameraNo = ini.ReadInteger(kMDMonCommonSection, "EVICameraNo", EVICameraNo);
  SerialPortNo = ini.ReadInteger(kMDMonCommonSection, "SerialPortNo", SerialPortNo);
  CapDriverName = ini.ReadString(kMDMonCommonSection, "CapDriverName", CapDriverName);
  CapDriverVersion = ini.ReadString(kMDMonCommonSection, "CapDriverVersion", CapDriverVersion);
  OptOverlay = ini.ReadBool(kMDMonCommonSection, "OptOverlay", OptOverlay);
  NetworkCameraAddress = ini.ReadString("Camera", "NetworkCameraAddress", NetworkCameraAddress);
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const auto& s : sections) {
    // The prefix test is case-sensitive and passes over the common section, the camera section and
    // others that are not days.
    if (s.compare(0, 4, "SCH-") != 0) continue;
    auto day = std::make_unique<TKorvMDMonSchDay>(s);
    // The list owns the day from here on, and d is a plain pointer into it. If the day's Load
    // throws, the partly filled day is already in the list.
    TKorvMDMonSchDay* d = Add(std::move(day));
    d->Load(FileName);
  }
}

// Writes the common section alone. Days are written by their own Save, and NetworkCameraAddress,
// which Load takes from another section, is not written here.
void TKorvMDMonSchList::SaveCommonSettings() {
  TKorvStoreTurn turn(kMDMonRecord);
  TKorvMemIniFile ini(FileName);
  ini.BeginUpdate();
  ini.WriteInteger(kMDMonCommonSection, "CameraType", CameraType);
  ini.WriteInteger(kMDMonCommonSection, "EVICameraNo", EVICameraNo);
  ini.WriteInteger(kMDMonCommonSection, "SerialPortNo", SerialPortNo);
  ini.WriteString(kMDMonCommonSection, "CapDriverName", CapDriverName);
  ini.WriteString(kMDMonCommonSection, "CapDriverVersion", CapDriverVersion);
  ini.WriteBool(kMDMonCommonSection, "OptOverlay", OptOverlay);
  ini.UpdateFile();
}

// Compares the key without its "SCH-" prefix and returns the first match, still owned by the list,
// or null.
TKorvMDMonSchDay* TKorvMDMonSchList::FindDay(const std::string& dayKey) const {
  for (const auto& d : *this)
    if (d->DayKey == dayKey) return d.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Positions and mail destinations

void TKorvCaminf::FromCommaText(const std::string& text) {
  const auto f = KorvSplitCommaText(text);
  // Fields 0 to 15 are required; 16 and 17 may be missing.
  NeedFields(f, 16, text);
  Name = f[0];
  Pan = static_cast<int16_t>(Int(f, 1));
  Tilt = static_cast<int16_t>(Int(f, 2));
  Zoom = static_cast<int16_t>(Int(f, 3));
  BackLight = Int(f, 4) != 0;
  DetectFrame = Int(f, 5);
  DateDisplay = Int(f, 6) != 0;
  TimeDisplay = Int(f, 7) != 0;
  YLevel = Int(f, 8);
  HueLevel = Int(f, 9);
  SizeLevel = Int(f, 10);
  DispTimeLevel = Int(f, 11);
  RefreshMode = Int(f, 12);
  RefreshTimeLevel = Int(f, 13);
  CaptureCount = Int(f, 14);
  CaptureInterval = Int(f, 15);
  // A line of 16 fields gives an empty comment and no zoom change; one of 17 has the comment but
  // still no zoom change. Both are reset, so nothing stays from an earlier parse.
  Comment = f.size() > 16 ? f[16] : "";
  ZoomChange = f.size() > 17 ? Int(f, 17) != 0 : false;
}

std::string TKorvCaminf::ToCommaText() const {
  auto n = [](int v) { return std::to_string(v); };
  // Flags pass through the integer lambda and come out as 1 or 0, which the parser reads back as
  // nonzero or zero. All 18 fields are written, in parsing order.
  return KorvCommaText({Name, n(Pan), n(Tilt), n(Zoom), n(BackLight), n(DetectFrame), n(DateDisplay),
                        n(TimeDisplay), n(YLevel), n(HueLevel), n(SizeLevel), n(DispTimeLevel),
                        n(RefreshMode), n(RefreshTimeLevel), n(CaptureCount), n(CaptureInterval),
                        Comment, n(ZoomChange)});
}

// Sets the back light, then the direction, then the zoom, and stops at the first command the
// camera refuses.
bool TKorvCaminf::MoveCamera(TKorvEVICtrl* cam) const {
  if (cam == nullptr) return false;
  if (!cam->SetBackLight(BackLight)) return false;
  // The position is read back after each move and the move repeated until it matches, at most six
  // times. Six mismatches are not a failure: the zoom is still set and its result returned.
  for (int move = 0; move < 6; ++move) {
    int16_t p = 0, t = 0;
    if (!cam->SetPanTiltPos(Pan, Tilt) || !cam->GetPanTiltPos(p, t)) return false;
    if (p == Pan && t == Tilt) break;
  }
  return cam->SetZoomPos(Zoom);
}

// Fields are filled as the answers arrive, so a false return can leave new pan and tilt values
// beside the old zoom or back light.
bool TKorvCaminf::ReadFromCamera(TKorvEVICtrl* cam) {
  if (cam == nullptr) return false;
  int16_t p = 0, t = 0;
  if (!cam->GetPanTiltPos(p, t)) return false;
  Pan = p;
  Tilt = t;
  const int z = cam->GetZoomPos();
  // Tested as an int before narrowing: -1 is the failure value of GetZoomPos, not a position.
  if (z == -1) return false;
  Zoom = static_cast<int16_t>(z);
  const int b = cam->GetBackLight();
  // 2 means on and 3 off; other values, such as the 255 of a failed inquiry, make the whole read
  // fail.
  if (b == 2)
    BackLight = true;
  else if (b == 3)
    BackLight = false;
  else
    return false;
  return true;
}

bool TKorvCaminf::ApplyMDSettings(TKorvEVICtrl* cam) const {
  if (cam == nullptr) return false;
  // The chain stops at the first refused setting, and those already sent stay in force on the
  // camera.
  return cam->SetMDYLevel(YLevel) && cam->SetMDHueLevel(HueLevel) && cam->SetMDSize(SizeLevel) &&
         cam->SetMDDispTime(DispTimeLevel) && cam->SetMDRefreshMode(RefreshMode) &&
         cam->SetMDRefreshTime(RefreshTimeLevel);
}

void TKorvMDMonMail::FromCommaText(const std::string& text) {
  const auto f = KorvSplitCommaText(text);
  NeedFields(f, 3, text);
  Address = f[0];
  File = f[1];
  Attach = Int(f, 2) != 0;
}

std::string TKorvMDMonMail::ToCommaText() const {
  return KorvCommaText({Address, File, Attach ? "1" : "0"});
}

// ---------------------------------------------------------------------------
// Camera settings

void TKorvMDMonSetting::Load(const std::string& installFolder) {
  auto reg = RegKeyObjCreate();
  const std::string root(kKorvRootKey);
  // A failure in this block ends the load with an exception, except in the two inner blocks, whose
  // values are optional.
  try {
    RegKeyObjOpen(*reg, root + "\\Camera\\Setting\\ImageLog", false);
    ImageLogFolder = reg->Registry->ReadString("CaptureFolderPath");
    ImageLogRefreshCycle = reg->Registry->ReadInteger("RefreshCycle");
    RegKeyObjOpen(*reg, root + "\\Camera\\Setting\\ImageLog\\Motion", false);
    MotionFolder = reg->Registry->ReadString("FolderPath");
    MotionCycleType = reg->Registry->ReadInteger("CycleType");
    MotionRefreshCycle = reg->Registry->ReadInteger("RefreshCycle");
    RegKeyObjOpen(*reg, root + "\\Camera\\Setting\\ImageLog\\Capture", false);
    CaptureFolder = reg->Registry->ReadString("FolderPath");
    CaptureCycleTypeFolder = reg->Registry->ReadInteger("CycleType");
    CaptureRefreshCycle = reg->Registry->ReadInteger("RefreshCycle");
    // If one value is missing, the ones after it are skipped and keep their present values:
    // without CaptureCycleType, CaptureType is not read either.
    try {
      RegKeyObjOpen(*reg, root + "\\Camera\\Setting", false);
      CaptureCycle = reg->Registry->ReadInteger("CaptureCycle");
      CaptureCycleType = reg->Registry->ReadInteger("CaptureCycleType");
      CaptureType = reg->Registry->ReadInteger("CaptureType");
    } catch (const std::exception&) {
    }
    // A block of its own, so that a missing capture value above does not keep EVILogOption from
    // being read.
    try {
      RegKeyObjOpen(*reg, root + "\\Camera\\Setting", false);
      EVILogOption = reg->Registry->ReadBool("EVILogOption");
    } catch (const std::exception&) {
    }
    struct Custom {
      const char* kind;
      std::string* out;
    } customs[] = {{"CameraMail", &CustomMail},     {"CameraTel", &CustomTel},
                   {"CameraAgent", &CustomAgent},   {"CameraFAX1", &CustomFax1},
                   {"CameraFAX2", &CustomFax2},     {"CameraBrowser", &CustomBrowser}};
    // The six keys must exist, but the name inside may be empty. MapWindowsPath turns the stored
    // name into a local path before it is joined to the installation folder.
    for (const auto& c : customs) {
      RegKeyObjOpen(*reg, root + "\\Setting\\CustomFile\\" + c.kind, false);
      // No name, no file: the installation folder itself is no message file.
      const std::string name = reg->Registry->ReadString("CustomFileName");
      *c.out = name.empty() ? "" : korv::path::Join(installFolder, korv::path::MapWindowsPath(name));
    }
    RegKeyObjDestroy(reg);
  } catch (const std::exception& e) {
    // Every failure, the key-open text included, behind the registry prefix.
    throw TKorvException(std::string(kKorvRegReadErrorPrefix) + e.what());
  }
  Calender = std::make_unique<TKorvCalender>();
  try {
    Calender->LoadFromFile(installFolder + "/lib/calender/calgrp.000");
  } catch (const std::exception&) {
    // The failed load may have filled part of the object, so an empty one replaces it. Calender is
    // therefore not null once Load has returned.
    Calender = std::make_unique<TKorvCalender>();
  }
}

// ---------------------------------------------------------------------------
// Monitoring definitions

TKorvMDMonGroup::TKorvMDMonGroup(std::string filePath) : FileName(std::move(filePath)) {
  // Takes the wait cycle from the machine's camera settings, or 1 and 1 when they cannot be
  // loaded. Load uses present values as defaults, so a definition without these keys keeps what is
  // set here.
  try {
    TKorvRegDat regdat;
    TKorvMDMonSetting setting;
    setting.Load(TKorvRegDat::GetInstallDir());
    CaptureWaitCycle = setting.CaptureCycle;
    CaptureWaitCycleType = setting.CaptureCycleType;
  } catch (const std::exception&) {
    CaptureWaitCycle = 1;
    CaptureWaitCycleType = 1;
  }
}

// Fills the plain fields first, then the three lists. The lists are appended to, not cleared.
// SectionName is set before the reader is built because the reader refers to it.
void TKorvMDMonGroup::Load(const std::string& sectionName) {
  SectionName = sectionName;
  TKorvIniFile ini(FileName);
  TIniReader in{ini, SectionName};
  for (const auto& k : kKeys) KorvReadKey(k, in, *this);
  NotifyAdded.Read(in);
  std::vector<std::string> keys;
  ini.ReadSection(SectionName, keys);
  const std::string_view mailEntry = KorvNotifyListEntryPrefix(TKorvNotifyList::Mails);
  // Entries are chosen by key prefix and kept in the order of the file; the number in the key is
  // not read. Save numbers them again from 0, so gaps disappear.
  for (const auto& k : keys) {
    if (k.compare(0, mailEntry.size(), mailEntry) == 0) {
      auto m = std::make_unique<TKorvMDMonMail>();
      m->FromCommaText(ini.ReadString(SectionName, k, ""));
      MailList.Add(std::move(m));
    }
  }
  for (const auto& k : keys) {
    if (k.compare(0, 6, "CamPos") == 0) {
      auto p = std::make_unique<TKorvCaminf>();
      p->FromCommaText(ini.ReadString(SectionName, k, ""));
      Add(std::move(p));
    }
  }
  for (const auto& k : keys)
    if (k.compare(0, 10, "ExCmdEntry") == 0) CmdList.push_back(ini.ReadString(SectionName, k, ""));
}

// Writes the whole definition. SectionName is set before the write, so an object whose write
// failed keeps the chosen name for the next try.
void TKorvMDMonGroup::Save() {
  TKorvStoreTurn turn(kMDMonRecord);
  TKorvMemIniFile ini(FileName);
  // A definition without a section gets a random unused four-digit name. With 0000 and 0002 taken,
  // the free list starts 1, 3, 4, and picking its second item gives 0003.
  if (SectionName.empty()) {
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    std::set<std::string> taken;
    for (const auto& s : sections) taken.insert(Lower(s));
    std::vector<int> free;
    // The last name tried is 9998, so the four digits and the terminator fit the eight-byte
    // buffer.
    for (int i = 0; i <= 9998; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "%04d", i);
      if (!taken.count(name)) free.push_back(i);
    }
    // Must come before the draw: with an empty list, size() - 1 would wrap round to a huge index.
    if (free.empty()) throw TKorvException("no free definition section in " + FileName);
    std::mt19937 gen(std::random_device{}());
    char name[8];
    std::snprintf(name, sizeof name, "%04d",
                  free[std::uniform_int_distribution<size_t>(0, free.size() - 1)(gen)]);
    SectionName = name;
  }
  // One durable write of the file: a failed save leaves the old definition.
  ini.BeginUpdate();
  std::vector<std::string> keys;
  ini.ReadSection(SectionName, keys);
  // Old keys go first, since numbered entries are not all overwritten: after going from three
  // mails to two, the third would otherwise return on the next Load.
  for (const auto& k : keys) ini.DeleteKey(SectionName, k);
  TKorvIniKeyWriter out(ini, SectionName);
  for (const auto& k : kKeys) {
    KorvWriteKey(k, out, *this);
    if (k.Def.Key == N(&C::UseCommand)) {
      for (size_t i = 0; i < CmdList.size(); ++i)
        ini.WriteString(SectionName, "ExCmdEntry" + std::to_string(i), CmdList[i]);
    }
  }
  NotifyAdded.Write(out);
  for (int i = 0; i < MailList.Count(); ++i)
    ini.WriteString(SectionName, KorvNotifyListEntry(TKorvNotifyList::Mails, i), MailList[i]->ToCommaText());
  for (int i = 0; i < Count(); ++i)
    ini.WriteString(SectionName, "CamPos" + std::to_string(i), Get(i)->ToCommaText());
  ini.UpdateFile();
}

// Copies the table's fields and the added notification keys. File name, section name and the three
// lists stay as they are.
void TKorvMDMonGroup::CopySettings(const TKorvMDMonGroup& o) {
  for (const auto& k : kKeys) KorvCopyKey(k, *this, o);
  NotifyAdded.Assign(o.NotifyAdded);
}

// Settings are replaced but list entries are appended: a group with two mails that is assigned one
// with three ends up with five. The file and section names are not taken over, so the target still
// saves to its own place.
void TKorvMDMonGroup::Assign(const TKorvMDMonGroup& other) {
  CopySettings(other);
  MailList.AppendCopies(other.MailList);
  AppendCopies(other);
  CmdList.insert(CmdList.end(), other.CmdList.begin(), other.CmdList.end());
}
