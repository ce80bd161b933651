/*
 * Keeps the history of fetched mails in an SQLite database: one row per account and one per mail,
 * with its unique id and receive time. After Open and Create, callers read an account's history as
 * a map, compare it with the server's list, and add or delete rows. Each change runs in its own
 * transaction, which is rolled back when a step fails. SQLITE_BUSY is waited out by sleeping and
 * trying again, so calls may block while another connection writes.
 */
#include "korvpop3/uidldb.h"

#include "korv/filemode.h"

#include <sqlite3.h>

#include <cstdarg>
#include <cstdio>

namespace korv::pop3 {

namespace {

// Each statement can run again on an existing database without touching its rows. The version row
// is inserted only if ID 1 is absent, so a stored version is not overwritten.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS tblAccount(AccountID INTEGER PRIMARY KEY, AccountKey TEXT UNIQUE NOT NULL);",
    "CREATE TABLE IF NOT EXISTS tblMailUidl(MailID INTEGER PRIMARY KEY, AccountID INTEGER, MailUid TEXT NOT NULL, "
    "MailRecvTime INTEGER DEFAULT 0, FOREIGN KEY(AccountID) REFERENCES tblAccount(AccountID));",
    "CREATE TABLE IF NOT EXISTS tblVersion(ID INTEGER PRIMARY KEY, Version INTEGER NOT NULL);",
    "INSERT OR IGNORE INTO tblVersion(ID,Version) VALUES(1,1);"};

constexpr const char* kGetRecords =
    "SELECT u.MailID, u.MailUid, u.MailRecvTime FROM tblMailUidl AS u INNER JOIN tblAccount AS a ON u.AccountID = "
    "a.AccountID WHERE a.AccountKey = ?1;";
// Has to run before kDelAccount: the subquery needs the account row, and with foreign keys on
// SQLite refuses to delete an account that mails still refer to.
constexpr const char* kDelAll =
    "DELETE FROM tblMailUidl WHERE AccountID = ( SELECT a.AccountID FROM tblAccount AS a WHERE a.AccountKey = ?1 );";
constexpr const char* kDelAccount = "DELETE FROM tblAccount WHERE AccountKey = ?1;";
constexpr const char* kDelRecord = "DELETE FROM tblMailUidl WHERE MailID = ?1;";
// OR IGNORE lets this run ahead of each insert: the first mail creates the account, later ones
// leave its AccountID as it is.
constexpr const char* kAddAccount = "INSERT OR IGNORE INTO tblAccount(AccountKey) VALUES(?1);";
// If the account row were absent, the subquery would give NULL, which the foreign key allows, and
// the mail would be stored where kGetRecords cannot find it. kAddAccount must therefore succeed
// first.
constexpr const char* kAddRecord =
    "INSERT INTO tblMailUidl(AccountID, MailUid, MailRecvTime) VALUES((SELECT AccountID FROM tblAccount WHERE "
    "AccountKey = ?1 ),?2,?3);";

// A prepared statement finalized on every way out.
class Stmt {
 public:
  // The result of preparing goes to *rc and must be checked before binding or stepping. On failure
  // s_ stays null, which sqlite3_finalize accepts.
  Stmt(sqlite3* db, const char* sql, int* rc) {
    while ((*rc = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr)) == SQLITE_BUSY) sqlite3_sleep(10);
  }
  ~Stmt() { sqlite3_finalize(s_); }
  sqlite3_stmt* get() const { return s_; }
  void BindText(int i, const std::string& t) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the string may go away before the
    // statement runs. Parameter numbers start at 1.
    sqlite3_bind_text(s_, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  }
  // Returns the first result other than SQLITE_BUSY: SQLITE_ROW for a row, SQLITE_DONE at the end,
  // or an error.
  int Step(int sleepMs) {
    int rc;
    while ((rc = sqlite3_step(s_)) == SQLITE_BUSY) sqlite3_sleep(sleepMs);
    return rc;
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

std::string ColText(sqlite3_stmt* s, int i) {
  // The text is fetched before its length, since sqlite3_column_text may convert the value and so
  // change the byte count. An SQL NULL becomes an empty string.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

}  // namespace

void UidlDb::Log(const char* format, ...) {
  if (!log_) return;
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  log_->Put(buf);
}

// Returns null with the SQLite code in *rc when opening or switching on foreign keys fails.
// Trouble in making the file beforehand is only logged, and sqlite3_open then decides. The tables
// are not made here; that is left to Create.
std::unique_ptr<UidlDb> UidlDb::Open(const std::string& path, ProgramLog* log, int* rc) {
  std::unique_ptr<UidlDb> db(new UidlDb);
  db->log_ = log;
  // Made by the rule of modes first: SQLite gives its -wal and -shm the
  // database's mode and owner.
  if (const int e = korv::files::EnsureFile(path, korv::files::Kind::File); e != 0)
    db->Log("%s: Fail in making the database file. Code=%d [%s]", "UidlDB_Open", e, path.c_str());
  *rc = sqlite3_open(path.c_str(), &db->db_);
  if (*rc != SQLITE_OK) return nullptr;  // the destructor closes the handle
  *rc = db->Exec("PRAGMA foreign_keys = ON;");
  if (*rc != SQLITE_OK) return nullptr;
  // A commit appends to the write-ahead log without a sync of its own: a
  // record lost in a power failure only fetches its mail once more (the
  // mail file is synced before its record is added), and readers never wait
  // for the account threads' writes.
  db->Exec("PRAGMA journal_mode = WAL;");
  db->Exec("PRAGMA synchronous = NORMAL;");
  return db;
}

UidlDb::~UidlDb() {
  if (db_) sqlite3_close_v2(db_);
}

int UidlDb::Exec(const char* sql) {
  int rc;
  while ((rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)) == SQLITE_BUSY) sqlite3_sleep(100);
  return rc;
}

// Makes the tables in one transaction, so a failure part way leaves none of its changes behind.
bool UidlDb::Create() {
  const char* me = "UidlDB_Create";
  Log("%s: sqlite3_threadsafe is %d", me, sqlite3_threadsafe());
  int rc = Exec("BEGIN;");
  if (rc != SQLITE_OK) {
    Log("%s: Fail to Begin transction. rc=%d", me, rc);
    return false;
  }
  for (const char* sql : kSchema) {
    if ((rc = Exec(sql)) != SQLITE_OK) {
      Log("%s: Fail in exec sql. (%s) rc=%d", me, sql, rc);
      Exec("ROLLBACK;");
      return false;
    }
  }
  if ((rc = Exec("COMMIT;")) != SQLITE_OK) {
    Log("%s: Fail to COMMIT. rc=%d", me, rc);
    // A COMMIT that fails can leave the transaction open, and the next BEGIN on this connection
    // would then be refused. The other methods roll back for the same reason.
    Exec("ROLLBACK;");
    return false;
  }
  // VACUUM cannot run inside a transaction, so it waits for the COMMIT. If it fails the method
  // returns false although the tables are already in place.
  if ((rc = Exec("VACUUM;")) != SQLITE_OK) {
    Log("%s: Fail in exec sql. (%s) rc=%d", me, "VACUUM;", rc);
    return false;
  }
  return true;
}

// Lists the accounts with present set to false. The caller is to mark those still in use before
// passing the list to DeleteAccounts, which removes the unmarked ones with their history. The
// columns are read by position, so AccountID and AccountKey must stay first and second in the
// table.
std::optional<std::vector<AccountRow>> UidlDb::GetAccountList() {
  const char* me = "UidlDB_GetAccountList";
  const char* sql = "SELECT * FROM tblAccount;";
  int rc;
  Stmt s(db_, sql, &rc);
  if (rc != SQLITE_OK) {
    Log("%s: Fail in prepare sql. (%s) rc=%d", me, sql, rc);
    return std::nullopt;
  }
  std::vector<AccountRow> out;
  while ((rc = s.Step(10)) == SQLITE_ROW) out.push_back({sqlite3_column_int64(s.get(), 0), ColText(s.get(), 1), false});
  if (rc != SQLITE_DONE) {
    Log("%s: Fail in Get records. rc=%d", me, rc);
    return std::nullopt;
  }
  return out;
}

// Each account has its own transaction, and a failed one does not stop the rest. A list passed on
// unmarked would remove every account in it.
void UidlDb::DeleteAccounts(const std::vector<AccountRow>& list) {
  for (const auto& a : list)
    if (!a.present) DeleteAllRecords(a.key, true);
}

// An empty map means an account without history, while nullopt means that reading failed. Callers
// must keep the two apart, or known mails would look new. A failure part way discards the rows
// read so far.
std::optional<MailMap> UidlDb::GetRecords(const std::string& account) {
  const char* me = "UidlDB_GetRecords";
  int rc;
  Stmt s(db_, kGetRecords, &rc);
  if (rc != SQLITE_OK) {
    Log("%s: Fail in prepare sql. (%s) rc=%d", me, kGetRecords, rc);
    return std::nullopt;
  }
  s.BindText(1, account);
  MailMap out;
  while ((rc = s.Step(10)) == SQLITE_ROW) {
    MailEntry e;
    e.recordId = sqlite3_column_int64(s.get(), 0);
    e.uid = ColText(s.get(), 1);
    e.recvTime = sqlite3_column_int64(s.get(), 2);
    // Should two rows carry the same unique id, the one read later replaces the other in the map.
    out[e.uid] = e;
  }
  if (rc != SQLITE_DONE) {
    Log("%s: Fail in Get records from UidlDb. rc=%d", me, rc);
    return std::nullopt;
  }
  return out;
}

// Deletes an account's mail rows and, with withAccount, the account row in the same transaction,
// so either both go or neither does. An account that does not exist counts as success, as deleting
// no rows still ends in SQLITE_DONE.
bool UidlDb::DeleteAllRecords(const std::string& account, bool withAccount) {
  const char* me = "UidlDB_DeleteAllRecords";
  int rc = Exec("BEGIN;");
  if (rc != SQLITE_OK) {
    Log("%s: Fail to Begin transction. rc=%d", me, rc);
    return false;
  }
  bool ok = true;
  {
    // The enclosing block finalizes the statement before COMMIT or ROLLBACK, so none is still in
    // progress when the transaction ends.
    Stmt s(db_, kDelAll, &rc);
    if (rc != SQLITE_OK) {
      Log("%s: Fail to prepare sql. (%s) rc=%d", me, kDelAll, rc);
      ok = false;
    } else {
      s.BindText(1, account);
      if ((rc = s.Step(100)) != SQLITE_DONE) {
        Log("%s: Fail to Delete all records from UidlDb. rc=%d", me, rc);
        ok = false;
      }
    }
  }
  if (ok && withAccount) {
    Stmt s(db_, kDelAccount, &rc);
    if (rc != SQLITE_OK) {
      Log("%s: Fail to prepare sql. (%s) rc=%d", me, kDelAccount, rc);
      ok = false;
    } else {
      s.BindText(1, account);
      if ((rc = s.Step(100)) != SQLITE_DONE) {
        Log("%s: Fail to Delete account records from UidlDb. rc=%d", me, rc);
        ok = false;
      }
    }
  }
  if (ok && (rc = Exec("COMMIT;")) == SQLITE_OK) return true;
  Exec("ROLLBACK;");
  return false;
}

bool UidlDb::DelRecordByDbId(int64_t mailId) {
  const char* me = "UidlDB_DelRecordByDbId";
  int rc = Exec("BEGIN;");
  if (rc != SQLITE_OK) {
    Log("%s: Fail in Begin transction. rc=%d", me, rc);
    return false;
  }
  bool ok = false;
  {
    Stmt s(db_, kDelRecord, &rc);
    if (rc != SQLITE_OK) {
      Log("%s: Fail in prepare sql. (%s) rc=%d", me, kDelRecord, rc);
    } else {
      sqlite3_bind_int64(s.get(), 1, mailId);
      // SQLITE_DONE says that the statement ran, not that a row matched, so an unknown MailID also
      // gives true.
      ok = (rc = s.Step(100)) == SQLITE_DONE;
      if (!ok) Log("%s: Fail to Delete record. ID=%lld rc=%d", me, static_cast<long long>(mailId), rc);
    }
  }
  if (ok && Exec("COMMIT;") == SQLITE_OK) return true;
  Exec("ROLLBACK;");
  return false;
}

// Deletes the entries marked vanished, using the recordId that GetRecords filled in. With records
// 5, 6 and 7 of which only 7 is marked, just row 7 goes. One failure rolls back all the deletions.
bool UidlDb::DelRecords(const MailMap& history) {
  const char* me = "UidlDB_DelReocrds";
  int rc = Exec("BEGIN;");
  if (rc != SQLITE_OK) {
    Log("%s: Fail in Begin transction. rc=%d", me, rc);
    return false;
  }
  bool ok = true;
  {
    Stmt s(db_, kDelRecord, &rc);
    if (rc != SQLITE_OK) {
      Log("%s: Fail in prepare sql. (%s) rc=%d", me, kDelRecord, rc);
      ok = false;
    }
    for (const auto& [uid, e] : history) {
      if (!ok) break;
      if (!e.vanished) continue;
      // A statement that has been stepped must be reset before SQLite accepts new bindings; on the
      // first round this changes nothing.
      sqlite3_reset(s.get());
      sqlite3_bind_int64(s.get(), 1, e.recordId);
      if ((rc = s.Step(100)) != SQLITE_DONE) {
        Log("%s: Fail to Delete record. ID=%lld rc=%d", me, static_cast<long long>(e.recordId), rc);
        ok = false;
      }
    }
  }
  if (ok && Exec("COMMIT;") == SQLITE_OK) return true;
  Exec("ROLLBACK;");
  return false;
}

// Creates the account if needed and adds one mail in the same transaction, so a failed insert does
// not leave a new account row behind. Nothing checks for an id already stored; calling twice adds
// two rows.
bool UidlDb::AddRecord(const std::string& account, const std::string& uid, int64_t recvTime) {
  const char* me = "UidlDB_AddRecord";
  int rc = Exec("BEGIN;");
  if (rc != SQLITE_OK) {
    Log("%s: Fail in Begin transction. rc=%d", me, rc);
    return false;
  }
  bool ok = true;
  {
    Stmt s(db_, kAddAccount, &rc);
    if (rc != SQLITE_OK) {
      Log("%s: Fail in prepare sql. (%s) rc=%d", me, kAddAccount, rc);
      ok = false;
    } else {
      s.BindText(1, account);
      if ((rc = s.Step(100)) != SQLITE_DONE) {
        Log("%s: Fail to Add AccountID to UidlDb. Key=[%s] rc=%d", me, account.c_str(), rc);
        ok = false;
      }
    }
  }
  if (ok) {
    Stmt s(db_, kAddRecord, &rc);
    if (rc != SQLITE_OK) {
      Log("%s: Fail in prepare sql. (%s) rc=%d", me, kAddRecord, rc);
      ok = false;
    } else {
      s.BindText(1, account);
      s.BindText(2, uid);
      sqlite3_bind_int64(s.get(), 3, recvTime);
      if ((rc = s.Step(100)) != SQLITE_DONE) {
        Log("%s: Fail to Add record to UidlDb. rc=%d", me, rc);
        ok = false;
      }
    }
  }
  if (ok && Exec("COMMIT;") == SQLITE_OK) return true;
  Exec("ROLLBACK;");
  return false;
}

bool UidlDb::AddRecords(const std::string& account, const std::vector<std::string>& uids, int64_t recvTime) {
  // No ids means success without touching the database, and a single id gains nothing from a
  // batch.
  if (uids.size() <= 1) return uids.empty() || AddRecord(account, uids.front(), recvTime);
  const char* me = "UidlDB_AddRecord";
  // The records of mails synced together are one transaction: one commit
  // (and one write of the history) instead of one per mail.
  int rc = Exec("BEGIN;");
  bool ok = rc == SQLITE_OK;
  if (ok) {
    Stmt account_(db_, kAddAccount, &rc);
    ok = rc == SQLITE_OK;
    if (ok) {
      account_.BindText(1, account);
      ok = (rc = account_.Step(100)) == SQLITE_DONE;
    }
    Stmt record(db_, kAddRecord, &rc);
    // Keeps an earlier failure: if the account could not be added, a well prepared record
    // statement must not set ok back to true.
    ok = ok && rc == SQLITE_OK;
    for (size_t i = 0; ok && i < uids.size(); ++i) {
      sqlite3_reset(record.get());
      record.BindText(1, account);
      record.BindText(2, uids[i]);
      sqlite3_bind_int64(record.get(), 3, recvTime);
      ok = (rc = record.Step(100)) == SQLITE_DONE;
    }
  }
  if (ok && Exec("COMMIT;") == SQLITE_OK) return true;
  Log("%s: Fail to Add %zu records at once (rc=%d); one at a time.", me, uids.size(), rc);
  // Must come before the single inserts: AddRecord opens its own transaction, and rows of the
  // failed batch would otherwise be stored twice.
  Exec("ROLLBACK;");
  // One record that cannot be added must not keep the others out.
  bool all = true;
  // AddRecord stands before && so that it runs even after a failure. If the second of three ids
  // cannot be added, the first and third are still stored and the result is false.
  for (const auto& uid : uids) all = AddRecord(account, uid, recvTime) && all;
  return all;
}

}  // namespace korv::pop3
