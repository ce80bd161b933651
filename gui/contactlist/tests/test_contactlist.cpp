// The contact-input list driven as a person would, on installations the
// real korvinit made and entries the real unit file writer stored; real
// contactlist and contactset processes for the single instance, the edit
// locks and the reload after a save.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "RelayMonDat.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/contactlist/RelayMonList.h"
#include "korv/contactset/SetCmdDlg.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/MonProp.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

// Drives the list window, its copy dialog and its settings dialog inside the test process, on unit
// files written beforehand. Opening an entry goes to a launcher that records the arguments and
// starts nothing; where a test needs an edit lock held by someone else, it starts the real
// contactset and waits for its receiver. Modal dialogs and message boxes block their caller, so
// the object that answers them is set up before the click that opens them. Results are read from
// the views, the recorded arguments and the files on disk.
QString U(const char* s) { return QString::fromUtf8(s); }

// Runs a built program on Qt's offscreen platform with its output discarded. A failed spawn is
// recorded as a test failure and gives a null pointer, which TearDown checks for before ending the
// process.
std::unique_ptr<korv::Process> Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{korv::test::BuiltProgram(program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, opt, &err);
  EXPECT_TRUE(p) << err.Message();
  return p;
}

// Gives each test its own installation, the recording launcher and a list of started processes
// that are ended with the test.
class ContactList : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    // The launcher is a global that captures this fixture, so TearDown has to clear it; left in
    // place it would point to a destroyed object.
    KorvGroupEditorLauncher = [this](const std::vector<std::string>& argv) {
      launched_.push_back(argv);
      return launchResult_;
    };
  }
  void TearDown() override {
    KorvGroupEditorLauncher = nullptr;
    // Processes are ended before the base class tears down, since they work on the installation it
    // provides.
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Folder() const { return Install() / "lib" / "inputchk"; }
  // A unit stored by the real writer; key: an existing unit to join.
  std::string Unit(int type, const std::string& address, bool sel, int chan, const std::string& comment,
                   const std::string& key = "", const char* command = "/bin/true") {
    TKorvRelayMonItem u(type, sel, chan, Folder().string());
    // For type 1 the address is the network address; otherwise it is the COM number as text, so
    // "2" becomes COM2, and text that is no number makes stoi throw.
    if (type == 1) u.IPAddress = address;
    else u.ComNo = std::stoi(address);
    u.Port = type == 1 ? "6001" : "";
    u.Comment = comment;
    u.Relay = "1";
    // One relay with one command is enough for the copy tests to see whether the commands came
    // along with the comment.
    auto r = std::make_unique<TKorvRlMonRelayItem>();
    r->SetOn(true);
    r->SetRelayNo(1);
    auto c = std::make_unique<TKorvRlMonCmdInfo>();
    c->Set(command, "-x", "");
    r->Add(std::move(c));
    u.Add(std::move(r));
    std::string file;
    // With a key, the entry is written into that unit's RLM<key>.dat beside the channels already
    // there. Without one, the empty file name makes the writer choose a file and key, which is why
    // FileKey is read after the save.
    if (!key.empty()) {
      u.FileKey = key;
      file = (Folder() / ("RLM" + key + ".dat")).string();
    }
    u.SaveToFile(file);
    return u.FileKey;
  }
  // Reading the list belongs to showing the window, not to FormCreate, which succeeds even when
  // the list is unreadable. Units must therefore be stored before this call, and the events
  // processed before rows are checked.
  std::unique_ptr<TfmRelayMon> Window() {
    auto fm = std::make_unique<TfmRelayMon>();
    EXPECT_TRUE(fm->FormCreate());
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  // Gives the rows in the order shown, cells joined by a bar, so an empty cell shows as two bars:
  // a plain serial unit reads COM2|使用しない||UPS.
  static QStringList Rows(QTreeWidget* v) {
    QStringList out;
    for (int i = 0; i < v->topLevelItemCount(); ++i) {
      QStringList cells;
      for (int c = 0; c < v->columnCount(); ++c) cells << v->topLevelItem(i)->text(c);
      out << cells.join("|");
    }
    return out;
  }
  // Clearing first leaves one selected row whatever was selected before. The events are processed
  // so that buttons following the selection are up to date when the caller checks them.
  static void Select(QTreeWidget* v, int row) {
    v->clearSelection();
    v->topLevelItem(row)->setSelected(true);
    v->setCurrentItem(v->topLevelItem(row));
    QApplication::processEvents();
  }
  // One argument list per launch, program path first; tests compare what follows the path.
  std::vector<std::vector<std::string>> launched_;
  // What the launcher reports back; false plays a program that could not be started.
  bool launchResult_ = true;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(ContactList, EmptyInstallationGivesTwoEmptyViewsAndOnlyAddWorks) {
  auto fm = Window();
  EXPECT_EQ(fm->lvHost_Conv->topLevelItemCount(), 0);
  EXPECT_EQ(fm->lvHost_232C->topLevelItemCount(), 0);
  EXPECT_FALSE(fm->btnProp->isEnabled());
  EXPECT_FALSE(fm->btnDel->isEnabled());
  EXPECT_TRUE(fm->btnAdd->isEnabled());
  // popup() returns at once, unlike exec(), so the actions can be checked while the menu is open.
  fm->pmnuRlMon->popup(fm->mapToGlobal(QPoint(10, 10)));
  QApplication::processEvents();
  EXPECT_FALSE(fm->pmnuRlMonProp->isEnabled());
  EXPECT_FALSE(fm->pmnuRlMonCopy->isEnabled());
  EXPECT_FALSE(fm->pmnuRlMonDelete->isEnabled());
  EXPECT_TRUE(fm->pmnuRlMonAdd->isEnabled());
  fm->pmnuRlMon->hide();
  fm->btnAdd->click();
  // The visible tab decides the type of a new entry: tab 0 launches contactset with "1", tab 1
  // with "2".
  fm->SheetConnect->setCurrentIndex(1);
  fm->pmnuRlMonAdd->trigger();
  ASSERT_EQ(launched_.size(), 2u);
  EXPECT_EQ(fs::path(launched_[0][0]), Install() / "program" / "contactset");
  EXPECT_EQ(std::vector<std::string>(launched_[0].begin() + 1, launched_[0].end()), std::vector<std::string>{"1"});
  EXPECT_EQ(std::vector<std::string>(launched_[1].begin() + 1, launched_[1].end()), std::vector<std::string>{"2"});
  // A failed start is told.
  launchResult_ = false;
  BoxAnswerer boxes;
  fm->btnAdd->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("プログラムの起動に失敗しました"));
}

TEST_F(ContactList, RowsPerChannelByTabOpenedWithTheirParametersAndSortedThenReloadedInOrder) {
  const std::string sel = Unit(1, "192.0.2.20", true, 1, "扉");
  Unit(1, "192.0.2.20", true, 3, "温度", sel);
  const std::string plain = Unit(1, "192.0.2.5", false, 0, "電源");
  const std::string com = Unit(2, "2", false, 0, "UPS");
  auto fm = Window();
  EXPECT_EQ(Rows(fm->lvHost_Conv).size(), 3);
  EXPECT_TRUE(Rows(fm->lvHost_Conv).contains(U("192.0.2.20|6001|使用する|1|扉")));
  EXPECT_TRUE(Rows(fm->lvHost_Conv).contains(U("192.0.2.20|6001|使用する|3|温度")));
  EXPECT_TRUE(Rows(fm->lvHost_Conv).contains(U("192.0.2.5|6001|使用しない||電源")));
  EXPECT_EQ(Rows(fm->lvHost_232C), QStringList{U("COM2|使用しない||UPS")});
  EXPECT_FALSE(fm->btnProp->isEnabled());
  // The order comes from the view itself, as the test does not presume in which order the units
  // are loaded.
  const QStringList loadOrder = Rows(fm->lvHost_Conv);

  // Column 4 ascending, again descending.
  fm->SortList(0, 4);
  QStringList asc = Rows(fm->lvHost_Conv);
  // The comments in column 4 all differ, so descending must be the exact reverse of ascending;
  // rows with equal text could break that comparison.
  fm->SortList(0, 4);
  QStringList desc = Rows(fm->lvHost_Conv);
  std::reverse(desc.begin(), desc.end());
  EXPECT_EQ(asc, desc);
  fm->RefreshList();
  EXPECT_EQ(Rows(fm->lvHost_Conv), loadOrder);

  // The row is found by its comment because its position depends on the load order.
  for (int i = 0; i < fm->lvHost_Conv->topLevelItemCount(); ++i) {
    if (fm->lvHost_Conv->topLevelItem(i)->text(4) == U("温度")) Select(fm->lvHost_Conv, i);
  }
  EXPECT_TRUE(fm->btnProp->isEnabled());
  EXPECT_TRUE(fm->btnDel->isEnabled());
  fm->btnPropClick();
  fm->SheetConnect->setCurrentIndex(1);
  // The buttons follow the visible tab: the network row stays selected behind it, but nothing is
  // selected on the serial tab yet.
  EXPECT_FALSE(fm->btnProp->isEnabled());
  Select(fm->lvHost_232C, 0);
  fm->pmnuRlMonProp->trigger();
  ASSERT_EQ(launched_.size(), 2u);
  // The arguments are type, channel and unit key. The key alone would not do, since channels 1 and
  // 3 share it; an entry without a selector passes channel 0.
  EXPECT_EQ(std::vector<std::string>(launched_[0].begin() + 1, launched_[0].end()),
            (std::vector<std::string>{"1", "3", sel}));
  EXPECT_EQ(std::vector<std::string>(launched_[1].begin() + 1, launched_[1].end()),
            (std::vector<std::string>{"2", "0", com}));
  (void)plain;
}

TEST_F(ContactList, AnEntryOpenInARealContactsetIsFrontedNotStartedAndCannotBeDeleted) {
  const std::string key = Unit(1, "192.0.2.9", false, 0, "盤");
  const std::string lockName = RelayMonLockName(key, 1, 0);
  procs_.push_back(Start("contactset", {"1", "0", key}));
  // The editor's receiver carries the lock's name, so finding it shows that the editor is up;
  // opening the entry earlier could miss it and launch another.
  ASSERT_TRUE(WaitFor([&] { return TKorvCliIpc::FindReceiver(lockName); }, std::chrono::seconds(30)));
  auto fm = Window();
  Select(fm->lvHost_Conv, 0);
  fm->btnPropClick();
  EXPECT_TRUE(launched_.empty());
  {
    BoxAnswerer boxes({"btnYes"});
    fm->btnDelClick();
    // The one box is the refusal, so the lock is tested before the question whether to delete is
    // asked.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("192.0.2.9は編集中のため，削除することができません"));
  }
  EXPECT_TRUE(fs::exists(Folder() / ("RLM" + key + ".dat")));
  EXPECT_TRUE(procs_[0]->IsRunning());
  procs_[0]->Kill(SIGTERM);
  // The end of the process is awaited, because the entry opens again once the editor has let go of
  // its lock.
  ASSERT_NE(korv::test::EndCode(*procs_[0], 10000), korv::test::kDidNotEnd);
  // Released: now it opens, and the probe left the lock free for contactset.
  fm->btnPropClick();
  EXPECT_EQ(launched_.size(), 1u);
  TKorvLocker mine(lockName);
  EXPECT_TRUE(mine.Lock());
}

TEST_F(ContactList, AnEntryMissingFromTheRegisterOpensAsSerialAndIsGuardedByItsEditorsLock) {
  const std::string key = Unit(2, "3", false, 0, "lost");
  // An empty register, with the unit file left in place, yields an entry of type 0 that is still
  // listed and is shown on the serial tab.
  korv::test::WriteFileBytes(Folder() / "rincn.dat", "");
  auto fm = Window();
  ASSERT_EQ(Rows(fm->lvHost_232C).size(), 1);
  ASSERT_EQ(fm->List()->Get(0)->UnitType, 0);
  EXPECT_EQ(fm->lvHost_232C->topLevelItem(0)->text(0), "COM3");
  fm->SheetConnect->setCurrentIndex(1);
  Select(fm->lvHost_232C, 0);
  fm->btnPropClick();
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(launched_[0].begin() + 1, launched_[0].end()),
            (std::vector<std::string>{"2", "0", key}));
  // The real editor started that way holds the lock the list tests.
  procs_.push_back(Start("contactset", {"2", "0", key}));
  // The lock is named with type 2, as the editor was started, and not with the entry's own type 0.
  // Opening and deleting both have to use that same name to notice the editor.
  ASSERT_TRUE(WaitFor([&] { return TKorvCliIpc::FindReceiver(RelayMonLockName(key, 2, 0)); },
                      std::chrono::seconds(30)));
  fm->btnPropClick();
  // Still the one launch from before: the open editor was found, so no second one was started.
  EXPECT_EQ(launched_.size(), 1u);
  BoxAnswerer boxes({"btnYes"});
  fm->btnDelClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("COM3は編集中のため，削除することができません"));
  EXPECT_TRUE(fs::exists(Folder() / ("RLM" + key + ".dat")));
}

TEST_F(ContactList, AListThatCannotBeReadIsShownAndEndsTheProgram) {
  Unit(1, "192.0.2.9", false, 0, "x");
  fs::remove(Folder() / "rincn.dat");
  // A directory in the register's place exists but cannot be read as a file, whatever rights the
  // test runs with. A missing or empty register would be a different case.
  fs::create_directories(Folder() / "rincn.dat");
  BoxAnswerer boxes;
  TfmRelayMon fm;
  ASSERT_TRUE(fm.FormCreate());
  // The spy is attached before show(), because the failure is signalled while the window is being
  // shown.
  QSignalSpy fatal(&fm, &TfmRelayMon::fatal);
  fm.show();
  QApplication::processEvents();
  EXPECT_EQ(fatal.count(), 1);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  // The data classes' own message, whichever file failed.
  EXPECT_TRUE(boxes.seen[0].text.contains(U("の読み込みに失敗しました"))) << boxes.seen[0].text.toStdString();
}

TEST_F(ContactList, DeleteAsksByKindAndRemovesOnlyOnYes) {
  const std::string sel = Unit(1, "192.0.2.20", true, 1, "a");
  Unit(1, "192.0.2.20", true, 2, "b", sel);
  const std::string com = Unit(2, "4", false, 0, "c");
  auto fm = Window();
  fm->SheetConnect->setCurrentIndex(1);
  Select(fm->lvHost_232C, 0);
  {
    BoxAnswerer boxes({"btnNo"});
    fm->btnDelClick();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("COM4接続のリレー情報を削除します。よろしいですか？"));
    // No is the default, so pressing Enter by habit keeps the entry.
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  // No leaves the lock free again.
  EXPECT_TRUE(TKorvLocker(RelayMonLockName(com, 2, 0)).Lock());
  {
    BoxAnswerer boxes({"btnYes"});
    fm->btnDelClick();
  }
  EXPECT_EQ(fm->lvHost_232C->topLevelItemCount(), 0);
  // This entry was the last one in its unit file, so the file goes with it; the selector unit
  // below keeps its file.
  EXPECT_FALSE(fs::exists(Folder() / ("RLM" + com + ".dat")));
  fm->SheetConnect->setCurrentIndex(0);
  Select(fm->lvHost_Conv, 0);
  // Channel 1 or 2 may come first in the view, so the expected message is built from the row that
  // is really there.
  const QString channel = fm->lvHost_Conv->topLevelItem(0)->text(3);
  {
    BoxAnswerer boxes({"btnYes"});
    fm->pmnuRlMonDelete->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text,
              U("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ192.0.2.20,ﾁｬﾝﾈﾙ") + channel + U("接続のリレー情報を削除します。よろしいですか？"));
  }
  // The other channel stays, in the same unit file.
  ASSERT_EQ(fm->lvHost_Conv->topLevelItemCount(), 1);
  EXPECT_NE(fm->lvHost_Conv->topLevelItem(0)->text(3), channel);
  EXPECT_TRUE(fs::exists(Folder() / ("RLM" + sel + ".dat")));
}

// Runs the copy dialog on the selected row with act, answering boxes.
std::vector<formstest::SeenBox> Copy(TfmRelayMon& fm, std::deque<QString> answers,
                                     const std::function<void(TfmCopyRlMon&)>& act) {
  // The trigger runs the modal dialog to its end, so driver and answers must exist before it.
  // After act, a dialog that is still open is cancelled, which lets refused input come back to the
  // test.
  DialogDriver driver;
  driver.Expect("fmCopyRlMon", [&](QWidget* w) {
    auto* d = static_cast<TfmCopyRlMon*>(w);
    act(*d);
    if (d->isVisible()) d->btnCancel->click();
  });
  BoxAnswerer boxes(std::move(answers));
  fm.pmnuRlMonCopy->trigger();
  // Catches a dialog that never opened, in which case act would not have run and its checks would
  // be silently skipped.
  EXPECT_TRUE(driver.Done());
  return boxes.seen;
}

TEST_F(ContactList, CopyChecksTheDestinationAndWritesIntoTheUnitOrANewFile) {
  const std::string sel = Unit(1, "192.0.2.20", true, 1, "sel1");
  const std::string src = Unit(1, "192.0.2.5", false, 0, "src", "", "/bin/echo");
  auto fm = Window();
  int srcRow = 0;
  for (int i = 0; i < fm->lvHost_Conv->topLevelItemCount(); ++i)
    if (fm->lvHost_Conv->topLevelItem(i)->text(4) == "src") srcRow = i;
  struct Case {
    const char* name;
    std::function<void(TfmCopyRlMon&)> fill;
    QString message;
  };
  const std::vector<Case> refused = {
      {"empty address", [](TfmCopyRlMon& d) { d.edtDest->setText("  "); }, U("名称が不正です")},
      {"reserved char", [](TfmCopyRlMon& d) { d.edtDest->setText("a;b"); }, U("名称が不正です")},
      {"no COM port", [](TfmCopyRlMon& d) { d.opt232C->click(); }, U("COMポート名を指定して下さい")},
      {"no channel",
       [](TfmCopyRlMon& d) {
         d.edtDest->setText("192.0.2.77");
         d.optUseChannel->click();
       },
       U("チャンネル番号を指定して下さい")},
      {"selector unit, none chosen", [](TfmCopyRlMon& d) { d.edtDest->setText("192.0.2.20"); },
       U("192.0.2.20には既にセレクタを使用するユニットの設定があるので登録できません。")},
      {"plain unit, selector chosen",
       [](TfmCopyRlMon& d) {
         d.edtDest->setText("192.0.2.5");
         d.optUseChannel->click();
         d.cmbChannel->setCurrentIndex(1);
       },
       U("192.0.2.5には既にセレクタを使用しないユニットの設定があるので登録できません。")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Select(fm->lvHost_Conv, srcRow);
    bool open = false;
    // Whether the dialog stayed open is noted inside the callback, right after OK; once Copy
    // returns it has been closed in either case.
    auto boxes = Copy(*fm, {}, [&](TfmCopyRlMon& d) {
      EXPECT_EQ(d.edtSource->text(), "192.0.2.5");
      EXPECT_EQ(d.edtChannel->text(), U("使用しない"));
      c.fill(d);
      d.btnOK->click();
      open = d.isVisible();
    });
    EXPECT_TRUE(open);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.message);
  }
  // A new channel of the selector unit: into that unit's file, its key.
  Select(fm->lvHost_Conv, srcRow);
  // Blanks around the address are dropped, so the copy finds the existing unit. Index 4 of the
  // channel box is channel 5, as the box starts at 1.
  Copy(*fm, {}, [](TfmCopyRlMon& d) {
    d.edtDest->setText(" 192.0.2.20 ");
    d.optUseChannel->click();
    d.cmbChannel->setCurrentIndex(4);
    d.btnOK->click();
  });
  TKorvRelayMonList list(Folder().string());
  list.Load();
  const TKorvRelayMon* ch5 = list.FindByAddress("192.0.2.20", true, 5);
  ASSERT_NE(ch5, nullptr);
  EXPECT_EQ(ch5->FileKey, sel);
  // The file now holds channels 1 and 5, and the reader is made for channel 5; the comment "src"
  // instead of "sel1" shows that the right one was read.
  TKorvRelayMonItem read(1, true, 5, Folder().string());
  read.LoadFromFile(ch5->FileName);
  EXPECT_EQ(read.Comment, "src");
  ASSERT_EQ(read.Count(), 1);
  EXPECT_EQ(read.Get(0)->Get(0)->Command, "/bin/echo");
  // A serial destination gets a new file and key, and its tab is shown.
  Select(fm->lvHost_Conv, srcRow);
  Copy(*fm, {}, [](TfmCopyRlMon& d) {
    d.opt232C->click();
    EXPECT_TRUE(d.cmbCom->isEnabled());
    EXPECT_FALSE(d.edtDest->isEnabled());
    // The COM box also starts at 1, so index 6 is COM7.
    d.cmbCom->setCurrentIndex(6);
    d.btnOK->click();
  });
  EXPECT_EQ(fm->SheetConnect->currentIndex(), 1);
  EXPECT_EQ(Rows(fm->lvHost_232C), QStringList{U("COM7|使用しない||src")});
  list.Load();
  const TKorvRelayMon* com7 = list.FindByComPort(7, false, 0);
  ASSERT_NE(com7, nullptr);
  // The copy is a unit of its own: sharing the source's key would tie both entries to one file and
  // one editor lock.
  EXPECT_NE(com7->FileKey, src);
  EXPECT_EQ(com7->UnitType, 2);
}

TEST_F(ContactList, CopyOverAnExistingEntryAsksKeepsItsKeyAndIsRefusedWhileOpen) {
  const std::string src = Unit(1, "192.0.2.5", false, 0, "src", "", "/bin/echo");
  const std::string dst = Unit(1, "192.0.2.6", false, 0, "old", "", "/bin/false");
  auto fm = Window();
  auto selectSrc = [&] {
    for (int i = 0; i < fm->lvHost_Conv->topLevelItemCount(); ++i)
      if (fm->lvHost_Conv->topLevelItem(i)->text(4) == "src") Select(fm->lvHost_Conv, i);
  };
  const fs::path dstFile = Folder() / ("RLM" + dst + ".dat");
  // The whole file is compared byte by byte, so a refused copy may not even rewrite it with the
  // same meaning.
  const std::string before = ReadFileBytes(dstFile);
  selectSrc();
  bool open = false;
  auto boxes = Copy(*fm, {"btnNo"}, [&](TfmCopyRlMon& d) {
    d.edtDest->setText("192.0.2.6");
    d.btnOK->click();
    open = d.isVisible();
  });
  EXPECT_TRUE(open);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, U("192.0.2.6 はすでに存在します。\n上書きしてよろしいですか?"));
  EXPECT_EQ(ReadFileBytes(dstFile), before);
  // Open in a real contactset: refused, file untouched.
  procs_.push_back(Start("contactset", {"1", "0", dst}));
  ASSERT_TRUE(WaitFor([&] { return TKorvCliIpc::FindReceiver(RelayMonLockName(dst, 1, 0)); },
                      std::chrono::seconds(30)));
  selectSrc();
  boxes = Copy(*fm, {"btnYes"}, [&](TfmCopyRlMon& d) {
    d.edtDest->setText("192.0.2.6");
    d.btnOK->click();
    open = d.isVisible();
  });
  EXPECT_TRUE(open);
  // Here the overwrite question comes first and the refusal second, so the lock is tested after
  // Yes. Deleting does it the other way round and shows one box.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, U("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ192.0.2.6接続のユニット情報は編集中のため，上書きできません"));
  EXPECT_EQ(ReadFileBytes(dstFile), before);
  // While this editor runs, the third attempt would be refused like the second.
  procs_[0]->Kill(SIGTERM);
  ASSERT_NE(korv::test::EndCode(*procs_[0], 10000), korv::test::kDidNotEnd);
  selectSrc();
  Copy(*fm, {"btnYes"}, [&](TfmCopyRlMon& d) {
    d.edtDest->setText("192.0.2.6");
    d.btnOK->click();
  });
  TKorvRelayMonItem read(1, false, 0, Folder().string());
  read.LoadFromFile(dstFile.string());
  // Key and address stay those of the destination, while comment and commands come from the
  // source. The counts of 1 show that the old command was replaced and not added to.
  EXPECT_EQ(read.FileKey, dst);
  EXPECT_EQ(read.IPAddress, "192.0.2.6");
  EXPECT_EQ(read.Comment, "src");
  ASSERT_EQ(read.Count(), 1);
  ASSERT_EQ(read.Get(0)->Count(), 1);
  EXPECT_EQ(read.Get(0)->Get(0)->Command, "/bin/echo");
}

TEST_F(ContactList, CommonSettingsRefuseBadCombinationsAndSaveWhatContactmonsvcReads) {
  auto fm = Window();
  struct Case {
    const char* name;
    std::function<void(TfmRlMonEnv&)> fill;
    QString message;
  };
  const std::vector<Case> refused = {
      {"event mode without port",
       [](TfmRlMonEnv& d) {
         d.optClient->click();
         d.optEvent->click();
         d.edtPortNo->setText(" ");
       },
       U("ポート番号を指定して下さい")},
      {"polling with serial event",
       [](TfmRlMonEnv& d) {
         d.optServer->click();
         d.optEvent->click();
       },
       U("モード設定が不正です。\nﾎﾟｰﾘﾝｸﾞﾓｰﾄﾞとｲﾍﾞﾝﾄﾓｰﾄﾞを同時指定することは出来ません")},
      {"event 2 with serial polling",
       [](TfmRlMonEnv& d) {
         d.optDemand->click();
         d.edtPortNo->setText("7000");
         d.optPolling->click();
       },
       U("モード設定が不正です。\nｲﾍﾞﾝﾄﾓｰﾄﾞ2とﾎﾟｰﾘﾝｸﾞﾓｰﾄﾞを同時指定することは出来ません")},
      {"0", [](TfmRlMonEnv& d) { d.edtIValTime->setText("0"); }, U("入力ユニット稼動監視間隔には 1 - 24の値を指定して下さい")},
      {"25 hours",
       [](TfmRlMonEnv& d) {
         d.cbxIValUnit->setCurrentIndex(1);
         d.edtIValTime->setText("25");
       },
       U("入力ユニット稼動監視間隔には 1 - 24の値を指定して下さい")},
      {"32 days",
       [](TfmRlMonEnv& d) {
         d.cbxIValUnit->setCurrentIndex(2);
         d.edtIValTime->setText("32");
       },
       U("入力ユニット稼動監視間隔には 1 - 31の値を指定して下さい")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    DialogDriver driver;
    bool open = false;
    driver.Expect("fmRlMonEnv", [&](QWidget* w) {
      auto* d = static_cast<TfmRlMonEnv*>(w);
      // Each case starts from hours and a valid port, so the one thing its fill changes is what
      // gets refused: "0" is measured against 1 - 24, and 32 against 1 - 31 after switching to
      // days.
      d->cbxIValUnit->setCurrentIndex(1);
      d->edtPortNo->setText("7000");
      c.fill(*d);
      d->btnOK->click();
      open = d->isVisible();
      d->btnCancel->click();
    });
    BoxAnswerer boxes;
    fm->btnEnv->click();
    // A refusal must leave the dialog open with its input; the Cancel in the callback is what
    // closes it.
    EXPECT_TRUE(open);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, c.message);
  }
  DialogDriver driver;
  driver.Expect("fmRlMonEnv", [&](QWidget* w) {
    auto* d = static_cast<TfmRlMonEnv*>(w);
    // The serial choices are clicked before Sysmex, because click() does nothing on a disabled
    // button.
    d->optDemand->click();
    d->optEvent->click();
    d->udInterval->setValue(45);
    d->edtPortNo->setText("7010 ");
    d->optExeParallel->click();
    d->optConvPHNS->click();
    d->optInputSysmex->click();
    // Sysmex: the serial choices are off, their values still saved.
    EXPECT_FALSE(d->optEvent->isEnabled());
    EXPECT_FALSE(d->optConvPHNS->isEnabled());
    // Three digits at most: 1000 minutes cannot even be typed.
    d->edtIValTime->setText("1000");
    EXPECT_EQ(d->edtIValTime->text(), "100");
    // The limit depends on the unit: 31 passes for days but would be refused for hours, where 24
    // is the highest.
    d->cbxIValUnit->setCurrentIndex(2);
    d->edtIValTime->setText("31");
    d->btnOK->click();
  });
  fm->btnEnv->click();
  ASSERT_TRUE(driver.Done());
  // Read back by the same reader contactmonsvc's settings go through.
  TKorvRelayMonList read(Folder().string());
  read.LoadSettings();
  EXPECT_EQ(read.IntervalTime, 45);
  // Event mode 2 is stored as 3; polling is 1 and event mode 1 is 2.
  EXPECT_EQ(read.ConnectMode, 3);
  EXPECT_EQ(read.MaxRelayNo, 16);
  // The port comes back with its trailing blank, exactly as typed, unlike the address in the copy
  // dialog.
  EXPECT_EQ(read.Port, "7010 ");
  EXPECT_TRUE(read.ExeParallel);
  // Chosen before Sysmex switched the button off, and saved all the same.
  EXPECT_EQ(read.ConvType, 2);
  EXPECT_EQ(read.InputType, 1);
  EXPECT_EQ(read.MonIntervalTime, 31);
  EXPECT_EQ(read.MonIntervalUnit, 2);
}

TEST_F(ContactList, SecondProcessActivatesTheFirstWhichReloadsAfterAContactsetSave) {
  const std::string key = Unit(1, "192.0.2.9", false, 0, "盤");
  procs_.push_back(Start("contactlist", {}));
  // The second start has to find the first one's receiver; started too early, it could take itself
  // for the first instance.
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver(kContactListReceiver); }, std::chrono::seconds(30)));
  auto second = Start("contactlist", {});
  auto st = second->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_TRUE(procs_[0]->IsRunning());
  // The real settings window saves the unit; it tells the list, which
  // logs each reload (none at start).
  {
    BoxAnswerer boxes;
    // The settings window runs in this process with the same arguments the list would pass, so the
    // save and the message it sends cross over to the separate contactlist process.
    TSetCmdDlg w({"1", "0", key});
    int code = 0;
    ASSERT_TRUE(w.Start(code));
    QTimer::singleShot(20, &w, [&] {
      w.edtSetComment->setText("new");
      w.btnSetOk->click();
      // Keeps exec() from hanging when the save is refused; the check of Saved then fails.
      if (w.isVisible()) w.btnSetCancel->click();
    });
    w.exec();
    ASSERT_TRUE(w.Saved);
  }
  const fs::path log = Install() / "log" / "contactlistdbg.log";
  EXPECT_TRUE(WaitFor([&] {
    // The log may not exist yet, so each round tests for it before reading. Its bytes are CP932
    // and are converted before the search.
    return fs::exists(log) && korv::codec::TextFromCp932(ReadFileBytes(log)).find("list reloaded: 1 entries") != std::string::npos;
  }, std::chrono::seconds(20))) << (fs::exists(log) ? ReadFileBytes(log) : std::string("no log"));
  EXPECT_TRUE(procs_[0]->IsRunning());
}

}  // namespace
