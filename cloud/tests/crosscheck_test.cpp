// The notification road to the cloud commands on an installation made by
// `korvinit create`: a net's command items queued by the real line daemon,
// run by the real command queue receiver (mncmdsvc) from the installation's
// V3/bin as the administrator's own commands, posting to the Slack and Twilio
// stand-ins on loopback. The test runs in its own network and mount
// namespace, where the service hosts resolve to 127.0.0.1 and the system CA
// bundle holds the test CA.
#include <sched.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <sys/mount.h>

#include "cloud_road.h"
#include "korv/sysroot.h"
#include "korv/test/nondefault.h"
#include "ld_fixture.h"

namespace fs = std::filesystem;

namespace {

using cloudroad::Enc;

const char* const kToken = "xoxb-SECRET-cross-123";
const char* const kSid = "AC-SECRET-cross-sid";
const char* const kTwTok = "tw-SECRET-cross-tok";

class CloudCrossCheck : public ldtest::LineDaemonTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network and mount namespace";
    // Before any thread: every process started from here lives in the namespaces.
    ASSERT_EQ(unshare(CLONE_NEWNS | CLONE_NEWNET), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    LineDaemonTest::SetUp();
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    d_ = inst_->Base() / "cross";
    fs::create_directories(d_ / "slack");
    fs::create_directories(d_ / "twilio");
    ASSERT_TRUE(ca_.Create(d_ / "ca"));
    ASSERT_TRUE(ca_.Issue("svc", "DNS:slack.com,DNS:studio.twilio.com", &cert_, &key_));
    korv::test::WriteFileBytes(d_ / "hosts", "127.0.0.1 localhost slack.com studio.twilio.com\n");
    ASSERT_EQ(mount((d_ / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount(ca_.caCert.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr), 0);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    if (mncmd_) mncmd_->Terminate(5000, SIGTERM);
    for (auto* p : {&slack_, &twilio_})
      if (*p) (*p)->Terminate(2000, SIGKILL);
    LineDaemonTest::TearDown();
  }
  std::unique_ptr<korv::Process> Stub(const std::vector<std::string>& args, const fs::path& dir) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(dir / "stub.log", true);
    o.stderrSpec = korv::StdioSpec::ToFile(dir / "stub.log", true);
    auto p = korv::Process::Spawn(args, o);
    EXPECT_TRUE(p);
    EXPECT_TRUE(ldtest::WaitFor([&] { return fs::exists(dir / "ready"); }, std::chrono::seconds(20)));
    return p;
  }
  // Entry n of net 0001 of group 001: a command item, queued (not awaited).
  void Entry(int n, const std::string& line) {
    EXPECT_TRUE(
        korv::test::OwnGroupValue(group_, "0001", "Entry" + std::to_string(n), "cmd,256,title,\"" + line + "\",0"));
  }
  KorvMrb NetBlock(int entry, int nstkid) {
    KorvMrb m = ldtest::Block(KORV_MRB_COMMAND);
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    (void)korv::records::SetFieldText(m.mrb_groupid, "001");
    (void)korv::records::SetFieldText(m.mrb_netid, "0001");
    m.mrb_entryno = entry;
    m.mrb_nstkid = nstkid;
    m.mrb_nstktime = static_cast<int32_t>(time(nullptr));
    return m;
  }

  fs::path d_, cert_, key_;
  std::string group_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::Process> mncmd_, slack_, twilio_;
};

}  // namespace

TEST_F(CloudCrossCheck, NetCommandItemsReachSlackAndTwilioThroughTheQueue) {
  const fs::path v3 = Install() / "V3";
  for (const char* p : {"slackcmd", "phonecallcmd"}) ASSERT_TRUE(fs::is_symlink(v3 / "bin" / p)) << p;
  ASSERT_TRUE(fs::exists(Install() / "program" / "mncmdsvc"));
  // The commands' settings in the installation's V3/etc, secrets enciphered.
  korv::test::WriteFileBytes(v3 / "etc" / "slackcmd.conf", "[Auth]\nToken=" + Enc(kToken) + "\n[Http]\nRequestTimeout=10\n");
  korv::test::WriteFileBytes(v3 / "etc" / "phonecallcmd.conf",
                             "[Http]\nRequestTimeout=10\n[Twilio]\nToken=" + Enc(kTwTok) + "\nAccountSid=" + Enc(kSid) +
                                 "\nPhoneTrrigerURL=https://studio.twilio.com:8443/v2/Flows/FWok/Executions\n"
                                 "FromPhoneNumber=+815011112222\n");
  korv::test::WriteFileBytes(v3 / "etc" / "call.txt", "Power failure at site {ID}\n");

  slack_ = Stub({"python3", KORV_CLOUD_STUB, "slack", (d_ / "slack").string(), "443", cert_.string(), key_.string(), kToken},
                d_ / "slack");
  twilio_ = Stub({"python3", KORV_CLOUD_STUB, "twilio", (d_ / "twilio").string(), "8443", cert_.string(), key_.string(),
                  kSid, kTwTok},
                 d_ / "twilio");

  group_ = (Install() / "lib/group/group.001").string();
  EXPECT_TRUE(korv::test::OwnGroupValue(group_, "Settings", "Name", "g"));
  const std::string slackcmd = (v3 / "bin" / "slackcmd").string();
  const std::string phonecallcmd = (v3 / "bin" / "phonecallcmd").string();
  Entry(0, slackcmd + " channel post -name general -i ~notifynumber~ -- Power failure at site {ID}");
  Entry(1, phonecallcmd + " tel notify -p 0312345678 -file " + (v3 / "etc" / "call.txt").string() + " -fenc UTF8");

  mncmd_ = korv::Process::Spawn({(Install() / "program" / "mncmdsvc").string()});
  ASSERT_TRUE(mncmd_);
  ASSERT_TRUE(ldtest::WaitFor([] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(korv::PipesDir(), ec))
      if (e.path().filename().string().find("korvane_cmdqueue") != std::string::npos) return true;
    return false;
  }));
  Start();

  // A net's command items are the administrator's own: they run without
  // the allow list of outside requests.
  KorvMrb a{};
  ASSERT_TRUE(Write(NetBlock(0, 703)));
  ASSERT_TRUE(Read(a, 15000)) << Log();
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  ASSERT_TRUE(Write(NetBlock(1, 704)));
  ASSERT_TRUE(Read(a, 15000)) << Log();
  EXPECT_EQ(a.mrb_rcode, 0) << Log();

  const fs::path log = Install() / "log";  // the commands log where every program of the installation does
  ASSERT_TRUE(ldtest::WaitFor([&] {
    return ldtest::ReadFileBytes(log / "slackcmd.log").find("|4022-I o,703,チャンネル,投稿,general,,\n") != std::string::npos &&
           ldtest::ReadFileBytes(log / "phonecallcmd.log").find("|4042-I o,,電話,発信,+81312345678,,\n") != std::string::npos;
  }, std::chrono::seconds(60)))
      << ldtest::ReadFileBytes(log / "slackcmddbg.log") << ldtest::ReadFileBytes(log / "phonecallcmddbg.log")
      << ldtest::ReadFileBytes(korv::logcore::LogFilePath("Command", "mncmdsvc.log"));
  const std::string slack = ldtest::ReadFileBytes(d_ / "slack" / "requests.log");
  const std::string twilio = ldtest::ReadFileBytes(d_ / "twilio" / "requests.log");
  EXPECT_NE(slack.find("{\"body\": {\"channel\": \"general\", \"text\": \"Power failure at site 703\"}"), std::string::npos)
      << slack;
  EXPECT_NE(twilio.find("\"Parameters\": \"{\\\"say\\\":\\\"Power failure at site {ID}\\\\n\\\"}\", \"To\": \"+81312345678\""),
            std::string::npos) << twilio;
  // Each was posted once.
  EXPECT_EQ(slack.find("chat.postMessage", slack.find("chat.postMessage") + 1), std::string::npos);
  EXPECT_EQ(twilio.find("/Executions", twilio.find("/Executions") + 1), std::string::npos);
  EXPECT_EQ(ldtest::ReadFileBytes(d_ / "slack" / "bad.log") + ldtest::ReadFileBytes(d_ / "twilio" / "bad.log"), "");
  // The secrets stay in V3/etc, enciphered: no log of the road holds them.
  std::string logs = ldtest::ReadFileBytes(korv::logcore::LogFilePath("Command", "mncmdsvc.log")) + Log();
  for (const auto& e : fs::directory_iterator(log)) logs += ldtest::ReadFileBytes(e.path());
  for (const char* s : {kToken, kSid, kTwTok}) EXPECT_EQ(logs.find(s), std::string::npos) << s;
}
