// Contact-input monitor data: unit files and the register, relay actions
// and command lists, the list of entries and the common settings.
#include "RelayMonDat.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "korv/cmdline.h"
#include "korv/filemode.h"

namespace {

namespace fs = std::filesystem;

// Runs the body and rethrows a std::exception as TKorvException with the prefix in front of its
// text. Nested uses stack up: a failure in the commands of a relay section passes through two of
// these on its way out of TKorvRelayMonItem::Read, so its text carries the read prefix twice.
template <class F>
void Wrapped(std::string_view prefix, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    throw TKorvException(std::string(prefix) + e.what());
  }
}

// The form must hold one int conversion. The result is cut at 63 characters, which the short key
// and section names built here stay well below.
std::string Fmt(const char* form, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, form, n);
  return buf;
}

// The length test comes first because a string_view need not end in a zero byte, so strncasecmp
// must not run past the shorter text.
bool StartsWith(std::string_view s, std::string_view prefix, bool ignoreCase) {
  if (s.size() < prefix.size()) return false;
  if (!ignoreCase) return s.compare(0, prefix.size(), prefix) == 0;
  return ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Equal lengths are required before the bytes are compared, so "COM1" does not match "COM10".
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The names are collected before the first erase, so the walk does not run over a list that is
// changing. Callers put the dash into a channel prefix: "CHN2-Relay" takes "CHN2-Relay02-ON" but
// leaves "CHN21-Relay02-ON" alone.
void EraseSectionsWithPrefix(TKorvMemIniFile& file, std::string_view prefix) {
  std::vector<std::string> sections;
  file.ReadSections(sections);
  for (const std::string& s : sections)
    if (StartsWith(s, prefix, true)) file.EraseSection(s);
}

// The comma goes in front of every item but the first, so {"1","2"} gives "1,2" and an empty list
// gives an empty string.
std::string JoinChannels(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out;
}

// The register lies in the same folder as the unit files it names, so a different folder means a
// different register.
std::string RegisterPath(const std::string& folder) { return KorvJoinPath(folder, kRelayMonListFile); }

std::string FolderOr(std::string folder) { return folder.empty() ? KorvInputChkDir() : folder; }

}  // namespace

// Key "0001", type 1, channel 2 gives "0001_1_2". Delete and TKorvRelayMonItem::RecordId both
// build their ids here and must pass the same reduced values, or a save and a delete of one entry
// would claim different records.
std::string RelayMonRecordId(const std::string& key, int unitType, int channel) {
  return key + "_" + std::to_string(unitType) + "_" + std::to_string(channel);
}

std::string RelayMonLockName(const std::string& key, int unitType, int channel) {
  return std::string(kRelayMonRecord.LockPrefix) + RelayMonRecordId(key, unitType, channel);
}

// Any type other than 1 counts as 2, and a unit without channels uses channel 0. FileKey has to be
// filled in before this is called.
std::string TKorvRelayMonItem::RecordId() const {
  return RelayMonRecordId(FileKey, UnitType == 1 ? 1 : 2, UseChannel ? Channel : 0);
}

std::string KorvInputChkDir() { return KorvJoinPath(TKorvRegDat::GetLibDir(), "inputchk"); }

// Port 3 gives \\.\COM3. Delete uses this name to find the register section of a serial unit.
std::string RelayMonComName(int comNo) { return Fmt("\\\\.\\COM%d", comNo); }

// Corrects both values in place. A time out of range goes to the default of its unit, not to the
// nearest limit: 1000 with unit 0 becomes 60, not 999. A unit other than 0 and 2 becomes 1 before
// its time is checked, so 25 with unit 5 ends as 1 with unit 1.
void RelayMonLimitInterval(int32_t& time, int32_t& unit) {
  if (unit == 0) {
    if (time < 1 || time > 999) time = 60;
  } else if (unit == 2) {
    if (time < 1 || time > 31) time = 1;
  } else {
    unit = 1;
    if (time < 1 || time > 24) time = 1;
  }
}

// ---------------------------------------------------------------------------
// Commands and relay actions

void TKorvRlMonCmdInfo::Set(std::string command, std::string parameter, std::string comment) {
  Command = std::move(command), Parameter = std::move(parameter), Comment = std::move(comment);
}

// Takes a stored line apart into program and parameter. A quoted program may hold blanks and ends
// at the next quote; without a leading quote the first word is the program. The parameter keeps
// its own quotes and inner blanks as stored.
void TKorvRlMonCmdInfo::SetFromCommandLine(std::string_view line, std::string_view comment) {
  Comment = comment;
  if (!line.empty() && line.front() == '"') {
    const std::string_view rest = line.substr(1);
    const size_t q = rest.find('"');
    if (q == std::string_view::npos) {
      // With no closing quote the whole rest is the program, and a parameter left from an earlier
      // call is cleared.
      Command = rest, Parameter.clear();
      return;
    }
    Command = rest.substr(0, q);
    // The quote at q and the blank behind it are skipped. For "/bin/echo" a b, q is 9 and the
    // parameter starts at 11 with "a b". When the line ends at the quote, q + 2 lies past the end,
    // where substr would throw, so that case gives an empty parameter.
    Parameter = q + 2 <= rest.size() ? std::string(rest.substr(q + 2)) : std::string();
    return;
  }
  // Edited by hand without quotes: the first word is the program.
  const std::vector<std::string> words = korv::SplitCommandWords(line);
  Command = words.empty() ? std::string() : words.front();
  // The parameter is cut from the raw line and not joined from the words, which keeps its quotes
  // and spacing. The three steps skip leading blanks, the program and the blanks after it: in
  // "/bin/echo hi there" p goes 0, 9, 10.
  size_t p = line.find_first_not_of(" \t\r\n");
  p = p == std::string_view::npos ? line.size() : line.find_first_of(" \t\r\n", p);
  p = p == std::string_view::npos ? line.size() : line.find_first_not_of(" \t\r\n", p);
  Parameter = p == std::string_view::npos ? std::string() : std::string(line.substr(p));
}

// The number counts from 1, as ReadCommands expects. A quote inside the program is refused before
// anything is written, because SetFromCommandLine would take it as the end of the program and read
// the rest as parameter.
void TKorvRlMonCmdInfo::Write(TKorvMemIniFile& file, int number, std::string_view section) const {
  if (Command.find('"') != std::string::npos)
    throw TKorvException("コマンドに \" は使用できません: " + Command);
  file.WriteStringEx(section, Fmt("Command%d", number), CommandLine(), 1);
  file.WriteString(section, Fmt("Comment%d", number), Comment);
}

void ClearRlMonCmdInfoList(TKorvList<TKorvRlMonCmdInfo>& list) { list.FreeAll(); }

// Commands are added to those already in the list, so the caller starts with an empty one. A
// missing or zero Count adds nothing.
void TKorvRlMonRelayItem::ReadCommands(TKorvMemIniFile& file, std::string_view section) {
  ExeParallel = file.ReadInteger(section, "ExeParallel", 0) != 0;
  const int count = file.ReadInteger(section, "Count", 0);
  for (int i = 1; i <= count; ++i) {
    auto c = std::make_unique<TKorvRlMonCmdInfo>();
    // A number without a Command key still yields an entry with an empty program, so list
    // positions keep matching the numbers in the file.
    c->SetFromCommandLine(file.ReadString(section, Fmt("Command%d", i), ""),
                          file.ReadString(section, Fmt("Comment%d", i), ""));
    Add(std::move(c));
  }
}

// The section is erased first because a shorter list would otherwise leave old entries behind:
// going from three commands to one, Command2 and Command3 would stay in the file.
void TKorvRlMonRelayItem::WriteCommands(TKorvMemIniFile& file, std::string_view section) const {
  file.EraseSection(section);
  file.WriteInteger(section, "Count", Count());
  file.WriteBool(section, "ExeParallel", ExeParallel);
  for (int i = 0; i < Count(); ++i) Get(i)->Write(file, i + 1, section);
}

// Gets relay number and direction from the section name, then the commands from the section
// itself. In "CHN2-Relay02-ON" the dash is at 4, so the prefix is the first 10 characters, the
// number is "02" and the direction starts at 13. Names of another shape leave the item as it was.
void TKorvRlMonRelayItem::Read(TKorvMemIniFile& file, std::string_view name) {
  std::string prefix;
  if (StartsWith(name, "Relay", false)) {
    prefix = "Relay";
  } else if (StartsWith(name, "CHN", true)) {
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos) return;
    prefix = std::string(name.substr(0, std::min(name.size(), dash + 6)));
  } else {
    return;
  }
  RelayNo = KorvStrToInt(name.substr(prefix.size(), 2));
  // The 3 stands for two digits and a dash. A name that ends before the direction gives an empty
  // one, and IsOn then keeps its value.
  const std::string_view dir = name.size() > prefix.size() + 3 ? name.substr(prefix.size() + 3) : std::string_view();
  if (dir == "OFF") IsOn = false;
  else if (dir == "ON") IsOn = true;
  Wrapped(kRlReadErrorPrefix, [&] { ReadCommands(file, name); });
}

// The number is padded to two digits because Read takes exactly two characters. Numbers 0 to 99
// therefore come back unchanged, and the spelling here has to stay in step with Read and
// RelayPrefix.
std::string TKorvRlMonRelayItem::SectionName(bool useChannel, int channel) const {
  return (useChannel ? Fmt("CHN%d-Relay", channel) : std::string("Relay")) + Fmt("%02d", RelayNo) +
         (IsOn ? "-ON" : "-OFF");
}

void TKorvRlMonRelayItem::Write(TKorvMemIniFile& file, bool useChannel, int channel) const {
  Wrapped(kRlWriteErrorPrefix, [&] { WriteCommands(file, SectionName(useChannel, channel)); });
}

void TKorvRlMonRelayItem::Assign(const TKorvRlMonRelayItem& o) {
  // Copying onto itself must stop here, since FreeAll below would empty the source before its
  // commands are copied.
  if (&o == this) return;
  IsSet = true;
  IsOn = o.IsOn, RelayNo = o.RelayNo, ExeParallel = o.ExeParallel;
  FreeAll();
  AppendCopies(o);
}

// ---------------------------------------------------------------------------
// One entry

TKorvRelayMonItem::TKorvRelayMonItem(int unitType, bool useChannel, int channel, std::string folder)
    : Folder(std::move(folder)), UnitType(unitType), UseChannel(useChannel), Channel(channel) {}

// Read picks its sections by this prefix and Write erases by it, so it must match the start of
// what SectionName builds.
std::string TKorvRelayMonItem::RelayPrefix() const {
  return UseChannel ? Fmt("CHN%d-Relay", Channel) : std::string("Relay");
}

// Settings of a channel live beside those of other channels in one Common section. For channel 2
// "Relay" becomes "CHN2-Relay", while the comment carries the channel at its end: "Comment_CHN2".
std::string TKorvRelayMonItem::Key(std::string_view plain) const {
  if (!UseChannel) return std::string(plain);
  if (plain == "Comment") return Fmt("Comment_CHN%d", Channel);
  return Fmt("CHN%d-", Channel) + std::string(plain);
}

void TKorvRelayMonItem::LoadFromFile(const std::string& path) {
  TKorvMemIniFile file(path);
  Read(file);
  // Comes after Read because RecordId is built from the FileKey that Read fills in.
  Stamp.Take(kRelayMonRecord, RecordId());
}

// With a path the entry is written into that file; an empty path means a new unit, which draws a
// free key and gets a file of its own. The turn is held to the end of the method, so drawing the
// key and writing the file happen within one turn.
void TKorvRelayMonItem::SaveToFile(const std::string& path) {
  TKorvStoreTurn turn(kRelayMonRecord);
  if (!path.empty()) {
    turn.Claim(RecordId());
    // Uses the id that LoadFromFile stamped, so FileKey, type and channel must not change between
    // loading an entry and saving it.
    Stamp.Check(kRelayMonRecord, RecordId());
    TKorvMemIniFile file(path);
    Write(file);
    return;
  }
  const std::string folder = FolderOr(Folder);
  if (!KorvDirExists(folder) && !KorvForceDirectories(folder))
    throw TKorvException("フォルダを作成できません: " + folder);
  // Every key drawn at most once; all 9,999 taken ends in a failure.
  std::string file;
  // Numbers above 9998 turn into an empty string, which the second function reports as taken, so a
  // key runs from "0000" to "9998". A key counts as used as soon as its file exists, whatever the
  // file holds.
  const std::string key = KorvDrawFreeName(
      [](int n) { return n > 9998 ? std::string() : Fmt("%04d", n); },
      [&](const std::string& k) { return k.empty() || KorvFileExists(KorvJoinPath(folder, "RLM" + k + ".dat")); });
  // Has to be set before the claim, whose id contains the key, and before Write, which stores the
  // key in the unit file and builds the register's file name from it.
  FileKey = key;
  turn.Claim(RecordId());
  TKorvMemIniFile ini(KorvJoinPath(folder, "RLM" + key + ".dat"));
  Write(ini);
}

// Most keys are read with the field's present value as default, so a missing key leaves the field
// unchanged. Relay actions are added to the list, so the entry should hold none beforehand.
void TKorvRelayMonItem::Read(TKorvMemIniFile& file) {
  const std::string_view c = kRelayMonCommon;
  IPAddress = file.ReadString(c, "IPAddress", IPAddress);
  FileKey = file.ReadString(c, "FileKey", FileKey);
  Comment = file.ReadString(c, Key("Comment"), Comment);
  Port = file.ReadString(c, "Port", Port);
  Relay = file.ReadString(c, Key("Relay"), Relay);
  // Unlike its neighbours, a missing port number becomes 1 whatever the field held.
  ComNo = file.ReadInteger(c, "COMNO", 1);
  ConvType = file.ReadInteger(c, "ConvType", ConvType);
  // The "$nodata" marker tells a missing channel key from a stored value. A channel without its
  // own timer takes the plain SamplingTimer, and if that is missing too, 0.
  std::string timer = UseChannel ? file.ReadString(c, Key("SamplingTimer"), "$nodata") : std::string("$nodata");
  if (timer == "$nodata") timer = file.ReadString(c, "SamplingTimer", "0");
  std::transform(timer.begin(), timer.end(), timer.begin(), [](unsigned char ch) { return std::tolower(ch); });
  // A single letter a to f is a hex digit, so "b" gives 10 + 1 = 11; other text goes through
  // KorvStrToInt. Write stores one upper-case hex digit, which the lowering above makes readable
  // here.
  if (timer.size() == 1 && timer[0] >= 'a' && timer[0] <= 'f') SamplingTimer = 10 + (timer[0] - 'a');
  else SamplingTimer = KorvStrToInt(timer);
  InputType = file.ReadInteger(c, "InputType", InputType);
  // -1 stands for no valid choice. Write then leaves the InputType key alone.
  if (InputType != -1 && InputType != 0 && InputType != 1) InputType = -1;
  MonIntervalTime = file.ReadInteger(c, Key("MonIntervalTime"), MonIntervalTime);
  MonIntervalUnit = file.ReadInteger(c, Key("MonIntervalUnit"), MonIntervalUnit);
  // Runs once both values are read, since the allowed range of the time depends on the unit.
  RelayMonLimitInterval(MonIntervalTime, MonIntervalUnit);
  SetMonInterval = file.ReadBool(c, Key("SetMonInterval"), SetMonInterval);
  DetectActive = file.ReadBool(c, Key("DetectActive"), DetectActive);
  DetectDie = file.ReadBool(c, Key("DetectDie"), DetectDie);
  NotifyStart = file.ReadBool(c, Key("NotifyStart"), NotifyStart);
  Wrapped(kRlReadErrorPrefix, [&] {
    ActiveCommands.ReadCommands(file, Key("DetectActiveCmd"));
    DieCommands.ReadCommands(file, Key("DetectDieCmd"));
  });
  IsNew = false;
  Wrapped(kRlReadErrorPrefix, [&] {
    std::vector<std::string> sections;
    file.ReadSections(sections);
    const std::string prefix = RelayPrefix();
    for (const std::string& s : sections) {
      // The prefix keeps entries apart: a plain unit takes "Relay01-ON" and passes over
      // "CHN1-Relay01-ON", and a channel takes its own sections alone. The actions stand in the
      // list in the order of the file.
      if (!StartsWith(s, prefix, false)) continue;
      auto r = std::make_unique<TKorvRlMonRelayItem>();
      r->Read(file, s);
      Add(std::move(r));
    }
  });
}

// Writes the entry into the unit file and then into the register. Other channels in the same file
// keep their keys and sections, because those erased or written here carry this entry's channel,
// apart from the Common keys the channels share.
void TKorvRelayMonItem::Write(TKorvMemIniFile& file) {
  const std::string_view c = kRelayMonCommon;
  // When the caller has already opened a batch, writing it out is left to the caller; otherwise
  // this method opens its own and closes it below.
  const bool ownBatch = !file.InUpdate();
  if (ownBatch) file.BeginUpdate();
  // Old relay sections go first. An action that was removed or got another number or direction
  // would otherwise survive under its former section name.
  EraseSectionsWithPrefix(file, RelayPrefix());
  IsNew = false;
  file.WriteString(c, "IPAddress", IPAddress);
  file.WriteString(c, "FileKey", FileKey);
  file.WriteString(c, Key("Comment"), Comment);
  file.WriteString(c, "Port", Port);
  file.WriteStringEx(c, Key("Relay"), Relay, 1);
  // A port number is kept for type 2 alone; other types store 0.
  file.WriteInteger(c, "COMNO", UnitType == 2 ? ComNo : 0);
  file.WriteBool(c, "UseChannel", UseChannel);
  if (UseChannel) {
    // The list belongs to all channels of the file, so this channel is added to what is there.
    // Entries are compared as numbers, so "02" already counts as channel 2 and is not listed
    // again.
    std::vector<std::string> channels = KorvSplitCommaText(file.ReadString(c, "Channel", ""));
    bool listed = false;
    for (const std::string& e : channels) listed = listed || KorvStrToInt(e) == Channel;
    if (!listed) channels.push_back(std::to_string(Channel));
    file.WriteString(c, "Channel", JoinChannels(channels));
  } else {
    file.WriteString(c, "Channel", "");
  }
  file.WriteInteger(c, "ConvType", ConvType);
  // Masked to one hex digit, which is what Read can take back: 11 is stored as B.
  file.WriteString(c, Key("SamplingTimer"), Fmt("%X", SamplingTimer & 0xF));
  // With -1 nothing is written, so a line that is already in the file stays as it is.
  if (InputType != -1) file.WriteInteger(c, "InputType", InputType);
  file.WriteInteger(c, Key("MonIntervalTime"), MonIntervalTime);
  file.WriteInteger(c, Key("MonIntervalUnit"), MonIntervalUnit);
  file.WriteBool(c, Key("SetMonInterval"), SetMonInterval);
  file.WriteBool(c, Key("DetectActive"), DetectActive);
  file.WriteBool(c, Key("DetectDie"), DetectDie);
  file.WriteBool(c, Key("NotifyStart"), NotifyStart);
  Wrapped(kRlWriteErrorPrefix, [&] {
    ActiveCommands.WriteCommands(file, Key("DetectActiveCmd"));
    DieCommands.WriteCommands(file, Key("DetectDieCmd"));
    for (int i = 0; i < Count(); ++i) Get(i)->Write(file, UseChannel, Channel);
    // Comes after every section is written. A command refused for its quote throws before this
    // point, so a batch opened here has not yet reached the file.
    if (ownBatch) file.UpdateFile();
    // The unit file is still held: the register comes second.
    const std::string folder = fs::path(file.FileName()).parent_path().string();
    TKorvMemIniFile reg(RegisterPath(folder));
    reg.BeginUpdate();
    // The register has one section per unit address, holding file name and type. FindFileOfAddress
    // looks up the name by address, and ReadType goes the other way from name to type.
    const std::string section = UnitAddress();
    reg.WriteString(section, "FileName", "RLM" + FileKey + ".dat");
    reg.WriteInteger(section, "Type", UnitType);
    reg.UpdateFile();
  });
}

// Returns the full path of the unit's file, or an empty string when the register does not list the
// address. On a hit FileKey is changed as well. Letter case in the address does not matter.
std::string TKorvRelayMonItem::FindFileOfAddress(const std::string& address) {
  std::string folder;
  Wrapped(kRlRegErrorPrefix, [&] { folder = FolderOr(Folder); });
  std::string result;
  Wrapped(kRlRegisterErrorPrefix, [&] {
    TKorvMemIniFile reg(RegisterPath(folder));
    std::vector<std::string> sections;
    reg.ReadSections(sections);
    for (const std::string& s : sections) {
      if (!SameText(s, address)) continue;
      // Only a name in the data folder, as the service takes it.
      const std::string name = fs::path(reg.ReadString(s, "FileName", "")).filename().string();
      // In "RLM0042.dat" the four characters from position 3 are the key "0042". A name shorter
      // than 7 characters leaves FileKey untouched.
      if (name.size() >= 7) FileKey = name.substr(3, 4);
      result = KorvJoinPath(folder, name);
      return;
    }
  });
  return result;
}

// Copies the settings and gives this entry its own copies of commands and relay actions. The stamp
// is not copied, so the receiving entry keeps the one from its own load; CopyDefinition depends on
// that when it overwrites.
void TKorvRelayMonItem::Assign(const TKorvRelayMonItem& o) {
  if (&o == this) return;
  Folder = o.Folder, IsNew = o.IsNew, IPAddress = o.IPAddress, Port = o.Port, Comment = o.Comment;
  FileKey = o.FileKey, Relay = o.Relay, ComNo = o.ComNo, UnitType = o.UnitType, UseChannel = o.UseChannel;
  Channel = o.Channel, ConvType = o.ConvType, SamplingTimer = o.SamplingTimer, InputType = o.InputType;
  MonIntervalTime = o.MonIntervalTime, MonIntervalUnit = o.MonIntervalUnit, SetMonInterval = o.SetMonInterval;
  DetectActive = o.DetectActive, DetectDie = o.DetectDie, NotifyStart = o.NotifyStart;
  ActiveCommands.Assign(o.ActiveCommands);
  DieCommands.Assign(o.DieCommands);
  FreeAll();
  for (int i = 0; i < o.Count(); ++i) {
    auto r = std::make_unique<TKorvRlMonRelayItem>();
    r->Assign(*o.Get(i));
    Add(std::move(r));
  }
}

// ---------------------------------------------------------------------------
// The list view of the entries

void TKorvRelayMon::Read(TKorvMemIniFile& file) {
  const std::string_view c = kRelayMonCommon;
  IPAddress = file.ReadString(c, "IPAddress", IPAddress);
  FileKey = file.ReadString(c, "FileKey", FileKey);
  Comment = file.ReadString(c, UseChannel ? Fmt("Comment_CHN%d", Channel) : std::string("Comment"), Comment);
  Port = file.ReadString(c, "Port", Port);
  FileName = file.FileName();
  ComNo = file.ReadInteger(c, "COMNO", ComNo);
  // Must come last: it looks in the folder of FileName for the file name made from FileKey, and
  // both are set above.
  ReadType();
}

void TKorvRelayMon::Write(TKorvMemIniFile& file) {
  const std::string_view c = kRelayMonCommon;
  file.WriteString(c, "IPAddress", IPAddress);
  file.WriteString(c, "FileKey", FileKey);
  file.WriteString(c, "Comment", Comment);
  file.WriteString(c, "Port", Port);
}

// Finds the register section by the file name it holds, not by address. Without a match UnitType
// stays as it was; a section without a Type counts as 1.
void TKorvRelayMon::ReadType() {
  std::string folder;
  Wrapped(kRlRegErrorPrefix, [&] {
    folder = FileName.empty() ? KorvInputChkDir() : fs::path(FileName).parent_path().string();
  });
  Wrapped(kRlRegisterErrorPrefix, [&] {
    TKorvMemIniFile reg(RegisterPath(folder));
    std::vector<std::string> sections;
    reg.ReadSections(sections);
    const std::string name = "RLM" + FileKey + ".dat";
    for (const std::string& s : sections) {
      if (!SameText(reg.ReadString(s, "FileName", ""), name)) continue;
      UnitType = reg.ReadInteger(s, "Type", 1);
      return;
    }
  });
}

// Rebuilds the list from the folder. The old entries are freed first, so pointers obtained from an
// earlier search must not be used afterwards.
void TKorvRelayMonList::Load() {
  FreeAll();
  KorvWrapFailure(kRlListErrorPrefix, [&] {
    std::vector<std::string> files;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields no files instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(Folder, ec)) {
      const std::string n = e.path().filename().string();
      // Seven characters are the prefix plus the ending, so the two cannot overlap and the
      // subtraction below cannot wrap around.
      if (n.size() >= 7 && StartsWith(n, "RLM", true) && SameText(n.substr(n.size() - 4), ".dat"))
        files.push_back(e.path().string());
    }
    // Directory order is unspecified. Sorting gives a steady order, which matters because the
    // searches return the first match.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      TKorvMemIniFile file(f, true);
      const bool useChannel = file.ReadInteger(kRelayMonCommon, "UseChannel", 0) != 0;
      if (useChannel) {
        // A file with Channel "1,2" becomes two entries that share FileName and FileKey and differ
        // in channel and comment.
        for (const std::string& ch : KorvSplitCommaText(file.ReadString(kRelayMonCommon, "Channel", ""))) {
          auto m = std::make_unique<TKorvRelayMon>(true, KorvStrToInt(ch));
          m->Read(file);
          Add(std::move(m));
        }
      } else {
        auto m = std::make_unique<TKorvRelayMon>();
        m->Read(file);
        Add(std::move(m));
      }
    }
  });
}

// Reads the common settings in a fixed order and stops at the first gap; values not reached keep
// what the object held. The stamp is taken before the values, so it is no newer than they are.
void TKorvRelayMonList::LoadSettings() {
  Stamp.Take(kRelayMonPropRecord, "");
  TRegistryEx reg;
  if (reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\" + std::string(kRelayMonSettingsKey))) {
    // Each value in turn; the first one missing or unreadable ends the reading.
    auto num = [&](const char* name, int32_t& v) {
      // A missing or unreadable value returns false and leaves the variable untouched, since the
      // assignment does not happen when the read throws.
      if (!reg.ValueExists(name)) return false;
      try {
        v = reg.ReadInteger(name);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
    int32_t parallel = ExeParallel ? 1 : 0;
    // The && chain does the stopping. With MaxRelayNo missing, Port and ConvType are not read even
    // if they are stored.
    bool ok = num("IntervalTime", IntervalTime) && num("ConnectMode", ConnectMode) && num("MaxRelayNo", MaxRelayNo);
    if (ok) {
      try {
        ok = reg.ValueExists("Port");
        if (ok) Port = reg.ReadString("Port");
      } catch (const std::exception&) {
        ok = false;
      }
    }
    ok = ok && num("ExeParallel", parallel);
    ExeParallel = parallel != 0;
    ok = ok && num("ConvType", ConvType) && num("InputType", InputType) && num("MonIntervalTime", MonIntervalTime) &&
         num("MonIntervalUnit", MonIntervalUnit);
  }
  // The common setting knows just 0 and 1, while a single unit may also hold -1.
  if (InputType != 0 && InputType != 1) InputType = 0;
  RelayMonLimitInterval(MonIntervalTime, MonIntervalUnit);
}

// Stores each value that LoadSettings asks for, so the next load finds no gap. Nothing is
// corrected here: a time of 1000 with unit 0 is written as it is and becomes 60 on loading.
void TKorvRelayMonList::SaveSettings() const {
  TKorvSaveTurn turn(kRelayMonPropRecord, "", &Stamp);
  TKorvRegistry r;
  r.OpenKey(std::string(kKorvRootKey) + "\\" + std::string(kRelayMonSettingsKey), true);
  TRegistryEx& reg = *r.Registry;
  reg.WriteInteger("IntervalTime", IntervalTime);
  reg.WriteInteger("ConnectMode", ConnectMode);
  reg.WriteInteger("MaxRelayNo", MaxRelayNo);
  reg.WriteStringValue("Port", Port);
  reg.WriteBool("ExeParallel", ExeParallel);
  reg.WriteInteger("ConvType", ConvType);
  reg.WriteInteger("InputType", InputType);
  reg.WriteInteger("MonIntervalTime", MonIntervalTime);
  reg.WriteInteger("MonIntervalUnit", MonIntervalUnit);
}

// With useChannel the channel number must match; without it, channel entries are passed over even
// if the address fits. The list still owns the entry returned.
TKorvRelayMon* TKorvRelayMonList::FindByAddress(const std::string& address, bool useChannel, int channel) const {
  for (int i = 0; i < Count(); ++i) {
    TKorvRelayMon* m = Get(i);
    if (!SameText(m->IPAddress, address)) continue;
    if (useChannel ? m->Channel == channel : !m->UseChannel) return m;
  }
  return nullptr;
}

TKorvRelayMon* TKorvRelayMonList::FindByComPort(int comNo, bool useChannel, int channel) const {
  for (int i = 0; i < Count(); ++i) {
    TKorvRelayMon* m = Get(i);
    if (m->ComNo != comNo) continue;
    if (useChannel ? m->Channel == channel : !m->UseChannel) return m;
  }
  return nullptr;
}

// Without a counter the first match is returned at once. With one, the whole list is walked, the
// counter starts from 0 and the last match is returned, so the two forms can give different
// entries.
TKorvRelayMon* TKorvRelayMonList::CountMatches(const std::function<bool(const TKorvRelayMon&)>& match,
                                        int* counter) const {
  TKorvRelayMon* found = nullptr;
  if (counter) *counter = 0;
  for (int i = 0; i < TKorvList<TKorvRelayMon>::Count(); ++i) {
    TKorvRelayMon* m = Get(i);
    if (!match(*m)) continue;
    if (!counter) return m;
    ++*counter;
    found = m;
  }
  return found;
}

TKorvRelayMon* TKorvRelayMonList::CountByAddress(const std::string& address, int* counter) const {
  return CountMatches([&](const TKorvRelayMon& m) { return SameText(m.IPAddress, address); }, counter);
}

TKorvRelayMon* TKorvRelayMonList::CountByComPort(int comNo, int* counter) const {
  return CountMatches([&](const TKorvRelayMon& m) { return m.ComNo == comNo; }, counter);
}

// The entry passed in is a search pattern: type 1 is looked up by address, other types by port. If
// nothing matches, files and list stay as they are.
void TKorvRelayMonList::Delete(const TKorvRelayMon& entry, const std::function<void(const std::string&)>& onFileError) {
  TKorvRelayMon* own = entry.UnitType == 1 ? FindByAddress(entry.IPAddress, entry.UseChannel, entry.Channel)
                                           : FindByComPort(entry.ComNo, entry.UseChannel, entry.Channel);
  if (!own) return;
  TKorvStoreTurn turn(kRelayMonRecord);
  // Type and channel are reduced as in TKorvRelayMonItem::RecordId, so this claims the same record
  // as a save of the entry.
  turn.Claim(RelayMonRecordId(own->FileKey, own->UnitType == 1 ? 1 : 2, own->UseChannel ? own->Channel : 0));
  {
    TKorvMemIniFile file(own->FileName);
    std::vector<std::string> channels = KorvSplitCommaText(file.ReadString(kRelayMonCommon, "Channel", ""));
    // While other channels remain, the file and its register section stay and this channel's part
    // is taken out. For the last channel or a plain unit, file and register section go altogether.
    if (own->UseChannel && channels.size() > 1) {
      const int n = own->Channel;
      // Walks from the back and stops after one removal; "1,2" without channel 2 becomes "1".
      for (size_t i = channels.size(); i-- > 0;)
        if (KorvStrToInt(channels[i]) == n) {
          channels.erase(channels.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      file.BeginUpdate();
      const std::string_view c = kRelayMonCommon;
      file.WriteString(c, "Channel", JoinChannels(channels));
      file.DeleteKey(c, Fmt("Comment_CHN%d", n));
      file.DeleteKey(c, Fmt("CHN%d-Relay", n));
      EraseSectionsWithPrefix(file, Fmt("CHN%d-Relay", n));
      for (const char* k : {"MonIntervalTime", "MonIntervalUnit", "SetMonInterval", "DetectActive", "DetectDie",
                            "NotifyStart"})
        file.DeleteKey(c, Fmt("CHN%d-", n) + k);
      file.EraseSection(Fmt("CHN%d-DetectActiveCmd", n));
      file.EraseSection(Fmt("CHN%d-DetectDieCmd", n));
      file.UpdateFile();
    } else {
      const int err = korv::files::Remove(own->FileName);
      // A file that is already gone is no error. Other failures are reported to the caller, and
      // the register section and the list entry are removed all the same.
      if (err != 0 && err != ENOENT && onFileError)
        onFileError(std::string(kRlDeleteFileError) + own->FileName);
      TKorvMemIniFile reg(RegisterPath(Folder));
      reg.BeginUpdate();
      reg.EraseSection(own->UnitType == 1 ? own->IPAddress : RelayMonComName(own->ComNo));
      reg.UpdateFile();
    }
  }
  // The list entry goes last because own is used up to this point.
  for (int i = 0; i < TKorvList<TKorvRelayMon>::Count(); ++i)
    if (Get(i) == own) {
      // The class name is needed: this class's own Delete hides the one of the list that takes an
      // index.
      TKorvList::Delete(i);
      break;
    }
}

// Gives dest the settings of source, either over its existing file or as a new entry. The work is
// done on two separate items and on disk; this list itself is not changed, so a new entry shows up
// after the next Load.
void TKorvRelayMonList::CopyDefinition(const TKorvRelayMon& source, const TKorvRelayMon& dest, bool overwrite) const {
  // One turn: the entry written over is claimed by its save.
  TKorvStoreTurn turn(kRelayMonRecord);
  TKorvRelayMonItem from(source.UnitType, source.UseChannel, source.Channel, Folder);
  TKorvRelayMonItem to(dest.UnitType, dest.UseChannel, dest.Channel, Folder);
  // What the receiving entry keeps of itself: where it sits, not what it does.
  auto take = [&to, &from] {
    const std::string folder = to.Folder;
    const int32_t type = to.UnitType, channel = to.Channel;
    const bool useChannel = to.UseChannel;
    to.Assign(from);
    to.Folder = folder, to.UnitType = type, to.UseChannel = useChannel, to.Channel = channel;
    to.FileKey.clear();
    to.IsNew = true;
  };
  // Has to follow take, which brings in the address and port of the source.
  auto place = [&to, &dest] {
    if (dest.UnitType == 1) to.IPAddress = dest.IPAddress;
    else to.ComNo = dest.ComNo;
  };
  if (overwrite) {
    // Loading the target first gives it its stamp and its key. The key is put back after take, so
    // SaveToFile works on the record that was loaded and the register keeps naming the same file.
    to.LoadFromFile(dest.FileName);
    from.LoadFromFile(source.FileName);
    const std::string key = to.FileKey;
    take();
    to.FileKey = key;
    place();
    to.SaveToFile(dest.FileName);
    return;
  }
  from.LoadFromFile(source.FileName);
  take();
  place();
  // If the address or port is already listed, perhaps with another channel, the new entry goes
  // into that unit's file under its key. Otherwise file stays empty and SaveToFile draws a new
  // key.
  const TKorvRelayMon* unit = dest.UnitType == 1 ? CountByAddress(dest.IPAddress, nullptr) : CountByComPort(dest.ComNo, nullptr);
  std::string file;
  if (unit != nullptr) {
    to.FileKey = unit->FileKey;
    file = unit->FileName;
  }
  to.SaveToFile(file);
}
