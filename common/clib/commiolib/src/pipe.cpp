// Pipe channels over the platform's message pipes. A select polls the
// connection and, once a record is there, reads it whole into the channel's
// buffer; a server waiting for a client polls its listening socket.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cerrno>
#include <cstring>
#include <new>

#include "channel.h"
#include "commiolib.h"

namespace commio {
namespace {

constexpr uint32_t kOneShotWaitMs = 300000;    // a one-shot client waits this long for the instance
constexpr uint32_t kWriteWaitMs = 3600000;     // a write waits at most an hour
constexpr uint32_t kOverlappedWaitMs = 1000;   // KOR_SIM_WRITEOVLAP waits this long per call

std::shared_ptr<korv::PipeConnection> Conn(Channel& ch) {
  std::lock_guard<std::mutex> g(ch.pipe.connMu);
  return ch.pipe.conn;
}

int CodeOf(const korv::PipeError& e, int fallback) { return e.code ? e.code : fallback; }

// Back to waiting for the next client.
void Rewait(Channel& ch) {
  PipePart& p = ch.pipe;
  std::lock_guard<std::mutex> g(p.connMu);
  p.conn.reset();
  p.connState = kConnWaiting;
  p.readState = kReadIdle;
  p.writeState = 0;
  p.avail = 0;
  p.deferredError = 0;
  p.pendingWrite.clear();
  p.held.clear();
  p.heldCount.store(0, std::memory_order_relaxed);
  p.connectOwner = std::this_thread::get_id();
}

// A one-shot server takes the next client; a one-shot client is done.
void OneShotRule(Channel& ch) {
  if (!ch.pipe.oneShot) return;
  if (ch.pipe.server)
    Rewait(ch);
  else
    KORClosePipe(ch.handle);
}

int Deliver(Channel& ch, void* buffer, int size) {
  PipePart& p = ch.pipe;
  size_t take = std::min(p.avail, static_cast<size_t>(size));
  std::memcpy(buffer, p.buf.data(), take);
  if (take < p.avail) {
    // The rest stays for the next read; the record is not done yet.
    std::memmove(p.buf.data(), p.buf.data() + take, p.avail - take);
    p.avail -= take;
    p.readState = kReadComplete;
    return static_cast<int>(take);
  }
  p.avail = 0;
  p.readState = kReadIdle;
  p.readOwner = {};
  OneShotRule(ch);
  return static_cast<int>(take);
}

int FailPipe(const char* step, int code, const char** failedStep) {
  if (failedStep) *failedStep = step;
  errno = code;
  return -1;
}

}  // namespace

Start PipeStartRead(Channel& ch) {
  PipePart& p = ch.pipe;
  if (p.connState == kConnWaiting || p.readState != kReadIdle) return Start::Started;
  auto c = Conn(ch);
  if (!c) return Start::Started;
  size_t n = 0;
  switch (c->Recv(p.buf.data(), p.recordSize, &n, 0)) {
    case korv::PipeStatus::Ok:
      p.avail = n;
      p.readState = kReadAtOnce;
      return Start::Started;
    case korv::PipeStatus::Timeout:
      p.readState = kReadPending;
      p.readOwner = std::this_thread::get_id();
      return Start::Started;
    case korv::PipeStatus::BrokenPipe:
      if (p.server && p.oneShot) {
        // The client left without a record: wait for the next one.
        Rewait(ch);
        return Start::Restart;
      }
      ch.SetError("ReadFile", EPIPE);
      return Start::Failed;
    default:
      ch.SetError("ReadFile", CodeOf(c->LastError(), EIO));
      return Start::Failed;
  }
}

int PipePollFd(Channel& ch, bool* readyNow) {
  PipePart& p = ch.pipe;
  if (p.connState == kConnWaiting) return p.listener ? p.listener->ListenFd() : -1;
  if (p.readState == kReadComplete || p.readState == kReadAtOnce) {
    *readyNow = true;
    return -1;
  }
  if (p.readState == kReadPending) {
    auto c = Conn(ch);
    return c ? c->Fd() : -1;
  }
  return -1;
}

Wake PipeOnWake(Channel& ch, short) {
  PipePart& p = ch.pipe;
  if (p.connState == kConnWaiting) {
    if (!p.listener) return Wake::Nothing;
    korv::PipeError err;
    std::unique_ptr<korv::PipeConnection> c = p.listener->Accept(0, &err);
    if (!c) {
      // A refused peer or one that gave up; Busy only while an old
      // connection is still held by a writer.
      if (err.status == korv::PipeStatus::Busy) ::usleep(10000);
      return Wake::Nothing;
    }
    std::lock_guard<std::mutex> g(p.connMu);
    p.conn = std::move(c);
    p.connState = kConnConnected;
    p.readState = kReadIdle;
    return Wake::Accepted;
  }
  if (p.readState != kReadPending) return Wake::Nothing;
  auto c = Conn(ch);
  if (!c) return Wake::Nothing;
  size_t n = 0;
  korv::PipeStatus st = c->Recv(p.buf.data(), p.recordSize, &n, 0);
  switch (st) {
    case korv::PipeStatus::Ok:
      p.avail = n;
      p.readState = kReadComplete;
      p.readOwner = {};
      return Wake::Ready;
    case korv::PipeStatus::Timeout:
      return Wake::Nothing;
    case korv::PipeStatus::BrokenPipe:
      if (p.server && p.oneShot) {
        Rewait(ch);
        return Wake::Restart;
      }
      p.deferredError = EPIPE;
      break;
    default:
      p.deferredError = CodeOf(c->LastError(), EIO);
      break;
  }
  // The read ended in a failure that the next read reports.
  p.readState = kReadComplete;
  p.readOwner = {};
  return Wake::Ready;
}

int PipeRead(Channel& ch, void* buffer, int size) {
  PipePart& p = ch.pipe;
  if (p.readState == kReadComplete && p.deferredError) {
    ch.SetError("GetOverlappedResult", p.deferredError);
    p.deferredError = 0;
    p.readState = kReadIdle;
    return -1;  // the pipe is left as it is
  }
  if (p.readState == kReadComplete || p.readState == kReadAtOnce) {
    const int n = Deliver(ch, buffer, size);
    PipeFlushHeld(ch);
    return n;
  }

  // No record read ahead: read one now.
  auto c = Conn(ch);
  if (!c || p.connState == kConnWaiting) {
    ch.SetError("ReadFile", ENOTCONN);
    return -1;
  }
  size_t n = 0;
  korv::PipeStatus st = korv::PipeStatus::Timeout;
  // Records held back go out while we wait: the answer may be to them.
  while (PipeHasHeld(ch)) {
    PipeFlushHeld(ch);
    st = c->Recv(p.buf.data(), p.recordSize, &n, 0);
    if (st != korv::PipeStatus::Timeout) break;
    pollfd pf{c->Fd(), static_cast<short>(POLLIN | (PipeHasHeld(ch) ? POLLOUT : 0)), 0};
    (void)::poll(&pf, 1, -1);
  }
  if (st == korv::PipeStatus::Timeout) st = c->Recv(p.buf.data(), p.recordSize, &n, korv::kInfinite);
  if (st == korv::PipeStatus::Ok) {
    p.avail = n;
    return Deliver(ch, buffer, size);
  }
  ch.SetError("ReadFile", st == korv::PipeStatus::BrokenPipe ? EPIPE : CodeOf(c->LastError(), EIO));
  p.readState = kReadIdle;
  OneShotRule(ch);
  return -1;
}

namespace {

// Records a write holds back at most (some 5 MB of request blocks): past
// that a write waits for the peer as before. The service's blocks to a line
// daemon are bounded well below it by its own limits of what is out.
constexpr size_t kMaxHeld = 256;
// How long a close waits for the peer to take the records held back.
constexpr uint32_t kCloseFlushMs = 5000;

int FailCode(korv::PipeStatus st, const korv::PipeConnection& c) {
  return st == korv::PipeStatus::BrokenPipe ? EPIPE : CodeOf(c.LastError(), EIO);
}

// Under writeLock: the held records out, oldest first, as far as the peer
// takes them now. Ok once none is left, Timeout while some are.
korv::PipeStatus FlushHeldLocked(PipePart& p, korv::PipeConnection& c) {
  while (!p.held.empty()) {
    const std::string& r = p.held.front();
    const korv::PipeStatus st = c.Send(r.data(), r.size(), 0);
    if (st != korv::PipeStatus::Ok) return st;
    p.held.pop_front();
    p.heldCount.store(p.held.size(), std::memory_order_relaxed);
  }
  return korv::PipeStatus::Ok;
}

// Under writeLock: the held records out, waiting up to waitMs for room.
korv::PipeStatus FlushHeldWaiting(PipePart& p, korv::PipeConnection& c, uint32_t waitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const korv::PipeStatus st = FlushHeldLocked(p, c);
    if (st != korv::PipeStatus::Timeout) return st;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return korv::PipeStatus::Timeout;
    pollfd pf{c.Fd(), POLLOUT, 0};
    (void)::poll(&pf, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
  }
}

// Whether the peer's records wait for us: one read ahead and not taken, or
// one in the connection.
bool PeerWaits(const PipePart& p, const korv::PipeConnection& c) {
  if ((p.readState == kReadAtOnce || p.readState == kReadComplete) && p.avail > 0) return true;
  pollfd pf{c.Fd(), POLLIN, 0};
  return ::poll(&pf, 1, 0) > 0 && (pf.revents & POLLIN) != 0;
}

bool Hold(PipePart& p, const void* data, size_t size) {
  try {
    p.held.emplace_back(static_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  p.heldCount.store(p.held.size(), std::memory_order_relaxed);
  return true;
}

// Under writeLock, a plain write. A peer that writes to us while we wait
// for it to read waits in turn for us to read: two processes each sending
// to the other (the service its blocks, a line daemon its answers) would
// each wait for the other for good. So a record the peer cannot take now
// while its own records wait for us is held here and goes out later, in
// order; only a record that finds neither waits for room.
int WriteOrHold(Channel& ch, PipePart& p, korv::PipeConnection& c, const void* data, size_t size) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
  for (;;) {
    korv::PipeStatus st = FlushHeldLocked(p, c);
    if (st == korv::PipeStatus::Ok) {
      st = c.Send(data, size, 0);
      if (st == korv::PipeStatus::Ok) return static_cast<int>(size);
    }
    if (st != korv::PipeStatus::Timeout) {
      p.held.clear();
      p.heldCount.store(0, std::memory_order_relaxed);
      ch.SetError("WriteFile", FailCode(st, c));
      return -1;
    }
    // Behind held records a record waits its turn with them.
    if (!p.oneShot && p.held.size() < kMaxHeld && (!p.held.empty() || PeerWaits(p, c))) {
      if (!Hold(p, data, size)) {
        ch.SetError("WriteFile", ENOMEM);
        return -1;
      }
      return static_cast<int>(size);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ch.SetError("WaitForSingleObject - Timeout", ETIMEDOUT);
      return -1;
    }
    // Room for the record, or a record of the peer's: either changes the verdict.
    pollfd pf{c.Fd(), static_cast<short>(POLLOUT | POLLIN), 0};
    (void)::poll(&pf, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
  }
}

}  // namespace

bool PipeHasHeld(const Channel& ch) { return ch.pipe.heldCount.load(std::memory_order_relaxed) != 0; }

void PipeFlushHeld(Channel& ch) {
  PipePart& p = ch.pipe;
  if (!PipeHasHeld(ch)) return;
  std::unique_lock<std::mutex> wl(p.writeLock, std::try_to_lock);
  if (!wl.owns_lock()) return;
  auto c = Conn(ch);
  if (!c) return;
  const korv::PipeStatus st = FlushHeldLocked(p, *c);
  if (st != korv::PipeStatus::Ok && st != korv::PipeStatus::Timeout) {
    // The peer is gone: its end shows at the next read or write.
    p.held.clear();
    p.heldCount.store(0, std::memory_order_relaxed);
  }
}

int PipeWrite(Channel& ch, const void* data, int size, bool overlapped) {
  PipePart& p = ch.pipe;
  int result = -1;
  {
    std::lock_guard<std::mutex> wl(p.writeLock);
    auto c = Conn(ch);
    if (overlapped && p.writeState == 1) {
      // The record of an earlier call is still outstanding: wait for it.
      if (!c) {
        ch.SetError("WriteFile", ENOTCONN);
        p.pendingWrite.clear();
        p.writeState = 0;
        return -1;
      }
      korv::PipeStatus st = FlushHeldWaiting(p, *c, kOverlappedWaitMs);
      if (st == korv::PipeStatus::Ok) st = c->Send(p.pendingWrite.data(), p.pendingWrite.size(), kOverlappedWaitMs);
      if (st == korv::PipeStatus::Timeout) {
        ch.SetError("WaitForSingleObject - Timeout", ETIMEDOUT);
        return 0;
      }
      if (st == korv::PipeStatus::Ok) {
        result = static_cast<int>(p.pendingWrite.size());
      } else {
        ch.SetError("WriteFile", FailCode(st, *c));
      }
      p.pendingWrite.clear();
      p.writeState = 0;
      p.writeOwner = {};
    } else {
      if (!c || p.connState == kConnWaiting) {
        ch.SetError("WriteFile", ENOTCONN);
        return -1;
      }
      if (p.writeState == 1) {
        // A plain write after an outstanding one: the older record goes
        // first, held with the others if it cannot go now.
        if (!Hold(p, p.pendingWrite.data(), p.pendingWrite.size())) {
          ch.SetError("WriteFile", ENOMEM);
          return -1;
        }
        p.pendingWrite.clear();
        p.writeState = 0;
        p.writeOwner = {};
      }
      if (size == 0) {
        // An empty record cannot be told from a closed pipe.
        (void)FlushHeldLocked(p, *c);
        return 0;
      }
      if (!overlapped) {
        result = WriteOrHold(ch, p, *c, data, static_cast<size_t>(size));
      } else {
        korv::PipeStatus st = FlushHeldWaiting(p, *c, kOverlappedWaitMs);
        if (st == korv::PipeStatus::Ok) st = c->Send(data, static_cast<size_t>(size), kOverlappedWaitMs);
        if (st == korv::PipeStatus::Ok) {
          result = size;
        } else if (st == korv::PipeStatus::Timeout) {
          ch.SetError("WaitForSingleObject - Timeout", ETIMEDOUT);
          try {
            p.pendingWrite.assign(static_cast<const char*>(data), static_cast<size_t>(size));
          } catch (const std::bad_alloc&) {
            ch.SetError("WriteFile", ENOMEM);
            return -1;
          }
          p.writeState = 1;
          p.writeOwner = std::this_thread::get_id();
          return 0;
        } else {
          ch.SetError("WriteFile", FailCode(st, *c));
        }
      }
    }
  }
  OneShotRule(ch);
  return result;
}

int PipeCancel(Channel& ch, int flags) {
  PipePart& p = ch.pipe;
  const auto me = std::this_thread::get_id();
  if ((flags & KOR_CANCEL_READ) && p.readState == kReadPending && p.readOwner == me) {
    p.readState = kReadIdle;
    p.readOwner = {};
  }
  if (flags & KOR_CANCEL_WRITE) {
    std::lock_guard<std::mutex> wl(p.writeLock);
    if (p.writeState == 1 && p.writeOwner == me) {
      p.pendingWrite.clear();
      p.writeState = 0;
      p.writeOwner = {};
    }
  }
  // KOR_CANCEL_CONNECT: the wait for a client is only a poll of the select.
  return 0;
}

int PipeHandle(Channel& ch) {
  if (auto c = Conn(ch)) return c->Fd();
  return ch.pipe.listener ? ch.pipe.listener->ListenFd() : -1;
}

void PipeClose(Channel& ch) {
  // Records held back go out before the pipe ends, as a plain write would
  // have waited for them; what the peer sends meanwhile is dropped, as the
  // close drops it, so that a peer writing to us makes room too.
  PipePart& p = ch.pipe;
  if (PipeHasHeld(ch)) {
    std::lock_guard<std::mutex> wl(p.writeLock);
    if (auto c = Conn(ch)) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseFlushMs);
      std::vector<std::byte> scratch(p.recordSize ? p.recordSize : 1);
      while (FlushHeldLocked(p, *c) == korv::PipeStatus::Timeout) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pf{c->Fd(), static_cast<short>(POLLOUT | POLLIN), 0};
        if (::poll(&pf, 1, static_cast<int>(left.count())) <= 0) continue;
        size_t n = 0;
        if ((pf.revents & POLLIN) != 0 &&
            c->Recv(scratch.data(), scratch.size(), &n, 0) == korv::PipeStatus::BrokenPipe)
          break;
      }
    }
    p.held.clear();
    p.heldCount.store(0, std::memory_order_relaxed);
  }
  std::lock_guard<std::mutex> g(ch.pipe.connMu);
  ch.pipe.conn.reset();
  ch.pipe.listener.reset();
}

}  // namespace commio

using namespace commio;

extern "C" {

int KORCreatePipe(const char* name, int recordSize, int oneShot, const char** failedStep) {
  if (!name || !*name || recordSize <= 0) return FailPipe("CreateNamedPipe", EINVAL, failedStep);
  ChannelPtr ch;
  try {
    ch = std::make_shared<Channel>();
    ch->pipe.buf.resize(static_cast<size_t>(recordSize));
  } catch (const std::bad_alloc&) {
    return FailPipe("calloc", ENOMEM, failedStep);
  }
  ch->kind = kKindPipe;
  PipePart& p = ch->pipe;
  p.name = name;
  p.server = true;
  p.oneShot = oneShot != 0;
  p.recordSize = static_cast<size_t>(recordSize);
  korv::PipeError err;
  p.listener = korv::PipeServer::Create(name, p.recordSize, &err);
  if (!p.listener) return FailPipe("CreateNamedPipe", CodeOf(err, EIO), failedStep);
  p.connState = kConnWaiting;
  p.connectOwner = std::this_thread::get_id();
  return Register(std::move(ch));
}

int KOROpenPipe(const char* name, int recordSize, int oneShot, const char** failedStep) {
  if (!name || !*name || recordSize <= 0) return FailPipe("CreateFile", EINVAL, failedStep);
  ChannelPtr ch;
  try {
    ch = std::make_shared<Channel>();
    ch->pipe.buf.resize(static_cast<size_t>(recordSize));
  } catch (const std::bad_alloc&) {
    return FailPipe("calloc", ENOMEM, failedStep);
  }
  ch->kind = kKindPipe;
  PipePart& p = ch->pipe;
  p.name = name;
  p.server = false;
  p.oneShot = oneShot != 0;
  p.recordSize = static_cast<size_t>(recordSize);
  korv::PipeError err;
  std::unique_ptr<korv::PipeConnection> c =
      korv::PipeConnect(name, p.oneShot ? kOneShotWaitMs : korv::kInfinite, &err, p.recordSize);
  if (!c) {
    switch (err.status) {
      case korv::PipeStatus::Busy:
      case korv::PipeStatus::Timeout:
        return FailPipe("WaitNamedPipe", CodeOf(err, ETIMEDOUT), failedStep);
      case korv::PipeStatus::NotFound:
        return FailPipe("CreateFile", ENOENT, failedStep);
      case korv::PipeStatus::AccessDenied:
        return FailPipe("CreateFile", EACCES, failedStep);
      default:
        return FailPipe("CreateFile", CodeOf(err, EIO), failedStep);
    }
  }
  p.conn = std::move(c);
  p.connState = kConnConnected;
  return Register(std::move(ch));
}

}  // extern "C"
