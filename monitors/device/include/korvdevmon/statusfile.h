// DevMon_Status.dat: the last known state of every watched device, one key
// per device in one section per kind ("SERVICE", "PLAMP", "MSERV", "MODEM"),
// values "<state>,<down count>,<time>" ("<state>,<error>,<down>,<time>" for
// MODEM). Read by the operation interface and, after the daily restart, by
// the device monitor itself. Every write replaces the file whole (temporary
// file, sync, rename), so no reader ever sees half a file.
#pragma once

#include <string>
#include <vector>

namespace korv::devmon {

std::string StatusFilePath();
// Under the status-file lock.
void StatusWrite(const std::string& section, const std::string& key, const std::string& value);
std::string StatusRead(const std::string& section, const std::string& key, const std::string& def);
std::vector<std::string> StatusSections();
void StatusDelete();

}  // namespace korv::devmon
