// cancelcmd against the real service: korvanesvc runs alertcore, dialcmd
// hands in requests that wait in the stack; cancelcmd cancels them through
// the running service, or discards what the stopped service saved.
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
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "notifystacklib.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

// Drives korvanesvc, dialcmd and cancelcmd as child processes in the fixture's installation.
// Outcomes are judged from exit codes, the logs and the stored stack, which Stored() reads inside
// the test process, so it also works while the service is stopped.
class CancelCmd : public korv::test::KorvTest {
 public:
  void SetUp() override {
    KorvTest::SetUp();
    program_ = Install() / "program";
    // The line double is installed under the name linedaemon; the other programs keep their own
    // names.
    for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                            std::pair{"alertcore_linedouble", "linedaemon"}, std::pair{"dialcmd", "dialcmd"},
                            std::pair{"cancelcmd", "cancelcmd"}})
      fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    // Both nets list hanako, so the targets 001/0001 and 001/0002 used with Later() each resolve
    // to one entry.
    WriteCp932(Install() / "lib" / "group" / "userlib.dat", "[hanako]\nMailAddress1=hanako@example.com\n");
    WriteCp932(Install() / "lib" / "group" / "group.001",
               "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n[0002]\nCount=1\nEntry0=hanako,2\n");
  }
  void TearDown() override {
    // A test that leaves early through a failed ASSERT still has its service running; it is ended
    // before the base class tears down.
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }

  // Takes text with bare \n: each one gains a \r, then the whole is converted from UTF-8 to CP932.
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::Utf8ToCp932(crlf));
  }
  // A failed ASSERT here returns only from Start(); the calling test carries on.
  void Start() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    // smain.log keeps the lines of earlier runs, so the n-th start waits for n "main loop start."
    // lines. With a plain search, a second Start() would return at once on the first run's line.
    const size_t starts = ++starts_;
    ASSERT_TRUE(WaitFor([&] { return Count(SmainLog(), "main loop start.") >= starts; }, std::chrono::seconds(20)))
        << SmainLog();
  }
  // Needs a process from Start(), since svc_ is used directly. Returns -1 when the wait yields no
  // exit status.
  int Stop() {
    svc_->Kill(SIGTERM);
    auto st = svc_->Wait(60000);
    return st ? st->ShellCode() : -1;
  }
  // -1 covers both a failed spawn and a wait without a status, so it never passes for the 0 or 1
  // that cancelcmd returns.
  static int Run(const std::vector<std::string>& argv) {
    korv::SpawnError err;
    auto p = korv::Process::Spawn(argv, {}, &err);
    if (!p) return -1;
    auto rc = p->Wait(60000);
    return rc ? rc->ShellCode() : -1;
  }
  // The ten-minute delay keeps the entry pending far longer than the tests' 20-second waits.
  int Later(const std::string& target) {
    return Run({(program_ / "dialcmd").string(), "-ni", target, "-nt", "after10min", "-v", "disk low"});
  }
  int Cancel(std::vector<std::string> args) {
    args.insert(args.begin(), (program_ / "cancelcmd").string());
    return Run(args);
  }
  // Walks the store from cursor 0 until a read fails; records with EntryId 0 are not counted.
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
  static std::string Read(const fs::path& p) { return korv::codec::Cp932ToUtf8(ReadFileBytes(p)); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Follows the same rule as cancelcmd's own AccountName(), number fallback included, so the
  // expected operator text matches.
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
  // An unknown option fails even beside -admin, and -c alone lacks it. Exit code 1 also stands for
  // a failed cancel, hence the count afterwards.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-c"}, {"-u", "taro", "-p", "x", "-admin"},
                                        {"-admin", "-x"}}) {
    EXPECT_EQ(Cancel(args), 1);
  }
  EXPECT_EQ(Stored(), 1u);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(CancelCmd, ARunningServiceCancelsEveryPendingEntry) {
  Start();
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_EQ(Later("001/0002"), 0);
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_TRUE(WaitFor([] { return Stored() == 3; }, std::chrono::seconds(20))) << SmainLog();
  ASSERT_EQ(Cancel({"-c", "-admin"}), 0) << CancelLog();
  // cancelcmd returns once its record is handed over, so the removal has to be polled for.
  ASSERT_TRUE(WaitFor([] { return Stored() == 0; }, std::chrono::seconds(20))) << SmainLog();
  // The removal from the store may come before its message.
  const std::string cancelled = "通知をキャンセルしました。操作者[" + AccountName() + "]";
  EXPECT_TRUE(WaitFor([&] { return Count(MessageLog(), cancelled) >= 3; })) << MessageLog();
  const std::string log = MessageLog();
  // The wait accepts three or more messages; this exact count rules out an entry reported twice.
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

  // Exit code 0 here requires both the queue file and the stack to be discarded without error.
  ASSERT_EQ(Cancel({"-admin"}), 0) << CancelLog();
  EXPECT_EQ(Stored(), 0u);
  EXPECT_FALSE(fs::exists(Install() / "service" / "nrb.dat"));
  EXPECT_NE(CancelLog().find("saved stack discarded."), std::string::npos) << CancelLog();

  // The next start has nothing to take up.
  Start();
  EXPECT_TRUE(WaitFor([&] { return SmainLog().find("canallstack=0") != std::string::npos; }));
  EXPECT_EQ(Stored(), 0u);
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
