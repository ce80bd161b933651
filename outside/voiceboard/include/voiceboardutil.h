/* voiceboardutil: the voice board's user utility library, loaded by name as
 * "voiceboardutil.dll" from <system root>/system. */
#ifndef KORV_VOICEBOARDUTIL_H
#define KORV_VOICEBOARDUTIL_H
#ifdef __cplusplus
extern "C" {
#endif
/* The number of CT cards the board manager found (info may be null). */
int QueryCtCardInfo(void* info);
#ifdef __cplusplus
}
#endif
#endif
