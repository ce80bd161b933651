// fuzz-libs: mailxferdns
// DNS replies from the network: decoding stays inside the received bytes
// and yields names that fit the buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "mailxfer/dnsmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korv::mxfer;
  // a reply is at most one buffer long
  std::span<const uint8_t> msg(data, size < kDnsBufferSize ? size : kDnsBufferSize);
  DnsReply reply;
  int err = 0;
  if (AnalizeDnsPacket(msg, reply, 86400, nullptr, &err)) {
    for (const DnsRecList* l : {&reply.query, &reply.answer, &reply.authority, &reply.additional}) {
      for (const DnsRec& r : *l) {
        KORV_FUZZ_CHECK(r.name.size() < kDnsBufferSize);
        KORV_FUZZ_CHECK(r.ttl <= 86400);
        KORV_FUZZ_CHECK(r.name.back() == '.');
      }
    }
  } else {
    KORV_FUZZ_CHECK(err >= 1 && err <= 6);
  }
  for (size_t pos = 0; pos < msg.size() && pos < 64; ++pos) {
    std::string name;
    auto next = DnsReadName(msg, pos, name);
    if (next) {
      KORV_FUZZ_CHECK(*next <= msg.size());
      KORV_FUZZ_CHECK(name.size() < kDnsBufferSize);
    }
  }
  return 0;
}
