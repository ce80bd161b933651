// Accounts read from definition files written by the settings data classes
// and the profile writer; received-file names as their writers make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "MailMonDat.h"
#include "cascdat.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvmailmon/account.h"

namespace korv::mailmon {
namespace {

namespace fs = std::filesystem;

// A filter that remembers its section and the account it was built for.
class TestFilter : public MailMonFilterBase {
 public:
  TestFilter(std::string section, std::string account) : section(std::move(section)), account(std::move(account)) {}
  // The clone takes its account from the owner passed in, not from this->account, so a copied
  // filter shows which group it was rebuilt for. A filter cloned for an owner whose Account is not
  // yet filled in would keep an empty name.
  std::unique_ptr<MailMonFilterBase> Clone(const CKorvMlMonGroup& owner) const override {
    return std::make_unique<TestFilter>(section, owner.Account);
  }
  std::string section, account;
};

// The returned callable keeps the pointer, not a copy of the list, so the vector must outlive each
// Load that uses the loader. Names are compared exactly, case included. Without a list no section
// fails.
MailMonFilterLoader Loader(std::vector<std::string>* throwFor = nullptr) {
  return [throwFor](const CKorvMlMonGroup& a, const std::string& section) -> std::unique_ptr<MailMonFilterBase> {
    if (throwFor)
      for (const auto& t : *throwFor)
        if (t == section) throw std::runtime_error("bad section " + section);
    return std::make_unique<TestFilter>(section, a.Account);
  };
}

// The pointer must not be null, and a filter of another class makes the reference cast throw
// std::bad_cast. Tests therefore assert that a filter is there before they ask for its section.
const std::string& SectionOf(const std::unique_ptr<MailMonFilterBase>& f) {
  return dynamic_cast<const TestFilter&>(*f).section;
}

class AccountTest : public korv::test::KorvTest {
 protected:
  // Can be called as often as a test likes, since create_directories accepts a folder that already
  // exists.
  fs::path Folder() {
    fs::path d = Install() / "service" / "lib" / "mailchk";
    fs::create_directories(d);
    return d;
  }
  // The text goes to disk byte for byte, so callers write the "\r\n" line ends themselves. The
  // returned path is what CKorvMlMonGroup and its Load work from.
  std::string WriteDef(const std::string& name, const std::string& text) {
    const fs::path p = Folder() / name;
    korv::test::WriteFileBytes(p, text);
    return p.string();
  }
};

// A round trip between two classes: TKorvMailMonItem writes the file and CKorvMlMonGroup reads it,
// so a key renamed on one side only shows up here. Values are set away from what an empty file
// would give where possible; MonitorType 1, for instance, differs from the default 0.
TEST_F(AccountTest, ReadsTheFileTheSettingsClassesWrite) {
  TKorvMailMonItem item;
  item.Account = "watch";
  item.Comment = "監視アカウント";
  item.MonitorType = 1;
  item.MailAddress = "@example.jp";
  item.POP3address = "pop.example.jp";
  item.POP3AccountName = "user";
  item.SaveReceivedMail = true;
  item.DeleteServerMail = true;
  auto filter = std::make_unique<TKorvMlMonFilter>();
  filter->FilterComment = "first";
  // The item takes over the filter; the local pointer is null from here on and must not be used
  // again.
  item.Add(std::move(filter));
  const std::string path = (Folder() / "MAL0001.dat").string();
  item.SaveToFile(path);

  CKorvMlMonGroup a(path);
  ASSERT_TRUE(a.Load(Loader()));
  EXPECT_EQ(a.Account, "watch");
  EXPECT_EQ(a.Comment, "監視アカウント");
  EXPECT_EQ(a.MonitorType, 1);
  EXPECT_EQ(a.MonitorKindText(), "POP3");
  EXPECT_EQ(a.MailAddress, "*@example.jp");  // the pattern form the services read
  EXPECT_EQ(a.POP3address, "pop.example.jp");
  EXPECT_TRUE(a.SaveReceivedMail);
  EXPECT_TRUE(a.DeleteServerMail);
  // Only one ordinary filter was added above, yet a default filter is expected as well: it comes
  // from a "_Filter_Default" section that is kept apart from Filters.
  ASSERT_TRUE(a.DefaultFilter);
  EXPECT_EQ(SectionOf(a.DefaultFilter), "_Filter_Default");
  ASSERT_EQ(a.Filters.size(), 1u);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The rest of the section name is left open.
  EXPECT_EQ(a.FilterSections.front().rfind("Filter", 0), 0u);
}

TEST_F(AccountTest, FilterSectionsInFileOrderCaseSensitive) {
  // Six sections follow [Own] and four count as filters. "filter1" fails on its small letter,
  // "_Filter_Default" goes to DefaultFilter, and "Filter" counts with nothing behind it. Filter9
  // standing before Filter1 shows that the names are not sorted.
  const std::string p = WriteDef("MALx.dat",
                                 "[Own]\r\nAccount=a\r\n[Filter9]\r\nUseFilter=1\r\n[filter1]\r\nUseFilter=1\r\n"
                                 "[_Filter_Default]\r\nUseFilter=1\r\n[FilterX]\r\nx=1\r\n[Filter]\r\nx=1\r\n"
                                 "[Filter1]\r\nx=1\r\n");
  CKorvMlMonGroup a(p);
  ASSERT_TRUE(a.Load(Loader()));
  EXPECT_EQ(a.FilterSections, (std::vector<std::string>{"Filter9", "FilterX", "Filter", "Filter1"}));
  // copies are deep, in the same order, built for the copy
  auto c = a.Copy();
  // Asserted, not just expected, because the next lines index into the vector.
  ASSERT_EQ(c->Filters.size(), 4u);
  EXPECT_EQ(SectionOf(c->Filters[1]), "FilterX");
  EXPECT_NE(c->Filters[1].get(), a.Filters[1].get());
  EXPECT_EQ(dynamic_cast<const TestFilter&>(*c->DefaultFilter).account, "a");
}

// One loader failure is tolerated and another ends the reading. A throw for the default section
// leaves only DefaultFilter empty, while a throw for Filter2 also costs Filter3, although the
// loader would have built that one. Load returns true in both situations.
TEST_F(AccountTest, LoaderFailures) {
  const std::string p = WriteDef("MALy.dat", "[Own]\r\nAccount=b\r\n[Filter1]\r\n[Filter2]\r\n[Filter3]\r\n");
  std::vector<std::string> bad{"_Filter_Default", "Filter2"};
  CKorvMlMonGroup a(p);
  ASSERT_TRUE(a.Load(Loader(&bad)));
  EXPECT_FALSE(a.DefaultFilter);  // logged, reading goes on
  EXPECT_EQ(a.FilterSections, (std::vector<std::string>{"Filter1"}));  // the rest skipped
}

TEST_F(AccountTest, DefaultsWithoutOwnSection) {
  const std::string p = WriteDef("MALz.dat", "[Other]\r\nx=1\r\n");
  CKorvMlMonGroup a(p);
  // No loader is needed here, as the file has no filter section to hand to it.
  ASSERT_TRUE(a.Load(nullptr));
  EXPECT_EQ(a.Account, "");
  EXPECT_EQ(a.MonitorType, 0);
  // The port is kept as text, unlike the interval on the next line.
  EXPECT_EQ(a.POP3PortNumber, "110");
  EXPECT_EQ(a.MailReceiveInterval, 3);
  // an empty name takes only files whose prefix is followed by a second "_"
  EXPECT_TRUE(a.MatchesFileName("ML__25_0_1_2_20240101_0000000000_0_0.txt"));
  // The parsed account of this name is "x", which is not equal to the empty account.
  EXPECT_FALSE(a.MatchesFileName("ML_x_25_0_1_2_20240101_0000000000_0_0.txt"));
  // other monitor types count as MTA
  const std::string q = WriteDef("MALw.dat", "[Own]\r\nAccount=w\r\nMonitorType=7\r\n");
  CKorvMlMonGroup w(q);
  ASSERT_TRUE(w.Load(nullptr));
  EXPECT_EQ(w.MonitorType, 0);
  EXPECT_EQ(w.MonitorKindText(), "MTA");
}

TEST_F(AccountTest, FileNamesAreParsedAndTheAccountComparedWhole) {
  // Eight fields follow the account in an ML_ name and three in an MP_ name. An account may itself
  // contain "_", so "ML_a_b" plus this tail has to give "a_b", not "a": the account is whatever
  // stands before the fixed number of trailing fields.
  const std::string ml = "_25_0_1234_5678_20261218_0700000123_0_0.txt";
  const std::string mp = "_20261218_070000123_00001.txt";
  struct Case {
    std::string file;
    RecvFileKind kind;
    std::string account;
    bool layout;
  } cases[] = {
      {"ML_a" + ml, RecvFileKind::Mta, "a", true},
      {"ML_a_b" + ml, RecvFileKind::Mta, "a_b", true},
      {"MP_a_b" + mp, RecvFileKind::Pop3, "a_b", true},
      {"MP_x" + mp, RecvFileKind::Pop3, "x", true},
      {"ML_acct_box7_part4_tail5.bak", RecvFileKind::Mta, "acct", false},
      {"readme.txt", RecvFileKind::Invalid, "", false},
      {"ml_a" + ml, RecvFileKind::Invalid, "", false},
  };
  // A name whose tail does not fit the layout still yields a kind and an account, cut at the first
  // "_": "ML_acct_box7_part4_tail5.bak" gives "acct" with layout false. The prefix is case
  // sensitive, so "ml_a" is Invalid.
  for (const auto& c : cases) {
    const RecvFileName n = ParseRecvFileName(c.file);
    EXPECT_EQ(n.kind, c.kind) << c.file;
    EXPECT_EQ(n.account, c.account) << c.file;
    EXPECT_EQ(n.layout, c.layout) << c.file;
  }
  // The directory part is ignored, and the fields begin behind the account, so the first one is
  // "25".
  EXPECT_EQ(ParseRecvFileName("/x/ML_a" + ml).fields.front(), "25");

  const std::string pa = WriteDef("MAL1.dat", "[Own]\r\nAccount=a\r\nMonitorType=1\r\n");
  const std::string pab = WriteDef("MAL2.dat", "[Own]\r\nAccount=a_b\r\nMonitorType=1\r\n");
  const std::string pm = WriteDef("MAL3.dat", "[Own]\r\nAccount=a_b\r\nMonitorType=0\r\n");
  // The order matters: "a" comes before "a_b", so a lookup that compared only the beginning of the
  // name would stop at the wrong entry. The last two share a name and differ in MonitorType alone,
  // which leaves the file prefix to decide between them.
  MailMonAccountList list;
  for (const auto& p : {pa, pab, pm}) {
    list.push_back(std::make_unique<CKorvMlMonGroup>(p));
    list.back()->Load(nullptr);
  }
  // The lookup returns a plain pointer to an entry the list still owns, so it is compared by
  // address and is valid only while the list keeps that entry.
  EXPECT_EQ(FindAccountForFile(list, "MP_a_b" + mp), list[1].get());  // not account "a" first in the list
  EXPECT_EQ(FindAccountForFile(list, "MP_a" + mp), list[0].get());
  EXPECT_EQ(FindAccountForFile(list, "ML_a_b" + ml), list[2].get());
  EXPECT_EQ(FindAccountForFile(list, "ML_a" + ml), nullptr);  // a POP3 account never takes ML_ files
}

// A file must match at both ends of its name: "other.dat" fails on the beginning and "MAL3.txt" on
// the extension.
TEST_F(AccountTest, LoadAllTakesEveryDefinitionFile) {
  WriteDef("MAL1.dat", "[Own]\r\nAccount=one\r\n");
  WriteDef("MAL2.dat", "[Own]\r\nAccount=two\r\n");
  WriteDef("other.dat", "[Own]\r\nAccount=no\r\n");
  WriteDef("MAL3.txt", "[Own]\r\nAccount=no\r\n");
  auto list = LoadAllAccounts(Folder().string(), Loader());
  std::vector<std::string> names;
  for (const auto& a : list) names.push_back(a->Account);
  // Directory iteration promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(LoadAllAccounts((Install() / "none").string(), Loader()).empty());
}

TEST_F(AccountTest, NotifyTimeFollowsScheduleAndCalendar) {
  // Friday 2026-12-18, 10 o'clock
  std::tm now{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
  now.tm_year = 126;
  now.tm_mon = 11;
  now.tm_mday = 18;
  now.tm_hour = 10;
  // Called for its side effect: it works out tm_wday from the date, here 5 for Friday. Without it
  // the field would stay 0, which is Sunday, and the weekday lookup would test the wrong day.
  std::mktime(&now);
  TKorvMonSchedule sch;
  sch.Set(10, korv::DayType::DayOff, true);  // suppressed at 10 on holidays only
  // The calendar written next lists seven flags from Sunday on, so Friday is the sixth:
  // 1,0,0,0,0,1,1 makes Sunday, Friday and Saturday holidays.
  sch.SaveToFile((Folder() / "MAL1.sch").string());
  // account calendar: Friday is a holiday
  korv::test::WriteFileBytes(Folder() / "MAL1.cal", "[WeekDay]\r\nWeekDay=1,0,0,0,0,1,1\r\n");
  // common calendar: every day a working day
  ASSERT_TRUE(korv::test::OwnCommonCalendar(Install(), "[WeekDay]\r\nWeekDay=0,0,0,0,0,0,0\r\n"));
  // Each row is appended to the same [Own] section. Suppression needs a schedule that is switched
  // on, a schedule file and a calendar that calls the day a holiday; only the third row has all
  // three. The fourth differs from it just in MMonCal=0, which makes Friday a working day, so the
  // holiday entry for 10 o'clock does not apply.
  struct Case {
    const char* own;
    bool allowed;
  } cases[] = {
      {"MMonSch=0\r\nMMonSchFile=MAL1.sch\r\nMMonCal=1\r\nMMonCalFile=MAL1.cal\r\n", true},  // no schedule
      {"MMonSch=1\r\nMMonSchFile=\r\n", true},
      {"MMonSch=1\r\nMMonSchFile=MAL1.sch\r\nMMonCal=1\r\nMMonCalFile=MAL1.cal\r\n", false},
      {"MMonSch=1\r\nMMonSchFile=MAL1.sch\r\nMMonCal=0\r\nMMonCalFile=MAL1.cal\r\n", true},  // common calendar
  };
  for (const auto& c : cases) {
    const std::string p = WriteDef("MALs.dat", std::string("[Own]\r\nAccount=s\r\n") + c.own);
    CKorvMlMonGroup a(p);
    ASSERT_TRUE(a.Load(nullptr));
    EXPECT_EQ(a.IsNotifyTime(now, Install().string()), c.allowed) << c.own;
  }
}

}  // namespace
}  // namespace korv::mailmon
