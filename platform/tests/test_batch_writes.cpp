// Registry transaction scopes and batched profile writes: other processes see
// all of a series of changes or none, a crash in the middle leaves the old
// state, and concurrent writers of other parts lose nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

using korv::reg::Key;
using korv::reg::Status;
using korv::reg::Transaction;

// Checks that grouped changes become visible as a whole, using forked children as the other
// processes that look, crash or compete. The registry tests open a Transaction, change keys
// through ordinary Key calls and then commit, leave the scope or get killed inside it. The profile
// tests hand a list of changes to WriteBatch and compare the resulting file bytes or values.
// Children report by exit code, with 0 for success.
const std::string kBase = std::string(korv::reg::kProductRoot) + "\\Setting\\TxTest";

class BatchTest : public korv::test::KorvTest {};

// Opens the key afresh on each call, so it shows what the calling process can see at that moment.
// The two markers tell a missing key from a missing value without failing the test.
std::string ReadString(const std::string& path, const std::string& name) {
  std::unique_ptr<Key> k;
  if (Key::Open(path, k) != Status::Ok) return "<no key>";
  std::string v;
  if (k->GetString(name, v) != Status::Ok) return "<no value>";
  return v;
}

TEST_F(BatchTest, ChangesOfAScopeAppearTogetherAtCommit) {
  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Create(kBase, k), Status::Ok);
  ASSERT_EQ(k->SetString("A", "old"), Status::Ok);
  ASSERT_EQ(k->SetString("B", "old"), Status::Ok);
  {
    Transaction tx;
    ASSERT_EQ(tx.Begun(), Status::Ok);
    // This handle was opened before the scope began, yet its writes belong to the transaction too.
    ASSERT_EQ(k->SetString("A", "new"), Status::Ok);
    std::unique_ptr<Key> sub;
    ASSERT_EQ(Key::Create(kBase + "\\Sub", sub), Status::Ok);
    ASSERT_EQ(sub->SetDword("N", 7), Status::Ok);
    ASSERT_EQ(k->SetString("B", "new"), Status::Ok);
    EXPECT_EQ(ReadString(kBase, "A"), "new");  // this thread sees its own changes
    // Another process sees none of them yet.
    auto child = korv::test::ForkChild([&]() -> int {
      if (ReadString(kBase, "A") != "old" || ReadString(kBase, "B") != "old") return 1;
      // Code 1 means a changed value leaked out of the open scope, code 2 that the new subkey did.
      return Key::Exists(kBase + "\\Sub") ? 2 : 0;
    });
    EXPECT_EQ(korv::test::WaitChild(child), 0);
    ASSERT_EQ(tx.Commit(), Status::Ok);
  }
  auto child = korv::test::ForkChild([&]() -> int {
    if (ReadString(kBase, "A") != "new" || ReadString(kBase, "B") != "new") return 1;
    return Key::Exists(kBase + "\\Sub") ? 0 : 2;
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);
}

TEST_F(BatchTest, ScopeLeftWithoutCommitChangesNothing) {
  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Create(kBase, k), Status::Ok);
  ASSERT_EQ(k->SetString("A", "old"), Status::Ok);
  // The handle is reused and now refers to Keep, which is why the scope below opens the base key
  // again.
  ASSERT_EQ(Key::Create(kBase + "\\Keep", k), Status::Ok);
  {
    Transaction tx;
    ASSERT_EQ(Key::DeleteTree(kBase + "\\Keep"), Status::Ok);
    std::unique_ptr<Key> base;
    ASSERT_EQ(Key::Open(kBase, base), Status::Ok);
    ASSERT_EQ(base->SetString("A", "new"), Status::Ok);
    {
      Transaction inner;  // nests: its commit goes into the outer scope
      ASSERT_EQ(base->SetString("C", "inner"), Status::Ok);
      ASSERT_EQ(inner.Commit(), Status::Ok);
    }
    EXPECT_EQ(ReadString(kBase, "C"), "inner");
  }
  EXPECT_EQ(ReadString(kBase, "A"), "old");
  // The inner commit only handed its change to the outer scope, so dropping the outer one takes C
  // away as well.
  EXPECT_EQ(ReadString(kBase, "C"), "<no value>");
  // Deleting a whole tree is undone like any single value.
  EXPECT_TRUE(Key::Exists(kBase + "\\Keep"));
}

TEST_F(BatchTest, KilledInsideAScopeLeavesTheOldState) {
  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Create(kBase, k), Status::Ok);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(k->SetDword("V" + std::to_string(i), 1), Status::Ok);
  // All 20 values are overwritten before the kill, so a partial write would show as a 2 among the
  // values read back. SIGKILL gives the child no chance to run the Transaction destructor, so the
  // old state must survive without any cleanup by the dying process.
  auto child = korv::test::ForkChild([&]() -> int {
    Transaction tx;
    std::unique_ptr<Key> key;
    if (Key::Open(kBase, key) != Status::Ok) return 1;
    for (int i = 0; i < 20; ++i) key->SetDword("V" + std::to_string(i), 2);
    ::kill(::getpid(), SIGKILL);
    return 0;
  });
  // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(korv::test::WaitChild(child), 128 + SIGKILL);
  for (int i = 0; i < 20; ++i) {
    uint32_t v = 0;
    ASSERT_EQ(k->GetDword("V" + std::to_string(i), v), Status::Ok);
    EXPECT_EQ(v, 1u) << i;
  }
  // The registry stays writable afterwards.
  Transaction tx;
  // A lock or half-finished transaction left behind by the dead child would make this write or its
  // commit fail.
  ASSERT_EQ(k->SetDword("V0", 3), Status::Ok);
  EXPECT_EQ(tx.Commit(), Status::Ok);
}

TEST_F(BatchTest, ProfileBatchIsOneReplacement) {
  const std::string file = (Install() / "lib" / "batch.ini").string();
  ASSERT_TRUE(korv::profile::WriteString(file, "Keep", "k", "1"));
  ASSERT_TRUE(korv::profile::WriteString(file, "Old", "x", "gone"));
  // A change without a key erases the section, and one with a key but no value deletes that key.
  // Keep therefore loses k and gains j in its old place, Old disappears, and Mail is added at the
  // end with its keys in list order.
  std::vector<korv::profile::Change> changes = {
      {"Old", std::nullopt, std::nullopt},  // erase a section
      {"Mail", "Count", "2"},
      {"Mail", "Entry_0", "a,b"},
      {"Mail", "Entry_1", "日本語"},
      {"Keep", "k", std::nullopt},         // delete a key
      {"Keep", "j", "2"},
  };
  ASSERT_TRUE(korv::profile::WriteBatch(file, changes));
  // Lines end in CR LF and the Japanese value is stored as CP932 bytes, although it was passed in
  // as UTF-8.
  EXPECT_EQ(korv::test::ReadFileBytes(file),
            "[Keep]\r\nj=2\r\n[Mail]\r\nCount=2\r\nEntry_0=a,b\r\nEntry_1=\x93\xfa\x96\x7b\x8c\xea\r\n");
  // A bad name anywhere refuses the whole batch and changes nothing.
  const std::string before = korv::test::ReadFileBytes(file);
  // The first change is valid and comes first, so writing changes one by one would leave Count=3
  // behind. The second is refused because an equals sign in a key name would be read as the
  // separator.
  std::vector<korv::profile::Change> bad = {{"Mail", "Count", "3"}, {"Mail", "a=b", "1"}};
  EXPECT_FALSE(korv::profile::WriteBatch(file, bad));
  EXPECT_EQ(korv::test::ReadFileBytes(file), before);
  // Only deletions on a missing file: nothing to do, no file made.
  const std::string none = (Install() / "lib" / "none.ini").string();
  std::vector<korv::profile::Change> del = {{"S", "k", std::nullopt}};
  EXPECT_TRUE(korv::profile::WriteBatch(none, del));
  EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(BatchTest, ConcurrentBatchesOfOtherSectionsLoseNothing) {
  const std::string file = (Install() / "lib" / "shared.ini").string();
  constexpr int kProcs = 4, kRounds = 25;
  std::vector<korv::test::Child> children;
  for (int p = 0; p < kProcs; ++p) {
    children.push_back(korv::test::ForkChild([&, p]() -> int {
      const std::string sec = "P" + std::to_string(p);
      for (int r = 0; r < kRounds; ++r) {
        // The erase has to take effect before the two sets of the same batch, or the section would
        // end up empty.
        std::vector<korv::profile::Change> c = {{sec, std::nullopt, std::nullopt},
                                                {sec, "Round", std::to_string(r)},
                                                {sec, "Twice", std::to_string(2 * r)}};
        if (!korv::profile::WriteBatch(file, c)) return 1;
      }
      return 0;
    }));
  }
  // Waiting starts only after all children are running, so their batches overlap on the one file.
  for (auto& c : children) EXPECT_EQ(korv::test::WaitChild(c), 0);
  for (int p = 0; p < kProcs; ++p) {
    const std::string sec = "P" + std::to_string(p);
    // The last round is 24, so each section must hold Round=24 and Twice=48. A writer that
    // replaced the file from an outdated copy could bring back older numbers or drop another
    // process's section.
    EXPECT_EQ(korv::profile::ReadString(file, sec, "Round", ""), std::to_string(kRounds - 1));
    EXPECT_EQ(korv::profile::ReadString(file, sec, "Twice", ""), std::to_string(2 * (kRounds - 1)));
  }
}

}  // namespace
