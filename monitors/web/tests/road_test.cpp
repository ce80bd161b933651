// The web service monitor on the service's road: korvanesvc starts
// alertcore, which starts webmonmgr (its definition file counts a group) and
// the command queue receiver; webmonmgr starts webcapture and webfilter.
// lighttpd serves a page and a CGI that answers 500 on one end of a veth
// pair; curl asks from a network namespace at the other end. The captured
// answers become group files; the status-line, tag and contains conditions
// match and their mails reach the line daemon double through alertcore;
// a command gets the captured text as one argument. At the end both
// programs end within a second of the end event on the quiet interface.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/mailpeers.h"
#include "korvrecords/mrb.h"
#include "korvwebmon/webcommon.h"
#include "devsim/devsim.h"
#include "webtest.h"

namespace korv::webmon::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const char* kPage =
    "<html><head><title>Welcome to the shop</title></head><body>Sorry, out of stock today.</body></html>\n";
const char* kCgi =
    "#!/bin/sh\n"
    "printf 'Status: 500 Internal Server Error\\r\\nContent-Type: text/html\\r\\n\\r\\n'\n"
    "printf '<html><head><title>Down for maintenance</title></head><body>later</body></html>\\n'\n";

class WebRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(EnterPrivateNetwork()) << "needs root for a network namespace";
    program_ = Install() / "program";
    for (const char* d : {"temp", "program", "data"}) fs::create_directories(Install() / d);
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"},   {"alertcore_linedouble", "linedaemon"},
        {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},     {"webmonmgr", "webmonmgr"},
        {"webcapture", "webcapture"}, {"webfilter", "webfilter"}, {"korvmon_argvrecorder", "rec"}};
    for (auto& [from, to] : files) fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    far_ = std::make_unique<devsim::FarEnd>("wmr", "10.88.0.1", "10.88.0.2");
    ASSERT_TRUE(far_->Ok());
    site_ = korv::test::LighttpdPeer::StartSite(inst_->Base() / "www", "10.88.0.1", 80,
                                                {{"/index.html", kPage}, {"/fail.cgi", kCgi}});
    ASSERT_TRUE(site_);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    site_.reset();
    far_.reset();
    KorvTest::TearDown();
  }
  std::string Curl(const std::string& path) { return far_->Curl("http://10.88.0.1" + path, inst_->Base()); }
  static void RegString(const std::string& sub, const std::string& name, const std::string& value) {
    std::unique_ptr<reg::Key> k;
    ASSERT_EQ(reg::Key::Create(std::string(reg::kProductRoot) + "\\" + sub, k), reg::Status::Ok);
    k->SetString(name, value);
  }
  std::string SmainLog() const {
    return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smain.log"));
  }
  std::string DaemonLog() const { return ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); }

  fs::path program_;
  std::unique_ptr<devsim::FarEnd> far_;
  std::unique_ptr<Process> svc_;
  std::unique_ptr<korv::test::LighttpdPeer> site_;
};

TEST_F(WebRoad, AnswersMatchTheirConditionsAndNotify) {
  // The operator's own text: the standard one names none of these words.
  ASSERT_TRUE(korv::test::UseOwnMessageFile("WebSrvMonMsg", "data\\webmsg.txt"));
  korv::test::WriteFileBytes(Install() / "data" / "webmsg.txt",
                             "~WebSrvMonGroupName~ ~WebSrvMonMatchFilterString~ ~WebSrvMonDataFromPort~\r\n");
  const std::string common = "InterfaceString=10.88.0.1\nSrcPort=80\nDstAddr=10.88.0.2\nFilterCnt=1\nFil0_Active=1\n";
  // The command's program is on the administrator's allow-list.
  korv::test::WriteFileBytes(program_ / "korvane.ini", "[AllowCommandExecution]\r\nrec=1\r\n");
  WriteDefinition(Install(),
                  "[_$WebSrvMonCmn]\nMonGroupCount=3\n"
                  "[status]\nId=status\n" + common +
                      "Fil0_TagSrt=<httpcode>\nFil0_TagEnd=</httpcode>\nFil0_String=~errorcode~\nFil0_Value=500\n"
                      "Fil0_Type=0\nUseMail=1\nMailCount=1\nMailEntry0=status@example.com\n"
                      "UseCommand=1\nExeCommandCount=1\nExeCommand0=rec,\"~WebSrvMonGroupName~ ~WebSrvMonData~\"\n"
                  "[title]\nId=title\n" + common +
                      "Fil0_TagSrt=<title>\nFil0_TagEnd=</title>\nFil0_String=~title~\nFil0_Value=maintenance\n"
                      "Fil0_Type=1\nUseMail=1\nMailCount=1\nMailEntry0=title@example.com\n"
                  "[stock]\nId=stock\n" + common +
                      "Fil0_TagSrt=<allmessage>\nFil0_TagEnd=</allmessage>\nFil0_String=~message~\n"
                      "Fil0_Value=Out of Stock\nFil0_Type=0\nUseMail=1\nMailCount=1\nMailEntry0=stock@example.com\n");
  SpawnOptions opt;
  opt.stdoutSpec = StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  SpawnError err;
  svc_ = Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  ASSERT_TRUE(WaitFor([] { return Count(PublicLog(), "2055-I") == 3; }, 60s)) << SmainLog() << PublicLog();
  ASSERT_TRUE(WaitFor([] { return Has(DebugLog("kvwebdbgcap.log"), "Capture device [wmr0] for IPAddress=[10.88.0.1]"); },
                      20s))
      << DebugLog("kvwebdbgcap.log");

  EXPECT_EQ(Curl("/fail.cgi"), "500");
  ASSERT_TRUE(WaitFor([] { return Has(PublicLog(), "2065-I [status] 10.88.0.1 でフィルタリング条件( 500 を 含む )を検出しました。"); },
                      30s))
      << PublicLog() << DebugLog("kvwebdbgfil.log");
  EXPECT_TRUE(WaitFor([] { return Has(PublicLog(), "2060-I [status] メールに発信しました。"); }, 10s)) << PublicLog();
  EXPECT_TRUE(WaitFor([] { return Has(PublicLog(), "2062-I [status] コマンドを実行しました。"); }, 10s)) << PublicLog();
  // The 500 page's title holds the word: the title group stays quiet.
  EXPECT_FALSE(Has(PublicLog(), "2065-I [title]"));

  EXPECT_EQ(Curl("/index.html"), "200");
  ASSERT_TRUE(WaitFor([] { return Has(PublicLog(), "2065-I [title] 10.88.0.1 でフィルタリング条件( maintenance を 含まない )"); },
                      30s))
      << PublicLog();
  ASSERT_TRUE(WaitFor([] { return Has(PublicLog(), "2065-I [stock] 10.88.0.1 でフィルタリング条件( Out of Stock を 含む )"); },
                      30s))
      << PublicLog();
  EXPECT_EQ(Count(PublicLog(), "2065-I [status]"), 1u) << PublicLog();

  // Each group's mail reaches the line daemon double.
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL);
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), mail) >= 3; }, 60s)) << DaemonLog() << SmainLog();
  // A dispatch pass writes its lines after the blocks it sent: waited for.
  for (const char* to : {"status@example.com", "title@example.com", "stock@example.com"})
    EXPECT_TRUE(WaitFor([&] { return Has(SmainLog(), "dialno =[" + std::string(to) + "]"); }, 20s))
        << to << "\n" << SmainLog();
  // The command got the captured status line as one argument.
  const fs::path recFile = program_ / "rec.rec";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(recFile); }, 30s)) << SmainLog();
  const std::string args = ReadFileBytes(recFile);
  EXPECT_TRUE(Has(args, "ARG[status]\nARG[HTTP/1.1 500 Internal Server Error")) << args << DebugLog("kvwebdbgdat.log");
  EXPECT_EQ(Count(args, "ARG["), 3u) << args;
  // The group files were read and removed.
  EXPECT_TRUE(WaitFor([&] { return Files(RecvBox(Install()), "WEBFIL_").empty(); }, 20s));

  // The service's stop: webmonmgr sets the end event; both programs end at
  // once on the quiet interface.
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(90000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
  const std::string cap = DebugLog("kvwebdbgcap.log"), fil = DebugLog("kvwebdbgfil.log");
  EXPECT_TRUE(Has(cap, "TMain :Signaled.[Korvane_WebSrvMonSvc_Notify_Event_End]")) << cap;
  EXPECT_TRUE(Has(cap, "webcapture end.[0]")) << cap;
  EXPECT_TRUE(Has(fil, "webfilter end.[0]")) << fil;
  EXPECT_TRUE(Has(PublicLog(), "2056-I [stock] 監視を終了します。"));
}

}  // namespace
}  // namespace korv::webmon::test
