// fuzz-libs: mailcommon
// The readable text of a stored message file from arbitrary bytes, as the
// message viewer and the agent read a received mail (mimetext.h): every
// text it gives (subject, sender, recipients, date, body, the attachments'
// names) is UTF-8, whatever the mail's character sets and encodings were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "korv/codec.h"
#include "mimetext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const korv::agentmsg::MessageText t = korv::agentmsg::ReadMessageText(bytes);
  for (const std::string* s : {&t.Subject, &t.From, &t.To, &t.Date, &t.Body})
    KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(*s));
  for (const std::string& a : t.Attachments) KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(a));
  return 0;
}
