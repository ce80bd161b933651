/* wavplaylib (the library of the lampsend sound program): plays a WAV file.
 * Entry 1, under both of its callers' names (WavPlay_PlayFile for the mail
 * monitor, LampSend_PlayFile for the mail action library): file and flags
 * (0). Returns 0 when played, else 21 system error (no player program),
 * 40 no sound device, 41 playing failed, 42 file not found, 43 not a WAV
 * (RIFF/WAVE) file. Playing goes through aplay on the first ALSA playback
 * device; the call waits until the sound has been played. */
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

int WavPlay_PlayFile(const char* file, int flags);
int LampSend_PlayFile(const char* file, int flags);

#ifdef __cplusplus
}
#endif
#endif
