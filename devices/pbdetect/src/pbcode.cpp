/*
 * Collects the digits a caller keys in and turns them into CP932 text. CPBCodeBuffer gathers
 * digits until the end sign arrives, LoadPagerTable fills a PagerTable from a text file, and
 * DecodeMessage walks a digit string with that table, switching between normal and free-word
 * input. The three share no state: the decoder gets table and digits as arguments, and an empty
 * table is valid.
 */
#include "pbdetect/pbcode.h"

#include <cstring>
#include <fstream>

#include "bellkanjiconv.h"
#include "korv/codec.h"

namespace korv::pbdetect {

namespace {

// Runs of separators yield no empty tokens: "N={11}{x}" gives N, 11 and x, while "WN=" gives WN
// alone, which the loader rejects. Spaces are kept.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> t;
  std::string cur;
  for (char c : line) {
    if (c == '=' || c == '{' || c == '}' || c == '\t' || c == '\n' || c == '\r') {
      if (!cur.empty()) t.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) t.push_back(cur);
  return t;
}

// The characters of a CP932 text.
std::vector<std::string> Chars(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    // A lead byte at the very end has no partner and counts as a character of its own.
    const size_t n = korv::codec::IsCp932LeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// An empty text must not match: an unset start marker would otherwise match everywhere and
// DecodeMessage would never advance.
bool StartsAt(const std::string& s, size_t pos, const std::string& what) {
  return !what.empty() && s.compare(pos, what.size(), what) == 0;
}

}  // namespace

// Stops at the first bad line, but entries read before it stay in the table. Unknown keys that
// have a value are skipped.
bool LoadPagerTable(const std::string& file, PagerTable& t, std::string* why) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (why) *why = "cannot open " + file;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tok = Tokens(line);
    if (tok.empty()) continue;
    const std::string& key = tok[0];
    auto fail = [&](const std::string& w) {
      if (why) *why = w + ": " + line;
      return false;
    };
    if (tok.size() < 2) return fail("missing value");
    const std::string& value = tok[1];
    if (key == "WS" || key == "WE" || key == "WN") {
      // Markers are limited in characters, so nine double-byte ones (18 bytes) pass; the digits of
      // an N entry are limited in bytes.
      if (Chars(value).size() > 9) return fail("value too long");
      (key == "WS" ? t.ws : key == "WE" ? t.we : t.wn) = value;
    } else if (key.size() == 2 && key[0] == 'F') {
      if (key[1] < '0' || key[1] > '9') return fail("bad row");
      t.rows[key[1] - '0'] = Chars(value);
    } else if (key == "N") {
      if (tok.size() < 3) return fail("missing character");
      if (value.size() > 9) return fail("sequence too long");
      if (t.sequences.size() >= 30) return fail("too many sequences");
      t.sequences.push_back({value, Chars(tok[2]).empty() ? std::string() : Chars(tok[2])[0]});
    }
  }
  return true;
}

std::string DecodeMessage(const PagerTable& t, const std::string& d) {
  std::string out;
  bool freeWord = false;
  size_t pos = 0;
  auto sequenceAt = [&](size_t p, const PagerTable::Sequence** best) {
    *best = nullptr;
    // The longest match wins, so 111 beats 11; among equal digits the earlier entry stays.
    for (const auto& s : t.sequences)
      if (StartsAt(d, p, s.digits) && (!*best || s.digits.size() > (*best)->digits.size())) *best = &s;
    return *best != nullptr;
  };
  while (pos < d.size()) {
    const char c = d[pos];
    // Needs the sign and four more characters. A shorter rest, or a code the converter refuses,
    // falls through and is read like other input.
    if (c == '#' && d.size() - pos >= 5) {
      // The pager decoder takes "8", the row and the cell.
      char code[6] = {'8', d[pos + 1], d[pos + 2], d[pos + 3], d[pos + 4], '\0'};
      char ch[3] = {};
      if (bellcodetokanji(code, ch)) {
        out += ch;
        pos += 5;
        freeWord = false;
        continue;
      }
    }
    const PagerTable::Sequence* seq = nullptr;
    // A star leaves the free-word path for this one step, so a start marker or sequence beginning
    // with it is still found; a plain star is copied and the mode stays.
    if (!freeWord || c == '*') {
      if (StartsAt(d, pos, t.ws)) {
        freeWord = true;
        pos += t.ws.size();
      } else if (sequenceAt(pos, &seq)) {
        out += seq->character;
        pos += seq->digits.size();
        freeWord = false;
      } else {
        out += c;
        ++pos;
      }
      continue;
    }
    if (StartsAt(d, pos, t.we)) {
      freeWord = false;  // the marker is read again in normal mode
      continue;
    }
    if (pos + 1 < d.size() && c >= '0' && c <= '9' && d[pos + 1] >= '0' && d[pos + 1] <= '9') {
      const auto& row = t.rows[c - '0'];
      const int k = d[pos + 1] - '0';
      // Cells are keyed 1 to 9 and then 0, so "12" takes index 1 of row 1 and "10" takes index 9.
      const size_t idx = k == 0 ? 9 : static_cast<size_t>(k - 1);
      if (idx < row.size() && row[idx] != t.wn) out += row[idx];
      else out += '?';
      pos += 2;
      continue;
    }
    // Reached when no digit pair is left, for example at a single last digit.
    if (sequenceAt(pos, &seq)) {
      out += seq->character;
      pos += seq->digits.size();
      freeWord = false;
      continue;
    }
    out += c;
    ++pos;
  }
  return out;
}

void CPBCodeBuffer::Clear() {
  digits_.clear();
  complete_ = false;
}

// Returns true once, on the digit that completes the end sign, which is then cut off: "1234567##"
// leaves 1234567. Later digits are appended unchecked until Clear; an empty end sign never
// completes.
bool CPBCodeBuffer::Add(char digit, const std::string& endSign) {
  digits_ += digit;
  if (complete_ || endSign.empty() || digits_.size() < endSign.size() ||
      digits_.compare(digits_.size() - endSign.size(), endSign.size(), endSign) != 0)
    return false;
  digits_.resize(digits_.size() - endSign.size());
  complete_ = true;
  return true;
}

}  // namespace korv::pbdetect
