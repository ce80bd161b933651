// mdnmonsvc as a process against a private dovecot: answers to a recorded
// notification confirm it only from a recorded address with the record's key
// (the service's pipe gets the 8-byte notice, a reply mail is queued); a real
// postfix delivery report marks the record, is kept for the viewer and sends
// the mail again to the recorded address; a forged report sends nothing; a
// disposition notification confirms only the mail its Original-Message-ID names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <thread>

#include "queue_standin.h"
#include "korv/codec.h"
#include "korv/jis.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korvmail/boxes.h"
#include "mailconflib.h"
#include "maillib.h"
#include "korvstats/recordwriter.h"
#include "mdnlib.h"
#include "mdnmonsvc/mdnmonsvc.h"
#include "notifystacklib.h"
#include "socklib.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;
using namespace std::chrono_literals;

namespace {

class MdnMon : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    std::string tmpl = korv::test::TempTemplate("korvmdn.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peer_ = tmpl;
    ::chmod(peer_.c_str(), 0755);
    ASSERT_EQ(KorvStrCipherEnsureKey(), 0);
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    ::setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, ca_.caCert.c_str());
    ASSERT_TRUE(korv::test::MailSendsUnlocked());
    korv::test::DovecotPeer::Options o;
    o.users = {{"notify@korvane.test", "pw-notify"}, {"taro@korvane.test", "pw-taro"}};
    o.lmtp = true;
    dovecot_ = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
    fs::create_directories(Install() / "MCONF");
    fs::create_directories(Install() / "template");
    WriteFileBytes(Install() / "template" / "reply.txt",
                   "Subject: confirmed ~MConf-ID~\r\n\r\nby ~MConf-ConfirmAddr~ last[~MConf-LastConfirmAddr~] ~x~\r\n");
    // The operator's own reply text: it names every word a case checks.
    ASSERT_TRUE(korv::test::UseOwnMessageFile("MConfReplyMail", "template\\reply.txt"));
  }
  void TearDown() override {
    if (proc_) {
      stop_->Set();
      proc_->Wait(20000);
    }
    dovecot_.reset();
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, nullptr);
    ::unsetenv("SSL_CERT_FILE");
    std::error_code ec;
    fs::remove_all(peer_, ec);
    KorvTest::TearDown();
  }
  // One mailbox: STLS, delete handled mail, 1 s rounds, resend on errors up to 3.
  void Configure() {
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode("pw-notify", enc), 0);
    const fs::path dat = Install() / "service" / "lib" / "Network" / "network.dat";
    fs::create_directories(dat.parent_path());
    WriteFileBytes(dat, "[Mail_Confirm]\r\nAutoDeleteMConfRec=0\r\nRecvMailAddrEntryCount=1\r\nMailAddrEntry_0=notify@korvane.test,localhost,notify@korvane.test," +
                            enc + "," + std::to_string(dovecot_->Pop3Port()) + ",1,1,1,0,3,30,3,1,0\r\n");
  }
  void Start() {
    stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
    proc_ = korv::Process::Spawn({korv::test::BuiltProgram("mdnmonsvc").string()}, {});
    ASSERT_TRUE(proc_);
  }
  int Stop() {
    stop_->Set();
    auto st = proc_->Wait(30000);
    proc_.reset();
    return st ? st->ShellCode() : -100;
  }
  MailStatusRec Record(const std::string& to, int accept = 0x12A) {
    MailStatusRec r{};
    r.AcceptID = accept;
    r.SendTime = 1700000000;
    std::snprintf(r.ToAddr, sizeof r.ToAddr, "%s", to.c_str());
    std::snprintf(r.Subject, sizeof r.Subject, "disk full");
    EXPECT_EQ(SetMailStatus(&r), 1);
    return r;
  }
  std::string Key(const MailStatusRec& r) {
    char key[MLCF_KEY_HEX_SIZE] = "";
    EXPECT_EQ(GetMailStatusKey(r.ID, key, sizeof key), 1);
    return key;
  }
  MailStatusRec Read(uint32_t id) {
    MailStatusRec r{};
    r.ID = id;
    EXPECT_EQ(GetMailStatus(&r), 1);
    return r;
  }
  std::string Log(const std::string& name) { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / name)); }

  // Runs a queued mail command with the built mail sender, its server the
  // sink; the mail the sink got last.
  fs::path SendQueued(std::vector<std::string> argv, korv::test::SmtpSink& sink, size_t n) {
    const std::string dat = (Install() / "service" / "lib" / "Network" / "network.dat").string();
    korv::profile::WriteString(dat, "MailServer", "Use", "1");
    korv::profile::WriteString(dat, "MailServer", "MServCount", "1");
    korv::profile::WriteString(dat, "MServEntry_0", "SMTPServer", "127.0.0.1");
    korv::profile::WriteString(dat, "MServEntry_0", "SMTPPort", std::to_string(sink.Port()));
    korv::profile::WriteString(dat, "MServEntry_0", "SMTPProtocol", "1");
    korv::profile::WriteString(dat, "MServEntry_0", "From", "Korvane 監視");
    korv::profile::WriteString(dat, "MServEntry_0", "Address", "notify@korvane.test");
    korv::mail::SetRegDword("Mail\\Config", "ConnectTimeOut", 3000);
    korv::mail::SetRegDword("Mail\\Config", "MailRetryInterval", 0);
    EXPECT_TRUE(korv::test::MailRepeats(0));
    EXPECT_EQ(fs::path(argv.at(0)).filename(), "mailsendcmd");
    argv[0] = korv::test::BuiltProgram("mailsendcmd").string();
    auto p = korv::Process::Spawn(argv);
    EXPECT_TRUE(p);
    auto st = p ? p->Wait(60000) : std::nullopt;
    EXPECT_TRUE(st && st->code == 0)
        << korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("System", "smaildbg.log")));
    auto msgs = sink.Messages(n, 20000);
    EXPECT_GE(msgs.size(), n);
    return msgs.size() >= n ? msgs[n - 1] : fs::path();
  }
  static bool Has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }

  fs::path peer_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> proc_;
};

std::string Answer(const std::string& from, const std::string& subject, const std::string& replyTo = "") {
  return "From: " + from + "\r\nTo: notify@korvane.test\r\n" + (replyTo.empty() ? "" : "Reply-To: " + replyTo + "\r\n") +
         "Subject: " + subject + "\r\nMessage-ID: <a@b>\r\n\r\nseen it\r\n";
}

TEST_F(MdnMon, OnlyARecordedAddressWithTheKeyConfirms) {
  Configure();
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  auto service = korv::PipeServer::Create(MDN_SERVICE_PIPE, 64);
  ASSERT_TRUE(service);
  const MailStatusRec r = Record("Bob <bob@x.com>, carol@y.org");
  const std::string id = std::to_string(r.ID);
  const std::string tag = "Re: %2a" + id + "-" + Key(r) + "% disk full";
  struct Case {
    const char* name;
    std::string mail;
  } refused[] = {
      {"another address", Answer("Eve <eve@x.com>", tag)},
      {"a part of a recorded address", Answer("b@x.com", tag)},
      {"an empty sender", Answer("<>", tag)},
      {"no key in the tag", Answer("bob@x.com", "Re: %2a" + id + "% disk full")},
      {"a wrong key", Answer("bob@x.com", "Re: %2a" + id + "-" + std::string(32, '0') + "% disk full")},
  };
  for (const auto& c : refused) ASSERT_TRUE(dovecot_->Deliver("notify@korvane.test", c.mail)) << c.name;
  Start();
  ASSERT_TRUE(WaitFor([&] { return dovecot_->Count("notify@korvane.test") == 0; }, 30s)) << Log("MdnMonDbg.log");
  EXPECT_EQ(Read(r.ID).OpenStatus, 0) << Log("MdnMonDbg.log");
  EXPECT_TRUE(queue.Commands().empty());
  // The recorded address, in another case, through its Reply-To: sent by swaks through postfix.
  auto postfix = korv::test::PostfixPeer::Start(peer_ / "postfix", ca_, dovecot_->AuthSocket(), dovecot_->LmtpPort(), "lmtp");
  ASSERT_TRUE(postfix);
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(peer_ / "swaks.log");
  so.stderrSpec = korv::StdioSpec::ToFile(peer_ / "swaks.log", true);
  auto sw = korv::Process::Spawn({"swaks", "--server", "127.0.0.1", "--port", std::to_string(postfix->SmtpPort()), "--tls",
                                  "--auth", "PLAIN", "--auth-user", "notify@korvane.test", "--auth-password", "pw-notify",
                                  "--from", "someone@else.test", "--to", "notify@korvane.test", "--header",
                                  "From: Someone <someone@else.test>", "--header", "Reply-To: Carol <CAROL@Y.ORG>",
                                  "--header", "Subject: " + tag, "--body", "seen it\n"},
                                 so);
  ASSERT_TRUE(sw);
  ASSERT_EQ(korv::test::EndCode(*sw, 60000), 0) << ReadFileBytes(peer_ / "swaks.log");
  auto c = service->Accept(30000);
  ASSERT_TRUE(c) << Log("MdnMonDbg.log");
  MailConfNotice n{};
  size_t got = 0;
  ASSERT_EQ(c->Recv(&n, sizeof n, &got, 5000), korv::PipeStatus::Ok);
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(n.dwRequest, 1);
  EXPECT_EQ(static_cast<uint32_t>(n.dwID), r.ID);
  const MailStatusRec after = Read(r.ID);
  EXPECT_EQ(after.OpenStatus, 1);
  EXPECT_EQ(after.OpenMeans, MLCF_OPEN_BY_REPLY);
  EXPECT_EQ(after.SendStatus, MLCF_SEND_SENT);
  EXPECT_STREQ(after.ConfirmAddr, "CAROL@Y.ORG");
  ASSERT_TRUE(WaitFor([&] { return queue.Commands().size() == 1; }, 10s));
  const auto argv = queue.Commands()[0].argv;
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(argv[1], "-t");
  EXPECT_EQ(argv[2], "CAROL@Y.ORG");
  EXPECT_EQ(ReadFileBytes(argv[4]), "Subject: confirmed " + id + "\r\n\r\nby CAROL@Y.ORG last[] ~x~\r\n");
  EXPECT_NE(Log("MailConfirm.log").find("1500-I"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
}

// An RFC 8098 disposition notification as mail clients write it: the
// human part, the machine part naming the original, and the original's
// headers. origId empty: the machine part names no Original-Message-ID.
std::string Notification(const std::string& from, const std::string& subject, const std::string& origId,
                         const std::string& returnedId) {
  return "From: " + from + "\r\nTo: notify@korvane.test\r\nSubject: Return Receipt (displayed) - " + subject +
         "\r\nMessage-ID: <mdn." + std::to_string(std::hash<std::string>{}(origId + subject)) +
         "@x.com>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=disposition-notification;\r\n"
         " boundary=\"------------B1\"\r\n\r\nThis is a multi-part message in MIME format.\r\n"
         "--------------B1\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"
         "This is a Return Receipt for the mail that you sent.\r\n\r\n"
         "--------------B1\r\nContent-Type: message/disposition-notification; name=\"MDNPart2.txt\"\r\n"
         "Content-Disposition: inline\r\n\r\nReporting-UA: pc; Mail Client\r\nFinal-Recipient: rfc822;bob@x.com\r\n" +
         (origId.empty() ? "" : "Original-Message-ID:\r\n " + origId + "\r\n") +
         "Disposition: manual-action/MDN-sent-manually; displayed\r\n\r\n"
         "--------------B1\r\nContent-Type: text/rfc822-headers; name=\"MDNPart3.txt\"\r\n\r\n"
         "From: Korvane <notify@korvane.test>\r\nTo: bob@x.com\r\nMessage-ID: " + returnedId +
         "\r\nSubject: " + subject + "\r\n\r\n--------------B1--\r\n";
}

// The Original-Message-ID of a notification must be one the record's mail
// went out with; the machine part is read, not the returned headers. A
// notification without one, or for a record sent before IDs were kept,
// is checked by its tag as before.
TEST_F(MdnMon, DispositionNotificationMustNameTheSentMail) {
  Configure();
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  // What the sender leaves in the mail file: its header with the renewed Message-ID.
  const auto sent = [&](const MailStatusRec& r, const std::string& msgId) {
    const fs::path f = peer_ / ("sent" + std::to_string(r.ID) + ".txt");
    WriteFileBytes(f, "From: Korvane <notify@korvane.test>\r\nTo: bob@x.com\r\nMessage-ID: " + msgId +
                          "\r\nSubject: disk full\r\n\r\ndisk C: low\r\n");
    EXPECT_EQ(RecordSentMessageID(r.ID, f.c_str()), 1);
  };
  struct Case {
    const char* name;
    std::vector<std::string> sentIds;  // the sends of the record, in order
    std::string origId;                // what the notification names
    bool confirms;
  } cases[] = {
      {"the sent mail", {"<12192026105000.1@korvane.test>"}, "<12192026105000.1@korvane.test>", true},
      {"another mail", {"<12192026105000.2@korvane.test>"}, "<12192026105000.9@korvane.test>", false},
      {"the first of two sends", {"<12192026105000.3@korvane.test>", "<12192026110000.4@korvane.test>"},
       "<12192026105000.3@korvane.test>", true},
      {"no Original-Message-ID", {"<12192026105000.5@korvane.test>"}, "", true},
      {"a record without a kept ID", {}, "<elsewhere@x.com>", true},
  };
  std::vector<uint32_t> ids;
  for (const auto& c : cases) {
    const MailStatusRec r = Record("Bob <bob@x.com>");
    ids.push_back(r.ID);
    for (const auto& m : c.sentIds) sent(r, m);
    const std::string tag = "%2a" + std::to_string(r.ID) + "-" + Key(r) + "% disk full";
    // The returned headers always name the sent mail: only the machine part counts.
    const std::string returned = c.sentIds.empty() ? "<x@y>" : c.sentIds[0];
    ASSERT_TRUE(dovecot_->Deliver("notify@korvane.test", Notification("Bob <bob@x.com>", tag, c.origId, returned))) << c.name;
  }
  Start();
  ASSERT_TRUE(WaitFor([&] { return dovecot_->Count("notify@korvane.test") == 0; }, 30s)) << Log("MdnMonDbg.log");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const MailStatusRec r = Read(ids[i]);
    EXPECT_EQ(r.OpenStatus, cases[i].confirms ? 1 : 0) << cases[i].name << "\n" << Log("MdnMonDbg.log");
    if (cases[i].confirms) {
      EXPECT_STREQ(r.ConfirmAddr, "bob@x.com") << cases[i].name;
    }
  }
  EXPECT_NE(Log("MdnMonDbg.log").find("Original-Message-ID Not Equal. ID = " + std::to_string(ids[1])), std::string::npos);
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(WaitFor([&] { return queue.Commands().size() == 4; }, 10s));
}

// The reply to a confirmation, from a Japanese template, sent by the mail
// sender as queued: a strict reader finds no fault and decodes it back.
TEST_F(MdnMon, ConfirmationReplyIsWellFormedForAStrictReader) {
  WriteFileBytes(Install() / "template" / "reply.txt",
                 korv::codec::TextToCp932("Subject: 確認 ~MConf-ID~ confirmed 受付\r\n\r\n~MConf-ConfirmAddr~ が確認しました。\r\n"));
  Configure();
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  auto service = korv::PipeServer::Create(MDN_SERVICE_PIPE, 64);
  ASSERT_TRUE(service);
  auto sink = korv::test::SmtpSink::Start(peer_ / "sink");
  ASSERT_TRUE(sink);
  const MailStatusRec r = Record("bob@x.com");
  const std::string id = std::to_string(r.ID);
  ASSERT_TRUE(dovecot_->Deliver("notify@korvane.test", Answer("Bob <bob@x.com>", "Re: %2a" + id + "-" + Key(r) + "% disk full")));
  Start();
  auto c = service->Accept(30000);
  ASSERT_TRUE(c) << Log("MdnMonDbg.log");
  MailConfNotice notice{};
  size_t got8 = 0;
  ASSERT_EQ(c->Recv(&notice, sizeof notice, &got8, 5000), korv::PipeStatus::Ok);
  ASSERT_TRUE(WaitFor([&] { return queue.Commands().size() == 1; }, 30s)) << Log("MdnMonDbg.log");
  const fs::path got = SendQueued(queue.Commands()[0].argv, *sink, 1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(korv::test::StrictMailFaults(got), std::vector<std::string>{}) << ReadFileBytes(got);
  const auto mail = korv::test::PyReadMail(got);
  EXPECT_TRUE(Has(mail, "H Subject: 確認 " + id + " confirmed 受付")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "H From: Korvane 監視 <notify@korvane.test>")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "H To: bob@x.com")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "B bob@x.com が確認しました。")) << testing::PrintToString(mail);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(MdnMon, PostfixBounceMarksKeepsAndResendsForgedReportSendsNothing) {
  auto sink = korv::test::SmtpSink::Start(peer_ / "sink");
  ASSERT_TRUE(sink);
  auto postfix = korv::test::PostfixPeer::Start(peer_ / "postfix", ca_, dovecot_->AuthSocket(), sink->Port());
  ASSERT_TRUE(postfix);
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  const MailStatusRec r = Record("taro@bounce.test", 300);
  const std::string id = std::to_string(r.ID);
  const std::string key = Key(r);
  // The notification mail, sent through postfix to an address it cannot deliver to.
  const fs::path out = Install() / "temp" / "out.txt";
  fs::create_directories(out.parent_path());
  const std::string subject = "%2c" + id + "-" + key + "% ディスク disk full 残り 1%";
  WriteFileBytes(out, "From: notify@korvane.test\r\nTo: taro@bounce.test\r\nSubject: " +
                          korv::codec::TextToCp932(subject) + "\r\n\r\nPlease confirm:\r\nhttp://127.0.0.1/korvane-mdn/mdnconfirmcgi.cgi?mdnid=" +
                          id + "&accept=300&key=" + key + "\r\n");
  const std::string path = out.string();
  std::string pw;
  ASSERT_EQ(korv::strcipher::Encode("pw-notify", pw), 0);
  SMTP_INFO s{};
  s.server = "127.0.0.1";
  s.port = postfix->SmtpPort();
  s.mailFile = path.c_str();
  s.envelopeFrom = "notify@korvane.test";
  s.connectMode = 2;
  s.tlsMode = 3;
  s.smtpUser = "notify@korvane.test";
  s.smtpPassword = pw.c_str();
  s.allowPlain = 1;
  s.recipientHeaders = 1;
  s.lineLimit = 4095;
  ASSERT_EQ(SMTP_Open(&s), 1) << s.error;
  ASSERT_EQ(SMTP_Send(&s), 1) << s.error;
  SMTP_Close(&s);
  auto msgs = sink->Messages(1, 30000);
  ASSERT_EQ(msgs.size(), 1u) << postfix->Log();
  const std::string report = ReadFileBytes(msgs[0]);
  // The same report naming an outside recipient instead.
  std::string forged = report;
  for (size_t at; (at = forged.find("taro@bounce.test")) != std::string::npos;)
    forged.replace(at, 16, "victim@outside.test");
  ASSERT_TRUE(dovecot_->Deliver("notify@korvane.test", forged));
  ASSERT_TRUE(dovecot_->Deliver("notify@korvane.test", report));
  Configure();
  Start();
  ASSERT_TRUE(WaitFor([&] { return dovecot_->Count("notify@korvane.test") == 0; }, 30s)) << Log("MdnMonDbg.log");
  const fs::path errFolder = Install() / "mail" / "SendErrMail";
  const fs::path dsnm = errFolder / ("DSNM_300_" + id + ".txt");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dsnm); }, 10s)) << Log("MdnMonDbg.log");
  EXPECT_EQ(ReadFileBytes(dsnm), report);
  size_t dsne = 0;
  for (const auto& e : fs::directory_iterator(errFolder)) dsne += e.path().filename().string().rfind("DSNE_", 0) == 0;
  EXPECT_EQ(dsne, 1u);
  ASSERT_TRUE(WaitFor([&] { return queue.Commands().size() == 1; }, 10s));
  // The resend is logged and recorded after it is queued.
  EXPECT_TRUE(WaitFor([&] { return Log("MailConfirm.log").find("1505-I taro@bounce.test") != std::string::npos; }, 10s))
      << Log("MailConfirm.log");
  EXPECT_TRUE(WaitFor([&] { return Read(r.ID).SendStatus == MLCF_SEND_RESENDING; }, 10s));
  std::this_thread::sleep_for(1500ms);
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 1u);
  ASSERT_GE(cmds[0].argv.size(), 8u);
  EXPECT_EQ(cmds[0].argv[7], "taro@bounce.test");
  EXPECT_EQ(Read(r.ID).SendStatus, MLCF_SEND_RESENDING);
  const std::string log = Log("MailConfirm.log");
  EXPECT_NE(log.find("1503-E"), std::string::npos) << log;
  EXPECT_NE(log.find("1504-E"), std::string::npos) << log;
  EXPECT_NE(log.find("1505-I taro@bounce.test"), std::string::npos) << log;
  EXPECT_EQ(log.find("victim@outside.test にメールを再送"), std::string::npos);
  // The same report for a mail already sent again three times: no further resend.
  std::string again = report;
  const size_t returned = again.find("From: notify@korvane.test\r\n");
  ASSERT_NE(returned, std::string::npos);
  again.insert(returned, "X-Korvane-SendRetry: 3\r\n");
  ASSERT_TRUE(dovecot_->Deliver("notify@korvane.test", again));
  ASSERT_TRUE(WaitFor([&] { return Log("MdnMonDbg.log").find("Retry Count Over.") != std::string::npos; }, 30s))
      << Log("MdnMonDbg.log");
  EXPECT_EQ(queue.Commands().size(), 1u);
  EXPECT_EQ(Read(r.ID).SendStatus, MLCF_SEND_DELIVERY_ERROR);  // not sent again: the report's mark stays
  EXPECT_EQ(ReadFileBytes(dsnm), report);  // the first report is kept
  EXPECT_EQ(Stop(), 0);
  {
    // The mail sent again, to a sink that takes it: a strict reader finds
    // no fault and reads the first mail's subject.
    auto taker = korv::test::SmtpSink::Start(peer_ / "taker");
    ASSERT_TRUE(taker);
    std::vector<std::string> argv = cmds[0].argv;
    argv[7] = "taro@example.test";
    const fs::path got = SendQueued(argv, *taker, 1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(korv::test::StrictMailFaults(got), std::vector<std::string>{}) << ReadFileBytes(got);
    const auto mail = korv::test::PyReadMail(got);
    EXPECT_TRUE(Has(mail, "H Subject: " + subject)) << testing::PrintToString(mail);
    EXPECT_TRUE(Has(mail, "H From: notify@korvane.test")) << testing::PrintToString(mail);
    EXPECT_TRUE(Has(mail, "H To: taro@example.test")) << testing::PrintToString(mail);
    EXPECT_TRUE(Has(mail, "B http://127.0.0.1/korvane-mdn/mdnconfirmcgi.cgi?mdnid=" + id + "&accept=300&key=" + key));
  }
}

// A certificate that names another host, and one from an authority nobody
// here trusts: 1502 with the certificate error, and no login is sent.
TEST_F(MdnMon, CertificateErrorsAreReported) {
  korv::test::TestCa stranger;
  ASSERT_TRUE(stranger.Create(peer_ / "stranger-ca"));
  struct Case {
    const char* name;
    korv::test::TestCa* ca;
    const char* host;
  } cases[] = {
      {"not naming the address connected to", &ca_, "127.0.0.1"},
      {"from an untrusted authority", &stranger, "localhost"},
  };
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("pw-notify", enc), 0);
  for (const Case& c : cases) {
    korv::test::DovecotPeer::Options o;
    o.users = {{"notify@korvane.test", "pw-notify"}};
    o.san = "DNS:localhost";
    auto other = korv::test::DovecotPeer::Start(peer_ / ("dovecot-" + std::to_string(&c - cases)), *c.ca, o);
    ASSERT_TRUE(other) << c.name;
    const fs::path dat = Install() / "service" / "lib" / "Network" / "network.dat";
    fs::create_directories(dat.parent_path());
    // STLS, verification on.
    WriteFileBytes(dat, "[Mail_Confirm]\r\nAutoDeleteMConfRec=0\r\nRecvMailAddrEntryCount=1\r\nMailAddrEntry_0=n@k," +
                            std::string(c.host) + ",notify@korvane.test," + enc + "," +
                            std::to_string(other->Pop3Port()) + ",1,1,0,0,3,60,3\r\n");
    for (const char* log : {"MailConfirm.log", "MdnMonDbg.log", "MdnMon_Pop3.log"}) fs::remove(Install() / "log" / log);
    if (stop_) stop_->Reset();
    Start();
    EXPECT_TRUE(WaitFor([&] { return Log("MailConfirm.log").find("メールサーバ接続失敗(証明書エラー)") != std::string::npos; }, 30s))
        << c.name << Log("MailConfirm.log") << Log("MdnMonDbg.log");
    EXPECT_NE(Log("MailConfirm.log").find("1502-E"), std::string::npos) << c.name;
    EXPECT_EQ(Log("MdnMon_Pop3.log").find("USER"), std::string::npos) << c.name;
    EXPECT_EQ(Stop(), 0) << c.name;
  }
}

// On the service's road: korvanesvc starts alertcore, which copies the
// settings tree, converts the mail-confirmation records (one made by
// mailconflib) and starts mdnmonsvc beside it; an answer from the recorded address confirms the record and the
// notice reaches the mail-confirmation pipe (the test holds it, as the line
// daemon does); stopping the service ends mdnmonsvc with it.
TEST_F(MdnMon, StartedByTheServiceConfirmsAndStopsWithIt) {
  Configure();
  // The service starts from its settings tree and copies it into its own (service/lib).
  ASSERT_TRUE(korv::test::OwnNetworkSettings(
      Install(), ReadFileBytes(Install() / "service" / "lib" / "Network" / "network.dat")));
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  auto service = korv::PipeServer::Create(MDN_SERVICE_PIPE, 64);
  ASSERT_TRUE(service);
  const MailStatusRec r = Record("Bob <bob@x.com>");
  ASSERT_TRUE(dovecot_->Deliver("notify@korvane.test",
                                Answer("bob@x.com", "Re: %2a" + std::to_string(r.ID) + "-" + Key(r) + "% disk full")));
  const fs::path program = Install() / "program";
  for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                          std::pair{"alertcore_linedouble", "linedaemon"}, std::pair{"mdnmonsvc", "mdnmonsvc"}})
    fs::copy_file(korv::test::BuiltProgram(from), program / to, fs::copy_options::overwrite_existing);
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  so.stderrSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  auto svc = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, so);
  ASSERT_TRUE(svc);
  auto c = service->Accept(60000);
  if (!c) {
    svc->Kill(SIGTERM);
    svc->Wait(60000);
    FAIL() << Log("smain.log") << Log("MdnMonDbg.log") << ReadFileBytes(peer_ / "svc.out");
  }
  MailConfNotice n{};
  size_t got = 0;
  EXPECT_EQ(c->Recv(&n, sizeof n, &got, 5000), korv::PipeStatus::Ok);
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(static_cast<uint32_t>(n.dwID), r.ID);
  EXPECT_EQ(Read(r.ID).OpenStatus, 1);
  EXPECT_NE(Log("smain.log").find("CreateProcess(mdnmonsvc.exe) successful.pid="), std::string::npos) << Log("smain.log");
  svc->Kill(SIGTERM);
  auto st = svc->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
  EXPECT_TRUE(WaitFor([&] { return Log("MdnMonDbg.log").find("mdnmonsvc ended") != std::string::npos; }, 30s))
      << Log("MdnMonDbg.log");
}

// The confirmation road of the product: korvanesvc starts alertcore, which
// starts the line daemon (no line) and mdnmonsvc. A notification of a net
// whose mail item is followed by a confirmation item: the line daemon sends
// the mail through postfix into taro's mailbox and records it; the
// confirmation item waits in the line daemon. taro answers through postfix
// to the confirmation mailbox; mdnmonsvc confirms the record and tells the
// line daemon on its pipe, which answers the waiting item; alertcore logs
// the confirmation by taro and ends the entry.
TEST_F(MdnMon, AnswerConfirmsTheNotificationThroughTheLineDaemon) {
  auto postfix = korv::test::PostfixPeer::Start(peer_ / "postfix", ca_, dovecot_->AuthSocket(), dovecot_->LmtpPort(), "lmtp");
  ASSERT_TRUE(postfix);
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("pw-notify", enc), 0);
  // The settings tree, copied by the service into its own at start.
  ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(),
                 "[MailServer]\r\nUse=1\r\nMServCount=1\r\n[MServEntry_0]\r\nSMTPServer=127.0.0.1\r\nSMTPPort=" +
                     std::to_string(postfix->SmtpPort()) +
                     "\r\nFrom=Korvane\r\nAddress=notify@korvane.test\r\nSMTPProtocol=3\r\nNeedSMTPAuth=1\r\n"
                     "SMTPAuthType=2\r\nSMTPAccount=notify@korvane.test\r\nSMTPPassword=" + enc +
                     "\r\nSMTPAuthMechPLAIN=1\r\n[Mail_Confirm]\r\nAutoDeleteMConfRec=0\r\nRecvMailAddrEntryCount=1\r\n"
                     "MailAddrEntry_0=notify@korvane.test,localhost,notify@korvane.test," + enc + "," +
                     std::to_string(dovecot_->Pop3Port()) + ",1,1,1,0,3,30,3,1,0\r\n"));
  ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "userlib.dat", "[taro]\r\nMailAddress1=taro@korvane.test\r\n"));
  // A mail to taro, then wait up to 5 minutes for one recipient's confirmation.
  ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001",
                 "[Settings]\r\n[0001]\r\nUseMailConfirm=1\r\nConfirmReply=1\r\nReplyAddr=notify@korvane.test\r\n"
                 "Count=2\r\nEntry0=taro,2\r\nEntry1=mc,261,t,5,1\r\n"));
  const fs::path program = Install() / "program";
  for (const char* name : {"korvanesvc", "alertcore", "linedaemon", "mdnmonsvc", "dialcmd"})
    fs::copy_file(korv::test::BuiltProgram(name), program / name, fs::copy_options::overwrite_existing);
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  // The line daemon's log (smodem<n>.log, n its number among the service's daemons).
  const auto daemonLog = [] {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(korv::logcore::LogFilePath("System", "smodem0.log").parent_path(), ec))
      if (e.path().filename().string().rfind("smodem", 0) == 0) all += korv::codec::TextFromCp932(ReadFileBytes(e.path()));
    return all;
  };
  const auto has = [](const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; };

  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  so.stderrSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  auto svc = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, so);
  ASSERT_TRUE(svc);
  struct Ender {
    korv::Process* p;
    ~Ender() {
      if (p->IsRunning()) p->Terminate(60000, SIGTERM);
    }
  } ender{svc.get()};
  const auto everything = [&] {
    return Log("smain.log") + "\n--- line daemon\n" + daemonLog() + "\n--- mdnmonsvc\n" + Log("MdnMonDbg.log") +
           "\n--- postfix\n" + postfix->Log();
  };
  ASSERT_TRUE(WaitFor([&] { return has(Log("smain.log"), "main loop start."); }, 60s)) << everything();
  ASSERT_TRUE(WaitFor([&] { return has(daemonLog(), "CreateNamedPipe(" MDN_SERVICE_PIPE ") completed."); }, 30s))
      << everything();

  // Non-default: the confirmations recorded, to follow the subject there.
  ASSERT_TRUE(korv::test::RecordsOn("MailConfirm"));
  const fs::path msg = Install() / "temp" / "msg.txt";
  fs::create_directories(msg.parent_path());
  // A subject with what CP932 lacks: the record, the confirmation's line
  // and the statistics keep it whole.
  const std::string alarm = "disk alarm 😀 café";
  WriteFileBytes(msg, "SUB:" + alarm + "\r\n\r\ndisk C: low\r\n");
  auto cmd = korv::Process::Spawn({(program / "dialcmd").string(), "-ni", "001/0001", "-fm", msg.string()}, {});
  ASSERT_TRUE(cmd);
  auto rc = cmd->Wait(30000);
  ASSERT_TRUE(rc && rc->ShellCode() == 0);

  // The notification mail in taro's mailbox, with the reply tag of its record.
  const fs::path inbox = peer_ / "dovecot" / "home" / "taro@korvane.test" / "Maildir" / "new";
  ASSERT_TRUE(WaitFor([&] { return dovecot_->Count("taro@korvane.test") == 1; }, 60s)) << everything();
  std::string mail;
  for (const auto& e : fs::directory_iterator(inbox)) mail = ReadFileBytes(e.path());
  std::smatch m;
  // The subject as it travels (encoded words, folded), and as it reads.
  ASSERT_TRUE(std::regex_search(mail, m, std::regex("\\nSubject: ([^\\r\\n]*(\\r?\\n[ \\t][^\\r\\n]*)*)\\r?\\n"))) << mail;
  const std::string subject = std::regex_replace(m[1].str(), std::regex("\\r?\\n([ \\t])"), "$1");
  const std::string shown = korv::codec::DecodeEncodedWordsUtf8(subject);
  ASSERT_TRUE(std::regex_search(shown, m, std::regex("^%[0-9a-f]{2}(\\d+)-[0-9a-f]{32}% ?(.*)$"))) << shown;
  EXPECT_EQ(m[2].str(), alarm) << shown;
  const uint32_t id = static_cast<uint32_t>(std::stoul(m[1]));
  EXPECT_NE(mail.find("Reply-To: notify@korvane.test"), std::string::npos) << mail;
  // The confirmation item waits in the line daemon before anybody answers.
  ASSERT_TRUE(WaitFor([&] { return has(daemonLog(), "entry mail confirm que."); }, 60s)) << everything();
  EXPECT_EQ(Read(id).OpenStatus, 0);

  // Taro's mail client answers with disposition notifications: first one
  // naming another mail (refused), then one naming the mail as it arrived.
  ASSERT_TRUE(std::regex_search(mail, m, std::regex("\\nMessage-ID: (<[^>\\r\\n]+>)\\r?\\n", std::regex::icase))) << mail;
  const std::string sentId = m[1];
  const auto notify = [&](const std::string& origId) {
    const fs::path data = peer_ / "mdn.eml";
    WriteFileBytes(data, Notification("Taro <taro@korvane.test>", subject, origId, sentId));
    korv::SpawnOptions sws;
    sws.stdoutSpec = korv::StdioSpec::ToFile(peer_ / "swaks.log");
    sws.stderrSpec = korv::StdioSpec::ToFile(peer_ / "swaks.log", true);
    auto sw = korv::Process::Spawn({"swaks", "--server", "127.0.0.1", "--port", std::to_string(postfix->SmtpPort()),
                                    "--tls", "--auth", "PLAIN", "--auth-user", "notify@korvane.test", "--auth-password",
                                    "pw-notify", "--from", "taro@korvane.test", "--to", "notify@korvane.test", "--data",
                                    data.string()},
                                   sws);
    ASSERT_TRUE(sw);
    ASSERT_EQ(korv::test::EndCode(*sw, 60000), 0) << ReadFileBytes(peer_ / "swaks.log");
  };
  notify("<another." + sentId.substr(1));
  ASSERT_TRUE(WaitFor([&] { return has(Log("MdnMonDbg.log"), "Original-Message-ID Not Equal. ID = " + std::to_string(id)); }, 90s))
      << everything();
  EXPECT_EQ(Read(id).OpenStatus, 0);
  notify(sentId);

  // The service learns it from the line daemon's answer.
  ASSERT_TRUE(WaitFor([&] { return has(Log("Message.log"), "メールが確認されました。[taro/taro@korvane.test]"); }, 90s))
      << Log("Message.log") << everything();
  const MailStatusRec after = Read(id);
  EXPECT_EQ(after.OpenStatus, 1);
  EXPECT_EQ(after.OpenMeans, MLCF_OPEN_BY_REPLY);
  EXPECT_STREQ(after.ConfirmAddr, "taro@korvane.test");
  const std::string dl = daemonLog();
  EXPECT_TRUE(has(dl, "MailConfirmNoitfy:dwRequest=1 dwID=" + std::to_string(id))) << dl;
  EXPECT_TRUE(std::regex_search(dl, std::regex("ReplyMailConfirmResult:nstkid=<\\d+> rcode=0 result=0"))) << dl;
  EXPECT_TRUE(WaitFor([] {
    size_t n = 0;
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r)) n += r.EntryId != 0;
    return n == 0;
  }, 30s)) << Log("smain.log");
  // The confirming address gets the reply mail.
  ASSERT_TRUE(WaitFor([&] { return queue.Commands().size() == 1; }, 10s));
  const auto argv = queue.Commands()[0].argv;
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[2], "taro@korvane.test");
  // The confirmation's statistics record holds the subject whole; the
  // public log, a CP932 one, marks there what CP932 lacks.
  std::string records;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Install() / "Record", ec))
    if (e.is_regular_file()) records += korv::stats::RecordFileText(ReadFileBytes(e.path()));
  EXPECT_NE(records.find(",taro@korvane.test," + alarm + ","), std::string::npos) << records;
  EXPECT_NE(Log("MailConfirm.log").find("件名[disk alarm 〓 caf〓]"), std::string::npos) << Log("MailConfirm.log");
  svc->Kill(SIGTERM);
  auto st = svc->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
}

// The checks write the service's debug log: on a root of the test's own.
class MdnMonUnits : public korv::test::KorvTest {};

TEST_F(MdnMonUnits, ContentTypeAndAddresses) {
  using namespace korv::mdnmon;
  EXPECT_EQ(Check_ContentType("text/plain"), 0);
  EXPECT_EQ(Check_ContentType("multipart/report; report-type=delivery-status; boundary=x"), 2);
  EXPECT_EQ(Check_ContentType("Multipart/Report; Report-Type=\"disposition-notification\""), 1);
  EXPECT_EQ(Check_ContentType("multipart/report; boundary=x"), -1);
  EXPECT_EQ(Get_FromMailAddr("Bob <bob@x.com>"), "bob@x.com");
  EXPECT_EQ(Get_FromMailAddr(" bob@x.com "), "bob@x.com");
  EXPECT_EQ(Get_FromMailAddr("<>"), "");
  for (const char* bad : {"", "a", "@x", "a@", "a b@x", "a@x;rm", "\"a\"@x", "a@b@c"}) EXPECT_FALSE(IsAddrSpec(bad)) << bad;
  EXPECT_TRUE(IsAddrSpec("first.last+tag@sub.example.org"));
}

}  // namespace
