// The text of a message file as the message view shows it (UTF-8).
#pragma once
#include <string>
#include <string_view>

namespace korv::msgpeek {

inline constexpr std::string_view kViewerMarker = "_$OpenMessageforMessageViewer";
inline constexpr std::string_view kPartialText = "分割メッセージのため表示できません";

// fileName decides the MIME reading (names beginning with "I3"); bytes are
// the file as stored (CP932). Attachments are never decoded or opened.
std::string BuildMessageText(std::string_view fileName, std::string_view bytes, bool headerDisplay);

bool ReadHeaderDisplay();
void WriteHeaderDisplay(bool on);

}  // namespace korv::msgpeek
