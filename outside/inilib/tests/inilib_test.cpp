// inilib on files written as the settings programs write them (CP932, CR LF).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "inilib.h"
#include "korv/codec.h"

namespace {

namespace fs = std::filesystem;

TEST(Inilib, ValuesMissingKeysAndFiles) {
  char t[] = "/tmp/inilib-XXXXXX";
  const fs::path dir = ::mkdtemp(t);
  const fs::path file = dir / "targets.dat";
  std::ofstream(file, std::ios::binary) << korv::codec::Utf8ToCp932(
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
  fs::remove_all(dir);
}

}  // namespace
