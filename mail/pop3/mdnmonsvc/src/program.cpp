/*
 * Run reads the mailbox entries from network.dat, starts one thread with its own POP3 session per
 * entry and waits for the stop event. A thread polls its mailbox at an interval: log in, list, and
 * sort each mail by its Content-Type into delivery reports and possible confirmations. Both kinds
 * meet in Update_MailStatus, which changes a record under the record file's lock once key, accept
 * number and address fit. Informing, logging, replying and resending follow after that lock is
 * released. The threads share P(), whose paths and IPv6 flag are set before the first of them
 * starts.
 */
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "korv/front.h"
#include "korv/filemode.h"
#include "cmdqueue.h"
#include "iplib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korv/text.h"
#include "korvdat.h"
#include "korvmail/boxes.h"
#include "korvmail/dbglog.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "korvmon/frame.h"
#include "korvrecords/textfield.h"
#include "mdnlib.h"
#include "mdnmonsvc/mdnmonsvc.h"
#include "strcipher.h"
#include "strlistlib.h"

namespace fs = std::filesystem;
using korv::pop3::CPop3Session;

namespace korv::mdnmon {

namespace {

constexpr const char* kStopEventName = "KorvaneServiceStopEvent";
constexpr const char* kSection = "Mail_Confirm";
constexpr int kMaxThreads = 64;
// The session code that selects the certificate wording of message 1502; other codes get the plain
// connection text.
constexpr int kCertInvalid = 1020;

// The text is cut at 2047 bytes by the buffer. The attribute has the compiler check the arguments
// against the format, which varargs alone would not.
void Dbg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Dbg(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  P().debugLog.Put(buf);
}

// A text for a log line: UTF-8 as it is, bytes that are no UTF-8 (a raw
// header from the wire) read as CP932.
std::string L(const std::string& text) {
  return korv::codec::IsValidUtf8(text) ? text : korv::codec::TextFileToUtf8(text);
}

// Leading digits are enough: "12x" gives 12. An absent or empty value, or one that does not start
// with a number, gives def, because strtol then leaves end at the start.
int IniInt(const char* key, int def) {
  const std::string v =
      korv::profile::GetString(P().networkDat, std::string_view(kSection), std::string_view(key), "", 64).text;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  return end == v.c_str() ? def : static_cast<int>(n);
}

// Local time. The unsigned stamp is widened to time_t, so values above 2^31 do not turn negative;
// localtime_r is used because several mailbox threads may format at once.
std::string TimeText(uint32_t t) {
  std::time_t tt = t;
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d-%H:%M:%S", &tm);
  return buf;
}

// One record has one report name: AcceptID 7 with ID 42 gives DSNM_7_42.txt. Save_DSNMail creates
// the file and Check_NoticeOfOpenMail removes it under the same name, so both must build it here.
std::string DsnmPath(const MailStatusRec& rec) {
  char name[64];
  std::snprintf(name, sizeof name, "DSNM_%d_%u.txt", rec.AcceptID, rec.ID & MLCF_ID_MASK);
  return korv::path::Join(P().errFolder, name);
}

// The record's subject text (the saved one, else the record's field).
std::string RecordSubject(const MailStatusRec& rec) {
  // The library's string belongs to the caller and is released with free, hence the copy; null
  // means that the record's own field is used.
  if (char* s = MDNREC_GetMailSubject(&rec)) {
    std::string out(s);
    std::free(s);
    return out;
  }
  return korv::records::ArrayText(rec.Subject);
}

std::string UserOrAddress(const MailStatusRec& rec) {
  std::string u = korv::records::ArrayText(rec.UserName);
  return u.empty() ? korv::records::ArrayText(rec.ToAddr) : u;
}

// For mails that confirmed nothing. With deleteHandled 0 they stay on the server and are read
// again at the next poll. Confirmed mails and delivery reports do not come through here and are
// deleted whatever the setting says.
void DeleteBySetting(MailMonParm& m, CPop3Session& s, int no) {
  if (!m.deleteHandled) return;
  if (s.Dele(no) != 0) Dbg("%s: Fail in Delete Mail in Server. MailNo = %d", "Check_NoticeOfOpenMail", no);
}

// Filled by Update_MailStatus and meaningful after it has answered true. The two last fields hold
// the state before the record was overwritten, for the reply template.
struct Confirmer {
  std::string address;   // the address that matched
  std::string last;      // earlier confirmer, empty at the first confirmation
  uint32_t lastTime = 0;
};

// kind 1: confirmation by an answer from one of the candidates; kind 2:
// delivery error reported for one of them.
// origId: the Original-Message-ID a disposition notification names (empty: none).
bool Update_MailStatus(uint32_t mailId, int acceptId, const char* keyHex, const std::vector<std::string>& candidates,
                       int kind, MailStatusRec& rec, Confirmer& who, const std::string& origId = std::string()) {
  const char* me = "Update_MailStatus";
  // The lock covers reading, checking and writing, so that no other holder of it can change the
  // record between GetMailStatus and SetMailStatus.
  void* lock = LockMailConfRecFile();
  if (!lock) {
    Dbg("%s: Fail in LockMailConfRecFile(). Code = %d", me, errno);
    return false;
  }
  // Releases the lock on every return below, refused mails included.
  struct Unlock {
    void* h;
    ~Unlock() { UnLockMailConfRecFile(h); }
  } unlock{lock};
  // rec is input as well as output: its ID selects the record to read, and the rest is cleared
  // first.
  std::memset(&rec, 0, sizeof rec);
  rec.ID = mailId;
  // An ID of 0 is what a mail without a tagged subject arrives with; it is refused before any
  // lookup.
  if (mailId == 0 || !GetMailStatus(&rec)) {
    Dbg("%s: Fail in Get Mail Status Record. Code = %d, ID = %u", me, errno, mailId);
    return false;
  }
  // The stored ID has further bits outside the mask, so it is masked before it is compared; mailId
  // has to come without them.
  if ((rec.ID & MLCF_ID_MASK) != mailId) {
    Dbg("%s: Mail Status Record Not Found. ID = %u, MConf = %u", me, mailId, rec.ID & MLCF_ID_MASK);
    return false;
  }
  // Only the holder of the record's key can confirm it or report on it.
  if (!keyHex || !*keyHex || !CheckMailStatusKey(mailId, keyHex)) {
    Dbg("%s: Mail Key Not Equal. ID = %u", me, mailId);
    return false;
  }
  // A subject tag brings one byte of the number, a delivery report may bring all of it. For
  // AcceptID 300 (300 & 0xFF = 44) both 44 and 300 fit, while 556 does not, since values above 255
  // must be equal in full.
  const bool acceptOk = acceptId > 255 ? acceptId == rec.AcceptID : acceptId == (rec.AcceptID & 0xFF);
  if (!acceptOk) {
    Dbg("%s: Mail AcceptID Not Equal. ID = %u, MConf = %d(%d)", me, mailId, rec.AcceptID, acceptId);
    return false;
  }
  // A report about another mail confirms nothing, even with this mail's tag.
  if (!origId.empty() && CheckMailStatusMessageID(mailId, origId.c_str()) == 0) {
    // Reached for the answer 0 alone; any other answer, like an empty origId, lets the update go
    // on.
    Dbg("%s: Original-Message-ID Not Equal. ID = %u, Original-Message-ID[%s]", me, mailId, L(origId).c_str());
    return false;
  }
  const std::string mconf = korv::records::ArrayText(rec.ToAddr);
  who.address.clear();
  // The first candidate that is a recorded destination wins and ends the loop. An address that
  // passes is never empty, so who.address also serves as the found mark.
  for (size_t i = 0; i < candidates.size() && who.address.empty(); ++i) {
    if (IsRecordedDestination(rec, candidates[i])) {
      who.address = candidates[i];
    } else if (kind == 1) {
      // The wording relies on the order of the caller's list: index 0 is From, the next one
      // Reply-To.
      Dbg(i == 0 ? "%s: Mail From Addr Not Found. From[%s] MConf[%s]" : "%s: Mail Reply-To Addr Not Found. Reply-To[%s] MConf[%s]",
          me, L(candidates[i]).c_str(), L(mconf).c_str());
    }
  }
  if (who.address.empty()) {
    if (kind == 2) Dbg("%s: Mail Error Addr Not Found. MConf[%s]", me, L(mconf).c_str());
    return false;
  }
  if (kind == 1) {
    // The earlier confirmation is copied before the fields below overwrite it. A record opened by
    // web first and answered now gives last "*** WEB ***" with the web confirmation's time.
    if (rec.OpenStatus == 1) {
      who.last = rec.OpenMeans == MLCF_OPEN_BY_WEB    ? "*** WEB ***"
                 : rec.OpenMeans == MLCF_OPEN_BY_HAND ? "*** MANUAL ***"
                                                      : korv::records::ArrayText(rec.ConfirmAddr);
      who.lastTime = rec.ConfirmTime;
    } else {
      // At the first confirmation the answer shows that the mail arrived, so a delivery error or
      // resending state left in the record gives way to sent.
      rec.SendStatus = MLCF_SEND_SENT;
    }
    rec.OpenStatus = 1;
    rec.OpenMeans = MLCF_OPEN_BY_REPLY;
    rec.ConfirmTime = static_cast<uint32_t>(std::time(nullptr));
    // In the record's one form, as its readers take it.
    (void)korv::records::SetArrayText(rec.ConfirmAddr, who.address);
  } else {
    // A delivery error changes the send state alone; an earlier confirmation in the record stays.
    rec.SendStatus = MLCF_SEND_DELIVERY_ERROR;
  }
  // When the write fails, rec already has the new values in memory though the file does not;
  // callers must not use it after false.
  if (!SetMailStatus(&rec)) {
    Dbg("%s: Fail in Set Mail Status Record. Code = %d, ID = %u", me, errno, mailId);
    return false;
  }
  return true;
}

// One pass from left to right: inserted values are not searched again, so a subject that contains
// "~MConf-ID~" stays as it is. With ID 42 "No. ~MConf-ID~" becomes "No. 42"; a "~" that starts no
// known name is copied. Every name ends with "~", so none is the beginning of another and their
// order does not matter.
std::string Expand(std::string line, const std::vector<std::pair<std::string, std::string>>& vars) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    bool hit = false;
    if (line[i] == '~') {
      for (const auto& [name, value] : vars) {
        if (line.compare(i, name.size(), name) == 0) {
          out += value;
          i += name.size();
          hit = true;
          break;
        }
      }
    }
    if (!hit) out += line[i++];
  }
  return out;
}

// Runs after the record has been updated, so a failure here is logged and leaves the confirmation
// in force. The temporary file is removed on each failure after its creation, but kept on success,
// because the queued command still has to read it.
void Reply_ConfirmMail(const MailStatusRec& rec, const std::string& from, const std::string& replyTo,
                       const Confirmer& who) {
  const char* me = "Reply_ConfirmMail";
  const char* key = "Setting\\CustomFile\\MConfReplyMail";
  auto tmplName = korv::mail::RegString(key, "CustomFileName");
  if (!tmplName || tmplName->empty()) {
    Dbg("%s: Fail in ReplyMail Template. Code = %d, Key[%s]", me, 2, key);
    return;
  }
  // Reply-To comes before From. Either one is text from a mail header, so it must be a single bare
  // address before it becomes an argument of mailsendcmd.
  const std::string to = replyTo.empty() ? from : replyTo;
  if (!IsAddrSpec(to)) {
    Dbg("%s: Invalid Reply Address. [%s]", me, L(to).c_str());
    return;
  }
  const std::string tmplPath = korv::path::Join(P().instPath, korv::path::MapWindowsPath(*tmplName));
  const std::string tempDir = korv::path::Join(P().instPath, "temp");
  std::error_code ec;
  ec = korv::files::MakeFolder(tempDir) ? std::error_code() : std::error_code(errno, std::generic_category());
  auto tmp = korv::mail::CreateTempFileWithExt(tempDir, "MDN", ".txt");
  if (!tmp) {
    Dbg("%s: Fail in Create TempFile.", me);
    return;
  }
  std::ifstream in(tmplPath, std::ios::binary);
  if (!in) {
    Dbg("%s: Fail in Open Template File. Code = %d, File[%s]", me, errno, tmplPath.c_str());
    fs::remove(*tmp, ec);
    return;
  }
  // The ID is shown without the bits outside the mask. At a first confirmation the last date stays
  // empty; TimeText of 0 would print the start of the epoch.
  const std::vector<std::pair<std::string, std::string>> vars = {
      {"~MConf-ID~", std::to_string(rec.ID & MLCF_ID_MASK)},
      {"~MConf-AcceptID~", std::to_string(rec.AcceptID)},
      {"~MConf-SendTime~", TimeText(rec.SendTime)},
      {"~MConf-ConfirmTime~", TimeText(rec.ConfirmTime)},
      {"~MConf-Subject~", RecordSubject(rec)},
      {"~MConf-UserName~", UserOrAddress(rec)},
      {"~MConf-ConfirmAddr~", who.address},
      {"~MConf-LastConfirmAddr~", who.last},
      {"~MConf-LastConfirmDate~", who.last.empty() ? std::string() : TimeText(who.lastTime)}};
  // The template an operator wrote (UTF-8, else CP932) and the record's
  // texts, expanded as text; the file in the message file's form, which
  // mailsendcmd reads whole.
  const std::string tmpl = korv::codec::TextFileToUtf8(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  std::string body, line;
  // Line ends become CR LF whatever the template uses: "A\nB" and "A\r\nB\r\n" both give
  // "A\r\nB\r\n". A final LF adds no empty line, as the loop ends when at reaches the size. Names
  // are replaced within a line, so one broken over two lines stays.
  for (size_t at = 0; at < tmpl.size();) {
    size_t lf = tmpl.find('\n', at);
    line = tmpl.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    at = lf == std::string::npos ? tmpl.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    body += Expand(line, vars) + "\r\n";
  }
  if (!korv::mail::WriteFileDurable(*tmp, korv::codec::MessageFileText(body))) {
    Dbg("%s: Fail in Mail Data Put.Code = %d,  File[%s]", me, errno, tmp->c_str());
    fs::remove(*tmp, ec);
    return;
  }
  const std::string program = korv::path::Join(P().instPath, "program/mailsendcmd");
  const char* argv[] = {program.c_str(), "-t", to.c_str(), "-f", tmp->c_str(), "-d", nullptr};
  // For the log alone; the command gets the separate arguments of argv, in which the file name
  // needs no quotes.
  const std::string shown = program + " -t " + to + " -f \"" + *tmp + "\" -d";
  if (MkCmd_MakeCommandExecuteFile("Notify", argv, 0, 0)) {
    Dbg("%s: MkCmd_MakeCommandExecuteFile() Success. [%s]", me, L(shown).c_str());
  } else {
    Dbg("%s: MkCmd_MakeCommandExecuteFile() error.(%d) [%s]", me, errno, L(shown).c_str());
    fs::remove(*tmp, ec);
  }
}

// Answers 1 when a rule forbids the resend or when the record now says resending, and 0 when no
// recipient could be sent to or the record could not be updated. rec is null when the report
// matched no record.
int Retry_SendMail(MailMonParm& m, const std::string& file, const std::vector<std::string>& recipients,
                   MailStatusRec* rec, int retry) {
  const char* me = "Retry_SendMail";
  // A report that names no record of ours sends nothing: no relay for forged reports.
  if (!rec) {
    Dbg("%s: Retry Send Mail Ignore. No Mail Confirm Mail.", me);
    return 1;
  }
  // retry is the count the report brought. With resendLimit 3, reports with 0, 1 and 2 are sent
  // again as tries 1, 2 and 3, and one with 3 ends the series.
  if (retry >= m.resendLimit) {
    Dbg("%s: Retry Send Mail Ignore. Retry Count Over.", me);
    return 1;
  }
  std::string sent;
  for (const auto& r : recipients) {
    // The recipients come from the report, so those the record does not name are passed over
    // without ending the loop; the same goes for one whose sending fails.
    if (!IsAddrSpec(r) || !IsRecordedDestination(*rec, r)) continue;
    if (!MDNDSN_Retry_SendMail(file.c_str(), r.c_str(), rec->ID & MLCF_ID_MASK, rec->AcceptID, retry + 1,
                               m.resendDelay)) {
      Dbg("%s: Fail in Retry SendMail.", me);
      continue;
    }
    sent += (sent.empty() ? "" : ",") + r;
  }
  if (sent.empty()) return 0;
  MDNMSG_MsgLogPut(1505, sent.c_str());
  // Taken only now, so that the record file is not locked while the mails are handed over.
  void* lock = LockMailConfRecFile();
  if (!lock) {
    Dbg("%s: Fail in LockMailConfRecFile(). Code = %d", me, errno);
    return 0;
  }
  int ok = 0;
  MailStatusRec cur;
  std::memset(&cur, 0, sizeof cur);
  // The record is read afresh instead of writing rec back: the lock was released since rec was
  // read, and a confirmation stored meanwhile would be lost.
  cur.ID = rec->ID & MLCF_ID_MASK;
  if (GetMailStatus(&cur)) {
    cur.SendStatus = MLCF_SEND_RESENDING;
    ok = SetMailStatus(&cur);
  }
  if (ok) Dbg("%s: Update Mail Status Record. ID[%u], SendStatus[0x%02x]", me, cur.ID & MLCF_ID_MASK, cur.SendStatus);
  else Dbg("%s: Fail in Set Mail Status Record. Code = %d, ID = %u", me, errno, cur.ID & MLCF_ID_MASK);
  UnLockMailConfRecFile(lock);
  return ok;
}

// With a record the report gets the record's fixed name, without one a name made of the time.
// Answers 1 with the name in out; on 0 out is untouched and the received file stays where it is.
int Save_DSNMail(const std::string& file, const MailStatusRec* rec, std::string* out) {
  const char* me = "Save_DSNMail";
  std::error_code ec;
  std::string name;
  if (rec) {
    name = DsnmPath(*rec);
    // The first report kept for a record stays; a later one is dropped and the answer is still 1,
    // with the kept file's name.
    if (fs::exists(name, ec)) {
      Dbg("%s: DSNMail Already Exists. DSNMail[%s] ErrMail[%s]", me, name.c_str(), file.c_str());
      fs::remove(file, ec);
      *out = name;
      return 1;
    }
  } else {
    // The name is exact to the millisecond, so two threads can arrive at the same one; after a
    // wait of 1 ms the next round has a new name. Seconds and milliseconds come from one reading
    // of the clock and fit together.
    for (;;) {
      const auto now = std::chrono::system_clock::now();
      const std::time_t t = std::chrono::system_clock::to_time_t(now);
      const int ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
      std::tm tm{};
      ::localtime_r(&t, &tm);
      char buf[64];
      std::snprintf(buf, sizeof buf, "DSNE_%04d%02d%02d_%02d%02d%02d%03d.txt", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
      name = korv::path::Join(P().errFolder, buf);
      if (!fs::exists(name, ec)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // link() never replaces a report that arrived meanwhile under the same name.
  if (::link(file.c_str(), name.c_str()) != 0) {
    // Also reached when the name was taken between the exists test and link. Linking needs both
    // names on one file system, which holds because the caller creates the received file in
    // errFolder itself.
    Dbg("%s: Fail in Rename File. Code = %d [%s] => [%s]", me, errno, file.c_str(), name.c_str());
    return 0;
  }
  ::unlink(file.c_str());
  Dbg("%s: Save DSN-Mail File. File[%s]", me, name.c_str());
  *out = name;
  return 1;
}

// Receives one delivery report, marks its record, sends again if set and files the report.
// deleteHandled is not asked here.
int Check_DeliveryStatusMail(MailMonParm& m, CPop3Session& s, int no) {
  const char* me = "Check_DeliveryStatusMail";
  std::error_code ec;
  ec = korv::files::MakeFolder(P().errFolder) ? std::error_code() : std::error_code(errno, std::generic_category());
  auto tmp = korv::mail::CreateTempFileWithExt(P().errFolder, "MDN", ".dat");
  int handled = 0;
  // A return inside leaves the lambda, not the function, so each path still comes to the DELE at
  // the end.
  [&] {
    if (!tmp) {
      Dbg("%s: Fail in Create TempFile.", me);
      return;
    }
    // false, as the DELE is sent once for all paths below.
    if (s.RecvData(no, *tmp, false) != 0) {
      MDNMSG_MsgLogPut(1502, m.server.c_str(), m.user.c_str(), "メール受信失敗");
      Dbg("%s: Fail in Receive Mail.", me);
      return;
    }
    KORV_STRINGLIST* list = nullptr;
    int retry = 0;
    uint32_t recNo = 0;
    int32_t acceptId = 0;
    char subject[MDN_TEXT_SIZE] = "", from[MDN_TEXT_SIZE] = "", link[MDN_TEXT_SIZE] = "", key[MLCF_KEY_HEX_SIZE] = "";
    if (!MDNDSN_GetDSNInfo(tmp->c_str(), &list, &retry, &recNo, &acceptId, subject, from, link, key)) {
      Dbg("%s: Fail in Get Derivery Status Information.", me);
      Delete_Korv_StringList(list);
      return;
    }
    // The recipients are copied so that the library's list can be released at once; empty entries
    // are left out.
    std::vector<std::string> recipients;
    for (int i = 0, n = list ? Korv_StringList_Count(list) : 0; i < n; ++i)
      if (const char* r = Korv_StringList_GetString(list, i); r && *r) recipients.emplace_back(r);
    Delete_Korv_StringList(list);
    std::string errText;
    for (const auto& r : recipients) errText += (errText.empty() ? "" : ";") + r;
    // A report without recipients cannot be matched to a destination. Setting recNo to 0 skips
    // both the record update and the resend, and the report is filed as one without a record.
    if (recipients.empty()) {
      Dbg("%s: Final-Recipient Info None. File[%s]", me, tmp->c_str());
      errText = "*** NONE ***";
      recNo = 0;
    }
    Dbg("%s: Get DSN-Info. MailID[%u], AcceptID[%d], Retry[%d], ErrAddr[%s], Subject[%s], From[%s], Web[%s]", me,
        recNo, acceptId, retry, L(errText).c_str(), L(subject).c_str(), L(from).c_str(), L(link).c_str());
    // Filled by Update_MailStatus; everything below reads rec only when matched is true and passes
    // null otherwise.
    MailStatusRec rec;
    Confirmer who;
    bool matched = false;
    if (recNo >= 1) {
      matched = Update_MailStatus(recNo, acceptId, key, recipients, 2, rec, who);
      if (matched) {
        Dbg("%s: Update Mail Status(SendError) Success. ID[%u] ACCEPT[%d] FROM[%s]", me, recNo, acceptId,
            L(who.address).c_str());
        // Told after Update_MailStatus has written the record and released its lock, so that
        // service and viewer can read the new state.
        MDNINF_Inform_Service(recNo);
        MDNINF_Inform_Viewer(recNo);
        MDNREC_WriteErrorMDNRecord(errText.c_str(), subject, from, &rec);
        // The report's own subject stands in when the record has none.
        const std::string subj = RecordSubject(rec);
        MDNMSG_MsgLogPut(1503, UserOrAddress(rec).c_str(), errText.c_str(), rec.AcceptID, recNo,
                         TimeText(rec.SendTime).c_str(), subj.empty() ? subject : subj.c_str());
      } else {
        Dbg("%s: Fail in Update Mail Status. ID[%u] ACCEPT[%d] FROM[%s]", me, recNo, acceptId,
            L(recipients.empty() ? "" : recipients[0]).c_str());
      }
    }
    if (!matched) {
      MDNREC_WriteErrorMDNRecord(errText.c_str(), subject, from, nullptr);
      MDNMSG_MsgLogPut(1504, errText.c_str(), subject);
    }
    // Has to come before Save_DSNMail, which moves or removes the file that the resend reads. An
    // unmatched report gets here with a null record, and Retry_SendMail sends nothing for it.
    if (m.resend && !recipients.empty() && recNo >= 1) {
      if (!Retry_SendMail(m, *tmp, recipients, matched ? &rec : nullptr, retry))
        Dbg("%s: Fail in Retry Send Mail. To[%s], File[%s]", me, L(errText).c_str(), tmp->c_str());
    } else if (m.resend && !matched) {
      Dbg("%s: Retry Send Mail Ignore. No Mail Confirm Mail.", "Retry_SendMail");
    }
    std::string kept;
    // A failure to file the report is logged only; the report counts as handled, since the record
    // and the logs already have it.
    if (!Save_DSNMail(*tmp, matched ? &rec : nullptr, &kept)) Dbg("%s: Fail in Save DSN-Mail. File[%s]", me, tmp->c_str());
    handled = 1;
  }();
  if (s.Dele(no) != 0) Dbg("%s: Fail in Delete Mail in Server. MailNo = %d", me, no);
  return handled;
}

// Reports larger than this are checked by their tag only.
constexpr long kMaxNotificationSize = 1L << 20;

// The Original-Message-ID of a disposition notification, fetched whole;
// false when the mail could not be fetched.
bool Get_OriginalMessageID(CPop3Session& s, int no, long size, std::string* out) {
  const char* me = "Get_OriginalMessageID";
  out->clear();
  // size is the one the server listed. True with an empty out means that Update_MailStatus leaves
  // out the comparison of the message ID; a notification that names no original ends the same way.
  if (size > kMaxNotificationSize) {
    Dbg("%s: Notification too large to read (%ld bytes); checked by its tag. MailNo = %d", me, size, no);
    return true;
  }
  std::error_code ec;
  ec = korv::files::MakeFolder(P().errFolder) ? std::error_code() : std::error_code(errno, std::generic_category());
  auto tmp = korv::mail::CreateTempFileWithExt(P().errFolder, "MDN", ".dat");
  if (!tmp) {
    Dbg("%s: Fail in Create TempFile.", me);
    return false;
  }
  // The mail stays on the server here, because the caller decides on its deletion after the check.
  // The file serves to read one field and goes in either case.
  const bool ok = s.RecvData(no, *tmp, false) == 0;
  char id[MDN_TEXT_SIZE];
  if (ok && MDNDSN_GetOriginalMessageID(tmp->c_str(), id, sizeof id)) *out = id;
  fs::remove(*tmp, ec);
  if (!ok) Dbg("%s: Fail in Receive Mail. MailNo = %d", me, no);
  return ok;
}

// Takes one listed mail from its headers to its end. Delivery reports branch off early; the rest
// must carry a tag in the subject and come from a recorded address, else the mail is passed to
// DeleteBySetting.
void Check_NoticeOfOpenMail(MailMonParm& m, CPop3Session& s, int no, long size) {
  const char* me = "Check_NoticeOfOpenMail";
  korv::pop3::Headers h;
  if (s.ReadHeaders(no, &h) != 0) {
    MDNMSG_MsgLogPut(1502, m.server.c_str(), m.user.c_str(), "メール受信失敗");
    DeleteBySetting(m, s, no);
    return;
  }
  const int type = Check_ContentType(h.contentType);
  if (type == -1) {
    Dbg("%s: Invalid Mail Type. Subject[%s]", me, L(h.subject).c_str());
    DeleteBySetting(m, s, no);
    return;
  }
  if (type == 2) {
    Dbg("%s: Received Delivery Status Mail. Subject[%s], From[%s]", me, L(h.subject).c_str(), L(h.from).c_str());
    Check_DeliveryStatusMail(m, s, no);
    return;
  }
  // These keep their zero values when the mail has no subject; Update_MailStatus then refuses it
  // for its ID 0.
  uint32_t mailId = 0;
  uint8_t acceptByte = 0;
  char key[MLCF_KEY_HEX_SIZE] = "";
  std::string subject;
  if (!h.subject.empty()) {
    char* dec = MDNDSN_Decode_HeaderInfo(h.subject.c_str());
    if (!dec) {
      Dbg("%s: fail in Decode Subject. Subject[%s]", me, L(h.subject).c_str());
      DeleteBySetting(m, s, no);
      return;
    }
    subject = dec;
    std::free(dec);
    if (!MDNDSN_Get_NotifyMailNo(subject.c_str(), &mailId, &acceptByte, key)) {
      Dbg("%s: Recv Mail is not Notice Openning Mail.Subject[%s]", me, L(subject).c_str());
      DeleteBySetting(m, s, no);
      return;
    }
  }
  // Decodes the header first and cuts out the address afterwards, as the encoded form may hide the
  // brackets. If decoding fails the raw value is used; free accepts the null pointer.
  auto decoded = [](const std::string& v) {
    if (v.empty()) return std::string();
    char* d = MDNDSN_Decode_HeaderInfo(v.c_str());
    std::string out = d ? std::string(d) : v;
    std::free(d);
    return Get_FromMailAddr(out);
  };
  const std::string from = decoded(h.from), replyTo = decoded(h.replyTo);
  Dbg("%s: Recieved Mail. Subject[%s] From[%s] Reply-To[%s]", me, subject.empty() ? "***" : L(subject).c_str(),
      from.empty() ? "***" : L(from).c_str(), replyTo.empty() ? "***" : L(replyTo).c_str());
  Dbg("%s: Update Open Mail Status. ID[%u] ACCEPT[%d] FROM[%s]", me, mailId, acceptByte, L(from).c_str());
  std::string origId;
  // Only a disposition notification names its original mail, so other answers are not fetched
  // whole and rest on the tag and the address.
  if (type == 1 && mailId != 0 && !Get_OriginalMessageID(s, no, size, &origId)) {
    MDNMSG_MsgLogPut(1502, m.server.c_str(), m.user.c_str(), "メール受信失敗");
    DeleteBySetting(m, s, no);
    return;
  }
  MailStatusRec rec;
  Confirmer who;
  // From must stay first: it is preferred, and Update_MailStatus words its log lines by position.
  std::vector<std::string> candidates{from};
  if (!replyTo.empty()) candidates.push_back(replyTo);
  if (!Update_MailStatus(mailId, acceptByte, key, candidates, 1, rec, who, origId)) {
    Dbg("%s: Fail in Update Mail Status. ID[%u] ACCEPT[%d] FROM[%s]", me, mailId, acceptByte, L(from).c_str());
    DeleteBySetting(m, s, no);
    return;
  }
  Dbg("%s: Update Mail Status Success. ID[%u] ACCEPT[%d] FROM[%s]", me, mailId, acceptByte, L(who.address).c_str());
  if (MDNINF_Inform_Service(mailId)) Dbg("%s: MConfRec Update Notify To Service Success.", me);
  if (MDNINF_Inform_Viewer(mailId)) Dbg("%s: MConfRec Update Notify To Viewer Success.", me);
  else Dbg("%s: Mail confirmation viewer not running.", me);
  // rec now holds the record as it was written, with the new confirming address and time.
  if (MDNREC_WriteMDNRecord(&rec)) Dbg("%s: Write MDN Record Success.", me);
  MDNMSG_MsgLogPut(1500, UserOrAddress(rec).c_str(), who.address.c_str(), rec.AcceptID, mailId,
                   TimeText(rec.SendTime).c_str(), RecordSubject(rec).c_str());
  Reply_ConfirmMail(rec, from, replyTo, who);
  std::error_code ec;
  // The confirmation makes a kept delivery report out of date, and with it gone a later one can be
  // filed under the name again. Mostly there is none, so the error code is ignored.
  fs::remove(DsnmPath(rec), ec);
  // Deleted even with deleteHandled 0: a confirmed mail left on the server would be confirmed and
  // answered again at each poll.
  if (s.Dele(no) != 0) Dbg("%s: Fail in Delete Mail in Server. MailNo = %d", me, no);
}

// Runs one mailbox until the process stops. m must outlive the thread; Run keeps it until the
// process exits.
void MailboxThread(MailMonParm& m) {
  const char* me = "MailMonitor";
  Dbg("%s: Start Recv Mail Monitor. Addr[%s] Server[%s] Interval[%d]", me, m.address.c_str(), m.server.c_str(),
      m.interval);
  korv::pop3::SessionOptions so;
  so.build = korv::pop3::Build::Mdn;
  so.host = m.server;
  so.port = m.port;
  so.user = m.user;
  so.password = m.password;
  so.termFd = korv::mon::ProcessStop().Fd();
  // Protocol 1 is plain, 2 is TLS from the first byte, 3 has tls set without implicitTls and
  // Check_NoticeMail calls StartTLS for it.
  so.tls = m.protocol != 1;
  so.implicitTls = m.protocol == 2;
  so.verify = m.verify != 0;
  so.ipv6 = P().ipv6;
  so.authKind = m.authKind;
  so.tenant = m.tenant;
  so.clientId = m.clientId;
  so.clientSecret = m.clientSecret;
  so.debugLog = &P().debugLog;
  so.pop3Log = &P().pop3Log;
  // One session object serves all polls; Check_NoticeMail connects it and disconnects it each
  // time.
  CPop3Session s(so);
  // 0, so the first poll starts at once; the stop signal is still looked at before it.
  int64_t wait = 0;
  for (;;) {
    if (korv::mon::ProcessStop().Sleep(std::chrono::milliseconds(wait))) {
      Dbg("%s: Terminate Event Signaled.", me);
      break;
    }
    Check_NoticeMail(m, s);
    // Counted from the end of a poll, so polls of one mailbox never overlap. 30 gives 30000 ms, a
    // negative interval 0; the 64-bit product keeps large intervals from overflowing.
    wait = int64_t{std::max(m.interval, 0)} * 1000;
  }
  s.Disconnect();
}

}  // namespace

// Built at the first call, which the language makes thread-safe, and shared by all threads from
// then on.
Process& P() {
  static Process p;
  return p;
}

// Takes one "@" with text on both sides, at most 511 bytes, printable ASCII only: "a@b" passes,
// "@b", "a@" and "a@b@c" do not. The test for blanks comes before strchr, which would also find a
// zero byte.
bool IsAddrSpec(const std::string& a) {
  const size_t at = a.rfind('@');
  if (a.empty() || a.size() > 511 || at == std::string::npos || at == 0 || at + 1 == a.size()) return false;
  for (unsigned char c : a)
    if (c <= 0x20 || c >= 0x7F || std::strchr("<>()[]\\,;:\"", c)) return false;
  return a.find('@') == at;
}

// "Name <a@b>" gives "a@b". Without a closing bracket the rest of the value is taken; nothing is
// checked here, that is left to IsAddrSpec.
std::string Get_FromMailAddr(const std::string& v) {
  std::string a;
  const size_t lt = v.find('<');
  if (lt == std::string::npos) a = v;
  else {
    const size_t gt = v.find('>', lt + 1);
    a = v.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
  }
  return korv::text::TrimControls(a);
}

// The record may hold several destinations split by "," or ";", each with or without a name. For
// "a@x;Name <b@x>" the address "B@X" fits the second item. An empty item, as after a closing
// separator, cannot equal the address, which is known not to be empty.
bool IsRecordedDestination(const MailStatusRec& rec, const std::string& address) {
  if (!IsAddrSpec(address)) return false;
  const std::string to = korv::records::ArrayText(rec.ToAddr);
  size_t pos = 0;
  while (pos <= to.size()) {
    size_t e = to.find_first_of(",;", pos);
    std::string item = Get_FromMailAddr(to.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
    if (korv::text::EqualNoCase(item, address)) return true;
    if (e == std::string::npos) break;
    pos = e + 1;
  }
  return false;
}

int Check_ContentType(const std::string& ct) {
  const char* me = "Check_ContentType";
  Dbg("%s: Mail Content-Type = [%s]", me, L(ct).c_str());
  // The semicolon belongs to the prefix; anything else counts as an ordinary mail, not as an
  // error.
  if (!korv::text::StartsNoCase(ct, "multipart/report;")) return 0;
  std::string lower = ct;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const size_t at = lower.find("report-type=");
  if (at == std::string::npos) {
    Dbg("%s: Report-Type Not Found.", me);
    return -1;
  }
  // 12 is the length of "report-type=". An opening quote is dropped and the value is compared by
  // its beginning, so a closing quote or further parameters do no harm:
  // report-type="delivery-status" gives 2. An unknown type gives 0, not -1.
  std::string value = lower.substr(at + 12);
  if (!value.empty() && value[0] == '"') value.erase(0, 1);
  int type = 0;
  if (value.rfind("delivery-status", 0) == 0) type = 2;
  else if (value.rfind("disposition-notification", 0) == 0) type = 1;
  Dbg("%s: Report-Type = %d(%.31s)", me, type, value.c_str());
  return type;
}

// The fields are known by their position in the comma text. An entry may be short: fields past its
// end read as empty and numbers then take their defaults.
std::unique_ptr<MailMonParm> ParseEntry(const std::string& value) {
  const char* me = "Execute_Thread";
  const std::vector<std::string> f = KorvSplitCommaText(value);
  auto item = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
  auto num = [&](size_t i, int def) {
    const std::string v = item(i);
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    return v.empty() || end == v.c_str() ? def : static_cast<int>(n);
  };
  auto m = std::make_unique<MailMonParm>();
  // Read before the others, because it decides whether a missing password makes the entry
  // incomplete.
  m->authKind = num(13, 0);
  m->address = item(0);
  m->server = item(1);
  m->user = item(2);
  const std::string enc = item(3);
  if (m->server.empty() || m->user.empty() || (enc.empty() && m->authKind == 0)) {
    Dbg("%s: Incomplete Mail Entry. Server[%s] Account[%s]", me, m->server.c_str(), m->user.c_str());
    return nullptr;
  }
  if (!enc.empty() && korv::strcipher::Decode(enc, m->password) != 0) {
    Dbg("%s: Fail in DecodeStr(Password). Account[%s]", me, m->user.c_str());
    return nullptr;
  }
  // User and password are cut to 63 and 127 bytes after deciphering, so the limit applies to the
  // clear text.
  if (m->user.size() > 63) m->user.resize(63);
  if (m->password.size() > 127) m->password.resize(127);
  m->port = num(4, 110);
  m->deleteHandled = num(5, 1);
  m->interval = num(6, 30);
  m->resend = num(7, 0);
  m->resendNoRecord = num(8, 0);
  m->resendLimit = num(9, 3);
  m->resendDelay = num(10, 60);
  m->protocol = num(11, 1);
  m->verify = num(12, 1);
  m->tenant = item(14);
  m->clientId = item(15);
  // Enciphered as the settings programs store it; an older plain value is taken as it is.
  if (const std::string secret = item(16); !secret.empty())
    if (korv::strcipher::Decode(secret, m->clientSecret) != 0) m->clientSecret = secret;
  return m;
}

// One poll. The answer is 0 in every case; a failure is logged with message 1502 where it happens,
// and the next poll starts again from Connect.
int Check_NoticeMail(MailMonParm& m, CPop3Session& s) {
  const char* me = "Check_NoticeMail";
  auto fail1502 = [&](const char* reason) {
    MDNMSG_MsgLogPut(1502, m.server.c_str(), m.user.c_str(), reason);
  };
  if (int rc = s.Connect(); rc != 0) {
    Dbg("%s: Fail in Connect Mail Server.", me);
    fail1502(rc == kCertInvalid ? "メールサーバ接続失敗(証明書エラー)" : "メールサーバ接続失敗");
    return 0;
  }
  // A return inside ends the work of this poll but still leads to Quit and Disconnect, so that the
  // next Connect finds the session closed.
  [&] {
    if (m.protocol == 3) {
      if (int rc = s.StartTLS(); rc != 0) {
        Dbg("%s: Failed to StartTLS.", me);
        fail1502(rc == kCertInvalid ? "メールサーバ接続失敗(証明書エラー)" : "メールサーバ接続失敗");
        return;
      }
    }
    if ((m.authKind != 0 ? s.OAuth2Login() : s.UserLogin()) != 0) {
      Dbg("%s: Fail in Login Server. Account[%s]", me, m.user.c_str());
      fail1502("ログイン失敗");
      return;
    }
    long count = 0, size = 0;
    if (s.Stat(&count, &size) != 0) {
      Dbg("%s: Fail in Get MailBox Status.", me);
      fail1502("メールボックスの状態取得失敗");
      return;
    }
    if (count < 1) return;
    std::vector<std::pair<int, long>> list;
    if (s.List(&list) != 0) {
      Dbg("%s: Fail in Get Mail List.", me);
      fail1502("受信メール一覧取得失敗");
      return;
    }
    // Message numbers stay valid through the loop, as POP3 does not renumber after DELE within a
    // session.
    for (const auto& [no, sz] : list) {
      // On stop the remaining mails are left for the next start, while those already handled are
      // still closed with QUIT.
      if (korv::mon::ProcessStop().IsSet()) break;
      Check_NoticeOfOpenMail(m, s, no, sz);
    }
  }();
  // A POP3 server removes the mails marked by DELE only when QUIT arrives; without it they would
  // be listed again.
  s.Quit();
  s.Disconnect();
  return 0;
}

// Ends the process itself once the set-up is done; it returns, with -1, only when the set-up
// fails.
int Run() {
  const char* me = "main";
  Process& p = P();
  p.debugLog.Put("********************** mdnmonsvc start **********************");
  auto inst = korv::mail::InstallFolder();
  auto box = korv::mail::MsgBoxPath();
  if (!inst || !box) {
    Dbg("%s: Get Install Path Error. Code = %d", "GetKorvInstPath", 2);
    return -1;
  }
  p.instPath = *inst;
  p.msgBoxPath = *box;
  auto errName = korv::mail::BoxFolderName("SendErrMail");
  p.errFolder = korv::path::Join(p.msgBoxPath, korv::path::MapWindowsPath(errName && !errName->empty() ? *errName : "SendErrMail"));
  p.networkDat = korv::path::Join(p.instPath, "service/lib/Network/network.dat");
  auto stop = korv::NamedEvent::Create(kStopEventName, true, false);
  if (!stop) {
    Dbg("%s: Fail in Create End Event(%s). Code = %d", me, kStopEventName, errno);
    return -1;
  }
  const int count = IniInt("RecvMailAddrEntryCount", 0);
  // Not an error: without entries the clean-up still runs and the program waits for its end.
  if (count <= 0) Dbg("%s: Monitoring Mail Entry Not Specify.", me);
  // Clean-up of old confirmation records.
  const int autoDelete = IniInt("AutoDeleteMConfRec", 1);
  Dbg("%s: Auto Delete MConf Record = %d", "Execute_CleanupThread", autoDelete);
  void* cleanup = nullptr;
  if (autoDelete != 0) {
    int number = IniInt("AutoDeleteMConfRec_Number", 0);
    int interval = IniInt("AutoDeleteMConfRec_Interval", 99);
    // 0 and 99 are the defaults given above, so a missing setting of either kind replaces both:
    // number 1 with interval 1, which becomes unit 2, one week.
    if (number == 0 || interval == 99) {
      number = 1;
      interval = 1;
    }
    const int unit = interval == 0 ? 3 : interval == 1 ? 2 : interval == 2 ? 1 : 0;
    const char* unitName = unit == 3 ? "Day" : unit == 2 ? "Week" : unit == 1 ? "Month" : "?";
    const int type = IniInt("AutoDeleteMConfRec_Type", 0);
    auto* param = static_cast<MdnCleanupParam*>(std::calloc(1, sizeof(MdnCleanupParam)));
    param->Unit = unit;
    param->Count = number;
    // Values other than 0 and 1 count as 0.
    param->DeleteAll = type == 0 || type == 1 ? type : 0;
    Dbg("%s: Start Cleanup. Interval[%d-%s] AllDel[%d]", "Execute_CleanupThread", number, unitName, param->DeleteAll);
    cleanup = BeginMdnCleanup(param);
  }
  // Set before the threads start, since they read it without a lock.
  p.ipv6 = KorvIP_IsIPvSix() != 0;
  if (KorvIP_SOCK_Startup(0, nullptr) != 1) {
    Dbg("%s: Fail in KorvIP_SOCK_Startup(). Code = %d", "WinSock_StartUp", errno);
    return -1;
  }
  Dbg("%s: KorvIP_SOCK_Startup() Completed.", "WinSock_StartUp");
  std::vector<std::unique_ptr<MailMonParm>> parms;
  std::vector<std::thread> threads;
  int exitCode = 0;
  for (int i = 0; i < count; ++i) {
    if (i >= kMaxThreads) {
      Dbg("%s: Too many mail entries; entry %d and later are not monitored (at most %d).", me, i, kMaxThreads);
      break;
    }
    const std::string v = korv::profile::GetString(p.networkDat, std::string_view(kSection),
                                                   std::string_view("MailAddrEntry_" + std::to_string(i)), "", 4096)
                              .text;
    auto parm = ParseEntry(v);
    // An unusable entry ends the whole program, not just its own mailbox: the wait below is
    // skipped and the threads already started are stopped.
    if (!parm) {
      exitCode = -1;
      break;
    }
    // The pointer stays valid when parms grows, because the vector moves the unique_ptr and not
    // the entry it owns.
    MailMonParm* raw = parm.get();
    parms.push_back(std::move(parm));
    threads.emplace_back([raw] { MailboxThread(*raw); });
    Dbg("%s: Begin Monitoring Mail Receive Thread. ID[%d]", "Execute_Thread", i);
  }
  if (exitCode == 0) {
    const auto w = korv::WaitOne(*stop, korv::kInfinite);
    if (w != korv::WaitResult::Signaled) {
      Dbg("%s: Fail in Wait End Event(%s). Code = %d", me, kStopEventName, errno);
      exitCode = -1;
    } else {
      Dbg("%s: End Event Signaled.", me);
    }
  }
  // Wakes threads that sleep between polls and lets a running poll end after its current mail.
  korv::mon::ProcessStop().Set();
  // Threads are not waited for; holding the log lock first keeps them out of the middle of a line.
  Dbg("%s: Start SuspendThread. Count = %zu", me, threads.size());
  // Never released, so other threads stop at their next log line. The mutex is recursive, so the
  // lines this thread writes below still get through.
  p.debugLog.Lock().lock();
  for (auto& t : threads) t.detach();
  Dbg("%s: End SuspendThread. Count = %zu", me, threads.size());
  KorvIP_SOCK_Cleanup();
  if (cleanup) EndMdnCleanup(cleanup);
  Dbg("********************** mdnmonsvc ended **********************");
  // _exit flushes no streams, so it is done here. _exit also runs no static destructors, which
  // would take P() away from the detached threads.
  std::fflush(nullptr);
  // The mask turns -1 into 255, the same value the process ends with.
  korv::front::Ended(exitCode & 0xFF);
  ::_exit(exitCode & 0xFF);
}

}  // namespace korv::mdnmon
