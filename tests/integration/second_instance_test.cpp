// One copy of each resident program per system root: on an installation
// korvinit made, every program the notification service keeps running (its
// children's table), the programs a manager keeps running and the resident
// programs started otherwise (by the desktop console, by their systemd
// units) refuse a second start at once, with a line on the terminal naming
// the first; a manager whose program cannot start because another copy of
// it runs ends with that reason instead of starting it again and again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korv/instance.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "logcore.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

namespace {

// The names of the notification service's children, read from its table:
// a child added there is checked here without a word of this test changed.
std::vector<std::string> ServiceChildren() {
  std::ifstream in(KORV_CHILDREN_TABLE);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const size_t from = text.find("kSpecs");
  const size_t to = text.find("}};", from);
  std::vector<std::string> out;
  static const std::regex entry(R"re(\{"([a-z0-9]+)",\s*"[a-z0-9]+\.exe")re");
  const std::string table = from == std::string::npos ? std::string() : text.substr(from, to - from);
  for (std::sregex_iterator it(table.begin(), table.end(), entry), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

struct Ran {
  int code = korv::test::kDidNotEnd;
  std::string err;
};

// Runs a program of the build with the arguments, its error output kept.
Ran RunBuilt(const fs::path& base, const std::string& name, const std::vector<std::string>& args,
             uint32_t boundMs = 15000) {
  std::vector<std::string> argv{korv::test::BuiltProgram(name).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path err = base / (name + ".err");
  korv::SpawnOptions o;
  o.stdinSpec = korv::StdioSpec::Null();
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::ToFile(err);
  auto p = korv::Process::Spawn(argv, o);
  Ran r;
  if (!p) return r;
  r.code = korv::test::EndCode(*p, boundMs);
  r.err = ReadFileBytes(err);
  return r;
}

class SecondInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_.Install()));
    stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
    ASSERT_TRUE(stop_);
  }
  korv::test::TempInstallation inst_{false};
  std::unique_ptr<korv::NamedEvent> stop_;
};

// The test holds each program's place as its first copy would: the program
// started beside it ends at once with its code and names the holder.
TEST_F(SecondInstance, EveryResidentProgramRefusesASecondStartNamingTheFirst) {
  struct Program {
    std::string name;
    std::vector<std::string> args;
    int code;
  };
  std::vector<Program> programs;
  // Built here: the table also names programs of other platforms.
  for (const std::string& name : ServiceChildren())
    if (fs::exists(korv::test::BuiltProgram(name))) programs.push_back({name, {}, 3});
  ASSERT_GE(programs.size(), 15u) << "the children's table was not read";
  // As the service starts them, and the programs a manager starts.
  for (auto& p : programs)
    if (p.name == "mailxfermgr") p.args = {"-t"};
  programs.push_back({"smtprecv", {"-t", "-i", std::to_string(::getpid())}, 4});
  programs.push_back({"mailxfer", {"-t", "-i", std::to_string(::getpid())}, 4});
  programs.push_back({"webcapture", {"-i", std::to_string(::getpid())}, 2});
  programs.push_back({"webfilter", {"-i", std::to_string(::getpid())}, 2});
  // Resident programs outside the table: the desktop agent's receiver (its
  // console starts it), the units korvinit's programs install (the voice
  // board manager, the motion detector service, whose refusal keeps its -1).
  programs.push_back({"deskwatch", {std::to_string(::getpid())}, 3});
  programs.push_back({"BDMGRSvc", {}, 3});
  programs.push_back({"motionsvc", {}, 255});
  const std::string me = "(pid " + std::to_string(::getpid()) + ", started by pid " + std::to_string(::getppid()) + ")";
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    korv::instance::Holder h;
    ASSERT_EQ(korv::instance::Take(p.name, &h), korv::instance::Taken::Yes);
    const auto at = std::chrono::steady_clock::now();
    const Ran r = RunBuilt(inst_.Base(), p.name, p.args);
    EXPECT_LT(std::chrono::steady_clock::now() - at, 5s) << "not refused at once";
    EXPECT_EQ(r.code, p.code) << r.err;
    EXPECT_NE(r.err.find(p.name + ": another " + p.name + " runs on this system root " + me), std::string::npos)
        << r.err;
  }
}

// Two real copies of the file monitor: the second ends at once naming the
// first, which goes on and ends on the service's stop as before.
TEST_F(SecondInstance, ASecondFileMonitorStartedByHandLeavesTheFirstAlone) {
  korv::SpawnOptions o;
  o.stdinSpec = korv::StdioSpec::Null();
  auto first = korv::Process::Spawn({korv::test::BuiltProgram("filemonsvc").string()}, o);
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitFor([] { return korv::instance::HolderOf("filemonsvc").has_value(); }, 20s));
  const Ran second = RunBuilt(inst_.Base(), "filemonsvc", {});
  EXPECT_EQ(second.code, 3) << second.err;
  EXPECT_NE(second.err.find("filemonsvc: another filemonsvc runs on this system root (pid " +
                            std::to_string(first->Pid()) + ","),
            std::string::npos)
      << second.err;
  EXPECT_TRUE(first->IsRunning());
  stop_->Set();
  EXPECT_NE(korv::test::EndCode(*first, 30000), korv::test::kDidNotEnd);
}

// The manager started while the test holds its program's place: it ends
// at once with 3, naming the holder, and never starts that program again.
void ManagerEndsNamingItsHeldProgram(const fs::path& base, const std::string& manager, const std::string& program) {
  korv::instance::Holder h;
  ASSERT_EQ(korv::instance::Take(program, &h), korv::instance::Taken::Yes);
  const auto at = std::chrono::steady_clock::now();
  // The program ends at once, maybe before the manager first waits for
  // it: that end is seen all the same.
  const Ran r = RunBuilt(base, manager, {}, 60000);
  EXPECT_LT(std::chrono::steady_clock::now() - at, 30s);
  const std::string log = ReadFileBytes(korv::logcore::LogFilePath("System", manager + ".log"));
  EXPECT_EQ(r.code, 3) << r.err << log;
  EXPECT_NE(r.err.find(manager + ": " + program + " cannot start: another " + program +
                       " runs on this system root (pid " + std::to_string(::getpid())),
            std::string::npos)
      << r.err;
  const std::string started = program + ": started";
  EXPECT_EQ(log.find(started, log.find(started) + 1), std::string::npos) << "started again:\n" << log;
}

// A second mail transfer manager is refused before it touches the events
// its programs share with the first; a manager whose receiver cannot start
// because a copy of the receiver runs ends, naming it, and does not start
// it again.
TEST_F(SecondInstance, AMailTransferManagerEndsWithTheReasonItsProgramCannotStart) {
  if (!fs::exists(korv::test::BuiltProgram("smtprecv"))) GTEST_SKIP() << "no smtprecv in this build";
  ManagerEndsNamingItsHeldProgram(inst_.Base(), "mailxfermgr", "smtprecv");
}

// The same of the web service monitor's manager and its capture program.
TEST_F(SecondInstance, AWebMonitorManagerEndsWithTheReasonItsProgramCannotStart) {
  ManagerEndsNamingItsHeldProgram(inst_.Base(), "webmonmgr", "webcapture");
}

}  // namespace
