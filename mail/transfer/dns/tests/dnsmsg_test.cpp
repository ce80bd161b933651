// DNS messages: the query's bytes and the decoding of replies, including
// broken ones.
#include <gtest/gtest.h>

#include "mailxfer/dnsmsg.h"

namespace korv::mxfer {
namespace {

// A reply written field by field (the test's own encoder).
struct Msg {
  // The message so far. Each method appends at its end and returns the same object, so calls chain
  // in wire order.
  std::vector<uint8_t> b;
  Msg& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // DNS numbers go high byte first: 0x8180 becomes 81 80.
  Msg& U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
  Msg& U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
  // Writes one length byte and the text for each label ended by a dot, then the zero byte. Text
  // after the last dot is not written, so names need their final dot; "." gives the zero byte
  // alone.
  Msg& Name(std::string_view dotted) {
    size_t s = 0;
    for (size_t d = dotted.find('.'); d != std::string_view::npos; d = dotted.find('.', s)) {
      if (d > s) {
        U8(static_cast<uint8_t>(d - s));
        b.insert(b.end(), dotted.begin() + static_cast<long>(s), dotted.begin() + static_cast<long>(d));
      }
      s = d + 1;
    }
    return U8(0);
  }
  // The two top bits mark a pointer and the rest is an offset from the start of the message:
  // Ptr(12) gives C0 0C.
  Msg& Ptr(uint16_t off) { return U16(static_cast<uint16_t>(0xC000 | off)); }
  // The counts are written as given, not taken from the records that follow, so a test can promise
  // more than it sends.
  Msg& Header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns, uint16_t ar) {
    return U16(id).U16(flags).U16(qd).U16(an).U16(ns).U16(ar);
  }
  // a record whose RDATA is filled by f
  template <typename F>
  Msg& Rec(std::string_view owner, uint16_t type, uint32_t ttl, F f) {
    Name(owner).U16(type).U16(1).U32(ttl);
    size_t lenAt = b.size();
    // The length is not known yet, so two zero bytes hold its place until f has run. For
    // preference 10 and mx1.example.jp. the data is 2 + 16 bytes, and 00 12 is patched in.
    U16(0);
    size_t start = b.size();
    f(*this);
    uint16_t len = static_cast<uint16_t>(b.size() - start);
    b[lenAt] = static_cast<uint8_t>(len >> 8);
    b[lenAt + 1] = static_cast<uint8_t>(len);
    return *this;
  }
};

TEST(DnsMessage, QueryBytes) {
  std::vector<uint8_t> q;
  ASSERT_TRUE(EncodeDnsQuery(0xBEEF, "mail.example.jp.", kDnsTypeMX, q));
  // The ID, flags with only "recursion desired" set, one question and three zero counts; then the
  // labels, type 15 and class 1.
  const std::vector<uint8_t> want = {0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 4, 'm', 'a', 'i', 'l', 7,
                                     'e',  'x',  'a',  'm',  'p', 'l', 'e', 2, 'j', 'p', 0, 0, 15, 0, 1};
  EXPECT_EQ(q, want);
  // A label holds at most 63 bytes, since the two top bits of its length byte are taken by
  // pointers.
  EXPECT_FALSE(EncodeDnsQuery(1, std::string(64, 'a') + ".jp.", kDnsTypeA, q));
  std::string longName;
  // Each label of 60 is legal by itself, so only the total of 1220 bytes can cause the refusal.
  for (int i = 0; i < 20; ++i) longName += std::string(60, 'x') + ".";
  EXPECT_FALSE(EncodeDnsQuery(1, longName, kDnsTypeA, q));
  ASSERT_TRUE(EncodeDnsQuery(1, ".", kDnsTypeA, q));
  // Header, root name, type and class make 17 bytes. The first query in q had 33, so encoding
  // starts the buffer afresh.
  EXPECT_EQ(q.size(), 12u + 1 + 4);
}

TEST(DnsMessage, MxRepliesWithGlueCnameAndAaaa) {
  Msg m;
  m.Header(7, 0x8180, 1, 4, 1, 3).Name("example.jp.").U16(15).U16(1);
  m.Rec("example.jp.", 15, 604800, [](Msg& x) { x.U16(10).Name("mx1.example.jp."); });
  // Offset 12 is the first byte after the header, where the question's name starts, so this reads
  // as mx2.example.jp.
  m.Rec("example.jp.", 15, 300, [](Msg& x) { x.U16(20).U8(3).U8('m').U8('x').U8('2').Ptr(12); });
  m.Rec("alias.example.jp.", 5, 300, [](Msg& x) { x.Name("target.example.jp."); });  // CNAME: skipped
  m.Rec("target.example.jp.", 1, 60, [](Msg& x) { x.U8(192).U8(0).U8(2).U8(9); });
  m.Rec("example.jp.", 2, 3600, [](Msg& x) { x.Name("ns.example.jp."); });
  m.Rec("mx1.example.jp.", 1, 86400 * 10, [](Msg& x) { x.U8(192).U8(0).U8(2).U8(1); });
  m.Rec("mx2.example.jp.", 1, 300, [](Msg& x) { x.U8(192).U8(0).U8(2).U8(2); });
  m.Rec("mx1.example.jp.", 28, 300, [](Msg& x) {
    for (uint16_t g : {0x2001, 0x0db8, 0, 0, 0, 0, 0, 1}) x.U16(g);
  });
  DnsReply r;
  int err = -1;
  ASSERT_EQ(AnalizeDnsPacket(m.b, r, 86400, nullptr, &err), 1);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.qr, 1);
  EXPECT_EQ(r.rd, 1);
  EXPECT_EQ(r.ra, 1);
  EXPECT_EQ(r.rcode, 0);
  ASSERT_EQ(r.query.Count(), 1u);
  EXPECT_EQ(r.query.GetAt(0)->name, "example.jp.");
  // The header promises four answers; the CNAME is read past but not stored.
  ASSERT_EQ(r.answer.Count(), 3u);
  EXPECT_EQ(r.answer.GetAt(0)->data, "mx1.example.jp.");
  EXPECT_EQ(r.answer.GetAt(0)->preference, 10);
  EXPECT_EQ(r.answer.GetAt(0)->ttl, 86400u);  // capped
  EXPECT_EQ(r.answer.GetAt(1)->data, "mx2.example.jp.");
  EXPECT_EQ(r.answer.GetAt(1)->ttl, 300u);
  EXPECT_EQ(r.answer.GetAt(2)->data, "192.0.2.9") << "the record after a CNAME is still read";
  EXPECT_EQ(r.answer.GetAt(2)->preference, 0);
  ASSERT_EQ(r.authority.Count(), 1u);
  EXPECT_EQ(r.authority.GetAt(0)->data, "ns.example.jp.");
  ASSERT_EQ(r.additional.Count(), 3u);
  EXPECT_EQ(r.additional.GetAt(0)->ttl, 86400u);
  // IPv6 addresses come out in full, with every group padded to four digits and no "::".
  EXPECT_EQ(r.additional.GetAt(2)->data, "2001:0db8:0000:0000:0000:0000:0000:0001");
}

TEST(DnsMessage, NamesAndBrokenReplies) {
  std::string out;
  const std::vector<uint8_t> root = {0};
  ASSERT_TRUE(DnsReadName(root, 0, out).has_value());
  EXPECT_EQ(out, ".");
  const std::vector<uint8_t> self = {0xC0, 0x00};
  EXPECT_FALSE(DnsReadName(self, 0, out).has_value()) << "a pointer to itself";
  // Offset 0 points to 2 and offset 2 back to 0, so a check for self-reference alone would not end
  // this.
  const std::vector<uint8_t> pingpong = {0xC0, 0x02, 0xC0, 0x00};
  EXPECT_FALSE(DnsReadName(pingpong, 0, out).has_value());
  const std::vector<uint8_t> outside = {0xC0, 0x40};
  EXPECT_FALSE(DnsReadName(outside, 0, out).has_value());
  // The length byte promises five bytes and only two follow.
  const std::vector<uint8_t> cut = {5, 'a', 'b'};
  EXPECT_FALSE(DnsReadName(cut, 0, out).has_value());
  std::vector<uint8_t> big;
  for (int i = 0; i < 20; ++i) {
    big.push_back(63);
    big.insert(big.end(), 63, 'q');
  }
  big.push_back(0);
  EXPECT_FALSE(DnsReadName(big, 0, out).has_value()) << "more than 1024 label bytes";
  // the position after a compressed name is right after its pointer
  const std::vector<uint8_t> comp = {3, 'c', 'o', 'm', 0, 3, 'm', 'x', '1', 0xC0, 0, 0xAA};
  // The name starts at 5 and its pointer fills 9 and 10, so reading goes on at 11, not behind the
  // "com" it jumped to.
  auto next = DnsReadName(comp, 5, out);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 11u);
  EXPECT_EQ(out, "mx1.com.");

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int code;
  };
  Msg shortHeader;
  shortHeader.U16(1).U16(0x8000).U16(1);
  Msg badMx;
  // The record's length is right, but the exchanger's name points to offset 255, past the end of
  // the message.
  badMx.Header(1, 0x8000, 0, 1, 0, 0).Rec("a.", 15, 1, [](Msg& x) { x.U16(1).U8(0xC0).U8(0xFF); });
  Msg badNs;
  badNs.Header(1, 0x8000, 0, 0, 1, 0).Rec("a.", 2, 1, [](Msg& x) { x.U8(9).U8('x'); });
  Msg longRdata;
  // Written without Rec, which would fill in the true length: here 400 bytes are claimed and one
  // follows.
  longRdata.Header(1, 0x8000, 0, 1, 0, 0).Name("a.").U16(1).U16(1).U32(1).U16(400).U8(1);
  Msg badAnswerName;
  // The owner is a pointer to offset 0, and the message ends right behind it, with no type, class,
  // TTL or length.
  badAnswerName.Header(1, 0x8000, 0, 1, 0, 0).U8(0xC0).U8(0x00);
  Msg badAuthority;
  badAuthority.Header(1, 0x8000, 0, 0, 1, 0).U8(0x3F);
  Msg missingAdditional;
  missingAdditional.Header(1, 0x8000, 0, 0, 0, 2).Rec("a.", 1, 1, [](Msg& x) { x.U32(0x7F000001); });
  const Case cases[] = {
      {"short header", shortHeader.b, kDnsBadQuestion},
      {"MX name", badMx.b, kDnsBadMxName},
      {"NS name", badNs.b, kDnsBadNsName},
      {"RDATA past the end", longRdata.b, kDnsBadAnswerName},
      {"answer owner", badAnswerName.b, kDnsBadAnswerName},
      {"authority owner", badAuthority.b, kDnsBadAuthorityName},
      {"additional count past the end", missingAdditional.b, kDnsBadAdditional},
  };
  for (const Case& c : cases) {
    DnsReply r;
    // Starts at 0, the value for success, so each expected code must have been set by the decoder.
    int err = 0;
    EXPECT_EQ(AnalizeDnsPacket(c.bytes, r, 86400, nullptr, &err), 0) << c.what;
    EXPECT_EQ(err, c.code) << c.what;
  }
  // an error reply decodes to empty sections
  Msg nx;
  nx.Header(9, 0x8183, 1, 0, 0, 0).Name("nowhere.jp.").U16(15).U16(1);
  DnsReply r;
  // The return value tells whether the message could be decoded; the server's own refusal is in
  // rcode.
  ASSERT_EQ(AnalizeDnsPacket(nx.b, r, 86400, nullptr), 1);
  EXPECT_EQ(r.rcode, 3);
  EXPECT_EQ(r.answer.Count(), 0u);
}

}  // namespace
}  // namespace korv::mxfer
