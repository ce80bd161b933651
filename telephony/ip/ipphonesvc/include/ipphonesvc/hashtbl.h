// A small chained hash table with string keys: the scheduler's table of
// running call and message threads. No lock: one thread uses it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace korv::ipphone {

struct HashNode {
  std::string key;
  void* value = nullptr;
  HashNode* next = nullptr;
};

struct HashTbl {
  std::vector<HashNode*> buckets;
};

// The bucket of a key: h = h * 137 + c over the key's bytes taken as signed
// 8-bit values, unsigned 32-bit arithmetic, modulo the bucket count.
uint32_t HashTbl_Hash(const std::string& key, uint32_t buckets);

HashTbl* HashTbl_Create(int buckets);
void HashTbl_Free(HashTbl* t);
// Appends at the end of the key's bucket; the bucket index, -1 on failure.
int HashTbl_Add(HashTbl* t, const std::string& key, void* value);
void* HashTbl_Find(HashTbl* t, const std::string& key);
void* HashTbl_Remove(HashTbl* t, const std::string& key);
HashNode* HashTbl_BucketHead(HashTbl* t, int bucket);
bool HashTbl_BucketUsed(HashTbl* t, int bucket);
HashNode* HashTbl_NextNode(HashNode* n);
void* HashTbl_NodeValue(HashNode* n);

}  // namespace korv::ipphone
