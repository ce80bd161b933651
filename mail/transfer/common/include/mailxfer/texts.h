// Text services of the mail transfer: the date text of headers and
// envelopes, the tilde variables of the greeting and "Received:" templates,
// and the match of a recipient against a mail-monitor address pattern.
#pragma once
#include <string>
#include <string_view>

#include "mailxfer/runtime.h"

namespace korv::mxfer {

// Values of the tilde variables; a value the caller leaves empty expands to
// nothing. Each is cut to its capacity when expanded.
struct MailVars {
  std::string FromHostName;   // 63
  std::string FromIPAddress;  // 31
  std::string SmtpType;       // 9
  std::string MessageID;      // 255
  std::string MailAddress;    // 255
  std::string AppName;        // 255
  std::string AppVersion;     // 255
  std::string HostName;       // 255
  std::string IPAddress;      // 255
};

// "Tue, 04 Jun 2024 09:05:01 +0900": English names, the real local offset
// ("GMT" when local time is UTC). At most 49 characters.
std::string FormatMailDate();
std::string FormatMailDate(time_t when);

// Copies the template, replacing ~HostName~, ~IPAddress~, ~FromHostName~,
// ~FromIPAddress~, ~SmtpType~, ~MessageID~, ~MailAddress~, ~Date~, ~AppName~
// and ~AppVersion~ (case-sensitive). Any other '~' stays. An empty
// ~MailAddress~ takes a "for" just before it along. At most 4099
// characters of output.
std::string ExpandMailVars(std::string_view templ, const MailVars& vars);

// True when the recipient matches the mail-monitor pattern: equal ignoring
// case, or, for a pattern with '*', account and domain part each matched
// (one star: prefix and suffix; two: the text between them contained; "*":
// anything). Every decision goes to the log target.
bool TAddr(std::string_view recipient, std::string_view pattern, const LogTarget* log);

// Lower-case copy (ASCII).
std::string LowerAscii(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);
bool StartsNoCase(std::string_view text, std::string_view prefix);

}  // namespace korv::mxfer
