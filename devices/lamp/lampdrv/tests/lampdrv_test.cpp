// The patrol-lamp drivers against the relay simulators: a framed converter
// and the PATLITE converter on loopback TCP in a network namespace of the
// test's own, Data Six and PATLITE devices and the selector on a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "lampdrv/lampdrv.h"
#include "logcore.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// Runs the lamp commands as child processes, and once the library entry in-process, against a
// relay simulator that is given a script of messages and the replies to them. A test typically
// starts the simulator, points the command at its TCP port or pseudo-terminal, and then compares
// exit code, stderr, the messages received, log lines and registry values. The simulator has to be
// up before its port or device name can be used, and settings have to be written before the run
// that reads them. The fixture supplies the private network, the work folder and the log reader.
const std::string kRoot = std::string(korv::reg::kProductRoot);
// Where the tests find the channel, relay maker and serial port that a run leaves behind.
const std::string kSib = "HKEY_LOCAL_MACHINE\\Software\\Vantora soft\\Korvane\\LampKeeper";

// The code is -1 if the program could not be spawned and -2 if the wait brought no exit status, so
// neither can be mistaken for an exit code that a test expects.
struct Result {
  int code = -1;
  std::string err;
};

class LampDrv : public korv::test::KorvTest {
 protected:
  // The base class goes first because the work folder lies under Install(). A failed assertion
  // here keeps the test body from running, so no test opens its ports outside the private
  // namespace.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    work_ = Install() / "simwork";
    fs::create_directories(work_);
  }
  static std::unique_ptr<korv::reg::Key> Key(const std::string& path) {
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(path, k);
    return k;
  }
  // Gives the service name netlampdrv a port, so that a command without -p reaches the simulator;
  // port 40001 becomes the entry "netlampdrv 40001/tcp".
  void Services(int port) {
    ASSERT_TRUE(korv::test::OwnServiceNames(SysRoot(), "netlampdrv " + std::to_string(port) + "/tcp\n"));
  }
  // The network lamp library's settings file, in the folder the installation names for it.
  void NetIni(const std::string& body) {
    std::string folder;
    ASSERT_EQ(Key(kRoot + "\\Setting\\Other")->GetString("NetlampdrvPath", folder), korv::reg::Status::Ok);
    // The section header is added here, so body holds only key lines with their CRLF, such as
    // "retry=0\r\n".
    WriteFileBytes(fs::path(folder) / "netlampdrv.ini", "[section1]\r\n" + body);
  }
  // Waits for the program to end before it reads stderr, so the text is complete. Standard output
  // is thrown away. The counter gives each run of a test its own file, stderr1, stderr2 and so on,
  // so a second run does not mix with the first.
  Result Run(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv{BuiltProgram(program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions so;
    fs::path err = work_ / ("stderr" + std::to_string(++runs_));
    so.stderrSpec = korv::StdioSpec::ToFile(err);
    so.stdoutSpec = korv::StdioSpec::Null();
    so.env = env;
    auto p = korv::Process::Spawn(argv, so);
    Result r;
    if (!p) return r;
    auto st = p->Wait(120000);
    r.code = st ? st->ShellCode() : -2;
    r.err = ReadFileBytes(err);
    return r;
  }
  // A log file that does not exist gives an empty list, which is how a test can assert that
  // nothing was logged. The text is converted from CP932 first, so lines compare with the literals
  // in this source.
  static std::vector<std::string> LogLines(const char* kind, const char* file) {
    auto p = korv::logcore::LogFilePath(kind, file ? file : "");
    std::vector<std::string> lines;
    if (!fs::exists(p)) return lines;
    std::string text = korv::codec::TextFromCp932(ReadFileBytes(p));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      // A last line without CRLF is still taken; pos then passes the end of the text and the loop
      // stops.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      // Cuts the 22-character prefix that opens with a bracket, so expectations can start at the
      // message number, as in "1152-I". Shorter or unbracketed lines stay whole.
      if (line.size() >= 22 && line[0] == '[') line.erase(0, 22);
      lines.push_back(line);
      pos = end + 2;
    }
    return lines;
  }
  static std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += x + "\n";
    return s;
  }
  // RECV data of a simulator, without the empty frames.
  static std::vector<std::string> Received(const devsim::Sim& sim) { return sim.Data("RECV"); }

  fs::path work_;
  int runs_ = 0;
};

// The only test that calls the library in its own process, with the whole command line in one
// comma-separated string. Contact 2 is expected as h1, so this device counts contacts from 0.
TEST_F(LampDrv, StringEntrySwitchesAContactBehindTheConverter) {
  // Port 0 leaves the choice to the system; the number actually bound is read back with
  // sim.Port().
  devsim::Sim sim("relaysim", "S -> G0\nt5 -> Y\nh1 -> Y\n", {"--tcp", "0", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  // The command string has no -p, so this entry is its only way to the simulator and must be
  // written before the call.
  Services(sim.Port());
  std::string text = BuiltProgram("netlampcmd").string() + ",-l,127.0.0.1,-a,on,-s,2,-i,77";
  EXPECT_EQ(Netlampdrv_Exec(text.c_str()), 0);
  EXPECT_EQ(Received(sim), (std::vector<std::string>{"S", "t5", "h1"}));
  auto pub = LogLines("RelayDrv", nullptr);
  ASSERT_EQ(pub.size(), 1u);
  // The process number is the test's own, because Netlampdrv_Exec runs here and not in a child.
  EXPECT_EQ(pub[0], "1152-I [" + std::to_string(::getpid()) + "] ○,127.0.0.1:" + std::to_string(sim.Port()) +
                        ",ON,-,-,77");
  // The write-back remembers host, port, converter, channel and maker.
  auto net = Key(kRoot + "\\LampKeeperNET");
  std::string host;
  // Each start value differs from the value expected below, chan being 9 because 0 is expected, so
  // a read that stores nothing cannot pass.
  uint32_t port = 0, conv = 0, chan = 9, maker = 0;
  EXPECT_EQ(net->GetString("IPaddress", host), korv::reg::Status::Ok);
  EXPECT_EQ(host, "127.0.0.1");
  net->GetDword("PortNumber", port);
  net->GetDword("CurrentConverterCorp", conv);
  EXPECT_EQ(port, static_cast<uint32_t>(sim.Port()));
  EXPECT_EQ(conv, 1u);
  auto sib = Key(kSib);
  sib->GetDword("Channel_lknet", chan);
  sib->GetDword("CurrentRelayCorp_lknet", maker);
  EXPECT_EQ(chan, 0u);
  EXPECT_EQ(maker, 1u);
  // A command line with a quoted program path reaches the parser word by word.
  std::string line = "\"" + BuiltProgram("netlampcmd").string() + "\" -l 127.0.0.1 -a on -s 2";
  EXPECT_EQ(Netlampdrv_Exec(line.c_str()), 0);
}

// Feeds the same wrong options to both drivers, which report them with different exit codes: 2
// from the network command, 3 from the serial one.
TEST_F(LampDrv, OptionAndValueErrorsOfBothDrivers) {
  struct Case {
    std::vector<std::string> args;
    int net, serial;
    const char* console;  // part of the network console text
  };
  const Case cases[] = {
      {{"-a", "blink", "-s", "all"}, 2, 3, "-s all は"},
      {{"-a", "onoff", "-s", "1:3"}, 2, 3, "組み合わせ操作"},
      {{"-c", "8"}, 2, 3, "オプションが正しくありません。-- c"},
      {{"-w", "101"}, 2, 3, "指定値に誤りがあります。-- w"},
      {{"-a", "flash"}, 2, 3, "指定値に誤りがあります。-- a"},
      {{"-s", "17"}, 2, 3, "指定値に誤りがあります。-- s"},
      {{"-x", "3"}, 2, 3, "オプションが正しくありません。-- x"},
      {{"-a"}, 2, 3, "オプションが正しくありません。-- a"},
      {{"-q", "1"}, 2, 3, "オプションが正しくありません。-- q"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    // The host goes in front for the network command only, so args[2] is the option under test.
    // Without it the run would end at the missing host instead.
    args.insert(args.begin(), {"-l", "127.0.0.1"});
    Result r = Run("netlampcmd", args);
    EXPECT_EQ(r.code, c.net) << args[2];
    EXPECT_NE(r.err.find(c.console), std::string::npos) << r.err;
    // The two combination errors are told apart by how their text begins. They come without the
    // usage text, while the other errors in the table must print it.
    bool combination = std::string(c.console).find("-s all") == 0 || std::string(c.console).find("組み合わせ") == 0;
    EXPECT_EQ(r.err.find("usage: netlampcmd") != std::string::npos, !combination) << r.err;
    Result s = Run("lampmancmd", c.args);
    EXPECT_EQ(s.code, c.serial) << c.args[0];
  }
  // The serial driver knows neither -p nor -y.
  EXPECT_EQ(Run("lampmancmd", {"-p", "5000"}).code, 3);
  // No host at all.
  Result r = Run("netlampcmd", {"-a", "on"});
  // A missing host ends with 1, not with the 2 of a wrong option.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("netlampcmd: ホスト名がありません。"), std::string::npos) << r.err;
}

// The device reports its contacts in one byte. Contact 1 is switched on over the status 0x02,
// giving W 0x03; after the hold the status is read as 0x03 and only that bit is cleared, giving W
// 0x02. Contact 2 keeps its state throughout. The first R rule serves once, so the second read
// gets the later status.
TEST_F(LampDrv, PatliteConverterAutoOffReadsTheStatusAgain) {
  devsim::Sim sim("relaysim", "R -> R\\x02 times=1\nW\\x03 -> ACK\nR -> R\\x03\nW\\x02 -> ACK\n", {"--tcp", "0"},
                  work_);
  ASSERT_TRUE(sim.Ok());
  auto t0 = std::chrono::steady_clock::now();
  Result r = Run("netlampcmd", {"-l", "127.0.0.1", "-p", std::to_string(sim.Port()), "-y", "2", "-a", "on", "-s",
                                "1", "-o", "3"});
  auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.code, 0) << r.err;
  // Shows that the three seconds of -o 3 were really waited out before the command returned.
  EXPECT_GE(secs, 3000);
  EXPECT_EQ(Received(sim), (std::vector<std::string>{"R", std::string("W\x03"), "R", std::string("W\x02")}));
  auto pub = LogLines("RelayDrv", nullptr);
  ASSERT_EQ(pub.size(), 1u);
  EXPECT_NE(pub[0].find(",AutoOff,3,-,-"), std::string::npos) << pub[0];
}

// A four-contact device answers S with G2 where the network tests use G0, and contact 3 goes out
// as h3, without the shift by one seen there.
TEST_F(LampDrv, SerialDataSixOnAFourContactDevice) {
  devsim::Sim sim("relaysim", "S -> G2\nt5 -> Y\nh3 -> Y\nw5 -> Y\n", {"--pty", "--contacts", "4"}, work_);
  ASSERT_TRUE(sim.Ok());
  Key(kRoot)->SetString("SerialDevice", "");
  auto dev = Key(kRoot + "\\SerialDevice");
  // Ties the name COM3 to the simulator's pseudo-terminal; it must be in place before the first
  // run opens the port.
  dev->SetString("COM3", sim.Ready());
  Result r = Run("lampmancmd", {"-l", "COM3", "-a", "on", "-s", "3", "-i", "5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("lampmancmd: COM3の接点[3]をＯＮにしました。"), std::string::npos) << r.err;
  // The pattern is read as binary digits, so 0101 is sent as w5. The list checked below covers
  // both runs, and each begins with its own S and t5.
  r = Run("lampmancmd", {"-l", "COM3", "-w", "0101"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Received(sim), (std::vector<std::string>{"S", "t5", "h3", "S", "t5", "w5"}));
  auto lines = sim.Data("LINE");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "9600 8N1");
  auto pub = LogLines("RelayDrv", nullptr);
  ASSERT_EQ(pub.size(), 2u);
  EXPECT_NE(pub[0].find("1150-I"), std::string::npos);
  EXPECT_NE(pub[0].find(",COM3,ON,-,-,5"), std::string::npos) << pub[0];
  EXPECT_NE(pub[1].find(",COM3,OnOff,"), std::string::npos) << pub[1];
  uint32_t port = 0;
  Key(kSib)->GetDword("port", port);
  // The number is taken from the port name, COM3 giving 3.
  EXPECT_EQ(port, 3u);
}

TEST_F(LampDrv, SerialPatliteListAndSelector) {
  devsim::Sim sim("relaysim",
                  "$ICHNRH -> $RH\\r\\n\n$ICHNSH -> $SH\\r\\n\n$ICHNR2 -> $R2\\r\\n\n$ICHNN2 -> $N2\\r\\n\n"
                  "@??110! -> Y\n@??101! -> Y\n@??004! -> <NAK>\n",
                  {"--pty"}, work_);
  ASSERT_TRUE(sim.Ok());
  ASSERT_TRUE(korv::test::SerialPortAt(2, sim.Ready()));
  // The serial command takes no -y, so the maker is set in the configuration before it runs.
  ASSERT_TRUE(korv::test::LampRelayMaker(2));
  // The serial lamp library's settings file, in the folder the installation names for it.
  std::string folder;
  ASSERT_EQ(Key(kSib + "\\0100\\PathName")->GetString("PATH00", folder), korv::reg::Status::Ok);
  WriteFileBytes(fs::path(folder) / "lampmanlib.ini", "[section1]\r\nMPxB_Response=1\r\n");
  Result r = Run("lampmancmd", {"-l", "COM2", "-c", "2", "-a", "on", "-s", "5:1"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The channel counts from 0 in the option and in $ICHNR2 and $ICHNN2, but from 1 in the message,
  // so -c 2 is reported as channel 3.
  EXPECT_NE(r.err.find("lampmancmd: チャンネル3を選択しました。"), std::string::npos) << r.err;
  // The selector is reset and set before any contact message, and the contacts follow in the order
  // given, 5 before 1.
  EXPECT_EQ(Received(sim), (std::vector<std::string>{"$ICHNQH", "$ICHNRH", "$ICHNSH", "$ICHNR2", "$ICHNN2",
                                                     "@??110!", "@??101!"}));
  // A NAK inside a list is exit 1 for the serial driver.
  r = Run("lampmancmd", {"-l", "COM2", "-a", "off", "-s", "3:4"});
  EXPECT_EQ(r.code, 1) << r.err;
  uint32_t chan = 0;
  Key(kSib)->GetDword("Channel_lkman", chan);
  EXPECT_EQ(chan, 0u);  // the second run had no selector
}

TEST_F(LampDrv, KeepaliveResetOnlyAndRetryZero) {
  devsim::Sim sim("relaysim", "S -> G0\n", {"--tcp", "0", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  std::string port = std::to_string(sim.Port());
  // Data Six keepalive over the network: the connection is the check.
  Result r = Run("netlampcmd", {"-l", "127.0.0.1", "-p", port, "-a", "keepalive"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Received(sim).empty());
  EXPECT_TRUE(LogLines("RelayDrv", nullptr).empty());
  // Nobody listening: not alive.
  r = Run("netlampcmd", {"-l", "127.0.0.1", "-p", "1", "-a", "keepalive"});
  // Port 1 has no listener in the private namespace, so the connection is refused; for keepalive
  // that is exit 4.
  EXPECT_EQ(r.code, 4);
  // Reset only: the selector is initialised and nothing else happens (the
  // installation's own values of the driver's key stay as they were).
  auto keyValues = [] {
    std::unique_ptr<korv::reg::Key> k;
    // Uses Open and not the Key helper, which goes through Create: looking at the values must not
    // bring the key into being. A key that cannot be opened counts as having no values.
    if (korv::reg::Key::Open(kRoot + "\\LampKeeperNET", k) != korv::reg::Status::Ok) return std::vector<std::string>{};
    return k->ValueNames();
  };
  const std::vector<std::string> before = keyValues();
  r = Run("netlampcmd", {"-l", "127.0.0.1", "-p", port, "-c", "reset"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The keepalive runs sent nothing, so the list holds exactly the three messages of the reset.
  EXPECT_EQ(Received(sim), (std::vector<std::string>{"$ICHNQH", "$ICHNRH", "$ICHNSH"}));
  EXPECT_EQ(keyValues(), before);
  // retry 0: nothing at all, exit 0.
  NetIni("retry=0\r\n");
  r = Run("netlampcmd", {"-l", "127.0.0.1", "-p", port, "-a", "on"});
  EXPECT_EQ(r.code, 0);
  // The simulator's record runs on across commands, so still three entries means that the run with
  // retry=0 sent none.
  EXPECT_EQ(Received(sim).size(), 3u);
}

// G1 is neither of the accepted replies G2 and G0, so S is sent three times in all. The relay log
// gets one line for the whole run, not one for each attempt.
TEST_F(LampDrv, WrongStatusIsRetriedThenFails) {
  devsim::Sim sim("relaysim", "S -> G1\n", {"--tcp", "0", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  Result r = Run("netlampcmd", {"-l", "127.0.0.1", "-p", std::to_string(sim.Port()), "-a", "on"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Received(sim), (std::vector<std::string>{"S", "S", "S"}));
  auto pub = LogLines("RelayDrv", nullptr);
  ASSERT_EQ(pub.size(), 1u);
  EXPECT_NE(pub[0].find("1153-E"), std::string::npos);
  auto dbg = Joined(LogLines("System", "netlampdrv.log"));
  EXPECT_NE(dbg.find("受信予定文字列[G2|G0]とは異なる文字列[G1]を受信しました。"), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("異常終了しました。"), std::string::npos);
}

TEST_F(LampDrv, ControlFrameAndSplitRepliesAreRead) {
  // The status reply comes in pieces; a control frame ends the read.
  devsim::Sim sim("relaysim", "S -> G0 split=3\nt5 -> filler; Y\nh0 -> ctl\n", {"--tcp", "0", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  Result r = Run("netlampcmd", {"-l", "127.0.0.1", "-p", std::to_string(sim.Port()), "-a", "on", "-s", "1"});
  // The control frame is no answer: every attempt of h0 times out or fails.
  EXPECT_EQ(r.code, 1);
  auto recv = Received(sim);
  // Only the first three messages are fixed; how often h0 is tried again is left open. That t5
  // follows S shows the split G0 was put together correctly.
  ASSERT_GE(recv.size(), 3u);
  EXPECT_EQ(recv[0], "S");
  EXPECT_EQ(recv[1], "t5");
  EXPECT_EQ(recv[2], "h0");
}

TEST_F(LampDrv, TwoProcessesTakeTurnsOnOneConverter) {
  // The patterns h? and l? accept either contact, since it is not known which process gets its
  // turn first.
  devsim::Sim sim("relaysim", "S -> G0\nt5 -> Y\nh? -> Y\nl? -> Y\n", {"--tcp", "0", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  std::string port = std::to_string(sim.Port());
  std::vector<std::unique_ptr<korv::Process>> procs;
  for (const char* contact : {"1", "2"}) {
    // Both processes are started before either is waited for, so they compete for the converter,
    // and -o 2 makes the first one hold it long enough for the other to meet the lock.
    korv::SpawnOptions so;
    so.stderrSpec = korv::StdioSpec::Null();
    procs.push_back(korv::Process::Spawn({BuiltProgram("netlampcmd").string(), "-l", "127.0.0.1", "-p", port, "-a",
                                          "on", "-s", contact, "-o", "2"},
                                         so));
  }
  for (auto& p : procs) {
    auto st = p->Wait(60000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->ShellCode(), 0);
  }
  // Connections never overlap: each CLOSE comes before the next OPEN.
  int open = 0, maxOpen = 0;
  // Counts connections open at the same time: OPEN, CLOSE, OPEN, CLOSE peaks at 1, while two OPENs
  // in a row would give 2.
  for (auto& e : sim.Events()) {
    if (e.kind == "OPEN") maxOpen = std::max(maxOpen, ++open);
    if (e.kind == "CLOSE") --open;
  }
  EXPECT_EQ(maxOpen, 1);
  // One connection for each process, so switching on and the automatic switching off share it.
  EXPECT_EQ(sim.Data("OPEN").size(), 2u);
}

TEST_F(LampDrv, EndOfRunCommandGetsItsArgumentsAndTheWavIsPlayed) {
  devsim::Sim sim("relaysim", "S -> G0\nt5 -> Y\nh1 -> Y\n", {"--tcp", "0", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  // The space in the file name makes the quotes around the command path necessary.
  fs::path script = work_ / "record args.sh";
  fs::path argsOut = work_ / "args.txt";
  // Prints each argument on its own line, which shows that "two words" stays one argument and that
  // the semicolon in -x;rm is passed on and not run by a shell.
  WriteFileBytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsOut.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  // A one-second silent WAV.
  fs::path wav = work_ / "siren.wav";
  {
    // In unsigned 8-bit sound the middle value 0x80 is silence, and 8000 samples at 8000 a second
    // last one second.
    std::string data(8000, '\x80');
    std::string h = "RIFF";
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36, plus 8000 of data is 8036.
    h += le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(8000) + le16(1) +
         le16(8) + "data" + le32(data.size());
    WriteFileBytes(wav, h + data);
  }
  fs::path pcmOut = work_ / "played.raw";
  fs::path asound = work_ / "asound.conf";
  // Turns the default ALSA device into a file writer over a null device, so playing needs no sound
  // card and leaves bytes to count.
  WriteFileBytes(asound, "pcm.!default {\n type file\n slave.pcm \"nullpcm\"\n file \"" + pcmOut.string() +
                             "\"\n format \"raw\"\n}\npcm.nullpcm { type null }\n");
  ASSERT_TRUE(korv::test::NetLampRunEnd("command path1", "\"" + script.string() + "\" \"two words\" -x;rm"));
  ASSERT_TRUE(korv::test::NetLampRunEnd("sound path1", wav.string()));
  Result r = Run("netlampcmd", {"-l", "127.0.0.1", "-p", std::to_string(sim.Port()), "-a", "on", "-s", "2"},
                 {{"ALSA_CONFIG_PATH", asound.string()}});
  EXPECT_EQ(r.code, 0) << r.err;
  // One write a line: the first line alone is no whole file.
  const std::string args = "two words\n-x;rm\n";
  // Polls, because the script may still be writing after netlampcmd has returned.
  ASSERT_TRUE(korv::test::WaitFor([&] { return ReadFileBytes(argsOut) == args; })) << ReadFileBytes(argsOut);
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(pcmOut) && fs::file_size(pcmOut) >= 8000; },
                                  std::chrono::seconds(20)))
      << "aplay wrote nothing";
  // A failed run picks the error texts: a missing sound is reported.
  ASSERT_TRUE(korv::test::NetLampRunEnd("sound path3", (work_ / "missing.wav").string()));
  r = Run("netlampcmd", {"-l", "127.0.0.1", "-p", "1", "-a", "on"});
  // The same dead port that gives keepalive exit 4 gives an ordinary action exit 1.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("netlampcmd: サウンドファイルの再生に失敗しました。"), std::string::npos) << r.err;
}

TEST_F(LampDrv, MidiWithoutAHandlerIsReported) {
  devsim::Sim sim("relaysim", "S -> G0\nt5 -> Y\nl1 -> Y\n", {"--tcp", "0", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  // An off run uses the path2 setting, where the on run above used path1. The upper-case extension
  // must still be recognised as MIDI. The tune itself is not created, as the player only echoes
  // its name.
  ASSERT_TRUE(korv::test::NetLampRunEnd("sound path2", (work_ / "tune.MID").string()));
  WriteFileBytes(work_ / "mailcap", "text/plain; cat %s\n");
  Result r = Run("netlampcmd", {"-l", "127.0.0.1", "-p", std::to_string(sim.Port()), "-a", "off", "-s", "2"},
                 {{"MAILCAPS", (work_ / "mailcap").string()}});
  // The missing player is reported on stderr but does not change the exit code, since the lamp was
  // switched.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("netlampcmd: メディアプレイヤーが見つかりません。"), std::string::npos) << r.err;
  // With a handler the file is handed to it.
  fs::path out = work_ / "midi.txt";
  fs::path player = work_ / "player.sh";
  // Writes to a .part file and then renames it, so the output never appears half written. The
  // arguments are echoed in reverse, which shows that the path came first and --play second.
  WriteFileBytes(player, "#!/bin/sh\necho \"$2 $1\" > '" + out.string() + ".part' && mv '" + out.string() + ".part' '" +
                             out.string() + "'\n");
  fs::permissions(player, fs::perms::owner_all);
  WriteFileBytes(work_ / "mailcap", "audio/midi; " + player.string() + " %s --play\n");
  r = Run("netlampcmd", {"-l", "127.0.0.1", "-p", std::to_string(sim.Port()), "-a", "off", "-s", "2"},
          {{"MAILCAPS", (work_ / "mailcap").string()}});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out) && fs::file_size(out) > 0; }));
  EXPECT_EQ(ReadFileBytes(out), "--play " + (work_ / "tune.MID").string() + "\n");
}

}  // namespace
