// A mail server entered in the settings window, used by the real mail
// sender program against an aiosmtpd sink on loopback; the mail is read
// back with Python's email package.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>

#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "korv/envwin/dlport.h"
#include "korv/envwin/mailservdlg.h"
#include "korv/process.h"
#include "korv/test/mailpeers.h"

namespace {

using envwintest::EnvDlgTest;
using envwintest::WhenShown;
namespace fs = std::filesystem;

void SetRegistry(const std::string& key, const std::function<void(korv::reg::Key&)>& apply) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
  apply(*k);
}

TEST_F(EnvDlgTest, MailServerSavedHereCarriesTheMailOfTheSenderProgram) {
  auto sink = korv::test::SmtpSink::Start(Install().parent_path() / "sink");
  ASSERT_TRUE(sink);
  ASSERT_TRUE(korv::test::UseLogFolder(Install() / "log"));
  ASSERT_TRUE(korv::test::MailSendsUnlocked());
  SetRegistry("Mail\\Config", [](korv::reg::Key& k) {
    k.SetDword("ConnectTimeOut", 3000);
    k.SetDword("MailRetryInterval", 0);
  });
  {
    auto w = Window();
    ASSERT_TRUE(w->FormCreate());
    w->show();
    w->Pages()->tabBar()->setCurrentIndex(static_cast<int>(EnvPage::EMail));
    // The fixture's servers go; one on the sink comes in through the dialogs.
    while (w->lvMailServerList->topLevelItemCount() > 0) {
      w->lvMailServerList->topLevelItem(0)->setSelected(true);
      formstest::BoxAnswerer boxes({"btnYes"});
      w->btnDeleteMServClick();
    }
    const int port = sink->Port();
    WhenShown<TfmMailServDlg>([port](TfmMailServDlg* d) {
      d->edtSMTPServerName->setText("127.0.0.1");
      d->edtMailSenderName->setText("Korvane");
      d->edtMailSenderAddr->setText("watch@example.test");
      WhenShown<TfmPortNo>([port](TfmPortNo* p) {
        p->edtSmtp->setText(QString::number(port));
        p->btnOk->click();
      });
      d->btnPortNo->click();
      d->btnOK->click();
    });
    w->btnAddMServClick();
    ASSERT_EQ(w->lvMailServerList->topLevelItemCount(), 1);
    QTest::mouseClick(w->btnA, Qt::LeftButton);
  }
  // The service's copy of lib is what the sender reads.
  ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
  const fs::path text = Install() / "mail.txt";
  korv::test::WriteFileBytes(text, "Subject: disk\r\n\r\nDisk full.\r\n");
  auto p = korv::Process::Spawn(
      {korv::test::BuiltProgram("mailsendcmd").string(), "-t", "taro@example.test", "-f", text.string()});
  ASSERT_TRUE(p);
  auto st = p->Wait(60000);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->code, 0);
  // It reached the sink: the server and port typed into the dialogs were used.
  auto msgs = sink->Messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  const auto mail = korv::test::PyReadMail(msgs[0]);
  auto has = [&](const std::string& s) { return std::find(mail.begin(), mail.end(), s) != mail.end(); };
  EXPECT_TRUE(has("H To: taro@example.test")) << korv::test::ReadFileBytes(msgs[0]);
}

}  // namespace
