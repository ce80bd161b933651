// The speech software setting the speech settings window saves (through
// the speech settings data) reaches the voice generator on an installation
// korvinit made: with "use the software's own reading settings" off the
// option block's slow speed is applied, with it on it is not; sox measures
// the WAV files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kobjlib.h"
#include "korv/test/fixture.h"
#include "korv/test/sipp.h"
#include "speechdata/talk.h"
#include "voicegenlib.h"

namespace {

class VoiceGenSettings : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void Save(bool useOption, int speaker = 0) {
    TKorvIPphoneVoiceConfig cfg(Install().string());
    try {
      cfg.Load();
    } catch (const std::exception&) {
      // A fresh installation may lack values: the defaults stand.
    }
    cfg.VS_UseOption = useOption;
    cfg.Rule->VS_SpeakerName = speaker;
    cfg.Save();
  }
  void SaveUseOption(bool on) { Save(on); }
  // Seconds of the voice made for the text with the slowest speed asked for.
  double Made(const std::string& name) {
    int cause = -1;
    EXPECT_EQ(KorvIPV_MakeVoiceEngineInit(2, &cause, nullptr), 1) << cause;
    // A block that passes the engine's checks, at the slowest speed.
    KorvIPVOption opt;
    std::memset(&opt, 0, sizeof opt);
    opt.lChoonConvertType = opt.lNasalConvertType = opt.lUnvoicingConverType = opt.lUnvoicingPhraseConverType = 1;
    opt.lMaxPhraseOnsetsuNum = 20;
    opt.lMaxAccentOnsetsuNum = 16;
    opt.lReadNumberExpression = opt.lReadEnglishExpression = 1;
    opt.lMiniEnglishChrNum = 3;
    opt.lReadTimeExpression = opt.lReadDateExpression = opt.lReadTelExpression = 2;
    opt.lReadEDateExpression = opt.lReadDayWExpression = opt.lEnableFurigana = 1;
    opt.lEndPauseLength = 600;
    opt.lAccentAmp = opt.lIntnation = opt.lPitch = opt.lVolume = opt.lPause = opt.lEndPause = 5;
    opt.lEchoDelay = 20;
    opt.lEchoRation = 70;
    opt.lRapidSpeechRatio = 100;
    opt.lSpeed = 0;
    const auto wav = Install() / name;
    std::string path = wav.string();
    const std::string ja = "\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xaa\x88\xea\x94\x74\x82\xc5\x82\xb7";  // ディスクが一杯です
    KorvIPVRequest req{1, 0, ja.c_str(), 0, 0, path.data()};
    EXPECT_EQ(KorvIPV_MakeVoiceEngine(&req, &opt, nullptr), 1) << std::hex << KorvGetLastError();
    EXPECT_EQ(KorvIPV_MakeVoiceEngineTerm(nullptr), 1);
    return std::atof(korv::test::RunOutput({"soxi", "-D", wav.string()}).c_str());
  }
};

TEST_F(VoiceGenSettings, SavedUseOptionDecidesWhetherTheBlockApplies) {
  SaveUseOption(true);
  const double own = Made("own.wav");
  SaveUseOption(false);
  const double block = Made("block.wav");
  ASSERT_GT(own, 0.3);
  EXPECT_GT(block, own * 1.5) << block << " vs " << own;
}

// The voice chosen in the reading rule dialog ("声の種類") is the voice
// spoken: 男性１ lower than 女性１, measured by an independent reader.
TEST_F(VoiceGenSettings, SavedSpeakerChangesTheVoice) {
  const auto f0 = [&](const char* name) {
    return std::atof(
        korv::test::RunOutput({"python3", "-W", "ignore", KORV_MEDIAN_F0, (Install() / name).string()}).c_str());
  };
  Save(true, 0);
  Made("female1.wav");
  Save(true, 3);
  Made("male1.wav");
  const double female = f0("female1.wav"), male = f0("male1.wav");
  EXPECT_GT(female, 120) << female;
  EXPECT_LT(male, female * 0.75) << male << " vs " << female;
}

}  // namespace
