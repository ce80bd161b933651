#include "ownaddr.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <cstring>

#include "iplib.h"
#include "kobjlib.h"

namespace korv::ownaddr {

std::string RouteAddress(const std::string& hostIn, int port) {
  std::string host = hostIn;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port > 0 && port <= 65535 ? port : 5060);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) return {};
  std::string out;
  for (addrinfo* ai = list; ai && out.empty(); ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // A datagram socket's connect sends nothing: it only picks the route.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    char text[NI_MAXHOST] = {};
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 &&
        ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      out = text;
    ::close(fd);
  }
  ::freeaddrinfo(list);
  // An unbound wildcard is no address to be reached at.
  if (out == "0.0.0.0" || out == "::") out.clear();
  return out;
}

namespace {

// Every call and registration asks: the answer for a name is kept a minute,
// so a resolver that is slow to say "no" delays no call.
struct NameAnswer {
  std::string host, addr;
  int error = 0;
  std::chrono::steady_clock::time_point at;
};
std::mutex g_mu;
NameAnswer g_last;

void ResolveOwnName(OwnAddress& a) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) {
    a.nameError = errno ? errno : 1;
    return;
  }
  a.hostName = host;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_last.host.empty() && g_last.host == a.hostName && now - g_last.at < std::chrono::minutes(1)) {
      a.addr = g_last.addr;
      a.nameError = g_last.error;
      return;
    }
  }
  char addr[KORVIP_ADDR_MAX] = {};
  if (KorvIP_SOCK_GetIPAddrFromHost(host, addr, 1, nullptr)) {
    a.addr = addr;
  } else {
    a.nameError = static_cast<int>(KorvGetLastError());
    if (a.nameError == 0) a.nameError = 1;
  }
  std::lock_guard<std::mutex> lk(g_mu);
  g_last = {a.hostName, a.addr, a.nameError, now};
}

}  // namespace

OwnAddress Find(const std::string& toward, int port) {
  OwnAddress a;
  ResolveOwnName(a);
  if (a.nameError == 0) return a;
  a.addr.clear();
  // Documentation addresses stand for "anywhere" when no peer is known.
  for (const std::string& t : {toward, std::string("192.0.2.1"), std::string("2001:db8::1")}) {
    if (t.empty()) continue;
    a.addr = RouteAddress(t, port);
    if (!a.addr.empty()) {
      a.fromRoute = true;
      return a;
    }
  }
  a.addr = "127.0.0.1";
  a.loopback = true;
  return a;
}

std::string NameFailure(const OwnAddress& a) {
  char buf[512];
  // The system's own words for the cause, never a number of another platform.
  const char* why = KorvIP_ErrorText(a.nameError);
  if (a.hostName.empty())
    std::snprintf(buf, sizeof buf, "ホスト名を取得できません(%s)", why);
  else
    std::snprintf(buf, sizeof buf, "ホスト名[%s]のアドレスが見つかりません(%s)", a.hostName.c_str(), why);
  return buf;
}

}  // namespace korv::ownaddr
