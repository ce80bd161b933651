// wclog's one row: LogView, whatever the request code.
#pragma once

#include "webcore/frame.h"

namespace wclog {

TKorvWebProgram Program();

}  // namespace wclog
