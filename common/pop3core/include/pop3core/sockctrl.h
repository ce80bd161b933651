// CSockCtrl: the connection of the POP3 core over socklib (plain or TLS),
// whole commands out, CR LF lines in, each line bounded.
//
// Two builds: Build::Recv (pop3recv) lets socklib wait by itself and answers
// 0 or -1; Build::Mdn (mdnmonsvc) gives socklib a wait handler that also
// watches the thread stop descriptor, so a stop ends a pending connect or
// read at once with 1016, and answers 0 or a code of the shared table.
// Either way LastCode() holds the code of the last failure (1020 when the
// server certificate was refused, 1201 when the name does not resolve) and
// Cause() says it in words.
//
// Every reply has a deadline for the whole of it, however the server
// trickles it: BeginReply starts it at the I/O time (recvTimeoutMs); a
// multi-line answer gets the I/O time again for each kGrantBytes that
// arrive, so a long mail is read at any rate above kGrantBytes per I/O time
// and a server sending less is no longer than that I/O time idle in it. At
// the deadline the read ends with 1006.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>


typedef struct KS_SOCK KS_SOCK;

namespace korv::pop3 {

enum class Build { Recv, Mdn };

// A reply line (status, listing) longer than this ends the read with 1200:
// a server cannot make the client buffer without bound. The lines of a
// mail have no bound: they are read in pieces (ReceivePiece).
inline constexpr size_t kMaxLineBytes = 1 << 20;
inline constexpr size_t kGrantBytes = 64 * 1024;

struct SockOptions {
  Build build = Build::Recv;
  std::string host;
  int port = 110;
  int termFd = -1;  // readable once the thread is to stop (Mdn build)
  int connectTimeoutMs = 60000;  // 0: 60000
  int recvTimeoutMs = 60000;     // 0: 60000; also the send time-out
  bool tls = false;
  bool verify = true;
  bool ipv6 = false;  // ask the resolver for IPv6 addresses too
  // Where the connection's own lines go (none when empty).
  std::function<void(const std::string& line)> logLine;
  bool libraryLines = true;  // socklib's own lines go to logLine too
  const char* codeTag = "KSC";  // how failure lines mark a library code
  size_t maxLineBytes = kMaxLineBytes;
};

class CSockCtrl {
 public:
  explicit CSockCtrl(SockOptions o);
  ~CSockCtrl();
  CSockCtrl(const CSockCtrl&) = delete;
  CSockCtrl& operator=(const CSockCtrl&) = delete;

  int Connect();
  // Starts the deadline of the next reply: what answers; "the greeting"
  // or a command's name, for Cause().
  void BeginReply(std::string what);
  void Shutdown();
  int SendData(std::string_view data);
  // The next line without its CR LF (at most maxLineBytes).
  int ReceiveLine(std::string& line);
  // The next piece of a line, at most max bytes (max > 0), without its CR
  // LF; complete is set when the piece ends its line. A line of any length
  // arrives this way while the buffer holds little more than max.
  int ReceivePiece(std::string& piece, size_t max, bool* complete);
  int DoHandshake();

  int LastCode() const { return last_; }
  // The last failure in words (printable ASCII), empty while none.
  const std::string& Cause() const { return cause_; }
  // A log line through the configured sink.
  void Logf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  bool Connected() const { return sock_ != nullptr; }
  const SockOptions& Options() const { return o_; }

 private:
  int Fail(int code);
  int ReceiveData();
  int ConnectAddresses();

  SockOptions o_;
  KS_SOCK* sock_ = nullptr;
  std::string buf_;
  size_t start_ = 0;  // first byte not yet returned
  size_t scan_ = 0;   // where the search for CR LF goes on
  int last_ = 0;
  std::string numericHost_;
  std::string cause_;
  std::string what_ = "a reply";
  std::chrono::steady_clock::time_point until_{};
  size_t granted_ = 0;  // bytes of this reply read since its last grant
  bool begun_ = false;  // bytes of this reply have come

};

// Name of a code of the shared table for log lines ("E_TIMEOUT"), "?" when unknown.
const char* CodeName(int code);

}  // namespace korv::pop3
