// Every field the driver monitor group editor saves, given a value other
// than its default through the editor's class on an installation korvinit
// made, acted on by the real service tree in a network namespace of the
// test's own: the modules of a module tree of the test's own (the driver
// list's root, as KORVANE_MODULE_ROOT names it) load, unload, appear and
// go; the real line daemon mails through the installation's mail server
// port to an SMTP sink, each mail read with Python's email package. One
// group per row, one start for them all.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DrvProcDat.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/monitorroad.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;
using namespace std::chrono_literals;

using Mail = korv::test::RoadMail;

// The driver list's root is a module tree of the test's own.
class DrvEditorFieldsRoad : public korv::test::MonitorTreeRoad {
 protected:
  void SetUp() override {
    MonitorTreeRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = Base() / "modroot";
    mods_ = root_ / "lib/modules/6.1.0-test";
    fs::create_directories(mods_);
    fs::create_directories(root_ / "proc/sys/kernel");
    WriteFileBytes(root_ / "proc/sys/kernel/osrelease", "6.1.0-test\n");
  }
  void TearDown() override {
    MonitorTreeRoad::TearDown();
    ::unsetenv("KORVANE_MODULE_ROOT");
  }
  std::string OpLog() const { return Log("Drvcmon.log"); }
  // The module tree: installed modules (modules.dep) and loaded ones.
  void Modules(const std::vector<std::string>& installed, const std::vector<std::string>& loaded) {
    std::string dep, live;
    for (const auto& m : installed) dep += "kernel/t/" + m + ".ko:\n";
    for (const auto& m : loaded) live += m + " 16384 0 - Live 0x0\n";
    WriteFileBytes(mods_ / "modules.dep", dep);
    WriteFileBytes(root_ / "proc/modules", live);
  }
  void StartTree() {
    ::setenv("KORVANE_MODULE_ROOT", root_.c_str(), 1);
    StartService();
  }
  std::vector<std::string> SubjectsTo(const std::string& to) {
    std::vector<std::string> out;
    for (const Mail& m : MailsTo(to)) out.push_back(m.subject);
    return out;
  }

  fs::path root_, mods_;
};

void MailTo(TKorvDrvmonGrp& g, const std::string& address, const std::string& file = {}) {
  g.UseMail = true;
  auto m = std::make_unique<TKorvDrvmonMail>();
  m->Address = address, m->MessageFile = file;
  g.MailList.Add(std::move(m));
}

struct Row {
  std::string name;
  std::vector<std::string> drivers;  // DriverList
  std::function<void(TKorvDrvmonGrp&)> set;
};

// Before: alpha, beta, delta, zeta, eta, theta, iota, kappa installed, beta
// loaded. After: gamma installed, delta gone; alpha, zeta, eta, theta, iota,
// kappa and eps (not on file, new) loaded, beta unloaded.
TEST_F(DrvEditorFieldsRoad, EachSavedFieldIsWhatTheRunningMonitorDoes) {
  const fs::path ran = Base() / "ran";
  fs::create_directories(ran);
  const fs::path ownMail = Install() / "lib" / "own_dmail.txt";
  const fs::path ownNet = Install() / "lib" / "own_dnet.txt";
  WriteCp932(ownMail, "Subject: 開始 ~DriverID~ ~DrvMethod~\n\n~DriverName~\n");
  WriteCp932(ownNet, "Subject: 網 ~DriverID~ ~DrvMethod~\n\n~DriverName~\n");
  const std::vector<Row> rows = {
      // DrvMonType 0, DriverList, a mail entry with its own message file.
      {"start", {"alpha"}, [&](TKorvDrvmonGrp& g) { g.DrvMonType = 0, MailTo(g, "start@example.org", ownMail.string()); }},
      // DrvMonType 1, 2, 3 and -1; the standard text.
      {"stop", {"beta"}, [](TKorvDrvmonGrp& g) { g.DrvMonType = 1, MailTo(g, "stop@example.org"); }},
      {"add", {}, [](TKorvDrvmonGrp& g) { g.DrvMonType = 2, MailTo(g, "add@example.org"); }},
      {"delete", {"delta"}, [](TKorvDrvmonGrp& g) { g.DrvMonType = 3, MailTo(g, "del@example.org"); }},
      {"all", {"alpha", "beta"}, [](TKorvDrvmonGrp& g) { g.DrvMonType = -1, MailTo(g, "all@example.org"); }},
      // MonAddDrv: a start of a driver new since the last look, not listed.
      {"newmod", {"delta"},
       [](TKorvDrvmonGrp& g) { g.DrvMonType = 0, g.MonAddDrv = true, MailTo(g, "newmod@example.org"); }},
      {"nonew", {"delta"}, [](TKorvDrvmonGrp& g) { g.DrvMonType = 0, MailTo(g, "nonew@example.org"); }},
      // UseNet, NetID (the installation's net), NetMailFile.
      {"net", {"zeta"},
       [&](TKorvDrvmonGrp& g) { g.DrvMonType = 0, g.UseNet = true, g.NetID = "0001", g.NetMailFile = ownNet.string(); }},
      // UseCommand, ExeMethod 1 (run by the monitor), the command's parameter with a variable.
      {"cmd", {"eta"},
       [&](TKorvDrvmonGrp& g) {
         g.DrvMonType = 0, g.UseCommand = true, g.ExeMethod = 1;
         auto c = std::make_unique<TKorvDrvmonExCmd>();
         c->Command = "/usr/bin/touch", c->Parameter = (ran / "drv-~DriverID~").string();
         g.CommandList.Add(std::move(c));
       }},
      // ScheduleType 1 with every hour left unwatched: held back.
      {"schedule", {"theta"},
       [](TKorvDrvmonGrp& g) {
         g.DrvMonType = 0, MailTo(g, "sch@example.org");
         g.ScheduleType = 1, g.Schedule = ClosedAllDay();
       }},
  };
  const std::vector<Row> dayRows = {
      {"calendar", {"iota"}, [](TKorvDrvmonGrp& g) { g.DrvMonType = 0, MailTo(g, "cal@example.org"), OwnDays(g, true); }},
      {"workday", {"kappa"}, [](TKorvDrvmonGrp& g) { g.DrvMonType = 0, MailTo(g, "work@example.org"), OwnDays(g, false); }},
  };
  const std::string folder = KorvJoinPath(TKorvRegDat::GetLibDir(), "DrvMon");
  {
    // Not the defaults: a look every second after a wait of one, so the
    // test need not wait minutes.
    TKorvDrvmonGrpList common(folder);
    common.MonitorInterval = 1;
    common.MonWaitTime = 1;
    common.SaveCommonSettings();
    // The list's dialog once saved a common schedule with no hour watched,
    // then was set to "none" (ScheduleType 0): the file stays, and a group
    // without its own is not held back by it.
    ClosedAllDay()->SaveToFile(KorvJoinPath(folder, "schdrv.000"));
  }
  std::vector<const Row*> all;
  for (const Row& r : rows) all.push_back(&r);
  for (const Row& r : dayRows) all.push_back(&r);
  for (const Row* rp : all) {
    const Row& r = *rp;
    TKorvDrvmonGrp g(folder);
    g.Id = r.name;
    for (const auto& d : r.drivers) g.DriverList.Add(std::make_unique<TKorvDrvmonMonDrv>(d, d));
    r.set(g);
    g.Save();
  }
  Modules({"alpha", "beta", "delta", "zeta", "eta", "theta", "iota", "kappa"}, {"beta"});
  StartTree();
  ASSERT_TRUE(WaitFor([&] { return Log("drvmndbg.log").find("Now Driver Count = 8") != std::string::npos; }, 60s))
      << Logs() << Log("smain.log");
  EXPECT_NE(OpLog().find("1069-I 監視を開始するまで1 秒間待機します"), std::string::npos) << OpLog();
  std::this_thread::sleep_for(1500ms);
  Modules({"alpha", "beta", "gamma", "zeta", "eta", "theta", "iota", "kappa"},
          {"alpha", "zeta", "eta", "theta", "eps", "iota", "kappa"});

  auto mailedTo = [&](const std::string& to, const std::string& subject) {
    return WaitFor(
        [&] {
          for (const auto& s : SubjectsTo(to))
            if (s == subject) return true;
          return false;
        },
        120s);
  };
  EXPECT_TRUE(mailedTo("start@example.org", "開始 alpha 開始")) << MailList() << Logs();
  EXPECT_TRUE(mailedTo("stop@example.org", "ドライバ監視 beta 停止")) << MailList() << Logs();
  EXPECT_TRUE(mailedTo("add@example.org", "ドライバ監視 gamma 追加")) << MailList() << Logs();
  EXPECT_TRUE(mailedTo("del@example.org", "ドライバ監視 delta 削除")) << MailList() << Logs();
  EXPECT_TRUE(mailedTo("all@example.org", "ドライバ監視 alpha 開始")) << MailList() << Logs();
  EXPECT_TRUE(mailedTo("all@example.org", "ドライバ監視 beta 停止")) << MailList() << Logs();
  EXPECT_TRUE(mailedTo("newmod@example.org", "ドライバ監視 eps 開始（追加）")) << MailList() << Logs();
  EXPECT_TRUE(MailedAbout("網 zeta 開始")) << MailList() << Logs();
  EXPECT_TRUE(WaitFor([&] { return fs::exists(ran / "drv-eta"); }, 60s)) << Logs();
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("1062-I [schedule]") != std::string::npos; }, 30s)) << OpLog();
  // The calendar gives the day's type, the schedule the hours of each type.
  EXPECT_TRUE(mailedTo("work@example.org", "ドライバ監視 kappa 開始")) << MailList() << Logs();
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("1062-I [calendar]") != std::string::npos; }, 30s)) << OpLog();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(SubjectsTo("sch@example.org").empty()) << MailList();
  EXPECT_TRUE(SubjectsTo("cal@example.org").empty()) << MailList();
  EXPECT_TRUE(SubjectsTo("nonew@example.org").empty()) << MailList();
  // The all-changes group is never told of an addition.
  for (const auto& s : SubjectsTo("all@example.org")) EXPECT_NE(s, "ドライバ監視 gamma 追加") << s;
}

}  // namespace
