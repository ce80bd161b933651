#include "linedaemon/answered.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "smtpsendlib.h"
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

uint32_t CheckOf(const Rec& r) {
  const auto* p = reinterpret_cast<const unsigned char*>(&r);
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < offsetof(Rec, check); ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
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

// The whole records of a file; a torn last one (a crash during its
// append) is left out.
std::vector<Rec> ReadRecords(const std::string& path, bool* torn = nullptr) {
  std::vector<Rec> out;
  if (torn) *torn = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  std::vector<char> buf(sizeof(Rec) * 4096);
  size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t at = 0;
    for (; at + sizeof(Rec) <= have; at += sizeof(Rec)) {
      Rec r;
      std::memcpy(&r, buf.data() + at, sizeof r);
      if (Valid(r))
        out.push_back(r);
      else if (torn)
        *torn = true;
    }
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
  }
  if (have != 0 && torn) *torn = true;
  ::close(fd);
  return out;
}

struct Book {
  std::mutex lock;
  std::unique_ptr<korv::NamedMutex> owner;
  std::string path;
  int fd = -1;
  size_t own = 0;
  AnswerBookLimits limits;
  std::unordered_map<Key, Answer, KeyHash> answers;
  // The latest answer of each block whatever its stamp.
  std::unordered_map<LooseKey, Key, LooseKeyHash> latest;
};

// Takes one record into memory: an answer, or the mark that it was given.
void Take(Book& b, const Rec& r) {
  const Key k = KeyOf(r);
  if (IsMarker(r)) {
    const auto it = b.answers.find(k);
    if (it != b.answers.end()) it->second.delivered = true;
    return;
  }
  b.answers[k] = AnswerOf(r);
  b.latest[LooseOf(k)] = k;
}

Book& B() {
  static Book b;
  return b;
}

// The newest records of this daemon's file, the old ones dropped; the file
// replaced whole when anything was dropped or torn. Called under the lock.
bool Compact(Book& b, std::vector<Rec>& own, bool torn) {
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  std::vector<Rec> kept;
  const size_t keep = b.limits.keepNewest;
  kept.reserve(std::min(own.size(), keep));
  const size_t from = own.size() > keep ? own.size() - keep : 0;
  for (size_t i = from; i < own.size(); ++i)
    if (own[i].stored + kKeepSeconds >= now) kept.push_back(own[i]);
  if (kept.size() != own.size() || torn) {
    const std::string_view bytes(reinterpret_cast<const char*>(kept.data()), kept.size() * sizeof(Rec));
    if (!korv::files::ReplaceFileDurably(b.path, bytes)) return false;
  }
  own.swap(kept);
  return true;
}

bool OpenForAppend(Book& b) {
  if (b.fd >= 0) ::close(b.fd);
  b.fd = korv::files::OpenOrCreate(b.path.c_str(), korv::files::Kind::File, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  return b.fd >= 0;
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
      for (const Rec& r : ReadRecords(folder + "/" + name)) Take(b, r);
    }
    ::closedir(dir);
  }
  bool torn = false;
  std::vector<Rec> own = ReadRecords(b.path, &torn);
  if (!Compact(b, own, torn)) Log("%s:compaction of %s failed.%d", fn, b.path.c_str(), errno);
  for (const Rec& r : own) Take(b, r);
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
  b.answers.clear();
  b.latest.clear();
  if (b.owner) b.owner->Unlock();
  b.owner.reset();
}

bool AnswerBookFind(const KorvMrb& in, KorvMrb& out) {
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
  return true;
}

bool AnswerBookKeep(const KorvMrb& answer) {
  if (!Stamped(answer)) return true;
  Book& b = B();
  const Rec r = RecOf(answer);
  int fd;
  {
    std::lock_guard<std::mutex> hold(b.lock);
    if (b.fd < 0) return false;
    if (!b.answers.emplace(KeyOf(r), AnswerOf(r)).second) return true;
    b.latest[LooseOf(KeyOf(r))] = KeyOf(r);
    if (++b.own > b.limits.compactAbove) {
      bool torn = false;
      std::vector<Rec> own = ReadRecords(b.path, &torn);
      std::vector<Key> all;
      all.reserve(own.size());
      for (const Rec& o : own) all.push_back(KeyOf(o));
      if (Compact(b, own, true)) {
        // The dropped records leave the memory too; kept ones stay.
        std::unordered_map<Key, bool, KeyHash> kept;
        for (const Rec& o : own) kept.emplace(KeyOf(o), true);
        for (const Key& k : all)
          if (!kept.count(k) && !(k == KeyOf(r))) {
            b.answers.erase(k);
            const auto l = b.latest.find(LooseOf(k));
            if (l != b.latest.end() && l->second == k) b.latest.erase(l);
          }
        b.own = own.size() + 1;
        OpenForAppend(b);
      }
    }
    if (b.fd < 0) return false;
    // One write of a whole record: appends of several workers never mix.
    const ssize_t w = ::write(b.fd, &r, sizeof r);
    if (w != static_cast<ssize_t>(sizeof r)) {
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

AcceptedAnswer::AcceptedAnswer(const KorvMrb& block, const int* mdnid) : block_(block), mdnid_(mdnid) {
  Korv_SMTP_SetAcceptedHook(&AcceptedAnswer::OnAccepted, this);
}

AcceptedAnswer::~AcceptedAnswer() { Korv_SMTP_SetAcceptedHook(nullptr, nullptr); }

void AcceptedAnswer::OnAccepted(void* self) {
  const auto taken = std::chrono::steady_clock::now();
  const auto* a = static_cast<const AcceptedAnswer*>(self);
  auto answer = std::make_unique<KorvMrb>(a->block_);
  answer->mrb_rcode = KORV_MRB_RC_OK;
  answer->mrb_result = 0;
  answer->mrb_mdnid = a->mdnid_ ? *a->mdnid_ : 0;
  if (!AnswerBookKeep(*answer)) {
    Log("%s:the answer of NSTKID=%d is not on record; a restart may send it again.", "AcceptedAnswer",
        answer->mrb_nstkid);
    return;
  }
  // The time a kill could fall between the server's 250 and the record.
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - taken).count();
  Log("%s:NSTKID=%d on record %lld us after the server took the mail.", "AcceptedAnswer", answer->mrb_nstkid,
      static_cast<long long>(us));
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
  if (::write(b.fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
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
