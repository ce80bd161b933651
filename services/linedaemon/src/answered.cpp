#include "linedaemon/answered.h"

#include "korv/startcheck.h"
#include "logcore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korv/filemode.h"
#include "korv/sync.h"
#include "korvfilewrite.h"
#include "korvnotify/mrb.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {

namespace {

constexpr char kMagic[4] = {'K', 'L', 'A', '1'};
// A record that marks the answer of its key as written to the service.
constexpr char kDeliveredMagic[4] = {'K', 'L', 'D', '1'};
constexpr uint32_t kKeepSeconds = 30u * 24 * 3600;

// One kept answer on disk: what identifies the block, then its outcome.
struct Rec {
  char magic[4];
  int32_t type, nstkid, nsseq, nstktime, status, entryno, mediaindex, arg;
  int32_t rcode, result, detail, dialerr, outcall, mdnid, cmdwait, cmdtimeout, cmdretval;
  uint32_t stored;
  uint32_t check;
};
static_assert(sizeof(Rec) == 80);

struct Key {
  int32_t type, nstkid, nsseq, nstktime, status, entryno, mediaindex, arg;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  size_t operator()(const Key& k) const {
    uint64_t h = 1469598103934665603ull;
    for (int32_t v : {k.type, k.nstkid, k.nsseq, k.nstktime, k.status, k.entryno, k.mediaindex, k.arg}) {
      h ^= static_cast<uint32_t>(v);
      h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};

// A block without its attempt stamp: the same request block whatever
// attempt the service counted for it.
struct LooseKey {
  int32_t type, nstkid, nsseq, nstktime, status, entryno, mediaindex;
  bool operator==(const LooseKey&) const = default;
};
struct LooseKeyHash {
  size_t operator()(const LooseKey& k) const {
    return KeyHash{}(Key{k.type, k.nstkid, k.nsseq, k.nstktime, k.status, k.entryno, k.mediaindex, 0});
  }
};
LooseKey LooseOf(const Key& k) { return {k.type, k.nstkid, k.nsseq, k.nstktime, k.status, k.entryno, k.mediaindex}; }

// What is kept in memory of a record: its outcome, and whether the service
// was given it.
struct Answer {
  int32_t rcode, result, detail, dialerr, outcall, mdnid, cmdwait, cmdtimeout, cmdretval;
  bool delivered = false;
};
Answer AnswerOf(const Rec& r) {
  return {r.rcode, r.result, r.detail, r.dialerr, r.outcall, r.mdnid, r.cmdwait, r.cmdtimeout, r.cmdretval};
}

// FNV-1a of bytes, on from h.
uint32_t Fnv(uint32_t h, const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}
constexpr uint32_t kFnvStart = 2166136261u;

uint32_t CheckOf(const Rec& r) { return Fnv(kFnvStart, &r, offsetof(Rec, check)); }

// The bytes of a block's text field as they stand, without the zeros after.
std::string TextBytes(const KorvMrb& m) {
  const char* p = reinterpret_cast<const char*>(&m.mrb_text);
  size_t n = sizeof m.mrb_text;
  while (n > 0 && p[n - 1] == '\0') --n;
  return std::string(p, n);
}

bool Stamped(const KorvMrb& m) { return m.mrb_arg != 0 && korv::notify::MrbIsRequestType(m.mrb_type); }

Key KeyOf(const KorvMrb& m) {
  return {m.mrb_type, m.mrb_nstkid, m.mrb_nsseq, m.mrb_nstktime, m.mrb_ns_status, m.mrb_entryno,
          m.mrb_mediaindex, m.mrb_arg};
}
Key KeyOf(const Rec& r) {
  return {r.type, r.nstkid, r.nsseq, r.nstktime, r.status, r.entryno, r.mediaindex, r.arg};
}

Rec RecOf(const KorvMrb& m) {
  Rec r{};
  std::memcpy(r.magic, kMagic, sizeof kMagic);
  const Key k = KeyOf(m);
  r.type = k.type;
  r.nstkid = k.nstkid;
  r.nsseq = k.nsseq;
  r.nstktime = k.nstktime;
  r.status = k.status;
  r.entryno = k.entryno;
  r.mediaindex = k.mediaindex;
  r.arg = k.arg;
  r.rcode = m.mrb_rcode;
  r.result = m.mrb_result;
  r.detail = m.mrb_detail;
  r.dialerr = m.mrb_dialerr;
  r.outcall = m.mrb_outcall;
  r.mdnid = m.mrb_mdnid;
  r.cmdwait = m.mrb_cmdwait;
  r.cmdtimeout = m.mrb_cmdtimeout;
  r.cmdretval = m.mrb_cmdretval;
  r.stored = static_cast<uint32_t>(std::time(nullptr));
  r.check = CheckOf(r);
  return r;
}

bool IsMarker(const Rec& r) { return std::memcmp(r.magic, kDeliveredMagic, sizeof kDeliveredMagic) == 0; }
bool Valid(const Rec& r) {
  return (std::memcmp(r.magic, kMagic, sizeof kMagic) == 0 || IsMarker(r)) && r.check == CheckOf(r);
}

// A mail's transaction on record: before its final dot ("sending": its
// recipients and the mail's Message-ID), and after the server's 250
// ("sent"); or, at the end of an attempt that failed, the recipients whose
// final dot went out with no reply ("in doubt": the server may hold the
// mail). Its length is a whole number of answer records, so that a reader
// of answer records alone steps over it.
constexpr char kSendingMagic[4] = {'K', 'L', 'S', '1'};
// An answer's text (why it failed, what it left out) goes on record just
// before the answer, as a record of its own ("note").
// A mail whose end was on record as sending and never went out (the
// daemon gave it up before its final dot) has that withdrawn ("withdrawn").
enum : int32_t { kSending = 1, kSent = 2, kDoubt = 3, kNote = 4, kWithdrawn = 5 };
// A failed answer leaves a mail in doubt on record: the next attempt sends
// it under the same Message-ID. Only a mail that went settles it.
bool Settles(int32_t kind, int32_t rcode) { return kind != kDoubt || rcode == KORV_MRB_RC_OK; }
struct JHead {
  char magic[4];
  int32_t kind;
  int32_t type, nstkid, nsseq, nstktime, status, entryno, mediaindex, arg;
  uint32_t stored;
  uint32_t length;  // of the text after the head: the Message-ID, then a recipient a line
  uint32_t check;
};
static_assert(sizeof(JHead) == 52);
constexpr uint32_t kMostText = 256 * 1024;

uint32_t CheckOf(const JHead& h, std::string_view text) {
  return Fnv(Fnv(kFnvStart, &h, offsetof(JHead, check)), text.data(), text.size());
}

size_t Units(size_t bytes) { return (bytes + sizeof(Rec) - 1) / sizeof(Rec) * sizeof(Rec); }

struct Txn {
  Key key;
  int32_t kind = kSending;
  std::string messageId;
  std::vector<std::string> rcpts;
};

// One record of a file: an answer, the mark that it was given, or a
// transaction; with its bytes as they stand.
struct Item {
  bool txn = false;
  Rec rec{};
  Txn t;
  uint32_t stored = 0;
  std::string raw;
};

std::string TxnBytes(const Txn& t) {
  std::string text = t.messageId;  // a note's text, whole
  for (const auto& r : t.rcpts) text += "\n" + r;
  JHead h{};
  std::memcpy(h.magic, kSendingMagic, sizeof kSendingMagic);
  h.kind = t.kind;
  h.type = t.key.type;
  h.nstkid = t.key.nstkid;
  h.nsseq = t.key.nsseq;
  h.nstktime = t.key.nstktime;
  h.status = t.key.status;
  h.entryno = t.key.entryno;
  h.mediaindex = t.key.mediaindex;
  h.arg = t.key.arg;
  h.stored = static_cast<uint32_t>(std::time(nullptr));
  h.length = static_cast<uint32_t>(text.size());
  h.check = CheckOf(h, text);
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out += text;
  out.resize(Units(out.size()), '\0');
  return out;
}

// A transaction record at the start of bytes: its length on disk, 0 when
// bytes hold no whole valid one (needed: how many bytes a whole one takes).
size_t ParseTxn(std::string_view bytes, Item& out, size_t* needed) {
  *needed = 0;
  if (bytes.size() < sizeof(JHead)) return 0;
  JHead h;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (std::memcmp(h.magic, kSendingMagic, sizeof kSendingMagic) != 0 || h.length > kMostText) return 0;
  const size_t total = Units(sizeof h + h.length);
  if (bytes.size() < total) {
    *needed = total;
    return 0;
  }
  const std::string_view text = bytes.substr(sizeof h, h.length);
  if (h.check != CheckOf(h, text) || h.kind < kSending || h.kind > kWithdrawn) return 0;
  out = Item{};
  out.txn = true;
  out.t.key = {h.type, h.nstkid, h.nsseq, h.nstktime, h.status, h.entryno, h.mediaindex, h.arg};
  out.t.kind = h.kind;
  if (h.kind == kNote) {
    out.t.messageId.assign(text);
    out.stored = h.stored;
    out.raw.assign(bytes.data(), total);
    return total;
  }
  size_t at = 0;
  bool first = true;
  while (at <= text.size()) {
    const size_t nl = text.find('\n', at);
    const std::string line(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (first) out.t.messageId = line;
    else if (!line.empty()) out.t.rcpts.push_back(line);
    first = false;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  out.stored = h.stored;
  out.raw.assign(bytes.data(), total);
  return total;
}

bool Unwritten(const char* unit) {
  for (size_t i = 0; i < sizeof(Rec); ++i)
    if (unit[i] != 0) return false;
  return true;
}

// The whole records of a file; a torn last one (a crash during its
// append) is left out, as are the places written ahead of the records
// (zeros). dataEnd: the offset after the last unit that is not such a place.
std::vector<Item> ReadRecords(const std::string& path, bool* torn = nullptr, size_t* dataEnd = nullptr) {
  std::vector<Item> out;
  if (torn) *torn = false;
  if (dataEnd) *dataEnd = 0;
  size_t base = 0;  // the file offset of buf[0]
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  std::string buf;
  size_t at = 0;
  auto more = [&](size_t want) {
    // Keeps the unread rest, then reads until want bytes are there or the file ends.
    buf.erase(0, at);
    base += at;
    at = 0;
    char chunk[65536];
    while (buf.size() < want) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    return true;
  };
  for (;;) {
    if (buf.size() - at < sizeof(Rec) && !more(sizeof(Rec))) break;
    const std::string_view rest(buf.data() + at, buf.size() - at);
    Item it;
    size_t needed = 0;
    size_t used = ParseTxn(rest, it, &needed);
    if (used == 0 && needed != 0) {
      if (!more(needed)) break;
      used = ParseTxn(std::string_view(buf.data() + at, buf.size() - at), it, &needed);
    }
    if (used != 0) {
      out.push_back(std::move(it));
      at += used;
      if (dataEnd) *dataEnd = base + at;
      continue;
    }
    if (Unwritten(buf.data() + at)) {
      at += sizeof(Rec);
      continue;
    }
    if (dataEnd) *dataEnd = base + at + sizeof(Rec);
    Rec r;
    std::memcpy(&r, buf.data() + at, sizeof r);
    if (Valid(r)) {
      it = Item{};
      it.rec = r;
      it.stored = r.stored;
      it.raw.assign(buf.data() + at, sizeof r);
      out.push_back(std::move(it));
    } else if (torn) {
      *torn = true;
    }
    at += sizeof(Rec);
  }
  if (buf.size() != at) {
    if (torn) *torn = true;
    if (dataEnd) *dataEnd = base + buf.size();
  }
  ::close(fd);
  return out;
}

struct Book {
  std::mutex lock;
  std::unique_ptr<korv::NamedMutex> owner;
  std::string path;
  int fd = -1;
  size_t own = 0;
  // Records are written at end, into places written (zeros) and synced
  // ahead up to room: a record's sync then writes its data alone, with no
  // change of the file's size or extents for the file system's journal to
  // commit, which waits on every other writer of the disk.
  off_t end = 0;
  off_t room = 0;
  AnswerBookLimits limits;
  std::unordered_map<Key, Answer, KeyHash> answers;
  // The latest answer of each block whatever its stamp.
  std::unordered_map<LooseKey, Key, LooseKeyHash> latest;
  // Transactions of mails whose block has no answer after them.
  std::unordered_map<LooseKey, std::vector<Txn>, LooseKeyHash> txns;
  // The text of an answer that had one.
  std::unordered_map<Key, std::string, KeyHash> notes;
};

// The transactions of a block an answer with rcode settles leave memory.
void SettleTxns(Book& b, const LooseKey& k, int32_t rcode) {
  const auto it = b.txns.find(k);
  if (it == b.txns.end()) return;
  auto& list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Txn& t) { return Settles(t.kind, rcode); }),
             list.end());
  if (list.empty()) b.txns.erase(it);
}

// Takes one record into memory: an answer (which settles the transactions
// of its block before it), the mark that it was given, or a transaction.
void Take(Book& b, const Item& item) {
  if (item.txn && item.t.kind == kNote) {
    b.notes[item.t.key] = item.t.messageId;
    return;
  }
  if (item.txn) {
    b.txns[LooseOf(item.t.key)].push_back(item.t);
    return;
  }
  const Rec& r = item.rec;
  const Key k = KeyOf(r);
  if (IsMarker(r)) {
    const auto it = b.answers.find(k);
    if (it != b.answers.end()) it->second.delivered = true;
    return;
  }
  b.answers[k] = AnswerOf(r);
  b.latest[LooseOf(k)] = k;
  SettleTxns(b, LooseOf(k), r.rcode);
}

Book& B() {
  static Book b;
  return b;
}

// The newest records of this daemon's file, the old ones and transactions
// an answer of their block settled dropped; the file replaced whole when
// anything was dropped or torn. Called under the lock.
bool Compact(Book& b, std::vector<Item>& own, bool torn) {
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const size_t keep = b.limits.keepNewest;
  const size_t from = own.size() > keep ? own.size() - keep : 0;
  std::vector<bool> settled(own.size(), false);
  {
    std::unordered_map<LooseKey, std::vector<size_t>, LooseKeyHash> open;
    for (size_t i = 0; i < own.size(); ++i) {
      if (own[i].txn && own[i].t.kind == kNote) continue;  // goes with its answer's age
      if (own[i].txn) {
        open[LooseOf(own[i].t.key)].push_back(i);
      } else if (!IsMarker(own[i].rec)) {
        const auto it = open.find(LooseOf(KeyOf(own[i].rec)));
        if (it == open.end()) continue;
        auto& list = it->second;
        for (size_t t : list) settled[t] = Settles(own[t].t.kind, own[i].rec.rcode);
        list.erase(std::remove_if(list.begin(), list.end(), [&](size_t t) { return settled[t]; }), list.end());
        if (list.empty()) open.erase(it);
      }
    }
  }
  std::vector<Item> kept;
  kept.reserve(std::min(own.size(), keep));
  for (size_t i = from; i < own.size(); ++i)
    if (own[i].stored + kKeepSeconds >= now && !settled[i]) kept.push_back(std::move(own[i]));
  if (kept.size() != own.size() || torn) {
    std::vector<std::string_view> pieces;
    pieces.reserve(kept.size());
    for (const Item& it : kept) pieces.emplace_back(it.raw);
    if (!korv::files::ReplaceFileDurably(b.path, pieces)) return false;
    off_t bytes = 0;
    for (const Item& it : kept) bytes += static_cast<off_t>(it.raw.size());
    b.end = bytes;
  }
  own.swap(kept);
  return true;
}

constexpr off_t kAhead = 1 << 20;

// Writes and syncs places past end for `need` more bytes and a stretch
// ahead. Where they cannot be written, records go on growing the file.
void MakeRoom(Book& b, size_t need) {
  if (b.end + static_cast<off_t>(need) <= b.room) return;
  static const char zeros[65536] = {};
  const off_t to = (b.end + static_cast<off_t>(need) + kAhead) / kAhead * kAhead;
  off_t at = std::max(b.room, b.end);
  while (at < to) {
    const size_t n = static_cast<size_t>(std::min<off_t>(to - at, sizeof zeros));
    if (!korv::files::PWriteAll(b.fd, zeros, n, at)) break;
    at += static_cast<off_t>(n);
  }
  if (at < to || ::fdatasync(b.fd) != 0) {
    Log("%s:the places ahead in %s could not be written.%d", "AnswerBookKeep", b.path.c_str(), errno);
    return;
  }
  b.room = to;
}

// One whole record at the end (under the lock): appends of several
// workers never mix.
bool Append(Book& b, const void* bytes, size_t n) {
  MakeRoom(b, n);
  if (!korv::files::PWriteAll(b.fd, bytes, n, b.end)) return false;
  b.end += static_cast<off_t>(n);
  return true;
}

bool OpenForAppend(Book& b) {
  if (b.fd >= 0) ::close(b.fd);
  b.fd = korv::files::OpenOrCreate(b.path.c_str(), korv::files::Kind::File, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (b.fd < 0) return false;
  struct stat st {};
  b.room = ::fstat(b.fd, &st) == 0 ? st.st_size : 0;
  b.end = std::min(b.end, b.room);
  MakeRoom(b, 0);
  return true;
}

}  // namespace

bool AnswerBookOpen(const std::string& folder, int no, uint32_t waitOldMs, AnswerBookLimits limits) {
  static const char* fn = "AnswerBookOpen";
  Book& b = B();
  AnswerBookClose();
  std::lock_guard<std::mutex> hold(b.lock);
  b.limits = limits;
  // One daemon of a number at a time: an earlier one still finishing the
  // blocks it had in hand keeps writing this file until it ends.
  try {
    b.owner = korv::NamedMutex::Create("KorvaneLineDaemonAnswers" + std::to_string(no));
  } catch (const std::exception&) {
    b.owner.reset();
  }
  if (b.owner) {
    const korv::WaitResult r = b.owner->Lock(waitOldMs);
    if (r == korv::WaitResult::Abandoned)
      Log("%s:the earlier daemon No.%d ended without its close.", fn, no);
    else if (r != korv::WaitResult::Signaled)
      Log("%s:the earlier daemon No.%d still runs after %u ms; its last answers may be unknown.", fn, no,
          waitOldMs);
  }
  if (korv::files::MkDir(folder) != 0 && errno != EEXIST) {
    Log("%s:mkdir(%s) error.%d", fn, folder.c_str(), errno);
    return false;
  }
  const std::string ownName = "ld" + std::to_string(no) + ".dat";
  b.path = folder + "/" + ownName;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* de = ::readdir(dir)) {
      const std::string name = de->d_name;
      if (name == ownName || name.size() < 7 || name.compare(0, 2, "ld") != 0 ||
          name.compare(name.size() - 4, 4, ".dat") != 0)
        continue;
      for (const Item& r : ReadRecords(folder + "/" + name)) Take(b, r);
    }
    ::closedir(dir);
  }
  bool torn = false;
  size_t dataEnd = 0;
  std::vector<Item> own = ReadRecords(b.path, &torn, &dataEnd);
  if (struct stat sb {}; ::lstat(b.path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
    // After the records only places written ahead (zeros) stand: a file
    // that ends in other bytes not read as a record was cut in one.
    bool foreign = false;
    if (torn && sb.st_size > 0) {
      if (const int fd = ::open(b.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
        char tail[sizeof(Rec)] = {};
        const off_t from = std::max<off_t>(0, sb.st_size - static_cast<off_t>(sizeof tail));
        const ssize_t n = ::pread(fd, tail, sizeof tail, from);
        for (ssize_t i = 0; i < n && !foreign; ++i) foreign = tail[i] != 0;
        ::close(fd);
      }
    }
    korv::startcheck::Finding f;
    if (sb.st_size == 0) f.damage = korv::startcheck::Damage::Empty;
    else if (own.empty() && torn) f.damage = korv::startcheck::Damage::Layout;
    else if (foreign) f.damage = korv::startcheck::Damage::Truncated;
    if (f) {
      // Said as the start check says what it finds.
      KorvLogHandle msg = LogOpen("Message", nullptr);
      korv::startcheck::SayFound(msg, b.path, f,
                                 own.empty() ? "記録された応答はないものとして扱います。"
                                             : "読める応答の記録だけを使いました(" + std::to_string(own.size()) + "件)。");
      LogClose(msg);
    }
  }
  b.end = static_cast<off_t>(dataEnd);
  if (!Compact(b, own, torn)) Log("%s:compaction of %s failed.%d", fn, b.path.c_str(), errno);
  for (const Item& r : own) Take(b, r);
  b.own = own.size();
  if (!OpenForAppend(b)) {
    Log("%s:open(%s) error.%d", fn, b.path.c_str(), errno);
    return false;
  }
  Log("%s:%zu answers on record.", fn, b.answers.size());
  return true;
}

void AnswerBookClose() {
  Book& b = B();
  std::lock_guard<std::mutex> hold(b.lock);
  if (b.fd >= 0) ::close(b.fd);
  b.fd = -1;
  b.own = 0;
  b.end = 0;
  b.room = 0;
  b.answers.clear();
  b.latest.clear();
  b.txns.clear();
  b.notes.clear();
  if (b.owner) b.owner->Unlock();
  b.owner.reset();
}

bool AnswerBookFind(const KorvMrb& in, KorvMrb& out, bool* given) {
  if (given) *given = false;
  if (!Stamped(in)) return false;
  Book& b = B();
  std::lock_guard<std::mutex> hold(b.lock);
  auto it = b.answers.find(KeyOf(in));
  if (it == b.answers.end()) {
    // Sent again under another attempt stamp (a start that counted the
    // attempt anew): the same block for all that, as long as the service
    // was never given its answer and so cannot have gone on past it.
    const auto last = b.latest.find(LooseOf(KeyOf(in)));
    if (last == b.latest.end()) return false;
    it = b.answers.find(last->second);
    if (it == b.answers.end() || it->second.delivered) return false;
    Log("%s:NSTKID=%d sent again with the attempt stamp 0x%x; its answer under 0x%x was never given.", "AnswerBookFind",
        in.mrb_nstkid, static_cast<unsigned>(in.mrb_arg), static_cast<unsigned>(last->second.arg));
  }
  const Answer& r = it->second;
  if (given) *given = r.delivered;
  out = in;
  out.mrb_rcode = r.rcode;
  out.mrb_result = r.result;
  out.mrb_detail = r.detail;
  out.mrb_dialerr = r.dialerr;
  out.mrb_outcall = r.outcall;
  out.mrb_mdnid = r.mdnid;
  out.mrb_cmdwait = r.cmdwait;
  out.mrb_cmdtimeout = r.cmdtimeout;
  out.mrb_cmdretval = r.cmdretval;
  // The answer's text as it was given: a failure with its cause.
  if (const auto n = b.notes.find(it->first); n != b.notes.end()) {
    std::memset(&out.mrb_text, 0, sizeof out.mrb_text);
    std::memcpy(&out.mrb_text, n->second.data(), std::min(n->second.size(), sizeof out.mrb_text));
  }
  return true;
}

bool AnswerBookKeep(const KorvMrb& answer) {
  if (!Stamped(answer)) return true;
  Book& b = B();
  const Rec r = RecOf(answer);
  const std::string text = TextBytes(answer);
  std::string note;
  if (!text.empty()) {
    Txn t;
    t.key = KeyOf(r);
    t.kind = kNote;
    t.messageId = text;
    note = TxnBytes(t);
  }
  int fd;
  {
    std::lock_guard<std::mutex> hold(b.lock);
    if (b.fd < 0) return false;
    if (!b.answers.emplace(KeyOf(r), AnswerOf(r)).second) return true;
    b.latest[LooseOf(KeyOf(r))] = KeyOf(r);
    SettleTxns(b, LooseOf(KeyOf(r)), r.rcode);
    if (++b.own > b.limits.compactAbove) {
      bool torn = false;
      std::vector<Item> own = ReadRecords(b.path, &torn);
      std::vector<Key> all;
      all.reserve(own.size());
      for (const Item& o : own)
        if (!o.txn) all.push_back(KeyOf(o.rec));
      if (Compact(b, own, true)) {
        // The dropped records leave the memory too; kept ones stay.
        std::unordered_map<Key, bool, KeyHash> kept;
        for (const Item& o : own)
          if (!o.txn) kept.emplace(KeyOf(o.rec), true);
        for (const Key& k : all)
          if (!kept.count(k) && !(k == KeyOf(r))) {
            b.answers.erase(k);
            b.notes.erase(k);
            const auto l = b.latest.find(LooseOf(k));
            if (l != b.latest.end() && l->second == k) b.latest.erase(l);
          }
        b.own = own.size() + 1;
        OpenForAppend(b);
      }
    }
    if (b.fd < 0) return false;
    if (!note.empty()) {
      if (!Append(b, note.data(), note.size())) {
        Log("%s:write(%s) error.%d", "AnswerBookKeep", b.path.c_str(), errno);
        return false;
      }
      ++b.own;
      b.notes[KeyOf(r)] = text;
    }
    if (!Append(b, &r, sizeof r)) {
      Log("%s:write(%s) error.%d", "AnswerBookKeep", b.path.c_str(), errno);
      return false;
    }
    fd = ::dup(b.fd);
  }
  // Synced outside the lock: answers of several workers share one sync.
  const bool ok = fd >= 0 && ::fdatasync(fd) == 0;
  if (!ok) Log("%s:fdatasync(%s) error.%d", "AnswerBookKeep", b.path.c_str(), errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

namespace {

// Appends one transaction of a stamped block and syncs it.
bool KeepTxn(const KorvMrb& m, int32_t kind, const std::vector<std::string>& rcpts, const std::string& messageId) {
  static const char* fn = "AnswerBookKeep";
  if (!Stamped(m)) return true;
  Book& b = B();
  Txn t;
  t.key = KeyOf(m);
  t.kind = kind;
  t.messageId = messageId;
  for (const auto& r : rcpts)
    if (r.find_first_of("\r\n") == std::string::npos) t.rcpts.push_back(r);
  const std::string bytes = TxnBytes(t);
  if (bytes.size() > kMostText) {
    Log("%s:the recipients of NSTKID=%d do not fit a record.", fn, m.mrb_nstkid);
    return false;
  }
  int fd;
  {
    std::lock_guard<std::mutex> hold(b.lock);
    if (b.fd < 0) return false;
    if (!Append(b, bytes.data(), bytes.size())) {
      Log("%s:write(%s) error.%d", fn, b.path.c_str(), errno);
      return false;
    }
    ++b.own;
    b.txns[LooseOf(t.key)].push_back(std::move(t));
    fd = ::dup(b.fd);
  }
  const bool ok = fd >= 0 && ::fdatasync(fd) == 0;
  if (!ok) Log("%s:fdatasync(%s) error.%d", fn, b.path.c_str(), errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

MailOnRecord AnswerBookMailOnRecord(const KorvMrb& m) {
  MailOnRecord out;
  if (!Stamped(m)) return out;
  Book& b = B();
  std::lock_guard<std::mutex> hold(b.lock);
  const auto it = b.txns.find(LooseOf(KeyOf(m)));
  if (it == b.txns.end()) return out;
  auto has = [](const std::vector<std::string>& list, const std::string& a) {
    return std::find(list.begin(), list.end(), a) != list.end();
  };
  std::vector<std::string> ending;
  const std::vector<Txn>& list = it->second;
  // What a send gave up before its end never reached the server. A give-up
  // withdraws its own send only, the latest one before it of that attempt
  // and Message-ID: an earlier send of the same attempt whose dot went out
  // (its daemon killed before the answer) may be at the server still.
  std::vector<std::vector<std::string>> withdrawn(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const Txn& w = list[i];
    if (w.kind != kWithdrawn) continue;
    for (const auto& r : w.rcpts)
      for (size_t j = i; j-- > 0;) {
        const Txn& t = list[j];
        if (t.kind == kSending && t.key == w.key && t.messageId == w.messageId && has(t.rcpts, r) &&
            !has(withdrawn[j], r)) {
          withdrawn[j].push_back(r);
          break;
        }
      }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const Txn& t = list[i];
    if (t.kind == kWithdrawn) continue;
    // An answer of that very attempt settles it (and answers the block),
    // but for what it left in doubt.
    if (t.kind != kDoubt && b.answers.count(t.key)) continue;
    if (out.messageId.empty()) out.messageId = t.messageId;
    for (const auto& r : t.rcpts) {
      if (has(withdrawn[i], r)) continue;
      std::vector<std::string>& list = t.kind == kSent ? out.sent : ending;
      if (!has(list, r)) list.push_back(r);
    }
  }
  if (out.sent.empty() && ending.empty()) out.messageId.clear();
  for (const auto& r : ending)
    if (!has(out.sent, r)) out.inDoubt.push_back(r);
  return out;
}

bool AnswerBookMailSending(const KorvMrb& m, const std::vector<std::string>& rcpts, const std::string& messageId) {
  return KeepTxn(m, kSending, rcpts, messageId);
}

bool AnswerBookMailSent(const KorvMrb& m, const std::vector<std::string>& rcpts, const std::string& messageId) {
  return KeepTxn(m, kSent, rcpts, messageId);
}

bool AnswerBookMailWithdrawn(const KorvMrb& m, const std::vector<std::string>& rcpts, const std::string& messageId) {
  return KeepTxn(m, kWithdrawn, rcpts, messageId);
}

bool AnswerBookMailInDoubt(const KorvMrb& m, const std::vector<std::string>& rcpts, const std::string& messageId) {
  if (rcpts.empty()) return true;
  return KeepTxn(m, kDoubt, rcpts, messageId);
}

void AnswerBookDelivered(const KorvMrb& m) {
  if (!Stamped(m)) return;
  Book& b = B();
  std::lock_guard<std::mutex> hold(b.lock);
  const auto it = b.answers.find(KeyOf(m));
  if (it == b.answers.end() || it->second.delivered || b.fd < 0) return;
  it->second.delivered = true;
  Rec r = RecOf(m);
  std::memcpy(r.magic, kDeliveredMagic, sizeof kDeliveredMagic);
  r.check = CheckOf(r);
  // Synced with the next answer: a mark lost in a crash only leaves the
  // answer as one never given.
  if (!Append(b, &r, sizeof r))
    Log("%s:write(%s) error.%d", "AnswerBookDelivered", b.path.c_str(), errno);
  else
    ++b.own;
}

bool AnswerBookHolds(const KorvMrb& m) {
  if (!Stamped(m)) return false;
  Book& b = B();
  std::lock_guard<std::mutex> hold(b.lock);
  return b.answers.count(KeyOf(m)) != 0;
}

size_t AnswerBookSize() {
  Book& b = B();
  std::lock_guard<std::mutex> hold(b.lock);
  return b.answers.size();
}

}  // namespace korv::linedaemon
