#include "korvmailmon/parsedmail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "korv/codec.h"
#include "korvmailmon/logs.h"

namespace korv::mailmon {

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(prefix[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

namespace {

std::string LTrim(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlankChar(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

size_t FindNoCase(std::string_view text, std::string_view what) {
  if (what.empty() || text.size() < what.size()) return std::string_view::npos;
  for (size_t i = 0; i + what.size() <= text.size(); ++i)
    if (StartsNoCase(text.substr(i), what)) return i;
  return std::string_view::npos;
}

// Equal texts in a time that does not depend on where they differ.
bool SecretEquals(std::string_view a, std::string_view b) {
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

// The captured headers, in the order they are compared.
enum Field { kSubject, kContentType, kFrom, kReplyTo, kTo, kCc, kDate, kMessageId, kXMailer, kXPriority,
             kXMsPriority, kDispositionTo, kFieldCount, kNone = -1 };
constexpr std::string_view kFieldNames[kFieldCount] = {
    "Subject:", "Content-type:", "From:", "Reply-To:", "To:", "Cc:", "Date:", "Message-ID:", "X-Mailer:",
    "X-Priority:", "X-MSMail-Priority:", "Disposition-Notification-To:"};

// Reads the whole file within the bound; false with errno set.
bool ReadBounded(const std::string& path, std::string& out, int& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
    ::close(fd);
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxMailFileBytes) {
      err = EFBIG;
      ::close(fd);
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

CKorvMlMnMail::CKorvMlMnMail(std::string filePath) : FilePath(std::move(filePath)) {}

size_t CKorvMlMnMail::HeaderEnd() const {
  for (size_t i = 0; i < Lines.size(); ++i)
    if (Lines[i].empty()) return i;
  return Lines.size();
}

int CKorvMlMnMail::Load(std::string_view password) {
  static const char* const me = "CKorvMlMnMail::Load";
  std::string data;
  int err = 0;
  if (!ReadBounded(FilePath, data, err)) {
    if (err == EFBIG) {
      Dbg("%s: Mail File Too Large. Limit[%zu], File[%s]", me, kMaxMailFileBytes, FilePath.c_str());
    } else {
      Dbg("%s: Fail in Open File. ErrMsg[%s], File[%s]", me, std::strerror(err), FilePath.c_str());
    }
    return kLoadFailed;
  }
  int result = kLoadOk;
  bool inHeader = true, inMta = false, compared = password.empty();
  Field current = kNone;
  std::string fields[kFieldCount];
  // The converted mail (CP932 while CP932 holds it, else UTF-8 after a
  // mark), read whole by the codec's reader.
  const std::string text = korv::codec::ReadText(data, korv::codec::Origin::Installation, FilePath);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    size_t end = eol == std::string::npos ? text.size() : eol;
    std::string_view raw(text.data() + pos, end - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string line(raw);
    if (line == kMtaStartLine) {
      inMta = true;
      continue;
    }
    if (line == kMtaEndLine) {
      inMta = false;
      continue;
    }
    if (inMta) continue;
    if (inHeader) {
      if (line.empty()) {
        inHeader = false;
        Lines.push_back(std::move(line));
        continue;
      }
      if (IsBlankChar(line[0])) {
        if (current != kNone) fields[current] += LTrim(line);
      } else {
        current = kNone;
        for (int f = 0; f < kFieldCount; ++f) {
          if (StartsNoCase(line, kFieldNames[f])) {
            current = static_cast<Field>(f);
            fields[f] = LTrim(std::string_view(line).substr(kFieldNames[f].size()));
            if (f == kDispositionTo) DispositionNotificationRequested = true;
            break;
          }
        }
      }
      Lines.push_back(std::move(line));
      continue;
    }
    if (!compared && !line.empty()) {
      compared = true;
      if (SecretEquals(line, password)) continue;  // the password line is not part of the mail
      // Only the length: the line may be a mistyped password.
      Dbg("%s: Mail Recv Password Unmatch. Length[%zu]", me, line.size());
      result = kLoadPasswordMismatch;
    }
    Lines.push_back(std::move(line));
  }
  if (!compared) {
    // A password is set and the mail brings no line to carry it: it does not pass.
    Dbg("%s: Mail Recv Password Not Found.", me);
    result = kLoadPasswordMismatch;
  }
  Subject = std::move(fields[kSubject]);
  ContentType = std::move(fields[kContentType]);
  From = std::move(fields[kFrom]);
  ReplyTo = std::move(fields[kReplyTo]);
  To = std::move(fields[kTo]);
  Cc = std::move(fields[kCc]);
  Date = std::move(fields[kDate]);
  MessageId = std::move(fields[kMessageId]);
  XMailer = std::move(fields[kXMailer]);
  AnalyzeHeader(fields[kXPriority], fields[kXMsPriority]);
  return result;
}

void CKorvMlMnMail::AnalyzeHeader(const std::string& xPriority, const std::string& xMsPriority) {
  const size_t lt = From.find('<');
  SenderName = From.substr(0, lt);
  if (lt == std::string::npos) {
    SenderAddr = From;
  } else {
    const size_t gt = From.find('>', lt + 1);
    SenderAddr = gt == std::string::npos ? "MailAddr_None" : From.substr(lt + 1, gt - lt - 1);
  }
  if (SenderName.empty()) SenderName = SenderAddr;

  Boundary.clear();
  DeliveryStatus = false;
  if (!ContentType.empty()) {
    std::string_view ct(ContentType);
    ct = ct.substr(0, korv::codec::CutUtf8(ct, kMaxContentTypeBytes));
    if (StartsNoCase(ct, "multipart/report;")) {
      const size_t rt = FindNoCase(ct, "report-type=");
      std::string_view value = rt == std::string_view::npos ? std::string_view() : ct.substr(rt + 12);
      if (StartsNoCase(value, "delivery-status")) {
        DeliveryStatus = true;
      } else {
        Dbg("%s: This Report-Type Not Supported. [%s]", "Check_ReportType", std::string(ct).c_str());
      }
    }
    if (StartsNoCase(ct, "multipart/")) {
      const size_t b = FindNoCase(ct, "boundary=");
      if (b != std::string_view::npos) {
        std::string_view v = ct.substr(b + 9);
        if (!v.empty() && v[0] == '"') {
          v.remove_prefix(1);
          Boundary = std::string(v.substr(0, v.find('"')));
        } else {
          Boundary = std::string(v.substr(0, v.find(';')));
        }
      }
    }
  }

  Priority = 0;
  if (!xPriority.empty()) {
    size_t i = 0;
    while (i < xPriority.size() && IsBlankChar(xPriority[i])) ++i;
    int n = 0;
    for (; i < xPriority.size() && xPriority[i] >= '0' && xPriority[i] <= '9' && n < 100000; ++i)
      n = n * 10 + (xPriority[i] - '0');
    Priority = n;
  } else if (StartsNoCase(xMsPriority, "High")) {
    Priority = 1;
  } else if (StartsNoCase(xMsPriority, "Normal")) {
    Priority = 3;
  } else if (StartsNoCase(xMsPriority, "Low")) {
    Priority = 5;
  }
  Dbg("%s: SenderName[%s], SenderAddr[%s], Boundary[%s], DeriveryStatus[%d], Priority[%d]", "AnalyzeHeader",
      SenderName.c_str(), SenderAddr.c_str(), Boundary.c_str(), DeliveryStatus ? 1 : 0, Priority);
}

std::string PartContentType(const std::vector<std::string>& lines, size_t at, size_t* next) {
  std::string ct;
  bool inCt = false;
  size_t i = at + 1;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) break;
    if (IsBlankChar(l[0])) {
      if (inCt) ct += LTrim(l);
      continue;
    }
    inCt = StartsNoCase(l, "Content-type:");
    if (inCt) ct = LTrim(std::string_view(l).substr(13));
  }
  if (next) *next = i < lines.size() ? i + 1 : lines.size();
  return ct;
}

bool CKorvMlMnMail::GetMailHeaderArray(std::vector<std::string>* list) const {
  if (!list) return false;
  list->clear();
  const size_t end = HeaderEnd();
  list->assign(Lines.begin(), Lines.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

bool CKorvMlMnMail::GetMailRawBodyArray(std::vector<std::string>* list) const {
  if (!list) return false;
  list->clear();
  const size_t end = HeaderEnd();
  if (end < Lines.size()) list->assign(Lines.begin() + static_cast<std::ptrdiff_t>(end) + 1, Lines.end());
  return true;
}

bool CKorvMlMnMail::GetMailBodyArray(std::vector<std::string>* list) const {
  if (!list) return false;
  list->clear();
  const size_t end = HeaderEnd();
  if (end >= Lines.size()) return true;
  size_t i = end + 1;
  if (Boundary.empty()) {
    list->assign(Lines.begin() + static_cast<std::ptrdiff_t>(i), Lines.end());
    return true;
  }
  const std::string open = "--" + Boundary, close = open + "--";
  bool inText = false, taken = false;
  while (i < Lines.size()) {
    const std::string& l = Lines[i];
    if (l == close) break;
    if (l == open) {
      if (taken) break;
      size_t next = 0;
      const std::string ct = Lower(PartContentType(Lines, i, &next));
      inText = ct.find("text/plain") != std::string::npos;
      taken = inText;
      i = next;
      continue;
    }
    if (inText) list->push_back(l);
    ++i;
  }
  return true;
}

bool CKorvMlMnMail::GetMailBody(std::string* stream) const {
  if (!stream) return false;
  std::vector<std::string> lines;
  GetMailBodyArray(&lines);
  stream->clear();
  for (const auto& l : lines) stream->append(l);
  return true;
}

bool CKorvMlMnMail::GetMailHeader(std::string* stream) const {
  if (!stream) return false;
  stream->clear();
  const size_t end = HeaderEnd();
  for (size_t i = 0; i < end; ++i) stream->append(Lines[i]);
  return true;
}

std::string CKorvMlMnMail::PriorityText(int priority) {
  switch (priority) {
    case 1: return "高";
    case 2: return "やや高";
    case 3: return "通常";
    case 4: return "やや低";
    case 5: return "低";
    default: return "なし";
  }
}

}  // namespace korv::mailmon
