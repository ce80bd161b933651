// The MX cache of the relay sender: per domain the mail servers found, with
// their addresses and expiry, shared by every worker under a named mutex.
// The same node shape carries the answer of one lookup to the worker.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kobjlib.h"
#include "mailxfer/runtime.h"

namespace korv::mxfer {

struct DnsMxRecord {
  std::optional<std::string> SvrName;  // the MX exchange
  std::string SvrAddr;
  uint32_t TTL = 0;
  int32_t MXPref = 0;
  int32_t NSType = 0;  // 0 through a machine DNS server, 1 through a configured one
  uint32_t GetTime = 0;
};

struct DnsCacheNode {
  std::optional<std::string> domain;
  std::vector<DnsMxRecord> records;
};

struct DnsCache {
  std::string name;  // the mutex name
  std::list<DnsCacheNode> nodes;
  kobj::UniqueHandle mutex;
};

std::unique_ptr<DnsCacheNode> DNS_CacheNode_Create();
void DNS_CacheNode_SetDomain(DnsCacheNode& node, const std::string& domain);
size_t DNS_CacheNode_GetMxCount(const DnsCacheNode* node);
// Copies domain and records into an empty target: 1, or 0.
int DNS_CacheNode_Copy(DnsCacheNode& target, const DnsCacheNode& source);
// Adds or refreshes the record of the address (same address: TTL, preference,
// NSType and time replaced). 1, or 0 for an empty domain or address.
int CACHE_NODEADD(DnsCacheNode& node, const std::string& domain, const std::string& svrName,
                  const std::string& svrAddr, uint32_t ttl, int32_t pref, int32_t nsType);
// Removes the expired records (GetTime + TTL below now).
void DNS_Refresh(DnsCacheNode& node, const LogTarget* log);

// Every operation holds the cache's mutex; a missing cache makes each a no-op with 0.
std::unique_ptr<DnsCache> DNS_CacheList_Create(const std::string& name);
void DNS_CacheList_Free(std::unique_ptr<DnsCache>& cache);
size_t DNS_CacheList_GetCount(DnsCache* cache);
int GetByDomain(DnsCache* cache, const std::string& domain, DnsCacheNode& target, const LogTarget* log);
int DNS_CacheList_AddNode(DnsCache* cache, const DnsCacheNode& source, const LogTarget* log);
int DNS_CacheList_DeleteByDomain(DnsCache* cache, const DnsCacheNode* node);
// Writes the cache to the log; nothing when another thread holds it.
void DNS_CacheList_Dump(DnsCache* cache, const LogTarget* log);

// The seconds clock of the records (tests set their own).
uint32_t DnsNowSeconds();
void SetDnsClockForTesting(std::function<uint32_t()> clock);

}  // namespace korv::mxfer
