// A syslog rule filled in on the rule dialog's syslog page reaches a real
// rsyslogd on loopback through the real syslogcmd, on an installation
// without the mail and messenger template keys: destination, port,
// severity, facility and tag as the page set them.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "Kormsgid.h"
#include "korv/test/nondefault.h"
#include "forms_test_support.h"
#include "korv/msgmonwin/Msgidprop.h"
#include "msgid_fixture.h"
#include "rsyslog_peer.h"

namespace {

TEST_F(MsgIdTest, TheSyslogPageOfTheRuleDialogReachesRsyslog) {
  Rsyslog rs(Base());
  if (!rs.Start()) GTEST_SKIP() << "rsyslogd is not available";
  TKorvRegDat::Reset();
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\CustomFile"));
  SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "$UsedExeCmd", 0);
  fs::remove(prog_ / "syslogcmd");
  fs::copy_file(korv::test::BuiltProgram("syslogcmd"), prog_ / "syslogcmd");

  const fs::path lib = Install() / "lib/MsgMon";
  fs::create_directories(lib);
  TKorvMsgIdList list((lib / "korcalme.dat").string(), (lib / "kormsgid.dat").string());
  list.Load();
  list.SetNotifyType(1);
  const QString port = QString::number(rs.Port());
  TKorvMsgId rule(lib.string());
  TfmMsgIdProp dlg(nullptr, true, &rule, &list);
  formstest::DialogDriver driver;
  driver.Expect("fmMsgIdProp", [&](QWidget*) {
    dlg.edtMsgId->setText("772-W");
    dlg.PageNotify->setCurrentWidget(dlg.tabSyslog);
    dlg.chkSyslog->click();
    if (!dlg.chkSendTo->isChecked()) dlg.chkSendTo->click();
    dlg.edtSendTo->setText("127.0.0.1");
    dlg.edtPort->setText(port);
    dlg.cmbSeverity->setCurrentIndex(3);  // critical (2)
    dlg.cmbFacility->setCurrentIndex(17);  // local1
    dlg.optProcDirect->click();
    dlg.edtProc->setText("korvtag");
    dlg.btnOK->click();
    if (dlg.isVisible()) dlg.reject();
  });
  formstest::BoxAnswerer boxes;
  ASSERT_EQ(dlg.exec(), QDialog::Accepted);
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  for (const char* f : {"korcalme.dat", "kormsgid.dat"})
    if (fs::exists(lib / f))
      ASSERT_TRUE(KorvCopyFile((lib / f).string(), (Install() / "service/lib/MsgMon" / f).string()));

  ASSERT_EQ(Call("[2003/01/01 12:00:00] 772-W disk nearly full\n"), 1);
  // local1 (17) * 8 + critical (2) = 138.
  EXPECT_TRUE(WaitFor([&] { return rs.Output().find("korvtag|138|") != std::string::npos; })) << rs.Output();
  EXPECT_NE(rs.Output().find("772-W disk nearly full"), std::string::npos) << rs.Output();
}

}  // namespace
