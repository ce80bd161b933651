// How the monitors hand their requests over: commands (argument vectors,
// never joined command lines) to the notification service through cmdqueue
// or to the user's desktop through deskcmdqueue, patrol lamps through
// dialreqlib. On failure errno holds the reason, which the callers log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korv::mon {

// cmdqueue entry 3: tag "Dialcmd" or "Notify" with flag 0, "CommandExecution"
// with flag 1. True when the service took the command.
bool QueueCommand(std::string_view tag, const std::vector<std::string>& argv, int flag);
// deskcmdqueue entry 3; false (errno ENOENT) while no desktop takes commands.
bool QueueDesktopCommand(std::string_view tag, const std::vector<std::string>& argv, int flag);

// An argument vector shown as one line in logs: words with blanks or double
// quotes (or empty ones) in double quotes, their quotes doubled.
std::string DisplayCommand(const std::vector<std::string>& argv);

// The eleven settings of a patrol-lamp request, in the order of the request.
struct LampRequest {
  int switchPattern = 1;
  bool autoOff = false;
  int autoOffInterval = 60;
  std::string relayNo = "0";
  int comNo = 0;
  bool remote = false;
  int addressType = 0;
  std::string address;
  std::string password;  // as stored (enciphered)
  int channelNo = 0;
  int relayMaker = 0;
};
// dialreqlib entry 10 (KORDialToPLamp). Non-zero when accepted.
int DialToPLamp(const LampRequest& lamp);
// dialreqlib entry 13 (KORDialToPLampV2): with the converter type.
int DialToPLampV2(const LampRequest& lamp, int converterType);
// The last error of a failed lamp request.
unsigned LampRequestError();

// The program a configured command names: "~KorvInstPath~" replaced, a
// Windows-style path mapped, and a ".exe" ending dropped when only the file
// without it exists.
std::string ResolveProgramPath(std::string program, const std::string& installFolder);

}  // namespace korv::mon
