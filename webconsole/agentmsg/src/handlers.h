// wcagentmsg's rows: MsgViewL, MsgGet, MsgDel.
#pragma once

#include "webcore/frame.h"

namespace wcagentmsg {

TKorvWebProgram Program();

}  // namespace wcagentmsg
