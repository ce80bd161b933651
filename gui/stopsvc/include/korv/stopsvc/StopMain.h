// The service stop tool's work, without a window of its own.
#pragma once

#include "korv/forms/sstop.h"

// Rights, product name, the stop procedure; once the service has stopped,
// Setting\FileMon\CurrentUserName is deleted. control: the service-control
// entries (svcctllib's when null). Exit code 0 when stopped, 1 otherwise.
int RunStopTool(const TKorvServiceControl* control = nullptr);
