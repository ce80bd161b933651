#include "korv/forms/launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

namespace {
bool Launch(const std::vector<std::string>& argv, const std::string* input, korv::SpawnError* error) {
  int fds[2] = {-1, -1};
  if (input != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) return false;
  korv::SpawnOptions opt;
  opt.group = korv::SpawnOptions::Group::NewGroup;
  opt.stdinSpec = input != nullptr ? korv::StdioSpec::FromFd(fds[0]) : korv::StdioSpec::Null();
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, opt, error);
  if (input != nullptr) {
    ::close(fds[0]);
    // Short texts fit the pipe's buffer; a child that never reads cannot stall us.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    size_t done = 0;
    while (p && done < input->size()) {
      const ssize_t n = ::write(fds[1], input->data() + done, input->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  }
  std::lock_guard lk(g_mu);
  ReapLocked();
  if (!p) return false;
  g_started->push_back(std::move(p));
  return true;
}
}  // namespace

bool KorvLaunchDetached(const std::vector<std::string>& argv, korv::SpawnError* error) {
  return Launch(argv, nullptr, error);
}

bool KorvLaunchDetachedWithInput(const std::vector<std::string>& argv, const std::string& input,
                                 korv::SpawnError* error) {
  return Launch(argv, &input, error);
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
