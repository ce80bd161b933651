// How the monitors hand their requests over: commands (argument vectors,
// never joined command lines) to the notification service through cmdqueue
// or to the user's desktop through deskcmdqueue, patrol lamps through
// dialreqlib. On failure errno holds the reason, which the callers log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dialcmdline.h"

namespace korv::mon {

// The tag of the commands an administrator saved in a monitor group: the
// installation's own settings, which the command queue runs after the same
// check the monitor applies when it starts them itself
// (GroupCommandProgram). The allow list of "CommandExecution" governs what
// requests from outside (mail, web console, desktop) may run.
inline constexpr std::string_view kGroupCommandTag = "MonitorCommand";

// The program a group's command starts, checked the same way whether the
// monitor starts it or the command queue does: a bare name is a program of
// <installFolder>/program, any other name must be absolute; it must be an
// existing plain file that may be run. The path to start (its folder
// resolved, its own name kept, as the program folder holds links), or ""
// with errno set (EINVAL: relative, ENOENT, EACCES).
std::string GroupCommandProgram(const std::string& program, const std::string& installFolder);

// Why GroupCommandProgram refused program (its errno in code), as the public
// lines say it: "プログラム[...]が見つかりません。" and the like.
std::string CommandRefusalText(int code, const std::string& program);

// A group's command handed over: to the desktop of the logged-on user first
// (its own rules), else to the notification service under kGroupCommandTag.
// "dtp" or "service" in *where. False with errno when neither took it.
bool QueueGroupCommand(const std::vector<std::string>& argv, const char** where);

// For a command whose program is dialcmd: copies of the files it names in
// the temp folder (dialcmdline::MakeCopies), since dialcmd takes no other.
// True when there is nothing to copy or every copy is made; else why says
// what failed and nothing is left.
bool MakeRequestCopies(std::vector<std::string>& argv, const std::string& installFolder,
                       dialcmdline::Copies& copies, std::string& why);

// What dialcmd would refuse in a request line a program built with files of
// its own in the temp folders ("" when it takes it, or the program is not
// dialcmd): a request handed to the command queue is started there, and its
// exit code never reaches the program that built it.
std::string RequestRefusal(const std::vector<std::string>& argv);

// Removes the files of tempFolder that a request not handed over names
// (made for it alone), and the request's own folders they leave empty.
void RemoveRequestFiles(const std::vector<std::string>& argv, const std::string& tempFolder);

// A request naming the installation to carry it (-to) on a product model
// that refuses such requests: the target is taken out, so the request goes
// from here, and true returned with dialcmd's reason in *why.
bool DropRefusedTarget(std::vector<std::string>& argv, std::string* why);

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
