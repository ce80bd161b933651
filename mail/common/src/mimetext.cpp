#include "mimetext.h"

#include <algorithm>
#include <optional>

#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/text.h"
#include "korvmail/jis.h"
#include "korvmail/msgfile.h"

namespace korv::agentmsg {
namespace {

using korv::text::EqualNoCase;
using korv::text::StartsNoCase;

std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = korv::text::AsciiLower(c);
  return o;
}

std::string Trim(std::string_view s) { return korv::text::TrimControls(s); }

// Header value of the first header of that name, folded lines unfolded.
std::string HeaderValue(const korv::mail::MessageFile& m, std::string_view name) {
  const korv::mail::HeaderLine* h = m.Find(name);
  if (!h) return "";
  std::string v;
  for (size_t i = 0; i < h->raw.size(); ++i) {
    std::string_view l = h->raw[i];
    if (i == 0) {
      const size_t c = l.find(':');
      l = c == std::string_view::npos ? std::string_view() : l.substr(c + 1);
    }
    v += i == 0 ? Trim(l) : std::string(l);  // unfolding keeps the blank
  }
  // Blanks between two encoded words belong to neither.
  for (size_t p = v.find("?="); p != std::string::npos; p = v.find("?=", p + 2)) {
    size_t q = p + 2;
    while (q < v.size() && (v[q] == ' ' || v[q] == '\t')) ++q;
    if (q > p + 2 && v.compare(q, 2, "=?") == 0) v.erase(p + 2, q - p - 2);
  }
  return Trim(v);
}

// A parameter of a structured header (type or disposition), unquoted.
std::string Param(std::string_view value, std::string_view name) {
  size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string_view::npos) {
    ++pos;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    if (!StartsNoCase(value.substr(pos), name)) continue;
    size_t p = pos + name.size();
    while (p < value.size() && value[p] == ' ') ++p;
    if (p >= value.size() || value[p] != '=') continue;
    ++p;
    while (p < value.size() && value[p] == ' ') ++p;
    if (p < value.size() && value[p] == '"') {
      std::string out;
      for (++p; p < value.size() && value[p] != '"'; ++p) {
        if (value[p] == '\\' && p + 1 < value.size()) ++p;
        out += value[p];
      }
      return out;
    }
    const size_t e = value.find(';', p);
    return Trim(value.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
  }
  return "";
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether the file being read is stored whole as UTF-8 (one naming an
// address CP932 cannot hold), not CP932: set by ReadMessageText for its read.
thread_local bool tStoredUtf8 = false;

// Text as it stands in the file, outside encoded words and declared
// charsets, read by the file's form (a byte that is no character as U+FFFD).
std::string StoredText(std::string_view bytes) { return korv::codec::PieceToUtf8(bytes, tStoredUtf8); }

std::string CharsetToUtf8(std::string_view bytes, std::string_view charset);
std::string QuotedPrintable(std::string_view s);
std::string HeaderText(std::string_view cp932);

// An RFC 2231 value: charset'language'percent-encoded bytes. One without
// its charset is read as the header's other text.
std::string ExtendedValue(std::string_view v) {
  const size_t q1 = v.find('\''), q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return HeaderText(v);
  std::string bytes;
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      const int h = Hex(v[i + 1]), l = Hex(v[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    bytes += v[i];
  }
  return CharsetToUtf8(bytes, v.substr(0, q1));
}

// A header value as UTF-8: encoded words in UTF-8 decoded here (B and Q),
// the Japanese ones (ISO-2022-JP, Shift_JIS) by the mail library; the
// text around them is CP932 as stored.
std::string HeaderText(std::string_view cp932) {
  std::string out;
  size_t pos = 0;
  while (pos < cp932.size()) {
    const size_t start = cp932.find("=?", pos);
    if (start == std::string_view::npos) break;
    const size_t q1 = cp932.find('?', start + 2);
    const size_t q2 = q1 == std::string_view::npos ? q1 : cp932.find('?', q1 + 1);
    const size_t end = q2 == std::string_view::npos ? q2 : cp932.find("?=", q2 + 1);
    if (end == std::string_view::npos) break;
    out += StoredText(cp932.substr(pos, start - pos));
    const std::string cs = Lower(cp932.substr(start + 2, q1 - start - 2));
    const std::string enc = Lower(cp932.substr(q1 + 1, q2 - q1 - 1));
    const std::string_view text = cp932.substr(q2 + 1, end - q2 - 1);
    const std::string_view word = cp932.substr(start, end + 2 - start);
    std::optional<std::string> bytes;
    if (enc == "b") {
      bytes = korv::mail::Base64Decode(text);
    } else if (enc == "q") {
      std::string t(text);
      for (char& c : t)
        if (c == '_') c = ' ';
      bytes = QuotedPrintable(t);
    }
    if (bytes && (cs == "utf-8" || cs == "utf8")) out += CharsetToUtf8(*bytes, "utf-8");
    else if (bytes && enc == "q") out += CharsetToUtf8(*bytes, cs);
    else out += korv::codec::DecodeEncodedWordsUtf8(word);
    pos = end + 2;
  }
  out += StoredText(cp932.substr(pos));
  return out;
}

std::string QuotedPrintable(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '=') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) {  // soft break
      i += (s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n') ? 2 : 1;
      continue;
    }
    const int h = i + 2 < s.size() ? Hex(s[i + 1]) : -1, l = i + 2 < s.size() ? Hex(s[i + 2]) : -1;
    if (h < 0 || l < 0) {
      out += '=';
      continue;
    }
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return out;
}

std::string Decoded(std::string_view content, std::string_view encoding) {
  const std::string enc = Lower(Trim(encoding));
  if (enc == "base64") {
    std::string b;
    for (char c : content)
      if (static_cast<unsigned char>(c) > ' ') b += c;
    while (b.size() % 4) b += '=';
    if (auto d = korv::mail::Base64Decode(b)) return *d;
    return std::string(content);
  }
  if (enc == "quoted-printable") return QuotedPrintable(content);
  return std::string(content);
}

std::string CharsetToUtf8(std::string_view bytes, std::string_view charset) {
  const std::string cs = Lower(charset);
  // UTF-8 that is none is what Japanese mailers wrote under the wrong label: CP932.
  size_t unread = 0;  // the mail's own bytes: read as they came, said by no log
  if (cs == "utf-8" || cs == "utf8") return korv::codec::TextFileToUtf8(bytes, &unread);
  if (cs == "iso-2022-jp" || bytes.find('\x1b') != std::string_view::npos) return korv::codec::TextFromMailJis(bytes);
  return StoredText(bytes);
}

std::string Unix(std::string s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) o += s[i];
  while (!o.empty() && o.back() == '\n') o.pop_back();
  return o;
}

// The parts of a multipart body between its delimiter lines.
std::vector<std::string> Parts(std::string_view body, const std::string& boundary) {
  std::vector<std::string> parts;
  std::optional<std::string> cur;
  const std::string open = "--" + boundary, close = open + "--";
  for (const std::string& line : korv::mail::SplitLines(body)) {
    const std::string t = Trim(line);
    if (t == close) break;
    if (t == open) {
      if (cur) parts.push_back(*cur);
      cur = std::string();
      continue;
    }
    if (cur) *cur += line + "\r\n";
  }
  if (cur) parts.push_back(*cur);
  return parts;
}

// Fills the body from the first text part; collects the attachments' names.
void Walk(const korv::mail::MessageFile& m, std::string_view body, MessageText& out, bool& haveBody, int depth) {
  const std::string type = HeaderValue(m, "Content-Type");
  const std::string disp = HeaderValue(m, "Content-Disposition");
  std::string name;
  if (std::string ext = Param(disp, "filename*"); !ext.empty()) name = ExtendedValue(ext);
  else if (std::string ext2 = Param(type, "name*"); !ext2.empty()) name = ExtendedValue(ext2);
  else if (std::string plain = Param(disp, "filename"); !plain.empty()) name = HeaderText(plain);
  else name = HeaderText(Param(type, "name"));
  if (StartsNoCase(Trim(type), "multipart/") && depth < 8) {
    const std::string b = Param(type, "boundary");
    if (!b.empty()) {
      for (const std::string& p : Parts(body, b)) {
        const korv::mail::MessageFile pm = korv::mail::ParseMessage(p);
        Walk(pm, pm.body, out, haveBody, depth + 1);
      }
      return;
    }
  }
  const bool text = type.empty() || StartsNoCase(Trim(type), "text/");
  if (!name.empty() || StartsNoCase(Trim(disp), "attachment") || !text) {
    if (!name.empty()) out.Attachments.push_back(name);
    return;
  }
  if (haveBody) return;
  haveBody = true;
  out.Body = Unix(CharsetToUtf8(Decoded(body, HeaderValue(m, "Content-Transfer-Encoding")), Param(type, "charset")));
}

}  // namespace

std::string TransferDecoded(std::string_view content, std::string_view encoding) { return Decoded(content, encoding); }

std::string DeclaredText(std::string_view bytes, std::string_view charset) {
  using korv::codec::Codepage;
  const std::string cs = Lower(Trim(charset));
  if (cs == "iso-2022-jp" || cs == "iso-2022-jp-1" || cs == "iso-2022-jp-2" || cs == "csiso2022jp" ||
      bytes.find('\x1b') != std::string_view::npos)
    return korv::codec::TextFromMailJis(bytes);
  if (cs == "shift_jis" || cs == "shift-jis" || cs == "sjis" || cs == "x-sjis" || cs == "cp932" ||
      cs == "windows-31j" || cs == "ms_kanji" || cs == "csshiftjis")
    return korv::codec::PieceToUtf8(bytes, false);
  if (cs == "euc-jp" || cs == "x-euc-jp") return korv::codec::TextFromDeclared(bytes, Codepage::EucJp);
  if (cs == "iso-8859-1" || cs == "latin1" || cs == "l1") return korv::codec::TextFromLatin1(bytes);
  if (cs == "gbk" || cs == "gb2312" || cs == "cp936") return korv::codec::TextFromDeclared(bytes, Codepage::Gbk);
  if (cs == "utf-16le") return korv::codec::TextFromDeclared(bytes, Codepage::Utf16Le);
  // UTF-8, US-ASCII, none or one nobody reads here: UTF-8 when it is, else CP932.
  size_t replaced = 0;
  return korv::codec::ReadText(bytes, korv::codec::Origin::HandedIn, {}, &replaced);
}

MessageText ReadMessageText(std::string_view fileBytes) {
  // A file in UTF-8 after a byte-order mark (the mail monitor's converted
  // mail that CP932 cannot hold) is read in the CP932 form of mail files.
  if (korv::codec::IsUtf8Stored(fileBytes))
    return ReadMessageText(korv::codec::MailFileBytes(korv::codec::PieceToUtf8(fileBytes.substr(korv::codec::kUtf8Bom.size()), true)));
  // A mail file stored whole as UTF-8 (MailFileBytes of a mail naming an
  // address CP932 cannot hold) is valid UTF-8 beyond ASCII, as CP932 text
  // almost never is.
  struct Form {
    bool was;
    ~Form() { tStoredUtf8 = was; }
  } form{tStoredUtf8};
  tStoredUtf8 = korv::codec::IsValidUtf8(fileBytes) &&
                std::any_of(fileBytes.begin(), fileBytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const korv::mail::MessageFile m = korv::mail::ParseMessage(fileBytes);
  MessageText out;
  out.Subject = HeaderText(HeaderValue(m, "Subject"));
  out.From = HeaderText(HeaderValue(m, "From"));
  out.To = HeaderText(HeaderValue(m, "To"));
  out.Date = HeaderText(HeaderValue(m, "Date"));
  bool haveBody = false;
  Walk(m, m.body, out, haveBody, 0);
  return out;
}

}  // namespace korv::agentmsg
