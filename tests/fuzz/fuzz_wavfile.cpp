// fuzz-libs: wavplaylib,siplib_core
// The readers an operator's sound and voice files go through: the sound
// player's (a RIFF/WAVE header, then libsndfile's reading of its chunks,
// stopped before the first frames reach a device) and the IP telephone's
// voice player's chunk walk to "fmt " and "data".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "wavplaylib.h"

extern "C" int KorvSip_Wav_Open(FILE* f, long* size);

namespace {
int StopAtOnce(void*) { return 1; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (korv::fuzz::Scratch() / "sound.wav").string();
  korv::fuzz::WriteFile(path, data, size);
  const int rc = WavPlay_PlayFileStop(path.c_str(), 0, 1, StopAtOnce, nullptr);
  KORV_FUZZ_CHECK(rc == WAVPLAY_OK || rc == WAVPLAY_STOPPED || rc == WAVPLAY_E_NOTWAV || rc == WAVPLAY_E_NODEVICE ||
                  rc == WAVPLAY_E_PLAY || rc == WAVPLAY_E_SYSTEM);
  // Not a RIFF/WAVE file is always refused as one.
  if (size < 12 || std::string(reinterpret_cast<const char*>(data), 4) != "RIFF" ||
      std::string(reinterpret_cast<const char*>(data) + 8, 4) != "WAVE")
    KORV_FUZZ_CHECK(rc == WAVPLAY_E_NOTWAV);

  FILE* f = std::fopen(path.c_str(), "rb");
  KORV_FUZZ_CHECK(f != nullptr);
  long dataBytes = 0;
  const int open = KorvSip_Wav_Open(f, &dataBytes);
  // Found: the file stands at the data's first byte, its size as the chunk says.
  if (open == 0) KORV_FUZZ_CHECK(dataBytes >= 0 && std::ftell(f) <= static_cast<long>(size));
  else KORV_FUZZ_CHECK(dataBytes == -1);
  std::fclose(f);
  return 0;
}
