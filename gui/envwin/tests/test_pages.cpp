// The list and option pages of the settings window, driven through their
// widgets on the fixture installation: what loads into the controls, what
// the dialogs they open change, what Apply writes (read back through the
// data classes), and the refusals that keep the operator on a page.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <fstream>

#include "dialrulelib.h"
#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "korv/envdlg/cmddlg.h"
#include "korv/envwin/bpcenter.h"
#include "korv/envwin/logprop.h"
#include "korv/envwin/mailservdlg.h"
#include "korv/envwin/mdmprop.h"
#include "korv/envwin/notifyid.h"
#include "korv/envwin/repeat.h"

namespace {

using envwintest::EnvDlgTest;
using envwintest::WhenShown;
namespace fs = std::filesystem;

// The tests drive the list and option pages through their widgets and follow a value from the
// fixture into a control, through a dialog and Apply, and back out of a freshly loaded data
// object. Dialogs and message boxes block the click that opens them, so WhenShown handlers and
// BoxAnswerer objects are set up before that click. Changes to lists stay in the window until
// Apply passes its checks. Tests that go to another page first clear opening files the fixture
// names but does not contain, where the file check could get in the way. External programs and
// choosers are replaced by recorders or functions of the test.
QString U(const char* s) { return QString::fromUtf8(s); }

// Rows are read from top to bottom, so a comparison also catches a missing, extra or misplaced
// row. The tests use it after moving, sorting and deleting.
QStringList Column(QTreeWidget* list, int column) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
  return out;
}

// The row has to exist, as topLevelItem gives null beyond the end. The old selection is cleared
// first, and the row is made both selected and current, so that handlers looking at either one see
// the same row.
void Select(QTreeWidget* list, int row) {
  list->clearSelection();
  list->topLevelItem(row)->setSelected(true);
  list->setCurrentItem(list->topLevelItem(row));
}

// The enum value is the tab index. The window may return to the old page when its check fails, so
// tests confirm the result with ActivePage.
void GoTo(TfmEnvDlg& w, EnvPage page) { w.Pages()->tabBar()->setCurrentIndex(static_cast<int>(page)); }

// ---------------------------------------------------------------- lines

TEST_F(EnvDlgTest, TelPageLoadsTheLinesAndTimingAndWritesThemBack) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Tel);
  ASSERT_EQ(w->ActivePage(), EnvPage::Tel);
  EXPECT_EQ(Column(w->lvModem, 0), (QStringList{"COM3", "192.168.1.20", "COM1"}));
  EXPECT_EQ(Column(w->lvModem, 1), (QStringList{U("音声"), U("TP2"), U("TP")}));
  EXPECT_EQ(Column(w->lvModem, 2), (QStringList{U("受発信"), U("発信"), U("発信")}));
  EXPECT_EQ(w->edtDretry->text(), "2");
  EXPECT_EQ(w->edtDialTime->text(), "61");
  EXPECT_EQ(w->edtAnswerTime->text(), "12");
  EXPECT_EQ(w->edtModemvrn->text(), "-28");  // stored 99, kept signed
  EXPECT_FALSE(w->edtModemvrn->isVisible());
  EXPECT_TRUE(w->chkNoUseLine->isChecked());
  // No selection: only Add.
  EXPECT_FALSE(w->btnModemProp->isEnabled());
  EXPECT_FALSE(w->btnModemDel->isEnabled());
  EXPECT_TRUE(w->btnModemAdd->isEnabled());

  // Move the last line to the front, delete the voice-mail line (COM3).
  Select(w->lvModem, 2);
  EXPECT_FALSE(w->btnModemDown->isEnabled());
  // The handler is called directly because a click would not get through the disabled button. The
  // handler has to hold the limit by itself; the order of the rows is checked after the moves
  // below.
  w->btnModemDownClick();  // on the last row: nothing
  // The selection travels with the moved line, so two clicks carry COM1 from the third row to the
  // first without selecting it again. COM3 and the LAN line each end up one row lower.
  QTest::mouseClick(w->btnModemUp, Qt::LeftButton);
  QTest::mouseClick(w->btnModemUp, Qt::LeftButton);
  EXPECT_EQ(Column(w->lvModem, 0), (QStringList{"COM1", "COM3", "192.168.1.20"}));
  EXPECT_FALSE(w->btnModemUp->isEnabled());
  w->btnModemUpClick();  // on the first row: nothing
  // COM3 stands in row 1 after the move.
  Select(w->lvModem, 1);
  {
    formstest::BoxAnswerer boxes({"btnYes"});
    QTest::mouseClick(w->btnModemDel, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("COM3のモデム設定を削除してよろしいですか?"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  // The mark for voice mail goes away with its line and is not handed to a neighbour. The saved
  // list is checked for the same thing further down.
  EXPECT_EQ(w->Option().ModemList->GetCurrent(), nullptr);
  // The line that followed the deleted one moves up into row 1 and is selected there.
  EXPECT_EQ(w->lvModem->indexOfTopLevelItem(w->lvModem->selectedItems().value(0)), 1);
  // Both numbers sit on the upper limit of their range, 100 for the waiting time and 5 for the
  // repeats, and have to be accepted.
  w->edtDialTime->setText("100");
  w->edtTpReRead->setText("5");
  w->chkNoUseLine->setChecked(false);
  QTest::mouseClick(w->btnA, Qt::LeftButton);

  TKorvOption o;
  o.Load();
  ASSERT_EQ(o.ModemList->Count(), 2);
  EXPECT_EQ(o.ModemList->Get(0)->PortNumber, 1);
  EXPECT_TRUE(o.ModemList->Get(1)->IsLanTp2());
  EXPECT_EQ(o.ModemList->GetCurrent(), nullptr);
  EXPECT_EQ(o.DialTime, 100);
  EXPECT_EQ(o.TpRepeatCount, 5);
  EXPECT_EQ(o.Modem_vrn, -28);
  EXPECT_FALSE(o.LineBlockade);

  // Deleting down to nothing: the last row's deletion selects the new last
  // row; the only row's leaves no selection.
  for (int left = 2; left > 0; --left) {
    // With two lines left, row 1 is deleted and row 0 becomes selected. With one left, row 0 is
    // deleted and nothing can be selected.
    Select(w->lvModem, left - 1);
    formstest::BoxAnswerer boxes({"btnYes"});
    QTest::mouseClick(w->btnModemDel, Qt::LeftButton);
    EXPECT_EQ(w->lvModem->selectedItems().size(), left == 2 ? 1 : 0);
  }
  EXPECT_FALSE(w->btnModemDel->isEnabled());
}

TEST_F(EnvDlgTest, TelPageRangeChecksRefuseLeavingWithTheFieldsMessage) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Tel);
  struct Case {
    QLineEdit* edit;
    const char* text;
    const char* message;
  };
  // Most texts lie one step outside the range in the message, such as 16 for 0 - 15 or 4 for 5 -
  // 60. An empty text and a letter are refused with the same range message, not read as zero.
  const std::vector<Case> cases = {
      {w->edtDretry, "16", "再ダイアル回数には 0 - 15の値を指定して下さい"},
      {w->edtDialTime, "0", "接続待ち時間には 1 - 100の値を指定して下さい"},
      {w->edtAnswerNumber, "", "最大入力回数には 1 - 9の値を指定して下さい"},
      {w->edtModem_s7, "x", "呼び出し待ち時間には 1 - 100の値を指定して下さい"},
      {w->edtAnswerTime, "4", "入力待ち時間には 5 - 60の値を指定して下さい"},
      {w->edtRedialMax, "21", "ダイアルエラーのリトライ回数には 0 - 20の値を指定して下さい"},
      {w->edtTpRedaial, "100", "TP再ダイアル回数には 0 - 99の値を指定して下さい"},
      {w->edtTpReRead, "6", "TP読上げ復唱回数には 0 - 5の値を指定して下さい"},
  };
  for (const Case& c : cases) {
    // The valid text is put back at the end of the round. Otherwise the next case would have two
    // bad fields, and the box could name the wrong one.
    const QString before = c.edit->text();
    c.edit->setText(U(c.text));
    formstest::BoxAnswerer boxes;
    GoTo(*w, EnvPage::General);
    ASSERT_EQ(boxes.seen.size(), 1u) << c.text;
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(w->ActivePage(), EnvPage::Tel);
    EXPECT_EQ(w->focusWidget(), c.edit);
    c.edit->setText(before);
  }
  // With the loaded texts restored the page can be left, which shows that the refusals came from
  // the values typed here.
  GoTo(*w, EnvPage::General);
  EXPECT_EQ(w->ActivePage(), EnvPage::General);
}

TEST_F(EnvDlgTest, AddingALineThroughItsDialogAndCancellingOne) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Tel);
  // Cancelled: no trace.
  WhenShown<TfmModemProp>([](TfmModemProp* d) { d->btnCancel->click(); });
  // The click returns when the dialog is closed, so its handler had to be registered beforehand.
  // Cancel must leave both the visible rows and the list behind them at three.
  QTest::mouseClick(w->btnModemAdd, Qt::LeftButton);
  EXPECT_EQ(w->lvModem->topLevelItemCount(), 3);
  EXPECT_EQ(w->Option().ModemList->Count(), 3);
  // A new communication line on COM5.
  WhenShown<TfmModemProp>([](TfmModemProp* d) {
    // The box counts from zero, so index 4 is COM5.
    d->cbxPortNo->setCurrentIndex(4);
    d->optComm->click();
    d->edtLineNumber->setText("  06-5555-0000 ");
    d->btnOk->click();
  });
  QTest::mouseClick(w->btnModemAdd, Qt::LeftButton);
  ASSERT_EQ(w->lvModem->topLevelItemCount(), 4);
  EXPECT_EQ(w->lvModem->topLevelItem(3)->text(0), "COM5");
  EXPECT_EQ(w->lvModem->topLevelItem(3)->text(1), U("通信"));
  EXPECT_TRUE(w->lvModem->topLevelItem(3)->isSelected());
  // Editing the voice-mail line takes its mark away.
  Select(w->lvModem, 0);
  WhenShown<TfmModemProp>([](TfmModemProp* d) { d->btnOk->click(); });
  QTest::mouseClick(w->btnModemProp, Qt::LeftButton);
  EXPECT_EQ(w->Option().ModemList->GetCurrent(), nullptr);
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  TKorvOption o;
  o.Load();
  ASSERT_EQ(o.ModemList->Count(), 4);
  // Despite its name the lookup takes the port number, here 5 for COM5. The telephone number is
  // the text in LineNumber, which has lost the blanks typed around it.
  const TKorvOptionModem* added = o.ModemList->FindByLineNumber(5);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->ModemType, 1);
  EXPECT_EQ(added->LineNumber, "06-5555-0000");
  // The test never touches the speed, so 19200 is what a new line gets by itself.
  EXPECT_EQ(added->DTESpeed, 19200);
  EXPECT_EQ(added->PortType, 1);
}

// ---------------------------------------------------------------- SMS

TEST_F(EnvDlgTest, SmsPageShowsTheServicesAndItsDialogMovesTheDefault) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Bell);
  EXPECT_EQ(Column(w->lvBellList, 0), (QStringList{U("ポケットベル"), U("センター"), U("メール")}));
  EXPECT_EQ(Column(w->lvBellList, 1), (QStringList{U("はい"), U("いいえ"), U("いいえ")}));
  EXPECT_EQ(Column(w->lvBellList, 2), (QStringList{"SMS", U("センター経由"), U("インターネット経由")}));
  EXPECT_TRUE(w->optUseModem->isChecked());
  EXPECT_TRUE(w->chkSeparate->isChecked());
  EXPECT_FALSE(w->btnBellProp->isEnabled());
  Select(w->lvBellList, 1);
  EXPECT_TRUE(w->btnBellProp->isEnabled());
  WhenShown<TfmBPropCenter>([](TfmBPropCenter* d) {
    EXPECT_EQ(d->edtCenterNo->text(), "0570-000-000");
    EXPECT_TRUE(d->optStr1->isChecked());
    EXPECT_TRUE(d->chkDefault->isEnabled());
    d->chkDefault->setChecked(true);
    d->edtWaitNo->setText("9");
    d->btnOk->click();
  });
  QTest::mouseClick(w->btnBellProp, Qt::LeftButton);
  // One service can be the default at a time. Ticking the box for the second row turns its entry
  // to yes and the first row's to no, without the first being opened.
  EXPECT_EQ(Column(w->lvBellList, 1), (QStringList{U("いいえ"), U("はい"), U("いいえ")}));
  w->optUseTp->setChecked(true);
  w->chkSeparate->setChecked(false);
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  TKorvOptionBellList bells;
  bells.Load();
  ASSERT_NE(bells.GetCurrent(), nullptr);
  EXPECT_EQ(bells.GetCurrent()->Name, "Center");
  // The list hands out the base type, so the cast is needed to reach WaitNo. The name is checked
  // just before to show that the right entry is the current one.
  EXPECT_EQ(dynamic_cast<TKorvOptionBellCenter*>(bells.GetCurrent())->WaitNo, 9);
  EXPECT_EQ(bells.PokebellDevice, 'T');
  EXPECT_FALSE(bells.Separation);
}

// ---------------------------------------------------------------- dialing

TEST_F(EnvDlgTest, DialingPageChecksRangesAndOpeningFiles) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  EXPECT_EQ(w->edtRecvOpen->text(), "callin.wav");
  EXPECT_TRUE(w->btnOpenEdit->isEnabled());
  w->edtSendGuide->clear();  // the fixture names files that are not there
  w->edtRecvOpen->clear();
  GoTo(*w, EnvPage::Net);
  ASSERT_EQ(w->ActivePage(), EnvPage::Net);
  EXPECT_EQ(w->edtNotify->text(), "6");
  EXPECT_EQ(w->edtRepeatTime->text(), "8");
  EXPECT_TRUE(w->chkUseNotify->isChecked());
  EXPECT_FALSE(w->chkKeepOrder->isChecked());  // NotifyMaxCount 4
  EXPECT_TRUE(w->chkKeepOrder->isEnabled());
  EXPECT_FALSE(w->edtOpening->isVisible());
  EXPECT_FALSE(w->btnGuideEdit->isEnabled());

  // The name contains a blank, so the launch check below also shows that the path reaches the
  // editor as one argument.
  const fs::path guide = Install() / "guide open.txt";
  std::ofstream(guide) << "hello";
  struct Case {
    QLineEdit* edit;
    // The text is held as a string of its own. A pointer into the result of guide.string() would
    // be left dangling once the table is built.
    std::string text;
    const char* message;  // empty: passes
  };
  const std::vector<Case> cases = {
      {w->edtNotify, "61", "連絡先間間隔には 0 - 60の値を指定して下さい"},
      {w->edtNotify, "0", ""},
      {w->edtRepeatTime, "0", "繰り返しの間隔には 1 - 30の値を指定して下さい"},
      {w->edtRecvOpen, "/nonexistent/open.txt", "受信用ｵｰﾌﾟﾆﾝｸﾞﾒｯｾｰｼﾞで指定されたファイルが見つかりません"},
      {w->edtSendGuideIP, "/tmp/COM1", "このファイル名は指定できません"},
      {w->edtSendGuide, "   ", ""},
      {w->edtSendGuide, guide.string(), ""},
  };
  for (const Case& c : cases) {
    c.edit->setText(QString::fromStdString(c.text));
    formstest::BoxAnswerer boxes;
    // The check is called directly, without changing tabs, and its result has to agree with the
    // table: an empty message means the page passes. Blanks alone pass as no file, while a device
    // name such as COM1 is refused even behind a folder.
    const bool ok = w->ValidateActivePage();
    EXPECT_EQ(ok, std::string(c.message).empty()) << c.text;
    if (!ok) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.message));
      EXPECT_EQ(w->focusWidget(), c.edit);
    }
    // A refused field gets a valid text again before the next case; an accepted one keeps what it
    // has. The file edits go back to empty, which is valid too.
    if (!ok) c.edit->setText(c.edit == w->edtNotify ? "6" : c.edit == w->edtRepeatTime ? "8" : "");
  }
  // The edit buttons follow their edits; blanks alone count as empty.
  w->edtRecvOpen->setText("  ");
  EXPECT_FALSE(w->btnOpenEdit->isEnabled());
  w->edtRecvOpen->setText(QString::fromStdString(guide.string()));
  QTest::mouseClick(w->btnOpenEdit, Qt::LeftButton);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], (std::vector<std::string>{"mousepad", guide.string()}));

  // The tick is stored as a maximum count of 1 as well as in KeepOrder. The fixture's 4 was the
  // reason the box came up unticked.
  w->chkKeepOrder->setChecked(true);
  w->edtNotify->setText("0");
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  TKorvOption o;
  o.Load();
  EXPECT_EQ(o.Notify, 0);
  EXPECT_TRUE(o.KeepOrder);
  EXPECT_EQ(o.NotifyMaxCount, 1);
  EXPECT_EQ(o.OpeningCallin, guide.string());
  EXPECT_EQ(o.Opening, "opening.wav");  // carried unchanged
}

TEST_F(EnvDlgTest, KeepOrderIsOnAndFixedWithoutTheConfiguredDefault) {
  {
    TRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kKorvRootKey) + "\\Config", false));
    // The value has to be gone before the window is built, since FormCreate decides there whether
    // the box can be changed. Without the default the box is ticked and locked.
    reg.DeleteValue("NotifyMaxCountDefault");
  }
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  EXPECT_TRUE(w->chkKeepOrder->isChecked());
  EXPECT_FALSE(w->chkKeepOrder->isEnabled());
}

TEST_F(EnvDlgTest, RepeatDialogChecksInItsOrderAndStoresTheTenCounts) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  w->edtSendGuide->clear();
  w->edtRecvOpen->clear();
  GoTo(*w, EnvPage::Net);
  std::vector<QString> messages;
  WhenShown<TfmRepeat>([&messages](TfmRepeat* d) {
    EXPECT_EQ(d->edtBell->text(), "4");
    EXPECT_EQ(d->edtDeskTop->text(), "3");
    const struct {
      QLineEdit* a;
      QLineEdit* b;
    } pairs[] = {{d->edtDeskTop, d->edtWeb}, {d->edtAgent, d->edtMail}};
    // Both fields of a pair are wrong at once, 0 below and 100 above the range of 1 - 99. The
    // message and the focus have to belong to the first, which proves the order of the checks.
    // Afterwards they get 99 and 1, the two limits, and these are the values found in the saved
    // option.
    for (const auto& p : pairs) {
      p.a->setText("0");
      p.b->setText("100");
      formstest::BoxAnswerer boxes;
      d->btnOk->click();
      if (!boxes.seen.empty()) messages.push_back(boxes.seen[0].text);
      EXPECT_EQ(d->focusWidget(), p.a);
      p.a->setText("99");
      p.b->setText("1");
    }
    // The interval has a smaller range than the counts: 31 is refused and 30 is taken. That last
    // OK closes the dialog.
    d->edtRepeatTimeDirect->setText("31");
    {
      formstest::BoxAnswerer boxes;
      d->btnOk->click();
      if (!boxes.seen.empty()) messages.push_back(boxes.seen[0].text);
    }
    d->edtRepeatTimeDirect->setText("30");
    d->btnOk->click();
  });
  // The click comes back after the dialog has closed, so the list of messages is complete when it
  // is compared on the next line.
  QTest::mouseClick(w->btnRepeat, Qt::LeftButton);
  EXPECT_EQ(messages, (std::vector<QString>{U("ﾃﾞｽｸﾄｯﾌﾟ通知繰り返し回数には 1 - 99の値を指定して下さい"),
                                            U("ｴｰｼﾞｪﾝﾄ繰り返し回数には 1 - 99の値を指定して下さい"),
                                            U("直接発信の場合の繰り返しの間隔には 1 - 30の値を指定して下さい")}));
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  TKorvOption o;
  o.Load();
  EXPECT_EQ(o.RepeatDeskTop, 99);
  EXPECT_EQ(o.RepeatWeb, 1);
  EXPECT_EQ(o.RepeatAgent, 99);
  EXPECT_EQ(o.RepeatMail, 1);
  EXPECT_EQ(o.RepeatTimeDirect, 30);
  // This count is not changed in the test, so it has to come through the dialog and the save as it
  // was.
  EXPECT_EQ(o.TelRepeat, 5);
}

// ---------------------------------------------------------------- e-mail

TEST_F(EnvDlgTest, MailPageListsServersAsksBeforeLeavingItEmptyAndStoresUse) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::EMail);
  ASSERT_EQ(w->ActivePage(), EnvPage::EMail);
  EXPECT_EQ(Column(w->lvMailServerList, 0), (QStringList{"smtp.example.jp", "smtp2.example.jp"}));
  Select(w->lvMailServerList, 1);
  QTest::mouseClick(w->btnUpMServ, Qt::LeftButton);
  EXPECT_EQ(Column(w->lvMailServerList, 0), (QStringList{"smtp2.example.jp", "smtp.example.jp"}));
  // Row 0 is deleted twice. After the first round the remaining server has moved up into it.
  for (int i = 0; i < 2; ++i) {
    Select(w->lvMailServerList, 0);
    formstest::BoxAnswerer boxes({"btnYes"});
    QTest::mouseClick(w->btnDeleteMServ, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
  }
  EXPECT_EQ(w->lvMailServerList->topLevelItemCount(), 0);
  EXPECT_FALSE(w->btnDeleteMServ->isEnabled());
  {
    // An empty list is not forbidden but has to be confirmed. No keeps the operator on the page,
    // and No is also the default button, so a hasty Enter does not leave mail switched off.
    formstest::BoxAnswerer boxes({"btnNo"});
    GoTo(*w, EnvPage::Log);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text,
              U("必要な項目が設定されていないため，メールを使用することができません\nよろしいですか?"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    EXPECT_EQ(w->ActivePage(), EnvPage::EMail);
  }
  // A new server through the dialog.
  WhenShown<TfmMailServDlg>([](TfmMailServDlg* d) {
    // No port is entered, yet the saved server has port 25, so the dialog supplies it.
    d->edtSMTPServerName->setText("mail.example.org");
    d->edtMailSenderName->setText("Korvane");
    d->edtMailSenderAddr->setText("korvane@example.org");
    d->btnOK->click();
  });
  QTest::mouseClick(w->btnAddMServ, Qt::LeftButton);
  EXPECT_EQ(Column(w->lvMailServerList, 0), (QStringList{"mail.example.org"}));
  // The fixture's site has no administrator user: a notice address is
  // refused, naming what is missing, not dropped.
  w->edtKorvMailAddr->setText("ops@example.org");
  {
    formstest::BoxAnswerer boxes;
    QTest::mouseClick(w->btnA, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(TKorvMailSrvDat::kNoAdministratorText));
  }
  // The address has to be taken out again, or Apply would go on being refused and the new server
  // would not be saved.
  w->edtKorvMailAddr->setText("");
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  TKorvMailSrvDat servers;
  servers.Load();
  ASSERT_EQ(servers.Count(), 1);
  EXPECT_EQ(servers.Get(0)->SMTPServer, "mail.example.org");
  EXPECT_EQ(servers.Get(0)->SMTPPort, 25);
  EXPECT_TRUE(servers.Use);

  // Emptied and confirmed: the use switch goes off.
  Select(w->lvMailServerList, 0);
  {
    // The two answers are used in order: the first confirms the deletion, the second the question
    // Apply asks about the empty list. Two boxes seen means that neither question was skipped or
    // repeated.
    formstest::BoxAnswerer boxes({"btnYes", "btnYes"});
    QTest::mouseClick(w->btnDeleteMServ, Qt::LeftButton);
    QTest::mouseClick(w->btnA, Qt::LeftButton);
    EXPECT_EQ(boxes.seen.size(), 2u);
  }
  TKorvMailSrvDat after;
  after.Load();
  EXPECT_EQ(after.Count(), 0);
  EXPECT_FALSE(after.Use);
}

TEST_F(EnvDlgTest, NiftyPageKeepsTheRoadAndEnciphersThePassword) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  EXPECT_TRUE(w->IsTabVisible(EnvPage::Nifty));
  EXPECT_EQ(w->edtNifMUser->text(), "abc12345");
  EXPECT_EQ(w->edtNifMMaxAp->text(), "2");
  EXPECT_EQ(w->cbxNifMRoad->count(), 2);
  EXPECT_EQ(w->cbxNifMRoad->currentText(), U("東京"));
  EXPECT_EQ(w->edtNifMPass->echoMode(), QLineEdit::Password);
  GoTo(*w, EnvPage::Nifty);
  w->edtNifMUser->setText("  user9 ");
  w->edtNifMPass->setText("s3cret");
  // The choice is saved by name and not by its position in the box: index 1 is found again as
  // Osaka.
  w->cbxNifMRoad->setCurrentIndex(1);
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  TKorvNiftyDat n;
  n.Load();
  EXPECT_EQ(n.UserName, "user9");
  EXPECT_EQ(n.RoadName, "Osaka");
  EXPECT_NE(n.Password, "s3cret");
  // The stored text is decoded for the comparison instead of being matched with a fixed cipher
  // text. Together with the line above, this shows that the password is changed in storage and can
  // still be recovered.
  EXPECT_EQ(TKorvCrypt().Decode(n.Password), "s3cret");
}

// ---------------------------------------------------------------- logs, customisation, commands

TEST_F(EnvDlgTest, LogPageNeedsAnExistingFolderAndItsDialogSetsTheDeletion) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  w->edtSendGuide->clear();
  w->edtRecvOpen->clear();
  EXPECT_EQ(w->edtLogFolder->text().toStdString(), (SysRoot() / "log").string());
  GoTo(*w, EnvPage::Log);
  ASSERT_EQ(w->ActivePage(), EnvPage::Log);
  const QStringList names = Column(w->lvLogFile, 0);
  EXPECT_TRUE(names.contains(U("システム")));
  // The row is looked up by name, so the test does not depend on the order of the logs. If the
  // name were missing, indexOf would give -1 and value an empty text, which fails the comparison
  // without reading out of range.
  EXPECT_EQ(Column(w->lvLogFile, 1).value(names.indexOf(U("システム"))), U("1週毎"));
  // An empty folder and one that does not exist are treated alike: same message, page kept, focus
  // on the edit.
  for (const char* folder : {"", "/nonexistent/korvane"}) {
    w->edtLogFolder->setText(folder);
    formstest::BoxAnswerer boxes;
    GoTo(*w, EnvPage::General);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("ログ作成フォルダが見つかりません"));
    EXPECT_EQ(w->ActivePage(), EnvPage::Log);
    EXPECT_EQ(w->focusWidget(), w->edtLogFolder);
  }
  const std::string logs = (Install() / "logs").string();
  // The folder has to exist before it is chosen, because the page check looks for it when Apply is
  // clicked.
  fs::create_directories(logs);
  w->ChooseFolder = [&](const QString&) { return QString::fromStdString(logs); };
  QTest::mouseClick(w->btnLogFolderBrw, Qt::LeftButton);
  EXPECT_EQ(w->edtLogFolder->text().toStdString(), logs);

  Select(w->lvLogFile, names.indexOf(U("システム")));
  WhenShown<TfmLogProp>([](TfmLogProp* d) {
    EXPECT_TRUE(d->chkAuto->isChecked());
    EXPECT_EQ(d->cbxRefType->currentIndex(), 1);
    EXPECT_EQ(d->edtPrefix->text(), "SYS");
    // The unit is set by code and its handler is then called by hand, before the cycle is typed.
    // With months chosen, 13 is one too many and 12 is accepted; the row then reads twelve months.
    d->cbxRefType->setCurrentIndex(2);
    d->cbxRefTypeChange();
    d->edtRefCycle->setText("13");
    formstest::BoxAnswerer boxes;
    d->btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("1 - 12の値を指定して下さい"));
    d->edtRefCycle->setText("12");
    d->btnOk->click();
  });
  QTest::mouseClick(w->btnLogFileProp, Qt::LeftButton);
  EXPECT_EQ(w->lvLogFile->selectedItems().value(0)->text(1), U("12月毎"));
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  TKorvOptionLogList list;
  list.Load();
  EXPECT_EQ(list.LogFolder, logs);
  for (const auto& log : list.Items())
    if (log->DispName == "システム") {
      // The stored type is not the index of the box: index 2, chosen in the dialog, is saved as 3.
      EXPECT_EQ(log->RefreshType, 3);
      EXPECT_EQ(log->RefreshCycle, 12);
    }
}

TEST_F(EnvDlgTest, CustomisationEntriesOpenInTheTextEditorAndCommandsAreEdited) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  w->edtSendGuide->clear();
  w->edtRecvOpen->clear();
  GoTo(*w, EnvPage::Custom);
  {
    // Every entry is offered: the fixture's letter and the installation's own.
    std::unique_ptr<korv::reg::Key> k;
    // The expected number of entries is counted from the registry, so the test does not break when
    // the installation brings more of them.
    ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\CustomFile", k),
              korv::reg::Status::Ok);
    ASSERT_EQ(w->lbxCustom->count(), static_cast<int>(k->SubKeys().size()));
  }
  EXPECT_EQ(w->lbxCustom->item(0)->text(), U("通知文"));  // lowest Index first
  EXPECT_FALSE(w->lbCustomFile->isVisible());
  w->lbxCustom->setCurrentRow(0);
  const std::string file = TKorvRegDat::GetInstallDir() + "/data/Template/letter.txt";
  EXPECT_TRUE(w->btnCustomEdit->isEnabled());
  EXPECT_TRUE(w->lbCustomFile->isVisible());
  // Selecting an entry is enough to put its full path on the clipboard; no button is pressed. The
  // path is built from the install folder.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), file);
  EXPECT_EQ(w->lbCustomFileExp->text(), U("通知メールの文面"));
  QTest::mouseClick(w->btnCustomEdit, Qt::LeftButton);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], (std::vector<std::string>{"mousepad", file}));
  // Without an editor of its own the file opens through the desktop.
  std::vector<std::string> opened;
  // The function records the path and reports success, so nothing is really opened. The launch
  // count further down stays at 1, which shows that the file went to one of the two ways and not
  // to both.
  w->OpenDocument = [&](const std::string& f) {
    opened.push_back(f);
    return true;
  };
  w->Option().ShowProgramName = "notepad.exe";
  QTest::mouseClick(w->btnCustomEdit, Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::string>{file});
  EXPECT_EQ(launched.size(), 1u);
  // The mail monitor's telephone text, as installed.
  const auto tel = w->lbxCustom->findItems(U("メール監視 電話通知文"), Qt::MatchExactly);
  ASSERT_EQ(tel.size(), 1);
  w->lbxCustom->setCurrentItem(tel[0]);
  const std::string telFile = TKorvRegDat::GetInstallDir() + "/data/Template/MmonTEL.tp";
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), telFile);
  EXPECT_TRUE(fs::is_regular_file(telFile));

  GoTo(*w, EnvPage::Command);
  ASSERT_EQ(w->lvCommand->topLevelItemCount(), 1);
  EXPECT_EQ(w->lvCommand->topLevelItem(0)->text(1), "/usr/bin/logger start");
  Select(w->lvCommand, 0);
  WhenShown<TfmCmdDlg>([](TfmCmdDlg* d) {
    EXPECT_EQ(d->laTrigger->text(), U("サービス開始時"));
    d->edtCommand->setText("/usr/bin/logger -t korvane started");
    d->btnOk->click();
  });
  QTest::mouseClick(w->btnCmdProp, Qt::LeftButton);
  EXPECT_EQ(w->lvCommand->topLevelItem(0)->text(1), "/usr/bin/logger -t korvane started");
  QTest::mouseClick(w->btnA, Qt::LeftButton);
  TKorvOptionCmdList cmds;
  cmds.Load();
  // The edited command replaces the old one under the same trigger, so there is still a single
  // entry after saving.
  ASSERT_EQ(cmds.Count(), 1);
  EXPECT_EQ(cmds.Get(0)->Command, "/usr/bin/logger -t korvane started");
}

TEST(EnvWinPaths, ShortenedForTheirLabel) {
  const QString deep = "/opt/korvane/installations/production-system/version-7.3/data/Template/letter.txt";
  EXPECT_EQ(ShortenCustomPath("/opt/korvane/data/letter.txt", 60), "/opt/korvane/data/letter.txt");
  const QString s = ShortenCustomPath(deep, 60);
  // The path has 81 characters and the limit is 60. Leading folders give way to "/.../", while the
  // end with the file name stays whole.
  EXPECT_TRUE(s.startsWith("/.../")) << s.toStdString();
  EXPECT_TRUE(s.endsWith("/data/Template/letter.txt")) << s.toStdString();
  EXPECT_LE(s.size(), 60);
  // A file name is never cut, even when it is too long by itself. With 70 characters the result
  // has 75, five of them for "/.../", and so exceeds the limit of 60. A name without any folder
  // comes back unchanged.
  const QString name(70, 'n');
  EXPECT_EQ(ShortenCustomPath("/opt/korvane/" + name, 60), "/.../" + name);
  EXPECT_EQ(ShortenCustomPath(name, 60), name);
}

// ---------------------------------------------------------------- dial restriction

TEST_F(EnvDlgTest, DialLimitRulesAreAddedEditedDeletedAndSavedWithTheCommonCondition) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  w->edtSendGuide->clear();
  w->edtRecvOpen->clear();
  GoTo(*w, EnvPage::DialLimit);
  ASSERT_EQ(w->ActivePage(), EnvPage::DialLimit);
  // No rule yet: the condition is off, only Add works.
  EXPECT_EQ(w->lvRule->topLevelItemCount(), 0);
  EXPECT_FALSE(w->grpCond->isEnabled());
  EXPECT_FALSE(w->btnRuleProp->isEnabled());
  EXPECT_FALSE(w->btnRuleDel->isEnabled());
  EXPECT_TRUE(w->btnRuleAdd->isEnabled());

  // The values are copied into the handler. Boxes 0 to 4 stand for priorities 1 to 5, hence the i
  // + 1 in the search. A time of 0 seconds leaves the rule without a condition of its own.
  auto add = [&](const char* nid, const char* notifyId, std::vector<int> priorities, int seconds, int count) {
    WhenShown<TfmNotifyIdDlg>([=](TfmNotifyIdDlg* d) {
      EXPECT_EQ(d->windowTitle(), U("発信制限ルールのプロパティ - 新規"));
      d->edtLimitNid->setText(nid);
      d->edtLimitNotifyId->setText(notifyId);
      for (int i = 0; i < 5; ++i)
        d->chkLimitAp[i]->setChecked(std::find(priorities.begin(), priorities.end(), i + 1) != priorities.end());
      if (seconds > 0) {
        d->chkLimitCond->click();
        d->edtRuleSec->setText(QString::number(seconds));
        d->edtRuleCount->setText(QString::number(count));
      }
      d->btnOK->click();
    });
    QTest::mouseClick(w->btnRuleAdd, Qt::LeftButton);
  };
  add("", "", {1, 2, 3, 4, 5}, 0, 0);
  add("001/1000", "0001,1000-2000", {1, 2, 3, 4, 5}, 30, 2);
  add("", "", {1, 3}, 0, 0);
  ASSERT_EQ(w->lvRule->topLevelItemCount(), 3);
  // Rules are numbered from 0 in the order they were added. The text beside the number names what
  // narrows the rule: the first has no ids and all five priorities and reads as everything, the
  // third names just priorities 1 and 3.
  EXPECT_EQ(Column(w->lvRule, 0), (QStringList{"0", "1", "2"}));
  EXPECT_EQ(Column(w->lvRule, 1),
            (QStringList{U("全て"), U("連絡網IDが001/1000、通知IDが0001,1000-2000"), U("優先度が1,3")}));
  EXPECT_TRUE(w->grpCond->isEnabled());
  // Rules without their own condition follow the common one as typed.
  w->edtSecond->setText("60");
  w->edtCount->setText("5");
  // The rows are filled again so that they take up the numbers just typed. The first and third
  // rule then show 60 seconds and 5 times, while the second keeps its own 30 seconds and 2 times.
  w->FillRuleList();
  EXPECT_EQ(Column(w->lvRule, 2), (QStringList{U("60秒間に5回"), U("30秒間に2回"), U("60秒間に5回")}));

  // The common condition's range.
  for (const auto& [sec, cnt, msg] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"0", "5", "単位時間は 1 - 86400 の値を指定して下さい"},
           {"86401", "5", "単位時間は 1 - 86400 の値を指定して下さい"},
           {"60", "3601", "回数は 1 - 3600 の値を指定してください"}}) {
    // One of the two numbers is wrong in each round, just outside its range: 0 or 86401 seconds,
    // or 3601 times. A single box therefore names the field at fault.
    w->edtSecond->setText(sec);
    w->edtCount->setText(cnt);
    formstest::BoxAnswerer boxes;
    QTest::mouseClick(w->btnA, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(msg));
  }
  {
    // The refusals wrote nothing.
    TKorvDialLimit stored;
    // A separate object reads the stored rules. It finds none although the window lists three, so
    // a refused Apply leaves the rules in the window alone.
    stored.Load();
    EXPECT_EQ(Korv_Dlim_Get_Rule_Count(stored.Handle()), 0);
  }
  w->edtSecond->setText("60");
  w->edtCount->setText("5");
  w->chkDialcmd->setChecked(true);

  // Sorting by a column, then editing and deleting.
  w->lvRuleColumnClick(0);
  EXPECT_EQ(Column(w->lvRule, 0), (QStringList{"0", "1", "2"}));
  // A second click on the same column reverses the order, so rule 0 is now in the last row and is
  // selected there as row 2.
  w->lvRuleColumnClick(0);
  EXPECT_EQ(Column(w->lvRule, 0), (QStringList{"2", "1", "0"}));
  Select(w->lvRule, 2);  // LID 0
  QTest::mouseClick(w->btnRuleDel, Qt::LeftButton);
  // The remaining rules keep their numbers after the deletion, so a number stays usable as an
  // identity and is not a row position.
  EXPECT_EQ(Column(w->lvRule, 0), (QStringList{"2", "1"}));
  Select(w->lvRule, 1);  // LID 1
  WhenShown<TfmNotifyIdDlg>([](TfmNotifyIdDlg* d) {
    EXPECT_EQ(d->windowTitle(), U("発信制限ルールのプロパティ - 1"));
    EXPECT_TRUE(d->chkLimitCond->isChecked());
    EXPECT_EQ(d->edtRuleSec->text(), "30");
    d->edtComment->setText(U("夜間"));
    d->btnOK->click();
  });
  QTest::mouseClick(w->btnRuleProp, Qt::LeftButton);
  // The edited rule is still in row 1, so refilling the list kept the reversed order.
  EXPECT_EQ(w->lvRule->topLevelItem(1)->text(3), U("夜間"));
  QTest::mouseClick(w->btnA, Qt::LeftButton);

  // Read back by the rule library from the file written.
  TKorvDialLimit saved;
  saved.Load();
  // The set and the rules fetched from it are reached through `saved`, which therefore has to live
  // as long as they are used.
  KorvDlim* set = saved.Handle();
  EXPECT_EQ(Korv_Dlim_GetCondSecond(set), 60);
  EXPECT_EQ(Korv_Dlim_GetCondCount(set), 5);
  EXPECT_EQ(Korv_Dlim_GetMeth(set), 1);
  ASSERT_EQ(Korv_Dlim_Get_Rule_Count(set), 2);
  KorvDlimRule* rule = nullptr;
  // The lookup returns 0 when the rule exists. For the deleted rule 0 the last line expects a
  // different result.
  ASSERT_EQ(Korv_Dlim_Get_RuleByLID(set, 1, &rule), 0);
  EXPECT_STREQ(Korv_DlimRule_GetNid(rule), "001/1000");
  EXPECT_STREQ(Korv_DlimRule_GetComment(rule), "夜間");
  EXPECT_EQ(Korv_DlimRule_GetCondSecond(rule), 30);
  EXPECT_NE(Korv_Dlim_Get_RuleByLID(set, 0, &rule), 0);
}

TEST_F(EnvDlgTest, DialLimitChangesAreDiscardedByCancel) {
  {
    auto w = Window();
    ASSERT_TRUE(w->FormCreate());
    WhenShown<TfmNotifyIdDlg>([](TfmNotifyIdDlg* d) { d->btnOK->click(); });
    // The new rule is confirmed without any entry, which is allowed. This first window saves it
    // and is destroyed at the end of the block, so the second one loads a file with one rule in
    // it.
    w->btnRuleAddClick();
    QTest::mouseClick(w->btnA, Qt::LeftButton);
  }
  const std::string before = [] {
    std::ifstream in(TKorvDialLimit::RuleFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // An empty file would make the final comparison worthless, because a lost rule file would read
  // the same.
  ASSERT_FALSE(before.empty());
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  ASSERT_EQ(w->lvRule->topLevelItemCount(), 1);
  Select(w->lvRule, 0);
  w->btnRuleDelClick();
  EXPECT_EQ(w->lvRule->topLevelItemCount(), 0);
  QTest::mouseClick(w->btnCancel, Qt::LeftButton);
  // The file is opened anew after Cancel and compared byte by byte with the copy taken earlier.
  // Binary mode keeps line ends as they are, so even a rewrite with different line ends would be
  // noticed.
  std::ifstream in(TKorvDialLimit::RuleFile(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

}  // namespace
