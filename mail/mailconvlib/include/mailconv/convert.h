// The conversion steps of mailconvlib, for the library and its tests.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace korv::mailconv {

enum class HeaderMode { Current, Old };

// Encoded words of a header value decoded to Shift_JIS (ISO-2022-JP and
// UTF-8 in B, UTF-8 in Q, Shift_JIS in B). Current mode drops white space
// between two encoded words; old mode keeps it.
std::string ConvHeaderData(std::string_view value);
std::string ConvHeaderData_Old(std::string_view value);

// false when the length is not a multiple of four or a character is not of
// the alphabet. A zero byte ends the text of its group.
bool DecodeBase64Text(std::string_view text, std::string& out);
std::string DecodeQEncoding(std::string_view text);
// A final '=' is a soft break (softBreak set, '=' removed).
std::string DecodeQuotedPrintableLine(std::string_view line, bool& softBreak);
std::string ConvJisToSjis(std::string_view jis);
std::string ConvUtf8ToAnsi(std::string_view utf8);

struct ConvertResult {
  int result = 0;          // 0 end of the mail, 2 stopped at a marker block
  std::string recipient;   // MAIL_ADDR of the marker block (result 2)
};
// Converts a whole mail from in to out in the given header mode.
ConvertResult ConvertMail(FILE* in, FILE* out, HeaderMode mode);

// The header mode of the installation (ConvMailMode 1 = old).
HeaderMode ConfiguredHeaderMode();

}  // namespace korv::mailconv
