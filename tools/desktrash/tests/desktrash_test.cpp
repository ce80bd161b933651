// desktrash and the console's deletion runs on a korvinit installation,
// the real program started as the console starts it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "desktop/deskdelete.h"
#include "desktop/deskenv.h"
#include "desktop/dtopregdat.h"
#include "desktop/inboxwatch.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace fs = std::filesystem;
using namespace korv::desktop;
namespace profile = korv::profile;
using namespace std::chrono_literals;

namespace {
// Gives the local date as eight digits, the form desktrash looks for in file names; -1 is
// yesterday.
std::string Date(int daysFromToday) {
  std::time_t t = std::time(nullptr) + daysFromToday * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

// Gives each test its own installation, helpers to fill trash lists and folders, and a way to
// start the real program through its link in the Program folder. Tests then judge a run by its
// exit code, the files left and the log text.
class Desktrash : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvDtopRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvDtopRegDat dat;
    dat.Load();
    agent_ = TKorvDtopRegDat::GetInstallDir();
    att_ = TKorvDtopRegDat::GetMsgBoxDir() + "/AttFiles";
    // korvinit links the agent's programs into its Program folder.
    ASSERT_TRUE(fs::is_symlink(agent_ + "/Program/desktrash"));
  }
  void TearDown() override {
    // The clock set by the console test refers to local variables of that test, so it must be
    // dropped before anything asks for the time again.
    SetDeskClock({});
    TKorvDtopRegDat::Reset();
    KorvTest::TearDown();
  }
  // Returns the program's exit code, or -1 when it couldn't be started, didn't finish within 30
  // seconds or didn't end by a normal exit.
  int Run(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{agent_ + "/Program/desktrash"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = korv::Process::Spawn(argv);
    if (!p) return -1;
    auto st = p->Wait(30000);
    return st && st->Exited() ? st->code : -1;
  }
  std::string Log() {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(TKorvDtopRegDat::GetLogDir() + "/desktrash.log"));
  }
  // The count is the number of attempts left for that path. A failed write marks the test as
  // failed but only leaves this helper, not the test body.
  void Entry(const std::string& list, const std::string& path, int count) {
    ASSERT_TRUE(profile::WriteString(att_ + "/" + list, "TrashList", path, std::to_string(count)));
  }
  void Put(const std::string& path) { korv::test::WriteFileBytes(path, "x"); }
  std::string agent_, att_;
};
}  // namespace

TEST_F(Desktrash, NothingToDo) {
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(Log().find("RenameTrashDat: trash.dat not found"), std::string::npos) << Log();
  EXPECT_NE(Log().find("*********** Desktrash End ***********"), std::string::npos);
}

TEST_F(Desktrash, UndatedRunDeletesTheAgentsFilesOnly) {
  const fs::path outside = Install() / "outside.txt";
  Put(outside.string());
  Put(att_ + "/a.wav");
  Put(agent_ + "/Temp/t.txt");
  // The link lies in the agent's folder while its target lies outside, so the run must remove the
  // link and leave the target untouched.
  fs::create_symlink(outside, att_ + "/link.txt");
  Entry("Trash.dat", att_ + "/a.wav", 5);
  // This file is never created: its entry must go, yet it doesn't add to the deleted count.
  Entry("Trash.dat", att_ + "/gone.wav", 5);
  Entry("Trash.dat", agent_ + "/Temp/t.txt", 5);
  Entry("Trash.dat", att_ + "/link.txt", 5);
  Entry("Trash.dat", outside.string(), 5);
  // Begins with the agent's folder but climbs out of it, so a mere comparison of the path's
  // beginning would wrongly accept it.
  Entry("Trash.dat", att_ + "/../../outside.txt", 5);
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(fs::exists(att_ + "/a.wav"));
  EXPECT_FALSE(fs::exists(agent_ + "/Temp/t.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(att_ + "/link.txt")));
  EXPECT_EQ(korv::test::ReadFileBytes(outside), "x");
  EXPECT_FALSE(fs::exists(att_ + "/Trash.dat"));
  // Also catches a working copy "Trash.tmp" left behind, not only the dated list.
  for (const auto& e : fs::directory_iterator(att_))
    EXPECT_NE(e.path().filename().string().rfind("Trash.", 0), 0u) << e.path();  // emptied lists are gone
  EXPECT_NE(Log().find("left out(" + outside.string() + ")"), std::string::npos) << Log();
  // Six entries are read. The wav, the text file and the link are deleted; the missing file and
  // the two outside paths are not counted.
  EXPECT_NE(Log().find("(FileCount = 6)(DelCount = 3)"), std::string::npos) << Log();
}

TEST_F(Desktrash, AttemptsCountDownAndDatedRunsWait) {
  // A folder never goes by unlink: each run counts one attempt.
  fs::create_directory(att_ + "/stuck");
  Entry("Trash.20260101000000", att_ + "/stuck", 3);
  Entry("Trash.20260101000000.bak", att_ + "/x", 3);  // not a list: left alone
  // The parts after the date are a time and three numbers, the last with the extension, which puts
  // the date where ThisFileDeleteOk finds it counting from the right.
  const std::string old = att_ + "/pc_" + Date(-1) + "_101500_1_2_3.wav";
  const std::string today = att_ + "/pc_" + Date(0) + "_101500_1_2_3.wav";
  Put(old);
  Put(today);
  Entry("Trash.20260101000001", old, 5);
  Entry("Trash.20260101000001", today, 5);
  const std::string list = att_ + "/Trash.20260101000000";
  ASSERT_EQ(Run({"-r"}), 0);
  // "stuck" has no underscore and so no date, and the -r run must not use up an attempt on it.
  EXPECT_EQ(profile::ReadInt(list, "TrashList", att_ + "/stuck", 0), 3);  // undated name: not due in dated mode
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(today));
  // The first undated run takes the count from 3 to 2, the second from 2 to 1.
  for (int want : {2, 1}) {
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(profile::ReadInt(list, "TrashList", att_ + "/stuck", 0), want);
  }
  // With 1 left, this third failure gives the folder up. That empties the list, so the list file
  // is removed as well.
  ASSERT_EQ(Run(), 0);
  EXPECT_FALSE(fs::exists(list));
  EXPECT_NE(Log().find("we give up deleting " + att_ + "/stuck"), std::string::npos);
  EXPECT_TRUE(fs::exists(att_ + "/Trash.20260101000000.bak"));
  EXPECT_FALSE(fs::exists(today));  // the undated run takes it
}

TEST_F(Desktrash, OneRunAtATime) {
  TKorvLocker other("Mutex_For_Desktrash_Single_Boot");
  // The lock is held in another process, as it would be by a second desktrash. Exit code 2 tells a
  // child that never got the lock from one that held it.
  auto child = korv::test::ForkChild([] {
    TKorvLocker held("Mutex_For_Desktrash_Single_Boot");
    if (!held.Lock()) return 2;
    ::sleep(5);
    return 0;
  });
  // Gives the child time to take the lock. The run below must then come within the child's five
  // seconds.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Run(), 1);
  EXPECT_NE(Log().find("WinMain: desktrash.exe has already been executed."), std::string::npos);
  // Once the child has ended the lock is free again, so the next run must succeed.
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  EXPECT_EQ(Run(), 0);
}

TEST_F(Desktrash, ConsoleStartsItAtStartAndOnceInTheHour23) {
  std::unique_ptr<korv::reg::Key> ps;
  ASSERT_EQ(korv::reg::Key::Create(
                "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Consolier\\ProcessSetting", ps),
            korv::reg::Status::Ok);
  // Covers three cases: quotes keep the blank inside one argument, the folder name is filled in
  // within quotes as well as outside them, and it is replaced twice in one argument. As the
  // command is touch, the file "a b" later shows that it really ran.
  ps->SetString("KorFlDelCommand", "/usr/bin/touch \"%DeskTopAgentRoot%/Temp/a b\" %DeskTopAgentRoot%/Temp/c%DeskTopAgentRoot%");
  EXPECT_EQ(KorFlDelCommand(), (std::vector<std::string>{"/usr/bin/touch", agent_ + "/Temp/a b",
                                                           agent_ + "/Temp/c" + agent_}));

  // 23:30 on one day: the start-up run, then the daily run in the first cycle; none more that day.
  std::tm clock{};
  clock.tm_year = 126;
  clock.tm_mon = 11;
  clock.tm_mday = 19;
  clock.tm_hour = 23;
  clock.tm_min = 30;
  // Guards reads of the clock from the watch's side. The changes below take no lock, so they must
  // all stay ahead of watch.Start().
  std::mutex m;
  SetDeskClock([&] {
    std::lock_guard g(m);
    return clock;
  });
  TKorvRegularDel state;
  state.lastCheck = clock;
  std::tm now{};
  // The first call in hour 23 is due and the second is not, although the clock hasn't moved: the
  // state remembers that the day's run was given out.
  EXPECT_TRUE(StartRegularDelFile(state, now));
  EXPECT_FALSE(StartRegularDelFile(state, now));
  // A new day alone isn't enough; the run becomes due only when hour 23 comes round again.
  clock.tm_mday = 20;
  clock.tm_hour = 0;
  EXPECT_FALSE(StartRegularDelFile(state, now));
  clock.tm_hour = 23;
  EXPECT_TRUE(StartRegularDelFile(state, now));
  clock.tm_mday = 19;

  // Takes the place of both the message sink and the workers. The test looks only at the deletion
  // runs, so all calls do nothing.
  struct Null : TKorvDeskTopSink, TKorvDeskWorkers {
    void OnRecvMsg(std::unique_ptr<TKorvDeskTopMsg>) override {}
    void OnEndForWatch() override {}
    void OnEndClient() override {}
    void PostBeep(std::unique_ptr<TKorvBeep>) override {}
    void PostWav(std::unique_ptr<TKorvWavPlay>) override {}
    void PostSpeech(std::unique_ptr<TKorvSpeechcmd>) override {}
    void EndAll() override {}
  } sink;
  TKorvDeskTopEnv env;
  env.Load();
  TKorvDeskTopMsgList list(TKorvDtopRegDat::GetMsgBoxDir());
  TKorvInboxWatch watch(env, list, sink, sink);
  watch.Start();
  // Counts how often a text occurs in the log. Each desktrash run writes one "CmdLine=" line, so
  // that count is the number of runs started.
  auto runs = [&](const std::string& what) {
    const std::string log = Log();
    size_t n = 0;
    for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(korv::test::WaitFor([&] { return runs("CmdLine=") == 2; }, 20s)) << Log();
  // Of the two runs, exactly one must carry -r.
  EXPECT_EQ(runs("/desktrash -r"), 1u);
  EXPECT_TRUE(korv::test::WaitFor([&] { return fs::exists(agent_ + "/Temp/a b"); }, 10s));
  // The event tells the watch to end, so it must be set before Join.
  korv::NamedEvent::Create(kMainThreadEndEvent, true, false)->Set();
  watch.Join();
  // Counted again after the watch has ended, so a third run started meanwhile would show up.
  EXPECT_EQ(runs("CmdLine="), 2u);
}
