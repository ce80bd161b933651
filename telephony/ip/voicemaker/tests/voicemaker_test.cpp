// voicemaker over voicegenlib: every language gives 8 kHz mu-law that sox
// reads; the causes and refusals its caller relies on.
#include "voicemaker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kobjlib.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/sipp.h"
#include "speechdata/talk.h"

namespace {

class VoiceMaker : public korv::test::KorvTest {
 protected:
  // The speech settings window's key after it was taken away: the speech
  // software as installed, and the call's options applied (VS_UseOption 0).
  void MakeVoiceKey() {
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\IPPhone\\MakeVoice", "VS_EngineType", 2u));
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\IPPhone\\MakeVoice", "VS_UseOption", 0u));
  }
  std::string SoxInfo(const std::filesystem::path& p) { return korv::test::RunOutput({"sox", "--i", p.string()}, true); }
};

// espeak-ng starts once per process, so one test walks the whole life.
TEST_F(VoiceMaker, StartsEachLanguageOnceAndSpeaksIt) {
  int cause = -1;
  // "音声合成ｿﾌﾄｳｪｱを使用しない": no language starts, as if none were installed.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\IPPhone\\MakeVoice", "VS_EngineType", 0u));
  for (const char* lang : {"ja", "en", "zh"}) {
    cause = -1;
    EXPECT_EQ(KorvIPV_MakeVoiceInit(lang, &cause, nullptr), 0) << lang;
    EXPECT_EQ(cause, 2) << lang;
  }
  // Before the settings exist the engine counts as not installed (the
  // installation makes the key: take it away first).
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\IPPhone\\MakeVoice"));
  EXPECT_EQ(KorvIPV_MakeVoiceInit("ja", &cause, nullptr), 0);
  EXPECT_EQ(cause, 2);
  EXPECT_EQ(KorvIPV_MakeVoiceInit("fr", &cause, nullptr), 0);
  EXPECT_EQ(cause, 1000);

  KorvIPVOption a{}, b{};
  ASSERT_EQ(KorvIPV_GetOptionA(&a), 1);
  ASSERT_EQ(KorvIPV_GetOptionB(&b), 1);
  KorvMkvRequest early{1, 4, "test", KORV_MKV_OUT_MEMORY, 0, nullptr, KORV_MKV_LANG_EN, 0};
  EXPECT_EQ(KorvIPV_MakeVoice(&early, &a, &b), 0);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORV_MKV_E_NOT_STARTED));

  MakeVoiceKey();
  for (const char* lang : {"ja", "en", "zh"}) {
    EXPECT_EQ(KorvIPV_MakeVoiceInit(lang, &cause, nullptr), 1) << lang << " " << cause;
    EXPECT_EQ(cause, 0);
  }
  EXPECT_EQ(KorvIPV_MakeVoiceInit("en", &cause, nullptr), 0);
  EXPECT_EQ(cause, 1000);

  struct Case {
    const char* text;
    int lang;
    int kind;
  } cases[] = {{"ディスクが一杯です", KORV_MKV_LANG_JA, KORV_MKV_OUT_WAV},
               {"The disk is full", KORV_MKV_LANG_EN, KORV_MKV_OUT_WAV},
               {"磁盘已满", KORV_MKV_LANG_ZH, KORV_MKV_OUT_WAV},
               {"The disk is full", KORV_MKV_LANG_EN, KORV_MKV_OUT_MULAW}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = Install() / ("v" + std::to_string(n++) + ".wav");
    std::string path = file.string();
    KorvMkvRequest r{1, static_cast<uint32_t>(std::strlen(c.text)), c.text, static_cast<uint32_t>(c.kind), 0,
                     path.data(), c.lang, 0};
    ASSERT_EQ(KorvIPV_MakeVoice(&r, &a, &b), 1) << std::hex << KorvGetLastError();
    if (c.kind == KORV_MKV_OUT_WAV) {
      const std::string info = SoxInfo(file);
      EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
      EXPECT_NE(info.find("u-law"), std::string::npos) << info;
    } else {
      // Headerless mu-law: every byte is voice, read by sox as raw u-law.
      const std::string info = korv::test::RunOutput(
          {"sox", "-t", "raw", "-r", "8000", "-e", "u-law", "-b", "8", "-c", "1", path, "-n", "stat"}, true);
      EXPECT_NE(info.find("Length (seconds)"), std::string::npos) << info;
      EXPECT_GT(std::filesystem::file_size(file), 800u);
    }
  }
  KorvMkvRequest mem{1, 5, "hello", KORV_MKV_OUT_MEMORY, 0, nullptr, KORV_MKV_LANG_EN, 0};
  ASSERT_EQ(KorvIPV_MakeVoice(&mem, &a, &b), 1);
  EXPECT_NE(mem.pOutput, nullptr);
  EXPECT_GT(mem.dwOutputLength, 800u);
  KorvIPV_FreeVoice(&mem);
  EXPECT_EQ(mem.pOutput, nullptr);

  // A character the engine's code page lacks (and a byte that is no
  // UTF-8) is left out of the voice and counted: the voice is that of the
  // text without it; a text of nothing the engine can read fails.
  const auto voice = [&](const char* text, int lang, uint32_t& left) {
    KorvMkvRequest v{1, static_cast<uint32_t>(std::strlen(text)), text, KORV_MKV_OUT_MEMORY, 0, nullptr, lang, 99};
    const int ok = KorvIPV_MakeVoice(&v, &a, &b);
    left = v.dwLeftOut;
    std::string bytes = ok ? std::string(static_cast<const char*>(v.pOutput), v.dwOutputLength) : std::string();
    KorvIPV_FreeVoice(&v);
    return bytes;
  };
  struct Left {
    const char *text, *without;
    int lang;
    uint32_t left;
  } lefts[] = {{"ディスク café 😀 髙 ① 満杯", "ディスク caf  髙 ① 満杯", KORV_MKV_LANG_JA, 2},
               {"disk \xFF full \xE2\x82", "disk  full ", KORV_MKV_LANG_EN, 3},
               {"磁盘已满😀", "磁盘已满", KORV_MKV_LANG_ZH, 1}};
  for (const Left& l : lefts) {
    SCOPED_TRACE(l.text);
    uint32_t left = 0, none = 0;
    const std::string got = voice(l.text, l.lang, left);
    EXPECT_EQ(left, l.left);
    ASSERT_FALSE(got.empty()) << std::hex << KorvGetLastError();
    EXPECT_GT(got.size(), 800u);
    // The engine's voice of one text varies from run to run: the length
    // shows it spoke the same words.
    const std::string plain = voice(l.without, l.lang, none);
    EXPECT_EQ(none, 0u);
    EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(plain.size()), plain.size() * 0.1);
  }
  uint32_t left = 0;
  EXPECT_EQ(voice("😀 😀", KORV_MKV_LANG_JA, left), "");
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORV_MKV_E_TEXT_CONVERT));
  EXPECT_EQ(left, 2u);

  KorvMkvRequest bad{0, 1, "x", KORV_MKV_OUT_MEMORY, 0, nullptr, KORV_MKV_LANG_EN, 0};
  EXPECT_EQ(KorvIPV_MakeVoice(&bad, &a, &b), 0);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORV_MKV_E_BAD_REQUEST));

  // The reading rule as the speech settings window saves it reaches the
  // option blocks and the voice: speed, volume and pitch each give other
  // options and other voice bytes than the middle settings.
  struct Rule {
    const char* what;
    int speed, volume, pitch;  // as stored (speed counted from the fast end)
  } rules[] = {{"middle", 5, 5, 5}, {"fast", 0, 5, 5}, {"slow", 9, 5, 5}, {"loud", 5, 9, 5}, {"soft", 5, 1, 5},
               {"high", 5, 5, 9}, {"low", 5, 5, 0}};
  std::vector<std::pair<std::string, std::string>> voices;
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.what);
    TKorvIPphoneVoiceConfig config(Install().string());
    config.VS_EngineType = 2;
    config.VS_UseOption = false;  // "音声合成ｿﾌﾄｳｪｱの設定を使用する" off: the rule is used
    config.Rule->VS_Speed = r.speed;
    config.Rule->VS_Volume = r.volume;
    config.Rule->VS_Pitch = r.pitch;
    ASSERT_NO_THROW(config.Save());
    KorvIPVOption oa{}, ob{};
    ASSERT_EQ(KorvIPV_GetOptionA(&oa), 1);
    ASSERT_EQ(KorvIPV_GetOptionB(&ob), 1);
    EXPECT_EQ(oa.lSpeed, 9 - r.speed);
    EXPECT_EQ(oa.lVolume, r.volume);
    EXPECT_EQ(oa.lPitch, r.pitch);
    EXPECT_EQ(ob.lSpeed, oa.lSpeed);
    EXPECT_EQ(ob.lLanguage, 1);
    const char* text = "ディスクが一杯です";
    KorvMkvRequest v{1, static_cast<uint32_t>(std::strlen(text)), text, KORV_MKV_OUT_MEMORY, 0, nullptr, KORV_MKV_LANG_JA, 0};
    ASSERT_EQ(KorvIPV_MakeVoice(&v, &oa, &ob), 1) << std::hex << KorvGetLastError();
    voices.emplace_back(r.what, std::string(static_cast<const char*>(v.pOutput), v.dwOutputLength));
    KorvIPV_FreeVoice(&v);
  }
  for (size_t i = 1; i < voices.size(); ++i) EXPECT_NE(voices[i].second, voices[0].second) << voices[i].first;
  const auto size = [&](const char* what) {
    for (const auto& [w, bytes] : voices)
      if (w == std::string(what)) return bytes.size();
    return size_t{0};
  };
  EXPECT_LT(size("fast"), size("middle"));
  EXPECT_GT(size("slow"), size("middle"));
}

}  // namespace
