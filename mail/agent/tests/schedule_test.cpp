// Send conditions, due times, the schedule file and the send-error retry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "agent/agent.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "logcore.h"

namespace fs = std::filesystem;
using namespace korv::agent;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// Checks how send conditions are parsed, which due times follow from them and how a schedule
// record is laid out in bytes, then runs the agent's functions on real files in a test
// installation. The plain tests build times with T and compare them with Same. The Schedule tests
// put mails with a condition line into the waiting box, run a pass and read the result from the
// OutBox, the trash, the schedule file and the log. Two of them rewrite bytes of the schedule file
// to set a stored time back, since a test cannot wait for the clock.
TimeRec T(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  // Noon is far enough from midnight that a daylight saving shift made by mktime cannot move the
  // date and so give the wrong weekday.
  tm.tm_hour = 12;
  // Called for its side effect: it fills tm_wday from the date. Hour and minute go into the result
  // as given.
  std::mktime(&tm);
  return {tm.tm_wday, y, mo, d, h, mi};
}

bool Same(const TimeRec& a, const TimeRec& b) {
  // The weekday is left out, so a match proves the date and the minute but says nothing about
  // wday.
  return a.year == b.year && a.mon == b.mon && a.day == b.day && a.hour == b.hour && a.min == b.min;
}

TEST(SendCondition, GrammarAndRanges) {
  struct Case {
    const char* line;
    // rc 0 means accepted and 2 rejected. The kind -1 of a rejected line is only a filler, as the
    // loop compares kinds for rc 0 alone.
    int rc, kind;
  } cases[] = {
      {"_$WaitingForSchedule_Only[2024/02/29/10/00]", 0, 0}, {"_$WaitingForSchedule_Only[2023/02/29/10/00]", 2, -1},
      {"_$WaitingForSchedule_Only[1998/08/01/10/00]", 2, -1}, {"_$WaitingForSchedule_Only[1998/09/01/10/00]", 0, 0},
      {"_$WaitingForSchedule_Week[wed/10/30]", 0, 1},        {"_$WaitingForSchedule_Week[Mon/10/30]", 2, -1},
      {"_$WaitingForSchedule_Day[23/59]", 0, 2},             {"_$WaitingForSchedule_Day[24/00]", 2, -1},
      {"_$WaitingForSchedule_Month[31/08/00]", 0, 3},        {"_$WaitingForSchedule_Month[32/08/00]", 2, -1},
      {"_$WaitingForSchedule_Interval[00/15]", 0, 4},        {"_$WaitingForSchedule_Retry[2030/12/31/23/59]", 0, 5},
      {"_$WaitingForSchedule_Day[10]", 2, -1},               {"_$WaitingForSchedule_Yearly[1/1]", 2, -1},
      {"_$WaitingForSchedule_Day[10/00", 2, -1},
  };
  for (const auto& c : cases) {
    // A fresh record for each line, so that a kind left by an earlier case cannot make a later one
    // pass.
    SchedRecord r;
    EXPECT_EQ(AnalyzeSendCondition(c.line, r), c.rc) << c.line;
    if (c.rc == 0) {
      EXPECT_EQ(r.kind, c.kind) << c.line;
    }
  }
}

TEST(SendCondition, DueTimes) {
  SchedRecord r;
  // Month day 31 at 08:00 seen on 10 April: 1 May.
  ASSERT_EQ(AnalyzeSendCondition("_$WaitingForSchedule_Month[31/08/00]", r), 0);
  // April has 30 days, so day 31 runs over by one into 1 May; it is not cut back to 30 April.
  r.ref = T(2025, 4, 10, 9, 0);
  EXPECT_TRUE(Same(DueTime(r), T(2025, 5, 1, 8, 0)));
  // Week wed 10:30 registered on a Wednesday at 10:30: one week later.
  ASSERT_EQ(AnalyzeSendCondition("_$WaitingForSchedule_Week[wed/10/30]", r), 0);
  // A condition equal to the reference minute counts as already past, so the due time moves on
  // seven days, from 1 to 8 January.
  r.ref = T(2025, 1, 1, 10, 30);  // a Wednesday
  ASSERT_EQ(r.ref.wday, 3);
  EXPECT_TRUE(Same(DueTime(r), T(2025, 1, 8, 10, 30)));
  r.ref = T(2025, 1, 30, 9, 0);  // Thursday: next Wednesday is 5 February
  EXPECT_TRUE(Same(DueTime(r), T(2025, 2, 5, 10, 30)));
  // Day: later today, else tomorrow (into the next year).
  ASSERT_EQ(AnalyzeSendCondition("_$WaitingForSchedule_Day[08/00]", r), 0);
  // 09:00 is past the wanted 08:00, so the day moves on, and here month and year move with it.
  r.ref = T(2025, 12, 31, 9, 0);
  EXPECT_TRUE(Same(DueTime(r), T(2026, 1, 1, 8, 0)));
  // Interval of 15 minutes.
  ASSERT_EQ(AnalyzeSendCondition("_$WaitingForSchedule_Interval[00/15]", r), 0);
  // 23:50 plus 15 minutes is 00:05 of the next day; the mail is due in that very minute and not in
  // the one before.
  r.ref = T(2025, 3, 1, 23, 50);
  EXPECT_TRUE(Same(DueTime(r), T(2025, 3, 2, 0, 5)));
  EXPECT_TRUE(IsDue(T(2025, 3, 2, 0, 5), r));
  EXPECT_FALSE(IsDue(T(2025, 3, 2, 0, 4), r));
  // The retry carry: 600 s at 23:55 on 31 December.
  EXPECT_TRUE(Same(AddMinutes(T(2025, 12, 31, 23, 55), 10), T(2026, 1, 1, 0, 5)));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  // 2100 divides by 100 but not by 400, so it is no leap year, unlike 2024.
  EXPECT_EQ(DaysInMonth(2100, 2), 28);
}

TEST(SendCondition, RecordLayout) {
  SchedRecord r;
  r.name = "O5x.txt";
  r.kind = 3;
  r.cond = {0, 0, 0, 31, 8, 0};
  r.ref = T(2025, 4, 10, 9, 1);
  const std::string b = EncodeRecord(r);
  // The name takes bytes 0 to 259, the kind starts at 260, the condition at 264 and the reference
  // time at 288. Both times hold six four-byte fields: weekday, year, month, day, hour, minute.
  ASSERT_EQ(b.size(), 316u);
  EXPECT_EQ(b.substr(0, 7), "O5x.txt");
  EXPECT_EQ(b[7], '\0');
  EXPECT_EQ(static_cast<unsigned char>(b[260]), 3u);
  // Day is the fourth field of a time, hence 3 * 4 = 12 bytes into the condition.
  EXPECT_EQ(static_cast<unsigned char>(b[264 + 12]), 31u);  // condition day
  // 2025 is 0x07E9 and the first byte must be 0xE9, so numbers are stored low byte first.
  EXPECT_EQ(static_cast<unsigned char>(b[288 + 4]), 2025 & 0xFF);  // reference year
  auto back = DecodeRecord(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, r.name);
  EXPECT_TRUE(Same(back->ref, r.ref));
}

class Schedule : public korv::test::KorvTest {
 protected:
  // The base SetUp runs first because the paths below are built from Install().
  void SetUp() override {
    KorvTest::SetUp();
    waiting_ = (Install() / "mail/OutWaiting").string();
    outbox_ = (Install() / "mail/OutBox").string();
    trash_ = (Install() / "mail/TrashBox").string();
    sched_ = (Install() / "mail/schedule.dat").string();
  }
  // The condition stands among the header lines, before the empty line, so a released mail can
  // lose it and keep its body unchanged.
  void Held(const std::string& name, const std::string& cond) {
    WriteFileBytes(fs::path(waiting_) / name, "To: a@b\r\nSubject: s\r\n" + cond + "\r\n\r\nbody\r\n");
  }
  std::vector<std::string> Out() { return TxtFiles(outbox_, false); }
  std::string PubLog() { return ReadFileBytes(korv::logcore::LogFilePath("Agent", "agent.log")); }
  std::string waiting_, outbox_, trash_, sched_;
};

TEST_F(Schedule, RegistrationReleaseAndRepeat) {
  Held("past.txt", "_$WaitingForSchedule_Only[2001/01/01/00/00]");
  Held("daily.txt", "_$WaitingForSchedule_Day[00/00]");
  ASSERT_TRUE(RecvWaitBoxMailExistCheck(waiting_, outbox_, trash_, sched_));
  // The past one goes straight to the OutBox without its condition line.
  auto out = Out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ReadFileBytes(out[0]), "To: a@b\r\nSubject: s\r\n\r\nbody\r\n");
  EXPECT_FALSE(fs::exists(fs::path(waiting_) / "past.txt"));
  EXPECT_NE(PubLog().find(korv::codec::TextToCp932("812-I")), std::string::npos);
  // The daily one is registered: 24 + 316 bytes.
  ASSERT_EQ(fs::file_size(sched_), 24u + 316u);
  EXPECT_EQ(ExistManegeFileEntryCheck(sched_, "daily.txt"), 1);
  // Not due yet (reference time now, condition 00:00 comes tomorrow).
  EXPECT_EQ(SendConditionCheckAndSetMail(sched_, waiting_), 0);
  EXPECT_EQ(Out().size(), 1u);
  // Its reference time set back two days: due, copied, the original stays.
  std::string bytes = ReadFileBytes(sched_);
  // The first record follows the 24-byte file header; record n would start at 24 + n * 316.
  auto rec = DecodeRecord(bytes.substr(24, 316));
  // With a reference at the start of 2020 the daily due time lies far in the past, whatever day
  // the test runs on.
  rec->ref = AddMinutes(T(2020, 1, 1, 0, 0), 0);
  bytes.replace(24, 316, EncodeRecord(*rec));
  WriteFileBytes(sched_, bytes);
  EXPECT_EQ(SendConditionCheckAndSetMail(sched_, waiting_), 0);
  EXPECT_EQ(Out().size(), 2u);
  EXPECT_TRUE(fs::exists(fs::path(waiting_) / "daily.txt"));
  EXPECT_NE(PubLog().find(korv::codec::TextToCp932("送信箱へコピーしました")), std::string::npos);
  // A malformed schedule file fails the pass and stays as it was.
  WriteFileBytes(sched_, bytes + "x");
  // One extra byte means that the size is no longer 24 plus a multiple of 316.
  EXPECT_EQ(SendConditionCheckAndSetMail(sched_, waiting_), -1);
  EXPECT_EQ(ReadFileBytes(sched_), bytes + "x");
}

TEST_F(Schedule, BadConditionsGoToTheTrash) {
  // Weekday names are matched in lower case, so "Mon" fails where "mon" would be read. The mail
  // must land in the trash with the reason written into it.
  Held("bad.txt", "_$WaitingForSchedule_Week[Mon/10/30]");
  EXPECT_FALSE(RecvWaitBoxMailExistCheck(waiting_, outbox_, trash_, sched_));
  EXPECT_TRUE(fs::exists(fs::path(trash_) / "bad.txt"));
  EXPECT_NE(ReadFileBytes(fs::path(trash_) / "bad.txt").find(korv::codec::TextToCp932("送信条件指定に誤りがありました。")),
            std::string::npos);
  // A mail without any condition line is refused in the same way as one with a wrong condition.
  WriteFileBytes(fs::path(waiting_) / "none.txt", "To: a@b\r\n\r\nx\r\n");
  EXPECT_FALSE(RecvWaitBoxMailExistCheck(waiting_, outbox_, trash_, sched_));
  EXPECT_TRUE(fs::exists(fs::path(trash_) / "none.txt"));
  EXPECT_NE(PubLog().find(korv::codec::TextToCp932("809-E")), std::string::npos);
}

TEST_F(Schedule, AMailDeletedWhileTheBoxIsReadIsNoBrokenMail) {
  // Another program deletes waiting mails from the end while the agent reads them from the start.
  constexpr int kCount = 400;
  for (int i = 0; i < kCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "w%04d.txt", i);
    // The condition lies far in the future, so no mail is released and a missing one can only be
    // the deleter's work.
    Held(name, "_$WaitingForSchedule_Only[2099/01/01/00/00]");
  }
  std::thread deleter([&] {
    for (int i = kCount - 1; i >= 0; --i) {
      char name[32];
      std::snprintf(name, sizeof name, "w%04d.txt", i);
      // fs::remove returns false for a name that is already gone, so the thread does not throw
      // over it.
      fs::remove(fs::path(waiting_) / name);
    }
  });
  const bool ok = RecvWaitBoxMailExistCheck(waiting_, outbox_, trash_, sched_);
  // The thread is joined before the first check, as destroying a joinable std::thread ends the
  // program.
  deleter.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(TxtFiles(trash_, false).empty());
  EXPECT_EQ(PubLog().find(korv::codec::TextToCp932("820-E")), std::string::npos);
}

TEST_F(Schedule, DailyRebuild) {
  Held("w.txt", "_$WaitingForSchedule_Week[sun/01/00]");
  ASSERT_TRUE(RecvWaitBoxMailExistCheck(waiting_, outbox_, trash_, sched_));
  std::string bytes = ReadFileBytes(sched_);
  // Made yesterday (a day of an earlier year), with a record of a file gone.
  SchedRecord gone;
  gone.name = "gone.txt";
  gone.kind = 2;
  bytes += EncodeRecord(gone);
  std::string head = bytes.substr(0, 24);
  // Bytes 4 and 5 hold the low half of the header's year: 0xD0, 0x07 is 0x07D0 = 2000. The age of
  // the header is what makes the check rebuild the file.
  head[4] = static_cast<char>(0xD0);  // year 2000
  head[5] = 0x07;
  bytes.replace(0, 24, head);
  WriteFileBytes(sched_, bytes);
  ASSERT_TRUE(ManegeFileRemakeCheck(sched_, waiting_, outbox_, trash_));
  // Of the two records only the one whose mail still waits is left, so the size falls back to one
  // record.
  EXPECT_EQ(fs::file_size(sched_), 24u + 316u);
  EXPECT_EQ(ExistManegeFileEntryCheck(sched_, "gone.txt"), 0);
  EXPECT_EQ(ExistManegeFileEntryCheck(sched_, "w.txt"), 1);
  EXPECT_FALSE(fs::exists(Install() / "mail/schedule.bak"));
  EXPECT_NE(PubLog().find(korv::codec::TextToCp932("813-I")), std::string::npos);
}

TEST_F(Schedule, SendErrorRetriesThenGiveUp) {
  const std::string dat = NetworkDat();
  fs::create_directories(fs::path(dat).parent_path());
  korv::profile::WriteString(dat, "Common", "SendErrorRetryNum", "3");
  // The interval is in seconds while conditions hold whole minutes: 90 seconds become 2 minutes,
  // as the due time below expects.
  korv::profile::WriteString(dat, "Common", "SendErrRetryInterval", "90");
  const std::string sendErr = (Install() / "mail/SendErrorBox").string();
  // With three retries allowed, rounds 1 to 3 put the mail back to wait and return 2; round 4
  // gives up, returns 1 and removes the counter file.
  for (int i = 1; i <= 4; ++i) {
    const std::string msg = outbox_ + "/m.txt";
    WriteFileBytes(msg, "To: a@b\r\nSubject: s\r\n\r\nbody\r\n");
    const TimeRec due = AddMinutes(Now(), 2);
    const int rc = SendErrorRetry(msg, sendErr, waiting_);
    if (i <= 3) {
      ASSERT_EQ(rc, 2) << i;
      EXPECT_FALSE(fs::exists(msg));
      // The count lives in a profile file named like the mail in the error box, which is how it
      // outlasts the mail's moves between boxes.
      EXPECT_EQ(korv::profile::ReadInt(sendErr + "/m.txt", "Common", "SendErrorRetryNum", 0), i);
      const std::string held = ReadFileBytes(waiting_ + "/m.txt");
      char want[64];
      std::snprintf(want, sizeof want, "_$WaitingForSchedule_Retry[%d/%02d/%02d/%02d/%02d]\r\n", due.year, due.mon, due.day,
                    due.hour, due.min);
      // rfind from position 0 tests for a prefix: the retry condition must be the very first line
      // of the held mail.
      EXPECT_EQ(held.rfind(want, 0), 0u) << held;
      fs::remove(waiting_ + "/m.txt");
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_FALSE(fs::exists(sendErr + "/m.txt"));
    }
  }
}

// The send copy's Message-ID is a new one (whether the mail had one or
// not); when none can be made, as while a restore is pending and its number
// cannot be stored, no copy is written rather than one with an empty ID.
TEST_F(Schedule, ASendCopyWithoutAMessageIdIsNotWritten) {
  const fs::path src = Install() / "send.txt";
  const fs::path dst = Install() / "send.bak";
  const fs::path pending = Install() / "temp" / "RestorePending";
  for (const std::string header : {"", "Message-ID: <old@b>\r\n"}) {
    WriteFileBytes(src, "To: a@b\r\nSubject: s\r\n" + header + "\r\nbody\r\n");
    // Without this a copy left by the round before could pass for one written by the call under
    // test.
    fs::remove(dst);
    ASSERT_TRUE(EditSendMailFile(src.string(), dst.string(), "", false)) << header;
    const std::string copy = ReadFileBytes(dst);
    const size_t id = copy.find("Message-ID: <");
    ASSERT_NE(id, std::string::npos) << copy;
    EXPECT_NE(copy.substr(id, 20), "Message-ID: <old@b>") << copy;
    EXPECT_EQ(copy.find("Message-ID:", id + 1), std::string::npos) << copy;

    fs::create_directories(pending);
    WriteFileBytes(pending / "files.plan", "KORVPLAN1\n");  // a restore's plan: the pending state
    fs::remove(dst);
    EXPECT_FALSE(EditSendMailFile(src.string(), dst.string(), "", false)) << header;
    EXPECT_FALSE(fs::exists(dst)) << header;
    // The pending state has to go before the second header is tried, or its first copy would be
    // refused too.
    fs::remove_all(pending);
  }
}

TEST(DateHeader, RealLocalOffset) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  const std::string v = DateHeaderValue(1736942400);  // 2025-01-15 12:00 UTC
  EXPECT_EQ(v, "Wed, 15 Jan 2025 07:00:00 -0500");
  setenv("TZ", "Asia/Kolkata", 1);
  // A changed TZ takes effect through tzset. 12:00 UTC is 07:00 at -0500 and 17:30 at +0530; the
  // second zone shows that half hours are kept.
  tzset();
  EXPECT_EQ(DateHeaderValue(1736942400), "Wed, 15 Jan 2025 17:30:00 +0530");
  // The variable belongs to the whole process, so it is removed again for tests that run later.
  unsetenv("TZ");
  tzset();
}

}  // namespace
