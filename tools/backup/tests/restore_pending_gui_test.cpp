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

#include <algorithm>
#include <functional>

#include "korv/codec.h"
#include "MailMonDat.h"
#include "korv/gui/frame.h"
#include "korv/mainwin/dialogs.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "korv/process.h"
#include "korv/restorepending.h"
#include "korv/test/fixture.h"
#include "korv/contactlist/RelayMonList.h"
#include "korv/mainwin/fmmain.h"
#include "korv/traylauncher/LauncherWnd.h"
#include "korv/traylauncher/SettingsDlg.h"
#include "RelayMonDat.h"
#include <QLineEdit>
#include <QTreeWidget>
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
    ASSERT_EQ(backuptest::BreakOffRestore(kit, set, Install(), home_, FAULT_COUNTER_LIB), 128 + SIGKILL)
        << ReadFileBytes(home_ / "err.txt");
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
      seen.log = korv::codec::TextFromCp932(ReadFileBytes(logFile));
      if (seen.log.find("message box") != std::string::npos) break;
      ::usleep(100000);
    }
    ::usleep(300000);
    seen.log = korv::codec::TextFromCp932(ReadFileBytes(logFile));
    seen.running = p->IsRunning();
    if (seen.running) p->Kill();
    seen.exitCode = korv::test::EndCode(*p, 10000);
    return seen;
  }
  // Every message box that shows is noted and answered (its "はい" when it
  // asks, else closed) by the timer t.
  static void AnswerBoxes(QTimer& t, std::vector<std::string>& boxes) {
    t.setInterval(20);
    QObject::connect(&t, &QTimer::timeout, [&boxes] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes.push_back(box->text().toStdString());
        for (QAbstractButton* b : box->buttons())
          if (b->objectName() == "btnYes") return b->click();
        box->done(0);
      }
    });
    t.start();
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
  auto closeBoxes = [&boxes](QTimer& t) { AnswerBoxes(t, boxes); };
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
  const std::string log = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "guardprobedbg.log"));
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
  AnswerBoxes(t, boxes);
  dlg.btnOk->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(NamesThePendingRestore(boxes[0])) << boxes[0];
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(interval(), before);
  TKorvRegDat::Reset();
}

// Windows that passed the start (the tray launcher stores while it runs; a
// dialog opened from a list; the main window, which settles the restore by
// starting the service) are refused at their save by the store layer
// itself: a box names the pending restore, and nothing of the store
// happens. Once the start settled it, the same saves are taken.
TEST_F(RestorePendingGuiTest, WindowsThatStartedAreRefusedAtTheirSaveByTheStoreLayer) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char arg0[] = "guardsave";
  char* argv[] = {arg0, nullptr};
  korv::gui::KorvApplication app(argc, argv, {.name = "guardsave", .title = "Probe", .instanceName = "",
                                              .needsAdmin = false, .storesSettings = false});
  ASSERT_TRUE(app.Start());
  std::vector<std::string> boxes;
  QTimer t;
  AnswerBoxes(t, boxes);
  auto named = [&] {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    const bool any = std::any_of(boxes.begin(), boxes.end(), [&](const std::string& b) { return NamesThePendingRestore(b); });
    boxes.clear();
    return any;
  };
  const fs::path schedule = Install() / "launcher" / "lancher.txt";
  const fs::path group = Install() / "lib" / "group" / "group.001";
  auto relayInterval = [] {
    std::unique_ptr<korv::reg::Key> k;
    uint32_t v = 0;
    if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\RLMon", k) == korv::reg::Status::Ok)
      k->GetDword("MonIntervalTime", v);
    return v;
  };
  struct Save {
    const char* window;
    std::function<void()> save;
    std::function<bool()> stored;
  };
  const std::vector<Save> saves = {
      {"tray launcher settings",
       [&] {
         korv::traylauncher::CLauncherWnd w;
         {
           // Its copies of the groups, as a launcher running before the
           // restore made them (its start-up writes pass here, the save is
           // the store under test).
           const korv::pending::RestoreTurn turn;
           w.Create();
         }
         w.StartupTimer().stop();
         w.CheckTimer().stop();
         w.State().monitorMode = false;
         korv::traylauncher::CLauncherSettingsDlg d(w.Model(), w.State(), w.Store(), w, false);
         ASSERT_GT(d.tree->topLevelItemCount(), 0);
         d.tree->setCurrentItem(d.tree->topLevelItem(0));
         d.rbKind[3]->click();  // daily
         d.edHour->setText("9");
         d.btnUpdate->click();
       },
       [&] { return korv::test::ReadFileBytes(schedule).find("hour=9") != std::string::npos; }},
      {"contact list settings",
       [&] {
         TKorvRegDat::Reset();
         TKorvRelayMonList list(KorvInputChkDir());
         list.LoadSettings();
         TfmRlMonEnv d(nullptr, &list);
         d.edtIValTime->setText("7");
         d.btnOKClick();
       },
       [&] { return relayInterval() == 7; }},
      {"main window's net deletion",
       [&] {
         TKorvRegDat::Reset();
         auto fm = std::make_unique<TfmMain>(nullptr);
         fm->FormCreate();
         QApplication::processEvents();
         boxes.clear();
         fm->tvFunction->setFocus();
         QTreeWidgetItem* root = fm->NetRootNode();
         ASSERT_GT(root->childCount(), 0);
         fm->tvFunction->setCurrentItem(root->child(0));
         fm->lvNetList->setFocus();
         ASSERT_GT(fm->lvNetList->topLevelItemCount(), 0);
         fm->lvNetList->setCurrentItem(fm->lvNetList->topLevelItem(0));
         fm->lvNetList->topLevelItem(0)->setSelected(true);
         fm->OnDeleteNet();
       },
       [&] { return korv::test::ReadFileBytes(group).find("[0001]") == std::string::npos; }},
  };
  for (const Save& v : saves) {
    SCOPED_TRACE(v.window);
    const std::string groupBefore = korv::test::ReadFileBytes(group), scheduleBefore = korv::test::ReadFileBytes(schedule);
    ASSERT_NO_FATAL_FAILURE(v.save());
    EXPECT_TRUE(named());
    EXPECT_FALSE(v.stored());
    EXPECT_EQ(korv::test::ReadFileBytes(group), groupBefore);
  }
  ASSERT_EQ(backuptest::StartServiceOnly(home_), 1) << korv::test::ReadFileBytes(home_ / "err.txt");
  ASSERT_FALSE(korv::pending::IsPending(Install().string()));
  for (const Save& v : saves) {
    SCOPED_TRACE(v.window);
    ASSERT_NO_FATAL_FAILURE(v.save());
    EXPECT_FALSE(named());
    EXPECT_TRUE(v.stored());
  }
  TKorvRegDat::Reset();
}

}  // namespace
