// The web console's answer to a store the store layer refused: a record
// open in its settings window, or a turn another writer kept past the wait
// bound. The requester gets the reason back; the run fails.
#pragma once

#include <exception>
#include <string>

#include "korvstore.h"
#include "webcore/frame.h"

namespace korv::webcore {

// The first line of such a refusal's reply; the reason (the record and the
// window that has it open) follows it.
inline constexpr std::string_view kRecordInUseMark = "KorvWBH-Error_105 In Use.";

// True when e is such a refusal: it is logged and answered (the caller
// returns false). False for any other failure, which the caller handles.
inline bool RefusedByStore(TKorvWebContext& ctx, const std::exception& e) {
  if (!dynamic_cast<const EKorvRecordInUse*>(&e) && !dynamic_cast<const EKorvStoreBusy*>(&e)) return false;
  std::string why = e.what();
  for (size_t at; (at = why.find('\n')) != std::string::npos;) why.replace(at, 1, " ");
  RefuseWithReply(ctx, kRecordInUseMark, why);
  return true;
}

}  // namespace korv::webcore
