// An account edited and saved in the window is what the services act on:
// pop3recv fetches its mail from a private dovecot with the saved protocol,
// APOP and password, and mailmonsvc matches the saved filter and hands the
// net request on.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTabWidget>
#include <QComboBox>
#include <QRadioButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <thread>

#include "korv/forms/dialogs.h"
#include "korv/mailmongui/mailmongui.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/mailpeers.h"
#include "logcore.h"
#include "mailmongui_test_support.h"
#include "queue_standin.h"
#include "korv/test/fixture.h"

using namespace mailmongtest;
using korv::test::BuiltProgram;
using korv::test::WaitFor;

namespace {

// Returns an empty string when the path does not exist, and the error_code form of exists reports
// a file system error without throwing. That lets it stand in failure messages, where a log may
// not have been written yet.
std::string ReadIfAny(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::test::ReadFileBytes(p) : std::string();
}

class CrossCheck : public Installed {};

TEST_F(CrossCheck, SavedAccountIsFetchedAndItsFilterNotifies) {
  std::string tmpl = korv::test::TempTemplate("korvmmgx.XXXXXX");
  // mkdtemp replaces the X's in the buffer it is given, so tmpl holds the real directory name only
  // after this call. It creates the directory with mode 0700; the mode is widened below so that
  // processes of other users can enter it.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path peer = tmpl;
  ::chmod(peer.c_str(), 0755);
  korv::test::TestCa ca;
  ASSERT_TRUE(ca.Create(peer / "ca"));
  korv::test::DovecotPeer::Options po;
  po.apop = true;
  // The same account and password are typed into the window below, and the log is searched for
  // this exact password, so the literals must stay in step.
  po.users = {{"watch", "Apop-pw 9"}};
  auto dovecot = korv::test::DovecotPeer::Start(peer / "dovecot", ca, po);
  ASSERT_TRUE(dovecot);
  ASSERT_TRUE(dovecot->Deliver("watch", "From: ops@example.com\r\nTo: watch@korvane.test\r\nSubject: disk full\r\n\r\n"
                                        "C: is full\r\n"));
  {
    // The window lives in its own scope and is destroyed before either service starts, so they can
    // work only from what OK wrote to disk.
    TfmMailMonMain w;
    ASSERT_TRUE(w.FormCreate({}));
    w.show();
    w.edtMlMonID->setText("cross");
    w.edtPop3MailAddr->setText("watch@korvane.test");
    w.optRecvMail->click();
    w.edtServName->setText("localhost");
    w.edtPort->setText(QString::number(dovecot->Pop3Port()));
    w.edtAccount->setText("watch");
    w.edtPassword->setText("Apop-pw 9");
    w.chkUseAPOP->setChecked(true);
    w.cbxPop3MonInterval->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so it
    // is emitted by hand. The interval is typed afterwards because the handler may rewrite the
    // number; 10 is the lowest value accepted for this unit.
    emit w.cbxPop3MonInterval->activated(2);
    w.edtPop3MonInterval->setText("10");
    // A filter on the subject that calls net 001/0001 of the installation.
    OnNextModal<TfmFilterDlg>([](TfmFilterDlg* f) {
      f->edtFilterName->setText("disk");
      OnNextModal<TfmConditionDlg>([](TfmConditionDlg* c) {
        c->edtFilterString->setText("disk");
        c->cbxCondition->setCurrentIndex(2);
        c->btnOK->click();
      });
      f->btnAddCondition->click();
      f->Page->setCurrentWidget(f->tabNet);
      f->chkSendNet->click();
      f->edtNetID->setText("001/0001");
      f->btnOK->click();
    });
    w.btnFilterAdd->click();
    w.btnOK->click();
    ASSERT_FALSE(w.isVisible());
  }
  // The notification service's start copies lib into service/lib, where
  // the services read.
  fs::copy(MailChk(), Install() / "service" / "lib" / "mailchk",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop);
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto svc = korv::Process::Spawn({BuiltProgram("mailmonsvc").string()}, o);
  ASSERT_TRUE(svc);
  const fs::path recv = Install() / "mail" / "一時受信" / "MAIL";
  // The wait also ends when the service has died, so a failed start does not use up the 60
  // seconds.
  ASSERT_TRUE(WaitFor([&] { return fs::is_directory(recv) || !svc->IsRunning(); }, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto pop3 = korv::Process::Spawn({BuiltProgram("pop3recv").string()}, o);
  ASSERT_TRUE(pop3);
  const fs::path pop3log = korv::logcore::LogFilePath("System", "MailMon_Pop3.log");
  // The result is kept instead of asserted, so that a timeout prints both logs and skips the look
  // at a command that is not there.
  const bool queued = queue.WaitCount(1, 60000);
  EXPECT_TRUE(queued) << ReadIfAny(pop3log) << ReadIfAny(korv::logcore::LogFilePath("System", "MailMonDbg.log"));
  if (queued) {
    const auto cmds = queue.Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(korv::montest::OptionValue(cmds[0].argv, "-ni"), "001/0001");
  }
  // The saved login: APOP with the account, the password never in the log.
  const std::string log = ReadIfAny(pop3log);
  // This must hold for the next check to mean anything: an empty log would contain no password
  // either.
  EXPECT_NE(log.find("[S]: APOP watch ********"), std::string::npos) << log;
  EXPECT_EQ(log.find("Apop-pw 9"), std::string::npos);
  stop->Set();
  auto st = svc->Wait(60000);
  EXPECT_TRUE(st && st->Exited());
  EXPECT_TRUE(pop3->Wait(30000));
  // Both programs have been waited for by now, and the server is stopped before the directory it
  // works in is removed.
  dovecot.reset();
  std::error_code ec;
  fs::remove_all(peer, ec);
}

}  // namespace
