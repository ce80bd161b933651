// The record filter of the mail confirmation list: the search conditions
// and the quick filter of a viewer user decide whether a record is listed
// and whether it takes the filter colours. The viewer's list and the export
// decide with this one function.
#pragma once
#include "korv/mailconfvw/listdata.h"
#include "mailconflib.h"

namespace korv::mailconfvw {

class TKorvMailVwUser;
class TKorvFilterSetting;

// The search conditions alone (mode FilterMode, ticked and unticked
// conditions as the mode takes them). row is the record's list data (built
// by SetRecord); rec the record itself (its subject field as stored).
bool EvaluateConditions(const TKorvFilterSetting& filter, const MailStatusRec& rec, const TKorvVwListData& row);

// True when the record is shown. In recolour mode every record is shown and
// filterHit is the evaluation; otherwise filterHit is left as it was.
bool CheckShowRecord(const TKorvMailVwUser& user, const MailStatusRec& rec, const TKorvVwListData& row,
                     bool& filterHit);
// The same with the quick filter's index given (the viewer's box as it
// stands, before it is saved into the user's settings).
bool CheckShowRecord(const TKorvMailVwUser& user, const MailStatusRec& rec, const TKorvVwListData& row,
                     bool& filterHit, int quickIndex);

}  // namespace korv::mailconfvw
