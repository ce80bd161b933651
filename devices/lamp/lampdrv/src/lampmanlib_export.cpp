// Entries of lampmanlib.
#include "internal.h"
#include "lampdrv/lampdrv.h"

namespace lampdrv {
int RunMain(Lib lib, int argc, char** argv);
int RunExec(Lib lib, const char* text);
}  // namespace lampdrv

extern "C" {
int Lampmanlib_Main(int argc, char** argv) { return lampdrv::RunMain(lampdrv::Lib::Serial, argc, argv); }
int Lampmanlib_Exec(const char* commandLine) { return lampdrv::RunExec(lampdrv::Lib::Serial, commandLine); }
}
