// The stack store and its copy at a start: whatever befell one of the two
// files, the records come back at their IDs from the other, and a store cut
// where a record ended is known by the records its copy holds beyond.
#include <map>
#include <random>
#include <vector>

#include "nstk_test_util.h"

namespace nstktest {
namespace {

class RepairTest : public StackTest {
 protected:
  fs::path CopyFile() const { return Service() / "NoticeStack" / "records.copy"; }

  // Records of numbers 101 .. 100 + count, each with value3 = its number;
  // every third one deleted again (free slots among them). Number -> ID of
  // those kept.
  // A new record of n (value3 = n); its ID.
  static int Save(int n) {
    int id = 0;
    KorNotifyDateTime t = Time(2024, 5, 6, 7, 8, 9);
    EXPECT_EQ(KORSaveNotifyCoreInfo(n, &id, &t, 0, 1, n, 0, 0, 1, 0, 0, 0, nullptr, 0, 3), 1);
    return id;
  }
  std::map<int, int> Fill(int count) {
    std::map<int, int> kept;
    for (int n = 101; n <= 100 + count; ++n) kept[n] = Save(n);
    for (int n = 103; n <= 100 + count; n += 3) {
      EXPECT_EQ(KORDeleteNotifyInfo(n, kept[n]), 1);
      kept.erase(n);
    }
    return kept;
  }

  // Number -> ID of every record the store delivers, each read back whole.
  static std::map<int, int> Stored() {
    std::map<int, int> out;
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r)) {
      int value3 = 0;
      EXPECT_EQ(KORGetNotifyCoreInfo(r.Number, r.EntryId, nullptr, nullptr, nullptr, &value3, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                1);
      EXPECT_EQ(value3, r.Number);
      out[r.Number] = r.EntryId;
    }
    return out;
  }

  // The copy holds the store's slots (free ones past the last record aside).
  bool CopyEqualsStore() const {
    auto trimmed = [](std::string b) {
      const size_t end = b.find_last_not_of('\0');
      b.resize(end == std::string::npos ? 0 : end + 1);
      return b;
    };
    return trimmed(korv::test::ReadFileBytes(CopyFile())) == trimmed(korv::test::ReadFileBytes(StoreFile()));
  }

  static KorStackStoreRepair Repair() {
    KorStackStoreRepair r{};
    EXPECT_EQ(KORRepairNotifyStackStore(&r), 1) << std::strerror(errno);
    return r;
  }
};

enum class Harm { Missing, Empty, CutInRecord, CutAtRecord, GarbageOverPart, GarbageWhole };

void Do(Harm h, const fs::path& file) {
  const std::string bytes = korv::test::ReadFileBytes(file);
  std::mt19937 random(42);
  auto garbage = [&](size_t n) {
    std::string g(n, '\0');
    for (char& c : g) c = static_cast<char>(random() | 1);  // never a free slot
    return g;
  };
  switch (h) {
    case Harm::Missing: fs::remove(file); break;
    case Harm::Empty: fs::resize_file(file, 0); break;
    case Harm::CutInRecord: fs::resize_file(file, 128 * 3 + 40); break;
    case Harm::CutAtRecord: fs::resize_file(file, 128 * 3); break;
    case Harm::GarbageOverPart: korv::test::WriteFileBytes(file, bytes.substr(0, 256) + garbage(bytes.size() - 256)); break;
    case Harm::GarbageWhole: korv::test::WriteFileBytes(file, garbage(4096)); break;
  }
}

struct Case {
  Harm harm;
  int found;
};
const Case kCases[] = {
    {Harm::Missing, NSTK_STORE_MISSING},     {Harm::Empty, NSTK_STORE_EMPTY},
    {Harm::CutInRecord, NSTK_STORE_CUT},     {Harm::CutAtRecord, NSTK_STORE_SHORT},
    {Harm::GarbageOverPart, NSTK_STORE_LAYOUT}, {Harm::GarbageWhole, NSTK_STORE_LAYOUT},
};

TEST_F(RepairTest, AStoreHarmedAnyWayGetsEveryRecordBackFromItsCopyAtItsId) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.harm));
    KORDeleteAllNotifyInfo();
    const std::map<int, int> kept = Fill(12);
    ASSERT_EQ(Stored(), kept);
    Do(c.harm, StoreFile());
    const KorStackStoreRepair r = Repair();
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.copyFound, NSTK_STORE_OK);
    EXPECT_GT(r.restored, 0);
    EXPECT_EQ(r.lost, 0);
    EXPECT_EQ(r.records, static_cast<int>(kept.size()));
    EXPECT_EQ(Stored(), kept);
    // What stood there is kept aside, and the copy stays the store's equal.
    const bool hadBytes = c.harm != Harm::Missing && c.harm != Harm::Empty;
    EXPECT_EQ(r.aside[0] != '\0', hadBytes) << r.aside;
    if (hadBytes) {
      EXPECT_TRUE(fs::is_regular_file(r.aside));
    }
    EXPECT_TRUE(CopyEqualsStore());
    // Found whole at the next start, and a new record takes a free slot, not a kept one.
    EXPECT_EQ(Repair().found, NSTK_STORE_OK);
    const int id = Save(900);
    for (const auto& [n, kid] : kept) EXPECT_NE(id, kid);
  }
}

TEST_F(RepairTest, ACopyHarmedAnyWayIsMadeAnewFromTheStore) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.harm));
    KORDeleteAllNotifyInfo();
    const std::map<int, int> kept = Fill(12);
    Do(c.harm, CopyFile());
    const KorStackStoreRepair r = Repair();
    EXPECT_EQ(r.found, NSTK_STORE_OK);
    EXPECT_EQ(r.copyFound, c.harm == Harm::CutAtRecord ? NSTK_STORE_OK : c.found);
    EXPECT_EQ(r.copyMade, 1);
    EXPECT_EQ(r.restored, 0);
    EXPECT_EQ(Stored(), kept);
    EXPECT_TRUE(CopyEqualsStore());
  }
}

// A writer killed between its two writes leaves the store ahead of its
// copy: the store's record, or the store's freed slot, stands.
TEST_F(RepairTest, TheStoreIsAheadOfItsCopyWhereTheyDiffer) {
  std::map<int, int> kept = Fill(6);
  const std::string before = korv::test::ReadFileBytes(CopyFile());
  const int id = Save(700);
  kept[700] = id;
  ASSERT_EQ(KORDeleteNotifyInfo(101, kept[101]), 1);
  kept.erase(101);
  korv::test::WriteFileBytes(CopyFile(), before);  // neither write reached the copy
  const KorStackStoreRepair r = Repair();
  EXPECT_EQ(r.found, NSTK_STORE_OK);
  EXPECT_EQ(r.restored, 0);
  EXPECT_EQ(r.copyMade, 1);
  EXPECT_EQ(Stored(), kept);
}

// Both spoilt, in different places: each place from the file that holds it
// whole; a place spoilt in both is counted as lost, never read as a record.
TEST_F(RepairTest, BothSpoiltInDifferentPlacesMergeAndOnlyThePlacesSpoiltInBothAreLost) {
  const std::map<int, int> kept = Fill(12);
  std::string store = korv::test::ReadFileBytes(StoreFile()), copy = korv::test::ReadFileBytes(CopyFile());
  ASSERT_GE(store.size(), 128u * 6);
  std::fill(store.begin(), store.begin() + 128, '\x7f');            // slot 1: the copy has it
  std::fill(copy.begin() + 128, copy.begin() + 256, '\x7f');        // slot 2: the store has it
  std::fill(store.begin() + 512, store.begin() + 640, '\x7f');      // slot 5 in both: lost
  std::fill(copy.begin() + 512, copy.begin() + 640, '\x7f');
  korv::test::WriteFileBytes(StoreFile(), store);
  korv::test::WriteFileBytes(CopyFile(), copy);
  const KorStackStoreRepair r = Repair();
  EXPECT_EQ(r.found, NSTK_STORE_LAYOUT);
  EXPECT_EQ(r.copyFound, NSTK_STORE_LAYOUT);
  EXPECT_EQ(r.restored, 1);
  EXPECT_EQ(r.lost, 1);
  std::map<int, int> expected = kept;
  for (auto it = expected.begin(); it != expected.end();)
    it = it->second == 5 ? expected.erase(it) : std::next(it);
  EXPECT_EQ(Stored(), expected);
  EXPECT_TRUE(CopyEqualsStore());
}

// A cleared stack leaves neither file: nothing comes back from a copy.
TEST_F(RepairTest, AClearedStackLeavesNoCopyToTakeRecordsFrom) {
  (void)Fill(6);
  ASSERT_TRUE(fs::exists(CopyFile()));
  ASSERT_EQ(KORDeleteAllNotifyInfo(), 1);
  EXPECT_FALSE(fs::exists(CopyFile()));
  const KorStackStoreRepair r = Repair();
  EXPECT_EQ(r.found, NSTK_STORE_MISSING);
  EXPECT_EQ(r.restored, 0);
  EXPECT_TRUE(Stored().empty());
}

}  // namespace
}  // namespace nstktest
