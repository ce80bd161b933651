// wcsysinfo run as the agent service runs it, on installations made by
// korvinit create; the calendar and schedule written by the class library
// as the settings windows write them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cascdat.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WebRun;

constexpr const char* kStart = "Korvaneシステム情報の収集を開始します";
constexpr const char* kDone = "Korvaneシステム情報の収集が完了しました";
constexpr const char* kFailed = "Korvaneシステム情報の収集が失敗しました";

std::string Request(const std::string& code, const std::string& subject = "_%Korvane_WEBCONSOLE_Message") {
  return korv::test::WebRequestText({"Subject: " + subject, "From: web@example.org", "To: korvane@example.org",
                                     "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                     "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_3",
                                     "_%Korvane_WEBCONSOLE_RECEIVE: r3.txt"},
                                    {});
}
// The reply as the web console receives it: CP932 lines ending in CR LF.
std::string Reply(const std::string& code, const std::vector<std::string>& body,
                  const std::string& subject = "Re: _%Korvane_WEBCONSOLE_Message") {
  std::string out;
  for (const std::string& l : {"Subject: " + subject, std::string("From: KORVWEBINF"), std::string("To: web@example.org"),
                               "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                               std::string("_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_3"),
                               std::string("_%Korvane_WEBCONSOLE_RECEIVE: r3.txt"), std::string()})
    out += l + "\r\n";
  for (const std::string& l : body) out += l + "\r\n";
  return korv::codec::TextToCp932(out);
}

class Wcsysinfo : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wcsysinfo", bytes); }
  fs::path Calender() { return Install() / "lib" / "calender" / "calgrp.000"; }
  fs::path Schedule() { return Install() / "lib" / "schedule" / "schgrp.000"; }
  void SetInfo(const char* name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\ProductsInfo", k), korv::reg::Status::Ok);
    k->SetString(name, value);
  }
};

TEST_F(Wcsysinfo, VersionOfAFreshInstallation) {
  SetInfo("InstallDateHist", "2026/12/01");
  ASSERT_TRUE(korv::test::OwnProductText("Copyright", "\"(C) コルバネ\""));
  WebRun run = Run(Request("VRInf"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  ASSERT_EQ(run.replies.size(), 1u);
  EXPECT_EQ(run.Reply(), Reply("VRInf", {"[Version]", "InstallDateHist=2026/12/01", "Copyright=\"\"(C) コルバネ\"\"",
                                         "VersionHist=01.00.A", "VersionNumber=1.0", "ProductName=Korvane",
                                         "[INFORMATION]", "PATH00=" + Install().string()}));
  EXPECT_EQ(run.logLines.front(), kStart);
  EXPECT_EQ(run.logLines.back(), kDone);
  EXPECT_FALSE(fs::exists(run.requestPath));
}

TEST_F(Wcsysinfo, MissingProductTextsAreSentEmpty) {
  // (no installation date yet: korvinit writes none)
  for (const char* v : {"ProductName", "VersionNumber", "VersionHist", "Copyright"})
    ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", v)) << v;
  WebRun run = Run(Request("VRInf", "Re: x"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.Reply(), Reply("VRInf",
                               {"[Version]", "InstallDateHist=", "Copyright=", "VersionHist=", "VersionNumber=",
                                "ProductName=", "[INFORMATION]", "PATH00=" + Install().string()},
                               "Re: Re: x"));
}

TEST_F(Wcsysinfo, CalendarHolidaysLatestFirst) {
  // As the calendar window stores it: days in any order.
  TKorvCalender c;
  c.WeekDayOff = {true, false, false, false, false, false, true};
  for (auto [y, m, d, off] : {std::tuple{2026, 5, 3, true}, std::tuple{2026, 12, 31, true},
                              std::tuple{2026, 1, 1, false}}) {
    auto h = std::make_unique<TKorvHoliday>(y, m, d);
    h->IsHoliday = off;
    c.Add(std::move(h));
  }
  c.SaveToFile(Calender().string());
  WebRun run = Run(Request("SCList"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.Reply(), Reply("SCList", {"[SYSTEM]", "20261231=1", "20260503=1", "20260101=0",
                                          "WeekDay=1,0,0,0,0,0,1"}));
}

TEST_F(Wcsysinfo, CalendarOfAFreshInstallationAndScheduleRows) {
  WebRun cal = Run(Request("SCList"));
  ASSERT_EQ(cal.exitCode, 0) << ::testing::PrintToString(cal.logLines);
  EXPECT_EQ(cal.Reply(), Reply("SCList", {"[SYSTEM]", "WeekDay=1,0,0,0,0,0,0"}));

  TKorvSchedule s;
  s.LoadFromFile(Schedule().string());
  for (int medium = 2; medium < 11; ++medium) s.Set(9, medium, korv::DayType::WorkingDay, true);
  s.Set(23, 12, korv::DayType::DayOff, true);
  s.SaveToFile(Schedule().string());
  WebRun run = Run(Request("SSList"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  std::vector<std::string> body{"[SYSTEM]"};
  const std::string none = "0,0,0,0,0,0,0,0,0,0,0,0,0";
  for (int key = 47; key >= 0; --key)
    body.push_back(std::to_string(key) + "=" +
                   (key == 9 ? "0,0,1,1,1,1,1,1,1,1,1,0,0" : key == 47 ? "0,0,0,0,0,0,0,0,0,0,0,0,1" : none));
  EXPECT_EQ(run.Reply(), Reply("SSList", body));
  EXPECT_EQ(run.logLines.back(), kDone);
}

// Requests that end without a reply.
TEST_F(Wcsysinfo, FailuresSendNothing) {
  struct Row {
    const char* what;
    std::string code;
    std::function<void()> prepare;
    std::string line;
  };
  const Row rows[] = {
      {"lower case code", "vrinf", [] {}, "パラメタが誤っています。パラメタ[vrinf]"},
      {"empty code", "", [] {}, "パラメタが誤っています。パラメタ[]"},
      {"no calendar", "SCList", [&] { ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/calender/calgrp.000")); }, "システムカレンダー情報が見つかりません"},
      {"no schedule", "SSList", [&] { ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/schedule/schgrp.000")); }, "システムスケジュール情報が見つかりません"},
      {"bad schedule", "SSList",
       [&] { ASSERT_TRUE(korv::test::OwnCommonSchedule(Install(), "[ScheduleWeekDay]\r\n3=0,x,1\r\n", "lib")); },
       "スケジュールの読み込みに失敗しました.詳細: 'x' is not a valid integer value"},
      {"impossible holiday", "SCList",
       [&] {
         ASSERT_TRUE(korv::test::OwnCommonCalendar(
             Install(), "[WeekDay]\r\nWeekDay=0,0,0,0,0,0,0\r\n[Days]\r\n20261301=1\r\n20260101=1\r\n", "lib"));
       },
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.prepare();
    WebRun run = Run(Request(r.code));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(run.replies.empty());
    EXPECT_TRUE(fs::is_empty(korv::test::WebOutBox(Install())));
    if (!r.line.empty()) EXPECT_TRUE(run.Logged(r.line)) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.logLines.back(), kFailed);
    EXPECT_TRUE(run.Logged("ファイル " + run.requestPath.string() + " を削除しました"));
  }
}

// The frame's own rows, shown once on this program.
TEST_F(Wcsysinfo, DebugSwitchKeepsTheRequestOfAFailedRunOnly) {
  korv::test::SetWebDebug(true);
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/calender/calgrp.000"));
  WebRun failed = Run(Request("SCList"));
  EXPECT_EQ(failed.exitCode, 255);
  EXPECT_TRUE(fs::exists(failed.requestPath));
  EXPECT_EQ(failed.logLines.back(), kFailed);
  for (const std::string& l : failed.logLines) EXPECT_EQ(l.find("削除"), std::string::npos) << l;
  WebRun ok = Run(Request("VRInf"));
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_FALSE(fs::exists(ok.requestPath));

  WebRun none = korv::test::RunWebProgram(Install(), "wcsysinfo", "", "wcreq.txt", {}, true);
  EXPECT_EQ(none.exitCode, 255);
  EXPECT_EQ(none.logLines, (std::vector<std::string>{kStart, "パラメタが指定されていません", kFailed}));
}

}  // namespace
