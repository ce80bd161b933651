// wcfilein: the web-console file read command program (its row and its
// rules: handlers.cpp). Exit code 0, or 255 (-1) with the cause in the debug
// log.
#include "wcfilein.h"

int main(int argc, char** argv) { return RunWebProgram(wcfilein::Program(), argc, argv); }
