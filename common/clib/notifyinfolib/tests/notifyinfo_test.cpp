// The records of pending notifications that a real notification service
// holds, read at their byte offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "korv/profile.h"
#include "notifyinfolib.h"
#include "service_road.h"
#include "korv/test/nondefault.h"

namespace fs = std::filesystem;

namespace {

// The bytes are copied out with memcpy, so a field can be read at an offset that is not aligned
// for T. The caller must keep offset plus sizeof(T) inside the record, since nothing here checks
// it.
template <class T>
T At(const void* rec, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const char*>(rec) + offset, sizeof v);
  return v;
}
// Reading stops at the first zero byte, so the offset must be the start of a terminated text. At
// offset 112 a net entry gives "0001", and its zero at 116 keeps the group at 117 out of the
// answer.
std::string Text(const void* rec, size_t offset) { return static_cast<const char*>(rec) + offset; }

class NotifyInfo : public korv::test::ServiceRoad {
 protected:
  void SetUp() override {
    ServiceRoad::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only. Without this check the
    // group files would be written into an installation that was not completed.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(korv::test::OwnGroupValue(Install() / "lib/group/userlib.dat", "hanako", "MailAddress1",
                                          "hanako@example.com"));
    ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/group/userlib.dat"));
    WriteGroup("001", "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n[0002]\nCount=1\nEntry0=hanako,2\n");
    WriteCp932(Install() / "temp" / "m.txt", "本文\n");
  }
};

// Five requests, one for each kind of destination, are stacked by a running service. The test then
// reads them back through both loaders and compares the fields at fixed byte offsets, so a shifted
// field shows up even when the struct still compiles.
TEST_F(NotifyInfo, BothLayoutsCarryNetAndDirectEntriesOfTheRealStack) {
  Start();
  // An empty stack gives null from both loaders, not an empty block.
  EXPECT_EQ(LoadSomeNotifyInf(-1), nullptr);
  EXPECT_EQ(LoadAllNotifyInf(), nullptr);
  ASSERT_EQ(Later({"-ni", "001/0001", "-id", "0042", "-v", "disk low"}), 0);
  // Waiting after each request ties the numbers to the order of the requests: 1 and 2 are net
  // entries, 3 telephone, 4 mail, 5 pager. The lookups by number below depend on it.
  ASSERT_TRUE(StoredBecomes({1})) << SmainLog();
  ASSERT_EQ(Later({"-ni", "0002", "-v", "disk low"}), 0);
  ASSERT_TRUE(StoredBecomes({1, 2})) << SmainLog();
  ASSERT_EQ(Later({"-p", "045-123-456", "-v", "disk low"}), 0);
  ASSERT_TRUE(StoredBecomes({1, 2, 3})) << SmainLog();
  ASSERT_EQ(Later({"-e", "ops@example.com", "-fm", (Install() / "temp" / "m.txt").string()}), 0);
  ASSERT_TRUE(StoredBecomes({1, 2, 3, 4})) << SmainLog();
  ASSERT_EQ(Later({"-b", "0901234567", "-m", "disk low"}), 0);
  ASSERT_TRUE(StoredBecomes({1, 2, 3, 4, 5})) << SmainLog();

  const std::time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);

  KorNotifyInfo* block = LoadSomeNotifyInf(-1);
  ASSERT_NE(block, nullptr);
  std::map<uint32_t, const KorNotifyInfo*> bySeq;
  int walked = 0;
  for (const KorNotifyInfo* r = block; r; r = NextKorNotifyInfo(block, r), ++walked) {
    // The first four bytes are zero or a distance in whole records, so the remainder must be 0.
    const uint32_t next = At<uint32_t>(r, 0);
    if (next) {
      EXPECT_EQ(next % sizeof(KorNotifyInfo), 0u);
    }
    EXPECT_EQ(At<uint16_t>(r, 68), lt.tm_year + 1900);
    EXPECT_GE(At<uint16_t>(r, 70), 1);
    EXPECT_LE(At<uint16_t>(r, 70), 12);
    EXPECT_EQ(At<int32_t>(r, 100), 1) << "destination decided";
    // Entries are looked up by number because the order of the walk is not checked. Five walked
    // and five keys together show that no number came twice.
    bySeq[At<uint32_t>(r, 84)] = r;
  }
  ASSERT_EQ(walked, 5);
  ASSERT_EQ(bySeq.size(), 5u);

  const KorNotifyInfo* net1 = bySeq.at(1);
  EXPECT_EQ(Text(net1, 92), "0042");
  EXPECT_EQ(At<int32_t>(net1, 104), 0);
  EXPECT_EQ(Text(net1, 112), "0001");
  // Net ID, group ID and group number lie one after the other as in KorNetGroup: 112 + 5 = 117,
  // and 117 + 7 = 124.
  EXPECT_EQ(Text(net1, 117), "001");
  EXPECT_NE(At<int32_t>(net1, 124), 0);
  EXPECT_EQ(At<int32_t>(net1, 1136), 0);

  const KorNotifyInfo* net2 = bySeq.at(2);
  EXPECT_EQ(Text(net2, 92), "");
  EXPECT_EQ(Text(net2, 112), "0002");
  EXPECT_EQ(At<int32_t>(net2, 124), 0) << "no group was named";

  const KorNotifyInfo* tel = bySeq.at(3);
  EXPECT_EQ(At<int32_t>(tel, 104), 1);
  EXPECT_EQ(At<int32_t>(tel, 108), 0);
  EXPECT_EQ(Text(tel, 112), "045-123-456");

  const KorNotifyInfo* mail = bySeq.at(4);
  // Offset 104 is 0 for a net entry and 1 for a direct one. For a direct one, 108 holds the
  // medium, here 2 for KOR_MEDIA_MAIL.
  EXPECT_EQ(At<int32_t>(mail, 104), 1);
  EXPECT_EQ(At<int32_t>(mail, 108), 2);
  EXPECT_EQ(Text(mail, 112), "ops@example.com");

  const KorNotifyInfo* pager = bySeq.at(5);
  EXPECT_EQ(At<int32_t>(pager, 104), 1);
  EXPECT_EQ(At<int32_t>(pager, 108), 1);
  EXPECT_EQ(Text(pager, 112), "0901234567");
  // The pager's carrier follows its 257-byte number: 112 + 257 = 369. It is copied into a string
  // because the block is freed before the second layout is compared with it.
  const std::string pagerService = Text(pager, 369);
  EXPECT_FALSE(pagerService.empty());
  FreeNotifyInf(block);

  // A count takes the first entries only; the count is a 16-bit number.
  for (auto [count, want] : {std::pair{2, 2}, std::pair{1, 1}, std::pair{10, 5}, std::pair{0x10002, 2},
                             std::pair{0xFFFF, 5}}) {
    // Only the low 16 bits count: 0x10002 becomes 2, and 0xFFFF is the 16-bit form of -1, which
    // asks for all five. A count of 10 also ends at the five stored.
    KorNotifyInfo* some = LoadSomeNotifyInf(count);
    int n = 0;
    for (const KorNotifyInfo* r = some; r; r = NextKorNotifyInfo(some, r)) ++n;
    EXPECT_EQ(n, want) << count;
    FreeNotifyInf(some);
  }

  // The web console's layout: the same entries, the number and a 12-byte ID.
  NotifyInf* all = LoadAllNotifyInf();
  ASSERT_NE(all, nullptr);
  std::map<int32_t, const NotifyInf*> byNumber;
  for (const NotifyInf* r = all; r; r = NextNotifyInf(all, r)) byNumber[At<int32_t>(r, 84)] = r;
  ASSERT_EQ(byNumber.size(), 5u);
  EXPECT_EQ(Text(byNumber.at(1), 92), "0042");
  EXPECT_EQ(At<int32_t>(byNumber.at(1), 104), 0);
  EXPECT_EQ(Text(byNumber.at(1), 112), "0001");
  EXPECT_EQ(At<int32_t>(byNumber.at(3), 104), 1);
  EXPECT_EQ(At<int32_t>(byNumber.at(3), 108), 0);
  EXPECT_EQ(Text(byNumber.at(3), 112), "045-123-456");
  EXPECT_EQ(At<int32_t>(byNumber.at(4), 108), 2);
  EXPECT_EQ(Text(byNumber.at(5), 112), "0901234567");
  EXPECT_EQ(Text(byNumber.at(5), 369), pagerService);
  FreeNotifyInf(all);
  FreeNotifyInf(nullptr);
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
