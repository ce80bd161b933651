// A web service group saved by the settings data classes, its condition
// taken from the installation's filter template, reaches the real monitor:
// korvanesvc starts alertcore, which copies the settings to the service
// folder and starts webmonmgr, which starts webcapture and webfilter.
// lighttpd serves a CGI answering 500 on one end of a veth pair; curl asks
// from a network namespace at the other end; the condition matches and the
// group's mail reaches the line daemon double.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "WebSrvMonDat.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korvdat.h"
#include "korvrecords/mrb.h"
#include "webtest.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* kCgi =
    "#!/bin/sh\n"
    "printf 'Status: 500 Internal Server Error\\r\\nContent-Type: text/html\\r\\n\\r\\n'\n"
    "printf '<html><head><title>Down</title></head><body>later</body></html>\\n'\n";

class WebSettingsRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::webmon::test::EnterPrivateNetwork()) << "needs root for a network namespace";
    program_ = Install() / "program";
    for (const char* d : {"temp", "program", "data", "mail"}) fs::create_directories(Install() / d);
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
        {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"webmonmgr", "webmonmgr"},
        {"webcapture", "webcapture"}, {"webfilter", "webfilter"}};
    for (auto& [from, to] : files) {
      fs::remove(program_ / to);
      fs::copy_file(BuiltProgram(from), program_ / to);
    }
    korv::SpawnOptions opt;
    peer_ = korv::Process::Spawn({"unshare", "-n", "sleep", "600"}, opt);
    ASSERT_TRUE(peer_);
    pid_ = std::to_string(peer_->Pid());
    ASSERT_TRUE(korv::test::InOtherNetns(peer_->Pid()));
    ASSERT_TRUE(WaitFor([&] { return Sh("ip link add wsr0 type veth peer name wsr1 netns " + pid_) == 0; }, 30s));
    ASSERT_EQ(Sh("ip addr add 10.89.0.1/24 dev wsr0"), 0);
    ASSERT_EQ(Sh("ip link set wsr0 up"), 0);
    ASSERT_EQ(Sh("nsenter -t " + pid_ + " -n ip addr add 10.89.0.2/24 dev wsr1"), 0);
    ASSERT_EQ(Sh("nsenter -t " + pid_ + " -n ip link set wsr1 up"), 0);
    ASSERT_EQ(Sh("nsenter -t " + pid_ + " -n ip link set lo up"), 0);
    ASSERT_TRUE(WaitFor([] { return Sh("ping -c1 -W1 10.89.0.2") == 0; }, 10s));
    site_ = korv::test::LighttpdPeer::StartSite(inst_->Base() / "www", "10.89.0.1", 80, {{"/fail.cgi", kCgi}});
    ASSERT_TRUE(site_);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    site_.reset();
    if (peer_ && peer_->IsRunning()) peer_->Kill(SIGKILL);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string Curl(const std::string& path) {
    const fs::path out = inst_->Base() / "curl.out";
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(out);
    o.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn({"nsenter", "-t", pid_, "-n", "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                   "--max-time", "10", "http://10.89.0.1" + path},
                                  o);
    if (p) p->Wait(20000);
    return ReadFileBytes(out);
  }
  std::string SmainLog() const { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smain.log")); }
  std::string DaemonLog() const {
    std::error_code ec;
    const fs::path p = SysRoot() / "linedouble" / "daemon1.log";
    return fs::exists(p, ec) ? ReadFileBytes(p) : std::string();
  }

  fs::path program_;
  std::string pid_;
  std::unique_ptr<korv::Process> svc_, peer_;
  std::unique_ptr<korv::test::LighttpdPeer> site_;
};

TEST_F(WebSettingsRoad, ConditionSavedHereMatchesAnAnswerOf500AndNotifies) {
  const std::string folder = (Install() / "lib" / "WebSrvMon").string();
  {
    TKorvWebSrvmonGrpList list(folder);
    list.LoadCommonSettings();
    list.SaveCommonSettings();
    TKorvWebSrvmonGrp g(folder);
    ASSERT_GE(g.Templates.Count(), 1) << "the installation ships the template";
    const TKorvWebSrvmonFilter& t = *g.Templates.Get(0);
    ASSERT_EQ(t.String, "~errorcode~");
    g.Id = "status";
    g.InterfaceNo = 0;
    g.InterfaceString = "10.89.0.1";
    g.SrcPort = "80";
    g.DstAddr = "10.89.0.2";
    g.AddFilter(1, t.TagSrt, t.TagEnd, t.String, "500", 0);
    g.UseMail = true;
    auto mail = std::make_unique<TKorvNotifyMail>();
    mail->Address = "status@example.com";
    g.MailList.Add(std::move(mail));
    g.Save();
  }
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  using korv::webmon::test::DebugLog;
  using korv::webmon::test::PublicLog;
  ASSERT_TRUE(WaitFor([] { return Has(PublicLog(), "2055-I"); }, 60s)) << SmainLog() << PublicLog();
  ASSERT_TRUE(WaitFor([] { return Has(DebugLog("kvwebdbgcap.log"), "Capture device [wsr0] for IPAddress=[10.89.0.1]"); },
                      20s))
      << DebugLog("kvwebdbgcap.log");
  EXPECT_EQ(Curl("/fail.cgi"), "500");
  ASSERT_TRUE(WaitFor([] { return Has(PublicLog(), "2065-I [status] 10.89.0.1 でフィルタリング条件( 500 を 含む )を検出しました。"); },
                      30s))
      << PublicLog() << DebugLog("kvwebdbgfil.log");
  const std::string mailType = "mrb type=" + std::to_string(KORV_MRB_MAIL);
  EXPECT_TRUE(WaitFor([&] { return Has(DaemonLog(), mailType); }, 60s)) << DaemonLog() << SmainLog();
}

}  // namespace
