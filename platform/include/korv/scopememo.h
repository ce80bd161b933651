// Answers a reader keeps for the rest of the thread's settings read scope
// (korv::profile::ReadScope), as the scope keeps the files' contents;
// outside a scope nothing is kept. One per thread (thread_local).
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "korv/profile.h"

namespace korv::profile {

template <typename Key, typename Value>
class ScopeMemo {
 public:
  // The value kept for key in the current scope, or null.
  const Value* Find(const Key& key) {
    const uint64_t now = ReadScopeId();
    if (now != scope_) {
      kept_.clear();
      scope_ = now;
    }
    if (scope_ == 0) return nullptr;
    auto it = kept_.find(key);
    return it == kept_.end() ? nullptr : &it->second;
  }
  // Kept after a Find of the same scope missed; at most `limit` entries.
  void Keep(const Key& key, Value value, size_t limit = SIZE_MAX) {
    if (scope_ != 0 && scope_ == ReadScopeId() && kept_.size() < limit) kept_.emplace(key, std::move(value));
  }
  // Nothing kept any more: what it answered changed in a way the scope
  // cannot see.
  void Forget() {
    kept_.clear();
    scope_ = 0;
  }

 private:
  uint64_t scope_ = 0;
  std::unordered_map<Key, Value> kept_;
};

}  // namespace korv::profile
