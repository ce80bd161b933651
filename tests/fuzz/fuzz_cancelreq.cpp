// fuzz-libs: netrecvlib
// The desktop console's cancel request as the agent port reads it: taken
// only in its one form, and then with values that are plain, within their
// bounds, and that give the same request again when written out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "korv/codec.h"
#include "netrecv/cancelreq.h"

namespace {

bool Plain(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == '"') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string msg(reinterpret_cast<const char*>(data), size);
  korv::netrecv::CancelRequest r;
  if (!korv::netrecv::ParseCancelRequest(msg, r)) return 0;
  KORV_FUZZ_CHECK(!r.user.empty() && !r.key.empty() && Plain(r.user) && Plain(r.key));
  KORV_FUZZ_CHECK(r.seqNo >= 1 && r.seqNo <= 9999999);
  KORV_FUZZ_CHECK(msg.find("Subject: _%Korvane_NETCANCEL_Message") != std::string::npos);
  const std::string again = "From: " + korv::codec::TextToCp932(r.from) +
                            "\r\nSubject: _%Korvane_NETCANCEL_Message\r\n\r\n"
                            "_$WBHAdministratorCommand[cancelcmd -u \"" + korv::codec::TextToCp932(r.user) +
                            "\" -p \"" + korv::codec::TextToCp932(r.key) + "\" -seq \"" + std::to_string(r.seqNo) +
                            "\"]\r\n";
  korv::netrecv::CancelRequest r2;
  KORV_FUZZ_CHECK(korv::netrecv::ParseCancelRequest(again, r2));
  KORV_FUZZ_CHECK(r2.from == r.from && r2.user == r.user && r2.key == r.key && r2.seqNo == r.seqNo);
  return 0;
}
