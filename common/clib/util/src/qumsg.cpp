// SIP addresses and messages: a careful reader of zero-terminated text.
#include "clibutil/qumsg.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// Turns SIP text into address and message structures and writes addresses back as text.
// QU_Msg_CreateFromStringEx reads the first line as a status line or a request line, passes a
// request's URI to ParseAddr, then collects unfolded header lines and keeps the rest as the body.
// After that the getters only read the message, and the header lookups scan its lines in order,
// taking long and compact names as equal. The message owns its body, headers and URI until
// QU_Msg_Free. A strict or lenient variant, chosen by the caller, decides how much irregular input
// is accepted.
struct QU_MSG {
  QU_STR* body = nullptr;
  // Non-zero only for a response, as method is only for a request, so the two tell the kinds
  // apart.
  int status = 0;
  int method = 0;
  // 1 when the first line names SIP, 2 when it names MPP.
  int protocol = 0;
  std::vector<std::string> headers;
  QU_SIPADDR uri{};
};

namespace {

// A method's number is its position plus one, so INVITE is 2. The parser compares that number with
// QU_SIP_REGISTER, and the name functions count on ten entries, so order and length matter.
constexpr const char* kMethods[] = {"REGISTER", "INVITE", "ACK",     "CANCEL", "BYE",
                                    "OPTIONS",  "SUBSCRIBE", "PUBLISH", "NOTIFY", "MESSAGE"};

struct Status {
  int code;
  const char* phrase;
};
constexpr Status kStatus[] = {
    {100, "Trying"}, {180, "Ringing"}, {181, "Call Is Being Forwarded"}, {182, "Queued"},
    {183, "Session Progress"}, {200, "OK"}, {202, "Accepted"}, {300, "Multiple Choices"},
    {301, "Moved Permanently"}, {302, "Moved Temporarily"}, {305, "Use Proxy"}, {380, "Alternative Service"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {410, "Gone"},
    {413, "Request Entity Too Large"}, {414, "Request-URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Unsupported URI Scheme"}, {420, "Bad Extension"}, {421, "Extension Required"},
    {423, "Interval Too Brief"}, {480, "Temporarily Unavailable"}, {481, "Subscription Does Not Exist"},
    {482, "Loop Detected"}, {483, "Too Many Hops"}, {484, "Address Incomplete"}, {485, "Ambiguous"},
    {486, "Busy Here"}, {487, "Request Terminated"}, {488, "Not Acceptable Here"}, {489, "Bad Event"},
    {491, "Request Pending"}, {493, "Undecipherable"}, {500, "Server Internal Error"},
    {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Server Time-out"},
    {505, "Version Not Supported"}, {513, "Message Too Large"}, {600, "Busy Everywhere"}, {603, "Decline"},
    {604, "Does Not Exist Anywhere"}, {606, "Not Acceptable"}};
// Adding or dropping a status code means changing this count as well.
static_assert(sizeof kStatus / sizeof kStatus[0] == 52);

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Copies [b, e) into a fixed field; false when it does not fit (limit chars).
bool CopyField(char* field, size_t limit, const char* b, const char* e) {
  // The limit leaves out the terminator, so the field needs limit + 1 bytes. Nothing is written
  // when the text is too long.
  size_t n = static_cast<size_t>(e - b);
  if (n > limit) return false;
  std::memcpy(field, b, n);
  field[n] = '\0';
  return true;
}

// Splits an address into display name, scheme, user, host and port. The result is cleared first,
// so parts that are absent read as empty or 0; after an error it may hold the parts read so far.
// hostOnly decides what a text without '@' means: a host when set, otherwise a user.
int ParseAddr(std::string_view text, bool hostOnly, QU_SIPADDR* a, bool lenient) {
  std::memset(a, 0, sizeof *a);
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && IsWhite(*p)) ++p;
  const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
  // A quoted name is taken first and ends at its closing quote, so a '<' inside the quotes does
  // not start the address.
  if (p < end && *p == '"') {
    const char* q = static_cast<const char*>(std::memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
    if (!q) return E_BADFORMAT;
    if (!CopyField(a->display, 510, p + 1, q)) return E_BUF_NOT_ENOUGH;
    p = q + 1;
    while (p < end && IsWhite(*p)) ++p;
    if (p < end && *p == '<') ++p;
  } else if (lt) {
    // Blanks between an unquoted name and '<' are dropped. With nothing before '<' the display
    // name stays empty.
    const char* e = lt;
    while (e > p && IsWhite(e[-1])) --e;
    if (!CopyField(a->display, 510, p, e)) return E_BUF_NOT_ENOUGH;
    p = lt + 1;
  }
  // The address part runs to '>' or the end.
  const char* stop = static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
  const char* aend = stop ? stop : end;
  const char* at = static_cast<const char*>(std::memchr(p, '@', static_cast<size_t>(aend - p)));
  const char* userEnd = nullptr;
  const char* hostBegin = nullptr;
  if (at) {
    userEnd = at;
    hostBegin = at + 1;
  } else if (hostOnly) {
    hostBegin = p;
  } else {
    // No '@': the user part runs to the first ':' (after a scheme) or the end.
    const char* scan = p;
    // The scheme's own colon has to be passed first, or the search below would take "sip" as the
    // user.
    if (aend - scan >= 5 && std::strncmp(scan, "sips:", 5) == 0) scan += 5;
    else if (aend - scan >= 4 && std::strncmp(scan, "sip:", 4) == 0) scan += 4;
    const char* colon = static_cast<const char*>(std::memchr(scan, ':', static_cast<size_t>(aend - scan)));
    // "100:5060" gives user 100, an empty host and port 5060, because hostBegin points at the
    // colon and the host loop stops there at once.
    userEnd = colon ? colon : aend;
    // A bracketed IPv6 host contains colons, which would be taken for the end of the user, so it
    // is refused without an '@' unless hostOnly is set.
    if (std::memchr(p, '[', static_cast<size_t>(userEnd - p))) return E_BADFORMAT;
    hostBegin = userEnd;
  }
  if (userEnd) {
    if (userEnd - p >= 5 && std::strncmp(p, "sips:", 5) == 0) {
      a->scheme = 2;
      p += 5;
    } else if (userEnd - p >= 4 && std::strncmp(p, "sip:", 4) == 0) {
      a->scheme = 1;
      p += 4;
    }
    if (p > userEnd) return E_BADFORMAT;
    if (!CopyField(a->user, 254, p, userEnd)) return E_BUF_NOT_ENOUGH;
    if (!at && !hostOnly && a->user[0] == '\0') return E_BADFORMAT;
  } else {
    // Here the whole text is a host, so the scheme is cut from the front of the host instead of
    // the user.
    if (aend - p >= 5 && std::strncmp(p, "sips:", 5) == 0) {
      a->scheme = 2;
      hostBegin += 5;
    } else if (aend - p >= 4 && std::strncmp(p, "sip:", 4) == 0) {
      a->scheme = 1;
      hostBegin += 4;
    }
  }
  if (!at && !hostOnly) {
    // "sip:pbx": a user part without a host is not an address.
    if (hostBegin >= aend || *hostBegin != ':') {
      // A bare "100" without a scheme still passes, as a user with no host and port 0.
      if (a->scheme != 0) return E_BADFORMAT;
    }
  }
  const char* h = hostBegin;
  const char* hend = h;
  // The brackets stay part of the host, and the colons between them are not taken for the port
  // separator: "[::1]:5060" gives host "[::1]" and port 5060.
  if (h < aend && *h == '[') {
    const char* rb = static_cast<const char*>(std::memchr(h, ']', static_cast<size_t>(aend - h)));
    if (!rb) return E_BADFORMAT;
    hend = rb + 1;
  } else {
    while (hend < aend && *hend != ':' && *hend != ';' && !(lenient && IsWhite(*hend))) ++hend;
  }
  if (!CopyField(a->host, 254, h, hend)) return E_BUF_NOT_ENOUGH;
  const char* q = hend;
  // Whatever follows the host or port, such as parameters after ';', is not read and causes no
  // error.
  if (q < aend && *q == ':') {
    ++q;
    long port = 0;
    int digits = 0;
    // Seven digits at most keep the sum far inside long; an eighth digit is caught below as a
    // format error.
    while (q < aend && std::isdigit(static_cast<unsigned char>(*q)) && digits < 7) {
      port = port * 10 + (*q - '0');
      ++q;
      ++digits;
    }
    // "pbx:" fails for lack of digits and 65536 for its range. Port 0 is accepted, and ToString
    // treats it as no port.
    if (digits == 0 || port > 65535 || (q < aend && std::isdigit(static_cast<unsigned char>(*q))))
      return E_BADFORMAT;
    a->port = static_cast<uint16_t>(port);
  }
  return E_OK;
}

}  // namespace

extern "C" {

int QU_SipAddr_FromStringEx(const char* text, int hostOnly, QU_SIPADDR* addr, int variant) {
  if (!text || !addr) return E_NULL_ARGS;
  return ParseAddr(text, hostOnly != 0, addr, variant == QU_SIP_LENIENT);
}

int QU_SipAddr_FromString(const char* text, int hostOnly, QU_SIPADDR* addr) {
  return QU_SipAddr_FromStringEx(text, hostOnly, addr, QU_SIP_STRICT);
}

// Writes the form that ParseAddr reads. The buffer must have at least 1022 bytes however short the
// address is, and it is written only on success.
int QU_SipAddr_ToString(const QU_SIPADDR* a, char* buffer, size_t size) {
  if (!a || !buffer) return E_NULL_ARGS;
  if (size < 1022) return E_BUF_NOT_ENOUGH;
  if (a->scheme > 2) return E_INVALID_ARGS;
  std::string out;
  // The lengths are bounded by the field sizes, so a field filled to the brim without a terminator
  // is not read past its end.
  const size_t dl = strnlen(a->display, sizeof a->display);
  const std::string_view display(a->display, dl);
  if (!display.empty()) {
    // Quotes are added only for a name with a space, and angle brackets only when there is a name:
    // display Desk, user 100 and port 5060 give Desk<100:5060>.
    if (display.find(' ') != std::string_view::npos) {
      out += '"';
      out += display;
      out += '"';
    } else {
      out += display;
    }
    out += '<';
  }
  if (a->scheme == 1) out += "sip:";
  if (a->scheme == 2) out += "sips:";
  const std::string_view user(a->user, strnlen(a->user, sizeof a->user));
  const std::string_view host(a->host, strnlen(a->host, sizeof a->host));
  out += user;
  if (!host.empty()) {
    // The '@' needs both sides, so a host alone is written without one.
    if (!user.empty()) out += '@';
    out += host;
  }
  if (a->port != 0) out += ":" + std::to_string(a->port);
  if (!display.empty()) out += '>';
  // Still needed after the check for 1022: fields at the parser's limits can give 510 + 2 quotes +
  // 2 brackets + 5 + 254 + 1 + 254 + 6 = 1034 characters.
  if (out.size() + 1 > size) return E_BUF_NOT_ENOUGH;
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return E_OK;
}

// Compares only as many characters as the method name has, so a whole request line can be passed
// in. Case matters, and 0 means no match.
int QU_Msg_GetMethodFromName(const char* text) {
  if (!text) return 0;
  for (int i = 0; i < 10; ++i)
    if (std::strncmp(text, kMethods[i], std::strlen(kMethods[i])) == 0) return i + 1;
  return 0;
}

const char* QU_Msg_GetMethodName(int method) { return method >= 1 && method <= 10 ? kMethods[method - 1] : nullptr; }

// Returns the phrase for a listed code and null otherwise, so the result also serves as a yes or
// no.
const char* QU_Msg_IsValidStatusCode(int code) {
  for (const Status& s : kStatus)
    if (s.code == code) return s.phrase;
  return nullptr;
}

// Builds a message from zero-terminated text, or returns null with the reason in *code. The caller
// may pass null for code and releases the result with QU_Msg_Free.
QU_MSG* QU_Msg_CreateFromStringEx(const char* text, int variant, int* code) {
  int dummy;
  int& rc = code ? *code : dummy;
  if (!text) {
    rc = E_NULL_ARGS;
    return nullptr;
  }
  const bool lenient = variant == QU_SIP_LENIENT;
  auto* m = new (std::nothrow) QU_MSG;
  if (!m) {
    rc = E_NOMEMORY;
    return nullptr;
  }
  // Failures after the allocation leave through here, so the partly built message is released
  // before the null return.
  auto fail = [&](int c) -> QU_MSG* {
    QU_Msg_Free(m);
    rc = c;
    return nullptr;
  };
  m->body = QU_Str_Create(64);
  if (!m->body) return fail(E_NOMEMORY);
  const char* p = text;
  if (lenient)
    while (*p == '\r' || *p == '\n') ++p;
  const char* eol = std::strstr(p, "\r\n");
  if (!eol) return fail(E_BADFORMAT);
  const std::string_view first(p, static_cast<size_t>(eol - p));
  if (first.starts_with("SIP/") || first.starts_with("MPP/")) {
    m->protocol = first[0] == 'M' ? 2 : 1;
    int status = 0, digits = 0;
    // The code is expected at offset 8, behind a version such as "SIP/2.0" and one space, and at
    // most three digits are read.
    for (size_t i = 8; i < first.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(first[i])); ++i) {
      status = status * 10 + (first[i] - '0');
      ++digits;
    }
    if (digits == 0) return fail(E_BADFORMAT);
    // An unlisted code passes if its class is listed: 499 falls back to 400 and is kept as 499.
    // 700 is within the range, but neither it nor its class is in the table, so it fails.
    if (status < 100 || status > 700 ||
        (!QU_Msg_IsValidStatusCode(status) && !QU_Msg_IsValidStatusCode(status / 100 * 100)))
      return fail(E_NOT_SUPPORTED_STATUSCODE);
    m->status = status;
  } else {
    const std::string line(first);
    m->method = QU_Msg_GetMethodFromName(line.c_str());
    if (m->method == 0) return fail(E_NOT_SUPPORTED_REQUESTTYPE);
    size_t sp = line.find(' ');
    if (sp == std::string::npos) return fail(E_BADFORMAT);
    size_t sp2 = line.find(' ', sp + 1);
    if (sp2 == std::string::npos) return fail(E_BADFORMAT);
    // The URI is what stands between the first two spaces; the version check starts right after
    // the second.
    const std::string uri = line.substr(sp + 1, sp2 - sp - 1);
    // A REGISTER request may name just a server, as in "sip:pbx". Lenient reading takes that as a
    // host, while strict reading gets E_BADFORMAT from ParseAddr.
    const bool hostOnly = lenient && m->method == QU_SIP_REGISTER;
    int arc = ParseAddr(uri, hostOnly, &m->uri, lenient);
    if (arc != E_OK) return fail(arc);
    const std::string_view version(line.c_str() + sp2 + 1);
    if (version.starts_with("MPP")) m->protocol = 2;
    else if (version.starts_with("SIP")) m->protocol = 1;
    else return fail(E_BADFORMAT);
  }
  p = eol + 2;
  // Header lines; a CR LF followed by blanks folds the next line into this one.
  for (;;) {
    // p is at the start of a line here, so a break character means the empty line that ends the
    // headers. Text that stops before that line is a format error.
    if (*p == '\r' || *p == '\n') break;
    if (*p == '\0') return fail(E_BADFORMAT);
    std::string line;
    for (;;) {
      const char* e = std::strstr(p, "\r\n");
      if (!e) return fail(E_BADFORMAT);
      line.append(p, static_cast<size_t>(e - p));
      p = e + 2;
      // A folded line is joined with one space in place of its break and leading blanks: "Subject:
      // a", CR LF, two blanks and "b" become "Subject: a b".
      if (*p == ' ' || *p == '\t') {
        while (*p == ' ' || *p == '\t') ++p;
        line += ' ';
        continue;
      }
      break;
    }
    try {
      m->headers.push_back(std::move(line));
    } catch (...) {
      return fail(E_NOMEMORY);
    }
  }
  // The empty line: CR LF (a lone CR or LF is taken as its end too).
  if (p[0] == '\r' && p[1] == '\n') p += 2;
  else ++p;
  // The body is everything left up to the terminator; a Content-Length header has no influence on
  // it.
  if (QU_Str_Append(m->body, p) != E_OK) return fail(E_NOMEMORY);
  rc = E_OK;
  return m;
}

QU_MSG* QU_Msg_CreateFromString(const char* text, int* code) {
  return QU_Msg_CreateFromStringEx(text, QU_SIP_STRICT, code);
}

void QU_Msg_Free(QU_MSG* msg) {
  if (!msg) return;
  QU_Str_Free(msg->body);
  delete msg;
}

int QU_Msg_GetStatusCode(const QU_MSG* msg) { return msg ? msg->status : 0; }
int QU_Msg_GetMethod(const QU_MSG* msg) { return msg ? msg->method : 0; }
int QU_Msg_GetProtocol(const QU_MSG* msg) { return msg ? msg->protocol : 0; }
// Null for a response, whose method is 0. The pointer leads into the message and ends with it.
const QU_SIPADDR* QU_Msg_GetRequestUri(const QU_MSG* msg) { return msg && msg->method ? &msg->uri : nullptr; }

const char* QU_Msg_GetBody(const QU_MSG* msg, size_t* length) {
  if (!msg) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = QU_Str_GetLength(msg->body);
  return QU_Str_GetString(msg->body);
}

size_t QU_Msg_GetHeaderCount(const QU_MSG* msg) { return msg ? msg->headers.size() : 0; }
// The index follows the order in the text, with folded lines counted as one. The returned string
// belongs to the message.
const char* QU_Msg_GetHeaderLine(const QU_MSG* msg, size_t index) {
  return msg && index < msg->headers.size() ? msg->headers[index].c_str() : nullptr;
}

namespace {
// The long and compact forms of header names (RFC 3261 section 7.3.3 and the
// extensions that registered one).
struct Compact {
  const char* name;
  char letter;
};
// The letters must be lower case, because OtherForm lowers the caller's letter before comparing.
constexpr Compact kCompact[] = {
    {"Accept-Contact", 'a'}, {"Referred-By", 'b'},   {"Content-Type", 'c'},   {"Request-Disposition", 'd'},
    {"Content-Encoding", 'e'}, {"From", 'f'},        {"Call-ID", 'i'},        {"Reject-Contact", 'j'},
    {"Supported", 'k'},      {"Content-Length", 'l'}, {"Contact", 'm'},       {"Identity-Info", 'n'},
    {"Event", 'o'},          {"Refer-To", 'r'},      {"Subject", 's'},        {"To", 't'},
    {"Allow-Events", 'u'},   {"Via", 'v'},           {"Session-Expires", 'x'}, {"Identity", 'y'}};

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values other than EOF, hence the casts for bytes above 0x7F.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The other form of a header name: the compact letter of a long name, the
// long name of a letter; empty when it has none.
std::string_view OtherForm(std::string_view name) {
  for (const Compact& c : kCompact) {
    // The view points into the static table, so it stays valid after the return. "Via" gives "v",
    // and "V" gives "Via".
    if (SameText(name, c.name)) return std::string_view(&c.letter, 1);
    if (name.size() == 1 && std::tolower(static_cast<unsigned char>(name[0])) == c.letter) return c.name;
  }
  return {};
}

// Tells whether a header line's name means the wanted one, whichever form each side uses: "v"
// matches "Via" and the other way round. Blanks before the colon are ignored, and an empty name
// matches nothing.
bool IsName(std::string_view lineName, std::string_view name) {
  while (!lineName.empty() && (lineName.back() == ' ' || lineName.back() == '\t')) lineName.remove_suffix(1);
  if (lineName.empty() || name.empty()) return false;
  if (SameText(lineName, name)) return true;
  const std::string_view other = OtherForm(name);
  return !other.empty() && SameText(lineName, other);
}

// Gives the position of the value counted from the start of the line, or -1 when the name differs
// or there is no colon. "Via: x" has its colon at 3 and gives 5. For an empty value the offset
// equals the line length; blanks after a value are kept.
long ValueOffset(std::string_view line, std::string_view name) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsName(line.substr(0, colon), name)) return -1;
  size_t b = colon + 1;
  while (b < line.size() && IsWhite(line[b])) ++b;
  return static_cast<long>(b);
}

// The value of the first line of that header; false when that line has none.
bool FindValue(const QU_MSG* msg, const char* name, std::string_view* value, bool* found) {
  *found = false;
  for (const std::string& h : msg->headers) {
    const long b = ValueOffset(h, name);
    if (b < 0) continue;
    *found = true;
    // The first line with the name decides. If its value is empty the search ends with false, even
    // when a later line of that name has one.
    if (static_cast<size_t>(b) >= h.size()) return false;
    *value = std::string_view(h).substr(static_cast<size_t>(b));
    return true;
  }
  return false;
}
}  // namespace

// The length is passed in, so the name can be a slice of a longer text without a terminator.
int QU_Msg_IsHeaderName(const char* lineName, size_t length, const char* name) {
  if (!lineName || !name) return 0;
  return IsName(std::string_view(lineName, length), name) ? 1 : 0;
}

long QU_Msg_HeaderValueOffset(const char* line, size_t length, const char* name) {
  if (!line || !name) return -1;
  return ValueOffset(std::string_view(line, length), name);
}

int QU_Msg_GetHeaderValue(const QU_MSG* msg, const char* name, char* buffer, size_t size) {
  if (!msg || !name || !buffer) return E_NULL_ARGS;
  if (size == 0 || !*name) return E_INVALID_ARGS;
  // Emptied before the search, so a missing header or a short buffer leaves an empty string.
  buffer[0] = '\0';
  std::string_view v;
  bool found = false;
  if (!FindValue(msg, name, &v, &found)) return E_NOT_FOUND;
  // The size includes the terminator: a value of 5 characters needs 6 bytes.
  if (v.size() + 1 > size) return E_BUF_NOT_ENOUGH;
  std::memcpy(buffer, v.data(), v.size());
  buffer[v.size()] = '\0';
  return E_OK;
}

// Returns 0 both for a missing header and for an empty value. Add one for the terminator when
// sizing a buffer for QU_Msg_GetHeaderValue.
size_t QU_Msg_GetHeaderValueLength(const QU_MSG* msg, const char* name) {
  if (!msg || !name || !*name) return 0;
  std::string_view v;
  bool found = false;
  return FindValue(msg, name, &v, &found) ? v.size() : 0;
}

}  // extern "C"
