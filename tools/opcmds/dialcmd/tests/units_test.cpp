/*
 * Tests the steps that turn dialcmd's words into a request, called directly with no service or
 * pipe. ScanCommandLine fills a RequestOptions, SplitNetSpec then parts the net from its group,
 * and CheckConsistency judges the options together; each gives 0 or the code of the refusal, and a
 * later step counts only when the earlier ones gave 0. ShapeValues joins and cuts the texts after
 * the scan. The remaining tests cover helpers for keys, times, file names and paths.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "options.h"
#include "request_command.h"

namespace dialcmd {
namespace {

// The options come back even when the scan failed, so a test that expects success should ask for
// rc.
RequestOptions Scan(std::vector<std::string> args, int* rc = nullptr, std::string* err = nullptr) {
  RequestOptions o;
  int r = ScanCommandLine(args, "dialcmd", o, err);
  if (rc) *rc = r;
  return o;
}

TEST(DialcmdScan, PrefixMatchingAndArguments) {
  int rc;
  // A word may be longer than its option, so -fvX is taken as -fv. It may not be shorter: -n is
  // refused below although -ni and -np exist.
  auto o = Scan({"-fvX", "a.tp", "-m", "-x", "+mailmon_forwardmail", "-p", "1"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(o.Has(O_fv));
  EXPECT_EQ(o.Val(O_fv), "a.tp");
  EXPECT_EQ(o.Val(O_m), "-x");  // the word after an option is its value
  std::string err;
  Scan({"-n", "x"}, &rc, &err);
  EXPECT_EQ(rc, 7);
  EXPECT_EQ(err, "dialcmd: illegal option -- n");
  Scan({"-p", "1", "-fm"}, &rc, &err);
  EXPECT_EQ(rc, 7);
  EXPECT_EQ(err, "dialcmd: option requires an argument -- fm");
  // The later of two equal options wins.
  o = Scan({"-fm", "a", "-fm", "b", "-p", "1", "0003"});
  EXPECT_EQ(o.Val(O_fm), "b");
  EXPECT_EQ(o.Val(O_ni), "0003");  // the trailing word is the net
  o = Scan({"-p", "1", "-uz", "hello", "-d", "world"});
  EXPECT_FALSE(o.Has(O_d));  // the scan stops at -uz
  // The shaping gets the words once more because the scan left those after -uz unread; it joins
  // them to the value, and -d becomes text.
  ShapeValues(o, {"-p", "1", "-uz", "hello", "-d", "world"});
  EXPECT_EQ(o.Val(O_u), "hello -d world");
}

// The expected code comes from SplitNetSpec or, if that gave 0, from CheckConsistency. A clash is
// found before a gap: -e alone lacks its -fm and gives 7, but together with -p it gives 16.
TEST(DialcmdScan, ConsistencyRulesTable) {
  struct Case { std::vector<std::string> args; int expect; };
  const Case cases[] = {
      {{"-p", "012345", "-fv", "msg.tp", "0001"}, 16},
      {{"-fv", "msg.tp"}, 7},
      {{"-p", "1", "-e", "a@b"}, 16},
      {{"-e", "a@b"}, 7},
      {{"-e", "a@b", "-fm", "m.txt"}, 0},
      {{"-b", "1"}, 7},
      {{"-c", "1", "-fc", "x"}, 0},
      {{"-np", "2", "-rd", "-ni", "0001"}, 0},
      {{"-np", "1", "-mc", "3", "-ni", "0001"}, 7},
      {{"-np", "3", "-ni", "0001"}, 7},
      {{"-rd", "-ni", "0001"}, 7},
      {{"-mdn", "ON", "-ni", "0001"}, 0},
      {{"-mdn", "yes", "-ni", "0001"}, 7},
      {{"-id", "12a4", "-ni", "0001"}, 7},
      {{"-pri", "6", "-ni", "0001"}, 7},
      {{"-ap", "0", "-ni", "0001"}, 7},
      {{"-nik", "a", "-ni", "0001"}, 7},
      {{"-nif", "f", "-nik", "a"}, 0},
      {{"-fdm", "x", "-p", "1"}, 7},
      {{"-fdp", "x", "-dt", "name"}, 0},
      {{"-ih", "h", "-ip", "1.2.3.4"}, 16},
      {{"-ih", "h", "-nf", "x", "-ni", "0001"}, 0},
      {{"-m", "a", "-fb", "b", "-b", "1"}, 16},
      {{"-u", "a", "-uf", "b", "-p", "1"}, 16},
  };
  for (const auto& c : cases) {
    int rc;
    auto o = Scan(c.args, &rc);
    // The scan takes every line of the table, so a refusal can only come from the two later steps.
    ASSERT_EQ(rc, 0);
    int r = SplitNetSpec(o);
    if (r == 0) r = CheckConsistency(o, 5);
    std::string line;
    for (auto& a : c.args) line += a + " ";
    EXPECT_EQ(r, c.expect) << line;
  }
  // The second argument decides here: the same -to value is refused at 1 and taken at 5.
  auto o = Scan({"-to", "x#1.2.3.4", "-p", "1"});
  EXPECT_EQ(CheckConsistency(o, 1), 7);
  EXPECT_EQ(CheckConsistency(o, 5), 0);
}

// A net is four digits, or digits ending in a star, with an optional group before the slash; 0000
// and 9999 are refused although they have four digits. For refused values the net and group
// columns are not compared.
TEST(DialcmdScan, NetValues) {
  struct Case { const char* ni; int rc; const char* net; const char* group; };
  const Case cases[] = {{"005/0012", 0, "0012", "005"}, {"0012", 0, "0012", ""},
                        {"999/0012", 6, "", ""},       {"12345", 6, "", ""},
                        {"0000", 6, "", ""},           {"9999", 6, "", ""},
                        {"1*2", 6, "", ""},            {"1*", 0, "1*", ""},
                        {"*", 0, "*", ""},             {"0001+0002", 0, "0001+0002", ""}};
  for (const auto& c : cases) {
    auto o = Scan({"-ni", c.ni});
    EXPECT_EQ(SplitNetSpec(o), c.rc) << c.ni;
    if (c.rc == 0) {
      EXPECT_EQ(o.Val(O_ni), c.net);
      EXPECT_EQ(o.groupId, c.group);
    }
  }
  EXPECT_TRUE(MatchNetPattern("0105", "0*"));
  EXPECT_FALSE(MatchNetPattern("1000", "0*"));
  EXPECT_TRUE(MatchNetPattern("1000", "*"));
}

// Only the text before the first comma is compared, whole or up to the key's star. Splitting stops
// at an empty key, so +a gives no keys and a++b only the first.
TEST(DialcmdKeys, KeyMatching) {
  auto keys = SplitKeys("a*+b");
  EXPECT_TRUE(MatchNotifyInfoKey("abc,net,0001", keys));
  EXPECT_TRUE(MatchNotifyInfoKey("b", keys));
  EXPECT_FALSE(MatchNotifyInfoKey("bc", keys));
  EXPECT_FALSE(MatchNotifyInfoKey(",x", keys));
  EXPECT_TRUE(SplitKeys("+a").empty());
  EXPECT_EQ(SplitKeys("a++b").size(), 1u);
  EXPECT_TRUE(MatchNotifyInfoKey("zzz", SplitKeys("*")));
}

// The limit counts CP932 bytes while the value stays UTF-8: 300 characters would take 600 bytes,
// the field's 520 hold 260, and those are 780 bytes in UTF-8.
TEST(DialcmdShape, CutsAtCharacterBoundary) {
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xE3\x81\x82";  // あ: two bytes in CP932
  auto o = Scan({"-u", wide, "-p", "1"});
  ShapeValues(o, {});
  EXPECT_EQ(o.Val(O_u).size(), 260u * 3);
}

TEST(DialcmdTime, NotifyTimeTexts) {
  // The clock may move on between this reading and the parser's own, hence the tolerance of 2 s.
  time_t now = std::time(nullptr);
  EXPECT_NEAR(ParseNotifyTime("after0min"), now, 2);
  EXPECT_NEAR(ParseNotifyTime("after10min"), now + 600, 2);
  EXPECT_NEAR(ParseNotifyTime("after7day"), now + 7 * 86400, 2);
  EXPECT_NEAR(ParseNotifyTime("after3x hour"), now + 3 * 3600, 2);  // digits up to the first other character
  EXPECT_NEAR(ParseNotifyTime("afterxmin"), now, 2);                 // no digits: 0
  // A date needs exactly five numbers, so four and six are both refused. Seven days is the longest
  // wait in days, and the unit must end the text.
  for (const char* bad : {"aftermin", "after123456min", "after8day", "after1mins", "after1minhour",
                          "After1min", "2024/1/2/3", "2024/1/2/3/4/5", "2024/13/1/0/0", "2024/1/1/24/0",
                          "2024/01/02/03/04/05x"})
    EXPECT_EQ(ParseNotifyTime(bad), -1) << bad;
  std::tm tm{};
  tm.tm_year = 2030 - 1900; tm.tm_mon = 4; tm.tm_mday = 1; tm.tm_hour = 9; tm.tm_min = 30;
  tm.tm_isdst = -1;
  time_t expect = std::mktime(&tm);
  // Day 31 passes the range check for any month, and the surplus day carries over into the next
  // one.
  EXPECT_EQ(ParseNotifyTime("2030/4/31/9/30"), expect);  // April 31st is May 1st
  // Empty parts between slashes are skipped.
  EXPECT_EQ(ParseNotifyTime("2030//4/31//9/30"), expect);
}

TEST(DialcmdText, VariantsAndExpansion) {
  std::string out;
  EXPECT_EQ(MakeLanguageVariantName("en", "/x/a.tp", out), 0);
  EXPECT_EQ(out, "/x/a.en.tp");
  // The dot in the folder's name is no extension, so the language goes at the end.
  MakeLanguageVariantName("zh", "/x.d/a", out);
  EXPECT_EQ(out, "/x.d/a.zh");
  MakeLanguageVariantName("ja", "a.tp", out);
  EXPECT_EQ(out, "a.tp");
  EXPECT_EQ(ExpandInstPath("~KorvInstPath~/temp/x~y", "/opt/k"), "/opt/k/temp/x~y");
}

}  // namespace
}  // namespace dialcmd
