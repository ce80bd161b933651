// fuzz-libs: base64lib
// Base64 file decoding and the mail split into body and attachments, on
// arbitrary file contents. A decoded file encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base64lib.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path dir = korv::fuzz::Scratch() / "b64";
  static const fs::path temp = dir / "temp";
  fs::create_directories(temp);
  const fs::path in = dir / "RM20250101_00001.txt", out = dir / "out.bin", again = dir / "again.b64",
                 back = dir / "back.bin", body = dir / "body.txt";
  korv::fuzz::WriteFile(in, data, size);
  if (FileDecodeBase64(in.c_str(), out.c_str())) {
    KORV_FUZZ_CHECK(FileEncodeBase64(out.c_str(), again.c_str()) != 0);
    KORV_FUZZ_CHECK(FileDecodeBase64(again.c_str(), back.c_str()) != 0);
    KORV_FUZZ_CHECK(Read(out) == Read(back));
  }
  int count = -1, first = -1;
  if (FileSplitMail(in.c_str(), body.c_str(), temp.c_str(), &count, &first) == 0) {
    KORV_FUZZ_CHECK(count >= 0 && first >= 0);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(temp)) {
      // Every attachment lands in a folder of its own directly below temp.
      KORV_FUZZ_CHECK(e.path().parent_path() == temp || e.path().parent_path().parent_path() == temp);
      if (e.is_regular_file()) ++files;
    }
    KORV_FUZZ_CHECK(files == static_cast<size_t>(count));
  }
  std::error_code ec;
  fs::remove_all(temp, ec);
  return 0;
}
