/*
 * Runs the korv_faxpeer program as a child process: StartFaxPeer spawns it and polls its
 * redirected output for the PTY path, WaitLog polls the log it was told to write, and destroying
 * the FaxPeer ends it.
 */
#include <unistd.h>

#include <chrono>
#include <thread>

#include "faxpeer/faxpeer.h"
#include "korv/test/fixture.h"

namespace korv::test {

std::string FaxPeer::Log() const {
  std::error_code ec;
  // A log not yet created reads as empty, so WaitLog can start polling before the peer has written
  // anything.
  if (!std::filesystem::exists(logFile, ec)) return {};
  return ReadFileBytes(logFile);
}

bool FaxPeer::WaitLog(const std::string& text, int timeoutMs) const {
  return WaitFor([&] { return Log().find(text) != std::string::npos; }, std::chrono::milliseconds(timeoutMs));
}

FaxPeer::~FaxPeer() {
  if (process && process->IsRunning()) {
    process->Kill(SIGTERM);
    if (!process->Wait(5000)) process->Kill(SIGKILL);
  }
}

std::unique_ptr<FaxPeer> StartFaxPeer(const std::filesystem::path& dir, const std::vector<std::string>& options) {
  auto peer = std::make_unique<FaxPeer>();
  peer->rxFile = dir / "rx.tif";
  peer->logFile = dir / "faxpeer.log";
  const auto out = dir / "faxpeer.out";
  std::vector<std::string> argv = {BuiltProgram("korv_faxpeer").string(), "--rx", peer->rxFile.string(), "--log",
                                   peer->logFile.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::ToFile(dir / "faxpeer.err");
  peer->process = korv::Process::Spawn(argv, o);
  if (!peer->process) return nullptr;
  // On timeout the early return destroys peer, whose destructor stops the process already spawned.
  if (!WaitFor(
          [&] {
            std::error_code ec;
            if (!std::filesystem::exists(out, ec)) return false;
            const std::string s = ReadFileBytes(out);
            const auto nl = s.find('\n');
            // Without the newline the path may be only partly written, so poll again.
            if (s.rfind("PTY ", 0) != 0 || nl == std::string::npos) return false;
            // "PTY /dev/pts/7\n" has nl = 14, giving the 10 characters "/dev/pts/7".
            peer->slavePath = s.substr(4, nl - 4);
            return true;
          },
          std::chrono::seconds(30)))
    return nullptr;
  return peer;
}

}  // namespace korv::test
