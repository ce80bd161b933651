// Starts korv_faxpeer, the fax tests' far side: a T.31 Class 1 modem
// (spandsp's emulation) on a pseudo-terminal, and behind it, on the
// simulated telephone line, a T.30 answering terminal that writes the pages
// it receives to a TIFF file.
//
// Command line of the program:
//   korv_faxpeer --rx FILE --log FILE [--dial connect|busy|delayed|noanswer|nocarrier]
//                [--nodis] [--ftt-above RATE] [--dcn-at-phase-b] [--modems 27|29|17]
//                [--rnr N]
// It prints "PTY <slave path>" on its first output line, then serves until
// it is terminated. --dial picks the answer to a dial command (connect: the
// call is answered after a ring of one second). --nodis: the far end only
// sends V.21 flags (the modem says CONNECT, no frame follows). --ftt-above:
// the training check of every DCS above RATE is spoilt, so the terminal
// answers FTT. --dcn-at-phase-b: the terminal refuses the DCS and sends DCN.
// --modems limits the terminal's DIS (V.27 ter only, up to V.29, all).
//
// The log has one line per event: "AT <command>" for every command line
// the modem read, "CALL <number>", "HANGUP", "DCS <rate>", "RX <frame name>",
// "TX <frame name>", "PAGE <n>" for every page received, "PHASE-E <code>".
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korv/process.h"

namespace korv::test {

struct FaxPeer {
  std::unique_ptr<korv::Process> process;
  std::string slavePath;
  std::filesystem::path rxFile, logFile;
  // The log as far as written.
  std::string Log() const;
  // Waits until the log holds the text.
  bool WaitLog(const std::string& text, int timeoutMs) const;
  ~FaxPeer();
};

// Starts the peer with the options (besides --rx and --log) in folder dir.
std::unique_ptr<FaxPeer> StartFaxPeer(const std::filesystem::path& dir, const std::vector<std::string>& options = {});

}  // namespace korv::test
