// A net's IM group, Web and mail items on an installation korvinit made,
// through the real service tree: korvanesvc, alertcore, the line daemon (its
// Web and mail workers) and ipphonesvc (its IM group sender). The net is
// saved by the net editor's classes; the IM server is sipp, the web console
// host's message catcher a Python TCP peer, the mail server aiosmtpd.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/dialcmd.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/sipp.h"
#include "korvdat.h"
#include "logcore.h"
#include "netdat.h"
#include "siptest.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

namespace {

std::string Read(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void SetValue(const std::string& sub, const char* name, const std::string& v) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
  k->SetString(name, v);
}
void SetValue(const std::string& sub, const char* name, uint32_t v) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
  k->SetDword(name, v);
}

// A message catcher: each connection's bytes into a file of their own, read
// to the end before the peer closes (which is what the sender waits for).
constexpr const char* kCatcher = R"(import socket, sys, os
d = sys.argv[1]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(8)
with open(os.path.join(d, "port.tmp"), "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(os.path.join(d, "port.tmp"), os.path.join(d, "port"))
n = 0
while True:
    c, _ = s.accept()
    data = b""
    while True:
        b = c.recv(65536)
        if not b:
            break
        data += b
    n += 1
    with open(os.path.join(d, "msg%d.tmp" % n), "wb") as f:
        f.write(data)
    os.rename(os.path.join(d, "msg%d.tmp" % n), os.path.join(d, "msg%d" % n))
    c.close()
)";

class NetMediaRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    sink_ = korv::test::SmtpSink::Start(inst_->Base() / "sink");
    ASSERT_TRUE(sink_);
    // Tests run side by side: the agent, the mail server and our SIP ports of their own.
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    ASSERT_TRUE(korv::test::UseMailSink(Install(), sink_->Port()));
    const uint16_t own = korv::test::FreeUdpPorts(24);
    ASSERT_NE(own, 0);
    SetValue("Setting\\IPPhone\\SipUA", "SipOwnPortMin", own);
    SetValue("Setting\\IPPhone\\SipUA", "SipOwnPortMax", own + 23);
    // The IM address of the installed user (none by default).
    ASSERT_TRUE(korv::test::OwnGroupValue(Install() / "lib/group/userlib.dat", "demo", "Telephone1", "im100"));
    SaveNet();
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    if (catcher_) catcher_->Terminate(2000, SIGKILL);
    sink_.reset();
    inst_.reset();
  }
  const fs::path& Install() const { return inst_->Install(); }
  std::string MessageLog() const { return Read(Install() / "log" / "Message.log"); }
  std::string Logs() const {
    return "--- Message.log\n" + MessageLog() + "--- smodem1.log (tail)\n" + Tail(Read(Install() / "log" / "smodem1.log")) +
           "--- ippdmn.log (tail)\n" + Tail(Read(korv::logcore::LogFilePath("System", "ippdmn.log"))) +
           "--- SipIMSend.log\n" + Read(korv::logcore::LogFilePath("SipIMSend", "")) + "--- smain.log (tail)\n" +
           Tail(Read(Install() / "log" / "smain.log"));
  }
  static std::string Tail(const std::string& s, size_t n = 5000) { return s.size() > n ? s.substr(s.size() - n) : s; }

  // Net 0002 as the editor saves a new net: IM group to demo's telephone 1,
  // a Web item, a mail item to demo.
  void SaveNet() {
    TKorvRegDat::Reset();
    TKorvRegDat().Load();
    TKorvNet n("001");
    auto im = std::make_unique<TKorvNetItemSipImGroup>();
    auto to = std::make_unique<TKorvSipImGroupNotify>();
    to->UserName = "demo";
    to->UseTel1 = true;
    im->Entries.Add(std::move(to));
    im->IMMessageType = 1;
    im->IMMessage = "disk full on ~NotifyGroupID~";
    n.Add(std::move(im));
    n.Add(std::make_unique<TKorvNetItemWeb>());
    auto mail = std::make_unique<TKorvNetItem>();
    mail->Name = "demo";
    mail->KindCode = 2;
    n.Add(std::move(mail));
    n.AssignNewId(KorvJoinPath(TKorvRegDat::GetGroupDir(), "group.001"), "0002", "001");
    n.Save();
  }
  void StartCatcher() {
    const fs::path dir = inst_->Base() / "catcher";
    fs::create_directories(dir);
    {
      std::ofstream(dir / "catcher.py") << kCatcher;
    }
    korv::SpawnError err;
    catcher_ = korv::Process::Spawn({"python3", (dir / "catcher.py").string(), dir.string()}, {}, &err);
    ASSERT_TRUE(catcher_) << err.Message();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "port"); }, 20s));
    catcherPort_ = std::stoi(ReadFileBytes(dir / "port"));
  }
  // The catcher's messages holding `what` (the web console host gets other notices too).
  std::vector<std::string> Caught(const std::string& what) const {
    std::vector<std::string> out;
    for (int n = 1;; ++n) {
      const fs::path p = inst_->Base() / "catcher" / ("msg" + std::to_string(n));
      if (!fs::exists(p)) break;
      const std::string text = Read(p);
      if (text.find(what) != std::string::npos) out.push_back(text);
    }
    return out;
  }

  void StartService() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.env = {{"HOME", inst_->SysRoot().string()}};
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(WaitFor([&] { return Read(Install() / "log" / "smain.log").find("main loop start.") != std::string::npos; },
                        180s))
        << Logs();
  }
  void Dial() {
    EXPECT_EQ(korv::test::RunDialcmd(Install() / "program" / "dialcmd", {"-ni", "001/0002"}), 0);
    ASSERT_TRUE(WaitFor([&] { return MessageLog().find("ネットの通知を終了しました。") != std::string::npos; }, 120s))
        << Logs();
  }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> svc_, catcher_;
  int catcherPort_ = 0;
};

TEST_F(NetMediaRoad, ImGroupWebAndMailItemsAreEachSentWithTheirLine) {
  const uint16_t sipPort = korv::test::FreeUdpPorts(1);
  ASSERT_NE(sipPort, 0);
  korv::test::SippPeer sipp(inst_->Base() / "sipp", "im",
                            siptest::Scenario("<recv request=\"MESSAGE\"/>\n" + siptest::Reply("SIP/2.0 200 OK")),
                            sipPort, {}, {"-m", "1"});
  // The SIP server the IM goes through and the web console's position, as
  // envwin's IP telephone page and the console's connection check store them.
  SetValue("Setting\\IPPhone\\SipUA\\ServerInfo1", "ServerAddr", "127.0.0.1");
  SetValue("Setting\\IPPhone\\SipUA\\ServerInfo1", "ServerPort", sipPort);
  SetValue("Setting\\IPPhone\\SipUA\\ServerInfo1", "ExeRegist", 0u);
  StartCatcher();
  SetValue("Setting\\WebSvrPosition", "WebSvrPosition", "console#127.0.0.1:" + std::to_string(catcherPort_));
  SetValue("Setting\\WebSvrPosition", "OwnWebPosition", "korvane@localhost");
  StartService();
  Dial();

  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << Logs();
  const auto got = sipp.Received();
  ASSERT_EQ(got.size(), 1u) << Logs();
  EXPECT_EQ(got[0].second.rfind("MESSAGE sip:im100@127.0.0.1", 0), 0u) << got[0].second;
  EXPECT_NE(got[0].second.find("disk full on 001"), std::string::npos) << got[0].second;

  const std::string subject = "Subject: _%Korvane_WEBCONSOLE_ReportMessage";
  ASSERT_TRUE(WaitFor([&] { return !Caught(subject).empty(); }, 30s)) << Logs();
  ASSERT_EQ(Caught(subject).size(), 1u);
  const std::string report = Caught(subject)[0];
  // The installation's standard Web letter, its variables filled in.
  EXPECT_NE(report.find("通知番号: 1"), std::string::npos) << report;
  EXPECT_NE(report.find("To: console#127.0.0.1:" + std::to_string(catcherPort_)), std::string::npos) << report;
  EXPECT_NE(report.find("From: korvane@localhost"), std::string::npos) << report;

  const auto mails = sink_->Messages(1, 60000);
  ASSERT_EQ(mails.size(), 1u) << Logs();
  bool toDemo = false;
  for (const std::string& line : korv::test::PyReadMail(mails[0])) toDemo = toDemo || line == "H To: demo@localhost";
  EXPECT_TRUE(toDemo) << ReadFileBytes(mails[0]);

  const std::string log = MessageLog();
  EXPECT_EQ(Count(log, "SIPインスタントメッセージグループへの通知が成功しました。"), 1u) << Logs();
  EXPECT_EQ(Count(log, "Webへの通知が成功しました。"), 1u) << Logs();
  EXPECT_EQ(Count(log, "メール[demo]への通知が成功しました。"), 1u) << Logs();
  EXPECT_EQ(Count(log, "失敗しました"), 0u) << Logs();
}

// Nothing set up for IM or the web console: both items fail, each with a
// line naming what is missing; the mail item is sent all the same.
TEST_F(NetMediaRoad, ItemsOfMediaNotSetUpFailNamingWhatIsMissing) {
  StartService();
  Dial();
  const auto mails = sink_->Messages(1, 60000);
  ASSERT_EQ(mails.size(), 1u) << Logs();
  const std::string log = MessageLog();
  EXPECT_EQ(Count(log, "SIPインスタントメッセージグループへの通知が失敗しました。(SIPサーバーが設定されていません)"), 1u)
      << Logs();
  EXPECT_EQ(Count(log, "Webへの通知が失敗しました。(Webサーバーの位置が設定されていません)"), 1u) << Logs();
  EXPECT_EQ(Count(log, "成功しました"), 1u) << Logs();
}

}  // namespace
