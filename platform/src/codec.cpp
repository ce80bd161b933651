// Code page conversion through iconv, one conversion descriptor per thread
// and direction, with our own handling of what iconv refuses. CP932 text
// goes through tables made from iconv at build time first.
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/codecreplace.h"
#include "korv/jis.h"

#include <iconv.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cp932_tables.h"

namespace korv::codec {
namespace {

const char* IconvName(Codepage cp) {
  switch (cp) {
    case Codepage::Utf8: return "UTF-8";
    case Codepage::Cp932: return "CP932";
    case Codepage::Iso2022Jp: return "ISO-2022-JP";
    case Codepage::EucJp: return "EUC-JP";
    case Codepage::Utf16Le: return "UTF-16LE";
    case Codepage::Gbk: return "GBK";
  }
  return "UTF-8";
}

constexpr size_t kCodepages = 6;
const iconv_t kBadCd = reinterpret_cast<iconv_t>(-1);

// Descriptors are not thread-safe; each thread keeps its own, opened once.
class CdCache {
 public:
  ~CdCache() {
    for (auto& row : cds_)
      for (auto& cd : row)
        if (cd != kBadCd) iconv_close(cd);
  }
  iconv_t Get(Codepage from, Codepage to) {
    iconv_t& cd = cds_[static_cast<size_t>(from)][static_cast<size_t>(to)];
    if (cd == kBadCd) cd = iconv_open(IconvName(to), IconvName(from));
    if (cd != kBadCd) iconv(cd, nullptr, nullptr, nullptr, nullptr);  // initial shift state
    return cd;
  }

 private:
  std::array<std::array<iconv_t, kCodepages>, kCodepages> cds_ = [] {
    std::array<std::array<iconv_t, kCodepages>, kCodepages> a;
    for (auto& row : a) row.fill(kBadCd);
    return a;
  }();
};

iconv_t Descriptor(Codepage from, Codepage to) {
  thread_local CdCache cache;
  return cache.Get(from, to);
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t Utf8SeqLen(std::string_view s, size_t i, uint32_t* cp = nullptr) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const size_t left = s.size() - i;
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  size_t len;
  uint32_t v;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) { len = 2; v = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; v = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; v = c & 0x07; min = 0x10000; }
  else return 0;
  if (left < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  if (cp) *cp = v;
  return len;
}

// Characters that the Japanese code pages spell with different code points:
// text read from CP932 and written as EUC-JP or ISO-2022-JP (or the other
// way round) keeps its wave dash, double bar, minus and the like.
constexpr std::pair<uint32_t, uint32_t> kTwins[] = {
    {0xFF5E, 0x301C}, {0x2225, 0x2016}, {0xFF0D, 0x2212}, {0xFFE0, 0x00A2},
    {0xFFE1, 0x00A3}, {0xFFE2, 0x00AC}, {0x2015, 0x2014},
};

// Halfwidth katakana U+FF61..U+FF9F as fullwidth characters, for targets
// without them (ISO-2022-JP).
constexpr uint16_t kFullwidthKana[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7,
    0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8,
    0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB,
    0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD,
    0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1,
    0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF,
    0x30F3, 0x309B, 0x309C,
};
static_assert(sizeof(kFullwidthKana) / sizeof(kFullwidthKana[0]) == 0xFF9F - 0xFF61 + 1);

uint32_t Alternative(uint32_t cp) {
  for (const auto& [a, b] : kTwins) {
    if (cp == a) return b;
    if (cp == b) return a;
  }
  if (cp >= 0xFF61 && cp <= 0xFF9F) return kFullwidthKana[cp - 0xFF61];
  return 0;
}

// Output buffer fed to iconv.
class Sink {
 public:
  Sink(size_t hint) : buf_(hint < 32 ? 32 : hint, '\0') {}
  char** Ptr() { return &p_; }
  size_t* Left() { return &left_; }
  void Reserve(size_t need) {
    if (left_ >= need) return;
    const size_t used = buf_.size() - left_;
    buf_.resize(buf_.size() * 2 + need);
    p_ = buf_.data() + used;
    left_ = buf_.size() - used;
  }
  void Grow() { Reserve(left_ + 64); }
  void Put(char c) {
    Reserve(1);
    *p_++ = c;
    --left_;
  }
  std::string Take() {
    buf_.resize(buf_.size() - left_);
    return std::move(buf_);
  }
  void Init() {
    p_ = buf_.data();
    left_ = buf_.size();
  }

 private:
  std::string buf_;
  char* p_ = nullptr;
  size_t left_ = 0;
};

// Converts a short piece through cd into the sink; false when cd refuses it.
bool Feed(iconv_t cd, std::string_view piece, Sink& sink) {
  for (;;) {
    char* in = const_cast<char*>(piece.data());
    size_t inLeft = piece.size();
    char* outStart = *sink.Ptr();
    const size_t outLeftStart = *sink.Left();
    if (iconv(cd, &in, &inLeft, sink.Ptr(), sink.Left()) != static_cast<size_t>(-1)) return true;
    if (errno != E2BIG) {
      // Undo any partial output so the sink stays consistent.
      *sink.Ptr() = outStart;
      *sink.Left() = outLeftStart;
      return false;
    }
    *sink.Ptr() = outStart;
    *sink.Left() = outLeftStart;
    sink.Reserve(outLeftStart + piece.size() * 4 + 16);
  }
}

bool Flush(iconv_t cd, Sink& sink) {
  for (;;) {
    if (iconv(cd, nullptr, nullptr, sink.Ptr(), sink.Left()) != static_cast<size_t>(-1)) return true;
    if (errno != E2BIG) return false;
    sink.Grow();
  }
}

// Bytes of one undecodable character to skip on input in the given code page.
size_t SkipBad(std::string_view s, size_t i, Codepage from) {
  if (from == Codepage::Cp932 && IsCp932LeadByte(static_cast<unsigned char>(s[i])) &&
      i + 1 < s.size()) {
    const unsigned char t = static_cast<unsigned char>(s[i + 1]);
    if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) return 2;
  }
  return 1;
}

// UTF-8 input with every ill-formed byte replaced by the mark.
std::string SanitizeUtf8(std::string_view s, bool* wasValid, size_t* marked = nullptr) {
  std::string out;
  out.reserve(s.size());
  bool valid = true;
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SeqLen(s, i);
    if (n == 0) {
      out += kCp932Replacement;
      if (marked) ++*marked;
      valid = false;
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  if (wasValid) *wasValid = valid;
  return out;
}

// CP932 through the tables, which hold what iconv gives for each character
// alone: the same result as iconv for the whole text, without loading its
// module (the slowest step of a short program's first conversion). False at
// the first character the tables lack; the text then goes to iconv whole,
// which settles everything else as it always has.
bool Cp932TableDecode(std::string_view bytes, std::string& out) {
  using namespace cp932;
  out.clear();
  out.reserve(bytes.size() * 3 / 2);
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    uint16_t cp;
    if (IsCp932LeadByte(c)) {
      if (i + 1 == bytes.size()) return false;
      const int t = static_cast<unsigned char>(bytes[i + 1]);
      if (t < kTrailFirst || t > kTrailLast) return false;
      cp = kDecodePairs[c <= 0x9F ? c - 0x81 : c - 0xE0 + (0x9F - 0x81 + 1)][t - kTrailFirst];
      i += 2;
    } else {
      cp = kDecodeSingle[c];
      ++i;
    }
    if (cp == kNone) return false;
    AppendUtf8(out, cp);
  }
  return true;
}

// The same for well-formed UTF-8 text.
bool Cp932TableEncode(std::string_view utf8, std::string& out) {
  using namespace cp932;
  out.clear();
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    const size_t len = Utf8SeqLen(utf8, i, &cp);
    if (len == 0 || cp > 0xFFFF) return false;  // nothing above the BMP is in CP932
    const uint16_t v = kEncodePages[kPageOf[cp >> 8]][cp & 0xFF];
    if (v == kNone) return false;
    if (v > 0xFF) out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
    i += len;
  }
  return true;
}

// The mark in each code page, for when no converter can be opened.
std::string_view MarkIn(Codepage cp) {
  switch (cp) {
    case Codepage::Utf8: return kCp932Replacement;
    case Codepage::Cp932: return "\x81\xAC";
    case Codepage::EucJp: return "\xA2\xAE";
    case Codepage::Iso2022Jp: return "\x1B$B\x22\x2E\x1B(B";
    case Codepage::Utf16Le: return std::string_view("\x13\x30", 2);
    case Codepage::Gbk: return "\xA1\xFE";
  }
  return kCp932Replacement;
}

// Without strict, a byte that is no character becomes the mark, counted in
// marked (may be null).
bool Decode(std::string_view bytes, Codepage from, bool strict, std::string& out, size_t* marked = nullptr) {
  if (from == Codepage::Cp932) {
    std::string fast;
    if (Cp932TableDecode(bytes, fast)) {
      out = std::move(fast);
      return true;
    }
  }
  if (from == Codepage::Utf8) {
    bool valid = true;
    std::string clean = SanitizeUtf8(bytes, &valid, marked);
    if (strict && !valid) return false;
    out = std::move(clean);
    return true;
  }
  iconv_t cd = Descriptor(from, Codepage::Utf8);
  if (cd == kBadCd) {
    if (strict) return false;
    // Without a converter only ASCII survives.
    out.clear();
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
      } else {
        out += kCp932Replacement;
        if (marked) ++*marked;
      }
    }
    return true;
  }
  Sink sink(bytes.size() * 3 / 2 + 16);
  sink.Init();
  size_t i = 0;
  while (i < bytes.size()) {
    char* in = const_cast<char*>(bytes.data() + i);
    size_t inLeft = bytes.size() - i;
    const size_t r = iconv(cd, &in, &inLeft, sink.Ptr(), sink.Left());
    i = bytes.size() - inLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      sink.Grow();
      continue;
    }
    if (strict) return false;
    for (char c : kCp932Replacement) sink.Put(c);
    if (marked) ++*marked;
    if (errno == EINVAL) break;  // incomplete character at the end
    i += SkipBad(bytes, i, from);
  }
  Flush(cd, sink);
  out = sink.Take();
  return true;
}

// Without strict, a character the target lacks (and a byte that is not
// UTF-8) becomes the mark, counted in marked (may be null).
bool Encode(std::string_view utf8, Codepage to, bool strict, std::string& out, size_t* marked = nullptr) {
  // Plain ASCII is the same bytes in UTF-8 and CP932 (most log and record
  // lines): no look at each character.
  if ((to == Codepage::Cp932 || to == Codepage::Utf8) &&
      std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(utf8);
    return true;
  }
  bool valid = true;
  const std::string clean = SanitizeUtf8(utf8, &valid, marked);
  if (strict && !valid) return false;
  if (to == Codepage::Utf8) {
    out = clean;
    return true;
  }
  if (to == Codepage::Cp932) {
    std::string fast;
    if (Cp932TableEncode(clean, fast)) {
      out = std::move(fast);
      return true;
    }
  }
  iconv_t cd = Descriptor(Codepage::Utf8, to);
  if (cd == kBadCd) {
    if (strict) return false;
    out.clear();
    for (char c : clean) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
      } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        out += MarkIn(to);
        if (marked) ++*marked;
      }
    }
    return true;
  }
  const std::string_view s = clean;
  Sink sink(s.size() + 16);
  sink.Init();
  size_t i = 0;
  while (i < s.size()) {
    char* in = const_cast<char*>(s.data() + i);
    size_t inLeft = s.size() - i;
    const size_t r = iconv(cd, &in, &inLeft, sink.Ptr(), sink.Left());
    i = s.size() - inLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      sink.Grow();
      continue;
    }
    // The input is well-formed, so iconv stopped at a character the target
    // cannot hold: try its twin, else the mark (fed through iconv, so the
    // shift state of ISO-2022-JP stays right).
    uint32_t cp = 0;
    size_t len = Utf8SeqLen(s, i, &cp);
    if (len == 0) len = 1;
    bool done = false;
    if (const uint32_t alt = Alternative(cp)) {
      std::string altText;
      AppendUtf8(altText, alt);
      done = Feed(cd, altText, sink);
    }
    if (!done) {
      if (strict) return false;
      if (!Feed(cd, kCp932Replacement, sink)) {
        Flush(cd, sink);  // back to the initial shift state before the raw form
        for (char c : MarkIn(to)) sink.Put(c);
      }
      if (marked) ++*marked;
    }
    i += len;
  }
  Flush(cd, sink);
  out = sink.Take();
  return true;
}

}  // namespace

std::string TextTo(std::string_view utf8, Codepage to, size_t* marked) {
  size_t n = 0;
  std::string out;
  Encode(utf8, to, false, out, &n);
  if (marked) *marked = n;
  return out;
}

std::string TextFrom(std::string_view bytes, Codepage from, size_t* marked) {
  size_t n = 0;
  std::string out;
  Decode(bytes, from, false, out, &n);
  if (marked) *marked = n;
  return out;
}

std::string TextToCp932(std::string_view utf8, size_t* marked) { return TextTo(utf8, Codepage::Cp932, marked); }
std::string TextFromCp932(std::string_view cp932, size_t* marked) { return TextFrom(cp932, Codepage::Cp932, marked); }

bool TryToUtf8(std::string_view bytes, Codepage from, std::string& out) {
  std::string r;
  if (!Decode(bytes, from, true, r)) {
    out.clear();
    return false;
  }
  out = std::move(r);
  return true;
}

bool TryFromUtf8(std::string_view utf8, Codepage to, std::string& out) {
  std::string r;
  if (!Encode(utf8, to, true, r)) {
    out.clear();
    return false;
  }
  out = std::move(r);
  return true;
}

bool ExactToCp932(std::string_view utf8, std::string& out) {
  std::string cp, back;
  if (!Encode(utf8, Codepage::Cp932, true, cp) || !Decode(cp, Codepage::Cp932, true, back) || back != utf8) {
    out.clear();
    return false;
  }
  out = std::move(cp);
  return true;
}

bool ExactFromCp932(std::string_view cp932, std::string& out) { return TryToUtf8(cp932, Codepage::Cp932, out); }

bool FitsCp932(std::string_view utf8) {
  std::string cp;
  return ExactToCp932(utf8, cp);
}

std::string StoredText(std::string_view utf8) {
  std::string cp;
  if (ExactToCp932(utf8, cp)) return cp;
  std::string out;
  out.reserve(kUtf8Bom.size() + utf8.size());
  out += kUtf8Bom;
  out += utf8;
  return out;
}

std::string StoredText(std::string_view utf8, bool keepUtf8) {
  if (!keepUtf8) return StoredText(utf8);
  std::string out;
  out.reserve(kUtf8Bom.size() + utf8.size());
  out += kUtf8Bom;
  out += utf8;
  return out;
}

bool IsUtf8Stored(std::string_view bytes) { return bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom; }

namespace {

// UTF-8 with each byte that is none as kUnreadable; count what was replaced.
void CheckedUtf8(std::string_view s, std::string* out, size_t& count) {
  if (out) out->reserve(out->size() + s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SeqLen(s, i);
    if (n == 0) {
      if (out) out->append(kUnreadable);
      ++count;
      ++i;
    } else {
      if (out) out->append(s.substr(i, n));
      i += n;
    }
  }
}

// CP932 through the tables (which hold every character iconv reads), each
// byte that is no character as kUnreadable: a lead byte whose trail is no
// trail byte stands alone, so the byte after it is read for itself.
void CheckedCp932(std::string_view bytes, std::string* out, size_t& count) {
  using namespace cp932;
  if (out) out->reserve(out->size() + bytes.size() * 3 / 2);
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    uint16_t cp = kNone;
    size_t len = 1;
    if (IsCp932LeadByte(c)) {
      if (i + 1 < bytes.size()) {
        const int t = static_cast<unsigned char>(bytes[i + 1]);
        if (t >= kTrailFirst && t <= kTrailLast) {
          len = 2;
          cp = kDecodePairs[c <= 0x9F ? c - 0x81 : c - 0xE0 + (0x9F - 0x81 + 1)][t - kTrailFirst];
        }
      }
    } else {
      cp = kDecodeSingle[c];
    }
    if (cp == kNone) {
      if (out) out->append(kUnreadable);
      ++count;
    } else if (out) {
      AppendUtf8(*out, cp);
    }
    i += len;
  }
}

void Read(std::string_view bytes, Origin origin, std::string* out, size_t& count) {
  if (IsUtf8Stored(bytes)) return CheckedUtf8(bytes.substr(kUtf8Bom.size()), out, count);
  if (origin == Origin::DeclaredUtf8) return CheckedUtf8(bytes, out, count);
  if (origin == Origin::HandedIn && IsValidUtf8(bytes)) {
    if (out) out->assign(bytes);
    return;
  }
  CheckedCp932(bytes, out, count);
}

void StandardErrorHook(std::string_view source, size_t replaced) {
  std::string line = "korvane: ";
  line += source.empty() ? std::string_view("a stored text") : source;
  line += ": " + std::to_string(replaced) + " byte(s) that are no character read as U+FFFD\n";
  (void)!::write(2, line.data(), line.size());
}

std::atomic<UnreadableHook> g_unreadableHook{nullptr};

}  // namespace

std::string ReadText(std::string_view bytes, Origin origin, std::string_view source, size_t* replaced) {
  std::string out;
  size_t n = 0;
  Read(bytes, origin, &out, n);
  if (replaced) *replaced = n;
  else ReportUnreadable(source, n);
  return out;
}

bool FormOf(std::string_view bytes, Origin origin) {
  return IsUtf8Stored(bytes) || origin == Origin::DeclaredUtf8 || (origin == Origin::HandedIn && IsValidUtf8(bytes));
}

bool KeepsUtf8(std::string_view bytes) {
  if (IsUtf8Stored(bytes)) return true;
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !ascii && IsValidUtf8(bytes);
}

std::string PieceToUtf8(std::string_view piece, bool utf8, size_t* replaced) {
  std::string out;
  size_t n = 0;
  if (utf8) CheckedUtf8(piece, &out, n);
  else CheckedCp932(piece, &out, n);
  if (replaced) *replaced = n;
  return out;
}

size_t UnreadableIn(std::string_view bytes, Origin origin) {
  size_t n = 0;
  Read(bytes, origin, nullptr, n);
  return n;
}

void SetUnreadableHook(UnreadableHook hook) { g_unreadableHook.store(hook); }

void ReportUnreadable(std::string_view source, size_t replaced) {
  if (replaced == 0) return;
  // A hook that reads a stored text itself says nothing of it again.
  thread_local bool inHook = false;
  if (inHook) return;
  inHook = true;
  const UnreadableHook hook = g_unreadableHook.load();
  (hook ? hook : StandardErrorHook)(source, replaced);
  inHook = false;
}

bool IsCp932LeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

size_t CutCp932(std::string_view bytes, size_t maxBytes) {
  if (maxBytes >= bytes.size()) return bytes.size();
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t len = IsCp932LeadByte(static_cast<unsigned char>(bytes[i])) ? 2 : 1;
    if (i + len > maxBytes) break;
    i += len;
  }
  return i;
}

size_t CutUtf8(std::string_view utf8, size_t maxBytes) {
  if (maxBytes >= utf8.size()) return utf8.size();
  const auto cont = [&](size_t k) { return (static_cast<unsigned char>(utf8[k]) & 0xC0) == 0x80; };
  if (!cont(maxBytes)) return maxBytes;
  // Step back to the start of the character that maxBytes falls into.
  size_t q = maxBytes;
  while (q > 0 && maxBytes - q < 3 && cont(q)) --q;
  if (!cont(q)) {
    const size_t len = Utf8SeqLen(utf8, q);
    if (len > maxBytes - q) return q;
  }
  return maxBytes;  // a stray continuation byte: no character to protect
}

size_t Cp932Size(std::string_view utf8) { return TextToCp932(utf8).size(); }

std::string TruncateUtf8ForCp932(std::string_view utf8, size_t maxBytes) {
  const std::string clean = SanitizeUtf8(utf8, nullptr);
  const std::string_view s = clean;
  size_t used = 0;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = 0;
    const size_t len = Utf8SeqLen(s, i, &cp);
    // ASCII and halfwidth katakana take one byte, everything else two (the
    // mark of a character CP932 cannot hold too).
    size_t size;
    if (cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F)) size = 1;
    else size = TextToCp932(s.substr(i, len)).size();
    if (used + size > maxBytes) break;
    used += size;
    i += len;
  }
  return std::string(s.substr(0, i));
}

size_t CutUtf8ForCp932(std::string_view utf8, size_t maxBytes) {
  size_t used = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = 0;
    size_t len = Utf8SeqLen(utf8, i, &cp);
    size_t size;
    if (len == 0) {
      len = 1;
      size = 2;
    } else if (cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F)) {
      size = 1;
    } else {
      size = TextToCp932(utf8.substr(i, len)).size();
    }
    if (used + size > maxBytes) break;
    used += size;
    i += len;
  }
  return i;
}

std::string TextFromDeclared(std::string_view bytes, Codepage from, size_t* marked) {
  return TextFrom(bytes, from, marked);
}

size_t Utf8SequenceLength(std::string_view text, size_t at) { return at < text.size() ? Utf8SeqLen(text, at) : 0; }

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SeqLen(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ReplaceForCp932(std::string_view text, size_t* replaced) {
  size_t count = 0;
  std::string out;
  out.reserve(text.size());
  std::string probe;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t len = Utf8SeqLen(text, i);
    if (len == 0) {
      out += kCp932Replacement;
      ++count;
      ++i;
      continue;
    }
    const std::string_view ch = text.substr(i, len);
    if (Encode(ch, Codepage::Cp932, true, probe)) {
      out += ch;
    } else {
      out += kCp932Replacement;
      ++count;
    }
    i += len;
  }
  if (replaced) *replaced = count;
  return out;
}

std::string MessageFileText(std::string_view utf8) {
  std::string cp;
  if (ExactToCp932(utf8, cp)) return cp;
  return std::string(utf8);
}

namespace {

// The code point of each JIS X 0208 cell (rows and cells 0x21..0x7E) as
// mail from Japanese mailers means it: the strict decoder's where the
// standard defines the cell, else CP932's for the Shift_JIS pair of the
// arithmetic; 0 where neither has a character.
const std::array<uint32_t, 94 * 94>& MailJisCells() {
  static const std::array<uint32_t, 94 * 94> cells = [] {
    std::array<uint32_t, 94 * 94> t{};
    std::string u;
    for (int r = 0; r < 94; ++r) {
      for (int c = 0; c < 94; ++c) {
        const unsigned char j1 = static_cast<unsigned char>(0x21 + r), j2 = static_cast<unsigned char>(0x21 + c);
        const char pair[] = {'\x1b', '$', 'B', static_cast<char>(j1), static_cast<char>(j2), '\x1b', '(', 'B'};
        uint32_t cp = 0;
        if (Decode(std::string_view(pair, sizeof pair), Codepage::Iso2022Jp, true, u) && !u.empty() &&
            Utf8SeqLen(u, 0, &cp) == u.size()) {
          t[static_cast<size_t>(r) * 94 + static_cast<size_t>(c)] = cp;
          continue;
        }
        unsigned char hi = 0, lo = 0;
        if (!JisPairToSjis(j1, j2, hi, lo) || lo < cp932::kTrailFirst || lo > cp932::kTrailLast) continue;
        const uint16_t v = cp932::kDecodePairs[hi <= 0x9F ? hi - 0x81 : hi - 0xE0 + (0x9F - 0x81 + 1)]
                                              [lo - cp932::kTrailFirst];
        if (v != cp932::kNone) t[static_cast<size_t>(r) * 94 + static_cast<size_t>(c)] = v;
      }
    }
    return t;
  }();
  return cells;
}

}  // namespace

std::string TextFromMailJis(std::string_view s, size_t* marked) {
  const auto& cells = MailJisCells();
  size_t count = 0;
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  enum class Mode { Ascii, Pairs, Kana } mode = Mode::Ascii;
  const auto in94 = [](unsigned char c) { return c >= 0x21 && c <= 0x7E; };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B && i + 2 < s.size()) {
      const std::string_view esc = s.substr(i + 1, 2);
      if (esc == "$@" || esc == "$B" || esc == "(B" || esc == "(J" || esc == "(I") {
        mode = esc[0] == '$' ? Mode::Pairs : esc[1] == 'I' ? Mode::Kana : Mode::Ascii;
        i += 3;
        continue;
      }
    }
    if (mode == Mode::Pairs && in94(c) && i + 1 < s.size() && in94(static_cast<unsigned char>(s[i + 1]))) {
      const uint32_t cp = cells[static_cast<size_t>(c - 0x21) * 94 + static_cast<size_t>(s[i + 1] - 0x21)];
      if (cp != 0) {
        AppendUtf8(out, cp);
      } else {
        out += kCp932Replacement;
        ++count;
      }
      i += 2;
      continue;
    }
    if (mode == Mode::Kana && c >= 0x21 && c <= 0x5F) {
      AppendUtf8(out, 0xFF61 + (c - 0x21));
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x80) ++j;
    size_t m = 0;
    out += TextFromCp932(s.substr(i, j - i), &m);
    count += m;
    i = j;
  }
  if (marked) *marked = count;
  return out;
}

std::string TextFromLatin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace korv::codec
