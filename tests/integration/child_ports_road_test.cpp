// The programs of the notification service that listen on a port of the
// network, each configured on an installation korvinit made as its settings
// classes save it: the trap monitor (udp 162), the mail transfer's receiver
// (tcp 25, through its manager), the contact-input monitor (tcp 35100) and
// the IP telephone service (its SIP port). The wrapper says "running" only
// once each holds its port: a connection or datagram sent the moment the
// line shows is taken. A port another process holds ends that program with
// a line on the terminal naming the port and the process; the service runs
// on without it or ends, as that program's rule says.
//
// Each case runs in a network namespace of its own, so the installation's
// own ports are the test's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "MailMonDat.h"
#include "RelayMonDat.h"
#include "SnmpMonDat.h"
#include "devsim/devsim.h"
#include "envdata/ipphone.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

namespace {

// The installation's ports (korvinit's settings and the programs' defaults).
constexpr int kTrapPort = 162;
constexpr int kSmtpPort = 25;
constexpr int kContactPort = 35100;  // the service name kor_rmon of the installation
constexpr int kFirstSipPort = 5004;  // the first of the SIP user agent's range

enum class Part { Trap, MailTransfer, Contact, IpPhone };

std::string FromCp932(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
}

// Whether the port takes a TCP connection now.
bool Connects(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A datagram sent to the port now; Found() tells whether it found a socket:
// loopback answers one that finds none with a port unreachable, which the
// connected sender reads as ECONNREFUSED.
class Datagram {
 public:
  explicit Datagram(int port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char probe[] = "probe";
    sent_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(fd_, probe, sizeof probe, 0) == static_cast<ssize_t>(sizeof probe);
  }
  ~Datagram() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Found() {
    if (!sent_) return false;
    timeval tv{0, 300000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    return !(::recv(fd_, buf, sizeof buf, 0) < 0 && errno == ECONNREFUSED);
  }

 private:
  int fd_;
  bool sent_ = false;
};

// A process of its own holding the port (on every IPv4 address, as the
// programs bind), the way another program would.
std::unique_ptr<korv::Process> HoldPort(const fs::path& work, int port, bool udp) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(work / "holder.txt", true);
  auto hold = korv::Process::Spawn(
      {"/usr/bin/python3", "-c",
       std::string("import socket, time\n") + "s = socket.socket(socket.AF_INET, socket." +
           (udp ? "SOCK_DGRAM" : "SOCK_STREAM") + ")\n" + "s.bind(('0.0.0.0', " + std::to_string(port) + "))\n" +
           (udp ? "" : "s.listen()\n") + "print('held', flush=True)\ntime.sleep(600)\n"},
      o);
  if (!hold || !WaitFor([&] { return ReadFileBytes(work / "holder.txt") == "held\n"; }, 30s)) return nullptr;
  return hold;
}

class ChildPorts : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no network namespace of our own";
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    work_ = inst_->Base() / "work";
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    if (holder_) holder_->Terminate(1000, SIGKILL);
    holder_.reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }

  // Each part configured as its settings program saves it.
  void Configure(Part p) {
    switch (p) {
      case Part::Trap: {
        // A group that takes every trap and mails its own address.
        const std::string folder = (Install() / "lib" / "SnmpMon").string();
        TKorvSnmpMonGrpList list(folder);
        TKorvSnmpMonGrp g(folder);
        g.Id = "all";
        g.MonitorAllTrap = true;
        g.UseMail = true;
        auto mail = std::make_unique<TKorvNotifyMail>();
        mail->Address = "all@example.com";
        g.MailList.Add(std::move(mail));
        g.Save();
        break;
      }
      case Part::MailTransfer: {
        // An account the system's own reception takes mail for.
        TKorvMailMonItem item;
        item.Account = "ports";
        item.MonitorType = 0;
        item.MailAddress = "watch@korvane.test";
        fs::create_directories(Install() / "lib" / "mailchk");
        item.SaveToFile((Install() / "lib" / "mailchk" / "MAL0001.dat").string());
        break;
      }
      case Part::Contact: {
        // A network unit on loopback under the installation's listening mode.
        TKorvRelayMonItem unit(1, false, 0, (Install() / "lib" / "inputchk").string());
        unit.IPAddress = "127.0.0.1";
        unit.Relay = "0";
        unit.ConvType = 2;
        unit.SaveToFile("");
        break;
      }
      case Part::IpPhone: {
        // Non-default: a SIP server of the site's, saved as the settings
        // window saves it (nobody answers there: no call is made); a new
        // installation names none, so the telephone service would not start.
        TKorvVgwArray gateways;
        gateways.Load();
        TKorvVgw gw;
        gw.ServerAddr = "127.0.0.1";
        gw.ServerPort = 15060;
        gw.UserName = "korv";
        gw.Password = "Tpw-sipua-131";
        gw.ExeRegist = false;
        gateways.Insert(gateways.GetCount(), gw);
        gateways.Save();
        break;
      }
    }
  }

  // The wrapper as its unit starts it, its terminal (both outputs of the
  // tree) in a file; true once it said "running" (false: it ended first).
  bool Start() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(work_ / "terminal.txt", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(work_ / "terminal.txt", true);
    svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
    if (!svc_) return false;
    // Looked at often: what is sent at once after the line tells.
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
      if (Terminal().find("korvanesvc: running") != std::string::npos) return true;
      if (!svc_->IsRunning()) return false;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // An orderly stop; the wrapper's exit code.
  int Stop() {
    if (svc_->IsRunning()) svc_->Kill(SIGTERM);
    const auto st = svc_->Wait(90000);
    if (!st) svc_->Terminate(1000, SIGKILL);
    return st ? st->ShellCode() : -1;
  }
  std::string Terminal() const { return ReadFileBytes(work_ / "terminal.txt"); }
  std::string Log(const std::string& name) const { return FromCp932(Install() / "log" / name); }
  std::string Logs() const {
    return "== terminal\n" + Terminal() + "== Message.log\n" + Log("Message.log") + "== smain.log\n" + Log("smain.log");
  }

  fs::path work_;
  std::unique_ptr<korv::Process> svc_, holder_;
};

// Every part configured: the moment the wrapper says it runs, each port
// takes what is sent to it, and nothing is named as not running.
TEST_F(ChildPorts, RunningComesOnlyOnceEveryConfiguredPortListens) {
  for (Part p : {Part::Trap, Part::MailTransfer, Part::Contact, Part::IpPhone}) Configure(p);
  ASSERT_TRUE(Start()) << Logs();
  // All at once: the line came only after every one listened.
  Datagram trapSent(kTrapPort), sipSent(kFirstSipPort);
  const bool smtp = Connects(kSmtpPort), contact = Connects(kContactPort);
  const bool trap = trapSent.Found(), sip = sipSent.Found();
  SCOPED_TRACE(Logs());
  EXPECT_TRUE(trap);
  EXPECT_TRUE(smtp);
  EXPECT_TRUE(contact);
  EXPECT_TRUE(sip);
  EXPECT_EQ(Terminal().find("not running"), std::string::npos);
  const std::string smain = Log("smain.log");
  for (const char* child : {"trapmonsvc", "mailxfermgr", "contactmonsvc", "ipphonesvc"})
    EXPECT_TRUE(std::regex_search(smain, std::regex(std::string("CreateProcess\\([^)]*") + child + "[^)]*\\) successful")))
        << child;
  EXPECT_EQ(smain.find("that it holds its ports"), std::string::npos) << "a start waited out its bound";
  EXPECT_EQ(Stop(), 0);
}

// One part's port held by another process, case by case.
struct Held {
  const char* name;
  Part part;
  int port;
  bool udp;
  const char* said;        // the part's own line on the terminal, up to the holder
  bool serviceRunsOn;      // its rule leaves it out; else the service ends
  const char* notRunning;  // how the running line names it
};

void PrintTo(const Held& h, std::ostream* os) { *os << h.name; }

class HeldPort : public ChildPorts, public ::testing::WithParamInterface<Held> {};

TEST_P(HeldPort, ThePortAndItsHolderAreNamedAndTheRuleOfThePartDecides) {
  const Held& c = GetParam();
  Configure(c.part);
  if (c.part == Part::IpPhone) {
    // Non-default: a fixed own SIP port (the installation takes the first
    // free one of its range, which a held port never stops).
    std::unique_ptr<korv::reg::Key> ua;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA", ua),
              korv::reg::Status::Ok);
    ua->SetDword("SipOwnPortFix", 1);
    ua->SetDword("SipOwnPort", static_cast<uint32_t>(c.port));
  }
  holder_ = HoldPort(work_, c.port, c.udp);
  ASSERT_TRUE(holder_);
  const std::string who = "pid " + std::to_string(holder_->Pid()) + " (python3)";
  const bool running = Start();
  const int code = Stop();
  SCOPED_TRACE(Logs());
  const std::string terminal = Terminal();
  // The part's own line names the port and the process that holds it.
  const size_t said = terminal.find(c.said);
  ASSERT_NE(said, std::string::npos);
  EXPECT_NE(terminal.find(who, said), std::string::npos);
  if (c.serviceRunsOn) {
    EXPECT_TRUE(running);
    EXPECT_NE(terminal.find(std::string("; not running: ") + c.notRunning), std::string::npos);
    EXPECT_EQ(code, 0);
  } else {
    EXPECT_FALSE(running);
    EXPECT_NE(terminal.find("korvanesvc: alertcore ended during its start"), std::string::npos);
    EXPECT_NE(code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachPart, HeldPort,
    ::testing::Values(
        // The trap session cannot start: the monitor ends with 2, which its rule leaves out.
        Held{"trap", Part::Trap, kTrapPort, true, "trapmonsvc: SNMPトラップ受信ポート[162/udp]で受信できません。", true,
             "trapmonsvc: ended at its start with exit code 2"},
        // The receiver cannot listen: its manager ends with 13 and the transfer alone is left out.
        Held{"smtp", Part::MailTransfer, kSmtpPort, false, "smtprecv: メール受信ポート[25]で待ち受けできません。", true,
             "mailxfermgr: ended at its start with exit code 13"},
        // Any end of the contact-input monitor ends the service.
        Held{"contact", Part::Contact, kContactPort, false, "contactmonsvc: 受信ポート[35100]で待ち受けできません。",
             false, ""},
        // So does the IP telephone service's failed set-up.
        Held{"sip", Part::IpPhone, 5070, true, "ipphonesvc: IP電話サービスを開始できません: SIPポート[5070/udp]", false,
             ""}),
    [](const ::testing::TestParamInfo<Held>& i) { return std::string(i.param.name); });

}  // namespace
