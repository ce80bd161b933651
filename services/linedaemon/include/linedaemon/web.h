// The web report worker.
#pragma once

namespace korv::linedaemon {

// mrb_type 37: starts the web report worker on dm_mrb (always a thread).
// The report goes to the web console host of WebSvrPosition
// ("console#host:port") through the message sender.
int mdmn_sysweb();

}  // namespace korv::linedaemon
