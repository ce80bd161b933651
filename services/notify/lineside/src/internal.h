// Helpers shared by the handlers of this library.
#pragma once
#include <string>

#include "korvnotify/lineside.h"

namespace korv::notify::lineside_detail {

// Unlinks a cancelled entry from the chain it was found in and deletes it
// (the cancel's mode 2).
void CancelEntry(DmState& st, NSTK* e, KorvChain* chain);
// The entry in the main stack chain, else in the re-stack chain.
NSTK* FindPending(DmState& st, int nstkid, KorvChain** chain);
// A text field up to its terminator or its size.
std::string Field(const char* p, size_t n);

}  // namespace korv::notify::lineside_detail
