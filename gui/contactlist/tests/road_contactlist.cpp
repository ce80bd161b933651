// The common settings saved by contactlist's settings dialog and a unit
// saved by the unit writer, on an installation made by korvinit, through
// the product service's road: korvanesvc starts alertcore, which copies lib
// into the service's folder and starts contactmonsvc. The monitor takes
// the calls of the unit on the port the dialog saved (event mode 1) and
// runs the unit's command when the unit simulator reports a contact.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include "RelayMonDat.h"
#include "contactsim/contactsim.h"
#include "korv/codec.h"
#include "korv/contactlist/RelayMonList.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "logcore.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

class ListRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    TKorvRegDat::Reset();
    recorder_ = Install() / "rec.sh";
    korv::test::WriteFileBytes(recorder_, "#!/bin/sh\necho \"$*\" >> \"" + (Install() / "ran.txt").string() + "\"\n");
    ::chmod(recorder_.c_str(), 0755);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string Log(const fs::path& p) const {
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  fs::path recorder_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(ListRoad, TheSavedPortTakesTheUnitsCallsAndItsCommandRuns) {
  TKorvRelayMonItem unit(1, false, 0, (Install() / "lib" / "inputchk").string());
  unit.IPAddress = "127.0.0.1";
  unit.Relay = "0";
  unit.ConvType = 2;
  auto action = std::make_unique<TKorvRlMonRelayItem>();
  auto c = std::make_unique<TKorvRlMonCmdInfo>();
  c->Set(recorder_.string(), "contact on", "");
  action->Add(std::move(c));
  unit.Add(std::move(action));
  unit.SaveToFile("");

  const int port = korv::test::FreePort();
  TKorvRelayMonList list;
  list.LoadSettings();
  TfmRlMonEnv dlg(nullptr, &list);
  QTimer::singleShot(20, &dlg, [&] {
    dlg.optClient->click();
    dlg.optEvent->click();
    dlg.optExeParallel->click();
    dlg.edtPortNo->setText(QString::number(port));
    dlg.btnOK->click();
    if (dlg.isVisible()) dlg.btnCancel->click();
  });
  ASSERT_EQ(dlg.exec(), QDialog::Accepted);

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  const fs::path debug = korv::logcore::LogFilePath("System", "rindebug.log");
  std::unique_ptr<contactsim::UnitSim> sim;
  ASSERT_TRUE(WaitFor([&] { return (sim = contactsim::UnitSim::Connect(contactsim::TextUnit(false), "127.0.0.1",
                                                                       port)) != nullptr; },
                      std::chrono::seconds(90)))
      << Log(debug) << Log(Install() / "log" / "smain.log");
  const std::string log = Log(debug);
  EXPECT_NE(log.find("Port         = " + std::to_string(port)), std::string::npos) << log;
  EXPECT_NE(log.find("ConnectMode  = Client-Mode"), std::string::npos) << log;
  EXPECT_NE(log.find("ExeParallel  = 1"), std::string::npos) << log;
  // The service works on its copy of the unit files.
  EXPECT_TRUE(fs::exists(Install() / "service" / "lib" / "inputchk" / "rincn.dat"));
  ASSERT_TRUE(WaitFor([&] { return Log(debug).find("connection accept[127.0.0.1]") != std::string::npos; },
                      std::chrono::seconds(30)))
      << Log(debug);
  ASSERT_TRUE(sim->Report(0, 0x0001));
  EXPECT_TRUE(WaitFor([&] { return Log(Install() / "ran.txt").find("contact on") != std::string::npos; },
                      std::chrono::seconds(30)))
      << Log(Install() / "ran.txt") << Log(debug);
  sim.reset();
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
}

}  // namespace
