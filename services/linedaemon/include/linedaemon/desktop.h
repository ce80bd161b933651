// The desktop-client worker.
#pragma once

namespace korv::linedaemon {

// mrb_type 40: starts the desktop-client worker on dm_mrb (always a
// thread): a request package for the consoles of the desktop item, sent
// at once to all of them, or queued as one sender command per console.
int mdmn_sysdesktop();

}  // namespace korv::linedaemon
