// Received messages: names, the index, confirmation and deletion, the list
// filters and the named lock across processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/deskmsg.h"
#include "desktop/desktrashlist.h"
#include "desktop/dtopregdat.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using namespace korv::desktop;
namespace profile = korv::profile;

namespace {
// Gives each test its own install folder with the agent's registry values and message folders. The
// tests share the process-wide settings in TKorvDtopRegDat, so these are cleared both before and
// after a test.
class DeskMsg : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // Load does nothing while the settings count as loaded, so without this the paths of an
    // earlier test's install would stay in use.
    TKorvDtopRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvDtopRegDat dat;
    dat.Load();
    box_ = TKorvDtopRegDat::GetMsgBoxDir();
    att_ = box_ + "/AttFiles";
  }
  void TearDown() override {
    TKorvDtopRegDat::Reset();
    KorvTest::TearDown();
  }
  void Put(const std::string& name, const std::string& text = "x") {
    korv::test::WriteFileBytes(att_ + "/" + name, text);
  }
  // An index entry as the watch thread writes it.
  void Index(const std::string& section, const std::string& name, const std::string& value = "0") {
    ASSERT_TRUE(profile::WriteString(att_ + "/RecvMsg.ini", section, name, value));
  }
  // Builds a data file name: HOST_A, 20261219 and 90000 give HOST_A_20261219_090000_1_2_3.dat. The
  // time is padded to six digits.
  static std::string Name(const std::string& section, int date, int time, const std::string& ext = ".dat") {
    char buf[64];
    std::snprintf(buf, sizeof buf, "_%08d_%06d_1_2_3", date, time);
    return section + buf + ext;
  }
  std::string box_, att_;
};
}  // namespace

TEST_F(DeskMsg, NamesCarrySectionDateTimeAndState) {
  // The section may hold underscores itself, as HOST_A does, so the fixed fields are found from
  // the right. A name without a section still yields its time but no date. The state comes from
  // the extension, and .TLD in capitals does not count as confirmed.
  struct Row {
    std::string name;
    std::string section, date, time;
    bool confirmed;
  } rows[] = {
      {"HOST_A_20261219_101500_1_2_3.dat", "HOST_A", "20261219", "101500", false},
      {"HOST_A_20261219_101500_1_2_3.tld", "HOST_A", "20261219", "101500", true},
      {"HOST_A_20261219_101500_1_2_3.TLD", "HOST_A", "20261219", "101500", false},
      {"20261219_101500_1_2_3.dat", "", "", "101500", false},
      {"srv_20261219_101500_a_b_c", "srv", "20261219", "101500", false},
  };
  TKorvDeskTopMsgList list(box_);
  for (const auto& r : rows) {
    TKorvDeskTopMsg m(r.name, &list);
    m.AnalyzeDataFile();
    EXPECT_EQ(m.Section, r.section) << r.name;
    EXPECT_EQ(m.Date, r.date) << r.name;
    EXPECT_EQ(m.Time, r.time) << r.name;
    EXPECT_EQ(m.Confirmed, r.confirmed) << r.name;
  }
}

TEST_F(DeskMsg, LoadAllTakesWellFormedKeysAndCounts) {
  Index("HOST_A", Name("HOST_A", 20261219, 101500));
  Index("host_a", Name("HOST_A", 20261218, 90000, ".tld"), "1");  // the section's case does not matter
  Index("HOST_B", Name("HOST_A", 20261219, 101501));               // another section: dropped
  Index("HOST_B", "20261219_101500_1_2_3.dat");                   // too few fields: dropped
  Index("HOST_B", "..");                                           // no file name: dropped
  TKorvDeskTopMsgList list(box_);
  list.LoadAll();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.MsgCount, 2);
  // The .tld entry counts as confirmed, which leaves one.
  EXPECT_EQ(list.UnconfirmedCount, 1);
  TKorvDeskTopEnv env;
  env.Load();
  list.LoadFileNameList(env);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0]->Date, "20261218");  // oldest first
  // Hiding confirmed messages takes the .tld entry out of the list and leaves the .dat one.
  env.Display.DispConfMsg = false;
  list.Filter_ByConfirm(env);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_FALSE(list[0]->Confirmed);
  EXPECT_EQ(list.MsgCount, 2);  // the counts keep covering the index

  // An empty or missing index gives an empty list.
  fs::remove(att_ + "/RecvMsg.ini");
  // A second LoadAll replaces the earlier content and counts instead of adding to them.
  list.LoadAll();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.MsgCount, 0);
}

TEST_F(DeskMsg, ConfirmationInOneProcessIsSeenByAnother) {
  const std::string name = Name("HOST_A", 20261219, 101500);
  Put(name, "[Common]\r\nSender=s\r\n");
  Index("HOST_A", name);
  auto child = korv::test::ForkChild([&] {
    // The forked child inherits the parent's loaded settings, so they are cleared to make Load
    // read the registry again.
    TKorvDtopRegDat::Reset();
    TKorvDtopRegDat d;
    d.Load();
    TKorvDeskTopMsgList list(TKorvDtopRegDat::GetMsgBoxDir());
    list.LoadAll();
    // The exit code tells the parent what went wrong: 2 for a list without exactly one entry, 3
    // for a wrong state after confirming.
    if (list.Count() != 1) return 2;
    list[0]->MsgConfirm();
    return list.UnconfirmedCount == 0 && list[0]->Confirmed ? 0 : 3;
  });
  ASSERT_EQ(korv::test::WaitChild(child), 0);
  const std::string confirmed = Name("HOST_A", 20261219, 101500, ".tld");
  // Confirming renames the data file from .dat to .tld and renames the index key with it, whose
  // value becomes 1.
  EXPECT_FALSE(fs::exists(att_ + "/" + name));
  EXPECT_TRUE(fs::exists(att_ + "/" + confirmed));
  EXPECT_EQ(profile::KeyNames(att_ + "/RecvMsg.ini", "HOST_A"), std::vector<std::string>{confirmed});
  EXPECT_EQ(profile::ReadString(att_ + "/RecvMsg.ini", "HOST_A", confirmed, ""), "1");
  // A list built in the parent afterwards has to see the child's change through the files alone.
  TKorvDeskTopMsgList list(box_);
  list.LoadAll();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_TRUE(list[0]->Confirmed);
  EXPECT_EQ(list.UnconfirmedCount, 0);

  // A data file that is gone cannot be confirmed and nothing changes.
  const std::string lost = Name("HOST_A", 20261219, 101600);
  Index("HOST_A", lost);
  TKorvDeskTopMsg m(lost, &list);
  m.AnalyzeDataFile();
  m.MsgConfirm();  // the rename fails but the old file is not there either
  // The flag alone is checked here: it ends true although no data file was ever written under this
  // name.
  EXPECT_TRUE(m.Confirmed);
}

TEST_F(DeskMsg, DeleteRemovesAttachedFilesButNothingOutside) {
  const std::string name = Name("HOST_A", 20261219, 101500);
  const fs::path outside = Install() / "keep.txt";
  korv::test::WriteFileBytes(outside, "keep");
  // The link lies inside AttFiles but points outside, so deletion has to remove the link and leave
  // its target.
  fs::create_symlink(outside, att_ + "/link.txt");
  // Frame_0 and Frame_1 differ, apart from the image name, only in the fifth field: with 0 the
  // image is deleted with the message, with 1 it stays. The names that climb out use both kinds of
  // slash, and BmpFile is an absolute path.
  Put(name,
      "[PatoLamp]\r\nPlampMessage=lamp.txt\r\nFrame_0=1,0,0,0,0,pic.bmp\r\nFrame_1=1,0,0,0,1,kept.bmp\r\n"
      "Frame_2=1,0,0,0,0,../keep.txt\r\n[Desktop]\r\nBmpFile=" + outside.string() +
          "\r\nCaptureImage=link.txt\r\n[Sound]\r\nWavFileType=1\r\nWavFile=ftp.wav\r\n"
          "[ReadMessage]\r\nReadMsg=..\\keep.txt\r\n");
  for (const char* f : {"lamp.txt", "pic.bmp", "kept.bmp", "ftp.wav"}) Put(f);
  Index("HOST_A", name);
  TKorvDeskTopMsgList list(box_);
  list.LoadAll();
  ASSERT_EQ(list.Count(), 1);
  TKorvDeskTopMsg* m = list[0];
  EXPECT_TRUE(m->MsgDelete());
  // The message object can still be read after MsgDelete. An accepted plain name has become a full
  // path under AttFiles, while a refused one is empty.
  EXPECT_EQ(m->PlampMessage, att_ + "/lamp.txt");
  EXPECT_EQ(m->WavFile, "ftp.wav");  // fetched by FTP: stays as written
  EXPECT_EQ(m->BmpFile, "");         // absolute: counts as absent
  EXPECT_EQ(m->ReadMsg, "");
  for (const char* f : {"lamp.txt", "pic.bmp"}) EXPECT_FALSE(fs::exists(att_ + "/" + f)) << f;
  EXPECT_TRUE(fs::exists(att_ + "/kept.bmp"));
  EXPECT_TRUE(fs::exists(att_ + "/ftp.wav"));
  // symlink_status asks about the link, whereas a plain exists would follow it to the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(att_ + "/link.txt")));  // the link itself
  // The file outside was named three ways, by ../, by its absolute path and through the link, and
  // must keep its content.
  EXPECT_EQ(korv::test::ReadFileBytes(outside), "keep");
  EXPECT_FALSE(fs::exists(att_ + "/" + name));
  EXPECT_TRUE(profile::KeyNames(att_ + "/RecvMsg.ini", "HOST_A").empty());
  // The refused names are logged in the agent's log folder.
  const std::string log = korv::test::ReadFileBytes(TKorvDtopRegDat::GetLogDir() + "/deskconsole.log");
  EXPECT_NE(log.find("[Error!] TKorvDeskTopMsg::Load(): BmpFile is no plain file name"), std::string::npos) << log;
}

TEST_F(DeskMsg, FiltersByCountAndRemoveAll) {
  auto fill = [&](TKorvDeskTopMsgList& list, int n) {
    for (int i = 0; i < n; ++i) {
      // Each date holds 100 messages, so number 150 gets 20260102 and time 000050.
      auto m = std::make_unique<TKorvDeskTopMsg>(Name("H", 20260101 + i / 100, i % 100), &list);
      m->AnalyzeDataFile();
      list.Add(std::move(m));
    }
  };
  // Positions count from the newest message, which is 1. Of 250 messages, 1 to 100 are numbers 150
  // to 249, so the times run from 000050 on one day to 000049 on the next. Of 10 messages, 3 to 5
  // are numbers 5 to 7. With 80 messages and a limit of 100 everything stays.
  struct Row {
    int n, end, start;
    int count;
    std::string firstTime, lastTime;  // of the kept ones
  } rows[] = {
      {250, 100, 1, 100, "000050", "000049"},
      {80, 100, 1, 80, "000000", "000079"},
      {10, 5, 3, 3, "000005", "000007"},
  };
  for (const auto& r : rows) {
    TKorvDeskTopMsgList list(box_);
    fill(list, r.n);
    list.Filter_ByCount(r.end, r.start);
    ASSERT_EQ(list.Count(), r.count) << r.n;
    EXPECT_EQ(list[0]->Time, r.firstTime) << r.n;
    EXPECT_EQ(list[list.Count() - 1]->Time, r.lastTime) << r.n;
  }

  // Only confirmed messages not newer than the reference; the reference too.
  TKorvDeskTopMsgList list(box_);
  for (int i = 0; i < 6; ++i) {
    // Odd numbers are confirmed, so 1, 3 and 5 are candidates for removal.
    const std::string n = Name("H", 20260101, i, i % 2 ? ".tld" : ".dat");
    Put(n);
    Index("H", n, i % 2 ? "1" : "0");
  }
  list.LoadAll();
  list.SortMsgList();
  ASSERT_EQ(list.Count(), 6);
  TKorvDeskTopMsg ref;
  // A copy, so the reference stays valid when list[3] itself is removed.
  ref.Assign(*list[3]);  // time 3, confirmed
  list.RemoveAllMsg(3, &ref);
  std::vector<std::string> left;
  for (int i = 0; i < list.Count(); ++i) left.push_back(list[i]->Time);
  // 1 and 3 are gone. 5 is confirmed but newer than the reference, and 0, 2 and 4 are unconfirmed.
  EXPECT_EQ(left, (std::vector<std::string>{"000000", "000002", "000004", "000005"}));
  EXPECT_FALSE(fs::exists(att_ + "/" + Name("H", 20260101, 3, ".tld")));
  EXPECT_TRUE(fs::exists(att_ + "/" + Name("H", 20260101, 5, ".tld")));
  // The count follows the removals, from 6 down to 4.
  EXPECT_EQ(list.MsgCount, 4);

  // The console ending stops the loop before the next message.
  list.RemoveAllMsg(0, nullptr, [] { return true; });
  EXPECT_EQ(list.Count(), 4);
}

TEST_F(DeskMsg, SortFailureKeepsTheOrder) {
  TKorvDeskTopMsgList list(box_);
  // The middle date is not a number, which makes the sort throw. The outer two are in the wrong
  // order, so a sort that did its work would have something to move.
  for (const char* n : {"H_20260102_000000_1_2_3.dat", "H_2026x101_000000_1_2_3.dat", "H_20260101_000000_1_2_3.dat"}) {
    auto m = std::make_unique<TKorvDeskTopMsg>(n, &list);
    m->AnalyzeDataFile();
    list.Add(std::move(m));
  }
  EXPECT_ANY_THROW(list.SortMsgList());
  ASSERT_EQ(list.Count(), 3);
  // The unreadable entry is still in the middle and no message was lost.
  EXPECT_EQ(list[1]->Date, "2026x101");
}

TEST_F(DeskMsg, LockOfAKilledHolderIsFreeAtOnceAndALiveOneAfterTheLimit) {
  // The child sends one byte through this pipe once it holds the lock, so the parent does not try
  // before that.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  auto holder = korv::test::ForkChild([&] {
    TKorvSemaphore s(kRecvIniLock, 10, true);
    if (!s.Lock() || !s.Held()) return 2;
    (void)::write(ready[1], "x", 1);
    ::pause();
    return 0;
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(holder.pid, SIGKILL);
  // Waiting for the child makes sure it is really dead before the clock starts.
  korv::test::WaitChild(holder);
  auto t0 = std::chrono::steady_clock::now();
  {
    TKorvSemaphore s(kRecvIniLock, 10, true);
    EXPECT_TRUE(s.Lock());
    EXPECT_TRUE(s.Held());
  }
  // Far below the limit of 10 seconds: the lock has to come free with its holder's death and not
  // by waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

  // This holder sleeps for 15 seconds, longer than the waits of 10 and 1 seconds below together,
  // so it holds the lock through both.
  auto alive = korv::test::ForkChild([&] {
    TKorvSemaphore s(kMsgListLock, 10, true);
    if (!s.Lock()) return 2;
    (void)::write(ready[1], "x", 1);
    ::sleep(15);
    return 0;
  });
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  t0 = std::chrono::steady_clock::now();
  TKorvSemaphore s(kMsgListLock, 10, true);
  // With true as the last argument Lock succeeds even when the time runs out. Held is what tells
  // whether the lock was really taken.
  EXPECT_TRUE(s.Lock());
  EXPECT_FALSE(s.Held());  // went on without it
  // One second of slack below the limit of 10 allows for rounding in the wait.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(9));
  // With false as the last argument the same timeout makes Lock fail.
  TKorvSemaphore strict(kMsgListLock, 1, false);
  EXPECT_FALSE(strict.Lock());
  ::kill(alive.pid, SIGKILL);
  korv::test::WaitChild(alive);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(DeskMsg, TrashListTakesOnlyTheAgentsFiles) {
  const std::string inside = att_ + "/old.wav";
  Put("old.wav");
  EXPECT_TRUE(KorDtpTrashFile(inside.c_str(), 3));
  const std::string agent = TKorvDtopRegDat::GetInstallDir();
  // This file was never created: a path in the Temp folder is accepted without the file being
  // there.
  EXPECT_TRUE(KorDtpTrashFile((agent + "/Temp/t.txt").c_str(), 3));
  // Makes a path that begins inside AttFiles but leads out through a linked folder, which a
  // comparison of the text alone would let pass.
  fs::create_symlink("/etc", att_ + "/etc");
  // Refused are a path outside the agent, a climb with .., the way through the link, a program
  // file, a relative path and the folder itself.
  for (const std::string& bad : {std::string("/etc/passwd"), att_ + "/../x", att_ + "/etc/passwd",
                                 agent + "/Program/kobj", std::string("relative.txt"), att_})
    EXPECT_FALSE(KorDtpTrashFile(bad.c_str(), 3)) << bad;
  // The list holds the two accepted paths in the order they were added and no trace of the refused
  // ones.
  EXPECT_EQ(profile::KeyNames(att_ + "/Trash.dat", "TrashList"),
            (std::vector<std::string>{inside, agent + "/Temp/t.txt"}));
  // A new entry starts with the full number of deletion attempts as its value; a missing entry
  // would read as 0.
  EXPECT_EQ(profile::ReadInt(att_ + "/Trash.dat", "TrashList", inside, 0), DESKSHELL_TRASH_ATTEMPTS);
}
