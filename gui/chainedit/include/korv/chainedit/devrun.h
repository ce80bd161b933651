// The device tests of the net editor: the display-board and patrol-lamp
// commands run as argument vectors (never a command line), hidden, each
// value one argument as it stands. The run is waited for under the wait
// cursor while the window keeps painting, and is killed at the bound.
#pragma once

#include <string>
#include <vector>

class TKorvNetItemBoard;

namespace korv::chainedit {

struct TKorvDeviceRun {
  int Result = 1;     // 0 ended and its exit code read, 1 not started, 2 no exit code (killed, signalled)
  int ExitCode = -1;  // the exit code when Result is 0
};

// How long a run may take before it is killed (milliseconds).
inline constexpr int kDeviceRunBoundMs = 60000;
int DeviceRunBoundMs();
void SetDeviceRunBoundMs(int ms);  // tests

// Starts the command, hands it input on standard input (the ISA password:
// never on the command line) and waits for its end.
TKorvDeviceRun RunDeviceCommand(const std::vector<std::string>& argv, const std::string& input = {});
// Starts the command and does not wait for it (the older lamp dialog's
// all-off run); false when it could not be started.
bool StartDeviceCommand(const std::vector<std::string>& argv);

// The display-board test of an item: runs its board command and appends
// the outcome to the message text ("表示ボードの動作に失敗しました。" replaces
// it when the command cannot be started); true when it ended with 0.
bool RunBoardCommand(TKorvNetItemBoard& item, std::string& message);

}  // namespace korv::chainedit
