// The sound library and lampsend against ALSA itself: the "default" device
// of a private ~/.asoundrc is a file plugin over the null device, so what
// was played lands in a file; sox (an independent decoder) gives the
// samples the WAV holds.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "wavplaylib.h"

namespace fs = std::filesystem;

namespace {

class WavPlay : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    home_ = Install() / "home";
    fs::create_directories(home_);
    const char* h = std::getenv("HOME");
    oldHome_ = h ? h : "";
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", oldHome_.c_str(), 1);
    snd_config_update_free_global();  // the next test reads its own configuration
    KorvTest::TearDown();
  }
  // "default" writes every frame it is given to sink, raw.
  void UseFileSink(const fs::path& sink) {
    korv::test::WriteFileBytes(home_ / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                                        sink.string() + "\"\n  format \"raw\"\n}\n");
    snd_config_update_free_global();
  }
  void UseMissingCard() {
    korv::test::WriteFileBytes(home_ / ".asoundrc", "pcm.!default {\n  type hw\n  card 29\n}\n");
    snd_config_update_free_global();
  }
  // Runs a program, gives its exit code.
  static int Run(const std::vector<std::string>& argv) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return -1;
    auto st = p->Wait(60000);
    return st && st->Exited() ? st->code : -1;
  }
  // A WAV made by sox: a second of a sine (and noise on a second channel)
  // in the given encoding options.
  fs::path MakeWav(const std::string& name, const std::vector<std::string>& enc, int channels) {
    const fs::path f = Install() / name;
    std::vector<std::string> argv = {"sox", "-n", "-r", "8000", "-c", std::to_string(channels)};
    argv.insert(argv.end(), enc.begin(), enc.end());
    argv.insert(argv.end(), {f.string(), "synth", "0.5", "sine", "440", "whitenoise", "vol", "0.5"});
    EXPECT_EQ(Run(argv), 0) << name;
    return f;
  }
  // The samples of a WAV in their stored encoding, decoded by sox.
  std::string SoxSamples(const fs::path& wav) {
    const fs::path raw = wav.string() + ".raw";
    EXPECT_EQ(Run({"sox", wav.string(), "-t", "raw", raw.string()}), 0);
    return korv::test::ReadFileBytes(raw);
  }
  fs::path home_;
  std::string oldHome_;
};

TEST_F(WavPlay, ResultCodes) {
  const fs::path dir = Install() / "snd";
  fs::create_directories(dir);
  korv::test::WriteFileBytes(dir / "text.wav", "not a sound at all");
  korv::test::WriteFileBytes(dir / "short.wav", "RIFF");
  // A RIFF/WAVE head whose chunks are garbage.
  korv::test::WriteFileBytes(dir / "broken.wav", std::string("RIFF\x24\0\0\0WAVEjunk\x04\0\0\0abcd", 24));
  UseMissingCard();
  const fs::path ok = MakeWav("ok.wav", {"-b", "16", "-e", "signed-integer"}, 1);
  struct Case {
    fs::path file;
    int code;
  } cases[] = {
      {dir / "missing.wav", WAVPLAY_E_NOFILE}, {dir, WAVPLAY_E_NOTWAV},
      {dir / "text.wav", WAVPLAY_E_NOTWAV},    {dir / "short.wav", WAVPLAY_E_NOTWAV},
      {dir / "broken.wav", WAVPLAY_E_NOTWAV},  {ok, WAVPLAY_E_NODEVICE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WavPlay_PlayFile(c.file.c_str(), 0), c.code) << c.file;
    EXPECT_EQ(LampSend_PlayFile(c.file.c_str(), 0), c.code) << c.file;
  }
  EXPECT_EQ(WavPlay_PlayFile(nullptr, 0), WAVPLAY_E_NOFILE);
  EXPECT_EQ(WavPlay_PlayFile("", 0), WAVPLAY_E_NOFILE);
  // The program exits with the same codes.
  const std::string lampsend = korv::test::BuiltProgram("lampsend").string();
  EXPECT_EQ(Run({lampsend, "-f", (dir / "text.wav").string(), "-l"}), WAVPLAY_E_NOTWAV);
  EXPECT_EQ(Run({lampsend, "-f", (dir / "missing.wav").string()}), WAVPLAY_E_NOFILE);
  EXPECT_EQ(Run({lampsend, "-f", ok.string(), "-l"}), WAVPLAY_E_NODEVICE);
  EXPECT_EQ(Run({lampsend, "-l"}), 1);
}

TEST_F(WavPlay, SamplesReachTheDeviceUnchanged) {
  struct Case {
    const char* name;
    std::vector<std::string> enc;
    int channels;
  } cases[] = {
      {"s16.wav", {"-b", "16", "-e", "signed-integer"}, 2},
      {"u8.wav", {"-b", "8", "-e", "unsigned-integer"}, 1},
      {"s24.wav", {"-b", "24", "-e", "signed-integer"}, 2},
      {"s32.wav", {"-b", "32", "-e", "signed-integer"}, 1},
      {"float.wav", {"-b", "32", "-e", "floating-point"}, 2},
      {"ulaw.wav", {"-e", "u-law"}, 1},
  };
  for (const Case& c : cases) {
    const fs::path wav = MakeWav(c.name, c.enc, c.channels);
    const std::string want = SoxSamples(wav);
    ASSERT_GT(want.size(), 3000u) << c.name;
    const fs::path sink = Install() / (std::string(c.name) + ".sink");
    UseFileSink(sink);
    EXPECT_EQ(WavPlay_PlayFile(wav.c_str(), 0), WAVPLAY_OK) << c.name;
    const std::string got = korv::test::ReadFileBytes(sink);
    EXPECT_EQ(got.size(), want.size()) << c.name;
    EXPECT_TRUE(got == want) << c.name;
  }
}

TEST_F(WavPlay, LampsendPlaysThroughTheSameDevice) {
  const fs::path wav = MakeWav("alarm.wav", {"-b", "16", "-e", "signed-integer"}, 1);
  const fs::path sink = Install() / "alarm.sink";
  UseFileSink(sink);
  EXPECT_EQ(Run({korv::test::BuiltProgram("lampsend").string(), "-f", wav.string(), "-l"}), 0);
  EXPECT_TRUE(korv::test::ReadFileBytes(sink) == SoxSamples(wav));
}

// An encoding without a device format of its own (IMA ADPCM) is decoded to
// 16-bit samples first; sox decodes the same file to the same samples.
TEST_F(WavPlay, CompressedWavIsDecoded) {
  const fs::path wav = MakeWav("adpcm.wav", {"-e", "ima-adpcm"}, 1);
  const fs::path pcm = Install() / "adpcm.s16";
  ASSERT_EQ(Run({"sox", wav.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", pcm.string()}), 0);
  const fs::path sink = Install() / "adpcm.sink";
  UseFileSink(sink);
  EXPECT_EQ(WavPlay_PlayFile(wav.c_str(), 0), WAVPLAY_OK);
  const std::string got = korv::test::ReadFileBytes(sink), want = korv::test::ReadFileBytes(pcm);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

}  // namespace
