// fuzz-libs: korvcontactproto
// What an input unit sends: frames on a framed TCP link, the text
// protocol's report lines and poll replies, and binary replies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "korvcontact/link.h"
#include "korvcontact/protocol.h"

namespace {

using namespace korv::contact;

// A link whose peer is the fuzzer's bytes, handed out in small reads.
class MemLink : public TcpLink {
 public:
  // The bytes are not copied, so the buffer must outlive the link. A zero chunk becomes 1, since
  // otherwise reads would return 0 without ever reaching the end.
  MemLink(const uint8_t* d, size_t n, size_t chunk) : d_(d), n_(n), chunk_(chunk ? chunk : 1) {}

 protected:
  int ReadSome(uint8_t* buf, size_t max) override {
    if (at_ >= n_) return kLinkClosed;
    const size_t k = std::min({max, chunk_, n_ - at_});
    std::memcpy(buf, d_ + at_, k);
    at_ += k;
    return static_cast<int>(k);
  }
  // Requests are dropped but reported as fully sent, so an exchange goes on to read its reply.
  int WriteAll(const uint8_t*, size_t n) override { return static_cast<int>(n); }

 private:
  const uint8_t* d_;
  size_t n_, chunk_, at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The low four bits give pieces of 1 to 16 bytes (0x23 gives 4), used for the link's reads and
  // the scanners' feeds alike.
  const size_t chunk = (data[0] & 15) + 1;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  const std::string text(reinterpret_cast<const char*>(body), n);

  {
    MemLink link(body, n, chunk);
    link.SetFraming(true);
    std::string out;
    for (int i = 0; i < 64; ++i) {
      const int r = link.Recv(out);
      if (r <= 0) {
        // A receive that ends or fails must not leave part of a frame in the output.
        KORV_FUZZ_CHECK(out.empty());
        break;
      }
      KORV_FUZZ_CHECK(out.size() == static_cast<size_t>(r) && out.size() <= kMaxFrameData);
    }
  }
  {
    // One scanner takes all the pieces in order, so a report split between two feeds is covered as
    // well.
    ReportScanner s;
    for (size_t at = 0; at < n; at += chunk) {
      const auto r = s.Feed(std::string_view(text).substr(at, chunk));
      for (const Report& rep : r.reports) {
        KORV_FUZZ_CHECK(rep.channel >= 0 && rep.channel <= 8);
        KORV_FUZZ_CHECK(RecordValue(rep.record).has_value() && rep.record[0] == 'Z');
      }
    }
  }
  for (size_t len : {size_t{2}, size_t{5}}) {
    // Each record length starts with a fresh scanner over the same bytes.
    PollReplyScanner s(len);
    for (size_t at = 0; at < n; at += chunk) {
      const auto r = s.Feed(std::string_view(text).substr(at, chunk));
      for (const std::string& rec : r.records) KORV_FUZZ_CHECK(rec.size() == len && RecordValue(rec));
    }
  }
  {
    MemLink link(body, n, chunk);
    link.SetFraming(false);
    for (int i = 0; i < 64; ++i) {
      uint8_t b[3] = {};
      // Only the first exchange on the link passes true; the first result other than kBinOk ends
      // the loop.
      const int r = BinaryExchange(link, i == 0, b);
      if (r != kBinOk) break;
      KORV_FUZZ_CHECK((b[0] == kBinLast || b[0] == kBinMore) && b[1] == 1);
      // The state byte must survive being turned into a record and read back; a record that cannot
      // be read makes value() throw, which also ends the run.
      KORV_FUZZ_CHECK(RecordValue(BinaryRecord(b[2])).value() == b[2]);
    }
  }
  {
    const auto items = SplitCommaText(text);
    // Commas bound the count: n of them separate at most n + 1 items.
    KORV_FUZZ_CHECK(items.size() <= n + 1);
    // Text with quotes, line ends or tabs is left out of the round trip. Items are compared rather
    // than text, so the joined spelling may differ from the input.
    if (text.find_first_of("\"\r\n\t") == std::string::npos) {
      const auto again = SplitCommaText(JoinCommaText(items));
      KORV_FUZZ_CHECK(again == items);
    }
  }
  return 0;
}
