// The notification hold file lib/kvnnthld.ini, written by the operation
// interface and read here at every decision: held media, notification IDs,
// nets and users. A missing file or key holds nothing.
#pragma once
#include <string>
#include <string_view>

#include "korvnotify/nstk.h"
#include "korvnotify/state.h"

namespace korv::notify {

// Full path of the hold file (empty when the installation folder is unknown).
std::string HoldFilePath();

// The Media key of a kind ("" for a kind without one).
const char* HoldMediaKey(int kind);

// 1 when Media/All is set, else the value of the kind's key (0 without one).
int GetMediaHold(int kind);
// 0 without contents or notification ID; 1 when NotifyId/All is set; else
// the value of the ID's key.
int isHoldthisNotifyId(DmState& st, const NSTK* e);
// 1 when NetId keys All, the net, "<group>/All" or "<group>/<net>" is set.
int isHoldNetId(std::string_view netId, std::string_view groupId);
// The value of User/<user ID>.
int isHoldUser(std::string_view userId);

// Writes the hold message of a medium to the operation log (573/575 for
// kinds of 256 and above, 572/574 for user kinds; net or other entry).
void LogHoldMessage(DmState& st, int kind, NSTK* e, std::string_view destUser);

}  // namespace korv::notify
