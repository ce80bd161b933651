// Cross-check with the real services: a group saved by the editor reaches
// procmonsvc through korvanesvc's copy of lib, a watched sleep copy that
// ends is handed by alertcore to the line daemon as a mail request, and
// nothing more once the group list holds the process.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <set>
#include <thread>

#include "DrvProcDat.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/drvgrplist/holdlist.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/procgrped/prcmongrp.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "svcctllib.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ProcRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    // A service of an earlier test that is still ending keeps its stop
    // event, set, alive; ours would end at once on it.
    ASSERT_TRUE(WaitFor([] { return !korv::NamedEvent::Open("KorvaneServiceStopEvent"); }, std::chrono::seconds(30)));
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    TKorvRegDat().Load();
    // Only the programs of this road: other services of the product bind
    // machine-wide resources that a neighbouring test may still hold.
    const std::set<std::string> road{"korvanesvc", "alertcore", "linedaemon", "dialcmd", "mncmdsvc", "procmonsvc"};
    for (const auto& e : fs::directory_iterator(Install() / "program"))
      if (!road.count(e.path().filename().string()) && fs::is_symlink(e.symlink_status())) fs::remove(e.path());
  }
  void TearDown() override {
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGKILL);
    if (svc_) {
      svc_->Kill(SIGTERM);
      svc_->Wait(60000);
    }
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  korv::Process* StartWatched(const fs::path& program) {
    korv::SpawnOptions opt;
    procs_.push_back(korv::Process::Spawn({program.string(), "300"}, opt));
    EXPECT_TRUE(procs_.back());
    return procs_.back().get();
  }
  std::vector<std::unique_ptr<korv::Process>> procs_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(ProcRoad, EditorGroupReportedByProcmonsvcUntilTheListHoldsIt) {
  const fs::path program = Install() / "program";
  const std::string name = "kpr" + std::to_string(::getpid());
  const fs::path watched = Install() / "temp" / name;
  fs::create_directories(watched.parent_path());
  fs::copy_file("/bin/sleep", watched);
  {
    TKorvPrmonGrpList common(KorvJoinPath(TKorvRegDat::GetLibDir(), "ProcMon"));
    common.MonitorInterval = 1;
    common.SaveCommonSettings();
  }
  {
    TfmPrcMonGrp fm;
    ASSERT_TRUE(fm.FormCreate({}));
    fm.show();
    fm.edtGrpName->setText("gone");
    fm.cbxMonType->setCurrentIndex(1);
    fm.Group()->ProcessList.Strings = {name};
    fm.Page->setCurrentWidget(fm.tabMailAgent);
    fm.tabMailAgent->chkSendMail->click();
    fm.tabMailAgent->edtMailAddr->setText("ops@example.com");
    fm.btnOK->click();
    ASSERT_EQ(fm.result(), QDialog::Accepted);
  }
  korv::Process* first = StartWatched(watched);
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(Install().parent_path() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(Install().parent_path() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  const auto debugLog = [&] { return korv::codec::TextFromCp932(fs::exists(Install() / "log" / "prmondbg.log") ? ReadFileBytes(Install() / "log" / "prmondbg.log") : ""); };
  ASSERT_TRUE(WaitFor([&] { return debugLog().find("Now Process Count") != std::string::npos; },
                      std::chrono::seconds(60)))
      << debugLog();
  EXPECT_TRUE(fs::exists(Install() / "service" / "lib" / "ProcMon" / "ProcMon.dat"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  first->Terminate(2000, SIGKILL);
  // alertcore hands the mail request to the line daemon of its line.
  const auto mainLog = [&] {
    const fs::path p = Install() / "log" / "smain.log";
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  };
  const std::string mail = "notify_mail:write(mrb) ended.";
  const auto daemonLog = mainLog;
  ASSERT_TRUE(WaitFor([&] { return Count(mainLog(), mail) == 1; }, std::chrono::seconds(30))) << mainLog();

  // The list, with the real service state, holds the process.
  {
    TfmHoldList list(TKorvHoldListKind::ForProcesses());
    ASSERT_TRUE(list.FormCreate());
    list.show();
    QApplication::processEvents();
    ASSERT_EQ(list.ServiceState, KORV_SERVICE_RUNNING);
    ASSERT_EQ(list.lvMon->topLevelItemCount(), 1);
    EXPECT_EQ(list.lvMon->topLevelItem(0)->text(0).toStdString(), name);
    list.btnAllDel->click();
  }
  EXPECT_EQ(ReadFileBytes(Install() / "service" / "restproc.dat"), "[Restrict_Proc]\r\n" + name + "=1\r\n");
  korv::Process* second = StartWatched(watched);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  second->Terminate(2000, SIGKILL);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(Count(daemonLog(), mail), 1u) << daemonLog();
}

}  // namespace
