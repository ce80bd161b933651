// The one note every settings editor shows after it saved a setting that
// the running service takes only at its start.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

#include "svcctllib.h"

namespace korv::forms {

using ServiceQuery = std::function<int(KorvServiceStatus*, uint32_t*)>;

// While the service runs or starts (the query answers and the state is not
// stopped): an information box of `saved` (what was saved, a line of its
// own; may be empty) and kServiceRestartNote. True when it was shown.
bool TellServiceWaits(const QString& saved = {}, const ServiceQuery& query = KorvGetSrvcStatus);

// For a store the platform found the running service takes only at its
// start (korv/storeguard.h): the note once the event loop turns (never
// inside the store, which may hold a file's lock), unless an editor showed
// it for the same save; FlushStoreWaits shows one still queued (at the end
// of the program).
void TellStoreWaits();
void FlushStoreWaits();

}  // namespace korv::forms
