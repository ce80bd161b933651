/*
 * Tests kanjitobellcode with bellcodetokanji as its inverse, first on five known characters, then
 * on all 65536 byte pairs, and last on codes that must be refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "bellkanjiconv.h"
#include "kanjibellconv.h"
#include "korv/codec.h"

namespace {

TEST(BellCode, KnownCharactersBothWays) {
  struct Case {
    const char* utf8;
    const char* code;
  } cases[] = {{"亜", "81601"}, {"障", "83067"}, {"ア", "80502"}, {"　", "80101"}, {"一", "81676"}};
  for (const auto& c : cases) {
    const std::string sjis = korv::codec::TextToCp932(c.utf8);
    char code[8];
    ASSERT_EQ(kanjitobellcode(sjis.c_str(), code), 1) << c.utf8;
    EXPECT_STREQ(code, c.code) << c.utf8;
    char back[3];
    ASSERT_EQ(bellcodetokanji(code, back), 1);
    EXPECT_EQ(std::string(back), sjis) << c.utf8;
  }
}

// Every cell of rows 1 to 94 reads back as itself; nothing else has a code.
TEST(BellCode, WholeTableRoundTripsAndOthersHaveNone) {
  int codes = 0;
  for (int s1 = 0x00; s1 <= 0xFF; ++s1)
    for (int s2 = 0x00; s2 <= 0xFF; ++s2) {
      const char text[3] = {static_cast<char>(s1), static_cast<char>(s2), 0};
      // Starts as "x", so the empty string after a refusal proves that the function cleared it.
      char code[8] = "x";
      if (!kanjitobellcode(text, code)) {
        EXPECT_STREQ(code, "");
        continue;
      }
      ++codes;
      char back[3];
      ASSERT_EQ(bellcodetokanji(code, back), 1) << code;
      ASSERT_EQ(static_cast<unsigned char>(back[0]), s1);
      ASSERT_EQ(static_cast<unsigned char>(back[1]), s2);
    }
  // The round trip makes the codes distinct, so a count of 8836 means that no cell was left out.
  EXPECT_EQ(codes, 94 * 94);
  // In order: row 0, row 95, cell 95, a wrong first digit, a letter among the digits, and a code
  // one digit short.
  const char* bad[] = {"80000", "89501", "80195", "70101", "8a101", "8010"};
  for (const char* b : bad) {
    char out[3] = "x";
    EXPECT_EQ(bellcodetokanji(b, out), 0) << b;
    EXPECT_STREQ(out, "");
  }
  char code[8];
  EXPECT_EQ(kanjitobellcode("A", code), 0);
}

}  // namespace
