// wcfilein's rows, as its program runs them.
#pragma once

#include "webcore/frame.h"

namespace wcfilein {

TKorvWebProgram Program();

}  // namespace wcfilein
