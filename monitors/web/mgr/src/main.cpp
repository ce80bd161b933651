// webmonmgr: runs the web service monitor's two programs.
//
// It creates the end event both programs watch, starts webcapture and
// webfilter with "-i <own pid>", starts a program again when it ends by
// itself (waiting longer after quick ends), and ends both through the end
// event when it is asked to end: the product's stop event, SIGTERM or
// SIGINT. Programs that do not end within their bound are killed.
//
// Exit codes: 0 ended on request; 1 the end event could not be made; 3
// another copy runs on the system root, or one of its programs cannot start
// because a copy of that program runs (a line names it).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "korv/front.h"
#include "korv/instance.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "logcore.h"

namespace {

// How webcapture and webfilter end when another copy holds their place.
constexpr int kProgramHeld = 2;

using Clock = std::chrono::steady_clock;

constexpr const char* kEnd = "Korvane_WebSrvMonSvc_Notify_Event_End";
constexpr const char* kProductStop = "KorvaneServiceStopEvent";
// The programs wait this long for their threads (WaitEndThreadTime); they
// get it and a margin before they are killed.
constexpr uint32_t kDefaultEndWaitMs = 60000;
constexpr uint32_t kEndMarginMs = 15000;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  KorvLogHandle h = LogOpen("System", "webmonmgr.log");
  if (h == nullptr) return;
  LogOutPID(h);
  LogPut(h, text);
  LogClose(h);
}

uint32_t EndWaitMs() {
  std::unique_ptr<korv::reg::Key> k;
  uint32_t v = kDefaultEndWaitMs;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\WebSrvMon", k) == korv::reg::Status::Ok && k)
    k->GetDword("WaitEndThreadTime", v);
  return std::min<uint32_t>(v, 600000);
}

struct Child {
  const char* name;
  std::string path;
  std::unique_ptr<korv::Process> proc;
  Clock::time_point startAt{};
  Clock::time_point started{};
  int quickEnds = 0;
};

int SignalFd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

void Start(Child& c) {
  korv::SpawnOptions o;
  o.stdinSpec = korv::StdioSpec::Null();
  o.stdoutSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  c.started = Clock::now();
  c.proc = korv::Process::Spawn({c.path, "-i", std::to_string(::getpid())}, o, &err);
  if (!c.proc) {
    Log("%s: start failed: %s", c.name, err.Message().c_str());
    c.startAt = Clock::now() + std::chrono::seconds(30);
    return;
  }
  Log("%s: started (pid %d).", c.name, static_cast<int>(c.proc->Pid()));
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "webmonmgr", .usage = "usage: webmonmgr\n"
    "The manager of the web service monitor: started by the notification service,\n"
    "takes no arguments, runs webcapture and webfilter until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  Child children[2] = {{"webcapture", korv::FindProgram("webcapture"), nullptr},
                       {"webfilter", korv::FindProgram("webfilter"), nullptr}};
  bool existed = false;
  auto end = korv::NamedEvent::Create(kEnd, true, false, &existed);
  if (!end) {
    Log("end event cannot be created (errno %d).", errno);
    return 1;
  }
  // Left set by an earlier run that was cut off.
  if (existed) end->Reset();
  auto productStop = korv::NamedEvent::Open(kProductStop);
  const int sigfd = SignalFd();
  korv::FdWaitable signals(sigfd);
  Log("started%s.", productStop ? " under the product" : "");
  for (Child& c : children) {
    if (c.path.empty()) {
      Log("%s: not installed.", c.name);
      continue;
    }
    Start(c);
  }

  std::string held;  // why a program cannot start
  for (;;) {
    std::vector<korv::Waitable*> objs{&signals};
    if (productStop) objs.push_back(productStop.get());
    const size_t childFirst = objs.size();
    // A program that has ended already (at once after its start) is still
    // watched: its end is handled below, never missed.
    std::vector<Child*> watched;
    for (Child& c : children)
      if (c.proc) {
        objs.push_back(c.proc.get());
        watched.push_back(&c);
      }
    uint32_t timeout = korv::kInfinite;
    const auto now = Clock::now();
    for (Child& c : children) {
      if (c.path.empty() || c.proc) continue;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.startAt - now).count();
      timeout = std::min<uint32_t>(timeout, static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, 600000)));
    }
    size_t idx = 0;
    const korv::WaitResult r = korv::WaitAny(objs, timeout, &idx);
    if (r == korv::WaitResult::Failed) {
      Log("wait failed (errno %d).", errno);
      break;
    }
    if (r == korv::WaitResult::Signaled && idx < childFirst) {
      Log("asked to end.");
      break;
    }
    if (r == korv::WaitResult::Signaled) {
      Child& c = *watched[idx - childFirst];
      const auto st = c.proc->Wait(1000);
      Log("%s: ended (%d).", c.name, st ? st->ShellCode() : -1);
      // Its place is another copy's: starting it again would fail the same
      // way for as long as that copy runs. The manager ends, saying why.
      if (const auto why = st ? korv::instance::ChildHeldReason(c.name, st->ShellCode(), kProgramHeld) : std::nullopt) {
        held = *why;
        Log("%s", held.c_str());
        c.proc.reset();
        break;
      }
      // A program that keeps ending soon after its start waits longer.
      const bool quick = Clock::now() - c.started < std::chrono::seconds(30);
      c.quickEnds = quick ? std::min(c.quickEnds + 1, 6) : 0;
      c.startAt = Clock::now() + std::chrono::seconds(c.quickEnds == 0 ? 1 : (1 << c.quickEnds));
      c.proc.reset();
    }
    for (Child& c : children)
      if (!c.path.empty() && !c.proc && Clock::now() >= c.startAt) Start(c);
  }

  end->Set();
  const auto deadline = Clock::now() + std::chrono::milliseconds(EndWaitMs() + kEndMarginMs);
  for (Child& c : children) {
    if (!c.proc) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    auto st = c.proc->Wait(static_cast<uint32_t>(std::max<int64_t>(left, 0)));
    if (!st) {
      Log("%s: did not end in time: killed.", c.name);
      st = c.proc->Terminate(1000, SIGKILL);
    }
    Log("%s: ended (%d).", c.name, st ? st->ShellCode() : -1);
  }
  end->Reset();
  Log("ended.");
  if (sigfd >= 0) ::close(sigfd);
  if (!held.empty()) {
    korv::front::Refuse(held);
    return korv::front::kAnotherRuns;
  }
  return 0;
}
