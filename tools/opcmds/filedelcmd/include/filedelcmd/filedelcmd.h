// filedelcmd: deletes old files named by a deletion list (one folder or
// file of the product's installations per line, with a path variable and a
// rule kind), never before 04:00, at most one run per list at a time, one
// optional log line per deleted file. Never enters sub-folders, never
// follows a link.
//
// What a run leaves undone is said on the error output and in the log (-dl):
// a run before 04:00 (the list, even with -d, stays for the next run), a
// second run on a busy list, a file that was due but stays, a list that
// cannot be read. Exit codes: 0 every due file is gone (or the run waits for
// 04:00, or another run has the list), 1 a due file stays or the list could
// not be read (with -d the list is then kept).
#pragma once
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace korv::filedelcmd {

// Values of %korvaneroot%, %benchmateroot% (the desktop agent's folder),
// %stirwatchroot% (the motion detector's), %msgbox%, %wbhmsgbox% and
// %systemroot%, in that order; empty when unread.
struct Variables {
  std::string value[6];
};
Variables ReadVariables();
// The first variable of the table's order that the path holds (any letter
// case) replaced at its first place, the rest of the path as written and
// '\' read as '/'; empty when that variable has no value.
std::string ExpandPath(const Variables& vars, std::string_view path);

struct Settings {
  std::string listPath;
  bool deleteList = false;
  bool lastWrite = false;  // -u: age by the last write, else by creation
  long long days = 5;
  std::string logPath;
};
// -f only (the list path, not yet expanded).
void TakeListPath(const std::vector<std::string>& args, Settings& s);
// -d, -c, -u and -dl in argument order (-dl expanded).
void TakeOptions(const std::vector<std::string>& args, const Variables& vars, Settings& s);

// "YYYYMMDD000000" of the local day (days-1) days before now; empty when
// it cannot be computed.
std::string Threshold(std::time_t now, long long days);

// Whether the file name is one that is never deleted ("syslog*" or
// "bnmsyslog*" without an extension).
bool IsProtected(std::string_view name);

// The files of one list line's rule (full paths); none for other lines
// (a comment, a line without a rule, one holding a zero byte).
std::vector<std::string> Candidates(const std::string& line, const Variables& vars);

enum ExitCode { kDone = 0, kNotDone = 1 };

// The whole run (arguments with the program's path first); an ExitCode.
int Run(const std::vector<std::string>& args);

}  // namespace korv::filedelcmd
