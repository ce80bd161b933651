/*
 * Converts a Japanese word between encodings through the C interface, compares the bytes with what
 * the korv codec gives, and checks the error code for input that yields no string.
 */
#include <gtest/gtest.h>

#include <string>

#include "clibutil/qu.h"
#include "korv/codec.h"

namespace {

// Takes ownership of s: the text is copied out before the free. A null result turns into "<null>",
// so a failed conversion shows up as a plain mismatch.
std::string Take(QU_STR* s) {
  std::string out = s ? QU_Str_GetString(s) : "<null>";
  QU_Str_Free(s);
  return out;
}

TEST(QuConvert, EncodingsAndErrors) {
  const std::string sjis = korv::codec::TextToCp932("障害");
  const std::string jis = korv::codec::TextTo("障害", korv::codec::Codepage::Iso2022Jp);
  int err = -1;
  EXPECT_EQ(Take(QU_Str_ConvertEncoding(sjis.c_str(), 1, 4, &err)), "障害");
  EXPECT_EQ(err, 0);
  EXPECT_EQ(Take(QU_Str_ConvertEncoding("障害", 4, 0, &err)), sjis);
  EXPECT_EQ(Take(QU_Str_ConvertEncoding(jis.c_str(), 2, 4, &err)), "障害");
  EXPECT_EQ(Take(QU_Str_ConvertEncoding("x\xff", 4, 4, &err)), "x\xff");  // a copy, not converted
  EXPECT_EQ(err, 0);
  struct Case {
    const char* text;
    int from, to, err;
  } cases[] = {{nullptr, 1, 4, 9001}, {"a", 1, 2, 1008}, {"a", 3, 4, 1008}, {"", 1, 4, 1000},
               {"\xff\xfe", 4, 1, 1000}};
  for (const auto& c : cases) {
    // Reset for each case, so a code left by the case before can't pass as this one's.
    err = -1;
    EXPECT_EQ(QU_Str_ConvertEncoding(c.text, c.from, c.to, &err), nullptr);
    EXPECT_EQ(err, c.err) << (c.text ? c.text : "null") << " " << c.from << "->" << c.to;
  }
}

}  // namespace
