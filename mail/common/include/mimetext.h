// The readable text of a stored message file (CP932, as the mail boxes
// hold it, or UTF-8 after a byte-order mark): header values with their encoded words decoded, and the first
// text part of the body with its transfer encoding (Base64,
// quoted-printable) and character set (ISO-2022-JP, Shift_JIS, UTF-8)
// undone. The names of the attached files are listed, their contents not.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korv::agentmsg {

struct MessageText {
  // UTF-8 texts.
  std::string Subject, From, To, Date;
  std::string Body;  // lines joined by "\n"
  std::vector<std::string> Attachments;
};

MessageText ReadMessageText(std::string_view fileBytes);

// A body's bytes with their transfer encoding (base64, quoted-printable)
// undone; another encoding, or base64 that does not decode, as they are.
std::string TransferDecoded(std::string_view content, std::string_view encoding);
// The text of bytes in the charset a mail declares for them (UTF-8 that is
// none, and a charset nobody names, read as CP932, as Japanese mailers
// wrote them; ISO-2022-JP with CP932's rows).
std::string DeclaredText(std::string_view bytes, std::string_view charset);

}  // namespace korv::agentmsg
