// The registry store: keys and values in SQLite (registry.db below the
// system root). Each thread of each process keeps its own connection; every
// write runs in a BEGIN IMMEDIATE transaction so concurrent writers queue on
// the database lock instead of losing updates.
#include "korv/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/scopememo.h"
#include "korv/storeguard.h"
#include "storeguard_detail.h"
#include "korv/sysroot.h"
#include "korv/text.h"
#include "registry_kept.h"
#include "sharedword.h"

namespace korv::reg {
namespace detail {

// Deepest key path accepted (the system API's limit).
constexpr size_t kMaxDepth = 512;

struct Conn {
  sqlite3* db = nullptr;
  pid_t pid = 0;
  std::string root;
  std::unordered_map<const char*, sqlite3_stmt*> stmts;  // keyed by the SQL literal
  // A ReadView's read transaction is open, and the key ids found in it
  // (folded path below the hive, hive id first) with their stored paths.
  bool readTx = false;
  std::unordered_map<std::string, std::pair<int64_t, std::string>> keyCache;
  void EndRead();
  void Close();
  sqlite3_stmt* Prepare(const char* sql);
};

// A cached statement, reset when it goes out of scope.
class Stmt {
 public:
  Stmt(Conn& c, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  explicit operator bool() const { return st_ != nullptr; }
  Stmt& Bind(int i, int64_t v);
  Stmt& BindText(int i, std::string_view v);
  Stmt& BindBlob(int i, const std::vector<uint8_t>& v);
  int Step();
  int64_t Int(int col) const;
  std::string Text(int col) const;
  std::vector<uint8_t> Blob(int col) const;

 private:
  sqlite3_stmt* st_;
};

// A transaction rolled back unless committed. Inside an open transaction of
// the connection (a Transaction scope) it is a savepoint of it instead.
class Tx {
 public:
  explicit Tx(Conn& c) : c_(c) {}
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  Status Begin(bool write);
  Status Commit();
  // Says this write changes one value of one key and nothing else (its
  // data, or whether it is there): the reads every process keeps then go
  // on holding after it, but for that value and the key's value names.
  void OnlyValue(int64_t key, std::string_view name);

 private:
  Conn& c_;
  bool active_ = false;
  bool nested_ = false;
  bool write_ = false;
  bool carry_ = false;
  StateTag before_{};
  std::string carrySlot_;
  int64_t carryKey_ = 0;
};

struct KeyPath {
  int64_t hive = 0;
  std::string hiveName;            // full spelling
  std::vector<std::string> parts;  // below the hive, as written
};

std::string Fold(std::string_view s);
Status ParsePath(std::string_view path, KeyPath& out);

namespace {

constexpr int kBusyTimeoutMs = 15000;

struct HiveName {
  std::string_view full;
  std::string_view abbr;
  int64_t id;
};
// Fixed row ids of the hive keys.
constexpr HiveName kHives[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", 1},
    {"HKEY_CURRENT_USER", "HKCU", 2},
    {"HKEY_USERS", "HKU", 3},
    {"HKEY_CLASSES_ROOT", "HKCR", 4},
};

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,  -- never reused: open Key objects hold ids
  parent INTEGER,                        -- NULL for the hives
  name TEXT NOT NULL,                    -- as written
  fold TEXT NOT NULL);                   -- for matching
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, fold);
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, fold);
INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES
  (1, NULL, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),
  (2, NULL, 'HKEY_CURRENT_USER', 'hkey_current_user'),
  (3, NULL, 'HKEY_USERS', 'hkey_users'),
  (4, NULL, 'HKEY_CLASSES_ROOT', 'hkey_classes_root');
)sql";

using korv::text::EqualNoCase;

const char* NonNull(const void* p) { return p ? static_cast<const char*>(p) : ""; }

// One connection per thread; dropped (never closed) in a forked child, since
// closing a connection inherited from the parent could disturb the parent's locks.
struct ThreadConn {
  Conn conn;
  int readViews = 0;  // ReadView scopes open on this thread
  // Whether the kept reads answer in the open view (decided at its first
  // read), and whether the view's own snapshot was found to be their state.
  bool keptDecided = false;
  bool keptInView = false;
  bool keptVerified = false;
  void EndKeptView() { keptDecided = keptInView = keptVerified = false; }
  ~ThreadConn() { conn.Close(); }
};
thread_local ThreadConn t_conn;

Status ExecAll(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? Status::Ok : Status::Io;
}

// Creates the file with the mode of the system root's files before SQLite
// opens it (SQLite gives the -wal and -shm files the same mode).
void PrepareDbFile(const std::string& path) {
  // Only when missing: a new file made only to find the name taken costs
  // an inode made and freed at each open.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return;
  const int fd = files::Create(path, files::Kind::File, O_RDWR);
  if (fd >= 0) ::close(fd);
}

// SQLite, run as root, hands the log and index files to the database's
// owner at every open, made anew or not; each such change rewrites the
// file's inode (its change time) in the file system's journal, for every
// short program at its start, and concurrent openers queue on that inode.
// The owner is only changed when it differs.
int FchownWhereItDiffers(int fd, uid_t uid, gid_t gid) {
  struct stat st {};
  if (files::FstatNoTimes(fd, &st) == 0 && st.st_uid == uid && st.st_gid == gid) return 0;
  return ::fchown(fd, uid, gid);
}

// SQLite looks at its files' kind, size, owner and identity, never at their
// times; every reader writes into the index file it looked at.
int FstatForDb(int fd, struct stat* st) { return files::FstatNoTimes(fd, st); }
int StatForDb(const char* path, struct stat* st) { return files::StatNoTimes(path, st); }
int LstatForDb(const char* path, struct stat* st) { return files::LstatNoTimes(path, st); }

void UseOwnSystemCalls() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall) return;
    (void)vfs->xSetSystemCall(vfs, "fchown", reinterpret_cast<sqlite3_syscall_ptr>(&FchownWhereItDiffers));
    (void)vfs->xSetSystemCall(vfs, "fstat", reinterpret_cast<sqlite3_syscall_ptr>(&FstatForDb));
    (void)vfs->xSetSystemCall(vfs, "stat", reinterpret_cast<sqlite3_syscall_ptr>(&StatForDb));
    (void)vfs->xSetSystemCall(vfs, "lstat", reinterpret_cast<sqlite3_syscall_ptr>(&LstatForDb));
  });
}

// True when the database file's header says WAL (the mode is kept in the
// file: a connection opened on it uses the log without being told). Read
// through the connection's own descriptor: closing another descriptor of
// the file would drop every lock this process holds on it.
bool HeaderSaysWal(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return false;
  unsigned char h[20] = {};
  return file->pMethods->xRead(file, h, sizeof h, 0) == SQLITE_OK && std::memcmp(h, "SQLite format 3", 16) == 0 &&
         h[18] == 2 && h[19] == 2;
}

// WAL mode and the schema; retried while another process holds the locks
// needed to switch the journal mode of a brand-new file.
Status InitDb(sqlite3* db) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (bool wal = HeaderSaysWal(db); !wal;) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        const unsigned char* mode = sqlite3_column_text(st, 0);
        wal = mode && EqualNoCase(reinterpret_cast<const char*>(mode), "wal");
      }
    }
    sqlite3_finalize(st);
    if (wal) break;
    if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED && rc != SQLITE_ROW &&
        rc != SQLITE_DONE)
      return Status::Io;
    if (std::chrono::steady_clock::now() > deadline) return Status::Io;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // NORMAL in WAL mode: a process crash loses nothing; only a power cut may
  // lose the last commits, never the database's consistency.
  if (ExecAll(db, "PRAGMA synchronous=NORMAL") != Status::Ok) return Status::Io;

  // Both tables there (a look at the schema, no statement to compile).
  const bool present =
      sqlite3_table_column_metadata(db, "main", "keys", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ==
          SQLITE_OK &&
      sqlite3_table_column_metadata(db, "main", "vals", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ==
          SQLITE_OK;
  if (present) return Status::Ok;

  if (ExecAll(db, "BEGIN IMMEDIATE") != Status::Ok) return Status::Io;
  if (ExecAll(db, kSchema) != Status::Ok) {
    ExecAll(db, "ROLLBACK");
    return Status::Io;
  }
  if (ExecAll(db, "COMMIT") != Status::Ok) {
    ExecAll(db, "ROLLBACK");
    return Status::Io;
  }
  return Status::Ok;
}

}  // namespace

std::string Fold(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// ---- connection -------------------------------------------------------------

void Conn::EndRead() {
  if (!readTx) return;
  readTx = false;
  keyCache.clear();
  if (db && sqlite3_get_autocommit(db) == 0 &&
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Conn::Close() {
  readTx = false;
  keyCache.clear();
  if (!db) return;
  if (pid == korv::OwnPid()) {
    for (auto& [sql, st] : stmts) sqlite3_finalize(st);
    // A connection that changed nothing leaves the log to those that
    // wrote it: trying to empty it at close takes the database's write
    // lock for a moment, and every short reader opening then waits a
    // millisecond or more for its read lock.
    if (sqlite3_total_changes(db) == 0) (void)sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db);
  }
  stmts.clear();
  db = nullptr;
  root.clear();
}

sqlite3_stmt* Conn::Prepare(const char* sql) {
  auto it = stmts.find(sql);
  if (it != stmts.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return nullptr;
  }
  stmts.emplace(sql, st);
  return st;
}

// Inside a ReadView, the reads that follow share one read transaction
// (DEFERRED: it takes its snapshot at the first read). Never inside a
// transaction already open.
void BeginRead(Conn& c) {
  if (t_conn.readViews <= 0 || c.readTx || sqlite3_get_autocommit(c.db) == 0) return;
  if (sqlite3_exec(c.db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) c.readTx = true;
}

Status Acquire(const std::string& root, bool createRoot, Conn*& out) {
  Conn& c = t_conn.conn;
  const pid_t pid = korv::OwnPid();
  if (c.db && c.pid != pid) {
    // Inherited through fork: forget it without touching it.
    c.stmts.clear();
    c.db = nullptr;
    c.root.clear();
    c.readTx = false;
    c.keyCache.clear();
  }
  if (c.db && c.root == root) {
    BeginRead(c);
    out = &c;
    return Status::Ok;
  }
  c.Close();
  if (root.empty()) return Status::Io;
  if (createRoot) {
    try {
      EnsureDir(root);
    } catch (...) {
      return Status::Io;
    }
  }
  const std::string path = root + "/registry.db";
  PrepareDbFile(path);
  UseOwnSystemCalls();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return Status::Io;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // The log and index files outlive their last user. Made anew, each is
  // another account's (root's) for a moment before SQLite hands it to the
  // database's owner, and a process of the service account opening it then
  // gets it read-only for its connection's life: every write refused.
  // Emptied at that last close, so no old frame waits in a kept log.
  int persist = 1;
  (void)sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  if (InitDb(db) != Status::Ok || ExecAll(db, "PRAGMA journal_size_limit=0") != Status::Ok) {
    sqlite3_close_v2(db);
    return Status::Io;
  }
  c.db = db;
  c.pid = pid;
  c.root = root;
  BeginRead(c);
  out = &c;
  return Status::Ok;
}

using korv::detail::CurrentRoot;

// ---- what the readers keep ----------------------------------------------------

// A number in a small file beside the database, raised after every write
// committed through this layer (by any process): the reads kept by a thread
// hold while it stays, so a read that was made before costs a load of
// memory instead of a read transaction. Unmapped when the file cannot be
// mapped: nothing is kept then.
using Generation = korv::detail::SharedWord;

const Generation& GenerationOf(const std::string& root) {
  thread_local std::string lastRoot;
  thread_local const Generation* last = nullptr;
  if (last && last->word && lastRoot == root) return *last;
  const Generation& gen = korv::detail::SharedWordOf(root, "registry.gen");
  if (!gen.word) return gen;
  lastRoot = root;
  last = &gen;
  return gen;
}

void Changed(const std::string& root) { korv::detail::Raise(GenerationOf(root)); }

// The reads of one thread kept under one generation. They also go to the
// file every process of the root shares, and come from it: a run of a
// short program then opens no database when its settings are as another
// run read them.
struct ReadCache : KeptReads {
  std::string root;
  uint64_t generation = 0;
  bool valid = false;
  // The state the reads were made in, read before the first of them: known
  // only where the database keeps a log index. Only reads of that state may
  // answer in a view or go to the shared file; each of those checks it anew.
  bool tagKnown = false;
  StateTag tag{};
  bool dirty = false;  // reads from the database not in the shared file
  pid_t pid = 0;
  uint64_t epoch = 0;  // raised at each start anew
  ~ReadCache();
};
thread_local ReadCache t_cache;
constexpr size_t kMaxKept = 4096;

// Starts the thread's kept reads anew for the state now (tag when known),
// with what the shared file holds for that state.
void Reset(ReadCache& c, const std::string& root, uint64_t g, const StateTag* now) {
  c.Clear();
  ++c.epoch;
  c.root = root;
  c.generation = g;
  c.valid = true;
  c.dirty = false;
  c.pid = korv::OwnPid();
  c.tagKnown = now ? (c.tag = *now, true) : ReadStateTag(root, c.tag);
  // A file holding more than a thread keeps would be loaded again at
  // every read.
  if (c.tagKnown && LoadKept(root, c.tag, c) && c.Size() > kMaxKept) c.Clear();
}

// The reads this thread made of the database, into the shared file, when
// the state they were made in still holds: merged with what the file holds
// for it, this thread's answers first; alone when both would make the file
// too large. A thread that read more than the file may hold (a service's
// walk of its settings) leaves the file to the short runs.
void Share(ReadCache& c) {
  if (!c.dirty || !c.valid || !c.tagKnown || c.pid != korv::OwnPid() || c.Size() > kMaxKept) return;
  c.dirty = false;
  if (EncodedSize(c) > kMaxKeptFile) return;
  StateTag now;
  if (!ReadStateTag(c.root, now) || now != c.tag) return;
  KeptReads all;
  if (LoadKept(c.root, c.tag, all)) {
    for (const auto& [k, v] : c.keys) all.keys[k] = v;
    for (const auto& [k, v] : c.values) all.values[k] = v;
    for (const auto& [k, v] : c.subKeys) all.subKeys[k] = v;
    for (const auto& [k, v] : c.valueNames) all.valueNames[k] = v;
    if (SaveKept(c.root, c.tag, all)) return;
  }
  (void)SaveKept(c.root, c.tag, c);
}

ReadCache::~ReadCache() { Share(*this); }

// The thread's kept reads when they may be used now for root; null when
// not (no generation file). Outside a view they hold while the generation
// stays; the reads kept are those made outside any transaction of the
// caller's (a write's own changes, a view's snapshot).
ReadCache* Kept(const std::string& root) {
  const Generation& gen = GenerationOf(root);
  if (!gen.word) return nullptr;
  const uint64_t g = korv::detail::Load(gen);
  ReadCache& c = t_cache;
  if (!c.valid || c.generation != g || c.root != root || c.Size() > kMaxKept) Reset(c, root, g, nullptr);
  return &c;
}

// In a view: at its first read, the kept reads answer when the state they
// were made in is the state now (started anew for it when not), and the
// view sees that state. Null when they do not answer in this view.
ReadCache* KeptInView(const std::string& root) {
  ThreadConn& t = t_conn;
  if (t.keptDecided) return t.keptInView && t_cache.valid && t_cache.root == root ? &t_cache : nullptr;
  t.keptDecided = true;
  const Generation& gen = GenerationOf(root);
  StateTag now;
  if (!gen.word || !ReadStateTag(root, now)) return nullptr;
  ReadCache& c = t_cache;
  const uint64_t g = korv::detail::Load(gen);
  if (!c.valid || c.root != root || !c.tagKnown || c.tag != now || c.Size() > kMaxKept)
    Reset(c, root, g, &now);
  else
    c.generation = g;  // a raise for a commit the state already holds
  t.keptInView = true;
  return &c;
}

// The kept reads that may answer a read now, before any connection is
// opened: none inside a transaction of the caller's.
ReadCache* KeptForRead(const std::string& root) {
  Conn& c = t_conn.conn;
  const bool own = c.db && c.pid == korv::OwnPid() && c.root == root;
  if (own && !c.readTx && sqlite3_get_autocommit(c.db) == 0) return nullptr;
  if (t_conn.readViews > 0) return KeptInView(root);
  return Kept(root);
}

// The kept reads a read may use, looked at before it (and before any
// connection is opened), and where it may keep what it reads.
struct KeptLook {
  ReadCache* cache = nullptr;
  uint64_t epoch = 0;
};
KeptLook LookKept(const std::string& root) {
  ReadCache* c = KeptForRead(root);
  return {c, c ? c->epoch : 0};
}

// Where a read just made of the database may be kept; null when not (the
// kept reads started anew meanwhile, a transaction of the caller's). In a
// view it is kept only when the view's snapshot, taken by that read, is
// the kept reads' state; when it is not, the state moved since the view
// began, and the view reads the database alone from here on.
ReadCache* KeepAfterRead(Conn& c, const std::string& root, const KeptLook& before) {
  ReadCache& k = t_cache;
  if (!before.cache || !k.valid || k.epoch != before.epoch || k.root != root) return nullptr;
  if (c.readTx) {
    ThreadConn& t = t_conn;
    if (!t.keptInView) return nullptr;
    if (!t.keptVerified) {
      StateTag now;
      if (!ReadStateTag(root, now) || now != k.tag) {
        t.keptInView = false;
        k.valid = false;
        return nullptr;
      }
      t.keptVerified = true;
    }
  } else if (sqlite3_get_autocommit(c.db) == 0) {
    return nullptr;
  }
  k.dirty = true;
  return &k;
}

std::string ValueSlot(int64_t key, std::string_view name) { return std::to_string(key) + '\0' + Fold(name); }

// ---- statements -------------------------------------------------------------

Stmt::Stmt(Conn& c, const char* sql) : st_(c.Prepare(sql)) {}
Stmt::~Stmt() {
  if (st_) {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
}
Stmt& Stmt::Bind(int i, int64_t v) {
  if (st_) sqlite3_bind_int64(st_, i, v);
  return *this;
}
Stmt& Stmt::BindText(int i, std::string_view v) {
  if (st_) sqlite3_bind_text(st_, i, NonNull(v.data()), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
Stmt& Stmt::BindBlob(int i, const std::vector<uint8_t>& v) {
  // A non-null pointer keeps an empty blob from turning into NULL.
  if (st_) sqlite3_bind_blob(st_, i, NonNull(v.data()), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
int Stmt::Step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(st_, col); }
std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  return std::string(NonNull(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}
std::vector<uint8_t> Stmt::Blob(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  const int n = sqlite3_column_bytes(st_, col);
  if (!p || n <= 0) return {};
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

Tx::~Tx() {
  if (!active_) return;
  if (nested_)
    sqlite3_exec(c_.db, "ROLLBACK TO korv_tx; RELEASE korv_tx", nullptr, nullptr, nullptr);
  else
    sqlite3_exec(c_.db, "ROLLBACK", nullptr, nullptr, nullptr);
}
Status Tx::Begin(bool write) {
  // A write never upgrades a read view's snapshot (it may be stale).
  if (write) {
    c_.EndRead();
    t_conn.EndKeptView();
  }
  nested_ = sqlite3_get_autocommit(c_.db) == 0;
  const char* sql = nested_ ? "SAVEPOINT korv_tx" : (write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (sqlite3_exec(c_.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return Status::Io;
  active_ = true;
  write_ = write;
  return Status::Ok;
}
Status Tx::Commit() {
  if (!active_) return Status::Io;
  if (sqlite3_exec(c_.db, nested_ ? "RELEASE korv_tx" : "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    return Status::Io;
  active_ = false;
  if (write_ && !nested_) {
    // A value that moves with every mail (a counter) would otherwise make
    // every short program read the whole database again.
    if (carry_) (void)CarryKept(c_.root, before_, carrySlot_, carryKey_);
    // Every process's reads kept so far are old now.
    Changed(c_.root);
  }
  return Status::Ok;
}

void Tx::OnlyValue(int64_t key, std::string_view name) {
  // Only a transaction of its own: a caller's may hold other writes. The
  // state is read under the write lock, so it is the one this write
  // follows.
  carry_ = active_ && write_ && !nested_ && ReadStateTag(c_.root, before_);
  if (!carry_) return;
  carrySlot_ = ValueSlot(key, name);
  carryKey_ = key;
}

// ---- paths ------------------------------------------------------------------

Status ParsePath(std::string_view path, KeyPath& out) {
  out = {};
  // Trailing separators name the same key, as the system API takes them.
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.find('\0') != std::string_view::npos) return Status::BadArg;
    if (first) {
      for (const HiveName& h : kHives) {
        if (EqualNoCase(part, h.full) || EqualNoCase(part, h.abbr)) {
          out.hive = h.id;
          out.hiveName = std::string(h.full);
        }
      }
      if (out.hive == 0) return Status::BadArg;
      first = false;
    } else {
      out.parts.emplace_back(part);
      if (out.parts.size() > kMaxDepth) return Status::BadArg;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Status::Ok;
}

// ---- key and value operations ----------------------------------------------

Status FindKey(Conn& c, const KeyPath& p, int64_t& id, std::string* storedPath) {
  id = p.hive;
  std::string stored = p.hiveName;
  // In a read view the keys cannot change: each prefix is looked up once.
  std::string prefix = c.readTx ? std::to_string(p.hive) : std::string();
  // The stored path of the longest prefix found in the view, taken only
  // when needed (one copy, not one per part).
  const std::string* cachedStored = nullptr;
  for (const std::string& part : p.parts) {
    const std::string fold = Fold(part);
    if (c.readTx) {
      prefix += '\\';
      prefix += fold;
      if (auto it = c.keyCache.find(prefix); it != c.keyCache.end()) {
        id = it->second.first;
        cachedStored = &it->second.second;
        continue;
      }
    }
    if (cachedStored) {
      stored = *cachedStored;
      cachedStored = nullptr;
    }
    Stmt s(c, "SELECT id, name FROM keys WHERE parent = ?1 AND fold = ?2");
    if (!s) return Status::Io;
    s.Bind(1, id).BindText(2, fold);
    int rc = s.Step();
    if (rc == SQLITE_DONE) return Status::NotFound;
    if (rc != SQLITE_ROW) return Status::Io;
    id = s.Int(0);
    stored += "\\" + s.Text(1);
    if (c.readTx) c.keyCache.emplace(prefix, std::make_pair(id, stored));
  }
  if (cachedStored) stored = *cachedStored;
  if (storedPath) *storedPath = std::move(stored);
  return Status::Ok;
}

Status CreateKey(Conn& c, const KeyPath& p, int64_t& id, std::string* storedPath, bool* created) {
  id = p.hive;
  if (storedPath) *storedPath = p.hiveName;
  if (created) *created = false;
  for (const std::string& part : p.parts) {
    const std::string fold = Fold(part);
    Stmt s(c, "SELECT id, name FROM keys WHERE parent = ?1 AND fold = ?2");
    if (!s) return Status::Io;
    s.Bind(1, id).BindText(2, fold);
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
      id = s.Int(0);
      if (storedPath) *storedPath += "\\" + s.Text(1);
      if (created) *created = false;
      continue;
    }
    if (rc != SQLITE_DONE) return Status::Io;
    Stmt ins(c, "INSERT INTO keys(parent, name, fold) VALUES (?1, ?2, ?3)");
    if (!ins) return Status::Io;
    ins.Bind(1, id).BindText(2, part).BindText(3, fold);
    if (ins.Step() != SQLITE_DONE) return Status::Io;
    id = sqlite3_last_insert_rowid(c.db);
    if (storedPath) *storedPath += "\\" + part;
    if (created) *created = true;
  }
  return Status::Ok;
}

Status DeleteKeyTree(Conn& c, int64_t id) {
  Stmt v(c,
         "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
         "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
         "DELETE FROM vals WHERE key IN sub");
  if (!v) return Status::Io;
  v.Bind(1, id);
  if (v.Step() != SQLITE_DONE) return Status::Io;
  Stmt k(c,
         "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
         "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
         "DELETE FROM keys WHERE id IN sub");
  if (!k) return Status::Io;
  k.Bind(1, id);
  if (k.Step() != SQLITE_DONE) return Status::Io;
  return Status::Ok;
}

Status KeyExists(Conn& c, int64_t id) {
  Stmt s(c, "SELECT 1 FROM keys WHERE id = ?1");
  if (!s) return Status::Io;
  s.Bind(1, id);
  int rc = s.Step();
  if (rc == SQLITE_ROW) return Status::Ok;
  return rc == SQLITE_DONE ? Status::NotFound : Status::Io;
}

Status SetValue(Conn& c, int64_t key, std::string_view name, const Value& value) {
  if (name.find('\0') != std::string_view::npos) return Status::BadArg;
  if (Status st = KeyExists(c, key); st != Status::Ok) return st;
  // An existing value keeps its spelling and its place in the enumeration.
  Stmt s(c,
         "INSERT INTO vals(key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
         "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (!s) return Status::Io;
  s.Bind(1, key).BindText(2, name).BindText(3, Fold(name)).Bind(4, static_cast<int64_t>(value.type));
  s.BindBlob(5, value.data);
  return s.Step() == SQLITE_DONE ? Status::Ok : Status::Io;
}

Status DeleteValue(Conn& c, int64_t key, std::string_view name) {
  Stmt s(c, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  if (!s) return Status::Io;
  s.Bind(1, key).BindText(2, Fold(name));
  if (s.Step() != SQLITE_DONE) return Status::Io;
  return sqlite3_changes(c.db) > 0 ? Status::Ok : Status::NotFound;
}

Status QueryValue(Conn& c, int64_t key, std::string_view name, Value& out) {
  Stmt s(c, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
  if (!s) return Status::Io;
  s.Bind(1, key).BindText(2, Fold(name));
  int rc = s.Step();
  if (rc == SQLITE_DONE) return Status::NotFound;
  if (rc != SQLITE_ROW) return Status::Io;
  out.type = static_cast<Type>(static_cast<uint32_t>(s.Int(0)));
  out.data = s.Blob(1);
  return Status::Ok;
}

Status ListSubKeys(Conn& c, int64_t key, std::vector<std::pair<int64_t, std::string>>& out) {
  out.clear();
  Stmt s(c, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY id");
  if (!s) return Status::Io;
  s.Bind(1, key);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) out.emplace_back(s.Int(0), s.Text(1));
  return rc == SQLITE_DONE ? Status::Ok : Status::Io;
}

Status ListValues(Conn& c, int64_t key, std::vector<std::pair<std::string, Value>>& out) {
  out.clear();
  Stmt s(c, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
  if (!s) return Status::Io;
  s.Bind(1, key);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    Value v;
    v.type = static_cast<Type>(static_cast<uint32_t>(s.Int(1)));
    v.data = s.Blob(2);
    out.emplace_back(s.Text(0), std::move(v));
  }
  return rc == SQLITE_DONE ? Status::Ok : Status::Io;
}

}  // namespace detail

// ---- Key --------------------------------------------------------------------

namespace {

using namespace detail;

// A change the restore guard refuses (korv/storeguard.h): said there, errno set.
bool Refused(std::string_view keyPath) {
  if (korv::pending::RefuseRegistryStore(keyPath).empty()) return false;
  errno = korv::pending::kRefusedErrno;
  return true;
}

class StoredKey final : public Key {
 public:
  StoredKey(std::string root, int64_t id, std::string path)
      : root_(std::move(root)), id_(id), path_(std::move(path)) {}

  const std::string& Path() const override { return path_; }

  Status Query(std::string_view name, Value& out) const override {
    const KeptLook look = LookKept(root_);
    std::string slot;
    if (look.cache) {
      slot = ValueSlot(id_, name);
      if (auto it = look.cache->values.find(slot); it != look.cache->values.end()) {
        if (it->second.first == Status::Ok) out = it->second.second;
        return it->second.first;
      }
    }
    Conn* c = nullptr;
    if (Status st = Acquire(root_, false, c); st != Status::Ok) return st;
    const Status st = QueryValue(*c, id_, name, out);
    if (st == Status::Ok || st == Status::NotFound)
      if (ReadCache* kept = KeepAfterRead(*c, root_, look)) kept->values[slot] = {st, st == Status::Ok ? out : Value{}};
    return st;
  }

  bool HasValue(std::string_view name) const override {
    Value v;
    return Query(name, v) == Status::Ok;
  }

  Status Set(std::string_view name, const Value& value) override {
    if (Refused(path_)) return Status::Refused;
    // A value the running service reads only at its start is told when it changed.
    std::optional<Value> before;
    if (korv::startread::WatchesValue(path_, name)) {
      Value v;
      before = Query(name, v) == Status::Ok ? v : Value{};
    }
    const Status st = Write([&](Conn& c) { return SetValue(c, id_, name, value); }, name);
    if (st == Status::Ok && before && (before->type != value.type || before->data != value.data))
      korv::startread::StoredValue(path_, name);
    return st;
  }

  Status DeleteValue(std::string_view name) override {
    if (Refused(path_)) return Status::Refused;
    const bool watched = korv::startread::WatchesValue(path_, name) && HasValue(name);
    const Status st = Write([&](Conn& c) { return detail::DeleteValue(c, id_, name); }, name);
    if (st == Status::Ok && watched) korv::startread::StoredValue(path_, name);
    return st;
  }

  std::vector<std::string> SubKeys() const override {
    std::vector<std::string> names;
    const KeptLook look = LookKept(root_);
    if (look.cache)
      if (auto it = look.cache->subKeys.find(id_); it != look.cache->subKeys.end()) {
        for (const auto& r : it->second) names.push_back(r.second);
        return names;
      }
    Conn* c = nullptr;
    std::vector<std::pair<int64_t, std::string>> rows;
    if (Acquire(root_, false, c) != Status::Ok) return names;
    if (ListSubKeys(*c, id_, rows) != Status::Ok) return names;
    if (ReadCache* kept = KeepAfterRead(*c, root_, look)) kept->subKeys[id_] = rows;
    for (auto& r : rows) names.push_back(std::move(r.second));
    return names;
  }

  std::vector<std::string> ValueNames() const override {
    std::vector<std::string> names;
    const KeptLook look = LookKept(root_);
    if (look.cache)
      if (auto it = look.cache->valueNames.find(id_); it != look.cache->valueNames.end()) return it->second;
    Conn* c = nullptr;
    if (Acquire(root_, false, c) != Status::Ok) return names;
    Stmt s(*c, "SELECT name FROM vals WHERE key = ?1 ORDER BY id");
    if (!s) return names;
    s.Bind(1, id_);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) names.push_back(s.Text(0));
    if (rc == SQLITE_DONE)
      if (ReadCache* kept = KeepAfterRead(*c, root_, look)) kept->valueNames[id_] = names;
    return names;
  }

  Status DeleteSubKey(std::string_view name) override {
    if (name.empty()) return Status::BadArg;
    KeyPath sub;
    if (Status st = ParsePath("HKLM\\" + std::string(name), sub); st != Status::Ok) return st;
    if (Refused(path_ + "\\" + std::string(name))) return Status::Refused;
    return Write([&](Conn& c) {
      if (Status st = KeyExists(c, id_); st != Status::Ok) return st;
      int64_t id = id_;
      for (const std::string& part : sub.parts) {
        Stmt s(c, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
        if (!s) return Status::Io;
        s.Bind(1, id).BindText(2, Fold(part));
        int rc = s.Step();
        if (rc == SQLITE_DONE) return Status::NotFound;
        if (rc != SQLITE_ROW) return Status::Io;
        id = s.Int(0);
      }
      return DeleteKeyTree(c, id);
    });
  }

 private:
  // onlyValue: the one value of this key that body changes, if that is all.
  template <typename F>
  Status Write(F&& body, std::optional<std::string_view> onlyValue = std::nullopt) const {
    Conn* c = nullptr;
    if (Status st = Acquire(root_, false, c); st != Status::Ok) return st;
    Tx tx(*c);
    if (Status st = tx.Begin(true); st != Status::Ok) return st;
    if (onlyValue) tx.OnlyValue(id_, *onlyValue);
    if (Status st = body(*c); st != Status::Ok) return st;
    return tx.Commit();
  }

  std::string root_;
  int64_t id_;
  std::string path_;
};

}  // namespace

Status Key::Open(std::string_view path, std::unique_ptr<Key>& out) {
  out.reset();
  KeyPath p;
  if (Status st = ParsePath(path, p); st != Status::Ok) return st;
  const std::string root = CurrentRoot();
  const KeptLook look = LookKept(root);
  std::string slot;
  if (look.cache) {
    slot = std::to_string(p.hive);
    for (const std::string& part : p.parts) slot += '\\' + Fold(part);
    if (auto it = look.cache->keys.find(slot); it != look.cache->keys.end()) {
      if (it->second.first != Status::Ok) return it->second.first;
      out = std::make_unique<StoredKey>(root, it->second.second.first, it->second.second.second);
      return Status::Ok;
    }
  }
  Conn* c = nullptr;
  if (Status st = Acquire(root, true, c); st != Status::Ok) return st;
  int64_t id = 0;
  std::string stored;
  Status found;
  {
    Tx tx(*c);  // its own read when no view holds one; ended before the keeping
    if (!c->readTx)
      if (Status st = tx.Begin(false); st != Status::Ok) return st;
    found = FindKey(*c, p, id, &stored);
  }
  if (found == Status::Ok || found == Status::NotFound)
    if (ReadCache* kept = KeepAfterRead(*c, root, look)) kept->keys[slot] = {found, {id, stored}};
  if (found != Status::Ok) return found;
  out = std::make_unique<StoredKey>(root, id, std::move(stored));
  return Status::Ok;
}

Status Key::Create(std::string_view path, std::unique_ptr<Key>& out, bool* created) {
  out.reset();
  if (created) *created = false;
  KeyPath p;
  if (Status st = ParsePath(path, p); st != Status::Ok) return st;
  // Opening a key that is there stores nothing: only a key to be made is refused.
  if (!korv::pending::RegistryRefusalText(path).empty()) {
    if (Open(path, out) == Status::Ok) return Status::Ok;
    if (Refused(path)) return Status::Refused;
  }
  const std::string root = CurrentRoot();
  Conn* c = nullptr;
  if (Status st = Acquire(root, true, c); st != Status::Ok) return st;
  int64_t id = 0;
  std::string stored;
  bool made = false;
  Tx tx(*c);
  if (Status st = tx.Begin(true); st != Status::Ok) return st;
  if (Status st = CreateKey(*c, p, id, &stored, &made); st != Status::Ok) return st;
  if (Status st = tx.Commit(); st != Status::Ok) return st;
  if (created) *created = made;
  out = std::make_unique<StoredKey>(root, id, std::move(stored));
  return Status::Ok;
}

bool Key::Exists(std::string_view path) {
  std::unique_ptr<Key> k;
  return Open(path, k) == Status::Ok;
}

Status Key::DeleteTree(std::string_view path) {
  KeyPath p;
  if (Status st = ParsePath(path, p); st != Status::Ok) return st;
  if (p.parts.empty()) return Status::BadArg;  // a hive cannot go
  if (Refused(path)) return Status::Refused;
  Conn* c = nullptr;
  if (Status st = Acquire(CurrentRoot(), true, c); st != Status::Ok) return st;
  Tx tx(*c);
  if (Status st = tx.Begin(true); st != Status::Ok) return st;
  int64_t id = 0;
  if (Status st = FindKey(*c, p, id, nullptr); st != Status::Ok) return st;
  if (Status st = DeleteKeyTree(*c, id); st != Status::Ok) return st;
  return tx.Commit();
}

// ---- read view ---------------------------------------------------------------

ReadView::ReadView() { ++t_conn.readViews; }

ReadView::~ReadView() {
  if (--t_conn.readViews > 0) return;
  t_conn.readViews = 0;
  t_conn.EndKeptView();
  Conn& c = t_conn.conn;
  if (c.db && c.pid == korv::OwnPid()) c.EndRead();
  // What the view read of the database, for the next runs.
  Share(t_cache);
}

// ---- transaction scope ------------------------------------------------------

struct Transaction::Impl {
  Conn* conn = nullptr;
  std::unique_ptr<Tx> tx;
};

Transaction::Transaction() : impl_(std::make_unique<Impl>()) {
  if (Acquire(CurrentRoot(), true, impl_->conn) != Status::Ok) {
    status_ = Status::Io;
    return;
  }
  impl_->tx = std::make_unique<Tx>(*impl_->conn);
  status_ = impl_->tx->Begin(true);
  if (status_ != Status::Ok) impl_->tx.reset();
}

Transaction::~Transaction() = default;  // an uncommitted Tx rolls back

Status Transaction::Commit() {
  if (status_ != Status::Ok || !impl_->tx) return status_ == Status::Ok ? Status::Io : status_;
  status_ = impl_->tx->Commit();
  impl_->tx.reset();
  return status_;
}

// ---- typed helpers ------------------------------------------------------------

Status Key::GetString(std::string_view name, std::string& out) const {
  Value v;
  if (Status st = Query(name, v); st != Status::Ok) return st;
  if (v.type != Type::Sz && v.type != Type::ExpandSz) return Status::WrongType;
  // Read as a C string: up to the first zero byte, if any.
  size_t n = 0;
  while (n < v.data.size() && v.data[n] != 0) ++n;
  out.assign(reinterpret_cast<const char*>(v.data.data()), n);
  return Status::Ok;
}

Status Key::GetDword(std::string_view name, uint32_t& out) const {
  Value v;
  if (Status st = Query(name, v); st != Status::Ok) return st;
  if (v.type != Type::Dword || v.data.size() != 4) return Status::WrongType;
  out = static_cast<uint32_t>(v.data[0]) | static_cast<uint32_t>(v.data[1]) << 8 |
        static_cast<uint32_t>(v.data[2]) << 16 | static_cast<uint32_t>(v.data[3]) << 24;
  return Status::Ok;
}

Status Key::GetMultiString(std::string_view name, std::vector<std::string>& out) const {
  Value v;
  if (Status st = Query(name, v); st != Status::Ok) return st;
  if (v.type != Type::MultiSz) return Status::WrongType;
  out.clear();
  // Strings end with a zero byte; an empty string ends the list.
  size_t i = 0;
  while (i < v.data.size()) {
    size_t j = i;
    while (j < v.data.size() && v.data[j] != 0) ++j;
    if (j == i) break;
    out.emplace_back(reinterpret_cast<const char*>(v.data.data()) + i, j - i);
    i = j + 1;
  }
  return Status::Ok;
}

Status Key::GetBinary(std::string_view name, std::vector<uint8_t>& out) const {
  Value v;
  if (Status st = Query(name, v); st != Status::Ok) return st;
  if (v.type != Type::Binary) return Status::WrongType;
  out = std::move(v.data);
  return Status::Ok;
}

Status Key::SetString(std::string_view name, std::string_view value, Type type) {
  if (type != Type::Sz && type != Type::ExpandSz) return Status::BadArg;
  Value v;
  v.type = type;
  v.data.assign(value.begin(), value.end());
  v.data.push_back(0);
  return Set(name, v);
}

Status Key::SetDword(std::string_view name, uint32_t value) {
  Value v;
  v.type = Type::Dword;
  v.data = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return Set(name, v);
}

Status Key::SetMultiString(std::string_view name, const std::vector<std::string>& values) {
  Value v;
  v.type = Type::MultiSz;
  for (const std::string& s : values) {
    // An empty string would end the list early when read back.
    if (s.empty() || s.find('\0') != std::string::npos) return Status::BadArg;
    v.data.insert(v.data.end(), s.begin(), s.end());
    v.data.push_back(0);
  }
  v.data.push_back(0);
  return Set(name, v);
}

Status Key::SetBinary(std::string_view name, const std::vector<uint8_t>& data) {
  return Set(name, Value{Type::Binary, data});
}

namespace {
// Every copy of this layer in the process (each shared library has one)
// sees the pin through the environment; children inherit it too.
constexpr const char* kPinnedInstall = "KORVANE_INSTALL_PINNED";

// Every settings path starts with the folder, asked many times in one
// settings read scope: the answer is kept for the rest of the scope.
thread_local profile::ScopeMemo<int, std::string> t_install;

std::string LookUpInstallPath() {
  if (const char* pinned = std::getenv(kPinnedInstall); pinned && *pinned) return pinned;
  std::unique_ptr<Key> k;
  if (Key::Open(std::string(kProductRoot) + "\\0100\\PathName", k) != Status::Ok) return {};
  std::string path;
  if (k->GetString("PATH00", path) != Status::Ok) return {};
  return path;
}
}  // namespace

namespace detail {
// The writers' guard asks without keeping the answer for the thread's read
// scope: a look-up made inside a registry write must not stand for a read
// of the scope.
std::string InstallPathNow() { return LookUpInstallPath(); }
}  // namespace detail

void PinInstallPath(bool on) {
  ::unsetenv(kPinnedInstall);
  t_install.Forget();
  if (!on) return;
  const std::string path = LookUpInstallPath();
  if (!path.empty()) ::setenv(kPinnedInstall, path.c_str(), 1);
}

std::string CheckDatabase() {
  const std::string path = (korv::SysRoot() / "registry.db").string();
  UseOwnSystemCalls();
  sqlite3* db = nullptr;
  // No CREATE: a missing file is the caller's to name.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close_v2(db);
    return why;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::string why;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK) {
    why = sqlite3_errmsg(db);
  } else {
    for (int rc = sqlite3_step(st); rc == SQLITE_ROW; rc = sqlite3_step(st)) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const std::string line = text ? text : "";
      if (line != "ok" && why.empty()) why = line;
    }
    if (why.empty() && sqlite3_errcode(db) != SQLITE_OK && sqlite3_errcode(db) != SQLITE_DONE &&
        sqlite3_errcode(db) != SQLITE_ROW)
      why = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  if (!why.empty()) return why;
  // Only a value that is not there says so; a read that fails (no room for
  // its index file) is no fault of the database's.
  std::unique_ptr<Key> k;
  const Status at = Key::Open(std::string(kProductRoot) + "\\0100\\PathName", k);
  if (at == Status::NotFound) return "no installation folder (PATH00) in it";
  std::string folder;
  if (at == Status::Ok && k->GetString("PATH00", folder) == Status::NotFound) return "no installation folder (PATH00) in it";
  return {};
}

std::string InstallPath() {
  if (const std::string* kept = t_install.Find(0)) return *kept;
  std::string path = LookUpInstallPath();
  t_install.Keep(0, path);
  return path;
}

// ---- REGEDIT4 files ----------------------------------------------------------

namespace {

constexpr size_t kMaxRegFileBytes = 64u << 20;
constexpr size_t kHexLineWidth = 77;

// How the file spells its texts: CP932, as REGEDIT4 files always were,
// or UTF-8 after a byte-order mark when CP932 cannot hold one of them. A
// UTF-8 file is a version 5.00 file: its hex texts are UTF-16LE, as every
// reader of that form takes them (a REGEDIT4 file's are CP932, whatever
// the file's own encoding).
enum class FileForm { Cp932, Utf8 };

constexpr std::string_view kRegedit4Header = "REGEDIT4";
constexpr std::string_view kVersion5Header = "Windows Registry Editor Version 5.00";

// The text in the file's form reads back byte for byte: CP932 has each
// character as itself, or the UTF-8 is well-formed.
bool Carried(std::string_view utf8, FileForm form) {
  if (form == FileForm::Utf8) return codec::IsValidUtf8(utf8);
  return codec::FitsCp932(utf8);
}

// True when the text can stand between quotes in the file and reads back
// byte for byte: no control characters, and the file's form carries it.
bool HasControls(std::string_view utf8) {
  for (unsigned char ch : utf8)
    if (ch < 0x20 || ch == 0x7f) return true;
  return false;
}
bool QuotableText(std::string_view utf8, FileForm form) { return !HasControls(utf8) && Carried(utf8, form); }

bool IsStringType(Type t) { return t == Type::Sz || t == Type::ExpandSz || t == Type::MultiSz; }

// What an export had to leave out: names that hold control characters,
// texts that are not UTF-8. needUtf8: something CP932 cannot carry, which
// a UTF-8 file can.
struct Refusals {
  std::vector<std::string> items;
  bool needUtf8 = false;
  void Add(std::string what) { items.push_back(std::move(what)); }
};

// Safe to show in an error: control characters as \xNN.
std::string Shown(std::string_view s) {
  std::string r;
  for (unsigned char ch : s) {
    if (ch < 0x20 || ch == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", ch);
      r += buf;
    } else {
      r += static_cast<char>(ch);
    }
  }
  return r;
}

std::string Escape(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 2);
  for (char ch : s) {
    if (ch == '\\' || ch == '"') r += '\\';
    r += ch;
  }
  return r;
}

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexValue(std::string& out, std::string line, const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    std::string tok{kHexDigits[data[i] >> 4], kHexDigits[data[i] & 15]};
    if (i + 1 < data.size()) tok += ',';
    if (line.size() + tok.size() > kHexLineWidth && line.back() == ',') {
      out += line + "\\\r\n";
      line = "  ";
    }
    line += tok;
  }
  out += line + "\r\n";
}

// One value in its .reg form (UTF-8, converted with the whole file). A name
// has no hex form, and text data in hex is stored in the file's form: what
// the form cannot carry is left out and named in refused.
void AppendValue(std::string& out, const std::string& keyPath, const std::string& name, const Value& v,
                 FileForm form, Refusals& refused) {
  std::string line;
  if (name.empty()) {
    line = "@=";
  } else {
    if (!QuotableText(name, form)) {
      if (!HasControls(name) && form == FileForm::Cp932 && codec::IsValidUtf8(name)) refused.needUtf8 = true;
      refused.Add("value \"" + Shown(name) + "\" of [" + Shown(keyPath) + "]: the name cannot be written in " +
                  (form == FileForm::Cp932 ? "CP932" : "the file"));
      return;
    }
    line = "\"" + Escape(name) + "\"=";
  }
  const auto& d = v.data;
  if (v.type == Type::Sz && !d.empty() && d.back() == 0) {
    std::string_view text(reinterpret_cast<const char*>(d.data()), d.size() - 1);
    if (text.find('\0') == std::string_view::npos && QuotableText(text, form)) {
      out += line + "\"" + Escape(text) + "\"\r\n";
      return;
    }
  }
  if (v.type == Type::Dword && d.size() == 4) {
    char buf[16];
    uint32_t x = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
    std::snprintf(buf, sizeof buf, "dword:%08x", x);
    out += line + buf + "\r\n";
    return;
  }
  if (v.type == Type::Binary) {
    line += "hex:";
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
    line += buf;
  }
  if (IsStringType(v.type)) {
    // Zero bytes included: both forms keep them as they are.
    const std::string_view text(reinterpret_cast<const char*>(d.data()), d.size());
    std::string cp;
    if (form == FileForm::Utf8 ? !codec::IsValidUtf8(text) : !codec::ExactToCp932(text, cp)) {
      if (form == FileForm::Cp932 && codec::IsValidUtf8(text)) refused.needUtf8 = true;
      refused.Add("value \"" + Shown(name) + "\" of [" + Shown(keyPath) + "]: its text cannot be written in " +
                  (form == FileForm::Cp932 ? "CP932" : "the file (not UTF-8)"));
      return;
    }
    // UTF-16LE keeps every character of well-formed UTF-8.
    if (form == FileForm::Utf8 && !codec::TryFromUtf8(text, codec::Codepage::Utf16Le, cp)) {
      refused.Add("value \"" + Shown(name) + "\" of [" + Shown(keyPath) + "]: its text cannot be written in UTF-16LE");
      return;
    }
    AppendHexValue(out, std::move(line), std::vector<uint8_t>(cp.begin(), cp.end()));
    return;
  }
  AppendHexValue(out, std::move(line), d);
}

// The key and its subtree. A key whose path cannot be written is left out
// with everything below it.
Status AppendKey(Conn& c, int64_t id, const std::string& path, FileForm form, std::string& out, Refusals& refused) {
  if (!QuotableText(path, form)) {
    if (!HasControls(path) && form == FileForm::Cp932 && codec::IsValidUtf8(path)) refused.needUtf8 = true;
    refused.Add("key [" + Shown(path) + "] and everything below it: the name cannot be written in " +
                (form == FileForm::Cp932 ? "CP932" : "the file"));
    return Status::Ok;
  }
  out += "[" + path + "]\r\n";
  std::vector<std::pair<std::string, Value>> values;
  if (Status st = ListValues(c, id, values); st != Status::Ok) return st;
  for (const auto& [name, value] : values) AppendValue(out, path, name, value, form, refused);
  out += "\r\n";
  std::vector<std::pair<int64_t, std::string>> subs;
  if (Status st = ListSubKeys(c, id, subs); st != Status::Ok) return st;
  for (const auto& [subId, subName] : subs)
    if (Status st = AppendKey(c, subId, path + "\\" + subName, form, out, refused); st != Status::Ok) return st;
  return Status::Ok;
}

// Replaces the file in one step: readers see the old or the new file, and
// once this returns a crash loses neither (file and folder synced).
Status WriteFileAtomically(const std::string& file, std::string_view bytes) {
  const int e = files::Replace(file, bytes, files::Kind::File);
  errno = e;
  return e == 0 ? Status::Ok : Status::Io;
}

Status ReadWholeFile(const std::string& file, std::string& out, std::string& err) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    err = "cannot open " + file + ": " + std::strerror(e);
    return e == ENOENT ? Status::NotFound : Status::Io;
  }
  struct stat st {};
  const bool tooLarge = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxRegFileBytes;
  const bool read = !tooLarge && korv::path::ReadWholeFd(fd, out);
  const int e = errno;
  ::close(fd);
  if (tooLarge || (read && out.size() > kMaxRegFileBytes)) {
    out.clear();
    err = file + ": file too large for a registry file";
    return Status::BadArg;
  }
  if (!read) {
    err = "cannot read " + file + ": " + std::strerror(e);
    return Status::Io;
  }
  return Status::Ok;
}

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Fold(s.substr(0, prefix.size())) == prefix;
}

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// 1 to 8 hex digits, nothing else.
bool ParseHex32(std::string_view s, uint32_t& out) {
  if (s.empty() || s.size() > 8) return false;
  out = 0;
  for (char ch : s) {
    int d = HexDigit(ch);
    if (d < 0) return false;
    out = out << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

// "text" with \\ and \" escapes, starting at s[pos] == '"'; pos ends after
// the closing quote.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out, std::string& err) {
  out.clear();
  ++pos;
  while (pos < s.size()) {
    char ch = s[pos++];
    if (ch == '"') return true;
    if (ch == '\\') {
      // \\ and \" of every editor; \r and \n as other registry editors
      // write line breaks inside a text.
      if (pos >= s.size() || (s[pos] != '\\' && s[pos] != '"' && s[pos] != 'r' && s[pos] != 'n')) {
        err = "unknown escape sequence in quoted text";
        return false;
      }
      ch = s[pos++];
      if (ch == 'r') ch = '\r';
      if (ch == 'n') ch = '\n';
    }
    out += ch;
  }
  err = "quoted text is not closed";
  return false;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out, std::string& err) {
  out.clear();
  s = Trim(s);
  if (s.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    std::string_view tok = Trim(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (tok.empty() && comma == std::string_view::npos && start > 0) return true;  // trailing comma
    int hi = tok.size() == 2 ? HexDigit(tok[0]) : 0;
    int lo = tok.empty() || tok.size() > 2 ? -1 : HexDigit(tok.back());
    if (hi < 0 || lo < 0) {
      err = "bad hex byte \"" + std::string(tok) + "\"";
      return false;
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

struct ImportError {
  Status status;
  std::string text;
};

const char* CodepageName(codec::Codepage cp) {
  switch (cp) {
    case codec::Codepage::Utf8: return "UTF-8";
    case codec::Codepage::Utf16Le: return "UTF-16LE";
    default: return "CP932";
  }
}

// Applies the lines of a .reg file to the open write transaction.
// Text data in hex is the editor's own character set: CP932 bytes in a
// REGEDIT4 file, UTF-16LE in a version 5.00 file. Stored as UTF-8.
bool DecodeHexText(std::vector<uint8_t>& data, Type type, codec::Codepage hexText, std::string& err) {
  char kind[16];
  std::snprintf(kind, sizeof kind, "hex(%x)", static_cast<unsigned>(type));
  const std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
  std::string text;
  if (hexText == codec::Codepage::Utf16Le && raw.size() % 2 != 0) {
    err = std::string(kind) + " text of a version 5.00 file has an odd number of bytes (not UTF-16LE)";
    return false;
  }
  if (!codec::TryToUtf8(raw, hexText, text)) {
    err = std::string(kind) + " data is not valid " + CodepageName(hexText) + " text";
    return false;
  }
  data.assign(text.begin(), text.end());
  return true;
}

class Importer {
 public:
  Importer(Conn& c, const std::vector<std::string>& lines, codec::Codepage hexText)
      : c_(c), lines_(lines), hexText_(hexText) {}

  bool Run(ImportError& e) {
    for (i_ = 1; i_ < lines_.size(); ++i_) {
      lineNo_ = i_ + 1;
      std::string_view s = Trim(lines_[i_]);
      if (s.empty() || s.front() == ';') continue;
      bool ok = s.front() == '[' ? KeyLine(s) : (s.front() == '@' || s.front() == '"') ? ValueLine(s)
                                                                                      : Fail("not a key or value line");
      if (!ok) {
        e = error_;
        return false;
      }
    }
    return true;
  }

 private:
  bool Fail(std::string what, Status st = Status::BadArg) {
    error_ = {st, "line " + std::to_string(lineNo_) + ": " + std::move(what)};
    return false;
  }
  bool Db(Status st) { return st == Status::Ok || Fail("database error", Status::Io); }

  bool KeyLine(std::string_view s) {
    if (s.size() < 2 || s.back() != ']') return Fail("key line does not end with ']'");
    std::string_view inner = s.substr(1, s.size() - 2);
    const bool remove = !inner.empty() && inner.front() == '-';
    if (remove) inner.remove_prefix(1);
    KeyPath p;
    if (ParsePath(inner, p) != Status::Ok) return Fail("bad key path \"" + std::string(inner) + "\"");
    haveKey_ = false;
    if (remove) {
      if (p.parts.empty()) return Fail("a hive cannot be deleted");
      int64_t id = 0;
      Status st = FindKey(c_, p, id, nullptr);
      if (st == Status::NotFound) return true;
      return Db(st) && Db(DeleteKeyTree(c_, id));
    }
    if (!Db(CreateKey(c_, p, key_, nullptr, nullptr))) return false;
    haveKey_ = true;
    return true;
  }

  bool ValueLine(std::string_view s) {
    if (!haveKey_) return Fail("value line outside a key");
    size_t pos = 0;
    std::string name, err;
    if (s.front() == '@') {
      pos = 1;
    } else if (!ParseQuoted(s, pos, name, err)) {
      return Fail(err);
    }
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '=') return Fail("'=' missing after the value name");
    std::string_view data = Trim(s.substr(pos + 1));

    Value v;
    if (!data.empty() && data.front() == '"') {
      size_t q = 0;
      std::string text;
      if (!ParseQuoted(data, q, text, err)) return Fail(err);
      if (!Trim(data.substr(q)).empty()) return Fail("text after the closing quote");
      v.type = Type::Sz;
      v.data.assign(text.begin(), text.end());
      v.data.push_back(0);
    } else if (data == "-") {
      Status st = detail::DeleteValue(c_, key_, name);
      return st == Status::NotFound || Db(st);
    } else if (StartsWithNoCase(data, "dword:")) {
      uint32_t x = 0;
      if (!ParseHex32(Trim(data.substr(6)), x)) return Fail("bad dword value");
      v.type = Type::Dword;
      v.data = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
                static_cast<uint8_t>(x >> 24)};
    } else if (StartsWithNoCase(data, "hex")) {
      std::string_view rest = data.substr(3);
      v.type = Type::Binary;
      if (!rest.empty() && rest.front() == '(') {
        size_t close = rest.find(')');
        uint32_t t = 0;
        if (close == std::string_view::npos || !ParseHex32(rest.substr(1, close - 1), t))
          return Fail("bad hex value type");
        v.type = static_cast<Type>(t);
        rest.remove_prefix(close + 1);
      }
      if (rest.empty() || rest.front() != ':') return Fail("':' missing after hex");
      std::string bytes(rest.substr(1));
      const size_t first = lineNo_;
      for (;;) {
        std::string_view t = Trim(bytes);
        if (t.empty() || t.back() != '\\') break;
        bytes = std::string(t.substr(0, t.size() - 1));
        if (i_ + 1 >= lines_.size() || Trim(lines_[i_ + 1]).empty()) {
          lineNo_ = first;
          return Fail("hex value continued with '\\' but the next line is empty");
        }
        ++i_;
        lineNo_ = i_ + 1;
        bytes += Trim(lines_[i_]);
      }
      if (!ParseHexBytes(bytes, v.data, err) || (IsStringType(v.type) && !DecodeHexText(v.data, v.type, hexText_, err))) {
        lineNo_ = first;
        return Fail(err);
      }
    } else {
      return Fail("unrecognised value data");
    }
    return Db(SetValue(c_, key_, name, v));
  }

  Conn& c_;
  const std::vector<std::string>& lines_;
  size_t i_ = 0;
  size_t lineNo_ = 0;
  codec::Codepage hexText_;
  bool haveKey_ = false;
  int64_t key_ = 0;
  ImportError error_;
};

}  // namespace

Status ExportReg(std::string_view keyPath, const std::string& file, std::string* errorText, bool utf8) {
  auto fail = [&](Status st, std::string text) {
    if (errorText) *errorText = std::move(text);
    return st;
  };
  if (errorText) errorText->clear();
  KeyPath p;
  if (Status st = ParsePath(keyPath, p); st != Status::Ok)
    return fail(st, "bad key path \"" + Shown(keyPath) + "\"");
  Conn* c = nullptr;
  if (Status st = Acquire(CurrentRoot(), true, c); st != Status::Ok)
    return fail(st, "cannot open the registry database");
  std::string text;
  Refusals refused;
  FileForm form = utf8 ? FileForm::Utf8 : FileForm::Cp932;
  {
    // One read transaction: the file shows one moment of the registry.
    Tx tx(*c);
    if (Status st = tx.Begin(false); st != Status::Ok) return fail(st, "cannot read the registry");
    int64_t id = 0;
    std::string stored;
    if (Status st = FindKey(*c, p, id, &stored); st != Status::Ok)
      return fail(st, st == Status::NotFound ? "no key " + Shown(keyPath) : "cannot read the registry");
    // CP932 while it holds everything; the whole file in UTF-8 otherwise.
    for (;;) {
      text = std::string(form == FileForm::Utf8 ? kVersion5Header : kRegedit4Header) + "\r\n\r\n";
      refused = Refusals{};
      if (!QuotableText(stored, form)) {
        if (form == FileForm::Cp932 && !HasControls(stored) && codec::IsValidUtf8(stored)) {
          form = FileForm::Utf8;
          continue;
        }
        return fail(Status::BadArg, "key [" + Shown(stored) + "]: the name cannot be written in the file");
      }
      if (Status st = AppendKey(*c, id, stored, form, text, refused); st != Status::Ok)
        return fail(st, "cannot read the registry");
      if (!refused.needUtf8 || form == FileForm::Utf8) break;
      form = FileForm::Utf8;
    }
    tx.Commit();
  }
  std::string bytes;
  if (form == FileForm::Utf8) {
    bytes = std::string(codec::kUtf8Bom) + text;
  } else if (!codec::ExactToCp932(text, bytes)) {
    return fail(Status::BadArg, "cannot convert the file to CP932");
  }
  if (Status st = WriteFileAtomically(file, bytes); st != Status::Ok)
    return fail(st, "cannot write " + file + ": " + std::strerror(errno));
  if (refused.items.empty()) return Status::Ok;
  // The rest is written; what was left out is a failure the caller must see.
  std::string all = "written without " + std::to_string(refused.items.size()) + " item(s): ";
  for (size_t i = 0; i < refused.items.size(); ++i) all += (i ? "; " : "") + refused.items[i];
  return fail(Status::BadArg, all);
}

Status ImportReg(const std::string& file, std::string* errorText) {
  auto fail = [&](Status st, std::string text) {
    if (errorText) *errorText = std::move(text);
    return st;
  };
  if (errorText) errorText->clear();
  std::string raw, err;
  if (Status st = ReadWholeFile(file, raw, err); st != Status::Ok) return fail(st, err);

  // CP932 unless a byte order mark says otherwise. Lines split on the raw
  // bytes (CP932 never has LF as a trail byte; UTF-16 on whole code units),
  // then each line is decoded on its own so an error can name it.
  codec::Codepage enc = codec::Codepage::Cp932;
  size_t unit = 1;
  std::string_view body = raw;
  if (codec::IsUtf8Stored(body)) {
    body.remove_prefix(codec::kUtf8Bom.size());
    enc = codec::Codepage::Utf8;
  } else if (body.substr(0, 2) == "\xFF\xFE") {
    body.remove_prefix(2);
    enc = codec::Codepage::Utf16Le;
    unit = 2;
  }
  auto isNewline = [&](size_t i) { return body[i] == '\n' && (unit == 1 || body[i + 1] == 0); };
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0;; i += unit) {
    const bool end = i + unit > body.size();
    if (!end && !isNewline(i)) continue;
    std::string_view line = body.substr(start, (end ? body.size() : i) - start);
    if (line.size() >= unit && line[line.size() - unit] == '\r' && (unit == 1 || line.back() == 0))
      line.remove_suffix(unit);
    std::string decoded;
    if (!codec::TryToUtf8(line, enc, decoded))
      return fail(Status::BadArg,
                  "line " + std::to_string(lines.size() + 1) + ": not valid " + CodepageName(enc) + " text");
    lines.push_back(std::move(decoded));
    if (end) break;
    start = i + unit;
  }
  const std::string_view header = Trim(lines.front());
  const bool version5 = header == kVersion5Header;
  if (header != kRegedit4Header && !version5)
    return fail(Status::BadArg, "line 1: not a registry file (REGEDIT4 header missing)");

  // Every key the file names (to change or to delete) passes the restore guard.
  for (const std::string& l : lines) {
    std::string_view t = Trim(l);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') continue;
    t = t.substr(1, t.size() - 2);
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    if (Refused(t)) return fail(Status::Refused, korv::pending::LastRefusal());
  }
  Conn* c = nullptr;
  if (Status st = Acquire(CurrentRoot(), true, c); st != Status::Ok)
    return fail(st, "cannot open the registry database");
  Tx tx(*c);
  if (Status st = tx.Begin(true); st != Status::Ok) return fail(st, "cannot start a registry transaction");
  const codec::Codepage hexText = version5 ? codec::Codepage::Utf16Le : codec::Codepage::Cp932;
  Importer imp(*c, lines, hexText);
  ImportError e;
  if (!imp.Run(e)) return fail(e.status, e.text);  // the transaction rolls back
  if (Status st = tx.Commit(); st != Status::Ok) return fail(st, "cannot commit the registry transaction");
  return Status::Ok;
}

}  // namespace korv::reg
