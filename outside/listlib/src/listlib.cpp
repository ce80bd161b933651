/*
 * Keeps the items in a doubly linked list under one mutex, with the address of a node serving as
 * the opaque position. Adding or removing other items does not move a node, so a position holds
 * until it is removed itself or the list is destroyed.
 */
#include "listlib.h"

#include <mutex>
#include <new>

namespace {

struct Node {
  Node* prev = nullptr;
  Node* next = nullptr;
  void* item = nullptr;
};

}  // namespace

struct KorvList {
  std::mutex mu;
  Node* head = nullptr;
  Node* tail = nullptr;
  int count = 0;
};

extern "C" {

KorvList* ListInit(void) { return new (std::nothrow) KorvList; }

KorvListPos ListAddTail(KorvList* list, void* item) {
  if (!list) return nullptr;
  // Allocated before the lock is taken, so other threads do not wait on the allocator.
  Node* n = new (std::nothrow) Node;
  if (!n) return nullptr;
  n->item = item;
  std::lock_guard<std::mutex> g(list->mu);
  n->prev = list->tail;
  if (list->tail)
    list->tail->next = n;
  else
    list->head = n;
  list->tail = n;
  ++list->count;
  return n;
}

KorvListPos ListGetHead(KorvList* list) {
  if (!list) return nullptr;
  std::lock_guard<std::mutex> g(list->mu);
  return list->head;
}

void* ListGetNext(KorvList* list, KorvListPos* pos) {
  if (!list || !pos || !*pos) return nullptr;
  std::lock_guard<std::mutex> g(list->mu);
  Node* n = static_cast<Node*>(*pos);
  *pos = n->next;
  return n->item;
}

void* ListRemoveAt(KorvList* list, KorvListPos pos) {
  if (!list || !pos) return nullptr;
  Node* n = static_cast<Node*>(pos);
  {
    std::lock_guard<std::mutex> g(list->mu);
    // No prev means the node is the head, no next means it is the tail. For a single node both
    // ends become null.
    if (n->prev)
      n->prev->next = n->next;
    else
      list->head = n->next;
    if (n->next)
      n->next->prev = n->prev;
    else
      list->tail = n->prev;
    --list->count;
  }
  void* item = n->item;
  delete n;
  return item;
}

int ListGetCount(KorvList* list) {
  if (!list) return 0;
  std::lock_guard<std::mutex> g(list->mu);
  return list->count;
}

void ListDestory(KorvList* list, void (*freeItem)(void* item)) {
  if (!list) return;
  // Runs without the lock, so no other thread may still be using the list.
  for (Node* n = list->head; n;) {
    Node* next = n->next;
    if (freeItem) freeItem(n->item);
    delete n;
    n = next;
  }
  delete list;
}

}  // extern "C"
