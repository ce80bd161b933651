// The text tests under the mail filters: the number reader, the half-width
// mapping, the body-field lookup, the case-insensitive containment test and
// the check that an address taken from a mail is one plain mail address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korv::mailmon {

// A decimal number with up to three decimals, in thousandths ("10", "10.0"
// and "10.000" all give 10000; "1.2345" gives 1234; "-0.5" gives -500).
// Leading blanks and a sign are allowed; the integer part must lie within
// +-2,147,483. strict: nothing may follow the number.
std::optional<long long> ReadNumber(std::string_view text, bool strict);

// Full-width letters, digits, signs, the ideographic space and katakana
// mapped to their half-width forms (voiced katakana become two characters).
std::string ToHalfWidth(std::string_view utf8);
// Letters A-Z folded to a-z; nothing else changes.
std::string FoldAsciiLower(std::string_view text);

// The value of the body line "<name>: value" (blanks and tabs around name
// and value ignored, name compared exactly); the last such line wins.
std::optional<std::string> GetFieldValueFromMailBody(std::string_view name, std::string_view text);

// haystack contains needle once both are folded to upper case (a-z only).
bool ContainsNoCase(std::string_view haystack, std::string_view needle);

// One RFC 5322 address (local part @ domain) without quoted parts or comments: a dot-atom local
// part, "@", a dot-atom domain or an address literal; no blank, quote or
// control character, no leading "-", at most 254 bytes. Anything else a mail
// offers as an address is refused before it reaches a command.
bool IsPlainAddrSpec(std::string_view address);

}  // namespace korv::mailmon
