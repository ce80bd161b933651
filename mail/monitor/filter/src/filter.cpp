// The filter definition: its keys, their defaults and its copy.
#include <cstdarg>
#include <cstdio>

#include "korvmailmon/filter.h"

#include "KvNotify.h"
#include "korvmon/notifykeys.h"

namespace korv::mailmon {

using helpers::CKorvProfile;
using helpers::CKorvTokenArray;

namespace {

// Each key is read with the value it holds as default: a missing key keeps
// the constructor's value.
void Flag(const CKorvProfile& ini, const std::string& s, const char* key, bool& v) {
  v = ini.GetInt(s, key, v ? 1 : 0) != 0;
}
void Int(const CKorvProfile& ini, const std::string& s, const char* key, int& v) { v = ini.GetInt(s, key, v); }
void Text(const CKorvProfile& ini, const std::string& s, const std::string& key, std::string& v) {
  v = ini.GetString(s, key, v);
}

void ReadConfirm(const CKorvProfile& ini, const std::string& s, const std::string& d, MailFwConfirm& c) {
  auto k = [&](const char* name) { return std::string(name) + d; };
  c.UseMailConfirm = ini.GetInt(s, k("MailFwUseMailConfirm"), c.UseMailConfirm) != 0;
  c.ConfirmReply = ini.GetInt(s, k("MailFwConfirmReply"), c.ConfirmReply) != 0;
  Text(ini, s, k("MailFwReplyAddr"), c.ReplyAddr);
  c.ReplyRequestMsgType = ini.GetInt(s, k("MailFwReplyRequestMsgType"), c.ReplyRequestMsgType);
  Text(ini, s, k("MailFwReplyRequestMsg"), c.ReplyRequestMsg);
  c.RequestMDN = ini.GetInt(s, k("MailFwRequest_MDN"), c.RequestMDN) != 0;
  c.ConfirmWeb = ini.GetInt(s, k("MailFwConfirmWeb"), c.ConfirmWeb) != 0;
  c.WebRequestMsgType = ini.GetInt(s, k("MailFwWebRequestMsgType"), c.WebRequestMsgType);
  Text(ini, s, k("MailFwWebRequestMsg"), c.WebRequestMsg);
}

}  // namespace

CKorvMlMnFilter::CKorvMlMnFilter(std::string account, std::string accountComment, int monitorType)
    : m_strAccount(std::move(account)), m_strAccountComment(std::move(accountComment)), m_nMonitorType(monitorType) {
  try {
    m_strInstallPath = helpers::GetInstallPath();
  } catch (const helpers::CKorvRegException&) {
    // Without an installation folder every action logs its own failure.
  }
  m_strKind = "MAM";
  m_bNoLimitation = false;
  m_bJapanese = false;
  // The shared settings start from the mail monitor's defaults.
  m_net.NetBellMsgType = 0;
  m_lamp.PLampOn = 0;
  m_lamp.PLampInterval = 0;
  m_lamp.RelayNo.clear();
  PLampConverterCorp = 2;
}

void CKorvMlMnFilter::LogPrintf(const char* format, va_list args) {
  if (!m_log) return;
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, format, args);
  m_log(buf);
}

void CKorvMlMnFilter::Load(const CKorvProfile& ini, const std::string& section) {
  m_strSection = section;
  const std::string own = "Own";
  Flag(ini, own, "MMonCal", MMonCal);
  Text(ini, own, "MMonCalFile", MMonCalFile);
  Flag(ini, own, "MMonSch", MMonSch);
  Text(ini, own, "MMonSchFile", MMonSchFile);
  Text(ini, own, "MailAddress", MailAddress);

  const std::string& s = section;
  Flag(ini, s, "UseFilter", UseFilter);
  Text(ini, s, "FilterComment", FilterComment);
  Int(ini, s, "FilterAndOr", FilterAndOr);
  Int(ini, s, "NoLimitation", NoLimitation);
  Int(ini, s, "SaveReceivedMail", SaveReceivedMail);
  Int(ini, s, "DeleteServerMail", DeleteServerMail);
  Flag(ini, s, "MailReturn", MailReturn);
  Flag(ini, s, "MailRetWeek", MailRetWeek);
  Flag(ini, s, "MailRetHoliday", MailRetHoliday);
  Text(ini, s, "MailRetFile", MailRetFile);
  Text(ini, s, "RetFileHoliday", RetFileHoliday);
  Flag(ini, s, "MailRetSchedule", MailRetSchedule);
  Text(ini, s, "MailRetSchFile", MailRetSchFile);
  Text(ini, s, "ReplyToAddress", ReplyToAddress);
  Text(ini, s, "MailRetFromAddr", MailRetFromAddr);
  Flag(ini, s, "MailRetAddTitlePrefix", MailRetAddTitlePrefix);
  Text(ini, s, "MailRetTitlePrefix", MailRetTitlePrefix);
  Flag(ini, s, "MailForward", MailForward);
  Flag(ini, s, "MailFwWeek", MailFwWeek);
  Flag(ini, s, "MailFwHoliday", MailFwHoliday);
  Text(ini, s, "MailFwAddr", MailFwAddr);
  Int(ini, s, "FwAddrTypeWeek", FwAddrTypeWeek);
  Int(ini, s, "FwAddrTypeHoliday", FwAddrTypeHoliday);
  Text(ini, s, "FwAddrHoliday", FwAddrHoliday);
  Flag(ini, s, "MailFwSchedule", MailFwSchedule);
  Text(ini, s, "MailFwSchFile", MailFwSchFile);
  Flag(ini, s, "ToInformation", ToInformation);
  Flag(ini, s, "MailFwAddTitlePrefix", MailFwAddTitlePrefix);
  Text(ini, s, "MailFwTitlePrefix", MailFwTitlePrefix);
  Text(ini, s, "MailFwFromAddr", MailFwFromAddr);
  Text(ini, s, "MailFwReplyToAddr", MailFwReplyToAddr);
  Int(ini, s, "MailFwPriorityType", MailFwPriorityType);
  Int(ini, s, "MailFwPriorityLevel", MailFwPriorityLevel);
  Flag(ini, s, "ReadMail", ReadMail);
  Flag(ini, s, "UseSound", UseSound);
  Text(ini, s, "Sound", Sound);
  if (!MailRetAddTitlePrefix) MailRetTitlePrefix = "Re:";
  if (!MailFwAddTitlePrefix) MailFwTitlePrefix = "Fw:";
  ReadConfirm(ini, s, "Week", ConfirmWeek);
  ReadConfirm(ini, s, "Holiday", ConfirmHoliday);
  m_bNoLimitation = NoLimitation != 0;
  ReadNotifySettings(ini);
  m_conditions.Load(ini, s);
}

void CKorvMlMnFilter::ReadNotifySettings(const CKorvProfile& ini) {
  const std::string& s = m_strSection;
  // The mail monitor's standard message files (none: the entry goes without).
  struct Std {
    const char* key;
    std::string* file;
  } stdFiles[] = {{"MmonCatcher", &MmonCatcher}, {"MmonMsnger", &MmonMsnger}, {"MmonTEL", &MmonTEL},
                  {"MmonFAX1", &MmonFAX1},       {"MmonBoard", &MmonBoard},   {"MmonSpeech", &MmonSpeech}};
  for (const Std& f : stdFiles)
    if (f.file->empty()) *f.file = CustomFile(f.key);

  // The filter's notification block, read through the block's table; a
  // missing key keeps the filter's own value.
  auto block = mon::KorvMonitorBlock();
  TKorvNotifyCmn& b = *block;
  b.NetBellMsgType = m_net.NetBellMsgType;
  b.NetBoardMsgType = m_net.NetBoardMsgType;
  b.PLampOn = m_lamp.PLampOn;
  b.PLampInterval = m_lamp.PLampInterval;
  b.RelayNo = m_lamp.RelayNo;
  b.PLampConverterCorp = PLampConverterCorp;
  mon::CKorvProfileKeys in(ini, s, {}, true);
  for (const std::string& failed : KorvReadNotifyBlock(in, b))
    Log("[ReadNotifySettings] Section[%s] key %s unread", s.c_str(), failed.c_str());

  UseMail = b.UseMail;
  m_mailAddrs.clear();
  m_mailMsgs.clear();
  for (int i = 0; i < b.MailList.Count(); ++i) {
    const TKorvNotifyMail* m = b.MailList.Get(i);
    m_mailAddrs.push_back(m ? m->Address : std::string());
    m_mailMsgs.push_back(!m || m->MessageFile.empty() ? MmonCatcher : m->MessageFile);
  }
  UseNet = b.UseNet;
  m_net.NetIDs = b.NetIDList;
  m_net.NetNotifyID = b.NetNotifyID;
  m_net.NetUserInfoType = b.NetUserInfoType;
  m_net.NetUserInfo = b.NetUserInfo;
  NetSenderAddr = b.NetSenderAddr;
  NetSenderPort = b.NetSenderPort;
  m_net.NetConfirm = b.NetConfirm;
  m_net.UseNetSetting = b.UseNetSetting;
  m_net.NetTelMsg = b.NetTelMsg.empty() ? MmonTEL : b.NetTelMsg;
  m_net.NetBellMsg = b.NetBellMsg;
  m_net.NetBellMsgType = b.NetBellMsgType;
  m_net.NetMessage = b.NetMessage.empty() ? MmonCatcher : b.NetMessage;
  m_net.NetBoardMsg = b.NetBoardMsg;
  m_net.NetBoardMsgType = b.NetBoardMsgType;
  if (m_net.NetBoardMsg.empty() && m_net.NetBoardMsgType == 1) m_net.NetBoardMsg = MmonBoard;
  m_net.NetFaxMsg = b.NetFaxMsg.empty() ? MmonFAX1 : b.NetFaxMsg;
  for (int i = 0; i < 8; ++i)
    if (const TKorvNotifyDesktopFrame* f = b.Desktop.GetFrame(i); f->Shown) m_net.NetDtopFrame[i] = f->ImageFile;
  m_net.NetDtopWavFile = b.Desktop.WavFile;
  m_net.NetDtopReadMessage = b.Desktop.ReadMessage.empty() ? MmonSpeech : b.Desktop.ReadMessage;
  m_net.NetMailAttach = b.NetMailAttach;
  m_net.NetMailCompressAttachFile = b.NetMailCompressAttachFile;
  m_net.NetMailAttachFile = b.NetMailAttachFile;
  m_bMailAttach = false;  // notification mails of a filter carry no attachment

  UseMessenger = b.UseMessenger;
  MessengerTo = b.MessengerTo;
  m_strMessengerMsg = MmonMsnger;

  UseCommand = b.UseCommand;
  m_commands.clear();
  // Each entry's text as it stands, under the list's key names from the table.
  const int cmds = ini.GetInt(s, KorvNotifyListKey(TKorvNotifyList::Commands).Def.Key, 0);
  for (int i = 0; i < cmds; ++i) m_commands.push_back(ini.GetString(s, KorvNotifyListEntry(TKorvNotifyList::Commands, i), ""));

  UsePLamp = b.UsePLamp;
  m_lamp.PLampOn = b.PLampOn;
  m_lamp.PLampAutoOff = b.PLampAutoOff;
  m_lamp.PLampInterval = b.PLampInterval;
  m_lamp.RelayNo = b.RelayNo;
  PLampComNo = b.PLampComNo;
  PLampChannelNo = b.PLampChannelNo;
  PLampRelayCorp = b.PLampRelayCorp;
  PLampRemote = b.PLampRemote;
  PLampAddr = b.PLampPortNo.empty() ? b.PLampAddr : b.PLampAddr + ":" + b.PLampPortNo;
  PLampType = b.PLampType;
  PLampConverterCorp = b.PLampConverterCorp;
  PLampPass = b.PLampPass;
  m_defNet = m_net;
  m_defLamp = m_lamp;
  m_defCommands = m_commands;
}

void CKorvMlMnFilter::Copy(const CKorvMlMnFilter& o) {
  // The shared notification settings.
  m_strInstallPath = o.m_strInstallPath;
  m_vars.RemoveAllObjects();
  if (auto v = o.m_vars.Clone()) m_vars = std::move(*v);
  m_strKind = o.m_strKind;
  UseMail = o.UseMail;
  m_mailAddrs = o.m_mailAddrs;
  m_mailMsgs = o.m_mailMsgs;
  m_bMailAttach = o.m_bMailAttach;
  m_strMailAttachFile = o.m_strMailAttachFile;
  UseNet = o.UseNet;
  m_net = o.m_net;
  NetSenderAddr = o.NetSenderAddr;
  NetSenderPort = o.NetSenderPort;
  UsePLamp = o.UsePLamp;
  m_lamp = o.m_lamp;
  PLampComNo = o.PLampComNo;
  PLampChannelNo = o.PLampChannelNo;
  PLampRelayCorp = o.PLampRelayCorp;
  PLampRemote = o.PLampRemote;
  PLampType = o.PLampType;
  PLampAddr = o.PLampAddr;
  PLampPass = o.PLampPass;
  PLampConverterCorp = o.PLampConverterCorp;
  UseCommand = o.UseCommand;
  m_commands = o.m_commands;
  UseMessenger = o.UseMessenger;
  MessengerTo = o.MessengerTo;
  m_strMessengerMsg = o.m_strMessengerMsg;
  m_bNoLimitation = o.m_bNoLimitation;
  m_bJapanese = o.m_bJapanese;
  m_defNet = o.m_defNet;
  m_defLamp = o.m_defLamp;
  m_defCommands = o.m_defCommands;
  // The filter's own values.
  m_strAccount = o.m_strAccount;
  m_strAccountComment = o.m_strAccountComment;
  m_nMonitorType = o.m_nMonitorType;
  m_strSection = o.m_strSection;
  MMonCal = o.MMonCal;
  MMonCalFile = o.MMonCalFile;
  MMonSch = o.MMonSch;
  MMonSchFile = o.MMonSchFile;
  MailAddress = o.MailAddress;
  UseFilter = o.UseFilter;
  FilterComment = o.FilterComment;
  FilterAndOr = o.FilterAndOr;
  NoLimitation = o.NoLimitation;
  SaveReceivedMail = o.SaveReceivedMail;
  DeleteServerMail = o.DeleteServerMail;
  MailReturn = o.MailReturn;
  MailRetWeek = o.MailRetWeek;
  MailRetHoliday = o.MailRetHoliday;
  MailRetFile = o.MailRetFile;
  RetFileHoliday = o.RetFileHoliday;
  MailRetSchedule = o.MailRetSchedule;
  MailRetSchFile = o.MailRetSchFile;
  ReplyToAddress = o.ReplyToAddress;
  MailRetFromAddr = o.MailRetFromAddr;
  MailRetAddTitlePrefix = o.MailRetAddTitlePrefix;
  MailRetTitlePrefix = o.MailRetTitlePrefix;
  MailForward = o.MailForward;
  MailFwWeek = o.MailFwWeek;
  MailFwHoliday = o.MailFwHoliday;
  MailFwAddr = o.MailFwAddr;
  FwAddrTypeWeek = o.FwAddrTypeWeek;
  FwAddrTypeHoliday = o.FwAddrTypeHoliday;
  FwAddrHoliday = o.FwAddrHoliday;
  MailFwSchedule = o.MailFwSchedule;
  MailFwSchFile = o.MailFwSchFile;
  ToInformation = o.ToInformation;
  MailFwAddTitlePrefix = o.MailFwAddTitlePrefix;
  MailFwTitlePrefix = o.MailFwTitlePrefix;
  MailFwFromAddr = o.MailFwFromAddr;
  MailFwReplyToAddr = o.MailFwReplyToAddr;
  MailFwPriorityType = o.MailFwPriorityType;
  MailFwPriorityLevel = o.MailFwPriorityLevel;
  ReadMail = o.ReadMail;
  UseSound = o.UseSound;
  Sound = o.Sound;
  ConfirmWeek = o.ConfirmWeek;
  ConfirmHoliday = o.ConfirmHoliday;
  MmonCatcher = o.MmonCatcher;
  MmonMsnger = o.MmonMsnger;
  MmonTEL = o.MmonTEL;
  MmonFAX1 = o.MmonFAX1;
  MmonBoard = o.MmonBoard;
  MmonSpeech = o.MmonSpeech;
  m_conditions = o.m_conditions;
  m_fieldNames = o.m_fieldNames;
  m_log = o.m_log;
}

std::unique_ptr<CKorvMlMnFilter> CKorvMlMnFilter::Clone() const {
  auto f = std::make_unique<CKorvMlMnFilter>(m_strAccount, m_strAccountComment, m_nMonitorType);
  f->Copy(*this);
  return f;
}

}  // namespace korv::mailmon
