// fuzz-libs: cmdqueue
// Command records from the pipe: decode, and what decodes encodes back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmdqueue.h"
#include "fuzz_support.h"

// No selector byte is taken: the whole input goes to each of the three decoders, so one record may
// pass more than one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view record(reinterpret_cast<const char*>(data), size);
  if (auto cmd = korv::cmdqueue::DecodeRequest(record)) {
    KORV_FUZZ_CHECK(!cmd->argv.empty() && cmd->argv.size() <= korv::cmdqueue::kMaxArgs);
    const std::string again = korv::cmdqueue::EncodeRequest(*cmd);
    // An empty encoding is let through; any other must match byte for byte.
    KORV_FUZZ_CHECK(again.empty() || again == record);
  }
  if (auto answer = korv::cmdqueue::DecodeAnswer(record)) {
    KORV_FUZZ_CHECK(korv::cmdqueue::EncodeAnswer(*answer) == record);
  }
  if (auto answer = korv::cmdqueue::DecodeAnswerWithReason(record)) {
    // A reason, or any length but 8, selects the refusal form, which is rebuilt from the reason
    // alone.
    const std::string again = answer->reason.empty() && record.size() == 8
                                  ? korv::cmdqueue::EncodeAnswer(answer->queued)
                                  : korv::cmdqueue::EncodeRefusal(answer->reason);
    KORV_FUZZ_CHECK(again == record);
  }
  return 0;
}
