// Hash maps keyed by strings: 256 buckets chosen by an 8-bit table hash,
// new keys at the head of their chain, keys compared case-sensitively.
#include <array>
#include <cstdlib>
#include <cstring>

#include "clibutil/qu.h"
#include "marks.h"

// Stores void pointers under copied string keys in a chained hash table whose entries double as
// iteration handles. Set, Find and Remove go through Hash and Lookup to a single chain, while
// First and Next walk the buckets in index order. Marks identify live maps and entries and are
// overwritten just before a block is freed. The map owns its key copies but not the values, which
// it hands back untouched.
struct QU_STRMAP_ENTRY {
  uint32_t mark;
  char* key;
  void* value;
  QU_STRMAP_ENTRY* next;
  // Kept so that Next can go on at the following bucket without hashing the key again.
  unsigned bucket;
};

struct QU_STRMAP {
  uint32_t mark;
  QU_STRMAP_ENTRY* buckets[256];
  size_t count;
};

namespace {

// A fixed permutation of 0..255 (odd multiplier, so every value once).
constexpr std::array<unsigned char, 256> MakeTable() {
  std::array<unsigned char, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>((i * 167u + 91u) & 0xFF);
  return t;
}
constexpr std::array<unsigned char, 256> kPerm = MakeTable();

// Folds each byte into a running value: "A" (65) gives (65 * 167 + 91) & 0xFF = 194, and the empty
// key gives 0.
unsigned Hash(const char* key) {
  unsigned h = 0;
  for (auto p = reinterpret_cast<const unsigned char*>(key); *p; ++p) h = kPerm[*p ^ h];
  return h;
}

bool Valid(const QU_STRMAP* m) { return m && m->mark == clibutil::kMapMark; }

// On a hit, link receives the address of the pointer leading to the entry, either a bucket head or
// a predecessor's next, so Remove unlinks both with one assignment. On a miss it is left
// untouched.
QU_STRMAP_ENTRY* Lookup(const QU_STRMAP* m, const char* key, QU_STRMAP_ENTRY*** link) {
  unsigned b = Hash(key);
  QU_STRMAP_ENTRY** pp = const_cast<QU_STRMAP_ENTRY**>(&m->buckets[b]);
  for (; *pp; pp = &(*pp)->next) {
    if (std::strcmp((*pp)->key, key) == 0) {
      if (link) *link = pp;
      return *pp;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" {

QU_STRMAP* QU_StrMap_Create(void) {
  auto* m = static_cast<QU_STRMAP*>(std::calloc(1, sizeof(QU_STRMAP)));
  if (m) m->mark = clibutil::kMapMark;
  return m;
}

void QU_StrMap_Free(QU_STRMAP* map) {
  if (!Valid(map)) return;
  for (auto& head : map->buckets) {
    while (head) {
      QU_STRMAP_ENTRY* e = head;
      // Advance before the entry is freed, since its next pointer goes with it.
      head = e->next;
      e->mark = clibutil::kDeadMark;
      std::free(e->key);
      std::free(e);
    }
  }
  map->mark = clibutil::kDeadMark;
  std::free(map);
}

int QU_StrMap_Set(QU_STRMAP* map, const char* key, void* value) {
  if (!map || !key) return E_NULL_ARGS;
  if (!Valid(map)) return E_INVALID_ARGS;
  if (QU_STRMAP_ENTRY* e = Lookup(map, key, nullptr)) {
    // A repeated key changes only the value: count and position stay, and the old value is not
    // freed.
    e->value = value;
    return E_OK;
  }
  auto* e = static_cast<QU_STRMAP_ENTRY*>(std::calloc(1, sizeof(QU_STRMAP_ENTRY)));
  if (!e) return E_NOMEMORY;
  // The entry is linked in only once its key copy exists, so a failed allocation leaves the map as
  // it was.
  e->key = strdup(key);
  if (!e->key) {
    std::free(e);
    return E_NOMEMORY;
  }
  e->mark = clibutil::kMapEntryMark;
  e->value = value;
  e->bucket = Hash(key);
  e->next = map->buckets[e->bucket];
  map->buckets[e->bucket] = e;
  map->count++;
  return E_OK;
}

int QU_StrMap_Find(const QU_STRMAP* map, const char* key, void** value) {
  if (!map || !key) return E_NULL_ARGS;
  if (!Valid(map)) return E_INVALID_ARGS;
  QU_STRMAP_ENTRY* e = Lookup(map, key, nullptr);
  if (!e) return E_NOT_FOUND;
  if (value) *value = e->value;
  return E_OK;
}

int QU_StrMap_Remove(QU_STRMAP* map, const char* key) {
  if (!map || !key) return E_NULL_ARGS;
  if (!Valid(map)) return E_INVALID_ARGS;
  QU_STRMAP_ENTRY** link = nullptr;
  QU_STRMAP_ENTRY* e = Lookup(map, key, &link);
  if (!e) return E_NOT_FOUND;
  *link = e->next;
  e->mark = clibutil::kDeadMark;
  std::free(e->key);
  std::free(e);
  map->count--;
  return E_OK;
}

size_t QU_StrMap_GetCount(const QU_STRMAP* map) { return Valid(map) ? map->count : 0; }

QU_STRMAP_ENTRY* QU_StrMap_First(const QU_STRMAP* map) {
  if (!Valid(map)) return nullptr;
  for (auto* head : map->buckets)
    if (head) return head;
  return nullptr;
}

// Finishes the entry's chain, then looks for the next occupied bucket. A caller that removes
// entries while walking must fetch the next one first, because Remove frees the entry it holds.
QU_STRMAP_ENTRY* QU_StrMap_Next(const QU_STRMAP* map, const QU_STRMAP_ENTRY* entry) {
  if (!Valid(map) || !entry || entry->mark != clibutil::kMapEntryMark) return nullptr;
  if (entry->next) return entry->next;
  for (unsigned b = entry->bucket + 1; b < 256; ++b)
    if (map->buckets[b]) return map->buckets[b];
  return nullptr;
}

const char* QU_StrMap_GetKey(const QU_STRMAP_ENTRY* entry) {
  return entry && entry->mark == clibutil::kMapEntryMark ? entry->key : nullptr;
}

void* QU_StrMap_GetValue(const QU_STRMAP_ENTRY* entry) {
  return entry && entry->mark == clibutil::kMapEntryMark ? entry->value : nullptr;
}

}  // extern "C"
