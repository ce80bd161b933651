// The real program against a private rsyslogd on loopback, with logger
// (util-linux) sending the same message beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "iplib.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "syslogpeer/syslogpeer.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::SyslogPeer;

namespace {

const std::string kRoot = std::string(korv::reg::kProductRoot);

int RunProgram(std::vector<std::string> argv) {
  korv::SpawnOptions opt;
  auto p = korv::Process::Spawn(argv, opt);
  if (!p) return -1;
  auto st = p->Wait(60000);
  if (!st) return -1;
  return st->code;
}

int Syslogcmd(std::vector<std::string> args) {
  args.insert(args.begin(), korv::test::BuiltProgram("syslogcmd").string());
  return RunProgram(args);
}

// Fields of one received line: input|pri|tag|hostname|msg|rawmsg.
struct Received {
  std::string input, pri, tag, host, msg, raw;
};
Received Split(const std::string& line) {
  Received r;
  std::string* f[] = {&r.input, &r.pri, &r.tag, &r.host, &r.msg};
  size_t pos = 0;
  for (auto* p : f) {
    size_t bar = line.find('|', pos);
    *p = line.substr(pos, bar - pos);
    pos = bar == std::string::npos ? line.size() : bar + 1;
  }
  r.raw = line.substr(pos);
  return r;
}

std::string ShortHostName() {
  char name[1026] = {};
  ::gethostname(name, sizeof name - 1);
  std::string h = name;
  return h.substr(0, h.find('.'));
}

std::string Log(const char* name, const char* file = nullptr) {
  fs::path p = korv::logcore::LogFilePath(name, file ? file : "");
  return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
}

class SyslogCmdPeer : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    peer_ = std::make_unique<SyslogPeer>(inst_->Base());
    if (!peer_->Start()) GTEST_SKIP() << "rsyslogd is not available";
    udp_ = std::to_string(peer_->UdpPort());
    tcp_ = std::to_string(peer_->TcpPort());
  }
  fs::path File(const std::string& name, const std::string& bytes) {
    fs::path p = inst_->Base() / name;
    korv::test::WriteFileBytes(p, bytes);
    return p;
  }
  std::unique_ptr<SyslogPeer> peer_;
  std::string udp_, tcp_;
};

}  // namespace

// The same message from logger --rfc3164 and from the program arrives as the
// same bytes (the tag carries logger's ": " so tag end 0 gives the blank).
TEST_F(SyslogCmdPeer, SameBytesAsLoggerRfc3164) {
  const std::string host = ShortHostName();
  for (const std::string msg : {"disk C: low", "ディスク残量 警告 \"quoted\""}) {
    bool same = false;
    for (int attempt = 0; attempt < 3 && !same; ++attempt) {
      size_t before = peer_->Lines().size();
      ASSERT_EQ(RunProgram({"/usr/bin/logger", "--rfc3164", "-d", "-n", "127.0.0.1", "-P", udp_, "-t", "korvtag",
                            "-p", "daemon.warning", "--", msg}),
                0);
      ASSERT_EQ(Syslogcmd({"-to", "127.0.0.1", "-pt", udp_, "-fa", "3", "-sv", "4", "-pc", "korvtag:", "-dst", host,
                           "-ms", msg}),
                1);
      auto lines = peer_->WaitLines(before + 2);
      ASSERT_EQ(lines.size(), before + 2);
      Received a = Split(lines[before]), b = Split(lines[before + 1]);
      EXPECT_EQ(b.pri, "28");
      EXPECT_EQ(b.tag, "korvtag:");
      EXPECT_EQ(b.host, host);
      // The two runs may straddle a second; then the stamps differ and we try again.
      same = a.raw == b.raw;
      if (!same) {
        EXPECT_EQ(a.raw.substr(0, 4), b.raw.substr(0, 4));
      }
    }
    EXPECT_TRUE(same) << msg;
  }
}

// TCP: the line goes without framing, the connection's end ends it; two
// destinations give two messages, and the cut keeps the line at 1,023 bytes.
TEST_F(SyslogCmdPeer, TcpSeveralDestinationsAndCut) {
  ASSERT_EQ(Syslogcmd({"-m", "tcp", "-to", "127.0.0.1+localhost", "-pt", tcp_, "-fa", "1", "-sv", "5", "-dst",
                       "node1", "-pc", "app", "-tag", "2", "-ms", std::string(3000, 'x')}),
            1);
  auto lines = peer_->WaitLines(2);
  ASSERT_EQ(lines.size(), 2u);
  for (auto& l : lines) {
    Received r = Split(l);
    EXPECT_EQ(r.input, "tcp");
    EXPECT_EQ(r.pri, "13");
    EXPECT_EQ(r.host, "node1");
    EXPECT_EQ(r.raw.size(), 1023u) << r.raw;
    EXPECT_EQ(r.raw.substr(0, 4), "<13>");
    EXPECT_NE(r.raw.find(" node1 app:xxx"), std::string::npos);
  }
}

// Raw texts go unchanged (exit code 0); a list file adds destinations with
// their own ports after those of -to, and delete mode 1 removes the files.
TEST_F(SyslogCmdPeer, RawTextListFileAndDeletion) {
  fs::path list = File("dest.lst", "# our collector\n127.0.0.1/" + udp_ + "\nlocalhost/" + udp_ + "\n");
  fs::path raw = File("raw.txt", "<30>Dec  1 00:00:00 otherhost rawtag: body of raw");
  ASSERT_EQ(Syslogcmd({"-to", "127.0.0.1", "-pt", udp_, "-ls", list.string(), "-rmf", raw.string(), "-fa", "0",
                       "-sv", "0", "-d", "1"}),
            0);
  auto lines = peer_->WaitLines(3);
  ASSERT_EQ(lines.size(), 3u);
  for (auto& l : lines) {
    Received r = Split(l);
    EXPECT_EQ(r.pri, "30");
    EXPECT_EQ(r.host, "otherhost");
    EXPECT_EQ(r.raw, "<30>Dec  1 00:00:00 otherhost rawtag: body of raw");
  }
  EXPECT_FALSE(fs::exists(list));
  EXPECT_FALSE(fs::exists(raw));
}

// A CP932 message file with line ends: mode 0 joins its lines with blanks;
// -d alone deletes the message file and keeps the list; delete mode 2
// deletes only the list.
TEST_F(SyslogCmdPeer, MessageFileLineFeedsAndDeleteModes) {
  fs::path msg = File("msg.txt", korv::codec::TextToCp932("一行目\r\n二行目\rthree\nfour\r\n"));
  fs::path list = File("dest.lst", "127.0.0.1/" + udp_ + "\n");
  ASSERT_EQ(Syslogcmd({"-ls", list.string(), "-fa", "1", "-sv", "6", "-dst", "h", "-mf", msg.string(), "-d"}), 1);
  auto lines = peer_->WaitLines(1);
  ASSERT_EQ(lines.size(), 1u);
  Received r = Split(lines[0]);
  EXPECT_EQ(r.pri, "14");
  EXPECT_NE(r.raw.find(" h syslogcmd 一行目 二行目 three four "), std::string::npos) << r.raw;
  EXPECT_FALSE(fs::exists(msg));
  EXPECT_TRUE(fs::exists(list));

  msg = File("msg.txt", "first\r\nsecond");
  ASSERT_EQ(Syslogcmd({"-ls", list.string(), "-fa", "1", "-sv", "6", "-dst", "h", "-mf", msg.string(), "-rc", "1",
                       "-d", "2"}),
            1);
  lines = peer_->WaitLines(2);
  ASSERT_EQ(lines.size(), 2u);
  const std::string raw = Split(lines[1]).raw;
  EXPECT_EQ(raw.substr(raw.size() - 18), " h syslogcmd first") << raw;
  EXPECT_TRUE(fs::exists(msg));
  EXPECT_FALSE(fs::exists(list));

  // A file an editor saved in UTF-8 after the byte-order mark: the text
  // goes, never the mark.
  msg = File("msg.txt", "\xEF\xBB\xBF" "café 😀 髙");
  list = File("dest.lst", "127.0.0.1/" + udp_ + "\n");
  ASSERT_EQ(Syslogcmd({"-ls", list.string(), "-fa", "1", "-sv", "6", "-dst", "h", "-mf", msg.string()}), 1);
  lines = peer_->WaitLines(3);
  ASSERT_EQ(lines.size(), 3u);
  const std::string marked = Split(lines[2]).raw;
  EXPECT_EQ(marked.substr(marked.size() - std::string(" h syslogcmd café 😀 髙").size()), " h syslogcmd café 😀 髙")
      << marked;
}

// Host field: a -dst with a blank or "@" is replaced by this machine's name,
// -ip gives its address; a 150-byte -dst goes as its first 100 bytes.
TEST_F(SyslogCmdPeer, HostField) {
  char name[1026] = {};
  ::gethostname(name, sizeof name - 1);
  char addr[KORVIP_ADDR_MAX] = {};
  if (KorvIP_SOCK_GetIPAddrFromHost(name, addr, 1, nullptr) != 1) GTEST_SKIP() << "this machine's name does not resolve";
  const std::string base = "-to 127.0.0.1 -pt " + udp_ + " -fa 1 -sv 5 -ms m";
  struct Case {
    std::vector<std::string> extra;
    std::string want;
  } cases[] = {
      {{"-dst", "a b"}, name},
      {{"-dst", "x@y"}, name},
      {{"-dst", "全角\xE3\x80\x80空白"}, name},
      {{"-dst", "", "-ip"}, addr},
      {{"-dst", std::string(150, 'n')}, std::string(100, 'n')},
  };
  size_t n = 0;
  for (auto& c : cases) {
    std::vector<std::string> args{"-to", "127.0.0.1", "-pt", udp_, "-fa", "1", "-sv", "5", "-ms", "m"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(Syslogcmd(args), 1);
    auto lines = peer_->WaitLines(++n);
    ASSERT_EQ(lines.size(), n);
    EXPECT_NE(lines.back().find(" " + c.want + " syslogcmd m"), std::string::npos) << lines.back();
  }
}

// Bad options end before sending with the documented codes and the 2004 line;
// files are deleted also then. Each send is logged to both logs.
TEST_F(SyslogCmdPeer, RefusalsAndLogs) {
  fs::path raw = File("raw.txt", "<13>raw");
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"-sv", "5", "-rms", "x"}, 1},                        // no facility, even for raw text
      {{"-fa", "01", "-sv", "5", "-ms", "x"}, 1},            // leading zero
      {{"-fa", "1", "-sv", "8", "-ms", "x"}, 1},             // severity out of range
      {{"-fa", "1", "-sv", "5", "-mf", "/nonexistent"}, 1},  // no usable source
      {{"-fa", "1", "-sv", "5", "-dst", "h", "-ms", "\r\nrest", "-rc", "1"}, 3},  // converts to nothing, no raw text
  };
  for (auto& c : cases) {
    std::vector<std::string> args{"-to", "127.0.0.1", "-pt", udp_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Syslogcmd(args), c.code) << args.back();
  }
  // A -pt that is no port number: refused with its own code, nothing sent,
  // a clear line in the debug log and on the error output.
  for (const char* bad : {"abc", "0", "70000"}) {
    EXPECT_EQ(Syslogcmd({"-to", "127.0.0.1", "-pt", bad, "-fa", "1", "-sv", "5", "-ms", "x"}), 5) << bad;
    EXPECT_NE(Log("System", "syslogcmddbg.log").find(std::string("Port[") + bad + "] of -pt is no port number (1-65535)."),
              std::string::npos)
        << bad;
  }
  EXPECT_NE(Log("SyslogSend").find("2004-E ×,[5],"), std::string::npos);
  // Deletion happens after code 1 too.
  EXPECT_EQ(Syslogcmd({"-sv", "5", "-rmf", raw.string(), "-d", "0"}), 1);
  EXPECT_FALSE(fs::exists(raw));
  EXPECT_TRUE(peer_->Lines().empty());

  std::string pub = Log("SyslogSend");
  EXPECT_NE(pub.find("2004-E ×,[1]," + korv::test::BuiltProgram("syslogcmd").string() + " -to 127.0.0.1 -pt " + udp_ +
                     " -sv 5 -rms x "),
            std::string::npos)
      << pub;
  EXPECT_NE(pub.find("2004-E ×,[3],"), std::string::npos);
  std::string dbg = Log("System", "syslogcmddbg.log");
  EXPECT_NE(dbg.find("2004-E ×,[3],"), std::string::npos) << dbg;

  // -ms "-ms" that spells an option name is sent as text; a fall back to the
  // raw text when the syslog form converts to nothing gives code 0.
  ASSERT_EQ(Syslogcmd({"-to", "localhost", "-pt", udp_, "-fa", "1", "-sv", "5", "-ms", "\n", "-rc", "1", "-rms",
                       "<9>fallback", "-dst", "h"}),
            0);
  ASSERT_EQ(Syslogcmd({"-to", "127.0.0.1", "-pt", udp_, "-fa", "1", "-sv", "5", "-dst", "h", "-ms", "-log"}), 1);
  auto lines = peer_->WaitLines(2);
  ASSERT_EQ(lines.size(), 2u);
  pub = Log("SyslogSend");
  dbg = Log("System", "syslogcmddbg.log");
  // The reported address differs from the host text "localhost".
  EXPECT_NE(pub.find("2002-I ○,127.0.0.1(localhost)," + udp_ + ",1,1,12,<9>fallback"), std::string::npos) << pub;
  EXPECT_NE(pub.find("2000-I ○,127.0.0.1," + udp_ + ",1,1,"), std::string::npos) << pub;
  EXPECT_NE(dbg.find("SOCK_Sendto: Success in sendto(127.0.0.1(localhost)-" + udp_ + "). [1][<9>fallback]"),
            std::string::npos)
      << dbg;

  // A destination that cannot be reached over TCP is logged as a failure.
  int closed = korv::test::FreePort();
  ASSERT_EQ(Syslogcmd({"-m", "tcp", "-to", "127.0.0.1", "-pt", std::to_string(closed), "-fa", "1", "-sv", "5",
                       "-dst", "h", "-ms", "lost"}),
            7);
  pub = Log("SyslogSend");
  EXPECT_NE(pub.find("2001-E ×,[0][10061],127.0.0.1," + std::to_string(closed) + ",1,0,"), std::string::npos) << pub;

  // Without ShowLogViewer the public log stays quiet; the debug log still writes.
  ASSERT_TRUE(korv::test::QuietPublicLog("SyslogSend"));
  size_t pubSize = Log("SyslogSend").size();
  ASSERT_EQ(Syslogcmd({"-to", "127.0.0.1", "-pt", udp_, "-fa", "1", "-sv", "5", "-dst", "h", "-ms", "quiet"}), 1);
  EXPECT_EQ(Log("SyslogSend").size(), pubSize);
  EXPECT_NE(Log("System", "syslogcmddbg.log").find("quiet]"), std::string::npos);
}

// The exit code tells the caller where the message went: every destination
// took it, some did, none did; in either form, over TCP where a closed port
// is a failed send (a lone UDP datagram has no answer to fail on).
TEST_F(SyslogCmdPeer, ExitCodesSayWhetherTheMessageArrived) {
  const std::string closed = std::to_string(korv::test::FreePort());
  struct Case {
    const char* name;
    std::string list;  // -ls lines: host/port
    std::vector<std::string> form;
    int code;
    size_t arrived;
  } cases[] = {
      {"the listener", "127.0.0.1/" + tcp_ + "\n", {"-ms", "to all"}, 1, 1},
      {"the listener, raw text", "127.0.0.1/" + tcp_ + "\n", {"-rms", "<13>raw to all"}, 0, 1},
      {"one of two", "127.0.0.1/" + tcp_ + "\n127.0.0.1/" + closed + "\n", {"-ms", "to one"}, 6, 1},
      {"one of two, raw text", "127.0.0.1/" + closed + "\n127.0.0.1/" + tcp_ + "\n", {"-rms", "<13>raw to one"}, 6, 1},
      {"none", "127.0.0.1/" + closed + "\n", {"-ms", "to none"}, 7, 0},
      {"none of two, raw text", "127.0.0.1/" + closed + "\nlocalhost/" + closed + "\n", {"-rms", "<13>raw"}, 7, 0},
  };
  size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path list = File("dest.lst", c.list);
    std::vector<std::string> args{"-m", "tcp", "-ls", list.string(), "-fa", "1", "-sv", "5", "-dst", "h"};
    args.insert(args.end(), c.form.begin(), c.form.end());
    EXPECT_EQ(Syslogcmd(args), c.code);
    lines += c.arrived;
    EXPECT_EQ(peer_->WaitLines(lines).size(), lines);
  }
  // Each failed send has its line; none ended before sending.
  const std::string pub = Log("SyslogSend");
  EXPECT_NE(pub.find("2001-E ×,[0][10061],127.0.0.1," + closed + ",1,0,"), std::string::npos) << pub;
  EXPECT_NE(pub.find("2003-E ×,[0][10061],127.0.0.1," + closed + ",1,0,"), std::string::npos) << pub;
  EXPECT_EQ(pub.find("2004-E"), std::string::npos) << pub;
}

// Registry defaults: port, protocol, tag end and line-feed mode, overridden
// by the command line.
TEST_F(SyslogCmdPeer, RegistryDefaults) {
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kRoot + "\\Setting\\Other\\SysLogSetting", k), korv::reg::Status::Ok);
    k->SetDword("Port", static_cast<uint32_t>(peer_->TcpPort()));
    k->SetString("Protocol", "TCP");
    k->SetDword("TagEnd", 2);
    k->SetDword("FeedLineReplace", 1);
  }
  ASSERT_EQ(Syslogcmd({"-to", "127.0.0.1", "-fa", "1", "-sv", "5", "-dst", "h", "-pc", "t", "-ms", "a\nb"}), 1);
  ASSERT_EQ(Syslogcmd({"-to", "127.0.0.1", "-m", "udp", "-pt", udp_, "-tag", "0", "-fa", "1", "-sv", "5", "-dst",
                       "h", "-pc", "t", "-ms", "c\nd", "-rc", "0"}),
            1);
  auto lines = peer_->WaitLines(2);
  ASSERT_EQ(lines.size(), 2u);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(Split(lines[0]).input, "tcp");
  EXPECT_EQ(Split(lines[0]).raw.substr(20), "h t:a") << lines[0];
  EXPECT_EQ(Split(lines[1]).input, "udp");
  EXPECT_EQ(Split(lines[1]).raw.substr(20), "h t c d") << lines[1];
}

namespace {

// The command line under the page's "## Example" heading.
std::string ExampleLine(const std::string& page) {
  std::ifstream in(fs::path(KORV_SOURCE_DIR) / "docs" / "commands" / page);
  std::string line;
  bool example = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) example = line == "## Example";
    if (example && line.rfind("    ", 0) == 0) return line.substr(4);
  }
  return {};
}

}  // namespace

// The page's example as an operator types it, its server loghost (this
// test's rsyslogd: loghost in /etc/hosts of a mount namespace of the run's
// own): the message arrives with the facility and severity it names. The
// same line without -fa and -sv sends nothing and names the missing option.
TEST_F(SyslogCmdPeer, TheExampleOfItsPageRunsAsWritten) {
  ASSERT_TRUE(korv::test::UseSyslogCommandPort(static_cast<uint32_t>(peer_->UdpPort())));
  const std::string example = ExampleLine("syslogcmd.md");
  std::vector<std::string> words = korv::SplitCommandWords(example);
  ASSERT_FALSE(words.empty());
  ASSERT_EQ(words[0], "syslogcmd") << example;
  // The machine's own names stay (the host field is this machine's address).
  const fs::path hosts = File("hosts", ReadFileBytes("/etc/hosts") + "\n127.0.0.1 loghost\n");
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                                     "mount --bind \"$0\" /etc/hosts && exec \"$@\"", hosts.string(),
                                     korv::test::BuiltProgram("syslogcmd").string()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    korv::SpawnOptions opt;
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "said.txt");
    auto p = korv::Process::Spawn(argv, opt);
    if (!p) return -1;
    auto st = p->Wait(60000);
    return st ? st->code : -1;
  };
  ASSERT_EQ(run(words), 1) << example << "\n" << ReadFileBytes(inst_->Base() / "said.txt");
  auto lines = peer_->WaitLines(1);
  ASSERT_EQ(lines.size(), 1u);
  const Received r = Split(lines[0]);
  EXPECT_EQ(r.input, "udp");
  EXPECT_EQ(r.pri, "14");  // facility 1 (user) * 8 + severity 6 (informational)
  EXPECT_NE(r.raw.find("disk check done"), std::string::npos) << lines[0];

  std::vector<std::string> bare;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "-fa" || words[i] == "-sv") {
      ++i;
      continue;
    }
    bare.push_back(words[i]);
  }
  EXPECT_EQ(run(bare), 1);
  EXPECT_NE(ReadFileBytes(inst_->Base() / "said.txt")
                .find("syslogcmd: -fa <facility 0-23> is missing or not a number 0-23; nothing sent"),
            std::string::npos)
      << ReadFileBytes(inst_->Base() / "said.txt");
  EXPECT_EQ(peer_->Lines().size(), 1u);
}
