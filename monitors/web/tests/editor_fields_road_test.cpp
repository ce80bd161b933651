// Each field the web service monitor editor's class saves for a group, and
// the list's common fields, given a value other than its default and
// followed to the running service tree on an installation korvinit made:
// lighttpd answers on one end of a veth pair, curl asks from a namespace at
// the other end, one group per row in one websrvmon.dat, one start; each
// row checks what the editor said the field does (the mail, its recipient
// and text, the answers taken or left, the held notice, the thread's
// priority).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "WebSrvMonDat.h"
#include "cascdat.h"
#include "korv/test/installedtree.h"
#include "devsim/devsim.h"
#include "webtest.h"

namespace korv::webmon::test {
namespace {

namespace fs = std::filesystem;
using korv::test::SinkMail;
using korv::test::WaitFor;
using namespace std::chrono_literals;

const char* kPage =
    "<html><head><title>Welcome to the shop</title></head><body>Sorry, out of stock today.</body></html>\n";
const char* kCgi =
    "#!/bin/sh\n"
    "printf 'Status: 500 Internal Server Error\\r\\nContent-Type: text/html\\r\\n\\r\\n'\n"
    "printf '<html><head><title>Down for maintenance</title></head><body>later</body></html>\\n'\n";

class WebEditorFieldsRoad : public korv::test::InstalledTreeTest {
 protected:
  void SetUp() override {
    InstalledTreeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    far_ = std::make_unique<devsim::FarEnd>("wef", "10.89.0.1", "10.89.0.2");
    ASSERT_TRUE(far_->Ok());
    site_ = korv::test::LighttpdPeer::StartSite(inst_->Base() / "www", "10.89.0.1", 80,
                                                {{"/index.html", kPage}, {"/fail.cgi", kCgi}});
    ASSERT_TRUE(site_);
  }
  void TearDown() override {
    InstalledTreeTest::TearDown();
    site_.reset();
    far_.reset();
  }
  std::string Lib() const { return (Install() / "lib" / "WebSrvMon").string(); }
  std::string MonitorLogs() const {
    return "== public\n" + PublicLog() + "== filter\n" + DebugLog("kvwebdbgfil.log") + Logs({"smain.log"});
  }
  // A group on the server's address and port 80 for answers to the far end,
  // mailing its own address with the operator's own text, saved through
  // the editor's class.
  std::unique_ptr<TKorvWebSrvmonGrp> Group(const std::string& id) {
    auto g = std::make_unique<TKorvWebSrvmonGrp>(Lib());
    g->Id = id;
    g->InterfaceString = "10.89.0.1";
    g->SrcPort = "80";
    g->DstAddr = "10.89.0.2";
    g->UseMail = true;
    auto m = std::make_unique<TKorvNotifyMail>();
    m->Address = Address(id);
    m->MessageFile = text_;
    g->MailList.Add(std::move(m));
    return g;
  }
  static void Status(TKorvWebSrvmonGrp& g, const std::string& code, int type = 0, int active = 1) {
    g.AddFilter(active, "<httpcode>", "</httpcode>", "~errorcode~", code, type);
  }
  static void Title(TKorvWebSrvmonGrp& g, const std::string& word, int type = 0, int active = 1) {
    g.AddFilter(active, "<title>", "</title>", "~title~", word, type);
  }
  // The nice values of the threads of the installation's running program.
  std::vector<int> ThreadNice(const std::string& program) const {
    std::vector<int> out;
    std::error_code ec;
    const fs::path exe = Install() / "program" / program;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
      std::error_code e2;
      if (fs::read_symlink(p.path() / "exe", e2) != fs::canonical(exe, e2)) continue;
      for (const auto& t : fs::directory_iterator(p.path() / "task", e2)) {
        std::ifstream in(t.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        // Fields after the name: state is the 3rd of the line, nice the 19th.
        for (int i = 3; i <= 19 && rest >> field; ++i)
          if (i == 19) out.push_back(std::stoi(field));
      }
    }
    return out;
  }

  std::unique_ptr<devsim::FarEnd> far_;
  std::unique_ptr<korv::test::LighttpdPeer> site_;
  std::string text_;
};

TEST_F(WebEditorFieldsRoad, EveryGroupFieldActsAsTheEditorSaid) {
  text_ = (Install() / "webmail.txt").string();
  korv::test::WriteFileBytes(text_, Cp932Lines("Subject: web ~WebSrvMonGroupName~\n\n"
                                               "~WebSrvMonExplanation~|~WebSrvMonDataToPort~|"
                                               "~WebSrvMonMatchFilterString~\n"));
  {
    TKorvWebSrvmonGrpList list(Lib());
    list.LoadCommonSettings();
    // Not the default (normal): the capture threads run at high priority.
    list.ProcPriority = 1;
    list.SaveCommonSettings();
  }
  // FilterAllType 1 "any of" against 0 "all of", on the same two
  // conditions (the title holds Welcome; the status is 404).
  {
    auto g = Group("anyof");
    g->Comment = "どれか";
    g->FilterAllType = 1;
    // UseCommand with one command: run on each match.
    g->UseCommand = true;
    auto c = std::make_unique<TKorvNotifyCmd>();
    c->Command = "/usr/bin/touch";
    c->Parameters = (Install() / "anyof.mark").string();
    g->CmdList.Add(std::move(c));
    Title(*g, "Welcome");
    Status(*g, "404");
    g->Save();
  }
  {
    auto g = Group("allof");
    Title(*g, "Welcome");
    Status(*g, "404");
    g->Save();
  }
  // Fil_Active 0: the condition is left out (alone it would fail the
  // index page).
  {
    auto g = Group("inactive");
    Title(*g, "maintenance", 0, 0);
    Title(*g, "Welcome");
    g->Save();
  }
  // DstPort: only answers to the far end's port 45123; Fil_Type 1
  // "does not contain".
  {
    auto g = Group("dstport");
    g->DstPort = "45123";
    Status(*g, "500", 1);
    g->Save();
  }
  // SrcAddr: answers from another server only.
  {
    auto g = Group("srcaddr");
    g->SrcAddr = "10.89.0.9";
    Status(*g, "200");
    g->Save();
  }
  // ScheduleType 1 with the group's own closed schedule: held back.
  {
    auto g = Group("closed");
    g->ScheduleType = 1;
    g->Schedule = ClosedAllDay();
    Status(*g, "500");
    g->Save();
  }
  // CalendarType 1 with the group's own calendar, under a schedule closed
  // on working days: every day a working day holds the group back, every
  // day a day off lets it through.
  for (const bool off : {false, true}) {
    auto g = Group(off ? "offcal" : "workcal");
    g->CalendarType = 1;
    g->Calendar = EveryDay(off);
    g->ScheduleType = 1;
    g->Schedule = ClosedOn(korv::DayType::WorkingDay);
    Status(*g, "500");
    g->Save();
  }
  // UseNet, NetIDEntry, NetMessage, NetNotifyID: the installation's own
  // net mails the group's text with its notice ID.
  {
    auto g = Group("net");
    g->UseMail = false;
    g->MailList.FreeAll();
    g->UseNet = true;
    g->NetIDList = {"0001"};
    g->NetMessage = (Install() / "netmail.txt").string();
    korv::test::WriteFileBytes(g->NetMessage,
                               Cp932Lines("Subject: web net ~WebSrvMonGroupName~\n\n連絡網 通知ID: ~id2~\n"));
    g->NetNotifyID = "4321";
    Status(*g, "500");
    g->Save();
  }

  StartService();
  ASSERT_TRUE(WaitFor([] { return Count(PublicLog(), "2055-I") == 9; }, 60s)) << MonitorLogs();
  ASSERT_TRUE(WaitFor([] { return DebugLog("kvwebdbgcap.log").find("Capture device [wef0]") != std::string::npos; }, 20s))
      << DebugLog("kvwebdbgcap.log");
  EXPECT_EQ(far_->Curl("http://10.89.0.1/index.html", inst_->Base(), 45123), "200");
  EXPECT_EQ(far_->Curl("http://10.89.0.1/fail.cgi", inst_->Base()), "500");
  EXPECT_EQ(far_->Curl("http://10.89.0.1/index.html", inst_->Base(), 45124), "200");

  // anyof twice (both index pages), inactive twice, dstport once, net
  // once, offcal once.
  const auto mails = Mails(7);
  ASSERT_EQ(mails.size(), 7u) << MonitorLogs();
  for (const char* held : {"2064-I [closed]", "2064-I [workcal]"})
    ASSERT_TRUE(WaitFor([&] { return PublicLog().find(held) != std::string::npos; }, 30s)) << MonitorLogs();
  std::this_thread::sleep_for(5s);
  const auto all = Mails(0, 0);
  EXPECT_EQ(all.size(), 7u) << MonitorLogs();
  EXPECT_EQ(BodiesTo(all, "offcal").size(), 1u);
  EXPECT_TRUE(BodiesTo(all, "workcal").empty());

  const auto anyof = BodiesTo(all, "anyof");
  ASSERT_EQ(anyof.size(), 2u) << MonitorLogs();
  EXPECT_EQ(anyof[0].rfind("どれか|", 0), 0u) << anyof[0];
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Install() / "anyof.mark"); }, 20s)) << MonitorLogs();
  EXPECT_NE(PublicLog().find("2062-I [anyof] コマンドを実行しました。"), std::string::npos) << MonitorLogs();
  EXPECT_TRUE(BodiesTo(all, "allof").empty());
  EXPECT_EQ(BodiesTo(all, "inactive").size(), 2u);
  const auto dstport = BodiesTo(all, "dstport");
  ASSERT_EQ(dstport.size(), 1u) << MonitorLogs();
  EXPECT_EQ(dstport[0].rfind("|45123|", 0), 0u) << dstport[0];
  EXPECT_TRUE(BodiesTo(all, "srcaddr").empty());
  EXPECT_TRUE(BodiesTo(all, "closed").empty());
  bool net = false;
  for (const SinkMail& m : all)
    if (m.subject == "web net net") {
      net = true;
      EXPECT_NE(m.body.find("連絡網 通知ID: 4321"), std::string::npos) << m.body;
    }
  EXPECT_TRUE(net) << MonitorLogs();
  // ProcPriority high: a capture thread runs at nice -10.
  const auto nice = ThreadNice("webcapture");
  EXPECT_NE(std::find(nice.begin(), nice.end(), -10), nice.end()) << ::testing::PrintToString(nice);
}

// The list's common calendar and schedule set (the dialog's types through
// the list class, its files through the calendar and schedule classes):
// every day a working day, closed on working days. A group without its own
// schedule is held back; a group's own open schedule stands over it.
TEST_F(WebEditorFieldsRoad, TheCommonCalendarAndScheduleHoldBackAGroupWithoutItsOwn) {
  text_ = (Install() / "webmail.txt").string();
  korv::test::WriteFileBytes(text_, Cp932Lines("Subject: web ~WebSrvMonGroupName~\n\nbody\n"));
  {
    TKorvWebSrvmonGrpList list(Lib());
    list.LoadCommonSettings();
    list.CalendarType = 1;
    list.ScheduleType = 1;
    EveryDay(false)->SaveToFile(KorvJoinPath(Lib(), kWebSrvMonCalendarFile));
    ClosedOn(korv::DayType::WorkingDay)->SaveToFile(KorvJoinPath(Lib(), kWebSrvMonScheduleFile));
    list.SaveCommonSettings();
  }
  {
    auto g = Group("common");
    Status(*g, "500");
    g->Save();
  }
  {
    auto g = Group("own");
    g->ScheduleType = 1;
    g->Schedule = std::make_unique<TKorvMonSchedule>();  // open every hour
    Status(*g, "500");
    g->Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([] { return Count(PublicLog(), "2055-I") == 2; }, 60s)) << MonitorLogs();
  ASSERT_TRUE(WaitFor([] { return DebugLog("kvwebdbgcap.log").find("Capture device [wef0]") != std::string::npos; }, 20s))
      << DebugLog("kvwebdbgcap.log");
  EXPECT_EQ(far_->Curl("http://10.89.0.1/fail.cgi", inst_->Base()), "500");
  const auto mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << MonitorLogs();
  EXPECT_EQ(mails[0].subject, "web own");
  ASSERT_TRUE(WaitFor([] { return PublicLog().find("2064-I [common]") != std::string::npos; }, 30s)) << MonitorLogs();
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(Mails(0, 0).size(), 1u) << MonitorLogs();
}

}  // namespace
}  // namespace korv::webmon::test
