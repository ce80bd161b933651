// The ISA relay library and its command against a real remote shell daemon
// (in.rshd under socat) in the test's own network namespace; the unit is a
// script that records what it is sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "rshpeer/rshpeer.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// Status reply of the unit: lamps 2,3,4 on/blink, buzzer off, lamp 4 X, lamp 5 on.
const char* kUnit =
    "case \"$2\" in\n"
    "  'ACOP'|'ACOP -p '*) printf '12300X12\\r\\n' ;;\n"
    "  *OKAY*) printf 'OK' ;;\n"
    "  *) ;;\n"
    "esac\n";

class IsaRelay : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns());
    work_ = Install() / "work";
    fs::create_directories(work_);
    fs::create_directories(Install() / "program");
  }
  int Run(const std::vector<std::string>& args, const std::string& input = "", std::string* out = nullptr,
          const char* program = "isarelaycmd") {
    std::vector<std::string> argv{BuiltProgram(program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions so;
    fs::path in = work_ / "stdin", o = work_ / "stdout";
    WriteFileBytes(in, input);
    so.stdinSpec.mode = korv::StdioSpec::Mode::File;
    so.stdinSpec = korv::StdioSpec{korv::StdioSpec::Mode::Fd, {}, -1};
    int fd = ::open(in.c_str(), O_RDONLY);
    so.stdinSpec = korv::StdioSpec::FromFd(fd);
    so.stdoutSpec = korv::StdioSpec::ToFile(o);
    so.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn(argv, so);
    ::close(fd);
    if (!p) return -1;
    auto st = p->Wait(60000);
    if (out) *out = ReadFileBytes(o);
    return st ? st->ShellCode() : -2;
  }
  static std::string LogText(const char* kind, const char* file) {
    auto p = korv::logcore::LogFilePath(kind, file ? file : "");
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  fs::path work_;
};

TEST_F(IsaRelay, OutputsPasswordAndLastUse) {
  rshpeer::RshPeer peer(work_, kUnit);
  ASSERT_TRUE(peer.Ok()) << ReadFileBytes(work_ / "rshpeer" / "peer.err");
  // All six given: no status query.
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-pw", "-", "-lamp", "22222", "-buzzer", "2", "-i", "9"}, "s3cret\n"), 0);
  EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"ACOP 11110110 -p s3cret"}));
  // Lamp 1 alone: the status is read first, the rest sent as read; the
  // host and password come from the last use.
  EXPECT_EQ(Run({"-lamp", "1"}), 0);
  auto cmds = peer.Commands();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[1], "ACOP -p s3cret");
  EXPECT_EQ(cmds[2], "ACOP 02300010 -p s3cret");  // read: 2,3,4 on/blinks, buzzer off, 4 off, 5 on
  // Sound with auto-off: play, then stop.
  EXPECT_EQ(Run({"-sound", "2:3:5", "-o", "1"}), 0);
  cmds = peer.Commands();
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_EQ(cmds[3], "SPOP 10310500 -p s3cret");
  EXPECT_EQ(cmds[4], "SPOP 00100000 -p s3cret");
  // The password is in no log, and stored enciphered.
  std::string dbg = LogText("System", "isarelaylibdbg.log");
  EXPECT_EQ(dbg.find("s3cret"), std::string::npos);
  EXPECT_NE(dbg.find("[S] <root|root> ACOP 11110110 -p ********"), std::string::npos) << dbg;
  std::string pub = LogText("RelayDrv", nullptr);
  EXPECT_NE(pub.find("○,127.0.0.1,On,On,On,On,On,1,-,9"), std::string::npos) << pub;
  EXPECT_NE(pub.find("○,127.0.0.1,Off,-,-,-,-,-,-,-"), std::string::npos) << pub;
  EXPECT_NE(pub.find(",#3(x5),-"), std::string::npos) << pub;
  EXPECT_EQ(pub.find("s3cret"), std::string::npos);
  std::string lastUse = ReadFileBytes(Install() / "program" / "lknetuse.dat");
  EXPECT_EQ(lastUse.find("s3cret"), std::string::npos);
  EXPECT_NE(lastUse.find("CurrentRelayCorp_lknet=5\n"), std::string::npos) << lastUse;
  // A reply other than line breaks is an unexpected response.
  EXPECT_EQ(Run({"-lamp", "2", "-buzzer", "1", "-u", "root", "-pw", "OKAY"}), 1);
  EXPECT_NE(LogText("RelayDrv", nullptr).find("1159-E"), std::string::npos);
  // The check touches nothing but the status.
  EXPECT_EQ(Run({"-k", "-clear"}, "", nullptr, "isarelaylib"), 0);
  EXPECT_EQ(peer.Commands().back(), "ACOP -p s3cret");
}

TEST_F(IsaRelay, OptionErrorsAndAnUnreachableUnit) {
  std::string out;
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-clear", "-buzzer", "1"}, "", &out), 2);
  EXPECT_NE(out.find("Usage: isarelaycmd [ -l HOSTNAME ]"), std::string::npos);
  for (const char* o : {"0", "40000", "5s"}) EXPECT_EQ(Run({"-l", "127.0.0.1", "-lamp", "2", "-o", o}), 2) << o;
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-u", std::string(17, 'u')}), 2);
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-lamp"}), 2);
  EXPECT_EQ(Run({"-l", ""}), 2);
  EXPECT_EQ(Run({"-h", "-bogus"}, "", &out), 0);
  EXPECT_NE(out.find("[ -sound O:N:C ] } ]"), std::string::npos);
  // Nobody on port 514: the check says "not answering", a run "not reachable".
  EXPECT_EQ(Run({"-k", "-l", "127.0.0.1"}, "", nullptr, "isarelaylib"), 4);
  EXPECT_EQ(Run({"-l", "127.0.0.1", "-lamp", "2"}), 5);
  EXPECT_FALSE(fs::exists(Install() / "program" / "lknetuse.dat"));
}

TEST_F(IsaRelay, RemoteShellClientProgramTakesItsCommandFromStandardInput) {
  rshpeer::RshPeer peer(work_, kUnit);
  ASSERT_TRUE(peer.Ok());
  std::string out;
  EXPECT_EQ(Run({}, "127.0.0.1\nroot\nACOP -p pw\n", &out, "korvrsh"), 0);
  EXPECT_EQ(out, "12300X12\r\n");
  EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"ACOP -p pw"}));
}

}  // namespace
