// MIME helpers that several mail writers share: a header parameter that may
// hold any text (RFC 2231 for names beyond ASCII) and quoted-printable lines
// for a text whose lines are too long for SMTP.
#pragma once
#include <string>
#include <string_view>

namespace korv::mail {

// `name="value"` for printable ASCII (quotes and backslashes escaped), else
// `name*=UTF-8''<percent-encoded UTF-8>`. utf8Value: the text as UTF-8.
std::string MimeParameter(std::string_view name, std::string_view utf8Value);

// Quoted-printable (RFC 2045) of one line (without its line end): lines of
// at most 76 characters joined by soft breaks ("=\r\n"); escapes, bytes
// above 0x7E, '=' and a blank at the end are encoded.
std::string QuotedPrintableLine(std::string_view line);

// The display name of an address header: an ASCII name holding a character
// a phrase may not ("." ":" "@" ...) in double quotes, quotes and
// backslashes escaped; any other name as it stands (the SMTP client
// encodes one beyond ASCII); a name already quoted is kept.
std::string DisplayName(std::string_view name);

}  // namespace korv::mail
