// inilib on files written as the settings programs write them (CP932, CR LF).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "inilib.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(Inilib, ValuesMissingKeysAndFiles) {
  // A save locks its file through a named object under the system root.
  const korv::test::TempInstallation root(false);
  const fs::path dir = root.Base();
  const fs::path file = dir / "targets.dat";
  std::ofstream(file, std::ios::binary) << korv::codec::TextToCp932(
      "[_Target]\r\nTargetTotalCount = 3\r\nTargetInfo0=192.0.2.1,admin,,0,,1,\"本社 サーバ\",0\r\n"
      "targetinfo2=\"quoted\"\r\nBad=abc\r\nTargetInfo0=second\r\n");
  KvnIni* ini = KvnIni_Create();
  ASSERT_NE(ini, nullptr);
  int v = -1;
  EXPECT_EQ(KvnIni_GetIntEx(ini, "_Target", "TargetTotalCount", &v), 9003);  // not loaded
  EXPECT_EQ(KvnIni_LoadFromFile(ini, (dir / "none.dat").c_str()), 1005);
  EXPECT_EQ(KvnIni_LoadFromFile(ini, ""), 9002);
  ASSERT_EQ(KvnIni_LoadFromFile(ini, file.c_str()), 0);
  EXPECT_EQ(KvnIni_GetIntEx(ini, "_target", "TargetTotalCount", &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(KvnIni_GetIntEx(ini, "_Target", "Missing", &v), 1003);
  EXPECT_EQ(KvnIni_GetIntEx(ini, "_Target", "Bad", &v), 1004);
  const char* s = KvnIni_GetStringEx(ini, "_Target", "TargetInfo0");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "192.0.2.1,admin,,0,,1,\"本社 サーバ\",0");  // the first of two
  EXPECT_STREQ(KvnIni_GetStringEx(ini, "_Target", "TargetInfo2"), "quoted");
  EXPECT_EQ(KvnIni_GetStringEx(ini, "_Target", "TargetInfo1"), nullptr);
  EXPECT_EQ(KvnIni_GetStringEx(ini, "Other", "TargetInfo0"), nullptr);
  KvnIni_Free(ini);
}

// Texts set, saved and read back by another object, as a host list goes
// from the settings programs to the power monitor service.
TEST(Inilib, WrittenTextsComeBackByteForByte) {
  // A save locks its file through a named object under the system root.
  const korv::test::TempInstallation root(false);
  const fs::path dir = root.Base();
  const fs::path file = dir / "0001.dat";
  const std::vector<std::string> texts = {
      "",
      "plain",
      "\"quoted\"",
      "\"\"twice\"\"",
      "'single'",
      "\"open",
      "close\"",
      "\"",
      "  leading and trailing  ",
      "\t",
      "192.0.2.1,admin,,0,1,0,\"本社 サーバ\",0,,,,20",
      "\"a,b\",\"c\"",
      "全角　スペース",
      "a=b=c",
      "[not a section]",
      ";not a comment",
  };
  KvnIni* w = KvnIni_Create();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(KvnIni_SetIntEx(w, "_Target", "TargetTotalCount", static_cast<int>(texts.size())), 0);
  ASSERT_EQ(KvnIni_SetIntEx(w, "_Target", "Negative", -2147483647 - 1), 0);
  for (size_t i = 0; i < texts.size(); ++i)
    ASSERT_EQ(KvnIni_SetStringEx(w, "_Target", ("TargetInfo" + std::to_string(i)).c_str(), texts[i].c_str()), 0)
        << texts[i];
  // A later set replaces the value in its own line.
  ASSERT_EQ(KvnIni_SetStringEx(w, "_Target", "TargetInfo1", "plain"), 0);
  EXPECT_EQ(KvnIni_SetStringEx(w, "_Target", "Broken", "two\r\nlines"), 1006);
  EXPECT_EQ(KvnIni_SetStringEx(w, "_Target", "a=b", "x"), 1006);
  ASSERT_EQ(KvnIni_SaveToFile(w, file.c_str()), 0);
  KvnIni_Free(w);

  KvnIni* r = KvnIni_Create();
  ASSERT_EQ(KvnIni_LoadFromFile(r, file.c_str()), 0);
  int n = 0;
  ASSERT_EQ(KvnIni_GetIntEx(r, "_Target", "TargetTotalCount", &n), 0);
  EXPECT_EQ(n, static_cast<int>(texts.size()));
  ASSERT_EQ(KvnIni_GetIntEx(r, "_Target", "Negative", &n), 0);
  EXPECT_EQ(n, -2147483647 - 1);
  for (size_t i = 0; i < texts.size(); ++i) {
    const char* v = KvnIni_GetStringEx(r, "_Target", ("TargetInfo" + std::to_string(i)).c_str());
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(std::string(v), texts[i]) << i;
  }
  EXPECT_EQ(KvnIni_GetStringEx(r, "_Target", "Broken"), nullptr);
  KvnIni_Free(r);

  // CP932 on disk, CR LF, and a quoted value only where the reader needs it.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.rfind("[_Target]\r\nTargetTotalCount=16\r\n", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("TargetInfo1=plain\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("TargetInfo2=\"\"quoted\"\"\r\n"), std::string::npos);
  EXPECT_NE(bytes.find(korv::codec::TextToCp932("TargetInfo12=全角　スペース\r\n")), std::string::npos);
}

// A save replaces the file whole: keys of the old file that the object
// never loaded are gone, the loaded ones stay with the sets on top.
TEST(Inilib, SaveReplacesTheFileAndKeepsWhatWasLoaded) {
  // A save locks its file through a named object under the system root.
  const korv::test::TempInstallation root(false);
  const fs::path dir = root.Base();
  const fs::path file = dir / "0002.dat";
  std::ofstream(file, std::ios::binary) << "[_Target]\r\nTargetTotalCount=2\r\nTargetInfo0=a\r\nTargetInfo1=b\r\n";
  KvnIni* fresh = KvnIni_Create();
  ASSERT_EQ(KvnIni_SetIntEx(fresh, "_Target", "TargetTotalCount", 1), 0);
  ASSERT_EQ(KvnIni_SetStringEx(fresh, "_Target", "TargetInfo0", "c"), 0);
  ASSERT_EQ(KvnIni_SaveToFile(fresh, file.c_str()), 0);
  KvnIni_Free(fresh);
  {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "[_Target]\r\nTargetTotalCount=1\r\nTargetInfo0=c\r\n");
  }
  KvnIni* edit = KvnIni_Create();
  ASSERT_EQ(KvnIni_LoadFromFile(edit, file.c_str()), 0);
  ASSERT_EQ(KvnIni_SetStringEx(edit, "Other", "Key", "v"), 0);
  ASSERT_EQ(KvnIni_SaveToFile(edit, file.c_str()), 0);
  EXPECT_STREQ(KvnIni_GetStringEx(edit, "_Target", "TargetInfo0"), "c");
  EXPECT_STREQ(KvnIni_GetStringEx(edit, "Other", "Key"), "v");
  // A folder that does not exist fails the save and leaves nothing behind.
  EXPECT_EQ(KvnIni_SaveToFile(edit, (dir / "none" / "x.dat").c_str()), 1007);
  EXPECT_EQ(KvnIni_SaveToFile(edit, ""), 9002);
  KvnIni_Free(edit);
}

}  // namespace
