// The eight net requests of wcnet. Each handler answers one request with a
// reply in the OutBox (every net of the group, or one calendar or schedule)
// and returns true after saving it and setting the completion text; false
// after logging the cause.
//
// Storing is all or nothing: the run writes its new own files first (fresh
// names), replaces the group file in one step, then deletes the files only
// the stored version used; a failure before the end puts back the group
// file and removes what the run made. The runs on one group file take turns
// (its named mutex is held for the whole request).
#pragma once

#include "webcore/frame.h"

namespace wcnet {

bool CollectNetList(TKorvWebContext& ctx);
bool RegisterNetDefinition(TKorvWebContext& ctx);
bool CollectNetCalender(TKorvWebContext& ctx);
bool CollectNetSchedule(TKorvWebContext& ctx);
bool DeleteNetDefinition(TKorvWebContext& ctx);
bool CopyNetDefinition(TKorvWebContext& ctx);
bool CollectItemCalender(TKorvWebContext& ctx);
bool CollectItemSchedule(TKorvWebContext& ctx);

// The debug copy of a saved reply: <install>/temp/<reply name>.bak (0600).
bool BackupReply(TKorvWebContext& ctx, const std::string& finalName);
// A request kept for inspection loses its clear passwords first.
void MaskKeptRequest(TKorvWebContext& ctx);

// The program's table.
TKorvWebProgram Program();

}  // namespace wcnet
