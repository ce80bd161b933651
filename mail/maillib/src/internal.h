// Shared pieces of the mail library: its two logs, settings and the
// conversions of the protocol clients.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvmail/dbglog.h"
#include "maillib.h"

namespace korv::maillib {

const mail::DbgLog& FileLog();   // "MailFile"
const mail::DbgLog& ProtoLog();  // "SMTP_POP3"

// Registry helpers below the product root; failures are logged by the callers.
std::optional<uint32_t> Dword(std::string_view key, std::string_view value);
std::optional<std::string> String(std::string_view key, std::string_view value);

// The installation's substitute character (a Shift_JIS pair) for characters
// that JIS cannot hold.
std::string SubstituteChar();
// While one lives, the thread's conversions use the value read (and, when
// missing, logged) once when it was made: one mail, one read.
class SubstituteScope {
 public:
  SubstituteScope();
  ~SubstituteScope();
  SubstituteScope(const SubstituteScope&) = delete;
  SubstituteScope& operator=(const SubstituteScope&) = delete;

 private:
  std::string value_;
  const std::string* outer_;
};
// Shift_JIS text to JIS for sending (header mode: encoded words), with the
// invalid characters logged under the operation's name.
std::string ToJis(std::string_view sjis, bool header);
// Encoded words and JIS of a received line to Shift_JIS.
std::string DecodeHeaderLine(std::string_view line);
std::string JisLineToSjis(std::string_view line);

// "Date: " value: "%a, %d %b %Y %H:%M:%S +hhmm" in local time; empty on failure.
std::string MakeDateHeaderValue();

// The mail file reader's line reader with a limit, as the SMTP client uses it.
int Read1LineEx(HMAILFILE h, char* buf, int limit, int* eof, int* complete);

}  // namespace korv::maillib
