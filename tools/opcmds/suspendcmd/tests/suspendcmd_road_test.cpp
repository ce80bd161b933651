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
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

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
    WriteCp932(Install() / "lib" / "group" / "userlib.dat",
               "[admin]\npassword=" + pin + "\n[hanako]\nMailAddress1=hanako@example.com\n");
    WriteCp932(Install() / "lib" / "group" / "group.001", "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n");
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\ProductsInfo", k), korv::reg::Status::Ok);
    k->SetDword("ProductModel", 1);  // the login is asked for
    fs::create_directories(Install() / "temp");
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) {
      svc_->Kill(SIGTERM);
      svc_->Wait(60000);
    }
    const std::string log = SmainLog();
    std::regex re("process started\\.PID=(\\d+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it) {
      const pid_t core = static_cast<pid_t>(std::stoi((*it)[1]));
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
    korv::test::WriteFileBytes(p, korv::codec::Utf8ToCp932(crlf));
  }
  static std::string Read(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::Cp932ToUtf8(ReadFileBytes(p)) : std::string();
  }
  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string MessageLog() const { return Read(Install() / "log" / "Message.log"); }
  std::string DaemonLog() const { return Read(inst_->SysRoot() / "linedouble" / "daemon1.log"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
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

}  // namespace
