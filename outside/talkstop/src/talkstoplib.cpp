/*
 * Both sides open the same named event and mutex: StopReading sets the event and waits for the
 * mutex, which a Reading holds from constructor to destructor while Stopped reports the event.
 */
#include "talkstop.h"

#include <chrono>
#include <thread>

#include "korv/sync.h"

namespace korv::talkstop {

bool StopReading(uint32_t waitMs) {
  auto stop = NamedEvent::Create(kStopEvent, true, false);
  auto m = NamedMutex::Create(kReadingMutex, false);
  if (!stop || !m) return false;
  // No reading now: nothing to stop, and a reading that begins a moment
  // later is not the one meant.
  const WaitResult idle = m->Lock(0);
  if (idle == WaitResult::Signaled || idle == WaitResult::Abandoned) {
    m->Unlock();
    return true;
  }
  stop->Set();
  const WaitResult w = m->Lock(waitMs);
  const bool ended = w == WaitResult::Signaled || w == WaitResult::Abandoned;
  // Reset before the unlock, so a reading blocked on the mutex does not begin with the stop still
  // set; a time-out resets it too.
  stop->Reset();
  if (ended) m->Unlock();
  return ended;
}

Reading::Reading() {
  stop_ = NamedEvent::Create(kStopEvent, true, false);
  mutex_ = NamedMutex::Create(kReadingMutex, false);
  if (stop_) {
    // 5000 + 1000 = 6000 ms, so a talkstop using the default wait can reset the event itself
    // first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs + 1000);
    while (stop_->IsSet() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stop_->IsSet()) stop_->Reset();
  }
  if (mutex_) {
    const WaitResult w = mutex_->Lock(kInfinite);
    held_ = w == WaitResult::Signaled || w == WaitResult::Abandoned;
  }
}

Reading::~Reading() {
  if (held_) mutex_->Unlock();
}

bool Reading::Stopped() const { return stop_ && stop_->IsSet(); }

}  // namespace korv::talkstop
