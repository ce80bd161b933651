// Registry wrapper, INI accessor, token list, line reader and variables.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvhelpers/korvhelpers.h"
#include "korvhelpers/msgvar.h"

namespace fs = std::filesystem;
using namespace korv::helpers;
using Strings = std::vector<std::string>;

TEST(TokenArray, SplitTable) {
  struct Case {
    std::string text;
    Strings items;
  } cases[] = {
      {"a , b ,c", {"a", "b", "c"}},
      {"a b,c", {"a", "b", "c"}},                 // an unquoted blank splits
      {"\"x y\",\"q\"\"r\"", {"x y", "q\"r"}},     // quoted blank and doubled quote
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a", ""}},
      {"  ", {}},
      {"\"open", {"open"}},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<Strings>(CKorvTokenArray(c.text, ',')), c.items) << c.text;
}

TEST(TokenArray, JoinQuotesAndSplitsBack) {
  CKorvTokenArray t;
  t.assign({"a b", "c", "x\"y", "p,q", ""});
  std::string joined = t.Join(',');
  EXPECT_EQ(joined, "\"a b\",c,\"x\"\"y\",\"p,q\",");
  EXPECT_EQ(static_cast<Strings>(CKorvTokenArray(joined, ',')), static_cast<Strings>(t));
}

class HelpersTest : public korv::test::KorvTest {};

TEST_F(HelpersTest, RegistryWrapperThrowsAndDefaults) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\K", k), korv::reg::Status::Ok);
  k->SetString("s", "text");
  k->SetString("abc", "abc");
  k->SetString("long", "abcdef");
  k->SetDword("d", 7);
  korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\K\\sub1", k);
  korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\K\\sub2", k);

  CKorvRegKey key;
  key.Open("SOFTWARE\\T\\K");
  EXPECT_EQ(key.GetString("s"), "text");
  EXPECT_EQ(key.GetString("missing", "def"), "def");
  EXPECT_EQ(key.GetDWord("d"), 7u);
  EXPECT_EQ(key.GetDWord("missing", true, 9), 9u);
  EXPECT_EQ(key.GetDWord("abc"), 0x00636261u);  // three characters and the zero: four bytes
  Strings subs;
  key.EnumSubKeys(subs);
  EXPECT_EQ(subs, (Strings{"sub1", "sub2"}));
  try {
    key.GetDWord("long");
    FAIL() << "no exception";
  } catch (const CKorvRegException& e) {
    EXPECT_EQ(e.m_lRegError, kRegErrMoreData);
  }
  EXPECT_FALSE(key.IsOpen());  // a failure closes the key
  EXPECT_THROW(key.GetString("s"), CKorvRegException);
  EXPECT_THROW(key.Open("SOFTWARE\\T\\None"), CKorvRegException);
  CKorvRegKey bad(0x12345);
  EXPECT_THROW(bad.Open("SOFTWARE"), CKorvRegException);
  EXPECT_EQ(GetInstallFolder(), Install().string());
}

TEST_F(HelpersTest, ProfileValuesAndLongNameLists) {
  CKorvProfile p((Install() / "x.ini").string());
  EXPECT_EQ(p.GetString("s", "k", "def"), "def");
  ASSERT_TRUE(p.WriteValue("s", "q", "\"quoted\""));
  EXPECT_EQ(p.GetString("s", "q", ""), "\"quoted\"");
  ASSERT_TRUE(p.WriteInt("s", "one", 1));
  ASSERT_TRUE(p.WriteInt("s", "two", 2));
  EXPECT_TRUE(p.GetBool("s", "one", 0));
  EXPECT_FALSE(p.GetBool("s", "two", 1));
  EXPECT_TRUE(p.GetBool("s", "missing", 257));  // the default's low byte
  // More than 8 KB of section names come back whole.
  std::ofstream f(Install() / "big.ini", std::ios::binary);
  for (int i = 0; i < 600; ++i) f << "[section_with_a_long_name_" << i << "]\r\nk=v\r\n";
  f.close();
  Strings names;
  EXPECT_EQ(CKorvProfile((Install() / "big.ini").string()).GetSectionNames(names), 600);
  EXPECT_EQ(names.back(), "section_with_a_long_name_599");
}

TEST_F(HelpersTest, SixtyFourBitProfileIntegers) {
  const fs::path file = Install() / "big64.ini";
  {
    std::ofstream f(file, std::ios::binary);
    f << "[s]\r\nbig=5000000000\r\nneg= -4294967297\r\ntail=12kB\r\nnone=abc\r\nover=99999999999999999999\r\n";
  }
  CKorvProfile p(file.string());
  struct Case {
    const char* key;
    int64_t want;
  } cases[] = {{"big", 5000000000LL}, {"neg", -4294967297LL}, {"tail", 12}, {"none", 0}, {"over", -7}, {"missing", -7}};
  for (const auto& c : cases) EXPECT_EQ(p.GetInt64("s", c.key, -7), c.want) << c.key;
  // The 32-bit reader wraps as before.
  EXPECT_EQ(p.GetInt("s", "big", 0), static_cast<int>(5000000000LL - 4294967296LL));
}

TEST_F(HelpersTest, LineReaderAndVariables) {
  fs::path p = Install() / "lines.txt";
  std::string longLine(1000, 'x');
  korv::test::WriteFileBytes(p, "a\r\nb\n" + longLine);
  CKorvStdioFile f;
  f.Open(p.string());
  std::string line;
  Strings got;
  while (f.ReadString(line)) got.push_back(line);
  EXPECT_EQ(got, (Strings{"a", "b", longLine}));
  EXPECT_THROW(CKorvStdioFile().Open((Install() / "none").string()), CKorvFileException);

  CKorvMsgVarArray vars;
  vars.Add(std::make_unique<CKorvMsgVar>("~date~", "2003 03/12"));
  vars.Add(std::make_unique<CKorvMsgVar>("~self~", "x~self~y"));
  vars.Add(std::make_unique<CKorvMsgVar>("~list~", Strings{"one", "two"}));
  EXPECT_EQ(ExpandVariables(vars, "~date~ ~date~ ~self~"), "2003 03/12 2003 03/12 x~self~y");
  EXPECT_EQ(ExpandVariables(vars, "A ~list~ B"), "A  B");
  TextOut out;
  EXPECT_EQ(ExpandVariablesToFile(vars, "A ~list~ B", true, &out), " B");
  EXPECT_EQ(out, "A \none\ntwo\n");
  auto copy = vars.Clone();
  ASSERT_EQ(copy->size(), 3u);
  EXPECT_EQ((*copy)[2]->m_list, (Strings{"one", "two"}));
}
