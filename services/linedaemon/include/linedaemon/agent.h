// Agent mails: the OutBox writer of agent requests and the handling of
// files an agent sent over the line.
#pragma once
#include <string>

namespace korv::linedaemon {

// mrb_type 36: starts the agent mail worker on dm_mrb (always a thread).
int mdmn_SendAgent();

// A file received from an agent over the line, with the reception status
// (0 end of data, 1 ended otherwise, 2 no password seen): status 2 and a
// keep-alive file are counted in their public logs and deleted; any other
// file becomes a mail of the InBox form (".txt" in place of its last
// extension). 0 handled, -1 unreadable or not renamed; a name without an
// extension is left alone and the status returned.
int belagent_recv_file(const std::string& path, int status);
// One line in the public agent log of kind 1 (keep-alive) or 2 (illegal
// message); 1 when written.
int bel_agent_error_logput(int kind);

}  // namespace korv::linedaemon
