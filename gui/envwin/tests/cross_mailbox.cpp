// Mailboxes saved on the mail confirmation page are the ones the line
// daemon recognises as confirmation mailboxes, once the service has
// copied the settings into its own folder as it does at start.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "korv/envwin/replyaddrdlg.h"
#include "korv/test/nondefault.h"
#include "linedaemon/mail.h"
#include "linedaemon/state.h"

namespace {

using envwintest::EnvDlgTest;
using envwintest::WhenShown;
namespace fs = std::filesystem;

TEST_F(EnvDlgTest, TheLineDaemonKnowsTheMailboxesSavedHere) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  w->Pages()->tabBar()->setCurrentIndex(static_cast<int>(EnvPage::MailConfirm));
  WhenShown<TfmReplyAddrDlg>([](TfmReplyAddrDlg* d) {
    d->edtReplyMailAddr->setText("confirm-box@example.jp");
    d->edtPOP3Server->setText("pop.example.jp");
    d->edtPOP3Account->setText("box");
    d->edtPOP3Password->setText("pw");
    d->btnOk->click();
  });
  w->btnRecvMailAddrAdd->click();
  w->edtDomainName->setText("");  // the fixture's web message file is not here
  formstest::BoxAnswerer boxes;
  w->btnA->click();
  EXPECT_TRUE(boxes.seen.empty());

  ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
  korv::linedaemon::Dm().instPath = Install().string();  // what the line daemon sets at start
  using korv::linedaemon::IsConfirmMailbox;
  EXPECT_EQ(IsConfirmMailbox("Re: <confirm-box@example.jp>"), 1);
  EXPECT_EQ(IsConfirmMailbox("reply@example.jp"), 1);
  EXPECT_EQ(IsConfirmMailbox("someone@example.jp"), 0);
}

}  // namespace
