// Each account on the package's layout (korvinit create run as root: the
// installation the service account's, program/ root's, korvkey its
// set-user-ID copy; the service as korvane): root, the service account and
// an operator of the group korvane (a uid with no other rights) each run a
// backup restored onto a second installation holding the same transfer key,
// suspendcmd with a user's PIN, and the service's start; an operator starts
// and stops the service through the service manager (the stand-in of the
// test bus, whose unit runs the service as korvane), as the tray launcher
// and dialcmd do. Every row does its work under every account.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/systemdbus.h"
#include "korv/test/webconsole.h"
#include "korv/test/windowprobe.h"
#include "strcipher.h"
#include "svcctllib.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

namespace {

// nobody, put into the group: an account with no other rights that the
// test bus's daemon knows by name.
constexpr uid_t kOperator = 65534;

enum class Account { Root, Service, Operator };
const char* Name(Account a) { return a == Account::Root ? "root" : a == Account::Service ? "korvane" : "operator"; }

struct Ran {
  int code = -1;
  std::string out;
};

class AccountsRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || korv::KorvaneUid() < 0 || korv::KorvaneGid() < 0)
      GTEST_SKIP() << "needs root and the korvane account";
    a_ = Make();
    // A user with a PIN and a mail password, stored by the console's own
    // user store (UEntry), as an operator's request stores them.
    const korv::test::WebRun entry = korv::test::RunWebProgram(
        a_->Install(), "wcuser",
        korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message user", "From: web@example.org",
                                    "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: UEntry",
                                    "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_5",
                                    "_%Korvane_WEBCONSOLE_RECEIVE: r5.txt"},
                                   {"[Common]", "UserName=ops", "Password=4711", "MailPassword=Mail#Secret8",
                                    "MailAddress1=ops@example.org"}));
    ASSERT_EQ(entry.exitCode, 0) << ::testing::PrintToString(entry.logLines);
  }
  void TearDown() override {
    if (a_) korv::test::EndProcessesOnRoot(a_->SysRoot());
  }
  std::unique_ptr<korv::test::TempInstallation> Make() {
    auto inst = std::make_unique<korv::test::TempInstallation>(false);
    ::chmod(inst->Base().c_str(), 0711);  // the accounts pass through the temporary base
    EXPECT_TRUE(korv::test::KorvinitCreate(inst->Install()));
    EXPECT_TRUE(korv::test::UseOwnAgentPort(inst->Install()));
    return inst;
  }
  // A folder of the account's own (its HOME, where it writes its sets).
  fs::path Home(const korv::test::TempInstallation& inst, Account a) {
    const fs::path h = inst.Base() / (std::string("home-") + Name(a));
    fs::create_directories(h);
    const uid_t uid = a == Account::Root ? 0 : a == Account::Service ? korv::KorvaneUid() : kOperator;
    EXPECT_EQ(::chown(h.c_str(), uid, a == Account::Operator ? 65534 : korv::KorvaneGid()), 0);
    ::chmod(h.c_str(), 0700);
    return h;
  }
  // A command line as the account, on the system root given.
  Ran As(Account a, const fs::path& sysroot, const fs::path& home, const std::string& line, uint32_t ms = 180000) {
    std::string cmd = "export KORVANE_SYSROOT='" + sysroot.string() + "' HOME='" + home.string() +
                      "' XDG_CONFIG_HOME='" + (home / ".config").string() + "'; ";
    if (a == Account::Service) cmd += "exec setpriv --reuid=korvane --regid=korvane --init-groups -- ";
    if (a == Account::Operator)
      cmd += "exec setpriv --reuid=" + std::to_string(kOperator) + " --regid=65534 --groups=" +
             std::to_string(korv::KorvaneGid()) + " -- ";
    cmd += "sh -c '" + line + "'";
    const fs::path out = home.parent_path() / (std::string("out-") + Name(a) + ".txt");
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(out);
    o.stderrSpec = korv::StdioSpec::ToFile(out, true);
    Ran r;
    auto p = korv::Process::Spawn({"/bin/sh", "-c", cmd}, o);
    if (p) r.code = korv::test::EndCode(*p, ms);
    r.out = ReadFileBytes(out);
    return r;
  }
  // korvanesvc for group 001 as the account, running (its main loop started).
  std::unique_ptr<korv::Process> StartService(Account acct) {
    const fs::path inst = a_->Install();
    std::error_code ec;
    fs::remove(inst / "log" / "smain.log", ec);
    std::string cmd = "export KORVANE_SYSROOT='" + a_->SysRoot().string() + "' HOME='" + Home(*a_, acct).string() +
                      "'; exec ";
    if (acct == Account::Service) cmd += "setpriv --reuid=korvane --regid=korvane --init-groups -- ";
    cmd += (inst / "program" / "korvanesvc").string() + " 001";
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(a_->Base() / "svc.out", true);
    o.stderrSpec = korv::StdioSpec::ToFile(a_->Base() / "svc.out", true);
    auto p = korv::Process::Spawn({"/bin/sh", "-c", cmd}, o);
    if (!p) return p;
    auto smain = [&] { return Text(inst / "log" / "smain.log"); };
    const bool up = WaitFor([&] { return smain().find("main loop start.") != std::string::npos || !p->IsRunning(); },
                            std::chrono::seconds(120));
    EXPECT_TRUE(up && p->IsRunning()) << smain() << ReadFileBytes(a_->Base() / "svc.out")
                                      << Text(inst / "log" / "Message.log");
    return p;
  }
  std::string Text(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::unique_ptr<korv::test::TempInstallation> a_;
};

// A backup made by each account and restored by the same account onto a
// second installation with A's transfer key: the mail password deciphers
// there under B's own key; neither run loses or marks a password.
TEST_F(AccountsRoad, ABackupOfEachAccountRestoresItsPasswords) {
  ASSERT_EQ(KorvStrCipherEnsureTransferKey(), 0);
  const std::string transfer = ReadFileBytes(korv::strcipher::TransferKeyFile());
  const fs::path sysA = a_->SysRoot(), instA = a_->Install();
  for (Account acct : {Account::Root, Account::Service, Account::Operator}) {
    SCOPED_TRACE(Name(acct));
    const fs::path homeA = Home(*a_, acct);
    const fs::path set = homeA / "korvane.exp";
    const Ran backup = As(acct, sysA, homeA, (instA / "program" / "backupkit").string() + " -m backup -ef " +
                                                 set.string() + " -nd -ns");
    ASSERT_EQ(backup.code, 0) << backup.out << Text(instA / "log" / "backup.log");
    EXPECT_EQ(backup.out.find("運べなかった"), std::string::npos) << backup.out;

    auto b = Make();
    // A's transfer key, given to B as the service account's (the package's layout).
    ASSERT_TRUE(korv::test::OwnTransferKey(b->SysRoot(), transfer));
    ASSERT_EQ(::chown((b->SysRoot() / "transfer.key").c_str(), korv::KorvaneUid(), korv::KorvaneGid()), 0);
    ::chmod((b->SysRoot() / "transfer.key").c_str(), 0600);
    ::chmod(set.parent_path().c_str(), 0755);
    ::chmod(set.c_str(), 0644);  // the set read by B's run of the same account
    const fs::path homeB = Home(*b, acct);
    const Ran restore = As(acct, b->SysRoot(), homeB, (b->Install() / "program" / "backupkit").string() +
                                                          " -m restore -if " + set.string() + " -nd -ns");
    const std::string restoreLog = Text(b->Install() / "log" / "restore.log");
    std::string failed;  // the debug log's failed steps, for the failure's text
    {
      const std::string dbg = Text(b->Install() / "log" / "DbgRestore.log");
      for (size_t at = 0; at < dbg.size();) {
        const size_t end = std::min(dbg.find('\n', at), dbg.size());
        const std::string line = dbg.substr(at, end - at);
        if (line.find("FAIL") != std::string::npos || line.find("rrno") != std::string::npos) failed += line + "\n";
        if (std::getenv("KORV_ACCOUNTS_DBG")) WriteFileBytes(std::getenv("KORV_ACCOUNTS_DBG"), dbg);
        at = end + 1;
      }
    }
    ASSERT_EQ(restore.code, 0) << restore.out << restoreLog << failed;
    EXPECT_EQ(restoreLog.find("★転送キーで復号できない"), std::string::npos) << restoreLog;
    const std::string userlib = ReadFileBytes(b->Install() / "lib" / "group" / "userlib.dat");
    const size_t at = userlib.find("\nMailPassword=", userlib.find("[ops]"));
    ASSERT_NE(at, std::string::npos) << userlib;
    const std::string stored = userlib.substr(at + 14, userlib.find('\r', at + 1) - at - 14);
    std::string plain;
    ASSERT_EQ(korv::strcipher::Decode(stored, plain), 0) << stored;  // under B's key (this process's root is B's)
    EXPECT_EQ(plain, "Mail#Secret8");
    b.reset();
    ::setenv("KORVANE_SYSROOT", sysA.c_str(), 1);
  }
}

// suspendcmd with the user's PIN holds and releases under each account; a
// wrong PIN is refused.
TEST_F(AccountsRoad, SuspendcmdTakesTheUsersPinUnderEachAccount) {
  const fs::path prog = a_->Install() / "program" / "suspendcmd";
  for (Account acct : {Account::Root, Account::Service, Account::Operator}) {
    SCOPED_TRACE(Name(acct));
    const fs::path home = Home(*a_, acct);
    Ran r = As(acct, a_->SysRoot(), home, "echo 4711 | " + prog.string() + " -t suspend -u ops -p - -i all");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(Text(a_->Install() / "lib" / "kvnnthld.ini").find("All"), std::string::npos);
    r = As(acct, a_->SysRoot(), home, "echo 4711 | " + prog.string() + " -t release -u ops -p - -i all");
    EXPECT_EQ(r.code, 0) << r.out;
    r = As(acct, a_->SysRoot(), home, "echo 4712 | " + prog.string() + " -t suspend -u ops -p - -i all");
    EXPECT_EQ(r.code, 255) << r.out;
  }
}

// The service started once by hand as root, then as the service account
// (the unit's start): it runs, every copy it made is its own, and a file
// the operator removed from lib/ is gone from its copy.
TEST_F(AccountsRoad, TheServiceStartsAsItsAccountAfterAStartAsRoot) {
  const fs::path inst = a_->Install();
  fs::create_directories(inst / "lib" / "Probe");
  WriteFileBytes(inst / "lib" / "Probe" / "gone.dat", "[x]\r\n");
  auto runOnce = [&](Account acct) {
    auto p = StartService(acct);
    ASSERT_TRUE(p);
    p->Kill(SIGTERM);
    if (!p->Wait(60000)) p->Terminate(1000, SIGKILL);
  };
  ASSERT_NO_FATAL_FAILURE(runOnce(Account::Root));
  struct stat st {};
  ASSERT_EQ(::stat((inst / "service" / "lib" / "Probe" / "gone.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // root's start made root's copies
  fs::remove(inst / "lib" / "Probe" / "gone.dat");
  ASSERT_NO_FATAL_FAILURE(runOnce(Account::Service));
  EXPECT_EQ(Text(inst / "log" / "Message.log").find("エラーが発生したため"), std::string::npos)
      << Text(inst / "log" / "Message.log");
  EXPECT_FALSE(fs::exists(inst / "service" / "lib" / "Probe" / "gone.dat"));
  ASSERT_EQ(::stat((inst / "service" / "lib" / "group" / "userlib.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(korv::KorvaneUid()));
}

// An operator starts and stops the service through the service manager
// (the calls the tray launcher makes), and dialcmd's start of a stopped
// service does the same; without the unit the operator is refused by name.
TEST_F(AccountsRoad, AnOperatorStartsAndStopsTheServiceThroughItsUnit) {
  const fs::path home = Home(*a_, Account::Operator);
  const fs::path probe = korv::test::BuiltProgram("svcctl_probe");
  Ran r = As(Account::Operator, a_->SysRoot(), home, probe.string() + " start 001");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("アカウント nobody"), std::string::npos) << r.out;

  auto bus = korv::test::StartSystemdBus(a_->Base() / "bus");
  ASSERT_TRUE(bus);
  // The service account reaches the manager's notify socket, as systemd's.
  ::chmod((a_->Base() / "bus").c_str(), 0711);
  ::chmod(bus->UnitsDir().c_str(), 0711);
  ::chmod((bus->UnitsDir() / ".notify").c_str(), 0666);
  bus->AddUnit("korvane.service",
               "[Service]\nType=notify\nEnvironment=KORVANE_SYSROOT=" + a_->SysRoot().string() +
                   "\nExecStart=/usr/bin/setpriv --reuid=korvane --regid=korvane --init-groups " +
                   (a_->Install() / "program" / "korvanesvc").string() + "\n");
  const std::string busEnv = "export KORVANE_SYSTEMD_BUS=" + bus->Address() + "; ";
  r = As(Account::Operator, a_->SysRoot(), home, busEnv + probe.string() + " start 001");
  ASSERT_EQ(r.code, 0) << r.out << bus->Output()
                       << As(Account::Operator, a_->SysRoot(), home,
                             "busctl --address=" + bus->Address() +
                                 " call org.freedesktop.systemd1 /org/freedesktop/systemd1 "
                                 "org.freedesktop.systemd1.Manager LoadUnit s korvane.service; ls -la " +
                                 (a_->Base() / "bus").string())
                              .out;
  KorvServiceStatus st{};
  uint32_t err = 0;
  ASSERT_EQ(KorvGetSrvcStatus(&st, &err), 1);
  EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_RUNNING));
  r = As(Account::Operator, a_->SysRoot(), home, busEnv + probe.string() + " stop");
  ASSERT_EQ(r.code, 0) << r.out << bus->Output();
  ASSERT_EQ(KorvGetSrvcStatus(&st, &err), 1);
  EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_STOPPED));

  // dialcmd's start of the stopped service, as the operator: dialcmd
  // starts a stopped service where ErrDialcmdRunSrvc is 1 (not the
  // default: the setting under test).
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "ErrDialcmdRunSrvc", 1));
  const fs::path msg = a_->Install() / "temp" / "accounts-road.txt";  // where a request's files lie
  WriteFileBytes(msg, "Subject: road\n\nstarted by dialcmd\n");
  ::chmod(msg.c_str(), 0644);
  r = As(Account::Operator, a_->SysRoot(), home,
         busEnv + (a_->Install() / "program" / "dialcmd").string() + " -ni 001/0001 -fm " +
             msg.string(),
         240000);
  EXPECT_TRUE(WaitFor(
      [&] { return KorvGetSrvcStatus(&st, &err) && st.dwCurrentState == KORV_SERVICE_RUNNING; },
      std::chrono::seconds(30)))
      << r.out << bus->Output();
  EXPECT_NE(bus->Output().find("UNIT korvane.service active running"), std::string::npos) << bus->Output();
  r = As(Account::Operator, a_->SysRoot(), home, busEnv + probe.string() + " stop");
  EXPECT_EQ(r.code, 0) << r.out;
}

// An operator stores the mail server's SMTP-AUTH password through the
// environment settings' store (korvkey enciphers it: the key is kept from
// the operator), then opens and saves the settings again without typing
// one: the box held a stand-in, never the password, and the stored text
// stays. The service, as its account, signs in with it to a real server
// that takes mail only after AUTH.
TEST_F(AccountsRoad, AnOperatorStoresTheMailPasswordTheServiceSignsInWith) {
  const fs::path inst = a_->Install();
  korv::test::TestCa ca;
  ASSERT_TRUE(ca.Create(a_->Base() / "ca"));
  fs::path cert, key;
  ASSERT_TRUE(ca.Issue("sink", "IP:127.0.0.1,DNS:localhost", &cert, &key));
  // aiosmtpd over TLS from the first byte, taking mail only after AUTH as acct.
  auto sink = korv::test::SmtpSink::Start(a_->Base() / "sink", {"--auth=acct:Mail#Secret8",
                                                                 "--tls-cert=" + cert.string(),
                                                                 "--tls-key=" + key.string()});
  ASSERT_TRUE(sink);
  // Not the defaults: the test's server on a free port, over TLS with the
  // test CA's certificate, which the machine does not trust.
  ASSERT_TRUE(korv::test::UseMailSink(inst, sink->Port()));
  ASSERT_TRUE(korv::test::MailServerOverTls(inst, false));

  const fs::path home = Home(*a_, Account::Operator);
  const std::string probe = korv::test::BuiltProgram("pwstore_probe").string();
  Ran r = As(Account::Operator, a_->SysRoot(), home, probe + " set acct Mail#Secret8");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string net = (inst / "lib" / "Network" / "network.dat").string();
  auto storedPassword = [&] {
    std::string text = ReadFileBytes(net);
    const size_t at = text.find("\nSMTPPassword=", text.find("[MServEntry_0]"));
    return at == std::string::npos ? std::string() : text.substr(at + 14, text.find('\r', at + 1) - at - 14);
  };
  const std::string stored = storedPassword();
  std::string plain;
  ASSERT_EQ(korv::strcipher::Decode(stored, plain), 0) << stored;
  EXPECT_EQ(plain, "Mail#Secret8");
  r = As(Account::Operator, a_->SysRoot(), home, probe + " keep");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "stand-in\n");
  EXPECT_EQ(storedPassword(), stored);
  r = As(Account::Root, a_->SysRoot(), Home(*a_, Account::Root), probe + " keep");
  EXPECT_EQ(r.out, "read\n");
  EXPECT_EQ(storedPassword(), stored);

  auto svc = StartService(Account::Service);
  ASSERT_TRUE(svc);
  const fs::path msg = inst / "temp" / "accounts-auth.txt";  // where a request's files lie
  WriteFileBytes(msg, "Subject: auth\n\nsigned in\n");
  ::chmod(msg.c_str(), 0644);
  r = As(Account::Operator, a_->SysRoot(), home,
         (inst / "program" / "dialcmd").string() + " -e ops@example.org -fm " + msg.string());
  EXPECT_EQ(r.code, 0) << r.out;
  // (The console's reply to the user's entry, waiting in the agent's
  // outbox since the set-up, goes out through the same sign-in.)
  auto notified = [&] {
    for (const auto& m : sink->Messages(0, 0))
      if (ReadFileBytes(m).find("signed in") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(notified, std::chrono::seconds(90))) << Text(inst / "log" / "Message.log");
  const std::string auth = ReadFileBytes(a_->Base() / "sink" / "auth.log");
  EXPECT_NE(auth.find("PLAIN ok\n"), std::string::npos) << auth;
  EXPECT_EQ(auth.find("bad"), std::string::npos) << auth;
  svc->Kill(SIGTERM);
  if (!svc->Wait(60000)) svc->Terminate(1000, SIGKILL);
}

// An operator opens a user in the user window and saves it without typing
// a password (the window a person drives, under the window probe): the
// boxes held stand-ins, never the passwords, and the stored PIN and mail
// password stay as they were. The administrator's password dialog checks an
// operator's typing through korvkey.
TEST_F(AccountsRoad, AnOperatorsUserWindowKeepsThePasswordsItCannotRead) {
  const fs::path userlib = a_->Install() / "lib" / "group" / "userlib.dat";
  auto secrets = [&] {
    const std::string text = ReadFileBytes(userlib);
    const size_t from = text.find("[ops]");
    std::string out;
    for (const char* key : {"\nPassword=", "\nMailPassword="}) {
      const size_t at = text.find(key, from);
      out += at == std::string::npos ? std::string("-") : text.substr(at + 1, text.find('\r', at + 1) - at - 1);
      out += ";";
    }
    return out;
  };
  const std::string before = secrets();
  ASSERT_EQ(before.find("=;"), std::string::npos) << before;
  const fs::path home = Home(*a_, Account::Operator);
  const fs::path report = home / "probe.txt";
  const std::string cmd =
      "export KORVANE_SYSROOT='" + a_->SysRoot().string() + "' HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
      (home / ".config").string() + "' QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH='" +
      korv::test::WindowProbePluginPath().string() + "' QT_QPA_GENERIC_PLUGINS=" + korv::test::kWindowProbePlugin + " " +
      korv::test::kWindowProbeReportEnv + "='" + report.string() + "' " + korv::test::kWindowProbeStepsEnv +
      "='%ops>btnOK>!btnOK'; exec setpriv --reuid=" + std::to_string(kOperator) + " --regid=65534 --groups=" +
      std::to_string(korv::KorvaneGid()) + " -- " + (a_->Install() / "program" / "userswin").string();
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(a_->Base() / "userswin.out");
  o.stderrSpec = korv::StdioSpec::ToFile(a_->Base() / "userswin.out", true);
  auto p = korv::Process::Spawn({"/bin/sh", "-c", cmd}, o);
  ASSERT_TRUE(p);
  const bool ended = WaitFor([&] { return ReadFileBytes(report).ends_with("\nend\n") || !p->IsRunning(); },
                             std::chrono::seconds(150));
  if (p->IsRunning()) p->Terminate(5000, SIGTERM);
  const std::string seen = ReadFileBytes(report);
  ASSERT_TRUE(ended) << seen << ReadFileBytes(a_->Base() / "userswin.out");
  EXPECT_NE(seen.find("opened\t%ops>btnOK\t"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("missing\t"), std::string::npos) << seen;
  EXPECT_EQ(secrets(), before);
  Ran r = As(Account::Operator, a_->SysRoot(), home, "echo 4711 | " + (a_->Install() / "program" / "suspendcmd").string() +
                                                         " -t suspend -u ops -p - -i all");
  EXPECT_EQ(r.code, 0) << r.out;

  // Not the default: ops is the administrator, whose password the dialog asks.
  ASSERT_TRUE(korv::test::UseAdministrator("ops"));
  const std::string probe = korv::test::BuiltProgram("pwstore_probe").string();
  EXPECT_EQ(As(Account::Operator, a_->SysRoot(), home, probe + " signin 4711").out, "yes\n");
  EXPECT_EQ(As(Account::Operator, a_->SysRoot(), home, probe + " signin 4712").out, "no\n");
}

}  // namespace
