// Goldens: texts checked in under tests/goldens/data that a test's output
// must equal byte for byte. KORV_GOLDEN_RENEW=1 writes the output as the new
// golden instead; a mismatch names the file and shows a unified diff of the
// first differences.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korv::golden {

// The output against data/<name> ("forms/svclist.txt").
::testing::AssertionResult Matches(const std::string& name, const std::string& actual);

// Every occurrence of each pair's first text replaced by its second, longest
// first, so that a run's temporary folders read as fixed tokens.
std::string Replace(std::string text, std::vector<std::pair<std::string, std::string>> tokens);

// Every occurrence of number with no digit beside it replaced by token: a
// drawn section key ("4711") among a file's other numbers.
std::string ReplaceNumber(std::string text, const std::string& number, const std::string& token);

// Bytes as text: printable ASCII kept, '\\' doubled, CR as "\r", LF as "\n"
// followed by a line break, any other byte as "\xNN". The line breaks keep a
// diff readable; the text reads back to exactly the bytes.
std::string Escape(std::string_view bytes);

// Hex dump, 16 bytes a line with the offset.
std::string Hex(std::string_view bytes);

// Lower-case hex SHA-256 of the bytes.
std::string Sha256(std::string_view bytes);

}  // namespace korv::golden
