// The log monitor driven as a person would: the catalogue it offers on an
// installation made by korvinit create (and after the environment settings'
// log page moved the log folder), debug mode, the rights check, the filter
// dialog, the menus and the open commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "envdata/loglist.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/livelogview/LogRV.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/standin.h"

namespace fs = std::filesystem;

namespace {

// Runs the real TfmLogRV on registry keys and CP932 log files inside a temporary installation and
// checks its list, title, status bar and state fields. Keys and logs have to be in place before
// Open, because the form builds its catalogue as it starts. Choose, the menu handlers and the
// filter dialog's buttons then play the user, and the results are read back with Items and Texts.
// Where a test must not start programs or wait for a file dialog, it replaces the form's function
// members such as StartProgram and ChooseOtherFile.
const std::string kProduct = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane";
const std::string kMotion = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Kinewatch";

// Goes through Create also for a key that is already there: the Zeta key below is fetched four
// times, and the values set by the earlier calls stay.
std::unique_ptr<korv::reg::Key> Key(const std::string& path) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(path, k), korv::reg::Status::Ok) << path;
  return k;
}

QStringList Items(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// Column 0 holds the time stamp and column 1 the text after it. Rows come in the order shown, so a
// comparison checks the sorting as well as the content.
QStringList Texts(const QTreeWidget* tree, int column = 1) {
  QStringList out;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(column);
  return out;
}

class LiveLogView : public korv::test::KorvTest {
 protected:
  // A failed ASSERT here keeps the test body from running on half an installation. The temp folder
  // is where the viewer puts its working copies of the product's logs.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    fs::create_directories(LogDir());
    fs::create_directories(Install() / "temp");
  }
  // The form is destroyed here because members outlive TearDown: left to the destructor, it would
  // still exist after the base class had finished with the installation.
  void TearDown() override {
    form_.reset();
    KorvTest::TearDown();
  }
  fs::path LogDir() const { return Install() / "log"; }
  // Tests write their text in UTF-8; the viewer reads logs as CP932, so the bytes are converted on
  // the way to disk.
  void WriteLog(const fs::path& p, const std::string& utf8) {
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(utf8));
  }
  // A second Open builds the new form before the old one is destroyed, and the reference returned
  // earlier dangles from then on. Tests that open twice must go on with the new reference. The
  // events are run so that work queued by show is done before the checks.
  TfmLogRV& Open(const QStringList& args = {}, int admin = 1) {
    form_ = std::make_unique<TfmLogRV>(args, admin);
    form_->show();
    QApplication::processEvents();
    return *form_;
  }
  static int IndexOf(TfmLogRV& f, const QString& text) { return f.cbxLogList->findText(text); }
  // setCurrentIndex does not emit the signal that a user's choice does, so the selection handler
  // is called by hand. The ASSERT leaves just this helper: after an unknown name the test itself
  // goes on with the former selection.
  static void Choose(TfmLogRV& f, const QString& text) {
    const int i = IndexOf(f, text);
    ASSERT_GE(i, 0) << text.toStdString();
    f.cbxLogList->setCurrentIndex(i);
    f.cbxLogListSelect();
  }
  std::unique_ptr<TfmLogRV> form_;
};

}  // namespace

TEST_F(LiveLogView, CatalogueOfAKorvinitInstallation) {
  WriteLog(LogDir() / "smain.log", "[2026/12/20 10:00:00] 通知サービス開始\r\n");
  WriteLog(LogDir() / "Message.log", "[2026/12/20 10:00:01] m\r\n");
  WriteLog(LogDir() / "Dialcmd.log", "d\r\n");
  // Three files exist, and two of their entries are altered: Dialcmd loses its place in the
  // viewer, so its file alone must not list it, and Message loses its Index, so it has to come
  // after smain.
  ASSERT_TRUE(korv::test::LogLeftOutOfViewer("Dialcmd"));
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting\\Log\\Message", "Index"));
  Key(kProduct + "\\Setting\\Log\\smain")->SetString("$LogFontName", "IPAGothic");
  TfmLogRV& f = Open();
  // Files that exist and ShowLogViewer 1, sorted by Index, a missing Index last.
  EXPECT_EQ(Items(f.cbxLogList), (QStringList{"通知サービス", "通知メッセージ"}));
  EXPECT_EQ(f.cbxLogList->currentIndex(), 0);
  EXPECT_EQ(f.windowTitle().toStdString(), "ログモニタ - 通知サービス ...手動表示");
  EXPECT_EQ(f.st_.FLogPath, (LogDir() / "smain.log").string());
  EXPECT_EQ(f.FListFont, "IPAGothic");
  // The editor name as the installation stores it; the open commands treat this value differently
  // from other program names.
  EXPECT_EQ(f.FLogKinds.ShowProgramName, "notepad.exe");
  // The stamp is cut off and the line end dropped, which leaves the bare text in column 1.
  EXPECT_EQ(Texts(f.lvLogContents), QStringList{"通知サービス開始"});
  EXPECT_TRUE(f.mnuAutoUpdate->isEnabled());
  EXPECT_FALSE(f.mnuOpenFName->isVisible());
  EXPECT_EQ(IndexOf(f, "その他"), -1);
}

TEST_F(LiveLogView, EveryLogKindOfTheInstallationAsItStands) {
  ::TKorvOptionLogList kinds;  // the environment settings' reading of the same keys
  // The expected list is taken from a second reader of the same registry keys, so the test follows
  // the installation's catalogue without repeating it. The order matters: the names are collected
  // after SortByIndex.
  kinds.Load();
  kinds.SortByIndex();
  // Guards against a reading that finds next to nothing, with which the loops below would pass
  // without checking much.
  ASSERT_GT(kinds.Count(), 10);
  QStringList expected;
  for (int i = 0; i < kinds.Count(); ++i) {
    const ::TKorvOptionLog* k = kinds.Get(i);
    ASSERT_EQ(k->ShowLogViewer, 1) << k->Ident;
    // The identifier is the log's only text, so the list reveals which file was opened if two
    // entries were mixed up.
    WriteLog(fs::path(kinds.LogFolder) / k->FileName, "[2026/12/20 10:00:00] " + k->Ident + "\r\n");
    expected << QString::fromStdString(k->DispName);
  }
  TfmLogRV& f = Open();
  EXPECT_EQ(Items(f.cbxLogList), expected);
  for (int i = 0; i < f.cbxLogList->count(); ++i) {
    Choose(f, f.cbxLogList->itemText(i));
    // Position i in the box stands for kinds.Get(i), because both lists are in Index order and
    // every kind was given a file.
    EXPECT_EQ(Texts(f.lvLogContents), QStringList{QString::fromStdString(kinds.Get(i)->Ident)});
    EXPECT_EQ(f.FListFont, "ＭＳ Ｐゴシック");
  }
}

TEST_F(LiveLogView, LogFolderMovedByTheLogPageIsFollowed) {
  const fs::path moved = Install() / "logs2";
  fs::create_directories(moved);
  ::TKorvOptionLogList logs;  // what the environment settings' log page saves
  // Load comes before the change so that Save writes the other log settings back as they were and
  // moves just the folder.
  logs.Load();
  logs.LogFolder = moved.string();
  logs.Save();
  WriteLog(moved / "SyslogSend.log", "[2026/12/20 10:00:00] sent\r\n");
  // A decoy: if the old folder were still searched, the service log would show up as a second
  // entry.
  WriteLog(LogDir() / "smain.log", "old folder\r\n");
  TfmLogRV& f = Open();
  EXPECT_EQ(Items(f.cbxLogList), QStringList{"Syslog送信"});
  EXPECT_EQ(f.st_.FLogPath, (moved / "SyslogSend.log").string());
  EXPECT_EQ(Texts(f.lvLogContents), QStringList{"sent"});
}

// Covers the two ways into debug mode, the command line and the registry, and what the mode adds
// to the box for both the product's and the motion detector's folders.
TEST_F(LiveLogView, DebugModeOffersEveryLogAndTheOtherEntry) {
  WriteLog(LogDir() / "smain.log", "s\r\n");
  WriteLog(LogDir() / "Dialcmd.log", "d\r\n");
  WriteLog(LogDir() / "extra.log", "e\r\n");
  WriteLog(LogDir() / "notes.txt", "n\r\n");
  // Four files for four outcomes: smain is listed in both modes, Dialcmd is catalogued but hidden
  // outside debug mode, extra.log has no catalogue entry, and notes.txt is passed over for its
  // extension.
  ASSERT_TRUE(korv::test::LogLeftOutOfViewer("Dialcmd"));
  const fs::path md = Install() / "motion";
  fs::create_directories(md / "log");
  // The motion detector has its own log folder and install path. Both are set, since its logs are
  // searched in the one and their working copies go below the other's Temp.
  auto path = Key(kMotion + "\\PathName");
  path->SetString("LogDirectory", (md / "log").string());
  path->SetString("InstallPath", md.string());
  Key(kMotion + "\\Setting\\Log\\Zeta")->SetString("DispName", "動体検知Z");
  Key(kMotion + "\\Setting\\Log\\Zeta")->SetString("FileName", "zeta.log");
  Key(kMotion + "\\Setting\\Log\\Zeta")->SetDword("ShowLogViewer", 1);
  // Zeta has Index 0 and is still expected behind the product's logs.
  Key(kMotion + "\\Setting\\Log\\Zeta")->SetDword("Index", 0);
  WriteLog(md / "log" / "zeta.log", "z\r\n");
  WriteLog(md / "log" / "camera.log", "c\r\n");

  struct Case {
    QStringList args;
    uint32_t registry;  // $livelogviewDbgMode, 0xFFFFFFFF: missing
    bool debug;
  };
  // The switch is case-sensitive, so "-D" does nothing, and it may stand anywhere among the
  // arguments, as between "x" and "y". The registry value 1 is enough without any argument.
  const std::vector<Case> cases = {
      {{}, 0xFFFFFFFF, false}, {{"-D"}, 0xFFFFFFFF, false}, {{"x", "-d", "y"}, 0xFFFFFFFF, true},
      {{}, 1, true},           {{}, 0, false},               {{}, static_cast<uint32_t>(-1), false},
  };
  for (const Case& c : cases) {
    // The value outlives the form, so each round sets or deletes it before Open; otherwise the
    // mode of the previous case would leak into the next.
    auto other = Key(kProduct + "\\Setting\\Other");
    if (c.registry == 0xFFFFFFFF)
      other->DeleteValue("$livelogviewDbgMode");
    else
      other->SetDword("$livelogviewDbgMode", c.registry);
    TfmLogRV& f = Open(c.args);
    EXPECT_EQ(f.DebugMode(), c.debug) << c.args.join(" ").toStdString();
    const QStringList items = Items(f.cbxLogList);
    if (!c.debug) {
      EXPECT_EQ(items, (QStringList{"通知サービス", "動体検知Z"}));
      continue;
    }
    // Catalogue (Dialcmd now too), then the uncovered debug logs, then "その他".
    ASSERT_GE(items.size(), 6);
    // Dialcmd, shown as 通知要求, now appears between the service log and Zeta although its viewer
    // setting still hides it.
    EXPECT_EQ(items.mid(0, 3), (QStringList{"通知サービス", "通知要求", "動体検知Z"}));
    EXPECT_TRUE(items.contains("extra.log"));
    EXPECT_TRUE(items.contains("camera.log"));
    // A file that a catalogue entry covers is not offered a second time under its file name.
    EXPECT_FALSE(items.contains("smain.log"));
    EXPECT_FALSE(items.contains("zeta.log"));
    EXPECT_FALSE(items.contains("notes.txt"));
    EXPECT_EQ(items.back(), "その他");
    EXPECT_TRUE(f.mnuOpenFName->isVisible());
    EXPECT_TRUE(f.mnuSetFileRef->isVisible());
    Choose(f, "camera.log");
    EXPECT_EQ(f.st_.FLogPath, (md / "log" / "camera.log").string());
    // The copy's name is the process id followed by the log's base name with .txt: process 4120
    // would get 4120camera.txt. The id keeps two running viewers from sharing a copy.
    EXPECT_EQ(f.st_.FCopyPath, (md / "Temp" / (std::to_string(::getpid()) + "camera.txt")).string());
    // A line without a stamp is shown whole with a line break at its end, unlike a stamped one.
    EXPECT_EQ(Texts(f.lvLogContents), QStringList{"c\n"});
  }
}

TEST_F(LiveLogView, WithoutRightsOrFoldersTheProgramEnds) {
  // Has to exist before Open, because the refusal appears while the form is being shown and would
  // otherwise wait for a person.
  formstest::BoxAnswerer boxes;
  TfmLogRV& f = Open({}, 0);
  QApplication::processEvents();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "操作には，管理者権限が必要です");
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  std::string product;
  ASSERT_TRUE(ReadProductName(product));
  // The box carries the product's name from ReadProductName, not the window's title.
  EXPECT_EQ(boxes.seen[0].title.toStdString(), product);
  EXPECT_TRUE(f.Ended());
  EXPECT_EQ(f.ExitCode(), 1);
  // The refusal comes before any catalogue is offered, so the box stays empty.
  EXPECT_EQ(f.cbxLogList->count(), 0);

  // Both sources of a log folder have to go, the product's log settings and the motion detector's
  // paths; one of them would be enough for the form to start.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\Log"));
  korv::reg::Key::DeleteTree(kMotion + "\\PathName");
  // Opened with rights, so this end can come only from the missing folders. The first form is gone
  // now and f must not be used again.
  TfmLogRV& g = Open();
  EXPECT_TRUE(g.Ended());
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text.toStdString(), "初期化に失敗しました");
}

// Follows a typed filter from the dialog into the window's state, the list and the title, then
// checks the refusals and what OK and cancel leave behind.
TEST_F(LiveLogView, FilterDialogDrivesTheRefresh) {
  WriteLog(LogDir() / "smain.log",
           "[2026/12/20 10:00:00] disk error C:\r\n"
           "[2026/12/20 10:00:01] Error disk D:\r\n"
           "[2026/12/20 10:00:02] net down\r\n"
           "[2026/12/20 10:00:03] a:b phrase\r\n");
  TfmLogRV& f = Open();
  ASSERT_EQ(f.lvLogContents->topLevelItemCount(), 4);
  formstest::BoxAnswerer boxes;
  f.mnuFilterClick();
  QApplication::processEvents();
  // The pointer is used to the end of the test: the window keeps one dialog, hides it and shows it
  // again.
  TTfmFilterSet* dlg = f.FFilterDlg.get();
  ASSERT_TRUE(dlg && dlg->isVisible());
  EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);

  struct Case {
    QString typed;
    int method;
    bool on;
    QStringList shown;  // newest first
    std::vector<std::string> terms;
    QString mode;
  };
  // Methods are 0 AND, 1 OR, 2 NOT, and matching respects case: "error:disk" passes "disk error
  // C:" but not "Error disk D:". A colon separates words and blanks around it are dropped, while
  // quotes keep "a:b" as one word. With the switch off the words are still stored but the full
  // list shows, and an empty text is accepted.
  const std::vector<Case> cases = {
      {"error:disk", 0, true, {"disk error C:"}, {"error", "disk"}, "フィルタリング手動表示"},
      {"error : net", 1, true, {"net down", "disk error C:"}, {"error", "net"}, "フィルタリング手動表示"},
      {"disk:net", 2, true, {"a:b phrase"}, {"disk", "net"}, "フィルタリング手動表示"},
      {"\"a:b\"", 0, true, {"a:b phrase"}, {"a:b"}, "フィルタリング手動表示"},
      {"disk", 0, false, {"a:b phrase", "net down", "Error disk D:", "disk error C:"}, {"disk"}, "手動表示"},
      {"", 1, false, {"a:b phrase", "net down", "Error disk D:", "disk error C:"}, {}, "手動表示"},
  };
  for (const Case& c : cases) {
    dlg->edtFilterChr->clear();
    formstest::TypeText(dlg->edtFilterChr, c.typed);
    dlg->cbxFilterType->setCurrentIndex(c.method);
    dlg->cbxExeFilter->setChecked(c.on);
    // The list is checked straight after the click, with no events run between: applying a filter
    // refreshes the list at once.
    dlg->btnFilterSave->click();  // 適用: stored, the dialog stays
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(Texts(f.lvLogContents), c.shown) << c.typed.toStdString();
    EXPECT_EQ(f.st_.FFilterWords, c.terms) << c.typed.toStdString();
    EXPECT_EQ(f.st_.FFilterText, c.typed.toStdString());
    EXPECT_EQ(f.st_.FFilterType, c.method);
    EXPECT_EQ(f.st_.FFilterOn, c.on);
    EXPECT_TRUE(f.windowTitle().endsWith(" ..." + c.mode)) << f.windowTitle().toStdString();
  }
  EXPECT_TRUE(boxes.seen.empty());

  struct Refusal {
    QString typed;
    std::string message;
  };
  // Both are refused only because the switch is on; the empty text was accepted above with it off.
  // The second has a colon and quotes but yields no word, hence its own message.
  const std::vector<Refusal> refusals = {{"", "フィルタリング文字列を入力してください"},
                                         {" : \"\" ", "フィルタリング文字列が不正です"}};
  for (const Refusal& r : refusals) {
    dlg->edtFilterChr->setText(r.typed);
    dlg->cbxExeFilter->setChecked(true);
    dlg->btnFilterOK->click();
    QApplication::processEvents();
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_EQ(boxes.seen.back().text.toStdString(), r.message);
    EXPECT_TRUE(dlg->isVisible());
    // The last table case left the filter off, so a true value here would mean that a refused
    // input had been stored.
    EXPECT_FALSE(f.st_.FFilterOn);  // the former switch stays
  }
  // OK stores and hides; showing again loads the window's settings.
  dlg->edtFilterChr->setText("net");
  dlg->cbxFilterType->setCurrentIndex(0);
  dlg->cbxExeFilter->setChecked(true);
  dlg->btnFilterOK->click();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(Texts(f.lvLogContents), QStringList{"net down"});
  // Showing the dialog again must fill it from the window's stored state, here the "net" that OK
  // has just saved.
  f.mnuFilterClick();
  EXPECT_EQ(dlg->edtFilterChr->text(), "net");
  EXPECT_TRUE(dlg->cbxExeFilter->isChecked());
  dlg->edtFilterChr->setText("changed");
  // The changed text is dropped with the dialog: neither the stored filter nor the list may move.
  dlg->btnFilterCan->click();  // nothing stored
  EXPECT_EQ(f.st_.FFilterText, "net");
  EXPECT_EQ(Texts(f.lvLogContents), QStringList{"net down"});
}

TEST_F(LiveLogView, WindowOperations) {
  const fs::path log = LogDir() / "smain.log";
  // The stamps run backwards in the file and the last line has none, so file order, newest-first
  // order and both sort orders give different lists.
  WriteLog(log, "[2026/12/20 10:00:00] b\r\n[2026/12/20 09:00:00] a\r\nplain\r\n");
  TfmLogRV& f = Open({"-d"});
  // File statistics.
  int kb = 0, lines = 0;
  ASSERT_TRUE(TfmLogRV::GetFileStats(log.string(), kb, lines));
  // The file has 57 bytes, so the size is rounded up to a full kilobyte rather than down to 0.
  EXPECT_EQ(kb, 1);
  EXPECT_EQ(lines, 3);
  EXPECT_FALSE(TfmLogRV::GetFileStats((LogDir() / "none").string(), kb, lines));
  EXPECT_TRUE(TfmLogRV::IsAllowedDrive(log.string()));
  // Filter snapshot: taken by each read, compared with what is in force.
  EXPECT_TRUE(f.FilterUnchanged(true));
  f.st_.FFilterText = "x";
  EXPECT_FALSE(f.FilterUnchanged(true));
  f.FilterUnchanged(false);
  EXPECT_TRUE(f.FilterUnchanged(true));
  f.st_.FFilterText.clear();
  // Takes the snapshot again after the text is cleared, so that the rest of the test starts with
  // filter and snapshot in agreement.
  f.FilterUnchanged(false);

  // Sorting: first click ascending, second descending.
  f.lvLogContentsColumnClick(0);
  // The line without a stamp has an empty first column, which sorts before any date.
  EXPECT_EQ(Texts(f.lvLogContents, 0), (QStringList{"", "2026/12/20 09:00:00", "2026/12/20 10:00:00"}));
  f.lvLogContentsColumnClick(0);
  EXPECT_EQ(Texts(f.lvLogContents, 0), (QStringList{"2026/12/20 10:00:00", "2026/12/20 09:00:00", ""}));

  // Intervals: manual stops a running update and disables it; a number
  // enables it again without starting the timer.
  f.mnuAutoUpdateClick();
  EXPECT_EQ(f.mnuAutoUpdate->text().toStdString(), "更新中止");
  EXPECT_EQ(f.TimerInterval(), 10000);
  EXPECT_TRUE(f.windowTitle().endsWith(" ...自動表示"));
  f.SetInterval(f.mnuManual);
  EXPECT_EQ(f.mnuAutoUpdate->text().toStdString(), "更新開始");
  EXPECT_FALSE(f.mnuAutoUpdate->isEnabled());
  EXPECT_EQ(f.TimerInterval(), 0);
  f.SetInterval(f.intervalItems[3]);  // 30
  EXPECT_TRUE(f.mnuAutoUpdate->isEnabled());
  EXPECT_EQ(f.TimerInterval(), 0);
  EXPECT_EQ(f.FInterval, 30);
  f.mnuAutoUpdateClick();
  EXPECT_EQ(f.TimerInterval(), 30000);
  // Stops the update again, so that no timer refreshes the list during the steps below.
  f.mnuAutoUpdateClick();

  // Detail window of the selected line.
  f.lvLogContents->setCurrentItem(f.lvLogContents->topLevelItem(0));
  formstest::DialogDriver driver;
  QString date, detail;
  // Registered before the menu click that brings the dialog up. The fields are copied out before
  // the close button is pressed, as the dialog may not be read afterwards.
  driver.Expect("TfmLogDetail", [&](QWidget* w) {
    auto* d = static_cast<TfmLogDetail*>(w);
    date = d->edtDate->text();
    detail = d->memLofDetail->toPlainText();
    d->btnClose->click();
  });
  f.mnuDetailClick();
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(date, "2026/12/20 10:00:00");
  EXPECT_EQ(detail, "b");

  // Open commands: enabled in debug mode; the editor gets the file as one argument.
  EXPECT_TRUE(f.mnuOpenFName->isEnabled());
  EXPECT_TRUE(f.mnuOpenEdit->isEnabled());
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> chooser, associated;
  bool associatedWorks = false;
  // The three replacements record what they are given instead of starting anything. They hold
  // references to the local lists and to associatedWorks, so changing that flag later changes what
  // the next open meets.
  f.StartProgram = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  };
  f.OpenWithChooser = [&](const std::string& p) {
    chooser.push_back(p);
    return true;
  };
  f.OpenAssociated = [&](const std::string& p) {
    associated.push_back(p);
    return associatedWorks;
  };
  formstest::BoxAnswerer boxes;
  // korvinit's "notepad.exe" stands for the desktop's opener.
  associatedWorks = true;
  // Way 1 is the editor. For the stored default name the file goes to the associated opener, and
  // no program is started.
  EXPECT_TRUE(f.OpenLogFileExternally(1));
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(associated, std::vector<std::string>{log.string()});
  associated.clear();
  associatedWorks = false;
  // Any other name is started as a program with the path as a separate argument, so blanks in a
  // path cannot split it.
  f.FLogKinds.ShowProgramName = "mousepad";
  EXPECT_TRUE(f.OpenLogFileExternally(1));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (std::vector<std::string>{"mousepad", log.string()}));
  // Way 0 falls back to the chooser when nothing is associated.
  EXPECT_TRUE(f.OpenLogFileExternally(0));
  EXPECT_EQ(associated.size(), 1u);
  EXPECT_EQ(chooser.size(), 1u);
  // With an association that works, way 0 stops there and the chooser count stays at 1.
  associatedWorks = true;
  EXPECT_TRUE(f.OpenLogFileExternally(0));
  EXPECT_EQ(chooser.size(), 1u);
  // Way 2 asks the chooser straight away, even though an association would work.
  EXPECT_TRUE(f.OpenLogFileExternally(2));
  EXPECT_EQ(chooser.size(), 2u);
  // An unknown way fails and shows a message, the first of the three collected at the end.
  EXPECT_FALSE(f.OpenLogFileExternally(7));
  f.StartProgram = [](const std::vector<std::string>&) { return false; };
  EXPECT_FALSE(f.OpenLogFileExternally(1));
  // Reading copies: the copy is what is opened.
  f.mnuCopy->trigger();
  EXPECT_FALSE(f.st_.FDirectRef);
  EXPECT_TRUE(fs::exists(f.st_.FCopyPath));
  EXPECT_TRUE(f.OpenLogFileExternally(2));
  EXPECT_EQ(chooser.back(), f.st_.FCopyPath);
  // Just the original is removed; the working copy was there a moment ago. The open still fails,
  // so the log itself has to exist even when its copy is what gets opened.
  fs::remove(log);
  EXPECT_FALSE(f.OpenLogFileExternally(2));
  std::vector<std::string> messages;
  for (auto& b : boxes.seen) messages.push_back(b.text.toStdString());
  EXPECT_EQ(messages, (std::vector<std::string>{"ファイルオープンに失敗しました", "ファイルオープンに失敗しました",
                                                "オープンするファイルがありません"}));
}

// Files on removable and optical drives are refused; the mount that holds a
// path is the deepest one above it, the one on top where several share it.
TEST_F(LiveLogView, AllowedDrivesAsATable) {
  const fs::path sys = Install() / "sys";
  fs::create_directories(sys / "class/block");
  // Builds the part of sysfs the check reads. A partition's directory lies inside its disk's and
  // has no removable file of its own, so for sdb1 the answer has to be found one level up, in sdb.
  auto disk = [&](const std::string& name, const char* removable, const std::string& part = "") {
    fs::create_directories(sys / "devices" / name);
    korv::test::WriteFileBytes(sys / "devices" / name / "removable", removable);
    if (part.empty()) {
      fs::create_directory_symlink(sys / "devices" / name, sys / "class/block" / name);
    } else {
      fs::create_directories(sys / "devices" / name / part);
      korv::test::WriteFileBytes(sys / "devices" / name / part / "partition", "1\n");
      fs::create_directory_symlink(sys / "devices" / name / part, sys / "class/block" / part);
    }
  };
  disk("sda", "0\n", "sda1");
  disk("sdb", "1\n", "sdb1");  // a USB stick's partition
  disk("sdc", "1\n");          // a card reader's whole disk
  const fs::path table = Install() / "mountinfo";
  // The lines follow the kernel's mountinfo layout, with the mount point in the fifth field and
  // the type and device after the dash. sr0 and sr1 get no entry in the sys tree, so optical discs
  // have to be recognised from the table itself.
  korv::test::WriteFileBytes(table,
                             "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "22 21 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
                             "23 21 8:32 / /media/card rw - exfat /dev/sdc rw\n"
                             "24 21 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
                             "25 21 11:1 / /media/dvd ro - udf /dev/sr1 ro\n"
                             "26 24 0:50 / /media/cd/over rw - tmpfs tmpfs rw\n"
                             "27 21 0:40 / /mnt/nfs rw - nfs4 srv:/export rw\n"
                             "28 21 0:51 / /mnt/stack rw - tmpfs tmpfs rw\n"
                             "29 28 11:0 / /mnt/stack ro - iso9660 /dev/sr0 ro\n"
                             "30 21 0:52 / /media/usb2 rw - tmpfs tmpfs rw\n");
  struct Case {
    std::string path;
    bool allowed;
  };
  // /media/usb2 must not match the mount /media/usb by its mere beginning. /media/cd/over is a
  // tmpfs inside a disc and allowed, whereas on /mnt/stack the disc lies over the tmpfs and is
  // refused. "/media/usb/../x.log" resolves to /media/x.log, which belongs to the root mount.
  const std::vector<Case> cases = {
      {"/var/log/x.log", true},          {"/media/usb/x.log", false},   {"/media/usb", false},
      {"/media/usb2/x.log", true},       {"/media/card/dir/x.log", false}, {"/media/cd/x.log", false},
      {"/media/dvd/x.log", false},       {"/media/cd/over/x.log", true}, {"/mnt/nfs/x.log", true},
      {"/mnt/stack/x.log", false},       {"/media/usb/../x.log", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TfmLogRV::IsAllowedDrive(c.path, table.string(), sys.string()), c.allowed) << c.path;
  // Without a mount table nothing is refused.
  EXPECT_TRUE(TfmLogRV::IsAllowedDrive("/media/usb/x.log", (Install() / "none").string(), sys.string()));
}

// The editor setting as korvinit create stores it ("notepad.exe") and the
// open by file name both reach the desktop's opener: a stand-in xdg-open
// first on PATH writes the arguments it got.
TEST_F(LiveLogView, DefaultEditorAndFileNameReachTheDesktopOpener) {
  const fs::path log = LogDir() / "smain.log";
  WriteLog(log, "[2026/12/20 10:00:00] s\r\n");
  const korv::test::ArgvStandIn opener(SysRoot().parent_path() / "bin", "xdg-open");
  const fs::path& out = opener.Out();
  // The opener runs as a separate process, so the helper waits up to 20 seconds for its file while
  // keeping the form's events going. It deletes the file afterwards; otherwise the second read
  // would be satisfied by the first call's output.
  auto read = [&] {
    std::string got;
    korv::test::WaitFor([&] {
      QApplication::processEvents();
      return fs::exists(out);
    }, std::chrono::seconds(20));
    if (fs::exists(out)) got = korv::test::ReadFileBytes(out);
    fs::remove(out);
    return got;
  };
  formstest::BoxAnswerer boxes;
  TfmLogRV& f = Open({"-d"});
  Choose(f, "通知サービス");
  ASSERT_EQ(f.FLogKinds.ShowProgramName, "notepad.exe");
  ASSERT_TRUE(f.mnuOpenEdit->isEnabled());
  f.mnuOpenEdit->trigger();
  // A single line with the path means the opener got exactly one argument.
  EXPECT_EQ(read(), log.string() + "\n");
  f.mnuOpenFName->trigger();
  EXPECT_EQ(read(), log.string() + "\n");
  // A message box would mean that an open failed, so its text is reported as the failure.
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
}

TEST_F(LiveLogView, OtherFilesAndTheWorkingCopy) {
  WriteLog(LogDir() / "smain.log", "[2026/12/20 10:00:00] s\r\n");
  const fs::path elsewhere = Install() / "elsewhere";
  fs::create_directories(elsewhere);
  WriteLog(elsewhere / "own.log", "[2026/12/20 10:00:00] own\r\n");
  TfmLogRV& f = Open({"-d"});
  f.mnuCopy->trigger();
  // Kept as a copy of the string, because FCopyPath changes with the next selection and the old
  // name is needed to see that the file is gone.
  const std::string firstCopy = f.st_.FCopyPath;
  EXPECT_TRUE(fs::exists(firstCopy));
  const int before = f.cbxLogList->count();

  // The open dialog answered as the person would (its own file view loads
  // folders in the background, out of a test's reach).
  auto chooseFile = [&](const fs::path& file) {
    // The file is captured by value: the function stays in the form after chooseFile has returned
    // and its parameter is gone.
    f.ChooseOtherFile = [file] { return file.string(); };
    Choose(f, "その他");
  };
  chooseFile(elsewhere / "own.log");
  // The earlier copy is gone, the chosen file has an entry and a copy.
  EXPECT_FALSE(fs::exists(firstCopy));
  ASSERT_EQ(f.cbxLogList->count(), before + 1);
  EXPECT_EQ(f.cbxLogList->currentText(), "own.log");
  EXPECT_EQ(Texts(f.lvLogContents), QStringList{"own"});
  // The copy goes to the installation's temp folder and not beside the chosen file, which may lie
  // in a place the viewer should not write to.
  EXPECT_EQ(f.st_.FCopyPath, (Install() / "temp" / (std::to_string(::getpid()) + "own.txt")).string());
  EXPECT_TRUE(fs::exists(f.st_.FCopyPath));
  // The same file again: its entry is selected, none is added.
  chooseFile(elsewhere / "own.log");
  EXPECT_EQ(f.cbxLogList->count(), before + 1);
  EXPECT_EQ(f.cbxLogList->currentText(), "own.log");
  // A catalogued log chosen from its folder gets an entry of its own (the
  // folder carries the trailing slash).
  chooseFile(LogDir() / "smain.log");
  EXPECT_EQ(f.cbxLogList->count(), before + 2);

  // Cancel: nothing shown, update off.
  f.ChooseOtherFile = [] { return std::string(); };
  Choose(f, "その他");
  EXPECT_EQ(f.lvLogContents->topLevelItemCount(), 0);
  EXPECT_FALSE(f.mnuAutoUpdate->isEnabled());
  // With no file chosen the title has no " ..." part, since neither manual nor automatic display
  // applies.
  EXPECT_EQ(f.windowTitle().toStdString(), "ログモニタ - その他");

  // A log deleted since start.
  Choose(f, "own.log");
  // Choosing own.log again has made a new working copy; its name is noted before the selection
  // moves on.
  const std::string copy = f.st_.FCopyPath;
  EXPECT_TRUE(fs::exists(copy));
  // The entry stays in the box after its file is deleted, so the missing file is noticed at
  // selection. Even then the previous log's copy has to be removed, although no new one takes its
  // place.
  fs::remove(LogDir() / "smain.log");
  Choose(f, "通知サービス");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(f.lvLogContents->topLevelItemCount(), 0);
  EXPECT_EQ(f.StatusBar->currentMessage().toStdString(), "【手動表示】選択されたログファイルはありません");
  EXPECT_FALSE(f.mnuAutoUpdate->isEnabled());

  // Closing removes the working copy.
  Choose(f, "own.log");
  ASSERT_TRUE(fs::exists(f.st_.FCopyPath));
  // The name is read before close, and the check after it comes while the form object still
  // exists: closing the window removes the copy, not its destructor.
  const std::string last = f.st_.FCopyPath;
  f.close();
  EXPECT_FALSE(fs::exists(last));
}
