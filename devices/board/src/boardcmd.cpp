// boardcmd: shows one or two lines of text on an LED display board (or
// switches them off) over a COM port, plain TCP or the network relay
// converter. Exit code 0 when the board was updated, 1 otherwise.
#include "korv/front.h"
#include "board/boardrun.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"boardcmd", "usage: boardcmd [-a <text 1>] [-b <text 2>] [-c <mode 1>] [-d <mode 2>] [-e <channel>]\n"
    "       [-i <host>[:<port>] | -l <serial port>] [-p <clear 1-3>] [-t <lines>:<seconds>]\n"
    "       [-y <converter 0-2>] [-z <model 1-2>]\n"
    "Shows texts on the LED display board; exit code 0 when the board was updated.", 1})) return *end;
  return board::RunCommand(argc, argv);
}
