#include "speech/speech.h"

#include <alsa/asoundlib.h>
#include <espeak-ng/speak_lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "korv/codec.h"

namespace korv::speech {

namespace {

std::vector<short>* g_samples = nullptr;

int Collect(short* wav, int n, espeak_EVENT*) {
  if (wav && n > 0 && g_samples) g_samples->insert(g_samples->end(), wav, wav + n);
  return 0;
}

}  // namespace

SpeakResult SpeakText(const std::string& utf8, std::string* detail) { return SpeakText(utf8, Voice{}, detail); }

SpeakResult SpeakText(const std::string& utf8, const Voice& voice, std::string* detail, int repeat) {
  return SpeakText(utf8, voice, detail, repeat, {});
}

SpeakResult SpeakText(const std::string& utf8, const Voice& voice, std::string* detail, int repeat,
                      const std::function<bool()>& stop) {
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, 0);
  if (rate <= 0) {
    if (detail) *detail = "espeak_Initialize";
    return SpeakResult::EngineError;
  }
  std::vector<short> samples;
  g_samples = &samples;
  espeak_SetSynthCallback(Collect);
  if (espeak_SetVoiceByName(voice.female ? "ja+f2" : "ja+m3") != EE_OK && espeak_SetVoiceByName("ja") != EE_OK)
    espeak_SetVoiceByName("default");
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  // Tone 4, volume 7 and speed 4 are the engine's normal voice.
  espeak_SetParameter(espeakPITCH, clamp(50 + (voice.tone - 4) * 10, 0, 99), 0);
  espeak_SetParameter(espeakVOLUME, clamp(voice.volume * 100 / 7, 0, 200), 0);
  espeak_SetParameter(espeakRATE, clamp(espeakRATE_NORMAL + (voice.speed - 4) * 30, espeakRATE_MINIMUM, espeakRATE_MAXIMUM), 0);
  const bool ok = utf8.empty() || (espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0,
                                                espeakCHARS_UTF8, nullptr, nullptr) == EE_OK &&
                                   espeak_Synchronize() == EE_OK);
  espeak_Terminate();
  g_samples = nullptr;
  if (!ok) {
    if (detail) *detail = "espeak_Synth";
    return SpeakResult::EngineError;
  }
  if (samples.empty()) return SpeakResult::Ok;
  if (repeat > 1) {
    const size_t one = samples.size();
    for (int i = 1; i < repeat; ++i) samples.insert(samples.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(one));
  }
  snd_pcm_t* pcm = nullptr;
  int r = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (r < 0) {
    if (detail) *detail = std::string("snd_pcm_open: ") + snd_strerror(r);
    return SpeakResult::AudioError;
  }
  r = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, static_cast<unsigned>(rate),
                         1, 500000);
  size_t done = 0;
  // A tenth of a second at a time when the reading may be stopped.
  const size_t stretch = stop ? static_cast<size_t>(rate) / 10 + 1 : samples.size();
  while (r >= 0 && done < samples.size()) {
    if (stop && stop()) {
      snd_pcm_drop(pcm);
      snd_pcm_close(pcm);
      return SpeakResult::Stopped;
    }
    snd_pcm_sframes_t w = snd_pcm_writei(pcm, samples.data() + done, std::min(stretch, samples.size() - done));
    if (w < 0) w = snd_pcm_recover(pcm, static_cast<int>(w), 1);
    if (w < 0) {
      r = static_cast<int>(w);
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (r >= 0) r = snd_pcm_drain(pcm);  // returns when the samples have been played
  snd_pcm_close(pcm);
  if (r < 0) {
    if (detail) *detail = std::string("snd_pcm: ") + snd_strerror(r);
    return SpeakResult::AudioError;
  }
  return SpeakResult::Ok;
}

ReadResult ReadTextFile(const std::string& path, std::string& utf8) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ReadResult::Missing;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return ReadResult::Missing;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  const size_t n = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
  const bool bad = std::ferror(f) != 0 || n != bytes.size();
  std::fclose(f);
  if (bad) return ReadResult::IoError;
  utf8 = korv::codec::TextFileToUtf8(bytes);
  return ReadResult::Ok;
}

std::string ApplyWords(std::string text, const std::vector<std::string>& notRead,
                       const std::vector<std::pair<std::string, std::string>>& changed) {
  auto replaceAll = [&text](const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) text.replace(pos, from.size(), to);
  };
  for (const std::string& w : notRead) replaceAll(w, "");
  for (const auto& [word, reading] : changed) replaceAll(word, reading);
  return text;
}

}  // namespace korv::speech
