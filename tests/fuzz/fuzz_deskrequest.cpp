// fuzz-libs: netrecvwire,deskwatchcore
// A desktop agent's request as the receiver reads it off the wire: framing
// in arbitrary chunks, the password line, the request text and, when it
// parses, the cabinet unpacked into a scratch message box.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "deskwatch.h"
#include "desktop/deskitem.h"
#include "fuzz_support.h"
#include "netrecv/wire.h"

namespace {
namespace fs = std::filesystem;
const std::string kPassword = "desk-pw";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 97;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  korv::netrecv::Framer framer(1u << 20);
  for (size_t at = 0; at < input.size(); at += chunk)
    framer.Feed(input.data() + at, std::min(chunk, input.size() - at));
  const auto state = framer.Feed(nullptr, 0);
  if (state == korv::netrecv::Framer::State::TooLarge) return 0;
  KORV_FUZZ_CHECK(state == korv::netrecv::Framer::State::Done);
  std::string msg = framer.Message();
  KORV_FUZZ_CHECK(msg == input);
  const bool authorised = korv::netrecv::StripTrailingPasswordLine(msg, kPassword);
  KORV_FUZZ_CHECK(authorised ? msg.size() < input.size() && input.compare(0, msg.size(), msg) == 0 : msg == input);
  if (!authorised) return 0;
  std::string why;
  auto r = korv::deskwatch::ParseRequest(msg, &why);
  if (!r) {
    KORV_FUZZ_CHECK(!why.empty());
    return 0;
  }
  KORV_FUZZ_CHECK(korv::desktop::IsPlainAttachedName(r->requestFile));
  static const fs::path box = korv::fuzz::Scratch() / "MsgBox";
  const korv::deskwatch::Folders f{box / "InBox", box / "AttFiles"};
  std::error_code ec;
  fs::remove_all(box, ec);
  fs::create_directories(f.inbox);
  fs::create_directories(f.attFiles);
  if (korv::deskwatch::StoreRequest(f, *r, msg, &why)) {
    // Everything written lies directly in the two folders, the data file among them when a cabinet came.
    if (r->hasAttachment) KORV_FUZZ_CHECK(fs::is_regular_file(f.attFiles / r->requestFile));
    for (const auto& e : fs::recursive_directory_iterator(box, ec))
      KORV_FUZZ_CHECK(e.path().parent_path() == box || e.path().parent_path() == f.inbox ||
                      e.path().parent_path() == f.attFiles);
  } else {
    KORV_FUZZ_CHECK(fs::is_empty(f.inbox) && fs::is_empty(f.attFiles));
  }
  return 0;
}
