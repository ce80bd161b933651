// Send files for message agents (catchers) and their hand-over to the two
// sender programs, plus three small lookups: a value of network.dat, the
// alias list of the custom files and the display name of a language.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "korvletter/letter.h"
#include "korvnotify/state.h"
#include "korvnotify/varset.h"

namespace korv::notify {

// The value of section/key of service/lib/Network/network.dat (empty when
// absent), cut to size - 1 stored bytes.
std::string GetNetworkDatString(std::string_view section, std::string_view key, size_t size);

// Appends the deciphered agent password and a line end to the send file;
// 1 (also when no password is set), 0 when the file cannot be opened.
int AddAgentPassword(DmState& st, const std::string& sendFile);

// Expands the letter file with the set into a new send file ("mlu" prefix
// in the temp folder, readable by the service account only) followed by the
// agent password. origin: who wrote the letter. 1 with sendFile set; 0 on
// any failure, no file left behind.
int MakeExeAgentSendFile(DmState& st, const std::string& letterFile, std::string& sendFile,
                         const NotifyVarSet& set, TextOrigin origin);

// Queues the network message sender (tag "Network") for the agent at
// address; port empty takes PortNo of network.dat. 1 when queued; else 0
// and the send file is deleted. An address or port that is not plain
// host / number syntax is refused.
int SendnAgentFile(DmState& st, const std::string& address, const std::string& port,
                   const std::string& sendFile);
// Queues the modem sender for the catcher on line number `line`.
int SendmAgentFile(DmState& st, const std::string& line, const std::string& sendFile);

// The alias of name from the alias list (mode not 0), or "name(alias)"
// (mode 0); the name itself when it is not listed. Cut to room - 1 bytes
// (room 0: no limit). The shared letter variables' own.
using korv::letter::GetCustomAliasName;

// "日本語", "英語", "中国語" for "ja", "en", "zh"; null for any other code.
const char* GetLanguageName(std::string_view code);

// Telephone-like numbers handed to a sender (digits and , # * + ( ) -,
// not beginning with '-').
bool IsValidLineNumber(std::string_view line);

}  // namespace korv::notify
