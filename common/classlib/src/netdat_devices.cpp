// Net items that drive a device or a console: patrol lamp, web notification
// and display board. All their settings live in the entry line.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "korv/codec.h"
#include "netdat.h"

using namespace netdat_detail;

namespace {

std::string Int(int v) { return std::to_string(v); }

[[noreturn]] void ThrowFormatError() {
  throw TKorvException(std::string(kNetReadErrorPrefix) + std::string(kNetFormatErrorText));
}

// Byte length of the UTF-8 character that starts with c.
size_t CharLen(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// The text without its last character.
std::string DropLastChar(const std::string& s) {
  if (s.empty()) return s;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return s.substr(0, i);
}

const std::string kDisplayBoardKey = std::string(kKorvRootKey) + "\\Setting\\DisplayBoard";

}  // namespace

// ---------------------------------------------------------------------------
// TKorvNetItemPLanp

TKorvNetItemPLanp::TKorvNetItemPLanp() { KindCode = kNetKindPatrolLamp; }

std::string TKorvNetItemPLanp::GetKindName() const { return "パトランプ"; }
std::string TKorvNetItemPLanp::GetName() const { return Title; }
int TKorvNetItemPLanp::GetKind() const { return 6; }

void TKorvNetItemPLanp::Assign(const TKorvNetItem& other) {
  TKorvNetItem::Assign(other);
  const auto* o = dynamic_cast<const TKorvNetItemPLanp*>(&other);
  if (!o) return;
  Title = o->Title;
  Action = o->Action;
  RelayNo = o->RelayNo;
  SerialPort = o->SerialPort;
  IsRemote = o->IsRemote;
  Location = o->Location;
  RemoteType = o->RemoteType;
  Password = o->Password;
  UseCalender = o->UseCalender;
  CalenderFile.clear();
  if (o->Calender) Calender = CopyOf(o->Calender.get());
  UseSchedule = o->UseSchedule;
  ScheduleFile.clear();
  if (o->Schedule) Schedule = CopyOf(o->Schedule.get());
  EnableAutoOff = o->EnableAutoOff;
  AutoOffTime = o->AutoOffTime;
  PortName = o->PortName;
  ChannelNo = o->ChannelNo;
  PLampType = o->PLampType;
  NoWaitOfAction = o->NoWaitOfAction;
  LocationFileSpecify = o->LocationFileSpecify;
  NHLamp = o->NHLamp;
  NHBuzzer = o->NHBuzzer;
  UserName = o->UserName;
  SoundAction = o->SoundAction;
  SoundFileNo = o->SoundFileNo;
  SoundCount = o->SoundCount;
}

void TKorvNetItemPLanp::Read(const std::string& /*netFileName*/, const std::vector<std::string>& f) {
  try {
    const size_t n = f.size();
    KindCode = IntField(f, 1);
    Title = Field(f, 2);
    Action = IntField(f, 3);
    RelayNo = Field(f, 4);
    if (n >= 6) SerialPort = IntField(f, 5);
    if (n >= 9) {
      IsRemote = FlagField(f, 6);
      Location = Field(f, 7);
      RemoteType = IntField(f, 8);
    }
    Password = n >= 10 ? f[9] : "";
    UseCalender = n >= 11 ? FlagField(f, 10) : false;
    CalenderFile = n >= 12 ? f[11] : "";
    UseSchedule = n >= 13 ? FlagField(f, 12) : false;
    ScheduleFile = n >= 14 ? f[13] : "";
    EnableAutoOff = n >= 15 ? FlagField(f, 14) : false;
    AutoOffTime = n >= 16 ? IntField(f, 15) : 60;
    PortName = n >= 17 ? f[16] : "";
    if (n >= 18) ChannelNo = IntField(f, 17);
    if (n >= 19) PLampType = IntField(f, 18);
    if (n >= 20) NoWaitOfAction = FlagField(f, 19);
    if (n >= 21) LocationFileSpecify = IntField(f, 20);
    if (n >= 22) NHLamp = f[21];
    if (n >= 23) NHBuzzer = f[22];
    if (n >= 24) UserName = f[23];
    if (n >= 25) {
      int a = 0, b = 0, c = 0;
      if (std::sscanf(f[24].c_str(), "%d:%d:%d", &a, &b, &c) == 3) {
        SoundAction = a;
        SoundFileNo = b;
        SoundCount = c;
      }
    }
    ReadOwnFiles({CalenderFile, Calender, ScheduleFile, Schedule}, true, false);
  } catch (const std::exception&) {
    ThrowFormatError();
  }
}

std::string TKorvNetItemPLanp::Write(const std::string& /*netFileName*/, const std::string& netId,
                                     const std::string& groupId) {
  WriteOwnFilesLocal({CalenderFile, Calender, ScheduleFile, Schedule}, "_P", netId, groupId);
  return KorvCommaText(EntryFields());
}

std::vector<std::string> TKorvNetItemPLanp::EntryFields() const {
  char sound[48];
  std::snprintf(sound, sizeof sound, "%d:%d:%d", SoundAction, SoundFileNo, SoundCount);
  return {"", Int(KindCode), Title, Int(Action), RelayNo, Int(SerialPort), Flag01(IsRemote),
          Location, Int(RemoteType), Password, Flag01(UseCalender), CalenderFile,
          Flag01(UseSchedule), ScheduleFile, Flag01(EnableAutoOff), Int(AutoOffTime), PortName,
          Int(ChannelNo), Int(PLampType), Flag01(NoWaitOfAction), Int(LocationFileSpecify), NHLamp,
          NHBuzzer, UserName, sound};
}

std::string TKorvNetItemPLanp::GetSummary() const {
  static const char* const kColours[] = {"赤", "黄", "緑", "青", "白"};
  auto colourPhrases = [&] {
    std::string out;
    size_t p = 0;
    for (int i = 0; i < 5 && p < NHLamp.size(); ++i) {
      size_t len = CharLen(static_cast<unsigned char>(NHLamp[p]));
      std::string ch = NHLamp.substr(p, len);
      p += len;
      if (ch == "0") continue;
      std::string state = ch == "1" ? "消灯" : ch == "2" ? "点灯" : ch == "3" ? "点滅1" : ch == "4" ? "点滅2" : "";
      out += std::string(kColours[i]) + "を" + state + ",";
    }
    return out;
  };
  auto buzzerPhrase = [&]() -> std::string {
    if (NHBuzzer.empty() || NHBuzzer[0] == '0') return "";
    std::string word;
    switch (NHBuzzer[0]) {
      case '1': word = "オフ"; break;
      case '2': word = "パターン1で鳴動"; break;
      case '3': word = "パターン2で鳴動"; break;
      case '4': word = "パターン3で鳴動"; break;
      case '5': word = "パターン4で鳴動"; break;
      default: break;
    }
    return "ブザーを" + word + ",";
  };
  auto voicePhrase = [&]() -> std::string {
    if (SoundAction == 2) {
      std::string s = "音声ファイル" + Int(SoundFileNo) + "番を";
      s += SoundCount != 0 ? Int(SoundCount) + "回" : std::string("ループ");
      return s + "再生,";
    }
    if (SoundAction == 1) return "音声ファイル再生を停止,";
    return "";
  };
  if (PLampType == 3) return DropLastChar(colourPhrases() + buzzerPhrase());
  if (PLampType == 4) return DropLastChar(colourPhrases() + buzzerPhrase() + voicePhrase());
  std::string relay = RelayNo == "0" ? std::string("全て") : "リレー" + RelayNo;
  std::string action = Action == 0 ? "消灯" : Action == 1 ? "点灯" : Action == 2 ? "点灯と消灯" : "";
  return relay + action;
}

// ---------------------------------------------------------------------------
// TKorvNetItemWeb

TKorvNetItemWeb::TKorvNetItemWeb() { KindCode = kNetKindWeb; }

std::string TKorvNetItemWeb::GetKindName() const { return "Web通知"; }
std::string TKorvNetItemWeb::GetName() const { return Title; }
int TKorvNetItemWeb::GetKind() const { return 7; }
std::string TKorvNetItemWeb::GetSummary() const { return WebMessage; }

void TKorvNetItemWeb::Assign(const TKorvNetItem& other) {
  TKorvNetItem::Assign(other);
  const auto* o = dynamic_cast<const TKorvNetItemWeb*>(&other);
  if (!o) return;
  Title = o->Title;
  WebMessage = o->WebMessage;
  AutoRead = o->AutoRead;
  WebImage = o->WebImage;
  ImageLocationType = o->ImageLocationType;
  WebImageType = o->WebImageType;
  UseCalender = o->UseCalender;
  UseSchedule = o->UseSchedule;
  if (o->Calender) {
    Calender = CopyOf(o->Calender.get());
    CalenderFile.clear();
  }
  if (o->Schedule) {
    Schedule = CopyOf(o->Schedule.get());
    ScheduleFile.clear();
  }
}

void TKorvNetItemWeb::Read(const std::string& /*netFileName*/, const std::vector<std::string>& f) {
  try {
    KindCode = IntField(f, 1);
    Title = Field(f, 2);
    WebMessage = Field(f, 3);
    WebImage = Field(f, 4);
    WebImageType = IntField(f, 5);
    ImageLocationType = IntField(f, 6);
    UseCalender = IntField(f, 7);
    CalenderFile = Field(f, 8);
    UseSchedule = IntField(f, 9);
    ScheduleFile = Field(f, 10);
    AutoRead = FlagField(f, 11);
    ReadOwnFiles({CalenderFile, Calender, ScheduleFile, Schedule}, true, false);
  } catch (const std::exception&) {
    ThrowFormatError();
  }
}

std::string TKorvNetItemWeb::Write(const std::string& /*netFileName*/, const std::string& netId,
                                   const std::string& groupId) {
  WriteOwnFilesLocal({CalenderFile, Calender, ScheduleFile, Schedule}, "_W", netId, groupId);
  return KorvCommaText(EntryFields());
}

std::vector<std::string> TKorvNetItemWeb::EntryFields() const {
  return {"", Int(KindCode), Title, WebMessage, WebImage, Int(WebImageType),
                        Int(ImageLocationType), Int(UseCalender), CalenderFile, Int(UseSchedule), ScheduleFile,
                        Flag01(AutoRead), "EOD"};
}

// ---------------------------------------------------------------------------
// TKorvNetItemBoardAct

namespace {

// The registry keeps colours as the code of a letter.
int ColourFromCode(int code) {
  switch (code) {
    case 82: return 1;  // R
    case 71: return 2;  // G
    case 79: return 3;  // O
    default: return 0;
  }
}

}  // namespace

TKorvNetItemBoardAct::TKorvNetItemBoardAct(int boardNo) : BoardNo(boardNo) {
  if (boardNo == 1 || boardNo == 2) {
    // Defaults of the line; whatever cannot be read keeps its value.
    try {
      TRegistryEx reg;
      if (reg.OpenKey(kDisplayBoardKey, false)) {
        const std::string n = "#" + std::to_string(boardNo);
        DisplayMode1 = reg.ReadInteger("DisplayMode1" + n);
        DisplayMode2 = reg.ReadInteger("DisplayMode2" + n);
        ZoomRate = reg.ReadInteger("ZoomRate" + n);
        BgColor = ColourFromCode(reg.ReadInteger("BgColor" + n));
        FontColor = ColourFromCode(reg.ReadInteger("FontColor" + n));
        Scroll = reg.ReadInteger("Scroll" + n) != 0;
      }
    } catch (const std::exception&) {
    }
  }
  // A scrolling message does not blink.
  if (Scroll && DisplayMode1 == 1) DisplayMode1 = 0;
}

void TKorvNetItemBoardAct::FromCommaText(std::string_view text) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  Enabled = FlagField(f, 0);
  MessageType = IntField(f, 1);
  Message = Field(f, 2);
  Action = IntField(f, 3);
  AutoOffTime = IntField(f, 4);
  DisplayMode1 = IntField(f, 5);
  BgColor = IntField(f, 6);
  Scroll = FlagField(f, 7);
  DisplayMode2 = IntField(f, 8);
  ZoomRate = IntField(f, 9);
  FontColor = IntField(f, 10);
}

std::string TKorvNetItemBoardAct::ToCommaText() const {
  return KorvCommaText({Flag01(Enabled), Int(MessageType), Message, Int(Action), Int(AutoOffTime),
                        Int(DisplayMode1), Int(BgColor), Flag01(Scroll), Int(DisplayMode2), Int(ZoomRate),
                        Int(FontColor)});
}

void TKorvNetItemBoardAct::Assign(const TKorvNetItemBoardAct& other) {
  Enabled = other.Enabled;
  MessageType = other.MessageType;
  Message = other.Message;
  Action = other.Action;
  AutoOffTime = other.AutoOffTime;
  DisplayMode1 = other.DisplayMode1;
  BgColor = other.BgColor;
  Scroll = other.Scroll;
  DisplayMode2 = other.DisplayMode2;
  ZoomRate = other.ZoomRate;
  FontColor = other.FontColor;
}

void TKorvNetItemBoardAct::ReadPosition() {
  if (BoardNo != 1 && BoardNo != 2) return;
  KorvWrapFailure(kBoardErrorPrefix, [&] {
    TKorvRegistry reg;
    reg.OpenKey(kDisplayBoardKey, false);
    const std::string n = "#" + std::to_string(BoardNo);
    PositionX = reg.Registry->ReadInteger("X_Position" + n);
    PositionY = reg.Registry->ReadInteger("Y_Position" + n);
    reg.CloseKey();
  });
}

std::string TKorvNetItemBoardAct::GetAttributeText() {
  ReadPosition();
  static const char* const kColours[] = {"black", "red", "green", "orange"};
  auto colour = [](int c, const char* other) { return c >= 0 && c <= 3 ? kColours[c] : other; };
  std::string out = DisplayMode1 == 1 ? "blink" : "noblink";
  out += ":";
  out += DisplayMode2 == 1 ? "bold" : DisplayMode2 == 2 ? "shadow" : "normal";
  out += ZoomRate == 1 ? ":1:" : ":0:";
  out += colour(BgColor, "black");
  out += ":";
  // Another character colour keeps the board's default, green.
  out += colour(FontColor, "green");
  out += ":" + Int(PositionX) + ":" + Int(PositionY) + ":";
  out += Scroll ? "scroll" : "noscroll";
  return out;
}

std::string TKorvNetItemBoardAct::ReadMessageFile() const {
  if (!KorvFileExists(Message)) return std::string(kBoardFileMissingText);
  std::ifstream in(Message, std::ios::binary);
  if (!in) return std::string(kBoardFileUnreadableText);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::string(kBoardFileUnreadableText);
  // The file is UTF-8 (with or without its byte-order mark) or CP932.
  // Lines joined without their ends, whole characters, at most 400 bytes
  // of the board's CP932 form.
  std::string joined;
  for (char c : korv::codec::TextFileToUtf8(bytes))
    if (c != '\r' && c != '\n') joined += c;
  std::string out = korv::codec::TruncateUtf8ForCp932(joined, kBoardMessageMaxBytes);
  if (out.empty()) return std::string(kBoardNoMessageText);
  return out;
}

// ---------------------------------------------------------------------------
// TKorvNetItemBoard

TKorvNetItemBoard::TKorvNetItemBoard() {
  KindCode = kNetKindBoard;
  Options[0] = std::make_unique<TKorvNetItemBoardAct>(1);
  Options[1] = std::make_unique<TKorvNetItemBoardAct>(2);
  KorvWrapFailure(kBoardErrorPrefix, [&] {
    TKorvRegistry reg;
    reg.OpenKey(kDisplayBoardKey, false);
    BoardModel = reg.Registry->ReadInteger("BoardModel");
    reg.CloseKey();
  });
  // A board of one line has no second option.
  if (BoardModel == 1) Options[1]->Enabled = false;
}

std::string TKorvNetItemBoard::GetKindName() const { return "表示ボード"; }
std::string TKorvNetItemBoard::GetName() const { return Title; }
int TKorvNetItemBoard::GetKind() const { return 8; }

void TKorvNetItemBoard::Assign(const TKorvNetItem& other) {
  TKorvNetItem::Assign(other);
  const auto* o = dynamic_cast<const TKorvNetItemBoard*>(&other);
  if (!o) return;
  Title = o->Title;
  IsRemote = o->IsRemote;
  RemoteType = o->RemoteType;
  SerialPort = o->SerialPort;
  Location = o->Location;
  TcpPort = o->TcpPort;
  AgentPassword = o->AgentPassword;
  CmdPassword = o->CmdPassword;
  ChannelNo = o->ChannelNo;
  UseCalender = o->UseCalender;
  UseSchedule = o->UseSchedule;
  NoWaitOfAction = o->NoWaitOfAction;
  BoardModel = o->BoardModel;
  for (size_t i = 0; i < Options.size(); ++i)
    if (Options[i] && o->Options[i]) Options[i]->Assign(*o->Options[i]);
  if (o->Calender) {
    Calender = CopyOf(o->Calender.get());
    CalenderFile.clear();
  }
  if (o->Schedule) {
    Schedule = CopyOf(o->Schedule.get());
    ScheduleFile.clear();
  }
}

void TKorvNetItemBoard::Read(const std::string& /*netFileName*/, const std::vector<std::string>& f) {
  try {
    KindCode = IntField(f, 1);
    Title = Field(f, 2);
    IsRemote = FlagField(f, 3);
    RemoteType = IntField(f, 4);
    SerialPort = IntField(f, 5);
    Location = Field(f, 6);
    TcpPort = Field(f, 7);
    AgentPassword = Field(f, 8);
    CmdPassword = Field(f, 9);
    ChannelNo = IntField(f, 10);
    UseCalender = FlagField(f, 11);
    CalenderFile = Field(f, 12);
    UseSchedule = FlagField(f, 13);
    ScheduleFile = Field(f, 14);
    NoWaitOfAction = FlagField(f, 15);
    Options[0]->FromCommaText(Field(f, 16));
    Options[1]->FromCommaText(Field(f, 17));
    ReadOwnFiles({CalenderFile, Calender, ScheduleFile, Schedule}, true, false);
  } catch (const std::exception&) {
    ThrowFormatError();
  }
}

std::string TKorvNetItemBoard::Write(const std::string& /*netFileName*/, const std::string& netId,
                                     const std::string& groupId) {
  WriteOwnFilesLocal({CalenderFile, Calender, ScheduleFile, Schedule}, "_b", netId, groupId);
  return KorvCommaText(EntryFields());
}

std::vector<std::string> TKorvNetItemBoard::EntryFields() const {
  return {"", Int(KindCode), Title, Flag01(IsRemote), Int(RemoteType), Int(SerialPort), Location,
                        TcpPort, AgentPassword, CmdPassword, Int(ChannelNo), Flag01(UseCalender), CalenderFile,
                        Flag01(UseSchedule), ScheduleFile, Flag01(NoWaitOfAction), Options[0]->ToCommaText(),
                        Options[1]->ToCommaText()};
}

void TKorvNetItemBoard::CopySettings(const TKorvNetItemBoard& source) {
  TKorvNetItem::Assign(source);
  Title = source.Title;
  IsRemote = source.IsRemote;
  RemoteType = source.RemoteType;
  SerialPort = source.SerialPort;
  Location = source.Location;
  TcpPort = source.TcpPort;
  AgentPassword = source.AgentPassword;
  CmdPassword = source.CmdPassword;
  ChannelNo = source.ChannelNo;
  NoWaitOfAction = source.NoWaitOfAction;
  for (size_t i = 0; i < Options.size(); ++i)
    if (Options[i] && source.Options[i]) Options[i]->Assign(*source.Options[i]);
  BoardModel = source.BoardModel;
}

std::vector<std::string> TKorvNetItemBoard::BuildBoardCommand() {
  std::vector<std::string> argv{KorvJoinPath(TKorvRegDat::GetProgramDir(), "boardcmd")};
  auto add = [&](const char* option, std::string value) {
    argv.emplace_back(option);
    argv.push_back(std::move(value));
  };
  if (IsRemote)
    add("-i", TcpPort.empty() ? Location : Location + ":" + TcpPort);
  else if (SerialPort > 0)
    add("-l", "COM" + Int(SerialPort));
  if (ChannelNo > 0) add("-e", Int(ChannelNo));
  TKorvNetItemBoardAct& line1 = *Options[0];
  TKorvNetItemBoardAct& line2 = *Options[1];
  auto shows = [](const TKorvNetItemBoardAct& a) { return a.Action == 1 || a.Action == 2; };
  auto message = [](const TKorvNetItemBoardAct& a) {
    if (a.MessageType == 1 && !a.Message.empty()) return a.ReadMessageFile();
    return a.Message.empty() ? std::string(kBoardTestMessage) : a.Message;
  };
  const bool twoLines = BoardModel >= 2;
  if (shows(line1)) add("-a", message(line1));
  if (twoLines && shows(line2)) add("-b", message(line2));
  if (shows(line1)) add("-c", line1.GetAttributeText());
  if (twoLines && shows(line2)) add("-d", line2.GetAttributeText());
  int erase = 0;
  if (BoardModel == 2) {
    if (line1.Action == 0 && line2.Action == 0)
      erase = 3;
    else if (line1.Action == 0)
      erase = 1;
    else if (line2.Action == 0)
      erase = 2;
  } else if (line1.Action == 0) {
    erase = 1;
  }
  if (erase > 0) add("-p", Int(erase));
  return argv;
}
