// Pictures in memory and their file forms. A picture is 8-bit RGB, three
// bytes a pixel, rows top first. Decoders refuse what they cannot read with
// a text in *error and never read past their input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korv::image {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
  bool Empty() const { return width <= 0 || height <= 0; }
};

// Baseline colour JPEG (4:2:0), quality 1..100.
bool EncodeJpeg(const Picture& pic, int quality, std::string& out, std::string* error = nullptr);
bool DecodeJpeg(std::span<const uint8_t> data, Picture& out, std::string* error = nullptr);
// 24-bit BI_RGB bitmap file (rows bottom first, padded to four bytes).
std::string EncodeBmp(const Picture& pic);
// 24- and 32-bit uncompressed bitmaps, either row order.
bool DecodeBmp(std::span<const uint8_t> data, Picture& out, std::string* error = nullptr);
// Binary PPM (P6, maximum 255).
bool DecodePpm(std::span<const uint8_t> data, Picture& out, std::string* error = nullptr);
std::string EncodePpm(const Picture& pic);
// Any of the three by its first bytes.
bool DecodeAny(std::span<const uint8_t> data, Picture& out, std::string* error = nullptr);

// Capture frame layouts.
bool FromYuyv(std::span<const uint8_t> frame, int width, int height, Picture& out,
              std::string* error = nullptr);
bool FromRgb24(std::span<const uint8_t> frame, int width, int height, Picture& out,
               std::string* error = nullptr);

inline std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace korv::image
