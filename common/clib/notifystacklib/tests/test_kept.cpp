// The entry cache of the process that writes the entries (the service):
// files come out byte for byte as without it, reads answer the same, and
// what another process writes or removes is seen at the next read.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <string>

#include "nstk_test_util.h"

namespace {

using namespace nstktest;

class KeptTest : public StackTest {
 protected:
  void TearDown() override {
    KORSetNotifyStackCache(0);
    KORSetNotifyStackSync(1);
    StackTest::TearDown();
  }

  // The files of entry n with the entry's own number taken out, so that
  // two entries' files can be compared; its status data (in the store) as
  // the keys a status file held.
  std::string Files(int n) const {
    std::string all;
    for (const fs::path& f : {InfoFile(n), StatusFile(n), MailFile(n)}) {
      std::string bytes = fs::exists(f) ? korv::test::ReadFileBytes(f) : "<none>";
      if (f == StatusFile(n)) {
        bytes.clear();
        for (const char* k : {"EntryNo", "MediaIndex", "NetRetry", "Retry", "Entry0", "Entry1", "Entry2"})
          if (const std::string v = StatusValue(n, k); v != "<absent>") bytes += std::string(k) + "=" + v + "\r\n";
        if (bytes.empty()) bytes = "<none>";
      }
      const std::string head = "[" + std::to_string(n) + "]";
      for (size_t at = bytes.find(head); at != std::string::npos; at = bytes.find(head, at + 1))
        bytes.replace(at, head.size(), "[n]");
      all += f.filename().string().substr(0, 2) + ":" + bytes + "|";
    }
    return all;
  }


 public:
  // What a reader of entry n finds, as text.
  static std::string Reads(int n) {
    std::string out;
    auto c = std::make_unique<KorNotifyContents>();
    const int gotContents = KORGetNotifyAddInfo(n, c.get());
    out += "contents " + std::to_string(gotContents) + " " + Get(c->NotifyId) + " " + Get(c->BellMessage) + " " +
           std::to_string(c->MailConfirm) + ";";
    KorNotifyNetStatus s{};
    const int gotNet = KORGetNotifyNetStatus(n, &s);
    out += "net " + std::to_string(gotNet) + " " + std::to_string(s.EntryNo) + "," + std::to_string(s.MediaIndex) +
           "," + std::to_string(s.NetRetry) + "," + std::to_string(s.Retry) + ";";
    for (int i = 0; i < 3; ++i) {
      int state = -1;
      const int got = isNotifyend(n, "hanako", i, 0, &state, 3);
      out += "end" + std::to_string(i) + " " + std::to_string(got) + " " + std::to_string(state) + ";";
    }
    int mail = -1;
    const int gotMail = KORGetMailInfo(n, "hanako", &mail);
    out += "mail " + std::to_string(gotMail) + " " + std::to_string(mail);
    return out;
  }

  // The same files, but for the blanks an in-place rewrite pads a shorter
  // text with (they depend on how long the file was before).
  static std::string Unpadded(std::string files) {
    for (size_t at; (at = files.find(" |")) != std::string::npos;) files.erase(at, 1);
    return files;
  }
};

// The service's way of writing an entry: made, marked, rewritten with
// shorter values (in place, padded), read between the writes.
void Sequence(int n, bool combined) {
  auto c = std::make_unique<KorNotifyContents>();
  std::memset(c.get(), 0, sizeof *c);
  c->BellMessageType = 1;
  c->VMailBox = -1;
  Set(c->BellMessage, "ディスク残量低下 on host01");
  Set(c->NotifyId, "0042");
  c->MailConfirm = 1;
  ASSERT_EQ(KORSaveNotifyAddInfo(n, c.get()), 1);
  (void)KeptTest::Reads(n);
  KorNotifyNetStatus st{0, 0, 0, 1};
  if (combined) {
    ASSERT_EQ(KORSaveNotifyNetStatusEnd(n, &st, "hanako", 0, 2, 1), 1);
  } else {
    ASSERT_EQ(KORSetNotifyend(n, "hanako", 0, 2, 1), 1);
    ASSERT_EQ(KORSaveNotifyNetStatus(n, &st), 1);
  }
  (void)KeptTest::Reads(n);
  ASSERT_EQ(KORSetNotifyend(n, "hanako", 0, 2, 4), 1);
  st = {1, 2, 12, 123};
  ASSERT_EQ(KORSaveNotifyNetStatus(n, &st), 1);
  ASSERT_EQ(KORSetMailInfo(n, "hanako", 77), 1);
  (void)KeptTest::Reads(n);
  st = {1, 0, 0, 0};  // shorter text than before
  if (combined) {
    ASSERT_EQ(KORSaveNotifyNetStatusEnd(n, &st, "hanako", 1, 2, 1), 1);
  } else {
    ASSERT_EQ(KORSetNotifyend(n, "hanako", 1, 2, 1), 1);
    ASSERT_EQ(KORSaveNotifyNetStatus(n, &st), 1);
  }
  Set(c->NotifyId, "7");
  ASSERT_EQ(KORSaveNotifyAddInfo(n, c.get()), 1);
}

TEST_F(KeptTest, FilesAndReadsAreTheSameAsWithoutTheCache) {
  KORSetNotifyStackSync(0);
  ASSERT_NO_FATAL_FAILURE(Sequence(11, false));
  const std::string plainFiles = Files(11), plainReads = Reads(11);
  ASSERT_NE(plainFiles.find("Entry1=hanako,2,1"), std::string::npos) << plainFiles;

  KORSetNotifyStackCache(64);
  ASSERT_NO_FATAL_FAILURE(Sequence(12, false));
  EXPECT_EQ(Files(12), plainFiles);
  EXPECT_EQ(Reads(12), plainReads);
  // The status and the end mark in one write: the same file as in two.
  ASSERT_NO_FATAL_FAILURE(Sequence(13, true));
  EXPECT_EQ(Unpadded(Files(13)), Unpadded(plainFiles));
  EXPECT_EQ(Reads(13), plainReads);

  // Removed: read as a missing file reads, whatever was kept.
  KORDeleteNotifyInfo(12, 0);  // no core record; the files go all the same
  KORSetNotifyStackCache(0);
  const std::string goneReads = Reads(12);
  KORSetNotifyStackCache(64);
  EXPECT_EQ(Reads(13), plainReads);
  KORDeleteNotifyInfo(13, 0);
  EXPECT_EQ(Reads(13), goneReads);
  EXPECT_EQ(Files(13), "ni:<none>|ns:<none>|mm:<none>|");
}

// An entry file made from a spare is looked at for the cache only once it
// has its name: looked at before, its link would take a fine-grained time,
// and every file changed after it on the machine a new one (the journal's
// syncs then write its inode each time on ext4 without a journal). Made
// that way, its link takes the time of its write.
TEST_F(KeptTest, ANewEntryFileTakesItsNameOnTheCoarseClock) {
  KORSetNotifyStackSync(0);
  KORSetNotifyStackCache(64);
  KORSetNotifyStackSpareFiles(128);
  auto c = std::make_unique<KorNotifyContents>();
  std::memset(c.get(), 0, sizeof *c);
  Set(c->BellMessage, "disk low");
  // The first entry names the folder to the spare maker; the rest wait for
  // its spares.
  ASSERT_EQ(KORSaveNotifyAddInfo(100, c.get()), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  constexpr int kRounds = 100;
  int same = 0;
  for (int n = 101; n <= 100 + kRounds; ++n) {
    ASSERT_EQ(KORSaveNotifyAddInfo(n, c.get()), 1);
    struct stat st {};
    ASSERT_EQ(::stat(InfoFile(n).c_str(), &st), 0);
    same += st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec == st.st_mtim.tv_nsec;
  }
  KORSetNotifyStackSpareFiles(0);
  // Another process's fine-grained change between the write and the link
  // gives a round a later time; a look before the link gives every round
  // one. How often nobody else's came between them, with no look at all:
  int quiet = 0;
  for (int i = 0; i < kRounds; ++i) {
    const int fd = ::open(Service().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const fs::path f = Service() / ("quiet" + std::to_string(i));
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ASSERT_EQ(::linkat(fd, "", AT_FDCWD, f.c_str(), AT_EMPTY_PATH), 0);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    quiet += st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec == st.st_mtim.tv_nsec;
    ::unlink(f.c_str());
  }
  if (quiet < kRounds / 10)
    GTEST_SKIP() << "too many fine-grained changes on this machine now (" << quiet << " of " << kRounds
                 << " rounds undisturbed)";
  EXPECT_GT(same, 0) << quiet << " of " << kRounds << " undisturbed without a look";
  // And the cache still knows the file it made.
  KORSetNotifyStackCache(0);
  const std::string plain = Reads(101);
  KORSetNotifyStackCache(64);
  EXPECT_EQ(Reads(101), plain);
}

// Another process (the line daemon, a console) writes the same entries
// synced, through a new file and a rename, or removes them: the next read
// of the caching process finds what it wrote.
TEST_F(KeptTest, WhatAnotherProcessWritesOrRemovesIsReadAgain) {
  KORSetNotifyStackSync(0);
  KORSetNotifyStackCache(64);
  ASSERT_NO_FATAL_FAILURE(Sequence(21, false));
  const std::string before = Reads(21);
  ASSERT_NE(before.find("contents 1 7 "), std::string::npos) << before;

  auto inChild = [](const std::function<void()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      KORSetNotifyStackCache(0);
      KORSetNotifyStackSync(1);
      fn();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  inChild([] {
    auto c = std::make_unique<KorNotifyContents>();
    if (!KORGetNotifyAddInfo(21, c.get())) ::_exit(1);
    Set(c->NotifyId, "0099");
    if (!KORSaveNotifyAddInfo(21, c.get()) || !KORSetNotifyend(21, "hanako", 2, 2, 5) ||
        !KORSetMailInfo(21, "hanako", 78))
      ::_exit(2);
  });
  const std::string after = Reads(21);
  EXPECT_NE(after.find("contents 1 0099 "), std::string::npos) << after;
  EXPECT_NE(after.find("end2 1 5;"), std::string::npos) << after;
  EXPECT_NE(after.find("mail 1 78"), std::string::npos) << after;
  // The caching process writes on top of what the other one wrote.
  ASSERT_EQ(KORSetNotifyend(21, "hanako", 0, 2, 5), 1);
  EXPECT_NE(Reads(21).find("end0 1 5;end1 1 1;end2 1 5;"), std::string::npos) << Reads(21);

  inChild([] {
    if (!KORDeleteNotifyendInfo(21, 0)) ::_exit(1);
  });
  KorNotifyNetStatus s{};
  ASSERT_EQ(KORGetNotifyNetStatus(21, &s), 1);
  EXPECT_EQ(s.EntryNo, 0);
  EXPECT_EQ(s.Retry, 0);
  int state = -1;
  ASSERT_EQ(isNotifyend(21, "hanako", 0, 0, &state, 3), 1);
  EXPECT_EQ(state, 1) << "no end mark once the file is gone";
}

}  // namespace
