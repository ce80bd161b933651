/* inilib: reads INI files (the settings programs' definition and target
 * files) through the platform's profile reader: CP932 files, names without
 * regard to letter case, blanks around names and values dropped, a quoted
 * value loses its quotes, the first of duplicate sections and keys wins.
 *
 *   KvnIni_Create        a reader, or null (last error 1001)
 *   KvnIni_LoadFromFile  0; 1005 no such file; 1009 unreadable; 9001/9002
 *   KvnIni_GetIntEx      0; 1003 no such key; 1004 not a number
 *   KvnIni_GetStringEx   the value (owned by the reader, valid until the
 *                        next call on it), or null when the key is missing
 *   KvnIni_Free
 * Values are read from the file when asked (the settings program replaces
 * the file whole, so every read sees one whole version).
 */
#ifndef KORV_INILIB_H
#define KORV_INILIB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvnIni KvnIni;

KvnIni* KvnIni_Create(void);
int KvnIni_LoadFromFile(KvnIni* ini, const char* path);
int KvnIni_GetIntEx(KvnIni* ini, const char* section, const char* key, int* value);
const char* KvnIni_GetStringEx(KvnIni* ini, const char* section, const char* key);
void KvnIni_Free(KvnIni* ini);

#ifdef __cplusplus
}
#endif
#endif
