// The call-me requests of wccallme. CalMeSet checks every entry before it
// stores anything; the switches go in one registry transaction and the
// list file is replaced whole.
#pragma once

#include "callme.h"
#include "webcore/frame.h"

namespace wccallme {

bool CollectCallMe(TKorvWebContext& ctx);
bool RegisterCallMe(TKorvWebContext& ctx);

TKorvWebProgram Program();

}  // namespace wccallme
