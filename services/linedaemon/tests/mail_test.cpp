// Mail requests through the real daemon without a line to a real SMTP
// sink (aiosmtpd); the mails are read back by Python's email package and
// the mail-status records by the mail confirmation library.
#include <gtest/gtest.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "korvstore.h"
#include "korv/codec.h"
#include "korv/mailconfvw/notices.h"
#include "korv/process.h"
#include "korv/mailslot.h"
#include "korvuser.h"
#include "logcore.h"
#include "ld_fixture.h"
#include "mail_fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "mailconflib.h"
#include "mdnlib.h"
#include "notifystacklib.h"

namespace ldtest {
namespace {

TEST_F(MailTest, NetMailWithReplyAndWebConfirmationAndAttachments) {
  P(group_, "0001", "UseMailConfirm", "1");
  P(group_, "0001", "ConfirmReply", "1");
  P(group_, "0001", "ConfirmWeb", "1");
  P(group_, "0001", "ReplyAddr", "confirm@example.test");
  P(group_, "0001", "Request_MDN", "1");
  const fs::path pdf = Install() / "data/report.pdf";
  korv::test::WriteFileBytes(pdf, std::string("%PDF-1.4\n\x01\x02\xff binary", 21));
  Start();
  KorvMrb m = NetBlock(0, 300);
  m.mrb_addinfo = 1;
  korv::test::PutField(m.mrb_notifyinfo.MailAtach, "%s+%s", pdf.c_str(),
                (Install() / "data/missing.bin").c_str());
  m.mrb_notifyinfo.MailPriority = 7;
  KorvMrb a = Ask(m);
  ASSERT_EQ(a.mrb_rcode, 0) << MrbText(a) << Log();
  EXPECT_EQ(a.mrb_result, 0);
  ASSERT_GT(a.mrb_mdnid, 0);

  auto mail = Mail(1);
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(Header(mail, "To"), "taro@example.test, taro3@example.test");
  EXPECT_EQ(Header(mail, "Reply-To"), "confirm@example.test");
  EXPECT_EQ(Header(mail, "Disposition-Notification-To"), "confirm@example.test");
  EXPECT_EQ(Header(mail, "X-Priority"), "3");
  EXPECT_EQ(Header(mail, "X-MSMail-Priority"), "Normal");
  char key[MLCF_KEY_HEX_SIZE] = {};
  ASSERT_NE(GetMailStatusKey(static_cast<uint32_t>(a.mrb_mdnid), key, sizeof key), 0);
  // The reply tag: low byte of 300 (2c), the record and its key.
  EXPECT_EQ(Header(mail, "Subject"), "%2c" + std::to_string(a.mrb_mdnid) + "-" + key + "% Alarm 300");
  EXPECT_TRUE(Has(mail, "B Disk full on ")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "B !!{Korvane_MConf_Skip_Start_1007}!!"));
  EXPECT_TRUE(Has(mail, "B http://mdn.example.test/korvane-mdn/mdnconfirmcgi.cgi?mdnid=" +
                            std::to_string(a.mrb_mdnid) + "&accept=300&key=" + key));
  EXPECT_TRUE(Has(mail, "A report.pdf 21")) << testing::PrintToString(mail);
  EXPECT_FALSE(Has(mail, "A missing.bin"));
  EXPECT_TRUE(LogHas("stat("));

  MailStatusRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.ID = static_cast<uint32_t>(a.mrb_mdnid);
  ASSERT_NE(GetMailStatus(&rec), 0);
  EXPECT_EQ(rec.AcceptID, 300);
  EXPECT_EQ(rec.SendStatus, MLCF_SEND_SENT);
  EXPECT_EQ(rec.GroupID, 1);
  EXPECT_EQ(rec.NetID, 1);
  EXPECT_STREQ(rec.UserName, "taro");
  EXPECT_STREQ(rec.ReplyAddr, "confirm@example.test");
  EXPECT_STREQ(rec.Subject, "Alarm 300");

  // A second mail for the same notification updates the same record.
  KorvMrb b = Ask(NetBlock(0, 300));
  EXPECT_EQ(b.mrb_rcode, 0) << Log();
  EXPECT_EQ(b.mrb_mdnid, a.mrb_mdnid);
  EXPECT_TRUE(fs::is_empty(Install() / "service/Temp")) << "no mail file is left behind";
}

// Mails a strict reader takes: a message file without a header part, a
// line longer than SMTP allows, Japanese headers, a Japanese text
// attachment; every mail has From and no defect.
// A monitor hands its mail text as the agent message too (-fm and -fc the
// same file, or copies of it): the mail carries it once, as its text; an
// agent message of its own goes as an attachment.
TEST_F(MailTest, TheMailTextIsNotAttachedAgain) {
  const fs::path text = Install() / "temp/dsk1.txt", copy = Install() / "temp/dal1.txt",
                 agent = Install() / "temp/agent1.txt";
  korv::test::WriteFileBytes(text, "Subject: Disk\r\n\r\nDisk C: full\r\n");
  korv::test::WriteFileBytes(copy, "Subject: Disk\r\n\r\nDisk C: full\r\n");
  korv::test::WriteFileBytes(agent, "the agent's own words\r\n");
  Start();
  struct Case {
    std::string atach;
    std::vector<std::string> attached;
  } cases[] = {{text.string(), {}},
               {copy.string(), {}},
               {text.string() + "+" + agent.string(), {"agent1.txt"}}};
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.atach);
    KorvMrb m = DirectBlock("taro@example.test", 500 + static_cast<int>(n));
    (void)korv::records::SetFieldText(m.mrb_notifyinfo.MailFile, text.c_str());
    (void)korv::records::SetFieldText(m.mrb_notifyinfo.MailAtach, c.atach.c_str());
    KorvMrb a = Ask(m);
    ASSERT_EQ(a.mrb_rcode, 0) << MrbText(a) << Log();
    auto mail = Mail(++n);
    ASSERT_FALSE(mail.empty());
    EXPECT_TRUE(Has(mail, "B Disk C: full")) << testing::PrintToString(mail);
    std::vector<std::string> attached;
    for (const std::string& l : mail)
      if (l.rfind("A ", 0) == 0) attached.push_back(l.substr(2, l.rfind(' ') - 2));
    EXPECT_EQ(attached, c.attached) << testing::PrintToString(mail);
  }
}

TEST_F(MailTest, EveryMailIsWellFormedForAStrictReader) {
  P(net_, "MServEntry_0", "From", "Korvane 監視");
  // longer than SMTP's 998, within the letter conversion's 1023
  const std::string longLine = "L" + std::string(1008, 'x') + "E";
  const fs::path plain = Install() / "data/plain.txt";
  WriteCp932(plain, "disk C: low\n" + longLine + "\n末尾 の 行\n");
  const fs::path jp = Install() / "data/jp.txt";
  WriteCp932(jp, "Sub: 件名 テスト subject 1件\n\n本文です。\n");
  const fs::path report = Install() / "data/報告書.txt";
  WriteCp932(report, "日本語の添付\r\n");
  // a mail group whose list holds taro and a plain address
  fs::create_directories(Install() / "service/lib/group");
  const std::string list = (Install() / "service/lib/group/mgjp.ini").string();
  P(list, "To", "EntryCount", "1");
  P(list, "To", "Entry0", "0,0,taro,0");
  P(list, "Cc", "EntryCount", "1");
  P(list, "Cc", "Entry0", "1,0,cc@example.test,0");
  P(group_, "0001", "Entry5", "mg,262,title,mgjp.ini");
  P(group_, "0001", "MailFile", jp.string());
  Start();
  struct Case {
    fs::path file;
    bool attach;
  } cases[] = {{plain, false}, {jp, true}};
  size_t n = 0;
  for (const Case& c : cases) {
    KorvMrb m = DirectBlock("taro@example.test", 400 + static_cast<int>(n));
    (void)korv::records::SetFieldText(m.mrb_notifyinfo.MailFile, c.file.c_str());
    if (c.attach)
      (void)korv::records::SetFieldText(m.mrb_notifyinfo.MailAtach, report.string());
    KorvMrb a = Ask(m);
    ASSERT_EQ(a.mrb_rcode, 0) << MrbText(a) << Log();
    auto mail = Mail(++n);
    ASSERT_FALSE(mail.empty());
    EXPECT_FALSE(Has(mail, "D ")) << testing::PrintToString(mail);
    EXPECT_EQ(Header(mail, "From"), "Korvane 監視 <korvane@example.test>");
    EXPECT_NE(Header(mail, "Date"), "<none>");
    EXPECT_NE(Header(mail, "Message-ID"), "<none>");
    if (c.file == plain) {
      EXPECT_TRUE(Has(mail, "B disk C: low")) << testing::PrintToString(mail);
      EXPECT_TRUE(std::count(mail.begin(), mail.end(), "B " + longLine) == 1)
          << "the long line arrives whole\n" << testing::PrintToString(mail);
      EXPECT_TRUE(Has(mail, "B 末尾 の 行"));
    } else {
      EXPECT_EQ(Header(mail, "Subject"), "件名 テスト subject 1件");
      EXPECT_TRUE(Has(mail, "B 本文です。"));
      EXPECT_TRUE(Has(mail, "T 報告書.txt text/plain shift_jis")) << testing::PrintToString(mail);
      EXPECT_TRUE(Has(mail, "F 日本語の添付"));
    }
    // every line on the wire fits SMTP
    const std::string raw = korv::test::ReadFileBytes(sink_->Messages(n)[n - 1]);
    size_t at = 0, longest = 0;
    for (size_t e; (e = raw.find('\n', at)) != std::string::npos; at = e + 1) longest = std::max(longest, e - at);
    EXPECT_LE(longest, 999u);
  }
  KorvMrb g = NetBlock(5, 450);
  g.mrb_type = KORV_MRB_MAILGROUP;
  ASSERT_EQ(Ask(g).mrb_rcode, 0) << Log();
  auto files = sink_->Messages(++n);
  ASSERT_EQ(files.size(), n);
  EXPECT_EQ(korv::test::StrictMailFaults(files[n - 1]), std::vector<std::string>{})
      << korv::test::ReadFileBytes(files[n - 1]);
  auto mail = PyReadMail(files[n - 1]);
  EXPECT_EQ(Header(mail, "Subject"), "件名 テスト subject 1件") << testing::PrintToString(mail);
  EXPECT_EQ(Header(mail, "From"), "Korvane 監視 <korvane@example.test>");
  EXPECT_EQ(Header(mail, "To"), "taro@example.test, taro3@example.test");
  EXPECT_EQ(Header(mail, "Cc"), "cc@example.test");
  EXPECT_TRUE(Has(mail, "B 本文です。"));
  // the missing substitute character is not logged once a line
  const std::string smtpLog = korv::test::ReadFileBytes(korv::logcore::LogFilePath("SMTP_POP3"));
  size_t count = 0;
  for (size_t p = 0; (p = smtpLog.find("SubstitutionsChar", p)) != std::string::npos; ++p) ++count;
  EXPECT_LE(count, n);
}

// A reply address that is no confirmation mailbox gives no empty
// Disposition-Notification-To.
TEST_F(MailTest, NoEmptyDispositionNotificationTo) {
  P(group_, "0001", "UseMailConfirm", "1");
  P(group_, "0001", "ConfirmWeb", "1");
  P(group_, "0001", "ReplyAddr", "someone@elsewhere.test");
  P(group_, "0001", "Request_MDN", "1");
  Start();
  KorvMrb a = Ask(NetBlock(0, 310));
  ASSERT_EQ(a.mrb_rcode, 0) << MrbText(a) << Log();
  auto mail = Mail(1);
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(Header(mail, "Disposition-Notification-To"), "<none>") << testing::PrintToString(mail);
  EXPECT_FALSE(Has(mail, "D "));
}

TEST_F(MailTest, ResultsOfFailedRequests) {
  Start();
  // An entry that is not a mail entry.
  KorvMrb a = Ask(NetBlock(1, 11));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 213);
  EXPECT_TRUE(LogHas("GrpEntryNo is Invalid. No=1 Media=0"));
  // A user without any address: nothing is sent, success.
  a = Ask(NetBlock(2, 12));
  EXPECT_EQ(a.mrb_rcode, 0);
  EXPECT_EQ(a.mrb_result, 0);
  // A message file that does not exist.
  KorvMrb d = DirectBlock("hanako@example.test", 13);
  korv::test::PutField(d.mrb_notifyinfo.MailFile, "%s",
                (Install() / "data/none.txt").c_str());
  a = Ask(d);
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 220);
  // A message file reached through a link is not read.
  fs::create_symlink(msg_, Install() / "data/link.txt");
  korv::test::PutField(d.mrb_notifyinfo.MailFile, "%s",
                (Install() / "data/link.txt").c_str());
  a = Ask(d);
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 219);
  // The SMTP server refuses the recipient: the reply names it and why.
  a = Ask(DirectBlock("nobody@bounce.test", 14));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 209);
  EXPECT_EQ(MrbText(a), "\x1e 宛先[nobody@bounce.test]は受け付けられませんでした(550 5.1.1 mailbox unavailable)。");
  EXPECT_TRUE(LogHas("Korv_SMTP_MailSend() error."));
  // Mail not in use.
  P(net_, "MailServer", "Use", "0");
  a = Ask(DirectBlock("hanako@example.test", 15));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 223);
  EXPECT_TRUE(sink_->Messages(0, 300).empty());
  EXPECT_TRUE(fs::is_empty(Install() / "service/Temp"));
}

// A user with three addresses and a server that takes two recipients a
// transaction and refuses one: the other two get the mail, once each, and
// the answer's text names the refused one with the server's reply; the
// text of missing attachments stays before it.
TEST_F(MailTest, EveryAddressTheServerTakesGetsTheMail) {
  auto sink = SmtpSink::Start(Install() / "limited", {"taro2@example.test", "--max-rcpts=2"});
  ASSERT_TRUE(sink);
  P(net_, "MServEntry_0", "SMTPPort", std::to_string(sink->Port()));
  const std::string users = (Install() / "lib/group/userlib.dat").string();
  ASSERT_TRUE(korv::test::OwnGroupValue(users, "taro", "MailAddress2", "taro2@example.test"));
  ASSERT_TRUE(korv::test::OwnGroupValue(users, "hanako", "MailAddress1", "a@example.test"));
  ASSERT_TRUE(korv::test::OwnGroupValue(users, "hanako", "MailAddress2", "b@example.test"));
  ASSERT_TRUE(korv::test::OwnGroupValue(users, "hanako", "MailAddress3", "c@example.test"));
  ASSERT_TRUE(korv::test::OwnGroupValue(group_, "0001", "Entry3", "hanako,2"));
  Start();
  KorvMrb m = NetBlock(0, 40);
  m.mrb_addinfo = 1;
  korv::test::PutField(m.mrb_notifyinfo.MailAtach, "%s",
                (Install() / "data/missing.bin").c_str());
  KorvMrb a = Ask(m);
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  EXPECT_EQ(MrbText(a), (Install() / "data/missing.bin").string() +
                            "\x1e 宛先[taro2@example.test]は受け付けられませんでした(550 5.1.1 <taro2@example.test>: "
                            "Recipient address rejected: User unknown)。");
  // Three addresses, two a transaction: a second transaction for the third.
  a = Ask(NetBlock(3, 41));
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  EXPECT_EQ(MrbText(a), "");
  std::multiset<std::string> got;
  for (const auto& f : sink->Messages(3)) {
    std::string env = ReadFileBytes(fs::path(f).replace_extension(".env"));
    env.erase(0, env.find('\n') + 1);
    for (size_t at = 0, nl; (nl = env.find('\n', at)) != std::string::npos; at = nl + 1) got.insert(env.substr(at, nl - at));
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"taro@example.test", "taro3@example.test", "a@example.test",
                                             "b@example.test", "c@example.test"}));
  EXPECT_EQ(sink->Messages().size(), 3u);
}

// The daemon killed while a mail goes out, then started again and handed
// the same block (as a restarted service does): a transaction whose end
// the server took and that is on record is not sent again; one whose end
// went out without the server's 250 on record is sent again to its
// recipients under the same Message-ID, and the answer says the server may
// hold it already.
TEST_F(MailTest, ADaemonKilledWhileItsMailGoesOutGoesOnFromItsRecord) {
  struct Case {
    const char* what;
    std::vector<std::string> kill;  // the sink's options
    std::vector<std::string> mailed;  // the recipients of each mail at the sink
    bool again;
  } cases[] = {
      {"killed before the server's 250", {"--kill-before-reply=PID"},
       {"taro@example.test", "taro@example.test", "taro3@example.test"}, true},
      {"killed after the first transaction's 250", {"--kill-after-data=PID", "--kill-delay-ms=300-400"},
       {"taro@example.test", "taro3@example.test"}, false},
  };
  int nstkid = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = Install() / ("kill" + std::to_string(nstkid));
    const fs::path pidFile = dir / "kill.pid";
    std::vector<std::string> args = {"--max-rcpts=1"};
    for (std::string o : c.kill) {
      if (const size_t at = o.find("PID"); at != std::string::npos) o.replace(at, 3, pidFile.string());
      args.push_back(o);
    }
    auto sink = SmtpSink::Start(dir, args);
    ASSERT_TRUE(sink);
    P(net_, "MServEntry_0", "SMTPPort", std::to_string(sink->Port()));
    Start();
    korv::test::WriteFileBytes(pidFile, std::to_string(proc_->Pid()));
    KorvMrb m = NetBlock(0, ++nstkid);
    m.mrb_arg = 0x10001;
    ASSERT_TRUE(Write(m));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(pidFile.string() + ".done"); }, std::chrono::seconds(30))) << Log();
    EXPECT_GE(ExitCode(), 0) << "killed";
    KORClosePipe(pipe_);
    pipe_ = -1;
    Start();
    // A restarted service counted the attempt anew.
    m.mrb_arg = 0x10002;
    KorvMrb a = Ask(m);
    EXPECT_EQ(a.mrb_rcode, 0) << Log();
    const auto msgs = sink->Messages(c.mailed.size());
    std::vector<std::string> mailed;
    std::set<std::string> ids;
    for (const auto& f : msgs) {
      std::string env = ReadFileBytes(fs::path(f).replace_extension(".env"));
      env.erase(0, env.find('\n') + 1);
      mailed.push_back(env.substr(0, env.find('\n')));
      for (const auto& l : PyReadMail(f))
        if (l.rfind("H Message-ID: ", 0) == 0) ids.insert(l.substr(14));
    }
    EXPECT_EQ(mailed, c.mailed) << Log();
    EXPECT_EQ(ids.size(), 1u) << "one Message-ID for every copy";
    const std::string text = MrbText(a);
    if (c.again) {
      ASSERT_EQ(ids.size(), 1u);
      EXPECT_EQ(text, "\x1e 宛先[taro@example.test]には送信中に止まったメールを同じMessage-ID " + *ids.begin() +
                          " で再送しました。サーバーが既に受け取っている可能性があります。");
    } else {
      EXPECT_EQ(text, "");
    }
    EXPECT_TRUE(LogHas("goes on from its record")) << Log();
    proc_->Kill(SIGKILL);
    proc_->Wait(5000);
    KORClosePipe(pipe_);
    pipe_ = -1;
  }
}

// A service started again after a kill sends every request in hand at
// once, reading nothing until it has written them all; the new daemon finds
// their answers on record and gives them without blocking its reading,
// however few blocks the pipe holds. Nothing is mailed twice.
TEST_F(MailTest, ARestartedDaemonAnswersFromItsRecordWhileTheServiceWritesThemAll) {
  constexpr int kRequests = 40;
  // The same blocks both times, as the service keeps them in its stack.
  std::vector<KorvMrb> blocks;
  for (int i = 0; i < kRequests; ++i) {
    blocks.push_back(NetBlock(0, 200 + i));
    blocks.back().mrb_arg = 0x10001;
  }
  auto block = [&](int i) { return blocks[static_cast<size_t>(i)]; };
  // Every request's answer, each a success; the numbers answered.
  std::set<int> answered;
  auto readAnswers = [&](uint32_t waitMs) {
    answered.clear();
    for (int i = 0; i < kRequests; ++i) {
      KorvMrb a{};
      ASSERT_TRUE(Read(a, waitMs)) << Log();
      EXPECT_EQ(a.mrb_rcode, 0) << MrbText(a);
      answered.insert(a.mrb_nstkid);
    }
  };
  Start();
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(Write(block(i)));
  readAnswers(60000);
  if (HasFatalFailure()) return;
  ASSERT_EQ(answered.size(), static_cast<size_t>(kRequests));
  ASSERT_EQ(sink_->Messages(kRequests).size(), static_cast<size_t>(kRequests));
  // Killed as the service was; the service's next start sends them again.
  proc_->Kill(SIGKILL);
  proc_->Wait(5000);
  KORClosePipe(pipe_);
  pipe_ = -1;
  Start();
  std::atomic<int> written{0};
  std::thread service([&] {
    for (int i = 0; i < kRequests; ++i) {
      if (!Write(block(i))) return;
      ++written;
    }
  });
  const bool allWritten = WaitFor([&] { return written.load() == kRequests; }, std::chrono::seconds(30));
  if (!allWritten) proc_->Kill(SIGKILL);  // ends the stuck write
  service.join();
  ASSERT_TRUE(allWritten) << written.load() << " of " << kRequests << " written before both sides stood still\n"
                          << Log();
  readAnswers(30000);
  if (HasFatalFailure()) return;
  EXPECT_EQ(answered.size(), static_cast<size_t>(kRequests));
  EXPECT_TRUE(Quiet(500)) << "answered once";
  EXPECT_EQ(sink_->Messages().size(), static_cast<size_t>(kRequests)) << "nothing mailed again";
}

// A net without a message file (notify-now of a net that names none), and a
// file with no empty line (taken as plain text): the header still ends and the
// mail goes.
TEST_F(MailTest, AMailWithoutBodyTextStillGoes) {
  P(group_, "0001", "MailFile", "");
  Start();
  KorvMrb a = Ask(NetBlock(0, 31));
  ASSERT_EQ(a.mrb_rcode, 0) << Log();
  auto mail = Mail(1);
  ASSERT_FALSE(mail.empty()) << Log();
  EXPECT_EQ(Header(mail, "To"), "taro@example.test, taro3@example.test");
  WriteCp932(msg_, "Subject: only a subject\n");
  ASSERT_EQ(Ask(DirectBlock("hanako@example.test", 32)).mrb_rcode, 0) << Log();
  mail = Mail(2);
  ASSERT_FALSE(mail.empty()) << Log();
  EXPECT_TRUE(Has(mail, "B Subject: only a subject")) << Log();
}

// A confirmation mail the server refuses leaves its copy in the send-error
// box of the installation korvinit makes: whole, under its own name, with no
// temporary beside it.
TEST_F(MailTest, ARefusedConfirmationMailLeavesItsWholeCopyInTheSendErrorBox) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  const std::string users = (Install() / "lib/group/userlib.dat").string();
  ASSERT_TRUE(korv::test::OwnGroupValue(users, "saburo", "MailAddress1", "saburo@bounce.test"));
  P(group_, "0001", "UseMailConfirm", "1");
  P(group_, "0001", "ConfirmReply", "1");
  P(group_, "0001", "ReplyAddr", "confirm@example.test");
  P(group_, "0001", "Entry3", "saburo,2");
  // Long enough that a copy cut short would show.
  std::string body;
  for (int i = 0; i < 3000; ++i) body += "line " + std::to_string(i) + " of the report\n";
  WriteCp932(msg_, "Subject: Alarm ~notifynumber~\n\nDisk full.\n" + body + "end of text\n");
  Start();
  KorvMrb a = Ask(NetBlock(3, 600));
  EXPECT_EQ(a.mrb_rcode, -1) << Log();
  EXPECT_TRUE(LogHas("Korv_SMTP_MailSend() error.")) << Log();
  std::vector<fs::path> copies;
  for (const auto& f : fs::recursive_directory_iterator(Install() / "mail"))
    if (f.is_regular_file() && f.path().filename().string().rfind("MSER_600_", 0) == 0) copies.push_back(f.path());
  ASSERT_EQ(copies.size(), 1u) << Log();
  const std::string copy = korv::test::ReadFileBytes(copies[0]);
  EXPECT_NE(copy.find("Alarm 600"), std::string::npos);
  EXPECT_NE(copy.find("Disk full."), std::string::npos);
  EXPECT_NE(copy.find("line 2999 of the report"), std::string::npos) << "cut: " << copy.size();
  EXPECT_NE(copy.find("end of text"), std::string::npos) << "cut: " << copy.size();
  size_t entries = 0;
  for (const auto& f : fs::directory_iterator(copies[0].parent_path())) entries += f.path() != copies[0];
  EXPECT_EQ(entries, 0u) << "a temporary left beside the copy";
}

// The standard message file of a new installation begins with text and has an
// empty line further down: all of it is the mail's body, none of it a header.
TEST_F(MailTest, AMessageFileThatBeginsWithTextIsAllBody) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  const fs::path preset = Install() / "data/Template/MmonCatcher.txt";
  ASSERT_TRUE(fs::exists(preset));
  Start();
  const fs::path sentence = Install() / "data/sentence.txt";
  WriteCp932(sentence, "Disk C: below 10%\n\ndetails\n");
  struct Case {
    fs::path file;
    std::vector<std::string> body;
  } cases[] = {
      {preset, {"B メール監視からの通知です。", "B 次のメールを受信しました。"}},
      {sentence, {"B Disk C: below 10%", "B details"}},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    KorvMrb m = DirectBlock("taro@example.test", 700 + static_cast<int>(n));
    (void)korv::records::SetFieldText(m.mrb_notifyinfo.MailFile, c.file.c_str());
    ASSERT_EQ(Ask(m).mrb_rcode, 0) << Log();
    auto files = sink_->Messages(++n);
    ASSERT_EQ(files.size(), n);
    EXPECT_EQ(korv::test::StrictMailFaults(files[n - 1]), std::vector<std::string>{})
        << korv::test::ReadFileBytes(files[n - 1]);
    auto mail = PyReadMail(files[n - 1]);
    EXPECT_FALSE(Has(mail, "D ")) << testing::PrintToString(mail);
    EXPECT_EQ(Header(mail, "To"), "taro@example.test");
    for (const std::string& line : c.body) EXPECT_TRUE(Has(mail, line)) << line << testing::PrintToString(mail);
  }
}

// A mail's Date: is the time its request was taken, however late it goes
// (its block names a request taken an hour ago: not the fixture's default
// of now, to tell the two apart), and a message file's own Date: line is
// left out, so the mail has one.
TEST_F(MailTest, AMailIsDatedByItsRequestAndHasOneDate) {
  WriteCp932(msg_, "Subject: dated\nDate: Mon, 01 Jan 2001 00:00:00 +0000\n\nbody\n");
  Start();
  KorvMrb d = DirectBlock("hanako@example.test", 31);
  const int32_t taken = static_cast<int32_t>(time(nullptr)) - 3600;
  d.mrb_nstktime = taken;
  ASSERT_EQ(Ask(d).mrb_rcode, 0) << Log();
  auto mail = Mail(1);
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(std::count_if(mail.begin(), mail.end(), [](const std::string& l) { return l.rfind("H Date: ", 0) == 0; }),
            1)
      << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "W " + std::to_string(taken))) << testing::PrintToString(mail);
  EXPECT_FALSE(Has(mail, "D ")) << testing::PrintToString(mail);
}

TEST_F(MailTest, DirectMailHeadersStaySafe) {
  // A value of the request with line breaks cannot add a header line.
  WriteCp932(msg_, "Subject: ~UserInformation~ alert\nFrom: ops@example.test\n\nbody ~UserInformation~\n");
  Start();
  KorvMrb d = DirectBlock("hanako@example.test", 21);
  (void)korv::records::SetFieldText(d.mrb_notifyinfo.UserInfo, "disk\r\nBcc: evil@example.test");
  d.mrb_notifyinfo.MailPriority = 1;
  KorvMrb a = Ask(d);
  ASSERT_EQ(a.mrb_rcode, 0) << Log();
  auto mail = Mail(1);
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(Header(mail, "Bcc"), "<none>");
  EXPECT_EQ(Header(mail, "From"), "ops@example.test");
  EXPECT_EQ(Header(mail, "X-MSMail-Priority"), "High");
  EXPECT_NE(Header(mail, "Subject").find("disk"), std::string::npos);
  EXPECT_NE(Header(mail, "Subject").find("alert"), std::string::npos);
  // The sink got only the one recipient.
  const auto env = korv::test::ReadFileBytes(fs::path(sink_->Messages(1)[0]).replace_extension(".env"));
  EXPECT_EQ(env.find("evil"), std::string::npos) << env;

  // User information in parts: one line each in the body, blanks between
  // them in the subject.
  d = DirectBlock("hanako@example.test", 22);
  (void)korv::records::SetFieldText(d.mrb_notifyinfo.UserInfo, "disk;cpu;mem");
  ASSERT_EQ(Ask(d).mrb_rcode, 0) << Log();
  mail = Mail(2);
  EXPECT_EQ(Header(mail, "Subject"), "disk cpu mem alert");
  const auto body = std::find(mail.begin(), mail.end(), "B body disk");
  ASSERT_NE(body, mail.end()) << ::testing::PrintToString(mail);
  ASSERT_LT(body + 2, mail.end());
  EXPECT_EQ(*(body + 1), "B cpu");
  EXPECT_EQ(*(body + 2), "B mem");
}

TEST_F(MailTest, MailGroupsSendOneMailToTheirLists) {
  fs::create_directories(Install() / "service/lib/group");
  const std::string list = (Install() / "service/lib/group/mg1.ini").string();
  // Bcc only: a plain address and taro's third address.
  P(list, "Bcc", "EntryCount", "2");
  P(list, "Bcc", "Entry0", "1,0,ops@example.test,0");
  P(list, "Bcc", "Entry1", "0,3,taro,0");
  P(group_, "0001", "Entry5", "mg,262,title,mg1.ini");
  const std::string list2 = (Install() / "service/lib/group/mg2.ini").string();
  P(list2, "To", "EntryCount", "2");
  P(list2, "To", "Entry0", "0,0,taro,0");
  P(list2, "To", "Entry1", "0,0,nosuchuser,0");
  P(list2, "Cc", "EntryCount", "1");
  P(list2, "Cc", "Entry0", "1,0,cc@example.test,0");
  P(group_, "0001", "Entry6", "mg,262,title,mg2.ini");
  Start();
  KorvMrb m = NetBlock(5, 31);
  m.mrb_type = KORV_MRB_MAILGROUP;
  KorvMrb a = Ask(m);
  ASSERT_EQ(a.mrb_rcode, 0) << Log();
  auto files = sink_->Messages(1);
  ASSERT_EQ(files.size(), 1u);
  auto mail = PyReadMail(files[0]);
  EXPECT_EQ(Header(mail, "To"), "<none>");
  EXPECT_EQ(Header(mail, "Bcc"), "<none>") << "Bcc lines never travel";
  const std::string env = korv::test::ReadFileBytes(fs::path(files[0]).replace_extension(".env"));
  EXPECT_NE(env.find("ops@example.test"), std::string::npos) << env;
  EXPECT_NE(env.find("taro3@example.test"), std::string::npos) << env;
  EXPECT_EQ(env.find("taro@example.test"), std::string::npos) << env;

  // Every address of taro; an unknown user ends that list (logged).
  m = NetBlock(6, 32);
  m.mrb_type = KORV_MRB_MAILGROUP;
  a = Ask(m);
  ASSERT_EQ(a.mrb_rcode, 0) << Log();
  mail = Mail(2);
  EXPECT_EQ(Header(mail, "To"), "taro@example.test, taro3@example.test");
  EXPECT_EQ(Header(mail, "Cc"), "cc@example.test");
  EXPECT_TRUE(LogHas("KORGetUserProperty(nosuchuser) error."));

  // Direct mail groups and other entries are refused; a failed send is 230.
  m.mrb_direct = 1;
  EXPECT_EQ(Ask(m).mrb_result, 213);
  m = NetBlock(0, 33);
  m.mrb_type = KORV_MRB_MAILGROUP;
  EXPECT_EQ(Ask(m).mrb_result, 213);
  P(net_, "MailServer", "Use", "0");
  m = NetBlock(5, 34);
  m.mrb_type = KORV_MRB_MAILGROUP;
  a = Ask(m);
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 230);
}

// Users of a mail group whose calendar is checked get the mail only when
// their calendar and schedule (written by the settings' class library) say
// they are on duty now; the request can switch the check off.
TEST_F(MailTest, MailGroupUsersFilteredByTheirCalendars) {
  using korv::DayType;
  {
    TKorvStoreTurn turn602(kUserRecord);  // loaded and saved as one writer
    TKorvNetUserList users((Install() / "lib/group/userlib.dat").string());
    users.Load();
    const time_t now = time(nullptr);
    auto add = [&](const char* name, bool offToday, DayType closedOn) {
      auto u = std::make_unique<TKorvNetUser>();
      u->Name = name;
      u->MailAddress[0] = std::string(name) + "@example.test";
      u->CalenderType = 1;
      u->Calender = std::make_unique<TKorvCalender>();
      if (offToday) {
        // Today and tomorrow, so the test may run across midnight.
        for (time_t t : {now, now + 86400}) {
          struct tm tm {};
          localtime_r(&t, &tm);
          auto h = std::make_unique<TKorvHoliday>(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
          h->IsHoliday = true;
          u->Calender->Add(std::move(h));
        }
      }
      u->ScheduleType = 1;
      u->Schedule = std::make_unique<TKorvSchedule>();
      for (int hour = 0; hour < kScheduleHours; ++hour) u->Schedule->Set(hour, 5, closedOn, true);
      users.Add(std::move(u));
    };
    add("hana", false, DayType::DayOff);        // working today, mail open
    add("kyuu", true, DayType::DayOff);         // a day off today: mail closed
    add("yoru", false, DayType::WorkingDay);    // working today, mail closed
    add("mugen", false, DayType::WorkingDay);   // closed too, but not checked
    users.Save();
  }
  // The service reads its own copy of the user file.
  ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/group/userlib.dat"));
  ASSERT_TRUE(fs::exists(Install() / "service/lib/calender/kyuu.tca"));
  ASSERT_TRUE(fs::exists(Install() / "service/lib/schedule/yoru.tsh"));
  const std::string list = (Install() / "service/lib/group/mgcal.ini").string();
  P(list, "To", "EntryCount", "4");
  P(list, "To", "Entry0", "0,0,hana,1");
  P(list, "To", "Entry1", "0,0,kyuu,1");
  P(list, "To", "Entry2", "0,0,yoru,1");
  P(list, "To", "Entry3", "0,0,mugen,0");
  P(group_, "0001", "Entry7", "mg,262,title,mgcal.ini");
  Start();
  KorvMrb m = NetBlock(7, 41);
  m.mrb_type = KORV_MRB_MAILGROUP;
  ASSERT_EQ(Ask(m).mrb_rcode, 0) << Log();
  auto mail = Mail(1);
  EXPECT_EQ(Header(mail, "To"), "hana@example.test, mugen@example.test");

  // The request says not to use the schedules: everybody.
  m = NetBlock(7, 42);
  m.mrb_type = KORV_MRB_MAILGROUP;
  m.mrb_addinfo = 1;
  m.mrb_notifyinfo.NotUseSch = 1;
  ASSERT_EQ(Ask(m).mrb_rcode, 0) << Log();
  mail = Mail(2);
  EXPECT_EQ(Header(mail, "To"),
            "hana@example.test, kyuu@example.test, yoru@example.test, mugen@example.test");
}

TEST_F(MailTest, ConfirmationItemsWaitForTheRecipients) {
  P(group_, "0001", "UseMailConfirm", "1");
  P(group_, "0001", "ConfirmReply", "1");
  P(group_, "0001", "ReplyAddr", "confirm@example.test");
  // One recipient suffices; 1 minute.
  P(group_, "0001", "Entry3", "mc,261,t,1,1");
  // Nothing to confirm ahead of it.
  P(group_, "0002", "Entry0", "mc,261,t,1,0");
  // Every recipient, waiting time 0: over at the first check.
  P(group_, "0001", "Entry4", "mc,261,t,0,0");
  Start();
  KorvMrb a = Ask(NetBlock(0, 500));
  ASSERT_EQ(a.mrb_rcode, 0) << Log();
  const int id = a.mrb_mdnid;
  ASSERT_GT(id, 0);
  // The service marks the mail entry sent.
  ASSERT_NE(KORSetNotifyend(500, "taro", 0, 2, 0), 0);

  KorvMrb c = NetBlock(3, 500);
  c.mrb_type = KORV_MRB_MAILCONFIRM;
  ASSERT_TRUE(Write(c));
  EXPECT_TRUE(Quiet(700)) << "waits for a confirmation";
  // A notice for a record nobody waits for is ignored.
  ASSERT_NE(MDNINF_Inform_Service(static_cast<uint32_t>(id + 100)), 0);
  EXPECT_TRUE(LogHas("not waitted"));
  // The recipient confirms through the web page; the disposition service tells the daemon.
  ASSERT_NE(UpdMailStatus(static_cast<uint32_t>(id), 500, MLCF_KEEP, 1, MLCF_OPEN_BY_WEB, "taro@example.test"), 0);
  ASSERT_NE(MDNINF_Inform_Service(static_cast<uint32_t>(id)), 0);
  KorvMrb r{};
  ASSERT_TRUE(Read(r, 10000)) << Log();
  EXPECT_EQ(r.mrb_type, KORV_MRB_MAILCONFIRM);
  EXPECT_EQ(r.mrb_rcode, 0);
  EXPECT_EQ(r.mrb_result, 0);
  EXPECT_EQ(r.mrb_nstkid, 500);
  EXPECT_EQ(r.mrb_entryno, 3);
  EXPECT_EQ(korv::records::FieldText(r.mrb_text.callin.caller), "taro");
  EXPECT_EQ(korv::records::FieldText(r.mrb_text.callin.reason), "taro@example.test");

  // No earlier mail item: answered at once with 229.
  KorvMrb n = NetBlock(0, 501);
  (void)korv::records::SetFieldText(n.mrb_netid, "0002");
  n.mrb_type = KORV_MRB_MAILCONFIRM;
  r = Ask(n);
  EXPECT_EQ(r.mrb_rcode, 0);
  EXPECT_EQ(r.mrb_result, 229);
  EXPECT_EQ(MrbText(r), "確認するメールがありません。");

  // A second notification whose mail is never confirmed: time-out 228.
  a = Ask(NetBlock(0, 502));
  ASSERT_EQ(a.mrb_rcode, 0);
  ASSERT_NE(KORSetNotifyend(502, "taro", 0, 2, 0), 0);
  c = NetBlock(4, 502);
  c.mrb_type = KORV_MRB_MAILCONFIRM;
  ASSERT_TRUE(Write(c));
  ASSERT_TRUE(Read(r, 10000)) << Log();
  EXPECT_EQ(r.mrb_rcode, -1);
  EXPECT_EQ(r.mrb_result, 228);
  EXPECT_EQ(r.mrb_nstkid, 502);
}

// The daemon's notices of a stored and an updated record reach a viewer's
// notice threads through a real updater, in order.
TEST_F(MailTest, TheDaemonsNoticesReachAViewerThroughTheUpdater) {
  P(group_, "0001", "UseMailConfirm", "1");
  P(group_, "0001", "ConfirmReply", "1");
  P(group_, "0001", "ReplyAddr", "confirm@example.test");
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::Null();
  auto updater = korv::Process::Spawn({korv::test::BuiltProgram("mailconfupd").string()}, so);
  ASSERT_TRUE(updater);
  struct Recorder : korv::mailconfvw::IMailVwSink {
    korv::mailconfvw::TKorvVwQue que;
    std::mutex lock;
    std::vector<MailConfNotice> got;
    void DoUpdEchRecord() override {
      std::lock_guard<std::mutex> hold(lock);
      for (const auto& n : que.Take(que.Count())) got.push_back(n);
    }
    void DoUpdAllRecord() override { que.Take(que.Count()); }
    void EndProcess(bool, const std::string&) override {}
    std::vector<MailConfNotice> Got() {
      std::lock_guard<std::mutex> hold(lock);
      return got;
    }
  } viewer;
  korv::mailconfvw::TKorvVwQue out;
  korv::mailconfvw::NoticeThreadsConfig cfg = korv::mailconfvw::ViewerEventNames(::getpid());
  cfg.recvQue = &viewer.que;
  cfg.sendQue = &out;
  cfg.tempFolder = (Install() / "temp").string();
  korv::mailconfvw::TMailVwNoticeThreads threads(cfg, viewer);
  ASSERT_TRUE(threads.Start());
  // Registered once a probe comes through.
  const auto probed = [&] {
    for (const auto& n : viewer.Got())
      if (n.dwRequest == 1 && n.dwID == 999999) return true;
    return false;
  };
  for (int i = 0; i < 100 && !probed(); ++i) {
    MailConfNotice probe{1, 999999};
    korv::MailslotWrite(MLCF_VIEWER_MAILSLOT, std::string_view(reinterpret_cast<const char*>(&probe), sizeof probe));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(probed());
  Start();
  KorvMrb a = Ask(NetBlock(0, 500));
  ASSERT_EQ(a.mrb_rcode, 0) << Log();
  const int id = a.mrb_mdnid;
  ASSERT_GT(id, 0) << Log();
  KorvMrb b = Ask(NetBlock(0, 500));  // the same notification: the record updated
  ASSERT_EQ(b.mrb_mdnid, id) << Log();
  std::vector<MailConfNotice> mine;
  for (int i = 0; i < 100; ++i) {
    mine.clear();
    for (const auto& n : viewer.Got())
      if (n.dwID == id) mine.push_back(n);
    if (mine.size() >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(mine.size(), 2u) << Log();
  EXPECT_EQ(mine[0].dwRequest, 0);  // stored
  EXPECT_EQ(mine.back().dwRequest, 1);  // updated
  for (size_t i = 1; i < mine.size(); ++i) EXPECT_EQ(mine[i].dwRequest, 1) << i;
  threads.Stop();
  updater->Terminate(5000);
}

// A viewer marks the mail opened: its notice on the service pipe ends the
// daemon's wait, as the disposition service's does; the daemon's own
// notices of the stored record reach the viewers' mailslot.
TEST_F(MailTest, AViewersNoticeEndsTheWaitForItsConfirmation) {
  P(group_, "0001", "UseMailConfirm", "1");
  P(group_, "0001", "ConfirmReply", "1");
  P(group_, "0001", "ReplyAddr", "confirm@example.test");
  P(group_, "0001", "Entry3", "mc,261,t,1,1");
  auto slot = korv::MailslotServer::Create(MLCF_VIEWER_MAILSLOT, 64);
  ASSERT_TRUE(slot);
  Start();
  KorvMrb a = Ask(NetBlock(0, 500));
  ASSERT_EQ(a.mrb_rcode, 0) << Log();
  const int id = a.mrb_mdnid;
  ASSERT_GT(id, 0);
  MailConfNotice n{};
  size_t got = 0;
  ASSERT_EQ(slot->Read(&n, sizeof n, &got, 10000), korv::PipeStatus::Ok);
  EXPECT_EQ(n.dwRequest, 0);  // stored
  EXPECT_EQ(n.dwID, id);
  ASSERT_NE(KORSetNotifyend(500, "taro", 0, 2, 0), 0);
  KorvMrb c = NetBlock(3, 500);
  c.mrb_type = KORV_MRB_MAILCONFIRM;
  ASSERT_TRUE(Write(c));
  EXPECT_TRUE(Quiet(700)) << "waits for a confirmation";

  // The viewer's command: the record marked opened by hand, the change queued and sent.
  ASSERT_NE(UpdMailStatus(static_cast<uint32_t>(id), 500, MLCF_KEEP, 1, MLCF_OPEN_BY_HAND, nullptr), 0);
  struct NoWindow : korv::mailconfvw::IMailVwSink {
    void DoUpdEchRecord() override {}
    void DoUpdAllRecord() override {}
    void EndProcess(bool, const std::string&) override {}
  } sink;
  korv::mailconfvw::TKorvVwQue out;
  out.Add({korv::mailconfvw::kNoticeChanged, id});
  korv::mailconfvw::NoticeThreadsConfig cfg = korv::mailconfvw::ViewerEventNames(::getpid());
  cfg.sendQue = &out;
  cfg.tempFolder = (Install() / "temp").string();
  korv::mailconfvw::TMailVwNoticeThreads threads(cfg, sink);
  threads.SendQueued();
  KorvMrb r{};
  ASSERT_TRUE(Read(r, 10000)) << Log();
  EXPECT_EQ(r.mrb_type, KORV_MRB_MAILCONFIRM);
  EXPECT_EQ(r.mrb_rcode, 0);
  EXPECT_EQ(r.mrb_nstkid, 500);
  EXPECT_TRUE(LogHas("dwRequest=1 dwID=" + std::to_string(id))) << Log();
}

TEST_F(MailTest, AgentMailsGoToTheOutBox) {
  const fs::path box = Install() / "msgbox";
  fs::create_directories(box / "OutBox");
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Mail\\Path", "MsgBoxPath", box.string()));
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Mail\\Path\\MsgBoxFile\\OutBox", "FolderName", "OutBox"));
  const fs::path second = Install() / "data/b.txt";
  WriteCp932(msg_, "SUB:Alarm ~notifynumber~\nSubject:Two\nSubject: Three\n\nbody ~notifynumber~\n");
  WriteCp932(second, "second file\n");
  Start();
  KorvMrb m = NetBlock(0, 601);
  m.mrb_type = KORV_MRB_AGENT;
  m.mrb_addinfo = 1;
  korv::test::PutField(m.mrb_notifyinfo.MailFile, "%s+%s", msg_.c_str(), second.c_str());
  KorvMrb a = Ask(m);
  ASSERT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log();
  std::vector<fs::path> mails;
  for (const auto& e : fs::directory_iterator(box / "OutBox")) mails.push_back(e.path());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].extension(), ".txt");
  EXPECT_EQ(mails[0].filename().string().rfind("KP", 0), 0u);
  EXPECT_EQ(ReadFileBytes(mails[0]),
            "To: taro@example.test,taro3@example.test\r\nSubject: Alarm 601\r\nSubject: Two\r\nSubject: Three\r\n"
            "\r\nbody 601\r\nsecond file\r\n");
  EXPECT_TRUE(sink_->Messages(0, 200).empty()) << "the agent sends it, not the daemon";

  // Message files without an empty line still give the mail a body: the
  // header part ends at the first line that is no header field.
  struct Case {
    const char* file;
    const char* mail;
  };
  for (const Case& c : {Case{"SUB:Alarm\ndisk C: low\n", "Subject: Alarm\r\n\r\ndisk C: low\r\n"},
                        Case{"機器監視からの通知です。\nDisk:full\n", "\r\n機器監視からの通知です。\r\nDisk:full\r\n"},
                        Case{"Subject: Alarm\n_$MsgBox: on\n", "Subject: Alarm\r\n_$MsgBox: on\r\n\r\n"},
                        // text first, an empty line later: no header part at all
                        Case{"通知です。\n次のメール\n\n差出人: x\n", "\r\n通知です。\r\n次のメール\r\n\r\n差出人: x\r\n"}}) {
    fs::remove(mails[0]);
    WriteCp932(msg_, c.file);
    (void)korv::records::SetFieldText(m.mrb_notifyinfo.MailFile, msg_.c_str());
    ASSERT_EQ(Ask(m).mrb_rcode, 0) << c.file << Log();
    mails.clear();
    for (const auto& e : fs::directory_iterator(box / "OutBox")) mails.push_back(e.path());
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(korv::codec::TextFromCp932(ReadFileBytes(mails[0])),
              std::string("To: taro@example.test,taro3@example.test\r\n") + c.mail)
        << c.file;
  }

  // A missing message file: 220 and nothing handed to the agent.
  korv::test::PutField(m.mrb_notifyinfo.MailFile, "%s",
                (Install() / "data/none.txt").c_str());
  a = Ask(m);
  EXPECT_EQ(a.mrb_result, 220);
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(box / "OutBox")) n += e.is_regular_file();
  EXPECT_EQ(n, 1u);
  // Entry of another medium.
  m = NetBlock(1, 602);
  m.mrb_type = KORV_MRB_AGENT;
  EXPECT_EQ(Ask(m).mrb_result, 213);
}

}  // namespace
}  // namespace ldtest
