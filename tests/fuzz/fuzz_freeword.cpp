// fuzz-libs: korvlinedaemon,commiolib,regreadlib,logcore,pbdetectcore
// A pager kind's code table (lib/PokeBell/freeword.fwd, which an operator
// may edit) from arbitrary bytes, read by both of its readers: the line
// daemon's, which then turns a text into the kind's digits, and the
// push-button decoder's, which turns digits back into a text. The input is
// the table, then after "\xffTBL" a byte (the pager kind, whether a header
// goes first, how much room the caller has) and the text to convert.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "linedaemon/pager.h"
#include "pbdetect/pbcode.h"

namespace ld = korv::linedaemon;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path file = [] {
    const fs::path dir = korv::fuzz::Scratch() / "PokeBell";
    fs::create_directories(dir);
    return dir / "freeword.fwd";
  }();
  const auto pieces = korv::fuzz::Pieces(data, size, "\xffTBL");
  korv::fuzz::WriteFile(file, pieces[0]);
  const std::string rest = pieces.size() > 1 ? pieces[1] : std::string();
  const uint8_t how = rest.empty() ? 0 : static_cast<uint8_t>(rest[0]);
  std::string text = rest.empty() ? std::string() : rest.substr(1);

  ld::BellCorpEntry e;
  e.BellCorp = "fuzz";
  e.PokebellType = how % 6;
  e.MaxMsgLenType = (how >> 3) & 1;
  e.FreeWordCodeFile = file.string();
  const int read = ld::fwdtbl_analize(e);
  KORV_FUZZ_CHECK(read == 0 || read == -1);
  if (read == 0) {
    // What the table may hold: markers of at most 9 bytes, 30 function codes.
    KORV_FUZZ_CHECK(e.WS.size() <= 9 && e.WE.size() <= 9);
    KORV_FUZZ_CHECK(e.codes.size() <= 30);
    const ld::BellCorpTable table{e};
    const bool header = how & 0x40;
    const size_t room = (how & 0x80) ? 24 : 0;
    std::string out;
    size_t written = 0, next = 0;
    const int r = ld::bellfreewd(text, out, room, &written, true, "fuzz", table, header, &next);
    KORV_FUZZ_CHECK(r == 0 || r == 1 || r == 3 || r == 6);
    if (r == 0) {
      KORV_FUZZ_CHECK(written == out.size() + 1);
      if (room != 0) KORV_FUZZ_CHECK(written <= room);
      KORV_FUZZ_CHECK(next == std::string::npos || next <= text.size());
    }
  }

  korv::pbdetect::PagerTable t;
  std::string why;
  if (!korv::pbdetect::LoadPagerTable(file.string(), t, &why)) KORV_FUZZ_CHECK(!why.empty());
  // Markers of at most 9 characters (CP932: up to 18 bytes), 30 sequences.
  KORV_FUZZ_CHECK(t.ws.size() <= 18 && t.we.size() <= 18 && t.wn.size() <= 18 && t.sequences.size() <= 30);
  korv::pbdetect::DecodeMessage(t, text);
  return 0;
}
