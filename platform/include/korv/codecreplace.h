// The codec's replacing forms for text from Linux (arguments, logs, file
// names) that goes into CP932 fields: nothing is refused, a character CP932
// lacks is stored as one visible mark. Implemented in codec.cpp.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace korv::codec {

// The one character that stands, in a CP932 form, for a character CP932
// cannot hold: U+3013 GETA MARK (CP932 0x81AC), the mark Japanese text uses
// for a missing character; unlike '?' it cannot be taken for the text's own.
inline constexpr std::string_view kCp932Replacement = "\xE3\x80\x93";

// The UTF-8 text with each character CP932 cannot hold, and each byte that
// is not UTF-8, replaced by kCp932Replacement: its CP932 form then exists
// and keeps every other character. replaced (may be null) gets the count.
std::string ReplaceForCp932(std::string_view text, size_t* replaced = nullptr);

// The text of a file a request names (a message file): with a UTF-8
// byte-order mark, or valid UTF-8 holding non-ASCII bytes, read as UTF-8
// (the mark dropped); any other as CP932.
std::string TextFileToUtf8(std::string_view bytes);

}  // namespace korv::codec
