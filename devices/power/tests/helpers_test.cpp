// Helpers of the power and ping programs, and the CSV reader over a whole
// list file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "clibutil/prodtemp.h"
#include "clibutil/splitcstring.h"
#include "clibutil/qu.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "powerhelpers/powerhelpers.h"

namespace fs = std::filesystem;
using korv::power::JoinCString;
using clibutil::SplitCString;

namespace {

using V = std::vector<std::string>;

V Fields(QU_CSV* csv) {
  V out;
  char buf[16];
  for (;;) {
    int rc = QU_Csv_GetNextField(csv, buf, sizeof buf);
    if (rc == 1003) break;
    out.push_back(rc == 0 ? std::string(buf) : "#" + std::to_string(rc));
  }
  return out;
}

TEST(PowerHelpers, CsvReaderOverManyLines) {
  const char* text = "a,,b\r\na,\n\"q\"\"x\",\"two\nlines\",3\r\n17,x\n\"open";
  QU_CSV* csv = QU_Csv_Create(text, ',');
  ASSERT_NE(csv, nullptr);
  EXPECT_EQ(Fields(csv), (V{"a", "", "b"}));
  EXPECT_EQ(QU_Csv_NextLine(csv), 0);
  EXPECT_EQ(QU_Csv_GetLineNo(csv), 2);
  EXPECT_EQ(Fields(csv), (V{"a", ""}));
  EXPECT_EQ(QU_Csv_NextLine(csv), 0);
  EXPECT_EQ(Fields(csv), (V{"q\"x", "two\nlines", "3"}));  // the break inside quotes is no line end
  EXPECT_EQ(QU_Csv_NextLine(csv), 0);
  EXPECT_EQ(QU_Csv_GetLineNo(csv), 4);
  int v = 0;
  EXPECT_EQ(QU_Csv_GetNextInt(csv, 1, 16, &v), 1015);
  EXPECT_EQ(QU_Csv_GetNextInt(csv, 1, 17, &v), 0);  // the reader stayed in front of 17
  EXPECT_EQ(v, 17);
  // The rest of a line need not be read before going on.
  EXPECT_EQ(QU_Csv_NextLine(csv), 0);
  char buf[16];
  EXPECT_EQ(QU_Csv_GetNextField(csv, buf, sizeof buf), 1004);
  EXPECT_EQ(QU_Csv_NextLine(csv), 1003);
  std::free(csv);
  // A text that ends right after a line break has no further line.
  csv = QU_Csv_Create("x\r\n", ',');
  EXPECT_EQ(QU_Csv_NextLine(csv), 1003);
  std::free(csv);
}

TEST(PowerHelpers, SplitAndJoin) {
  V out;
  SplitCString(out, " a , \"b,c\" d", ',');
  EXPECT_EQ(out, (V{"a", "b,c", "d"}));
  SplitCString(out, ",x,,\"y\"\"z\"", ',');
  EXPECT_EQ(out, (V{"", "x", "", "y\"z"}));
  SplitCString(out, "  \t ", ',');
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(JoinCString({"a b", "c\"d", "e"}, ','), "\"a b\",\"c\"\"d\",e");
  // What the status files hold survives the round trip.
  V record{"", "2024/01/02", "03:04:05", "no", "Main server", "pingcmdを行なわない設定になっています"};
  SplitCString(out, JoinCString(record, ','), ',');
  EXPECT_EQ(out, record);
}

class PowerHelpersInst : public korv::test::KorvTest {};

TEST_F(PowerHelpersInst, RegistryFilesAndTemp) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Test", k), korv::reg::Status::Ok);
  k->SetString("s", "hello");
  k->SetDword("n", 5);
  char buf[8];
  EXPECT_EQ(korv::power::ReadRegString(k.get(), "s", nullptr, buf, 5), 0);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(korv::power::ReadRegString(k.get(), "s", nullptr, buf, 4), 1002);
  EXPECT_EQ(korv::power::ReadRegString(k.get(), "n", "def", buf, 5), 0);  // a number gives the default
  EXPECT_STREQ(buf, "def");
  EXPECT_EQ(korv::power::ReadRegString(k.get(), "none", nullptr, buf, 5), 1003);
  EXPECT_EQ(korv::power::ReadRegString(k.get(), "none", "toolong", buf, 5), 1002);
  EXPECT_EQ(korv::power::ReadRegString(nullptr, "s", nullptr, buf, 5), 9001);

  int code = 0;
  size_t size = 0;
  EXPECT_EQ(korv::power::ReadWholeFile((Install() / "nofile").c_str(), &code), nullptr);
  EXPECT_EQ(code, 1005);
  korv::test::WriteFileBytes(Install() / "f.txt", std::string("ab\0cd", 5));
  char* bytes = korv::power::ReadWholeFile((Install() / "f.txt").c_str(), &code, &size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(bytes[5], '\0');
  std::free(bytes);
  EXPECT_EQ(korv::power::ReadWholeFile(Install().c_str(), &code), nullptr);
  EXPECT_EQ(code, 1009);

  char temp[521];
  EXPECT_EQ(clibutil::GetProductTempPath(temp), 1);
  EXPECT_EQ(std::string(temp), (Install() / "temp").string());
  EXPECT_EQ(korv::power::LastErrorText(2), "  (LE:2=No such file or directory)");
}

}  // namespace
