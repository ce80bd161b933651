// Mail notices on their whole road across real processes, on an
// installation korvinit made: dialcmd (by hand or from the file monitor)
// hands in the request, korvanesvc runs alertcore, whose line daemon
// without a line mails it to an SMTP sink (aiosmtpd) on loopback; Python's
// email package reads what arrived, and the service's Message.log and the
// monitor's public log say what they did.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Kvfilemon.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "mailconflib.h"
#include "mdnlib.h"
#include "notifystacklib.h"

namespace {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using Strings = std::vector<std::string>;

class MailRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    program_ = Install() / "program";
    for (const char* name : {"korvanesvc", "alertcore", "linedaemon", "dialcmd"}) {
      fs::remove(program_ / name);  // a link into the build: never copied through
      fs::copy_file(BuiltProgram(name), program_ / name);
    }
    sink_ = korv::test::SmtpSink::Start(inst_->Base() / "sink");
    ASSERT_TRUE(sink_);
    // The site's mail server: the sink (the installation names none).
    ASSERT_TRUE(korv::test::UseSmtpSink(Install(), sink_->Port()));
    ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "userlib.dat", "[hanako]\r\nMailAddress1=hanako@example.test\r\n"));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }

  // A product text file: CP932 with CR LF.
  static void Cp932File(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  void Start() {
    std::string err;
    svc_ = korv::test::StartKorvanesvc(*inst_, &err);
    ASSERT_TRUE(svc_) << err;
    ASSERT_TRUE(WaitFor([&] { return SmainLog().find("main loop start.") != std::string::npos; },
                        std::chrono::seconds(60)))
        << SmainLog();
  }
  int Dialcmd(const Strings& args) {
    Strings argv = {(program_ / "dialcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnError err;
    auto p = korv::Process::Spawn(argv, {}, &err);
    return p ? korv::test::EndCode(*p, 60000) : -1;
  }
  // A file the request names, in the installation's temporary folder.
  std::string TempFile(const std::string& name, const std::string& bytes) {
    const fs::path p = Install() / "temp" / name;
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, bytes);
    return p.string();
  }
  // The n-th mail at the sink (or another), as Python's email package reads it.
  Strings Mail(size_t n) { return Mail(n, *sink_); }
  Strings Mail(size_t n, const korv::test::SmtpSink& sink) {
    const auto files = sink.Messages(n, 60000);
    EXPECT_GE(files.size(), n) << SmainLog() << MessageLog();
    if (files.size() < n) return {};
    EXPECT_EQ(korv::test::StrictMailFaults(files[n - 1]), Strings{}) << ReadFileBytes(files[n - 1]);
    return korv::test::PyReadMail(files[n - 1]);
  }
  // The processes running the program.
  static std::vector<pid_t> Pids(const fs::path& program) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (fs::read_symlink(e.path() / "exe", ec) == program) out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
  }
  static bool Has(const Strings& mail, const std::string& line) {
    return std::find(mail.begin(), mail.end(), line) != mail.end();
  }
  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(ReadFileBytes(p)); }
  std::string SmainLog() const { return Read(Install() / "log/smain.log"); }
  std::string MessageLog() const { return Read(Install() / "log/Message.log"); }
  bool MessageHas(const std::string& what) const {
    return WaitFor([&] { return MessageLog().find(what) != std::string::npos; }, std::chrono::seconds(60));
  }

  fs::path program_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> svc_;
};

// The attachment of -fa (the affix file the monitors pass) and of -fc each
// arrive as a part named by the file's base name, ASCII or Japanese (an
// RFC 2231 name), on a direct mail and on a net's mail item; a missing
// attachment is refused by dialcmd before the receipt, naming -fa; one that
// goes after the receipt (the request kept while the service was stopped)
// leaves the mail to go without it and is named beside the result in
// Message.log.
TEST_F(MailRoad, AttachmentsArriveAsNamedPartsAndAMissingOneIsNamed) {
  ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001", "[Settings]\r\n[0001]\r\nReNotify=1\r\nCount=1\r\nEntry0=hanako,2\r\n"));
  Start();
  const std::string body = TempFile("msg.txt", "Subject: disk alarm\r\n\r\ndisk C: low\r\n");
  const std::string ascii = TempFile("att.txt", "attached text\r\n");
  const std::string japanese = TempFile("報告書.txt", korv::codec::TextToCp932("障害報告\r\n"));
  const std::string picture = TempFile("TCP6EE79.jpg", std::string("\xff\xd8\xff\xe0 jpeg \x00\x01", 14));
  const std::string gone = (Install() / "temp" / "gone.jpg").string();
  struct Case {
    Strings args;
    Strings parts;  // "A <name> <size>" lines
  };
  const std::vector<Case> cases = {
      {{"-e", "a@example.test", "-fm", body, "-fa", ascii}, {"A att.txt 15"}},
      {{"-e", "b@example.test", "-fm", body, "-fc", japanese}, {"A 報告書.txt 10"}},
      {{"-e", "c@example.test", "-fm", body, "-fc", ascii, "-fa", picture}, {"A att.txt 15", "A TCP6EE79.jpg 14"}},
      {{"-ni", "001/0001", "-fm", body, "-fa", japanese}, {"A 報告書.txt 10"}},
      {{"-e", "d@example.test", "-fm", body, "-fa", gone}, {}},
      {{"-ni", "001/0001", "-fm", body, "-fc", ascii, "-fa", gone}, {"A att.txt 15"}},
  };
  ASSERT_EQ(Dialcmd({"-e", "d@example.test", "-fm", body, "-fa", gone}), 1);
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const bool goes = std::find(c.args.begin(), c.args.end(), gone) != c.args.end();
    if (goes) {
      // Taken while the file is there, with the line daemons held; gone
      // before they go on.
      TempFile("gone.jpg", "for a while");
      const std::vector<pid_t> daemons = Pids(program_ / "linedaemon");
      ASSERT_FALSE(daemons.empty());
      for (pid_t p : daemons) ::kill(p, SIGSTOP);
      const int code = Dialcmd(c.args);
      fs::remove(gone);
      for (pid_t p : daemons) ::kill(p, SIGCONT);
      ASSERT_EQ(code, 0);
    }
    if (!goes) {
      ASSERT_EQ(Dialcmd(c.args), 0);
    }
    const Strings mail = Mail(++n);
    EXPECT_TRUE(Has(mail, "H Subject: disk alarm")) << testing::PrintToString(mail);
    EXPECT_TRUE(Has(mail, "B disk C: low")) << testing::PrintToString(mail);
    Strings parts;
    for (const auto& l : mail)
      if (l.rfind("A ", 0) == 0) parts.push_back(l);
    EXPECT_EQ(parts, c.parts) << testing::PrintToString(mail);
  }
  EXPECT_TRUE(Has(Mail(2), "F 障害報告")) << "the text part is read in its own code page";
  ASSERT_TRUE(MessageHas("[d@example.test]へのメールによる通知が成功しました。 添付ファイル[" + gone + "]がありません。"))
      << MessageLog();
  ASSERT_TRUE(MessageHas("メール[hanako]への通知が成功しました。 添付ファイル[" + gone + "]がありません。"))
      << MessageLog();
  ASSERT_TRUE(MessageHas("[a@example.test]へのメールによる通知が成功しました。")) << MessageLog();
  EXPECT_EQ(MessageLog().find("[a@example.test]へのメールによる通知が成功しました。 添付"), std::string::npos)
      << MessageLog();
}

// A line longer than SMTP allows arrives as the one line it is, ASCII or
// Japanese, with a variable expanded in it, on a direct mail and on a net's
// mail item.
TEST_F(MailRoad, ALongLineArrivesWhole) {
  ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001", "[Settings]\r\n[0001]\r\nReNotify=1\r\nCount=1\r\nEntry0=hanako,2\r\n"));
  Start();
  const std::string ascii(1200, 'a');
  std::string japanese;
  while (japanese.size() < 600 * 3) japanese += "監";  // 600 characters, 1,200 octets in CP932
  ASSERT_EQ(korv::codec::TextToCp932(japanese).size(), 1200u);
  const std::string body =
      TempFile("long.txt", korv::codec::TextToCp932("Subject: long\r\n\r\nfirst\r\n" + ascii + "\r\n" + japanese +
                                                    "\r\n~ComputerName~ " + ascii + "\r\nlast\r\n"));
  size_t n = 0;
  for (const Strings& target : {Strings{"-e", "a@example.test"}, Strings{"-ni", "001/0001"}}) {
    SCOPED_TRACE(target[0]);
    Strings args = target;
    args.insert(args.end(), {"-fm", body});
    ASSERT_EQ(Dialcmd(args), 0);
    const Strings mail = Mail(++n);
    Strings lines;
    for (const auto& l : mail)
      if (l.rfind("B ", 0) == 0) lines.push_back(l.substr(2));
    ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(mail);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], ascii);
    EXPECT_EQ(lines[2], japanese);
    EXPECT_EQ(lines[3].size(), lines[3].find(' ') + 1 + ascii.size()) << "the expanded line stays whole";
    EXPECT_EQ(lines[4], "last");
  }
}

// A mail-confirmation item waiting for every recipient: the confirmation
// of the one mail, told by the disposition library as the web page and the
// reply reader tell it, ends the wait, and Message.log says so whole.
TEST_F(MailRoad, EveryRecipientConfirmedIsSaidWhole) {
  // Every recipient (condition 0), waiting up to a minute; the mail item
  // asks for web confirmation, which needs the web address (a site's value).
  ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001",
                                      "[Settings]\r\n[0001]\r\nReNotify=1\r\nCount=2\r\nEntry0=hanako,2\r\n"
                                      "Entry1=mc,261,t,1,0\r\nUseMailConfirm=1\r\nConfirmWeb=1\r\n"));
  ASSERT_TRUE(korv::test::UseWebConfirmation(Install(), "mdn.example.test"));
  Start();
  const std::string body = TempFile("msg.txt", "Subject: confirm me\r\n\r\nplease confirm\r\n");
  ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", body}), 0);
  const Strings mail = Mail(1);
  std::smatch m;
  std::string link;
  for (const auto& l : mail)
    if (std::regex_search(l, m, std::regex("mdnid=(\\d+)&accept=(\\d+)"))) link = l;
  ASSERT_FALSE(link.empty()) << testing::PrintToString(mail);
  std::regex_search(link, m, std::regex("mdnid=(\\d+)&accept=(\\d+)"));
  const uint32_t mdnid = static_cast<uint32_t>(std::stoul(m[1]));
  const int nstkid = std::stoi(m[2]);
  ASSERT_NE(UpdMailStatus(mdnid, nstkid, MLCF_KEEP, 1, MLCF_OPEN_BY_WEB, "hanako@example.test"), 0);
  ASSERT_NE(MDNINF_Inform_Service(mdnid), 0);
  ASSERT_TRUE(MessageHas("[全ての通知先がメールを確認しました。]")) << MessageLog() << SmainLog();
  EXPECT_TRUE(MessageHas("ネットの通知を終了しました。")) << MessageLog();
}

// The recipients of each mail at a sink, in arrival order.
std::vector<Strings> Envelopes(const korv::test::SmtpSink& sink, size_t n) {
  std::vector<Strings> out;
  for (const auto& f : sink.Messages(n, 60000)) {
    Strings rcpts;
    std::string env = ReadFileBytes(fs::path(f).replace_extension(".env"));
    for (size_t at = 0, nl; (nl = env.find('\n', at)) != std::string::npos; at = nl + 1) rcpts.push_back(env.substr(at, nl - at));
    out.push_back(rcpts);
  }
  return out;
}

// A mail server taking two recipients a transaction (452 after them) and
// refusing one address with 550, as a site's relay may: a user with three
// addresses (one refused), a net of that user and another with three, and
// dialcmd -e with three addresses. Every address the relay takes gets the
// mail once; Message.log names each refused one with the relay's reply
// beside the success; a mail no address took fails and names them too.
TEST_F(MailRoad, EveryAddressTheRelayTakesGetsTheMailAndTheRefusedAreNamed) {
  auto relay = korv::test::SmtpSink::Start(inst_->Base() / "relay", {"taro2@example.test", "--max-rcpts=2"});
  ASSERT_TRUE(relay);
  ASSERT_TRUE(korv::test::UseSmtpSink(Install(), relay->Port()));
  ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "userlib.dat",
                                            "[taro]\r\nMailAddress1=taro1@example.test\r\nMailAddress2=taro2@example.test\r\n"
                                            "MailAddress3=taro3@example.test\r\n[hanako]\r\nMailAddress1=h1@example.test\r\n"
                                            "MailAddress2=h2@example.test\r\nMailAddress3=h3@example.test\r\n"));
  ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001",
                                            "[Settings]\r\n[0001]\r\nReNotify=1\r\nCount=2\r\nEntry0=taro,2\r\n"
                                            "Entry1=hanako,2\r\n"));
  Start();
  const std::string body = TempFile("msg.txt", "Subject: relay\r\n\r\ndisk C: low\r\n");
  ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", body}), 0);
  const std::string refused = "宛先[taro2@example.test]は受け付けられませんでした(550 5.1.1 <taro2@example.test>: "
                              "Recipient address rejected: User unknown)。";
  ASSERT_TRUE(MessageHas("メール[taro]への通知が成功しました。 " + refused)) << MessageLog();
  ASSERT_TRUE(MessageHas("メール[hanako]への通知が成功しました。")) << MessageLog();
  ASSERT_EQ(Dialcmd({"-e", "d1@example.test,d2@example.test,d3@example.test", "-fm", body}), 0);
  ASSERT_TRUE(MessageHas("[d1@example.test,d2@example.test,d3@example.test]へのメールによる通知が成功しました。"))
      << MessageLog();
  const std::vector<Strings> want = {{"korvane@example.test", "taro1@example.test", "taro3@example.test"},
                                     {"korvane@example.test", "h1@example.test", "h2@example.test"},
                                     {"korvane@example.test", "h3@example.test"},
                                     {"korvane@example.test", "d1@example.test", "d2@example.test"},
                                     {"korvane@example.test", "d3@example.test"}};
  EXPECT_EQ(Envelopes(*relay, want.size()), want);
  for (size_t n = 1; n <= want.size(); ++n) EXPECT_TRUE(Has(Mail(n, *relay), "B disk C: low"));
  // Nobody taken: the item fails, naming the address and the reply.
  ASSERT_EQ(Dialcmd({"-e", "taro2@example.test", "-fm", body}), 0);
  ASSERT_TRUE(MessageHas("[taro2@example.test]へのメールによる通知が失敗しました。 " + refused)) << MessageLog();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(relay->Messages().size(), want.size());
}

// Two mail servers with senders of their own, the first refusing its
// sender: the mail arrives at the second with the second's sender in the
// From header and the envelope, not the first's.
TEST_F(MailRoad, AMailThroughTheSecondServerCarriesItsSender) {
  auto first = korv::test::SmtpSink::Start(inst_->Base() / "first", {"--refuse-sender=ops@example.test"});
  ASSERT_TRUE(first);
  // Two servers, as the environment settings store them (a site's values).
  ASSERT_TRUE(korv::test::OwnNetworkSettings(
      Install(), "[MailServer]\r\nUse=1\r\nMServCount=2\r\n[MServEntry_0]\r\nSMTPServer=127.0.0.1\r\nSMTPPort=" +
                     std::to_string(first->Port()) +
                     "\r\nFrom=Operations\r\nAddress=ops@example.test\r\nSMTPProtocol=1\r\n[MServEntry_1]\r\n"
                     "SMTPServer=127.0.0.1\r\nSMTPPort=" +
                     std::to_string(sink_->Port()) + "\r\nFrom=Watch Desk\r\nAddress=watch@example.test\r\nSMTPProtocol=1\r\n"));
  ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001", "[Settings]\r\n[0001]\r\nReNotify=1\r\nCount=1\r\nEntry0=hanako,2\r\n"));
  Start();
  ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", TempFile("msg.txt", "Subject: second\r\n\r\nsecond server\r\n")}), 0);
  const Strings mail = Mail(1);
  EXPECT_TRUE(Has(mail, "H From: Watch Desk <watch@example.test>")) << testing::PrintToString(mail);
  EXPECT_EQ(Envelopes(*sink_, 1), (std::vector<Strings>{{"watch@example.test", "hanako@example.test"}}));
  EXPECT_EQ(ReadFileBytes(sink_->Messages(1).front()).find("ops@example.test"), std::string::npos);
  EXPECT_TRUE(first->Messages().empty());
}

// File-monitor groups on the same road (filemonsvc, the command queue
// receiver): one mails the detected file's text with the file attached,
// which arrives as a part named by the file; one whose message file is gone
// queues nothing, and its public log names the file instead of a sent line.
TEST_F(MailRoad, FileMonitorMailsCarryTheDetectedFileAndAMissingMessageFileSendsNothing) {
  for (const char* name : {"filemonsvc", "mncmdsvc"}) {
    fs::remove(program_ / name);
    fs::copy_file(BuiltProgram(name), program_ / name);
  }
  TKorvRegDat::Reset();
  const fs::path gone = Install() / "data" / "deleted-message.txt";  // the group's own file, deleted since
  struct Group {
    const char* id;
    std::function<void(TKorvFileMonGrp&)> set;
  };
  const Group groups[] = {
      {"attach",
       [](TKorvFileMonGrp& g) {
         g.UseMail = true, g.MailAddr = "attach@example.test";
         g.MailType = 1;  // the detected file's text is the mail
         g.MailFileAttach = 1;
       }},
      {"nofile",
       [&](TKorvFileMonGrp& g) {
         g.UseMail = true, g.MailAddr = "nofile@example.test";
         g.MailType = 0, g.MailFile = gone.string();
       }},
  };
  fs::create_directories(FileMonSettingsDir());
  for (const Group& grp : groups) {
    fs::create_directories(Install() / "watch" / grp.id);
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Id = grp.id;
    g.MonitorInterval = 1;
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (Install() / "watch" / grp.id / "*.txt").string();
    g.Files.Add(std::move(f));
    grp.set(g);
    g.Save();
  }
  TKorvRegDat::Reset();
  Start();
  const fs::path dbg = Install() / "log" / "fmondbg.log";
  for (const Group& grp : groups)
    ASSERT_TRUE(WaitFor([&] { return Read(dbg).find(std::string("GroupID=[") + grp.id + "]") != std::string::npos; },
                        std::chrono::seconds(30)))
        << Read(dbg) << SmainLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  korv::test::WriteFileBytes(Install() / "watch/attach/障害.txt", korv::codec::TextToCp932("Subject: disk\r\n\r\nC: 95%\r\n"));
  korv::test::WriteFileBytes(Install() / "watch/nofile/x.txt", "x\r\n");

  const Strings mail = Mail(1);
  EXPECT_TRUE(Has(mail, "H To: attach@example.test")) << testing::PrintToString(mail);
  // The monitor attaches a private copy of the file (the request owns and
  // deletes it): the part bears the copy's name, with the file's extension.
  const bool attached = std::any_of(mail.begin(), mail.end(), [](const std::string& l) {
    return std::regex_match(l, std::regex("A [^ /]+\\.txt 25"));
  });
  EXPECT_TRUE(attached) << testing::PrintToString(mail);
  const fs::path op = Install() / "log" / "FlMon.log";
  ASSERT_TRUE(WaitFor([&] { return Read(op).find("408-E [nofile]") != std::string::npos; }, std::chrono::seconds(30)))
      << Read(op) << Read(dbg);
  EXPECT_NE(Read(op).find("408-E [nofile] メール(通知文ファイル=" + gone.string() + ") への発信に失敗しました。"),
            std::string::npos)
      << Read(op);
  EXPECT_EQ(Read(op).find("407-I [nofile]"), std::string::npos) << Read(op);
  EXPECT_NE(Read(op).find("407-I [attach]"), std::string::npos) << Read(op);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(sink_->Messages(0, 0).size(), 1u) << "nothing for the group without its message file";
  EXPECT_EQ(Read(dbg).find("nofile@example.test] dialcmd Entry Success"), std::string::npos);
}

}  // namespace
