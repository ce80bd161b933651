// fuzz-libs: dialcmdcore
// The request command's option scan and value checks on arbitrary command
// lines (one word per input line), and the -nt time texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "options.h"
#include "request_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = korv::fuzz::Pieces(data, size, "\n");
  if (args.size() > 64) args.resize(64);
  for (const std::string& a : args) {
    dialcmd::ParseNotifyTime(a);
    dialcmd::ReadNumber(a);
    dialcmd::SplitPlus(a, true);
    dialcmd::Extension(a);
    std::string group, net;
    bool hasGroup = false;
    if (dialcmd::SplitNetItem(a, group, net, hasGroup)) KORV_FUZZ_CHECK(dialcmd::IsGroupId(group) || !hasGroup);
    if (dialcmd::IsNetPattern(a)) dialcmd::MatchNetPattern("0123", a);
    // An argument's cut to 16 bytes of its CP932 form keeps the text as it
    // is: a prefix of the input, never ending inside a UTF-8 sequence, a
    // stray byte passed as it is (nothing replaced), and no shorter than it
    // must be (the next unit would not fit).
    const std::string cut = dialcmd::CutText(a, 16);
    KORV_FUZZ_CHECK(std::string_view(a).starts_with(cut));
    KORV_FUZZ_CHECK(korv::codec::CutUtf8ForCp932(cut, 16) == cut.size());
    KORV_FUZZ_CHECK(korv::fuzz::Utf8UnitBoundary(a, cut.size()));
    if (cut.size() < a.size()) KORV_FUZZ_CHECK(korv::codec::CutUtf8ForCp932(a, 16) == cut.size());
  }
  dialcmd::RequestOptions o;
  std::string error;
  if (dialcmd::ScanCommandLine(args, "dialcmd", o, &error) != dialcmd::kResultOk) return 0;
  KORV_FUZZ_CHECK(o.restArgIndex >= 0 && static_cast<size_t>(o.restArgIndex) <= args.size());
  if (o.Has(dialcmd::O_nt)) dialcmd::ParseNotifyTime(o.Val(dialcmd::O_nt));
  if (o.Has(dialcmd::O_nik)) {
    const auto keys = dialcmd::SplitKeys(o.Val(dialcmd::O_nik));
    for (const std::string& a : args) dialcmd::MatchNotifyInfoKey(a, keys);
  }
  if (o.HasNet()) dialcmd::SplitNetSpec(o);
  if (dialcmd::CheckConsistency(o, 0) == dialcmd::kResultOk) dialcmd::ShapeValues(o, args);
  return 0;
}
