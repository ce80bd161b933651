// The POP3 fetch history: per account, the unique ids of the mails fetched
// and when (SQLite file MlMonUidl.db in the mail box folder). Every
// connection belongs to one thread; texts are bound as parameters, byte for
// byte; a busy database is retried until it answers.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvpop3/proglog.h"
#include "korvpop3/session.h"

struct sqlite3;

namespace korv::pop3 {

struct AccountRow {
  int64_t id = 0;
  std::string key;
  bool present = false;
};

class UidlDb {
 public:
  // Opens the file; rc gets the SQLite result code (0 with a connection).
  static std::unique_ptr<UidlDb> Open(const std::string& path, ProgramLog* log, int* rc);
  ~UidlDb();
  UidlDb(const UidlDb&) = delete;
  UidlDb& operator=(const UidlDb&) = delete;

  bool Create();
  std::optional<std::vector<AccountRow>> GetAccountList();
  void DeleteAccounts(const std::vector<AccountRow>& list);
  std::optional<MailMap> GetRecords(const std::string& account);
  bool DeleteAllRecords(const std::string& account, bool withAccount);
  bool DelRecordByDbId(int64_t mailId);
  // Deletes every record with the vanished mark, all or none.
  bool DelRecords(const MailMap& history);
  bool AddRecord(const std::string& account, const std::string& uid, int64_t recvTime);
  // AddRecord for many mails in one transaction; each is added on its own
  // when the transaction fails. True when every one was added.
  bool AddRecords(const std::string& account, const std::vector<std::string>& uids, int64_t recvTime);

 private:
  UidlDb() = default;
  int Exec(const char* sql);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  sqlite3* db_ = nullptr;
  ProgramLog* log_ = nullptr;
};

}  // namespace korv::pop3
