// Line channels: serial devices through termios, and TCP lines (plain or
// TLS) through socklib with one reader thread per outstanding read.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <system_error>

#include "channel.h"
#include "clibutil/errcode.h"
#include "commiolib.h"

namespace commio {
namespace {

constexpr int kReaderStepMs = 250;         // a reader looks at its stop flag this often
constexpr int kOverlappedWaitMs = 1000;    // KOR_SIM_WRITEOVLAP waits this long per call
constexpr const char* kService = "50000";  // the converters' port

// socklib calls this whenever it has to wait. A receive waits one step at
// most, so that the reader thread sees its stop flag; a send waits for the
// socket's send time-out.
int WaitHandler(KS_SOCK* sock, int kind, void*) {
  int fd = KS_Sock_GetNativeHandle(sock);
  if (fd < 0) return E_DISCONNECTED;
  pollfd p{fd, static_cast<short>(kind == KS_SOCK_TIMEOUT_RECV ? POLLIN : POLLOUT), 0};
  // A send takes the limit that TcpWrite sets on the socket around its call: 1000 ms for an
  // overlapped write, or -1, which makes poll wait without limit.
  int limit = kind == KS_SOCK_TIMEOUT_RECV ? kReaderStepMs : KS_Sock_GetTimeout(sock, kind);
  for (;;) {
    int r = ::poll(&p, 1, limit);
    // A hang-up or socket error ends the poll this way too and is not told apart here.
    if (r > 0) return E_OK;
    if (r == 0) return E_TIMEOUT;
    if (errno != EINTR) return E_COMM_ERROR;
  }
}

// The message is passed as an argument, so a percent sign in it is not taken for a format.
void SockLog(KS_SOCK*, const char* message, void*) { LogLine("%s", message); }

// The reader routine: waits for one message in steps, ends with 1016 once
// asked to stop, and sets the read event when it has something to report.
int AsyncSocReadImpl(LinePart& l) {
  // Once the line is known to be disconnected, the socket is not touched again. The event is set
  // all the same, so that a waiting select wakes and the next read reports the failure.
  if (l.lastResult.load() == E_DISCONNECTED) {
    l.readEvent.Set();
    return E_DISCONNECTED;
  }
  for (;;) {
    int code = 0;
    KS_SOCKMSG* m = KS_Sock_Recv(l.sock, &code);
    if (m) {
      // Stored before the event is set. TcpRead also joins the thread before it touches the
      // message, so readerMsg needs no lock.
      l.readerMsg = m;
      l.readEvent.Set();
      return 0;
    }
    if (code == E_TIMEOUT) {
      // Silence on the line is no error: each 250 ms step ends here and the receive is simply
      // repeated. The event is left clear on a stop, because StopReader is waiting in the join and
      // not in a select.
      if (l.stop.load()) return E_TERMINATED;
      continue;
    }
    LogLine("AsyncSocReadImpl: ended.(exitCode=%d=%s)", code, KorvGetErrorName(code));
    l.readEvent.Set();
    return code;
  }
}

// Expects no reader to be running, since assigning to a thread that is still joinable ends the
// process. LineStartRead ensures this by calling it in the idle state alone.
bool StartReader(LinePart& l) {
  // Event and flags are reset before the thread exists. Done later, the reset could wipe out its
  // first signal, or the reader could see an old stop request.
  l.readEvent.Reset();
  l.stop = false;
  l.readerExit = 0;
  try {
    // The thread works on this LinePart by reference, so the reader must be joined before the
    // record goes away; LineClose does that. readerExit may be read once the join is done.
    l.reader = std::thread([&l] { l.readerExit = AsyncSocReadImpl(l); });
  } catch (const std::system_error& e) {
    LogLine("Failed to beginthreadex(AsyncSocReadImpl).(LE: %08x, errno:%d)", static_cast<unsigned>(e.code().value()),
            e.code().value());
    l.lastResult = E_UNEXPECTED;
    return false;
  }
  l.readerRunning = true;
  return true;
}

void JoinReader(LinePart& l) {
  if (!l.readerRunning) return;
  // Blocks until the reader has a message, fails or is stopped. After that readerMsg and
  // readerExit belong to the calling thread.
  l.reader.join();
  l.readerRunning = false;
}

// Stops an outstanding reader (within one step). When it got nothing, the
// read is over and the next select starts a new one; a message it did get
// stays for the next read.
void StopReader(LinePart& l) {
  if (!l.readerRunning) return;
  l.stop = true;
  JoinReader(l);
  // Cleared again, so that a later receive does not end at its first time-out.
  l.stop = false;
  // With any other exit code the read state is left alone and the event stays set, so the next
  // select or read still reports the message or the failure.
  if (l.readerExit == E_TERMINATED) {
    l.readState = kReadIdle;
    l.readEvent.Reset();
  }
}

void SerialReset(LinePart& l) {
  if (l.serial) l.serial->Reset();
}

bool IsDottedIPv4(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// Connects a TCP line; false with errno set to the socklib code.
bool OpenTcp(LinePart& l, const char* name) {
  l.sock = KS_Sock_Create(l.protocol == KOR_LINE_TCP ? KS_SOCK_MODE_PLAIN : KS_SOCK_MODE_TLS_VERIFY);
  if (!l.sock) {
    errno = E_NOMEMORY;
    return false;
  }
  KS_Sock_SetLogMsgCallback(l.sock, SockLog, nullptr);
  // The first four characters of the name are skipped and the rest is the host, so a name of ten
  // characters gives a host of six.
  const std::string host = std::strlen(name) > 4 ? name + 4 : "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // A dotted address is converted directly, without asking a name service.
  hints.ai_flags = IsDottedIPv4(host) ? AI_NUMERICHOST : 0;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), kService, &hints, &res);
  int code = E_OK;
  if (rc != 0) {
    LogLine("Failed to getaddrinfo.(code:%d, errno:%d)", rc, errno);
    code = E_NAME_RESOLVE_ERROR;
  } else if (!res) {
    code = E_NAME_RESOLVE_ERROR;
  } else {
    code = E_COMM_ERROR;
    // Addresses are tried in the order received until one connects. If none does, the code of the
    // last attempt is reported.
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      code = KS_Sock_Connect(l.sock, ai);
      if (code == E_OK) break;
    }
  }
  if (res) freeaddrinfo(res);
  if (code == E_OK) {
    KS_Sock_SetTimeout(l.sock, KS_SOCK_TIMEOUT_CONNECT, 60000);
    KS_Sock_SetTimeout(l.sock, KS_SOCK_TIMEOUT_RECV, 30000);
    KS_Sock_SetTimeout(l.sock, KS_SOCK_TIMEOUT_SEND, 30000);
    if (l.protocol == KOR_LINE_TLS) {
      // The server name has to be known before the handshake, which sends it and checks the
      // certificate.
      KS_Sock_SetOption(l.sock, KS_SOCK_OPT_SERVER_NAME, host.c_str());
      code = KS_Sock_BeginHandshake(l.sock);
    }
  }
  if (code != E_OK) {
    KS_Sock_Free(l.sock);
    l.sock = nullptr;
    // Set after the socket is freed, because the clean-up may change errno itself.
    errno = code;
    return false;
  }
  // Installed after the connection and handshake, so that these do not take the handler's 250 ms
  // receive step for a time-out.
  KS_Sock_SetWaitHandler(l.sock, WaitHandler, nullptr);
  return true;
}

int DeliverSerial(LinePart& l, void* buffer, int size) {
  size_t take = std::min(l.avail, static_cast<size_t>(size));
  std::memcpy(buffer, l.buf.data(), take);
  // With 10 bytes held and room for 4, 4 are returned and 6 move to the front of the buffer. The
  // state stays complete, so the next select reports the line at once without asking the device.
  // The ranges may overlap, hence memmove.
  if (take < l.avail) {
    std::memmove(l.buf.data(), l.buf.data() + take, l.avail - take);
    l.avail -= take;
    l.readState = kReadComplete;
  } else {
    l.avail = 0;
    l.readState = kReadIdle;
  }
  return static_cast<int>(take);
}

int DeliverTcp(LinePart& l, void* buffer, int size) {
  size_t avail = l.data.size() - l.dataOffset;
  size_t take = std::min(avail, static_cast<size_t>(size));
  std::memcpy(buffer, l.data.data() + l.dataOffset, take);
  // The rest is kept by offset: a message of 100 bytes read with room for 60 gives 60, then 40.
  // The reader for the next message is not started until all of it has been read.
  if (take < avail) {
    l.dataOffset += take;
    l.readState = kReadComplete;
  } else {
    l.data.clear();
    l.dataOffset = 0;
    l.readState = kReadIdle;
    l.readEvent.Reset();
  }
  return static_cast<int>(take);
}

// Call it when no reader is running. The message is freed whether or not the copy succeeds, so
// after a lack of memory it is gone and the caller reports E_NOMEMORY.
bool TakeMessage(LinePart& l) {
  if (!l.readerMsg) return false;
  try {
    l.data.assign(reinterpret_cast<const char*>(l.readerMsg->data), l.readerMsg->length);
  } catch (const std::bad_alloc&) {
    KS_SockMsg_Free(l.readerMsg);
    l.readerMsg = nullptr;
    return false;
  }
  l.dataOffset = 0;
  KS_SockMsg_Free(l.readerMsg);
  l.readerMsg = nullptr;
  return true;
}

int SerialRead(Channel& ch, void* buffer, int size) {
  LinePart& l = ch.line;
  // A failure found by the select is reported once. The line is then reset and idle, so the next
  // read or select begins anew.
  if (l.readState == kReadComplete && l.deferredError) {
    ch.SetError("GetOverlappedResult", l.deferredError);
    l.deferredError = 0;
    l.readState = kReadIdle;
    SerialReset(l);
    return -1;
  }
  if (l.readState == kReadComplete || l.readState == kReadAtOnce) return DeliverSerial(l, buffer, size);
  if (size == 0) return 0;
  // Nothing was read ahead, so this waits without limit and reads straight into the caller's
  // buffer. A pending serial read is a mere state with no operation behind it, so it can be
  // dropped afterwards.
  ssize_t n = l.serial->Read(std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(size)),
                             korv::kInfinite);
  l.readState = kReadIdle;
  if (n < 0) {
    ch.SetError("ReadFile", l.serial->LastError());
    SerialReset(l);
    return -1;
  }
  return static_cast<int>(n);
}

int TcpRead(Channel& ch, void* buffer, int size) {
  LinePart& l = ch.line;
  if (l.readState == kReadComplete && !l.data.empty()) return DeliverTcp(l, buffer, size);
  if (l.readState == kReadIdle) {
    // No select started a read: run the reader here.
    l.readEvent.Reset();
    l.stop = false;
    // Runs in the calling thread with the stop flag clear, so it waits until a message or an error
    // comes.
    int code = AsyncSocReadImpl(l);
    if (code != E_OK || !TakeMessage(l)) {
      // E_OK at this point means that a message arrived but could not be copied.
      if (code == E_OK) code = E_NOMEMORY;
      ch.SetError("ReadFile", code);
      l.lastResult = code;
      l.readEvent.Reset();
      return -1;
    }
    return DeliverTcp(l, buffer, size);
  }
  // A select that timed out leaves its reader running. The read takes over that reader and waits
  // for it, as a second one on the same socket would compete for the data.
  JoinReader(l);
  if (l.readerExit != E_OK || !TakeMessage(l)) {
    int code = l.readerExit != E_OK ? l.readerExit : E_NOMEMORY;
    ch.SetError("GetAsyncSocReadResult", code);
    // E_DISCONNECTED kept here makes later reads and writes on the line fail without touching the
    // socket.
    l.lastResult = code;
    l.readState = kReadIdle;
    l.readEvent.Reset();
    return -1;
  }
  return DeliverTcp(l, buffer, size);
}

int SerialWrite(Channel& ch, const void* data, int size, bool overlapped) {
  LinePart& l = ch.line;
  // A failed write resets the port, so bytes read ahead and the unsent rest are dropped with it.
  // The error code is an argument and so is fetched before the reset.
  auto fail = [&](int err) {
    ch.SetError("WriteFile", err);
    SerialReset(l);
    l.readState = kReadIdle;
    l.avail = 0;
    l.pendingWrite.clear();
    l.writeState = 0;
    return -1;
  };
  // Goes on with the saved rest and ignores data and size. If a record of 100 bytes got 30 out in
  // the first call, that call returned 0, this one sends the other 70 and returns 100.
  if (overlapped && l.writeState == 1) {
    ssize_t n = l.serial->Write(l.pendingWrite, kOverlappedWaitMs);
    if (n < 0) return fail(l.serial->LastError());
    if (static_cast<size_t>(n) == l.pendingWrite.size()) {
      l.pendingWrite.clear();
      l.writeState = 0;
      return static_cast<int>(l.pendingTotal);
    }
    l.pendingWrite.erase(0, static_cast<size_t>(n));
    ch.SetError("WaitForSingleObject - Timeout", ETIMEDOUT);
    return 0;
  }
  if (l.writeState == 1) {
    // A plain write after an outstanding one: the older bytes go first.
    ssize_t n = l.serial->Write(l.pendingWrite, korv::kInfinite);
    // No time limit applies here, so a short count is treated as a failure and not as a time-out.
    if (n < 0 || static_cast<size_t>(n) != l.pendingWrite.size()) return fail(l.serial->LastError());
    l.pendingWrite.clear();
    l.writeState = 0;
  }
  std::string_view bytes(static_cast<const char*>(data), static_cast<size_t>(size));
  ssize_t n = l.serial->Write(bytes, overlapped ? kOverlappedWaitMs : korv::kInfinite);
  if (n < 0) return fail(l.serial->LastError());
  if (static_cast<size_t>(n) == bytes.size()) return size;
  ch.SetError("WaitForSingleObject - Timeout", ETIMEDOUT);
  if (!overlapped) return -1;
  // Copied, because the caller's buffer need not exist any more when the next call sends the rest.
  l.pendingWrite.assign(bytes.substr(static_cast<size_t>(n)));
  l.pendingTotal = bytes.size();
  l.writeState = 1;
  return 0;
}

int TcpWrite(Channel& ch, const void* data, int size, bool overlapped) {
  LinePart& l = ch.line;
  if (l.lastResult.load() == E_DISCONNECTED) return -1;
  // Each inner call resumes the pending bytes for up to kOverlappedWaitMs per wait and returns 0
  // while some remain. The loop ends when writeState is cleared, by success or by failure, and
  // then the new record is sent.
  if (!overlapped && l.writeState == 1) {
    // A plain write after an outstanding one: the older bytes go first
    // (a TLS record begun must also be finished before another starts).
    int code = TcpWrite(ch, nullptr, 0, true);
    while (code == 0 && l.writeState == 1) code = TcpWrite(ch, nullptr, 0, true);
    if (code < 0) return -1;
  }
  const bool resume = overlapped && l.writeState == 1;
  // On a resume p points into pendingWrite, so that string must not change until the send is over
  // and the rest has been copied.
  const char* p = resume ? l.pendingWrite.data() : static_cast<const char*>(data);
  const size_t len = resume ? l.pendingWrite.size() : static_cast<size_t>(size);
  const int previous = KS_Sock_GetTimeout(l.sock, KS_SOCK_TIMEOUT_SEND);
  // WaitHandler reads this value whenever the send has to wait, which is how the limit takes
  // effect. The previous one is put back whatever the result.
  KS_Sock_SetTimeout(l.sock, KS_SOCK_TIMEOUT_SEND, overlapped ? kOverlappedWaitMs : -1);
  size_t sent = 0;
  int code = KS_Sock_SendEx(l.sock, p, len, &sent);
  KS_Sock_SetTimeout(l.sock, KS_SOCK_TIMEOUT_SEND, previous);
  if (code == E_OK) {
    if (!resume) return size;
    l.pendingWrite.clear();
    l.writeState = 0;
    return static_cast<int>(l.pendingTotal);
  }
  if (code == E_TIMEOUT && overlapped) {
    // Keep the rest: the next call goes on with it.
    std::string rest(p + sent, len - sent);
    // Set by the first call alone. Of 5000 bytes, 2000 may go out, then 1000, then 2000; the last
    // call still returns 5000.
    if (!resume) l.pendingTotal = len;
    l.pendingWrite = std::move(rest);
    l.writeState = 1;
    ch.SetError("WaitForSingleObject - Timeout", E_TIMEOUT);
    return 0;
  }
  // A plain write that times out also ends here. The unsent rest is discarded, so nothing is
  // resumed after a failure.
  ch.SetError("Send", code);
  l.lastResult = code;
  l.pendingWrite.clear();
  l.writeState = 0;
  return -1;
}

}  // namespace

Start LineStartRead(Channel& ch) {
  LinePart& l = ch.line;
  // A read that is pending, or data not yet fetched, is left as it is, so repeated selects do not
  // start a second reader or overwrite the buffer.
  if (l.readState != kReadIdle) return Start::Started;
  if (ch.IsSerial()) {
    // A zero wait picks up bytes that are already there. If there are none, the state becomes
    // pending and the select polls the device.
    ssize_t n = l.serial->Read(std::span<uint8_t>(l.buf.data(), l.buf.size()), 0);
    if (n > 0) {
      l.avail = static_cast<size_t>(n);
      l.readState = kReadAtOnce;
    } else if (n == 0) {
      l.readState = kReadPending;
    } else {
      ch.SetError("ReadFile", l.serial->LastError());
      SerialReset(l);
      return Start::Failed;
    }
    return Start::Started;
  }
  if (!StartReader(l)) {
    ch.SetError("ReadFile", ENOMEM);
    return Start::Failed;
  }
  l.readState = kReadPending;
  return Start::Started;
}

int LinePollFd(Channel& ch, bool* readyNow) {
  LinePart& l = ch.line;
  if (l.readState == kReadComplete || l.readState == kReadAtOnce) {
    *readyNow = true;
    return -1;
  }
  if (l.readState != kReadPending) return -1;
  // For TCP the read event is polled and not the socket, because the reader thread takes the data
  // from the socket.
  return ch.IsSerial() ? l.serial->Fd() : l.readEvent.PollFd();
}

Wake LineOnWake(Channel& ch, short revents) {
  LinePart& l = ch.line;
  if (l.readState != kReadPending) return Wake::Nothing;
  if (ch.IsSerial()) {
    ssize_t n = l.serial->Read(std::span<uint8_t>(l.buf.data(), l.buf.size()), 0);
    if (n > 0) {
      l.avail = static_cast<size_t>(n);
    } else if (n < 0) {
      // The failure counts as ready instead of failing the select, and the next read reports it.
      // Zero would mean no error, so EIO stands in for it.
      l.deferredError = l.serial->LastError() ? l.serial->LastError() : EIO;
    } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // A hang-up without data has to end the read, since poll would go on returning at once for
      // it.
      l.deferredError = EIO;
    } else {
      return Wake::Nothing;
    }
    l.readState = kReadComplete;
    return Wake::Ready;
  }
  // The event is set for a message and for a failure alike; TcpRead finds out which after joining
  // the reader.
  if (!l.readEvent.IsSet()) return Wake::Nothing;
  l.readState = kReadComplete;
  return Wake::Ready;
}

int LineRead(Channel& ch, void* buffer, int size) {
  return ch.IsSerial() ? SerialRead(ch, buffer, size) : TcpRead(ch, buffer, size);
}

int LineWrite(Channel& ch, const void* data, int size, bool overlapped) {
  return ch.IsSerial() ? SerialWrite(ch, data, size, overlapped) : TcpWrite(ch, data, size, overlapped);
}

int LineCancel(Channel& ch) {
  LinePart& l = ch.line;
  if (ch.IsSerial()) {
    // For a serial line both directions are dropped, including bytes already read ahead and the
    // rest of an overlapped write.
    l.serial->PurgeTx();
    l.pendingWrite.clear();
    l.writeState = 0;
    l.serial->PurgeRx();
    l.readState = kReadIdle;
    l.avail = 0;
    l.deferredError = 0;
  } else {
    // For TCP the reader is stopped, which can take one step of 250 ms. Unsent bytes stay pending
    // and go out with the next write.
    StopReader(l);
  }
  return 0;
}

int LineHandle(Channel& ch) {
  if (ch.IsSerial()) return ch.line.serial ? ch.line.serial->Fd() : -1;
  return ch.line.sock ? KS_Sock_GetNativeHandle(ch.line.sock) : -1;
}

void LineClose(Channel& ch) {
  LinePart& l = ch.line;
  if (ch.IsSerial()) {
    l.serial.reset();
    return;
  }
  // The reader uses the socket, so it has to be joined before the socket is disconnected and
  // freed.
  StopReader(l);
  // A message that arrived but was never read still belongs to the line and is freed here.
  if (l.readerMsg) {
    KS_SockMsg_Free(l.readerMsg);
    l.readerMsg = nullptr;
  }
  if (l.sock) {
    KS_Sock_Disconnect(l.sock);
    KS_Sock_Free(l.sock);
    l.sock = nullptr;
  }
}

}  // namespace commio

using namespace commio;

extern "C" int KOROpenCOM(const char* deviceName, int bufferSize, int protocol) {
  if (!deviceName || protocol < KOR_LINE_SERIAL || protocol > KOR_LINE_TLS) {
    errno = EINVAL;
    return -1;
  }
  ChannelPtr ch;
  try {
    ch = std::make_shared<Channel>();
    // A size of zero or less becomes 1, since an empty buffer could not take a single byte in the
    // select's read-ahead.
    ch->line.buf.resize(static_cast<size_t>(std::max(bufferSize, 1)));
    ch->line.device = deviceName;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  ch->kind = kKindLine;
  LinePart& l = ch->line;
  l.protocol = protocol;
  if (!l.readEvent.Valid()) return -1;
  if (protocol == KOR_LINE_SERIAL) {
    int err = 0;
    l.serial = korv::SerialPort::Open(korv::ComDevicePath(deviceName), true, &err);
    if (!l.serial) {
      errno = err ? err : EIO;
      return -1;
    }
  } else if (!OpenTcp(l, deviceName)) {
    // errno holds a socklib code in this case, not a system error number as for serial lines.
    return -1;
  }
  // Registered last, so other threads cannot reach a line that is not fully open. On the earlier
  // returns the record is simply released.
  return Register(std::move(ch));
}
