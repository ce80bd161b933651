// What SpeechSet stores reaches the voice of the real speechcmd: its WAV
// (the ALSA default device is a file through ~/.asoundrc) is read by sox;
// a stored reading of a word makes it longer, a stored speed faster.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "korv/process.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "speechdata/talk.h"

namespace {

namespace fs = std::filesystem;

class WcspeechSpeechcmd : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    fs::create_directories(korv::SystemDir());
    TKorvTalk(korv::SystemDir().string()).Save();  // the word file the settings window put in place
    home_ = Install() / "home";
    fs::create_directories(home_);
    wav_ = home_ / "spoken.wav";
    korv::test::WriteFileBytes(home_ / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                                        wav_.string() + "\"\n  format \"wav\"\n}\n");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  void SpeechSet(int speed, const std::string& change) {
    std::vector<std::string> body = {"[Zoradozerez]", "Speed=" + std::to_string(speed), "[ChangeWord]"};
    body.push_back(change.empty() ? "Count=0" : "Count=1");
    if (!change.empty()) body.push_back("Entry0=" + change);
    const auto run = korv::test::RunWebProgram(
        Install(), "wcspeech",
        korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                    "_%Korvane_WEBCONSOLE_REQUEST: SpeechSet",
                                    "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                    "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                   body));
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  }
  // Seconds of the WAV speechcmd spoke the text into; -1 without one.
  double Speak(const std::string& text) {
    fs::remove(wav_);
    korv::SpawnOptions o;
    o.env = {{"HOME", home_.string()}, {"PULSE_SERVER", "/nonexistent"}};
    auto p = korv::Process::Spawn({(Install() / "program" / "speechcmd").string(), "-t", text, "-n", "1"}, o);
    if (!p || korv::test::EndCode(*p, 60000) != 0 || !fs::exists(wav_)) return -1;
    const auto out = home_ / "soxi.txt";
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::ToFile(out);
    auto s = korv::Process::Spawn({"soxi", "-D", wav_.string()}, so);
    if (!s || korv::test::EndCode(*s, 10000) != 0) return -1;
    return std::atof(korv::test::ReadFileBytes(out).c_str());
  }
  fs::path home_, wav_;
};

TEST_F(WcspeechSpeechcmd, StoredReadingAndSpeedReachTheVoice) {
  const std::string text = "障害です。ABC";
  ASSERT_NO_FATAL_FAILURE(SpeechSet(4, ""));
  const double plain = Speak(text);
  ASSERT_GT(plain, 0.3);
  ASSERT_NO_FATAL_FAILURE(SpeechSet(4, "ABC,サーバ室の空調設備の温度異常について"));
  EXPECT_GT(Speak(text), plain * 1.8);
  ASSERT_NO_FATAL_FAILURE(SpeechSet(9, ""));
  EXPECT_LT(Speak(text), plain * 0.8);
}

}  // namespace
