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
#include "korv/test/nondefault.h"
#include "korv/test/systemdbus.h"
#include "korv/test/webconsole.h"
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
  const fs::path svc = inst / "program" / "korvanesvc";
  auto smain = [&] { return Text(inst / "log" / "smain.log"); };
  auto runOnce = [&](Account acct) {
    std::error_code ec;
    fs::remove(inst / "log" / "smain.log", ec);
    const fs::path home = Home(*a_, acct);
    std::string cmd = "export KORVANE_SYSROOT='" + a_->SysRoot().string() + "' HOME='" + home.string() + "'; ";
    cmd += "exec ";
    if (acct == Account::Service) cmd += "setpriv --reuid=korvane --regid=korvane --init-groups -- ";
    cmd += svc.string() + " 001";
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(a_->Base() / "svc.out", true);
    o.stderrSpec = korv::StdioSpec::ToFile(a_->Base() / "svc.out", true);
    auto p = korv::Process::Spawn({"/bin/sh", "-c", cmd}, o);
    ASSERT_TRUE(p);
    ASSERT_TRUE(WaitFor([&] { return smain().find("main loop start.") != std::string::npos || !p->IsRunning(); },
                        std::chrono::seconds(120)))
        << smain();
    EXPECT_TRUE(p->IsRunning()) << smain() << ReadFileBytes(a_->Base() / "svc.out") << Text(inst / "log" / "Message.log");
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

}  // namespace
