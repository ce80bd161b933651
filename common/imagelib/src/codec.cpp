#include "korvimage/codec.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace korv::image {

namespace {

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// Warnings are counted, not printed.
void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++cinfo->err->num_warnings;
}

void OnJpegError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  std::longjmp(e->jump, 1);
}

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

constexpr int kMaxSide = 16384;

}  // namespace

bool EncodeJpeg(const Picture& pic, int quality, std::string& out, std::string* error) {
  if (pic.Empty() || pic.rgb.size() != size_t(pic.width) * pic.height * 3)
    return Fail(error, "no picture to encode");
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(mem);
    return Fail(error, err.text);
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(pic.width);
  c.image_height = static_cast<JDIMENSION>(pic.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pic.rgb.data() + size_t(c.next_scanline) * pic.width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  out.assign(reinterpret_cast<const char*>(mem), size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return true;
}

bool DecodeJpeg(std::span<const uint8_t> data, Picture& out, std::string* error) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return Fail(error, "not a JPEG file");
  jpeg_decompress_struct d{};
  JpegError err{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.emit_message = OnJpegMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return Fail(error, err.text);
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  if (d.image_width > kMaxSide || d.image_height > kMaxSide) {
    jpeg_destroy_decompress(&d);
    return Fail(error, "picture too large");
  }
  jpeg_start_decompress(&d);
  out.width = static_cast<int>(d.output_width);
  out.height = static_cast<int>(d.output_height);
  out.rgb.assign(size_t(out.width) * out.height * 3, 0);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.rgb.data() + size_t(d.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  const long warnings = err.mgr.num_warnings;
  jpeg_destroy_decompress(&d);
  // Damaged data decodes with warnings only; such a picture is refused.
  if (warnings > 0) return Fail(error, "JPEG data corrupt");
  return true;
}

std::string EncodeBmp(const Picture& pic) {
  const uint32_t stride = (uint32_t(pic.width) * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * uint32_t(pic.height);
  std::string s;
  s.reserve(54 + imageSize);
  s += "BM";
  Put32(s, 54 + imageSize);
  Put32(s, 0);
  Put32(s, 54);
  Put32(s, 40);
  Put32(s, uint32_t(pic.width));
  Put32(s, uint32_t(pic.height));
  Put16(s, 1);
  Put16(s, 24);
  Put32(s, 0);
  Put32(s, imageSize);
  Put32(s, 2835);
  Put32(s, 2835);
  Put32(s, 0);
  Put32(s, 0);
  // Rows written in place: a byte-wise append costs more than the decode.
  s.resize(54 + size_t(imageSize), '\0');
  auto* out = reinterpret_cast<uint8_t*>(s.data()) + 54;
  for (int y = pic.height - 1; y >= 0; --y, out += stride) {
    const uint8_t* row = pic.rgb.data() + size_t(y) * pic.width * 3;
    for (int x = 0; x < pic.width; ++x) {
      out[x * 3] = row[x * 3 + 2];
      out[x * 3 + 1] = row[x * 3 + 1];
      out[x * 3 + 2] = row[x * 3];
    }
  }
  return s;
}

bool DecodeBmp(std::span<const uint8_t> data, Picture& out, std::string* error) {
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return Fail(error, "not a bitmap file");
  const uint32_t offset = Le32(&data[10]);
  const uint32_t header = Le32(&data[14]);
  if (header < 40) return Fail(error, "bitmap header not supported");
  const int32_t w = static_cast<int32_t>(Le32(&data[18]));
  int32_t h = static_cast<int32_t>(Le32(&data[22]));
  const uint16_t bits = Le16(&data[28]);
  const uint32_t compression = Le32(&data[30]);
  // Top-down rows have a negative height; the most negative has no opposite.
  if (h == INT32_MIN) return Fail(error, "bitmap size not supported");
  const bool topDown = h < 0;
  if (topDown) h = -h;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return Fail(error, "bitmap size not supported");
  if ((bits != 24 && bits != 32) || (compression != 0 && !(compression == 3 && bits == 32)))
    return Fail(error, "only 24- and 32-bit uncompressed bitmaps are read");
  const size_t bpp = bits / 8;
  const size_t stride = (size_t(w) * bpp + 3) & ~size_t(3);
  if (offset > data.size() || data.size() - offset < stride * size_t(h)) return Fail(error, "bitmap cut short");
  out.width = w;
  out.height = h;
  out.rgb.assign(size_t(w) * h * 3, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = data.data() + offset + stride * size_t(topDown ? y : h - 1 - y);
    uint8_t* dst = out.rgb.data() + size_t(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      dst[x * 3] = src[x * bpp + 2];
      dst[x * 3 + 1] = src[x * bpp + 1];
      dst[x * 3 + 2] = src[x * bpp];
    }
  }
  return true;
}

bool DecodePpm(std::span<const uint8_t> data, Picture& out, std::string* error) {
  size_t pos = 0;
  auto skip = [&] {
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\r' || data[pos] == '\n') {
        ++pos;
      } else {
        break;
      }
    }
  };
  auto number = [&](int& v) {
    skip();
    if (pos >= data.size() || data[pos] < '0' || data[pos] > '9') return false;
    v = 0;
    while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9') {
      v = v * 10 + (data[pos++] - '0');
      if (v > 1 << 20) return false;
    }
    return true;
  };
  if (data.size() < 2 || data[0] != 'P' || data[1] != '6') return Fail(error, "not a binary PPM file");
  pos = 2;
  int w, h, max;
  if (!number(w) || !number(h) || !number(max)) return Fail(error, "PPM header unreadable");
  if (max != 255 || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return Fail(error, "PPM form not supported");
  ++pos;  // the one blank after the header
  const size_t need = size_t(w) * h * 3;
  if (pos > data.size() || data.size() - pos < need) return Fail(error, "PPM cut short");
  out.width = w;
  out.height = h;
  out.rgb.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + need));
  return true;
}

std::string EncodePpm(const Picture& pic) {
  std::string s = "P6\n" + std::to_string(pic.width) + " " + std::to_string(pic.height) + "\n255\n";
  s.append(reinterpret_cast<const char*>(pic.rgb.data()), pic.rgb.size());
  return s;
}

bool DecodeAny(std::span<const uint8_t> data, Picture& out, std::string* error) {
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8) return DecodeJpeg(data, out, error);
  if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, out, error);
  if (data.size() >= 2 && data[0] == 'P' && data[1] == '6') return DecodePpm(data, out, error);
  return Fail(error, "unknown picture form");
}

bool FromYuyv(std::span<const uint8_t> frame, int width, int height, Picture& out, std::string* error) {
  if (width <= 0 || height <= 0 || width % 2 != 0 || frame.size() < size_t(width) * height * 2)
    return Fail(error, "YUYV frame size does not match");
  out.width = width;
  out.height = height;
  out.rgb.resize(size_t(width) * height * 3);
  // ITU-R BT.601, limited range.
  for (size_t i = 0, o = 0; i + 3 < size_t(width) * height * 2; i += 4) {
    const int u = frame[i + 1] - 128, v = frame[i + 3] - 128;
    for (int k = 0; k < 2; ++k) {
      const int c = 298 * (frame[i + 2 * k] - 16);
      out.rgb[o++] = Clamp((c + 409 * v + 128) >> 8);
      out.rgb[o++] = Clamp((c - 100 * u - 208 * v + 128) >> 8);
      out.rgb[o++] = Clamp((c + 516 * u + 128) >> 8);
    }
  }
  return true;
}

bool FromRgb24(std::span<const uint8_t> frame, int width, int height, Picture& out, std::string* error) {
  if (width <= 0 || height <= 0 || frame.size() < size_t(width) * height * 3)
    return Fail(error, "RGB24 frame size does not match");
  out.width = width;
  out.height = height;
  out.rgb.assign(frame.begin(), frame.begin() + static_cast<long>(size_t(width) * height * 3));
  return true;
}

}  // namespace korv::image
