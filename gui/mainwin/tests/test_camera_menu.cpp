// The camera view menu item on the installation korvinit makes: the window
// starts the real cameraview from the program folder, as a detached process
// with the bare program path as its whole argument vector.
#include <QAction>
#include <QApplication>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "korv/mainwin/fmmain.h"
#include "mainwin_test_support.h"

namespace fs = std::filesystem;

namespace {

// Processes whose argument vector is exactly argv.
std::vector<pid_t> ProcessesWith(const std::vector<std::string>& argv) {
  std::vector<pid_t> out;
  for (const auto& [pid, v] : mainwintest::ProcessesOf(argv.at(0)))
    if (v == argv) out.push_back(pid);
  return out;
}

class CameraMenu : public mainwintest::MainwinTest {
 protected:
  void SetUp() override {
    MainwinTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    TKorvRegDat load;
    // The viewer's trace files stay inside the test's folder.
    if (const char* was = std::getenv("XDG_RUNTIME_DIR")) runtime_ = was;
    ::setenv("XDG_RUNTIME_DIR", Install().parent_path().c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"cameraview", "camlistwin"})
      for (pid_t p : ProcessesWith({(Install() / "program" / name).string()})) ::kill(p, SIGTERM);
    if (runtime_.empty())
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    MainwinTest::TearDown();
  }
  std::string runtime_;
};

TEST_F(CameraMenu, TheItemStartsTheRealCameraviewFromTheProgramFolder) {
  const fs::path viewer = Install() / "program" / "cameraview";
  ASSERT_TRUE(fs::exists(viewer));
  EXPECT_TRUE(fs::equivalent(viewer, korv::test::BuiltProgram("cameraview")));  // the real program, no stand-in

  auto fm = std::make_unique<TfmMain>(nullptr);
  fm->FormCreate();
  QApplication::processEvents();
  formstest::BoxAnswerer boxes;
  fm->Item("mnuViewM")->trigger();
  QApplication::processEvents();
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  std::vector<pid_t> pids;
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        pids = ProcessesWith({viewer.string()});
        return !pids.empty();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(pids.size(), 1u);
  // Detached: its own process group, so the window's group signals miss it.
  std::ifstream stat("/proc/" + std::to_string(pids[0]) + "/stat");
  std::string line((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = line.rfind(')');
  ASSERT_NE(close, std::string::npos);
  std::istringstream rest(line.substr(close + 2));
  std::string state;
  pid_t parent = 0, group = 0;
  rest >> state >> parent >> group;
  EXPECT_EQ(group, pids[0]);
  EXPECT_NE(group, ::getpgrp());
}

TEST_F(CameraMenu, AMissingViewerIsReported) {
  fs::remove(Install() / "program" / "cameraview");
  auto fm = std::make_unique<TfmMain>(nullptr);
  fm->FormCreate();
  QApplication::processEvents();
  formstest::BoxAnswerer boxes;
  fm->Item("mnuViewM")->trigger();
  QApplication::processEvents();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "プログラムの起動に失敗しました");
}

}  // namespace
