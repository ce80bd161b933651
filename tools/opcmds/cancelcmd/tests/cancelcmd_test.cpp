// cancelcmd against the real service on an installation made by korvinit:
// korvanesvc runs alertcore, dialcmd hands in requests that wait in the
// stack; cancelcmd cancels them through the running service, or discards
// what the stopped service saved.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "dialcancel.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "notifystacklib.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

// Each test builds an installation, starts the service as a child process, queues notifications
// through dialcmd and runs cancelcmd against them. Results are read from three places: exit codes,
// the notification store, which this process reads directly whether or not the service runs, and
// the log files.
class CancelCmd : public korv::test::KorvTest {
 public:
  // A failed ASSERT in here skips the test body, but TearDown still runs, so TearDown has to cope
  // with a service that was never started.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    program_ = Install() / "program";
    // Pairs of built name and installed name. They differ for the line daemon, whose place
    // alertcore_linedouble takes.
    for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                            std::pair{"alertcore_linedouble", "linedaemon"}, std::pair{"dialcmd", "dialcmd"},
                            std::pair{"cancelcmd", "cancelcmd"}}) {
      fs::remove(program_ / to);  // a link into the build: never copied through
      // Without options copy_file fails on an existing target, so the remove before it is needed
      // even where the old entry is a plain file.
      fs::copy_file(BuiltProgram(from), program_ / to);
    }
    // korvinit's user demo and net 0001, a second net, and demo's password.
    const fs::path group = Install() / "lib" / "group" / "group.001";
    // Makes the target 001/0002 usable beside korvinit's 001/0001, so that tests can queue
    // notifications to two different nets.
    ASSERT_TRUE(korv::test::OwnGroupValue(group, "0002", "Count", "1"));
    ASSERT_TRUE(korv::test::OwnGroupValue(group, "0002", "Entry0", "demo,2"));
    std::string enc;
    // The user file holds the password enciphered, so it is encoded first; the tests then type the
    // plain form on standard input.
    ASSERT_EQ(korv::strcipher::Encode("Sec#ret1", enc), 0);
    ASSERT_TRUE(korv::test::OwnGroupValue(Install() / "lib" / "group" / "userlib.dat", "demo", "Password", enc));
  }
  void TearDown() override {
    // A test that left early through an ASSERT has not called Stop. Its service is ended here,
    // before the base class's own clean-up.
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }

  void Start() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    // The log keeps the lines of earlier starts, so waiting for the text alone would succeed at
    // once on a restart. The second Start of a test therefore waits for two "main loop start."
    // lines, not one.
    const size_t starts = ++starts_;
    ASSERT_TRUE(WaitFor([&] { return Count(SmainLog(), "main loop start.") >= starts; }, std::chrono::seconds(20)))
        << SmainLog();
  }
  // Needs a Start that has set svc_. Gives the service's exit code, or -1 when the wait yields no
  // status, so a test that expects 0 also checks that the service ended in order. svc_ stays set
  // until the next Start replaces it.
  int Stop() {
    svc_->Kill(SIGTERM);
    auto st = svc_->Wait(60000);
    return st ? st->ShellCode() : -1;
  }
  // input: what the program reads on standard input (none: not redirected).
  static int Run(const std::vector<std::string>& argv, const std::string* input = nullptr) {
    // A null input leaves standard input as the spawn default, while a pointer to an empty string
    // gives a pipe that is at its end from the first read. The result is the program's exit code,
    // or -1 when it could not be started or waited for, which keeps such failures apart from the 1
    // that cancelcmd returns on refusal.
    korv::SpawnOptions opt;
    int fds[2] = {-1, -1};
    if (input) {
      // Small enough for the pipe's buffer: written whole before the start.
      if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
      const bool written = ::write(fds[1], input->data(), input->size()) == static_cast<ssize_t>(input->size());
      ::close(fds[1]);
      if (!written) {
        ::close(fds[0]);
        return -1;
      }
      opt.stdinSpec = korv::StdioSpec::FromFd(fds[0]);
    }
    korv::SpawnError err;
    auto p = korv::Process::Spawn(argv, opt, &err);
    // The child has its own copy by now. The parent's end is closed before the check of p so that
    // a failed spawn does not leak it.
    if (input) ::close(fds[0]);
    if (!p) return -1;
    auto rc = p->Wait(60000);
    return rc ? rc->ShellCode() : -1;
  }
  // The delay of ten minutes is far beyond the waits in these tests, so an entry stays pending
  // until something cancels it. dialcmd's exit code does not show that the entry is stored yet;
  // callers wait on Stored() for that.
  int Later(const std::string& target) {
    return Run({(program_ / "dialcmd").string(), "-ni", target, "-nt", "after10min", "-v", "disk low"});
  }
  int Cancel(std::vector<std::string> args, const std::string* input = nullptr) {
    args.insert(args.begin(), (program_ / "cancelcmd").string());
    return Run(args, input);
  }
  // The line end is added here, so an empty password arrives as a bare newline. ReadPassword turns
  // that down as no password, before the user file is looked at.
  int CancelAs(const std::string& user, const std::string& password) {
    const std::string line = password + "\n";
    return Cancel({"-u", user, "-p", "-"}, &line);
  }
  // The password may also be the notification's own cancel key; cancelcmd passes both on in the
  // same way.
  int CancelOne(int32_t seq, const std::string& user, const std::string& password) {
    const std::string line = password + "\n";
    return Cancel({"-u", user, "-p", "-", "-seq", std::to_string(seq)}, &line);
  }
  // Walks the store from cursor 0 and skips records whose EntryId is 0. The sorting lets tests
  // compare whole vectors whatever order the store returns, and makes ids[0] the lowest number.
  static std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) ids.push_back(r.EntryId);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static size_t Stored() {
    size_t n = 0;
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) ++n;
    return n;
  }
  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string MessageLog() const { return Read(Install() / "log" / "Message.log"); }
  std::string CancelLog() const { return Read(Install() / "log" / "cancelcmd.log"); }
  // The logs are converted from CP932 first, because the tests search them for Japanese text
  // written in this source's encoding.
  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(ReadFileBytes(p)); }
  // The search resumes one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Built the same way as cancelcmd's own AccountName, from the effective user ID with the bare
  // number as fallback, since the expected operator in Message.log must match it.
  static std::string AccountName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : std::to_string(::geteuid());
  }

  fs::path program_;
  std::unique_ptr<korv::Process> svc_;
  size_t starts_ = 0;
};

TEST_F(CancelCmd, UsageErrorsTouchNothing) {
  Start();
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_TRUE(WaitFor([] { return Stored() == 1; }));
  // The correct password is offered with every bad command line, so a refusal must come from the
  // form of the line and not from the password.
  const std::string right = "Sec#ret1\n";
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"-c"}, {"-u", "taro", "-p", "x", "-admin"}, {"-admin", "-x"}, {"-admin", "-admin"},
        {"-u", "demo"}, {"-u", "demo", "-p"}, {"-u", "demo", "-p", "Sec#ret1"}, {"-u", "-p", "-"},
        {"-u", "demo", "-p", "-", "-seq"}, {"-u", "demo", "-p", "-", "-seq", "x1"}, {"-u", "demo", "-p", "-", "-seq", "0"},
        {"-u", "demo", "-p", "-", "-seq", "12345678"}, {"-seq", "1"}, {"-p", "-", "-u", "demo"}}) {
    EXPECT_EQ(Cancel(args, &right), 1) << args.size();
  }
  // The one entry queued above is still there, so none of the lines was taken as a cancel. Among
  // them, "0" fails the lower bound of 1, "12345678" has eight digits where seven are allowed, and
  // "-p - -u demo" has the right words in the wrong order.
  EXPECT_EQ(Stored(), 1u);
  // A password given on the command line is refused without being logged.
  EXPECT_EQ(CancelLog().find("Sec#ret1"), std::string::npos) << CancelLog();
  EXPECT_NE(CancelLog().find("a password on the command line is refused"), std::string::npos) << CancelLog();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(CancelCmd, ARunningServiceCancelsEveryPendingEntry) {
  Start();
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_EQ(Later("001/0002"), 0);
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_TRUE(WaitFor([] { return Stored() == 3; }, std::chrono::seconds(20))) << SmainLog();
  ASSERT_EQ(Cancel({"-c", "-admin"}), 0) << CancelLog();
  // Exit code 0 means that the service took the control record. The entries go afterwards, so the
  // empty store has to be waited for.
  ASSERT_TRUE(WaitFor([] { return Stored() == 0; }, std::chrono::seconds(20))) << SmainLog();
  // The removal from the store may come before its message.
  const std::string cancelled = "通知をキャンセルしました。操作者[" + AccountName() + "]";
  EXPECT_TRUE(WaitFor([&] { return Count(MessageLog(), cancelled) >= 3; })) << MessageLog();
  const std::string log = MessageLog();
  // The wait above accepts three or more messages; this exact count on one reading of the log
  // catches an entry reported twice.
  EXPECT_EQ(Count(log, cancelled), 3u) << log;
  EXPECT_NE(CancelLog().find("cancel of every pending notification requested."), std::string::npos) << CancelLog();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(CancelCmd, AStoppedServiceLosesItsSavedQueueAndStack) {
  Start();
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_EQ(Later("001/0002"), 0);
  ASSERT_TRUE(WaitFor([] { return Stored() == 2; }, std::chrono::seconds(20))) << SmainLog();
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Stored(), 2u);  // kept for the next start
  // A saved queue of a service that stopped with requests in it.
  korv::test::WriteFileBytes(Install() / "service" / "nrb.dat", std::string(12, 'x'));

  ASSERT_EQ(Cancel({"-admin"}), 0) << CancelLog();
  // No wait is needed here: with the service stopped, cancelcmd discards the stack and deletes the
  // queue file itself before it exits.
  EXPECT_EQ(Stored(), 0u);
  EXPECT_FALSE(fs::exists(Install() / "service" / "nrb.dat"));
  EXPECT_NE(CancelLog().find("saved stack discarded."), std::string::npos) << CancelLog();

  // The next start has nothing to take up.
  Start();
  EXPECT_TRUE(WaitFor([&] { return SmainLog().find("canallstack=0") != std::string::npos; }));
  EXPECT_EQ(Stored(), 0u);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(CancelCmd, AnOperatorCancelsEverythingWithThePasswordOnStandardInputOnly) {
  Start();
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_EQ(Later("001/0002"), 0);
  ASSERT_TRUE(WaitFor([] { return Stored() == 2; }, std::chrono::seconds(20))) << SmainLog();
  // Wrong, other-case and empty passwords, an unknown user, no input at all: nothing goes.
  for (auto [user, password] : {std::pair{"demo", "wrong"}, std::pair{"demo", "SEC#RET1"}, std::pair{"demo", ""},
                                std::pair{"hanako", "Sec#ret1"}})
    EXPECT_EQ(CancelAs(user, password), 1) << user << " " << password;
  const std::string none;
  EXPECT_EQ(Cancel({"-u", "demo", "-p", "-"}, &none), 1);
  EXPECT_EQ(Stored(), 2u);
  // Three of the four attempts in the loop reach the password check: "wrong", "SEC#RET1" and the
  // unknown user hanako.
  EXPECT_EQ(Count(CancelLog(), "user name or password wrong."), 3u) << CancelLog();
  // The two are the empty password from the loop and the run with no input at all; both stop in
  // ReadPassword.
  EXPECT_EQ(Count(CancelLog(), "no password on standard input."), 2u) << CancelLog();

  ASSERT_EQ(CancelAs("DEMO", "Sec#ret1"), 0) << CancelLog();  // the user is found in other case
  ASSERT_TRUE(WaitFor([] { return Stored() == 0; }, std::chrono::seconds(20))) << SmainLog();
  // The service names the account that wrote the record.
  const std::string cancelled = "通知をキャンセルしました。操作者[" + AccountName() + "]";
  EXPECT_TRUE(WaitFor([&] { return Count(MessageLog(), cancelled) >= 2; })) << MessageLog();
  for (const std::string& log : {CancelLog(), SmainLog(), MessageLog()}) EXPECT_EQ(log.find("Sec#ret1"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(CancelCmd, AnOperatorWhileTheServiceIsStoppedDiscardsTheSavedStack) {
  Start();
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_TRUE(WaitFor([] { return Stored() == 1; }, std::chrono::seconds(20))) << SmainLog();
  EXPECT_EQ(Stop(), 0);
  // The password is checked before the service state decides how to cancel, so a wrong one must
  // protect the saved stack of a stopped service as well.
  EXPECT_EQ(CancelAs("demo", "wrong"), 1);
  EXPECT_EQ(Stored(), 1u);
  ASSERT_EQ(CancelAs("demo", "Sec#ret1"), 0) << CancelLog();
  EXPECT_EQ(Stored(), 0u);
}

TEST_F(CancelCmd, ASequenceNumberCancelsThatNotificationOnlyWithItsOwnKeyOrTheOperatorsPassword) {
  Start();
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_EQ(Later("001/0002"), 0);
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_TRUE(WaitFor([] { return Stored() == 3; }, std::chrono::seconds(20))) << SmainLog();
  const std::vector<int32_t> ids = Ids();
  // The indexes 0 to 2 used below rely on this size.
  ASSERT_EQ(ids.size(), 3u);
  // The line daemon keeps a key per desktop notification in just this way.
  ASSERT_TRUE(korv::dialcancel::StoreCancelKey(ids[0], "admin", "key-of-first"));
  // The third notification gets no key, so below it can be cancelled with the operator's password
  // but not with the first one's key.
  ASSERT_TRUE(korv::dialcancel::StoreCancelKey(ids[1], "admin", "key-of-second"));

  // Another notification's key, a wrong key, the key under another name.
  EXPECT_EQ(CancelOne(ids[0], "admin", "key-of-second"), 1);
  EXPECT_EQ(CancelOne(ids[2], "admin", "key-of-first"), 1);
  // The right key less its last letter: a matching beginning must not be enough.
  EXPECT_EQ(CancelOne(ids[0], "admin", "key-of-firs"), 1);
  EXPECT_EQ(CancelOne(ids[0], "demo", "key-of-first"), 1);
  EXPECT_EQ(Ids(), ids);

  ASSERT_EQ(CancelOne(ids[0], "admin", "key-of-first"), 0) << CancelLog();
  // Comparing the remaining numbers, not just their count, shows that the right entry went and the
  // other two were left alone.
  ASSERT_TRUE(WaitFor([&] { return Ids() == std::vector<int32_t>{ids[1], ids[2]}; }, std::chrono::seconds(20)))
      << SmainLog();
  // The operator's own password serves for any number.
  ASSERT_EQ(CancelOne(ids[2], "demo", "Sec#ret1"), 0) << CancelLog();
  ASSERT_TRUE(WaitFor([&] { return Ids() == std::vector<int32_t>{ids[1]}; }, std::chrono::seconds(20))) << SmainLog();
  for (const std::string& log : {CancelLog(), SmainLog(), MessageLog()}) {
    EXPECT_EQ(log.find("key-of-"), std::string::npos);
    EXPECT_EQ(log.find("Sec#ret1"), std::string::npos);
  }
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
