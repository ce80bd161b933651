// The real backupkit with a display of its own (Xvfb): the file dialog,
// the confirmation and the final box, answered by keys typed through
// xdotool as a person would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/xdisplay.h"
#include "korvbackup/productinfo.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

class BackupkitWindowTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    x_ = std::make_unique<korv::test::XServer>(Install().parent_path());
    ASSERT_FALSE(x_->Display().empty());
    korv::backup::CProductInfo info;
    korv::backup::LoadProductInfo(&info, "20260101000000");
    logFolder_ = info.records[0].logFolder;
    fs::create_directories(logFolder_);
    fs::create_directories(Install().parent_path() / "home");
  }
  void TearDown() override {
    x_.reset();
    KorvTest::TearDown();
  }
  int Xdotool(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return x_->Run(argv, out);
  }
  // The first visible window whose name holds the text; empty when none.
  std::string Window(const std::string& name) {
    std::string ids;
    if (Xdotool({"search", "--onlyvisible", "--name", name}, &ids) != 0) return {};
    return ids.substr(0, ids.find('\n'));
  }
  std::unique_ptr<korv::Process> Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{(Install() / "program" / "backupkit").string()};
    if (!fs::exists(argv[0])) argv[0] = korv::test::BuiltProgram("backupkit").string();
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions o;
    o.env = {{"DISPLAY", x_->Display()}, {"QT_QPA_PLATFORM", "xcb"}, {"HOME", (Install().parent_path() / "home").string()}};
    o.stderrSpec = korv::StdioSpec::ToFile(Install().parent_path() / "backupkit.err");
    return korv::Process::Spawn(argv, o);
  }
  // Waits for the window, then types into it (again until it goes away when untilGone).
  void Answer(const std::string& title, const std::vector<std::string>& keys, bool untilGone = true) {
    std::string id;
    ASSERT_TRUE(korv::test::WaitFor([&] { return !(id = Window(title)).empty(); }, std::chrono::seconds(40)))
        << title << "\n" << ReadFileBytes(Install().parent_path() / "backupkit.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> a{"windowfocus", "--sync", id};
    a.insert(a.end(), keys.begin(), keys.end());
    if (!untilGone) {
      Xdotool(a);
      return;
    }
    for (int tries = 0; tries < 8; ++tries) {
      Xdotool(a);
      if (korv::test::WaitFor([&] { return Window(title) != id; }, std::chrono::seconds(2))) return;
    }
    ADD_FAILURE() << title << " stayed";
  }
  std::string ResultLog() {
    std::string s = korv::codec::Cp932ToUtf8(ReadFileBytes(fs::path(logFolder_) / "backup.log"));
    std::erase(s, '\r');
    return s;
  }

  std::unique_ptr<korv::test::XServer> x_;
  std::string logFolder_;
};

TEST_F(BackupkitWindowTest, AnInteractiveBackupAsksForTheSetConfirmsAndReports) {
  const fs::path set = Install().parent_path() / "chosen";
  auto p = Start({"-ns"});
  ASSERT_TRUE(p);
  Answer("名前を付けて保存", {"type", "--delay", "20", set.string()}, false);
  Answer("名前を付けて保存", {"key", "Return"});
  Answer("バックアップリストア", {"key", "Return"});  // the confirmation: OK
  Answer("バックアップリストア", {"key", "Return"});  // the final box
  EXPECT_EQ(korv::test::EndCode(*p, 60000), 0);
  EXPECT_TRUE(fs::exists(set.string() + ".exp"));
  const std::string log = ResultLog();
  EXPECT_NE(log.find("バックアップファイル:\n " + set.string() + ".exp\nバックアップ対象製品："), std::string::npos) << log;
}

TEST_F(BackupkitWindowTest, CancellingTheConfirmationGives301AndAStopBox) {
  auto p = Start({"-ns"});
  ASSERT_TRUE(p);
  Answer("名前を付けて保存", {"type", "--delay", "20", (Install().parent_path() / "never").string()}, false);
  Answer("名前を付けて保存", {"key", "Return"});
  Answer("バックアップリストア", {"key", "Escape"});  // the confirmation: Cancel
  Answer("バックアップリストア", {"key", "Return"});  // "バックアップの確認画面でキャンセルされました"
  EXPECT_EQ(korv::test::EndCode(*p, 60000), 301 & 0xff);
  EXPECT_FALSE(fs::exists(Install().parent_path() / "never.exp"));
  EXPECT_NE(ResultLog().find("バックアップの確認画面でキャンセルされました"), std::string::npos);
}

}  // namespace
