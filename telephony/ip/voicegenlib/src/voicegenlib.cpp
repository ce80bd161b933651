// Voice generation: three export families over one espeak-ng engine,
// resampled and coded to mu-law by voiceproclib.
#include "korv/filemode.h"
#include "voicegenlib.h"

#include <espeak-ng/speak_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "voicecommon.h"
#include "voiceproclib.h"

namespace {

// Turns a request's text into mu-law voice and hands it over as a WAV file, a headerless file or a
// memory buffer. Each of the three families must be initialised before it can speak; that reads
// the stored settings and starts the shared engine if it is not yet running. A voice call derives
// voice, speed, pitch, volume and output rate, then Make checks the input, converts the text to
// UTF-8, synthesises, resamples, codes and delivers. g_state guards the families and slots,
// g_engine the engine calls; where both are held, g_state is taken first, and keeping that order
// avoids a deadlock.
constexpr int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
constexpr int kSlots = 512;

// The engine is one per process and not reentrant: one synthesis at a time.
std::mutex g_engine;
// Counts the loaded families. At zero the engine still stays up, so a later initialisation finds
// it ready.
int g_engineUsers = 0;
// Samples per second as espeak_Initialize reported them; 0 means the engine has not been started.
int g_engineRate = 0;

struct Family {
  bool loaded = false;
  bool useOption = true;  // VS_UseOption: the engine's own options instead of the block's
  int speaker = 0;
  std::string languages;  // voices opened (International)
};
std::mutex g_state;
Family g_vc, g_int, g_vt;
bool g_slots[kSlots];

struct Settings {
  bool present = false;
  std::string vcDll, vcNeoDll, intDll, vtDll, vtPath;
  uint32_t speaker = 0, lightVer = 0, useOption = 1, workBuf = 0;
};

Settings ReadSettings() {
  Settings s;
  std::unique_ptr<korv::reg::Key> k;
  // Any failure to open the key leaves present false, which Init reports as cause 2 before it
  // touches the engine.
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\MakeVoice", k) !=
      korv::reg::Status::Ok)
    return s;
  s.present = true;
  k->GetString("$Voice_VoxCellarDLL", s.vcDll);
  k->GetString("$Voice_VoxCellarNeoDLL", s.vcNeoDll);
  k->GetString("$Voice_VoxCellarIntDLL", s.intDll);
  k->GetString("$Voice_VoiceTextDLL", s.vtDll);
  // The speech settings window stores the VS_ names; VC_ is the older
  // spelling, read when a VS_ value is missing.
  auto str = [&k](const char* name, std::string& out) {
    if (k->GetString(std::string("VS_") + name, out) != korv::reg::Status::Ok) k->GetString(std::string("VC_") + name, out);
  };
  auto dw = [&k](const char* name, uint32_t& out) {
    if (k->GetDword(std::string("VS_") + name, out) != korv::reg::Status::Ok) k->GetDword(std::string("VC_") + name, out);
  };
  str("EnginePATH", s.vtPath);
  dw("SpeakerName", s.speaker);
  dw("UseLightVer", s.lightVer);
  dw("UseOption", s.useOption);
  k->GetDword("VC_WorkBuffSize", s.workBuf);
  return s;
}

int SynthCallback(short* wav, int n, espeak_EVENT* events) {
  // The engine passes the samples in pieces, and a null wav marks the end of the synthesis.
  // user_data is the vector that Synthesize gave to espeak_Synth, so each piece is appended to
  // that call's own output.
  if (wav && n > 0 && events && events->user_data) {
    auto* out = static_cast<std::vector<int16_t>*>(events->user_data);
    out->insert(out->end(), wav, wav + n);
  }
  // Zero tells the engine to go on; 1 would abort the synthesis.
  return 0;
}

// Starts the engine once per process: espeak-ng does not start again after
// espeak_Terminate, so the families only count their use of it.
bool EngineUp() {
  std::lock_guard<std::mutex> lk(g_engine);
  if (g_engineRate == 0) {
    // In this mode the samples go to the callback instead of a sound device, and espeak_Synth
    // returns only when the text is done. The result is the sample rate, or a negative value on
    // failure.
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, 0);
    // g_engineRate stays 0 here, so the next initialisation tries to start the engine again.
    if (rate <= 0) return false;
    g_engineRate = rate;
    espeak_SetSynthCallback(SynthCallback);
  }
  ++g_engineUsers;
  return true;
}

void EngineDown() {
  std::lock_guard<std::mutex> lk(g_engine);
  if (g_engineUsers > 0) --g_engineUsers;
}

bool VoiceExists(const char* name) {
  std::lock_guard<std::mutex> lk(g_engine);
  espeak_VOICE wanted{};
  wanted.languages = name;
  // The list ends with a null pointer, so a null first entry means no voice matched. It belongs to
  // the engine, which is why it is read under the lock.
  const espeak_VOICE** list = espeak_ListVoices(&wanted);
  return list && list[0];
}

// The request's text (CP932, or GBK for Chinese) exactly, or empty.
std::string Convert(const char* text, const char* from) {
  const auto cp = std::strcmp(from, "GBK") == 0 ? korv::codec::Codepage::Gbk : korv::codec::Codepage::Cp932;
  std::string out;
  // A failed conversion and an empty text both come back empty; Make tells them apart by the first
  // byte of the input.
  return korv::codec::TryToUtf8(text, cp, out) ? out : std::string();
}

struct Prosody {
  int rate = espeakRATE_NORMAL, pitch = 50, volume = 100;
};

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Speaks the text (UTF-8) in the voice; 16-bit samples at the engine's rate.
bool Synthesize(const std::string& utf8, const char* voice, const Prosody& p, std::vector<int16_t>& out) {
  std::lock_guard<std::mutex> lk(g_engine);
  if (espeak_SetVoiceByName(voice) != EE_OK) {
    // A voice variant the engine lacks: the language's own voice.
    const std::string base(voice, std::strcspn(voice, "+"));
    if (base == voice || espeak_SetVoiceByName(base.c_str()) != EE_OK) return false;
  }
  // The engine keeps its parameters between calls, so all three are set each time, or one family
  // would speak with another's values. The final 0 makes them absolute, not relative.
  espeak_SetParameter(espeakRATE, p.rate, 0);
  espeak_SetParameter(espeakPITCH, p.pitch, 0);
  espeak_SetParameter(espeakVOLUME, p.volume, 0);
  // The size includes the terminating zero. The address of out travels as user_data to
  // SynthCallback, so the vector must live until the synthesis has ended.
  if (espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &out) != EE_OK)
    return false;
  return espeak_Synchronize() == EE_OK;
}

// The samples at the output rate, coded to mu-law.
int Code(const std::vector<int16_t>& pcm, int inRate, int outRate, std::vector<uint8_t>& mulaw) {
  std::vector<int16_t> res;
  if (inRate != outRate) {
    KorvResampler* r = Korv_Resample_Init(inRate, outRate);
    // Each stage adds its code to its own base, so the last error shows where the work failed:
    // 0x26000000 for resampling, 0x27000000 for coding.
    if (!r) return 0x26000000 + 1001;
    res.resize(static_cast<size_t>(Korv_Resample_CalcMaxOutputCount(r, static_cast<int>(pcm.size()))) + 1);
    int n = 0;
    // Without samples the resampler is not run and n stays 0, so an empty text ends as a voice of
    // length zero and not as an error.
    int rc = pcm.empty() ? 0 : Korv_Resample_Process(r, pcm.data(), static_cast<int>(pcm.size()), res.data(), &n);
    // Released before rc is looked at, so the failure path does not leak it.
    Korv_Resample_Term(r);
    if (rc != 0) return 0x26000000 + rc;
    res.resize(static_cast<size_t>(n));
  } else {
    res = pcm;
  }
  mulaw.resize(res.size());
  int n = 0;
  if (!res.empty()) {
    int rc = Korv_PcmToMuLaw(res.data(), static_cast<int>(res.size()), mulaw.data(), &n);
    if (rc != 0) return 0x27000000 + rc;
  }
  return 0;
}

// Writes or hands over the coded voice; removes a partly written file.
int Deliver(KorvIPVRequest* req, const std::vector<uint8_t>& mulaw, int rate) {
  if (req->dwOutputDataType == 2) {
    // Allocated with calloc because the caller releases it with free(). At least one byte is asked
    // for, since calloc may return null for size 0, which would pass for lack of memory.
    void* buf = std::calloc(mulaw.size() ? mulaw.size() : 1, 1);
    if (!buf) return ENOMEM;
    if (!mulaw.empty()) std::memcpy(buf, mulaw.data(), mulaw.size());
    req->pOutputData = buf;
    req->dwOutputDataLength = static_cast<uint32_t>(mulaw.size());
    return 0;
  }
  const char* path = static_cast<const char*>(req->pOutputData);
  if (req->dwOutputDataType == 0) {
    // The rate stands twice because one channel of one byte per sample makes bytes per second
    // equal to samples per second, 8000 and 8000 by default.
    KorvWaveFormat fmt{KORV_WAVE_FORMAT_MULAW, 1, static_cast<uint32_t>(rate), static_cast<uint32_t>(rate), 1, 8, 0};
    KorvWaveFile* w = Korv_WaveFile_OpenWrite(path, &fmt);
    // EIO stands in when errno is 0, because a 0 from here would mean success to Make.
    if (!w) return errno ? errno : EIO;
    int rc = mulaw.empty() ? 0 : Korv_WaveFile_Write8(w, mulaw.data(), static_cast<int>(mulaw.size()));
    // Closed even after a failed write, and its own result counts too: a file that did not close
    // properly is removed.
    int rc2 = Korv_WaveFile_Close(w);
    if (rc != 0 || rc2 != 0) {
      std::filesystem::remove(path);
      // Subtracting turns a negative code into an offset above the base: -2 gives 0x28000002.
      return 0x28000000 - (rc ? rc : rc2);
    }
    return 0;
  }
  FILE* f = korv::files::OpenStream(path, korv::files::Kind::File, "wb");
  if (!f) return errno ? errno : EIO;
  const bool ok = std::fwrite(mulaw.data(), 1, mulaw.size(), f) == mulaw.size();
  // fclose writes out what is still buffered, so a full disk may show only here. It is a separate
  // step so that the file is closed after a failed write as well.
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    std::filesystem::remove(path);
    return EIO;
  }
  return 0;
}

// Input type 0 passes here and is refused later in Make with a log line of its own. Kind 2 needs
// no pOutputData, since Deliver fills that field in.
bool RequestOk(const KorvIPVRequest* req) {
  return req->dwInputDataType <= 1 && req->pInputData && req->dwOutputDataType <= 2 &&
         (req->dwOutputDataType == 2 || req->pOutputData);
}

bool In(int v, int lo, int hi) { return v >= lo && v <= hi; }

// One field out of range refuses the whole block. A zero-filled block fails, as the two onsetsu
// limits start at 6 and lEchoDelay at 1; lReadEnglishExpression takes 0, 1, 3 and 4 but not 2.
bool VcOptionOk(const KorvIPVOption* o) {
  auto bit = [](int v) { return v == 0 || v == 1; };
  return bit(o->lChoonConvertType) && bit(o->lNasalConvertType) && bit(o->lUnvoicingConverType) &&
         bit(o->lUnvoicingPhraseConverType) && bit(o->lReadSymbolType) && In(o->lMaxPhraseOnsetsuNum, 6, 1000) &&
         In(o->lMaxAccentOnsetsuNum, 6, 1000) && bit(o->lReadNumberExpression) &&
         (In(o->lReadEnglishExpression, 0, 1) || In(o->lReadEnglishExpression, 3, 4)) &&
         In(o->lMiniEnglishChrNum, 0, 1000) && In(o->lReadTimeExpression, 0, 2) && In(o->lReadDateExpression, 0, 2) &&
         bit(o->lReadEDateExpression) && bit(o->lReadDayWExpression) && In(o->lReadTelExpression, 0, 2) &&
         bit(o->lEnableFurigana) && bit(o->lEnableFurigana2) && In(o->lEndPauseLength, 0, 10000) &&
         In(o->lSpeed, 0, 9) && In(o->lAccentAmp, 0, 9) && In(o->lIntnation, 0, 9) && In(o->lPitch, 0, 9) &&
         In(o->lVolume, 0, 9) && In(o->lPause, 0, 9) && bit(o->lEcho) && In(o->lEchoDelay, 1, 190) &&
         In(o->lEchoRation, 0, 100) && In(o->lSamplingRate, 0, 6);
}

bool IntOptionOk(const KorvIPVOption* o) {
  return In(o->lEndPause, 0, 9) && In(o->lSpeed, 0, 9) && In(o->lPitch, 0, 9) && In(o->lVolume, 0, 9) &&
         In(o->lPause, 0, 9) && In(o->lRapidSpeechRatio, 50, 300) && In(o->lSamplingRate, 0, 6);
}

// Here -1 means that the default stays. lSamplingRate is not checked because every value has a
// meaning: 0 or not 0.
bool VtOptionOk(const KorvIPVOption* o) {
  auto or1 = [](int v, int lo, int hi) { return v == -1 || In(v, lo, hi); };
  return or1(o->lSpeed, 50, 400) && or1(o->lPitch, 50, 200) && or1(o->lVolume, 0, 500) && or1(o->lPause, 0, 65535);
}

// Levels 0 to 9 around 5 as the engine's rate, pitch and volume.
Prosody LevelProsody(const KorvIPVOption* o, bool apply, int rapidRatio = 100) {
  Prosody p;
  if (!apply) return p;
  // Level 5 gives the normal 175 words a minute and each level 25 more or less. Level 0 works out
  // at 50 and is raised to the minimum of 80; level 9 with a ratio of 300 gives 825 and is cut to
  // 450.
  p.rate = Clamp((espeakRATE_NORMAL + (o->lSpeed - 5) * 25) * rapidRatio / 100, espeakRATE_MINIMUM, espeakRATE_MAXIMUM);
  // Levels 0 to 9 give a pitch of 0 to 90 and a volume of 0 to 180. The exports compute this
  // before Make checks the block, so the clamps also meet levels outside that range.
  p.pitch = Clamp(50 + (o->lPitch - 5) * 10, 0, 99);
  p.volume = Clamp(100 + (o->lVolume - 5) * 20, 0, 200);
  return p;
}

int Make(const char* tag, Family& fam, const char* notLoaded, KorvIPVRequest* req, const KorvIPVOption* opt,
         KorvLogHandle log, bool (*optionOk)(const KorvIPVOption*), const char* voice, const char* charset,
         const Prosody& prosody, int rate) {
  {
    // The lock covers only this check and not the synthesis, so other families can start or stop
    // meanwhile. A Term in between does no harm to the running call, as it never shuts the engine
    // down.
    std::lock_guard<std::mutex> lk(g_state);
    if (!fam.loaded) {
      KorvIPV_Log_PutF(log, "%s Error : %s Not Load", tag, notLoaded);
      KorvSetLastError(KORVIPV_E_NOT_LOADED);
      return 0;
    }
  }
  if (!req) {
    KorvIPV_Log_PutF(log, "%s Error : pInfo = NULL", tag);
    KorvSetLastError(KORVIPV_E_BAD_REQUEST);
    return 0;
  }
  if (!opt) {
    KorvIPV_Log_PutF(log, "%s Error : pOpt = NULL", tag);
    KorvSetLastError(KORVIPV_E_BAD_OPTION);
    return 0;
  }
  if (!RequestOk(req)) {
    KorvIPV_Log_PutF(log, "%s Error : pInfo Invalid", tag);
    KorvSetLastError(KORVIPV_E_BAD_REQUEST);
    return 0;
  }
  if (!optionOk(opt)) {
    KorvIPV_Log_PutF(log, "%s Error : pOpt Invalid", tag);
    KorvSetLastError(KORVIPV_E_BAD_OPTION);
    return 0;
  }
  if (req->dwInputDataType != 1) {
    KorvIPV_Log_PutF(log, "%s Error : dwInputDataType Invalid", tag);
    KorvSetLastError(KORVIPV_E_BAD_REQUEST);
    return 0;
  }
  const std::string text = Convert(req->pInputData, charset);
  // Only a non-empty input that converts to nothing is an error; an empty text goes on and yields
  // an empty voice.
  if (text.empty() && *req->pInputData) {
    KorvSetLastError(KORVIPV_E_TEXT_CONVERT);
    return 0;
  }
  std::vector<int16_t> pcm;
  if (!Synthesize(text, voice, prosody, pcm)) {
    KorvIPV_Log_PutF(log, "%s : TextToPcm Error RTNCODE=%d", tag, -1);
    KorvSetLastError(0x2A000000 - 1);
    return 0;
  }
  std::vector<uint8_t> mulaw;
  // A loaded family implies a started engine, so g_engineRate is set by now and does not change
  // again.
  if (int rc = Code(pcm, g_engineRate, rate, mulaw); rc != 0) {
    KorvSetLastError(static_cast<uint32_t>(rc));
    return 0;
  }
  if (int rc = Deliver(req, mulaw, rate); rc != 0) {
    KorvIPV_Log_PutF(log, "%s Error : output failed (code=%d)", tag, rc);
    KorvSetLastError(static_cast<uint32_t>(rc));
    return 0;
  }
  // Clears what an earlier failure left, so the last error is 0 after a success.
  KorvSetLastError(0);
  return 1;
}

int Init(const char* tag, Family& fam, int* cause, KorvLogHandle log, const char* voice, int speaker) {
  std::lock_guard<std::mutex> lk(g_state);
  // A second initialisation fails with cause 1000 and adds no use, so one Term is enough to unload
  // the family.
  if (fam.loaded) {
    KorvIPV_Log_PutF(log, "%s Error : hDll_vct Not NULL", tag);
    if (cause) *cause = 1000;
    return 0;
  }
  Settings s = ReadSettings();
  if (!s.present) {
    KorvIPV_Log_PutF(log, "%s : settings of the voice engine not found", tag);
    if (cause) *cause = 2;
    return 0;
  }
  if (!EngineUp()) {
    KorvIPV_Log_PutF(log, "%s : LoadLibrary(Win32API) Error [ErrorCode=%d],LoadFile=VC.DLL", tag, errno);
    if (cause) *cause = 2;
    return 0;
  }
  if (voice && !VoiceExists(voice)) {
    KorvIPV_Log_PutF(log, "%s : Speaker not found (VoiceData not installed)", tag);
    // Gives back the use that EngineUp counted, as the family stays unloaded and its Term would
    // not do it.
    EngineDown();
    if (cause) *cause = 2;
    return 0;
  }
  fam.loaded = true;
  fam.useOption = s.useOption != 0;
  // Only the sign of the speaker argument matters: negative means that the family ignores the
  // stored one. The light edition adds 5, so stored speaker 3 becomes 8.
  fam.speaker = speaker >= 0 ? static_cast<int>(s.speaker + (s.lightVer == 1 ? 5 : 0)) : 0;
  if (cause) *cause = 0;
  return 1;
}

int Term(Family& fam) {
  std::lock_guard<std::mutex> lk(g_state);
  // Terminating a family that is not loaded succeeds without lowering the count a second time.
  if (!fam.loaded) return 1;
  fam.loaded = false;
  fam.languages.clear();
  EngineDown();
  return 1;
}

}  // namespace

extern "C" {

int KorvIPV_MakeVoiceEngineInit(int engineKind, int* cause, KorvLogHandle log) {
  (void)engineKind;  // standard or Neo edition: one engine here
  return Init("KorvIPV_MakeVoiceEngineInit", g_vc, cause, log, "ja", 0);
}

int KorvIPV_MakeVoiceEngineTerm(KorvLogHandle) { return Term(g_vc); }

int KorvIPV_MakeVoiceEngine(KorvIPVRequest* req, const KorvIPVOption* opt, KorvLogHandle log) {
  // With the engine's own options in force, the block's speed, pitch and volume are ignored, but
  // the block is still checked and its sampling rate still used.
  const bool apply = !g_vc.useOption;
  // The range test keeps the index inside kRates; a block with a bad index gets 8000 here and is
  // then refused by Make. Index 3 gives 22050.
  const int rate = opt && In(opt->lSamplingRate, 0, 6) ? kRates[opt->lSamplingRate] : 8000;
  // The stored speaker (女性１ to 男性２, the light edition 5 further on) as the engine's voice variant.
  static const char* const kSpeakers[] = {"ja+f1", "ja+f2", "ja+f3", "ja+m1", "ja+m2"};
  int speaker = 0;
  {
    std::lock_guard<std::mutex> lk(g_state);
    speaker = g_vc.speaker;
  }
  // The remainder brings the light edition back to the same five voices: 8 becomes 3, "ja+m1".
  // Adding 5 keeps the index valid for a negative number: -1 becomes 4.
  return Make("KorvIPV_MakeVoiceEngine", g_vc, "vct.dll", req, opt, log, VcOptionOk, kSpeakers[(speaker % 5 + 5) % 5],
              "CP932", opt ? LevelProsody(opt, apply) : Prosody(), rate);
}

int KorvIPV_MakeVoiceEngineInitInt(const char* language, int* cause, KorvLogHandle log) {
  const char* tag = "KorvIPV_MakeVoiceEngineInitInt";
  if (!language || (std::strcmp(language, "ja") && std::strcmp(language, "en") && std::strcmp(language, "zh"))) {
    if (cause) *cause = 1000;
    return 0;
  }
  const char* voice = std::strcmp(language, "en") == 0 ? "en" : "cmn";
  {
    std::lock_guard<std::mutex> lk(g_state);
    // Init would refuse a loaded family with cause 1000, so a further language is only checked and
    // noted here. It counts no new engine use, and one Term closes all languages.
    if (g_int.loaded) {
      // One more language of the running engine.
      if (!VoiceExists(voice)) {
        if (cause) *cause = 2;
        return 0;
      }
      g_int.languages += voice;
      if (cause) *cause = 0;
      return 1;
    }
  }
  // The block above has released g_state by now; Init locks it again, and a std::mutex must not be
  // locked twice by one thread.
  int r = Init(tag, g_int, cause, log, voice, -1);
  if (r) g_int.languages = voice;
  return r;
}

int KorvIPV_MakeVoiceEngineTermInt(KorvLogHandle) { return Term(g_int); }

int KorvIPV_MakeVoiceEngineInt(KorvIPVRequest* req, const KorvIPVOption* opt, KorvLogHandle log) {
  const bool english = opt && opt->lLanguage == 1;
  const bool apply = !g_int.useOption;
  const int rate = opt && In(opt->lSamplingRate, 0, 6) ? kRates[opt->lSamplingRate] : 8000;
  return Make("KorvIPV_MakeVoiceEngineInt", g_int, "vcgi.dll", req, opt, log, IntOptionOk, english ? "en" : "cmn",
              english ? "CP932" : "GBK", opt ? LevelProsody(opt, apply, opt->lRapidSpeechRatio) : Prosody(), rate);
}

int KorvIPV_MakeVoiceEngineInitVT(int* cause, KorvLogHandle log) {
  return Init("KorvIPV_MakeVoiceEngineInitVT", g_vt, cause, log, "ja", -1);
}

int KorvIPV_MakeVoiceEngineTermVT(KorvLogHandle) { return Term(g_vt); }

int KorvIPV_MakeVoiceEngineVT(KorvIPVRequest* req, const KorvIPVOption* opt, KorvLogHandle log) {
  const char* tag = "KorvIPV_MakeVoiceEngineVT";
  // A slot of the 512 for the duration of the call.
  int slot = -1;
  {
    std::lock_guard<std::mutex> lk(g_state);
    // Takes the first free slot. The slots limit how many calls may be under way, while g_engine
    // still lets only one of them synthesise at a time.
    for (int i = 0; i < kSlots && slot < 0; ++i)
      if (!g_slots[i]) {
        g_slots[i] = true;
        slot = i;
      }
  }
  if (slot < 0) {
    KorvIPV_Log_PutF(log, "%s Error : Thread Limit Over", tag);
    KorvSetLastError(KORVIPV_E_THREAD_LIMIT);
    return 0;
  }
  Prosody p;
  if (opt) {
    // Percent of the normal rate: 200 gives 350 and 400 gives 700, cut to 450. These values apply
    // whatever VS_UseOption says.
    if (opt->lSpeed != -1) p.rate = Clamp(espeakRATE_NORMAL * opt->lSpeed / 100, espeakRATE_MINIMUM, espeakRATE_MAXIMUM);
    // A pitch of 200 percent works out at 100 and is cut to 99. Volume is taken as it stands, and
    // anything above 200 becomes 200.
    if (opt->lPitch != -1) p.pitch = Clamp(50 * opt->lPitch / 100, 0, 99);
    if (opt->lVolume != -1) p.volume = Clamp(opt->lVolume, 0, 200);
  }
  // lSamplingRate 0 gives 8 kHz; any other value the engine's 11,025 Hz.
  const int rate = opt && opt->lSamplingRate != 0 ? 11025 : 8000;
  int r = Make(tag, g_vt, "vt_jpn.dll", req, opt, log, VtOptionOk, "ja", "CP932", p, rate);
  {
    std::lock_guard<std::mutex> lk(g_state);
    // Reached after success and after each refusal in Make, so the slot is free again for the next
    // call.
    g_slots[slot] = false;
  }
  if (!r) KorvIPV_Log_PutF(log, "%s Error End ", tag);
  return r;
}

}  // extern "C"
