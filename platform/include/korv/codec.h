// Text conversion at the edge: programs hold UTF-8, files and wire formats
// hold CP932 (the Windows Japanese code page: 0x5C is a backslash, NEC and
// IBM extension characters included), ISO-2022-JP or EUC-JP.
// Every function is thread-safe and never reads past its input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korv::codec {

enum class Codepage { Utf8, Cp932, Iso2022Jp, EucJp };

// Lenient conversions: input that cannot be decoded, and characters the
// target cannot hold, become '?'. They never throw.
std::string ToUtf8(std::string_view bytes, Codepage from);
std::string FromUtf8(std::string_view utf8, Codepage to);

// Strict conversions: false (out left empty) when any byte cannot be decoded
// or any character cannot be represented in the target.
bool TryToUtf8(std::string_view bytes, Codepage from, std::string& out);
bool TryFromUtf8(std::string_view utf8, Codepage to, std::string& out);

// Convenience forms of the lenient conversions.
std::string Utf8ToCp932(std::string_view utf8);
std::string Cp932ToUtf8(std::string_view cp932);

// True for the first byte of a two-byte CP932 character (0x81-0x9F, 0xE0-0xFC).
bool IsCp932LeadByte(unsigned char c);

// The largest length <= maxBytes at which the text can be cut without
// splitting a character; text that fits is kept whole.
size_t CutCp932(std::string_view bytes, size_t maxBytes);
size_t CutUtf8(std::string_view utf8, size_t maxBytes);

// Number of bytes the UTF-8 text takes once stored as CP932 (lenient form).
size_t Cp932Size(std::string_view utf8);
// The longest prefix of the UTF-8 text whose CP932 form fits in maxBytes,
// cut at a character boundary: for byte limits counted in stored bytes.
std::string TruncateUtf8ForCp932(std::string_view utf8, size_t maxBytes);

// Appends the UTF-8 form of one code point (U+0000..U+10FFFF).
inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// Length of the well-formed UTF-8 sequence that starts at text[at], 0 when
// none does (overlong forms, surrogates and cut sequences included).
size_t Utf8SequenceLength(std::string_view text, size_t at);

}  // namespace korv::codec
