// The sub-dialogs of the settings window on the objects they edit: their
// load, their enable rules, their checks in order (message, focus, nothing
// written) and what OK writes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <fstream>

#include "dialrulelib.h"
#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "korv/envwin/attest.h"
#include "korv/envwin/bpcenter.h"
#include "korv/envwin/bpinet.h"
#include "korv/envwin/bpnorm.h"
#include "korv/envwin/dlport.h"
#include "korv/envwin/logprop.h"
#include "korv/envwin/mailauth.h"
#include "korv/envwin/mailservdlg.h"
#include "korv/envwin/mdmprop.h"
#include "korv/envwin/notifyid.h"
#include "korv/envwin/rasdialog.h"

namespace {

using envwintest::EnvDlgTest;
using envwintest::WhenShown;
namespace fs = std::filesystem;

// The dialogs are opened directly on the objects they edit, not through the settings window.
// Object fields are compared before and after OK, so a refused OK can be told from one that wrote
// something. PressOk returns the texts of the boxes, and an empty list means that no message came
// up. Where one dialog opens another, WhenShown is armed before the button is clicked. The tests
// run on the fixture installation, so ports, addresses and list positions in them depend on its
// content.
QString U(const char* s) { return QString::fromUtf8(s); }

// Presses OK and gives the texts of the message boxes that came up.
template <class D>
std::vector<QString> PressOk(D& d, QPushButton* ok, std::deque<QString> answers = {}) {
  // The answerer has to exist before the click, since a message box runs inside click() and would
  // otherwise wait for a user. The answers are moved in, so a caller that passes none gets the
  // answerer's default behaviour.
  formstest::BoxAnswerer boxes(std::move(answers));
  ok->click();
  std::vector<QString> out;
  for (const auto& b : boxes.seen) out.push_back(b.text);
  return out;
}

// ---------------------------------------------------------------- line

class LineDialogTest : public EnvDlgTest {
 protected:
  void SetUp() override {
    // The base class has to go first: it resets the settings and imports the fixture, which the
    // list is then loaded from.
    EnvDlgTest::SetUp();
    list.Load();
  }
  TKorvOptionModem* Line(int port) { return list.FindByLineNumber(port); }
  TKorvOptionModemList list;
};

TEST_F(LineDialogTest, PortListFollowsMaxPortNumber) {
  {
    TRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kKorvRootKey) + "\\Setting\\Port", false));
    reg.WriteInteger("MaxPortNumber", 8);
  }
  TKorvOptionModem line(&list);
  // Port 12 lies beyond the maximum of 8 set above, so the box has no entry for it. It falls back
  // to index 0 instead of growing or showing an empty choice.
  line.PortNumber = 12;
  TfmModemProp d(nullptr, &line);
  ASSERT_EQ(d.cbxPortNo->count(), 8);
  EXPECT_EQ(d.cbxPortNo->itemText(7), "COM8");
  EXPECT_EQ(d.cbxPortNo->currentIndex(), 0);
}

TEST_F(LineDialogTest, ChecksInOrderAndConflicts) {
  // A new line on a port another line holds.
  TKorvOptionModem fresh(&list);
  // The fixture already has a line on port 3. This new line is built on the stack with the list as
  // its owner argument, and the dialog still finds the conflict through that list.
  fresh.PortNumber = 3;
  fresh.LineNumber = "1";
  {
    TfmModemProp d(nullptr, &fresh);
    d.show();
    EXPECT_EQ(PressOk(d, d.btnOk), (std::vector<QString>{U("このポートは他で使用中です。\n別のポートを選択して下さい")}));
    EXPECT_EQ(d.focusWidget(), d.cbxPortNo);
    // Index 6 is a free port, so the port check passes and OK gets as far as the line number.
    // Three blanks count as no number at all.
    d.cbxPortNo->setCurrentIndex(6);
    d.edtLineNumber->setText("   ");
    EXPECT_EQ(PressOk(d, d.btnOk), (std::vector<QString>{U("回線番号を指定して下さい")}));
    d.edtLineNumber->setText("03-0000-0000");
    d.edtWait->setText("4");  // TP: the wait after a reset is checked
    EXPECT_EQ(PressOk(d, d.btnOk), (std::vector<QString>{U("リセット後の待機時間は 5 - 100の値を指定してください")}));
    EXPECT_EQ(d.focusWidget(), d.edtWait);
    EXPECT_EQ(fresh.PortNumber, 3);  // nothing written yet
  }
  // A second TP2 line on the LAN with the same address conflicts; a COM
  // line never conflicts with a LAN line.
  TKorvOptionModem lan(&list);
  lan.ModemType = 4;
  lan.ConnectType = 1;
  lan.LineNumber = "1";
  TfmModemProp d(nullptr, &lan);
  d.show();
  EXPECT_TRUE(d.edtIPAddr->isVisible());
  EXPECT_FALSE(d.cbxPortNo->isVisible());
  d.edtIPAddr->setText("192.168.1.20");
  EXPECT_EQ(PressOk(d, d.btnOk),
            (std::vector<QString>{U("このIPアドレスは他で使用中です。\n別のIPアドレスを選択して下さい")}));
  d.edtIPAddr->setText(" ");
  EXPECT_EQ(PressOk(d, d.btnOk), (std::vector<QString>{U("IPアドレスを指定してください。")}));
  // The blanks around the address are cut before it is stored, which is why the comparison further
  // down has none. The last part, 21, no longer collides with the fixture's 20.
  d.edtIPAddr->setText(" 192.168.1.21 ");
  d.chkCrypt->setChecked(true);
  d.edtWait->setText("30");
  EXPECT_TRUE(PressOk(d, d.btnOk).empty());
  EXPECT_EQ(lan.IPAddress, "192.168.1.21");
  EXPECT_EQ(lan.PortNumber, 0);
  // Ticking the encryption box turned the connection type from 1 into 2. The type is not kept as a
  // separate flag, so code that tests for a LAN line has to take both values.
  EXPECT_EQ(lan.ConnectType, 2);
  EXPECT_EQ(lan.WaitTimeAfterReset, 30);
}

TEST_F(LineDialogTest, UseRulesSetTheirDefaults) {
  // A communication line stored with 4800 shows its use's speed.
  TKorvOptionModem* com1 = Line(1);
  ASSERT_NE(com1, nullptr);
  com1->ModemType = 1;
  // The stored 4800 is not shown: the dialog puts 19200 in the box for this use. The prefix set
  // next is there to show that a change of use drops it.
  com1->DTESpeed = 4800;
  com1->Prefix = "AT&F";
  {
    TfmModemProp d(nullptr, com1);
    d.show();
    EXPECT_EQ(d.cbxDteSpeed->currentText(), "19200");
    EXPECT_TRUE(d.optComm->isChecked());
    EXPECT_FALSE(d.optVoice->isVisible());
    // Switching to TP: volume off, 9600 fixed, voice monitor on.
    d.optTp->click();
    EXPECT_TRUE(d.optVolOff->isChecked());
    EXPECT_EQ(d.cbxDteSpeed->currentText(), "9600");
    EXPECT_FALSE(d.cbxDteSpeed->isEnabled());
    EXPECT_TRUE(d.chkVoiceMonitor->isChecked());
    EXPECT_TRUE(d.optSend->isChecked());
    // 5 is the lowest wait that passes; 4 is refused in the test above.
    d.edtWait->setText("5");
    EXPECT_TRUE(PressOk(d, d.btnOk).empty());
  }
  EXPECT_EQ(com1->ModemType, 2);
  // 3 is the stored value for volume off, chosen by the switch to TP and not by a click on the
  // volume itself.
  EXPECT_EQ(com1->Volume, 3);
  EXPECT_EQ(com1->DTESpeed, 9600);
  EXPECT_EQ(com1->Prefix, "");
  // The voice line (use 0, hidden) keeps its use and loses the voice-mail mark.
  TKorvOptionModem* com3 = Line(3);
  // The voice line has to hold the mark beforehand, or the null expected after OK would prove
  // nothing.
  ASSERT_EQ(list.GetCurrent(), com3);
  {
    TfmModemProp d(nullptr, com3);
    d.show();
    // None of the three use buttons stands for use 0, so all stay unchecked. OK must then leave
    // the stored use alone instead of taking a button's value.
    EXPECT_FALSE(d.optComm->isChecked() || d.optTp->isChecked() || d.optTp2->isChecked());
    // Receiving on a TP line: telephone reception only, number display offered.
    EXPECT_TRUE(PressOk(d, d.btnOk).empty());
  }
  EXPECT_EQ(com3->ModemType, 0);
  EXPECT_EQ(list.GetCurrent(), nullptr);
  TKorvOptionModem tp(&list);
  tp.PortNumber = 9;
  tp.LineNumber = "1";
  tp.ModemType = 2;
  // Port type 2 opens the dialog on the receiving side. The click on optSend below goes the other
  // way and must switch off both the number display and the telephone reception choice.
  tp.PortType = 2;
  tp.WaitTimeAfterReset = 5;
  TfmModemProp d(nullptr, &tp);
  d.show();
  EXPECT_TRUE(d.optRecvTel->isChecked());
  EXPECT_FALSE(d.optRecvData->isEnabled());
  EXPECT_TRUE(d.chkNumbDisp->isEnabled());
  d.optSend->click();
  EXPECT_FALSE(d.chkNumbDisp->isEnabled());
  EXPECT_FALSE(d.optRecvTel->isEnabled());
}

// ---------------------------------------------------------------- SMS services

TEST_F(EnvDlgTest, SmsServiceDialogsCheckAndStore) {
  TKorvOptionBellList bells;
  bells.Load();
  // The positions 0, 1 and 2 rely on the order of the fixture's services. A different order makes
  // a cast give null, and the assertion stops the test before any pointer is used.
  auto* norm = dynamic_cast<TKorvOptionBellNorm*>(bells.Get(0));
  auto* center = dynamic_cast<TKorvOptionBellCenter*>(bells.Get(1));
  auto* inet = dynamic_cast<TKorvOptionBellInet*>(bells.Get(2));
  ASSERT_TRUE(norm && center && inet);
  ASSERT_TRUE(norm->IsDefault);
  // The service's name is read whole, from its first character.
  const auto nameWhole = [](QLineEdit* box) {
    // A cursor at position 0 keeps the start of the text in view, and a box at least as wide as
    // the text keeps its end in view. Either one alone could still cut the name.
    EXPECT_EQ(box->cursorPosition(), 0) << box->text().toStdString();
    EXPECT_GE(box->width(), QFontMetrics(box->font()).horizontalAdvance(box->text())) << box->text().toStdString();
  };
  {
    // The default service cannot give its mark away; a type-4 pager counts
    // in SMS code length only.
    norm->PokebellType = 4;
    // A stored 2 does not fit this pager type. The dialog shows the code length choice instead,
    // and OK writes 0 back.
    norm->MaxMsgLenType = 2;
    TfmBPropNorm d(nullptr, norm);
    d.show();
    nameWhole(d.edtDispName);
    EXPECT_TRUE(d.chkDefault->isChecked());
    EXPECT_FALSE(d.chkDefault->isEnabled());
    EXPECT_TRUE(d.optCode->isChecked());
    EXPECT_FALSE(d.optStr2->isEnabled());
    struct Case {
      QLineEdit* edit;
      const char* text;
      const char* good;
      const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {d.edtWaitPass, "0", "3", "パスワードの送出待機時間には 1 - 90の値を指定して下さい"},
             {d.edtEof, "OOO", "*#1", "メッセージ終了記号が不正です"},
             {d.edtMaxLen, "2049", "2048", "最大メッセージ長には 0 - 2048の値を指定して下さい"}}) {
      // The good value goes in after each refusal, so the next row reaches its own check and is
      // not stopped by the previous one. The last row also fixes the limit: 2049 is refused and
      // 2048 is later stored.
      c.edit->setText(c.text);
      EXPECT_EQ(PressOk(d, d.btnOk), (std::vector<QString>{U(c.message)}));
      EXPECT_EQ(d.focusWidget(), c.edit);
      c.edit->setText(c.good);
    }
    d.edtWaitTime->setText("0");
    EXPECT_TRUE(PressOk(d, d.btnOk).empty());
    EXPECT_EQ(norm->MaxMsgLenType, 0);
    EXPECT_EQ(norm->Suffix, "*#1");
    EXPECT_EQ(norm->MaxMessageLength, 2048);
    EXPECT_EQ(norm->WaitTime, 0);
  }
  {
    TfmBPropCenter d(nullptr, center);
    d.show();
    nameWhole(d.edtDispName);
    d.edtCenterNo->setText("   ");
    EXPECT_EQ(PressOk(d, d.btnOk), (std::vector<QString>{U("サービスセンタの電話番号を指定して下さい")}));
    d.edtCenterNo->setText(" 0570-111 ");
    // An empty text, a letter after a digit and a number one above the limit all get the same
    // message. 100 is then accepted, so it is the highest wait.
    for (const char* wait : {"", "1a", "101"}) {
      d.edtSendWait->setText(wait);
      EXPECT_EQ(PressOk(d, d.btnOk), (std::vector<QString>{U("送出後の待機時間は数字で指定してください")}));
      EXPECT_EQ(d.focusWidget(), d.edtSendWait);
    }
    d.edtSendWait->setText("100");
    d.chkDefault->setChecked(true);
    EXPECT_TRUE(PressOk(d, d.btnOk).empty());
    // The centre's number is stored with its blanks, although a text of blanks alone is refused.
    // The mail address of the third service is trimmed, so the two dialogs differ here.
    EXPECT_EQ(center->CenterNumber, " 0570-111 ");
    EXPECT_EQ(center->PrefixDialWaitTime, 100);
    // Giving the mark to one service takes it from the other, so the list has a single default
    // afterwards.
    EXPECT_EQ(bells.GetCurrent(), center);
    EXPECT_FALSE(norm->IsDefault);
  }
  {
    inet->DispName = "インターネットメール";  // the installed service's name
    TfmBPropInet d(nullptr, inet);
    d.show();
    EXPECT_EQ(d.edtDispName->text(), U("インターネットメール"));
    nameWhole(d.edtDispName);
    d.edtCenterAddr->setText(" ");
    EXPECT_EQ(PressOk(d, d.btnOk), (std::vector<QString>{U("サービスセンタのメールアドレスを指定して下さい")}));
    d.edtCenterAddr->setText("  sms@example.jp ");
    EXPECT_TRUE(PressOk(d, d.btnOk).empty());
    EXPECT_EQ(inet->CenterAddr, "sms@example.jp");
    EXPECT_EQ(bells.GetCurrent(), center);  // unchecked box: default unchanged
  }
}

// ---------------------------------------------------------------- mail server

TEST_F(EnvDlgTest, MailServerDialogChecksAuthenticationPortsAndProtocolHint) {
  TKorvMailSrvEntry entry;
  TfmMailServDlg d(nullptr, &entry);
  d.show();
  EXPECT_EQ(d.cbxProtocol->currentIndex(), 0);
  EXPECT_FALSE(d.chkNoVerifyCert->isEnabled());
  EXPECT_FALSE(d.edtPOP3ServerName->isEnabled());
  // The port hint shows when SMTPS is entered or left.
  std::vector<QString> hints;
  // Starting from index 0, the steps are: enter SMTPS at 1, leave it, move to 2 without touching
  // it, enter again, leave again. That gives a hint at each step but the third. The run ends on
  // index 0, which the plain SMTP checks below depend on.
  for (int protocol : {1, 0, 2, 1, 0}) {
    formstest::BoxAnswerer boxes;
    d.cbxProtocol->setCurrentIndex(protocol);
    // The handler is called by hand after the index is set, because QComboBox emits its activated
    // signal for a user's choice and not for setCurrentIndex.
    d.cbxProtocolChange();
    hints.push_back(boxes.seen.empty() ? QString() : QString("hint"));
  }
  EXPECT_EQ(hints, (std::vector<QString>{"hint", "hint", "", "hint", "hint"}));

  EXPECT_EQ(PressOk(d, d.btnOK), (std::vector<QString>{U("SMTPサーバ名を指定してください")}));
  d.edtSMTPServerName->setText("smtp.example.org");
  d.chkNeedAuth->click();
  EXPECT_TRUE(d.edtPOP3ServerName->isEnabled());
  EXPECT_EQ(PressOk(d, d.btnOK), (std::vector<QString>{U("POP3サーバ名を指定してください")}));
  d.edtPOP3ServerName->setText("pop.example.org");
  d.edtMailSenderName->setText("Korvane");
  d.edtMailSenderAddr->setText("k@example.org");
  // The server names are complete by now, so what remains is that authentication was asked for but
  // never set up. Focus goes to the button that opens that dialog.
  EXPECT_EQ(PressOk(d, d.btnOK), (std::vector<QString>{U("認証設定を行ってください")}));
  EXPECT_EQ(d.focusWidget(), d.btnNeedAuth);

  // The authentication dialog writes into the entry on its own OK.
  WhenShown<TfmAuth>([](TfmAuth* a) {
    a->edtPOP3Account->setText(" acct ");
    // A password of blanks counts as missing, while the blanks around the account name are kept,
    // as the entry shows later.
    a->edtPOP3Password->setText("   ");
    EXPECT_EQ(PressOk(*a, a->btnOk), (std::vector<QString>{U("ﾊﾟｽﾜｰﾄﾞを指定してください")}));
    a->edtPOP3Password->setText("pw 1");
    a->rbSmtpAuth->click();
    for (QCheckBox* c : {a->chkCramMD5, a->chkPlain, a->chkLogin}) c->setChecked(false);
    EXPECT_EQ(PressOk(*a, a->btnOk), (std::vector<QString>{U("SMTP-AUTH認証方法を指定してください")}));
    // The entry is plain SMTP: a PLAIN or LOGIN password would never be sent.
    EXPECT_EQ(a->protocol, 1);
    // Each pass leaves exactly one mechanism ticked and must be refused with the dialog still
    // open. After the second pass LOGIN is the one left ticked.
    for (QCheckBox* only : {a->chkPlain, a->chkLogin}) {
      for (QCheckBox* c : {a->chkCramMD5, a->chkPlain, a->chkLogin}) c->setChecked(c == only);
      EXPECT_EQ(PressOk(*a, a->btnOk), (std::vector<QString>{U(kUnencryptedPasswordRefused)}));
      EXPECT_TRUE(a->isVisible());
    }
    // Beside CRAM-MD5 it is said, and taken.
    a->chkCramMD5->setChecked(true);
    // A box comes up, but this one is a notice and not a refusal: the dialog closes and writes.
    EXPECT_EQ(PressOk(*a, a->btnOk), (std::vector<QString>{U(kUnencryptedPasswordCramOnly)}));
  });
  d.btnNeedAuth->click();
  EXPECT_EQ(entry.SMTPAuthType, 2);
  // LOGIN is set because the loop above ended on it and CRAM-MD5 was then added; PLAIN was cleared
  // on that last pass.
  EXPECT_TRUE(entry.SMTPAuthMechCMD5 && entry.SMTPAuthMechLOGIN && !entry.SMTPAuthMechPLAIN);
  // The mail server dialog holds the same rule at its own OK: PLAIN alone on
  // plain SMTP is refused there, and goes once the protocol is STARTTLS.
  entry.SMTPAuthMechCMD5 = entry.SMTPAuthMechLOGIN = 0;
  entry.SMTPAuthMechPLAIN = 1;
  EXPECT_EQ(PressOk(d, d.btnOK), (std::vector<QString>{U(kUnencryptedPasswordRefused)}));
  EXPECT_EQ(d.focusWidget(), d.cbxProtocol);
  EXPECT_TRUE(d.isVisible());
  d.cbxProtocol->setCurrentIndex(2);
  WhenShown<TfmAuth>([](TfmAuth* a) {
    // The number handed over is the protocol box's index plus one: index 0 gave 1 earlier, and
    // index 2 gives 3 here. It follows the box as it stands, before the mail server dialog has
    // been confirmed.
    EXPECT_EQ(a->protocol, 3);
    EXPECT_TRUE(PressOk(*a, a->btnOk).empty());
  });
  d.btnNeedAuth->click();
  EXPECT_TRUE(entry.SMTPAuthMechPLAIN && !entry.SMTPAuthMechCMD5);
  d.cbxProtocol->setCurrentIndex(0);
  EXPECT_EQ(entry.SMTPAccount, " acct ");
  // The password is stored encoded, so it has to be decoded for the comparison, and the raw field
  // must differ from the typed text.
  EXPECT_EQ(TKorvCrypt().Decode(entry.SMTPPassword), "pw 1");
  EXPECT_NE(entry.SMTPPassword, "pw 1");

  // Ports: written at once; a digit-only text that is no number stops there.
  WhenShown<TfmPortNo>([](TfmPortNo* p) {
    EXPECT_TRUE(p->edtPop3->isEnabled());
    // A letter gets the message about digits, while a number out of range gets the one with the
    // limits. For scale, the low 16 bits of 99999 are 34463, and those of 65536 are 0.
    p->edtSmtp->setText("58x");
    EXPECT_EQ(PressOk(*p, p->btnOk), (std::vector<QString>{U("SMTPポート番号には数字を入力して下さい")}));
    EXPECT_EQ(p->focusWidget(), p->edtSmtp);
    // Digits outside 1-65535: a socket would keep the low 16 bits and send elsewhere.
    for (const char* bad : {"99999", "65536", "0", "000000"}) {
      p->edtSmtp->setText(bad);
      EXPECT_EQ(PressOk(*p, p->btnOk), (std::vector<QString>{U("SMTPポート番号には1から65535までの数字を入力して下さい")}))
          << bad;
    }
    p->edtSmtp->setText("587");
    p->edtPop3->setText("abc");
    EXPECT_EQ(PressOk(*p, p->btnOk), (std::vector<QString>{U("POP3ポート番号には数字を入力して下さい")}));
    p->edtPop3->setText("70000");
    EXPECT_EQ(PressOk(*p, p->btnOk), (std::vector<QString>{U("POP3ポート番号には1から65535までの数字を入力して下さい")}));
    p->edtSmtp->setText("587");
    p->edtPop3->setText("995");
    p->btnOk->click();
  });
  d.btnPortNo->click();
  EXPECT_EQ(entry.SMTPPort, 587);
  EXPECT_EQ(entry.POP3Port, 995);
  // Rejecting the dialog drops the server name typed above, but not what its two sub-dialogs have
  // already written into the entry.
  d.reject();
  EXPECT_EQ(entry.SMTPServer, "");  // its own fields only on OK
  EXPECT_EQ(entry.SMTPPort, 587);   // the port dialog's stay
}

TEST_F(EnvDlgTest, DialupDialogReadsThePhonebookUntilTheEntryWasSaved) {
  const fs::path book = Install() / "rasphone.pbk";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the dialog reads it. The two sections become the two connections in the box, in file
  // order.
  std::ofstream(book) << "[Provider]\r\nRedialAttempts=4\r\nRedialSeconds=45\r\nIdleDisconnectSeconds=600\r\n"
                         "UseDialingRules=0\r\nAreaCode=\r\nPhoneNumber=0120-111-222\r\n"
                         "[Backup]\r\nUseDialingRules=0\r\nAreaCode=\r\nPhoneNumber=0120-333-444\r\n";
  TKorvRasInfo info;
  info.Phonebook = book.string();
  TfmRas d(nullptr, &info);
  d.show();
  EXPECT_EQ(d.edtPhoneBook->text().toStdString(), book.string());
  EXPECT_EQ(d.cmbConnect->count(), 2);
  EXPECT_EQ(d.cmbConnect->currentText(), "Provider");
  EXPECT_EQ(d.edtAccess->text(), "0120-111-222");
  EXPECT_EQ(d.edtDial->text(), "4");
  EXPECT_TRUE(d.grpConnectInfo->isEnabled());
  // Nothing has been saved for this connection yet, so choosing another entry replaces the number
  // with the one from the phonebook.
  d.cmbConnect->setCurrentIndex(1);
  EXPECT_EQ(d.edtAccess->text(), "0120-333-444");
  EXPECT_EQ(PressOk(d, d.btnOk), (std::vector<QString>{U("ﾕｰｻﾞ名を指定してください")}));
  d.edtUser->setText("dial");
  d.edtPassWord->setText("secret");
  // A sign, a trailing letter and a number one above the limit are refused alike, so the text must
  // be plain digits of 0 to 30.
  for (const char* bad : {"+3", "3a", "31"}) {
    d.edtDial->setText(bad);
    EXPECT_EQ(PressOk(d, d.btnOk), (std::vector<QString>{U("再ﾀﾞｲｱﾙ回数は0 - 30 の値を指定してください")}));
    EXPECT_EQ(d.focusWidget(), d.edtDial);
  }
  d.edtDial->setText("2");
  // Numbers are separated by commas, and quotes hold together one that contains a blank. The blank
  // after the comma and the quotes themselves are not stored.
  d.edtAccess->setText("0120-333-444, \"03 1234\"");
  EXPECT_TRUE(PressOk(d, d.btnOk).empty());
  EXPECT_EQ(info.ConnectionName, "Backup");
  EXPECT_EQ(info.PhoneNumbers, (std::vector<std::string>{"0120-333-444", "03 1234"}));
  EXPECT_EQ(info.RedialNumber, 2);
  EXPECT_TRUE(info.IsComplete());

  // Once saved, a change of connection no longer overwrites the numbers;
  // a phonebook that is gone is refused.
  info.PropertySaved = true;
  TfmRas again(nullptr, &info);
  again.show();
  again.cmbConnect->setCurrentIndex(0);
  // The stored list is turned back into text with a bare comma, and quotes return where a number
  // contains a blank. So the text differs from what was typed but reads as the same two numbers.
  EXPECT_EQ(again.edtAccess->text(), "0120-333-444,\"03 1234\"");
  again.edtPhoneBook->setText((Install() / "gone.pbk").c_str());
  EXPECT_EQ(PressOk(again, again.btnOk), (std::vector<QString>{U("指定された電話帳は存在しません")}));
}

// ---------------------------------------------------------------- dial restriction rule

TEST(NotifyIdItems, NetAndNotificationIdPatterns) {
  for (const char* ok : {"001/1000", "002/100*", "1?/0001", "*/*", "998/9998"})
    EXPECT_TRUE(TfmNotifyIdDlg::CheckNetIdItem(ok)) << ok;
  // The reserved ends are refused on both sides: 000 and 999 before the slash, 0000 and 9999 after
  // it. Their neighbours 001, 998 and 9998 pass above.
  for (const char* bad : {"000/1000", "999/1000", "001/0000", "001/9999", "01/1000", "1/1000", "0001/1000",
                          "001/10000", "0011000", "001/", "/1000", "0a1/1000"})
    EXPECT_FALSE(TfmNotifyIdDlg::CheckNetIdItem(bad)) << bad;
  // Here 0000 and 9999 are allowed, unlike in the net ID. A range may be left open at its upper
  // end, but not at its lower one.
  for (const char* ok : {"0001", "0000", "9999", "1000-2000", "1000-"})
    EXPECT_TRUE(TfmNotifyIdDlg::CheckNotifyIdItem(ok)) << ok;
  // A range has to rise, so equal ends are refused as well as falling ones, and both ends need
  // four digits.
  for (const char* bad : {"2000-1000", "1000-1000", "100", "1000-200", "10a0", "-1000", "10000"})
    EXPECT_FALSE(TfmNotifyIdDlg::CheckNotifyIdItem(bad)) << bad;
}

TEST_F(EnvDlgTest, RuleDialogChecksInOrderAndDisablesAnIncompleteCondition) {
  TKorvDialLimit limit;
  limit.Load();
  KorvDlimRule* stored = Korv_DlimRule_Create();
  // Seconds and method are set but the count is left out, which makes the condition incomplete.
  // The test keeps using this pointer after the rule has been added, to read what OK writes.
  Korv_DlimRule_SetCondSecond(stored, 30);
  Korv_DlimRule_SetMeth(stored, 1);
  ASSERT_EQ(Korv_Dlim_Add_Rule(limit.Handle(), stored), 0);
  TfmNotifyIdDlg d(nullptr, &limit, stored);
  d.show();
  EXPECT_FALSE(d.chkLimitCond->isChecked());  // count never set: no condition
  EXPECT_FALSE(d.edtRuleSec->isEnabled());
  // The empty item between the two commas is the mistake. The notification ID and the priorities
  // are made wrong at the same time, so the message that appears shows which check runs first.
  d.edtLimitNid->setText("001/1000,,002/1000");
  d.edtLimitNotifyId->setText("12");
  for (QCheckBox* c : d.chkLimitAp) c->setChecked(false);
  EXPECT_EQ(PressOk(d, d.btnOK), (std::vector<QString>{U("連絡網IDの指定に誤りがあります")}));
  d.edtLimitNid->setText("001/1000, 002/1000");
  EXPECT_EQ(PressOk(d, d.btnOK), (std::vector<QString>{U("通知IDの指定に誤りがあります")}));
  d.edtLimitNotifyId->setText("0012");
  EXPECT_EQ(PressOk(d, d.btnOK), (std::vector<QString>{U("優先度は一つ以上選択してください。")}));
  d.chkLimitAp[2]->setChecked(true);
  d.chkLimitCond->click();
  EXPECT_TRUE(d.edtRuleSec->isEnabled());
  // One above a day's 86400 seconds, with a valid count beside it. Next the seconds sit on the
  // limit and pass, so 3601 is stopped by the check of the count.
  d.edtRuleSec->setText("86401");
  d.edtRuleCount->setText("1");
  EXPECT_EQ(PressOk(d, d.btnOK), (std::vector<QString>{U("単位時間は 1 - 86400 の値を指定して下さい")}));
  d.edtRuleSec->setText("86400");
  d.edtRuleCount->setText("3601");
  EXPECT_EQ(PressOk(d, d.btnOK), (std::vector<QString>{U("回数は 1 - 3600 の値を指定してください")}));
  EXPECT_STREQ(Korv_DlimRule_GetNid(stored), "");  // nothing written before the checks pass
  // The count box still holds 3601, but with the condition off it is no longer checked, and OK
  // goes through.
  d.chkLimitCond->click();  // off again
  EXPECT_TRUE(PressOk(d, d.btnOK).empty());
  EXPECT_STREQ(Korv_DlimRule_GetNid(stored), "001/1000, 002/1000");
  // All three parts of the condition are reset to -1, including the 30 seconds and the method the
  // rule came with. A half-set condition does not outlive an OK.
  EXPECT_EQ(Korv_DlimRule_GetCondSecond(stored), -1);
  EXPECT_EQ(Korv_DlimRule_GetCondCount(stored), -1);
  EXPECT_EQ(Korv_DlimRule_GetMeth(stored), -1);
  int32_t ap[KORV_DLIM_AP_COUNT] = {};
  Korv_DlimRule_GetAp(stored, ap);
  EXPECT_EQ(std::vector<int32_t>(ap, ap + 5), (std::vector<int32_t>{0, 0, 1, 0, 0}));
}

// ---------------------------------------------------------------- authentication

TEST_F(EnvDlgTest, AuthenticationDialogEnablesOkOnlyForACompleteChoice) {
  TKorvOption option;
  option.Load();
  // The fixture's voice line has the caller-number contract.
  ASSERT_TRUE(option.ModemList->HasNumberDisplay());
  {
    TfmAttest d(nullptr, &option);
    EXPECT_TRUE(d.chkBySenderId->isEnabled());
    EXPECT_TRUE(d.btnOk->isEnabled());
    d.chkBySenderId->click();
    EXPECT_FALSE(d.chkNotRecv->isEnabled());
    d.chkByPWord->click();
    EXPECT_FALSE(d.btnOk->isEnabled());  // neither caller ID nor password
    d.chkByPWord->click();
    d.chkByMasterId_Non->click();
    EXPECT_TRUE(d.edtConnectId->isEnabled());
    // A connect ID needs exactly ten digits: nine are too few, and ten characters with a letter
    // among them do not count. The state of OK follows the text as it changes, without a message
    // box.
    d.edtConnectId->setText("123456789");
    EXPECT_FALSE(d.btnOk->isEnabled());
    d.edtConnectId->setText("12345678a0");
    EXPECT_FALSE(d.btnOk->isEnabled());
    d.edtConnectId->setText("1234567890");
    EXPECT_TRUE(d.btnOk->isEnabled());
    d.chkNoCheck->setChecked(true);
    d.btnOk->click();
  }
  EXPECT_FALSE(option.CertifyNumberID);
  EXPECT_TRUE(option.CertifyMasterID_NoNumberID);
  EXPECT_TRUE(option.NoReqPass);
  EXPECT_EQ(TKorvCrypt().Decode(option.MasterID), "1234567890");
  // Without any contract line the contract group is off.
  for (const auto& l : option.ModemList->Items()) l->NumberDisplay = false;
  // The encoded form is remembered, as it must be unchanged after the second OK.
  const std::string id = option.MasterID;
  TfmAttest d(nullptr, &option);
  EXPECT_FALSE(d.chkBySenderId->isEnabled());
  EXPECT_FALSE(d.chkByPWord->isEnabled());
  // The option was stored with this box ticked, so the click clears it. OK then leaves the old
  // connect ID in place instead of emptying it.
  d.chkByMasterId_Non->click();  // no connect ID any more
  EXPECT_FALSE(d.edtConnectId->isEnabled());
  EXPECT_TRUE(d.btnOk->isEnabled());
  d.btnOk->click();
  EXPECT_EQ(option.MasterID, id);
}

// ---------------------------------------------------------------- log properties

TEST_F(EnvDlgTest, LogPropertiesDeletionSwitchPrefixAndCredits) {
  TKorvOptionLog log("System");
  log.DispName = "Korvane システムログ";
  log.RefreshType = 0;
  log.ShortLogName = "SYS";
  log.PrefixPresent = false;
  TfmLogProp d(nullptr, &log);
  std::vector<std::vector<std::string>> runs;
  bool held = false;
  // Both hooks refer to locals of the test: the held flag is read anew at each double click, and
  // the programs are recorded instead of started.
  d.CtrlAltHeld = [&] { return held; };
  d.RunProgram = [&](const std::vector<std::string>& argv) { runs.push_back(argv); };
  d.show();
  EXPECT_FALSE(d.edtPrefix->isVisible());
  EXPECT_FALSE(d.cbxRefType->isEnabled());
  d.chkAuto->click();
  // Switching the refresh on picks index 1 with a cycle of 1, and index 3 brings its own default
  // of 100.
  EXPECT_EQ(d.cbxRefType->currentIndex(), 1);
  EXPECT_EQ(d.edtRefCycle->text(), "1");
  d.cbxRefType->setCurrentIndex(3);
  d.cbxRefTypeChange();
  EXPECT_EQ(d.edtRefCycle->text(), "100");
  // The value is left in the box when the refresh is switched off, which must clear it; otherwise
  // 9999 would reach the stored cycle.
  d.edtRefCycle->setText("9999");
  d.chkAuto->click();  // off again
  EXPECT_TRUE(d.edtRefCycle->text().isEmpty());
  EXPECT_TRUE(PressOk(d, d.btnOk).empty());
  EXPECT_EQ(log.RefreshType, 0);
  EXPECT_EQ(log.RefreshCycle, 0);
  EXPECT_EQ(log.ShortLogName, "SYS");

  // The credits start only with Ctrl+Alt held and an installed program.
  const std::string program = TKorvRegDat::GetProgramDir() + "/creditroll";
  // The file has to exist and be executable before the first double click, so that the missing
  // keys are the reason nothing starts there.
  fs::create_directories(TKorvRegDat::GetProgramDir());
  std::ofstream(program) << "#!/bin/sh\n";
  fs::permissions(program, fs::perms::owner_all);
  QTest::mouseDClick(d.edtLogType, Qt::LeftButton);
  EXPECT_TRUE(runs.empty());
  held = true;
  QTest::mouseDClick(d.edtLogType, Qt::LeftButton);
  EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{program}}));
  // Keys and program are still in place, so the changed display name alone stops the third double
  // click, and the count stays at 1. The name is looked up at the click, not when the dialog
  // opens.
  log.DispName = "システム";
  QTest::mouseDClick(d.edtLogType, Qt::LeftButton);
  EXPECT_EQ(runs.size(), 1u);
}

}  // namespace
