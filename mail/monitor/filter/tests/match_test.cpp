// The text helpers under the filter conditions and the address check.
#include <gtest/gtest.h>

#include "korvmailmon/match.h"

namespace korv::mailmon {
namespace {

// Results are thousandths: "2.5" reads as 2500. Lenient reading cuts digits behind the third
// decimal without rounding, so "1.2345" gives 1234, and stops at trailing text; strict reading
// refuses both. The range ends at a whole part of 2147483, yet -2147483.999 gives -2147483999,
// which needs more than 32 bits.
TEST(MailMonMatch, NumberReader) {
  struct Case {
    const char* text;
    bool strict;
    std::optional<long long> want;
  } cases[] = {
      {"10", false, 10000},        {"10.0", false, 10000},       {"10.000", false, 10000},
      {"2.5", false, 2500},        {"1.2345", false, 1234},      {"1.2345", true, std::nullopt},
      {"-0.5", false, -500},       {"  -3.25", false, -3250},    {"+7", false, 7000},
      {"12abc", false, 12000},     {"12abc", true, std::nullopt}, {"12.", false, 12000},
      {"abc", false, std::nullopt}, {"", false, std::nullopt},    {"-", false, std::nullopt},
      {"2147483", false, 2147483000LL}, {"-2147483.999", false, -2147483999LL},
      {"2147484", false, std::nullopt}, {"99999999999", false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadNumber(c.text, c.strict), c.want) << c.text << " strict " << c.strict;
}

TEST(MailMonMatch, HalfWidthAndCase) {
  EXPECT_EQ(ToHalfWidth("ＡＢＣ１２３！＠"), "ABC123!@");
  // A voiced kana becomes two characters, the base and its mark, so the result can hold more
  // characters than the input.
  EXPECT_EQ(ToHalfWidth("ディスク　フル"), "ﾃﾞｨｽｸ ﾌﾙ");
  EXPECT_EQ(ToHalfWidth("パトランプ￥"), "ﾊﾟﾄﾗﾝﾌﾟ\\");
  EXPECT_EQ(ToHalfWidth("ひらがな漢字"), "ひらがな漢字");  // no half-width form
  // The explicit length keeps all four bytes. \xe3 would lead a three-byte character, but the z
  // behind it must not be swallowed.
  EXPECT_EQ(ToHalfWidth(std::string("a\xff\xe3z", 4)), std::string("a\xff\xe3z", 4));  // broken bytes stay
  EXPECT_EQ(FoldAsciiLower("ERROR Ｅ"), "error Ｅ");
}

TEST(MailMonMatch, BodyFieldValue) {
  EXPECT_EQ(GetFieldValueFromMailBody("Host", "  Host :  srv01  "), "srv01");
  EXPECT_EQ(GetFieldValueFromMailBody("Host", "host: srv02"), std::nullopt);
  // CRLF, a lone CR and a lone LF each end a line, and the last Host line wins.
  EXPECT_EQ(GetFieldValueFromMailBody("Host", "\tHost\t:\tv1\r\nNode: x\rHost: v2\nno colon here"), "v2");
  // A field that is present but empty gives "", which differs from nullopt for a missing field.
  EXPECT_EQ(GetFieldValueFromMailBody("Host", "Host:"), "");
  EXPECT_EQ(GetFieldValueFromMailBody("Host", "Hostname: x"), std::nullopt);
  // Only the first colon separates name and value, so the port's colon stays in the value.
  EXPECT_EQ(GetFieldValueFromMailBody("URL", "URL: http://a:8080/x"), "http://a:8080/x");
  EXPECT_EQ(GetFieldValueFromMailBody("ホスト", "ホスト：全角の区切り\nホスト: 半角"), "半角");
}

TEST(MailMonMatch, ContainsNoCase) {
  EXPECT_TRUE(ContainsNoCase("Ops <MON@Example.COM>", "mon@example.com"));
  EXPECT_FALSE(ContainsNoCase("ops@example.com", "mon@example.com"));
  // An unset address refuses nothing.
  EXPECT_FALSE(ContainsNoCase("ops@example.com", ""));
}

TEST(MailMonMatch, PlainAddrSpec) {
  for (const char* ok : {"a@b", "first.last+tag@example.co.jp", "x_y-z@[127.0.0.1]", "a@[IPv6:::1]", "o'neil@example.com",
                         "a`b@example.com"})
    EXPECT_TRUE(IsPlainAddrSpec(ok)) << ok;
  // The local part is one character over its limit of 64. The other address has 60 + 1 + 194 = 255
  // characters, one over the total limit.
  const std::string longLocal(65, 'a'), longAll = std::string(60, 'a') + "@" + std::string(194, 'b');
  for (const std::string& bad :
       {std::string(), std::string("-fa@x"), std::string("\"q\"@x"), std::string("a b@x"), std::string("a@b c"),
        std::string("a@@b"), std::string("a@"), std::string("@b"), std::string("a..b@x"), std::string(".a@x"),
        std::string("a@x."), std::string("a\n@x"), std::string("a@x\r"), std::string("\" -fa /etc/shadow"),
        std::string("a;b@x"), std::string("$(id)@x"), std::string("a<b>@x"), std::string("a@[1.2 .3]"),
        std::string("a@[]"), std::string("a@[1.2\"3]"), std::string("a@[1;2]"), std::string("ä@x"), longLocal + "@x", longAll})
    EXPECT_FALSE(IsPlainAddrSpec(bad)) << bad;
  EXPECT_EQ(longAll.size(), 255u);
  // Without its first letter the address has 254 characters and passes, which proves that length
  // alone refused it above.
  EXPECT_TRUE(IsPlainAddrSpec(longAll.substr(1)));
}

}  // namespace
}  // namespace korv::mailmon
