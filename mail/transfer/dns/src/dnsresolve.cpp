/*
 * Finds the mail servers of a domain by asking the cache, then name servers over UDP, following
 * referrals downwards. Dns_GetSmtp picks the servers to start from, and Dns_CnectNS asks one of
 * them and calls itself for each referral or missing address, adding what it finds to the shared
 * result node. Exchange carries one question and waits for the matching reply. One DnsWalk goes
 * through the whole lookup and holds the exchange count, the abort signal and the servers that
 * stayed silent. The zone argument limits which referrals and additional addresses a server's
 * reply may contribute.
 */
#include "mailxfer/dnsresolve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "mailxfer/smtpclient.h"
#include "mailxfer/texts.h"

namespace korv::mxfer {

namespace {

const char* const kCnect = "Dns_CnectNS";

// Both names need their final dot. For the zone "example.jp." the name "ns.example.jp." has a dot
// right before the suffix and is inside; "badexample.jp." has a d there and is outside. The size
// check comes first so that the index can't go below zero.
bool InZone(const std::string& name, const std::string& zone) {
  if (zone.empty() || zone == ".") return true;
  if (EqualNoCase(name, zone)) return true;
  return name.size() > zone.size() && name[name.size() - zone.size() - 1] == '.' &&
         EqualNoCase(std::string_view(name).substr(name.size() - zone.size()), zone);
}

uint16_t RandomId() {
  uint16_t id = 0;
  // Repeats while a signal interrupts the call, until both bytes are filled.
  while (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
    if (errno != EINTR) break;
  }
  return id;
}

// Closes the descriptor on whichever return path Exchange takes.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
};

// Sends the query and waits for the reply from that server: 0 with the
// reply bytes in buf, or 3/4/5.
int Exchange(DnsWalk& walk, const std::string& serverAddr, const std::vector<uint8_t>& query, uint16_t id,
             const std::string& name, uint16_t type, std::vector<uint8_t>& buf, const LogTarget* log) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(walk.port);
  // Servers are reached over IPv4 only; any other address text gives code 4 before a socket is
  // opened.
  if (::inet_pton(AF_INET, serverAddr.c_str(), &to.sin_addr) != 1) {
    LogPrintf(log, "%s :Not an IPv4 address. [%s]", kCnect, serverAddr.c_str());
    return 4;
  }
  Socket s;
  s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.fd < 0) {
    LogPrintf(log, "%s :socket() Failed. ErrCode=%d.", kCnect, errno);
    return 3;
  }
  if (::sendto(s.fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
      static_cast<ssize_t>(query.size())) {
    LogPrintf(log, "%s :sendto() Failed. ErrCode=%d.", kCnect, errno);
    return 4;
  }
  using Clock = std::chrono::steady_clock;
  // Fixed once before the loop, so replies that get ignored use up the waiting time and can't
  // extend it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(walk.replyWaitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      LogPrintf(log, "%s :recvfrom() Failed. RtnCode=%d, ErrCode=%d.", kCnect, -1, ETIMEDOUT);
      // Only a real timeout marks the server as silent; an abort or a socket error leaves the set
      // alone.
      walk.silent.insert(serverAddr);
      return 5;
    }
    pollfd p[2] = {{s.fd, POLLIN, 0}, {walk.abort ? walk.abort->Fd() : -1, POLLIN, 0}};
    int n = ::poll(p, walk.abort ? 2 : 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (walk.abort && (p[1].revents & POLLIN))) {
      LogPrintf(log, "%s :Wait Failed or Cancelled. ErrCode=%d.", kCnect, errno);
      return 5;
    }
    // Goes back to the top, where the deadline check turns the elapsed time into a timeout.
    if (n == 0) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // One byte more than the limit: recvfrom cuts a longer datagram to the buffer size, so 1026
    // received bytes show that the reply was too long.
    buf.assign(kDnsBufferSize + 1, 0);
    ssize_t got = ::recvfrom(s.fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got < 0) {
      // The socket does not block, and a datagram reported by poll can still be gone when it is
      // read; then the wait goes on.
      if (errno == EAGAIN || errno == EINTR) continue;
      LogPrintf(log, "%s :recvfrom() Failed. RtnCode=%d, ErrCode=%d.", kCnect, -1, errno);
      return 5;
    }
    if (static_cast<size_t>(got) > kDnsBufferSize) {
      LogPrintf(log, "%s :recvfrom() Failed. Reply longer than %zu bytes.", kCnect, kDnsBufferSize);
      return 5;
    }
    buf.resize(static_cast<size_t>(got));
    // Only the asked server's reply to this question counts.
    if (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port || got < 12) continue;
    const uint16_t rid = static_cast<uint16_t>((buf[0] << 8) | buf[1]);
    if (rid != id || (buf[2] & 0x80) == 0) {
      LogPrintf(log, "%s :Reply ignored. ID[%04x] QR[%d]", kCnect, rid, (buf[2] & 0x80) ? 1 : 0);
      continue;
    }
    // This first decoding serves only to compare the question, so the TTL cap is 0 and its records
    // are thrown away.
    DnsReply probe;
    int err = 0;
    // A reply with the right ID that can't be decoded ends the wait. Dns_CnectNS decodes the same
    // bytes again and returns 7.
    if (!AnalizeDnsPacket(buf, probe, 0, nullptr, &err)) return 0;  // decoded (and failed) by the caller
    const DnsRec* q = probe.query.GetAt(0);
    // Decoded names end with a dot, so the name asked for must have one too, or no reply would
    // match.
    if (probe.query.Count() != 1 || q == nullptr || !EqualNoCase(q->name, name) || q->type != type || q->cls != 1) {
      LogPrintf(log, "%s :Reply ignored. Question does not match.", kCnect);
      continue;
    }
    return 0;
  }
}

void LogSection(const LogTarget* log, const char* section, const DnsRecList& list) {
  for (const DnsRec& r : list)
    LogPrintf(log, "%s :%s [%s][Type=%d][TTL=%u][Pref=%d][Data=%s]", kCnect, section, r.name.c_str(), r.type, r.ttl,
              r.preference, r.data.c_str());
}

void GivePreference(DnsCacheNode& result, const std::string& exchange, uint16_t pref) {
  for (DnsMxRecord& r : result.records) {
    if (r.SvrName && EqualNoCase(*r.SvrName, exchange)) {
      r.MXPref = pref;
      return;
    }
  }
}

}  // namespace

// Sends one question, then works through the reply: first records that answer it directly, then
// name servers that may know more. A return of 0 means that result received records. Whatever a
// nested call stores goes straight into the node passed to it, so no merging is needed afterwards.
int Dns_CnectNS(DnsWalk& walk, int depth, uint16_t type, const std::string& nameIn, const std::string& serverAddr,
                const std::string& serverName, const LockedList* serverList, DnsCacheNode& result, uint32_t ttlCap,
                const LogTarget* log, const std::string& zone) {
  LogPrintf(log, "%s :Start. [%s][%s] Depth=%d", kCnect, serverName.c_str(), serverAddr.c_str(), depth);
  LogPrintf(log, "%s :Param. [Type=%02x][Data=%s][NSName=%s][NSAddr=%s]", kCnect, type, nameIn.c_str(),
            serverName.c_str(), serverAddr.c_str());
  auto finish = [&](int rc) {
    LogPrintf(log, "%s :End. [RtnCode=%d]", kCnect, rc);
    return rc;
  };
  if (nameIn.empty() || serverAddr.empty()) return finish(1);
  // Both bounds matter: depth stops a chain of referrals, while the exchange count stops a wide
  // tree, since walk is shared by the nested calls. Depths 0 to 8 are allowed and the 33rd
  // exchange is refused.
  if (depth > kDnsMaxDepth || walk.exchanges >= kDnsMaxExchanges) {
    LogPrintf(log, "%s :Walk bound reached. Depth=%d Exchanges=%d.", kCnect, depth, walk.exchanges);
    return finish(9);
  }
  // Depth 0 is exempt, so a server from the lists is asked again on a later pass even after it
  // timed out.
  if (depth > 0 && walk.silent.count(serverAddr)) {
    LogPrintf(log, "%s :No reply from this server before in this lookup. [%s]", kCnect, serverAddr.c_str());
    return finish(5);
  }
  const std::string name = nameIn;
  const uint16_t id = RandomId();
  std::vector<uint8_t> query;
  if (!EncodeDnsQuery(id, name, type, query)) return finish(1);
  if (!KorSmtp_Sock_Startup(log)) return finish(2);
  // Pairs the successful start-up with one cleanup on each return path below. Nested calls do
  // their own start-up and cleanup while this one is still open.
  struct Cleanup {
    const LogTarget* log;
    ~Cleanup() {
      KorSmtp_Sock_Cleanup();
      LogPrintf(log, "%s :WSACleanup().", kCnect);
    }
  } cleanup{log};
  // Counted before sending, so a failed send or a timeout uses up the bound as well.
  ++walk.exchanges;
  std::vector<uint8_t> buf;
  int rc = Exchange(walk, serverAddr, query, id, name, type, buf, log);
  if (rc != 0) return finish(rc);
  DnsReply reply;
  int err = 0;
  if (!AnalizeDnsPacket(buf, reply, ttlCap, log, &err)) {
    LogPrintf(log, "%s :AnalizeDnsPacket() Failed. ErrCode=%d.", kCnect, err);
    return finish(7);
  }
  LogSection(log, "Query", reply.query);
  LogSection(log, "Answer", reply.answer);
  LogSection(log, "Authority", reply.authority);
  LogSection(log, "Additional", reply.additional);

  // Only servers called by the machine name give type 0. A server reached through a referral
  // carries its own host name and gives 1.
  const int nsType = serverName == kMachineNsName ? 0 : 1;
  // Stays 9 unless something is found or a referred name server turns out to have an address but
  // no answer.
  int running = 9;
  std::vector<const DnsRec*> nsRecords;
  for (const DnsRec& r : reply.authority)
    if (r.type == kDnsTypeNS) nsRecords.push_back(&r);
  // The returned pointers lead into reply.additional, which stays unchanged for the rest of the
  // call. Addresses outside the asked server's zone are left out, so a server for "example.jp."
  // can't supply one for a host in another domain.
  auto glueOf = [&](const std::string& host) {
    std::vector<const DnsRec*> out;
    for (const DnsRec& r : reply.additional)
      if (r.type == kDnsTypeA && r.name == host && InZone(r.name, zone)) out.push_back(&r);
    return out;
  };
  // Resolves a referred name server through the server list and asks each
  // address found: 0 when one gave records.
  auto throughServerList = [&](const DnsRec& ns, uint16_t askType, const std::string& askName) {
    if (serverList == nullptr) return -1;
    // Kept apart from result, because these are addresses of name servers and must not end up
    // among the mail servers.
    DnsCacheNode temp;
    for (const ListEntry& s : serverList->Snapshot()) {
      if (s.text2.empty()) continue;
      if (Dns_CnectNS(walk, depth + 1, kDnsTypeA, ns.data, s.text2, s.text1, serverList, temp, ttlCap, log, ".") == 0)
        break;
    }
    if (temp.records.empty()) return -1;
    // From here on the referred server is known by address, so if it yields nothing the call ends
    // with 8 instead of 9.
    running = 8;
    for (const DnsMxRecord& a : temp.records) {
      // Asked with the referral's zone, so its reply can only add addresses and referrals from
      // within that zone.
      if (Dns_CnectNS(walk, depth + 1, askType, askName, a.SvrAddr, ns.data, serverList, result, ttlCap, log,
                      ns.name) == 0)
        return 0;
    }
    return -1;
  };

  if (type == kDnsTypeMX) {
    std::vector<const DnsRec*> mx;
    for (const DnsRec& r : reply.answer)
      if (r.type == kDnsTypeMX && EqualNoCase(r.name, name)) mx.push_back(&r);
    for (const DnsRec* m : mx)
      for (const DnsRec* a : glueOf(m->data))
        if (CACHE_NODEADD(result, name, m->data, a->data, a->ttl, m->preference, nsType)) running = 0;
    // One exchange with an additional address is enough to finish; exchanges without one are then
    // not looked up.
    if (running == 0) return finish(0);
    bool anyMx = false;
    for (const DnsRec* m : mx) {
      bool got = false;
      // Tries each referral in turn, first by the address sent along and then by resolving the
      // server's name through the list. The first success ends the search for this exchange.
      for (const DnsRec* ns : nsRecords) {
        if (!InZone(ns->name, zone)) continue;
        for (const DnsRec* a : glueOf(ns->data)) {
          if (Dns_CnectNS(walk, depth + 1, kDnsTypeA, m->data, a->data, a->name, serverList, result, ttlCap, log,
                          ns->name) == 0) {
            GivePreference(result, m->data, m->preference);
            got = true;
            break;
          }
        }
        if (got) break;
        if (throughServerList(*ns, kDnsTypeA, m->data) == 0) {
          GivePreference(result, m->data, m->preference);
          got = true;
          break;
        }
      }
      // An answer without glue and without authority (a recursive resolver's
      // or a minimal authoritative answer): the exchanger's address is asked
      // of the same server when that server is the machine's resolver or
      // the name lies in its zone (an authoritative server's word on another
      // zone is not taken), else walked from the top of the same road.
      if (!got && nsRecords.empty()) {
        if (nsType == 0 || InZone(m->data, zone))
          got = Dns_CnectNS(walk, depth + 1, kDnsTypeA, m->data, serverAddr, serverName, serverList, result, ttlCap,
                            log, zone) == 0;
        if (!got && serverList != nullptr) {
          for (const ListEntry& s : serverList->Snapshot()) {
            // A machine resolver that was just asked for this address is not asked again.
            if (s.text2.empty() || (s.text2 == serverAddr && nsType == 0)) continue;
            if (Dns_CnectNS(walk, depth + 1, kDnsTypeA, m->data, s.text2, s.text1, serverList, result, ttlCap, log,
                            ".") == 0) {
              got = true;
              break;
            }
          }
        }
        if (got) GivePreference(result, m->data, m->preference);
      }
      anyMx = anyMx || got;
    }
    if (anyMx) return finish(0);
    // Without an MX record for the name the reply can still be a referral, and then the same MX
    // question goes to the servers it names.
    if (mx.empty()) {
      for (const DnsRec* ns : nsRecords) {
        // The referral has to lie in the zone of the asked server and contain the name. Asking a
        // "jp." server for "example.jp." accepts name servers for "example.jp.", but not those for
        // "other.jp." or for the root.
        if (!InZone(ns->name, zone) || !InZone(name, ns->name)) continue;
        for (const DnsRec* a : glueOf(ns->data))
          if (Dns_CnectNS(walk, depth + 1, kDnsTypeMX, name, a->data, a->name, serverList, result, ttlCap, log,
                          ns->name) == 0)
            return finish(0);
        if (throughServerList(*ns, kDnsTypeMX, name) == 0) return finish(0);
      }
    }
    return finish(running);
  }

  // type A
  for (const DnsRec& r : reply.answer) {
    // Only addresses under the asked name are taken; an address with another owner name is passed
    // over.
    if (r.type != kDnsTypeA || !EqualNoCase(r.name, name)) continue;
    if (CACHE_NODEADD(result, r.name, r.name, r.data, r.ttl, r.preference, nsType)) running = 0;
  }
  if (running == 0) return finish(0);
  for (const DnsRec* ns : nsRecords) {
    if (!InZone(ns->name, zone) || !InZone(name, ns->name)) continue;
    for (const DnsRec* a : glueOf(ns->data))
      if (Dns_CnectNS(walk, depth + 1, kDnsTypeA, name, a->data, a->name, serverList, result, ttlCap, log, ns->name) ==
          0)
        return finish(0);
    if (throughServerList(*ns, kDnsTypeA, name) == 0) return finish(0);
  }
  return finish(running);
}

// Name must end with a dot, since the encoder drops text after the last dot and the replies are
// compared with it included. Length is only checked for zero. The result node is filled either
// from the cache or by the walk, and rc stays 9 if there is no server to ask.
int Dns_GetSmtp(const MailTransferSettings& settings, const std::string& name, size_t length, DnsCacheNode& result,
                DnsCache* cache, const LogTarget* log, const StopSignal* abort) {
  static const char* const kMe = "Dns_GetSmtp";
  LogPrintf(log, "%s :Start.", kMe);
  int rc = 9;
  bool found = false;
  auto end = [&](int code) {
    // Only names found by DNS are stored. Adding a cache hit again would reset its GetTime, and a
    // busy domain would then never expire.
    if (found) DNS_CacheList_AddNode(cache, result, log);
    DNS_CacheList_Dump(cache, log);
    LogPrintf(log, "%s :End.[RtnCode=%d]", kMe, code);
    return code;
  };
  if (name.empty() || length == 0 || name.back() != '.') return end(1);
  // Without a cache this gives 0 and the lookup goes on to the name servers.
  if (GetByDomain(cache, name, result, log)) return end(11);
  // Has to come before the walk: nested address lookups pass the mail host as the domain, and the
  // first domain set wins. Otherwise the node could be cached under "mx.example.jp." and not be
  // found for "example.jp.".
  DNS_CacheNode_SetDomain(result, name);
  // Shared by both passes and by the configured servers, so the bound of 32 exchanges covers the
  // lookup as a whole.
  DnsWalk walk;
  walk.abort = abort;

  auto machinePasses = [&]() {
    for (int pass = 0; pass < 2; ++pass) {
      for (const ListEntry& e : settings.MachineDns->Snapshot()) {
        if (e.text2.empty()) continue;
        LogPrintf(log, "%s :NS[Name=%s, Addr=%s]", kMe, kMachineNsName, e.text2.c_str());
        rc = Dns_CnectNS(walk, 0, kDnsTypeMX, name, e.text2, kMachineNsName, settings.MachineDns.get(), result,
                         settings.DNSCacheMaxTTL, log, ".");
        if (rc == 0) return true;
        if (abort && abort->IsSet()) return false;
      }
      // The first pass uses the list as it stands. If no server in it helped, the list is replaced
      // by a newly fetched one and the second pass works on that snapshot.
      if (pass == 0) settings.MachineDns->Replace(MachineNameServers());
    }
    return false;
  };
  // stopAtReferral: a configured server's 8 ends the whole lookup.
  auto configured = [&](bool stopAtReferral, bool* stop) {
    if (!settings.RootServers) return false;
    for (const ListEntry& e : settings.RootServers->Snapshot()) {
      if (e.text2.empty()) continue;
      LogPrintf(log, "%s :NS[Name=%s, Addr=%s]", kMe, e.text1.c_str(), e.text2.c_str());
      rc = Dns_CnectNS(walk, 0, kDnsTypeMX, name, e.text2, e.text1, settings.RootServers.get(), result,
                       settings.DNSCacheMaxTTL, log, ".");
      if (rc == 0) return true;
      // The referral led to a name server that gave nothing, so the other configured servers are
      // not asked.
      if (rc == 8) {
        if (stopAtReferral && stop) *stop = true;
        return false;
      }
      if (abort && abort->IsSet()) return false;
    }
    return false;
  };

  // Zero asks the machine's name servers first and the configured ones after them; any other value
  // turns the order round. The second group is asked only if the first found nothing.
  if (settings.UseTypeNSInfo == 0) {
    if (machinePasses()) {
      found = true;
      return end(0);
    }
    bool stop = false;
    if (configured(true, &stop)) {
      found = true;
      return end(0);
    }
    return end(rc);
  }
  if (configured(false, nullptr)) {
    found = true;
    return end(0);
  }
  if (machinePasses()) {
    found = true;
    return end(0);
  }
  // The code of the last server asked, so a failure in the first group is overwritten once the
  // second group has been tried.
  return end(rc);
}

}  // namespace korv::mxfer
