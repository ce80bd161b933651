// fuzz-libs: maillibobj,mailcommon
// The mail file reader on an arbitrary file: header searches and the line
// readers with and without a length limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "../../mail/maillib/src/internal.h"
#include "korvmail/msgfile.h"
#include "maillib.h"

// Writes the input to a scratch file and reads it through one handle: header searches into a small
// and a larger buffer, then line reads with a limit and without. The same bytes are last parsed
// straight from memory.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = korv::fuzz::Scratch() / "mail.txt";
  korv::fuzz::WriteFile(path, data, size);
  HMAILFILE h = MF_OpenMailFile(path.c_str());
  KORV_FUZZ_CHECK(h != MF_INVALID_HANDLE);
  char small[64];
  char out[1024];
  for (const char* name : {"To: ", "Subject: ", "Content-Type: ", "X"}) {
    if (MF_SearchHeader(h, name, small, sizeof small)) KORV_FUZZ_CHECK(std::strlen(small) < sizeof small);
    if (MF_SearchHeaderEx(h, name, out, sizeof out)) KORV_FUZZ_CHECK(std::strlen(out) < sizeof out);
  }
  MF_InitFilePointer(h);
  char line[4097];
  int eof = 0, complete = 0, guard = 0;
  // Empty input has no first byte to read; otherwise the limit runs from 512 to 4592 (512 + 255 *
  // 16), past the size of line.
  const int limit = size > 0 ? 512 + data[0] * 16 : 512;
  // A line returned with eof set ends the loop unchecked.
  while (korv::maillib::Read1LineEx(h, line, limit, &eof, &complete) && !eof && ++guard < 100000)
    KORV_FUZZ_CHECK(std::strlen(line) <= 4095);
  // Back to the start, as the loop above has moved the handle's position.
  MF_InitFilePointer(h);
  guard = 0;
  while (MF_Read1Line(h, line, &eof) && !eof && ++guard < 100000) KORV_FUZZ_CHECK(std::strlen(line) < 4096);
  MF_CloseMailFile(h);
  korv::mail::MessageFile m = korv::mail::ParseMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)m;
  return 0;
}
