// The front line of a command program: what its operator reads on the
// terminal, whatever the program's own texts, logs and exit codes are.
//
//   int main(int argc, char** argv) {
//     if (auto end = korv::front::Begin(argc, argv, {"dialcmd", kUsage, 255})) return *end;
//     ...
//   }
//
// Begin answers "--help" (the usage on standard output, exit 0) and
// "--version" (exit 0) as the first argument, before the program reads
// any setting or parses anything; refuses to run when the system root holds
// no installation (no program but the installation's set-up makes one), and
// a resident program while another copy of it runs (alreadyRunning);
// and from then on, whenever the program ends with a non-zero code, writes
// one line to standard error (non-zero: another code than the one of a run
// that went well, Program::okCodes):
//
//   <program>: <reason> (log: <file>)
//
// The reason is what the program said last in its logs (the log writers
// tell this layer each line they write) unless the program gave one
// (Refuse). The exit code is the program's own: a caller reads the same
// code as before.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korv::front {

struct Program {
  std::string_view name;   // the program's own name, as its usage shows it
  std::string_view usage;  // the usage text, "usage: <name> ..." (may span lines)
  // The exit code of a run that cannot start: no installation in the system root.
  int noInstallation = 1;
  // A program that takes no arguments (a service the notification service
  // starts bare): any argument ends the run with this code, so that a
  // mistyped option never starts a service on a terminal. -1: the program
  // judges its arguments itself.
  int strayArgument = -1;
  // False: the program runs without an installation (the set-up itself).
  bool needsInstallation = true;
  // The exit codes of a run that went well, bit n for code n (a service
  // whose normal stop is 1: 1u << 1); every other code is told on the
  // error output.
  unsigned okCodes = 1u << 0;
  // With strayArgument: the option words (blank-separated) of a program
  // that takes only these; another argument beginning with '-' is stray.
  std::string_view options = {};
  // A resident program: one copy per system root (korv/instance.h). A start
  // while another copy runs ends at once with this code, its line naming
  // the first. -1: any number of copies may run.
  int alreadyRunning = -1;
};

// The code of a resident program refused because another copy runs.
inline constexpr int kAnotherRuns = 3;

// The exit code to end with now (help, version, refusal), or nothing: the
// program goes on.
std::optional<int> Begin(int argc, char** argv, const Program& program);

// The same without the help and version answers, for a program that gives
// them itself (a flag parser of its own, a window).
std::optional<int> BeginRun(const Program& program);

// Whether the system root holds an installation (its registry database);
// true too for a root the caller may not look into (its rights check
// refuses then). Looks, never makes anything.
bool InstallationPresent();
// The refusal of a run on a root without installation, with the way out.
std::string NoInstallationText();

// The front line now, with this reason: for a refusal that ends with 0, or a
// program whose last log line would not say why. Written once a run; log
// empty: the file the program wrote its last log line to (none: no log part).
void Refuse(std::string_view reason, const std::filesystem::path& log = {});

// The reason an end on an error gives from now on, in place of the last
// log line (a program whose refusals go to no log).
void Because(std::string_view reason);

// For a program that ends by _exit (which runs no exit handler): the
// front line of that end, as an exit would write it.
void Ended(int code);

// The program has told its operator itself (a usage text on the error
// output): no further line at its end.
void Told();

// For the log writers: a line was written to file (the text as UTF-8);
// publicLine: a line of an operator's log (not a debug log), which names
// the outcome of a run better than the debug lines after it.
void NoteLogLine(const std::filesystem::path& file, std::string_view text, bool publicLine = false);

// The program's name given to Begin (empty before).
std::string ProgramName();

// The build's version, as --version shows it.
std::string_view Version();

}  // namespace korv::front
