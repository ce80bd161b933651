// Shared pieces of the mail library: its two logs, settings and the
// conversions of the protocol clients.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korv/jis.h"
#include "korvmail/dbglog.h"
#include "maillib.h"

namespace korv::maillib {

const mail::DbgLog& FileLog();   // "MailFile"
const mail::DbgLog& ProtoLog();  // "SMTP_POP3"

// Registry helpers below the product root; failures are logged by the callers.
std::optional<uint32_t> Dword(std::string_view key, std::string_view value);
std::optional<std::string> String(std::string_view key, std::string_view value);

// The installation's substitute character (UTF-8) for bytes of a mail file
// that do not decode.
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
// The UTF-8 text of a mail file's bytes (CP932, or UTF-8 after a byte-order
// mark), what does not decode logged and replaced by the substitute.
std::string MailText(std::string_view bytes);
// One block of a mail (UTF-8) as it goes on the wire: ISO-2022-JP where the
// text has that form, else UTF-8 (the codec's mail encoder). True when its
// body went as UTF-8.
bool EncodeBlock(korv::codec::MailBlock& block);
// The header lines of a mail's own header block as they go on the wire
// after EncodeBlock: each address field (From, To, Cc, Reply-To, ...) with
// its encoded words decoded, its display names encoded again and every
// address exactly as written, never inside an encoded word (RFC 2047 5);
// an address beyond ASCII travels as UTF-8 (RFC 6532). before: the lines
// before EncodeBlock, encoded: after it (one for one); continuation lines
// of an address field are joined into it.
std::vector<std::string> AddressFieldsExact(const std::vector<std::string>& before,
                                            const std::vector<std::string>& encoded);
// An address field's value with its encoded words decoded to UTF-8 (a
// stored mail file holds a field CP932 lacks in that form), so that its
// addresses read as written.
std::string DecodeAddressWords(std::string_view value);

// "Date: " value: "%a, %d %b %Y %H:%M:%S +hhmm" in local time; empty on failure.
std::string MakeDateHeaderValue();

// The mail file reader's line reader with a limit, as the SMTP client uses it.
int Read1LineEx(HMAILFILE h, char* buf, int limit, int* eof, int* complete);

}  // namespace korv::maillib
