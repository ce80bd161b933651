// The disk monitor list driven as a person would, on fixture installations
// (the data tests' CP932 files) and on one the real korvinit made; real
// disklist processes for the single instance and the reload message, and a
// real process holding a group's edit lock.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <map>

#include "cascdat.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/disklist/Kvdskmon.h"
#include "korv/forms/calmain.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/MonProp.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/snapshot.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

// Drives the real window against definition files in a temporary installation and checks the
// outcome in the widgets, the files and the registry. Modal dialogs and message boxes block the
// click that opens them, so a DialogDriver or BoxAnswerer with the reactions is set up before that
// click. Where a lock or a single instance matters, a second process is started and the test waits
// for a sign that it is ready. DiskList tests start from an empty monitor folder and write their
// own definition file; InstalledList works on an installation made by korvinit.
QString U(const char* s) { return QString::fromUtf8(s); }

std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_DISKMONDATA_FIXTURES) / name); }

// Also opens a key that exists already. A failure is recorded but does not stop the test, so
// callers use the result at once.
std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
  return k;
}

// Starts a built program without a display and with its output discarded. Keep the result in
// procs_ if the process should run on, so that TearDown ends it even when an assertion leaves the
// test early.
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

class DiskList : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // TKorvRegDat keeps static state, while each test has an installation of its own; it is reset
    // here and again in TearDown so that no folder carries over.
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "DiskcapMon";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The launcher is global, and a test may have set it to a lambda that refers to its own local
    // variables, so it must not outlive the test.
    KorvGroupEditorLauncher = nullptr;
    // Processes end before the base class takes the installation down. An entry can be null,
    // because a test may stop its process itself and reset the pointer.
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Dat() const { return folder_ / "DiskcapMon.dat"; }
  // A missing file and an empty one both give an empty string, so before and after can be compared
  // without a definition file.
  std::string DatBytes() const { return fs::exists(Dat()) ? ReadFileBytes(Dat()) : std::string(); }
  // FormCreate comes before show, because the first show event reads the groups through the list
  // that FormCreate makes.
  std::unique_ptr<TfmDiskMon> Window() {
    auto fm = std::make_unique<TfmDiskMon>();
    EXPECT_TRUE(fm->FormCreate());
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  // One string per row in display order, the columns joined by a bar. A group without a comment
  // gives two bars in a row, as in 小文字の共通名||使用状況出力.
  static QStringList Rows(TfmDiskMon& fm) {
    QStringList out;
    for (int i = 0; i < fm.lvMonGrp->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = fm.lvMonGrp->topLevelItem(i);
      out << it->text(0) + "|" + it->text(1) + "|" + it->text(2);
    }
    return out;
  }
  // Sets both the selection and the current item: the buttons follow the former, while properties
  // and copy look at the latter first. A caption that is not in the list changes nothing and
  // raises no failure.
  static void Select(TfmDiskMon& fm, const QString& caption) {
    for (int i = 0; i < fm.lvMonGrp->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = fm.lvMonGrp->topLevelItem(i);
      if (it->text(0) == caption) {
        it->setSelected(true);
        fm.lvMonGrp->setCurrentItem(it);
      }
    }
  }
  fs::path folder_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(DiskList, ListShowsGroupsSortedWithTheirKindsAndButtonsFollowTheSelection) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Window();
  EXPECT_EQ(fm->windowTitle(), U("ﾃﾞｨｽｸ容量監視"));
  EXPECT_EQ(Rows(*fm), (QStringList{U("データ領域|業務データ|使用監視"), U("小文字の共通名||使用状況出力")}));
  EXPECT_FALSE(fm->btnPropGrp->isEnabled());
  EXPECT_FALSE(fm->btnDelGrp->isEnabled());
  EXPECT_TRUE(fm->btnAddGrp->isEnabled());
  EXPECT_TRUE(fm->btnMonState->isEnabled());
  EXPECT_FALSE(fm->btnHelp->isVisible());
  Select(*fm, U("データ領域"));
  EXPECT_TRUE(fm->btnPropGrp->isEnabled());
  EXPECT_TRUE(fm->btnDelGrp->isEnabled());
  // A kind value that is neither: shown as free-capacity monitoring.
  WriteFileBytes(Dat(), "[0001]\r\nId=x\r\nDiskcapMonType=2\r\n");
  // Called directly, as the reload message does in the program; the window does not watch the file
  // by itself.
  fm->RefreshList();
  EXPECT_EQ(Rows(*fm), (QStringList{U("x||未使用監視")}));
}

TEST_F(DiskList, SuppressionTogglesMonModeAndAnEmptyListResetsIt) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  {
    auto fm = Window();
    EXPECT_EQ(fm->btnMonState->text(), U("監視抑止"));
    fm->btnMonState->click();
    EXPECT_EQ(fm->btnMonState->text(), U("監視開始"));
    EXPECT_EQ(TfmDiskMon::ReadMonMode(), 1);
    // Gray rows are the visible sign of suppression; Redraw colours them from the new caption in
    // the same click.
    EXPECT_EQ(fm->lvMonGrp->topLevelItem(0)->foreground(0).color(), QColor(Qt::gray));
  }
  {
    // Shown again: the caption from the registry.
    auto fm = Window();
    EXPECT_EQ(fm->btnMonState->text(), U("監視開始"));
    fm->btnMonState->click();
    EXPECT_EQ(TfmDiskMon::ReadMonMode(), 0);
    EXPECT_EQ(fm->lvMonGrp->topLevelItem(0)->foreground(0).color(), QColor(Qt::black));
  }
  // Sets up a suppressed monitor without groups. On the first show the empty list turns MonMode
  // from 1 to 0, and the caption is read after that, so both must agree on not suppressed.
  fs::remove(Dat());
  Key("Service\\DiskcapMon\\Inhibit")->SetDword("MonMode", 1);
  auto fm = Window();
  EXPECT_FALSE(fm->btnMonState->isEnabled());
  EXPECT_EQ(fm->btnMonState->text(), U("監視抑止"));
  EXPECT_EQ(TfmDiskMon::ReadMonMode(), 0);
}

TEST_F(DiskList, AddAndPropertiesStartTheEditorWithTheSectionAndAFailureIsShown) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Window();
  std::vector<std::vector<std::string>> started;
  // Stands in for starting a process: it records the command line and reports success, so the
  // arguments can be compared without an editor running.
  KorvGroupEditorLauncher = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  };
  const std::string program = (Install() / "program" / "diskgrped").string();
  fm->btnAddGrp->click();
  Select(*fm, U("データ領域"));
  fm->btnPropGrp->click();
  // Emitted by hand instead of through mouse events. Row 0 is データ領域 after sorting, so the call
  // must equal the one from the properties button.
  emit fm->lvMonGrp->itemDoubleClicked(fm->lvMonGrp->topLevelItem(0), 0);
  ASSERT_EQ(started.size(), 3u);
  // For a new group the empty section is left out of the command line altogether, rather than
  // passed as an empty argument.
  EXPECT_EQ(started[0], (std::vector<std::string>{program}));
  EXPECT_EQ(started[1], (std::vector<std::string>{program, "0100"}));
  EXPECT_EQ(started[2], started[1]);
  // The real launcher on a program folder without the editor.
  KorvGroupEditorLauncher = nullptr;
  // With the program gone the real launcher has to fail, which brings up the message checked
  // below.
  fs::remove(program);
  BoxAnswerer boxes;
  fm->btnAddGrp->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("プログラムの起動に失敗しました"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
}

TEST_F(DiskList, CopyDialogChecksTheNameAndCopies) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Window();
  Select(*fm, U("データ領域"));
  // One row per name typed: empty, with a blank inside, with a slash, taken by another group and
  // declined, and finally a good name with blanks around it that are trimmed. The answers are the
  // buttons pressed in message boxes, in order.
  struct Case {
    const char* name;
    std::deque<QString> answers;
    const char* warning;  // null: the dialog closes
  } cases[] = {
      {"", {}, "名称が不正です"},
      {"a b", {}, "名称が不正です"},
      {"a/b", {}, "名称が不正です"},
      {"小文字の共通名", {"btnNo"}, "小文字の共通名 はすでに存在します。\n上書きしてよろしいですか?"},
      {"  複製  ", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = DatBytes();
    DialogDriver driver;
    bool stayed = false;
    driver.Expect("fmDskmonCopy", [&](QWidget* w) {
      auto* dlg = static_cast<TfmDskmonCopy*>(w);
      EXPECT_EQ(dlg->edtCopyFrom->text(), U("データ領域"));
      EXPECT_EQ(dlg->edtCopyTo->maxLength(), 20);
      dlg->edtCopyTo->setText(U(c.name));
      dlg->btnOK->click();
      // Noted before Cancel is clicked, since afterwards the dialog is closed in either case.
      // Cancel is needed for a dialog that stayed, or the trigger below would not return.
      stayed = dlg->isVisible();
      if (stayed) dlg->btnCancel->click();
    });
    BoxAnswerer boxes(c.answers);
    fm->pmnCopy->trigger();
    EXPECT_TRUE(driver.Done());
    if (c.warning) {
      ASSERT_FALSE(boxes.seen.empty());
      EXPECT_EQ(boxes.seen[0].text, U(c.warning));
      EXPECT_TRUE(stayed);
      // A refused or declined name must leave the definition file the same byte for byte.
      EXPECT_EQ(DatBytes(), before);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_FALSE(stayed);
    }
  }
  EXPECT_EQ(Rows(*fm), (QStringList{U("データ領域|業務データ|使用監視"), U("小文字の共通名||使用状況出力"),
                                    U("複製|業務データ|使用監視")}));
  // Read anew from the folder, so the check is on what was saved and not on what the window holds.
  // Finding 複製 also shows that the blanks were not stored.
  TKorvDiskcapmonGrpList list(folder_.string());
  list.LoadGroups();
  TKorvDiskcapmonGrp copy(folder_.string());
  copy.Load(list.FindById("複製")->Section);
  // 5000000000 lies above 4294967295, the largest unsigned 32-bit number, so a limit cut to 32
  // bits on the way would show here.
  EXPECT_EQ(copy.DiskcapLimitLev0, 5000000000LL);
}

// Yes to the overwrite question: the existing group takes the source's
// settings under its own section and files, and no group is added. A
// target whose section differs from the common section only in case is
// refused with nothing written (its keys would land in the common section).
TEST_F(DiskList, CopyOntoAnExistingNameOverwritesItInItsSection) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  // A third group beside the two in the fixture. RecordOnly is set because the source has it off,
  // so the overwrite has something visible to change.
  TKorvDiskcapmonGrp other(folder_.string());
  other.Id = "既存";
  other.RecordOnly = true;
  other.Save();
  auto fm = Window();
  const int rowsBefore = fm->lvMonGrp->topLevelItemCount();
  // Runs one copy of データ領域 to the given name, agreeing to the overwrite, and hands back the
  // message boxes so that the caller can check what was asked.
  auto copyTo = [&](const char* name) {
    Select(*fm, U("データ領域"));
    DialogDriver driver;
    driver.Expect("fmDskmonCopy", [&](QWidget* w) {
      auto* dlg = static_cast<TfmDskmonCopy*>(w);
      dlg->edtCopyTo->setText(U(name));
      dlg->btnOK->click();
    });
    auto boxes = std::make_unique<BoxAnswerer>(std::deque<QString>{"btnYes"});
    fm->pmnCopy->trigger();
    EXPECT_TRUE(driver.Done());
    return boxes;
  };
  {
    auto boxes = copyTo("既存");
    ASSERT_EQ(boxes->seen.size(), 1u);
    EXPECT_EQ(boxes->seen[0].text, U("既存 はすでに存在します。\n上書きしてよろしいですか?"));
    EXPECT_EQ(boxes->seen[0].defaultButton, "btnYes");
  }
  TKorvDiskcapmonGrpList list(folder_.string());
  list.LoadGroups();
  EXPECT_EQ(list.Count(), 3);
  ASSERT_NE(list.FindById("既存"), nullptr);
  // The group keeps its own section although its contents are replaced; the count of 3 shows that
  // no second entry was added for it.
  EXPECT_EQ(list.FindById("既存")->Section, other.Section);
  TKorvDiskcapmonGrp copy(folder_.string());
  copy.Load(other.Section);
  EXPECT_EQ(copy.DiskcapLimitLev0, 5000000000LL);
  EXPECT_EQ(copy.RootPath, "/srv/data");
  // Was true before the copy, so false proves that the source's value replaced it and the two were
  // not merged.
  EXPECT_FALSE(copy.RecordOnly);
  EXPECT_EQ(copy.Levels.Of(0, true).NetIDList, (std::vector<std::string>{"001/0001", "0002"}));
  EXPECT_NE(DatBytes().find("MonGroupCount=3\r\n"), std::string::npos);
  EXPECT_EQ(fm->lvMonGrp->topLevelItemCount(), rowsBefore);
  EXPECT_TRUE(Rows(*fm).contains(U("既存|業務データ|使用監視")));

  const std::string before = DatBytes();
  {
    // This group's section is _$diskcapmoncmn. The first box is the overwrite question, the second
    // the refusal that names both sections.
    auto boxes = copyTo("小文字の共通名");
    ASSERT_EQ(boxes->seen.size(), 2u);
    EXPECT_EQ(boxes->seen[1].text,
              U("ディスク容量監視情報の書き込みに失敗しました\n詳細:セクション[_$diskcapmoncmn]はセクション[_$DiskcapMonCmn]と大文字小文字だけが異なります"));
  }
  EXPECT_EQ(DatBytes(), before);
}

TEST_F(DiskList, CopyOntoAGroupOpenInAnotherProcessIsRefused) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  const fs::path marker = Install() / "probe.marker";
  // The lock name is the group prefix followed by the section. The prefix ends in an underscore
  // and the section _$diskcapmoncmn begins with one, hence the two in a row.
  procs_.push_back(Start("forms_instance_probe",
                         {"--name", "KorvaneDiskcapMonMutex_Grp__$diskcapmoncmn", "--marker", marker.string()}));
  // Waits until the probe reports that it owns the lock. Without this the copy could run before
  // the lock is held and succeed.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker) && ReadFileBytes(marker).find("owner") != std::string::npos; },
                      std::chrono::seconds(30)));
  auto fm = Window();
  Select(*fm, U("データ領域"));
  const std::string before = DatBytes();
  DialogDriver driver;
  driver.Expect("fmDskmonCopy", [&](QWidget* w) {
    auto* dlg = static_cast<TfmDskmonCopy*>(w);
    dlg->edtCopyTo->setText(U("小文字の共通名"));
    dlg->btnOK->click();
    // A refusal leaves the dialog open for another name, so the test has to cancel it for the
    // trigger to return.
    EXPECT_TRUE(dlg->isVisible());
    dlg->btnCancel->click();
  });
  BoxAnswerer boxes({"btnYes"});
  fm->pmnCopy->trigger();
  ASSERT_EQ(boxes.seen.size(), 2u);
  // The second box: the user has already agreed to overwrite, and the lock still prevents it.
  EXPECT_EQ(boxes.seen[1].text, U("小文字の共通名の情報は編集中のため，上書きできません"));
  EXPECT_EQ(DatBytes(), before);
}

TEST_F(DiskList, DeleteAsksRefusesAnOpenGroupAndDeletesTheRest) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  {
    TKorvStoreTurn turn(kDiskcapMonRecord);  // one writer: its load and save in one turn
    TKorvDiskcapmonGrp g(folder_.string());
    g.Load("0100");
    // Gives group 0100 a calendar file, CAL0100.cal, so that the test can see whether deleting
    // takes the group's files along.
    g.Calender = std::make_unique<TKorvCalender>();
    g.Save();
  }
  const std::string before = DatBytes();
  const fs::path marker = Install() / "probe.marker";
  procs_.push_back(
      Start("forms_instance_probe", {"--name", "KorvaneDiskcapMonMutex_Grp_0100", "--marker", marker.string()}));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker) && ReadFileBytes(marker).find("owner") != std::string::npos; },
                      std::chrono::seconds(30)));
  auto fm = Window();
  // Both groups are selected while one of them is open in the probe.
  fm->lvMonGrp->selectAll();
  {
    BoxAnswerer boxes({"btnNo"});
    fm->btnDelGrp->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("選択されたグループ情報を削除してよいですか？"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    EXPECT_EQ(DatBytes(), before);
  }
  {
    BoxAnswerer boxes({"btnYes"});
    fm->btnDelGrp->click();
    // The question and then the refusal. 0100 comes first and is open, so the run stops there and
    // the other group is kept too, as the unchanged file shows.
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("データ領域は編集中のため，削除することができません"));
    EXPECT_EQ(DatBytes(), before);
    EXPECT_TRUE(fs::exists(folder_ / "CAL0100.cal"));
  }
  procs_.back()->Terminate(5000, SIGTERM);
  // Leaves a null entry in procs_, which TearDown skips.
  procs_.back().reset();
  // The lock has to be gone before the next try, or the deletion would be refused again.
  ASSERT_TRUE(WaitFor([] { return !korv::NamedMutex::Exists("KorvaneDiskcapMonMutex_Grp_0100"); }));
  // The list was refilled after the refusal, so the group is selected anew, this time by itself.
  Select(*fm, U("データ領域"));
  BoxAnswerer boxes({"btnYes"});
  fm->btnDelGrp->click();
  EXPECT_EQ(boxes.seen.size(), 1u);
  EXPECT_FALSE(fs::exists(folder_ / "CAL0100.cal"));
  EXPECT_EQ(Rows(*fm), (QStringList{U("小文字の共通名||使用状況出力")}));
  // The default of -1 tells a missing count apart from a wrong one.
  EXPECT_EQ(korv::profile::ReadInt(Dat().string(), "_$DiskcapMonCmn", "MonGroupCount", -1), 1);
}

TEST_F(DiskList, KindWideCalendarAndScheduleThroughTheDialog) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  // The notification groups' default calendar, written by the class library.
  fs::create_directories(Install() / "lib" / "calender");
  TKorvCalender def;
  def.SaveToFile((Install() / "lib" / "calender" / "calgrp.000").string());
  // An empty schedule saved through the same class gives the bytes expected later, when the
  // schedule dialog is accepted without a change.
  TKorvMonSchedule emptySchedule;
  const fs::path expectedSch = Install() / "expected.sch";
  emptySchedule.SaveToFile(expectedSch.string());
  auto fm = Window();
  const std::string before = DatBytes();
  // Cancel writes nothing.
  {
    DialogDriver driver;
    driver.Expect("fmMonProp", [](QWidget* w) {
      auto* dlg = static_cast<TfmMonProp*>(w);
      EXPECT_TRUE(dlg->optCalSet->isChecked());  // CalendarType 1 in the fixture
      EXPECT_TRUE(dlg->optSchNone->isChecked());
      EXPECT_TRUE(dlg->btnSetCal->isEnabled());
      EXPECT_FALSE(dlg->btnSetSch->isEnabled());
      // The button for a schedule of its own becomes available as soon as the option is chosen,
      // before anything is saved.
      dlg->optSchSet->setChecked(true);
      EXPECT_TRUE(dlg->btnSetSch->isEnabled());
      dlg->btnCancel->click();
    });
    fm->btnMonProp->click();
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(DatBytes(), before);
  }
  DialogDriver driver;
  // The calendar and schedule dialogs open from inside this handler, one after the other, so the
  // three expectations stand in the order in which the dialogs appear.
  driver.Expect("fmMonProp", [](QWidget* w) {
    auto* dlg = static_cast<TfmMonProp*>(w);
    dlg->optSchSet->setChecked(true);
    dlg->btnSetCal->click();
    dlg->btnSetSch->click();
    dlg->btnOK->click();
  });
  driver.Expect("fmCalMain", [](QWidget* w) {
    EXPECT_TRUE(w->windowTitle().endsWith(U(" - カレンダー")));
    static_cast<TfmCalMain*>(w)->btnOK->click();
  });
  driver.Expect("fmMonSchDlg", [](QWidget* w) {
    EXPECT_TRUE(w->windowTitle().startsWith(U("ディスク容量監視全般")));
    static_cast<TfmMonSchDlg*>(w)->btnOK->click();
  });
  fm->btnMonProp->click();
  EXPECT_TRUE(driver.Done());
  // There was no calendar file for the monitor before, so accepting the dialog unchanged stores
  // the default calendar as it is.
  EXPECT_EQ(ReadFileBytes(folder_ / "caldiskcap.000"), ReadFileBytes(Install() / "lib" / "calender" / "calgrp.000"));
  EXPECT_EQ(ReadFileBytes(folder_ / "schdiskcap.000"), ReadFileBytes(expectedSch));
  auto ini = formstest::ReadIni(Dat());
  EXPECT_EQ(ini["_$DiskcapMonCmn"]["CalendarType"], "1");
  EXPECT_EQ(ini["_$DiskcapMonCmn"]["ScheduleType"], "1");
  // Only the two types changed.
  std::string expected = korv::codec::TextFromCp932(before);
  // Old and new text are both 14 characters long. CalendarType was 1 already, so this is the one
  // difference allowed in the whole file.
  expected.replace(expected.find("ScheduleType=0"), 14, "ScheduleType=1");
  EXPECT_EQ(korv::codec::TextFromCp932(DatBytes()), expected);
}

TEST_F(DiskList, SettingsListIsWrittenAsTheFixtureAndItsPathKept) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Window();
  EXPECT_EQ(TfmDiskMon::GetOutputFileName(), "ディスク容量監視.txt");
  fs::create_directories(Install() / "temp");
  fs::path out;
  // The first round meets the default name, the second the name written by the first.
  for (int round = 0; round < 2; ++round) {
    out = Install() / "temp" / (round == 0 ? "一覧.txt" : "二回目.txt");
    DialogDriver driver;
    driver.Expect("dlgOutput", [&](QWidget* w) {
      auto* dlg = static_cast<QFileDialog*>(w);
      EXPECT_EQ(dlg->windowTitle(), U("一覧出力ファイルの指定"));
      // Typed in as a person would.
      auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(edit, nullptr);
      // The last file is proposed the second time.
      EXPECT_EQ(edit->text(), round == 0 ? U("ディスク容量監視.txt") : U("一覧.txt"));
      edit->setText(QString::fromStdString(out.string()));
      // QFileDialog declares accept as protected; through QDialog the same virtual function is
      // public.
      static_cast<QDialog*>(dlg)->accept();
    });
    BoxAnswerer boxes({"btnNo"});
    fm->btnOutput->click();
    EXPECT_TRUE(driver.Done());
    ASSERT_GE(boxes.seen.size(), 1u);
    const auto& ask = boxes.seen.back();
    EXPECT_EQ(ask.text.toStdString(), out.string() + "に保存します。\n保存終了時ファイルを開きますか");
    EXPECT_EQ(ask.defaultButton, "btnNo");
    // The box was answered with No, and the file is there all the same: the question is about
    // opening the file, not about saving it.
    EXPECT_EQ(ReadFileBytes(out), Fixture("report.txt"));
  }
  EXPECT_EQ(TfmDiskMon::GetOutputFileName(), out.string());
  // A remembered file whose folder is gone: only its name is proposed.
  Key("Setting\\Other\\DiskcapMon")->SetString("OutputFileName", (Install() / "gone" / "a.txt").string());
  EXPECT_EQ(TfmDiskMon::GetOutputFileName(), "a.txt");
}

// On an installation the real korvinit made: the window starts without a
// definition file, suppression changes only MonMode, and the kind-wide
// dialog cancelled changes nothing.
class InstalledList : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    inst_.reset();
  }
  // The whole product branch as bytes, so that a change to a single value shows up in a
  // comparison. The export file is removed again and leaves nothing behind.
  std::string Registry() const {
    const std::string file = (inst_->Base() / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft", file), korv::reg::Status::Ok);
    std::string bytes = ReadFileBytes(file);
    fs::remove(file);
    return bytes;
  }
  // The log folder is left out, since log files may change without the window altering a setting.
  std::map<std::string, std::string> Files() const {
    return korv::test::TakeTree(inst_->Install(), {.skip = {"log/"}});
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
};

TEST_F(InstalledList, StartsWithoutADefinitionFileAndChangesNothingElse) {
  const fs::path dat = inst_->Install() / "lib/DiskcapMon/DiskcapMon.dat";
  ASSERT_FALSE(fs::exists(dat));
  // Both snapshots are taken before the window exists, so they also cover what its start does.
  // With no groups and no MonMode of 1, UpdateButtons must not write to the registry.
  const std::string registry = Registry();
  const auto files = Files();
  // Shows that the snapshot really holds the installation; two empty snapshots would compare equal
  // and prove nothing.
  ASSERT_TRUE(files.count("lib/Network/network.dat"));
  TfmDiskMon fm;
  ASSERT_TRUE(fm.FormCreate());
  fm.show();
  QApplication::processEvents();
  EXPECT_EQ(fm.lvMonGrp->topLevelItemCount(), 0);
  EXPECT_FALSE(fm.btnMonState->isEnabled());
  DialogDriver driver;
  driver.Expect("fmMonProp", [](QWidget* w) { static_cast<TfmMonProp*>(w)->btnCancel->click(); });
  fm.btnMonProp->click();
  EXPECT_FALSE(fs::exists(dat));
  EXPECT_TRUE(fs::is_directory(dat.parent_path()));
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Registry(), registry);
  // The program itself is in the program folder.
  EXPECT_TRUE(fs::exists(inst_->Install() / "program" / "disklist"));
}

TEST_F(DiskList, SecondProcessBringsTheFirstForwardAndReloadIsAnswered) {
  procs_.push_back(Start("disklist", {}));
  // The first process has to be reachable under its instance name before the second starts, or the
  // second could become the first itself.
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneDiskcapMonMutex_Main"); },
                      std::chrono::seconds(30)));
  auto second = Start("disklist", {});
  auto st = second->Wait(30000);
  ASSERT_TRUE(st);
  // The second start ends with 0, as handing over to the running window counts as success.
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_TRUE(procs_[0]->IsRunning());
  // What an editor sends after its save.
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneDiskcapMonMutex_Main", KORV_IPC_RELOAD, 0), 1);
  EXPECT_TRUE(procs_[0]->IsRunning());
}

}  // namespace
