// fuzz-libs: boardcore,korvpowerhelpers,korvclibutil
// Texts of the device commands: display-board mode strings, escapes and
// records; the item lists of the power programs; list files read line by
// line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clibutil/splitcstring.h"
#include "board/board.h"
#include "clibutil/qu.h"
#include "fuzz_support.h"
#include "powerhelpers/powerhelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char sep = ",; \t"[data[0] & 3];

  board::LineAttr a;
  board::ApplyModeString(text, a);
  KORV_FUZZ_CHECK(a.x >= 0 && a.x <= 23 && a.y >= 0 && a.y <= 3 && a.zoom != 2);
  std::string expanded = board::ExpandEscapes(text, a);
  KORV_FUZZ_CHECK(expanded.size() <= text.size());
  KORV_FUZZ_CHECK(board::MessageRecord(a, expanded).size() <= 406);
  board::ReadReplyData(text, data[0] & 7);
  KORV_FUZZ_CHECK(board::FirstBytes(text, 10).size() <= 10);

  // Items split, joined and split again stay the same (as long as no item
  // holds a control character and the last is not empty).
  std::vector<std::string> items, again;
  clibutil::SplitCString(items, text, sep);
  bool plain = !items.empty() && !items.back().empty();
  for (auto& it : items)
    for (unsigned char c : it) plain = plain && c >= 0x20;
  if (plain && sep != ' ' && sep != '\t') {
    clibutil::SplitCString(again, korv::power::JoinCString(items, sep), sep);
    KORV_FUZZ_CHECK(again == items);
  }

  // Every line of a list file, every field of each, always ending.
  char* copy = static_cast<char*>(std::malloc(size));
  std::memcpy(copy, data + 1, size - 1);
  copy[size - 1] = '\0';
  if (QU_CSV* csv = QU_Csv_Create(copy, ',')) {
    char buf[64];
    int lines = 0;
    do {
      for (int f = 0; f < 64 && QU_Csv_GetNextField(csv, buf, sizeof buf) != 1003; ++f) {
      }
      KORV_FUZZ_CHECK(++lines <= static_cast<int>(size) + 1);
    } while (QU_Csv_NextLine(csv) == 0);
    std::free(csv);
  }
  std::free(copy);
  return 0;
}
