/*
 * Plays the unit's side of the line on one worker thread, which each factory starts last. Run
 * obtains the connection, Serve cuts the incoming bytes into requests, and HandleText or
 * HandleBinary records each request and writes the answer. Two locks join the test's threads to
 * it: mu_ covers the recorded requests, the inputs and the selected channel, while writeMu_ keeps
 * messages whole and orders writing against closing. conn_ is -1 while nothing is connected, and a
 * byte in the wake pipe makes a waiting poll return early.
 */
#include "contactsim/contactsim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "korv/serial.h"

namespace contactsim {

namespace {

// send is used for its MSG_NOSIGNAL flag, so a peer that has gone gives false instead of SIGPIPE.
// A pty master is no socket: send fails there with ENOTSOCK and plain write takes over.
bool WriteAllFd(int fd, const std::string& b) {
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t w = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) {
      const ssize_t x = ::write(fd, b.data() + done, b.size() - done);
      if (x <= 0) return false;
      done += static_cast<size_t>(x);
      continue;
    }
    if (w <= 0) {
      if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// The header is four zero bytes and the data length, high byte first: 300 bytes of data give 01 2C
// at offsets 4 and 5. The length has two bytes, so data must stay below 65536 bytes.
std::string Frame(const std::string& data) {
  std::string f(6, '\0');
  f[4] = static_cast<char>((data.size() >> 8) & 0xff);
  f[5] = static_cast<char>(data.size() & 0xff);
  return f + data;
}

}  // namespace

Table TextUnit(bool framed) {
  Table t;
  t.framed = framed;
  t.replies = {{"S", "G0\r\n"}, {"R", "I{I}\r\n"}};
  for (char c : std::string("123456789abcdef")) t.replies[std::string("t") + c] = "A";
  return t;
}

// Returns null when bind, listen or the pipe fails; the destructor then closes whatever was
// opened. The thread starts last because Run uses the descriptors without a lock.
std::unique_ptr<UnitSim> UnitSim::Listen(Table table, const std::string& address, int port) {
  std::unique_ptr<UnitSim> s(new UnitSim);
  s->table_ = std::move(table);
  s->listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(s->listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (::bind(s->listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s->listen_, 5) != 0)
    return nullptr;
  socklen_t len = sizeof sa;
  ::getsockname(s->listen_, reinterpret_cast<sockaddr*>(&sa), &len);
  s->port_ = ntohs(sa.sin_port);
  if (::pipe2(s->wake_, O_CLOEXEC) != 0) return nullptr;
  s->thread_ = std::thread([p = s.get()] { p->Run(); });
  return s;
}

std::unique_ptr<UnitSim> UnitSim::Connect(Table table, const std::string& source, int port,
                                          const std::string& target) {
  std::unique_ptr<UnitSim> s(new UnitSim);
  s->table_ = std::move(table);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &src.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    ::close(fd);
    return nullptr;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, target.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return nullptr;
  }
  s->conn_ = fd;
  s->connections_ = 1;
  if (::pipe2(s->wake_, O_CLOEXEC) != 0) return nullptr;
  s->thread_ = std::thread([p = s.get()] { p->Run(); });
  return s;
}

std::unique_ptr<UnitSim> UnitSim::OnPty(Table table) {
  std::unique_ptr<UnitSim> s(new UnitSim);
  s->table_ = std::move(table);
  s->table_.framed = false;
  s->pty_ = korv::PtyPair::Create(true);
  if (!s->pty_) return nullptr;
  // The descriptor stays with pty_, which is why each close of conn_ first tests pty_.
  s->conn_ = s->pty_->MasterFd();
  if (::pipe2(s->wake_, O_CLOEXEC) != 0) return nullptr;
  s->thread_ = std::thread([p = s.get()] { p->Run(); });
  return s;
}

UnitSim::~UnitSim() {
  // The order matters: stop_ is set before the wake byte so that the woken thread sees it, and the
  // join comes before the closes because the thread still polls these descriptors.
  stop_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  if (!pty_ && conn_ >= 0) ::close(conn_);
  if (listen_ >= 0) ::close(listen_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

std::string UnitSim::SlavePath() const { return pty_ ? pty_->SlavePath() : std::string(); }

void UnitSim::SetInputs(int channel, uint16_t value) {
  std::lock_guard<std::mutex> l(mu_);
  if (channel >= 0 && channel < 9) inputs_[channel] = value;
}

bool UnitSim::Write(const std::string& bytes) {
  std::lock_guard<std::mutex> l(writeMu_);
  const int fd = conn_;
  return fd >= 0 && WriteAllFd(fd, bytes);
}

bool UnitSim::Report(int channel, uint16_t value, bool oneDigit) {
  char line[16];
  if (oneDigit) std::snprintf(line, sizeof line, "Z%X\r\n", value & 15);
  else std::snprintf(line, sizeof line, "Z%04X\r\n", value);
  std::string text = line;
  // Channel 3 with value 0x2A gives "2Z002A", or "2ZA" with oneDigit.
  if (channel > 0) text = std::to_string(channel - 1) + text;
  return Write(table_.framed ? Frame(text) : text);
}

bool UnitSim::SendRaw(const std::string& bytes) { return Write(bytes); }

void UnitSim::CloseConnection() {
  std::lock_guard<std::mutex> l(writeMu_);
  // Taking the descriptor out of conn_ tells Serve to leave its loop and not to close it again. A
  // listening unit can then accept the next client; the other two kinds are finished, since Run
  // serves them once.
  const int fd = conn_.exchange(-1);
  if (fd >= 0 && !pty_) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  (void)!::write(wake_[1], "x", 1);
}

std::vector<std::string> UnitSim::Requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

int UnitSim::CountRequests(const std::string& req) const {
  std::lock_guard<std::mutex> l(mu_);
  int n = 0;
  for (const auto& r : requests_) n += r == req;
  return n;
}

// requests_ is never cleared, so count includes earlier requests: to wait for one more, ask for
// the old count plus one. The last check catches a request that came during the final sleep.
bool UnitSim::WaitRequests(const std::string& req, int count, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (CountRequests(req) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return CountRequests(req) >= count;
}

bool UnitSim::WaitClosed(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (conn_ < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return conn_ < 0;
}

std::string UnitSim::Expand(const std::string& reply) const {
  std::string out = reply;
  uint16_t v;
  {
    std::lock_guard<std::mutex> l(mu_);
    v = inputs_[selected_];
  }
  char four[8], one[4];
  std::snprintf(four, sizeof four, "%04X", v);
  std::snprintf(one, sizeof one, "%X", v & 15);
  // The loops end because hex digits never form a new marker. With inputs 0x012F, "I{I}" becomes
  // "I012F" and "{i}" becomes "F".
  for (size_t p; (p = out.find("{I}")) != std::string::npos;) out.replace(p, 3, four);
  for (size_t p; (p = out.find("{i}")) != std::string::npos;) out.replace(p, 3, one);
  return out;
}

// Requests have no separator; the first character gives the length. "S$ICHNN2t" yields "S" and
// "$ICHNN2", and the lone "t" stays in buf for the next call.
void UnitSim::HandleText(std::string& buf) {
  while (!buf.empty()) {
    size_t n = 1;
    const char c = buf[0];
    if (c == '$') {
      if (buf.size() < 7) return;
      n = 7;
    } else if (c == 't' || c == 'T') {
      if (buf.size() < 2) return;
      n = 2;
    }
    const std::string req = buf.substr(0, n);
    buf.erase(0, n);
    {
      std::lock_guard<std::mutex> l(mu_);
      requests_.push_back(req);
      // "$ICHNN2" selects index 3, as index 0 is the channel without a digit. The choice holds
      // until the next such request, even across connections.
      if (req.rfind("$ICHNN", 0) == 0 && req.size() == 7 && req[6] >= '0' && req[6] <= '7')
        selected_ = req[6] - '0' + 1;
    }
    if (silent_) continue;
    const auto it = table_.replies.find(req);
    if (it == table_.replies.end()) continue;
    const std::string reply = Expand(it->second);
    Write(table_.framed ? Frame(reply) : reply);
  }
}

void UnitSim::HandleBinary(std::string& buf) {
  while (buf.size() >= 3) {
    const std::string req = buf.substr(0, 3);
    buf.erase(0, 3);
    {
      std::lock_guard<std::mutex> l(mu_);
      // The explicit length keeps the final zero byte in the comparison. A bad request is recorded
      // as such but answered like a good one.
      requests_.push_back(req == std::string("\x30\x01\x00", 3) ? "switch" : "bad");
    }
    if (silent_) continue;
    std::string reply;
    if (table_.binaryReplies.empty()) {
      std::lock_guard<std::mutex> l(mu_);
      reply = std::string("\x60\x01", 2) + static_cast<char>(inputs_[0] & 0xff);
    } else {
      // The index is clamped to the last row and is not reset when a monitor reconnects: two rows
      // are sent as first, second, second.
      reply = table_.binaryReplies[std::min(binaryIndex_, table_.binaryReplies.size() - 1)];
      ++binaryIndex_;
    }
    Write(reply);
  }
}

void UnitSim::Serve(int fd) {
  std::string buf, pending;
  while (!stop_ && conn_ == fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, 200) < 0 && errno != EINTR) break;
    if (p[1].revents & POLLIN) {
      char x[16];
      (void)!::read(wake_[0], x, sizeof x);
      continue;
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char data[2048];
    const ssize_t n = ::read(fd, data, sizeof data);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (pty_) continue;  // the monitor closed the port: wait for the next open
      break;
    }
    pending.append(data, static_cast<size_t>(n));
    if (table_.framed) {
      // Take whole frames; their data are one request each.
      while (pending.size() >= 6) {
        const size_t len = (static_cast<unsigned char>(pending[4]) << 8) | static_cast<unsigned char>(pending[5]);
        if (pending.size() < 6 + len) break;
        std::string one = pending.substr(6, len);
        pending.erase(0, 6 + len);
        HandleText(one);
      }
    } else {
      buf += pending;
      pending.clear();
      if (table_.binary) HandleBinary(buf);
      else HandleText(buf);
    }
  }
  std::lock_guard<std::mutex> l(writeMu_);
  // Close only if conn_ still holds fd. Otherwise CloseConnection has taken and closed it, and a
  // second close could hit a reused number.
  int expected = fd;
  if (!pty_ && conn_.compare_exchange_strong(expected, -1)) ::close(fd);
}

// One connection is served at a time: a further client waits in the listen backlog until Serve
// returns.
void UnitSim::Run() {
  if (listen_ < 0) {
    const int fd = conn_;
    if (fd >= 0) Serve(fd);
    return;
  }
  while (!stop_) {
    pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, 200) < 0 && errno != EINTR) return;
    if (p[1].revents & POLLIN) {
      char x[16];
      (void)!::read(wake_[0], x, sizeof x);
      continue;
    }
    if (!(p[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    conn_ = fd;
    Serve(fd);
  }
}

}  // namespace contactsim
