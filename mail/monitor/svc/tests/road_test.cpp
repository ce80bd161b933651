// The mail monitor on its road across real processes and peers, in a
// private network namespace where the test may make one: swaks sends to
// postfix, postfix delivers by LMTP to dovecot, pop3recv fetches the mail
// into an MP_ file, and mailmonsvc (started by alertcore under korvanesvc,
// because an account is defined) takes it to a notify thread. Hostile mails
// on the same road keep every value a value.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvstore.h"
#include "MailMonDat.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korvmail/jis.h"
#include "korvmailmon/logs.h"
#include "korvmailmon/notifyone.h"
#include "korvmailmon/parsedmail.h"
#include "korvrecords/mrb.h"
#include "mailconvlib.h"
#include "mailmon_test_util.h"
#include "mailmonsvc/service.h"
#include "mailxfer/control.h"
#include "mailxfer/test/install.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;
using namespace std::chrono_literals;

namespace korv::mailmon::svc {
namespace {

bool g_privateNet = false;
bool g_netTried = false;
// once per process, before any thread of the test exists
void EnterPrivateNetworkOnce() {
  if (g_netTried) return;
  g_netTried = true;
  g_privateNet = korv::test::EnterPrivateNetwork();
}

class MailMonRoad : public korv::test::KorvTest {
 public:
  static void SetUpTestSuite() { EnterPrivateNetworkOnce(); }
  void SetUp() override {
    KorvTest::SetUp();
    std::string tmpl = korv::test::TempTemplate("korvmailmon.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peer_ = tmpl;
    ::chmod(peer_.c_str(), 0755);  // dovecot's own users reach its files
    ASSERT_EQ(KorvStrCipherEnsureKey(), 0);
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    ::setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
    korv::test::DovecotPeer::Options o;
    o.lmtp = true;
    o.san = "DNS:localhost";
    o.users = {{"watch@korvane.test", "pw-watch"}, {"sender@korvane.test", "pw-sender"}};
    dovecot_ = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
    postfix_ = korv::test::PostfixPeer::Start(peer_ / "postfix", ca_, dovecot_->AuthSocket(), dovecot_->LmtpPort(), "lmtp");
    ASSERT_TRUE(postfix_);
    fs::create_directories(MailChk());
    Key("Setting\\Other\\MlMon", "TerminationWaitTime", 5000u);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    postfix_.reset();
    dovecot_.reset();
    ::unsetenv("SSL_CERT_FILE");
    std::error_code ec;
    fs::remove_all(peer_, ec);
    KorvTest::TearDown();
  }

  fs::path MailChk() const { return Install() / "service" / "lib" / "mailchk"; }
  fs::path Recv() const { return Install() / "mail" / "一時受信" / "MAIL"; }
  static void Key(const std::string& sub, const std::string& name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetString(name, value);
  }
  static void Key(const std::string& sub, const std::string& name, uint32_t value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, value);
  }
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  static std::string Read(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::string Log(const char* file) const { return Read(Install() / "log" / file); }
  std::string DaemonLog() const {
    std::error_code ec;
    const fs::path p = SysRoot() / "linedouble" / "daemon1.log";
    return fs::exists(p, ec) ? ReadFileBytes(p) : std::string();
  }

  // The account as the settings program saves it: a POP3 account on the
  // private dovecot with one filter on the subject that calls net 001/0001.
  void DefineAccount(const std::string& password = "pw-watch") {
    TKorvMailMonItem item;
    item.Account = "road";
    item.Comment = "road account";
    item.MonitorType = 1;
    item.MailAddress = "watch@korvane.test";
    item.POP3address = "localhost";
    item.POP3AccountName = "watch@korvane.test";
    ASSERT_EQ(korv::strcipher::Encode(password, item.Password), 0);
    item.POP3PortNumber = std::to_string(dovecot_->Pop3Port());
    item.Protocol = 2;  // STLS
    item.MailReceiveInterval = 1;
    item.MailReceiveIntervalType = 2;  // seconds
    auto filter = std::make_unique<TKorvMlMonFilter>();
    filter->FilterComment = "disk";
    filter->Conditions = std::make_unique<TKorvMlMonConditionList>();
    auto cond = std::make_unique<TKorvMlMonCondition>();
    cond->Target = 0;  // subject
    cond->Condition = 2;  // contains
    cond->FilterString = "disk";
    filter->Conditions->Add(std::move(cond));
    filter->UseNet = true;
    filter->NetIDList = {"001/0001"};
    // the mail is answered and read aloud
    WriteCp932(Install() / "msg" / "reply.txt", "受付 No.~MailMonNumber~: ~MailSubject~\n");
    filter->MailReturn = filter->MailRetWeek = filter->MailRetHoliday = true;
    filter->MailRetFile = (Install() / "msg" / "reply.txt").string();
    filter->RetFileHoliday = filter->MailRetFile;  // a holiday (a Sunday run) replies too
    filter->ReadMail = true;
    item.Add(std::move(filter));
    item.SaveToFile((MailChk() / "MAL0001.dat").string());
  }
  // What the command queue's receiver took: one line per request, every
  // argument in brackets.
  std::vector<std::string> Queued(const std::string& tag) const {
    std::vector<std::string> out;
    const std::string log = Log("mncmdsvc.log"), mark = "Queued. Tag[" + tag + "] ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
      out.push_back(log.substr(at + mark.size(), log.find_first_of("\r\n", at) - at - mark.size()));
    return out;
  }
  std::string Canon(const fs::path& p) const { return fs::canonical(p).string(); }
  korv::test::CommandResult Send(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--server", "127.0.0.1", "--port", std::to_string(postfix_->SmtpPort()), "--tls",
                                  "--auth", "PLAIN", "--auth-user", "sender@korvane.test", "--auth-password",
                                  "pw-sender", "--from", "sender@korvane.test", "--to", "watch@korvane.test"};
    args.insert(args.end(), extra.begin(), extra.end());
    return korv::test::Swaks(args);
  }
  void CopyPrograms(const std::vector<std::pair<std::string, std::string>>& files) {
    for (auto& [from, to] : files)
      fs::copy_file(BuiltProgram(from), Install() / "program" / to, fs::copy_options::overwrite_existing);
  }

  fs::path peer_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
  std::unique_ptr<korv::test::PostfixPeer> postfix_;
  std::unique_ptr<korv::Process> svc_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(MailMonRoad, MailFromSwaksReachesANotifyThreadUnderTheService) {
  if (!g_privateNet) std::fprintf(stderr, "note: no private network namespace, loopback of the host\n");
  ASSERT_TRUE(korv::test::OneMailUserNet(Install(), "hanako", "hanako@example.com"));
  for (const char* d : {"temp", "Record"}) fs::create_directories(Install() / d);
  DefineAccount();
  CopyPrograms({{"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
                {"dialcmd", "dialcmd"}, {"mncmdsvc", "mncmdsvc"}, {"pop3recv", "pop3recv"},
                {"mailmonsvc", "mailmonsvc"}, {"speechcmd", "speechcmd"}, {"speechtalk", "speechtalk"}});
  auto sent = Send({"--header", "Subject: disk alarm", "--body", "C: is full\n"});
  ASSERT_EQ(sent.code, 0) << sent.output;
  // the same filter for a mail whose answer would go to the watched address
  sent = Send({"--header", "Subject: disk loop", "--header", "Reply-To: Watch <WATCH@korvane.test>", "--body", "x\n"});
  ASSERT_EQ(sent.code, 0) << sent.output;
  ASSERT_TRUE(WaitFor([&] { return dovecot_->Count("watch@korvane.test") == 2; }, 30s)) << postfix_->Log();

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  // alertcore starts mailmonsvc and pop3recv for the account; the fetched
  // MP_ file goes to a notify thread of the account.
  ASSERT_TRUE(WaitFor([&] { return Count(Log("MailMonDbg.log"), "Find POP3-RecvMail. File[MP_road_") == 2; }, 90s))
      << Log("smain.log") << Log("MailMonDbg.log") << Log("MailMon_Recv.log");
  ASSERT_TRUE(WaitFor([&] { return Log("MailMonDbg.log").find("Begin Thread Success.") != std::string::npos; }, 10s));
  EXPECT_NE(Log("MailMonDbg.log").find("MonGrp[road] Mail[MP_road_"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& e : fs::directory_iterator(Recv()))
      if (e.path().extension() == ".txt") return false;
    return true;
  }, 10s));
  // the filter matches both mails; the first is answered, the second not
  // (its answer would go to the watched address)
  ASSERT_TRUE(WaitFor([&] { return Count(Log("MailAction.log"), "1806-I") == 2; }, 30s))
      << Log("MailAction.log") << Log("MailMonDbg.log");
  const std::string action = Log("MailAction.log");
  EXPECT_EQ(Count(action, "フィルタリング[disk]"), 2u) << action;
  EXPECT_EQ(Count(action, "1812-I"), 1u) << action;
  EXPECT_EQ(Count(action, "1828-"), 1u) << action;
  // the reply reaches the command queue's receiver as dialcmd's arguments,
  // its file in the installation's temp folder
  const std::string program = Canon(Install() / "program");
  const std::string temp = Canon(Install() / "temp");
  ASSERT_TRUE(WaitFor([&] { return Queued("Dialcmd").size() == 3; }, 30s)) << Log("mncmdsvc.log");
  std::vector<std::string> replies;
  for (const auto& q : Queued("Dialcmd"))
    if (q.find("[+mailmon_replymail]") != std::string::npos) replies.push_back(q);
  ASSERT_EQ(replies.size(), 1u) << Log("mncmdsvc.log");
  const std::string head = "[" + program + "/dialcmd] [+nolimitation] [+mailmon_replymail] [-e] [sender@korvane.test] "
                           "[-fm] [" + temp + "/MAR";
  EXPECT_EQ(replies[0].substr(0, head.size()), head) << replies[0];
  EXPECT_EQ(replies[0].substr(replies[0].size() - 10), ".txt] [-d]") << replies[0];
  // the read-aloud: speechcmd with a text file of the monitor, which it deletes
  ASSERT_TRUE(WaitFor([&] { return Queued("Talk").size() == 2; }, 30s)) << Log("mncmdsvc.log");
  for (const auto& q : Queued("Talk")) {
    const std::string talk = "[" + program + "/speechcmd] [-f] [" + temp + "/MAV";
    EXPECT_EQ(q.substr(0, talk.size()), talk) << q;
    EXPECT_EQ(q.substr(q.size() - 36), ".txt] [-m] [speech] [--force-delete]") << q;
  }
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& e : fs::directory_iterator(Install() / "temp"))
      if (e.path().filename().string().rfind("MAV", 0) == 0) return false;
    return true;
  }, 30s));
  // the net request of each mail (hanako of net 001/0001, by mail) and the
  // reply (a mail to one address, no net item) reach the line daemon double
  const std::string mailMrb = "mrb type=" + std::to_string(KORV_MRB_MAIL) + " ";
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), mailMrb) == 3; }, 60s))
      << DaemonLog() << Log("smain.log") << Log("MailMonDbg.log");
  EXPECT_EQ(Count(DaemonLog(), " item=001/0001/0\n"), 2u) << DaemonLog();
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(60000);
  ASSERT_TRUE(st);
  // mailmonsvc ended through the stop event: its pair of messages
  const std::string ended = Log("MailAction.log");
  EXPECT_EQ(Count(ended, "1800-I"), Count(ended, "1801-I")) << ended;
  EXPECT_GE(Count(ended, "1801-I"), 1u) << ended;
  EXPECT_EQ(Count(ended, "1829-E"), 0u) << ended;
}

// A mail of header fields only (RFC 5322 allows it; alarm senders mail a
// subject alone), fetched from dovecot: the monitor finds the watched
// address in the MP_ file's envelope block and answers from it.
TEST_F(MailMonRoad, AMailOfHeaderFieldsOnlyIsAnsweredFromTheWatchedAddress) {
  ASSERT_TRUE(korv::test::OneMailUserNet(Install(), "hanako", "hanako@example.com"));
  for (const char* d : {"temp", "Record"}) fs::create_directories(Install() / d);
  DefineAccount();
  CopyPrograms({{"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
                {"mncmdsvc", "mncmdsvc"}, {"pop3recv", "pop3recv"}, {"mailmonsvc", "mailmonsvc"},
                {"speechcmd", "speechcmd"}, {"speechtalk", "speechtalk"}});
  // dialcmd's stand-in keeps the reply file it is given (not the net's mail)
  const fs::path kept = SysRoot() / "reply.txt";
  WriteFileBytes(Install() / "program" / "dialcmd",
                 "#!/bin/sh\nreply=\nwhile [ $# -gt 0 ]; do\n  [ \"$1\" = +mailmon_replymail ] && reply=1\n"
                 "  if [ \"$1\" = -fm ] && [ -n \"$reply\" ]; then cp \"$2\" '" + kept.string() + ".part' && mv '" +
                     kept.string() + ".part' '" + kept.string() + "'; fi\n  shift\ndone\n");
  fs::permissions(Install() / "program" / "dialcmd", fs::perms::owner_all | fs::perms::group_read |
                                                         fs::perms::group_exec | fs::perms::others_read |
                                                         fs::perms::others_exec);
  ASSERT_TRUE(dovecot_->Deliver("watch@korvane.test",
                                "From: sender@korvane.test\r\nTo: watch@korvane.test\r\nSubject: disk alarm\r\n"
                                "Date: Mon, 01 Jun 2026 09:00:00 +0900\r\nMessage-ID: <alarm.1@korvane.test>\r\n"));
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  ASSERT_TRUE(WaitFor([&] { return Log("MailMonDbg.log").find("Conv_Mail: Success.") != std::string::npos; }, 90s))
      << Log("smain.log") << Log("MailMonDbg.log") << Log("MailMon_Recv.log");
  EXPECT_NE(Log("MailMonDbg.log").find("Conv_Mail: Success. MailMonAddr[watch@korvane.test]"), std::string::npos)
      << Log("MailMonDbg.log");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(kept); }, 60s)) << Log("MailAction.log") << Log("mncmdsvc.log");
  const std::string reply = Read(kept);
  EXPECT_NE(reply.find("From: watch@korvane.test\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Reply-To: watch@korvane.test\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("disk alarm\r\n"), std::string::npos) << reply;
  bool replied = false;
  for (const auto& q : Queued("Dialcmd"))
    replied = replied || q.find("[+mailmon_replymail] [-e] [sender@korvane.test]") != std::string::npos;
  EXPECT_TRUE(replied) << Log("mncmdsvc.log");
  svc_->Kill(SIGTERM);
  ASSERT_TRUE(svc_->Wait(60000));
}

// A mail for a watched address of an MTA-box account, taken in by the real
// smtprecv: its ML_ copy goes through the service under alertcore and back
// into the MTA box with the relay status (1 relayed, 0 not); the relay
// request reaches the line daemon double.
TEST_F(MailMonRoad, MtaMailGoesBackToTheMtaBoxWithItsRelayStatus) {
  korv::mxfer::test::TransferInstall mta(Install());
  const int port = korv::test::FreePort();
  mta.AddReceivePort(port);
  ASSERT_TRUE(korv::test::OneMailUserNet(Install(), "hanako", "hanako@example.com"));
  ASSERT_TRUE(korv::test::MailServerElsewhere(Install()));
  {
    TKorvMailMonItem item;
    item.Account = "mta";
    item.MonitorType = 0;
    item.MailAddress = "relay@korvane.test";
    auto filter = std::make_unique<TKorvMlMonFilter>();
    filter->FilterComment = "relay";
    filter->Conditions = std::make_unique<TKorvMlMonConditionList>();
    auto cond = std::make_unique<TKorvMlMonCondition>();
    cond->Target = 0;
    cond->Condition = 2;
    cond->FilterString = "relay";
    filter->Conditions->Add(std::move(cond));
    filter->MailForward = filter->MailFwWeek = filter->MailFwHoliday = true;
    filter->FwAddrTypeWeek = filter->FwAddrTypeHoliday = 4;
    item.Add(std::move(filter));
    item.SaveToFile((MailChk() / "MAL0002.dat").string());
  }
  CopyPrograms({{"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
                {"dialcmd", "dialcmd"}, {"mncmdsvc", "mncmdsvc"}, {"mailmonsvc", "mailmonsvc"}});

  // smtprecv under a stand-in for its manager (the test's events and pid)
  using korv::mxfer::GlobalName;
  auto end = korv::NamedEvent::Create(GlobalName(korv::mxfer::kEndEventName), true, false);
  auto restart = korv::NamedEvent::Create(GlobalName(korv::mxfer::kRestartEventName), true, false);
  auto done = korv::NamedEvent::Create(GlobalName(korv::mxfer::kRestartDoneRecvName), true, false);
  korv::SpawnOptions ro;
  ro.stdoutSpec = korv::StdioSpec::Null();
  auto recv = korv::Process::Spawn({BuiltProgram("smtprecv").string(), "-t", "-i", std::to_string(::getpid())}, ro);
  ASSERT_TRUE(recv);
  ASSERT_TRUE(WaitFor([&] { return mta.Log("smtprecv.log").find("1926-I") != std::string::npos; }, 20s))
      << mta.Log("smtprecvdbg.log");
  ASSERT_TRUE(korv::test::WaitListening(port));
  for (const char* subject : {"relay me", "keep me"}) {
    auto r = korv::test::Swaks({"--server", "127.0.0.1", "--port", std::to_string(port), "--timeout", "20", "--from",
                                "sender@example.com", "--to", "relay@korvane.test", "--header",
                                std::string("Subject: ") + subject, "--body", "text\n"});
    ASSERT_EQ(r.code, 0) << r.output;
  }
  end->Set();
  ASSERT_TRUE(recv->Wait(20000));
  const fs::path box = mta.Box("RecvMail", std::to_string(port));
  auto returned = [&](char status) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(box, ec)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("ML_mta_" + std::to_string(port) + "_0_", 0) == 0 && n.size() > 6 &&
          n.substr(n.size() - 6) == std::string("_") + status + ".eml")
        out.push_back(n);
    }
    return out;
  };
  size_t copies = 0;
  for (const auto& e : fs::directory_iterator(mta.tempMail)) copies += e.path().extension() == ".txt";
  ASSERT_EQ(copies, 2u) << mta.Log("smtprecvdbg.log");

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  ASSERT_TRUE(WaitFor([&] { return returned('1').size() == 1 && returned('0').size() == 1; }, 90s))
      << Log("smain.log") << Log("MailMonDbg.log") << Log("MailAction.log");
  // the relayed one is the mail of the filter, the other one the default
  // filter's; nothing is left in the receive folder
  EXPECT_NE(Read(box / returned('1')[0]).find("Subject: relay me"), std::string::npos);
  EXPECT_NE(Read(box / returned('0')[0]).find("Subject: keep me"), std::string::npos);
  for (const auto& e : fs::directory_iterator(mta.tempMail)) ADD_FAILURE() << "left: " << e.path();
  const std::string action = Log("MailAction.log");
  EXPECT_EQ(Count(action, "1815-I"), 1u) << action;
  EXPECT_EQ(Count(action, "1809-"), 1u) << action;

  // the relay request: to the address the mail was sent to, with the mail
  // file the monitor made
  ASSERT_TRUE(WaitFor([&] { return Queued("Dialcmd").size() == 1; }, 30s)) << Log("mncmdsvc.log");
  const std::string q = Queued("Dialcmd")[0];
  const std::string head = "[" + Canon(Install() / "program") +
                           "/dialcmd] [+nolimitation] [+mailmon_intermediary] [-e] [relay@korvane.test] [-fm] [" +
                           Canon(Install() / "temp") + "/MAF";
  EXPECT_EQ(q.substr(0, head.size()), head) << q;
  EXPECT_EQ(q.substr(q.size() - 16), ".txt] [-d] [-mm]") << q;
  const std::string mailMrb = "mrb type=" + std::to_string(KORV_MRB_MAIL) + " ";
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), mailMrb) == 1; }, 60s)) << DaemonLog() << Log("smain.log");
  svc_->Kill(SIGTERM);
  ASSERT_TRUE(svc_->Wait(60000));
}

// Body lines that begin with dots, and one that looks like the envelope
// block, on both roads into the receive folder: dovecot → pop3recv (MP_) and
// smtprecv (ML_). The service's notify threads (the real ones) and its trash
// road convert each: the copy the filter reads and that is kept holds the
// lines as sent.
TEST_F(MailMonRoad, DotLinesReachTheFilterAndTheKeptCopyAsSent) {
  korv::mxfer::test::TransferInstall mta(Install());
  const int port = korv::test::FreePort();
  mta.AddReceivePort(port);
  const std::vector<std::string> lines = {"first", ".x", "..", "...", ".", "..dotted",
                                          "!!<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->!!",
                                          "MAIL_ADDR=forged@korvane.test", "last"};
  std::string body;
  for (const auto& l : lines) body += l + "\n";
  DefineAccount();
  {
    TKorvStoreTurn turn431(kMailMonRecord);  // loaded and saved as one writer
    TKorvMailMonItem item;
    item.LoadFromFile((MailChk() / "MAL0001.dat").string());
    item.SaveReceivedMail = true;
    item.SaveToFile((MailChk() / "MAL0001.dat").string());
    TKorvMailMonItem relay;
    relay.Account = "mta";
    relay.MonitorType = 0;
    relay.MailAddress = "relay@korvane.test";
    relay.SaveReceivedMail = true;
    relay.SaveToFile((MailChk() / "MAL0002.dat").string());
  }
  // the POP3 road
  auto r = Send({"--header", "Subject: dots pop3", "--body", body});
  ASSERT_EQ(r.code, 0) << r.output;
  ASSERT_TRUE(WaitFor([&] { return dovecot_->Count("watch@korvane.test") == 1; }, 30s)) << postfix_->Log();
  auto stop = korv::NamedEvent::Create(kStopEventName, true, false);
  korv::SpawnOptions po;
  po.stdoutSpec = korv::StdioSpec::Null();
  auto txt = [&](const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(mta.tempMail, ec))
      if (e.path().extension() == ".txt" && e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
  };
  {
    auto pop3 = korv::Process::Spawn({BuiltProgram("pop3recv").string()}, po);
    ASSERT_TRUE(pop3);
    const bool fetched = WaitFor([&] { return txt("MP_road_").size() == 1; }, 60s);
    stop->Set();
    pop3->Wait(30000);
    stop->Reset();
    ASSERT_TRUE(fetched) << Log("MailMon_Recv.log");
  }
  // the SMTP road
  {
    using korv::mxfer::GlobalName;
    auto end = korv::NamedEvent::Create(GlobalName(korv::mxfer::kEndEventName), true, false);
    auto restart = korv::NamedEvent::Create(GlobalName(korv::mxfer::kRestartEventName), true, false);
    auto done = korv::NamedEvent::Create(GlobalName(korv::mxfer::kRestartDoneRecvName), true, false);
    korv::SpawnOptions ro;
    ro.stdoutSpec = korv::StdioSpec::Null();
    auto recv = korv::Process::Spawn({BuiltProgram("smtprecv").string(), "-t", "-i", std::to_string(::getpid())}, ro);
    ASSERT_TRUE(recv);
    ASSERT_TRUE(WaitFor([&] { return mta.Log("smtprecv.log").find("1926-I") != std::string::npos; }, 20s));
    ASSERT_TRUE(korv::test::WaitListening(port));
    auto s2 = korv::test::Swaks({"--server", "127.0.0.1", "--port", std::to_string(port), "--timeout", "20", "--from",
                                 "sender@example.com", "--to", "relay@korvane.test", "--header", "Subject: dots smtp",
                                 "--body", body});
    ASSERT_EQ(s2.code, 0) << s2.output;
    end->Set();
    ASSERT_TRUE(recv->Wait(20000));
    ASSERT_EQ(txt("ML_mta_").size(), 1u) << mta.Log("smtprecvdbg.log");
  }
  // The same two files once more under names of no account: the trash road.
  fs::copy_file(txt("MP_road_")[0], mta.tempMail / "MP_gone_20260101_000000000_00001.txt");
  {
    std::string ml = txt("ML_mta_")[0].filename().string();
    ml.replace(0, 7, "ML_gone_");
    fs::copy_file(txt("ML_mta_")[0], mta.tempMail / ml);
  }

  fs::path keptBox, trashBox;
  OpenDebugLog();
  {
    Service s;
    ASSERT_TRUE(s.CreateEvents());
    ASSERT_TRUE(s.LoadCommonInfo());
    s.LoadAccounts([&](const CKorvMlMonGroup& a, const std::string& section) {
      return MailMonLoadFilter(a, section, s.Context());
    });
    ASSERT_EQ(s.Accounts().size(), 2u);
    s.SetNotifyBody([](MailMonNotifyParm& p, MailMonContext& ctx) { return MailMonNotifyOne(p, ctx); });
    EXPECT_EQ(s.CheckFile(), 0);
    EXPECT_EQ(s.Wait_NotifyThread(60s), 0u);
    keptBox = s.Context().BoxPath(s.Context().TempPOP3Folder);
    trashBox = s.Context().BoxPath(s.Context().TrashBoxFolder);
  }
  CloseDebugLog();
  auto bodyOf = [&](const fs::path& p) {
    CKorvMlMnMail mail(p.string());
    EXPECT_EQ(mail.Load(""), 0) << p;
    std::vector<std::string> out;
    mail.GetMailBodyArray(&out);
    while (!out.empty() && out.back().empty()) out.pop_back();
    return std::make_pair(mail.Subject, out);
  };
  std::map<std::string, std::vector<std::string>> kept;  // by subject
  for (const auto& [box, name] : {std::pair{keptBox, "kept"}, std::pair{trashBox, "trash"}}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(box, ec)) {
      auto [subject, b] = bodyOf(e.path());
      kept[std::string(name) + ":" + subject + ":" + e.path().filename().string().substr(0, 2)] = b;
    }
  }
  std::string seen;
  for (const auto& [k, v] : kept) seen += k + "\n";
  ASSERT_EQ(kept.size(), 4u) << seen << Log("MailMonDbg.log");
  for (const auto& [k, v] : kept) EXPECT_EQ(v, lines) << k;
  // the kept copies of the two accounts, and the two trashed ones
  for (const char* k : {"kept:dots pop3:I3", "kept:dots smtp:I3", "trash:dots pop3:MP", "trash:dots smtp:ML"})
    EXPECT_EQ(kept.count(k), 1u) << k << "\n" << seen;
  // the monitored address came from the envelope block, not from the body
  EXPECT_EQ(Log("MailMonDbg.log").find("forged@korvane.test"), std::string::npos);
  for (const auto& e : fs::directory_iterator(mta.tempMail)) EXPECT_NE(e.path().extension(), ".txt") << e.path();
}

// Hostile mails on the real road (swaks, postfix, dovecot, pop3recv): the
// received files are read by the service's scan and, in its notify thread,
// converted and parsed as the filters see them.
TEST_F(MailMonRoad, HostileMailsStayValues) {
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("mail-pass", enc), 0);
  ASSERT_TRUE(korv::test::MailCheckPassword(enc));
  DefineAccount();
  auto word = [](const std::string& utf8) { return "=?UTF-8?B?" + korv::mail::Base64Encode(utf8) + "?="; };
  // the password as the preamble, the text 60 multiparts deep
  std::string deep = "Subject: t6\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b0\"\n\nmail-pass\n";
  {
    std::string inner = "--b61\nContent-Type: text/plain\n\ndeep text\n--b61--\n";
    for (int i = 60; i >= 1; --i)
      inner = "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i + 1) +
              "\"\n\n" + inner + "--b" + std::to_string(i) + "--\n";
    deep += "--b0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n" + inner + "--b0--\n";
  }
  struct Mail {
    std::string tag;
    std::vector<std::string> args;
  } mails[] = {
      {"replyto", {"--header", "Subject: t1", "--header", "Reply-To: \"x\\\" -fa /etc/shadow\" <r@korvane.test>",
                   "--body", "mail-pass\nline\n"}},
      {"shell", {"--header", "Subject: t2 a\"b; $(touch /tmp/korvpwn) `id`", "--body", "mail-pass\n"}},
      {"breaks", {"--header", "Subject: " + word("t3 x\r\nBcc: victim@korvane.test"), "--body", "mail-pass\n"}},
      {"nobody", {"--data", "Subject: t4\nFrom: sender@korvane.test\nTo: watch@korvane.test\n\n"}},
      {"wrong", {"--header", "Subject: t5", "--body", "not-the-pass\n"}},
      {"deep", {"--data", deep}},
  };
  for (const auto& m : mails) {
    auto r = Send(m.args);
    ASSERT_EQ(r.code, 0) << m.tag << r.output;
  }
  ASSERT_TRUE(WaitFor([&] { return dovecot_->Count("watch@korvane.test") == std::size(mails); }, 60s))
      << postfix_->Log();

  // pop3recv fetches them into MP_ files
  auto stop = korv::NamedEvent::Create(kStopEventName, true, false);
  korv::SpawnOptions po;
  po.stdoutSpec = korv::StdioSpec::Null();
  auto pop3 = korv::Process::Spawn({BuiltProgram("pop3recv").string()}, po);
  ASSERT_TRUE(pop3);
  auto txtCount = [&] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Recv(), ec))
      if (e.path().extension() == ".txt") ++n;
    return n;
  };
  const bool fetched = WaitFor([&] { return txtCount() == std::size(mails); }, 60s);
  stop->Set();
  pop3->Wait(30000);
  stop->Reset();
  ASSERT_TRUE(fetched) << Log("MailMon_Recv.log");

  struct Parsed {
    int result;
    std::string subject, replyTo;
    std::vector<std::string> body;
    std::vector<std::string> lines;
  };
  std::mutex mu;
  std::map<std::string, Parsed> parsed;  // by subject tag
  OpenDebugLog();
  Service s;
  ASSERT_TRUE(s.CreateEvents());
  ASSERT_TRUE(s.LoadCommonInfo());
  EXPECT_EQ(s.Context().MailCheckPassword, "mail-pass");
  s.LoadAccounts(nullptr);
  ASSERT_EQ(s.Accounts().size(), 1u);
  s.SetNotifyBody([&](MailMonNotifyParm& p, MailMonContext& ctx) {
    const std::string recv = RecvPath(ctx, p);
    const std::string conv = (peer_ / (p.FileName + ".conv")).string();
    char addr[1024] = {0};
    int rc = 1;
    if (KVMLCV_Convert_Mail(recv.c_str(), conv.c_str(), addr)) {
      CKorvMlMnMail mail(conv);
      Parsed out;
      out.result = mail.Load(ctx.MailCheckPassword);
      out.subject = mail.Subject;
      out.replyTo = mail.ReplyTo;
      mail.GetMailBodyArray(&out.body);
      out.lines = mail.Lines;
      std::lock_guard<std::mutex> lk(mu);
      parsed[mail.Subject.substr(0, 2)] = out;
      rc = 0;
    }
    fs::remove(recv);
    return rc;
  });
  EXPECT_EQ(s.CheckFile(), 0);
  EXPECT_EQ(s.Wait_NotifyThread(30s), 0u);
  CloseDebugLog();
  ASSERT_EQ(parsed.size(), std::size(mails));

  EXPECT_EQ(parsed["t1"].result, 0);
  EXPECT_EQ(parsed["t1"].replyTo, "\"x\\\" -fa /etc/shadow\" <r@korvane.test>");
  EXPECT_EQ(parsed["t1"].body.front(), "line");  // the password line is not part of the text
  EXPECT_EQ(parsed["t2"].subject, "t2 a\"b; $(touch /tmp/korvpwn) `id`");
  EXPECT_FALSE(fs::exists("/tmp/korvpwn"));
  EXPECT_EQ(parsed["t3"].subject.find_first_of("\r\n"), std::string::npos) << parsed["t3"].subject;
  for (const auto& l : parsed["t3"].lines) EXPECT_NE(l.rfind("Bcc:", 0), 0u) << l;
  EXPECT_EQ(parsed["t4"].result, 2);  // no body with a password set: refused
  EXPECT_EQ(parsed["t5"].result, 2);
  EXPECT_EQ(parsed["t6"].result, 0);  // the password in the first text part's line
  // nothing outside the receive folder was named after a mail value
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << "left in temp: " << e.path();
}

// The installation exactly as korvinit makes it: no folder, key or file set
// up by the test but the watched account itself.
class MailMonFresh : public korv::test::KorvTest {
 public:
  static void SetUpTestSuite() { EnterPrivateNetworkOnce(); }
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }
  std::string Log(const char* file) const {
    std::error_code ec;
    const fs::path p = Install() / "log" / file;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::vector<std::string> Queued(const std::string& tag) const {
    std::vector<std::string> out;
    const std::string log = Log("mncmdsvc.log"), mark = "Queued. Tag[" + tag + "] ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
      out.push_back(log.substr(at + mark.size(), log.find_first_of("\r\n", at) - at - mark.size()));
    return out;
  }
  std::unique_ptr<korv::Process> svc_;
};

// swaks to smtprecv (port 25, no receive port set up) for an account of the
// MTA kind saved where the settings program saves it: the ML_ copy reaches
// mailmonsvc under the service and its filter queues the net request.
TEST_F(MailMonFresh, MtaMailOnTheDefaultInstallationBecomesARequest) {
  if (!g_privateNet) GTEST_SKIP() << "port 25 only in a private network namespace";
  {
    TKorvMailMonItem item;
    item.Account = "mta";
    item.MonitorType = 0;
    item.MailAddress = "watch@korvane.test";
    auto filter = std::make_unique<TKorvMlMonFilter>();
    filter->FilterComment = "disk";
    filter->Conditions = std::make_unique<TKorvMlMonConditionList>();
    auto cond = std::make_unique<TKorvMlMonCondition>();
    cond->Target = 0;
    cond->Condition = 2;
    cond->FilterString = "disk";
    filter->Conditions->Add(std::move(cond));
    filter->UseNet = true;
    filter->NetIDList = {"001/0001"};  // the demo net of the installation
    item.Add(std::move(filter));
    // where the settings program saves it; the service copies it to its own folder at start
    item.SaveToFile((Install() / "lib" / "mailchk" / "MAL0001.dat").string());
  }
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Install() / "service" / "lib" / "mailchk" / "MAL0001.dat"); }, 60s))
      << Log("smain.log");
  // the service starts the mail transfer manager, and it smtprecv
  ASSERT_TRUE(korv::test::WaitListening(25)) << Log("smtprecv.log") << Log("smtprecvdbg.log");
  auto r = korv::test::Swaks({"--server", "127.0.0.1", "--port", "25", "--timeout", "20", "--from",
                              "sender@example.com", "--to", "watch@korvane.test", "--header", "Subject: disk full",
                              "--body", "C: is full\n"});
  ASSERT_EQ(r.code, 0) << r.output;

  ASSERT_TRUE(WaitFor([&] { return Queued("Dialcmd").size() == 1; }, 90s))
      << Log("smain.log") << Log("MailMonDbg.log") << Log("MailAction.log") << Log("smtprecvdbg.log")
      << Log("mncmdsvc.log");
  const std::string q = Queued("Dialcmd")[0];
  EXPECT_NE(q.find("[" + fs::canonical(Install() / "program").string() + "/dialcmd]"), std::string::npos) << q;
  EXPECT_NE(Log("MailAction.log").find("フィルタリング[disk]"), std::string::npos) << Log("MailAction.log");
  EXPECT_EQ(Log("MailAction.log").find("1811-E"), std::string::npos) << Log("MailAction.log");
}

}  // namespace
}  // namespace korv::mailmon::svc
