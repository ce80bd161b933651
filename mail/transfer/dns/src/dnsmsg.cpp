/*
 * Turns a DNS question into a datagram and a received datagram into lists of records.
 * AnalizeDnsPacket reads the header, then the questions, then the three record sections in wire
 * order, moving one Reader position through the message. Each step must leave that position
 * exactly behind what it read, because the next record has no other marker. DnsReadName does the
 * name decoding for all of them and reports where the record goes on, even when the name itself
 * lies elsewhere. The first unreadable item ends the decoding with a code that tells its kind.
 */
#include "mailxfer/dnsmsg.h"

#include <cstdio>

#include "kobjlib.h"

namespace korv::mxfer {

bool DnsRecList::Add(std::string_view name, uint32_t ttl, uint16_t type, uint16_t cls, uint16_t preference,
                     uint16_t rdlength, std::string_view data, uint32_t ttlCap) {
  try {
    DnsRec r;
    r.name = name;
    // A TTL with its top bit set is a huge unsigned value and so ends at the cap. A cap of 0 turns
    // each TTL into 0.
    r.ttl = ttl < ttlCap ? ttl : ttlCap;
    r.type = type;
    r.cls = cls;
    r.preference = preference;
    r.rdlength = rdlength;
    r.data = data;
    recs_.push_back(std::move(r));
    return true;
  } catch (...) {
    return false;
  }
}

// Works on the whole message because compression pointers are offsets from its start. With
// "example.jp." stored at 12, the lengths 7 and 2 move pos to 20 and 23, and the zero byte there
// gives 24 as the position after the name. On failure out may hold a part of the name.
std::optional<size_t> DnsReadName(std::span<const uint8_t> msg, size_t pos, std::string& out, size_t limit) {
  out.clear();
  size_t labels = 0;
  size_t jumps = 0;
  std::optional<size_t> after;
  for (;;) {
    if (pos >= msg.size()) return std::nullopt;
    const uint8_t len = msg[pos];
    if (len == 0) {
      if (!after) after = pos + 1;
      break;
    }
    if ((len & 0xC0) == 0xC0) {
      if (pos + 1 >= msg.size()) return std::nullopt;
      // A chain without a loop can't have more jumps than the message has bytes, so a higher count
      // proves a loop.
      if (++jumps > msg.size()) return std::nullopt;  // pointers in a loop
      const size_t target = (static_cast<size_t>(len & 0x3F) << 8) | msg[pos + 1];
      // Only the first pointer fixes the return position: the record goes on behind its two bytes,
      // however far the name jumps afterwards.
      if (!after) after = pos + 2;
      if (target >= msg.size()) return std::nullopt;
      pos = target;
      continue;
    }
    if ((len & 0xC0) != 0) return std::nullopt;  // reserved label types
    // Counts label bytes without the dots; the length of the text including dots is checked
    // separately below.
    labels += len;
    if (labels > limit) return std::nullopt;
    if (pos + 1 + len > msg.size()) return std::nullopt;
    if (out.size() + len + 1 >= kDnsBufferSize) return std::nullopt;
    out.append(reinterpret_cast<const char*>(msg.data() + pos + 1), len);
    out += '.';
    pos += 1 + len;
  }
  // The root name has no labels and is given as a single dot, so a decoded name always ends with
  // one.
  if (out.empty()) out = ".";
  return after;
}

namespace {

// Reads numbers in network byte order, high byte first. A read that would pass the end returns
// false and leaves pos where it was.
struct Reader {
  std::span<const uint8_t> msg;
  size_t pos = 0;
  bool U16(uint16_t& v) {
    if (pos + 2 > msg.size()) return false;
    v = static_cast<uint16_t>((msg[pos] << 8) | msg[pos + 1]);
    pos += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (pos + 4 > msg.size()) return false;
    v = (static_cast<uint32_t>(msg[pos]) << 24) | (static_cast<uint32_t>(msg[pos + 1]) << 16) |
        (static_cast<uint32_t>(msg[pos + 2]) << 8) | msg[pos + 3];
    pos += 4;
    return true;
  }
};

enum class Section { Answer, Authority, Additional };

// One resource record: 0, or the failure code.
int ReadRecord(Reader& r, Section section, DnsRecList& list, uint32_t ttlCap) {
  const int nameError = section == Section::Answer      ? kDnsBadAnswerName
                        : section == Section::Authority ? kDnsBadAuthorityName
                                                        : kDnsBadAdditional;
  std::string owner;
  auto next = DnsReadName(r.msg, r.pos, owner);
  if (!next) return nameError;
  r.pos = *next;
  uint16_t type = 0, cls = 0, rdlength = 0;
  uint32_t ttl = 0;
  if (!r.U16(type) || !r.U16(cls) || !r.U32(ttl) || !r.U16(rdlength)) return nameError;
  const size_t start = r.pos;
  if (start + rdlength > r.msg.size()) return nameError;
  const std::span<const uint8_t> rdata = r.msg.subspan(start, rdlength);
  // Set behind the data before the type is looked at, so a skipped or unknown record still leaves
  // the reader at the next one.
  r.pos = start + rdlength;
  char text[64];
  switch (type) {
    case kDnsTypeA:
      // In the authority section addresses are passed over without an error; NS and MX have
      // similar section rules below.
      if (section == Section::Authority) return 0;
      if (rdlength < 4) return nameError;
      std::snprintf(text, sizeof text, "%d.%d.%d.%d", rdata[0], rdata[1], rdata[2], rdata[3]);
      list.Add(owner, ttl, type, cls, 0, rdlength, text, ttlCap);
      return 0;
    case kDnsTypeAAAA:
      if (section == Section::Authority) return 0;
      if (rdlength < 16) return nameError;
      // The eight groups are written in full, without shortening runs of zeros: 39 characters,
      // which fit into text.
      std::snprintf(text, sizeof text, "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x", (rdata[0] << 8) | rdata[1],
                    (rdata[2] << 8) | rdata[3], (rdata[4] << 8) | rdata[5], (rdata[6] << 8) | rdata[7],
                    (rdata[8] << 8) | rdata[9], (rdata[10] << 8) | rdata[11], (rdata[12] << 8) | rdata[13],
                    (rdata[14] << 8) | rdata[15]);
      list.Add(owner, ttl, type, cls, 0, rdlength, text, ttlCap);
      return 0;
    case kDnsTypeNS: {
      if (section == Section::Additional) return 0;
      std::string host;
      // Read from the full message, not from rdata, since the host name may point back to an
      // earlier name.
      if (!DnsReadName(r.msg, start, host)) return kDnsBadNsName;
      list.Add(owner, ttl, type, cls, 0, rdlength, host, ttlCap);
      return 0;
    }
    case kDnsTypeMX: {
      if (section != Section::Answer) return 0;
      // Two bytes of preference and at least one byte of name.
      if (rdlength < 3) return kDnsBadMxName;
      const uint16_t pref = static_cast<uint16_t>((rdata[0] << 8) | rdata[1]);
      std::string host;
      if (!DnsReadName(r.msg, start + 2, host)) return kDnsBadMxName;
      list.Add(owner, ttl, type, cls, pref, rdlength, host, ttlCap);
      return 0;
    }
    default:
      return 0;  // skipped by its length
  }
}

}  // namespace

// The lists are appended to, so reply should be a fresh object. After a failure it keeps whatever
// was decoded up to that point.
int AnalizeDnsPacket(std::span<const uint8_t> msg, DnsReply& reply, uint32_t ttlCap, const LogTarget* log,
                     int* error) {
  auto fail = [&](int code) {
    KorvSetLastError(static_cast<uint32_t>(code));
    if (error) *error = code;
    LogPrintf(log, "%s :Failed. Code=%d. Size=%zu.", "AnalizeDnsPacket", code, msg.size());
    return 0;
  };
  Reader r{msg, 0};
  uint16_t counts[4];
  if (!r.U16(reply.id) || !r.U16(reply.flags)) return fail(kDnsBadQuestion);
  for (uint16_t& c : counts)
    if (!r.U16(c)) return fail(kDnsBadQuestion);
  // Flags 0x8180, for example, give qr 1, rd 1 and ra 1, with the other fields 0.
  const uint16_t f = reply.flags;
  reply.qr = (f >> 15) & 1;
  reply.opcode = (f >> 11) & 0xF;
  reply.aa = (f >> 10) & 1;
  reply.tc = (f >> 9) & 1;
  reply.rd = (f >> 8) & 1;
  reply.ra = (f >> 7) & 1;
  reply.rcode = f & 0xF;
  // The stored counts are signed, so 40000 shows up as a negative number; the loops below run on
  // the unsigned originals.
  reply.qdcount = static_cast<int16_t>(counts[0]);
  reply.ancount = static_cast<int16_t>(counts[1]);
  reply.nscount = static_cast<int16_t>(counts[2]);
  reply.arcount = static_cast<int16_t>(counts[3]);
  for (uint16_t i = 0; i < counts[0]; ++i) {
    std::string name;
    auto next = DnsReadName(msg, r.pos, name);
    if (!next) return fail(kDnsBadQuestion);
    r.pos = *next;
    uint16_t qtype = 0, qclass = 0;
    if (!r.U16(qtype) || !r.U16(qclass)) return fail(kDnsBadQuestion);
    reply.query.Add(name, 0, qtype, qclass, 0, 0, "", ttlCap);
  }
  const std::pair<Section, DnsRecList*> sections[] = {
      {Section::Answer, &reply.answer}, {Section::Authority, &reply.authority}, {Section::Additional, &reply.additional}};
  // counts[0] belongs to the questions, hence the s + 1 for the three record sections.
  for (size_t s = 0; s < 3; ++s) {
    for (uint16_t i = 0; i < counts[s + 1]; ++i) {
      int rc = ReadRecord(r, sections[s].first, *sections[s].second, ttlCap);
      if (rc != 0) return fail(rc);
    }
  }
  if (error) *error = 0;
  return 1;
}

// For "example.jp." this gives 12 header bytes, 12 for the name and 4 for type and class, 28 in
// all. When it returns false, out may hold a partial query and must not be sent.
bool EncodeDnsQuery(uint16_t id, std::string_view name, uint16_t qtype, std::vector<uint8_t>& out) {
  out.clear();
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
  };
  u16(id);
  // Only the RD bit is set; then come one question and three empty record counts.
  u16(0x0100);
  u16(1);
  u16(0);
  u16(0);
  u16(0);
  // every dot-terminated label; text after the last dot is not part of the name
  size_t start = 0;
  for (size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', start)) {
    const size_t len = dot - start;
    if (len > 63) return false;
    // Empty labels are left out, as a zero length would end the name early. The root name "." thus
    // becomes just the closing zero byte.
    if (len > 0) {
      out.push_back(static_cast<uint8_t>(len));
      out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                 name.begin() + static_cast<std::ptrdiff_t>(dot));
    }
    start = dot + 1;
  }
  out.push_back(0);
  u16(qtype);
  u16(1);
  return out.size() <= kDnsBufferSize;
}

}  // namespace korv::mxfer
