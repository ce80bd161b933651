// A net walked in seconds on a korvinit installation.
#pragma once
#include "envdata/option.h"
#include "korvstore.h"

namespace ldtest {

// Not the installation's pacing (minutes between the contacts of a net,
// between nets, before a call again and between repeats): none, saved by
// the settings window's data class.
inline void WalkWithoutPauses() {
  TKorvStoreTurn turn(kEnvRecord);  // loaded and saved as one writer
  TKorvOption o;
  o.Load();
  o.Notify = 0;
  o.Notifytime = 0;
  o.ReNotify = 0;
  o.RepeatTime = 0;
  o.Save();
}

}  // namespace ldtest
