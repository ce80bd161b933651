// Pipe channels over the platform's message pipes. A select polls the
// connection and, once a record is there, reads it whole into the channel's
// buffer; a server waiting for a client polls its listening socket.
#include <unistd.h>

#include <algorithm>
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
  if (p.readState == kReadComplete || p.readState == kReadAtOnce) return Deliver(ch, buffer, size);

  // No record read ahead: read one now.
  auto c = Conn(ch);
  if (!c || p.connState == kConnWaiting) {
    ch.SetError("ReadFile", ENOTCONN);
    return -1;
  }
  size_t n = 0;
  korv::PipeStatus st = c->Recv(p.buf.data(), p.recordSize, &n, korv::kInfinite);
  if (st == korv::PipeStatus::Ok) {
    p.avail = n;
    return Deliver(ch, buffer, size);
  }
  ch.SetError("ReadFile", st == korv::PipeStatus::BrokenPipe ? EPIPE : CodeOf(c->LastError(), EIO));
  p.readState = kReadIdle;
  OneShotRule(ch);
  return -1;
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
      korv::PipeStatus st = c->Send(p.pendingWrite.data(), p.pendingWrite.size(), kOverlappedWaitMs);
      if (st == korv::PipeStatus::Timeout) {
        ch.SetError("WaitForSingleObject - Timeout", ETIMEDOUT);
        return 0;
      }
      if (st == korv::PipeStatus::Ok) {
        result = static_cast<int>(p.pendingWrite.size());
      } else {
        ch.SetError("WriteFile", st == korv::PipeStatus::BrokenPipe ? EPIPE : CodeOf(c->LastError(), EIO));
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
        // A plain write after an outstanding one: the older record goes first.
        korv::PipeStatus st = c->Send(p.pendingWrite.data(), p.pendingWrite.size(), kWriteWaitMs);
        p.pendingWrite.clear();
        p.writeState = 0;
        p.writeOwner = {};
        if (st != korv::PipeStatus::Ok) {
          ch.SetError(st == korv::PipeStatus::Timeout ? "WaitForSingleObject - Timeout" : "WriteFile",
                      st == korv::PipeStatus::BrokenPipe ? EPIPE : CodeOf(c->LastError(), EIO));
          return -1;
        }
      }
      if (size == 0) return 0;  // an empty record cannot be told from a closed pipe
      korv::PipeStatus st = c->Send(data, static_cast<size_t>(size), overlapped ? kOverlappedWaitMs : kWriteWaitMs);
      if (st == korv::PipeStatus::Ok) {
        result = size;
      } else if (st == korv::PipeStatus::Timeout) {
        ch.SetError("WaitForSingleObject - Timeout", ETIMEDOUT);
        if (overlapped) {
          try {
            p.pendingWrite.assign(static_cast<const char*>(data), static_cast<size_t>(size));
          } catch (const std::bad_alloc&) {
            ch.SetError("WriteFile", ENOMEM);
            return -1;
          }
          p.writeState = 1;
          p.writeOwner = std::this_thread::get_id();
          return 0;
        }
      } else {
        ch.SetError("WriteFile", st == korv::PipeStatus::BrokenPipe ? EPIPE : CodeOf(c->LastError(), EIO));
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
