// The C entries of the variable sets as the line daemon calls them.
#include "varconvlib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "korv/codec.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;

class VarConvTest : public korv::test::KorvTest {};

// Converts through the C entry and frees the result. The length starts at -1, so an entry that
// left it unset would fail the comparison even for an empty text.
std::string Solve(KorvVarHandle set, const std::string& text) {
  char* out = nullptr;
  int len = -1;
  EXPECT_EQ(KorvSolveVariableValue2(set, text.c_str(), &out, &len), 1);
  std::string s = out ? out : "";
  EXPECT_EQ(len, static_cast<int>(s.size()));
  KorvFreeSolvedValue(out);
  return s;
}

TEST_F(VarConvTest, EntriesAddListAndSolve) {
  KorvVarHandle set = KorvCreateNotifyVar();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(KorvAddNotifyVarItem(set, "~UserName~", "taro", KORV_VAR_TEXT), 1);
  EXPECT_EQ(KorvAddNotifyVarItem(set, "~id2~", "0001", KORV_VAR_TEXT), 1);
  EXPECT_EQ(KorvAddNotifyVarItem(set, "", "x", KORV_VAR_TEXT), 0);
  EXPECT_EQ(KorvAddNotifyVarItem(set, "~r~", "x", KORV_VAR_ROUTINE), 0);  // C callers have no routine
  // Both refused adds left nothing behind.
  EXPECT_EQ(KorvGetNotifyVarCount(set), 2);
  // Room for 7 and 2 characters plus the zero, both shorter than the stored texts, to force the
  // cut.
  char name[8], value[3];
  int kind = 0;
  ASSERT_EQ(KorvGetNotifyVarItem(set, 0, name, sizeof name, value, sizeof value, &kind), 1);
  EXPECT_STREQ(name, "~UserNa");  // cut to the buffers
  EXPECT_STREQ(value, "ta");
  EXPECT_EQ(kind, KORV_VAR_TEXT);
  // Index 2 is the first one past the end of two items.
  EXPECT_EQ(KorvGetNotifyVarItem(set, 2, name, sizeof name, value, sizeof value, &kind), 0);
  // A name without an item stays as written, including its marks.
  EXPECT_EQ(Solve(set, "[~UserName~/~id2~/~none~]"), "[taro/0001/~none~]");
  KorvFreeNotifyVar(set);
  EXPECT_EQ(KorvGetNotifyVarCount(nullptr), -1);
}

// A header line never gets a line break from a value.
TEST_F(VarConvTest, HeaderModeBlanksControlCharactersOfValues) {
  KorvVarHandle set = KorvCreateNotifyVar();
  KorvAddNotifyVarItem(set, "~UserInformation~", "a\r\nBcc: x@example.com\tend", KORV_VAR_TEXT);
  // Body mode is the default and inserts the value byte for byte.
  EXPECT_EQ(Solve(set, "Subject: ~UserInformation~"), "Subject: a\r\nBcc: x@example.com\tend");
  ASSERT_EQ(KorvSetNotifyVarMode(set, KORV_VARMODE_HEADER), 1);
  // CR, LF and the tab of the value each become one blank, whereas the CR LF at the end belongs to
  // the text and stays.
  EXPECT_EQ(Solve(set, "Subject: ~UserInformation~\r\n"), "Subject: a  Bcc: x@example.com end\r\n");
  // An unknown mode is refused.
  EXPECT_EQ(KorvSetNotifyVarMode(set, 7), 0);
  KorvFreeNotifyVar(set);
}

// File values are read only for administrator texts.
TEST_F(VarConvTest, FileValuesOnlyForAdministratorTexts) {
  const fs::path f = Install() / "lib" / "info.txt";
  fs::create_directories(f.parent_path());
  // Written as CP932 and expected back as UTF-8 below, so the conversion is covered too.
  korv::test::WriteFileBytes(f, korv::codec::TextToCp932("障害"));
  KorvVarHandle set = KorvCreateNotifyVar();
  KorvAddNotifyVarItem(set, "~UserInformation~", f.string().c_str(), KORV_VAR_FILE);
  // A new set converts as a request text: the name comes back unchanged although the file exists
  // in a permitted folder.
  EXPECT_EQ(Solve(set, "<~UserInformation~>"), "<~UserInformation~>");
  KorvSetNotifyVarAdmin(set, 1);
  EXPECT_EQ(Solve(set, "<~UserInformation~>"), "<障害>");
  KorvFreeNotifyVar(set);
}

}  // namespace
