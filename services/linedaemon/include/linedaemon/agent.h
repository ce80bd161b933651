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

// Receives an agent's text from a connected data line into path until the
// end text or a "." line: 0 the end came (answered "bye"), 1 the line was
// lost, silent for 90 s or failed (a trailer names the reason), 2 the
// password was not seen (an empty password is never seen: without one no
// data are taken), 3 the file could not be written.
int belagent(int ch, const std::string& path, const std::string& password);
// Answers a ringing data call of an agent and receives its text into the
// TempAgent box; re-arms the modem. 0, or -1 when the answer failed.
int bel_modem_agent(int ch);

}  // namespace korv::linedaemon
