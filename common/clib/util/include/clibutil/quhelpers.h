/* Helpers the device libraries share with other libraries and commands:
 * registry keys and string values, the platform handle of a mutex object,
 * and the line break an INI document writes.
 *
 * Registry keys are handles of this module: QU_Reg_OpenKey gives one, and
 * CloseRegKeyIfSet (also spelt CloseRegKeyIfOpen and QU_Reg_CloseKey) closes
 * it. The calling thread's last error (kobjlib
 * KorvGetLastError) gets the system-style result of an open or a read:
 * 0, 2 for a missing key or value, 5 when access is refused, 1 otherwise. */
#ifndef CLIBUTIL_QUHELPERS_H
#define CLIBUTIL_QUHELPERS_H

#include <stddef.h>
#include <stdint.h>

#include "clibutil/qu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QU_REGKEY QU_REGKEY;
/* The predefined roots. */
#define QU_HKEY_CURRENT_USER ((QU_REGKEY*)(uintptr_t)0x80000001u)
#define QU_HKEY_LOCAL_MACHINE ((QU_REGKEY*)(uintptr_t)0x80000002u)

/* Opens an existing subkey of a root for reading (allAccess: for writing
 * too); null when the root or the path is null or the key does not open. */
QU_REGKEY* QU_Reg_OpenKey(QU_REGKEY* root, const char* path, int allAccess);
/* Closes a key; nothing for null. */
void CloseRegKeyIfSet(QU_REGKEY* key);
void CloseRegKeyIfOpen(QU_REGKEY* key);
void QU_Reg_CloseKey(QU_REGKEY* key);
/* A string value (REG_SZ) into buffer, which holds size + 1 bytes: 0;
 * 9001 null key, name or buffer; 9002 size 0; 1002 when the stored value
 * (with its terminator) is larger than size; 1000 read failure. A missing
 * value or one of another type gives the default (1003 without one, 1002
 * when it is longer than size). */
int QU_Reg_GetString(QU_REGKEY* key, const char* name, const char* defaultText, char* buffer, size_t size);
/* As QU_Reg_GetString into a string object, without a size limit: 0; 9001
 * null key, name or object; 1003 missing without a default; 1000 read
 * failure; 1001 out of memory. The object is unchanged on a failure.
 * QU_Reg_GetStringEx is the same function. */
int QU_Reg_GetStringObject(QU_REGKEY* key, const char* name, const char* defaultText, QU_STR* out);
int QU_Reg_GetStringEx(QU_REGKEY* key, const char* name, const char* defaultText, QU_STR* out);
/* Writes a string or a DWORD value: 0, 9001, or 1000. */
int QU_Reg_SetString(QU_REGKEY* key, const char* name, const char* value);
int QU_Reg_SetDword(QU_REGKEY* key, const char* name, uint32_t value);
/* A DWORD value: 0, 1003 missing or of another type, 9001, 1000. */
int QU_Reg_GetDword(QU_REGKEY* key, const char* name, uint32_t* value);

/* The platform mutex behind a mutex object (owned by the object; do not
 * close it), or null for null or another kind of object. */
void* QU_Mtx_GetHandle(QU_MTX* mutex);

/* The line break the document writes: "\r", "\n" or "\r\n": 0; 9001 null
 * document or text; 9002 any other text (the document is unchanged). */
int QU_Ini_SetLineBreak(QU_INI* ini, const char* lineBreak);

#ifdef __cplusplus
}
#endif
#endif
