// The trap monitor against real traps: snmptrap (net-snmp's sender) sends
// v1 and v2c traps over loopback to trapmonsvc on udp 162, in a private
// network namespace of the test; records, logs and requests are read back.
// The road test goes korvanesvc -> alertcore -> trapmonsvc -> dialcmd ->
// the line daemon double.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "csvread.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/hostile.h"
#include "korv/test/nondefault.h"
#include "SnmpMonDat.h"
#include "korvrecords/mrb.h"
#include "korvtrapmon/trapmon.h"
#include "queue_standin.h"

namespace fs = std::filesystem;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;
using korv::test::WaitFor;
using Strings = std::vector<std::string>;

namespace {

// A network namespace with only an up loopback: port 162 is ours.
bool EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

class TrapMonTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    if (!fs::exists("/usr/bin/snmptrap")) GTEST_SKIP() << "snmptrap (package snmp) is not installed";
    if (!EnterPrivateNetwork()) GTEST_SKIP() << "no private network namespace here (" << std::strerror(errno) << ")";
    for (const char* d : {"temp", "program", "service/lib/SnmpMon", "service/lib/group", "data/Template", "record"})
      fs::create_directories(Install() / d);
    ASSERT_TRUE(korv::test::RecordsOn("snmpMon"));
    Custom("snmpMonMsg", "snmpmail.txt",
           "~snmptrap_GroupName~|~snmptrap_enterprise~|~snmptrap_agentAddress~|~snmptrap_sourceAddress~|"
           "~snmptrap_community~|~snmptrap_genericTrap~|~snmptrap_specificTrap~\n~variableBindings~\n");
    Custom("snmpMonSrvStop", "snmpstop.txt", "trap reception stopped\n");
  }
  void TearDown() override {
    if (proc_) {
      if (stop_) stop_->Set();
      proc_->Terminate(20000, SIGKILL);
      proc_.reset();
    }
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }
  static void Key(const std::string& sub, const std::string& name, uint32_t value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, value);
  }
  static void KeyText(const std::string& sub, const std::string& name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetString(name, value);
  }
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string out;
    for (char c : korv::codec::TextToCp932(utf8)) {
      if (c == '\n') out += '\r';
      out += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, out);
  }
  static std::string ReadUtf8(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  // The operator's own text, one line of the words a case checks filled in.
  void Custom(const std::string& kind, const std::string& file, const std::string& text) {
    ASSERT_TRUE(korv::test::OwnMessageText(Install(), kind, file, text));
  }
  void WriteDat(const std::string& text) { WriteCp932(Install() / "service/lib/SnmpMon/SnmpMon.dat", text); }
  std::string OpLog() const { return ReadUtf8(Install() / "log" / "snmpMon.log"); }
  // Both generations: a burst's debug lines pass the debug log's size bound,
  // which moves the earlier ones to .old.
  std::string DebugLog() const {
    const fs::path old = Install() / "log" / "snmpdbg.old";
    return (fs::exists(old) ? ReadUtf8(old) : std::string()) + ReadUtf8(Install() / "log" / "snmpdbg.log");
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::vector<Strings> Records() const {
    std::vector<Strings> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      auto text = korvstats_test::DecodeCp932WithIconv(e.path());
      auto rows = korvstats_test::ParseCsv(text.value_or(""));
      if (rows && !rows->empty()) out.insert(out.end(), rows->begin() + 1, rows->end());
    }
    return out;
  }
  void StartMonitor() {
    stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
    ASSERT_TRUE(stop_);
    korv::SpawnOptions opt;
    proc_ = korv::Process::Spawn({korv::test::BuiltProgram("trapmonsvc").string()}, opt);
    ASSERT_TRUE(proc_);
    ASSERT_TRUE(WaitFor([&] { return OpLog().find("1302-I") != std::string::npos; }, std::chrono::seconds(20)))
        << OpLog() << DebugLog();
  }
  int StopMonitor() {
    stop_->Set();
    auto st = proc_->Wait(20000);
    proc_.reset();
    return st ? st->ShellCode() : -1;
  }
 public:
  // Runs snmptrap with the arguments after the version.
  static void Send(const Strings& args) {
    Strings argv = {"/usr/bin/snmptrap", "-On", "-M", "/nonexistent", "-m", ""};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions opt;
    auto p = korv::Process::Spawn(argv, opt);
    ASSERT_TRUE(p);
    auto st = p->Wait(20000);
    ASSERT_TRUE(st && st->ShellCode() == 0) << argv[6];
  }

 protected:
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> proc_, svc_;
};

const char* kEnt = ".1.3.6.1.4.1.8072.2.3.1";

// Each trap is told apart by its sysUpTime.
void SendTableTraps() {
  // T1 v1 coldStart, agent 192.0.2.7
  TrapMonTest::Send({"-v1", "-c", "Tc-comm-41", "127.0.0.1:162", kEnt, "192.0.2.7", "0", "0", "101",
                     ".1.3.6.1.4.1.99.10", "i", "5"});
  // T2 v1 enterpriseSpecific 17, community in another letter case
  TrapMonTest::Send({"-v1", "-c", "TC-COMM-41", "127.0.0.1:162", kEnt, "192.0.2.8", "6", "17", "102",
                     ".1.3.6.1.4.1.99.11", "s", "(alarm)"});
  // T3 v2c linkDown
  TrapMonTest::Send({"-v2c", "-c", "Tc-comm-41", "127.0.0.1:162", "103", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.4.1.99.10",
                     "i", "50", ".1.3.6.1.4.1.99.12", "u", "7"});
  // T4 v2c enterprise trap number 5, no enterprise binding, no agent
  TrapMonTest::Send({"-v2c", "-c", "Tc-comm-41", "127.0.0.1:162", "104", ".1.3.6.1.4.1.99.0.5", ".1.3.6.1.4.1.99.11",
                     "s", "x(alarm)"});
  // T5 v2c: first binding condition holds, the second does not
  TrapMonTest::Send({"-v2c", "-c", "Tc-comm-41", "127.0.0.1:162", "105", ".1.3.6.1.6.3.1.1.5.4", ".1.3.6.1.4.1.99.10",
                     "i", "50", ".1.3.6.1.4.1.99.12", "u", "8"});
}

TEST_F(TrapMonTest, V1AndV2cTrapsDecodedIntoRecordsAndLogs) {
  WriteDat("[_$SnmpMonCmn]\nMonGroupCount=1\nLogLevel=3\n[0000]\nId=all\nMonitorAllTrap=1\n");
  StartMonitor();
  Send({"-v1", "-c", "Tc-comm-41", "127.0.0.1:162", kEnt, "192.0.2.7", "0", "0", "1234", ".1.3.6.1.4.1.99.1", "s",
        "hello, \"world\""});
  Send({"-v2c", "-c", "priv", "127.0.0.1:162", "555", ".1.3.6.1.4.1.99.0.5", ".1.3.6.1.4.1.99.2", "i", "-7",
        ".1.3.6.1.4.1.99.3", "x", "0102", ".1.3.6.1.4.1.99.4", "a", "10.1.2.3", ".1.3.6.1.4.1.99.5", "C",
        "18446744073709551615", ".1.3.6.1.4.1.99.6", "o", ".1.3.6.1.4.1.99.77"});
  // An inform is not a trap: dropped.
  {
    korv::SpawnOptions opt;
    auto p = korv::Process::Spawn({"/usr/bin/snmpinform", "-On", "-M", "/nonexistent", "-m", "", "-v2c", "-c",
                                   "Tc-comm-41", "-r", "0", "-t", "1", "127.0.0.1:162", "7", ".1.3.6.1.4.1.99.0.9"},
                                  opt);
    ASSERT_TRUE(p);
    p->Wait(20000);
  }
  ASSERT_TRUE(WaitFor([&] { return Records().size() >= 2; }, std::chrono::seconds(20))) << DebugLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(StopMonitor(), 0);
  const auto rows = Records();
  ASSERT_EQ(rows.size(), 2u) << DebugLog();
  const Strings v1(rows[0].begin() + 2, rows[0].end());
  EXPECT_EQ(v1, (Strings{"all", kEnt, "192.0.2.7", "127.0.0.1", "coldStart(0)", "0", "1234",
                         ".1.3.6.1.2.1.1.3.0 : (TimeTicks)1234", ".1.3.6.1.6.3.1.1.4.1.0 : .1.3.6.1.6.3.1.1.5.1",
                         ".1.3.6.1.4.1.99.1 : (String)hello, \"world\"", ".1.3.6.1.3.1057.1 : (IpAddress)192.0.2.7",
                         std::string(".1.3.6.1.6.3.1.1.4.3.0 : ") + kEnt}));
  const Strings v2(rows[1].begin() + 2, rows[1].end());
  EXPECT_EQ(v2, (Strings{"all", "-", "-", "127.0.0.1", "enterpriseSpecific(6)", "5", "555",
                         ".1.3.6.1.2.1.1.3.0 : (TimeTicks)555", ".1.3.6.1.6.3.1.1.4.1.0 : .1.3.6.1.4.1.99.0.5",
                         ".1.3.6.1.4.1.99.2 : (Integer32)-7", ".1.3.6.1.4.1.99.3 : (OctetString)<0x01><0x02>",
                         ".1.3.6.1.4.1.99.4 : (IpAddress)10.1.2.3",
                         ".1.3.6.1.4.1.99.5 : (Counter64)18446744073709551615",
                         ".1.3.6.1.4.1.99.6 : .1.3.6.1.4.1.99.77"}));
  const std::string op = OpLog();
  EXPECT_NE(op.find(std::string("1306-I TRAP受信しました。[") + kEnt + "][192.0.2.7][127.0.0.1][coldStart(0)]"),
            std::string::npos)
      << op;
  EXPECT_NE(op.find("1306-I TRAP受信しました。[-][-][127.0.0.1][enterpriseSpecific(6)-5]"), std::string::npos) << op;
  EXPECT_EQ(Count(op, "1306-I"), 2u) << op;
  const std::string dbg = DebugLog();
  EXPECT_NE(dbg.find(std::string("enterprise=[") + kEnt +
                     "], community=[****], agentIPaddr=[192.0.2.7], sourceIPAddr=[127.0.0.1], trap=[coldStart(0)-0]"),
            std::string::npos)
      << dbg;
  EXPECT_NE(dbg.find("Trap Received.ID=<2>"), std::string::npos);
  EXPECT_NE(op.find("1301-I"), std::string::npos);
}

TEST_F(TrapMonTest, TrapsAgainstGroupConditionsTable) {
  WriteDat(
      "[_$SnmpMonCmn]\nMonGroupCount=10\n"
      "[0000]\nId=all\nMonitorAllTrap=1\nMonitorCommunityName=1\nCommunityNameCount=1\nCommunityNameEntry0=nomatch\n"
      "[0001]\nId=comm\nMonitorCommunityName=1\nCommunityNameCount=1\nCommunityNameEntry0=Tc-comm-41\n"
      "[0002]\nId=ent\nMonitorEnterPriseId=1\nEnterPriseIdCount=1\nEnterPriseIdEntry0=.1.3.6.1.4.1.8072.2.3.1\n"
      "[0003]\nId=entprefix\nMonitorEnterPriseId=1\nEnterPriseIdCount=1\nEnterPriseIdEntry0=.1.3.6.1.4.1.8072.2\n"
      "[0004]\nId=link\nMonitorGenericTrap=1\nLinkDown=1\n"
      "[0005]\nId=specific\nMonitorGenericTrap=1\nEnterPriseSpecific=1\nSpecificTrapAll=0\nSpecificTrapCount=0\n"
      "[0006]\nId=specific17\nMonitorGenericTrap=1\nEnterPriseSpecific=1\nSpecificTrapCount=1\nSpecificTrapEntry0=17\n"
      "[0007]\nId=bind\nMonitorBindingInfo=1\nBindingInfoCount=3\n"
      "BindingInfoEntry0=.1.3.6.1.4.1.99.10,0,1,4,10\n"
      "BindingInfoEntry1=.1.3.6.1.4.1.99.12,1,4,1,7\n"
      "BindingInfoEntry2=.1.3.6.1.4.1.99.11,0,6,0,alarm\n"
      "[0008]\nId=paren\nMonitorBindingInfo=1\nBindingInfoCount=1\nBindingInfoEntry0=.1.3.6.1.4.1.99.11,1,6,0,(String)x\n"
      "[0009]\nId=agent\nMonitorAgentAddr=1\nAgentAddrCount=1\nAgentAddrEntry0=192.0.2.7\n"
      "[0010]\nId=src\nMonitorSourceAddr=1\nSourceAddrCount=1\nSourceAddrEntry0=10.9.9.9\n"
      "[0011]\nId=nokind\nMonitorGenericTrap=1\n");
  StartMonitor();
  SendTableTraps();
  ASSERT_TRUE(WaitFor([&] { return Count(DebugLog(), "Trap accept.ID=<5>") >= 12; }, std::chrono::seconds(20)))
      << DebugLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(StopMonitor(), 0);
  std::map<std::string, std::set<std::string>> got;
  for (const auto& r : Records()) got[r.at(2)].insert(r.at(8));  // group -> sysUpTime
  const std::map<std::string, std::set<std::string>> want = {
      {"all", {"101", "102", "103", "104", "105"}},
      {"comm", {"101", "103", "104", "105"}},
      {"ent", {"101", "102"}},
      {"link", {"103"}},
      {"specific", {"102", "104"}},
      {"specific17", {"102"}},
      {"bind", {"102", "103", "104"}},
      {"agent", {"101"}},
  };
  EXPECT_EQ(got, want);
}

// A text condition typed in Japanese, saved by the editor's class: the
// octets of the binding hold it whether the sender wrote UTF-8 or CP932
// (the display shows either as hexadecimal); a text without it does not
// hit, and an ASCII condition still holds on the same values.
TEST_F(TrapMonTest, JapaneseTextConditionHoldsInUtf8AndCp932Octets) {
  const std::string folder = (Install() / "service/lib/SnmpMon").string();
  const char* ifDescr = ".1.3.6.1.2.1.2.2.1.2.1";
  for (const auto& [id, text] : {std::pair{"jp", "障害"}, std::pair{"ascii", "eth1"}}) {
    TKorvSnmpMonGrp g(folder);
    g.Id = id;
    g.MonitorAllTrap = false;
    g.MonitorBindingInfo = true;
    auto b = std::make_unique<TKorvSnmpBinding>();
    b->ObjectId = ifDescr;
    b->ValueSpecified = true;
    b->ValueKind = 6;  // "が含まれる"
    b->Compare = 0;
    b->TextValue = text;
    g.Bindings.Add(std::move(b));
    g.Save();
  }
  StartMonitor();
  const std::string utf8 = "eth1 ディスク障害", cp932 = korv::codec::TextToCp932(utf8);
  const std::string calm = korv::codec::TextToCp932("eth1 ディスク正常");
  Send({"-v2c", "-c", "public", "127.0.0.1:162", "201", ".1.3.6.1.6.3.1.1.5.3", ifDescr, "s", utf8});
  Send({"-v2c", "-c", "public", "127.0.0.1:162", "202", ".1.3.6.1.6.3.1.1.5.3", ifDescr, "s", cp932});
  Send({"-v2c", "-c", "public", "127.0.0.1:162", "203", ".1.3.6.1.6.3.1.1.5.3", ifDescr, "s", calm});
  // Five records when each trap went through both groups.
  ASSERT_TRUE(WaitFor([&] { return Records().size() >= 5; }, std::chrono::seconds(20))) << DebugLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(StopMonitor(), 0);
  std::map<std::string, std::set<std::string>> got;
  for (const auto& r : Records()) got[r.at(2)].insert(r.at(8));  // group -> sysUpTime
  const std::map<std::string, std::set<std::string>> want = {{"jp", {"201", "202"}}, {"ascii", {"201", "202", "203"}}};
  EXPECT_EQ(Records().size(), 5u);
  EXPECT_EQ(got, want) << DebugLog();
  // The binding is shown as its text, from UTF-8 octets and CP932 ones alike.
  std::set<std::string> shown;
  for (const auto& r : Records())
    for (const auto& f : r)
      if (f.rfind(std::string(ifDescr) + " : ", 0) == 0) shown.insert(f.substr(std::strlen(ifDescr) + 3));
  EXPECT_EQ(shown, (std::set<std::string>{"(String)eth1 ディスク障害", "(String)eth1 ディスク正常"}));
}

// An octet string is text when it is text: ASCII, UTF-8, or CP932 with a
// character beyond ASCII; with a control byte, or bytes neither reads as,
// it is shown in hexadecimal.
TEST(SnmpValueText, OctetStringsThatAreTextAreShownAsText) {
  struct Case {
    std::string octets, shown;
  } cases[] = {
      {"hello, \"world\"", "(String)hello, \"world\""},
      {"障害テキスト", "(String)障害テキスト"},
      {korv::codec::TextToCp932("障害テキスト ｶﾅ"), "(String)障害テキスト ｶﾅ"},
      {"café 5 €", "(String)café 5 €"},
      {"", "(String)"},
      {"\x01\x02", "(OctetString)<0x01><0x02>"},
      {"line\nbreak", "(OctetString)<0x6c><0x69><0x6e><0x65><0x0a><0x62><0x72><0x65><0x61><0x6b>"},
      {"\x85\x40\xff", "(OctetString)<0x85><0x40><0xff>"},   // neither UTF-8 nor CP932
  };
  for (const Case& c : cases) {
    korv::trapmon::SnmpValue v;
    v.tag = korv::trapmon::kOctetString;
    v.octets = c.octets;
    EXPECT_EQ(korv::trapmon::FormatSnmpValue(v), c.shown);
  }
}

TEST_F(TrapMonTest, MailNotifiedUnlessHeldByTheRegistry) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  WriteDat("[_$SnmpMonCmn]\nMonGroupCount=1\n[0000]\nId=ops\nMonitorAllTrap=1\nUseMail=1\nMailCount=1\n"
           "MailEntry0=ops@example.com\nUseCommand=1\nExeCommandCount=1\n"
           "ExeCommand0=/bin/echo,~snmptrap_community~\n");
  // Traps of agent 192.0.2.7 are held for every group.
  KeyText("Service\\SnmpMon\\Inhibit\\GroupAll\\All\\agentAddr", "192.0.2.7", "");
  StartMonitor();
  Send({"-v1", "-c", "Tc-comm-41", "127.0.0.1:162", kEnt, "192.0.2.7", "2", "0", "201"});
  Send({"-v1", "-c", "a b;$(id)", "127.0.0.1:162", kEnt, "192.0.2.9", "3", "0", "202"});
  ASSERT_TRUE(queue.WaitCount(2, 20000)) << OpLog() << DebugLog();
  ASSERT_TRUE(WaitFor([&] { return Count(OpLog(), "1309-I") >= 1; })) << OpLog();
  EXPECT_EQ(StopMonitor(), 0);
  const std::string op = OpLog();
  EXPECT_EQ(Count(op, "1312-I [ops] 監視抑止されているため、発信を抑止しました。"), 1u) << op;
  EXPECT_EQ(Count(op, "1307-I [ops] メールに発信しました。"), 1u) << op;
  EXPECT_EQ(Records().size(), 2u);
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 2u);
  const Strings* mail = nullptr;
  const Strings* cmd = nullptr;
  for (const auto& c : cmds) (c.tag == "Dialcmd" ? mail : cmd) = &c.argv;
  ASSERT_TRUE(mail && cmd);
  EXPECT_EQ(OptionValue(*mail, "-e"), "ops@example.com");
  // The community is one word of the command, whatever it holds.
  EXPECT_EQ(*cmd, (Strings{"/bin/echo", "a b;$(id)"}));
  const std::string file = OptionValue(*mail, "-fm");
  const std::string body = ReadUtf8(file);
  EXPECT_NE(body.find(std::string("ops|") + kEnt + "|192.0.2.9|127.0.0.1|a b;$(id)|linkUp(3)|\r\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(".1.3.6.1.2.1.1.3.0 : (TimeTicks)202\r\n.1.3.6.1.6.3.1.1.4.1.0 : .1.3.6.1.6.3.1.1.5.4\r\n"),
            std::string::npos)
      << body;
}

TEST_F(TrapMonTest, PortTakenEndsWithStartFailureAndAdminMail) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  ASSERT_TRUE(korv::test::UseAdministrator("admin"));
  WriteCp932(Install() / "service/lib/group/userlib.dat", "[admin]\nMailAddress1=a@example.com\nMailAddress3=c@example.com\n");
  WriteDat("[_$SnmpMonCmn]\nMonGroupCount=1\n[0000]\nId=all\nMonitorAllTrap=1\n");
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(162);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  korv::SpawnOptions opt;
  proc_ = korv::Process::Spawn({korv::test::BuiltProgram("trapmonsvc").string()}, opt);
  ASSERT_TRUE(proc_);
  auto st = proc_->Wait(20000);
  proc_.reset();
  ::close(s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 2);
  const std::string op = OpLog();
  EXPECT_NE(op.find("1304-E"), std::string::npos) << op;
  EXPECT_NE(op.find("1315-I"), std::string::npos) << op;
  EXPECT_NE(op.find("1314-E"), std::string::npos) << op;
  ASSERT_TRUE(queue.WaitCount(1));
  const auto argv = queue.Commands()[0].argv;
  EXPECT_EQ(OptionValue(argv, "-e"), "a@example.com,c@example.com");
  // The installed notice goes as a copy in the temp folder, which the
  // request deletes; the template stays.
  const fs::path copy = OptionValue(argv, "-fm");
  EXPECT_EQ(copy.filename(), "snmpstop.txt");
  EXPECT_EQ(copy.parent_path().parent_path(), Install() / "temp");
  EXPECT_EQ(ReadUtf8(copy), "trap reception stopped\r\n");
  EXPECT_NE(std::find(argv.begin(), argv.end(), "-d"), argv.end());
  EXPECT_TRUE(fs::exists(Install() / "data/Template/snmpstop.txt"));
}

// Opening the trap session is reported to the system event log: a private
// journald in a mount namespace of its own receives the entry.
TEST_F(TrapMonTest, SessionStartReachesTheJournal) {
  if (!fs::exists("/lib/systemd/systemd-journald")) GTEST_SKIP() << "systemd-journald is not installed";
  WriteDat("[_$SnmpMonCmn]\nMonGroupCount=1\n[0000]\nId=all\nMonitorAllTrap=1\n");
  stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  const fs::path out = inst_->Base() / "journal.json";
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "journal.log");
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "journal.log", true);
  proc_ = korv::Process::Spawn({"unshare", "-m", KORV_PRIVATE_JOURNAL,
                                out.string(), korv::test::BuiltProgram("trapmonsvc").string()},
                               opt);
  ASSERT_TRUE(proc_);
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("1302-I") != std::string::npos; }, std::chrono::seconds(30)))
      << korv::test::ReadFileBytes(inst_->Base() / "journal.log");
  EXPECT_EQ(StopMonitor(), 0);
  const std::string journal = korv::test::ReadFileBytes(out);
  EXPECT_NE(journal.find("\"KORVANE_EVENT_ID\":\"40000019\""), std::string::npos) << journal;
  EXPECT_NE(journal.find("\"MESSAGE\":\"SNMPTRAP\""), std::string::npos) << journal;
}

// korvanesvc starts alertcore, whose start condition starts trapmonsvc;
// a trap becomes a mail request that reaches the line daemon double.
TEST_F(TrapMonTest, RoadThroughAlertcoreToTheLineDaemon) {
  const fs::path program = Install() / "program";
  const std::pair<const char*, const char*> files[] = {
      {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
      {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"trapmonsvc", "trapmonsvc"}};
  for (auto& [from, to] : files)
    fs::copy_file(korv::test::BuiltProgram(from), program / to, fs::copy_options::overwrite_existing);
  WriteDat("[_$SnmpMonCmn]\nMonGroupCount=1\n[0000]\nId=road\nMonitorGenericTrap=1\nLinkDown=1\n"
           "UseMail=1\nMailCount=1\nMailEntry0=ops@example.com\n");
  KeyText("Service\\SnmpMon\\Inhibit\\Group_0000\\All\\community", "held", "");
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("1302-I") != std::string::npos; }, std::chrono::seconds(40)))
      << ReadUtf8(Install() / "log" / "smain.log");
  const auto daemonLog = [&] { return korv::test::ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); };
  Send({"-v2c", "-c", "held", "127.0.0.1:162", "300", ".1.3.6.1.6.3.1.1.5.3"});
  Send({"-v2c", "-c", "Tc-comm-41", "127.0.0.1:162", "301", ".1.3.6.1.6.3.1.1.5.1"});
  Send({"-v1", "-c", "Tc-comm-41", "127.0.0.1:162", kEnt, "192.0.2.7", "2", "0", "302"});
  ASSERT_TRUE(WaitFor([&] { return Count(OpLog(), "1307-I [road] メールに発信しました。") >= 1; },
                      std::chrono::seconds(30)))
      << OpLog() << DebugLog();
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL);
  ASSERT_TRUE(WaitFor([&] { return daemonLog().find(mail) != std::string::npos; }, std::chrono::seconds(30)))
      << daemonLog();
  EXPECT_EQ(Count(OpLog(), "1312-I [road]"), 1u) << OpLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Count(daemonLog(), mail), 1u) << daemonLog();
  // Two linkDown traps recorded (the held one too), the coldStart not.
  EXPECT_EQ(Records().size(), 2u);
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("1301-I") != std::string::npos; })) << OpLog();
}

// A UDP socket on loopback of the test's namespace; its port.
int BoundUdp(uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  port = ntohs(a.sin_port);
  return s;
}

// The datagram snmptrap sends for these arguments (after -v...).
std::string Captured(const Strings& args) {
  uint16_t port = 0;
  const int s = BoundUdp(port);
  Strings a = args;
  for (auto& x : a)
    if (x == "TARGET") x = "127.0.0.1:" + std::to_string(port);
  TrapMonTest::Send(a);
  char buf[65536];
  const ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
  ::close(s);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void SendRaw(const std::string& dgram, int times) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(162);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < times; ++i)
    ::sendto(s, dgram.data(), dgram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(s);
}

size_t SumOf(const std::string& text, const std::string& pattern) {
  size_t sum = 0;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    sum += std::stoul((*it)[1].str());
  return sum;
}

TEST_F(TrapMonTest, OutsideTextsCannotForgeLogLinesNorShowTheCommunity) {
  WriteDat("[_$SnmpMonCmn]\nMonGroupCount=1\nLogLevel=3\n[0000]\nId=comm\nMonitorCommunityName=1\n"
           "CommunityNameCount=1\nCommunityNameEntry0=s3cr3t-c0mm\n");
  StartMonitor();
  Send({"-v2c", "-c", "s3cr3t-c0mm", "127.0.0.1:162", "9", ".1.3.6.1.4.1.99.0.5", ".1.3.6.1.4.1.99.1", "s",
        "first\n[1] FORGED line\r"});
  // A v1 trap whose agent address is 2 bytes long: snmptrap's own datagram
  // with the address cut to its first two bytes.
  std::string v1 = Captured({"-v1", "-c", "s3cr3t-c0mm", "TARGET", kEnt, "1.2.3.4", "0", "0", "77"});
  ASSERT_FALSE(v1.empty());
  const size_t at = v1.find(std::string("\x40\x04\x01\x02\x03\x04", 6));
  ASSERT_NE(at, std::string::npos);
  std::string cut = v1;
  cut.replace(at, 6, std::string("\x40\x02\x01\x02", 4));
  // The lengths of the enclosing message and PDU shrink by two.
  ASSERT_LT(static_cast<unsigned char>(cut[1]), 0x80);
  cut[1] = static_cast<char>(cut[1] - 2);
  const size_t pdu = cut.find('\xA4');
  ASSERT_NE(pdu, std::string::npos);
  cut[pdu + 1] = static_cast<char>(cut[pdu + 1] - 2);
  SendRaw(cut, 1);
  SendRaw(v1, 1);
  ASSERT_TRUE(WaitFor([&] { return Records().size() >= 2; }, std::chrono::seconds(20))) << DebugLog();
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("agent address not 4 bytes): 1 traps") != std::string::npos; },
                      std::chrono::seconds(30)))
      << DebugLog();
  EXPECT_EQ(StopMonitor(), 0);
  const auto rows = Records();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][4], "1.2.3.4");  // the whole one; the cut one is not read as 1.2.0.0
  const std::string dbg = DebugLog();
  EXPECT_EQ(dbg.find("1.2.0.0"), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("<0x0a><0x5b><0x31><0x5d>"), std::string::npos) << dbg;
  for (const std::string& log : {dbg, OpLog()}) {
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    for (size_t p = log.find('\n'); p != std::string::npos; p = log.find('\n', p + 1))
      EXPECT_NE(log.compare(p + 1, 7, "[1] FOR"), 0);
  }
}

// 20,000 matching traps at full speed (snmptrap's datagram sent again and
// again): the memory stays within the trap budget, and every trap of every
// group is either recorded or counted in a log line.
TEST_F(TrapMonTest, FullSpeedBurstIsBoundedAndEveryTrapAccountedFor) {
  constexpr int kTraps = 20000;
  constexpr int kGroups = 3;
  std::string dat = "[_$SnmpMonCmn]\nMonGroupCount=3\n";
  for (int g = 0; g < kGroups; ++g)
    dat += "[g" + std::to_string(g) + "]\nId=g" + std::to_string(g) +
           "\nMonitorEnterPriseId=0\nMonitorGenericTrap=1\nEnterPriseSpecific=1\n";
  WriteDat(dat);
  StartMonitor();
  // A big trap (2,000 bytes of text), so the burst is larger than the budget.
  const std::string dgram = Captured({"-v2c", "-c", "Tc-comm-41", "TARGET", "9", ".1.3.6.1.4.1.99.0.5",
                                      ".1.3.6.1.4.1.99.1", "s", std::string(2000, 'x')});
  ASSERT_FALSE(dgram.empty());
  const pid_t pid = proc_->Pid();
  auto peak = [&] {
    std::ifstream st("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(st, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    return 0ul;
  };
  const size_t before = peak();
  SendRaw(dgram, kTraps);
  // Handled or refused: the record count settles.
  size_t last = 0;
  for (int still = 0; still < 6;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t now = Records().size();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  const size_t hwm = peak();
  EXPECT_EQ(StopMonitor(), 0);
  const std::string dbg = DebugLog();
  const size_t received = SumOf(dbg, R"(stop: (\d+) traps received)");
  const size_t kernel = SumOf(dbg, R"(traps received, (\d+) dropped by the system)");
  const size_t rxDropped = SumOf(dbg, R"(\] trap queue full: (\d+) traps dropped)");
  const size_t rxLeft = SumOf(dbg, R"(stop: (\d+) received traps not handed)");
  EXPECT_EQ(received + kernel, size_t(kTraps)) << dbg.substr(dbg.size() > 4000 ? dbg.size() - 4000 : 0);
  std::map<std::string, size_t> recorded;
  for (const auto& r : Records()) ++recorded[r[2]];
  for (int g = 0; g < kGroups; ++g) {
    const std::string id = "g" + std::to_string(g);
    const size_t dropped = SumOf(dbg, "\\[" + id + R"(\] group trap queue full: (\d+) traps)");
    const size_t left = SumOf(dbg, "\\[" + id + R"(\] stop: (\d+) traps left)");
    EXPECT_EQ(recorded[id] + dropped + left + rxDropped + rxLeft, received) << id;
  }
  EXPECT_NE(dbg.find("receive buffer "), std::string::npos);
  // The trap budget (32 MiB) and the process's own working memory, which
  // grows on a loaded machine; unbounded, the three groups' copies alone
  // would take some 120 MiB.
  EXPECT_LT(hwm - before, size_t(56) << 20) << "peak " << hwm << " from " << before;
  std::printf("burst: received %zu, kernel drops %zu, receive queue drops %zu, recorded g0 %zu, peak +%zu KiB\n",
              received, kernel, rxDropped, recorded["g0"], (hwm - before) >> 10);
}

// Junk from 50 addresses (127.0.0.2-51) on the trap port, 2 million
// datagrams from 4 threads in some 8 seconds, and one real trap from snmptrap beside them:
// the trap is recorded, the junk is read and dropped by the port's door,
// whose public lines stay one per address (and one for the rest) however
// much comes, and the logs stay small.
TEST_F(TrapMonTest, AFloodFromFiftyAddressesLeavesARealTrapThroughAndTheLogsSmall) {
  WriteDat("[_$SnmpMonCmn]\nMonGroupCount=1\n[0000]\nId=all\nMonitorAllTrap=1\n");
  StartMonitor();
  constexpr long kFlood = 2000000;
  constexpr int kAddresses = 50;
  std::atomic<long> sent{0};
  const auto began = std::chrono::steady_clock::now();
  std::thread flood([&] {
    korv::test::UdpFlood(std::string(64, 'J'), kFlood, 4, kAddresses, [](size_t, unsigned) { return 162; }, sent);
  });
  ASSERT_TRUE(WaitFor([&] { return sent.load() >= kFlood / 2; }, std::chrono::seconds(60)));
  Send({"-v2c", "-c", "polite", "127.0.0.1:162", "4242", ".1.3.6.1.6.3.1.1.5.3"});
  flood.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(WaitFor([&] { return !Records().empty(); }, std::chrono::seconds(20))) << DebugLog();
  EXPECT_EQ(StopMonitor(), 0);
  const auto rows = Records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(std::find(rows[0].begin(), rows[0].end(), ".1.3.6.1.2.1.1.3.0 : (TimeTicks)4242"), rows[0].end());
  const std::string op = OpLog();
  // One line per address at once, the rest in one line, and the last
  // counts at the stop: never one per datagram.
  const size_t lines = Count(op, "1318-W");
  EXPECT_GE(lines, 1u) << op;
  EXPECT_LE(lines, 2u * (kAddresses + 1)) << op;
  EXPECT_NE(op.find("[127.0.0."), std::string::npos) << op;
  EXPECT_LT(op.size() + DebugLog().size(), size_t(256) << 10);
  const std::string dbg = DebugLog();
  const size_t dropped = SumOf(dbg, R"(stop: (\d+) datagrams dropped by the port's bounds)");
  const size_t junk = SumOf(dbg, R"(dropped by the port's bounds, (\d+) that were no traps)");
  std::printf("flood: %ld datagrams from %d addresses in %.2f s; the door dropped %zu, junk %zu; %zu public lines\n",
              sent.load(), kAddresses, secs, dropped, junk, lines);
}

}  // namespace
