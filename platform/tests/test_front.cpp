// The front line of a command program (korv/front.h), through a real
// program's start and end, and the rule that no program but the set-up
// makes the system root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/front.h"
#include "korv/install.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korv::test::KorvTest;
using korv::test::ReadFileBytes;

namespace {

struct Outcome {
  int code = -1;
  std::string out, err;
};

class Front : public KorvTest {
 protected:
  Outcome Probe(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {}) {
    korv::SpawnOptions o;
    const fs::path out = SysRoot().parent_path() / "probe.out", err = SysRoot().parent_path() / "probe.err";
    o.stdoutSpec = korv::StdioSpec::ToFile(out, false);
    o.stderrSpec = korv::StdioSpec::ToFile(err, false);
    o.env = std::move(env);
    std::vector<std::string> argv{korv::test::BuiltProgram("front_probe").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = korv::Process::Spawn(argv, o);
    Outcome r;
    if (!p) return r;
    r.code = korv::test::EndCode(*p, 20000);
    r.out = ReadFileBytes(out);
    r.err = ReadFileBytes(err);
    return r;
  }
};

TEST_F(Front, HelpAndVersionAnswerOnStandardOutputBeforeAnythingElse) {
  // Even on a root without installation: the answer needs none.
  const fs::path none = SysRoot().parent_path() / "no-root";
  for (const char* word : {"--help", "--version"}) {
    const Outcome r = Probe({word}, {{"KORVANE_SYSROOT", none.string()}, {"KORV_PROBE_EXIT", "3"}});
    EXPECT_EQ(r.code, 0) << word;
    EXPECT_EQ(r.err, "") << word;
    EXPECT_FALSE(fs::exists(none)) << word;
    if (std::string(word) == "--help")
      EXPECT_EQ(r.out, "usage: front_probe [<word>...]\nA probe.\n");
    else
      EXPECT_EQ(r.out, "front_probe (Korvane) " + std::string(korv::front::Version()) + "\n");
  }
  // Only as the first argument: a later one is the program's own.
  EXPECT_EQ(Probe({"x", "--help"}).out, "");
}

TEST_F(Front, ARootWithoutInstallationIsRefusedWithTheWayOut) {
  const fs::path none = SysRoot().parent_path() / "no-root";
  const Outcome r = Probe({}, {{"KORVANE_SYSROOT", none.string()}});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.err.rfind("front_probe: no installation in the system root " + none.string(), 0), 0u) << r.err;
  EXPECT_NE(r.err.find("KORVANE_SYSROOT"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("korvinit create"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(fs::exists(none));
  // A root folder that is there but holds no registry is no installation either.
  fs::create_directories(none);
  EXPECT_EQ(Probe({}, {{"KORVANE_SYSROOT", none.string()}}).code, 7);
  EXPECT_TRUE(fs::is_empty(none));
}

TEST_F(Front, AnEndOnAnErrorSaysWhyOnceWithItsLog) {
  struct Case {
    const char* lines;
    const char* because;
    const char* exit;
    const char* ok;
    std::string err;
  };
  const std::vector<Case> cases = {
      // The last line names the failure and its file.
      {"/l/a.log|first|0;/l/a.log|cannot open the port|0", nullptr, "1", nullptr,
       "front_probe: cannot open the port (log: /l/a.log)\n"},
      // A public line outranks the debug lines after it (the run's end).
      {"/l/Message.log|0321-E ×,failed|1;/l/dbg.log|end. code = 2|0", nullptr, "2", nullptr,
       "front_probe: 0321-E ×,failed (log: /l/Message.log)\n"},
      // A reason given outranks every line; the code shows as the shell sees it.
      {"/l/a.log|x|0", "the options are wrong", "-1", nullptr, "front_probe: the options are wrong (log: /l/a.log)\n"},
      // Nothing logged: the code alone.
      {"", nullptr, "4", nullptr, "front_probe: ended with exit code 4\n"},
      // Control characters of a logged text never reach the terminal.
      {"/l/a.log|bad\x1b[2Jline|0", nullptr, "1", nullptr, "front_probe: bad [2Jline (log: /l/a.log)\n"},
      // A run that went well says nothing, whatever its code.
      {"/l/a.log|x|0", nullptr, "0", nullptr, ""},
      {"/l/a.log|stopped|0", nullptr, "1", "1", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> env{{"KORV_PROBE_LINES", c.lines}, {"KORV_PROBE_EXIT", c.exit}};
    if (c.because) env.emplace_back("KORV_PROBE_BECAUSE", c.because);
    if (c.ok) env.emplace_back("KORV_PROBE_OK", c.ok);
    const Outcome r = Probe({}, env);
    EXPECT_EQ(r.code, std::atoi(c.exit) & 0xFF) << c.lines;
    EXPECT_EQ(r.err, c.err) << c.lines;
    EXPECT_EQ(r.out, "") << c.lines;
  }
}

TEST_F(Front, AProgramOfNoArgumentsRefusesAStrayOne) {
  // Takes none: any argument; takes some: a word that looks like another option.
  Outcome r = Probe({"--bogus"}, {{"KORV_PROBE_STRAY", ""}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "front_probe: takes no arguments: \"--bogus\" (front_probe --help)\n");
  r = Probe({"-t", "12", "-x"}, {{"KORV_PROBE_STRAY", "-t -i"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "front_probe: no such option: \"-x\" (front_probe --help)\n");
  EXPECT_EQ(Probe({"-t", "12", "-i", "5"}, {{"KORV_PROBE_STRAY", "-t -i"}}).code, 0);
}

TEST_F(Front, NothingButTheSetUpMakesTheSystemRoot) {
  const std::string own = SysRoot().string();
  const fs::path none = SysRoot().parent_path() / "later" / "root";
  ::setenv("KORVANE_SYSROOT", none.c_str(), 1);
  // The folders below it, the registry and the log folder of a program that
  // has no installation: refused, nothing made.
  (void)korv::ObjectsDir();
  (void)korv::PipesDir();
  std::unique_ptr<korv::reg::Key> key;
  EXPECT_NE(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\x", key), korv::reg::Status::Ok);
  EXPECT_EQ(korv::reg::InstallPath(), "");
  EXPECT_FALSE(fs::exists(none));
  EXPECT_FALSE(fs::exists(none.parent_path()));
  // The set-up makes it, with its parents; then the folders below it follow.
  ASSERT_TRUE(korv::MakeSysRoot());
  EXPECT_TRUE(fs::is_directory(korv::ObjectsDir()));
  EXPECT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\x", key), korv::reg::Status::Ok);
  ::setenv("KORVANE_SYSROOT", own.c_str(), 1);
}

TEST_F(Front, TheInstallationsSetUpMakesItsRoot) {
  const std::string own = SysRoot().string();
  const fs::path root = SysRoot().parent_path() / "fresh";
  ::setenv("KORVANE_SYSROOT", root.c_str(), 1);
  korv::install::CreateDefault(SysRoot().parent_path() / "FreshInstall");
  EXPECT_TRUE(korv::front::InstallationPresent());
  EXPECT_EQ(korv::reg::InstallPath(), (SysRoot().parent_path() / "FreshInstall").string());
  ::setenv("KORVANE_SYSROOT", own.c_str(), 1);
}

}  // namespace
