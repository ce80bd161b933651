// Helpers shared by the notification dialogs and the settings programs: net
// ID checks, the reserved-name check of paths, host resolution, the help
// text on request destinations and small registry readers. The look-ups
// over groups, nets and user groups are methods of their classes (netdat.h,
// korvuser.h).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

class TRegistryEx;
class TKorvUserGroupList;

// Exactly four characters, all decimal digits.
bool IsFourDigitText(std::string_view text);
// A net ID: four digits, neither "0000" nor "9999".
bool IsValidNetId(std::string_view text);
// A net reference: "nnnn", "ggg/nnnn", or a prefix of up to three digits
// followed by "*" (or "*" alone).
bool IsValidNetIdPattern(std::string_view text);

// True when the path names a reserved device name (CON, COM1, ...) in any
// part. A path the check cannot pass for another reason of its own (empty,
// control characters, "..") also counts as true: never "no reserved name"
// on an error.
bool PathContainsReservedName(std::string_view path);

// Clears the list and adds every address the name resolves to, in the
// order the IP library gives them; true when the list is not empty. When
// the socket layer does not start, the list is left as it was.
bool ResolveHostAddresses(std::string_view hostName, std::vector<std::string>& list);

// The hint text of a request destination field (each line ends with LF).
std::string GetRemoteRequestHelpText();

// Whether notification mail may be sent: Use of section MailServer of
// lib/Network/network.dat, true when absent or unreadable.
bool IsMailServerInUse();
// The same under the name the trap and disk settings use.
inline bool IsMailServerUsed() { return IsMailServerInUse(); }

// The three mail addresses (MailAddress1 to 3) of the administrator user of
// lib/group/userlib.dat; empty texts where none is set or no administrator
// is named. A user file that cannot be read raises TKorvException.
std::array<std::string, 3> GetAdminMailAddresses();

// Rewrites MonGroupCount of the definition file's common section (created
// when missing): the number of the other sections. The common name is
// matched exactly, as the services match it: a section of that name in
// other case is a group to them and counts. Failures are ignored: the old
// count stays.
void UpdateMonGroupCount(const std::string& path, std::string_view commonSection);

// "DefaultGroup" of the product's Setting key; empty on any failure.
std::string ReadDefaultGroupId();
// Non-raising reads of the open key: true when the value was read; the
// out-value is left unchanged otherwise (callers preset the default), an
// absent value included.
bool TryReadRegString(TRegistryEx& reg, std::string_view name, std::string& text);
// An integer (DWORD); false when absent or not an integer.
bool TryReadRegInteger(TRegistryEx& reg, std::string_view name, int& value);
// An integer read as a boolean (not 0 is true); false likewise.
bool TryReadRegBool(TRegistryEx& reg, std::string_view name, bool& value);

// Case-blind comparison of names as the settings programs make it: ASCII
// and full-width Latin letters fold to their small forms.
bool EqualNamesNoCase(std::string_view a, std::string_view b);
