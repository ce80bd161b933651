// Cancellation of one run: set once (an interrupt, the end of the run) and
// seen by every wait through a pollable descriptor.
#pragma once
#include <atomic>

namespace korvcmd {

class Cancel {
 public:
  Cancel();
  ~Cancel();
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;
  void Trigger();
  bool Cancelled() const { return cancelled_.load(); }
  int Fd() const { return fd_; }  // readable once cancelled

 private:
  int fd_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace korvcmd
