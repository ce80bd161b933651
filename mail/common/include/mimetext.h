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

}  // namespace korv::agentmsg
