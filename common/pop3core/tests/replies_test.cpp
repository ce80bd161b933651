// The reply readers on their own: what a server may send, well or badly.
#include <gtest/gtest.h>

#include "pop3core/replies.h"

using namespace korv::pop3;

namespace {

TEST(Pop3Replies, StatusAndListingLines) {
  long c = -1, s = -1;
  EXPECT_TRUE(ParseStat("+OK 3 4521", &c, &s));
  EXPECT_EQ(c, 3);
  EXPECT_EQ(s, 4521);
  // The last count fits a 64-bit long, so its refusal shows a tighter limit in the reader than the
  // output type gives.
  for (const char* bad : {"+OK", "+OK 3", "+OK x 1", "+OK 1 -2", "+OK 99999999999 1", ""})
    EXPECT_FALSE(ParseStat(bad, &c, &s)) << bad;
  int n = 0;
  std::string uid;
  EXPECT_TRUE(ParseUidlLine("2 QhdPYR:00WBw1Ph7x7", &n, &uid));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(uid, "QhdPYR:00WBw1Ph7x7");
  // uid still holds the id from the line before, so the empty result shows that the reader clears
  // it.
  EXPECT_TRUE(ParseUidlLine("4", &n, &uid));
  EXPECT_EQ(uid, "");  // no id: skipped, not a broken listing
  // An overlong id counts as a missing one: the line is accepted and uid comes back empty, not
  // cut.
  EXPECT_TRUE(ParseUidlLine("5 " + std::string(84, 'u'), &n, &uid));
  EXPECT_EQ(uid, "");
  EXPECT_FALSE(ParseUidlLine("x1 abc", &n, &uid));
  long size = 0;
  EXPECT_TRUE(ParseListLine("7 1200", &n, &size));
  EXPECT_EQ(size, 1200);
  for (const char* bad : {"7", "7 12 x", "a 1", "7 -1"}) EXPECT_FALSE(ParseListLine(bad, &n, &size)) << bad;
}

TEST(Pop3Replies, GreetingStampAndDots) {
  EXPECT_EQ(ApopStamp("+OK ready <1896.697170952@dbc.mtview.ca.us>"), "<1896.697170952@dbc.mtview.ca.us>");
  // The pair without an @ is passed over for the later one.
  EXPECT_EQ(ApopStamp("+OK <a> then <b@c>"), "<b@c>");
  EXPECT_EQ(ApopStamp("+OK no stamp"), "");
  EXPECT_EQ(ApopStamp("+OK <open"), "");
  EXPECT_EQ(Unstuff(".."), ".");
  EXPECT_EQ(Unstuff("..."), "..");
  EXPECT_EQ(Unstuff(".x"), "x");
  // A dot goes only when something follows it, so a lone dot stays.
  EXPECT_EQ(Unstuff("."), ".");
  EXPECT_EQ(Unstuff("a.b"), "a.b");
}

TEST(Pop3Replies, HeaderFieldsFoldedCutAndStopped) {
  Headers h;
  HeaderCollector c(&h);
  // The empty line ends the header; the Subject after it must not replace the first.
  for (const char* l : {"Received: x", "SUBJECT: one", "\ttwo", "  three", "from:\t <a@b>", "Content-Type: multipart/report;",
                        " report-type=delivery-status", "Message-ID: <m@x>", "X-Other: y", "", "Subject: body line"})
    c.Line(l);
  // Folded parts lose their leading blanks and join without a space.
  EXPECT_EQ(h.subject, "onetwothree");
  EXPECT_EQ(h.from, "<a@b>");
  EXPECT_EQ(h.contentType, "multipart/report;report-type=delivery-status");
  EXPECT_TRUE(h.hasMessageId);
  EXPECT_EQ(h.replyTo, "");
  Headers big;
  HeaderCollector c2(&big);
  c2.Line("Subject: " + std::string(1500, 's'));
  c2.Line(" " + std::string(100, 't'));
  // The limit holds for the joined value: 1500 characters are cut to 1023 and the continuation
  // adds nothing.
  EXPECT_EQ(big.subject.size(), 1023u);
}

}  // namespace
