// Writing the network groups of a context into a network group JSON file.
#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "internal.h"
#include "jsontext.h"
#include "korv/codec.h"
#include "korv/filemode.h"

namespace korv::exim {

namespace {

std::string F(const char* format, int a, int b = 0, int c = 0) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

// Adding members: a failure to allocate ends the export with 1001.
struct Builder {
  bool failed = false;
  cJSON* Obj() {
    cJSON* o = cJSON_CreateObject();
    if (!o) {
      Debug("No memory to allocate JSON object.");
      failed = true;
    }
    return o;
  }
  void Add(cJSON* obj, const char* key, cJSON* v) {
    if (!v || !cJSON_AddItemToObject(obj, key, v)) {
      cJSON_Delete(v);
      failed = true;
    }
  }
  void Text(cJSON* obj, const char* key, const std::string& v) { Add(obj, key, cJSON_CreateString(v.c_str())); }
  void Num(cJSON* obj, const char* key, int64_t v) { Add(obj, key, cJSON_CreateNumber(static_cast<double>(v))); }
  void Bool(cJSON* obj, const char* key, int32_t v) { Add(obj, key, cJSON_CreateBool(v != 0)); }
  void Elem(cJSON* arr, cJSON* v) {
    if (!v || !cJSON_AddItemToArray(arr, v)) {
      cJSON_Delete(v);
      failed = true;
    }
  }
};

std::string Ref(int32_t type, int32_t ref, const char* form) {
  if (type == 1) return "Uniq";
  if (type == 2) return F(form, ref);
  return "None";
}

std::string Flags(const int32_t* v, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::string(v[i] ? "1" : "0");
  return s;
}

bool WholeNumber(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

class Writer {
 public:
  explicit Writer(EximContext* ctx, const char* list) : ctx_(ctx), list_(list ? list : "") {}
  int32_t Group(const NetworkGroup& g, cJSON*& out);

 private:
  int32_t Net(const Network& n, cJSON*& out);
  int32_t Item(const Network& n, const Notif& item, int pos, cJSON* arr);
  void CalSch(const Network& n, const CalSchBlock& b, int column, int pos, cJSON* obj);
  int32_t Password(cJSON* obj, const char* key, const std::string& plain);
  int32_t Lamp(const Network& n, const PLampNotif& p, int pos, cJSON* o);
  int32_t Board(const Network& n, const DispBoardNotif& d, int pos, cJSON* o);
  int32_t Desktop(const Network& n, const DesktopNotif& d, int pos, cJSON* o);

  EximContext* ctx_;
  std::string list_;
  Builder b_;
};

int32_t Writer::Password(cJSON* obj, const char* key, const std::string& plain) {
  std::string enc;
  if (int32_t rc = EncodeTransferPassword(plain, enc)) {
    Debug("Failed to encrypt password. (code:%d)", rc);
    return rc;
  }
  b_.Text(obj, key, enc);
  return 0;
}

void Writer::CalSch(const Network& n, const CalSchBlock& blk, int column, int pos, cJSON* o) {
  if (blk.calType == 1 && !blk.calendar) {
    Warning("連絡網 %03d/%04d の %d 番目の発信先のカレンダーは「有」と指定されていますが、定義情報が見つかりませんでした。指定が無いものとしてエクスポートします。",
            n.ngid, n.nid, pos);
  } else if (blk.calType == 1) {
    cJSON* c = b_.Obj();
    if (!c) return;
    b_.Text(c, "DayOfWeek", Flags(blk.calendar->dayOfWeek.data(), 7));
    for (auto [key, kind] : {std::pair{"WeekDay", 0}, std::pair{"HoliDay", 1}}) {
      cJSON* a = cJSON_CreateArray();
      if (!a) {
        b_.failed = true;
        break;
      }
      for (auto [date, k] : blk.calendar->days)
        if (k == kind) b_.Elem(a, cJSON_CreateString(F("%d/%d/%d", date / 10000, date / 100 % 100, date % 100).c_str()));
      b_.Add(c, key, a);
    }
    b_.Add(o, "Calendar", c);
  }
  if (blk.schType == 1 && !blk.schedule) {
    Warning("連絡網 %03d/%04d の %d 番目の発信先のスケジュールは「有」と指定されていますが、定義情報が見つかりませんでした。指定が無いものとしてエクスポートします。",
            n.ngid, n.nid, pos);
  } else if (blk.schType == 1) {
    cJSON* s = b_.Obj();
    if (!s) return;
    for (auto [key, grid] : {std::pair{"WeekDay", &blk.schedule->weekday}, std::pair{"Holiday", &blk.schedule->holiday}}) {
      int32_t hours[24];
      for (int h = 0; h < 24; ++h) hours[h] = (*grid)[h][column];
      b_.Text(s, key, Flags(hours, 24));
    }
    b_.Add(o, "Schedule", s);
  }
}

int32_t Writer::Lamp(const Network&, const PLampNotif& p, int, cJSON* o) {
  if (p.relayType >= 3) {
    b_.Text(o, "Location", p.addr);
    b_.Bool(o, "LocationFileSpecify", p.remoteAddrType == 1);
    const char* keys[] = {"Red", "Yellow", "Green", "Blue", "White"};
    for (size_t i = 0; i < 5 && i < p.NHLamp.size(); ++i) {
      const char c = p.NHLamp[i];
      if (c == '0') continue;
      b_.Text(o, keys[i], c == '1' ? "Off" : c == '2' ? "On" : c == '3' ? "Blink1" : "Blink2");
    }
    if (!p.NHBuzzer.empty() && p.NHBuzzer[0] != '0') {
      const std::string& z = p.NHBuzzer;
      b_.Text(o, "Buzzer", z == "1" ? "Off" : z == "2" ? "1" : z == "3" ? "2" : z == "4" ? "3" : "4");
    }
    if (!p.user.empty()) b_.Text(o, "UserName", p.user);
    if (!p.password.empty())
      if (int32_t rc = Password(o, "Password", p.password)) return rc;
    if (p.soundAction == 1 || p.soundAction == 2)
      b_.Text(o, "Sound", std::string(p.soundAction == 1 ? "stop" : "play") + ":" + std::to_string(p.soundNo) + ":" +
                              std::to_string(p.soundRepeat));
  } else {
    b_.Text(o, "Action", p.action == 1 ? "On" : p.action == 0 ? "Off" : "OnOff");
    cJSON* relays = cJSON_CreateArray();
    if (!relays) return 1001;
    if (!p.switchAll)
      for (int i = 0; i < 16; ++i)
        if (p.switches[i]) b_.Elem(relays, cJSON_CreateNumber(i + 1));
    b_.Add(o, "RelayNo", relays);
    b_.Num(o, "SerialPort", p.comPortNum);
    b_.Text(o, "LocationType", !p.isRemote ? "Local" : p.addrType == 0 ? "Network" : p.addrType == 1 ? "Line" : "Converter");
    if (p.isRemote) {
      b_.Text(o, "Location", p.addr);
      if (p.password.empty())
        b_.Text(o, "Password", "");
      else if (int32_t rc = Password(o, "Password", p.password))
        return rc;
      b_.Bool(o, "LocationFileSpecify", p.remoteAddrType);
    }
    b_.Num(o, "ChannelNo", p.channelNum);
  }
  return 0;
}

int32_t Writer::Board(const Network& n, const DispBoardNotif& d, int pos, cJSON* o) {
  b_.Text(o, "Title", d.comment);
  b_.Bool(o, "NoWaitOfAction", d.async);
  if (d.isRemote) {
    b_.Text(o, "LocationType", d.remoteType == 0 ? "Network" : d.remoteType == 1 ? "Line" : d.remoteType == 2 ? "Converter" : "Mail");
    b_.Text(o, "Location", d.location);
    if (WholeNumber(d.portNum))
      b_.Num(o, "TcpPort", std::atoi(d.portNum.c_str()));
    else if (!d.portNum.empty())
      Warning("連絡網 %03d/%04d の表示ボードのポート番号の設定が不正です。設定が無いものとしてエクスポートします。", n.ngid, n.nid);
    if (!d.agentPassword.empty())
      if (int32_t rc = Password(o, "Password", d.agentPassword)) return rc;
    if (!d.commandPassword.empty())
      if (int32_t rc = Password(o, "CmdPassword", d.commandPassword)) return rc;
  }
  b_.Num(o, "SerialPort", d.comPortNum);
  b_.Num(o, "ChannelNo", d.channelNum);
  CalSch(n, d, 11, pos, o);
  const DispBoardNotifOption& p = d.options[0];
  static const char* kColour[] = {"Black", "Red", "Green", "Orange"};
  b_.Text(o, "MessageType", p.msgType == 0 ? "String" : "File");
  b_.Text(o, "Message", p.msg);
  b_.Text(o, "Action", p.action == 1 ? "On" : p.action == 0 ? "Off" : "AutoOff");
  b_.Num(o, "AutoOffTime", p.autoOffWaitSec);
  b_.Text(o, "Display", p.dispMethod == 0 ? "Normal" : "Blink");
  b_.Text(o, "BackColor", kColour[p.backColorID >= 0 && p.backColorID <= 2 ? p.backColorID : 3]);
  b_.Bool(o, "Scroll", p.scrolls);
  b_.Text(o, "Decoration", p.decoration == 0 ? "Normal" : p.decoration == 1 ? "Bold" : "Shadow");
  b_.Text(o, "CharColor", kColour[p.fgColorID >= 0 && p.fgColorID <= 2 ? p.fgColorID : 3]);
  return 0;
}

std::string Hex(int r, int g, int b) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r & 0xFF, g & 0xFF, b & 0xFF);
  return buf;
}

int32_t Writer::Desktop(const Network& n, const DesktopNotif& d, int pos, cJSON* o) {
  b_.Text(o, "Title", d.comment);
  CalSch(n, d, 12, pos, o);
  b_.Bool(o, "NoWaitOfAction", d.async);
  if (WholeNumber(d.notifyPortNum))
    b_.Num(o, "TcpPort", std::atoi(d.notifyPortNum.c_str()));
  else if (!d.notifyPortNum.empty())
    Warning("連絡網 %03d/%04d のデスクトップの通知先一覧ポート番号の設定が不正です。設定が無いものとしてエクスポートします。", n.ngid, n.nid);
  cJSON* to = cJSON_CreateArray();
  if (!to) return 1001;
  b_.Add(o, "To", to);
  for (const DtopAddr& a : d.addrs) {
    cJSON* e = b_.Obj();
    if (!e) return 1001;
    b_.Bool(e, "Local", a.local);
    b_.Bool(e, "AllowCancel", a.allowCancel);
    if (!a.local) {
      if (a.addr.empty())
        Warning("連絡網 %03d/%04d のデスクトップの通知先アドレスの設定が不正です。設定が無いものとしてエクスポートします。", n.ngid, n.nid);
      else
        b_.Text(e, "Addr", a.addr);
    }
    b_.Elem(to, e);
  }
  int mr = 0, mg = 0, mb = 0, br = 0, bg = 0, bb = 0;
  if (std::sscanf(d.dtpMsgColor.c_str(), "%d,%d,%d", &mr, &mg, &mb) != 3) {
    Debug("'%s' value is bad data.", "DtpMsgColor");
    return 1017;
  }
  if (std::sscanf(d.dtpMsgBackColor.c_str(), "%d,%d,%d", &br, &bg, &bb) != 3) {
    Debug("'%s' value is bad data.", "DtpMsgBackColor");
    return 1017;
  }
  cJSON* dtp = b_.Obj();
  if (!dtp) return 1001;
  b_.Add(o, "Dtp", dtp);
  static const char* kAction[] = {"No", "Off", "On", "OnOff", "Blink", "BlinkOff"};
  b_.Bool(dtp, "UsePatlamp", d.usePatlamp);
  b_.Text(dtp, "DtpAction", kAction[d.action >= -1 && d.action <= 3 ? d.action + 1 : 5]);
  b_.Bool(dtp, "EnableAutoOff", d.autoOff);
  b_.Num(dtp, "AutoOffTime", d.autoOffWaitSec);
  cJSON* frames = cJSON_CreateArray();
  if (!frames) return 1001;
  b_.Add(dtp, "DtpFrame", frames);
  for (int32_t no : d.frameNum) {
    if (no < 1 || no > 8) continue;
    const DtpFrame& f = d.frame[no - 1];
    cJSON* e = b_.Obj();
    if (!e) return 1001;
    b_.Num(e, "No", no);
    b_.Text(e, "FrameType", f.frameType == 0 ? "Color" : "Image");
    b_.Text(e, "FrameColor", Hex(f.red, f.green, f.blue));
    b_.Text(e, "FrameImage", f.imageFile);
    b_.Elem(frames, e);
  }
  b_.Bool(dtp, "EnableDtpBeep", d.dtpUseBeep);
  b_.Num(dtp, "BeepCount", d.dtpBeepRepeat);
  b_.Text(dtp, "Beep", d.dtpBeepPattern);
  b_.Bool(dtp, "EnableDtpMsg", d.dtpUseMessage);
  b_.Text(dtp, "DtpMsgType", d.dtpMsgType == 0 ? "String" : "File");
  b_.Text(dtp, "DtpMsg", d.dtpMsg);
  b_.Text(dtp, "DtpMsgColor", Hex(mr, mg, mb));
  b_.Text(dtp, "DtpMsgBackColor", Hex(br, bg, bb));
  cJSON* dtw = b_.Obj();
  if (!dtw) return 1001;
  b_.Add(o, "Dtw", dtw);
  b_.Bool(dtw, "UseSound", d.useSound);
  b_.Text(dtw, "SoundFile", d.soundFile);
  b_.Num(dtw, "SoundRepeat", d.soundRepeat);
  cJSON* dtr = b_.Obj();
  if (!dtr) return 1001;
  b_.Add(o, "Dtr", dtr);
  b_.Bool(dtr, "UseReadMsg", d.useRead);
  b_.Text(dtr, "ReadMsgType", d.readMsgType == 0 ? "String" : "File");
  b_.Text(dtr, "ReadMsg", d.readMsg);
  b_.Num(dtr, "ReadRepeat", d.readRepeat);
  cJSON* dtb = b_.Obj();
  if (!dtb) return 1001;
  b_.Add(o, "Dtb", dtb);
  b_.Bool(dtb, "UseBeep", d.useBeep);
  b_.Num(dtb, "BeepCount", d.beepRepeat);
  b_.Text(dtb, "Beep", d.beepPattern);
  return 0;
}

const char* TypeName(int32_t id) {
  switch (id) {
    case 0: return "Tel";
    case 1: return "Sms";
    case 2: return "Mail";
    case 3: return "Fax";
    case 5: return "Agent";
    case 6: return "NewDesktop";
    case 256: return "Cmd";
    case 257: return "PLamp";
    case 258: return "Web";
    case 259: return "Board";
    case 260: return "Desktop";
    case 261: return "MailConfirm";
    case 262: return "MailGroup";
    case 264: return "SipIm";
    default: return nullptr;
  }
}

int32_t Writer::Item(const Network& n, const Notif& item, int pos, cJSON* arr) {
  const int32_t id = item.getMediaId();
  const char* type = TypeName(id);
  if (!type || dynamic_cast<const RawNotif*>(&item)) {
    // No form in this file: the export fails rather than leave it out (or
    // write it as another kind) and answer success.
    LeftOut(ctx_, "連絡網 %03d/%04d の %d 番目の発信先 (%s) はこのファイルに出力できない種類です。出力を中止しました。", n.ngid,
            n.nid, pos, MediaName(id));
    return 1008;
  }
  cJSON* o = b_.Obj();
  if (!o) return 1001;
  b_.Text(o, "Type", type);
  int32_t rc = 0;
  const char* kind = "sip im";
  if (auto* u = dynamic_cast<const UserMediaNotif*>(&item)) {
    kind = "user media";
    b_.Text(o, "UserName", u->UserName);
  } else if (auto* c = dynamic_cast<const CommandNotif*>(&item)) {
    kind = "command";
    b_.Text(o, "Title", c->comment);
    b_.Text(o, "CommandName", c->commandLine);
    // Written so that minutes read back as minutes.
    b_.Text(o, "WaitEndTimeUnit", c->waitEndTimeUnit == 1 ? "Min" : "Sec");
    b_.Num(o, "WaitEndTime", c->waitEndTime);
    b_.Text(o, "RtnValueType", c->rtnValueType == 1 ? "Range" : "Uniq");
    b_.Num(o, "RtnValueMin", c->rtnValueMin);
    b_.Num(o, "RtnValueMax", c->rtnValueMax);
    for (int i = 0; i < 2; ++i) {
      const CmdAction& a = c->cmdAction[i];
      if (!a.doAction) continue;
      static const char* kRange[] = {"InsideRange", "OutsideRange"};
      static const char* kUniq[] = {"Match", "UnMatch", "Smaller", "Larger"};
      const char* t = c->rtnValueType == 1 ? (a.cmdType >= 0 && a.cmdType <= 1 ? kRange[a.cmdType] : "Notend")
                                           : (a.cmdType >= 0 && a.cmdType <= 3 ? kUniq[a.cmdType] : "Notend");
      b_.Text(o, ("ActionType" + std::to_string(i + 1)).c_str(), t);
      b_.Text(o, ("ActionCmd" + std::to_string(i + 1)).c_str(), a.commandLine);
    }
  } else if (auto* p = dynamic_cast<const PLampNotif*>(&item)) {
    kind = "plamp";
    static const char* kType[] = {"Default", "Data6", "Patlite", "NHPatlite", "ISA"};
    b_.Text(o, "Title", p->comment);
    b_.Text(o, "PLampType", kType[p->relayType >= 0 && p->relayType <= 3 ? p->relayType : 4]);
    b_.Bool(o, "EnableAutoOff", p->autoOff);
    b_.Num(o, "AutoOffTime", p->autoOffWaitSec);
    b_.Bool(o, "NoWaitOfAction", p->async);
    CalSch(n, *p, 9, pos, o);
    rc = Lamp(n, *p, pos, o);
  } else if (auto* w = dynamic_cast<const WebNotif*>(&item)) {
    kind = "web";
    b_.Text(o, "Title", w->comment);
    b_.Text(o, "WebMessage", w->msgFilePath);
    b_.Bool(o, "AutoRead", w->autoRead);
    b_.Text(o, "ImageLocationType", w->mmInfoPlace == 0 ? "Local" : "WebServer");
    b_.Text(o, "WebImageType", w->mmInfoType == 1 ? "File" : "String");
    b_.Text(o, "WebImage", w->mmInfo);
    CalSch(n, *w, 10, pos, o);
  } else if (auto* d = dynamic_cast<const DispBoardNotif*>(&item)) {
    kind = "disp-board";
    rc = Board(n, *d, pos, o);
  } else if (auto* t = dynamic_cast<const DesktopNotif*>(&item)) {
    kind = "desktop";
    rc = Desktop(n, *t, pos, o);
  } else if (auto* m = dynamic_cast<const MailConfirmNotif*>(&item)) {
    kind = "mailconfirm";
    b_.Text(o, "Title", m->comment);
    b_.Num(o, "WaitConfirmTime", m->waitConfirmTime);
    b_.Text(o, "ConfirmCondition", m->confirmCondition == 0 ? "All" : m->confirmCondition == 1 ? "AnyOne" : "User");
    cJSON* users = cJSON_CreateArray();
    if (!users) rc = 1001;
    for (const auto& u : m->selectUsers)
      if (users) b_.Elem(users, cJSON_CreateString(u.c_str()));
    b_.Add(o, "User", users);
    b_.Bool(o, "AllUser", m->notAllUser == 0);
    b_.Text(o, "ConfirmAction", m->confirmAction == 1 ? "Stop" : "Next");
    b_.Text(o, "NoConfirmAction", m->noConfirmAction == 1 ? "Stop" : "Next");
    b_.Bool(o, "NotifyOthersNet", m->notifyOthersNet);
    cJSON* ids = cJSON_CreateArray();
    if (!ids) rc = 1001;
    for (size_t i = 0; ids && i < m->othersNetIDs.size() && i < 5; ++i)
      b_.Elem(ids, cJSON_CreateString(m->othersNetIDs[i].c_str()));
    b_.Add(o, "NotifyNetID", ids);
    b_.Text(o, "Message", m->message);
    b_.Text(o, "UserInfoType", m->userInfoType == 1 ? "File" : "String");
    b_.Text(o, "UserInfo", m->userInfo);
  } else if (auto* g = dynamic_cast<const MailGroupNotif*>(&item)) {
    kind = "mailgroup";
    b_.Text(o, "Title", g->comment);
    CalSch(n, *g, 5, pos, o);
    for (auto [key, list] : {std::pair{"To", &g->addrsTo}, std::pair{"Cc", &g->addrsCc}, std::pair{"Bcc", &g->addrsBcc},
                             std::pair{"Reply", &g->addrsReplyTo}}) {
      if (list->empty()) continue;
      cJSON* a = cJSON_CreateArray();
      if (!a) {
        rc = 1001;
        break;
      }
      for (const MailGrpAddr& x : *list) {
        cJSON* e = b_.Obj();
        if (!e) break;
        b_.Text(e, "AddrType", x.addrType == 0 ? "User" : "MailAddr");
        b_.Text(e, "Addr", x.addr);
        b_.Num(e, "UserMailIndex", x.userMailIndex);
        b_.Bool(e, "UseUserSchedule", x.useUserSchedule);
        b_.Elem(a, e);
      }
      b_.Add(o, key, a);
    }
  } else if (auto* s = dynamic_cast<const SipImNotif*>(&item)) {
    b_.Text(o, "Title", s->comment);
    b_.Text(o, "MessageType", s->imMessageType == 0 ? "File" : "String");
    b_.Text(o, "Message", s->imMessage);
    CalSch(n, *s, 0, pos, o);
    cJSON* to = cJSON_CreateArray();
    if (!to) rc = 1001;
    for (const ImAddr& a : s->imAddrs) {
      cJSON* e = to ? b_.Obj() : nullptr;
      if (!e) break;
      b_.Text(e, "User", a.userName);
      for (int i = 0; i < 4; ++i) b_.Bool(e, ("UseTel" + std::to_string(i + 1)).c_str(), a.useTel[i]);
      b_.Elem(to, e);
    }
    b_.Add(o, "To", to);
  }
  if (!rc && b_.failed) rc = 1001;
  if (rc) {
    Debug("failed to make JSON object of %s media notif. (code:%d)", kind, rc);
    cJSON_Delete(o);
    return rc;
  }
  b_.Elem(arr, o);
  return b_.failed ? 1001 : 0;
}

int32_t Writer::Net(const Network& n, cJSON*& out) {
  out = nullptr;
  cJSON* o = b_.Obj();
  if (!o) return 1001;
  b_.Num(o, "ID", n.nid);
  b_.Text(o, "Comment", n.comment);
  b_.Num(o, "TryCount", n.reNotify);
  b_.Bool(o, "SendAll", n.allNotify);
  b_.Bool(o, "NoSendGroupID", n.noNotifyID);
  b_.Bool(o, "NoConfirm", n.noConfirm);
  if (n.calType == 2 && n.calRefNID == 0)
    Warning("連絡網 %03d/%04d のカレンダーの設定が不正です。設定が無いものとしてエクスポートします。", n.ngid, n.nid);
  else
    b_.Text(o, "Calendar", Ref(n.calType, n.calRefNID, ">%04d"));
  if (n.schType == 2 && n.schRefNID == 0)
    Warning("連絡網 %03d/%04d のスケジュールの設定が不正です。設定が無いものとしてエクスポートします。", n.ngid, n.nid);
  else
    b_.Text(o, "Schedule", Ref(n.schType, n.schRefNID, ">%04d"));
  b_.Bool(o, "UseMailConfirm", n.useMailConfirm);
  b_.Bool(o, "ConfirmReply", n.confirmReply);
  b_.Text(o, "ReplyAddr", n.replyAddr);
  b_.Text(o, "ReplyRequestMsgType", n.replyRequestMsgType == 1 ? "File" : "String");
  b_.Text(o, "ReplyRequestMsg", n.replyRequestMsg);
  b_.Bool(o, "Request_MDN", n.request_MDN);
  b_.Bool(o, "ConfirmWeb", n.confirmWeb);
  b_.Text(o, "WebRequestMsgType", n.webRequestMsgType == 1 ? "File" : "String");
  b_.Text(o, "WebRequestMsg", n.webRequestMsg);
  b_.Text(o, "Voice", n.voice);
  b_.Text(o, "SmsMessageType", n.bellMsgType == 1 ? "Code" : n.bellMsgType == 2 ? "String" : "File");
  b_.Text(o, "SmsMessage", n.bellMsg);
  b_.Text(o, "NewDesktopMsgText", n.newDesktopMsgText);
  b_.Num(o, "NewDesktopMsgSeverity", n.newDesktopSeverity);
  b_.Bool(o, "NewDesktopMsgNoWaitForCompletion", n.newDesktopMsgNoWaitForCompletion);
  b_.Text(o, "MailFile", n.mailFile);
  b_.Text(o, "AgentFile", n.mailAttach);
  b_.Text(o, "CmdInit", n.cmdInit);
  b_.Text(o, "CmdUser", n.cmdUser);
  b_.Text(o, "CmdEnd", n.cmdEnd);
  b_.Text(o, "CmdConfirm", n.cmdNotify);
  // Written empty too: an import keeps the items of a network whose object
  // has no such list.
  {
    cJSON* arr = cJSON_CreateArray();
    if (!arr) {
      cJSON_Delete(o);
      return 1001;
    }
    b_.Add(o, "Notifications", arr);
    int pos = 1;
    for (const auto& item : n.notif) {
      if (int32_t rc = Item(n, *item, pos++, arr)) {
        cJSON_Delete(o);
        return rc;
      }
    }
  }
  if (b_.failed) {
    cJSON_Delete(o);
    return 1001;
  }
  out = o;
  return 0;
}

int32_t Writer::Group(const NetworkGroup& g, cJSON*& out) {
  out = nullptr;
  cJSON* o = b_.Obj();
  if (!o) return 1001;
  b_.Num(o, "GID", g.ngid);
  b_.Text(o, "Comment", g.comment);
  b_.Bool(o, "DefaultGroup", g.isDefault);
  if (g.calType == 2 && g.calRefNGID == 0)
    Warning("連絡網グループ %03d のカレンダーの設定が不正です。設定が無いものとしてエクスポートします。", g.ngid);
  else
    b_.Text(o, "Calendar", Ref(g.calType, g.calRefNGID, ">%03d"));
  if (g.schType == 2 && g.schRefNGID == 0)
    Warning("連絡網グループ %03d のスケジュールの設定が不正です。設定が無いものとしてエクスポートします。", g.ngid);
  else
    b_.Text(o, "Schedule", Ref(g.schType, g.schRefNGID, ">%03d"));
  cJSON* nets = cJSON_CreateArray();
  if (!nets) {
    cJSON_Delete(o);
    return 1001;
  }
  for (const auto& [nid, net] : g.nets) {
    if (!SelectNetwork(ctx_, list_.c_str(), g.ngid, nid, true)) {
      Debug("  [%03d/%04d] skipped.", g.ngid, nid);
      continue;
    }
    cJSON* n = nullptr;
    if (int32_t rc = Net(*net, n)) {
      Debug("failed to save network [%04d]. (code:%d)", nid, rc);
      cJSON_Delete(nets);
      cJSON_Delete(o);
      return rc;
    }
    b_.Elem(nets, n);
    Public(3041, g.ngid, nid);
  }
  b_.Add(o, "Networks", nets);
  if (b_.failed) {
    cJSON_Delete(o);
    return 1001;
  }
  out = o;
  return 0;
}

}  // namespace

}  // namespace korv::exim

using namespace korv::exim;

extern "C" int32_t Korv_Exim_SaveNetworkGroupsToJson(EximContext* ctx, const char* path, const char* list) {
  if (!ctx || !path) return 9001;
  Debug("--------------------");
  Debug("saving network-group text file...");
  ctx->reasonText.clear();
  if (std::FILE* probe = std::fopen(path, "rb"); probe && !ctx->overwriteMode) {
    std::fclose(probe);
    Debug("encounted an I/O error on opening CSV file. (code:%d, errno:%d, file:%s)", kOutputExists, EEXIST, path);
    Reason(ctx, "指定されたファイル %s はすでに存在します。", path);
    return kOutputExists;
  } else if (probe) {
    std::fclose(probe);
  }
  // The file is written once whole; a folder it cannot go into is said now.
  if (!ExportPathUsable(path)) {
    Debug("encounted an I/O error on opening CSV file. (code:%d, errno:%d, file:%s)", 1009, errno ? errno : ENOENT, path);
    Reason(ctx, "指定されたファイル %s を開けませんでした。", path);
    return 1009;
  }
  Debug("opened %s.", path);
  // A failed export leaves the file there before as it was.
  auto close = [&](int32_t rc) { return rc; };
  json::Tree root(cJSON_CreateObject());
  if (!root) {
    Debug("No memory to allocate JSON object.");
    return close(1001);
  }
  cJSON* groups = cJSON_AddArrayToObject(root.get(), "NetGroups");
  if (!groups) {
    Debug("No memory to allocate JSSON object.");
    return close(1001);
  }
  Writer w(ctx, list);
  for (const auto& [ngid, g] : ctx->networkGroups) {
    if (!SelectGroup(list, ngid)) {
      Debug("  [%03d] skipped.", ngid);
      continue;
    }
    cJSON* o = nullptr;
    if (int32_t rc = w.Group(*g, o)) {
      Debug("failed to save network group [%03d]. (code:%d)", ngid, rc);
      return close(rc);
    }
    if (!cJSON_AddItemToArray(groups, o)) {
      cJSON_Delete(o);
      return close(1001);
    }
    Public(3045, ngid);
  }
  char* printed = cJSON_Print(root.get());
  if (!printed) {
    Debug("No memory to allocate JSSON object.");
    return close(1001);
  }
  std::string text(printed);
  cJSON_free(printed);
  root.reset();
  std::string out = "networks,v1\r\n";
  out.reserve(text.size() + text.size() / 16 + 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  out += "\r\n";
  // CP932 while it holds every text, else plain UTF-8 (RFC 8259: no mark).
  if (const int err = WriteExportFile(path, ExportBytes(out, true))) {
    Debug("encounted an I/O error on writing file. (code:%d, errno:%d)", 1009, err);
    Reason(ctx, "指定されたファイル %s に書き込めませんでした。", path);
    return close(1009);
  }
  return close(0);
}
