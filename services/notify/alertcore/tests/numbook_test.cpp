// The book of request numbers: what it answers for a number sent again,
// what a restart finds in its file, and how long an ended number stays.
#include "alertcore/numbook.h"
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korv::notify::NrbDigest;
using korv::notify::NumberBook;
using Verdict = korv::notify::NumberBook::Verdict;

namespace {

constexpr uint32_t kDay = NumberBook::kKeepSeconds;
constexpr uint32_t kT0 = 1700000000;

class NumberBookTest : public korv::test::KorvTest {
 protected:
  std::string Path() const { return (Install() / "service" / "nrbnumbers.dat").string(); }
  std::unique_ptr<NumberBook> OpenBook(const std::vector<NumberBook::Live>& live = {},
                                       const std::vector<NumberBook::Live>& past = {}, uint32_t now = kT0) {
    fs::create_directories(Install() / "service");
    auto b = std::make_unique<NumberBook>();
    EXPECT_TRUE(b->Open(Path(), live, past, now)) << errno;
    return b;
  }
  // Accepts numbers first..last with digests number * 7.
  static void AcceptRange(NumberBook& b, int32_t first, int32_t last) {
    std::vector<NumberBook::Live> v;
    for (int32_t n = first; n <= last; ++n) v.push_back({n, static_cast<uint64_t>(n) * 7});
    b.Accept(v);
  }
};

std::unique_ptr<KorvNrb> Request() {
  auto n = std::make_unique<KorvNrb>();
  std::memset(n.get(), 0, sizeof *n);
  n->nrb_type = KORV_NRB_TYPE_NOTIFY;
  n->nrb_netid = 1;
  n->nrb_spectime = -1;
  n->nrb_nstkid = 4711;
  n->nrb_hascontents = 1;
  korv::records::SetFieldText(n->nrb_contents.MailFile, "/tmp/msg1.txt");
  korv::records::SetFieldText(n->nrb_groupid, "001");
  return n;
}

// The service's own fields on receipt make no other record; anything the
// requester wrote does.
TEST(NrbDigestTest, OnlyTheRequestersBytesCount) {
  const auto base = Request();
  const uint64_t d = NrbDigest(*base);
  EXPECT_NE(d, 0u);
  struct Case {
    const char* what;
    void (*change)(KorvNrb&);
    bool same;
  } cases[] = {
      {"time of receipt", [](KorvNrb& n) { n.nrb_time = 1234; }, true},
      {"priority 0 made 3", [](KorvNrb& n) { n.nrb_ap = 3; }, true},
      {"priority 2", [](KorvNrb& n) { n.nrb_ap = 2; }, false},
      {"message file", [](KorvNrb& n) { korv::test::FieldBytes(n.nrb_contents.MailFile)[9] = '2'; }, false},
      {"net", [](KorvNrb& n) { n.nrb_netid = 2; }, false},
      {"requester number", [](KorvNrb& n) { n.nrb_reqid = 99; }, false},
      {"specified time", [](KorvNrb& n) { n.nrb_spectime = 0; }, false},
      {"last byte of the destination", [](KorvNrb& n) { n.nrb_dest.raw[KORV_NRB_DEST_SIZE - 1] = 1; }, false},
      {"number", [](KorvNrb& n) { n.nrb_nstkid = 4712; }, false},
      // Where the bytes stand counts, not only what they are.
      {"message file a word later",
       [](KorvNrb& n) {
         std::memmove(korv::test::FieldBytes(n.nrb_contents.MailFile) + 4, korv::test::FieldBytes(n.nrb_contents.MailFile), 16);
         std::memset(korv::test::FieldBytes(n.nrb_contents.MailFile), 0, 4);
       },
       false},
      {"a byte after the group's text", [](KorvNrb& n) { korv::test::FieldBytes(n.nrb_groupid)[4] = 'x'; }, false},
      {"a zero word far from any text made non-zero", [](KorvNrb& n) { korv::test::FieldBytes(n.nrb_contents.ImMessage)[400] = 1; }, false},
      {"priority 3 and a time set on a record without a priority", [](KorvNrb& n) {
         n.nrb_ap = 3;
         n.nrb_time = 99;
       }, true},
  };
  for (const Case& c : cases) {
    auto n = Request();
    c.change(*n);
    EXPECT_EQ(NrbDigest(*n) == d, c.same) << c.what;
  }
}

TEST_F(NumberBookTest, ASecondSendIsKnownByNumberAndRecord) {
  auto b = OpenBook();
  EXPECT_EQ(b->Claim(5, 50), Verdict::New);
  // Claimed and not stored yet: a send at the same moment is the same request.
  EXPECT_EQ(b->Claim(5, 50), Verdict::Same);
  EXPECT_EQ(b->Claim(5, 51), Verdict::Other);
  b->Accept({{5, 50}});
  EXPECT_EQ(b->Claim(5, 50), Verdict::Same);
  EXPECT_EQ(b->Claim(5, 51), Verdict::Other);
  // A claim whose request was not stored is given back.
  EXPECT_EQ(b->Claim(6, 60), Verdict::New);
  b->Forget(6);
  EXPECT_EQ(b->Claim(6, 61), Verdict::New);
  // An ended number stays known.
  b->Ended(5, kT0);
  EXPECT_EQ(b->Claim(5, 50), Verdict::Same);
  EXPECT_EQ(b->Claim(5, 51), Verdict::Other);
}

// What batches of requests make of the book goes to its file at the next
// sync, or once a page of records waits: not a write for every batch. A
// start after a kill before that sync knows the numbers all the same, from
// the requests the journal hands it; after the sync, from the file.
TEST_F(NumberBookTest, BatchesAreWrittenWithTheNextSyncOrAPageAtATime) {
  const auto size = [&] { return fs::file_size(Path()); };
  {
    auto b = OpenBook();
    const auto empty = size();
    for (int32_t n = 1; n <= 8; ++n) b->Accept({{n, static_cast<uint64_t>(n) * 7}});
    EXPECT_EQ(size(), empty) << "a batch's numbers written before the sync";
    // An end is written at once (a kill keeps it), with what waits before
    // it; on disk with the sync.
    b->Ended(3, kT0);
    EXPECT_EQ(size(), empty + 9 * 16);
    EXPECT_FALSE(b->Durable(2));
    ASSERT_TRUE(b->Sync());
    EXPECT_TRUE(b->Durable(2));
    EXPECT_GT(size(), empty);
    b->Close();
  }
  {
    auto later = OpenBook();
    for (int32_t n = 1; n <= 8; ++n) EXPECT_EQ(later->Claim(n, static_cast<uint64_t>(n) * 7), Verdict::Same) << n;
    // Killed before the next sync: the journal still holds these requests
    // (the one that ended too) and hands them to the next start.
    for (int32_t n = 20; n <= 23; ++n) later->Accept({{n, static_cast<uint64_t>(n) * 7}});
    later->Ended(21, kT0);
    auto restarted = OpenBook({{20, 140}, {22, 154}, {23, 161}}, {{21, 147}});
    for (int32_t n = 20; n <= 23; ++n)
      EXPECT_EQ(restarted->Claim(n, static_cast<uint64_t>(n) * 7), Verdict::Same) << n;
    EXPECT_EQ(restarted->Claim(1, 7), Verdict::Same);
    // A long stream of batches with no sync between writes a page at a time.
    const auto before = size();
    for (int32_t n = 100; n < 100 + 300; ++n) restarted->Accept({{n, 1}});
    EXPECT_GE(size(), before + 4096);
    EXPECT_LT(size(), before + 300 * 16);
  }
}

// The book an earlier build wrote (tests/fixtures/nrbnumbers-whole-record-
// digests.dat: its digests over the whole record): 4711 as Request() made
// it, and 4712 (its message file /tmp/msg2.txt) ended at kT0 + 10. After
// the upgrade a request sent again is still known by its record, at the
// first start and at the next (the book written anew keeps how each digest
// was made), and another record under its number is still refused.
TEST_F(NumberBookTest, AnUpgradeKnowsTheRequestsOfTheBookAnEarlierBuildWrote) {
  fs::create_directories(Install() / "service");
  fs::copy_file(fs::path(KORV_ALERTCORE_FIXTURES) / "nrbnumbers-whole-record-digests.dat", Path());
  const auto first = Request();
  auto second = Request();
  second->nrb_nstkid = 4712;
  korv::records::SetFieldText(second->nrb_contents.MailFile, "/tmp/msg2.txt");
  auto other = Request();
  korv::records::SetFieldText(other->nrb_contents.MailFile, "/tmp/msg3.txt");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "the first start" : "the next start");
    auto b = OpenBook({{4711, 0}}, {}, kT0 + 100);
    // Received again: the time is the service's own, the priority 0 is 3.
    auto again = Request();
    again->nrb_time = static_cast<int32_t>(kT0 + 50);
    EXPECT_EQ(b->Claim(4711, NrbDigest(*again), again.get()), Verdict::Same);
    EXPECT_EQ(b->Claim(4711, NrbDigest(*other), other.get()), Verdict::Other);
    EXPECT_EQ(b->Claim(4712, NrbDigest(*second), second.get()), Verdict::Same);
    EXPECT_EQ(b->Claim(4712, NrbDigest(*first), first.get()), Verdict::Other);
    EXPECT_EQ(b->Claim(4713, NrbDigest(*other), other.get()), Verdict::New);
    b->Forget(4713);
    ASSERT_TRUE(b->Sync());
  }
  EXPECT_EQ(korv::test::ReadFileBytes(Path()).substr(0, 4), "KNB2");
}

TEST_F(NumberBookTest, AnAcceptedNumberIsDurableOnlyAfterTheSync) {
  auto b = OpenBook();
  EXPECT_TRUE(b->Durable(8));  // not held: nothing to wait for
  b->Accept({{8, 80}});
  EXPECT_FALSE(b->Durable(8));
  ASSERT_TRUE(b->Sync());
  EXPECT_TRUE(b->Durable(8));
}

// What a restart knows: the file's numbers (an accepted one that the store
// and the journal no longer hold has ended), the live ones, and the past
// ones the journal gives; a live number without a digest matches nothing.
TEST_F(NumberBookTest, ARestartKnowsTheNumbersOfTheLastRun) {
  {
    auto b = OpenBook();
    b->Accept({{1, 10}, {2, 20}, {3, 30}});
    b->Ended(2, kT0 + 5);
    ASSERT_TRUE(b->Sync());
  }
  auto b = OpenBook({{1, 0}, {9, 0}}, {{4, 40}}, kT0 + 100);
  struct Case {
    int32_t number;
    uint64_t digest;
    Verdict verdict;
  } cases[] = {
      {1, 10, Verdict::Same},  {1, 11, Verdict::Other}, {2, 20, Verdict::Same},
      {3, 30, Verdict::Same},  {4, 40, Verdict::Same},  {4, 41, Verdict::Other},
      {9, 90, Verdict::Other}, {9, 0, Verdict::Other},  {7, 70, Verdict::New},
  };
  for (const Case& c : cases) EXPECT_EQ(b->Claim(c.number, c.digest), c.verdict) << c.number << "/" << c.digest;
}

// Ended numbers: at least the last 100,000 of them, and each for at least
// 24 hours after its end; beyond both it goes.
TEST_F(NumberBookTest, AnEndedNumberStaysADayOrAmongTheLastHundredThousand) {
  const int32_t kMany = static_cast<int32_t>(NumberBook::kKeepNumbers);
  struct Case {
    const char* what;
    int32_t ended;        // numbers 1..ended end at kT0
    uint32_t laterAt;     // when one more ends
    int32_t firstKept;    // lowest of 1..ended still known after it
  } cases[] = {
      {"a hundred thousand and ten a day ago", kMany + 10, kT0 + kDay, 12},
      {"as many an hour ago", kMany + 10, kT0 + 3600, 1},
      {"fifty a hundred days ago", 50, kT0 + 100 * kDay, 1},
  };
  for (const Case& c : cases) {
    fs::remove(Path());
    auto b = OpenBook();
    AcceptRange(*b, 1, c.ended);
    for (int32_t n = 1; n <= c.ended; ++n) b->Ended(n, kT0);
    b->Accept({{c.ended + 1, 1}});
    b->Ended(c.ended + 1, c.laterAt);
    EXPECT_TRUE(b->Knows(c.firstKept)) << c.what;
    if (c.firstKept > 1) {
      EXPECT_FALSE(b->Knows(c.firstKept - 1)) << c.what;
    }
    EXPECT_TRUE(b->Knows(c.ended + 1)) << c.what;
    // A year later: a number that lives is never dropped; of the ended
    // ones the last hundred thousand stay. (What the book takes reaches its
    // file with the next sync, as the journal's flusher makes it.)
    ASSERT_TRUE(b->Sync()) << c.what;
    auto later = OpenBook({{1, 7}}, {}, c.laterAt + 365 * kDay);
    EXPECT_EQ(later->Claim(1, 7), Verdict::Same) << c.what;
    EXPECT_EQ(later->Knows(2), c.ended < kMany) << c.what;
    EXPECT_TRUE(later->Knows(c.ended + 1)) << c.what;
  }
}

// A book written over and over (a number that ends and lives again) is
// written anew once it holds far more records than numbers; what it knows
// stays the same.
TEST_F(NumberBookTest, ALongBookIsWrittenAnewWithTheSameNumbers) {
  auto b = OpenBook();
  AcceptRange(*b, 1, 1000);
  for (int i = 0; i < 40000; ++i) {
    b->Ended(500, kT0 + static_cast<uint32_t>(i));
    b->Relive(500);
    if (i % 10000 == 0) {
      ASSERT_TRUE(b->Sync());
    }
  }
  // Each end was written as it came.
  EXPECT_GT(fs::file_size(Path()), 16u * 60000u);
  b->Ended(7, kT0);
  ASSERT_TRUE(b->Sync());
  EXPECT_LT(fs::file_size(Path()), 16u + 1001u * 16u + 4096u) << "not compacted";
  b->Accept({{2000, 2}});
  ASSERT_TRUE(b->Sync());
  b.reset();
  auto again = OpenBook({{500, 0}}, {}, kT0 + 60);
  for (int32_t n : {1, 7, 500, 1000, 2000}) EXPECT_TRUE(again->Knows(n)) << n;
  EXPECT_EQ(again->Claim(500, 500 * 7), Verdict::Same);
  EXPECT_EQ(again->Claim(2000, 2), Verdict::Same);
  EXPECT_EQ(again->Size(), 1001u);
}

}  // namespace
