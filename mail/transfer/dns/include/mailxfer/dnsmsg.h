// DNS messages of the relay sender's own resolver: the query it sends and
// the decoding of a reply into record lists. Decoding looks only at the
// received bytes and never reads past them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mailxfer/runtime.h"

namespace korv::mxfer {

inline constexpr uint16_t kDnsTypeA = 1;
inline constexpr uint16_t kDnsTypeNS = 2;
inline constexpr uint16_t kDnsTypeMX = 15;
inline constexpr uint16_t kDnsTypeAAAA = 28;
// Query and reply buffers.
inline constexpr size_t kDnsBufferSize = 1025;
// Label bytes of one name.
inline constexpr size_t kDnsNameLimit = 1024;

// One decoded resource record (or question).
struct DnsRec {
  std::string name;  // dotted, with the final dot
  uint16_t type = 0;
  uint16_t cls = 0;
  uint16_t rdlength = 0;
  uint16_t preference = 0;  // MX only
  uint32_t ttl = 0;         // capped
  std::string data;         // A: dotted; AAAA: eight hex groups; NS/MX: host name
};

// Records in the order of the reply.
class DnsRecList {
 public:
  // Appends a copy; the TTL is capped (unsigned compare).
  bool Add(std::string_view name, uint32_t ttl, uint16_t type, uint16_t cls, uint16_t preference, uint16_t rdlength,
           std::string_view data, uint32_t ttlCap);
  const DnsRec* GetAt(size_t index) const { return index < recs_.size() ? &recs_[index] : nullptr; }
  size_t Count() const { return recs_.size(); }
  auto begin() const { return recs_.begin(); }
  auto end() const { return recs_.end(); }

 private:
  std::vector<DnsRec> recs_;
};

// The decoded reply.
struct DnsReply {
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t qr = 0, opcode = 0, aa = 0, tc = 0, rd = 0, ra = 0, rcode = 0;
  int16_t qdcount = 0, ancount = 0, nscount = 0, arcount = 0;
  DnsRecList query, answer, authority, additional;
};

// Failure codes of AnalizeDnsPacket.
enum DnsDecodeError : int {
  kDnsBadAnswerName = 1,
  kDnsBadMxName = 2,
  kDnsBadAuthorityName = 3,
  kDnsBadNsName = 4,
  kDnsBadQuestion = 5,    // header or question unreadable
  kDnsBadAdditional = 6,  // additional record unreadable
};

// Decodes the name at pos: the position right after the name in the record,
// or nullopt (labels over limit bytes, text over the buffer, pointers out of
// the message or in a loop, reads past the end).
std::optional<size_t> DnsReadName(std::span<const uint8_t> msg, size_t pos, std::string& out,
                                  size_t limit = kDnsNameLimit);
// 1 decoded; 0 with *error set (and the thread's last error) on failure.
int AnalizeDnsPacket(std::span<const uint8_t> msg, DnsReply& reply, uint32_t ttlCap, const LogTarget* log,
                     int* error = nullptr);
// The query datagram: header (id, RD), the name (ending with a dot), type,
// class IN. false when a label is over 63 bytes or the query would not fit
// the buffer.
bool EncodeDnsQuery(uint16_t id, std::string_view name, uint16_t qtype, std::vector<uint8_t>& out);

}  // namespace korv::mxfer
