// The mail-monitor records in web-console replies and requests, as
// conversions of the class library's account, filter and notification
// block. Keys the web console knows but the account does not hold go out
// with the values of a new account.
#pragma once

#include <string>
#include <string_view>

#include "MailMonDat.h"
#include "korvmsgfile.h"

namespace wcmailmon {

// Section SYSTEM: the common settings (passwords masked).
void SettingsToReply(const TKorvMailMonList& list, TKorvMemMsgFile& reply);
// <key>-Own, <key>-Notify and <key>-Filter<n>.
void AccountToReply(const TKorvMailMonItem& a, TKorvMemMsgFile& reply);
// The calendar under the account name, when the account has one.
void CalenderToReply(const TKorvMailMonItem& a, TKorvMemMsgFile& reply);
// <name>, <name>-Forward, <name>-Reply, <name>-Filter<n>R and F.
void SchedulesToReply(const TKorvMailMonItem& a, TKorvMemMsgFile& reply);

// Overlays section "Own" of the request on the account; raises
// TKorvException naming the first value it refuses. File names in the
// request are not taken: the account's files keep their stored names.
void AccountFromRequest(TKorvMailMonItem& a, TKorvMemIniFile& request);

// A file key as the class library draws them: four digits, 0000 to 9998.
bool IsFileKey(std::string_view key);
// Refuses an account file whose calendar or schedule names are not in a
// form made from its file key, or name a link or folder.
void CheckStoredNames(const std::string& dataFile);

}  // namespace wcmailmon
