// Waiting for the end of a process that is not our child (a manager that
// started us, a peer program): the counterpart of opening another process's
// handle "for synchronize access" and waiting on it.
//
// Contract:
//  - Open(pid) pins the process at that moment through a pidfd: once opened,
//    a later reuse of the number by another process cannot fool the watch.
//    Opening fails (nullptr, *error = ESRCH) when no such process runs, and
//    with EPERM/EINVAL-style codes on other refusals; pid <= 0 gives EINVAL.
//  - The object is signalled from the moment the process has ended, and
//    stays signalled (it is a state, not a one-shot event): TryAcquire and
//    WaitAny keep reporting it.
//  - The exit status of a foreign process cannot be read; only "running"
//    or "ended" is known.
//  - PollFd() is the pidfd, readable once the process has ended. On a
//    kernel without pidfd the watch falls back to probing the number
//    (kill(pid, 0)) and PollFd() is -1, so WaitAny re-checks it every few
//    milliseconds; the reuse guarantee above then does not hold.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "korv/sync.h"

namespace korv {

class ProcessWatch final : public Waitable {
 public:
  static std::unique_ptr<ProcessWatch> Open(pid_t pid, int* error = nullptr);

  ~ProcessWatch() override;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  pid_t Pid() const { return pid_; }
  // True once the process has ended.
  bool HasEnded() const;
  // Waits up to timeoutMs (kInfinite: no limit); true when the process ended.
  bool WaitEnded(uint32_t timeoutMs) const;

  int PollFd() const override { return pidfd_; }
  // Signaled while the process has ended, Timeout while it runs.
  WaitResult TryAcquire() override;

 private:
  ProcessWatch() = default;
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

}  // namespace korv
