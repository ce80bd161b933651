// Test helpers: coded pages wrapped as TIFF, and pages read back after the
// libtiff tools decoded them (tiffcp -c none), so the check never relies on
// our own decoder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace faxtest {

struct Bitmap {
  int width = 0;
  int rows = 0;
  std::vector<uint8_t> bits;  // rows of width / 8 bytes, 1 = black
  bool Black(int x, int y) const { return (bits[static_cast<size_t>(y) * (width / 8) + x / 8] >> (7 - x % 8)) & 1; }
  size_t BlackCount() const;
};

// Writes one page of coded data: compression 3 (T4Options 0 MH, 1 MR) or 4.
void WriteCodedTiff(const std::filesystem::path& file, int width, int rows, int compression, int t4options,
                    bool fine, const std::vector<uint8_t>& coded);
// Runs a program, stdout captured; its exit code.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr);
// tiffcp -c none, then the pages of the result; empty on failure (the
// reason added to *why).
std::vector<Bitmap> DecodeWithTiffcp(const std::filesystem::path& file, std::string* why = nullptr);

// Merges pairs of rows (black wins), as the coder does at normal resolution.
Bitmap MergePairs(const Bitmap& b);

}  // namespace faxtest
