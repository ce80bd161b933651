#include "osinfolib.h"

// This machine runs Linux, which is of neither family.
extern "C" int IsWindowsVista(void) { return 0; }
extern "C" int IsWindowsWorkStation(void) { return 0; }
