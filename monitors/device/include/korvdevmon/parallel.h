// The parallel pass of a kind: at most `slots` checks at a time, each a
// worker thread (its end signalled on an eventfd) or a child program (its
// pidfd), all waited in one poll together with the thread-term signal.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "korv/process.h"
#include "korvdevmon/kind.h"

namespace korv::devmon {

// The settings limit of checks at once (one wait covers them and the term signal).
inline constexpr int kMaxParallel = 63;

struct Job {
  size_t entry = 0;
  // A child program, or a worker thread that sets exitCode and then the eventfd.
  std::unique_ptr<korv::Process> proc;
  std::thread worker;
  int eventFd = -1;
  int exitCode = 0;
  ~Job();
  int Fd() const;
  // Runs fn on a new thread; its result becomes the exit code. False when
  // the thread could not be started.
  bool StartWorker(std::function<int()> fn);
  // The exit code once ended (joins the worker / reaps the child).
  int Finish();
};

struct ParallelHooks {
  // Starts the check of one entry into the job; false when it could not be
  // started (the slot is freed at once, the entry keeps its states).
  std::function<bool(size_t entry, Job& job)> start;
  // One ended job: 0 goes on, any other value ends the pass with it.
  std::function<int(Job& job)> ended;
  // The term signal was seen: true to wait for the running jobs (workers),
  // false to leave child programs to end by themselves.
  bool waitAtTerm = true;
  const char* tag = "";
};

// 0 after every entry was checked, 1 the term signal, <0 failure.
int RunParallelPass(size_t entries, int slots, const StopSignal& term, const ParallelHooks& hooks);

}  // namespace korv::devmon
