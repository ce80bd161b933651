// fuzz-libs: cmdexobj
// The relay target form after "_$Relay_Switching_ON"/"_OFF": the parameter
// text is "[all...]" or "[n...]" with n from 1 to 16, or the line is no command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cmdex.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string rest(reinterpret_cast<const char*>(data), size);
  std::string out;
  if (!korv::cmdex::MakeRelayTarget(rest, out)) return 0;
  KORV_FUZZ_CHECK(out.size() >= 3 && out.front() == '[' && out.back() == ']');
  const std::string inner = out.substr(1, out.size() - 2);
  const std::string target = inner.substr(0, inner.find(','));
  if (target != "all") {
    KORV_FUZZ_CHECK(!target.empty() && target.size() <= 2);
    const int n = std::atoi(target.c_str());
    KORV_FUZZ_CHECK(n >= 1 && n <= 16);
  }
  KORV_FUZZ_CHECK(out.find_first_of("\r\n") == std::string::npos);
  return 0;
}
