// Desktop net item and its definition file.
#include "netdat.h"

#include <filesystem>

using namespace netdat_detail;

namespace {

std::string Int(int v) { return std::to_string(v); }

const char* const kCommon = "Common";
const char* const kPatoLamp = "PatoLamp";
const char* const kSound = "Sound";
const char* const kReadMessage = "ReadMessage";
const char* const kBeep = "Beep";

// The frames a new item starts with: red, green, blue, yellow, magenta,
// cyan, white, grey.
const char* const kDefaultFrames[8] = {"0,255,0,0,0,",   "0,0,255,0,0,",     "0,0,0,255,0,",
                                       "0,255,255,0,0,", "0,255,0,255,0,",   "0,0,255,255,0,",
                                       "0,255,255,255,0,", "0,128,128,128,0,"};

std::string ColourText(const std::array<int, 3>& c) {
  return KorvCommaText({Int(c[0]), Int(c[1]), Int(c[2])});
}

std::array<int, 3> ParseColour(std::string_view text) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  return {IntField(f, 0), IntField(f, 1), IntField(f, 2)};
}

bool KnownIn(std::string_view key, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (EqualNoCase(key, n)) return true;
  return false;
}

// The keys this class writes, per section; any other key of the five
// sections is kept when the file is rewritten.
bool KnownKey(std::string_view section, std::string_view key) {
  if (section == kCommon)
    return KnownIn(key, {"NotifyPortNo", "NoWaitNotify", "NotifyCount"}) || IsNumberedKey(key, "Notify_");
  if (section == kPatoLamp)
    return KnownIn(key, {"UsePatoLamp", "Switch", "AutoOff", "AutoOffInterval", "Frame", "UsePlampBeep",
                         "PlampBeepRepeat", "PlampBeepPattern", "UsePlampMesssage", "PlampMessageType",
                         "PlampMessage", "PlampMsgStringColor", "PlampMsgBackColor"}) ||
           IsNumberedKey(key, "Frame_");
  if (section == kSound) return KnownIn(key, {"UseSound", "WavFileType", "WavFile", "SoundRepeat"});
  if (section == kReadMessage) return KnownIn(key, {"UseReadMsg", "ReadMsgType", "ReadMsg", "ReadRepeat"});
  if (section == kBeep) return KnownIn(key, {"UseBeep", "BeepRepeat", "BeepPattern"});
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Destinations and frames

void TKorvDesktopItemNotify::FromCommaText(std::string_view text) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    std::vector<std::string> f = KorvSplitCommaText(text);
    Local = FlagField(f, 0);
    AllowCancel = FlagField(f, 1);
    if (f.size() > 2) Addr = f[2];
  });
}

std::string TKorvDesktopItemNotify::ToCommaText() const {
  return KorvWrapFailure(kNetWriteErrorPrefix,
                         [&] { return KorvCommaText({Flag01(Local), Flag01(AllowCancel), Addr}); });
}

void TKorvDesktopItemNotify::Assign(const TKorvDesktopItemNotify& other) {
  Local = other.Local;
  AllowCancel = other.AllowCancel;
  Addr = other.Addr;
}

void TKorvDesktopItemFrame::FromCommaText(std::string_view text) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    std::vector<std::string> f = KorvSplitCommaText(text);
    FrameType = IntField(f, 0);
    FrameColor = {IntField(f, 1), IntField(f, 2), IntField(f, 3)};
    SendFrameImage = IntField(f, 4);
    if (f.size() > 5) FrameImage = f[5];
  });
}

std::string TKorvDesktopItemFrame::ToCommaText() const {
  return KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    return KorvCommaText({Int(FrameType), Int(FrameColor[0]), Int(FrameColor[1]), Int(FrameColor[2]),
                          Int(SendFrameImage), FrameImage});
  });
}

void TKorvDesktopItemFrame::Assign(const TKorvDesktopItemFrame& other) {
  FrameType = other.FrameType;
  FrameImage = other.FrameImage;
  SendFrameImage = other.SendFrameImage;
  FrameColor = other.FrameColor;
}

int TKorvDesktopItemFrame::GetColor() const {
  return (FrameColor[0] & 0xFF) + (FrameColor[1] & 0xFF) * 256 + (FrameColor[2] & 0xFF) * 65536;
}

void TKorvDesktopItemFrame::SetColor(int color) {
  FrameColor[0] = color % 256;
  FrameColor[1] = (color / 256) % 256;
  FrameColor[2] = (color / 65536) % 256;
}

// ---------------------------------------------------------------------------
// TKorvNetItemDesktop

TKorvNetItemDesktop::TKorvNetItemDesktop() {
  KindCode = kNetKindDesktop;
  for (const char* text : kDefaultFrames) {
    auto f = std::make_unique<TKorvDesktopItemFrame>();
    f->FromCommaText(text);
    Frames.Add(std::move(f));
  }
}

std::string TKorvNetItemDesktop::GetKindName() const { return "デスクトップ"; }
std::string TKorvNetItemDesktop::GetName() const { return Title; }
int TKorvNetItemDesktop::GetKind() const { return 9; }

void TKorvNetItemDesktop::Assign(const TKorvNetItem& other) {
  TKorvNetItem::Assign(other);
  const auto* o = dynamic_cast<const TKorvNetItemDesktop*>(&other);
  if (!o) return;
  DetailFile.clear();
  CalenderFile.clear();
  ScheduleFile.clear();
  Title = o->Title;
  UseCalender = o->UseCalender;
  UseSchedule = o->UseSchedule;
  NotifyPortNo = o->NotifyPortNo;
  NoWaitNotify = o->NoWaitNotify;
  UsePatoLamp = o->UsePatoLamp;
  Switch = o->Switch;
  AutoOff = o->AutoOff;
  AutoOffInterval = o->AutoOffInterval;
  Frame = o->Frame;
  static_cast<TKorvDesktopOutput&>(*this) = *o;
  Calender = CopyOf(o->Calender.get());
  Schedule = CopyOf(o->Schedule.get());
  Notifies.FreeAll();
  for (const auto& n : o->Notifies) {
    if (!n) continue;
    auto c = std::make_unique<TKorvDesktopItemNotify>();
    c->Assign(*n);
    Notifies.Add(std::move(c));
  }
  for (int i = 0; i < Frames.Count() && i < o->Frames.Count(); ++i)
    if (Frames.Get(i) && o->Frames.Get(i)) Frames.Get(i)->Assign(*o->Frames.Get(i));
}

void TKorvNetItemDesktop::Read(const std::string& /*netFileName*/, const std::vector<std::string>& f) {
  try {
    KindCode = IntField(f, 1);
    Title = Field(f, 2);
    DetailFile = Field(f, 3);
    if (!DetailFile.empty()) KorvCheckFileName(DetailFile, "ファイル名");
    UseCalender = FlagField(f, 4);
    CalenderFile = Field(f, 5);
    UseSchedule = FlagField(f, 6);
    ScheduleFile = Field(f, 7);
    FileNo = IntField(f, 8);
    ReadOwnFiles({CalenderFile, Calender, ScheduleFile, Schedule}, false, false);
    LoadDefinition();
  } catch (const std::exception&) {
    throw TKorvException(std::string(kNetReadErrorPrefix) + std::string(kNetFormatErrorText));
  }
}

void TKorvNetItemDesktop::LoadDefinition() {
  if (DetailFile.empty()) return;
  KorvCheckFileName(DetailFile, "ファイル名");
  LoadSettingsFile(KorvJoinPath(TKorvRegDat::GetGroupDir(), DetailFile));
}

int TKorvNetItemDesktop::StoredPcCount() const {
  if (DetailFile.empty()) return 0;
  TKorvNetItemDesktop stored;
  stored.DetailFile = DetailFile;
  try {
    const std::string path = KorvJoinPath(TKorvRegDat::GetGroupDir(), DetailFile);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 0;
    stored.LoadDefinition();
  } catch (const std::exception&) {
    return 0;
  }
  return stored.Notifies.Count();
}

void TKorvNetItemDesktop::LoadSettingsFile(const std::string& path) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    TKorvMemIniFile f(path);
    NotifyPortNo = f.ReadString(kCommon, "NotifyPortNo", NotifyPortNo);
    NoWaitNotify = f.ReadBool(kCommon, "NoWaitNotify", NoWaitNotify);
    UsePatoLamp = f.ReadBool(kPatoLamp, "UsePatoLamp", UsePatoLamp);
    Switch = f.ReadInteger(kPatoLamp, "Switch", Switch);
    AutoOff = f.ReadBool(kPatoLamp, "AutoOff", AutoOff);
    AutoOffInterval = f.ReadInteger(kPatoLamp, "AutoOffInterval", AutoOffInterval);
    Frame = f.ReadString(kPatoLamp, "Frame", Frame);
    UsePlampBeep = f.ReadBool(kPatoLamp, "UsePlampBeep", UsePlampBeep);
    PlampBeepRepeat = f.ReadInteger(kPatoLamp, "PlampBeepRepeat", PlampBeepRepeat);
    PlampBeepPattern = f.ReadString(kPatoLamp, "PlampBeepPattern", PlampBeepPattern);
    UsePlampMesssage = f.ReadBool(kPatoLamp, "UsePlampMesssage", UsePlampMesssage);
    PlampMessageType = f.ReadInteger(kPatoLamp, "PlampMessageType", PlampMessageType);
    PlampMessage = f.ReadString(kPatoLamp, "PlampMessage", PlampMessage);
    PlampMsgStringColor =
        ParseColour(f.ReadString(kPatoLamp, "PlampMsgStringColor", ColourText(PlampMsgStringColor)));
    PlampMsgBackColor = ParseColour(f.ReadString(kPatoLamp, "PlampMsgBackColor", ColourText(PlampMsgBackColor)));
    UseSound = f.ReadBool(kSound, "UseSound", UseSound);
    WavFileType = f.ReadInteger(kSound, "WavFileType", WavFileType);
    WavFile = f.ReadString(kSound, "WavFile", WavFile);
    SoundRepeat = f.ReadInteger(kSound, "SoundRepeat", SoundRepeat);
    UseReadMsg = f.ReadBool(kReadMessage, "UseReadMsg", UseReadMsg);
    ReadMsgType = f.ReadInteger(kReadMessage, "ReadMsgType", ReadMsgType);
    ReadMsg = f.ReadString(kReadMessage, "ReadMsg", ReadMsg);
    ReadRepeat = f.ReadInteger(kReadMessage, "ReadRepeat", ReadRepeat);
    UseBeep = f.ReadBool(kBeep, "UseBeep", UseBeep);
    BeepRepeat = f.ReadInteger(kBeep, "BeepRepeat", BeepRepeat);
    BeepPattern = f.ReadString(kBeep, "BeepPattern", BeepPattern);

    Notifies.FreeAll();
    const int count = f.ReadInteger(kCommon, "NotifyCount", 0);
    for (int i = 0; i < count; ++i) {
      std::string text = f.ReadString(kCommon, "Notify_" + Int(i), "");
      if (text.empty()) continue;
      auto n = std::make_unique<TKorvDesktopItemNotify>();
      n->FromCommaText(text);
      Notifies.Add(std::move(n));
    }
    for (int i = 0; i < 8 && i < Frames.Count(); ++i) {
      std::string text = f.ReadString(kPatoLamp, "Frame_" + Int(i), "");
      if (!text.empty() && Frames.Get(i)) Frames.Get(i)->FromCommaText(text);
    }
  });
}

void TKorvNetItemDesktop::SaveSettingsFile() {
  if (DetailFile.empty()) return;
  KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    KorvCheckFileName(DetailFile, "ファイル名");
    const std::string path = KorvJoinPath(TKorvRegDat::GetGroupDir(), DetailFile);
    TKorvMemIniFile f(path);
    f.BeginUpdate();
    const char* const sections[] = {kCommon, kPatoLamp, kSound, kReadMessage, kBeep};
    std::vector<KeptKeys> kept;
    for (const char* s : sections)
      kept.push_back(UnknownKeys(path, s, [s](std::string_view key) { return KnownKey(s, key); }));

    f.EraseSection(kCommon);
    f.WriteString(kCommon, "NotifyPortNo", NotifyPortNo);
    f.WriteBool(kCommon, "NoWaitNotify", NoWaitNotify);
    f.EraseSection(kPatoLamp);
    f.WriteBool(kPatoLamp, "UsePatoLamp", UsePatoLamp);
    f.WriteInteger(kPatoLamp, "Switch", Switch);
    f.WriteBool(kPatoLamp, "AutoOff", AutoOff);
    f.WriteInteger(kPatoLamp, "AutoOffInterval", AutoOffInterval);
    f.WriteString(kPatoLamp, "Frame", Frame);
    f.WriteBool(kPatoLamp, "UsePlampBeep", UsePlampBeep);
    f.WriteInteger(kPatoLamp, "PlampBeepRepeat", PlampBeepRepeat);
    f.WriteString(kPatoLamp, "PlampBeepPattern", PlampBeepPattern);
    f.WriteBool(kPatoLamp, "UsePlampMesssage", UsePlampMesssage);
    f.WriteInteger(kPatoLamp, "PlampMessageType", PlampMessageType);
    f.WriteString(kPatoLamp, "PlampMessage", PlampMessage);
    f.WriteString(kPatoLamp, "PlampMsgStringColor", ColourText(PlampMsgStringColor));
    f.WriteString(kPatoLamp, "PlampMsgBackColor", ColourText(PlampMsgBackColor));
    f.EraseSection(kSound);
    f.WriteBool(kSound, "UseSound", UseSound);
    f.WriteInteger(kSound, "WavFileType", WavFileType);
    f.WriteString(kSound, "WavFile", WavFile);
    f.WriteInteger(kSound, "SoundRepeat", SoundRepeat);
    f.EraseSection(kReadMessage);
    f.WriteBool(kReadMessage, "UseReadMsg", UseReadMsg);
    f.WriteInteger(kReadMessage, "ReadMsgType", ReadMsgType);
    f.WriteString(kReadMessage, "ReadMsg", ReadMsg);
    f.WriteInteger(kReadMessage, "ReadRepeat", ReadRepeat);
    f.EraseSection(kBeep);
    f.WriteBool(kBeep, "UseBeep", UseBeep);
    f.WriteInteger(kBeep, "BeepRepeat", BeepRepeat);
    f.WriteString(kBeep, "BeepPattern", BeepPattern);

    f.WriteInteger(kCommon, "NotifyCount", Notifies.Count());
    for (int i = 0; i < Notifies.Count(); ++i)
      if (Notifies.Get(i)) f.WriteString(kCommon, "Notify_" + Int(i), Notifies.Get(i)->ToCommaText());
    for (int i = 0; i < 8 && i < Frames.Count(); ++i)
      if (Frames.Get(i)) f.WriteString(kPatoLamp, "Frame_" + Int(i), Frames.Get(i)->ToCommaText());

    for (size_t i = 0; i < kept.size(); ++i) RestoreKeys(f, sections[i], kept[i]);
    f.UpdateFile();
  });
}

std::string TKorvNetItemDesktop::Write(const std::string& /*netFileName*/, const std::string& netId,
                                       const std::string& groupId) {
  KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    const bool fresh = DetailFile.empty();
    if (fresh) DetailFile = DrawDetailFile("DESKTOP_", netId, groupId, FileNo);
    if (fresh || !KeepOwnFiles) SaveSettingsFile();
  });
  WriteOwnFilesFileNo({CalenderFile, Calender, ScheduleFile, Schedule}, "_D", netId, groupId, FileNo, false);
  return KorvCommaText(EntryFields());
}

std::vector<std::string> TKorvNetItemDesktop::EntryFields() const {
  return {"", Int(KindCode), Title, DetailFile, Flag01(UseCalender), CalenderFile,
          Flag01(UseSchedule), ScheduleFile, Int(FileNo)};
}
