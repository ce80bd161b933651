// Costs of the named objects: mutex lock/unlock, a handle made and closed,
// and how long an event takes to wake a waiter in another process.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "korv/sync.h"

namespace {

// The whole run uses a system root of its own.
class BenchRoot {
 public:
  BenchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvbench-XXXXXX";
    if (::mkdtemp(templ.data()) != nullptr) {
      dir_ = templ;
      ::setenv("KORVANE_SYSROOT", dir_.c_str(), 1);
    }
  }
  ~BenchRoot() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};
const BenchRoot g_root;

void BM_NamedMutexLockUnlock(benchmark::State& state) {
  auto m = korv::NamedMutex::Create("bench mutex");
  if (!m) {
    state.SkipWithError("cannot create the mutex");
    return;
  }
  for (auto _ : state) {
    if (m->Lock() != korv::WaitResult::Signaled || !m->Unlock()) {
      state.SkipWithError("lock failed");
      break;
    }
  }
}
BENCHMARK(BM_NamedMutexLockUnlock);

// A nested Lock of the owner stays inside the process.
void BM_NamedMutexNestedLock(benchmark::State& state) {
  auto m = korv::NamedMutex::Create("bench nested");
  if (!m || m->Lock() != korv::WaitResult::Signaled) {
    state.SkipWithError("cannot take the mutex");
    return;
  }
  for (auto _ : state) {
    m->Lock();
    m->Unlock();
  }
  m->Unlock();
}
BENCHMARK(BM_NamedMutexNestedLock);

// A handle made and closed, as a program taking a mutex per request path
// does. Arg 1: another process holds the name meanwhile, so the object (and
// its file) stays; arg 0: nobody else does, so every round makes it anew.
void BM_NamedMutexOpenClose(benchmark::State& state) {
  int hold[2];
  if (::pipe(hold) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  pid_t holder = -1;
  if (state.range(0) == 1) {
    int ready[2];
    if (::pipe(ready) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    holder = ::fork();
    if (holder == 0) {
      ::close(hold[1]);
      auto m = korv::NamedMutex::Create("bench open close");
      char c = m ? '.' : '!';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(hold[0], &c, 1);  // until the parent closes its end
      ::_exit(0);
    }
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    if (c != '.') state.SkipWithError("the holder has no handle");
  }
  ::close(hold[0]);
  const bool lock = state.range(1) == 1;
  for (auto _ : state) {
    auto m = korv::NamedMutex::Create("bench open close");
    if (!m || (lock && (m->Lock() != korv::WaitResult::Signaled || !m->Unlock()))) {
      state.SkipWithError("open failed");
      break;
    }
  }
  ::close(hold[1]);
  if (holder > 0) ::waitpid(holder, nullptr, 0);
}
BENCHMARK(BM_NamedMutexOpenClose)->ArgNames({"held", "lock"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_NamedEventOpenClose(benchmark::State& state) {
  for (auto _ : state) {
    auto e = korv::NamedEvent::Create("bench event open close", false, false);
    if (!e) {
      state.SkipWithError("open failed");
      break;
    }
  }
}
BENCHMARK(BM_NamedEventOpenClose);

// One process sets "ping"; the other wakes and answers on "pong". Reported: the round trip / 2.
void BM_EventWakeAcrossProcesses(benchmark::State& state) {
  auto ping = korv::NamedEvent::Create("bench ping", false, false);
  auto pong = korv::NamedEvent::Create("bench pong", false, false);
  auto stop = korv::NamedEvent::Create("bench stop", true, false);
  if (!ping || !pong || !stop) {
    state.SkipWithError("cannot create the events");
    return;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    auto myPing = korv::NamedEvent::Open("bench ping");
    auto myPong = korv::NamedEvent::Open("bench pong");
    auto myStop = korv::NamedEvent::Open("bench stop");
    if (!myPing || !myPong || !myStop) ::_exit(1);
    korv::Waitable* objs[] = {myStop.get(), myPing.get()};
    for (;;) {
      size_t index = 0;
      korv::WaitResult r = korv::WaitAny(objs, 10000, &index);
      if (r != korv::WaitResult::Signaled || index == 0) ::_exit(0);
      myPong->Set();
    }
  }
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ping->Set();
    if (korv::WaitOne(*pong, 5000) != korv::WaitResult::Signaled) {
      state.SkipWithError("no answer");
      break;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(took.count() / 2);
  }
  stop->Set();
  int status = 0;
  ::waitpid(pid, &status, 0);
}
BENCHMARK(BM_EventWakeAcrossProcesses)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
