// The five environment requests of wcenv.
//
// SysEnvSet loads the stored settings, overlays the request, checks every
// value, and only then stores: the registry values in one transaction,
// network.dat in one replacement, then the system calendar and schedule. A
// refused request changes nothing.
#pragma once

#include "webcore/frame.h"

namespace wcenv {

bool CollectSysEnv(TKorvWebContext& ctx);
bool RegisterSysEnv(TKorvWebContext& ctx);
bool CollectSysCalender(TKorvWebContext& ctx);
bool CollectSysSchedule(TKorvWebContext& ctx);
bool CollectSysEnvStatis(TKorvWebContext& ctx);

TKorvWebProgram Program();

}  // namespace wcenv
