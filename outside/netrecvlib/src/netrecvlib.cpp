// The agent's receive thread: messages from other agents into TempAgent.
#include "netrecvlib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "envdata/network.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "korvmail/dbglog.h"
#include "korvmail/tempfile.h"

namespace {

// 16777216 bytes for one message, held in memory until stored; with 16 connections at once that is
// up to 256 MiB of text.
constexpr size_t kMaxMessage = 16u << 20;
constexpr int kConnectionMs = 60000;
constexpr int kMaxConnections = 16;

// The log is made on first use and shared by the listening thread and the workers; C++ makes that
// first construction thread-safe.
const korv::mail::DbgLog& Log() {
  static const korv::mail::DbgLog log("netrecv.log");
  return log;
}

// Does nothing without a text buffer, and cuts longer text to fit with its closing zero. The "%s"
// keeps percent signs in the text from being taken as formats.
void SetText(NETRECV_PARAM* p, const std::string& t) {
  if (!p || !p->text) return;
  std::snprintf(p->text, NETRECV_TEXT_SIZE, "%s", t.c_str());
}

std::string PeerText(const sockaddr_storage& a) {
  char buf[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (a.ss_family == AF_INET) {
    auto* s = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &s->sin_addr, buf, sizeof buf);
    port = ntohs(s->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* s = reinterpret_cast<const sockaddr_in6*>(&a);
    // The IPv6 listener sees IPv4 peers as mapped addresses; their last 4 of 16 bytes, from index
    // 12, are the IPv4 address, shown in its usual form.
    if (IN6_IS_ADDR_V4MAPPED(&s->sin6_addr)) ::inet_ntop(AF_INET, &s->sin6_addr.s6_addr[12], buf, sizeof buf);
    else ::inet_ntop(AF_INET6, &s->sin6_addr, buf, sizeof buf);
    port = ntohs(s->sin6_port);
  }
  return std::string(buf) + ":" + std::to_string(port);
}

// Constant time over the password's length.
bool BeginsWith(std::string_view line, std::string_view pw) {
  // The loop below indexes the line up to the password's length, so a shorter line has to leave
  // here.
  if (line.size() < pw.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < pw.size(); ++i)
    diff |= static_cast<unsigned char>(line[i] ^ pw[i]);
  return diff == 0;
}

// Removes the first line that begins with the password; false when none does.
bool StripPasswordLine(std::string& msg, const std::string& pw) {
  size_t pos = 0;
  while (pos < msg.size()) {
    size_t lf = msg.find('\n', pos);
    // The end includes the line feed, so erasing leaves no empty line: "a\npw\nb" with password
    // "pw" has pos 2 and end 5, and becomes "a\nb". A last line without a line feed ends with the
    // message.
    const size_t end = lf == std::string::npos ? msg.size() : lf + 1;
    std::string_view line(msg.data() + pos, end - pos);
    if (BeginsWith(line, pw)) {
      msg.erase(pos, end - pos);
      return true;
    }
    pos = end;
  }
  return false;
}

// write may take only part of the data, so it repeats from where it stopped. The fsync makes true
// mean that the content has reached the disk, not just the cache.
bool WriteSynced(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return ::fsync(fd) == 0;
}

// Stores the message durably as a .txt file of TempAgent; its path or "".
std::string Store(const std::string& msg) {
  auto folder = korv::mail::BoxFolder("TempAgent");
  if (!folder) {
    Log().Printf("TempAgent folder not set");
    return {};
  }
  // The content goes into this file first and gets its .txt name by rename after the sync, so an
  // unfinished message never carries that name.
  auto tmp = korv::mail::CreateUniqueFile(*folder, "NR");
  if (!tmp) {
    Log().Printf("Create File Error.Code[%d] Folder[%s]", errno, folder->c_str());
    return {};
  }
  const int fd = ::open(tmp->c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  const bool ok = fd >= 0 && WriteSynced(fd, msg);
  if (fd >= 0) ::close(fd);
  const std::string txt = korv::mail::ReplaceExtension(*tmp, ".txt");
  if (!ok || ::rename(tmp->c_str(), txt.c_str()) != 0) {
    Log().Printf("Write File Error.Code[%d] File[%s]", errno, tmp->c_str());
    ::unlink(tmp->c_str());
    return {};
  }
  // Syncing the file does not cover its directory entry; syncing the folder makes the rename last
  // too. This is best effort: the message counts as stored even if the folder cannot be opened.
  const int dfd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return txt;
}

void Refuse(int fd) {
  // Linger on with zero seconds makes close send a reset; NetMsgSend then gets ECONNRESET from
  // recv and returns 0.
  linger l{1, 0};  // close with a reset: the sender counts it not delivered
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// Owns fd and ends it on every path. The normal close is the sender's receipt, so it comes only
// after the message is read, its password line found and the file stored; every failure before
// that goes through Refuse.
void Serve(int fd, std::string peer) {
  std::string msg;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectionMs);
  char buf[65536];
  for (;;) {
    // Worked out anew each turn against one deadline, so a peer sending in small pieces gains no
    // time: after 45 s the next poll may wait only 15 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      Log().Printf("Receive Time Out. Peer[%s]", peer.c_str());
      Refuse(fd);
      return;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      Log().Printf("Receive Error.Code[%d] Peer[%s]", errno, peer.c_str());
      Refuse(fd);
      return;
    }
    if (n == 0) break;
    // Checked before appending, so the limit is never passed; a message of exactly 16777216 bytes
    // still fits.
    if (msg.size() + static_cast<size_t>(n) > kMaxMessage) {
      Log().Printf("Message Too Large. Peer[%s]", peer.c_str());
      Refuse(fd);
      return;
    }
    msg.append(buf, static_cast<size_t>(n));
  }
  std::string pw;
  const std::string dat = KorvServiceNetworkDatPath();
  // An empty password has to be refused here: BeginsWith finds an empty text at the start of any
  // line, so StripPasswordLine would accept any message that is not empty and delete its first
  // line.
  if (dat.empty() || !KorvAgentPassword(dat, pw) || pw.empty()) {
    Log().Printf("Message Refused : no agent password set. Peer[%s]", peer.c_str());
    Refuse(fd);
    return;
  }
  // The matching line is taken out before Store, so it does not end up in the file, and the logged
  // size is without it.
  if (!StripPasswordLine(msg, pw)) {
    Log().Printf("Message Refused : wrong or missing agent password. Peer[%s]", peer.c_str());
    Refuse(fd);
    return;
  }
  const std::string path = Store(msg);
  if (path.empty()) {
    Refuse(fd);
    return;
  }
  Log().Printf("Message Received. Peer[%s] File[%s] Size[%zu]", peer.c_str(), path.c_str(), msg.size());
  ::close(fd);
}

// Returns a listening socket that the caller closes. One IPv6 socket with V6ONLY off serves both
// families; if it cannot be made, bound or listened on, plain IPv4 is tried, and only that second
// failure reaches why.
int Listen(int port, std::string& why) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int off = 0, on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 32) == 0) return fd;
    ::close(fd);
  }
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = "socket() Error.Code[" + std::to_string(errno) + "]";
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 32) != 0) {
    // The text is built before close, which could overwrite errno.
    why = "bind() Error.Code[" + std::to_string(errno) + "] Port[" + std::to_string(port) + "]";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Thread entry: returns null after a stop and 1 when the event or the listening socket could not
// be set up. It accepts connections itself and hands each to a worker running Serve. param may be
// null; then the port comes from the settings and no status text is written.
extern "C" void* NetRecv_Thread(void* param) {
  auto* p = static_cast<NETRECV_PARAM*>(param);
  auto stop = korv::NamedEvent::Create(NETRECV_STOP_EVENT, true, false);
  if (!stop) {
    SetText(p, "Stop Event Open Error");
    Log().Printf("Event Open Error! Code[%d] Event[%s]", errno, NETRECV_STOP_EVENT);
    return reinterpret_cast<void*>(1);
  }
  // Zero means not given; a value outside 1 to 65535 also falls through to the configured port.
  int port = p && p->portSet ? p->port : 0;
  if (port <= 0 || port > 65535) {
    const std::string dat = KorvServiceNetworkDatPath();
    port = dat.empty() ? kKorvAgentDefaultPort : KorvAgentPort(dat);
  }
  std::string why;
  const int lfd = Listen(port, why);
  if (lfd < 0) {
    SetText(p, why);
    Log().Put(why);
    return reinterpret_cast<void*>(1);
  }
  SetText(p, "Listening. Port[" + std::to_string(port) + "]");
  Log().Printf("Receive Thread Start. Port[%d]", port);
  std::atomic<int> active{0};
  std::vector<std::thread> workers;
  for (;;) {
    // The stop event is looked at between short waits (no inotify instance spent on it).
    pollfd fds[1] = {{lfd, POLLIN, 0}};
    const int n = ::poll(fds, 1, 250);
    // Looked at before accept, so a connection arriving together with the stop is not taken on.
    if (stop->IsSet()) break;
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int cfd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (cfd < 0) continue;
    const std::string who = PeerText(peer);
    // Only this thread raises the count and workers only lower it, so the check and the increment
    // below need no lock to keep the limit.
    if (active.load() >= kMaxConnections) {
      Log().Printf("Too Many Connections. Peer[%s]", who.c_str());
      Refuse(cfd);
      continue;
    }
    ++active;
    // The worker gets its own copies of the socket and peer text but refers to active on this
    // function's stack, so every worker must be joined before the function returns.
    workers.emplace_back([cfd, who, &active] {
      Serve(cfd, who);
      --active;
    });
    // Ended workers stay in the list until joined, and destroying an unjoined std::thread ends the
    // process; hence the joins before clear.
    if (workers.size() > 64) {
      for (auto& w : workers) w.join();
      workers.clear();
    }
  }
  ::close(lfd);
  // Connections already accepted are finished, not cut off, so the stop can wait for their
  // remaining receive time.
  for (auto& w : workers) w.join();
  Log().Printf("Receive Thread End. Port[%d]", port);
  SetText(p, "Stopped");
  return nullptr;
}
