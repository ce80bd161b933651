/* cstrlib: a text cut at a separator character into a list of fields.
 * Entry 1 CStrSplit (text, separator): the list, or null when memory runs out
 *   or the text is null. Empty fields are kept ("a,,b" has three fields).
 * Entry 2 CStrGetItem (list, n): field n from 0 (owned by the list), or null
 *   when there is no such field.
 * Entry 3 CStrCount (list): the number of fields.
 * Entry 5 CStrFree (list): releases the list (null is fine). */
#ifndef KORV_CSTRLIB_H
#define KORV_CSTRLIB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CStrList CStrList;

CStrList* CStrSplit(const char* text, char separator);
const char* CStrGetItem(const CStrList* list, int n);
int CStrCount(const CStrList* list);
void CStrFree(CStrList* list);

#ifdef __cplusplus
}
#endif
#endif
