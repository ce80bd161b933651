// The scheduler's named thread table.
#include "ipphonesvc/hashtbl.h"

#include <new>

namespace korv::ipphone {

uint32_t HashTbl_Hash(const std::string& key, uint32_t buckets) {
  uint32_t h = 0;
  for (char c : key) h = h * 137u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return buckets ? h % buckets : 0;
}

HashTbl* HashTbl_Create(int buckets) {
  if (buckets <= 0) return nullptr;
  auto* t = new (std::nothrow) HashTbl;
  if (!t) return nullptr;
  try {
    t->buckets.assign(static_cast<size_t>(buckets), nullptr);
  } catch (...) {
    delete t;
    return nullptr;
  }
  return t;
}

void HashTbl_Free(HashTbl* t) {
  if (!t) return;
  for (HashNode* n : t->buckets) {
    while (n) {
      HashNode* next = n->next;
      delete n;
      n = next;
    }
  }
  delete t;
}

int HashTbl_Add(HashTbl* t, const std::string& key, void* value) {
  if (!t) return -1;
  const uint32_t b = HashTbl_Hash(key, static_cast<uint32_t>(t->buckets.size()));
  auto* n = new (std::nothrow) HashNode;
  if (!n) return -1;
  n->key = key;
  n->value = value;
  HashNode** at = &t->buckets[b];
  while (*at) at = &(*at)->next;
  *at = n;
  return static_cast<int>(b);
}

void* HashTbl_Find(HashTbl* t, const std::string& key) {
  if (!t) return nullptr;
  for (HashNode* n = t->buckets[HashTbl_Hash(key, static_cast<uint32_t>(t->buckets.size()))]; n; n = n->next)
    if (n->key == key) return n->value;
  return nullptr;
}

void* HashTbl_Remove(HashTbl* t, const std::string& key) {
  if (!t) return nullptr;
  HashNode** at = &t->buckets[HashTbl_Hash(key, static_cast<uint32_t>(t->buckets.size()))];
  for (; *at; at = &(*at)->next) {
    if ((*at)->key != key) continue;
    HashNode* n = *at;
    *at = n->next;
    void* v = n->value;
    delete n;
    return v;
  }
  return nullptr;
}

HashNode* HashTbl_BucketHead(HashTbl* t, int bucket) {
  if (!t || bucket < 0 || static_cast<size_t>(bucket) >= t->buckets.size()) return nullptr;
  return t->buckets[static_cast<size_t>(bucket)];
}

bool HashTbl_BucketUsed(HashTbl* t, int bucket) { return HashTbl_BucketHead(t, bucket) != nullptr; }
HashNode* HashTbl_NextNode(HashNode* n) { return n ? n->next : nullptr; }
void* HashTbl_NodeValue(HashNode* n) { return n ? n->value : nullptr; }

}  // namespace korv::ipphone
