// The file monitor list and its hold dialog driven as a person would, on
// fixture installations and one the real korvinit made; real processes for
// the single instance, the reload message, an editor holding a group's edit
// lock, and the product service (the svcctllib stand-in) for the hold dialog.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QHeaderView>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "fileholdlib.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/filegrplist/Monmain.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/MonProp.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "svcctllib.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

QString U(const char* s) { return QString::fromUtf8(s); }

std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_FILEMONDAT_FIXTURES) / name); }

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

bool ServiceRunning() {
  KorvServiceStatus st{};
  uint32_t err = 0;
  return KorvGetSrvcStatus(&st, &err) && st.dwCurrentState == KORV_SERVICE_RUNNING;
}

class FileList : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "FileMon";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    KorvGroupEditorLauncher = nullptr;
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Dat() const { return folder_ / "FileMon.dat"; }
  std::string DatBytes() const { return fs::exists(Dat()) ? ReadFileBytes(Dat()) : std::string(); }
  void Put(const std::string& utf8) { WriteFileBytes(Dat(), formstest::Disk(utf8)); }
  std::unique_ptr<TfmMonMain> Window() {
    auto fm = std::make_unique<TfmMonMain>();
    EXPECT_TRUE(fm->FormCreate());
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  static QStringList Rows(QTreeWidget* view, int columns = 3) {
    QStringList out;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
      QStringList cells;
      for (int c = 0; c < columns; ++c) cells << view->topLevelItem(i)->text(c);
      out << cells.join("|");
    }
    return out;
  }
  static void Select(QTreeWidget* view, const QStringList& captions) {
    view->clearSelection();
    for (int i = 0; i < view->topLevelItemCount(); ++i)
      if (captions.contains(view->topLevelItem(i)->text(0))) view->topLevelItem(i)->setSelected(true);
  }
  // A process holding a group's edit lock and receiver, as its editor does.
  fs::path HoldGroup(const std::string& key) {
    const fs::path marker = Install() / ("probe" + key);
    procs_.push_back(Start("forms_instance_probe", {"--name", "KorvaneFileMonMutex_Grp_" + key, "--marker", marker.string()}));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(marker) && ReadFileBytes(marker).find("owner") != std::string::npos; },
                        std::chrono::seconds(30)));
    return marker;
  }
  fs::path folder_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

constexpr const char* kThree =
    "[_$FileMonCmn]\nMonitorInterval=45\nCalendarType=0\nScheduleType=0\n"
    "[0001]\nId=b組\nComment=二番\nFileMonType=1\n"
    "[0002]\nId=a組\nFileMonType=4\n"
    "[0003]\nId=C組\nComment=三番\nFileMonType=3\n";

TEST_F(FileList, RowsInFileOrderSortedByHeaderAndRefilledInFileOrder) {
  Put(kThree);
  auto fm = Window();
  EXPECT_EQ(fm->windowTitle(), U("ファイル監視"));
  EXPECT_EQ(Rows(fm->lvMonGrp), (QStringList{U("b組|二番|更新監視"), U("a組| |期限監視"), U("C組|三番|")}));
  EXPECT_FALSE(fm->btnProp->isEnabled());
  EXPECT_FALSE(fm->btnDel->isEnabled());
  EXPECT_FALSE(fm->btnHelp->isVisible());
  // The first click on the sort column reverses it; the second sorts ascending.
  fm->lvMonGrp->header()->sectionClicked(0);
  QStringList desc = Rows(fm->lvMonGrp);
  fm->lvMonGrp->header()->sectionClicked(0);
  const QStringList asc = Rows(fm->lvMonGrp);
  std::reverse(desc.begin(), desc.end());
  EXPECT_EQ(asc, desc);
  EXPECT_LT(asc.indexOf(U("a組| |期限監視")), asc.indexOf(U("b組|二番|更新監視"))) << asc.join(",").toStdString();
  fm->lvMonGrp->header()->sectionClicked(2);
  EXPECT_TRUE(Rows(fm->lvMonGrp).front().endsWith("|"));  // empty method text first
  ASSERT_TRUE(fm->ReloadGroups());
  EXPECT_EQ(Rows(fm->lvMonGrp).front(), U("b組|二番|更新監視"));
  Select(fm->lvMonGrp, {U("a組")});
  EXPECT_TRUE(fm->btnProp->isEnabled());
  Select(fm->lvMonGrp, {U("a組"), U("b組")});
  EXPECT_FALSE(fm->btnProp->isEnabled());
  EXPECT_TRUE(fm->btnDel->isEnabled());
}

TEST_F(FileList, OpenStartsTheEditorWithTheKeyOrBringsTheOpenOneForward) {
  Put(kThree);
  std::vector<std::vector<std::string>> started;
  KorvGroupEditorLauncher = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  };
  auto fm = Window();
  fm->btnAdd->click();
  Select(fm->lvMonGrp, {U("a組")});
  fm->btnProp->click();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].size(), 1u);
  EXPECT_EQ(fs::path(started[0][0]).filename(), "filegrped");
  ASSERT_EQ(started[1].size(), 2u);
  EXPECT_EQ(started[1][1], "0002");
  const fs::path marker = HoldGroup("0002");
  fm->btnProp->click();
  EXPECT_EQ(started.size(), 2u);
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(marker).find("msg 0 0") != std::string::npos; }));
}

TEST_F(FileList, DeleteOfThreeRowsStopsAtTheOneOpenInAnEditor) {
  Put(kThree);
  {
    TKorvStoreTurn turn(kFileMonRecord);  // one writer: its load and save in one turn
    TKorvFileMonGrp g(folder_.string());
    g.Load("0003");
    g.Calendar = std::make_unique<TKorvCalender>();
    g.Save();
  }
  HoldGroup("0002");
  auto fm = Window();
  fm->lvMonGrp->selectAll();
  {
    BoxAnswerer boxes({"btnNo"});
    const std::string before = DatBytes();
    fm->btnDel->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("選択された3個のグループを削除してもよろしいですか?"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    EXPECT_EQ(DatBytes(), before);
  }
  {
    BoxAnswerer boxes({"btnYes"});
    fm->btnDel->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("a組は編集中のため，削除することができません"));
  }
  EXPECT_EQ(Rows(fm->lvMonGrp), (QStringList{U("b組|二番|更新監視"), U("a組| |期限監視")}));
  EXPECT_FALSE(fs::exists(folder_ / "CAL0003.cal"));
  Select(fm->lvMonGrp, {U("b組")});
  BoxAnswerer one({"btnYes"});
  fm->btnDel->click();
  ASSERT_EQ(one.seen.size(), 1u);
  EXPECT_EQ(one.seen[0].text, U("b組を削除します。よろしいですか?"));
  EXPECT_EQ(Rows(fm->lvMonGrp), (QStringList{U("a組| |期限監視")}));
}

TEST_F(FileList, CopyOverAnExistingNameKeepsItsKeyAndAnOpenOneIsRefused) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Window();
  Select(fm->lvMonGrp, {U("受信フォルダ")});
  {
    DialogDriver driver;
    driver.Expect("fmGrpCopy", [](QWidget* w) {
      auto* dlg = static_cast<TfmGrpCopy*>(w);
      EXPECT_EQ(dlg->windowTitle(), U("ファイル監視のコピー"));
      EXPECT_EQ(dlg->edtCopyTo->maxLength(), 20);
      dlg->edtCopyTo->setText(U("期限グループ"));
      dlg->btnOK->click();
    });
    BoxAnswerer boxes({"btnYes"});
    fm->pmnuCopy->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("期限グループ はすでに存在します。\n上書きしてよろしいですか?"));
  }
  TKorvFileMonGrpList list(folder_.string());
  list.LoadGroups();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FindMonGroup("期限グループ")->Section, "0200");
  TKorvFileMonGrp g(folder_.string());
  g.Load("0200");
  EXPECT_EQ(g.Files.Count(), 2);
  EXPECT_EQ(g.GetFile(0)->FileName, "/home/ops/受信 箱/*.pdf");
  // Open in an editor: refused, nothing written.
  HoldGroup("0200");
  const std::string before = DatBytes();
  DialogDriver driver;
  driver.Expect("fmGrpCopy", [](QWidget* w) {
    auto* dlg = static_cast<TfmGrpCopy*>(w);
    dlg->edtCopyTo->setText(U("期限グループ"));
    dlg->btnOK->click();
    QTimer::singleShot(200, dlg, [dlg] { dlg->btnCancel->click(); });
  });
  Select(fm->lvMonGrp, {U("受信フォルダ")});
  BoxAnswerer boxes({"btnYes"});
  fm->pmnuCopy->trigger();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text, U("\"期限グループ\" は編集中のため，上書きできません"));
  EXPECT_EQ(DatBytes(), before);
}

TEST_F(FileList, CommonCalendarAndScheduleAreWrittenAsCalfileAndSchfile) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  Put(kThree);
  auto fm = Window();
  {
    // OK without pressing a set button writes only the common section.
    DialogDriver driver;
    driver.Expect("fmMonProp", [](QWidget* w) {
      auto* dlg = static_cast<TfmMonProp*>(w);
      dlg->optCalSet->click();
      dlg->btnOK->click();
    });
    fm->btnCalSch->click();
  }
  EXPECT_FALSE(fs::exists(folder_ / "calfile.000"));
  EXPECT_NE(korv::codec::TextFromCp932(DatBytes()).find("[_$FileMonCmn]\r\nMonitorInterval=45\r\nCalendarType=1\r\nScheduleType=0\r\n"),
            std::string::npos);
  DialogDriver driver;
  driver.Expect("fmMonProp", [](QWidget* w) {
    auto* dlg = static_cast<TfmMonProp*>(w);
    dlg->optSchSet->click();
    dlg->btnSetCal->click();  // from calgrp.000 of the installation
    dlg->btnSetSch->click();
    dlg->btnOK->click();
  });
  driver.Expect("fmCalMain", [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
  driver.Expect("fmMonSchDlg", [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
  fm->btnCalSch->click();
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(fs::exists(folder_ / "calfile.000"));
  EXPECT_TRUE(fs::exists(folder_ / "schfile.000"));
  EXPECT_NE(korv::codec::TextFromCp932(DatBytes()).find("CalendarType=1\r\nScheduleType=1\r\n"), std::string::npos);
  // What filemonsvc reads of it.
  TKorvFileMonGrpList back(folder_.string());
  back.LoadCommonSettings();
  EXPECT_EQ(back.MonitorInterval, 45);
  EXPECT_EQ(back.ScheduleType, 1);
}

TEST_F(FileList, SecondProcessBringsTheFirstForwardAndReloadIsAnswered) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  procs_.push_back(Start("filegrplist", {}));
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneFileMonMutex_Main"); }, std::chrono::seconds(30)));
  auto second = Start("filegrplist", {});
  auto st = second->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_TRUE(procs_[0]->IsRunning());
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneFileMonMutex_Main", 1, 0), 1);
  EXPECT_TRUE(procs_[0]->IsRunning());
}

// ---- hold and resume

class HoldDialog : public FileList {
 protected:
  void SetUp() override {
    FileList::SetUp();
    service_ = Install() / "service" / "lib" / "FileMon";
    fs::create_directories(service_);
    // The service copy: one file under two kinds, the same path in other
    // letters, a folder entry, and three more files.
    WriteFileBytes(service_ / "FileMon.dat",
                   formstest::Disk("[0001]\nFileMonType=0\nFileCount=4\nMonFile0=520,0,/srv/A.txt\n"
                                   "MonFile1=520,0,/srv/drop/\nMonFile2=520,0,/srv/x1\nMonFile3=520,0,/srv/x2\n"
                                   "[0002]\nFileMonType=2\nFileCount=2\nMonFile0=520,0,/srv/a.TXT\nMonFile1=520,0,/srv/x3\n"));
    // The settings copy differs: read only while the service is stopped.
    Put("[0009]\nFileMonType=1\nFileCount=1\nMonFile0=520,0,/srv/only-settings\n");
  }
  void StartService() {
    procs_.push_back(Start("korvanesvc_standin", {}));
    ASSERT_TRUE(WaitFor(ServiceRunning, std::chrono::seconds(30)));
  }
  fs::path service_;
};

TEST_F(HoldDialog, ListsMergedFilesOfTheServiceCopyAndMovesRowsInReverse) {
  StartService();
  ASSERT_NE(KORFilemonHold("/srv/x3", 0), 0);
  TKorvFileMonGrpList list(folder_.string());
  TfmChange dlg(nullptr, &list);
  dlg.show();
  QApplication::processEvents();
  EXPECT_EQ(dlg.windowTitle(), U("ﾌｧｲﾙ監視の抑止と再開"));
  EXPECT_EQ(Rows(dlg.lvHold, 2), (QStringList{U("/srv/x3|削除監視")}));
  EXPECT_EQ(Rows(dlg.lvRelease, 2), (QStringList{U("/srv/A.txt|作成監視,削除監視"), U("/srv/drop/|作成監視"),
                                                 U("/srv/x1|作成監視"), U("/srv/x2|作成監視")}));
  EXPECT_FALSE(dlg.btnHold->isEnabled());
  EXPECT_TRUE(dlg.btnAllHold->isEnabled());
  Select(dlg.lvRelease, {"/srv/drop/", "/srv/x1", "/srv/x2"});
  EXPECT_TRUE(dlg.btnHold->isEnabled());
  dlg.btnHold->click();
  EXPECT_EQ(Rows(dlg.lvHold, 1), (QStringList{"/srv/x3", "/srv/x2", "/srv/x1", "/srv/drop/"}));
  EXPECT_EQ(Rows(dlg.lvRelease, 1), (QStringList{"/srv/A.txt"}));
  EXPECT_NE(isKORFilemonHold("/srv/drop/"), 0);
  EXPECT_NE(korv::codec::TextFromCp932(ReadFileBytes(Install() / "service" / "restfile.dat")).find("/srv/drop/*.*=1"),
            std::string::npos);
  // Every monitored row selected: the all call.
  Select(dlg.lvRelease, {"/srv/A.txt"});
  dlg.btnHold->click();
  EXPECT_EQ(dlg.lvRelease->topLevelItemCount(), 0);
  EXPECT_NE(isKORFilemonHold("/srv/a.TXT"), 0);
  dlg.btnAllRelease->click();
  EXPECT_EQ(dlg.lvHold->topLevelItemCount(), 0);
  for (const char* f : {"/srv/A.txt", "/srv/drop/", "/srv/x1", "/srv/x3"}) EXPECT_EQ(isKORFilemonHold(f), 0) << f;
  // Sorting: the second click on a column reverses it.
  dlg.lvRelease->header()->sectionClicked(0);
  const QStringList asc = Rows(dlg.lvRelease, 1);
  dlg.lvRelease->header()->sectionClicked(0);
  QStringList desc = Rows(dlg.lvRelease, 1);
  std::reverse(desc.begin(), desc.end());
  EXPECT_EQ(asc, desc);
}

TEST_F(HoldDialog, FailingHoldMovesNothing) {
  StartService();
  TKorvFileMonGrpList list(folder_.string());
  TfmChange dlg(nullptr, &list);
  dlg.show();
  QApplication::processEvents();
  // The hold file cannot be replaced: a folder stands in its place.
  fs::create_directories(Install() / "service" / "restfile.dat");
  Select(dlg.lvRelease, {"/srv/x1"});
  BoxAnswerer boxes;
  dlg.btnHold->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("監視抑止に失敗しました"));
  EXPECT_EQ(dlg.lvHold->topLevelItemCount(), 0);
  EXPECT_EQ(dlg.lvRelease->topLevelItemCount(), 5);
}

TEST_F(HoldDialog, StoppedServiceDisablesEverythingButClose) {
  TKorvFileMonGrpList list(folder_.string());
  TfmChange dlg(nullptr, &list);
  dlg.show();
  QApplication::processEvents();
  EXPECT_EQ(Rows(dlg.lvRelease, 1), (QStringList{"/srv/only-settings"}));
  const std::vector<QWidget*> off{dlg.lvHold,     dlg.lvRelease,     dlg.btnAllHold, dlg.btnHold,
                                  dlg.btnRelease, dlg.btnAllRelease, dlg.grpHold,    dlg.grpRelease};
  for (QWidget* w : off)
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_TRUE(dlg.btnClose->isEnabled());
}

}  // namespace
