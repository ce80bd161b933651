// Rules written by the settings' rule classes (the real writer), copied into
// the service folder as the notification service's start copies lib, drive
// CallMeMain: which rules fire follows NotifyType, the hold flags (written by
// the rule list into both copies), exclusions and filter strings.
#include "Kormsgid.h"
#include "korv/codec.h"
#include "msgid_fixture.h"

namespace {

class RulesCrossCheck : public MsgIdTest {
 protected:
  void SetUp() override {
    MsgIdTest::SetUp();
    TKorvRegDat::Reset();
    lib_ = Install() / "lib/MsgMon";
    fs::create_directories(lib_);
  }
  std::unique_ptr<TKorvMsgId> Rule(int kind, const std::string& tag) {
    auto r = std::make_unique<TKorvMsgId>(lib_.string());
    r->RuleKind = kind;
    r->UseCommand = true;
    auto c = std::make_unique<TKorvMsgMonExCmd>();
    c->Command = "~KorvInstPath~\\program\\korvcmd";
    c->Parameters = tag + " ~KorvaneMessageID~";
    r->ExeCommands.Add(std::move(c));
    return r;
  }
  void CopyToService() {
    for (const char* f : {"korcalme.dat", "kormsgid.dat"})
      if (fs::exists(lib_ / f))
        ASSERT_TRUE(KorvCopyFile((lib_ / f).string(), (Install() / "service/lib/MsgMon" / f).string()));
  }
  fs::path lib_;
};

TEST_F(RulesCrossCheck, SavedRulesFireAsTheirSettingsSay) {
  TKorvMsgIdList list((lib_ / "korcalme.dat").string(), (lib_ / "kormsgid.dat").string());
  list.Load();  // marks the numbering as done
  auto one = Rule(0, "one");
  one->SectionName = "900-E";
  one->Save();
  auto all = Rule(1, "all");
  all->ExcludeIds.ExcludeMsgIdSpecify = true;
  auto ex = std::make_unique<TKorvExcludeMsgId>();
  ex->First = "905";
  all->ExcludeIds.Add(std::move(ex));
  all->Save();
  auto range = Rule(2, "range");
  range->RangeFrom = "800";
  range->RangeTo = "999";
  range->FilterStrs.MsgIdSpecify = true;
  auto f = std::make_unique<TKorvCalmeFilterStr>();
  f->Text = "disk";
  range->FilterStrs.Add(std::move(f));
  range->Save();
  // Priorities as the window keeps them: the range rule first.
  range->SetListIndex(0);
  one->SetListIndex(1);
  all->SetListIndex(2);
  list.SetNotifyType(1);
  CopyToService();

  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* line;
    std::vector<std::string> fired;
  };
  const Case cases[] = {
      {"every applicable rule", [] {}, "900-E disk full", {"all 900-E", "one 900-E", "range 900-E"}},
      {"excluded number leaves the all rule out", [] {}, "905-E disk", {"range 905-E"}},
      {"filter string not met", [] {}, "901-E cpu", {"all 901-E"}},
      {"NotifyType 0: smallest ListIndex only", [&] { list.SetNotifyType(0); CopyToService(); },
       "900-E disk", {"range 900-E"}},
      {"commands held", [&] { list.SetNotifyType(1); CopyToService(); list.HoldCmd(); }, "900-E disk", {}},
      {"released", [&] { list.ReleaseCmd(); }, "901-E cpu", {"all 901-E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(calls_);
    c.setup();
    Call(std::string("[2003/01/01 12:00:00] ") + c.line + "\n");
    auto calls = Calls(c.fired.size());
    std::vector<std::string> got;
    for (auto& [n, a] : calls) {
      EXPECT_EQ(n, "korvcmd");
      std::string joined;
      for (const auto& s : a) joined += (joined.empty() ? "" : " ") + s;
      got.push_back(joined);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.fired);
  }
}

TEST_F(RulesCrossCheck, FileOutputLandsInTheRulesFileUnlessHeld) {
  TKorvMsgIdList list((lib_ / "korcalme.dat").string(), (lib_ / "kormsgid.dat").string());
  list.Load();
  const fs::path out = Install() / "output" / "ルール.log";
  fs::create_directories(out.parent_path());
  TKorvMsgId rule(lib_.string());
  rule.SectionName = "660-E";
  rule.UseFileOutput = true;
  rule.FileOutput.FileSpecifyType = 1;
  rule.FileOutput.FileName = out.string();
  rule.Save();
  CopyToService();
  ASSERT_EQ(Call("[2003/01/01 12:00:00] 660-E first\n"), 1);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out); }));
  list.HoldFileOutput();
  Call("[2003/01/01 12:00:01] 660-E held\n");
  list.ReleaseFileOutput();
  Call("[2003/01/01 12:00:02] 660-E again\n");
  const std::string text = korv::codec::TextFromCp932(ReadFileBytes(out));
  EXPECT_NE(text.find("660-E first"), std::string::npos) << text;
  EXPECT_EQ(text.find("660-E held"), std::string::npos) << text;
  EXPECT_NE(text.find("660-E again"), std::string::npos) << text;
}

}  // namespace
