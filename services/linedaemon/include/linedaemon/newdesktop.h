// The new desktop alert worker.
#pragma once

namespace korv::linedaemon {

// mrb_type 49: starts the new desktop alert worker on dm_mrb (inline in a
// daemon with a line): a "dtp-alert" job for the user, pushed through the
// desktop job tool <install>/V2/bin/korv with the job description (JSON)
// on its input; exit 0 answers 0, exit 3 answers 232, anything else 233.
int mdmn_newdesktop();

}  // namespace korv::linedaemon
