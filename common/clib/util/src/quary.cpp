// Arrays of fixed-size items, copied in and out.
#include <cstdlib>
#include <cstring>

#include "clibutil/qu.h"
#include "marks.h"

// items is one malloc block of which the first count * itemSize bytes are in use. capacity is at
// least 64, grows by doubling and does not shrink when items are deleted.
struct QU_ARY {
  uint32_t mark;
  unsigned char* items;
  size_t capacity;  // bytes
  size_t count;
  size_t itemSize;
};

namespace {

bool Valid(const QU_ARY* a) { return a && a->mark == clibutil::kAryMark; }

// Room for one more item: doubles the buffer when it is full.
int Grow(QU_ARY* a) {
  if ((a->count + 1) * a->itemSize <= a->capacity) return E_OK;
  size_t cap = a->capacity;
  while ((a->count + 1) * a->itemSize > cap) {
    if (cap > SIZE_MAX / 2) return E_NOMEMORY;
    cap *= 2;
  }
  // The result goes to nb first: when realloc fails, the old block still exists and items must
  // keep pointing to it.
  auto* nb = static_cast<unsigned char*>(std::realloc(a->items, cap));
  if (!nb) return E_NOMEMORY;
  a->items = nb;
  a->capacity = cap;
  return E_OK;
}

}  // namespace

extern "C" {

QU_ARY* QU_Ary_Create(size_t itemSize, size_t sizeHint) {
  if (itemSize == 0) return nullptr;
  // sizeHint is in bytes, not items. The buffer holds at least one item and is rounded up by
  // doubling from 64: items of 24 bytes with a hint of 100 give 128 bytes, room for five.
  size_t want = itemSize > sizeHint ? itemSize : sizeHint;
  size_t cap = 64;
  while (cap < want) {
    if (cap > SIZE_MAX / 2) return nullptr;
    cap *= 2;
  }
  auto* a = static_cast<QU_ARY*>(std::calloc(1, sizeof(QU_ARY)));
  if (!a) return nullptr;
  a->items = static_cast<unsigned char*>(std::malloc(cap));
  if (!a->items) {
    std::free(a);
    return nullptr;
  }
  a->mark = clibutil::kAryMark;
  a->capacity = cap;
  a->itemSize = itemSize;
  return a;
}

void QU_Ary_Free(QU_ARY* ary) {
  if (!Valid(ary)) return;
  ary->mark = clibutil::kDeadMark;
  std::free(ary->items);
  std::free(ary);
}

// Only the count is reset; the buffer stays for reuse.
int QU_Ary_Clear(QU_ARY* ary) {
  if (!ary) return E_NULL_ARGS;
  if (!Valid(ary)) return E_INVALID_ARGS;
  ary->count = 0;
  return E_OK;
}

size_t QU_Ary_GetCount(const QU_ARY* ary) { return Valid(ary) ? ary->count : 0; }

int QU_Ary_GetAt(const QU_ARY* ary, size_t index, void* item) {
  if (!ary || !item) return E_NULL_ARGS;
  if (!Valid(ary) || index >= ary->count) return E_INVALID_ARGS;
  std::memcpy(item, ary->items + index * ary->itemSize, ary->itemSize);
  return E_OK;
}

int QU_Ary_SetAt(QU_ARY* ary, size_t index, const void* item) {
  if (!ary || !item) return E_NULL_ARGS;
  if (!Valid(ary) || index >= ary->count) return E_INVALID_ARGS;
  std::memcpy(ary->items + index * ary->itemSize, item, ary->itemSize);
  return E_OK;
}

int QU_Ary_Add(QU_ARY* ary, const void* item) {
  if (!ary) return E_NULL_ARGS;
  // For a bad handle the 0 is a mere placeholder: Insert checks the handle again and returns the
  // error.
  return QU_Ary_Insert(ary, Valid(ary) ? ary->count : 0, item);
}

int QU_Ary_Insert(QU_ARY* ary, size_t index, const void* item) {
  if (!ary || !item) return E_NULL_ARGS;
  // index == count is allowed and appends.
  if (!Valid(ary) || index > ary->count) return E_INVALID_ARGS;
  int rc = Grow(ary);
  if (rc != E_OK) return rc;
  const size_t sz = ary->itemSize;
  // The ranges overlap, so this must be memmove. Inserting at 1 of 3 items moves items 1 and 2 to
  // places 2 and 3.
  std::memmove(ary->items + (index + 1) * sz, ary->items + index * sz, (ary->count - index) * sz);
  std::memcpy(ary->items + index * sz, item, sz);
  ary->count++;
  return E_OK;
}

// index == count gives to = count + 1, which DeleteRange refuses. The largest size_t wraps to 0,
// which fails its from <= to check.
int QU_Ary_Delete(QU_ARY* ary, size_t index) { return QU_Ary_DeleteRange(ary, index, index + 1); }

// Deletes from up to but not including to; an empty range succeeds and changes nothing.
int QU_Ary_DeleteRange(QU_ARY* ary, size_t from, size_t to) {
  if (!ary) return E_NULL_ARGS;
  if (!Valid(ary) || !(from <= to && to <= ary->count)) return E_INVALID_ARGS;
  const size_t sz = ary->itemSize;
  std::memmove(ary->items + from * sz, ary->items + to * sz, (ary->count - to) * sz);
  ary->count -= to - from;
  return E_OK;
}

// Binary search: the items must already be in the order of compare, which gets the key first and
// the item second. Returns the index of a match, not necessarily the first among equals, -1 when
// absent, or the negated error code.
long QU_Ary_Search(const QU_ARY* ary, const void* key, QU_ARY_COMPARE compare) {
  if (!ary || !key || !compare) return -static_cast<long>(E_NULL_ARGS);
  if (!Valid(ary)) return -static_cast<long>(E_INVALID_ARGS);
  size_t lo = 0, hi = ary->count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const int c = compare(key, ary->items + mid * ary->itemSize);
    if (c == 0) return static_cast<long>(mid);
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return -1;
}

// The pointer goes into the buffer, so it is good only until an insert makes the buffer grow or
// the array is freed.
void* QU_Ary_GetPtr(const QU_ARY* ary, size_t index) {
  if (!Valid(ary) || index >= ary->count) return nullptr;
  return ary->items + index * ary->itemSize;
}

void* QU_Ary_GetBuffer(const QU_ARY* ary) { return Valid(ary) ? ary->items : nullptr; }

// Hands the item block to the caller, who must release it with free; the array object itself is
// gone afterwards.
void* QU_Ary_Detach(QU_ARY* ary, size_t* count) {
  if (!Valid(ary)) return nullptr;
  void* items = ary->items;
  if (count) *count = ary->count;
  ary->mark = clibutil::kDeadMark;
  std::free(ary);
  return items;
}

int QU_Ary_Sort(QU_ARY* ary, QU_ARY_COMPARE compare) {
  if (!ary || !compare) return E_NULL_ARGS;
  if (!Valid(ary)) return E_INVALID_ARGS;
  // qsort promises no order among items that compare equal.
  std::qsort(ary->items, ary->count, ary->itemSize, compare);
  return E_OK;
}

}  // extern "C"
