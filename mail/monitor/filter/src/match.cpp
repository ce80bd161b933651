#include "korvmailmon/match.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>

namespace korv::mailmon {

namespace {

constexpr long long kIntLimit = 2147483;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One code point from UTF-8 at text[i]; invalid bytes come back one by one
// as themselves (len 1, cp < 0).
std::pair<long, size_t> DecodeAt(std::string_view t, size_t i) {
  const auto b = static_cast<unsigned char>(t[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > t.size()) return {-1, 1};
  if (len == 1) return {b, 1};
  long cp = b & (0x3F >> (len - 1));
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(t[i + k]);
    if ((c & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

// Full-width katakana and Japanese punctuation to their half-width forms.
struct KanaMap {
  uint16_t full;
  const char* half;
};
constexpr KanaMap kKana[] = {
    {0x3001, "､"}, {0x3002, "｡"}, {0x300C, "｢"}, {0x300D, "｣"}, {0x3099, "ﾞ"}, {0x309A, "ﾟ"}, {0x309B, "ﾞ"},
    {0x309C, "ﾟ"}, {0x30A1, "ｧ"}, {0x30A2, "ｱ"}, {0x30A3, "ｨ"}, {0x30A4, "ｲ"}, {0x30A5, "ｩ"}, {0x30A6, "ｳ"},
    {0x30A7, "ｪ"}, {0x30A8, "ｴ"}, {0x30A9, "ｫ"}, {0x30AA, "ｵ"}, {0x30AB, "ｶ"}, {0x30AC, "ｶﾞ"}, {0x30AD, "ｷ"},
    {0x30AE, "ｷﾞ"}, {0x30AF, "ｸ"}, {0x30B0, "ｸﾞ"}, {0x30B1, "ｹ"}, {0x30B2, "ｹﾞ"}, {0x30B3, "ｺ"}, {0x30B4, "ｺﾞ"},
    {0x30B5, "ｻ"}, {0x30B6, "ｻﾞ"}, {0x30B7, "ｼ"}, {0x30B8, "ｼﾞ"}, {0x30B9, "ｽ"}, {0x30BA, "ｽﾞ"}, {0x30BB, "ｾ"},
    {0x30BC, "ｾﾞ"}, {0x30BD, "ｿ"}, {0x30BE, "ｿﾞ"}, {0x30BF, "ﾀ"}, {0x30C0, "ﾀﾞ"}, {0x30C1, "ﾁ"}, {0x30C2, "ﾁﾞ"},
    {0x30C3, "ｯ"}, {0x30C4, "ﾂ"}, {0x30C5, "ﾂﾞ"}, {0x30C6, "ﾃ"}, {0x30C7, "ﾃﾞ"}, {0x30C8, "ﾄ"}, {0x30C9, "ﾄﾞ"},
    {0x30CA, "ﾅ"}, {0x30CB, "ﾆ"}, {0x30CC, "ﾇ"}, {0x30CD, "ﾈ"}, {0x30CE, "ﾉ"}, {0x30CF, "ﾊ"}, {0x30D0, "ﾊﾞ"},
    {0x30D1, "ﾊﾟ"}, {0x30D2, "ﾋ"}, {0x30D3, "ﾋﾞ"}, {0x30D4, "ﾋﾟ"}, {0x30D5, "ﾌ"}, {0x30D6, "ﾌﾞ"}, {0x30D7, "ﾌﾟ"},
    {0x30D8, "ﾍ"}, {0x30D9, "ﾍﾞ"}, {0x30DA, "ﾍﾟ"}, {0x30DB, "ﾎ"}, {0x30DC, "ﾎﾞ"}, {0x30DD, "ﾎﾟ"}, {0x30DE, "ﾏ"},
    {0x30DF, "ﾐ"}, {0x30E0, "ﾑ"}, {0x30E1, "ﾒ"}, {0x30E2, "ﾓ"}, {0x30E3, "ｬ"}, {0x30E4, "ﾔ"}, {0x30E5, "ｭ"},
    {0x30E6, "ﾕ"}, {0x30E7, "ｮ"}, {0x30E8, "ﾖ"}, {0x30E9, "ﾗ"}, {0x30EA, "ﾘ"}, {0x30EB, "ﾙ"}, {0x30EC, "ﾚ"},
    {0x30ED, "ﾛ"}, {0x30EF, "ﾜ"}, {0x30F2, "ｦ"}, {0x30F3, "ﾝ"}, {0x30F4, "ｳﾞ"}, {0x30F7, "ﾜﾞ"}, {0x30FA, "ｦﾞ"},
    {0x30FB, "･"}, {0x30FC, "ｰ"},
};

const char* HalfKana(long cp) {
  size_t lo = 0, hi = sizeof kKana / sizeof kKana[0];
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (kKana[mid].full == cp) return kKana[mid].half;
    if (kKana[mid].full < cp) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

bool IsAtext(unsigned char c) {
  return std::isalnum(c) || (c < 0x80 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) && c != 0);
}

bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      if (s[i - 1] == '.') return false;
    } else if (!IsAtext(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<long long> ReadNumber(std::string_view text, bool strict) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const bool minus = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t digits = i;
  long long whole = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    whole = whole * 10 + (text[i] - '0');
    if (whole > kIntLimit) return std::nullopt;  // beyond the range as well
    ++i;
  }
  if (i == digits) return std::nullopt;
  long long frac = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int taken = 0;
    while (taken < 3 && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      frac = frac * 10 + (text[i] - '0');
      ++taken;
      ++i;
    }
    for (; taken < 3; ++taken) frac *= 10;
  }
  if (strict && i != text.size()) return std::nullopt;
  const long long value = whole * 1000 + frac;
  return minus ? -value : value;
}

std::string ToHalfWidth(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    const auto [cp, len] = DecodeAt(t, i);
    if (cp >= 0xFF01 && cp <= 0xFF5E) {
      out += static_cast<char>(cp - 0xFF01 + 0x21);
    } else if (cp == 0x3000) {
      out += ' ';
    } else if (cp == 0xFFE5) {
      out += '\\';  // the yen sign of the Japanese code page
    } else if (const char* h = cp >= 0x3000 ? HalfKana(cp) : nullptr) {
      out += h;
    } else {
      out += t.substr(i, len);
    }
    i += len;
  }
  return out;
}

std::string FoldAsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> GetFieldValueFromMailBody(std::string_view name, std::string_view text) {
  std::optional<std::string> value;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    size_t b = 0;
    while (b < line.size() && IsBlank(line[b])) ++b;
    line.remove_prefix(b);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
    if (key != name) continue;
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
    value = std::string(v);
  }
  return value;
}

bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  // An empty text is contained nowhere: an unset address must not match
  // (and so refuse) every target.
  if (needle.empty()) return false;
  auto up = [](std::string_view s) {
    std::string o(s);
    for (char& c : o)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return o;
  };
  return up(haystack).find(up(needle)) != std::string::npos;
}

bool IsPlainAddrSpec(std::string_view a) {
  if (a.empty() || a.size() > 254 || a.front() == '-') return false;
  const size_t at = a.find('@');
  if (at == std::string_view::npos || at != a.rfind('@') || at == 0 || at > 64) return false;
  if (!IsDotAtom(a.substr(0, at))) return false;
  const std::string_view domain = a.substr(at + 1);
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    // An IPv4 or tagged (IPv6:...) literal: no quote or other sign.
    for (const char ch : domain.substr(1, domain.size() - 2))
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != ':' && ch != '-') return false;
    return domain.size() > 2;
  }
  return IsDotAtom(domain);
}

}  // namespace korv::mailmon
