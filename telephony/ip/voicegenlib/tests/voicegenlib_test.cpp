// voicegenlib: each family makes telephone voice that sox reads as 8 kHz
// mu-law; checks of the blocks, causes and the memory buffer.
#include "voicegenlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kobjlib.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/sipp.h"

namespace {

// Zeroing first matters: the fields not set here, such as lLanguage and lSamplingRate, stay 0, and
// the tests below rely on a sampling rate of 0 being accepted and giving 8 kHz.
KorvIPVOption Defaults() {
  KorvIPVOption o;
  std::memset(&o, 0, sizeof o);
  o.lChoonConvertType = o.lNasalConvertType = o.lUnvoicingConverType = o.lUnvoicingPhraseConverType = 1;
  o.lMaxPhraseOnsetsuNum = 20;
  o.lMaxAccentOnsetsuNum = 16;
  o.lReadNumberExpression = 1;
  o.lReadEnglishExpression = 1;
  o.lMiniEnglishChrNum = 3;
  o.lReadTimeExpression = o.lReadDateExpression = 2;
  o.lReadEDateExpression = o.lReadDayWExpression = 1;
  o.lReadTelExpression = 2;
  o.lEnableFurigana = 1;
  o.lEndPauseLength = 600;
  o.lSpeed = o.lAccentAmp = o.lIntnation = o.lPitch = o.lVolume = o.lPause = 5;
  o.lEchoDelay = 20;
  o.lEchoRation = 70;
  o.lEndPause = 5;
  o.lRapidSpeechRatio = 100;
  return o;
}

class VoiceGen : public korv::test::KorvTest {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::SpeechFromCallOptions());
  }
  std::string SoxInfo(const std::filesystem::path& p) { return korv::test::RunOutput({"sox", "--i", p.string()}, true); }
};

TEST_F(VoiceGen, AllFamiliesWriteMuLawThatSoxReads) {
  int cause = -1;
  ASSERT_EQ(KorvIPV_MakeVoiceEngineInit(2, &cause, nullptr), 1) << cause;
  // The refused second start leaves the running family usable: the Japanese voice below is still
  // made.
  EXPECT_EQ(KorvIPV_MakeVoiceEngineInit(2, &cause, nullptr), 0);
  EXPECT_EQ(cause, 1000);  // already initialised
  // Here "already started" goes by language, so "zh" still starts after "en"; a single TermInt at
  // the end covers both.
  ASSERT_EQ(KorvIPV_MakeVoiceEngineInitInt("en", &cause, nullptr), 1) << cause;
  ASSERT_EQ(KorvIPV_MakeVoiceEngineInitInt("zh", &cause, nullptr), 1) << cause;
  ASSERT_EQ(KorvIPV_MakeVoiceEngineInitVT(&cause, nullptr), 1) << cause;

  KorvIPVOption opt = Defaults();
  // Japanese (Shift-JIS text) through the first and third families.
  const std::string ja = "\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xaa\x88\xea\x94\x74\x82\xc5\x82\xb7";  // ディスクが一杯です
  const auto wav = Install() / "ja.wav";
  // The request takes a writable pointer, so the path lives in a named string. It has to outlive
  // the request, which is used again after the engines are stopped.
  std::string wavPath = wav.string();
  // The input length is 0 although there is text: the voice is expected from the zero-terminated
  // string alone.
  KorvIPVRequest req{1, 0, ja.c_str(), 0, 0, wavPath.data()};
  ASSERT_EQ(KorvIPV_MakeVoiceEngine(&req, &opt, nullptr), 1) << std::hex << KorvGetLastError();
  std::string info = SoxInfo(wav);
  EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
  EXPECT_NE(info.find("u-law"), std::string::npos) << info;

  // A copy, because this family counts differently: 100 is its middle pitch and volume where the
  // other families use level 5. The English and Chinese voices below still need the levels in opt.
  KorvIPVOption vt = opt;
  vt.lSpeed = -1;  // engine default passes the check
  vt.lPitch = 100;
  vt.lVolume = 100;
  vt.lPause = -1;
  const auto vtWav = Install() / "vt.wav";
  std::string vtPath = vtWav.string();
  KorvIPVRequest vreq{1, 0, ja.c_str(), 0, 0, vtPath.data()};
  ASSERT_EQ(KorvIPV_MakeVoiceEngineVT(&vreq, &vt, nullptr), 1) << std::hex << KorvGetLastError();
  info = SoxInfo(vtWav);
  EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;

  // English as headerless mu-law, read by sox as such.
  opt.lLanguage = 1;
  const auto raw = Install() / "en.ul";
  std::string rawPath = raw.string();
  KorvIPVRequest ereq{1, 0, "Disk C is full.", 1, 0, rawPath.data()};
  ASSERT_EQ(KorvIPV_MakeVoiceEngineInt(&ereq, &opt, nullptr), 1) << std::hex << KorvGetLastError();
  // The file has no header, so sox must be told encoding, rate and channel count.
  const std::string stat =
      korv::test::RunOutput({"sox", "-t", "ul", "-r", "8000", "-c", "1", raw.string(), "-n", "stat"}, true);
  EXPECT_GT(std::filesystem::file_size(raw), 4000u);  // half a second of speech or more
  const size_t amp = stat.find("Maximum amplitude:");
  ASSERT_NE(amp, std::string::npos) << stat;
  // The label "Maximum amplitude:" is 18 characters long, so atof starts right after it and skips
  // the blanks. File size alone would also accept silence; a peak above 0.05 of full scale does
  // not.
  EXPECT_GT(std::atof(stat.c_str() + amp + 18), 0.05) << stat;

  // Chinese (code page 936) into memory.
  opt.lLanguage = 2;
  // For output kind 2 no path goes in: the library sets pointer and length, and the caller
  // releases the buffer with free.
  KorvIPVRequest mreq{1, 0, "\xc4\xe3\xba\xc3", 2, 0, nullptr};  // 你好
  ASSERT_EQ(KorvIPV_MakeVoiceEngineInt(&mreq, &opt, nullptr), 1) << std::hex << KorvGetLastError();
  ASSERT_NE(mreq.pOutputData, nullptr);
  EXPECT_GT(mreq.dwOutputDataLength, 2000u);
  std::free(mreq.pOutputData);

  EXPECT_EQ(KorvIPV_MakeVoiceEngineTerm(nullptr), 1);
  EXPECT_EQ(KorvIPV_MakeVoiceEngineTermInt(nullptr), 1);
  EXPECT_EQ(KorvIPV_MakeVoiceEngineTermVT(nullptr), 1);
  // The same request and options succeeded above, so only the stopped engine can explain this
  // refusal.
  EXPECT_EQ(KorvIPV_MakeVoiceEngine(&req, &opt, nullptr), 0);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORVIPV_E_NOT_LOADED));
}

TEST_F(VoiceGen, BlocksAndCausesAreChecked) {
  int cause = -1;
  EXPECT_EQ(KorvIPV_MakeVoiceEngineInitInt("ko", &cause, nullptr), 0);
  EXPECT_EQ(cause, 1000);
  ASSERT_EQ(KorvIPV_MakeVoiceEngineInit(4, &cause, nullptr), 1);
  KorvIPVOption opt = Defaults();
  opt.lSamplingRate = 7;
  std::string path = (Install() / "x.wav").string();
  KorvIPVRequest req{1, 0, "a", 0, 0, path.data()};
  EXPECT_EQ(KorvIPV_MakeVoiceEngine(&req, &opt, nullptr), 0);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORVIPV_E_BAD_OPTION));
  // Each fault is undone before the next is tried, so a refusal has one cause. Output kind 3 is
  // the first value past the memory kind, 2.
  opt.lSamplingRate = 0;
  req.dwOutputDataType = 3;
  EXPECT_EQ(KorvIPV_MakeVoiceEngine(&req, &opt, nullptr), 0);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORVIPV_E_BAD_REQUEST));
  req.dwOutputDataType = 0;
  req.dwInputDataType = 0;  // passes the check but is refused
  EXPECT_EQ(KorvIPV_MakeVoiceEngine(&req, &opt, nullptr), 0);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORVIPV_E_BAD_REQUEST));
  EXPECT_EQ(KorvIPV_MakeVoiceEngine(nullptr, &opt, nullptr), 0);
  // The request still carries input kind 0, yet the error names the options: a null option block
  // is noticed before that input kind is refused.
  EXPECT_EQ(KorvIPV_MakeVoiceEngine(&req, nullptr, nullptr), 0);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORVIPV_E_BAD_OPTION));
  // None of the refused calls may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(path));
  KorvIPV_MakeVoiceEngineTerm(nullptr);
  // Without the settings key the engine counts as not installed.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\IPPhone\\MakeVoice"));
  // This test has not started the VT family, so the refusal comes from the absent key (cause 2)
  // and not from a repeated start (cause 1000).
  EXPECT_EQ(KorvIPV_MakeVoiceEngineInitVT(&cause, nullptr), 0);
  EXPECT_EQ(cause, 2);
}

}  // namespace
