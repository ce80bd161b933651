// Host lists written from hosts files: the fields, quoting, and the output
// left alone when nothing was found or the mode is not served.
#include <gtest/gtest.h>

#include <filesystem>

#include "hostlistlib.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace {

namespace fs = std::filesystem;

TEST(HostListLib, HostsFileCases) {
  korv::test::TempInstallation inst;
  const fs::path src = inst.Base() / "hosts", out = inst.Base() / "out.dat";
  struct Case {
    std::string input;
    bool ok;
    const char* output;
  } cases[] = {
      {"10.0.0.1 a\n", true, "a,10.0.0.1,,,,,,\r\n"},
      {"10.0.0.1 a b c # x\r\n#10.0.0.2 gone\n", true, "a,10.0.0.1,,,,,,\r\n"},
      {"host\"q\n", true, "\"host\"\"q\",,,,,,,\r\n"},
      {"name,with,commas\n", true, "\"name,with,commas\",,,,,,,\r\n"},
      {"# only comments\n   \n", false, nullptr},
      // A control byte or a zero byte in a name or address: that line is
      // refused, the others kept, so no host moves to an address the file
      // never gave it.
      {"10.0.0.1 a\x01" "b\n10.0.0.2 c\n", true, "c,10.0.0.2,,,,,,\r\n"},
      {std::string("10.0.0.1\0 x\n10.0.0.3 d\n", 23), true, "d,10.0.0.3,,,,,,\r\n"},
      // Names CP932 holds: in CP932, unless those bytes would read back as
      // other characters in UTF-8 (ﾟｿ is DF BF there, U+07FF in UTF-8).
      {"10.0.0.4 ｻｰﾊﾞ\n", true, "\xbb\xb0\xca\xde,10.0.0.4,,,,,,\r\n"},
      {"10.0.0.5 0ﾟｿ\n", true, "\xEF\xBB\xBF" "0ﾟｿ,10.0.0.5,,,,,,\r\n"},
      {"10.0.0.1 a\x7f\n", false, nullptr},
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

namespace {

void SetPluginFolder(const std::string& folder) {
  ASSERT_TRUE(korv::test::UseNetMonitorPlugin(folder));
}

TEST(HostListLib, NodeManagerHostsFromThePlugin) {
  korv::test::TempInstallation inst;
  const fs::path db = inst.Base() / "ovw.db", out = inst.Base() / "hosts_o.dat";
  korv::test::WriteFileBytes(db, "1|192.0.2.1|0|2|router1\n2|192.0.2.2|1|4|\n3|192.0.2.3|1|2|web server\n");
  ::setenv("KORV_OVW_DB", db.c_str(), 1);
  struct Case {
    const char* what;
    std::string folder;
    bool ok;
    const char* output;
  } cases[] = {
      {"none configured", "", false, "old\r\n"},
      {"the fixture database", KORV_OVW_FIXTURE_DIR, true,
       "router1,192.0.2.1,,,,,,\r\n192.0.2.2,192.0.2.2,,,,,,\r\n\"web server\",192.0.2.3,,,,,,\r\n"},
      {"a plugin lacking an entry", KORV_OVW_PARTIAL_DIR, false, "old\r\n"},
      {"no plugin in the folder", inst.Base().string(), false, "old\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetPluginFolder(c.folder);
    korv::test::WriteFileBytes(out, "old\r\n");
    EXPECT_EQ(GetHostList(nullptr, nullptr, out.c_str(), 0), c.ok);
    EXPECT_EQ(korv::test::ReadFileBytes(out), c.output);
  }
  // The database cannot be opened.
  SetPluginFolder(KORV_OVW_FIXTURE_DIR);
  ::setenv("KORV_OVW_DB", (inst.Base() / "missing.db").c_str(), 1);
  EXPECT_FALSE(GetHostList(nullptr, "", out.c_str(), 0));
  ::unsetenv("KORV_OVW_DB");
}

}  // namespace
