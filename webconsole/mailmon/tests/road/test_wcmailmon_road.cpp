// An account stored by MMSet is what the settings window and the services
// act on: the window opens it with its filter, pop3recv fetches its mail
// from a private dovecot with the login MMSet stored, and mailmonsvc
// matches the filter stored before by the settings window's class and
// hands its net request on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <thread>

#include "MailMonDat.h"
#include "korv/codec.h"
#include "korv/mailmongui/mailmongui.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "logcore.h"
#include "queue_standin.h"
#include "svcctllib.h"

namespace {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::WaitFor;

std::string ReadIfAny(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::test::ReadFileBytes(p) : std::string();
}

std::string Request(const std::string& code, const std::vector<std::string>& body) {
  return korv::test::WebRequestText(
      {"Subject: 設定", "From: web@example.org", "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: " + code,
       "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7", "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
      body);
}

class WcmailmonRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat load;
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path MailChk() const { return Install() / "lib" / "mailchk"; }
  // The account as the settings window saved it, before the web console
  // pointed it at the server: not polled yet, an old login, and a filter on
  // the subject that calls net 001/0001 of the installation.
  void StoreAccount() {
    TKorvMailMonItem item;
    item.FileKey = "0001";
    item.Account = "cross";
    item.MonitorType = 0;
    item.MailAddress = "watch@korvane.test";
    item.POP3address = "pop.invalid";
    item.POP3AccountName = "old";
    item.Password = TKorvCrypt().Encode("old-pw");
    item.MailReceiveInterval = 10;
    item.MailReceiveIntervalType = 2;  // seconds
    auto filter = std::make_unique<TKorvMlMonFilter>();
    filter->FilterComment = "disk";
    filter->Conditions = std::make_unique<TKorvMlMonConditionList>();
    auto cond = std::make_unique<TKorvMlMonCondition>();
    cond->Target = 0;     // subject
    cond->Condition = 2;  // contains
    cond->FilterString = "disk";
    filter->Conditions->Add(std::move(cond));
    filter->UseNet = true;
    filter->NetIDList = {"001/0001"};
    item.Add(std::move(filter));
    item.SaveToFile((MailChk() / "MAL0001.dat").string());
  }
  korv::test::WebRun Set(int port) {
    return korv::test::RunWebProgram(
        Install(), "wcmailmon",
        Request("MMSet", {"[Own]", "FileKey=0001", "ReceivesMail=1", "POP3address=localhost",
                          "POP3PortNumber=" + std::to_string(port), "POP3AccountName=watch",
                          "Password=Web pw 7", "DeleteServerMail=1"}));
  }
};

TEST_F(WcmailmonRoad, SettingsWindowOpensTheStoredAccount) {
  StoreAccount();
  korv::test::WebRun run = Set(1110);
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  TKorvRegDat::Reset();
  TKorvRegDat load;
  TfmMailMonMain w;
  ASSERT_TRUE(w.FormCreate({"0001"}));
  EXPECT_EQ(w.edtMlMonID->text().toStdString(), "cross");
  EXPECT_TRUE(w.optRecvMail->isChecked());
  EXPECT_EQ(w.edtServName->text().toStdString(), "localhost");
  EXPECT_EQ(w.edtPort->text().toStdString(), "1110");
  EXPECT_EQ(w.edtAccount->text().toStdString(), "watch");
  EXPECT_EQ(w.edtPassword->text().toStdString(), "Web pw 7");
  ASSERT_EQ(w.lvFilter->topLevelItemCount(), 1);
  EXPECT_NE(w.lvFilter->topLevelItem(0)->text(0).toStdString().find("disk"), std::string::npos);
}

// While the settings window edits the account, MMSet stores nothing: the
// window's OK would write its own copy over it.
TEST_F(WcmailmonRoad, AccountOpenInTheSettingsWindowIsNotStored) {
  StoreAccount();
  const std::string before = korv::test::ReadFileBytes(MailChk() / "MAL0001.dat");
  {
    TfmMailMonMain w;
    ASSERT_TRUE(w.FormCreate({"0001"}));
    korv::test::WebRun run = Set(1110);
    EXPECT_EQ(run.exitCode, 255) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(korv::test::ReadFileBytes(MailChk() / "MAL0001.dat"), before);
  }
  korv::test::WebRun run = Set(1110);
  EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_NE(korv::test::ReadFileBytes(MailChk() / "MAL0001.dat"), before);
}

TEST_F(WcmailmonRoad, StoredAccountIsPolledWithItsEarlierFilter) {
  std::string tmpl = korv::test::TempTemplate("korvwcmm.XXXXXX");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path peer = tmpl;
  ::chmod(peer.c_str(), 0755);
  korv::test::TestCa ca;
  ASSERT_TRUE(ca.Create(peer / "ca"));
  korv::test::DovecotPeer::Options po;
  po.users = {{"watch", "Web pw 7"}};
  auto dovecot = korv::test::DovecotPeer::Start(peer / "dovecot", ca, po);
  ASSERT_TRUE(dovecot);
  ASSERT_TRUE(dovecot->Deliver("watch", "From: ops@example.com\r\nTo: watch@korvane.test\r\nSubject: disk full\r\n\r\n"
                                        "C: is full\r\n"));
  StoreAccount();
  const std::string filterBefore = korv::test::ReadFileBytes(MailChk() / "MAL0001.dat");
  korv::test::WebRun run = Set(dovecot->Pop3Port());
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const std::string stored = korv::test::ReadFileBytes(MailChk() / "MAL0001.dat");
  EXPECT_EQ(stored.substr(stored.find("[_Filter_Default]")), filterBefore.substr(filterBefore.find("[_Filter_Default]")));
  EXPECT_EQ(stored.find("Web pw 7"), std::string::npos);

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
  ASSERT_TRUE(WaitFor([&] { return fs::is_directory(recv) || !svc->IsRunning(); }, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto pop3 = korv::Process::Spawn({BuiltProgram("pop3recv").string()}, o);
  ASSERT_TRUE(pop3);
  const fs::path pop3log = korv::logcore::LogFilePath("System", "MailMon_Pop3.log");
  const bool queued = queue.WaitCount(1, 60000);
  EXPECT_TRUE(queued) << ReadIfAny(pop3log) << ReadIfAny(korv::logcore::LogFilePath("System", "MailMonDbg.log"));
  if (queued) {
    const auto cmds = queue.Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(korv::montest::OptionValue(cmds[0].argv, "-ni"), "001/0001");
  }
  // The login MMSet stored; its password in no log.
  const std::string log = ReadIfAny(pop3log);
  EXPECT_NE(log.find("watch"), std::string::npos) << log;
  EXPECT_EQ(log.find("Web pw 7"), std::string::npos);
  EXPECT_EQ(ReadIfAny(korv::test::WebDebugLog(Install())).find("Web pw 7"), std::string::npos);
  // What each stored value did: ReceivesMail - pop3recv polls the account;
  // POP3address, POP3PortNumber, POP3AccountName, Password - it logs in to
  // the private dovecot; DeleteServerMail - the fetched mail leaves the
  // server; the filter kept from before - mailmonsvc queues its net.
  EXPECT_TRUE(WaitFor([&] { return dovecot->Count("watch") == 0; }, std::chrono::seconds(30)));
  stop->Set();
  auto st = svc->Wait(60000);
  EXPECT_TRUE(st && st->Exited());
  EXPECT_TRUE(pop3->Wait(30000));
  dovecot.reset();
  std::error_code ec;
  fs::remove_all(peer, ec);
}

// The service decides at its start whether the mail monitor runs, and the
// monitor reads its accounts at its own start: an account stored while the
// service runs is answered with the note that it waits; stored while it is
// stopped, nothing waits and no note is given.
TEST_F(WcmailmonRoad, AnAccountStoredWhileTheServiceRunsIsSaidToWait) {
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  const std::string note = "実行中のサービスには、サービスを再起動すると反映されます。";
  auto store = [&](const std::string& name) {
    return korv::test::RunWebProgram(
        Install(), "wcmailmon",
        Request("MMSet", {"[Own]", "FileKey=", "Account=" + name, "ReceivesMail=1", "MailAddress=" + name + "@example.jp",
                          "POP3address=pop.example.jp", "POP3AccountName=" + name, "Password=pw"}));
  };
  korv::test::WebRun stopped = store("before");
  ASSERT_EQ(stopped.exitCode, 0) << ::testing::PrintToString(stopped.logLines);
  EXPECT_FALSE(stopped.Logged(note)) << ::testing::PrintToString(stopped.logLines);

  // Started as the service tools start it, so that its state is known.
  uint32_t err = 0;
  ASSERT_TRUE(KorvSrvcStart("001", &err, 0, nullptr)) << err;
  KorvServiceStatus st{};
  ASSERT_TRUE(WaitFor([&] { return KorvGetSrvcStatus(&st, &err) && st.dwCurrentState == KORV_SERVICE_RUNNING; },
                      std::chrono::seconds(60)));
  auto smain = [&] { return korv::codec::TextFromCp932(ReadIfAny(Install() / "log" / "smain.log")); };
  ASSERT_TRUE(WaitFor([&] { return smain().find("main loop start.") != std::string::npos; }, std::chrono::seconds(60)))
      << smain();
  ASSERT_TRUE(KorvServiceRunning());
  korv::test::WebRun running = store("during");
  EXPECT_EQ(running.exitCode, 0) << ::testing::PrintToString(running.logLines);
  EXPECT_TRUE(running.Logged(note)) << ::testing::PrintToString(running.logLines);
  KorvSrvcStop(&st, &err);
  EXPECT_TRUE(WaitFor([&] { return KorvGetSrvcStatus(&st, &err) && st.dwCurrentState == KORV_SERVICE_STOPPED; },
                      std::chrono::seconds(60)));
}

}  // namespace
