// The device monitor on the service's road: korvanesvc starts alertcore,
// which starts devmonsvc (its definition file counts mail servers) and the
// command queue receiver. The mail servers are a real postfix (SMTP, SMTPS)
// and dovecot (POP3, POP3S, STLS) on loopback in a network namespace of the
// test's own. Stopping dovecot turns its entries down: message lines,
// records, status file and the request at the line daemon double; starting
// it again brings them back alive.
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "devmon_fixture.h"
#include "devsim/devsim.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/test/mailpeers.h"
#include "korvrecords/mrb.h"
#include "strcipher.h"
#include "korv/test/fixture.h"

namespace {

using devmontest::DevMonTest;
namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::WaitFor;

std::string Enc(const std::string& s) {
  std::string out;
  EXPECT_EQ(korv::strcipher::Encode(s, out), 0);
  return out;
}

class Road : public DevMonTest {
 protected:
  void SetUp() override {
    DevMonTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    const fs::path program = Install() / "program";
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
        {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"devmonsvc", "devmonsvc"}};
    for (auto& [from, to] : files)
      fs::copy_file(BuiltProgram(from), program / to, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(korv::test::OneMailUserNet(Install(), "hanako", "hanako@example.com"));
    ASSERT_TRUE(korv::test::NoNotifyLimit());
    ASSERT_TRUE(korv::test::MailRepeats(999));
    std::string tmpl = korv::test::TempTemplate("korvpeer.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peers_ = tmpl;
    ::chmod(tmpl.c_str(), 0755);  // the servers' own accounts must reach their folders
    ASSERT_TRUE(ca_.Create(peers_ / "ca"));
    korv::test::DovecotPeer::Options o;
    o.users = {{"taro", "pop-pw"}};
    o.pop3s = true;
    dovecot_ = korv::test::DovecotPeer::Start(peers_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
    postfix_ = korv::test::PostfixPeer::Start(peers_ / "postfix", ca_, dovecot_->AuthSocket(),
                                              korv::test::FreePort());
    ASSERT_TRUE(postfix_);
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    postfix_.reset();
    dovecot_.reset();
    if (!peers_.empty()) {
      std::error_code ec;
      fs::remove_all(peers_, ec);
    }
    DevMonTest::TearDown();
  }
  std::string DaemonLog() const { return korv::test::ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); }
  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string Status(const std::string& key) const {
    return korv::profile::ReadString((Lib() / "DevMon_Status.dat").string(), "MSERV", key, "");
  }

  fs::path peers_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
  std::unique_ptr<korv::test::PostfixPeer> postfix_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(Road, AStoppedMailServerIsNotifiedDownAndBackAlive) {
  RecordsOn("DevMn_MailServer");
  Dword("Setting\\DevMon", "ConnectTimeout", 5000);
  Dword("Setting\\DevMon", "IOTimeout", 5000);
  const std::string pop = std::to_string(dovecot_->Pop3Port()), pops = std::to_string(dovecot_->Pop3sPort());
  const std::string pw = Enc("pop-pw");
  auto pop3 = [&](const std::string& port, int security, const std::string& comment) {
    return "2,0,,25,0,,110,,,localhost," + port + ",taro," + pw + "," + comment + "," + std::to_string(security) + ",1,1,1";
  };
  std::string dat = "[MSERV]\r\nEntryCount=5\r\nMonitorInterval=1\r\nMonitorType=1\r\nFirstNotify=0\r\n"
                    "DownNetID=0001\r\nAliveNetID=0001\r\n";
  dat += "Entry_0=" + pop3(pop, 1, "pop3") + "\r\n";
  dat += "Entry_1=" + pop3(pops, 2, "pop3s") + "\r\n";
  dat += "Entry_2=" + pop3(pop, 3, "stls") + "\r\n";
  dat += "Entry_3=1,0,localhost," + std::to_string(postfix_->SmtpPort()) + ",1,localhost," + pop + ",taro," + pw +
         ",,110,,,smtp,1,1,1,1\r\n";
  dat += "Entry_4=1,0,localhost," + std::to_string(postfix_->SmtpsPort()) + ",0,,110,,,,110,,,smtps,1,1,2,1\r\n";
  Write(Lib() / "DevMon.dat", dat);

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  // The installation trusts the test CA (OpenSSL's standard variable).
  opt.env.emplace_back("SSL_CERT_FILE", ca_.caCert.string());
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(Install() / "program/korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  // The first check of a fresh start stores every entry alive.
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("MServCheck: Monitering Start.") != std::string::npos; },
                      std::chrono::seconds(90)))
      << SmainLog() << DebugLog();
  EXPECT_EQ(Status("P_localhost_taro").substr(0, 4), "0,0,") << DebugLog();
  EXPECT_EQ(Status("S_localhost").substr(0, 4), "0,0,");
  EXPECT_EQ(MessageLog().find("-I "), std::string::npos);  // no change yet, nothing notified
  const std::string smtpLog = Read(korv::logcore::LogFilePath("System", "Devmn_SMTP.log"));
  const std::string pop3Log = Read(korv::logcore::LogFilePath("System", "Devmn_Pop3.log"));
  EXPECT_NE(pop3Log.find("[S]: STLS"), std::string::npos);
  EXPECT_NE(smtpLog.find("Connect: <<< SSL Start. [localhost] >>>"), std::string::npos) << smtpLog;

  ASSERT_TRUE(dovecot_->Stop());
  // The next pass (a minute later) finds the POP3 entries down, and the
  // SMTP entry whose POP-before-SMTP login fails.
  ASSERT_TRUE(WaitFor([&] { return Count(MessageLog(), "1121-I") >= 4; }, std::chrono::seconds(150)))
      << MessageLog() << DebugLog();
  const std::string log = MessageLog();
  EXPECT_NE(log.find("1121-I ×,MailServer,POP3,localhost,POP3接続エラー,"), std::string::npos) << log;
  EXPECT_NE(log.find("1121-I ×,MailServer,SMTP,localhost,SMTP認証エラー,"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "1121-I"), 4u);  // SMTPS still alive
  EXPECT_EQ(Status("P_localhost_taro").substr(0, 4), "1,1,");
  // The record of a change follows its message line.
  ASSERT_TRUE(WaitFor([&] { return Records("DevMn_MailServer").size() >= 4; }, std::chrono::seconds(30)));
  const auto recs = Records("DevMn_MailServer");
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].rfind("×,POP3,localhost,POP3接続エラー,", 0), 0u) << recs[0];
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL);
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), mail) >= 1; }, std::chrono::seconds(60)))
      << DaemonLog() << SmainLog();

  ASSERT_TRUE(dovecot_->Restart());
  ASSERT_TRUE(WaitFor([&] { return Count(MessageLog(), "1120-I") >= 4; }, std::chrono::seconds(150)))
      << MessageLog() << DebugLog();
  EXPECT_EQ(Status("P_localhost_taro").substr(0, 4), "0,0,");
  EXPECT_TRUE(WaitFor([&] { return Records("DevMn_MailServer").size() >= 8; }, std::chrono::seconds(30)));
  EXPECT_EQ(Records("DevMn_MailServer").size(), 8u);
  EXPECT_EQ(Read(korv::logcore::LogFilePath("System", "Devmn_Pop3.log")).find("pop-pw"), std::string::npos);
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
}

// The same service on the installation exactly as korvinit makes it: the
// definition saved where the settings belong (the service copies it), the
// standard message file of the installation, the programs of its program
// folder. A mail server that does not answer, notified at the first check,
// queues a request whose message file holds the notice.
class FreshRoad : public korv::test::KorvTest {
 protected:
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
    const fs::path p = Install() / "log" / file;
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(FreshRoad, ADownMailServerQueuesARequestWithItsMessageFile) {
  const int closed = korv::test::FreePort();  // nothing listens there
  const fs::path dat = Install() / "lib" / "DevMon" / "DevMon.dat";
  fs::create_directories(dat.parent_path());
  korv::test::WriteFileBytes(dat, "[MSERV]\r\nEntryCount=1\r\nMonitorInterval=1\r\nMonitorType=1\r\nFirstNotify=1\r\n"
                                  "DownNetID=0001\r\nAliveNetID=0001\r\nEntry_0=1,0,127.0.0.1," +
                                      std::to_string(closed) + ",0,,110,,,,110,,,smtp,1,1,1,1\r\n");
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.env.emplace_back("KORV_MNCMD_HOLD", "1");  // the request stays queued with its file
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  const std::string mark = "Queued. Tag[Dialcmd] ";
  ASSERT_TRUE(WaitFor([&] { return Log("mncmdsvc.log").find(mark) != std::string::npos; }, std::chrono::seconds(90)))
      << Log("smain.log") << Log("mncmdsvc.log")
      << korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "DevMonDbg.log")));
  const std::string log = Log("mncmdsvc.log");
  const std::string q = log.substr(log.find(mark) + mark.size());
  const size_t fm = q.find("[-fm] [");
  ASSERT_NE(fm, std::string::npos) << q;
  const std::string file = q.substr(fm + 7, q.find(']', fm + 7) - fm - 7);
  EXPECT_EQ(fs::path(file).parent_path(), fs::canonical(Install() / "service" / "Temp")) << q;
  ASSERT_TRUE(fs::exists(file)) << q;
  const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(file));
  EXPECT_NE(text.find("機器監視からの通知です。"), std::string::npos) << text;  // the installation's standard text
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;              // filled with the observation
  EXPECT_NE(q.find(" [0001]"), std::string::npos) << q;
}

// A target the installation's model refuses (model 1, the default; the file
// as an import leaves it, since the editor refuses it at OK): the notice is
// queued without it, and the operation log names the target and dialcmd's reason.
TEST_F(FreshRoad, ATargetTheModelRefusesIsDroppedAndNamedNotTheNotice) {
  const int closed = korv::test::FreePort();  // nothing listens there
  const fs::path dat = Install() / "lib" / "DevMon" / "DevMon.dat";
  fs::create_directories(dat.parent_path());
  korv::test::WriteFileBytes(dat, "[MSERV]\r\nEntryCount=1\r\nMonitorInterval=1\r\nMonitorType=1\r\nFirstNotify=1\r\n"
                                  "DownNetID=0001\r\nDownTo=office#192.0.2.1\r\nAliveNetID=0001\r\nEntry_0=1,0,127.0.0.1," +
                                      std::to_string(closed) + ",0,,110,,,,110,,,smtp,1,1,1,1\r\n");
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.env.emplace_back("KORV_MNCMD_HOLD", "1");
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  const std::string mark = "Queued. Tag[Dialcmd] ";
  const auto devlog = [] { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("DevMon"))); };
  ASSERT_TRUE(WaitFor([&] { return Log("mncmdsvc.log").find(mark) != std::string::npos; }, std::chrono::seconds(90)))
      << Log("mncmdsvc.log") << devlog();
  const std::string log = Log("mncmdsvc.log");
  const std::string q = log.substr(log.find(mark));
  EXPECT_EQ(q.find("[-to]"), std::string::npos) << q;
  EXPECT_NE(q.find(" [0001]"), std::string::npos) << q;
  const std::string pub = devlog();
  EXPECT_NE(pub.find("1192-W "), std::string::npos) << pub;
  EXPECT_NE(pub.find("の発信依頼先[office#192.0.2.1]は使えないため、この機器で通知を依頼します。"
                     "(この製品では発信依頼先を指定できません)"),
            std::string::npos)
      << pub;
  EXPECT_EQ(pub.find("1191-E"), std::string::npos) << pub;
}

}  // namespace
