/*
 * Turns line attributes and CP932 text into the records and requests sent to a display board, and
 * takes its replies and status word apart. The functions keep no state between calls: a mode
 * string updates a LineAttr, AttrWord packs it into the word that ExpandEscapes and MessageRecord
 * both start from, and WriteRequest wraps the finished record as hex digits. Code that walks a
 * text asks Lead first, so that a double-byte character is neither split nor mistaken for the
 * start of an escape.
 */
#include "board/board.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace board {

namespace {

// The half-width katakana, 0xA1 to 0xDF, are single bytes between the two ranges; matching them
// would swallow the byte that follows.
bool Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Four digits at most keep v at 9999 or below, so it cannot overflow. out is written only on
// success.
bool Number(std::string_view s, int lo, int hi, int& out) {
  if (s.empty() || s.size() > 4) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

bool Colour(std::string_view s, char& out) {
  if (s == "black") out = 'B';
  else if (s == "red") out = 'R';
  else if (s == "green") out = 'G';
  else if (s == "orange") out = 'O';
  else return false;
  return true;
}

uint8_t BgBits(char c) { return c == 'R' ? 0x20 : c == 'G' ? 0x40 : c == 'O' ? 0x60 : 0; }
uint8_t FgBits(char c) { return c == 'R' ? 0x02 : c == 'G' ? 0x04 : c == 'O' ? 0x06 : 0; }

// at must not lie beyond the end of text, as the subtraction is unsigned, and word must already be
// lower case.
bool StartsNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

std::string Lower(std::string_view s) {
  std::string o;
  for (char c : s) o += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

void PutWord(std::string& out, uint16_t w) {
  out += static_cast<char>(w >> 8);
  out += static_cast<char>(w & 0xFF);
}

// Holds for 0 to 99: 23 becomes 0x23.
uint16_t Bcd(int v) { return static_cast<uint16_t>((v / 10) << 4 | (v % 10)); }

}  // namespace

// Blink, bold, zoom 3 and red on black give mode 0x80 + 0x10 + 0x03 = 0x93 and colour 0x02, so
// 0x9302.
uint16_t AttrWord(const LineAttr& a) {
  uint8_t mode = static_cast<uint8_t>(a.zoom & 0x07);
  if (a.blink) mode |= 0x80;
  if (a.style == 1) mode |= 0x10;
  if (a.style == 2) mode |= 0x20;
  uint8_t colour = BgBits(a.bg) | FgBits(a.fg);
  return static_cast<uint16_t>(mode << 8 | colour);
}

// Fields are numbered after the empty ones are dropped, so "blink::3" offers 3 as the style and
// fails. To keep a place without changing it, "?" is needed: "blink:?:3".
bool ApplyModeString(std::string_view text, LineAttr& a) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t c = text.find(':', pos);
    if (c == std::string_view::npos) c = text.size();
    if (c > pos) fields.push_back(text.substr(pos, c - pos));
    pos = c + 1;
  }
  if (fields.size() > 8) return false;
  // Changes go to a copy, so a bad field late in the string leaves a as it was.
  LineAttr r = a;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string_view f = fields[i];
    if (f == "?") continue;
    bool ok = true;
    switch (i) {
      case 0:
        if (f == "blink") r.blink = true;
        else if (f == "noblink") r.blink = false;
        else ok = false;
        break;
      case 1:
        if (f == "normal") r.style = 0;
        else if (f == "bold") r.style = 1;
        else if (f == "shadow") r.style = 2;
        else ok = false;
        break;
      case 2: {
        int z = -1;
        ok = Number(f, 0, 5, z) && z != 2;
        if (ok) r.zoom = z;
        break;
      }
      case 3: ok = Colour(f, r.bg); break;
      case 4: ok = Colour(f, r.fg); break;
      case 5: ok = Number(f, 0, 23, r.x); break;
      case 6: ok = Number(f, 0, 3, r.y); break;
      case 7:
        if (f == "scroll") r.scroll = true;
        else if (f == "noscroll") r.scroll = false;
        else ok = false;
        break;
    }
    if (!ok) return false;
  }
  a = r;
  return true;
}

std::string ExpandEscapes(std::string_view t, const LineAttr& a) {
  const uint16_t base = AttrWord(a);
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    // A trail byte can be 0x7E, the code of '~', so pairs are copied whole before the escape
    // tests.
    if (Lead(c) && i + 1 < t.size()) {
      out.append(t.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '~' && StartsNoCase(t, i, "~reset~")) {
      out += '\x1b';
      PutWord(out, base);
      i += 7;
      continue;
    }
    if (c == '~' && StartsNoCase(t, i, "~mode:")) {
      // The closing '~', stepping over double-byte characters.
      size_t j = i + 6;
      while (j < t.size() && t[j] != '~') j += Lead(static_cast<unsigned char>(t[j])) && j + 1 < t.size() ? 2 : 1;
      // Without a closing '~' nothing is replaced, and the opening '~' is copied below like any
      // other byte.
      if (j < t.size()) {
        std::string_view body = t.substr(i + 6, j - i - 6);
        std::vector<std::string> parts;
        size_t p = 0;
        for (;;) {
          size_t s = body.find('/', p);
          parts.push_back(Lower(body.substr(p, s == std::string_view::npos ? std::string_view::npos : s - p)));
          if (s == std::string_view::npos || parts.size() == 3) break;
          p = s + 1;
        }
        // Each escape starts from the line's own attributes, not from the previous escape, and
        // names it does not know leave that part unchanged. Blink and zoom therefore carry over
        // from the line.
        uint8_t mode = static_cast<uint8_t>(base >> 8), colour = static_cast<uint8_t>(base & 0xFF);
        if (parts.size() > 0) {
          if (parts[0] == "normal") mode &= static_cast<uint8_t>(~0x30);
          else if (parts[0] == "bold") mode |= 0x10;
          else if (parts[0] == "shadow") mode |= 0x20;
        }
        char col = 0;
        if (parts.size() > 1 && Colour(parts[1], col)) colour = static_cast<uint8_t>((colour & 0x0F) | BgBits(col));
        if (parts.size() > 2 && Colour(parts[2], col)) colour = static_cast<uint8_t>((colour & 0xF0) | FgBits(col));
        out += '\x1b';
        PutWord(out, static_cast<uint16_t>(mode << 8 | colour));
        i = j + 1;
        continue;
      }
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

// A pair that would cross the limit is left out whole: two double-byte characters cut at 3 give 2
// bytes. A lead byte at the very end counts as one byte.
std::string FirstBytes(std::string_view t, size_t n) {
  size_t i = 0;
  while (i < t.size()) {
    size_t len = Lead(static_cast<unsigned char>(t[i])) && i + 1 < t.size() ? 2 : 1;
    if (i + len > n) break;
    i += len;
  }
  return std::string(t.substr(0, i));
}

std::string MessageRecord(const LineAttr& a, std::string_view text) {
  std::string out;
  PutWord(out, AttrWord(a));
  PutWord(out, Bcd(a.x));
  PutWord(out, Bcd(a.y));
  // A text of 397 or 398 bytes becomes 398 plus two zeros, exactly 400. At 399 or 400 the text
  // part is full and the zeros are cut off again.
  std::string body = FirstBytes(text, 400);
  if (body.size() % 2) body += ' ';
  body.append(2, '\0');
  if (body.size() > 400) body.resize(400);
  return out + body;
}

// Only the position is taken over; the blanks use the default attributes, whatever colours or
// blinking the line has.
std::string BlankRecord(const LineAttr& a) {
  LineAttr b;
  b.x = a.x;
  b.y = a.y;
  return MessageRecord(b, std::string(400, ' '));
}

Status DecodeStatus(uint16_t w) {
  Status s;
  s.block1 = w & 0x0004;
  s.block2 = w & 0x0008;
  s.scroll1 = w & 0x0010;
  s.scroll2 = w & 0x0020;
  s.out1 = w & 0x1000;
  s.out2 = w & 0x2000;
  return s;
}

// Each output flag sets two bits, one of which DecodeStatus tests, so a decoded status survives
// the round trip. Bits that Status has no field for are written as 0.
uint16_t EncodeStatus(const Status& s) {
  uint16_t w = 0;
  if (s.block1) w |= 0x0004;
  if (s.block2) w |= 0x0008;
  if (s.scroll1) w |= 0x0010;
  if (s.scroll2) w |= 0x0020;
  if (s.out1) w |= 0x5000;
  if (s.out2) w |= 0xA000;
  return w;
}

std::string WriteRequest(int reg, std::string_view data) {
  char head[16];
  // The literal is split after \x05 because the zeros that follow would otherwise be read as part
  // of the hex escape.
  std::snprintf(head, sizeof head, "\x05" "00\x1bW%04d", reg);
  std::string out = head;
  for (unsigned char c : data) {
    char hx[3];
    std::snprintf(hx, sizeof hx, "%02X", c);
    out += hx;
  }
  return out + '\r';
}

std::string ReadRequest(int reg, int words) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "\x05" "00\x1bR%04d%04d\r", reg, words);
  return buf;
}

std::string ReadReplyData(std::string_view r, int words) {
  // For one word, a 6-byte reply loses just its first and last byte, while a 9-byte one loses
  // three in front and two behind; both leave 4 digits.
  if (r.size() > static_cast<size_t>(4 * words + 2)) return std::string(r.substr(3, r.size() - 5));
  if (r.size() < 2) return {};
  return std::string(r.substr(1, r.size() - 2));
}

}  // namespace board
