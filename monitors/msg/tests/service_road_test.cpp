// The message monitor on the service's road: korvanesvc starts alertcore,
// which starts msgmonsvc (its definition file has a group) and the command
// queue receiver; a line appended to a watched log becomes a dialcmd mail
// request that alertcore hands to the line daemon double.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "korvrecords/mrb.h"
#include "msgmon_fixture.h"

namespace msgmontest {
namespace {

using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

class ServiceRoad : public MsgMonTest {
 protected:
  void SetUp() override {
    MsgMonTest::SetUp();
    program_ = Install() / "program";
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
        {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"msgmonsvc", "msgmonsvc"}};
    for (auto& [from, to] : files)
      fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    MsgMonTest::TearDown();
  }
  std::string SmainLog() const { return ReadUtf8(Install() / "log" / "smain.log"); }
  std::string DaemonLog() const { return ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); }

  fs::path program_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(ServiceRoad, AppendedLineReachesTheLineDaemonAsAMailRequest) {
  const fs::path log = Install() / "watch/app.log";
  korv::test::WriteFileBytes(log, "ERROR already there\n");
  // The group's first file is a FIFO without a writer: it must not hold up
  // the second file, nor the stop.
  const fs::path fifo = Install() / "watch/fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteDat("[_$MsgMonCmn]\nCalendarType=0\n[grp]\nId=road\nMonitorInterval=1\nCount=2\nEntry0=_$MsgMonStr_grp_0\n"
           "Entry1=_$MsgMonStr_grp_1\nUseMail=1\nMailAddr=ops@example.com\n"
           "[_$MsgMonStr_grp_0]\nFileName=" + fifo.string() + "\nCount=1\nEntry0=ERROR,0,0\n"
           "[_$MsgMonStr_grp_1]\nFileName=" + log.string() + "\nCount=1\nEntry0=ERROR,0,0\n");
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  ASSERT_TRUE(WaitFor([&] { return SmainLog().find("main loop start.") != std::string::npos; },
                      std::chrono::seconds(30)))
      << SmainLog();
  // alertcore started the monitor; its first cycle is past.
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("420-I") != std::string::npos; }, std::chrono::seconds(30)))
      << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("GroupID=[road]") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  {
    std::ofstream out(log, std::ios::app);
    out << "ERROR disk array degraded\n";
  }
  ASSERT_TRUE(WaitLog("423-I [road] メール に発信しました。", 1, 30)) << OpLog() << DebugLog();
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL);
  ASSERT_TRUE(WaitFor([&] { return DaemonLog().find(mail) != std::string::npos; }, std::chrono::seconds(30)))
      << DaemonLog() << SmainLog();
  EXPECT_EQ(Count(OpLog(), "422-I"), 1u) << OpLog();
  EXPECT_EQ(Count(OpLog(), "already there"), 0u);
  EXPECT_NE(DebugLog().find("I/O error.File=[" + fifo.string() + "] m_lOsError=[22]"), std::string::npos);
  const auto t0 = std::chrono::steady_clock::now();
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(SmainLog().find("TeminateProcess(msgmonsvc"), std::string::npos) << SmainLog();
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("421-I") != std::string::npos; })) << OpLog();
}

}  // namespace
}  // namespace msgmontest
