// The shared library is the static core linked whole; its C entries are declared in sipimlib.h.
#include "sipimlib.h"
