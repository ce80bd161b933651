/*
 * Checks coded fax data against libtiff: WriteCodedTiff puts the coder's bytes unchanged into a
 * TIFF, and DecodeWithTiffcp has the tiffcp program expand that file and reads the plain pixels
 * back. RunTool starts such programs and collects what they print, which becomes the reason text
 * when decoding fails. MergePairs builds the bitmap to expect when the coder has halved the rows.
 * Bitmaps here use 1 for black, and the TIFF tags and the read-back both keep to that.
 */
#include "tiffcheck.h"

#include <tiffio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace faxtest {

size_t Bitmap::BlackCount() const {
  size_t n = 0;
  for (uint8_t b : bits) n += static_cast<size_t>(__builtin_popcount(b));
  return n;
}

void WriteCodedTiff(const std::filesystem::path& file, int width, int rows, int compression, int t4options,
                    bool fine, const std::vector<uint8_t>& coded) {
  // Failures to open or write throw, so a test stops here and does not go on to decode a missing
  // file.
  TIFF* t = TIFFOpen(file.c_str(), "w");
  if (!t) throw std::runtime_error("TIFFOpen " + file.string());
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The whole page is one strip, which is why a single raw write to strip 0 is enough.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, fine ? 196.0f : 98.0f);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression == 4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
  // libtiff knows this tag only once the Group 3 codec is chosen, so it must follow the
  // compression tag.
  if (compression == 3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, static_cast<uint32_t>(t4options));
  // A raw write bypasses libtiff's own encoder, so the decoder later sees exactly the bytes under
  // test.
  if (TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(coded.data()), static_cast<tmsize_t>(coded.size())) < 0) {
    TIFFClose(t);
    throw std::runtime_error("TIFFWriteRawStrip");
  }
  TIFFClose(t);
}

int RunTool(const std::vector<std::string>& argv, std::string* out) {
  std::string tmpl = korv::test::TempTemplate("faxtool-XXXXXX");
  const int fd = ::mkstemp(tmpl.data());
  // mkstemp is used to create a unique file; only its name is needed, as the child's output is
  // redirected to it by path.
  if (fd >= 0) ::close(fd);
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(tmpl);
  // Error output goes to the same file, so a tool's complaints reach the caller through `out`.
  o.stderrSpec = korv::StdioSpec::ToFile(tmpl, true);
  auto p = korv::Process::Spawn(argv, o);
  // Stays -1 when the program cannot be started, does not finish within the wait or does not exit
  // normally.
  int rc = -1;
  if (p) {
    auto st = p->Wait(120000);
    rc = st && st->Exited() ? st->code : -1;
  }
  if (out) {
    std::ifstream in(tmpl);
    std::stringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
  }
  ::unlink(tmpl.c_str());
  return rc;
}

std::vector<Bitmap> DecodeWithTiffcp(const std::filesystem::path& file, std::string* why) {
  std::vector<Bitmap> pages;
  const std::filesystem::path plain = file.string() + ".none.tif";
  std::string out;
  if (RunTool({"tiffcp", "-c", "none", file.string(), plain.string()}, &out) != 0) {
    if (why) *why += "tiffcp failed: " + out;
    return pages;
  }
  TIFF* t = TIFFOpen(plain.c_str(), "r");
  if (!t) {
    if (why) *why += "cannot open " + plain.string();
    return pages;
  }
  // TIFFOpen has already loaded the first directory, so the test for a next one comes last.
  do {
    uint32_t w = 0, h = 0;
    // Preset because TIFFGetField leaves a variable untouched when its tag is absent.
    uint16_t photo = PHOTOMETRIC_MINISWHITE, comp = 0, bps = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    if (comp != COMPRESSION_NONE || bps != 1) {
      if (why) *why += "unexpected compression or depth";
      break;
    }
    Bitmap b;
    b.width = static_cast<int>(w);
    b.rows = static_cast<int>(h);
    // Bitmap counts rows as width / 8 bytes, which agrees with this rounding only for widths that
    // are multiples of 8, such as 1728 with 216.
    const size_t rowBytes = (w + 7) / 8;
    b.bits.resize(rowBytes * h);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
        if (why) *why += "scanline read failed";
        break;
      }
      for (size_t i = 0; i < rowBytes; ++i)
        b.bits[y * rowBytes + i] = photo == PHOTOMETRIC_MINISWHITE ? line[i] : static_cast<uint8_t>(~line[i]);
    }
    pages.push_back(std::move(b));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  std::filesystem::remove(plain);
  return pages;
}

Bitmap MergePairs(const Bitmap& b) {
  Bitmap m;
  m.width = b.width;
  m.rows = (b.rows + 1) / 2;
  const size_t rb = static_cast<size_t>(b.width / 8);
  m.bits.resize(rb * m.rows);
  for (int k = 0; k < m.rows; ++k)
    for (size_t i = 0; i < rb; ++i) {
      uint8_t v = b.bits[2 * k * rb + i];
      // With an odd count the last row has no partner and is copied alone: 7 rows give 4, the last
      // from row 6.
      if (2 * k + 1 < b.rows) v |= b.bits[(2 * k + 1) * rb + i];
      m.bits[k * rb + i] = v;
    }
  return m;
}

}  // namespace faxtest
