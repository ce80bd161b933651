// A mail monitor account saved through the editor's class (TKorvMailMonItem
// with its TKorvMlMonFilter list, what mailmongui's OK calls) on an
// installation korvinit made, one filter per field with a non-default value,
// then the real service tree in a private network namespace: swaks hands
// each mail to the installation's receiver (port 25), mailmonsvc under
// korvanesvc applies the filters, and what they send (notices through the
// real line daemon, forwards and replies through the mail sender) arrives
// on an SMTP sink on the installation's mail server port, read with
// Python's email package.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include "MailMonDat.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/monitorroad.h"
#include "korv/test/mtapeers.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace std::chrono_literals;

struct Mail {
  std::string to, from, subject, body;
  std::map<std::string, std::string> headers;
};

class MailMonEditorFieldsRoad : public korv::test::MonitorTreeRoad {
 protected:
  void SetUp() override {
    MonitorTreeRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  }
  std::vector<Mail> Mails(size_t n, int ms = 120000) const {
    std::vector<Mail> out;
    for (const fs::path& eml : sink_->Messages(n, ms)) {
      Mail m;
      for (const std::string& line : korv::test::PyReadMail(eml)) {
        if (line.rfind("H To: ", 0) == 0) m.to = line.substr(6);
        if (line.rfind("H From: ", 0) == 0) m.from = line.substr(8);
        if (line.rfind("H Subject: ", 0) == 0) m.subject = line.substr(11);
        if (line.rfind("B ", 0) == 0) m.body += line.substr(2) + "\n";
        if (line.rfind("H ", 0) == 0 && line.find(": ") != std::string::npos)
          m.headers[line.substr(2, line.find(": ") - 2)] = line.substr(line.find(": ") + 2);
      }
      out.push_back(std::move(m));
    }
    return out;
  }

};

std::unique_ptr<TKorvMlMonCondition> Cond(int target, int method, const std::string& text, bool noCase = false) {
  auto c = std::make_unique<TKorvMlMonCondition>();
  c->Target = target;
  c->Condition = method;
  c->FilterString = text;
  c->CharCaseNoCheck = noCase;
  return c;
}

// The first filter that matches takes a mail; each mail carries the tag of
// its row, and each row's filter mails an address of its own:
//   UseFilter off      t1 passes the filter it would match, the next takes it
//   NoLimitation       (with its request unrestricted);
//   CharCaseNoCheck    "T2" matches the subject "t2 ...";
//   FilterAndOr 0 / 1  t3 fails the filter of all conditions, takes the one of any;
//   Target 2 (body)    a word of the body;
//   MailForward ...    t5 forwarded to the weekday/holiday address with the prefix;
//   MailReturn ...     t6 answered to its sender from the set address, with
//                      the prefix and the reply file's text;
//   UseNet/NetIDList   t7 notifies the installation's net 001/0001;
//   MMonSch            t8, to a second account closed every hour, is held back.
TEST_F(MailMonEditorFieldsRoad, EachSavedFilterFieldIsActedOnByTheRunningTree) {
  const fs::path replyText = inst_->Base() / "reply.txt";
  korv::test::WriteFileBytes(replyText, korv::codec::TextToCp932("受け付けました。担当者が確認します。\r\n"));
  {
    TKorvMailMonItem item;
    item.Account = "fields";
    item.MonitorType = 0;  // the installation's own reception
    item.MailAddress = "watch@korvane.test";
    auto add = [&](const std::string& name, const std::function<void(TKorvMlMonFilter&)>& set) {
      auto f = std::make_unique<TKorvMlMonFilter>();
      f->FilterComment = name;
      f->Conditions = std::make_unique<TKorvMlMonConditionList>();
      set(*f);
      item.Add(std::move(f));
    };
    auto mailTo = [](TKorvMlMonFilter& f, const std::string& address) {
      f.UseMail = true;
      auto m = std::make_unique<TKorvNotifyMail>();
      m->Address = address;
      f.MailList.Add(std::move(m));
    };
    add("unused", [&](TKorvMlMonFilter& f) {
      f.UseFilter = false;
      f.Conditions->Add(Cond(0, 2, "t1"));
      mailTo(f, "unused@example.org");
    });
    add("catch", [&](TKorvMlMonFilter& f) {
      f.NoLimitation = true;
      f.Conditions->Add(Cond(0, 2, "t1"));
      mailTo(f, "catch@example.org");
    });
    add("case", [&](TKorvMlMonFilter& f) {
      f.Conditions->Add(Cond(0, 4, "T2 ", true));
      mailTo(f, "case@example.org");
    });
    add("and", [&](TKorvMlMonFilter& f) {
      f.FilterAndOr = 0;
      f.Conditions->Add(Cond(0, 2, "t3"));
      f.Conditions->Add(Cond(1, 2, "nobody@"));
      mailTo(f, "and@example.org");
    });
    add("or", [&](TKorvMlMonFilter& f) {
      f.FilterAndOr = 1;
      f.Conditions->Add(Cond(0, 2, "t3"));
      f.Conditions->Add(Cond(1, 2, "nobody@"));
      mailTo(f, "or@example.org");
    });
    add("body", [&](TKorvMlMonFilter& f) {
      f.Conditions->Add(Cond(2, 2, "word-of-t4"));
      mailTo(f, "body@example.org");
    });
    add("forward", [&](TKorvMlMonFilter& f) {
      f.Conditions->Add(Cond(0, 2, "t5"));
      f.MailForward = true;
      f.MailFwWeek = f.MailFwHoliday = true;
      f.MailFwAddr = f.FwAddrHoliday = "fw@example.org";
      f.MailFwAddTitlePrefix = true;
      f.MailFwTitlePrefix = "転送:";
      f.MailFwFromAddr = "fwfrom@korvane.test";
      f.MailFwReplyToAddr = "fwreply@korvane.test";
      f.MailFwPriorityType = 2;  // the level below, not the received mail's
      f.MailFwPriorityLevel = 1;
    });
    add("reply", [&](TKorvMlMonFilter& f) {
      f.Conditions->Add(Cond(0, 2, "t6"));
      f.MailReturn = true;
      f.MailRetWeek = f.MailRetHoliday = true;
      f.MailRetFile = f.RetFileHoliday = replyText.string();
      f.MailRetAddTitlePrefix = true;
      f.MailRetTitlePrefix = "返信:";
      f.MailRetFromAddr = "desk@korvane.test";
      f.ReplyToAddress = "replyto@korvane.test";
    });
    add("net", [&](TKorvMlMonFilter& f) {
      f.Conditions->Add(Cond(0, 2, "t7"));
      f.UseNet = true;
      f.NetIDList = {"001/0001"};  // the installation's demo net, mailing demo@localhost
    });
    item.SaveToFile((Install() / "lib" / "mailchk" / "MAL0001.dat").string());
  }
  // A second account with its own schedule, closed every hour (MMonSch).
  {
    TKorvMailMonItem held;
    held.Account = "held";
    held.MonitorType = 0;
    held.MailAddress = "held@korvane.test";
    held.MMonSch = true;
    held.Schedule = std::make_shared<TKorvMonSchedule>();
    for (int h = 0; h < 24; ++h)
      for (const auto day : {korv::DayType::WorkingDay, korv::DayType::DayOff}) held.Schedule->Set(h, day, true);
    auto f = std::make_unique<TKorvMlMonFilter>();
    f->FilterComment = "any";
    f->Conditions = std::make_unique<TKorvMlMonConditionList>();
    f->Conditions->Add(Cond(0, 2, "t8"));
    f->UseMail = true;
    auto m = std::make_unique<TKorvNotifyMail>();
    m->Address = "held@example.org";
    f->MailList.Add(std::move(m));
    held.Add(std::move(f));
    held.SaveToFile((Install() / "lib" / "mailchk" / "MAL0002.dat").string());
  }

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  ASSERT_TRUE(korv::test::WaitListening(25, 90s)) << Logs();

  const std::pair<const char*, const char*> mails[] = {
      {"t1 disk", "x"}, {"t2 disk", "x"}, {"t3 disk", "x"}, {"t4 disk", "the word-of-t4 is here"},
      {"t5 disk", "x"}, {"t6 disk", "x"}, {"t7 disk", "x"}, {"t8 disk", "x"}};
  for (auto& [subject, body] : mails) {
    const std::string to = std::string(subject).rfind("t8", 0) == 0 ? "held@korvane.test" : "watch@korvane.test";
    auto r = korv::test::Swaks({"--server", "127.0.0.1", "--port", "25", "--timeout", "20", "--from",
                                "sender@example.com", "--to", to, "--header",
                                std::string("Subject: ") + subject, "--body", body});
    ASSERT_EQ(r.code, 0) << r.output;
  }

  const auto got = Mails(7);
  ASSERT_EQ(got.size(), 7u) << Logs();
  std::this_thread::sleep_for(5s);
  ASSERT_EQ(sink_->Messages().size(), 7u) << Logs();
  std::map<std::string, Mail> byTo;
  for (const Mail& m : got) byTo[m.to] = m;
  for (const char* to : {"catch@example.org", "case@example.org", "or@example.org", "body@example.org",
                         "fw@example.org", "sender@example.com", "demo@localhost"})
    EXPECT_EQ(byTo.count(to), 1u) << to << "\n" << Logs();
  EXPECT_EQ(byTo.count("unused@example.org"), 0u);
  EXPECT_EQ(byTo.count("and@example.org"), 0u);
  EXPECT_NE(byTo["fw@example.org"].subject.find("転送:"), std::string::npos) << byTo["fw@example.org"].subject;
  EXPECT_NE(byTo["fw@example.org"].subject.find("t5 disk"), std::string::npos) << byTo["fw@example.org"].subject;
  Mail reply = byTo["sender@example.com"];
  EXPECT_NE(reply.subject.find("返信:"), std::string::npos) << reply.subject;
  EXPECT_NE(reply.subject.find("t6 disk"), std::string::npos) << reply.subject;
  EXPECT_NE(reply.from.find("desk@korvane.test"), std::string::npos) << reply.from;
  EXPECT_NE(reply.body.find("受け付けました。"), std::string::npos) << reply.body;
  EXPECT_NE(reply.headers["Reply-To"].find("replyto@korvane.test"), std::string::npos) << reply.headers["Reply-To"];
  Mail fw = byTo["fw@example.org"];
  EXPECT_NE(fw.from.find("fwfrom@korvane.test"), std::string::npos) << fw.from;
  EXPECT_NE(fw.headers["Reply-To"].find("fwreply@korvane.test"), std::string::npos) << fw.headers["Reply-To"];
  EXPECT_EQ(fw.headers["X-Priority"].substr(0, 1), "1") << fw.headers["X-Priority"];
  // NoLimitation: the request of that filter goes out unrestricted, the
  // others' not.
  const auto queuedLine = [&](const std::string& address) {
    const std::string log = Logs();
    const size_t at = log.find("Queued. Tag[Dialcmd] ", log.find("== mncmdsvc.log"));
    for (size_t p = at; p != std::string::npos; p = log.find("Queued. Tag[Dialcmd] ", p + 1)) {
      const std::string line = log.substr(p, log.find('\n', p) - p);
      if (line.find("[" + address + "]") != std::string::npos) return line;
    }
    return std::string();
  };
  EXPECT_NE(queuedLine("catch@example.org").find("[+nolimitation]"), std::string::npos) << Logs();
  EXPECT_NE(queuedLine("case@example.org"), "");
  EXPECT_EQ(queuedLine("case@example.org").find("[+nolimitation]"), std::string::npos) << queuedLine("case@example.org");
  // The account held outside its schedule: its public line, no notice.
  EXPECT_EQ(byTo.count("held@example.org"), 0u);
  EXPECT_NE(Logs().find("[held] メール監視の通知抑止時間帯です。"), std::string::npos) << Logs();
}

}  // namespace

namespace {

// POP3 accounts as the editor's class saves them, polled by the running
// tree from a private dovecot:
//   MonitorType 1, POP3address/PortNumber/AccountName, Password (enciphered),
//   Protocol 2 (STLS)    the mails are fetched over STLS with the login;
//   VerifySeverCert off  deliberately not the default: the test's CA is not
//                        one the system trusts;
//   MailReceiveInterval(Type)  every 2 seconds, not the default 3 minutes;
//   DeleteServerMail     on: the mail leaves the server once fetched; off
//                        (the default, with DeleteServerMailDay 3): it stays
//                        and is not told again at the next rounds.
// The filters keep "as the account" for deleting: under POP3 monitoring the
// editor offers nothing else.
TEST_F(MailMonEditorFieldsRoad, Pop3AccountsArePolledAsSaved) {
  std::string tmpl = korv::test::TempTemplate("korvmmfields.XXXXXX");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path peer = tmpl;
  fs::permissions(peer, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  korv::test::TestCa ca;
  ASSERT_TRUE(ca.Create(peer / "ca"));
  korv::test::DovecotPeer::Options po;
  po.users = {{"drop", "Pop-pw 7"}, {"keep", "Pop-pw 8"}};
  auto dovecot = korv::test::DovecotPeer::Start(peer / "dovecot", ca, po);
  ASSERT_TRUE(dovecot);
  for (const char* user : {"drop", "keep"})
    ASSERT_TRUE(dovecot->Deliver(user, std::string("From: ops@example.com\r\nTo: ") + user +
                                           "@korvane.test\r\nSubject: disk full\r\n\r\nC: is full\r\n"));
  for (auto [user, password, del, key] :
       {std::tuple{"drop", "Pop-pw 7", true, "0001"}, std::tuple{"keep", "Pop-pw 8", false, "0002"}}) {
    TKorvMailMonItem item;
    item.Account = user;
    item.MonitorType = 1;
    item.MailAddress = std::string(user) + "@korvane.test";
    item.POP3address = "127.0.0.1";
    item.POP3PortNumber = std::to_string(dovecot->Pop3Port());
    item.POP3AccountName = user;
    item.Password = TKorvCrypt().Encode(password);
    item.Protocol = 2;
    item.VerifySeverCert = false;
    item.MailReceiveInterval = 2;
    item.MailReceiveIntervalType = 2;
    item.DeleteServerMail = del;
    auto f = std::make_unique<TKorvMlMonFilter>();
    f->FilterComment = "disk";
    f->DeleteServerMail = 2;
    f->Conditions = std::make_unique<TKorvMlMonConditionList>();
    f->Conditions->Add(Cond(0, 2, "disk"));
    f->UseMail = true;
    auto m = std::make_unique<TKorvNotifyMail>();
    m->Address = std::string(user) + "@example.org";
    f->MailList.Add(std::move(m));
    item.Add(std::move(f));
    item.SaveToFile((Install() / "lib" / "mailchk" / ("MAL" + std::string(key) + ".dat")).string());
  }
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);

  const auto got = Mails(2);
  ASSERT_EQ(got.size(), 2u) << Logs() << dovecot->Log();
  std::map<std::string, Mail> byTo;
  for (const Mail& m : got) byTo[m.to] = m;
  EXPECT_EQ(byTo.count("drop@example.org"), 1u);
  EXPECT_EQ(byTo.count("keep@example.org"), 1u);
  ASSERT_TRUE(WaitFor([&] { return dovecot->Count("drop") == 0; }, 30s)) << dovecot->Count("drop") << Logs();
  // Several more rounds: the mail left on the server is not told again.
  std::this_thread::sleep_for(8s);
  EXPECT_EQ(sink_->Messages().size(), 2u) << Logs();
  EXPECT_EQ(dovecot->Count("keep"), 1u);
  const std::string logs = Logs();
  EXPECT_NE(logs.find("STLS"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("Pop-pw 7"), std::string::npos);
  EXPECT_EQ(logs.find("Pop-pw 8"), std::string::npos);
  svc_->Terminate(60000, SIGTERM);
  svc_.reset();
  dovecot.reset();
  fs::remove_all(peer);
}

}  // namespace
