// Statistics lines, public messages and notices of mail confirmation.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "internal.h"
#include "korv/codec.h"
#include "korv/mailslot.h"
#include "korv/path.h"
#include "korv/pipe.h"
#include "korvmail/boxes.h"
#include "korvmail/msgfile.h"
#include "korvrecords/textfield.h"
#include "korvstats/recordwriter.h"
#include "logcore.h"
#include "mdnlib.h"

#define MDN_EXPORT extern "C" __attribute__((visibility("default")))

namespace korv::mdn {

// The static is built at the first call and then shared by the whole library, so the log object
// does not exist before something asks for it.
const mail::DbgLog& Dbg() {
  static const mail::DbgLog log("MdnCmnDbg.log");
  return log;
}

// The result is 19 characters, so 32 bytes hold it with its terminator. 1700000000 gives
// "2023/11/14-22:13:20" where local time is UTC. A time of 0 is not treated as unset: it gives the
// epoch, "1970/01/01-00:00:00" in UTC.
std::string TimeText(uint32_t t) {
  std::time_t tt = t;
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d-%H:%M:%S", &tm);
  return buf;
}

// Plain ASCII is valid UTF-8 and so passes through unchanged; one byte sequence that is not UTF-8
// makes the whole text be read as CP932.
std::string Text(std::string_view bytes) {
  return codec::IsValidUtf8(bytes) ? std::string(bytes) : codec::TextFileToUtf8(bytes);
}

size_t CutText(const std::string& s, size_t maxBytes) {
  return codec::IsValidUtf8(s) ? codec::CutUtf8(s, maxBytes) : codec::CutCp932(s, maxBytes);
}

// One byte is kept back for the terminator, so the default size takes at most 1023 bytes of text.
// A null buffer or a size of 0 is left alone, which also keeps size - 1 from wrapping around.
void CopyText(const std::string& s, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t n = CutText(s, size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

}  // namespace korv::mdn

using korv::mdn::Dbg;

// One statistics line under construction. MDNREC_Open creates it, the Add calls append fields from
// left to right, MDNREC_WriteRecord hands them to the record writer and MDNREC_Close frees it.
struct MDNREC {
  std::string kind;
  std::string subFolder;
  std::vector<std::string> fields;  // UTF-8, as the record writer takes them
  // Bit n marks fields[n] as a number: fields 4 and 5 give 0x30.
  uint32_t numberFields = 0;
};

// Returns null for a missing or empty kind, without an installation folder, or when the allocation
// fails. The caller owns the handle and ends it with MDNREC_Close; the kind is cut to 127 bytes.
MDN_EXPORT MDNREC* MDNREC_Open(const char* kind, const char* subFolder) {
  if (!kind || !*kind) return nullptr;
  if (!korv::mail::InstallFolder()) {
    Dbg().Printf("%s: Fail in Get InstallPath.", "MDNREC_Open");
    return nullptr;
  }
  auto* w = new (std::nothrow) MDNREC;
  if (!w) return nullptr;
  w->kind = std::string(kind).substr(0, 127);
  if (subFolder) w->subFolder = korv::mdn::Text(subFolder);
  return w;
}

// The text is copied, so the caller may free its own at once. Null becomes an empty field, which
// keeps the columns after it in place.
MDN_EXPORT int MDNREC_AddString(MDNREC* w, const char* text) {
  if (!w) return 0;
  w->fields.push_back(korv::mdn::Text(text ? text : ""));
  return 1;
}

MDN_EXPORT int MDNREC_AddNumber(MDNREC* w, const char* number) {
  if (!w) return 0;
  // The bit must be set before the push, while size() is still the index of the new field. The
  // mask has 32 bits, so a field at index 32 or later is added without a mark; shifting by that
  // much would be undefined.
  if (w->fields.size() < 32) w->numberFields |= 1u << w->fields.size();
  w->fields.push_back(korv::mdn::Text(number ? number : ""));
  return 1;
}

MDN_EXPORT int MDNREC_WriteRecord(MDNREC* w) {
  static const char* fn = "MDNREC_WriteRecord";
  if (!w) return 0;
  // A line without fields counts as success and writes nothing.
  if (w->fields.empty()) return 1;
  korv::stats::RecordWriteOptions o;
  o.settings = korv::stats::ReadRecordSettingsFromRegistry;
  o.numberFields = w->numberFields;
  o.defaultFolder = korv::mail::InstallSubFolder("Record").value_or("");
  o.subFolder = w->subFolder;
  o.createFolders = true;
  if (w->fields.size() > korv::stats::kMaxRecordFields) {
    Dbg().Printf("%s: too many fields. Kind[%s]", fn, w->kind.c_str());
    return 0;
  }
  // Korv_Add_Record reports success as 0, while the exported functions report it as 1, so the
  // result is turned round here.
  int r = korv::stats::Korv_Add_Record(w->kind, w->fields, o);
  if (r != 0) Dbg().Printf("%s: Fail in Write Record. Kind[%s]", fn, w->kind.c_str());
  return r == 0 ? 1 : 0;
}

MDN_EXPORT int MDNREC_Close(MDNREC* w) {
  delete w;
  return 1;
}

// Returns the subject as a malloc'ed text the caller releases with free(), or null on failure.
// Kind 0 takes the record's field itself; kind 1 takes the field as a file name and the file's
// first line as the subject, with an empty file giving an empty subject. Other kinds give null.
MDN_EXPORT char* MDNREC_GetMailSubject(const MailStatusRec* rec) {
  static const char* fn = "MDNREC_GetMailSubject";
  if (!rec) return nullptr;
  std::string subject;
  // The field in the record library's form; the file in the installation's.
  const std::string field = korv::records::ArrayText(rec->Subject);
  if (rec->SubjectKind == 0) {
    subject = field;
  } else if (rec->SubjectKind == 1) {
    auto inst = korv::mail::InstallFolder();
    // The record names a file of MCONF/SUBJECT; nothing outside it is read.
    if (!inst || !korv::path::IsSafeFileName(field)) {
      Dbg().Printf("%s: Invalid SubjectFile. FILE[%s]", fn, field.c_str());
      return nullptr;
    }
    std::string file = korv::path::Join(korv::path::Join(*inst, "MCONF/SUBJECT"), field);
    auto text = korv::mail::ReadWholeFile(file);
    if (!text) {
      Dbg().Printf("%s: Fail in Open SubjectFile. Code = %d FILE[%s]", fn, errno, file.c_str());
      return nullptr;
    }
    auto lines = korv::mail::SplitLines(korv::codec::TextFileToUtf8(*text));
    subject = lines.empty() ? std::string() : lines[0];
  } else {
    return nullptr;
  }
  char* out = static_cast<char*>(std::malloc(subject.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, subject.data(), subject.size());
  out[subject.size()] = '\0';
  return out;
}

namespace {

const char* StatusWord(uint8_t s) {
  static const char* words[] = {"送信中", "送信済", "送信エラー", "再送中", "配送エラー"};
  // A status of 5 or more gives an empty word instead of reading past the table; 1 gives "送信済".
  return s < 5 ? words[s] : "";
}

}  // namespace

MDN_EXPORT int MDNREC_WriteMDNRecord(const MailStatusRec* rec) {
  static const char* fn = "MDNREC_WriteMDNRecord";
  if (!rec) return 0;
  // The subject is read before the line is opened, so a record whose subject cannot be read writes
  // no line at all.
  char* subject = MDNREC_GetMailSubject(rec);
  if (!subject) {
    Dbg().Printf("%s: Fail in Get Subject. ID = %u", fn, rec->ID & MLCF_ID_MASK);
    return 0;
  }
  MDNREC* w = MDNREC_Open("MailConfirm", nullptr);
  if (!w) {
    std::free(subject);
    return 0;
  }
  // The order of these calls is the column order of the "MailConfirm" line. The temporary texts
  // live until their call ends, which is enough because each Add call copies. The mask takes the
  // flag bits off the ID, leaving the plain record number.
  MDNREC_AddString(w, korv::mdn::TimeText(rec->SendTime).c_str());
  MDNREC_AddString(w, korv::mdn::TimeText(rec->ConfirmTime).c_str());
  MDNREC_AddString(w, korv::records::ArrayText(rec->ConfirmAddr).c_str());
  MDNREC_AddString(w, subject);
  MDNREC_AddNumber(w, std::to_string(rec->ID & MLCF_ID_MASK).c_str());
  MDNREC_AddNumber(w, std::to_string(rec->AcceptID).c_str());
  MDNREC_AddString(w, StatusWord(rec->SendStatus));
  std::free(subject);
  int r = MDNREC_WriteRecord(w);
  MDNREC_Close(w);
  return r;
}

// Both branches add the same eight columns: error, send time, four numbers, subject, detail.
// Without a record the time and the numbers stay empty, so subject and detail keep their places.
// The subject argument is used only when rec is null; otherwise the record's own subject is taken.
MDN_EXPORT int MDNREC_WriteErrorMDNRecord(const char* errorText, const char* subject, const char* detail,
                                          const MailStatusRec* rec) {
  MDNREC* w = MDNREC_Open("MailConfirmErr", nullptr);
  if (!w) return 0;
  const std::string none = "*** NONE ***";
  MDNREC_AddString(w, errorText ? errorText : "");
  if (rec) {
    char num[16];
    MDNREC_AddString(w, korv::mdn::TimeText(rec->SendTime).c_str());
    MDNREC_AddNumber(w, std::to_string(rec->ID & MLCF_ID_MASK).c_str());
    MDNREC_AddNumber(w, std::to_string(rec->AcceptID).c_str());
    // Zero-padded to a fixed width: net 12 becomes "0012", and group 3 below becomes "003".
    std::snprintf(num, sizeof num, "%04d", rec->NetID);
    MDNREC_AddNumber(w, num);
    std::snprintf(num, sizeof num, "%03d", rec->GroupID);
    MDNREC_AddNumber(w, num);
    char* s = MDNREC_GetMailSubject(rec);
    MDNREC_AddString(w, s ? s : none.c_str());
    std::free(s);
  } else {
    MDNREC_AddString(w, "");
    for (int i = 0; i < 4; ++i) MDNREC_AddNumber(w, "");
    MDNREC_AddString(w, subject && *subject ? subject : none.c_str());
  }
  MDNREC_AddString(w, detail && *detail ? detail : none.c_str());
  int r = MDNREC_WriteRecord(w);
  MDNREC_Close(w);
  return r;
}

// The number picks the format, and the variable arguments must match it in count, order and type:
// 1505 takes one text, 1504 two. An unknown number reads none of them and logs the 999-E line
// instead. Returns 0 only when the log cannot be opened.
MDN_EXPORT int MDNMSG_MsgLogPut(int number, ...) {
  static const struct {
    int n;
    const char* text;
  } table[] = {
      {1500, "1500-I %s のメール開封を返信により確認しました。開封者[%s] 受付番号[%d] メール識別番号[%d] 送信日時[%s] 件名[%s]"},
      {1501, "1501-I %s のメール開封をWEBにより確認しました。受付番号[%d] メール識別番号[%d] 送信日時[%s] 件名[%s]"},
      {1502, "1502-E メールの取り出しに失敗しました。メールサーバ[%s] アカウント[%s] 詳細[%s]"},
      {1503, "1503-E メールサーバから配送エラーが報告されました。ユーザ[%s] 配送エラー[%s] 受付番号[%d] メール識別番号[%d] 送信日時[%s] 件名[%s]"},
      {1504, "1504-E メールサーバから配送エラーが報告されました。配送エラー[%s] 件名[%s]"},
      {1505, "1505-I %s にメールを再送しました。"},
  };
  const char* format = nullptr;
  for (const auto& t : table)
    if (t.n == number) format = t.text;
  std::string text;
  if (format) {
    // The arguments are texts (UTF-8): the whole line, never cut inside one.
    va_list ap, again;
    va_start(ap, number);
    // The measuring call uses up ap, so the printing call needs its own copy, taken before it.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n > 0) {
      // vsnprintf writes a terminator as well, so one more byte is made room for and then cut off
      // again.
      text.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(text.data(), text.size(), format, again);
      text.resize(static_cast<size_t>(n));
    }
    va_end(again);
  } else {
    char line[128];
    std::snprintf(line, sizeof line, "999-E メッセージが見つかりません（メッセージＩＤ=%04d）", number);
    text = line;
  }
  korv::logcore::Log log("MailConfirm", nullptr);
  if (!log) return 0;
  log.Put(korv::mdn::Text(text));
  return 1;
}

// Sends the notice as the raw bytes of the struct, request 1 and the record number without its
// flags. With no viewer listening the write fails and the result is 0.
MDN_EXPORT int MDNINF_Inform_Viewer(uint32_t recNo) {
  static const char* fn = "MDNINF_Inform_Viewer";
  MailConfNotice n{1, static_cast<int32_t>(recNo & MLCF_ID_MASK)};
  korv::PipeError err;
  korv::PipeStatus st =
      korv::MailslotWrite(MDN_VIEWER_MAILSLOT, std::string_view(reinterpret_cast<const char*>(&n), sizeof n), &err);
  if (st != korv::PipeStatus::Ok) {
    // ENOENT stands in when the failure brought no error code, so the log does not show 0 for an
    // error.
    Dbg().Printf("%s: Fail in Open MailSlot. Code = %d", fn, err.code ? err.code : ENOENT);
    return 0;
  }
  Dbg().Printf("%s: Notify To Viewer Success. ID = %u", fn, recNo & MLCF_ID_MASK);
  return 1;
}

// Connecting and sending each have their own 20000 limit, so a caller can be held up for both in
// turn. No answer is read: 1 means the notice was sent, not that the service acted on it.
MDN_EXPORT int MDNINF_Inform_Service(uint32_t recNo) {
  static const char* fn = "MDNINF_Inform_Service";
  MailConfNotice n{1, static_cast<int32_t>(recNo & MLCF_ID_MASK)};
  korv::PipeError err;
  // A busy server is waited for up to 20 seconds.
  auto c = korv::PipeConnect(MDN_SERVICE_PIPE, 20000, &err, sizeof n);
  if (!c) {
    Dbg().Printf("%s: Fail in Open Pipe. Code = %d (%s)", fn, err.code, korv::PipeStatusName(err.status));
    return 0;
  }
  if (c->Send(&n, sizeof n, 20000) != korv::PipeStatus::Ok) {
    Dbg().Printf("%s: Fail in Write Pipe. Code = %d", fn, c->LastError().code);
    return 0;
  }
  Dbg().Printf("%s: Notify To Service Success. ID = %u", fn, recNo & MLCF_ID_MASK);
  return 1;
}
