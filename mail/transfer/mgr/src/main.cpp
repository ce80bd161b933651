// mailxfermgr: runs the mail transfer's receiver and relay sender.
//
// It creates the end and restart events both programs share (and the two
// events by which they acknowledge a restart), starts smtprecv and mailxfer
// with "-i <own pid>" (and "-t" when it was given "-t" itself), starts a
// program again when it ends by itself, resets the restart event once both
// programs have read their settings again, and ends them through the end
// event when it is asked to end (SIGTERM, SIGINT, or the product's stop
// event when it runs under the product).
//
// Under the product it tells the notification service's start when it
// holds its ports: once the receiver listens on every port of its settings.
//
// Exit codes: 0 ended on request; 12 neither program is installed (the
// notification service then stops watching it); 1 the events could not be
// made; 3 another copy runs on the system root, or one of its programs
// cannot start because a copy of that program runs (a line names it); 13
// the receiver cannot listen on its port (its line names the port and what
// holds it): not started again, since it would fail the same way.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korv/front.h"
#include "korv/instance.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "logcore.h"
#include "mailxfer/control.h"
#include "svcctllib.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEnd = "Global\\Korvane_SmtpServer_Notify_Event_End";
constexpr const char* kRestart = "Global\\Korvane_SmtpServer_Notify_Event_Restart";
constexpr const char* kDoneRecv = "Global\\Korvane_SmtpServer_Notify_Event_RestartDone_Recv";
constexpr const char* kDoneSend = "Global\\Korvane_SmtpServer_Notify_Event_RestartDone_Send";
constexpr const char* kProductStop = "KorvaneServiceStopEvent";
// How long the programs get to end before they are killed.
constexpr uint32_t kEndBoundMs = 150000;
// How smtprecv and mailxfer end when another copy of them holds their place.
constexpr int kProgramHeld = 4;
// How smtprecv ends when a port cannot listen, and how we end then.
constexpr int kCannotListen = 12;
constexpr int kReceiverCannotListen = 13;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  KorvLogHandle h = LogOpen("System", "mailxfermgr.log");
  if (h == nullptr) return;
  LogOutPID(h);
  LogPut(h, text);
  LogClose(h);
}

struct Child {
  const char* name;
  std::string path;
  std::unique_ptr<korv::Process> proc;
  korv::NamedEvent* done = nullptr;
  Clock::time_point startAt{};   // when to start it (again)
  int quickEnds = 0;             // ends soon after a start, for the back-off
  Clock::time_point started{};
};

// A descriptor that becomes readable on SIGTERM or SIGINT.
int SignalFd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool Start(Child& c, bool withProduct) {
  std::vector<std::string> argv{c.path};
  if (withProduct) argv.emplace_back("-t");
  argv.emplace_back("-i");
  argv.emplace_back(std::to_string(::getpid()));
  korv::SpawnOptions o;
  o.stdinSpec = korv::StdioSpec::Null();
  o.stdoutSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  c.proc = korv::Process::Spawn(argv, o, &err);
  c.started = Clock::now();
  if (!c.proc) {
    Log("%s: start failed: %s", c.name, err.Message().c_str());
    return false;
  }
  Log("%s: started (pid %d).", c.name, static_cast<int>(c.proc->Pid()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr char kFrontUsage[] =
      "usage: mailxfermgr [-t]\n"
      "The mail transfer manager: runs smtprecv and mailxfer until SIGTERM, SIGINT\n"
      "or (with -t, under the product) the service's stop event.\n"
      "Exit code 0 ended on request, 12 neither program is installed, 1 the events\n"
      "could not be made, 3 another copy runs, or a program of it cannot start\n"
      "because a copy of that program runs, 13 the receiver cannot listen on its\n"
      "port.\n";
  if (auto end = korv::front::Begin(argc, argv, {.name = "mailxfermgr", .usage = kFrontUsage, .noInstallation = 1, .strayArgument = 2, .options = "-t", .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  bool withProduct = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-t") == 0) withProduct = true;

  Child children[2] = {{"smtprecv", korv::FindProgram("smtprecv"), nullptr},
                       {"mailxfer", korv::FindProgram("mailxfer"), nullptr}};
  if (children[0].path.empty() && children[1].path.empty()) {
    Log("mail transfer programs not installed.");
    return 12;
  }
  bool existed = false;
  auto end = korv::NamedEvent::Create(kEnd, true, false, &existed);
  if (end && existed) end->Reset();
  auto restart = korv::NamedEvent::Create(kRestart, true, false);
  auto doneRecv = korv::NamedEvent::Create(kDoneRecv, true, false);
  auto doneSend = korv::NamedEvent::Create(kDoneSend, true, false);
  if (!end || !restart || !doneRecv || !doneSend) {
    Log("events cannot be created (errno %d).", errno);
    return 1;
  }
  doneRecv->Reset();
  doneSend->Reset();
  auto listening = korv::NamedEvent::Create(korv::mxfer::GlobalName(korv::mxfer::kListeningRecvName), true, false);
  if (!listening) {
    Log("events cannot be created (errno %d).", errno);
    return 1;
  }
  listening->Reset();
  // Without a receiver there is no port to wait for.
  bool saidReady = false;
  auto sayReady = [&] {
    if (saidReady || !withProduct) return;
    saidReady = true;
    if (!KorvChildSayReady("mailxfermgr")) Log("the ready event cannot be set (errno %d).", errno);
  };
  if (children[0].path.empty()) sayReady();
  children[0].done = doneRecv.get();
  children[1].done = doneSend.get();
  std::unique_ptr<korv::NamedEvent> productStop;
  if (withProduct) productStop = korv::NamedEvent::Open(kProductStop);
  const int sigfd = SignalFd();
  korv::FdWaitable signals(sigfd);
  Log("started%s.", withProduct ? " under the product" : "");

  for (Child& c : children)
    if (!c.path.empty()) Start(c, withProduct);

  bool restarting = false;
  std::string held;  // why a program cannot start
  bool cannotListen = false;
  for (;;) {
    // the wait: a request to end, a restart, a program's end, a due start
    std::vector<korv::Waitable*> objs{&signals};
    if (productStop) objs.push_back(productStop.get());
    const size_t fixed = objs.size();
    if (!restarting) objs.push_back(restart.get());
    const size_t childFirst = objs.size();
    // A program that has ended already (before this wait, or at once after
    // its start) is still watched: its end is handled below, never missed.
    std::vector<Child*> watched;
    for (Child& c : children) {
      if (c.proc) {
        objs.push_back(c.proc.get());
        watched.push_back(&c);
      }
    }
    uint32_t timeout = korv::kInfinite;
    const auto now = Clock::now();
    for (Child& c : children) {
      if (c.path.empty() || c.proc) continue;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.startAt - now).count();
      timeout = std::min<uint32_t>(timeout, static_cast<uint32_t>(std::max<int64_t>(ms, 0)));
    }
    if (restarting) timeout = std::min<uint32_t>(timeout, 100);
    const size_t readyAt = objs.size();
    if (!saidReady && withProduct) objs.push_back(listening.get());
    size_t idx = 0;
    korv::WaitResult r = korv::WaitAny(objs, timeout, &idx);
    if (r == korv::WaitResult::Failed) {
      Log("wait failed (errno %d).", errno);
      break;
    }
    if (r == korv::WaitResult::Signaled && idx < fixed) {
      Log("asked to end.");
      break;
    }
    if (r == korv::WaitResult::Signaled && !restarting && idx == fixed) {
      Log("restart requested.");
      restarting = true;
      continue;
    }
    if (r == korv::WaitResult::Signaled && !saidReady && withProduct && idx == readyAt) {
      Log("smtprecv: listening.");
      sayReady();
      continue;
    }
    if (r == korv::WaitResult::Signaled && idx >= childFirst && idx < readyAt) {
      Child& c = *watched[idx - childFirst];
      auto st = c.proc->Wait(1000);
      Log("%s: ended (%d).", c.name, st ? st->ShellCode() : -1);
      // Its place is another copy's: starting it again would fail the same
      // way for as long as that copy runs. The manager ends, saying why.
      if (const auto why = st ? korv::instance::ChildHeldReason(c.name, st->ShellCode(), kProgramHeld) : std::nullopt) {
        held = *why;
        Log("%s", held.c_str());
        c.proc.reset();
        break;
      }
      // A port it cannot listen on stays so: the manager ends, said, and the
      // service runs on without the transfer.
      if (st && st->ShellCode() == kCannotListen && &c == &children[0]) {
        cannotListen = true;
        c.proc.reset();
        break;
      }
      // a program that keeps ending soon after its start waits longer
      const bool quick = Clock::now() - c.started < std::chrono::seconds(30);
      c.quickEnds = quick ? std::min(c.quickEnds + 1, 6) : 0;
      c.startAt = Clock::now() + std::chrono::seconds(c.quickEnds == 0 ? 1 : (1 << c.quickEnds));
      c.proc.reset();
    }
    // due starts
    for (Child& c : children)
      if (!c.path.empty() && !c.proc && Clock::now() >= c.startAt && !end->IsSet()) Start(c, withProduct);
    // a restart is over once every running program has read its settings again
    if (restarting) {
      bool all = true;
      for (Child& c : children)
        if (c.proc && c.proc->IsRunning() && !c.done->IsSet()) all = false;
      if (all) {
        restart->Reset();
        doneRecv->Reset();
        doneSend->Reset();
        restarting = false;
        Log("restart done.");
      }
    }
  }

  end->Set();
  const auto deadline = Clock::now() + std::chrono::milliseconds(kEndBoundMs);
  for (Child& c : children) {
    if (!c.proc) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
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
  if (cannotListen) {
    const std::string why = "smtprecv cannot listen on its port (its line and the mail transfer's log name the port "
                            "and what holds it); not started again";
    Log("%s", why.c_str());
    korv::front::Refuse(why);
    return kReceiverCannotListen;
  }
  return 0;
}
