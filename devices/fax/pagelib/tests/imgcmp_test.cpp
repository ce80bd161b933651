// The coder, bit by bit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faxpage/imgcmp.h"

namespace {

// Bits come out most significant first, the order in which codes are packed, so expected codes can
// be written as plain strings. `size` is not checked against d, so it must not exceed the bytes d
// holds.
std::string Bits(const KSFaxData& d, uint32_t size) {
  std::string s;
  const uint8_t* p = d.Bytes();
  for (uint32_t i = 0; i < size; ++i)
    for (int b = 7; b >= 0; --b) s += ((p[i] >> b) & 1) ? '1' : '0';
  return s;
}

// An image of `rows` lines of `width` pixels; set(x, y) paints black.
struct Image {
  // rowBytes is rounded up to whole 16-bit words: 1728 pixels take 216 bytes, 17 pixels take 4.
  int width, rows, rowBytes;
  std::vector<uint8_t> bits;
  Image(int w, int r) : width(w), rows(r), rowBytes((w + 15) / 16 * 2), bits(static_cast<size_t>(rowBytes) * r) {}
  // The leftmost pixel is the top bit of its byte: x = 5 gives 0x80 >> 5 = 0x04 in byte 0. There
  // is no bounds check.
  void Set(int x, int y) { bits[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
  KSFaxData Data() const {
    KSFaxData d;
    d.Create(static_cast<uint32_t>(bits.size()), bits.data());
    return d;
  }
};

const std::string kEol = "000000000001";

}  // namespace

TEST(ImgCmp, MhWhiteLineAndRtc) {
  Image img(1728, 1);
  KSFaxData src = img.Data(), dst;
  KSFaxImg fax;
  ASSERT_TRUE(fax.Stuff(1728, 1, 1, src, dst)) << fax.GetLastError();
  // EOL, white make-up 1728, white terminating 0, RTC, zero padding.
  const std::string expect = kEol + "010011011" + "00110101" + kEol + kEol + kEol + kEol + kEol + kEol;
  // 12 + 9 + 8 + 6 * 12 = 101 bits round up to 13 bytes, which leaves 3 padding bits to compare
  // with zeros.
  const uint32_t bytes = static_cast<uint32_t>((expect.size() + 7) / 8);
  EXPECT_EQ(fax.GetDataSize(), bytes);
  EXPECT_EQ(fax.GetDataHeight(), 1u);
  EXPECT_EQ(fax.GetDataWidth(), 1728);
  EXPECT_EQ(dst.GetSize(), bytes);
  EXPECT_EQ(Bits(dst, bytes), expect + std::string(bytes * 8 - expect.size(), '0'));
}

// A coded line starts with a white run, so one that begins black needs a white run of length 0
// first.
TEST(ImgCmp, MhLineStartingBlack) {
  Image img(32, 1);
  for (int x = 0; x < 3; ++x) img.Set(x, 0);  // 3 black, 29 white
  KSFaxData src = img.Data(), dst;
  KSFaxImg fax;
  ASSERT_TRUE(fax.Stuff(32, 1, 1, src, dst));
  // white 0, black 3, white 29
  EXPECT_EQ(Bits(dst, dst.GetSize()).substr(0, 12 + 8 + 2 + 8), kEol + "00110101" + "10" + "00000010");
}

TEST(ImgCmp, NormalResolutionMergesLinePairs) {
  for (int rows : {2432, 7}) {
    Image img(1728, rows);
    img.Set(5, rows - 1);  // only on the last (odd) line
    KSFaxData src = img.Data(), dst;
    KSFaxImg fax;
    ASSERT_TRUE(fax.Stuff(1728, 1, 0, src, dst));
    EXPECT_EQ(fax.GetDataHeight(), static_cast<uint32_t>((rows + 1) / 2));
    // The merge happens inside src itself, which shrinks to the merged rows: 4 * 216 = 864 bytes
    // for 7 rows.
    EXPECT_EQ(src.GetSize(), static_cast<uint32_t>((rows + 1) / 2 * 216));
    // The black pixel survives in the last merged line.
    EXPECT_EQ(src[((rows + 1) / 2 - 1) * 216], 0x04);
  }
}

TEST(ImgCmp, MrTagsAndMmrEnd) {
  Image img(64, 8);
  for (int y = 0; y < 8; ++y) img.Set(10 + y, y);
  // Fine: one EOL+1 line and three EOL+0 lines; normal: alternating.
  for (int fine : {1, 0}) {
    // Rebuilt on each pass, because coding at normal resolution changes the source.
    KSFaxData src = img.Data(), dst;
    KSFaxImg fax;
    ASSERT_TRUE(fax.Stuff(64, 2, fine, src, dst));
    const std::string bits = Bits(dst, dst.GetSize());
    std::string tags;
    // Eleven zeros can only belong to an EOL. The scan runs on to its closing 1, and the bit after
    // that is the tag: 1 for a line coded on its own, 0 for one coded against the line above.
    for (size_t p = bits.find("00000000000"); p != std::string::npos; p = bits.find("00000000000", p + 1)) {
      size_t q = p;
      while (q < bits.size() && bits[q] == '0') ++q;
      if (q + 1 < bits.size()) tags += bits[q + 1];
      p = q;
    }
    // Eight rows stay eight lines when fine but merge to four at normal resolution. The six
    // closing EOLs each carry a 1.
    const std::string lines = fine ? "10001000" : "1010";
    EXPECT_EQ(tags, lines + "111111") << "fine=" << fine;
  }
  KSFaxData src = img.Data(), dst;
  KSFaxImg fax;
  ASSERT_TRUE(fax.Stuff(64, 3, 1, src, dst));
  std::string bits = Bits(dst, dst.GetSize());
  while (!bits.empty() && bits.back() == '0') bits.pop_back();
  const std::string eofb = kEol + kEol;
  ASSERT_GE(bits.size(), eofb.size());
  EXPECT_EQ(bits.substr(bits.size() - eofb.size()), eofb);
  EXPECT_EQ(bits.find("00000000000"), bits.size() - eofb.size());  // no EOL before it
}

TEST(ImgCmp, UnknownSchemeFails) {
  Image img(16, 1);
  KSFaxData src = img.Data(), dst;
  KSFaxImg fax;
  EXPECT_FALSE(fax.Stuff(16, 4, 1, src, dst));
  EXPECT_EQ(fax.GetLastError(), 87u);
}

TEST(ImgCmp, DestinationReserveBoundsThePage) {
  // A page of alternating pixels does not fit a small reserve.
  Image img(1728, 400);
  // Each black and white pixel pair costs 3 + 6 bits, so a line needs about 864 * 9 = 7776 bits or
  // 972 bytes. 400 lines come to some 388,800 bytes, more than the 307,200 reserved.
  for (int y = 0; y < 400; ++y)
    for (int x = y % 2; x < 1728; x += 2) img.Set(x, y);
  KSFaxData src = img.Data();
  KSFaxData dst(0, 0);
  ASSERT_TRUE(dst.SetMaxAllocSize(300 * 1024));
  KSFaxImg fax;
  EXPECT_FALSE(fax.Stuff(1728, 1, 1, src, dst));
  EXPECT_NE(fax.GetLastError(), 0u);
  EXPECT_EQ(fax.GetDetail(), "(MH Compress)");
}
