// The relay sender's MX lookup: one UDP exchange with a name server and the
// referral walk behind it, and the driver that asks the cache, the machine's
// name servers and the configured root servers.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "mailxfer/dnscache.h"
#include "mailxfer/dnsmsg.h"
#include "mailxfer/runtime.h"
#include "mailxfer/settings.h"

namespace korv::mxfer {

inline constexpr const char* kMachineNsName = "MacNS";
// Bounds of one lookup: nesting levels and exchanges.
inline constexpr int kDnsMaxDepth = 8;
inline constexpr int kDnsMaxExchanges = 32;
inline constexpr int kDnsReplyWaitMs = 5000;

// What one lookup has spent, and the program's abort.
struct DnsWalk {
  int exchanges = 0;
  const StopSignal* abort = nullptr;
  int replyWaitMs = kDnsReplyWaitMs;
  uint16_t port = 53;  // name servers listen here
  // Servers that let a question of this lookup time out: the walk does not
  // wait for them again (a dead delegation would cost a wait per level).
  std::set<std::string> silent;
};

// Asks one server one question. zone: what the server was asked as (its
// bailiwick; "." for machine and root servers): additional addresses from
// outside it are ignored. Results as documented: 0 records stored, 1 bad
// arguments, 2 start-up, 3 socket, 4 send, 5 no reply, 6 memory, 7 decode,
// 8 a referred name server gave nothing, 9 nothing found (also when the
// walk's bounds are reached).
int Dns_CnectNS(DnsWalk& walk, int depth, uint16_t type, const std::string& name, const std::string& serverAddr,
                const std::string& serverName, const LockedList* serverList, DnsCacheNode& result, uint32_t ttlCap,
                const LogTarget* log, const std::string& zone = ".");

// Finds the mail servers of a domain ("example.jp."): 0 found by DNS, 11
// from the cache, 1 bad arguments, 8/9 or an exchange code otherwise.
int Dns_GetSmtp(const MailTransferSettings& settings, const std::string& name, size_t length, DnsCacheNode& result,
                DnsCache* cache, const LogTarget* log, const StopSignal* abort = nullptr);

}  // namespace korv::mxfer
