// A mail filter of a mail monitor account: the conditions that pick a
// received mail and everything done with a picked mail (notifications
// through the shared monitor-group settings, reply, forward or relay,
// sound, read-aloud, commands, keeping the mail). Read from the account's
// definition file: section "Own" for the account's values, then the
// filter's own section ("_Filter_Default" or "Filter...").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvhelpers/korvhelpers.h"
#include "korvmon/monitorgroup.h"

namespace korv::mailmon {

// What the filter conditions look at in one parsed mail.
struct FilterMailView {
  std::string Subject, From, To, Cc, ReplyTo;
  int Priority = 0;
  bool DispositionNotificationRequested = false;
  bool DeliveryStatus = false;
  std::vector<std::string> TextBody;  // the text body lines
  std::vector<std::string> Header;    // the header lines up to the first empty line
};

// Debug-log sink of a filter and its conditions: one line, no line end.
using FilterLogSink = std::function<void(const std::string& line)>;

// One stored condition: "target,operator,ignore case,ignore width,text,
// priority,read receipt,delivery status,numeric,field name".
class CKorvMlMnCondition {
 public:
  enum Target { kSubject = 0, kFrom, kBody, kHeader, kTo, kCc, kReplyTo, kPriority, kReceipt, kDelivery, kBodyField };
  // Reads the stored value. Fewer than four fields give a condition of no
  // known target (it neither matches nor fails by itself).
  static CKorvMlMnCondition FromStored(const std::string& value);
  // The test of one target text; logs one line through log.
  bool IsMatch(const std::string& target, const FilterLogSink& log) const;
  // The debug-log texts of the target kind and of the operator.
  std::string TargetText() const;
  std::string OperatorText() const;

  int m_nTarget = -1;
  int m_nOperator = 0;
  bool m_bIgnoreCase = false;
  bool m_bIgnoreWidth = false;
  std::string m_strText;
  int m_nPriority = 0;
  int m_nReceipt = 0;
  int m_nDelivery = 0;
  bool m_bNumeric = false;
  std::string m_strFieldName;
};

class CKorvMlMnConditionList : public std::vector<CKorvMlMnCondition> {
 public:
  // ConditionCount and FlCondition0.. of the section, in order.
  void Load(const helpers::CKorvProfile& ini, const std::string& section);
};

// One forward read-confirmation block (working days or holidays).
struct MailFwConfirm {
  bool UseMailConfirm = false;
  bool ConfirmReply = false;
  std::string ReplyAddr;
  int ReplyRequestMsgType = 0;
  std::string ReplyRequestMsg;
  bool RequestMDN = false;
  bool ConfirmWeb = false;
  int WebRequestMsgType = 0;
  std::string WebRequestMsg;
};

class CKorvMlMnFilter : public mon::CMonitorGroup {
 public:
  CKorvMlMnFilter(std::string account, std::string accountComment, int monitorType);

  // Reads section "Own", then the filter's section: its own keys, the two
  // confirmation blocks, the notification settings and the conditions.
  void Load(const helpers::CKorvProfile& ini, const std::string& section);
  void Copy(const CKorvMlMnFilter& other);
  std::unique_ptr<CKorvMlMnFilter> Clone() const;

  // The match test: off never matches, no condition always does; then the
  // conditions in order, ended early by the first false (all must hold) or
  // the first true (one suffices).
  bool IsMatch(const FilterMailView& mail) const;

  // The notification keys of the section last given to Load.
  void ReadNotifySettings(const helpers::CKorvProfile& ini) override;
  void LogPrintf(const char* format, va_list args) override;
  void SetLogSink(FilterLogSink sink) { m_log = std::move(sink); }
  const FilterLogSink& LogSink() const { return m_log; }

  // ---- given by the account ----
  std::string m_strAccount;
  std::string m_strAccountComment;
  int m_nMonitorType = 0;  // 0 MTA box, 1 POP3
  std::string m_strSection;

  // ---- section Own ----
  bool MMonCal = false;
  std::string MMonCalFile;
  bool MMonSch = false;
  std::string MMonSchFile;
  std::string MailAddress;

  // ---- the filter's section ----
  bool UseFilter = true;
  std::string FilterComment;
  int FilterAndOr = 0;
  int NoLimitation = 0;
  int SaveReceivedMail = 2;
  int DeleteServerMail = 2;
  bool MailReturn = false;
  bool MailRetWeek = false;
  bool MailRetHoliday = false;
  std::string MailRetFile;
  std::string RetFileHoliday;
  bool MailRetSchedule = false;
  std::string MailRetSchFile;
  std::string ReplyToAddress;
  std::string MailRetFromAddr;
  bool MailRetAddTitlePrefix = false;
  std::string MailRetTitlePrefix;
  bool MailForward = false;
  bool MailFwWeek = false;
  bool MailFwHoliday = false;
  std::string MailFwAddr;
  int FwAddrTypeWeek = 0;
  int FwAddrTypeHoliday = 0;
  std::string FwAddrHoliday;
  bool MailFwSchedule = false;
  std::string MailFwSchFile;
  bool ToInformation = true;
  bool MailFwAddTitlePrefix = false;
  std::string MailFwTitlePrefix;
  std::string MailFwFromAddr;
  std::string MailFwReplyToAddr;
  int MailFwPriorityType = 1;
  int MailFwPriorityLevel = 1;
  bool ReadMail = false;
  bool UseSound = false;
  std::string Sound;
  MailFwConfirm ConfirmWeek;
  MailFwConfirm ConfirmHoliday;

  // The mail-monitor standard message files (empty: none configured).
  std::string MmonCatcher, MmonMsnger, MmonTEL, MmonFAX1, MmonBoard, MmonSpeech;

  CKorvMlMnConditionList m_conditions;
  // Names used as ~MailMonField:<name>~ by the filter's texts.
  std::vector<std::string> m_fieldNames;

 private:
  FilterLogSink m_log;
};

}  // namespace korv::mailmon
