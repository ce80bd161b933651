// The stop of the desktop agent's read-aloud. A desktop reading (speechcmd
// -desk) holds the reading mutex while it reads and stops as soon as the
// stop event is set; talkstop sets the event, waits until the reading has
// let go of the mutex and resets the event, so the next reading is not cut.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace korv {
class NamedEvent;
class NamedMutex;
}

namespace korv::talkstop {

inline constexpr const char* kStopEvent = "Korvane_DesktopClient_TalkStop_Event";
inline constexpr const char* kReadingMutex = "Korvane_DesktopClient_Reading_Mutex";
// How long talkstop waits for a reading to end, and a reading for a stop in
// progress to finish before it begins.
inline constexpr uint32_t kStopWaitMs = 5000;

// With a reading running: sets the stop, waits up to waitMs for the reading
// to end, resets the stop. True when no reading runs any more.
bool StopReading(uint32_t waitMs = kStopWaitMs);

// Held by a desktop reading for its whole length.
class Reading {
 public:
  // Waits while a stop is in progress (a stop left set longer than the
  // bound by a talkstop that died is cleared), then takes the mutex.
  Reading();
  ~Reading();
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  // True once talkstop has asked this reading to end.
  bool Stopped() const;
  std::function<bool()> StopTest() const {
    return [this] { return Stopped(); };
  }

 private:
  std::unique_ptr<NamedEvent> stop_;
  std::unique_ptr<NamedMutex> mutex_;
  bool held_ = false;
};

}  // namespace korv::talkstop
