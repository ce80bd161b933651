// The settings window on installations made by korvinit: the grid and the
// life of a definition, every page's loader, storer and check, and the file
// the widgets save, compared byte for byte with CP932 fixtures.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include "envdata/bell.h"
#include "korv/forms/dialogs.h"
#include "motiongui_test_support.h"

namespace {

using namespace motionguitest;
using formstest::BoxAnswerer;

QString U(const char* s) { return QString::fromUtf8(s); }

class MotionWindow : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    SetRegText("Setting\\WebSvrPosition", "WebSvrPosition", "http://127.0.0.1/korvane/");
  }
  // Rows first..last (1 = 00:00) selected as a drag would, then the click.
  void ClickRows(int first, int last) {
    w_->SelectRows(first, last);
    w_->sgdTimeTableClick();
  }
  void Type(QLineEdit* e, const char* text) { e->setText(U(text)); }
};

TEST_F(MotionWindow, StartsOnTheWeekdayWithTheStandInDriverAndAStoppedService) {
  TfmMDMonMain* w = Open();
  EXPECT_EQ(w->windowTitle(), U("カメラ映像監視設定"));
  EXPECT_EQ(w->sgdTimeTable->horizontalHeaderItem(0)->text(), U("平日"));
  EXPECT_EQ(w->sgdTimeTable->item(0, 0)->text(), "00:00");
  EXPECT_EQ(w->sgdTimeTable->item(19, 0)->text(), "09:30");
  EXPECT_EQ(w->sgdTimeTable->item(47, 0)->text(), "23:30");
  EXPECT_FALSE(w->btnSchDay[0]->isEnabled());
  EXPECT_TRUE(w->btnSchDay[1]->isEnabled());
  ASSERT_EQ(w->cbxCapDriver->count(), 1);
  EXPECT_EQ(w->cbxCapDriver->itemText(0), "Korvane Stand-in,  1.0");
  EXPECT_EQ(w->cbxComNo->count(), 16);
  EXPECT_EQ(w->cbxComNo->itemText(15), U("ＣＯＭ１６"));
  EXPECT_EQ(w->State, TfmMDMonMain::ServiceState::Stopped);
  EXPECT_TRUE(w->btnStartMon->isEnabled());
  EXPECT_FALSE(w->btnStopMon->isEnabled());
  // The first half hour's (empty) definition is open on the general page.
  EXPECT_TRUE(w->Page->isVisibleTo(w));
  EXPECT_EQ(w->Page->currentIndex(), 0);
  EXPECT_EQ(w->HelpContext, 587);
  // A fresh file: camera kind 1, so a definition needs a position first.
  EXPECT_EQ(w->cbxCameraType->currentIndex(), 0);
  EXPECT_FALSE(w->btnSet->isEnabled());
  EXPECT_FALSE(w->btnDispPos->isEnabled());
  EXPECT_FALSE(w->optPreview->isEnabled());
}

TEST_F(MotionWindow, WithoutCaptureDriversTheProgramEnds) {
  fs::remove(inst_->SysRoot() / "capture" / "standin1.ini");
  BoxAnswerer boxes;
  w_ = std::make_unique<TfmMDMonMain>();
  ASSERT_TRUE(w_->FormCreate());
  EXPECT_FALSE(w_->FormShow());
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("キャプチャードライバーが見つかりません"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(fs::exists(DatFile()));
}

// Every page filled through its widgets, registered for 08:00-17:30 of
// Monday: one section, 20 day entries, the common section, in one file
// equal to the fixture.
TEST_F(MotionWindow, RegisteringABandSavesEveryPageAsTheFixture) {
  TfmMDMonMain* w = Open();
  w->btnSchDay[3]->click();  // 月
  EXPECT_EQ(w->sgdTimeTable->horizontalHeaderItem(0)->text(), U("月曜日"));
  ClickRows(17, 36);
  // camera: another kind, preview display, port 3
  w->cbxCameraType->setCurrentIndex(1);
  emit w->cbxCameraType->activated(1);
  EXPECT_FALSE(w->chkMDMon->isChecked());
  EXPECT_TRUE(w->chkMonTypeCap->isChecked());
  EXPECT_TRUE(w->optPosStatic->isChecked());
  EXPECT_FALSE(w->cbxComNo->isEnabled());
  EXPECT_TRUE(w->btnDispPos->isEnabled());
  EXPECT_TRUE(w->btnSet->isEnabled());
  EXPECT_TRUE(w->udCapCycle->isEnabled());
  w->optPreview->click();
  Type(w->edtComment, "通用口 (夜間)");
  w->udCapCycle->setValue(30);
  w->cbxCapCycleType->setCurrentIndex(1);
  w->chkMonTypeNotify->setChecked(false);

  w->Page->setCurrentIndex(1);
  w->chkUseTel->click();
  Type(w->edtTelNo, "0312345678+0398765432");
  Type(w->edtTelMsg, "/srv/voice/night.tp");
  w->chkUseBell->click();
  Type(w->edtBellNo, "09011112222");
  w->optBellMsgCode->click();
  Type(w->edtBellMsg, "12*#3");

  w->Page->setCurrentIndex(2);
  EXPECT_EQ(w->Page->currentIndex(), 2);
  w->chkUseMail->click();
  OnNextModal<TfmMDMonMail>([](TfmMDMonMail* d) {
    d->edtMailAddr->setText("ops@example.org+sec@example.org");
    d->edtMailFile->setText("/srv/mail/night.txt");
    d->chkAffixMail->setChecked(true);
    d->btnMailSet->click();
  });
  w->btnAddMail->click();
  ASSERT_EQ(w->lvMailList->topLevelItemCount(), 1);
  EXPECT_EQ(w->lvMailList->topLevelItem(0)->text(2), U("あり"));
  w->chkUseAgent->click();
  Type(w->edtAgentLine, "2+3");
  w->chkAffixAgent->setChecked(true);

  w->Page->setCurrentIndex(3);
  w->chkUseNet->click();
  Type(w->edtNetID, "0042");
  Type(w->edtNotifyID, "N-7");
  w->chkNetUseCapImg->click();
  EXPECT_FALSE(w->edtNetImgFile->isEnabled());

  w->Page->setCurrentIndex(4);
  w->chkUsePLamp->click();
  EXPECT_TRUE(w->chkRelayAll->isChecked());
  w->chkRelayAll->click();
  EXPECT_TRUE(w->chkRelay[2]->isEnabled());
  w->chkRelay[2]->setChecked(true);
  w->chkRelay[11]->setChecked(true);
  w->chkPLampRemote->click();
  Type(w->edtPLRemoteAddr, "lamp1.example.org");
  w->optPLRemoteLine->click();
  Type(w->edtPLRemotePass, "lamp-secret");
  w->optPLampOnOff->click();
  EXPECT_FALSE(w->chkAutoOff->isEnabled());

  w->Page->setCurrentIndex(5);
  w->chkUseFax->click();
  Type(w->edtFaxNo, "0311112222");
  w->chkUseExCmd->click();
  OnNextModal<TfmMDExCmd>([](TfmMDExCmd* d) {
    d->edtCmdName->setText("  /usr/bin/logger \"camera alarm\"");
    d->btnOK->click();
  });
  w->btnCmdAdd->click();
  ASSERT_EQ(w->lvCmdList->topLevelItemCount(), 1);
  EXPECT_TRUE(w->chkUseWeb->isEnabled());
  w->chkUseWeb->click();
  Type(w->edtWebFile, "/srv/web/alarm.txt");
  w->chkImgUseCap->click();  // off
  w->optWebImgLocal->click();
  w->optWebImgFile->click();
  EXPECT_TRUE(w->btnWebImgFile->isEnabled());
  Type(w->edtWebImgFile, "/srv/web/gate.jpg");
  EXPECT_EQ(w->Page->currentIndex(), 5);

  BoxAnswerer boxes;
  w->btnSet->click();
  EXPECT_TRUE(boxes.seen.empty());
  const std::string saved = Dat();
  EXPECT_EQ(Normalized(saved), Fixture("register.dat", Normalized(saved)));
  // 20 rows, one section, painted as capture without detection.
  const std::string section = w->Group->SectionName;
  ASSERT_EQ(section.size(), 4u);
  for (int r = 17; r <= 36; ++r) {
    ASSERT_NE(w->RowEntry(r), nullptr) << r;
    EXPECT_EQ(w->RowEntry(r)->SectionName, section);
  }
  EXPECT_EQ(w->RowEntry(16), nullptr);
  EXPECT_EQ(w->RowEntry(37), nullptr);
  // The password is stored enciphered and reads back through the cipher.
  EXPECT_EQ(saved.find("lamp-secret"), std::string::npos);
  EXPECT_EQ(TKorvCrypt().Decode(formstest::ReadIni(DatFile())[section]["PLampPass"]), "lamp-secret");

  // A second 登録 after a change rewrites the same section, no second one.
  w->Page->setCurrentIndex(0);
  Type(w->edtComment, "通用口");
  w->btnSet->click();
  const auto ini = formstest::ReadIni(DatFile());
  int sections = 0;
  for (const auto& [name, keys] : ini) sections += name.size() == 4 && IsAllDigits(name);
  EXPECT_EQ(sections, 1);
  EXPECT_EQ(w->Group->SectionName, section);
  EXPECT_EQ(korv::codec::TextFromCp932(ini.at(section).at("Comment")), "通用口");
}

// A hand-written file: each page shows what it holds, and 登録 without a
// change writes the same bytes again (password, agent password and
// WebAutoRead carried as read).
TEST_F(MotionWindow, AHandWrittenDefinitionLoadsIntoEveryPageAndSavesBackUnchanged) {
  // The lamp password enciphered with the installation's key, the pager
  // service one that korvinit made.
  std::string fixture = korv::test::ReadFileBytes(kData / "handwritten.dat");
  TKorvOptionBellList bells;
  bells.Load();
  ASSERT_GT(bells.Count(), 0);
  fixture.replace(fixture.find("@PASS@"), 6, TKorvCrypt().Encode("pw"));
  fixture.replace(fixture.find("@BELL@"), 6, bells.Get(bells.Count() - 1)->Name);
  fs::create_directories(DatFile().parent_path());
  korv::test::WriteFileBytes(DatFile(), fixture);
  TfmMDMonMain* w = Open();
  EXPECT_EQ(w->cbxCameraType->currentIndex(), 0);
  EXPECT_EQ(w->cbxComNo->currentIndex(), 1);
  w->SelectRows(20, 20);
  w->sgdTimeTableDblClick();
  // The band 09:00-09:30 of the weekday.
  EXPECT_EQ(w->FirstRow, 19);
  EXPECT_EQ(w->LastRow, 20);
  ASSERT_EQ(w->Group->SectionName, "0815");
  EXPECT_EQ(w->edtComment->text(), U("正門"));
  EXPECT_TRUE(w->chkMDMon->isChecked());
  EXPECT_TRUE(w->chkMonTypeCap->isChecked());
  EXPECT_TRUE(w->chkMonTypeNotify->isChecked());
  EXPECT_TRUE(w->optPosCircuit->isChecked());
  EXPECT_TRUE(w->optManualCircuit->isChecked());
  EXPECT_EQ(w->udCircuitInterval->value(), 5);
  EXPECT_EQ(w->cbxIntervalType->currentIndex(), 0);
  ASSERT_EQ(w->lvPosList->topLevelItemCount(), 2);
  EXPECT_EQ(w->lvPosList->topLevelItem(0)->text(0), "front gate");
  EXPECT_EQ(w->lvPosList->topLevelItem(0)->text(1), U("入口"));
  EXPECT_EQ(w->cbxSelCamPos->currentText(), "yard");
  EXPECT_TRUE(w->btnSet->isEnabled());
  EXPECT_TRUE(w->chkUseTel->isChecked());
  EXPECT_EQ(w->edtTelNo->text(), "0312345678");
  EXPECT_TRUE(w->optBellMsgFWord->isChecked());
  ASSERT_EQ(w->lvMailList->topLevelItemCount(), 2);
  EXPECT_EQ(w->lvMailList->topLevelItem(1)->text(0), "b@example.org");
  EXPECT_EQ(w->lvMailList->topLevelItem(1)->text(2), U("なし"));
  EXPECT_EQ(w->edtAgentAddr->text(), "NET:10.0.0.5");
  EXPECT_EQ(w->edtNetID->text(), "0100");
  EXPECT_TRUE(w->chkRelay[0]->isChecked());
  EXPECT_TRUE(w->chkRelay[1]->isChecked());
  EXPECT_FALSE(w->chkRelayAll->isChecked());
  EXPECT_EQ(w->edtPLRemotePass->text(), "pw");
  EXPECT_EQ(w->edtAutoOffInterval->text(), "120");
  EXPECT_EQ(w->cbxPortName->currentText(), "COM2");
  EXPECT_EQ(w->cbxChannelNo->currentIndex(), 3);
  ASSERT_EQ(w->lvCmdList->topLevelItemCount(), 2);
  EXPECT_EQ(w->lvCmdList->topLevelItem(1)->text(0), "/bin/echo \"two words\"");
  EXPECT_TRUE(w->chkUseWeb->isChecked());
  EXPECT_TRUE(w->optWebImgServer->isChecked());

  BoxAnswerer boxes;
  w->btnSet->click();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(Dat(), fixture);
}

// Page checks as a table: the warning, the focus, and nothing on disk.
TEST_F(MotionWindow, PageChecksWarnFocusAndStoreNothing) {
  struct Case {
    int page;
    std::function<QWidget*(TfmMDMonMain*)> fill;  // returns the field that must get the focus
    const char* warning;
  };
  const std::vector<Case> cases = {
      {1, [](TfmMDMonMain* w) { w->chkUseTel->click(); return (QWidget*)w->edtTelNo; }, "電話番号をしてして下さい"},
      {1, [](TfmMDMonMain* w) { w->chkUseTel->click(); w->edtTelNo->setText("+03"); return (QWidget*)w->edtTelNo; }, "電話番号が不正です"},
      {1, [](TfmMDMonMain* w) { w->chkUseTel->click(); w->edtTelNo->setText("1++2"); return (QWidget*)w->edtTelNo; }, "電話番号が不正です"},
      {1, [](TfmMDMonMain* w) { w->chkUseTel->click(); w->edtTelNo->setText("1+2+3+4"); return (QWidget*)w->edtTelNo; }, "電話番号が不正です"},
      {1, [](TfmMDMonMain* w) { w->chkUseTel->click(); w->edtTelNo->setText("1"); w->edtTelMsg->setText("a+b+c+d"); return (QWidget*)w->edtTelMsg; }, "指定できるファイルは 3つまでです"},
      {1, [](TfmMDMonMain* w) { w->chkUseBell->click(); return (QWidget*)w->edtBellNo; }, "ポケベル番号を指定して下さい"},
      {1, [](TfmMDMonMain* w) { w->chkUseBell->click(); w->edtBellNo->setText("1+"); w->optBellMsgCode->click(); w->edtBellMsg->setText("12a"); return (QWidget*)w->edtBellMsg; }, "ポケベルメッセージが不正です"},
      {2, [](TfmMDMonMain* w) { w->chkUseAgent->click(); return (QWidget*)w->edtAgentAddr; }, "ネットワークアドレスまたは回線番号を指定して下さい"},
      {2, [](TfmMDMonMain* w) { w->chkUseAgent->click(); w->edtAgentAddr->setText("a++b"); return (QWidget*)w->edtAgentAddr; }, "ｴｰｼﾞｪﾝﾄのﾈｯﾄﾜｰｸｱﾄﾞﾚｽが不正です"},
      {2, [](TfmMDMonMain* w) { w->chkUseAgent->click(); w->edtAgentLine->setText("1+2+3+4"); return (QWidget*)w->edtAgentLine; }, "ｴｰｼﾞｪﾝﾄの回線番号が不正です"},
      {2, [](TfmMDMonMain* w) { w->chkUseAgent->click(); w->edtAgentLine->setText("1"); w->edtAgentFile->setText("a+b+c+d"); return (QWidget*)w->edtAgentFile; }, "指定できるファイルは 3つまでです"},
      {3, [](TfmMDMonMain* w) { w->chkUseNet->click(); w->edtNetID->setText("0000"); return (QWidget*)w->edtNetID; }, "連絡網IDには0001 - 9998の数値を指定して下さい"},
      {3, [](TfmMDMonMain* w) { w->chkUseNet->click(); w->edtNetID->setText("9999"); return (QWidget*)w->edtNetID; }, "連絡網IDには0001 - 9998の数値を指定して下さい"},
      {3, [](TfmMDMonMain* w) { w->chkUseNet->click(); w->edtNetID->setText("042"); return (QWidget*)w->edtNetID; }, "連絡網IDには0001 - 9998の数値を指定して下さい"},
      {3, [](TfmMDMonMain* w) { w->chkUseNet->click(); w->edtNetID->setText("00a1"); return (QWidget*)w->edtNetID; }, "連絡網IDには0001 - 9998の数値を指定して下さい"},
      {3, [](TfmMDMonMain* w) { w->chkUseNet->click(); w->edtNetID->setText("9998"); w->optNetBellMsgCode->click(); w->edtNetBellMsg->setText("1-2"); return (QWidget*)w->edtNetBellMsg; }, "ポケベルメッセージが不正です"},
      {3, [](TfmMDMonMain* w) { w->chkUseNet->click(); w->edtNetID->setText("0001"); w->edtNetMailFile->setText("a+b+c+d"); return (QWidget*)w->edtNetMailFile; }, "指定できるファイルは 3つまでです"},
      {4, [](TfmMDMonMain* w) { w->chkUsePLamp->click(); w->chkPLampRemote->click(); return (QWidget*)w->edtPLRemoteAddr; }, "場所を指定して下さい"},
      {4, [](TfmMDMonMain* w) { w->chkUsePLamp->click(); w->chkRelayAll->setChecked(false); return (QWidget*)w->chkRelayAll; }, "リレー番号を指定して下さい"},
      {4, [](TfmMDMonMain* w) { w->chkUsePLamp->click(); w->edtAutoOffInterval->setText("301"); w->optPLampOff->click(); return (QWidget*)nullptr; }, "自動消灯時間は1 - 300秒で指定してください"},
      {4, [](TfmMDMonMain* w) { w->chkUsePLamp->click(); w->edtAutoOffInterval->setText("x"); return (QWidget*)w->edtAutoOffInterval; }, "自動消灯時間は1 - 300秒で指定してください"},
      {5, [](TfmMDMonMain* w) { w->chkUseFax->click(); return (QWidget*)w->edtFaxNo; }, "FAX番号を指定して下さい"},
      {5, [](TfmMDMonMain* w) { w->chkUseFax->click(); w->edtFaxNo->setText("1+2+3+4"); return (QWidget*)w->edtFaxNo; }, "FAX番号が不正です"},
      {5, [](TfmMDMonMain* w) { w->chkUseExCmd->click(); return (QWidget*)w->lvCmdList; }, "コマンドを指定して下さい"},
  };
  TfmMDMonMain* w = Open();
  w->cbxCameraType->setCurrentIndex(1);
  emit w->cbxCameraType->activated(1);
  w->activateWindow();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    ClickRows(5, 6);
    w->Page->setCurrentIndex(cases[i].page);
    ASSERT_EQ(w->Page->currentIndex(), cases[i].page);
    QWidget* focus = cases[i].fill(w);
    BoxAnswerer boxes;
    // Leaving the page is refused, and so is 登録.
    w->Page->setCurrentIndex(0);
    EXPECT_EQ(w->Page->currentIndex(), cases[i].page);
    w->btnSet->click();
    QTest::qWait(20);
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, U(cases[i].warning));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    if (focus) EXPECT_EQ(w->focusWidget(), focus);  // a disabled field cannot take it
    EXPECT_FALSE(fs::exists(DatFile()));
  }
  // Edge cases that pass: a fax list starting with a plus, three numbers
  // with one empty, an agent with line numbers only, net IDs at the bounds.
  ClickRows(5, 6);
  w->Page->setCurrentIndex(5);
  w->chkUseFax->click();
  w->edtFaxNo->setText("+0311112222");
  EXPECT_TRUE(w->CheckOtherPage());
  w->edtFaxNo->setText("1++3");
  EXPECT_TRUE(w->CheckOtherPage());
  w->Page->setCurrentIndex(2);
  ASSERT_EQ(w->Page->currentIndex(), 2);
  w->chkUseAgent->click();
  w->edtAgentLine->setText("5");
  EXPECT_TRUE(w->CheckMailAgentPage());
  w->chkUseAgent->click();
  w->Page->setCurrentIndex(3);
  w->chkUseNet->click();
  for (const char* id : {"0001", "9998"}) {
    w->edtNetID->setText(id);
    EXPECT_TRUE(w->CheckNetPage()) << id;
  }
}

TEST_F(MotionWindow, DoubleClickSelectsTheWholeBandCopyPasteDeleteAndClose) {
  WriteDat(
      "[_MDMonCommon]\nCameraType=9\nEVICameraNo=1\nSerialPortNo=1\nCapDriverName=Korvane Stand-in\n"
      "CapDriverVersion=1.0\nOptOverlay=0\n"
      "[SCH-WEEKDAY]\n0800=1,0001,1,EOD\n0830=1,0001,1,EOD\n0900=1,0001,1,EOD\n1000=2,0002,0,EOD\n"
      "[0001]\nComment=a\nUseMDMonitor=1\nMDMonType=1\n"
      "[0002]\nComment=b\nMDMonType=2\n"
      "[0777]\nComment=orphan\n");
  TfmMDMonMain* w = Open();
  EXPECT_EQ(w->cbxCameraType->currentIndex(), 1);
  EXPECT_TRUE(w->optPreview->isChecked());
  w->SelectRows(18, 18);
  w->sgdTimeTableDblClick();
  EXPECT_EQ(w->FirstRow, 17);
  EXPECT_EQ(w->LastRow, 19);
  EXPECT_EQ(w->edtComment->text(), "a");
  // An empty row: an empty definition for that row alone.
  w->SelectRows(30, 30);
  w->sgdTimeTableDblClick();
  EXPECT_EQ(w->FirstRow, 30);
  EXPECT_EQ(w->LastRow, 30);
  EXPECT_TRUE(w->Group->SectionName.empty());

  // After キャンセル neither copy nor paste.
  w->btnCancelClick();
  EXPECT_FALSE(w->Page->isVisibleTo(w));
  w->SelectRows(18, 18);
  w->pmTimeTablePopup();
  EXPECT_TRUE(w->mnDelete->isEnabled());
  EXPECT_FALSE(w->mnCopy->isEnabled());
  EXPECT_FALSE(w->mnPaste->isEnabled());
  // Copy 0001, paste over 10:00 (asked, No first: nothing changes).
  w->sgdTimeTableDblClick();
  w->pmTimeTablePopup();
  ASSERT_TRUE(w->mnCopy->isEnabled());
  w->mnCopyClick();
  const std::string before = Dat();
  {
    BoxAnswerer boxes({"btnNo"});
    w->SelectRows(21, 21);
    w->mnPasteClick();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("既に監視定義が登録されています。\n上書きしますか?"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    EXPECT_EQ(Dat(), before);
  }
  {
    BoxAnswerer boxes({"btnYes"});
    w->SelectRows(21, 22);
    w->mnPasteClick();
  }
  const std::string pasted = w->Group->SectionName;
  ASSERT_EQ(pasted.size(), 4u);
  EXPECT_NE(pasted, "0001");
  auto ini = formstest::ReadIni(DatFile());
  EXPECT_EQ(ini["SCH-WEEKDAY"]["1000"], "1," + pasted + ",1,EOD");
  EXPECT_EQ(ini["SCH-WEEKDAY"]["1030"], "1," + pasted + ",1,EOD");
  EXPECT_EQ(ini[pasted]["Comment"], "a");
  // Delete 08:30 and 10:00-10:30: the day is saved, the pages hidden.
  w->SelectRows(18, 18);
  w->mnDeleteClick();
  w->SelectRows(21, 22);
  w->mnDeleteClick();
  EXPECT_FALSE(w->Page->isVisibleTo(w));
  ini = formstest::ReadIni(DatFile());
  EXPECT_EQ(ini["SCH-WEEKDAY"].size(), 2u);
  EXPECT_TRUE(ini.count(pasted));
  // 閉じる erases the definitions no half hour names.
  w->btnCloseClick();
  EXPECT_EQ(ended_, 0);
  ini = formstest::ReadIni(DatFile());
  EXPECT_TRUE(ini.count("_MDMonCommon"));
  EXPECT_TRUE(ini.count("SCH-WEEKDAY"));
  EXPECT_TRUE(ini.count("0001"));
  EXPECT_FALSE(ini.count("0002"));
  EXPECT_FALSE(ini.count("0777"));
  EXPECT_FALSE(ini.count(pasted));
}

TEST_F(MotionWindow, ANewDayJoinsTheListOnceAndTheNineDaysHaveTheirSections) {
  TfmMDMonMain* w = Open();
  w->cbxCameraType->setCurrentIndex(1);
  emit w->cbxCameraType->activated(1);
  const char* keys[] = {"WEEKDAY", "HOLIDAY", "SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  const char* headers[] = {"平日", "休日", "日曜日", "月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日"};
  for (int d = 0; d < 9; ++d) {
    w->btnSchDay[d]->click();
    EXPECT_EQ(w->sgdTimeTable->horizontalHeaderItem(0)->text(), U(headers[d]));
    w->cbxCameraType->setCurrentIndex(1);
    emit w->cbxCameraType->activated(1);
    ClickRows(d + 1, d + 1);
    w->btnSet->click();
    w->btnSet->click();
  }
  EXPECT_EQ(w->SchList->Count(), 9);
  const auto ini = formstest::ReadIni(DatFile());
  for (int d = 0; d < 9; ++d) {
    const auto& day = ini.at(std::string("SCH-") + keys[d]);
    ASSERT_EQ(day.size(), 1u) << keys[d];
    char key[8];
    std::snprintf(key, sizeof key, "%02d%02d", d / 2, d % 2 * 30);
    EXPECT_TRUE(day.count(key)) << keys[d];
  }
  // A kind other than 1 and 9 shows none; the next 登録 stores 9.
  EXPECT_EQ(ini.at("_MDMonCommon").at("CameraType"), "9");
}

TEST_F(MotionWindow, CameraKindRulesAndPositionButtons) {
  WriteDat(
      "[_MDMonCommon]\nCameraType=1\nSerialPortNo=1\nCapDriverName=Korvane Stand-in\nCapDriverVersion=1.0\n"
      "[SCH-WEEKDAY]\n0000=3,0001,1,EOD\n"
      "[0001]\nCameraMove=1\nCircuitType=1\nStaticCameraPosition=gone\n"
      "CamPos0=a,0,0,0,0,1,1,1,2,15,0,3,0,1,1,1,,0\nCamPos1=b,0,0,0,0,1,1,1,2,15,0,3,0,1,1,1,,0\n"
      "CamPos2=c,0,0,0,0,1,1,1,2,15,0,3,0,1,1,1,,0\n");
  TfmMDMonMain* w = Open();
  ASSERT_EQ(w->lvPosList->topLevelItemCount(), 3);
  EXPECT_EQ(w->cbxSelCamPos->currentIndex(), -1);
  w->lvPosList->setCurrentItem(w->lvPosList->topLevelItem(1));
  EXPECT_TRUE(w->btnDelPos->isEnabled());
  EXPECT_FALSE(w->btnUpPos->isEnabled());  // 自動
  w->optManualCircuit->click();
  EXPECT_TRUE(w->btnUpPos->isEnabled());
  EXPECT_TRUE(w->btnDownPos->isEnabled());
  w->btnUpPos->click();
  EXPECT_EQ(w->lvPosList->topLevelItem(0)->text(0), "b");
  EXPECT_EQ(w->lvPosList->currentItem()->text(0), "b");
  EXPECT_FALSE(w->btnUpPos->isEnabled());
  w->btnDownPos->click();
  w->btnDownPos->click();
  EXPECT_EQ(w->lvPosList->topLevelItem(2)->text(0), "b");
  // Copy a position under a new name.
  OnNextModal<TfmMDCopyPos>([](TfmMDCopyPos* d) {
    d->edtAfterPosName->setText("b2");
    d->edtAfterPosComment->setText("copy");
    d->btnOK->click();
  });
  w->mnCopyPosClick();
  ASSERT_EQ(w->lvPosList->topLevelItemCount(), 4);
  EXPECT_EQ(w->lvPosList->topLevelItem(3)->text(1), "copy");
  // その他: motion detection off, capture on, fixed position, port and
  // position controls off, 表示 usable.
  w->cbxCameraType->setCurrentIndex(1);
  emit w->cbxCameraType->activated(1);
  EXPECT_FALSE(w->chkMDMon->isChecked());
  EXPECT_FALSE(w->chkMDMon->isEnabled());
  EXPECT_TRUE(w->optPosStatic->isChecked());
  EXPECT_FALSE(w->cbxComNo->isEnabled());
  EXPECT_FALSE(w->lvPosList->isEnabled());
  EXPECT_FALSE(w->btnAddPos->isEnabled());
  EXPECT_TRUE(w->btnDispPos->isEnabled());
  EXPECT_TRUE(w->optPreview->isEnabled());
  w->cbxCameraType->setCurrentIndex(0);
  emit w->cbxCameraType->activated(0);
  EXPECT_TRUE(w->optOverlay->isChecked());
  EXPECT_FALSE(w->optPreview->isEnabled());
  EXPECT_TRUE(w->btnAddPos->isEnabled());
  // The last position deleted: 表示 and 登録 off.
  w->lvPosList->selectAll();
  w->btnDelPos->click();
  EXPECT_EQ(w->lvPosList->topLevelItemCount(), 0);
  EXPECT_FALSE(w->btnSet->isEnabled());
  EXPECT_FALSE(w->btnDispPos->isEnabled());
  // Units: capture 分 is stored 2, patrol 分 1.
  w->cbxCameraType->setCurrentIndex(1);
  emit w->cbxCameraType->activated(1);
  w->cbxCapCycleType->setCurrentIndex(1);
  w->cbxIntervalType->setCurrentIndex(1);
  w->StoreCommonPage();
  EXPECT_EQ(w->Group->CaptureWaitCycleType, 2);
  EXPECT_EQ(w->Group->CircuitIntervalType, 1);
  EXPECT_EQ(w->Group->StaticCameraPosition, "");
}

TEST_F(MotionWindow, WithoutAWebServerTheBrowserNotificationIsClearedAndOff) {
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\WebSvrPosition", k);
  if (k) k->DeleteValue("WebSvrPosition");
  WriteDat(
      "[_MDMonCommon]\nCameraType=9\nCapDriverName=Korvane Stand-in\nCapDriverVersion=1.0\n"
      "[SCH-WEEKDAY]\n0000=1,0001,0,EOD\n[0001]\nUseMDMonitor=0\nUseWeb=1\n");
  TfmMDMonMain* w = Open();
  EXPECT_FALSE(w->chkUseWeb->isChecked());
  EXPECT_FALSE(w->chkUseWeb->isEnabled());
  w->btnSet->click();
  EXPECT_EQ(formstest::ReadIni(DatFile())["0001"]["UseWeb"], "0");
}

TEST_F(MotionWindow, PagerKindsStayOnceAndTheLampPortListKeepsSeventeen) {
  TfmMDMonMain* w = Open();
  const int services = w->BellList->Count();
  for (int i = 0; i < 4; ++i) ClickRows(i + 1, i + 1);
  EXPECT_EQ(w->cbxBellType->count(), services);
  EXPECT_EQ(w->cbxPortName->count(), 17);
  EXPECT_EQ(w->cbxChannelNo->itemText(8), U("チャンネル８"));
}

}  // namespace

namespace {

TEST_F(MotionWindow, RowsArePaintedAfterTheirEntryAndAnUnknownKindStoresOther) {
  WriteDat(
      "[_MDMonCommon]\nCameraType=5\nCapDriverName=Korvane Stand-in\nCapDriverVersion=1.0\n"
      "[SCH-WEEKDAY]\n0100=1,0001,1,EOD\n0200=1,0002,0,EOD\n0300=2,0003,1,EOD\n0400=3,0004,1,EOD\n"
      "[0001]\nMDMonType=1\n[0002]\nMDMonType=1\nUseMDMonitor=0\n[0003]\nMDMonType=2\n[0004]\nMDMonType=3\n");
  TfmMDMonMain* w = Open();
  EXPECT_EQ(w->cbxCameraType->currentIndex(), -1);
  w->SelectRows(48, 48);
  w->sgdTimeTable->scrollToTop();
  QApplication::processEvents();
  const QImage shot = w->sgdTimeTable->viewport()->grab().toImage();
  auto colour = [&](int row) {
    const QRect r = w->sgdTimeTable->visualRect(w->sgdTimeTable->model()->index(row - 1, 0));
    return shot.pixelColor(r.left() + 4, r.center().y()).rgb() & 0xffffff;
  };
  EXPECT_EQ(colour(3), 0xff0000u);   // 01:00 capture, detection on
  EXPECT_EQ(colour(5), 0xff00ffu);   // 02:00 capture, detection off
  EXPECT_EQ(colour(7), 0x00ff00u);   // 03:00 notification
  EXPECT_EQ(colour(9), 0x00ffffu);   // 04:00 both
  EXPECT_EQ(colour(2), static_cast<unsigned>(w->palette().color(QPalette::Base).rgb() & 0xffffff));
  // The unknown kind counts as その他; 登録 stores 9.
  w->SelectRows(3, 3);
  w->sgdTimeTableDblClick();
  w->btnSet->click();
  EXPECT_EQ(formstest::ReadIni(DatFile())["_MDMonCommon"]["CameraType"], "9");
}

}  // namespace
