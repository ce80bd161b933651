// Watched mail servers and patrol lamps entered through the dialogs, saved
// into DevMon.dat of an installation made by korvinit, and acted on by the
// real service road (korvanesvc starts alertcore, which copies lib into the
// service's folder and starts devmonsvc): a real dovecot (POP3S verified,
// STLS against a certificate of another CA with and without the check, a
// wrong password, the POP-before-SMTP login) and postfix (SMTP, SMTPS) on
// loopback, the relay simulators (a network converter, a unit on a serial
// line), and the ISA lamp's unit behind a real remote shell daemon, which
// gets the password deciphered. The first check's states are in the
// service's status file; entries saved with the first-notify box are the
// ones in the message log; the lamps' parallel pass a minute later runs
// their command programs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>

#include "devmondlg_test.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/devmongui/DevMonDlgs.h"
#include "korv/devmongui/MServDlgs.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/profile.h"
#include "korv/test/mailpeers.h"
#include "logcore.h"
#include "rshpeer/rshpeer.h"
#include "korv/test/fixture.h"
#include "korvkeys.h"
#include "korvstore.h"
#include "korvuserops.h"
#include "netdat.h"

namespace {

namespace fs = std::filesystem;
using devmondlgtest::RunOk;
using korv::test::WaitFor;

void Pick(QComboBox* c, int index) {
  c->setCurrentIndex(index);
  emit c->activated(index);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// The product service of the installation (korvanesvc, which starts the
// rest), its output in svc.out of the test's folder.
std::unique_ptr<korv::Process> StartService(const fs::path& base, const fs::path& install,
                                            std::vector<std::pair<std::string, std::string>> env = {}) {
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(base / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(base / "svc.out", true);
  opt.env = std::move(env);
  korv::SpawnError err;
  auto p = korv::Process::Spawn({(install / "program" / "korvanesvc").string(), "001"}, opt, &err);
  EXPECT_TRUE(p) << err.Message();
  return p;
}

std::string Text(const fs::path& p) {
  return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
}

class DevMonRoad : public devmondlgtest::DevMonDlg {
 protected:
  void SetUp() override {
    DevMonDlg::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the peers need root";
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    ASSERT_TRUE(devsim::EnterPrivateNetns());
    std::string tmpl = korv::test::TempTemplate("korvpeer.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peers_ = tmpl;
    ::chmod(tmpl.c_str(), 0755);  // the servers' own accounts must reach their folders
    ASSERT_TRUE(ca_.Create(peers_ / "ca"));
    ASSERT_TRUE(other_.Create(peers_ / "otherca"));
    korv::test::DovecotPeer::Options o;
    o.users = {{"taro", "pop-pw"}, {"shiro", "right-pw"}, {"goro", "pbs-pw"}};
    o.pop3s = true;
    dovecot_ = korv::test::DovecotPeer::Start(peers_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
    korv::test::DovecotPeer::Options f;
    f.users = {{"jiro", "pop-pw"}, {"saburo", "pop-pw"}};
    foreign_ = korv::test::DovecotPeer::Start(peers_ / "foreign", other_, f);
    ASSERT_TRUE(foreign_);
    postfix_ = korv::test::PostfixPeer::Start(peers_ / "postfix", ca_, dovecot_->AuthSocket(), korv::test::FreePort());
    ASSERT_TRUE(postfix_);
    fs::create_directories(inst_->Base() / "sims");
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    postfix_.reset();
    foreign_.reset();
    dovecot_.reset();
    if (!peers_.empty()) {
      std::error_code ec;
      fs::remove_all(peers_, ec);
    }
    DevMonDlg::TearDown();
  }

  // One mail server through the dialog, with the servers entered before as
  // the others, as the main window passes them.
  void AddMServ(TKorvDevMon& dm, const std::function<void(TfmMServEntryDlg&)>& act) {
    TKorvMServOthers others;
    auto& items = *dm.Kinds[kDevKindMServ].Items;
    for (int i = 0; i < items.Count(); ++i) others.push_back(dynamic_cast<TKorvDevMonItemMServ*>(items.Get(i)));
    auto item = std::make_unique<TKorvDevMonItemMServ>();
    TfmMServEntryDlg d(nullptr, others, *item, false);
    std::vector<formstest::SeenBox> seen;
    ASSERT_EQ(RunOk<TfmMServEntryDlg>(d, act, &seen), QDialog::Accepted) << (seen.empty() ? "" : S(seen[0].text));
    items.Add(std::move(item));
  }
  void AddPlamp(TKorvDevMon& dm, const std::function<void(TfmPlampEntryDlg&)>& act) {
    auto item = std::make_unique<TKorvDevMonItemPlamp>();
    TfmPlampEntryDlg d(nullptr, *item);
    ASSERT_EQ(RunOk<TfmPlampEntryDlg>(d, act), QDialog::Accepted);
    dm.Kinds[kDevKindPlamp].Items->Add(std::move(item));
  }
  static std::string S(const QString& s) { return s.toStdString(); }

  fs::path ServiceDat() const { return Install() / "service" / "lib" / "DevMon" / "DevMon.dat"; }
  std::string State(const char* section, const std::string& key) const {
    const fs::path status = Install() / "service" / "lib" / "DevMon" / "DevMon_Status.dat";
    return korv::profile::ReadString(status.string(), section, key, "");
  }
  std::string DebugLog() const { return Text(korv::logcore::LogFilePath("System", "DevMonDbg.log")); }
  std::string MessageLog() const { return Text(korv::logcore::LogFilePath("DevMon")); }

  fs::path peers_;
  korv::test::TestCa ca_, other_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_, foreign_;
  std::unique_ptr<korv::test::PostfixPeer> postfix_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(DevMonRoad, DialogSavedServersAndLampsAreWhatTheServiceChecks) {
  devsim::Sim relay("relaysim", "S -> G0\n", {"--tcp", "0", "--framed"}, inst_->Base() / "sims");
  ASSERT_TRUE(relay.Ok());
  // A Data Six unit on a serial line: a pseudo-terminal the platform maps COM3 to.
  devsim::Sim serial("relaysim", "S -> G2\n", {"--pty", "--contacts", "4"}, inst_->Base() / "sims");
  ASSERT_TRUE(serial.Ok());
  {
    std::unique_ptr<korv::reg::Key> com;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\SerialDevice", com),
              korv::reg::Status::Ok);
    com->SetString("COM3", serial.Ready());
  }
  rshpeer::RshPeer unit(inst_->Base() / "sims",
                        "case \"$2\" in\n  'ACOP -p isa-pw') printf '12300X12\\r\\n' ;;\n  *) ;;\nesac\n");
  ASSERT_TRUE(unit.Ok());
  const QString pop = QString::number(dovecot_->Pop3Port()), pops = QString::number(dovecot_->Pop3sPort());
  const QString stls = QString::number(foreign_->Pop3Port());

  TKorvDevMon dm;
  dm.Load();
  auto pop3 = [](const QString& port, int protocol, const char* account, const char* password, bool noVerify,
                 bool first) {
    return [=](TfmMServEntryDlg& f) {
      f.optPOP3Server->click();
      f.edtPOP3ServerName->setText("127.0.0.1");
      Pick(f.cbxPOP3Protocol, protocol);
      f.edtPOP3PortNo->setText(port);
      f.chkNoVerifyCert->setChecked(noVerify);
      f.edtPOP3Account->setText(account);
      f.edtPOP3Password->setText(password);
      f.edtComment->setText(account);
      f.chkFirstNotify->setChecked(first);
    };
  };
  AddMServ(dm, pop3(pops, 1, "taro", "pop-pw", false, true));     // POP3S, certificate verified
  AddMServ(dm, pop3(stls, 2, "jiro", "pop-pw", false, true));     // STLS, another CA, verified
  AddMServ(dm, pop3(stls, 2, "saburo", "pop-pw", true, false));   // the same, check off
  AddMServ(dm, pop3(pop, 0, "shiro", "wrong-pw", false, false));  // a wrong password
  AddMServ(dm, [&](TfmMServEntryDlg& f) {
    f.optSMTPServer->click();
    f.edtSMTPServerName->setText("127.0.0.1");
    f.edtSMTPPortNo->setText(QString::number(postfix_->SmtpPort()));
    f.chkNeedCertification->click();
    QTimer::singleShot(50, &f, [&f, pop] {
      auto* c = f.findChild<TfmCertification*>();
      ASSERT_TRUE(c);
      c->edtPOP3ServerName->setText("127.0.0.1");
      c->edtPOP3PortNo->setText(pop);
      c->edtAccount->setText("goro");
      c->edtPassword->setText("pbs-pw");
      c->btnOK->click();
    });
    f.btnCertification->click();
    f.edtComment->setText("pbs");
  });
  AddMServ(dm, [&](TfmMServEntryDlg& f) {  // SMTPS, certificate verified
    f.optSMTPServer->click();
    f.edtSMTPServerName->setText("127.0.0.1");
    Pick(f.cbxSMTPProtocol, 1);
    EXPECT_EQ(f.edtSMTPPortNo->text(), "465");
    f.edtSMTPPortNo->setText(QString::number(postfix_->SmtpsPort()));
    f.edtComment->setText("smtps");
  });
  AddPlamp(dm, [&](TfmPlampEntryDlg& f) {
    f.optConverterPlamp->click();
    f.optCvt_QVR57DK->click();
    f.optRelayData6->click();
    f.edtIPAddress->setText("127.0.0.1");
    f.edtPortNo->setText(QString::number(relay.Port()));
    f.chkFirstNotify->setChecked(true);
  });
  AddPlamp(dm, [&](TfmPlampEntryDlg& f) {
    f.optConverterPlamp->click();
    f.optCvt_Keiko->click();
    f.edtIPAddress->setText("127.0.0.2");
    f.edtUserName->setText("root");
    f.edtPassword->setText("isa-pw");
  });
  AddPlamp(dm, [&](TfmPlampEntryDlg& f) {
    f.optConverterPlamp->click();
    f.optCvt_QVR57DK->click();
    f.edtIPAddress->setText("127.0.0.3");
    f.edtPortNo->setText(QString::number(korv::test::FreePort()));  // nothing listens there
  });
  AddPlamp(dm, [&](TfmPlampEntryDlg& f) {
    f.optLocalPlamp->click();
    f.cbxComPort->setCurrentIndex(3);
    f.optRelayData6->click();
  });
  // Lamps after the first check: in parallel, through the lamp command programs.
  dm.Kinds[kDevKindPlamp].MonitorType = 2;
  dm.Kinds[kDevKindPlamp].MonitorCount = 4;
  dm.Save();
  const std::string saved = korv::test::ReadFileBytes(fs::path(dm.Folder) / "DevMon.dat");
  EXPECT_EQ(saved.find("isa-pw"), std::string::npos);
  EXPECT_EQ(saved.find("pop-pw"), std::string::npos);

  // The service's waits, short enough for a closed port or a silent server.
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\DevMon", k),
            korv::reg::Status::Ok);
  k->SetDword("ConnectTimeout", 5000);
  k->SetDword("IOTimeout", 5000);

  // The installation trusts the test CA, not the other one (OpenSSL's standard variable).
  svc_ = StartService(inst_->Base(), Install(), {{"SSL_CERT_FILE", ca_.caCert.string()}});
  ASSERT_TRUE(svc_);
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"MSERV", "P_127.0.0.1_taro"},   {"MSERV", "P_127.0.0.1_jiro"}, {"MSERV", "P_127.0.0.1_saburo"},
      {"MSERV", "P_127.0.0.1_shiro"},  {"MSERV", "S_127.0.0.1"},      {"MSERV", "S_127.0.0.1_2"},
      {"PLAMP", "127.0.0.1_CH0"},
      {"PLAMP", "127.0.0.2_CH0"},      {"PLAMP", "127.0.0.3_CH0"},      {"PLAMP", "COM3_CH0"}};
  ASSERT_TRUE(WaitFor(
      [&] {
        return std::all_of(expected.begin(), expected.end(), [&](auto& e) { return !State(e.first, e.second).empty(); });
      },
      std::chrono::seconds(120)))
      << DebugLog() << Text(Install() / "log" / "smain.log");
  // The service works on the copy of what the dialogs saved.
  EXPECT_EQ(korv::test::ReadFileBytes(ServiceDat()), saved);
  struct Row {
    const char* section;
    std::string key;
    const char* state;
  } rows[] = {
      {"MSERV", "P_127.0.0.1_taro", "0"},   {"MSERV", "P_127.0.0.1_jiro", "1"}, {"MSERV", "P_127.0.0.1_saburo", "0"},
      {"MSERV", "P_127.0.0.1_shiro", "1"},  {"MSERV", "S_127.0.0.1", "0"},      {"MSERV", "S_127.0.0.1_2", "0"},
      {"PLAMP", "127.0.0.1_CH0", "0"},
      {"PLAMP", "127.0.0.2_CH0", "0"},      {"PLAMP", "127.0.0.3_CH0", "1"},      {"PLAMP", "COM3_CH0", "0"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(State(r.section, r.key).substr(0, 2), std::string(r.state) + ",") << r.key << "\n" << DebugLog();
  // The ISA unit got the password the dialog took, deciphered; the logs never show it.
  const auto cmds = unit.Commands();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "ACOP -p isa-pw"), cmds.end());
  EXPECT_EQ(DebugLog().find("isa-pw"), std::string::npos);
  // POP before SMTP logged in as the login dialog set it.
  const std::string pop3Log = Text(korv::logcore::LogFilePath("System", "Devmn_Pop3.log"));
  EXPECT_NE(pop3Log.find("goro"), std::string::npos) << pop3Log;
  EXPECT_EQ(pop3Log.find("pbs-pw"), std::string::npos);
  const std::string smtpLog = Text(korv::logcore::LogFilePath("System", "Devmn_SMTP.log"));
  EXPECT_NE(smtpLog.find("Connect: <<< SSL Start. [127.0.0.1] >>>"), std::string::npos) << smtpLog;
  // Only the entries saved with the first-notify box are in the message log.
  const std::string log = MessageLog();
  EXPECT_NE(log.find("1120-I ○,MailServer,POP3,127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("1121-I ×,MailServer,POP3,127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("1110-I ○,Signal,127.0.0.1,Converter"), std::string::npos) << log;
  EXPECT_EQ(log.find("saburo"), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.3"), std::string::npos) << log;

  // The pass a minute later runs each lamp's command program; the ISA
  // unit's password goes to its program on standard input.
  ASSERT_TRUE(WaitFor([&] { return Count(DebugLog(), "Check Process Ended.") >= 4; }, std::chrono::seconds(150)))
      << DebugLog();
  const std::string dbg = DebugLog();
  for (const std::string& line :
       {"Plamp(127.0.0.1:" + std::to_string(relay.Port()) + ") Check Process Ended. Status = 0",
        std::string("Plamp(127.0.0.2:***) Check Process Ended. Status = 0"),
        std::string("Plamp(<0>COM3) Check Process Ended. Status = 0")})
    EXPECT_NE(dbg.find(line), std::string::npos) << line << "\n" << dbg;
  EXPECT_NE(dbg.find("-k -l 127.0.0.2 -u root -pw -]"), std::string::npos) << dbg;
  EXPECT_EQ(dbg.find("isa-pw"), std::string::npos);
  const auto later = unit.Commands();
  EXPECT_EQ(std::count(later.begin(), later.end(), "ACOP -p isa-pw"), 2);
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
}

}  // namespace

namespace {

// The ISA lamp's login from the dialog's OK to the real service road: what
// the dialog takes, the lamp gets whole (a unit behind a real remote shell
// daemon, which records the account it was reached as); what the lamp would
// not take is refused at OK, and a longer value stored by other means is
// named in the service's message log.
class LampLoginRoad : public devmondlgtest::DevMonDlg {
 protected:
  void SetUp() override {
    DevMonDlg::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the remote shell daemon needs root";
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    ASSERT_TRUE(devsim::EnterPrivateNetns());
    fs::create_directories(inst_->Base() / "sims");
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    DevMonDlg::TearDown();
  }
  std::string State(const std::string& key) const {
    const fs::path status = Install() / "service" / "lib" / "DevMon" / "DevMon_Status.dat";
    return korv::profile::ReadString(status.string(), "PLAMP", key, "");
  }
  std::unique_ptr<korv::Process> svc_;
};

}  // namespace

TEST_F(LampLoginRoad, WhatTheDialogTakesTheLampGetsWhole) {
  const std::string u15(15, 'a'), u16(16, 'b'), u53(53, 'c');
  const fs::path users = inst_->Base() / "sims" / "users.log";
  rshpeer::RshPeer unit(inst_->Base() / "sims",
                        "printf '%s\\n' \"$USER\" >> '" + users.string() +
                            "'\ncase \"$2\" in\n  ACOP*) printf '12300X12\\r\\n' ;;\n  *) ;;\nesac\n",
                        {u15, u16});
  ASSERT_TRUE(unit.Ok());
  TKorvDevMon dm;
  dm.Load();
  struct Case {
    std::string address, user, password;
    bool accepted;
    std::string userKept;  // what the dialog stored
  } cases[] = {
      {"127.0.0.1", u15, std::string(15, '1'), true, u15},
      {"127.0.0.2", u16, std::string(16, '2'), true, u16},
      {"127.0.0.3", u16, std::string(50, '3'), true, u16},
      {"127.0.0.4", u53, std::string(16, '4'), true, std::string(16, 'c')},  // the edit takes 16
      {"127.0.0.5", u15, std::string(53, '5'), false, ""},
      {"127.0.0.6", u16, std::string(51, '6'), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto item = std::make_unique<TKorvDevMonItemPlamp>();
    TfmPlampEntryDlg d(nullptr, *item);
    std::vector<formstest::SeenBox> seen;
    const int r = RunOk<TfmPlampEntryDlg>(d, [&](TfmPlampEntryDlg& f) {
      f.optConverterPlamp->click();
      f.optCvt_Keiko->click();
      f.edtIPAddress->setText(QString::fromStdString(c.address));
      f.edtUserName->setText(QString::fromStdString(c.user));
      f.edtPassword->setText(QString::fromStdString(c.password));
      f.edtComment->setText(QString::fromStdString(c.address));
      f.chkFirstNotify->setChecked(true);
    }, &seen);
    if (!c.accepted) {
      EXPECT_EQ(r, QDialog::Rejected);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].text, QString::fromUtf8("パスワードは50バイト以内で指定してください"));
      continue;
    }
    ASSERT_EQ(r, QDialog::Accepted) << (seen.empty() ? "" : seen[0].text.toStdString());
    EXPECT_EQ(item->UserName, c.userKept);
    dm.Kinds[kDevKindPlamp].Items->Add(std::move(item));
  }
  // A login stored by other means than this dialog, longer than the lamp takes.
  auto stored = std::make_unique<TKorvDevMonItemPlamp>();
  stored->PlampType = 1;
  stored->ConverterType = 3;
  stored->IPAddress = "127.0.0.7";
  stored->UserName = u15;
  stored->Password = std::string(53, '7');
  stored->Comment = "stored";
  dm.Kinds[kDevKindPlamp].Items->Add(std::move(stored));
  dm.Save();
  EXPECT_EQ(korv::test::ReadFileBytes(fs::path(dm.Folder) / "DevMon.dat").find(std::string(15, '1')), std::string::npos);

  svc_ = StartService(inst_->Base(), Install());
  ASSERT_TRUE(svc_);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"127.0.0.1_CH0", "0,"}, {"127.0.0.2_CH0", "0,"}, {"127.0.0.3_CH0", "0,"}, {"127.0.0.4_CH0", "1,"},
      {"127.0.0.7_CH0", "-1,"}};
  auto debug = [&] { return Text(korv::logcore::LogFilePath("System", "DevMonDbg.log")); };
  ASSERT_TRUE(WaitFor([&] { return std::all_of(want.begin(), want.end(), [&](auto& w) { return !State(w.first).empty(); }); },
                      std::chrono::seconds(120)))
      << debug();
  for (const auto& [key, state] : want) EXPECT_EQ(State(key).substr(0, state.size()), state) << key << "\n" << debug();
  // Whole passwords and user names at the unit; the account the edit cut to
  // 16 characters is none of the unit's, so that lamp does not answer.
  const auto cmds = unit.Commands();
  for (const char* pw : {"111111111111111", "2222222222222222", "33333333333333333333333333333333333333333333333333"})
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), std::string("ACOP -p ") + pw), cmds.end()) << pw;
  const std::string seenUsers = korv::test::ReadFileBytes(users);
  EXPECT_NE(seenUsers.find(u15 + "\n"), std::string::npos) << seenUsers;
  EXPECT_NE(seenUsers.find(u16 + "\n"), std::string::npos) << seenUsers;
  const std::string log = Text(korv::logcore::LogFilePath("DevMon"));
  EXPECT_NE(log.find("1118-W 127.0.0.7,Converter,stored のパトランプのパスワードは50バイトを超えているため"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(std::string(53, '7')), std::string::npos);
  EXPECT_EQ(debug().find("111111111111111"), std::string::npos);
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
}

namespace {

// A watched mail server's 説明 typed in the dialog: 60 characters, the
// table é € 😀 髙 ① with Japanese, at the field's 103 bytes as DevMon.dat
// stores it (146 in UTF-8). The server is down at the first check; the
// device monitor's request reaches the net's mail through the real service
// road to an SMTP sink, and the mail carries the 説明 whole.
class DevMonTextRoad : public devmondlgtest::DevMonDlg {
 protected:
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    sink_.reset();
    DevMonDlg::TearDown();
  }
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> svc_;
};

}  // namespace

TEST_F(DevMonTextRoad, ACommentOfSixtyCharactersArrivesWholeInTheMail) {
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  sink_ = korv::test::SmtpSink::Start(inst_->Base() / "sink");
  ASSERT_TRUE(sink_);
  ASSERT_TRUE(korv::test::UseMailSink(Install(), sink_->Port()));
  const std::string comment = std::string("é € 😀 髙 ①") +
                              "監視対象のメールサーバ監視対象のメールサーバ監視対象のメールサーバ監視対象の" + "abcdefghijklm";
  ASSERT_EQ(KorvStoredSize(comment), 103u);
  ASSERT_EQ(QString::fromStdString(comment).size(), 61);  // 😀 is two UTF-16 units: 60 characters
  {
    // A user and the net the watch's notice goes to, as the user window and
    // the net editor save them.
    TKorvStoreTurn userTurn(kUserRecord);
    TKorvStoreTurn netTurn(kNetRecord);
    TKorvUserGroupList groups;
    groups.Load(0);
    auto u = std::make_unique<TKorvNetUser>();
    u->Name = "watcher";
    u->MailAddress[0] = "watcher@example.test";
    AddUser(*groups.GetItem(0), std::move(u));
    TKorvNet net("001");
    net.FileName = (Install() / "lib/group/group.001").string();
    net.NetId = "0009";
    net.Comment = "devmon";
    auto mail = TKorvNet::CreateItem(2);
    mail->Name = "watcher";
    mail->KindCode = 2;
    net.Add(std::move(mail));
    net.Save();
  }
  const int closed = korv::test::FreePort();  // nothing listens there: down at the first check
  TKorvDevMon dm;
  dm.Load();
  {
    auto item = std::make_unique<TKorvDevMonItemMServ>();
    TfmMServEntryDlg d(nullptr, {}, *item, false);
    ASSERT_EQ(RunOk<TfmMServEntryDlg>(d,
                                      [&](TfmMServEntryDlg& f) {
                                        f.optSMTPServer->click();
                                        f.edtSMTPServerName->setText("127.0.0.1");
                                        f.edtSMTPPortNo->setText(QString::number(closed));
                                        f.edtComment->setText(QString::fromStdString(comment));
                                        f.chkFirstNotify->setChecked(true);
                                      }),
              QDialog::Accepted);
    EXPECT_EQ(item->Comment, comment);
    dm.Kinds[kDevKindMServ].Items->Add(std::move(item));
  }
  dm.Kinds[kDevKindMServ].DownNetID = "0009";
  dm.Save();
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\DevMon", k), korv::reg::Status::Ok);
  k->SetDword("ConnectTimeout", 5000);
  k->SetDword("IOTimeout", 5000);

  svc_ = StartService(inst_->Base(), Install());
  ASSERT_TRUE(svc_);
  const auto mails = sink_->Messages(1, 180000);
  ASSERT_EQ(mails.size(), 1u) << Text(korv::logcore::LogFilePath("DevMon")) << Text(Install() / "log" / "Message.log");
  EXPECT_EQ(korv::test::StrictMailFaults(mails[0]), std::vector<std::string>{});
  std::string subject, body;
  for (const std::string& line : korv::test::PyReadMail(mails[0])) {
    if (line.rfind("H Subject: ", 0) == 0) subject = line.substr(11);
    if (line.rfind("B ", 0) == 0) body += line.substr(2) + "\n";
  }
  EXPECT_NE(subject.find("," + comment), std::string::npos) << subject;
  EXPECT_NE(body.find("," + comment + "\n"), std::string::npos) << body;
  EXPECT_EQ(Text(korv::logcore::LogFilePath("DevMon")).find("バイトを超えるため"), std::string::npos);
}
