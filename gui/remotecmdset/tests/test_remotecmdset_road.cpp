// The road of a permission saved by the window: swaks sends a command mail
// through a private postfix into a private dovecot; the POP3 client fetches
// it into TempPOP3; agentsvc checks the command password line and the
// permissions of korvane.ini and queues the command; mncmdsvc runs it. The
// same mail is refused once the window has removed the key.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <signal.h>

#include "agent_fixture.h"
#include "forms_test_support.h"
#include "korv/remotecmdset/CmdProp.h"
#include "korv/sysroot.h"
#include "korv/test/agentmailroad.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "maillib.h"
#include "strcipher.h"

namespace {

using namespace agenttest;
using formstest::DialogDriver;

class RemoteCmdRoad : public AgentTest {
 protected:
  void TearDown() override {
    if (cmdsvc_) cmdsvc_->Terminate(10000, SIGTERM);
    cmdsvc_.reset();
    unsetenv("SSL_CERT_FILE");
    TKorvRegDat::Reset();
    AgentTest::TearDown();
  }
  void StartAll() {
    ASSERT_NO_FATAL_FAILURE(road_.Start("korvremotecmdroad"));
    for (const auto& [section, key, value] : road_.MailServerIni(Enc("agentpass"))) Ini(section, key, value);
    std::string stored;
    ASSERT_EQ(korv::strcipher::Encode("Cmd#Pass1", stored), 0);
    ASSERT_TRUE(korv::test::MailCommandPassword(stored));
    Ini("Own", "Addr", "127.0.0.1:" + std::to_string(korv::test::FreePort()));
    Dword("Mail\\Config", "ConnectTimeOut", 5000);
    Dword("Mail\\Config", "IO_TimeOut", 10000);
    setenv("SSL_CERT_FILE", road_.ca.caCert.c_str(), 1);
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "mncmd.out");
    o.stderrSpec = korv::StdioSpec::ToFile(Install() / "mncmd.out", true);
    cmdsvc_ = korv::Process::Spawn({korv::test::BuiltProgram("mncmdsvc").string()}, o);
    ASSERT_TRUE(cmdsvc_);
    ASSERT_TRUE(korv::test::WaitFor([] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(korv::PipesDir(), ec))
        if (e.path().filename().string().find("korvane_cmdqueue") != std::string::npos) return true;
      return false;
    }));
    StartAgent();
  }
  // The window: edit runs on the open form, then OK.
  void WithWindow(const std::function<void(TfmCmdProp&)>& edit) {
    TKorvRegDat::Reset();
    TfmCmdProp form;
    ASSERT_TRUE(form.FormCreate());
    form.FormShow();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    edit(form);
    formstest::BoxAnswerer boxes;
    QTest::mouseClick(form.btnOK, Qt::LeftButton);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(form.result(), QDialog::Accepted);
  }
  void SendCommandMail(const std::string& line) {
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::ToFile(road_.dir / "swaks.log");
    so.stderrSpec = korv::StdioSpec::ToFile(road_.dir / "swaks.log", true);
    auto sw = korv::Process::Spawn(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(road_.postfix->SmtpPort()), "--tls", "--auth",
         "PLAIN", "--auth-user", road_.kConsole, "--auth-password", road_.kConsolePass, "--from", road_.kConsole,
         "--to", road_.kAgent, "--header", "Subject: nightly", "--body", "Cmd#Pass1\r\n" + line + "\r\n"},
        so);
    ASSERT_TRUE(sw);
    ASSERT_EQ(korv::test::EndCode(*sw, 180000), 0) << ReadFileBytes(road_.dir / "swaks.log");
  }
  // The n-th mail fetched into TempPOP3 as the receiving service leaves it.
  void Fetch(size_t n) {
    ASSERT_TRUE(korv::test::WaitFor([&] { return road_.dovecot->Count(road_.kAgent) == n; },
                                    std::chrono::seconds(60)))
        << road_.postfix->Log() << road_.dovecot->Log();
    POP3_INFO info{};
    info.server = "127.0.0.1";
    info.port = road_.dovecot->Pop3Port();
    info.accountKey = "agent";
    info.accountName = "agent";
    info.user = road_.kAgent;
    info.password = road_.kAgentPass;
    ASSERT_TRUE(POP3_Open(&info)) << std::hex << info.error;
    ASSERT_TRUE(POP3_RecvCheck(&info));
    info.currentMsg = info.msgCount;
    ASSERT_TRUE(POP3_Recv(&info, 0, 0, 0, 1)) << std::hex << info.error;
    POP3_Close(&info);
    const fs::path recv = info.recvFile;
    ASSERT_FALSE(recv.empty());
    fs::rename(recv, fs::path(recv).replace_extension(".txt"));
  }
  // The mail was served: nothing of it left in TempPOP3.
  bool Served() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Install() / "mail" / "TempPOP3", ec))
      if (e.path().extension() == ".txt") return false;
    return true;
  }

  korv::test::AgentMailRoad road_;
  std::unique_ptr<korv::Process> cmdsvc_;
};

TEST_F(RemoteCmdRoad, ACommandPermittedInTheWindowRunsFromAMailAndIsRefusedOnceRemoved) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  const fs::path ini = Install() / "program" / "korvane.ini";
  const fs::path cmddef = Install() / "lib" / "Command" / "cmddef1.ini";
  ASSERT_FALSE(fs::exists(ini));
  ASSERT_FALSE(fs::exists(cmddef));
  const fs::path job = StandIn("nightjob");
  const fs::path args = job.string() + ".args";

  // The first save on the fresh installation makes both files.
  WithWindow([](TfmCmdProp& form) {
    DialogDriver d;
    d.Expect("fmEntryCmd", [](QWidget* dlg) {
      formstest::TypeText(dlg->findChild<QLineEdit*>("edtCmdName"), "nightjob");
      QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    QTest::mouseClick(form.btnAddCmd, Qt::LeftButton);
    d.Expect("fmEntryCmdNo", [](QWidget* dlg) {
      auto* no = static_cast<TfmEntryCmdNo*>(dlg);
      formstest::TypeText(no->edtCmdNo, "0042");
      DialogDriver inner;
      inner.Expect("fmDefCmd", [](QWidget* def) {
        formstest::TypeText(def->findChild<QLineEdit*>("edtCmdName"), "/bin/true");
        QTest::mouseClick(def->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
      });
      QTest::mouseClick(no->btnCmdAdd, Qt::LeftButton);
      QTest::mouseClick(no->btnOK, Qt::LeftButton);
    });
    form.Pages->setCurrentWidget(form.tabPort);
    QTest::mouseClick(form.btnCmdNoAdd, Qt::LeftButton);
    EXPECT_TRUE(d.Done());
    // The command header allowed from mails.
    QTreeWidgetItem* header = form.lvProtcol->topLevelItem(0);
    ASSERT_NE(header, nullptr);
    form.Pages->setCurrentIndex(0);
    QTest::mouseClick(form.lvProtcol->viewport(), Qt::LeftButton, {}, form.lvProtcol->visualItemRect(header).center());
    DialogDriver p;
    p.Expect("fmProtcolProp", [](QWidget* dlg) {
      dlg->findChild<QCheckBox*>("chkExeMail")->click();
      QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    QTest::mouseClick(form.btnProtcolProp, Qt::LeftButton);
    EXPECT_TRUE(p.Done());
    EXPECT_EQ(header->text(1), "可");
  });
  ASSERT_TRUE(fs::exists(ini));
  ASSERT_TRUE(fs::exists(cmddef));
  EXPECT_EQ(korv::profile::ReadString(cmddef.string(), "0042", "Command0", ""), "/bin/true");
  EXPECT_EQ(korv::profile::ReadString(ini.string(), "AllowMailProtocolHeader", "_$Command_Execution", ""), "1");

  ASSERT_NO_FATAL_FAILURE(StartAll());
  ASSERT_NO_FATAL_FAILURE(SendCommandMail("_$Command_Execution[nightjob first]"));
  ASSERT_NO_FATAL_FAILURE(Fetch(1));
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(args); }, std::chrono::seconds(60)))
      << Dbg() << ReadFileBytes(Install() / "mncmd.out");
  EXPECT_EQ(ReadFileBytes(args), "first\n");
  fs::remove(args);

  // The key removed in the window: the same mail runs nothing.
  WithWindow([](TfmCmdProp& form) {
    ASSERT_EQ(form.lvExeCmd->topLevelItemCount(), 1);
    QTreeWidgetItem* row = form.lvExeCmd->topLevelItem(0);
    QTest::mouseClick(form.lvExeCmd->viewport(), Qt::LeftButton, {}, form.lvExeCmd->visualItemRect(row).center());
    QTest::mouseClick(form.btnDelCmd, Qt::LeftButton);
    EXPECT_EQ(form.lvExeCmd->topLevelItemCount(), 0);
  });
  EXPECT_TRUE(korv::profile::KeyNames(ini.string(), "AllowCommandExecution").empty());
  ASSERT_NO_FATAL_FAILURE(SendCommandMail("_$Command_Execution[nightjob second]"));
  ASSERT_NO_FATAL_FAILURE(Fetch(2));
  ASSERT_TRUE(korv::test::WaitFor([&] { return Served(); }, std::chrono::seconds(60))) << Dbg();
  // Time for a queued command to have run, were there one.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(args));
  const std::string refused =
      korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("Protocolhdr", "Prctlhdr.log")));
  EXPECT_NE(refused.find("実行できないコマンドです。コマンド名：nightjob"), std::string::npos) << refused;
}

}  // namespace
