/* CSV reader positions, the two field writers with a fixed buffer, the
 * item lookup of a string map and the section-taking key delete, as the
 * operation status viewer's library names them.
 *
 * Buffers given with a size hold size + 1 bytes. */
#ifndef CLIBUTIL_QUSTATUS_H
#define CLIBUTIL_QUSTATUS_H

#include <stddef.h>

#include "clibutil/qu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the start of the text; the line and field counts stay. */
int QU_Csv_Rewind(QU_CSV* csv);
/* The line count + 1 and the field count + 1; 0 for a null reader. */
int QU_Csv_GetLineNumber(const QU_CSV* csv);
int QU_Csv_GetFieldNumber(const QU_CSV* csv);

/* The value up to its end or the first separator, stopping at CR or LF:
 * 0; 1004 at a double quote; 1002 when more than size bytes would be
 * written (the buffer then holds size bytes); 9001 null; 9002 size 0. */
int QU_Csv_FormatPlainField(const char* value, char separator, char* buffer, size_t size);
/* The value in double quotes, inner quotes doubled: 0; 1002 when that form
 * exceeds size bytes (the buffer is cut there); 9001 null; 9002 size 0. */
int QU_Csv_FormatQuotedField(const char* value, char* buffer, size_t size);

/* The item of a key: 0; 1003 when absent; 9001 for a null argument. */
int QU_StrMap_FindItem(const QU_STRMAP* map, const char* key, QU_STRMAP_ENTRY** item);
/* QU_Ini_DeleteKey under the name that says it takes the section. */
int QU_Ini_DeleteKeyEx(QU_INI* ini, const char* section, const char* key);

#ifdef __cplusplus
}
#endif
#endif
