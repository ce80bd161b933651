// Snapshots and searches, the stability test, the content filter and the
// command requests of detected files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "fmon_fixture.h"
#include "korv/profile.h"
#include "queue_standin.h"

using namespace korv::filemon;
using fmontest::FileMonTest;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Follows a file from the folder listing to the work done on a detected file. Parse sets up an
// entry, TakeSnapshot lists its folder, and the Find functions compare the newest snapshot with
// the one before, so a test takes a baseline, changes the folder and takes another. The later
// tests call the steps for single files directly: stability, content filter, embedded commands and
// deletion. Load runs first because these steps use the list, groups and logs it sets up.
class SearchTest : public FileMonTest {
 protected:
  // The path is shortened as text alone, without looking at the disk, so it works for deleted
  // files and does not resolve links. The order of the search is kept.
  Strings Paths(const std::vector<CKorvFileStatus>& files) {
    Strings out;
    for (const auto& f : files) out.push_back(fs::path(f.path).lexically_relative(Watch()).string());
    return out;
  }
};

// The pattern must cover the whole name, and ? stands for exactly one character, so a?c.* refuses
// ac.d. Only *.* accepts a name without a dot; *.csv still needs the dot and refuses "csv".
TEST(PatternTest, WindowsWildcardsWithoutCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "noext", true},   {"*.txt", "a.TXT", true},  {"*.txt", "a.txt.bak", false},
      {"a?c.*", "abc.d", true}, {"a?c.*", "ac.d", false},  {"REPORT", "report", true},
      {"*", "x", true},         {"*b*", "abc", true},      {"*.csv", "csv", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(SearchTest, ListingSkipsHiddenLinksShortcutsAndNonRegularFiles) {
  Write(Watch() / "a.txt", "a");
  Write(Watch() / ".hidden.txt", "h");
  Write(Watch() / "empty.txt", "");
  Write(Watch() / "short.LNK", "l");
  Write(Watch() / "sub" / "b.txt", "b");
  Write(Watch() / ".hiddendir" / "c.txt", "c");
  Write(Watch() / "sub" / "deep" / "d.txt", "d");
  Write(Watch() / "skip" / "e.txt", "e");
  Write(Install() / "outside" / "secret.txt", "s");
  fs::create_symlink(Install() / "outside" / "secret.txt", Watch() / "link.txt");
  fs::create_directory_symlink(Install() / "outside", Watch() / "linkdir");
  // The name fits *.txt, so only the file's type can keep it out of the listing.
  ASSERT_EQ(::mkfifo((Watch() / "fifo.txt").c_str(), 0600), 0);
  KeyText("Setting\\FileMon", "ExcludeDir", (Watch() / "skip").string());
  WriteDat("[g]\nFileCount=0\n");
  Load();

  std::vector<CKorvFileStatus> create, update;
  ListFolder(create, Watch().string(), "*.txt", kCreate);
  ListFolder(update, Watch().string(), "*.txt", kUpdate);
  // A listing stays in the one folder: sub/b.txt fits the pattern but appears in neither result.
  EXPECT_EQ(Paths(create), Strings{"a.txt"});
  Strings u = Paths(update);
  std::sort(u.begin(), u.end());
  EXPECT_EQ(u, (Strings{"a.txt", "empty.txt"}));  // zero size only counts for creation

  CKorvFMonEntry entry;
  // The last field, 1, makes the snapshot go down into sub-folders.
  entry.Parse("520,0," + (Watch() / "*.txt").string() + ",0,,,,1", *list_, ctx_);
  entry.TakeSnapshot(kCreate, *list_);
  Strings all = Paths(entry.current);
  // The folder's own files come before those of its sub-folders.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "a.txt");
  std::sort(all.begin(), all.end());
  // skip/e.txt is missing through ExcludeDir, .hiddendir/c.txt through its folder's hidden name,
  // and linkdir because folder links are not followed.
  EXPECT_EQ(all, (Strings{"a.txt", "sub/b.txt", "sub/deep/d.txt"}));
}

TEST_F(SearchTest, CreatedUpdatedDeletedBetweenSnapshots) {
  WriteDat("[g]\nFileCount=0\n");
  Load();
  Write(Watch() / "old.txt", "1");
  Write(Watch() / "keep.txt", "1");
  // Ages replace waiting: 100 seconds back now and 50 back after the rewrite is a later time,
  // hence an update. The 500 back further down is an earlier one.
  Age(Watch() / "keep.txt", -100);
  CKorvFMonEntry entry;
  entry.Parse("520,0," + (Watch() / "*.*").string(), *list_, ctx_);
  entry.TakeSnapshot(kCreateOrUpdate, *list_);

  fs::rename(Watch() / "old.txt", Watch() / "renamed.txt");
  Write(Watch() / "new.txt", "2");
  Write(Watch() / "zero.txt", "");
  Write(Watch() / "keep.txt", "changed");
  Age(Watch() / "keep.txt", -50);
  entry.TakeSnapshot(kCreateOrUpdate, *list_);
  std::vector<CKorvFileStatus> created, updated, deleted;
  FindCreated(entry, created, *list_, ctx_);
  FindUpdated(entry, updated, *list_, ctx_);
  // Deletions come from the two snapshots alone. There is no file left to test for stability, so
  // neither list nor context is passed.
  FindDeleted(entry, deleted);
  Strings c = Paths(created);
  std::sort(c.begin(), c.end());
  EXPECT_EQ(c, (Strings{"new.txt", "renamed.txt"}));  // a rename is a deletion and a creation
  EXPECT_EQ(Paths(updated), Strings{"keep.txt"});
  EXPECT_EQ(Paths(deleted), Strings{"old.txt"});

  // The empty file stays new until it has content; a time set back is no update.
  Write(Watch() / "zero.txt", "now");
  Age(Watch() / "keep.txt", -500);
  entry.TakeSnapshot(kCreateOrUpdate, *list_);
  created.clear();
  updated.clear();
  FindCreated(entry, created, *list_, ctx_);
  FindUpdated(entry, updated, *list_, ctx_);
  EXPECT_EQ(Paths(created), Strings{"zero.txt"});
  EXPECT_TRUE(updated.empty());
}

// A rewrite in the same second as the last look is an update: the times
// are compared to the nanosecond, not to the second.
TEST_F(SearchTest, RewriteWithinTheSecondOfTheLastLookIsAnUpdate) {
  WriteDat("[g]\nFileCount=0\n");
  Load();
  const fs::path f = Watch() / "log.txt";
  // Sets access and modification time to a fixed second plus the given nanoseconds. Call it after
  // Write, since writing stamps the file with the current time.
  auto setTime = [&](long nsec) {
    struct timespec ts[2];
    ts[0].tv_sec = 1800000000, ts[0].tv_nsec = nsec;
    ts[1] = ts[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
  };
  Write(f, "1");
  setTime(100000000);
  CKorvFMonEntry entry;
  entry.Parse("520,0," + (Watch() / "*.txt").string(), *list_, ctx_);
  entry.TakeSnapshot(kUpdate, *list_);
  Write(f, "12");
  // From 0.1 to 0.6 within one second: whole seconds would compare equal.
  setTime(600000000);
  entry.TakeSnapshot(kUpdate, *list_);
  std::vector<CKorvFileStatus> updated;
  FindUpdated(entry, updated, *list_, ctx_);
  EXPECT_EQ(Paths(updated), Strings{"log.txt"});
  // Unchanged since: no news.
  entry.TakeSnapshot(kUpdate, *list_);
  updated.clear();
  FindUpdated(entry, updated, *list_, ctx_);
  EXPECT_TRUE(updated.empty());
}

TEST_F(SearchTest, FileOpenForWritingIsHeldBackUntilClosed) {
  WriteDat("[g]\nFileCount=0\n");
  Load();
  CKorvFMonEntry entry;
  entry.Parse("520,0," + (Watch() / "*.dat").string(), *list_, ctx_);
  entry.TakeSnapshot(kCreate, *list_);
  // Another process writes the file slowly and keeps it open.
  const fs::path file = Watch() / "slow.dat";
  auto child = korv::test::ForkChild([&] {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return 1;
    (void)!::write(fd, "part", 4);
    ::sleep(30);
    return 0;
  });
  // Waiting for the four bytes matters: an empty file does not count as created, so without them
  // the cycles below would find nothing whether or not the file is open.
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(file) && fs::file_size(file) == 4; }));
  // The second cycle shows that a held-back file is not taken as known. If it were, it would never
  // be reported once closed.
  for (int cycle = 0; cycle < 2; ++cycle) {
    entry.TakeSnapshot(kCreate, *list_);
    std::vector<CKorvFileStatus> hits;
    FindCreated(entry, hits, *list_, ctx_);
    EXPECT_TRUE(hits.empty()) << cycle;
  }
  // On Linux 11 is EAGAIN, which a lease request returns while another open of the file conflicts
  // with it.
  EXPECT_NE(DebugLog().find("Try Open[" + file.string() + "] error.code=11"), std::string::npos) << DebugLog();
  ::kill(child.pid, SIGKILL);
  // Once the child is reaped its descriptor is closed, so the next snapshot cannot still meet the
  // open file.
  korv::test::WaitChild(child);
  entry.TakeSnapshot(kCreate, *list_);
  std::vector<CKorvFileStatus> hits;
  FindCreated(entry, hits, *list_, ctx_);
  EXPECT_EQ(Paths(hits), Strings{"slow.dat"});
}

TEST_F(SearchTest, StabilityByUnchangedSizeWhereNoLeaseCanBeTaken) {
  WriteDat("[g]\nFileCount=0\n");
  Load();
  // In milliseconds. The child's writer appends after 100, so the file grows inside the first wait
  // of 300.
  list_->m_nTryOpenInterval = 300;
  // A folder every user can reach.
  std::string dir = "/tmp/fmonleaseXXXXXX";
  ASSERT_TRUE(::mkdtemp(dir.data()));
  ::chmod(dir.c_str(), 0755);
  const fs::path file = fs::path(dir) / "owned.dat";
  Write(file, "x");
  ::chmod(file.c_str(), 0666);
  // An unprivileged process cannot lease a file it does not own: the test
  // falls back to watching size and time.
  auto child = korv::test::ForkChild([&] {
    // The group goes first, because after setuid the process may no longer change it. 10 lies
    // outside the results 0 to 3 returned below.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
      (void)!::write(fd, "more", 4);
      ::close(fd);
    });
    const bool growing = IsFileStable(file.string(), *list_, ctx_);
    // The append must be over before the second check, which expects a file at rest.
    writer.join();
    const bool still = IsFileStable(file.string(), *list_, ctx_);
    // Packs both answers into the exit code. The expected 2 means not stable while growing, stable
    // afterwards.
    return (growing ? 1 : 0) + (still ? 2 : 0);
  });
  const int rc = korv::test::WaitChild(child);
  // Removed before the skip, so the folder goes away on either path.
  fs::remove_all(dir);
  if (rc == 10) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(rc, 2);
}

TEST_F(SearchTest, ContentFilterWords) {
  WriteDat("[g]\nFileCount=0\n");
  Load();
  Write(Watch() / "log.txt", "info line\nFATAL: disk\n");
  Write(Watch() / "data.csv", "nothing\n");
  CKorvFileStatus st;
  st.path = (Watch() / "log.txt").string();
  // Words are separated by commas. With false one of them is enough; with true all must occur, so
  // the missing ERROR fails the next check although FATAL is there.
  EXPECT_TRUE(st.isMatchFilter("ERROR,FATAL", false, Group(0)));
  EXPECT_FALSE(st.isMatchFilter("ERROR,FATAL", true, Group(0)));
  EXPECT_TRUE(st.isMatchFilter("FATAL,info", true, Group(0)));
  EXPECT_FALSE(st.isMatchFilter("fatal", false, Group(0)));  // case counts
  EXPECT_TRUE(st.isMatchFilter("", true, Group(0)));
  st.path = (Watch() / "data.csv").string();
  EXPECT_TRUE(st.isMatchFilter("ERROR", false, Group(0)));  // only .txt files are filtered
  st.path = (Watch() / "gone.txt").string();
  EXPECT_TRUE(st.isMatchFilter("ERROR", false, Group(0)));  // unreadable: matches
  // A link planted in place of the file is not read through.
  Write(Install() / "secret.txt", "FATAL");
  fs::create_symlink(Install() / "secret.txt", Watch() / "planted.txt");
  st.path = (Watch() / "planted.txt").string();
  EXPECT_TRUE(st.isMatchFilter("FATAL", true, Group(0)));
  // 40 is ELOOP on Linux, the error for opening a link with O_NOFOLLOW. The match above proves
  // little by itself, since an unreadable file matches too and the link's target holds the word;
  // this line shows the link was refused.
  EXPECT_NE(DebugLog().find("[CKorvFileStatus::isMatchFilter] File[" + st.path + "] I/O error! code=40"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(Install() / "temp"));
}

TEST_F(SearchTest, EmbeddedCommandsNeedTheirProgramAllowed) {
  korv::montest::QueueStandIn queue;
  fs::copy_file(korv::test::BuiltProgram("korvmon_argvrecorder"), Install() / "program" / "job");
  fs::copy_file(korv::test::BuiltProgram("korvmon_argvrecorder"), Install() / "program" / "lampmancmd");
  WriteDat("[g]\nFileCount=0\n");
  Load();
  const fs::path f = Watch() / "cmd.txt";
  // Three well-formed commands, then an open quote, brackets in the wrong order and an empty
  // command. The malformed ones must produce no request.
  Write(f,
        "x _$Command_Execution[job.exe a;$(id) \"two words\" ~KorvInstPath~/x] y\n"
        "_$Command_Execution[lampmancmd -a on]\n"
        "_$Command_Execution[other arg]\n"
        "_$Command_Execution[\"job unterminated]\n"
        "_$Command_Execution]x[\n"
        "_$Command_Execution[]\n");
  // An empty permission section allows nothing but the lamp command.
  Group().ContentCheck(f.string());
  ASSERT_TRUE(queue.WaitCount(1));
  auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].argv, (Strings{fs::canonical(Install() / "program" / "lampmancmd").string(), "-a", "on"}));
  EXPECT_NE(DebugLog().find("[FMonGroup_ContentCmdExec] Cmd[job.exe] not permited."), std::string::npos);
  // The permission is looked up under the name with .exe added, so "other" is reported as
  // other.exe.
  EXPECT_NE(DebugLog().find("[FMonGroup_ContentCmdExec] Cmd[other.exe] not permited."), std::string::npos);
  const std::string proto = ReadUtf8(Install() / "log" / "Protocolhdr.log");
  EXPECT_NE(proto.find("実行できないコマンドです。コマンド名：other arg"), std::string::npos);

  // No Load follows, so the next ContentCheck must read the permission afresh.
  ASSERT_TRUE(korv::profile::WriteString((Install() / "program" / "korvane.ini").string(), "AllowCommandExecution",
                                         "job.exe", "1"));
  Group().ContentCheck(f.string());
  // The lamp command of the first check is still in the queue; the second check adds job and the
  // lamp command again, in file order, so job is at index 1.
  ASSERT_TRUE(queue.WaitCount(3));
  cmds = queue.Commands();
  EXPECT_EQ(cmds[1].tag, "CommandExecution");
  EXPECT_EQ(cmds[1].flag, 1);
  // job.exe resolves to the program file "job". The quoted pair becomes one argument without its
  // quotes, $(id) stays plain text, and the installation path is filled in.
  EXPECT_EQ(cmds[1].argv, (Strings{fs::canonical(Install() / "program" / "job").string(), "a;$(id)", "two words",
                                   Install().string() + "/x"}));
  EXPECT_EQ(cmds.size(), 3u);
  EXPECT_NE(ReadUtf8(Install() / "log" / "Protocolhdr.log").find("_$Command_Execution["), std::string::npos);
}

TEST_F(SearchTest, DeleteAfterDetectSparesReadOnlyFilesAndLinks) {
  WriteDat("[g]\nFileCount=0\n");
  Load();  // the service's logs
  Write(Watch() / "a.txt", "a");
  // Linux lets a file be removed whatever its own mode, as long as the folder is writable. Sparing
  // this one therefore takes an explicit check.
  Write(Watch() / "ro.txt", "r");
  ::chmod((Watch() / "ro.txt").c_str(), 0444);
  Write(Install() / "target.txt", "t");
  fs::create_symlink(Install() / "target.txt", Watch() / "l.txt");
  std::vector<CKorvFileStatus> hits(3);
  hits[0].path = (Watch() / "a.txt").string();
  hits[1].path = (Watch() / "ro.txt").string();
  hits[2].path = (Watch() / "l.txt").string();
  DeleteDetectedFiles(hits, "grp", ctx_);
  EXPECT_FALSE(fs::exists(Watch() / "a.txt"));
  EXPECT_TRUE(fs::exists(Watch() / "ro.txt"));
  EXPECT_TRUE(fs::exists(Install() / "target.txt"));
  // Each file named: the one deleted, and why the others stay.
  const std::string op = OpLog();
  EXPECT_NE(op.find("420-I [grp] 検出したファイルを削除しました。ファイル名=" + hits[0].path), std::string::npos) << op;
  EXPECT_NE(op.find("421-E [grp] 検出したファイルを削除できませんでした。ファイル名=" + hits[1].path + " (読み取り専用です)"),
            std::string::npos)
      << op;
  EXPECT_NE(op.find("ファイル名=" + hits[2].path + " (通常のファイルではありません)"), std::string::npos) << op;
}

}  // namespace

// A detected file swapped for a FIFO after the stability test: every reader
// of detected files gives up at once with a log line (the FIFO has no
// writer, so a blocking open would wait forever), and the next file is read.
TEST_F(SearchTest, FifoSwappedInForADetectedFileNeverBlocksTheGroup) {
  korv::montest::QueueStandIn queue;
  fs::copy_file(korv::test::BuiltProgram("korvmon_argvrecorder"), Install() / "program" / "lampmancmd");
  WriteDat("[g]\nFileCount=0\n");
  Load();
  const fs::path fifo = Watch() / "swapped.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path next = Watch() / "next.txt";
  Write(next, "FATAL\n_$Command_Execution[lampmancmd -a on]\n");
  struct Reader {
    const char* name;
    std::function<void(const std::string&)> read;
  };
  // One status shared by the readers through reference captures. That works because each reader
  // has finished before the next starts.
  CKorvFileStatus st;
  const std::vector<Reader> readers = {
      {"content filter", [&](const std::string& p) { st.path = p; (void)st.isMatchFilter("FATAL", false, Group()); }},
      {"embedded commands", [&](const std::string& p) { Group().ContentCheck(p); }},
      {"values", [&](const std::string& p) {
         st.path = p;
         st.values.assign(1, CKorvMonValue{});
         st.values[0].key = "FATAL";
         (void)st.ExtractMonValue(Group());
       }},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    // The async policy is needed: a deferred task would not start until waited for, and wait_for
    // would report it as deferred, not ready.
    auto done = std::async(std::launch::async, [&] { r.read(fifo.string()); });
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Free the stuck reader so the test fails instead of hanging.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // A non-fatal failure, so the wait and the close below still run. The future's destructor
      // also waits for the task, so leaving early with the reader stuck would hang the test.
      ADD_FAILURE() << "blocked on the FIFO";
      done.wait();
      // Opening a FIFO for writing without blocking fails when nobody is reading, so there may be
      // no descriptor to close.
      if (w >= 0) ::close(w);
    }
    EXPECT_TRUE(fs::is_empty(Install() / "temp"));
  }
  EXPECT_NE(DebugLog().find("File[" + fifo.string() + "] I/O error! code=22"), std::string::npos) << DebugLog();
  // The group goes on with the next file.
  st.path = next.string();
  EXPECT_TRUE(st.isMatchFilter("FATAL", true, Group()));
  Group().ContentCheck(next.string());
  // An unreadable file would also match the filter above, so the queued lamp command is the proof
  // that next.txt was really read.
  EXPECT_TRUE(queue.WaitCount(1));
}
