// Two real mainwin programs: the second brings the first forward and ends;
// message 1124 from another program reloads the first one's tree.
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "korv/forms/hidewnd.h"
#include "korv/gui/frame.h"
#include "korv/process.h"
#include "mainwin_test_support.h"

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace mainwintest;

namespace {

class TwoMainWindows : public MainwinTest {
 protected:
  std::unique_ptr<korv::Process> Run() {
    korv::SpawnOptions opt;
    opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "mainwin.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "mainwin.out", true);
    korv::SpawnError err;
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("mainwin").string()}, opt, &err);
    EXPECT_TRUE(p) << err.Message();
    return p;
  }
  std::string Log() const { return ReadCp932(Install() / "log" / "mainwindbg.log"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(TwoMainWindows, SecondStartBringsTheFirstForwardAndReloadReadsNewGroups) {
  auto first = Run();
  ASSERT_TRUE(WaitFor([&] { return Log().find("running") != std::string::npos; }, std::chrono::seconds(30))) << Log();
  auto second = Run();
  auto rc = second->Wait(30000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->ShellCode(), 0);
  EXPECT_TRUE(first->IsRunning());
  EXPECT_TRUE(WaitFor([&] { return Log().find("message 1124 wParam=0 lParam=0") != std::string::npos; })) << Log();
  EXPECT_NE(Log().find("already running: brought to the front"), std::string::npos);
  EXPECT_EQ(Count(Log(), "running\n"), 1u);  // the second never ran a window

  // A group added meanwhile appears after message 1124 with wParam 1.
  WriteCp932(GroupDir() / "group.007", "[Settings]\nTitle=追加\n");
  EXPECT_EQ(TKorvCliIpc::Send("KorvanemainwinMutex", KORV_IPC_RELOAD, 0), 1);
  EXPECT_TRUE(WaitFor([&] { return Log().find("reload: groups 001 005 007") != std::string::npos; })) << Log();
  // Other values do nothing.
  EXPECT_EQ(TKorvCliIpc::Send("KorvanemainwinMutex", 2, 0), 1);
  EXPECT_TRUE(WaitFor([&] { return Log().find("message 1124 wParam=2") != std::string::npos; }));
  EXPECT_EQ(Count(Log(), "reload: groups"), 1u);

  first->Terminate(10000, SIGTERM);
  // The lock went with the program: a new start runs.
  auto third = Run();
  EXPECT_TRUE(WaitFor([&] { return Count(Log(), "running") >= 2; }, std::chrono::seconds(30))) << Log();
  third->Terminate(10000, SIGTERM);
}

// Without a display to show it on, the window says so on stderr and ends
// with its own exit code (Qt alone would abort the program).
TEST_F(TwoMainWindows, WithoutADisplayItSaysWhyAndEndsWithItsCode) {
  const struct {
    const char* display;
    const char* said;
  } cases[] = {{"", "no display is set (DISPLAY is empty)"}, {":9797", "the display DISPLAY=:9797 cannot be opened"}};
  for (const auto& c : cases) {
    const fs::path err = inst_->Base() / "nodisplay.err";
    korv::SpawnOptions opt;
    opt.env = {{"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", c.display}};
    opt.unsetIfEmpty = true;
    opt.stdoutSpec = korv::StdioSpec::Null();
    opt.stderrSpec = korv::StdioSpec::ToFile(err);
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("mainwin").string()}, opt);
    ASSERT_TRUE(p);
    const auto rc = p->Wait(60000);
    ASSERT_TRUE(rc) << c.display;
    const std::string said = korv::test::ReadFileBytes(err);
    EXPECT_TRUE(rc->Exited()) << c.display << ": " << said;
    EXPECT_EQ(rc->ShellCode(), korv::gui::kExitNoDisplay) << said;
    EXPECT_NE(said.find(std::string("mainwin: cannot show its window: ") + c.said), std::string::npos) << said;
    EXPECT_NE(said.find("set DISPLAY"), std::string::npos) << said;
  }
}

}  // namespace
