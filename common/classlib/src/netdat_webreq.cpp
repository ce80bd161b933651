// Nets and net items in web-console replies and requests, and the net list
// of one group file.
#include <algorithm>

#include "korvmsgfile.h"
#include "netdat.h"

using namespace netdat_detail;

namespace {

[[noreturn]] void ThrowFormatError(std::string_view extra = "") {
  throw TKorvException(std::string(kNetReadErrorPrefix) + std::string(kNetFormatErrorText) + std::string(extra));
}

// Runs a request read: a TKorvException passes, anything else is the format error.
template <class F>
void RequestRead(F&& body, std::string_view extra = "") {
  try {
    body();
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception&) {
    ThrowFormatError(extra);
  }
}

std::string Masked(const std::string& stored) { return stored.empty() ? "" : std::string(kPasswordMask); }

// A request password: absent, empty or the mask keeps the stored one (keep
// set, value cleared until the stored net gives it); any other text is a
// new clear password, kept in its stored form.
void TakePassword(const std::vector<std::string>& f, size_t i, std::string& stored, bool& keep) {
  const std::string clear = i < f.size() ? f[i] : "";
  keep = clear.empty() || clear == kPasswordMask;
  stored = keep ? "" : TKorvCrypt().Encode(clear);
}

// Item 5 of a patrol lamp in a request: "COM<n>" (1 to 256) sets the port;
// any other text leaves it. "COM0" is what a reply shows for no port yet,
// so it is taken only while the item has none.
void TakeComPort(const std::string& text, int& port) {
  if (text.rfind("COM", 0) != 0) return;
  const std::string digits = text.substr(3);
  if (digits.empty() || digits.size() > 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw EConvertError("'" + text + "' is not a serial port");
  const int n = std::stoi(digits);
  if (n == 0 && port == 0) return;
  if (n < 1 || n > 256) throw EConvertError("'" + text + "' is not a serial port");
  port = n;
}

// The own calendar and schedule of a patrol-lamp, web or board item in a
// request: sections Calender_<name> and Schedule_<name>. A name beginning
// with "9999", or with a full stop as its tenth character, asks for a new
// file: it is cleared so that the save names one.
void ReadRequestOwnFiles(OwnFiles f, TKorvMemIniFile& request) {
  auto fresh = [](std::string& name) {
    if (name.rfind("9999", 0) == 0 || (name.size() >= 10 && name[9] == '.')) name.clear();
  };
  auto tooShort = [](const std::string& name) { return name.size() < 10 && name.rfind("9999", 0) != 0; };
  f.Calender.reset();
  f.Schedule.reset();
  if (!f.CalenderFile.empty()) {
    if (tooShort(f.CalenderFile)) throw EKorvError("List index out of bounds (9)");
    const std::string section = "Calender_" + f.CalenderFile;
    if (!request.ReadString(section, "WeekDay", "").empty()) {
      auto c = std::make_unique<TKorvCalender>();
      c->ReadFromRequest(request, section);
      f.Calender = std::move(c);
    }
    fresh(f.CalenderFile);
  }
  if (!f.ScheduleFile.empty()) {
    if (tooShort(f.ScheduleFile)) throw EKorvError("List index out of bounds (9)");
    const std::string section = "Schedule_" + f.ScheduleFile;
    if (!request.ReadString(section, "0", "").empty()) {
      auto s = std::make_unique<TKorvSchedule>();
      s->ReadFromRequest(request, section);
      f.Schedule = std::move(s);
    }
    fresh(f.ScheduleFile);
  }
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The kinds a request may carry: users (5 and below), 256 to 262 and 264.
bool RequestKind(int kind) {
  return kind <= 5 || (kind >= kNetKindCommand && kind <= kNetKindMailGroup) || kind == kNetKindSipImGroup;
}

}  // namespace

// ---------------------------------------------------------------------------
// Items

std::string TKorvNetItem::WriteToReply(TKorvMemMsgFile& /*reply*/) const {
  return KorvWrapFailure(kNetWriteErrorPrefix, [&] { return KorvCommaText(EntryFields()); });
}

void TKorvNetItem::ReadFromRequest(const std::vector<std::string>& f, TKorvMemIniFile& /*request*/) {
  RequestRead([&] {
    Name = Field(f, 0);
    KindCode = IntField(f, 1);
  });
}

void TKorvNetItemCmd::ReadFromRequest(const std::vector<std::string>& f, TKorvMemIniFile& /*request*/) {
  RequestRead([&] {
    KindCode = IntField(f, 1);
    Title = Field(f, 2);
    CommandLine = Field(f, 3);
    CommandNoMode = IntField(f, 4);
    if (f.size() > 5) ListedCommand = FlagField(f, 5);
    if (f.size() > 6) CommandFile = f[6];
    KeepOwnFiles = true;
  });
}

void TKorvNetItemPLanp::ReadFromRequest(const std::vector<std::string>& f, TKorvMemIniFile& request) {
  RequestRead([&] {
    const size_t n = f.size();
    KindCode = IntField(f, 1);
    Title = Field(f, 2);
    Action = IntField(f, 3);
    RelayNo = Field(f, 4);
    if (n > 5) TakeComPort(f[5], SerialPort);
    if (n > 8) {
      IsRemote = FlagField(f, 6);
      Location = Field(f, 7);
      RemoteType = IntField(f, 8);
    }
    TakePassword(f, 9, Password, KeepPassword);
    UseCalender = n > 10 ? FlagField(f, 10) : false;
    CalenderFile = n > 11 ? f[11] : "";
    UseSchedule = n > 12 ? FlagField(f, 12) : false;
    ScheduleFile = n > 13 ? f[13] : "";
    EnableAutoOff = n > 14 ? FlagField(f, 14) : false;
    AutoOffTime = n > 15 ? IntField(f, 15) : 60;
    if (n > 16) PortName = f[16];
    if (n > 17) ChannelNo = IntField(f, 17);
    if (n > 18) PLampType = IntField(f, 18);
    if (n > 19) NoWaitOfAction = FlagField(f, 19);
    if (n > 20) LocationFileSpecify = IntField(f, 20);
    if (n > 21) NHLamp = f[21];
    if (n > 22) NHBuzzer = f[22];
    if (n > 23) UserName = f[23];
    if (n > 24) {
      const std::vector<std::string> parts = [&] {
        std::vector<std::string> p;
        std::string cur;
        for (char c : f[24]) {
          if (c == ':') {
            p.push_back(cur);
            cur.clear();
          } else {
            cur += c;
          }
        }
        p.push_back(cur);
        return p;
      }();
      if (parts.size() != 3) throw EConvertError("'" + f[24] + "' is not a sound setting");
      SoundAction = KorvStrToInt(parts[0]);
      SoundFileNo = KorvStrToInt(parts[1]);
      SoundCount = KorvStrToInt(parts[2]);
    }
    ReadRequestOwnFiles({CalenderFile, Calender, ScheduleFile, Schedule}, request);
  });
}

std::string TKorvNetItemPLanp::WriteToReply(TKorvMemMsgFile& /*reply*/) const {
  return KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    std::vector<std::string> f = EntryFields();
    f[5] = "COM" + std::to_string(SerialPort);
    f[9] = Masked(Password);
    return KorvCommaText(f);
  });
}

void TKorvNetItemWeb::ReadFromRequest(const std::vector<std::string>& f, TKorvMemIniFile& request) {
  RequestRead([&] {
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
    ReadRequestOwnFiles({CalenderFile, Calender, ScheduleFile, Schedule}, request);
  });
}

void TKorvNetItemBoard::ReadFromRequest(const std::vector<std::string>& f, TKorvMemIniFile& request) {
  RequestRead(
      [&] {
        KindCode = IntField(f, 1);
        Title = Field(f, 2);
        IsRemote = FlagField(f, 3);
        RemoteType = IntField(f, 4);
        SerialPort = IntField(f, 5);
        Location = Field(f, 6);
        TcpPort = Field(f, 7);
        TakePassword(f, 8, AgentPassword, KeepAgentPassword);
        TakePassword(f, 9, CmdPassword, KeepCmdPassword);
        ChannelNo = IntField(f, 10);
        UseCalender = FlagField(f, 11);
        CalenderFile = Field(f, 12);
        UseSchedule = FlagField(f, 13);
        ScheduleFile = Field(f, 14);
        NoWaitOfAction = FlagField(f, 15);
        Options[0]->FromCommaText(Field(f, 16));
        Options[1]->FromCommaText(Field(f, 17));
      },
      " TKorvNetItemBoard::ParseMsgString Error!");
  RequestRead([&] { ReadRequestOwnFiles({CalenderFile, Calender, ScheduleFile, Schedule}, request); });
}

std::string TKorvNetItemBoard::WriteToReply(TKorvMemMsgFile& /*reply*/) const {
  return KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    std::vector<std::string> f = EntryFields();
    f[8] = Masked(AgentPassword);
    f[9] = Masked(CmdPassword);
    return KorvCommaText(f);
  });
}

void TKorvNetItemDesktop::ReadFromRequest(const std::vector<std::string>& f, TKorvMemIniFile& /*request*/) {
  RequestRead([&] {
    if (f.size() < 9) throw EKorvError("List index out of bounds (8)");
    KindCode = IntField(f, 1);
    Title = Field(f, 2);
    DetailFile = Field(f, 3);
    UseCalender = FlagField(f, 4);
    CalenderFile = Field(f, 5);
    UseSchedule = FlagField(f, 6);
    ScheduleFile = Field(f, 7);
    FileNo = IntField(f, 8);
    KeepOwnFiles = true;
  });
}

void TKorvNetItemMailConfirm::ReadFromRequest(const std::vector<std::string>& f, TKorvMemIniFile& /*request*/) {
  RequestRead([&] {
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
    KeepOwnFiles = true;
  });
}

namespace {

template <class Item>
void ReadGroupEntry(Item& item, const std::vector<std::string>& f) {
  RequestRead([&] {
    if (f.size() < 9) throw EKorvError("List index out of bounds (8)");
    item.KindCode = IntField(f, 1);
    item.Title = Field(f, 2);
    item.DetailFile = Field(f, 3);
    item.UseCalender = FlagField(f, 4);
    item.CalenderFile = Field(f, 5);
    item.UseSchedule = FlagField(f, 6);
    item.ScheduleFile = Field(f, 7);
    item.FileNo = IntField(f, 8);
    item.KeepOwnFiles = true;
  });
}

}  // namespace

void TKorvNetItemMailGroup::ReadFromRequest(const std::vector<std::string>& f, TKorvMemIniFile& /*request*/) {
  ReadGroupEntry(*this, f);
}

void TKorvNetItemSipImGroup::ReadFromRequest(const std::vector<std::string>& f, TKorvMemIniFile& /*request*/) {
  ReadGroupEntry(*this, f);
}

// ---------------------------------------------------------------------------
// Nets

void TKorvNet::WriteToReply(TKorvMemMsgFile& reply) {
  KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    const std::string& s = NetId;
    reply.WriteString(s, "Comment", Comment);
    reply.WriteInteger(s, "ReNotify", ReNotify);
    reply.WriteBool(s, "AllNotify", AllNotify);
    reply.WriteBool(s, "NoNotifyID", NoNotifyID);
    reply.WriteBool(s, "UseTP", UseTP);
    reply.WriteBool(s, "NoConfirm", NoConfirm);
    reply.WriteString(s, "Voice", Voice);
    reply.WriteString(s, "VoiceType", std::to_string(VoiceType));
    reply.WriteString(s, "BellMessage", BellMessage);
    reply.WriteString(s, "BellMessageType", std::to_string(BellMessageType));
    reply.WriteString(s, "MailFile", MailFile);
    reply.WriteString(s, "MailAtach", MailAtach);
    reply.WriteInteger(s, "CalenderType", CalenderType);
    reply.WriteString(s, "CalenderRef", CalenderRef);
    reply.WriteInteger(s, "ScheduleType", ScheduleType);
    reply.WriteString(s, "ScheduleRef", ScheduleRef);
    reply.WriteString(s, "CmdInit", CmdInit);
    reply.WriteString(s, "CmdUser", CmdUser);
    reply.WriteString(s, "CmdEnd", CmdEnd);
    reply.WriteString(s, "CmdNotify", CmdNotify);
    reply.WriteString(s, "CmdNoNotify", CmdNoNotify);
    items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
    reply.WriteInteger(s, "Count", static_cast<int>(items_.size()));
    for (size_t i = 0; i < items_.size(); ++i)
      reply.WriteString(s, "Entry" + std::to_string(i), items_[i]->WriteToReply(reply));
  });
}

void TKorvNet::ReadFromRequest(TKorvMemIniFile& r) {
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    FreeAll();
    Calender.reset();
    Schedule.reset();
    const char* n = "Net";
    IsNew = r.ReadBool(n, "NewEntry", false);
    NetId = r.ReadString(n, "NetID", NetId);
    GroupId = r.ReadString(n, "NetGrpID", GroupId);
    ReadProperties(r, n, NetId);
    const int count = r.ReadInteger(n, "Count", 0);
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> fields = KorvSplitCommaText(r.ReadString(n, "Entry" + std::to_string(i), ""));
      if (fields.size() < 2) ThrowFormatError();
      int kind = 0;
      if (!KorvTryStrToInt(fields[1], kind) || !RequestKind(kind)) ThrowFormatError();
      std::unique_ptr<TKorvNetItem> item = CreateItem(kind);
      item->ReadFromRequest(fields, r);
      Add(std::move(item));
    }
    RequestRead([&] {
      if (CalenderType == 1) {
        const std::string section = "Calender_" + NetId;
        if (!r.ReadString(section, "WeekDay", "").empty()) {
          auto c = std::make_unique<TKorvCalender>();
          c->ReadFromRequest(r, section);
          Calender = std::move(c);
        }
      }
      if (ScheduleType == 1) {
        const std::string section = "Schedule_" + NetId;
        if (!r.ReadString(section, "0", "").empty()) {
          auto s = std::make_unique<TKorvSchedule>();
          s->ReadFromRequest(r, section);
          Schedule = std::move(s);
        }
      }
    });
  });
}

void TKorvNet::KeepStoredPasswords(const TKorvNet* stored) {
  auto find = [&](const TKorvNetItem* item, size_t index, auto location) -> const TKorvNetItem* {
    if (!stored) return nullptr;
    for (const auto& s : stored->items_)
      if (s && s->KindCode == item->KindCode && s->GetName() == item->GetName() && location(s.get()) == location(item))
        return s.get();
    if (index < stored->items_.size()) {
      const TKorvNetItem* s = stored->items_[index].get();
      if (s && s->KindCode == item->KindCode && location(s) == location(item)) return s;
    }
    return nullptr;
  };
  for (size_t i = 0; i < items_.size(); ++i) {
    if (auto* l = dynamic_cast<TKorvNetItemPLanp*>(items_[i].get())) {
      if (!l->KeepPassword) continue;
      auto loc = [](const TKorvNetItem* x) { return dynamic_cast<const TKorvNetItemPLanp*>(x)->Location; };
      const auto* s = dynamic_cast<const TKorvNetItemPLanp*>(find(l, i, loc));
      l->Password = s ? s->Password : "";
      l->KeepPassword = false;
    } else if (auto* b = dynamic_cast<TKorvNetItemBoard*>(items_[i].get())) {
      if (!b->KeepAgentPassword && !b->KeepCmdPassword) continue;
      auto loc = [](const TKorvNetItem* x) { return dynamic_cast<const TKorvNetItemBoard*>(x)->Location; };
      const auto* s = dynamic_cast<const TKorvNetItemBoard*>(find(b, i, loc));
      if (b->KeepAgentPassword) b->AgentPassword = s ? s->AgentPassword : "";
      if (b->KeepCmdPassword) b->CmdPassword = s ? s->CmdPassword : "";
      b->KeepAgentPassword = b->KeepCmdPassword = false;
    }
  }
}

// ---------------------------------------------------------------------------
// TKorvNetList

TKorvNetList::TKorvNetList(std::string groupId) : GroupId(std::move(groupId)) {
  const std::string name = "group." + GroupId;
  KorvCheckFileName(name, "グループファイル名");
  FileName = KorvJoinPath(TKorvRegDat::GetGroupDir(), name);
}

void TKorvNetList::Load() {
  KorvWrapFailure(kGroupReadErrorPrefix, [&] {
    TKorvMemIniFile f(FileName, true);
    std::vector<std::string> sections;
    f.ReadSections(sections);
    FreeAll();
    for (size_t i = 1; i < sections.size(); ++i) {
      if (StartsWith(sections[i], "MCONF_")) continue;
      auto net = std::make_unique<TKorvNet>(GroupId);
      net->Load(FileName, sections[i]);
      Add(std::move(net));
    }
  });
}
