// Password cipher binding and the GUI operation log.
#include <unistd.h>

#include "classlib_test_support.h"
#include "korvdat.h"
#include "logcore.h"

using namespace classlib_test;

class CryptTest : public ClassLibTest {};

TEST_F(CryptTest, EncipheredFormsRoundTripAndHideTheText) {
  TKorvCrypt c;
  for (const char* plain : {"1234", "p@ss word,\"x\"", "パスワード", "a"}) {
    std::string enc = c.Encode(plain);
    EXPECT_FALSE(enc.empty());
    // A one-letter text may stand in any random-looking form by chance.
    if (std::string(plain).size() >= 4)
      EXPECT_EQ(enc.find(plain), std::string::npos) << "the clear text shows through";
    EXPECT_EQ(enc.find_first_of("\r\n,\" ="), std::string::npos) << "unsafe in an INI value: " << enc;
    EXPECT_LE(enc.size(), 2 * std::string(plain).size() + 1);
    EXPECT_EQ(TKorvCrypt().Decode(enc), plain);
    EXPECT_EQ(c.Encode(plain), enc) << "the same text always gives the same form";
  }
  EXPECT_EQ(c.Encode(""), "");
  EXPECT_EQ(c.Decode("not-a-cipher-text"), "") << "what cannot be deciphered gives the empty text";
}

class GuiLogTest : public ClassLibTest {};

TEST_F(GuiLogTest, LinesCarryThePidAndTheTagAndAreCut) {
  const std::string pid = std::to_string(::getpid());
  TKorvGUILog tagged("System", "classlib_gui.log", "TfmSStop::TfmSStop");
  EXPECT_EQ(tagged.FormatLine("constructor start"), "[" + pid + "][TfmSStop::TfmSStop] constructor start");
  TKorvGUILog plain("", "classlib_gui.log");
  EXPECT_EQ(plain.FormatLine("x"), "[" + pid + "] x");

  std::string longMsg(5000, 'm');
  std::string line = plain.FormatLine(longMsg);
  EXPECT_EQ(line.size(), 4095u);
  EXPECT_EQ(line.rfind("[" + pid + "] mmm", 0), 0u);
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "あ";
  EXPECT_TRUE(korv::codec::IsValidUtf8(plain.FormatLine(wide))) << "never cut inside a character";

  tagged.Write("%s %d", "step", 3);
  plain.Write("plain %s", "line");
  std::string text = korv::codec::TextFromCp932(Bytes(korv::logcore::LogFilePath("System", "classlib_gui.log").string()));
  EXPECT_NE(text.find("[" + pid + "][TfmSStop::TfmSStop] step 3\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[" + pid + "] plain line\r\n"), std::string::npos) << text;
}
