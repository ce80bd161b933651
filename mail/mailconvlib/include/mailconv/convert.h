// The conversion steps of mailconvlib, for the library and its tests.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace korv::mailconv {

enum class HeaderMode { Current, Old };

// Encoded words of a header value decoded to UTF-8 (ISO-2022-JP and UTF-8
// in B, UTF-8 in Q, Shift_JIS in B); the text around them UTF-8 where it is,
// else CP932. Current mode drops white space between two encoded words;
// old mode keeps it.
std::string ConvHeaderData(std::string_view value);
std::string ConvHeaderData_Old(std::string_view value);

// false when the length is not a multiple of four or a character is not of
// the alphabet. A zero byte ends the text of its group.
bool DecodeBase64Text(std::string_view text, std::string& out);
std::string DecodeQEncoding(std::string_view text);
// A final '=' is a soft break (softBreak set, '=' removed).
std::string DecodeQuotedPrintableLine(std::string_view line, bool& softBreak);
// ISO-2022-JP as Japanese mailers write it (CP932's rows included) to
// UTF-8; what is no character is the mark, logged.
std::string ConvJisToUtf8(std::string_view jis);

struct ConvertResult {
  int result = 0;          // 0 end of the mail, 2 stopped at a marker block
  std::string recipient;   // MAIL_ADDR of the marker block (result 2)
};
// Converts a whole mail from in to out in the given header mode: UTF-8 text
// stored as CP932 while CP932 holds it exactly, else as UTF-8 after a
// byte-order mark; other parts' lines as they came.
ConvertResult ConvertMail(FILE* in, FILE* out, HeaderMode mode);

// The header mode of the installation (ConvMailMode 1 = old).
HeaderMode ConfiguredHeaderMode();

}  // namespace korv::mailconv
