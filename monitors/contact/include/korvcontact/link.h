// The two links to an input unit: TCP (optionally framed, see protocol.h)
// and a serial line (9600 8N1, DTR on, RTS off). Every wait also watches
// the service's stop descriptor, so no exchange outlives a stop; a stop
// reads as kLinkStopped. Results are LinkResult codes or byte counts.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "korvcontact/protocol.h"

namespace korv {
class SerialPort;
}

namespace korv::contact {

class TcpLink {
 public:
  // A link that is not yet connected (no socket).
  explicit TcpLink(int stopFd = -1);
  // A link over a socket that accept() gave (blocking).
  static std::unique_ptr<TcpLink> FromAccepted(int fd, std::string peerAddress, int stopFd);
  virtual ~TcpLink();
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // Creates the socket: false with LastError() set.
  bool Open();
  // Connects within connectTimeoutMs, then the link is non-blocking.
  bool Connect(const std::string& address, int port, int connectTimeoutMs = 20000);
  void Close();

  void SetFraming(bool framed) { framed_ = framed; }
  bool Framed() const { return framed_; }
  // Non-blocking: every receive waits at most TimeoutSeconds(); blocking:
  // without limit.
  void SetBlocking(bool blocking) { blocking_ = blocking; }
  bool Blocking() const { return blocking_; }
  void SetTimeoutSeconds(int s) { timeoutSec_ = s; }
  int TimeoutSeconds() const { return timeoutSec_; }
  // Keep-alive after 60 s, probes every 1 s: false with LastError() set.
  bool SetKeepAlive();

  // The whole text, in one frame when framed.
  int SendAll(std::string_view data);
  // Unframed: one read of up to kMaxFrameData bytes; framed: one data frame
  // (empty frames skipped). out gets the data.
  int Recv(std::string& out);
  // Exactly n bytes (binary protocol): n, or the result that cut it short.
  int RecvExact(uint8_t* buf, size_t n);

  int LastError() const { return lastError_; }
  int Fd() const { return fd_; }
  const std::string& PeerAddress() const { return peerAddress_; }
  const std::string& PeerName() const { return peerName_; }

 protected:
  // The primitive read: bytes (> 0), kLinkClosed, kLinkTimeout, kLinkStopped
  // or kLinkError. Replaced by the fuzz and unit tests' in-memory link.
  virtual int ReadSome(uint8_t* buf, size_t max);
  virtual int WriteAll(const uint8_t* data, size_t n);
  int lastError_ = 0;

 private:
  int WaitFor(short events, int timeoutMs);
  int RecvFramed(std::string& out);

  int fd_ = -1;
  int stopFd_;
  bool framed_ = false;
  bool blocking_ = true;
  int timeoutSec_ = 1;
  std::string peerAddress_, peerName_;
};

// One reply of the binary protocol (the switch-state request sent first
// unless a further reply is awaited): 0 with status, length and data byte
// in out, a BinResult, or kLinkStopped.
int BinaryExchange(TcpLink& link, bool sendRequest, uint8_t out[3]);

class SerialLink {
 public:
  explicit SerialLink(int stopFd = -1);
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Opens "COM<n>" (through the product's device map) and sets the line up:
  // false with LastError() set.
  bool Open(int comNumber);
  void Close();

  // Seconds each byte may take; 0 waits without limit.
  void SetTimeoutSeconds(int s) { timeoutSec_ = s; }
  int TimeoutSeconds() const { return timeoutSec_; }

  // Clears what waits to be sent, then writes all of data.
  int Send(std::string_view data);
  // Reads byte by byte up to n bytes or a CR LF line end: a line of at
  // least 3 bytes (CR included) comes back with its line end, shorter ones
  // are dropped. A time-out clears the port both ways.
  int Read(size_t n, std::string& out);

  int LastError() const { return lastError_; }
  korv::SerialPort* Port() const { return port_; }

 private:
  int ReadByte(uint8_t& c);

  int channel_ = -1;
  korv::SerialPort* port_ = nullptr;
  int stopFd_;
  int timeoutSec_ = 0;
  int lastError_ = 0;
};

}  // namespace korv::contact
