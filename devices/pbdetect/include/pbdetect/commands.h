// The commands of a line, filled with what a call brought.
//
// A command entry is "<program>,<arguments>" (an item in double quotes may
// hold commas; items after the second are ignored). It becomes an argument
// vector: the program with the date and time variables filled in, then the
// words of the arguments as the configuration splits them, each word with
// every variable filled in. What the caller keyed in or the network sent
// therefore only ever fills a word: it never adds an argument, never picks
// the program, never reaches a shell.
#pragma once
#include <ctime>
#include <string>
#include <vector>

namespace korv::pbdetect {

struct CallValues {
  std::string message;        // ~ReceivedPagerMessage~ (UTF-8)
  std::string code;           // ~ReceivedPBcode~
  std::string password;       // ~PBpassword~ (only with at least 4 characters)
  std::string calling;        // ~TelphoneCurrentNumber~
  std::string callingPadded;  // ~TelphoneCurrentNumber1~
  std::string called;         // ~CalledNumber~
  std::string convCalling;    // ~ConvertCallingNumber~
  std::string convCalled;     // ~ConvertCalledNumber~
  std::time_t now = 0;
};

// The variables in their order: name and value.
std::vector<std::pair<std::string, std::string>> Variables(const CallValues& v, bool maskPassword = false);

// The argument vector of an entry; empty for an entry without a program.
// maskPassword fills ~PBpassword~ with "****" (for the logs).
std::vector<std::string> BuildCommand(const std::string& entry, const CallValues& v, bool maskPassword = false);

// An argument vector as one text for the logs.
std::string CommandText(const std::vector<std::string>& argv);

}  // namespace korv::pbdetect
