#include "mailconv/convert.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "clibutil/qu.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/registry.h"
#include "logcore.h"

namespace korv::mailconv {

namespace {

constexpr std::string_view kMarkerOpen = "!!<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->!!";
constexpr std::string_view kMarkerClose = "##<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->##";
// Nested multiparts deeper than this are copied as they stand.
constexpr int kMaxDepth = 32;

void Dbg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Dbg(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kobj::UniqueHandle mutex(KorvXPCreateMutex(nullptr, 0, "Korvane_mailconvlib_Dll_DebugLog_Mutex"));
  if (!mutex) return;
  kobj::MutexLock lock(mutex.get());
  if (!lock.Locked()) return;
  KorvLogHandle h = LogOpen("System", "MailConvDbg.log");
  if (h == nullptr) return;
  LogPrintfDbg(h, "[%d] %s", static_cast<int>(::syscall(SYS_gettid)), text);
  LogClose(h);
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The converted mail, collected whole: its form on disk depends on every
// text in it. Text pieces are UTF-8; raw pieces (the lines of attachments
// and other parts, delimiter lines) are the bytes as they came and are
// written as they are in either form.
class Writer {
 public:
  void Put(std::string_view s) { Add(s, false); }
  void Line(std::string_view s) {
    Put(s);
    Put("\r\n");
  }
  void Raw(std::string_view s) { Add(s, true); }
  void RawLine(std::string_view s) {
    Raw(s);
    Raw("\r\n");
  }
  // The file as the installation stores text: CP932 while CP932 holds every
  // text piece exactly (a mail that fits is stored as it always was), else
  // the whole text in UTF-8 after a byte-order mark.
  void WriteTo(FILE* out) const {
    std::vector<std::string> cp;
    bool fits = true;
    for (const Piece& p : pieces_) {
      if (p.raw) continue;
      std::string b;
      if (!codec::ExactToCp932(p.bytes, b)) {
        fits = false;
        break;
      }
      cp.push_back(std::move(b));
    }
    if (!fits) {
      Dbg("Korv_WriteFile: The Mail Holds Characters CP932 Lacks. Written in UTF-8.");
      std::string whole;
      for (const Piece& p : pieces_) whole += p.bytes;
      Write(out, codec::StoredText(whole, true));
      return;
    }
    size_t k = 0;
    for (const Piece& p : pieces_) Write(out, p.raw ? std::string_view(p.bytes) : std::string_view(cp[k++]));
  }

 private:
  struct Piece {
    bool raw;
    std::string bytes;
  };
  void Add(std::string_view s, bool raw) {
    if (s.empty()) return;
    if (pieces_.empty() || pieces_.back().raw != raw) pieces_.push_back({raw, {}});
    pieces_.back().bytes.append(s);
  }
  static void Write(FILE* out, std::string_view s) {
    if (s.empty()) return;
    size_t n = std::fwrite(s.data(), 1, s.size(), out);
    if (n != s.size()) Dbg("Korv_WriteFile: Failed to write. [%zu] => [%zu]", s.size(), n);
  }
  std::vector<Piece> pieces_;
};

// One line of input through a string object of the utility code.
class LineReader {
 public:
  explicit LineReader(FILE* in) : in_(in), s_(QU_Str_Create(256)) {}
  ~LineReader() { QU_Str_Free(s_); }
  // false at the end of the file (or when memory ran out)
  bool Next(std::string& line) {
    if (s_ == nullptr) return false;
    int rc = QU_Str_ReadLine(s_, in_);
    if (rc == 1) return false;
    if (rc != 0) {
      Dbg("Failed to QU_Str_ReadLine(). [%d]", rc);
      return false;
    }
    line.assign(QU_Str_GetString(s_), QU_Str_GetLength(s_));
    return true;
  }

 private:
  FILE* in_;
  QU_STR* s_;
};

struct PartDesc {
  int type = 0;       // 0 text, 1 multipart, 2 other
  int charset = 0;    // 0 iso-2022-jp/unknown, 1 us-ascii/latin1, 2 shift_jis, 3 utf-8
  bool latin1 = false;  // charset 1 named iso-8859-1
  int encoding = 0;   // 0 7bit, 1 base64, 2 quoted-printable, 3 8bit, 4 binary
  bool attachment = false;
  std::string boundary;
};

std::string FieldValue(const std::string& field) {
  size_t c = field.find(':');
  return c == std::string::npos ? std::string() : field.substr(c + 1);
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// The value of a parameter (case-insensitive name), optionally quoted; the
// end is the closing quote or ';'.
std::string Param(std::string_view value, std::string_view name) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t p = lower.find(name);
  if (p == std::string::npos) return {};
  std::string_view v = value.substr(p + name.size());
  if (!v.empty() && v[0] == '"') {
    v.remove_prefix(1);
    size_t q = v.find('"');
    return std::string(v.substr(0, q));
  }
  size_t e = v.find_first_of(";");
  return Trim(v.substr(0, e));
}

PartDesc Describe(const std::string& ct, const std::string& cte, const std::string& cd) {
  PartDesc d;
  std::string type = Trim(FieldValue(ct));
  if (ct.empty() || StartsNoCase(type, "text/")) {
    d.type = 0;
  } else if (StartsNoCase(type, "multipart/")) {
    d.type = 1;
    d.boundary = Param(FieldValue(ct), "boundary=");
    if (d.boundary.size() > 511) d.boundary.resize(511);
  } else {
    d.type = 2;
  }
  std::string cs = Param(FieldValue(ct), "charset=");
  for (char& c : cs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  d.latin1 = cs == "iso-8859-1";
  if (cs == "us-ascii" || cs == "iso-8859-1") d.charset = 1;
  else if (cs == "shift-jis" || cs == "shift_jis") d.charset = 2;
  else if (cs == "utf-8") d.charset = 3;
  std::string enc = Trim(FieldValue(cte));
  if (StartsNoCase(enc, "base64")) d.encoding = 1;
  else if (StartsNoCase(enc, "quoted-printable")) d.encoding = 2;
  else if (StartsNoCase(enc, "8bit")) d.encoding = 3;
  else if (StartsNoCase(enc, "binary")) d.encoding = 4;
  d.attachment = StartsNoCase(Trim(FieldValue(cd)), "attachment");
  return d;
}

// The Content-Type value with its charset made iso-2022-jp.
std::string Make_CT_Header(const std::string& value) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t p = lower.find("charset=");
  if (p == std::string::npos) {
    std::string t = value;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    return t + (!t.empty() && t.back() == ';' ? " charset=iso-2022-jp" : "; charset=iso-2022-jp");
  }
  size_t v = p + 8;
  std::string out = value.substr(0, v);
  if (v < value.size() && value[v] == '"') {
    out += '"';
    size_t q = value.find('"', v + 1);
    out += "iso-2022-jp";
    if (q != std::string::npos) out += value.substr(q);
  } else {
    size_t e = value.find(';', v);
    out += "iso-2022-jp";
    if (e != std::string::npos) out += value.substr(e);
  }
  return out;
}

// "Name:" then the value broken after every ';' outside quotes; each break
// is a line end and one blank (standing for the blanks after the ';').
void WriteFolded(Writer& w, const std::string& name, const std::string& value) {
  std::string piece = name + ":";
  bool quoted = false;
  bool broken = false;
  for (char c : value) {
    if (broken && piece == " " && (c == ' ' || c == '\t')) continue;
    piece += c;
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      w.Line(piece);
      piece = " ";
      broken = true;
    }
  }
  if (!broken || piece != " ") w.Line(piece);
}

std::string FieldName(const std::string& field) {
  size_t c = field.find(':');
  return c == std::string::npos ? field : field.substr(0, c);
}

// The text of one encoded word's bytes by its charset code.
std::string WordText(const std::string& bytes, int charset) {
  if (charset == 0) return ConvJisToUtf8(bytes);
  if (charset == 2) return codec::TextFromDeclared(bytes, codec::Codepage::Cp932);
  return codec::TextFromDeclared(bytes, codec::Codepage::Utf8);
}

// Both header modes: encoded words decoded; keepBetween keeps the text
// between two encoded words even when it is only white space. The text
// outside the words is the header's own bytes: UTF-8 where they are valid
// UTF-8, else CP932, as Japanese mailers wrote raw headers.
std::string DecodeWords(std::string_view value, bool keepBetween) {
  std::string out;
  std::string pending;  // text since the last encoded word
  bool afterWord = false;
  size_t i = 0;
  auto flushPending = [&](bool beforeWord) {
    if (afterWord && beforeWord && !keepBetween &&
        pending.find_first_not_of(" \t\r\n") == std::string::npos) {
      pending.clear();
      return;
    }
    out += codec::TextFileToUtf8(pending);
    pending.clear();
  };
  while (i < value.size()) {
    if (value[i] != '=') {
      pending += value[i++];
      continue;
    }
    std::string_view rest = value.substr(i);
    struct Kind {
      std::string_view prefix;
      int charset;  // 0 jis, 2 sjis, 3 utf-8
      bool q;
    } kinds[] = {{"=?ISO-2022-JP?B?", 0, false}, {"=?shift-jis?B?", 2, false}, {"=?shift_jis?B?", 2, false},
                 {"=?utf-8?B?", 3, false},       {"=?utf-8?Q?", 3, true}};
    const Kind* kind = nullptr;
    for (const Kind& k : kinds)
      if (StartsNoCase(rest, k.prefix)) kind = &k;
    if (kind == nullptr) {
      pending += value[i++];
      continue;
    }
    size_t start = i + kind->prefix.size();
    size_t end = value.find("?=", start);
    std::string decoded;
    bool ok = end != std::string_view::npos;
    if (ok) {
      std::string_view text = value.substr(start, end - start);
      if (kind->q) decoded = DecodeQEncoding(text);
      else ok = DecodeBase64Text(text, decoded);
    }
    if (!ok) {
      // the rest stays as it is
      flushPending(false);
      out += codec::TextFileToUtf8(value.substr(i));
      return out;
    }
    flushPending(true);
    std::string text = WordText(decoded, kind->charset);
    // A line break inside a word would start a header line of its own.
    for (char& c : text)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    out += text;
    afterWord = true;
    i = end + 2;
  }
  flushPending(false);
  return out;
}

class Converter {
 public:
  Converter(FILE* in, HeaderMode mode) : reader_(in), mode_(mode) {}
  void WriteTo(FILE* out) const { w_.WriteTo(out); }

  int Block(const std::string* enclosing, int depth) {
    std::string subject, ct, cte, cd, other;
    std::string* last = nullptr;  // field a continuation line joins
    std::string line;
    bool old = mode_ == HeaderMode::Old;
    auto flushOther = [&] {
      if (!other.empty()) w_.Line(ConvHeaderData(other));
      other.clear();
    };
    bool marker = false;
    for (;;) {
      if (!reader_.Next(line)) {
        eof_ = true;
        break;
      }
      if (line.empty()) break;
      // A mail of header fields only: the copy's marker block follows them
      // at once, and ends the header as it ends a body.
      if (line == kMarkerOpen) {
        marker = true;
        break;
      }
      const bool cont = line[0] == ' ' || line[0] == '\t';
      if (cont && last != nullptr) {
        if (old) {
          char first = line[0];
          size_t b = line.find_first_not_of(first);
          *last += b == std::string::npos ? std::string() : line.substr(b);
        } else {
          size_t b = line.find_first_not_of(" \t");
          *last += " ";
          if (b != std::string::npos) *last += line.substr(b);
        }
        continue;
      }
      if (cont && old) {
        // old mode: other fields' continuations are lines of their own
        w_.Line(ConvHeaderData_Old(line));
        continue;
      }
      if (!old) flushOther();
      std::string* slot = nullptr;
      if (StartsNoCase(line, "Subject:")) slot = &subject;
      else if (StartsNoCase(line, "Content-type:")) slot = &ct;
      else if (StartsNoCase(line, "Content-transfer-encoding:")) slot = &cte;
      else if (StartsNoCase(line, "Content-Disposition:")) slot = &cd;
      if (slot != nullptr) {
        *slot = line;
        last = slot;
      } else if (old) {
        w_.Line(ConvHeaderData_Old(line));
        last = nullptr;
      } else {
        other = line;
        last = &other;
      }
    }
    if (!old) flushOther();

    PartDesc d = Describe(ct, cte, cd);
    auto decode = [&](const std::string& f) { return old ? ConvHeaderData_Old(f) : ConvHeaderData(f); };
    const bool plainText = d.type == 0 && !d.attachment;
    if (!subject.empty()) w_.Line(decode(subject));
    if (!ct.empty()) {
      std::string v = decode(ct);
      std::string value = FieldValue(v);
      if (plainText) value = Make_CT_Header(value);
      WriteFolded(w_, FieldName(v), value);
    }
    if (plainText && !cte.empty()) {
      WriteFolded(w_, "Content-transfer-encoding", " 7bit");
    } else if (!cte.empty()) {
      std::string v = decode(cte);
      WriteFolded(w_, FieldName(v), FieldValue(v));
    }
    if (!cd.empty()) {
      std::string v = decode(cd);
      WriteFolded(w_, FieldName(v), FieldValue(v));
    }
    w_.Put("\r\n");
    if (marker) {
      ReadMarkerBlock();
      return 2;
    }
    if (eof_) return 0;
    if (d.type == 1 && depth >= kMaxDepth) {
      Dbg("Failed to convert: multipart nested deeper than %d levels.", kMaxDepth);
      d.type = 2;
    }
    return Body(d, enclosing, depth);
  }

  std::string recipient;

 private:
  // The decoded text of a part, read once into UTF-8 by its charset.
  void FlushCollected(const PartDesc& d, std::string& collected) {
    if (collected.empty()) return;
    switch (d.charset) {
      case 0:  // ISO-2022-JP, or no charset named: without escapes, what the bytes are
        w_.Put(collected.find('\x1b') == std::string::npos ? codec::TextFileToUtf8(collected)
                                                            : ConvJisToUtf8(collected));
        break;
      case 1: w_.Put(d.latin1 ? codec::TextFromLatin1(collected) : codec::TextFileToUtf8(collected)); break;
      case 2: w_.Put(codec::TextFromDeclared(collected, codec::Codepage::Cp932)); break;
      default: w_.Put(WordText(collected, 3)); break;
    }
    collected.clear();
  }

  int Body(const PartDesc& d, const std::string* enclosing, int depth) {
    std::string collected;
    std::string line;
    while (reader_.Next(line)) {
      if (line == kMarkerOpen) {
        FlushCollected(d, collected);
        ReadMarkerBlock();
        return 2;
      }
      if (enclosing != nullptr && !enclosing->empty() && line.size() >= enclosing->size() + 2 &&
          line.compare(0, 2, "--") == 0 && line.compare(2, enclosing->size(), *enclosing) == 0) {
        std::string_view tail = std::string_view(line).substr(2 + enclosing->size());
        if (tail == "--" || tail.empty()) {
          FlushCollected(d, collected);
          w_.RawLine(line);
          return tail == "--" ? 0 : 1;
        }
      }
      if (d.type == 1 && !d.boundary.empty() && line == "--" + d.boundary) {
        FlushCollected(d, collected);
        w_.RawLine(line);
        int r;
        do {
          r = Block(&d.boundary, depth + 1);
        } while (r == 1 && !eof_);
        if (r == 2) return 2;
        if (eof_) return 0;
        continue;
      }
      std::string_view l = line;
      if (l.size() > 1 && l[0] == '.') l.remove_prefix(1);
      if (d.type == 2 || d.attachment) {
        w_.RawLine(l);
        continue;
      }
      if (l.empty()) {
        collected += "\r\n";
      } else if (d.encoding == 1) {
        std::string bytes;
        if (l.size() % 4 == 0 && DecodeBase64Text(l, bytes)) {
          collected += bytes;
        } else {
          collected.append(l);
          collected += "\r\n";
        }
      } else if (d.encoding == 2) {
        bool soft = false;
        collected += DecodeQuotedPrintableLine(l, soft);
        if (!soft) collected += "\r\n";
      } else {
        collected.append(l);
        collected += "\r\n";
      }
    }
    eof_ = true;
    FlushCollected(d, collected);
    return 0;
  }

  void ReadMarkerBlock() {
    std::string line;
    while (reader_.Next(line)) {
      if (line == kMarkerClose) break;
      if (line.compare(0, 9, "MAIL_ADDR") == 0) {
        std::string v = line.substr(9);
        if (!v.empty() && v[0] == '=') v.erase(0, 1);
        if (v.size() > 1023) v.resize(1023);
        recipient = v;
      }
    }
  }

  LineReader reader_;
  Writer w_;
  HeaderMode mode_;
  bool eof_ = false;
};

}  // namespace

bool DecodeBase64Text(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int n = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        v[k] = 0;
        continue;
      }
      v[k] = Base64Value(c);
      if (v[k] < 0) return false;
      n = k + 1;
    }
    unsigned char bytes[3] = {static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)),
                              static_cast<unsigned char>(((v[1] & 15) << 4) | (v[2] >> 2)),
                              static_cast<unsigned char>(((v[2] & 3) << 6) | v[3])};
    int count = n <= 1 ? 0 : n - 1;
    for (int k = 0; k < count; ++k) {
      if (bytes[k] == 0) break;
      out += static_cast<char>(bytes[k]);
    }
  }
  return true;
}

std::string DecodeQEncoding(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '_') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string DecodeQuotedPrintableLine(std::string_view line, bool& softBreak) {
  softBreak = !line.empty() && line.back() == '=';
  if (softBreak) line.remove_suffix(1);
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '=' && i + 2 < line.size() && HexValue(line[i + 1]) >= 0 && HexValue(line[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2]));
      i += 2;
    } else {
      out += line[i];
    }
  }
  return out;
}

std::string ConvJisToUtf8(std::string_view jis) {
  size_t marked = 0;
  std::string out = codec::TextFromMailJis(jis, &marked);
  if (marked) Dbg("ConvJisToUtf8: Invalid JIS Code. Count[%zu]", marked);
  return out;
}

std::string ConvHeaderData(std::string_view value) { return DecodeWords(value, false); }
std::string ConvHeaderData_Old(std::string_view value) { return DecodeWords(value, true); }

ConvertResult ConvertMail(FILE* in, FILE* out, HeaderMode mode) {
  Converter c(in, mode);
  ConvertResult r;
  r.result = c.Block(nullptr, 0);
  if (r.result == 2) r.recipient = c.recipient;
  c.WriteTo(out);
  return r;
}

HeaderMode ConfiguredHeaderMode() {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Setting\\MailChk", key) != reg::Status::Ok)
    return HeaderMode::Current;
  uint32_t v = 0;
  if (key->GetDword("ConvMailMode", v) != reg::Status::Ok) return HeaderMode::Current;
  return v == 1 ? HeaderMode::Old : HeaderMode::Current;
}

}  // namespace korv::mailconv
