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

// A record file whose records each carry their own form, decoded record by
// record: one opening with EF BB BF checked as UTF-8 by iconv, any other
// decoded from CP932 by iconv. nullopt when a record does not decode.
// cp932Records (may be null) gets how many records were CP932.
std::optional<std::string> DecodeRecordsWithIconv(const std::filesystem::path& file, size_t* cp932Records = nullptr);

// Splits CSV text into rows of fields. Rows end with CR LF; a quoted field
// may hold commas, doubled quotes and line breaks. nullopt when the text is
// not well-formed (bare LF row ends, text after a closing quote, open quote).
std::optional<std::vector<std::vector<std::string>>> ParseCsv(const std::string& text);

}  // namespace korvstats_test
