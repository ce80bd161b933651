// fuzz-libs: korvcamgx
// Pictures from an image watch server: the first 104 bytes are the
// information record, the rest the pixel rows it describes.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "korv/camgx/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korv::camgx::InfoRecord rec;
  if (!korv::camgx::ParseInfo(data, size, rec)) return 0;
  korv::camgx::Picture pic;
  std::string why;
  if (korv::camgx::DecodePicture(rec, data + korv::camgx::kInfoSize, size - korv::camgx::kInfoSize, pic, why)) {
    KORV_FUZZ_CHECK(pic.width > 0 && pic.height > 0);
    KORV_FUZZ_CHECK(pic.pixels.size() == static_cast<size_t>(pic.width) * pic.height);
    KORV_FUZZ_CHECK(why.empty());
  } else {
    KORV_FUZZ_CHECK(!why.empty());
  }
  return 0;
}
