// The voice front of the IP telephone service over voicegenlib.
#include "voicemaker.h"


#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/registry.h"

namespace {

std::mutex g_mu;
bool g_ready[3] = {false, false, false};

// The speech software of the speech settings window (VS_EngineType): 0 none,
// 1 the one of the engine folder, 2 VoxCellar, 3 VoxCellar Plus. The build's
// engine stands behind each family.
enum Engine { kNoEngine = 0, kFolderEngine = 1, kVoxCellar = 2, kVoxCellarPlus = 3 };
int g_japanese = kVoxCellar;  // the family Japanese was started with

std::unique_ptr<korv::reg::Key> VoiceKey() {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\MakeVoice", k) !=
      korv::reg::Status::Ok)
    return nullptr;
  return k;
}

// A stored value, taken only when readable and in its range.
int Value(korv::reg::Key* k, const char* name, int lo, int hi, int def) {
  uint32_t v = 0;
  if (!k || k->GetDword(name, v) != korv::reg::Status::Ok || static_cast<int>(v) < lo || static_cast<int>(v) > hi)
    return def;
  return static_cast<int>(v);
}

int EngineType() {
  auto k = VoiceKey();
  uint32_t v = 0;
  if (!k || k->GetDword("VS_EngineType", v) != korv::reg::Status::Ok) return kNoEngine;
  return v >= kFolderEngine && v <= kVoxCellarPlus ? static_cast<int>(v) : kNoEngine;
}

int LangIndex(const char* code) {
  if (!code) return -1;
  if (std::strcmp(code, "ja") == 0) return KORV_MKV_LANG_JA;
  if (std::strcmp(code, "en") == 0) return KORV_MKV_LANG_EN;
  if (std::strcmp(code, "zh") == 0) return KORV_MKV_LANG_ZH;
  return -1;
}

// The Chinese engine's text: GBK exactly, or a refusal.
// The text in the code page its engine reads, each character the page
// lacks (and each byte that is no UTF-8) left out and counted: a voice
// without one character still tells the notice, a mark read aloud is noise.
std::string Readable(std::string_view utf8, korv::codec::Codepage page, uint32_t& left) {
  std::string out, piece;
  left = 0;
  size_t plain = 0;  // a run of ASCII, the same bytes in every page here
  auto flush = [&](size_t at) {
    out.append(utf8.substr(plain, at - plain));
  };
  size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
      continue;
    }
    flush(i);
    const size_t len = korv::codec::Utf8SequenceLength(utf8, i);
    if (len != 0 && korv::codec::TryFromUtf8(utf8.substr(i, len), page, piece)) out += piece;
    else ++left;
    i += len != 0 ? len : 1;
    plain = i;
  }
  flush(i);
  return out;
}

void Defaults(KorvIPVOption& o) {
  std::memset(&o, 0, sizeof o);
  o.lChoonConvertType = o.lNasalConvertType = o.lUnvoicingConverType = o.lUnvoicingPhraseConverType = 1;
  o.lMaxPhraseOnsetsuNum = 20;
  o.lMaxAccentOnsetsuNum = 16;
  o.lReadNumberExpression = 1;
  o.lReadEnglishExpression = 1;
  o.lMiniEnglishChrNum = 3;
  o.lReadTimeExpression = o.lReadDateExpression = 2;
  o.lReadEDateExpression = o.lReadDayWExpression = 1;
  o.lReadTelExpression = 2;
  o.lEnableFurigana = 1;
  o.lEndPauseLength = 600;
  o.lSpeed = o.lAccentAmp = o.lIntnation = o.lPitch = o.lVolume = o.lPause = 5;
  o.lEchoDelay = 20;
  o.lEchoRation = 70;
  o.lEndPause = 5;
  o.lRapidSpeechRatio = 100;
}

// The reading rule of the speech settings window into the option block:
// voice, pitch, volume, speed, intonation, how numbers, English words,
// dates, times and weekdays are read, unvoiced vowels, and the user
// dictionaries while they are switched on.
void StoredOptions(KorvIPVOption& o) {
  auto k = VoiceKey();
  if (!k) return;
  o.lSpeaker = Value(k.get(), "VS_SpeakerName", 0, 4, 0);
  o.lPitch = Value(k.get(), "VS_Pitch", 0, 9, 5);
  o.lVolume = Value(k.get(), "VS_Volume", 0, 9, 5);
  // Stored from the fast end (the window shows 9 minus it); the engine
  // reads 9 as the fastest.
  o.lSpeed = 9 - Value(k.get(), "VS_Speed", 0, 9, 5);
  o.lIntnation = Value(k.get(), "VS_Intonation", 0, 9, 5);
  o.lReadNumberExpression = Value(k.get(), "VS_ReadNumberType", 0, 1, 1);
  const int english = Value(k.get(), "VS_ReadEnglishType", 0, 3, 1);
  o.lReadEnglishExpression = english == 0 || english == 3 ? english : 1;
  o.lReadDateExpression = Value(k.get(), "VS_ReadDateType", 0, 2, 2);
  o.lReadTimeExpression = Value(k.get(), "VS_ReadTimeType", 0, 2, 2);
  o.lReadDayWExpression = Value(k.get(), "VS_ReadDayWType", 0, 1, 1);
  o.lUnvoicingConverType = Value(k.get(), "VS_UnVoicingType", 0, 1, 1);
  if (Value(k.get(), "VS_DictionaryUse", 0, 1, 0) == 1) {
    auto path = [&k](const char* name, char (&field)[521]) {
      std::string p;
      if (k->GetString(name, p) != korv::reg::Status::Ok || p.size() >= sizeof field) return;
      std::memcpy(field, p.data(), p.size());
      field[p.size()] = '\0';
    };
    path("VS_UerDictionaryPath", o.szUserDicJpn);
    path("VS_UerEnDictionaryPath", o.szUserDicEng);
    path("VS_UerZhDictionaryPath", o.szUserDicChn);
  }
}

// The folder engine reads speed and pitch in percent and volume in its own
// scale, 100 each at the middle level 5.
KorvIPVOption FolderEngineOptions(const KorvIPVOption& level) {
  KorvIPVOption o = level;
  o.lSpeed = 50 + 10 * level.lSpeed;
  o.lPitch = 50 + 10 * level.lPitch;
  o.lVolume = 20 * level.lVolume;
  o.lPause = -1;
  return o;
}

}  // namespace

extern "C" {

int KorvIPV_MakeVoiceInit(const char* language, int* cause, KorvLogHandle log) {
  int dummy = 0;
  int& c = cause ? *cause : dummy;
  const int idx = LangIndex(language);
  if (idx < 0) {
    c = 1000;
    return 0;
  }
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_ready[idx]) {
    c = 1000;
    return 0;
  }
  // "No speech software": no language speaks; the service plays its
  // standard recordings.
  const int engine = EngineType();
  if (engine == kNoEngine) {
    c = 2;
    return 0;
  }
  int r = 0;
  if (idx == KORV_MKV_LANG_JA) {
    if (engine == kFolderEngine) r = KorvIPV_MakeVoiceEngineInitVT(&c, log);
    else r = KorvIPV_MakeVoiceEngineInit(engine == kVoxCellarPlus ? 4 : 2, &c, log);
    if (r) g_japanese = engine;
  } else {
    r = KorvIPV_MakeVoiceEngineInitInt(language, &c, log);
  }
  if (r) {
    g_ready[idx] = true;
    c = 0;
  }
  return r ? 1 : 0;
}

int KorvIPV_MakeVoice(KorvMkvRequest* req, const KorvIPVOption* optionA, const KorvIPVOption* optionB) {
  if (!req || req->dwInputKind != 1 || !req->pInput || req->dwOutputKind > KORV_MKV_OUT_MEMORY ||
      req->lLanguage < 0 || req->lLanguage > 2 || (req->dwOutputKind != KORV_MKV_OUT_MEMORY && !req->pOutput)) {
    KorvSetLastError(KORV_MKV_E_BAD_REQUEST);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_ready[req->lLanguage]) {
      KorvSetLastError(KORV_MKV_E_NOT_STARTED);
      return 0;
    }
  }
  const std::string_view input(req->pInput);
  uint32_t left = 0;
  const std::string text = Readable(
      input, req->lLanguage == KORV_MKV_LANG_ZH ? korv::codec::Codepage::Gbk : korv::codec::Codepage::Cp932, left);
  req->dwLeftOut = left;
  // Nothing the engine could read: no voice rather than silence.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos && left != 0) {
    KorvSetLastError(KORV_MKV_E_TEXT_CONVERT);
    return 0;
  }
  KorvIPVRequest v{};
  v.dwInputDataType = 1;
  v.dwInputDataLength = static_cast<uint32_t>(text.size());
  v.pInputData = text.c_str();
  v.dwOutputDataType = req->dwOutputKind;
  v.pOutputData = req->dwOutputKind == KORV_MKV_OUT_MEMORY ? nullptr : req->pOutput;
  int r = 0;
  if (req->lLanguage == KORV_MKV_LANG_JA) {
    KorvIPVOption a;
    if (optionA) a = *optionA; else Defaults(a);
    int family = kVoxCellar;
    {
      std::lock_guard<std::mutex> lk(g_mu);
      family = g_japanese;
    }
    if (family == kFolderEngine) {
      a = FolderEngineOptions(a);
      r = KorvIPV_MakeVoiceEngineVT(&v, &a, nullptr);
    } else {
      r = KorvIPV_MakeVoiceEngine(&v, &a, nullptr);
    }
  } else {
    KorvIPVOption b;
    if (optionB) b = *optionB; else Defaults(b);
    b.lLanguage = req->lLanguage == KORV_MKV_LANG_EN ? 1 : 2;
    r = KorvIPV_MakeVoiceEngineInt(&v, &b, nullptr);
  }
  if (!r) return 0;
  if (req->dwOutputKind == KORV_MKV_OUT_MEMORY) {
    req->pOutput = v.pOutputData;
    req->dwOutputLength = v.dwOutputDataLength;
  }
  return 1;
}

void KorvIPV_FreeVoice(KorvMkvRequest* req) {
  if (!req || req->dwOutputKind != KORV_MKV_OUT_MEMORY) return;
  std::free(req->pOutput);
  req->pOutput = nullptr;
  req->dwOutputLength = 0;
}

int KorvIPV_GetOptionA(KorvIPVOption* option) {
  if (!option) return 0;
  Defaults(*option);
  StoredOptions(*option);
  return 1;
}

int KorvIPV_GetOptionB(KorvIPVOption* option) {
  if (!option) return 0;
  Defaults(*option);
  StoredOptions(*option);
  option->lLanguage = 1;
  return 1;
}

}  // extern "C"
