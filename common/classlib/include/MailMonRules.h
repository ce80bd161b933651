// The small rules that go with the mail-monitor definitions: which characters
// account and filter names may hold, the address pattern, the count of POP3
// accounts, clearing a filter list, and the display texts of a condition.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "MailMonDat.h"

// Where the name checks show their warning; the settings program sets a
// warning box. By default the text goes to standard error.
extern std::function<void(const std::string& text)> KorvMailMonWarning;

// False (after a warning listing the refused characters) when the name holds
// one of " \ / space : ; * ? [ ] = < > | ! ' $ % & , _
bool CheckAccountName(std::string_view name);
// False (after a warning) when the name holds one of " \ * / ? [ ] = < > ! ' $ % & ,
bool CheckFilterName(std::string_view name);

// The "MailAddress" pattern of an entered address.
inline std::string MakeMailAddressPattern(std::string_view address) { return MailAddressToPattern(address); }

// How many accounts of the folder poll a POP3 server; any failure gives 0.
int CountPop3Accounts(const std::string& folder);

// Frees every filter of the list, first deleting each one's schedule files
// when deleteFiles is set.
void ClearFilterList(TKorvList<TKorvMlMonFilter>& list, bool deleteFiles);

// Display texts of the filter dialog's condition list; "不正ﾃﾞｰﾀ" for values
// outside the tables.
std::string ConditionTargetText(int target);
std::string ConditionMethodText(const TKorvMlMonCondition& condition);
std::string ConditionPriorityText(int priority);
std::string ConditionOpenReqText(bool openReq);
std::string ConditionDeliveryErrorText(int deliveryError);

// The item texts of the condition dialog's lists, in index order.
extern const char* const kConditionTargets[11];
extern const char* const kConditionTextMethods[8];
extern const char* const kConditionNumberMethods[4];
