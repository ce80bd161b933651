// The standby service asks the main installation's message catcher over
// loopback: a catcher double (a separate process) listens on a free port
// and keeps every message it reads.
#include <signal.h>

#include "direct_fixture.h"
#include "strcipher.h"
#include "korv/test/nondefault.h"

namespace directtest {
namespace {

class DirectStandby : public DirectFixture {
 public:
  void TearDown() override {
    StopCatcher();
    DirectFixture::TearDown();
  }

  // Starts the catcher double; its port.
  int StartCatcher(int count = 5) {
    portFile = Inst() / "catcher.port";
    catcherOut = Inst() / "catcher.out";
    const std::string prog = korv::test::BuiltProgram("notifydirect_catcher").string();
    const std::string pf = portFile.string(), out = catcherOut.string(), n = std::to_string(count);
    catcher = korv::test::ForkChild([=] {
      execl(prog.c_str(), prog.c_str(), pf.c_str(), out.c_str(), n.c_str(), (char*)nullptr);
      return 127;
    });
    catcherRunning = true;
    EXPECT_TRUE(korv::test::WaitFor([&] { return fs::exists(portFile); }, std::chrono::seconds(30)));
    return std::atoi(korv::test::ReadFileBytes(portFile).c_str());
  }
  void StopCatcher() {
    if (!catcherRunning) return;
    ::kill(catcher.pid, SIGTERM);
    korv::test::WaitChild(catcher, std::chrono::seconds(5));
    catcherRunning = false;
  }
  // The messages the catcher has read so far.
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    std::string all = fs::exists(catcherOut) ? korv::test::ReadFileBytes(catcherOut) : std::string();
    size_t pos = 0;
    for (size_t end; (end = all.find("--end--\n", pos)) != std::string::npos; pos = end + 8)
      out.push_back(all.substr(pos, end - pos));
    return out;
  }

  void WriteNetwork(const std::string& body) {
    WriteCp932(Inst() / "service/lib/Network/network.dat", "[Common]\n" + body);
  }
  void WriteTemplate(const std::string& text) { ASSERT_TRUE(korv::test::OwnAliveCheckText(Inst(), text)); }
  static std::string Enciphered(const std::string& plain) {
    EXPECT_EQ(KorvStrCipherEnsureKey(), 0);
    std::string out;
    EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
    return out;
  }
  // Message files left in the service's temporary folder.
  size_t TempFiles() const {
    size_t n = 0;
    std::error_code ec;
    for (auto& f : fs::directory_iterator(Inst() / "service/Temp", ec)) n += f.path().filename().string().rfind("XX", 0) == 0;
    return n;
  }
  // Counts sends and forwards them to the real sender.
  void CountSends() {
    DirectHooks h;
    h.sendToCatcher = [this](const char* a, const char* f, int b, int fl, const char* p) {
      ++sends;
      return KormSendn_To_MessCatch(a, f, b, fl, p);
    };
    direct_set_hooks(h);
  }

  fs::path portFile, catcherOut;
  korv::test::Child catcher;
  bool catcherRunning = false;
  int sends = 0;
};

TEST_F(DirectStandby, MainAnswersWithTemplateAndPassword) {
  const int port = StartCatcher();
  WriteTemplate("KorvWBH-AliveCheck\n稼働確認\n");
  WriteNetwork("UseStandby=1\nMainKorvAddr=127.0.0.1\nPortNo=" + std::to_string(port) +
               "\nPassword=" + Enciphered("s3cret") + "\n");
  EXPECT_EQ(isActiveMainKorvane(*st), 1);
  auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], korv::codec::Utf8ToCp932("KorvWBH-AliveCheck\n稼働確認\ns3cret\n"));
  EXPECT_EQ(TempFiles(), 0u);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("isActiveMainKorvane:Main Korvane active ? -> [Yes]"), std::string::npos);
  EXPECT_NE(log.find("KormSendn_To_MessCatch() start.[127.0.0.1]["), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << "password in the debug log";
}

TEST_F(DirectStandby, PortOfTheAddressWinsAndNoPasswordLineWithoutPassword) {
  const int port = StartCatcher();
  WriteTemplate("ping\n");
  // PortNo names a port nobody listens on: the address's own port is used.
  WriteNetwork("UseStandby=1\nMainKorvAddr=127.0.0.1:" + std::to_string(port) + "\nPortNo=1\nPassword=\n");
  EXPECT_EQ(isActiveMainKorvane(*st), 1);
  auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "ping\n");
}

// An empty PortNo takes the TCP service korvaneagent of the installation's
// own services list (the system's file untouched).
TEST_F(DirectStandby, EmptyPortNoTakesTheAgentService) {
  const int port = StartCatcher();
  WriteTemplate("ping\n");
  WriteNetwork("UseStandby=1\nMainKorvAddr=127.0.0.1\nPortNo=\n");
  ASSERT_TRUE(korv::test::UseOwnServicePorts(SysRoot(), "korvaneagent " + std::to_string(port) + "/tcp\n"));
  EXPECT_EQ(isActiveMainKorvane(*st), 1);
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(DirectStandby, SecondAddressIsTriedWhenTheFirstDoesNotAnswer) {
  const int port = StartCatcher();
  WriteTemplate("ping\n");
  // Nothing listens on 127.0.0.2 at that port.
  WriteNetwork("UseStandby=1\nMainKorvAddr=127.0.0.2+127.0.0.1\nPortNo=" + std::to_string(port) + "\n");
  EXPECT_EQ(isActiveMainKorvane(*st), 1);
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(DirectStandby, EveryFailureCountsAsAnInactiveMain) {
  struct Case {
    const char* name;
    std::string network;
    bool writeTemplate;
    int expectedSends;
  };
  // A port that was free a moment ago: nobody answers there.
  const int deadPort = [&] {
    const int p = StartCatcher(1);
    StopCatcher();
    return p;
  }();
  const std::vector<Case> cases = {
      {"NotAStandby", "UseStandby=0\nMainKorvAddr=127.0.0.1\nPortNo=" + std::to_string(deadPort) + "\n", true, 0},
      {"StandbyWithoutMainAddress", "UseStandby=1\nMainKorvAddr=\n", true, 0},
      {"NoSettingsFile", "", true, 0},
      {"TemplateMissing", "UseStandby=1\nMainKorvAddr=127.0.0.1\nPortNo=" + std::to_string(deadPort) + "\n", false, 0},
      {"NobodyListens", "UseStandby=1\nMainKorvAddr=127.0.0.1\nPortNo=" + std::to_string(deadPort) + "\n", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Inst() / "service/lib/Network");
    fs::remove_all(Inst() / "data/Template");
    if (!c.network.empty()) WriteNetwork(c.network);
    if (c.writeTemplate) WriteTemplate("ping\n");
    sends = 0;
    CountSends();
    EXPECT_EQ(isActiveMainKorvane(*st), 0);
    EXPECT_EQ(sends, c.expectedSends);
    EXPECT_EQ(TempFiles(), 0u);
  }
}

TEST_F(DirectStandby, ActiveMainDropsFirstNotificationsOnly) {
  const int port = StartCatcher();
  WriteTemplate("ping\n");
  WriteNetwork("UseStandby=1\nMainKorvAddr=127.0.0.1\nPortNo=" + std::to_string(port) + "\n");
  WriteGroup("001", {"Count=1\nEntry0=hanako,2\n"});
  Lines({PortSpec{}});
  CountSends();

  NSTK* user = StoreIndirect("hanako", 2, 0);
  const int userNo = user->NSTKID;
  NSTK* cmd = StoreDirect([] {
    KorNotifyDirect d{};
    d.Media = 256;
    std::snprintf(d.u.Command.Text, sizeof d.u.Command.Text, "true");
    return d;
  }());
  const int cmdNo = cmd->NSTKID;
  NSTK* net = StoreEntry(kNsNet, 1, "001", nullptr, 0);
  const int netNo = net->NSTKID;
  // Already notified once in this run: no question, it is sent.
  NSTK* again = StoreIndirect("hanako", 2, 2);
  again->ns_notified = 1;

  dmain_dispatch_cycle(*st);
  EXPECT_EQ(sends, 3);
  EXPECT_EQ(Messages().size(), 3u);
  EXPECT_TRUE(HasMessage(Msg(577, userNo, "hanako", MessageText(4002).c_str()))) << MessageLog();
  EXPECT_TRUE(HasMessage(Msg(578, cmdNo, MessageText(4005).c_str())));
  char id[32];
  std::snprintf(id, sizeof id, "001,0001,****");
  EXPECT_TRUE(HasMessage(Msg(576, netNo, id)));
  auto blocks = Blocks(2, 1);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].mrb_nstkid, again->NSTKID);
  auto stored = StoredRecords();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Number, again->NSTKID);
}

TEST_F(DirectStandby, InactiveMainLetsTheStandbyNotify) {
  const int port = StartCatcher(1);
  StopCatcher();
  WriteTemplate("ping\n");
  WriteNetwork("UseStandby=1\nMainKorvAddr=127.0.0.1\nPortNo=" + std::to_string(port) + "\n");
  Lines({PortSpec{}});
  NSTK* e = StoreIndirect("hanako", 2, 0);
  dmain_dispatch_cycle(*st);
  auto blocks = Blocks(2, 1);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].mrb_nstkid, e->NSTKID);
  EXPECT_NE(DebugLog().find("Main Korvane active ? -> [No]"), std::string::npos);
}

}  // namespace
}  // namespace directtest
