// Character-wise helpers over Shift_JIS, EUC-JP, UTF-8 and single-byte text.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "clibutil/qu.h"

namespace {

TEST(QuMb, CharacterLengthsByCodeType) {
  // For cases that expect an error, len is only a filler and isn't compared.
  struct Case {
    const char* text;
    int type;
    int code;
    size_t len;
  };
  // The same bytes are judged by the code type: B1 alone is a character in Shift_JIS, while the
  // EUC-JP case puts 8E before it. C0 80 is an overlong form, which UTF-8 forbids. An empty text
  // is E_NOT_FOUND, not bad data, and a code type that isn't known is E_NOT_SUPPORTED.
  const Case cases[] = {
      {"\x82\xa0", QU_CODE_SJIS, E_OK, 2},      // hiragana a
      {"\xb1", QU_CODE_SJIS, E_OK, 1},          // half-width katakana
      {"\xfb\xfc", QU_CODE_SJIS2, E_OK, 2},     // IBM extension character
      {"\x80", QU_CODE_SJIS, E_BAD_DATA, 0},
      {"\x82", QU_CODE_SJIS, E_BAD_DATA, 0},    // lead byte cut by the terminator
      {"\xa4\xa2", QU_CODE_EUCJP, E_OK, 2},
      {"\x8e\xb1", QU_CODE_EUCJP, E_OK, 2},
      {"\x80", QU_CODE_EUCJP, E_BAD_DATA, 0},
      {"\xe3\x81\x82", QU_CODE_UTF8, E_OK, 3},
      {"\xf0\x9f\x98\x80", QU_CODE_UTF8, E_OK, 4},
      {"\xc0\x80", QU_CODE_UTF8, E_BAD_DATA, 0},
      {"\xe3\x81", QU_CODE_UTF8, E_BAD_DATA, 0},
      {"\xff", QU_CODE_SBCS, E_OK, 1},
      {"", QU_CODE_UTF8, E_NOT_FOUND, 0},
      {"a", 2, E_NOT_SUPPORTED, 0},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the bytes, many of which aren't valid text in the log's encoding.
    SCOPED_TRACE(testing::Message() << "type " << c.type << " text " << testing::PrintToString(std::string(c.text)));
    size_t len = 0;
    // Four bytes hold the longest UTF-8 character. No terminator is expected, so the comparison
    // below uses len.
    unsigned char bytes[4] = {};
    EXPECT_EQ(QU_Mb_GetChar(c.text, c.type, &len, bytes), c.code);
    if (c.code == E_OK) {
      EXPECT_EQ(len, c.len);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), len), std::string(c.text, len));
      EXPECT_EQ(QU_Mb_NextChar(c.text, c.type), c.text + c.len);
    }
  }
}

TEST(QuMb, SearchNeverMatchesInsideACharacter) {
  // 0x83 0x5C is one Shift_JIS character whose second byte is a backslash.
  const char* so = "\x83\x5c" "a\\";
  // The bytes are 83 5C 61 5C. Read as Shift_JIS, the first backslash that is a character of its
  // own stands at offset 3; read as single bytes, the one at offset 1 already counts.
  EXPECT_EQ(QU_Mb_FindString(so, "\\", QU_CODE_SJIS), so + 3);
  EXPECT_EQ(QU_Mb_FindString(so, "\\", QU_CODE_SBCS), so + 1);
  EXPECT_EQ(QU_Mb_StrStrSjis(so, "\\"), so + 3);
  const char* ai = "\x82\xa0\x82\xa2";  // two characters; "\xa0\x82" straddles them
  EXPECT_EQ(QU_Mb_FindString(ai, "\xa0\x82", QU_CODE_SJIS), nullptr);
  EXPECT_EQ(QU_Mb_FindString(ai, "\x82\xa2", QU_CODE_SJIS), ai + 2);
  EXPECT_EQ(QU_Mb_FindString(ai, "", QU_CODE_SJIS), ai);
  // The end pointer falls inside the second character, whose bytes are at offsets 2 and 3, so the
  // match would run past the end and doesn't count.
  EXPECT_EQ(QU_Mb_FindStringEx(ai, ai + 3, "\x82\xa2", QU_CODE_SJIS), nullptr);
  // Only the first character of each text is compared; the "x" and "y" behind it don't matter.
  EXPECT_EQ(QU_Mb_CharEqual("\x82\xa0x", "\x82\xa0y", QU_CODE_SJIS), 1);
  EXPECT_EQ(QU_Mb_CharEqual("\x82\xa0", "\x82\xa2", QU_CODE_SJIS), 0);
}

TEST(QuMb, ShiftJisComparison) {
  EXPECT_EQ(QU_Mb_StrCmpSjis("\x82\xa0" "abc", "\x82\xa0" "abc", nullptr), 0);
  EXPECT_LT(QU_Mb_StrCmpSjis("\x82\xa0", "\x82\xa2", nullptr), 0);
  EXPECT_GT(QU_Mb_StrCmpSjis("b", "a", nullptr), 0);
  EXPECT_LT(QU_Mb_StrCmpSjis("ab", "abc", nullptr), 0);
  // The limit counts bytes: 3 covers the two-byte character and "x". Three characters would
  // already reach "y" against "Q" and differ.
  EXPECT_EQ(QU_Mb_StrNCmpSjisEx("\x82\xa0xyz", "\x82\xa0xQQ", 3, nullptr), 0);
  EXPECT_NE(QU_Mb_StrNCmpSjisEx("\x82\xa0xyz", "\x82\xa0xQQ", 4, nullptr), 0);
  // A case-blind comparison function plugs in.
  auto nocase = [](unsigned a, unsigned b) {
    // Codes of double-byte characters lie outside the range std::tolower is defined for, so only
    // ASCII goes through it.
    auto low = [](unsigned c) { return c < 128 ? static_cast<unsigned>(std::tolower(static_cast<int>(c))) : c; };
    return static_cast<int>(low(a)) - static_cast<int>(low(b));
  };
  EXPECT_EQ(QU_Mb_StrCmpSjis("ABC", "abc", nocase), 0);
  EXPECT_NE(QU_Mb_StrStrSjisEx("xxABC", "abc", nocase), nullptr);
}

TEST(QuMb, FittingAByteLimit) {
  struct Case {
    const char* text;
    int type;
    size_t limit;
    size_t expect;
  };
  const char* sjis = "a\x82\xa0\x82\xa2";          // a + two double-byte
  const char* utf8 = "a\xe3\x81\x82\xe3\x81\x84";  // a + two three-byte
  const char* euc = "\xa4\xa2" "b";
  // A limit that falls inside a character moves back to where that character starts. The Shift_JIS
  // text has characters at offsets 0, 1 and 3, so limit 4 gives 3, and limit 99 gives the full 5
  // bytes. As single-byte text it may be cut anywhere, so 2 stays 2.
  const Case cases[] = {
      {sjis, QU_CODE_SJIS, 0, 0},  {sjis, QU_CODE_SJIS, 1, 1},  {sjis, QU_CODE_SJIS, 2, 1},
      {sjis, QU_CODE_SJIS, 3, 3},  {sjis, QU_CODE_SJIS, 4, 3},  {sjis, QU_CODE_SJIS, 99, 5},
      {utf8, QU_CODE_UTF8, 3, 1},  {utf8, QU_CODE_UTF8, 4, 4},  {utf8, QU_CODE_UTF8, 6, 4},
      {utf8, QU_CODE_UTF8, 7, 7},  {utf8, QU_CODE_UTF8, 100, 7}, {euc, QU_CODE_EUCJP, 1, 0},
      {euc, QU_CODE_EUCJP, 2, 2},  {sjis, QU_CODE_SBCS, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " limit " << c.limit);
    // The limit goes in as the room available and comes back as the length that fits, so it has to
    // be set again before the second call.
    size_t limit = c.limit;
    ASSERT_EQ(QU_Mb_FitLength(c.text, std::strlen(c.text), &limit, c.type), E_OK);
    EXPECT_EQ(limit, c.expect);
    std::string copy = c.text;
    limit = c.limit;
    ASSERT_EQ(QU_Mb_TruncateString(copy.data(), &limit, c.type), E_OK);
    // Truncation writes a terminator into the copy and can't change the std::string's own size, so
    // the length is measured with strlen.
    EXPECT_EQ(std::strlen(copy.c_str()), c.expect);
  }
  size_t limit = 5;
  EXPECT_EQ(QU_Mb_FitLength("abc", 3, &limit, 9), E_NOT_SUPPORTED);
}

TEST(QuMb, FullWidthDigitsBecomeAscii) {
  char buf[32];
  // In Shift_JIS the full-width digits 0 to 9 are 82 4F to 82 58. The kana 82 A0 shares the lead
  // byte but isn't a digit, and is copied unchanged.
  EXPECT_EQ(QU_Mb_ToHalfWidthDigits("\x82\x4f\x82\x58" "x\x82\xa0", QU_CODE_SJIS, buf, sizeof buf), E_OK);
  EXPECT_STREQ(buf, "09x\x82\xa0");
  EXPECT_EQ(QU_Mb_ToHalfWidthDigits("\xef\xbc\x91" "2\xef\xbc\x99", QU_CODE_UTF8, buf, sizeof buf), E_OK);
  EXPECT_STREQ(buf, "129");
  EXPECT_EQ(QU_Mb_ToHalfWidthDigits("\xa3\xb5", QU_CODE_EUCJP, buf, sizeof buf), E_OK);
  EXPECT_STREQ(buf, "5");
  // Five digits and the terminator need 6 bytes, and 4 are given.
  EXPECT_EQ(QU_Mb_ToHalfWidthDigits("12345", QU_CODE_UTF8, buf, 4), E_BUF_NOT_ENOUGH);
  EXPECT_EQ(QU_Mb_ToHalfWidthDigits("1", 5, buf, sizeof buf), E_NOT_SUPPORTED);
  EXPECT_EQ(QU_Mb_ToHalfWidthDigits("1", QU_CODE_UTF8, buf, 0), E_INVALID_ARGS);
}

TEST(QuMb, Wildcards) {
  struct Case {
    const char* text;
    const char* pattern;
    int type;
    int match;
  };
  const Case cases[] = {
      {"abc", "a*c", QU_CODE_UTF8, 1},
      {"abc", "a?c", QU_CODE_UTF8, 1},
      {"abc", "a?", QU_CODE_UTF8, 0},
      {"abc", "*", QU_CODE_UTF8, 1},
      {"", "*", QU_CODE_UTF8, 1},
      {"", "?", QU_CODE_UTF8, 0},
      {"abc", "", QU_CODE_UTF8, 1},
      {"abcbc", "*bc", QU_CODE_UTF8, 1},
      {"abcbd", "*bc", QU_CODE_UTF8, 0},
      {"0010003", "001*", QU_CODE_UTF8, 1},
      {"ABC", "abc", QU_CODE_UTF8, 0},
      {"\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86", "\xe3\x81\x82?\xe3\x81\x86", QU_CODE_UTF8, 1},
      {"\xe3\x81\x82\xe3\x81\x84", "???", QU_CODE_UTF8, 0},
      {"\x82\xa0\x82\xa2", "?\x82\xa2", QU_CODE_SJIS, 1},
      {"\x82\xa0\x82\xa2", "???", QU_CODE_SJIS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " ~ " << c.pattern);
    EXPECT_EQ(QU_Mb_MatchWildcard(c.text, c.type, c.pattern), c.match);
  }
}

TEST(QuMb, NextLine) {
  const char* t = "a\r\nb\rc\nd";
  // CRLF is one break: the next line starts at "b", not at the LF.
  const char* p = QU_NextLineEx(t, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 'b');
  p = QU_NextLineEx(p, nullptr);
  EXPECT_EQ(*p, 'c');
  p = QU_NextLineEx(p, nullptr);
  EXPECT_EQ(*p, 'd');
  EXPECT_EQ(QU_NextLineEx(p, nullptr), nullptr);
  // A break at the very end starts no further line, so there's nothing to return.
  EXPECT_EQ(QU_NextLineEx("a\n", nullptr), nullptr);
  // The end pointer stops the search before the first break.
  EXPECT_EQ(QU_NextLineEx(t, t + 1), nullptr);
}

}  // namespace
