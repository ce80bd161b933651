// The device monitor's kinds as its settings class saves them (devmongui's
// OK), each field given a value other than the editor's default, on an
// installation korvinit made; the real service tree (korvanesvc, alertcore,
// devmonsvc, the command queue and the real line daemon) in a network
// namespace of the test's own acts on each: a mail server entry nobody
// answers is told at the first check by mail (an SMTP sink on the
// installation's mail server port, read with Python's email package) with
// the kind's own message file, the entry that answers and the entries not
// marked for the first check are not, and a kind whose own schedule is
// closed holds its notice back.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <map>
#include <thread>

#include "DevMonDat.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/installedtree.h"
#include "korv/test/mailpeers.h"
#include "korvdat.h"
#include "logcore.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace std::chrono_literals;

// The mail server of korvinit's first-run settings.
class DevMonEditorFieldsRoad : public korv::test::InstalledTreeTest {
 protected:
  static std::string Read(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  std::string Logs() const {
    return "== DevMon\n" + Read(korv::logcore::LogFilePath("DevMon")) + "== DevMonDbg\n" +
           Read(korv::logcore::LogFilePath("System", "DevMonDbg.log")) + "== Message\n" +
           Read(Install() / "log" / "Message.log") + "== smain\n" + Read(Install() / "log" / "smain.log");
  }
  std::string DebugLog() const { return Read(korv::logcore::LogFilePath("System", "DevMonDbg.log")); }
  static std::unique_ptr<TKorvDevMonItemMServ> Smtp(const std::string& comment, int port, bool first) {
    auto item = std::make_unique<TKorvDevMonItemMServ>();
    item->Comment = comment;
    item->MServType = 1;
    item->SMTPServerName = "127.0.0.1";
    item->SMTPPortNo = port;
    item->FirstNotify = first;
    return item;
  }
};

TEST_F(DevMonEditorFieldsRoad, EachKindActsAsSaved) {
  const int closed = korv::test::FreePort(), closed2 = korv::test::FreePort(), agentless = korv::test::FreePort();
  // The mail server kind's own message file, outside the installation's templates.
  const fs::path tmpl = Install() / "data" / "devrow.txt";
  korv::test::WriteFileBytes(
      tmpl, korv::codec::TextToCp932("Subject: 機器の行テスト\r\n\r\n機器が止まりました: ~Observation~\r\n"));
  const fs::path aliveTmpl = Install() / "data" / "devrow-alive.txt";
  korv::test::WriteFileBytes(
      aliveTmpl, korv::codec::TextToCp932("Subject: 機器の稼動テスト\r\n\r\n機器が動いています: ~Observation~\r\n"));
  // A picture for the desktop notice.
  const fs::path picture = Install() / "data" / "devrow.bmp";
  korv::test::WriteFileBytes(picture, std::string("BM") + std::string(60, '\0'));
  // The day kind the installation's calendar gives today; the watched
  // services' own calendar gives the other one, and their schedule closes
  // only that one: held back only when the service reads the kind's calendar.
  const fs::path installed = Install() / "lib" / "calender" / "calgrp.000";
  ASSERT_TRUE(fs::exists(installed)) << installed;
  TKorvCalender standard;
  standard.LoadFromFile(installed.string());
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  ::localtime_r(&now, &today);
  const bool standardOff = standard.IsDayOff(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
  const korv::DayType ownKind = standardOff ? korv::DayType::WorkingDay : korv::DayType::DayOff;
  {
    TKorvDevMon dm;
    try {
      dm.Load();
    } catch (const std::exception&) {
      // A new installation has no list yet: the editor starts from its defaults.
    }
    for (auto& k : dm.Kinds)
      if (!k.Items) k.Items = std::make_unique<TKorvList<TKorvDevMonItem>>();
    TKorvDevMonKindSetting& ms = dm.Kinds[kDevKindMServ];
    ms.MonitorType = 2;    // side by side (default: one after the other)
    ms.MonitorCount = 3;   // three at a time (default 5)
    ms.FirstNotify = false;
    ms.DownNetID = "0001";
    ms.DownNotifyFile = tmpl.string();
    ms.DownNotifyID = "0042";
    ms.AliveNetID = "0001";
    ms.AliveNotifyFile = aliveTmpl.string();
    ms.AliveDtopFrame = 2;
    ms.AliveDtopImage = picture.string();
    ms.Items->Add(Smtp("smtp-closed", closed, true));
    ms.Items->Add(Smtp("smtp-sink", korv::test::kInstalledSmtpPort, true));
    ms.Items->Add(Smtp("smtp-unmarked", closed2, false));
    // The watched-services kind: its own schedule closed every hour, told
    // at the first check, its down notice to the installation's net.
    TKorvDevMonKindSetting& sv = dm.Kinds[kDevKindService];
    sv.FirstNotify = true;
    sv.MonitorInterval = 2;  // every two minutes (default 1)
    sv.DownNetID = "0001";
    sv.UseCalendar = true;
    sv.Calendar = std::make_unique<TKorvCalender>();
    sv.Calendar->WeekDayOff.fill(ownKind == korv::DayType::DayOff);
    sv.UseSchedule = true;
    sv.Schedule = std::make_unique<TKorvMonSchedule>();
    for (int h = 0; h < 24; ++h) sv.Schedule->Set(h, ownKind, true);
    auto agent = std::make_unique<TKorvDevMonItemService>();
    agent->Comment = "agent-closed";
    agent->Address = "127.0.0.1";
    agent->PortNo = std::to_string(agentless);
    sv.Items->Add(std::move(agent));
    dm.Save();
  }
  StartService();

  // FirstNotify of the entries, DownNetID / AliveNetID with their message
  // files: the closed server's notice and the answering one's, each with the
  // kind's own text, filled with the observation (which names the entry).
  const auto mails = Mails(2, 180000);
  ASSERT_EQ(mails.size(), 2u) << Logs();
  std::map<std::string, std::string> bySubject;
  for (const auto& m : mails) bySubject[m.subject] = m.body;
  ASSERT_EQ(bySubject.count("機器の行テスト"), 1u) << ::testing::PrintToString(bySubject) << Logs();
  ASSERT_EQ(bySubject.count("機器の稼動テスト"), 1u) << ::testing::PrintToString(bySubject) << Logs();
  const std::string down = bySubject["機器の行テスト"], alive = bySubject["機器の稼動テスト"];
  EXPECT_NE(down.find("機器が止まりました: "), std::string::npos) << down;
  EXPECT_EQ(down.find("~Observation~"), std::string::npos) << down;
  EXPECT_NE(down.find("SMTP,127.0.0.1,SMTP接続エラー,"), std::string::npos) << down;
  EXPECT_NE(down.find(",smtp-closed"), std::string::npos) << down;
  EXPECT_NE(alive.find("機器が動いています: "), std::string::npos) << alive;
  EXPECT_NE(alive.find(",smtp-sink"), std::string::npos) << alive;
  // DownNotifyID and the desktop frame with its picture go with the requests.
  const std::string dbg = DebugLog();
  EXPECT_NE(dbg.find("-id 0042"), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("-fr2 "), std::string::npos) << dbg;

  // UseSchedule with the kind's own schedule: the agent's notice held back.
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("Notify Schedule Inhibit.") != std::string::npos; }, 120s))
      << Logs();
  // MonitorType 2 with MonitorCount 3: the mail servers checked side by side, three at a time.
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("MServMon_Parallel: Start. Count = 3") != std::string::npos; },
                      120s))
      << Logs();
  // The watched services' own interval.
  EXPECT_NE(DebugLog().find("Interval = 120000[msec]"), std::string::npos) << DebugLog();
  // Nothing else is told: the entry not marked for the first check, the held agent.
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(sink_->Messages().size(), 2u) << Logs();
  const std::string pub = Read(korv::logcore::LogFilePath("DevMon"));
  EXPECT_EQ(pub.find("1191-E"), std::string::npos) << pub;
  EXPECT_EQ(pub.find("1190-"), std::string::npos) << pub;
}

}  // namespace
