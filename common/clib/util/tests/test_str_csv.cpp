// String objects and CSV fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clibutil/qu.h"

namespace {

struct StrDeleter {
  void operator()(QU_STR* s) const { QU_Str_Free(s); }
};
using StrPtr = std::unique_ptr<QU_STR, StrDeleter>;

std::string Text(const QU_STR* s) { return std::string(QU_Str_GetString(s), QU_Str_GetLength(s)); }

TEST(QuStr, GrowsAcrossEveryCapacityBoundaryWithoutLosingBytes) {
  // Appending around the powers of two checks the growth rule and the
  // terminator that must always follow the text.
  for (size_t start = 55; start < 140; ++start) {
    for (size_t add : {size_t{1}, size_t{2}, size_t{9}, size_t{64}, size_t{200}}) {
      StrPtr s(QU_Str_Create(0));
      std::string expect(start, 'a');
      ASSERT_EQ(QU_Str_Set(s.get(), expect.c_str()), E_OK);
      std::string more(add, 'b');
      ASSERT_EQ(QU_Str_Append(s.get(), more.c_str()), E_OK);
      expect += more;
      ASSERT_EQ(Text(s.get()), expect);
      ASSERT_EQ(QU_Str_GetString(s.get())[expect.size()], '\0');
    }
  }
}

TEST(QuStr, EditingOperations) {
  StrPtr s(QU_Str_CreateFromString("hello world"));
  EXPECT_EQ(QU_Str_Insert(s.get(), 5, ","), E_OK);
  EXPECT_EQ(Text(s.get()), "hello, world");
  EXPECT_EQ(QU_Str_InsertChar(s.get(), 0, '>'), E_OK);
  EXPECT_EQ(QU_Str_InsertFormat(s.get(), 1, "%d:", 42), E_OK);
  EXPECT_EQ(Text(s.get()), ">42:hello, world");
  EXPECT_EQ(QU_Str_ReplaceEx(s.get(), 4, 9, "bye", nullptr), E_OK);
  EXPECT_EQ(Text(s.get()), ">42:bye, world");
  EXPECT_EQ(QU_Str_ReplaceEx(s.get(), 5, 4, "x", nullptr), E_INVALID_ARGS);
  EXPECT_EQ(QU_Str_ReplaceEx(s.get(), 0, 99, "x", nullptr), E_INVALID_ARGS);
  EXPECT_EQ(QU_Str_Insert(s.get(), 99, "x"), E_INVALID_ARGS);
  // Appending a piece of itself must survive the buffer moving.
  const char* self = QU_Str_GetString(s.get());
  EXPECT_EQ(QU_Str_AppendEx(s.get(), self, self + 3), E_OK);
  EXPECT_EQ(Text(s.get()), ">42:bye, world>42");
  EXPECT_EQ(QU_Str_Find(s.get(), 0, ">42", QU_CODE_UTF8), 0);
  EXPECT_EQ(QU_Str_Find(s.get(), 1, ">42", QU_CODE_UTF8), 14);
  EXPECT_EQ(QU_Str_FindEx(s.get(), 1, 16, ">42", QU_CODE_UTF8), -1);
  EXPECT_EQ(QU_Str_Find(s.get(), 0, "zzz", QU_CODE_UTF8), -1);
  EXPECT_EQ(QU_Str_Clear(s.get()), E_OK);
  EXPECT_EQ(QU_Str_GetLength(s.get()), 0u);
  EXPECT_EQ(QU_StartsWith("abc", ""), 1);
  EXPECT_EQ(QU_StartsWith("abc", "ab"), 1);
  EXPECT_EQ(QU_StartsWith("abc", "b"), 0);
  EXPECT_EQ(QU_StartsWith(nullptr, "b"), E_NULL_ARGS);
  const char* t = "abc";
  EXPECT_EQ(QU_Str_CreateFromStringEx(t + 1, t), nullptr);
}

TEST(QuStr, FormattedOutputIsLimitedTo4095Bytes) {
  StrPtr s(QU_Str_CreateFromString("keep"));
  std::string big(4095, 'x');
  EXPECT_EQ(QU_Str_AppendFormat(s.get(), "%s", big.c_str()), E_OK);
  EXPECT_EQ(QU_Str_GetLength(s.get()), 4099u);
  EXPECT_EQ(QU_Str_AppendFormat(s.get(), "%s!", big.c_str()), E_BUF_NOT_ENOUGH);
  EXPECT_EQ(QU_Str_GetLength(s.get()), 4099u);
}

TEST(QuStr, DetachHandsOverTheBuffer) {
  QU_STR* s = QU_Str_CreateFromString("abc");
  char* b = QU_Str_Detach(s);
  EXPECT_STREQ(b, "abc");
  std::free(b);
}

TEST(QuStr, ReadLineTakesEveryLineEnd) {
  const std::string data = "one\r\ntwo\nthree\rfour\r\rlast";
  FILE* f = fmemopen(const_cast<char*>(data.data()), data.size(), "r");
  ASSERT_NE(f, nullptr);
  StrPtr s(QU_Str_Create(0));
  std::vector<std::string> lines;
  while (QU_Str_ReadLine(s.get(), f) == 0) lines.push_back(Text(s.get()));
  std::fclose(f);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four", "", "last"}));
}

TEST(QuStr, TruncateKeepsWholeCharacters) {
  StrPtr s(QU_Str_CreateFromString("ab\xe3\x81\x82\xe3\x81\x84"));  // "abあい"
  EXPECT_EQ(QU_Str_Truncate(s.get(), 6, QU_CODE_UTF8), E_OK);
  EXPECT_EQ(Text(s.get()), "ab\xe3\x81\x82");
  EXPECT_EQ(QU_Str_Truncate(s.get(), 3, QU_CODE_UTF8), E_OK);
  EXPECT_EQ(Text(s.get()), "ab");
}

// One CSV line and what successive reads give: each element is the result
// code and, for 0 and 1004, the field text.
struct CsvCase {
  const char* line;
  char sep;
  std::vector<std::pair<int, std::string>> fields;
};

TEST(QuCsv, FieldsOfALine) {
  const std::vector<CsvCase> cases = {
      {R"(a,"b""c",,d)", ',', {{0, "a"}, {0, "b\"c"}, {0, ""}, {0, "d"}, {E_NOT_FOUND, ""}}},
      {R"("abc)", ',', {{E_BAD_FORMAT, "abc"}, {E_NOT_FOUND, ""}}},
      {"", ',', {{E_NOT_FOUND, ""}}},
      {",", ',', {{0, ""}, {0, ""}, {E_NOT_FOUND, ""}}},
      {"a,\r\nb", ',', {{0, "a"}, {0, ""}, {E_NOT_FOUND, ""}}},
      {"x\ty\t", '\t', {{0, "x"}, {0, "y"}, {0, ""}, {E_NOT_FOUND, ""}}},
      {R"("a,b","c""")", ',', {{0, "a,b"}, {0, "c\""}, {E_NOT_FOUND, ""}}},
      {R"("a"x,b)", ',', {{E_BAD_FORMAT, "a"}, {0, "b"}, {E_NOT_FOUND, ""}}},
      {"\"multi\r\nline\",z", ',', {{0, "multi\r\nline"}, {0, "z"}, {E_NOT_FOUND, ""}}},
      {"\xe3\x81\x82|\xe3\x81\x84", '|', {{0, "\xe3\x81\x82"}, {0, "\xe3\x81\x84"}, {E_NOT_FOUND, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    QU_CSV* csv = QU_Csv_Create(c.line, c.sep);
    ASSERT_NE(csv, nullptr);
    StrPtr s(QU_Str_Create(0));
    for (const auto& [code, text] : c.fields) {
      int rc = QU_Csv_NextField(csv, s.get());
      EXPECT_EQ(rc, code);
      if (rc == E_OK || rc == E_BAD_FORMAT) {
        EXPECT_EQ(Text(s.get()), text);
      }
    }
    std::free(csv);
  }
}

TEST(QuCsv, ForbiddenSeparatorsAndNullLine) {
  EXPECT_EQ(QU_Csv_Create(nullptr, ','), nullptr);
  for (char sep : {'"', '\r', '\n'}) EXPECT_EQ(QU_Csv_Create("a", sep), nullptr);
}

TEST(QuCsv, BufferReadCutsAtACharacterBoundary) {
  QU_CSV* csv = QU_Csv_Create("ab\xe3\x81\x82\xe3\x81\x84,next", ',');
  char buf[6];
  EXPECT_EQ(QU_Csv_GetNextField(csv, buf, sizeof buf), E_BUF_NOT_ENOUGH);
  EXPECT_STREQ(buf, "ab\xe3\x81\x82");
  EXPECT_EQ(QU_Csv_GetNextField(csv, buf, sizeof buf), E_OK);
  EXPECT_STREQ(buf, "next");
  EXPECT_EQ(QU_Csv_GetNextField(csv, buf, sizeof buf), E_NOT_FOUND);
  std::free(csv);
}

TEST(QuCsv, IntegersWithRangeAndFullWidthDigits) {
  struct Case {
    const char* line;
    int min, max;
    int code;
    int value;
  };
  const Case cases[] = {
      {"12", 1, 9, E_OUT_OF_RANGE, 0},
      {"\xef\xbc\x91\xef\xbc\x92", 0, 100, E_OK, 12},  // full-width 1 and 2
      {"7", 1, 9, E_OK, 7},
      {"-3", -5, 5, E_OK, -3},
      {",5", 0, 9, E_NO_DATA, 0},
      {"", 0, 9, E_NOT_FOUND, 0},
      {"1x", 0, 99, E_BAD_DATA, 0},
      {" 1", 0, 99, E_BAD_DATA, 0},
      {"99999999999999999999", 0, 99, E_OUT_OF_RANGE, 0},
      {"5", 9, 1, E_INVALID_ARGS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    QU_CSV* csv = QU_Csv_Create(c.line, ',');
    int v = -999;
    EXPECT_EQ(QU_Csv_GetNextInt(csv, c.min, c.max, &v), c.code);
    if (c.code == E_OK) {
      EXPECT_EQ(v, c.value);
    }
    if (c.code == E_OUT_OF_RANGE || c.code == E_BAD_DATA) {
      // The reader stays in front of the refused field so it can be passed over.
      char buf[64];
      EXPECT_EQ(QU_Csv_GetNextField(csv, buf, sizeof buf), E_OK);
      EXPECT_STREQ(buf, c.line);
    }
    std::free(csv);
  }
}

TEST(QuCsv, WrittenFieldsReadBackUnchanged) {
  const std::vector<std::string> values = {"plain", "with,comma", "quote\"inside", "",
                                           "line\r\nbreak", "\"", "\xe3\x81\x82,\xe3\x81\x84"};
  StrPtr line(QU_Str_Create(0));
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) QU_Str_AppendChar(line.get(), ',');
    ASSERT_EQ(QU_Csv_Quote(values[i].c_str(), ',', line.get()), E_OK);
  }
  QU_CSV* csv = QU_Csv_Create(QU_Str_GetString(line.get()), ',');
  StrPtr field(QU_Str_Create(0));
  for (const auto& v : values) {
    ASSERT_EQ(QU_Csv_NextField(csv, field.get()), E_OK);
    EXPECT_EQ(Text(field.get()), v);
  }
  EXPECT_EQ(QU_Csv_NextField(csv, field.get()), E_NOT_FOUND);
  std::free(csv);

  StrPtr q(QU_Str_Create(0));
  QU_Csv_AppendQuoted(q.get(), "a\"b");
  EXPECT_EQ(Text(q.get()), "\"a\"\"b\"");
  StrPtr plain(QU_Str_Create(0));
  QU_Csv_Quote("no separator here", '|', plain.get());
  EXPECT_EQ(Text(plain.get()), "no separator here");
}

}  // namespace
