// The pty modem simulator (program korv_modemsim) and a small client that
// tests use to start and drive it.
//
// The simulator is a voice modem of the AT#CLS=8 voice command set on the
// master side of a pseudo-terminal; the line daemon (or any program) opens
// the slave side as its COM port. It answers AT commands by rules, dials
// with scripted results, plays (AT#VTX) and records (AT#VRX) with the
// DLE-shielded codes of a voice modem, sends push-button digits and line
// events as DLE codes, rings, answers by itself after S0 rings, and writes
// every line it receives and sends to its log.
//
// Command line:
//   korv_modemsim --link <path> --log <file> [--script <file>] [--control <fifo>]
//     --link     a symbolic link to the slave side is made at <path> (the
//                COM port's device path, e.g. registry value SerialDevice)
//     --log      one line per event: "< <command>" received, "> <line>"
//                sent, "! <text>" what happened (voice bytes, keys, rings)
//     --script   the transcript (below)
//     --control  a FIFO made by the simulator; each line written to it is
//                a transcript line carried out at once
//
// Transcript, one directive a line ("#" starts a comment):
//   maker <text>          the answer to AT#MFR? (then OK); without: ERROR
//   model <text>          the answer to AT#MDL? (then OK); without: ERROR
//   reply <prefix> <r1>[|<r2>...]
//                         commands beginning with <prefix> get r1, the next
//                         one r2 ..., the last repeated; a result "none"
//                         sends nothing; several lines of one result are
//                         joined by "\n". A prefix "=<command>" matches
//                         that command only. Later rules come before
//                         earlier ones and before the built-in answers.
//   dial <r1> <r2> ...    results of the dial commands (ATD..., AT<mod>D...)
//                         one after the other, the last repeated: VCON, OK,
//                         BUSY, DELAYED, "NO ANSWER", "NO CARRIER" (quote
//                         results with a blank), none. Default: VCON.
//   keys <g1> <g2> ...    push-button input: group n is sent (each character
//                         as DLE and the character: digits, *, #, and the
//                         events a b c d e f h o q s t u) when the n-th
//                         voice play of the call has ended (after the
//                         command that follows its VCON is answered; plays
//                         outside a call, e.g. the start voice on the
//                         handset, take no turn) or a voice reception
//                         (AT#VRX) has begun; "-" sends
//                         nothing for that turn
//   ring <n> [<ms>]       n RINGs, <ms> apart (default 1000); with S0=k set
//                         (k > 0) the modem answers itself after k rings
//   send <text>           one line now
//   raw <hex bytes>       bytes now (e.g. "raw 10 62" is DLE b)
//   babble <n> <ms>       n single bytes 'x' without a line end, <ms> apart
//   flood <prefix> <n> <line>
//                         the next command beginning with <prefix> ("="
//                         for that command only) is answered with <line>
//                         n times, as fast as the line takes them (a
//                         modem stuck repeating it); a command that comes
//                         meanwhile stops the flood and is answered as usual
//   data <port>           a dial answered CONNECT is a data call to the
//                         TCP peer on 127.0.0.1:<port> (connected then;
//                         nobody listening gives NO CARRIER): bytes pass
//                         both ways until "+++" alone in one write
//                         (then OK, command mode, the call stays;
//                         ATO or AT...O goes back online with CONNECT);
//                         ATH ends the call; the peer's close is
//                         NO CARRIER
//   hangup                "NO CARRIER" now; the call ends
//   exit                  the simulator ends (the line is lost)
//   lost hang|babble|vanish
//                         once a dial is answered VCON, from the next
//                         command on the modem answers nothing (hang),
//                         answers every command with a line of noise
//                         (babble), or the simulator ends with that
//                         command (vanish); no keys are sent any more
//   drop <n>              the callee hangs up during the n-th voice play
//                         of the call: DLE b twice (the busy tone) once
//                         the play's first voice byte has come, and no
//                         keys after it
//
// Built-in answers: AT#VLS=<n> gives VCON for n other than 0 and 4, else
// OK; AT#VTX gives CONNECT and takes voice data until DLE ETX or DLE CAN
// (then VCON); AT#VRX gives CONNECT, sends the next key group and waits for
// the end character (any single byte, "a" by default) before VCON; a
// command that answers (ends in "A", or "ATA") gives VCON after #CLS=8,
// CONNECT otherwise; "+++" gives OK; every other command OK.
//
// With "data <port>", an incoming call answered without voice (an answer
// command after #CLS=0) is a data call from the TCP peer as well: the peer
// is connected when the call is answered (nobody listening: NO CARRIER).
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace korv::test {

class ModemSim {
 public:
  // Starts the simulator in dir (link "tty", log "modemsim.log", control
  // "control"); false when it does not come up.
  bool Start(const std::filesystem::path& dir, const std::string& transcript,
             const std::string& program = "korv_modemsim") {
    dir_ = dir;
    std::filesystem::create_directories(dir);
    const auto script = dir / "script.txt";
    std::ofstream(script) << transcript;
    SpawnOptions opt;
    opt.stdoutSpec = StdioSpec::ToFile(dir / "modemsim.out", true);
    opt.stderrSpec = StdioSpec::ToFile(dir / "modemsim.out", true);
    SpawnError err;
    proc_ = Process::Spawn({BuiltProgram(program).string(), "--link", Link().string(), "--log",
                            LogPath().string(), "--script", script.string(), "--control",
                            (dir / "control").string()},
                           opt, &err);
    if (!proc_) return false;
    return WaitFor([&] { return std::filesystem::exists(Link()) && std::filesystem::exists(dir / "control"); },
                   std::chrono::seconds(10));
  }
  ~ModemSim() { Stop(); }
  void Stop() {
    if (proc_ && proc_->IsRunning()) {
      proc_->Kill(SIGKILL);
      proc_->Wait(5000);
    }
  }
  // One transcript line for the running simulator.
  void Control(const std::string& line) {
    std::ofstream f(dir_ / "control", std::ios::app);
    f << line << "\n";
  }
  std::filesystem::path Link() const { return dir_ / "tty"; }
  std::filesystem::path LogPath() const { return dir_ / "modemsim.log"; }
  std::string Log() const { return ReadFileBytes(LogPath()); }
  // Every voice byte the modem was given to play (DLE shielding removed), in order.
  std::string Voice() const { return ReadFileBytes(LogPath().string() + ".voice"); }
  bool LogHas(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, wait);
  }
  Process* Proc() { return proc_.get(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Process> proc_;
};

}  // namespace korv::test
