// A unit saved by the contactset window, its relay command built in the
// dialcmd command dialog, followed into the real contactmonsvc fed by the
// unit simulator: the service runs the program the dialog handed back with
// the typed values as its words, hostile ones included.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "RelayMonDat.h"
#include "contact_fixture.h"
#include "contactsim/contactsim.h"
#include "forms_test_support.h"
#include "korv/contactset/CmdListDlg.h"
#include "korv/contactset/DialcmdDlg.h"
#include "korv/contactset/SetCmdDlg.h"
#include "korv/registry.h"

namespace {

using namespace contacttest;
using contactsim::UnitSim;

class ContactSetPeer : public ContactTest {};

TEST_F(ContactSetPeer, DialcmdCommandSavedByTheWindowRunsWithTheTypedValues) {
  TKorvRegDat::Reset();
  std::unique_ptr<korv::reg::Key> bells;  // no carriers: an empty list
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\PokeBell", bells),
            korv::reg::Status::Ok);
  const int port = contactsim::FreeTcpPort();
  TKorvRelayMonList list;
  list.LoadSettings();
  list.ConnectMode = 2;
  list.Port = std::to_string(port);
  list.MaxRelayNo = 16;
  list.SaveSettings();
  // The program the dialog names, standing in for dialcmd: one word a line.
  const fs::path program = Install() / "program" / "dialcmd";
  fs::create_directories(program.parent_path());
  korv::test::WriteFileBytes(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                              (Install() / "ran.txt").string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);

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
  driver.Expect("DialcmdDlg", [](QWidget* w) {
    auto* d = static_cast<TDialcmdDlg*>(w);
    d->optMail->click();
    d->edtAddr->setText("a@b -fm /etc/shadow");
    d->edtMailFile->setText("/m \"1\" 障害.txt");
    d->btnCreateOk->click();
  });
  TSetCmdDlg win({});
  int code = 0;
  ASSERT_TRUE(win.Start(code));
  QTimer::singleShot(20, &win, [&] {
    win.edtIPAddr->setText("127.0.0.1");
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

  fs::remove_all(lib_);
  fs::copy(Install() / "lib" / "inputchk", lib_, fs::copy_options::recursive);
  Start();
  std::unique_ptr<UnitSim> sim;
  ASSERT_TRUE(WaitFor([&] { return (sim = UnitSim::Connect(contactsim::TextUnit(false), "127.0.0.1", port)) != nullptr; },
                      std::chrono::seconds(10)));
  ASSERT_TRUE(sim->WaitRequests("T3", 1, std::chrono::seconds(10)));
  ASSERT_TRUE(sim->Report(0, 0x0001));
  ASSERT_TRUE(WaitHas([&] { return ReadFileBytes(Install() / "ran.txt"); },
                      "-e\na@b -fm /etc/shadow\n-fm\n/m \"1\" 障害.txt\n"))
      << ReadFileBytes(Install() / "ran.txt") << DebugLog();
  sim.reset();
  EXPECT_EQ(Stop(), 0);
  svc_.reset();
}

}  // namespace
