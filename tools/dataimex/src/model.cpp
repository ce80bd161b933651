// Debug texts of the model records and the media names.
#include <cstdio>

#include "dataimex/model.h"

namespace korv::exim {

namespace {
// Turns the model records into readable texts and gives media IDs their names. The describe()
// methods join pieces made mainly by the local F, a printf into a std::string, and the
// notification records put MediaName first. Passwords are replaced by kMask, so a new secret field
// that is printed needs the same treatment. EmptyUserInfo stands apart: it builds a user record
// with a set of defaults switched off.
constexpr const char* kMask = "********";

// Formats twice: the first pass measures, the second writes into a string of that size. The size +
// 1 covers the terminator, which lands on the string's own closing NUL. A formatting error
// (negative n) gives an empty string. Arguments go through C varargs, so a std::string must be
// passed as c_str().
std::string F(const char* format, auto... args) {
  int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}
}  // namespace

// IDs come in two ranges, 0 to 7 and 256 to 264. The result is a literal and not null, so it can
// go straight to %s.
const char* MediaName(int32_t id) {
  switch (id) {
    case 0: return "TEL";
    case 1: return "SMS";
    case 2: return "Mail";
    case 3: return "FAX";
    case 4: return "UserCommand";
    case 5: return "Agent";
    case 6: return "NewDesktop";
    case 7: return "SendAgent";
    case 256: return "Command";
    case 257: return "PLamp";
    case 258: return "Web";
    case 259: return "Board";
    case 260: return "Desktop";
    case 261: return "MailConfirm";
    case 262: return "MailGroup";
    case 263: return "IPTELGROUP";
    case 264: return "SIP-IM";
    default: return "(unknown)";
  }
}

// Starts from UserInfo's own defaults and resets those listed here, so a new nonzero default that
// must not apply to an empty record needs a line here.
UserInfo EmptyUserInfo() {
  UserInfo u;
  u.iTelRepeatCount = 0;
  u.iSmsMsgType = 0;
  u.szSmsCorp.clear();
  u.iSmsRepeatCount = 0;
  u.iRusudenWaitSec = 0;
  u.bVMailUse = 0;
  for (auto& t : u.telInfo) t.bIsAuth = 0;
  return u;
}

std::string UserInfo::describe() const { return F("{%s}", szName.c_str()); }

// Day flags become o or x, then the listed dates follow, padded to eight places: date 501 with
// kind 2 adds ";     501=2".
std::string Calendar::describe() const {
  std::string s = "{";
  for (int32_t d : dayOfWeek) s += d ? 'o' : 'x';
  for (const auto& [date, kind] : days) s += F(";%8d=%d", date, kind);
  return s + "}";
}

// One line per hour, weekday cells first, then two spaces and the holiday cells. Cells are written
// without a separator, so the columns line up while values have one digit.
std::string Schedule::describe() const {
  std::string s = "{\n";
  for (size_t h = 0; h < 24; ++h) {
    for (int32_t v : weekday[h]) s += std::to_string(v);
    s += "  ";
    for (int32_t v : holiday[h]) s += std::to_string(v);
    s += "\n";
  }
  return s + "}";
}

// The number after > is the referenced group, which the settings reader fills for type 2. Group 5,
// default, with calType 2 and reference 12 starts "[005]*{" and shows "cal:2[>012]".
std::string NetworkGroup::describe() const {
  return F("[%03d]%s{", ngid, isDefault ? "*" : "") + F("%s, ", comment.c_str()) +
         F("cal:%d[>%03d], ", calType, calRefNGID) + F("sch:%d[>%03d], ", schType, schRefNGID) +
         F("nets.count:%d}", static_cast<int>(nets.size()));
}

// The mailConfirm bracket opens in one piece and is closed by the separate "]" after byWeb, so the
// pieces can't be moved freely.
std::string Network::describe() const {
  return F("[%03d/%04d]{", ngid, nid) + F("%s, ", comment.c_str()) +
         F("notify:[re:%d, all:%d, noID:%d, noConfirm:%d], ", reNotify, allNotify, noNotifyID, noConfirm) +
         F("useTP:%d, ", useTP) + F("voice:[%d;%s], ", voiceType, voice.c_str()) +
         F("bellMsg:[%d;%s], ", bellMsgType, bellMsg.c_str()) + F("mail:[%s], ", mailFile.c_str()) +
         F("agent:[%s], ", mailAttach.c_str()) + F("cal:%d[>%04d], ", calType, calRefNID) +
         F("sch:%d[>%04d], ", schType, schRefNID) + F("cmdInit:[%s], ", cmdInit.c_str()) +
         F("cmdUser:[%s], ", cmdUser.c_str()) + F("cmdEnd:[%s], ", cmdEnd.c_str()) +
         F("cmdNotify:[%s], ", cmdNotify.c_str()) + F("cmdNoNotify:[%s], ", cmdNoNotify.c_str()) +
         F("mailConfirm:[%d;", useMailConfirm) +
         F("byMail{%d, addr:%s, MDN:%d, msgType:%d, msg:%s}", confirmReply, replyAddr.c_str(), request_MDN,
           replyRequestMsgType, replyRequestMsg.c_str()) +
         F("byWeb{%d, msgType:%d, msg:%s}", confirmWeb, webRequestMsgType, webRequestMsg.c_str()) + "]" +
         F("notif.count:%d}", static_cast<int>(notif.size()));
}

std::string UserMediaNotif::describe() const { return F("%s{%s}", MediaName(mediaId), UserName.c_str()); }
std::string CommandNotif::describe() const {
  return F("%s{%s;%s}", MediaName(mediaId), comment.c_str(), commandLine.c_str());
}
std::string DesktopNotif::describe() const { return F("%s{%s;...}", MediaName(mediaId), comment.c_str()); }
std::string MailConfirmNotif::describe() const { return F("%s{%s;...}", MediaName(mediaId), comment.c_str()); }
std::string MailGroupNotif::describe() const { return F("%s{%s;...}", MediaName(mediaId), comment.c_str()); }
std::string SipImNotif::describe() const { return F("%s{%s;...}", MediaName(mediaId), comment.c_str()); }

// The password shows as the mask even when empty, so the text doesn't tell whether one is set.
std::string PLampNotif::describe() const {
  std::string sw;
  for (int32_t s : switches) sw += s ? 'o' : 'x';
  return F("%s{", MediaName(mediaId)) + F("%s, ", comment.c_str()) + F("action:%d, ", action) + "switch:" + sw +
         F(", COM:%d, ", comPortNum) + F("remote:%d, ", isRemote ? 1 : 0) + F("addr:%d[%s], ", addrType, addr.c_str()) +
         F("user:%s, ", user.c_str()) + F("pass:%s, ", kMask) + F("cal:%d[%s], ", calType, calFileName.c_str()) +
         F("sch:%d[%s], ", schType, schFileName.c_str()) + F("autoOff:%d(%d[s]), ", autoOff, autoOffWaitSec) +
         F("ch:%d, ", channelNum) + F("relayT:%d, ", relayType) + F("async:%d,", async) +
         F("remoteAddrType:%d,", remoteAddrType) + F("NHLamp:%s,", NHLamp.c_str()) + F("NHBuzzer:%s,", NHBuzzer.c_str()) +
         F("sound:\"%d:%d:%d\"", soundAction, soundNo, soundRepeat) + "}";
}

std::string WebNotif::describe() const {
  return F("%s{", MediaName(mediaId)) + F("%s, ", comment.c_str()) + F("msgFile:%s, ", msgFilePath.c_str()) +
         F("mmInfo:%d-%d(%s), ", mmInfoType, mmInfoPlace, mmInfo.c_str()) +
         F("cal:%d[%s], ", calType, calFileName.c_str()) + F("sch:%d[%s], ", schType, schFileName.c_str()) +
         F("autoRead:%d}", autoRead);
}

std::string DispBoardNotifOption::describe() const {
  return F("{%d, ", enabled) + F("msg:(%d)%s, ", msgType, msg.c_str()) + F("action:%d, ", action) +
         F("autoOffWaitSec:%d, ", autoOffWaitSec) + F("dispMethod:%d, ", dispMethod) + F("boreColor:%d, ", backColorID) +
         F("scrolls:%d, ", scrolls) + F("decoration:%d, ", decoration) + F("size:%d, ", size) +
         F("foreColor:%d}", fgColorID);
}

// Both passwords are masked, and of options just the first entry is described.
std::string DispBoardNotif::describe() const {
  return F("%s{", MediaName(mediaId)) + F("%s, ", comment.c_str()) + F("isRemote:%d(%d), ", isRemote, remoteType) +
         F("COM:%d, ", comPortNum) + F("location:%s, ", location.c_str()) + F("portNum:%s, ", portNum.c_str()) +
         F("aPass:%s, ", kMask) + F("cPass:%s, ", kMask) + F("ch:%d, ", channelNum) +
         F("cal:%d[%s], ", calType, calFileName.c_str()) + F("sch:%d[%s], ", schType, schFileName.c_str()) +
         F("async:%d, ", async) + "options[0]:" + options[0].describe() + "}";
}

}  // namespace korv::exim
