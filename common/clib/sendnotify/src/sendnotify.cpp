// Sends a message file to the message catchers of a "+"-joined address list
// over TCP: connect, send the file, half-close, and count it delivered when
// the peer has read everything and closed its side.
#include "sendnotify.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "envdata/network.h"
#include "iplib.h"
#include "korv/codec.h"

namespace {

constexpr int kDefaultCatcherPort = 35000;
constexpr int kDefaultDeskAgentPort = 39000;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kAnswerTimeoutMs = 5000;

int WaitFd(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  return n;
}

// One catcher: connect, send everything, half-close, then wait until the
// peer has closed its side (it has read the whole message). The outcome as
// KORMSENDN_*.
int DeliverTo(const std::string& host, int port, const std::string& data) {
  int sock = -1;
  if (KorvIP_SOCK_Connect(&sock, 1, host.c_str(), port, kConnectTimeoutMs, nullptr, nullptr) != 1) {
    switch (KorvGetLastError()) {
      case 10061:  // connection refused
        return KORMSENDN_NO_LISTENER;
      case 10051:  // network unreachable
      case 10065:  // host unreachable
        return KORMSENDN_UNREACHABLE;
      default:
        return KORMSENDN_UNANSWERED;
    }
  }
  int outcome = KORMSENDN_DELIVERED;
  size_t done = 0;
  while (outcome == KORMSENDN_DELIVERED && done < data.size()) {
    if (WaitFd(sock, POLLOUT, kAnswerTimeoutMs) <= 0) {
      outcome = KORMSENDN_UNANSWERED;
      break;
    }
    ssize_t n = ::send(sock, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) outcome = KORMSENDN_REFUSED;
    else done += static_cast<size_t>(n);
  }
  if (outcome == KORMSENDN_DELIVERED && ::shutdown(sock, SHUT_WR) != 0) outcome = KORMSENDN_REFUSED;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  while (outcome == KORMSENDN_DELIVERED) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || WaitFd(sock, POLLIN, static_cast<int>(left)) <= 0) {
      outcome = KORMSENDN_UNANSWERED;
      break;
    }
    char buf[512];
    ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n == 0) break;  // orderly close: delivered
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) outcome = KORMSENDN_REFUSED;  // a reset: the catcher read it and said no
  }
  ::close(sock);
  return outcome;
}

int Send(const char* addr, const char* file, int broadcast, const char* port, int defaultPort,
         const std::string* passwordLine, int* why = nullptr) {
  if (why) *why = KORMSENDN_UNANSWERED;
  if (!addr || !*addr || !file || !*file) return -1;
  int portNo = defaultPort;
  // "NULL" stands for the catcher's usual port.
  if (port && *port && std::string_view(port) != "NULL") {
    char* end = nullptr;
    long v = std::strtol(port, &end, 10);
    if (!end || *end != '\0' || v <= 0 || v > 65535) return -1;
    portNo = static_cast<int>(v);
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return -1;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (passwordLine) {
    if (!data.empty() && data.back() != '\n') data += '\n';
    data += *passwordLine;
  }
  if (!KorvIP_SOCK_Startup(0, nullptr)) return -1;
  std::string all(addr);
  bool delivered = false, tried = false;
  size_t pos = 0;
  for (;;) {
    size_t plus = all.find('+', pos);
    std::string host = all.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!host.empty()) {
      const int outcome = DeliverTo(host, portNo, data);
      // What an answering catcher said outweighs silence elsewhere.
      auto rank = [](int o) { return o == KORMSENDN_DELIVERED ? 2 : o == KORMSENDN_REFUSED ? 1 : 0; };
      if (why && (!tried || rank(outcome) >= rank(*why))) *why = outcome;
      tried = true;
      if (outcome == KORMSENDN_DELIVERED) {
        delivered = true;
        if (!broadcast) break;
      }
    }
    if (plus == std::string::npos) break;
    pos = plus + 1;
  }
  KorvIP_SOCK_Cleanup();
  if (!delivered) return 1;
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return 0;
}

}  // namespace

extern "C" int KormSendn_To_MessCatch(const char* addr, const char* file, int broadcast, int /*flag*/, const char* port) {
  return Send(addr, file, broadcast, port, kDefaultCatcherPort, nullptr);
}

extern "C" int KormSendn_To_MessCatchWhy(const char* addr, const char* file, const char* port, int* why) {
  int outcome = KORMSENDN_UNANSWERED;
  const int r = Send(addr, file, 0, port, kDefaultCatcherPort, nullptr, &outcome);
  if (why) *why = r < 0 ? -1 : outcome;
  return r;
}

extern "C" int KormSendn_To_DeskAgent(const char* addr, const char* file, int broadcast, const char* port) {
  const std::string dat = KorvServiceNetworkDatPath();
  std::string pw;
  if (dat.empty() || !KorvAgentPassword(dat, pw) || pw.empty()) return -1;
  // The stored form is CP932, as the agent messages carry it.
  const std::string line = korv::codec::Utf8ToCp932(pw) + "\n";
  return Send(addr, file, broadcast, port, kDefaultDeskAgentPort, &line);
}
