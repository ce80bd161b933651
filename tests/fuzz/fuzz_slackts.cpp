// fuzz-libs: korvslack
// The Slack history's timestamps from arbitrary bytes: a ts reads as a time
// only in its whole form, never past the clock's range, and a history of
// messages with such timestamps is written whole.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "korvslack/conversation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string ts(reinterpret_cast<const char*>(data), size);
  auto [t, err] = korvslack::parseTs(ts);
  if (!err) {
    KORV_FUZZ_CHECK(!ts.empty() && ts[0] >= '0' && ts[0] <= '9');
    KORV_FUZZ_CHECK(t.time_since_epoch().count() >= 0);
  }
  korvslack::History h;
  korvslack::MessageThread m;
  m.User = "u";
  m.Text = "t";
  m.Ts = ts;
  korvslack::ThreadReply r;
  r.User = "v";
  r.Ts = ts;
  m.Replies.push_back(r);
  h.Messages.push_back(m);
  std::ostringstream out;
  int logged = 0;
  KORV_FUZZ_CHECK(!h.Text(out, [&](const std::string&) { ++logged; }));
  KORV_FUZZ_CHECK(logged == (err ? 2 : 0));
  KORV_FUZZ_CHECK(out.str().find("<u>") == 0);
  return 0;
}
