// The process monitor: the process list, created and ended processes of
// watched names on real processes, the hold list, the end of a watched
// process through its pidfd, and procmonsvc as a real service process.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "DrvProcDat.h"
#include "csvread.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvprocmon/procmon.h"
#include "korvrecords/mrb.h"
#include "procinfolib.h"
#include "queue_standin.h"

namespace fs = std::filesystem;
using namespace korv::procmon;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;
using Strings = std::vector<std::string>;

namespace {

// Fixture for running the monitor's parts against real processes. The cases share one order: write
// ProcMon.dat, build and Load a CKorvPrmonGrpList, take the starting picture with LoadFirstList,
// start or end copies of sleep, then call UpdateMonProcList, GetUpdateProcess and Notify. A
// process counts as created or ended only against that starting picture, so moving a Start across
// LoadFirstList changes what a case tests.
class ProcMonTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    for (const char* d : {"temp", "program", "service/lib/ProcMon", "data/Template", "record"})
      fs::create_directories(Install() / d);
    // Record writing is turned on here because Records() later counts the rows of created and
    // ended processes.
    ASSERT_TRUE(korv::test::RecordsOn("Process"));
    // The operator's own text: one line naming the process, so that a case sees it filled in.
    for (const char* kind : {"PrmonMAIL", "PrmonTEL", "PrmonAGENT", "PrmonFAX1", "PrmonFAX2"})
      ASSERT_TRUE(korv::test::OwnMessageText(Install(), kind, std::string("own") + kind + ".txt", "proc ~ProcessName~\n"));
    debug_ = std::make_unique<CKorvLogFile>("System", "prmondbg.log", false);
    op_ = std::make_unique<CKorvLogFile>("Procmon", nullptr, false);
    // logs_ holds bare pointers into debug_ and op_, so a list built with it must be gone before
    // TearDown resets the two logs.
    logs_ = {debug_.get(), op_.get()};
    // Names of our own, so processes of other tests never match.
    tag_ = "kpm" + std::to_string(::getpid()) + "_" + std::to_string(counter_++);
  }
  // Children go first, so that no watched copy of sleep outlives its case. The null check is
  // needed because Start stores the result of Spawn before testing it.
  void TearDown() override {
    for (auto& p : children_)
      if (p) p->Terminate(2000, SIGKILL);
    children_.clear();
    debug_.reset();
    op_.reset();
    KorvTest::TearDown();
  }
  static void KeyDword(const std::string& sub, const std::string& name, uint32_t value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, value);
  }
  static void KeyText(const std::string& sub, const std::string& name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetString(name, value);
  }
  // Expects bare \n in the text and writes \r\n; a \r\n passed in would come out as \r\r\n. Adding
  // the \r after the conversion is sound because 0x0A is never the second byte of a CP932
  // character.
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string out;
    for (char c : korv::codec::TextToCp932(utf8)) {
      if (c == '\n') out += '\r';
      out += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, out);
  }
  // A file that does not exist yet reads as empty text, so the waiting loops can poll a log before
  // its first line is written.
  static std::string ReadUtf8(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  std::string OpLog() const { return ReadUtf8(Install() / "log" / "Procmon.log"); }
  fs::path Dat() const { return Install() / "service/lib/ProcMon/ProcMon.dat"; }
  // A copy of sleep under a name of this test.
  std::string Program(const std::string& suffix) {
    const std::string name = tag_ + suffix;
    const fs::path p = Install() / "program" / name;
    // Copied once per name: copy_file without options throws when the target exists, and a second
    // Start of the same suffix may find the program running.
    if (!fs::exists(p)) fs::copy_file("/bin/sleep", p);
    return p.string();
  }
  // The returned pointer belongs to children_ and is valid until TearDown. The process sleeps 300
  // seconds, far longer than a case needs, so an end seen within a case comes from a signal.
  korv::Process* Start(const std::string& suffix) {
    korv::SpawnOptions opt;
    children_.push_back(korv::Process::Spawn({Program(suffix), "300"}, opt));
    EXPECT_TRUE(children_.back());
    // The exec must be done before the list is taken.
    const std::string want = tag_ + suffix;
    const int pid = children_.back()->Pid();
    korv::test::WaitFor(
        [&] {
          // Until its exec a new child can still show the name of the program that started it, and
          // a list taken then would not match the watched name.
          procinfo::ProcessData d;
          return procinfo::ReadProcess("/proc", pid, d) && d.name == want;
        },
        std::chrono::seconds(5));
    return children_.back().get();
  }
  std::vector<Strings> Records() const {
    std::vector<Strings> out;
    std::error_code ec;
    // With the error code, a record folder that is missing gives no rows instead of an exception.
    // The order of files is that of the directory, so only rows within one file have a dependable
    // order.
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      auto text = korvstats_test::DecodeCp932WithIconv(e.path());
      auto rows = korvstats_test::ParseCsv(text.value_or(""));
      // The first row of each file is its heading and is left out; begin() + 1 needs the check for
      // an empty file before it.
      if (rows && !rows->empty()) out.insert(out.end(), rows->begin() + 1, rows->end());
    }
    return out;
  }
  static bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
  // A command entry as the group editor stores it.
  static std::string Entry(const std::string& program, const std::string& parameter) {
    TKorvPrmonExCmd c;
    c.Command = program;
    c.Parameter = parameter;
    return c.ToCommaText();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Shared by all cases of one run, so that each gets another tag_ even though the pid in it stays
  // the same: kpm4321_0, then kpm4321_1.
  static inline int counter_ = 0;
  std::string tag_;
  std::vector<std::unique_ptr<korv::Process>> children_;
  std::unique_ptr<CKorvLogFile> debug_, op_;
  ProcMonLogs logs_;
};

TEST_F(ProcMonTest, ListNamesExecutablesAndLeavesOutKernelThreads) {
  korv::Process* p = Start("a");
  const auto list = procinfo::GetProcessDataList();
  bool found = false, kthreadd = false;
  for (const auto& d : list) {
    // Matched by pid first, so a process that merely bears the name cannot satisfy the case.
    if (static_cast<int>(d.pid) == p->Pid()) found = d.name == tag_ + "a";
    // kthreadd is the kernel's own thread and has no executable behind it, which is what the list
    // goes by.
    if (d.name == "kthreadd") kthreadd = true;
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(kthreadd);
  // A process folder that cannot be read: an empty list.
  EXPECT_TRUE(procinfo::GetProcessDataList((Install() / "noproc").string()).empty());
}

TEST_F(ProcMonTest, CreatedAndEndedOfWatchedNamesWithTheHoldList) {
  // Two groups watch the same program in different spellings, A for creation and a for its end.
  // The second of g1's three entries is empty, and the section _$ProcMonCmn must not be taken for
  // a group.
  WriteCp932(Dat(), "[_$ProcMonCmn]\nMonitorInterval=1\n[g1]\nId=up\nMonProcessCount=3\nMonProcess0=" + tag_ +
                        "A\nMonProcess1=\nMonProcess2=" + tag_ + "held\n[g2]\nId=down\nProcMonType=1\nMonProcessCount=1\n"
                        "MonProcess0=" + tag_ + "a\n");
  // The held name is a key of the section Restrict_Proc, and it is written before the list is
  // built and loaded.
  korv::helpers::CKorvProfile rest((Install() / "service/restproc.dat").string());
  rest.WriteString("Restrict_Proc", tag_ + "held", "");
  CKorvPrmonGrpList list(logs_, Install().string());
  list.Load();
  ASSERT_EQ(list.m_groups.size(), 2u);
  // Three entries less the empty one. The held name still counts here: holding takes it out of
  // m_monitorSet, not out of the group.
  EXPECT_EQ(list.m_groups[0]->MonProcess.size(), 2u);
  ASSERT_TRUE(list.LoadFirstList());
  EXPECT_EQ(list.m_monitorSet, (Strings{tag_ + "A"}));  // duplicates (any case) and held names left out

  // Both start after the first list was taken, so both are new; only the hold keeps the second
  // from being reported.
  korv::Process* a = Start("a");
  Start("held");
  CKorvProcList created, ended;
  list.UpdateMonProcList();
  ASSERT_TRUE(list.GetUpdateProcess(created, ended));
  ASSERT_EQ(created.size(), 1u);
  // The reported name has the running program's spelling, although g1 asked for A.
  EXPECT_EQ(created[0].ProcName, tag_ + "a");
  EXPECT_EQ(static_cast<int>(created[0].ProcId), a->Pid());
  EXPECT_TRUE(ended.empty());
  // Nothing changed: nothing reported.
  created.clear();
  // The call before has moved the comparison on to a picture that already holds this process, so a
  // creation is told once and not in every cycle.
  ASSERT_TRUE(list.GetUpdateProcess(created, ended));
  EXPECT_TRUE(created.empty());

  a->Terminate(2000, SIGKILL);
  ASSERT_TRUE(list.GetUpdateProcess(created, ended));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(static_cast<int>(ended[0].ProcId), a->Pid());
  const std::string log = OpLog();
  EXPECT_NE(log.find("752-I プロセス[" + tag_ + "a(" + std::to_string(a->Pid()) + ")]が生成されました。"), std::string::npos);
  EXPECT_NE(log.find("753-I プロセス[" + tag_ + "a(" + std::to_string(a->Pid()) + ")]が終了しました。"), std::string::npos);
  // The held program was started and is still running, yet no line of any kind may name it.
  EXPECT_EQ(log.find(tag_ + "held"), std::string::npos);
}

TEST_F(ProcMonTest, KillReachesOnlyTheListedProcess) {
  // One process serves both groups: the first kills it when it appears, the second is told of its
  // end and also tries to kill. The second attempt has nothing left to reach.
  WriteCp932(Dat(), "[up]\nId=up\nKillProcess=1\nMonProcessCount=1\nMonProcess0=" + tag_ +
                        "k\n[down]\nId=down\nProcMonType=1\nKillProcess=1\nMonProcessCount=1\nMonProcess0=" + tag_ + "k\n");
  CKorvPrmonGrpList list(logs_, Install().string());
  list.Load();
  ASSERT_TRUE(list.LoadFirstList());
  korv::Process* k = Start("k");
  CKorvProcList created, ended;
  list.UpdateMonProcList();
  ASSERT_TRUE(list.GetUpdateProcess(created, ended));
  ASSERT_EQ(created.size(), 1u);
  // Notify ends the process through this handle, so it must have been opened when the process was
  // found.
  ASSERT_TRUE(created[0].Handle);
  list.Notify(*list.m_groups[0], created);
  // Waiting also reaps the child. Until then it would stay in /proc as a zombie, and the next look
  // might not count it as ended.
  auto st = k->Wait(5000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_NE(OpLog().find("763-I [up] プロセスを強制終了しました。プロセス名[" + tag_ + "k]"), std::string::npos);

  // The ended group finds its process gone: its pidfd never reaches a
  // process that took the pid since.
  ASSERT_TRUE(list.GetUpdateProcess(created, ended));
  ASSERT_EQ(ended.size(), 1u);
  list.Notify(*list.m_groups[1], ended);
  // The failure line is the wanted result here: the attempt was made, and it hit no process.
  EXPECT_NE(OpLog().find("764-E [down] プロセスの強制終了に失敗しました。プロセス名[" + tag_ + "k]"), std::string::npos);
  // Records: created and ended, one each.
  const auto rows = Records();
  // The two kill attempts add no rows of their own. Column 2 is the name, 3 the pid and 4 the kind
  // of event.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], tag_ + "k");
  EXPECT_EQ(rows[0][3], std::to_string(k->Pid()));
  EXPECT_EQ(rows[0][4], "生成");
  EXPECT_EQ(rows[1][4], "消滅");
}

TEST_F(ProcMonTest, RequestsAndCommandsCarryTheProcessAsOneWord) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  // The comma in ExeCommand0 parts the command from its parameter. The filled-in process text has
  // a comma as well, so the entry must be split before ~ProcessName~ is replaced, or the parameter
  // would break in two.
  WriteCp932(Dat(), "[g]\nId=gm\nMonProcessCount=1\nMonProcess0=" + tag_ +
                        "m\nUseMail=1\nMailAddr=ops@example.org\nUseBell=1\nBellNo=123\nBellCorp=c\nBellMsgType=2\n"
                        "BellMessage=~ProcessName~ up\nUseTel=1\nTelNo=1\nTelMessageType=1\n"
                        "UseCommand=1\nExeCommandCount=1\nExeCommand0=/usr/bin/touch," + (Install() / "temp").string() +
                        "/~ProcessName~\n");
  CKorvPrmonGrpList list(logs_, Install().string());
  list.Load();
  ASSERT_TRUE(list.LoadFirstList());
  korv::Process* m = Start("m");
  CKorvProcList created, ended;
  list.UpdateMonProcList();
  ASSERT_TRUE(list.GetUpdateProcess(created, ended));
  list.Notify(*list.m_groups[0], created);
  // For a process kpm4321_0m with pid 4330 this is kpm4321_0m(4330,生成), the one text that the
  // pager message, the mail body and the command's parameter must all carry.
  const std::string value = tag_ + "m(" + std::to_string(m->Pid()) + ",生成)";
  // Two requests out of three ways switched on: the bell and the mail.
  ASSERT_TRUE(queue.WaitCount(2));
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 2u);  // telephone with message type 1: nothing sent
  EXPECT_EQ(cmds[0].tag, "Dialcmd");
  EXPECT_EQ(OptionValue(cmds[0].argv, "-m"), value + " up");
  EXPECT_EQ(OptionValue(cmds[1].argv, "-e"), "ops@example.org");
  // The group names no mail file, so the body comes from the operator's text written in SetUp,
  // with its one variable filled in.
  EXPECT_EQ(ReadUtf8(OptionValue(cmds[1].argv, "-fm")), "proc " + value + "\r\n");
  // The command's word holds the process with its comma, unsplit.
  EXPECT_TRUE(korv::test::WaitFor([&] { return fs::exists(Install() / "temp" / value); }, std::chrono::seconds(30)));
  const std::string log = OpLog();
  EXPECT_TRUE(
      korv::test::WaitFor([&] { return OpLog().find("755-I [gm] メール に発信しました。") != std::string::npos; }));
  EXPECT_EQ(log.find("電話"), std::string::npos);
  EXPECT_TRUE(korv::test::WaitFor([&] { return OpLog().find("761-I [gm] コマンドを実行しました。") != std::string::npos; },
                                  std::chrono::seconds(30)));
}

// An imported group whose notice ID is not four digits: dialcmd would refuse
// the request, so none is queued and the line says it failed and why, never
// that it was sent; the group beside it with a proper ID is queued.
TEST_F(ProcMonTest, ARequestDialcmdRefusesIsNeverLoggedAsSent) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  WriteCp932(Dat(), "[bad]\nId=imp\nMonProcessCount=1\nMonProcess0=" + tag_ +
                        "n\nUseNet=1\nNetID=0001\nNetNotifyID=12\n"
                        "[good]\nId=ok\nMonProcessCount=1\nMonProcess0=" + tag_ +
                        "n\nUseNet=1\nNetID=0001\nNetNotifyID=0012\n");
  CKorvPrmonGrpList list(logs_, Install().string());
  list.Load();
  ASSERT_TRUE(list.LoadFirstList());
  Start("n");
  CKorvProcList created, ended;
  list.UpdateMonProcList();
  ASSERT_TRUE(list.GetUpdateProcess(created, ended));
  // Both groups get the same list of one created process, so the notice ID is all that separates
  // the outcome of the two.
  for (auto& g : list.m_groups) list.Notify(*g, created);
  ASSERT_TRUE(queue.WaitCount(1));
  // WaitCount returns at the first request. The pause gives a wrongly queued second one time to
  // arrive, otherwise the count of one below would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 1u);
  // The single request is the good group's: the other ID would read 12.
  EXPECT_EQ(OptionValue(cmds[0].argv, "-id"), "0012");
  const std::string log = OpLog();
  EXPECT_NE(log.find("755-I [ok] 連絡網 に発信しました。"), std::string::npos) << log;
  EXPECT_EQ(log.find("755-I [imp]"), std::string::npos) << log;
  const size_t failed = log.find("756-E [imp] 連絡網(dialcmdが受け付けません: Code[");
  ASSERT_NE(failed, std::string::npos) << log;
  // Searched from the start of the failure line, because the code and the reason between the two
  // pieces are not fixed by this case.
  EXPECT_NE(log.find("への発信に失敗しました。", failed), std::string::npos) << log;
}

// A pid reused between two cycles (forced in a private PID namespace): the
// ended process's kill goes to its pidfd and never reaches the new process.
TEST_F(ProcMonTest, ReusedPidIsNeverKilled) {
  WriteCp932(Dat(), "[down]\nId=down\nProcMonType=1\nKillProcess=1\nMonProcessCount=1\nMonProcess0=" + tag_ + "r\n");
  const std::string watched = Program("r"), other = Program("o");
  // Exit codes carry the result out of the child: 0 is success, 2 to 6 each name a step that
  // failed, and 77 says that this system does not allow the set-up, which becomes a skip.
  const int kSkip = 77;
  auto child = korv::test::ForkChild([&]() -> int {
    // unshare does not move the caller into the new PID namespace, only the children it forks
    // afterwards. The fork that follows therefore makes pid 1.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return kSkip;
    const pid_t init = ::fork();
    if (init < 0) return 2;
    if (init > 0) {
      int st = 0;
      ::waitpid(init, &st, 0);
      // Passes the inner process's code through; 3 stands for an end by a signal.
      return WIFEXITED(st) ? WEXITSTATUS(st) : 3;
    }
    // pid 1 of the namespace, with its own /proc.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkip;
    // Without a fresh proc mount, /proc would go on showing the pids of the outer namespace, and
    // the monitor would look at the wrong processes. The root is made private first so that this
    // mount does not spread outside.
    if (::mount("proc", "/proc", "proc", 0, nullptr) != 0) return kSkip;
    CKorvPrmonGrpList list(logs_, Install().string());
    list.Load();
    // A bare fork and exec, so that each start uses exactly one pid and the next pid can be
    // foretold. _exit keeps a failed exec from running the test program's own cleanup.
    auto start = [](const std::string& prog) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::execl(prog.c_str(), prog.c_str(), "300", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      return pid;
    };
    const pid_t first = start(watched);
    ::usleep(200000);
    // The first process must be alive in the starting picture, or its end would never be reported.
    if (!list.LoadFirstList()) return 4;
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    // The next process takes the same pid.
    FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
    if (!last) return kSkip;
    // The kernel gives the next fork the pid after this value: if first was 2, writing 1 makes the
    // next process 2 again. The pid is free only because first was reaped above; a zombie would
    // still hold it.
    std::fprintf(last, "%d", first - 1);
    // The text is buffered, so a refused write may show only when the file is closed.
    if (std::fclose(last) != 0) return kSkip;
    const pid_t second = start(other);
    // With any other pid nothing was reused and the case would test nothing.
    if (second != first) return kSkip;
    ::usleep(200000);
    CKorvProcList created, ended;
    list.UpdateMonProcList();
    // The pid is in use both before and after, so a comparison by pid alone would see no change.
    // Still, the end of the watched program must be reported.
    if (!list.GetUpdateProcess(created, ended) || ended.size() != 1) return 5;
    list.Notify(*list.m_groups[0], ended);
    ::usleep(100000);
    int st = 0;
    // waitpid with WNOHANG gives 0 while the child runs and its pid once it has died. It has to
    // come before the clean-up kill, which would hide the answer.
    const bool alive = ::waitpid(second, &st, WNOHANG) == 0;
    ::kill(second, SIGKILL);
    return alive ? 0 : 6;
  });
  const int rc = korv::test::WaitChild(child, std::chrono::seconds(30));
  if (rc == kSkip) GTEST_SKIP() << "no private PID namespace with its own /proc and ns_last_pid here";
  ASSERT_EQ(rc, 0);
  // Shows that the kill was tried and failed. Survival alone would also be seen if Notify had done
  // nothing.
  EXPECT_NE(OpLog().find("764-E [down] プロセスの強制終了に失敗しました。プロセス名[" + tag_ + "r]"), std::string::npos);
}

// ---- procmonsvc as the service starts it ----

TEST_F(ProcMonTest, ServiceReportsKillsAndStops) {
  // Program s is watched by both groups and killed by the first; program e is watched only for its
  // end.
  WriteCp932(Dat(), "[_$ProcMonCmn]\nMonitorInterval=1\n[up]\nId=up\nKillProcess=1\nMonProcessCount=1\nMonProcess0=" +
                        tag_ + "s\n[down]\nId=down\nProcMonType=1\nMonProcessCount=2\nMonProcess0=" + tag_ +
                        "s\nMonProcess1=" + tag_ + "e\n");
  korv::Process* early = Start("e");  // running before the start: only its end is reported
  // The event exists before the service is started, and setting it at the end of the case is what
  // asks the service to stop.
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop);
  auto svc = korv::Process::Spawn({korv::test::BuiltProgram("procmonsvc").string()});
  ASSERT_TRUE(svc);
  ASSERT_TRUE(korv::test::WaitFor([&] { return OpLog().find("750-I") != std::string::npos; }, std::chrono::seconds(10)));
  // Longer than the one-second interval, so that the service has its first list before s starts.
  // If s were already in that list, it would not count as created and would not be killed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  korv::Process* s = Start("s");
  auto st = s->Wait(10000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  early->Terminate(2000, SIGKILL);
  EXPECT_TRUE(korv::test::WaitFor(
      [&] { return OpLog().find("753-I プロセス[" + tag_ + "e(") != std::string::npos; }, std::chrono::seconds(10)));
  const std::string log = OpLog();
  // Two groups watch s, but its creation is logged once, not once per group.
  EXPECT_EQ(Count(log, "752-I プロセス[" + tag_ + "s("), 1u);
  // e was running before the first list, so it never counts as created.
  EXPECT_EQ(Count(log, "752-I プロセス[" + tag_ + "e("), 0u);
  EXPECT_TRUE(korv::test::WaitFor(
      [&] { return OpLog().find("763-I [up] プロセスを強制終了しました。") != std::string::npos; }));
  stop->Set();
  auto end = svc->Wait(10000);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->ShellCode(), 0);
  EXPECT_NE(OpLog().find("751-I プロセス監視を終了します。"), std::string::npos);
}

// korvanesvc starts alertcore, whose start condition starts procmonsvc; a
// watched process that ends becomes a mail request that reaches the line
// daemon double, and the watched process of the kill group is ended.
TEST_F(ProcMonTest, RoadThroughAlertcoreToTheLineDaemon) {
  const fs::path program = Install() / "program";
  // Pairs of built name and installed name. The line daemon double is installed as linedaemon, so
  // the service tree starts it in the place of the real one.
  const std::pair<const char*, const char*> files[] = {
      {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
      {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"procmonsvc", "procmonsvc"}};
  for (auto& [from, to] : files)
    fs::copy_file(korv::test::BuiltProgram(from), program / to, fs::copy_options::overwrite_existing);
  // The group's commands are dialcmd lines naming files of the operator's
  // folder: one dialcmd takes, one it refuses (an option it does not know).
  const fs::path mine = Install() / "data" / "mine";
  fs::create_directories(mine);
  for (const char* f : {"good.txt", "refused.txt"})
    korv::test::WriteFileBytes(mine / f, std::string("Subject: ") + f + "\r\n\r\nthe process is gone\r\n");
  WriteCp932(Dat(), "[_$ProcMonCmn]\nMonitorInterval=1\n[kill]\nId=kill\nKillProcess=1\nMonProcessCount=1\n"
                    "MonProcess0=" + tag_ + "k\n[gone]\nId=gone\nProcMonType=1\nMonProcessCount=1\nMonProcess0=" +
                        tag_ + "g\nUseMail=1\nMailAddr=ops@example.com\nUseCommand=1\nExeCommandCount=2\n"
                        "ExeCommand0=" + Entry("dialcmd", "-e ops@example.com -fm " + (mine / "good.txt").string()) +
                        "\nExeCommand1=" + Entry("dialcmd", "-e ops@example.com -zz -fm " + (mine / "refused.txt").string()) +
                        "\n");
  // Started before the service, so that it is in the first list and its later end is news.
  korv::Process* watched = Start("g");
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  auto svc = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc) << err.Message();
  const auto debugLog = [&] { return ReadUtf8(Install() / "log" / "prmondbg.log"); };
  ASSERT_TRUE(korv::test::WaitFor([&] { return debugLog().find("Now Process Count") != std::string::npos; },
                                  std::chrono::seconds(40)))
      << debugLog() << OpLog();
  // Lets at least one cycle of a second pass before the next process starts, so that it is seen as
  // created.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  korv::Process* killed = Start("k");
  auto st = killed->Wait(20000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  watched->Terminate(2000, SIGKILL);
  const auto daemonLog = [&] { return korv::test::ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); };
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL);
  // Two mails are due: the group's own request and the one from good.txt. The command with -zz is
  // refused and adds none.
  ASSERT_TRUE(korv::test::WaitFor([&] { return Count(daemonLog(), mail) >= 2; }, std::chrono::seconds(30)))
      << daemonLog() << OpLog();
  // The command dialcmd took is done; the one it refused is named, and its
  // copy goes; the operator's files stay.
  const std::string good = "761-I [gone] コマンドを実行しました。実行コマンド[\"dialcmd\" -e ops@example.com -fm " +
                           (mine / "good.txt").string() + "]";
  const std::string refused = "762-E [gone] コマンドの実行に失敗しました。実行コマンド[\"dialcmd\" -e ops@example.com -zz";
  EXPECT_TRUE(korv::test::WaitFor([&] { return Has(OpLog(), good) && Has(OpLog(), refused); })) << OpLog();
  // The refused command must not be logged as run too.
  EXPECT_EQ(Count(OpLog(), "761-I [gone]"), 1u) << OpLog();
  EXPECT_NE(ReadUtf8(Install() / "log" / "prmondbg.log").find("Request Not Taken. Code[1]"), std::string::npos)
      << ReadUtf8(Install() / "log" / "prmondbg.log");
  for (const auto& e : fs::recursive_directory_iterator(Install() / "temp"))
    EXPECT_NE(e.path().filename(), "refused.txt") << e.path();
  EXPECT_TRUE(fs::exists(mine / "good.txt") && fs::exists(mine / "refused.txt"));
  // Only korvanesvc gets the signal. The 751-I line awaited below shows that the stop also reaches
  // procmonsvc, which it did not start directly.
  svc->Kill(SIGTERM);
  auto end = svc->Wait(60000);
  EXPECT_TRUE(end && end->ShellCode() == 0);
  EXPECT_TRUE(korv::test::WaitFor([&] { return OpLog().find("751-I") != std::string::npos; })) << OpLog();
}

TEST_F(ProcMonTest, MissingDefaultFileEndsTheStart) {
  // The group in this case uses no fax at all, yet the start must fail: the default is required
  // whether or not a group needs it.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting\\CustomFile\\PrmonFAX2", "CustomFileName"));
  WriteCp932(Dat(), "[g]\nId=g\n");
  // Never set in this case, so the end of the service is its own doing and not a requested stop.
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  auto svc = korv::Process::Spawn({korv::test::BuiltProgram("procmonsvc").string()});
  ASSERT_TRUE(svc);
  auto end = svc->Wait(10000);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->ShellCode(), 1);
  // The public line names what the start lacked.
  EXPECT_NE(OpLog().find("759-E プロセス監視を終了させます。[Setting\\CustomFile\\PrmonFAX2 がありません]"),
            std::string::npos)
      << OpLog();
}

}  // namespace
