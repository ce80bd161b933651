// MIME helpers that several mail writers share: a header parameter that may
// hold any text (RFC 2231 for names beyond ASCII) and quoted-printable lines
// for a text whose lines are too long for SMTP.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korv::mail {

// `name="value"` for printable ASCII (quotes and backslashes escaped), else
// `name*=UTF-8''<percent-encoded bytes>`; bytes that are not UTF-8 (a file
// name in the product's own code page) are labelled `Shift_JIS''`.
std::string MimeParameter(std::string_view name, std::string_view value);

// Quoted-printable (RFC 2045) of one line (without its line end): lines of
// at most 76 characters joined by soft breaks ("=\r\n"); escapes, bytes
// above 0x7E, '=' and a blank at the end are encoded.
std::string QuotedPrintableLine(std::string_view line);

// The display name of an address header: an ASCII name holding a character
// a phrase may not ("." ":" "@" ...) in double quotes, quotes and
// backslashes escaped; any other name as it stands (the SMTP client
// encodes one beyond ASCII); a name already quoted is kept.
std::string DisplayName(std::string_view name);

// Whether a header field holds free text (Subject, Comments, X-...), where
// a word may go as encoded words (RFC 2047) of its own.
bool IsUnstructuredField(std::string_view name);

// One header line (UTF-8, without its line end) folded at its blanks, the
// lines joined by eol and each continuation beginning with the blanks it
// was folded at, so that every line stays within the 998 octets SMTP
// carries (RFC 5322 2.1.1) in its wire form: a word beyond ASCII counted as
// the encoded words the SMTP client makes of it, which fold themselves. In
// free text (unstructured) an ASCII word too long for a line goes as ASCII
// encoded words, one a line, which a reader joins back without a gap. A
// line within the bound comes back as it is; so does a word of a
// structured field that no fold can shorten.
std::string FoldHeaderLine(std::string_view line, bool unstructured, std::string_view eol = "\r\n");

// Why Base64FileLines failed.
enum class Base64Failure { None, TempFile, Read };

// The file in base64 lines of 76 characters, each ended by CRLF ("" for an
// empty file), encoded through a temporary file "<prefix>...tmp" of
// tempFolder that is gone again on return; nullopt with errno and *failure
// set when the temporary file cannot be made or the file cannot be read.
std::optional<std::string> Base64FileLines(const std::string& file, const std::string& tempFolder,
                                           std::string_view prefix, Base64Failure* failure = nullptr);

// The header lines of a base64 attachment part through its empty line:
// "Content-Type: <contentType>", "Content-Transfer-Encoding: base64",
// "Content-Disposition: attachment; <filenameParameter>".
std::string AttachmentHeaders(std::string_view contentType, std::string_view filenameParameter);

}  // namespace korv::mail
