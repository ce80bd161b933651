// Sends a message file to the message catchers of a "+"-joined address list
// over TCP: connect, send the file, half-close, and count it delivered when
// the peer has read everything and closed its side.
#include "sendnotify.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include "logcore.h"
#include "netrecv/wire.h"

namespace {

constexpr int kDefaultCatcherPort = 35000;
constexpr int kDefaultDeskAgentPort = 39000;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kAnswerTimeoutMs = 5000;
constexpr size_t kMaxReply = 512;  // of a catcher's refusal line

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
// KORMSENDN_*; a catcher that refuses may say why in a line ahead of its
// close, kept in reply.
int DeliverTo(const std::string& host, int port, const std::string& data, std::string& reply) {
  reply.clear();
  int sock = -1;
  if (KorvIP_SOCK_Connect(&sock, 1, host.c_str(), port, kConnectTimeoutMs, nullptr, nullptr) != 1) {
    switch (KorvGetLastError()) {
      case KORVIP_WSAHOST_NOT_FOUND:
      case KORVIP_WSATRY_AGAIN:
      case KORVIP_WSANO_RECOVERY:
        return KORMSENDN_UNRESOLVED;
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
      outcome = reply.empty() ? KORMSENDN_UNANSWERED : KORMSENDN_REFUSED;
      break;
    }
    char buf[512];
    ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n == 0) {
      // An orderly close: delivered, unless the catcher said something first.
      if (!reply.empty()) outcome = KORMSENDN_REFUSED;
      break;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) {
      outcome = KORMSENDN_REFUSED;  // a reset: the catcher read it and said no
      break;
    }
    if (reply.size() < kMaxReply) reply.append(buf, std::min(static_cast<size_t>(n), kMaxReply - reply.size()));
    // The catcher's line is whole: it refused, nothing more will come.
    if (reply.find('\n') != std::string::npos || reply.size() >= kMaxReply) {
      outcome = KORMSENDN_REFUSED;
      break;
    }
  }
  ::close(sock);
  // One line of text is all a reply may be.
  const size_t eol = reply.find_first_of("\r\n");
  if (eol != std::string::npos) reply.resize(eol);
  if (outcome == KORMSENDN_REFUSED && reply.rfind(std::string(korv::netrecv::kRefusalPrefix) +
                                                      std::string(korv::netrecv::kReasonPassword), 0) == 0)
    outcome = KORMSENDN_PASSWORD;
  if (outcome != KORMSENDN_REFUSED && outcome != KORMSENDN_PASSWORD) reply.clear();
  return outcome;
}

int Send(const char* addr, const char* file, int broadcast, const char* port, int defaultPort,
         const std::string* passwordLine, KormSendn_EachFn each, void* ctx) {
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
  bool delivered = false;
  size_t pos = 0;
  for (;;) {
    size_t plus = all.find('+', pos);
    const std::string dest = all.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
    std::string host = dest;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!host.empty()) {
      std::string reply;
      const int outcome = DeliverTo(host, portNo, data, reply);
      if (each) each(ctx, dest.c_str(), outcome, reply.c_str());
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

int DeskAgentSend(const char* addr, const char* file, int broadcast, const char* port, KormSendn_EachFn each,
                  void* ctx) {
  const std::string dat = KorvServiceNetworkDatPath();
  std::string pw;
  if (dat.empty() || !KorvAgentPassword(dat, pw) || pw.empty()) {
    // Nothing goes: each destination is told why.
    if (each && addr && file && *file)
      for (size_t pos = 0; *addr;) {
        const std::string all(addr);
        const size_t plus = all.find('+', pos);
        const std::string dest = all.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
        if (!dest.empty()) each(ctx, dest.c_str(), KORMSENDN_NO_PASSWORD, "");
        if (plus == std::string::npos) break;
        pos = plus + 1;
      }
    return -1;
  }
  // The stored form is CP932, as the agent messages carry it (a character
  // CP932 lacks as the mark, as the catcher's side stores it too).
  const std::string line = korv::codec::TextToCp932(pw) + "\n";
  return Send(addr, file, broadcast, port, kDefaultDeskAgentPort, &line, each, ctx);
}

}  // namespace

extern "C" int KormSendn_To_MessCatch(const char* addr, const char* file, int broadcast, int /*flag*/, const char* port) {
  return Send(addr, file, broadcast, port, kDefaultCatcherPort, nullptr, nullptr, nullptr);
}

extern "C" int KormSendn_To_MessCatchWhy(const char* addr, const char* file, const char* port, int* why) {
  // Over several addresses a catcher's answer counts before silence; the
  // alive check knows only the first five outcomes.
  struct Best {
    int why = KORMSENDN_UNANSWERED;
    bool tried = false;
  } best;
  auto each = [](void* c, const char*, int outcome, const char*) {
    auto& b = *static_cast<Best*>(c);
    if (outcome == KORMSENDN_PASSWORD) outcome = KORMSENDN_REFUSED;
    if (outcome == KORMSENDN_UNRESOLVED) outcome = KORMSENDN_UNANSWERED;
    auto rank = [](int o) { return o == KORMSENDN_DELIVERED ? 2 : o == KORMSENDN_REFUSED ? 1 : 0; };
    if (!b.tried || rank(outcome) >= rank(b.why)) b.why = outcome;
    b.tried = true;
  };
  const int r = Send(addr, file, 0, port, kDefaultCatcherPort, nullptr, each, &best);
  if (why) *why = r < 0 ? -1 : best.why;
  return r;
}

extern "C" int KormSendn_To_DeskAgent(const char* addr, const char* file, int broadcast, const char* port) {
  return DeskAgentSend(addr, file, broadcast, port, nullptr, nullptr);
}

extern "C" int KormSendn_To_Each(const char* addr, const char* file, int broadcast, const char* port, int desk,
                                 KormSendn_EachFn each, void* ctx) {
  return desk ? DeskAgentSend(addr, file, broadcast, port, each, ctx)
              : Send(addr, file, broadcast, port, kDefaultCatcherPort, nullptr, each, ctx);
}

extern "C" const char* KormSendn_OutcomeText(int outcome) {
  switch (outcome) {
    case KORMSENDN_DELIVERED: return "届きました";
    case KORMSENDN_NO_LISTENER: return "接続を拒否されました";
    case KORMSENDN_UNREACHABLE: return "相手に到達できません";
    case KORMSENDN_UNANSWERED: return "時間内に応答がありません";
    case KORMSENDN_REFUSED: return "受け付けを拒否されました";
    case KORMSENDN_UNRESOLVED: return "名前解決できません";
    case KORMSENDN_PASSWORD: return "パスワードを拒否されました";
    case KORMSENDN_NO_PASSWORD: return "この装置のエージェントパスワードが設定されていないため送信していません";
    default: return "送信できませんでした";
  }
}

std::string KormSendn_Cause(int outcome, const std::string& reply) {
  std::string cause = KormSendn_OutcomeText(outcome);
  // The catcher's reply beside the cause, unless it is the cause itself.
  std::string said = reply;
  if (said.rfind(korv::netrecv::kRefusalPrefix, 0) == 0) said.erase(0, korv::netrecv::kRefusalPrefix.size());
  if (!said.empty() && outcome != KORMSENDN_PASSWORD) cause += ": " + said;
  return cause;
}

std::string KormSendn_NotReachedLine(const std::string& head, const std::string& medium, const std::string& dest,
                                     int outcome, const std::string& reply) {
  return (head.empty() ? std::string() : head + " ") + medium + "[" + dest + "]への通知が失敗しました。(" +
         KormSendn_Cause(outcome, reply) + ")";
}

void KormSendn_LogNotReached(const std::string& head, const std::string& medium, const std::string& dest, int outcome,
                             const std::string& reply) {
  KorvLogHandle log = LogOpen("Message", nullptr);
  if (!log) return;
  LogPut(log, KormSendn_NotReachedLine(head, medium, dest, outcome, reply).c_str());
  LogClose(log);
}
