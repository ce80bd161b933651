// Capture drivers: the video devices /dev/video0 to 9 that capture (V4L2;
// name = the card, version = the driver version), then the stand-ins that
// <system root>/capture/standin*.ini name, each a folder of frame files
// (PPM, BMP, JPEG) taken in name order, round and round. At most ten in
// all, in that order. One source per driver, one request at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvimage/codec.h"

struct CaptureDriverInfo {
  std::string name;
  std::string version;
  std::string device;  // V4L2 device path, or the stand-in's folder
  bool standIn = false;
};

std::vector<CaptureDriverInfo> EnumerateCaptureDrivers();

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // One frame; false with a text when none could be had.
  virtual bool Grab(korv::image::Picture& out, std::string& error) = 0;
};

std::unique_ptr<CaptureSource> OpenCaptureSource(const CaptureDriverInfo& driver, std::string& error);

// A frame of a V4L2 device in one of its formats, as a picture.
bool ConvertV4l2Frame(uint32_t pixelFormat, const uint8_t* data, size_t size, int width, int height,
                      korv::image::Picture& out, std::string& error);
