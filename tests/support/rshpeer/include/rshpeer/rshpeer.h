// A real remote shell daemon for the ISA relay tests: in.rshd (package
// rsh-redone-server) under socat on TCP 514 of the test's network
// namespace, in a mount namespace of its own where root's account has a
// private home (with a .rhosts trusting loopback) and, as its shell, the
// "unit" script the test gives: the script gets the remote command as $2
// (sh -c convention) and plays the ISA relay unit (ACOP, SPOP, ALOF, RLYn).
// Every command the unit receives is appended to Commands(), one a line.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korv {
class Process;
}

namespace rshpeer {

class RshPeer {
 public:
  // unitBody: shell script text run for each command (after "#!/bin/sh"
  // and the line that records the command). accounts: further account
  // names the daemon takes, each root's twin (same home, same unit); the
  // unit sees the name it was reached as in $USER.
  RshPeer(const std::filesystem::path& workDir, const std::string& unitBody,
          const std::vector<std::string>& accounts = {});
  ~RshPeer();
  bool Ok() const { return ok_; }
  std::vector<std::string> Commands() const;

 private:
  std::unique_ptr<korv::Process> proc_;
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace rshpeer
