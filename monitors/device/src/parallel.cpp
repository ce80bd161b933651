#include "korvdevmon/parallel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "korvdevmon/common.h"

namespace korv::devmon {

Job::~Job() {
  if (worker.joinable()) worker.join();
  if (eventFd >= 0) ::close(eventFd);
  // A child program still running is left to end by itself.
  if (proc) proc->Detach();
}

int Job::Fd() const { return proc ? proc->PidFd() : eventFd; }

bool Job::StartWorker(std::function<int()> fn) {
  eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventFd < 0) return false;
  try {
    worker = std::thread([this, fn = std::move(fn)] {
      exitCode = fn();
      uint64_t one = 1;
      (void)!::write(eventFd, &one, sizeof one);
    });
  } catch (const std::system_error&) {
    ::close(eventFd);
    eventFd = -1;
    return false;
  }
  return true;
}

int Job::Finish() {
  if (proc) {
    auto st = proc->Wait();
    proc.reset();
    if (!st) return -1;
    return st->Exited() ? static_cast<int>(static_cast<signed char>(st->code & 0xFF)) : -1;
  }
  if (worker.joinable()) worker.join();
  return exitCode;
}

namespace {

bool Ended(const Job& j) {
  pollfd p{j.Fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// Waits for any job (or the term signal): 0 when at least one ended and was
// handled, 1 term, <0 failure; a hook's non-zero result is passed on.
int WaitJobs(std::vector<std::unique_ptr<Job>>& slots, const StopSignal& term, const ParallelHooks& h) {
  std::vector<pollfd> fds;
  fds.push_back({term.Fd(), POLLIN, 0});
  for (auto& s : slots)
    if (s) fds.push_back({s->Fd(), POLLIN, 0});
  if (fds.size() == 1) return 0;
  int n;
  do {
    n = ::poll(fds.data(), fds.size(), -1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    DevmonDebugLog("%s: Fail in Wait Process.(%d)", h.tag, errno);
    return -1;
  }
  if (term.IsSet()) {
    DevmonDebugLog("%s: Term Event Signaled.", h.tag);
    return 1;
  }
  for (auto& s : slots) {
    if (!s || !Ended(*s)) continue;
    s->exitCode = s->Finish();
    const int r = h.ended(*s);
    s.reset();
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

int RunParallelPass(size_t entries, int slotCount, const StopSignal& term, const ParallelHooks& h) {
  slotCount = std::clamp(slotCount, 1, kMaxParallel);
  std::vector<std::unique_ptr<Job>> slots(static_cast<size_t>(slotCount));
  int rc = 0;
  for (size_t i = 0; i < entries && rc == 0;) {
    auto free = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return !s; });
    if (free == slots.end()) {
      rc = WaitJobs(slots, term, h);
      continue;
    }
    auto job = std::make_unique<Job>();
    job->entry = i;
    if (h.start(i, *job)) *free = std::move(job);
    ++i;
  }
  while (rc == 0 && std::any_of(slots.begin(), slots.end(), [](const auto& s) { return s != nullptr; }))
    rc = WaitJobs(slots, term, h);
  if (rc == 1 && h.waitAtTerm) {
    // Workers end by their own time-outs; their entries are not handled.
    for (auto& s : slots)
      if (s) s->Finish();
  }
  return rc;
}

}  // namespace korv::devmon
