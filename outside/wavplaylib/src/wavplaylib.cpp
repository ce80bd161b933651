/*
 * Plays WAV files and sine beeps on the ALSA "default" device, with libsndfile reading the files
 * and both libraries loaded at run time. The file entries lead to WavPlay_PlayFileStop, which
 * checks and opens the file and hands it to Play; Play settles the sample format and passes blocks
 * to WriteFrames. The tone entries use WriteFrames too, but keep the device open between calls,
 * from WavPlay_ToneOpen to WavPlay_ToneClose. Library functions are reached through L(), which may
 * be used only after Loaded() has returned non-null.
 */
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
#include <optional>
#include <vector>

#include "korv/lazylib.h"

namespace {

// ALSA and libsndfile, opened at the first sound (korv/lazylib.h).
struct Sound {
  // decltype takes each pointer's type from the library's header without referring to the function
  // itself, so the program needs no link to either library.
  decltype(&::sf_close) sf_close = nullptr;
  decltype(&::sf_error) sf_error = nullptr;
  decltype(&::sf_open_fd) sf_open_fd = nullptr;
  decltype(&::sf_read_raw) sf_read_raw = nullptr;
  decltype(&::sf_readf_short) sf_readf_short = nullptr;
  decltype(&::sf_seek) sf_seek = nullptr;
  decltype(&::snd_pcm_close) snd_pcm_close = nullptr;
  decltype(&::snd_pcm_drain) snd_pcm_drain = nullptr;
  decltype(&::snd_pcm_drop) snd_pcm_drop = nullptr;
  decltype(&::snd_pcm_format_physical_width) snd_pcm_format_physical_width = nullptr;
  decltype(&::snd_pcm_open) snd_pcm_open = nullptr;
  decltype(&::snd_pcm_recover) snd_pcm_recover = nullptr;
  decltype(&::snd_pcm_set_params) snd_pcm_set_params = nullptr;
  decltype(&::snd_pcm_writei) snd_pcm_writei = nullptr;
};

// The static is set up once, on the first call, and a failure is kept as well: later calls return
// null without trying again. It is all or nothing, so beeps also need libsndfile to be present.
const Sound* Loaded() {
  static const std::optional<Sound> sound = []() -> std::optional<Sound> {
    void* alsa = korv::lazylib::Open(KORV_ALSA_SONAME);
    void* sndfile = korv::lazylib::Open(KORV_SNDFILE_SONAME);
    if (!alsa || !sndfile) return std::nullopt;
    Sound e;
    const bool bound =
        korv::lazylib::Bind(sndfile, e.sf_close, "sf_close") &&
        korv::lazylib::Bind(sndfile, e.sf_error, "sf_error") &&
        korv::lazylib::Bind(sndfile, e.sf_open_fd, "sf_open_fd") &&
        korv::lazylib::Bind(sndfile, e.sf_read_raw, "sf_read_raw") &&
        korv::lazylib::Bind(sndfile, e.sf_readf_short, "sf_readf_short") &&
        korv::lazylib::Bind(sndfile, e.sf_seek, "sf_seek") &&
        korv::lazylib::Bind(alsa, e.snd_pcm_close, "snd_pcm_close") &&
        korv::lazylib::Bind(alsa, e.snd_pcm_drain, "snd_pcm_drain") &&
        korv::lazylib::Bind(alsa, e.snd_pcm_drop, "snd_pcm_drop") &&
        korv::lazylib::Bind(alsa, e.snd_pcm_format_physical_width, "snd_pcm_format_physical_width") &&
        korv::lazylib::Bind(alsa, e.snd_pcm_open, "snd_pcm_open") &&
        korv::lazylib::Bind(alsa, e.snd_pcm_recover, "snd_pcm_recover") &&
        korv::lazylib::Bind(alsa, e.snd_pcm_set_params, "snd_pcm_set_params") &&
        korv::lazylib::Bind(alsa, e.snd_pcm_writei, "snd_pcm_writei");
    if (!bound) return std::nullopt;
    return e;
  }();
  return sound ? &*sound : nullptr;
}

// The entries, once an entry point has seen them loaded.
const Sound& L() { return *Loaded(); }

// unique_ptr doesn't call its deleter for a null pointer, so L() is reached here only with a
// handle that the loaded library gave out.
struct SndFileCloser {
  void operator()(SNDFILE* f) const { L().sf_close(f); }
};
struct PcmCloser {
  void operator()(snd_pcm_t* p) const { L().snd_pcm_close(p); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

// The ALSA format that carries the file's stored samples unchanged, or
// SND_PCM_FORMAT_UNKNOWN when they have to be decoded first.
snd_pcm_format_t NativeFormat(int sfFormat) {
  // The mask leaves just the sample encoding, without the container and byte order bits. The
  // little-endian formats match how RIFF files store samples, and S24_3LE is the packed form with
  // three bytes per sample.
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

// A read may return fewer bytes than asked, hence the loop. A file shorter than 12 bytes or a
// directory gives false. The file position has moved afterwards, so the caller must rewind.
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
    snd_pcm_sframes_t n = L().snd_pcm_writei(pcm, data, frames);
    if (n == -EAGAIN) continue;
    // A successful recovery returns 0, so data and frames stay as they are below and the loop
    // writes the same block again.
    if (n < 0) n = L().snd_pcm_recover(pcm, static_cast<int>(n), 1);
    if (n < 0) return false;
    // The device may take only part of a block. If it takes 1000 of 4096 frames of 16-bit stereo,
    // data moves on 4000 bytes and 3096 frames remain.
    data += static_cast<size_t>(n) * frameBytes;
    frames -= static_cast<snd_pcm_uframes_t>(n);
  }
  return true;
}

int Play(SNDFILE* snd, const SF_INFO& info, int repeat, int (*stop)(void*), void* ctx) {
  PcmPtr pcm;
  {
    snd_pcm_t* raw = nullptr;
    const int rc = L().snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) return rc == -ENOMEM ? WAVPLAY_E_SYSTEM : WAVPLAY_E_NODEVICE;
    pcm.reset(raw);
  }
  const unsigned rate = static_cast<unsigned>(info.samplerate);
  const unsigned channels = static_cast<unsigned>(info.channels);
  constexpr unsigned kLatencyUs = 200000;
  snd_pcm_format_t format = NativeFormat(info.format);
  // The stored format is tried first, with ALSA allowed to resample and a latency of 0.2 seconds.
  // If there is none or the device refuses it, 16-bit samples are the second and last try.
  if (format == SND_PCM_FORMAT_UNKNOWN ||
      L().snd_pcm_set_params(pcm.get(), format, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, kLatencyUs) < 0) {
    format = SND_PCM_FORMAT_S16_LE;  // decoded by libsndfile
    if (L().snd_pcm_set_params(pcm.get(), format, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, kLatencyUs) < 0)
      return WAVPLAY_E_PLAY;
  }
  // Compares with the format finally set: an 8-bit file that fell back to 16 bits is decoded,
  // while a 16-bit file is still sent as stored.
  const bool raw = format == NativeFormat(info.format);
  // The width is in bits for one sample: packed 24-bit stereo gives 24 / 8 * 2 = 6 bytes a frame.
  const size_t frameBytes = static_cast<size_t>(L().snd_pcm_format_physical_width(format) / 8) * channels;
  constexpr sf_count_t kFramesPerChunk = 4096;
  std::vector<char> buf;
  try {
    buf.resize(static_cast<size_t>(kFramesPerChunk) * frameBytes);
  } catch (const std::bad_alloc&) {
    return WAVPLAY_E_SYSTEM;
  }
  for (;;) {
    if (stop && stop(ctx)) {
      // Drop discards what is still queued, so the sound ends at once instead of playing out the
      // buffer.
      L().snd_pcm_drop(pcm.get());
      return WAVPLAY_STOPPED;
    }
    sf_count_t frames;
    if (raw) {
      const sf_count_t bytes = L().sf_read_raw(snd, buf.data(), kFramesPerChunk * static_cast<sf_count_t>(frameBytes));
      frames = bytes / static_cast<sf_count_t>(frameBytes);
    } else {
      frames = L().sf_readf_short(snd, reinterpret_cast<short*>(buf.data()), kFramesPerChunk);
    }
    // Tested before the frame count, so that a failed read isn't taken for the end of the file.
    if (L().sf_error(snd) != SF_ERR_NO_ERROR) return WAVPLAY_E_PLAY;
    // With repeat 2, the first end lowers it to 1 and rewinds; the second lowers it to 0 and
    // leaves the loop.
    if (frames <= 0) {
      // The next pass on the same open device, without a gap.
      if (--repeat <= 0 || L().sf_seek(snd, 0, SEEK_SET) < 0) break;
      continue;
    }
    if (!WriteFrames(pcm.get(), buf.data(), static_cast<snd_pcm_uframes_t>(frames), frameBytes))
      return WAVPLAY_E_PLAY;
  }
  // Waits until the queued frames have been played; pcm closes the device only after that.
  return L().snd_pcm_drain(pcm.get()) < 0 ? WAVPLAY_E_PLAY : WAVPLAY_OK;
}

}  // namespace

extern "C" int WavPlay_PlayFile(const char* file, int flags) {
  return WavPlay_PlayFileStop(file, flags, 1, nullptr, nullptr);
}

extern "C" int WavPlay_PlayFileStop(const char* file, int flags, int repeat, int (*stop)(void*), void* ctx) {
  (void)flags;
  if (!file || !*file) return WAVPLAY_E_NOFILE;
  // Comes before the file is opened, so without the libraries even a missing file gives
  // WAVPLAY_E_NODEVICE.
  if (!Loaded()) return WAVPLAY_E_NODEVICE;
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return WAVPLAY_E_NOFILE;
  // SF_FALSE below leaves the descriptor for this function to close. As closer is declared before
  // snd, it is destroyed after it, and libsndfile is finished with the descriptor by then.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // libsndfile reads many other formats, so the header is checked first. The seek undoes the 12
  // bytes that check consumed.
  if (!IsRiffWave(fd) || ::lseek(fd, 0, SEEK_SET) != 0) return WAVPLAY_E_NOTWAV;
  SF_INFO info{};
  SndFilePtr snd(L().sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
  if (!snd) return WAVPLAY_E_NOTWAV;
  const int type = info.format & SF_FORMAT_TYPEMASK;
  // Play converts both numbers to unsigned and divides by a frame size based on the channels, so
  // they must be positive here.
  if ((type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) || info.channels <= 0 || info.samplerate <= 0)
    return WAVPLAY_E_NOTWAV;
  return Play(snd.get(), info, repeat < 1 ? 1 : repeat, stop, ctx);
}

extern "C" int LampSend_PlayFile(const char* file, int flags) { return WavPlay_PlayFile(file, flags); }

extern "C" WavPlayTone WavPlay_ToneOpen(int* rc) {
  if (!Loaded()) {
    if (rc) *rc = WAVPLAY_E_NODEVICE;
    return nullptr;
  }
  snd_pcm_t* raw = nullptr;
  const int r = L().snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (r < 0) {
    if (rc) *rc = r == -ENOMEM ? WAVPLAY_E_SYSTEM : WAVPLAY_E_NODEVICE;
    return nullptr;
  }
  PcmPtr pcm(raw);
  if (L().snd_pcm_set_params(raw, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, WAVPLAY_TONE_RATE, 1,
                         100000) < 0) {
    if (rc) *rc = WAVPLAY_E_PLAY;
    return nullptr;
  }
  if (rc) *rc = WAVPLAY_OK;
  // Until this point pcm closes the device on a failure; from here the caller owns it and must
  // pass it to WavPlay_ToneClose.
  return pcm.release();
}

extern "C" int WavPlay_ToneStep(WavPlayTone tone, int freqHz, int ms) {
  auto* pcm = static_cast<snd_pcm_t*>(tone);
  // A negative ms would turn into a huge size in the conversion below.
  if (!pcm || ms < 0) return WAVPLAY_E_PLAY;
  // 100 ms gives 22050 * 100 / 1000 = 2205 frames; fractions of a frame are cut off.
  const size_t frames = static_cast<size_t>(WAVPLAY_TONE_RATE) * static_cast<size_t>(ms) / 1000;
  std::vector<int16_t> samples;
  try {
    // The new samples are zero, which is already the silence wanted for freqHz of 36 or less.
    samples.resize(frames);
  } catch (const std::bad_alloc&) {
    return WAVPLAY_E_SYSTEM;
  }
  if (freqHz > 36) {
    // The phase advance per sample, about 0.125 radians at 440 Hz. Each step starts again at phase
    // 0, and the peak of 16000 is about half the 16-bit range.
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
  // Draining must come before the close, which would cut off frames still queued. The handle is
  // invalid afterwards.
  L().snd_pcm_drain(pcm);
  L().snd_pcm_close(pcm);
}
