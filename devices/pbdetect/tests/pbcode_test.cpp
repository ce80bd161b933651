// Pager code tables, message decoding, digit collection and the commands.
#include <gtest/gtest.h>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvhelpers/korvhelpers.h"
#include "pbdetect/commands.h"
#include "pbdetect/pbcode.h"

using namespace korv::pbdetect;

namespace {

std::string U(const std::string& cp932) { return korv::codec::TextFromCp932(cp932); }

PagerTable TestTable(const std::filesystem::path& dir) {
  const auto file = dir / "pager.tbl";
  korv::test::WriteFileBytes(file, korv::codec::TextToCp932("# test table\n"
                                                            "WS={*2*2}\n"
                                                            "WE={#0}\n"
                                                            "WN={＊}\n"
                                                            "F1={あいうえおかきくけこ}\n"
                                                            "F2={ABCDEFGHI＊}\n"
                                                            "\n"
                                                            "N={11}{ア}\n"
                                                            "N={111}{イ}\n"));
  PagerTable t;
  std::string why;
  EXPECT_TRUE(LoadPagerTable(file.string(), t, &why)) << why;
  return t;
}

class PbCode : public korv::test::KorvTest {};

}  // namespace

TEST_F(PbCode, TableAndDecoding) {
  const PagerTable t = TestTable(Install());
  EXPECT_EQ(t.ws, "*2*2");
  ASSERT_EQ(t.rows[1].size(), 10u);
  ASSERT_EQ(t.sequences.size(), 2u);
  struct Case {
    const char* digits;
    const char* message;
  } cases[] = {
      {"111", "イ"},             // the longest named sequence
      {"11", "ア"},
      {"5", "5"},                // a digit for itself
      {"*2*211212010", "あA?こ"},  // free words: row characters; the placeholder gives '?'
      {"#1601", "亜"},           // a double-byte character by row and cell
      {"*2*221#1601", "A亜"},    // ... also in free-word input, which it ends
      {"*2*212#011", "い#0ア"},  // the end marker is read again in normal mode
  };
  for (const Case& c : cases) EXPECT_EQ(U(DecodeMessage(t, c.digits)), c.message) << c.digits;
  // Without a table the digits stand for themselves; "#" codes still convert.
  EXPECT_EQ(U(DecodeMessage(PagerTable{}, "12#16013")), "12亜3");
}

TEST_F(PbCode, BadTables) {
  const auto file = Install() / "bad.tbl";
  struct Case {
    const char* text;
    size_t sequences;
  } cases[] = {{"WS={1234567890}\n", 0}, {"F9={x}\nFX={y}\n", 0}, {"N={1}{a}\nWN=\n", 1}};
  for (const Case& c : cases) {
    korv::test::WriteFileBytes(file, c.text);
    PagerTable t;
    EXPECT_FALSE(LoadPagerTable(file.string(), t)) << c.text;
    EXPECT_EQ(t.sequences.size(), c.sequences);
  }
  std::string many;
  for (int i = 0; i < 31; ++i) many += "N={" + std::to_string(100 + i) + "}{x}\n";
  korv::test::WriteFileBytes(file, many);
  PagerTable t;
  EXPECT_FALSE(LoadPagerTable(file.string(), t));
  EXPECT_EQ(t.sequences.size(), 30u);
  EXPECT_FALSE(LoadPagerTable((Install() / "none").string(), t));
}

TEST(PbCollector, EndSignCompletesAndLaterDigitsStay) {
  CPBCodeBuffer b;
  bool done = false;
  for (char d : std::string("1234567##")) done = b.Add(d, "##") || done;
  EXPECT_TRUE(done);
  EXPECT_TRUE(b.Complete());
  EXPECT_EQ(b.Digits(), "1234567");
  EXPECT_FALSE(b.Add('8', "##"));
  EXPECT_EQ(b.Digits(), "12345678");
  b.Clear();
  EXPECT_FALSE(b.Complete());
  EXPECT_TRUE(b.Digits().empty());
}

TEST(PbCommands, ReceivedValuesFillWordsOnly) {
  CallValues v;
  v.message = "a b;$(rm -rf /)";
  v.code = "12";
  v.password = "1234";
  v.calling = "12";
  v.callingPadded = "0012";
  v.called = "0451234567";
  v.now = 1700000000;
  // Entries as the settings store them: program and arguments joined with
  // the token array's quoting.
  auto entry = [](const std::string& program, const std::string& args) {
    korv::helpers::CKorvTokenArray t;
    t.push_back(program);
    t.push_back(args);
    return t.Join(',');
  };
  auto argv = BuildCommand(entry("/usr/bin/logger", "-t pb \"msg ~ReceivedPagerMessage~\" ~ReceivedPBcode~ ~PBpassword~"), v);
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(argv[0], "/usr/bin/logger");
  EXPECT_EQ(argv[1], "-t");
  EXPECT_EQ(argv[2], "pb");
  EXPECT_EQ(argv[3], "msg a b;$(rm -rf /)");
  EXPECT_EQ(argv[4], "12");
  EXPECT_EQ(argv[5], "1234");
  EXPECT_EQ(BuildCommand("\"/usr/bin/logger\",~PBpassword~", v, true)[1], "****");
  // The program: the time of the call fills it, nothing the caller sent.
  argv = BuildCommand("/opt/~ReceivedPBcode~/run,~TelphoneCurrentNumber1~", v);
  EXPECT_EQ(argv[0], "/opt/~ReceivedPBcode~/run");
  EXPECT_EQ(argv[1], "0012");
  // notepad.exe,~date~: the program and the date.
  argv = BuildCommand("notepad.exe,~date~", v);
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0], "notepad.exe");
  EXPECT_EQ(argv[1].size(), 10u);
  EXPECT_EQ(argv[1][4], '/');
  EXPECT_EQ(CommandText({"notepad.exe", "2024/01/02"}), "\"notepad.exe\" 2024/01/02");
  EXPECT_TRUE(BuildCommand(",x", v).empty());
  // Without a password of four characters ~PBpassword~ stays as it is.
  v.password.clear();
  EXPECT_EQ(BuildCommand("x,~PBpassword~", v)[1], "~PBpassword~");
}
