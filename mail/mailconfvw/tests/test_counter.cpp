// The counter's counts, percentages and settings keys.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "korv/codec.h"
#include "korv/mailconfvw/counter.h"
#include "korv/mailconfvw/helpers.h"
#include "korv/test/fixture.h"
#include "mailconfids.h"
#include "mailconflib.h"

namespace mcv = korv::mailconfvw;

namespace {

// Each test stores real records through mailconflib and then counts them from the data file, so
// both sides must agree on the record layout.
class Counter : public korv::test::KorvTest {
 protected:
  // Stores one record and returns the ID that SetMailStatus put into it. AcceptID is 1 because the
  // tests pass 1 again as the second argument of UpdMailStatus.
  uint32_t Add(uint32_t sendTime, uint8_t send, uint8_t open) {
    MailStatusRec r;
    // Clears the whole structure, so that no leftover stack bytes reach the store in fields that
    // are not set here.
    std::memset(&r, 0, sizeof r);
    r.AcceptID = 1;
    r.SendTime = sendTime;
    r.SendStatus = send;
    r.OpenStatus = open;
    std::snprintf(r.ToAddr, sizeof r.ToAddr, "a@example.jp");
    EXPECT_EQ(SetMailStatus(&r), 1);
    return r.ID;
  }
};

TEST(CounterRates, RoundingRules) {
  // Each row holds six counts followed by the five expected rates. A third is expected as 34 for
  // UnConf but as 33 for Sending, so the open pair and the send triple do not round alike. The
  // last row covers a total of zero, which must give zeros instead of a division.
  struct {
    int total, unconf, conf, sending, sent, senderr;
    double wantUnconf, wantConf, wantSending, wantSent, wantSendErr;
  } cases[] = {
      {3, 1, 2, 0, 0, 0, 34, 66, 0, 0, 0},          // 34 + 67 = 101: the larger gives way
      {1000, 1000, 0, 1, 999, 0, 100, 0, 1, 99, 0},  // 0.1 % shows as 1
      {3, 3, 0, 1, 1, 1, 100, 0, 33, 33, 33},        // no rate strictly the largest: all stay
      {1000, 0, 0, 499, 499, 2, 0, 0, 50, 50, 1},    // sum 101, still no single largest
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    mcv::TMailVcCount b;
    b.Total = c.total;
    b.UnConf = c.unconf;
    b.Conf = c.conf;
    b.Sending = c.sending;
    b.Sent = c.sent;
    b.SendErr = c.senderr;
    mcv::TMailVcCntInfo::CalcRates(b);
    // Exact comparison of doubles works here because the expected rates are whole numbers.
    EXPECT_EQ(b.UnConfRate, c.wantUnconf) << c.total;
    EXPECT_EQ(b.ConfRate, c.wantConf) << c.total;
    EXPECT_EQ(b.SendingRate, c.wantSending) << c.total;
    EXPECT_EQ(b.SentRate, c.wantSent) << c.total;
    EXPECT_EQ(b.SendErrRate, c.wantSendErr) << c.total;
  }
}

TEST_F(Counter, TodayYesterdayAndEarlierThenNotices) {
  const time_t now = std::time(nullptr);
  // Day limits are relative to local midnight T. Yesterday runs from T - 86400 to T - 1 and the
  // day before from T - 172800 to T - 86401, so the records below sit right on the edges.
  const int32_t T = mcv::LocalMidnight(now);
  Add(static_cast<uint32_t>(T), 1, 1);          // today 00:00:00
  Add(static_cast<uint32_t>(T - 1), 1, 0);      // yesterday 23:59:59
  Add(static_cast<uint32_t>(T + 7 * 86400), 0, 0);  // in the future: today
  Add(static_cast<uint32_t>(T - 86401), 2, 0);  // the day before
  // One second before the third day begins, so it belongs to the open-ended fourth group.
  const uint32_t old = Add(static_cast<uint32_t>(T - 172801), 4, 0);  // earlier
  Add(static_cast<uint32_t>(T - 400000), 3, 1);
  mcv::TMailVcCntInfo info;
  info.RecordsFile = (Install() / "MCONF/Mlcffile.dat").string();
  // The counter works on info itself, which is why the results are read from info after each call.
  mcv::TMailVcCounter counter(info);
  ASSERT_TRUE(counter.CountAll(now));
  EXPECT_EQ(info.Today.Total, 2);
  EXPECT_EQ(info.Yesterday.Total, 1);
  EXPECT_EQ(info.Three.Total, 1);
  EXPECT_EQ(info.Four.Total, 2);
  EXPECT_EQ(info.Total.Total, 6);
  // The confirmed ones are the first and the last record, added with open 1.
  EXPECT_EQ(info.Total.Conf, 2);
  EXPECT_EQ(info.Total.UnConf, 4);
  EXPECT_EQ(info.Four.DelvErr, 1);
  EXPECT_EQ(info.Four.ReSending, 1);
  // Six records without a gap: six slots, all in use, hence 100 percent.
  EXPECT_EQ(info.SlotCount, 6);
  EXPECT_EQ(info.UsageRate, 100);
  // The end of a range is inclusive.
  EXPECT_EQ(info.Yesterday.RangeEnd, T - 1);

  // Notices: the old record confirmed, a new one added, one deleted.
  ASSERT_EQ(UpdMailStatus(old, 1, MLCF_SEND_SENT, 1, MLCF_OPEN_BY_HAND, nullptr), 1);
  const uint32_t fresh = Add(static_cast<uint32_t>(now), 2, 0);
  // ID 2 is yesterday's only record. It is deleted after the new one is added, because a freed ID
  // is given out again and fresh could otherwise become 2 as well.
  ASSERT_EQ(DeleteMailStatus(2), 1);
  mcv::TKorvVwQue q;
  q.Add({mcv::kNoticeChanged, static_cast<int32_t>(old)});
  q.Add({mcv::kNoticeAdded, static_cast<int32_t>(fresh)});
  q.Add({mcv::kNoticeDeleted, 2});
  q.Add({mcv::kNoticeChanged, 999});  // not counted: nothing happens
  ASSERT_TRUE(counter.ApplyNotices(q, now));
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(info.Four.Total, 2);  // a change never moves the record to another day
  // The confirmed old record joins the one that was already confirmed; its send status also moves
  // from DelvErr to Sent.
  EXPECT_EQ(info.Four.Conf, 2);
  EXPECT_EQ(info.Four.DelvErr, 0);
  EXPECT_EQ(info.Four.Sent, 1);
  EXPECT_EQ(info.Yesterday.Total, 0);
  EXPECT_EQ(info.Today.Total, 3);
  EXPECT_EQ(info.Today.SendErr, 1);
  // Six records, plus one added, minus one deleted.
  EXPECT_EQ(info.Total.Total, 6);

  // Delete all counts everything again.
  ASSERT_EQ(DeleteAllMailStatus(), 1);
  // This notice concerns the whole store, so the ID field is just 0.
  q.Add({mcv::kNoticeAllDeleted, 0});
  ASSERT_TRUE(counter.ApplyNotices(q, now));
  EXPECT_EQ(info.Total.Total, 0);
  EXPECT_EQ(info.SlotCount, 0);
  EXPECT_EQ(info.UsageRate, 0);
}

TEST_F(Counter, SettingsOnlyInAnExistingSection) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  ASSERT_TRUE(std::filesystem::exists(Install() / "program/mailconfupd"));  // linked by korvinit
  const std::string file = (Install() / "data/kvmlvusr.ini").string();
  std::filesystem::create_directories(Install() / "data");
  // The section holds viewer keys but none with the Vc_ prefix, so the counter's colours have to
  // be derived from the viewer's.
  korv::test::WriteFileBytes(file, "[op]\nDisp_Clr0_Back=$000000FF\nDisp_Clr7_Back=clYellow\nOpt_LimitLine=7\n");
  mcv::TMailVcCntInfo info;
  EXPECT_EQ(info.ColorSetType, 2);
  info.SettingsFile = file;
  info.CurrentUser = "op";
  ASSERT_TRUE(info.LoadCounterSettings());
  EXPECT_EQ(info.ColorSetType, 1);
  EXPECT_EQ(info.LimitLine, 7);
  // $000000FF is read as hex, giving 0xFF. The entry numbers differ between the lists: viewer
  // colour 0 feeds counter item 3, and colour 7 feeds item 0.
  EXPECT_EQ(info.ViewerColors.Get(3)->CharBack, 0xFFu);      // 送信エラー from colour 0
  EXPECT_EQ(info.ViewerColors.Get(0)->BarBack, 0x00FFFFu);   // 総数 from colour 7
  // Compares pointers: the lookup must return the very entry of the individual list, not an equal
  // copy.
  EXPECT_EQ(info.FindColor(mcv::TMailVcCntInfo::ItemName(1)), info.IndividualColors.Get(1));
  // A value without a colour name, so the file must show it as $00123456, while white is saved as
  // clWhite.
  info.IndividualColors.Get(2)->BarBar = 0x123456;
  info.WinPosX = 77;
  info.SaveCounterSettings();
  const std::string text = korv::test::ReadFileBytes(file);
  EXPECT_NE(text.find("Vc_Clr2_BarBar=$00123456"), std::string::npos);
  EXPECT_NE(text.find("Vc_WinPosX=77"), std::string::npos);
  EXPECT_NE(text.find("Vc_Clr0_CharBack=clWhite"), std::string::npos);
  // A user without a section is never written.
  mcv::TMailVcCntInfo other;
  other.SettingsFile = file;
  other.CurrentUser = "nobody";
  other.SaveCounterSettings();
  // The file must match the earlier text byte for byte, which also rules out an empty section
  // being added for the unknown user.
  EXPECT_EQ(korv::test::ReadFileBytes(file), text);
}

}  // namespace

namespace {

// Tells single changes from a full recount by means of a record stored without a notice: it stays
// out of Today.Total until everything is counted again.
TEST_F(Counter, BulkNoticeFilesBecomeChangesOrARecountPastTheLimit) {
  const time_t now = std::time(nullptr);
  const uint32_t a = Add(static_cast<uint32_t>(now), 0, 0);
  const uint32_t b = Add(static_cast<uint32_t>(now), 0, 0);
  mcv::TMailVcCntInfo info;
  info.RecordsFile = (Install() / "MCONF/Mlcffile.dat").string();
  info.TempFolder = (Install() / "temp").string();
  std::filesystem::create_directories(info.TempFolder);
  info.DoFileUdt = false;
  info.LimitLine = 2;
  mcv::TMailVcCounter counter(info);
  ASSERT_TRUE(counter.CountAll(now));
  ASSERT_EQ(UpdMailStatus(a, 1, MLCF_SEND_SENT, 1, MLCF_OPEN_BY_HAND, nullptr), 1);
  ASSERT_EQ(UpdMailStatus(b, 1, MLCF_SEND_ERROR, 0, 0, nullptr), 1);
  Add(static_cast<uint32_t>(now), 1, 0);  // stored without a notice: only a recount sees it
  // Two IDs and a line that is no number: 3 notices, not past the limit of 2.
  const int n = GetID();
  ASSERT_GT(n, 0);
  // Written by hand because the line "x" is wanted in it; that line must be skipped without losing
  // the ID after it.
  korv::test::WriteFileBytes(mcv::BulkNoticeFile(info.TempFolder, n),
                             std::to_string(a) + "\r\nx\r\n" + std::to_string(b) + "\r\n");
  mcv::TKorvVwQue q;
  q.Add({mcv::kNoticeBulkFile, n});
  ASSERT_TRUE(counter.ApplyNotices(q, now));
  EXPECT_EQ(q.Count(), 0);
  // The notice file is used up: once applied it must be gone.
  EXPECT_FALSE(std::filesystem::exists(mcv::BulkNoticeFile(info.TempFolder, n)));
  // Still 2 although the store holds three records, so no recount took place. The bulk notice and
  // its two IDs make 3, and 3 - 1 = 2 does not exceed the limit.
  EXPECT_EQ(info.Today.Total, 2);
  EXPECT_EQ(info.Today.Conf, 1);
  EXPECT_EQ(info.Today.SendErr, 1);
  // Three IDs: 4 notices, 4 - 1 past the limit: everything counted again.
  const int m = GetID();
  ASSERT_GT(m, 0);
  // The ID a appears twice, and both count towards the limit: what matters is the number of
  // entries, not of distinct records.
  ASSERT_TRUE(mcv::WriteBulkNoticeFile(info.TempFolder, m, {{1, static_cast<int32_t>(a)}, {1, static_cast<int32_t>(b)},
                                                             {1, static_cast<int32_t>(a)}}));
  q.Add({mcv::kNoticeBulkFile, m});
  ASSERT_TRUE(counter.ApplyNotices(q, now));
  EXPECT_EQ(q.Count(), 0);
  // The third record has now been found, which proves the recount.
  EXPECT_EQ(info.Today.Total, 3);
}

}  // namespace
