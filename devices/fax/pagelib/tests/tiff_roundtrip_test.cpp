// Coded pages wrapped as TIFF and decoded by libtiff's tools give back the
// bitmap they were coded from.
#include <gtest/gtest.h>

#include <random>

#include "faxpage/imgcmp.h"
#include "faxpage/pagedata.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "tiffcheck.h"

namespace {

class TiffRoundTrip : public korv::test::KorvTest {
 protected:
  // Codes the bitmap with the scheme, wraps and decodes it; compares with
  // the bitmap (merged at normal resolution).
  void Check(const faxtest::Bitmap& page, int scheme, bool fine, const std::string& what) {
    SCOPED_TRACE(what + " scheme " + std::to_string(scheme) + (fine ? " fine" : " normal"));
    KSFaxData src;
    ASSERT_TRUE(src.SetMaxAllocSize(static_cast<uint32_t>(page.bits.size())));
    ASSERT_TRUE(src.Create(static_cast<uint32_t>(page.bits.size()), page.bits.data()));
    KSFaxData dst;
    ASSERT_TRUE(dst.SetMaxAllocSize(4 * 1024 * 1024));
    KSFaxImg img;
    ASSERT_TRUE(img.Stuff(static_cast<uint16_t>(page.width), scheme, fine ? 1 : 0, src, dst)) << img.GetLastError();
    const faxtest::Bitmap expect = fine ? page : faxtest::MergePairs(page);
    ASSERT_EQ(img.GetDataHeight(), static_cast<uint32_t>(expect.rows));
    const std::vector<uint8_t> coded(dst.Bytes(), dst.Bytes() + dst.GetSize());
    const auto file = Install() / ("page" + std::to_string(scheme) + (fine ? "f" : "n") + ".tif");
    faxtest::WriteCodedTiff(file, page.width, expect.rows, scheme == 3 ? 4 : 3, scheme == 2 ? 1 : 0, fine, coded);
    std::string info;
    ASSERT_EQ(faxtest::RunTool({"tiffinfo", file.string()}, &info), 0) << info;
    EXPECT_NE(info.find(scheme == 3 ? "CCITT Group 4" : "CCITT Group 3"), std::string::npos) << info;
    std::string why;
    const auto pages = faxtest::DecodeWithTiffcp(file, &why);
    ASSERT_EQ(pages.size(), 1u) << why;
    EXPECT_EQ(pages[0].width, expect.width);
    ASSERT_EQ(pages[0].rows, expect.rows);
    EXPECT_TRUE(pages[0].bits == expect.bits) << "decoded bitmap differs";
  }
};

// oneDimensional: libtiff's one-dimensional decoder holds at most `width`
// runs a line, one short of a line that alternates from its first pixel
// (1 + width runs with its leading white 0); that line is then given one
// white pixel first. MR and MMR decode it whole.
faxtest::Bitmap Synthetic(int width, bool oneDimensional) {
  faxtest::Bitmap b;
  b.width = width;
  b.rows = 40;
  b.bits.assign(static_cast<size_t>(width / 8) * b.rows, 0);
  const size_t rb = width / 8;
  std::mt19937 rng(7);
  for (int y = 0; y < b.rows; ++y) {
    uint8_t* row = b.bits.data() + y * rb;
    switch (y % 8) {
      case 0: break;                                           // all white
      case 1: std::fill(row, row + rb, 0xFF); break;           // all black
      case 2:                                                  // alternating pixels, black first
        std::fill(row, row + rb, 0xAA);
        if (oneDimensional) row[0] = 0x2A;
        break;
      case 3: std::fill(row, row + rb, 0x55); break;           // alternating, black last
      case 4: for (size_t i = 0; i < rb; i += 2) row[i] = 0xFF; break;  // alternating bytes
      case 5: for (size_t i = 0; i < rb; ++i) row[i] = static_cast<uint8_t>(rng()); break;
      case 6: row[0] = 0x80; row[rb - 1] = 0x01; break;        // edges only
      case 7: std::fill(row + rb / 3, row + rb / 2, 0xFF); break;  // a long black run
    }
  }
  return b;
}

}  // namespace

TEST_F(TiffRoundTrip, RenderedJapanesePageInEveryScheme) {
  KSFaxPageData page;
  page.Initialize();
  for (const char* line : {"障害通知：サーバ ｓｖ０１ のディスク容量が閾値を超えました。\n",
                           "\tタブ付きの行 and ASCII text 0123456789\n", "半角ｶﾅ ﾃｽﾄ と全角カナ テスト\n"})
    page.SetText(korv::codec::TextToCp932(line).c_str());
  page.SetHeader("2024/01/02 03:04:05          P.  1");
  ASSERT_TRUE(page.Create(0)) << page.GetLastError();
  faxtest::Bitmap b;
  b.width = page.LastWidth();
  b.rows = page.LastHeight();
  b.bits = page.LastBitmap();
  ASSERT_GT(b.BlackCount(), 1000u);
  for (int scheme : {1, 2, 3})
    for (bool fine : {true, false}) Check(b, scheme, fine, "rendered");
}

TEST_F(TiffRoundTrip, WhiteBlackAndAlternatingLinesInEveryWidth) {
  for (int width : {1728, 2048, 2432}) {
    for (int scheme : {1, 2, 3})
      for (bool fine : {true, false})
        Check(Synthetic(width, scheme == 1), scheme, fine, "synthetic " + std::to_string(width));
  }
}
