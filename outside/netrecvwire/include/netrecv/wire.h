// The catcher wire as the receivers read it (the agent's receive thread and
// the desktop agent's receiver): a message is every byte the peer sends
// before it closes its sending side; the peer counts it delivered only when
// we close normally, so a refusal closes with a reset.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace korv::netrecv {

inline constexpr size_t kMaxMessage = 16u << 20;
inline constexpr int kConnectionMs = 60000;

// Collects one message; fed the received chunks, then an empty one at the
// sender's close.
class Framer {
 public:
  enum class State { More, Done, TooLarge };
  explicit Framer(size_t max = kMaxMessage) : max_(max) {}
  State Feed(const char* data, size_t n);
  State state() const { return state_; }
  std::string& Message() { return msg_; }

 private:
  size_t max_;
  State state_ = State::More;
  std::string msg_;
};

enum class RecvResult { Ok, TimedOut, Error, TooLarge, Silent };
// Reads one message from the connected socket within timeoutMs overall.
RecvResult ReceiveMessage(int fd, std::string& out, size_t max = kMaxMessage, int timeoutMs = kConnectionMs);

// What one connection may hold: its first bytes within firstBytesMs (Silent
// otherwise; < 0 for no such bound), the whole message within wholeMs.
struct RecvBounds {
  size_t max = kMaxMessage;
  int firstBytesMs = -1;
  int wholeMs = kConnectionMs;
};
// As above; *spoke is set once the first bytes have arrived.
RecvResult ReceiveMessage(int fd, std::string& out, const RecvBounds& bounds, std::atomic<bool>* spoke);

// Removes the agent password line where senders put it: the message's first
// line, the first line after the header's empty line, or its last line. The
// line must be the password exactly (LF or CR LF ended, compared in constant
// time); a line that merely begins with it, or stands elsewhere, is content.
// False when no such line is there or pw is empty.
bool TakeAgentPasswordLine(std::string& msg, std::string_view pw);
// Removes the message's last line when it is exactly the password (LF or
// CR LF ended), as the desktop requests carry it; false otherwise. Content
// lines that merely begin with the password text are never taken for it.
bool StripTrailingPasswordLine(std::string& msg, std::string_view pw);

// "address:port" of a peer for logs; the bare address (IPv4-mapped IPv6 as
// IPv4) for allow-lists.
std::string PeerText(const sockaddr_storage& a);
std::string PeerAddress(const sockaddr_storage& a);

// Closes with a reset: the sender counts the message not delivered.
void Refuse(int fd);

// A refusal that says why: the line "refused: <reason>" goes ahead of the
// reset, so the sender can name the cause (the sender may close once it has
// the line; bytes from us always mean a refusal). kReasonPassword for a wrong
// or missing password.
inline constexpr std::string_view kRefusalPrefix = "refused: ";
inline constexpr std::string_view kReasonPassword = "password";
void RefuseWith(int fd, std::string_view reason);

// A listening socket on every address (IPv6 with IPv4 mapped, else IPv4);
// -1 with the reason in why and errno.
int Listen(int port, std::string& why);

}  // namespace korv::netrecv
