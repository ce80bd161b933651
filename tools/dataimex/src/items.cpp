// Names of item detail, calendar and schedule files; the detail files of the
// command, desktop, mail-group and SIP-IM items; the entry lines of a network.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace korv::exim {

namespace {

// Candidates tried from a random start before a name space counts as full.
constexpr int kMaxCandidates = 10000;

const char* DetailPrefix(int32_t mediaId) {
  switch (mediaId) {
    case kMediaCommand: return "CMD";
    case kMediaDesktop: return "DESKTOP";
    case kMediaMailGroup: return "MAILGRP";
    case kMediaSipIm: return "SIPIMGRP";
    default: return nullptr;
  }
}

const char* ItemLetters(int32_t mediaId) {
  switch (mediaId) {
    case kMediaPLamp: return "P";
    case kMediaWeb: return "W";
    case kMediaBoard: return "b";
    case kMediaDesktop: return "D";
    case kMediaMailGroup: return "M";
    case kMediaSipIm: return "SIPIM";
    default: return nullptr;
  }
}

std::string DetailName(const char* prefix, const Network& n, int32_t seq) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s_%04d_%09d.%03d", prefix, n.nid, seq, n.ngid);
  return buf;
}

std::string ItemName(const char* letters, const Network& n, int32_t seq) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d_%s%09d.%03d", n.nid, letters, seq, n.ngid);
  return buf;
}

int32_t StartNumber() {
  const int64_t r1 = Draw(), r2 = Draw();
  return static_cast<int32_t>((r1 * 32768 + r2) % 1000000000);
}

bool Digits(std::string_view s, size_t count) {
  if (s.size() != count) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool EqNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

bool PlainItemFileName(const std::string& name, const Network& n, int32_t mediaId, bool detail) {
  char nid[8], ngid[8];
  std::snprintf(nid, sizeof nid, "%04d", n.nid);
  std::snprintf(ngid, sizeof ngid, "%03d", n.ngid);
  std::string_view s(name);
  const size_t dot = s.rfind('.');
  if (dot == std::string_view::npos || s.substr(dot + 1) != ngid) return false;
  s = s.substr(0, dot);
  if (detail) {
    const char* prefix = DetailPrefix(mediaId);
    if (!prefix) return false;
    const size_t pl = std::strlen(prefix);
    return s.size() == pl + 1 + 4 + 1 + 9 && EqNoCase(s.substr(0, pl), prefix) && s[pl] == '_' &&
           s.substr(pl + 1, 4) == nid && s[pl + 5] == '_' && Digits(s.substr(pl + 6), 9);
  }
  const char* letters = ItemLetters(mediaId);
  if (!letters) return false;
  const size_t ll = std::strlen(letters);
  return s.size() == 4 + 1 + ll + 9 && s.substr(0, 4) == nid && s[4] == '_' && EqNoCase(s.substr(5, ll), letters) &&
         Digits(s.substr(5 + ll), 9);
}

int32_t MakeItemDefFileName(const Network& n, int32_t mediaId, std::string& name, int32_t& fileSeq) {
  const char* prefix = DetailPrefix(mediaId);
  if (!prefix) return 9000;
  if (fileSeq >= 0 && fileSeq <= 999999999 && !FileExists(Lib().groupDir / DetailName(prefix, n, fileSeq))) {
    name = DetailName(prefix, n, fileSeq);
    return 0;
  }
  int32_t seq = StartNumber();
  for (int i = 0; i < kMaxCandidates; ++i, seq = seq == 999999999 ? 0 : seq + 1) {
    if (!FileExists(Lib().groupDir / DetailName(prefix, n, seq))) {
      name = DetailName(prefix, n, seq);
      fileSeq = seq;
      return 0;
    }
  }
  Debug("NO VALID FILE NAME IS AVAILABLE FOR NOTIF DEFINE FILE!!!");
  return 1000;
}

int32_t MakeItemCalendarFileName(const Network& n, int32_t mediaId, std::string& name) {
  const char* letters = ItemLetters(mediaId);
  if (!letters) return 9000;
  int32_t seq = StartNumber();
  for (int i = 0; i < kMaxCandidates; ++i, seq = seq == 999999999 ? 0 : seq + 1) {
    const std::string cand = ItemName(letters, n, seq);
    // Free in both folders: the calendar and the schedule of one item may share it.
    if (!FileExists(Lib().calendarDir / cand) && !FileExists(Lib().scheduleDir / cand)) {
      name = cand;
      return 0;
    }
  }
  Debug("NO VALID FILE NAME IS AVAILABLE FOR CALENDAR/SCHEDULE FILE!!!");
  return 1000;
}

// ---- detail files ----------------------------------------------------------------

namespace {

std::string I(int64_t v) { return std::to_string(v); }
std::string Fl(int32_t v) { return v ? "1" : "0"; }

std::string KeyN(const char* f, int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, i);
  return buf;
}

int32_t SaveDoc(Ini& ini, const fs::path& path, const char* failLine) {
  std::string bytes;
  int32_t rc = ini.Render(bytes);
  if (rc == 0) rc = WriteFile(path, std::move(bytes));
  if (rc) Debug(failLine, rc, path.c_str());
  return rc;
}

// Sets keys in order; the first failure is logged with its line and ends.
struct Setter {
  Ini& ini;
  std::string section;
  int32_t rc = 0;
  void Text(const std::string& key, std::string_view v, const char* line) {
    if (rc) return;
    if ((rc = ini.SetText(section, key, v))) Debug(line, rc);
  }
  void Text(const std::string& key, std::string_view v, const char* line, int i) {
    if (rc) return;
    if ((rc = ini.SetText(section, key, v))) Debug(line, i, rc);
  }
  void Int(const std::string& key, int64_t v, const char* line) {
    if (rc) return;
    if ((rc = ini.SetInt(section, key, v))) Debug(line, rc);
  }
  void Int(const std::string& key, int64_t v, const char* line, int i) {
    if (rc) return;
    if ((rc = ini.SetInt(section, key, v))) Debug(line, i, rc);
  }
};

std::string CsvSpaced(std::string_view v, int32_t& rc) {
  std::string out;
  rc = FormatCsvField(v, out);
  if (rc == 0) QuoteIfSpaced(out);
  return out;
}

}  // namespace

int32_t WriteCommandDefFile(Network& n, CommandNotif& c) {
  std::string name;
  if (int32_t rc = MakeItemDefFileName(n, kMediaCommand, name, c.fileSeq)) return rc;
  Ini ini;
  if (!ini.Ok()) {
    Debug("failed to Korv_Exim_Ini_Create.");
    return 1001;
  }
  Setter s{ini, "Command"};
  s.Int("WaitEndTime", c.waitEndTime, "failed to write command.waitendtime. (code:%d)");
  s.Int("WaitEntTimeUnit", c.waitEndTimeUnit, "failed to write command.waitendtimeunit. (code:%d)");
  s.Int("RtnValueType", c.rtnValueType, "failed to write command.rtnValueType. (code:%d)");
  s.Int("RtnValueMin", c.rtnValueMin, "failed to write command.rtnValueMin. (code:%d)");
  s.Int("RtnValueMax", c.rtnValueMax, "failed to write command.rtnValueMax. (code:%d)");
  s.Int("ActionCnt", 2, "failed to write command.ActionCnt. (code:%d)");
  for (int i = 0; i < 2; ++i) {
    const CmdAction& a = c.cmdAction[static_cast<size_t>(i)];
    s.Int(KeyN("DoAction_%d", i), a.doAction ? 1 : 0, "failed to write command.cmdAction[%d].doAction. (code:%d)", i);
    s.Int(KeyN("CommandType_%d", i), a.cmdType, "failed to write command.cmdAction[%d].cmdType. (code:%d)", i);
    s.Text(KeyN("CommandLine_%d", i), a.commandLine, "failed to write command.cmdAction[%d].commandLine. (code:%d)", i);
  }
  if (s.rc) return s.rc;
  return SaveDoc(ini, Lib().groupDir / name, "failed to save to file. (code:%d, file:%s)");
}

int32_t WriteDesktopDefFile(Network& n, DesktopNotif& d) {
  std::string name;
  if (int32_t rc = MakeItemDefFileName(n, kMediaDesktop, name, d.fileSeq)) return rc;
  Ini ini;
  if (!ini.Ok()) {
    Debug("failed to Korv_Exim_Ini_Create.");
    return 1001;
  }
  Setter s{ini, "Common"};
  s.Text("NotifyPortNo", d.notifyPortNum, "failed to write desktop.common.notifyPortNum. (code:%d)");
  s.Int("NoWaitNotify", d.async ? 1 : 0, "failed to write desktop.common.async. (code:%d)");
  s.Int("NotifyCount", static_cast<int64_t>(d.addrs.size()), "failed to write desktop.common.addrCount. (code:%d)");
  for (size_t i = 0; i < d.addrs.size() && !s.rc; ++i) {
    int32_t rc = 0;
    std::string addr = CsvSpaced(d.addrs[i].addr, rc);
    if (rc) {
      Debug("failed to format CSV text of desktop.common.addrs[%d].addr. (code:%d)", static_cast<int>(i), rc);
      return rc;
    }
    s.Text(KeyN("Notify_%d", static_cast<int>(i)), Fl(d.addrs[i].local) + "," + Fl(d.addrs[i].allowCancel) + "," + addr,
           "failed to write desktop.common.addrs[%d]. (code:%d)", static_cast<int>(i));
  }
  s.section = "PatoLamp";
  s.Int("UsePatoLamp", d.usePatlamp ? 1 : 0, "failed to write desktop.patlamp.usePatlamp. (code:%d)");
  s.Int("Switch", d.action, "failed to write desktop.patlamp.action. (code:%d)");
  s.Int("AutoOff", d.autoOff ? 1 : 0, "failed to write desktop.patlamp.autoOff. (code:%d)");
  s.Int("AutoOffInterval", d.autoOffWaitSec, "failed to write desktop.patlamp.autoOffWaitSec. (code:%d)");
  std::string frames;
  for (size_t i = 0; i < d.frameNum.size(); ++i) frames += (i ? "," : "") + I(d.frameNum[i]);
  s.Text("Frame", frames, "failed to write desktop.patlamp.frameNum. (code:%d)");
  for (int i = 0; i < 8 && !s.rc; ++i) {
    const DtpFrame& f = d.frame[static_cast<size_t>(i)];
    int32_t rc = 0;
    std::string img = CsvSpaced(f.imageFile, rc);
    if (rc) {
      Debug("failed to format CSV text of desktop.patlamp.frame[%d].imageFile. (code:%d)", i, rc);
      return rc;
    }
    s.Text(KeyN("Frame_%d", i), I(f.frameType) + "," + I(f.red) + "," + I(f.green) + "," + I(f.blue) + ",0," + img,
           "failed to write desktop.patlamp.frame[%d]. (code:%d)", i);
  }
  s.Int("UsePlampBeep", d.dtpUseBeep ? 1 : 0, "failed to write desktop.patlamp.dtpUseBeep. (code:%d)");
  s.Int("PlampBeepRepeat", d.dtpBeepRepeat, "failed to write desktop.patlamp.dtpBeepRepeat. (code:%d)");
  s.Text("PlampBeepPattern", d.dtpBeepPattern, "failed to write desktop.patlamp.dtpBeepPattern. (code:%d)");
  s.Int("UsePlampMesssage", d.dtpUseMessage ? 1 : 0, "failed to write desktop.patlamp.dtpUseMessage. (code:%d)");
  s.Int("PlampMessageType", d.dtpMsgType, "failed to write desktop.patlamp.dtpMsgType. (code:%d)");
  s.Text("PlampMessage", d.dtpMsg, "failed to write desktop.patlamp.dtpMsg. (code:%d)");
  s.Text("PlampMsgStringColor", d.dtpMsgColor, "failed to write desktop.patlamp.dtpMsgColor. (code:%d)");
  s.Text("PlampMsgBackColor", d.dtpMsgBackColor, "failed to write desktop.patlamp.dtpMsgBackColor. (code:%d)");
  s.section = "Sound";
  s.Int("UseSound", d.useSound ? 1 : 0, "failed to write desktop.sound.useSound. (code:%d)");
  s.Int("WavFileType", 0, "failed to write desktop.sound.soundSendType. (code:%d)");
  s.Text("WavFile", d.soundFile, "failed to write desktop.sound.soundFile. (code:%d)");
  s.Int("SoundRepeat", d.soundRepeat, "failed to write desktop.sound.soundRepeat. (code:%d)");
  s.section = "ReadMessage";
  s.Int("UseReadMsg", d.useRead ? 1 : 0, "failed to write desktop.read.useRead. (code:%d)");
  s.Int("ReadMsgType", d.readMsgType, "failed to write desktop.read.readMsgType. (code:%d)");
  s.Text("ReadMsg", d.readMsg, "failed to write desktop.read.readMsg. (code:%d)");
  s.Int("ReadRepeat", d.readRepeat, "failed to write desktop.read.readRepeat. (code:%d)");
  s.section = "Beep";
  s.Int("UseBeep", d.useBeep ? 1 : 0, "failed to write desktop.beep.useBeep. (code:%d)");
  s.Int("BeepRepeat", d.beepRepeat, "failed to write desktop.beep.beepRepeat. (code:%d)");
  s.Text("BeepPattern", d.beepPattern, "failed to write desktop.beep.beepPattern. (code:%d)");
  if (s.rc) return s.rc;
  return SaveDoc(ini, Lib().groupDir / name, "failed to save to file. (code:%d, file:%s)");
}

int32_t WriteMailGroupDefFile(Network& n, MailGroupNotif& m) {
  std::string name;
  if (int32_t rc = MakeItemDefFileName(n, kMediaMailGroup, name, m.fileSeq)) return rc;
  Ini ini;
  if (!ini.Ok()) {
    Debug("failed to Korv_Exim_Ini_Create.");
    return 1001;
  }
  auto addrs = [&](const char* section, const std::vector<MailGrpAddr>& list) -> int32_t {
    if (int32_t rc = ini.SetInt(section, "EntryCount", static_cast<int64_t>(list.size()))) {
      Debug("failed to write mailgroup %s.count. (code:%d)", section, rc);
      return rc;
    }
    for (size_t i = 0; i < list.size(); ++i) {
      int32_t rc = 0;
      std::string a = CsvSpaced(list[i].addr, rc);
      if (rc) {
        Debug("failed to format CSV text of MailGroup.addrs.addr. (code:%d)", rc);
        return rc;
      }
      rc = ini.SetText(section, KeyN("Entry%d", static_cast<int>(i)),
                       I(list[i].addrType) + "," + I(list[i].userMailIndex) + "," + a + "," + I(list[i].useUserSchedule));
      if (rc) {
        Debug("failed to write %s.addrEntry[%d]. (code:%d)", section, static_cast<int>(i), rc);
        return rc;
      }
    }
    return 0;
  };
  for (auto [sec, list] : {std::pair{"To", &m.addrsTo}, std::pair{"Cc", &m.addrsCc}, std::pair{"Bcc", &m.addrsBcc},
                           std::pair{"ReplyTo", &m.addrsReplyTo}})
    if (int32_t rc = addrs(sec, *list)) return rc;
  return SaveDoc(ini, Lib().groupDir / name, "failed to save to file. (code:%d, file:%s)");
}

int32_t WriteSipImDefFile(Network& n, SipImNotif& s) {
  std::string name;
  if (int32_t rc = MakeItemDefFileName(n, kMediaSipIm, name, s.fileSeq)) return rc;
  Ini ini;
  if (!ini.Ok()) {
    Debug("failed to Korv_Exim_Ini_Create.");
    return 1001;
  }
  Setter st{ini, "SipIMGroup"};
  st.Int("IMMessageType", s.imMessageType, "failed to write sipim.msgType. (code:%d)");
  st.Text("IMMessage", s.imMessage, "failed to write sipim.msg. (code:%d)");
  st.Int("EntryCount", static_cast<int64_t>(s.imAddrs.size()), "failed to write sipim.count. (code:%d)");
  for (size_t i = 0; i < s.imAddrs.size() && !st.rc; ++i) {
    const ImAddr& a = s.imAddrs[i];
    std::string user;
    if (int32_t rc = FormatCsvField(a.userName, user)) {
      Debug("failed to format CSV text of ImAddr.userName. (code:%d)", rc);
      return rc;
    }
    std::string v = user;
    for (int32_t t : a.useTel) v += "," + I(t);
    v += "," + I(a.useUserSchedule) + ",1,1,1,1";
    st.Text(KeyN("Entry%d", static_cast<int>(i)), v, "failed to write sipim.entry. (code:%d)");
  }
  if (st.rc) return st.rc;
  return SaveDoc(ini, Lib().groupDir / name, "failed to save to sipim group file. (code:%d, file:%s)");
}

// ---- entry lines -----------------------------------------------------------------

namespace {

// Joins columns; the first failing column ends the line with its logged code.
struct Line {
  std::string out;
  int32_t rc = 0;
  bool first = true;
  void Raw(std::string_view v) {
    if (rc) return;
    if (!first) out += ",";
    first = false;
    out += v;
  }
  void Num(int64_t v) { Raw(std::to_string(v)); }
  void Flag(int32_t v) { Raw(v ? "1" : "0"); }
  void Text(std::string_view v, const char* line) {
    if (rc) return;
    std::string f;
    if ((rc = FormatCsvField(v, f))) {
      Debug(line, rc);
      return;
    }
    Raw(f);
  }
  void Spaced(std::string_view v, const char* line) {
    if (rc) return;
    std::string f;
    if ((rc = FormatCsvField(v, f))) {
      Debug(line, rc);
      return;
    }
    QuoteIfSpaced(f);
    Raw(f);
  }
  void Cipher(std::string_view plain, const char* line) {
    if (rc) return;
    std::string c;
    if ((rc = EncodePassword(plain, c))) {
      Debug(line, rc);
      return;
    }
    Raw(c);
  }
};

std::string OptionText(const DispBoardNotifOption& o, int32_t& rc) {
  Line l;
  l.Flag(o.enabled);
  l.Num(o.msgType);
  l.Spaced(o.msg, "failed to format CSV text of DispBoardNotifOption.msg. (code:%d)");
  l.Num(o.action);
  l.Num(o.autoOffWaitSec);
  l.Num(o.dispMethod);
  l.Num(o.backColorID);
  l.Flag(o.scrolls);
  l.Num(o.decoration);
  l.Num(o.size);
  l.Num(o.fgColorID);
  rc = l.rc;
  return l.out;
}

}  // namespace

int32_t FormatNotifLine(const Network& n, const Notif& item, const std::string& mconfSection, std::string& out) {
  out.clear();
  Line l;
  const int32_t id = item.getMediaId();
  if (auto* raw = dynamic_cast<const RawNotif*>(&item)) {
    out = raw->line;
    return 0;
  }
  if (auto* u = dynamic_cast<const UserMediaNotif*>(&item)) {
    l.Text(u->UserName, "failed to format CSV text of UserMediaNotif.UserName. (code:%d)");
    l.Num(id);
  } else {
    l.Raw("");
    l.Num(id);
  }
  if (auto* c = dynamic_cast<const CommandNotif*>(&item)) {
    l.Spaced(c->comment, "failed to format CSV text of CommandNotif.comment. (code:%d)");
    l.Spaced(c->commandLine, "failed to format CSV text of CommandNotif.commandLine. (code:%d)");
    l.Raw("0");
    l.Num(c->lineFlag);
    l.Text(DetailName("CMD", n, c->fileSeq), "failed to format CSV text of CommandNotif.defFileName. (code:%d)");
  } else if (auto* p = dynamic_cast<const PLampNotif*>(&item)) {
    l.Spaced(p->comment, "failed to format CSV text of PLampNotif.comment. (code:%d)");
    l.Num(p->action);
    std::string relays;
    if (p->switchAll) {
      relays = "0";
    } else {
      for (int i = 0; i < 16; ++i)
        if (p->switches[static_cast<size_t>(i)]) relays += (relays.empty() ? "" : ",") + std::to_string(i + 1);
    }
    l.Raw("\"" + relays + "\"");
    l.Num(p->comPortNum);
    l.Flag(p->isRemote);
    l.Spaced(p->addr, "failed to format CSV text of PLampNotif.addr. (code:%d)");
    l.Num(p->addrType);
    l.Cipher(p->password, "failed to encrypt PLampNotif.password. (code:%d)");
    l.Num(p->calType);
    l.Text(p->calFileName, "failed to format CSV text of PLampNotif.calFileName. (code:%d)");
    l.Num(p->schType);
    l.Text(p->schFileName, "failed to format CSV text of PLampNotif.schFileName. (code:%d)");
    l.Flag(p->autoOff);
    l.Num(p->autoOffWaitSec);
    l.Text(p->portName, "failed to format CSV text of PLampNotif.portName. (code:%d)");
    l.Num(p->channelNum);
    l.Num(p->relayType);
    l.Flag(p->async);
    l.Num(p->remoteAddrType);
    l.Text(p->NHLamp, "failed to format CSV text of PLampNotif.NHLamp. (code:%d)");
    l.Text(p->NHBuzzer, "failed to format CSV text of PLampNotif.NHBuzzer. (code:%d)");
    l.Raw(p->user);
    l.Raw(std::to_string(p->soundAction) + ":" + std::to_string(p->soundNo) + ":" + std::to_string(p->soundRepeat));
  } else if (auto* w = dynamic_cast<const WebNotif*>(&item)) {
    l.Spaced(w->comment, "failed to format CSV text of WebNotif.comment. (code:%d)");
    l.Spaced(w->msgFilePath, "failed to format CSV text of WebNotif.msgFilePath. (code:%d)");
    l.Spaced(w->mmInfo, "failed to format CSV text of WebNotif.mmInfo. (code:%d)");
    l.Num(w->mmInfoType);
    l.Num(w->mmInfoPlace);
    l.Num(w->calType);
    l.Text(w->calFileName, "failed to format CSV text of WebNotif.calFileName. (code:%d)");
    l.Num(w->schType);
    l.Text(w->schFileName, "failed to format CSV text of WebNotif.schFileName. (code:%d)");
    l.Flag(w->autoRead);
    l.Raw("EOD");
  } else if (auto* d = dynamic_cast<const DispBoardNotif*>(&item)) {
    l.Spaced(d->comment, "failed to format CSV text of DispBoardNotif.comment. (code:%d)");
    l.Flag(d->isRemote);
    l.Num(d->remoteType);
    l.Num(d->comPortNum);
    l.Spaced(d->location, "failed to format CSV text of DispBoardNotif.location. (code:%d)");
    l.Spaced(d->portNum, "failed to format CSV text of DispBoardNotif.portNum. (code:%d)");
    l.Cipher(d->agentPassword, "failed to format CSV text of DispBoardNotif.agentPassword. (code:%d)");
    l.Cipher(d->commandPassword, "failed to format CSV text of DispBoardNotif.commandPassword. (code:%d)");
    l.Num(d->channelNum);
    l.Num(d->calType);
    l.Text(d->calFileName, "failed to format CSV text of DispBoardNotif.calFileName. (code:%d)");
    l.Num(d->schType);
    l.Text(d->schFileName, "failed to format CSV text of DispBoardNotif.schFileName. (code:%d)");
    l.Flag(d->async);
    for (int i = 0; i < 2 && !l.rc; ++i) {
      int32_t rc = 0;
      std::string opt = OptionText(d->options[static_cast<size_t>(i)], rc);
      if (rc) {
        Debug(i ? "failed to format CSV text of DispBoardNotif.options[1]. (code:%d)"
                : "failed to format CSV text of DispBoardNotif.options[0]. (code:%d)",
              rc);
        return rc;
      }
      std::string quoted;
      FormatCsvField(opt, quoted);
      if (quoted.size() > 4199) {
        Debug(i ? "failed to do escaping CSV text of DispBoardNotif.options[1]. (code:%d)"
                : "failed to do escaping CSV text of DispBoardNotif.options[0]. (code:%d)",
              1002);
        return 9000;
      }
      l.Raw(quoted);
    }
  } else if (id == kMediaDesktop || id == kMediaMailGroup || id == kMediaSipIm) {
    const CalSchBlock* b = nullptr;
    const std::string* comment = nullptr;
    int32_t seq = 0;
    const char* prefix = DetailPrefix(id);
    if (auto* x = dynamic_cast<const DesktopNotif*>(&item)) b = x, comment = &x->comment, seq = x->fileSeq;
    if (auto* x = dynamic_cast<const MailGroupNotif*>(&item)) b = x, comment = &x->comment, seq = x->fileSeq;
    if (auto* x = dynamic_cast<const SipImNotif*>(&item)) b = x, comment = &x->comment, seq = x->fileSeq;
    if (!b) return 9000;
    const bool sip = id == kMediaSipIm;
    l.Spaced(*comment, sip ? "failed to format CSV text of SipImGroupNotif.comment. (code:%d)"
                           : "failed to format CSV text of notif.comment. (code:%d)");
    l.Text(DetailName(prefix, n, seq), sip ? "failed to format CSV text of SipImGroupNotif.defFileName. (code:%d)"
                                           : "failed to format CSV text of notif.defFileName. (code:%d)");
    l.Num(b->calType);
    l.Text(b->calFileName, sip ? "failed to format CSV text of SipImGroupNotif.calFileName. (code:%d)"
                               : "failed to format CSV text of notif.calFileName. (code:%d)");
    l.Num(b->schType);
    l.Text(b->schFileName, sip ? "failed to format CSV text of SipImGroupNotif.schFileName. (code:%d)"
                               : "failed to format CSV text of notif.schFileName. (code:%d)");
    l.Num(seq);
  } else if (auto* m = dynamic_cast<const MailConfirmNotif*>(&item)) {
    l.Spaced(m->comment, "failed to format CSV text of MailConfirm.comment. (code:%d)");
    l.Num(m->waitConfirmTime);
    l.Num(m->confirmCondition);
    l.Text(mconfSection, "failed to format CSV text of MailConfirm.userSection. (code:%d)");
    l.Num(m->notAllUser);
    l.Num(m->confirmAction);
    l.Num(m->noConfirmAction);
    l.Flag(m->notifyOthersNet);
    std::string ids;
    for (size_t i = 0; i < m->othersNetIDs.size() && i < 5; ++i) ids += (i ? "," : "") + m->othersNetIDs[i];
    l.Text(ids, "failed to format CSV text of MailConfirm.othersNetIDs. (code:%d)");
    l.Spaced(m->message, "failed to format CSV text of MailConfirm.message. (code:%d)");
    l.Spaced(m->userInfo, "failed to format CSV text of MailConfirm.userInfo. (code:%d)");
    l.Num(m->userInfoType);
  }
  if (l.rc) return l.rc;
  out = l.out;
  return 0;
}

}  // namespace korv::exim
