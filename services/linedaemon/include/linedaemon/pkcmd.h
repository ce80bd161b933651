// Pager reception commands: a message received by a pager receiver port is
// a remote request (master ID, reception password, process code and its
// argument) to run a predefined command, cancel notifications, notify a
// net or send a pop-up message, with the result reported by telephone.
#pragma once
#include <string>

namespace korv::linedaemon {

// Reads the field delimiter (value PBellRecvDlm of the Setting key) and
// sets the port label. Once, at start.
void PkCmd_Init(int port);
void PkCmd_Term();
// One received line (8-character header, then the fields): 1 accepted and
// completed (or empty), 0 otherwise.
int PkCmd_Data_Recv(const std::string& text);

}  // namespace korv::linedaemon
