// The net-group requests of wcnetgroup.
//
// The lists read every group file of the group folder with the group's
// nets, calendar and schedule. GEntry checks the id and every value before
// it stores anything, then writes the group's settings (its nets stay as
// they are), its calendar and schedule and their service copies, all or
// nothing: a failed step puts back what the run had changed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cascdat.h"
#include "netdat.h"
#include "webcore/frame.h"

class TKorvMemIniFile;
class TKorvMemMsgFile;

namespace wcnetgroup {

// One group as the console shows it: settings and nets, with its own
// calendar and schedule (empty ones when it has none).
struct TKorvWebGroup {
  explicit TKorvWebGroup(std::string id) : Group(std::move(id)) {}
  TKorvGroup Group;
  TKorvCalender Calender;
  TKorvSchedule Schedule;
};

// Every "group.*" file of the folder, ids ordered byte by byte.
std::vector<std::unique_ptr<TKorvWebGroup>> LoadGroups(const std::string& folder);
// The group's id from a group file name: up to three characters after the
// first dot.
std::string GroupIdOfFile(const std::string& fileName);
// Config CurrentGroupID; empty when the key or a string value is missing.
std::string GetCurrentGroup();
void WriteGroupToReply(const TKorvGroup& group, TKorvMemMsgFile& reply, bool standard, bool current);
// Overlays section Settings of a request; raises TKorvException naming a
// value that may not be stored.
void ReadGroupFromRequest(TKorvGroup& group, TKorvMemIniFile& request);

bool CollectNetGroupInfo(TKorvWebContext& ctx);
bool RegisterNetGroup(TKorvWebContext& ctx);

TKorvWebProgram Program();

}  // namespace wcnetgroup
