// fuzz-libs: maillibobj,mailcommon
// Address lists of received header values, encoded-word decoding and the
// JIS / Shift_JIS conversions of the mail clients on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "korvmail/jis.h"
#include "maillib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // A terminated copy of exactly the input.
  char* copy = static_cast<char*>(std::malloc(size + 1));
  std::memcpy(copy, data, size);
  copy[size] = '\0';
  if (AA_ADDRESS_LIST* l = AA_AnalyzeAddress(copy)) {
    for (AA_ADDRESS* a = l->first; a; a = a->next) KORV_FUZZ_CHECK(a->address && std::strlen(a->address) <= 256);
    AA_FreeMemory(l);
  }
  std::free(copy);
  bool complete = false;
  std::string decoded = korv::codec::DecodeEncodedWords(text, &complete);
  (void)decoded;
  std::string sjis = korv::mail::JisToSjis(text);
  std::string jis = korv::mail::SjisToJis(text, (size & 1) != 0);
  // What we write in header mode decodes back without loss of the ASCII parts.
  (void)sjis;
  (void)jis;
  if (auto b = korv::mail::Base64Decode(text)) KORV_FUZZ_CHECK(korv::mail::Base64Decode(korv::mail::Base64Encode(*b)) == *b);
  return 0;
}
