// Received mails whose texts CP932 cannot hold, and ISO-2022-JP as Japanese
// mailers write it (CP932's row 13 and IBM rows), on the whole road of an
// installation korvinit made: the mails, built by Python's email package,
// wait in a private dovecot; the real service tree (korvanesvc, alertcore,
// its line daemon, pop3recv, mailmonsvc) fetches them for an account saved
// through the editor's classes, whose filter words are "café" and "障害①";
// the forwards, the replies and the notices arrive at the installation's
// SMTP sink, read back with Python's email package (policy=default).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MailMonDat.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailmonaccount.h"
#include "korv/test/mailpeers.h"
#include "korv/test/monitorroad.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace std::chrono_literals;

class MailMonReceivedTextRoad : public korv::test::MonitorTreeRoad {
 protected:
  void SetUp() override {
    MonitorTreeRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    char tmpl[] = "/tmp/korvmmtext.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    peer_ = tmpl;
    fs::permissions(peer_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);  // dovecot's users reach it
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    korv::test::DovecotPeer::Options o;
    o.san = "DNS:localhost";
    o.users = {{"watch@korvane.test", "pw-watch"}};
    dovecot_ = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    dovecot_.reset();
    std::error_code ec;
    if (!peer_.empty()) fs::remove_all(peer_, ec);
    MonitorTreeRoad::TearDown();
  }
  // A mail of the kind as Python's email package writes it, into the mailbox.
  void Deliver(const std::string& kind) {
    const fs::path eml = peer_ / (kind + ".eml");
    korv::SpawnError err;
    auto py = korv::Process::Spawn(
        {korv::test::Python(), KORV_MAILMON_SVC_TESTS "/received_mails.py", kind, eml.string()}, {}, &err);
    ASSERT_TRUE(py) << err.Message();
    ASSERT_EQ(korv::test::EndCode(*py, 60000), 0) << kind;
    ASSERT_TRUE(dovecot_->Deliver("watch@korvane.test", korv::test::ReadFileBytes(eml))) << kind;
  }

  fs::path peer_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
};

std::unique_ptr<TKorvMlMonCondition> Contains(int target, const std::string& text) {
  auto c = std::make_unique<TKorvMlMonCondition>();
  c->Target = target;
  c->Condition = 2;  // contains
  c->FilterString = text;
  return c;
}

// The filter "café" on the subject takes the UTF-8 mail with a Base64 body;
// the filter "障害①" on the body takes the UTF-8 mail with an 8bit body and
// the ISO-2022-JP one. Each filter forwards the mail, answers its sender
// with the operator's reply file (UTF-8, as written on Linux) and mails a
// notice with the installation's standard text: nine mails, each whole.
TEST_F(MailMonReceivedTextRoad, FilterWordsMatchAndEveryMailArrivesWhole) {
  for (const char* kind : {"utf8-base64", "utf8-8bit", "jis"}) Deliver(kind);
  const fs::path replyText = Base() / "reply.txt";
  korv::test::WriteFileBytes(replyText, "受付 ~MailSubject~\n~ReceivedMail~\n");
  {
    TKorvMailMonItem item;
    ASSERT_TRUE(korv::test::FillDovecotAccount(item, "text", dovecot_->Pop3Port()));
    item.VerifySeverCert = false;  // deliberately not the default: the test's CA is not one the system trusts
    auto add = [&](const std::string& word, int target, const std::string& tag) {
      auto f = std::make_unique<TKorvMlMonFilter>();
      f->FilterComment = word;
      f->Conditions = std::make_unique<TKorvMlMonConditionList>();
      f->Conditions->Add(Contains(target, word));
      f->MailForward = f->MailFwWeek = f->MailFwHoliday = true;
      f->MailFwAddr = f->FwAddrHoliday = "fw-" + tag + "@example.test";
      f->MailReturn = f->MailRetWeek = f->MailRetHoliday = true;
      f->MailRetFile = f->RetFileHoliday = replyText.string();
      f->UseMail = true;
      auto m = std::make_unique<TKorvNotifyMail>();
      m->Address = "notice-" + tag + "@example.test";
      f->MailList.Add(std::move(m));
      item.Add(std::move(f));
    };
    add("café", 0, "cafe");
    add("障害①", 2, "jp");
    item.SaveToFile((Install() / "lib" / "mailchk" / "MAL0001.dat").string());
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Mails().size() >= 9; }, 180s)) << MailList() << Logs();
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(Mails().size(), 9u) << MailList();
  for (const auto& m : Mails()) EXPECT_EQ(korv::test::StrictMailFaults(m.eml), std::vector<std::string>{}) << m.subject;

  struct Sent {
    std::string subject, body;
  };
  const std::map<std::string, Sent> sent = {
      {"alarm café 20€ 😀", {"alarm café 20€ 😀", "Réseau coupé à 20€ 😀"}},
      {"障害① disk é", {"障害① disk é", "障害① サーバー停止 é 😀"}},
      {"障害① ㈱髙橋", {"障害① ㈱髙橋", "サーバー障害① Ⅲ号機 5㎝"}},
  };
  const auto find = [&](const std::string& to, const std::string& subject) {
    for (const auto& m : MailsTo(to))
      if (m.subject == subject) return m;
    return korv::test::RoadMail{};
  };
  for (const auto& [key, s] : sent) {
    SCOPED_TRACE(key);
    const std::string tag = key.find("café") != std::string::npos ? "cafe" : "jp";
    const auto fw = find("fw-" + tag + "@example.test", "Fw: " + s.subject);
    EXPECT_NE(fw.body.find(s.body + "\n"), std::string::npos) << fw.body << MailList();
    const auto reply = find("sender@example.test", "Re: " + s.subject);
    EXPECT_NE(reply.body.find("受付 " + s.subject + "\n" + s.body + "\n"), std::string::npos) << reply.body << MailList();
    const auto notice = find("notice-" + tag + "@example.test", "メール監視 " + s.subject);
    EXPECT_NE(notice.body.find("件名: " + s.subject + "\n"), std::string::npos) << notice.body << MailList();
    EXPECT_NE(notice.body.find(s.body + "\n"), std::string::npos) << notice.body;
  }
  for (const auto& m : Mails()) EXPECT_EQ(m.body.find("\xE3\x80\x93"), std::string::npos) << m.subject << m.body;
  // Each mail by its filter, none by the default one (the public log is
  // CP932: what it lacks is marked there, once).
  const std::string action = Log("MailAction.log");
  EXPECT_EQ(Count(action, "フィルタリング[caf\xE3\x80\x93]"), 1u) << action;
  EXPECT_EQ(Count(action, "フィルタリング[障害①]"), 2u) << action;
  EXPECT_EQ(Count(action, "1809-"), 0u) << action;
}

}  // namespace
