/*
 * Keeps the mail server addresses found per domain until their TTL runs out, in a list shared
 * under a named mutex. A lookup first clears expired records and emptied nodes from the whole
 * list, then copies the match out, so callers get no pointer into shared data. Adding goes through
 * CACHE_NODEADD, which also fills a worker's own unshared node and stamps the record with the
 * current clock. The functions on a single node take no lock; those on an existing list hold the
 * mutex while they work.
 */
#include "mailxfer/dnscache.h"

#include <mutex>

namespace korv::mxfer {

namespace {

std::mutex& ClockMutex() {
  static std::mutex m;
  return m;
}
std::function<uint32_t()>& Clock() {
  static std::function<uint32_t()> c;
  return c;
}

// Holds the cache's named mutex (a missing cache or a failed wait: not held).
class CacheLock {
 public:
  // Waits up to timeoutMs and remembers the outcome, so callers must ask Held() before touching
  // the nodes. The raw handle is kept for the release, which means the cache has to outlive this
  // object.
  CacheLock(DnsCache* cache, uint32_t timeoutMs) {
    if (cache == nullptr || !cache->mutex) return;
    uint32_t w = KorvWaitForSingleObject(cache->mutex.get(), timeoutMs);
    // An abandoned mutex counts as held too, and is released in the same way.
    held_ = w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED;
    if (held_) mutex_ = cache->mutex.get();
  }
  ~CacheLock() {
    if (held_) KorvReleaseMutex(mutex_);
  }
  bool Held() const { return held_; }

 private:
  bool held_ = false;
  KorvHandle mutex_ = nullptr;
};

}  // namespace

uint32_t DnsNowSeconds() {
  std::lock_guard lk(ClockMutex());
  // The clock runs while the mutex is held, so a test clock must not call DnsNowSeconds or
  // SetDnsClockForTesting itself: std::mutex is not recursive. An empty function brings NowSeconds
  // back.
  return Clock() ? Clock()() : NowSeconds();
}

void SetDnsClockForTesting(std::function<uint32_t()> clock) {
  std::lock_guard lk(ClockMutex());
  Clock() = std::move(clock);
}

std::unique_ptr<DnsCacheNode> DNS_CacheNode_Create() { return std::make_unique<DnsCacheNode>(); }

void DNS_CacheNode_SetDomain(DnsCacheNode& node, const std::string& domain) {
  // The first domain wins; a later call on the same node changes nothing.
  if (!node.domain) node.domain = domain;
}

size_t DNS_CacheNode_GetMxCount(const DnsCacheNode* node) { return node ? node->records.size() : 0; }

// Replaces what the target held. When memory runs out it returns 0, and the target may already
// carry the new domain.
int DNS_CacheNode_Copy(DnsCacheNode& target, const DnsCacheNode& source) {
  try {
    target.domain = source.domain;
    target.records = source.records;
    return 1;
  } catch (...) {
    return 0;
  }
}

int CACHE_NODEADD(DnsCacheNode& node, const std::string& domain, const std::string& svrName,
                  const std::string& svrAddr, uint32_t ttl, int32_t pref, int32_t nsType) {
  if (domain.empty() || svrAddr.empty()) return 0;
  if (!node.domain) node.domain = domain;
  const uint32_t now = DnsNowSeconds();
  for (DnsMxRecord& r : node.records) {
    // The address alone is the key. Two exchanges on one address share a record, which keeps the
    // first name and takes the latest preference.
    if (r.SvrAddr == svrAddr) {
      r.TTL = ttl;
      r.MXPref = pref;
      r.NSType = nsType;
      r.GetTime = now;
      return 1;
    }
  }
  try {
    DnsMxRecord r;
    if (!svrName.empty()) r.SvrName = svrName;
    r.SvrAddr = svrAddr;
    r.TTL = ttl;
    r.MXPref = pref;
    r.NSType = nsType;
    r.GetTime = now;
    node.records.push_back(std::move(r));
    return 1;
  } catch (...) {
    return 0;
  }
}

void DNS_Refresh(DnsCacheNode& node, const LogTarget* log) {
  static const char* const kMe = "DNS_Refresh";
  const uint32_t now = DnsNowSeconds();
  const std::string domain = node.domain.value_or("");
  const size_t total = node.records.size();
  size_t position = 0;
  for (auto it = node.records.begin(); it != node.records.end();) {
    ++position;
    // With GetTime 1000 and TTL 300 the expiry is 1300: the record is still kept at 1300 and
    // removed at 1301.
    const uint32_t exp = it->GetTime + it->TTL;
    LogPrintf(log, "%s : MX - Node %zu. [%s][Now=%u][Exp=%u][TTL=%u][Get=%u]", kMe, position, domain.c_str(), now, exp,
              it->TTL, it->GetTime);
    if (exp < now) {
      // Position counts erased records as well, so it is compared with the size taken before the
      // loop.
      const bool first = position == 1, last = position == total;
      const char* where = first && last ? "First/Last" : first ? "First" : last ? "Last" : "Middle";
      LogPrintf(log, "%s :Free %s MX. [%s][Now=%u][Exp=%u][TTL=%u][Get=%u]", kMe, where, domain.c_str(), now, exp,
                it->TTL, it->GetTime);
      it = node.records.erase(it);
    } else {
      ++it;
    }
  }
}

std::unique_ptr<DnsCache> DNS_CacheList_Create(const std::string& name) {
  if (name.empty()) return nullptr;
  auto c = std::make_unique<DnsCache>();
  c->name = name.size() > 255 ? name.substr(0, 255) : name;
  c->mutex = CreateGlobalMutex(false, c->name);
  if (!c->mutex) return nullptr;
  return c;
}

void DNS_CacheList_Free(std::unique_ptr<DnsCache>& cache) {
  if (!cache) return;
  {
    // The inner block ends the lock before reset() destroys the mutex handle that the lock still
    // has to release.
    CacheLock lock(cache.get(), KORV_INFINITE);
    cache->nodes.clear();
  }
  cache.reset();
}

size_t DNS_CacheList_GetCount(DnsCache* cache) {
  CacheLock lock(cache, KORV_INFINITE);
  return lock.Held() ? cache->nodes.size() : 0;
}

int GetByDomain(DnsCache* cache, const std::string& domain, DnsCacheNode& target, const LogTarget* log) {
  static const char* const kMe = "GetByDomain";
  CacheLock lock(cache, KORV_INFINITE);
  if (!lock.Held()) return 0;
  LogPrintf(log, "%s :DNS_CacheList_GetCount()=%zu.", kMe, cache->nodes.size());
  // Refreshes the nodes of every domain, not just the one asked for, so domains that nobody looks
  // up again don't pile up.
  for (DnsCacheNode& n : cache->nodes) DNS_Refresh(n, log);
  const size_t total = cache->nodes.size();
  size_t position = 0;
  for (auto it = cache->nodes.begin(); it != cache->nodes.end();) {
    ++position;
    if (it->records.empty()) {
      const bool first = position == 1, last = position == total;
      const char* where = first && last ? "First/Last" : first ? "First" : last ? "Last" : "Middle";
      LogPrintf(log, "%s :Free %s CacheNode. [%s]", kMe, where, it->domain.value_or("").c_str());
      it = cache->nodes.erase(it);
    } else {
      ++it;
    }
  }
  // Domains are compared exactly, case included. The copy is made while the mutex is still held.
  for (const DnsCacheNode& n : cache->nodes)
    if (n.domain && *n.domain == domain) return DNS_CacheNode_Copy(target, n);
  return 0;
}

int DNS_CacheList_AddNode(DnsCache* cache, const DnsCacheNode& source, const LogTarget* log) {
  (void)log;
  CacheLock lock(cache, KORV_INFINITE);
  if (!lock.Held() || !source.domain) return 0;
  DnsCacheNode* node = nullptr;
  for (DnsCacheNode& n : cache->nodes)
    if (n.domain && *n.domain == *source.domain) node = &n;
  DnsCacheNode fresh;
  DnsCacheNode* target = node ? node : &fresh;
  int result = 0;
  // GetTime is not taken over: CACHE_NODEADD sets it to now, so the TTL starts again when the
  // record enters the cache.
  for (const DnsMxRecord& r : source.records)
    result = CACHE_NODEADD(*target, *source.domain, r.SvrName.value_or(""), r.SvrAddr, r.TTL, r.MXPref, r.NSType);
  // A new node is linked only after it has been filled. A source without records leaves result at
  // 0 and adds nothing.
  if (!node && result == 1) cache->nodes.push_back(std::move(fresh));
  return result;
}

int DNS_CacheList_DeleteByDomain(DnsCache* cache, const DnsCacheNode* node) {
  if (cache == nullptr || node == nullptr) return 0;
  CacheLock lock(cache, KORV_INFINITE);
  if (!lock.Held()) return 0;
  for (auto it = cache->nodes.begin(); it != cache->nodes.end(); ++it) {
    if (it->domain && node->domain && *it->domain == *node->domain) {
      cache->nodes.erase(it);
      break;
    }
  }
  // Also 1 when no node had that domain; 0 means a missing argument or a mutex that was not
  // obtained.
  return 1;
}

void DNS_CacheList_Dump(DnsCache* cache, const LogTarget* log) {
  // A timeout of zero makes the dump give way at once rather than hold up a worker for the sake of
  // the log.
  CacheLock lock(cache, 0);
  if (!lock.Held()) return;
  for (const DnsCacheNode& n : cache->nodes) {
    LogPrintf(log, "-----------------------------------");
    LogPrintf(log, "Domain:[%s]", n.domain.value_or("").c_str());
    LogPrintf(log, "MxNodeCnt:[%zu]", n.records.size());
    int i = 0;
    for (const DnsMxRecord& r : n.records) {
      ++i;
      LogPrintf(log, "Node%d - SvrName:[%s]", i, r.SvrName.value_or("").c_str());
      LogPrintf(log, "Node%d - SvrAddr:[%s]", i, r.SvrAddr.c_str());
      LogPrintf(log, "Node%d - NSType :[%d]", i, r.NSType);
      LogPrintf(log, "Node%d - MXPref :[%d]", i, r.MXPref);
      LogPrintf(log, "Node%d - TTL    :[%u]", i, r.TTL);
      LogPrintf(log, "Node%d - GetTime:[%u]", i, r.GetTime);
    }
    LogPrintf(log, "-----------------------------------");
  }
}

}  // namespace korv::mxfer
