// wcfileio: the web-console file get and put command program (its rows and
// their rules: handlers.cpp). Exit code 0, or 255 (-1) with the cause in the
// debug log.
#include "wcfileio.h"

int main(int argc, char** argv) { return RunWebProgram(wcfileio::Program(), argc, argv); }
