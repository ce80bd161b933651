// The ISA patrol-lamp command: option validation and device commands, and
// whole runs against a real remote shell daemon (in.rshd under socat) in the
// test's own network namespace, whose unit script records what it is sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "cmdqueue.h"
#include "devcommon/devlock.h"
#include "devsim/devsim.h"
#include "isalamp.h"
#include "korv/codec.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "rshpeer/rshpeer.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

const std::string kRoot = std::string(korv::reg::kProductRoot);
const std::string kIsa = kRoot + "\\LampKeeperISA";

using V = std::vector<std::string>;

// ---- validation and device commands ------------------------------------------

struct Parsed {
  bool ok;
  isalamp::Job job;
  V cmds;
};

Parsed Check(const V& args, const isalamp::Settings& s = {}) {
  V argv{"isalampcmd"};
  argv.insert(argv.end(), args.begin(), args.end());
  isalamp::OptionRecord o;
  EXPECT_EQ(isalamp::ParseCommandLine(argv, o), isalamp::Verb::Options);
  Parsed p;
  p.ok = isalamp::Validate(o, s, p.job);
  p.cmds = isalamp::DeviceCommands(p.job);
  return p;
}

TEST(IsaLampOptions, ModesPatternsAndCommands) {
  struct Case {
    V args;
    const char* pattern;
    V cmds;
    const char* name;
  };
  const Case cases[] = {
      {{"-a", "on", "-s", "1:13"}, "20000000", {"RLY1 Blink"}, "ON"},
      {{"-a", "on", "-s", "2", "-o", "30"}, "01000000", {"RLY2 TurnOff", "RLY2 TurnOn -t 30"}, "AutoOff"},
      {{"-a", "blink", "-s", "all", "-o", "5"},
       "22200000",
       {"RLY1 TurnOff", "RLY2 TurnOff", "RLY3 TurnOff", "RLY1 Blink -t 5", "RLY2 Blink -t 5", "RLY3 Blink -t 5"},
       "Blink"},
      {{"-a", "blink", "-s", "2:14:"}, "02000000", {"RLY2 Blink"}, "Blink"},
      {{"-a", "off", "-s", "7"}, "00000010", {}, "OFF"},
      {{"-a", "off", "-s", "1:3"}, "10100000", {"RLY1 TurnOff", "RLY3 TurnOff"}, "OFF"},
      {{"-a", "off", "-s", "all"}, "00000000", {"ALOF"}, "OFF"},
      {{"-a", "on", "-s", "all"}, "11111000", {"ACOP 11111111"}, "ON"},
      {{"-w", "0000000000000001"}, "10000000", {"ACOP 10000000"}, "OnOff"},
      {{"-w", "0100000000000000", "-a", "off"}, "00200000", {"ACOP 00200000"}, "OnOff"},
      {{"-a", "keepalive"}, "00000000", {"ACOP"}, "-"},
      {{"-a", "on", "-s", "1:2:3:4:5", "-o", "x"}, "11111000",
       {"RLY1 TurnOn", "RLY2 TurnOn", "RLY3 TurnOn", "RLY4 TurnOn", "RLY5 TurnOn"}, "ON"},
  };
  for (auto& c : cases) {
    V args{"-l", "127.0.0.1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto p = Check(args);
    EXPECT_TRUE(p.ok) << c.args[1] << " " << p.job.result;
    EXPECT_EQ(p.job.pattern, c.pattern) << c.args[1];
    EXPECT_EQ(p.cmds, c.cmds) << c.args[1];
    EXPECT_STREQ(isalamp::ModeName(p.job), c.name) << c.args[1];
  }
  // Five outputs with auto-off make ten commands, the most there are.
  auto p = Check({"-l", "h", "-a", "on", "-s", "1:2:3:4:5", "-o", "9"});
  EXPECT_EQ(p.cmds.size(), 10u);
  EXPECT_EQ(p.cmds[5], "RLY1 TurnOn -t 9");
}

TEST(IsaLampOptions, StoredSettingsAndErrors) {
  isalamp::Settings s;
  s.address = "10.0.0.9";
  s.user = "op";
  s.password = "pw";
  s.relay = 3;
  s.mode = 3;
  // The stored relay number and mode.
  auto p = Check({"-y", "0"}, s);
  ASSERT_TRUE(p.ok) << p.job.result;
  EXPECT_EQ(p.job.address, "10.0.0.9");
  EXPECT_EQ(p.job.user, "op");
  EXPECT_EQ(p.job.pattern, "00200000");  // blink turns the stored output into '2'
  EXPECT_EQ(p.cmds, V{"RLY3 Blink"});
  s.mode = 1;
  p = Check({"-l", "h", "-u", ""}, s);
  EXPECT_EQ(p.job.user, "root");
  EXPECT_EQ(p.cmds, V{"RLY3 TurnOn"});
  struct Bad {
    V args;
    const char* text;
    const char* address;
  };
  const Bad bad[] = {
      {{"-a", "on", "-s", "1"}, "IPアドレス指定なし", "-"},
      {{"-a", "on"}, "IPアドレス指定なし", "-"},  // the address error stays first
      {{"-l", "h", "-a", "on"}, "-s 指定なし", "h"},
      {{"-l", "h"}, "-a 指定なし", "h"},
      {{"-l", "h", "-a", "flash", "-s", "1"}, "-a 指定不正", "h"},
      {{"-l", "h", "-a", "on", "-s", "17"}, "-s 指定不正", "h"},
      {{"-l", "h", "-a", "on", "-s", "1::2"}, "-s 指定不正", "h"},
      {{"-l", "h", "-a", "on", "-s", "00001"}, "-s 指定不正", "h"},
      {{"-l", "h", "-w", "000000000000001"}, "-w 指定不正(指定接点が16接点未満または0,1以外)", "h"},
      {{"-l", "h", "-w", "000000000000002x"}, "-w 指定不正(指定接点が16接点未満または0,1以外)", "h"},
      {{"-l", "-rf", "-a", "on", "-s", "1"}, "-l 指定不正", "-rf"},
      {{"-l", "h", "-u", "a b", "-a", "on", "-s", "1"}, "-u 指定不正", "h"},
      {{"-l", "h", "-p", "a b", "-a", "on", "-s", "1"}, "-p 指定不正", "h"},
      {{"-l", std::string(300, 'h'), "-a", "on", "-s", "1"}, "-l 指定不正", ""},
  };
  for (auto& b : bad) {
    auto q = Check(b.args);
    EXPECT_FALSE(q.ok) << b.text;
    EXPECT_EQ(q.job.result, b.text);
    EXPECT_TRUE(q.job.argumentError);
    if (*b.address) {
      EXPECT_EQ(q.job.address, b.address);
    }
  }
  // -a and -s do not take an option name as their value; the value is still
  // read as an option.
  isalamp::OptionRecord o;
  isalamp::ParseCommandLine({"x", "-a", "-s", "all", "-l", "-a"}, o);
  EXPECT_EQ(o.action, "");
  EXPECT_EQ(o.relay, "all");
  EXPECT_EQ(o.address, "-a");
  isalamp::ParseCommandLine({"x", "-i", "1234567890123", "-y", "00"}, o);
  EXPECT_EQ(o.callId, "123456789");
  EXPECT_FALSE(o.stored);
  EXPECT_EQ(isalamp::ParseCommandLine({"x"}, o), isalamp::Verb::Setup);
  EXPECT_EQ(isalamp::ParseCommandLine({"x", "-a", "setup"}, o), isalamp::Verb::Setup);
  EXPECT_EQ(isalamp::ParseCommandLine({"x", "init"}, o), isalamp::Verb::Init);
  EXPECT_EQ(isalamp::ParseCommandLine({"x", "init", "x"}, o), isalamp::Verb::Options);
}

// ---- whole runs ---------------------------------------------------------------

// Plays the notification service on the command queue pipe for `count`
// hand-overs.
class Queue {
 public:
  explicit Queue(int count) {
    server_ = korv::PipeServer::Create(korv::cmdqueue::kPipeName, korv::cmdqueue::kMaxRecord);
    thread_ = std::thread([this, count] {
      for (int i = 0; server_ && i < count; ++i) {
        auto conn = server_->Accept(15000);
        if (!conn) return;
        std::string buf(korv::cmdqueue::kMaxRecord, '\0');
        size_t n = 0;
        if (conn->Recv(buf.data(), buf.size(), &n, 5000) != korv::PipeStatus::Ok) return;
        auto c = korv::cmdqueue::DecodeRequest(std::string_view(buf.data(), n));
        if (c) got_.push_back(*c);
        auto a = korv::cmdqueue::EncodeAnswer(true);
        conn->Send(a.data(), a.size(), 1000);
      }
    });
  }
  std::vector<korv::cmdqueue::Command> Join() {
    if (thread_.joinable()) thread_.join();
    return got_;
  }
  ~Queue() { Join(); }

 private:
  std::unique_ptr<korv::PipeServer> server_;
  std::thread thread_;
  std::vector<korv::cmdqueue::Command> got_;
};

class IsaLamp : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns());
    work_ = Install() / "work";
    fs::create_directories(work_);
    Key(kIsa)->SetDword("RshTimeOut", 10);
  }
  static std::unique_ptr<korv::reg::Key> Key(const std::string& path) {
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(path, k);
    return k;
  }
  int Run(const V& args, const std::string& input = "",
          const std::vector<std::pair<std::string, std::string>>& env = {}) {
    V argv{BuiltProgram("isalampcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    fs::path in = work_ / "stdin";
    WriteFileBytes(in, input);
    int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    korv::SpawnOptions so;
    so.stdinSpec = korv::StdioSpec::FromFd(fd);
    so.stdoutSpec = korv::StdioSpec::Null();
    so.stderrSpec = korv::StdioSpec::Null();
    so.env = env;
    auto p = korv::Process::Spawn(argv, so);
    ::close(fd);
    if (!p) return -1;
    auto st = p->Wait(60000);
    return st ? st->ShellCode() : -2;
  }
  static std::string LogText(const char* kind, const char* file) {
    auto p = korv::logcore::LogFilePath(kind, file ? file : "");
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  fs::path work_;
};

TEST_F(IsaLamp, AutoOffThroughTheRemoteShellWithThePasswordOnStandardInput) {
  fs::path ps = work_ / "ps.txt";
  rshpeer::RshPeer peer(work_, korv::test::OwnProcessListCommand(ps) + "\n");
  ASSERT_TRUE(peer.Ok()) << ReadFileBytes(work_ / "rshpeer" / "peer.err");
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-u", "root", "-p", "-", "-a", "on", "-s", "2", "-o", "30", "-i", "12"},
                "Qz7s3cretIsa\n"),
            0);
  EXPECT_EQ(peer.Commands(), (V{"RLY2 TurnOff -p Qz7s3cretIsa", "RLY2 TurnOn -t 30 -p Qz7s3cretIsa"}));
  // While the unit ran, no process showed the password.
  // The unit (the device side: in.rshd and its script) is left out.
  std::string list;
  {
    std::istringstream in(ReadFileBytes(ps));
    std::string line;
    while (std::getline(in, line))
      if (line.find("unit.sh") == std::string::npos && line.find("in.rshd") == std::string::npos) list += line + "\n";
  }
  EXPECT_NE(list.find("isalampcmd"), std::string::npos);
  EXPECT_NE(list.find("korvrsh"), std::string::npos);
  EXPECT_EQ(list.find("Qz7s3cretIsa"), std::string::npos) << list;
  std::string relay = LogText("RelayDrv", nullptr);
  EXPECT_NE(relay.find("1152-I ["), std::string::npos) << relay;
  EXPECT_NE(relay.find("] ○,127.0.0.1,AutoOff,4,-,12"), std::string::npos) << relay;
  std::string dbg = LogText("System", "isalampcmd.log");
  EXPECT_EQ(dbg.find("Qz7s3cretIsa"), std::string::npos);
  EXPECT_NE(dbg.find("-p ******** -a on -s 2 -o 30 -i 12 を受け付けました。"), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("rsh 127.0.0.1 -l root RLY2 TurnOn -t 30 -p ********"), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("CreateProcess()=WAIT_OBJECT_0 [RshCode=0]"), std::string::npos);
  EXPECT_NE(dbg.find("パトランプ動作成功"), std::string::npos);
  // Written back; the password enciphered. The work files with the password are gone.
  auto k = Key(kIsa);
  std::string ip, user, pw, plain;
  k->GetString("IPaddress", ip);
  k->GetString("UserName", user);
  k->GetString("Password", pw);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(user, "root");
  EXPECT_NE(pw, "Qz7s3cretIsa");
  EXPECT_EQ(korv::strcipher::Decode(pw, plain), 0);
  EXPECT_EQ(plain, "Qz7s3cretIsa");
  EXPECT_FALSE(fs::exists(Install() / "temp" / "ISA_IN_127.0.0.1.txt"));
  EXPECT_FALSE(fs::exists(Install() / "temp" / "ISA_OUT_127.0.0.1.txt"));
  EXPECT_TRUE(fs::exists(Install() / "temp" / "ISA_127.0.0.1_1.txt"));
  // The stored settings serve the all-off of the main window.
  EXPECT_EQ(Run({"-a", "off", "-s", "all", "-y", "0"}), 0);
  EXPECT_EQ(peer.Commands().back(), "ALOF -p Qz7s3cretIsa");
  k->GetString("Password", plain);
  EXPECT_EQ(plain, pw);
}

TEST_F(IsaLamp, AnswersRetriesTimeOutsAndTheUnreachableUnit) {
  rshpeer::RshPeer peer(work_,
                        "case \"$2\" in\n"
                        "  'RLY2 '*) printf 'ERR 7\\r\\n' ;;\n"
                        "  'ACOP 11111111'*) sleep 6 ;;\n"
                        "esac\n");
  ASSERT_TRUE(peer.Ok());
  Key(kIsa)->SetDword("RshRetryCount", 1);
  Key(kIsa)->SetDword("RshRetryInterval", 1);
  // The unit's answer fails both attempts of the second command.
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-a", "on", "-s", "1:2"}), 255);
  EXPECT_EQ(peer.Commands(), (V{"RLY1 TurnOn", "RLY2 TurnOn", "RLY2 TurnOn"}));
  std::string relay = LogText("RelayDrv", nullptr);
  EXPECT_NE(relay.find("1153-E ["), std::string::npos);
  EXPECT_NE(relay.find("] ×,127.0.0.1,ON,4,ERR 7,-"), std::string::npos) << relay;
  // A unit that does not finish in time.
  Key(kIsa)->SetDword("RshTimeOut", 1);
  Key(kIsa)->SetDword("RshRetryCount", 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-a", "on", "-s", "all"}), 255);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  relay = LogText("RelayDrv", nullptr);
  EXPECT_NE(relay.find("] ×,127.0.0.1,ON,4,TimeOut,-"), std::string::npos) << relay;
  EXPECT_NE(LogText("System", "isalampcmd.log").find("CreateProcess()=WAIT_TIMEOUT"), std::string::npos);
  // A time-out of 0 ends every wait at once.
  Key(kIsa)->SetDword("RshTimeOut", 0);
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-a", "on", "-s", "3"}), 255) << LogText("System", "isalampcmd.log");
  // No route to the unit: the client's exit code is the detail.
  Key(kIsa)->SetDword("RshTimeOut", 10);
  EXPECT_EQ(Run({"-l", "10.255.255.1", "-a", "on", "-s", "3"}), 255);
  relay = LogText("RelayDrv", nullptr);
  EXPECT_NE(relay.find("] ×,10.255.255.1,ON,4,1,-"), std::string::npos) << relay;
  // An argument error: the address "-", the detail "-"; nothing stored.
  EXPECT_EQ(Run({"-a", "on", "-s", "1", "-i", "77"}), 255);
  relay = LogText("RelayDrv", nullptr);
  EXPECT_NE(relay.find("] ×,-,ON,4,-,77"), std::string::npos) << relay;
  std::string ip;
  EXPECT_NE(Key(kIsa)->GetString("IPaddress", ip), korv::reg::Status::Ok);
  std::string dbg = LogText("System", "isalampcmd.log");
  EXPECT_NE(dbg.find("IPアドレス指定なし"), std::string::npos);
  EXPECT_NE(dbg.find("Default[mode=0, relaynumber=0 retrycnt=0 retryInterval=1 timeout=10]"), std::string::npos)
      << dbg;
}

TEST_F(IsaLamp, KeepAliveQueuesTheCommandFileByTheLitState) {
  rshpeer::RshPeer peer(work_,
                        "case \"$2\" in\n"
                        "  'ACOP -p lit') printf '00010000\\r\\n' ;;\n"
                        "  'ACOP -p dark') printf '00000000\\r\\n' ;;\n"
                        "  'ACOP -p short') printf '0001000\\r\\n' ;;\n"
                        "esac\n");
  ASSERT_TRUE(peer.Ok());
  fs::path cmds = work_ / "cmds.txt";
  WriteFileBytes(cmds, "# comment\n indented\n/opt/korvane/program/dialcmd -ni 1 \"a b\"\n");
  {
    Queue q(1);
    EXPECT_EQ(Run({"-l", "127.0.0.1", "-p", "lit", "-a", "keepalive", "-m", "alive", "-c", cmds.string()}), 0);
    auto got = q.Join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].tag, "Dialcmd");
    EXPECT_EQ(got[0].argv, (V{"/opt/korvane/program/dialcmd", "-ni", "1", "a b"}));
  }
  EXPECT_NE(LogText("System", "isalampcmd.log").find("MkCmd_MakeCommandExecuteFile()=SUCCESS [-c=\"" + cmds.string()),
            std::string::npos);
  // Lit without -m alive, and dark with it: nothing queued (no service asked).
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-p", "lit", "-a", "keepalive", "-c", cmds.string()}), 0);
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-p", "dark", "-a", "keepalive", "-m", "alive", "-c", cmds.string()}), 0);
  std::string dbg = LogText("System", "isalampcmd.log");
  EXPECT_EQ(dbg.find("MkCmd_MakeCommandExecuteFile()=FAILED"), std::string::npos) << dbg;
  // A short answer is a failed read: the run fails and counts as not lit, so
  // without -m alive the file is handed over (no service here: FAILED).
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-p", "short", "-a", "keepalive", "-c", cmds.string()}), 255);
  EXPECT_NE(LogText("System", "isalampcmd.log").find("MkCmd_MakeCommandExecuteFile()=FAILED"), std::string::npos);
  // Keep-alive writes no relay-driver line.
  EXPECT_EQ(LogText("RelayDrv", nullptr), "");
}

TEST_F(IsaLamp, ConfiguredClientGetsItsArgumentsAndTheLockIsShared) {
  fs::path args = work_ / "args.txt";
  fs::path client = work_ / "myrsh";
  WriteFileBytes(client, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + args.string() + "'\n");
  fs::permissions(client, fs::perms::owner_all);
  Key(kIsa)->SetString("RshCommandName", client.string());
  // Another run holds the unit: this one waits for it.
  auto lock = std::make_unique<korv::dev::DeviceLock>();
  ASSERT_TRUE(lock->Take("isalampcmd_IP10.1.2.3.lock"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(args));
    lock.reset();
  });
  EXPECT_EQ(Run({"-l", "10.1.2.3", "-u", "op", "-p", "Tpw-isa-3", "-w", "0001000000000010"}), 0);
  release.join();
  EXPECT_EQ(ReadFileBytes(args), "10.1.2.3\n-l\nop\nACOP\n21000000\n-p\nTpw-isa-3\n");
}

TEST_F(IsaLamp, SetupAndInitVerbs) {
  fs::path share = work_ / "share";
  fs::create_directories(share / "applications" / "Korvane" / "Korvaneのツール");
  std::vector<std::pair<std::string, std::string>> env = {{"XDG_DATA_DIRS", share.string() + ":/usr/share"}};
  Key(kRoot + "\\Setting");
  EXPECT_EQ(Run({}, "", env), 0);
  uint32_t corp = 0;
  Key(kRoot + "\\Setting")->GetDword("ConverterCorp", corp);
  EXPECT_EQ(corp, 3u);
  fs::path entry = share / "applications" / "Korvane" / "Korvaneのツール" / "リレー装置の操作" /
                   "リレー全接点オフ(ISA社製).desktop";
  std::string text = ReadFileBytes(entry);
  EXPECT_NE(text.find("Exec=\"" + (Install() / "program" / "isalampcmd").string() + "\" -a off -s all -y 0"),
            std::string::npos)
      << text;
  EXPECT_EQ(Run({"init"}), 0);
  Key(kRoot + "\\Setting")->GetDword("ConverterCorp", corp);
  EXPECT_EQ(corp, 2u);
  EXPECT_EQ(Run({"init", "x"}), 255);
  // Without a tools folder in the menu the setup fails.
  fs::remove_all(share / "applications" / "Korvane");
  EXPECT_EQ(Run({"setup"}, "", env), 255);
  std::string dbg = LogText("System", "isalampcmd.log");
  EXPECT_NE(dbg.find("セットアップ成功"), std::string::npos);
  EXPECT_NE(dbg.find("初期化成功"), std::string::npos);
  EXPECT_NE(dbg.find("スタートメニューフォルダパス取得失敗"), std::string::npos);
  EXPECT_FALSE(korv::test::HoldsNumber(LogText("RelayDrv", nullptr), "1152"));
}

}  // namespace
