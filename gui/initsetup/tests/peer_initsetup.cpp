// The mail server entry saved by the initial setting window, used by the
// real mail sender against an aiosmtpd sink that requires STARTTLS, its
// certificate checked against a test CA; the mail read back with Python's
// email package.
#include <signal.h>

#include <algorithm>

#include "devsim/devsim.h"
#include "initsetup_test_support.h"
#include "korv/install.h"
#include "korv/process.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/dialcmd.h"
#include "envdata/mailsrv.h"
#include "forms_test_support.h"
#include <QtTest/QTest>
#include <QListWidget>

namespace {

using initsetuptest::InitSetUpTest;
namespace fs = std::filesystem;

void SetRegistry(const std::string& key, const std::function<void(korv::reg::Key&)>& apply) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
  apply(*k);
}

// The saved settings copied where the service's start puts them, and one
// mail sent by mailsendcmd with them; its exit code (-1: it did not end).
int SendOneMail(const fs::path& install, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  fs::create_directories(install / "service" / "lib" / "Network");
  fs::copy_file(install / "lib" / "Network" / "network.dat", install / "service" / "lib" / "Network" / "network.dat",
                fs::copy_options::overwrite_existing);
  const fs::path text = install / "mail.txt";
  korv::test::WriteFileBytes(text, "Subject: disk\r\n\r\nDisk full.\r\n");
  korv::SpawnOptions o;
  for (const auto& [k, v] : env) o.env.push_back({k, v});
  auto p = korv::Process::Spawn(
      {korv::test::BuiltProgram("mailsendcmd").string(), "-t", "taro@example.test", "-f", text.string()}, o);
  if (!p) return -1;
  auto st = p->Wait(60000);
  return st ? st->code : -1;
}

TEST_F(InitSetUpTest, SavedSenderReachesAStarttlsSinkThroughTheMailSender) {
  const fs::path base = Install().parent_path() / "peer";
  korv::test::TestCa ca;
  ASSERT_TRUE(ca.Create(base / "ca"));
  fs::path cert, key;
  ASSERT_TRUE(ca.Issue("sink", "IP:127.0.0.1,DNS:localhost", &cert, &key));
  auto sink = korv::test::SmtpSink::StartStarttls(base / "sink", cert, key);
  ASSERT_TRUE(sink);
  // korvinit's demo server pointed at the sink with STARTTLS; the window
  // then fills in the sender of the same server.
  ASSERT_TRUE(korv::test::UseMailSink(Install(), sink->Port()));
  ASSERT_TRUE(korv::test::MailServerOverStarttls(Install()));
  ASSERT_TRUE(korv::test::MailSendsUnlocked());
  SetRegistry("Mail\\Config", [](korv::reg::Key& k) {
    k.SetDword("ConnectTimeOut", 3000);
    k.SetDword("MailRetryInterval", 0);
  });
  {
    TfmInitSetUp form;
    ASSERT_TRUE(form.FormCreate());
    ASSERT_TRUE(form.FormShow({}));
    form.edtSenderName->setText(QStringLiteral("監視センター"));
    form.edtMailAddr->setText("watch@example.test");
    form.edtSMTPServer->setText("127.0.0.1");
    form.btnMailCompleteClick();
    ASSERT_FALSE(form.isVisible());
  }
  EXPECT_EQ(SendOneMail(Install(), {{"SSL_CERT_FILE", ca.caCert.string()}}), 0);
  auto msgs = sink->Messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  const std::string env = korv::test::ReadFileBytes(fs::path(msgs[0]).replace_extension(".env"));
  EXPECT_EQ(env.rfind("watch@example.test\n", 0), 0u) << env;
  const auto mail = korv::test::PyReadMail(msgs[0]);
  auto has = [&](const std::string& s) { return std::find(mail.begin(), mail.end(), s) != mail.end(); };
  EXPECT_TRUE(has("H To: taro@example.test")) << korv::test::ReadFileBytes(msgs[0]);
}

// A fresh installation set up in the window, in a private network
// namespace where the demo's sink and a site's server on the SMTP port are
// the test's own. The demo's own server typed with a new sender keeps the
// demo's port: the mail reaches its sink. The site's server typed (asked
// once, yes): it goes in front on the SMTP port and takes the mail, while
// the demo's sink, still listening behind it, gets nothing.
TEST_F(InitSetUpTest, AFreshInstallationsSetUpServerIsTheOneMailsGoTo) {
  ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
  const fs::path base = Install().parent_path() / "peer";
  auto demo = korv::test::SmtpSink::StartOnPort(base / "demo", korv::install::kDemoSmtpPort);
  auto site = korv::test::SmtpSink::StartOnPort(base / "site", 25, {}, "127.0.0.2");
  ASSERT_TRUE(demo && site);
  ASSERT_TRUE(korv::test::MailSendsUnlocked());
  struct Row {
    const char* typed;
    size_t asked;
    korv::test::SmtpSink* to;
    korv::test::SmtpSink* not_;
  } rows[] = {{"127.0.0.1", 0, demo.get(), site.get()}, {"127.0.0.2", 1, site.get(), demo.get()}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.typed);
    const size_t before = r.to->Messages().size(), beforeNot = r.not_->Messages().size();
    {
      TfmInitSetUp form;
      ASSERT_TRUE(form.FormCreate());
      ASSERT_TRUE(form.FormShow({}));
      form.edtSenderName->setText(QStringLiteral("監視センター"));
      form.edtMailAddr->setText("watch@example.test");
      form.edtSMTPServer->setText(r.typed);
      formstest::BoxAnswerer boxes({"btnYes"});
      form.btnMailCompleteClick();
      EXPECT_EQ(boxes.seen.size(), r.asked);
      ASSERT_FALSE(form.isVisible());
    }
    EXPECT_EQ(SendOneMail(Install()), 0);
    auto msgs = r.to->Messages(before + 1);
    ASSERT_EQ(msgs.size(), before + 1);
    EXPECT_EQ(korv::test::ReadFileBytes(fs::path(msgs.back()).replace_extension(".env")),
              "watch@example.test\ntaro@example.test\n");
    const auto mail = korv::test::PyReadMail(msgs.back());
    EXPECT_NE(std::find(mail.begin(), mail.end(), "H From: 監視センター <watch@example.test>"), mail.end())
        << korv::test::ReadFileBytes(msgs.back());
    EXPECT_EQ(r.not_->Messages().size(), beforeNot);
  }
}

// An installation holding two mail server entries (korvinit's demo sink and
// a site's relay the environment settings added behind it), set up in the
// window with a server typed whose name does not resolve: asked, it goes in
// front of both. The demo net's next mail goes through the demo's sink, and
// its line in Message.log names the typed entry that failed and why.
TEST_F(InitSetUpTest, ATypedServerThatDoesNotResolveIsNamedWhenAnEntryBehindItDelivers) {
  ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  const fs::path base = Install().parent_path() / "peer";
  auto demo = korv::test::SmtpSink::StartOnPort(base / "demo", korv::install::kDemoSmtpPort);
  ASSERT_TRUE(demo);
  {
    // As the environment settings add one: the list's own class.
    TKorvMailSrvDat servers;
    servers.Load();
    auto relay = std::make_unique<TKorvMailSrvEntry>();
    relay->SMTPServer = "relay.example.test";
    relay->SMTPPort = 587;
    relay->From = "Site";
    relay->Address = "site@example.test";
    servers.Insert(servers.Count(), std::move(relay));
    servers.Save();
  }
  {
    TfmInitSetUp form;
    ASSERT_TRUE(form.FormCreate());
    ASSERT_TRUE(form.FormShow({}));
    ASSERT_EQ(form.lstMailServers->count(), 2);
    form.edtSMTPServer->selectAll();
    QTest::keyClick(form.edtSMTPServer, Qt::Key_Delete);
    QTest::keyClicks(form.edtSMTPServer, "mail.nosuch.invalid");
    formstest::BoxAnswerer boxes({"btnYes"});
    QTest::mouseClick(form.btnMailComplete, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_NE(boxes.seen[0].text.indexOf(QStringLiteral("\n  127.0.0.1:2525  ")), -1) << boxes.seen[0].text.toStdString();
    EXPECT_NE(boxes.seen[0].text.indexOf(QStringLiteral("\n  relay.example.test:587  ")), -1);
    ASSERT_FALSE(form.isVisible());
  }
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(base / "svc.out", true);
  so.stderrSpec = korv::StdioSpec::ToFile(base / "svc.out", true);
  auto svc = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, so);
  ASSERT_TRUE(svc);
  auto log = [&](const char* name) {
    std::error_code ec;
    const fs::path p = Install() / "log" / name;
    return fs::exists(p, ec) ? Text(p) : std::string();
  };
  ASSERT_TRUE(korv::test::WaitFor([&] { return log("smain.log").find("main loop start.") != std::string::npos; },
                                  std::chrono::seconds(120)))
      << log("smain.log") << korv::test::ReadFileBytes(base / "svc.out");
  const fs::path message = korv::test::MessageFile(Install(), "typed.txt", "Subject: typed server\n\ndisk full\n");
  EXPECT_EQ(korv::test::RunDialcmd(Install() / "program" / "dialcmd", {"-ni", "001/0001", "-fm", message.string()}), 0);
  ASSERT_EQ(demo->Messages(1, 60000).size(), 1u) << log("Message.log");
  std::string line;
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        const std::string all = log("Message.log");
        const size_t at = all.find("メール[demo]への通知が成功しました。");
        if (at == std::string::npos) return false;
        line = all.substr(at, all.find('\n', at) - at);
        return true;
      },
      std::chrono::seconds(30)))
      << log("Message.log");
  const std::string named = " メールサーバー[mail.nosuch.invalid:25]では送信できませんでした(";
  const size_t at = line.find(named);
  ASSERT_NE(at, std::string::npos) << line;
  // With its cause in words.
  EXPECT_GT(line.find(")。", at) - at - named.size(), 5u) << line;
  svc->Terminate(30000, SIGTERM);
}

// On an installation whose service already runs (it made its own copy of
// the settings at its start): the window's save reaches that copy, and the
// next send goes to the site's server typed, not to the demo's sink.
TEST_F(InitSetUpTest, ServerSetUpWhileTheServiceRunsIsTheOneItsNextMailGoesTo) {
  ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  const fs::path base = Install().parent_path() / "peer";
  auto demo = korv::test::SmtpSink::StartOnPort(base / "demo", korv::install::kDemoSmtpPort);
  auto site = korv::test::SmtpSink::StartOnPort(base / "site", 25, {}, "127.0.0.2");
  ASSERT_TRUE(demo && site);
  ASSERT_TRUE(korv::test::MailSendsUnlocked());
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(base / "svc.out", true);
  so.stderrSpec = korv::StdioSpec::ToFile(base / "svc.out", true);
  auto svc = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, so);
  ASSERT_TRUE(svc);
  const fs::path copy = Install() / "service" / "lib" / "Network" / "network.dat";
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(copy); }, std::chrono::seconds(60)))
      << korv::test::ReadFileBytes(base / "svc.out");
  {
    TfmInitSetUp form;
    ASSERT_TRUE(form.FormCreate());
    ASSERT_TRUE(form.FormShow({}));
    form.edtSenderName->setText(QStringLiteral("監視センター"));
    form.edtMailAddr->setText("watch@example.test");
    form.edtSMTPServer->setText("127.0.0.2");
    formstest::BoxAnswerer boxes({"btnYes"});
    form.btnMailCompleteClick();
    EXPECT_EQ(boxes.seen.size(), 1u);
    ASSERT_FALSE(form.isVisible());
  }
  const fs::path text = Install() / "mail.txt";
  korv::test::WriteFileBytes(text, "Subject: disk\r\n\r\nDisk full.\r\n");
  auto p = korv::Process::Spawn(
      {korv::test::BuiltProgram("mailsendcmd").string(), "-t", "taro@example.test", "-f", text.string()});
  ASSERT_TRUE(p);
  auto st = p->Wait(60000);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->code, 0);
  auto msgs = site->Messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(korv::test::ReadFileBytes(fs::path(msgs[0]).replace_extension(".env")),
            "watch@example.test\ntaro@example.test\n");
  EXPECT_TRUE(demo->Messages().empty());
  // The rest of the service's copy is what its start made.
  EXPECT_NE(korv::test::ReadFileBytes(copy).find("[MailServer]"), std::string::npos);
  svc->Terminate(30000, SIGTERM);
}
}  // namespace
