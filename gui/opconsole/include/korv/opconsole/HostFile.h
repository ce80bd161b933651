// The network monitor's hosts as the host page lists them: the group file
// of the kind in use, the detection states of netwatch.dat, and where both
// lie while the service runs or not.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korv::opconsole {

struct HostNode {
  std::string name, address, segment;
  std::string state, time;  // detection state and "date time"
};

// The group file's hosts: every section's "Host0", "Host1", ... up to the
// first missing one (or "No Host"); the last host of the last section first.
std::vector<HostNode> LoadHostFile(const std::string& path);

// The zone text of a detection zone code, empty for another code.
std::string ZoneText(int zone);

// Fills state and time from the status file (section "netwatch", key the
// host's address). A zone that is no number ends the reading.
void ReadHostDetection(const std::string& statusFile, std::vector<HostNode>& nodes);

// The host file of NetMonType under <install>/service/lib/NetMon (service
// running) or <install>/lib/NetMon; nullopt when there is none.
std::optional<std::string> HostFilePath(const std::string& install, bool serviceCopy);

// NetMonAction: the service's settings file while it runs, else the registry
// (missing or unreadable: true).
bool NetMonitorStopped(const std::string& install, bool serviceRunning);

// netwatch.dat in the log folder (Setting\Log LogFolder); empty when unset.
std::string NetWatchPath();

}  // namespace korv::opconsole
