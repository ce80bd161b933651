// The display board item dialog, its action dialog and the message
// editor: enable rules, checks (the message limit counts CP932 bytes), what
// OK and Cancel leave in the item (read back through the net file), and
// the test display by the real boardcmd against the board simulator.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "chainedit_test_support.h"
#include "devsim/devsim.h"
#include "korv/chainedit/BoardAct.h"
#include "korv/chainedit/BoardProp.h"
#include "korv/chainedit/EditMsg.h"
#include "korv/chainedit/defNet.h"
#include "korv/mondlg/qtext.h"
#include "netdat.h"

using namespace chainedittest;
using formstest::BoxAnswerer;
using korv::mondlg::S;

namespace {

// Drives the board dialogs through their widgets and checks what lands in the item behind them. A
// test builds an item, opens a dialog on its address, clicks and types, then compares the item
// with its earlier state. The properties dialog edits a copy, WorkItem, into which the action
// dialog's OK writes, so the item itself changes when the outer OK passes its checks. Objects that
// answer message boxes or nested dialogs must exist before the click that opens them, because that
// click returns after the box is closed.
class BoardDlgTest : public ChainEditTest {
 protected:
  // A failed ASSERT inside a helper returns from the helper, not from the calling test; the test
  // goes on, but is marked as failed.
  static void Model(int model) { ASSERT_TRUE(korv::test::UseBoardModel(model)); }
  // The installation uses its mail server.
  void MailServer(bool use) {
    // Works in one direction: false switches the mail servers off, while true leaves the
    // installation as it is and does not undo an earlier false.
    if (!use) ASSERT_TRUE(korv::test::MailServersOff(Install()));
  }
  // Kanji: two CP932 bytes each.
  static QString Kanji(int n) { return QString(n, QChar(0x6F22)); }
};

TEST_F(BoardDlgTest, PlaceControlsFollowTheConnection) {
  MailServer(true);
  TKorvNetItemBoard item;
  TfmBoardProp dlg(nullptr, &item);
  dlg.show();
  EXPECT_EQ(S(dlg.edtComment->text()), "メッセージ表示ボード通知");
  EXPECT_EQ(S(dlg.cmbComPort->currentText()), "標準ポート");
  // Entry 16 carries the number 16, so position and port number agree at this end of the list.
  EXPECT_EQ(S(dlg.cmbComPort->itemText(16)), "COM１６");
  EXPECT_EQ(S(dlg.cmbChannel->currentText()), "使用しない");
  EXPECT_EQ(dlg.edtPlace->text(), "");
  EXPECT_EQ(dlg.edtPassWord->text(), "");
  // The six flags follow the order of the checks in the loop. In the second row, a remote board of
  // kind optConv, the place and the port number are open while the serial port and password are
  // closed, and the test stays possible. One dialog serves the whole table, so a row also proves
  // that the state left by the row before it is undone.
  struct Case {
    bool remote;
    QRadioButton* TfmBoardProp::*kind;
    const char* placeLabel;
    bool com, place, port, password, exec, test;
  } cases[] = {
      {false, &TfmBoardProp::optNetWork, "場所(&A)", true, false, false, false, false, true},
      {true, &TfmBoardProp::optConv, "場所(&A)", false, true, true, false, false, true},
      {true, &TfmBoardProp::optNetWork, "場所(&A)", true, true, true, true, false, false},
      {true, &TfmBoardProp::optLine, "回線番号(&A)", true, true, false, true, false, false},
      {true, &TfmBoardProp::optMail, "ﾒｰﾙｱﾄﾞﾚｽ(&A)", true, true, false, true, true, false},
  };
  for (const Case& c : cases) {
    // The remote box goes first because click() does nothing on a disabled button, and optNetWork
    // and optMail are disabled for a local board.
    dlg.chkRemote->setChecked(c.remote);
    (dlg.*c.kind)->click();
    const std::string at = S((dlg.*c.kind)->text()) + (c.remote ? " remote" : " local");
    EXPECT_EQ(S(dlg.lbPlace->text()), c.placeLabel) << at;
    EXPECT_EQ(dlg.optNetWork->isEnabled(), c.remote) << at;
    EXPECT_EQ(dlg.optMail->isEnabled(), c.remote) << at;
    EXPECT_EQ(dlg.cmbComPort->isEnabled(), c.com) << at;
    EXPECT_EQ(dlg.edtPlace->isEnabled(), c.place) << at;
    EXPECT_EQ(dlg.edtPortNo->isEnabled(), c.port) << at;
    EXPECT_EQ(dlg.edtPassWord->isEnabled(), c.password) << at;
    EXPECT_EQ(dlg.edtExePassWord->isEnabled(), c.exec) << at;
    EXPECT_EQ(dlg.btnTest->isEnabled(), c.test) << at;
    EXPECT_TRUE(dlg.cmbChannel->isEnabled()) << at;
  }
  // A stored mail board whose mail server went out of use.
  MailServer(false);
  item.IsRemote = true;
  item.RemoteType = 3;
  // A new dialog is needed to load the changed item. Kind 3 selects the mail button; with the mail
  // server gone the stored choice is still shown, but the user cannot choose it afresh.
  TfmBoardProp mail(nullptr, &item);
  mail.show();
  EXPECT_TRUE(mail.optMail->isChecked());
  EXPECT_FALSE(mail.optMail->isEnabled());
}

TEST_F(BoardDlgTest, BlankPlaceIsRefusedForARemoteBoard) {
  TKorvNetItemBoard item;
  TfmBoardProp dlg(nullptr, &item);
  dlg.show();
  // The accepted row has to stay last: its OK closes the dialog, and the loop ends there.
  struct Case {
    bool remote;
    QRadioButton* TfmBoardProp::*kind;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {true, &TfmBoardProp::optLine, "回線番号を指定してください。"},
      {true, &TfmBoardProp::optMail, "メールアドレスを指定してください。"},
      {true, &TfmBoardProp::optNetWork, "ネットワークアドレスを指定してください。"},
      {true, &TfmBoardProp::optConv, "ネットワークアドレスを指定してください。"},
      {false, &TfmBoardProp::optNetWork, nullptr},
  };
  for (const Case& c : cases) {
    dlg.chkRemote->setChecked(c.remote);
    (dlg.*c.kind)->setChecked(true);
    // Three blanks count as no place for a remote board. A local board has no such check, and the
    // blanks are then stored untrimmed.
    dlg.edtPlace->setText("   ");
    BoxAnswerer boxes;
    dlg.btnTest->setEnabled(true);
    dlg.btnOk->click();
    if (c.message == nullptr) {
      EXPECT_TRUE(boxes.seen.empty());
      break;
    }
    // ASSERT rather than EXPECT, since the next line reads element 0.
    ASSERT_EQ(boxes.seen.size(), 1u) << c.message;
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    EXPECT_EQ(dlg.focusWidget(), dlg.edtPlace);
    EXPECT_FALSE(item.IsRemote) << "nothing stored";
  }
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(item.Location, "   ") << "stored as typed";
}

TEST_F(BoardDlgTest, ActionDialogRulesOfATwoStepBoard) {
  TKorvNetItemBoard item;
  // Both steps start switched on, so the first click on either chkDispMsg below switches that step
  // off.
  item.Options[0]->Enabled = true;
  item.Options[0]->Action = 1;
  item.Options[0]->Scroll = false;
  item.Options[1]->Enabled = true;
  TfmBoardAct dlg(nullptr, &item);
  dlg.show();
  auto& s1 = dlg.Steps[0];
  EXPECT_TRUE(dlg.stAction->isTabVisible(1));
  EXPECT_TRUE(s1.chkDispMsg->isEnabled());
  EXPECT_TRUE(s1.optTwoTimes->isEnabled());
  // Erasing needs no text, so the message group, the scroll box and the two-times option close,
  // but the action buttons stay open or the user could not leave this choice.
  s1.optDel->click();
  EXPECT_FALSE(s1.grpMsg->isEnabled());
  EXPECT_FALSE(s1.edtMsg->isEnabled());
  EXPECT_FALSE(s1.chkScroll->isEnabled());
  EXPECT_FALSE(s1.optTwoTimes->isEnabled());
  EXPECT_TRUE(s1.optDisp->isEnabled()) << "the action stays choosable";
  // Switching the step off closes the action buttons as well; the second click opens them again
  // for the checks that follow.
  s1.chkDispMsg->click();
  EXPECT_FALSE(s1.optDisp->isEnabled());
  s1.chkDispMsg->click();
  s1.optDisp->click();
  // Scroll and blink exclude each other. Scroll is cleared first so that blink can be clicked,
  // then optNormal frees scroll again, and ticking scroll closes blink.
  s1.chkScroll->setChecked(false);
  s1.optBlink->click();
  EXPECT_FALSE(s1.chkScroll->isEnabled());
  s1.optNormal->click();
  s1.chkScroll->click();
  EXPECT_FALSE(s1.optBlink->isEnabled());
  EXPECT_FALSE(dlg.pnlDelSec->isEnabled());
  EXPECT_FALSE(dlg.chkNoWait->isChecked());
  // Display-then-erase opens the delay panel and ticks chkNoWait. Going back to plain display
  // leaves the tick, which is why NoWaitOfAction is true in the item at the end.
  s1.optDispDel->click();
  EXPECT_TRUE(dlg.pnlDelSec->isEnabled());
  EXPECT_TRUE(dlg.chkNoWait->isChecked());
  s1.optDisp->click();
  EXPECT_TRUE(dlg.chkNoWait->isChecked()) << "not cleared again";

  // Leaving the page needs its message to fit: 201 kanji are 402 bytes.
  s1.optMsgStr->click();
  s1.edtMsg->setText(Kanji(201));
  {
    BoxAnswerer boxes;
    dlg.stAction->setCurrentIndex(1);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("メッセージ文字列が長すぎます。"));
    EXPECT_EQ(dlg.stAction->currentIndex(), 0);
    EXPECT_EQ(dlg.focusWidget(), s1.edtMsg);
  }
  // 200 kanji are exactly 400 bytes, so the limit itself still fits and the page change goes
  // through.
  s1.edtMsg->setText(Kanji(200));
  dlg.stAction->setCurrentIndex(1);
  EXPECT_EQ(dlg.stAction->currentIndex(), 1);
  // Neither step performed.
  dlg.Steps[1].chkDispMsg->click();
  s1.chkDispMsg->setChecked(false);
  {
    BoxAnswerer boxes;
    // With both steps off OK is refused, and the focus goes to the box on the page now shown, the
    // second one.
    dlg.btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("１段目・２段目両方の動作を行わなくすることはできません。"));
    EXPECT_EQ(dlg.focusWidget(), dlg.Steps[1].chkDispMsg);
  }
  EXPECT_EQ(item.Options[0]->Action, 1) << "nothing written";
  // Switches the second step on again so that later OK clicks get past the both-off check. The
  // first step stays off until the end of the test.
  dlg.Steps[1].chkDispMsg->click();
  // The erase delay as stored: digits clamped, anything else 10.
  struct Delay {
    const char* text;
    int stored;
  } delays[] = {{"0", 1}, {"", 10}, {"301", 300}, {"12", 12}, {"1a", 10}};
  // StoreAll is called directly because OK would refuse some of these texts. "301" is clamped to
  // 300 and "0" raised to 1, while "1a" is not read as 1 but replaced by 10. One input field
  // serves both steps, so both receive the same time.
  for (const Delay& d : delays) {
    dlg.edtDelSec->setText(d.text);
    TKorvNetItemBoard target;
    dlg.StoreAll(target);
    EXPECT_EQ(target.Options[0]->AutoOffTime, d.stored) << d.text;
    EXPECT_EQ(target.Options[1]->AutoOffTime, d.stored) << d.text;
  }
  // Erase delay and reserved file names on the page shown.
  struct Check {
    bool dispDel, file;
    const char* message, *delay;
    const char* text;
  } checks[] = {
      {true, false, "消去時間は1 - 300秒で指定してください。", "0", "x"},
      {false, true, "このファイル名は指定できません", "5", "a.txt+NUL"},
  };
  auto& s2 = dlg.Steps[1];
  for (const Check& c : checks) {
    (c.dispDel ? s2.optDispDel : s2.optDisp)->click();
    (c.file ? s2.optMsgFile : s2.optMsgStr)->click();
    s2.edtMsg->setText(c.text);
    dlg.edtDelSec->setText(c.delay);
    BoxAnswerer boxes;
    dlg.btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u) << c.message;
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
  }
  // The file option is still chosen from the last row above, which gives MessageType 1 below. The
  // index of a clicked colour or decoration button is the number stored, for example optBack[3]
  // gives BgColor 3.
  s2.edtMsg->setText("a.txt+b.txt");
  s2.optBack[3]->click();
  s2.optChar[1]->click();
  s2.optDecorate[2]->click();
  dlg.btnOk->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(item.Options[1]->Message, "a.txt+b.txt");
  EXPECT_EQ(item.Options[1]->MessageType, 1);
  EXPECT_EQ(item.Options[1]->BgColor, 3);
  EXPECT_EQ(item.Options[1]->FontColor, 1);
  EXPECT_EQ(item.Options[1]->DisplayMode2, 2);
  // The first step is switched off here, yet its text and scroll setting are stored, so switching
  // it on later brings them back.
  EXPECT_EQ(item.Options[0]->Message, S(Kanji(200)));
  EXPECT_TRUE(item.Options[0]->Scroll);
  EXPECT_TRUE(item.NoWaitOfAction);
  // The 5 comes from the last row of the checks; it is stored although both steps now have the
  // plain display action.
  EXPECT_EQ(item.Options[0]->AutoOffTime, 5);
}

TEST_F(BoardDlgTest, ActionDialogOfAOneStepBoardAndTheTypingLimit) {
  Model(1);
  TKorvNetItemBoard item;
  // A one-step board has to perform its step: the stored false is shown as a ticked, locked box,
  // and OK writes true.
  item.Options[0]->Enabled = false;
  item.Options[0]->Action = 2;
  item.NoWaitOfAction = false;
  TfmBoardAct dlg(nullptr, &item);
  dlg.show();
  auto& s1 = dlg.Steps[0];
  EXPECT_FALSE(dlg.stAction->isTabVisible(1));
  EXPECT_TRUE(s1.chkDispMsg->isChecked());
  EXPECT_FALSE(s1.chkDispMsg->isEnabled());
  EXPECT_FALSE(s1.optTwoTimes->isEnabled());
  EXPECT_TRUE(dlg.chkNoWait->isChecked()) << "display then erase does not wait";
  // Typing stops at 400 characters for a text, 520 for file names.
  s1.optMsgStr->click();
  // 399 characters leave room for one more, so of "bc" the b is taken and the c is dropped.
  s1.edtMsg->setText(QString(399, 'a'));
  s1.edtMsg->end(false);
  QTest::keyClicks(s1.edtMsg, "bc");
  EXPECT_EQ(s1.edtMsg->text().size(), 400);
  s1.optMsgFile->click();
  // 400 + 125 would be 525; typing stops at 520.
  QTest::keyClicks(s1.edtMsg, QString(125, 'f'));
  EXPECT_EQ(s1.edtMsg->text().size(), 520);
  // Lowering the maxLength of a QLineEdit cuts its text, so the smaller limit must hold back
  // typing without touching text already there.
  s1.optMsgStr->click();
  EXPECT_EQ(s1.edtMsg->text().size(), 520) << "a longer text is not cut";
  dlg.LoadStep(0, *item.Options[0]);
  item.Options[0]->Message = std::string(600, 'L');
  dlg.LoadStep(0, *item.Options[0]);
  EXPECT_EQ(s1.edtMsg->text().size(), 600) << "a stored text is shown whole";
  // The 600 bytes just loaded would not pass the length check of OK, and action 2 also needs a
  // delay from 1 to 300.
  s1.edtMsg->setText("ok");
  dlg.edtDelSec->setText("30");
  BoxAnswerer boxes;
  dlg.btnOk->click();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(item.Options[0]->Enabled);
  EXPECT_TRUE(item.NoWaitOfAction);
  // The test cannot reach a board behind another installation.
  item.IsRemote = true;
  // Kind 2 is the one remote kind this machine reaches directly, matching the optConv row of the
  // first test.
  for (int type : {0, 1, 2, 3}) {
    item.RemoteType = type;
    TfmBoardAct again(nullptr, &item);
    again.show();
    EXPECT_EQ(again.btnTest->isEnabled(), type == 2) << type;
  }
}

TEST_F(BoardDlgTest, MessageEditorJoinsLines) {
  std::string message = "old";
  {
    TfmEditMsg dlg(nullptr, message);
    dlg.show();
    EXPECT_EQ(S(dlg.memoMsg->toPlainText()), "old");
    dlg.memoMsg->setPlainText("ab\ncd");
    dlg.btnOk->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  EXPECT_EQ(message, "abcd");
  TfmEditMsg dlg(nullptr, message);
  dlg.show();
  // Neither line is too long by itself; joined they are 201 kanji or 402 bytes, so the check runs
  // on the joined text.
  dlg.memoMsg->setPlainText(Kanji(100) + "\n" + Kanji(101));
  BoxAnswerer boxes;
  dlg.btnOk->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("メッセージ文字列が長すぎます。"));
  EXPECT_EQ(message, "abcd");
  // Exactly 400 bytes once joined. The line break is dropped before counting, otherwise this would
  // be one byte too many.
  dlg.memoMsg->setPlainText(Kanji(100) + "\n" + Kanji(100));
  dlg.btnOk->click();
  EXPECT_EQ(message, S(Kanji(200)));
}

TEST_F(BoardDlgTest, CancelKeepsTheItemAndOkIsSaved) {
  TfmDefNet w;
  ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
  const int row = 5;
  ASSERT_EQ(w.lvNet->topLevelItem(row)->text(1), U("表示ボード"));
  auto* item = dynamic_cast<TKorvNetItemBoard*>(w.Net->Get(row));
  ASSERT_NE(item, nullptr);
  // The item holds the password encoded, while the dialog shows it decoded, so the test can
  // compare the edit box with plain text.
  item->AgentPassword = TKorvCrypt().Encode("agent-pw");
  // The written form serves as a snapshot: comparing it after Cancel covers the fields that Write
  // puts out without naming them.
  const std::string before = item->Write("", "0001", "001");
  w.lvNet->topLevelItem(row)->setSelected(true);
  // The handler for the inner dialog is set up before btnActSet is clicked. Its OK reaches
  // WorkItem at once, whichever way the outer dialog is closed later.
  auto changeSteps = [](TfmBoardProp* dlg) {
    OnShow act("TfmBoardAct", [](QWidget* a) {
      auto* d = static_cast<TfmBoardAct*>(a);
      d->Steps[0].edtMsg->setText(U("火災発生"));
      d->Steps[0].optBack[2]->click();
      d->btnOk->click();
    });
    dlg->btnActSet->click();
    EXPECT_EQ(dlg->WorkItem->Options[0]->Message, "火災発生");
  };
  OnShow cancel("TfmBoardProp", [&](QWidget* d) {
    auto* dlg = static_cast<TfmBoardProp*>(d);
    EXPECT_EQ(S(dlg->edtPassWord->text()), "agent-pw");
    changeSteps(dlg);
    dlg->btnCancel->click();
  });
  w.OnNetItemProp();
  EXPECT_EQ(item->Write("", "0001", "001"), before) << "the action settings are lost on cancel";
  OnShow ok("TfmBoardProp", [&](QWidget* d) {
    auto* dlg = static_cast<TfmBoardProp*>(d);
    changeSteps(dlg);
    dlg->edtComment->setText(U("一階ボード"));
    dlg->btnOk->click();
  });
  w.OnNetItemProp();
  EXPECT_EQ(w.lvNet->topLevelItem(row)->text(0), U("一階ボード"));
  EXPECT_EQ(w.lvNet->topLevelItem(row)->text(2), "") << "a board has no summary";
  w.Net->UseMailConfirm = true;
  BoxAnswerer boxes;
  ASSERT_TRUE(w.WriteNet());
  // A second net object loads the file, so the values below come from disk and not from the
  // window's memory.
  TKorvNet back("001");
  back.Load(GroupFile().string(), "0001");
  auto* board = dynamic_cast<TKorvNetItemBoard*>(back.Get(row));
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->Title, "一階ボード");
  EXPECT_EQ(board->Options[0]->Message, "火災発生");
  EXPECT_EQ(board->Options[0]->BgColor, 2);
  EXPECT_EQ(TKorvCrypt().Decode(board->AgentPassword), "agent-pw") << "the untouched password stays";
  EXPECT_EQ(board->Location, "10.0.0.5");
}

TEST_F(BoardDlgTest, TestDisplaysThenErases) {
  ASSERT_TRUE(korv::test::UseBoardModel(1));
  auto board = Key("Setting\\DisplayBoard");
  board->SetDword("ConvType", 2);
  board->SetDword("X_Position#1", 0);
  board->SetDword("Y_Position#1", 0);
  fs::create_directories(Install() / "program");
  // The program is linked into the test installation so that the real boardcmd runs from there.
  fs::create_symlink(korv::test::BuiltProgram("boardcmd"), Install() / "program" / "boardcmd");
  const fs::path work = Install() / "simwork";
  fs::create_directories(work);
  // Port 0 lets the system pick a free port, which sim.Port() then reports to the dialog.
  devsim::Sim sim("boardsim",
                  "<ENQ>00<ESC>R10010001\\r -> <STX>0000<ETX>\n<ENQ>00<ESC>W* -> <ACK>\n$ICHNN* -> none\n",
                  {"--tcp", "0"}, work);
  ASSERT_TRUE(sim.Ok());
  TKorvNetItemBoard item;
  item.Options[0]->Action = 1;
  item.Options[0]->Message = "TEST";
  TfmBoardProp dlg(nullptr, &item);
  dlg.show();
  dlg.chkRemote->setChecked(true);
  dlg.optConv->setChecked(true);
  dlg.edtPlace->setText("127.0.0.1");
  dlg.edtPortNo->setText(QString::number(sim.Port()));
  BoxAnswerer boxes;
  dlg.btnTest->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("表示ボードは使用できます。"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
  std::string all;
  // The message may arrive split over several received blocks, so they are joined before the
  // search.
  for (const std::string& r : sim.Data("RECV")) all += r;
  // T, E, S, T are 54, 45, 53, 54 in hexadecimal.
  EXPECT_NE(all.find("54455354"), std::string::npos) << "the message, in hexadecimal: " << all;
  // Display and erase are separate runs with a connection of their own, hence at least two.
  EXPECT_GE(sim.Data("OPEN").size(), 2u) << "the erase run follows";
  EXPECT_FALSE(item.IsRemote) << "the test works on the copy";
}

}  // namespace
