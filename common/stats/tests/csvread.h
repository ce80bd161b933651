// Test helpers: a record file decoded from CP932 by iconv(1) and parsed as
// RFC 4180 CSV, independently of the writer.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvstats_test {

// The file's text as UTF-8, converted by the iconv program; nullopt when
// iconv fails (bytes that are not CP932).
std::optional<std::string> DecodeCp932WithIconv(const std::filesystem::path& file);

// A record file in its one form, decoded whole by iconv: after EF BB BF
// as UTF-8 (utf8, may be null, says so), else as CP932. nullopt when the
// file does not decode, or holds the mark again inside.
std::optional<std::string> DecodeWholeWithIconv(const std::filesystem::path& file, bool* utf8 = nullptr);

// Splits CSV text into rows of fields. Rows end with CR LF; a quoted field
// may hold commas, doubled quotes and line breaks. nullopt when the text is
// not well-formed (bare LF row ends, text after a closing quote, open quote).
std::optional<std::vector<std::vector<std::string>>> ParseCsv(const std::string& text);

}  // namespace korvstats_test
