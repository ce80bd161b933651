/* Hold and resume of single monitored files of the file monitor. The holds
 * live in <install>/service/restfile.dat, which filemonsvc reads for every
 * detection:
 *   [Restrict_File]  <mapped folder>/<name or *.*>=1
 * the key being the one filemonsvc forms from a MonFile%d path
 * (FileMonHoldKey). A resume removes the key. The file is replaced whole at
 * every change, under the lock of its in-memory INI object.
 * Every function returns non-zero on success (or held). */
#ifndef KORV_FILEHOLDLIB_H
#define KORV_FILEHOLDLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* name: a monitored file as FileMon.dat stores it. */
__attribute__((visibility("default"))) int isKORFilemonHold(const char* name);
/* names: comma text of monitored files; with all 1 (names empty or null),
 * every MonFile%d of the service copy of FileMon.dat. */
__attribute__((visibility("default"))) int KORFilemonHold(const char* names, int32_t all);
__attribute__((visibility("default"))) int KORFilemonRelease(const char* names, int32_t all);

#ifdef __cplusplus
}
#endif

#endif
