#include "korv/jis.h"

#include <bitset>
#include <vector>

#include "korv/codec.h"
#include "korv/codecreplace.h"
#include "korv/text.h"

namespace korv::codec {

namespace {

constexpr char kEscKanji[] = "\x1b$B";
constexpr char kEscAscii[] = "\x1b(B";

// Full-width Shift_JIS of half-width katakana 0xA1..0xDF.
constexpr uint16_t kKanaFull[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385,
    0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E, 0x8350, 0x8352,
    0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B,
    0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E, 0x8380, 0x8381, 0x8382, 0x8384,
    0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B};

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

void PutPair(std::string& out, uint16_t sjis) {
  out += static_cast<char>(sjis >> 8);
  out += static_cast<char>(sjis & 0xFF);
}

}  // namespace

bool SjisPairToJis(unsigned char hi, unsigned char lo, unsigned char& j1, unsigned char& j2) {
  if (!IsSjisLead(hi) || !IsSjisTrail(lo)) return false;
  int h = hi <= 0x9F ? hi - 0x71 : hi - 0xB1;
  h = h * 2 + 1;
  int l = lo;
  if (l > 0x7F) --l;
  if (l >= 0x9E) {
    l -= 0x7D;
    ++h;
  } else {
    l -= 0x1F;
  }
  j1 = static_cast<unsigned char>(h);
  j2 = static_cast<unsigned char>(l);
  return true;
}

bool JisPairToSjis(unsigned char j1, unsigned char j2, unsigned char& hi, unsigned char& lo) {
  if (j1 < 0x21 || j1 > 0x7E || j2 < 0x21 || j2 > 0x7E) return false;
  int l;
  if (j1 & 1) {
    l = j2 + 0x1F;
    if (l >= 0x7F) ++l;
  } else {
    l = j2 + 0x7E;
  }
  int h = ((j1 - 0x21) >> 1) + 0x81;
  if (h > 0x9F) h += 0x40;
  hi = static_cast<unsigned char>(h);
  lo = static_cast<unsigned char>(l);
  return true;
}

std::optional<std::string> HalfKanaToFull(std::string_view run) {
  std::string out;
  int prev = -1;  // the last kana written (index into kKanaFull), -1 none
  for (unsigned char c : run) {
    if (!IsHalfKana(c)) return std::nullopt;
    const int i = c - 0xA1;
    if (c == 0xDE && prev >= 0) {
      const unsigned char p = static_cast<unsigned char>(prev + 0xA1);
      if ((p >= 0xB6 && p <= 0xC4) || (p >= 0xCA && p <= 0xCE)) {
        uint16_t v = static_cast<uint16_t>(kKanaFull[prev] + 1);
        out.resize(out.size() - 2);
        PutPair(out, v);
        prev = -1;
        continue;
      }
      if (p == 0xB3) {  // ウ + voiced mark
        out.resize(out.size() - 2);
        PutPair(out, 0x8394);
        prev = -1;
        continue;
      }
    }
    if (c == 0xDF && prev >= 0) {
      const unsigned char p = static_cast<unsigned char>(prev + 0xA1);
      if (p >= 0xCA && p <= 0xCE) {
        uint16_t v = static_cast<uint16_t>(kKanaFull[prev] + 2);
        out.resize(out.size() - 2);
        PutPair(out, v);
        prev = -1;
        continue;
      }
    }
    PutPair(out, kKanaFull[i]);
    prev = (c == 0xDE || c == 0xDF) ? -1 : i;
  }
  return out;
}

namespace {

// The cells JIS X 0208 defines (rows and cells 0x21..0x7E), as the
// ISO-2022-JP decoder knows them: CP932's rows 9 to 15 and 85 to 94 hold
// its own extensions, which have no cell there.
bool IsJisCell(unsigned char j1, unsigned char j2) {
  static const std::bitset<94 * 94> cells = [] {
    std::bitset<94 * 94> b;
    std::string out;
    for (int r = 0; r < 94; ++r)
      for (int c = 0; c < 94; ++c) {
        const char pair[] = {'\x1b', '$', 'B', static_cast<char>(0x21 + r), static_cast<char>(0x21 + c),
                             '\x1b', '(', 'B'};
        if (TryToUtf8(std::string_view(pair, sizeof pair), Codepage::Iso2022Jp, out)) b.set(r * 94 + c);
      }
    return b;
  }();
  if (j1 < 0x21 || j1 > 0x7E || j2 < 0x21 || j2 > 0x7E) return false;
  return cells.test(static_cast<size_t>(j1 - 0x21) * 94 + (j2 - 0x21));
}

// One character of the Shift_JIS text: its JIS pair (kanji) or its bytes.
struct Unit {
  std::string bytes;
  bool kanji = false;
};

std::vector<Unit> Units(std::string_view s, unsigned char subJ1, unsigned char subJ2, const BadCharHook& onBad) {
  std::vector<Unit> out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsHalfKana(c)) {
      size_t j = i;
      while (j < s.size() && IsHalfKana(static_cast<unsigned char>(s[j]))) ++j;
      auto full = HalfKanaToFull(s.substr(i, j - i));
      for (size_t k = 0; full && k + 1 < full->size(); k += 2) {
        unsigned char a, b;
        SjisPairToJis(static_cast<unsigned char>((*full)[k]), static_cast<unsigned char>((*full)[k + 1]), a, b);
        out.push_back({std::string{static_cast<char>(a), static_cast<char>(b)}, true});
      }
      i = j;
      continue;
    }
    // Any byte that may begin a two-byte character of the code page.
    const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    if (lead && i + 1 < s.size() && IsSjisTrail(static_cast<unsigned char>(s[i + 1]))) {
      const unsigned char lo = static_cast<unsigned char>(s[i + 1]);
      unsigned char a, b;
      if (!SjisPairToJis(c, lo, a, b) || !IsJisCell(a, b)) {
        if (onBad) onBad(c, lo);
        a = subJ1;
        b = subJ2;
      }
      out.push_back({std::string{static_cast<char>(a), static_cast<char>(b)}, true});
      i += 2;
      continue;
    }
    if (lead && i + 1 < s.size()) {
      // a lead byte with an invalid trail byte goes as the two bytes
      out.push_back({std::string(s.substr(i, 2)), false});
      i += 2;
      continue;
    }
    out.push_back({std::string(1, static_cast<char>(c)), false});
    ++i;
  }
  return out;
}

bool IsBlank(const Unit& u) { return !u.kanji && (u.bytes == " " || u.bytes == "\t"); }

// JIS units as text: pairs between ESC $ B and ESC ( B.
std::string JisText(const std::vector<Unit>& units) {
  std::string out;
  bool kanji = false;
  for (const Unit& u : units) {
    if (u.kanji && !kanji) out += kEscKanji;
    if (!u.kanji && kanji) out += kEscAscii;
    kanji = u.kanji;
    out += u.bytes;
  }
  if (kanji) out += kEscAscii;
  return out;
}

// Encoded words for units [from, to): each at most 75 characters, all in
// one group so that the blanks between them vanish on decoding. A word that
// would take its line past 76 characters goes on a folded line of its own:
// a long Japanese subject would otherwise pass the 998 octets of a line.
// JIS units are pairs between escapes; UTF-8 units whole characters, never
// split between two words.
void PutWords(std::string& out, const std::vector<Unit>& units, size_t from, size_t to, bool utf8) {
  // Base64 of 42 bytes + 18 = 74 characters; of 45 bytes + 12 = 72.
  const size_t kMaxRaw = utf8 ? 45 : 42;
  constexpr size_t kLine = 76;
  const std::string prefix = utf8 ? "=?UTF-8?B?" : "=?ISO-2022-JP?B?";
  std::string raw;
  bool kanji = false, first = true;
  auto flush = [&] {
    if (raw.empty()) return;
    if (kanji && !utf8) raw += kEscAscii;
    const std::string word = prefix + Base64Encode(raw) + "?=";
    if (!first) {
      const size_t nl = out.rfind('\n');
      const size_t col = nl == std::string::npos ? out.size() : out.size() - nl - 1;
      out += col + 1 + word.size() > kLine ? "\r\n " : " ";
    }
    first = false;
    out += word;
    raw.clear();
    kanji = false;
  };
  for (size_t k = from; k < to; ++k) {
    const Unit& u = units[k];
    const size_t shift = !utf8 && u.kanji != kanji ? 3 : 0;
    const size_t close = !utf8 && u.kanji ? 3 : 0;
    if (!raw.empty() && raw.size() + shift + u.bytes.size() + close > kMaxRaw) flush();
    if (!utf8 && u.kanji && !kanji) raw += kEscKanji;
    if (!utf8 && !u.kanji && kanji) raw += kEscAscii;
    kanji = u.kanji;
    raw += u.bytes;
  }
  flush();
}

// Header mode: every blank-delimited word that holds a unit beyond ASCII is
// encoded whole (an angle address stays apart), and neighbouring such words
// share one group with the blanks between them, so that a decoder gives
// back the text exactly: blanks next to plain words stay outside.
std::string HeaderWords(const std::vector<Unit>& units, bool utf8) {
  std::string out;
  struct Word {
    size_t from, to;
    bool jis;
  };
  std::vector<Word> words;
  size_t k = 0;
  while (k < units.size()) {
    size_t e = k;
    if (IsBlank(units[k])) {
      while (e < units.size() && IsBlank(units[e])) ++e;
      words.push_back({k, e, false});
    } else {
      bool jis = false;
      do {
        jis = jis || units[e].kanji;
        ++e;
      } while (e < units.size() && !IsBlank(units[e]) && units[e].bytes != "<");
      words.push_back({k, e, jis});
    }
    k = e;
  }
  for (size_t w = 0; w < words.size();) {
    if (!words[w].jis) {
      for (size_t u = words[w].from; u < words[w].to; ++u) out += units[u].bytes;
      ++w;
      continue;
    }
    // this word, and blanks plus encoded words after it
    size_t last = w;
    for (;;) {
      const size_t n = last + 1;
      if (n >= words.size()) break;
      if (IsBlank(units[words[n].from])) {
        if (n + 1 < words.size() && words[n + 1].jis) {
          last = n + 1;
          continue;
        }
        break;
      }
      if (!words[n].jis) break;
      last = n;
    }
    PutWords(out, units, words[w].from, words[last].to, utf8);
    w = last + 1;
  }
  return out;
}

// The units of a UTF-8 text with an ISO-2022-JP form: ASCII bytes and JIS
// pairs, runs of half-width katakana widened; false at the first character
// without one (or a byte that is not UTF-8).
bool JisUnits(std::string_view s, std::vector<Unit>& out) {
  out.clear();
  std::string cp, kana;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == 0x1B || c == 0x0E || c == 0x0F) return false;
      out.push_back({std::string(1, static_cast<char>(c)), false});
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0 || !TryFromUtf8(s.substr(i, len), Codepage::Cp932, cp)) return false;
    i += len;
    if (cp.size() == 1 && IsHalfKana(static_cast<unsigned char>(cp[0]))) {
      kana = cp;
      while (i < s.size()) {
        const size_t n = Utf8SequenceLength(s, i);
        std::string next;
        if (n == 0 || !TryFromUtf8(s.substr(i, n), Codepage::Cp932, next) || next.size() != 1 ||
            !IsHalfKana(static_cast<unsigned char>(next[0])))
          break;
        kana += next;
        i += n;
      }
      const auto full = HalfKanaToFull(kana);
      if (!full) return false;
      for (size_t k = 0; k + 1 < full->size(); k += 2) {
        unsigned char a, b;
        if (!SjisPairToJis(static_cast<unsigned char>((*full)[k]), static_cast<unsigned char>((*full)[k + 1]), a, b))
          return false;
        out.push_back({std::string{static_cast<char>(a), static_cast<char>(b)}, true});
      }
      continue;
    }
    // A character beyond ASCII that CP932 spells with one byte (¥, ‾) is
    // ASCII's own there: JIS X 0208 has it not.
    unsigned char a, b;
    if (cp.size() != 2 || !SjisPairToJis(static_cast<unsigned char>(cp[0]), static_cast<unsigned char>(cp[1]), a, b) ||
        !IsJisCell(a, b))
      return false;
    out.push_back({std::string{static_cast<char>(a), static_cast<char>(b)}, true});
  }
  return true;
}

// Ill-formed UTF-8 bytes replaced by the substitute.
std::string Sanitized(std::string_view s, std::string_view substitute) {
  if (IsValidUtf8(s)) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += substitute;
      ++i;
    } else {
      out += s.substr(i, n);
      i += n;
    }
  }
  return out;
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string SjisToJis(std::string_view s, bool header, std::string_view substitute, const BadCharHook& onBad) {
  unsigned char subJ1 = 0x22, subJ2 = 0x2E;
  if (substitute.size() >= 2) {
    unsigned char a, b;
    if (SjisPairToJis(static_cast<unsigned char>(substitute[0]), static_cast<unsigned char>(substitute[1]), a, b)) {
      subJ1 = a;
      subJ2 = b;
    }
  }
  const std::vector<Unit> units = Units(s, subJ1, subJ2, onBad);
  return header ? HeaderWords(units, false) : JisText(units);
}

std::string JisToSjis(std::string_view s, const BadCharHook& onBad) {
  enum { kAscii, kKanji, kKana } mode = kAscii;
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B && i + 2 < s.size()) {
      std::string_view e = s.substr(i + 1, 2);
      if (e == "$B" || e == "$@") {
        mode = kKanji;
        i += 3;
        continue;
      }
      if (e == "(B" || e == "(J") {
        mode = kAscii;
        i += 3;
        continue;
      }
      if (e == "(I") {
        mode = kKana;
        i += 3;
        continue;
      }
    }
    if (mode == kKanji) {
      if (c == '\r' || c == '\n') {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      if (i + 1 >= s.size()) {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      unsigned char hi, lo;
      if (JisPairToSjis(c, static_cast<unsigned char>(s[i + 1]), hi, lo)) {
        out += static_cast<char>(hi);
        out += static_cast<char>(lo);
      } else {
        if (onBad) onBad(c, static_cast<unsigned char>(s[i + 1]));
        out += "  ";
      }
      i += 2;
      continue;
    }
    if (mode == kKana && c >= 0x21 && c <= 0x5F) {
      out += static_cast<char>(c + 0x80);
      ++i;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

std::string DecodeEncodedWords(std::string_view t, bool* complete, const BadCharHook& onBad) {
  constexpr std::string_view kJis = "=?ISO-2022-JP?B?";
  constexpr std::string_view kSjis = "=?shift_jis?B?";
  constexpr std::string_view kUtf8 = "=?UTF-8?B?";
  std::string out;
  std::string_view gap;
  // UTF-8 of neighbouring words, joined first: a writer may split a
  // character between two of them.
  std::string utf8;
  auto flush = [&] {
    if (utf8.empty()) return;
    std::string cp;
    TryFromUtf8(ReplaceForCp932(utf8), Codepage::Cp932, cp);
    out += cp;
    utf8.clear();
  };
  auto wordAt = [&](std::string_view rest) {
    return text::StartsNoCase(rest, kJis) || text::StartsNoCase(rest, kSjis) || text::StartsNoCase(rest, kUtf8);
  };
  if (complete) *complete = true;
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '=') {
      flush();
      out += t[i++];
      continue;
    }
    std::string_view rest = t.substr(i);
    const bool jis = text::StartsNoCase(rest, kJis);
    const bool sjis = !jis && text::StartsNoCase(rest, kSjis);
    const bool u8 = !jis && !sjis && text::StartsNoCase(rest, kUtf8);
    if (!jis && !sjis && !u8) {
      flush();
      out += t[i++];
      continue;
    }
    const size_t start = i + (jis ? kJis.size() : sjis ? kSjis.size() : kUtf8.size());
    const size_t end = t.find("?=", start);
    std::optional<std::string> raw;
    if (end != std::string_view::npos) raw = Base64Decode(t.substr(start, end - start));
    if (!raw) {
      flush();
      if (complete) *complete = false;
      out += gap;
      out += t.substr(i);
      return out;
    }
    if (u8) {
      utf8 += *raw;
    } else {
      flush();
      out += jis ? JisToSjis(*raw, onBad) : *raw;
    }
    i = end + 2;
    // Blanks and folds between two encoded words are no text (RFC 2047):
    // held back until the next word decodes.
    size_t k = i;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t' || t[k] == '\r' || t[k] == '\n')) ++k;
    gap = {};
    if (k > i && k < t.size() && wordAt(t.substr(k))) {
      gap = t.substr(i, k - i);
      i = k;
    }
  }
  flush();
  return out;
}

namespace {

// One encoded word at the start of rest ("=?charset?B|Q?text?="), in a
// charset a Japanese mail takes: its charset and decoded bytes, and its
// length; nothing for any other text.
struct Word {
  enum Charset { Jis, Sjis, Utf8 } charset;
  std::optional<std::string> bytes;  // none: the word could not be decoded
  size_t length;
};

std::optional<Word> WordAt(std::string_view rest) {
  if (rest.substr(0, 2) != "=?") return std::nullopt;
  const size_t q1 = rest.find('?', 2);
  if (q1 == std::string_view::npos || q1 + 2 >= rest.size() || rest[q1 + 2] != '?') return std::nullopt;
  const std::string_view cs = rest.substr(2, q1 - 2);
  Word w{};
  if (text::EqualNoCase(cs, "ISO-2022-JP")) w.charset = Word::Jis;
  else if (text::EqualNoCase(cs, "shift_jis") || text::EqualNoCase(cs, "cp932") || text::EqualNoCase(cs, "windows-31j"))
    w.charset = Word::Sjis;
  else if (text::EqualNoCase(cs, "UTF-8")) w.charset = Word::Utf8;
  else return std::nullopt;
  const char enc = rest[q1 + 1];
  if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q') return std::nullopt;
  const size_t start = q1 + 3;
  const size_t end = rest.find("?=", start);
  w.length = end == std::string_view::npos ? rest.size() : end + 2;
  if (end == std::string_view::npos) return w;
  const std::string_view body = rest.substr(start, end - start);
  if (enc == 'B' || enc == 'b') {
    w.bytes = Base64Decode(body);
    return w;
  }
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t k = 0; k < body.size(); ++k) {
    if (body[k] == '_') {
      out += ' ';
    } else if (body[k] == '=') {
      if (k + 2 >= body.size()) return w;  // not a Q text: no bytes
      const int h = hex(body[k + 1]);
      const int l = hex(body[k + 2]);
      if (h < 0 || l < 0) return w;
      out += static_cast<char>(h * 16 + l);
      k += 2;
    } else {
      out += body[k];
    }
  }
  w.bytes = std::move(out);
  return w;
}

}  // namespace

std::string DecodeEncodedWordsUtf8(std::string_view t, bool* complete) {
  std::string out;
  std::string plain;  // text outside the words, as the header holds it
  std::string utf8;   // neighbouring UTF-8 words: a writer may split a character between them
  std::string_view gap;
  auto flushPlain = [&] {
    // A received header's text: its bytes that are no character are the
    // mail's, said by no log (the mail reader reads it as it came).
    size_t unread = 0;
    if (!plain.empty()) out += TextFileToUtf8(plain, &unread);
    plain.clear();
  };
  auto flushUtf8 = [&] {
    if (!utf8.empty()) out += TextFrom(utf8, Codepage::Utf8);
    utf8.clear();
  };
  if (complete) *complete = true;
  size_t i = 0;
  while (i < t.size()) {
    const std::optional<Word> w = t[i] == '=' ? WordAt(t.substr(i)) : std::nullopt;
    if (!w) {
      flushUtf8();
      plain += t[i++];
      continue;
    }
    if (!w->bytes) {
      flushUtf8();
      if (complete) *complete = false;
      plain += gap;
      plain += t.substr(i);
      flushPlain();
      return out;
    }
    flushPlain();
    if (w->charset == Word::Utf8) {
      utf8 += *w->bytes;
    } else {
      flushUtf8();
      out += w->charset == Word::Jis ? TextFromMailJis(*w->bytes) : TextFrom(*w->bytes, Codepage::Cp932);
    }
    i += w->length;
    // Blanks and folds between two encoded words are no text (RFC 2047).
    size_t k = i;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t' || t[k] == '\r' || t[k] == '\n')) ++k;
    gap = {};
    if (k > i && k < t.size() && t[k] == '=' && WordAt(t.substr(k))) {
      gap = t.substr(i, k - i);
      i = k;
    }
  }
  flushUtf8();
  flushPlain();
  return out;
}

std::optional<std::string> Utf8ToJis(std::string_view utf8) {
  if (IsAscii(utf8)) {
    if (utf8.find_first_of("\x1b\x0e\x0f") != std::string_view::npos) return std::nullopt;
    return std::string(utf8);
  }
  std::vector<Unit> units;
  if (!JisUnits(utf8, units)) return std::nullopt;
  return JisText(units);
}

std::string EncodeHeaderLine(std::string_view utf8, std::string_view substitute) {
  if (IsAscii(utf8)) return std::string(utf8);
  const std::string text = Sanitized(utf8, substitute);
  std::vector<Unit> units;
  if (JisUnits(text, units)) return HeaderWords(units, false);
  units.clear();
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceLength(text, i);
    const bool wide = static_cast<unsigned char>(text[i]) >= 0x80;
    units.push_back({text.substr(i, n), wide});
    i += n;
  }
  return HeaderWords(units, true);
}

bool IsAddressField(std::string_view name) {
  static constexpr std::string_view kFields[] = {"From",          "To",          "Cc",
                                                 "Bcc",           "Reply-To",    "Sender",
                                                 "Resent-From",   "Resent-To",   "Resent-Cc",
                                                 "Resent-Bcc",    "Resent-Sender", "Disposition-Notification-To",
                                                 "Return-Receipt-To"};
  for (std::string_view f : kFields)
    if (name.size() == f.size() && text::StartsNoCase(name, f)) return true;
  return false;
}

std::string EncodeAddressValue(std::string_view v, std::string_view substitute) {
  if (IsAscii(v)) return std::string(v);
  std::string out, phrase;
  auto flush = [&] {
    if (phrase.empty()) return;
    const size_t b = phrase.find_first_not_of(" \t"), e = phrase.find_last_not_of(" \t");
    if (b == std::string::npos) {
      out += phrase;
    } else {
      std::string core = phrase.substr(b, e - b + 1);
      const bool ascii = IsAscii(core);
      // a quoted phrase beyond ASCII becomes encoded words in place of the quotes
      if (!ascii && core.size() >= 2 && core.front() == '"' && core.back() == '"') core = core.substr(1, core.size() - 2);
      out += phrase.substr(0, b) + (ascii ? core : EncodeHeaderLine(core, substitute)) + phrase.substr(e + 1);
    }
    phrase.clear();
  };
  size_t i = 0;
  while (i < v.size()) {
    // the next token: a quoted string, an angle address, or a run up to a blank or comma
    size_t j = i;
    if (v[i] == '"') {
      j = v.find('"', i + 1);
      j = j == std::string_view::npos ? v.size() : j + 1;
    } else if (v[i] == '<') {
      j = v.find('>', i);
      j = j == std::string_view::npos ? v.size() : j + 1;
    } else if (v[i] == ',' || v[i] == ' ' || v[i] == '\t') {
      j = i + 1;
    } else {
      while (j < v.size() && v[j] != ' ' && v[j] != '\t' && v[j] != ',' && v[j] != '<' && v[j] != '"') ++j;
    }
    const std::string_view tok = v.substr(i, j - i);
    // An address (the caller's bytes as they stand), or a list's comma.
    if (tok.find('@') != std::string_view::npos || tok.front() == '<' || tok == ",") {
      flush();
      out += tok;
    } else {
      phrase += tok;
    }
    i = j;
  }
  flush();
  return out;
}

std::string EncodeHeaderFieldLine(std::string_view line, bool& inAddress, std::string_view substitute) {
  const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
  size_t colon = std::string_view::npos;
  if (!continuation) {
    colon = line.find(':');
    inAddress = colon != std::string_view::npos && IsAddressField(line.substr(0, colon));
  }
  if (IsAscii(line)) return std::string(line);
  if (!inAddress) return EncodeHeaderLine(line, substitute);
  if (continuation) return EncodeAddressValue(line, substitute);
  return std::string(line.substr(0, colon + 1)) + EncodeAddressValue(line.substr(colon + 1), substitute);
}

namespace {

// The value of the block's first header of that name, continuations
// joined, and the index of its first line; npos when there is none.
size_t FindHeader(const std::vector<std::string>& header, std::string_view name, std::string* value) {
  for (size_t i = 0; i < header.size(); ++i) {
    const std::string& l = header[i];
    if (l.size() <= name.size() || l[name.size()] != ':' || !text::StartsNoCase(l, name)) continue;
    if (value) {
      *value = l.substr(name.size() + 1);
      for (size_t k = i + 1; k < header.size() && !header[k].empty() && (header[k][0] == ' ' || header[k][0] == '\t');
           ++k)
        *value += header[k];
    }
    return i;
  }
  return std::string::npos;
}

// Replaces the header (its first line and continuations) by one line, or
// adds the line when the block has no such header.
void SetHeader(std::vector<std::string>& header, std::string_view name, const std::string& line) {
  const size_t at = FindHeader(header, name, nullptr);
  if (at == std::string::npos) {
    header.push_back(line);
    return;
  }
  size_t end = at + 1;
  while (end < header.size() && !header[end].empty() && (header[end][0] == ' ' || header[end][0] == '\t')) ++end;
  header.erase(header.begin() + static_cast<std::ptrdiff_t>(at + 1), header.begin() + static_cast<std::ptrdiff_t>(end));
  header[at] = line;
}

std::string Trimmed(std::string_view v) {
  const size_t a = v.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const size_t b = v.find_last_not_of(" \t");
  return std::string(v.substr(a, b - a + 1));
}

std::string Lower(std::string v) {
  for (char& c : v) c = text::AsciiLower(c);
  return v;
}

// A parameter's value (quotes dropped) of a header value, "" when none.
std::string Parameter(const std::string& value, std::string_view name) {
  size_t pos = value.find(';');
  while (pos != std::string::npos) {
    const size_t semi = value.find(';', pos + 1);
    const std::string p = Trimmed(std::string_view(value).substr(pos + 1, semi == std::string::npos ? std::string::npos : semi - pos - 1));
    if (p.size() > name.size() && p[name.size()] == '=' && text::StartsNoCase(p, name)) {
      std::string v = p.substr(name.size() + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
    pos = semi;
  }
  return {};
}

// The Content-Type value with its charset parameter made UTF-8 (added when
// it has none); text/plain when the value is empty.
std::string Utf8ContentType(const std::string& value) {
  std::string out;
  size_t pos = 0;
  bool first = true;
  while (pos <= value.size()) {
    const size_t semi = value.find(';', pos);
    const std::string p = Trimmed(std::string_view(value).substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
    if (first) {
      out = p.empty() ? "text/plain" : p;
      first = false;
    } else if (!p.empty() && !text::StartsNoCase(p, "charset=")) {
      out += "; " + p;
    }
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  return out + "; charset=UTF-8";
}

}  // namespace

namespace {

// What the body of a block is, by its header.
struct BodyKind {
  std::string type;
  bool text = false;     // no Content-Type, or text/*, sent 7bit or 8bit
  bool declared = false; // with a charset other than ISO-2022-JP or US-ASCII
};

BodyKind KindOf(const MailBlock& block) {
  BodyKind k;
  std::string cte;
  FindHeader(block.header, "Content-Type", &k.type);
  FindHeader(block.header, "Content-Transfer-Encoding", &cte);
  const std::string t = Lower(Trimmed(k.type)), e = Lower(Trimmed(cte));
  k.text = (t.empty() || t.rfind("text/", 0) == 0) &&
           (e.empty() || e.rfind("7bit", 0) == 0 || e.rfind("8bit", 0) == 0);
  const std::string cs = Lower(Trimmed(Parameter(k.type, "charset")));
  k.declared = !cs.empty() && cs != "iso-2022-jp" && cs != "us-ascii";
  return k;
}

// The body (UTF-8 lines) as Base64 lines of its UTF-8, the header saying so.
void PutUtf8Body(MailBlock& block, const std::string& type, const std::vector<std::string>& lines,
                 std::string_view substitute) {
  std::string whole;
  for (const auto& l : lines) whole += Sanitized(l, substitute) + "\r\n";
  const std::string b64 = Base64Encode(whole);
  block.body.clear();
  for (size_t at = 0; at < b64.size(); at += 76) block.body.push_back(b64.substr(at, 76));
  SetHeader(block.header, "Content-Type", "Content-Type: " + Utf8ContentType(type));
  SetHeader(block.header, "Content-Transfer-Encoding", "Content-Transfer-Encoding: base64");
}

}  // namespace

bool EncodeMailBlock(MailBlock& block, std::string_view substitute) {
  const BodyKind kind = KindOf(block);
  // A text that names another code page than ISO-2022-JP is read as UTF-8
  // now: it goes so.
  bool utf8 = kind.text && kind.declared;
  std::vector<std::string> body;
  body.reserve(block.body.size());
  for (auto& l : block.body) {
    if (utf8) break;
    const std::string line = Sanitized(l, substitute);
    auto jis = Utf8ToJis(line);
    if (jis) {
      body.push_back(std::move(*jis));
      continue;
    }
    if (kind.text) {
      utf8 = true;
      break;
    }
    body.push_back(line);  // a preamble or an encoded body: as it stands
  }
  if (utf8) {
    const std::vector<std::string> lines = std::move(block.body);
    PutUtf8Body(block, kind.type, lines, substitute);
  } else {
    block.body = std::move(body);
  }
  bool inAddress = false;
  for (auto& h : block.header) h = EncodeHeaderFieldLine(h, inAddress, substitute);
  return utf8;
}

std::string MailFileBytes(std::string_view utf8) {
  constexpr std::string_view kMark = "\xE3\x80\x93";
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < utf8.size()) {
      size_t nl = utf8.find('\n', at);
      std::string_view l = utf8.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      out.emplace_back(l);
      if (nl == std::string_view::npos) break;
      at = nl + 1;
    }
    return out;
  }();
  const bool endsLine = !utf8.empty() && utf8.back() == '\n';
  // Stored exactly or not at all: ¥ is no backslash, a wave dash no tilde.
  auto cp932 = [](const std::string& l, std::string& out) { return ExactToCp932(l, out); };
  // The blocks: the mail's header and what follows it, then each part of a
  // multipart mail (its header and body up to the next delimiter line).
  std::vector<MailBlock> blocks(1);
  std::vector<std::string> delimiters;  // before blocks[1..]
  size_t i = 0;
  bool sawEnd = false;  // the mail's header ended with an empty line
  for (; i < lines.size() && !lines[i].empty(); ++i) blocks[0].header.push_back(lines[i]);
  if (i < lines.size()) {
    sawEnd = true;
    ++i;
  }
  std::string top;
  FindHeader(blocks[0].header, "Content-Type", &top);
  const std::string boundary = text::StartsNoCase(Trimmed(top), "multipart/") ? Parameter(top, "boundary") : "";
  std::vector<bool> partEnded(1, sawEnd);
  bool inHeader = false;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!boundary.empty() && l.compare(0, boundary.size() + 2, "--" + boundary) == 0) {
      delimiters.push_back(l);
      blocks.emplace_back();
      partEnded.push_back(false);
      inHeader = l.compare(0, boundary.size() + 4, "--" + boundary + "--") != 0;
      continue;
    }
    if (inHeader) {
      if (l.empty()) {
        inHeader = false;
        partEnded.back() = true;
      } else {
        blocks.back().header.push_back(l);
      }
      continue;
    }
    blocks.back().body.push_back(l);
  }
  std::string out;
  std::string stored;
  // An address CP932 cannot hold stays as written (no encoded word may
  // cover it): then no line of the file is CP932, every other line goes in
  // its ASCII wire form, and the file is UTF-8.
  bool utf8File = false;
  for (const MailBlock& b : blocks) {
    bool inAddress = false;
    for (const auto& h : b.header) {
      const std::string wire = EncodeHeaderFieldLine(h, inAddress, kMark);
      utf8File = utf8File || (inAddress && !IsAscii(wire) && !cp932(h, stored));
    }
  }
  // A preamble, or a body that is encoded already, has no wire form of its
  // own: one that CP932 cannot hold makes the file UTF-8 too, where it stays
  // as written, never marked.
  for (size_t k = 0; k < blocks.size() && !utf8File; ++k) {
    const MailBlock& b = blocks[k];
    const bool wireForm = KindOf(b).text && !(k == 0 && !boundary.empty());
    if (wireForm) continue;
    for (const auto& l : b.body)
      if (!cp932(l, stored)) {
        utf8File = true;
        break;
      }
  }
  // Whether the line stands in the file as it is (stored: its bytes).
  auto stores = [&](const std::string& l, std::string& bytes) {
    if (!utf8File) return cp932(l, bytes);
    if (!IsAscii(l)) return false;
    bytes = l;
    return true;
  };
  for (size_t k = 0; k < blocks.size(); ++k) {
    MailBlock& b = blocks[k];
    if (k > 0) out += delimiters[k - 1] + "\r\n";
    bool whole = true;
    for (const auto& l : b.body) whole = whole && stores(l, stored);
    if (!whole) {
      const BodyKind kind = KindOf(b);
      if (kind.text && !(k == 0 && !boundary.empty())) {
        const std::vector<std::string> body = std::move(b.body);
        PutUtf8Body(b, kind.type, body, kMark);
        partEnded[k] = true;
      }
    }
    bool inAddress = false;
    for (const auto& h : b.header) {
      const std::string wire = EncodeHeaderFieldLine(h, inAddress, kMark);
      out += (stores(h, stored) ? stored : wire) + "\r\n";
    }
    if (partEnded[k]) out += "\r\n";
    for (const auto& l : b.body) {
      // A preamble or an encoded body beyond ASCII in a UTF-8 file stays as
      // it is; in a CP932 file each is CP932 by now.
      if (!stores(l, stored)) stored = utf8File ? Sanitized(l, kMark) : EncodeHeaderLine(l, kMark);
      out += stored + "\r\n";
    }
  }
  if (!endsLine && out.size() >= 2) out.resize(out.size() - 2);
  return out;
}

std::string MailFileText(std::string_view bytes, std::string_view substitute, const BadCharHook& onBad) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return Sanitized(bytes.substr(3), substitute);
  if (IsAscii(bytes)) return std::string(bytes);
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  if (TryToUtf8(bytes, Codepage::Cp932, out)) return out;
  // Character by character: only what does not decode is replaced.
  out.clear();
  std::string ch;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const size_t n = IsCp932LeadByte(c) && i + 1 < bytes.size() ? 2 : 1;
    if (TryToUtf8(bytes.substr(i, n), Codepage::Cp932, ch)) {
      out += ch;
    } else {
      if (onBad) onBad(c, n == 2 ? static_cast<unsigned char>(bytes[i + 1]) : 0);
      out += substitute;
    }
    i += n;
  }
  return out;
}

std::string Base64Encode(std::string_view b) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < b.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(b[i])) << 16 | uint32_t(uint8_t(b[i + 1])) << 8 | uint8_t(b[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (i < b.size()) {
    uint32_t v = uint32_t(uint8_t(b[i])) << 16;
    if (i + 1 < b.size()) v |= uint32_t(uint8_t(b[i + 1])) << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < b.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view t) {
  if (t.size() % 4 != 0) return std::nullopt;
  while (!t.empty() && t.back() == '=') t.remove_suffix(1);
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : t) {
    int v = B64Value(c);
    if (v < 0) return std::nullopt;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace korv::codec
