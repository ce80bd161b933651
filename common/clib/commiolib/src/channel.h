// The channel records behind the int handles, and what the entries of the
// library share.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korv/pipe.h"
#include "korv/serial.h"
#include "korv/sync.h"
#include "socklib.h"

namespace commio {

enum Kind { kKindEvent = 1, kKindPipe = 2, kKindLine = 3 };

// Read states of pipes and lines.
enum ReadState { kReadIdle = 0, kReadPending = 1, kReadComplete = 2, kReadAtOnce = 5 };
// Connection states of pipes.
enum ConnState { kConnWaiting = 3, kConnConnected = 4 };

// A private manual-reset event: an eventfd that is readable while set.
class AnonEvent final : public korv::Waitable {
 public:
  AnonEvent();
  ~AnonEvent() override;
  bool Valid() const { return fd_ >= 0; }
  bool Set();
  bool Reset();
  bool IsSet();
  int PollFd() const override { return fd_; }
  korv::WaitResult TryAcquire() override;

 private:
  int fd_ = -1;
  std::mutex mu_;
  bool set_ = false;
};

struct EventPart {
  ~EventPart();
  std::string name;  // "No Name Event" when it has none
  std::unique_ptr<korv::Waitable> waitable;
  korv::NamedEvent* named = nullptr;  // points into waitable when named
  AnonEvent* anon = nullptr;          // points into waitable when private
  int ownedFd = -1;                   // KORInitEvent's duplicate
};

struct LinePart {
  int protocol = 0;  // 0 serial, 1 TCP, 2 TLS
  std::string device;
  int readState = kReadIdle;
  int writeState = 0;
  // Serial: bytes a select read ahead, and a read failure seen by a select
  // to be reported by the next read.
  std::unique_ptr<korv::SerialPort> serial;
  std::vector<uint8_t> buf;
  size_t avail = 0;
  int deferredError = 0;
  // The unsent rest of a KOR_SIM_WRITEOVLAP that ran out of time.
  std::string pendingWrite;
  size_t pendingTotal = 0;
  // TCP: the socket, its reader thread and the message it delivered.
  KS_SOCK* sock = nullptr;
  std::atomic<int> lastResult{0};
  std::thread reader;
  bool readerRunning = false;  // started and not yet joined
  std::atomic<bool> stop{false};
  AnonEvent readEvent;
  int readerExit = 0;
  KS_SOCKMSG* readerMsg = nullptr;  // owned by the reader until joined
  std::string data;                 // delivered message, rest not yet read
  size_t dataOffset = 0;
};

struct PipePart {
  std::string name;
  bool server = false;
  bool oneShot = false;
  size_t recordSize = 0;
  std::unique_ptr<korv::PipeServer> listener;
  std::shared_ptr<korv::PipeConnection> conn;  // shared with writers in other threads
  int connState = kConnWaiting;
  int readState = kReadIdle;
  int writeState = 0;
  std::vector<std::byte> buf;
  size_t avail = 0;
  int deferredError = 0;
  std::mutex connMu;     // guards conn and connState against writer threads
  std::mutex writeLock;  // serialises writes
  std::string pendingWrite;
  // Records held back by a write that the peer could not take while its own
  // records waited for us (each side blocked on the other's full buffer),
  // oldest first; under writeLock. They go out before any later record, at
  // the next write, read or select on the channel.
  std::deque<std::string> held;
  std::atomic<size_t> heldCount{0};
  std::thread::id readOwner, writeOwner, connectOwner;
};

struct Channel {
  int handle = -1;
  int kind = 0;
  std::mutex errMu;
  std::string failFunc;
  int lastError = 0;
  EventPart event;
  LinePart line;
  PipePart pipe;

  void SetError(const char* func, int code);
  bool IsTcp() const { return kind == kKindLine && line.protocol != 0; }
  bool IsSerial() const { return kind == kKindLine && line.protocol == 0; }
};

using ChannelPtr = std::shared_ptr<Channel>;

// The process table of channels.
int Register(ChannelPtr ch);
ChannelPtr Lookup(int handle);
ChannelPtr Unregister(int handle);

// The select error that belongs to no channel.
void SetSelectError(const std::string& func, int code);
void ClearSelectError();

// The log for TCP lines and socklib.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A copy that stays valid for the calling thread until its next call.
const char* ThreadText(const std::string& s);

// --- pipes (pipe.cpp) ---
enum class Start { Started, Restart, Failed };
Start PipeStartRead(Channel& ch);
// Descriptor to poll for a pipe: -1 and *readyNow when a record waits.
int PipePollFd(Channel& ch, bool* readyNow);
enum class Wake { Nothing, Ready, Restart, Accepted };
Wake PipeOnWake(Channel& ch, short revents);
int PipeRead(Channel& ch, void* buffer, int size);
int PipeWrite(Channel& ch, const void* data, int size, bool overlapped);
// Records held back by a write: whether any are, and as many of them out as
// the peer takes now (none when another thread is writing).
bool PipeHasHeld(const Channel& ch);
void PipeFlushHeld(Channel& ch);
int PipeCancel(Channel& ch, int flags);
int PipeHandle(Channel& ch);
void PipeClose(Channel& ch);

// --- lines (line.cpp) ---
Start LineStartRead(Channel& ch);
int LinePollFd(Channel& ch, bool* readyNow);
Wake LineOnWake(Channel& ch, short revents);
int LineRead(Channel& ch, void* buffer, int size);
int LineWrite(Channel& ch, const void* data, int size, bool overlapped);
int LineCancel(Channel& ch);
int LineHandle(Channel& ch);
void LineClose(Channel& ch);

}  // namespace commio
