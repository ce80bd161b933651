// The order of a filter's actions and the message variables of a mail.
#include "korvmailmon/actions.h"

#include "KvNotify.h"

#include "korvmailmon/fieldnames.h"
#include "korvmailmon/logs.h"
#include "korvmailmon/match.h"

namespace korv::mailmon {

using helpers::CKorvMsgVar;

FilterMailView MakeFilterView(const CKorvMlMnMail& mail) {
  FilterMailView v;
  v.Subject = mail.Subject;
  v.From = mail.From;
  v.To = mail.To;
  v.Cc = mail.Cc;
  v.ReplyTo = mail.ReplyTo;
  v.Priority = mail.Priority;
  v.DispositionNotificationRequested = mail.DispositionNotificationRequested;
  v.DeliveryStatus = mail.DeliveryStatus;
  mail.GetMailBodyArray(&v.TextBody);
  mail.GetMailHeaderArray(&v.Header);
  return v;
}

namespace {

MailFieldSettings FieldSettings(const CKorvMlMnFilter& f) {
  MailFieldSettings s;
  s.UseNet = f.UseNet;
  s.NetUserInfoType = f.m_net.NetUserInfoType;
  s.NetUserInfo = f.m_net.NetUserInfo;
  s.UseNetSetting = f.m_net.UseNetSetting;
  s.NetTelMsg = f.m_net.NetTelMsg;
  s.NetBellMsgType = f.m_net.NetBellMsgType;
  s.NetBellMsg = f.m_net.NetBellMsg;
  s.NetMessage = f.m_net.NetMessage;
  s.NetBoardMsgType = f.m_net.NetBoardMsgType;
  s.NetBoardMsg = f.m_net.NetBoardMsg;
  s.NetFaxMsg = f.m_net.NetFaxMsg;
  s.NetDtopFrame = f.m_net.NetDtopFrame;
  s.NetDtopWavFile = f.m_net.NetDtopWavFile;
  s.NetDtopReadMessage = f.m_net.NetDtopReadMessage;
  s.UseMail = f.UseMail;
  s.MailEntries = f.m_mailMsgs;
  s.UseCommand = f.UseCommand;
  s.CommandEntries = f.m_commands;
  s.MailReturn = f.MailReturn;
  s.MailRetWeek = f.MailRetWeek;
  s.MailRetFile = f.MailRetFile;
  s.MailRetHoliday = f.MailRetHoliday;
  s.RetFileHoliday = f.RetFileHoliday;
  return s;
}

// One variable per body line that gives the field; the first one added is
// the one the expansion uses.
void AddFieldVars(CKorvMlMnFilter& f, size_t from, const std::vector<std::string>& body) {
  for (size_t i = from; i < f.m_fieldNames.size(); ++i) {
    const std::string& name = f.m_fieldNames[i];
    for (const std::string& line : body)
      if (auto v = GetFieldValueFromMailBody(name, line))
        f.m_vars.Add(std::make_unique<CKorvMsgVar>(std::string(kFieldVarStart) + name + "~", *v));
  }
}

// A mail value used inside a file-name setting must stay one name part: a
// value with a separator, "." or "..", or a control character would let the
// mail choose another file. Such a setting is dropped for this mail.
bool UnsafeNamePart(const std::string& v) {
  if (v == "." || v == "..") return true;
  for (const char c : v)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

void GuardFileSettings(CKorvMlMnFilter& f) {
  auto marked = f.m_vars.Clone();
  for (auto& v : *marked)
    if (v && v->m_nKind == CKorvMsgVar::kText && UnsafeNamePart(v->m_strValue)) v->m_strValue = "\x01";
  // Each setting named by its key, as the notification block's table spells it.
  auto guard = [&](std::string& setting, std::string_view key) {
    if (setting.find('~') == std::string::npos) return;
    if (helpers::ExpandVariables(*marked, setting).find('\x01') == std::string::npos) return;
    f.Log("%s: Mail Value Not Allowed In File Name. Key[%.*s] File[%s]", "Notify", static_cast<int>(key.size()),
          key.data(), setting.c_str());
    setting.clear();
  };
  using C = TKorvNotifyCmn;
  mon::LevelNetSettings& n = f.m_net;
  guard(n.NetTelMsg, KorvNotifyKey(&C::NetTelMsg));
  if (n.NetBellMsgType == 0) guard(n.NetBellMsg, KorvNotifyKey(&C::NetBellMsg));
  guard(n.NetMessage, KorvNotifyKey(&C::NetMessage));
  if (n.NetBoardMsgType == 1) guard(n.NetBoardMsg, KorvNotifyKey(&C::NetBoardMsg));
  guard(n.NetFaxMsg, KorvNotifyKey(&C::NetFaxMsg));
  guard(n.NetDtopReadMessage, KorvNotifyDesktopKey<&TKorvNotifyDesktop::ReadMessage>());
  guard(n.NetDtopWavFile, KorvNotifyDesktopKey<&TKorvNotifyDesktop::WavFile>());
  for (auto& frame : n.NetDtopFrame) guard(frame, KorvNotifyListEntryPrefix(TKorvNotifyList::Frames));
  if (n.NetUserInfoType == 1) guard(n.NetUserInfo, KorvNotifyKey(&C::NetUserInfo));
  for (auto& m : f.m_mailMsgs) guard(m, KorvNotifyListEntryPrefix(TKorvNotifyList::Mails));
}

void Msg(int number, uint32_t seq, const CKorvMlMnFilter& f, std::initializer_list<std::string_view> more = {}) {
  switch (more.size()) {
    case 0: MsgPut(number, seq, {f.m_strAccount, f.FilterComment}); break;
    default: MsgPut(number, seq, {f.m_strAccount, f.FilterComment, *more.begin()}); break;
  }
}

}  // namespace

void FillVariables(CKorvMlMnFilter& f, uint32_t seqNo, const CKorvMlMnMail& mail, const std::string& correspondAddr,
                   bool commandSet) {
  f.m_vars.RemoveAllObjects();
  std::vector<std::string> body, header, raw;
  mail.GetMailBodyArray(&body);
  auto text = [&](const char* name, const std::string& value) {
    f.m_vars.Add(std::make_unique<CKorvMsgVar>(name, value));
  };
  auto list = [&](const char* name, const std::vector<std::string>& lines) {
    f.m_vars.Add(std::make_unique<CKorvMsgVar>(name, lines));
  };
  text("~MailSubject~", mail.Subject);
  text("~MailSenderName~", mail.SenderName);
  text("~MailSenderAddr~", mail.SenderAddr);
  if (!commandSet) {
    list("~RecievedMail~", body);
    list("~ReceivedMail~", body);
  }
  text("~MailMonAccount~", f.m_strAccount);
  text("~MailMonAddress~", f.MailAddress);
  text("~MailMonFilter~", f.FilterComment);
  text("~MailMonType~", f.m_nMonitorType == 1 ? "POP3" : "MTA");
  text("~MailMonNumber~", std::to_string(seqNo));
  text("~MailMonCorrespondAddress~", correspondAddr);
  text("~MailMonComment~", f.m_strAccountComment);
  text("~MailMonComment2~", "\"" + f.m_strAccountComment + "\"");
  text("~ReceivedMailTo~", mail.To);
  text("~ReceivedMailCc~", mail.Cc);
  text("~ReceivedMailReplyTo~", mail.ReplyTo);
  text("~ReceivedMailPriority~", mail.PriorityText());
  text("~ReceivedMailDate~", mail.Date);
  text("~ReceivedMailMessage-ID~", mail.MessageId);
  text("~ReceivedMailX-Mailer~", mail.XMailer);
  if (commandSet) {
    AddFieldVars(f, 0, body);
    return;
  }
  mail.GetMailHeaderArray(&header);
  mail.GetMailRawBodyArray(&raw);
  list("~ReceivedMailHeader~", header);
  list("~ReceivedMailBody~", raw);
  f.m_fieldNames.clear();
  const MailFieldSettings s = FieldSettings(f);
  CollectFieldNamesFirst(s, f.m_fieldNames,
                         [&f](const std::string& t) { return helpers::ExpandVariables(f.m_vars, t); });
  AddFieldVars(f, 0, body);
  const size_t first = f.m_fieldNames.size();
  CollectFieldNamesSecond(s, f.m_fieldNames);
  AddFieldVars(f, first, body);
}

bool Notify(CKorvMlMnFilter& f, uint32_t seqNo, const CKorvMlMnMail& mail, const std::tm& now,
            const std::string& correspondAddr, int& relayDone, MailMonContext& ctx) {
  f.Log("%s: Start Notify. Filter[%s], Mail[%s]", "Notify", f.FilterComment.c_str(), mail.Subject.c_str());
  f.m_bJapanese = true;  // net requests carry "-sl ja"
  if (f.MailForward) {
    switch (ToForwardMail(f, mail, now, correspondAddr, relayDone, ctx)) {
      case kForwardDone: Msg(1815, seqNo, f); break;
      case kForwardFailed: Msg(1816, seqNo, f); break;
      case kForwardSchedule: Msg(1817, seqNo, f); break;
      case kForwardLocalServer: Msg(1830, seqNo, f); break;
      default: break;
    }
  }
  if (f.UseSound) Msg(ToPlaySound(f) ? 1820 : 1821, seqNo, f);
  if (f.ReadMail) Msg(ToReadMail(f, mail) ? 1818 : 1819, seqNo, f);
  if (f.UsePLamp) Msg(f.NotifyToPLamp() ? 1810 : 1811, seqNo, f, {"パトランプ"});
  FillVariables(f, seqNo, mail, correspondAddr, false);
  if (f.MailReturn) {
    switch (ToReplyMail(f, mail, now, correspondAddr)) {
      case kReplyDone: Msg(1812, seqNo, f); break;
      case kReplyFailed: Msg(1813, seqNo, f); break;
      case kReplySchedule: Msg(1814, seqNo, f); break;
      case kReplyWatched: Msg(1828, seqNo, f); break;
      default: break;
    }
  }
  GuardFileSettings(f);
  // The medium's text after its operation: it names what dialcmd would refuse.
  auto report = [&](int sent, const char* medium) { Msg(sent ? 1810 : 1811, seqNo, f, {f.MediumText(medium)}); };
  if (f.UseNet) report(f.NotifyToNet(), "連絡網");
  if (f.UseMail) report(f.NotifyExToMail(), "メール");
  if (f.UseMessenger) report(f.NotifyToMessanger(), "メッセンジャー通知");
  FillVariables(f, seqNo, mail, correspondAddr, true);
  if (f.UseCommand) ToCmd(f, seqNo, mail);
  f.m_vars.RemoveAllObjects();
  return true;
}

}  // namespace korv::mailmon
