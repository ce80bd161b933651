#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/codecreplace.h"
#include "korv/jis.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace korv::codec {
namespace {

struct Pair {
  const char* utf8;
  std::string stored;  // bytes in the code page
  bool reversible;     // false: several byte forms decode to one character
};

std::string Hex(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 15];
    r += ' ';
  }
  return r;
}

TEST(Codec, Cp932BothWays) {
  const Pair cases[] = {
      {"ソ", "\x83\x5C", true},                // trail byte is a backslash
      {"表", "\x95\x5C", true},
      {"C:\\ソフト\\表.txt", "C:\\\x83\x5C\x83\x74\x83\x67\\\x95\x5C.txt", true},
      {"ｶﾀｶﾅ", "\xB6\xC0\xB6\xC5", true},      // halfwidth katakana, one byte each
      {"①", "\x87\x40", true},                 // NEC row 13
      {"㈱", "\x87\x8A", true},
      {"Ⅰ", "\x87\x54", true},
      {"≒", "\x81\xE0", true},                 // also in JIS row 2, which wins
      {"≒", "\x87\x90", false},                // NEC row 13 form of the same character
      {"髙", "\xFB\xFC", true},                // IBM extension
      {"纊", "\xFA\x5C", true},
      {"纊", "\xED\x40", false},               // NEC-selected IBM form
      {"\\~", "\\~", true},                    // ASCII stays ASCII (no yen sign, no overline)
      {"～", "\x81\x60", true},                // fullwidth tilde
      {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(TextFromCp932(c.stored), c.utf8);
    std::string strict;
    EXPECT_TRUE(TryToUtf8(c.stored, Codepage::Cp932, strict));
    EXPECT_EQ(strict, c.utf8);
    if (c.reversible) {
      EXPECT_EQ(Hex(TextToCp932(c.utf8)), Hex(c.stored));
      EXPECT_TRUE(TryFromUtf8(c.utf8, Codepage::Cp932, strict));
      EXPECT_EQ(Hex(strict), Hex(c.stored));
    }
  }
  // Every ASCII byte, NUL included, is the same character in both, alone and
  // beside a character that needs the converter.
  std::string ascii;
  for (int b = 0; b < 0x80; ++b) ascii += static_cast<char>(b);
  EXPECT_EQ(Hex(TextFromCp932(ascii)), Hex(ascii));
  EXPECT_EQ(Hex(TextToCp932(ascii)), Hex(ascii));
  EXPECT_EQ(Hex(TextFromCp932(ascii + "\x83\x5C")), Hex(ascii + "ソ"));
  EXPECT_EQ(Hex(TextToCp932(ascii + "ソ")), Hex(ascii + "\x83\x5C"));
}

TEST(Codec, OtherCodepagesBothWays) {
  struct Case {
    Codepage cp;
    const char* utf8;
    std::string stored;
  };
  const Case cases[] = {
      {Codepage::Iso2022Jp, "日本語abc", "\x1B$BF|K\\8l\x1B(Babc"},
      {Codepage::Iso2022Jp, "a\\b", "a\\b"},
      {Codepage::Iso2022Jp, "〜", "\x1B$B!A\x1B(B"},
      {Codepage::EucJp, "日本語abc", "\xC6\xFC\xCB\xDC\xB8\xEC" "abc"},
      {Codepage::EucJp, "ｶ", "\x8E\xB6"},
      {Codepage::Utf8, "日本", "日本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Hex(TextTo(c.utf8, c.cp)), Hex(c.stored));
    EXPECT_EQ(TextFrom(c.stored, c.cp), c.utf8);
  }
}

TEST(Codec, TwinCharactersCrossCodepages) {
  // Text read from CP932 keeps its wave dash, minus and halfwidth kana in
  // mail and EUC-JP, and the other way round.
  struct Case {
    Codepage cp;
    const char* utf8;
    std::string stored;
  };
  const Case cases[] = {
      {Codepage::Iso2022Jp, "～", "\x1B$B!A\x1B(B"},       // U+FF5E as the wave dash
      {Codepage::Iso2022Jp, "－", "\x1B$B!]\x1B(B"},       // U+FF0D as the minus sign
      {Codepage::Iso2022Jp, "ｶﾅ", "\x1B$B%+%J\x1B(B"},     // halfwidth kana as fullwidth
      {Codepage::EucJp, "—", "\xA1\xBD"},                  // em dash as the horizontal bar
      {Codepage::Cp932, "〜", "\x81\x60"},                 // wave dash as fullwidth tilde
      {Codepage::Cp932, "‖", "\x81\x61"},
      {Codepage::Cp932, "−", "\x81\x7C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Hex(TextTo(c.utf8, c.cp)), Hex(c.stored));
    std::string strict;
    EXPECT_TRUE(TryFromUtf8(c.utf8, c.cp, strict));
  }
}

TEST(Codec, BadInputBecomesTheMarkOrFailsStrictly) {
  struct Case {
    const char* what;
    bool decode;  // true: bytes -> UTF-8, false: UTF-8 -> bytes
    Codepage cp;
    std::string in;
    std::string text;  // what the text forms give
    size_t marks;
  };
  const Case cases[] = {
      {"lone lead byte at end", true, Codepage::Cp932, "ab\x83", "ab〓", 1},
      {"unassigned CP932 pair", true, Codepage::Cp932, "a\x85\x40" "b", "a〓b", 1},
      {"lead byte with bad trail", true, Codepage::Cp932, "a\x83\x20" "b", "a〓 b", 1},
      {"invalid byte CP932", true, Codepage::Cp932, "a\xFF" "b", "a〓b", 1},
      {"EUC-JP truncated", true, Codepage::EucJp, "\xC6\xFC\xC6", "日〓", 1},
      {"ISO-2022-JP 8-bit byte", true, Codepage::Iso2022Jp, "a\x80" "b", "a〓b", 1},
      {"ISO-2022-JP cut in a character", true, Codepage::Iso2022Jp, "a\x1B$B!", "a〓", 1},
      {"UTF-8 check of UTF-8", true, Codepage::Utf8, "a\xC3", "a〓", 1},
      {"invalid UTF-8 byte", false, Codepage::Cp932, "a\xFF" "b", "a\x81\xAC" "b", 1},
      {"overlong UTF-8", false, Codepage::Cp932, "\xC0\xAF", "\x81\xAC\x81\xAC", 2},
      {"UTF-8 surrogate", false, Codepage::Cp932, "\xED\xA0\x80", "\x81\xAC\x81\xAC\x81\xAC", 3},
      {"truncated UTF-8", false, Codepage::EucJp, "\xE6\x97", "\xA2\xAE\xA2\xAE", 2},
      {"not in CP932", false, Codepage::Cp932, "a😀b", "a\x81\xAC" "b", 1},
      {"é and € not in CP932", false, Codepage::Cp932, "café 5 €", "caf\x81\xAC 5 \x81\xAC", 2},
      {"not in EUC-JP", false, Codepage::EucJp, "①", "\xA2\xAE", 1},
      {"ISO-2022-JP keeps its shifts around the mark", false, Codepage::Iso2022Jp, "日①日",
       "\x1B$BF|\x22\x2E" "F|\x1B(B", 1},
      {"ISO-2022-JP mark between ASCII", false, Codepage::Iso2022Jp, "a①b", "a\x1B$B\x22\x2E\x1B(Bb", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string strict = "untouched";
    size_t marks = 99;
    if (c.decode) {
      EXPECT_EQ(TextFrom(c.in, c.cp, &marks), c.text);
      EXPECT_FALSE(TryToUtf8(c.in, c.cp, strict));
    } else {
      EXPECT_EQ(Hex(TextTo(c.in, c.cp, &marks)), Hex(c.text));
      EXPECT_FALSE(TryFromUtf8(c.in, c.cp, strict));
    }
    EXPECT_EQ(marks, c.marks);
    EXPECT_TRUE(strict.empty());
    EXPECT_EQ(c.text.find('?'), std::string::npos);
  }
  // Nothing to mark: the count says so.
  size_t marks = 99;
  EXPECT_EQ(TextToCp932("ソ", &marks), "\x83\x5C");
  EXPECT_EQ(marks, 0u);
}

TEST(Codec, NeverReadsPastTheInput) {
  // A lead byte as the last byte of an exactly sized allocation: the
  // address sanitizer build catches any look at the next byte.
  auto one = std::make_unique<char[]>(1);
  one[0] = '\x83';
  EXPECT_EQ(TextFromCp932(std::string_view(one.get(), 1)), "〓");
  EXPECT_EQ(CutCp932(std::string_view(one.get(), 1), 5), 1u);
  auto utf = std::make_unique<char[]>(2);
  std::memcpy(utf.get(), "\xE6\x97", 2);
  EXPECT_EQ(TextToCp932(std::string_view(utf.get(), 2)), "\x81\xAC\x81\xAC");
  EXPECT_FALSE(IsValidUtf8(std::string_view(utf.get(), 2)));
  // A view shorter than its string: the character after it is not taken.
  const std::string full = "a\x83\x5C";
  EXPECT_EQ(TextFromCp932(std::string_view(full).substr(0, 2)), "a〓");
}

TEST(Codec, LeadBytes) {
  for (int c = 0; c < 256; ++c) {
    const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    EXPECT_EQ(IsCp932LeadByte(static_cast<unsigned char>(c)), lead) << c;
  }
}

TEST(Codec, CutsNeverSplitACharacter) {
  struct Case {
    std::string text;
    size_t max;
    size_t cp932;
  };
  const Case cp932[] = {
      {"abc", 5, 3},
      {"abc", 3, 3},
      {"abc", 0, 0},
      {"", 4, 0},
      {"\x83\x5C", 1, 0},
      {"a\x83\x5C", 2, 1},
      {"a\x83\x5C", 3, 3},
      {"\x83\x5C\x83\x5C", 3, 2},
      {"\xB6\xC5\xB6", 2, 2},         // halfwidth katakana are one byte
      {"\x5C\x83\x5C\x5C", 3, 3},     // backslash, ソ, backslash
      {"\x5C\x83\x5C\x5C", 2, 1},
      {"\xFB\xFC" "x", 1, 0},
  };
  for (const auto& c : cp932)
    EXPECT_EQ(CutCp932(c.text, c.max), c.cp932) << Hex(c.text) << " max " << c.max;

  const Case utf8[] = {
      {"abc", 2, 2},
      {"aé", 2, 1},
      {"aé", 3, 3},
      {"日本", 3, 3},
      {"日本", 4, 3},
      {"日本", 5, 3},
      {"日本", 6, 6},
      {"😀", 3, 0},
      {"x😀", 4, 1},
      {"\x80\x80\x80\x80\x80", 2, 2},  // stray continuation bytes: nothing to protect
  };
  for (const auto& c : utf8)
    EXPECT_EQ(CutUtf8(c.text, c.max), c.cp932) << c.text << " max " << c.max;
}

TEST(Codec, StoredSizeAndTruncation) {
  struct Case {
    const char* utf8;
    size_t max;
    const char* kept;
  };
  const Case cases[] = {
      {"aソb", 10, "aソb"}, {"aソb", 3, "aソ"}, {"aソb", 2, "a"},  {"ｶﾅｶﾅ", 3, "ｶﾅｶ"},
      {"😀x", 2, "😀"},     {"😀x", 1, ""},      {"caféx", 4, "caf"}, {"caféx", 5, "café"},
      {"", 0, ""},         {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const std::string kept = TruncateUtf8ForCp932(c.utf8, c.max);
    EXPECT_EQ(kept, c.kept);
    EXPECT_LE(Cp932Size(kept), c.max);
    // The same count without the mark: a head of the text as it stands.
    EXPECT_EQ(HeadForCp932(c.utf8, c.max), c.kept);
  }
  // A byte that is no UTF-8 counts as the mark's two bytes and stays as it is.
  EXPECT_EQ(HeadForCp932("a\xFF" "b", 3), "a\xFF");
  EXPECT_EQ(CutUtf8ForCp932("a\xFF" "b", 2), 1u);
  EXPECT_EQ(Cp932Size("aソｶ表"), 6u);
}

TEST(Codec, ThreadsConvertIndependently) {
  // Each thread alternates directions and code pages; a shared descriptor
  // or shift state would mix their results.
  const std::string text = "日本語 ソ表 ｶﾅ ① 髙 \\~ abc";
  const std::string cp932 = TextToCp932(text);
  const std::string iso = TextTo("日本語abc", Codepage::Iso2022Jp);
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (TextToCp932(text) != cp932) ++bad[t];
        if (TextFromCp932(cp932) != text) ++bad[t];
        if (TextTo("日本語abc", Codepage::Iso2022Jp) != iso) ++bad[t];
        if (TextFrom(iso, Codepage::Iso2022Jp) != "日本語abc") ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

// iconv itself, opened here apart from the codec: the reference that the
// codec's CP932 forms must match.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (Ok()) iconv_close(cd_);
  }
  bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // The whole input converted; nullopt when iconv refuses any of it.
  std::optional<std::string> operator()(std::string_view in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return std::nullopt;
    out.resize(out.size() - ol);
    return out;
  }

 private:
  iconv_t cd_;
};

std::string Utf8Of(uint32_t cp) {
  std::string s;
  AppendUtf8(s, cp);
  return s;
}

// Collects disagreements so an exhaustive walk reports a few, not thousands.
struct Mismatches {
  size_t count = 0;
  std::string shown;
  void Add(const std::string& what) {
    if (count++ < 20) shown += what + "\n";
  }
};

TEST(Codec, Cp932EncodingOfEveryBmpCharacterIsIconvs) {
  Iconv ref("CP932", "UTF-8");
  ASSERT_TRUE(ref.Ok());
  // A character CP932 lacks takes the form of its twin, else it is the mark
  // and the strict form fails (glibc's CP932 takes every twin itself).
  const std::pair<uint32_t, uint32_t> twins[] = {
      {0xFF5E, 0x301C}, {0x2225, 0x2016}, {0xFF0D, 0x2212}, {0xFFE0, 0x00A2},
      {0xFFE1, 0x00A3}, {0xFFE2, 0x00AC}, {0x2015, 0x2014},
  };
  const std::string after = "カ\\";  // kana and a backslash around it
  const std::string afterCp932 = *ref(after);
  Mismatches bad;
  size_t refused = 0;
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string u = Utf8Of(cp);
    std::optional<std::string> want = ref(u);
    if (!want) {
      ++refused;
      for (const auto& [a, b] : twins) {
        const uint32_t twin = cp == a ? b : cp == b ? a : 0;
        if (twin) want = ref(Utf8Of(twin));
      }
    }
    const std::string lenient = want.value_or("\x81\xAC");
    struct Form {
      std::string in, lenient;
    };
    const std::optional<std::string> whole = ref("a" + u + after);
    const Form forms[] = {{u, lenient}, {"a" + u + after, whole ? *whole : "a" + lenient + afterCp932}};
    for (const Form& f : forms) {
      char at[40];
      std::snprintf(at, sizeof at, "U+%04X in %zu bytes: ", cp, f.in.size());
      const std::string where = at;
      const std::string got = TextToCp932(f.in);
      if (got != f.lenient) bad.Add(where + Hex(got) + "instead of " + Hex(f.lenient));
      std::string strict = "untouched";
      const bool ok = TryFromUtf8(f.in, Codepage::Cp932, strict);
      if (ok != want.has_value() || strict != (ok ? f.lenient : ""))
        bad.Add(where + "strict " + (ok ? "gives " + Hex(strict) : "fails"));
    }
  }
  EXPECT_EQ(bad.count, 0u) << bad.shown;
  // The walk saw both kinds: mapped characters and refused ones.
  EXPECT_GT(refused, 40000u) << refused;
  EXPECT_LT(refused, 60000u) << refused;
}

TEST(Codec, Cp932DecodingOfEveryByteAndPairIsIconvs) {
  Iconv ref("UTF-8", "CP932");
  ASSERT_TRUE(ref.Ok());
  const auto isTrail = [](int t) { return (t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC); };
  // What the codec gives for bytes iconv refuses: the mark for a
  // character, and a byte after a lead byte that is no trail byte read on
  // its own.
  const std::string mark(kCp932Replacement);
  const auto lenientOf = [&](const std::string& piece) -> std::string {
    if (const auto r = ref(piece)) return *r;
    if (piece.size() == 2 && !isTrail(static_cast<unsigned char>(piece[1])))
      return mark + ref(piece.substr(1)).value_or(mark);
    return mark;
  };
  std::vector<std::string> pieces;
  for (int b = 0; b < 0x100; ++b) {
    if (!IsCp932LeadByte(static_cast<unsigned char>(b))) pieces.push_back(std::string(1, static_cast<char>(b)));
    else
      for (int t = 0; t < 0x100; ++t) pieces.push_back({static_cast<char>(b), static_cast<char>(t)});
  }
  Mismatches bad;
  size_t decoded = 0;
  for (const std::string& piece : pieces) {
    const std::optional<std::string> want = ref(piece);
    decoded += want.has_value();
    const std::string lenient = lenientOf(piece);
    struct Form {
      std::string in, lenient;
      bool ok;
    };
    const Form forms[] = {
        {piece, lenient, want.has_value()},
        {"x" + piece + "\x83\x5C", "x" + lenient + "ソ", want.has_value()},
        {piece + "\x83", lenient + mark, false},  // a lead byte at the very end
        {"x" + piece.substr(0, 1), "x" + lenientOf(piece.substr(0, 1)), ref(piece.substr(0, 1)).has_value()},
    };
    for (const Form& f : forms) {
      const std::string where = Hex(f.in) + ": ";
      const std::string got = TextFromCp932(f.in);
      if (got != f.lenient) bad.Add(where + Hex(got) + "instead of " + Hex(f.lenient));
      std::string strict = "untouched";
      const bool ok = TryToUtf8(f.in, Codepage::Cp932, strict);
      if (ok != f.ok || strict != (ok ? f.lenient : "")) bad.Add(where + "strict " + (ok ? "gives " + Hex(strict) : "fails"));
    }
  }
  EXPECT_EQ(bad.count, 0u) << bad.shown;
  EXPECT_GT(decoded, 7000u);
}

// Started as the child of the next test: the process's first conversions,
// before anything else of the test program ran, then its exit.
const char kFirstConversionVar[] = "KORV_CODEC_FIRST_CONVERSION";
const bool kFirstConversionChild = [] {
  const char* mode = std::getenv(kFirstConversionVar);
  if (!mode) return false;
  const std::string text = "ログ情報の収集を開始します";
  const std::string cp932 = "\x83\x8D\x83\x4F\x8F\xEE\x95\xF1\x82\xCC\x8E\xFB\x8F\x57\x82\xF0\x8A\x4A\x8E\x6E\x82\xB5\x82\xDC\x82\xB7";
  bool ok;
  if (std::strcmp(mode, "cp932-encode") == 0) {
    ok = TextToCp932(text) == cp932;
  } else if (std::strcmp(mode, "cp932-decode") == 0) {
    ok = TextFromCp932(cp932) == text;
  } else if (std::strcmp(mode, "cp932-strict") == 0) {
    std::string a, b;
    ok = TryFromUtf8(text + "～①髙ｶﾅ", Codepage::Cp932, a) && TryToUtf8(a, Codepage::Cp932, b) &&
         b == text + "～①髙ｶﾅ";
  } else {
    ok = TextFrom(TextTo(text, Codepage::EucJp), Codepage::EucJp) == text;
  }
  std::fflush(nullptr);
  _exit(ok ? 0 : 3);
}();

TEST(Codec, FirstCp932ConversionLoadsNoConverterModule) {
  // A short-lived program pays for every module it loads; CP932 needs none.
  // EUC-JP still goes through iconv's module, which shows that the trace
  // sees such loads.
  namespace fs = std::filesystem;
  ASSERT_FALSE(kFirstConversionChild);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::string tmpl = korv::test::TempTemplate("korv-codec-XXXXXX");
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  struct Case {
    const char* mode;
    bool loadsModule;
  };
  const Case cases[] = {
      {"cp932-encode", false}, {"cp932-decode", false}, {"cp932-strict", false}, {"eucjp", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path log = dir / (std::string(c.mode) + ".strace");
    SpawnOptions opt;
    opt.env = {{kFirstConversionVar, c.mode}};
    SpawnError err;
    auto child = Process::Spawn(
        {"/usr/bin/strace", "-f", "-qq", "-o", log.string(), "-e", "trace=openat", self.string()}, opt, &err);
    ASSERT_NE(child, nullptr) << err.Message();
    const auto status = child->Wait(60000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->ShellCode(), 0);
    std::ifstream in(log);
    size_t opens = 0;
    std::string modules;
    for (std::string l; std::getline(in, l);) {
      opens += l.find("openat(") != std::string::npos;
      if (l.find("gconv") != std::string::npos) modules += l + "\n";
    }
    EXPECT_GT(opens, 0u);  // the trace saw the program load its libraries
    EXPECT_EQ(!modules.empty(), c.loadsModule) << modules;
  }
  fs::remove_all(dir);
}

// A character CP932 lacks, or a byte that is not UTF-8, becomes the one
// replacement mark; everything CP932 holds (a twin such as the wave dash
// included) stays, and the CP932 form of the result always exists.
TEST(Cp932Replacement, EachMissingCharacterBecomesOneMark) {
  struct Case {
    std::string in, out;
    size_t count;
  } cases[] = {
      {"disk full?", "disk full?", 0},
      {"ディスク警報 ～ 障害", "ディスク警報 ～ 障害", 0},
      {"café", "caf〓", 1},
      {"Müller", "M〓ller", 1},
      {"5 €", "5 〓", 1},
      {"up \xF0\x9F\x94\xA5 hot", "up 〓 hot", 1},
      {"rapport-été.txt", "rapport-〓t〓.txt", 2},
      {"bad \xFF\xFE byte", "bad 〓〓 byte", 2},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    size_t n = 99;
    const std::string r = ReplaceForCp932(c.in, &n);
    EXPECT_EQ(r, c.out) << c.in;
    EXPECT_EQ(n, c.count) << c.in;
    std::string stored;
    EXPECT_TRUE(TryFromUtf8(r, Codepage::Cp932, stored)) << c.in;
  }
  std::string mark;
  ASSERT_TRUE(TryFromUtf8(std::string(kCp932Replacement), Codepage::Cp932, mark));
  EXPECT_EQ(mark, "\x81\xAC");
}

// A message file is UTF-8 when it says so with a byte-order mark or is
// valid UTF-8 with non-ASCII bytes; any other is CP932.
TEST(TextFile, Utf8WhenValidElseCp932) {
  const std::string jp = "Subject: ディスク警報\r\n";
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {jp, jp},
      {"\xEF\xBB\xBF" + jp, jp},
      {"\xEF\xBB\xBF" "plain", "plain"},
      {TextToCp932(jp), jp},
      {"caf\xC3\xA9 alarm", "café alarm"},
      {"plain ascii\n", "plain ascii\n"},
      {"\x82\xA0", "あ"},  // CP932 that is not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(TextFileToUtf8(c.bytes), c.text) << c.text;
}


// ISO-2022-JP as Japanese mailers write it: the standard's cells as the
// strict decoder reads them, CP932's NEC row 13 and NEC-selected IBM rows
// where the standard has no cell, half-width katakana, and Shift_JIS under
// the wrong label; what is no character is the mark, counted.
TEST(MailJis, JapaneseMailersTextReadWhole) {
  const auto jis = [](std::string_view sjisPairs) {
    std::string out = "\x1b$B";
    for (size_t i = 0; i + 1 < sjisPairs.size(); i += 2) {
      unsigned char a = 0, b = 0;
      EXPECT_TRUE(SjisPairToJis(static_cast<unsigned char>(sjisPairs[i]), static_cast<unsigned char>(sjisPairs[i + 1]),
                                a, b));
      out += static_cast<char>(a);
      out += static_cast<char>(b);
    }
    return out + "\x1b(B";
  };
  const std::string mark(kCp932Replacement);
  struct Case {
    std::string bytes, text;
    size_t marked;
  } cases[] = {
      {"\x1b$B\x24\x22\x34\x41\x3b\x7a\x1b(B ok", "あ漢字 ok", 0},
      {"\x1b$B\x21\x41\x1b(B", "\xE3\x80\x9C", 0},  // the wave dash, as the strict decoder has it
      {"\x1b$@\x24\x22\x1b(B", "あ", 0},
      {*Utf8ToJis("障害") + jis("\x87\x40\x87\x8a\x87\x54\x87\x70"), "障害①㈱Ⅰ㎝", 0},
      {jis("\xee\xe0\xed\x95\xed\x40"), "髙﨑纊", 0},
      {"\x1b(I\x31\x32\x1b(B!", "ｱｲ!", 0},
      {"\x1b(Jc:\\dir~\x1b(B", "c:\\dir~", 0},
      {"\x82\xa0 sjis", "あ sjis", 0},
      {"\x1b$B\x29\x21\x1b(Bx", mark + "x", 1},  // row 9: no character in either
      {"\x1b$B\x24\x47\n\x24\x47", "で\nで", 0},  // a line end left in the pairs' mode
      {"\x1b$(Dx\x1b$B\x24", "\x1b$(Dx$", 0},  // an unknown escape and a cut pair stay bytes
  };
  for (const Case& c : cases) {
    size_t marked = 99;
    EXPECT_EQ(TextFromMailJis(c.bytes, &marked), c.text) << Hex(c.bytes);
    EXPECT_EQ(marked, c.marked) << Hex(c.bytes);
  }
}

// Every cell against independent readers: iconv's strict ISO-2022-JP where
// it has the cell, else Python's cp932 for the Shift_JIS pair of the cell.
TEST(MailJis, EveryCellIsTheStrictReadersElsePythonsCp932) {
  std::string sjisOfFree, ours;
  for (int r = 0x21; r <= 0x7E; ++r) {
    for (int c = 0x21; c <= 0x7E; ++c) {
      const std::string pair = {'\x1b', '$', 'B', static_cast<char>(r), static_cast<char>(c), '\x1b', '(', 'B'};
      std::string strict;
      size_t marked = 0;
      const std::string got = TextFromMailJis(pair, &marked);
      if (TryToUtf8(pair, Codepage::Iso2022Jp, strict)) {
        EXPECT_EQ(got, strict) << Hex(pair);
        continue;
      }
      unsigned char hi = 0, lo = 0;
      ASSERT_TRUE(JisPairToSjis(static_cast<unsigned char>(r), static_cast<unsigned char>(c), hi, lo));
      sjisOfFree += static_cast<char>(hi);
      sjisOfFree += static_cast<char>(lo);
      ours += marked ? std::string("?") : got;
      ours += '\n';
    }
  }
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/korv-mailjis-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  {
    std::ofstream(dir / "pairs", std::ios::binary) << sjisOfFree;
  }
  const char* script =
      "import sys\n"
      "b=open(sys.argv[1],'rb').read()\n"
      "out=[]\n"
      "for i in range(0,len(b),2):\n"
      "  try: out.append(b[i:i+2].decode('cp932'))\n"
      "  except UnicodeDecodeError: out.append('?')\n"
      "open(sys.argv[2],'w',encoding='utf-8').write(''.join(x+'\\n' for x in out))\n";
  SpawnOptions opt;
  SpawnError err;
  auto py = Process::Spawn({"/usr/bin/python3", "-c", script, (dir / "pairs").string(), (dir / "text").string()},
                           opt, &err);
  ASSERT_NE(py, nullptr) << err.Message();
  const auto st = py->Wait(60000);
  ASSERT_TRUE(st && st->ShellCode() == 0);
  std::ifstream in(dir / "text", std::ios::binary);
  const std::string python((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(ours, python);
  // the rows the extensions fill are there
  EXPECT_NE(ours.find("①"), std::string::npos);
  EXPECT_NE(ours.find("髙"), std::string::npos);
  fs::remove_all(dir);
}

// A name goes into CP932 only when it comes back as itself: a character
// CP932 lacks, or holds only as another one, is refused, never replaced.
TEST(Exact, ANameIsStoredAsItselfOrRefused) {
  struct Case {
    const char* utf8;
    bool fits;
    std::string cp932;
  } cases[] = {
      {"/srv/watch/表ソ/log.txt", true, "/srv/watch/\x95\x5C\x83\x5C/log.txt"},
      {"髙橋 ① ㈱ ｶﾅ ～", true, "\xFB\xFC\x8B\xB4 \x87\x40 \x87\x8A \xB6\xC5 \x81\x60"},
      {"", true, ""},
      {"/srv/café/données", false, ""},
      {"C:\\¥price", false, ""},   // CP932 spells ¥ as the backslash
      {"a〜b", false, ""},           // the wave dash reads back as the fullwidth tilde
      {"5 €", false, ""},
      {"𠮷野家.txt", false, ""},
      {"bad \xFF byte", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string out = "untouched";
    EXPECT_EQ(ExactToCp932(c.utf8, out), c.fits);
    EXPECT_EQ(FitsCp932(c.utf8), c.fits);
    EXPECT_EQ(Hex(out), Hex(c.cp932));
    if (!c.fits) continue;
    std::string back;
    ASSERT_TRUE(ExactFromCp932(out, back));
    EXPECT_EQ(back, c.utf8);
  }
  std::string out = "untouched";
  EXPECT_FALSE(ExactFromCp932("a\x85\x40", out));
  EXPECT_TRUE(out.empty());
}

// A stored file stays CP932 while CP932 holds its whole text; otherwise the
// whole text is UTF-8 after the byte-order mark, and reads back as written.
TEST(Stored, Cp932WhileItHoldsTheTextElseUtf8WithTheMark) {
  struct Case {
    std::string text;
    bool utf8;
    std::string read = "";  // what the reader gives, when not the text
  } cases[] = {
      {"[Group1]\r\nPath=/srv/ソフト/*.log\r\n", false},
      {"[Group1]\r\nPath=/srv/données/*.txt\r\n", true},
      {"Name=a〜b\r\n", true},
      {"Name=¥\r\n", true},
      // The writer keeps a byte that is no UTF-8; the reader never takes it as it stands.
      {"raw \xFF byte kept", true, "raw \uFFFD byte kept"},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string stored = StoredText(c.text);
    EXPECT_EQ(IsUtf8Stored(stored), c.utf8);
    if (c.utf8) {
      EXPECT_EQ(stored, std::string(kUtf8Bom) + c.text);
    } else {
      std::string cp;
      ASSERT_TRUE(ExactToCp932(c.text, cp));
      EXPECT_EQ(Hex(stored), Hex(cp));
    }
    size_t marks = 99;
    EXPECT_EQ(StoredTextToUtf8(stored, &marks), c.read.empty() ? c.text : c.read);
    EXPECT_EQ(marks, c.read.empty() ? 0u : 1u);
  }
  // A CP932 file of an older writer reads as CP932, a byte that is no
  // character as U+FFFD (never the mark, which belongs to a CP932 medium);
  // valid UTF-8 without the byte-order mark is not taken for UTF-8
  // (halfwidth kana pairs look like it).
  size_t marks = 0;
  EXPECT_EQ(StoredTextToUtf8("\xC3\xA9 \x85\x40", &marks), "ﾃｩ \uFFFD");
  EXPECT_EQ(marks, 1u);
}

// The one reader, by who wrote the bytes: after the mark always UTF-8 and
// checked; without it CP932 for the installation's own files, UTF-8 when
// valid for a file handed in, UTF-8 for one declared so. Nothing is taken
// as it stands: every byte that is no character becomes U+FFFD, counted.
TEST(Reader, OneReaderByOriginCheckedAndCounted) {
  const std::string jp = "監視 髙橋 ①";
  std::string cp;
  ASSERT_TRUE(ExactToCp932(jp, cp));
  const std::string bom(kUtf8Bom);
  struct Case {
    std::string bytes;
    Origin origin;
    std::string text;
    size_t replaced;
  } cases[] = {
      {bom + "café 😀 " + jp, Origin::Installation, "café 😀 " + jp, 0},
      {bom + "café 😀", Origin::HandedIn, "café 😀", 0},
      {bom + "café", Origin::DeclaredUtf8, "café", 0},
      // Damaged UTF-8 after the mark: each stray byte is one U+FFFD.
      {bom + "tf\xE2\xE2x", Origin::Installation, "tf\uFFFD\uFFFDx", 2},
      {bom + "\x82", Origin::HandedIn, "\uFFFD", 1},
      {bom + "a\xF0\x9F\x98", Origin::Installation, "a\uFFFD\uFFFD\uFFFD", 3},
      // Without the mark.
      {cp, Origin::Installation, jp, 0},
      {cp, Origin::HandedIn, jp, 0},
      {"caf\xC3\xA9", Origin::Installation, "cafﾃｩ", 0},
      {"caf\xC3\xA9", Origin::HandedIn, "café", 0},
      {"caf\xC3\xA9", Origin::DeclaredUtf8, "café", 0},
      {"caf\xE9", Origin::DeclaredUtf8, "caf\uFFFD", 1},
      // A lead byte without its trail stands alone; the byte after it is read.
      {"A\x81 B\xFF", Origin::Installation, "A\uFFFD B\uFFFD", 2},
      {"A\x81 B\xFF", Origin::HandedIn, "A\uFFFD B\uFFFD", 2},
      {"end\x82", Origin::Installation, "end\uFFFD", 1},
      {"", Origin::HandedIn, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    size_t n = 99;
    const std::string text = ReadText(c.bytes, c.origin, "x", &n);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(IsValidUtf8(text));
    EXPECT_EQ(n, c.replaced);
    EXPECT_EQ(UnreadableIn(c.bytes, c.origin), c.replaced);
    // A layer that parses the file itself reads its pieces by the form the
    // start decided, and gets the same text.
    const bool utf8 = FormOf(c.bytes, c.origin);
    const std::string_view rest = std::string_view(c.bytes).substr(IsUtf8Stored(c.bytes) ? kUtf8Bom.size() : 0);
    EXPECT_EQ(PieceToUtf8(rest, utf8), c.text);
  }
}

// A count is said once, naming the file, where the program's log layer
// told the codec to say it; a read whose caller takes the count says none.
TEST(Reader, CountIsSaidNamingTheSource) {
  static std::vector<std::pair<std::string, size_t>> said;
  said.clear();
  SetUnreadableHook([](std::string_view source, size_t n) { said.emplace_back(std::string(source), n); });
  EXPECT_EQ(ReadText(std::string(kUtf8Bom) + "a\xFF" "b\xFE", Origin::Installation, "/srv/x.ini"), "a\uFFFDb\uFFFD");
  EXPECT_EQ(StoredTextToUtf8("ok"), "ok");
  size_t n = 0;
  (void)TextFileToUtf8("\xFF", &n);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].first, "/srv/x.ini");
  EXPECT_EQ(said[0].second, 2u);
  SetUnreadableHook(nullptr);
}

// The one writer, and a rewrite that keeps a file in UTF-8: the form stays
// what it was, and a file handed in keeps UTF-8 only when it is UTF-8 beyond
// ASCII.
TEST(Stored, RewriteKeepsTheUtf8Form) {
  EXPECT_EQ(StoredText("abc", true), std::string(kUtf8Bom) + "abc");
  EXPECT_EQ(StoredText("abc", false), "abc");
  EXPECT_TRUE(KeepsUtf8(std::string(kUtf8Bom) + "abc"));
  EXPECT_TRUE(KeepsUtf8("café"));
  EXPECT_FALSE(KeepsUtf8("plain"));
  EXPECT_FALSE(KeepsUtf8("\x82\xA0"));
}

}  // namespace
}  // namespace korv::codec
