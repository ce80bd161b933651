// fuzz-libs: korvcmd
// envresolve's notice files: read as the command reads them (UTF-8, byte for
// byte; the other forms the cloud commands' -fenc names), then each %NAME%
// replaced by its environment variable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "korv/codec.h"
#include "korvcmd/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    ::setenv("KORVFUZZ_HOST", "host-é", 1);
    ::setenv("KORVFUZZ_EMPTY", "", 1);
    return (korv::fuzz::Scratch() / "notice.txt").string();
  }();
  korv::fuzz::WriteFile(path, data, size);
  for (int enc : {korvcmd::EncodingUTF8, korvcmd::EncodingSJIS, korvcmd::EncodingEUCJP, korvcmd::EncodingAuto}) {
    auto [text, err] = korvcmd::GetMessageFile(path, enc);
    if (err) continue;
    // A UTF-8 file without a mark is read as it is; read in another form
    // the file becomes UTF-8.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (enc == korvcmd::EncodingUTF8 && korv::codec::IsValidUtf8(bytes) && !bytes.starts_with("\xEF\xBB\xBF"))
      KORV_FUZZ_CHECK(text == bytes);
    else if (enc != korvcmd::EncodingUTF8)
      KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(text));
    const std::string resolved = korvcmd::ConvertEnvironment(text);
    if (korv::codec::IsValidUtf8(text)) KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(resolved));
    // A text without a reference stays as it is.
    if (text.find('%') == std::string::npos) KORV_FUZZ_CHECK(resolved == text);
  }
  return 0;
}
