// Cross-check with the real services: a group saved by the editor, over a
// module-tree fixture, reaches drvmonsvc through korvanesvc's copy of lib;
// the watched module's start is reported and handed by alertcore to the
// line daemon as a mail request.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "DrvProcDat.h"
#include "drvinfolib.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/drvgrped/drvmongrp.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

std::string Utf8(const fs::path& p) { return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : ""; }

class DrvRoad : public korv::test::KorvTest {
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
    const std::set<std::string> road{"korvanesvc", "alertcore", "linedaemon", "dialcmd", "mncmdsvc", "drvmonsvc"};
    for (const auto& e : fs::directory_iterator(Install() / "program"))
      if (!road.count(e.path().filename().string()) && fs::is_symlink(e.symlink_status())) fs::remove(e.path());
    root_ = Install().parent_path() / "modroot";
    mods_ = root_ / "lib/modules/6.1.0-test";
    fs::create_directories(mods_);
    fs::create_directories(root_ / "proc/sys/kernel");
    WriteFileBytes(root_ / "proc/sys/kernel/osrelease", "6.1.0-test\n");
    WriteFileBytes(mods_ / "modules.dep", "kernel/a/dummy.ko:\n");
    WriteFileBytes(root_ / "proc/modules", "");
    KorSetDriverInfoRoot(root_.c_str());
    TfmEditDrv::SelectionConfirmed = false;
  }
  void TearDown() override {
    KorSetDriverInfoRoot(nullptr);
    ::unsetenv("KORVANE_MODULE_ROOT");
    if (svc_) {
      svc_->Kill(SIGTERM);
      svc_->Wait(60000);
    }
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path root_, mods_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(DrvRoad, EditorGroupReportsAFixtureDriverStart) {
  {
    TKorvDrvmonGrpList common(KorvJoinPath(TKorvRegDat::GetLibDir(), "DrvMon"));
    common.MonitorInterval = 1;
    common.MonWaitTime = 1;
    common.SaveCommonSettings();
  }
  {
    TfmDrvMonGrp fm;
    ASSERT_TRUE(fm.FormCreate({}));  // a new group watches every installed driver: dummy
    fm.show();
    fm.edtGrpName->setText("road");
    fm.cbxMonType->setCurrentIndex(1);  // driver start
    fm.Page->setCurrentWidget(fm.tabMailAgent);
    fm.tabMailAgent->chkSendMail->click();
    formstest::DialogDriver driver;
    driver.Expect("fmMailProp", [](QWidget* w) {
      auto* dlg = static_cast<grppages::MailPropDialog*>(w);
      dlg->edtMailAddr->setText("ops@example.com");
      dlg->btnOK->click();
    });
    fm.tabMailAgent->btnMailAddClick();
    ASSERT_TRUE(driver.Done());
    fm.btnOK->click();
    ASSERT_EQ(fm.result(), QDialog::Accepted);
  }
  ::setenv("KORVANE_MODULE_ROOT", root_.c_str(), 1);
  const fs::path program = Install() / "program";
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(Install().parent_path() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(Install().parent_path() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  const auto debugLog = [&] { return Utf8(Install() / "log" / "drvmndbg.log"); };
  const auto opLog = [&] { return Utf8(Install() / "log" / "Drvcmon.log"); };
  ASSERT_TRUE(WaitFor([&] { return debugLog().find("Now Driver Count = 1") != std::string::npos; },
                      std::chrono::seconds(60)))
      << debugLog() << opLog() << Utf8(Install() / "log" / "smain.log") << ReadFileBytes(Install().parent_path() / "svc.out");
  WriteFileBytes(root_ / "proc/modules", "dummy 1 0 - Live 0x0\n");
  ASSERT_TRUE(WaitFor([&] { return opLog().find("[road] メール に発信しました。") != std::string::npos; },
                      std::chrono::seconds(30)))
      << opLog() << debugLog();
  const auto mainLog = [&] { return Utf8(Install() / "log" / "smain.log"); };
  EXPECT_TRUE(WaitFor([&] { return mainLog().find("notify_mail:write(mrb) ended.") != std::string::npos; },
                      std::chrono::seconds(30)))
      << mainLog();
}

}  // namespace
