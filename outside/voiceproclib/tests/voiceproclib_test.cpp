// mu-law against the G.711 table points, the resampler's rate, WAV files read
// back by sox, and the DTMF detector on tones made by sox and in noise.
#include "voiceproclib.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Returns what the command writes to standard output, or an empty string when the pipe cannot be
// opened. The exit status from pclose is dropped, so callers judge success by the text or the
// files produced, and add 2>&1 when they want error messages too.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

// The name holds the process id, so test processes running side by side don't share files. Tests
// within one process get the same directory, and each removes it when done.
std::filesystem::path TempDir() {
  auto d = std::filesystem::temp_directory_path() / ("vpl_" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d;
}

TEST(VoiceProc, MuLawKnownPointsAndRoundTrip) {
  // Mu-law codes are stored inverted. 0xEF inverts to 0x10, which is segment 1 with step 0: (132
  // << 1) - 132 = 132. 0x6F differs only in the sign bit and gives -132.
  const uint8_t codes[] = {0xFF, 0x7F, 0x80, 0x00, 0xEF, 0x6F};
  int16_t pcm[6];
  ASSERT_EQ(Korv_MuLawToPcm(codes, 6, pcm, sizeof pcm), 0);
  EXPECT_EQ(pcm[0], 0);
  EXPECT_EQ(pcm[1], 0);
  EXPECT_EQ(pcm[2], 32124);
  EXPECT_EQ(pcm[3], -32124);
  EXPECT_EQ(pcm[4], 132);
  EXPECT_EQ(pcm[5], -132);
  // The last argument counts bytes, not samples: six samples need 12, so 11 must be refused.
  EXPECT_EQ(Korv_MuLawToPcm(codes, 6, pcm, 11), 1002);
  // Every code survives decode + encode (0x7F and 0xFF both mean 0 and encode to 0xFF).
  for (int c = 0; c < 256; ++c) {
    uint8_t in = static_cast<uint8_t>(c), back = 0;
    int16_t s = 0;
    int n = 0;
    ASSERT_EQ(Korv_MuLawToPcm(&in, 1, &s, 2), 0);
    ASSERT_EQ(Korv_PcmToMuLaw(&s, 1, &back, &n), 0);
    if (c == 0x7F) EXPECT_EQ(back, 0xFF);
    else EXPECT_EQ(back, in) << c;
  }
}

TEST(VoiceProc, ResamplerKeepsDurationAcrossParts) {
  KorvResampler* r = Korv_Resample_Init(11025, 8000);
  ASSERT_NE(r, nullptr);
  std::vector<int16_t> in(11025);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 11025.0));
  std::vector<int16_t> out;
  // One resampler takes 11 parts of 1000 samples and a last one of 25, so it has to carry its
  // position from one call to the next.
  for (size_t off = 0; off < in.size(); off += 1000) {
    int n = static_cast<int>(std::min<size_t>(1000, in.size() - off));
    std::vector<int16_t> part(Korv_Resample_CalcMaxOutputCount(r, n));
    int got = 0;
    ASSERT_EQ(Korv_Resample_Process(r, in.data() + off, n, part.data(), &got), 0);
    // Must hold before the insert below, which would otherwise read past the end of part.
    ASSERT_LE(got, static_cast<int>(part.size()));
    out.insert(out.end(), part.begin(), part.begin() + got);
  }
  // One second in must give one second out. Losing a single sample in each of the 12 parts would
  // give 7988 and fail.
  EXPECT_NEAR(static_cast<double>(out.size()), 8000.0, 2.0);
  // Still a 440 Hz tone: zero crossings about 880 per second.
  int crossings = 0;
  for (size_t i = 1; i < out.size(); ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
  EXPECT_NEAR(crossings, 880, 4);
  Korv_Resample_Term(r);
}

TEST(VoiceProc, WavWrittenIsReadBySox) {
  auto dir = TempDir();
  const std::string path = (dir / "tone.wav").string();
  // Mono mu-law takes one byte per sample, so the sample rate and the byte rate are both 8000.
  KorvWaveFormat fmt{KORV_WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
  KorvWaveFile* w = Korv_WaveFile_OpenWrite(path.c_str(), &fmt);
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> bytes(4000, 0xFF);
  // Two writes of 4000 bytes must add up in the header to the 8000 samples sox reports after the
  // close.
  ASSERT_EQ(Korv_WaveFile_Write8(w, bytes.data(), 4000), 0);
  ASSERT_EQ(Korv_WaveFile_Write8(w, bytes.data(), 4000), 0);
  ASSERT_EQ(Korv_WaveFile_Close(w), 0);
  const std::string info = Shell("sox --i '" + path + "' 2>&1");
  EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
  EXPECT_NE(info.find("u-law"), std::string::npos) << info;
  EXPECT_NE(info.find("8000 samples"), std::string::npos) << info;
  std::filesystem::remove_all(dir);
}

// Each mu-law byte becomes one 16-bit sample, hence the output size of twice the count in bytes.
// EXPECT is used because gtest's ASSERT macros only work in functions returning void.
std::vector<int16_t> Decode(const std::string& raw) {
  std::vector<int16_t> pcm(raw.size());
  EXPECT_EQ(Korv_MuLawToPcm(reinterpret_cast<const uint8_t*>(raw.data()), static_cast<int>(raw.size()), pcm.data(),
                            static_cast<int>(pcm.size() * 2)),
            0);
  return pcm;
}

// Runs one detector over the samples in pieces of the given size, which must not be 0, and joins
// the digits fetched after each piece. A key lost or reported twice at a cut therefore shows up in
// the joined string.
std::string Detect(const std::vector<int16_t>& pcm, size_t part) {
  KorvDtmf* d = Korv_Dtmf_Init(8000);
  std::string all;
  for (size_t off = 0; off < pcm.size(); off += part) {
    int n = static_cast<int>(std::min(part, pcm.size() - off));
    int count = 0;
    EXPECT_EQ(Korv_Dtmf_Process(d, pcm.data() + off, n, &count), 0);
    char text[64];
    EXPECT_EQ(Korv_Dtmf_GetResult(d, text, sizeof text), 0);
    EXPECT_EQ(static_cast<int>(std::string(text).size()), count);
    all += text;
  }
  Korv_Dtmf_Term(d);
  return all;
}

TEST(VoiceProc, DtmfFromSoxToneSequence) {
  // Each key: 80 ms of its tone pair at -10 dBFS per tone, then 60 ms of quiet.
  const char* keys = "1234567890*#ABCD";
  const double rows[] = {697, 770, 852, 941}, cols[] = {1209, 1336, 1477, 1633};
  const char layout[4][5] = {"123A", "456B", "789C", "*0#D"};
  auto dir = TempDir();
  std::string parts;
  int i = 0;
  // Finds the key's row and column in layout: '5' is at row 1, column 1, so its tones are 770 and
  // 1336 Hz.
  for (const char* k = keys; *k; ++k, ++i) {
    int r = 0, c = 0;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        if (layout[a][b] == *k) r = a, c = b;
    std::string f = (dir / ("k" + std::to_string(i) + ".ul")).string();
    Shell("sox -n -r 8000 -c 1 -e u-law -t raw '" + f + "' synth 0.08 sine " + std::to_string(rows[r]) + " sine " +
        std::to_string(cols[c]) + " remix 1,2 gain -4 pad 0 0.06 2>&1");
    parts += " '" + f + "'";
  }
  const std::string all = (dir / "all.ul").string();
  std::string cat = "sox";
  // Raw files have no header, so sox needs the format options before each input. The list is cut
  // at every space followed by a quote, which the paths themselves must not contain.
  for (size_t p = 0; p < parts.size();) {
    size_t q = parts.find(" '", p + 1);
    cat += " -t raw -r 8000 -e u-law -c 1" + parts.substr(p, q == std::string::npos ? std::string::npos : q - p);
    p = q == std::string::npos ? parts.size() : q;
  }
  Shell(cat + " -t raw '" + all + "' 2>&1");
  std::ifstream in(all, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), {});
  // 16 keys of 140 ms at 8000 bytes a second come to 17920 bytes.
  ASSERT_GT(raw.size(), 16u * 1000u) << "sox did not make the tones";
  auto pcm = Decode(raw);
  EXPECT_EQ(Detect(pcm, 160), keys);  // one RTP packet a run
  EXPECT_EQ(Detect(pcm, 120), keys);  // the receiver's 15 ms runs
  EXPECT_EQ(Detect(pcm, 7), keys);    // odd parts
  std::filesystem::remove_all(dir);
}

TEST(VoiceProc, DtmfIgnoresSpeechLikeNoiseAndShortBlips) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 3000);
  std::vector<int16_t> pcm(8000 * 2);
  // Noise fills both seconds, then the tone replaces the first one. The blip replaces samples
  // 12000 to 12159, so it sits in the middle of the noise.
  for (auto& s : pcm) s = static_cast<int16_t>(noise(rng));
  // A single 440 Hz tone and a 20 ms DTMF blip are no digits.
  for (int i = 0; i < 8000; ++i) pcm[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440 * i / 8000.0));
  for (int i = 0; i < 160; ++i)
    pcm[12000 + i] = static_cast<int16_t>(6000 * (std::sin(2 * M_PI * 697 * i / 8000.0) +
                                                   std::sin(2 * M_PI * 1209 * i / 8000.0)));
  EXPECT_EQ(Detect(pcm, 160), "");
  EXPECT_EQ(Korv_Dtmf_Init(16000), nullptr);
}

}  // namespace
