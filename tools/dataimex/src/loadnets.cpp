// Loading network groups, networks and their notification items (with their
// detail, calendar and schedule files) into a context.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace korv::exim {

namespace {

std::string F(const char* format, int a, int b = 0, int c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

// The comma-separated fields of one line, with the item readers' rules: a
// field that cannot be read is passed over and its failure value used.
class Fields {
 public:
  explicit Fields(const std::string& line) : line_(line), csv_(QU_Csv_Create(line_.c_str(), ',')) {
    str_ = QU_Str_Create(64);
  }
  ~Fields() {
    std::free(csv_);
    if (str_) QU_Str_Free(str_);
  }
  bool Ok() const { return csv_ && str_; }
  int32_t Next(std::string& out) {
    int rc = QU_Csv_NextField(csv_, str_);
    if (rc == 0) out = QU_Str_GetString(str_);
    return rc;
  }
  // A field is kept as stored whatever its length (the limit is the item
  // kind's, checked where a value comes from outside).
  std::string Text(size_t /*limit*/ = 0, const std::string& fail = "") {
    std::string v;
    int rc = Next(v);
    if (rc == 0) return v;
    if (rc != 1003) QU_Csv_SkipField(csv_);
    return fail;
  }
  int32_t Num(int32_t min, int32_t max, int32_t fail) {
    std::string v;
    if (Next(v) != 0 || v.empty()) return fail;
    char digits[64];
    if (QU_Mb_ToHalfWidthDigits(v.c_str(), QU_CODE_UTF8, digits, sizeof digits) != 0) return fail;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(digits, &end, 10);
    if (end == digits || *end || errno == ERANGE || n < min || n > max) return fail;
    return static_cast<int32_t>(n);
  }
  int32_t Flag() { return Num(0, 1, 0) == 1 ? 1 : 0; }

 private:
  std::string line_;
  QU_CSV* csv_;
  QU_STR* str_ = nullptr;
};

// Reads an item's calendar or schedule named by a field; only a plain name
// of the item's pattern is ever joined to the folder.
void ReadItemCalSch(const Network& net, int32_t mediaId, CalSchBlock& b, bool calWanted, bool schWanted) {
  for (std::string* name : {&b.calFileName, &b.schFileName}) {
    if (!name->empty() && !PlainItemFileName(*name, net, mediaId, false)) {
      Debug("WARNING: file name [%s] of an item is not a plain name of its kind; not read.", name->c_str());
      name->clear();
    }
  }
  if (calWanted && !b.calFileName.empty()) {
    auto c = std::make_unique<Calendar>();
    int32_t rc = ReadCalendarFile(Lib().calendarDir / b.calFileName, *c);
    if (rc)
      Debug("failed to load calendar file '%s'. (code:%d)", b.calFileName.c_str(), rc);
    else
      b.calendar = std::move(c);
  }
  if (schWanted && !b.schFileName.empty()) {
    auto s = std::make_unique<Schedule>();
    const bool sip = mediaId == kMediaSipIm;
    int32_t rc = ReadScheduleFile(Lib().scheduleDir / b.schFileName, *s, sip);
    if (sip && rc == 1005) {
      *s = Schedule();
      rc = 0;
    }
    if (rc)
      Debug("failed to load schedule file '%s'. (code:%d)", b.schFileName.c_str(), rc);
    else
      b.schedule = std::move(s);
  }
}

// A detail file named by a field or, when empty, by the form of its kind.
fs::path DetailPath(const Network& net, int32_t mediaId, const char* prefix, std::string& field, int32_t fileSeq) {
  if (!field.empty() && !PlainItemFileName(field, net, mediaId, true)) {
    Debug("WARNING: file name [%s] of an item is not a plain name of its kind; not read.", field.c_str());
    field.clear();
    return {};
  }
  if (field.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_%04d_%09d.%03d", prefix, net.nid, fileSeq < 0 ? 0 : fileSeq, net.ngid);
    return Lib().groupDir / buf;
  }
  return Lib().groupDir / field;
}

int32_t ReadCommand(Fields& f, Network& net, CommandNotif& c) {
  c.comment = f.Text();
  c.commandLine = f.Text();
  c.legacyNumber = f.Num(0, 2147483647, 0);
  c.lineFlag = f.Num(0, 1, 0);
  std::string file = f.Text();
  if (file.empty()) return 0;
  int a = 0, seq = 0, b = 0;
  char tail = 0;
  c.fileSeq = std::sscanf(file.c_str(), "CMD_%4d_%9d.%3d%c", &a, &seq, &b, &tail) == 3 ? seq : 0;
  if (!PlainItemFileName(file, net, kMediaCommand, true)) {
    Debug("WARNING: file name [%s] of an item is not a plain name of its kind; not read.", file.c_str());
    return 0;
  }
  const fs::path path = Lib().groupDir / file;
  Ini ini;
  int32_t rc = ini.Load(path);
  if (rc == 0 && !ini.HasSection("Command")) {
    rc = 1003;
    Debug("failed to select [%s] of INI! skipping. (code:%d)", "Command", rc);
  }
  if (rc) {
    Debug("failed to load cmd ini file '%s'. (code:%d)", path.c_str(), rc);
    return 0;
  }
  c.waitEndTime = ini.GetIntInRange("Command", "WaitEndTime", 1, 300, 60);
  c.waitEndTimeUnit = ini.GetIntInRange("Command", "WaitEntTimeUnit", 0, 1, 0);
  c.rtnValueType = ini.GetIntInRange("Command", "RtnValueType", 0, 1, 0);
  c.rtnValueMin = ini.GetIntInRange("Command", "RtnValueMin", INT32_MIN, INT32_MAX, 0);
  c.rtnValueMax = ini.GetIntInRange("Command", "RtnValueMax", INT32_MIN, INT32_MAX, 0);
  for (int i = 0; i < 2; ++i) {
    CmdAction& a2 = c.cmdAction[static_cast<size_t>(i)];
    a2.doAction = 0;
    ini.GetFlag("Command", F("DoAction_%d", i), a2.doAction);
    a2.cmdType = ini.GetIntInRange("Command", F("CommandType_%d", i), 0, 4, 0);
    ini.GetText("Command", F("CommandLine_%d", i), "", a2.commandLine, 0);
  }
  return 0;
}

int32_t ReadPLamp(Fields& f, Network& net, PLampNotif& p) {
  p.comment = f.Text();
  p.action = f.Num(0, 4, 1);
  std::string relays;
  int rr = f.Next(relays);
  if (rr == 0 && StoredSize(relays) <= 1023) {
    size_t pos = 0;
    while (pos <= relays.size()) {
      size_t comma = relays.find(',', pos);
      std::string item = relays.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      char* end = nullptr;
      long v = std::strtol(item.c_str(), &end, 10);
      if (end != item.c_str()) {
        if (v == 0) {
          p.switchAll = 1;
          break;
        }
        if (v >= 1 && v <= 16) {
          p.switches[static_cast<size_t>(v - 1)] = 1;
          p.switchAll = 0;
        }
      }
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  p.comPortNum = f.Num(0, 16, 0);
  p.isRemote = f.Num(0, 1, 0);
  p.addr = f.Text(256);
  p.addrType = f.Num(0, 2, 0);
  std::string pw = f.Text(513);
  // The data files hold it enciphered without the marker; an import file may mark it.
  if (int32_t d = DecodeStoredPassword(pw, p.password, 256)) {
    Debug("WARNING: failed to decrypt password of PLampNotif. (code:%d)", d);
    p.password.clear();
  }
  p.calType = f.Num(0, 1, 0);
  p.calFileName = f.Text();
  p.schType = f.Num(0, 1, 0);
  p.schFileName = f.Text();
  p.autoOff = f.Flag();
  p.autoOffWaitSec = f.Num(1, 300, 60);
  p.portName = f.Text();
  p.channelNum = f.Num(0, 8, 0);
  p.relayType = f.Num(0, 4, 0);
  p.async = f.Flag();
  p.remoteAddrType = f.Num(0, 1, 0);
  p.NHLamp = f.Text(0, p.NHLamp);
  p.NHBuzzer = f.Text(0, p.NHBuzzer);
  p.user = f.Text();
  std::string sound = f.Text(1023);
  int a = 0, b = 0, c = 0;
  if (std::sscanf(sound.c_str(), "%d:%d:%d", &a, &b, &c) == 3 && a >= 0 && a <= 2 && b >= 1 && b <= 20 && c >= 0 &&
      c <= 99) {
    p.soundAction = a;
    p.soundNo = b;
    p.soundRepeat = c;
  }
  ReadItemCalSch(net, kMediaPLamp, p, true, true);
  return 0;
}

int32_t ReadWeb(Fields& f, Network& net, WebNotif& w) {
  w.comment = f.Text();
  w.msgFilePath = f.Text();
  w.mmInfo = f.Text();
  w.mmInfoType = f.Num(0, 1, 1);
  w.mmInfoPlace = f.Num(0, 1, 0);
  w.calType = f.Num(0, 1, 0);
  w.calFileName = f.Text();
  w.schType = f.Num(0, 1, 0);
  w.schFileName = f.Text();
  w.autoRead = f.Flag();
  ReadItemCalSch(net, kMediaWeb, w, w.calType == 1, w.schType == 1);
  return 0;
}

std::string DecodeField(const std::string& v) {
  std::string out;
  if (DecodeStoredPassword(v, out, 1024)) out.clear();
  return out;
}

int32_t ReadOption(const std::string& text, DispBoardNotifOption& o) {
  Fields f(text);
  if (!f.Ok()) {
    Debug("no enough memory to create parser for DispBoardNotifOption.");
    return 1001;
  }
  o.enabled = f.Flag();
  o.msgType = f.Num(0, 2, 0);
  o.msg = f.Text(520);
  o.action = f.Num(0, 2, 1);
  o.autoOffWaitSec = f.Num(1, 300, 10);
  o.dispMethod = f.Num(0, 1, 0);
  o.backColorID = f.Num(0, 3, 0);
  o.scrolls = f.Num(0, 1, 0) ? 1 : 0;
  o.decoration = f.Num(0, 2, 0);
  o.size = f.Num(0, 1, 0);
  o.fgColorID = f.Num(0, 3, 2);
  return 0;
}

int32_t ReadBoard(Fields& f, Network& net, DispBoardNotif& d) {
  d.comment = f.Text();
  d.isRemote = f.Flag();
  d.remoteType = f.Num(0, 3, 0);
  d.comPortNum = f.Num(0, 16, 0);
  d.location = f.Text();
  d.portNum = f.Text();
  d.agentPassword = DecodeField(f.Text());
  d.commandPassword = DecodeField(f.Text());
  d.channelNum = f.Num(0, 8, 0);
  d.calType = f.Num(0, 1, 0);
  d.calFileName = f.Text();
  d.schType = f.Num(0, 1, 0);
  d.schFileName = f.Text();
  d.async = f.Flag();
  for (auto& o : d.options) {
    std::string t;
    if (f.Next(t) != 0) break;
    if (int32_t rc = ReadOption(t, o)) return rc;
  }
  ReadItemCalSch(net, kMediaBoard, d, true, true);
  return 0;
}

void ReadDesktopFile(const Ini& ini, DesktopNotif& d) {
  auto section = [&](const char* s) {
    if (ini.HasSection(s)) return true;
    Debug("failed to select [%s] of INI! skipping. (code:%d)", s, 1003);
    return false;
  };
  std::string v;
  if (section("Common")) {
    ini.GetText("Common", "NotifyPortNo", "", v, 0);
    d.notifyPortNum = v.empty() ? "39000" : v;
    ini.GetFlag("Common", "NoWaitNotify", d.async);
    int count = ini.GetIntInRange("Common", "NotifyCount", 0, 2147483647, 0);
    for (int i = 0; i < count; ++i) {
      const std::string key = F("Notify_%d", i);
      auto raw = ini.Raw("Common", key);
      if (!raw) {
        Debug("key '%s' was not found.", key.c_str());
        continue;
      }
      ini.GetText("Common", key, "", v, 0);
      Fields f(v);
      DtopAddr a;
      a.local = f.Flag();
      a.allowCancel = f.Flag();
      a.addr = f.Text(256);
      d.addrs.push_back(a);
    }
  }
  if (section("PatoLamp")) {
    ini.GetFlag("PatoLamp", "UsePatoLamp", d.usePatlamp);
    d.action = ini.GetIntInRange("PatoLamp", "Switch", -1, 4, -1);
    ini.GetFlag("PatoLamp", "AutoOff", d.autoOff);
    d.autoOffWaitSec = ini.GetIntInRange("PatoLamp", "AutoOffInterval", 0, 300, 60);
    if (ini.GetText("PatoLamp", "Frame", "", v, 0) == 0 && ini.Raw("PatoLamp", "Frame")) {
      Fields f(v);
      for (;;) {
        std::string item;
        if (f.Next(item) != 0 || item.empty()) break;
        char* end = nullptr;
        long n = std::strtol(item.c_str(), &end, 10);
        if (*end || n < 0 || n > 8) {
          Debug("WARNING: failed to parse desktop frame csv line; skipped. (code:%d, keyName:%s)", 1017, "Frame");
          break;
        }
        d.frameNum.push_back(static_cast<int32_t>(n));
      }
    }
    for (int i = 0; i < 8; ++i) {
      const std::string key = F("Frame_%d", i);
      if (!ini.Raw("PatoLamp", key)) {
        Debug("key '%s' was not found.", key.c_str());
        continue;
      }
      ini.GetText("PatoLamp", key, "", v, 0);
      Fields f(v);
      DtpFrame& fr = d.frame[static_cast<size_t>(i)];
      fr.frameType = f.Num(0, 1, 0);
      fr.red = f.Num(0, 255, 0);
      fr.green = f.Num(0, 255, 0);
      fr.blue = f.Num(0, 255, 0);
      f.Text();
      fr.imageFile = f.Text();
    }
    ini.GetFlag("PatoLamp", "UsePlampBeep", d.dtpUseBeep);
    d.dtpBeepRepeat = ini.GetIntInRange("PatoLamp", "PlampBeepRepeat", 0, 300, 5);
    ini.GetText("PatoLamp", "PlampBeepPattern", "", d.dtpBeepPattern, 0);
    ini.GetFlag("PatoLamp", "UsePlampMesssage", d.dtpUseMessage);
    d.dtpMsgType = ini.GetIntInRange("PatoLamp", "PlampMessageType", 0, 1, 0);
    ini.GetText("PatoLamp", "PlampMessage", "", d.dtpMsg, 0);
    ini.GetText("PatoLamp", "PlampMsgStringColor", "", d.dtpMsgColor, 0);
    ini.GetText("PatoLamp", "PlampMsgBackColor", "", d.dtpMsgBackColor, 0);
  }
  if (section("Sound")) {
    ini.GetFlag("Sound", "UseSound", d.useSound);
    ini.GetText("Sound", "WavFile", "", d.soundFile, 0);
    d.soundRepeat = ini.GetIntInRange("Sound", "SoundRepeat", 1, 100, 1);
  }
  if (section("ReadMessage")) {
    ini.GetFlag("ReadMessage", "UseReadMsg", d.useRead);
    d.readMsgType = ini.GetIntInRange("ReadMessage", "ReadMsgType", 0, 1, 0);
    ini.GetText("ReadMessage", "ReadMsg", "", d.readMsg, 0);
    d.readRepeat = ini.GetIntInRange("ReadMessage", "ReadRepeat", 1, 100, 1);
  }
  if (section("Beep")) {
    ini.GetFlag("Beep", "UseBeep", d.useBeep);
    ini.GetText("Beep", "BeepPattern", "", d.beepPattern, 0);
    d.beepRepeat = ini.GetIntInRange("Beep", "BeepRepeat", 0, 300, 5);
  }
}

template <class T>
void ReadFileBlock(Fields& f, T& item, std::string& detail) {
  item.comment = f.Text();
  detail = f.Text();
  item.calType = f.Num(0, 1, 0);
  item.calFileName = f.Text();
  item.schType = f.Num(0, 1, 0);
  item.schFileName = f.Text();
  item.fileSeq = f.Num(0, 999999999, 0);
}

int32_t ReadDesktop(Fields& f, Network& net, DesktopNotif& d) {
  std::string detail;
  ReadFileBlock(f, d, detail);
  ReadItemCalSch(net, kMediaDesktop, d, true, true);
  const fs::path path = DetailPath(net, kMediaDesktop, "DESKTOP", detail, d.fileSeq);
  if (path.empty()) return 0;
  Ini ini;
  if (int32_t rc = ini.Load(path)) {
    Debug("failed to load desktop ini file '%s'. (code:%d)", path.c_str(), rc);
    return 0;
  }
  ReadDesktopFile(ini, d);
  return 0;
}

void ReadAddrs(const Ini& ini, const char* section, std::vector<MailGrpAddr>& list) {
  if (!ini.HasSection(section)) return;
  int count = ini.GetIntInRange(section, "EntryCount", 0, 2147483647, 0);
  for (int i = 0; i < count; ++i) {
    const std::string key = F("Entry%d", i);
    std::string v;
    if (!ini.Raw(section, key)) {
      Debug("key '%s' was not found.", key.c_str());
      continue;
    }
    ini.GetText(section, key, "", v, 0);
    Fields f(v);
    MailGrpAddr a;
    a.addrType = f.Num(0, 1, 0);
    a.userMailIndex = f.Num(0, 3, 0);
    a.addr = f.Text();
    a.useUserSchedule = f.Flag();
    list.push_back(a);
  }
}

int32_t ReadMailGroup(Fields& f, Network& net, MailGroupNotif& m) {
  std::string detail;
  ReadFileBlock(f, m, detail);
  ReadItemCalSch(net, kMediaMailGroup, m, true, true);
  const fs::path path = DetailPath(net, kMediaMailGroup, "MAILGRP", detail, m.fileSeq);
  if (path.empty()) return 0;
  Ini ini;
  if (int32_t rc = ini.Load(path)) {
    Debug("failed to load mailgrp ini file '%s'. (code:%d)", path.c_str(), rc);
    return 0;
  }
  ReadAddrs(ini, "To", m.addrsTo);
  ReadAddrs(ini, "Cc", m.addrsCc);
  ReadAddrs(ini, "Bcc", m.addrsBcc);
  ReadAddrs(ini, "ReplyTo", m.addrsReplyTo);
  return 0;
}

int32_t ReadSipIm(Fields& f, Network& net, SipImNotif& s) {
  std::string detail;
  ReadFileBlock(f, s, detail);
  ReadItemCalSch(net, kMediaSipIm, s, s.calType == 1, s.schType == 1);
  const fs::path path = DetailPath(net, kMediaSipIm, "SIPIMGRP", detail, s.fileSeq);
  if (path.empty()) return 0;
  Ini ini;
  int32_t rc = ini.Load(path);
  if (rc == 0 && !ini.HasSection("SipIMGroup")) rc = 1003;
  if (rc) {
    Debug("failed to load sipimgrp ini file '%s'. (code:%d)", path.c_str(), rc);
    return 0;
  }
  s.imMessageType = ini.GetIntInRange("SipIMGroup", "IMMessageType", 0, 1, 0);
  ini.GetText("SipIMGroup", "IMMessage", "", s.imMessage, 0);
  int count = ini.GetIntInRange("SipIMGroup", "EntryCount", 0, 2147483647, 0);
  for (int i = 0; i < count; ++i) {
    const std::string key = F("Entry%d", i);
    std::string v;
    if (!ini.Raw("SipIMGroup", key)) {
      Debug("key '%s' was not found.", key.c_str());
      continue;
    }
    ini.GetText("SipIMGroup", key, "", v, 0);
    Fields lf(v);
    ImAddr a;
    a.userName = lf.Text();
    for (auto& t : a.useTel) t = lf.Flag();
    a.useUserSchedule = lf.Flag();
    s.imAddrs.push_back(a);
  }
  return 0;
}

int32_t ReadMailConfirm(Fields& f, Network& net, MailConfirmNotif& m) {
  m.comment = f.Text();
  m.waitConfirmTime = f.Num(1, 60, 1);
  m.confirmCondition = f.Num(0, 2, 0);
  std::string section = f.Text();
  m.notAllUser = f.Num(0, 1, 0);
  m.confirmAction = f.Num(0, 1, 0);
  m.noConfirmAction = f.Num(0, 1, 0);
  m.notifyOthersNet = f.Flag();
  std::string others = f.Text();
  if (!others.empty()) {
    Fields of(others);
    for (int i = 0; i < 5; ++i) {
      std::string id;
      if (of.Next(id) != 0 || StoredSize(id) > 8) break;
      m.othersNetIDs.push_back(id);
    }
  }
  m.message = f.Text();
  m.userInfo = f.Text();
  m.userInfoType = f.Num(0, 1, 0);
  if (!section.empty()) {
    Ini ini;
    if (ini.Load(Lib().groupDir / F("group.%03d", net.ngid)) == 0 && ini.HasSection(section)) {
      int count = ini.GetIntInRange(section, "SelectUserCount", 0, 2147483647, 0);
      for (int i = 0; i < count; ++i) {
        const std::string key = F("SelectUser_%d", i);
        std::string v;
        if (!ini.Raw(section, key)) {
          Debug("key '%s' was not found.", key.c_str());
          continue;
        }
        ini.GetText(section, key, "", v, 0);
        m.selectUsers.push_back(v);
      }
    }
  }
  return 0;
}

template <class T, class R>
int32_t ReadKind(Fields& f, Network& net, R reader, const char* failLine) {
  auto item = std::make_unique<T>();
  int32_t rc = reader(f, net, *item);
  if (rc) {
    Debug(failLine, rc);
    return rc;
  }
  if constexpr (!std::is_same_v<T, CommandNotif>) (void)item->describe();
  net.notif.push_back(std::move(item));
  return 0;
}

}  // namespace

int32_t ReadNotifLine(EximContext*, Network& net, const std::string& key, const std::string& line) {
  Fields f(line);
  if (!f.Ok()) {
    Debug("no enough memory to create parser for notification line.");
    return 1001;
  }
  std::string user;
  int rc = f.Next(user);
  if (rc != 0) {
    Debug("WARNING: failed to read user name of a Notif line. (code:%d)", rc);
    return 1004;
  }
  int media = 0;
  {
    // The second field: the media identifier.
    std::string m;
    rc = f.Next(m);
    char* end = nullptr;
    long v = rc == 0 ? std::strtol(m.c_str(), &end, 10) : -1;
    if (rc != 0 || m.empty() || *end || v < 0 || v > 2147483647L) {
      Debug("WARNING: failed to read media ID of a Notif line. (code:%d)", rc ? rc : 1017);
      return 1004;
    }
    media = static_cast<int>(v);
  }
  if (media >= 0 && media <= 7) {
    auto u = std::make_unique<UserMediaNotif>(media);
    u->UserName = user;
    net.notif.push_back(std::move(u));
    return 0;
  }
  switch (media) {
    case kMediaCommand: return ReadKind<CommandNotif>(f, net, ReadCommand, "failed to parse CSV columns of CommandNotif. (code:%d)");
    case kMediaPLamp: return ReadKind<PLampNotif>(f, net, ReadPLamp, "failed to parse CSV columns of PLampNotif. (code:%d)");
    case kMediaWeb: return ReadKind<WebNotif>(f, net, ReadWeb, "failed to parse CSV columns of WebNotif. (code:%d)");
    case kMediaBoard:
      return ReadKind<DispBoardNotif>(f, net, ReadBoard, "failed to parse CSV columns of DispBoardNotif. (code:%d)");
    case kMediaDesktop:
      return ReadKind<DesktopNotif>(f, net, ReadDesktop, "failed to parse CSV columns of DesktopNotif. (code:%d)");
    case kMediaMailConfirm:
      return ReadKind<MailConfirmNotif>(f, net, ReadMailConfirm, "failed to parse CSV columns of MailConfirmNotif. (code:%d)");
    case kMediaMailGroup:
      return ReadKind<MailGroupNotif>(f, net, ReadMailGroup, "failed to parse CSV columns of MailGroupNotif. (code:%d)");
    case kMediaSipIm: return ReadKind<SipImNotif>(f, net, ReadSipIm, "failed to parse CSV columns of SipImNotif. (code:%d)");
    default:
      Debug("WARNING: ignored unknown type of notification at INI key '%s'; [%s]", key.c_str(), line.c_str());
      // Kept as read: the services may use a kind this library does not edit.
      net.notif.push_back(std::make_unique<RawNotif>(media, line));
      return 0;
  }
}

namespace {

void ReadNetworkSection(EximContext* ctx, const Ini& ini, const std::string& sec, Network& n) {
  // Texts are kept as stored whatever their length, so that a save or an
  // export never empties one.
  auto text = [&](const char* key, std::string& field, size_t /*limit*/, const char* name) {
    if (int32_t rc = ini.GetText(sec, key, "", field, 0)) Debug("WARNING: failed to parse '%s' INI-key. (code:%d)", name, rc);
  };
  text("Comment", n.comment, 50, "Comment");
  n.reNotify = ini.GetIntInRange(sec, "ReNotify", 1, 30, 1);
  ini.GetFlag(sec, "AllNotify", n.allNotify);
  // A key the section lacks is read as the notification service reads it,
  // so that a save or an export does not change what the net does: the net
  // ID announced, no confirmation needed.
  n.noNotifyID = 0;
  ini.GetFlag(sec, "NoNotifyID", n.noNotifyID);
  n.noConfirm = 1;
  ini.GetFlag(sec, "NoConfirm", n.noConfirm);
  n.useTP = ini.GetIntInRange(sec, "UseTP", 0, 2147483647, 0);
  text("Voice", n.voice, 260, "Voice");
  n.voiceType = ini.GetIntInRange(sec, "VoiceType", 0, 2147483647, 0);
  text("BellMessage", n.bellMsg, 260, "bellMsg");
  n.bellMsgType = ini.GetIntInRange(sec, "BellMessageType", 0, 2147483647, 2);
  text("NewDesktopMsgText", n.newDesktopMsgText, 260, "NewDesktopMsgText");
  n.newDesktopSeverity = ini.GetIntInRange(sec, "NewDesktopMsgSeverity", 0, 2147483647, 4);
  ini.GetFlag(sec, "NewDesktopMsgNoWaitForCompletion", n.newDesktopMsgNoWaitForCompletion);
  text("MailFile", n.mailFile, 260, "MailFile");
  text("MailAtach", n.mailAttach, 260, "MailAtach");
  const std::string key = F("%03d/%04d", n.ngid, n.nid);
  n.calType = ini.GetIntInRange(sec, "CalenderType", 0, 2, 0);
  if (n.calType == 2) n.calRefNID = ini.GetIntInRange(sec, "CalenderRef", 1, 9998, 0);
  n.schType = ini.GetIntInRange(sec, "ScheduleType", 0, 2, 0);
  if (n.schType == 2) n.schRefNID = ini.GetIntInRange(sec, "ScheduleRef", 1, 9998, 0);
  if (n.calType == 1) {
    auto c = std::make_unique<Calendar>();
    int32_t rc = ReadCalendarFile(Lib().calendarDir / F("%04d.%03d", n.nid, n.ngid), *c);
    if (rc == 1005) {
      Debug("failed to open calendar file for network [%03d/%04d] (code:%d)", n.ngid, n.nid, rc);
    } else {
      if (rc) {
        Debug("WARNING: failed to load calendar data for network [%03d/%04d]; using default value. (code:%d)", n.ngid,
              n.nid, rc);
        *c = Calendar();
      }
      n.calendar = std::move(c);
      ctx->netCalendars[key] = *n.calendar;
    }
  }
  if (n.schType == 1) {
    auto s = std::make_unique<Schedule>();
    int32_t rc = ReadScheduleFile(Lib().scheduleDir / F("%04d.%03d", n.nid, n.ngid), *s, false);
    if (rc != 1005) {
      if (rc) {
        Debug("WARNING: failed to load schedule data for network [%03d/%04d]; using default value. (code:%d)", n.ngid,
              n.nid, rc);
        *s = Schedule();
      }
      n.schedule = std::move(s);
      ctx->netSchedules[key] = *n.schedule;
    }
  }
  ini.GetText(sec, "CmdInit", "", n.cmdInit, 0);
  ini.GetText(sec, "CmdUser", "", n.cmdUser, 0);
  ini.GetText(sec, "CmdEnd", "", n.cmdEnd, 0);
  ini.GetText(sec, "CmdNotify", "", n.cmdNotify, 0);
  ini.GetText(sec, "CmdNoNotify", "", n.cmdNoNotify, 0);
  ini.GetFlag(sec, "UseMailConfirm", n.useMailConfirm);
  ini.GetFlag(sec, "ConfirmReply", n.confirmReply);
  ini.GetText(sec, "ReplyAddr", "", n.replyAddr, 0);
  ini.GetFlag(sec, "Request_MDN", n.request_MDN);
  text("ReplyRequestMsg", n.replyRequestMsg, 520, "ReplyRequestMsg");
  n.replyRequestMsgType = ini.GetIntInRange(sec, "ReplyRequestMsgType", 0, 1, 0);
  ini.GetFlag(sec, "ConfirmWeb", n.confirmWeb);
  n.webRequestMsgType = ini.GetIntInRange(sec, "WebRequestMsgType", 0, 1, 0);
  text("WebRequestMsg", n.webRequestMsg, 520, "WebRequestMsg");
  const int count = ini.GetIntInRange(sec, "Count", 0, 2147483647, 0);
  for (int i = 0; i < count; ++i) {
    const std::string ek = "Entry" + std::to_string(i);
    auto raw = ini.Raw(sec, ek);
    if (!raw) {
      Debug("key '%s' was not found.", ek.c_str());
      continue;
    }
    std::string line;
    ini.GetText(sec, ek, "", line, 0);
    int32_t rc = ReadNotifLine(ctx, n, ek, line);
    if (rc == 1008)
      Debug("WARNING: ignored unknown type of notification at INI key '%s'; [%s]", ek.c_str(), line.c_str());
    else if (rc)
      Debug("WARNING: failed to parse notification csv line; skipped. (code:%d, keyName:%s)", rc, ek.c_str());
  }
}

int32_t LoadGroups(EximContext* ctx) {
  for (int g = 1; g <= 998; ++g) {
    const fs::path path = Lib().groupDir / F("group.%03d", g);
    if (!FileExists(path)) continue;
    Ini ini;
    if (!ini.Ok()) return 1001;
    if (int32_t rc = ini.Load(path)) return rc;
    Debug("  loading [%03d]...", g);
    auto grp = std::make_unique<NetworkGroup>();
    grp->ngid = g;
    if (!ini.HasSection("Settings")) {
      Debug("failed to select [%s] of INI! skipping. (code:%d, file:%s)", "Settings", 1003, path.c_str());
      continue;
    }
    if (int32_t rc = ini.GetText("Settings", "Title", "", grp->comment, 0)) {
      Debug("failed to get comment field of [%03d] (code:%d)", g, rc);
      return rc;
    }
    const std::string key = F("%03d", g);
    grp->calType = ini.GetIntInRange("Settings", "CalenderType", 0, 2, 0);
    if (grp->calType == 1) {
      auto c = std::make_unique<Calendar>();
      int32_t rc = ReadCalendarFile(Lib().calendarDir / F("calgrp.%03d", g), *c);
      if (rc == 0) {
        grp->calendar = std::move(c);
        ctx->netCalendars[key] = *grp->calendar;
      } else {
        Debug("failed to open calendar file for network group [%03d] (code:%d)", g, rc);
        if (rc != 1005) Debug("WARNING: failed to load calendar file of network group. [%03d] (code:%d)", g, rc);
      }
    } else if (grp->calType == 2) {
      grp->calRefNGID = ini.GetIntInRange("Settings", "CalenderRef", 1, 9998, 0);
    }
    grp->schType = ini.GetIntInRange("Settings", "ScheduleType", 0, 2, 0);
    if (grp->schType == 1) {
      auto s = std::make_unique<Schedule>();
      int32_t rc = ReadScheduleFile(Lib().scheduleDir / F("schgrp.%03d", g), *s, false);
      if (rc == 0) {
        grp->schedule = std::move(s);
        ctx->netSchedules[key] = *grp->schedule;
      } else if (rc != 1005) {
        Debug("WARNING: failed to load schedule file of network group. [%03d] (code:%d)", g, rc);
      }
    } else if (grp->schType == 2) {
      grp->schRefNGID = ini.GetIntInRange("Settings", "ScheduleRef", 1, 9998, 0);
    }
    grp->isInSystem = 1;
    for (const std::string& sec : ini.Sections()) {
      if (sec.size() > 255) break;
      char* end = nullptr;
      long nid = std::strtol(sec.c_str(), &end, 10);
      if (end == sec.c_str() || nid < 1 || nid > 9998) continue;
      auto net = std::make_unique<Network>();
      net->ngid = g;
      net->nid = static_cast<int32_t>(nid);
      Debug("    loading [%03d/%04d]...", g, net->nid);
      ReadNetworkSection(ctx, ini, sec, *net);
      net->isInSystem = 1;
      grp->nets[net->nid] = std::move(net);
    }
    (void)grp->describe();
    ctx->networkGroups[g] = std::move(grp);
  }
  int32_t def = 0;
  if (ReadDefaultGroup(&def) != 0) {
    Debug("failed to get ID of default network group. (code:%d)", 1007);
    return 1007;
  }
  auto it = ctx->networkGroups.find(def);
  if (it == ctx->networkGroups.end()) {
    // The default group must be one the installation has.
    Debug("default network group [%03d] was not found.", def);
    return 1007;
  }
  it->second->isDefault = 1;
  Debug("ok.");
  return 0;
}

}  // namespace

}  // namespace korv::exim

using namespace korv::exim;

extern "C" int32_t Korv_Exim_LoadNetFromSystem(EximContext* ctx) {
  if (!ctx) return 9001;
  if (!ctx->networkGroups.empty()) return 9003;
  Debug("--------------------");
  Debug("loading current network data from system...");
  if (int32_t rc = TakeTurns(ctx)) return rc;
  int32_t rc = LoadGroups(ctx);
  if (rc) {
    Debug("failed to load network from system. (code:%d)", rc);
    return rc;
  }
  return ReadSystemScheduleAndCalendar(ctx);
}
