// What the two parts of the writers' guard share (storeguard.cpp and
// storeguard_reg.cpp, which asks the registry).
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "korv/storeguard.h"

namespace korv::pending::detail {
// Tells the refusal sayer (the default: standard error, each text once) and
// keeps the text as the thread's last refusal.
void SayRefusal(const std::string& text);
}  // namespace korv::pending::detail

namespace korv::startread::detail {
// A store that waits; byCopy: only until the service's copy is renewed.
struct Pending {
  Waiting w;
  bool byCopy = false;
};
extern std::mutex g_waitingMu;
extern std::map<std::string, Pending> g_waiting;  // by folded relative path
std::string Fold(std::string_view s);
extern std::atomic<StartReadSayer> g_sayer;
// The installation folder's look-up, set with the sayer.
extern std::atomic<std::string (*)()> g_installPath;
}  // namespace korv::startread::detail

namespace korv::reg::detail {
// The installation folder as the registry holds it now, never kept.
std::string InstallPathNow();
}  // namespace korv::reg::detail
