// The service's child programs across real processes: korvanesvc starts
// alertcore, which starts the stand-in programs its definition files ask
// for, applies the rule of each program's exit code and ends them all at
// stop.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

class ChildrenRoad : public korv::test::KorvTest {
 public:
  void SetUp() override {
    KorvTest::SetUp();
    program_ = Install() / "program";
    for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                            std::pair{"alertcore_linedouble", "linedaemon"}})
      fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    standin_ = inst_->Base() / "standin";
    fs::create_directories(standin_);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }

  // The stand-in under a program's name (beside the service), with one plan
  // line per start.
  void Prog(const std::string& name, const std::vector<std::string>& plan) {
    fs::create_symlink(BuiltProgram("children_standin"), program_ / name);
    std::string text;
    for (const auto& l : plan) text += l + "\n";
    korv::test::WriteFileBytes(standin_ / (name + ".plan"), text);
  }
  void Def(const std::string& rel, const std::string& text) {
    const fs::path p = Install() / "lib" / rel;
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, text);
  }
  void Start(uint32_t stopBoundMs) {
    korv::SpawnOptions opt;
    opt.env = {{"KORV_STANDIN_DIR", standin_.string()},
               {"KORV_TEST_CHILD_STOP_BOUND_MS", std::to_string(stopBoundMs)}};
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(LogHas("main loop start.")) << SmainLog();
  }
  int Stop() {
    svc_->Kill(SIGTERM);
    auto st = svc_->Wait(60000);
    return st ? st->ShellCode() : -1;
  }

  std::string SmainLog() const { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smain.log")); }
  std::string Journal() const { return ReadFileBytes(standin_ / "journal"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  bool LogHas(const std::string& what, size_t times = 1) {
    return WaitFor([&] { return Count(SmainLog(), what) >= times; }, std::chrono::seconds(20));
  }
  bool JournalHas(const std::string& what, size_t times = 1) {
    return WaitFor([&] { return Count(Journal(), what) >= times; }, std::chrono::seconds(20));
  }

  fs::path program_, standin_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(ChildrenRoad, DefinitionsDecideRulesRestartAndTheStopEndsThemAll) {
  // procmonsvc has a group and ignores the console control event and the
  // stop event; devmonsvc fails once with 1 (its rule: start again with
  // "-R") and then runs until the console control event; filemonsvc is installed but has
  // no group: not started. The programs that always run are not installed.
  Def("ProcMon/ProcMon.dat", "[_$ProcMonCmn]\r\nX=1\r\n[grp1]\r\nY=1\r\n");
  Def("DevMon/DevMon.dat", "[SERVICE]\r\nEntryCount=1\r\n");
  Def("FileMon/FileMon.dat", "[_$FileMonCmn]\r\nX=1\r\n");
  Prog("procmonsvc", {"run noint nostop"});
  Prog("devmonsvc", {"exit 1", "run nostop"});
  Prog("filemonsvc", {"run"});
  Start(1500);

  ASSERT_TRUE(JournalHas("devmonsvc start -R")) << Journal() << SmainLog();
  ASSERT_TRUE(JournalHas("procmonsvc running")) << Journal();
  EXPECT_TRUE(LogHas("alertcore:devmonsvc.exe rc=[1]")) << SmainLog();
  EXPECT_TRUE(LogHas("alertcore:Restart devmonsvc.exe."));
  EXPECT_EQ(Count(Journal(), "filemonsvc"), 0u);
  const std::string log = SmainLog();
  EXPECT_NE(log.find("filemonsvc.exe not executed."), std::string::npos);
  for (const char* absent : {"mncmdsvc.exe not installed", "korvaned.exe not installed"})
    EXPECT_EQ(Count(log, absent), 1u) << absent;
  // Nothing asks for these: not started, installed or not.
  for (const char* unasked : {"mdnmonsvc.exe not executed.", "ipphonesvc.exe not executed."})
    EXPECT_EQ(Count(log, unasked), 1u) << unasked;

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Stop(), 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  // devmonsvc ended on the console control event; procmonsvc was killed
  // once the bound had passed.
  EXPECT_TRUE(JournalHas("devmonsvc sigint")) << Journal();
  EXPECT_EQ(Count(Journal(), "procmonsvc sigint"), 0u) << Journal();
  const std::string end = SmainLog();
  EXPECT_NE(end.find("dmain_term:GenerateConsoleCtrlEvent(CTRL_C)"), std::string::npos) << end;
  EXPECT_NE(end.find("dmain_term:TeminateProcess(procmonsvc.exe:0)"), std::string::npos) << end;
  EXPECT_EQ(end.find("TeminateProcess(devmonsvc.exe"), std::string::npos);
  EXPECT_NE(end.find("dmain_term:Termination Process. All Ended."), std::string::npos);
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(end, "main process ended."), 1u);
}

TEST_F(ChildrenRoad, AProgramWhoseRuleSaysEndStopsTheService) {
  // devmonsvc's rule for any exit code but 1 is the end of the service.
  Def("DevMon/DevMon.dat", "[SERVICE]\r\nEntryCount=1\r\n");
  Prog("devmonsvc", {"exit 3"});
  Start(1500);
  ASSERT_TRUE(LogHas("alertcore:devmonsvc.exe rc=[3]")) << SmainLog();
  ASSERT_TRUE(LogHas("dmain_errp:func=devmonsvc")) << SmainLog();
  ASSERT_TRUE(LogHas("main process ended.")) << SmainLog();
  EXPECT_EQ(Count(SmainLog(), "alertcore:Restart devmonsvc.exe."), 0u);
}

TEST_F(ChildrenRoad, AnInstalledProgramThatCannotStartEndsTheService) {
  // The file is there but is no program: unlike a program that is not
  // installed at all, this ends the service.
  Def("ProcMon/ProcMon.dat", "[_$ProcMonCmn]\r\nX=1\r\n[grp1]\r\nY=1\r\n");
  korv::test::WriteFileBytes(program_ / "procmonsvc", "not a program\n");
  fs::permissions(program_ / "procmonsvc", fs::perms::owner_read | fs::perms::owner_write);
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  ASSERT_TRUE(LogHas("dmain_errp:func=execl")) << SmainLog();
  ASSERT_TRUE(LogHas("main process ended.")) << SmainLog();
  EXPECT_EQ(Count(SmainLog(), "main loop start."), 0u);
}

TEST_F(ChildrenRoad, ALineDaemonThatEndsIsNotStartedAgain) {
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Port\\1", k),
              korv::reg::Status::Ok);
    k->SetDword("ModemType", 0);
    k->SetDword("PortType", 2);
  }
  Start(1500);
  const fs::path log1 = SysRoot() / "linedouble" / "daemon1.log";
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(log1).find("setup completed") != std::string::npos; },
                      std::chrono::seconds(20)));
  const std::string first = ReadFileBytes(log1);
  const size_t at = first.find("pgid=");
  ASSERT_NE(at, std::string::npos);
  // The daemon's own pid is in the service's log.
  const std::string log = SmainLog();
  const size_t p = log.find("exec_modem_d:CreateProcess.ProcessID=");
  ASSERT_NE(p, std::string::npos) << log;
  const pid_t daemon = std::atoi(log.c_str() + p + std::strlen("exec_modem_d:CreateProcess.ProcessID="));
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGKILL), 0);
  // Its pipe ends: the failed read or select stops the service (or, when its
  // end is seen first, the port is closed); either way it is never started again.
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string l = SmainLog();
        return l.find("dmain_errp:func=read") != std::string::npos ||
               l.find("dmain_errp:func=select") != std::string::npos ||
               l.find("port=[1] terminated.") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << SmainLog();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Count(ReadFileBytes(log1), "start 001 COM1"), 1u) << ReadFileBytes(log1);
  EXPECT_EQ(Count(SmainLog(), "exec_modem_d:CreateProcess.ProcessID="), 2u) << "only the first start of both daemons";
  if (svc_->IsRunning()) {
    EXPECT_EQ(Stop(), 0);
  }
  EXPECT_EQ(Count(ReadFileBytes(log1), "start 001 COM1"), 1u);
}

}  // namespace
