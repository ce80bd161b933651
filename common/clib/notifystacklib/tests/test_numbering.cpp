// Notification numbers and the sequence file.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "nstk_test_util.h"

namespace nstktest {
namespace {

using korv::test::ForkChild;
using korv::test::WaitChild;

class NumberingTest : public StackTest {};

// The numbers taken by threads of this process, each taking `each`, all together.
std::set<int> TakenByThreads(int threadCount, int each) {
  std::vector<std::vector<int>> got(static_cast<size_t>(threadCount));
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&g, each] {
      for (int i = 0; i < each; ++i) g.push_back(KORAllocNotifyNumber());
    });
  for (auto& t : threads) t.join();
  std::set<int> taken;
  for (const auto& g : got) taken.insert(g.begin(), g.end());
  return taken;
}

TEST_F(NumberingTest, NextNumberFollowsTheSequenceAndWrapsAfterTheLast) {
  struct Case {
    const char* file;  // sequence file text, null: no file
    int next;
  };
  const Case cases[] = {
      {nullptr, 1},
      {"[ROOTINDEX]\nFormatType=2\n", 1},
      {"[ROOTINDEX]\nSequence=41\nFormatType=2\n", 42},
      {"[ROOTINDEX]\nSequence=9999998\n", 9999999},
      {"[ROOTINDEX]\nSequence=9999999\n", 1},
      {"[ROOTINDEX]\nSequence=-7\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    fs::remove(SequenceFile());
    // Each case as on a new installation: no number written before.
    fs::remove(SequenceFile().parent_path() / "korvnstk.res");
    if (c.file) WriteCp932(SequenceFile(), c.file);
    EXPECT_EQ(KORAllocNotifyNumber(), c.next);
    EXPECT_EQ(KORGetCurrentNotifyNumber(), c.next);
    EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "Sequence"), std::to_string(c.next));
  }
}

// A sequence file lost, emptied or spoilt never sends numbering back to 1
// over numbers in use: it goes on after the last number any taker wrote,
// or the last the stack store holds, and the file says it was made anew.
TEST_F(NumberingTest, ALostOrSpoiltSequenceGoesOnAfterTheLastNumberKnown) {
  struct Case {
    const char* name;
    const char* file;  // null: removed
    const char* rebuilt;
  };
  const Case cases[] = {
      {"removed", nullptr, "2"},
      {"emptied", "", "6"},
      {"no number", "[ROOTINDEX]\nSequence=x1\n", "5"},
  };
  WriteCp932(SequenceFile(), "[ROOTINDEX]\nSequence=500\nFormatType=2\n");
  int last = 501;
  ASSERT_EQ(KORAllocNotifyNumber(), last);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(SequenceFile());
    if (c.file) WriteCp932(SequenceFile(), c.file);
    EXPECT_EQ(KORAllocNotifyNumber(), ++last);
    EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "Sequence"), std::to_string(last));
    EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "FormatType"), "2");
    EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "Rebuilt"), c.rebuilt);
  }
  // The last number written lost too: the stack store's entries count.
  const int stored = KORAllocNotifyNumber();
  int entryId = 0;
  KorNotifyDateTime t{2024, 1, 0, 2, 3, 4, 5};
  ASSERT_TRUE(KORSaveNotifyCoreInfo(stored, &entryId, &t, 1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0));
  fs::remove(SequenceFile());
  fs::remove(SequenceFile().parent_path() / "korvnstk.res");
  EXPECT_EQ(KORAllocNotifyNumber(), stored + 1);
  // A folder in its place: no number at all rather than one given twice.
  fs::remove(SequenceFile());
  fs::create_directory(SequenceFile());
  EXPECT_EQ(KORAllocNotifyNumber(), -1);
}

// The file cut short after numbers were given, at each line end and inside
// the number: no number is given again, and where the current layout's files
// stand the start's repair takes a file without FormatType for the current
// one cut short (made whole and moved on), else for an earlier build's.
TEST_F(NumberingTest, ASequenceFileCutShortNeverGivesANumberAgain) {
  const std::string whole = "[ROOTINDEX]\r\nSequence=500\r\nFormatType=2\r\n";
  struct Cut {
    size_t at;
    int repairFound;  // what the repair of the current layout finds
  };
  const Cut cuts[] = {
      {whole.find("Sequence"), NSTK_SEQ_EMPTY},            // after the section line ("[ROOTINDEX]" alone)
      {whole.find("Sequence=5") + 10, NSTK_SEQ_NO_FORMAT},  // inside the number: "Sequence=5"
      {whole.find("FormatType"), NSTK_SEQ_NO_FORMAT},       // after the Sequence line
      {whole.find("=2") + 1, NSTK_SEQ_NO_FORMAT},           // "FormatType=" without its value
  };
  korv::test::WriteFileBytes(SequenceFile(), whole);
  std::set<int> given;
  for (const Cut& c : cuts) {
    SCOPED_TRACE(whole.substr(0, c.at));
    const int n = KORAllocNotifyNumber();
    ASSERT_GT(n, 0);
    EXPECT_TRUE(given.insert(n).second) << n << " given again";
    korv::test::WriteFileBytes(SequenceFile(), whole.substr(0, c.at));
    // A taker before the service's start.
    const int next = KORAllocNotifyNumber();
    EXPECT_TRUE(given.insert(next).second) << next << " given again";
    EXPECT_GT(next, n);
    korv::test::WriteFileBytes(SequenceFile(), whole.substr(0, c.at));
    KorSequenceRepair r{};
    ASSERT_EQ(KORRepairNotifySequence(nullptr, 0, 1, &r), 1);
    // "[ROOTINDEX]" alone holds no key: read as an emptied file.
    if (c.repairFound != NSTK_SEQ_EMPTY) EXPECT_EQ(r.found, c.repairFound);
    EXPECT_GE(r.sequence, next);
    EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "FormatType"), "2");
    EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "Sequence"), std::to_string(r.sequence));
  }
  // Without the current layout's files the same file is an earlier build's,
  // left as it stands for the discard that converts it.
  korv::test::WriteFileBytes(SequenceFile(), "[ROOTINDEX]\r\nSequence=7\r\n");
  KorSequenceRepair r{};
  ASSERT_EQ(KORRepairNotifySequence(nullptr, 0, 0, &r), 1);
  EXPECT_EQ(r.found, NSTK_SEQ_OLD_LAYOUT);
  EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "FormatType"), "<absent>");
}

TEST_F(NumberingTest, OtherKeysOfTheSequenceFileAreKept) {
  WriteCp932(SequenceFile(), "[ROOTINDEX]\nSequence=5\nFormatType=2\n[Other]\nKeep=me\n");
  EXPECT_EQ(KORAllocNotifyNumber(), 6);
  EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "FormatType"), "2");
  EXPECT_EQ(Profile(SequenceFile(), "Other", "Keep"), "me");
}

TEST_F(NumberingTest, ConcurrentProcessesNeverShareANumberAcrossTheWrap) {
  // 4 processes x 60 numbers from 9999900: 9999901..9999999, then 1..141.
  WriteCp932(SequenceFile(), "[ROOTINDEX]\nSequence=9999900\nFormatType=2\n");
  constexpr int kProcs = 4, kEach = 60;
  std::vector<korv::test::Child> children;
  for (int p = 0; p < kProcs; ++p) {
    const fs::path out = Install() / ("numbers" + std::to_string(p));
    children.push_back(ForkChild([out] {
      std::ofstream f(out);
      for (int i = 0; i < kEach; ++i) {
        int n = KORAllocNotifyNumber();
        if (n <= 0) return 2;
        f << n << '\n';
      }
      return f.good() ? 0 : 3;
    }));
  }
  for (auto& c : children) ASSERT_EQ(WaitChild(c, std::chrono::seconds(60)), 0);

  std::vector<int> all;
  for (int p = 0; p < kProcs; ++p) {
    std::ifstream f(Install() / ("numbers" + std::to_string(p)));
    for (int n; f >> n;) all.push_back(n);
  }
  ASSERT_EQ(all.size(), static_cast<size_t>(kProcs * kEach));
  std::set<int> unique(all.begin(), all.end());
  EXPECT_EQ(unique.size(), all.size()) << "a number was given out twice";
  std::set<int> expected;
  for (int n = 9999901; n <= 9999999; ++n) expected.insert(n);
  for (int n = 1; n <= kProcs * kEach - 99; ++n) expected.insert(n);
  EXPECT_EQ(unique, expected);
  EXPECT_EQ(KORGetCurrentNotifyNumber(), kProcs * kEach - 99);

  // Threads of one process share the numbers the same way.
  const std::set<int> byThreads = TakenByThreads(4, 40);
  EXPECT_EQ(byThreads.size(), 160u);
  EXPECT_EQ(*byThreads.begin(), kProcs * kEach - 99 + 1);
  EXPECT_EQ(*byThreads.rbegin(), kProcs * kEach - 99 + 160);
}

TEST_F(NumberingTest, ProcessesSharingABlockNeverGetANumberTwiceAndSkipAStaleBlock) {
  // Each child is a short-lived requester: a process of its own per number.
  WriteCp932(SequenceFile(), "[ROOTINDEX]\nSequence=100\nFormatType=2\n");
  auto takeInChildren = [&](int procs, int each, const std::string& tag) {
    std::vector<korv::test::Child> children;
    for (int p = 0; p < procs; ++p) {
      const fs::path out = Install() / (tag + std::to_string(p));
      children.push_back(ForkChild([out, each] {
        std::ofstream f(out);
        for (int i = 0; i < each; ++i) {
          korv::test::Child one = ForkChild([] {
            KORSetNotifyNumberSharedReserve(10);
            const int n = KORAllocNotifyNumber();
            return n > 0 && n < 250 ? n : 0;
          });
          const int n = WaitChild(one, std::chrono::seconds(60));
          if (n <= 0) return 2;
          f << n << '\n';
        }
        return f.good() ? 0 : 3;
      }));
    }
    for (auto& c : children) EXPECT_EQ(WaitChild(c, std::chrono::seconds(120)), 0);
    std::vector<int> all;
    for (int p = 0; p < procs; ++p) {
      std::ifstream f(Install() / (tag + std::to_string(p)));
      for (int n; f >> n;) all.push_back(n);
    }
    return all;
  };
  std::vector<int> all = takeInChildren(4, 12, "a");
  ASSERT_EQ(all.size(), 48u);
  std::set<int> unique(all.begin(), all.end());
  EXPECT_EQ(unique.size(), all.size()) << "a number was given out twice";
  // The shared block hands numbers out in order; the file moves four
  // reserves at a time, and a block is made longer while a reserve is left
  // (taking 130 of 101..140 moved the file on to 180).
  EXPECT_EQ(*unique.begin(), 101);
  EXPECT_EQ(*unique.rbegin(), 148);
  EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "Sequence"), "180");
  KORSetNotifyNumberSharedReserve(10);
  EXPECT_EQ(KORGetCurrentNotifyNumber(), 148);
  KORSetNotifyNumberSharedReserve(0);
  EXPECT_EQ(KORGetCurrentNotifyNumber(), 180);

  // A block whose state does not end the sequence (another process took
  // numbers from the file meanwhile) or comes from another boot is skipped.
  EXPECT_EQ(KORAllocNotifyNumber(), 181);
  std::vector<int> next = takeInChildren(1, 1, "b");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], 182);
  std::string state = korv::test::ReadFileBytes(Service() / "korvnstk.res");
  ASSERT_GE(state.size(), 48u);
  state[8] ^= 1;  // the boot id
  korv::test::WriteFileBytes(Service() / "korvnstk.res", state);
  next = takeInChildren(1, 1, "c");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], 222);
  EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "Sequence"), "261");
}

TEST_F(NumberingTest, ASharedBlockIsMadeLongerBeforeItRunsOutAndOnlyWhileItEndsTheSequence) {
  WriteCp932(SequenceFile(), "[ROOTINDEX]\nSequence=200\nFormatType=2\n");
  KORSetNotifyNumberSharedReserve(8);
  auto sequence = [&] { return Profile(SequenceFile(), "ROOTINDEX", "Sequence"); };
  // 201..232 (four reserves): the file moves on to 264 when 224 is taken,
  // while a reserve is left.
  for (int n = 201; n <= 223; ++n) ASSERT_EQ(KORAllocNotifyNumber(), n);
  EXPECT_EQ(sequence(), "232");
  EXPECT_EQ(KORAllocNotifyNumber(), 224);
  EXPECT_EQ(sequence(), "264");
  // Threads go on through the longer block without a gap or a number twice
  // (made longer again at 256, 288 and 320).
  const std::set<int> taken = TakenByThreads(4, 25);
  ASSERT_EQ(taken.size(), 100u);
  EXPECT_EQ(*taken.begin(), 225);
  EXPECT_EQ(*taken.rbegin(), 324);
  EXPECT_EQ(sequence(), "360");
  // Numbers taken from the file past the block (without the shared block):
  // the block is left, not made longer, and the next one starts after them.
  KORSetNotifyNumberSharedReserve(0);
  EXPECT_EQ(KORAllocNotifyNumber(), 361);
  KORSetNotifyNumberSharedReserve(8);
  EXPECT_EQ(KORAllocNotifyNumber(), 362);
  EXPECT_EQ(sequence(), "393");
  KORSetNotifyNumberSharedReserve(0);
}

// Whether this process keeps the shared block of the installation mapped
// (what a requester made ready for its numbers keeps; the slow way maps it
// for each number and lets it go).
bool SharedBlockMapped(const fs::path& service) {
  std::ifstream maps("/proc/self/maps");
  const std::string block = (service / "korvnstk.res").string();
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= block.size() && line.compare(line.size() - block.size(), block.size(), block) == 0) return true;
  return false;
}

TEST_F(NumberingTest, AReserveMadeReadyBeforeItsInstallationExistsIsReadyOnceThereIsOne) {
  WriteCp932(SequenceFile(), "[ROOTINDEX]\nSequence=300\nFormatType=2\n");
  const fs::path service = Service();
  const std::string root = std::getenv("KORVANE_SYSROOT");
  // A requester that makes its reserve ready while no installation exists
  // yet (a system root without one), and takes its numbers once the
  // installation is there.
  korv::test::Child child = ForkChild([&] {
    const fs::path none = fs::path(root).parent_path() / "no-installation-yet";
    fs::create_directories(none);
    ::setenv("KORVANE_SYSROOT", none.c_str(), 1);
    KORSetNotifyNumberSharedReserve(10);
    if (KORAllocNotifyNumber() != -1) return 2;
    ::setenv("KORVANE_SYSROOT", root.c_str(), 1);
    for (int n = 301; n <= 320; ++n)
      if (KORAllocNotifyNumber() != n) return 3;
    return SharedBlockMapped(service) ? 0 : 4;
  });
  EXPECT_EQ(WaitChild(child, std::chrono::seconds(60)), 0) << "3: a wrong number, 4: not made ready";
  // One block of four reserves from the file.
  EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "Sequence"), "340");
}

TEST_F(NumberingTest, WithoutAnInstallationFolderNothingIsTouched) {
  korv::test::TempInstallation empty(false);  // a system root with no PATH00
  EXPECT_EQ(KORAllocNotifyNumber(), -1);
  EXPECT_EQ(KORGetCurrentNotifyNumber(), -1);
  int converted = 0;
  EXPECT_EQ(ConvertNSTKFILE_OldToNewType(&converted), -1);
  EXPECT_EQ(KORSetNotifySequenceFormat(2), 0);
  EXPECT_EQ(SaveInvalidNstkFile(), 0);
  int id = 0;
  KorNotifyDateTime t = Time(2024, 1, 1, 0, 0, 0);
  EXPECT_EQ(KORSaveNotifyCoreInfo(1, &id, &t, 0, 0, 0, 0, 0, 1, 0, 0, 0, nullptr, 0, 3), 0);
  KorNotifyContents c{};
  EXPECT_EQ(KORSaveNotifyAddInfo(1, &c), 0);
  EXPECT_EQ(KORSetMailInfo(1, "x", 1), 0);
  EXPECT_EQ(isNotifyFromNmon(1), 0);
  EXPECT_FALSE(fs::exists(Service() / "NoticeInfo"));
  EXPECT_FALSE(fs::exists(Service() / "NoticeStack"));
  EXPECT_FALSE(fs::exists(SequenceFile()));
}

TEST_F(NumberingTest, ConversionRewritesAnOldSequenceFileWithTheSequenceAlone) {
  struct Case {
    const char* before;
    bool converts;
    std::string sequence;  // Sequence afterwards
  };
  const Case cases[] = {
      {"[ROOTINDEX]\nSequence=123\nStale=1\n[Old]\nX=1\n", true, "123"},
      {"[ROOTINDEX]\nSequence=77\nFormatType=1\n", true, "77"},
      {nullptr, true, "0"},
      {"[ROOTINDEX]\nSequence=55\nFormatType=2\n[Old]\nX=1\n", false, "55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(no file)");
    fs::remove(SequenceFile());
    if (c.before) WriteCp932(SequenceFile(), c.before);
    const std::string bytes = c.before ? korv::test::ReadFileBytes(SequenceFile()) : "";
    int converted = 0;
    EXPECT_EQ(ConvertNSTKFILE_OldToNewType(&converted), 1);
    EXPECT_EQ(converted, c.converts ? 1 : 0);
    EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "Sequence"), c.sequence);
    if (c.converts) {
      EXPECT_EQ(korv::profile::SectionNames(SequenceFile().string()), std::vector<std::string>{"ROOTINDEX"});
      EXPECT_EQ(korv::profile::KeyNames(SequenceFile().string(), "ROOTINDEX"),
                std::vector<std::string>{"Sequence"});
    } else {
      EXPECT_EQ(korv::test::ReadFileBytes(SequenceFile()), bytes);
    }
    // The form is marked after it; the number and the other sections stay.
    ASSERT_EQ(KORSetNotifySequenceFormat(2), 1);
    EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "FormatType"), "2");
    EXPECT_EQ(Profile(SequenceFile(), "ROOTINDEX", "Sequence"), c.sequence);
    EXPECT_EQ(Profile(SequenceFile(), "Old", "X"), c.converts ? "<absent>" : "1");
  }
}

TEST_F(NumberingTest, InvalidSequenceFileIsCopiedAsideWithoutOverwriting) {
  WriteCp932(SequenceFile(), "[ROOTINDEX]\nSequence=9\n");
  const std::string bytes = korv::test::ReadFileBytes(SequenceFile());
  ASSERT_NE(SaveInvalidNstkFile(), 0);
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(Service() / "Temp"))
    if (e.path().filename().string().rfind("korvnstk.ini.", 0) == 0) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  const std::string stamp = copies[0].filename().string().substr(13);
  EXPECT_EQ(stamp.size(), 14u);
  EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end(), ::isdigit)) << stamp;
  EXPECT_EQ(korv::test::ReadFileBytes(copies[0]), bytes);

  // Copies that already stand for the next seconds are never overwritten.
  fs::remove(copies[0]);
  const time_t now = ::time(nullptr);
  std::vector<fs::path> taken;
  for (int s = 0; s < 3; ++s) {
    time_t t = now + s;
    struct tm tm {};
    ::localtime_r(&t, &tm);
    char name[64];
    std::strftime(name, sizeof name, "korvnstk.ini.%Y%m%d%H%M%S", &tm);
    taken.push_back(Service() / "Temp" / name);
    korv::test::WriteFileBytes(taken.back(), "keep");
  }
  EXPECT_EQ(SaveInvalidNstkFile(), 0);
  for (const auto& p : taken) EXPECT_EQ(korv::test::ReadFileBytes(p), "keep");

  fs::remove(SequenceFile());
  for (const auto& p : taken) fs::remove(p);
  EXPECT_EQ(SaveInvalidNstkFile(), 0) << "no sequence file to copy";
}

}  // namespace
}  // namespace nstktest
