// Host lists written from hosts files: the fields, quoting, and the output
// left alone when nothing was found or the mode is not served.
#include <gtest/gtest.h>

#include <filesystem>

#include "hostlistlib.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(HostListLib, HostsFileCases) {
  korv::test::TempInstallation inst;
  const fs::path src = inst.Base() / "hosts", out = inst.Base() / "out.dat";
  struct Case {
    const char* input;
    bool ok;
    const char* output;
  } cases[] = {
      {"10.0.0.1 a\n", true, "a,10.0.0.1,,,,,,\r\n"},
      {"10.0.0.1 a b c # x\r\n#10.0.0.2 gone\n", true, "a,10.0.0.1,,,,,,\r\n"},
      {"host\"q\n", true, "\"host\"\"q\",,,,,,,\r\n"},
      {"name,with,commas\n", true, "\"name,with,commas\",,,,,,,\r\n"},
      {"# only comments\n   \n", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    korv::test::WriteFileBytes(out, "old\r\n");
    korv::test::WriteFileBytes(src, c.input);
    EXPECT_EQ(GetHostList(nullptr, src.c_str(), out.c_str(), 1), c.ok);
    EXPECT_EQ(korv::test::ReadFileBytes(out), c.ok ? c.output : "old\r\n");
  }
  EXPECT_FALSE(GetHostList(nullptr, (inst.Base() / "missing").c_str(), out.c_str(), 1));
  EXPECT_FALSE(GetHostList(nullptr, src.c_str(), out.c_str(), 2));
  EXPECT_EQ(korv::test::ReadFileBytes(out), "old\r\n");
}

}  // namespace
