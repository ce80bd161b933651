// The mail-monitor requests of wcmailmon.
//
// The lists read the accounts through the class library's account class and
// answer in the web console's layout. MMSet lays section "Own" of the
// request over the stored account (a file key no account has draws a new
// one) and stores it through the same class: its notification settings,
// filters, calendar and schedule files stay as they are. Passwords arrive in
// clear, are stored enciphered and go out masked.
#pragma once

#include "webcore/frame.h"

namespace wcmailmon {

bool CollectMailMonInfo(TKorvWebContext& ctx);
bool RegisterMailMonAccount(TKorvWebContext& ctx);

TKorvWebProgram Program();

}  // namespace wcmailmon
