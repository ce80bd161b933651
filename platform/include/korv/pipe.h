// Message pipes: named, record-oriented, one client at a time per server.
// Each pipe is a Unix SOCK_SEQPACKET socket under PipesDir(); a record sent
// is received whole or not at all. Every descriptor is pollable.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korv/sync.h"  // kInfinite

namespace korv {

enum class PipeStatus {
  Ok,
  NotFound,         // no server listens on the name
  Busy,             // the server exists but did not take us in time (instance busy)
  Timeout,          // nothing happened within the time-out
  BrokenPipe,       // the peer has gone (clean end of the connection)
  Truncated,        // the record was longer than the buffer; the rest is lost
  TooLarge,         // record too long to travel as one piece (see kPipeMaxRecordSize)
  AlreadyExists,    // a live server already owns the name
  AccessDenied,     // peer refused by the credential check
  InvalidArgument,  // empty record, bad name, object closed
  Failed,           // any other system error (see PipeError::code)
};

// A short English name of the status ("Ok", "BrokenPipe", ...).
const char* PipeStatusName(PipeStatus status);

// The last failure: status, the errno-style code and the failing system call
// ("connect", "send", "recvmsg", ...), so callers can log "function + code".
struct PipeError {
  PipeStatus status = PipeStatus::Ok;
  int code = 0;              // errno value (EPIPE for BrokenPipe, ETIMEDOUT for Timeout, ...)
  std::string function;      // empty when status is Ok
};

struct PeerCred {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  // The peer process holds the korvane group among its supplementary
  // groups (a connected pipe tells them; a member need not be one in the
  // user database, as with sg or setpriv).
  bool korvaneMember = false;
};

// Where refused peers of pipes, mailslots and activation windows are
// reported; default stderr. The hook may be called from any thread.
using PlatformLogHook = std::function<void(const std::string& line)>;
void SetPipeLogHook(PlatformLogHook hook);

// Default and largest record size. Records past the system's socket buffer
// limit (about 400 KiB with the default net.core.wmem_max) need root.
inline constexpr size_t kPipeDefaultRecordSize = 64 * 1024;
inline constexpr size_t kPipeMaxRecordSize = 1024 * 1024;

// One connected end of a pipe (server or client side). Closing it (or
// destroying it) disconnects; the server may then accept the next client.
class PipeConnection {
 public:
  ~PipeConnection();
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  // Sends one record, whole, or fails. Waits up to timeoutMs while the
  // peer's queue is full (Timeout: nothing was sent). Empty records are
  // refused (InvalidArgument): a zero-length read means the peer has gone.
  PipeStatus Send(std::span<const std::byte> record, uint32_t timeoutMs = kInfinite);
  PipeStatus Send(const void* data, size_t size, uint32_t timeoutMs = kInfinite);

  // Receives one record into buffer; *size gets its length. Waits up to
  // timeoutMs (0 = only what is already there). A record longer than the
  // buffer gives Truncated (*size = the bytes delivered; the rest is lost).
  // The peer closing gives BrokenPipe.
  PipeStatus Recv(std::span<std::byte> buffer, size_t* size, uint32_t timeoutMs = kInfinite);
  PipeStatus Recv(void* buffer, size_t capacity, size_t* size, uint32_t timeoutMs = kInfinite);

  // Length of the next record without taking it (Timeout when none is
  // waiting after timeoutMs; BrokenPipe when the peer has gone).
  PipeStatus PeekRecordSize(size_t* size, uint32_t timeoutMs = 0);

  // Readable when a record is waiting or the peer has gone.
  int Fd() const;
  bool IsOpen() const;
  void Close();
  bool IsServerSide() const;
  const std::string& Name() const;
  size_t RecordSize() const;  // largest record this connection sends/expects
  PeerCred PeerCredentials() const;
  // Client side: the server said at connection time that it answers each
  // record with a receipt of its own (PipeServer::SetSendsReceipts).
  bool PeerSendsReceipts() const;
  PipeError LastError() const;  // of the calling object; safe from any thread

  struct Impl;
  explicit PipeConnection(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The server end of one pipe name with one instance: at most one connected
// client at a time; others wait (PipeConnect keeps trying) until it is closed.
class PipeServer {
 public:
  // Binds and listens on the name. A stale socket file (no live server) is
  // replaced; a live server gives AlreadyExists. nullptr on failure, with
  // the reason in *error.
  static std::unique_ptr<PipeServer> Create(std::string_view name,
                                            size_t maxRecordSize = kPipeDefaultRecordSize,
                                            PipeError* error = nullptr);
  ~PipeServer();  // stops listening and removes the socket file
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Readable when a client waits to be accepted (poll it only while no
  // connection of this server is open).
  int ListenFd() const;

  // Takes the next allowed client, waiting up to timeoutMs. nullptr with
  // Timeout when none came, Busy while a connection of this server is still
  // open. Refused peers are disconnected and logged, never returned, so a
  // readable ListenFd may still end in Timeout (also when the waiting client
  // gave up). Vetting one client may take up to a quarter of a second.
  std::unique_ptr<PipeConnection> Accept(uint32_t timeoutMs, PipeError* error = nullptr);

  // True while a connection accepted by this server is open.
  bool HasClient() const;

  // Tells every client at connection time that this server answers each
  // record with a receipt (what the receipt is, is the protocol's); clients
  // see it in PeerSendsReceipts. Off by default.
  void SetSendsReceipts(bool on);

  // For a server that serves many clients at once from its own poll loop
  // (one slow or silent client must not hold up the others): takes every
  // client waiting now, and every earlier one whose hello has come since,
  // without waiting for any of them. Refused peers are disconnected and
  // logged; a client whose hello has not come within a quarter of a second
  // is dropped. Connections taken this way do not make the server busy;
  // Accept and this call are not mixed on one server.
  std::vector<std::unique_ptr<PipeConnection>> AcceptReady();
  // The accepted sockets whose hello has not come yet (poll them for input
  // and call AcceptReady when one is readable), and the earliest time
  // (MonotonicNs) at which AcceptReady drops one of them, 0 when none waits.
  std::vector<int> PendingFds() const;
  int64_t PendingDeadlineNs() const;

  const std::string& Name() const;
  size_t RecordSize() const;
  const std::string& Path() const;  // the socket file

  struct Impl;
 private:
  explicit PipeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Connects to the server of name, waiting up to timeoutMs while the server
// is busy with another client (or has not come to Accept yet). nullptr on
// failure with *error: NotFound (no server listens on the name: at once,
// or as soon as the server goes away during the wait), Busy (the server
// did not take us in time), AccessDenied (the server refused us, or it runs
// under an account that is not allowed). Even with timeoutMs 0 a free
// server gets a tenth of a second to answer.
// recordSize: the largest record this side will send (sizes the buffers).
// Pipe names, like mailslot names, match without regard to ASCII case.
std::unique_ptr<PipeConnection> PipeConnect(std::string_view name, uint32_t timeoutMs,
                                            PipeError* error = nullptr,
                                            size_t recordSize = kPipeDefaultRecordSize);

// PipeConnect without the wait for the server's answer: the hello is sent
// and the answer read when the connection is first used (Send, Recv,
// PeekRecordSize, RecordSize, PeerSendsReceipts), so that the caller's own
// work meanwhile overlaps the server's. A refusal, a drop or no answer in
// time then fails that first use (AccessDenied, Busy, NotFound) and closes
// the connection; it is not tried again.
std::unique_ptr<PipeConnection> PipeConnectAhead(std::string_view name, uint32_t timeoutMs,
                                                 PipeError* error = nullptr,
                                                 size_t recordSize = kPipeDefaultRecordSize);

// True when a live server listens on the name.
bool PipeExists(std::string_view name);

// Writes one line through the log hook (stderr when none is set).
void PipeLog(const std::string& line);

namespace detail {
// Shared by the socket-backed objects of this layer (pipes, mailslots,
// activation windows); not for callers.

struct SocketFileId {
  std::string path;
  unsigned long long dev = 0, ino = 0;
};

// Creates a socket of type (SOCK_SEQPACKET, SOCK_DGRAM) bound to dir/file,
// listening with backlog when backlog > 0. Under a lock on the folder: a
// file whose socket still answers gives AlreadyExists; a stale one is
// replaced. Mode 0660, group korvane when it exists. -1 on failure.
int BindNamedSocket(int type, const std::string& dir, const std::string& file, int backlog,
                    SocketFileId* id, PipeError* error);
// Removes the socket file when it is still the one we bound.
void RemoveSocketFile(const SocketFileId& id);
// connect() to a socket file (long paths handled); 0 or the errno value.
int ConnectNamedSocket(int fd, const std::string& path);
// poll() one descriptor until timeoutMs after startNs (kInfinite = no limit):
// >0 ready (revents in *revents), 0 time-out, -1 error (errno set).
int PollUntil(int fd, short events, uint32_t timeoutMs, int64_t startNs, short* revents = nullptr);
int64_t MonotonicNs();
// The file name for a name that matches without regard to ASCII case.
std::string FoldedFileName(std::string_view name);
// One datagram without waiting (flags added to MSG_DONTWAIT): its sender's
// credentials (SO_PASSCRED must be on) and address. Bytes, or -1 (errno).
struct DatagramInfo {
  size_t size = 0;        // the datagram's whole length
  bool truncated = false;
  bool hasCred = false;
  PeerCred cred;
  std::string from;       // the sender's sockaddr bytes (empty when unbound)
};
long RecvDatagram(int fd, void* buffer, size_t capacity, int flags, DatagramInfo* info);
bool PeerCredAllowed(const PeerCred& cred);
std::string PeerCredText(const PeerCred& cred);
void SetError(PipeError* error, PipeStatus status, int code, const char* function);
}  // namespace detail

}  // namespace korv
