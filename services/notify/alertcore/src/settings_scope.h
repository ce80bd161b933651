// The settings reads of one step of the service (a dispatch pass, the
// requests served, a batch of entries made): inside it each settings file
// is looked at once; what others change shows from the next step on.
#pragma once
#include <chrono>
#include <optional>

#include "groupinfolib.h"
#include "korv/profile.h"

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
// them (a committer's batches under a stream of requests) share one scope
// for up to a second: the settings files are looked at once a second, not
// once a batch, and a change made by others shows within a second. A step
// after a pause of a millisecond or more, or a scope a second old, starts a
// new one. The scope outlives the step until the thread's next step; it is
// never destroyed, as the thread's own reader state may be gone first when
// the thread ends.
class StreamSettingsScope {
 public:
  StreamSettingsScope() {
    State& s = Mine();
    const auto now = std::chrono::steady_clock::now();
    if (!s.scope || now - s.ended >= kPause || now - s.began >= kLongest) {
      s.scope.reset();
      s.scope.emplace();
      s.began = now;
    }
  }
  ~StreamSettingsScope() { Mine().ended = std::chrono::steady_clock::now(); }
  StreamSettingsScope(const StreamSettingsScope&) = delete;
  StreamSettingsScope& operator=(const StreamSettingsScope&) = delete;

 private:
  static constexpr auto kPause = std::chrono::milliseconds(1);
  static constexpr auto kLongest = std::chrono::seconds(1);
  struct State {
    std::optional<SettingsReadScope> scope;
    std::chrono::steady_clock::time_point began{}, ended{};
  };
  static State& Mine() {
    thread_local State* s = new State;
    return *s;
  }
};

}  // namespace korv::notify
