#include "mailxfer/control.h"

#include <cstdlib>
#include <cstring>

namespace korv::mxfer {

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine c;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-c") == 0) {
      c.check = true;
    } else if (std::strcmp(argv[i], "-t") == 0) {
      c.withProduct = true;
    } else if (std::strcmp(argv[i], "-i") == 0 && i + 1 < argc) {
      c.havePid = true;
      c.managerPid = static_cast<pid_t>(std::strtol(argv[++i], nullptr, 10));
    }
  }
  return c;
}

bool ProgramControl::OpenEvents(bool* missingEnd) {
  end_ = NamedEvent::Open(GlobalName(kEndEventName));
  if (!end_) {
    if (missingEnd) *missingEnd = true;
    return false;
  }
  restart_ = NamedEvent::Open(GlobalName(kRestartEventName));
  if (!restart_) {
    if (missingEnd) *missingEnd = false;
    end_.reset();
    return false;
  }
  return true;
}

void ProgramControl::CloseEvents() {
  end_.reset();
  restart_.reset();
}

ProgramControl::Signal ProgramControl::Wait(ProcessWatch& manager, const std::vector<TransferThread*>& threads,
                                            size_t* thread) {
  for (;;) {
    // A restart already answered stays set until the manager has seen both
    // programs read their settings; it counts again once it was reset.
    if (!restartArmed_ && restart_ && !restart_->IsSet()) restartArmed_ = true;
    std::vector<Waitable*> objs{end_.get(), &manager};
    if (restartArmed_) objs.push_back(restart_.get());
    const size_t first = objs.size();
    for (TransferThread* t : threads) objs.push_back(&t->Ended());
    size_t idx = 0;
    WaitResult r = WaitAny(objs, restartArmed_ ? kInfinite : 100, &idx);
    if (r == WaitResult::Timeout) continue;
    if (r == WaitResult::Failed) return Signal::Failed;
    if (idx == 0) return Signal::End;
    if (idx == 1) return Signal::Manager;
    if (restartArmed_ && idx == 2) {
      restartArmed_ = false;
      // a manual-reset event was consumed by nobody; an automatic one was:
      // set it again so the other program sees it too
      if (!restart_->ManualReset()) restart_->Set();
      return Signal::Restart;
    }
    if (thread) *thread = idx - first;
    return Signal::Thread;
  }
}

void ProgramControl::RestartDone() {
  auto done = NamedEvent::Open(GlobalName(restartDoneName_));
  if (done) {
    done->Set();
    return;
  }
  auto restart = restart_ ? nullptr : NamedEvent::Open(GlobalName(kRestartEventName));
  NamedEvent* ev = restart_ ? restart_.get() : restart.get();
  if (ev) ev->Reset();
}

}  // namespace korv::mxfer
