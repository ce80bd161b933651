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
 *   KvnIni_SetIntEx      0; 1006 a name or value that would break a line
 *   KvnIni_SetStringEx   the same; the text comes back from
 *                        KvnIni_GetStringEx byte for byte (quoted where the
 *                        reader would drop blanks or a pair of quotes)
 *   KvnIni_SaveToFile    0; 1007 the file could not be written (last error
 *                        errno). The object's values (those loaded and those
 *                        set) replace the file whole: a temporary file,
 *                        rename, under "KorvaneFileMutex<path>"
 *   KvnIni_Free
 * Values are read from the file when asked (the settings program replaces
 * the file whole, so every read sees one whole version); sets reach the
 * file, and so the reads, at KvnIni_SaveToFile.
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
int KvnIni_SetIntEx(KvnIni* ini, const char* section, const char* key, int value);
int KvnIni_SetStringEx(KvnIni* ini, const char* section, const char* key, const char* value);
int KvnIni_SaveToFile(KvnIni* ini, const char* path);
void KvnIni_Free(KvnIni* ini);

#ifdef __cplusplus
}
#endif
#endif
