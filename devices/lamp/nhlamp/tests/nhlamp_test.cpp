// The NH-series lamp command (nhlampdrv program) against the NH lamp
// simulator on loopback in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <chrono>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// A code of -1 means that the program could not be started, and -2 that waiting for it gave no
// status.
struct Result {
  int code = -1;
  std::string out;
};

class NhLamp : public korv::test::KorvTest {
 protected:
  // The tests use fixed ports such as 20000, so the private network namespace keeps them clear of
  // whatever else listens on the machine.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns());
    work_ = Install() / "simwork";
    fs::create_directories(work_);
    fs::create_directories(Install() / "program");
  }
  // Runs the built program and waits up to 60 seconds. Each run writes to its own numbered file,
  // so outputs do not mix. stderr is discarded, which means r.out shows stdout only.
  Result Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BuiltProgram("nhlampdrv").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions so;
    fs::path out = work_ / ("out" + std::to_string(++runs_));
    so.stdoutSpec = korv::StdioSpec::ToFile(out);
    so.stderrSpec = korv::StdioSpec::Null();
    // A fixed LANG keeps the usage text from following the language of the machine running the
    // test.
    so.env = {{"LANG", "C"}};
    auto p = korv::Process::Spawn(argv, so);
    Result r;
    if (!p) return r;
    auto st = p->Wait(60000);
    r.code = st ? st->ShellCode() : -2;
    r.out = ReadFileBytes(out);
    return r;
  }
  // Returns the relay log line by line without the first 22 characters of each. The text is
  // decoded from CP932 first, so the cut counts bytes of the decoded string. No log file yields an
  // empty list.
  static std::vector<std::string> RelayLines() {
    auto p = korv::logcore::LogFilePath("RelayDrv", "");
    std::vector<std::string> lines;
    if (!fs::exists(p)) return lines;
    std::string text = korv::codec::TextFromCp932(ReadFileBytes(p));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      std::string line = text.substr(pos, end - pos);
      lines.push_back(line.size() > 22 ? line.substr(22) : line);
      // A last line without CRLF is still taken, and pos then moves to the end of the text to stop
      // the loop.
      pos = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
  }
  fs::path work_;
  int runs_ = 0;
};

const std::string kAckAll = "* -> <ACK>\n";

TEST_F(NhLamp, StateWithAutoOffAndHistory) {
  devsim::Sim sim("nhlampsim", kAckAll, {"--tcp", "20000"}, work_);
  ASSERT_TRUE(sim.Ok());
  auto t0 = std::chrono::steady_clock::now();
  Result r = Run({"-l", "127.0.0.1", "-p", "20000", "-red", "ON", "-buzzer", "2", "-o", "1", "-i", "44"});
  EXPECT_EQ(r.code, 0);
  // The program must stay for the one-second auto-off, so a shorter run would mean that the delay
  // was skipped.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  // The explicit length of 12 is needed because the literals contain zero bytes. Red 1 and buzzer
  // 2 go out first, then 0 for just those two and 9 for the others.
  EXPECT_EQ(sim.Data("RECV"), (std::vector<std::string>{std::string("XXS\0\0\x06\x01\x09\x09\x09\x09\x02", 12),
                                                        std::string("XXS\0\0\x06\x00\x09\x09\x09\x09\x00", 12)}));
  auto lines = RelayLines();
  ASSERT_EQ(lines.size(), 1u);
  // The bracketed part is copied from the actual line, from offset 8 just after "1156-I [", so its
  // content is not checked while everything around it is.
  EXPECT_EQ(lines[0], "1156-I [" + lines[0].substr(8, lines[0].find(']') - 8) +
                          "] ○,127.0.0.1:20000,On,-,-,-,-,2,44");
  std::string history = ReadFileBytes(Install() / "program" / "lknetuse.dat");
  for (const char* line : {"[section1]\n", "\nhostname=127.0.0.1\n", "\nportnumber=20000\n",
                           "\nCurrentRelayCorp_lknet=4\n"})
    EXPECT_NE(history.find(line), std::string::npos) << history;
  EXPECT_EQ(history.find('\r'), std::string::npos);
  // The next run takes address and port from the history and clears all.
  r = Run({"-clear"});
  EXPECT_EQ(r.code, 0);
  auto recv = sim.Data("RECV");
  ASSERT_EQ(recv.size(), 3u);
  EXPECT_EQ(recv[2], std::string("XXC\0\0\0", 6));
  // Nothing switched on: no second message.
  r = Run({"-red", "off", "-buzzer", "off", "-o", "10"});
  EXPECT_EQ(r.code, 0);
  // Two messages from the first run, one from the clear and one from this run. A fourth but no
  // fifth shows that "off" started no auto-off.
  EXPECT_EQ(sim.Data("RECV").size(), 4u);
}

TEST_F(NhLamp, InvalidArgumentsPrintTheUsage) {
  // Several cases sit just outside a limit, such as 0 and 301 for -o or 65536 for -p; others
  // combine -clear with a state or leave -l without its value.
  const std::vector<std::vector<std::string>> invalid = {
      {"-l", "h", "-red", "on", "-o", "0"}, {"-l", "h", "-red", "on", "-o", "301"},
      {"-l", "h", "-clear", "-buzzer", "off"}, {"-l", "h", "-p", "9999"},
      {"-l", "h", "-p", "65536"},          {"-l", "h", "-red", "flash"},
      {"-red", "on", "-l"},                {"-l", "h", "-buzzer", "5"},
  };
  for (const auto& args : invalid) {
    Result r = Run(args);
    EXPECT_EQ(r.code, 2) << args.back();
    EXPECT_NE(r.out.find("Usage: nhlampdrv"), std::string::npos);
  }
  // Help wins over the bad "flash" value: the exit code is 0 here, while the same value without -h
  // gives 2 above.
  Result r = Run({"-h", "-red", "flash"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Korvane patlamp control command"), std::string::npos);
  r = Run({"-h", "-lang", "ja"});
  EXPECT_NE(r.out.find("使用方法: nhlampdrv"), std::string::npos);
  // No address anywhere.
  EXPECT_EQ(Run({"-red", "on"}).code, 2);
}

TEST_F(NhLamp, NakTimeoutsAndRefusal) {
  // State messages are refused and clear messages get no answer, so one simulator covers both the
  // NAK and the timeout path.
  devsim::Sim sim("nhlampsim", "XXS* -> <NAK>\nXXC* -> none\n", {"--tcp", "20001"}, work_);
  ASSERT_TRUE(sim.Ok());
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-p", "20001", "-red", "on", "-o", "5"}).code, 1);
  EXPECT_EQ(sim.Data("RECV").size(), 1u);  // no auto-off after a NAK
  WriteFileBytes(Install() / "program" / "nhlampdrv.ini", "[Commnication]\r\nretry=2\r\ntimeout=1\r\n");
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-p", "20001", "-clear"}).code, 4);
  // One message from the refused run plus two from the clear, because retry=2 means two sends in
  // all.
  EXPECT_EQ(sim.Data("RECV").size(), 3u);
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-p", "20002", "-clear"}).code, 4);  // refused
  WriteFileBytes(Install() / "program" / "nhlampdrv.ini", "[Commnication]\r\ntimeout=soon\r\n");
  // "soon" is no integer, so loading the settings fails before any connection is made. The exit
  // code is 1, not the 4 of the timeout and the refused port.
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-p", "20001", "-clear"}).code, 1);
  auto lines = RelayLines();
  // Each of the four failed runs leaves exactly one relay line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("1157-E"), std::string::npos);
  EXPECT_NE(lines[0].find(",On,-,-,-,-,-,-"), std::string::npos) << lines[0];
}

TEST_F(NhLamp, ServiceNameFromTheProductList) {
  devsim::Sim sim("nhlampsim", kAckAll, {"--tcp", "20005"}, work_);
  ASSERT_TRUE(sim.Ok());
  // The run below gives no -p, so the port has to come from this entry. The simulator listens on
  // 20005 and sees a message only if the lookup worked.
  ASSERT_TRUE(korv::test::OwnServiceNames(SysRoot(), "netlampdrv 20005/tcp\n"));
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-green", "blink2"}).code, 0);
  // Only the third state is set, to 3 for blink2. Without -o there is a single message.
  EXPECT_EQ(sim.Data("RECV"), (std::vector<std::string>{std::string("XXS\0\0\x06\x09\x09\x03\x09\x09\x09", 12)}));
}

}  // namespace
