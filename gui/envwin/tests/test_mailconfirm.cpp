// The mail confirmation page with its mailbox dialog, the proxy dialog and
// the image security account dialog: what loads, the checks in their order
// (message, focus, nothing written), and what OK and Apply write.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <fstream>

#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/envwin/proxy.h"
#include "korv/envwin/replyaddrdlg.h"
#include "korv/envwin/secinfodlg.h"
#include "korv/mondlg/clientcreds.h"
#include "korv/registry.h"
#include "korv/test/snapshot.h"

namespace {

using envwintest::EnvDlgTest;
using envwintest::WhenShown;
namespace fs = std::filesystem;

QString U(const char* s) { return QString::fromUtf8(s); }

// Returns the texts of the boxes that the click raised, in order. Tests compare the whole list,
// which also proves that no further box followed the expected one.
std::vector<QString> Press(QPushButton* button, std::deque<QString> answers = {}) {
  formstest::BoxAnswerer boxes(std::move(answers));
  button->click();
  std::vector<QString> out;
  for (const auto& b : boxes.seen) out.push_back(b.text);
  return out;
}

QStringList Rows(QTreeWidget* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
  return out;
}

// -1 stands for no selection; with several selected rows only the first one reported counts.
int Selected(QTreeWidget* list) {
  const auto rows = list->selectedItems();
  return rows.isEmpty() ? -1 : list->indexOfTopLevelItem(rows.front());
}

// The old selection is cleared first so that one row remains, and the current item is set too
// because Qt keeps it separately. The row must exist.
void Select(QTreeWidget* list, int row) {
  list->clearSelection();
  list->topLevelItem(row)->setSelected(true);
  list->setCurrentItem(list->topLevelItem(row));
}

// Changing the tab is what triggers the checks of the page being left, so tests use this both to
// enter a page and to try to leave one. The enum values serve as tab indexes.
void GoTo(TfmEnvDlg& w, EnvPage page) { w.Pages()->tabBar()->setCurrentIndex(static_cast<int>(page)); }

// The ini file holds its text in code page 932, so expected Japanese values are converted before
// they are compared with what was read.
std::string Cp932(const char* utf8) { return korv::codec::TextToCp932(utf8); }

class MailConfirmTest : public EnvDlgTest {
 protected:
  fs::path NetworkDat() const { return Install() / "lib" / "Network" / "network.dat"; }
};

// ---------------------------------------------------------------- page

TEST_F(MailConfirmTest, PageLoadsTheSettingsAndApplyWritesNetworkDat) {
  // Taken before the window exists. The expected result is later built from this copy, so a change
  // to any other entry of the file also fails the test.
  const formstest::IniMap before = formstest::ReadIni(NetworkDat());
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::MailConfirm);
  ASSERT_EQ(w->ActivePage(), EnvPage::MailConfirm);
  EXPECT_TRUE(w->chkAutoDeleteMConfRec->isChecked());
  EXPECT_EQ(w->edtMConfDelNum->text(), "3");
  EXPECT_EQ(w->cbxMConfDelInterval->currentText(), U("週前"));
  EXPECT_EQ(w->cbxMConfDelType->currentIndex(), 0);
  EXPECT_TRUE(w->cbxMConfDelType->isEnabled());
  EXPECT_EQ(Rows(w->lvRecvMailAddr), (QStringList{"reply@example.jp", "box two@example.jp"}));
  // Properties and Delete need a selected row, and none is selected when the page first appears.
  EXPECT_FALSE(w->btnRecvMailAddrProp->isEnabled());
  EXPECT_FALSE(w->btnRecvMailAddrDelete->isEnabled());
  EXPECT_TRUE(w->optReplyMsgTypeString->isChecked());
  // The browse button follows the message kind: off for a text, on for a file.
  EXPECT_FALSE(w->btnReplyMsgFile->isEnabled());
  EXPECT_EQ(w->edtDomainName->text(), "confirm.example.jp");
  EXPECT_TRUE(w->optWebMsgTypeFile->isChecked());
  EXPECT_TRUE(w->btnWebMsgFile->isEnabled());

  // Unchecking disables the deletion controls; they keep their values.
  w->chkAutoDeleteMConfRec->click();
  for (QWidget* c : std::initializer_list<QWidget*>{w->edtMConfDelNum, w->udMConfDelNum, w->cbxMConfDelInterval,
                                                    w->lbMConfDelComment, w->cbxMConfDelType})
    EXPECT_FALSE(c->isEnabled());
  // Outside the range of 1 to 100, so Apply would be refused if this field were still being
  // checked.
  w->edtMConfDelNum->setText("0");  // not checked while off
  // The browse button puts the chosen file in; it exists, so the page passes.
  const fs::path webFile = Install() / "data" / "web request.txt";
  fs::create_directories(webFile.parent_path());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the page looks for it.
  std::ofstream(webFile) << "see\n";
  // Stands in for the file dialog, and checks the title and the filter that the page passes to it.
  w->ChooseOpenFile = [&](const QString& title, const char* filter) {
    EXPECT_EQ(title, U("WEB確認メッセージファイルの指定"));
    EXPECT_STREQ(filter, "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
    return QString::fromStdString(webFile.string());
  };
  w->btnWebMsgFile->click();
  w->optReplyMsgTypeFile->click();
  EXPECT_TRUE(w->btnReplyMsgFile->isEnabled());
  // Ends on the text kind, since the reply message typed next would otherwise be looked up as a
  // file name.
  w->optReplyMsgTypeString->click();
  w->edtReplyReqMsg->setText(U("返信してください"));
  w->cbxMConfDelInterval->setCurrentIndex(2);
  EXPECT_TRUE(Press(w->btnA).empty());

  formstest::IniMap expected = before;
  // These four entries are the only expected changes. The interval picked while deletion was off
  // is written, but the typed 0 is not: the number keeps what the file had.
  auto& mc = expected["Mail_Confirm"];
  mc["AutoDeleteMConfRec"] = "0";
  mc["AutoDeleteMConfRec_Interval"] = "2";
  mc["ReplyRequestMsg"] = Cp932("返信してください");
  mc["WebRequestMsg"] = webFile.string();
  EXPECT_EQ(formstest::ReadIni(NetworkDat()), expected);
}

TEST_F(MailConfirmTest, PageChecksInOrderKeepTheOperatorOnThePage) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::MailConfirm);
  const fs::path existing = Install() / "msg.txt";
  std::ofstream(existing) << "x";
  // The cases build on each other: each one repairs the previous fault and brings in the next, so
  // they must run in this order.
  struct Case {
    std::function<void()> set;
    QLineEdit* focus;
    const char* message;  // null: the page is left
  };
  const std::vector<Case> cases = {
      {[&] { w->edtMConfDelNum->setText("101"); }, w->edtMConfDelNum, "自動削除間隔には 1 - 100の値を指定して下さい"},
      {[&] { w->edtMConfDelNum->setText("100"); w->edtReplyReqMsg->setText("  "); }, w->edtReplyReqMsg,
       "標準の返信要求メッセージを指定してください"},
      // A file path is tested exactly as typed: surrounding blanks make it another name.
      {[&] {
         // The blank in front of the path makes the lookup fail although the file exists; the next
         // case removes just that blank, and the check moves on to the web message.
         w->optReplyMsgTypeFile->click();
         w->edtReplyReqMsg->setText(QString::fromStdString(" " + existing.string()));
       },
       w->edtReplyReqMsg, "ファイルが見つかりません"},
      {[&] { w->edtReplyReqMsg->setText(QString::fromStdString(existing.string())); }, w->edtWebRequestMsg,
       "ファイルが見つかりません"},
      {[&] { w->optWebMsgTypeString->click(); w->edtWebRequestMsg->setText(""); }, w->edtWebRequestMsg,
       "標準のWEB確認メッセージを指定してください"},
      // No domain: the web message is not looked at, even empty with the file kind.
      {[&] { w->optWebMsgTypeFile->click(); w->edtDomainName->setText(" "); }, nullptr, nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Needed for the first case and harmless after a refusal, when the page is still the active
    // one.
    GoTo(*w, EnvPage::MailConfirm);
    cases[i].set();
    formstest::BoxAnswerer boxes;
    // Choosing another tab starts the checks. On a fault the form returns to this page, so the tab
    // does not stay where it was put.
    GoTo(*w, EnvPage::Syslog);
    if (cases[i].message == nullptr) {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(w->ActivePage(), EnvPage::Syslog);
      continue;
    }
    // An assertion that ends the test, because the next lines read the first box.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(cases[i].message));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(w->ActivePage(), EnvPage::MailConfirm);
    EXPECT_EQ(w->focusWidget(), cases[i].focus);
  }
  // With no mailbox an empty reply message is accepted.
  TKorvOption& o = w->Option();
  GoTo(*w, EnvPage::MailConfirm);
  // Row 0 is deleted twice, as the second mailbox moves up into that place after the first
  // deletion.
  for (int n = 2; n > 0; --n) {
    Select(w->lvRecvMailAddr, 0);
    Press(w->btnRecvMailAddrDelete, {"btnYes"});
  }
  EXPECT_EQ(o.MailConfirm->Count(), 0);
  w->edtReplyReqMsg->setText("");
  // The page passes with the file kind still set and no path, and the blank domain from the last
  // case keeps the web message out of the checks.
  EXPECT_TRUE(Press(w->btnA).empty());
  TKorvMailConfirmList back;
  back.Load();
  EXPECT_EQ(back.Count(), 0);
  EXPECT_EQ(back.ReplyRequestMsg, "");
  // 1 is the file kind, chosen in the third case and not switched back since.
  EXPECT_EQ(back.ReplyRequestMsgType, 1);
}

TEST_F(MailConfirmTest, MailboxesAreAddedEditedAndDeletedThroughTheDialog) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::MailConfirm);
  // A cancelled new mailbox adds nothing.
  WhenShown<TfmReplyAddrDlg>([](TfmReplyAddrDlg* d) {
    // The values a new mailbox starts with: port 110, an interval of 30 and resending switched
    // off.
    EXPECT_EQ(d->edtPOP3Port->text(), "110");
    EXPECT_EQ(d->edtMonInterval->text(), "30");
    EXPECT_TRUE(d->chkDeleteOtherMail->isChecked());
    EXPECT_FALSE(d->pnlSendRetry->isEnabled());
    d->btnCancel->click();
  });
  // Each callback has to be registered before the click that opens its dialog.
  w->btnRecvMailAddrAdd->click();
  EXPECT_EQ(w->Option().MailConfirm->Count(), 2);
  EXPECT_EQ(w->lvRecvMailAddr->topLevelItemCount(), 2);
  // A new one is appended, selected and focused.
  WhenShown<TfmReplyAddrDlg>([](TfmReplyAddrDlg* d) {
    // Only the four required fields are filled in; the rest keeps its starting values, which are
    // read back from the file further down.
    d->edtReplyMailAddr->setText("third@example.jp");
    d->edtPOP3Server->setText("pop3.example.jp");
    d->edtPOP3Account->setText("third");
    d->edtPOP3Password->setText("secret-3");
    d->btnOk->click();
  });
  w->btnRecvMailAddrAdd->click();
  EXPECT_EQ(Rows(w->lvRecvMailAddr), (QStringList{"reply@example.jp", "box two@example.jp", "third@example.jp"}));
  EXPECT_EQ(Selected(w->lvRecvMailAddr), 2);
  EXPECT_EQ(w->focusWidget(), w->lvRecvMailAddr);
  // Properties: a changed address asks first; the row takes the new address.
  Select(w->lvRecvMailAddr, 0);
  WhenShown<TfmReplyAddrDlg>([](TfmReplyAddrDlg* d) {
    d->edtReplyMailAddr->setText("first@example.jp");
    d->edtPOP3Password->setText("pw");
    // The question appears because this entry already had an address. The new mailbox above was
    // accepted without one.
    const auto seen = Press(d->btnOk, {"btnYes"});
    EXPECT_EQ(seen, (std::vector<QString>{
                        U("メールアドレスを変更すると、連絡網の開封確認設定の変更が必要です。\n変更しますか？")}));
  });
  w->btnRecvMailAddrProp->click();
  EXPECT_EQ(w->lvRecvMailAddr->topLevelItem(0)->text(0), "first@example.jp");
  w->edtDomainName->setText("");  // the fixture's web message file is not here
  EXPECT_TRUE(Press(w->btnA).empty());

  // What the file holds is what the real reader gets back.
  TKorvMailConfirmList back;
  back.Load();
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Get(0)->MailAddress, "first@example.jp");
  // The entry holds its password enciphered even in memory, so it has to be decoded before the
  // comparison.
  EXPECT_EQ(TKorvCrypt().Decode(back.Get(0)->Pop3Password), "pw");
  // The second mailbox was not touched, and its OAuth2 data survives the rewriting of the list.
  EXPECT_EQ(back.Get(1)->TenantId, "tenant-1");
  const TKorvMailConfirmEntry& third = *back.Get(2);
  EXPECT_EQ(third.Pop3Server, "pop3.example.jp");
  EXPECT_EQ(TKorvCrypt().Decode(third.Pop3Password), "secret-3");
  EXPECT_EQ(third.Pop3Port, 110);
  EXPECT_EQ(third.Interval, 30);
  EXPECT_EQ(third.ResendCount, 10);
  EXPECT_EQ(third.ResendInterval, 300);
  // The stored protocol is one more than the index in the combo box: index 0 is written as 1, and
  // index 2 as 3 in a later test.
  EXPECT_EQ(third.Protocol, 1);
  EXPECT_TRUE(third.VerifyServerCert);
  // No password in the clear in the file.
  EXPECT_EQ(korv::test::ReadFileBytes(NetworkDat()).find("secret-3"), std::string::npos);

  // Deletion: asks with No preselected; the last of three selects the
  // second, the first selects the new first, the only one leaves none.
  Select(w->lvRecvMailAddr, 2);
  {
    formstest::BoxAnswerer boxes({"btnYes"});
    w->btnRecvMailAddrDelete->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("third@example.jpの受信メールアドレスを削除してよろしいですか?"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  EXPECT_EQ(Selected(w->lvRecvMailAddr), 1);
  Select(w->lvRecvMailAddr, 0);
  // Answering No keeps both the row and its selection, so the next press can delete the same row
  // without selecting it again.
  Press(w->btnRecvMailAddrDelete, {"btnNo"});
  EXPECT_EQ(w->lvRecvMailAddr->topLevelItemCount(), 2);
  Press(w->btnRecvMailAddrDelete, {"btnYes"});
  EXPECT_EQ(Rows(w->lvRecvMailAddr), (QStringList{"box two@example.jp"}));
  EXPECT_EQ(Selected(w->lvRecvMailAddr), 0);
  Press(w->btnRecvMailAddrDelete, {"btnYes"});
  EXPECT_EQ(Selected(w->lvRecvMailAddr), -1);
  EXPECT_FALSE(w->btnRecvMailAddrDelete->isEnabled());
  EXPECT_EQ(w->Option().MailConfirm->Count(), 0);
}

// ---------------------------------------------------------------- mailbox dialog

TEST_F(MailConfirmTest, MailboxDialogRulesAndPorts) {
  TKorvMailConfirmEntry e;
  e.MailAddress = "a@example.jp";
  e.Pop3Server = "pop";
  e.Pop3Account = "acct";
  // The dialog decodes the stored password for its field, so the entry has to be given an
  // enciphered one.
  e.Pop3Password = TKorvCrypt().Encode("pw");
  // Differs from the ports the protocols bring with them, 110 and 995, so an unwanted replacement
  // would be noticed.
  e.Pop3Port = 1110;
  TfmReplyAddrDlg d(nullptr, &e);
  d.show();
  EXPECT_EQ(d.edtPOP3Password->text(), "pw");
  EXPECT_EQ(d.edtPOP3Password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d.edtPOP3Port->text(), "1110");  // the stored port is not replaced on show
  EXPECT_FALSE(d.chkNoVerifyServerCert->isEnabled());
  EXPECT_FALSE(d.btnExchangeSetting->isEnabled());
  d.cbxPOP3Protocol->setCurrentIndex(1);
  // Setting the index from code does not emit activated in Qt, which reports only a user's choice.
  // The test emits it itself to reach the dialog's reaction.
  emit d.cbxPOP3Protocol->activated(1);
  EXPECT_EQ(d.edtPOP3Port->text(), "995");
  EXPECT_TRUE(d.chkNoVerifyServerCert->isEnabled());
  d.cbxPOP3Protocol->setCurrentIndex(2);
  emit d.cbxPOP3Protocol->activated(2);
  // The port follows the protocol: index 1 brings 995, index 2 goes back to 110.
  EXPECT_EQ(d.edtPOP3Port->text(), "110");
  d.cbxPop3AuthMech->setCurrentIndex(1);
  emit d.cbxPop3AuthMech->activated(1);
  // With OAuth2 the password is not used, so its field goes off and the button for the client
  // credentials comes on.
  EXPECT_FALSE(d.edtPOP3Password->isEnabled());
  EXPECT_FALSE(d.lblPOP3Password->isEnabled());
  EXPECT_TRUE(d.btnExchangeSetting->isEnabled());
  // No activated is emitted here, so the port is left alone and the 1110 typed next stands until
  // the authentication method changes.
  d.cbxPOP3Protocol->setCurrentIndex(0);
  d.edtPOP3Port->setText("1110");
  d.cbxPop3AuthMech->setCurrentIndex(0);
  emit d.cbxPop3AuthMech->activated(0);  // back to basic: the protocol's port again
  EXPECT_EQ(d.edtPOP3Port->text(), "110");
  // The certificate option depends on the protocol: it is available for index 1 and not for index
  // 0.
  EXPECT_FALSE(d.chkNoVerifyServerCert->isEnabled());
  d.chkSendRetry->click();
  EXPECT_TRUE(d.edtSendRetryCount->isEnabled());
  EXPECT_TRUE(d.optSendRetryAll->isEnabled());
}

TEST_F(MailConfirmTest, MailboxDialogChecksInOrderAndWritesOnlyAfterAll) {
  TKorvMailConfirmEntry e;  // new: empty address, never asked about a change
  TfmReplyAddrDlg d(nullptr, &e);
  d.show();
  struct Case {
    std::function<void()> set;
    QWidget* focus;
    const char* message;
  };
  // The faults add up from an empty dialog, so each message shows which check comes next.
  // Reordering the cases would break the texts that later ones rely on.
  const std::vector<Case> cases = {
      {[] {}, d.edtReplyMailAddr, "メールアドレスを指定してください"},
      {[&] { d.edtReplyMailAddr->setText("m@example.jp"); }, d.edtPOP3Server, "POP3サーバ名を指定してください"},
      {[&] { d.edtPOP3Server->setText("pop"); }, d.edtPOP3Account, "POP3アカウント名を指定してください"},
      {[&] { d.edtPOP3Account->setText("acct"); d.edtPOP3Password->setText(" "); }, d.edtPOP3Password,
       "POP3パスワードを指定してください"},
      // OAuth2 without client credentials, although a password is typed.
      {[&] {
         d.edtPOP3Password->setText("pw");
         d.cbxPop3AuthMech->setCurrentIndex(1);
         emit d.cbxPop3AuthMech->activated(1);
       },
       d.btnExchangeSetting, "Exchangeクライアント資格情報を設定してください"},
      {[&] {
         // Going back to basic authentication fills in the protocol's port again, so the port can
         // be emptied only after that.
         d.cbxPop3AuthMech->setCurrentIndex(0);
         emit d.cbxPop3AuthMech->activated(0);
         d.edtPOP3Port->setText("");
       },
       d.edtPOP3Port,
       "POP3ポート番号を指定してください"},
      {[&] { d.edtPOP3Port->setText("110 "); }, d.edtPOP3Port, "POP3ポート番号には数字を指定してください"},
      {[&] { d.edtPOP3Port->setText("999999"); d.edtMonInterval->setText("3601"); }, d.edtMonInterval,
       "監視間隔には 1 - 3600 の範囲の値を指定してください"},
      {[&] {
         d.edtMonInterval->setText("60");
         // Switches resending on, and only then are the count and the interval checked.
         d.chkSendRetry->click();
         d.edtSendRetryCount->setText("0");
       },
       d.edtSendRetryCount, "メール再送回数には 1 - 100 の範囲の値を指定してください"},
      {[&] { d.edtSendRetryCount->setText("100"); d.edtSendRetryInterval->setText("x"); }, d.edtSendRetryInterval,
       "メール再送間隔には 1 - 3600 の範囲の値を指定してください"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    cases[i].set();
    EXPECT_EQ(Press(d.btnOk), (std::vector<QString>{U(cases[i].message)}));
    EXPECT_EQ(d.focusWidget(), cases[i].focus);
    EXPECT_EQ(e.MailAddress, "");  // nothing written yet
    // A refused OK leaves the dialog open, as the next case needs it.
    EXPECT_TRUE(d.isVisible());
  }
  // Off, the resend values are not checked and are kept as they stand.
  d.chkSendRetry->click();
  // This would be refused while resending is on, where the range begins at 1.
  d.edtSendRetryInterval->setText("0");
  d.optSendRetryAll->setChecked(true);
  d.chkNoVerifyServerCert->setChecked(true);
  d.cbxPOP3Protocol->setCurrentIndex(2);
  EXPECT_TRUE(Press(d.btnOk).empty());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(e.MailAddress, "m@example.jp");
  EXPECT_EQ(e.Pop3Port, 999999);
  EXPECT_EQ(e.Interval, 60);
  EXPECT_FALSE(e.ResendErrorMail);
  // 1 is the choice made with optSendRetryAll; it is stored even though resending itself is off.
  EXPECT_EQ(e.ResendKind, 1);
  EXPECT_EQ(e.ResendCount, 100);
  EXPECT_EQ(e.ResendInterval, 0);
  EXPECT_EQ(e.Protocol, 3);
  // The check box and the field have opposite senses: ticking "no verification" stores false.
  EXPECT_FALSE(e.VerifyServerCert);
  EXPECT_EQ(e.AuthType, 0);
  EXPECT_EQ(TKorvCrypt().Decode(e.Pop3Password), "pw");
}

TEST_F(MailConfirmTest, ClientCredentialsStayWhenTheMailboxDialogIsCancelled) {
  TKorvMailConfirmEntry e;
  e.MailAddress = "old@example.jp";
  e.Pop3Server = "pop";
  e.Pop3Account = "acct";
  // 1 is OAuth2, which is why the password field is off as soon as the dialog opens and why OK
  // later asks for no password.
  e.AuthType = 1;
  TfmReplyAddrDlg d(nullptr, &e);
  d.show();
  EXPECT_FALSE(d.edtPOP3Password->isEnabled());
  // 36 characters, the length of a GUID written with its hyphens.
  const std::string tenant(36, 't'), client(36, 'c');
  WhenShown<TfmClientCreds>([&](TfmClientCreds* c) {
    c->edtTenantID->setText(QString::fromStdString(tenant));
    c->edtClientID->setText(QString::fromStdString(client));
    c->edtClientSecret->setText("s3cret");
    c->btnOk->click();
  });
  // The captured references stay valid because the callback runs during this click.
  d.btnExchangeSetting->click();
  // The credentials dialog writes straight into the entry, not into the mailbox dialog. That is
  // why they outlast a later Cancel, while the address does not change.
  EXPECT_EQ(e.TenantId, tenant);
  EXPECT_EQ(e.ClientSecret, "s3cret");
  // A changed address asks; No keeps the dialog open on the address.
  d.edtReplyMailAddr->setText("new@example.jp");
  // One box and the answer No: the entry keeps its old address.
  EXPECT_EQ(Press(d.btnOk, {"btnNo"}).size(), 1u);
  EXPECT_EQ(d.focusWidget(), d.edtReplyMailAddr);
  EXPECT_EQ(e.MailAddress, "old@example.jp");
  d.btnCancel->click();
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(e.ClientId, client);
  // The secret is enciphered in the stored text.
  EXPECT_EQ(e.ToCommaText().find("s3cret"), std::string::npos);
}

// ---------------------------------------------------------------- proxy

TEST_F(EnvDlgTest, ProxyDialogTrimsAndNeedsAPasswordOnlyWithServerAndUser) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  ASSERT_TRUE(w->btnProxy->isVisible());
  struct Case {
    const char *proxy, *user, *pass;
    bool accepted;
  };
  // The texts are trimmed before the check. Three blanks thus count as no password and are refused
  // beside a server and a user, while " p w " becomes "p w" with its inner blank kept.
  const Case cases[] = {
      {"proxy.example.jp:8080", "u", "   ", false},
      {"", "u", "p", true},
      {" proxy:3128 ", " user ", " p w ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    WhenShown<TfmProxy>([&](TfmProxy* d) {
      EXPECT_EQ(d->edtProxyPass->echoMode(), QLineEdit::Password);
      d->edtProxy->setText(c.proxy);
      d->edtProxyUser->setText(c.user);
      d->edtProxyPass->setText(c.pass);
      // Lives inside the callback, so it sees only the boxes raised by this OK.
      formstest::BoxAnswerer boxes;
      d->btnOk->click();
      if (!c.accepted) {
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, U("パスワードを256文字以内で指定してください"));
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
        EXPECT_EQ(d->focusWidget(), d->edtProxyPass);
        EXPECT_EQ(w->Option().Proxy, "proxy.example.jp:8080");
        // The refused dialog is still open and has to be closed before the next case can open its
        // own.
        d->btnCancel->click();
      } else {
        EXPECT_TRUE(boxes.seen.empty());
      }
    });
    w->btnProxy->click();
  }
  // The last accepted case is what remains, as each accepted OK replaces all three values.
  EXPECT_EQ(w->Option().Proxy, "proxy:3128");
  EXPECT_EQ(w->Option().ProxyUser, "user");
  EXPECT_EQ(w->Option().ProxyPass, "p w");
  EXPECT_TRUE(Press(w->btnA).empty());
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting", k), korv::reg::Status::Ok);
  // Read directly from the registry, past the option's own loading, to see the stored form.
  std::string proxy, pass;
  k->GetString("Proxy", proxy);
  k->GetString("ProxyPass", pass);
  EXPECT_EQ(proxy, "proxy:3128");
  EXPECT_NE(pass, "p w");  // enciphered at rest
  EXPECT_EQ(TKorvCrypt().Decode(pass), "p w");
}

// ---------------------------------------------------------------- security information

TEST_F(EnvDlgTest, SecurityInformationFirstSettingThenChangesNeedTheCurrentPassword) {
  // One object serves both dialogs below: the account set through the first is the current account
  // of the second.
  TKorvSecurityInfo info(fs::path(korv::test::BuiltProgram("envwin")).parent_path().string());
  {
    TfmSecInfo d(nullptr, &info);
    d.show();
    // There is no account yet, so there is no current user to show and no old password to ask for.
    EXPECT_FALSE(d.edtCurrentUserID->isEnabled());
    EXPECT_TRUE(d.edtOldPassword->isReadOnly());
    EXPECT_FALSE(d.lblOldPassword->isEnabled());
    struct Case {
      const char *user, *pass, *confirm;
      QLineEdit* focus;
      const char* message;
    };
    // Each case sets all three fields, so these do not build on each other. Blanks alone count as
    // empty, for the user ID as well as for the confirmation.
    const Case cases[] = {
        {" ", "p", "p", d.edtNewUserID, "ﾕｰｻﾞIDを指定してください"},
        {"cam", "", "p", d.edtNewPassword, "ﾊﾟｽﾜｰﾄﾞを指定してください"},
        {"cam", "p", " ", d.edtConfirmedPassword, "確認用ﾊﾟｽﾜｰﾄﾞを指定してください"},
        {"cam", "p", "q", d.edtNewPassword, "ﾊﾟｽﾜｰﾄﾞが間違っています"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      d.edtNewUserID->setText(c.user);
      d.edtNewPassword->setText(c.pass);
      d.edtConfirmedPassword->setText(c.confirm);
      EXPECT_EQ(Press(d.btnOK), (std::vector<QString>{U(c.message)}));
      EXPECT_EQ(d.focusWidget(), c.focus);
      EXPECT_EQ(info.UserID, "");
    }
    // The user ID field still holds "cam" from the last case.
    d.edtNewPassword->setText("pass 1");
    d.edtConfirmedPassword->setText("pass 1");
    EXPECT_TRUE(Press(d.btnOK).empty());
    EXPECT_EQ(info.UserID, "cam");
    EXPECT_EQ(info.Password, "pass 1");
  }
  TfmSecInfo d(nullptr, &info);
  d.show();
  EXPECT_EQ(d.edtCurrentUserID->text(), "cam");
  // Now that an account exists, the old password can be entered, and a change needs it.
  EXPECT_FALSE(d.edtOldPassword->isReadOnly());
  struct Case {
    const char *user, *pass, *confirm, *old;
    QLineEdit* focus;
    const char* message;
  };
  // An empty user ID or new password means that it stays as it is. The confirmation is checked
  // before the old password, so "new" against "neu" reports the mismatch although the old password
  // is missing too. "pass 1 " fails because its trailing blank is not removed.
  const Case cases[] = {
      {"cam2", "", "", "", d.edtOldPassword, "今までのﾊﾟｽﾜｰﾄﾞを指定してください"},
      {"cam2", "", "", "pass 1 ", d.edtOldPassword, "今までのﾊﾟｽﾜｰﾄﾞが間違っています"},
      {"", "new", "", "", d.edtConfirmedPassword, "確認用ﾊﾟｽﾜｰﾄﾞを指定してください"},
      {"", "new", "neu", "", d.edtNewPassword, "ﾊﾟｽﾜｰﾄﾞが間違っています"},
      {"", "new", "new", "", d.edtOldPassword, "今までのﾊﾟｽﾜｰﾄﾞを指定してください"},
      {"", "new", "new", "wrong", d.edtOldPassword, "今までのﾊﾟｽﾜｰﾄﾞが間違っています"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    d.edtNewUserID->setText(c.user);
    d.edtNewPassword->setText(c.pass);
    d.edtConfirmedPassword->setText(c.confirm);
    d.edtOldPassword->setText(c.old);
    EXPECT_EQ(Press(d.btnOK), (std::vector<QString>{U(c.message)}));
    EXPECT_EQ(d.focusWidget(), c.focus);
    // A refusal changes neither half of the account, even when only one of them was at fault.
    EXPECT_EQ(info.UserID, "cam");
    EXPECT_EQ(info.Password, "pass 1");
  }
  d.edtNewUserID->setText("cam2");
  // The confirmation still holds "new" from the last case; with an empty new password it is not
  // compared.
  d.edtNewPassword->setText("");
  d.edtOldPassword->setText("pass 1");
  EXPECT_TRUE(Press(d.btnOK).empty());  // only the user ID changes
  EXPECT_EQ(info.UserID, "cam2");
  EXPECT_EQ(info.Password, "pass 1");
}

TEST_F(EnvDlgTest, SecurityInformationIsSavedEncipheredWithItsCopies) {
  const fs::path imageDir = Install() / "Image";
  fs::create_directories(imageDir);
  // The image folder is set before the window is built, because the account object must already be
  // bound after FormCreate.
  ASSERT_TRUE(korv::test::UseImageFolder(imageDir));
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  ASSERT_NE(w->SecurityInfo(), nullptr);
  ASSERT_TRUE(w->SecurityInfo()->Bound());
  w->show();
  {
    // Opened directly on the window's own account object, so the Apply below saves what is entered
    // here.
    TfmSecInfo d(w.get(), w->SecurityInfo());
    d.edtNewUserID->setText("viewer-id");
    d.edtNewPassword->setText("clear-pass-1");
    d.edtConfirmedPassword->setText("clear-pass-1");
    EXPECT_TRUE(Press(d.btnOK).empty());
  }
  EXPECT_TRUE(Press(w->btnA).empty());
  const fs::path account = TKorvSecurityInfo::AccountFile("$dat");
  ASSERT_TRUE(fs::exists(account));
  // The copy in the image folder has the same file name as the account file.
  EXPECT_TRUE(fs::exists(imageDir / account.filename()));
  // Goes through the whole tree under the fixture's base, so neither the password nor the user ID
  // may appear in the clear in any file there.
  for (const auto& [path, bytes] : korv::test::TakeTree(inst_->Base())) {
    EXPECT_EQ(bytes.find("clear-pass-1"), std::string::npos) << path;
    EXPECT_EQ(bytes.find("viewer-id"), std::string::npos) << path;
  }
  // A new object reads the saved account, which shows that the enciphered form can be turned back
  // into both texts.
  TKorvSecurityInfo back;
  back.Load();
  EXPECT_EQ(back.UserID, "viewer-id");
  EXPECT_EQ(back.Password, "clear-pass-1");
}

}  // namespace
