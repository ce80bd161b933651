/*
 * Runs whole mail files through MailAction against a temporary installation and checks what comes
 * out: notification requests, queued commands, OutBox files, profile changes and log lines. The
 * fixture writes one account's settings, builds a mail file on disk and passes it in, so a test
 * sets its keys first and calls Act afterwards. A background reader on the notification pipe
 * collects the requests, and a test drains them between steps so that one step's records don't
 * count for the next. The forwarding tests go further: they send the produced files to a local
 * SMTP sink and parse what arrived. The last test covers the account listing alone.
 */
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "queue_standin.h"
#include "dialreqlib.h"
#include "korv/codec.h"
#include "korv/pipe.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korvmail/boxes.h"
#include "logcore.h"
#include "mailactlib.h"
#include "smtpsendlib.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// Turns a UTF-8 literal into CP932 bytes, for mails and reply files that have to be in that
// encoding on disk.
std::string Sjis(const char* u) { return korv::codec::TextToCp932(u); }
// strnlen keeps the read inside the field even when the text fills it and leaves no room for a
// terminator.
std::string Str(const char* field, size_t n) { return std::string(field, strnlen(field, n)); }
// Takes the same two arguments as the plain array version, so a check reads alike for both kinds
// of field; the size is ignored here.
template <size_t N, size_t L>
std::string Str(const korv::records::TextField<N, L>& field, size_t) { return korv::records::FieldText(field); }

// The notification service's request pipe: keeps every record.
class NrbReader {
 public:
  // The thread starts in the constructor body and not in the initializer list, because stop_, mu_
  // and got_ are declared after thread_ and would not exist yet. If the pipe could not be created,
  // the loop ends at once and Take returns nothing.
  NrbReader() : server_(korv::PipeServer::Create(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE)) {
    thread_ = std::thread([this] {
      while (!stop_ && server_) {
        // The short accept lets the loop look at stop_ again regularly, so the destructor's join
        // doesn't hang when no client comes.
        auto c = server_->Accept(100);
        if (!c) continue;
        auto nrb = std::make_unique<KorvNrb>();
        size_t n = 0;
        // A short or failed receive is dropped without a message, so it shows up in a test as a
        // record too few.
        if (c->Recv(nrb.get(), sizeof *nrb, &n, 2000) == korv::PipeStatus::Ok && n == sizeof *nrb) {
          std::lock_guard<std::mutex> g(mu_);
          got_.push_back(*nrb);
        }
      }
    });
  }
  // The flag must be set before the join, or the loop would go on accepting and the join would not
  // return.
  ~NrbReader() {
    stop_ = true;
    thread_.join();
  }
  // The records so far, after waiting (up to 5 s) for at least n of them.
  std::vector<KorvNrb> Take(size_t n = 0) {
    // With n at 0 this holds at once, so the pause below is the whole wait. The result isn't
    // checked: after a timeout the caller gets fewer records and its own size check fails.
    korv::test::WaitFor([&] {
      std::lock_guard<std::mutex> g(mu_);
      return got_.size() >= n;
    }, std::chrono::seconds(5));
    // Anything still on its way arrives within the pipe's hand-over.
    std::this_thread::sleep_for(std::chrono::milliseconds(n ? 50 : 300));
    // Copy and clear happen under one lock, so a record arriving at this moment goes into either
    // this result or the next one, not into both or neither.
    std::lock_guard<std::mutex> g(mu_);
    auto out = got_;
    got_.clear();
    return out;
  }

 private:
  std::unique_ptr<korv::PipeServer> server_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<KorvNrb> got_;
};

// Holds one account, "acct", whose settings live in MMN0001.dat. The number in that file name, the
// FileKey setting and the key Act passes must stay the same.
class MailAct : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    chk_ = Install() / "service" / "lib" / "mailchk";
    fs::create_directories(chk_);
    acct_ = (chk_ / "MMN0001.dat").string();
    Set("Own", "Account", "acct");
    Set("Own", "FileKey", "0001");
    Set("Own", "MailAddress", "acct@korvane.test");
    notice_ = (Install() / "service" / "mailnotice.ini").string();
  }
  // A failed ASSERT leaves just this helper, not the test that called it; the test goes on, but is
  // marked as failed.
  void Set(const std::string& sec, const std::string& key, const std::string& v) {
    ASSERT_TRUE(korv::profile::WriteString(acct_, sec, key, v));
  }
  // Writes the strings as raw bytes, so the caller decides the encoding of subject, body and
  // sender. The To header is folded over two lines and a Cc is present because the forward tests
  // look for both in the quoted original. The counter gives in1.txt, in2.txt and so on, so an
  // earlier mail is not overwritten within a test.
  std::string MailFile(const std::string& subject, const std::string& body, const std::string& from = "Sender <sender@example.test>") {
    fs::path p = Install() / "temp" / ("in" + std::to_string(++n_) + ".txt");
    fs::create_directories(p.parent_path());
    WriteFileBytes(p, "From: " + from + "\r\nTo: acct@korvane.test,\r\n\tother@example.test\r\nCc: cc@example.test\r\n"
                      "Subject: " + subject + "\r\n\r\n" + body);
    return p.string();
  }
  int Act(const std::string& file) { return MailAction("acct", "0001", file.c_str()); }
  std::string PubLog() { return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("MailAction"))); }
  // The setting takes the encoded form, while a control mail carries the password in plain text in
  // its body.
  void SetCmdPassword(const std::string& pw) {
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode(pw, enc), 0);
    ASSERT_TRUE(korv::test::MailCommandPassword(enc));
  }
  // An SMTP sink as the account's mail server.
  std::unique_ptr<korv::test::SmtpSink> SinkAsMailServer() {
    auto sink = korv::test::SmtpSink::Start(Install().parent_path() / "sink");
    if (!sink) return sink;
    const std::string net = (Install() / "service/lib/Network/network.dat").string();
    fs::create_directories(fs::path(net).parent_path());
    // The first element spells out the pair type; the bare braces after it take their type from
    // that one.
    for (auto [k, v] : {std::pair<const char*, std::string>{"SMTPServer", "127.0.0.1"}, {"SMTPPort", std::to_string(sink->Port())},
                        {"From", "Korvane"}, {"Address", "acct@korvane.test"}, {"SMTPProtocol", "1"}})
      korv::profile::WriteString(net, "MServEntry_0", k, v);
    korv::profile::WriteString(net, "MailServer", "Use", "1");
    korv::profile::WriteString(net, "MailServer", "MServCount", "1");
    EXPECT_TRUE(korv::test::MailSendsUnlocked());
    return sink;
  }
  // A mail file sent as the agent and the line side send it.
  static void Send(const std::string& file, const char* recipients) {
    SmtpMailRequest m{};
    m.port = 25;
    m.mailFile = file.c_str();
    m.recipients = recipients;
    SmtpSendRequest r{&m, 0, 0, 0};
    ASSERT_EQ(Korv_SMTP_MailSend(&r), 1) << r.result2;
  }
  // The folder is listed in no particular order, so a caller must tell the files apart by content
  // and not by position.
  static std::vector<fs::path> OutBox() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(*korv::mail::BoxFolder("OutBox"))) out.push_back(e.path());
    return out;
  }
  fs::path chk_;
  std::string acct_, notice_;
  int n_ = 0;
};

// Compares whole lines. Parsed mails list headers with a leading "H " and body lines with "B ", so
// a text found in the wrong part doesn't match.
bool Has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Follows the filter table from the settings to the records on the pipe, then removes the filters,
// then holds the notifications back by mode.
TEST_F(MailAct, FilterTableChoosesNotifications) {
  NrbReader nrb;
  Set("Notify", "UseTel", "1");
  Set("Notify", "TelNo", "0312345678");
  Set("Notify", "TelMessageType", "1");
  Set("Notify", "TelMessage", "hello");
  Set("Notify", "TelUseTp", "1");
  Set("Notify", "UsePLamp", "1");
  Set("Notify", "PLampOn", "1");
  Set("Notify", "PLampAddr", "192.0.2.7");
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("lamppw", enc), 0);
  // The lamp password is stored encoded; the record is checked further down for the plain
  // "lamppw".
  Set("Notify", "PLampPass", enc);
  Set("Filter1", "UseFilter", "1");
  Set("Filter1", "FilterAndOr", "0");
  // Matches a subject that begins with ALERT, where the 1 at the end of the second filter's
  // condition matches the word anywhere in the body. "ALERT disk full" with body "x" passes the
  // first filter alone and gives telephone and lamp. With "please ignore this" both match, and the
  // second filter's notify value 0 takes the choice back.
  Set("Filter1", "FlCondition0", "0,ALERT,0");
  Set("Filter1", "FlCondition1", "-1,,0");
  Set("Filter1", "FilterNotify", "5,9");
  Set("Filter2", "UseFilter", "1");
  Set("Filter2", "FilterAndOr", "1");
  Set("Filter2", "FlCondition0", "2,ignore,1");
  Set("Filter2", "FilterNotify", "0");

  struct Case {
    const char* subject;
    const char* body;
    std::vector<int32_t> media;
  };
  const Case cases[] = {
      {"ALERT disk full", "x\r\n", {KOR_MEDIA_TEL, KOR_MEDIA_RELAY}},
      {"Re: ALERT disk full", "x\r\n", {}},               // contains, does not begin: no filter matches
      {"ALERT disk full", "please ignore this\r\n", {}},  // the second filter clears the choice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    ASSERT_EQ(Act(MailFile(c.subject, c.body)), 1);
    // For a case that expects nothing this is Take(0), which gives a stray record time to arrive
    // before the list is compared.
    auto got = nrb.Take(c.media.size());
    std::vector<int32_t> media;
    for (const auto& r : got) media.push_back(r.nrb_dest.direct.Media);
    // The comparison includes the order: the telephone record comes before the lamp record.
    EXPECT_EQ(media, c.media);
    for (const auto& r : got) {
      const auto& d = r.nrb_dest.direct;
      if (d.Media == KOR_MEDIA_TEL) {
        EXPECT_EQ(Str(d.u.Tel.Number, sizeof d.u.Tel.Number), "0312345678");
        // The record carries a path, not the message itself, so the text is checked by opening the
        // file it names. The file's content is the setting plus a line end.
        const std::string voice = Str(r.nrb_contents.Voice, sizeof r.nrb_contents.Voice);
        EXPECT_EQ(fs::path(voice).extension(), ".tp");
        EXPECT_EQ(ReadFileBytes(voice), "hello\r\n");
        EXPECT_EQ(r.nrb_delfiles, 1);
      } else {
        EXPECT_EQ(d.u.Relay.Action, 1);
        EXPECT_EQ(Str(d.u.Relay.Addr, sizeof d.u.Relay.Addr), "192.0.2.7");
        EXPECT_EQ(Str(d.u.Relay.Pass, sizeof d.u.Relay.Pass), "lamppw");
      }
    }
  }
  // The plain password belongs in the request but must not reach the debug log.
  EXPECT_EQ(ReadFileBytes(korv::logcore::LogFilePath("System", "mlactdbg.log")).find("lamppw"), std::string::npos);

  // Without filter sections every notification is chosen.
  korv::profile::EraseSection(acct_, "Filter1");
  korv::profile::EraseSection(acct_, "Filter2");
  ASSERT_EQ(Act(MailFile("anything", "x\r\n")), 1);
  EXPECT_EQ(nrb.Take(2).size(), 2u);
  // Mode 0: telephone and lamp are held back.
  korv::profile::WriteString(notice_, "acct", "MailNotice", "0");
  ASSERT_EQ(Act(MailFile("anything", "x\r\n")), 1);
  EXPECT_TRUE(nrb.Take().empty());
  EXPECT_NE(PubLog().find("846-I : メール受信監視の通知が抑止されています。アカウント名 = [acct]"), std::string::npos);
}

// Settings texts with characters CP932 lacks never lose the notification:
// the telephone text's file keeps every character (the voice marks what it
// cannot speak), and the lamp's address goes whole in the request's field.
TEST_F(MailAct, SettingsTextsOutsideCp932NeverLoseTheNotification) {
  NrbReader nrb;
  Set("Notify", "UseTel", "1");
  Set("Notify", "TelNo", "0312345678");
  Set("Notify", "TelMessageType", "1");
  Set("Notify", "TelMessage", "café 警報");
  Set("Notify", "TelUseTp", "1");
  Set("Notify", "UsePLamp", "1");
  Set("Notify", "PLampOn", "1");
  Set("Notify", "PLampAddr", "lampe-été.example");
  ASSERT_EQ(Act(MailFile("ALERT", "x\r\n")), 1) << PubLog();
  // Both records are needed before the loop, since a lost one would otherwise just skip its
  // checks.
  auto got = nrb.Take(2);
  ASSERT_EQ(got.size(), 2u) << PubLog();
  for (const auto& r : got) {
    const auto& d = r.nrb_dest.direct;
    if (d.Media == KOR_MEDIA_TEL) {
      const std::string voice = Str(r.nrb_contents.Voice, sizeof r.nrb_contents.Voice);
      EXPECT_EQ(korv::codec::TextFileToUtf8(ReadFileBytes(voice)), "café 警報\r\n");
    } else {
      EXPECT_EQ(Str(d.u.Relay.Addr, sizeof d.u.Relay.Addr), "lampe-été.example");
    }
  }
}

// A control mail names its command in the subject and gives the password as its body. The steps
// build on each other: no password set, a wrong one, the right one, and then further mails that
// rely on the mode left at 0.
TEST_F(MailAct, ControlMailsNeedThePassword) {
  NrbReader nrb;
  const std::string ctl = "_$MailNotice_restraint";
  // No control password set: refused, nothing changes.
  ASSERT_EQ(Act(MailFile(ctl, "secret-pw\r\n", "acct@korvane.test")), 1);
  // The default "unset" tells a key that was not written from one that was written as "0".
  EXPECT_EQ(korv::profile::ReadString(notice_, "acct", "MailNotice", "unset"), "unset");
  EXPECT_TRUE(nrb.Take().empty());
  EXPECT_NE(PubLog().find("844-E"), std::string::npos);

  SetCmdPassword("secret-pw");
  ASSERT_EQ(Act(MailFile(ctl, "wrong-pw\r\n", "acct@korvane.test")), 1);
  EXPECT_EQ(korv::profile::ReadString(notice_, "acct", "MailNotice", "unset"), "unset");
  EXPECT_TRUE(nrb.Take().empty());

  ASSERT_EQ(Act(MailFile(ctl, "secret-pw\r\n", "acct@korvane.test")), 1);
  EXPECT_EQ(korv::profile::ReadString(notice_, "acct", "MailNotice", "unset"), "0");
  auto got = nrb.Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].nrb_dest.direct.Media, KOR_MEDIA_MAIL);
  // 513, and 520 below, limit the read of a plain character array.
  EXPECT_EQ(Str(got[0].nrb_dest.direct.u.Mail.Addr, 513), "acct@korvane.test");
  const std::string reply = korv::codec::TextFromCp932(ReadFileBytes(Str(got[0].nrb_contents.MailFile, 520)));
  EXPECT_EQ(reply, "Subject: Re: _$MailNotice_restraint\r\n\r\n847-I : メール受信監視の通知を抑止します。アカウント名 = [acct]\r\n");
  std::string log = PubLog();
  EXPECT_NE(log.find("842-I"), std::string::npos);
  EXPECT_NE(log.find("Warning: control mail from [acct@korvane.test] set MailNotice=0"), std::string::npos);
  // The log records the sender and the change, but not the password.
  EXPECT_EQ(log.find("secret-pw"), std::string::npos);

  // An assist keyword list changes only the named keys; a stranger gets the 849 text.
  ASSERT_EQ(Act(MailFile("_$MailAssist_Schedule[Sound]", "secret-pw\r\n", "acct@korvane.test")), 1);
  EXPECT_EQ(korv::profile::ReadString(notice_, "acct", "Sound", "unset"), "0");
  EXPECT_EQ(korv::profile::ReadString(notice_, "acct", "Reply", "unset"), "unset");
  // Drops the answer to the assist mail. Without this, the Take(1) below could return that older
  // record instead of the stranger's.
  nrb.Take();
  ASSERT_EQ(Act(MailFile("_$MailNotice_begins", "secret-pw\r\n", "stranger@example.test")), 1);
  got = nrb.Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(korv::codec::TextFromCp932(ReadFileBytes(Str(got[0].nrb_contents.MailFile, 520))).find("849-E"), std::string::npos);
  // The right password alone isn't enough: from this sender the command is refused and the mode
  // stays 0, yet an answer is still sent.
  EXPECT_EQ(korv::profile::ReadString(notice_, "acct", "MailNotice", ""), "0");
  // A reply to a control reply does nothing.
  ASSERT_EQ(Act(MailFile("Re: _$MailNotice_restraint", "secret-pw\r\n", "acct@korvane.test")), 1);
  EXPECT_TRUE(nrb.Take().empty());
  // A mail without an empty line cannot be read.
  fs::path bad = Install() / "temp" / "bad.txt";
  WriteFileBytes(bad, "Subject: x\r\nFrom: y\r\n");
  EXPECT_EQ(Act(bad.string()), 0);
}

// The two actions leave by different ways: the configured command goes to the queue, the
// read-aloud command goes as a record to the notification pipe.
TEST_F(MailAct, CommandWordsAndReadAloud) {
  NrbReader nrb;
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  Set("Notify", "UseCommand", "1");
  // The quotes in the setting group the program path with its space into one argument. The
  // placeholders must be filled in after the split: the subject has spaces, a semicolon and
  // quotes, and still has to arrive inside the second of three arguments.
  Set("Notify", "Command", "\"/opt/tools/on mail\" --subject=~MailSubject~ ~ReceivedMail~");
  Set("Notify", "ReadMail", "1");
  ASSERT_EQ(Act(MailFile("x; rm -rf / \"quoted\"", "body line\r\n")), 1);
  auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].tag, "CommandExecution");
  EXPECT_EQ(cmds[0].flag, 1);
  ASSERT_EQ(cmds[0].argv.size(), 3u);
  EXPECT_EQ(cmds[0].argv[0], "/opt/tools/on mail");
  EXPECT_EQ(cmds[0].argv[1], "--subject=x; rm -rf / \"quoted\"");
  // The mail is handed over as a file holding the body without the headers.
  EXPECT_EQ(ReadFileBytes(cmds[0].argv[2]), "body line\r\n");
  // Read-aloud: the speech command through the service.
  auto got = nrb.Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].nrb_dest.direct.Media, KOR_MEDIA_COMMAND);
  const std::string line = Str(got[0].nrb_dest.direct.u.Command.Text, 1024);
  // Comparing with 0 means the line must start with the quoted program path, not merely contain
  // it.
  EXPECT_EQ(line.find("\"" + (Install() / "program" / "speechcmd").string() + "\" \"-f\" \""), 0u) << line;
  EXPECT_NE(line.find("\"-m\" \"speech\" \"--force-delete\""), std::string::npos);
}

// Checks the full way of a forward and a reply, from the settings to the mail as a receiver reads
// it.
TEST_F(MailAct, ForwardAndReplyReadBackFromASink) {
  NrbReader nrb;
  auto sink = SinkAsMailServer();
  ASSERT_TRUE(sink);

  Set("Notify", "MailForward", "1");
  Set("Notify", "MailFwWeek", "1");
  Set("Notify", "MailFwHoliday", "1");
  Set("Notify", "MailFwAddr", "boss@example.test,desk#1,line*2,acct@korvane.test");
  // The holiday keys repeat the weekday values, so the result doesn't depend on the day the test
  // runs.
  Set("Notify", "FwAddrHoliday", "boss@example.test,desk#1,line*2,acct@korvane.test");
  Set("Notify", "MailReturn", "1");
  Set("Notify", "MailRetWeek", "1");
  Set("Notify", "MailRetHoliday", "1");
  WriteFileBytes(Install() / "reply.txt", Sjis("受け付けました: ~MailSubject~") + "\r\n");
  Set("Notify", "MailRetFile", "reply.txt");
  Set("Notify", "RetFileHoliday", "reply.txt");
  ASSERT_EQ(Act(MailFile(Sjis("障害 発生"), Sjis("本文") + "\r\n")), 1) << PubLog();

  // Three forward mails in the OutBox: mail, network agent, line agent.
  const std::vector<fs::path> out = OutBox();
  ASSERT_EQ(out.size(), 3u) << PubLog();
  fs::path mailFwd;
  for (const auto& p : out) {
    EXPECT_EQ(p.extension(), ".txt");
    if (ReadFileBytes(p).find("boss@example.test") != std::string::npos) mailFwd = p;
  }
  ASSERT_FALSE(mailFwd.empty());
  // The reply went to the notification service for the sender.
  auto got = nrb.Take(1);
  ASSERT_EQ(got.size(), 1u);
  // The record keeps the whole From value with the display name, while the sending below uses the
  // bare address.
  EXPECT_EQ(Str(got[0].nrb_dest.direct.u.Mail.Addr, 513), "Sender <sender@example.test>");
  const std::string replyFile = Str(got[0].nrb_contents.MailFile, 520);

  // Both sent as the agent and the line side would, and read back.
  Send(mailFwd.string(), nullptr);
  Send(replyFile, "sender@example.test");
  auto msgs = sink->Messages(2);
  ASSERT_EQ(msgs.size(), 2u);
  auto fwd = korv::test::PyReadMail(msgs[0]);
  const auto has = Has;
  EXPECT_TRUE(has(fwd, "H Subject: Fw: 障害 発生")) << ReadFileBytes(msgs[0]);
  EXPECT_TRUE(has(fwd, "H To: boss@example.test"));
  EXPECT_TRUE(has(fwd, "B ---------------- Original Mail Information ----------------"));
  // The quoted original keeps the fold of the To header, so this line ends at the comma.
  EXPECT_TRUE(has(fwd, "B To: acct@korvane.test,"));
  EXPECT_TRUE(has(fwd, "B Cc: cc@example.test"));
  EXPECT_TRUE(has(fwd, "B 本文"));
  // The original Cc may appear in the quoted text, as checked above, but not as a header of the
  // forward.
  EXPECT_EQ(std::count_if(fwd.begin(), fwd.end(), [](const std::string& l) { return l.rfind("H Cc", 0) == 0; }), 0);
  auto rep = korv::test::PyReadMail(msgs[1]);
  EXPECT_TRUE(has(rep, "H Subject: Re: 障害 発生")) << ReadFileBytes(msgs[1]);
  EXPECT_TRUE(has(rep, "H From: acct@korvane.test"));
  // Accepts the subject with or without the blank that follows the colon in the original header.
  EXPECT_TRUE(has(rep, "B 受け付けました:  障害 発生") || has(rep, "B 受け付けました: 障害 発生"));
  std::string log = PubLog();
  EXPECT_NE(log.find("866-I : [acct] のメールを転送しました。"), std::string::npos);
  EXPECT_NE(log.find("864-I : [acct] のメールを返信しました。"), std::string::npos);
}

// A mail whose body the receiver stored in UTF-8 as it came (8bit), under a
// header it stored in CP932: the filter word "coupé" (a setting, UTF-8)
// finds it, and the forward and the reply (from a reply file written in
// UTF-8 on Linux) arrive whole.
TEST_F(MailAct, AUtf8BodyIsFilteredForwardedAndAnsweredWhole) {
  NrbReader nrb;
  auto sink = SinkAsMailServer();
  ASSERT_TRUE(sink);
  // The forward and reply keys sit in the filter section here, not in Notify, so they take effect
  // through the match on the body.
  Set("Filter1", "UseFilter", "1");
  Set("Filter1", "FilterAndOr", "0");
  Set("Filter1", "FlCondition0", "2,coupé,1");
  for (auto [k, v] : {std::pair<const char*, const char*>{"MailForward", "1"}, {"MailFwWeek", "1"}, {"MailFwHoliday", "1"},
                      {"MailFwAddr", "boss@example.test"}, {"FwAddrHoliday", "boss@example.test"}, {"MailReturn", "1"},
                      {"MailRetWeek", "1"}, {"MailRetHoliday", "1"}, {"MailRetFile", "reply.txt"},
                      {"RetFileHoliday", "reply.txt"}})
    Set("Filter1", k, v);
  WriteFileBytes(Install() / "reply.txt", "受付 ~MailSubject~ é 😀\r\n");
  // One file with two encodings: the subject is CP932, the body UTF-8. The é, the euro sign and
  // the emoji have no CP932 form, so a detour through CP932 would damage the body.
  ASSERT_EQ(Act(MailFile(Sjis("障害 発生"), "Réseau coupé à 20€ 😀\r\n")), 1) << PubLog();
  const std::vector<fs::path> out = OutBox();
  ASSERT_EQ(out.size(), 1u) << PubLog();
  auto got = nrb.Take(1);
  ASSERT_EQ(got.size(), 1u) << PubLog();
  Send(out[0].string(), nullptr);
  Send(Str(got[0].nrb_contents.MailFile, 520), "sender@example.test");
  auto msgs = sink->Messages(2);
  ASSERT_EQ(msgs.size(), 2u);
  // Comparing with an empty list, and not just testing for emptiness, prints the faults found when
  // the check fails.
  for (const auto& m : msgs) EXPECT_EQ(korv::test::StrictMailFaults(m), std::vector<std::string>{}) << ReadFileBytes(m);
  const auto fwd = korv::test::PyReadMail(msgs[0]);
  EXPECT_TRUE(Has(fwd, "H Subject: Fw: 障害 発生")) << ReadFileBytes(msgs[0]);
  EXPECT_TRUE(Has(fwd, "B Réseau coupé à 20€ 😀")) << ReadFileBytes(msgs[0]);
  const auto rep = korv::test::PyReadMail(msgs[1]);
  EXPECT_TRUE(Has(rep, "H Subject: Re: 障害 発生")) << ReadFileBytes(msgs[1]);
  EXPECT_TRUE(Has(rep, "B 受付 障害 発生 é 😀")) << ReadFileBytes(msgs[1]);
}

// SetUp has already written the first account, so one more file makes two.
TEST_F(MailAct, AccountList) {
  korv::profile::WriteString((chk_ / "MMN0002.dat").string(), "Own", "Account", "second");
  korv::profile::WriteString((chk_ / "MMN0002.dat").string(), "Own", "POP3PortNumber", "995");
  korv::profile::WriteString((chk_ / "MMN0002.dat").string(), "Own", "Comment", "監視 café 😀 ①");
  // The result is a linked list that the caller owns and gives back with MactFreeAllItem.
  MACT_ACCOUNT* list = MactGetAccount(chk_.c_str());
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  for (MACT_ACCOUNT* a = list; a; a = a->next) {
    // Copies the name into a string, so the list can be freed later without affecting the
    // comparison.
    names.push_back(a->Account);
    if (std::string(a->Account) == "second") {
      EXPECT_EQ(a->POP3PortNumber, 995);
      EXPECT_EQ(korv::records::ArrayText(a->Comment), "監視 café 😀 ①");
    }
    if (std::string(a->Account) == "acct") {
      // The first account has no port setting, so 110 is the default; the second shows that a
      // stored 995 replaces it.
      EXPECT_EQ(a->POP3PortNumber, 110);
      EXPECT_STREQ(a->MailAddress, "acct@korvane.test");
    }
  }
  // Sorting keeps the test independent of the order in which the files are found.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"acct", "second"}));
  EXPECT_EQ(MactFreeAllItem(list), 1);
  // A folder that doesn't exist gives null, so a caller has to check before walking the list.
  EXPECT_EQ(MactGetAccount((chk_ / "none").c_str()), nullptr);
}

}  // namespace
