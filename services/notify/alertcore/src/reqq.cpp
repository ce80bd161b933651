// Request pipes, the request thread and the request queue with its saved
// copy nrb.dat.
#include <fcntl.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "korv/filemode.h"
#include "alertcore/hooks.h"
#include "alertcore/numbook.h"
#include "alertcore/service.h"
#include "commiolib.h"
#include "korvnotify/direct.h"
#include "korvnotify/drecb.h"
#include "korvnotify/nstk.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korvrecords/textfield.h"
#include "logcore.h"
#include "notifystacklib.h"
#include "regreadlib.h"

namespace korv::notify {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxBlocksPerPass = 10;
constexpr int32_t kCurrentHeader[3] = {static_cast<int32_t>(kReqBlkSize), KORV_CRB_SIZE, KORV_NRB_SIZE};
constexpr int32_t kOldHeader[3] = {static_cast<int32_t>(kOldReqBlkSize), KORV_CRB_SIZE,
                                   static_cast<int32_t>(kOldNrbSize)};

ReqBlk* Next(KorvChain& q) { return static_cast<ReqBlk*>(ChainNext(&q)); }
ReqBlk* First(KorvChain& q) { return static_cast<ReqBlk*>(ChainFirst(&q)); }

// A UTF-8 text into a text field of the record, in its stored form, cut at a character boundary.
void CopyText(char* dst, size_t size, const std::string& src) { (void)korv::records::SetArrayText(dst, size, src); }

// Whether the entry a request made has every file the request gave it.
bool EntryWhole(const KorvNrb& n) {
  if (n.nrb_hascontents) {
    auto c = std::make_unique<KorNotifyContents>();
    if (!KORGetNotifyAddInfo(n.nrb_nstkid, c.get())) return false;
  }
  if (n.nrb_spectime >= 0) {
    time_t when = 0;
    if (!KORGetNotifyTimeInfo(n.nrb_nstkid, &when)) return false;
  }
  if (n.nrb_direct && n.nrb_type == KORV_NRB_TYPE_INDIRECT) {
    auto ind = std::make_unique<KorNotifyIndirect>();
    if (!KORGetNotifyIndirectInfo(n.nrb_nstkid, ind.get())) return false;
  } else if (n.nrb_direct) {
    auto d = std::make_unique<KorNotifyDirect>();
    if (!KORGetNotifyDirectNumber(n.nrb_nstkid, d.get())) return false;
  }
  return true;
}

}  // namespace

// ---- queue -----------------------------------------------------------------

namespace {
std::atomic<uint64_t> g_freedBlocks{0};

// Blocks given back wait for the next requests: the committers take them
// and the main loop gives them back, so a request's block (some 22 KB,
// past the allocator's per-thread cache) takes neither thread's arena lock
// nor merges free chunks. At most kKeptBlocks, given back to the system
// with the rest of a burst's (DropKeptReqBlks).
constexpr size_t kKeptBlocks = 32;
struct KeptBlocks {
  std::mutex lock;
  std::vector<ReqBlk*> free;
};
KeptBlocks& Kept() {
  // Never destroyed: a thread may give a block back while the process ends.
  static auto* kept = [] {
    auto* k = new KeptBlocks;
    k->free.reserve(kKeptBlocks);
    return k;
  }();
  return *kept;
}
}  // namespace

ReqBlk* NewReqBlk(bool clearRecord) {
  ReqBlk* blk = nullptr;
  {
    KeptBlocks& k = Kept();
    std::lock_guard<std::mutex> g(k.lock);
    if (!k.free.empty()) {
      blk = k.free.back();
      k.free.pop_back();
    }
  }
  if (!blk) blk = new (std::nothrow) ReqBlk;
  if (!blk) return nullptr;
  if (clearRecord) {
    std::memset(static_cast<void*>(blk), 0, sizeof *blk);
  } else {
    // The caller reads the whole record into it (some 21 KB): only the rest
    // is cleared.
    std::memset(static_cast<void*>(&blk->link), 0, sizeof blk->link);
    blk->kind = 0;
    blk->reloaded = 0;
    blk->counted = 0;
    blk->numbered = 0;
    blk->made = nullptr;
  }
  blk->jpos = -1;
  return blk;
}

void FreeReqBlk(ReqBlk* blk) {
  if (!blk) return;
  delete blk->made;
  blk->made = nullptr;
  g_freedBlocks.fetch_add(1, std::memory_order_relaxed);
  {
    KeptBlocks& k = Kept();
    std::lock_guard<std::mutex> g(k.lock);
    if (k.free.size() < kKeptBlocks) {
      k.free.push_back(blk);
      return;
    }
  }
  delete blk;
}

void DropKeptReqBlks() {
  std::vector<ReqBlk*> drop;
  {
    KeptBlocks& k = Kept();
    std::lock_guard<std::mutex> g(k.lock);
    drop.swap(k.free);
    k.free.reserve(kKeptBlocks);
  }
  for (ReqBlk* b : drop) delete b;
}

uint64_t FreedReqBlks() { return g_freedBlocks.load(std::memory_order_relaxed); }

void dmain_reqq_insert(DmState& st, ReqBlk* blk) {
  KorvChain& q = st.dm_reqq;
  if (blk->kind == kReqNrb) {
    if (blk->rec.nrb.nrb_ap == 0) blk->rec.nrb.nrb_ap = 3;
    for (ReqBlk* e = First(q); e; e = Next(q)) {
      if (e->kind == kReqNrb && e->rec.nrb.nrb_ap > blk->rec.nrb.nrb_ap) break;
    }
  } else {
    for (ReqBlk* e = First(q); e; e = Next(q)) {
      if (e->kind != kReqCrb) break;
    }
  }
  // The cursor stands on the block to insert before, or ran off the end.
  ChainInsertBefore(blk, &q);
}

void ClearReqQueue(DmState& st) {
  std::lock_guard<std::mutex> g(st.dm_reqq_lock);
  while (ReqBlk* b = First(st.dm_reqq)) {
    ChainUnlink(&st.dm_reqq);
    // Its place in the intake's count goes back, as when it is served: a
    // place kept would hold intake back for good once 64 were kept.
    if (b->counted) RequestServed();
    FreeReqBlk(b);
  }
}

std::vector<const ReqBlk*> ReqQueueSnapshot(DmState& st) {
  std::vector<const ReqBlk*> out;
  std::lock_guard<std::mutex> g(st.dm_reqq_lock);
  for (ReqBlk* b = First(st.dm_reqq); b; b = Next(st.dm_reqq)) out.push_back(b);
  return out;
}

std::string PeerOperatorName(uid_t uid) {
  std::vector<char> buf(4096);
  passwd pw{};
  passwd* res = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name)
    return res->pw_name;
  return "uid=" + std::to_string(uid);
}

void SetCrbOperator(KorvCrb& crb, const std::string& name) {
  CopyText(crb.crb_operator, sizeof crb.crb_operator, name);
}

// ---- serving the queue -----------------------------------------------------

void dmain_reqq_taken(const ReqBlk* blk, bool handled) {
  if (blk->kind != kReqNrb) return;
  const KorvNrb& n = blk->rec.nrb;
  // A request file or a host request makes entries of new numbers: it is
  // done with now (made again after a crash it would make them twice). An
  // entry of the request's own number is kept in the journal until synced.
  if (!handled || n.nrb_type == KORV_NRB_TYPE_FILE || n.nrb_byhost || n.nrb_byaddr) {
    JournalDone(blk);
    // No entry bears the request's own number: the request ends here.
    RequestNumbers().Ended(n.nrb_nstkid, static_cast<uint32_t>(::time(nullptr)));
  } else if (!blk->made) {
    // (An entry made by its committer was marked there.)
    JournalStacked(blk);
  }
  if (blk->counted) RequestServed();
}

int dmain_serve_reqq(DmState& st) {
  int handled = 0;
  ReqBlk* blk = nullptr;
  {
    std::lock_guard<std::mutex> g(st.dm_reqq_lock);
    blk = First(st.dm_reqq);
    if (!blk) KORResetEvent(st.dm_ev_reqq);
  }
  while (blk && handled < kMaxBlocksPerPass) {
    if (blk->kind == kReqCrb) {
      st.dm_crb = blk->rec.crb;
      switch (st.dm_crb.crb_mode) {
        case KORV_CRB_MODE_NETHOLD:
          LogPrintf(st.dm_log, "%s:crb.exec(nethd).", st.dm_progname);
          dmain_nethold(st, st.dm_crb.crb_kind != 0, st.dm_crb.crb_key.text, st.dm_crb.crb_operator);
          break;
        case KORV_CRB_MODE_CANCEL:
          LogPrintf(st.dm_log, "%s:crb.exec(cancel).", st.dm_progname);
          dmain_nstk_cancel(st, 2);
          break;
        case KORV_CRB_MODE_AT:
          dmain_at(st);
          break;
        default:
          LogPrintf(st.dm_log, "%s:Invalid data received from CRB.", st.dm_progname);
          break;
      }
      st.dm_crbcnt.fetch_sub(1);
    } else {
      st.dm_nrb = blk->rec.nrb;
      const int type = st.dm_nrb.nrb_type;
      if (type == KORV_NRB_TYPE_NOTIFY || type == KORV_NRB_TYPE_INDIRECT || type == KORV_NRB_TYPE_FILE) {
        LogPrintf(st.dm_log, "%s:nrb.entry.", st.dm_progname);
        if (blk->made)
          drecb_chain_made(st, *blk->made);
        else
          beldrecb(st, st.dm_nrb, st.dm_nrb.nrb_netid);
        dmain_reqq_taken(blk, true);
      } else {
        LogPrintf(st.dm_log, "%s:Invalid data received from NRB.", st.dm_progname);
        dmain_reqq_taken(blk, false);
      }
    }
    ReqBlk* next = nullptr;
    {
      std::lock_guard<std::mutex> g(st.dm_reqq_lock);
      ChainSeek(blk, &st.dm_reqq);
      ChainUnlink(&st.dm_reqq);
      next = First(st.dm_reqq);
      if (!next) KORResetEvent(st.dm_ev_reqq);
    }
    FreeReqBlk(blk);
    ++handled;
    blk = next;
  }
  return handled;
}

void dmain_read_crb2(DmState& st) {
  int n = KOR_SIM_READ(st.dm_pipe_crb2, &st.dm_crb, KORV_CRB_SIZE);
  if (n != KORV_CRB_SIZE) {
    LogPrintf(st.dm_log, "%s:READ(CRB2) error.[%d][%s][%d] (%d)", st.dm_progname, n,
              KORGetIOErrorFunc(st.dm_pipe_crb2), KORGetIOErrorCode(st.dm_pipe_crb2), KORV_CRB_SIZE);
    dmain_fatal(st, "read", 21);
  }
}

// ---- nrb.dat ---------------------------------------------------------------

std::string NrbDatPath() {
  char buf[1024] = {};
  if (KORGetInstallFilePath("service", "nrb.dat", buf, sizeof buf) != 0) return {};
  return buf;
}

namespace {

// Reads the blocks of a saved request file: the blocks read (the caller
// owns them), false after a read error (logged; the blocks read so far are
// given all the same).
bool LoadReqFile(DmState& st, int fd, KorvLogHandle log, std::vector<ReqBlk*>& out) {
  static const char* const kMe = "Recv_NrbBinary";
  auto readFull = [fd](void* p, size_t n, size_t* got) {
    char* c = static_cast<char*>(p);
    *got = 0;
    while (*got < n) {
      ssize_t r = ::read(fd, c + *got, n - *got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) break;
      *got += static_cast<size_t>(r);
    }
    return true;
  };
  int32_t header[3] = {};
  size_t got = 0;
  size_t blockSize = 0;
  if (readFull(header, sizeof header, &got) && got == sizeof header) {
    if (std::memcmp(header, kCurrentHeader, sizeof header) == 0) blockSize = kReqBlkSize;
    else if (std::memcmp(header, kOldHeader, sizeof header) == 0) blockSize = kOldReqBlkSize;
  }
  if (blockSize == 0) return true;
  std::vector<unsigned char> raw(blockSize);
  for (;;) {
    if (!readFull(raw.data(), blockSize, &got)) {
      LogPrintf(st.dm_log, "%s: ReadFile() error. Code=%d", kMe, errno);
      LogPrintf(log, "%s: ReadFile() error. Code=%d", kMe, errno);
      return false;
    }
    if (got < blockSize) break;
    ReqBlk* blk = NewReqBlk();
    if (!blk) {
      LogPrintf(st.dm_log, "%s:malloc(REQBLK) error.errno=%d", kMe, errno);
      LogPrintf(log, "%s :malloc(REQBLK) error.errno=%d", kMe, errno);
      LogClose(log);
      dmain_fatal(st, "malloc", 10);
    }
    if (blockSize == kOldReqBlkSize) {
      dmain_conv_oldreqblk(raw.data(), blk);
    } else {
      std::memcpy(&blk->kind, raw.data() + 8, sizeof blk->kind);
      std::memcpy(&blk->rec.nrb, raw.data() + kReqBlkHeaderSize, KORV_NRB_SIZE);
    }
    if (blk->kind != kReqNrb) {
      // Only notification requests are ever saved.
      FreeReqBlk(blk);
      continue;
    }
    if (blk->rec.nrb.nrb_ap == 0) blk->rec.nrb.nrb_ap = 3;
    if (blk->rec.nrb.nrb_nstkid == 0) blk->rec.nrb.nrb_nstkid = KORAllocNotifyNumber();
    blk->reloaded = 1;
    blk->jpos = -1;
    out.push_back(blk);
  }
  return true;
}

}  // namespace

int dmain_save_nrb(DmState& st) {
  std::lock_guard<std::mutex> g(st.dm_reqq_lock);
  if (!First(st.dm_reqq)) return 0;

  const std::string path = NrbDatPath();
  if (path.empty()) return -1;
  // A file no start has read yet (a start reads it before its intake
  // answers anyone, but may have failed to): its requests are in no
  // journal any more, so they go into the new file beside the queue's.
  std::vector<ReqBlk*> unread;
  struct FreeUnread {
    std::vector<ReqBlk*>& v;
    ~FreeUnread() {
      for (ReqBlk* b : v) FreeReqBlk(b);
    }
  } freeUnread{unread};
  {
    const int rfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (rfd >= 0) {
      std::vector<ReqBlk*> older;
      (void)LoadReqFile(st, rfd, st.dm_log, older);
      ::close(rfd);
      std::unordered_set<int32_t> queued;
      for (ReqBlk* b = First(st.dm_reqq); b; b = Next(st.dm_reqq))
        if (b->kind == kReqNrb) queued.insert(b->rec.nrb.nrb_nstkid);
      for (ReqBlk* b : older) {
        if (queued.insert(b->rec.nrb.nrb_nstkid).second)
          unread.push_back(b);
        else
          FreeReqBlk(b);
      }
    }
  }
  // Written whole under a temporary name first: a crash mid-way never
  // leaves a half file where the next start looks.
  const std::string tmp = path + ".tmp";
  int fd = korv::files::OpenOrCreate(tmp.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return -1;
  auto writeAll = [fd](const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      ssize_t w = ::write(fd, c, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      c += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  };
  auto writeBlock = [&](const ReqBlk* b) {
    const int32_t header[3] = {0, 0, kReqNrb};
    return writeAll(header, sizeof header) && writeAll(&b->rec.nrb, KORV_NRB_SIZE);
  };
  int count = 0;
  bool ok = writeAll(kCurrentHeader, sizeof kCurrentHeader);
  // The earlier requests first: they came first.
  for (size_t i = 0; ok && i < unread.size(); ++i) {
    ok = writeBlock(unread[i]);
    if (ok) ++count;
  }
  if (ok) {
    for (ReqBlk* b = First(st.dm_reqq); b; b = Next(st.dm_reqq)) {
      if (b->kind != kReqNrb) continue;
      if (!writeBlock(b)) {
        ok = false;
        break;
      }
      ++count;
    }
  }
  // A block that could not be written stays in the journal: the file is
  // whole or not written at all.
  if (ok) ok = ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    LogPrintf(st.dm_log, "alertcore.exe:save nrb error.(errno=%d, file:%s) The requests stay in the journal.", errno,
              path.c_str());
    ::unlink(tmp.c_str());
    return -1;
  }
  // The new name on disk before the journal forgets the requests.
  const std::string folder = fs::path(path).parent_path().string();
  if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  // The queue is in nrb.dat now: the journal need not bring it back.
  std::vector<const ReqBlk*> saved;
  for (ReqBlk* b = First(st.dm_reqq); b; b = Next(st.dm_reqq)) saved.push_back(b);
  JournalDropQueued(saved);
  if (!unread.empty())
    LogPrintf(st.dm_log, "alertcore.exe:save nrb: %d entries of an unread nrb.dat kept.", static_cast<int>(unread.size()));
  LogPrintf(st.dm_log, "alertcore.exe:save nrb %d entries.", count);
  return count;
}

void dmain_conv_oldreqblk(const unsigned char* oldBlk, ReqBlk* blk) {
  std::memset(static_cast<void*>(blk), 0, sizeof *blk);
  std::memcpy(&blk->kind, oldBlk + 8, sizeof blk->kind);
  const unsigned char* rec = oldBlk + kReqBlkHeaderSize;
  if (blk->kind == kReqCrb) {
    std::memcpy(&blk->rec.crb, rec, KORV_CRB_SIZE);
    return;
  }
  KorvNrb& n = blk->rec.nrb;
  const size_t head = offsetof(KorvNrb, nrb_hostname);
  std::memcpy(&n, rec, head);
  // The old record's fields hold the stored form as they do now.
  auto copyText = [&](auto& dst, size_t size, size_t off) {
    const char* src = reinterpret_cast<const char*>(rec + off);
    records::SetStoredFieldBytes(dst, std::string_view(src, strnlen(src, size - 1)));
  };
  copyText(n.nrb_hostname, sizeof n.nrb_hostname, offsetof(KorvNrb, nrb_hostname));
  copyText(n.nrb_filter, sizeof n.nrb_filter, offsetof(KorvNrb, nrb_filter));
  copyText(n.nrb_groupid, sizeof n.nrb_groupid, offsetof(KorvNrb, nrb_groupid));
  int32_t t = 0, specTime = 0;
  std::memcpy(&t, rec + offsetof(KorvNrb, nrb_time), 4);
  std::memcpy(&specTime, rec + offsetof(KorvNrb, nrb_spectime), 4);
  n.nrb_time = t != 0 ? t : static_cast<int32_t>(::time(nullptr));
  n.nrb_spectime = specTime;
  n.nrb_ap = 0;
  n.nrb_nstkid = 0;
  const unsigned char* dest = rec + kOldNrbDestOffset;
  const size_t destRoom = kOldNrbSize - kOldNrbDestOffset;  // 1,028
  if (n.nrb_type == KORV_NRB_TYPE_FILE) {
    copyText(n.nrb_dest.path, sizeof n.nrb_dest.path, kOldNrbDestOffset);
  } else if (n.nrb_direct != 0) {
    const size_t len = n.nrb_type == KORV_NRB_TYPE_INDIRECT ? sizeof(KorNotifyIndirect) : destRoom;
    std::memcpy(n.nrb_dest.raw, dest, len);
  }
}


void dmain_take_nrbdat(DmState& st) {
  static const char* const kMe = "Recv_NrbBinary";
  const std::string path = NrbDatPath();
  const bool discard =
      RegIniInt(st, "ROOT\\Setting", "ErrDialcmdNoSrvc", 0) != 0 || st.dm_canallstack != 0;
  // What an earlier call took, then the requests accepted before the last
  // end and not done with: the journal's.
  std::vector<ReqBlk*> blocks = JournalTakeHeld();
  std::vector<ReqBlk*> taken = JournalTakeReloaded();
  int dropped = 0;
  if (discard) {
    taken.insert(taken.end(), blocks.begin(), blocks.end());
    blocks.clear();
    JournalDropEarlier(taken);
    dropped = static_cast<int>(taken.size());
    for (ReqBlk* b : taken) FreeReqBlk(b);
    taken.clear();
  } else if (!taken.empty()) {
    LogPrintf(st.dm_log, "alertcore.exe:recv journal %d entries.", static_cast<int>(taken.size()));
  }
  blocks.insert(blocks.end(), taken.begin(), taken.end());
  struct Hold {
    std::vector<ReqBlk*>& v;
    ~Hold() { JournalHoldTaken(std::move(v)); }
  } hold{blocks};
  struct stat sb {};
  // Read already (or never written): nothing more to do.
  if (path.empty() || (!discard && ::stat(path.c_str(), &sb) != 0 && errno == ENOENT)) return;
  KorvLogHandle log = LogOpen("System", "smain2.log");
  bool keepNrbDat = false;
  if (discard) {
    // Counted for the operator's line before they go.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      std::vector<ReqBlk*> saved;
      (void)LoadReqFile(st, fd, log, saved);
      ::close(fd);
      dropped += static_cast<int>(saved.size());
      for (ReqBlk* b : saved) FreeReqBlk(b);
    }
  } else {
    int fd = korv::files::OpenOrCreate(path.c_str(), korv::files::Kind::File, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      LogPrintf(log, "%s: Failed to open file.(LE:%08x, file:%s)", kMe, errno, path.c_str());
      keepNrbDat = true;
    } else {
      LogPrintf(log, "%s: open succeeds.(file:%s)", kMe, path.c_str());
      int32_t header[3] = {};
      const bool known = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                         (std::memcmp(header, kCurrentHeader, sizeof header) == 0 ||
                          std::memcmp(header, kOldHeader, sizeof header) == 0);
      std::vector<ReqBlk*> saved;
      const bool readOk = LoadReqFile(st, fd, log, saved);
      if (known && readOk) LogPrintf(st.dm_log, "alertcore.exe:recv nrb %d entries.", static_cast<int>(saved.size()));
      if (::close(fd) == 0)
        LogPrintf(log, "%s: Close file succeeds.(file:%s)", kMe, path.c_str());
      else
        LogPrintf(log, "%s: Failed to close file.(LE:%08x, file:%s)", kMe, errno, path.c_str());
      // A request the journal brings back too (a stop cut short) comes once.
      std::unordered_set<int32_t> have;
      for (const ReqBlk* j : blocks) have.insert(j->rec.nrb.nrb_nstkid);
      std::vector<ReqBlk*> fresh;
      for (ReqBlk* b : saved) {
        if (have.insert(b->rec.nrb.nrb_nstkid).second)
          fresh.push_back(b);
        else
          FreeReqBlk(b);
      }
      // Into the journal before nrb.dat goes: a crash from here on keeps them.
      if (!fresh.empty() && !JournalAppend(fresh)) {
        LogPrintf(st.dm_log, "%s: journal write error. errno=%d", kMe, errno);
        keepNrbDat = true;
      } else if (!fresh.empty()) {
        std::vector<NumberBook::Live> numbers;
        for (const ReqBlk* b : fresh) numbers.push_back({b->rec.nrb.nrb_nstkid, NrbDigest(b->rec.nrb)});
        RequestNumbers().Accept(numbers);
      }
      blocks.insert(blocks.end(), fresh.begin(), fresh.end());
    }
  }
  if (!keepNrbDat) {
    if (::unlink(path.c_str()) == 0)
      LogPrintf(log, "%s: Delete file succeeds.(file:%s)", kMe, path.c_str());
    else if (errno == ENOENT && discard)
      LogPrintf(log, "%s: Not found file.(file:%s)", kMe, path.c_str());
    else
      LogPrintf(log, "%s: Failed to delete file.(LE:%08x, file:%s)", kMe, errno, path.c_str());
  }
  LogClose(log);
  if (dropped > 0)
    dmain_msg(st, 335,
              dmain_discard_reason(RegIniInt(st, "ROOT\\Setting", "ErrDialcmdNoSrvc", 0) != 0, st.dm_canallstack != 0),
              "保存された通知要求", dropped);
}

int Recv_NrbBinary(DmState& st) {
  // The start took nrb.dat before its intake opened; a file there still
  // (written since, or not taken then) is taken now.
  dmain_take_nrbdat(st);
  std::vector<ReqBlk*> blocks = JournalTakeHeld();
  // Requests whose entries were made before the end are not made again:
  // decided now, before the stack is recovered and walked (an entry that
  // ends in the walk must not come back from its request). The store
  // decides, not the journal's state: a journal put back from before may
  // call accepted an entry that has since been walked and mailed, and made
  // anew it would be mailed again under another Message-ID. A stored entry
  // that lacks a file its request gave it was cut off while it was made:
  // it is made again from scratch.
  if (!blocks.empty()) {
    std::unordered_map<int32_t, int32_t> stored;  // number -> store ID
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) stored[r.Number] = r.EntryId;
    std::vector<ReqBlk*> toMake;
    for (ReqBlk* b : blocks) {
      const KorvNrb& n = b->rec.nrb;
      const auto it = stored.find(n.nrb_nstkid);
      if (it == stored.end() || n.nrb_type == KORV_NRB_TYPE_FILE || n.nrb_byhost || n.nrb_byaddr) {
        toMake.push_back(b);
      } else if (EntryWhole(n)) {
        LogPrintf(st.dm_log, "%s:nrb.entry %d already stacked.", st.dm_progname, n.nrb_nstkid);
        JournalStacked(b);
        FreeReqBlk(b);
      } else {
        LogPrintf(st.dm_log, "%s:nrb.entry %d made again.", st.dm_progname, n.nrb_nstkid);
        KORDeleteNotifyInfo(n.nrb_nstkid, it->second);
        // Not an end: the request stays, and its entry comes again.
        RequestNumbers().Relive(n.nrb_nstkid);
        toMake.push_back(b);
      }
    }
    blocks.swap(toMake);
  }
  if (!blocks.empty()) {
    std::lock_guard<std::mutex> g(st.dm_reqq_lock);
    for (ReqBlk* b : blocks) {
      std::memset(&b->link, 0, sizeof b->link);
      dmain_reqq_insert(st, b);
    }
    KORSetEvent(st.dm_ev_reqq);
  }
  return static_cast<int>(blocks.size());
}

// ---- answers ---------------------------------------------------------------

int drecb_nrb_res(DmState& st, int code, int requester) {
  static const char* const kMe = "drecb_nrb_res";
  const std::string name = std::string(KORV_NRB_REPLY_PIPE_PREFIX) + std::to_string(requester);
  const char* step = nullptr;
  int ch = KOROpenPipe(name.c_str(), KORV_NRB_SIZE, 1, &step);
  if (ch < 0) {
    LogPrintf(st.dm_log, "%s:KOROpenPipe() error. code=%d", kMe, errno);
    return -1;
  }
  auto answer = std::make_unique<KorvNrbAnswer>();
  std::memset(answer.get(), 0, sizeof *answer);
  answer->code = code;
  int n = KOR_SIM_WRITE(ch, answer.get(), KORV_NRB_SIZE);
  if (n != KORV_NRB_SIZE) {
    LogPrintf(st.dm_log, "%s:WRITE(NRB) error. [%d][%s][%d]", kMe, n, KORGetIOErrorFunc(ch),
              KORGetIOErrorCode(ch));
    KORClosePipe(ch);
    return -1;
  }
  return 0;
}

// ---- server pipes ----------------------------------------------------------

void dmain_open_fifo(DmState& st) {
  static const char* const kMe = "dmain_open_fifo";
  auto create = [&](const char* name, int size, int oneShot, bool iptel = false) {
    const char* step = nullptr;
    int ch = KORCreatePipe(name, size, oneShot, &step);
    if (ch < 0) {
      LogPrintf(st.dm_log, iptel ? "%s:KORCreatePipe(IPTELPIPE) error.:%d" : "%s:KORCreatePipe() error.:%d",
                kMe, errno);
      dmain_fatal(st, "KORCreatePipe", 209);
    }
    return ch;
  };
  // The CRB and NRB pipes take many requesters at once (the request thread).
  if (!OpenRequestPipes(st)) dmain_fatal(st, "KORCreatePipe", 209);
  st.dm_pipe_crb2 = create(KORV_CRB2_PIPE_NAME, KORV_CRB_SIZE, 1);
  for (auto* pa = static_cast<pattr*>(ChainFirst(&st.dm_ports)); pa;
       pa = static_cast<pattr*>(ChainNext(&st.dm_ports))) {
    char name[64];
    std::snprintf(name, sizeof name, KORV_MRB_PIPE_FORMAT, pa->pa_number);
    st.dm_pipe_modem[static_cast<size_t>(pa->pa_number)] = create(name, KORV_MRB_SIZE, 0);
  }
  st.dm_pipe_isd = create("korvane_tel_isd_in", static_cast<int>(kIrbSize), 0);
  st.dm_pipe_iptel = create(KORV_MRB_IPTEL_PIPE_NAME, KORV_MRB_SIZE, 0, true);
}

}  // namespace korv::notify
