/* listlib: a list of caller-owned items, walked by position.
 *
 * Every entry takes the list's own lock, so that two threads may add and
 * remove items; a walk (ListGetHead, ListGetNext) that runs while another
 * thread removes the item at its position is the caller's to prevent.
 */
#ifndef KORV_LISTLIB_H
#define KORV_LISTLIB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KorvList KorvList;
typedef void* KorvListPos;

/* A new empty list, or null when memory runs out. */
KorvList* ListInit(void);
/* Appends item; its position, or null when memory runs out. */
KorvListPos ListAddTail(KorvList* list, void* item);
/* The position of the first item, null when the list is empty. */
KorvListPos ListGetHead(KorvList* list);
/* The item at *pos; *pos moves to the next position (null after the last). */
void* ListGetNext(KorvList* list, KorvListPos* pos);
/* Removes the position from the list and gives its item. */
void* ListRemoveAt(KorvList* list, KorvListPos pos);
/* The number of items. */
int ListGetCount(KorvList* list);
/* Frees the list; freeItem (may be null) is called for every item left. */
void ListDestory(KorvList* list, void (*freeItem)(void* item));

#ifdef __cplusplus
}
#endif

#endif /* KORV_LISTLIB_H */
