// A unit saved by the contactset window, its relay command built in the
// dialcmd command dialog, followed through the real service into the real
// contactmonsvc fed by the unit simulator, and into the real dialcmd.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "RelayMonDat.h"
#include "devsim/devsim.h"
#include "contact_fixture.h"
#include "contactsim/contactsim.h"
#include "forms_test_support.h"
#include "korv/contactset/CmdListDlg.h"
#include "korv/contactset/DialcmdDlg.h"
#include "korv/contactset/SetCmdDlg.h"
#include "korv/registry.h"
#include "korv/test/servicetree.h"
#include "korvdat.h"
#include "korvrecords/mrb.h"

namespace {

using namespace contacttest;
using contactsim::UnitSim;

// The installation korvinit makes with its notification service running,
// in a network namespace of the test's own (the service's agent port).
class ContactSetPeer : public ContactTest {
 protected:
  void SetUp() override {
    if (!devsim::EnterPrivateNetns()) GTEST_SKIP() << "no private network namespace here";
    ContactTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    service_.reset();
    ContactTest::TearDown();
  }
  std::unique_ptr<korv::test::ServiceTree> service_;
};

// A serial unit saved by the contactset window, its relay command built in
// the dialcmd command dialog with an installed template outside the temp
// folder, followed into the real contactmonsvc that the service starts for
// it, on the line of the unit simulator (a pty) that reports the change: at the contact event the command
// is the real dialcmd with a copy of the template, and its mail request
// reaches the service's line daemon; the template stays.
TEST_F(ContactSetPeer, ADialcmdLineFromTheDialogNotifiesAtTheNextContactEvent) {
  auto t = contactsim::TextUnit(false);
  t.replies["S"] = "G0\r\n";
  auto sim = UnitSim::OnPty(t);
  ASSERT_TRUE(sim);
  ASSERT_TRUE(korv::test::SerialPortAt(3, sim->SlavePath()));
  const std::string tmpl = (Install() / "data" / "Template" / "PrmonMAIL.txt").string();
  ASSERT_TRUE(fs::exists(tmpl));
  const std::string bytes = ReadFileBytes(tmpl);

  formstest::DialogDriver driver;
  driver.Expect("fmRelayCorpDlg", [](QWidget* w) {
    w->findChild<QRadioButton*>("optPatlite")->click();  // plain lines, as the simulator speaks
    w->findChild<QPushButton*>("btnOK")->click();
  });
  driver.Expect("CmdListDlg", [](QWidget* w) {
    auto* l = static_cast<TCmdListDlg*>(w);
    l->OnPage().add->click();
    l->btnListOk->click();
  });
  driver.Expect("CmdPropDlg", [](QWidget* w) {
    auto* p = static_cast<TCmdPropDlg*>(w);
    p->btnDialcmd->click();
    p->btnPropOk->click();
  });
  driver.Expect("DialcmdDlg", [&](QWidget* w) {
    auto* d = static_cast<TDialcmdDlg*>(w);
    d->optMail->click();
    d->edtAddr->setText("ops@example.org");
    d->edtMailFile->setText(QString::fromStdString(tmpl));
    d->btnCreateOk->click();
  });
  TSetCmdDlg win({"2"});
  int code = 0;
  ASSERT_TRUE(win.Start(code));
  QTimer::singleShot(20, &win, [&] {
    win.cmbCom->setCurrentIndex(2);  // COM3
    win.cbxSamplingTimer->setCurrentIndex(3);
    win.btnConvType->click();
    win.chkSetAll->click();
    win.btnSetAll->click();
    win.btnSetOk->click();
    if (win.isVisible()) win.btnSetCancel->click();
  });
  win.exec();
  ASSERT_TRUE(driver.Done());
  ASSERT_TRUE(win.Saved);

  // The service copies the settings to its own folder and starts the monitor.
  service_ = std::make_unique<korv::test::ServiceTree>(SysRoot(), Install());
  ASSERT_TRUE(service_->Start());
  ASSERT_TRUE(WaitFor([&] { return Has(OpLog(), "901-I"); }, std::chrono::seconds(60))) << DebugLog();
  ASSERT_TRUE(sim->WaitRequests("S", 1, std::chrono::seconds(30))) << DebugLog();
  ASSERT_TRUE(sim->Report(0, 0x0001));
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "909-I")) << OpLog() << DebugLog();
  ASSERT_TRUE(service_->WaitBlocks(KORV_MRB_MAIL, 1)) << service_->Dump() << OpLog() << DebugLog();
  const std::string contents = service_->Blocks(KORV_MRB_MAIL)[0].contents;
  const fs::path copy = korv::test::ContentsPath(contents, "mail");
  EXPECT_EQ(copy.filename(), "PrmonMAIL.txt") << contents;
  EXPECT_EQ(copy.parent_path().parent_path(), Install() / "temp") << contents;
  std::string text;
  for (char c : korv::codec::TextFromCp932(bytes))
    if (c != '\r') text += c == '\n' ? '|' : c;
  EXPECT_EQ(korv::test::ContentsText(contents, "mail"), text);
  EXPECT_EQ(ReadFileBytes(tmpl), bytes);
  EXPECT_FALSE(Has(OpLog(), "921-W")) << OpLog();
}

// A sampling timer above 9 saved by the window (the class writes its
// upper-case digit) reaches the unit on the pty as the timer command in
// the unit's lower case.
TEST_F(ContactSetPeer, ASamplingTimerAboveNineReachesTheUnit) {
  auto t = contactsim::TextUnit(false);
  t.replies["S"] = "G0\r\n";
  auto sim = UnitSim::OnPty(t);
  ASSERT_TRUE(sim);
  ASSERT_TRUE(korv::test::SerialPortAt(3, sim->SlavePath()));
  formstest::DialogDriver driver;
  driver.Expect("fmRelayCorpDlg", [](QWidget* w) {
    w->findChild<QRadioButton*>("optPatlite")->click();  // plain lines, as the simulator speaks
    w->findChild<QPushButton*>("btnOK")->click();
  });
  // OK needs a command: a mail from the dialcmd dialog.
  driver.Expect("CmdListDlg", [](QWidget* w) {
    auto* l = static_cast<TCmdListDlg*>(w);
    l->OnPage().add->click();
    l->btnListOk->click();
  });
  driver.Expect("CmdPropDlg", [](QWidget* w) {
    auto* p = static_cast<TCmdPropDlg*>(w);
    p->btnDialcmd->click();
    p->btnPropOk->click();
  });
  const std::string tmpl = (Install() / "data" / "Template" / "PrmonMAIL.txt").string();
  driver.Expect("DialcmdDlg", [&](QWidget* w) {
    auto* d = static_cast<TDialcmdDlg*>(w);
    d->optMail->click();
    d->edtAddr->setText("ops@example.org");
    d->edtMailFile->setText(QString::fromStdString(tmpl));
    d->btnCreateOk->click();
  });
  TSetCmdDlg win({"2"});
  int code = 0;
  ASSERT_TRUE(win.Start(code));
  formstest::BoxAnswerer boxes;
  QTimer::singleShot(20, &win, [&] {
    win.cmbCom->setCurrentIndex(2);  // COM3
    win.cbxSamplingTimer->setCurrentIndex(12);
    win.btnConvType->click();
    win.chkSetAll->click();
    win.btnSetAll->click();
    win.btnSetOk->click();
    if (win.isVisible()) win.btnSetCancel->click();
  });
  win.exec();
  ASSERT_TRUE(driver.Done());
  ASSERT_TRUE(win.Saved) << (boxes.seen.empty() ? std::string("no box") : boxes.seen[0].text.toStdString());
  // The class's written digit, upper case.
  std::string unitFiles;
  for (const auto& e : fs::directory_iterator(Install() / "lib/inputchk"))
    if (e.path().filename().string().rfind("RLM", 0) == 0) unitFiles += ReadFileBytes(e.path());
  EXPECT_NE(unitFiles.find("SamplingTimer=C"), std::string::npos) << unitFiles;

  service_ = std::make_unique<korv::test::ServiceTree>(SysRoot(), Install());
  ASSERT_TRUE(service_->Start());
  ASSERT_TRUE(WaitFor([&] { return Has(OpLog(), "901-I"); }, std::chrono::seconds(60))) << DebugLog();
  ASSERT_TRUE(sim->WaitRequests("tc", 1, std::chrono::seconds(30)))
      << DebugLog() << [&] {
           std::string all;
           for (const std::string& r : sim->Requests()) all += "[" + r + "]";
           return all;
         }();
}

}  // namespace
