// The settings reads of one step of the service (a dispatch pass, the
// requests served, a batch of entries made): inside it each settings file
// is looked at once; what others change shows from the next step on.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "groupinfolib.h"
#include "korv/profile.h"
#include "korv/settingsgen.h"

namespace korv::notify {

class SettingsReadScope {
 public:
  SettingsReadScope() { KORGroupReadScopeBegin(); }
  ~SettingsReadScope() { KORGroupReadScopeEnd(); }
  SettingsReadScope(const SettingsReadScope&) = delete;
  SettingsReadScope& operator=(const SettingsReadScope&) = delete;

 private:
  korv::profile::ReadScope own_;
};

// The steps of one thread that follow one another with no pause between
// them (the main loop's wakes, a committer's batches under a stream of
// requests) share one scope for up to a second: the settings files are
// looked at once a second, not once a step, and a change made by another
// program shows within a second. A change made through the settings'
// writers moves their counter and shows at the very next step. A step after
// a pause of a millisecond or more, or a scope a second old, starts a new
// one. The scope outlives the step until the thread's next step.
class SettingsStream {
 public:
  using Clock = std::chrono::steady_clock;
  // A step begins at now, its thread idle since idleSince.
  void Begin(Clock::time_point idleSince, Clock::time_point now = Clock::now()) {
    const uint64_t generation = korv::profile::SettingsGeneration();
    if (!scope_ || now - idleSince >= kPause || now - began_ >= kLongest || generation != generation_) {
      scope_.reset();
      scope_.emplace();
      began_ = now;
      generation_ = generation;
    }
  }
  bool Open() const { return scope_.has_value(); }

 private:
  static constexpr auto kPause = std::chrono::milliseconds(1);
  static constexpr auto kLongest = std::chrono::seconds(1);
  std::optional<SettingsReadScope> scope_;
  Clock::time_point began_{};
  uint64_t generation_ = 0;
};

// One step of this thread's stream, from its start to its end. The stream is
// never destroyed, as the thread's own reader state may be gone first when
// the thread ends.
class StreamSettingsScope {
 public:
  StreamSettingsScope() { Mine().stream.Begin(Mine().ended); }
  ~StreamSettingsScope() { Mine().ended = SettingsStream::Clock::now(); }
  StreamSettingsScope(const StreamSettingsScope&) = delete;
  StreamSettingsScope& operator=(const StreamSettingsScope&) = delete;

 private:
  struct State {
    SettingsStream stream;
    SettingsStream::Clock::time_point ended{};
  };
  static State& Mine() {
    thread_local State* s = new State;
    return *s;
  }
};

}  // namespace korv::notify
