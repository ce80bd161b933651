// Pending notifications across real processes: korvanesvc runs alertcore,
// dialcmd hands in time-specified requests (they wait in the stack), and
// other programs cancel them or hold network monitoring through the control
// pipe; a restart recovers what still fits.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "notifystacklib.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

constexpr const char* kOperator = "taro";
constexpr const char* kPassword = "s3cret";

// Fixture for one installation and at most one service process at a time. A test writes its group
// files, calls Start, hands in requests with dialcmd or the writer, polls the store or the logs,
// and calls Stop. The other programs act on the service from outside, so their exit proves little
// about what the service has done; that is why nearly every step is followed by a wait on the
// store, a file or a log.
class PendingRoad : public korv::test::KorvTest {
 public:
  void SetUp() override {
    // The base goes first because program_ and the paths below are taken from Install().
    KorvTest::SetUp();
    program_ = Install() / "program";
    // The line double is installed under the name linedaemon, so whatever starts that program gets
    // the double, whose logs DaemonLog reads. Overwriting is asked for because copy_file otherwise
    // fails when the target already exists.
    for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                            std::pair{"alertcore_linedouble", "linedaemon"}, std::pair{"dialcmd", "dialcmd"}})
      fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    fs::create_directories(Install() / "temp");
    // hanako is the user that the Entry0=hanako,2 lines of the group files refer to. Tests that
    // call telephones or need more users replace this file before they start the service.
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "userlib.dat",
                                         "[hanako]\nMailAddress1=hanako@example.com\n"));
    // A fatal failure here keeps the test body from running. The Writer calls rely on this
    // operator and password.
    ASSERT_TRUE(korv::test::OperatorWithPin(Install(), kOperator, kPassword));
  }
  void TearDown() override {
    // Reached with a live service when a test left early on a failed ASSERT. After Stop the
    // pointer is still set but the process has ended, and it is null when Start never ran, so both
    // conditions are needed. The service goes before the base's own teardown.
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }

  // Writes a configuration or request file as CP932 with CRLF line ends. Each \n gets a \r before
  // it, so "a\nb" becomes "a\r\nb"; pass bare \n only, since a \r\n in the argument would come out
  // as \r\r\n.
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  // Spawns the service for a group and returns once its main loop has logged its start. The
  // ASSERTs leave only this helper: after a failure the calling test goes on, with svc_ null if
  // the spawn failed.
  void Start(const std::string& group = "001", std::vector<std::pair<std::string, std::string>> env = {}) {
    korv::SpawnOptions opt;
    opt.env = std::move(env);
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), group}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    // A restarted service adds to the same smain.log, so the wait is for the nth start line and
    // not for just one. On a second Start two lines are needed; a check for one would be met at
    // once by the first run's line, before the new process is ready.
    const size_t starts = ++starts_;
    ASSERT_TRUE(WaitFor([&] { return Count(SmainLog(), "main loop start.") >= starts; },
                        std::chrono::seconds(60)))
        << SmainLog();
  }
  // Asks the service to end with SIGTERM and gives its exit code, or -1 when no status came within
  // 60 seconds. Needs an earlier Start that succeeded, as svc_ is used unchecked. svc_ stays set,
  // so a second Start simply replaces it.
  int Stop() {
    svc_->Kill(SIGTERM);
    auto st = svc_->Wait(60000);
    return st ? st->ShellCode() : -1;
  }
  // Runs a program to its end and gives its exit code. -1 stands both for a program that could not
  // be started and for one that gave no status within 30 seconds.
  static int Run(const std::vector<std::string>& argv) {
    korv::SpawnError err;
    auto p = korv::Process::Spawn(argv, {}, &err);
    if (!p) return -1;
    auto rc = p->Wait(30000);
    return rc ? rc->ShellCode() : -1;
  }
  // A request for target ("001/0001") that waits ten minutes in the stack.
  int Later(const std::string& target) {
    // Ten minutes is far beyond the 60-second waits of these tests, so an entry does not fall due
    // while it is being looked at. The exit code is dialcmd's; the entry itself may appear in the
    // store later, hence the StoredBecomes after it.
    return Run({(program_ / "dialcmd").string(), "-ni", target, "-nt", "after10min", "-v", "disk low"});
  }
  // Runs the control-pipe writer with a verb and its arguments and gives its exit code. 0 does not
  // say that the service has acted on the record yet, so callers wait for the effect.
  int Writer(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BuiltProgram("notifycancel_writer").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
  }
  // Numbers of the entries in the stack store, in store order.
  static std::vector<int> Stored() {
    std::vector<int> out;
    // The reader moves the cursor on through the pointer, so it must start at 0 for each full pass
    // and not be touched in the loop. Records with EntryId 0 are passed over.
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) out.push_back(r.Number);
    // Sorted so that a comparison does not depend on which place in the store an entry took.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Waits until the store holds exactly these numbers; give them in ascending order, as Stored
  // sorts its own. The first match ends the wait, so an empty list is met at once by a store the
  // request has not reached yet. Wait for {} only after something else has shown that the request
  // arrived.
  bool StoredBecomes(const std::vector<int>& want) {
    return WaitFor([&] { return Stored() == want; }, std::chrono::seconds(60));
  }

  std::string SmainLog() const { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smain.log")); }
  std::string MessageLog() const {
    return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "Message.log"));
  }
  // The search goes on one byte after the start of each match, so overlapping matches count too:
  // "aa" is found twice in "aaa".
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string DaemonLog(int n) const {
    return ReadFileBytes(SysRoot() / "linedouble" / ("daemon" + std::to_string(n) + ".log"));
  }
  // The account of the effective user, which the programs started by the test run under as well;
  // the number stands in when the user has no passwd entry.
  static std::string AccountName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : std::to_string(::geteuid());
  }

  fs::path program_;
  std::unique_ptr<korv::Process> svc_;
  // Successful spawns so far in this test, which is also the number of start lines Start waits
  // for.
  size_t starts_ = 0;
};

TEST_F(PendingRoad, CancelBySequenceNumberByNetAndAllFromAnotherProgram) {
  EXPECT_TRUE(
      korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                               "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n[0002]\nCount=1\nEntry0=hanako,2\n"));
  Start();
  // Numbers are given in order of arrival, so 1, 3 and 5 belong to net 0001 and 2 and 4 to net
  // 0002. The cancels below count on this: number 3 leaves 1, 2, 4, 5; net 2 then leaves 1 and 5;
  // all leaves none.
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_TRUE(StoredBecomes({1}));
  ASSERT_EQ(Later("001/0002"), 0);
  ASSERT_TRUE(StoredBecomes({1, 2}));
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_EQ(Later("001/0002"), 0);
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_TRUE(StoredBecomes({1, 2, 3, 4, 5})) << SmainLog();

  // A wrong password is refused by the writer; nothing changes.
  EXPECT_EQ(Writer({"seq", "1", kOperator, "wrong"}), 13);
  ASSERT_EQ(Writer({"seq", "3", kOperator, kPassword}), 0);
  ASSERT_TRUE(StoredBecomes({1, 2, 4, 5})) << SmainLog();
  ASSERT_EQ(Writer({"net", "2", kOperator, kPassword, "001"}), 0);
  ASSERT_TRUE(StoredBecomes({1, 5})) << SmainLog();
  ASSERT_EQ(Writer({"all", "1", kOperator, kPassword}), 0);
  ASSERT_TRUE(StoredBecomes({})) << SmainLog();
  // Each cancelled entry is named once in the public log, with the account
  // that wrote the control record as the operator, beside it the operator
  // who proved the password to the writer, and its net. The line follows
  // the entry's removal, so a busy machine may show the store empty first.
  WaitFor([&] { return Count(MessageLog(), "通知をキャンセルしました。") >= 5; }, std::chrono::seconds(20));
  // The result of the wait above is not checked: if it runs out, the count below fails and prints
  // this text. Exactly 5 also rules out an entry named twice.
  const std::string log = MessageLog();
  EXPECT_EQ(Count(log, "通知をキャンセルしました。"), 5u) << log;
  const std::string account = AccountName();
  for (auto [number, net] : {std::pair{3, "0001"}, std::pair{2, "0002"}, std::pair{4, "0002"}, std::pair{1, "0001"},
                             std::pair{5, "0001"}})
    EXPECT_NE(log.find("通知番号[" + std::to_string(number) + "] 通知をキャンセルしました。操作者[" + account + "](" +
                       kOperator + ") 媒体[ネット] 通知先[001," + net + ",****]"),
              std::string::npos)
        << number << "\n" << log;
  EXPECT_EQ(Stop(), 0);
}

// Each change is waited for in the hold file before the next record is written, so a later check
// cannot be met by an earlier state. The last check shows that releasing web01 leaves db02 held.
TEST_F(PendingRoad, NetworkMonitorHoldAndReleaseFromAnotherProgram) {
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                                       "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n"));
  Start();
  const fs::path holdFile = Install() / "service" / "netmon_hd.dat";
  ASSERT_EQ(Writer({"hold", "web01", kOperator, kPassword}), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(holdFile).find("web01") != std::string::npos; },
                      std::chrono::seconds(60)))
      << SmainLog();
  ASSERT_EQ(Writer({"hold", "db02", kOperator, kPassword}), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(holdFile).find("db02") != std::string::npos; },
                      std::chrono::seconds(60)));
  ASSERT_EQ(Writer({"release", "web01", kOperator, kPassword}), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(holdFile).find("web01") == std::string::npos; },
                      std::chrono::seconds(60)))
      << ReadFileBytes(holdFile);
  EXPECT_NE(ReadFileBytes(holdFile).find("db02"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(PendingRoad, RestartDropsEntriesOfADeletedGroupOrNetAndKeepsTheRest) {
  EXPECT_TRUE(
      korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                               "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n[0002]\nCount=1\nEntry0=hanako,2\n"));
  WriteCp932(Install() / "lib" / "group" / "group.002", "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n");
  Start();
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_TRUE(StoredBecomes({1}));
  ASSERT_EQ(Later("001/0002"), 0);
  ASSERT_TRUE(StoredBecomes({1, 2}));
  ASSERT_EQ(Later("002/0001"), 0);
  ASSERT_TRUE(StoredBecomes({1, 2, 3})) << SmainLog();
  ASSERT_EQ(Stop(), 0);

  // Group 002 and net 0002 are gone before the next start.
  for (const fs::path& root : {Install() / "lib", Install() / "service" / "lib"}) {
    // Both trees are changed so that neither still offers the deleted group or net. A missing file
    // is no error for remove, and WriteCp932 makes the directory if need be.
    fs::remove(root / "group" / "group.002");
    WriteCp932(root / "group" / "group.001", "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n");
  }
  Start();
  // Entry 2 waited for net 0002 and entry 3 for group 002, so only entry 1 still has a target.
  ASSERT_TRUE(StoredBecomes({1})) << SmainLog() << MessageLog();
  const std::string log = SmainLog();
  EXPECT_NE(log.find("delete NSTK ID[2]"), std::string::npos) << log;
  EXPECT_NE(log.find("delete NSTK ID[3]"), std::string::npos) << log;
  // The space after the 1 is part of the check: without it a count of 10 would match too.
  EXPECT_NE(log.find("recovery stack.dm_nstkcnt=1 "), std::string::npos) << log;
  EXPECT_EQ(Stop(), 0);
}

TEST_F(PendingRoad, AServiceOfAnotherGroupDropsEntriesThatTookTheOldDefaultGroup) {
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                                       "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n"));
  WriteCp932(Install() / "lib" / "group" / "group.002", "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n");
  Start("001");
  // Entries 1 and 2 go to the same group and net; they differ only in whether the request named
  // the group. After the start for group 002 this alone decides that 1 goes and 2 stays.
  ASSERT_EQ(Later("0001"), 0);  // no group named: the service's
  ASSERT_TRUE(StoredBecomes({1}));
  ASSERT_EQ(Later("001/0001"), 0);  // its group named
  ASSERT_TRUE(StoredBecomes({1, 2}));
  ASSERT_EQ(Stop(), 0);

  Start("002");
  ASSERT_TRUE(StoredBecomes({2})) << SmainLog();
  EXPECT_NE(MessageLog().find("001,0001,****"), std::string::npos) << MessageLog();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(PendingRoad, AStandbyAsksTheMainInstallationOverLoopbackBeforeNotifying) {
  // The main installation's message catcher: a separate process on a free
  // loopback port that keeps what it reads.
  const fs::path portFile = inst_->Base() / "catcher.port", caught = inst_->Base() / "catcher.out";
  korv::SpawnError err;
  auto catcher = korv::Process::Spawn(
      {BuiltProgram("notifydirect_catcher").string(), portFile.string(), caught.string(), "1"}, {}, &err);
  ASSERT_TRUE(catcher) << err.Message();
  // Never left behind by a failed check.
  struct Ender {
    korv::Process& p;
    // Declared after catcher, so it is destroyed before it and the reference is still good, also
    // when an ASSERT leaves the test early.
    ~Ender() {
      if (p.IsRunning()) p.Terminate(2000, SIGKILL);
    }
  } ender{*catcher};
  // The catcher chooses its port itself, so it must be up before the standby's settings can name
  // the port, and those are written before the service starts.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(portFile); }, std::chrono::seconds(30)));
  std::string port = ReadFileBytes(portFile);
  while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                                       "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n"));
  ASSERT_TRUE(korv::test::StandbyOfMain(Install(), "127.0.0.1", port));
  ASSERT_TRUE(korv::test::OwnAliveCheckText(Install(), "KorvWBH-AliveCheck\n"));
  Start();

  // The main answers: the standby drops the notification instead of sending it.
  ASSERT_EQ(Run({(program_ / "dialcmd").string(), "-ni", "001/0001", "-v", "disk low"}), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(caught).find("--end--") != std::string::npos; },
                      std::chrono::seconds(60)))
      << SmainLog();
  // Compared whole, so a second message or any extra line would fail. The middle line is the text
  // set by OwnAliveCheckText above.
  EXPECT_EQ(ReadFileBytes(caught), "X-Korvane-Alive-Check: standby\nKorvWBH-AliveCheck\n--end--\n");
  ASSERT_TRUE(StoredBecomes({})) << SmainLog();
  // The second half needs this end: with the catcher gone, nothing listens on the port any more.
  ASSERT_TRUE(catcher->Wait(10000));  // it took its one message and ended
  EXPECT_EQ(Count(DaemonLog(1), "mrb type=30"), 0u) << DaemonLog(1);
  // The answer's line may follow the entry's end by a moment.
  const std::string answered = "isActiveMainKorvane:Main Korvane active ? -> [Yes]";
  EXPECT_TRUE(WaitFor([&] { return SmainLog().find(answered) != std::string::npos; }, std::chrono::seconds(10)))
      << SmainLog();

  // Nobody answers any more: the standby notifies on its own.
  ASSERT_EQ(Run({(program_ / "dialcmd").string(), "-ni", "001/0001", "-v", "disk low"}), 0);
  // The count was 0 after the first request, so one such line can only come from the second.
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(1), "mrb type=30") >= 1; }, std::chrono::seconds(60)))
      << SmainLog();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(PendingRoad, AParallelNetCallsItsTelephoneItemsSideBySide) {
  EXPECT_TRUE(korv::test::OwnGroupFile(
      Install() / "lib" / "group" / "userlib.dat",
      "[u1]\nTelephone1=0311110001\nTelephoneRepeat=1\n[u2]\nTelephone1=0311110002\nTelephoneRepeat=1\n"
      "[u3]\nTelephone1=0311110003\nTelephoneRepeat=1\n"));
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                                       "[Settings]\n[0001]\nCount=3\nEntry0=u1,0\nEntry1=u2,0\nEntry2=u3,0\n"));
  // One port for each of the three items; with fewer lines the calls could not all stand at the
  // same time.
  for (int port = 1; port <= 3; ++port) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Port\\" +
                                         std::to_string(port),
                                     k),
              korv::reg::Status::Ok);
    k->SetDword("ModemType", 0);
    k->SetDword("PortType", 2);
  }
  // No call is ever answered: a walk one item after another would stop at
  // the first line.
  Start("001", {{"KORV_LINEDOUBLE_RESULT_1", "none"}});
  ASSERT_EQ(Run({(program_ / "dialcmd").string(), "-np", "1", "-ni", "001/0001", "-v", "disk low"}), 0);
  std::set<std::string> numbers, entries;
  ASSERT_TRUE(WaitFor(
      [&] {
        // The space after type=1 keeps types such as 10 from matching. As no call is answered, all
        // three lines can show a call only if none waited for another to end.
        for (int line = 1; line <= 3; ++line)
          if (DaemonLog(line).find("mrb type=1 ") == std::string::npos) return false;
        return true;
      },
      std::chrono::seconds(60)))
      << DaemonLog(1) << DaemonLog(2) << DaemonLog(3) << SmainLog();
  const std::regex call("mrb type=1 nstkid=(\\d+) text=(\\S*)");
  for (int line = 1; line <= 3; ++line) {
    // A named string is needed here, because the match results point into it.
    const std::string log = DaemonLog(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, call)) << log;
    numbers.insert(m[1]);
  }
  // One child entry per item, each on its own line at the same time.
  EXPECT_EQ(numbers.size(), 3u);
  // The request is the first in a new stack, so its own entry has number 1; the three calls must
  // carry other numbers.
  EXPECT_EQ(numbers.count("1"), 0u) << "the parent itself calls nobody";
  EXPECT_EQ(Stop(), 0);
}

TEST_F(PendingRoad, EveryChildOfAParallelNetConfirmedAnswersTheWaitingRequester) {
  EXPECT_TRUE(korv::test::OwnGroupFile(
      Install() / "lib" / "group" / "userlib.dat",
      "[u1]\nTelephone1=0311110001\nTelephoneRepeat=1\n[u2]\nTelephone1=0311110002\nTelephoneRepeat=1\n"
      "[u3]\nTelephone1=0311110003\nTelephoneRepeat=1\n"));
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                                       "[Settings]\n[0001]\nCount=3\nEntry0=u1,0\nEntry1=u2,0\nEntry2=u3,0\n"));
  for (int port = 1; port <= 3; ++port) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Port\\" +
                                         std::to_string(port),
                                     k),
              korv::reg::Status::Ok);
    k->SetDword("ModemType", 0);
    k->SetDword("PortType", 2);
  }
  // Every call is confirmed by the person called, then ends.
  Start("001", {{"KORV_LINEDOUBLE_CONFIRM_1", "u1"}});
  // -np 2 waits for the service's answer: 0 when every part was notified.
  ASSERT_EQ(Run({(program_ / "dialcmd").string(), "-np", "2", "-ni", "001/0001", "-v", "disk low"}), 0)
      << SmainLog();
  ASSERT_TRUE(StoredBecomes({})) << SmainLog();
  // The double logs a confirmation after its write, which the service may
  // have served by then.
  for (int line = 1; line <= 3; ++line) {
    EXPECT_TRUE(WaitFor([&] { return Count(DaemonLog(line), "confirmed nstkid=") >= 1; }, std::chrono::seconds(10)));
    // The wait above ends at the first confirmation; this check then fails if a line has logged
    // more than one.
    EXPECT_EQ(Count(DaemonLog(line), "confirmed nstkid="), 1u) << line;
  }
  EXPECT_NE(SmainLog().find("3/3 confirmed."), std::string::npos) << SmainLog();
  // The parent's end freed nothing twice: the service still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(svc_->IsRunning()) << SmainLog();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(PendingRoad, ARequestFileWithEveryWordOfTheGrammarBecomesItsEntries) {
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                                       "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n"
                                       "[0003]\nCount=1\nEntry0=hanako,2\n"));
  WriteCp932(Install() / "lib" / "group" / "group.010", "[Settings]\n[0004]\nCount=1\nEntry0=hanako,2\n");
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "userlib.dat",
                                       "[hanako]\nMailAddress1=hanako@example.com\n[user01]\nTelephone1=0311110001\n"
                                       "[user02]\nMsgHarborNAddr=10.0.0.8\nMsgHarborLineNum=555\n"));
  // The lines that become entries are the seven from tel to fax, the two net lines, the two lamp
  // lines and "xyz,mail". The words ending in D and "xyz,abc" add none.
  std::string text =
      "; a comment line\n"
      "\n"
      "tel,03P1234\n"
      "IPphone,0501111\n"
      "sms,0901111,CarrierX\n"
      "mail,a@example.com\n"
      "agent,NET:10.0.0.5\n"
      "agent,12P3\n"
      "fax,0311112222\n"
      "net,0003\n"
      "net,010/0004\n"
      "lamp,COM2,on,1:3\n"
      "lamp,NET:lamp.example,off,all\n"
      "lampD,COM1,on,all\n"
      "lampD,NET:10.0.0.9:secret,off,1:2\n"
      "lampD,agent:host1,on,3\n"
      "agentD,NET:10.0.0.7:6000\n"
      "agentD,!user02\n"
      "xyz,mail,b@example.com\n"
      "xyz,abc,1\n";
  const std::vector<std::string> userWords = {"tel",      "tel1",     "tel2",     "tel3", "tel4",  "IPphone",
                                              "IPphone1", "IPphone2", "IPphone3", "IPphone4", "sms", "mail",
                                              "mail1",    "mail2",    "mail3",    "agent", "fax"};
  // Gives lines such as "tel1,!user01", where the target is a user's name instead of a number or
  // address. The 17 words add 17 entries, so 7 + 2 + 1 direct, 2 nets and 17 users make the 29
  // awaited below; a word added here changes that number.
  for (const auto& w : userWords) text += w + ",!user01\n";
  const fs::path file = Install() / "temp" / "request.nif";
  WriteCp932(file, text);
  Start();
  // The whole file's request waits ten minutes: its entries stay to be seen.
  ASSERT_EQ(Run({(program_ / "dialcmd").string(), "-nif", file.string(), "-nt", "after10min", "-v", "x"}), 0);
  // 10 direct lines (the "xyz,mail" line looked up again by its second
  // field), 17 user lines, 2 nets; the immediate lamp and agent lines and
  // the unknown word make no entry.
  ASSERT_TRUE(WaitFor([&] { return Stored().size() == 29u; }, std::chrono::seconds(60)))
      << Stored().size() << "\n" << SmainLog();
  // The wait above ends the moment 29 is reached, so a 30th entry would show only after a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Stored().size(), 29u) << "no more entries come later";
  const std::string log = SmainLog();
  // The text must equal the service's log line byte for byte, its spelling included.
  EXPECT_NE(log.find("drecb_nif_other:xyz,abc,1 - unknwon media. this line is ignore."), std::string::npos) << log;
  // An immediate lamp line leaves nothing in the store, so the log is where its acceptance can be
  // seen.
  EXPECT_NE(log.find("drecb_nif_plampDnotify:lampD,COM1,on,all - accept."), std::string::npos);
  EXPECT_EQ(log.find("a comment line"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos) << "the lamp password in the debug log";
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
