// The network-monitor requests of wcnetmon. Each handler answers one
// request with a reply in the OutBox and returns true after saving it and
// setting the completion text; false after logging the cause. A request is
// checked whole before anything is stored.
#pragma once

#include "webcore/frame.h"

namespace wcnetmon {

bool CollectNetMonInfo(TKorvWebContext& ctx);
bool RegisterNetMonGroup(TKorvWebContext& ctx);
bool ReloadNetMonHosts(TKorvWebContext& ctx);
bool CollectNetMonCalender(TKorvWebContext& ctx);
bool CollectNetMonSchedule(TKorvWebContext& ctx);
bool DeleteNetMonGroup(TKorvWebContext& ctx);
bool CopyNetMonGroup(TKorvWebContext& ctx);
bool RegisterNetMonProperty(TKorvWebContext& ctx);
// The answer of a failed host reload: "KorvWBH-Error_101 Host Data Not Found.".
bool ReplyHostError(TKorvWebContext& ctx);

// A request kept for inspection loses its clear passwords first.
void MaskKeptRequest(TKorvWebContext& ctx);

TKorvWebProgram Program();

}  // namespace wcnetmon
