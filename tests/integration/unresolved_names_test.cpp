// A host name that does not resolve (a name under .invalid never does) is
// its own state in every command that takes one: on the terminal and in
// the public lines it is "名前解決できません", never a machine that is off,
// a port that is closed or a bare code. Each command runs on the
// installation korvinit makes, in a network namespace of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clibutil/splitcstring.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

constexpr char kUnresolved[] = "名前解決できません";

class UnresolvedNames : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  struct Out {
    int code = -1;
    std::string err;
  };
  Out Run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{(Install() / "program" / program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions so;
    so.stdinSpec = korv::StdioSpec::Null();
    so.stdoutSpec = korv::StdioSpec::Null();
    so.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "err.txt");
    Out out;
    auto p = korv::Process::Spawn(argv, so);
    if (!p) return out;
    auto st = p->Wait(60000);
    out.code = st ? st->ShellCode() : -2;
    out.err = ReadFileBytes(inst_->Base() / "err.txt");
    return out;
  }
  std::string PublicLogs() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Install() / "log", ec))
      all += korv::codec::TextFromCp932(ReadFileBytes(e.path()));
    return all;
  }
};

TEST_F(UnresolvedNames, EachCommandSaysTheNameDoesNotResolve) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* said;  // on the terminal
  } cases[] = {
      {"netlampcmd", {"-a", "on", "-s", "1", "-l", "lamp.nosuch.invalid", "-p", "10000"},
       "ホスト[lamp.nosuch.invalid]の名前解決できません。"},
      {"boardcmd", {"-i", "board.nosuch.invalid:7000", "-a", "ALARM"}, "ホスト[board.nosuch.invalid]の名前解決できません。"},
      {"nhlampdrv", {"-l", "nh.nosuch.invalid", "-p", "10000", "-red", "on"}, "ホスト[nh.nosuch.invalid]の名前解決できません。"},
      {"isarelaycmd", {"-l", "unit.nosuch.invalid", "-lamp", "20000"}, "ホスト[unit.nosuch.invalid]の名前解決できません。"},
      // A Windows computer, a power controller and a computer woken by its own address.
      {"pwrctlcmd", {"-h", "web01.nosuch.invalid", "-u", "admin", "-p", "x", "-o", "off"}, "名前解決できません。"},
      {"pwrctlcmd", {"-type", "1", "-h", "rc.nosuch.invalid", "-p", "x", "-outlet", "1", "-o", "off"}, "名前解決できません。"},
      {"pwrctlcmd", {"-o", "on", "-mac", "00:11:22:33:44:55", "-h", "pc.nosuch.invalid", "-unicast"}, "名前解決できません。"},
  };
  for (const Case& c : cases) {
    const Out out = Run(c.program, c.args);
    EXPECT_NE(out.code, 0) << c.program;
    EXPECT_NE(out.err.find(c.said), std::string::npos) << c.program << " " << c.args[1] << ": " << out.err;
    for (const char* closed : {"コネクトに失敗", "接続できませんでした", "11001", "1201"})
      EXPECT_EQ(out.err.find(closed), std::string::npos) << c.program << ": " << out.err;
  }
  EXPECT_NE(PublicLogs().find(std::string("web01.nosuch.invalid,admin,シャットダウン")), std::string::npos);
}

// pingcmd records neither "off" nor "on" for such a name, and starts no
// notification for it.
TEST_F(UnresolvedNames, PingcmdRecordsNeitherOffNorOn) {
  std::string logFolder;
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\Log", k), korv::reg::Status::Ok);
    ASSERT_EQ(k->GetString("LogFolder", logFolder), korv::reg::Status::Ok);
  }
  for (const char* state : {"die", "alive"}) {
    const Out out = Run("pingcmd", {"-c", "web01.nosuch.invalid:web", "-s", state, "-t", "1", "-p",
                                    "-b 0901234 -m \"~node~ is off\""});
    EXPECT_EQ(out.code, 0) << state;
    const bool alive = std::string(state) == "alive";
    const std::string file = (fs::path(logFolder) / (alive ? "poweron.dat" : "poweroff.dat")).string();
    auto r = korv::profile::GetString(file, alive ? "poweron" : "poweroff", "web01.nosuch.invalid", "", 4096);
    std::vector<std::string> f;
    clibutil::SplitCString(f, r.text, ',');
    ASSERT_EQ(f.size(), 6u) << r.text;
    EXPECT_EQ(f[0], "") << "neither off (0) nor on (4)";
    EXPECT_EQ(f[5], kUnresolved);
  }
  // No request was handed in: dialcmd never ran.
  EXPECT_EQ(PublicLogs().find("is off"), std::string::npos);
  std::error_code ec;
  EXPECT_FALSE(fs::exists(Install() / "log" / "Dialcmd.log", ec));
}

}  // namespace
