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
#include <new>
#include <thread>

#include "alertcore/hooks.h"
#include "alertcore/service.h"
#include "commiolib.h"
#include "korvnotify/nstk.h"
#include "korv/codec.h"
#include "korv/profile.h"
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

std::thread g_reqThread;
std::atomic<int> g_reqExit{-1};
std::atomic<bool> g_reqRunning{false};
int g_reqEndFd = -1;  // eventfd written when the thread ends

ReqBlk* Next(KorvChain& q) { return static_cast<ReqBlk*>(ChainNext(&q)); }
ReqBlk* First(KorvChain& q) { return static_cast<ReqBlk*>(ChainFirst(&q)); }

// A UTF-8 text into a CP932 field of the record, cut at a character boundary.
void CopyText(char* dst, size_t size, const std::string& src) {
  std::memset(dst, 0, size);
  const std::string wire = korv::codec::Utf8ToCp932(src);
  std::memcpy(dst, wire.data(), korv::codec::CutCp932(wire, size - 1));
}

// The peer of a server pipe's current connection (the one whose record the
// select read ahead).
bool PeerOf(int channel, ucred& cred) {
  int fd = KORGetHandle(channel);
  if (fd < 0) return false;
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
}

// Whether an entry with that number is in one of the stack chains.
bool AlreadyStacked(DmState& st, int32_t nstkid) {
  if (nstkid <= 0) return false;
  for (KorvChain* c : {&st.dm_stack, &st.dm_restack, &st.dm_nonotify, &st.dm_linewait, &st.dm_timespec})
    if (bel_NSTK_search(nstkid, c)) return true;
  return false;
}

}  // namespace

// ---- queue -----------------------------------------------------------------

ReqBlk* NewReqBlk() {
  auto* blk = new (std::nothrow) ReqBlk;
  if (blk) {
    std::memset(static_cast<void*>(blk), 0, sizeof *blk);
    blk->jpos = -1;
  }
  return blk;
}

// ---- request journal (nrb.dat while the service runs) ------------------------

namespace {
int g_journalFd = -1;

bool WriteAt(int fd, const void* p, size_t n, off_t at) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, c, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}
}  // namespace

std::string JournalPath() {
  char buf[1024] = {};
  if (KORGetInstallFilePath("service", "nrbjournal.dat", buf, sizeof buf) != 0) return {};
  return buf;
}

void JournalAppend(ReqBlk* blk) {
  if (blk->kind != kReqNrb) return;
  if (g_journalFd < 0) {
    const std::string path = JournalPath();
    if (path.empty()) return;
    g_journalFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (g_journalFd < 0) return;
    struct stat sb {};
    if (::fstat(g_journalFd, &sb) != 0 || (sb.st_size == 0 && !WriteAt(g_journalFd, kCurrentHeader,
                                                                        sizeof kCurrentHeader, 0))) {
      ::close(g_journalFd);
      g_journalFd = -1;
      return;
    }
  }
  struct stat sb {};
  if (::fstat(g_journalFd, &sb) != 0) return;
  // A half block left by a failed write is overwritten.
  off_t at = sb.st_size;
  const off_t body = at - static_cast<off_t>(sizeof kCurrentHeader);
  if (body % static_cast<off_t>(kReqBlkSize) != 0)
    at = static_cast<off_t>(sizeof kCurrentHeader) + body / static_cast<off_t>(kReqBlkSize) * static_cast<off_t>(kReqBlkSize);
  const int32_t header[3] = {0, 0, kReqNrb};
  if (WriteAt(g_journalFd, header, sizeof header, at) &&
      WriteAt(g_journalFd, &blk->rec.nrb, KORV_NRB_SIZE, at + static_cast<off_t>(sizeof header)))
    blk->jpos = at;
}

void JournalMarkServed(const ReqBlk* blk) {
  if (g_journalFd < 0 || blk->jpos < 0) return;
  const int32_t served = 0;
  WriteAt(g_journalFd, &served, sizeof served, static_cast<off_t>(blk->jpos + 8));
}

void JournalDrop() {
  if (g_journalFd < 0) return;
  ::close(g_journalFd);
  g_journalFd = -1;
  const std::string path = JournalPath();
  if (!path.empty()) ::unlink(path.c_str());
}

void FreeReqBlk(ReqBlk* blk) { delete blk; }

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
    FreeReqBlk(b);
  }
  JournalDrop();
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

// ---- request thread --------------------------------------------------------

int ThreadGetRequest(DmState& st) {
  static const char* const kMe = "ThreadGetRequest";
  int rc = 0;
  KorSimFdSet set;
  for (;;) {
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(st.dm_ev_getreq_end, &set);
    KOR_SIM_FD_SET(st.dm_pipe_crb, &set);
    KOR_SIM_FD_SET(st.dm_pipe_nrb, &set);
    int r = KOR_SIM_SELECT(3, &set, nullptr, nullptr, nullptr);
    if (r < 0) {
      LogPrintf(st.dm_log, "%s:SELECT() error. [%s][%s][%d]", kMe, KORGetSELECTErrorName(&set),
                KORGetSELECTErrorFunc(&set), KORGetSELECTErrorCode(&set));
      dmain_set_errinfo(st, "select", 24);
      rc = 1;
      break;
    }
    if (r == 0) continue;
    if (KOR_SIM_FD_ISSET(st.dm_ev_getreq_end, &set)) {
      rc = 0;
      break;
    }
    const int pipes[2] = {st.dm_pipe_crb, st.dm_pipe_nrb};
    for (int which = 0; which < 2 && rc == 0; ++which) {
      const int ch = pipes[which];
      if (!KOR_SIM_FD_ISSET(ch, &set)) continue;
      ReqBlk* blk = NewReqBlk();
      if (!blk) {
        LogPrintf(st.dm_log, "%s:malloc(REQBLK) error.errno=%d", kMe, errno);
        dmain_set_errinfo(st, "malloc", 10);
        rc = 2;
        break;
      }
      if (which == 0) {
        blk->kind = kReqCrb;
        ucred peer{};
        const bool havePeer = PeerOf(ch, peer);
        int n = KOR_SIM_READ(ch, &blk->rec.crb, KORV_CRB_SIZE);
        if (n != KORV_CRB_SIZE) {
          LogPrintf(st.dm_log, "%s:READ(CRB) error.[%d][%s][%d] (%d)", kMe, n, KORGetIOErrorFunc(ch),
                    KORGetIOErrorCode(ch), KORV_CRB_SIZE);
          dmain_set_errinfo(st, "read", 21);
          FreeReqBlk(blk);
          rc = 3;
          break;
        }
        // The operator named in the public log is the account that wrote
        // the record, never the record's own text.
        CopyText(blk->rec.crb.crb_operator, sizeof blk->rec.crb.crb_operator,
                 havePeer ? PeerOperatorName(peer.uid) : std::string("unknown"));
        blk->rec.crb.crb_lastid = KORGetCurrentNotifyNumber();
        blk->rec.crb.crb_time = static_cast<int32_t>(::time(nullptr));
        LogPrintf(st.dm_log, "%s:crb.receive.", st.dm_progname);
        st.dm_crbcnt.fetch_add(1);
      } else {
        blk->kind = kReqNrb;
        int n = KOR_SIM_READ(ch, &blk->rec.nrb, KORV_NRB_SIZE);
        if (n != KORV_NRB_SIZE) {
          LogPrintf(st.dm_log, "%s:READ(NRB) error.[%d][%s][%d] (%d)", kMe, n, KORGetIOErrorFunc(ch),
                    KORGetIOErrorCode(ch), KORV_NRB_SIZE);
          dmain_set_errinfo(st, "read", 21);
          FreeReqBlk(blk);
          rc = 4;
          break;
        }
        if (blk->rec.nrb.nrb_nstkid == 0) blk->rec.nrb.nrb_nstkid = KORAllocNotifyNumber();
        blk->rec.nrb.nrb_time = static_cast<int32_t>(::time(nullptr));
      }
      std::memset(&blk->link, 0, sizeof blk->link);
      std::lock_guard<std::mutex> g(st.dm_reqq_lock);
      JournalAppend(blk);
      // Logged once the request is on disk, so the line means it survives a crash.
      if (blk->kind == kReqNrb) LogPrintf(st.dm_log, "%s:nrb.receive.", st.dm_progname);
      dmain_reqq_insert(st, blk);
      KORSetEvent(st.dm_ev_reqq);
    }
    if (rc != 0) break;
  }
  KORCancelIO(st.dm_pipe_crb, 7);
  KORCancelIO(st.dm_pipe_nrb, 7);
  LogPrintf(st.dm_log, "%s: ended.(%d)", kMe, rc);
  return rc;
}

bool StartRequestThread(DmState& st) {
  g_reqEndFd = ::eventfd(0, EFD_CLOEXEC);
  if (g_reqEndFd < 0) return false;
  try {
    g_reqRunning = true;
    g_reqThread = std::thread([&st] {
      int rc = ThreadGetRequest(st);
      g_reqExit = rc;
      g_reqRunning = false;
      uint64_t one = 1;
      (void)!::write(g_reqEndFd, &one, sizeof one);
    });
  } catch (const std::exception&) {
    g_reqRunning = false;
    return false;
  }
  st.dm_reqthread_end = KORInitEvent(g_reqEndFd);
  if (st.dm_reqthread_end < 0) {
    LogPrintf(st.dm_log, "%s:KORInitEvent) error:%d", st.dm_progname, errno);
    dmain_fatal(st, "CreateEvent", 85);
  }
  return true;
}

bool RequestThreadRunning() { return g_reqThread.joinable() && g_reqRunning; }
int RequestThreadExitCode() { return g_reqExit.load(); }

int StopRequestThread(DmState& st, uint32_t timeoutMs) {
  if (!g_reqThread.joinable()) return 0;
  KORSetEvent(st.dm_ev_getreq_end);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (g_reqRunning) {
    if (std::chrono::steady_clock::now() >= deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  g_reqThread.join();
  return 0;
}

// ---- serving the queue -----------------------------------------------------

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
      if (blk->reloaded && AlreadyStacked(st, st.dm_nrb.nrb_nstkid)) {
        // Stored before the last end, but not yet marked served in nrb.dat.
        LogPrintf(st.dm_log, "%s:nrb.entry %d already stacked.", st.dm_progname, st.dm_nrb.nrb_nstkid);
      } else if (type == KORV_NRB_TYPE_NOTIFY || type == KORV_NRB_TYPE_INDIRECT || type == KORV_NRB_TYPE_FILE) {
        LogPrintf(st.dm_log, "%s:nrb.entry.", st.dm_progname);
        beldrecb(st, st.dm_nrb, st.dm_nrb.nrb_netid);
      } else {
        LogPrintf(st.dm_log, "%s:Invalid data received from NRB.", st.dm_progname);
      }
    }
    ReqBlk* next = nullptr;
    {
      std::lock_guard<std::mutex> g(st.dm_reqq_lock);
      ChainSeek(blk, &st.dm_reqq);
      ChainUnlink(&st.dm_reqq);
      JournalMarkServed(blk);
      next = First(st.dm_reqq);
      if (!next) {
        KORResetEvent(st.dm_ev_reqq);
        JournalDrop();
      }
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

int dmain_save_nrb(DmState& st) {
  std::lock_guard<std::mutex> g(st.dm_reqq_lock);
  if (!First(st.dm_reqq)) {
    JournalDrop();
    return 0;
  }

  const std::string path = NrbDatPath();
  if (path.empty()) return -1;
  // Written whole under a temporary name first: a crash mid-way never
  // leaves a half file where the next start looks.
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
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
  int count = 0;
  bool ok = writeAll(kCurrentHeader, sizeof kCurrentHeader);
  if (ok) {
    for (ReqBlk* b = First(st.dm_reqq); b; b = Next(st.dm_reqq)) {
      if (b->kind != kReqNrb) continue;
      const int32_t header[3] = {0, 0, kReqNrb};
      if (!writeAll(header, sizeof header) || !writeAll(&b->rec.nrb, KORV_NRB_SIZE)) break;
      ++count;
    }
  }
  if (ok) ok = ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return -1;
  }
  // The queue is in nrb.dat now; the journal's copy goes.
  JournalDrop();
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
  auto copyText = [&](char* dst, size_t size, size_t off) {
    const char* src = reinterpret_cast<const char*>(rec + off);
    size_t len = strnlen(src, size - 1);
    std::memcpy(dst, src, len);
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

namespace {

// Reads the blocks of a saved request file into the queue: the number
// queued, -1 after a read error (logged). With skipQueued a request whose
// number is already queued is left out (it was in both files).
int LoadReqFile(DmState& st, int fd, KorvLogHandle log, bool skipQueued) {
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
  if (blockSize == 0) return 0;
  std::vector<unsigned char> raw(blockSize);
  int queued = 0;
  for (;;) {
    if (!readFull(raw.data(), blockSize, &got)) {
      LogPrintf(st.dm_log, "%s: ReadFile() error. Code=%d", kMe, errno);
      LogPrintf(log, "%s: ReadFile() error. Code=%d", kMe, errno);
      return -1;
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
      // Only notification requests are ever saved; anything else is not
      // ours (or, in the journal, already served).
      FreeReqBlk(blk);
      continue;
    }
    if (blk->rec.nrb.nrb_ap == 0) blk->rec.nrb.nrb_ap = 3;
    if (blk->rec.nrb.nrb_nstkid == 0) blk->rec.nrb.nrb_nstkid = KORAllocNotifyNumber();
    std::memset(&blk->link, 0, sizeof blk->link);
    blk->reloaded = 1;
    blk->jpos = -1;
    std::lock_guard<std::mutex> g(st.dm_reqq_lock);
    bool known = false;
    if (skipQueued)
      for (ReqBlk* b = First(st.dm_reqq); b && !known; b = Next(st.dm_reqq))
        known = b->kind == kReqNrb && b->rec.nrb.nrb_nstkid == blk->rec.nrb.nrb_nstkid;
    if (known) {
      FreeReqBlk(blk);
      continue;
    }
    dmain_reqq_insert(st, blk);
    ++queued;
  }
  return queued;
}

}  // namespace

int Recv_NrbBinary(DmState& st) {
  static const char* const kMe = "Recv_NrbBinary";
  KorvLogHandle log = LogOpen("System", "smain2.log");
  const std::string path = NrbDatPath();
  int queued = 0;
  const bool discard =
      RegIniInt(st, "ROOT\\Setting", "ErrDialcmdNoSrvc", 0) != 0 || st.dm_canallstack != 0;
  {
    // The journal is read whole and written anew below.
    std::lock_guard<std::mutex> g(st.dm_reqq_lock);
    if (g_journalFd >= 0) {
      ::close(g_journalFd);
      g_journalFd = -1;
    }
  }
  if (!discard && !path.empty()) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) {
      LogPrintf(log, "%s: Failed to open file.(LE:%08x, file:%s)", kMe, errno, path.c_str());
      LogClose(log);
      return 0;
    }
    LogPrintf(log, "%s: open succeeds.(file:%s)", kMe, path.c_str());
    int32_t header[3] = {};
    const bool known = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                       (std::memcmp(header, kCurrentHeader, sizeof header) == 0 ||
                        std::memcmp(header, kOldHeader, sizeof header) == 0);
    const int n = LoadReqFile(st, fd, log, false);
    if (n > 0) queued += n;
    if (known && n >= 0) LogPrintf(st.dm_log, "alertcore.exe:recv nrb %d entries.", n);
    if (::close(fd) == 0)
      LogPrintf(log, "%s: Close file succeeds.(file:%s)", kMe, path.c_str());
    else
      LogPrintf(log, "%s: Failed to close file.(LE:%08x, file:%s)", kMe, errno, path.c_str());
  }
  if (!path.empty()) {
    if (::unlink(path.c_str()) == 0)
      LogPrintf(log, "%s: Delete file succeeds.(file:%s)", kMe, path.c_str());
    else if (errno == ENOENT && discard)
      LogPrintf(log, "%s: Not found file.(file:%s)", kMe, path.c_str());
    else
      LogPrintf(log, "%s: Failed to delete file.(LE:%08x, file:%s)", kMe, errno, path.c_str());
  }
  // Requests accepted before a crash: those the journal holds unserved.
  const std::string jpath = JournalPath();
  if (!jpath.empty()) {
    if (!discard) {
      int fd = ::open(jpath.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        const int n = LoadReqFile(st, fd, log, true);
        if (n > 0) {
          queued += n;
          LogPrintf(st.dm_log, "alertcore.exe:recv journal %d entries.", n);
        }
        ::close(fd);
      }
    }
    ::unlink(jpath.c_str());
  }
  if (queued > 0) {
    // The reloaded blocks go into a fresh journal until served.
    std::lock_guard<std::mutex> g(st.dm_reqq_lock);
    for (ReqBlk* b = First(st.dm_reqq); b; b = Next(st.dm_reqq)) JournalAppend(b);
    KORSetEvent(st.dm_ev_reqq);
  }
  LogClose(log);
  return queued;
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
  st.dm_pipe_crb = create(KORV_CRB_PIPE_NAME, KORV_CRB_SIZE, 1);
  st.dm_pipe_nrb = create(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE, 1);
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
