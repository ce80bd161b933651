// The driver and process monitor group lists on installations the real
// korvinit made: the hold views from the service's copy and the hold files
// byte for byte, the stopped service, the group view, delete and copy
// refusals, and real drvgrplist processes for the single instance and the
// reload message.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QGroupBox>
#include <QRadioButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "DrvProcDat.h"
#include "forms_test_support.h"
#include "korv/drvgrplist/holdlist.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/MonProp.h"
#include "korv/forms/updown.h"
#include "korv/mondlg/moncopy.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "svcctllib.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

// Drives the list window inside the test process and compares its views and the files it writes
// with exact expectations. The fixture creates an installation for each test, and Window opens the
// form with a fixed service state in place of a real query. Message boxes and modal dialogs are
// answered by helpers that must exist before the click that raises them. Where a lock has to
// belong to somebody else, a separate process takes it, and the test waits for proof of that
// before going on.
QString U(const char* s) { return QString::fromUtf8(s); }

// Runs a built program without a display and drops its output. A failed spawn is recorded as a
// test failure and gives a null pointer, which TearDown skips for entries in procs_.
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

// The first column in row order, so a comparison checks the sorting as well as the content.
std::vector<QString> Captions(QTreeWidget* v) {
  std::vector<QString> out;
  for (int i = 0; i < v->topLevelItemCount(); ++i) out.push_back(v->topLevelItem(i)->text(0));
  return out;
}

class HoldListTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    // Load comes after korvinit, since there is no installation to read before it.
    TKorvRegDat().Load();
  }
  void TearDown() override {
    // The launcher is global and a test's lambda refers to that test's locals; left in place it
    // would be called after they are gone.
    KorvGroupEditorLauncher = nullptr;
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::unique_ptr<TfmHoldList> Window(TKorvHoldListKind kind, int state) {
    auto fm = std::make_unique<TfmHoldList>(std::move(kind));
    // The state is captured by value because the hook lives on in the window after this function
    // has returned.
    fm->QueryService = [state](int& s, uint32_t&) {
      s = state;
      return true;
    };
    EXPECT_TRUE(fm->FormCreate());
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  std::string Lib(const char* sub) { return (Install() / "lib" / sub).string(); }
  std::string Svc(const char* sub) { return (Install() / "service" / "lib" / sub).string(); }
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(HoldListTest, ProcessHoldsFromTheServiceCopyAndWrittenExactly) {
  fs::create_directories(Svc("ProcMon"));
  // "sleep" and "SLEEP" meet across two groups to prove that names are merged without regard to
  // case.
  for (auto [id, procs] : {std::pair<const char*, std::vector<std::string>>{"a", {"sleep", "cat"}},
                           {"b", {"SLEEP", "tail"}}}) {
    TKorvPrmonGrp g(Svc("ProcMon"));
    g.Id = id;
    g.ProcessList.Strings = procs;
    g.Save();
  }
  const fs::path hold = Install() / "service" / "restproc.dat";
  // Held as "Tail" while the group says "tail": the match must ignore case, or tail would show up
  // on the monitored side too.
  TKorvHoldList(hold.string(), kProcHoldSection).Hold({{"Tail", "1"}});
  auto fm = Window(TKorvHoldListKind::ForProcesses(), KORV_SERVICE_RUNNING);
  // Once per name in any case, the first spelling; a held one only on the held side.
  EXPECT_EQ(Captions(fm->lvMon), (std::vector<QString>{"cat", "sleep"}));
  EXPECT_EQ(Captions(fm->lvRest), (std::vector<QString>{"Tail"}));
  EXPECT_EQ(fm->lvMonGrp->topLevelItemCount(), 0);  // the settings copy has no groups yet

  // Row 1 is sleep. Holding it appends to the file after Tail, while the held view sorts it before
  // Tail.
  fm->lvMon->topLevelItem(1)->setSelected(true);
  fm->btnDel->click();
  EXPECT_EQ(ReadFileBytes(hold), "[Restrict_Proc]\r\nTail=1\r\nsleep=1\r\n");
  EXPECT_EQ(Captions(fm->lvRest), (std::vector<QString>{"sleep", "Tail"}));
  // Row 1 of the held view is now Tail; releasing it leaves only sleep in the file.
  fm->lvRest->topLevelItem(1)->setSelected(true);
  fm->btnAdd->click();
  EXPECT_EQ(ReadFileBytes(hold), "[Restrict_Proc]\r\nsleep=1\r\n");
  // Holds what is still monitored. The entry already held keeps its place, and Tail comes before
  // cat, so file order is not the view's order.
  fm->btnAllDel->click();
  EXPECT_EQ(ReadFileBytes(hold), "[Restrict_Proc]\r\nsleep=1\r\nTail=1\r\ncat=1\r\n");
  fm->btnAddAll->click();
  // With the last hold gone the section header goes too, leaving an empty file rather than a bare
  // section.
  EXPECT_EQ(ReadFileBytes(hold), "");
  EXPECT_EQ(Captions(fm->lvMon), (std::vector<QString>{"cat", "sleep", "tail"}));
}

TEST_F(HoldListTest, DriverHoldsKeepTheDisplayNameAndStoppedServiceIsGrey) {
  fs::create_directories(Svc("DrvMon"));
  {
    TKorvDrvmonGrp g(Svc("DrvMon"));
    g.Id = "drv";
    g.DriverList.Add(std::make_unique<TKorvDrvmonMonDrv>("e1000e", "Intel NIC"));
    g.DriverList.Add(std::make_unique<TKorvDrvmonMonDrv>("ext4", "ext4"));
    g.Save();
  }
  const fs::path hold = Install() / "service" / "restdrv.dat";
  {
    auto fm = Window(TKorvHoldListKind::ForDrivers(), KORV_SERVICE_RUNNING);
    // Rows show the display name and sort without regard to case: by plain byte order "Intel NIC"
    // would come before "ext4".
    EXPECT_EQ(Captions(fm->lvMon), (std::vector<QString>{"ext4", "Intel NIC"}));
    fm->lvMon->topLevelItem(1)->setSelected(true);
    fm->btnDel->click();
    // The driver name is the key and the display name the value, so a held driver can be shown by
    // its readable name.
    EXPECT_EQ(ReadFileBytes(hold), "[Restrict_Drv]\r\ne1000e=Intel NIC\r\n");
  }
  auto fm = Window(TKorvHoldListKind::ForDrivers(), KORV_SERVICE_STOPPED);
  EXPECT_FALSE(fm->gbxMonHold->isEnabled());
  EXPECT_EQ(fm->lvMon->topLevelItemCount(), 0);
  // Holding everything must do nothing while the service is stopped: the hold made above stays as
  // the only entry.
  fm->btnAllDel->click();
  EXPECT_EQ(ReadFileBytes(hold), "[Restrict_Drv]\r\ne1000e=Intel NIC\r\n");
}

TEST_F(HoldListTest, ServiceStateFailureWarnsWithTheErrorText) {
  // Built by hand because Window installs a hook that succeeds, and this test needs one that fails
  // with an error code.
  TfmHoldList fm(TKorvHoldListKind::ForDrivers());
  fm.QueryService = [](int&, uint32_t& e) {
    e = 1060;
    return false;
  };
  // In place before FormCreate, as an unanswered modal box would block the test.
  BoxAnswerer boxes;
  // A failed query is no reason to refuse the window: FormCreate still returns true, and the
  // warning is all the user gets.
  EXPECT_TRUE(fm.FormCreate());
  QApplication::processEvents();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("サービスの状態取得に失敗しました。\n詳細 : サービスが見つかりません"));
  EXPECT_EQ(fm.ServiceState, 1);
}

TEST_F(HoldListTest, GroupViewStartsEditorsDeletesAndRefusesOpenGroups) {
  std::string section;
  {
    TKorvPrmonGrp g(Lib("ProcMon"));
    g.Id = "web";
    g.Comment = "httpd";
    g.ProcMonType = 1;
    g.Schedule = std::make_unique<TKorvMonSchedule>();
    g.Save();
    // Save gives the group its section name, which is also the last editor argument, the lock's
    // suffix and part of the schedule's file name.
    section = g.Section;
  }
  std::vector<std::vector<std::string>> launched;
  // Records the command line instead of starting an editor; true tells the window that the start
  // worked.
  KorvGroupEditorLauncher = [&](const std::vector<std::string>& argv) {
    launched.push_back(argv);
    return true;
  };
  auto fm = Window(TKorvHoldListKind::ForProcesses(), KORV_SERVICE_STOPPED);
  ASSERT_EQ(fm->lvMonGrp->topLevelItemCount(), 1);
  EXPECT_EQ(fm->lvMonGrp->topLevelItem(0)->text(2), U("消滅"));
  fm->btnAddGrp->click();
  fm->lvMonGrp->topLevelItem(0)->setSelected(true);
  fm->lvMonGrp->setCurrentItem(fm->lvMonGrp->topLevelItem(0));
  fm->btnPropGrp->click();
  ASSERT_EQ(launched.size(), 2u);
  // Adding passes the program alone, which means a new group; properties puts the section last.
  EXPECT_EQ(launched[0].size(), 1u);
  EXPECT_EQ(launched[1].back(), section);
  EXPECT_NE(launched[1].front().find("program/procgrped"), std::string::npos);

  {
    // An editor of another process holds the group.
    const fs::path marker = Install() / "probe.marker";
    auto probe = Start("forms_instance_probe",
                       {"--name", std::string(kProcMonGrpLockPrefix) + section, "--marker", marker.string()});
    // The marker says "owner" once the probe holds the lock. Deleting earlier would race with it
    // and could succeed.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(marker) && ReadFileBytes(marker).find("owner") != std::string::npos; },
                        std::chrono::seconds(30)));
    BoxAnswerer boxes;
    fm->btnDelGrp->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("webは編集中のため，削除することができません"));
    EXPECT_EQ(fm->lvMonGrp->topLevelItemCount(), 1);
    // The lock has to be free again before the second delete below can go through.
    probe->Terminate(5000, SIGTERM);
  }
  // The process list asks nothing.
  BoxAnswerer boxes;
  fm->btnDelGrp->click();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(fm->lvMonGrp->topLevelItemCount(), 0);
  // The group was saved with a schedule, which lives in a file of its own and must go with the
  // group.
  EXPECT_FALSE(fs::exists(fs::path(Lib("ProcMon")) / ("SCH" + section + ".sch")));
}

TEST_F(HoldListTest, SecondProcessBringsTheFirstForwardAndReloadIsAnswered) {
  // Kept in procs_ so that TearDown ends it even when an assertion leaves the test early.
  procs_.push_back(Start("drvgrplist", {}));
  // Waits until the first instance can receive messages; a second one started sooner might find
  // nobody to bring forward.
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver(std::string(kDrvMonMainLock)); },
                      std::chrono::seconds(30)));
  auto second = Start("drvgrplist", {});
  auto st = second->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_TRUE(procs_[0]->IsRunning());
  // The 1 is the running list's own reply to the message.
  EXPECT_EQ(TKorvCliIpc::Send(std::string(kDrvMonMainLock), KORV_IPC_RELOAD, 0), 1);
  EXPECT_TRUE(procs_[0]->IsRunning());
}


TEST_F(HoldListTest, ReloadKeepsTheSelectionAndCopyOntoAnOpenGroupIsRefused) {
  std::string target;
  for (const char* id : {"alpha", "beta"}) {
    TKorvStoreTurn turn(kDrvMonRecord);  // one writer: its load and save in one turn
    TKorvDrvmonGrp g(Lib("DrvMon"));
    g.Id = id;
    g.Save();
    target = g.Section;  // beta's
  }
  auto fm = Window(TKorvHoldListKind::ForDrivers(), KORV_SERVICE_STOPPED);
  ASSERT_EQ(fm->lvMonGrp->topLevelItemCount(), 2);
  // Row 1 is beta, the group that target names after the loop.
  fm->lvMonGrp->setCurrentItem(fm->lvMonGrp->topLevelItem(1));
  {
    // What an editor's save leaves: another comment, then the reload.
    TKorvStoreTurn turn(kDrvMonRecord);  // one writer: its load and save in one turn
    TKorvDrvmonGrp g(Lib("DrvMon"));
    g.Load(target);
    g.Comment = "changed";
    g.Save();
  }
  // The same call that the program makes on a reload message. The current item is fetched anew
  // afterwards, since the reload may replace the rows.
  fm->RefreshGroupList();
  ASSERT_TRUE(fm->lvMonGrp->currentItem());
  EXPECT_EQ(fm->lvMonGrp->currentItem()->text(0), U("beta"));
  EXPECT_EQ(fm->lvMonGrp->currentItem()->text(1), U("changed"));

  const fs::path marker = Install() / "probe.marker";
  procs_.push_back(Start("forms_instance_probe",
                         {"--name", std::string(kDrvMonGrpLockPrefix) + target, "--marker", marker.string()}));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker) && ReadFileBytes(marker).find("owner") != std::string::npos; },
                      std::chrono::seconds(30)));
  fm->lvMonGrp->setCurrentItem(fm->lvMonGrp->topLevelItem(0));
  // Taken before the copy, to show that a refusal leaves the group file unchanged to the byte.
  const std::string before = ReadFileBytes(fs::path(Lib("DrvMon")) / "DrvMon.dat");
  DialogDriver driver;
  // Registered before the trigger, because the copy dialog is modal and the handler runs while it
  // is open. A refused OK leaves it visible, so Cancel is needed to end it.
  driver.Expect("fmDrvmonCopy", [&](QWidget* w) {
    auto* dlg = static_cast<TfmMonCopy*>(w);
    dlg->edtCopyTo->setText(U("beta"));
    dlg->btnOK->click();
    EXPECT_TRUE(dlg->isVisible());
    dlg->btnCancel->click();
  });
  // Yes answers the first box; the second is the refusal, which says that the group is being
  // edited.
  BoxAnswerer boxes({"btnYes"});
  fm->pmnCopy->trigger();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_NE(boxes.seen[1].text.indexOf(U("編集中")), -1) << boxes.seen[1].text.toStdString();
  EXPECT_EQ(ReadFileBytes(fs::path(Lib("DrvMon")) / "DrvMon.dat"), before);
}


TEST_F(HoldListTest, CommonSettingsWriteIntervalWaitTimeAndTypes) {
  for (bool drivers : {true, false}) {
    auto fm = Window(drivers ? TKorvHoldListKind::ForDrivers() : TKorvHoldListKind::ForProcesses(),
                     KORV_SERVICE_STOPPED);
    DialogDriver driver;
    driver.Expect("fmMonProp", [&](QWidget* w) {
      auto* dlg = static_cast<TfmMonProp*>(w);
      ASSERT_TRUE(dlg->udMonInterval);
      // Nothing has been saved yet, so 60 is the interval the dialog starts with.
      EXPECT_EQ(dlg->udMonInterval->Position(), 60);
      EXPECT_EQ(dlg->udWaitTime != nullptr, drivers);
      dlg->udMonInterval->SetPosition(45);
      // Only the driver kind has a wait time; the pointer is null for processes. Zero is a real
      // value and is written as MonWaitTime=0, not left out.
      if (dlg->udWaitTime) dlg->udWaitTime->SetPosition(0);
      dlg->optSchSet->setChecked(true);
      dlg->btnOK->click();
    });
    fm->btnMonProp->click();
    ASSERT_TRUE(driver.Done());
    const fs::path dat = drivers ? fs::path(Lib("DrvMon")) / "DrvMon.dat" : fs::path(Lib("ProcMon")) / "ProcMon.dat";
    // The first save creates the common section with all its keys, including CalendarType, which
    // the test never touched.
    EXPECT_EQ(ReadFileBytes(dat), drivers ? "[_$DrvMonCmn]\r\nMonitorInterval=45\r\nCalendarType=0\r\nScheduleType=1\r\n"
                                            "MonWaitTime=0\r\n"
                                          : "[_$ProcMonCmn]\r\nMonitorInterval=45\r\nCalendarType=0\r\nScheduleType=1\r\n");
  }
}

}  // namespace
