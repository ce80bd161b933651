// Every program of a sanitized build started once, as a user would start it
// without arguments, on an installation made by korvinit: none may die by a
// signal or with a sanitizer's report. (A program linked in a way the
// sanitizers' runtime cannot start dies before its main.) One that is still
// running after a few seconds has started and is ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

struct Started {
  fs::path program;
  std::unique_ptr<korv::Process> process;
  std::chrono::steady_clock::time_point at;
};

std::string Tail(const std::string& text) { return text.size() > 2000 ? text.substr(text.size() - 2000) : text; }

TEST(SanitizedTree, EveryBuiltProgramStartsWithoutDyingByASignal) {
  korv::test::TempInstallation inst(false);
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  const fs::path bin = korv::test::BuiltProgram("korvinit").parent_path();
  std::vector<fs::path> programs;
  std::ifstream list(bin / "korvane-programs.lst");
  for (std::string line; std::getline(list, line);)
    if (fs::path(line).parent_path() == bin && line.find(".so") == std::string::npos) programs.emplace_back(line);
  ASSERT_GT(programs.size(), 50u);
  const fs::path out = inst.Base() / "out";
  fs::create_directories(out);

  korv::SpawnOptions o;
  o.workingDir = inst.Install();
  o.env = {{"QT_QPA_PLATFORM", "offscreen"},
           // A crash shows as the signal, not as the runtime's own exit.
           {"ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0"},
           {"UBSAN_OPTIONS", "print_stacktrace=1"}};
  // As root, each in a network namespace of its own: a service that starts
  // listens on nobody's ports and reaches no host.
  const bool ownNet = ::geteuid() == 0;
  std::vector<std::string> failures;
  std::vector<Started> running;
  auto settle = [&](Started& s, bool force) {
    const bool ended = !s.process->IsRunning();
    if (!ended && !force) return false;
    std::optional<korv::ExitStatus> st = ended ? s.process->Wait(0) : std::nullopt;
    if (!ended) s.process->Terminate(2000, SIGKILL);
    const std::string name = s.program.filename().string();
    const std::string err = ReadFileBytes(out / (name + ".err"));
    if (st && st->Signaled())
      failures.push_back(name + " died by signal " + std::to_string(st->signal) + ":\n" + Tail(err));
    else if (err.find("ERROR: AddressSanitizer") != std::string::npos ||
             err.find("runtime error:") != std::string::npos)
      failures.push_back(name + " reported:\n" + Tail(err));
    return true;
  };
  for (const fs::path& p : programs) {
    while (running.size() >= 8) {
      for (auto it = running.begin(); it != running.end();) {
        const bool late = std::chrono::steady_clock::now() - it->at > std::chrono::seconds(3);
        it = settle(*it, late) ? running.erase(it) : it + 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    korv::SpawnOptions each = o;
    each.stdoutSpec = korv::StdioSpec::ToFile(out / (p.filename().string() + ".out"));
    each.stderrSpec = korv::StdioSpec::ToFile(out / (p.filename().string() + ".err"));
    std::vector<std::string> argv{p.string()};
    if (ownNet) argv.insert(argv.begin(), {"unshare", "-n", "--"});
    korv::SpawnError why;
    auto proc = korv::Process::Spawn(argv, each, &why);
    if (!proc) {
      failures.push_back(p.filename().string() + " could not be started: " + why.Message());
      continue;
    }
    running.push_back({p, std::move(proc), std::chrono::steady_clock::now()});
  }
  while (!running.empty()) {
    for (auto it = running.begin(); it != running.end();) {
      const bool late = std::chrono::steady_clock::now() - it->at > std::chrono::seconds(3);
      it = settle(*it, late) ? running.erase(it) : it + 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& f : failures) ADD_FAILURE() << f;
  std::printf("%zu programs started\n", programs.size());
}

}  // namespace
