/* strlistlib: lists of texts, kept in the order they were added.
 *
 * Korv_StringList_GetString(list, i) gives the i-th text;
 * Korv_StringList_NextString gives the text after the one given out last (the
 * first when none was given yet). Texts are copies owned by the list, valid
 * until it is deleted.
 */
#ifndef KORV_STRLISTLIB_H
#define KORV_STRLISTLIB_H

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

typedef struct KORV_STRINGLIST KORV_STRINGLIST;

/* A new empty list, or null when memory runs out. */
KORV_STRINGLIST* Korv_StringList(void);
void Delete_Korv_StringList(KORV_STRINGLIST* list);
/* Appends a copy of the text: non-zero on success, 0 for a null argument or lack of memory. */
int Korv_StringList_Add(KORV_STRINGLIST* list, const char* text);
int Korv_StringList_Count(const KORV_STRINGLIST* list);
/* The text at the index (null outside the list). */
const char* Korv_StringList_GetString(KORV_STRINGLIST* list, int index);
/* The text after the current one, null at the end. */
const char* Korv_StringList_NextString(KORV_STRINGLIST* list);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif /* KORV_STRLISTLIB_H */
