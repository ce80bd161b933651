// A group stored by NMSet, with the common settings NMPropertySet stored,
// is what the real network monitor service polls:
// korvanesvc starts netmonsvc and alertcore on the installation korvinit
// made, in a private network namespace whose loopback holds the hosts;
// taking an address away takes its host down and the group's mail
// notification reaches alertcore.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "NetMonDat.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;

int RunProgram(const std::vector<std::string>& argv) {
  auto p = korv::Process::Spawn(argv);
  if (!p) return -1;
  auto st = p->Wait(30000);
  return st ? st->ShellCode() : -1;
}
bool Address(const std::string& ip, bool present) {
  return RunProgram({"/usr/sbin/ip", "addr", present ? "add" : "del", ip + "/32", "dev", "lo"}) == 0;
}
void SetDword(const std::string& sub, const std::string& name, uint32_t value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
  k->SetDword(name, value);
}
std::string Read(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
}
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class WcnetmonService : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    // Before any thread: the namespace is this process's and its children's.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no private network namespace here";
    ASSERT_EQ(RunProgram({"/usr/sbin/ip", "link", "set", "lo", "up"}), 0);
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    const fs::path program = Install() / "program";
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"dialcmd", "dialcmd"},
                                                         {"netmonsvc", "netmonsvc"}};
    // The installation's entries are links into the build: replaced, never
    // written through.
    for (auto& [from, to] : files) {
      fs::remove(program / to);
      fs::copy_file(korv::test::BuiltProgram(from), program / to);
    }
    // Stored by NMPropertySet: the P kind (the system's own host list),
    // action 0, polled every second with one echo of one second. Only with
    // these values does alertcore start netmonsvc for groups without
    // parent nodes (action 0) and the service poll netmon_p.dat and see a
    // stop within the waits below (the installation has the O kind,
    // action 1, every 180 s).
    korv::test::WebRun props = korv::test::RunWebProgram(
        Install(), "wcnetmon",
        Request("NMPropertySet", {"[SYSTEM]", "NetMonType=1", "NetMonAction=0", "NetMonIvalTime=1",
                                  "NetMonTimeOut=1", "NetMonOVW_DLLpath=", "NetMonCalType=0", "NetMonSchType=0"}));
    ASSERT_EQ(props.exitCode, 0) << ::testing::PrintToString(props.logLines);
    TKorvRegDat::Reset();
    TKorvNMonGroupList stored((Install() / "lib" / "NetMon").string());
    stored.LoadSettings();
    ASSERT_EQ(stored.NetMonType, 1);
    ASSERT_EQ(stored.NetMonIvalTime, 1);
    ASSERT_EQ(stored.NetMonTimeOut, 1);
    SetDword("Config", "ping_retry", 1);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    TKorvRegDat::Reset();
    if (inst_) KorvTest::TearDown();
  }
  std::string Log(const char* name) const { return Read(Install() / "log" / name); }
  std::string DaemonLog() const { return Read(SysRoot() / "linedouble" / "daemon1.log"); }

  // A group stored by NMSet: the hosts given, mail to ops@example.org.
  void StoreGroup(const std::vector<std::string>& hosts) {
    std::vector<std::string> body = {"[NetMon]",  "Key=",   "ID=網監視", "Comment=基幹", "Zone=0", "UseMail=1",
                                     "MailAddr=ops@example.org", "Count=" + std::to_string(hosts.size())};
    for (size_t i = 0; i < hosts.size(); ++i) body.push_back("Host" + std::to_string(i) + "=" + hosts[i]);
    korv::test::WebRun set = korv::test::RunWebProgram(Install(), "wcnetmon", Request("NMSet", body));
    ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
    ASSERT_NE(Read(Install() / "lib" / "NetMon" / "netmon_p.dat").find("127.0.0.2"), std::string::npos);
  }
  static std::string Request(const std::string& code, const std::vector<std::string>& body) {
    return korv::test::WebRequestText(
        {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
         "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
         "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
        body);
  }
  void Start() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
  }
  // Every host of the list answers in netwatch.dat.
  bool AllUp(const std::vector<std::string>& entries) {
    return WaitFor(
        [&] {
          const std::string w = Log("netwatch.dat");
          return std::all_of(entries.begin(), entries.end(), [&](const std::string& e) { return Count(w, e) > 0; });
        },
        std::chrono::seconds(60));
  }
  bool Stopped(const std::string& host) {
    return WaitFor([&] { return Log("Netmon.log").find("ホスト " + host + " の状態が 停止") != std::string::npos; },
                   std::chrono::seconds(40));
  }
  size_t Mails() { return Count(Log("smain.log"), "dialno =[ops@example.org]"); }

  std::unique_ptr<korv::Process> svc_;
};

TEST_F(WcnetmonService, StoredGroupIsPolled) {
  ASSERT_TRUE(Address("10.77.1.2", true));
  ASSERT_NO_FATAL_FAILURE(StoreGroup({"gw,127.0.0.2,本社", "alpha,10.77.1.2"}));
  ASSERT_NO_FATAL_FAILURE(Start());
  // Both hosts of the stored group answer.
  ASSERT_TRUE(AllUp({"127.0.0.2=gw,4,", "10.77.1.2=alpha,4,"}))
      << Log("netwatch.dat") << Log("smain.log") << Log("vevova.log");
  // alpha gone: netmonsvc sees it stop and the group's mail goes out.
  ASSERT_TRUE(Address("10.77.1.2", false));
  ASSERT_TRUE(Stopped("alpha")) << Log("Netmon.log");
  ASSERT_TRUE(WaitFor([&] { return Mails() == 1; }, std::chrono::seconds(40))) << Log("smain.log") << DaemonLog();
  EXPECT_NE(Log("netwatch.dat").find("127.0.0.2=gw,4,"), std::string::npos) << Log("netwatch.dat");
}

// NMPropertySet of one key keeps the others: the monitor kind stays the
// ping kind and the action stays, so the stored group is still polled.
TEST_F(WcnetmonService, OnePropertyAloneKeepsTheGroupWatched) {
  ASSERT_NO_FATAL_FAILURE(StoreGroup({"gw,127.0.0.2,本社"}));
  korv::test::WebRun one =
      korv::test::RunWebProgram(Install(), "wcnetmon", Request("NMPropertySet", {"[SYSTEM]", "NetMonTimeOut=2"}));
  ASSERT_EQ(one.exitCode, 0) << ::testing::PrintToString(one.logLines);
  TKorvRegDat::Reset();
  TKorvNMonGroupList stored((Install() / "lib" / "NetMon").string());
  stored.LoadSettings();
  EXPECT_EQ(stored.NetMonType, 1);
  EXPECT_EQ(stored.NetMonAction, 0);
  EXPECT_EQ(stored.NetMonIvalTime, 1);
  EXPECT_EQ(stored.NetMonTimeOut, 2);
  EXPECT_EQ(stored.Count(), 1);
  // The reply lists the group as before.
  EXPECT_NE(korv::codec::TextFromCp932(one.Reply()).find("網監視"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(AllUp({"127.0.0.2=gw,4,"})) << Log("netwatch.dat") << Log("smain.log");
}

// A host that NMHList shows as held is still polled, but its change is
// dropped on its way to the notification: only the other host's goes out.
TEST_F(WcnetmonService, HeldHostIsPolledButNotNotified) {
  ASSERT_TRUE(Address("10.77.1.2", true));
  ASSERT_TRUE(Address("10.77.1.3", true));
  ASSERT_NO_FATAL_FAILURE(StoreGroup({"gw,127.0.0.2", "alpha,10.77.1.2", "beta,10.77.1.3"}));
  // Held as the notification service keeps its holds.
  korv::test::WriteFileBytes(Install() / "service" / "netmon_hd.dat", "[NetMonHold]\r\nalpha=1\r\n");
  korv::test::WebRun held = korv::test::RunWebProgram(Install(), "wcnetmon", Request("NMHList", {}));
  ASSERT_EQ(held.exitCode, 0) << ::testing::PrintToString(held.logLines);
  EXPECT_NE(held.Reply().find("Entry0=alpha"), std::string::npos) << held.Reply();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(AllUp({"127.0.0.2=gw,4,", "10.77.1.2=alpha,4,", "10.77.1.3=beta,4,"})) << Log("netwatch.dat");
  ASSERT_TRUE(Address("10.77.1.2", false));
  ASSERT_TRUE(Stopped("alpha")) << Log("Netmon.log");
  ASSERT_TRUE(Address("10.77.1.3", false));
  ASSERT_TRUE(Stopped("beta")) << Log("Netmon.log");
  ASSERT_TRUE(WaitFor([&] { return Mails() >= 1; }, std::chrono::seconds(40))) << Log("smain.log") << DaemonLog();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(Mails(), 1u) << Log("smain.log");
  // alpha's record reached the link and was dropped there.
  EXPECT_NE(Log("smain.log").find("IPHostName=[alpha] not monitor by casual."), std::string::npos) << Log("smain.log");
}

}  // namespace
