/*
 * Gives the monitors their common process frame: message texts, the agent's address and port, the
 * stop signal and counted worker threads. A stop travels from the service's named event through
 * WaitServiceStop into the one StopSignal of the process, where loops that pause with Sleep wake
 * at once. WorkerThreads counts its running bodies in a state shared with the threads, so that
 * JoinWithin can wait for them with a time limit and give up those that do not end.
 */
#include "korvmon/frame.h"
#include "korvmon/safeio.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "korv/services.h"
#include "korv/sync.h"
#include "korvhelpers/korvhelpers.h"
#include "korvhelpers/msgformat.h"
#include "svcctllib.h"

namespace korv::mon {

std::string LoadResString(const StringTable& table, int id) {
  auto it = table.find(id);
  if (it != table.end()) return it->second;
  return "Message not found in String Table.ID=" + std::to_string(id);
}

void PutMessageLog(::CKorvLogFile& log, const StringTable& table, int id,
                   const std::vector<std::string>& inserts) {
  auto it = table.find(id);
  if (it == table.end()) {
    // An id without a text still leaves a line, so the event itself does not vanish from the log.
    log.Write("Message not found. ID=" + std::to_string(id));
    return;
  }
  // Inserts come from outside (file names, lines, trap texts): escaped.
  log.Write(LogText(helpers::FormatInserts(it->second, inserts)));
}

std::string ComputerName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string name(buf);
  // Cut to 15 bytes: "monitoring-server-01" becomes "monitoring-serv".
  if (name.size() > 15) name.resize(15);
  return name;
}

std::string SystemDrive() { return "/"; }

AgentEndpoint ReadAgentEndpoint(const std::string& networkDat, ::CKorvLogFile* debugLog) {
  helpers::CKorvProfile ini(networkDat);
  AgentEndpoint out;
  out.ownAddress = ini.GetString("Own", "Addr", "");
  std::string port = ini.GetString("Common", "PortNo", "");
  if (port.empty()) port = "korvaneagent";
  // The setting may be a number or a service name. A name is looked up as a tcp service and turned
  // into digits; one that is not found leaves the port empty, which the caller has to expect.
  if (!helpers::IsDigitString(port)) {
    if (auto p = korv::ServicePort(port, "tcp")) {
      port = std::to_string(*p);
    } else {
      if (debugLog) debugLog->Printf("getservbyname(%s) error.code=%d", port.c_str(), ENOENT);
      port.clear();
    }
  }
  out.agentPort = port;
  return out;
}

StopSignal::StopSignal() { fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::Set() {
  // Nothing here reads the eventfd back, so once set it stays readable and every present and later
  // Sleep returns true.
  const uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

bool StopSignal::IsSet() const { return Sleep(std::chrono::milliseconds(0)); }

// True when the stop was set, false when the time ran out. With 0 ms it polls once without
// waiting, which is how IsSet asks.
bool StopSignal::Sleep(std::chrono::milliseconds ms) const {
  const auto until = std::chrono::steady_clock::now() + ms;
  for (;;) {
    // Rounded up: a remainder below a millisecond would otherwise poll
    // with no timeout again and again until it passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // One poll waits at most 2^30 ms, about twelve days, so the value fits poll's int; the loop
    // takes up what is left of a longer pause.
    const int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)) : 0);
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (left.count() <= 0 || n == 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
    }
  }
}

StopSignal& ProcessStop() {
  static StopSignal stop;
  return stop;
}

std::unique_ptr<korv::NamedEvent> OpenServiceStopEvent() { return korv::NamedEvent::Open(KORV_SERVICE_STOP_EVENT); }

bool WaitServiceStop(korv::NamedEvent& stopEvent) {
  const WaitResult w = WaitOne(stopEvent, kInfinite);
  // Set whatever the wait returned: a wait that fails stops the process's loops too.
  ProcessStop().Set();
  return w == WaitResult::Signaled;
}

WorkerThreads::WorkerThreads() : state_(std::make_shared<State>()) {}

WorkerThreads::~WorkerThreads() {
  for (auto& t : threads_)
    if (t.joinable()) t.detach();
}

void WorkerThreads::Start(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    // Counted before the thread is made, or JoinWithin could see 0 while a body has yet to begin.
    ++state_->running;
  }
  try {
    // The thread holds its own reference to the state, so a detached one can still lower the count
    // after the WorkerThreads object is gone.
    threads_.emplace_back([st = state_, body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> g(st->mu);
      --st->running;
      st->cv.notify_all();
    });
  } catch (...) {
    std::lock_guard<std::mutex> g(state_->mu);
    --state_->running;
    throw;
  }
}

bool WorkerThreads::JoinWithin(std::chrono::milliseconds bound) {
  bool all;
  {
    std::unique_lock<std::mutex> g(state_->mu);
    // The count reaches 0 just before a thread returns, so the joins below are short. On a timeout
    // all threads are detached, the finished ones too, and what the bodies use must outlive them.
    all = state_->cv.wait_for(g, bound, [this] { return state_->running == 0; });
  }
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (all)
      t.join();
    else
      t.detach();
  }
  return all;
}

size_t WorkerThreads::Running() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->running;
}

}  // namespace korv::mon
