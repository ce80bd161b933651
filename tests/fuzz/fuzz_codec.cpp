// fuzz-libs: korvplatform
// Code page conversions and cutting on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "korv/codec.h"

using korv::codec::Codepage;

// The first byte serves twice: 0x16 gives page index 2 (Iso2022Jp) and a limit of 5. The limit
// stays within 0 to 63, so even short inputs get cut.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const Codepage kPages[] = {Codepage::Utf8, Codepage::Cp932, Codepage::Iso2022Jp,
                                    Codepage::EucJp};
  // The mask fits exactly four table entries; a fifth page would need a wider mask and a different
  // shift for the limit.
  const Codepage page = kPages[data[0] & 3];
  const size_t cut = data[0] >> 2;  // a small byte limit
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string lenient = korv::codec::TextFrom(bytes, page);
  KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(lenient));
  std::string strict;
  if (korv::codec::TryToUtf8(bytes, page, strict)) {
    KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(strict));
    KORV_FUZZ_CHECK(strict == lenient);
  } else {
    // A failed strict conversion must leave nothing partial behind in its output.
    KORV_FUZZ_CHECK(strict.empty());
  }

  // The bytes taken as UTF-8 (possibly malformed) going out.
  const std::string out = korv::codec::TextTo(bytes, page);
  std::string outStrict;
  if (!korv::codec::TryFromUtf8(bytes, page, outStrict)) KORV_FUZZ_CHECK(outStrict.empty());
  if (page == Codepage::Cp932) {
    // The size computed without converting must equal the real output length, for malformed input
    // too.
    KORV_FUZZ_CHECK(korv::codec::Cp932Size(bytes) == out.size());
  }

  const size_t c1 = korv::codec::CutCp932(bytes, cut);
  KORV_FUZZ_CHECK(c1 <= bytes.size() && (c1 <= cut || c1 == bytes.size()));
  const size_t c2 = korv::codec::CutUtf8(bytes, cut);
  KORV_FUZZ_CHECK(c2 <= bytes.size() && (c2 <= cut || c2 == bytes.size()));
  if (korv::codec::IsValidUtf8(bytes)) {
    // A cut may not split a character: two three-byte characters with a limit of 4 cannot be cut
    // at 4.
    KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(bytes.substr(0, c2)));
  }

  const std::string t = korv::codec::TruncateUtf8ForCp932(bytes, cut);
  KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(t));
  // The limit counts CP932 bytes although the result is UTF-8: of three kana (9 bytes in UTF-8, 6
  // in CP932), a limit of 5 leaves room for two.
  KORV_FUZZ_CHECK(korv::codec::Cp932Size(t) <= cut);
  return 0;
}
