// The frame of the environment settings window on a fresh installation: what
// Apply and OK write (read back through the data classes), the page switch
// rule, failed saves, the default pager rule and the cancel command after a
// save while the service is stopped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "korvstore.h"
#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "korv/envwin/envdlg.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using envwintest::EnvDlgTest;

TEST_F(EnvDlgTest, ApplyWritesEverythingAndTheDataClassesReadItBack) {
  auto w = Window();
  formstest::BoxAnswerer boxes;
  ASSERT_TRUE(w->FormCreate());
  w->show();
  EXPECT_EQ(w->ActivePage(), EnvPage::General);
  EXPECT_EQ(w->Pages()->count(), kEnvPageCount);
  EXPECT_FALSE(w->IsTabVisible(EnvPage::VMail));
  EXPECT_FALSE(w->IsTabVisible(EnvPage::CtCard));  // no voice board here
  EXPECT_TRUE(w->IsTabVisible(EnvPage::DialLimit));
  // No system calendar yet: Sunday is a day off.
  EXPECT_TRUE(w->Calender().WeekDayOff[0]);

  // Nothing here plays through a chosen device layer: the box is not offered.
  EXPECT_FALSE(w->chkPlayWavByMci->isVisible());
  w->edtTextEdit->setText("gedit");
  w->Option().DialTime = 45;
  w->Calender().WeekDayOff[6] = true;
  w->Schedule().Set(3, 5, korv::DayType::WorkingDay, true);
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
  EXPECT_TRUE(w->isVisible());

  TKorvOption o;
  o.Load();
  EXPECT_EQ(o.ShowProgramName, "gedit");
  EXPECT_EQ(o.DialTime, 45);
  for (const std::string& dir : {TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetServiceCalenderDir()}) {
    TKorvCalender cal;
    cal.LoadFromFile(dir + "/calgrp.000");
    EXPECT_TRUE(cal.WeekDayOff[0]);
    EXPECT_TRUE(cal.WeekDayOff[6]);
    EXPECT_FALSE(cal.WeekDayOff[3]);
  }
  for (const std::string& dir : {TKorvRegDat::GetScheduleDir(), TKorvRegDat::GetServiceScheduleDir()}) {
    TKorvSchedule sch;
    sch.LoadFromFile(dir + "/schgrp.000");
    EXPECT_TRUE(sch.Get(3, 5, korv::DayType::WorkingDay));
    EXPECT_FALSE(sch.Get(3, 5, korv::DayType::DayOff));
  }

  // OK saves too and closes the window.
  w->Option().DialTime = 50;
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), QDialog::Accepted);
  TKorvOption again;
  again.Load();
  EXPECT_EQ(again.DialTime, 50);
}

TEST_F(EnvDlgTest, AFailedStepIsShownTheOthersStillRunAndTheWindowStays) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  // The calendar folder cannot be written: a plain file stands in its place.
  fs::remove_all(TKorvRegDat::GetCalenderDir());
  std::ofstream(TKorvRegDat::GetCalenderDir()) << "x";
  w->Option().DialTime = 33;
  formstest::BoxAnswerer boxes;
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(w->isVisible());  // the operator's edits are not lost
  // The other steps ran.
  TKorvOption o;
  o.Load();
  EXPECT_EQ(o.DialTime, 33);
  EXPECT_TRUE(fs::exists(TKorvRegDat::GetScheduleDir() + "/schgrp.000"));
  EXPECT_TRUE(launched.empty());
}

TEST_F(EnvDlgTest, LeavingAPageChecksAndStoresItAndARefusalKeepsThePage) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  QTabBar* bar = w->Pages()->tabBar();
  // An invalid cycle on the General page: leaving, OK and Apply are refused
  // with the message and the focus on the field, and nothing is written.
  ASSERT_TRUE(w->chkNotifyAdmin->isChecked());
  w->edtNotifyAdmin->setText("");
  w->edtTextEdit->setText("gedit");
  w->Option().RepeatTimeDirect = 21;  // on no page: only the save writes it
  {
    formstest::BoxAnswerer boxes;
    bar->setCurrentIndex(static_cast<int>(EnvPage::Tel));
    QTest::mouseClick(w->btnA, Qt::LeftButton);
    QTest::mouseClick(w->btnOk, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 3u);
    for (const auto& b : boxes.seen) EXPECT_EQ(b.text.toStdString(), "通知周期が不正です");
  }
  EXPECT_EQ(w->ActivePage(), EnvPage::General);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->focusWidget(), w->edtNotifyAdmin);
  {
    TKorvOption o;
    o.Load();
    EXPECT_NE(o.RepeatTimeDirect, 21);
    EXPECT_EQ(o.ShowProgramName, "mousepad");
  }
  // A valid page is stored on leaving: the values reach the settings root.
  w->edtNotifyAdmin->setText("9999");
  QTest::keyClick(w->edtNotifyAdmin, Qt::Key_Backspace);
  QTest::keyClicks(w->edtNotifyAdmin, "9");
  QTest::mouseClick(w->chkByCmd, Qt::LeftButton, {}, QPoint(5, 5));
  w->edtExeCmd->setText("/usr/bin/logger hello");
  bar->setCurrentIndex(static_cast<int>(EnvPage::Tel));
  EXPECT_EQ(w->ActivePage(), EnvPage::Tel);
  EXPECT_TRUE(w->Option().NotifyAdmin);
  EXPECT_EQ(w->Option().NotifyAdminCycle, 9999);
  EXPECT_EQ(w->Option().ShowProgramName, "gedit");
  // Pages without a check or store are left freely.
  bar->setCurrentIndex(static_cast<int>(EnvPage::Custom));
  bar->setCurrentIndex(static_cast<int>(EnvPage::General));
  EXPECT_EQ(w->ActivePage(), EnvPage::General);
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  TKorvOption o;
  o.Load();
  EXPECT_TRUE(o.NotifyAdmin);
  EXPECT_TRUE(o.NotifyAdminCmd);
  EXPECT_EQ(o.NotifyAdminCycle, 9999);
  EXPECT_EQ(o.NotifyAdminCmdLine, "/usr/bin/logger hello");
  EXPECT_EQ(o.RepeatTimeDirect, 21);
}

TEST_F(EnvDlgTest, GeneralPageChecksAndEnableRules) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  struct Case {
    bool notify;
    const char* cycle;
    bool mail, cmd;
    const char* line;
    const char* message;  // empty: passes
  };
  const std::vector<Case> cases = {
      {false, "", false, false, "", ""},
      {false, "0", false, true, "", ""},
      {true, "0", true, false, "", "通知周期が不正です"},
      {true, "1a", true, false, "", "通知周期が不正です"},
      {true, " ", true, false, "", "通知周期が不正です"},
      {true, "9999", false, false, "", "通知方法を指定してください"},
      {true, " 12 ", false, true, "  ", "コマンドライン文字列を指定してください"},
      {true, "12", false, true, "x", ""},
      {true, "12", true, false, "", ""},
  };
  for (const Case& c : cases) {
    w->chkNotifyAdmin->setChecked(c.notify);
    w->edtNotifyAdmin->setText(c.cycle);
    w->chkByMail->setChecked(c.mail);
    w->chkByCmd->setChecked(c.cmd);
    w->edtExeCmd->setText(c.line);
    formstest::BoxAnswerer boxes;
    const bool ok = w->ValidateActivePage();
    EXPECT_EQ(ok, std::string(c.message).empty()) << c.cycle;
    if (!ok) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text.toStdString(), c.message);
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    }
  }
  // Notification off disables the whole method group, the command line too.
  w->chkNotifyAdmin->setChecked(true);
  w->chkByCmd->setChecked(true);
  QTest::mouseClick(w->chkNotifyAdmin, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(w->grpRegNotify->isEnabled());
  EXPECT_FALSE(w->edtExeCmd->isEnabled());
  EXPECT_FALSE(w->edtNotifyAdmin->isEnabled());
  w->chkByCmd->setChecked(false);
  QTest::mouseClick(w->chkNotifyAdmin, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(w->chkByMail->isEnabled());
  EXPECT_FALSE(w->edtExeCmd->isEnabled());
  QTest::mouseClick(w->chkByCmd, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(w->edtExeCmd->isEnabled());
  // The browse buttons fill the edits with the chosen file.
  w->ChooseProgramFile = [](const QString& title, const QString&) {
    return title == QString::fromUtf8("テキストエディタの指定") ? QString("/usr/bin/mousepad") : QString("/bin/true");
  };
  QTest::mouseClick(w->btnBrwTextEdit, Qt::LeftButton);
  QTest::mouseClick(w->btnExeCmd, Qt::LeftButton);
  EXPECT_EQ(w->edtTextEdit->text(), "/usr/bin/mousepad");
  EXPECT_EQ(w->edtExeCmd->text(), "/bin/true");
}

TEST_F(EnvDlgTest, StartPages) {
  const std::vector<std::pair<std::string, EnvPage>> table = {
      {"/t", EnvPage::Tel},   {"/T", EnvPage::Tel},   {"/n", EnvPage::Net},     {"/v", EnvPage::VMail},
      {"/l", EnvPage::Log},   {"/c", EnvPage::Custom}, {"/g", EnvPage::General}, {"", EnvPage::General},
      {"/x", EnvPage::General}, {"t", EnvPage::General}};
  for (const auto& [arg, page] : table) EXPECT_EQ(StartPageOf(arg), page) << arg;
  // The voice mail page shows although its tab is hidden.
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->ShowPage(StartPageOf("/v"));
  w->show();
  EXPECT_EQ(w->ActivePage(), EnvPage::VMail);
  EXPECT_EQ(w->Pages()->currentWidget(), w->Page(EnvPage::VMail));
  EXPECT_FALSE(w->IsTabVisible(EnvPage::VMail));
}

TEST_F(EnvDlgTest, CancelCommandStartsOncePerSwitchWhileTheServiceIsStopped) {
  const uint32_t kStopped = 1;
  auto w = Window(kStopped);
  ASSERT_TRUE(w->FormCreate());
  w->show();
  ASSERT_FALSE(w->chkErrDialcmd->isChecked());
  w->chkErrDialcmdRun->setChecked(false);
  w->chkErrDialcmd->setChecked(true);
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], (std::vector<std::string>{TKorvRegDat::GetProgramDir() + "/cancelcmd", "-admin"}));
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  EXPECT_EQ(launched.size(), 1u);
  // Off and on again: once more.
  w->chkErrDialcmd->setChecked(false);
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  w->chkErrDialcmd->setChecked(true);
  w->chkErrDialcmdRun->setChecked(true);  // but the service starts itself
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  EXPECT_EQ(launched.size(), 1u);
  w->chkErrDialcmdRun->setChecked(false);
  w->chkErrDialcmd->setChecked(false);
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  w->chkErrDialcmd->setChecked(true);
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  EXPECT_EQ(launched.size(), 2u);

  // A running service: no cancel command; the save says the service takes
  // the settings at its next start. One window of the settings at a time,
  // as in the program: the first one closes.
  w.reset();
  auto running = Window(4);
  ASSERT_TRUE(running->FormCreate());
  running->chkErrDialcmd->setChecked(true);
  formstest::BoxAnswerer boxes;
  QTest::mouseClick(running->btnA, Qt::LeftButton);
  EXPECT_EQ(launched.size(), 2u);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("実行中のサービスには、サービスを再起動すると反映されます。"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
}

}  // namespace

namespace {

std::string ExportSettings(const fs::path& file) {
  std::string error;
  EXPECT_EQ(korv::reg::ExportReg(std::string(korv::reg::kProductRoot), file.string(), &error), korv::reg::Status::Ok)
      << error;
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a REGEDIT4 export that differ, ignoring the default pager.
std::vector<std::string> Differences(const std::string& a, const std::string& b) {
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("\"DefaultUse\"=", 0) != 0) out.push_back(l);
    return out;
  };
  std::vector<std::string> la = lines(a), lb = lines(b), out;
  std::sort(la.begin(), la.end());
  std::sort(lb.begin(), lb.end());
  std::set_symmetric_difference(la.begin(), la.end(), lb.begin(), lb.end(), std::back_inserter(out));
  return out;
}

TEST_F(EnvDlgTest, CancelWritesOnlyTheDefaultPager) {
  // Three services and none of them the default.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting\\PokeBell", "DefaultUse"));
  const std::string before = ExportSettings(Install() / "before.reg");
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  w->edtTextEdit->setText("gedit");
  w->Pages()->tabBar()->setCurrentIndex(static_cast<int>(EnvPage::Tel));
  w->edtDialTime->setText("99");
  {
    formstest::BoxAnswerer boxes;
    QTest::mouseClick(w->btnCancel, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "標準で使用するSMSを指定してください");
  }
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->ActivePage(), EnvPage::Bell);
  EXPECT_EQ(w->focusWidget(), static_cast<QWidget*>(w->lvBellList));
  // One service left: it becomes the default, and Cancel writes that alone.
  while (w->Option().BellList->Count() > 1) w->Option().BellList->Delete(1);
  QTest::mouseClick(w->btnCancel, Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
  const std::string after = ExportSettings(Install() / "after.reg");
  EXPECT_EQ(Differences(before, after), std::vector<std::string>{});
  EXPECT_NE(after.find("\"DefaultUse\"=\"Norm\""), std::string::npos);
}

}  // namespace

namespace {

// A save that fails for real: the system root becomes read-only (in a mount
// namespace of this test process only) after the load.
TEST_F(EnvDlgTest, ASaveOnAReadOnlySystemKeepsTheWindowWithTheMessage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  const std::string root = SysRoot().string();
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "mounts cannot be made private here: " << std::strerror(errno);
  ASSERT_EQ(::mount(root.c_str(), root.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  w->edtTextEdit->setText("gedit");
  {
    formstest::BoxAnswerer boxes;
    QTest::mouseClick(w->btnOk, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(boxes.seen[0].text.isEmpty());
  }
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->edtTextEdit->text(), "gedit");
  ASSERT_EQ(::umount2(root.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  // Writable again: the same window saves.
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
  TKorvStoreTurn turn371(kEnvRecord);  // loaded and saved as one writer
  TKorvOption o;
  o.Load();
  EXPECT_EQ(o.ShowProgramName, "gedit");
}

}  // namespace

namespace {

// Visiting every page and applying without an edit writes the settings
// back as they were loaded: the registry export and network.dat differ
// only where the save normalises.
TEST_F(EnvDlgTest, ApplyWithoutEditsWritesBackWhatWasLoaded) {
  // Files and folders the pages check must exist here.
  const fs::path open = Install() / "open.txt";
  korv::test::WriteFileBytes(open, "hello\r\n");
  ASSERT_TRUE(korv::test::UseOpeningGreeting(open));
  ASSERT_TRUE(korv::test::UseLogFolder(Install() / "log"));
  for (const char* sub : {"Motion", "Capture", "Desktop"}) fs::create_directories(Install() / "Image" / sub);
  ASSERT_TRUE(korv::test::UseImageFolder(Install() / "Image"));
  // The save keeps the lamp programs' log folder equal to it.
  ASSERT_TRUE(korv::test::UseLampLogFolder(Install() / "log"));
  {
    // The web confirmation message is a file: one that exists here.
    TKorvMailConfirmList mc;
    mc.Load();
    mc.WebRequestMsg = open.string();
    mc.Save();
  }
  {
    // A standby machine keeps no own location: the mode page stores it empty.
    TKorvStoreTurn turn402(kEnvRecord);  // loaded and saved as one writer
    TKorvOption o;
    o.Load();
    o.OwnAddr.clear();
    o.Save();
  }
  const std::string before = ExportSettings(Install() / "before.reg");
  const std::string netBefore = korv::test::ReadFileBytes(Install() / "lib" / "Network" / "network.dat");
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  for (int page = 0; page < kEnvPageCount; ++page) {
    if (!w->IsTabVisible(static_cast<EnvPage>(page))) continue;
    w->Pages()->tabBar()->setCurrentIndex(page);
    EXPECT_EQ(static_cast<int>(w->ActivePage()), page);
  }
  formstest::BoxAnswerer boxes;
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  const std::string after = ExportSettings(Install() / "after.reg");
  // The IP telephone page writes its own values whenever it is stored: the
  // fixture has none, so they appear with their defaults.
  const std::vector<std::string> ipPhoneValues = {
      "\"DevType\"=dword:00000001\r",           "\"IntervalBeforeInvite\"=dword:00000000\r",
      "\"IntervalBeforeServerSwitch\"=dword:00001388\r", "\"MaxIPtelNotify\"=dword:0000000a\r",
      "\"NetworkRecvWaitTime\"=dword:0000000a\r", "\"RecvWaitTime\"=dword:0000003c\r",
      "\"SendInterval\"=dword:00000014\r",      "\"SipOwnPortMax\"=dword:00001f7c\r",
      "\"SipOwnPortMin\"=dword:0000138c\r",     "\"WaitForCallComplete\"=dword:000001f4\r",
      "\"WaitTimeBeforePlay\"=dword:00000000\r"};
  EXPECT_EQ(Differences(before, after), ipPhoneValues);
  // network.dat byte for byte (CP932, CR LF).
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "lib" / "Network" / "network.dat"), netBefore);
}

}  // namespace
