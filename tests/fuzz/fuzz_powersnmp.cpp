// fuzz-libs: powerlib
// The power library's SNMP queries (processor load, storage table and its
// use) against an agent on loopback UDP that answers every request, with
// the request's own id, from the next piece of the input (pieces end with
// "\xffSNMP"). A piece: error status, then variables, each as flags (1:
// below hrStorageEntry, 2: below hrProcessorLoad), n, n sub-identifiers,
// type, value length, value. When the pieces are used up the agent answers
// "no such name".
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "powerlib/powerlib.h"

namespace {

using Bytes = std::string;

// BER length: one byte below 128, otherwise 0x80 plus the number of length bytes, then those
// bytes, highest first. 300 becomes 82 01 2C.
Bytes Len(size_t n) {
  if (n < 128) return Bytes(1, static_cast<char>(n));
  Bytes b;
  while (n) {
    b.insert(b.begin(), static_cast<char>(n & 0xFF));
    n >>= 8;
  }
  return Bytes(1, static_cast<char>(0x80 | b.size())) + b;
}
Bytes Tlv(uint8_t tag, const Bytes& v) { return Bytes(1, static_cast<char>(tag)) + Len(v.size()) + v; }
// One sub-identifier in base 128, highest group first, with the top bit set on every byte but the
// last: 311 becomes 82 37. Zero skips the loop and stays a single 00.
Bytes Sub(unsigned v) {
  Bytes b(1, static_cast<char>(v & 0x7F));
  for (v >>= 7; v; v >>= 7) b.insert(b.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return b;
}

// The variables of one piece, encoded.
Bytes Variables(const std::string& piece, size_t at) {
  static const unsigned kStorage[] = {6, 1, 2, 1, 25, 2, 3, 1};
  static const unsigned kLoad[] = {6, 1, 2, 1, 25, 3, 3, 1, 2};
  Bytes list;
  auto u = [&](size_t i) { return static_cast<uint8_t>(piece[i]); };
  while (at + 2 <= piece.size()) {
    const uint8_t flags = u(at), n = u(at + 1);
    at += 2;
    // 0x2b packs the first two sub-identifiers, 1.3, into one byte (40 * 1 + 3), which is why both
    // prefix tables start at 6.
    Bytes oid = "\x2b";
    if (flags & 1)
      for (unsigned s : kStorage) oid += Sub(s);
    else if (flags & 2)
      for (unsigned s : kLoad) oid += Sub(s);
    // n may promise more than the piece holds. The loop then stops at the end, and the check after
    // it drops the unfinished variable but keeps those before it.
    for (size_t i = 0; i < n && at < piece.size(); ++i) oid += Sub(u(at++));
    if (at + 2 > piece.size()) break;
    const uint8_t type = u(at), vlen = u(at + 1);
    at += 2;
    // substr cuts the value at the end of the piece, and the length is encoded from what was
    // really taken. The reply's framing therefore stays consistent even when type and value do not
    // match.
    Bytes value = piece.substr(at, vlen);
    at += value.size();
    list += Tlv(0x30, Tlv(0x06, oid) + Tlv(type, value));
  }
  return Tlv(0x30, list);
}

// Reads one tag and length; false when they do not fit.
bool Header(const uint8_t*& p, const uint8_t* end, uint8_t& tag, size_t& len) {
  // On success p stands on the first content byte and the whole content lies before end, so
  // callers may add len to p without another check.
  if (end - p < 2) return false;
  tag = *p++;
  size_t l = *p++;
  if (l & 0x80) {
    int k = l & 0x7F;
    if (k > 4 || end - p < k) return false;
    l = 0;
    while (k--) l = l << 8 | *p++;
  }
  if (static_cast<size_t>(end - p) < l) return false;
  len = l;
  return true;
}

// The raw request-id of a version 1 request.
bool RequestId(const uint8_t* p, const uint8_t* end, Bytes& id) {
  uint8_t tag;
  size_t len;
  // The outer sequence is entered, not skipped: p already stands on its first element. Version and
  // community are then stepped over by their lengths, and the PDU, of whichever context tag, is
  // entered in the same way.
  if (!Header(p, end, tag, len) || tag != 0x30) return false;
  for (int skip = 0; skip < 2; ++skip) {  // version, community
    if (!Header(p, end, tag, len)) return false;
    p += len;
  }
  if (!Header(p, end, tag, len) || (tag & 0xE0) != 0xA0) return false;
  if (!Header(p, end, tag, len) || tag != 0x02) return false;
  // The id is kept as raw bytes, so the reply repeats exactly the encoding that the request used.
  id.assign(reinterpret_cast<const char*>(p), len);
  return true;
}

// Lives as long as the process: one thread answers requests while the fuzz function swaps in new
// pieces before each query.
class Agent {
 public:
  Agent() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is left at 0 for the system to choose, and getsockname reports it for Host(). The
    // socket is bound before the thread starts, so an early request waits in its queue.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    host_ = "udp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this] { Run(); });
  }
  const std::string& Host() const { return host_; }
  void Load(std::vector<std::string> pieces) {
    pieces_ = std::move(pieces);
    next_ = 0;
  }

 private:
  void Run() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      sockaddr_storage from{};
      socklen_t flen = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n <= 0) continue;
      Bytes id;
      // A datagram that does not parse gets no answer and uses up no piece.
      if (!RequestId(buf.data(), buf.data() + n, id)) continue;
      const size_t i = next_++;
      Bytes pdu;
      if (i < pieces_.size() && !pieces_[i].empty()) {
        const std::string& piece = pieces_[i];
        // The low two bits of the first byte give an error status from 0 to 3; the error index is
        // 0.
        pdu = Tlv(0x02, id) + Tlv(0x02, Bytes(1, static_cast<char>(piece[0] & 3))) + Tlv(0x02, Bytes(1, '\0')) +
              Variables(piece, 1);
      } else {
        // Status 2 with index 1 is "no such name". An empty piece gets this answer too, not only a
        // request past the last one.
        pdu = Tlv(0x02, id) + Tlv(0x02, Bytes(1, '\2')) + Tlv(0x02, Bytes(1, '\1')) + Tlv(0x30, "");
      }
      // Version 0 is SNMPv1, and 0xA2 tags the PDU as a GetResponse.
      const Bytes msg = Tlv(0x30, Tlv(0x02, Bytes(1, '\0')) + Tlv(0x04, "public") + Tlv(0xA2, pdu));
      ::sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    }
  }
  int fd_ = -1;
  std::string host_;
  std::thread thread_;
  std::vector<std::string> pieces_;
  std::atomic<size_t> next_{0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Created once and never deleted, because its thread has no way to end.
  static Agent* agent = [] {
    Powerlib_Init(nullptr, 1000, 60);
    return new Agent();
  }();
  const auto pieces = korv::fuzz::Pieces(data, size, "\xffSNMP");
  agent->Load(pieces);
  int percent = -2;
  if (Powerlib_WinGetCpuUsage(agent->Host().c_str(), "public", &percent) == 0) KORV_FUZZ_CHECK(percent >= 0 && percent <= 100);
  // Starts again at the first piece, so the storage query sees the same answers as the processor
  // query did.
  agent->Load(pieces);
  int count = 0, code = 0;
  PowerStorageEntry* table = Powerlib_SnmpQueryStorageInfo(agent->Host().c_str(), "public", &count, &code);
  if (table) {
    KORV_FUZZ_CHECK(code == 0 && count > 0);
    for (int i = 0; i < count; ++i) {
      int use = -1;
      KORV_FUZZ_CHECK(Powerlib_SnmpCalcStorageUsage(table, i, &use) == 0 && use >= 0 && use <= 100);
    }
    Powerlib_SnmpFreeStorageInfo(table, count);
  }
  return 0;
}
