// The power monitor list window driven as a person would: the groups sorted
// with their count, the 60-group limit, the listing's bytes, delete refused
// while a real editor process holds the group, the hold dialog's moves
// stored in the hold list; a second real list process ending at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <filesystem>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "Pwrmondat.h"
#include "kobjlib.h"
#include "forms_test_support.h"
#include "korv/forms/calmain.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/MonProp.h"
#include "korv/powerlist/change.h"
#include "korv/powerlist/pwrmon.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "korvpowermon/service.h"
#include "svcctllib.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

// Expected captions are stored in this source as UTF-8 bytes, so they are decoded explicitly
// before being compared with the QStrings the widgets return.
QString U(const char* s) { return QString::fromUtf8(s); }

// Launches a program from the build with args placed after its path in argv. The offscreen
// platform lets Qt programs run without a display, and both outputs are discarded. A failed spawn
// is recorded as a non-fatal failure and yields a null pointer, which TearDown skips.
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

// True only when the state could be read and is "running". An unreadable state counts as not
// running here, the opposite of how the hold dialog treats it, so a wait for a stop cannot tell
// the two apart.
bool ServiceRunning() {
  KorvServiceStatus st{};
  uint32_t err = 0;
  return KorvGetSrvcStatus(&st, &err) && st.dwCurrentState == KORV_SERVICE_RUNNING;
}

// Fixture that gives each test an empty group folder and owns the processes it starts. TKorvRegDat
// is reset on both sides of a test, and a test that creates a korvinit installation must reset it
// again before asking for paths.
class PowerList : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "PowerMon";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // Tests that stop early on a failed ASSERT leave their editors or service running; they are
    // ended here, before the base class tears the installation down.
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // Saves a group with one host and returns its Section, not its Id. The Section is what the
  // editor takes on its command line and what the group's mutex name is made from, while the
  // windows show the Id.
  std::string AddGroup(const fs::path& folder, const std::string& id, const std::string& comment) {
    TKorvPowermonGrp g(folder.string());
    g.Id = id;
    g.Comment = comment;
    g.Hosts = std::make_unique<TKorvPowermonHostList>();
    auto h = std::make_unique<TKorvPowermonHost>();
    h->HostName = "h";
    // The address comes from the range reserved for documentation, so it stands for no real host.
    h->HostAddr = "192.0.2.1";
    g.Hosts->Add(std::move(h));
    EXPECT_TRUE(g.Save());
    return g.Section;
  }
  // The product service as svcctllib sees it: the wrapper's stand-in.
  void StartService() {
    // The process goes to the end of procs_, so a test can stop the service through procs_.back().
    // The ASSERT below leaves only this helper when it fails; the calling test goes on.
    procs_.push_back(Start("korvanesvc_standin", {}));
    ASSERT_TRUE(WaitFor(ServiceRunning, std::chrono::seconds(30)));
  }
  // Collects the first column from top to bottom as displayed, so a joined string such as "a,b"
  // checks both content and order.
  QStringList Names(QTreeWidget* t) const {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(0);
    return out;
  }
  fs::path folder_;
  // Kept in start order: tests use back() for the process started last and [0] for the first.
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

// The groups are saved as b, then a, so the data file's order differs from the sorted one. That
// lets the window's sorting and the listing's file order be told apart.
TEST_F(PowerList, ListsSortsLimitsAndWritesTheListing) {
  AddGroup(folder_, "b", "second");
  const std::string a = AddGroup(folder_, "a", "first");
  TfmPwrMon fm;
  ASSERT_TRUE(fm.FormCreate());
  std::vector<std::vector<std::string>> started;
  // Replaces the launch of the editor: the arguments are recorded and success is reported, so the
  // clicks below start no process.
  fm.StartEditor = [&](const std::vector<std::string>& args) {
    started.push_back(args);
    return true;
  };
  fm.show();
  QApplication::processEvents();
  EXPECT_EQ(Names(fm.lvMonGrp).join(","), "a,b");
  EXPECT_EQ(fm.lbGrpCount->text(), "2");
  EXPECT_FALSE(fm.btnPropGrp->isEnabled());
  fm.lvMonGrpColumnClick(0);  // the sort column again: descending
  EXPECT_EQ(Names(fm.lvMonGrp).join(","), "b,a");
  // After the switch to descending the rows are b, a, so index 1 is group a, whose Section is
  // expected as the editor's argument below.
  fm.lvMonGrp->topLevelItem(1)->setSelected(true);
  EXPECT_TRUE(fm.btnPropGrp->isEnabled());
  fm.btnPropGrp->click();
  fm.btnAddGrp->click();
  ASSERT_EQ(started.size(), 2u);
  // Properties hands over the selected group's Section; adding passes no argument, which makes the
  // editor begin a new group.
  EXPECT_EQ(started[0], std::vector<std::string>{a});
  EXPECT_TRUE(started[1].empty());

  const fs::path out = Install() / "list.txt";
  fm.btnOutputClick(QString::fromStdString(out.string()), 0);
  // The listing is the data layer's, in CP932 with CR LF.
  const std::string bytes = ReadFileBytes(out);
  EXPECT_NE(bytes.find("\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("[a]"), std::string::npos);
  // A missing "[b]" would also fail here, because find then returns npos, the largest value.
  EXPECT_LT(bytes.find("[b]"), bytes.find("[a]"));  // the data file's order

  // With a and b already there, 58 more make exactly 60, the last count allowed; the next add must
  // be refused.
  for (int i = 0; i < 58; ++i) AddGroup(folder_, "g" + std::to_string(i), "");
  fm.ReloadGroups();
  EXPECT_EQ(fm.lbGrpCount->text(), "60");
  // Emptied so that the check at the end sees only what the refused click did.
  started.clear();
  BoxAnswerer boxes;
  fm.btnAddGrp->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("指定できる稼動状況監視グループ数は、最大 60 グループです。"));
  EXPECT_TRUE(started.empty());
}

TEST_F(PowerList, DeleteRefusesAGroupOpenInARealEditor) {
  const std::string a = AddGroup(folder_, "a", "");
  AddGroup(folder_, "b", "");
  procs_.push_back(Start("powergrped", {a}));
  // A started process does not yet hold its group. The mutex named after the Section shows that
  // the editor has it open, so the delete is tried only after that.
  ASSERT_TRUE(WaitFor([&] { return korv::NamedMutex::Exists(MakePowerMonGroupMutexName(a)); },
                      std::chrono::seconds(30)));
  TfmPwrMon fm;
  ASSERT_TRUE(fm.FormCreate());
  fm.show();
  QApplication::processEvents();
  fm.lvMonGrp->selectAll();
  {
    BoxAnswerer boxes({"btnYes"});
    fm.btnDelGrp->click();
    // Two boxes are expected from one click: the first is answered with Yes, the second names the
    // group being edited.
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("aは編集中のため，削除することができません"));
  }
  // Group b was selected too and open nowhere, yet it stays: one group in use stops the whole
  // deletion.
  EXPECT_EQ(Names(fm.lvMonGrp).join(","), "a,b");
  procs_.back()->Terminate(5000, SIGTERM);
  // The second attempt must wait until the mutex has gone with its holder, or it would be refused
  // again.
  ASSERT_TRUE(WaitFor([&] { return !korv::NamedMutex::Exists(MakePowerMonGroupMutexName(a)); }));
  fm.lvMonGrp->selectAll();
  BoxAnswerer yes({"btnYes"});
  fm.btnDelGrp->click();
  EXPECT_EQ(fm.lvMonGrp->topLevelItemCount(), 0);
  // A newly read list shows that the deletion reached the data file and not just the view.
  TKorvPowermonGrpList list(folder_.string());
  list.LoadCommonSettings();
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(PowerList, HoldDialogStoresEveryMoveInTheHoldList) {
  // The hold dialog works on the service's copy of the groups below "service", not on folder_,
  // which the list window uses.
  const fs::path svc = Install() / "service" / "lib" / "PowerMon";
  fs::create_directories(svc);
  AddGroup(svc, "a", "");
  AddGroup(svc, "b", "");
  AddGroup(svc, "c", "");
  const std::string hold = (Install() / "service" / "powermonrest.dat").string();
  StartService();
  TfmChange dlg(nullptr, Install().string());
  dlg.show();
  QApplication::processEvents();
  EXPECT_EQ(dlg.windowTitle(), U("稼動状況監視の抑止と再開"));
  EXPECT_EQ(Names(dlg.lvRelease).join(","), "a,b,c");
  EXPECT_FALSE(dlg.btnAllRelease->isEnabled());
  dlg.lvRelease->topLevelItem(1)->setSelected(true);
  dlg.btnHold->click();
  EXPECT_EQ(Names(dlg.lvHold).join(","), "b");
  // A new hold file object reads from disk after each move, which proves that the dialog stores at
  // once and not when it closes.
  EXPECT_EQ(TKorvPowermonHoldFile(hold).Load(), std::vector<std::string>{"b"});
  dlg.btnAllHold->click();
  EXPECT_EQ(dlg.lvRelease->topLevelItemCount(), 0);
  EXPECT_EQ(TKorvPowermonHoldFile(hold).Load().size(), 3u);
  // A second dialog reads the same set.
  {
    TfmChange again(nullptr, Install().string());
    again.show();
    QApplication::processEvents();
    EXPECT_EQ(again.lvHold->topLevelItemCount(), 3);
  }
  dlg.btnAllRelease->click();
  EXPECT_TRUE(TKorvPowermonHoldFile(hold).Load().empty());
  // With nothing held, the entry itself must be gone from the file, not left behind with an empty
  // value.
  EXPECT_EQ(ReadFileBytes(hold).find("Restrict_Group"), std::string::npos);
  // Just the number of rows is compared, since moved rows are not sorted in; the refresh below
  // brings back the order a,b,c.
  EXPECT_EQ(Names(dlg.lvRelease).size(), 3);
  // Moved rows go to the end of the other list, the last selected first,
  // and the file takes each list from its last row up.
  dlg.btnUpdateClick();
  EXPECT_EQ(Names(dlg.lvRelease).join(","), "a,b,c");
  // Rows 0 and 2 are a and c. Taken from the last one up they arrive as c, a, both in the list and
  // in the file.
  dlg.lvRelease->topLevelItem(0)->setSelected(true);
  dlg.lvRelease->topLevelItem(2)->setSelected(true);
  dlg.btnHold->click();
  EXPECT_EQ(Names(dlg.lvHold).join(","), "c,a");
  EXPECT_EQ(TKorvPowermonHoldFile(hold).Load(), (std::vector<std::string>{"c", "a"}));
  dlg.lvRelease->topLevelItem(0)->setSelected(true);  // every monitored row: all of them
  dlg.btnHold->click();
  EXPECT_EQ(Names(dlg.lvHold).join(","), "c,a,b");
  // The file gets the rows already held first, from the last up, then the moved ones: the held c,a
  // gives a,c, and b follows. The list on screen keeps c,a,b, so the two orders differ on purpose.
  EXPECT_EQ(TKorvPowermonHoldFile(hold).Load(), (std::vector<std::string>{"a", "c", "b"}));
  // Each list sorts by its own header; the other keeps its order.
  dlg.lvHold->header()->sectionClicked(0);
  EXPECT_EQ(Names(dlg.lvHold).join(","), "c,b,a");  // column 0 again: descending
  dlg.lvHold->header()->sectionClicked(0);
  EXPECT_EQ(Names(dlg.lvHold).join(","), "a,b,c");
  // A refresh reads the held set again but not the groups.
  AddGroup(svc, "d", "");
  // d is held in the file, but the dialog read its groups before d was added. The name therefore
  // has no row and must appear in neither list after the refresh.
  TKorvPowermonHoldFile(hold).Store({"b", "d"});
  dlg.btnUpdate->click();
  EXPECT_EQ(Names(dlg.lvHold).join(","), "b");
  EXPECT_EQ(Names(dlg.lvRelease).join(","), "a,c");
}

// The service's state decides whether holds are offered: stopped, the
// lists show the groups but are off until a refresh finds it running; a
// state that cannot be read counts as running.
TEST_F(PowerList, HoldDialogOffersMovesOnlyWhileTheServiceRuns) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  // Must follow the creation of the installation and precede GetInstallDir, so that the paths
  // below are those of the new installation.
  TKorvRegDat::Reset();
  const fs::path svc = fs::path(TKorvRegDat::GetInstallDir()) / "service" / "lib" / "PowerMon";
  fs::create_directories(svc);
  AddGroup(svc, "a", "");
  AddGroup(svc, "b", "");
  const std::string hold = (fs::path(TKorvRegDat::GetInstallDir()) / "service" / "powermonrest.dat").string();
  TKorvPowermonHoldFile(hold).Store({"b"});
  ASSERT_FALSE(ServiceRunning());
  TfmChange dlg(nullptr, TKorvRegDat::GetInstallDir());
  dlg.show();
  QApplication::processEvents();
  EXPECT_EQ(Names(dlg.lvHold).join(","), "b");
  EXPECT_EQ(Names(dlg.lvRelease).join(","), "a");
  // The order here is the order of the names in the joined strings expected below.
  const std::vector<QWidget*> moves{dlg.grpHold, dlg.grpRelease, dlg.lvHold,     dlg.lvRelease,
                                    dlg.btnAllHold, dlg.btnHold, dlg.btnRelease, dlg.btnAllRelease};
  // Qt reports a widget as disabled when its parent is, so this gives what a user could really
  // operate, not each widget's own flag.
  auto enabled = [&] {
    QStringList on;
    for (QWidget* w : moves)
      if (w->isEnabled()) on << w->objectName();
    return on.join(",");
  };
  EXPECT_EQ(enabled(), "");
  EXPECT_TRUE(dlg.btnClose->isEnabled());
  EXPECT_TRUE(dlg.btnUpdate->isEnabled());

  StartService();
  EXPECT_EQ(enabled(), "");  // until a refresh
  dlg.btnUpdate->click();
  // One row is on each side, so both "all" buttons are on. btnHold and btnRelease stay off because
  // no row is selected.
  EXPECT_EQ(enabled(), "grpHold,grpRelease,lvHold,lvRelease,btnAllHold,btnAllRelease");
  dlg.btnAllHold->click();
  EXPECT_EQ(TKorvPowermonHoldFile(hold).Load(), (std::vector<std::string>{"b", "a"}));

  procs_.back()->Terminate(5000, SIGTERM);
  ASSERT_TRUE(WaitFor([] { return !ServiceRunning(); }, std::chrono::seconds(30)));
  dlg.btnUpdate->click();
  EXPECT_EQ(enabled(), "");
  EXPECT_EQ(Names(dlg.lvHold).join(","), "a,b");  // refilled in the data file's order

  // The state cannot be read: the lock file's place is a link loop.
  const fs::path lock = SysRoot() / "run" / "korvanesvc.lock";
  fs::remove(lock);
  // The link's relative target is its own name, so it points to itself and opening it fails,
  // whatever rights the test runs with.
  fs::create_symlink(lock.filename(), lock);
  KorvServiceStatus st{};
  uint32_t err = 0;
  // Makes sure that the call itself fails; otherwise the refresh below would only repeat the
  // stopped case.
  ASSERT_EQ(KorvGetSrvcStatus(&st, &err), 0);
  dlg.btnUpdate->click();
  // The same as with a running service, except that both groups are held now: the monitored list
  // is empty, so lvRelease and btnAllHold are off.
  EXPECT_EQ(enabled(), "grpHold,grpRelease,lvHold,btnAllRelease");
  fs::remove(lock);
}

TEST_F(PowerList, ASecondListProcessEndsAndTheFirstKeepsRunning) {
  procs_.push_back(Start("powerlist", {}));
  // The second process may start only once the first can be found as receiver; otherwise the two
  // would race and either could be the one that ends.
  ASSERT_TRUE(WaitFor([&] { return TKorvCliIpc::FindReceiver(kPowerMonMainMutex); }, std::chrono::seconds(30)));
  auto second = Start("powerlist", {});
  ASSERT_TRUE(WaitFor([&] { return !second->IsRunning(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(procs_[0]->IsRunning());
  // The editor's reload message reaches the running list.
  EXPECT_EQ(TKorvCliIpc::Send(kPowerMonMainMutex, 1, 0), 1);
}

TEST_F(PowerList, CopyRefusesATargetOpenInARealEditorAndCopiesOtherwise) {
  AddGroup(folder_, "src", "from");
  const std::string dst = AddGroup(folder_, "dst", "old");
  // The editor is given the Section, while the copy dialog below is given the Id "dst"; both must
  // lead to the same group for the refusal to happen.
  procs_.push_back(Start("powergrped", {dst}));
  ASSERT_TRUE(WaitFor([&] { return korv::NamedMutex::Exists(MakePowerMonGroupMutexName(dst)); },
                      std::chrono::seconds(30)));
  {
    TfmPwrMonCopy dlg(nullptr, "src", folder_.string());
    dlg.show();
    QApplication::processEvents();
    dlg.edtCopyTo->setText("dst");
    BoxAnswerer boxes({"btnYes"});
    dlg.btnOKClick();
    ASSERT_FALSE(boxes.seen.empty());
    // Other questions may come before the refusal, so only the last box has to speak of editing.
    EXPECT_TRUE(boxes.seen.back().text.contains(U("編集中")));
  }
  // Read again from disk: the old comment proves that the refused copy wrote nothing over the
  // target.
  TKorvPowermonGrp kept(folder_.string());
  kept.Load(dst);
  EXPECT_EQ(kept.Comment, "old");
  procs_.back()->Terminate(5000, SIGTERM);
  TfmPwrMonCopy dlg(nullptr, "src", folder_.string());
  dlg.show();
  QApplication::processEvents();
  dlg.edtCopyTo->setText("new");
  BoxAnswerer none;
  dlg.btnOKClick();
  TKorvPowermonGrpList list(folder_.string());
  list.LoadCommonSettings();
  // The new group's Section is chosen during the copy, so the group is found by its Id first and
  // then loaded by the Section found.
  const TKorvPowermonGrpVItem* made = FindMonGroup(list, "new");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Comment, "from");
  TKorvPowermonGrp copy(folder_.string());
  copy.Load(made->Section);
  // Hosts are loaded in a step of their own after the group; the single host is the one AddGroup
  // gave to the source.
  copy.LoadHostList();
  ASSERT_TRUE(copy.Hosts);
  EXPECT_EQ(copy.Hosts->Count(), 1);
}

TEST_F(PowerList, AHolderKilledWhileHoldingTheHoldListLockFreesItForTheDialog) {
  const fs::path svc = Install() / "service" / "lib" / "PowerMon";
  fs::create_directories(svc);
  AddGroup(svc, "a", "");
  // The pipe orders the two processes: the child writes its byte only after taking the lock, and
  // the parent's read blocks until then.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    korv::kobj::UniqueHandle m = korv::kobj::CreateMutex(kPowerMonRestMutex);
    korv::kobj::MutexLock lock(m.get());
    (void)!write(ready[1], "x", 1);
    // Holds the lock until the kill. SIGKILL runs no destructors, so neither MutexLock nor the
    // handle gives the mutex back in the normal way.
    pause();
    // Leaves without the exit handlers and test framework state copied from the parent by fork.
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  kill(child, SIGKILL);
  // Returns only when the child is dead, so the dialog cannot meet a holder that is still alive.
  waitpid(child, nullptr, 0);
  // Without a running service the dialog's buttons are disabled, and click() on a disabled button
  // does nothing.
  StartService();
  TfmChange dlg(nullptr, Install().string());
  dlg.show();
  QApplication::processEvents();
  BoxAnswerer boxes;
  dlg.btnAllHold->click();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(dlg.lvHold->topLevelItemCount(), 1);
  EXPECT_EQ(TKorvPowermonHoldFile((Install() / "service" / "powermonrest.dat").string()).Load(),
            std::vector<std::string>{"a"});
}


// The common settings dialog of the list on a korvinit installation: its
// checks in order, a calendar type the radios do not know kept, the values
// written to the common section (the ping values as read), the calendar
// file made only through its editor; the service reads what was saved.
TEST_F(PowerList, CommonSettingsAreCheckedStoredAndReadByTheService) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  const fs::path folder = PowerMonSettingsDir();
  AddGroup(folder, "a", "");
  const std::string dat = (folder / "powermon.dat").string();
  {
    // The block ends the ini object's life before the window opens the file. CalendarType 2
    // matches neither radio button; the schedule, interval and port are left out so that the
    // dialog has to show its defaults.
    TKorvMemIniFile ini(dat);
    ini.WriteInteger("_$PowerMonCmn", "CalendarType", 2);
    ini.WriteInteger("_$PowerMonCmn", "PingTimeout", 7);
    ini.WriteInteger("_$PowerMonCmn", "PingRetry", 4);
    ini.WriteInteger("_$PowerMonCmn", "CpuGetCount", 9);
  }
  TfmPwrMon fm;
  ASSERT_TRUE(fm.FormCreate());
  fm.show();
  QApplication::processEvents();
  // Each row holds three inputs, the one warning expected and the field that gets the focus. The
  // first row has all three wrong and expects only the count's warning, which fixes the order
  // count, interval, port. The others test just outside the limits, such as 101 or 65536, and text
  // that is no number.
  const struct {
    const char *count, *interval, *port, *warning, *focus;
  } cases[] = {
      {"0", "0", "0", "CPU使用率取得回数は 1 - 100 の値を指定してください", "edtCPUGetCnt"},
      {"101", "30", "23", "CPU使用率取得回数は 1 - 100 の値を指定してください", "edtCPUGetCnt"},
      {"x", "30", "23", "CPU使用率取得回数は 1 - 100 の値を指定してください", "edtCPUGetCnt"},
      {"100", "0", "0", "CPU使用率取得間隔は 1 - 60 の値を指定してください", "edtCPUGetInterval"},
      {"100", "61", "23", "CPU使用率取得間隔は 1 - 60 の値を指定してください", "edtCPUGetInterval"},
      {"100", "60", "", "電源ユニットのtelnet接続用ポート番号は 1 - 65535 の値を指定してください", "edtAcNetPort"},
      {"100", "60", "65536", "電源ユニットのtelnet接続用ポート番号は 1 - 65535 の値を指定してください", "edtAcNetPort"},
  };
  DialogDriver driver;
  // Registered before the click that opens the dialog, because the click does not return until the
  // dialog has closed.
  driver.Expect("fmMonProp", [&](QWidget* w) {
    auto* d = static_cast<TfmMonProp*>(w);
    EXPECT_EQ(d->windowTitle(), U("稼動状況監視のﾌﾟﾛﾊﾟﾃｨ"));
    EXPECT_FALSE(d->optCalNone->isChecked());
    EXPECT_FALSE(d->optCalSet->isChecked());
    EXPECT_TRUE(d->optSchNone->isChecked());
    EXPECT_FALSE(d->btnSetCal->isEnabled());
    EXPECT_EQ(d->edtCPUGetCnt->text(), "9");
    EXPECT_EQ(d->edtCPUGetInterval->text(), "2");
    EXPECT_EQ(d->edtAcNetPort->text(), "23");
    EXPECT_TRUE(d->optGetComInfoWaySnmp->isChecked());
    EXPECT_EQ(d->edtCPUGetCnt->maxLength(), 3);
    EXPECT_EQ(d->edtCPUGetInterval->maxLength(), 2);
    // Five digits still admit 65536, so the length limit does not replace the range check tested
    // below.
    EXPECT_EQ(d->edtAcNetPort->maxLength(), 5);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.count) + "/" + c.interval + "/" + c.port);
      d->edtCPUGetCnt->setText(c.count);
      d->edtCPUGetInterval->setText(c.interval);
      d->edtAcNetPort->setText(c.port);
      // A new answerer for each case makes the expected count exactly one.
      BoxAnswerer boxes;
      d->btnOK->click();
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.warning));
      EXPECT_EQ(d->focusWidget()->objectName(), c.focus);
      EXPECT_TRUE(d->isVisible());
    }
    EXPECT_EQ(korv::profile::ReadInt(dat, "_$PowerMonCmn", "CpuGetCount", -1), 9);  // nothing stored yet
    d->edtCPUGetCnt->setText("100");
    d->edtCPUGetInterval->setText("60");
    d->edtAcNetPort->setText("2323");
    d->optGetComInfoWayWmi->click();
    // The schedule is switched on but its editor is never opened, so the type is stored as 1 while
    // no schedule file may appear.
    d->optSchSet->click();
    EXPECT_TRUE(d->btnSetSch->isEnabled());
    BoxAnswerer none;
    d->btnOK->click();
    EXPECT_TRUE(none.seen.empty());
  });
  fm.btnMonProp->click();
  ASSERT_TRUE(driver.Done());
  // The fallback of -1 is none of the expected values, so a missing key cannot pass as a stored
  // one.
  auto cmn = [&](const char* key) { return korv::profile::ReadInt(dat, "_$PowerMonCmn", key, -1); };
  EXPECT_EQ(cmn("CalendarType"), 2);
  EXPECT_EQ(cmn("ScheduleType"), 1);
  EXPECT_EQ(cmn("CpuGetCount"), 100);
  EXPECT_EQ(cmn("CpuGetInterval"), 60);
  EXPECT_EQ(cmn("DftAc_NetPort"), 2323);
  EXPECT_EQ(cmn("GetComInfoWay"), 1);
  EXPECT_EQ(cmn("PingTimeout"), 7);
  EXPECT_EQ(cmn("PingRetry"), 4);
  EXPECT_EQ(cmn("MonGroupCount"), 1);
  EXPECT_FALSE(fs::exists(folder / "calpwrmon.000"));
  EXPECT_FALSE(fs::exists(folder / "schpwrmon.000"));
  EXPECT_EQ(Names(fm.lvMonGrp).join(","), "a");

  // The calendar: read from the default at the first press, written on OK.
  driver.Expect("fmMonProp", [&](QWidget* w) {
    auto* d = static_cast<TfmMonProp*>(w);
    EXPECT_EQ(d->edtAcNetPort->text(), "2323");
    EXPECT_TRUE(d->optGetComInfoWayWmi->isChecked());
    d->optCalSet->click();
    // Registered from inside the running handler, since the calendar window opens within the
    // button click that follows.
    driver.Expect("fmCalMain", [](QWidget* c) { static_cast<TfmCalMain*>(c)->btnOK->click(); });
    d->btnSetCal->click();
    d->btnOK->click();
  });
  fm.btnMonProp->click();
  ASSERT_TRUE(driver.Done());
  EXPECT_EQ(cmn("CalendarType"), 1);
  // The calendar was confirmed without a change, so its file must equal the default byte for byte.
  EXPECT_EQ(ReadFileBytes(folder / "calpwrmon.000"),
            ReadFileBytes(fs::path(TKorvRegDat::GetCalenderDir()) / "calgrp.000"));

  // The service's copy as alertcore makes it, read by powermonsvc's loader
  // while the product service runs.
  const fs::path svc = fs::path(TKorvRegDat::GetInstallDir()) / "service" / "lib" / "PowerMon";
  fs::create_directories(svc);
  fs::copy_file(folder / "powermon.dat", svc / "powermon.dat", fs::copy_options::overwrite_existing);
  StartService();
  korv::powermon::PowerMonitorService service;
  ASSERT_TRUE(service.Init());
  service.LoadSettings();
  EXPECT_EQ(service.Measure().cpuGetCount, 100);
  EXPECT_EQ(service.Measure().cpuGetInterval, 60);
  EXPECT_EQ(service.Defaults().deviceNetPort, 2323);
  EXPECT_EQ(service.Defaults().getComInfoWay, 1);
  EXPECT_EQ(service.Defaults().calendarType, 1);
  EXPECT_EQ(service.Defaults().scheduleType, 1);
  // The stored timeout is in seconds and the service reports milliseconds: 7 becomes 7000.
  EXPECT_EQ(service.PingTimeoutMs(), 7000);
  EXPECT_EQ(service.PingRetry(), 4);
}

}  // namespace
