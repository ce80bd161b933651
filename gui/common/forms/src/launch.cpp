#include "korv/forms/launch.h"

#include <memory>
#include <mutex>

#include "korv/process.h"

namespace {

std::mutex g_mu;
// Never destroyed: a program started here outlives its starter.
auto* g_started = new std::vector<std::unique_ptr<korv::Process>>;

void ReapLocked() {
  for (auto it = g_started->begin(); it != g_started->end();) {
    if (!(*it)->IsRunning()) {
      it = g_started->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool KorvLaunchDetached(const std::vector<std::string>& argv, korv::SpawnError* error) {
  korv::SpawnOptions opt;
  opt.group = korv::SpawnOptions::Group::NewGroup;
  opt.stdinSpec = korv::StdioSpec::Null();
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, opt, error);
  std::lock_guard lk(g_mu);
  ReapLocked();
  if (!p) return false;
  g_started->push_back(std::move(p));
  return true;
}

void KorvReapLaunched() {
  std::lock_guard lk(g_mu);
  ReapLocked();
}

int KorvLaunchedRunning() {
  std::lock_guard lk(g_mu);
  ReapLocked();
  return static_cast<int>(g_started->size());
}
