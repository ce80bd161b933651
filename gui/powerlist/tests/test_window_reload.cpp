// The real list and editor as separate processes on an X server of the
// test's own, keys typed by xdotool as a person would: a group saved by the
// editor shows in the running list window, which then opens it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Pwrmondat.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/xdisplay.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

class WindowReload : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    x_ = std::make_unique<korv::test::XServer>(Install().parent_path());
    ASSERT_FALSE(x_->Display().empty());
  }
  void TearDown() override {
    for (auto& p : procs_)
      if (p && p->IsRunning()) p->Terminate(5000, SIGTERM);
    procs_.clear();
    x_.reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // The installation's program on this display.
  korv::Process* Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{(Install() / "program" / program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions o;
    o.env = {{"DISPLAY", x_->Display()}, {"QT_QPA_PLATFORM", "xcb"}};
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::ToFile(Install().parent_path() / (program + ".err"), true);
    korv::SpawnError err;
    procs_.push_back(korv::Process::Spawn(argv, o, &err));
    EXPECT_TRUE(procs_.back()) << err.Message();
    return procs_.back().get();
  }
  // A visible window whose caption is exactly the text (of the process when
  // given).
  std::string WindowNamed(const std::string& caption, const korv::Process* p = nullptr,
                          std::chrono::seconds wait = std::chrono::seconds(40)) {
    std::string id;
    WaitFor([&] {
      for (const auto& w : x_->Windows(caption, p ? p->Pid() : 0))
        if (w.second == caption) id = w.first;
      return !id.empty();
    }, wait);
    return id;
  }
  void Keys(const std::string& window, const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"xdotool", "windowfocus", "--sync", window};
    argv.insert(argv.end(), keys.begin(), keys.end());
    x_->Run(argv);
  }
  std::string Dump() {
    std::string out;
    for (const auto& w : x_->Windows("")) out += "\n" + w.first + " " + w.second;
    return out;
  }
  std::unique_ptr<korv::test::XServer> x_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(WindowReload, AGroupSavedByTheEditorShowsInTheRunningList) {
  for (const char* id : {"alpha", "beta"}) {
    TKorvPowermonGrp g(PowerMonSettingsDir());
    g.Id = id;
    g.Hosts = std::make_unique<TKorvPowermonHostList>();
    auto h = std::make_unique<TKorvPowermonHost>();
    h->HostName = "h";
    h->HostAddr = "192.0.2.1";
    g.Hosts->Add(std::move(h));
    ASSERT_TRUE(g.Save());
  }
  korv::Process* list = Start("powerlist", {});
  const std::string window = WindowNamed("稼動状況監視", list);
  ASSERT_FALSE(window.empty()) << Dump();

  // A new group typed into a real editor, with one host from its dialog.
  korv::Process* editor = Start("powergrped", {});
  const std::string form = WindowNamed("稼動状況監視 - 新規", editor);
  ASSERT_FALSE(form.empty()) << Dump();
  Keys(form, {"key", "alt+n", "type", "gamma"});
  Keys(form, {"key", "alt+a"});
  std::string host;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& w : x_->Windows("", editor->Pid()))
      if (w.first != form) host = w.first;
    return !host.empty();
  }, std::chrono::seconds(30))) << Dump();
  Keys(host, {"key", "alt+n", "type", "h1"});
  Keys(host, {"key", "alt+a", "type", "127.0.0.1"});
  Keys(host, {"key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return x_->Windows("", editor->Pid()).size() == 1; }, std::chrono::seconds(20)))
      << Dump();
  Keys(form, {"key", "Return"});
  auto st = editor->Wait(20000);
  ASSERT_TRUE(st) << Dump() << ReadFileBytes(Install().parent_path() / "powergrped.err");
  EXPECT_EQ(st->code, 0);
  TKorvPowermonGrpList saved(PowerMonSettingsDir());
  saved.LoadCommonSettings();
  ASSERT_NE(FindMonGroup(saved, "gamma"), nullptr);

  // The list reloaded on the editor's message: the new row is the last
  // (End; the view's type-ahead missed typed letters on a loaded machine)
  // and its properties open it. The message comes a moment after the save,
  // so a first try may still find only the old rows.
  bool found = false;
  for (int tries = 0; tries < 10 && !found; ++tries) {
    Keys(window, {"key", "alt+g", "key", "End"});
    Keys(window, {"key", "alt+p"});
    const std::string opened = WindowNamed("稼動状況監視 - gamma", nullptr, std::chrono::seconds(5));
    found = !opened.empty();
    if (!found) {
      // Whatever opened instead (an older row's editor) is closed again.
      for (const auto& w : x_->Windows("稼動状況監視 - "))
        Keys(w.first, {"key", "Escape"});
      continue;
    }
    Keys(opened, {"key", "Escape"});
  }
  EXPECT_TRUE(found) << Dump();
  EXPECT_TRUE(list->IsRunning());
}

}  // namespace
