// The store entry of a web-console command program: a store made while a
// restore of the installation is pending would be undone by the service's
// next start (or the next restore), so it is refused with the reason.
#pragma once

#include <string>

#include "korv/storeguard.h"
#include "webcore/frame.h"
#include "webcore/logput.h"

namespace korv::webcore {

// The first line of a store's reply refused while a restore is pending;
// the reason follows it.
inline constexpr std::string_view kRestorePendingMark = "KorvWBH-Error_104 Restore Pending.";

// True when the handler may store; else the refusal is logged, the
// requester gets it back, and the run fails.
inline bool MayStore(TKorvWebContext& ctx) {
  const std::string why = korv::pending::StoreRefusal();
  if (why.empty()) return true;
  RefuseWithReply(ctx, kRestorePendingMark, why);
  return false;
}

}  // namespace korv::webcore
