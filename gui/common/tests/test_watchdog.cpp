// The shared test main's watchdog, run on this program itself under the
// test launcher: a form test that runs on towards its time bound ends with
// what it waited for, both while a modal window waits for an answer and
// when the test blocks outside any window's event loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QMessageBox>

#include <chrono>
#include <filesystem>
#include <string>

#include "forms_test_support.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;

// Only run by the case below, in a child of its own.
TEST(Watchdog, DISABLED_AModalBoxNobodyAnswers) {
  formstest::DialogDriver driver;
  driver.Expect("fmNeverShown", [](QWidget*) {});
  QMessageBox box(QMessageBox::Warning, "Box title", "nobody answers this", QMessageBox::Ok);
  box.setObjectName("boxUnanswered");
  box.exec();
}

TEST(Watchdog, DISABLED_BlockedOutsideTheEventLoop) { ::sleep(60); }

TEST(Watchdog, ATestRunningOnTowardsItsBoundEndsWithWhatItWaitedFor) {
  const struct {
    const char* test;
    std::vector<std::string> shown;
  } cases[] = {
      {"DISABLED_AModalBoxNobodyAnswers",
       {"the open modal window: QMessageBox \"boxUnanswered\" (Box title) saying \"nobody answers this\"",
        "still waiting for the modal dialogs fmNeverShown"}},
      {"DISABLED_BlockedOutsideTheEventLoop", {"the GUI thread did not come back to its event loop"}},
  };
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path dir = fs::temp_directory_path() / ("watchdog-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(dir / "out");
    o.stderrSpec = korv::StdioSpec::ToFile(dir / "out", true);
    o.env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    // A bound of 16 s: the watchdog reports after 6 s, the GUI thread may
    // take 5 s more to answer.
    const auto t0 = std::chrono::steady_clock::now();
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("korvtestbound").string(), "--time", "16", "--",
                                   self.string(), "--gtest_also_run_disabled_tests",
                                   std::string("--gtest_filter=Watchdog.") + c.test},
                                  o);
    ASSERT_NE(p, nullptr);
    auto st = p->Wait(60000);
    ASSERT_TRUE(st.has_value());
    const std::string out = korv::test::ReadFileBytes(dir / "out");
    EXPECT_EQ(st->ShellCode(), 1) << out;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(16)) << out;
    EXPECT_NE(out.find(std::string("[  FAILED  ] Watchdog.") + c.test +
                       " still ran after 6 s, near its time bound of 16 s"),
              std::string::npos)
        << out;
    for (const auto& line : c.shown) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  fs::remove_all(dir);
}

}  // namespace
