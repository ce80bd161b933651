// Where the patrol-lamp and display-board programs are installed, and which
// of them the notification service may start for a lamp or board item.
//
// The line daemon finds a program here before it runs or queues it, and the
// command receiver checks a queued "Signal" command against the same answer,
// so what one starts the other accepts.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace korv::dev {

// The programs of lamp and board items, by the names they are installed
// under: the serial and network relay commands, the NH-series lamp driver,
// the ISA converter command, the ISA relay unit command and the board command.
inline constexpr std::array<std::string_view, 6> kSignalPrograms = {
    "lampmancmd", "netlampcmd", "nhlampdrv", "isalampcmd", "isarelaycmd", "boardcmd"};

bool IsSignalProgram(std::string_view name);

// The folder program is installed in: for the two relay commands the folder
// the settings name (Setting\Other LampmancmdPath, NetlampcmdPath; a
// Windows-style path mapped), else, and when that is empty, the
// installation's program folder. Empty when there is no installation.
std::string SignalProgramFolder(std::string_view program);

// What a lamp or board command's words name, as its public lines show it:
// "host:port" or "host" (-l, -p; a bracketed IPv6 address with a port),
// "COM3"; for the board command its -i (TCP) or -l (COM). Empty when none.
std::string SignalTarget(const std::vector<std::string>& argv);
// "電光掲示板" for the board command, else "パトライト".
std::string_view SignalMedium(std::string_view program);
// The public line of a lamp or board that was not reached:
// "<head> パトライト[<target>]への通知が失敗しました。(<cause>)".
std::string SignalNotReachedLine(std::string_view head, std::string_view program, std::string_view target,
                                 std::string_view cause);
// The cause a command gave on its error output: its last line, without the
// program's own name in front ("netlampcmd: ").
std::string CauseFromErrorOutput(std::string_view program, std::string_view output);

}  // namespace korv::dev
