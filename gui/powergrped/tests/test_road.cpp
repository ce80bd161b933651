// A group typed into the editor (its default dialogs and the host dialog
// driven as a person would) on an installation made by korvinit, read by the
// power monitor service's own reader: each setting shows in what it does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <filesystem>
#include <regex>

#include "Pwrmondat.h"
#include "forms_test_support.h"
#include "korv/grppages/notifypages.h"
#include "korv/powergrped/defdlgs.h"
#include "korv/powergrped/monhost.h"
#include "korv/powergrped/pwrgrp.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "korvhelpers/korvhelpers.h"
#include "korvpowermon/group.h"
#include "korvpowermon/target.h"

namespace {

using formstest::BoxAnswerer;
using formstest::DialogDriver;

class EditorToService : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
};

TEST_F(EditorToService, TypedSettingsReachTheServicesReader) {
  TfmPwrGrp fm;
  ASSERT_TRUE(fm.FormCreate({}));
  fm.show();
  fm.FormShow();
  int reloads = 0;
  fm.NotifyList = [&] { ++reloads; };
  fm.edtGrpName->setText(QString::fromUtf8("本社 群").remove(' '));
  fm.cbxIvalCycleUnit->setCurrentIndex(0);
  fm.edtIvalCycleVal->setText("5");
  fm.chkNotifyStart->setChecked(true);

  DialogDriver driver;
  driver.Expect("fmDefMom", [](QWidget* w) {
    auto* d = static_cast<TfmDefMom*>(w);
    d->edtPCAccount->setText("admin");
    d->edtPCPass->setText("pc \"secret\"");
    d->optPCMonTypeMem->click();
    d->optMemTypePhy->click();
    d->edtPCMonTypeMemVal->setText("70");
    d->cbxPCMonTypeMemValRange->setCurrentIndex(1);
    d->cbxPCFail->setCurrentIndex(1);
    d->edtACPass->setText("ups,secret");
    d->cbxACMonTypeState->setCurrentIndex(1);
    d->btnOK->click();
  });
  fm.btnDefMonInfo->click();
  driver.Expect("fmDefPwr", [](QWidget* w) {
    auto* d = static_cast<TfmDefPwr*>(w);
    d->chkUsePower->setChecked(true);
    d->cbxPCPwrAction->setCurrentIndex(1);
    d->cbxPCPwrApp->setCurrentIndex(1);
    d->edtPCPwrWaitTime->setText("2");
    d->cbxPCPwrWaitTime->setCurrentIndex(1);
    d->cbxPCPwrShdCode->setCurrentIndex(4);
    d->edtPCPwrCdMsg->setText(QString::fromUtf8("まもなく再起動"));
    d->cbxACPwrAction->setCurrentIndex(2);
    d->btnOK->click();
  });
  fm.btnDefPower->click();
  EXPECT_TRUE(driver.Done());

  // Hosts through the real host dialog.
  fm.EditHost = [&fm](TKorvPowermonHost& h) {
    TfmMonHost dlg(&fm, h);
    return dlg.exec() == QDialog::Accepted;
  };
  driver.Expect("fmMonHost", [](QWidget* w) {
    auto* d = static_cast<TfmMonHost*>(w);
    d->edtHostName->setText("web 1");
    d->edtHostAddr->setText("192.0.2.1");
    d->btnOK->click();
  });
  fm.btnHostAdd->click();
  driver.Expect("fmMonHost", [](QWidget* w) {
    auto* d = static_cast<TfmMonHost*>(w);
    d->edtHostName->setText("db \"main\"");
    d->edtHostAddr->setText("192.0.2.2");
    d->edtMacAddr->setText("00-11-22-33-44-55");
    d->chkSetLogin->setChecked(true);
    d->edtLinAccount->setText("dbadmin");
    d->edtLinPassword->setText("own, pw");
    d->chkSetMon->setChecked(true);
    d->optPCMonTypeDisk->click();
    d->edtPCMonTypeDiskVal->setText("85");
    d->cbxPCMonTypeDiskValRange->setCurrentIndex(1);
    d->cbxPCMonTypeDiskDrive->setCurrentIndex(3);
    d->chkSetAction->setChecked(true);
    d->cbxPCPwrAction->setCurrentIndex(2);
    d->btnOK->click();
  });
  fm.btnHostAdd->click();
  driver.Expect("fmMonHost", [](QWidget* w) {
    auto* d = static_cast<TfmMonHost*>(w);
    d->cbxHostType->setCurrentIndex(1);
    d->edtHostName->setText("ups");
    d->optCntTypeCom->click();
    d->cbxHostComNo->setCurrentIndex(3);
    d->cbxHostSocketNo->setCurrentIndex(2);
    d->btnOK->click();
  });
  fm.btnHostAdd->click();
  EXPECT_TRUE(driver.Done());
  ASSERT_EQ(fm.HostRowCount(), 3);

  // Mail notification on the shared "その他" page.
  fm.Pages().chkSendMail->setChecked(true);
  {
    BoxAnswerer boxes;
    fm.btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("メール宛先を指定して下さい。"));
  }
  fm.Pages().chkSendMail->setChecked(false);
  BoxAnswerer none;
  fm.btnOk->click();
  EXPECT_TRUE(none.seen.empty());
  EXPECT_FALSE(fm.isVisible());
  EXPECT_EQ(reloads, 1);

  const std::string dat = KorvJoinPath(PowerMonSettingsDir(), "powermon.dat");
  korv::helpers::CKorvProfile ini(dat);
  korv::powermon::ServiceDefaults defaults;
  defaults.libFolder = TKorvRegDat::GetLibDir();
  EXPECT_EQ(ini.GetInt("_$PowerMonCmn", "MonGroupCount", 0), 1);
  const std::string section = fm.Group().Section;
  const auto d = korv::powermon::ReadGroupDefinition(ini, section, defaults);
  EXPECT_EQ(d.name, "本社群");
  EXPECT_EQ(d.cycleSeconds, 300);
  EXPECT_TRUE(d.notifyStart);
  EXPECT_EQ(d.pcAccount, "admin");
  EXPECT_EQ(d.pcPassword, "pc \"secret\"");
  EXPECT_EQ(d.pcMonType, kPwrMonPhysicalMem);
  EXPECT_EQ(d.pcMemVal, 70);
  EXPECT_EQ(d.pcMemRange, 1);
  EXPECT_EQ(d.pcCpuFail, 1);
  EXPECT_EQ(d.acPassword, "ups,secret");
  EXPECT_EQ(d.acMonType, 1);
  EXPECT_TRUE(d.usePower);
  EXPECT_EQ(d.pcPwAction, 1);
  EXPECT_EQ(d.pcPwWaitApp, 1);
  EXPECT_EQ(d.pcPwWaitTime, 120);
  EXPECT_EQ(d.pcPwShutdownCode, 4);
  EXPECT_EQ(d.pcPwMsg, "まもなく再起動");
  EXPECT_EQ(d.acPwAction, 2);
  EXPECT_EQ(d.targetFile, section + ".dat");

  std::vector<std::unique_ptr<korv::powermon::MonitorTarget>> targets;
  ASSERT_TRUE(korv::powermon::LoadTargets(KorvJoinPath(PowerMonSettingsDir(), d.targetFile), d, defaults, targets,
                                          nullptr));
  ASSERT_EQ(targets.size(), 3u);
  auto* web = dynamic_cast<korv::powermon::ComputerTarget*>(targets[0].get());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->address, "192.0.2.1");
  EXPECT_EQ(web->password, "pc \"secret\"");
  EXPECT_EQ(web->monitorType, kPwrMonPhysicalMem);
  EXPECT_EQ(web->waitSeconds, 120);
  auto* db = dynamic_cast<korv::powermon::ComputerTarget*>(targets[1].get());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->name, "db \"main\"");
  EXPECT_EQ(db->account, "dbadmin");
  EXPECT_EQ(db->password, "own, pw");
  EXPECT_EQ(db->monitorType, kPwrMonDisk);
  EXPECT_EQ(db->diskThreshold, 85);
  EXPECT_EQ(db->diskDirection, 1);
  EXPECT_EQ(db->powerAction, 2);
  EXPECT_EQ(db->mac, "00-11-22-33-44-55");
  auto* ups = dynamic_cast<korv::powermon::DeviceTarget*>(targets[2].get());
  ASSERT_NE(ups, nullptr);
  EXPECT_EQ(ups->ComNumber(), 3);
  EXPECT_EQ(ups->outlet, 2);
  EXPECT_EQ(ups->password, "ups,secret");
  EXPECT_EQ(ups->monitorType, 1);
  EXPECT_EQ(ups->powerAction, 2);
}


// A group typed into the editor on a korvinit installation is, byte for
// byte, the CP932 fixture written from the file layout by Python's codec:
// powermon.dat (the section key filled in, the enciphered passwords masked
// and deciphered apart) and the host list file.
TEST_F(EditorToService, TypedGroupIsByteForByteTheFixture) {
  BoxAnswerer boxes;
  TfmPwrGrp fm;
  ASSERT_TRUE(fm.FormCreate({}));
  fm.show();
  fm.FormShow();
  fm.NotifyList = [] {};
  fm.edtGrpName->setText(QString::fromUtf8("本社群"));
  fm.edtGrpComment->setText(QString::fromUtf8("\"重要\""));
  fm.optIvalFix->click();
  fm.edtIvalFix_Hour->setText("7");
  fm.edtIvalFix_Min->setText("5");
  fm.chkNotifyStart->setChecked(true);

  DialogDriver driver;
  driver.Expect("fmDefMom", [&driver](QWidget* w) {
    auto* d = static_cast<TfmDefMom*>(w);
    d->edtPCAccount->setText("administrator");
    d->edtPCPass->setText("pc-pass");
    d->optPCMonTypeMem->click();
    d->optMemTypeVir->click();
    d->edtPCMonTypeMemVal->setText("80");
    d->cbxPCMonTypeMemValRange->setCurrentIndex(1);
    d->cbxPCMonTypeDiskDrive->setCurrentIndex(3);
    d->edtACPass->setText("ac-pass");
    d->cbxACMonTypeState->setCurrentIndex(1);
    driver.Expect("fmComInfoWay", [](QWidget* w2) {
      auto* c = static_cast<TfmComInfoWay*>(w2);
      c->chkComInfoWay->setChecked(true);
      c->optGetComInfoWayWmi->click();
      c->btnOK->click();
    });
    d->btnComInfoWay->click();
    d->btnOK->click();
  });
  fm.btnDefMonInfo->click();
  driver.Expect("fmDefPwr", [](QWidget* w) {
    auto* d = static_cast<TfmDefPwr*>(w);
    d->chkUsePower->setChecked(true);
    d->cbxPCPwrAction->setCurrentIndex(1);
    d->edtPCPwrCdMsg->setText(QString::fromUtf8("再起動します"));
    d->btnOK->click();
  });
  fm.btnDefPower->click();
  fm.EditHost = [&fm](TKorvPowermonHost& h) {
    TfmMonHost dlg(&fm, h);
    return dlg.exec() == QDialog::Accepted;
  };
  driver.Expect("fmMonHost", [](QWidget* w) {
    auto* d = static_cast<TfmMonHost*>(w);
    d->edtHostName->setText("web 1");
    d->edtHostAddr->setText("192.0.2.1");
    d->edtMacAddr->setText("00:11:22:33:44:55");
    d->btnOK->click();
  });
  fm.btnHostAdd->click();
  driver.Expect("fmMonHost", [](QWidget* w) {
    auto* d = static_cast<TfmMonHost*>(w);
    d->cbxHostType->setCurrentIndex(1);
    d->edtHostName->setText("ups");
    d->optCntTypeCom->click();
    d->cbxHostComNo->setCurrentIndex(3);
    d->cbxHostSocketNo->setCurrentIndex(2);
    d->btnOK->click();
  });
  fm.btnHostAdd->click();
  EXPECT_TRUE(driver.Done());
  fm.btnOk->click();
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  ASSERT_FALSE(fm.isVisible());

  namespace fs = std::filesystem;
  const std::string key = fm.Group().Section;
  ASSERT_EQ(key.size(), 4u);
  const fs::path folder = PowerMonSettingsDir();
  std::string dat = korv::test::ReadFileBytes(folder / "powermon.dat");
  // The passwords decipher to what was typed; their enciphered form differs
  // at every save.
  korv::helpers::CKorvProfile ini((folder / "powermon.dat").string());
  const auto d = korv::powermon::ReadGroupDefinition(ini, key, {});
  EXPECT_EQ(d.pcPassword, "pc-pass");
  EXPECT_EQ(d.acPassword, "ac-pass");
  dat = std::regex_replace(dat, std::regex("(Dft(Pc|Ac)_Passwrd=)[^\r]+"), "$1*");
  std::string want = korv::test::ReadFileBytes(fs::path(KORV_POWERMONDAT_FIXTURES) / "typed.dat");
  for (size_t at = want.find("KKKK"); at != std::string::npos; at = want.find("KKKK", at)) want.replace(at, 4, key);
  EXPECT_EQ(korv::codec::TextFromCp932(dat), korv::codec::TextFromCp932(want));
  EXPECT_EQ(dat, want);
  EXPECT_EQ(korv::test::ReadFileBytes(folder / (key + ".dat")),
            korv::test::ReadFileBytes(fs::path(KORV_POWERMONDAT_FIXTURES) / "typed_hosts.dat"));
}

}  // namespace
