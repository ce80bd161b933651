// fuzz-libs: sipimlib_core,sippresencelib,korvclibutil
// Digest challenges from the network: the instant-message library's answer
// and the presence library's reader of challenged responses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "clibutil/qumsg.h"
#include "fuzz_support.h"
#include "sippresencelib.h"

extern "C" int SipIM_MakeAuthorization(const QU_MSG* resp, const char* uri, const char* user, const char* password,
                                       char* out, size_t size);

// The two libraries see the input one after the other, and neither result affects the other: a
// text the first reader refuses still goes to the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int rc = 0;
  if (QU_MSG* m = QU_Msg_CreateFromString(text.c_str(), &rc)) {
    char out[256];
    if (SipIM_MakeAuthorization(m, "sip:desk@pbx", "alice", "pw", out, sizeof out) == 0)
      KORV_FUZZ_CHECK(std::strlen(out) < sizeof out && std::strncmp(out, "Digest ", 7) == 0);
    // No whole answer fits here: "Digest " and the 32 hex digits of an MD5 response alone make 39
    // characters, before any field name. The call is there for the short-buffer path, so its
    // result is not looked at.
    char tiny[40];
    SipIM_MakeAuthorization(m, "sip:desk@pbx", "alice", "pw", tiny, sizeof tiny);
    QU_Msg_Free(m);
  }
  // This parser gets the length, so bytes after an embedded zero reach it, while the c_str()
  // reader above stops at that zero.
  if (SipPresenceMessage* p = Korv_SipP_ParseMessage(text.data(), text.size(), &rc)) {
    char buf[64];
    Korv_SipP_GetReasonPhrase(p, buf, sizeof buf);
    Korv_SipP_GetMessageRawData(p, buf, sizeof buf);
    // A message is a response or a request, so at least one of the two values must be 0.
    KORV_FUZZ_CHECK(Korv_SipP_GetStatusCode(p) == 0 || Korv_SipP_GetRequestType(p) == 0);
    Korv_SipP_FreeMessage(p);
  }
  return 0;
}
