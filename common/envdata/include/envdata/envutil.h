// Small helpers of the environment settings pages.
#pragma once

#include <string>
#include <string_view>

// Replaces every occurrence of pattern (whole characters, case significant;
// an empty pattern replaces nothing); the replacement is not searched again.
void ReplaceAllText(std::string& text, const std::string& pattern, const std::string& replacement);
// True when the folder exists afterwards (missing parents made first); a
// bare drive ("C:") counts as existing.
bool ForceDirectory(const std::string& path);
// The computer's host name; true when not empty.
bool GetLocalHostName(std::string& name);
// The first IPv4 address the host name resolves to; empty when none.
bool GetLocalIpAddress(std::string& address);
// The port text is all digits and equals NetworkPort of the desktop agent's
// Setting key; false on any failure.
bool IsDeskAgentPort(const std::string& port);
// True when every character is a digit 0-9, "*" or "#"; the empty text too.
bool IsPhoneNumberText(std::string_view text);
// The line number check of the user and agent settings: every text passes.
bool IsValidLineNumber(std::string_view text);
