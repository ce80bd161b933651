#include "korvmon/pingretry.h"
#include "korvpowermon/pingbatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "kobjlib.h"
#include "pinglib.h"

namespace korv::powermon {

namespace {

constexpr int kTimedOut = 1006;

const char* StateText(int s) { return s == 1 ? "ACTIVE" : s == 0 ? "DOWN" : s == 255 ? "UNRESOLVED" : "UNKNOWN"; }

}  // namespace

PingBatch::~PingBatch() {
  if (ping_) KS_Ping_Free(ping_);
}

void PingBatch::AddAddress(const std::string& address) {
  auto e = std::make_unique<PingEntry>();
  e->address = address;
  entries_.push_back(std::move(e));
}

const PingEntry* PingBatch::FindEntry(const std::string& address) const {
  for (const auto& e : entries_)
    if (e->address == address) return e.get();
  return nullptr;
}

bool PingBatch::Run(KorvLogHandle debugLog, KorvLogHandle accessLog, int stopFd) {
  auto log = [debugLog](const char* format, auto... args) {
    if (debugLog) LogPrintfDbg(debugLog, format, args...);
  };
  log("%s", "[ping] ---------- start ----------");
  bool result = false;
  std::vector<const char*> addresses;
  for (const auto& e : entries_) addresses.push_back(e->address.c_str());
  // The library's passes: the first request and its retries, each pass
  // waiting the time-out for its replies.
  KS_PING_LOG where{};
  where.hLog = accessLog;
  if (ping_) {
    KS_Ping_Free(ping_);
    ping_ = nullptr;
  }
  ping_ = KS_Ping_Create(addresses.data(), static_cast<int>(addresses.size()), 0, timeoutMs_ > 0 ? timeoutMs_ : 1,
                         mon::PingPasses(retry_), nullptr, nullptr, &where);
  if (!ping_) {
    log("[ping] KS_Ping_Create() error. Code=%u errno=%d", KorvGetLastError(), errno);
    log("[ping] ---------- ended(%d) ----------", 0);
    return false;
  }
  const int done = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<int> exitCode{1};
  std::thread thread;
  try {
    thread = std::thread([&] {
      int r = KS_Ping_Begin(ping_);
      if (r != 0) {
        log("[ping] KS_Ping_Begin() error. Ret=%d Code=%u errno=%d", r, KorvGetLastError(), errno);
      } else if (r = KS_Ping_Wait(ping_, -1); r != 0 && r != kTimedOut) {
        log("[ping] KS_Ping_Wait() error. Ret=%d Code=%u errno=%d", r, KorvGetLastError(), errno);
      } else {
        exitCode = 0;
      }
      const uint64_t one = 1;
      (void)!::write(done, &one, sizeof one);
    });
  } catch (const std::system_error& e) {
    log("[ping] _beginthreadex() error. Code=%d errno=%d", e.code().value(), e.code().value());
    if (done >= 0) ::close(done);
    log("[ping] ---------- ended(%d) ----------", 0);
    return false;
  }
  log("[ping] Ping threadID=[%lu]", static_cast<unsigned long>(std::hash<std::thread::id>{}(thread.get_id()) & 0x7fffffff));
  pollfd fds[2] = {{stopFd, POLLIN, 0}, {done, POLLIN, 0}};
  int r;
  do {
    r = ::poll(fds, 2, -1);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    log("[ping] WaitForMultipleObjects() error. Code=%d", errno);
    KS_Ping_End(ping_);
    thread.join();
  } else if (!(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
    KS_Ping_End(ping_);
    thread.join();
  } else {
    thread.join();
    if (exitCode == 0) {
      for (size_t i = 0; i < entries_.size(); ++i) {
        const KS_PING_RESULT* res = KS_Ping_GetResult(ping_, static_cast<int>(i));
        if (!res) continue;
        log("[ping] Addr[%s] State[%s]", entries_[i]->address.c_str(), StateText(res->status));
        entries_[i]->state = res->status;
        entries_[i]->ran = true;
      }
      result = true;
    }
  }
  ::close(done);
  log("[ping] ---------- ended(%d) ----------", result ? 1 : 0);
  return result;
}

}  // namespace korv::powermon
