// The group editor driven through its widgets: new text-file and event-log
// groups and an existing group edited, saved byte for byte as the fixtures;
// a hand-written file shown in every page; cancel.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <stdlib.h>

#include "korv/process.h"

#include "korv/forms/calmain.h"
#include "korv/msggrped/Eventprop.h"
#include "korv/msggrped/Filterlist.h"
#include "korv/msggrped/Msgfile.h"
#include "msggrped_test_support.h"

using namespace msggrpedtest;

namespace {

// Drives the editor form in process by clicking and typing into widgets found by name, then checks
// what is shown or stored. Handlers for nested dialogs are queued in a DialogDriver before the
// click that opens the first one, in the order the dialogs open, because one handler's click
// brings up the next dialog; Done() then checks that none is left over. A BoxAnswerer supplies the
// answers to message boxes and records their texts. Stored results are read from the data file or
// through a freshly loaded TKorvMsgMonGrp, and notified_ counts the notices sent after a save.
void Click(QWidget* parent, const char* name) { Child<QAbstractButton>(parent, name)->click(); }
void Type(QWidget* parent, const char* name, const QString& text) { Child<QLineEdit>(parent, name)->setText(text); }

TEST_F(MsgGrpEdTest, NewTextFileGroupThroughEveryPageWritesTheFixtures) {
  korv::test::WriteFileBytes(watch_ / "app.log", "");
  korv::test::WriteFileBytes(watch_ / "b.log", "");
  ASSERT_TRUE(korv::test::OwnCommonCalendar(Install(), Fixture("calgrp.000"), "lib"));
  auto fm = Editor({"0"});
  EXPECT_EQ(fm->windowTitle(), U("メッセージ監視 - 新規"));
  EXPECT_FALSE(fm->edtName->isReadOnly());
  // Export is off while the file list is empty; once the two entries are in, the same button is
  // checked again and must be on.
  EXPECT_FALSE(fm->btnOutput->isEnabled());
  BoxAnswerer boxes;
  DialogDriver driver;
  fm->edtName->setText(U("アプリ監視"));
  fm->edtComment->setText(U("業務 ログ"));
  fm->edtMonInterval->setText("30");

  // Calendar: Saturday off too; schedule: 3 o'clock of working days off.
  fm->optCalSpec->click();
  EXPECT_TRUE(fm->btnCalSet->isEnabled());
  // The handler must be queued before btnCalSet is clicked, as it does its work while that dialog
  // is open.
  driver.Expect("fmCalMain", [](QWidget* w) {
    auto* cal = qobject_cast<TfmCalMain*>(w);
    ASSERT_NE(cal, nullptr);
    // Panel 6 is the last of the seven weekday flags. The first flag and the day 20270101 are not
    // set anywhere in this test, yet the saved calendar has them, so they come from what the
    // dialog starts with; this click turns the line into 1,0,0,0,0,0,1.
    cal->OnWeekPanelClick(cal->WeekPanel(6));
    cal->btnOK->click();
  });
  fm->btnCalSet->click();
  fm->optSchSpec->click();
  driver.Expect("fmMonSchDlg", [](QWidget* w) {
    auto* sch = qobject_cast<TfmMonSchDlg*>(w);
    ASSERT_NE(sch, nullptr);
    // Row 3 is the hour from 3 o'clock and column 0 the working days, which is why the saved
    // schedule has 3=1 under ScheduleWeekDay and 3=0 under ScheduleHoliDay.
    sch->gdTable->setCurrentCell(3, 0);
    // QTableWidget returns a null item for a cell that was never given one, so the item is tested
    // before it is selected; the void() only gives both branches the same type.
    sch->gdTable->item(3, 0) ? sch->gdTable->item(3, 0)->setSelected(true) : void();
    sch->SetSelected(true);
    sch->btnOK->click();
  });
  fm->btnSchSet->click();
  ASSERT_TRUE(driver.Done());

  // Two files with the same settings and strings.
  const QString files = QString::fromStdString((watch_ / "app.log").string() + "," + (watch_ / "b.log").string());
  // One comma-joined name in edtFileName becomes two list entries with equal settings. The click
  // on btnMsgEdit opens fmMsgList from inside this handler, and that one opens fmEditMsg twice, so
  // all four handlers have to be queued before btnAdd is clicked on the form.
  driver.Expect("fmMonMsgFile", [files](QWidget* d) {
    Type(d, "edtFileName", files);
    Type(d, "edtComment", U("アプリ"));
    Click(d, "optFileSkip");
    Type(d, "edtStartLine", "2");
    Click(d, "optLineSkip");
    Type(d, "edtLineScope", "5");
    Child<QComboBox>(d, "cmbLineScope")->setCurrentIndex(1);
    Click(d, "btnMsgEdit");
    Click(d, "btnOK");
  });
  driver.Expect("fmMsgList", [](QWidget* d) {
    Click(d, "btnAdd");
    Click(d, "btnAdd");
    auto* list = Child<QTreeWidget>(d, "lvMsgList");
    // The first string has no predecessor to be joined to, so its condition column stays empty;
    // the second shows OR from index 1 of cmbCondition.
    EXPECT_EQ(list->topLevelItem(0)->text(0), "");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "OR");
    // The list shows the pattern in words: the trailing $ of "disk full$" means "ends with", and
    // chkNegate turns it into "does not end with".
    EXPECT_EQ(list->topLevelItem(1)->text(1), U("disk full で終わらない"));
    Click(d, "btnOK");
  });
  // Two handlers carry the same dialog name, one for each click on btnAdd in the string list, and
  // they are used in the order they were queued.
  driver.Expect("fmEditMsg", [](QWidget* d) {
    Type(d, "edtMonMsg", "^ERROR");
    Click(d, "btnOK");
  });
  driver.Expect("fmEditMsg", [](QWidget* d) {
    Type(d, "edtMonMsg", "disk full$");
    Child<QComboBox>(d, "cmbCondition")->setCurrentIndex(1);
    Click(d, "chkNegate");
    Click(d, "btnOK");
  });
  fm->btnAdd->click();
  ASSERT_TRUE(driver.Done());
  ASSERT_EQ(fm->lvFileList->topLevelItemCount(), 2);
  EXPECT_TRUE(fm->btnOutput->isEnabled());

  // Telephone and SMS.
  fm->PageMsgMon->setCurrentWidget(fm->tabTelBell);
  // QTabWidget ignores setCurrentWidget for a widget that is not one of its pages. The assertion
  // therefore proves that the page is really offered to the user, and not just that the member
  // exists.
  ASSERT_EQ(fm->PageMsgMon->currentWidget(), fm->tabTelBell);
  EXPECT_FALSE(fm->edtTelNo->isEnabled());
  fm->chkTel->click();
  EXPECT_TRUE(fm->edtTelNo->isEnabled());
  fm->edtTelNo->setText("0311112222");
  // Several message files are joined with "+", the same form btnTelMsg builds from a multiple
  // choice; watched files are joined with "," instead.
  fm->edtTelMsg->setText("/opt/msg/a.tp+/opt/msg/b.tp");
  fm->chkBell->click();
  fm->edtBellNo->setText("09011112222");
  ASSERT_EQ(fm->cmbBellKind->count(), 2);
  // findText gives -1 for an unknown name, and setting -1 leaves the combo box without a
  // selection. A missing kind would thus raise no error here and show up only in the comparison
  // with the fixture.
  fm->cmbBellKind->setCurrentIndex(fm->cmbBellKind->findText(U("携帯B")));
  fm->optBellCode->click();
  // A code is typed in directly, so choosing it switches off the button that picks a message file.
  EXPECT_FALSE(fm->btnBellMsg->isEnabled());
  fm->edtBellMsg->setText("123*#");
  // Mail and agent.
  fm->PageMsgMon->setCurrentWidget(fm->tabMailAgent);
  ASSERT_EQ(fm->PageMsgMon->currentWidget(), fm->tabMailAgent);
  fm->chkMail->click();
  fm->edtMailAddr->setText("ops@example.org+dba@example.org");
  fm->edtMailMsg->setText("/opt/msg/m.txt");
  fm->chkAgent->click();
  fm->edtNetAddr->setText("127.0.0.1:5100");
  fm->edtAgentMsg->setText("/opt/msg/agent.txt");
  // Net.
  fm->PageMsgMon->setCurrentWidget(fm->tabNet);
  fm->chkNet->click();
  fm->edtNetId->setText("0001");
  fm->optNetBellChar->click();
  fm->edtNetBellMsg->setText("ABC");
  fm->optNetBoardChar->click();
  EXPECT_FALSE(fm->edtNetBoardFile->isEnabled());
  fm->edtBoardMsg->setText(U("停止"));
  fm->edtNotifyId->setText("1234");
  // Patrol lamp, with the relay kind chosen in its dialog.
  fm->PageMsgMon->setCurrentWidget(fm->tabPLamp);
  ASSERT_EQ(fm->PageMsgMon->currentWidget(), fm->tabPLamp);
  fm->chkPLamp->click();
  fm->optOn->click();
  EXPECT_TRUE(fm->chkAutoDel->isEnabled());
  fm->chkAutoDel->click();
  fm->udDelSec->setValue(90);
  fm->chkRelayAll->click();  // off: the numbers
  // The relay boxes count from 0 and the stored numbers from 1, so boxes 1 and 4 stand for relays
  // 2 and 5. They open up only after chkRelayAll is off, and click() on a disabled box would do
  // nothing.
  EXPECT_TRUE(fm->chkRelay[1]->isEnabled());
  fm->chkRelay[1]->click();
  fm->chkRelay[4]->click();
  fm->cmbComPort->setCurrentIndex(3);
  fm->cmbChannelNo->setCurrentIndex(2);
  driver.Expect("fmRelayCorpDlg", [](QWidget* d) {
    Click(d, "optPatlite");
    Click(d, "btnOK");
  });
  fm->btnRelayKind->click();
  ASSERT_TRUE(driver.Done());
  // Other: fax, messenger, two commands run one after the other.
  fm->PageMsgMon->setCurrentWidget(fm->tabOther);
  ASSERT_EQ(fm->PageMsgMon->currentWidget(), fm->tabOther);
  fm->chkFax->click();
  fm->edtFaxNo->setText("0312345678");
  fm->chkMsgSend->click();
  fm->edtMsgSend->setText("pc01");
  fm->chkCmd->click();
  // With no command name typed the add button is off. The name has to be set before the click,
  // since click() on a disabled button is ignored.
  EXPECT_FALSE(fm->btnAddCmd->isEnabled());
  fm->edtCmdName->setText("/usr/bin/logger");
  fm->edtCmdParam->setText("-t korv hit");
  fm->btnAddCmd->click();
  // Running one after the other needs at least two commands: the choice is off with one in the
  // list and on once the second is added.
  EXPECT_FALSE(fm->optExeSerial->isEnabled());
  fm->edtCmdName->setText("/opt/run.sh");
  fm->btnAddCmd->click();
  EXPECT_TRUE(fm->optExeSerial->isEnabled());
  fm->optExeSerial->click();
  fm->btnOK->click();
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list in the passing case.
  EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
  EXPECT_EQ(fm->result(), QDialog::Accepted);
  EXPECT_EQ(notified_, 1);
  // The form outlives its closing, so the group can still be asked for its section. The
  // four-character name is not known beforehand; it goes into the expected text in place of @SEC@
  // and into the names of the CAL and SCH files.
  const std::string sec = fm->Group()->Section;
  ASSERT_EQ(sec.size(), 4u);
  std::string want = Replace(Replace(Fixture("new_text.dat"), "@SEC@", sec), "@WATCH@", watch_.string());
  // The whole file is compared as bytes, so key order, line ends and text encoding count as much
  // as the values.
  EXPECT_EQ(DatBytes(), want);
  EXPECT_EQ(korv::test::ReadFileBytes(folder_ / ("CAL" + sec + ".cal")),
            "[WeekDay]\r\nWeekDay=1,0,0,0,0,0,1\r\n[Days]\r\n20270101=1\r\n");
  std::string schedule;
  for (const char* day : {"ScheduleWeekDay", "ScheduleHoliDay"}) {
    // Both sections list all 24 hours. day[8] is the letter after "Schedule", W or H, so only hour
    // 3 of ScheduleWeekDay gets 1 and the other 47 lines get 0.
    schedule += std::string("[") + day + "]\r\n";
    for (int h = 0; h < 24; ++h)
      schedule += std::to_string(h) + "=" + (h == 3 && day[8] == 'W' ? "1" : "0") + "\r\n";
  }
  EXPECT_EQ(korv::test::ReadFileBytes(folder_ / ("SCH" + sec + ".sch")), schedule);
}

TEST_F(MsgGrpEdTest, NewEventLogGroupWithSourceKindsAndFilters) {
  // KORVANE_JOURNAL_DIR points the source list at this empty directory, so the test does not
  // depend on the journal of the machine it runs on. The variable belongs to the whole process and
  // is removed again at the end.
  fs::create_directories(Install() / "journal");
  ::setenv("KORVANE_JOURNAL_DIR", (Install() / "journal").c_str(), 1);
  auto fm = Editor({"1"});
  EXPECT_EQ(fm->windowTitle(), U("イベントログ監視 - 新規"));
  EXPECT_EQ(fm->grpFileList->title(), U("監視するイベント一覧"));
  // isVisibleTo tells whether the list would show if the form were shown, which keeps the check
  // independent of the form's own visibility. The two lists share a page, and the kind of group
  // decides which one appears.
  EXPECT_TRUE(fm->lvEventList->isVisibleTo(fm.get()));
  EXPECT_FALSE(fm->lvFileList->isVisibleTo(fm.get()));
  BoxAnswerer boxes;
  DialogDriver driver;
  fm->edtName->setText(U("イベント監視"));
  driver.Expect("fmEventProp", [](QWidget* d) {
    Click(d, "optSecurity");
    Click(d, "optSourceFilter");
    // The journal directory holds no sources to choose from, so the name is typed into the
    // editable combo box.
    Child<QComboBox>(d, "cmbSourceFilter")->setEditText("sshd");
    Click(d, "optInfoFilter");
    Click(d, "chkAlarm");
    Click(d, "chkFailure");
    Click(d, "optStrFilter");
    Click(d, "btnMsgEdit");
    Click(d, "btnOK");
  });
  driver.Expect("fmFilterList", [](QWidget* d) {
    Click(d, "btnAdd");
    Click(d, "btnAdd");
    auto* list = Child<QTreeWidget>(d, "lvEventList");
    EXPECT_EQ(list->topLevelItem(0)->text(2), U("\"100\" から \"200\" の範囲内でない"));
    // The second filter leaves cmbCondition alone and shows AND, the default at index 0. The first
    // is set to index 1 instead, a value that still belongs to it though there is no filter before
    // it to join.
    EXPECT_EQ(list->topLevelItem(1)->text(0), "AND");
    Click(d, "btnOK");
  });
  driver.Expect("fmFilterSet", [](QWidget* d) {
    Click(d, "optEventID");
    auto* method = Child<QComboBox>(d, "cmbMethod");
    method->setCurrentIndex(3);
    // Qt emits activated for a choice made by the user and not for setCurrentIndex from code.
    // Without this line a slot connected to it would not run, and the dialog would not react to
    // the range method.
    emit method->activated(3);
    Type(d, "edtLower", "100");
    Type(d, "edtUpper", "200");
    Click(d, "chkNegate");
    Child<QComboBox>(d, "cmbCondition")->setCurrentIndex(1);
    Click(d, "btnOK");
  });
  driver.Expect("fmFilterSet", [](QWidget* d) {
    Click(d, "optUserName");
    Type(d, "edtValue", "admin");
    Click(d, "btnOK");
  });
  fm->btnAdd->click();
  ASSERT_TRUE(driver.Done());
  ASSERT_EQ(fm->lvEventList->topLevelItemCount(), 1);
  EXPECT_EQ(fm->lvEventList->topLevelItem(0)->text(0), U("セキュリティ"));
  EXPECT_EQ(fm->lvEventList->topLevelItem(0)->text(1), "sshd");
  fm->btnOK->click();
  EXPECT_TRUE(boxes.seen.empty());
  const std::string sec = fm->Group()->Section;
  // Event entries hold no path of the test folder, so @SEC@ is the one placeholder to fill in.
  EXPECT_EQ(DatBytes(), Replace(Fixture("new_event.dat"), "@SEC@", sec));
  ::unsetenv("KORVANE_JOURNAL_DIR");
}

TEST_F(MsgGrpEdTest, ExistingGroupEditedThroughTheWidgetsKeepsItsPlaceAndOrder) {
  // The file must be in place before the editor is created, because the editor loads the group as
  // it opens.
  korv::test::WriteFileBytes(Dat(), korv::test::ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / "hand.dat"));
  auto fm = Editor({"0", "0100"});
  EXPECT_EQ(fm->windowTitle(), U("メッセージ監視 - アプリログ"));
  EXPECT_TRUE(fm->edtName->isReadOnly());
  ASSERT_EQ(fm->lvFileList->topLevelItemCount(), 3);
  // One answer is for deleting the files and one for deleting the command. The later count of 2
  // shows that OK asked nothing more.
  BoxAnswerer boxes({"btnYes", "btnYes"});
  fm->lvFileList->topLevelItem(1)->setSelected(true);
  fm->lvFileList->topLevelItem(2)->setSelected(true);
  fm->btnDel->click();
  EXPECT_EQ(boxes.seen.back().text, U("選択された2個の項目を削除してよいですか？"));
  // No is the default button, so pressing Enter by mistake deletes nothing.
  EXPECT_EQ(boxes.seen.back().defaultButton, "btnNo");
  ASSERT_EQ(fm->lvCmdList->topLevelItemCount(), 3);
  // The list is edited while commands are on; they stay off.
  fm->chkCmd->click();
  fm->lvCmdList->topLevelItem(2)->setSelected(true);
  fm->btnDelCmd->click();
  // The group is stored with commands off. The first click switched them on to open up the list,
  // this one switches them back, so the file loses a command while the flag stays as it was.
  fm->chkCmd->click();
  // The name of an existing group is never asked about.
  fm->btnOK->click();
  EXPECT_EQ(boxes.seen.size(), 2u);
  // The file also holds group 0200, so the byte comparison proves that its neighbour kept its
  // content and place as well.
  EXPECT_EQ(DatBytes(), korv::test::ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / "shrunk.dat"));
  EXPECT_EQ(notified_, 1);
}

TEST_F(MsgGrpEdTest, HandWrittenGroupShowsInEveryPageAndDialog) {
  korv::test::WriteFileBytes(Dat(), korv::test::ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / "hand.dat"));
  {
    // The inner block ends the ini object before the editor opens the same file.
    TKorvMemIniFile ini(Dat().string());
    ini.WriteString("0100", "UseTel", "1");
    ini.WriteString("0100", "TelNo", "0311112222");
    ini.WriteString("0100", "BellCorp", "svc1");
    ini.WriteString("0100", "BellMsgType", "0");
    ini.WriteString("0100", "UsePLamp", "1");
    ini.WriteString("0100", "PLampOn", "2");
    ini.WriteString("0100", "PLampInterval", "120");
    ini.WriteString("0100", "PLampRemote", "1");
    ini.WriteString("0100", "PLampType", "2");
    ini.WriteString("0100", "ExeMethod", "1");
    ini.WriteString("0100", "NetBoardMsgType", "1");
    // The file holds passwords in encoded form; the editor has to decode this one for edtPWord to
    // read "s3cret".
    ini.WriteString("0100", "CatcherPassword", TKorvCrypt().Encode("s3cret"));
  }
  auto fm = Editor({"0", "0100"});
  EXPECT_EQ(fm->edtComment->text(), U("業務ログの監視"));
  EXPECT_EQ(fm->edtMonInterval->text(), "30");
  EXPECT_EQ(fm->lvFileList->topLevelItem(0)->text(0), "/var/log/app.log");
  EXPECT_EQ(fm->lvFileList->topLevelItem(2)->text(1), U("三つ目"));
  EXPECT_TRUE(fm->chkTel->isChecked());
  EXPECT_TRUE(fm->edtTelNo->isEnabled());
  // The file stores the service code svc1, while the combo box shows the display name that belongs
  // to it.
  EXPECT_EQ(fm->cmbBellKind->currentText(), U("携帯A"));
  EXPECT_TRUE(fm->optBellFile->isChecked());
  EXPECT_TRUE(fm->chkMail->isChecked());
  EXPECT_EQ(fm->edtMailAddr->text(), "ops@example.org+dba@example.org");
  EXPECT_EQ(fm->edtPWord->text(), "s3cret");
  // The numbers for the message kind are not uniform: NetBoardMsgType 1 selects the file here,
  // whereas for BellMsgType it is 0 that does.
  EXPECT_TRUE(fm->optNetBoardFile->isChecked());
  EXPECT_TRUE(fm->optOnOff->isChecked());
  // PLampOn 2 selects optOnOff, for which automatic switching off is not offered. The stored 120
  // seconds are loaded all the same.
  EXPECT_FALSE(fm->chkAutoDel->isEnabled());
  EXPECT_EQ(fm->udDelSec->value(), 120);
  EXPECT_TRUE(fm->chkRelay[0]->isChecked());
  EXPECT_FALSE(fm->chkRelay[1]->isChecked());
  EXPECT_TRUE(fm->chkRelay[2]->isChecked());
  EXPECT_FALSE(fm->chkRelayAll->isChecked());
  EXPECT_TRUE(fm->optPLampConv->isChecked());
  // PLampRemote 1 together with PLampType 2 opens the place field and closes the port and the
  // password.
  EXPECT_TRUE(fm->edtPlace->isEnabled());
  EXPECT_FALSE(fm->cmbComPort->isEnabled());
  EXPECT_FALSE(fm->edtPLampPWord->isEnabled());
  EXPECT_TRUE(fm->optExeSerial->isChecked());
  ASSERT_EQ(fm->lvCmdList->topLevelItemCount(), 3);
  EXPECT_EQ(fm->lvCmdList->topLevelItem(0)->text(1), "-t korv hit");

  // The file dialog and its string list show the entry.
  DialogDriver driver;
  // Three dialogs are open inside one another by the time fmEditMsg runs, and they close from the
  // innermost outwards. Each handler ends with btnCancel, so looking at the entry changes nothing.
  driver.Expect("fmMonMsgFile", [](QWidget* d) {
    EXPECT_EQ(Child<QLineEdit>(d, "edtFileName")->text(), "/var/log/app.log");
    EXPECT_TRUE(Child<QRadioButton>(d, "optFileSkip")->isChecked());
    EXPECT_EQ(Child<QLineEdit>(d, "edtStartLine")->text(), "5");
    EXPECT_TRUE(Child<QRadioButton>(d, "optLineSkip")->isChecked());
    EXPECT_EQ(Child<QComboBox>(d, "cmbLineScope")->currentIndex(), 1);
    EXPECT_EQ(Child<QLineEdit>(d, "edtLineScope")->text(), "10");
    EXPECT_TRUE(Child<QRadioButton>(d, "optAdd")->isChecked());
    Click(d, "btnMsgEdit");
    Click(d, "btnCancel");
  });
  driver.Expect("fmMsgList", [](QWidget* d) {
    auto* list = Child<QTreeWidget>(d, "lvMsgList");
    EXPECT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(1), U("ERROR 重大 で始まる"));
    EXPECT_EQ(list->topLevelItem(1)->text(0), "OR");
    EXPECT_EQ(list->topLevelItem(1)->text(1), U("WARN で終わらない"));
    EXPECT_EQ(list->topLevelItem(2)->text(0), "AND");
    list->topLevelItem(0)->setSelected(true);
    Click(d, "btnProp");
    Click(d, "btnCancel");
  });
  driver.Expect("fmEditMsg", [](QWidget* d) {
    // The edit dialog shows the raw pattern with its ^, while the list above it shows the same
    // string as "begins with".
    EXPECT_EQ(Child<QLineEdit>(d, "edtMonMsg")->text(), U("^ERROR 重大"));
    EXPECT_EQ(Child<QComboBox>(d, "cmbCondition")->currentIndex(), 0);
    Click(d, "btnCancel");
  });
  fm->lvFileList->topLevelItem(0)->setSelected(true);
  fm->btnProp->click();
  ASSERT_TRUE(driver.Done());
}

TEST_F(MsgGrpEdTest, HandWrittenEventGroupShowsInItsDialogs) {
  korv::test::WriteFileBytes(Dat(), korv::test::ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / "hand.dat"));
  fs::create_directories(Install() / "journal");
  ::setenv("KORVANE_JOURNAL_DIR", (Install() / "journal").c_str(), 1);
  // The section must fit the kind in the first argument: 0200 is an event-log group and is opened
  // with "1".
  auto fm = Editor({"1", "0200"});
  ASSERT_EQ(fm->lvEventList->topLevelItemCount(), 1);
  EXPECT_EQ(fm->lvEventList->topLevelItem(0)->text(0), U("セキュリティ"));
  DialogDriver driver;
  driver.Expect("fmEventProp", [](QWidget* d) {
    EXPECT_TRUE(Child<QRadioButton>(d, "optSecurity")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(d, "optSourceFilter")->isChecked());
    EXPECT_EQ(Child<QComboBox>(d, "cmbSourceFilter")->currentText(), "sshd");
    EXPECT_TRUE(Child<QCheckBox>(d, "chkAlarm")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(d, "chkFailure")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(d, "chkInfo")->isChecked());
    // The button for the filter list is on because the loaded entry uses the string filter; were
    // it off, the click below would open nothing and the later handlers would be left over.
    EXPECT_TRUE(Child<QPushButton>(d, "btnMsgEdit")->isEnabled());
    Click(d, "btnMsgEdit");
    Click(d, "btnCancel");
  });
  driver.Expect("fmFilterList", [](QWidget* d) {
    auto* list = Child<QTreeWidget>(d, "lvEventList");
    EXPECT_EQ(list->topLevelItemCount(), 7);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "");
    EXPECT_EQ(list->topLevelItem(1)->text(2), U("\"50\" 以下"));
    EXPECT_EQ(list->topLevelItem(3)->text(1), U("ﾕｰｻﾞ名"));
    list->topLevelItem(0)->setSelected(true);
    Click(d, "btnProp");
    Click(d, "btnCancel");
  });
  driver.Expect("fmFilterSet", [](QWidget* d) {
    EXPECT_TRUE(Child<QRadioButton>(d, "optEventID")->isChecked());
    EXPECT_EQ(Child<QComboBox>(d, "cmbMethod")->currentIndex(), 3);
    // Method 3 is the range, so the panel with the two limits has to be the one on display.
    EXPECT_TRUE(Child<QWidget>(d, "pnlRange")->isVisibleTo(d));
    EXPECT_EQ(Child<QLineEdit>(d, "edtLower")->text(), "100");
    EXPECT_EQ(Child<QLineEdit>(d, "edtUpper")->text(), "200");
    EXPECT_TRUE(Child<QCheckBox>(d, "chkNegate")->isChecked());
    EXPECT_EQ(Child<QComboBox>(d, "cmbCondition")->currentIndex(), 1);
    Click(d, "btnCancel");
  });
  fm->lvEventList->topLevelItem(0)->setSelected(true);
  fm->btnProp->click();
  ASSERT_TRUE(driver.Done());
  ::unsetenv("KORVANE_JOURNAL_DIR");
}

TEST_F(MsgGrpEdTest, CancelWritesNothing) {
  korv::test::WriteFileBytes(Dat(), korv::test::ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / "hand.dat"));
  const std::string before = DatBytes();
  auto fm = Editor({"0", "0100"});
  // The deletion is confirmed with Yes, so the list in the editor really changes before Cancel;
  // the unchanged bytes then show that the edits lived in memory alone.
  BoxAnswerer boxes({"btnYes"});
  fm->edtComment->setText("changed");
  fm->lvFileList->topLevelItem(0)->setSelected(true);
  fm->btnDel->click();
  fm->btnCancel->click();
  EXPECT_EQ(fm->result(), QDialog::Rejected);
  EXPECT_EQ(DatBytes(), before);
  EXPECT_EQ(notified_, 0);
  // Cancel must not leave a calendar file for the section either, as a saved group may have one
  // beside the data file.
  EXPECT_FALSE(fs::exists(folder_ / "CAL0100.cal"));
}

}  // namespace

namespace {

TEST_F(MsgGrpEdTest, SortingTheListKeepsTheStoredOrderAndPasswordsAreStoredEnciphered) {
  korv::test::WriteFileBytes(Dat(), korv::test::ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / "hand.dat"));
  auto fm = Editor({"0", "0100"});
  fm->SortSourceList(1);  // the first click on column 1: ascending by comment
  fm->SortSourceList(1);  // reversed
  // Sorted by comment and then reversed, the third entry is on top. This proves that the view did
  // change; otherwise the order checks after the reload would say nothing.
  EXPECT_EQ(fm->lvFileList->topLevelItem(0)->text(1), U("三つ目"));
  fm->PageMsgMon->setCurrentWidget(fm->tabMailAgent);
  fm->edtPWord->setText("s3cret");
  fm->PageMsgMon->setCurrentWidget(fm->tabPLamp);
  fm->edtPLampPWord->setText("lamp");
  fm->PageMsgMon->setCurrentWidget(fm->tabCommon);
  fm->btnOK->click();
  // A new object reads the group from the folder, so the checks below see what was stored and not
  // what the form still holds.
  TKorvMsgMonGrp g(folder_.string());
  g.Load("0100");
  ASSERT_EQ(g.Files.Count(), 3);
  EXPECT_EQ(g.GetFile(0)->FileName, "/var/log/app.log");
  EXPECT_EQ(g.GetFile(2)->FileName, "/var/log/c.log");
  // Three conditions belong together here: the stored value is not the plain text, it is not
  // empty, and it decodes back to what was typed. The search through the raw bytes below also
  // covers the other keys of the file.
  EXPECT_NE(g.CatcherPassword, "s3cret");
  EXPECT_FALSE(g.CatcherPassword.empty());
  EXPECT_EQ(TKorvCrypt().Decode(g.CatcherPassword), "s3cret");
  EXPECT_EQ(TKorvCrypt().Decode(g.PLampPass), "lamp");
  EXPECT_EQ(DatBytes().find("s3cret"), std::string::npos);
}

TEST_F(MsgGrpEdTest, RelayListWithABadPartEndsThereAndTheOtherPagesLoad) {
  korv::test::WriteFileBytes(Dat(), korv::test::ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / "hand.dat"));
  {
    TKorvMemIniFile ini(Dat().string());
    // Reading stops at the x: relay 2 comes before it and sets chkRelay[1], while the 3 after it
    // is not reached, so chkRelay[2] stays off.
    ini.WriteString("0100", "RelayNo", "2,x,3");
    ini.WriteString("0100", "UseFax", "1");
    ini.WriteString("0100", "FaxNo", "0312345678");
  }
  auto fm = Editor({"0", "0100"});
  EXPECT_TRUE(fm->chkRelay[1]->isChecked());
  EXPECT_FALSE(fm->chkRelay[2]->isChecked());
  // The fax fields are on a different page, so their values show that the bad relay part did not
  // end the loading of the group.
  EXPECT_TRUE(fm->chkFax->isChecked());
  EXPECT_EQ(fm->edtFaxNo->text(), "0312345678");
  fm->btnOK->click();
  TKorvMsgMonGrp g(folder_.string());
  g.Load("0100");
  // OK writes the list anew from the check boxes, so "2,x,3" is reduced to "2" in the file.
  EXPECT_EQ(g.RelayNo, "2");
}

TEST_F(MsgGrpEdTest, FileButtonsJoinTheChosenFiles) {
  for (const char* f : {"a.log", "b.log", "v1.tp", "v2.tp"}) korv::test::WriteFileBytes(watch_ / f, "");
  auto fm = Editor({"0"});
  fm->PageMsgMon->setCurrentWidget(fm->tabTelBell);
  fm->chkTel->click();
  {
    // The outer list holds one answer per file dialog, the inner one the files chosen in it. The
    // block ends this answerer before a second one is created further down.
    mondlgtest::FileDialogAnswerer files(
        {{QString::fromStdString((watch_ / "v1.tp").string()), QString::fromStdString((watch_ / "v2.tp").string())}});
    fm->btnTelMsg->click();
    ASSERT_EQ(files.seen.size(), 1u);
    EXPECT_EQ(files.seen[0].title, U("電話ﾒｯｾｰｼﾞの指定"));
  }
  EXPECT_EQ(fm->edtTelMsg->text().toStdString(), (watch_ / "v1.tp").string() + "+" + (watch_ / "v2.tp").string());
  // The watched file dialog: several files joined with ",".
  TKorvMsgMonFile templ;
  TfmMonMsgFile dlg(fm.get(), fm->Group(), TfmMonMsgFile::AddMode, &templ);
  // The flag is static and shared by all dialogs of the class, so an earlier test may have set it.
  // It is cleared before show() to give the start folder check a known state.
  TfmMonMsgFile::FileDialogUsed = false;
  dlg.show();
  EXPECT_FALSE(dlg.StartFolder.isEmpty());
  mondlgtest::FileDialogAnswerer files(
      {{QString::fromStdString((watch_ / "a.log").string()), QString::fromStdString((watch_ / "b.log").string())}});
  dlg.btnFileOpen->click();
  EXPECT_EQ(dlg.edtFileName->text().toStdString(), (watch_ / "a.log").string() + "," + (watch_ / "b.log").string());
  EXPECT_TRUE(TfmMonMsgFile::FileDialogUsed);
  // Using the file dialog once sets the shared flag and empties StartFolder, the reverse of the
  // state checked just after show().
  EXPECT_TRUE(dlg.StartFolder.isEmpty());
}

TEST_F(MsgGrpEdTest, EventSourceListShowsTheJournalsSourcesOfTheChosenLog) {
  constexpr const char* kRemote = "/lib/systemd/systemd-journal-remote";
  // The journal is a binary format, so the test needs this tool to build one and is skipped where
  // it is not installed.
  if (!fs::exists(kRemote)) GTEST_SKIP() << "systemd-journal-remote is not installed";
  const fs::path dir = Install() / "journal";
  fs::create_directories(dir);
  std::string text;
  // Builds one record of the journal export format: a line per field and a blank line to end the
  // record. The counter n goes into both timestamps, so the entries have rising times.
  auto entry = [&](int n, const std::vector<std::pair<std::string, std::string>>& fields) {
    text += "__REALTIME_TIMESTAMP=" + std::to_string(1700000000000000ull + n) + "\n__MONOTONIC_TIMESTAMP=" +
            std::to_string(n) + "\n_BOOT_ID=0123456789abcdef0123456789abcdef\nMESSAGE=x\n";
    for (const auto& [k, v] : fields) text += k + "=" + v + "\n";
    text += "\n";
  };
  // The three entries land in different logs: facility 3 in the one shown first, facility 10 in
  // security, and the one without a facility in application. That last one has no identifier
  // either, so its source name is taken from _COMM.
  entry(1, {{"SYSLOG_FACILITY", "3"}, {"SYSLOG_IDENTIFIER", "cron"}});
  entry(2, {{"SYSLOG_FACILITY", "10"}, {"SYSLOG_IDENTIFIER", "sshd"}});
  entry(3, {{"_COMM", "backupd"}});
  korv::test::WriteFileBytes(Install() / "j.export", text);
  korv::SpawnOptions opt;
  opt.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({kRemote, "--output=" + (dir / "j.journal").string(), (Install() / "j.export").string()}, opt);
  ASSERT_TRUE(p);
  auto st = p->Wait(20000);
  // The journal must be complete before its directory is made known through the environment, so
  // the tool is waited for and must have ended with code 0.
  ASSERT_TRUE(st && st->ShellCode() == 0);
  ::setenv("KORVANE_JOURNAL_DIR", dir.c_str(), 1);
  TKorvMsgMonEvent entryObj;
  // This name is not in the journal. It must stay in the edit field although the list is filled
  // again with each change of log.
  entryObj.SourceName = "typed";
  TfmEventProp dlg(nullptr, &entryObj);
  ASSERT_TRUE(dlg.LoadSources());
  dlg.show();
  auto items = [&] {
    QStringList l;
    for (int i = 0; i < dlg.cmbSourceFilter->count(); ++i) l << dlg.cmbSourceFilter->itemText(i);
    return l;
  };
  EXPECT_EQ(items(), QStringList{"cron"});
  EXPECT_EQ(dlg.cmbSourceFilter->currentText(), "typed");
  dlg.optApplication->click();
  EXPECT_EQ(items(), QStringList{"backupd"});
  dlg.optSecurity->click();
  EXPECT_EQ(items(), QStringList{"sshd"});
  EXPECT_EQ(dlg.cmbSourceFilter->currentText(), "typed");
  ::unsetenv("KORVANE_JOURNAL_DIR");
}

}  // namespace

namespace {

TEST_F(MsgGrpEdTest, NetAndHiddenPowerValuesShowAndPassThrough) {
  korv::test::WriteFileBytes(Dat(), korv::test::ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / "hand.dat"));
  // The plain values go in through one loop; the password is written separately because it must be
  // encoded first.
  const std::pair<const char*, const char*> keys[] = {
      {"UseNet", "1"},          {"NetID", "0042"},         {"NetTelMsg", "/opt/t.tp"}, {"NetBellMsgType", "1"},
      {"NetBellMsg", "12#"},    {"NetNotifyID", "0007"},   {"NetWwwFile", "kept.htm"}, {"UsePwSource", "1"},
      {"PwSourceDevice", "2"},  {"PwSourceAction", "2"},   {"PwSourceInterval", "25"}, {"PwSourceComNo", "4"},
      {"PwSourceChannelNo", "3"}, {"PwSourceRemote", "1"}, {"PwSourceAddr", "rack 3"}, {"PwSourceType", "1"},
  };
  {
    TKorvMemIniFile ini(Dat().string());
    for (const auto& [k, v] : keys) ini.WriteString("0100", k, v);
    ini.WriteString("0100", "PwSourcePass", TKorvCrypt().Encode("pw"));
  }
  auto fm = Editor({"0", "0100"});
  EXPECT_TRUE(fm->chkNet->isChecked());
  EXPECT_EQ(fm->edtNetId->text(), "0042");
  EXPECT_EQ(fm->edtNetTelMsg->text(), "/opt/t.tp");
  EXPECT_TRUE(fm->optNetBellCode->isChecked());
  EXPECT_FALSE(fm->btnNetBellFile->isEnabled());
  EXPECT_EQ(fm->edtNotifyId->text(), "0007");
  EXPECT_TRUE(fm->optType2->isChecked());
  EXPECT_TRUE(fm->optPwWaitOff->isChecked());
  EXPECT_EQ(fm->cmbUnitCom->currentIndex(), 4);
  EXPECT_EQ(fm->edtUnitPWord->text(), "pw");
  // The power page is taken out of the tab widget, yet its widgets are loaded and read back. That
  // is how the values survive a save that the user makes without seeing them.
  EXPECT_EQ(fm->PageMsgMon->indexOf(fm->tabPwUnit), -1);
  fm->btnOK->click();
  TKorvMsgMonGrp g(folder_.string());
  g.Load("0100");
  // No widget is checked for this key; the value has to come through loading and saving unchanged.
  EXPECT_EQ(g.NetWwwFile, "kept.htm");
  EXPECT_EQ(g.NetBellMsgType, 1);
  EXPECT_EQ(g.PwSourceDevice, 2);
  EXPECT_EQ(g.PwSourceAction, 2);
  EXPECT_EQ(g.PwSourceInterval, 25);
  EXPECT_EQ(g.PwSourceComNo, 4);
  EXPECT_EQ(g.PwSourceChannelNo, 3);
  EXPECT_TRUE(g.PwSourceRemote);
  EXPECT_EQ(g.PwSourceAddr, "rack 3");
  EXPECT_EQ(g.PwSourceType, 1);
  EXPECT_EQ(TKorvCrypt().Decode(g.PwSourcePass), "pw");
}

}  // namespace
