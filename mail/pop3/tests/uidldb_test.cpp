// The fetch history: schema, records per account, vanished records, account
// clean-up, and two connections writing at once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>
#include <vector>

#include "korv/filemode.h"
#include "korv/test/fixture.h"
#include "korv/test/modes.h"
#include "korvpop3/uidldb.h"

using namespace korv::pop3;

namespace {

class UidlDbTest : public korv::test::KorvTest {
 protected:
  std::string Path() { return (SysRoot() / "MlMonUidl.db").string(); }
  std::unique_ptr<UidlDb> Open() {
    int rc = -1;
    auto db = UidlDb::Open(Path(), &log_, &rc);
    EXPECT_EQ(rc, 0);
    return db;
  }
  // What an independent reader (the sqlite3 library on its own) sees.
  std::string Query(const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(Path().c_str(), &db);
    std::string out;
    sqlite3_exec(
        db, sql,
        [](void* o, int n, char** v, char**) {
          auto* s = static_cast<std::string*>(o);
          for (int i = 0; i < n; ++i) *s += std::string(v[i] ? v[i] : "NULL") + (i + 1 < n ? "|" : "\n");
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }
  ProgramLog log_{"UidlTest.log"};
};

TEST_F(UidlDbTest, SchemaRecordsAndVanished) {
  auto db = Open();
  ASSERT_TRUE(db->Create());
  ASSERT_TRUE(db->Create());  // a second start changes nothing
  EXPECT_EQ(Query("SELECT ID, Version FROM tblVersion;"), "1|1\n");
  // Unique ids kept as bytes: case and odd bytes matter.
  const std::string odd = std::string("Ab\xff", 3) + "c";
  ASSERT_TRUE(db->AddRecord("acct1", "uid-A", 100));
  ASSERT_TRUE(db->AddRecord("acct1", "uid-a", 200));
  ASSERT_TRUE(db->AddRecord("acct1", odd, 300));
  ASSERT_TRUE(db->AddRecord("acct2", "uid-A", 400));
  auto r = db->GetRecords("acct1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ(r->at("uid-A").recvTime, 100);
  EXPECT_EQ(r->at("uid-a").recvTime, 200);
  EXPECT_EQ(r->at(odd).recvTime, 300);
  // Vanished records go in one transaction; others stay.
  (*r)["uid-a"].vanished = true;
  (*r)[odd].vanished = true;
  ASSERT_TRUE(db->DelRecords(*r));
  r = db->GetRecords("acct1");
  ASSERT_EQ(r->size(), 1u);
  ASSERT_TRUE(db->DelRecordByDbId(r->at("uid-A").recordId));
  EXPECT_TRUE(db->GetRecords("acct1")->empty());
  // An emptied account keeps its row; the start-up clean-up removes unmarked accounts.
  ASSERT_TRUE(db->DeleteAllRecords("acct2", false));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM tblAccount;"), "2\n");
  ASSERT_TRUE(db->AddRecord("acct2", "again", 1));
  auto accounts = db->GetAccountList();
  ASSERT_TRUE(accounts);
  for (auto& a : *accounts) a.present = a.key == "acct1";
  db->DeleteAccounts(*accounts);
  EXPECT_EQ(Query("SELECT AccountKey FROM tblAccount;"), "acct1\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM tblMailUidl;"), "0\n");
}

// The history and SQLite's -wal and -shm beside it follow the rule of
// modes, whatever the umask.
TEST_F(UidlDbTest, FilesFollowTheRuleOfModes) {
  korv::test::ScopedUmask mask(022);
  auto db = Open();
  ASSERT_TRUE(db->Create());
  ASSERT_TRUE(db->AddRecord("acct1", "uid-A", 100));
  for (const char* tail : {"", "-wal", "-shm"}) {
    const std::string file = Path() + tail;
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(korv::test::RuleModeMismatch(file, korv::files::kFileMode), "") << file;
  }
}

TEST_F(UidlDbTest, AccountKeyIsBoundNotSpliced) {
  auto db = Open();
  ASSERT_TRUE(db->Create());
  const std::string key = "x'); DELETE FROM tblAccount; --";
  ASSERT_TRUE(db->AddRecord("keep", "u1", 1));
  ASSERT_TRUE(db->AddRecord(key, "u2", 2));
  EXPECT_EQ(db->GetRecords(key)->size(), 1u);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM tblAccount;"), "2\n");
}

TEST_F(UidlDbTest, TwoConnectionsWritingAtOnceLoseNothing) {
  Open()->Create();
  auto writer = [&](const std::string& account) {
    auto db = Open();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(db->AddRecord(account, "uid" + std::to_string(i), i));
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM tblMailUidl;"), "400\n");
}

}  // namespace

TEST_F(UidlDbTest, RecordsOfABatchGoInTogetherAndABadOneKeepsNoOtherOut) {
  Open()->Create();
  // Batches from two connections at once, ids kept as bytes.
  auto writer = [&](const std::string& account) {
    auto db = Open();
    for (int b = 0; b < 4; ++b) {
      std::vector<std::string> uids;
      for (int i = 0; i < 50; ++i) uids.push_back("uid" + std::to_string(b * 50 + i) + std::string("\xff", 1));
      ASSERT_TRUE(db->AddRecords(account, uids, 1000 + b));
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM tblMailUidl;"), "400\n");
  auto db = Open();
  auto r = db->GetRecords("b");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 200u);
  EXPECT_EQ(r->at("uid149" + std::string("\xff", 1)).recvTime, 1002);

  // A record the database refuses: the batch falls back to one at a time.
  ASSERT_EQ(Query("CREATE TRIGGER refuse BEFORE INSERT ON tblMailUidl WHEN NEW.MailUid = 'bad' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            "");
  EXPECT_FALSE(db->AddRecords("c", {"c1", "bad", "c2"}, 7));
  r = db->GetRecords("c");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(r->count("c1") + r->count("c2"), 2u);
  EXPECT_TRUE(db->AddRecords("c", {}, 7));
  EXPECT_TRUE(db->AddRecords("c", {"c3"}, 8));
  EXPECT_EQ(db->GetRecords("c")->at("c3").recvTime, 8);
}
