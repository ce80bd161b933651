// Socket input and output of the transfer connections: sending a reply or a
// command, reading with a time-out, and splitting the stream into lines.
// Every wait also watches the program's abort signal, so a connection that
// outlives the shutdown bounds ends at once.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "mailxfer/runtime.h"
#include "netrecv/door.h"

namespace korv::mxfer {

inline constexpr size_t kSockReadBuffer = 8200;
inline constexpr size_t kSockReadChunk = 8192;

struct SocketBlock {
  std::string serverName;  // SmtpServerName, or the server the client connects to
  std::string reserved;
  std::string peerAddr;    // numeric address of the other end
  int port = 0;
  int fd = -1;
  int ioTimeoutMs = 30000;
  int connectTimeoutMs = 60000;
  std::string buffer;  // bytes read; those from bufPos on are not handed out yet
  size_t bufPos = 0;
  // The last send or receive failed by its time-out (not an abort or an error).
  bool timedOut = false;
  // Why the session broke (the SMTP core's words), empty while it did not.
  std::string cause;
  // How the last complete line ended: CR LF (true) or a bare LF.
  bool lineEndCrLf = true;
  const LogTarget* log = nullptr;
  const StopSignal* abort = nullptr;
  // A served connection's place at its listening door: told of each
  // answer sent and each byte read; the door owns the descriptor.
  netrecv::Door::Link* door = nullptr;
};

std::unique_ptr<SocketBlock> SOCK_Initialize();
// Shuts the socket down both ways and closes it (once; a door's descriptor
// is left to the door to close).
void SOCK_Shutdown(SocketBlock& block);

// 1 written whole (sent = bytes), -1 failed or timed out, 0 wait failed.
int SOCK_SendData(SocketBlock& block, const char* data, size_t length, size_t& sent);
// 1 with received bytes (0 = the peer closed), -1 failed or timed out, 0 wait failed.
int SOCK_RecvData(SocketBlock& block, char* buffer, size_t size, size_t& received);
// 1 a complete line (or the last chunk of a long one), 0 the first size
// bytes of a line longer than size, -1 read failure or the peer closed. A
// line ends at LF or CR LF wherever the TCP segments part it; a bare CR is
// data. The line end is not stored; lineEndCrLf tells which of the two it
// was (the data of a mail ends only at CR LF "." CR LF).
int KorSmtp_Sock_ReceiveLine(SocketBlock& block, std::string& line, size_t size);

}  // namespace korv::mxfer
