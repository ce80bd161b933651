// Name rules, POP3 account count, filter list clearing and the condition
// display texts of the mail-monitor settings.
#include <filesystem>

#include "MailMonRules.h"
#include "classlib_test_support.h"

using namespace classlib_test;
namespace fs = std::filesystem;

namespace {

class MailMonRulesTest : public ClassLibTest {
 protected:
  void SetUp() override {
    ClassLibTest::SetUp();
    saved_ = KorvMailMonWarning;
    KorvMailMonWarning = [this](const std::string& t) { warnings_.push_back(t); };
  }
  void TearDown() override {
    KorvMailMonWarning = saved_;
    ClassLibTest::TearDown();
  }
  std::vector<std::string> warnings_;
  std::function<void(const std::string&)> saved_;
};

TEST_F(MailMonRulesTest, AccountNamesRefuseEveryListedCharacter) {
  const std::string refused = "\"\\/ :;*?[]=<>|!'$%&,_";
  for (char c : refused) {
    warnings_.clear();
    EXPECT_FALSE(CheckAccountName(std::string("ab") + c + "cd")) << c;
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0],
              "アカウント名に以下の文字は指定できません。\n\" \\ / : ; * ? [ ] = < > | ! ' $ % & , _ 空白");
  }
  warnings_.clear();
  for (const char* ok : {"support-01", "受付窓口", "a.b@c", "ＡＢＣ　全角空白", ""}) EXPECT_TRUE(CheckAccountName(ok)) << ok;
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(MailMonRulesTest, FilterNamesRefuseTheirOwnSet) {
  for (char c : std::string("\"\\*/?[]=<>!'$%&,")) {
    warnings_.clear();
    EXPECT_FALSE(CheckFilterName(std::string("x") + c)) << c;
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], "フィルタリング名に以下の文字は指定できません。\n\" \\ * / ? [ ] = < > ! ' $ % & ,");
  }
  warnings_.clear();
  // Space, underscore, colon, semicolon and bar are allowed in filter names.
  EXPECT_TRUE(CheckFilterName("disk alarm_1: a;b|c"));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(MailMonRulesTest, ConditionDisplayTexts) {
  EXPECT_EQ(ConditionTargetText(0), "標題");
  EXPECT_EQ(ConditionTargetText(10), "本文中のﾌｨｰﾙﾄﾞ");
  EXPECT_EQ(ConditionTargetText(11), "不正ﾃﾞｰﾀ");
  EXPECT_EQ(ConditionTargetText(-1), "不正ﾃﾞｰﾀ");
  TKorvMlMonCondition c;
  c.Target = 10;
  c.Condition = 3;
  EXPECT_EQ(ConditionMethodText(c), "含まない");
  c.StrForNumeric = true;
  EXPECT_EQ(ConditionMethodText(c), "以下である");
  c.Condition = 4;
  EXPECT_EQ(ConditionMethodText(c), "不正ﾃﾞｰﾀ");
  c.Target = 2;  // numeric counts only for a field of the body
  EXPECT_EQ(ConditionMethodText(c), "始まる");
  c.Condition = 8;
  EXPECT_EQ(ConditionMethodText(c), "不正ﾃﾞｰﾀ");
  const char* prio[] = {"無し", "重要度高", "重要度やや高", "通常", "重要度やや低", "重要度低", "無し"};
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(ConditionPriorityText(i), prio[i]) << i;
  EXPECT_EQ(ConditionOpenReqText(true), "有");
  EXPECT_EQ(ConditionOpenReqText(false), "無");
  EXPECT_EQ(ConditionDeliveryErrorText(1), "有");
  EXPECT_EQ(ConditionDeliveryErrorText(2), "有");
  EXPECT_EQ(ConditionDeliveryErrorText(0), "無");
}

TEST_F(MailMonRulesTest, CountPop3AccountsOnSavedAccounts) {
  const std::string dir = TKorvRegDat::GetMailChkDir();
  EXPECT_EQ(CountPop3Accounts(dir), 0);
  for (int type : {1, 0, 1}) {
    TKorvMailMonItem a;
    a.Account = "acc" + std::to_string(type) + std::to_string(std::rand());
    a.MonitorType = type;
    a.SaveToFile("");
  }
  EXPECT_EQ(CountPop3Accounts(dir), 2);
  EXPECT_EQ(CountPop3Accounts(dir + "/missing"), 0);
}

TEST_F(MailMonRulesTest, ClearFilterListDeletesScheduleFilesOnlyWhenAsked) {
  const std::string dir = TKorvRegDat::GetMailChkDir();
  TKorvMailMonItem a;
  a.Account = "sched";
  auto f = std::make_unique<TKorvMlMonFilter>();
  f->RetSchedule = std::make_unique<TKorvMonSchedule>();
  f->FwSchedule = std::make_unique<TKorvMonSchedule>();
  a.Add(std::move(f));
  a.SaveToFile("");
  const std::string ret = a.Get(0)->MailRetSchFile, fw = a.Get(0)->MailFwSchFile;
  ASSERT_FALSE(ret.empty());
  ASSERT_TRUE(fs::exists(dir + "/" + ret));
  ASSERT_TRUE(fs::exists(dir + "/" + fw));

  // A copy gets files of its own on the next write; the source keeps its.
  auto copy = std::make_unique<TKorvMlMonFilter>();
  copy->CopyFrom(*a.Get(0));
  EXPECT_TRUE(copy->MailRetSchFile.empty());
  a.Add(std::move(copy));
  a.SaveToFile(dir + "/MAL" + a.FileKey + ".dat");
  EXPECT_NE(a.Get(1)->MailRetSchFile, ret);
  EXPECT_NE(a.Get(1)->MailFwSchFile, fw);
  EXPECT_TRUE(fs::exists(dir + "/" + a.Get(1)->MailRetSchFile));

  TKorvList<TKorvMlMonFilter> keep;
  auto k = std::make_unique<TKorvMlMonFilter>();
  k->CopyFrom(*a.Get(0));
  k->MailRetSchFile = ret;
  keep.Add(std::move(k));
  ClearFilterList(keep, false);
  EXPECT_EQ(keep.Count(), 0);
  EXPECT_TRUE(fs::exists(dir + "/" + ret));

  ClearFilterList(a, true);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_FALSE(fs::exists(dir + "/" + ret));
  EXPECT_FALSE(fs::exists(dir + "/" + fw));
}

}  // namespace
