// The disk monitor group editor driven as a person would, on an installation
// the real korvinit made; the drives come from the class library's reader
// over a mount table that names real folders, so their sizes are measured.
// Real diskgrped and disklist processes for the edit lock and the reload.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <set>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "cmdqueue.h"
#include "devsim/devsim.h"
#include "forms_test_support.h"
#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/diskgrped/Kvdskgrpprop.h"
#include "korv/diskgrped/Kvdsklevnet.h"
#include "korv/diskgrped/Kvdsklevcmd.h"
#include "korv/diskgrped/Kvdsklevrly.h"
#include "korv/disklist/Kvdskmon.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/mailprop.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/loopvolume.h"
#include "korv/test/nondefault.h"
#include "korv/test/snapshot.h"
#include "korvrecords/mrb.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

QString U(const char* s) { return QString::fromUtf8(s); }

std::unique_ptr<korv::Process> Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program[0] == '/' ? program : korv::test::BuiltProgram(program).string()};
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

class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(inst_->Install()));
    // Two mounts: the installation as a RAM disk and its temp folder as a
    // fixed drive, besides a network share that must not be offered.
    data_ = inst_->Install() / "lib";
    other_ = inst_->Base();
    mountinfo_ = inst_->Base() / "mountinfo";
    std::ofstream(mountinfo_) << "22 1 0:20 / " << data_.string() << " rw,relatime - tmpfs tmpfs rw\n"
                              << "23 1 8:1 / " << other_.string() << " rw,relatime - ext4 /dev/sda1 rw\n"
                              << "24 1 0:40 / /mnt/share rw - nfs4 srv:/share rw\n";
  }
  void TearDown() override {
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    inst_.reset();
  }
  fs::path Dat() const { return inst_->Install() / "lib" / "DiskcapMon" / "DiskcapMon.dat"; }
  // Not the installation's model (1, which takes no request target): one
  // that offers 発信依頼先, for the cases that edit it.
  static void OfferRequestTargets() {
    ASSERT_TRUE(korv::test::UseProductModel(2));
    TKorvRegDat::Reset();
    TKorvRegDat().Load();
  }
  std::unique_ptr<TfmDskMonGrp> Open(const std::vector<std::string>& args) {
    auto fm = std::make_unique<TfmDskMonGrp>();
    const std::string info = mountinfo_.string();
    fm->ReadDrives = [info] { return korv::drives::ListMonitorDrives(info, "/nonexistent-sys"); };
    fm->NotifyWindow = [this] { ++notified_; };
    EXPECT_TRUE(fm->FormCreate(args));
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  static QTreeWidgetItem* Row(TfmDskMonGrp& fm, const fs::path& mount) {
    for (int i = 0; i < fm.lvDiskMonList->topLevelItemCount(); ++i)
      if (fm.lvDiskMonList->topLevelItem(i)->text(0) == QString::fromStdString(mount.string()))
        return fm.lvDiskMonList->topLevelItem(i);
    return nullptr;
  }
  // A new group on the RAM disk, saved; its section.
  std::string SaveNewGroup(const char* name) {
    auto fm = Open({});
    fm->edtGrpName->setText(U(name));
    DialogDriver driver;
    driver.Expect("fmDskProp", [](QWidget* w) { static_cast<TfmDskProp*>(w)->btnOK->click(); });
    Row(*fm, data_)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(driver.Done());
    fm->btnOK->click();
    EXPECT_EQ(fm->result(), QDialog::Accepted);
    return fm->Group()->Section;
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  fs::path data_, other_, mountinfo_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
  int notified_ = 0;
};

TEST_F(Editor, NewGroupOnATickedDriveIsSavedAndReadBack) {
  ASSERT_FALSE(fs::exists(Dat()));
  auto fm = Open({});
  EXPECT_EQ(fm->windowTitle(), U("ﾃﾞｨｽｸ容量監視 - 新規"));
  // Network shares are never offered.
  ASSERT_EQ(fm->lvDiskMonList->topLevelItemCount(), 2);
  EXPECT_FALSE(fm->btnPropDisk->isEnabled());
  fm->edtGrpName->setText(U("データ領域"));
  fm->edtGrpComment->setText(U("RAM ディスク"));
  fm->edtInterval->setText("5");
  fm->cbxIntervalType->setCurrentIndex(1);
  // The first tick opens the threshold dialog at once; its defaults are taken.
  DialogDriver driver;
  int64_t shownThreshold = -1;
  driver.Expect("fmDskProp", [&](QWidget* w) {
    auto* dlg = static_cast<TfmDskProp*>(w);
    shownThreshold = dlg->edtLimitRate->text().toLongLong();
    dlg->btnOK->click();
  });
  Row(*fm, data_)->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(shownThreshold, 90);
  EXPECT_TRUE(fm->btnPropDisk->isEnabled());
  // Ticking the other drive unticks the first: one drive per group.
  Row(*fm, other_)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(Row(*fm, data_)->checkState(0), Qt::Unchecked);
  Row(*fm, data_)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(Row(*fm, other_)->checkState(0), Qt::Unchecked);
  fm->btnOK->click();
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  EXPECT_EQ(notified_, 1);
  const std::string section = fm->Group()->Section;
  ASSERT_EQ(section.size(), 4u);

  TKorvDiskcapmonGrp back(TKorvRegDat::GetDiskcapMonDir());
  back.Load(section);
  EXPECT_EQ(back.Id, "データ領域");
  EXPECT_EQ(back.Comment, "RAM ディスク");
  EXPECT_EQ(back.RootPath, data_.string());
  EXPECT_EQ(back.FileSystem, "tmpfs");
  EXPECT_EQ(back.DriveType, kDriveRamDisk);
  const auto drives = korv::drives::ListMonitorDrives(mountinfo_.string(), "/nonexistent-sys");
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(back.TotalVolMB, static_cast<int64_t>(diskgrped::TotalMBOf(drives[0])));
  EXPECT_EQ(back.MonitorInterval, 5);
  EXPECT_EQ(back.MonitorIntervalType, 1);
  EXPECT_EQ(back.DiskcapMonType, 1);
  EXPECT_EQ(back.DiskcapMonBy, 0);
  EXPECT_EQ(back.DiskcapLimitLev0, 90);
  EXPECT_EQ(back.DiskcapLimitLev3, 80);
  EXPECT_EQ(back.DiskcapLimitLev1, 60);

  // Opened again, the stored drive is ticked and the name cannot change.
  auto again = Open({section});
  EXPECT_EQ(again->windowTitle(), U("ﾃﾞｨｽｸ容量監視 - データ領域"));
  EXPECT_TRUE(again->edtGrpName->isReadOnly());
  ASSERT_NE(Row(*again, data_), nullptr);
  EXPECT_EQ(Row(*again, data_)->checkState(0), Qt::Checked);
  EXPECT_TRUE(again->btnPropDisk->isEnabled());
}

// The editor as it starts offers this machine's volumes and nothing else:
// no RAM or pseudo file system (/dev/shm, /sys/fs/cgroup), no bind mount.
TEST_F(Editor, OffersTheMachinesVolumesOnly) {
  auto fm = std::make_unique<TfmDskMonGrp>();
  fm->NotifyWindow = [] {};
  ASSERT_TRUE(fm->FormCreate({}));
  std::set<std::string> rows, volumes;
  for (int i = 0; i < fm->lvDiskMonList->topLevelItemCount(); ++i)
    rows.insert(fm->lvDiskMonList->topLevelItem(i)->text(0).toStdString());
  for (const auto& d : korv::drives::ListVolumes()) volumes.insert(d.rootPath);
  EXPECT_EQ(rows, volumes);
  EXPECT_TRUE(rows.count("/"));
  for (const auto& d : korv::drives::ListMonitorDrives())
    if (d.driveType != kDriveFixed || d.bindMount) EXPECT_FALSE(rows.count(d.rootPath)) << d.rootPath;
  for (const char* pseudo : {"/dev/shm", "/sys/fs/cgroup"}) EXPECT_FALSE(rows.count(pseudo)) << pseudo;
}

// On the installation korvinit made (no definition file yet), a new group
// with every page set writes the definition file and its folder and
// nothing else: the other files and the registry export stay as they were.
TEST_F(Editor, NewGroupOnAFreshInstallationChangesNothingElse) {
  auto registry = [this] {
    const std::string file = (inst_->Base() / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft", file), korv::reg::Status::Ok);
    std::string bytes = ReadFileBytes(file);
    fs::remove(file);
    return bytes;
  };
  auto files = [this] {
    return korv::test::TakeTree(inst_->Install(), {.skip = {"log/"}});
  };
  ASSERT_FALSE(fs::exists(Dat()));
  const std::string regBefore = registry();
  const auto filesBefore = files();
  ASSERT_TRUE(filesBefore.count("lib/Network/network.dat"));
  auto fm = Open({});
  fm->edtGrpName->setText(U("新規"));
  {
    DialogDriver driver;
    driver.Expect("fmDskProp", [](QWidget* w) { static_cast<TfmDskProp*>(w)->btnOK->click(); });
    Row(*fm, data_)->setCheckState(0, Qt::Checked);
  }
  fm->chkSendNet->click();
  fm->edtNetID->setText("0001");
  fm->chkSendPLamp->click();
  fm->edtPlampRemotePass->setText("pw");
  fm->chkExeCmd->click();
  fm->edtCmdName->setText("/bin/true");
  fm->btnAddCmd->click();
  fm->chkMsgSend->click();
  BoxAnswerer boxes;
  fm->btnOK->click();
  ASSERT_EQ(fm->result(), QDialog::Accepted) << (boxes.seen.empty() ? "" : boxes.seen[0].text.toStdString());
  ASSERT_TRUE(fs::exists(Dat()));
  auto after = files();
  EXPECT_EQ(after.erase("lib/DiskcapMon/DiskcapMon.dat"), 1u);
  EXPECT_EQ(after, filesBefore);
  EXPECT_EQ(registry(), regBefore);
}

// Checks of the general page and of OK: the message, and nothing written.
TEST_F(Editor, ChecksRefuseWithTheirMessagesAndWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(TfmDskMonGrp&)> edit;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no drive", [](TfmDskMonGrp& fm) { fm.edtGrpName->setText("a"); }, "監視するディスクを選択してください"},
      {"interval not digits",
       [](TfmDskMonGrp& fm) { fm.edtInterval->setText("1x"); }, "監視間隔は半角数字を指定してください"},
      {"interval past the kind's largest",
       [](TfmDskMonGrp& fm) {
         fm.cbxIntervalType->setCurrentIndex(4);
         fm.cbxIntervalTypeChange();
         fm.edtInterval->setText("9");
       },
       "監視間隔は1 - 5 の値を指定してください"},
      {"blank name", [](TfmDskMonGrp& fm) { fm.edtGrpName->setText("   "); }, "名称を指定して下さい"},
      {"reserved character", [](TfmDskMonGrp& fm) { fm.edtGrpName->setText("a/b"); },
       "ディスク容量監視グループの名称が不正です"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fm = Open({});
    if (std::string(c.what) != "no drive") {
      fm->edtGrpName->setText("g");
      DialogDriver driver;
      driver.Expect("fmDskProp", [](QWidget* w) { static_cast<TfmDskProp*>(w)->btnOK->click(); });
      Row(*fm, data_)->setCheckState(0, Qt::Checked);
    }
    c.edit(*fm);
    BoxAnswerer boxes;
    fm->btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    EXPECT_TRUE(fm->isVisible());
    EXPECT_FALSE(fs::exists(Dat()));
  }
}

TEST_F(Editor, CancelWritesNothing) {
  const std::string section = SaveNewGroup("既存");
  const std::string before = ReadFileBytes(Dat());
  auto fm = Open({section});
  fm->edtGrpComment->setText("changed");
  fm->btnCancel->click();
  EXPECT_EQ(ReadFileBytes(Dat()), before);
}

TEST_F(Editor, SecondProcessOfAGroupShowsItIsBeingEdited) {
  const std::string section = SaveNewGroup("編集中");
  procs_.push_back(Start("diskgrped", {section}));
  ASSERT_TRUE(WaitFor([&] { return korv::NamedMutex::Exists("KorvaneDiskcapMonMutex_Grp_" + section); },
                      std::chrono::seconds(30)));
  TfmDskMonGrp second;
  BoxAnswerer boxes;
  EXPECT_FALSE(second.FormCreate({section}));
  EXPECT_EQ(second.ExitCode(), kDskGrpEdExitLocked);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("現在編集中です"));
  EXPECT_TRUE(procs_[0]->IsRunning());
  // Not a section name: refused before any lock is touched.
  TfmDskMonGrp odd;
  BoxAnswerer oddBoxes;
  EXPECT_FALSE(odd.FormCreate({"../x"}));
  EXPECT_EQ(odd.ExitCode(), kDskGrpEdExitLoadFailed);
}

// A new group named like an existing one: No keeps the editor open with
// nothing written; Yes replaces the existing group in its own section; an
// existing group open in another real diskgrped is not overwritten.
TEST_F(Editor, NewGroupWithAnExistingNameAsksBeforeItOverwrites) {
  const std::string section = SaveNewGroup("同名");
  const std::string other = SaveNewGroup("別");
  const std::string before = ReadFileBytes(Dat());
  auto fm = Open({});
  fm->edtGrpName->setText(U("同名"));
  fm->edtGrpComment->setText(U("新しい方"));
  {
    DialogDriver driver;
    driver.Expect("fmDskProp", [](QWidget* w) {
      auto* dlg = static_cast<TfmDskProp*>(w);
      dlg->edtLimitRate->setText("85");
      dlg->btnOK->click();
    });
    Row(*fm, other_)->setCheckState(0, Qt::Checked);
  }
  {
    BoxAnswerer no({"btnNo"});
    fm->btnOK->click();
    ASSERT_EQ(no.seen.size(), 1u);
    EXPECT_EQ(no.seen[0].text, U("同一名称のグループが存在します。\n上書きしますか?"));
    EXPECT_EQ(no.seen[0].defaultButton, "btnNo");
    EXPECT_TRUE(fm->isVisible());
    EXPECT_EQ(ReadFileBytes(Dat()), before);
    EXPECT_TRUE(fm->Group()->Section.empty());
  }
  {
    // Open in another process: refused after the question.
    auto held = Start("diskgrped", {section});
    ASSERT_TRUE(WaitFor([&] { return korv::NamedMutex::Exists("KorvaneDiskcapMonMutex_Grp_" + section); },
                        std::chrono::seconds(30)));
    BoxAnswerer yes({"btnYes"});
    fm->btnOK->click();
    ASSERT_EQ(yes.seen.size(), 2u);
    EXPECT_EQ(yes.seen[1].text, U("同名の情報は編集中のため，上書きできません"));
    EXPECT_TRUE(fm->isVisible());
    EXPECT_EQ(ReadFileBytes(Dat()), before);
    EXPECT_TRUE(fm->Group()->Section.empty());
    held->Terminate(5000, SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return !korv::NamedMutex::Exists("KorvaneDiskcapMonMutex_Grp_" + section); },
                        std::chrono::seconds(30)));
  }
  BoxAnswerer yes({"btnYes"});
  fm->btnOK->click();
  ASSERT_EQ(yes.seen.size(), 1u);
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  EXPECT_EQ(fm->Group()->Section, section);
  TKorvDiskcapmonGrpList list(TKorvRegDat::GetDiskcapMonDir());
  list.LoadGroups();
  EXPECT_EQ(list.Count(), 2);
  TKorvDiskcapmonGrp back(TKorvRegDat::GetDiskcapMonDir());
  back.Load(section);
  EXPECT_EQ(back.Comment, "新しい方");
  EXPECT_EQ(back.RootPath, other_.string());
  EXPECT_EQ(back.DiskcapLimitLev0, 85);
  TKorvDiskcapmonGrp untouched(TKorvRegDat::GetDiskcapMonDir());
  untouched.Load(other);
  EXPECT_EQ(untouched.Id, "別");
  EXPECT_EQ(untouched.RootPath, data_.string());
}

std::string ReadAll(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? ReadFileBytes(p) : std::string();
}

// The list window's receiver (the frame's probe program under its name)
// gets message 1124 with wParam 1 after OK, and nothing after cancel.
TEST_F(Editor, TheListWindowGetsTheReloadAfterOkOnly) {
  const std::string section = SaveNewGroup("通知");
  const fs::path marker = inst_->Base() / "window.marker";
  procs_.push_back(Start("forms_instance_probe", {"--name", "KorvaneDiskcapMonMutex_Main", "--marker", marker.string()}));
  ASSERT_TRUE(WaitFor([&] { return ReadAll(marker).find("owner") != std::string::npos; }, std::chrono::seconds(30)));
  auto real = [&] {
    auto fm = std::make_unique<TfmDskMonGrp>();
    const std::string info = mountinfo_.string();
    fm->ReadDrives = [info] { return korv::drives::ListMonitorDrives(info, "/nonexistent-sys"); };
    EXPECT_TRUE(fm->FormCreate({section}));
    fm->show();
    return fm;
  };
  real()->btnCancel->click();
  auto fm = real();
  fm->edtGrpComment->setText("reload");
  fm->btnOK->click();
  ASSERT_TRUE(WaitFor([&] { return ReadAll(marker).find("reload") != std::string::npos; })) << ReadAll(marker);
  const std::string m = ReadAll(marker);
  EXPECT_NE(m.find("msg 1 0"), std::string::npos) << m;
  size_t n = 0;
  for (size_t at = m.find("msg "); at != std::string::npos; at = m.find("msg ", at + 1)) ++n;
  EXPECT_EQ(n, 1u) << m;
}

// Statistics only: it needs the statistics record, forces used-capacity
// monitoring and an interval of hours or more, and keeps the other pages shut.
TEST_F(Editor, StatisticsOnlyNeedsTheRecordAndKeepsTheOtherPagesShut) {
  auto fm = Open({});
  {
    BoxAnswerer boxes;
    fm->chkRecordOnly->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.startsWith(U("ディスク使用状況を統計情報として出力する場合、")));
    EXPECT_FALSE(fm->chkRecordOnly->isChecked());
  }
  ASSERT_TRUE(korv::test::RecordsOn("DiskcapMon2"));
  fm->cbxMonType->setCurrentIndex(0);
  fm->edtInterval->setText("5");
  fm->cbxIntervalType->setCurrentIndex(0);
  {
    BoxAnswerer boxes;
    fm->chkRecordOnly->click();
    EXPECT_TRUE(boxes.seen.empty());
  }
  ASSERT_TRUE(fm->chkRecordOnly->isChecked());
  EXPECT_EQ(fm->cbxMonType->currentIndex(), 1);
  EXPECT_FALSE(fm->cbxMonType->isEnabled());
  EXPECT_EQ(fm->edtInterval->text(), "1");
  EXPECT_EQ(fm->cbxIntervalType->currentIndex(), 3);
  fm->Page->setCurrentWidget(fm->tabNet);
  EXPECT_EQ(fm->Page->currentWidget(), fm->tabCommon);
  // No threshold dialog on the first tick while statistics only.
  Row(*fm, data_)->setCheckState(0, Qt::Checked);
  EXPECT_FALSE(fm->btnPropDisk->isEnabled());
  fm->edtGrpName->setText("stat");
  fm->cbxIntervalType->setCurrentIndex(1);
  BoxAnswerer boxes;
  fm->btnOK->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("統計情報のみを出力する場合、秒毎・分毎の監視はできません"));
  EXPECT_FALSE(fs::exists(Dat()));
}

// The threshold dialog: bounds by kind and drive, the refusal naming them,
// the level order, and cancel leaving the setting as it was.
TEST_F(Editor, ThresholdDialogBoundsOrderAndCancel) {
  const auto drives = korv::drives::ListMonitorDrives(mountinfo_.string(), "/nonexistent-sys");
  ASSERT_EQ(drives.size(), 2u);
  korv::drives::MonitorDrive system = drives[0];
  system.systemDrive = true;
  TKorvDiskcapmonGrp group(TKorvRegDat::GetDiskcapMonDir());
  struct Case {
    int kind;
    bool systemDrive;
    const char* refused;
    const char* message;
  };
  const Case cases[] = {
      {1, true, "91", "しきい値は 1 - 90 の値を指定してください"},
      {1, false, "100", "しきい値は 1 - 99 の値を指定してください"},
      {0, true, "9", "しきい値は 10 - 99 の値を指定してください"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TKorvDiskcapSetting setting(c.kind, 0, group);
    setting.SetDefaults(c.systemDrive ? system : drives[0]);
    TfmDskProp dlg(nullptr, c.systemDrive ? system : drives[0], &setting);
    dlg.show();
    dlg.edtLimitRate->setText(U(c.refused));
    BoxAnswerer boxes;
    dlg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    EXPECT_TRUE(dlg.isVisible());
  }
  TKorvDiskcapSetting setting(1, 0, group);
  setting.SetDefaults(drives[0]);
  {
    TfmDskProp dlg(nullptr, drives[0], &setting);
    dlg.show();
    // Used capacity: level 1 dragged above level 2 snaps back onto it.
    dlg.trkLevel[1]->setValue(75);
    EXPECT_EQ(dlg.trkLevel[1]->value(), 70);
    dlg.trkLevel[3]->setValue(50);
    EXPECT_EQ(dlg.trkLevel[2]->value(), 50);
    EXPECT_EQ(dlg.trkLevel[1]->value(), 50);
    // "abc" left in the rate box goes back to the default without a message.
    dlg.edtLimitRate->setText("abc");
    BoxAnswerer boxes;
    dlg.edtLimitRateExit();
    EXPECT_EQ(dlg.edtLimitRate->text(), "90");
    EXPECT_TRUE(boxes.seen.empty());
    dlg.btnCancel->click();
  }
  EXPECT_EQ(setting.Level[0], 90);
  EXPECT_EQ(setting.Level[1], 60);
  EXPECT_EQ(setting.Level[2], 70);
  EXPECT_EQ(setting.Level[3], 80);
  TfmDskProp dlg(nullptr, drives[0], &setting);
  dlg.show();
  dlg.edtLimitRate->setText("95");
  dlg.edtLimitRateExit();
  dlg.trkLevel[3]->setValue(85);
  dlg.btnOK->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(setting.Level[0], 95);
  EXPECT_EQ(setting.Level[3], 85);
}

// The net page: the standard setting and the occasions saved as shown, an
// occasion's own nets through its dialog (cancel keeps them), and shown again.
TEST_F(Editor, NetPageIsSavedWithTheOccasionsAndShownAgain) {
  OfferRequestTargets();
  auto fm = Open({});
  fm->edtGrpName->setText("net");
  {
    DialogDriver driver;
    driver.Expect("fmDskProp", [](QWidget* w) { static_cast<TfmDskProp*>(w)->btnOK->click(); });
    Row(*fm, data_)->setCheckState(0, Qt::Checked);
  }
  fm->Page->setCurrentWidget(fm->tabNet);
  ASSERT_EQ(fm->Page->currentWidget(), fm->tabNet);
  EXPECT_FALSE(fm->edtNetID->isEnabled());
  fm->chkSendNet->click();
  EXPECT_TRUE(fm->edtNetID->isEnabled());
  fm->edtNetID->setText("0001,002/0100");
  fm->edtNetNotifyID->setText("0000");
  fm->edtSenderAddr->setText("n#10.0.0.1:8000");
  // A new group notifies on some occasions already: only two here.
  for (QCheckBox* c : fm->cbxNetLev) c->setChecked(false);
  fm->cbxNetLev[0]->click();  // threshold reach, standard setting
  fm->cbxNetLev[3]->click();  // level 1 return
  fm->optNetLevEach[3]->click();
  ASSERT_TRUE(fm->btnNetLev[3]->isEnabled());
  {
    DialogDriver driver;
    driver.Expect("fmLevNet", [](QWidget* w) {
      auto* dlg = static_cast<TfmLevNet*>(w);
      dlg->edtNetID->setText("0007");
      dlg->btnCancel->click();
    });
    fm->btnNetLev[3]->click();
    EXPECT_TRUE(fm->Group()->Levels.Item(3).NetIDList.empty());
  }
  {
    DialogDriver driver;
    QString caption;
    driver.Expect("fmLevNet", [&caption](QWidget* w) {
      auto* dlg = static_cast<TfmLevNet*>(w);
      caption = dlg->lbLevName->text();
      dlg->edtNetID->setText("0005");
      dlg->edtNetNotifyID->setText("1234");
      dlg->btnOK->click();
    });
    fm->btnNetLev[3]->click();
    EXPECT_EQ(caption, U("ﾚﾍﾞﾙ1：監視値以前に戻った時"));
  }
  fm->btnOK->click();
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  const std::string section = fm->Group()->Section;
  TKorvDiskcapmonGrp back(TKorvRegDat::GetDiskcapMonDir());
  back.Load(section);
  EXPECT_TRUE(back.UseNet);
  EXPECT_EQ(back.NetIDList, (std::vector<std::string>{"0001", "002/0100"}));
  EXPECT_EQ(back.NetNotifyID, "0000");
  EXPECT_EQ(back.NetSenderAddr, "n#10.0.0.1");
  EXPECT_EQ(back.NetSenderPort, "8000");
  EXPECT_TRUE(back.Levels.Of(0, true).NotifyNet);
  EXPECT_TRUE(back.Levels.Of(0, true).UseNetBase);
  EXPECT_FALSE(back.Levels.Of(0, false).NotifyNet);
  EXPECT_TRUE(back.Levels.Of(1, false).NotifyNet);
  EXPECT_FALSE(back.Levels.Of(1, false).UseNetBase);
  EXPECT_EQ(back.Levels.Of(1, false).NetIDList, std::vector<std::string>{"0005"});
  EXPECT_EQ(back.Levels.Of(1, false).NetNotifyID, "1234");
  auto again = Open({section});
  EXPECT_EQ(again->edtSenderAddr->text(), "n#10.0.0.1:8000");
  EXPECT_EQ(again->edtNetID->text(), "0001,002/0100");
  EXPECT_TRUE(again->cbxNetLev[3]->isChecked());
  EXPECT_TRUE(again->optNetLevEach[3]->isChecked());
}

// Checks of the net page as a table: the message shown, or none.
TEST_F(Editor, NetPageChecks) {
  OfferRequestTargets();
  struct Case {
    const char* what;
    std::function<void(TfmDskMonGrp&)> edit;
    const char* message;  // empty: passes
  };
  auto std0 = [](TfmDskMonGrp& fm) {
    fm.cbxNetLev[0]->setChecked(true);
    fm.optNetLevDef[0]->setChecked(true);
  };
  const std::string occasion = "\n\n[通知契機]\nしきい値：監視値に到達した時\n";
  const std::vector<Case> cases = {
      {"no occasion", [](TfmDskMonGrp&) {}, "連絡網に発信する通知契機を選択して下さい"},
      {"blank nets",
       [&](TfmDskMonGrp& fm) { std0(fm); },
       nullptr},
      {"nets 0000", [&](TfmDskMonGrp& fm) { std0(fm); fm.edtNetID->setText("0000"); }, nullptr},
      {"empty item", [&](TfmDskMonGrp& fm) { std0(fm); fm.edtNetID->setText("0001,,0002"); }, nullptr},
      {"notify 12a4",
       [&](TfmDskMonGrp& fm) {
         std0(fm);
         fm.edtNetID->setText("0001");
         fm.edtNetNotifyID->setText("12a4");
       },
       "notify"},
      {"sender a@b",
       [&](TfmDskMonGrp& fm) {
         std0(fm);
         fm.edtNetID->setText("0001");
         fm.edtSenderAddr->setText("a@b");
       },
       "発信依頼先の指定が不正です"},
      {"sender n#x@y",
       [&](TfmDskMonGrp& fm) {
         std0(fm);
         fm.edtNetID->setText("0001");
         fm.edtSenderAddr->setText("n#x@y");
       },
       "sender framed"},
      {"passes",
       [&](TfmDskMonGrp& fm) {
         std0(fm);
         fm.edtNetID->setText("0001,002/0100");
         fm.edtNetNotifyID->setText("0000");
         fm.edtSenderAddr->setText("n#10.0.0.1");
       },
       ""},
      {"own setting without nets",
       [](TfmDskMonGrp& fm) {
         fm.cbxNetLev[5]->setChecked(true);
         fm.optNetLevEach[5]->setChecked(true);
       },
       "[ﾚﾍﾞﾙ2：監視値以前に戻った時] の\n連絡網IDを指定して下さい"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fm = Open({});
    fm->chkSendNet->setChecked(true);
    for (QCheckBox* o : fm->cbxNetLev) o->setChecked(false);
    fm->UpdateNetControls();
    c.edit(*fm);
    BoxAnswerer boxes;
    const bool passed = fm->CheckNetPage();
    QString expected;
    if (!c.message)
      expected = U(("標準設定の連絡網IDには0001 - 9998の数値を指定して下さい" + occasion).c_str());
    else if (std::string(c.message) == "notify")
      expected = U(("標準設定の通知IDは半角数字４桁で指定してください" + occasion).c_str());
    else if (std::string(c.message) == "sender framed")
      expected = U(("標準設定の発信依頼先の指定が不正です" + occasion).c_str());
    else
      expected = U(c.message);
    if (expected.isEmpty()) {
      EXPECT_TRUE(passed);
      EXPECT_TRUE(boxes.seen.empty());
    } else {
      EXPECT_FALSE(passed);
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, expected);
    }
    if (std::string(c.what) == "own setting without nets") {
      EXPECT_EQ(fm->PageNet->currentWidget(), fm->tabNetLev[2]);
    }
  }
  // A bare host is offered as anywhere#host; No keeps the text and fails.
  auto fm = Open({});
  fm->chkSendNet->setChecked(true);
  for (QCheckBox* o : fm->cbxNetLev) o->setChecked(false);
  std0(*fm);
  fm->edtNetID->setText("0001");
  fm->edtSenderAddr->setText("hostA");
  {
    BoxAnswerer boxes;  // answers No
    EXPECT_FALSE(fm->CheckNetPage());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("発信依頼先は以下でよろしいですか？\nanywhere#hostA"));
    EXPECT_EQ(fm->edtSenderAddr->text(), "hostA");
  }
  BoxAnswerer yes({"btnYes"});
  EXPECT_TRUE(fm->CheckNetPage());
  EXPECT_EQ(fm->edtSenderAddr->text(), "anywhere#hostA");
}

// The other page: three mail entries through the mail dialog keep their
// order, cancel adds nothing, the occasion switches and Messenger are saved.
// On the installation's model, which takes no request target, 発信依頼先 is
// greyed with why in its hint; a value stored before stays editable so it
// can be emptied, and OK refuses it naming why.
TEST_F(Editor, TheRequestTargetIsGreyedWhereTheModelCannotUseIt) {
  auto fm = Open({});
  fm->chkSendNet->setChecked(true);
  for (QCheckBox* o : fm->cbxNetLev) o->setChecked(false);
  fm->cbxNetLev[0]->setChecked(true);
  fm->optNetLevDef[0]->setChecked(true);
  fm->edtNetID->setText("0001");
  fm->UpdateNetControls();
  EXPECT_FALSE(fm->edtSenderAddr->isEnabled());
  EXPECT_FALSE(fm->lbSenderAddr->isEnabled());
  EXPECT_NE(fm->edtSenderAddr->toolTip().toStdString().find("この製品では発信依頼先を指定できません"), std::string::npos);
  {
    BoxAnswerer boxes;
    EXPECT_TRUE(fm->CheckNetPage());
    EXPECT_TRUE(boxes.seen.empty());
  }
  fm->edtSenderAddr->setText("n#10.0.0.1");  // as a stored group loads it
  fm->UpdateNetControls();
  EXPECT_TRUE(fm->edtSenderAddr->isEnabled()) << "a stored value can be emptied";
  {
    BoxAnswerer boxes;
    EXPECT_FALSE(fm->CheckNetPage());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("この製品では発信依頼先を指定できません。発信依頼先を空にして下さい"));
    EXPECT_EQ(fm->focusWidget(), fm->edtSenderAddr);
  }
  fm->edtSenderAddr->clear();
  BoxAnswerer none;
  EXPECT_TRUE(fm->CheckNetPage());
}

TEST_F(Editor, OtherPageMailAndMessengerAreSavedInOrder) {
  auto fm = Open({});
  fm->edtGrpName->setText("other");
  {
    DialogDriver driver;
    driver.Expect("fmDskProp", [](QWidget* w) { static_cast<TfmDskProp*>(w)->btnOK->click(); });
    Row(*fm, data_)->setCheckState(0, Qt::Checked);
  }
  fm->chkSendMail->click();
  fm->UpdateOtherControls();
  auto add = [&](const char* address, bool ok) {
    DialogDriver driver;
    driver.Expect("fmMailProp", [address, ok](QWidget* w) {
      auto* dlg = static_cast<TfmMailProp*>(w);
      dlg->edtMailAddr->setText(address);
      (ok ? dlg->btnOK : dlg->btnCancel)->click();
    });
    fm->btnMailAdd->click();
    EXPECT_TRUE(driver.Done());
  };
  add("a@example.org", true);
  add("dropped@example.org", false);
  add("b@example.org", true);
  add("c@example.org", true);
  ASSERT_EQ(fm->lvMailList->topLevelItemCount(), 3);
  for (QCheckBox* c : fm->cbxMailLev) c->setChecked(false);
  {
    BoxAnswerer boxes;
    EXPECT_FALSE(fm->CheckOtherPage());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("メールに発信する通知契機を選択して下さい"));
  }
  fm->cbxMailAllNotify->click();
  EXPECT_FALSE(fm->cbxMailLev[0]->isEnabled());
  fm->cbxMailLev[4]->setChecked(true);  // stored as shown even while all notify
  fm->chkMsgSend->click();
  for (QCheckBox* c : fm->cbxMsgLev) c->setChecked(false);
  {
    BoxAnswerer boxes;
    EXPECT_FALSE(fm->CheckOtherPage());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("Messengerサービスで通知を行う通知契機を選択して下さい"));
  }
  fm->cbxMsgLev[1]->setChecked(true);
  {
    BoxAnswerer boxes;  // an empty destination passes
    EXPECT_TRUE(fm->CheckOtherPage());
    EXPECT_TRUE(boxes.seen.empty());
  }
  fm->edtMsgSend->setText("host1");
  fm->btnOK->click();
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  const std::string dat = ReadFileBytes(Dat());
  EXPECT_NE(dat.find("MailCount=3\r\nMailEntry0=a@example.org,\r\nMailEntry1=b@example.org,\r\nMailEntry2=c@example.org,"),
            std::string::npos)
      << dat;
  TKorvDiskcapmonGrp back(TKorvRegDat::GetDiskcapMonDir());
  back.Load(fm->Group()->Section);
  EXPECT_TRUE(back.UseMail);
  ASSERT_EQ(back.MailList.Count(), 3);
  EXPECT_EQ(back.MailList.Get(2)->Address, "c@example.org");
  EXPECT_TRUE(back.Levels.NotifyMailAll);
  EXPECT_TRUE(back.Levels.Item(4).NotifyMail);
  EXPECT_FALSE(back.Levels.Item(0).NotifyMail);
  EXPECT_TRUE(back.UseMessenger);
  EXPECT_EQ(back.MessengerTo, "host1");
  EXPECT_FALSE(back.Levels.NotifyMsgAll);
  EXPECT_TRUE(back.Levels.Item(1).NotifyMsg);
  EXPECT_FALSE(back.Levels.Item(0).NotifyMsg);
  // Shown again in the same order.
  auto again = Open({fm->Group()->Section});
  ASSERT_EQ(again->lvMailList->topLevelItemCount(), 3);
  EXPECT_EQ(again->lvMailList->topLevelItem(1)->text(0), "b@example.org");
}

// The command page: rows typed in, replaced after a double click, appended
// when another row was selected; the checks; an occasion's own list through
// its dialog; everything saved in order.
TEST_F(Editor, CommandPageRowsChecksOwnListsAndSave) {
  auto fm = Open({});
  fm->edtGrpName->setText("cmd");
  {
    DialogDriver driver;
    driver.Expect("fmDskProp", [](QWidget* w) { static_cast<TfmDskProp*>(w)->btnOK->click(); });
    Row(*fm, data_)->setCheckState(0, Qt::Checked);
  }
  fm->chkExeCmd->click();
  for (QCheckBox* c : fm->cbxCmdLev) c->setChecked(false);
  fm->UpdateCmdControls();
  auto type = [&](const char* name, const char* parm) {
    fm->edtCmdName->setText(U(name));
    fm->edtCmdParm->setText(U(parm));
    fm->btnAddCmd->click();
  };
  // Blanks only: "登録" is off on the page (the dialog refuses them, below).
  type("   ", "x");
  EXPECT_FALSE(fm->btnAddCmd->isEnabled());
  EXPECT_EQ(fm->lvCmdList->topLevelItemCount(), 0);
  {
    BoxAnswerer boxes;
    fm->cbxCmdLev[4]->setChecked(true);  // level 2 reach, standard
    EXPECT_FALSE(fm->CheckCmdPage());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text,
              U("標準設定のコマンドを指定して下さい\n\n[通知契機]\nﾚﾍﾞﾙ2：監視値に到達した時\n"));
  }
  type(" /bin/one", "a");
  type("/bin/two", "b");
  // Double click the first row, change it: replaced in place.
  fm->lvCmdList->setCurrentItem(fm->lvCmdList->topLevelItem(0));
  fm->lvCmdList->topLevelItem(0)->setSelected(true);
  emit fm->lvCmdList->itemDoubleClicked(fm->lvCmdList->topLevelItem(0), 0);
  EXPECT_EQ(fm->edtCmdName->text(), " /bin/one");
  fm->edtCmdParm->setText("a2");
  fm->btnAddCmd->click();
  ASSERT_EQ(fm->lvCmdList->topLevelItemCount(), 2);
  EXPECT_EQ(fm->lvCmdList->topLevelItem(0)->text(1), "a2");
  // Double click, then another row selected: appended.
  emit fm->lvCmdList->itemDoubleClicked(fm->lvCmdList->topLevelItem(0), 0);
  fm->lvCmdList->setCurrentItem(fm->lvCmdList->topLevelItem(1));
  fm->edtCmdName->setText("/bin/three");
  fm->btnAddCmd->click();
  ASSERT_EQ(fm->lvCmdList->topLevelItemCount(), 3);
  EXPECT_EQ(fm->lvCmdList->topLevelItem(2)->text(0), "/bin/three");

  // Threshold return and level 1 reach on their own lists, both empty:
  // the threshold return is named first, on the threshold tab.
  fm->cbxCmdLev[4]->setChecked(false);
  fm->cbxCmdLev[1]->setChecked(true);
  fm->optCmdLevEach[1]->setChecked(true);
  fm->cbxCmdLev[2]->setChecked(true);
  fm->optCmdLevEach[2]->setChecked(true);
  fm->UpdateCmdControls();
  fm->PageCmd->setCurrentWidget(fm->tabCmdLev[1]);
  {
    BoxAnswerer boxes;
    EXPECT_FALSE(fm->CheckCmdPage());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("[しきい値：監視値以前に戻った時] の\nコマンドを指定して下さい"));
    EXPECT_EQ(fm->PageCmd->currentWidget(), fm->tabCmdLev[0]);
  }
  auto own = [&](int occasion, const char* command, bool ok) {
    DialogDriver driver;
    driver.Expect("fmLevCmd", [command, ok](QWidget* w) {
      auto* dlg = static_cast<TfmLevCmd*>(w);
      {
        BoxAnswerer boxes;
        dlg->btnOKClick();  // an empty list is refused
        EXPECT_EQ(boxes.seen.size(), dlg->lvCmdList->topLevelItemCount() == 0 ? 1u : 0u);
      }
      if (dlg->result() == QDialog::Accepted) return;
      {
        BoxAnswerer boxes;
        dlg->edtCmdName->setText("  ");
        dlg->btnAddCmd->click();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, U("コマンドを指定して下さい"));
      }
      dlg->edtCmdName->setText(command);
      dlg->btnAddCmd->click();
      (ok ? dlg->btnOK : dlg->btnCancel)->click();
    });
    fm->btnCmdLev[occasion]->click();
    EXPECT_TRUE(driver.Done());
  };
  own(1, "/bin/dropped", false);
  EXPECT_EQ(fm->Group()->Levels.Item(1).CmdList.Count(), 0);
  own(1, "/bin/own1", true);
  own(2, "/bin/own2", true);
  {
    BoxAnswerer boxes;
    EXPECT_TRUE(fm->CheckCmdPage());
    EXPECT_TRUE(boxes.seen.empty());
  }
  fm->btnOK->click();
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  TKorvDiskcapmonGrp back(TKorvRegDat::GetDiskcapMonDir());
  back.Load(fm->Group()->Section);
  EXPECT_TRUE(back.UseCommand);
  ASSERT_EQ(back.CmdList.Count(), 3);
  EXPECT_EQ(back.CmdList.Get(0)->Command, " /bin/one");
  EXPECT_EQ(back.CmdList.Get(0)->Parameters, "a2");
  EXPECT_EQ(back.CmdList.Get(2)->Command, "/bin/three");
  EXPECT_TRUE(back.Levels.Item(1).NotifyCmd);
  EXPECT_FALSE(back.Levels.Item(1).UseCmdBase);
  ASSERT_EQ(back.Levels.Item(1).CmdList.Count(), 1);
  EXPECT_EQ(back.Levels.Item(1).CmdList.Get(0)->Command, "/bin/own1");
  ASSERT_EQ(back.Levels.Item(2).CmdList.Count(), 1);
  EXPECT_EQ(back.Levels.Item(2).CmdList.Get(0)->Command, "/bin/own2");
  EXPECT_FALSE(back.Levels.Item(4).NotifyCmd);
}

// A group opened and saved without a change is written byte for byte as
// before, the patrol-lamp settings and an occasion's own relays among it.
TEST_F(Editor, UnchangedSaveKeepsEveryKeyIncludingThePatrolLamp) {
  const std::string section = SaveNewGroup("そのまま");
  {
    TKorvStoreTurn turn(kDiskcapMonRecord);  // one writer: its load and save in one turn
    TKorvDiskcapmonGrp g(TKorvRegDat::GetDiskcapMonDir());
    g.Load(section);
    g.UsePLamp = true;
    g.PLampAddr = "lamp-host";
    g.RelayNo = "1,3,16";
    g.Levels.Item(2).NotifyPLamp = true;
    g.Levels.Item(2).UsePLampBase = false;
    g.Levels.Item(2).RelayNo = "2";
    g.UseMail = true;
    auto mail = std::make_unique<TKorvNotifyMail>();
    mail->Address = "ops@example.org";
    g.MailList.Add(std::move(mail));
    g.Save();
  }
  const std::string before = ReadFileBytes(Dat());
  auto fm = Open({section});
  fm->btnOK->click();
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  EXPECT_EQ(ReadFileBytes(Dat()), before);
}

// The editor's fixture (CP932 from Python's codec) with the measured drive
// and the enciphered password put in.
std::string EditorFixture(const fs::path& root, uint64_t totalMB) {
  std::string text = ReadFileBytes(fs::path(KORV_DISKMONDATA_FIXTURES) / "editor_group.dat");
  std::string pass;
  EXPECT_EQ(korv::strcipher::Encode("pw1", pass), 0);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"@ROOT@", root.string()},
                                 {"@TOTAL@", std::to_string(totalMB)}, {"@PASS@", pass}}) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The line "key=..." of a CP932 file text with another (ASCII) value.
std::string WithLine(std::string text, const std::string& key, const std::string& value) {
  const std::string head = "\r\n" + key + "=";
  const size_t at = text.find(head);
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return text;
  const size_t end = text.find("\r\n", at + head.size());
  text.replace(at + head.size(), end - at - head.size(), value);
  return text;
}

// A hand-written group (every page away from its defaults) loads into every
// page as written, an unchanged OK writes it byte for byte as the fixture,
// and an edit on one page changes exactly that page's keys.
TEST_F(Editor, HandWrittenGroupLoadsIntoEveryPageAndEachPageSavesItsKeys) {
  OfferRequestTargets();
  const auto drives = korv::drives::ListMonitorDrives(mountinfo_.string(), "/nonexistent-sys");
  const korv::drives::MonitorDrive* drive = nullptr;
  for (const auto& d : drives)
    if (d.rootPath == data_.string()) drive = &d;
  ASSERT_NE(drive, nullptr);
  const std::string fixture = EditorFixture(data_, diskgrped::TotalMBOf(*drive));
  fs::create_directories(Dat().parent_path());
  korv::test::WriteFileBytes(Dat(), fixture);
  {
    auto fm = Open({"0200"});
    EXPECT_EQ(fm->edtGrpName->text(), U("業務ディスク"));
    EXPECT_EQ(fm->edtGrpComment->text(), U("夜間バッチ用"));
    EXPECT_EQ(fm->edtInterval->text(), "5");
    EXPECT_EQ(fm->cbxIntervalType->currentIndex(), 1);
    EXPECT_EQ(Row(*fm, data_)->checkState(0), Qt::Checked);
    EXPECT_EQ(fm->Setting()->Level[0], 85);
    EXPECT_EQ(fm->Setting()->Level[1], 40);
    // Net page.
    EXPECT_TRUE(fm->chkSendNet->isChecked());
    EXPECT_EQ(fm->edtNetID->text(), "0001,002/0100");
    EXPECT_EQ(fm->edtNetNotifyID->text(), "0042");
    EXPECT_EQ(fm->edtSenderAddr->text(), "n#10.0.0.1:8000");
    EXPECT_EQ(fm->edtUserInfo->text(), U("ユーザ情報"));
    EXPECT_TRUE(fm->optNetLevEach[2]->isChecked());
    EXPECT_FALSE(fm->cbxNetLev[4]->isChecked());
    EXPECT_TRUE(fm->cbxNetLev[1]->isChecked());
    // Lamp page.
    EXPECT_TRUE(fm->chkSendPLamp->isChecked());
    EXPECT_TRUE(fm->optPlampOn->isChecked());
    EXPECT_TRUE(fm->chkPlampAutoOff->isChecked());
    EXPECT_EQ(fm->edtPlampAutoOffInterval->text(), "120");
    EXPECT_TRUE(fm->chkRelay[1]->isChecked());
    EXPECT_TRUE(fm->chkRelay[3]->isChecked());
    EXPECT_FALSE(fm->chkPlampRelayAll->isChecked());
    EXPECT_EQ(fm->cbxPlampPort->currentText(), "COM3");
    EXPECT_EQ(fm->cbxPlampChannel->currentIndex(), 2);
    EXPECT_TRUE(fm->chkPlampRemote->isChecked());
    EXPECT_EQ(fm->edtPlampRemoteAddr->text(), U("ランプ室"));
    EXPECT_EQ(fm->edtPlampRemotePort->text(), "10000");
    EXPECT_TRUE(fm->optPlampRemoteNetwork->isChecked());
    EXPECT_EQ(fm->edtPlampRemotePass->text(), "pw1");
    EXPECT_TRUE(fm->optPlLevEach[2]->isChecked());
    EXPECT_TRUE(fm->cbxPlLev[3]->isChecked());
    EXPECT_TRUE(fm->optPlLevEach[3]->isChecked());
    // Command page.
    EXPECT_TRUE(fm->chkExeCmd->isChecked());
    ASSERT_EQ(fm->lvCmdList->topLevelItemCount(), 2);
    EXPECT_EQ(fm->lvCmdList->topLevelItem(0)->text(0), "/usr/bin/logger");
    EXPECT_EQ(fm->lvCmdList->topLevelItem(0)->text(1), "-t korv");
    EXPECT_TRUE(fm->optCmdLevEach[2]->isChecked());
    // Other page.
    EXPECT_TRUE(fm->chkSendMail->isChecked());
    ASSERT_EQ(fm->lvMailList->topLevelItemCount(), 2);
    EXPECT_TRUE(fm->cbxMailLev[1]->isChecked());
    EXPECT_FALSE(fm->cbxMailLev[4]->isChecked());
    EXPECT_TRUE(fm->chkMsgSend->isChecked());
    EXPECT_EQ(fm->edtMsgSend->text(), "host1");
    fm->btnOK->click();
    ASSERT_EQ(fm->result(), QDialog::Accepted);
    EXPECT_EQ(ReadFileBytes(Dat()), fixture);
  }
  // One page at a time: the saved file is the fixture with that page's lines.
  struct Case {
    const char* page;
    std::function<void(TfmDskMonGrp&)> edit;
    std::vector<std::pair<std::string, std::string>> lines;
  };
  const std::vector<Case> cases = {
      {"general",
       [](TfmDskMonGrp& fm) {
         fm.edtGrpComment->setText("night");
         fm.edtInterval->setText("10");
       },
       {{"Comment", "night"}, {"MonitorInterval", "10"}}},
      {"net",
       [](TfmDskMonGrp& fm) {
         fm.edtNetNotifyID->setText("0099");
         fm.edtSenderAddr->setText("n#10.0.0.2:9000");
         fm.cbxNetLev[4]->setChecked(true);
       },
       {{"NetNotifyID", "0099"}, {"NetSenderAddr", "n#10.0.0.2"}, {"NetSenderPort", "9000"},
        {"Reach2_NotifyNet", "1"}}},
      {"lamp",
       [](TfmDskMonGrp& fm) {
         fm.optPlampOff->click();
         fm.chkPlampRelayAll->click();
         fm.cbxPlampPort->setCurrentIndex(5);
         fm.edtPlampRemoteAddr->setText("room2");
         fm.optPlLevDef[2]->setChecked(true);
       },
       {{"PLampOn", "0"}, {"RelayNo", "0"}, {"PLampComNo", "5"}, {"PLampAddr", "room2"},
        {"Reach1_UsePLampBase", "1"}}},
      {"command",
       [](TfmDskMonGrp& fm) {
         fm.chkExeCmd->click();
         fm.cbxCmdLev[0]->setChecked(false);
       },
       {{"UseCommand", "0"}, {"Reach0_NotifyCmd", "0"}}},
      {"other",
       [](TfmDskMonGrp& fm) {
         fm.edtMsgSend->setText("host2");
         fm.cbxMailLev[3]->setChecked(true);
       },
       {{"MessengerTo", "host2"}, {"Return1_NotifyMail", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    korv::test::WriteFileBytes(Dat(), fixture);
    auto fm = Open({"0200"});
    c.edit(*fm);
    BoxAnswerer boxes;
    fm->btnOK->click();
    ASSERT_EQ(fm->result(), QDialog::Accepted) << (boxes.seen.empty() ? "" : boxes.seen[0].text.toStdString());
    std::string want = fixture;
    for (const auto& [key, value] : c.lines) want = WithLine(want, key, value);
    EXPECT_EQ(ReadFileBytes(Dat()), want);
  }
}

void SetConverterKind(uint32_t kind) { ASSERT_TRUE(korv::test::UseConverterMaker(kind)); }

// The patrol-lamp page: the standard setting, the connection and the
// occasions saved as shown (the password enciphered), an occasion's own
// relays through its dialog (cancel keeps them), the kind dialogs writing
// at once, and everything shown again.
TEST_F(Editor, LampPageIsSavedWithTheOccasionsAndShownAgain) {
  SetConverterKind(1);
  auto fm = Open({});
  fm->edtGrpName->setText("lamp");
  {
    DialogDriver driver;
    driver.Expect("fmDskProp", [](QWidget* w) { static_cast<TfmDskProp*>(w)->btnOK->click(); });
    Row(*fm, data_)->setCheckState(0, Qt::Checked);
  }
  fm->Page->setCurrentWidget(fm->tabPLamp);
  ASSERT_EQ(fm->Page->currentWidget(), fm->tabPLamp);
  EXPECT_FALSE(fm->optPlampOn->isEnabled());
  EXPECT_FALSE(fm->cbxPlLev[0]->isEnabled());
  fm->chkSendPLamp->click();
  EXPECT_TRUE(fm->optPlampOn->isEnabled());
  // A new group's relay list is "0": all relays, the single boxes shut.
  EXPECT_TRUE(fm->chkPlampRelayAll->isChecked());
  EXPECT_FALSE(fm->chkRelay[0]->isEnabled());
  fm->chkPlampRelayAll->click();
  EXPECT_TRUE(fm->chkRelay[0]->isEnabled());
  fm->chkRelay[0]->click();
  fm->chkRelay[15]->click();
  fm->chkPlampAutoOff->click();
  fm->edtPlampAutoOffInterval->setText("45");
  emit fm->edtPlampAutoOffInterval->textEdited("45");
  fm->cbxPlampPort->setCurrentIndex(3);
  fm->cbxPlampChannel->setCurrentIndex(2);
  {
    DialogDriver driver;
    driver.Expect("fmRelayCorpDlg", [](QWidget* w) {
      w->findChild<QRadioButton*>("optPatlite")->click();
      w->findChild<QPushButton*>("btnOK")->click();
    });
    fm->btnPlampRelayCorp->click();
    ASSERT_TRUE(driver.Done());
  }
  EXPECT_EQ(fm->Group()->PLampRelayCorp, 2);
  fm->chkPlampRemote->click();
  EXPECT_TRUE(fm->edtPlampRemoteAddr->isEnabled());
  fm->edtPlampRemoteAddr->setText("lamp-host");
  fm->optPlampRemoteNetwork->click();
  EXPECT_TRUE(fm->edtPlampRemotePort->isEnabled());
  EXPECT_FALSE(fm->btnPlampConvCorp->isEnabled());
  fm->edtPlampRemotePort->setText("10000");
  fm->edtPlampRemotePass->setText(U("ランプ鍵"));
  for (QCheckBox* c : fm->cbxPlLev) c->setChecked(false);
  fm->cbxPlLev[0]->click();  // threshold reach, standard setting
  fm->cbxPlLev[4]->click();  // level 2 reach
  fm->optPlLevEach[4]->click();
  ASSERT_TRUE(fm->btnPlLev[4]->isEnabled());
  EXPECT_FALSE(fm->btnPlLev[0]->isEnabled());
  const std::string ownBefore = fm->Group()->Levels.Item(4).RelayNo;
  {
    DialogDriver driver;
    driver.Expect("fmLevRly", [](QWidget* w) {
      auto* dlg = static_cast<TfmLevRly*>(w);
      dlg->chkPlampRelayAll->click();
      dlg->chkRelay[6]->click();
      dlg->btnCancel->click();
    });
    fm->btnPlLev[4]->click();
    ASSERT_TRUE(driver.Done());
  }
  EXPECT_EQ(fm->Group()->Levels.Item(4).RelayNo, ownBefore);
  {
    DialogDriver driver;
    QString caption;
    driver.Expect("fmLevRly", [&caption](QWidget* w) {
      auto* dlg = static_cast<TfmLevRly*>(w);
      caption = dlg->lbLevName->text();
      dlg->chkPlampRelayAll->click();
      dlg->chkRelay[4]->click();
      dlg->chkRelay[6]->click();
      dlg->optPlampOnOff->click();
      EXPECT_FALSE(dlg->chkPlampAutoOff->isEnabled());
      dlg->btnOK->click();
    });
    fm->btnPlLev[4]->click();
    ASSERT_TRUE(driver.Done());
    EXPECT_EQ(caption, U("ﾚﾍﾞﾙ2：監視値に到達した時"));
  }
  BoxAnswerer boxes;
  fm->btnOK->click();
  ASSERT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  const std::string section = fm->Group()->Section;
  TKorvDiskcapmonGrp back(TKorvRegDat::GetDiskcapMonDir());
  back.Load(section);
  EXPECT_TRUE(back.UsePLamp);
  EXPECT_EQ(back.PLampOn, 1);
  EXPECT_TRUE(back.PLampAutoOff);
  EXPECT_EQ(back.PLampInterval, 45);
  EXPECT_EQ(back.RelayNo, "1,16");
  EXPECT_EQ(back.PLampComNo, 3);
  EXPECT_EQ(back.PLampChannelNo, 2);
  EXPECT_EQ(back.PLampRelayCorp, 2);
  EXPECT_TRUE(back.PLampRemote);
  EXPECT_EQ(back.PLampAddr, "lamp-host");
  EXPECT_EQ(back.PLampType, 0);
  EXPECT_EQ(back.PLampPortNo, "10000");
  // Stored enciphered: the file never holds the password, the outside
  // cipher gives it back.
  EXPECT_EQ(ReadFileBytes(Dat()).find(korv::codec::TextToCp932("ランプ鍵")), std::string::npos);
  std::string plain;
  ASSERT_EQ(korv::strcipher::Decode(back.PLampPass, plain), 0);
  EXPECT_EQ(plain, "ランプ鍵");
  EXPECT_TRUE(back.Levels.Of(0, true).NotifyPLamp);
  EXPECT_TRUE(back.Levels.Of(0, true).UsePLampBase);
  EXPECT_FALSE(back.Levels.Of(0, false).NotifyPLamp);
  const TKorvDiskNotifyInfo& own = back.Levels.Of(2, true);
  EXPECT_TRUE(own.NotifyPLamp);
  EXPECT_FALSE(own.UsePLampBase);
  EXPECT_EQ(own.RelayNo, "5,7");
  EXPECT_EQ(own.PLampOn, 2);

  auto again = Open({section});
  EXPECT_TRUE(again->chkSendPLamp->isChecked());
  EXPECT_FALSE(again->chkPlampRelayAll->isChecked());
  EXPECT_TRUE(again->chkRelay[0]->isChecked());
  EXPECT_TRUE(again->chkRelay[15]->isChecked());
  EXPECT_EQ(again->edtPlampAutoOffInterval->text(), "45");
  EXPECT_EQ(again->cbxPlampPort->currentText(), "COM3");
  EXPECT_EQ(again->edtPlampRemotePass->text(), U("ランプ鍵"));
  EXPECT_TRUE(again->optPlampRemoteNetwork->isChecked());
  EXPECT_TRUE(again->optPlLevEach[4]->isChecked());
  EXPECT_TRUE(again->btnPlLev[4]->isEnabled());
}

// The stored relay list as the page and the dialog read it, and the list
// they write back.
TEST_F(Editor, RelayListsReadAndWritten) {
  struct Case {
    const char* stored;
    bool all;
    std::vector<int> relays;  // ticked
    const char* written;
  };
  const Case cases[] = {
      {"0", true, {}, "0"},           {"1,16", false, {1, 16}, "1,16"}, {"17", false, {}, ""},
      {"3,x,5", false, {3}, "3"},     {"16,2,2", false, {2, 16}, "2,16"}, {"", false, {}, ""},
      {"4,0", true, {4}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TKorvDiskNotifyInfo block(1, true);
    block.RelayNo = c.stored;
    TfmLevRly dlg(nullptr, &block);
    dlg.show();
    EXPECT_EQ(dlg.chkPlampRelayAll->isChecked(), c.all);
    // "全て" shuts the single boxes.
    EXPECT_EQ(dlg.chkRelay[0]->isEnabled(), !c.all);
    for (int n = 1; n <= 16; ++n)
      EXPECT_EQ(dlg.chkRelay[n - 1]->isChecked(), std::count(c.relays.begin(), c.relays.end(), n) > 0) << n;
    EXPECT_EQ(diskgrped::RelayListOf(dlg.chkPlampRelayAll, dlg.chkRelay), c.written);
  }
}

// Checks of the lamp page and of the occasion dialog as tables: the
// message, or none.
TEST_F(Editor, LampPageAndDialogChecks) {
  const std::string occasion = "\n\n[通知契機]\nしきい値：監視値に到達した時\n";
  auto std0 = [](TfmDskMonGrp& fm) {
    fm.cbxPlLev[0]->setChecked(true);
    fm.optPlLevDef[0]->setChecked(true);
  };
  auto own5 = [](TfmDskMonGrp& fm, const char* relays) {
    fm.cbxPlLev[5]->setChecked(true);
    fm.optPlLevEach[5]->setChecked(true);
    fm.Group()->Levels.Item(5).RelayNo = relays;
  };
  auto noRelay = [](TfmDskMonGrp& fm) {
    fm.chkPlampRelayAll->setChecked(false);
    for (QCheckBox* c : fm.chkRelay) c->setChecked(false);
  };
  auto interval = [](TfmDskMonGrp& fm, const char* text) {
    fm.chkPlampAutoOff->setChecked(true);
    fm.edtPlampAutoOffInterval->setText(text);
  };
  struct Case {
    const char* what;
    std::function<void(TfmDskMonGrp&)> edit;
    std::string message;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"off passes", [](TfmDskMonGrp& fm) { fm.chkSendPLamp->setChecked(false); }, ""},
      {"no occasion", [](TfmDskMonGrp&) {}, "パトランプに発信する通知契機を選択して下さい"},
      {"blank place, own setting only",
       [&](TfmDskMonGrp& fm) {
         own5(fm, "1");
         fm.chkPlampRemote->setChecked(true);
         fm.edtPlampRemoteAddr->setText("  ");
       },
       "場所を指定して下さい"},
      {"no relay, standard", [&](TfmDskMonGrp& fm) { std0(fm); noRelay(fm); },
       "標準設定のリレー番号を指定して下さい" + occasion},
      {"no relay, own settings only", [&](TfmDskMonGrp& fm) { own5(fm, "2"); noRelay(fm); }, ""},
      {"interval 0", [&](TfmDskMonGrp& fm) { std0(fm); interval(fm, "0"); },
       "標準設定の自動消灯時間は1 - 300秒で指定してください" + occasion},
      {"interval 301", [&](TfmDskMonGrp& fm) { std0(fm); interval(fm, "301"); },
       "標準設定の自動消灯時間は1 - 300秒で指定してください" + occasion},
      {"interval 3a", [&](TfmDskMonGrp& fm) { std0(fm); interval(fm, "3a"); },
       "標準設定の自動消灯時間は1 - 300秒で指定してください" + occasion},
      {"interval 0 while switching off",
       [&](TfmDskMonGrp& fm) {
         std0(fm);
         interval(fm, "0");
         fm.optPlampOff->click();
       },
       ""},
      {"interval 300", [&](TfmDskMonGrp& fm) { std0(fm); interval(fm, "300"); }, ""},
      {"own setting without relays", [&](TfmDskMonGrp& fm) { std0(fm); own5(fm, " "); },
       "[ﾚﾍﾞﾙ2：監視値以前に戻った時] のリレー番号を指定して下さい"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fm = Open({});
    fm->chkSendPLamp->setChecked(true);
    for (QCheckBox* o : fm->cbxPlLev) o->setChecked(false);
    fm->chkSendPLampClick();
    c.edit(*fm);
    fm->OnSwitchType();
    BoxAnswerer boxes;
    const bool passed = fm->CheckPLampPage();
    if (c.message.empty()) {
      EXPECT_TRUE(passed);
      EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    } else {
      EXPECT_FALSE(passed);
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.message.c_str()));
    }
    if (std::string(c.what) == "own setting without relays") {
      EXPECT_EQ(fm->PagePLamp->currentWidget(), fm->tabPLampLev[2]);
    }
  }
  // Leaving the page is refused the same way; nothing reaches the file.
  {
    auto fm = Open({});
    fm->edtGrpName->setText("g");
    DialogDriver driver;
    driver.Expect("fmDskProp", [](QWidget* w) { static_cast<TfmDskProp*>(w)->btnOK->click(); });
    Row(*fm, data_)->setCheckState(0, Qt::Checked);
    fm->Page->setCurrentWidget(fm->tabPLamp);
    fm->chkSendPLamp->click();
    for (QCheckBox* o : fm->cbxPlLev) o->setChecked(false);
    BoxAnswerer boxes;
    fm->Page->setCurrentWidget(fm->tabOther);
    EXPECT_EQ(fm->Page->currentWidget(), fm->tabPLamp);
    fm->btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("パトランプに発信する通知契機を選択して下さい"));
    EXPECT_FALSE(fs::exists(Dat()));
  }

  // The occasion dialog: no relay, a bad interval only while lighting; a
  // refusal leaves the block as it was.
  struct DlgCase {
    const char* what;
    std::function<void(TfmLevRly&)> edit;
    const char* message;
  };
  const std::vector<DlgCase> dlgCases = {
      {"no relay", [](TfmLevRly& d) { d.chkPlampRelayAll->setChecked(false); }, "リレー番号を指定して下さい"},
      {"interval 0", [](TfmLevRly& d) { d.edtPlampAutoOffInterval->setText("0"); },
       "自動消灯時間は1 - 300秒で指定してください"},
      {"interval 301", [](TfmLevRly& d) { d.edtPlampAutoOffInterval->setText("301"); },
       "自動消灯時間は1 - 300秒で指定してください"},
      {"interval 0, switching off",
       [](TfmLevRly& d) {
         d.edtPlampAutoOffInterval->setText("0");
         d.optPlampOff->click();
       },
       nullptr},
  };
  for (const DlgCase& c : dlgCases) {
    SCOPED_TRACE(c.what);
    TKorvDiskNotifyInfo block(3, false);
    block.RelayNo = "0";
    block.PLampInterval = 20;
    TfmLevRly dlg(nullptr, &block);
    dlg.show();
    c.edit(dlg);
    BoxAnswerer boxes;
    dlg.btnOK->click();
    if (c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.message));
      EXPECT_TRUE(dlg.isVisible());
      EXPECT_EQ(block.RelayNo, "0");
      EXPECT_EQ(block.PLampOn, 1);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_EQ(block.PLampOn, 0);
      EXPECT_EQ(block.PLampInterval, 20);
    }
  }
}

// The connection controls by the environment's converter kind.
TEST_F(Editor, ConverterConnectionFollowsTheEnvironmentsKind) {
  struct Case {
    uint32_t kind;
    int groupConverter;
    bool passKept, portEnabled, convButton, channelEnabled;
  };
  const Case cases[] = {
      {1, 1, false, true, true, true},
      {2, 2, false, true, true, false},
      {3, 1, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SetConverterKind(c.kind);
    auto fm = Open({});
    fm->Group()->PLampConverterCorp = c.groupConverter;
    fm->chkSendPLamp->click();
    fm->chkPlampRemote->click();
    fm->optPlampRemoteLine->click();
    EXPECT_FALSE(fm->edtPlampRemotePort->isEnabled());
    EXPECT_TRUE(fm->cbxPlampPort->isEnabled());
    fm->edtPlampRemotePass->setText("pw");
    fm->optPlampRemoteConv->click();
    EXPECT_EQ(fm->edtPlampRemotePass->text(), c.passKept ? "pw" : "");
    EXPECT_EQ(fm->edtPlampRemotePass->isEnabled(), c.passKept);
    EXPECT_EQ(fm->edtPlampRemotePort->isEnabled(), c.portEnabled);
    EXPECT_EQ(fm->btnPlampConvCorp->isEnabled(), c.convButton);
    EXPECT_EQ(fm->btnPlampConvCorp->isHidden(), c.kind == 3);
    EXPECT_EQ(fm->cbxPlampChannel->isEnabled(), c.channelEnabled);
    EXPECT_FALSE(fm->cbxPlampPort->isEnabled());
    if (c.kind == 1) {
      // A converter kind chosen in its dialog is the group's at once, and
      // the channel follows it.
      DialogDriver driver;
      driver.Expect("fmConvCorp", [](QWidget* w) {
        w->findChild<QRadioButton*>("optPatlite")->click();
        w->findChild<QPushButton*>("btnOK")->click();
      });
      fm->btnPlampConvCorp->click();
      ASSERT_TRUE(driver.Done());
      EXPECT_EQ(fm->Group()->PLampConverterCorp, 2);
      EXPECT_FALSE(fm->cbxPlampChannel->isEnabled());
    }
  }
}

// Makes the test's own mount namespace private and mounts a tmpfs there;
// false with the reason where that is refused.
bool PrivateTmpfs(const fs::path& point, const char* options, std::string& why) {
  if (::unshare(CLONE_NEWNS) != 0) {
    why = std::string("no private mount namespace here (") + std::strerror(errno) + ")";
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("mounts cannot be made private (") + std::strerror(errno) + ")";
    return false;
  }
  fs::create_directories(point);
  if (::mount("korvtmp", point.c_str(), "tmpfs", 0, options) != 0) {
    why = std::string("tmpfs ") + options + " is refused here (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

// A volume of the test's own in a private mount namespace: an ext4 image
// of megabytes MiB (no blocks reserved) mounted at point through a loop
// device, as the editor offers volumes only.
bool PrivateLoopExt4(const fs::path& point, int megabytes, std::string& why) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("no private mount namespace here (") + std::strerror(errno) + ")";
    return false;
  }
  return korv::test::MountLoopExt4(point, megabytes, why);
}

struct Unmount {
  fs::path p;
  ~Unmount() {
    if (!p.empty()) ::umount2(p.c_str(), MNT_DETACH);
  }
};

// kB levels of a 5 TiB tmpfs (nothing allocated) run past 32 bits: the
// track bars reach both ends exactly, keep the values they were given and
// keep their order; the group saved through the editor holds them whole.
TEST_F(Editor, KilobyteLevelTrackBarsCoverAFiveTebibyteDrive) {
  const fs::path big = inst_->Base() / "big";
  std::string why;
  if (!PrivateTmpfs(big, "size=5T", why)) GTEST_SKIP() << why;
  Unmount unmount{big};
  std::ofstream(mountinfo_, std::ios::app) << "25 1 0:50 / " << big.string() << " rw - tmpfs korvtmp rw\n";
  const auto drives = korv::drives::ListMonitorDrives(mountinfo_.string(), "/nonexistent-sys");
  const korv::drives::MonitorDrive* drive = nullptr;
  for (const auto& d : drives)
    if (d.rootPath == big.string()) drive = &d;
  ASSERT_NE(drive, nullptr);
  const int64_t totalKB = static_cast<int64_t>(diskgrped::TotalKBOf(*drive));
  ASSERT_EQ(totalKB, 5ll << 30);
  TKorvDiskcapmonGrp group(TKorvRegDat::GetDiskcapMonDir());
  group.DiskcapLimitType = 1;
  constexpr int64_t k32 = int64_t{1} << 32;
  for (int kind : {1, 0}) {
    SCOPED_TRACE(kind);
    TKorvDiskcapSetting setting(kind, 1, group);
    setting.SetDefaults(*drive);
    // Given values past 32 bits are shown and kept exactly.
    setting.Level[3] = kind == 1 ? 4800000001LL : 4300000003LL;
    setting.Level[2] = kind == 1 ? 4500000002LL : 4400000002LL;
    setting.Level[1] = kind == 1 ? 4294967297LL : 4500000001LL;
    const int64_t given[4] = {0, setting.Level[1], setting.Level[2], setting.Level[3]};
    {
      TfmDskProp dlg(nullptr, *drive, &setting);
      dlg.show();
      ASSERT_TRUE(dlg.Track().Scaled());
      const diskgrped::DiskcapBounds& b = dlg.Bounds();
      const int64_t lo = kind == 1 ? b.minKB : setting.Level[0], hi = kind == 1 ? setting.Level[0] : b.maxKB;
      EXPECT_EQ(dlg.Track().lo, lo);
      EXPECT_EQ(dlg.Track().hi, hi);
      EXPECT_GT(hi, k32);
      for (int level = 1; level <= 3; ++level) {
        EXPECT_EQ(dlg.edtLevel[level]->text().toLongLong(), given[level]) << level;
        EXPECT_EQ(dlg.edtByLev[level]->text(), "kB");
      }
      dlg.btnOK->click();
      ASSERT_EQ(dlg.result(), QDialog::Accepted);
      for (int level = 1; level <= 3; ++level) EXPECT_EQ(setting.Level[level], given[level]) << level;
    }
    TfmDskProp dlg(nullptr, *drive, &setting);
    dlg.show();
    const diskgrped::LevelTrack t = dlg.Track();
    // The bar nearest the threshold dragged to its end goes to the end's
    // exact value; the far end likewise, and the order rule pushes along.
    QSlider* nearest = dlg.trkLevel[3];
    nearest->setValue(kind == 1 ? nearest->maximum() : nearest->minimum());
    EXPECT_EQ(dlg.LevelValue(3), kind == 1 ? t.hi : t.lo);
    QSlider* farthest = dlg.trkLevel[1];
    farthest->setValue(kind == 1 ? farthest->minimum() : farthest->maximum());
    EXPECT_EQ(dlg.LevelValue(1), kind == 1 ? t.lo : t.hi);
    // The middle of the bar is the middle of the range (one step is a few kB).
    dlg.trkLevel[2]->setValue(dlg.trkLevel[2]->maximum() / 2);
    const int64_t middle = t.lo + (t.hi - t.lo) / 2;
    EXPECT_LE(std::llabs(dlg.LevelValue(2) - middle), (t.hi - t.lo) / diskgrped::LevelTrack::kScaledSteps + 1);
    EXPECT_EQ(dlg.edtLevel[2]->text().toLongLong(), dlg.LevelValue(2));
    // Level 3 dragged past level 2 away from the threshold moves 2 and 1 onto it.
    nearest->setValue(kind == 1 ? nearest->minimum() + 1 : nearest->maximum() - 1);
    const int64_t l3 = dlg.LevelValue(3);
    EXPECT_EQ(dlg.LevelValue(2), l3);
    EXPECT_EQ(dlg.LevelValue(1), kind == 1 ? t.lo : t.hi);
    dlg.btnOK->click();
    EXPECT_EQ(setting.Level[3], l3);
  }

  // Through the editor: capacity by kB, level 3 on the threshold.
  auto fm = Open({});
  fm->ReadDrives = [info = mountinfo_.string()] { return korv::drives::ListMonitorDrives(info, "/nonexistent-sys"); };
  fm->btnReloadModem->click();
  fm->edtGrpName->setText("big");
  fm->cbxMonBy->setCurrentIndex(1);
  DialogDriver driver;
  driver.Expect("fmDskProp", [](QWidget* w) {
    auto* dlg = static_cast<TfmDskProp*>(w);
    dlg->cbxLimitBy->setCurrentIndex(1);
    dlg->cbxLimitByChange();
    dlg->trkLevel[3]->setValue(dlg->trkLevel[3]->maximum());
    dlg->btnOK->click();
  });
  ASSERT_NE(Row(*fm, big), nullptr);
  Row(*fm, big)->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(driver.Done());
  fm->btnOK->click();
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  TKorvDiskcapmonGrp back(TKorvRegDat::GetDiskcapMonDir());
  back.Load(fm->Group()->Section);
  EXPECT_EQ(back.DiskcapLimitType, 1);
  EXPECT_EQ(back.DiskcapLimitLev0, 4831838208LL);  // ceil(5 TiB in kB x 90 %)
  EXPECT_EQ(back.DiskcapLimitLev3, back.DiskcapLimitLev0);
  EXPECT_EQ(back.TotalVolMB, 5ll << 20);
  const std::string text = ReadFileBytes(Dat());
  EXPECT_NE(text.find("DiskcapLimitLev3=4831838208\r\n"), std::string::npos);
}

// A real disklist process reloads its list when the editor saves (the
// reload message over the real receiver): the list reads the definition
// file again, seen in its system calls; a cancelled editor sends nothing.
TEST_F(Editor, RunningListWindowReloadsAfterASave) {
  SaveNewGroup("既存");
  const fs::path trace = inst_->Base() / "disklist.trace";
  procs_.push_back(Start("/usr/bin/strace", {"-f", "-qq", "-e", "trace=openat", "-o", trace.string(),
                                             korv::test::BuiltProgram("disklist").string()}));
  const std::string dat = Dat().string() + "\"";
  auto opens = [&] {
    const std::string t = ReadAll(trace);
    size_t n = 0;
    for (size_t at = t.find(dat); at != std::string::npos; at = t.find(dat, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneDiskcapMonMutex_Main"); },
                      std::chrono::seconds(30)));
  ASSERT_TRUE(WaitFor([&] { return opens() > 0; }, std::chrono::seconds(30)));
  // The window under strace (the trace's lines begin with its process id)
  // is ended before strace, whatever the outcome.
  struct EndWindow {
    pid_t pid;
    ~EndWindow() {
      if (pid > 0) ::kill(pid, SIGTERM);
    }
  } window{static_cast<pid_t>(std::atol(ReadAll(trace).c_str()))};
  ASSERT_GT(window.pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t shown = opens();
  {
    auto fm = std::make_unique<TfmDskMonGrp>();
    const std::string info = mountinfo_.string();
    fm->ReadDrives = [info] { return korv::drives::ListMonitorDrives(info, "/nonexistent-sys"); };
    ASSERT_TRUE(fm->FormCreate({}));
    fm->show();
    fm->btnCancel->click();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(opens(), shown);
  auto fm = std::make_unique<TfmDskMonGrp>();
  const std::string info = mountinfo_.string();
  fm->ReadDrives = [info] { return korv::drives::ListMonitorDrives(info, "/nonexistent-sys"); };
  ASSERT_TRUE(fm->FormCreate({}));
  fm->show();
  fm->edtGrpName->setText(U("追加"));
  DialogDriver driver;
  driver.Expect("fmDskProp", [](QWidget* w) { static_cast<TfmDskProp*>(w)->btnOK->click(); });
  Row(*fm, data_)->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(driver.Done());
  fm->btnOK->click();
  ASSERT_EQ(fm->result(), QDialog::Accepted);
  EXPECT_TRUE(WaitFor([&] { return opens() > shown; }, std::chrono::seconds(15))) << ReadAll(trace);
  EXPECT_TRUE(procs_[0]->IsRunning());
}

// A group made in the editor, acted on by the real services: korvanesvc runs
// alertcore, which copies lib to service/lib and starts diskmonsvc, all in
// network and mount namespaces of the test's own; a loop ext4 volume there
// filled with fallocate through the levels and the threshold and freed again
// gives, per occasion, the nets, patrol lamp, commands and mail set here,
// at the line daemon double.
class EditedGroupRoad : public Editor {
 protected:
  // The folder of the volume's mount point, below the test's base.
  virtual const char* MountFolder() const { return "mnt"; }
  void SetUp() override {
    Editor::SetUp();
    if (HasFatalFailure()) return;
    mnt_ = inst_->Base() / MountFolder();
    std::string why;
    if (!PrivateLoopExt4(mnt_, 100, why)) GTEST_SKIP() << why;
    unmount_.p = mnt_;
    // The services' ports (the agent's among them) are the test's own.
    if (!devsim::EnterPrivateNetns()) GTEST_SKIP() << "no private network namespace here";
    const fs::path program = inst_->Install() / "program";
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
        {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"diskmonsvc", "diskmonsvc"}};
    // The installation's entries are links into the build: replaced, never
    // written through.
    for (auto& [from, to] : files) {
      fs::remove(program / to);
      fs::copy_file(korv::test::BuiltProgram(from), program / to);
    }
    // A second net of the installation's group for an occasion's own net.
    ASSERT_TRUE(korv::test::AddNetEntries(inst_->Install(), "001", "0002", {"demo,2"}));
    // The operator's own mail text: one line naming the occasion.
    ASSERT_TRUE(korv::test::UseOwnMessageFile("DiskcapMonMsg", "data\\dskmsg.txt"));
    korv::test::WriteFileBytes(inst_->Install() / "data" / "dskmsg.txt",
                   korv::codec::TextToCp932("~DiskcapLevel~ ~DiskcapDetectReason~\r\n"));
    marks_ = inst_->Base() / "marks";
    fs::create_directories(marks_);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    Editor::TearDown();
  }
  std::string Log(const char* name) const { return korv::codec::TextFromCp932(ReadAll(inst_->Install() / "log" / name)); }
  std::string DaemonLog() const { return ReadAll(inst_->SysRoot() / "linedouble" / "daemon1.log"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // The volume used to pct percent: the fill file takes what the file
  // system's own blocks leave.
  void Fill(int pct) {
    const fs::path f = mnt_ / "fill";
    int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    struct statvfs v {};
    ASSERT_EQ(::fstatvfs(fd, &v), 0);
    const off_t total = static_cast<off_t>(v.f_blocks * v.f_frsize);
    const off_t others = static_cast<off_t>((v.f_blocks - v.f_bfree) * v.f_frsize) - static_cast<off_t>(fs::file_size(f));
    const off_t want = std::max<off_t>(0, total * pct / 100 - others);
    if (want < static_cast<off_t>(fs::file_size(f))) {
      ASSERT_EQ(::ftruncate(fd, want), 0);
    } else if (want > 0) {
      ASSERT_EQ(::fallocate(fd, 0, 0, want), 0) << std::strerror(errno);
    }
    ::close(fd);
  }
  // The group through the editor's pages, as a person sets it.
  void MakeGroup() {
    auto fm = std::make_unique<TfmDskMonGrp>();
    fm->NotifyWindow = [] {};
    ASSERT_TRUE(fm->FormCreate({}));
    fm->show();
    fm->edtGrpName->setText("road");
    fm->edtInterval->setText("1");
    fm->cbxIntervalType->setCurrentIndex(0);
    fm->cbxIntervalTypeChange();
    {
      DialogDriver driver;
      driver.Expect("fmDskProp", [](QWidget* w) {
        auto* dlg = static_cast<TfmDskProp*>(w);
        dlg->trkLevel[3]->setValue(70);
        dlg->trkLevel[2]->setValue(50);
        dlg->trkLevel[1]->setValue(30);
        dlg->btnOK->click();
      });
      QTreeWidgetItem* row = Row(*fm, mnt_);
      ASSERT_NE(row, nullptr);
      row->setCheckState(0, Qt::Checked);
      ASSERT_TRUE(driver.Done());
    }
    // Nets: threshold reach and level 1 return by the standard net, level 1
    // reach by a net of its own.
    fm->chkSendNet->click();
    fm->edtNetID->setText("0001");
    for (QCheckBox* c : fm->cbxNetLev) c->setChecked(false);
    fm->cbxNetLev[0]->setChecked(true);
    fm->cbxNetLev[3]->setChecked(true);
    fm->cbxNetLev[2]->setChecked(true);
    fm->optNetLevEach[2]->setChecked(true);
    fm->UpdateNetControls();
    {
      DialogDriver driver;
      driver.Expect("fmLevNet", [](QWidget* w) {
        auto* dlg = static_cast<TfmLevNet*>(w);
        dlg->edtNetID->setText("0002");
        dlg->btnOK->click();
      });
      fm->btnNetLev[2]->click();
      ASSERT_TRUE(driver.Done());
    }
    // Lamp: relays 1 and 3 on the threshold; relay 5 lit and put out on level 1.
    fm->chkSendPLamp->click();
    fm->chkPlampRelayAll->click();
    fm->chkRelay[0]->click();
    fm->chkRelay[2]->click();
    for (QCheckBox* c : fm->cbxPlLev) c->setChecked(false);
    fm->cbxPlLev[0]->setChecked(true);
    fm->cbxPlLev[2]->setChecked(true);
    fm->optPlLevEach[2]->setChecked(true);
    fm->UpdatePLampLevelControls();
    {
      DialogDriver driver;
      driver.Expect("fmLevRly", [](QWidget* w) {
        auto* dlg = static_cast<TfmLevRly*>(w);
        dlg->chkPlampRelayAll->click();
        dlg->chkRelay[4]->click();
        dlg->optPlampOnOff->click();
        dlg->btnOK->click();
      });
      fm->btnPlLev[2]->click();
      ASSERT_TRUE(driver.Done());
    }
    // Commands: one of the standard list on the threshold, its own on level 1.
    fm->chkExeCmd->click();
    fm->edtCmdName->setText("/usr/bin/touch");
    fm->edtCmdParm->setText(QString::fromStdString((marks_ / "standard").string()));
    fm->btnAddCmd->click();
    for (QCheckBox* c : fm->cbxCmdLev) c->setChecked(false);
    fm->cbxCmdLev[0]->setChecked(true);
    fm->cbxCmdLev[2]->setChecked(true);
    fm->optCmdLevEach[2]->setChecked(true);
    fm->UpdateCmdControls();
    {
      DialogDriver driver;
      const QString own = QString::fromStdString((marks_ / "level1").string());
      driver.Expect("fmLevCmd", [own](QWidget* w) {
        auto* dlg = static_cast<TfmLevCmd*>(w);
        dlg->edtCmdName->setText("/usr/bin/touch");
        dlg->edtCmdParm->setText(own);
        dlg->btnAddCmd->click();
        dlg->btnOK->click();
      });
      fm->btnCmdLev[2]->click();
      ASSERT_TRUE(driver.Done());
    }
    // Mail on the threshold only.
    fm->chkSendMail->click();
    fm->UpdateOtherControls();
    {
      DialogDriver driver;
      driver.Expect("fmMailProp", [](QWidget* w) {
        auto* dlg = static_cast<TfmMailProp*>(w);
        dlg->edtMailAddr->setText("ops@example.org");
        dlg->btnOK->click();
      });
      fm->btnMailAdd->click();
      ASSERT_TRUE(driver.Done());
    }
    for (QCheckBox* c : fm->cbxMailLev) c->setChecked(false);
    fm->cbxMailLev[0]->setChecked(true);
    BoxAnswerer boxes;
    fm->btnOK->click();
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    ASSERT_EQ(fm->result(), QDialog::Accepted);
  }

  // The service tree on the installation, until the disk monitor has started.
  void StartService() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(inst_->Install() / "program" / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(WaitFor([&] { return Log("DiskcapMon.log").find("1400-I") != std::string::npos; },
                        std::chrono::seconds(60)))
        << Log("smain.log") << Log("DiskcapMon.log");
  }
  fs::path mnt_, marks_;
  Unmount unmount_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(EditedGroupRoad, EachOccasionNotifiesAsSavedInTheEditor) {
  MakeGroup();
  if (HasFatalFailure()) return;
  StartService();
  if (HasFatalFailure()) return;
  // The service's copy is the editor's file.
  EXPECT_EQ(ReadAll(inst_->Install() / "service/lib/DiskcapMon/DiskcapMon.dat"), ReadFileBytes(Dat()));
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL) + " ";
  const std::string lamp = "mrb type=" + std::to_string(KORV_MRB_LAMP) + " ";
  struct Step {
    int pct;
    const char* net;   // the net item the request names, or null
    const char* lamp;  // the lamp setting sent, or null
    const char* mark;  // the command's file, or null
    bool mail;
  } steps[] = {
      {40, "item=001/0002/0", "SW[2], AutoOff[0 - 60], Relay[5]", "level1", false},
      {60, nullptr, nullptr, nullptr, false},
      {80, nullptr, nullptr, nullptr, false},
      {95, "item=001/0001/0", "SW[1], AutoOff[0 - 60], Relay[1,3]", "standard", true},
      {80, nullptr, nullptr, nullptr, false},
      {60, nullptr, nullptr, nullptr, false},
      {40, nullptr, nullptr, nullptr, false},
      {10, "item=001/0001/0", nullptr, nullptr, false},
  };
  size_t n1402 = 0, mails = 0, lamps = 0, sent = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.pct);
    Fill(st.pct);
    ASSERT_TRUE(WaitFor([&] { return Count(Log("DiskcapMon.log"), "1402-I [road]") > n1402; }, std::chrono::seconds(20)))
        << Log("DiskcapMon.log") << Log("smain.log");
    ++n1402;
    const size_t wantMails = mails + (st.net ? 1 : 0) + (st.mail ? 1 : 0);
    const size_t wantLamps = lamps + (st.lamp ? 1 : 0);
    if (wantMails != mails || wantLamps != lamps) {
      EXPECT_TRUE(WaitFor([&] { return Count(DaemonLog(), mail) >= wantMails && Count(DaemonLog(), lamp) >= wantLamps; },
                          std::chrono::seconds(30)))
          << DaemonLog() << Log("diskmondbg.log");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    const std::string daemon = DaemonLog(), debug = Log("diskmondbg.log");
    EXPECT_EQ(Count(daemon, mail), wantMails) << daemon;
    EXPECT_EQ(Count(daemon, lamp), wantLamps) << daemon;
    if (st.net) {
      EXPECT_NE(daemon.rfind(st.net), std::string::npos) << daemon;
    }
    if (st.lamp) {
      EXPECT_NE(debug.find(st.lamp), std::string::npos) << debug;
      ++sent;
    }
    EXPECT_EQ(Count(debug, "KORDialToPLampV2 Success."), sent);
    if (st.mark) {
      EXPECT_TRUE(WaitFor([&] { return fs::exists(marks_ / st.mark); }, std::chrono::seconds(20)))
          << st.mark << Log("smain.log");
    }
    mails = wantMails;
    lamps = wantLamps;
  }
  // The own net served level 1 reach only, the standard one the threshold
  // and the return; the mail went to the address of the mail page. The
  // double logs its answer after the request: the log is taken once every
  // request has one.
  EXPECT_TRUE(WaitFor([&] {
    const std::string d = DaemonLog();
    return Count(d, "answered ") == Count(d, "mrb ");
  }, std::chrono::seconds(20))) << DaemonLog();
  const std::string daemon = DaemonLog();
  EXPECT_EQ(Count(daemon, "item=001/0002/0"), 1u) << daemon;
  EXPECT_EQ(Count(daemon, "item=001/0001/0"), 2u) << daemon;
  EXPECT_NE(Log("diskmondbg.log").find("ops@example.org"), std::string::npos);
  EXPECT_NE(daemon.find("しきい値 監視値に到達しました"), std::string::npos) << daemon;
  EXPECT_NE(daemon.find("レベル１ 監視値以前に戻りました"), std::string::npos) << daemon;

  // The group's command ran on the installation as it is; the same program
  // asked for by a request from outside stays refused, as the allow list of
  // command execution does not name it.
  const fs::path outside = marks_ / "outside";
  const char* const words[] = {"/usr/bin/touch", outside.c_str(), nullptr};
  EXPECT_EQ(MkCmd_MakeCommandExecuteFile("CommandExecution", words, 0, 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_NE(Log("mncmdsvc.log").find("Refused : program not allowed for the tag. Tag[CommandExecution] [/usr/bin/touch]"),
            std::string::npos)
      << Log("mncmdsvc.log");

  // Suppressed from the list window: level 1 reached again is logged as
  // held, and nothing reaches the line daemon or runs.
  fs::remove(marks_ / "level1");
  TfmDiskMon list;
  ASSERT_TRUE(list.FormCreate());
  list.show();
  QApplication::processEvents();
  list.btnMonState->click();
  EXPECT_EQ(TfmDiskMon::ReadMonMode(), 1);
  Fill(40);
  ASSERT_TRUE(WaitFor([&] { return Log("DiskcapMon.log").find("1410-I [road]") != std::string::npos; },
                      std::chrono::seconds(20)))
      << Log("DiskcapMon.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(DaemonLog(), daemon);
  EXPECT_FALSE(fs::exists(marks_ / "level1"));
}


// The same with a mount point named with a letter CP932 lacks, picked from
// the editor's own drive list: saved as it is (the group file goes to UTF-8
// after its byte-order mark), ticked again when the group is opened, and
// watched by the monitor, whose threshold mail reaches the line daemon.
class AccentedMountRoad : public EditedGroupRoad {
 protected:
  const char* MountFolder() const override { return "données"; }
};

TEST_F(AccentedMountRoad, AMountNamedWithAnAccentIsSavedWholeReopenedAndWatched) {
  MakeGroup();
  if (HasFatalFailure()) return;
  const std::string dat = ReadFileBytes(Dat());
  EXPECT_EQ(dat.rfind(korv::codec::kUtf8Bom, 0), 0u) << dat;
  EXPECT_NE(dat.find(mnt_.string()), std::string::npos) << dat;
  EXPECT_EQ(dat.find(korv::codec::kCp932Replacement), std::string::npos) << dat;
  TKorvDiskcapmonGrpList list(Dat().parent_path().string());
  list.LoadGroups();
  ASSERT_EQ(list.Count(), 1);
  {
    // On the machine's own drives, as the group was made.
    auto fm = std::make_unique<TfmDskMonGrp>();
    fm->NotifyWindow = [] {};
    BoxAnswerer boxes;
    ASSERT_TRUE(fm->FormCreate({list.Get(0)->Section}));
    fm->show();
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    QTreeWidgetItem* row = Row(*fm, mnt_);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->checkState(0), Qt::Checked);
    fm->btnCancel->click();
  }
  StartService();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Log("DiskcapMon.log").find("1415-E"), std::string::npos) << Log("DiskcapMon.log");
  Fill(95);
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL) + " ";
  EXPECT_TRUE(WaitFor([&] { return Count(DaemonLog(), mail) >= 2; }, std::chrono::seconds(60)))
      << DaemonLog() << Log("DiskcapMon.log") << Log("diskmondbg.log");
}

}  // namespace
