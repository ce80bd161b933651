// fuzz-libs: korvmotion
// Capture frames of the motion detector from an arbitrary camera: the first
// byte picks the device's pixel format, the next two pairs are its width and
// height (little-endian), the rest is the frame. The same bytes are also the
// frame file of a stand-in driver, grabbed through the driver list.
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "korvmotion/capture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFormats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG,
                                 V4L2_PIX_FMT_NV12};
constexpr const char* kExtensions[] = {".ppm", ".bmp", ".jpg", ".JPEG"};

struct Setup {
  fs::path frames;
  Setup() {
    const fs::path capture = fs::path(korv::fuzz::Scratch()) / "root" / "capture";
    frames = capture / "frames";
    fs::create_directories(frames);
    korv::fuzz::WriteFile(capture / "standin1.ini", "[StandIn]\r\nName=fuzz\r\nVersion=1.0\r\nFolder=frames\r\n");
  }
};

void CheckPicture(bool ok, const korv::image::Picture& pic, const std::string& error) {
  if (ok) {
    KORV_FUZZ_CHECK(pic.width > 0 && pic.height > 0);
    KORV_FUZZ_CHECK(pic.rgb.size() == static_cast<size_t>(pic.width) * pic.height * 3);
  } else {
    KORV_FUZZ_CHECK(!error.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 5) return 0;
  const uint32_t format = kFormats[data[0] % std::size(kFormats)];
  const int width = data[1] | data[2] << 8;
  const int height = data[3] | data[4] << 8;
  {
    korv::image::Picture pic;
    std::string error;
    const bool ok = ConvertV4l2Frame(format, data + 5, size - 5, width, height, pic, error);
    CheckPicture(ok, pic, error);
    if (ok && (format == V4L2_PIX_FMT_YUYV || format == V4L2_PIX_FMT_RGB24))
      KORV_FUZZ_CHECK(pic.width == width && pic.height == height);
  }

  const fs::path frame = setup.frames / (std::string("f") + kExtensions[data[0] / std::size(kFormats) % 4]);
  korv::fuzz::WriteFile(frame, data + 5, size - 5);
  for (const CaptureDriverInfo& driver : EnumerateCaptureDrivers()) {
    if (!driver.standIn) continue;
    std::string error;
    auto source = OpenCaptureSource(driver, error);
    KORV_FUZZ_CHECK(source && error.empty());
    for (int round = 0; round < 2; ++round) {
      korv::image::Picture pic;
      error.clear();
      CheckPicture(source->Grab(pic, error), pic, error);
    }
  }
  std::error_code ec;
  fs::remove(frame, ec);
  return 0;
}
