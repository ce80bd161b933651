// Request file names turned into paths below their folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "webcore/files.h"

namespace {

// An empty result is the folder itself, nullopt a refused name: "lib\\.." climbs back to the top
// and is allowed, "lib\\..\\..\\x" climbs one step further and is not. Dots inside a name, as in
// "a..b", do not climb.
TEST(RequestRelative, KeepsNamesBelowTheFolderOnly) {
  const struct {
    const char* name;
    std::optional<std::string> rel;
  } rows[] = {
      {"lib\\a.txt", "lib/a.txt"},
      {"lib/./sub//a.txt", "lib/sub/a.txt"},
      {"lib\\sub\\..\\a.txt", "lib/a.txt"},
      {"lib\\..", ""},
      {".", ""},
      {"", std::nullopt},
      {"..", std::nullopt},
      {"..\\x", std::nullopt},
      {"lib\\..\\..\\x", std::nullopt},
      {"\\x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"C:\\x", std::nullopt},
      {"c:x", std::nullopt},
      {"\\\\host\\share\\x", std::nullopt},
      {"a..b\\c", "a..b/c"},
  };
  for (const auto& row : rows) EXPECT_EQ(korv::webcore::RequestRelative(row.name), row.rel) << row.name;
}

}  // namespace
