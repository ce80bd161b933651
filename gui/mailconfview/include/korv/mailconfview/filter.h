// Which records the viewer's list shows: the search conditions of the
// user's filter settings and the quick filter.
#pragma once
#include <string>

#include "korv/mailconfvw/usersettings.h"
#include "mailconflib.h"

namespace korv::mailconfview {

// The search conditions combined by their mode (0 to 3).
bool EvaluateConditions(const korv::mailconfvw::TKorvFilterSetting& filter, const MailStatusRec& rec);

// Shown or not; hit becomes true when the search filter recolours the row.
bool DoCheckShowRecord(const korv::mailconfvw::TKorvMailVwUser& user, int quickIndex, const MailStatusRec& rec,
                       bool& hit);

}  // namespace korv::mailconfview
