/* voicegenlib: telephone voice from text, in three export families that keep
 * their request and option blocks, causes and error ranges. All three speak
 * through espeak-ng (voices "ja", "en", "cmn"); the output is mu-law at the
 * rate the option block asks for (8 kHz by default) as a WAV file, a
 * headerless mu-law file or a memory buffer.
 *
 * Exports return non-zero for success and 0 for failure with the code as the
 * thread's last error (KorvGetLastError); initialisation reports a cause
 * instead: 2 the engine or its voice is not installed (settings missing, no
 * voice for the language), 1000 any other failure (already initialised,
 * unknown language code). A memory buffer is released with free().
 */
#ifndef KORV_VOICEGENLIB_H
#define KORV_VOICEGENLIB_H

#include <stdint.h>

#include "logcore.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

typedef struct KorvIPVRequest {
  uint32_t dwInputDataType;   /* 1 = text */
  uint32_t dwInputDataLength; /* not used */
  const char* pInputData;     /* Shift-JIS (ja), the system code page (en), code page 936 (zh) */
  uint32_t dwOutputDataType;  /* 0 WAV file, 1 headerless mu-law file, 2 memory buffer */
  uint32_t dwOutputDataLength;/* out for kind 2: bytes */
  void* pOutputData;          /* file name (kinds 0, 1); out buffer (kind 2) */
} KorvIPVRequest;

typedef struct KorvIPVOption {
  int32_t lReserved0;
  int32_t lSpeaker;
  char szUserDicJpn[521];
  char szUserDicEng[521];
  char szUserDicChn[521];
  int32_t lChoonConvertType;
  int32_t lNasalConvertType;
  int32_t lUnvoicingConverType;
  int32_t lUnvoicingPhraseConverType;
  int32_t lReadSymbolType;
  int32_t lMaxPhraseOnsetsuNum;
  int32_t lMaxAccentOnsetsuNum;
  int32_t lReadNumberExpression;
  int32_t lReadEnglishExpression;
  int32_t lMiniEnglishChrNum;
  int32_t lReadTimeExpression;
  int32_t lReadDateExpression;
  int32_t lReadEDateExpression;
  int32_t lReadDayWExpression;
  int32_t lReadTelExpression;
  int32_t lEnableFurigana;
  int32_t lEnableFurigana2;
  int32_t lReserved1;
  int32_t lEndPauseLength;
  int32_t lSpeed;
  int32_t lAccentAmp;
  int32_t lIntnation;
  int32_t lPitch;
  int32_t lVolume;
  int32_t lPause;
  int32_t lEcho;
  int32_t lEchoDelay;
  int32_t lEchoRation;
  int32_t lEndPause;
  int32_t lRapidSpeechRatio;
  int32_t lSamplingRate;
  int32_t lLanguage; /* International: 1 English, any other Chinese */
} KorvIPVOption;

/* Error codes left as the last error. */
enum {
  KORVIPV_E_BAD_REQUEST = 0x20000001,
  KORVIPV_E_BAD_OPTION = 0x20000002,
  KORVIPV_E_NOT_LOADED = 0x20000004,
  KORVIPV_E_TERM_MISSING = 0x20000005,
  KORVIPV_E_TEXT_CONVERT = 0x20000007,
  KORVIPV_E_NAME_CONVERT = 0x20000008,
  KORVIPV_E_THREAD_LIMIT = 0x2000000B
};

int KorvIPV_MakeVoiceEngineInit(int engineKind, int* cause, KorvLogHandle log);
int KorvIPV_MakeVoiceEngineTerm(KorvLogHandle log);
int KorvIPV_MakeVoiceEngine(KorvIPVRequest* req, const KorvIPVOption* opt, KorvLogHandle log);
int KorvIPV_MakeVoiceEngineInitInt(const char* language, int* cause, KorvLogHandle log);
int KorvIPV_MakeVoiceEngineTermInt(KorvLogHandle log);
int KorvIPV_MakeVoiceEngineInt(KorvIPVRequest* req, const KorvIPVOption* opt, KorvLogHandle log);
int KorvIPV_MakeVoiceEngineInitVT(int* cause, KorvLogHandle log);
int KorvIPV_MakeVoiceEngineTermVT(KorvLogHandle log);
int KorvIPV_MakeVoiceEngineVT(KorvIPVRequest* req, const KorvIPVOption* opt, KorvLogHandle log);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
