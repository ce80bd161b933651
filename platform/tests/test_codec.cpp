#include "korv/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
    EXPECT_EQ(Cp932ToUtf8(c.stored), c.utf8);
    std::string strict;
    EXPECT_TRUE(TryToUtf8(c.stored, Codepage::Cp932, strict));
    EXPECT_EQ(strict, c.utf8);
    if (c.reversible) {
      EXPECT_EQ(Hex(Utf8ToCp932(c.utf8)), Hex(c.stored));
      EXPECT_TRUE(TryFromUtf8(c.utf8, Codepage::Cp932, strict));
      EXPECT_EQ(Hex(strict), Hex(c.stored));
    }
  }
  // Every ASCII byte, NUL included, is the same character in both, alone and
  // beside a character that needs the converter.
  std::string ascii;
  for (int b = 0; b < 0x80; ++b) ascii += static_cast<char>(b);
  EXPECT_EQ(Hex(Cp932ToUtf8(ascii)), Hex(ascii));
  EXPECT_EQ(Hex(Utf8ToCp932(ascii)), Hex(ascii));
  EXPECT_EQ(Hex(Cp932ToUtf8(ascii + "\x83\x5C")), Hex(ascii + "ソ"));
  EXPECT_EQ(Hex(Utf8ToCp932(ascii + "ソ")), Hex(ascii + "\x83\x5C"));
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
    EXPECT_EQ(Hex(FromUtf8(c.utf8, c.cp)), Hex(c.stored));
    EXPECT_EQ(ToUtf8(c.stored, c.cp), c.utf8);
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
    EXPECT_EQ(Hex(FromUtf8(c.utf8, c.cp)), Hex(c.stored));
    std::string strict;
    EXPECT_TRUE(TryFromUtf8(c.utf8, c.cp, strict));
  }
}

TEST(Codec, BadInputBecomesQuestionMarkOrFailsStrictly) {
  struct Case {
    const char* what;
    bool decode;  // true: bytes -> UTF-8, false: UTF-8 -> bytes
    Codepage cp;
    std::string in;
    std::string lenient;
  };
  const Case cases[] = {
      {"lone lead byte at end", true, Codepage::Cp932, "ab\x83", "ab?"},
      {"unassigned CP932 pair", true, Codepage::Cp932, "a\x85\x40" "b", "a?b"},
      {"lead byte with bad trail", true, Codepage::Cp932, "a\x83\x20" "b", "a? b"},
      {"invalid byte CP932", true, Codepage::Cp932, "a\xFF" "b", "a?b"},
      {"EUC-JP truncated", true, Codepage::EucJp, "\xC6\xFC\xC6", "日?"},
      {"ISO-2022-JP 8-bit byte", true, Codepage::Iso2022Jp, "a\x80" "b", "a?b"},
      {"ISO-2022-JP cut in a character", true, Codepage::Iso2022Jp, "a\x1B$B!", "a?"},
      {"UTF-8 check of UTF-8", true, Codepage::Utf8, "a\xC3", "a?"},
      {"invalid UTF-8 byte", false, Codepage::Cp932, "a\xFF" "b", "a?b"},
      {"overlong UTF-8", false, Codepage::Cp932, "\xC0\xAF", "??"},
      {"UTF-8 surrogate", false, Codepage::Cp932, "\xED\xA0\x80", "???"},
      {"truncated UTF-8", false, Codepage::EucJp, "\xE6\x97", "??"},
      {"not in CP932", false, Codepage::Cp932, "a😀b", "a?b"},
      {"not in EUC-JP", false, Codepage::EucJp, "①", "?"},
      {"ISO-2022-JP returns to ASCII for ?", false, Codepage::Iso2022Jp, "日①日",
       "\x1B$BF|\x1B(B?\x1B$BF|\x1B(B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string strict = "untouched";
    if (c.decode) {
      EXPECT_EQ(ToUtf8(c.in, c.cp), c.lenient);
      EXPECT_FALSE(TryToUtf8(c.in, c.cp, strict));
    } else {
      EXPECT_EQ(Hex(FromUtf8(c.in, c.cp)), Hex(c.lenient));
      EXPECT_FALSE(TryFromUtf8(c.in, c.cp, strict));
    }
    EXPECT_TRUE(strict.empty());
  }
}

TEST(Codec, NeverReadsPastTheInput) {
  // A lead byte as the last byte of an exactly sized allocation: the
  // address sanitizer build catches any look at the next byte.
  auto one = std::make_unique<char[]>(1);
  one[0] = '\x83';
  EXPECT_EQ(Cp932ToUtf8(std::string_view(one.get(), 1)), "?");
  EXPECT_EQ(CutCp932(std::string_view(one.get(), 1), 5), 1u);
  auto utf = std::make_unique<char[]>(2);
  std::memcpy(utf.get(), "\xE6\x97", 2);
  EXPECT_EQ(Utf8ToCp932(std::string_view(utf.get(), 2)), "??");
  EXPECT_FALSE(IsValidUtf8(std::string_view(utf.get(), 2)));
  // A view shorter than its string: the character after it is not taken.
  const std::string full = "a\x83\x5C";
  EXPECT_EQ(Cp932ToUtf8(std::string_view(full).substr(0, 2)), "a?");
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
      {"😀x", 1, "😀"},     {"", 0, ""},         {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const std::string kept = TruncateUtf8ForCp932(c.utf8, c.max);
    EXPECT_EQ(kept, c.kept);
    EXPECT_LE(Cp932Size(kept), c.max);
  }
  EXPECT_EQ(Cp932Size("aソｶ表"), 6u);
}

TEST(Codec, ThreadsConvertIndependently) {
  // Each thread alternates directions and code pages; a shared descriptor
  // or shift state would mix their results.
  const std::string text = "日本語 ソ表 ｶﾅ ① 髙 \\~ abc";
  const std::string cp932 = Utf8ToCp932(text);
  const std::string iso = FromUtf8("日本語abc", Codepage::Iso2022Jp);
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (Utf8ToCp932(text) != cp932) ++bad[t];
        if (Cp932ToUtf8(cp932) != text) ++bad[t];
        if (FromUtf8("日本語abc", Codepage::Iso2022Jp) != iso) ++bad[t];
        if (ToUtf8(iso, Codepage::Iso2022Jp) != "日本語abc") ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace korv::codec
