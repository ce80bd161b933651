// The files behind named objects: they go with the last handle (but a
// mutex's made to stay), and the race between removing one and opening it
// never splits an object in two nor fails an open of a name that another
// process is closing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "korv/process.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace korv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;
using test::ForkChild;
using test::WaitChild;

std::vector<std::string> ObjectFiles() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(ObjectsDir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += n + " ";
  return s;
}

class ObjectFilesTest : public test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    work_ = SysRoot() / "work";
    fs::create_directories(work_);
    before_ = ObjectFiles();
  }
  // A real program (fork and exec) taking the name its way.
  std::unique_ptr<Process> Start(const std::string& way, const std::string& name, int rounds = 0,
                                 int seed = 1) {
    SpawnOptions o;
    return Process::Spawn({test::BuiltProgram("korv_sync_child").string(), way, name,
                           std::to_string(rounds), std::to_string(seed), work_.string()},
                          o);
  }
  bool WaitForFile(const std::string& name) {
    return test::WaitFor([&] { return fs::exists(work_ / name); }, 20s);
  }
  void ExpectFolderAsBefore() { EXPECT_EQ(Joined(ObjectFiles()), Joined(before_)); }

  fs::path work_;
  std::vector<std::string> before_;
};

TEST_F(ObjectFilesTest, TheFileGoesWithTheLastHandleOfEveryProcess) {
  struct Kind {
    const char* what;
    std::function<std::shared_ptr<void>()> make;
  };
  const Kind kinds[] = {
      {"mutex", [] { return std::shared_ptr<void>(NamedMutex::Create("Global\\gone")); }},
      {"owned mutex", [] { return std::shared_ptr<void>(NamedMutex::Create("gone", true)); }},
      {"event", [] { return std::shared_ptr<void>(NamedEvent::Create("gone", true, false)); }},
      {"semaphore", [] { return std::shared_ptr<void>(NamedSemaphore::Create("gone", 1, 2)); }},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.what);
    auto first = k.make();
    auto second = k.make();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ObjectFiles().size(), before_.size() + 1);
    first.reset();
    EXPECT_EQ(ObjectFiles().size(), before_.size() + 1) << "another handle of this process is open";
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    Child child = ForkChild([&]() -> int {
      auto mine = k.make();
      if (!mine) return 10;
      char c = '.';
      if (::write(toParent[1], &c, 1) != 1) return 11;
      if (::read(toChild[0], &c, 1) != 1) return 12;
      return 0;
    });
    char c;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    second.reset();
    EXPECT_EQ(ObjectFiles().size(), before_.size() + 1) << "the child still holds a handle";
    ASSERT_EQ(::write(toChild[1], ".", 1), 1);
    EXPECT_EQ(WaitChild(child, 10s), 0);
    ExpectFolderAsBefore();
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
  }
  // Opens that find nothing and edit-lock tests leave nothing either.
  EXPECT_EQ(NamedMutex::Open("never made"), nullptr);
  EXPECT_EQ(NamedEvent::Open("never made"), nullptr);
  EXPECT_FALSE(NamedMutex::Exists("never made"));
  {
    auto lock = NamedMutex::CreateExclusive("edit lock");
    ASSERT_TRUE(lock);
    EXPECT_EQ(NamedMutex::CreateExclusive("edit lock"), nullptr);
  }
  ExpectFolderAsBefore();
}

// A mutex file made to stay (the installation makes those of the fixed
// names its programs take): no holder removes it, this process's or
// another's, nor one that held a handle before the mark came; whether the
// mutex exists is still only whether a live process holds a handle, and a
// holder killed with SIGKILL leaves none.
TEST_F(ObjectFilesTest, AMutexFileMadeToStaySurvivesItsHoldersAndOnlyALiveHolderMakesItExist) {
  const std::string name = "Global\\stays";
  const fs::path file = ObjectsDir() / ("mutex." + ObjectFileName("stays"));
  auto inode = [&]() -> ino_t {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  auto existsElsewhere = [&] {
    Child child = ForkChild([&]() -> int { return NamedMutex::Exists(name) ? 1 : 0; });
    return WaitChild(child, 10s);
  };

  {
    SCOPED_TRACE("marked while another process holds a handle");
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    Child child = ForkChild([&]() -> int {
      auto mine = NamedMutex::Create(name);
      if (!mine) return 10;
      char c = '.';
      if (::write(toParent[1], &c, 1) != 1) return 11;
      if (::read(toChild[0], &c, 1) != 1) return 12;
      mine.reset();  // the last handle anywhere
      return 0;
    });
    char c;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    EXPECT_TRUE(NamedMutex::Exists(name));
    ASSERT_TRUE(NamedMutex::MakeFileThatStays(name));
    EXPECT_TRUE(NamedMutex::Exists(name)) << "the mark changes nothing of the live mutex";
    ASSERT_EQ(::write(toChild[1], ".", 1), 1);
    EXPECT_EQ(WaitChild(child, 10s), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
  }
  const ino_t made = inode();
  ASSERT_NE(made, 0u) << "the last holder left the marked file";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_FALSE(NamedMutex::Exists(name)) << "a file alone is no mutex";
  EXPECT_EQ(existsElsewhere(), 0);
  EXPECT_EQ(NamedMutex::Open(name), nullptr);
  ASSERT_TRUE(NamedMutex::MakeFileThatStays(name)) << "made again: the one there is kept";
  EXPECT_EQ(inode(), made);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      bool existed = true;
      auto m = NamedMutex::Create(name, true, &existed);
      ASSERT_TRUE(m);
      EXPECT_FALSE(existed);
      EXPECT_EQ(existsElsewhere(), 1);
      EXPECT_TRUE(m->Unlock());
    }
    EXPECT_EQ(inode(), made) << "the last holder leaves the same file";
    EXPECT_FALSE(NamedMutex::Exists(name));
    EXPECT_EQ(existsElsewhere(), 0);
    EXPECT_NE(NamedMutex::CreateExclusive(name), nullptr) << "an edit lock is free to take";
  }

  {
    // A plain handle (nobody asks whether the mutex existed) of a marked
    // file is taken without the guard: it is a live handle all the same, to
    // others' looks, to an edit lock and to a second handle that asks.
    SCOPED_TRACE("a plain handle");
    auto plain = NamedMutex::Create(name);
    ASSERT_TRUE(plain);
    EXPECT_EQ(existsElsewhere(), 1);
    Child child = ForkChild([&]() -> int {
      if (NamedMutex::CreateExclusive(name)) return 10;
      bool existed = false;
      auto m = NamedMutex::Create(name, false, &existed);
      if (!m || !existed) return 11;
      return m->Lock(0) == WaitResult::Signaled && m->Unlock() ? 0 : 12;
    });
    EXPECT_EQ(WaitChild(child, 10s), 0);
    ASSERT_EQ(plain->Lock(0), WaitResult::Signaled);
    Child blocked = ForkChild([&]() -> int {
      auto m = NamedMutex::Create(name);
      return m && m->Lock(0) == WaitResult::Timeout ? 0 : 10;
    });
    EXPECT_EQ(WaitChild(blocked, 10s), 0) << "the owner's lock holds against a plain handle";
    EXPECT_TRUE(plain->Unlock());
    plain.reset();
    EXPECT_EQ(inode(), made);
    EXPECT_EQ(existsElsewhere(), 0) << "its close ended the mutex";
  }
  {
    SCOPED_TRACE("a holder killed with SIGKILL");
    auto p = Start("hold", name);
    ASSERT_TRUE(p);
    ASSERT_TRUE(WaitForFile("ready"));
    EXPECT_TRUE(NamedMutex::Exists(name));
    EXPECT_EQ(existsElsewhere(), 1);
    EXPECT_EQ(NamedMutex::CreateExclusive(name), nullptr);
    p->Kill(SIGKILL);
    EXPECT_EQ(test::EndCode(*p, 10000), 128 + SIGKILL);
    EXPECT_FALSE(NamedMutex::Exists(name)) << "its file is there, its holder gone";
    EXPECT_EQ(existsElsewhere(), 0);
    EXPECT_EQ(NamedMutex::Open(name), nullptr);
    EXPECT_EQ(inode(), made) << "a look that finds no holder leaves the file";
    auto again = NamedMutex::Create(name);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Lock(0), WaitResult::Signaled) << "a new mutex, not the killed one's abandoned";
    EXPECT_TRUE(again->Unlock());
  }
  {
    SCOPED_TRACE("killed owning it while this process holds a handle");
    auto mine = NamedMutex::Create(name);
    ASSERT_TRUE(mine);
    fs::remove(work_ / "ready");
    auto p = Start("hold", name);
    ASSERT_TRUE(p);
    ASSERT_TRUE(WaitForFile("ready"));
    p->Kill(SIGKILL);
    EXPECT_EQ(test::EndCode(*p, 10000), 128 + SIGKILL);
    EXPECT_EQ(mine->Lock(5000), WaitResult::Abandoned);
    EXPECT_TRUE(mine->Unlock());
    EXPECT_EQ(mine->Lock(0), WaitResult::Signaled);
    EXPECT_TRUE(mine->Unlock());
  }
  EXPECT_EQ(inode(), made);
  EXPECT_FALSE(NamedMutex::Exists(name));

  // Only the marked file stays: another name's goes with its last holder.
  NamedMutex::Create("goes").reset();
  ASSERT_TRUE(fs::remove(file));
  ExpectFolderAsBefore();
}

// Real programs take one name at once, each its own way; handles are made
// and closed all the time, so the file is removed and made again over and
// over. In every row: never two holders at once, never a holder on a removed
// file, no open failing, every round counted, and the folder as it was.
TEST_F(ObjectFilesTest, AFileMadeByRootTakesTheGroupOfItsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root hands its files to a group";
  // A folder group that is neither root's nor the one a look-up would give.
  const gid_t folderGroup = 4242;
  struct stat dir {};
  ASSERT_EQ(::stat(ObjectsDir().c_str(), &dir), 0);
  ASSERT_EQ(::chown(ObjectsDir().c_str(), static_cast<uid_t>(-1), folderGroup), 0);
  // Made by new programs: a process asks for the folder's group once, and
  // this one asked before the change (the installation's mutex files).
  const std::pair<const char*, const char*> ways[] = {
      {"hold", "grouped mutex"}, {"holdevent", "grouped event"}, {"holdsem", "grouped semaphore"}};
  std::vector<std::string> seen = ObjectFiles();
  for (const auto& [way, name] : ways) {
    fs::remove(work_ / "ready");
    auto holder = Start(way, name);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(WaitForFile("ready"));
    const std::vector<std::string> now = ObjectFiles();
    holder->Kill(SIGKILL);
    EXPECT_EQ(test::EndCode(*holder, 10000), 128 + SIGKILL);
    std::vector<std::string> made;
    std::set_difference(now.begin(), now.end(), seen.begin(), seen.end(), std::back_inserter(made));
    ASSERT_EQ(made.size(), 1u) << Joined(now);
    struct stat st {};
    ASSERT_EQ(::stat((ObjectsDir() / made[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, folderGroup) << made[0];
    EXPECT_EQ(st.st_mode & 07777, 0660u) << made[0];
    seen = now;
  }
  ::chown(ObjectsDir().c_str(), static_cast<uid_t>(-1), dir.st_gid);
}

TEST_F(ObjectFilesTest, ConcurrentOpensClosesAndLocksAcrossProcesses) {
  struct Row {
    const char* what;
    std::vector<std::string> ways;
    int rounds;
  };
  const Row rows[] = {
      // Each writer alone makes and removes the file every round (a record writer).
      // Handles of three kinds made and closed with no lock: the name closes
      // under an opener all the time, and no open may fail for it.
      {"handles made and closed", {"openclose", "openclose", "openclose", "openclose", "mutex"}, 3000},
      {"mutex made and closed per round", {"mutex", "mutex"}, 600},
      {"many such writers", {"mutex", "mutex", "mutex", "mutex", "mutex", "mutex"}, 250},
      {"writers, keepers and probes",
       {"mutex", "mutex", "keep", "keep", "open", "open", "probe", "probe"},
       250},
      {"edit locks among writers", {"exclusive", "exclusive", "mutex", "open", "probe"}, 300},
      {"semaphore made and closed per round", {"semaphore", "semaphore", "semaphore", "semaphore"}, 300},
      {"automatic event made and closed per round", {"event", "event", "event", "event"}, 300},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::WriteFileBytes(work_ / "counter", "0");
    fs::remove(work_ / "taken.log");
    const std::string name = "churn";
    std::vector<std::unique_ptr<Process>> procs;
    int seed = 1;
    for (const auto& way : row.ways) {
      procs.push_back(Start(way, name, row.rounds, seed++));
      ASSERT_TRUE(procs.back()) << way;
    }
    for (size_t i = 0; i < procs.size(); ++i)
      EXPECT_EQ(test::EndCode(*procs[i], 180000), 0) << row.ways[i] << " #" << i;
    const auto taken = fs::exists(work_ / "taken.log") ? fs::file_size(work_ / "taken.log") : 0;
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(test::ReadFileBytes(work_ / "counter"), std::to_string(taken)) << "two holders at once";
    EXPECT_FALSE(fs::exists(work_ / "inside"));
    ExpectFolderAsBefore();
  }
}

// kill -9 of a holder: whoever still holds a handle sees the mutex
// abandoned, and the file goes with the last handle or at the next look.
TEST_F(ObjectFilesTest, KilledHoldersAbandonAsBeforeAndLeaveNothingForGood) {
  auto holdAndKill = [&](const std::string& way, const std::string& name) {
    fs::remove(work_ / "ready");
    auto p = Start(way, name);
    if (!p) return false;
    if (!WaitForFile("ready")) return false;
    p->Kill(SIGKILL);
    return test::EndCode(*p, 10000) == 128 + SIGKILL;
  };

  {
    SCOPED_TRACE("another process's handle of this one");
    auto mine = NamedMutex::Create("killed");
    ASSERT_TRUE(mine);
    ASSERT_TRUE(holdAndKill("hold", "killed"));
    EXPECT_EQ(mine->Lock(5000), WaitResult::Abandoned);
    EXPECT_TRUE(mine->Unlock());
    EXPECT_EQ(mine->Lock(0), WaitResult::Signaled) << "abandoned once, then an ordinary mutex";
    EXPECT_TRUE(mine->Unlock());
    EXPECT_EQ(ObjectFiles().size(), before_.size() + 1);
  }
  ExpectFolderAsBefore();

  {
    SCOPED_TRACE("a program waiting in Lock");
    fs::remove(work_ / "waiting");
    fs::remove(work_ / "ready");
    auto holder = Start("hold", "killed2");
    ASSERT_TRUE(holder);
    ASSERT_TRUE(WaitForFile("ready"));
    auto waiter = Start("waitlock", "killed2");
    ASSERT_TRUE(waiter);
    ASSERT_TRUE(WaitForFile("waiting"));
    holder->Kill(SIGKILL);
    EXPECT_EQ(test::EndCode(*holder, 10000), 128 + SIGKILL);
    EXPECT_EQ(test::EndCode(*waiter, 20000), 20) << "20: abandoned, 21: not";
  }
  ExpectFolderAsBefore();

  // The killed process held the only handle: its file stays until the next
  // look at the name, which finds no object and clears it.
  struct Look {
    const char* what;
    const char* way;
    std::function<void()> look;
  };
  const Look looks[] = {
      {"Exists", "hold", [] { EXPECT_FALSE(NamedMutex::Exists("alone")); }},
      {"Open", "hold", [] { EXPECT_EQ(NamedMutex::Open("alone"), nullptr); }},
      {"Create", "hold",
       [] {
         bool existed = true;
         auto m = NamedMutex::Create("alone", false, &existed);
         ASSERT_TRUE(m);
         EXPECT_FALSE(existed);
         EXPECT_EQ(m->Lock(0), WaitResult::Signaled) << "a new mutex, not an abandoned one";
         EXPECT_TRUE(m->Unlock());
       }},
      {"event Open", "holdevent", [] { EXPECT_EQ(NamedEvent::Open("alone"), nullptr); }},
      {"event Create", "holdevent",
       [] {
         bool existed = true;
         auto e = NamedEvent::Create("alone", true, false, &existed);
         ASSERT_TRUE(e);
         EXPECT_FALSE(existed);
         EXPECT_FALSE(e->IsSet()) << "a new event";
       }},
      {"semaphore Open", "holdsem", [] { EXPECT_EQ(NamedSemaphore::Open("alone"), nullptr); }},
  };
  for (const auto& l : looks) {
    SCOPED_TRACE(l.what);
    ASSERT_TRUE(holdAndKill(l.way, "alone"));
    EXPECT_EQ(ObjectFiles().size(), before_.size() + 1) << "nobody was left to remove it";
    l.look();
    ExpectFolderAsBefore();
  }

  {
    SCOPED_TRACE("a semaphore keeps its count for the handles left");
    auto mine = NamedSemaphore::Create("counted", 2, 2);
    ASSERT_TRUE(mine);
    ASSERT_TRUE(holdAndKill("holdsem", "counted"));
    EXPECT_EQ(mine->TryAcquire(), WaitResult::Signaled);
    EXPECT_EQ(mine->TryAcquire(), WaitResult::Timeout) << "the killed one took a count";
  }
  ExpectFolderAsBefore();
}

}  // namespace
}  // namespace korv
