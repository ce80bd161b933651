// fuzz-libs: sippresencelib
// Presence documents in NOTIFY bodies: the tag walker and its getters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sippresencelib.h"

// Puts a fixed NOTIFY request line and Event header before the input, so the fuzzer's bytes are
// only the body, then parses message and presence info and checks return codes, status range and
// note length against each other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = "NOTIFY sip:a@b SIP/2.0\r\nEvent: presence\r\n\r\n";
  text.append(reinterpret_cast<const char*>(data), size);
  int rc = 0;
  SipPresenceMessage* m = Korv_SipP_ParseMessage(text.data(), text.size(), &rc);
  KORV_FUZZ_CHECK(m != nullptr);
  SipPresenceInfo* info = Korv_SipP_ParsePresenceInfo(m, &rc);
  KORV_FUZZ_CHECK((info == nullptr) == (rc != 0));
  if (info) {
    int basic = -1;
    KORV_FUZZ_CHECK(Korv_SipP_GetPresence_BasicStatus(info, &basic) == 0 && basic >= 0 && basic <= 2);
    uint32_t bits = 0;
    Korv_SipP_GetPresence_Activities(info, &bits);
    // The null buffer asks for the length alone. A length of 5 then gets 6 bytes, one for the
    // terminator, and must yield 5 characters.
    const int len = Korv_SipP_GetPresence_Note(info, nullptr, 0);
    if (len >= 0 && len < 1 << 20) {
      std::vector<char> note(static_cast<size_t>(len) + 1);
      if (Korv_SipP_GetPresence_Note(info, note.data(), note.size()) == 0)
        KORV_FUZZ_CHECK(std::strlen(note.data()) == static_cast<size_t>(len));
    }
    Korv_SipP_FreePresenceInfo(info);
  }
  Korv_SipP_FreeMessage(m);
  return 0;
}
