/* chainlib: chains of records that the caller allocates and frees.
 *
 * A chain is four words (first, last, cursor, stamp) owned by the caller; a
 * zeroed chain is empty and needs no creation call. Every change of a
 * chain's membership gives it a new stamp, never given to any chain before:
 * an index a caller keeps beside a chain is current while the stamp it was
 * made at is the chain's. An element is
 * any record whose first two pointer-sized words are reserved for the links
 * (KorvChainLink); the caller zeroes them when it makes the element and
 * never reads them afterwards. An element is in at most one chain at a time.
 * The library never allocates or frees, and takes no lock.
 *
 * Entries by number: 1 ChainAppend, 2 ChainInsertBefore, 3 ChainUnlink,
 * 4 ChainUnlinkStep, 5 ChainNext, 7 ChainFirst, 9 ChainCurrent, 10 ChainSeek.
 */
#ifndef KORV_CHAINLIB_H
#define KORV_CHAINLIB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KorvChainLink {
  struct KorvChainLink* next;
  struct KorvChainLink* prev;
} KorvChainLink;

typedef struct KorvChain {
  KorvChainLink* first;
  KorvChainLink* last;
  KorvChainLink* cursor;
  unsigned long stamp; /* 0 until the first change */
} KorvChain;

/* 1: the element becomes the last one. */
void ChainAppend(void* element, KorvChain* chain);
/* 2: links the element directly before the cursor's element; with no
 * cursor (walk ran off the end) the element is appended. */
void ChainInsertBefore(void* element, KorvChain* chain);
/* 3: the cursor's element leaves the chain; the cursor is cleared. */
void ChainUnlink(KorvChain* chain);
/* 4: the cursor's element leaves the chain; the cursor stands on the element
 * that followed it (null at the end). */
void ChainUnlinkStep(KorvChain* chain);
/* 5: moves the cursor on; the new cursor element or null. */
void* ChainNext(KorvChain* chain);
/* 7: cursor to the first element; it or null. */
void* ChainFirst(KorvChain* chain);
/* 9: the cursor's element or null. */
void* ChainCurrent(KorvChain* chain);
/* 10: sets the cursor to the element (which must be in this chain). */
void ChainSeek(void* element, KorvChain* chain);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* KORV_CHAINLIB_H */
