#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "wavplaylib.h"

namespace fs = std::filesystem;

namespace {

class WavPlay : public korv::test::KorvTest {};

std::string Wav() {
  // 44-byte header of an 8 kHz mono 8-bit file and a few samples.
  std::string w = "RIFF";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w += static_cast<char>(v >> (8 * i)); };
  auto u16 = [&](uint16_t v) { w += static_cast<char>(v); w += static_cast<char>(v >> 8); };
  u32(36 + 8);
  w += "WAVEfmt ";
  u32(16); u16(1); u16(1); u32(8000); u32(8000); u16(1); u16(8);
  w += "data";
  u32(8);
  w += std::string(8, '\x80');
  return w;
}

TEST_F(WavPlay, ResultCodes) {
  const fs::path dir = Install() / "snd";
  fs::create_directories(dir / "dev");
  ::setenv("KORVANE_SND_DIR", (dir / "dev").c_str(), 1);
  EXPECT_EQ(WavPlay_PlayFile((dir / "missing.wav").c_str(), 0), WAVPLAY_E_NOFILE);
  korv::test::WriteFileBytes(dir / "text.wav", "not a sound");
  EXPECT_EQ(LampSend_PlayFile((dir / "text.wav").c_str(), 0), WAVPLAY_E_NOTWAV);
  korv::test::WriteFileBytes(dir / "ok.wav", Wav());
  EXPECT_EQ(WavPlay_PlayFile((dir / "ok.wav").c_str(), 0), WAVPLAY_E_NODEVICE);
  // The program gives the same code.
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("lampsend").string(), "-f", (dir / "text.wav").string(), "-l"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Wait(10000)->code, WAVPLAY_E_NOTWAV);
  ::unsetenv("KORVANE_SND_DIR");
}

}  // namespace
