// The AI voice driver against the AI voice simulator on loopback TCP (plain
// and framed) in the test's own network namespace and on a pty.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// The specific patterns stand ahead of the catch-all ones. The doubled backslashes leave "\0" and
// "\r\n" as escapes in the script text itself, so no real NUL cuts the C string short.
const char* kDevice =
    "<ESC>#VER?\\0 -> V1.0\\r\\n; 0000<ACK>\n"
    "<ESC>+OE\\0 -> 0000<ACK>\n"
    "<ESC>#ESV* -> 0000<ACK>; 0000<ACK>\n"
    "<ESC>* -> 0000<ACK>\n"
    "* -> 0000<ACK>\n";

// code stays -1 when the process could not be started and becomes -2 when the wait ended without
// an exit status, so neither passes for a driver result of 0 or 1.
struct Result {
  int code = -1;
  std::string lastError;
};

class AiVoice : public korv::test::KorvTest {
 protected:
  // The base set-up comes first because the work directory lies under Install(). The private
  // network namespace lets the tests use fixed port numbers such as 30000 without meeting other
  // listeners on the machine.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns());
    work_ = Install() / "work";
    fs::create_directories(work_);
  }
  // n names the output file, so Finish must be given the same n, and runs that overlap need
  // different ones.
  std::unique_ptr<korv::Process> Start(const std::vector<std::string>& args, int n) {
    std::vector<std::string> argv{BuiltProgram("aivoice_run").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::ToFile(work_ / ("out" + std::to_string(n)));
    return korv::Process::Spawn(argv, so);
  }
  // Waits up to 60 s. The helper prints the error code with a newline, which pop_back removes so
  // that tests can compare the bare eight digits.
  Result Finish(korv::Process& p, int n) {
    auto st = p.Wait(60000);
    Result r;
    r.code = st ? st->ShellCode() : -2;
    r.lastError = ReadFileBytes(work_ / ("out" + std::to_string(n)));
    if (!r.lastError.empty()) r.lastError.pop_back();
    return r;
  }
  // Numbers count up from 1; a test that calls Start itself picks a number far from these, such as
  // 100.
  Result Run(const std::vector<std::string>& args) {
    int n = ++runs_;
    auto p = Start(args, n);
    return p ? Finish(*p, n) : Result{};
  }
  // Gives an empty string while no log file exists. The log is converted from CP932 so that it can
  // be searched with the literals of this source.
  static std::string Public() {
    auto p = korv::logcore::LogFilePath("AIVo", "");
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : "";
  }
  fs::path work_;
  int runs_ = 0;
};

// With -ct 1 against a framed simulator, the expected order is version query, speech settings,
// volume, then the text pieces.
TEST_F(AiVoice, SpeaksLongTextsInWholeCharacterPieces) {
  devsim::Sim sim("aivoicesim", kDevice, {"--tcp", "30000", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  std::string text;
  for (int i = 0; i < 300; ++i) text += i % 3 == 0 ? "あ" : "a";  // 100 double-byte characters, 200 single
  Result r = Run({"-i", "127.0.0.1", "-ct", "1", "-d", text, "-vol", "5", "-ep", "2", "-esv", "7"});
  EXPECT_EQ(r.code, 0) << r.lastError;
  auto recv = sim.Data("RECV");
  ASSERT_GE(recv.size(), 4u);
  // The explicit length keeps the closing NUL in the expected string: ESC, "#VER?" and NUL make 7
  // bytes.
  EXPECT_EQ(recv[0], std::string("\x1b#VER?\0", 7));
  EXPECT_EQ(recv[1], std::string("\x1b#ESV2=7+EP2\0", 13));
  EXPECT_EQ(recv[2], std::string("\x1b#VOL=5\0", 8));
  size_t total = 0;
  // Each piece ends in one NUL that is not part of the text, hence the minus one.
  for (size_t i = 3; i < recv.size(); ++i) total += recv[i].size() - 1;
  EXPECT_EQ(total, 400u);  // 100 x 2 + 200 x 1 bytes of CP932
  // Three commands plus two text pieces.
  EXPECT_EQ(recv.size(), 5u);  // two pieces
  EXPECT_TRUE(sim.Data("VIOLATION").empty());
  EXPECT_NE(Public().find("1701-I"), std::string::npos);
  // The connection is remembered.
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\AIVoice", k), korv::reg::Status::Ok);
  std::string ip;
  k->GetString("CurrentIPAddress", ip);
  EXPECT_EQ(ip, "127.0.0.1");
}

// A text with characters CP932 lacks: the device gets the rest of it,
// never a mark it would read aloud or refuse.
TEST_F(AiVoice, CharactersTheDeviceCannotSayAreLeftOut) {
  devsim::Sim sim("aivoicesim", kDevice, {"--tcp", "30000", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  Result r = Run({"-i", "127.0.0.1", "-ct", "1", "-d", "ディスク café 😀 髙 ①"});
  EXPECT_EQ(r.code, 0) << r.lastError;
  auto recv = sim.Data("RECV");
  ASSERT_GE(recv.size(), 2u);
  std::string want;
  // The accented letter and the emoji vanish but the spaces around them stay, which is why two
  // spaces stand before the next character.
  ASSERT_TRUE(korv::codec::ExactToCp932("ディスク caf  髙 ①", want));
  EXPECT_EQ(recv.back(), want + std::string(1, '\0'));
}

// The runs share one simulator, so the later checks look at the last record or at the growth in
// the number of records.
TEST_F(AiVoice, NakArgumentErrorsAndTheDefaultText) {
  devsim::Sim sim("aivoicesim",
                  "<ESC>#VER?\\0 -> V1.0\\r\\n; 0000<ACK>\n<ESC>* -> 0000<ACK>\nbad* -> 0012<NAK>\n* -> 0000<ACK>\n",
                  {"--tcp", "30001"}, work_);
  ASSERT_TRUE(sim.Ok());
  Result r = Run({"-i", "127.0.0.1", "-p", "30001", "-d", "bad text"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lastError, "20000101");
  EXPECT_NE(Public().find("1703-E [" ), std::string::npos);
  EXPECT_NE(Public().find(",AIVoiceエラー(0012),bad text"), std::string::npos) << Public();
  r = Run({"-i", "127.0.0.1", "-m", "pause"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lastError, "20000001");
  // An option without its value ends with the same error code as an unknown mode.
  r = Run({"-i", "127.0.0.1", "-d"});
  EXPECT_EQ(r.lastError, "20000001");
  // An empty message file speaks the default text.
  WriteFileBytes(work_ / "empty.txt", "\r\n\r\n");
  // With -dl the message file is expected to be gone after the run, although it held only empty
  // lines.
  r = Run({"-i", "127.0.0.1", "-p", "30001", "-df", (work_ / "empty.txt").string(), "-dl"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(sim.Data("RECV").back(), korv::codec::TextToCp932("メッセージが指定されていません") + std::string(1, '\0'));
  EXPECT_FALSE(fs::exists(work_ / "empty.txt"));
  // -c 0 speaks nothing; keepalive writes no public line.
  size_t before = sim.Data("RECV").size();
  EXPECT_EQ(Run({"-i", "127.0.0.1", "-p", "30001", "-d", "x", "-c", "0"}).code, 0);
  EXPECT_EQ(sim.Data("RECV").size(), before + 1);  // the version query only
}

TEST_F(AiVoice, ForcedRunStopsTheHolder) {
  // The first text is answered only after 20 s: its run holds the device.
  devsim::Sim sim("aivoicesim",
                  "<ESC>#VER?\\0 -> V1.0\\r\\n; 0000<ACK>\n<ESC>+OE\\0 -> 0000<ACK>\nlong* -> 0000<ACK> delay=20000\n"
                  "* -> 0000<ACK>\n",
                  {"--tcp", "30002"}, work_);
  ASSERT_TRUE(sim.Ok());
  auto holder = Start({"-i", "127.0.0.1", "-p", "30002", "-d", "long story"}, 100);
  ASSERT_TRUE(holder);
  // Two records mean that the version query and the text have arrived, so the holder is now
  // waiting for the delayed answer.
  ASSERT_TRUE(korv::test::WaitFor([&] { return sim.Data("RECV").size() >= 2; }));
  auto t0 = std::chrono::steady_clock::now();
  Result forced = Run({"-i", "127.0.0.1", "-p", "30002", "-m", "stop"});
  // Finishing well below the 20 s delay shows that the forced run did not wait for the holder's
  // answer.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(forced.code, 0) << forced.lastError;
  Result held = Finish(*holder, 100);
  EXPECT_EQ(held.code, 1);
  EXPECT_EQ(held.lastError, "20000105");
  // The holder sent its stop command and closed before the forced run connected.
  auto events = sim.Events();
  std::vector<std::string> order;
  // Keeps the connection number, the event kind and the first four received bytes. The close of
  // connection 2 is left out, so the comparison does not depend on it.
  for (auto& e : events)
    if (!(e.kind == "CLOSE" && e.conn == 2) && (e.kind == "OPEN" || e.kind == "CLOSE" || e.kind == "RECV"))
      order.push_back(std::to_string(e.conn) + e.kind + (e.kind == "RECV" ? ":" + e.data.substr(0, 4) : ""));
  std::vector<std::string> expect{"1OPEN", "1RECV:" + std::string("\x1b#VE", 4), "1RECV:long",
                                  "1RECV:" + std::string("\x1b+OE", 4), "1CLOSE", "2OPEN",
                                  "2RECV:" + std::string("\x1b#VE", 4), "2RECV:" + std::string("\x1b+OE", 4)};
  EXPECT_EQ(order, expect);
  std::string pub = Public();
  EXPECT_NE(pub.find("停止指示,long story"), std::string::npos) << pub;
  EXPECT_NE(pub.find("1705-I"), std::string::npos) << pub;
}

TEST_F(AiVoice, SerialDeviceAndWordFile) {
  devsim::Sim sim("aivoicesim", kDevice, {"--pty"}, work_);
  ASSERT_TRUE(sim.Ok());
  // Makes the simulator's pty reachable as COM4, the name given to -l below.
  ASSERT_TRUE(korv::test::SerialPortAt(4, sim.Ready()));
  WriteFileBytes(work_ / "words.wrd", korv::codec::TextToCp932("[ChangeWord]\r\nサーバ サーバー\r\n[DeleteWord]\r\n注意\r\n"));
  Result r = Run({"-l", "COM4", "-d", "サーバが停止 注意", "-cf", (work_ / "words.wrd").string()});
  EXPECT_EQ(r.code, 0) << r.lastError;
  auto recv = sim.Data("RECV");
  ASSERT_EQ(recv.size(), 2u);
  // The word file lengthens the first word and deletes the last; the space before the deleted word
  // remains.
  EXPECT_EQ(recv[1], korv::codec::TextToCp932("サーバーが停止 ") + std::string(1, '\0'));
  EXPECT_EQ(sim.Data("LINE").at(0), "19200 8N1");
  EXPECT_NE(Public().find("1700-I"), std::string::npos);
}

}  // namespace
