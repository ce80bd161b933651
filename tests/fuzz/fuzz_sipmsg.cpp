// fuzz-libs: siplib_core,korvclibutil
// SIP messages from the network: the message reader (both variants), header
// lookups, addresses, the response scanner and the SDP answer reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../../telephony/ip/siplib/src/context.h"
#include "clibutil/qumsg.h"
#include "fuzz_support.h"

extern "C" int KorvSip_Sdp(const char* text, int length, siplib::SdpAnswer* rec, KorvLogHandle log);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated copy
  // Both variants read the same text from scratch, and each must keep the properties below by
  // itself; they need not agree on whether the text is a message.
  for (int variant : {QU_SIP_STRICT, QU_SIP_LENIENT}) {
    int rc = -1;
    QU_MSG* m = QU_Msg_CreateFromStringEx(text.c_str(), variant, &rc);
    // rc starts at -1, so a reader that returns a message without setting rc to 0 fails here, as
    // does one that returns null with rc 0.
    KORV_FUZZ_CHECK((m == nullptr) == (rc != 0));
    if (m) {
      char small[16], big[2048];
      for (const char* name : {"Call-ID", "To", "From", "CSeq", "Via", "i:", "Content-Length"}) {
        // Sixteen bytes hold 15 characters and the zero, so a 20-character Call-ID tries the case
        // of a value too long for its buffer; the larger buffer then takes most ordinary values
        // whole.
        int r = QU_Msg_GetHeaderValue(m, name, small, sizeof small);
        if (r == 0) KORV_FUZZ_CHECK(std::strlen(small) < sizeof small);
        const size_t len = QU_Msg_GetHeaderValueLength(m, name);
        r = QU_Msg_GetHeaderValue(m, name, big, sizeof big);
        if (r == 0) {
          KORV_FUZZ_CHECK(std::strlen(big) == len);
          QU_SIPADDR a;
          if (QU_SipAddr_FromStringEx(big, 0, &a, variant) == 0) {
            char out[1100];
            QU_SipAddr_ToString(&a, out, sizeof out);
          }
        }
      }
      size_t blen = 0;
      const char* body = QU_Msg_GetBody(m, &blen);
      // A message without a body must still give an empty string and length 0, not null. The equal
      // lengths also mean that no zero byte lies inside the body.
      KORV_FUZZ_CHECK(body && std::strlen(body) == blen);
      for (size_t i = 0; i < QU_Msg_GetHeaderCount(m); ++i) KORV_FUZZ_CHECK(QU_Msg_GetHeaderLine(m, i) != nullptr);
      QU_Msg_Free(m);
    }
  }
  siplib::SipResponseRecord rec;
  // Runs on every input, also on one that both variants refused, and with the full size, so bytes
  // after an embedded zero are within its range.
  siplib::ScanResponse(text.c_str(), text.size(), rec);
  KORV_FUZZ_CHECK(rec.branch.size() < 136 && rec.tag.size() < 33 && rec.body.size() <= 2050);
  siplib::SdpAnswer sdp;
  KorvSip_Sdp(text.c_str(), static_cast<int>(text.size()), &sdp, nullptr);
  return 0;
}
