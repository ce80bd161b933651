// Parts of a stack entry: core record, contents, direct destination, host,
// indirect user, specified time, status, end marks and mail counters.
#include <sys/stat.h>
#include "korvrecords/textfield.h"
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <vector>
#include <memory>

#include "nstk_test_util.h"

namespace nstktest {
namespace {

class EntryTest : public StackTest {
 protected:
  // Entries 91 to 93 made after entry 90 (whose making asked for the
  // folder's spares): each is a mail file of mode 0660 that reads back;
  // how many of the four are one of the ready spares. oneName: the file has
  // no second name (a named spare's name goes only later).
  int EntriesMadeFromSpares(const std::set<ino_t>& ready, bool oneName) const {
    for (int n = 91; n <= 93; ++n) EXPECT_EQ(KORSetMailInfo(n, "b@example.jp", n - 90), 1);
    int fromSpares = 0;
    for (int n = 90; n <= 93; ++n) {
      struct stat st {};
      EXPECT_EQ(::stat(MailFile(n).c_str(), &st), 0) << n;
      EXPECT_EQ(st.st_mode & 0777, 0660u);
      if (oneName) {
        EXPECT_EQ(st.st_nlink, 1u);
      }
      fromSpares += ready.count(st.st_ino) ? 1 : 0;
      int value = -1;
      EXPECT_EQ(KORGetMailInfo(n, n == 90 ? "a@example.jp" : "b@example.jp", &value), 1);
      EXPECT_EQ(value, n == 90 ? 1 : n - 90) << n;
    }
    return fromSpares;
  }
};

uint32_t Le32(const std::string& b, size_t off) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[off])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[off + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[off + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[off + 3])) << 24;
}

// Offset of the first byte where two records differ, -1 when none does.
long FirstDifference(const void* a, const void* b, size_t size) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < size; ++i)
    if (x[i] != y[i]) return static_cast<long>(i);
  return -1;
}

// Output of an outside command (for decoding files independently).
std::string RunCommand(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

TEST_F(EntryTest, CoreRecordIsStoredWithItsDocumentedLayoutAndReadBack) {
  KorNotifyDateTime t = Time(2024, 2, 29, 23, 59, 58);
  KorNetGroup net{};
  Set(net.NetId, "0007");
  Set(net.GroupId, "002");
  net.GroupNo = 1;
  int id = 0;
  ASSERT_EQ(KORSaveNotifyCoreInfo(4711, &id, &t, 11, 12, 13, 14, 15, 16, 17, 18, 19, &net, 20, 21), 1);
  ASSERT_GT(id, 0);

  // The stored bytes, read as a plain file.
  const std::string b = StoredRecord(id);
  ASSERT_EQ(b.size(), 80u);
  EXPECT_EQ(Le32(b, 0), 80u);
  EXPECT_EQ(Le32(b, 4), 0u);
  EXPECT_EQ(Le32(b, 8), static_cast<uint32_t>(id));
  EXPECT_EQ(Le32(b, 12), 4711u);
  struct tm tm {};
  tm.tm_year = 124, tm.tm_mon = 1, tm.tm_mday = 29, tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 58;
  tm.tm_isdst = -1;
  EXPECT_EQ(Le32(b, 16), static_cast<uint32_t>(::mktime(&tm)));
  EXPECT_EQ(Le32(b, 20), 12u) << "value 2 comes first in the record";
  EXPECT_EQ(Le32(b, 24), 11u);
  for (int v = 3; v <= 9; ++v) EXPECT_EQ(Le32(b, 20 + 4 * (v - 1)), static_cast<uint32_t>(10 + v));
  EXPECT_EQ(b.substr(56, 5), std::string("0007\0", 5));
  EXPECT_EQ(b.substr(61, 7), std::string("002\0\0\0\0", 7));
  EXPECT_EQ(Le32(b, 68), 1u);
  EXPECT_EQ(Le32(b, 72), 20u);
  EXPECT_EQ(Le32(b, 76), 21u);

  KorNotifyDateTime r{};
  r.wDayOfWeek = 9;
  int v[11] = {};
  KorNetGroup rn{};
  ASSERT_EQ(KORGetNotifyCoreInfo(4711, id, &r, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                                 &rn, &v[9], &v[10]),
            1);
  EXPECT_EQ(r.wYear, 2024);
  EXPECT_EQ(r.wMonth, 2);
  EXPECT_EQ(r.wDay, 29);
  EXPECT_EQ(r.wHour, 23);
  EXPECT_EQ(r.wMinute, 59);
  EXPECT_EQ(r.wSecond, 58);
  EXPECT_EQ(r.wDayOfWeek, 9) << "day of week is not filled";
  for (int i = 0; i < 11; ++i) EXPECT_EQ(v[i], 11 + i);
  EXPECT_STREQ(rn.NetId, "0007");
  EXPECT_STREQ(rn.GroupId, "002");
  EXPECT_EQ(rn.GroupNo, 1);

  // Wrong number or entry ID: no record.
  EXPECT_EQ(KORGetNotifyCoreInfo(4712, id, &r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(KORGetNotifyCoreInfo(4711, id + 1, &r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
}

TEST_F(EntryTest, EntryIdsAreNewPerRecordAndKeptByUpdates) {
  const int a = SaveCore(1), b = SaveCore(2);
  EXPECT_NE(a, b);
  // Saving again with the ID replaces the record; a null net stores zeros.
  int id = a;
  KorNotifyDateTime t = Time(2025, 1, 2, 3, 4, 5);
  ASSERT_EQ(KORSaveNotifyCoreInfo(1, &id, &t, 1, 0, 0, 0, 0, 5, 0, 0, 0, nullptr, 0, 9), 1);
  EXPECT_EQ(id, a);
  int status = 0, prio = 0;
  KorNetGroup net{};
  Set(net.NetId, "junk");
  ASSERT_EQ(KORGetNotifyCoreInfo(1, a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr,
                                 nullptr, nullptr, &net, nullptr, &prio),
            1);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(prio, 9);
  EXPECT_STREQ(net.NetId, "");
  EXPECT_EQ(net.GroupNo, 0);

  // Status change touches value 6 only; an unknown record is left alone.
  ASSERT_EQ(KORSetNotifyInfoCoreStatus(1, a, 4), 1);
  ASSERT_EQ(KORGetNotifyCoreInfo(1, a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, &prio),
            1);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(prio, 9);
  EXPECT_EQ(KORSetNotifyInfoCoreStatus(3, a, 4), 1);
  EXPECT_EQ(KORSetNotifyInfoCoreStatus(1, 999, 4), 1);
  EXPECT_TRUE(StoredRecord(999).empty());
}

// A batch of new records: each gets an ID of its own only at the batch's
// end, the free slots below the others first (one left by a deletion,
// then those after the last one); a record deleted before the end is never
// stored; a record saved again with its ID is stored at once, as outside
// a batch.
TEST_F(EntryTest, ABatchOfNewRecordsGetsItsOwnIdsAtItsEndAndADeletedOneIsNeverStored) {
  const int a = SaveCore(1), b = SaveCore(2), c = SaveCore(3);
  ASSERT_EQ(KORDeleteNotifyInfo(2, b), 1);
  KorNotifyDateTime t = Time(2025, 1, 2, 3, 4, 5);
  int ids[4] = {};
  int kept = a;
  KORBeginNotifyCoreBatch();
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(KORSaveNotifyCoreInfo(10 + i, &ids[i], &t, 0, 0, 0, 0, 0, 1, 0, 0, 0, nullptr, 0, 3), 1);
  ASSERT_EQ(KORSaveNotifyCoreInfo(1, &kept, &t, 0, 0, 0, 0, 0, 7, 0, 0, 0, nullptr, 0, 3), 1);
  EXPECT_EQ(KORNotifyCorePending(11), 1);
  EXPECT_EQ(KORNotifyCorePending(1), 0) << "a record saved with its ID is stored at once";
  for (int id : ids) EXPECT_EQ(id, 0) << "no ID before the batch's end";
  (void)KORDeleteNotifyInfo(12, 0);
  EXPECT_EQ(KORNotifyCorePending(12), 0);
  EXPECT_EQ(KOREndNotifyCoreBatch(), 0);
  EXPECT_EQ(ids[0], b) << "the slot a deletion freed first";
  EXPECT_EQ(ids[2], 0) << "deleted before the end: never stored";
  std::set<int> seen = {a, c};
  for (int i : {0, 1, 3}) {
    EXPECT_TRUE(seen.insert(ids[i]).second) << "entry " << 10 + i << " shares ID " << ids[i];
    int status = 0;
    EXPECT_EQ(KORGetNotifyCoreInfo(10 + i, ids[i], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              1)
        << 10 + i;
    EXPECT_EQ(status, 1);
  }
  int status = 0;
  ASSERT_EQ(KORGetNotifyCoreInfo(1, a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(status, 7);
  // Every stored record is one of these: the deleted one left none.
  int32_t cursor = 0;
  NstkRecord r{};
  std::set<int> numbers;
  while (KvnNstkBaseReadSequential(&cursor, &r))
    if (r.EntryId != 0) numbers.insert(r.Number);
  EXPECT_EQ(numbers, (std::set<int>{1, 3, 10, 11, 13}));
}

KorNotifyContents FullContents() {
  KorNotifyContents c{};
  c.BellMessageType = 2;
  Set(c.BellMessage, "  障害発生: \"disk\" full  ");
  c.VoiceType = 0;
  c.VoiceTemp = 1;
  Set(c.Voice, "/k/temp/v1.wav+/k/temp/v2.wav");
  c.MailFileTemp = 0;
  Set(c.MailFile, "/k/mail.txt");
  c.MailAtachTemp = 1;
  Set(c.MailAtach, "/k/a.bin");
  c.FaxFileTemp = 1;
  Set(c.FaxFile, "/k/fax.tif");
  Set(c.NotifyId, "0042");
  Set(c.NodeName, "サーバー1");
  Set(c.CatchPass, "s3cret pass");
  c.VMailBox = 12;
  c.NoNotifyId = 1;
  c.UserInfoType = 1;
  Set(c.UserInfo, "/k/user.txt");
  Set(c.VarUserName, "taro");
  Set(c.VarCmdNumber, "0003");
  c.WebImageType = 2;
  Set(c.WebImageInfo, "/k/img.jpg");
  Set(c.WebFile, "/k/web.txt");
  c.WebAutoRead = 1;
  c.WebImageLocate = 1;
  Set(c.AffixFile, "/k/affix.txt");
  c.BoardMsgType1 = 1;
  Set(c.BoardMsg1, "/k/b1.txt");
  c.BoardMsgType2 = 0;
  Set(c.BoardMsg2, "掲示板");
  Set(c.DesktopMessengerFile, "/k/dm.txt");
  Set(c.DesktopWavFile, "/k/dw.wav");
  Set(c.DesktopTalkFile, "/k/dt.txt");
  Set(c.DesktopCaptureFile, "/k/dc.jpg");
  Set(c.DesktopPlampMsgFile, "/k/dp.txt");
  for (int i = 0; i < 8; ++i) Set(c.DesktopFrameFile[i], "/k/frame" + std::to_string(i + 1) + ".bmp");
  c.MailConfirm = 1;
  c.MailConfirmWeb = 1;
  Set(c.MailConfirmAddr, "confirm@example.com");
  c.MailPriority = 1;
  c.NoToAddrMailHead = 1;
  c.NotUseSch = 1;
  c.UseDialcmdEnv = 1;
  Set(c.DialcmdEnvFile, "/k/env.txt");
  c.ImMsgType = 0;
  Set(c.ImMessage, "/k/im.txt");
  Set(c.ArbitraryVarFile, "/k/vars.txt");
  Set(c.SpeakLang, "en-US");
  return c;
}

TEST_F(EntryTest, RecordsOfTheEarlierOneFilePerRecordStoreAreTakenOver) {
  // Two records as the earlier store kept them, one file each.
  KorNotifyDateTime t = Time(2024, 5, 6, 7, 8, 9);
  int made = 0;
  ASSERT_EQ(KORSaveNotifyCoreInfo(501, &made, &t, 0, 0, 0, 0, 0, 1, 0, 0, 0, nullptr, 0, 3), 1);
  const std::string bytes = StoredRecord(made);
  ASSERT_EQ(KORDeleteAllNotifyInfo(), 1);
  for (int id : {7, 40}) {
    std::string rec = bytes;
    rec[8] = static_cast<char>(id);
    rec[12] = static_cast<char>(id);  // number = id, for the check below
    rec[13] = rec[14] = rec[15] = 0;
    char name[32];
    std::snprintf(name, sizeof name, "rec%010d.dat", id);
    korv::test::WriteFileBytes(Service() / "NoticeStack" / name, rec);
  }
  // Seen by a new process: the files move into their slots and go.
  auto child = korv::test::ForkChild([] {
    int status = 0;
    return KORGetNotifyCoreInfo(40, 40, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr) == 1 && status == 1
               ? 0
               : 1;
  });
  EXPECT_EQ(korv::test::WaitChild(child, std::chrono::seconds(20)), 0);
  EXPECT_FALSE(StoredRecord(7).empty());
  EXPECT_FALSE(StoredRecord(40).empty());
  EXPECT_FALSE(fs::exists(Service() / "NoticeStack" / "rec0000000007.dat"));
  // New records take free slots around them.
  EXPECT_EQ(SaveCore(502), 1);
}

// Threads of one process storing new entries at once (the service's
// committers and its main loop) each get an ID of their own: none is
// written over by another's.
TEST_F(EntryTest, ThreadsStoringNewEntriesAtOnceEachGetTheirOwnId) {
  constexpr int kThreads = 8, kEach = 300;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) SaveCore(1000 + t * kEach + i);
    });
  for (auto& t : ts) t.join();
  std::map<int, int> seen;
  int32_t cursor = 0;
  NstkRecord r{};
  while (KvnNstkBaseReadSequential(&cursor, &r)) ++seen[r.Number];
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
  for (int n = 1000; n < 1000 + kThreads * kEach; ++n) EXPECT_EQ(seen[n], 1) << n;
}

// Reads (read and pread) this thread has made so far.
long ThreadReads() {
  const std::string io = korv::test::ReadFileBytes("/proc/thread-self/io");
  const size_t at = io.find("syscr: ");
  return at == std::string::npos ? -1 : std::atol(io.c_str() + at + 7);
}

// Batches of new records from several processes at once: each process
// keeps what it knows of the free slots between its batches, and a batch
// after another process's takes none of that process's slots. The children
// are forked after the parent's first batches, so each starts with the
// parent's knowledge of the slots and must see that it went stale.
TEST_F(EntryTest, ProcessesStoringBatchesAtOnceEachGetTheirOwnIds) {
  constexpr int kProcs = 4, kBatches = 60, kEach = 5;
  auto batches = [](int first) {
    KorNotifyDateTime t = Time(2024, 5, 6, 7, 8, 9);
    for (int b = 0; b < kBatches; ++b) {
      int ids[kEach] = {};
      KORBeginNotifyCoreBatch();
      for (int i = 0; i < kEach; ++i)
        if (KORSaveNotifyCoreInfo(first + b * kEach + i, &ids[i], &t, 0, 0, 0, 0, 0, 1, 0, 0, 0, nullptr, 0, 3) != 1)
          return false;
      if (KOREndNotifyCoreBatch() != 0) return false;
      // One alone between the batches, and one freed again: the slot a
      // deletion frees is the next taken, in this process or another.
      if (SaveCore(first + kBatches * kEach + b) <= 0) return false;
      if (b % 7 == 3 && KORDeleteNotifyInfo(first + b * kEach, ids[0]) != 1) return false;
    }
    return true;
  };
  ASSERT_TRUE(batches(100000));
  std::vector<pid_t> kids;
  for (int p = 1; p <= kProcs; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(batches(100000 * (p + 1)) ? 0 : 1);
    kids.push_back(pid);
  }
  const bool mine = batches(100000 * (kProcs + 2));
  for (pid_t pid : kids) {
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_TRUE(mine);
  // Every record stored once, under an ID of its own (a slot taken twice
  // would hold only the later record).
  std::map<int, int> seen;
  int32_t cursor = 0;
  NstkRecord r{};
  while (KvnNstkBaseReadSequential(&cursor, &r)) ++seen[r.Number];
  const int perProc = kBatches * kEach + kBatches;
  const int deleted = (kBatches + 3) / 7;
  EXPECT_EQ(seen.size(), static_cast<size_t>((kProcs + 2) * (perProc - deleted)));
  for (const auto& [n, count] : seen) EXPECT_EQ(count, 1) << n;
}

// A process that is the only writer finds the free slots of its next
// batches from what it read before: no read of the file per batch. A
// record another process stores in between makes it read again.
TEST_F(EntryTest, ABatchAfterThisProcesssOwnFindsItsSlotsWithoutAReadUntilAnotherWrites) {
  auto batch = [](int first) {
    KorNotifyDateTime t = Time(2024, 5, 6, 7, 8, 9);
    int ids[4] = {};
    KORBeginNotifyCoreBatch();
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(KORSaveNotifyCoreInfo(first + i, &ids[i], &t, 0, 0, 0, 0, 0, 1, 0, 0, 0, nullptr, 0, 3), 1);
    EXPECT_EQ(KOREndNotifyCoreBatch(), 0);
    return ids[3];
  };
  batch(10);
  const long probe0 = ThreadReads(), probe1 = ThreadReads();
  ASSERT_GE(probe0, 0) << "no read count for this thread";
  const long probe = probe1 - probe0;  // what one look at the count reads
  const long before = ThreadReads();
  int last = 0;
  for (int b = 1; b <= 10; ++b) last = batch(10 + 4 * b);
  EXPECT_EQ(ThreadReads() - before - probe, 0) << "ten batches of an only writer";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(SaveCore(900) > 0 ? 0 : 1);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  const long after = ThreadReads();
  const int next = batch(200);
  EXPECT_GT(ThreadReads() - after - probe, 0) << "another process stored a record";
  EXPECT_EQ(next, last + 5) << "the slot the other process took is skipped";
}

// The store's file is kept open and looked at by name only when it changed:
// a file removed or put in its place by another program is still seen by
// the next record stored, which lands in the file at the name.
TEST_F(EntryTest, AStoreFileRemovedOrReplacedByAnotherProgramIsSeenByTheNextRecord) {
  struct Case {
    const char* what;
    const char* shell;  // run by a real shell on the store's file ($1)
  };
  const Case cases[] = {
      {"removed", "rm -f \"$1\""},
      {"replaced by an empty file", ": > \"$1.tmp\" && mv -f \"$1.tmp\" \"$1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = SaveCore(1);
    ASSERT_FALSE(StoredRecord(before).empty());
    const std::string cmd = std::string("sh -c '") + c.shell + "' sh '" + StoreFile().string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The change reaches this process through its watch, not within the
    // other program's call.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int after = SaveCore(2);
    ASSERT_GT(after, 0);
    EXPECT_FALSE(StoredRecord(after).empty());
    KorNetGroup net{};
    int prio = 0;
    EXPECT_EQ(KORGetNotifyCoreInfo(2, after, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, &net, nullptr, &prio),
              1);
  }
}

TEST_F(EntryTest, AWriterThatDoesNotSyncRewritesAFileInPlaceAndItStaysReadable) {
  KORSetNotifyStackSync(0);
  ASSERT_EQ(KORSetMailInfo(80, "yamada@example.jp", 123456789), 1);
  ASSERT_EQ(KORSetMailInfo(80, "suzuki@example.jp", 1), 1);
  const auto inode = fs::hard_link_count(MailFile(80));  // the file itself, not a copy
  struct stat before {};
  ASSERT_EQ(::stat(MailFile(80).c_str(), &before), 0);
  // A shorter value: the tail of the old text must not come back.
  ASSERT_EQ(KORSetMailInfo(80, "yamada@example.jp", 7), 1);
  struct stat after {};
  ASSERT_EQ(::stat(MailFile(80).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
  EXPECT_EQ(inode, 1u);
  int v = -1;
  ASSERT_EQ(KORGetMailInfo(80, "yamada@example.jp", &v), 1);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(KORGetMailInfo(80, "suzuki@example.jp", &v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(Profile(MailFile(80), "80", "yamada@example.jp"), "7");
  KORSetNotifyStackSync(1);
}

// The unnamed spares (files without a name, kept open) this process holds
// for a folder: their inode numbers.
std::set<ino_t> UnnamedSpares(const fs::path& folder) {
  std::set<ino_t> out;
  const std::string prefix = folder.string() + "/#";
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    struct stat st {};
    if (!ec && target.rfind(prefix, 0) == 0 && ::stat(e.path().c_str(), &st) == 0) out.insert(st.st_ino);
  }
  return out;
}

// The pool's thread waits for work (in a futex: its condition variable;
// nothing else holds the pool's lock meanwhile): each spare it has made is
// handed to the pool. A spare exists a moment before it is handed over, and
// one taken meanwhile would find none ready.
bool SpareThreadWaits() {
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    if (korv::test::ReadFileBytes(t.path() / "comm") != "nstkspare\n") continue;
    return korv::test::ReadFileBytes(t.path() / "syscall").rfind(std::to_string(SYS_futex) + " ", 0) == 0;
  }
  return false;
}

// New stack files are made from files without a name that a thread makes
// ahead and keeps open: each is written, given its name and closed, and
// nothing of the pool stays behind once it is off.
TEST_F(EntryTest, UnnamedSpareFilesBecomeStackFiles) {
  const fs::path folder = Service() / "NoticeStatus";
  KORSetNotifyStackSync(0);
  KORSetNotifyStackSpareFiles(4);
  ASSERT_EQ(KORSetMailInfo(90, "a@example.jp", 1), 1);  // the folder is asked for
  ASSERT_TRUE(korv::test::WaitFor([&] { return UnnamedSpares(folder).size() >= 3 && SpareThreadWaits(); }));
  EXPECT_EQ(EntriesMadeFromSpares(UnnamedSpares(folder), true), 3);
  // A synced file shows its data to another reader.
  ASSERT_EQ(KORSyncNotifyStackWrites(64), 1);
  EXPECT_NE(korv::test::ReadFileBytes(MailFile(93)).find("b@example.jp"), std::string::npos);

  KORSetNotifyStackSpareFiles(0);
  KORSetNotifyStackSync(1);
  EXPECT_TRUE(UnnamedSpares(folder).empty());
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.rfind("mm", 0) == 0) << "only stack files are left: " << name;
  }
}

// Where the file system makes no files without a name, the spares are
// named files in a subfolder (here asked for with KORV_NSTK_NAMED_SPARES,
// a non-default setting, as this machine's file system has them): they
// read back as any other, nothing of the pool stays behind once it is off,
// a spare deleted from under it costs nothing, and spares a killed process
// left are removed while those of a living one are kept.
TEST_F(EntryTest, SpareFilesBecomeStackFilesAndLeaveNothingBehind) {
  ::setenv("KORV_NSTK_NAMED_SPARES", "1", 1);
  struct Unset {
    ~Unset() { ::unsetenv("KORV_NSTK_NAMED_SPARES"); }
  } unset;
  const fs::path folder = Service() / "NoticeStatus";
  const fs::path pool = folder / ".nstkspare";
  fs::create_directories(pool);
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  korv::test::WriteFileBytes(pool / (std::to_string(dead) + ".7"), "");
  korv::test::WriteFileBytes(pool / "1.7", "");  // pid 1 lives
  // The ready spares of this process (a used one is a second name of a
  // stack file until the pool removes it).
  auto spares = [&] {
    std::map<ino_t, std::string> out;
    const std::string mine = std::to_string(::getpid()) + ".";
    for (const auto& e : fs::directory_iterator(pool)) {
      const std::string name = e.path().filename().string();
      struct stat st {};
      if (name.rfind(mine, 0) == 0 && ::stat(e.path().c_str(), &st) == 0 && st.st_nlink == 1) out[st.st_ino] = name;
    }
    return out;
  };

  KORSetNotifyStackSync(0);
  KORSetNotifyStackSpareFiles(4);
  ASSERT_EQ(KORSetMailInfo(90, "a@example.jp", 1), 1);  // the folder is asked for
  auto listing = [&] {
    std::string out;
    for (const auto& e : fs::directory_iterator(pool)) {
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      out += e.path().filename().string() + " links=" + std::to_string(st.st_nlink) + "\n";
    }
    return out;
  };
  // The pool starts making spares as the first entry is asked for, which
  // may take one made: then four wait, or three when it was taken once all
  // were made (refilled only once half are gone). Every one made is handed
  // to the pool before the ready ones are taken.
  ASSERT_TRUE(korv::test::WaitFor([&] { return spares().size() >= 3 && SpareThreadWaits(); })) << listing();
  EXPECT_FALSE(fs::exists(pool / (std::to_string(dead) + ".7")));
  EXPECT_TRUE(fs::exists(pool / "1.7"));
  std::set<ino_t> ready;
  for (const auto& [ino, name] : spares()) ready.insert(ino);
  EXPECT_EQ(EntriesMadeFromSpares(ready, false), 3);

  // Removed from under the pool (a clean-up of the folder): still made.
  ASSERT_TRUE(korv::test::WaitFor([&] { return spares().size() >= 2; }));
  for (const auto& [ino, name] : spares()) fs::remove(pool / name);
  ASSERT_EQ(KORSetMailInfo(94, "c@example.jp", 5), 1);
  int value = -1;
  ASSERT_EQ(KORGetMailInfo(94, "c@example.jp", &value), 1);
  EXPECT_EQ(value, 5);

  KORSetNotifyStackSpareFiles(0);
  KORSetNotifyStackSync(1);
  for (const auto& e : fs::directory_iterator(pool))
    EXPECT_EQ(e.path().filename().string(), "1.7") << "only the living process's spare is left";
  for (int n = 90; n <= 94; ++n) EXPECT_EQ(fs::hard_link_count(MailFile(n)), 1u) << n;
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(EntryTest, ContentsRoundTripThroughACp932File) {
  const KorNotifyContents in = FullContents();
  ASSERT_EQ(KORSaveNotifyAddInfo(7, &in), 1);
  KorNotifyContents out;
  std::memset(&out, 0x55, sizeof out);
  ASSERT_EQ(KORGetNotifyAddInfo(7, &out), 1);
  KorNotifyContents expect = in;
  expect.BellMessageTemp = -1;  // a text has no temporary flag: it reads as the default
  EXPECT_EQ(FirstDifference(&expect, &out, sizeof out), -1) << "offset of the first byte that differs";
  EXPECT_EQ(korv::records::FieldText(out.BellMessage), korv::records::FieldText(in.BellMessage));
  EXPECT_EQ(Get(out.NodeName), "サーバー1");
  EXPECT_EQ(korv::records::FieldText(out.CatchPass), "s3cret pass");

  // The file decoded by iconv: CP932, the pager message in quotes, the password enciphered.
  const std::string text = RunCommand("iconv -f CP932 -t UTF-8 '" + InfoFile(7).string() + "'");
  EXPECT_NE(text.find("[7]\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("BellMessage=\"  障害発生: \"disk\" full  \"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("NodeName=サーバー1\r\n"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << "password stored in the clear";
  EXPECT_EQ(Profile(InfoFile(7), "7", "BellMessageTemp"), "<absent>") << "no temporary flag for a text";
  EXPECT_EQ(Profile(InfoFile(7), "7", "VoiceTemp"), "1");

  struct stat st {};
  ASSERT_EQ(::stat(InfoFile(7).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(::stat(InfoFile(7).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);
}

TEST_F(EntryTest, ContentsDefaultsAndSavesThatReplaceEarlierOnes) {
  // A bare record: only the keys that are always written.
  KorNotifyContents bare{};
  bare.VMailBox = -1;
  ASSERT_EQ(KORSaveNotifyAddInfo(8, &bare), 1);
  EXPECT_EQ(Profile(InfoFile(8), "8", "VMailBox"), "<absent>");
  EXPECT_EQ(Profile(InfoFile(8), "8", "ImMsgType"), "0");
  KorNotifyContents out;
  ASSERT_EQ(KORGetNotifyAddInfo(8, &out), 1);
  EXPECT_EQ(out.VMailBox, -1);
  EXPECT_EQ(out.BellMessageType, -1);
  EXPECT_TRUE(out.BellMessage.empty());

  // A full save, then a bare one: nothing of the first lingers.
  const KorNotifyContents full = FullContents();
  ASSERT_EQ(KORSaveNotifyAddInfo(8, &full), 1);
  ASSERT_EQ(KORSaveNotifyAddInfo(8, &bare), 1);
  ASSERT_EQ(KORGetNotifyAddInfo(8, &out), 1);
  EXPECT_EQ(korv::records::FieldText(out.Voice), "");
  EXPECT_EQ(korv::records::FieldText(out.CatchPass), "");
  EXPECT_EQ(korv::records::FieldText(out.DesktopFrameFile[7]), "");
  EXPECT_EQ(Profile(InfoFile(8), "8", "DialcmdEnvFile"), "<absent>");

  // Other parts of the same file survive a contents save.
  KorNotifyIndirect ind{};
  Set(ind.UserId, "hanako");
  ind.Media = 2;
  ind.MediaIndex = 1;
  ASSERT_EQ(KORSaveNotifyIndirectInfo(8, &ind), 1);
  ASSERT_EQ(KORSaveNotifyAddInfo(8, &full), 1);
  KorNotifyIndirect ri{};
  ASSERT_EQ(KORGetNotifyIndirectInfo(8, &ri), 1);
  EXPECT_EQ(korv::records::FieldText(ri.UserId), "hanako");

  // An IM text without its type reads as a text (type 1).
  WriteCp932(InfoFile(9), "[9]\nImMessage=hello\n");
  ASSERT_EQ(KORGetNotifyAddInfo(9, &out), 1);
  EXPECT_EQ(out.ImMsgType, 1);
  // An entry whose contents were never stored has none (a stop between
  // its parts): no file, or a file with another part of it only. Read as
  // an empty record, its mail would carry the net's letter.
  errno = 0;
  EXPECT_EQ(KORGetNotifyAddInfo(10, &out), 0);
  EXPECT_EQ(errno, ENOENT);
  KorNotifyDirect only{};
  only.Media = 2;
  (void)korv::records::SetFieldText(only.u.Mail.Addr, "hanako@example.com");
  ASSERT_EQ(KORSaveNotifyDirectNumber(10, &only), 1);
  errno = 0;
  EXPECT_EQ(KORGetNotifyAddInfo(10, &out), 0);
  EXPECT_EQ(errno, ENOENT);
  // Stored contents that name nothing still read.
  KorNotifyContents none{};
  none.VMailBox = -1;
  ASSERT_EQ(KORSaveNotifyAddInfo(10, &none), 1);
  EXPECT_EQ(KORGetNotifyAddInfo(10, &out), 1);
  EXPECT_EQ(out.VMailBox, -1);
}

TEST_F(EntryTest, ContentsWithoutTheirTypeOrTemporaryFlagFailToRead) {
  struct Case {
    const char* file;
    int result;
  };
  const Case cases[] = {
      {"[5]\nBellMessage=\"text\"\n", 0},
      {"[5]\nBellMessage=\"text\"\nBellMessageType=1\n", 1},
      {"[5]\nBellMessage=a.txt\nBellMessageType=0\n", 0},
      {"[5]\nBellMessage=a.txt\nBellMessageType=0\nBellMessageTemp=0\n", 1},
      {"[5]\nVoice=v.wav\nVoiceType=0\n", 0},
      {"[5]\nVoice=hello\nVoiceType=1\n", 1},
      {"[5]\nMailFile=m.txt\n", 0},
      {"[5]\nMailAtach=m.txt\nMailAtachTemp=0\n", 1},
      {"[5]\nFaxFile=f.tif\n", 0},
      {"[5]\nBellMessageType=0\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteCp932(InfoFile(5), c.file);
    KorNotifyContents out;
    EXPECT_EQ(KORGetNotifyAddInfo(5, &out), c.result);
  }
}

TEST_F(EntryTest, TextsAreCutToTheirStoredLimitAtACharacterBoundary) {
  // 1,100 two-byte characters are 2,200 CP932 bytes: the read keeps 1,024 of them.
  std::string longJa;
  for (int i = 0; i < 1100; ++i) longJa += "あ";
  WriteCp932(InfoFile(6), "[6]\nBellMessage=\"" + longJa + "\"\nBellMessageType=1\nNotifyId=123456\n");
  KorNotifyContents out;
  ASSERT_EQ(KORGetNotifyAddInfo(6, &out), 1);
  const std::string stored(korv::records::StoredFieldBytes(out.BellMessage));
  const std::string got = Get(out.BellMessage);
  EXPECT_EQ(korv::codec::TextToCp932(got), stored) << "cut inside a character";
  EXPECT_LE(stored.size(), 2048u);
  EXPECT_LE(stored.size(), sizeof out.BellMessage - 1);
  EXPECT_EQ(got.find_first_not_of("あ"), std::string::npos);
  EXPECT_EQ(korv::records::FieldText(out.NotifyId), "1234");
}

// A text over several lines (a request's message, a monitor's expanded
// text) is stored on one line and reads back whole; it can never add a key.
TEST_F(EntryTest, TextsWithLineBreaksReadBackWholeAndAddNoKey) {
  const std::string texts[] = {"line1\nline2", "line1\rline2", "line1\r\nBellMessage=forged\r\n",
                               "\n", "a\\nb \\\\ c\\", "行1\r\n行2\\r\n"};
  for (const std::string& t : texts) {
    SCOPED_TRACE(::testing::PrintToString(t));
    KorNotifyContents c = FullContents();
    // Each text field with the type that makes it the text itself.
    std::tie(c.BellMessageType, c.VoiceType, c.UserInfoType, c.BoardMsgType1, c.ImMsgType, c.WebImageType) =
        std::make_tuple(2, 1, 0, 0, 1, 0);
    Set(c.BellMessage, t), Set(c.Voice, t), Set(c.UserInfo, t), Set(c.BoardMsg1, t);
    Set(c.ImMessage, t), Set(c.WebImageInfo, t), Set(c.NodeName, t);
    Set(c.MailFile, "/k/a\\b.txt");
    ASSERT_EQ(KORSaveNotifyAddInfo(11, &c), 1);
    KorNotifyContents out;
    ASSERT_EQ(KORGetNotifyAddInfo(11, &out), 1);
    for (const std::string& got : {Get(out.BellMessage), Get(out.Voice), Get(out.UserInfo), Get(out.BoardMsg1),
                                   Get(out.ImMessage), Get(out.WebImageInfo), Get(out.NodeName)})
      EXPECT_EQ(got, t);
    EXPECT_EQ(Get(out.MailFile), "/k/a\\b.txt");
    EXPECT_EQ(Profile(InfoFile(11), "11", "forged"), "<absent>");
    const std::string bytes = korv::test::ReadFileBytes(InfoFile(11));
    EXPECT_EQ(bytes.find("\nBellMessage=forged"), std::string::npos) << bytes;
    size_t lines = 0;
    for (char ch : bytes) lines += ch == '\n';
    EXPECT_EQ(bytes.find('\r'), bytes.find("\r\n")) << "a CR that ends no line";
    EXPECT_LT(lines, 60u);
  }
  // A file written without the escapes reads as it stands.
  WriteCp932(InfoFile(12), "[12]\nUserInfo=C:\\new\\report\nUserInfoType=0\nMailFile=C:\\temp\\n.txt\nMailFileTemp=0\n");
  KorNotifyContents old;
  ASSERT_EQ(KORGetNotifyAddInfo(12, &old), 1);
  EXPECT_EQ(Get(old.UserInfo), "C:\\new\\report");
  EXPECT_EQ(Get(old.MailFile), "C:\\temp\\n.txt");
}

struct DirectCase {
  const char* name;
  KorNotifyDirect d;
  std::vector<std::pair<std::string, std::string>> keys;  // expected in the file
};

std::vector<DirectCase> DirectCases() {
  std::vector<DirectCase> v;
  auto add = [&](const char* name, int media, auto fill, std::vector<std::pair<std::string, std::string>> keys) {
    DirectCase c{name, {}, std::move(keys)};
    c.d.Media = media;
    fill(c.d);
    v.push_back(std::move(c));
  };
  add("telephone", 0, [](KorNotifyDirect& d) { Set(d.u.Tel.Number, "0312345678"); d.u.Tel.TelType = 2; },
      {{"Media", "0"}, {"TelNumber", "0312345678"}, {"TelType", "2"}});
  add("pager", 1, [](KorNotifyDirect& d) { Set(d.u.Bell.Number, "0201234"); Set(d.u.Bell.Corp, "NTT"); },
      {{"PokebellNumber", "0201234"}, {"PokebellCorp", "NTT"}});
  add("mail", 2, [](KorNotifyDirect& d) { Set(d.u.Mail.Addr, "a@example.com"); }, {{"MailAddr", "a@example.com"}});
  add("agent mail", 7, [](KorNotifyDirect& d) { Set(d.u.Mail.Addr, "b@example.com"); }, {{"MailAddr", "b@example.com"}});
  add("fax", 3, [](KorNotifyDirect& d) { Set(d.u.Fax.Number, "0399"); }, {{"FaxNumber", "0399"}});
  add("catcher", 5,
      [](KorNotifyDirect& d) { Set(d.u.MsgHarbor.LineNum, "2"); Set(d.u.MsgHarbor.NAddr, "10.0.0.5:35000"); },
      {{"MsgHarborLineNum", "2"}, {"MsgHarborNAddr", "10.0.0.5:35000"}});
  add("command", 256, [](KorNotifyDirect& d) { Set(d.u.Command.Text, "/bin/echo \"a b\", c"); },
      {{"Command", "/bin/echo \"a b\", c"}});
  add("web", 258, [](KorNotifyDirect&) {}, {{"Web", ""}});
  add("ip telephone list", 263, [](KorNotifyDirect& d) { Set(d.u.IpTel.List, "100+200"); }, {{"IpTelLst", "100+200"}});
  add("patrol lamp", 257,
      [](KorNotifyDirect& d) {
        auto& r = d.u.Relay;
        r.Action = 1;
        Set(r.RelayNo, "1,3");
        r.AutoOff = 1;
        r.AutoOffInterval = 30;
        r.ComNo = 2;
        r.Remote = 1;
        r.LampType = 3;
        Set(r.Addr, "lamp.local");
        Set(r.Pass, "lamppw");
        r.ChannelNo = 4;
        r.Corp = 5;
        r.ConvType = 6;
      },
      {{"RelayAction", "1"}, {"RelayNo", "1,3"}, {"PLampAutoOff", "1"}, {"PLampAutoOffInterval", "30"},
       {"PLampConvType", "6"}});
  add("no destination", -1, [](KorNotifyDirect&) {}, {{"Media", "<absent>"}});
  return v;
}

TEST_F(EntryTest, DirectDestinationsRoundTripPerMedium) {
  for (const DirectCase& c : DirectCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(KORSaveNotifyDirectNumber(20, &c.d), 1);
    for (const auto& [k, v] : c.keys) EXPECT_EQ(Profile(InfoFile(20), "20", k), v) << k;
    KorNotifyDirect out;
    std::memset(&out, 0x55, sizeof out);
    ASSERT_EQ(KORGetNotifyDirectNumber(20, &out), 1);
    EXPECT_EQ(out.Media, c.d.Media);
    EXPECT_EQ(FirstDifference(&c.d, &out, sizeof out), -1);
  }
  // A change of medium leaves no key of the former one.
  EXPECT_EQ(Profile(InfoFile(20), "20", "RelayAction"), "<absent>");
  EXPECT_EQ(Profile(InfoFile(20), "20", "TelNumber"), "<absent>");
  EXPECT_EQ(Profile(InfoFile(20), "20", "PLampPass"), "<absent>");
}

TEST_F(EntryTest, CatcherWithOneEmptyFieldReadsBack) {
  KorNotifyDirect d{};
  d.Media = KOR_MEDIA_MSGHARBOR;
  Set(d.u.MsgHarbor.LineNum, "3");
  ASSERT_EQ(KORSaveNotifyDirectNumber(24, &d), 1);
  KorNotifyDirect out{};
  ASSERT_EQ(KORGetNotifyDirectNumber(24, &out), 1);
  EXPECT_EQ(out.Media, KOR_MEDIA_MSGHARBOR);
  EXPECT_EQ(korv::records::FieldText(out.u.MsgHarbor.LineNum), "3");
  EXPECT_EQ(korv::records::FieldText(out.u.MsgHarbor.NAddr), "");
}

TEST_F(EntryTest, PagerCarrierFallsBackToTheDefaultThenNoSupport) {
  KorNotifyDirect d{};
  d.Media = 1;
  Set(d.u.Bell.Number, "0201234");
  ASSERT_EQ(KORSaveNotifyDirectNumber(21, &d), 1);
  EXPECT_EQ(Profile(InfoFile(21), "21", "PokebellCorp"), "NoSupport");

  WriteCp932(Service() / "Korvsreg.ini", "[ROOT\\Setting\\PokeBell]\nDefaultUse=ドコモ\n");
  ASSERT_EQ(KORSaveNotifyDirectNumber(21, &d), 1);
  KorNotifyDirect out{};
  ASSERT_EQ(KORGetNotifyDirectNumber(21, &out), 1);
  EXPECT_EQ(Get(out.u.Bell.Corp), "ドコモ");

  WriteCp932(InfoFile(22), "[22]\nMedia=1\nPokebellNumber=123\n");
  ASSERT_EQ(KORGetNotifyDirectNumber(22, &out), 1);
  EXPECT_EQ(korv::records::FieldText(out.u.Bell.Corp), "NoSupport");
}

TEST_F(EntryTest, DirectDestinationsMissingARequiredKeyFailToRead) {
  const char* cases[] = {
      "[23]\nMedia=0\nTelType=1\n",
      "[23]\nMedia=1\n",
      "[23]\nMedia=2\n",
      "[23]\nMedia=3\n",
      "[23]\nMedia=5\nMsgHarborLineNum=1\n",
      "[23]\nMedia=256\n",
      "[23]\nMedia=257\nRelayNo=1\n",
      "[23]\nMedia=257\nRelayAction=\n",
      "[23]\nMedia=258\n",
      "[23]\nMedia=263\n",
  };
  for (const char* f : cases) {
    SCOPED_TRACE(f);
    WriteCp932(InfoFile(23), f);
    KorNotifyDirect out{};
    EXPECT_EQ(KORGetNotifyDirectNumber(23, &out), 0);
  }
  WriteCp932(InfoFile(23), "[23]\nMedia=257\nRelayAction=2\n");
  KorNotifyDirect out{};
  ASSERT_EQ(KORGetNotifyDirectNumber(23, &out), 1);
  EXPECT_EQ(korv::records::FieldText(out.u.Relay.RelayNo), "1");
  EXPECT_EQ(out.u.Relay.AutoOff, 0) << "automatic off only for action 1";
}

TEST_F(EntryTest, HostNetworkMonitorIndirectAndTime) {
  // Host information.
  ASSERT_EQ(KORSaveNotifyHostInfo(30, 1, 0, "web01.example.com"), 1);
  int host = 0, addr = 7;
  char name[257];
  ASSERT_EQ(KORGetNotifyHostInfo(30, &host, &addr, name), 1);
  EXPECT_EQ(host, 1);
  EXPECT_EQ(addr, 0);
  EXPECT_STREQ(name, "web01.example.com");

  // Network monitor mark: an empty host name writes nothing.
  EXPECT_EQ(isNotifyFromNmon(30), 0);
  ASSERT_EQ(KORSaveHostInfoFromNmon(30, ""), 1);
  EXPECT_EQ(isNotifyFromNmon(30), 0);
  ASSERT_EQ(KORSaveHostInfoFromNmon(30, "10.1.2.3"), 1);
  EXPECT_EQ(isNotifyFromNmon(30), 1);
  ASSERT_EQ(KORGetHostInfoFromNmon(30, name), 1);
  EXPECT_STREQ(name, "10.1.2.3");

  // Indirect user: defaults, then a round trip.
  KorNotifyIndirect ind{};
  ASSERT_EQ(KORGetNotifyIndirectInfo(31, &ind), 1);
  EXPECT_EQ(ind.Media, -1);
  EXPECT_EQ(ind.MediaIndex, -1);
  Set(ind.UserId, "山田");
  ind.Media = 0;
  ind.MediaIndex = 2;
  ASSERT_EQ(KORSaveNotifyIndirectInfo(31, &ind), 1);
  KorNotifyIndirect ri{};
  ASSERT_EQ(KORGetNotifyIndirectInfo(31, &ri), 1);
  EXPECT_EQ(Get(ri.UserId), "山田");
  EXPECT_EQ(ri.MediaIndex, 2);

  // Specified time: none, a local time, then removed again.
  time_t when = 0;
  ASSERT_EQ(KORGetNotifyTimeInfo(30, &when), 1);
  EXPECT_EQ(when, -1);
  struct tm tm {};
  tm.tm_year = 126, tm.tm_mon = 6, tm.tm_mday = 14, tm.tm_hour = 8, tm.tm_min = 5, tm.tm_sec = 3;
  tm.tm_isdst = -1;
  const time_t t = ::mktime(&tm);
  ASSERT_EQ(KORSaveNotifyTimeInfo(30, &t), 1);
  EXPECT_EQ(Profile(InfoFile(30), "30", "NotifySpecifyTime"), "20260714080503");
  ASSERT_EQ(KORGetNotifyTimeInfo(30, &when), 1);
  EXPECT_EQ(when, t);
  ASSERT_EQ(KORSaveNotifyTimeInfo(30, nullptr), 1);
  ASSERT_EQ(KORGetNotifyTimeInfo(30, &when), 1);
  EXPECT_EQ(when, -1);
  EXPECT_EQ(Profile(InfoFile(30), "30", "HostName"), "web01.example.com") << "other keys kept";

  WriteCp932(InfoFile(32), "[32]\nNotifySpecifyTime=2026x714\n");
  EXPECT_EQ(KORGetNotifyTimeInfo(32, &when), 0);
  EXPECT_EQ(when, -1);
}

TEST_F(EntryTest, StatusCountersShareTheStatusFile) {
  KorNotifyNetStatus net{3, 1, 2, 4};
  ASSERT_EQ(KORSaveNotifyNetStatus(40, &net), 1);
  KorNotifyDirectStatus ds{};
  ASSERT_EQ(KORGetNotifyDirectStatus(40, &ds), 1);
  EXPECT_EQ(ds.Retry, 4);
  EXPECT_EQ(ds.MediaIndex, 1);
  ds = {9, 8};
  ASSERT_EQ(KORSaveNotifyDirectStatus(40, &ds), 1);
  KorNotifyNetStatus rn{};
  ASSERT_EQ(KORGetNotifyNetStatus(40, &rn), 1);
  EXPECT_EQ(rn.EntryNo, 3);
  EXPECT_EQ(rn.MediaIndex, 8);
  EXPECT_EQ(rn.NetRetry, 2);
  EXPECT_EQ(rn.Retry, 9);
  ASSERT_EQ(KORGetNotifyNetStatus(41, &rn), 1);
  EXPECT_EQ(rn.EntryNo, 0);
}

TEST_F(EntryTest, EndMarksAnswerByModeAndDestination) {
  ASSERT_EQ(KORSetNotifyend(50, "taro", 0, 0, 3), 1);
  ASSERT_EQ(KORSetNotifyend(50, "hanako", 1, 0, 0), 1);
  ASSERT_EQ(KORSetNotifyend(50, "jiro, sr.", 3, 2, 4), 1);
  EXPECT_EQ(StatusValue(50, "Entry0"), "taro,0,3");
  struct Case {
    const char* dest;
    int index, mode, count;
    int result, state;
  };
  const Case cases[] = {
      // Mode 1: the first mark of the destination with kind 0 decides first.
      {"hanako", 3, 1, 4, 1, 0},   // hanako's state 0 ends the call
      {"taro", 3, 1, 4, 1, 4},     // taro's 3 is not kept; mark 3 gives 4
      {"taro", 0, 1, 4, 1, 1},     // mark 0 has state 3: not 4 or 5
      {"nobody", 2, 1, 4, 1, 1},   // mark 2 absent: the call ends with 1
      // Other modes take the state of mark i as it is.
      {"x", 0, 2, 0, 1, 3},
      {"x", 3, 0, 0, 1, 4},
      {"x", 9, 2, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dest) + " i=" + std::to_string(c.index) + " mode=" + std::to_string(c.mode));
    int state = -9;
    EXPECT_EQ(isNotifyend(50, c.dest, c.index, c.mode, &state, c.count), c.result);
    EXPECT_EQ(state, c.state);
  }
  // A destination holding a comma and a blank is read back whole.
  int state = 0;
  ASSERT_EQ(isNotifyend(50, "x", 3, 2, &state, 0), 1);
  EXPECT_EQ(state, 4);

}

TEST_F(EntryTest, MailCountersAndNetGroupMatch) {
  ASSERT_EQ(KORSetMailInfo(60, "", 7), 1);
  ASSERT_EQ(KORSetMailInfo(60, nullptr, 8), 1);
  ASSERT_EQ(KORSetMailInfo(60, "taro@example.com", 3), 1);
  EXPECT_EQ(Profile(MailFile(60), "60", "UnKnown"), "8");
  int v = -1;
  ASSERT_EQ(KORGetMailInfo(60, "taro@example.com", &v), 1);
  EXPECT_EQ(v, 3);
  ASSERT_EQ(KORGetMailInfo(60, "other", &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(KORSetMailInfo(60, "a=b", 1), 0) << "a name that would break the file";

  struct Case {
    const char* group;
    int number;
    const char* asked;
    int result;
  };
  const Case cases[] = {{"", 0, "001", 1}, {"001", 0, "001", 1}, {"001", 0, "002", 0},
                        {"001", 1, "002", 1}, {"001", 0, nullptr, 0}};
  for (const Case& c : cases) {
    KorNetGroup g{};
    Set(g.GroupId, c.group);
    g.GroupNo = c.number;
    EXPECT_EQ(isEqualNetGroup(&g, c.asked), c.result) << c.group << " " << (c.asked ? c.asked : "null");
  }
  EXPECT_EQ(KORSaveNotifyNetInfo(1, nullptr), 1);
  EXPECT_EQ(KORGetNotifyNetInfo(1, nullptr), 1);
}

}  // namespace
}  // namespace nstktest
