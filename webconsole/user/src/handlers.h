// The user requests of wcuser.
//
// UEntry loads the stored user, overlays the request, checks every value
// and only then stores: the administrator name, the user's section, its
// calendar and schedule, then the service copy. A refused request changes
// nothing. Passwords travel in clear in a request and masked in a reply; the
// user library keeps them enciphered.
#pragma once

#include "webcore/frame.h"

class TKorvNetUser;
class TKorvMemIniFile;

namespace wcuser {

bool CollectUserInfo(TKorvWebContext& ctx);
bool CollectUserCalender(TKorvWebContext& ctx);
bool CollectUserSchedule(TKorvWebContext& ctx);
bool RegisterUserInfo(TKorvWebContext& ctx);
bool DeleteUserInfo(TKorvWebContext& ctx);

// Overlays section Common of a request on the user (name included); raises
// TKorvException naming the first value it refuses.
void ReadUserFromRequest(TKorvNetUser& user, TKorvMemIniFile& request);
// A name that may become a section and a file name.
bool IsUsableUserName(const std::string& name);

TKorvWebProgram Program();

}  // namespace wcuser
