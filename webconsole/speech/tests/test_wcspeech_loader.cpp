// What SpeechSet stores reaches the line daemon's speech loader: the voice
// head it sends the speech board and the words it leaves out or reads
// differently.
#include <gtest/gtest.h>

#include <filesystem>

#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/state.h"
#include "speechdata/talk.h"

namespace {

namespace fs = std::filesystem;

class WcspeechLoader : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    fs::create_directories(korv::SystemDir());
    // The word file the settings window put in place.
    TKorvTalk(korv::SystemDir().string()).Save();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
};

TEST_F(WcspeechLoader, TheLoaderReadsWhatSpeechSetStored) {
  using namespace korv::linedaemon;
  const auto run = korv::test::RunWebProgram(
      Install(), "wcspeech",
      korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                  "_%Korvane_WEBCONSOLE_REQUEST: SpeechSet",
                                  "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                  "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                 {"[Zoradozerez]", "VoiceType=0", "Tone=6", "Volume=5", "Speed=8", "Accent=0",
                                  "RuleForNumeral=1", "UnvoicedVowel=1", "[DeleteWord]", "Count=1", "Entry0=えー",
                                  "[ChangeWord]", "Count=1", "Entry0=NW,ネットワーク"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  ResetDm();
  Dm().ModemType = kTpSerial;
  ASSERT_EQ(mdmn_speechset_init(), 0);
  EXPECT_EQ(Dm().dm_tp_speechhead, "{V0}{H6}{P5}{T8}{A0}[D1]{U1}");
  std::string out;
  bel_letter_speech_filter("NWが停止えー", out);
  EXPECT_EQ(out, "ネットワークが停止");
  ResetDm();
}

}  // namespace
