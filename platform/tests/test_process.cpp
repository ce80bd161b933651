/*
 * Starts real child processes through Process::Spawn and compares what the kernel reports about
 * them with what the options asked for: exit status, signals, groups, descriptors, environment,
 * account and scheduling. Most tests run one helper program whose arguments form a small script,
 * such as "pidfile", "sleep" and "exit", and then look at its captured output or at the pid it
 * wrote to a file. Tests that use a pid file wait for it before they signal the child, so the
 * signal cannot come before the child runs its script. Tests that need to see how an orphan ended
 * make this process a child subreaper, so that waitpid works on it. The environment, the current
 * folder and the pidfd switch belong to the whole test process and outlast a test unless they are
 * put back.
 */
#include "korv/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "korv/rtturn.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::ExitStatus;
using korv::Process;
using korv::SpawnError;
using korv::SpawnOptions;
using korv::StdioSpec;

namespace {

std::string ChildProgram() { return korv::test::BuiltProgram("korv_test_child").string(); }

// The program itself becomes argv[0], so ChildArgs({"exit", "42"}) gives {program, "exit", "42"}
// and the script starts at index 1.
std::vector<std::string> ChildArgs(std::initializer_list<std::string> rest) {
  std::vector<std::string> argv{ChildProgram()};
  argv.insert(argv.end(), rest);
  return argv;
}

// Whole milliseconds, cut off rather than rounded: 49.9 ms counts as 49. The steady clock keeps a
// change of the wall clock out of the timing checks.
long Elapsed(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
      .count();
}

// Reads a pid the child wrote with "pidfile"/"grandchild".
pid_t ReadPid(const fs::path& p) {
  // The file is opened anew on each try, as the child may not have created it yet. A missing or
  // still empty file leaves pid at -1, which the callers' checks against a real pid or zero then
  // reject.
  pid_t pid = -1;
  korv::test::WaitFor([&] {
    std::ifstream f(p);
    return static_cast<bool>(f >> pid);
  });
  return pid;
}

// Waits for a process reparented to us (we are a child subreaper).
int WaitAdopted(pid_t pid, std::chrono::milliseconds bound = 5s) {
  // Returns the raw wait status, to be taken apart with WIFSIGNALED and WTERMSIG. Negative results
  // are our own: -2 when waitpid fails, -1 when the bound has passed. Call it only once the real
  // parent has ended; before that the pid is not our child, and waitpid fails at once instead of
  // waiting.
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    // With WNOHANG a result of 0 means the process still runs, so the loop sleeps and asks again.
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) return st;
    if (r < 0) return -2;
    std::this_thread::sleep_for(5ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The process was killed and reaped just above, so a timeout leaves nothing running for later
  // tests.
  return -1;
}

class ProcessTest : public korv::test::KorvTest {
 protected:
  void TearDown() override {
    // A failed ASSERT leaves the test body early, but TearDown still runs. Resetting the switch
    // here keeps a test that stopped with pidfds disabled from changing the next one.
    korv::detail::SetPidfdDisabled(false);
    KorvTest::TearDown();
  }

  fs::path Out(const std::string& name) const { return SysRoot() / name; }

  struct Run {
    // Empty when the spawn failed or the child had not ended within the 10 s wait.
    std::optional<ExitStatus> status;
    std::string out;
  };
  // Runs the child to its end with stdout captured in a file.
  Run RunChild(std::vector<std::string> argv, SpawnOptions opt = {}) {
    // The counter gives each run its own file, so a second run in one test cannot read the output
    // of the first.
    fs::path out = Out("out-" + std::to_string(counter_++));
    // Replaces whatever stdout the caller chose. opt is a copy, so the caller can use its own
    // options again unchanged.
    opt.stdoutSpec = StdioSpec::ToFile(out);
    SpawnError err;
    auto p = Process::Spawn(argv, opt, &err);
    EXPECT_TRUE(p) << err.Message();
    if (!p) return {};
    Run r;
    r.status = p->Wait(10000);
    // Read after the wait, because the file is complete only once the child has ended.
    r.out = korv::test::ReadFileBytes(out);
    return r;
  }
  int counter_ = 0;
};

// Each argument holds something a shell or a command-line parser would split, expand or run. The
// child prints every argument as "<...>" on a line, so an empty one shows as "<>" and a shifted
// boundary changes the output.
TEST_F(ProcessTest, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {
      "two words", "quote\"inside", "'single'", "semi;colon; touch INJECTED", "$(touch INJECTED)",
      "`touch INJECTED`", "back\\slash", "", "*", "tab\there", "line\nbreak", "|&>", "%PATH%",
      "日本語"};
  std::vector<std::string> argv{ChildProgram(), "args"};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions opt;
  // If a shell did run one of the "touch INJECTED" arguments, the file would land in this folder,
  // where the last check looks for it.
  opt.workingDir = SysRoot();
  auto r = RunChild(argv, opt);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->code, 0);
  std::string want;
  for (const auto& a : args) want += "<" + a + ">\n";
  EXPECT_EQ(r.out, want);
  EXPECT_FALSE(fs::exists(SysRoot() / "INJECTED"));
}

TEST_F(ProcessTest, ExitCodesAndSignals) {
  struct Case {
    std::string arg;
    int code;
  };
  // The kernel passes on only the low eight bits of an exit code: -1 becomes 255 and 256 becomes
  // 0.
  for (const Case& c : std::vector<Case>{{"0", 0}, {"1", 1}, {"42", 42}, {"255", 255}, {"-1", 255}, {"256", 0}}) {
    auto r = RunChild(ChildArgs({"exit", c.arg}));
    ASSERT_TRUE(r.status) << c.arg;
    EXPECT_TRUE(r.status->Exited()) << c.arg;
    EXPECT_EQ(r.status->code, c.code) << c.arg;
    EXPECT_EQ(r.status->ShellCode(), c.code) << c.arg;
  }

  auto p = Process::Spawn(ChildArgs({"sleep", "30000"}));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->IsRunning());
  // A bound of 0 only asks: there is no status while the child is still asleep.
  EXPECT_FALSE(p->Wait(0));
  ASSERT_TRUE(p->Kill(SIGTERM));
  auto st = p->Wait(5000);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Signaled());
  EXPECT_EQ(st->signal, SIGTERM);
  // The shell convention for a death by signal: SIGTERM is 15, so the code is 143.
  EXPECT_EQ(st->ShellCode(), 128 + SIGTERM);
  EXPECT_FALSE(p->IsRunning());
  // The status stays; an ended child is never signalled again.
  EXPECT_EQ(p->Wait(0)->signal, SIGTERM);
  // Once the child is reaped the kernel may give its pid to another process, so a late signal
  // could hit a stranger. Both calls have to refuse.
  EXPECT_FALSE(p->Kill(SIGKILL));
  EXPECT_FALSE(p->SignalGroup(SIGKILL));
}

TEST_F(ProcessTest, FailedStartsSayWhy) {
  // Serves two cases: a program without any execute bit, which even root cannot execute (EACCES),
  // and a working folder that is no folder (ENOTDIR).
  fs::path notExec = SysRoot() / "not-executable";
  korv::test::WriteFileBytes(notExec, "#!/bin/sh\n");
  ::chmod(notExec.c_str(), 0644);
  struct Case {
    std::vector<std::string> argv;
    SpawnOptions opt;
    int code;
    std::string step;
  };
  SpawnOptions badDir;
  badDir.workingDir = SysRoot() / "no-such-dir";
  SpawnOptions fileDir;
  fileDir.workingDir = notExec;
  SpawnOptions badOut;
  badOut.stdoutSpec = StdioSpec::ToFile(SysRoot() / "no-such-dir" / "out");
  SpawnOptions badIn;
  badIn.stdinSpec = StdioSpec::ToFile(SysRoot() / "missing-input");
  SpawnOptions badFd;
  // The expected EBADF rests on descriptor 987 not being open in the test process.
  badFd.stderrSpec = StdioSpec::FromFd(987);
  SpawnOptions badEnv;
  // An environment entry is stored as NAME=value, so the name "A=B" would read back as A with the
  // value "B=x". It has to be refused instead.
  badEnv.env = {{"A=B", "x"}};
  SpawnOptions badJoin;
  // joinPgid is left unset, so there is no group to join.
  badJoin.group = SpawnOptions::Group::JoinGroup;
  // A bare name fails in the program search, while a path with a slash skips the search and fails
  // only in posix_spawn. That is why two missing programs give the same errno with different
  // steps.
  const std::vector<Case> cases = {
      {{"korv-no-such-program"}, {}, ENOENT, "find program"},
      {{"korv-no-such-program.exe"}, {}, ENOENT, "find program"},
      {{(SysRoot() / "missing").string()}, {}, ENOENT, "posix_spawn"},
      {{notExec.string()}, {}, EACCES, "posix_spawn"},
      {{}, {}, EINVAL, "arguments"},
      {ChildArgs({}), badDir, ENOENT, "working directory"},
      {ChildArgs({}), fileDir, ENOTDIR, "working directory"},
      {ChildArgs({}), badOut, ENOENT, "open stdout"},
      {ChildArgs({}), badIn, ENOENT, "open stdin"},
      {ChildArgs({}), badFd, EBADF, "open stderr"},
      {ChildArgs({}), badEnv, EINVAL, "environment"},
      {ChildArgs({}), badJoin, EINVAL, "process group"},
  };
  for (const auto& c : cases) {
    SpawnError err;
    auto p = Process::Spawn(c.argv, c.opt, &err);
    EXPECT_FALSE(p) << c.step;
    EXPECT_EQ(err.code, c.code) << c.step << ": " << err.Message();
    EXPECT_EQ(err.step, c.step);
    EXPECT_NE(err.Message().find(c.step), std::string::npos);
  }
}

TEST_F(ProcessTest, PidfdWakesAPollAmongOtherDescriptors) {
  int pipeFds[2];
  // Nothing is ever written to this pipe. It is the quiet descriptor in the poll set, so a result
  // of exactly 1 means the pidfd alone woke the poll.
  ASSERT_EQ(::pipe(pipeFds), 0);
  auto start = std::chrono::steady_clock::now();
  auto p = Process::Spawn(ChildArgs({"sleep", "200", "exit", "7"}));
  ASSERT_TRUE(p);
  ASSERT_GE(p->PidFd(), 0);
  EXPECT_EQ(p->PollFd(), p->PidFd());
  EXPECT_EQ(p->TryAcquire(), korv::WaitResult::Timeout);
  pollfd fds[2] = {{pipeFds[0], POLLIN, 0}, {p->PidFd(), POLLIN, 0}};
  ASSERT_EQ(::poll(fds, 2, 10000), 1);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_TRUE(fds[1].revents & POLLIN);
  // The clock started before the spawn, so the child's 200 ms sleep lies wholly inside the
  // measured time; 150 leaves room for coarse timing.
  EXPECT_GE(Elapsed(start), 150);
  // A readable pidfd says only that the child has ended. This call collects the result, after
  // which Status() holds the exit code.
  EXPECT_EQ(p->TryAcquire(), korv::WaitResult::Signaled);
  ASSERT_TRUE(p->Status());
  EXPECT_EQ(p->Status()->code, 7);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST_F(ProcessTest, WaitHonoursItsBoundWithAndWithoutPidfd) {
  for (bool disabled : {false, true}) {
    korv::detail::SetPidfdDisabled(disabled);
    auto p = Process::Spawn(ChildArgs({"sleep", "300", "exit", "3"}));
    ASSERT_TRUE(p);
    // Without a pidfd the descriptor is negative, and every check below must still hold.
    EXPECT_EQ(p->PidFd() < 0, disabled);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(p->Wait(50));
    // The child sleeps for 300 ms, so the 50 ms wait has to run out; 45 allows for timer rounding.
    EXPECT_GE(Elapsed(start), 45);
    EXPECT_TRUE(p->IsRunning());
    EXPECT_EQ(p->TryAcquire(), korv::WaitResult::Timeout);
    auto st = p->Wait(10000);
    ASSERT_TRUE(st) << "pidfd disabled: " << disabled;
    EXPECT_EQ(st->code, 3);
    // Well under the 10 s given to Wait, so the wait must have returned because the child ended
    // and not because its bound passed.
    EXPECT_LT(Elapsed(start), 5000);
    EXPECT_EQ(p->TryAcquire(), korv::WaitResult::Signaled);
  }
}

TEST_F(ProcessTest, TerminateEscalatesToKillWithinTheBound) {
  struct Case {
    std::vector<std::string> argv;
    int signal;
    long minMs, maxMs;
  };
  // 380 sits just under the 400 ms handed to Terminate: the child that ignores signal 2 (SIGINT)
  // must be given nearly the whole bound before SIGKILL. The first child must die of SIGINT
  // itself, which shows that the gentle signal comes first.
  const std::vector<Case> cases = {
      // Ends on the console control event at once.
      {ChildArgs({"sleep", "30000"}), SIGINT, 0, 2000},
      // Ignores it: killed once the bound has passed.
      {ChildArgs({"ignore", "2", "sleep", "30000"}), SIGKILL, 380, 5000},
  };
  for (const auto& c : cases) {
    fs::path pidfile = Out("pid");
    // Both cases use the same path. A file left from the first would make ReadPid return the pid
    // of a child that has already ended.
    fs::remove(pidfile);
    auto argv = c.argv;
    argv.insert(argv.begin() + 1, {"pidfile", pidfile.string()});
    auto p = Process::Spawn(argv);
    ASSERT_TRUE(p);
    ASSERT_EQ(ReadPid(pidfile), p->Pid());  // handlers are in place
    auto start = std::chrono::steady_clock::now();
    auto st = p->Terminate(400);
    long ms = Elapsed(start);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->Signaled());
    EXPECT_EQ(st->signal, c.signal);
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
  }
}

TEST_F(ProcessTest, TerminateAndConsoleCtrlReachTheWholeGroup) {
  // Grandchildren are reparented to us, so we can see how they ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    std::string name;
    std::vector<std::string> script;  // run before the pidfiles and the sleep
    bool terminate;                   // else SendConsoleCtrl
    int childSignal, grandchildSignal;
    long minMs;
  };
  // The 280 ms minimum sits just under the 300 ms given to Terminate. In the last case Terminate
  // must not stop at the child's own end, or the grandchild that ignores SIGINT would live on.
  const std::vector<Case> cases = {
      {"ctrl-c", {"grandchild"}, false, SIGINT, SIGINT, 0},
      {"both ignore", {"ignore", "2", "grandchild"}, true, SIGKILL, SIGKILL, 280},
      // The child ends at once; its grandchild still gets the rest of the bound.
      {"grandchild ignores", {"grandchild", "gc-ignore", "2"}, true, SIGINT, SIGKILL, 280},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path gcFile = Out("gc-" + c.name), leaderFile = Out("leader-" + c.name);
    std::vector<std::string> argv{ChildProgram()};
    argv.insert(argv.end(), c.script.begin(), c.script.end());
    argv.insert(argv.end(), {"gc", gcFile.string(), "leader", leaderFile.string(), "sleep", "30000"});
    auto p = Process::Spawn(argv);
    ASSERT_TRUE(p);
    pid_t gc = ReadPid(gcFile);
    ASSERT_GT(gc, 0);
    ASSERT_EQ(ReadPid(leaderFile), p->Pid());
    // The grandchild has to be in the group whose id is the child's pid, since one signal to that
    // group is what should reach both.
    EXPECT_EQ(::getpgid(gc), p->Pid());
    auto start = std::chrono::steady_clock::now();
    std::optional<ExitStatus> st;
    if (c.terminate) {
      st = p->Terminate(300);
    } else {
      ASSERT_TRUE(p->SendConsoleCtrl());
      st = p->Wait(5000);
    }
    ASSERT_TRUE(st);
    EXPECT_EQ(st->signal, c.childSignal);
    // The child has been reaped by now, so the grandchild has passed to us and can be waited for.
    // The time is checked after this, so it covers the grandchild's end as well.
    int gst = WaitAdopted(gc);
    ASSERT_GE(gst, 0);
    EXPECT_TRUE(WIFSIGNALED(gst));
    EXPECT_EQ(WTERMSIG(gst), c.grandchildSignal);
    EXPECT_GE(Elapsed(start), c.minMs);
  }
}

TEST_F(ProcessTest, WaitGroupEndWaitsForEveryLiveMemberOfTheGroup) {
  // The grandchild is reparented to us and stays our zombie once it ended:
  // a zombie is no live member.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // A shell without job control leaves its background commands in its own group, so the sleep
  // outlives the group's leader by about a second.
  auto p = Process::Spawn({"/bin/sh", "-c", "sleep 1 & exit 0"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Wait(5000));
  // The leader is gone but the sleep is alive, so a bound of 0 must report that the group has not
  // ended.
  EXPECT_FALSE(p->WaitGroupEnd(0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(p->WaitGroupEnd(20000));
  // Half of the one-second sleep, because part of it has passed before the clock starts.
  EXPECT_GE(Elapsed(start), 500);
  // A negative pid waits for any child of ours in that group. The loop ends when none is left to
  // reap.
  while (::waitpid(-p->Pid(), nullptr, WNOHANG) > 0) {
  }
  // A child in our own group: its group cannot be told apart from ours.
  SpawnOptions o;
  o.group = SpawnOptions::Group::Inherit;
  auto inherit = Process::Spawn({"/bin/sleep", "5"}, o);
  ASSERT_TRUE(inherit);
  // True at once although the sleep still runs: we are a live member of that group ourselves, so
  // waiting for its end could never succeed.
  EXPECT_TRUE(inherit->WaitGroupEnd(0));
  inherit->Kill();
  EXPECT_TRUE(inherit->Wait(5000));
}

TEST_F(ProcessTest, ProcessGroupChoices) {
  SpawnOptions opt;
  // With default options the child leads a new group, so its pid and its group id are the same
  // number.
  auto leader = Process::Spawn(ChildArgs({"sleep", "30000"}), opt);
  ASSERT_TRUE(leader);
  EXPECT_EQ(::getpgid(leader->Pid()), leader->Pid());
  EXPECT_EQ(leader->Pgid(), leader->Pid());

  SpawnOptions join;
  join.group = SpawnOptions::Group::JoinGroup;
  join.joinPgid = leader->Pgid();
  auto member = Process::Spawn(ChildArgs({"sleep", "30000"}), join);
  ASSERT_TRUE(member);
  EXPECT_EQ(::getpgid(member->Pid()), leader->Pid());

  SpawnOptions inherit;
  inherit.group = SpawnOptions::Group::Inherit;
  auto same = Process::Spawn(ChildArgs({"sleep", "30000"}), inherit);
  ASSERT_TRUE(same);
  EXPECT_EQ(::getpgid(same->Pid()), ::getpgrp());
  // Signalling the "group" of a child in our own group must not hit us.
  ASSERT_TRUE(same->SignalGroup(SIGTERM));
  ASSERT_TRUE(same->Wait(5000));

  SpawnOptions session;
  session.group = SpawnOptions::Group::NewSession;
  auto sess = Process::Spawn(ChildArgs({"sleep", "30000"}), session);
  ASSERT_TRUE(sess);
  // A new session makes the child leader of both the session and a new group, so both ids equal
  // its pid.
  EXPECT_EQ(::getsid(sess->Pid()), sess->Pid());
  EXPECT_EQ(::getpgid(sess->Pid()), sess->Pid());

  // One signal to the shared group ends both members.
  ASSERT_TRUE(leader->SignalGroup(SIGTERM));
  auto a = leader->Wait(5000), b = member->Wait(5000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->signal, SIGTERM);
  EXPECT_EQ(b->signal, SIGTERM);
  // This child has a group of its own, so the signal to the shared group must have passed it by.
  EXPECT_TRUE(sess->IsRunning());
}

// The options, through posix_spawn and through the fork path that can change
// the account (taken whenever an account is named, even our own).
class SpawnPathTest : public ProcessTest, public ::testing::WithParamInterface<bool> {
 protected:
  SpawnOptions Base() const {
    SpawnOptions o;
    if (GetParam()) o.runUid = ::geteuid();
    return o;
  }
};

TEST_P(SpawnPathTest, EnvironmentAndWorkingFolder) {
  ::setenv("KORV_TEST_INHERITED", "from parent", 1);
  ::setenv("KORV_TEST_DROPPED", "x", 1);
  SpawnOptions o = Base();
  // Covers three changes in one run: a new variable, an overridden one, and one dropped because
  // its value is empty while unsetIfEmpty is set.
  o.env = {{"KORV_TEST_ADDED", "a b;c"}, {"KORV_TEST_INHERITED", "overridden"}, {"KORV_TEST_DROPPED", ""}};
  o.unsetIfEmpty = true;
  o.workingDir = SysRoot();
  auto r = RunChild(ChildArgs({"env", "KORV_TEST_ADDED", "env", "KORV_TEST_INHERITED", "env",
                               "KORV_TEST_DROPPED", "env", "HOME", "cwd"}),
                    o);
  // HOME is not named in the options, so it must arrive as we have it. The folder is compared in
  // canonical form, as the child reports its current folder with symbolic links resolved.
  EXPECT_EQ(r.out, "a b;c\noverridden\n<unset>\n" + std::string(::getenv("HOME") ? ::getenv("HOME") : "<unset>") +
                       "\n" + fs::canonical(SysRoot()).string() + "\n");

  SpawnOptions clean = Base();
  // The parent still has KORV_TEST_INHERITED set, so "<unset>" shows that nothing but the listed
  // entries was passed on.
  clean.clearEnv = true;
  clean.env = {{"ONLY", "this"}};
  r = RunChild(ChildArgs({"env", "ONLY", "env", "KORV_TEST_INHERITED"}), clean);
  EXPECT_EQ(r.out, "this\n<unset>\n");
}

TEST_P(SpawnPathTest, StandardDescriptors) {
  fs::path in = Out("in"), out = Out("appended"), err = Out("err");
  korv::test::WriteFileBytes(in, "input bytes\n");
  korv::test::WriteFileBytes(out, "before\n");
  SpawnOptions o = Base();
  o.stdinSpec = StdioSpec::ToFile(in);
  o.stdoutSpec = StdioSpec::ToFile(out, true);
  o.stderrSpec = StdioSpec::ToFile(err);
  // One run covers all three descriptors: "cat" copies stdin to stdout, then the unknown command
  // writes its complaint to stderr and ends the child with code 94.
  auto p = Process::Spawn(ChildArgs({"cat", "bogus-command"}), o);
  ASSERT_TRUE(p);
  auto st = p->Wait(10000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 94);
  EXPECT_EQ(korv::test::ReadFileBytes(out), "before\ninput bytes\n");
  EXPECT_NE(korv::test::ReadFileBytes(err).find("unknown command bogus-command"), std::string::npos);

  // Truncating file, /dev/null input, a pipe of ours as stdout.
  korv::test::WriteFileBytes(out, "old contents that must go\n");
  int pfd[2];
  ASSERT_EQ(::pipe2(pfd, O_CLOEXEC), 0);
  SpawnOptions o2 = Base();
  o2.stdinSpec = StdioSpec::Null();
  o2.stdoutSpec = StdioSpec::FromFd(pfd[1]);
  // The same file again, this time without the append flag, so the old contents have to be gone
  // before the child writes.
  o2.stderrSpec = StdioSpec::ToFile(out);
  p = Process::Spawn(ChildArgs({"cat", "print", "via pipe", "bogus"}), o2);
  ASSERT_TRUE(p);
  ::close(pfd[1]);
  // read reports the end only when no write end is open any more, so our copy had to be closed
  // first. The pipe is emptied before Wait, as a child blocked on a full pipe would never end.
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(pfd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(pfd[0]);
  EXPECT_EQ(got, "via pipe\n");  // stdin was empty; the pipe closed when the child ended
  ASSERT_TRUE(p->Wait(10000));
  EXPECT_EQ(korv::test::ReadFileBytes(out), "korv_test_child: unknown command bogus\n");
}

TEST_P(SpawnPathTest, OnlyChosenDescriptorsAreInherited) {
  // Plain descriptors without close-on-exec, as old code leaves them.
  int leaked = ::open("/dev/null", O_RDONLY);
  // Keeps leaked and kept from being neighbours, so the descriptors to close lie on both sides of
  // the one to keep.
  int gapFiller = ::open("/dev/null", O_RDONLY);
  // Close-on-exec is set here, so the child sees this descriptor only if keepFds really carries it
  // across the exec.
  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leaked, 0);
  ASSERT_GE(kept, 0);
  // The lowest free number from 200 up, far above the others: closing only the first few
  // descriptors would miss it.
  int high = ::fcntl(leaked, F_DUPFD, 200);
  SpawnOptions o = Base();
  o.keepFds = {kept};
  auto r = RunChild(ChildArgs({"fds"}), o);
  EXPECT_EQ(r.out, std::to_string(kept) + " \n");
  o.keepFds = {};
  r = RunChild(ChildArgs({"fds"}), o);
  EXPECT_EQ(r.out, "\n");
  ::close(leaked);
  ::close(gapFiller);
  ::close(kept);
  ::close(high);
}

TEST_P(SpawnPathTest, SignalStateIsNotPassedOn) {
  // A supervisor that ignores CTRL+C while it signals its children, or blocks
  // signals for a thread, must start children with the defaults.
  struct sigaction oldInt {};
  ::sigaction(SIGINT, nullptr, &oldInt);
  ::signal(SIGINT, SIG_IGN);
  // An ignored signal and a blocked mask both survive an exec, unlike a handler, so the child
  // would inherit them unless the spawn resets them. Our own state is put back before the check,
  // so a failure does not leak it into other tests.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  // 2 is SIGINT, ignored above, and 10 is SIGUSR1 on the common Linux platforms, blocked above.
  auto r = RunChild(ChildArgs({"disp", "2", "blocked", "10"}), Base());
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(SIGINT, &oldInt, nullptr);
  EXPECT_EQ(r.out, "dfl\nopen\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, SpawnPathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ForkPath" : "PosixSpawn"; });

TEST_F(ProcessTest, RunsAsAnotherAccountOnlyForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  SpawnOptions o;
  o.runUid = 65534;
  o.runGid = 65534;
  auto r = RunChild(ChildArgs({"ids"}), o);
  EXPECT_EQ(r.out, "65534 65534 65534\n");

  // An account alone brings its own group, never ours.
  SpawnOptions uidOnly;
  uidOnly.runUid = 65534;
  r = RunChild(ChildArgs({"ids"}), uidOnly);
  EXPECT_EQ(r.out.rfind("65534 ", 0), 0u);
  // Group 0 in a later field would show as " 0". The exact group is not checked, since it depends
  // on the system's account database.
  EXPECT_EQ(r.out.find(" 0"), std::string::npos) << r.out;

  // A process that is not root cannot ask for it.
  auto child = korv::test::ForkChild([] {
    // The group goes first, because a process that has given up root may no longer change it. This
    // runs in a forked child so that the test process keeps its own account; 10, 11 and 12 tell
    // which step went wrong.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    SpawnOptions asRoot;
    asRoot.runUid = 0;
    SpawnError err;
    auto p = Process::Spawn(ChildArgs({}), asRoot, &err);
    if (p) return 11;
    return err.code == EPERM ? 0 : 12;
  });
  EXPECT_EQ(korv::test::WaitChild(child, 10s), 0);
}

// A child asked to end with its starter gets the signal when the starter is
// killed; one started without it stays. The starter runs in a process of its
// own (killed with SIGKILL, as a crashed service).
TEST_F(ProcessTest, AParentDeathSignalEndsTheChildWithItsStarter) {
  // The orphan passes to us when its starter dies, so its wait status can be read here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    const char* name;
    int signal;
    bool asOwnAccount;
  };
  for (const Case& c : {Case{"posix spawn", 0, false}, Case{"parent death", SIGTERM, false},
                        Case{"parent death as our own account", SIGTERM, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path pidfile = Out(std::string("pid-") + std::to_string(counter_++));
    auto starter = korv::test::ForkChild([&] {
      SpawnOptions o;
      o.parentDeathSignal = c.signal;
      if (c.asOwnAccount) o.runUid = ::geteuid();
      auto p = Process::Spawn(ChildArgs({"pidfile", pidfile.string(), "sleep", "30000"}), o);
      if (!p) return 20;
      // Detaching gives up the object's hold on the child, which leaves the kernel's signal as the
      // only thing that could end it. The starter then has to stay alive in this same thread, as
      // Linux sends the signal when the thread that made the child ends.
      p->Detach();
      ::pause();
      return 0;
    });
    const pid_t child = ReadPid(pidfile);
    ASSERT_GT(child, 0);
    ::kill(starter.pid, SIGKILL);
    // Once the starter is reaped its child has already passed to us, which WaitAdopted depends on.
    korv::test::WaitChild(starter, 10s);
    if (c.signal) {
      // Reparented to us and ended by the signal.
      const int st = WaitAdopted(child);
      ASSERT_GE(st, 0);
      EXPECT_TRUE(WIFSIGNALED(st));
      EXPECT_EQ(WTERMSIG(st), SIGTERM);
    } else {
      // Gives an unwanted signal time to arrive before the child is looked up.
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(::kill(child, 0), 0);
      ::kill(child, SIGKILL);
      WaitAdopted(child);
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(ProcessTest, DestroyingStopsTheChildUnlessDetached) {
  fs::path pidfile = Out("pid");
  pid_t pid;
  {
    auto p = Process::Spawn(ChildArgs({"pidfile", pidfile.string(), "sleep", "30000"}));
    ASSERT_TRUE(p);
    pid = ReadPid(pidfile);
    ASSERT_EQ(pid, p->Pid());
  }
  errno = 0;
  // Signal 0 is never delivered; it only checks that the pid can be signalled.
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped, no zombie left
  EXPECT_EQ(errno, ESRCH);

  // Otherwise ReadPid could return the first child's pid from the old file.
  fs::remove(pidfile);
  {
    auto p = Process::Spawn(ChildArgs({"pidfile", pidfile.string(), "sleep", "30000"}));
    ASSERT_TRUE(p);
    pid = ReadPid(pidfile);
    p->Detach();
    // After Detach the object answers for no process: it reports nothing running and refuses to
    // signal, although the child is alive.
    EXPECT_FALSE(p->IsRunning());
    EXPECT_FALSE(p->Kill(SIGTERM));
  }
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
  int st = 0;
  // Detaching does not change who the parent is, so the test has to reap the child itself.
  EXPECT_EQ(::waitpid(pid, &st, 0), pid);
}

TEST_F(ProcessTest, FindProgramLooksBesideUsThenInPath) {
  fs::path self = korv::SelfExeDir();
  EXPECT_EQ(self, fs::canonical(korv::test::BuiltProgram("korv_test_child")).parent_path());
  EXPECT_EQ(korv::FindProgram("korv_test_child"), (self / "korv_test_child").string());
  // An .exe ending is dropped whatever its case.
  EXPECT_EQ(korv::FindProgram("korv_test_child.EXE"), (self / "korv_test_child").string());
  std::string sh = korv::FindProgram("sh");
  EXPECT_FALSE(sh.empty());
  EXPECT_EQ(korv::FindProgram("korv-no-such-program"), "");
  EXPECT_EQ(korv::FindProgram(""), "");
  // A name with a slash is taken as a path: returned as it is when it exists, with no search in
  // PATH.
  EXPECT_EQ(korv::FindProgram("/bin/sh"), "/bin/sh");
  EXPECT_EQ(korv::FindProgram("/korv/no/such"), "");

  // Our own folder wins over PATH; the current folder is never searched.
  fs::path dir = SysRoot() / "pathdir";
  fs::create_directories(dir);
  for (const char* name : {"korv_test_child", "korv_local_only"}) {
    korv::test::WriteFileBytes(dir / name, "#!/bin/sh\n");
    ::chmod((dir / name).c_str(), 0755);
  }
  // Copied into a string because the pointer from getenv may not outlive the setenv below.
  std::string oldPath = ::getenv("PATH") ? ::getenv("PATH") : "";
  fs::path oldCwd = fs::current_path();
  ::setenv("PATH", (":" + dir.string() + ":/usr/bin").c_str(), 1);
  // A program of the same name now lies in the PATH folder too, so this result shows which place
  // comes first. The next check shows that the PATH folder is searched at all.
  EXPECT_EQ(korv::FindProgram("korv_test_child"), (self / "korv_test_child").string());
  EXPECT_EQ(korv::FindProgram("korv_local_only"), (dir / "korv_local_only").string());
  fs::path other = SysRoot() / "cwd";
  fs::create_directories(other);
  korv::test::WriteFileBytes(other / "korv_cwd_only", "#!/bin/sh\n");
  ::chmod((other / "korv_cwd_only").c_str(), 0755);
  fs::current_path(other);
  // PATH starts with ":", an empty entry that traditionally means the current folder. The lookup
  // must not follow it there, even though the file exists and is executable.
  EXPECT_EQ(korv::FindProgram("korv_cwd_only"), "");
  fs::current_path(oldCwd);
  ::setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(ProcessTest, SpawnByBareNameUsesTheSameLookup) {
  auto r = RunChild({"korv_test_child.exe", "print", "found"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "found\n");
}

// A thread's real-time turn is shared by the threads it makes and by none of
// its children: each child runs under the fair policy with the thread's nice
// value and the slice it had asked for before, whichever way it is started.
TEST_F(ProcessTest, ARealTimeTurnStaysWithItsThreadsAndLeavesItsChildren) {
  struct Child {
    const char* how = "";
    // Start values that no successful query returns: policies are not negative and nice values end
    // at 19.
    int policy = -1, nice = 99;
    uint64_t slice = 0;
    std::string error;
  };
  std::vector<Child> children(2);
  children[0].how = "posix_spawn";
  children[1].how = "fork (a parent-death signal)";
  bool turn = false, threadShares = false;
  // On Linux the nice value and the policy belong to a single thread, so changing them in a thread
  // of its own leaves the test's main thread as it was.
  std::thread starter([&] {
    (void)::setpriority(PRIO_PROCESS, 0, 3);  // this thread's own
    (void)korv::AskSchedulerSlice(200000);
    if (!korv::AskRealtimeTurn(1)) return;
    turn = korv::RunsRealtime(0);
    std::thread([&] { threadShares = korv::RunsRealtime(0); }).join();
    for (size_t i = 0; i < children.size(); ++i) {
      SpawnOptions o;
      // The second child takes the other way of starting, so both are held to the same
      // expectations.
      if (i == 1) o.parentDeathSignal = SIGKILL;
      SpawnError err;
      auto p = Process::Spawn({"/bin/sleep", "30"}, o, &err);
      if (!p) {
        children[i].error = err.Message();
        continue;
      }
      // All three values are read while the child sleeps; once it is killed and reaped there is
      // nothing left to ask about.
      children[i].policy = ::sched_getscheduler(p->Pid());
      children[i].nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(p->Pid()));
      children[i].slice = korv::SchedulerSliceOf(p->Pid());
      p->Kill();
      p->Wait(5000);
    }
  });
  // The join makes the results written by the thread visible here without a lock.
  starter.join();
  if (!turn) GTEST_SKIP() << "this account gets no real-time turn here";
  EXPECT_TRUE(threadShares);
  EXPECT_FALSE(korv::RunsRealtime(0)) << "only the thread that asked";
  // Where our own slice reads as 0 there is nothing to compare, so the slice check is left out.
  const bool slices = korv::SchedulerSliceOf(0) != 0;
  for (const auto& c : children) {
    SCOPED_TRACE(c.how);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.policy, SCHED_OTHER);
    EXPECT_EQ(c.nice, 3);
    if (slices) {
      EXPECT_EQ(c.slice, 200000u);
    }
  }
}

// A thread under the real-time turn that spins: with a real-time CPU limit
// set (as the service's unit sets it) the kernel sends SIGXCPU once the
// thread has run that long without blocking, and leaving the turn brings it
// (and it alone: the others are fair already) back under the fair policy,
// with its nice value, long before the hard limit would kill the process.
// In a process of its own: the limit is the whole process's.
TEST_F(ProcessTest, ASpinningRealTimeThreadIsBroughtBackToTheFairPolicy) {
  // Exit codes of the forked process: kNoTurn becomes a skip, and the others, apart from kBack,
  // fail the test.
  enum : int { kBack = 0, kNoTurn = 77, kNoSignal = 3, kMoved = 4, kNice = 5 };
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXCPU);
    // Blocked before the spinner is made, so that the thread inherits the mask. Unblocked, SIGXCPU
    // would end the process by default instead of waiting for sigtimedwait.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The limit counts microseconds: 200000 brings SIGXCPU, 5000000 brings SIGKILL.
    const rlimit rl{200000, 5000000};  // 0.2 s, 5 s
    if (::setrlimit(RLIMIT_RTTIME, &rl) != 0) ::_exit(kNoTurn);
    std::atomic<int> nice{99};
    std::atomic<bool> turned{false};
    std::thread spinner([&] {
      (void)::setpriority(PRIO_PROCESS, 0, 4);  // this thread's own
      if (!korv::AskRealtimeTurn(1)) return;
      turned = true;
      // Must not block or sleep: a blocking call sets the kernel's count of real-time use back to
      // zero, and the signal would not come.
      while (korv::RunsRealtime(0)) {
      }
      errno = 0;
      nice = ::getpriority(PRIO_PROCESS, 0);
    });
    siginfo_t info{};
    const timespec wait{20, 0};
    const int sig = ::sigtimedwait(&set, &info, &wait);
    if (!turned) {
      spinner.join();
      ::_exit(kNoTurn);
    }
    // The spinner still runs here and could not be joined; _exit ends it along with the process.
    if (sig != SIGXCPU) ::_exit(kNoSignal);
    // Returns how many threads were moved. Only the spinner has the turn, so anything but 1 is
    // reported as kMoved.
    const int moved = korv::LeaveRealtimeTurn();
    // Comes back only because the spinner has seen its policy change and left its loop.
    spinner.join();
    ::_exit(moved != 1 ? kMoved : nice != 4 ? kNice : kBack);
  }
  int status = 0;
  bool ended = false;
  // 600 rounds of 50 ms make 30 s, longer than the 20 s signal wait, so the child can report a
  // missing signal itself before it is killed.
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the spinning thread was not brought back in 30 s";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status) << " (SIGKILL: the hard limit)";
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoTurn) GTEST_SKIP() << "this account gets no real-time turn here";
  EXPECT_EQ(WEXITSTATUS(status), kBack) << "3: no SIGXCPU, 4: not one thread moved, 5: its nice value lost";
  // The hard limit is 5 s of real-time running, so the rescue has to come before it.
  EXPECT_LT(seconds, 5.0);
  std::printf("spinning real-time thread back under the fair policy after %.2f s\n", seconds);
}

}  // namespace
