// The text of a message file as the message view shows it (UTF-8).
#pragma once
#include <string>
#include <string_view>

namespace korv::msgpeek {

inline constexpr std::string_view kViewerMarker = "_$OpenMessageforMessageViewer";
inline constexpr std::string_view kPartialText = "分割メッセージのため表示できません";

// As a mail reader shows it: header lines with their encoded words decoded;
// the body of a single-part mail, and the first text part of a received
// one (names beginning with "I3"), with its transfer encoding and charset
// undone; of another multipart mail the lines before its first part. bytes
// are the file as stored (CP932, or UTF-8). Attachments are never decoded
// or opened.
std::string BuildMessageText(std::string_view fileName, std::string_view bytes, bool headerDisplay);

bool ReadHeaderDisplay();
void WriteHeaderDisplay(bool on);

}  // namespace korv::msgpeek
