// The display-board command as a call: one complete run from an argument
// vector (argv[0] the program name), as boardcmd runs it.
#pragma once

namespace board {

// 0 when the board was updated, 1 otherwise.
int RunCommand(int argc, char** argv);

}  // namespace board
