// contactmonsvc in the listener modes: units connect from their own
// addresses on loopback (127.0.0.x) and report, plain, framed and binary; a
// serial unit is read continuously on a pty; a connection from any other
// address is refused; lost connections and the stop.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "contact_fixture.h"
#include "contactsim/contactsim.h"
#include "korv/test/hostile.h"

namespace {

using namespace contacttest;
using contactsim::UnitSim;

class Listening : public ContactTest {
 protected:
  void Setup(int mode) {
    port_ = korv::test::FreePort();
    ASSERT_TRUE(korv::test::ContactMonitorValue("ConnectMode", static_cast<uint32_t>(mode)));
    ASSERT_TRUE(korv::test::ContactMonitorPort(std::to_string(port_)));
    WriteUnits({{"127.0.0.1", "plain.dat", 1}, {"127.0.0.3", "framed.dat", 1}, {"127.0.0.4", "ra.dat", 1}},
               {{"plain.dat", "[Common]\nConvType=2\nComment=Door\nSamplingTimer=3\nNotifyStart=1\nRelay=0\n" +
                                  Cmd("Relay00-ON", "plain-on")},
                {"framed.dat", "[Common]\nConvType=1\nRelay=2\n" + Cmd("Relay02-ON", "framed-on")},
                {"ra.dat", "[Common]\nInputType=1\nRelay=3\n" + Cmd("Relay03-ON", "ra-on")}});
  }
  // A unit connecting from source, once the program listens.
  std::unique_ptr<UnitSim> Connect(contactsim::Table t, const std::string& source) {
    std::unique_ptr<UnitSim> sim;
    WaitFor([&] { return (sim = UnitSim::Connect(t, source, port_)) != nullptr; }, std::chrono::seconds(10));
    return sim;
  }
  int port_ = 0;
};

TEST_F(Listening, UnitsReportAndOthersAreRefused) {
  Setup(2);
  Start();
  // The liveness check at start: the ping answers on loopback.
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "920-I [127.0.0.1]の状態(稼動)を検出しました。")) << DebugLog();

  // Someone else: closed at once, nothing applied.
  auto stranger = Connect(contactsim::TextUnit(false), "127.0.0.2");
  ASSERT_TRUE(stranger);
  EXPECT_TRUE(stranger->WaitClosed(std::chrono::seconds(10)));
  EXPECT_TRUE(Has(DebugLog(), "---------- illegal connection accept[127.0.0.2][127.0.0.2]  ----------"));

  auto plain = Connect(contactsim::TextUnit(false), "127.0.0.1");
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->WaitRequests("T3", 1, std::chrono::seconds(10)));
  ASSERT_TRUE(plain->Report(0, 0x0003));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "plain-on", 2)) << DebugLog();
  // Logged once the command is started: it may come after the command ran.
  EXPECT_TRUE(WaitHas([&] { return OpLog(); }, "909-I [127.0.0.1][No.0]コマンド[")) << OpLog();

  auto framed = Connect(contactsim::TextUnit(true), "127.0.0.3");
  ASSERT_TRUE(framed);
  ASSERT_TRUE(framed->Report(0, 0x0002, true));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "framed-on")) << DebugLog();

  contactsim::Table bin;
  bin.binary = true;
  auto ra = Connect(bin, "127.0.0.4");
  ASSERT_TRUE(ra);
  ASSERT_TRUE(ra->SendRaw(std::string("\x60\x01\x04", 3)));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "ra-on")) << DebugLog();

  EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "127.0.0.1:0=0,\"1,1,0,0\",")) << StateFile();
  EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "127.0.0.3:0=0,\"0,1,0,0\",")) << StateFile();
  EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "127.0.0.4:0=0,\"0,0,1,0\",")) << StateFile();
  // The stranger changed nothing.
  EXPECT_FALSE(Has(StateFile(), "127.0.0.2"));
  EXPECT_FALSE(Has(OpLog(), "127.0.0.2"));

  // Broken lines are dropped; the next good one counts.
  ASSERT_TRUE(plain->SendRaw("Z1234567\r\nZ0000\r\n"));
  ASSERT_TRUE(WaitHas([&] { return DebugLog(); }, "Invalid Responce [Z1234567"));
  ASSERT_TRUE(plain->Report(0, 0x0000));
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "903-I [127.0.0.1]のリレーチャンネル[2]がＯＦＦ状態になりました。"))
      << DebugLog();
  // The report in the dropped rest of the read was not applied.
  EXPECT_EQ(Count(OpLog(), "903-I"), 2u);

  // A lost report connection is told in mode 2.
  plain->CloseConnection();
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "911-W [127.0.0.1]とのコネクションが切断されました。")) << DebugLog();
  // The stop ends the program at once, with connections still open.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// The listener in a network namespace of its own. Strangers that idle,
// write slowly, vanish half-open or flood from five addresses take no place
// of the units': the unit's connection is served (its first request comes)
// within two seconds throughout, and no stranger reaches the state or the
// operator's log.
TEST_F(Listening, StrangersNeverKeepAUnitOut) {
  auto net = korv::test::PeerNet::Make(11);
  if (!net) GTEST_SKIP() << "no network namespace here";
  const std::string unit = net->PeerAddr(0);
  port_ = korv::test::FreePort();
  ASSERT_TRUE(korv::test::ContactMonitorValue("ConnectMode", 2));
  ASSERT_TRUE(korv::test::ContactMonitorPort(std::to_string(port_)));
  WriteUnits({{unit, "plain.dat", 1}},
             {{"plain.dat", "[Common]\nConvType=2\nSamplingTimer=3\nRelay=0\n" + Cmd("Relay00-ON", "plain-on")}});
  Start(net->Enter());
  auto exchange = [&] {
    auto sim = UnitSim::Connect(contactsim::TextUnit(false), unit, port_, net->ServerAddr());
    return sim && sim->WaitRequests("T3", 1, std::chrono::seconds(2));
  };
  using Kind = korv::test::Attack::Kind;
  size_t next = 1;
  std::vector<std::string> strangers;
  for (Kind kind : {Kind::Idle, Kind::Slow, Kind::HalfOpen, Kind::Flood}) {
    SCOPED_TRACE(korv::test::Attack::Name(kind));
    // The half-open row's addresses leave the link: fresh ones for it.
    std::vector<std::string> from;
    for (int i = 0; i < 5; ++i) from.push_back(net->PeerAddr(kind == Kind::HalfOpen ? 6 + i : next + i));
    if (kind != Kind::HalfOpen) strangers = from;
    korv::test::Attack a(*net, kind, port_, from, 8, 200);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const korv::test::PoliteRun run = korv::test::Polite(exchange, std::chrono::seconds(8));
    a.Stop();
    EXPECT_EQ(run.failed, 0);
    EXPECT_LT(run.Worst(), 2.0);
  }
  for (const auto& s : strangers) {
    EXPECT_TRUE(Has(DebugLog(), "illegal connection accept[" + s + "]")) << s;
    EXPECT_FALSE(Has(OpLog(), s)) << s;
    EXPECT_FALSE(Has(StateFile(), s)) << s;
  }
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Listening, DemandModeDoesNotTellALostConnection) {
  Setup(3);
  Start();
  auto framed = Connect(contactsim::TextUnit(true), "127.0.0.3");
  ASSERT_TRUE(framed);
  ASSERT_TRUE(framed->Report(0, 0x0002));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "framed-on")) << DebugLog();
  framed->CloseConnection();
  ASSERT_TRUE(WaitHas([&] { return DebugLog(); }, "recv() eof...")) << DebugLog();
  EXPECT_FALSE(Has(OpLog(), "911-W"));
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Listening, SerialUnitIsReadContinuously) {
  auto t = contactsim::TextUnit(false);
  auto sim = UnitSim::OnPty(t);
  ASSERT_TRUE(sim);
  ASSERT_TRUE(korv::test::SerialPortAt(5, sim->SlavePath()));
  port_ = korv::test::FreePort();
  ASSERT_TRUE(korv::test::ContactMonitorPort(std::to_string(port_)));
  WriteUnits({{"rack", "s.dat", 2}},
             {{"s.dat", "[Common]\nCOMNO=5\nNotifyStart=1\nRelay=4\n" + Cmd("Relay04-ON", "serial-on")}});
  Start();
  // The active check at start polls the unit once.
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "920-I [COM5]の状態(稼動)を検出しました。")) << DebugLog();
  EXPECT_EQ(sim->Requests(), (std::vector<std::string>{"S", "R"}));
  ASSERT_TRUE(sim->Report(0, 0x0008));
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "serial-on")) << DebugLog();
  EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "COM5:0=1,\"0,0,0,1\",")) << StateFile();
  // Channel reports arrive with their digit.
  ASSERT_TRUE(sim->Report(2, 0x0001));
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "902-I [COM5 CHN2]のリレーチャンネル[1]がＯＮ状態になりました。"))
      << DebugLog();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Listening, APortInUseEndsTheProgram) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_TRUE(korv::test::ContactMonitorPort(std::to_string(ntohs(sa.sin_port))));
  WriteUnits({}, {});
  Start();
  auto st = svc_->Wait(20000);
  ::close(fd);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 256 - 11);
  EXPECT_TRUE(Has(OpLog(), "908-E ソケット操作中にエラーが発生しました。[bind]")) << OpLog();
}

}  // namespace
