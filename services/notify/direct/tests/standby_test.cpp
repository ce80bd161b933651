// The standby service asks the main installation's message catcher over
// loopback: a catcher double (a separate process) listens on a free port
// and keeps every message it reads.
#include <arpa/inet.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "direct_fixture.h"
#include "strcipher.h"
#include "korv/test/nondefault.h"
#include "korv/test/ports.h"
#include "korv/process.h"
#include "korv/profile.h"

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
  EXPECT_EQ(msgs[0], korv::codec::TextToCp932("X-Korvane-Alive-Check: standby\nKorvWBH-AliveCheck\n稼働確認\ns3cret\n"));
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
  EXPECT_EQ(msgs[0], "X-Korvane-Alive-Check: standby\nping\n");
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
    korv::test::PutField(d.u.Command.Text, "true");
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

// What the check met, over real loopback sockets: only a main known to be
// down is taken over, and every outcome but a taken check is named in
// Message.log for what it was.
TEST_F(DirectStandby, OnlyAMainKnownToBeDownIsTakenOverAndEachOutcomeIsNamed) {
  WriteTemplate("ping\n");
  // A catcher that reads the check and resets it, as an agent whose password differs.
  auto refusing = [](int srv) {
    const int c = ::accept(srv, nullptr, nullptr);
    if (c < 0) return;
    char buf[512];
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
    linger l{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(c);
  };
  struct Case {
    const char* what;
    int mode;  // 0 nobody listens, 1 refuses, 2 listens and never answers
    int active;
    std::string named;
  } cases[] = {
      {"refused by the main's agent", 1, 1, "のエージェントが稼動確認を拒否しました"},
      {"nothing listens", 0, 0, "で稼動確認を受けるエージェントがいません(接続拒否)"},
      {"no answer in time", 2, 0, "が稼動確認に時間内に応答しません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int srv = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    if (c.mode != 0) ASSERT_EQ(::listen(srv, 4), 0);
    std::thread peer;
    if (c.mode == 1) peer = std::thread(refusing, srv);
    WriteNetwork("UseStandby=1\nMainKorvAddr=127.0.0.1:" + std::to_string(port) + "\n");
    EXPECT_EQ(isActiveMainKorvane(*st), c.active);
    if (peer.joinable()) peer.join();
    ::close(srv);
    EXPECT_TRUE(korv::test::WaitFor([&] {
      return MessageLog().find("待機系: 主系 127.0.0.1:" + std::to_string(port) + " " + c.named) != std::string::npos;
    })) << MessageLog();
    EXPECT_EQ(TempFiles(), 0u);
  }
}

// A default main (korvinit create, its own system root and its own network
// namespace, its agent on the default port) and this standby beside it. While
// the main's real agent runs, it answers the check as taken without a
// password and keeps nothing of it: the standby leaves the notification to
// the main and Message.log has no line of the check. Once the agent is gone,
// the check is named for what it met and the standby notifies.
TEST_F(DirectStandby, ADefaultMainInItsOwnNamespaceIsAskedAndOnlyADownOneIsTakenOver) {
  korv::SpawnOptions quiet;
  quiet.stdoutSpec = korv::StdioSpec::Null();
  quiet.stderrSpec = korv::StdioSpec::Null();
  auto sh = [&](const std::vector<std::string>& argv) {
    auto p = korv::Process::Spawn(argv, quiet);
    return p ? korv::test::EndCode(*p, 20000) : -1;
  };
  auto far = korv::Process::Spawn({"unshare", "-n", "sleep", "600"}, quiet);
  ASSERT_TRUE(far);
  const std::string pid = std::to_string(far->Pid());
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::test::InOtherNetns(far->Pid()); }));
  // A link of this test's own: names and a subnet no other test takes.
  const std::string a = "sb" + std::to_string(::getpid() % 100000) + "a", b = a.substr(0, a.size() - 1) + "b";
  const std::string net = "10.177." + std::to_string(::getpid() % 250) + ".";
  const std::string mainIp = net + "2";
  ASSERT_TRUE(korv::test::WaitFor([&] { return sh({"ip", "link", "add", a, "type", "veth", "peer", "name", b, "netns", pid}) == 0; }));
  struct LinkGone {
    std::string name;
    ~LinkGone() { std::system(("ip link del " + name + " 2>/dev/null").c_str()); }
  } gone{a};
  ASSERT_EQ(sh({"ip", "addr", "add", net + "1/24", "dev", a}), 0);
  ASSERT_EQ(sh({"ip", "link", "set", a, "up"}), 0);
  ASSERT_EQ(sh({"nsenter", "-t", pid, "-n", "ip", "addr", "add", mainIp + "/24", "dev", b}), 0);
  ASSERT_EQ(sh({"nsenter", "-t", pid, "-n", "ip", "link", "set", b, "up"}), 0);
  ASSERT_EQ(sh({"nsenter", "-t", pid, "-n", "ip", "link", "set", "lo", "up"}), 0);
  ASSERT_TRUE(korv::test::WaitFor([&] { return sh({"ping", "-c1", "-W1", mainIp}) == 0; }));

  const fs::path root = Inst().parent_path() / "main-root", main = Inst().parent_path() / "main-install";
  korv::SpawnOptions o = quiet;
  o.env = {{"KORVANE_SYSROOT", root.string()}};
  {
    auto k = korv::Process::Spawn({korv::test::BuiltProgram("korvinit").string(), "create", main.string()}, o);
    ASSERT_TRUE(k);
    ASSERT_EQ(korv::test::EndCode(*k, 60000), 0);
  }
  // The main's own address, as its environment settings write it (no
  // network.dat comes with an installation).
  fs::create_directories(main / "service/lib/Network");
  ASSERT_TRUE(korv::profile::WriteString((main / "service/lib/Network/network.dat").string(), "Own", "Addr", mainIp));
  auto agent = korv::Process::Spawn(
      {"nsenter", "-t", pid, "-n", korv::test::BuiltProgram("agentsvc").string()}, o);
  ASSERT_TRUE(agent);
  const fs::path netlog = main / "log/netrecv.log";
  ASSERT_TRUE(korv::test::WaitFor([&] {
    return fs::exists(netlog) && korv::test::ReadFileBytes(netlog).find("Receive Thread Start. Port[35000]") != std::string::npos;
  }, std::chrono::seconds(60))) << (fs::exists(netlog) ? korv::test::ReadFileBytes(netlog) : "");

  // The standby as korvinit made it, told where its main is.
  ASSERT_TRUE(korv::test::KorvinitCreate(Inst()));
  fs::create_directories(Inst() / "service/lib/Network");
  const std::string dat = (Inst() / "service/lib/Network/network.dat").string();
  ASSERT_TRUE(korv::profile::WriteString(dat, "Common", "UseStandby", "1"));
  ASSERT_TRUE(korv::profile::WriteString(dat, "Common", "MainKorvAddr", mainIp));
  Lines({PortSpec{}});
  NSTK* first = StoreIndirect("hanako", 2, 0);
  const int firstNo = first->NSTKID;
  dmain_dispatch_cycle(*st);
  EXPECT_TRUE(Blocks(2, 0).empty()) << "the main notifies: the standby stays quiet";
  EXPECT_TRUE(HasMessage(Msg(577, firstNo, "hanako", MessageText(4002).c_str()))) << MessageLog();
  EXPECT_EQ(isActiveMainKorvane(*st), 1);
  EXPECT_TRUE(korv::test::WaitFor([&] {
    const std::string l = korv::test::ReadFileBytes(netlog);
    size_t n = 0;
    for (size_t at = 0; (at = l.find("Alive Check Answered. Peer[" + net + "1:", at)) != std::string::npos; ++at) ++n;
    return n == 2;
  })) << korv::test::ReadFileBytes(netlog);
  EXPECT_EQ(MessageLog().find("待機系"), std::string::npos) << MessageLog();
  // Give the agent's watchers their rounds: nothing turns up in the main's boxes.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (const char* box : {"mail/InBox", "mail/TempAgent"})
    for (const auto& e : fs::directory_iterator(main / box)) EXPECT_FALSE(e.is_regular_file()) << e.path();

  // The main's agent ends: nothing listens there now, and the standby notifies.
  agent->Terminate(10000, SIGTERM);
  agent.reset();
  NSTK* second = StoreIndirect("hanako", 2, 0);
  const int secondNo = second->NSTKID;
  dmain_dispatch_cycle(*st);
  auto blocks = Blocks(2, 1);
  ASSERT_EQ(blocks.size(), 1u) << MessageLog();
  EXPECT_EQ(blocks[0].mrb_nstkid, secondNo);
  EXPECT_NE(MessageLog().find("待機系: 主系 " + mainIp + ":35000 で稼動確認を受けるエージェントがいません(接続拒否)"),
            std::string::npos)
      << MessageLog();
  far->Kill(SIGKILL);
}

}  // namespace
}  // namespace directtest
