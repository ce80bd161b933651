// The reply to a received mail.
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "korv/filemode.h"
#include "korv/path.h"
#include "korvhelpers/tempfile.h"
#include "korvmailmon/actions.h"
#include "korvmailmon/match.h"
#include "korvmon/reqqueue.h"
#include "korvmon/schedule.h"

namespace korv::mailmon {

namespace {

// A header value written into a mail file stays on its own line: line
// breaks and other control characters of a received value become blanks.
std::string HeaderValue(std::string v) {
  for (char& c : v)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return v;
}

// "+"-joined message files as stored (Windows-style paths mapped).
std::string MapFileList(const std::string& files) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t plus = files.find('+', start);
    if (start) out += '+';
    out += path::MapWindowsPath(files.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) return out;
    start = plus + 1;
  }
}

}  // namespace

std::string CalendarPath(const CKorvMlMnFilter& f) {
  if (f.MMonCal) return path::Join(f.m_strInstallPath, "service/lib/mailchk/" + f.MMonCalFile);
  return path::Join(f.m_strInstallPath, "service/lib/calender/calgrp.000");
}

std::string MailChkPath(const CKorvMlMnFilter& f, const std::string& name) {
  return path::Join(f.m_strInstallPath, "service/lib/mailchk/" + name);
}

std::optional<std::string> ReplyAddress(const std::string& target) {
  const size_t lt = target.find('<');
  if (lt == std::string::npos) return target;
  const size_t gt = target.find('>', lt + 1);
  if (gt == std::string::npos) return std::nullopt;
  return target.substr(lt + 1, gt - lt - 1);
}

int ToReplyMail(CKorvMlMnFilter& f, const CKorvMlMnMail& mail, const std::tm& now, const std::string& correspondAddr) {
  static const char* op = "ToReplyMail";
  f.Log("%s: Start Reply-Mail. Filter[%s], Mail[%s]", op, f.FilterComment.c_str(), mail.Subject.c_str());
  const std::string target = !mail.ReplyTo.empty() ? mail.ReplyTo : mail.From;
  if (target.empty()) {
    f.Log("%s: Reply To Addr Not Found. From[%s], ReplyTo[%s]", op, mail.From.c_str(), mail.ReplyTo.c_str());
    return kReplyFailed;
  }
  if (ContainsNoCase(target, f.MailAddress)) {
    f.Log("%s: Reply-To is Monitoring Addr. Reply-To[%s], Mon[%s]", op, target.c_str(), f.MailAddress.c_str());
    return kReplyWatched;
  }
  if (ContainsNoCase(target, correspondAddr)) {
    f.Log("%s: Reply-To is Monitoring Addr. Reply-To[%s], Mail[%s]", op, target.c_str(), correspondAddr.c_str());
    return kReplyWatched;
  }
  const std::optional<std::string> addr = ReplyAddress(target);
  if (!addr) {
    f.Log("%s: Mail Addr Not Found. Addr[%s]", op, target.c_str());
    return kReplyFailed;
  }
  // The address becomes one argument of the request command: anything but a
  // plain address is refused.
  if (!IsPlainAddrSpec(*addr)) {
    f.Log("%s: Reply Mail Not Execute. Not a Mail Addr[%s]", op, addr->c_str());
    return kReplyFailed;
  }
  const bool workday = mon::IsMonitorDay(CalendarPath(f), now);
  const char* day = workday ? "Weekday" : "Holiday";
  const bool on = workday ? f.MailRetWeek : f.MailRetHoliday;
  const std::string& files = workday ? f.MailRetFile : f.RetFileHoliday;
  if (!on) {
    f.Log("%s: Reply Mail Not Execute. Check[%s]", op, day);
    return kReplyNotDone;
  }
  if (files.empty()) {
    f.Log("%s: Reply Mail Not Execute. ReplyFile(%s) None.", op, day);
    return kReplyNotDone;
  }
  if (f.MailRetSchedule && !f.MailRetSchFile.empty() &&
      !mon::CheckSchedule(MailChkPath(f, f.MailRetSchFile), workday, now)) {
    f.Log("%s: Reply Mail Not Execute. Check[Reply Schedule]", op);
    return kReplySchedule;
  }
  const std::string subject = HeaderValue(mail.Subject);
  const std::string from = HeaderValue(!f.MailRetFromAddr.empty() ? f.MailRetFromAddr : correspondAddr);
  const std::string replyTo = HeaderValue(!f.ReplyToAddress.empty()    ? f.ReplyToAddress
                                          : !f.MailRetFromAddr.empty() ? f.MailRetFromAddr
                                                                       : correspondAddr);
  const std::vector<std::string> heads = {
      f.MailRetTitlePrefix.empty() ? "Subject: " + subject : "Subject: " + f.MailRetTitlePrefix + " " + subject,
      "From: " + from, "Reply-To: " + replyTo, ""};
  std::string file;
  try {
    std::error_code ec;
    ec = korv::files::MakeFolder(f.TempFolder()) ? std::error_code() : std::error_code(errno, std::generic_category());
    file = helpers::WriteLinesToNewFile(f.m_vars, MapFileList(files), f.TempFolder(), &heads, {}, ".txt", "MAR");
  } catch (const helpers::CKorvFileException& e) {
    f.Log("%s: CFileException!! m_cause=%d m_lOsError=%d m_strFileName=[%s]", op, e.m_cause, e.m_lOsError,
          e.m_strFileName.c_str());
    return kReplyFailed;
  }
  const std::vector<std::string> argv = {f.ProgramFile("dialcmd"), "+nolimitation", "+mailmon_replymail", "-e", *addr,
                                         "-fm", file, "-d"};
  const std::string shown = mon::DisplayCommand(argv);
  if (const std::string why = mon::RequestRefusal(argv); !why.empty()) {
    f.Log("%s: dialcmd Refuses The Request. %s Cmd[%s]", op, why.c_str(), shown.c_str());
    ::unlink(file.c_str());
    return kReplyFailed;
  }
  if (mon::QueueCommand("Dialcmd", argv, 0)) {
    f.Log("%s: dialcmd Entry Success. Cmd[%s]", op, shown.c_str());
    return kReplyDone;
  }
  f.Log("%s: dialcmd Entry Error. Code[%d] Cmd[%s]", op, errno, shown.c_str());
  ::unlink(file.c_str());
  return kReplyFailed;
}

}  // namespace korv::mailmon
