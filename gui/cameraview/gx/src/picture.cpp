/*
 * Reads a server's fixed-size info record and uses the bitmap description inside it to turn raw
 * picture bytes into 32-bit pixels. ParseInfo must come first, since DecodePicture takes its size
 * and format from the record, not from the picture data. Both leave the caller's result untouched
 * when they refuse the input.
 */
#include "korv/camgx/picture.h"

#include <cstring>

namespace korv::camgx {

namespace {
// Built byte by byte, so the pointer needs no alignment and the host's byte order does not matter.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

bool ParseInfo(const uint8_t* data, size_t size, InfoRecord& out) {
  if (!data || size < kInfoSize) return false;
  out.serverState = U32(data);
  out.width = U16(data + 4);
  out.height = U16(data + 6);
  out.alert = U32(data + 12);
  // The description is copied unchecked; DecodePicture judges it. The size test above covers this
  // copy only while kDescOffset plus the size of desc stays within kInfoSize.
  std::memcpy(out.desc, data + kDescOffset, sizeof out.desc);
  return true;
}

bool DecodePicture(const InfoRecord& info, const uint8_t* data, size_t size, Picture& out,
                   std::string& why) {
  const uint8_t* d = info.desc;
  const uint32_t hdr = U32(d);
  const int32_t w = static_cast<int32_t>(U32(d + 4));
  const int32_t h = static_cast<int32_t>(U32(d + 8));
  const uint16_t bits = U16(d + 14);
  const uint32_t compression = U32(d + 16);
  if (hdr != 40) {
    why = "header size " + std::to_string(hdr);
    return false;
  }
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    why = "bit count " + std::to_string(bits);
    return false;
  }
  if (compression != 0) {
    why = "compression " + std::to_string(compression);
    return false;
  }
  // These limits also keep the 64-bit size products below from overflowing.
  if (w <= 0 || h == 0 || h == INT32_MIN || w > 65535 || h > 65535 || h < -65535) {
    why = "size " + std::to_string(w) + "x" + std::to_string(h);
    return false;
  }
  const uint64_t aheight = h < 0 ? uint64_t(-int64_t(h)) : uint64_t(h);
  // Rows are padded to 4 bytes: 3 pixels of 24 bits give (72 + 31) / 32 * 4 = 12 bytes, not 9.
  const uint64_t stride = ((uint64_t(w) * bits + 31) / 32) * 4;
  if (!data || stride * aheight > size) {
    why = "data " + std::to_string(size) + " < " + std::to_string(stride * aheight);
    return false;
  }
  Picture p;
  p.width = w;
  p.height = static_cast<int>(aheight);
  p.pixels.resize(uint64_t(w) * aheight);
  for (uint64_t y = 0; y < aheight; ++y) {
    // Bottom-up rows unless the height is negative.
    const uint8_t* row = data + stride * (h > 0 ? aheight - 1 - y : y);
    uint32_t* dst = &p.pixels[y * uint64_t(w)];
    for (int32_t x = 0; x < w; ++x) {
      uint32_t r, g, b;
      switch (bits) {
        case 8:  // the record holds no palette: the index is a grey level
          r = g = b = row[x];
          break;
        case 16: {
          const uint16_t v = U16(row + 2 * x);  // 5-5-5
          // Stretches 0..31 to 0..255, so 31 gives 255 and 16 gives 131.
          r = ((v >> 10) & 31) * 255 / 31;
          g = ((v >> 5) & 31) * 255 / 31;
          b = (v & 31) * 255 / 31;
          break;
        }
        case 24:
          b = row[3 * x];
          g = row[3 * x + 1];
          r = row[3 * x + 2];
          break;
        // Only 32 bits can get here after the check above; the fourth byte is ignored.
        default:
          b = row[4 * x];
          g = row[4 * x + 1];
          r = row[4 * x + 2];
      }
      // Alpha is forced to opaque.
      dst[x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  // Handed over only once complete, so a failure never leaves half a picture in out.
  out = std::move(p);
  why.clear();
  return true;
}

}  // namespace korv::camgx
