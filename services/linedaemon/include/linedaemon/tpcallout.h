// The TP1000 call-out (type 34), the letter of a first-generation device,
// and the handling of a failed TP1000 dial shared with the pager call-out.
#pragma once
#include <functional>
#include <string>

namespace korv::linedaemon {

// Carries out the TP1000 call-out in dm_mrb: 0 after a call that reached
// the message stage, -1 after an error answer.
int mdmn_tp();

// After bel_tp_dialb gave r (not 0): answers through reply (called with a
// code, exactly once) and runs the device's ring steps. 1 when the device
// went on to CONNECT after a reported ring (the call goes on), -1 when the
// call ended.
int TpDialFailed(int r, const std::function<int(int)>& reply);

// Sends a letter (message files joined by "+"; empty: the LetterTP custom
// file) to a first-generation device on its call: 0, or -1 with dm_mderr.
int belmscsnd_tp(int ch, const std::string& list);

}  // namespace korv::linedaemon
