// Writes the CP932 tables of the codec from this machine's iconv, one
// character at a time, so that a program converts CP932 without loading the
// iconv module. Usage: cp932gen <output folder>; writes cp932_tables.h and
// cp932_tables.cpp there. Any doubt about the tables fails the build.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "korv/codec.h"

namespace {

constexpr uint16_t kNone = 0xFFFF;
constexpr int kTrailFirst = 0x40, kTrailLast = 0xFC;
constexpr int kTrails = kTrailLast - kTrailFirst + 1;
constexpr int kLeads = (0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1);

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "cp932gen: %s\n", why.c_str());
  std::exit(1);
}

bool IsLead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
int LeadIndex(int b) { return b <= 0x9F ? b - 0x81 : b - 0xE0 + (0x9F - 0x81 + 1); }

std::string Utf8(uint32_t cp) {
  std::string s;
  korv::codec::AppendUtf8(s, cp);
  return s;
}

// The code points of well-formed UTF-8; nullopt for anything else.
std::optional<std::vector<uint32_t>> CodePoints(const std::string& s) {
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    size_t len;
    uint32_t v;
    if (c < 0x80) { len = 1; v = c; }
    else if ((c & 0xE0) == 0xC0) { len = 2; v = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; v = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; v = c & 0x07; }
    else return std::nullopt;
    if (i + len > s.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return std::nullopt;
      v = (v << 6) | (s[i + k] & 0x3F);
    }
    cps.push_back(v);
    i += len;
  }
  return cps;
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      Fail(std::string("iconv_open(\"") + to + "\", \"" + from + "\"): " + std::strerror(errno));
  }
  ~Converter() { iconv_close(cd_); }
  // The whole input converted; nullopt when iconv refuses it.
  std::optional<std::string> Convert(const std::string& in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buf[64];
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buf;
    size_t ol = sizeof buf;
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
      if (errno == EILSEQ || errno == EINVAL) return std::nullopt;
      Fail(std::string("iconv: ") + std::strerror(errno));
    }
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return std::nullopt;
    return std::string(buf, op);
  }

 private:
  iconv_t cd_;
};

// The one BMP code point that the CP932 bytes decode to, else kNone.
uint16_t DecodeOne(Converter& dec, const std::string& bytes) {
  const auto utf8 = dec.Convert(bytes);
  if (!utf8) return kNone;
  const auto cps = CodePoints(*utf8);
  if (!cps || cps->size() != 1 || (*cps)[0] >= 0xFFFF || ((*cps)[0] >= 0xD800 && (*cps)[0] <= 0xDFFF))
    return kNone;
  return static_cast<uint16_t>((*cps)[0]);
}

template <typename T>
void WriteArray(std::ostream& out, const char* decl, const T* v, size_t n) {
  out << decl << " = {";
  for (size_t i = 0; i < n; ++i) {
    if (i % 16 == 0) out << "\n   ";
    char num[8];
    std::snprintf(num, sizeof num, sizeof(T) == 1 ? " 0x%02X" : " 0x%04X", static_cast<unsigned>(v[i]));
    out << num << ',';
  }
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: cp932gen <output folder>");
  const std::string dir = argv[1];
  Converter enc("CP932", "UTF-8");
  Converter dec("UTF-8", "CP932");

  // Encoding: a character's bytes as one number, the lead byte high; a
  // single byte is below 0x100 and every pair above 0x8100.
  std::vector<uint16_t> encode(0x10000, kNone);
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const auto bytes = enc.Convert(Utf8(cp));
    if (!bytes) continue;
    const auto b = [&](size_t k) { return static_cast<unsigned char>((*bytes)[k]); };
    if (bytes->size() == 1 && !IsLead(b(0))) encode[cp] = b(0);
    else if (bytes->size() == 2 && IsLead(b(0)) && b(1) >= kTrailFirst && b(1) <= kTrailLast)
      encode[cp] = static_cast<uint16_t>(b(0) << 8 | b(1));
  }
  std::array<uint16_t, 256> single;
  single.fill(kNone);
  for (int b = 0; b < 256; ++b)
    if (!IsLead(b)) single[b] = DecodeOne(dec, std::string(1, static_cast<char>(b)));
  std::vector<uint16_t> pairs(kLeads * kTrails, kNone);
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsLead(lead)) continue;
    for (int t = kTrailFirst; t <= kTrailLast; ++t)
      pairs[LeadIndex(lead) * kTrails + (t - kTrailFirst)] =
          DecodeOne(dec, std::string{static_cast<char>(lead), static_cast<char>(t)});
  }

  // The encoding table in pages of 256 code points; pages without any
  // character share the first, empty one.
  std::vector<uint16_t> pages(256, kNone);
  std::array<uint8_t, 256> pageOf{};
  for (int hi = 0; hi < 256; ++hi) {
    bool any = false;
    for (int lo = 0; lo < 256; ++lo) any |= encode[hi << 8 | lo] != kNone;
    if (!any) continue;
    if (pages.size() / 256 > 0xFF) Fail("too many pages");
    pageOf[hi] = static_cast<uint8_t>(pages.size() / 256);
    pages.insert(pages.end(), encode.begin() + (hi << 8), encode.begin() + (hi << 8) + 256);
  }

  // Checks: characters whose forms everyone knows, and both directions
  // agreeing (every decoded character encodes, every encoded pair decodes).
  const auto decodeOf = [&](uint16_t v) {
    return v < 0x100 ? single[v] : pairs[LeadIndex(v >> 8) * kTrails + ((v & 0xFF) - kTrailFirst)];
  };
  const struct { uint32_t cp; uint16_t bytes; } known[] = {
      {'A', 0x41}, {0x5C, 0x5C}, {0x7E, 0x7E}, {0, 0}, {0x3042, 0x82A0}, {0x30BD, 0x835C},
      {0x8868, 0x955C}, {0xFF76, 0xB6}, {0x2460, 0x8740}, {0xFF5E, 0x8160}, {0x9AD9, 0xFBFC},
  };
  for (const auto& k : known) {
    if (encode[k.cp] != k.bytes || decodeOf(k.bytes) != k.cp) {
      char msg[120];
      std::snprintf(msg, sizeof msg, "U+%04X <-> %04X does not hold (encodes to %04X)", k.cp, k.bytes,
                    encode[k.cp]);
      Fail(msg);
    }
  }
  size_t mapped = 0;
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    if (encode[cp] == kNone) continue;
    ++mapped;
    if (encode[cp] >= 0x100 && decodeOf(encode[cp]) == kNone) Fail("an encoded pair does not decode");
  }
  for (uint16_t cp : single)
    if (cp != kNone && encode[cp] == kNone) Fail("a decoded byte does not encode");
  for (uint16_t cp : pairs)
    if (cp != kNone && encode[cp] == kNone) Fail("a decoded pair does not encode");
  if (mapped < 7000 || mapped > 12000) Fail("implausible number of characters: " + std::to_string(mapped));

  const size_t pageCount = pages.size() / 256;
  std::ostringstream h;
  h << "// Made by cp932gen from this machine's iconv: do not edit.\n#pragma once\n#include <cstdint>\n\n"
       "namespace korv::codec::cp932 {\n\n"
       "inline constexpr uint16_t kNone = 0xFFFF;\n"
       "inline constexpr int kTrailFirst = 0x"
    << std::hex << kTrailFirst << ", kTrailLast = 0x" << kTrailLast << std::dec
    << ";\ninline constexpr int kTrails = " << kTrails << ";\ninline constexpr int kLeads = " << kLeads
    << ";\ninline constexpr int kPages = " << pageCount
    << ";\n\n"
       "// Code point -> CP932 bytes (a pair as lead << 8 | trail): kEncodePages[kPageOf[cp >> 8]][cp & 0xFF].\n"
       "extern const uint8_t kPageOf[256];\n"
       "extern const uint16_t kEncodePages[kPages][256];\n"
       "// Byte that is no lead byte -> code point.\n"
       "extern const uint16_t kDecodeSingle[256];\n"
       "// Lead byte (0x81-0x9F, then 0xE0-0xFC) and trail byte -> code point.\n"
       "extern const uint16_t kDecodePairs[kLeads][kTrails];\n\n"
       "}  // namespace korv::codec::cp932\n";
  std::ostringstream c;
  c << "// Made by cp932gen from this machine's iconv: do not edit.\n#include \"cp932_tables.h\"\n\n"
       "namespace korv::codec::cp932 {\n\n";
  WriteArray(c, "const uint8_t kPageOf[256]", pageOf.data(), pageOf.size());
  WriteArray(c, "const uint16_t kEncodePages[kPages][256]", pages.data(), pages.size());
  WriteArray(c, "const uint16_t kDecodeSingle[256]", single.data(), single.size());
  WriteArray(c, "const uint16_t kDecodePairs[kLeads][kTrails]", pairs.data(), pairs.size());
  c << "\n}  // namespace korv::codec::cp932\n";

  for (const auto& [name, text] : {std::pair{"/cp932_tables.h", h.str()}, std::pair{"/cp932_tables.cpp", c.str()}}) {
    std::ofstream f(dir + name, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (!f) Fail("cannot write " + dir + name);
  }
  return 0;
}
