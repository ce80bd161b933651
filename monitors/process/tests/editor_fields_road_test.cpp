// Every field the process monitor group editor saves, given a value other
// than its default through the editor's class on an installation korvinit
// made, acted on by the real service tree in a network namespace of the
// test's own: watched processes (copies of sleep under names of their own)
// start and end, the real line daemon mails through the installation's mail
// server port to an SMTP sink, each mail read with Python's email package.
// One group per row, one start for them all.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
using namespace std::chrono_literals;

using Mail = korv::test::RoadMail;

class ProcEditorFieldsRoad : public korv::test::MonitorTreeRoad {
 protected:
  void TearDown() override {
    for (auto& p : procs_)
      if (p && p->IsRunning()) p->Terminate(2000, SIGKILL);
    MonitorTreeRoad::TearDown();
  }
  bool Logged(const std::string& what) const { return Logs().find(what) != std::string::npos; }
  // A copy of sleep under its own short name (a process name is its first
  // fifteen characters).
  fs::path Program(const std::string& name) {
    const fs::path p = Base() / "bin" / name;
    fs::create_directories(p.parent_path());
    fs::copy_file("/bin/sleep", p, fs::copy_options::overwrite_existing);
    return p;
  }
  korv::Process* Run(const fs::path& program) {
    korv::SpawnOptions opt;
    procs_.push_back(korv::Process::Spawn({program.string(), "300"}, opt));
    EXPECT_TRUE(procs_.back());
    return procs_.back().get();
  }

  std::vector<std::unique_ptr<korv::Process>> procs_;
};

struct Row {
  std::string name;     // the group's Id
  std::string process;  // the watched program's name
  std::function<void(TKorvPrmonGrp&)> set;
};

TEST_F(ProcEditorFieldsRoad, EachSavedFieldIsWhatTheRunningMonitorDoes) {
  const std::string tag = std::to_string(::getpid() % 100000);
  const fs::path ran = Base() / "ran";
  fs::create_directories(ran);
  const fs::path ownMail = Install() / "lib" / "own_pmail.txt";
  const fs::path ownNet = Install() / "lib" / "own_pnet.txt";
  WriteCp932(ownMail, "Subject: 起動 ~ProcessName~\n\n~ProcessName~\n");
  WriteCp932(ownNet, "Subject: 網 ~ProcessName~\n\n~ProcessName~\n");
  const std::vector<Row> rows = {
      // ProcMonType 0, ProcessList, UseMail, MailAddr, MailFile.
      {"appear", "kpa" + tag,
       [&](TKorvPrmonGrp& g) { g.UseMail = true, g.MailAddr = "new@example.org", g.MailFile = ownMail.string(); }},
      // ProcMonType 1: an end is news; the standard text.
      {"gone", "kpg" + tag,
       [](TKorvPrmonGrp& g) { g.ProcMonType = 1, g.UseMail = true, g.MailAddr = "gone@example.org"; }},
      // UseNet, NetID (the installation's net), NetMailFile.
      {"net", "kpn" + tag,
       [&](TKorvPrmonGrp& g) { g.UseNet = true, g.NetID = "0001", g.NetMailFile = ownNet.string(); }},
      // UseCommand with a command and its parameter, the variable filled in.
      {"cmd", "kpc" + tag,
       [&](TKorvPrmonGrp& g) {
         g.UseCommand = true;
         auto c = std::make_unique<TKorvDrvmonExCmd>();
         c->Command = "/usr/bin/touch", c->Parameter = (ran / "cmd-~ProcessName~").string();
         g.CommandList.Add(std::move(c));
       }},
      // ScheduleType 1 with every hour left unwatched: held back.
      {"schedule", "kps" + tag,
       [](TKorvPrmonGrp& g) {
         g.UseMail = true, g.MailAddr = "sch@example.org";
         g.ScheduleType = 1, g.Schedule = ClosedAllDay();
       }},
      {"calendar", "kpd" + tag,
       [](TKorvPrmonGrp& g) { g.UseMail = true, g.MailAddr = "cal@example.org", OwnDays(g, true); }},
      {"workday", "kpw" + tag,
       [](TKorvPrmonGrp& g) { g.UseMail = true, g.MailAddr = "work@example.org", OwnDays(g, false); }},
      // KillProcess: the process found is ended.
      {"kill", "kpk" + tag,
       [](TKorvPrmonGrp& g) { g.KillProcess = true, g.UseMail = true, g.MailAddr = "kill@example.org"; }},
  };
  const std::string folder = KorvJoinPath(TKorvRegDat::GetLibDir(), "ProcMon");
  {
    // Not the default: a look every second, so the test need not wait a minute.
    TKorvPrmonGrpList common(folder);
    common.MonitorInterval = 1;
    common.SaveCommonSettings();
    // The list's dialog once saved a common schedule with no hour watched,
    // then was set to "none" (ScheduleType 0): the file stays, and a group
    // without its own is not held back by it.
    ClosedAllDay()->SaveToFile(KorvJoinPath(folder, "schproc.000"));
  }
  std::map<std::string, fs::path> programs;
  for (const Row& r : rows) {
    programs[r.name] = Program(r.process);
    TKorvPrmonGrp g(folder);
    g.Id = r.name;
    g.ProcessList.Strings = {r.process};
    r.set(g);
    g.Save();
  }
  // The end-watching group's process runs before the start.
  korv::Process* gone = Run(programs["gone"]);
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Logged("Now Process Count"); }, 60s)) << Logs();
  std::this_thread::sleep_for(1500ms);
  std::map<std::string, korv::Process*> started;
  for (const Row& r : rows)
    if (r.name != "gone") started[r.name] = Run(programs[r.name]);
  gone->Terminate(2000, SIGKILL);

  auto mailed = [&](const std::string& to) { return MailedTo(to); };
  ASSERT_TRUE(mailed("new@example.org")) << MailList() << Logs();
  {
    const Mail m = MailsTo("new@example.org").front();
    EXPECT_EQ(m.subject.rfind("起動 kpa" + tag + "(", 0), 0u) << m.subject;
  }
  ASSERT_TRUE(mailed("gone@example.org")) << MailList() << Logs();
  EXPECT_NE(MailsTo("gone@example.org").front().subject.find("kpg" + tag), std::string::npos)
      << MailsTo("gone@example.org").front().subject;
  EXPECT_TRUE(WaitFor([&] { return !MailsAbout("網 kpn" + tag + "(").empty(); }, 120s)) << MailList() << Logs();
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const auto& e : fs::directory_iterator(ran))
          if (e.path().filename().string().rfind("cmd-kpc" + tag, 0) == 0) return true;
        return false;
      },
      60s))
      << Logs();
  EXPECT_TRUE(WaitFor([&] { return Logged("760-I [schedule]"); }, 30s)) << Logs();
  // The calendar gives the day's type, the schedule the hours of each type.
  EXPECT_TRUE(mailed("work@example.org")) << MailList() << Logs();
  EXPECT_TRUE(WaitFor([&] { return Logged("760-I [calendar]"); }, 30s)) << Logs();
  // kill: mailed, then ended by the monitor.
  EXPECT_TRUE(mailed("kill@example.org")) << MailList() << Logs();
  EXPECT_TRUE(WaitFor([&] { return !started["kill"]->IsRunning(); }, 30s));
  EXPECT_TRUE(Logged("763-I [kill] プロセスを強制終了しました。プロセス名[kpk" + tag + "]")) << Logs();
  // The others still run: only the kill row ends what it finds.
  EXPECT_TRUE(started["appear"]->IsRunning());
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(MailsTo("sch@example.org").empty()) << MailList();
  EXPECT_TRUE(MailsTo("cal@example.org").empty()) << MailList();
  EXPECT_EQ(MailsTo("new@example.org").size(), 1u) << MailList();
}

}  // namespace
