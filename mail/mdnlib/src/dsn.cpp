// Encoded headers, confirmation tags and links, delivery status reports and
// the resend of a notification mail that a report returned.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdqueue.h"
#include "internal.h"
#include "korv/codec.h"
#include "korv/jis.h"
#include "korv/path.h"
#include "korv/sysroot.h"
#include "korv/text.h"
#include "korvmail/boxes.h"
#include "korvmail/jis.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "korvrecords/textfield.h"
#include "mdnlib.h"

// C linkage keeps the names unmangled for C callers, and default visibility exports them even when
// the library is built with hidden symbols.
#define MDN_EXPORT extern "C" __attribute__((visibility("default")))

using korv::mdn::CopyText;
using korv::mdn::Dbg;
using korv::text::StartsNoCase;

namespace {

// 33,554,432 bytes; a larger report is treated like one that cannot be read.
constexpr size_t kMaxReport = 32u << 20;

// Plain ranges instead of isxdigit(): the locale plays no part, and a byte above 0x7F, negative
// where char is signed, is simply no digit.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The report's lines (line ends removed); nullopt when it cannot be read.
std::optional<std::vector<std::string>> ReportLines(const char* path) {
  if (!path) return std::nullopt;
  auto text = korv::mail::ReadWholeFile(path);
  if (!text || text->size() > kMaxReport) return std::nullopt;
  auto lines = korv::mail::SplitLines(*text);
  // Lines are taken up to 2047 bytes, as the report reader reads them.
  for (auto& l : lines)
    if (l.size() > 2047) l.resize(korv::mdn::CutText(l, 2047));
  return lines;
}

// Part kind of the header lines from lines[i] on (i moves past the header):
// 1 delivery status, 2 returned mail, 3 returned headers only (RFC 6522
// text/rfc822-headers, sent when the mail was too large to return).
int PartKind(const std::vector<std::string>& lines, size_t& i, const std::string& delimiter) {
  // The type is searched in the lower-cased line, so "Message/RFC822" gives 2. Once a Content-Type
  // line has set the kind, later ones are ignored.
  int kind = 0;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // A part header without its empty line ends at the next delimiter. That line is not consumed,
    // so Scan sees it again and starts the next part there.
    if (l.empty() || l == delimiter) break;
    if (kind == 0 && StartsNoCase(l, "Content-Type:")) {
      std::string lower;
      for (char c : l) lower += korv::text::AsciiLower(c);
      if (lower.find("message/delivery-status") != std::string::npos) kind = 1;
      else if (lower.find("message/rfc822") != std::string::npos) kind = 2;
      else if (lower.find("text/rfc822-headers") != std::string::npos) kind = 3;
    }
  }
  if (i < lines.size() && lines[i].empty()) ++i;
  return kind;
}

// What one pass of Scan gathers. The line numbers are indexes into the vector that was scanned, so
// they are good only together with it; the returned range has a meaning only when found is set.
struct Original {
  std::vector<std::string> recipients;
  std::string subject, from, link;
  int retry = 0;
  bool found = false;           // a returned-mail part exists
  bool headersFound = false;    // returned header fields were read (whole mail or headers only)
  size_t headerStart = 0;
  size_t returnedStart = 0;     // first line of the returned mail
  size_t returnedEnd = 0;       // one past its last line
};

// Reads the report in one pass with three pieces of state: kind is the part the current line
// belongs to, inReturnedHeader tells that the returned mail's fields are still being read, and
// cont is the field a folded line would extend. Subject, sender and retry count come from the
// first returned part, recipients from the delivery status.
Original Scan(const std::vector<std::string>& lines, const std::string& boundary) {
  Original o;
  // For boundary B1 the lines are "--B1" and "--B1--". They are compared whole, so a body line
  // that merely starts like a delimiter ends nothing.
  const std::string delim = "--" + boundary, closing = delim + "--";
  int kind = 0;
  bool inReturnedHeader = false;
  // Null after a field that is not collected, so its folded lines are passed over instead of
  // landing in the subject or sender.
  std::string* cont = nullptr;
  // No step in the loop head: after a delimiter PartKind has already moved i to the first line
  // behind the part's header, and one more step would lose that line.
  for (size_t i = 0; i < lines.size();) {
    const std::string& l = lines[i];
    if (l == closing) {
      if (kind == 2) o.returnedEnd = i;
      break;
    }
    if (l == delim) {
      if (kind == 2) o.returnedEnd = i;
      ++i;
      kind = PartKind(lines, i, delim);
      if (kind == 2 && !o.found) {
        o.found = true;
        o.returnedStart = i;
        // Holds until a delimiter sets the real end, so a report cut off inside the returned mail
        // still gives the lines that arrived.
        o.returnedEnd = lines.size();
      }
      // Either part links the report to its mail; only a whole mail can be resent.
      if ((kind == 2 || kind == 3) && !o.headersFound) {
        o.headersFound = true;
        o.headerStart = i;
        inReturnedHeader = true;
      } else {
        inReturnedHeader = false;
      }
      cont = nullptr;
      continue;
    }
    if (kind == 1 && StartsNoCase(l, "Final-Recipient:")) {
      std::string v = l.substr(16);
      size_t semi = v.find(';');
      if (semi != std::string::npos) v = v.substr(semi + 1);
      size_t b = v.find_first_not_of(" \t");
      o.recipients.push_back(b == std::string::npos ? std::string() : v.substr(b));
    } else if ((kind == 2 || kind == 3) && inReturnedHeader && i >= o.headerStart) {
      // The empty line ends the returned header; from the next line on a whole mail is searched
      // for the link.
      if (l.empty()) {
        inReturnedHeader = false;
        cont = nullptr;
      } else if (cont && (l[0] == ' ' || l[0] == '\t')) {
        *cont += l;
      } else if (StartsNoCase(l, "Subject:")) {
        o.subject = korv::text::TrimControls(l.substr(8));
        cont = &o.subject;
      } else if (StartsNoCase(l, "From:")) {
        o.from = korv::text::TrimControls(l.substr(5));
        cont = &o.from;
      } else if (StartsNoCase(l, "X-Korvane-SendRetry:")) {
        // atoi skips the blank after the colon and gives 0 when no number follows.
        o.retry = std::atoi(l.c_str() + 20);
        cont = nullptr;
      } else {
        cont = nullptr;
      }
    } else if (kind == 2 && !inReturnedHeader && o.link.empty() && l.find(MDN_LINK_PATH) != std::string::npos) {
      // The first body line with the link path is kept whole; MDNDSN_Get_WebMConfInfo picks the
      // parameters out of it later.
      o.link = l;
    }
    ++i;
  }
  // 1023 bytes and the closing zero fill a buffer of MDN_TEXT_SIZE.
  if (o.subject.size() > 1023) o.subject.resize(korv::mdn::CutText(o.subject, 1023));
  if (o.from.size() > 1023) o.from.resize(korv::mdn::CutText(o.from, 1023));
  return o;
}

// Looks only at the report's own header, which ends at the first empty line. Folded lines are
// joined before the search, because boundary= may stand on a line after Content-Type.
std::optional<std::string> Boundary(const std::vector<std::string>& lines) {
  std::string ct;
  bool in = false;
  for (const auto& l : lines) {
    if (l.empty()) break;
    if (StartsNoCase(l, "Content-Type:")) {
      ct = l;
      in = true;
    } else if (in && (l[0] == ' ' || l[0] == '\t')) {
      ct += l;
    } else {
      in = false;
    }
  }
  // 9 is the length of "boundary=". Adding it to i, rather than subtracting it from the size,
  // keeps the test right for a text shorter than that, where the unsigned difference would wrap.
  for (size_t i = 0; i + 9 <= ct.size(); ++i) {
    if (!StartsNoCase(std::string_view(ct).substr(i), "boundary=")) continue;
    std::string v = ct.substr(i + 9);
    if (!v.empty() && v[0] == '"') {
      // A quoted value may hold blanks and semicolons, so only the closing quote ends it; without
      // one the rest of the text is taken. An empty pair of quotes gives an empty string, not
      // nullopt.
      size_t e = v.find('"', 1);
      return v.substr(1, e == std::string::npos ? std::string::npos : e - 1);
    }
    size_t e = v.find_first_of("; \t");
    v = v.substr(0, e);
    if (v.empty()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// The keyed subject tag: 2 hex digits, decimal number, '-', 32 hex digits.
bool ParseTag(std::string_view subject, uint32_t* recNo, uint8_t* acceptByte, char* keyHex) {
  // Only the text between the first two '%' is looked at. For record 57 with acceptance number 300
  // (0x12c) it is "2c57-" and the key: 2c gives the byte 44, and the digits after it give 57.
  size_t a = subject.find('%');
  if (a == std::string_view::npos) return false;
  size_t b = subject.find('%', a + 1);
  if (b == std::string_view::npos) return false;
  std::string_view t = subject.substr(a + 1, b - a - 1);
  size_t dash = t.find('-');
  if (dash == std::string_view::npos) {
    // Three characters are the least a tag's number part can have, two hexadecimal digits and one
    // decimal; other lengths are passed over without a log line.
    if (t.size() >= 3 && t.size() <= 8)
      Dbg().Printf("%s: Tag without key ignored. Tag[%.*s]", "MDNDSN_Get_NotifyMailNo", static_cast<int>(t.size()), t.data());
    return false;
  }
  std::string_view num = t.substr(0, dash), key = t.substr(dash + 1);
  // Two hexadecimal digits and one to seven decimal ones, so the record number is at most
  // 9,999,999 and strtoul cannot overflow.
  if (num.size() < 3 || num.size() > 9 || key.size() != 32) return false;
  if (!IsHex(num[0]) || !IsHex(num[1])) return false;
  // Checked digit by digit, because strtoul would also take leading blanks, a sign or a number
  // with a tail.
  for (char c : num.substr(2))
    if (!IsDigit(c)) return false;
  for (char c : key)
    if (!IsHex(c)) return false;
  const unsigned long n = std::strtoul(std::string(num.substr(2)).c_str(), nullptr, 10);
  if (n == 0 || n > MLCF_ID_MASK) return false;
  *recNo = static_cast<uint32_t>(n);
  *acceptByte = static_cast<uint8_t>(std::strtoul(std::string(num.substr(0, 2)).c_str(), nullptr, 16));
  // The results are written after the last check, so a refused subject leaves the caller's values
  // alone. keyHex may be null, else it takes 32 digits and a zero byte.
  if (keyHex) {
    std::memcpy(keyHex, key.data(), 32);
    keyHex[32] = '\0';
  }
  return true;
}

// A parameter of the link: its decimal value (nullopt when absent or not decimal).
std::optional<std::string> LinkParam(std::string_view text, std::string_view name) {
  // name includes its '='. The result is the raw text behind it and may be empty; the caller
  // checks digits and length.
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    // The name must follow '?' or '&', so "key=" is not found inside a longer name such as
    // "mykey=".
    if (at == 0 || (text[at - 1] != '?' && text[at - 1] != '&')) continue;
    size_t s = at + name.size();
    size_t e = s;
    // Stops at the next parameter or at a character that ends a link in plain text or HTML:
    // "?mdnid=57&accept=300" gives "57" for the first name.
    while (e < text.size() && text[e] != '&' && text[e] != ' ' && text[e] != '"' && text[e] != '>' && text[e] != '\r' &&
           text[e] != '\n' && text[e] != '<')
      ++e;
    return std::string(text.substr(s, e - s));
  }
  return std::nullopt;
}

bool AllDigits(const std::string& s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// The addresses of a record's recipient text (comma or semicolon separated, <...> taken).
std::vector<std::string> RecordAddresses(const std::string& to) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= to.size()) {
    size_t e = to.find_first_of(",;", pos);
    std::string a = to.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    size_t lt = a.find('<'), gt = a.rfind('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt) a = a.substr(lt + 1, gt - lt - 1);
    a = korv::text::TrimControls(a);
    if (!a.empty()) out.push_back(a);
    if (e == std::string::npos) break;
    pos = e + 1;
  }
  return out;
}

}  // namespace

MDN_EXPORT char* MDNDSN_Decode_HeaderInfo(const char* value) {
  // Null here means nothing to decode; MDNDSN_GetDSNInfo looks at its raw subject to tell this
  // from a failure.
  if (!value || !*value) return nullptr;
  // Decoded once to UTF-8, every character kept (ISO-2022-JP with CP932's
  // extensions, as Japanese mailers write it).
  bool complete = true;
  std::string out = korv::codec::DecodeEncodedWordsUtf8(value, &complete);
  if (!complete) Dbg().Printf("%s: an encoded word is kept as it came. [%s]", "MDNDSN_Decode_HeaderInfo", out.c_str());
  char* r = static_cast<char*>(std::malloc(out.size() + 1));
  if (!r) {
    Dbg().Printf("%s: No memory.(%d)", "MDNDSN_Decode_HeaderInfo", errno);
    return nullptr;
  }
  std::memcpy(r, out.data(), out.size());
  r[out.size()] = '\0';
  return r;
}

MDN_EXPORT int MDNDSN_Get_NotifyMailNo(const char* subject, uint32_t* recNo, uint8_t* acceptByte, char* keyHex) {
  // ParseTag takes a string_view, which cannot be made from a null pointer. keyHex alone may be
  // null.
  if (!subject || !recNo || !acceptByte) return 0;
  return ParseTag(subject, recNo, acceptByte, keyHex) ? 1 : 0;
}

MDN_EXPORT int MDNDSN_Get_WebMConfInfo(const char* text, uint32_t* recNo, int32_t* acceptId, char* keyHex) {
  static const char* fn = "MDNDSN_Get_WebMConfInfo";
  if (!text || !recNo || !acceptId) return 0;
  auto id = LinkParam(text, "mdnid="), acc = LinkParam(text, "accept="), key = LinkParam(text, "key=");
  bool ok = id && acc && key && AllDigits(*id, 10) && AllDigits(*acc, 10) && key->size() == 32;
  if (ok)
    for (char c : *key) ok = ok && IsHex(c);
  unsigned long n = ok ? std::strtoul(id->c_str(), nullptr, 10) : 0;
  unsigned long a = ok ? std::strtoul(acc->c_str(), nullptr, 10) : 0;
  // The ranges are tested before the values are narrowed: accept=4294967596 passes the ten-digit
  // limit and would otherwise become 300.
  if (!ok || n == 0 || n > MLCF_ID_MASK || a > 0x7FFFFFFFul) {
    Dbg().Printf("%s: Invalid Format. URL[%s]", fn, korv::mdn::Text(text).c_str());
    return 0;
  }
  *recNo = static_cast<uint32_t>(n);
  *acceptId = static_cast<int32_t>(a);
  if (keyHex) CopyText(*key, keyHex, MLCF_KEY_HEX_SIZE);
  return 1;
}

MDN_EXPORT int MDNDSN_Get_DSN_ContentType(void* fpv, const char* delimiter) {
  FILE* fp = static_cast<FILE*>(fpv);
  if (!fp || !delimiter) return 0;
  std::vector<std::string> lines;
  char buf[2048];
  // Reads no further than the line that ends the part's header, so the caller can go on reading
  // the body from fp.
  while (std::fgets(buf, sizeof buf, fp)) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    lines.push_back(l);
    if (l.empty() || l == delimiter) break;
  }
  size_t i = 0;
  const int kind = PartKind(lines, i, delimiter);
  // Callers know two kinds, so returned headers without a body count as returned mail.
  return kind == 3 ? 2 : kind;
}

MDN_EXPORT int MDNDSN_GetDSNBoundary(const char* reportPath, char* boundary, size_t size) {
  static const char* fn = "MDNDSN_GetDSNBoundary";
  if (!boundary || size == 0) return 0;
  boundary[0] = '\0';
  auto lines = ReportLines(reportPath);
  auto b = lines ? Boundary(*lines) : std::nullopt;
  // A boundary that does not fit is reported as not found rather than cut, because a shortened one
  // would match no delimiter line.
  if (!b || b->size() >= size) {
    Dbg().Printf("%s: Boundary-String Not Found. DSNMail[%s]", fn, reportPath ? reportPath : "");
    return 0;
  }
  std::memcpy(boundary, b->data(), b->size() + 1);
  return 1;
}

namespace {

// Outputs given as null are skipped. The result is 1 even when the report holds no returned mail;
// the texts are then empty and the retry count is 0.
int FillOriginal(const std::vector<std::string>& lines, const char* boundary, KORV_STRINGLIST** recipients,
                 char* subject, char* from, int* retry, char* link) {
  Original o = Scan(lines, boundary ? boundary : "");
  if (recipients) {
    for (const auto& r : o.recipients) {
      if (!*recipients) *recipients = Korv_StringList();
      if (*recipients) Korv_StringList_Add(*recipients, r.c_str());
    }
  }
  if (subject) CopyText(o.subject, subject);
  if (from) CopyText(o.from, from);
  if (retry) *retry = o.retry;
  if (link) CopyText(o.link, link);
  return 1;
}

}  // namespace

MDN_EXPORT int MDNDSN_GetOriginalMailInfo(const char* reportPath, const char* boundary, KORV_STRINGLIST** recipients,
                                          char* subject, char* from, int* retry, char* link) {
  auto lines = ReportLines(reportPath);
  if (!lines) {
    Dbg().Printf("%s: Fail in Open File. Code = %d FILE[%s]", "MDNDSN_GetOriginalMailInfo", errno,
                 reportPath ? reportPath : "");
    return 0;
  }
  return FillOriginal(*lines, boundary, recipients, subject, from, retry, link);
}

MDN_EXPORT int MDNDSN_GetDSNInfo(const char* reportPath, KORV_STRINGLIST** recipients, int* retry, uint32_t* recNo,
                                 int32_t* acceptId, char* subject, char* from, char* link, char* keyHex) {
  static const char* fn = "MDNDSN_GetDSNInfo";
  if (!recNo || !acceptId || !subject || !from || !link) return 0;
  // link goes in and out: any text in it on entry asks for the link search. It must be read now,
  // before MDNDSN_GetOriginalMailInfo overwrites it.
  const bool wantLink = link[0] != '\0';
  char boundary[1024];
  if (!MDNDSN_GetDSNBoundary(reportPath, boundary, sizeof boundary)) return 0;
  char rawSubject[MDN_TEXT_SIZE];
  if (!MDNDSN_GetOriginalMailInfo(reportPath, boundary, recipients, rawSubject, from, retry, link)) return 0;
  // Decoded before the tag is searched, because the tag may lie inside an encoded word.
  char* decoded = MDNDSN_Decode_HeaderInfo(rawSubject);
  if (!decoded) {
    if (rawSubject[0]) Dbg().Printf("%s: fail in Decode Subject. Subject = %s", fn, korv::mdn::Text(rawSubject).c_str());
    CopyText(rawSubject, subject);
  } else {
    CopyText(decoded, subject);
    std::free(decoded);
  }
  *recNo = 0;
  *acceptId = 0;
  char key[MLCF_KEY_HEX_SIZE] = "";
  uint32_t n = 0;
  int32_t a = 0;
  // The link comes first because it carries the full acceptance number. A tag has only the low
  // byte, so 300 comes back as 44 from the branch below.
  if (wantLink && link[0] && MDNDSN_Get_WebMConfInfo(link, &n, &a, key) && n > 0) {
    *recNo = n;
    *acceptId = a;
  } else {
    uint8_t byte = 0;
    key[0] = '\0';
    if (ParseTag(subject, &n, &byte, key)) {
      *recNo = n;
      *acceptId = byte;
    } else {
      key[0] = '\0';
    }
  }
  if (keyHex) CopyText(key, keyHex, MLCF_KEY_HEX_SIZE);
  Dbg().Printf("%s: Ended. MailID[%u], AcceptID[%d], Retry[%d], Subject[%s], From[%s], Web[%s]", fn, *recNo, *acceptId,
               retry ? *retry : 0, korv::mdn::Text(subject).c_str(), korv::mdn::Text(from).c_str(),
               korv::mdn::Text(link).c_str());
  // Also 1 when neither a link nor a tag was found: *recNo is then 0 and the key empty, and the
  // caller has to look at them.
  return 1;
}

MDN_EXPORT int MDNDSN_Make_SendMailFile(const char* reportPath, const char* installFolder, const char* boundary,
                                        int newRetry, char* outPath) {
  static const char* fn = "MDNDSN_Make_SendMailFile";
  if (!outPath || !installFolder) return 0;
  outPath[0] = '\0';
  auto lines = ReportLines(reportPath);
  if (!lines) return 0;
  Original o = Scan(*lines, boundary ? boundary : "");
  // found needs a whole returned mail; a report with headers only has no body to send again.
  if (!o.found) {
    Dbg().Printf("%s: Original Mail Not Found. File = %s", fn, reportPath);
    return 0;
  }
  std::string out;
  // header lasts until the first empty line, dropping tells that the current field is left out,
  // and haveRetry that the new count is already written.
  bool header = true, dropping = false, haveRetry = false;
  const std::string retryLine = "X-Korvane-SendRetry: " + std::to_string(newRetry);
  for (size_t i = o.returnedStart; i < o.returnedEnd; ++i) {
    const std::string& l = (*lines)[i];
    if (header) {
      if (l.empty()) {
        if (!haveRetry) out += retryLine + "\r\n";
        out += "\r\n";
        header = false;
        continue;
      }
      // A folded line shares the fate of its field, so it is handled before dropping is worked out
      // anew for the next field.
      if ((l[0] == ' ' || l[0] == '\t')) {
        if (!dropping) out += l + "\r\n";
        continue;
      }
      // The traces of the failed delivery go, and so does To:, as MDNDSN_Retry_SendMail hands the
      // one address to the send command itself.
      dropping = StartsNoCase(l, "Return-Path:") || StartsNoCase(l, "Received:") || StartsNoCase(l, "To:");
      if (StartsNoCase(l, "X-Korvane-SendRetry:")) {
        out += retryLine + "\r\n";
        haveRetry = true;
        dropping = true;  // its continuation lines go with it
        continue;
      }
      if (!dropping) out += l + "\r\n";
      continue;
    }
    out += l + "\r\n";
  }
  // The returned mail ended inside its header, so the retry line and the empty line are still to
  // be added.
  if (header) {
    if (!haveRetry) out += retryLine + "\r\n";
    out += "\r\n";
  }
  std::string temp = korv::path::Join(installFolder, "temp");
  korv::EnsureDir(temp);
  auto file = korv::mail::CreateTempFileWithExt(temp, "MDN", ".txt");
  if (!file || !korv::mail::WriteFileDurable(*file, out)) {
    Dbg().Printf("%s: Fail in Create File. Code = %d", fn, errno);
    // A file that was created but not fully written is removed, so no partial mail stays behind.
    if (file) std::remove(file->c_str());
    return 0;
  }
  CopyText(*file, outPath, 521);
  return 1;
}

MDN_EXPORT int MDNDSN_Retry_SendMail(const char* reportPath, const char* address, uint32_t recNo, int32_t acceptId,
                                     int newRetry, int interval) {
  static const char* fn = "MDNDSN_Retry_SendMail";
  if (!reportPath || !address) return 0;
  Dbg().Printf("%s: Start. Retry[%d], Interval[%d], Addr[%s], ErrMail[%s]", fn, newRetry, interval,
               korv::mdn::Text(address).c_str(), reportPath);
  // The report must carry this record's key: a forged report sends nothing.
  KORV_STRINGLIST* recipients = nullptr;
  int retry = 0;
  uint32_t n = 0;
  int32_t a = 0;
  // link starts as "x" to ask MDNDSN_GetDSNInfo for the link search.
  char subject[MDN_TEXT_SIZE], from[MDN_TEXT_SIZE], link[MDN_TEXT_SIZE] = "x", key[MLCF_KEY_HEX_SIZE] = "";
  int got = MDNDSN_GetDSNInfo(reportPath, &recipients, &retry, &n, &a, subject, from, link, key);
  // The report's own recipients are not used; the address is checked against the record's list
  // further down.
  Delete_Korv_StringList(recipients);
  MailStatusRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.ID = recNo;
  const bool fromLink = link[0] != '\0' && std::strstr(link, MDN_LINK_PATH);
  // The order matters: GetMailStatus fills rec, and the comparisons after it read it. With a tag
  // only the low bytes of the acceptance numbers are compared, 44 for 300.
  bool ok = got && key[0] && n == (recNo & MLCF_ID_MASK) &&
            (fromLink ? a == acceptId : static_cast<uint8_t>(a) == static_cast<uint8_t>(acceptId)) &&
            GetMailStatus(&rec) && (rec.ID & MLCF_ID_MASK) == (recNo & MLCF_ID_MASK) && rec.AcceptID == acceptId &&
            CheckMailStatusKey(recNo, key);
  if (!ok) {
    Dbg().Printf("%s: Report does not carry the record's key. ID[%u] Accept[%d] ErrMail[%s]", fn, recNo, acceptId,
                 reportPath);
    return 0;
  }
  bool listed = false;
  const std::string to = korv::records::ArrayText(rec.ToAddr);
  for (const auto& r : RecordAddresses(to))
    if (korv::text::EqualNoCase(r, address)) listed = true;
  if (!listed) {
    Dbg().Printf("%s: Address is not a recipient of the record. Addr[%s] ID[%u]", fn,
                 korv::mdn::Text(address).c_str(), recNo);
    return 0;
  }
  char boundary[1024];
  auto inst = korv::mail::InstallFolder();
  if (!inst || !MDNDSN_GetDSNBoundary(reportPath, boundary, sizeof boundary)) return 0;
  char file[521];
  if (!MDNDSN_Make_SendMailFile(reportPath, inst->c_str(), boundary, newRetry, file)) return 0;
  const std::string program = korv::path::Join(*inst, "program/mailsendcmd");
  const std::string id = std::to_string(recNo & MLCF_ID_MASK), acc = std::to_string(acceptId);
  const char* argv[] = {program.c_str(), "-l", "-m", id.c_str(), "-n", acc.c_str(), "-t", address, "-f", file, "-d", nullptr};
  std::string shown;
  for (const char** p = argv; *p; ++p) shown += std::string(p == argv ? "" : " ") + "\"" + *p + "\"";
  // On success the mail file stays, because the queued command reads it through -f. On failure
  // nothing will use it, so it is removed below.
  if (MkCmd_MakeCommandExecuteFile("Notify", argv, 0, interval)) {
    Dbg().Printf("%s: MkCmd_MakeCommandExecuteFile() Success. Cmd[%s]", fn, korv::mdn::Text(shown).c_str());
    return 1;
  }
  Dbg().Printf("%s: MkCmd_MakeCommandExecuteFile() Error.(%d) [%s]", fn, errno, korv::mdn::Text(shown).c_str());
  std::remove(file);
  return 0;
}

namespace {
// A header field of lines[i] on, continuation lines joined; i moves past it.
std::string Field(const std::vector<std::string>& lines, size_t& i) {
  // Leaves i on the field's last line, so the caller's own ++i reaches the next field.
  std::string v = lines[i];
  while (i + 1 < lines.size() && !lines[i + 1].empty() && (lines[i + 1][0] == ' ' || lines[i + 1][0] == '\t'))
    v += lines[++i];
  return v;
}

std::string Trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return std::string(v);
}
}  // namespace

MDN_EXPORT int MDNDSN_GetOriginalMessageID(const char* reportPath, char* out, size_t size) {
  static const char* fn = "MDNDSN_GetOriginalMessageID";
  if (!out || size == 0) return 0;
  out[0] = '\0';
  auto lines = ReportLines(reportPath);
  auto b = lines ? Boundary(*lines) : std::nullopt;
  // An empty boundary would make the delimiter "--", which fits any line that starts with two
  // hyphens.
  if (!b || b->empty()) return 0;
  const std::string delimiter = "--" + *b;
  // Compares the start of the line only, so the closing delimiter with its extra "--" ends a part
  // as well.
  auto isDelimiter = [&](const std::string& l) { return l.compare(0, delimiter.size(), delimiter) == 0; };
  size_t i = 0;
  while (i < lines->size() && !(*lines)[i].empty()) ++i;  // the mail's own header
  for (; i < lines->size(); ++i) {
    if (!isDelimiter((*lines)[i])) continue;
    bool notification = false;
    for (++i; i < lines->size() && !(*lines)[i].empty(); ++i) {
      const std::string f = Field(*lines, i);
      if (StartsNoCase(f, "Content-Type:"))
        notification = StartsNoCase(Trimmed(std::string_view(f).substr(13)), "message/disposition-notification");
    }
    if (!notification) continue;
    for (++i; i < lines->size() && !isDelimiter((*lines)[i]); ++i) {
      if ((*lines)[i].empty()) continue;
      const std::string f = Field(*lines, i);
      if (!StartsNoCase(f, "Original-Message-ID:")) continue;
      const std::string v = Trimmed(std::string_view(f).substr(20));
      // An ID that does not fit is refused, not cut, as a shortened one would name no mail.
      if (v.empty() || v.size() >= size) return 0;
      std::memcpy(out, v.c_str(), v.size() + 1);
      Dbg().Printf("%s: Original-Message-ID[%s]", fn, korv::mdn::Text(v).c_str());
      return 1;
    }
    // The search ends with the first notification part, even when it lacks the field.
    return 0;
  }
  return 0;
}
