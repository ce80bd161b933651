// The CT-box library as the environment settings' box source
// (envdata/ctboxsource.h), for the programs that load and save them.
#pragma once
#include "envdata/ctboxsource.h"

namespace korv::ctbox {

// KorCsb_Init for the availability, KorCsb_Load for the list; one for the
// process. A log given (a logcore handle, kept by the caller for the
// process) takes the library's lines from then on.
TKorvCtBoxSource& SettingsSource(void* log = nullptr);

}  // namespace korv::ctbox
