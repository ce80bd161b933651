// The real backupkit with a display of its own (Xvfb): the file dialog,
// the confirmation and the final box, answered by keys typed through
// xdotool as a person would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/xdisplay.h"
#include "korvbackup/productinfo.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

// Drives the real backupkit program inside a private X server and checks its exit status, logs,
// files and registry values as its dialogs are answered. SetUp prepares the installation, the
// display, the log folder and a home. Start launches the program on that display, and Answer finds
// a window by title and sends it keys. The tests must answer the dialogs in the order the program
// opens them, since several carry the same title and are told apart only by window id.
class BackupkitWindowTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    x_ = std::make_unique<korv::test::XServer>(Install().parent_path());
    ASSERT_FALSE(x_->Display().empty());
    korv::backup::CProductInfo info;
    korv::backup::LoadProductInfo(&info, "20260101000000");
    // The log folder is taken from the first product record, so Log and ResultLog depend on this
    // having run.
    logFolder_ = info.records[0].logFolder;
    fs::create_directories(logFolder_);
    fs::create_directories(Install().parent_path() / "home");
  }
  void TearDown() override {
    // The display is released before the base TearDown, because it was created on the folder that
    // holds the base fixture's installation.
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
    // xdotool prints one id per line, so "123\n456\n" gives "123". Without a newline, find returns
    // npos and substr keeps the whole text.
    return ids.substr(0, ids.find('\n'));
  }
  std::unique_ptr<korv::Process> Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{(Install() / "program" / "backupkit").string()};
    // An installation without its own program/backupkit is tested with the freshly built one.
    if (!fs::exists(argv[0])) argv[0] = korv::test::BuiltProgram("backupkit").string();
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions o;
    // Forcing Qt's xcb platform keeps the windows on the X server where xdotool can see them, even
    // when the tests run inside a Wayland session.
    o.env = {{"DISPLAY", x_->Display()}, {"QT_QPA_PLATFORM", "xcb"}, {"HOME", (Install().parent_path() / "home").string()}};
    // Answer prints this file when a window does not appear, which shows why the program failed to
    // open it.
    o.stderrSpec = korv::StdioSpec::ToFile(Install().parent_path() / "backupkit.err");
    return korv::Process::Spawn(argv, o);
  }
  // Waits for the window, then types into it (again until it goes away when untilGone).
  void Answer(const std::string& title, const std::vector<std::string>& keys, bool untilGone = true) {
    std::string id;
    // The lambda assigns id while it polls, so the id that ended the wait is the one that gets the
    // keys below.
    ASSERT_TRUE(korv::test::WaitFor([&] { return !(id = Window(title)).empty(); }, std::chrono::seconds(40)))
        << title << "\n" << ReadFileBytes(Install().parent_path() / "backupkit.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // xdotool runs chained commands in order. With --sync the focus change is waited for, so the
    // keys that follow do not go to another window.
    std::vector<std::string> a{"windowfocus", "--sync", id};
    a.insert(a.end(), keys.begin(), keys.end());
    // Typed text is sent once: it does not close the dialog, and a retry would append the path a
    // second time.
    if (!untilGone) {
      Xdotool(a);
      return;
    }
    for (int tries = 0; tries < 8; ++tries) {
      Xdotool(a);
      // The test is for a different id, not for an empty one. When the confirmation with id 10 is
      // followed by a final box with id 20 under the same title, the confirmation counts as gone.
      if (korv::test::WaitFor([&] { return Window(title) != id; }, std::chrono::seconds(2))) return;
    }
    // This failure is not fatal, so the calling test goes on to its next step. After eight tries
    // of two seconds each, that is about 16 seconds in.
    ADD_FAILURE() << title << " stayed";
  }
  std::string ResultLog() {
    std::string s = korv::codec::TextFromCp932(ReadFileBytes(fs::path(logFolder_) / "backup.log"));
    std::erase(s, '\r');
    return s;
  }

  // Log lines end in \r\n. Dropping the \r lets the tests search for text that spans lines with a
  // plain \n.
  std::string Log(const char* name) {
    std::string s = korv::codec::TextFromCp932(ReadFileBytes(fs::path(logFolder_) / name));
    std::erase(s, '\r');
    return s;
  }
  // A set written by the real backup run from the command line, no display.
  fs::path Backup(const std::string& name) {
    const fs::path set = Install().parent_path() / name;
    korv::SpawnOptions o;
    o.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"HOME", (Install().parent_path() / "home").string()}};
    o.unsetIfEmpty = true;
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("backupkit").string(), "-m", "backup", "-ef", set.string(), "-nd", "-ns"}, o);
    EXPECT_TRUE(p);
    // ASSERT_* cannot be used in a method that returns a value, so the pointer is tested by hand
    // before it is dereferenced.
    if (p) EXPECT_EQ(korv::test::EndCode(*p, 120000), 0);
    return set;
  }
  static void SetValue(const std::string& key, const char* name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(key, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  static std::string Value(const std::string& key, const char* name) {
    std::unique_ptr<korv::reg::Key> k;
    std::string v = "<none>";
    if (korv::reg::Key::Open(key, k) == korv::reg::Status::Ok) k->GetString(name, v);
    return v;
  }

  std::unique_ptr<korv::test::XServer> x_;
  std::string logFolder_;
};

const std::string kProduct = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane";

// With no mode and no file on the command line, the run is a backup that asks for its set. The
// path is typed without an extension, and ".../chosen" has to come out as ".../chosen.exp" both on
// disk and in the log.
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
  // An exit status keeps only the low eight bits, so 301 arrives as 301 - 256 = 45.
  EXPECT_EQ(korv::test::EndCode(*p, 60000), 301 & 0xff);
  EXPECT_FALSE(fs::exists(Install().parent_path() / "never.exp"));
  EXPECT_NE(ResultLog().find("バックアップの確認画面でキャンセルされました"), std::string::npos);
}

TEST_F(BackupkitWindowTest, DecliningTheRestoreConfirmationGives441AndChangesNothing) {
  // The set holds one marker and the registry is then moved on to another, so the value read at
  // the end tells whether the restore touched it.
  SetValue(kProduct + "\\Setting\\Window", "Marker", "in the set");
  const fs::path set = Backup("before.exp");
  SetValue(kProduct + "\\Setting\\Window", "Marker", "after the backup");
  const auto lib = korv::test::ReadFileBytes(Install() / "lib/group/userlib.dat");
  auto p = Start({"-m", "restore", "-ns"});
  ASSERT_TRUE(p);
  // In restore mode the file dialog has the same title as the boxes after it, unlike the save
  // dialog of a backup.
  Answer("バックアップリストア", {"type", "--delay", "20", set.string()}, false);  // the file dialog
  Answer("バックアップリストア", {"key", "Return"});
  // The confirmation is up before anything is saved or changed.
  EXPECT_EQ(Log("DbgRestore.log").find("KorRestoreBackupFile"), std::string::npos);
  Answer("バックアップリストア", {"key", "Escape"});  // the confirmation: Cancel
  Answer("バックアップリストア", {"key", "Return"});  // the stop box
  EXPECT_EQ(korv::test::EndCode(*p, 60000), 441 & 0xff);
  const std::string dbg = Log("DbgRestore.log");
  EXPECT_NE(dbg.find("RestoreConfirm : FAILED"), std::string::npos) << dbg;
  // The exit status is only 441 - 256 = 185, so the full code is looked for in the debug log.
  EXPECT_NE(dbg.find("iResult=441"), std::string::npos);
  EXPECT_EQ(dbg.find("KorRestoreBackupFile"), std::string::npos);
  EXPECT_FALSE(fs::exists(Install().parent_path() / "RestoreTempBackup.exp"));
  EXPECT_EQ(Value(kProduct + "\\Setting\\Window", "Marker"), "after the backup");
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "lib/group/userlib.dat"), lib);
  // The confirmation's text is logged without its closing question.
  EXPECT_NE(Log("restore.log").find("\nリストアする製品：\n"), std::string::npos) << Log("restore.log");
  EXPECT_EQ(Log("restore.log").find("リストアを開始しますか？"), std::string::npos);
}

TEST_F(BackupkitWindowTest, ConfirmingRestoresWithTheUpdateAdviceBeforeAndAfter) {
  // The set's product has a later revision letter than the one installed.
  const std::string info = kProduct + "\\ProductsInfo";
  const std::string installed = Value(info, "VersionHist");
  // The first five characters are reused below, so a shorter value would not give a proper prefix.
  ASSERT_GE(installed.size(), 5u);
  // Only the part after the prefix changes. An installed "12345-C" would be "12345-Z" while the
  // set is written and "12345-A" when it is restored, which makes the set the later one.
  ASSERT_TRUE(korv::test::OwnProductText("VersionHist", installed.substr(0, 5) + "-Z"));
  SetValue(kProduct + "\\Setting\\Window", "Marker", "in the set");
  const fs::path set = Backup("later.exp");
  ASSERT_TRUE(korv::test::OwnProductText("VersionHist", installed.substr(0, 5) + "-A"));
  SetValue(kProduct + "\\Setting\\Window", "Marker", "after the backup");
  auto p = Start({"-m", "restore", "-ns"});
  ASSERT_TRUE(p);
  Answer("バックアップリストア", {"type", "--delay", "20", set.string()}, false);
  Answer("バックアップリストア", {"key", "Return"});
  Answer("バックアップリストア", {"key", "Return"});  // the confirmation: OK
  // The advice before the restore: nothing restored yet.
  ASSERT_TRUE(korv::test::WaitFor([&] { return !Window("バックアップリストア").empty(); }, std::chrono::seconds(40)));
  // Answer may return while no window is up, so the wait above makes sure the advice is showing
  // before the log and the marker are read.
  EXPECT_EQ(Log("DbgRestore.log").find("KorRestoreBackupFile"), std::string::npos) << Log("DbgRestore.log");
  EXPECT_EQ(Value(kProduct + "\\Setting\\Window", "Marker"), "after the backup");
  Answer("バックアップリストア", {"key", "Return"});
  // The advice after it: restored, the run not yet ended.
  ASSERT_TRUE(korv::test::WaitFor([&] { return Log("DbgRestore.log").find("KorRestoreBackupFile()=SUCCESS") != std::string::npos; },
                                  std::chrono::seconds(60)))
      << Log("DbgRestore.log");
  // The success line can reach the log before the second advice opens, so the window needs a wait
  // of its own.
  ASSERT_TRUE(korv::test::WaitFor([&] { return !Window("バックアップリストア").empty(); }, std::chrono::seconds(40)));
  // The run's result code must still be absent from the log, which shows that the program is
  // waiting on this box.
  EXPECT_EQ(Log("DbgRestore.log").find("iResult="), std::string::npos);
  EXPECT_EQ(Value(kProduct + "\\Setting\\Window", "Marker"), "in the set");
  Answer("バックアップリストア", {"key", "Return"});
  Answer("バックアップリストア", {"key", "Return"});  // the final box
  EXPECT_EQ(korv::test::EndCode(*p, 60000), 0) << Log("DbgRestore.log");
  const std::string result = Log("restore.log");
  const std::string line = "\n以下の製品に最新のアップデートを適用して下さい\n- ";
  EXPECT_NE(result.find(line), std::string::npos) << result;
  EXPECT_NE(result.find(set.string() + "("), std::string::npos);
  EXPECT_NE(result.find("  を使用してリストアしました"), std::string::npos);
}

}  // namespace
