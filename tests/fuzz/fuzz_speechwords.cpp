// fuzz-libs: korvspeechdata
// The speech word file (system/speechtalk.wrd, in every backup set; the IP
// telephones' koripvic.wrd has its form): read into its two lists, which a
// save writes back as a file that reads as the same lists, and applied to a
// text as the line daemon applies them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "speechdata/talk.h"

namespace {
std::vector<std::string> Pairs(const TKorvTalkChgWordList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]->Word + "\n" + l[i]->Reading);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (korv::fuzz::Scratch() / "speechtalk.wrd").string();
  korv::fuzz::WriteFile(path, data, size);
  std::vector<std::string> notRead;
  TKorvTalkChgWordList changed;
  try {
    ReadWordFile(path, notRead, changed);
  } catch (const TKorvException&) {
    return 0;
  }
  (void)ApplySpeechWords("本日は晴天なり。\r\nTest line\r\n", notRead, changed);
  // Where every word may be stored, the saved file reads as the same lists.
  bool storable = true;
  for (const std::string& w : notRead) storable = storable && SpeechWordFault(w).empty();
  for (int i = 0; i < changed.Count(); ++i)
    storable = storable && SpeechWordFault(changed[i]->Word).empty() && SpeechWordFault(changed[i]->Reading).empty();
  if (!storable) return 0;
  const std::string saved = WordFileText(notRead, changed);
  korv::fuzz::WriteFile(path, saved);
  std::vector<std::string> notRead2;
  TKorvTalkChgWordList changed2;
  ReadWordFile(path, notRead2, changed2);
  KORV_FUZZ_CHECK(notRead2 == notRead);
  KORV_FUZZ_CHECK(Pairs(changed2) == Pairs(changed));
  return 0;
}
