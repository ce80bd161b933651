// The voice front of the IP telephone service over voicegenlib.
#include "voicemaker.h"

#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kobjlib.h"
#include "korv/codec.h"

namespace {

std::mutex g_mu;
bool g_ready[3] = {false, false, false};

int LangIndex(const char* code) {
  if (!code) return -1;
  if (std::strcmp(code, "ja") == 0) return KORV_MKV_LANG_JA;
  if (std::strcmp(code, "en") == 0) return KORV_MKV_LANG_EN;
  if (std::strcmp(code, "zh") == 0) return KORV_MKV_LANG_ZH;
  return -1;
}

bool ToGbk(const std::string& utf8, std::string& out) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in(utf8);
  out.assign(in.size() * 2 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return false;
  out.resize(out.size() - ol);
  return true;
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
  int r = 0;
  if (idx == KORV_MKV_LANG_JA) {
    r = KorvIPV_MakeVoiceEngineInit(2, &c, log);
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
  std::string text;
  bool converted = req->lLanguage == KORV_MKV_LANG_ZH
                       ? ToGbk(req->pInput, text)
                       : korv::codec::TryFromUtf8(req->pInput, korv::codec::Codepage::Cp932, text);
  if (!converted) {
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
    r = KorvIPV_MakeVoiceEngine(&v, &a, nullptr);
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
  return 1;
}

int KorvIPV_GetOptionB(KorvIPVOption* option) {
  if (!option) return 0;
  Defaults(*option);
  option->lLanguage = 1;
  return 1;
}

}  // extern "C"
