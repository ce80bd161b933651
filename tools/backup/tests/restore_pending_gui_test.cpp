// The graphical programs while a restore that the real backupkit broke off
// is pending: one that stores settings refuses to start, naming the
// pending restore and the way out; a viewer and the main window (where the
// service is started, which settles the restore) open. Once the service's
// start settled it, the storing program starts again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "korv/codec.h"
#include "MailMonDat.h"
#include "korv/gui/frame.h"
#include "korv/mainwin/dialogs.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "korv/process.h"
#include "korv/restorepending.h"
#include "korv/test/fixture.h"
#include "restore_test_support.h"

namespace {

namespace fs = std::filesystem;
using backuptest::RunProg;
using korv::test::ReadFileBytes;

class RestorePendingGuiTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    home_ = Install().parent_path() / "home";
    fs::create_directories(home_);
    const fs::path kit = korv::test::BuiltProgram("backupkit");
    const fs::path set = home_ / "full.exp";
    ASSERT_EQ(RunProg({kit.string(), "-m", "backup", "-ef", set.string(), "-nd", "-ns"}, home_), 0);
    // Killed while it saves its copies: its plan stands.
    const std::string stage = (Install() / "lib" / ".group_Back.XXXXXX").string();
    const std::vector<std::string> restore = {"env", std::string("LD_PRELOAD=") + FAULT_COUNTER_LIB,
                                              "KORV_FAULT_PROGRAM=backupkit", "KORV_FAULT_KILL=mkdtemp\t" + stage + "\t1",
                                              kit.string(), "-m", "restore", "-if", set.string(), "-nd", "-ns"};
    // 213: another test's restore holds the machine-wide restore lock.
    int code = RunProg(restore, home_);
    for (int i = 0; i < 60 && code == 213; ++i) {
      ::sleep(5);
      code = RunProg(restore, home_);
    }
    ASSERT_EQ(code, 128 + SIGKILL) << ReadFileBytes(home_ / "err.txt");
    ASSERT_TRUE(korv::pending::IsPending(Install().string()));
    pending_ = korv::pending::PendingFolderOf(Install().string());
  }

  // A graphical program started offscreen; after a while: whether it still
  // runs (a refusal waits in its message box) and its log.
  struct Seen {
    bool running = false;
    int exitCode = -1;
    std::string log;
  };
  Seen RunGui(const std::string& program, const std::vector<std::string>& args = {}) {
    const fs::path logFile = Install() / "log" / (program + "dbg.log");
    std::error_code ec;
    fs::remove(logFile, ec);
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(home_ / (program + ".out"));
    opt.stderrSpec = korv::StdioSpec::ToFile(home_ / (program + ".err"));
    opt.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"HOME", home_.string()}};
    std::vector<std::string> argv = {korv::test::BuiltProgram(program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = korv::Process::Spawn(argv, opt);
    Seen seen;
    if (!p) return seen;
    // Up to 8 s for the refusal's box line; a program that opens runs on.
    for (int i = 0; i < 80; ++i) {
      seen.log = korv::codec::Cp932ToUtf8(ReadFileBytes(logFile));
      if (seen.log.find("message box") != std::string::npos) break;
      ::usleep(100000);
    }
    ::usleep(300000);
    seen.log = korv::codec::Cp932ToUtf8(ReadFileBytes(logFile));
    seen.running = p->IsRunning();
    if (seen.running) p->Kill();
    seen.exitCode = korv::test::EndCode(*p, 10000);
    return seen;
  }
  bool NamesThePendingRestore(const std::string& text) const {
    return text.find(pending_) != std::string::npos && text.find("サービスを開始する") != std::string::npos &&
           text.find("もう一度リストア") != std::string::npos;
  }
  fs::path home_;
  std::string pending_;
};

// The frame itself, in this process: the refusal's box, its text and the
// exit code; a dialog's OK refused the same way; a viewer starts.
TEST_F(RestorePendingGuiTest, TheFrameRefusesAStoringProgramWithItsOwnExitCodeAndLetsAViewerStart) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char arg0[] = "guardprobe";
  char* argv[] = {arg0, nullptr};
  std::vector<std::string> boxes;
  auto closeBoxes = [&boxes](QTimer& t) {
    t.setInterval(20);
    QObject::connect(&t, &QTimer::timeout, [&boxes] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes.push_back(box->text().toStdString());
        box->done(0);
      }
    });
    t.start();
  };
  {
    korv::gui::KorvApplication app(argc, argv, {.name = "guardprobe", .title = "Probe", .instanceName = "",
                                                .needsAdmin = false, .storesSettings = true});
    QTimer t;
    closeBoxes(t);
    EXPECT_FALSE(app.Start());
    EXPECT_EQ(app.ExitCode(), korv::gui::kExitRestorePending);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(NamesThePendingRestore(boxes[0])) << boxes[0];
    EXPECT_TRUE(korv::gui::RefuseStoreWhileRestorePending());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], boxes[0]);
  }
  const std::string log = korv::codec::Cp932ToUtf8(ReadFileBytes(Install() / "log" / "guardprobedbg.log"));
  EXPECT_NE(log.find("refused to start: "), std::string::npos) << log;
  EXPECT_NE(log.find("store refused: "), std::string::npos) << log;
  boxes.clear();
  {
    korv::gui::KorvApplication app(argc, argv, {.name = "guardprobe", .title = "Probe", .instanceName = "",
                                                .needsAdmin = false, .storesSettings = false});
    QTimer t;
    closeBoxes(t);
    EXPECT_TRUE(app.Start());
    EXPECT_TRUE(boxes.empty());
  }
  // Settled by the service's start: the storing program starts, the OK stores.
  ASSERT_EQ(backuptest::StartServiceOnly(home_), 1) << ReadFileBytes(home_ / "err.txt");
  ASSERT_FALSE(korv::pending::IsPending(Install().string()));
  {
    korv::gui::KorvApplication app(argc, argv, {.name = "guardprobe", .title = "Probe", .instanceName = "",
                                                .needsAdmin = false, .storesSettings = true});
    QTimer t;
    closeBoxes(t);
    EXPECT_TRUE(app.Start());
    EXPECT_FALSE(korv::gui::RefuseStoreWhileRestorePending());
    EXPECT_TRUE(boxes.empty());
  }
}

// The real programs: settings windows refuse by name and keep their
// store from happening; a viewer and the main window open.
TEST_F(RestorePendingGuiTest, SettingsWindowsRefuseWhileAViewerAndTheMainWindowOpen) {
  for (const std::string program : {"chainedit", "speechset", "envwin"}) {
    const Seen s = RunGui(program);
    EXPECT_TRUE(NamesThePendingRestore(s.log)) << program << ": " << s.log;
    EXPECT_NE(s.log.find("refused to start: "), std::string::npos) << program << ": " << s.log;
  }
  for (const std::string program : {"msgpeek", "mainwin"}) {
    const Seen s = RunGui(program);
    EXPECT_TRUE(s.running) << program << " ended with " << s.exitCode << ": " << s.log
                           << ReadFileBytes(home_ / (program + ".err"));
    EXPECT_EQ(s.log.find("refused to start"), std::string::npos) << program << ": " << s.log;
    EXPECT_EQ(s.log.find(pending_), std::string::npos) << program << ": " << s.log;
  }
}

// A storing dialog of the main window refuses at its OK: the box names the
// pending restore, the dialog stays open and the setting stays as it was.
TEST_F(RestorePendingGuiTest, TheMainWindowsMailSettingsDialogRefusesAtItsOk) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char arg0[] = "mainwin";
  char* argv[] = {arg0, nullptr};
  korv::gui::KorvApplication app(argc, argv, {.name = "mainwin", .title = "Korvane", .instanceName = "",
                                              .needsAdmin = false, .storesSettings = false});
  ASSERT_TRUE(app.Start());
  TKorvRegDat::Reset();
  TKorvRegDat load;
  auto interval = [] {
    std::unique_ptr<korv::reg::Key> k;
    uint32_t v = 99;
    if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Mail\\Setting", k) == korv::reg::Status::Ok)
      k->GetDword("SaveMailInterval", v);
    return v;
  };
  const uint32_t before = interval();
  ASSERT_NE(before, 99u);  // the installation has the value
  TKorvMailMonList list(TKorvRegDat::GetMailChkDir());
  list.LoadSettings();
  TfmMailPropDlg dlg(nullptr, &list);
  dlg.show();
  (before == 2 ? dlg.optSaveIntMonth : dlg.optSaveIntYear)->click();
  std::vector<std::string> boxes;
  QTimer t;
  t.setInterval(20);
  QObject::connect(&t, &QTimer::timeout, [&boxes] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes.push_back(box->text().toStdString());
      box->done(0);
    }
  });
  t.start();
  dlg.btnOk->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(NamesThePendingRestore(boxes[0])) << boxes[0];
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(interval(), before);
  TKorvRegDat::Reset();
}

}  // namespace
