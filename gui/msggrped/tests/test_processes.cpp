// Real processes: msggrped holding a group, the reload receiver of the
// message monitor window (the frame's probe program), and the failed save
// in a mount namespace of its own.
#include <signal.h>

#include <QLineEdit>
#include <QPushButton>

#include <fstream>

#include "korv/forms/hidewnd.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "msggrped_test_support.h"

using namespace msggrpedtest;
using korv::test::WaitFor;

namespace {

// Starts built programs as real processes, so that locks and messages cross process borders as
// they do in use. Start() runs them without a display, and the fixture keeps the editor and the
// window probe as members to end them in TearDown. The tests wait for a named lock or for text in
// the probe's marker file before they go on, since a started process is not ready at once. The
// editor under test is mostly a TfmGrpMain in the test process itself, set against those others.
std::unique_ptr<korv::Process> Start(const std::string& program, const std::vector<std::string>& args,
                                     const fs::path& out = {}) {
  std::vector<std::string> argv{korv::test::BuiltProgram(program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stdoutSpec = out.empty() ? korv::StdioSpec::Null() : korv::StdioSpec::ToFile(out, false);
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, opt, &err);
  EXPECT_TRUE(p) << err.Message();
  return p;
}

// A file that does not exist yet reads as empty, so the waiting loops can call this before the
// other process has written anything.
std::string ReadAll(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::test::ReadFileBytes(p) : std::string();
}

class EditorProcesses : public MsgGrpEdTest {
 protected:
  void SetUp() override {
    MsgGrpEdTest::SetUp();
    korv::test::WriteFileBytes(Dat(), korv::test::ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / "hand.dat"));
  }
  void TearDown() override {
    // The processes use the installation of the fixture, so they are ended before the base class
    // takes it down.
    for (auto* p : {&editor_, &window_})
      if (*p) (*p)->Terminate(5000, SIGTERM);
    MsgGrpEdTest::TearDown();
  }
  void StartEditorOf0100() {
    editor_ = Start("msggrped", {"0", "0100"});
    // The lock shows that the editor holds the group. The receiver is checked as well, because
    // messages are sent to it by the same name.
    ASSERT_TRUE(WaitFor([] { return korv::NamedMutex::Exists("KorvaneMsgMonMutex_Grp_0100"); },
                        std::chrono::seconds(30)));
    ASSERT_TRUE(TKorvCliIpc::FindReceiver("KorvaneMsgMonMutex_Grp_0100"));
  }
  void StartWindow() {
    marker_ = Install() / "window.marker";
    window_ = Start("forms_instance_probe", {"--name", "KorvaneMsgMonMutex_Main", "--marker", marker_.string()});
    // The word "owner" in the marker tells that the probe holds the window's name; a message
    // posted earlier might find no receiver.
    ASSERT_TRUE(WaitFor([this] { return ReadAll(marker_).find("owner") != std::string::npos; },
                        std::chrono::seconds(30)));
  }
  std::unique_ptr<korv::Process> editor_, window_;
  fs::path marker_;
};

TEST_F(EditorProcesses, SecondEditorOfASectionWarnsAndEnds) {
  StartEditorOf0100();
  // The running editor comes forward on message 1124 with wParam 0.
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneMsgMonMutex_Grp_0100", KORV_IPC_TO_FRONT, 0), 1);
  TfmGrpMain second;
  BoxAnswerer boxes;
  EXPECT_FALSE(second.FormCreate({"0", "0100"}));
  EXPECT_EQ(second.ExitCode(), kMsgGrpEdExitLocked);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("アプリログ は他で編集中です"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(editor_->IsRunning());
  // Not a section name: refused before any lock or file is touched.
  TfmGrpMain odd;
  // The path part makes this an invalid section name, and the exit code differs from that of a
  // locked group.
  EXPECT_FALSE(odd.FormCreate({"0", "../0100"}));
  EXPECT_EQ(odd.ExitCode(), kMsgGrpEdExitLoadFailed);
  EXPECT_TRUE(korv::NamedMutex::Exists("KorvaneMsgMonMutex_Grp_0100"));
}

TEST_F(EditorProcesses, GroupOpenInAnotherEditorIsNotOverwritten) {
  StartEditorOf0100();
  const std::string before = DatBytes();
  auto fm = Editor({"0"});
  fm->edtName->setText(U("アプリログ"));
  {
    // One answer is enough for two boxes: Yes goes to the overwrite question, and the second box
    // is just the notice that the group is in use.
    BoxAnswerer boxes({"btnYes"});
    fm->btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, U("同一名称のグループが存在します。\n上書きしますか?"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    EXPECT_EQ(boxes.seen[1].text, U("\"アプリログ\" は編集中のため，上書きできません"));
  }
  EXPECT_TRUE(fm->isVisible());
  EXPECT_EQ(DatBytes(), before);
  EXPECT_EQ(notified_, 0);
  // The probe took nothing: the other editor still holds its lock.
  EXPECT_TRUE(korv::NamedMutex::Exists("KorvaneMsgMonMutex_Grp_0100"));
  editor_->Terminate(5000, SIGTERM);
  editor_.reset();
  // The lock goes away with its process, but not necessarily at once, so the second OK waits until
  // it is gone.
  ASSERT_TRUE(WaitFor([] { return !korv::NamedMutex::Exists("KorvaneMsgMonMutex_Grp_0100"); }));
  {
    BoxAnswerer boxes({"btnYes"});
    fm->btnOK->click();
    EXPECT_EQ(boxes.seen.size(), 1u);
  }
  // The new group takes over the section of the one it replaces. Its empty file list and comment
  // show that the old content was replaced and not merged.
  EXPECT_EQ(fm->Group()->Section, "0100");
  TKorvMsgMonGrp g(folder_.string());
  g.Load("0100");
  EXPECT_EQ(g.Files.Count(), 0);
  EXPECT_EQ(g.Comment, "");
  EXPECT_EQ(notified_, 1);
}

TEST_F(EditorProcesses, TheWindowGetsTheReloadAfterOkOnly) {
  StartWindow();
  {
    TfmGrpMain fm;
    ASSERT_TRUE(fm.FormCreate({"0", "0100"}));
    fm.show();
    fm.btnCancel->click();
  }
  TfmGrpMain fm;
  ASSERT_TRUE(fm.FormCreate({"0", "0100"}));
  fm.show();
  fm.edtComment->setText("reload");
  fm.btnOK->click();
  ASSERT_TRUE(WaitFor([this] { return ReadAll(marker_).find("reload") != std::string::npos; })) << ReadAll(marker_);
  EXPECT_NE(ReadAll(marker_).find("msg 1 0"), std::string::npos);
  size_t n = 0;
  const std::string m = ReadAll(marker_);
  for (size_t at = m.find("msg "); at != std::string::npos; at = m.find("msg ", at + 1)) ++n;
  EXPECT_EQ(n, 1u) << m;
}

TEST_F(EditorProcesses, FailedSaveKeepsTheEditorAndPostsNothing) {
  StartWindow();
  // Read before the child runs, as the child saves to this same folder and the bytes must differ
  // afterwards.
  const std::string before = DatBytes();
  const fs::path out = Install() / "rosave.out";
  auto child = Start("msggrped_rosave_child", {folder_.string()}, out);
  auto st = child->Wait(60000);
  ASSERT_TRUE(st);
  ASSERT_EQ(st->ShellCode(), 0) << ReadAll(out);
  const std::string text = ReadAll(out);
  // The child prints a "visible" line after each OK. The text before the first one holds the error
  // box, and the search from the second one onwards looks at the repeated save alone.
  const size_t second = text.find("visible", text.find("visible") + 1);
  ASSERT_NE(second, std::string::npos) << text;
  const std::string first = text.substr(0, text.find("visible"));
  // First OK: the error, the editor still there, nothing posted by then.
  EXPECT_NE(first.find("box 書き込みに失敗しました.\n詳細: "), std::string::npos) << text;
  EXPECT_NE(text.find("visible 1 result 0"), std::string::npos) << text;
  // Second OK after the folder is writable again: saved and posted.
  EXPECT_NE(text.find("visible 0 result 1", second), std::string::npos) << text;
  ASSERT_TRUE(WaitFor([this] { return ReadAll(marker_).find("reload") != std::string::npos; }));
  size_t n = 0;
  const std::string m = ReadAll(marker_);
  // Counts the reload messages: exactly one means that the failed attempt posted none.
  for (size_t at = m.find("msg 1"); at != std::string::npos; at = m.find("msg 1", at + 1)) ++n;
  EXPECT_EQ(n, 1u) << m;
  EXPECT_NE(DatBytes(), before);
  TKorvMsgMonGrp g(folder_.string());
  g.Load("0100");
  EXPECT_EQ(g.Comment, "読み取り専用");
}

}  // namespace
