// The real initsetup program as the installer starts it, on an X server of
// its own (Xvfb) with an installation korvinit made; keys are typed by
// xdotool as a person would. Its exit code tells the installer whether the
// settings were refused or the program could not start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/xdisplay.h"

namespace {

namespace fs = std::filesystem;

class InitSetUpProcess : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    x_ = std::make_unique<korv::test::XServer>(SysRoot().parent_path());
    ASSERT_FALSE(x_->Display().empty());
  }
  void TearDown() override {
    x_.reset();
    KorvTest::TearDown();
  }
  int Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return x_->Run(argv);
  }
  // The visible top-level windows whose name holds the text.
  std::vector<std::pair<std::string, std::string>> Windows(const std::string& name) { return x_->Windows(name); }
  std::unique_ptr<korv::test::XServer> x_;
};

TEST_F(InitSetUpProcess, ExitCodesOfTheRealProgram) {
  const fs::path network = Install() / "lib" / "Network" / "network.dat";
  const std::string networkBefore = korv::test::ReadFileBytes(network);
  struct Case {
    std::vector<std::string> args;
    const char* key;  // typed into the window that appears
    int code;
    size_t windows;  // top-level windows seen: the box alone, or the setting window
  } cases[] = {
      {{"-M"}, "Return", 1, 1},   // "パラメタの指定が誤っています", OK
      {{"-x"}, "Return", 1, 1},
      {{}, "Escape", 0, 1},       // the setting window, cancelled
      {{"-m"}, "Escape", 0, 1},
      {{"-M", "-x"}, "Escape", 0, 1},  // two arguments: none of them is looked at
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> argv{korv::test::BuiltProgram("initsetup").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    korv::SpawnOptions o;
    o.env = {{"DISPLAY", x_->Display()}, {"QT_QPA_PLATFORM", "xcb"}};
    o.stderrSpec = korv::StdioSpec::ToFile(SysRoot().parent_path() / "initsetup.err");
    auto p = korv::Process::Spawn(argv, o);
    ASSERT_TRUE(p);
    std::vector<std::pair<std::string, std::string>> wins;
    ASSERT_TRUE(korv::test::WaitFor([&] { return !(wins = Windows("Korvane")).empty(); }, std::chrono::seconds(40)))
        << korv::test::ReadFileBytes(SysRoot().parent_path() / "initsetup.err");
    // The caption is the application title.
    EXPECT_EQ(wins.size(), c.windows);
    EXPECT_EQ(wins[0].second, "Korvane ｾｯﾄｱｯﾌﾟ");
    // Still running: it waits for the person.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(p->IsRunning());
    // A key typed before the window takes input is lost: typed again until the program ends.
    std::optional<korv::ExitStatus> st;
    for (int tries = 0; tries < 8 && !st; ++tries) {
      Xdotool({"windowfocus", "--sync", wins[0].first, "key", c.key});
      st = p->Wait(2000);
    }
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, c.code);
  }
  // Nothing was sent to the mail settings.
  EXPECT_EQ(korv::test::ReadFileBytes(network), networkBefore);
}

}  // namespace

namespace {

// A newcomer's first setup on a new installation: the real program on its
// own X server, the fields typed over what the page opened with (the
// installation's demo server), 完了 clicked. One box asks before the new
// server goes in front of the demo's; answered with its access key, the
// program ends with 0, and the server and the administrator's address are
// stored.
TEST_F(InitSetUpProcess, ANewcomersCompleteAsksOnceAndStoresTheServerAndTheAdministratorsAddress) {
  korv::SpawnOptions o;
  o.env = {{"DISPLAY", x_->Display()}, {"QT_QPA_PLATFORM", "xcb"}};
  o.stderrSpec = korv::StdioSpec::ToFile(SysRoot().parent_path() / "initsetup.err");
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("initsetup").string()}, o);
  ASSERT_TRUE(p);
  std::vector<std::pair<std::string, std::string>> wins;
  ASSERT_TRUE(korv::test::WaitFor([&] { return !(wins = Windows("Korvane")).empty(); }, std::chrono::seconds(40)))
      << korv::test::ReadFileBytes(SysRoot().parent_path() / "initsetup.err");
  ASSERT_EQ(wins.size(), 1u);
  const std::string win = wins[0].first;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Each field reached by its access key, which selects what it holds.
  struct Field {
    const char* key;
    const char* text;
  } fields[] = {{"alt+n", "監視センター"}, {"alt+a", "kanshi@example.test"}, {"alt+s", "smtp.example.test"}};
  for (const Field& f : fields) {
    // A character typed while xdotool remaps its key can be lost on a busy
    // machine: the field is read back (copied to the clipboard) and typed
    // again until it holds the text.
    std::string held;
    for (int tries = 0; tries < 5 && held != f.text; ++tries) {
      ASSERT_EQ(Xdotool({"windowfocus", "--sync", win, "key", "--clearmodifiers", f.key}), 0);
      ASSERT_EQ(Xdotool({"type", "--delay", "20", f.text}), 0);
      ASSERT_EQ(Xdotool({"key", "--clearmodifiers", "ctrl+a", "ctrl+c"}), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      x_->Run({"xclip", "-o", "-selection", "clipboard"}, &held);
    }
    ASSERT_EQ(held, f.text);
  }
  // 完了, where the window shows it (x 222, y 472, 92 by 28 on the page).
  ASSERT_EQ(Xdotool({"mousemove", "--window", win, "268", "486", "click", "1"}), 0);
  std::string box;
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        for (const auto& [id, title] : Windows("Korvane"))
          if (id != win) box = id;
        return !box.empty();
      },
      std::chrono::seconds(20)))
      << "no question";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(Xdotool({"windowfocus", "--sync", box, "key", "--clearmodifiers", "alt+y"}), 0);
  std::optional<korv::ExitStatus> st;
  size_t most = 2;  // the setting window and its question
  for (int i = 0; i < 50 && !st; ++i) {
    most = std::max(most, Windows("Korvane").size());
    st = p->Wait(200);
  }
  ASSERT_TRUE(st) << "still open: a box stands in the way (" << most << " windows)";
  EXPECT_EQ(st->code, 0);
  EXPECT_EQ(most, 2u) << "another box appeared";
  const std::string network = korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "lib/Network/network.dat"));
  EXPECT_NE(network.find("SMTPServer=smtp.example.test\r\n"), std::string::npos) << network;
  EXPECT_NE(network.find("From=監視センター\r\n"), std::string::npos) << network;
  EXPECT_NE(network.find("Address=kanshi@example.test\r\n"), std::string::npos) << network;
  const std::string users = korv::test::ReadFileBytes(Install() / "lib/group/userlib.dat");
  EXPECT_NE(users.find("[demo]\r\n"), std::string::npos);
  EXPECT_NE(users.find("MailAddress1=kanshi@example.test\r\n"), std::string::npos) << users;
  std::unique_ptr<korv::reg::Key> k;
  std::string admin;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting", k), korv::reg::Status::Ok);
  ASSERT_EQ(k->GetString("Admin User Name", admin), korv::reg::Status::Ok);
  EXPECT_EQ(admin, "demo");
}

}  // namespace
