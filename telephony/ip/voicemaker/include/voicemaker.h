/* voicemaker: the IP telephone service's front to the voice generation
 * library. Five entries, by ordinal:
 *   5 KorvIPV_MakeVoiceInit  starts speech for one language ("ja", "en", "zh")
 *   1 KorvIPV_MakeVoice      makes one voice (file or memory buffer)
 *   2 KorvIPV_FreeVoice      releases a memory voice
 *   3 KorvIPV_GetOptionA     the option block of the Japanese engine
 *   4 KorvIPV_GetOptionB     the option block of the English/Chinese engine
 *
 * The speech software is that of the speech settings window
 * (Setting\IPPhone\MakeVoice VS_EngineType): 0 none, so no language starts
 * (cause 2) and the service plays its standard recordings; 1 the folder
 * engine (voicegenlib's VT family), 2 VoxCellar, 3 VoxCellar Plus for
 * Japanese; English and Chinese speak through the International family
 * (espeak-ng voices "ja", "en", "cmn").
 * Texts come as UTF-8 and are converted to what the engine reads (CP932
 * for Japanese and English, code page 936 for Chinese); a character that
 * code page lacks is left out of the voice and counted (dwLeftOut), and
 * only a text with nothing the engine can read fails
 * (KORV_MKV_E_TEXT_CONVERT).
 *
 * Results: non-zero success, 0 failure; after a failed KorvIPV_MakeVoice
 * the thread's last error (KorvGetLastError of kobjlib) tells why. Every
 * entry may be called from several threads at once.
 */
#ifndef KORV_VOICEMAKER_H
#define KORV_VOICEMAKER_H

#include <stdint.h>

#include "logcore.h"
#include "voicegenlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Output kinds of a request. */
enum { KORV_MKV_OUT_WAV = 0, KORV_MKV_OUT_MULAW = 1, KORV_MKV_OUT_MEMORY = 2 };
/* Languages (index). */
enum { KORV_MKV_LANG_JA = 0, KORV_MKV_LANG_EN = 1, KORV_MKV_LANG_ZH = 2 };

/* One voice, fields in this order. */
typedef struct KorvMkvRequest {
  uint32_t dwInputKind;    /* 1 = text */
  uint32_t dwInputLength;  /* bytes of the text */
  const char* pInput;      /* the text, UTF-8, zero-terminated */
  uint32_t dwOutputKind;   /* KORV_MKV_OUT_* */
  uint32_t dwOutputLength; /* out: bytes of a memory voice */
  void* pOutput;           /* the file path (file kinds); out: the buffer (memory kind) */
  int32_t lLanguage;       /* KORV_MKV_LANG_* */
  uint32_t dwLeftOut;      /* out: characters the engine's code page lacks, left out */
} KorvMkvRequest;

/* Ordinal 5: non-zero when speech for the language is ready. On 0, *cause:
 * 2 the engine or its voice is not installed, 1000 any other failure (an
 * unknown language, already started). */
int KorvIPV_MakeVoiceInit(const char* language, int* cause, KorvLogHandle log);
/* Ordinal 1. The language must have been started. */
int KorvIPV_MakeVoice(KorvMkvRequest* request, const KorvIPVOption* optionA, const KorvIPVOption* optionB);
/* Ordinal 2: frees the buffer of a memory voice and clears it. */
void KorvIPV_FreeVoice(KorvMkvRequest* request);
/* Ordinals 3 and 4: the engines' options (8 kHz output) with the stored
 * reading rule: voice, pitch, volume, speed, intonation, the reading of
 * numbers, English, dates, times and weekdays, unvoiced vowels, and the
 * user dictionaries while "use" is on. The engine applies them unless
 * VS_UseOption asks for its own. */
int KorvIPV_GetOptionA(KorvIPVOption* option);
int KorvIPV_GetOptionB(KorvIPVOption* option);

/* Last errors of KorvIPV_MakeVoice besides those of voicegenlib. */
enum {
  KORV_MKV_E_BAD_REQUEST = 0x21000001,
  KORV_MKV_E_NOT_STARTED = 0x21000002,
  KORV_MKV_E_TEXT_CONVERT = 0x21000003
};

#ifdef __cplusplus
}
#endif
#endif
