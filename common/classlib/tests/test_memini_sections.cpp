// Key lists of the in-memory INI reader on sections of comment lines.
#include "classlib_test_support.h"

using namespace classlib_test;

TEST(MemIniKeyLists, CommentLinesGiveTheTextBeforeTheirFirstEqualsSign) {
  korv::test::TempInstallation inst;
  const std::string path = (inst.Base() / "c.ini").string();
  korv::test::WriteFileBytes(path, Disk("[Only]\n; a comment\n# another\n[Mixed]\n; note = x\nk=v\n  spaced = 1\n[Only]\nlate=1\n"));
  TKorvMemIniFile f(path);
  std::vector<std::string> keys{"stale"};
  f.ReadSection("Only", keys);
  EXPECT_TRUE(keys.empty()) << "the second [Only] is not searched";
  f.ReadSection("Mixed", keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"; note ", "k", "  spaced "}));
  EXPECT_EQ(f.ReadString("Mixed", "spaced", "<def>"), "<def>");
  EXPECT_EQ(f.ReadString("Only", "late", "<def>"), "<def>");
}
