#include "chainlib.h"

#include <atomic>

namespace {

std::atomic<unsigned long> g_stamps{0};

void Restamp(KorvChain* chain) { chain->stamp = g_stamps.fetch_add(1, std::memory_order_relaxed) + 1; }

KorvChainLink* AsLink(void* element) { return static_cast<KorvChainLink*>(element); }

void Detach(KorvChain* chain, KorvChainLink* e) {
  Restamp(chain);
  if (e->prev)
    e->prev->next = e->next;
  else
    chain->first = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    chain->last = e->prev;
  e->next = nullptr;
  e->prev = nullptr;
}

}  // namespace

extern "C" void ChainAppend(void* element, KorvChain* chain) {
  if (!element || !chain) return;
  Restamp(chain);
  KorvChainLink* e = AsLink(element);
  e->next = nullptr;
  e->prev = chain->last;
  if (chain->last)
    chain->last->next = e;
  else
    chain->first = e;
  chain->last = e;
}

extern "C" void ChainInsertBefore(void* element, KorvChain* chain) {
  if (!element || !chain) return;
  KorvChainLink* at = chain->cursor;
  if (!at) {
    ChainAppend(element, chain);
    return;
  }
  Restamp(chain);
  KorvChainLink* e = AsLink(element);
  e->next = at;
  e->prev = at->prev;
  if (at->prev)
    at->prev->next = e;
  else
    chain->first = e;
  at->prev = e;
}

extern "C" void ChainUnlink(KorvChain* chain) {
  if (!chain || !chain->cursor) return;
  KorvChainLink* e = chain->cursor;
  chain->cursor = nullptr;
  Detach(chain, e);
}

extern "C" void ChainUnlinkStep(KorvChain* chain) {
  if (!chain || !chain->cursor) return;
  KorvChainLink* e = chain->cursor;
  chain->cursor = e->next;
  Detach(chain, e);
}

extern "C" void* ChainNext(KorvChain* chain) {
  if (!chain || !chain->cursor) return nullptr;
  chain->cursor = chain->cursor->next;
  return chain->cursor;
}

extern "C" void* ChainFirst(KorvChain* chain) {
  if (!chain) return nullptr;
  chain->cursor = chain->first;
  return chain->cursor;
}

extern "C" void* ChainCurrent(KorvChain* chain) { return chain ? chain->cursor : nullptr; }

extern "C" void ChainSeek(void* element, KorvChain* chain) {
  if (!chain) return;
  chain->cursor = AsLink(element);
}
