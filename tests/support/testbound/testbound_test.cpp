// korvtestbound run as CTest runs it, on the probe program: codes pass
// through, a run over its memory or time bound fails alone and names the
// bound and its peak, what a test leaves running ends with it; and every
// test this build registers runs under it.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;

struct Ran {
  int code = -1;
  std::string out, err;
  double seconds = 0;
};

class TestLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised case's name holds a '/': one folder, not a parent left behind.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '-';
    dir_ = fs::temp_directory_path() / ("testbound-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::unique_ptr<korv::Process> Start(const std::vector<std::string>& bounds, const std::vector<std::string>& probe,
                                       const std::string& tag, const std::string& mode = "") {
    std::vector<std::string> argv{BuiltProgram("korvtestbound").string()};
    argv.insert(argv.end(), bounds.begin(), bounds.end());
    argv.push_back("--");
    argv.push_back(BuiltProgram("testbound_probe").string());
    argv.insert(argv.end(), probe.begin(), probe.end());
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(dir_ / (tag + ".out"));
    o.stderrSpec = korv::StdioSpec::ToFile(dir_ / (tag + ".err"));
    o.env.emplace_back("KORV_TEST_BOUND_MODE", mode);
    auto p = korv::Process::Spawn(argv, o);
    EXPECT_NE(p, nullptr);
    return p;
  }
  Ran Finish(korv::Process& p, const std::string& tag, std::chrono::steady_clock::time_point since) {
    Ran r;
    auto st = p.Wait(120000);
    EXPECT_TRUE(st.has_value());
    if (st) r.code = st->ShellCode();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    r.out = ReadFileBytes(dir_ / (tag + ".out"));
    r.err = ReadFileBytes(dir_ / (tag + ".err"));
    return r;
  }
  Ran Run(const std::vector<std::string>& bounds, const std::vector<std::string>& probe,
          const std::string& mode = "") {
    const auto t0 = std::chrono::steady_clock::now();
    auto p = Start(bounds, probe, "run", mode);
    if (!p) return {};
    return Finish(*p, "run", t0);
  }
  fs::path dir_;
};

// The kinds of bound: a memory cgroup where this machine lets us make one,
// the polled tree where it does not (forced here, so both are covered).
class Bounds : public TestLauncher, public ::testing::WithParamInterface<std::string> {};

TEST_P(Bounds, CodesAndSignalsOfTheTestPassThrough) {
  const struct {
    std::vector<std::string> probe;
    int code;
  } cases[] = {
      {{"exit", "0"}, 0},
      {{"exit", "3"}, 3},
      {{"signal", std::to_string(SIGSEGV)}, 128 + SIGSEGV},
      {{"alloc", "32"}, 0},
  };
  for (const auto& c : cases) {
    const Ran r = Run({"--memory", "256"}, c.probe, GetParam());
    EXPECT_EQ(r.code, c.code) << c.probe[0] << " " << c.probe[1] << "\n" << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "") << c.probe[0];
    }
  }
  const Ran shown = Run({"--memory", "256", "--time", "42"}, {"env"}, GetParam());
  EXPECT_EQ(shown.out, "KORV_TEST_TIME_BOUND=42\nKORV_TEST_MEMORY_BOUND=256\n");
}

// A test over its memory bound fails and says which bound and what peak,
// while one beside it that stays within its own bound passes.
TEST_P(Bounds, OverTheMemoryBoundFailsAloneNamingBoundAndPeak) {
  const auto t0 = std::chrono::steady_clock::now();
  auto runaway = Start({"--memory", "64"}, {"alloc", "400", "30"}, "runaway", GetParam());
  auto neighbour = Start({"--memory", "256"}, {"alloc", "128", "1"}, "neighbour", GetParam());
  ASSERT_TRUE(runaway && neighbour);
  const Ran over = Finish(*runaway, "runaway", t0);
  const Ran beside = Finish(*neighbour, "neighbour", t0);
  EXPECT_NE(over.code, 0);
  EXPECT_NE(over.err.find("64 MiB"), std::string::npos) << over.err;
  EXPECT_NE(over.err.find("peak "), std::string::npos) << over.err;
  EXPECT_EQ(over.out.find("held 400"), std::string::npos);
  if (GetParam() == "poll") {
    EXPECT_NE(over.err.find("no memory cgroup here"), std::string::npos) << over.err;
  }
  EXPECT_EQ(beside.code, 0) << beside.err;
  EXPECT_NE(beside.out.find("held 128 MiB"), std::string::npos);
}

// The bound counts what the test's processes hold, not the page cache of
// the files they write and read: a test that writes a file eight times its
// bound passes, and so does one that writes twice its bound into a tmpfs.
TEST_P(Bounds, FilesTheTestWritesDoNotCountAgainstItsBound) {
  const Ran r = Run({"--memory", "64"}, {"write", "512", (dir_ / "big").string()}, GetParam());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("wrote and read 512 MiB"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  if (!fs::is_directory("/dev/shm")) return;
  const fs::path inMemory = fs::path("/dev/shm") / ("testbound-" + std::to_string(::getpid()));
  const Ran t = Run({"--memory", "64"}, {"write", "128", inMemory.string()}, GetParam());
  fs::remove(inMemory);
  EXPECT_EQ(t.code, 0) << t.err;
  EXPECT_EQ(t.err, "");
}

TEST_P(Bounds, OverTheTimeBoundEndsTheTestAndShowsWhatStillRan) {
  const Ran r = Run({"--time", "1"}, {"sleep", "60"}, GetParam());
  EXPECT_EQ(r.code, 124);
  EXPECT_LT(r.seconds, 20);
  EXPECT_NE(r.err.find("time bound of 1 s"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("testbound_probe sleep 60"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("peak "), std::string::npos) << r.err;
}

// What a test leaves running belongs to its tree: it ends with the test.
TEST_P(Bounds, ProcessesLeftByTheTestEndWithIt) {
  const Ran r = Run({}, {"leave"}, GetParam());
  ASSERT_EQ(r.code, 0) << r.err;
  const pid_t left = static_cast<pid_t>(std::stol(r.out));
  ASSERT_GT(left, 0);
  EXPECT_TRUE(korv::test::WaitFor([&] { return ::kill(left, 0) != 0; }, std::chrono::seconds(10)));
  EXPECT_NE(r.err.find("left 1 process(es) running"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("testbound_probe leave"), std::string::npos) << r.err;
}

// A launcher killed outright (CTest's own time-out) cannot end its test;
// the next launcher beside it ends what that test left in its cgroup.
TEST_F(TestLauncher, WhatAKilledLaunchersTestLeftEndsWhenTheNextStarts) {
  auto first = Start({}, {"leave", "stay"}, "first");
  ASSERT_NE(first, nullptr);
  std::string out;
  ASSERT_TRUE(korv::test::WaitFor([&] {
    out = ReadFileBytes(dir_ / "first.out");
    return !out.empty() && out.back() == '\n';
  }));
  const pid_t left = static_cast<pid_t>(std::stol(out));
  pid_t probe = 0;
  ASSERT_TRUE(korv::test::WaitFor([&] {
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(first->Pid()) + "/task")) {
      std::istringstream in(ReadFileBytes(e.path() / "children"));
      if (in >> probe) return true;
    }
    return false;
  }));
  if (ReadFileBytes("/proc/" + std::to_string(probe) + "/cgroup").find("korvtest-") == std::string::npos)
    GTEST_SKIP() << "no memory cgroup on this machine: nothing is left to find after a launcher is killed";
  ::kill(first->Pid(), SIGKILL);
  first->Wait(10000);
  EXPECT_EQ(::kill(probe, 0), 0);
  EXPECT_EQ(::kill(left, 0), 0);
  EXPECT_EQ(Run({}, {"exit", "0"}).code, 0);
  EXPECT_TRUE(korv::test::WaitFor([&] { return ::kill(probe, 0) != 0 && ::kill(left, 0) != 0; }));
}

// The test's TMPDIR is a folder of its own inside the given one, with /tmp's
// mode; whatever the test leaves there goes when it ends, and a link in it
// is removed, never followed.
TEST_F(TestLauncher, TheTestsOwnTmpdirGoesWhenItEnds) {
  const fs::path given = dir_ / "given", kept = dir_ / "kept";
  fs::create_directories(given);
  fs::create_directories(kept);
  std::ofstream(kept / "keep.txt") << "x";
  korv::SpawnOptions o;
  o.env.emplace_back("TMPDIR", given.string());
  o.stdoutSpec = korv::StdioSpec::ToFile(dir_ / "tmp.out");
  o.stderrSpec = korv::StdioSpec::ToFile(dir_ / "tmp.err");
  auto p = korv::Process::Spawn(
      {BuiltProgram("korvtestbound").string(), "--", "/bin/sh", "-c",
       "echo \"$TMPDIR\"; stat -c %a \"$TMPDIR\"; mkdir -p \"$TMPDIR/a/b\" && echo x > \"$TMPDIR/a/b/f\" && ln -s " +
           kept.string() + " \"$TMPDIR/link\" && sleep 30 > /dev/null 2>&1 &"},
      o);
  ASSERT_NE(p, nullptr);
  auto st = p->Wait(60000);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->ShellCode(), 0) << ReadFileBytes(dir_ / "tmp.err");
  std::istringstream out(ReadFileBytes(dir_ / "tmp.out"));
  std::string own, mode;
  out >> own >> mode;
  EXPECT_EQ(fs::path(own).parent_path(), given) << own;
  EXPECT_EQ(fs::path(own).filename().string().rfind("t.", 0), 0u) << own;
  EXPECT_EQ(mode, "1777");
  EXPECT_FALSE(fs::exists(own)) << own;
  EXPECT_TRUE(fs::is_empty(given));
  EXPECT_EQ(ReadFileBytes(kept / "keep.txt"), "x");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Bounds, ::testing::Values("", "poll"),
                         [](const auto& info) { return info.param.empty() ? "Machine" : "Polled"; });

// Every test of this build runs under the launcher with a time bound, and
// CTest's own time-out leaves it the grace to report.
TEST(Registered, EveryTestRunsUnderTheLauncherWithItsBounds) {
  const fs::path out = fs::temp_directory_path() / ("testbound-list-" + std::to_string(::getpid()) + ".json");
  korv::SpawnOptions o;
  o.workingDir = KORV_BUILD_DIR;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  auto p = korv::Process::Spawn({"ctest", "--show-only=json-v1"}, o);
  ASSERT_NE(p, nullptr);
  auto st = p->Wait(60000);
  ASSERT_TRUE(st && st->Exited() && st->code == 0);
  const std::string text = ReadFileBytes(out);
  fs::remove(out);
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(cJSON_Parse(text.c_str()), cJSON_Delete);
  ASSERT_NE(doc, nullptr);
  const cJSON* tests = cJSON_GetObjectItemCaseSensitive(doc.get(), "tests");
  ASSERT_TRUE(cJSON_IsArray(tests));
  int count = 0;
  std::vector<std::string> unbound;
  const cJSON* t = nullptr;
  cJSON_ArrayForEach(t, tests) {
    ++count;
    const std::string name = cJSON_GetObjectItemCaseSensitive(t, "name")->valuestring;
    const cJSON* cmd = cJSON_GetObjectItemCaseSensitive(t, "command");
    std::vector<std::string> argv;
    const cJSON* a = nullptr;
    cJSON_ArrayForEach(a, cmd) argv.push_back(a->valuestring);
    double timeout = 0;
    const cJSON* prop = nullptr;
    cJSON_ArrayForEach(prop, cJSON_GetObjectItemCaseSensitive(t, "properties")) {
      if (std::string(cJSON_GetObjectItemCaseSensitive(prop, "name")->valuestring) == "TIMEOUT")
        timeout = cJSON_GetObjectItemCaseSensitive(prop, "value")->valuedouble;
    }
    double bound = 0;
    for (size_t k = 0; k + 1 < argv.size(); ++k)
      if (argv[k] == "--time") bound = std::stod(argv[k + 1]);
    const bool ok = !argv.empty() && fs::path(argv[0]).filename() == "korvtestbound" && bound > 0 &&
                    timeout == bound + KORV_TEST_GRACE;
    if (!ok) unbound.push_back(name);
  }
  EXPECT_GT(count, 0);
  EXPECT_TRUE(unbound.empty()) << unbound.size() << " tests without their bounds, the first: " << unbound.front()
                               << " (register tests with korv_add_gtest, korv_discover_tests or korv_add_test)";
}

}  // namespace
