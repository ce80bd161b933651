// suspendcmd against the running service: on an installation made by the
// real korvinit, korvanesvc runs the real alertcore with the line daemon
// double; dialcmd hands in a net's notification. Each hold written by the
// real suspendcmd keeps the request from the line daemon, and its release
// lets the next one through.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class SuspendRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    program_ = Install() / "program";
    // Real copies in place of the links, so that alertcore finds its children
    // beside itself; the line daemon double takes the real daemon's place.
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"dialcmd", "dialcmd"}};
    for (const auto& [from, to] : files) {
      fs::remove(program_ / to);
      fs::copy_file(korv::test::BuiltProgram(from), program_ / to);
    }
    // The operator who logs in to suspendcmd, and the net's mail user.
    std::string pin;
    ASSERT_EQ(korv::strcipher::Encode("1234", pin), 0);
    ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "userlib.dat",
                                     "[admin]\r\npassword=" + pin + "\r\n[hanako]\r\nMailAddress1=hanako@example.com\r\n"));
    ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001", "[Settings]\r\n[0001]\r\nCount=1\r\nEntry0=hanako,2\r\n"));
    // The installation's product model asks for the login.
    fs::create_directories(Install() / "temp");
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) {
      svc_->Kill(SIGTERM);
      svc_->Wait(60000);
    }
    for (const pid_t core : korv::test::StartedPids(SmainLog())) {
      if (ReadFileBytes("/proc/" + std::to_string(core) + "/cmdline").find("alertcore") != std::string::npos)
        ::kill(-core, SIGKILL);
    }
  }
  const fs::path& Install() const { return inst_->Install(); }
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  static std::string Read(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string MessageLog() const { return Read(Install() / "log" / "Message.log"); }
  std::string DaemonLog() const { return Read(inst_->SysRoot() / "linedouble" / "daemon1.log"); }
  int Run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "run.out", true);
    o.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "run.out", true);
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return -1;
    auto st = p->Wait(30000);
    return st ? st->ShellCode() : -1;
  }
  // The real suspendcmd, logged in with the PIN on standard input.
  int Suspend(const std::vector<std::string>& args) {
    std::string cmd = "printf '1234\\n' | '" + korv::test::BuiltProgram("suspendcmd").string() + "' -u admin -p -";
    for (const std::string& a : args) cmd += " '" + a + "'";
    const int status = std::system((cmd + " > /dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Dialcmd(const std::string& id) {
    const fs::path msg = Install() / "temp" / ("msg" + std::to_string(++requests_) + ".txt");
    korv::test::WriteFileBytes(msg, "disk C: low");
    std::vector<std::string> args{"-ni", "001/0001", "-fm", msg.string(), "-v", "disk C: low"};
    if (!id.empty()) args.insert(args.begin() + 2, {"-id", id});
    return Run((program_ / "dialcmd").string(), args);
  }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  fs::path program_;
  std::unique_ptr<korv::Process> svc_;
  int requests_ = 0;
};

TEST_F(SuspendRoad, EachHoldKeepsTheNetsRequestFromTheLineUntilReleased) {
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  ASSERT_TRUE(WaitFor([&] { return SmainLog().find("main loop start.") != std::string::npos; }, std::chrono::seconds(60)))
      << SmainLog() << ReadFileBytes(inst_->Base() / "svc.out");
  const std::string heldText = "保留中のため[hanako]への";
  struct Case {
    std::vector<std::string> hold;
  } cases[] = {{{"-i", "0007"}}, {{"-n", "001/0001"}}, {{"-n", "001/all"}}, {{"-n", "all"}}, {{"-m", "MAIL"}},
               {{"-user", "hanako"}}};
  size_t sent = 0, held = 0;
  ASSERT_EQ(Dialcmd(""), 0) << Read(Install() / "log" / "dial.log");
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), "mrb type=") >= 1; }, std::chrono::seconds(60))) << DaemonLog();
  ++sent;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.hold));
    ASSERT_EQ(Suspend(c.hold), 0);
    ASSERT_EQ(Dialcmd("0007"), 0) << [&] {
      std::string all;
      for (const auto& d : {korv::logcore::LogFolder(), Install() / "log"})
        for (const auto& e : fs::directory_iterator(d))
          if (e.path().filename().string().find("dial") != std::string::npos ||
              e.path().filename().string().find("cmd") != std::string::npos)
            all += e.path().string() + "\n" + Read(e.path()) + "\n";
      return all + SmainLog();
    }();
    ++held;
    ASSERT_TRUE(WaitFor([&] { return Count(MessageLog(), heldText) >= held; }, std::chrono::seconds(60)))
        << MessageLog() << SmainLog();
    std::vector<std::string> release{"-t", "release"};
    release.insert(release.end(), c.hold.begin(), c.hold.end());
    ASSERT_EQ(Suspend(release), 0);
    ASSERT_EQ(Dialcmd("0007"), 0);
    ++sent;
    ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), "mrb type=") >= sent; }, std::chrono::seconds(60)))
        << DaemonLog() << MessageLog();
    // The held request never reached the line.
    EXPECT_EQ(Count(DaemonLog(), "mrb type="), sent);
  }
  EXPECT_EQ(Count(MessageLog(), heldText), held);
}


// The device monitor's side: on the installation as korvinit makes it,
// korvanesvc starts devmonsvc, whose mail server entry (nothing listens on
// its port) is down at the first check. Suppressed by suspendcmd, the change
// queues no request; released, the next start queues it.
class DeviceRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    std::string pin;
    ASSERT_EQ(korv::strcipher::Encode("1234", pin), 0);
    ASSERT_TRUE(korv::test::UserValue(Install(), "admin", "password", pin));
    const fs::path dat = Install() / "lib" / "DevMon" / "DevMon.dat";
    fs::create_directories(dat.parent_path());
    korv::test::WriteFileBytes(dat, "[MSERV]\r\nEntryCount=1\r\nMonitorInterval=1\r\nMonitorType=1\r\nFirstNotify=1\r\n"
                                    "DownNetID=0001\r\nAliveNetID=0001\r\nEntry_0=1,0,127.0.0.1," +
                                        std::to_string(korv::test::FreePort()) + ",0,,110,,,,110,,,smtp,1,1,1,1\r\n");
  }
  void TearDown() override { StopService(); }
  const fs::path& Install() const { return inst_->Install(); }
  std::string Log(const char* file) const {
    const fs::path p = Install() / "log" / file;
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::string DevDebug() const {
    const fs::path p = korv::logcore::LogFilePath("System", "DevMonDbg.log");
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  void StartService() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.env.emplace_back("KORV_MNCMD_HOLD", "1");  // a request stays queued where the test sees it
    svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
    ASSERT_TRUE(svc_);
  }
  void StopService() {
    if (!svc_) return;
    if (svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
  }
  int Suspend(const std::vector<std::string>& args) {
    std::string cmd = "printf '1234\\n' | '" + korv::test::BuiltProgram("suspendcmd").string() + "' -u admin -p -";
    for (const std::string& a : args) cmd += " '" + a + "'";
    const int status = std::system((cmd + " > /dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(DeviceRoad, ASuppressedMailServerQueuesNothingUntilReleased) {
  ASSERT_EQ(Suspend({"-dm", "S_127.0.0.1"}), 0);
  StartService();
  ASSERT_TRUE(WaitFor([&] { return DevDebug().find("Notify Manual Inhibit. ") != std::string::npos; },
                      std::chrono::seconds(90)))
      << Log("smain.log") << DevDebug();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string mark = "Queued. Tag[Dialcmd] ";
  EXPECT_EQ(Log("mncmdsvc.log").find(mark), std::string::npos) << Log("mncmdsvc.log");
  StopService();

  ASSERT_EQ(Suspend({"-t", "release", "-dm", "S_127.0.0.1"}), 0);
  // A fresh start again: the stored states go, so the first check notifies.
  for (const char* d : {"lib/DevMon", "service/lib/DevMon"}) fs::remove(Install() / d / "DevMon_Status.dat");
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("mncmdsvc.log").find(mark) != std::string::npos; }, std::chrono::seconds(90)))
      << Log("smain.log") << Log("mncmdsvc.log") << DevDebug();
  EXPECT_EQ(Count(DevDebug(), "Notify Manual Inhibit. "), 1u);
}

}  // namespace
