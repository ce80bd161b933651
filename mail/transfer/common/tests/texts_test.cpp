// Header texts: date, tilde variables, recipient patterns, address extraction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "mailxfer/boxfile.h"
#include "mailxfer/texts.h"

namespace korv::mxfer {
namespace {

// TZ belongs to the whole process, so the test puts the old value back, or unsets it if there was
// none.
TEST(MailTexts, DateUsesTheRealLocalOffset) {
  const time_t t = 1717459501;  // 2024-06-04 00:05:01 UTC
  const char* old = std::getenv("TZ");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"Asia/Tokyo", "Tue, 04 Jun 2024 09:05:01 +0900"},
      {"UTC", "Tue, 04 Jun 2024 00:05:01 GMT"},
      {"America/New_York", "Mon, 03 Jun 2024 20:05:01 -0400"},
      {"Asia/Kolkata", "Tue, 04 Jun 2024 05:35:01 +0530"},
  };
  // The same instant is 00:05:01 UTC on Tuesday; four hours back in New York makes it 20:05:01 on
  // Monday, so weekday and date must follow the offset too. Kolkata covers an offset with half an
  // hour, and UTC is written as GMT.
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(FormatMailDate(t), c.want) << c.tz;
  }
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  EXPECT_LE(FormatMailDate().size(), 49u);
}

TEST(MailTexts, ExpandsTheKnownVariablesOnly) {
  MailVars v;
  v.HostName = "mx.example.jp";
  v.SmtpType = "SMTP";
  v.AppName = "Korvane Mail Transfer";
  v.AppVersion = "06.07.00.01";
  std::string out = ExpandMailVars("~HostName~ ~SmtpType~ ~AppName~ ~AppVersion~; ~Date~", v);
  EXPECT_TRUE(std::regex_match(out, std::regex("mx\\.example\\.jp SMTP Korvane Mail Transfer 06\\.07\\.00; "
                                               "[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d .*")))
      << out;
  // Unknown names, a lone tilde and a name without its closing tilde stay in the text as they are.
  EXPECT_EQ(ExpandMailVars("~Unknown~ ~ x~HostName", v), "~Unknown~ ~ x~HostName");
  EXPECT_EQ(ExpandMailVars("~hostname~", v), "~hostname~");
  v.AppVersion = "06.07.00";  // nine characters or fewer: nothing
  EXPECT_EQ(ExpandMailVars("[~AppVersion~]", v), "[]");
  v.FromHostName = std::string(100, 'h');
  // A value of 100 characters is cut to 63; in the next check a whole text of 5000 is cut to 4099.
  EXPECT_EQ(ExpandMailVars("~FromHostName~", v).size(), 63u);
  EXPECT_EQ(ExpandMailVars(std::string(5000, 'a'), v).size(), 4099u);
  // a mail to several recipients has no address: its "for" clause goes too
  v.MessageID = "p25t1d2n0";
  EXPECT_EQ(ExpandMailVars("by x with SMTP id ~MessageID~ for ~MailAddress~; now", v), "by x with SMTP id p25t1d2n0; now");
  // The clause is found in any case and with several blanks or a tab around it, and the blanks
  // before it go as well.
  EXPECT_EQ(ExpandMailVars("id ~MessageID~  FOR\t~MailAddress~;", v), "id p25t1d2n0;");
  // Without the separate word "for" in front, just the variable vanishes and the text before it
  // stays.
  EXPECT_EQ(ExpandMailVars("before~MailAddress~;", v), "before;");
  v.MailAddress = "one@example.jp";
  EXPECT_EQ(ExpandMailVars("id ~MessageID~ for ~MailAddress~;", v), "id p25t1d2n0 for one@example.jp;");
}

TEST(MailTexts, RecipientPatterns) {
  struct Case {
    const char* rcpt;
    const char* pattern;
    bool match;
  } cases[] = {
      {"Info@Example.JP", "*@example.jp", true},
      {"someone@example.jp", "*@example.jp", true},
      {"someone@example.com", "*@example.jp", false},
      {"info-desk@example.jp", "info*@example.jp", true},
      {"desk@example.jp", "info*@example.jp", false},
      {"xhelpx@example.jp", "*help*@example.jp", true},
      {"xhelx@example.jp", "*help*@example.jp", false},
      {"user@example.jp", "user@example.jp", true},
      {"USER@EXAMPLE.JP", "user@example.jp", true},
      {"user", "user", false},  // no at sign in the pattern
      {"a@b.jp", "***@b.jp", false},
      {"a@b.jp", "*@", false},
      {"a@mail.b.jp", "a@*.b.jp", true},
      {"a@b.jp", "a@*.b.jp", false},
      {"bc@x.jp", "*abc@x.jp", false},  // too short for the suffix
      {"aba@x.jp", "ab*ba@x.jp", false},
  };
  // The table fixes the edges of the star: it works at the start, the end or both ends of a part,
  // and in the domain as well. For "ab*ba" the text "aba" fails, because prefix and suffix would
  // have to share the b; four characters are the least that can match.
  for (const Case& c : cases) EXPECT_EQ(TAddr(c.rcpt, c.pattern, nullptr), c.match) << c.rcpt << " " << c.pattern;
}

TEST(MailTexts, ExtractsEnvelopeAddresses) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"MAIL FROM:<a@b.jp>", "a@b.jp"},
      {"mail from: <a@b.jp> SIZE=100", "a@b.jp"},
      {"RCPT TO:<@relay.jp:c@d.jp>", "c@d.jp"},
      {"RCPT TO:<@r1.jp,@r2.jp:c@d.jp>", "c@d.jp"},
      {"RCPT TO: c@d.jp\r\n", "c@d.jp"},
      {"MAIL FROM:<>", ""},
      {"MAIL FROM:", ""},
  };
  // A route in front of the address is dropped up to its colon, and parameters after the bracket
  // are ignored. "<>" and a missing address both give an empty string, so a caller can't tell them
  // apart by the result.
  for (const Case& c : cases) EXPECT_EQ(ExtractMailAddress(c.line), c.want) << c.line;
}

TEST(MailTexts, KeywordLinesAreRecognisedInAnyCase) {
  for (const char* l : {"MAIL FROM:<x@y>", "rcpt to:<a@b>", "---------- mta end ----------", "MSGID=x",
                        "date=1", "Mail_Addr=x", "!!<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->!!"})
    EXPECT_TRUE(IsTransferKeywordLine(l)) << l;
  // A keyword counts only at the very start of the line, so a leading dot or a header name hides
  // it. "Date: Mon" is an ordinary header, while "date=1" with its equals sign is a keyword line.
  for (const char* l : {"Date: Mon", ".MAIL FROM:", "Subject: MAIL FROM:", "", "From: x"})
    EXPECT_FALSE(IsTransferKeywordLine(l)) << l;
}

}  // namespace
}  // namespace korv::mxfer
