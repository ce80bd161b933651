/* voiceproclib: telephone voice processing over 8 kHz audio.
 *
 * - G.711 mu-law <-> 16-bit linear PCM (one sample per byte).
 * - A resampler between two rates (linear interpolation, state kept across
 *   calls, so a stream may be given in parts of any size).
 * - A WAV file writer (header sizes filled in at close).
 * - An in-band DTMF detector (Goertzel over the eight tone frequencies):
 *   a digit is reported once when its tone pair has lasted about 40 ms, and
 *   again only after a pause; the samples may be given in parts of any size.
 *
 * Results are codes of the shared table: 0 OK, 1001 no memory, 1002 output
 * buffer too small, 1009 file I/O, 9001 null argument, 9002 bad argument.
 */
#ifndef KORV_VOICEPROCLIB_H
#define KORV_VOICEPROCLIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- mu-law -------------------------------------------------------------- */

/* Decodes count bytes into 16-bit samples; bufferBytes is the size of pcm in bytes. */
int Korv_MuLawToPcm(const uint8_t* mulaw, int count, int16_t* pcm, int bufferBytes);
/* Encodes count samples; *outCount gets the bytes written (= count). */
int Korv_PcmToMuLaw(const int16_t* pcm, int count, uint8_t* mulaw, int* outCount);

/* ---- resampler ----------------------------------------------------------- */

typedef struct KorvResampler KorvResampler;
KorvResampler* Korv_Resample_Init(int inRate, int outRate);
/* The most samples one Process call over inCount input samples can give. */
int Korv_Resample_CalcMaxOutputCount(const KorvResampler* r, int inCount);
/* *outCount gets the samples written; out must hold CalcMaxOutputCount samples. */
int Korv_Resample_Process(KorvResampler* r, const int16_t* in, int count, int16_t* out, int* outCount);
void Korv_Resample_Term(KorvResampler* r);

/* ---- WAV files ----------------------------------------------------------- */

/* The format block of a WAV file (as stored in its "fmt " chunk). */
typedef struct KorvWaveFormat {
  uint16_t formatTag;      /* 1 PCM, 7 mu-law */
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t cbSize;         /* extra format bytes: none are written */
} KorvWaveFormat;

enum { KORV_WAVE_FORMAT_PCM = 1, KORV_WAVE_FORMAT_MULAW = 7 };

typedef struct KorvWaveFile KorvWaveFile;
/* Creates (or empties) the file and writes a header; null when the file
 * cannot be created or the format is null. */
KorvWaveFile* Korv_WaveFile_OpenWrite(const char* path, const KorvWaveFormat* format);
/* Appends sample bytes to the data chunk. */
int Korv_WaveFile_Write8(KorvWaveFile* file, const uint8_t* bytes, int count);
/* Fills in the sizes, syncs and closes; 0 or 1009. Null: 9001. */
int Korv_WaveFile_Close(KorvWaveFile* file);

/* ---- in-band DTMF -------------------------------------------------------- */

typedef struct KorvDtmf KorvDtmf;
/* Only 8000 samples per second is supported (null for any other rate). */
KorvDtmf* Korv_Dtmf_Init(int sampleRate);
/* Runs over the samples; *digitCount gets the digits found in this run. */
int Korv_Dtmf_Process(KorvDtmf* d, const int16_t* samples, int count, int* digitCount);
/* The digits of the last run as text (0-9 * # A-D), terminated; size >= 17 suffices. */
int Korv_Dtmf_GetResult(KorvDtmf* d, char* out, size_t size);
void Korv_Dtmf_Term(KorvDtmf* d);

#ifdef __cplusplus
}
#endif
#endif
