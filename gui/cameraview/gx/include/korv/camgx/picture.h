// The 104-byte information record and the device-independent bitmap its
// description states, checked before a picture is drawn.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korv::camgx {

constexpr size_t kInfoSize = 104;
constexpr size_t kDescOffset = 60;

struct InfoRecord {
  uint32_t serverState = 0;
  uint16_t width = 0;   // drawn size of the source picture
  uint16_t height = 0;
  uint32_t alert = 0;
  uint8_t desc[44] = {};  // bitmap header (40) and one colour entry (4)
};

// False when fewer than 104 bytes are given.
bool ParseInfo(const uint8_t* data, size_t size, InfoRecord& out);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xFFRRGGBB, top row first
};

// Decodes the pixel rows as the record's description states. An unsound
// description or data shorter than stride x |height| gives false and the
// reason, and out is left as it was.
bool DecodePicture(const InfoRecord& info, const uint8_t* data, size_t size, Picture& out,
                   std::string& why);

}  // namespace korv::camgx
