// The message viewer item of the main window on a korvinit installation:
// the real msgpeek starts from the program folder with no arguments and
// shows its window (offscreen, inherited from this process).
#include <QAction>
#include <QApplication>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korv/codec.h"
#include "korv/mainwin/fmmain.h"
#include "korv/registry.h"
#include "mainwin_test_support.h"

namespace fs = std::filesystem;

namespace {

class MsgPeekFromTheWindow : public mainwintest::MainwinTest {
 protected:
  void SetUp() override {
    MainwinTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    TKorvRegDat load;
  }
  void TearDown() override {
    for (int pid : started_) ::kill(pid, SIGKILL);
    MainwinTest::TearDown();
  }
  std::vector<int> started_;
};

TEST_F(MsgPeekFromTheWindow, TheViewerItemStartsTheRealMsgpeekFromTheProgramFolder) {
  const fs::path peek = Install() / "program" / "msgpeek";
  ASSERT_TRUE(fs::exists(peek));
  EXPECT_TRUE(fs::equivalent(peek, korv::test::BuiltProgram("msgpeek")));  // the real program, no stand-in
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Log", k),
            korv::reg::Status::Ok);
  std::string logFolder;
  ASSERT_EQ(k->GetString("LogFolder", logFolder), korv::reg::Status::Ok);
  const fs::path log = fs::path(logFolder) / "msgpeekdbg.log";

  auto fm = std::make_unique<TfmMain>(nullptr);
  fm->FormCreate();
  QApplication::processEvents();
  formstest::BoxAnswerer boxes;
  fm->Item("mnuMsgViewer")->trigger();
  QApplication::processEvents();
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();

  std::vector<std::pair<int, std::vector<std::string>>> seen;
  ASSERT_TRUE(korv::test::WaitFor([&] { return !(seen = mainwintest::ProcessesOf(peek.string())).empty(); }, std::chrono::seconds(30)));
  ASSERT_EQ(seen.size(), 1u);
  started_.push_back(seen[0].first);
  EXPECT_EQ(seen[0].second, std::vector<std::string>{peek.string()});
  // Its window goes to the offscreen platform this run uses.
  const std::string env = korv::test::ReadFileBytes("/proc/" + std::to_string(seen[0].first) + "/environ");
  EXPECT_NE(env.find(std::string("QT_QPA_PLATFORM=offscreen\0", 26)), std::string::npos);
  EXPECT_TRUE(korv::test::WaitFor([&] { return korv::test::ReadFileBytes(log).find("window shown") != std::string::npos; },
                                  std::chrono::seconds(30)))
      << korv::test::ReadFileBytes(log);
  // Still up: the window stays open until the operator closes it.
  EXPECT_EQ(::kill(seen[0].first, 0), 0);
}

}  // namespace
