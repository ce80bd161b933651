// The mail sender program run as a process: smtpsendlib to an aiosmtpd sink,
// mails read back with Python's email package, cabinets listed by gcab.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "korv/codec.h"
#include "korv/mailslot.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/peopletexts.h"
#include "korvmail/boxes.h"
#include "logcore.h"
#include "mailconflib.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

std::string Sjis(const char* u) { return korv::codec::TextToCp932(u); }
bool Has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

class MailSendCmd : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::MailSendsUnlocked());
    korv::mail::SetRegDword("Mail\\Config", "ConnectTimeOut", 3000);
    korv::mail::SetRegDword("Mail\\Config", "MailRetryInterval", 0);
    sink_ = korv::test::SmtpSink::Start(Install().parent_path() / "sink");
    ASSERT_TRUE(sink_);
    net_ = (Install() / "service/lib/Network/network.dat").string();
    fs::create_directories(fs::path(net_).parent_path());
    korv::profile::WriteString(net_, "MailServer", "Use", "1");
    korv::profile::WriteString(net_, "MailServer", "MServCount", "1");
    korv::profile::WriteString(net_, "MServEntry_0", "SMTPServer", "127.0.0.1");
    korv::profile::WriteString(net_, "MServEntry_0", "SMTPPort", std::to_string(sink_->Port()));
    korv::profile::WriteString(net_, "MServEntry_0", "From", "Korvane");
    korv::profile::WriteString(net_, "MServEntry_0", "Address", "korvane@example.test");
    korv::profile::WriteString(net_, "MServEntry_0", "SMTPProtocol", "1");
    work_ = Install() / "work";
    fs::create_directories(work_);
  }
  // The run's exit code; what it said on standard error in Said().
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), korv::test::BuiltProgram("mailsendcmd").string());
    korv::SpawnOptions o;
    o.stderrSpec = korv::StdioSpec::ToFile(work_ / "stderr");
    o.stdoutSpec = korv::StdioSpec::ToFile(work_ / "stdout");
    auto p = korv::Process::Spawn(args, o);
    EXPECT_TRUE(p);
    auto st = p->Wait(60000);
    EXPECT_TRUE(st);
    return st ? st->code : -1;
  }
  std::string Said() const { return ReadFileBytes(work_ / "stderr"); }
  std::string W(const std::string& name, const std::string& content) {
    WriteFileBytes(work_ / name, content);
    return (work_ / name).string();
  }
  std::string PublicLog() { return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("SendMail"))); }
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::string net_;
  fs::path work_;
};

TEST_F(MailSendCmd, MailWithTextsAttachmentsAndANoteOnAMissingOne) {
  std::string f1 = W("m1.txt", "Subject: " + Sjis("ファイルの件名") + "\r\nX-Ignored: 1\r\n\r\n" + Sjis("本文です ~date~") + "\r\n");
  std::string f2 = W("m2.txt", Sjis("二つ目 ~nosuchvar~ ~ComputerName~") + "\n");
  std::string a1 = W("report.bin", std::string("\x00\x01\x02binary", 9));
  ASSERT_EQ(Run({"-t", "taro@example.test", "-r", "notify@korvane.test", "-f", f1 + "+" + f2, "-a",
                 a1 + "+" + (work_ / "missing.dat").string(), "-c", "ls", "-h", "first;second"}),
            0);
  auto msgs = sink_->Messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  auto mail = korv::test::PyReadMail(msgs[0]);
  EXPECT_TRUE(Has(mail, "H Subject: ファイルの件名")) << ReadFileBytes(msgs[0]);
  EXPECT_TRUE(Has(mail, "H To: taro@example.test"));
  EXPECT_TRUE(Has(mail, "H From: notify@korvane.test"));
  EXPECT_TRUE(Has(mail, "B _$Command_Execution[ls]"));
  EXPECT_TRUE(Has(mail, "B first"));
  EXPECT_TRUE(Has(mail, "B second"));
  bool dated = false, unknownKept = false;
  for (const auto& l : mail) {
    if (l.rfind("B 本文です 20", 0) == 0) dated = true;
    if (l.rfind("B 二つ目 ~nosuchvar~ ", 0) == 0 && l.find("~ComputerName~") == std::string::npos) unknownKept = true;
  }
  EXPECT_TRUE(dated);
  EXPECT_TRUE(unknownKept);
  EXPECT_EQ(std::count_if(mail.begin(), mail.end(), [](const std::string& l) { return l.rfind("H X-Ignored", 0) == 0; }), 0);
  EXPECT_TRUE(Has(mail, "A report.bin 9"));
  std::string noteLine;
  for (const auto& l : mail)
    if (l.rfind("A eaf", 0) == 0) noteLine = l;
  EXPECT_FALSE(noteLine.empty());
  EXPECT_NE(PublicLog().find("〇,taro@example.test"), std::string::npos);
  // The working files are gone.
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
}

// Japanese and ASCII in the subject (given by option or in the file) and
// in the sender's name: a strict reader finds no fault and decodes them back.
TEST_F(MailSendCmd, EveryMailIsWellFormedForAStrictReader) {
  korv::profile::WriteString(net_, "MServEntry_0", "From", "Korvane 監視");
  const std::string longLine = "L" + std::string(1500, 'x') + "E";
  struct Case {
    std::vector<std::string> args;
    std::string subject, from, to;
  } cases[] = {
      {{"-t", "taro@example.test", "-s", "件名 テスト subject 1件", "-f",
        W("s1.txt", Sjis("本文です。") + "\r\n" + longLine + "\r\n")},
       "件名 テスト subject 1件", "Korvane 監視 <korvane@example.test>", "taro@example.test"},
      {{"-t", "jiro@example.test", "-r", "notify@korvane.test", "-f",
        W("s2.txt", "Subject: " + Sjis("ファイル の件名 disk C: 残り 1%") + "\r\n\r\n" + Sjis("本文") + "\r\n"), "-a",
        W("a.txt", "alpha\r\n")},
       "ファイル の件名 disk C: 残り 1%", "notify@korvane.test", "jiro@example.test"},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.args), 0) << c.subject;
    auto msgs = sink_->Messages(++n);
    ASSERT_EQ(msgs.size(), n);
    EXPECT_EQ(korv::test::StrictMailFaults(msgs[n - 1]), std::vector<std::string>{}) << ReadFileBytes(msgs[n - 1]);
    auto mail = korv::test::PyReadMail(msgs[n - 1]);
    EXPECT_TRUE(Has(mail, "H Subject: " + c.subject)) << testing::PrintToString(mail);
    EXPECT_TRUE(Has(mail, "H From: " + c.from)) << testing::PrintToString(mail);
    EXPECT_TRUE(Has(mail, "H To: " + c.to)) << testing::PrintToString(mail);
  }
  EXPECT_TRUE(Has(korv::test::PyReadMail(sink_->Messages(1)[0]), "B " + longLine)) << "the long line arrives whole";
}

// An attachment keeps its name, Japanese or with a quote, for a reader of the
// RFCs; a file named in the product's own code page (CP932 bytes) is
// labelled with that charset, not as UTF-8.
TEST_F(MailSendCmd, AttachmentNamesArriveWhole) {
  const struct {
    std::string file, shown;
  } names[] = {{"報告 1.txt", "報告 1.txt"},
               {"plain.txt", "plain.txt"},
               {"say \"hi\".txt", "say \"hi\".txt"},
               {Sjis("報告書.txt"), "報告書.txt"}};
  size_t n = 0;
  for (const auto& name : names) {
    ASSERT_EQ(Run({"-t", "taro@example.test", "-s", "names", "-a", W(name.file, "alpha\r\n")}), 0) << name.shown;
    auto msgs = sink_->Messages(++n);
    ASSERT_EQ(msgs.size(), n);
    EXPECT_EQ(korv::test::StrictMailFaults(msgs[n - 1]), std::vector<std::string>{}) << ReadFileBytes(msgs[n - 1]);
    EXPECT_TRUE(Has(korv::test::PyReadMail(msgs[n - 1]), "A " + name.shown + " 7"))
        << testing::PrintToString(korv::test::PyReadMail(msgs[n - 1]));
  }
  EXPECT_NE(ReadFileBytes(sink_->Messages(n)[n - 1]).find("filename*=Shift_JIS''%95%F1%8D%90%8F%91.txt"),
            std::string::npos);
}

// A new installation before the service has ever run has no service copy
// of the network settings: the site's own file (lib/Network) is the one
// mailsendcmd reads, as the service would copy it.
TEST(MailSendCmdFresh, MailsBeforeTheServiceEverRan) {
  korv::test::TempInstallation inst;
  auto sink = korv::test::SmtpSink::Start(inst.Base() / "sink");
  ASSERT_TRUE(sink);
  ASSERT_FALSE(fs::exists(inst.Install() / "service/lib/Network/network.dat"));
  ASSERT_TRUE(korv::test::UseMailSink(inst.Install(), sink->Port()));
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("mailsendcmd").string(), "-t", "taro@example.test", "-s",
                                 "first mail", "-c", "echo hi"});
  ASSERT_TRUE(p);
  auto st = p->Wait(60000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  auto msgs = sink->Messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  const auto mail = korv::test::PyReadMail(msgs[0]);
  EXPECT_TRUE(Has(mail, "H From: Korvane <korvane@localhost>")) << testing::PrintToString(mail);
  EXPECT_TRUE(Has(mail, "B _$Command_Execution[echo hi]")) << testing::PrintToString(mail);
  EXPECT_FALSE(fs::exists(inst.Install() / "service/lib/Network/network.dat")) << "the site's file is only read";
}

TEST_F(MailSendCmd, CabinetOfAllAttachments) {
  std::string a1 = W("a.txt", "alpha\r\n"), a2 = W("b.txt", "beta beta\r\n");
  ASSERT_EQ(Run({"-t", "taro@example.test", "-s", "cab", "-a", a1 + "+" + a2, "-b", "-d"}), 0);
  auto msgs = sink_->Messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  // Python takes the cabinet out; gcab lists it.
  const fs::path cab = Install() / "got.cab";
  std::string py = "import sys,email,email.policy\nm=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
                   "for p in m.walk():\n  if p.get_filename() and p.get_filename().endswith('.cab'):\n    open(sys.argv[2],'wb').write(p.get_payload(decode=True))\n";
  WriteFileBytes(Install() / "x.py", py);
  korv::SpawnOptions so;
  auto p = korv::Process::Spawn({korv::test::Python(), (Install() / "x.py").string(), msgs[0].string(), cab.string()}, so);
  ASSERT_TRUE(p);
  p->Wait(20000);
  ASSERT_TRUE(fs::exists(cab));
  korv::SpawnOptions lo;
  lo.stdoutSpec = korv::StdioSpec::ToFile(Install() / "list.txt");
  auto g = korv::Process::Spawn({"gcab", "-l", cab.string()}, lo);
  ASSERT_TRUE(g);
  g->Wait(20000);
  std::string list = ReadFileBytes(Install() / "list.txt");
  EXPECT_NE(list.find("a.txt"), std::string::npos) << list;
  EXPECT_NE(list.find("b.txt"), std::string::npos) << list;
  // -d deleted the inputs.
  EXPECT_FALSE(fs::exists(a1));
  EXPECT_FALSE(fs::exists(a2));
}

TEST_F(MailSendCmd, ConfirmationRecordAndViewerNotice) {
  MailStatusRec r{};
  r.AcceptID = 300;
  r.OpenStatus = 1;
  ASSERT_EQ(SetMailStatus(&r), 1);
  const std::string id = std::to_string(r.ID);
  fs::path box = Install() / "mail" / "SendErrMail";
  fs::create_directories(box);
  WriteFileBytes(box / ("MSER_300_" + id + ".txt"), "saved");
  WriteFileBytes(box / ("DSNM_300_" + id + ".txt"), "saved");
  auto slot = korv::MailslotServer::Create(MLCF_SENDCMD_MAILSLOT, 64);
  ASSERT_TRUE(slot);
  std::string f = W("l.txt", "From: notify@korvane.test\r\nReply-To: notify@korvane.test\r\nSubject: s\r\n\r\nbody\r\n");
  ASSERT_EQ(Run({"-l", "-m", id, "-n", "300", "-t", "taro@example.test", "-f", f}), 0);
  MailStatusRec g{};
  g.ID = r.ID;
  ASSERT_EQ(GetMailStatus(&g), 1);
  EXPECT_EQ(g.SendStatus, MLCF_SEND_SENT);
  EXPECT_EQ(g.OpenStatus, 1);  // a confirmation is not undone
  MailConfNotice n{};
  size_t got = 0;
  ASSERT_EQ(slot->Read(&n, sizeof n, &got, 5000), korv::PipeStatus::Ok);
  EXPECT_EQ(n.dwRequest, 1);
  EXPECT_EQ(n.dwID, static_cast<int32_t>(r.ID));
  EXPECT_FALSE(fs::exists(box / ("MSER_300_" + id + ".txt")));
  EXPECT_FALSE(fs::exists(box / ("DSNM_300_" + id + ".txt")));
  auto mail = korv::test::PyReadMail(sink_->Messages(1).at(0));
  EXPECT_TRUE(Has(mail, "H Reply-To: notify@korvane.test"));
  // The Message-ID the mail went out with is kept beside the record.
  const std::string raw = ReadFileBytes(sink_->Messages(1).at(0));
  const size_t at = raw.find("Message-ID: ");
  ASSERT_NE(at, std::string::npos) << raw;
  const std::string sentId = raw.substr(at + 12, raw.find_first_of("\r\n", at) - at - 12);
  EXPECT_EQ(CheckMailStatusMessageID(r.ID, sentId.c_str()), 1) << sentId;
  EXPECT_EQ(CheckMailStatusMessageID(r.ID, "<other@korvane.test>"), 0);
}

TEST_F(MailSendCmd, CommandLineErrorsAndFailedSending) {
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(Run({"-t", "a@example.test", "-t", "b@example.test"}), 1);
  EXPECT_EQ(Run({"-t", "a@example.test", "-x"}), 1);
  EXPECT_EQ(Run({"-s", "line\r\nBcc: evil@example.test", "-t", "a@example.test"}), 1);
  EXPECT_EQ(Run({"-t", "a@example.test\nBcc: x@example.test"}), 1);
  EXPECT_EQ(Run({"-t"}), 1);
  EXPECT_EQ(Run({"-t", "-s"}), 1);
  EXPECT_EQ(Run({"stray"}), 1);
  EXPECT_TRUE(sink_->Messages().empty());

  // Nobody takes the mail: three tries, exit 2, the record says so.
  korv::profile::WriteString(net_, "MServEntry_0", "SMTPPort", std::to_string(korv::test::FreePort()));
  MailStatusRec r{};
  r.AcceptID = 7;
  ASSERT_EQ(SetMailStatus(&r), 1);
  std::string f = W("x.txt", "x\r\n");
  ASSERT_EQ(Run({"-t", "nobody@example.test", "-f", f, "-l", "-m", std::to_string(r.ID), "-n", "7"}), 2);
  MailStatusRec g{};
  g.ID = r.ID;
  ASSERT_EQ(GetMailStatus(&g), 1);
  EXPECT_EQ(g.SendStatus, MLCF_SEND_ERROR);
  EXPECT_NE(PublicLog().find("×,nobody@example.test"), std::string::npos);
  std::string dbg = ReadFileBytes(korv::logcore::LogFilePath("System", "smaildbg.log"));
  size_t tries = 0;
  for (size_t at = dbg.find("SendMail: Func_SMTP_MailSend Error"); at != std::string::npos;
       at = dbg.find("SendMail: Func_SMTP_MailSend Error", at + 1))
    ++tries;
  EXPECT_EQ(tries, 3u);
}

// Recipient by recipient: every address a server takes has the mail once,
// an address refused for good is named with the reply and never tried
// again, one refused for now is tried again alone under the same
// Message-ID.
TEST_F(MailSendCmd, EachAddressGetsTheMailOnceAndTheRefusedAreNamed) {
  struct Case {
    const char* what;
    std::vector<std::string> sinkArgs;
    std::string to;
    int code;
    std::vector<std::string> envelopes;  // the recipients of each stored mail
    std::string named;                   // a SendMail.log line, or empty
    size_t tries;                        // the failed attempts in the debug log
  } cases[] = {
      // one refused ends the run non-zero, the other has the mail
      {"550 for one", {"r1@example.test"}, "a1@example.test,r1@example.test", 2, {"a1@example.test"},
       "×,r1@example.test,550 5.1.1 <r1@example.test>: Recipient address rejected: User unknown", 0},
      {"451 once for one", {"--tempfail=t2@example.test:1"}, "a2@example.test,t2@example.test", 0,
       {"a2@example.test", "t2@example.test"}, "", 1},
      {"two a transaction", {"--max-rcpts=2"}, "a3@example.test,b3@example.test,c3@example.test", 0,
       {"a3@example.test,b3@example.test", "c3@example.test"}, "", 0},
      {"550 for all", {"r4@example.test", "s4@example.test"}, "r4@example.test,s4@example.test", 2, {},
       "×,s4@example.test,550 5.1.1 <s4@example.test>", 0},
  };
  const std::string dbgPath = korv::logcore::LogFilePath("System", "smaildbg.log").string();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sink = korv::test::SmtpSink::Start(Install().parent_path() / ("sink" + std::to_string(++n)), c.sinkArgs);
    ASSERT_TRUE(sink);
    korv::profile::WriteString(net_, "MServEntry_0", "SMTPPort", std::to_string(sink->Port()));
    const size_t dbgBefore = ReadFileBytes(dbgPath).size();
    EXPECT_EQ(Run({"-t", c.to, "-s", c.what, "-f", W("each.txt", "body\r\n")}), c.code);
    const auto msgs = sink->Messages(c.envelopes.size());
    ASSERT_EQ(msgs.size(), c.envelopes.size());
    std::set<std::string> ids;
    for (size_t i = 0; i < msgs.size(); ++i) {
      std::string env = ReadFileBytes(fs::path(msgs[i]).replace_extension(".env"));
      env = env.substr(env.find('\n') + 1);
      std::string joined;
      for (char ch : env) joined += ch == '\n' ? ',' : ch;
      if (!joined.empty()) joined.pop_back();
      EXPECT_EQ(joined, c.envelopes[i]);
      for (const auto& l : korv::test::PyReadMail(msgs[i]))
        if (l.rfind("H Message-ID: ", 0) == 0) ids.insert(l);
    }
    if (!msgs.empty()) EXPECT_EQ(ids.size(), 1u) << "one Message-ID wherever the mail went";
    EXPECT_NE(PublicLog().find(std::string(c.code == 0 ? "〇," : "×,") + c.to), std::string::npos) << PublicLog();
    if (!c.named.empty()) EXPECT_NE(PublicLog().find(c.named), std::string::npos) << PublicLog();
    // the terminal names each recipient without the mail, or none
    if (!c.named.empty()) {
      const size_t from = c.named.find(',') + 1;
      const std::string who = c.named.substr(from, c.named.find(',', from) - from);
      EXPECT_NE(Said().find("mailsendcmd: " + who + ": refused by the mail server: 550 5.1.1"), std::string::npos)
          << Said();
    } else {
      EXPECT_EQ(Said(), "") << "a run that went well says nothing";
    }
    const std::string dbg = ReadFileBytes(dbgPath).substr(dbgBefore);
    size_t tries = 0;
    for (size_t at = dbg.find("SendMail: Func_SMTP_MailSend Error"); at != std::string::npos;
         at = dbg.find("SendMail: Func_SMTP_MailSend Error", at + 1))
      ++tries;
    EXPECT_EQ(tries, c.tries) << dbg;
  }
}

// Postfix refuses one of two recipients: the run ends non-zero, the
// terminal and the public log name the refused one with Postfix's reply,
// and the other has the mail.
TEST_F(MailSendCmd, TwoRecipientsOnePostfixRefusesEndsNonZeroNamingIt) {
  korv::test::PostfixInstance::Options po;
  po.smtpdPort = korv::test::FreePort();
  po.mailDomain = "korvane.test";
  po.refuse = {"gone@korvane.test"};
  korv::test::PostfixInstance pfx({}, po);
  ASSERT_TRUE(pfx.Start());
  korv::profile::WriteString(net_, "MServEntry_0", "SMTPPort", std::to_string(po.smtpdPort));
  EXPECT_EQ(Run({"-t", "here@korvane.test,gone@korvane.test", "-s", "two", "-f", W("two.txt", "body\r\n")}), 2);
  EXPECT_NE(Said().find("mailsendcmd: gone@korvane.test: refused by the mail server: 550 5.1.1"), std::string::npos)
      << Said();
  EXPECT_EQ(Said().find("here@korvane.test"), std::string::npos) << Said();
  EXPECT_NE(PublicLog().find("×,gone@korvane.test,550 5.1.1"), std::string::npos) << PublicLog();
  ASSERT_TRUE(korv::test::WaitFor([&] { return pfx.Delivered().size() == 1; }, std::chrono::seconds(30)))
      << pfx.MailLog();
  const std::string got = ReadFileBytes(pfx.Delivered()[0]);
  EXPECT_NE(got.find("here@korvane.test"), std::string::npos) << got;
}

// A server that stores the mail and closes the connection after its final
// dot without a reply: the mail is in doubt. It goes again only under its
// own Message-ID, and the terminal and the public log say the server may
// hold it.
TEST_F(MailSendCmd, AMailTheServerMayHoldGoesAgainOnlyUnderItsMessageId) {
  auto unruly = korv::test::UnrulyMailServer::Start(Install().parent_path() / "unruly", false);
  ASSERT_TRUE(unruly);
  unruly->Plan("dot hold");
  korv::profile::WriteString(net_, "MServEntry_0", "SMTPPort", std::to_string(unruly->Port()));
  EXPECT_EQ(Run({"-t", "held@example.test", "-s", "held", "-f", W("held.txt", "body\r\n")}), 2);
  const auto held = unruly->Stored(1);
  ASSERT_GE(held.size(), 1u);
  std::set<std::string> ids;
  for (const auto& m : held)
    for (const auto& l : korv::test::PyReadMail(m))
      if (l.rfind("H Message-ID: ", 0) == 0) ids.insert(l);
  EXPECT_EQ(ids.size(), 1u) << "every copy under one Message-ID";
  const std::string id = ids.empty() ? std::string() : ids.begin()->substr(14);
  EXPECT_NE(Said().find("mailsendcmd: held@example.test: in doubt, the server may hold the mail (Message-ID " + id +
                        "): 127.0.0.1:" + std::to_string(unruly->Port()) +
                        ": the connection closed before the reply to the end of the mail; the server may hold the mail"),
            std::string::npos)
      << Said();
  EXPECT_NE(PublicLog().find("×,held@example.test,127.0.0.1:" + std::to_string(unruly->Port()) +
                             ": the connection closed before the reply to the end of the mail; the server may hold "
                             "the mail"),
            std::string::npos)
      << PublicLog();
}

// The docs page is the program's: its usage block is what --help prints,
// each of its forms runs and mails as documented, and its exit code table
// names the codes the usage names.
TEST_F(MailSendCmd, TheDocsPageFormsRunAndItsUsageIsTheProgramsOwn) {
  const std::string page = ReadFileBytes(fs::path(KORV_SOURCE_DIR) / "docs/commands/mailsendcmd.md");
  ASSERT_FALSE(page.empty());
  // The indented lines of a section's first code block.
  auto block = [&](const std::string& section) {
    std::vector<std::string> lines;
    size_t at = page.find("\n## " + section + "\n");
    if (at == std::string::npos) return lines;
    std::istringstream in(page.substr(at + section.size() + 5));
    std::string l;
    bool inBlock = false;
    while (std::getline(in, l)) {
      if (l.rfind("    ", 0) == 0) {
        inBlock = true;
        lines.push_back(l.substr(4));
      } else if (inBlock && !l.empty()) {
        break;
      } else if (l.rfind("## ", 0) == 0) {
        break;
      }
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  };
  std::string usage;
  for (const auto& l : block("Usage")) usage += l + "\n";
  ASSERT_EQ(Run({"--help"}), 0);
  EXPECT_EQ(ReadFileBytes(work_ / "stdout"), usage);
  // Each exit code of the table is named in the usage.
  for (const char* code : {"| 0 |", "| 1 |", "| 2 |", "| 3 |"}) EXPECT_NE(page.find(code), std::string::npos) << code;
  for (const char* code : {"0 every", "1 bad", "2 not every", "3 out of memory"})
    EXPECT_NE(usage.find(code), std::string::npos) << code;

  MailStatusRec rec{};
  rec.AcceptID = 11;
  ASSERT_EQ(SetMailStatus(&rec), 1);
  const std::vector<std::string> forms = block("Forms");
  ASSERT_GE(forms.size(), 5u);
  size_t mails = 0;
  for (size_t k = 0; k < forms.size(); ++k) {
    SCOPED_TRACE(forms[k]);
    // Each placeholder by a value, each bracketed option given.
    std::vector<std::string> args;
    std::istringstream words(forms[k]);
    std::string w, last;
    words >> w;  // the program
    ASSERT_EQ(w, "mailsendcmd");
    const std::string file = W("form" + std::to_string(k) + ".txt", "To: file@example.test\r\nSubject: form\r\n\r\nform body\r\n");
    const std::string second = W("form" + std::to_string(k) + "b.txt", "second text\r\n");
    while (words >> w) {
      std::string v = w;
      v.erase(std::remove(v.begin(), v.end(), '['), v.end());
      v.erase(std::remove(v.begin(), v.end(), ']'), v.end());
      if (v == "<to>,<to>...") v = "f" + std::to_string(k) + "a@example.test,f" + std::to_string(k) + "b@example.test";
      else if (v == "<to>") v = "f" + std::to_string(k) + "@example.test";
      else if (v == "<from>") v = "notify@korvane.test";
      else if (v == "<subject>") v = "form " + std::to_string(k);
      else if (v == "<file>+<file>...") v = last == "-a" ? W("att.bin", "attached\r\n") + "+" + second : file + "+" + second;
      else if (v == "<file>") v = file;
      else if (v == "<command>") v = "ls";
      else if (v == "<text>") v = "first;second";
      else if (v == "<number>") v = std::to_string(last == "-m" ? rec.ID : rec.AcceptID);
      ASSERT_EQ(v.find('<'), std::string::npos) << "a placeholder the test does not know: " << w;
      args.push_back(v);
      last = v;
    }
    EXPECT_EQ(Run(args), 0) << Said();
    ASSERT_EQ(sink_->Messages(++mails).size(), mails);
    const auto read = korv::test::PyReadMail(sink_->Messages(mails).back());
    EXPECT_TRUE(std::any_of(read.begin(), read.end(), [](const std::string& l) { return l.rfind("H To: ", 0) == 0; }));
  }
}

TEST_F(MailSendCmd, AttachfileReadsOnlyInstallationFiles) {
  fs::create_directories(Install() / "data");
  WriteFileBytes(Install() / "data" / "inc.txt", "included text");
  WriteFileBytes(Install().parent_path() / "secret.txt", "secret text");
  std::string f = W("v.txt", "A:~attachfile:" + (Install() / "data" / "inc.txt").string() + "~\r\nB:~attachfile:" +
                                 (Install().parent_path() / "secret.txt").string() + "~\r\n");
  ASSERT_EQ(Run({"-t", "a@example.test", "-f", f}), 0);
  std::string raw = ReadFileBytes(sink_->Messages(1).at(0));
  EXPECT_NE(raw.find("A:included text"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("secret text"), std::string::npos);
  // An attachfile without its closing tilde fails the build.
  std::string bad = W("bad.txt", "~attachfile:/etc/hostname\r\n");
  EXPECT_EQ(Run({"-t", "a@example.test", "-f", bad}), 2);
}

// The table of texts by -s and -r and in body files written on Linux
// (UTF-8) and of the product (CP932): each arrives whole, read by Python's
// email and glibc's iconv without a fault, never with '?'.
TEST_F(MailSendCmd, EveryTextArrivesWholeFromTheCommandLineAndFromFilesOfEitherCodePage) {
  size_t n = 0;
  for (const auto& t : korv::test::PeopleTexts()) {
    SCOPED_TRACE(t.text.substr(0, 30));
    std::string cp932;
    const bool holds = korv::codec::ExactToCp932(t.text + "\r\n", cp932);
    std::vector<std::string> bodies = {W("u" + std::to_string(n) + ".txt", t.text + "\n")};
    // A sender's name of one encoded word: Python's reader of an address
    // keeps a blank between two words of a name that RFC 2047 drops.
    const std::string name = t.text.size() <= 30 ? t.text : "監視 サーバ";
    if (holds) bodies.push_back(W("s" + std::to_string(n) + ".txt", cp932));
    for (const std::string& body : bodies) {
      ASSERT_EQ(Run({"-t", "taro@example.test", "-r", name + " <notify@korvane.test>", "-s", t.text, "-f", body}),
                0)
          << PublicLog();
      auto msgs = sink_->Messages(++n);
      ASSERT_EQ(msgs.size(), n);
      EXPECT_EQ(korv::test::StrictMailFaults(msgs.back()), std::vector<std::string>{}) << ReadFileBytes(msgs.back());
      auto mail = korv::test::PyReadMail(msgs.back());
      EXPECT_TRUE(Has(mail, "H Subject: " + t.text)) << ReadFileBytes(msgs.back());
      EXPECT_TRUE(Has(mail, "H From: " + name + " <notify@korvane.test>")) << ReadFileBytes(msgs.back());
      EXPECT_TRUE(Has(mail, "B " + t.text)) << ReadFileBytes(msgs.back());
      for (const auto& l : mail) EXPECT_EQ(l.find('?'), std::string::npos) << l;
    }
  }
}

}  // namespace
