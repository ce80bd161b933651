#include "korv/jis.h"

#include <vector>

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
      if (!SjisPairToJis(c, lo, a, b) || a > 0x7E || b < 0x21 || b > 0x7E) {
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

// Encoded words for units [from, to): each at most 75 characters, all in
// one group so that the blanks between them vanish on decoding. A word that
// would take its line past 76 characters goes on a folded line of its own:
// a long Japanese subject would otherwise pass the 998 octets of a line.
void PutWords(std::string& out, const std::vector<Unit>& units, size_t from, size_t to) {
  constexpr size_t kMaxRaw = 42;  // Base64 of 42 bytes + 18 = 74 characters
  constexpr size_t kLine = 76;
  std::string raw;
  bool kanji = false, first = true;
  auto flush = [&] {
    if (raw.empty()) return;
    if (kanji) raw += kEscAscii;
    const std::string word = "=?ISO-2022-JP?B?" + Base64Encode(raw) + "?=";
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
    const size_t shift = u.kanji != kanji ? 3 : 0;
    const size_t close = u.kanji ? 3 : 0;
    if (!raw.empty() && raw.size() + shift + u.bytes.size() + close > kMaxRaw) flush();
    if (u.kanji && !kanji) raw += kEscKanji;
    if (!u.kanji && kanji) raw += kEscAscii;
    kanji = u.kanji;
    raw += u.bytes;
  }
  flush();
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
  std::string out;
  if (!header) {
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
  // Header: every blank-delimited word that holds a JIS character is encoded
  // whole (an angle address stays apart), and neighbouring such words share
  // one group with the blanks between them, so that a decoder gives back the
  // text exactly: blanks next to plain words stay outside.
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
    // this word, and blanks plus JIS words after it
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
    PutWords(out, units, words[w].from, words[last].to);
    w = last + 1;
  }
  return out;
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
  std::string out;
  std::string_view gap;
  if (complete) *complete = true;
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '=') {
      out += t[i++];
      continue;
    }
    std::string_view rest = t.substr(i);
    bool jis = text::StartsNoCase(rest, kJis);
    bool sjis = !jis && text::StartsNoCase(rest, kSjis);
    if (!jis && !sjis) {
      out += t[i++];
      continue;
    }
    const size_t start = i + (jis ? kJis.size() : kSjis.size());
    const size_t end = t.find("?=", start);
    std::optional<std::string> raw;
    if (end != std::string_view::npos) raw = Base64Decode(t.substr(start, end - start));
    if (!raw) {
      if (complete) *complete = false;
      out += gap;
      out += t.substr(i);
      return out;
    }
    out += jis ? JisToSjis(*raw, onBad) : *raw;
    i = end + 2;
    // Blanks and folds between two encoded words are no text (RFC 2047):
    // held back until the next word decodes.
    size_t k = i;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t' || t[k] == '\r' || t[k] == '\n')) ++k;
    gap = {};
    if (k > i && k < t.size() &&
        (text::StartsNoCase(t.substr(k), kJis) || text::StartsNoCase(t.substr(k), kSjis))) {
      gap = t.substr(i, k - i);
      i = k;
    }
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
