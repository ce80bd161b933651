/*
 * Runs a private Xvfb for as long as the object lives: the constructor spawns it and waits for its
 * display number, the destructor ends it.
 */
#include "korv/test/xserver.h"

#include <csignal>

#include "korv/test/fixture.h"

namespace korv::test {

XServer::XServer(const std::filesystem::path& dir, const std::string& screen) {
  const std::filesystem::path out = dir / "xvfb.display";
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::ToFile(dir / "xvfb.err");
  proc_ = korv::Process::Spawn({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, o);
  if (!proc_) return;
  WaitFor([&] {
    const std::string s = ReadFileBytes(out);
    // A number without its newline may be half written; "12\n" is complete and gives ":12".
    if (s.find('\n') == std::string::npos) return false;
    display_ = ":" + s.substr(0, s.find('\n'));
    return true;
  }, std::chrono::seconds(10));
}

XServer::~XServer() {
  if (proc_) proc_->Terminate(3000, SIGTERM);
}

}  // namespace korv::test
