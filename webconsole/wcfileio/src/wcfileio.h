// wcfileio's rows, as its program runs them.
#pragma once

#include "webcore/frame.h"

namespace wcfileio {

TKorvWebProgram Program();

}  // namespace wcfileio
