// The entries' status data in their one store file: what an earlier
// installation's status files held is read and taken in, every process
// sees what another wrote, a record torn by a power cut is passed over and
// written over, and the store written anew keeps what its entries hold.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "nstk_test_util.h"

namespace nstktest {
namespace {

class StatusStoreTest : public StackTest {
 protected:
  static int Mark(int n, const char* dest, int index, int state) { return KORSetNotifyend(n, dest, index, 2, state); }
  static int State(int n, const char* dest, int index) {
    int state = -9;
    return isNotifyend(n, dest, index, 2, &state, 0) == 1 ? state : -1;
  }
  static int EntryNo(int n) {
    KorNotifyNetStatus st{};
    return KORGetNotifyNetStatus(n, &st) == 1 ? st.EntryNo : -1;
  }
};

// The status files of an earlier installation are read as they are until
// the store is first written, then taken into it and removed; a malformed
// end mark stays malformed, and the mail files stay as they are.
TEST_F(StatusStoreTest, StatusFilesOfAnEarlierInstallationAreReadThenTakenIn) {
  WriteCp932(StatusFile(51), "[51]\nEntry0=taro,0\nEntry1=a,b,c\n");
  WriteCp932(StatusFile(52), "[52]\nEntryNo=3\nMediaIndex=1\nNetRetry=2\nRetry=4\nEntry0=\"hanako, jr.\",2,5\n");
  WriteCp932(MailFile(52), "[52]\nhanako@example.jp=9\n");
  auto check = [&] {
    int state = 0;
    EXPECT_EQ(isNotifyend(51, "taro", 0, 2, &state, 0), 0) << "a mark of two parts";
    EXPECT_EQ(isNotifyend(51, "taro", 1, 2, &state, 0), 0) << "a kind that is no number";
    EXPECT_EQ(EntryNo(52), 3);
    KorNotifyNetStatus st{};
    ASSERT_EQ(KORGetNotifyNetStatus(52, &st), 1);
    EXPECT_EQ(st.MediaIndex, 1);
    EXPECT_EQ(st.NetRetry, 2);
    EXPECT_EQ(st.Retry, 4);
    EXPECT_EQ(State(52, "hanako, jr.", 0), 5);
    EXPECT_EQ(StatusValue(52, "Entry0"), "\"hanako, jr.\",2,5");
  };
  check();
  EXPECT_FALSE(fs::exists(StatusStore())) << "reading makes no store";
  // The first write makes the store and takes the files in.
  ASSERT_EQ(Mark(53, "jiro", 0, 1), 1);
  EXPECT_TRUE(fs::exists(StatusStore()));
  EXPECT_FALSE(fs::exists(StatusFile(51)));
  EXPECT_FALSE(fs::exists(StatusFile(52)));
  EXPECT_TRUE(fs::exists(MailFile(52)));
  check();
  EXPECT_EQ(State(53, "jiro", 0), 1);
  // Another process, which has never seen the files, reads the same.
  auto child = korv::test::ForkChild([&] {
    int state = 0;
    const bool ok = EntryNo(52) == 3 && State(52, "hanako, jr.", 0) == 5 && State(53, "jiro", 0) == 1 &&
                    isNotifyend(51, "taro", 0, 2, &state, 0) == 0;
    return ok ? 0 : 1;
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  // A file put back under an old name later is not read any more.
  WriteCp932(StatusFile(54), "[54]\nEntryNo=8\n");
  EXPECT_EQ(EntryNo(54), 0);
}

// Writes of one process are seen by another at once, each entry's last
// write winning, and a removed status is gone for both.
TEST_F(StatusStoreTest, EveryProcessSeesWhatAnotherWrote) {
  KorNotifyNetStatus st{1, 0, 0, 0};
  for (int n = 1; n <= 50; ++n) ASSERT_EQ(KORSaveNotifyNetStatus(n, &st), 1);
  auto child = korv::test::ForkChild([] {
    // Its own view of the store, brought up to what the parent wrote...
    for (int n = 1; n <= 50; ++n)
      if (EntryNo(n) != 1) return 1;
    // ... then its own writes, interleaved with the parent's below.
    for (int n = 1; n <= 50; ++n) {
      KorNotifyNetStatus mine{100 + n, 0, 0, 0};
      if (KORSaveNotifyNetStatus(n, &mine) != 1) return 2;
    }
    return KORDeleteNotifyendInfo(7, 0) == 1 ? 0 : 3;
  });
  ASSERT_EQ(korv::test::WaitChild(child), 0);
  for (int n = 1; n <= 50; ++n) EXPECT_EQ(EntryNo(n), n == 7 ? 0 : 100 + n) << n;
  EXPECT_EQ(StatusValue(7, "EntryNo"), "<absent>");
  // And the parent's next write of an entry is the one read.
  KorNotifyNetStatus last{5, 0, 0, 0};
  ASSERT_EQ(KORSaveNotifyNetStatus(3, &last), 1);
  auto reader = korv::test::ForkChild([] { return EntryNo(3) == 5 && EntryNo(4) == 104 ? 0 : 1; });
  EXPECT_EQ(korv::test::WaitChild(reader), 0);
}

// Writers of several processes at once take turns (every write of each is
// read back), and a writer killed at any moment, even while it holds the
// writers' lock, or a power cut that left the lock taken, holds up nobody:
// the next writer goes on, and what the killed one was writing is whole or
// absent.
TEST_F(StatusStoreTest, WritersOfSeveralProcessesTakeTurnsAndAKilledOneHoldsUpNobody) {
  KorNotifyNetStatus first{1, 0, 0, 0};
  ASSERT_EQ(KORSaveNotifyNetStatus(1, &first), 1);  // the store and its lock made
  // Two children writing their own entries over and over, side by side.
  auto writes = [](int base) {
    return korv::test::ForkChild([base] {
      for (int round = 1; round <= 200; ++round)
        for (int n = base; n < base + 10; ++n) {
          KorNotifyNetStatus mine{round, 0, 0, 0};
          if (KORSaveNotifyNetStatus(n, &mine) != 1) return 1;
        }
      return 0;
    });
  };
  auto a = writes(100), b = writes(200);
  ASSERT_EQ(korv::test::WaitChild(a), 0);
  ASSERT_EQ(korv::test::WaitChild(b), 0);
  for (int n = 100; n < 110; ++n) EXPECT_EQ(EntryNo(n), 200) << n;
  for (int n = 200; n < 210; ++n) EXPECT_EQ(EntryNo(n), 200) << n;
  // A writer killed while it holds the writers' lock (taken here as a
  // writer takes it: the shared mutex at byte 128 of the first page).
  {
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    auto holder = korv::test::ForkChild([&] {
      const int fd = ::open(StatusStore().c_str(), O_RDWR | O_CLOEXEC);
      void* page = fd >= 0 ? ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
      if (page == MAP_FAILED) return 1;
      uint32_t mark = 0;
      std::memcpy(&mark, static_cast<char*>(page) + 64, 4);
      if (mark != 0x4B434F4C) return 2;  // the lock is made
      if (::pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(page) + 128)) != 0) return 3;
      (void)!::write(held[1], "x", 1);
      for (;;) ::pause();
    });
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1) << "the holder did not take the lock";
    ::kill(holder.pid, SIGKILL);
    EXPECT_EQ(korv::test::WaitChild(holder), 128 + SIGKILL);
    ::close(held[0]);
    ::close(held[1]);
    auto next = korv::test::ForkChild([] {
      KorNotifyNetStatus mine{42, 0, 0, 0};
      return KORSaveNotifyNetStatus(4, &mine) == 1 && EntryNo(4) == 42 ? 0 : 1;
    });
    ASSERT_EQ(korv::test::WaitChild(next, std::chrono::seconds(20)), 0) << "a writer after the killed holder";
    KorNotifyNetStatus mine{43, 0, 0, 0};
    ASSERT_EQ(KORSaveNotifyNetStatus(4, &mine), 1);
    EXPECT_EQ(EntryNo(4), 43);
  }
  // A power cut while a writer held it: the lock as the disk kept it
  // (taken by a process that is gone, the kernel never told of its end),
  // made in another boot. The first writer after the start makes it anew.
  {
    const int fd = ::open(StatusStore().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(page, MAP_FAILED);
    char* p = static_cast<char*>(page);
    const uint32_t takenByTheGone = 0x3FFFFFF0;  // an owner's thread ID, no owner-died bit
    std::memcpy(p + 128, &takenByTheGone, 4);  // the futex word leads the mutex
    std::memcpy(p + 72, "00000000-0000-0000-0000-000000000000", 36);
    auto after = korv::test::ForkChild([] {
      KorNotifyNetStatus mine{77, 0, 0, 0};
      return KORSaveNotifyNetStatus(5, &mine) == 1 && EntryNo(5) == 77 ? 0 : 1;
    });
    ASSERT_EQ(korv::test::WaitChild(after, std::chrono::seconds(20)), 0) << "a writer after the power cut";
    // The same left in this boot (the file copied back while the lock was
    // taken): the owner is gone, and the writer takes it over after its wait.
    std::memcpy(p + 128, &takenByTheGone, 4);
    auto copied = korv::test::ForkChild([] {
      KorNotifyNetStatus mine{78, 0, 0, 0};
      return KORSaveNotifyNetStatus(5, &mine) == 1 && EntryNo(5) == 78 ? 0 : 1;
    });
    ASSERT_EQ(korv::test::WaitChild(copied, std::chrono::seconds(20)), 0) << "a writer after a copy back";
    ::munmap(page, 4096);
    ::close(fd);
  }
  // Writers killed at random moments of their writing.
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    auto child = korv::test::ForkChild([] {
      for (int round = 1;; ++round) {
        KorNotifyNetStatus mine{round, 0, 0, 0};
        (void)KORSaveNotifyNetStatus(300, &mine);
      }
      return 0;
    });
    ::usleep(static_cast<useconds_t>(2000 + 700 * kill));
    ::kill(child.pid, SIGKILL);
    (void)korv::test::WaitChild(child);
    // This process and a new one write and read on.
    KorNotifyNetStatus next{kill + 1, 0, 0, 0};
    ASSERT_EQ(KORSaveNotifyNetStatus(2, &next), 1);
    EXPECT_EQ(EntryNo(2), kill + 1);
    EXPECT_GE(EntryNo(300), 0) << "the killed writer's entry reads whole or absent";
    auto other = korv::test::ForkChild([kill] {
      KorNotifyNetStatus mine{kill + 7, 0, 0, 0};
      return KORSaveNotifyNetStatus(3, &mine) == 1 && EntryNo(3) == kill + 7 && EntryNo(2) == kill + 1 ? 0 : 1;
    });
    ASSERT_EQ(korv::test::WaitChild(other), 0);
  }
}

// Records go into the store's places ahead of its end, which are taken on
// the disk first: on a disk that has no room for them the records are
// written as before, and when the disk is full a write fails and says so;
// neither ends the process. The store's folder is a small tmpfs in a mount
// namespace of the child's own.
TEST_F(StatusStoreTest, AFullDiskFailsAWriteAndNeverEndsTheWriter) {
  const std::string folder = StatusStore().parent_path().string();
  fs::create_directories(folder);
  auto child = korv::test::ForkChild([folder] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 10;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) return 11;
    int written = 0;
    for (int i = 1; i <= 20000; ++i) {
      KorNotifyNetStatus st{i, 0, 0, 0};
      if (KORSaveNotifyNetStatusEnd(1 + i % 8, &st, "taro", 0, 2, 1) != 1) break;
      written = i;
    }
    if (written < 1000) return 12;       // the store took records while there was room
    if (written == 20000) return 13;     // and the disk filled up
    // What was written before reads back, in this process and a new one.
    if (EntryNo(1 + written % 8) != written) return 14;
    auto reader = korv::test::ForkChild([written] { return EntryNo(1 + written % 8) == written ? 0 : 1; });
    return korv::test::WaitChild(reader) == 0 ? 0 : 15;
  });
  EXPECT_EQ(korv::test::WaitChild(child, std::chrono::seconds(60)), 0);
}

// A power cut that leaves the store's last record torn (its bytes not all
// on disk): readers take what comes before it, and the next write takes its
// place, so that nothing after it is lost again.
TEST_F(StatusStoreTest, ARecordTornByAPowerCutIsPassedOverAndWrittenOver) {
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(Mark(n, "taro", 0, n), 1);
  {
    // A byte of the last record's data as a cut power leaves it. The three
    // records are alike: 40 bytes each (16 of head, "Entry0" and
    // "taro,2,<n>" with their lengths, zeros to a multiple of 8).
    const int fd = ::open(StatusStore().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint64_t end = 0;
    ASSERT_EQ(::pread(fd, &end, sizeof end, 16), static_cast<ssize_t>(sizeof end));
    char magic[4] = {};
    ASSERT_EQ(::pread(fd, magic, 4, static_cast<off_t>(end - 40)), 4);
    ASSERT_EQ(std::string(magic, 4), "NSR1");
    char c = 0;
    const off_t at = static_cast<off_t>(end - 40 + 16 + 4);  // inside "Entry0"
    ASSERT_EQ(::pread(fd, &c, 1, at), 1);
    c = static_cast<char>(c ^ 0x5A);
    ASSERT_EQ(::pwrite(fd, &c, 1, at), 1);
    ::close(fd);
  }
  // A process that starts after the cut reads the first two only...
  auto after = korv::test::ForkChild([] { return State(1, "taro", 0) == 1 && State(2, "taro", 0) == 2 &&
                                                        State(3, "taro", 0) == 1 ? 0 : 1; });
  ASSERT_EQ(korv::test::WaitChild(after), 0) << "entry 3's torn status counts as none (state 1)";
  // ... and its write goes where the torn record stood; every one after it
  // is read.
  auto writer = korv::test::ForkChild([] { return Mark(4, "taro", 0, 4) == 1 && Mark(5, "taro", 0, 5) == 1 ? 0 : 1; });
  ASSERT_EQ(korv::test::WaitChild(writer), 0);
  auto reader = korv::test::ForkChild([] {
    return State(1, "taro", 0) == 1 && State(2, "taro", 0) == 2 && State(4, "taro", 0) == 4 &&
                   State(5, "taro", 0) == 5
               ? 0
               : 1;
  });
  EXPECT_EQ(korv::test::WaitChild(reader), 0);
}

// Many writes of a few entries leave most of the store behind: the sync of
// the stack's writes then writes it anew, far smaller, with every entry's
// last status, and a process that had the old one open reads and writes
// the new one.
TEST_F(StatusStoreTest, AStoreMostlyLeftBehindIsWrittenAnewWithWhatItsEntriesHold) {
  KORSetNotifyStackSync(0);
  struct Durable {
    ~Durable() { KORSetNotifyStackSync(1); }
  } durable;
  const std::string dest(200, 'd');
  // A process that has the store open from before.
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  ASSERT_EQ(Mark(1, dest.c_str(), 0, 1), 1);
  auto child = korv::test::ForkChild([&] {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    const bool before = State(1, dest.c_str(), 0) == 1;
    char go = 0;
    (void)!::write(fromChild[1], "r", 1);
    if (::read(toChild[0], &go, 1) != 1) return 1;
    // After the parent wrote the store anew.
    if (!before || EntryNo(9) != 40000 - 1 || State(1, dest.c_str(), 0) != 3) return 2;
    KorNotifyNetStatus mine{77, 0, 0, 0};
    return KORSaveNotifyNetStatus(10, &mine) == 1 ? 0 : 3;
  });
  ::close(toChild[0]);
  ::close(fromChild[1]);
  char ready = 0;
  ASSERT_EQ(::read(fromChild[0], &ready, 1), 1);

  for (int i = 0; i < 40000; ++i) {
    KorNotifyNetStatus st{i, 0, 0, 0};
    ASSERT_EQ(KORSaveNotifyNetStatusEnd(2 + i % 8, &st, dest.c_str(), 0, 2, 1), 1);
  }
  ASSERT_EQ(Mark(1, dest.c_str(), 0, 3), 1);
  const auto grown = fs::file_size(StatusStore());
  ASSERT_GT(grown, 8u << 20);
  ASSERT_EQ(KORSyncNotifyStackWrites(64), 1);
  const auto tidied = fs::file_size(StatusStore());
  EXPECT_LT(tidied, 64u << 10) << "grown to " << grown;
  for (int n = 2; n <= 9; ++n) EXPECT_EQ(EntryNo(n), 40000 - 8 + (n - 2)) << n;
  EXPECT_EQ(State(1, dest.c_str(), 0), 3);
  EXPECT_FALSE(fs::exists(StatusStore().string() + ".new"));

  ASSERT_EQ(::write(toChild[1], "g", 1), 1);
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  EXPECT_EQ(EntryNo(10), 77);
  ::close(toChild[1]);
  ::close(fromChild[0]);
}

// Many entries, some removed again, one whose status is larger than most
// and one whose number is large: each reads back what was last written,
// in this process and in one that builds its view of the store anew, also
// after the store was written anew.
TEST_F(StatusStoreTest, EveryEntryOfABigStackReadsBackItsLastStatus) {
  const std::string longDest(20000, 'x');
  const int bigNo = (1 << 25) + 3;
  for (int n = 1; n <= 3000; ++n) ASSERT_EQ(Mark(n, "taro", 0, n % 7), 1);
  for (int n = 3; n <= 3000; n += 3) ASSERT_EQ(KORDeleteNotifyendInfo(n, 0), 1);
  for (int n = 2; n <= 3000; n += 6) ASSERT_EQ(Mark(n, "taro", 0, 6), 1);
  ASSERT_EQ(Mark(4001, longDest.c_str(), 0, 4), 1);
  ASSERT_EQ(Mark(bigNo, "hanako", 0, 2), 1);
  auto check = [&]() -> int {
    for (int n = 1; n <= 3000; ++n) {
      if (n % 3 == 0) {
        if (StatusValue(n, "Entry0") != "<absent>") return n;
      } else if (State(n, "taro", 0) != (n % 6 == 2 ? 6 : n % 7)) {
        return n;
      }
    }
    if (State(4001, longDest.c_str(), 0) != 4) return 4001;
    if (State(bigNo, "hanako", 0) != 2) return bigNo;
    return 0;
  };
  EXPECT_EQ(check(), 0);
  auto child = korv::test::ForkChild([&] { return check() == 0 ? 0 : 1; });
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  // Enough writes of one entry to have the store written anew.
  KORSetNotifyStackSync(0);
  struct Durable {
    ~Durable() { KORSetNotifyStackSync(1); }
  } durable;
  const std::string dest(200, 'd');
  for (int i = 0; i < 40000; ++i) ASSERT_EQ(Mark(5000, dest.c_str(), 0, i % 5), 1);
  ASSERT_EQ(KORSyncNotifyStackWrites(64), 1);
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(State(5000, dest.c_str(), 0), 39999 % 5);
  auto after = korv::test::ForkChild([&] { return check() == 0 ? 0 : 1; });
  EXPECT_EQ(korv::test::WaitChild(after), 0);
}

}  // namespace
}  // namespace nstktest
