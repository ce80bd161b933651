// The store layer: turns across processes, windows' locks, loads outside
// the turn of their save; and the key tables' stored sizes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "classlib_test_support.h"
#include "korvkeys.h"
#include "korvstore.h"
#include "korvuser.h"
#include "netdat.h"

namespace {

using namespace classlib_test;
using namespace std::chrono_literals;

constexpr TKorvRecordKind kCounter{10, "TestCounter", "カウンタ", "KorvaneTestCounterEdit_", "カウンタの編集画面"};
constexpr TKorvRecordKind kLater{20, "TestLater", "後の記録", "KorvaneTestLaterEdit_", "後の画面"};

class StoreTest : public ClassLibTest {
 protected:
  std::string CounterFile() const { return InstallPath("lib/counter.dat"); }
  int ReadCounter() const {
    TKorvMemIniFile f(CounterFile());
    return f.ReadInteger("Counter", "Value", 0);
  }
  // One writer's change: load, change, save, with a pause between load
  // and save so that writers without a turn would overlap.
  void Bump(bool withTurn) const {
    std::optional<TKorvStoreTurn> turn;
    if (withTurn) {
      turn.emplace(kCounter);
      turn->Claim("1");
    }
    const int value = ReadCounter();
    std::this_thread::sleep_for(2ms);
    TKorvMemIniFile f(CounterFile());
    f.WriteInteger("Counter", "Value", value + 1);
  }
};

TEST_F(StoreTest, TwoProcessesTakingTurnsLoseNoChange) {
  WriteText(CounterFile(), "[Counter]\nValue=0\n");
  auto writer = [this] {
    return korv::test::ForkChild([this] {
      for (int round = 0; round < 20; ++round) Bump(true);
      return 0;
    });
  };
  auto a = writer(), b = writer();
  EXPECT_EQ(korv::test::WaitChild(a), 0);
  EXPECT_EQ(korv::test::WaitChild(b), 0);
  EXPECT_EQ(ReadCounter(), 40);
}

// Another program that holds records' edit locks (as their windows do)
// until the test lets it go.
class Elsewhere {
 public:
  explicit Elsewhere(std::vector<std::pair<const TKorvRecordKind*, std::string>> records) {
    EXPECT_EQ(::pipe(ready_), 0);
    EXPECT_EQ(::pipe(done_), 0);
    child_ = korv::test::ForkChild([this, records] {
      std::vector<std::unique_ptr<TKorvEditLock>> locks;
      for (const auto& [kind, id] : records) {
        locks.push_back(std::make_unique<TKorvEditLock>(*kind, id));
        if (!locks.back()->Lock()) return 1;
      }
      char c = 'r';
      (void)!::write(ready_[1], &c, 1);
      (void)!::read(done_[0], &c, 1);
      return 0;
    });
    char c;
    holding_ = ::read(ready_[0], &c, 1) == 1;
  }
  ~Elsewhere() {
    (void)!::write(done_[1], "x", 1);
    EXPECT_EQ(korv::test::WaitChild(child_), 0);
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) ::close(fd);
  }
  bool Holding() const { return holding_; }

 private:
  int ready_[2], done_[2];
  korv::test::Child child_;
  bool holding_ = false;
};

TEST_F(StoreTest, ARecordOpenInAnotherProgramsWindowIsRefusedByName) {
  Elsewhere window({{&kCounter, "7"}});
  ASSERT_TRUE(window.Holding());

  TKorvStoreTurn turn(kCounter);
  EXPECT_TRUE(TKorvStoreTurn::InUse(kCounter, "7"));
  EXPECT_EQ(ErrorOf([&] { turn.Claim("7"); }), "カウンタ[7]はカウンタの編集画面で編集中です");
  EXPECT_THROW(turn.Claim("7"), EKorvRecordInUse);
  turn.Claim("8");  // another record of the kind is free
  // The window of this program that holds a record: its own save passes.
  TKorvEditLock own(kCounter, "9");
  ASSERT_TRUE(own.Lock());
  turn.Claim("9");
  TKorvEditLock second(kCounter, "9");
  EXPECT_FALSE(second.Lock()) << "one window per record, in this program too";
}

TEST_F(StoreTest, AWindowTakesItsLockOnlyAfterTheStoreUnderWay) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  auto writer = korv::test::ForkChild([&] {
    TKorvStoreTurn turn(kCounter);
    turn.Claim("3");
    char c = 'r';
    (void)!::write(ready[1], &c, 1);
    std::this_thread::sleep_for(400ms);
    return 0;
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  TKorvEditLock window(kCounter, "3");
  EXPECT_TRUE(window.Lock()) << "the claim ends with the store, and the window gets the lock";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(korv::test::WaitChild(writer), 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(StoreTest, AWriterThatCannotHaveTheTurnIsToldSo) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  auto holder = korv::test::ForkChild([&] {
    TKorvStoreTurn turn(kCounter);
    char c = 'r';
    (void)!::write(ready[1], &c, 1);
    std::this_thread::sleep_for(1500ms);
    return 0;
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  TKorvStoreTurn::SetWaitBound(200ms);
  EXPECT_THROW(TKorvStoreTurn{kCounter}, EKorvStoreBusy);
  TKorvStoreTurn::SetWaitBound(60s);
  EXPECT_EQ(korv::test::WaitChild(holder), 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(StoreTest, LoadsOutsideTheTurnOfTheirSaveAreRefused) {
  TKorvLoadStamp stamp;
  stamp.Check(kCounter, "1");  // never loaded: a new record

  stamp.Take(kCounter, "1");  // loaded outside any turn
  {
    TKorvStoreTurn turn(kCounter);
    EXPECT_THROW(stamp.Check(kCounter, "1"), EKorvStoreOutsideTurn);
    stamp.Take(kCounter, "1");
    {
      TKorvStoreTurn nested(kCounter);
      stamp.Check(kCounter, "1");  // a nested turn is the same turn
    }
    stamp.Check(kCounter, "1");
  }
  {
    TKorvStoreTurn later(kCounter);
    EXPECT_THROW(stamp.Check(kCounter, "1"), EKorvStoreOutsideTurn) << "loaded in an earlier turn";
  }
  // Loaded while this program's window holds the record: it may save at any
  // later turn, as no other writer could claim it meanwhile.
  TKorvEditLock window(kCounter, "1");
  ASSERT_TRUE(window.Lock());
  stamp.Take(kCounter, "1");
  TKorvSaveTurn save(kCounter, "1", &stamp);
  window.Unlock();
  EXPECT_THROW(stamp.Check(kCounter, "1"), EKorvStoreOutsideTurn) << "the hold it was loaded under ended";
}

TEST_F(StoreTest, TurnsOfSeveralKindsAreTakenInOrder) {
  {
    TKorvStoreTurn first(kCounter);
    TKorvStoreTurn second(kLater);
  }
  TKorvStoreTurn later(kLater);
  EXPECT_THROW(TKorvStoreTurn{kCounter}, std::logic_error);
}

TEST_F(StoreTest, RecordSavesClaimTheirWindowsLocks) {
  Elsewhere editors({{&kNetRecord, NetRecordId("001", "0001")}, {&kUserRecord, ""}});
  ASSERT_TRUE(editors.Holding());
  const std::string path = KorvJoinPath(TKorvRegDat::GetGroupDir(), "group.001");
  {
    TKorvStoreTurn turn(kNetRecord);
    TKorvNet net("001");
    net.Load(path, "0001");
    net.Comment = "fromconsole";
    EXPECT_EQ(ErrorOf([&] { net.Save(); }), "連絡網[001_0001]は連絡網の編集ウィンドウで編集中です");
  }
  TKorvNetUserList users(KorvJoinPath(TKorvRegDat::GetGroupDir(), "userlib.dat"));
  users.Load();
  EXPECT_THROW(users.Save(), EKorvRecordInUse);
}

// ---------------------------------------------------------------------------

TEST(KeyTableTest, StoredSizesCountTheCp932Form) {
  struct Case {
    const char* text;
    size_t size;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"連絡網", 6},
      {"ｱｲｳ", 3},       // half-width katakana: one byte each
      {"髙橋①", 6},      // CP932's own extensions
      {"café", 5},      // a character CP932 lacks counts two
      {"😀x", 3},
      {"a\xff" "b", 4},  // a byte that is no UTF-8 counts two as well
  };
  for (const Case& c : cases) EXPECT_EQ(KorvStoredSize(c.text), c.size) << c.text;
  EXPECT_EQ(KorvCutStored("連絡網", 5), "連絡");
  EXPECT_EQ(KorvCutStored("a連", 2), "a") << "never inside a character";
  EXPECT_EQ(KorvCutStored("é1", 2), "é");
  // A reader's cut says whether anything was cut, at the stored size (a
  // text within its bytes in CP932 is whole however long its UTF-8 is).
  bool cut = true;
  EXPECT_EQ(KorvCutStored("監視運用管理部門担当", 20, &cut), "監視運用管理部門担当");
  EXPECT_FALSE(cut);
  EXPECT_EQ(KorvCutStored("監視運用管理部門担当x", 20, &cut), "監視運用管理部門担当");
  EXPECT_TRUE(cut);
  EXPECT_EQ(KorvCutNotice("[u1][Relay01-ON]", "Command1", 2047),
            "[u1][Relay01-ON]のCommand1は2047バイトを超えるため、文字の切れ目で切りました。");
  EXPECT_EQ(KorvCutNotice("", "Comment", 100), "Commentは100バイトを超えるため、文字の切れ目で切りました。");
}

TEST(KeyTableTest, WritersRefuseAndCutByTheKeysKind) {
  const std::string fifty(50, 'x'), kanji50 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "あ";
    return s;
  }();
  EXPECT_TRUE(KorvFits(*kNetKeyTable.Find("Comment"), kanji50));
  EXPECT_FALSE(KorvFits(*kNetKeyTable.Find("Comment"), kanji50 + "x"));
  EXPECT_EQ(ErrorOf([&] { KorvCheckFits(kNetKeyTable, "001_0001", "comment", kanji50 + "x"); }),
            "連絡網[001_0001]のCommentが長すぎます(100バイトまで、101バイトあります)");
  EXPECT_EQ(KorvFitText(kNetKeyTable, "001_0001", "Comment", kanji50 + "x"), kanji50);
  EXPECT_THROW(KorvFitText(kUserKeyTable, "u", "UserName", "あいうえおかきくけこさ"), TKorvException)
      << "a name is never cut";
  EXPECT_EQ(kUserKeyTable.SizeOf("UserName"), 20u);
  EXPECT_TRUE(kUserKeyTable.Find("MailPassword")->Secret);
  EXPECT_THROW(kNetKeyTable.SizeOf("NoSuchKey"), std::out_of_range);
}

// Every key a record class writes is in its table, so the table can be
// trusted by the readers and writers that use it instead of the class.
TEST_F(StoreTest, TheTablesHoldEveryKeyTheRecordClassesWrite) {
  const std::string path = KorvJoinPath(TKorvRegDat::GetGroupDir(), "group.001");
  {
    TKorvStoreTurn turn(kNetRecord);
    TKorvNet net("001");
    net.Load(path, "0001");
    net.Save();
    TKorvGroup group("001");
    group.LoadSettings(TKorvRegDat::GetGroupDir());
    group.SaveSettings(TKorvRegDat::GetGroupDir());
  }
  TKorvMemIniFile f(path);
  std::vector<std::string> keys;
  f.ReadSection("0001", keys);
  ASSERT_FALSE(keys.empty());
  for (const std::string& k : keys)
    if (k.rfind("Entry", 0) != 0) EXPECT_TRUE(kNetKeyTable.Find(k)) << k;
  f.ReadSection("Settings", keys);
  for (const std::string& k : keys) EXPECT_TRUE(kNetGroupKeyTable.Find(k)) << k;

  TKorvNetUser user;
  user.Name = "表";
  const std::string lib = InstallPath("lib/group/userlib.table");
  {
    TKorvMemIniFile u(lib);
    user.Write(u);
  }
  TKorvMemIniFile u(lib);
  u.ReadSection("表", keys);
  ASSERT_FALSE(keys.empty());
  for (const std::string& k : keys) EXPECT_TRUE(kUserKeyTable.Find(k)) << k;
}

}  // namespace
