// Entries of netlampdrv.
#include "internal.h"
#include "lampdrv/lampdrv.h"

namespace lampdrv {
int RunMain(Lib lib, int argc, char** argv);
int RunExec(Lib lib, const char* text);
}  // namespace lampdrv

extern "C" {
int Netlampdrv_Main(int argc, char** argv) { return lampdrv::RunMain(lampdrv::Lib::Net, argc, argv); }
int Netlampdrv_Exec(const char* commandLine) { return lampdrv::RunExec(lampdrv::Lib::Net, commandLine); }
}
