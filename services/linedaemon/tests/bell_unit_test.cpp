// Pager message files in-process: message texts expanded and converted into
// pager code files, the mail of an internet pager, and the decoder of
// pager-style keys with its read-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "linedaemon/letter.h"
#include "linedaemon/pager.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {
namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

class BellFileTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ResetDm();
    Dm().instPath = Install().string();
    Dm().iniPath = (Install() / "service/Korvsreg.ini").string();
    Dm().dm_no = 1;
    Dm().dm_portno = 3;
    Letter() = LetterTransContext{};
    Letter().id = 7;
    Letter().userName = "taro";
  }
  void Ini(const std::string& section, const std::string& key, const std::string& value) {
    korv::profile::WriteString(Dm().iniPath, section, key, value);
  }
  void Write(const std::string& rel, const std::string& utf8) {
    fs::create_directories((Install() / rel).parent_path());
    WriteFileBytes(Install() / rel, korv::codec::TextToCp932(utf8));
  }
  // A free-word company (kind 2: a letter is its row and column).
  BellCorpEntry& Company(const std::string& name, int max) {
    const std::string s = "ROOT\\Setting\\PokeBell\\" + name;
    Ini(s, "PokebellType", "2");
    Ini(s, "MaxMessageLength", std::to_string(max));
    Ini(s, "MediaType", "1");
    Ini(s, "FreeWordCodeFile", "lib\\" + name + ".fwd");
    Write("lib/" + name + ".fwd", "F1{ABCDEFGHIJ}\nF2{KLMNOPQRST}\nF3{UVWXYZ ___}\n");
    BellCorps().clear();
    EXPECT_EQ(bellfreewdtbl(BellCorps()), 0);
    return BellCorps().front();
  }
  std::string Temp() const { return (Install() / "service/Temp").string(); }
  size_t TempFiles() const {
    size_t n = 0;
    if (fs::exists(Temp()))
      for (auto& e : fs::directory_iterator(Temp())) n += e.path().filename().string().rfind("FWD", 0) == 0;
    return n;
  }
};

TEST_F(BellFileTest, TextFilesAreExpandedAndConvertedInOrder) {
  BellCorpEntry& e = Company("acme", 100);
  Write("msg/a.txt", "AB\n\n~UserName~\n");
  Write("msg/b.TXT", "C\n");
  std::string path;
  bool converted = false;
  ASSERT_EQ(FwordToBellFile("msg/a.txt+msg/b.TXT", path, converted, e, false), 1);
  EXPECT_TRUE(converted);
  // TARO: T 20, A 11, R 28, O 25
  EXPECT_EQ(ReadFileBytes(path), "1112\n20112825\n13\n");
  EXPECT_EQ(e.MaxMessageLength, 100);  // the budget is given back
  EXPECT_EQ(TempFiles(), 1u);           // the expanded text is gone
  fs::remove(path);

  // Only the extension of the whole list counts; a ".bel" list is sent as it is.
  ASSERT_EQ(FwordToBellFile("msg/codes.BEL", path, converted, e, false), 1);
  EXPECT_FALSE(converted);
  EXPECT_EQ(path, (Install() / "msg/codes.BEL").string());
  EXPECT_EQ(FwordToBellFile("msg/a.doc", path, converted, e, false), 0);
  EXPECT_EQ(FwordToBellFile("noextension", path, converted, e, false), 0);
  // A missing file: nothing is left behind.
  Dm().dm_mderr = 0;
  EXPECT_EQ(FwordToBellFile("msg/gone.txt", path, converted, e, false), 0);
  EXPECT_EQ(Dm().dm_mderr, 220);
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(BellFileTest, LongLinesAreSplitIntoMessagesWithinTheMaximum) {
  BellCorpEntry& e = Company("short", 4);
  Write("msg/a.txt", "ABCDE\nF\n");
  std::string path;
  bool converted = false;
  ASSERT_EQ(FwordToBellFile("msg/a.txt", path, converted, e, false), 1);
  // Each message stays within 4 digits over all its lines.
  EXPECT_EQ(ReadFileBytes(path), "1112\n.\n1314\n.\n15\n16\n");
  fs::remove(path);
  // A maximum that lets nothing through ends instead of splitting for ever.
  Company("none", 0);
  BellCorpEntry& none = *std::find_if(BellCorps().begin(), BellCorps().end(),
                                      [](const BellCorpEntry& c) { return c.BellCorp == "none"; });
  ASSERT_EQ(FwordToBellFile("msg/a.txt", path, converted, none, false), 1);
  EXPECT_EQ(ReadFileBytes(path), "");
  fs::remove(path);
}

TEST_F(BellFileTest, InternetPagerMailAddressesTheService) {
  BellCorpEntry e;
  e.CenterAddr = "@pager.example.net";
  int r = -1;
  e.MediaType = 3;
  std::string p = BellInetMail(e, "090-1111-2222:55", 1, "12345", "0001", r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(ReadFileBytes(p), "To: 09011112222_55@pager.example.net\n\n000112345\n");
  e.MediaType = 4;
  p = BellInetMail(e, "09011112222:55", 2, "HELLO", "", r);
  EXPECT_EQ(ReadFileBytes(p), "To: 09011112222.0@pager.example.net\nSubject: #55\n\nHELLO\n");
  // A key cannot add a header line.
  p = BellInetMail(e, "0901:5\r\nBcc: x@example.com", 1, "1", "", r);
  EXPECT_EQ(ReadFileBytes(p).find("\nBcc:"), std::string::npos);
  // Kind 0: the listed files one after the other; a missing file fails.
  Write("msg/one.txt", "first\n");
  Write("msg/two.txt", "second\n");
  p = BellInetMail(e, "0901", 0, "msg/one.txt+msg/two.txt", "", r);
  EXPECT_EQ(ReadFileBytes(p), "To: 0901.0@pager.example.net\n\nfirst\nsecond\n");
  EXPECT_TRUE(BellInetMail(e, "0901", 0, "msg/one.txt+msg/gone.txt", "", r).empty());
  EXPECT_EQ(r, 220);
  // Names are paths: whole, whatever CP932 lacks.
  Write("msg/café 😀.txt", "third\n");
  p = BellInetMail(e, "0901", 0, "msg/one.txt+msg/café 😀.txt", "", r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(ReadFileBytes(p), "To: 0901.0@pager.example.net\n\nfirst\nthird\n");
}

TEST_F(BellFileTest, KeyedTextDecodesWithReadBack) {
  for (char c = '0'; c <= '9'; ++c) Write(std::string("voice/#_") + c + ".voi", std::string("<") + c + ">");
  Write("voice/char_08", "<h>");
  struct Case {
    const char* keys;
    int result;
    const char* text;
  } cases[] = {
      {"*2080512*10", 0, "hel0"},
      {"*3080512", 0, "HEL"},
      {"082830", 0, "h_/"},   // signs are the same in both cases
      {"*20805**", -1, "h"},   // "**" takes the character before it
      {"08051**05", 0, "hee"},
      {"**0805", 0, "he"},
      {"49", -2, ""},          // above 48
      {"1", -2, ""},           // one digit left in letter mode
      {"*9", -2, ""},
      {"08*", -1, "h"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(bellcomch(c.keys, out), c.result) << c.keys;
    EXPECT_EQ(out, c.text) << c.keys;
  }
  std::string out;
  // The read-back: the pair's own file, else the digits' files.
  ASSERT_EQ(bellcomch("0805", out), 0);
  EXPECT_EQ(ReadFileBytes(BellReadBackFile()), "<h><0><5>");
  // Not clean: the keys as given, digit by digit.
  ASSERT_EQ(bellcomch("1", out), -2);
  EXPECT_EQ(ReadFileBytes(BellReadBackFile()), "<1>");
  // At most 100 characters.
  std::string many;
  for (int i = 0; i < 101; ++i) many += "01";
  EXPECT_EQ(bellcomch(many, out), -1);
  EXPECT_EQ(out.size(), 100u);
}

}  // namespace
}  // namespace korv::linedaemon
