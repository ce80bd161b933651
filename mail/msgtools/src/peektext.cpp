#include "msgtools/peektext.h"

#include <cctype>

#include "korv/codec.h"
#include "korv/jis.h"
#include "korvmail/boxes.h"
#include "korvmail/msgfile.h"
#include "mimetext.h"

namespace korv::msgpeek {

namespace {

bool StartsNoCase(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The multipart boundary line ("--" + value) of the message header, or empty.
std::string Boundary(const mail::MessageFile& m) {
  const mail::HeaderLine* ct = m.Find("Content-Type");
  if (!ct) return {};
  const std::string& v = ct->value;
  const size_t at = v.find("boundary=");
  if (at == std::string::npos) return {};
  std::string b = Trim(std::string_view(v).substr(at + 9));
  const size_t semi = b.find(';');
  if (semi != std::string::npos) b = Trim(b.substr(0, semi));
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  return b.empty() ? std::string() : "--" + b;
}

}  // namespace

std::string BuildMessageText(std::string_view fileName, std::string_view bytes, bool headerDisplay) {
  // The mail file's own reader: CP932, or UTF-8 (after a byte-order mark, or
  // a mail naming an address CP932 cannot hold).
  const std::string text = codec::MailFileText(bytes, codec::kUnreadable);
  const mail::MessageFile m = mail::ParseMessage(text);
  for (const mail::HeaderLine& h : m.headers)
    if (StartsNoCase(h.name, "Content-Type") && h.name.size() == 12 &&
        StartsNoCase(Trim(h.value), "message/partial"))
      return std::string(kPartialText);

  std::string out;
  auto put = [&](std::string_view line) {
    if (line.find(kViewerMarker) != std::string_view::npos) return;
    out += line;
    out += "\r\n";
  };
  if (headerDisplay) {
    // Header lines as a mail reader shows them: encoded words decoded.
    for (const mail::HeaderLine& h : m.headers)
      for (const std::string& raw : h.raw) put(codec::DecodeEncodedWordsUtf8(raw));
    if (m.hasBody) out += "\r\n";
  }
  const std::string boundary = Boundary(m);
  const bool mime = fileName.size() >= 2 && StartsNoCase(fileName, "I3");
  if (mime || boundary.empty()) {
    // The first text part (a single body: the body), decoded by the message
    // reader (transfer encoding, charset); no attachment content is ever read.
    const agentmsg::MessageText t = agentmsg::ReadMessageText(bytes);
    size_t i = 0;
    while (i <= t.Body.size() && !t.Body.empty()) {
      const size_t nl = t.Body.find('\n', i);
      put(t.Body.substr(i, nl == std::string::npos ? std::string::npos : nl - i));
      if (nl == std::string::npos) break;
      i = nl + 1;
    }
    return out;
  }
  for (const std::string& line : mail::SplitLines(m.body)) {
    if (line == boundary) {
      if (headerDisplay) put(line);
      break;
    }
    put(line);
  }
  return out;
}

bool ReadHeaderDisplay() {
  auto v = mail::RegDword("Setting", "HeaderDisplay");
  return v && *v != 0;
}

void WriteHeaderDisplay(bool on) { mail::SetRegDword("Setting", "HeaderDisplay", on ? 1 : 0); }

}  // namespace korv::msgpeek
