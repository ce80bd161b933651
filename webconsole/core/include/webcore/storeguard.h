// The store entry of a web-console command program: a store made while a
// restore of the installation is pending would be undone by the service's
// next start (or the next restore), so it is refused with the reason.
#pragma once

#include <string>

#include "korv/restorepending.h"
#include "webcore/frame.h"
#include "webcore/logput.h"

namespace korv::webcore {

// True when the handler may store; else the refusal is logged and the run fails.
inline bool MayStore(TKorvWebContext& ctx) {
  const std::string why = korv::pending::StoreRefusal();
  if (why.empty()) return true;
  if (ctx.Log) ctx.Log->Put(why);
  return false;
}

}  // namespace korv::webcore
