#include "wavplaylib.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

struct SndFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
struct PcmCloser {
  void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

// The ALSA format that carries the file's stored samples unchanged, or
// SND_PCM_FORMAT_UNKNOWN when they have to be decoded first.
snd_pcm_format_t NativeFormat(int sfFormat) {
  switch (sfFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: return SND_PCM_FORMAT_U8;
    case SF_FORMAT_PCM_16: return SND_PCM_FORMAT_S16_LE;
    case SF_FORMAT_PCM_24: return SND_PCM_FORMAT_S24_3LE;
    case SF_FORMAT_PCM_32: return SND_PCM_FORMAT_S32_LE;
    case SF_FORMAT_FLOAT: return SND_PCM_FORMAT_FLOAT_LE;
    case SF_FORMAT_DOUBLE: return SND_PCM_FORMAT_FLOAT64_LE;
    case SF_FORMAT_ULAW: return SND_PCM_FORMAT_MU_LAW;
    case SF_FORMAT_ALAW: return SND_PCM_FORMAT_A_LAW;
    default: return SND_PCM_FORMAT_UNKNOWN;
  }
}

bool IsRiffWave(int fd) {
  char head[12];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

// Writes frames to the device, recovering from an underrun once per write.
bool WriteFrames(snd_pcm_t* pcm, const char* data, snd_pcm_uframes_t frames, size_t frameBytes) {
  while (frames > 0) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, frames);
    if (n == -EAGAIN) continue;
    if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
    if (n < 0) return false;
    data += static_cast<size_t>(n) * frameBytes;
    frames -= static_cast<snd_pcm_uframes_t>(n);
  }
  return true;
}

int Play(SNDFILE* snd, const SF_INFO& info, int repeat, int (*stop)(void*), void* ctx) {
  PcmPtr pcm;
  {
    snd_pcm_t* raw = nullptr;
    const int rc = snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) return rc == -ENOMEM ? WAVPLAY_E_SYSTEM : WAVPLAY_E_NODEVICE;
    pcm.reset(raw);
  }
  const unsigned rate = static_cast<unsigned>(info.samplerate);
  const unsigned channels = static_cast<unsigned>(info.channels);
  constexpr unsigned kLatencyUs = 200000;
  snd_pcm_format_t format = NativeFormat(info.format);
  if (format == SND_PCM_FORMAT_UNKNOWN ||
      snd_pcm_set_params(pcm.get(), format, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, kLatencyUs) < 0) {
    format = SND_PCM_FORMAT_S16_LE;  // decoded by libsndfile
    if (snd_pcm_set_params(pcm.get(), format, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, kLatencyUs) < 0)
      return WAVPLAY_E_PLAY;
  }
  const bool raw = format == NativeFormat(info.format);
  const size_t frameBytes = static_cast<size_t>(snd_pcm_format_physical_width(format) / 8) * channels;
  constexpr sf_count_t kFramesPerChunk = 4096;
  std::vector<char> buf;
  try {
    buf.resize(static_cast<size_t>(kFramesPerChunk) * frameBytes);
  } catch (const std::bad_alloc&) {
    return WAVPLAY_E_SYSTEM;
  }
  for (;;) {
    if (stop && stop(ctx)) {
      snd_pcm_drop(pcm.get());
      return WAVPLAY_STOPPED;
    }
    sf_count_t frames;
    if (raw) {
      const sf_count_t bytes = sf_read_raw(snd, buf.data(), kFramesPerChunk * static_cast<sf_count_t>(frameBytes));
      frames = bytes / static_cast<sf_count_t>(frameBytes);
    } else {
      frames = sf_readf_short(snd, reinterpret_cast<short*>(buf.data()), kFramesPerChunk);
    }
    if (sf_error(snd) != SF_ERR_NO_ERROR) return WAVPLAY_E_PLAY;
    if (frames <= 0) {
      // The next pass on the same open device, without a gap.
      if (--repeat <= 0 || sf_seek(snd, 0, SEEK_SET) < 0) break;
      continue;
    }
    if (!WriteFrames(pcm.get(), buf.data(), static_cast<snd_pcm_uframes_t>(frames), frameBytes))
      return WAVPLAY_E_PLAY;
  }
  return snd_pcm_drain(pcm.get()) < 0 ? WAVPLAY_E_PLAY : WAVPLAY_OK;
}

}  // namespace

extern "C" int WavPlay_PlayFile(const char* file, int flags) {
  return WavPlay_PlayFileStop(file, flags, 1, nullptr, nullptr);
}

extern "C" int WavPlay_PlayFileStop(const char* file, int flags, int repeat, int (*stop)(void*), void* ctx) {
  (void)flags;
  if (!file || !*file) return WAVPLAY_E_NOFILE;
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return WAVPLAY_E_NOFILE;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  if (!IsRiffWave(fd) || ::lseek(fd, 0, SEEK_SET) != 0) return WAVPLAY_E_NOTWAV;
  SF_INFO info{};
  SndFilePtr snd(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
  if (!snd) return WAVPLAY_E_NOTWAV;
  const int type = info.format & SF_FORMAT_TYPEMASK;
  if ((type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) || info.channels <= 0 || info.samplerate <= 0)
    return WAVPLAY_E_NOTWAV;
  return Play(snd.get(), info, repeat < 1 ? 1 : repeat, stop, ctx);
}

extern "C" int LampSend_PlayFile(const char* file, int flags) { return WavPlay_PlayFile(file, flags); }

extern "C" WavPlayTone WavPlay_ToneOpen(int* rc) {
  snd_pcm_t* raw = nullptr;
  const int r = snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (r < 0) {
    if (rc) *rc = r == -ENOMEM ? WAVPLAY_E_SYSTEM : WAVPLAY_E_NODEVICE;
    return nullptr;
  }
  PcmPtr pcm(raw);
  if (snd_pcm_set_params(raw, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, WAVPLAY_TONE_RATE, 1,
                         100000) < 0) {
    if (rc) *rc = WAVPLAY_E_PLAY;
    return nullptr;
  }
  if (rc) *rc = WAVPLAY_OK;
  return pcm.release();
}

extern "C" int WavPlay_ToneStep(WavPlayTone tone, int freqHz, int ms) {
  auto* pcm = static_cast<snd_pcm_t*>(tone);
  if (!pcm || ms < 0) return WAVPLAY_E_PLAY;
  const size_t frames = static_cast<size_t>(WAVPLAY_TONE_RATE) * static_cast<size_t>(ms) / 1000;
  std::vector<int16_t> samples;
  try {
    samples.resize(frames);
  } catch (const std::bad_alloc&) {
    return WAVPLAY_E_SYSTEM;
  }
  if (freqHz > 36) {
    const double step = 2.0 * M_PI * freqHz / WAVPLAY_TONE_RATE;
    for (size_t i = 0; i < frames; ++i) samples[i] = static_cast<int16_t>(std::lround(16000.0 * std::sin(step * i)));
  }
  if (frames && !WriteFrames(pcm, reinterpret_cast<const char*>(samples.data()),
                             static_cast<snd_pcm_uframes_t>(frames), sizeof(int16_t)))
    return WAVPLAY_E_PLAY;
  return WAVPLAY_OK;
}

extern "C" void WavPlay_ToneClose(WavPlayTone tone) {
  auto* pcm = static_cast<snd_pcm_t*>(tone);
  if (!pcm) return;
  snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
}
