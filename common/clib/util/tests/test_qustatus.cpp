// The fixed-buffer CSV field writers and the reader positions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "clibutil/qustatus.h"

namespace {

TEST(QuStatusCsv, FieldWriters) {
  struct Case {
    const char* value;
    bool quoted;
    size_t size;
    int rc;
    const char* out;
  } cases[] = {
      {"plain", false, 10, 0, "plain"},
      {"a,b", false, 10, 0, "a"},
      {"line\r\nnext", false, 10, 0, "line"},
      {"say \"hi\"", false, 10, 1004, "say "},
      {"toolong", false, 4, 1002, "tool"},
      {"a,b", true, 10, 0, "\"a,b\""},
      {"x\"\"y", true, 10, 0, "\"x\"\"\"\"y\""},
      {"abc", true, 5, 0, "\"abc\""},
      {"abcd", true, 5, 1002, "\"abcd"},
      {"", true, 2, 0, "\"\""},
  };
  for (const Case& c : cases) {
    std::string buf(c.size + 1, '#');
    const int rc = c.quoted ? QU_Csv_FormatQuotedField(c.value, buf.data(), c.size)
                            : QU_Csv_FormatPlainField(c.value, ',', buf.data(), c.size);
    EXPECT_EQ(rc, c.rc) << c.value;
    EXPECT_STREQ(buf.c_str(), c.out) << c.value;
  }
  char b[4];
  EXPECT_EQ(QU_Csv_FormatPlainField(nullptr, ',', b, 3), 9001);
  EXPECT_EQ(QU_Csv_FormatQuotedField("a", b, 0), 9002);
}

TEST(QuStatusCsv, RewindAndNumbers) {
  QU_CSV* csv = QU_Csv_Create("a,b\r\nc", ',');
  ASSERT_NE(csv, nullptr);
  char f[8];
  EXPECT_EQ(QU_Csv_GetLineNumber(csv), 1);
  ASSERT_EQ(QU_Csv_GetNextField(csv, f, 7), 0);
  EXPECT_EQ(QU_Csv_GetFieldNumber(csv), 2);
  ASSERT_EQ(QU_Csv_NextLine(csv), 0);
  EXPECT_EQ(QU_Csv_GetLineNumber(csv), 2);
  ASSERT_EQ(QU_Csv_Rewind(csv), 0);
  ASSERT_EQ(QU_Csv_GetNextField(csv, f, 7), 0);
  EXPECT_STREQ(f, "a");
  EXPECT_EQ(QU_Csv_GetLineNumber(csv), 2);  // counts stay
  EXPECT_EQ(QU_Csv_GetLineNumber(nullptr), 0);
  std::free(csv);
}

TEST(QuStatusMaps, FindItemAndDeleteKeyEx) {
  QU_STRMAP* map = QU_StrMap_Create();
  int v = 7;
  ASSERT_EQ(QU_StrMap_Set(map, "Key", &v), 0);
  QU_STRMAP_ENTRY* item = nullptr;
  ASSERT_EQ(QU_StrMap_FindItem(map, "Key", &item), 0);
  EXPECT_STREQ(QU_StrMap_GetKey(item), "Key");
  EXPECT_EQ(QU_StrMap_GetValue(item), &v);
  EXPECT_EQ(QU_StrMap_FindItem(map, "key", &item), 1003);  // case matters
  EXPECT_EQ(QU_StrMap_FindItem(nullptr, "Key", &item), 9001);
  QU_StrMap_Free(map);
  QU_INI* ini = QU_Ini_Create();
  ASSERT_EQ(QU_Ini_SetValueEx(ini, "S", "a", "1"), 0);
  EXPECT_EQ(QU_Ini_DeleteKeyEx(ini, "S", "a"), 0);
  EXPECT_EQ(QU_Ini_GetValueEx(ini, "S", "a"), nullptr);
  EXPECT_EQ(QU_Ini_DeleteKeyEx(ini, "S", "a"), 1003);
  QU_Ini_Free(ini);
}

}  // namespace
