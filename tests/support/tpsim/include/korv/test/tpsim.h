// The TP1000 telephony device simulator (program korv_tpsim) and a small
// client that tests use to start and drive it.
//
// The device speaks the command words of msglib 6000-6014 (msglib.h) in
// lines ending in CR LF, on the master side of a pseudo-terminal or on a
// TCP port (the daemon's "IP4_<host>" line reaches port 50000). It answers
// the status check with GOOD (first generation) or GOOD1 (second), takes
// texts (@TEXT, raw text closed by DLE ETX) and push-button inputs (@PBIN:
// a guidance text line and "max,seconds,end,1", then OK and a data line of
// the keyed digits), rings with caller data, accepts or refuses the call,
// and writes everything it receives and sends to its log.
//
// Command line:
//   korv_tpsim (--link <path> | --tcp <port>) --log <file> [--script <file>]
//              [--control <fifo>]
//     --link     a pty; a symbolic link to its slave side is made at <path>
//     --tcp      listens on 127.0.0.1:<port> (one connection at a time)
//     --log      "< <line>" received, "> <line>" sent, "! <text>" what
//                happened ("! text <speech text>", "! pbin <guidance>")
//
// Transcript, one directive a line ("#" starts a comment):
//   generation <1|2>      the status answer (default 2: GOOD1)
//   keys <g1> <g2> ...    the answers of the push-button inputs in turn:
//                         a digit string, or "timeout" (TIMEOUT ERROR); the
//                         last repeated
//   ring <l1> [<l2> <l3>] RING1, three caller data lines (the given ones,
//                         then "N-"), and RING2 after 300 ms; the call is
//                         connected (CONNECT) 300 ms after @ACCEPT
//   reply <prefix> <r>    lines beginning with <prefix> get r ("none":
//                         nothing) instead of the built-in answer
//   letter <r1> <r2> ...  results of the first-generation calls in turn
//                         (@DIAL / @DIALPW: every byte up to DLE ETX is
//                         the call's text, logged "! letter <text>"); each
//                         ri is lines joined by ",", "_" for a blank; the
//                         last repeated. Default: CONNECT,OK
//   send <text>           one line now
//   drop                  the TCP connection is closed now (the device is
//                         gone until the daemon connects again)
//   exit                  the simulator ends
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace korv::test {

class TpSim {
 public:
  // On a pty (link "tty" in dir) or, with tcpPort, on 127.0.0.1:<tcpPort>.
  bool Start(const std::filesystem::path& dir, const std::string& transcript, int tcpPort = 0) {
    dir_ = dir;
    std::filesystem::create_directories(dir);
    const auto script = dir / "script.txt";
    std::ofstream(script) << transcript;
    std::vector<std::string> argv = {BuiltProgram("korv_tpsim").string()};
    if (tcpPort) {
      argv.insert(argv.end(), {"--tcp", std::to_string(tcpPort)});
    } else {
      argv.insert(argv.end(), {"--link", Link().string()});
    }
    argv.insert(argv.end(), {"--log", LogPath().string(), "--script", script.string(), "--control",
                             (dir / "control").string()});
    SpawnOptions opt;
    opt.stdoutSpec = StdioSpec::ToFile(dir / "tpsim.out", true);
    opt.stderrSpec = StdioSpec::ToFile(dir / "tpsim.out", true);
    SpawnError err;
    proc_ = Process::Spawn(argv, opt, &err);
    if (!proc_) return false;
    return WaitFor([&] { return std::filesystem::exists(dir / "control") && Log().find("! ready") != std::string::npos; },
                   std::chrono::seconds(10));
  }
  ~TpSim() { Stop(); }
  void Stop() {
    if (proc_ && proc_->IsRunning()) {
      proc_->Kill(SIGKILL);
      proc_->Wait(5000);
    }
  }
  void Control(const std::string& line) {
    std::ofstream f(dir_ / "control", std::ios::app);
    f << line << "\n";
  }
  std::filesystem::path Link() const { return dir_ / "tty"; }
  std::filesystem::path LogPath() const { return dir_ / "tpsim.log"; }
  std::string Log() const { return ReadFileBytes(LogPath()); }
  bool LogHas(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, wait);
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Process> proc_;
};

}  // namespace korv::test
