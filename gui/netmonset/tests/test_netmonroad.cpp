// Groups saved through the properties dialog on a korvinit installation,
// read by the shared loader and acted on by the real netmonsvc started by
// korvanesvc and alertcore, up to the line daemon double. The hosts are
// loopback addresses in a private network namespace; deleting an address
// takes its host down.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QTabWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <filesystem>
#include <thread>

#include "devsim/devsim.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/forms/calmain.h"
#include "korv/mainwin/dialogs.h"
#include "korv/netmonset/hostedit.h"
#include "korv/netmonset/netmprop.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "korvrecords/mrb.h"
#include "korvnotify/netmongroups.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

QString U(const char* s) { return QString::fromUtf8(s); }

std::string ReadAll(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? ReadFileBytes(p) : std::string();
}
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
int Run(const std::vector<std::string>& argv) {
  auto p = korv::Process::Spawn(argv);
  if (!p) return -1;
  auto st = p->Wait(30000);
  return st ? st->ShellCode() : -1;
}
void SetDword(const std::string& sub, const std::string& name, uint32_t value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
  k->SetDword(name, value);
}
bool Address(const char* ip, bool present) {
  return Run({"/usr/sbin/ip", "addr", present ? "add" : "del", std::string(ip) + "/32", "dev", "lo"}) == 0;
}

class NetMonSetRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    // The services' ports are the test's own, the hosts its own addresses.
    if (!devsim::EnterPrivateNetns()) GTEST_SKIP() << "no private network namespace here";
    ASSERT_TRUE(korv::test::UseOwnAgentPort(inst_->Install()));
    const fs::path program = inst_->Install() / "program";
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"dialcmd", "dialcmd"},
                                                         {"netmonsvc", "netmonsvc"}};
    // The installation's entries are links into the build: replaced, never
    // written through.
    for (auto& [from, to] : files) {
      fs::remove(program / to);
      fs::copy_file(korv::test::BuiltProgram(from), program / to);
    }
    // The installation's P kind, polled every second with one echo of one second.
    ASSERT_TRUE(korv::test::NetMonitorEvery(1, 1));
    SetDword("Config", "ping_retry", 1);
    dir_ = inst_->Install() / "lib" / "NetMon";
    fs::create_directories(dir_);
    // A new group starts on the first candidate list, whatever the kind.
    korv::test::WriteFileBytes(dir_ / "hosts_o.dat",
                               korv::codec::TextToCp932("alpha,10.77.1.2,,,,,,\r\ngw,10.77.2.2,,,,,,\r\n"));
    ASSERT_TRUE(Address("10.77.1.2", true));
    ASSERT_TRUE(Address("10.77.2.2", true));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    TKorvRegDat::Reset();
    inst_.reset();
  }
  // A new "/p" group through the dialog: alpha monitored, gw its parent
  // when withParent, mail to address; the zone "危険域" (down) or "正常域"
  // (back up).
  void SaveGroup(const char* name, bool withParent, const char* address, bool upZone = false,
                 const std::function<void(TfmNetMProp&)>& more = {}) {
    TfmNetMProp fm;
    ASSERT_TRUE(fm.FormCreate({"/p"}));
    fm.show();
    QApplication::processEvents();
    fm.edtId->setText(U(name));
    fm.cbxZone->setCurrentText(U(upZone ? "正常域" : "危険域"));
    DialogDriver driver;
    driver.Expect("fmHostEdit", [withParent](QWidget* w) {
      auto* e = static_cast<TfmHostEdit*>(w);
      for (int i = 0; i < e->lvHosts->topLevelItemCount(); ++i)
        e->lvHosts->topLevelItem(i)->setSelected(e->lvHosts->topLevelItem(i)->text(0) == "alpha");
      e->btnAdd->click();
      if (withParent) {
        e->optSpecify->setChecked(true);
        e->cmbParentNode->setEditText("gw");
      }
      e->btnOk->click();
    });
    fm.btnHostEdit->click();
    ASSERT_TRUE(driver.Done());
    ASSERT_EQ(fm.lvHosts->topLevelItemCount(), 1);
    EXPECT_EQ(fm.edtParentName->text(), withParent ? "gw" : "");
    fm.PageControl->setCurrentWidget(fm.tabMailAgent);
    fm.chkMail->setChecked(true);
    fm.edtMaiAddr->setText(address);
    if (more) more(fm);
    BoxAnswerer boxes;
    fm.btnOk->click();
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    ASSERT_FALSE(fm.isVisible());
  }
  void Start() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(inst_->Install() / "program" / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
  }
  std::string Log(const char* name) const { return korv::codec::TextFromCp932(ReadAll(inst_->Install() / "log" / name)); }
  std::string DaemonLog() const { return ReadAll(inst_->SysRoot() / "linedouble" / "daemon1.log"); }
  // Each text in the service's debug log (within 20 s).
  bool Logged(std::initializer_list<std::string> texts) const {
    return WaitFor(
        [&] {
          const std::string s = Log("smain.log");
          for (const auto& t : texts)
            if (s.find(t) == std::string::npos) return false;
          return true;
        },
        std::chrono::seconds(20));
  }
  std::string NetWatch() const { return Log("netwatch.dat"); }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::Process> svc_;
  fs::path dir_;
};

TEST_F(NetMonSetRoad, SavedGroupsAreWatchedAsSaved) {
  SaveGroup("behind_gw", true, "g0@example.org");
  SaveGroup("alpha_alone", false, "g1@example.org");
  SaveGroup("alpha_back", false, "g2@example.org", true);
  if (HasFatalFailure()) return;

  // The shared loader reads what the dialog wrote.
  TKorvNMonGroupList list(dir_.string());
  list.LoadSettings();
  ASSERT_EQ(list.Count(), 3);
  const std::string g0 = list.FindById("behind_gw")->Section, g1 = list.FindById("alpha_alone")->Section,
                    g2 = list.FindById("alpha_back")->Section;
  auto groups = korv::notify::LoadNetMonDefinitions((dir_ / "netmon_p.dat").string());
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 3u);
  for (const auto& g : *groups) {
    SCOPED_TRACE(g->ID);
    ASSERT_EQ(g->hosts.size(), 1u);
    EXPECT_EQ(g->hosts[0].name, "alpha");
    EXPECT_EQ(g->hosts[0].address, "10.77.1.2");
    ASSERT_TRUE(g->mail);
    EXPECT_EQ(g->mail->MailAddr, g->key == g0 ? "g0@example.org" : g->key == g1 ? "g1@example.org" : "g2@example.org");
    EXPECT_EQ(g->Zone, g->key == g2 ? 4 : 0);
    EXPECT_EQ(g->parents.size(), g->key == g0 ? 1u : 0u);
  }
  for (const auto& g : *groups) {
    if (g->key == g0) {
      EXPECT_EQ(g->parents[0].address, "10.77.2.2");
    }
  }

  Start();
  ASSERT_TRUE(WaitFor([&] { return Count(NetWatch(), "10.77.1.2=alpha,4,") > 0; }, std::chrono::seconds(60)))
      << NetWatch() << Log("smain.log") << Log("vevova.log");
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL) + " ";

  // alpha down: both groups are told, each to its own address.
  ASSERT_TRUE(Address("10.77.1.2", false));
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), mail) >= 2; }, std::chrono::seconds(40)))
      << DaemonLog() << Log("smain.log");
  // A dispatch pass writes its lines after the blocks it sent: wait for them.
  ASSERT_TRUE(Logged({"dialno =[g0@example.org]", "dialno =[g1@example.org]"})) << Log("smain.log");
  EXPECT_EQ(Count(Log("smain.log"), "irb read. Key=[" + g0 + "] HostName=[alpha]"), 1u) << Log("smain.log");
  EXPECT_EQ(Count(Log("smain.log"), "irb read. Key=[" + g1 + "] HostName=[alpha]"), 1u) << Log("smain.log");
  EXPECT_EQ(Count(Log("smain.log"), "dialno =[g0@example.org]"), 1u) << Log("smain.log");
  EXPECT_EQ(Count(Log("smain.log"), "dialno =[g1@example.org]"), 1u) << Log("smain.log");

  EXPECT_EQ(Count(Log("smain.log"), "dialno =[g2@example.org]"), 0u) << Log("smain.log");

  // alpha back: only the group of the "正常域" zone is told.
  ASSERT_TRUE(Address("10.77.1.2", true));
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), mail) >= 3; }, std::chrono::seconds(40))) << DaemonLog();
  ASSERT_TRUE(Logged({"dialno =[g2@example.org]"})) << Log("smain.log");
  EXPECT_EQ(Count(Log("smain.log"), "dialno =[g2@example.org]"), 1u) << Log("smain.log");
  EXPECT_EQ(Count(Log("smain.log"), "irb read. Key=[" + g2 + "] HostName=[alpha]"), 1u) << Log("smain.log");

  // gw down, then alpha again: the group behind gw is held back, the one
  // of alpha alone is told.
  ASSERT_TRUE(Address("10.77.2.2", false));
  ASSERT_TRUE(WaitFor([&] { return Log("Netmon.log").find("ホスト gw の状態が 停止") != std::string::npos; },
                      std::chrono::seconds(40)))
      << Log("Netmon.log");
  ASSERT_TRUE(Address("10.77.1.2", false));
  ASSERT_TRUE(WaitFor([&] { return Count(Log("smain.log"), "irb read. Key=[" + g1 + "] HostName=[alpha]") >= 2; },
                      std::chrono::seconds(40)))
      << Log("smain.log");
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), mail) >= 4; }, std::chrono::seconds(40))) << DaemonLog();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(Count(Log("smain.log"), "irb read. Key=[" + g0 + "]"), 1u) << Log("smain.log");
  EXPECT_EQ(Count(DaemonLog(), mail), 4u) << DaemonLog();
  EXPECT_EQ(Count(Log("smain.log"), "dialno =[g0@example.org]"), 1u) << Log("smain.log");
  EXPECT_EQ(Count(Log("smain.log"), "dialno =[g1@example.org]"), 2u) << Log("smain.log");
}

// Two groups get their own schedule, closed every hour, from the schedule
// dialog; one is opened again and its schedule set to "指定しない". With
// alpha down, that group is told at once, while the one that kept the
// schedule is held back outside its monitoring time.
TEST_F(NetMonSetRoad, AScheduleTurnedToNoneNoLongerHoldsBackTheNotice) {
  // The folder's common schedule, which the dialog starts from: every hour
  // of every kind of day closed.
  TKorvMonSchedule closed;
  for (int h = 0; h < 24; ++h)
    for (const auto day : {korv::DayType::WorkingDay, korv::DayType::DayOff}) closed.Set(h, day, true);
  closed.SaveToFile((dir_ / "schnet.000").string());
  const auto ownClosedSchedule = [](TfmNetMProp& fm) {
    fm.optSch->setChecked(true);
    DialogDriver driver;
    driver.Expect("fmMonSchDlg", [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
    fm.btnSchSet->click();
    ASSERT_TRUE(driver.Done());
    ASSERT_TRUE(fm.Group().Schedule);
  };
  SaveGroup("was_closed", false, "open@example.org", false, ownClosedSchedule);
  SaveGroup("still_closed", false, "closed@example.org", false, ownClosedSchedule);
  if (HasFatalFailure()) return;
  // The groups hold their own copies; the common one plays no part below.
  fs::remove(dir_ / "schnet.000");
  TKorvNMonGroupList list(dir_.string());
  list.LoadSettings();
  ASSERT_EQ(list.Count(), 2);
  const std::string opened = list.FindById("was_closed")->Section, kept = list.FindById("still_closed")->Section;
  {
    TfmNetMProp fm;
    ASSERT_TRUE(fm.FormCreate({"/p", opened}));
    fm.show();
    QApplication::processEvents();
    ASSERT_TRUE(fm.optSch->isChecked());
    fm.optNoSch->setChecked(true);
    BoxAnswerer boxes;
    fm.btnOk->click();
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
  }
  const std::string dat = (dir_ / "netmon_p.dat").string();
  EXPECT_EQ(korv::profile::GetString(dat, opened, "SchesuleFile", "?", 521).text, "");
  EXPECT_EQ(korv::profile::GetString(dat, kept, "SchesuleFile", "?", 521).text, "SCH" + kept + "_p.sch");

  Start();
  ASSERT_TRUE(WaitFor([&] { return Count(NetWatch(), "10.77.1.2=alpha,4,") > 0; }, std::chrono::seconds(60)))
      << NetWatch() << Log("smain.log");
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL) + " ";
  ASSERT_TRUE(Address("10.77.1.2", false));
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), mail) >= 1; }, std::chrono::seconds(40)))
      << DaemonLog() << Log("smain.log");
  ASSERT_TRUE(Logged({"dialno =[open@example.org]"})) << Log("smain.log");
  // The service's public line for the group held back.
  const auto offHoursLine = [&] {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(inst_->Install() / "log", ec))
      if (e.is_regular_file() &&
          korv::codec::TextFromCp932(ReadAll(e.path())).find("ホスト[alpha]は監視時間外のため") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(offHoursLine, std::chrono::seconds(20))) << Log("smain.log");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(Count(DaemonLog(), mail), 1u) << DaemonLog();
  EXPECT_EQ(Count(Log("smain.log"), "dialno =[closed@example.org]"), 0u) << Log("smain.log");
}

// The main window's network monitor properties set the common schedule,
// every hour of both kinds of day closed. With alpha down, the group
// without a schedule of its own is held back with the service's off-hours
// line; the group whose own schedule is open every hour is told.
TEST_F(NetMonSetRoad, TheMainWindowsCommonScheduleHoldsBackAGroupWithoutItsOwn) {
  // Saved before the common schedule exists: the own one starts all open.
  SaveGroup("own_open", false, "own@example.org", false, [](TfmNetMProp& fm) {
    fm.optSch->setChecked(true);
    DialogDriver driver;
    driver.Expect("fmMonSchDlg", [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
    fm.btnSchSet->click();
    ASSERT_TRUE(driver.Done());
  });
  SaveGroup("common_only", false, "common@example.org");
  if (HasFatalFailure()) return;
  {
    TKorvNMonGroupList list(dir_.string());
    list.LoadSettings();
    TfmNmpDlg dlg(nullptr, &list);
    dlg.show();
    QApplication::processEvents();
    dlg.optSch->click();
    DialogDriver driver;
    driver.Expect("fmMonSchDlg", [](QWidget* w) {
      auto* d = static_cast<TfmMonSchDlg*>(w);
      for (QToolButton* day : {d->sbWeekDay, d->sbHoliDay}) {
        day->click();
        d->gdTable->selectAll();
        d->btnNotUse->click();
      }
      d->btnOK->click();
    });
    dlg.btnSchSet->click();
    ASSERT_TRUE(driver.Done());
    BoxAnswerer boxes;
    dlg.btnOk->click();
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
  }
  ASSERT_TRUE(fs::exists(dir_ / "schnet.000"));

  Start();
  ASSERT_TRUE(WaitFor([&] { return Count(NetWatch(), "10.77.1.2=alpha,4,") > 0; }, std::chrono::seconds(60)))
      << NetWatch() << Log("smain.log");
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL) + " ";
  ASSERT_TRUE(Address("10.77.1.2", false));
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), mail) >= 1; }, std::chrono::seconds(40)))
      << DaemonLog() << Log("smain.log");
  ASSERT_TRUE(Logged({"dialno =[own@example.org]"})) << Log("smain.log");
  const auto offHoursLine = [&] {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(inst_->Install() / "log", ec))
      if (e.is_regular_file() &&
          korv::codec::TextFromCp932(ReadAll(e.path())).find("ホスト[alpha]は監視時間外のため") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(offHoursLine, std::chrono::seconds(20))) << Log("smain.log");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(Count(DaemonLog(), mail), 1u) << DaemonLog();
  EXPECT_EQ(Count(Log("smain.log"), "dialno =[common@example.org]"), 0u) << Log("smain.log");
}

}  // namespace
