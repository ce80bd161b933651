// The machine information reply of wcmachine.
#pragma once

#include "webcore/frame.h"

namespace wcmachine {

// Collects the four sections and saves the reply; false after a logged
// failure (nothing saved).
bool CollectMachineInformation(TKorvWebContext& ctx);

}  // namespace wcmachine
