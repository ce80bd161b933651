// boardcmd: shows one or two lines of text on an LED display board (or
// switches them off) over a COM port, plain TCP or the network relay
// converter. Exit code 0 when the board was updated, 1 otherwise.
#include "board/boardrun.h"

int main(int argc, char** argv) { return board::RunCommand(argc, argv); }
