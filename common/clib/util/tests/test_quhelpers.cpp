// Registry, mutex-handle and line-break helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clibutil/quhelpers.h"
#include "kobjlib.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

class QuHelpers : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Test", k), korv::reg::Status::Ok);
    k->SetString("s", "hello");
    k->SetString("long", std::string(300, 'x'));
    k->SetDword("d", 7);
  }
};

TEST_F(QuHelpers, StringValuesDefaultsAndSizes) {
  QU_REGKEY* key = QU_Reg_OpenKey(QU_HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Test", 0);
  ASSERT_NE(key, nullptr);
  char buf[301];
  EXPECT_EQ(QU_Reg_GetString(key, "s", nullptr, buf, 260), 0);
  EXPECT_STREQ(buf, "hello");
  // The stored terminator counts: "hello" needs 6 bytes.
  EXPECT_EQ(QU_Reg_GetString(key, "s", nullptr, buf, 5), 1002);
  std::strcpy(buf, "keep");
  EXPECT_EQ(QU_Reg_GetString(key, "long", nullptr, buf, 260), 1002);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(QU_Reg_GetString(key, "missing", "abc", buf, 3), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(QU_Reg_GetString(key, "missing", "abc", buf, 2), 1002);
  EXPECT_EQ(QU_Reg_GetString(key, "missing", nullptr, buf, 10), 1003);
  // A DWORD counts as missing: the default answers.
  EXPECT_EQ(QU_Reg_GetString(key, "d", "def", buf, 10), 0);
  EXPECT_STREQ(buf, "def");
  EXPECT_EQ(QU_Reg_GetString(key, "s", nullptr, buf, 0), 9002);
  EXPECT_EQ(QU_Reg_GetString(nullptr, "s", nullptr, buf, 4), 9001);
  CloseRegKeyIfSet(key);
  CloseRegKeyIfSet(nullptr);
}

TEST_F(QuHelpers, StringObjectsTakeAnyLengthAndKeepTheirTextOnFailure) {
  QU_REGKEY* key = QU_Reg_OpenKey(QU_HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Test", 0);
  ASSERT_NE(key, nullptr);
  QU_STR* s = QU_Str_CreateFromString("before");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(QU_Reg_GetStringObject(key, "long", nullptr, s), 0);
  EXPECT_EQ(std::string(QU_Str_GetString(s)), std::string(300, 'x'));
  EXPECT_EQ(QU_Reg_GetStringEx(key, "s", "unused", s), 0);
  EXPECT_STREQ(QU_Str_GetString(s), "hello");
  EXPECT_EQ(QU_Reg_GetStringObject(key, "missing", "dflt", s), 0);
  EXPECT_STREQ(QU_Str_GetString(s), "dflt");
  EXPECT_EQ(QU_Reg_GetStringObject(key, "d", "not a string", s), 0);
  EXPECT_STREQ(QU_Str_GetString(s), "not a string");
  EXPECT_EQ(QU_Reg_GetStringObject(key, "missing", nullptr, s), 1003);
  EXPECT_STREQ(QU_Str_GetString(s), "not a string");
  EXPECT_EQ(QU_Reg_GetStringObject(nullptr, "s", nullptr, s), 9001);
  EXPECT_EQ(QU_Reg_GetStringObject(key, "s", nullptr, nullptr), 9001);
  QU_Str_Free(s);
  CloseRegKeyIfOpen(key);
  CloseRegKeyIfOpen(nullptr);
  QU_Reg_CloseKey(nullptr);
  QU_REGKEY* again = QU_Reg_OpenKey(QU_HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Test", 0);
  ASSERT_NE(again, nullptr);
  QU_Reg_CloseKey(again);
}

TEST_F(QuHelpers, MissingKeyLeavesTheOpenError) {
  KorvSetLastError(0);
  EXPECT_EQ(QU_Reg_OpenKey(QU_HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing\\Here", 0), nullptr);
  EXPECT_EQ(KorvGetLastError(), 2u);
  EXPECT_EQ(QU_Reg_OpenKey(nullptr, "x", 0), nullptr);
}

TEST_F(QuHelpers, MutexHandleAndLineBreaks) {
  QU_MTX* m = nullptr;
  ASSERT_EQ(QU_Mtx_Create("Global\\quhelpers_test", &m), 0);
  EXPECT_NE(QU_Mtx_GetHandle(m), nullptr);
  EXPECT_EQ(QU_Mtx_GetHandle(nullptr), nullptr);
  QU_INI* ini = QU_Ini_Create();
  EXPECT_EQ(QU_Mtx_GetHandle(reinterpret_cast<QU_MTX*>(ini)), nullptr);
  EXPECT_EQ(QU_Ini_SetLineBreak(ini, "\t"), 9002);
  EXPECT_EQ(QU_Ini_SetLineBreak(nullptr, "\n"), 9001);
  ASSERT_EQ(QU_Ini_SetLineBreak(ini, "\n"), 0);
  QU_Ini_SetValueEx(ini, "s", "k", "v");
  std::string path = (Install() / "lb.ini").string();
  ASSERT_EQ(QU_Ini_SaveToFile(ini, path.c_str()), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(path), "[s]\nk=v\n");
  QU_Ini_Free(ini);
  QU_Mtx_Free(m);
}

}  // namespace
