// The edit lock of a monitor group and the product service test that the
// monitor settings windows share.
#pragma once

#include <string>

// The named lock (and the editor's activation receiver) of a group:
// prefix, "_" and the group's section name, e.g.
// MakeGroupMutexName("KorvaneMsgMonMutex_Grp", "0427").
std::string MakeGroupMutexName(const std::string& prefix, const std::string& section);

// True while the product service runs: its status can be read and its state
// is running. A status that cannot be read counts as not running, so no
// hold is offered that nothing would act on.
bool IsServiceActive();
