/* wavplaylib (the library of the lampsend sound program): plays a WAV file.
 * Entry 1, under both of its callers' names (WavPlay_PlayFile for the mail
 * monitor, LampSend_PlayFile for the mail action library and the agent):
 * file and flags (0). The call waits until the sound has been played on the
 * ALSA "default" playback device (what /etc/asound.conf or ~/.asoundrc make
 * of it), in the file's own sample format where the device takes it, else
 * as 16-bit samples. Result codes:
 *   0  played
 *   21 system error (no memory, the sound system cannot be set up)
 *   40 no sound device (the playback device cannot be opened)
 *   41 playing failed (the device refused the format or a write failed)
 *   42 file missing (or unreadable)
 *   43 not a WAV file (no RIFF/WAVE header, or its chunks cannot be read)
 *   44 stopped (WavPlay_PlayFileStop only) */
#ifndef KORV_WAVPLAYLIB_H
#define KORV_WAVPLAYLIB_H

#ifdef __cplusplus
extern "C" {
#endif

#define WAVPLAY_OK 0
#define WAVPLAY_E_SYSTEM 21
#define WAVPLAY_E_NODEVICE 40
#define WAVPLAY_E_PLAY 41
#define WAVPLAY_E_NOFILE 42
#define WAVPLAY_E_NOTWAV 43
#define WAVPLAY_STOPPED 44

int WavPlay_PlayFile(const char* file, int flags);
int LampSend_PlayFile(const char* file, int flags);
/* The same repeat times in a row on one open device (less than 1: once),
 * asking stop(ctx), when given, before every 4096 frames (a tenth of a
 * second at 44.1 kHz); nonzero drops what is left and gives WAVPLAY_STOPPED. */
int WavPlay_PlayFileStop(const char* file, int flags, int repeat, int (*stop)(void*), void* ctx);

/* Beep steps on the same device, one open device for a whole pattern:
 * WavPlay_ToneOpen gives a handle (0 with *rc set on failure); each step is
 * a sine tone of freqHz for ms milliseconds (16-bit mono at
 * WAVPLAY_TONE_RATE), or silence of that length when freqHz is 36 or less;
 * WavPlay_ToneClose plays out what is left and closes. Same result codes
 * (WAVPLAY_E_PLAY also for a negative length). */
#define WAVPLAY_TONE_RATE 22050
typedef void* WavPlayTone;
WavPlayTone WavPlay_ToneOpen(int* rc);
int WavPlay_ToneStep(WavPlayTone tone, int freqHz, int ms);
void WavPlay_ToneClose(WavPlayTone tone);

#ifdef __cplusplus
}
#endif
#endif
