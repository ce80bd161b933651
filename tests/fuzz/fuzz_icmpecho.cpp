// fuzz-libs: pinglib
// ICMP echo replies as the ping library matches them, on real raw sockets
// inside a network namespace made here (root only; elsewhere the body does
// nothing), where the system itself answers no echo request. The replies
// are made from the library's own requests: each piece of the input (pieces
// end with "\xffICMP") is one reply, built on the request its first byte
// picks (bit 7: cut to the piece's length, bit 6: checksum left as it is)
// with the rest of the piece XORed over it.
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "pinglib.h"

namespace {

uint16_t Checksum(const uint8_t* d, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
  if (n & 1) sum += static_cast<uint32_t>(d[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// A namespace of its own for this thread: loopback up, echo requests unanswered.
bool EnterNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (s >= 0) ::close(s);
  // Network sysctls are those of the opening thread's namespace.
  FILE* f = std::fopen("/proc/sys/net/ipv4/icmp_echo_ignore_all", "w");
  const bool quiet = f && std::fputs("1", f) >= 0;
  if (f) std::fclose(f);
  return up && quiet;
}

void Run(const uint8_t* data, size_t size, int raw) {
  static const char* const targets[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  KS_PING* p = KS_Ping_Create(targets, 3, 0, 100, 1, nullptr, nullptr, nullptr);
  if (!p) std::abort();
  KORV_FUZZ_CHECK(KS_Ping_Begin(p) == 0);
  // The requests of the pass as they go out on loopback (IP header and all).
  std::vector<std::string> requests;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
  uint8_t buf[2048];
  while (requests.size() < 3) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd pfd{raw, POLLIN, 0};
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(raw, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 20 + 24) continue;
    const size_t hl = (buf[0] & 0x0F) * 4u;
    if (static_cast<size_t>(n) < hl + 24 || buf[hl] != 8) continue;
    requests.emplace_back(reinterpret_cast<const char*>(buf + hl), static_cast<size_t>(n) - hl);
  }
  if (!requests.empty()) {
    for (const std::string& piece : korv::fuzz::Pieces(data, size, "\xffICMP")) {
      if (piece.empty()) continue;
      const uint8_t how = static_cast<uint8_t>(piece[0]);
      std::string reply = requests[how % requests.size()];
      reply[0] = 0;  // echo reply
      const std::string mask = piece.substr(1);
      if (mask.size() > reply.size() || (how & 0x80)) reply.resize(mask.size());
      for (size_t i = 0; i < mask.size(); ++i) reply[i] ^= mask[i];
      if (!(how & 0x40) && reply.size() >= 4) {
        reply[2] = reply[3] = 0;
        const uint16_t c = Checksum(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
        reply[2] = static_cast<char>(c >> 8);
        reply[3] = static_cast<char>(c & 0xFF);
      }
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::sendto(raw, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
  KS_Ping_Wait(p, 200);
  KS_Ping_End(p);
  for (int i = 0; i < 3; ++i) {
    const KS_PING_RESULT* r = KS_Ping_GetResult(p, i);
    KORV_FUZZ_CHECK(r != nullptr);
    KORV_FUZZ_CHECK(r->status == KS_PING_NO_REPLY || r->status == KS_PING_REPLIED || r->status == KS_PING_UNRESOLVED);
    if (r->status == KS_PING_REPLIED) KORV_FUZZ_CHECK(r->family == 4 && r->type == 0);
  }
  KS_Ping_Free(p);
}

// The namespace belongs to one thread: every input runs there.
class Worker {
 public:
  Worker() {
    thread_ = std::thread([this] {
      const bool ok = EnterNamespace();
      const int raw = ok ? ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP) : -1;
      std::unique_lock lk(mu_);
      ready_ = true;
      usable_ = raw >= 0;
      cv_.notify_all();
      for (;;) {
        cv_.wait(lk, [&] { return job_ || quit_; });
        if (quit_) break;
        Run(data_, size_, raw);
        job_ = false;
        cv_.notify_all();
      }
      if (raw >= 0) ::close(raw);
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ready_; });
  }
  ~Worker() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }
  void Do(const uint8_t* data, size_t size) {
    std::unique_lock lk(mu_);
    if (!usable_) return;
    data_ = data;
    size_ = size;
    job_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !job_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, usable_ = false, job_ = false, quit_ = false;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Worker worker;
  worker.Do(data, size);
  return 0;
}
