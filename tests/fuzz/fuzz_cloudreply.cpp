// fuzz-libs: korvcmd
// The cloud commands' readers of what a web service answers: the token
// reply, the talk-room creation reply, the API error reply with its embedded
// message, and the INI reader of their configuration files.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "korvcloud/ini.h"
#include "korvcmd/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto [token, terr] = korvcmd::ParseTokenReply(text);
  KORV_FUZZ_CHECK(!terr || token.empty());
  auto [room, rerr] = korvcmd::AnalyzeRoomCreateReply(&text);
  KORV_FUZZ_CHECK(!rerr || room.empty());
  (void)korvcmd::AnalyzeResponse(&text);
  (void)korvcmd::analyzeErrorMessage(text);
  korv::cloud::Ini ini;
  std::istringstream in(text);
  (void)ini.Load(in);
  std::ostringstream out;
  KORV_FUZZ_CHECK(!ini.Save(out));
  return 0;
}
