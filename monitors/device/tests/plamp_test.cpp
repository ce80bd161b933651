// The patrol-lamp kind against the relay-converter simulators: a network
// converter with a Data Six relay unit (the connection is the check) and a
// Data Six unit on a serial line (a pseudo-terminal), each answering and not
// answering, through the drivers in this thread and through the lamp
// command programs in the parallel pass.
#include <algorithm>

#include "devmon_fixture.h"
#include "devsim/devsim.h"
#include "korvdevmon/kinds.h"
#include "queue_standin.h"
#include "rshpeer/rshpeer.h"
#include "strcipher.h"

namespace {

using namespace korv::devmon;
using devmontest::DevMonTest;
namespace fs = std::filesystem;
using korv::test::WaitFor;

class Plamp : public DevMonTest {
 protected:
  void SetUp() override {
    DevMonTest::SetUp();
    work_ = inst_->Base() / "sims";
    fs::create_directories(work_);
    RecordsOn("DevMn_PLamp");
    q_ = std::make_unique<korv::montest::QueueStandIn>();
    ASSERT_TRUE(q_->Ok());
  }
  void TearDown() override {
    q_.reset();
    DevMonTest::TearDown();
  }
  void Com3(const std::string& device) { ASSERT_TRUE(korv::test::SerialPortAt(3, device)); }
  std::unique_ptr<devsim::Sim> Net() {
    return std::make_unique<devsim::Sim>("relaysim", "S -> G0\n", std::vector<std::string>{"--tcp", "0", "--framed"},
                                         work_);
  }
  // A Data Six unit that answers its status request, or one that keeps still.
  std::unique_ptr<devsim::Sim> Serial(bool answering) {
    return std::make_unique<devsim::Sim>("relaysim", answering ? "S -> G2\n" : "X -> Y\n",
                                         std::vector<std::string>{"--pty", "--contacts", "4"}, work_);
  }
  void Dat(const std::string& extra, const std::vector<std::string>& entries) {
    std::string s = "[PLAMP]\r\nEntryCount=" + std::to_string(entries.size()) + "\r\n" + extra;
    for (size_t i = 0; i < entries.size(); ++i) s += "Entry_" + std::to_string(i) + "=" + entries[i] + "\r\n";
    Write(Lib() / "DevMon.dat", s);
  }
  fs::path work_;
  std::unique_ptr<korv::montest::QueueStandIn> q_;
};

TEST_F(Plamp, CommandTextsOfEachLamp) {
  struct Row {
    const char* name;
    std::string line;
    std::vector<std::string> args;  // after the program
    std::string program, key, lampName;
  };
  std::string pw;
  ASSERT_EQ(korv::strcipher::Encode("isa-pw", pw), 0);
  const std::vector<Row> rows = {
      {"local lamp, Patlite relay", "0,2,3,,,1,2,5,c,0", {"-a", "keepalive", "-l", "COM2", "-c", "2", "-x", "2", "-r", "5"},
       "lampmancmd", "COM2_CH3", "<3>COM2"},
      {"local lamp, default port, no channel", "0,0,0,,,1,1,1,c,0", {"-a", "keepalive", "-x", "1"}, "lampmancmd",
       "COM0_CH0", "<0>COM0"},
      {"converter of model 1", "1,0,2,10.0.0.5,10001,1,1,1,c,0",
       {"-a", "keepalive", "-l", "10.0.0.5", "-p", "10001", "-y", "1", "-c", "1", "-x", "1"}, "netlampcmd",
       "10.0.0.5_CH2", "10.0.0.5:10001"},
      {"converter of model 2: nothing after -y", "1,0,2,10.0.0.5,,2,2,3,c,0",
       {"-a", "keepalive", "-l", "10.0.0.5", "-y", "2"}, "netlampcmd", "10.0.0.5_CH2", "10.0.0.5:"},
      {"ISA lamp without user and password", "1,0,0,10.0.0.6,514,3,1,1,c,0", {"-k", "-l", "10.0.0.6"}, "isarelaylib",
       "10.0.0.6_CH0", "10.0.0.6:***"},
      {"ISA lamp: the password on standard input", "1,0,0,10.0.0.6,,3,1,1,c,0,admin," + pw,
       {"-k", "-l", "10.0.0.6", "-u", "admin", "-pw", "-"}, "isarelaylib", "10.0.0.6_CH0", "10.0.0.6:***"},
      {"ISA lamp: a password that does not decipher is left out", "1,0,0,h,,3,1,1,c,0,admin," + std::string(32, 'A'),
       {"-k", "-l", "h", "-u", "admin"}, "isarelaylib", "h_CH0", "h:***"},
  };
  PlampKind k;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    k.entries = {ParsePlampEntry(r.line)};
    auto argv = PlampKind::CheckArgv(k.entries[0], true);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], (Install() / "program" / r.program).string());
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), r.args);
    EXPECT_EQ(k.StatusKey(0), r.key);
    EXPECT_EQ(PlampKind::LampName(k.entries[0]), r.lampName);
  }
  k.entries = {ParsePlampEntry("1,0,0,10.0.0.6,,3,1,1,c,0,admin," + pw)};
  auto inProcess = PlampKind::CheckArgv(k.entries[0], false);
  EXPECT_EQ(inProcess.back(), "isa-pw");  // in memory only, never on a command line
  EXPECT_EQ(ShowArgv(inProcess).find("isa-pw"), std::string::npos);
  for (int code : {0, 4, 1, 2, -1}) EXPECT_EQ(PlampKind::StateOfResult(code), code == 0 ? 0 : code == 4 ? 1 : -1);
}

TEST_F(Plamp, SequentialAndParallelPassesAgainstTheSimulators) {
  auto net = Net();
  auto serial = Serial(true);
  ASSERT_TRUE(net->Ok() && serial->Ok());
  Com3(serial->Ready());
  Dat("FirstNotify=1\r\nAliveNetID=0005\r\nDownNetID=0006\r\nMonitorType=1\r\n",
      {"1,0,0,127.0.0.1," + std::to_string(net->Port()) + ",1,1,1,net,0", "0,3,0,,,1,1,1,serial,0"});
  PlampKind k;
  ASSERT_EQ(k.Load(), 0);
  StopSignal term;
  ASSERT_EQ(FirstCheck(k, term), 0);
  EXPECT_EQ(k.entries[0].cur, 0);
  EXPECT_EQ(k.entries[1].cur, 0);
  ASSERT_TRUE(q_->WaitCount(2));
  EXPECT_EQ(q_->Commands()[0].argv.back(), "0005");

  // Neither answers now: the converter is gone, the serial unit keeps still.
  net->Stop();
  auto quiet = Serial(false);
  ASSERT_TRUE(quiet->Ok());
  Com3(quiet->Ready());
  ASSERT_EQ(SequentialPass(k, term), 0);
  EXPECT_EQ(k.entries[0].cur, 1);
  EXPECT_EQ(k.entries[1].cur, 1);
  ASSERT_TRUE(q_->WaitCount(4));
  EXPECT_EQ(korv::montest::OptionValue(q_->Commands()[2].argv, "-u"), "×,Signal,127.0.0.1,Converter,net");
  EXPECT_EQ(korv::montest::OptionValue(q_->Commands()[3].argv, "-u"), "×,Signal,COM3,Local,serial");
  const std::string log = MessageLog();
  EXPECT_NE(log.find("1111-I ×,Signal,127.0.0.1,Converter,net"), std::string::npos) << log;
  EXPECT_NE(log.find("1111-I ×,Signal,COM3,Local,serial"), std::string::npos) << log;
  EXPECT_NE(StatusFile().find("COM3_CH0=1,1,"), std::string::npos) << StatusFile();

  // The parallel pass runs the lamp command programs: the converter answers
  // again, the serial unit still keeps still.
  for (const char* p : {"netlampcmd", "lampmancmd"})
    fs::copy_file(korv::test::BuiltProgram(p), Install() / "program" / p);
  auto net2 = Net();
  ASSERT_TRUE(net2->Ok());
  k.entries[0].port = std::to_string(net2->Port());
  k.parm.monitorCount = 1;  // one at a time, in list order
  ASSERT_EQ(k.Parallel(term), 0);
  EXPECT_EQ(k.entries[0].cur, 0);
  EXPECT_EQ(k.entries[1].cur, 1);
  ASSERT_TRUE(q_->WaitCount(5));
  EXPECT_EQ(korv::montest::OptionValue(q_->Commands()[4].argv, "-u"), "○,Signal,127.0.0.1,Converter,net");
  const std::string dbg = DebugLog();
  EXPECT_NE(dbg.find("Execute_Process: Succeed in Create Process. PID = "), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("Check_ExitProcess: Plamp(127.0.0.1:" + k.entries[0].port + ") Check Process Ended. Status = 0"),
            std::string::npos)
      << dbg;
  EXPECT_NE(dbg.find("Check_ExitProcess: Plamp(<0>COM3) Check Process Ended. Status = 4"), std::string::npos) << dbg;
  EXPECT_EQ(Records("DevMn_PLamp").size(), 5u);
  EXPECT_NE(StatusFile().find("COM3_CH0=1,2,"), std::string::npos) << StatusFile();
}

TEST_F(Plamp, ALampWithoutStateIsLoggedEveryPassButNotNotified) {
  // A lamp type no driver takes gives no state, pass after pass.
  Dat("DownNetID=0006\r\nAliveNetID=0005\r\n", {"2,0,0,10.0.0.8,,1,1,1,odd,0"});
  PlampKind k;
  ASSERT_EQ(k.Load(), 0);
  k.entries[0].prev = k.entries[0].cur = 0;
  StopSignal term;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(SequentialPass(k, term), 0);
  EXPECT_EQ(k.entries[0].cur, -1);
  EXPECT_EQ(k.entries[0].prev, 0);  // kept: the lamp's own rule
  EXPECT_EQ(Count(MessageLog(), "1112-I △,Signal,10.0.0.8,Converter,odd"), 2u) << MessageLog();
  EXPECT_EQ(Records("DevMn_PLamp").size(), 2u);
  EXPECT_TRUE(q_->Commands().empty());
  // Reachable again in its former state: no notification either.
  k.entries[0].cur = 0;
  HandleStateChange(k, 0);
  EXPECT_TRUE(q_->Commands().empty());
}

// The ISA signal lamp through the real remote shell daemon: its password
// reaches the unit from the driver in this thread and from the check
// program through its standard input, never through a command line or a log.
TEST_F(Plamp, IsaLampPasswordReachesTheUnitOnlyThroughTheCall) {
  ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
  rshpeer::RshPeer peer(work_, "case \"$2\" in\n  'ACOP -p isa-pw') printf '12300X12\\r\\n' ;;\n  *) ;;\nesac\n");
  ASSERT_TRUE(peer.Ok());
  std::string pw;
  ASSERT_EQ(korv::strcipher::Encode("isa-pw", pw), 0);
  std::string wrong;
  ASSERT_EQ(korv::strcipher::Encode("other", wrong), 0);
  fs::copy_file(korv::test::BuiltProgram("isarelaylib"), Install() / "program/isarelaylib");
  Dat("AliveNetID=0005\r\nDownNetID=0006\r\n",
      {"1,0,0,127.0.0.1,,3,1,1,isa,0,root," + pw, "1,0,0,127.0.0.1,,3,1,1,wrong,0,root," + wrong});
  PlampKind k;
  ASSERT_EQ(k.Load(), 0);
  StopSignal term;
  ASSERT_EQ(FirstCheck(k, term), 0);
  EXPECT_EQ(k.entries[0].cur, 0);
  EXPECT_EQ(k.entries[1].cur, 1);  // the unit does not answer that password
  k.parm.monitorCount = 2;
  for (auto& e : k.entries) e.prev = e.cur = -1;
  ASSERT_EQ(k.Parallel(term), 0);
  EXPECT_EQ(k.entries[0].cur, 0);
  EXPECT_EQ(k.entries[1].cur, 1);
  const auto cmds = peer.Commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "ACOP -p isa-pw"), 2);
  const std::string dbg = DebugLog();
  EXPECT_NE(dbg.find("-k -l 127.0.0.1 -u root -pw -]"), std::string::npos) << dbg;
  EXPECT_EQ(dbg.find("isa-pw"), std::string::npos);
  EXPECT_EQ(MessageLog().find("isa-pw"), std::string::npos);
}

// The ISA lamp's login is taken whole: what the lamp's driver takes (16
// bytes of user name, 50 of password) reaches the unit as stored, in both
// passes; a longer stored value is named in the message log, and the lamp's
// state is then not obtained rather than checked with a cut login.
TEST_F(Plamp, IsaLampLoginsAreUsedWholeOrNamedInTheMessageLog) {
  ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
  const std::string u15(15, 'a'), u16(16, 'b'), u17(17, 'c');
  const fs::path users = work_ / "users.log";
  rshpeer::RshPeer peer(work_,
                        "printf '%s\\n' \"$USER\" >> '" + users.string() +
                            "'\ncase \"$2\" in\n  ACOP*) printf '12300X12\\r\\n' ;;\n  *) ;;\nesac\n",
                        {u15, u16, u17});
  ASSERT_TRUE(peer.Ok());
  fs::copy_file(korv::test::BuiltProgram("isarelaylib"), Install() / "program/isarelaylib");
  auto cipher = [](const std::string& plain) {
    std::string out;
    EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
    return out;
  };
  struct Case {
    std::string user, password;
    int state;
  } cases[] = {{u15, std::string(15, '1'), 0}, {u16, std::string(16, '2'), 0}, {u16, std::string(50, '3'), 0},
               {u17, "x", -1},                  {u15, std::string(53, '4'), -1}};
  std::vector<std::string> lines;
  for (size_t i = 0; i < std::size(cases); ++i)
    lines.push_back("1,0,0,127.0.0." + std::to_string(i + 1) + ",,3,1,1,lamp" + std::to_string(i) + ",0," +
                    cases[i].user + "," + cipher(cases[i].password));
  Dat("AliveNetID=0005\r\nDownNetID=0006\r\n", lines);
  PlampKind k;
  ASSERT_EQ(k.Load(), 0);
  StopSignal term;
  ASSERT_EQ(FirstCheck(k, term), 0);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(k.entries[i].cur, cases[i].state) << i;
  k.parm.monitorCount = 5;
  for (auto& e : k.entries) e.prev = e.cur = -1;
  ASSERT_EQ(k.Parallel(term), 0);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(k.entries[i].cur, cases[i].state) << i;
  const auto cmds = peer.Commands();
  for (const Case& c : cases)
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "ACOP -p " + c.password), c.state == 0 ? 2 : 0) << c.password;
  const std::string seen = fs::exists(users) ? korv::test::ReadFileBytes(users) : std::string();
  EXPECT_NE(seen.find(u15 + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find(u16 + "\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(u17), std::string::npos) << seen;
  const std::string log = MessageLog();
  EXPECT_NE(log.find("1118-W 127.0.0.4,Converter,lamp3 のパトランプのユーザ名は16バイトを超えているため"), std::string::npos)
      << log;
  EXPECT_NE(log.find("1118-W 127.0.0.5,Converter,lamp4 のパトランプのパスワードは50バイトを超えているため"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(std::string(53, '4')), std::string::npos);
  EXPECT_EQ(DebugLog().find(std::string(16, '2')), std::string::npos);
}

}  // namespace
