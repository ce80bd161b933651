// The network-monitor records in web-console replies and requests: the one
// group class, the group list with the common settings, the monitor
// schedule, the host and hold lists. Passwords never leave in clear: a set
// one is answered as the mask, and a request that sends the mask back keeps
// the stored value.
#pragma once

#include <string>
#include <string_view>

#include "NetMonDat.h"
#include "hostlist.h"
#include "cascdat.h"
#include "korvdat.h"
#include "korvmsgfile.h"

namespace wcnetmon {

void ScheduleToReply(const TKorvMonSchedule& s, TKorvMemMsgFile& reply, std::string_view section);
// Keys 0-47; a missing, empty or non-numeric key fails.
void ScheduleFromRequest(TKorvMonSchedule& s, TKorvMemIniFile& request, std::string_view section);

void GroupToReply(const TKorvNMonGroup& g, TKorvMemMsgFile& reply);
// Overlays section "NetMon" (and "Calender", "Schedule") of the request on
// the group; raises TKorvException naming the first value it refuses.
void GroupFromRequest(TKorvNMonGroup& g, TKorvMemIniFile& request);

// Refuses a group whose stored calendar or schedule name is not one this
// group's files are made with, or names a link or folder.
void CheckStoredNames(const std::string& dataFile, const std::string& section);
// The group of the section, its stored names checked first.
void LoadGroup(TKorvNMonGroup& g, const std::string& dataFile, const std::string& section);

// Section SYSTEM and every group; the number of groups.
int ListToReply(TKorvNMonGroupList& list, TKorvMemMsgFile& reply);
// The common settings of section SYSTEM over the list's values.
void SettingsFromRequest(TKorvNMonGroupList& list, TKorvMemIniFile& request);
// The node manager folder a request may name: empty, or a folder reached
// without a link whose OVW.DLL the services would load (korv/trustedlib.h:
// not beneath the group's installation, which any member could swap).
bool IsAllowedPluginFolder(const std::string& folder);

// Nine texts a host: name, address, six carried texts, segment name.
void HostsToReply(const TKorvNMonItemList& hosts, TKorvMemMsgFile& reply, std::string_view section);
void SegmentsToReply(const TKorvSegmentList& segments, TKorvMemMsgFile& reply);
// The held hosts of the hold library; a list over 1 MiB fails.
std::vector<std::string> LoadHeldHosts();

}  // namespace wcnetmon
