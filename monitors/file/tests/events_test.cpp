// File events to hits through a whole check cycle: the snapshot, the search
// of the group's type, the operation-log message, the FileMon record, the
// notification gate (hold list, calendar, schedule) and the mail request
// that reaches the command queue.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "Kvfilemon.h"
#include "fileholdlib.h"
#include "fmon_fixture.h"
#include "korvmon/frame.h"
#include "queue_standin.h"

using namespace korv::filemon;
using fmontest::FileMonTest;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Each test runs the monitor's check in-process in one order: write FileMon.dat, load the group
// list, take a snapshot, change the watched folder, run a cycle. The snapshot is the baseline, so
// a file present before it is not news to a creation search. A QueueStandIn is set up before the
// cycle so that it can collect the mail requests the cycle sends.
class EventsTest : public FileMonTest {
 protected:
  void SetUp() override {
    FileMonTest::SetUp();
    // The message is a single line with a fixed prefix, because Mailed finds the file name by
    // cutting off "hit ".
    Custom("FlmonMAIL", "mail.txt", "hit ~FMonFile~\n");
  }
  // One group of the given type watching Watch() with a mail request.
  void Group1(int type, const std::string& entryFlags, const std::string& extra = "") {
    // entryFlags continues the MonFile0 value, so it starts with the delete flag and the pattern.
    // extra lands after the mail keys, still inside [g], and can add keys for the group's type.
    WriteDat("[g]\nId=ev\nFileMonType=" + std::to_string(type) + "\nFileCount=1\nMonFile0=520," + entryFlags +
             "\nUseMail=1\nMailAddr=ops@example.org\n" + extra);
    Load();
    // Taken before the caller makes its changes; a file written earlier is the old state that
    // updates and deletions are measured against.
    for (auto& e : Group().m_entries) e->TakeSnapshot(type, *list_);
  }
  // One cycle; the paths of its FileMon records (relative to Watch()).
  std::set<std::string> Cycle() {
    CKorvRecord record("FileMon", {}, korv::stats::MonitorRecordField);
    // The groups run through Cycle have no deadline type; the deadline test calls CheckCycle
    // itself and starts this flag as false.
    bool deadlineHandled = true;
    // Record rows pile up over the cycles of a test, so only those past this count belong to the
    // current one. This relies on Records returning the older rows first.
    const size_t before = Records("FileMon").size();
    CheckCycle(Group(), record, deadlineHandled, false);
    std::set<std::string> out;
    const auto rows = Records("FileMon");
    for (size_t i = before; i < rows.size(); ++i) {
      std::string p = rows[i].back();
      const std::string root = Watch().string() + "/";
      // The last column holds the full path; "<install>/watch/d/e.txt" becomes "d/e.txt", while a
      // path outside the watched folder is kept whole. The result is a set, so row order does not
      // matter and a file recorded twice would show once.
      if (p.rfind(root, 0) == 0) p.erase(0, root.size());
      out.insert(p);
    }
    return out;
  }
  // The files named by the mail requests so far (their message's first line).
  std::set<std::string> Mailed(QueueStandIn& q) {
    std::set<std::string> out;
    for (auto& c : q.Commands()) {
      if (c.tag != "Dialcmd") continue;
      // The -fm option names the message file, which is in CP932. Its text "hit a.txt\r\n" is cut
      // at the CR to "hit a.txt", and dropping four characters leaves "a.txt".
      std::string body = ReadUtf8(OptionValue(c.argv, "-fm"));
      body = body.substr(0, body.find('\r'));
      if (body.rfind("hit ", 0) == 0) out.insert(body.substr(4));
    }
    return out;
  }
};

using Set = std::set<std::string>;

// Each case runs its before step, loads and snapshots, runs its event, then compares one cycle's
// records and mails with the expected hits. A second cycle must be empty, which proves that the
// first one took the changes into the baseline.
TEST_F(EventsTest, TableOfEventsToHits) {
  // The three entries differ in one setting each: the leading 1 in allDelete turns on deletion
  // after detection, and the trailing 1 in allSub takes in the sub-folders.
  const std::string all = "0," + (Watch() / "*.*").string() + ",0";
  const std::string allSub = "0," + (Watch() / "*.*").string() + ",0,,,,1";
  const std::string allDelete = "1," + (Watch() / "*.*").string() + ",0";
  struct Case {
    const char* name;
    int type;
    std::string entry;
    std::function<void(const fs::path&)> before;  // before the first snapshot
    std::function<void(const fs::path&)> event;
    Set hits;
    std::function<void(const fs::path&)> check;
  } cases[] = {
      {"created", kCreate, all, {}, [](const fs::path& w) { Write(w / "a.txt", "a"); }, {"a.txt"}, {}},
      {"created empty file waits for content", kCreate, all, {}, [](const fs::path& w) { Write(w / "z.txt", ""); },
       {}, {}},
      {"created hidden, link, shortcut, folder", kCreate, all, [](const fs::path& w) { Write(w / "t", "t"); },
       [](const fs::path& w) {
         Write(w / ".hidden.txt", "h");
         // The target was there before the snapshot, so a hit here could only come from the link
         // itself.
         fs::create_symlink(w / "t", w / "link.txt");
         Write(w / "x.LNK", "s");
         fs::create_directories(w / "newdir");
         ::mkfifo((w / "fifo.txt").c_str(), 0600);
       },
       {}, {}},
      {"pattern", kCreate, "0," + (Watch() / "*.CSV").string() + ",0", {},
       [](const fs::path& w) {
         // The pattern is "*.CSV" and the file is lower case: matching ignores case.
         Write(w / "a.csv", "1");
         Write(w / "b.txt", "2");
       },
       {"a.csv"}, {}},
      {"sub-folders only when asked", kCreate, all, {}, [](const fs::path& w) { Write(w / "d/e.txt", "e"); }, {}, {}},
      {"sub-folders", kCreate, allSub, {},
       [](const fs::path& w) {
         Write(w / "d/e.txt", "e");
         Write(w / "d/f/g.txt", "g");
         // This folder is named in ExcludeDir, so its file must not appear although sub-folders
         // are searched.
         Write(w / "skip/h.txt", "h");
         Write(w / "real/i.txt", "i");
         // Through this link i.txt could be reached a second time as via/i.txt; only real/i.txt is
         // expected, so linked folders are not followed.
         fs::create_directory_symlink(w / "real", w / "via");
       },
       {"d/e.txt", "d/f/g.txt", "real/i.txt"}, {}},
      {"update is not creation", kCreate, all, [](const fs::path& w) { Write(w / "u.txt", "1"); },
       [](const fs::path& w) {
         Write(w / "u.txt", "22");
         // Moves the last-write time five seconds ahead, so it differs from the snapshot even when
         // both writes fall within the same clock tick.
         Age(w / "u.txt", 5);
       },
       {}, {}},
      {"updated", kUpdate, all, [](const fs::path& w) { Write(w / "u.txt", "1"); },
       [](const fs::path& w) {
         Write(w / "u.txt", "22");
         Age(w / "u.txt", 5);
         // A new file next to the updated one shows that the update search does not report
         // creations.
         Write(w / "new.txt", "n");
       },
       {"u.txt"}, {}},
      {"updated to zero size", kUpdate, all, [](const fs::path& w) { Write(w / "u.txt", "1"); },
       [](const fs::path& w) {
         // An update to zero bytes counts at once, unlike a newly created empty file, which waits
         // for content.
         Write(w / "u.txt", "");
         Age(w / "u.txt", 5);
       },
       {"u.txt"}, {}},
      {"deleted", kDelete, all,
       [](const fs::path& w) {
         Write(w / "d.txt", "1");
         Write(w / "z.txt", "");
       },
       [](const fs::path& w) {
         fs::remove(w / "d.txt");
         fs::remove(w / "z.txt");
       },
       {"d.txt", "z.txt"}, {}},
      {"created or updated", kCreateOrUpdate, all, [](const fs::path& w) { Write(w / "u.txt", "1"); },
       [](const fs::path& w) {
         Write(w / "u.txt", "22");
         Age(w / "u.txt", 5);
         Write(w / "c.txt", "c");
       },
       {"u.txt", "c.txt"}, {}},
      {"delete after detect", kCreate, allDelete, {},
       [](const fs::path& w) {
         Write(w / "gone.txt", "g");
         Write(w / "ro.txt", "r");
         // Replaces the mode with owner read only, so the file can still be read and reported. On
         // POSIX, removing a file depends on the folder's permissions, not the file's, so it stays
         // only because the monitor itself leaves read-only files alone.
         fs::permissions(w / "ro.txt", fs::perms::owner_read);
       },
       {"gone.txt", "ro.txt"},
       [](const fs::path& w) {
         EXPECT_FALSE(fs::exists(w / "gone.txt"));
         EXPECT_TRUE(fs::exists(w / "ro.txt"));  // read-only files stay
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Watch());
    fs::create_directories(Watch());
    std::error_code ec;  // each case counts its own records
    // With the error code, a Record folder that does not exist yet gives an empty loop instead of
    // an exception.
    for (const auto& e : fs::directory_iterator(Install() / "Record", ec)) fs::remove(e.path());
    // Written before Group1 loads the groups, and set for every case, though only the sub-folder
    // case creates a "skip" folder.
    KeyText("Setting\\FileMon", "ExcludeDir", (Watch() / "skip").string());
    if (c.before) c.before(Watch());
    QueueStandIn queue;
    Group1(c.type, c.entry);
    c.event(Watch());
    EXPECT_EQ(Cycle(), c.hits);
    // Requests can reach the queue after the cycle has returned, so they are waited for before
    // being read; one is expected per hit.
    ASSERT_TRUE(queue.WaitCount(c.hits.size()));
    std::set<std::string> names;
    // Records carry the path but the message carries only the file name, so "d/f/g.txt" is
    // compared as "g.txt".
    for (const auto& h : c.hits) names.insert(fs::path(h).filename().string());
    EXPECT_EQ(Mailed(queue), names);
    // Runs before the second cycle, in which ro.txt is still in the folder and must not be
    // reported again.
    if (c.check) c.check(Watch());
    // The next cycle finds nothing new.
    EXPECT_EQ(Cycle(), Set{});
  }
}

TEST_F(EventsTest, EmptyFileIsReportedOnceItHasContent) {
  QueueStandIn queue;
  Group1(kCreate, "0," + (Watch() / "*.*").string() + ",0");
  Write(Watch() / "late.txt", "");
  // The empty file must not enter the known files here, or the next cycle would see nothing new
  // once it has content.
  EXPECT_EQ(Cycle(), Set{});
  Write(Watch() / "late.txt", "now");
  EXPECT_EQ(Cycle(), Set{"late.txt"});
  EXPECT_NE(OpLog().find("402-I"), std::string::npos) << OpLog();
}

TEST_F(EventsTest, FileOpenForWritingByAnotherProcessIsReportedAfterClose) {
  QueueStandIn queue;
  Group1(kCreate, "0," + (Watch() / "*.*").string() + ",0");
  const fs::path file = Watch() / "w.txt";
  auto child = korv::test::ForkChild([&] {
    // The descriptor is never closed by the child: it stays open through the sleep, which has to
    // outlast both cycles below, until the kill ends the process.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return 1;
    (void)!::write(fd, "part", 4);
    ::sleep(30);
    return 0;
  });
  // Waiting for all four bytes matters: an empty file would be held back for being empty, and the
  // test would pass without the open file having any part in it.
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(file) && fs::file_size(file) == 4; }));
  EXPECT_EQ(Cycle(), Set{});
  EXPECT_EQ(Cycle(), Set{});
  ::kill(child.pid, SIGKILL);
  // Once the child has been reaped its descriptor is surely closed, so the next cycle finds the
  // file free.
  korv::test::WaitChild(child);
  EXPECT_EQ(Cycle(), Set{"w.txt"});
  ASSERT_TRUE(queue.WaitCount(1));
  EXPECT_EQ(Mailed(queue), Set{"w.txt"});
}

// An entry that deletes what it detects, saved by the editor's class, held
// by the hold library and with a content filter: a file is deleted only
// once it was reported, each delete named in the public log; what the hold
// or the filter kept back stays, and the log says so.
TEST_F(EventsTest, DeleteOnDetectTakesOnlyWhatWasReported) {
  const std::string watched = (Watch() / "*.*").string();
  {
    TKorvFileMonGrp g((Install() / "service/lib/FileMon").string());
    g.Id = "del";
    g.FileMonType = kFileMonCreate;
    g.FilterString = "FATAL";
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = watched;
    f->DeleteOnDetect = true;
    g.Files.Add(std::move(f));
    g.UseMail = true;
    g.MailAddr = "ops@example.org";
    g.Save();
  }
  QueueStandIn queue;
  Load();
  ASSERT_EQ(Group().m_entries.size(), 1u);
  // Checks that the flag survived the trip through the saved settings; without it the files would
  // stay for the wrong reason.
  ASSERT_TRUE(Group().m_entries[0]->deleteAfterDetect);
  Group().m_entries[0]->TakeSnapshot(kCreate, *list_);

  // Held (maintenance): recorded, not reported, kept.
  ASSERT_TRUE(KORFilemonHold(watched.c_str(), 0));
  // The text passes the filter, so only the hold can keep this file from being reported.
  Write(Watch() / "held.txt", "FATAL disk\n");
  // A held file is still recorded; the hold stops only the notification and, with it, the
  // deletion.
  EXPECT_EQ(Cycle(), Set{"held.txt"});
  EXPECT_TRUE(fs::exists(Watch() / "held.txt"));
  const std::string held = (Watch() / "held.txt").string();
  EXPECT_NE(OpLog().find("414-I [del] 監視抑止されているため、発信を抑止しました。ファイル名=" + held), std::string::npos)
      << OpLog();
  EXPECT_NE(OpLog().find("422-I [del] 通知しなかったため、検出したファイルを削除しませんでした。ファイル名=" + held),
            std::string::npos)
      << OpLog();

  // Released: the file the filter passes is mailed and deleted, the one it
  // rejects stays.
  ASSERT_TRUE(KORFilemonRelease(watched.c_str(), 0));
  Write(Watch() / "hit.txt", "FATAL fan\n");
  Write(Watch() / "calm.txt", "all fine\n");
  // held.txt is still in the folder and would now pass both hold and filter, but it was detected
  // in the earlier cycle and is not raised again after the release.
  EXPECT_EQ(Cycle(), (Set{"hit.txt", "calm.txt"}));
  ASSERT_TRUE(queue.WaitCount(1));
  EXPECT_EQ(Mailed(queue), Set{"hit.txt"});
  EXPECT_FALSE(fs::exists(Watch() / "hit.txt"));
  EXPECT_TRUE(fs::exists(Watch() / "calm.txt"));
  EXPECT_TRUE(fs::exists(Watch() / "held.txt"));
  const std::string op = OpLog();
  EXPECT_NE(op.find("420-I [del] 検出したファイルを削除しました。ファイル名=" + (Watch() / "hit.txt").string()),
            std::string::npos)
      << op;
  EXPECT_NE(op.find("413-I [del] フィルタ条件に一致しないため、発信を抑止しました。ファイル名=" +
                    (Watch() / "calm.txt").string()),
            std::string::npos)
      << op;
  EXPECT_NE(op.find("422-I [del] 通知しなかったため、検出したファイルを削除しませんでした。ファイル名=" +
                    (Watch() / "calm.txt").string()),
            std::string::npos)
      << op;
  // Counted over both cycles: of the three files only hit.txt was deleted.
  EXPECT_EQ(Count(op, "420-I"), 1u) << op;
  // One request has already arrived; the pause gives an unwanted second one time to show up before
  // the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(queue.Commands().size(), 1u);
}

TEST_F(EventsTest, GateKeepsTheRecordButSendsNoRequest) {
  const fs::path mon = Install() / "service/lib/FileMon";
  std::string hours;
  // Covers hours 0 to 23, so the result does not depend on the time of day the test runs.
  for (int h = 0; h < 24; ++h) hours += std::to_string(h) + "=1\n";
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* message;
  } cases[] = {
      {"hold list",
       [&] {
         WriteCp932(Install() / "service/restfile.dat", "[Restrict_File]\n" + (Watch() / "*.*").string() + "=1\n");
       },
       "414-"},
      // Today is a day off in the default calendar and the schedule holds
      // back every hour of days off.
      {"calendar day off inside the schedule window",
       [&] {
         // All seven weekdays are set alike, here and in the next case, so the outcome does not
         // depend on the day the test runs.
         EXPECT_TRUE(korv::test::OwnCommonCalendar(Install(), "[WeekDay]\r\nWeekDay=1,1,1,1,1,1,1\r\n"));
         WriteCp932(mon / "schfile.000", "[ScheduleWeekDay]\n[ScheduleHoliDay]\n" + hours);
       },
       "406-"},
      // A working day, every hour of working days held back.
      {"time outside the schedule window",
       [&] {
         EXPECT_TRUE(korv::test::OwnCommonCalendar(Install(), "[WeekDay]\r\nWeekDay=0,0,0,0,0,0,0\r\n"));
         WriteCp932(mon / "schfile.000", "[ScheduleWeekDay]\n" + hours + "[ScheduleHoliDay]\n");
       },
       "406-"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Watch());
    fs::create_directories(Watch());
    fs::remove(Install() / "service/restfile.dat");
    fs::remove(mon / "schfile.000");
    // Two cases in a row expect "406-", so a log left over from the first could satisfy the
    // second.
    fs::remove(Install() / "log" / "FlMon.log");
    // The gate files are in place before Load and the cycle. The clean-up above removed the
    // previous case's gate, so one gate is tested at a time.
    c.setup();
    QueueStandIn queue;
    // Written out here instead of through Group1 because the schedule needs ScheduleType=1 in the
    // common section.
    WriteDat("[_$FileMonCmn]\nScheduleType=1\n[g]\nId=ev\nFileMonType=0\nFileCount=1\nMonFile0=520,0," +
             (Watch() / "*.*").string() + ",0\nUseMail=1\nMailAddr=ops@example.org\n");
    Load();
    Group().m_entries[0]->TakeSnapshot(kCreate, *list_);
    Write(Watch() / "a.txt", "a");
    EXPECT_EQ(Cycle(), Set{"a.txt"});
    EXPECT_NE(OpLog().find(c.message), std::string::npos) << OpLog();
    EXPECT_EQ(OpLog().find("407-"), std::string::npos);
    // An absence can only be checked after a wait, since a request may arrive late.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(queue.Commands().empty());
  }
  // Without a gate the same hit is mailed.
  fs::remove_all(Watch());
  // This control run shows that the empty queues above come from the gates and not from a mail
  // path that never sends.
  fs::create_directories(Watch());
  fs::remove(Install() / "service/restfile.dat");
  fs::remove(mon / "schfile.000");
  QueueStandIn queue;
  Group1(kCreate, "0," + (Watch() / "*.*").string() + ",0");
  Write(Watch() / "a.txt", "a");
  EXPECT_EQ(Cycle(), Set{"a.txt"});
  ASSERT_TRUE(queue.WaitCount(1));
}

TEST_F(EventsTest, DeadlineGroupReportsAMissingFile) {
  QueueStandIn queue;
  Group1(kDeadline, "0," + (Watch() / "*.rep").string() + ",0", "FileArrived=0\nArriveExpType=5\n");
  CKorvRecord record("FileMon", {}, korv::stats::MonitorRecordField);
  // Starts as false so that the check is still due. The same flag and record go into both calls,
  // so the second call sees what the first left in them.
  bool handled = false;
  CheckCycle(Group(), record, handled, false);
  auto rows = Records("FileMon");
  ASSERT_EQ(rows.size(), 1u);
  // There is no file to name, so the record carries the watched pattern itself.
  EXPECT_EQ(rows[0].back(), Watch().string() + "/*.rep");
  EXPECT_NE(OpLog().find("405-"), std::string::npos);
  ASSERT_TRUE(queue.WaitCount(1));
  // A file that arrives is no late file.
  Write(Watch() / "x.rep", "r");
  CheckCycle(Group(), record, handled, false);
  // The count stays at one: the arrived file adds no row of its own.
  EXPECT_EQ(Records("FileMon").size(), 1u);
}

}  // namespace
