// voicemaker over voicegenlib: every language gives 8 kHz mu-law that sox
// reads; the causes and refusals its caller relies on.
#include "voicemaker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kobjlib.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/sipp.h"

namespace {

class VoiceMaker : public korv::test::KorvTest {
 protected:
  void MakeVoiceKey() {
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\IPPhone\\MakeVoice", "VS_UseOption", 0u));
  }
  std::string SoxInfo(const std::filesystem::path& p) { return korv::test::RunOutput({"sox", "--i", p.string()}, true); }
};

// espeak-ng starts once per process, so one test walks the whole life.
TEST_F(VoiceMaker, StartsEachLanguageOnceAndSpeaksIt) {
  int cause = -1;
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
  KorvMkvRequest early{1, 4, "test", KORV_MKV_OUT_MEMORY, 0, nullptr, KORV_MKV_LANG_EN};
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
                     path.data(), c.lang};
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
  KorvMkvRequest mem{1, 5, "hello", KORV_MKV_OUT_MEMORY, 0, nullptr, KORV_MKV_LANG_EN};
  ASSERT_EQ(KorvIPV_MakeVoice(&mem, &a, &b), 1);
  EXPECT_NE(mem.pOutput, nullptr);
  EXPECT_GT(mem.dwOutputLength, 800u);
  KorvIPV_FreeVoice(&mem);
  EXPECT_EQ(mem.pOutput, nullptr);

  KorvMkvRequest bad{0, 1, "x", KORV_MKV_OUT_MEMORY, 0, nullptr, KORV_MKV_LANG_EN};
  EXPECT_EQ(KorvIPV_MakeVoice(&bad, &a, &b), 0);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORV_MKV_E_BAD_REQUEST));
}

}  // namespace
