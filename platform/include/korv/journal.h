// Entries for the systemd journal, sent by the journal's native protocol
// (one datagram to /run/systemd/journal/socket, as sd_journal_sendv sends
// it): programs linked whole cannot load libsystemd, and every program's
// log writer sends through here.
#pragma once
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

namespace korv::journal {

using Field = std::pair<std::string_view, std::string_view>;  // name (A-Z, 0-9, _), value

// Sends one entry; SYSLOG_IDENTIFIER (the program's name) is added when the
// fields have none. Never blocks for long: a journal that does not take the
// entry at once within a short bound misses it. False when no journal
// listens or the entry was not taken. Where no journal listens (no socket,
// or nobody bound to it) that is noted: entries sent within kAbsentRetry
// after are missed without trying, then the socket is tried again.
bool Send(const std::vector<Field>& fields);

inline constexpr std::chrono::seconds kAbsentRetry{5};

}  // namespace korv::journal
