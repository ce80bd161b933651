// pwrctlcmd as a program: options, exit codes, printed values, the public
// "PowerCmd" lines and the debug log, against smbd, snmpd, a UDP listener
// and the power controller simulator in the test's own network namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "peers.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

const std::string kRoot = std::string(korv::reg::kProductRoot);
using V = std::vector<std::string>;

const char* kController =
    "on connect -> RPC-3 ready\\r\\n\n"
    "\\r\\n -> Password:\n"
    "Pc4word\\r\\n -> Pc4word\\r\\nOK\\r\\n\n"
    "* -> \\r\\nNG\\r\\n times=0\n"
    "PROMPT=0\\r\\n -> OK\\r\\n\n"
    "VER\\r\\n -> VER 2.10\\r\\n\n"
    "POF1\\r\\n -> POF1 220 done\\r\\n\n"
    "POF2\\r\\n -> POF2 220 done\\r\\n\n"
    "POF3\\r\\n -> POF3 500 failed\\r\\n\n"
    "POR5\\r\\n -> POR5 220 done\\r\\n\n"
    "POS\\r\\n -> POS 01\\r\\n\n"
    "Q\\r\\n -> none\n"
    "wrongpw\\r\\n -> \\r\\nNG\\r\\n\n";

struct Out {
  int code = -1;
  std::string out, err;
};

class Pwrctl : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns());
    work_ = Install() / "work";
    fs::create_directories(work_);
  }
  Out Run(const V& args, const std::string& input = "") {
    V argv{BuiltProgram("pwrctlcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    fs::path in = work_ / "stdin", o = work_ / "stdout", e = work_ / "stderr";
    WriteFileBytes(in, input);
    int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    korv::SpawnOptions so;
    so.stdinSpec = korv::StdioSpec::FromFd(fd);
    so.stdoutSpec = korv::StdioSpec::ToFile(o);
    so.stderrSpec = korv::StdioSpec::ToFile(e);
    auto p = korv::Process::Spawn(argv, so);
    ::close(fd);
    Out r;
    if (!p) return r;
    auto st = p->Wait(120000);
    r.code = st ? st->ShellCode() : -2;
    r.out = ReadFileBytes(o);
    r.err = ReadFileBytes(e);
    return r;
  }
  static std::vector<std::string> Public() {
    auto p = korv::logcore::LogFilePath("PowerCmd", "");
    std::vector<std::string> lines;
    if (!fs::exists(p)) return lines;
    std::string text = korv::codec::TextFromCp932(ReadFileBytes(p));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      if (line.size() >= 22 && line[0] == '[') line.erase(0, 22);
      lines.push_back(line);
      pos = end + 2;
    }
    return lines;
  }
  static std::string Debug() {
    return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("System", "pwrctlcmddbg.log")));
  }
  static std::unique_ptr<korv::reg::Key> Key(const std::string& path) {
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(path, k);
    return k;
  }
  fs::path work_;
};

TEST_F(Pwrctl, OptionErrorsAndTheirExitCodes) {
  const std::vector<std::pair<V, const char*>> bad = {
      {{"-cpu"}, "-h is needed with -cpu/-mem/-vmem/-disk."},
      {{"-h", "a", "-com", "2"}, "'-h' and '-com' must not be specified at same time."},
      {{"-f", "l.txt", "-mac", "00:11:22:33:44:55"}, "'-f' and '-mac' must not be specified at same time."},
      {{"-type", "1", "-h", "a", "-outlet", "1"}, "'-p' must be specified."},
      {{"-type", "1", "-h", "a", "-p", "x", "-com"}, "'-h' and '-com' must not be specified at same time."},
      {{"-type", "1", "-p", "x", "-com", "-outlet", "1"}, "'-outlet' must be specified."},  // -com takes -outlet
      {{"-type", "1", "-p", "x", "-outlet", "1"}, "one of the options next must be specified; -f -h -com."},
      {{"-o", "ON"}, "'-mac' must be specified to boot computers."},
      {{"-h", "a"}, "both '-h' and '-u' must be specified."},
      {{"-h", "a", "-u", "b", "-o", "status"}, "'-o' must be 'on', 'off' or 'reboot'."},
      {{"-h", std::string(253, 'a'), "-u", "b"}, "value of '-h' is too long."},
      {{"-mac", "00:11:22:33:44:55:66", "-o", "on"}, "value of '-mac' is too long."},
  };
  for (auto& [args, text] : bad) {
    Out r = Run(args);
    EXPECT_EQ(r.code, 2) << text;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(Debug().find(text), std::string::npos) << text;
    // The terminal names the option too.
    EXPECT_NE(r.err.find(std::string("pwrctlcmd: コマンドライン引数が不正です: ") + text), std::string::npos) << r.err;
  }
  auto pub = Public();
  ASSERT_EQ(pub.size(), bad.size());
  EXPECT_EQ(pub[0], "3052-E ×,コマンドライン引数が不正です。");
  EXPECT_NE(Debug().find("failed to parse args. (code:1018)"), std::string::npos);
}

// The usage names the action option the program takes (-o), and -a for
// forcing alone; the form its former text gave (-a <action>) is refused with
// the option that is missing named, never run as another action.
TEST_F(Pwrctl, TheUsageGivesTheOptionsTheProgramTakes) {
  const Out help = Run({"--help"});
  ASSERT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("[-o off|reboot|on|status]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("[-a auto]"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("-a <action>"), std::string::npos) << help.out;
  const std::string page = ReadFileBytes(fs::path(KORV_SOURCE_DIR) / "docs" / "commands" / "pwrctlcmd.md");
  std::string usage;
  for (size_t at = page.find("    usage: "); at != std::string::npos && page.compare(at, 4, "    ") == 0;) {
    const size_t end = page.find('\n', at);
    usage += page.substr(at + 4, end - at - 4) + "\n";
    at = end + 1;
  }
  EXPECT_EQ(usage, help.out) << "the page's usage is the program's";
  const Out old = Run({"-a", "reboot", "-h", "127.0.0.1"});
  EXPECT_EQ(old.code, 2);
  EXPECT_NE(old.err.find("both '-h' and '-u' must be specified."), std::string::npos) << old.err;
}

TEST_F(Pwrctl, ShutdownRebootAndCancelOfAWindowsComputer) {
  powerpeers::SmbPeer smb(work_, "Wn5Pass");
  ASSERT_TRUE(smb.Ok()) << smb.Log();
  EXPECT_EQ(Run({"-h", "127.0.0.1", "-u", "root", "-p", "-", "-o", "Reboot", "-a", "AUTO", "-t", "30", "-ms", "disk full",
                 "-r", "0x80020003"},
                "Wn5Pass\n")
                .code,
            0);
  EXPECT_EQ(Run({"-h", "127.0.0.1", "-u", "root", "-p", "-", "-c"}, "Wn5Pass\n").code, 0);
  // A message file, and an index outside the table (index 0 is used).
  WriteFileBytes(work_ / "msg.txt", korv::codec::TextToCp932("nightly"));
  EXPECT_EQ(Run({"-h", "127.0.0.1", "-u", "root", "-p", "-", "-mf", (work_ / "msg.txt").string(), "-r", "13", "-d", "2"},
                "Wn5Pass\n")
                .code,
            0);
  EXPECT_FALSE(fs::exists(work_ / "msg.txt"));
  EXPECT_EQ(Run({"-h", "127.0.0.1", "-u", "root", "-p", "bad", "-o", "off"}).code, 2);
  EXPECT_EQ(Run({"-h", "10.255.255.1", "-u", "root", "-p", "x"}).code, 2);
  EXPECT_EQ(smb.Calls(), (V{"shutdown -r -f disk_full", "abort ", "shutdown nightly"}));
  auto pub = Public();
  ASSERT_EQ(pub.size(), 5u);
  EXPECT_EQ(pub[0], "3050-I ○,127.0.0.1,root,再起動,強制,30,0x80020003");
  EXPECT_EQ(pub[1], "3053-I ○,127.0.0.1,root,キャンセル");
  EXPECT_EQ(pub[2], "3050-I ○,127.0.0.1,root,シャットダウン,待機,0,0");
  EXPECT_EQ(pub[3], "3051-E ×,127.0.0.1,root,シャットダウン,待機,0,0,リモートログオンが拒否されました。");
  EXPECT_EQ(pub[4], "3051-E ×,10.255.255.1,root,シャットダウン,待機,0,0,リモートホストに接続できませんでした。");
  std::string dbg = Debug();
  EXPECT_EQ(dbg.find("Wn5Pass"), std::string::npos);
  // Given on standard input, the password shows in no process list.
  std::string ps = smb.ProcessLists();
  EXPECT_NE(ps.find("pwrctlcmd -h 127.0.0.1 -u root -p -"), std::string::npos) << ps;
  EXPECT_EQ(ps.find("Wn5Pass"), std::string::npos);
  EXPECT_NE(dbg.find("f[]h[127.0.0.1]u[root]p[1]o[3]a[1]t[30]ms[disk full]mf[]r[80020003]d[-1]c[0]type[0]com[1]"
                     "outlet[]mac[]uni[0]"),
            std::string::npos)
      << dbg;
  EXPECT_NE(dbg.find("pwrctlcmd.exe ends. (code:0)"), std::string::npos);
}

TEST_F(Pwrctl, WakeOnLanAndItsList) {
  ASSERT_TRUE(powerpeers::AddBroadcastRoute());
  powerpeers::UdpListener udp(9);
  EXPECT_EQ(Run({"-o", "on", "-mac", "00:11:22:33:44:55"}).code, 0);
  EXPECT_EQ(udp.Next(3000).size(), 102u);
  EXPECT_EQ(Run({"-o", "on", "-mac", "00-11-22-33-44-66", "-h", "127.0.0.1", "-unicast"}).code, 0);
  std::string p = udp.Next(3000);
  ASSERT_EQ(p.size(), 102u);
  EXPECT_EQ(p.substr(96), std::string("\x00\x11\x22\x33\x44\x66", 6));
  EXPECT_EQ(Run({"-o", "on", "-mac", "00:11:22"}).code, 2);
  // A list: one line broadcast, one to its host; comment lines pass.
  WriteFileBytes(work_ / "wol.csv", "# machines\r\n00:11:22:33:44:77,\r\n00:11:22:33:44:88,127.0.0.1\r\n");
  EXPECT_EQ(Run({"-o", "on", "-f", (work_ / "wol.csv").string()}).code, 0);
  EXPECT_EQ(udp.Next(3000).substr(96), std::string("\x00\x11\x22\x33\x44\x77", 6));
  EXPECT_EQ(udp.Next(3000).substr(96), std::string("\x00\x11\x22\x33\x44\x88", 6));
  WriteFileBytes(work_ / "only.csv", "# nothing\r\n#00:11:22:33:44:99\r\n");
  EXPECT_EQ(Run({"-o", "on", "-f", (work_ / "only.csv").string()}).code, 2);
  EXPECT_EQ(Run({"-o", "on", "-f", (work_ / "missing.csv").string()}).code, 2);
  auto pub = Public();
  ASSERT_EQ(pub.size(), 7u);
  EXPECT_EQ(pub[0], "3050-I ○,起動,00:11:22:33:44:55");
  EXPECT_EQ(pub[1], "3050-I ○,起動,00-11-22-33-44-66@127.0.0.1");
  EXPECT_EQ(pub[2], "3051-E ×,起動,00:11:22,MACアドレスの指定が不正です。");
  EXPECT_EQ(pub[4], "3050-I ○,起動,00:11:22:33:44:88@127.0.0.1");
  EXPECT_EQ(pub[5], "3052-E ×,コマンドライン引数で指定されたリストファイルには有効な制御対象の情報がありません。");
  EXPECT_EQ(pub[6], "3052-E ×,コマンドライン引数で指定されたリストファイルを開けません。");
  EXPECT_NE(Debug().find("RESULT SUMMARY: success=2, failure=0"), std::string::npos);
}

TEST_F(Pwrctl, PowerControllerOutletsStatusAndList) {
  devsim::Sim sim("powerrcsim", kController, {"--tcp", "0"}, work_);
  ASSERT_TRUE(sim.Ok());
  std::string port = std::to_string(sim.Port());
  Out r = Run({"-type", "1", "-h", "127.0.0.1", "-port", port, "-p", "-", "-outlet", "1+2+3", "-o", "off"}, "Pc4word\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  r = Run({"-type", "1", "-h", "127.0.0.1", "-port", port, "-p", "Pc4word", "-o", "status"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "01\n");
  r = Run({"-type", "1", "-h", "127.0.0.1", "-port", port, "-p", "wrongpw", "-outlet", "1", "-o", "reboot"});
  EXPECT_EQ(r.code, 2);
  // The default port comes from powermon.dat.
  fs::create_directories(Install() / "lib" / "PowerMon");
  korv::profile::WriteString((Install() / "lib" / "PowerMon" / "powermon.dat").string(), "_$PowerMonCmn",
                             "DftAc_NetPort", port);
  // A list: enciphered password, empty COM field, outlets 1+2+0+x; a line
  // without a password; -d before -f takes no value and deletes the list.
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("Pc4word", enc), 0);
  WriteFileBytes(work_ / "rc.csv", "127.0.0.1,," + enc + ",1,,1+2+0+x\r\n127.0.0.1,,,1,,5\r\n#127.0.0.1,,x,1,,1\r\n");
  r = Run({"-type", "1", "-d", "-f", (work_ / "rc.csv").string(), "-o", "off"});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists(work_ / "rc.csv"));
  // A list reached through a link is read but the link is not removed.
  WriteFileBytes(work_ / "rc2.csv", "127.0.0.1,,Pc4word,1,3,5\r\n");
  fs::create_symlink(work_ / "rc2.csv", work_ / "link.csv");
  r = Run({"-type", "1", "-f", (work_ / "link.csv").string(), "-o", "reboot", "-d", "1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(fs::is_symlink(work_ / "link.csv"));
  EXPECT_TRUE(fs::exists(work_ / "rc2.csv"));

  auto pub = Public();
  ASSERT_EQ(pub.size(), 5u);
  EXPECT_EQ(pub[0], "3056-E ×,127.0.0.1,[1+2+3],一部のコンセントを制御できませんでした。");
  EXPECT_EQ(pub[1], "3056-E ×,127.0.0.1,[1],ログインが拒否されました。");
  EXPECT_EQ(pub[2], "3055-I ○,127.0.0.1,[1+2]");
  EXPECT_EQ(pub[3], "3052-E ×,パスワードが指定されていません。");
  EXPECT_EQ(pub[4], "3055-I ○,127.0.0.1,[5]");
  std::string dbg = Debug();
  EXPECT_EQ(dbg.find("Pc4word"), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("powerlib> S{********}"), std::string::npos);
  EXPECT_NE(dbg.find("powerlib> R{********}"), std::string::npos);
  EXPECT_NE(dbg.find("RESULT SUMMARY: line count=2, success=1, failure=1"), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("deleted '" + (work_ / "rc.csv").string() + "'."), std::string::npos);
  EXPECT_NE(dbg.find("failed to delete '" + (work_ / "link.csv").string() + "'."), std::string::npos);
}

TEST_F(Pwrctl, MeasurementsOverSnmp) {
  {
    powerpeers::SnmpPeer fixed(work_,
                               "override .1.3.6.1.2.1.25.3.3.1.2.1 integer 10\n"
                               "override .1.3.6.1.2.1.25.3.3.1.2.2 integer 15\n",
                               {"-I", "-hr_proc"});
    ASSERT_TRUE(fixed.Ok());
    Out r = Run({"-cpu", "-h", "127.0.0.1"});
    EXPECT_EQ(r.code, 12);
    EXPECT_EQ(r.out, "12\n");
  }
  powerpeers::SnmpPeer snmp(work_);
  ASSERT_TRUE(snmp.Ok());
  // The RAM row as snmpwalk shows it, before and after.
  auto ramPercent = [&]() {
    std::string types = snmp.Walk(".1.3.6.1.2.1.25.2.3.1.2");
    size_t at = types.find(".1.3.6.1.2.1.25.2.1.2");
    std::string row = types.substr(types.rfind(".1.3.6.1.2.1.25.2.3.1.2.", at) + 24);
    row = row.substr(0, row.find(' '));
    auto num = [&](const char* col) {
      std::string w = snmp.Walk(std::string(".1.3.6.1.2.1.25.2.3.1.") + col + "." + row);
      return std::stod(w.substr(w.rfind(' ') + 1));
    };
    double size = num("5"), used = num("6");
    return size <= 0 ? 0 : static_cast<int>(used / size * 100 + 0.5);
  };
  int before = ramPercent();
  Out r = Run({"-mem", "-h", "127.0.0.1"});
  int after = ramPercent();
  EXPECT_GE(r.code, std::min(before, after));
  EXPECT_LE(r.code, std::max(before, after));
  EXPECT_EQ(r.out, std::to_string(r.code) + "\n");
  r = Run({"-disk", "99", "-h", "127.0.0.1"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "");
  r = Run({"-vmem", "-h", "127.0.0.9"});
  EXPECT_EQ(r.code, 255);
  std::string dbg = Debug();
  EXPECT_NE(dbg.find("number of storages at [127.0.0.1] is fewer than (99)."), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("getting usage of [127.0.0.1].RAM."), std::string::npos);
  EXPECT_TRUE(Public().empty());
}

}  // namespace

namespace {

TEST_F(Pwrctl, ConsoleEventsAreLoggedBeforeTheProgramEnds) {
  // A controller that never greets: the run waits in its receive.
  devsim::Sim sim("powerrcsim", "Q\\r\\n -> none\n", {"--tcp", "0"}, work_);
  ASSERT_TRUE(sim.Ok());
  V argv{BuiltProgram("pwrctlcmd").string(), "-type", "1", "-h", "127.0.0.1", "-port", std::to_string(sim.Port()),
         "-p", "x", "-outlet", "1"};
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, so);
  ASSERT_TRUE(p);
  ASSERT_TRUE(korv::test::WaitFor([&] { return !sim.Data("OPEN").empty(); }));
  p->Kill(SIGINT);
  auto st = p->Wait(10000);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Signaled());
  EXPECT_NE(Debug().find("Ctrl+C event has been signaled."), std::string::npos);
}

}  // namespace
