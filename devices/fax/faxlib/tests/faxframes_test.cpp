// Capability octets and page data as the session writes them.
#include <gtest/gtest.h>

#include "faxmodem.h"
#include "faxpage/imgcmp.h"

using namespace korv::fax;

TEST(FaxFrames, DisOfAReceiverAndTheDcsAnswer) {
  // DIS of a V.17 receiver: bits 10, 11, 12, 14 (rate 1101), 15 fine,
  // 17-18 A4, 19-20 unlimited, 21-23 scan time 010 (10 ms), 24 extend;
  // octets as received, bit 1 the least significant.
  uint8_t oct[4] = {0, 0, 0, 0};
  auto set = [&](int n) { oct[(n - 1) / 8] |= static_cast<uint8_t>(1 << ((n - 1) % 8)); };
  for (int n : {10, 11, 12, 14, 15, 20, 22, 24}) set(n);
  const uint8_t frame[] = {0xFF, 0x13, 0x80, oct[0], oct[1], oct[2], oct[3], 0x12, 0x34, 0x10, 0x03};
  FaxCaps dis;
  ASSERT_TRUE(ReadCapabilities(frame, sizeof frame, false, dis));
  EXPECT_EQ(dis.valid, 1);
  EXPECT_EQ(dis.rate, 14400u);
  EXPECT_EQ(dis.fine, 1);
  EXPECT_EQ(dis.width, 0);
  EXPECT_EQ(dis.length, 2);
  EXPECT_EQ(dis.scanNormal, 10);
  EXPECT_EQ(dis.scanFine, 10);
  EXPECT_EQ(CapabilitiesText(dis),
            "Speed(14400) ScanTime(N=10,F=10) FINE MH Width(A4) Height(FREE) ECM(OFF)");
  // Without bit 10 it is not a G3 terminal; a short frame is taken empty.
  uint8_t noG3[sizeof frame];
  std::copy(frame, frame + sizeof frame, noG3);
  noG3[4] &= static_cast<uint8_t>(~0x02);
  EXPECT_FALSE(ReadCapabilities(noG3, sizeof noG3, false, dis));
  EXPECT_TRUE(ReadCapabilities(frame, 9, false, dis));
  EXPECT_EQ(dis.valid, 0);

  // DCS for 9600 fine A4 unlimited with 10 ms: bit 10, 11 (1000), 15, 20,
  // 22 (010), 24; received back as 9600.
  FaxCaps own;
  own.rate = 9600;
  own.fine = 1;
  const auto dcs = MakeDcs(own, 10);
  ASSERT_EQ(dcs.size(), 4u);
  EXPECT_EQ(dcs[0], 0x00);
  EXPECT_EQ(dcs[1], 0x46);  // bits 10, 11, 15
  EXPECT_EQ(dcs[2], 0xA8);  // bits 20, 22, 24
  EXPECT_EQ(dcs[3], 0x00);
  const uint8_t back[] = {0xFF, 0x13, 0x83, dcs[0], dcs[1], dcs[2], dcs[3], 0, 0, 0x10, 0x03};
  FaxCaps rx;
  ASSERT_TRUE(ReadCapabilities(back, sizeof back, true, rx));
  EXPECT_EQ(rx.rate, 9600u);
  for (uint32_t rate : {2400u, 4800u, 7200u, 12000u, 14400u}) {
    own.rate = rate;
    const auto d = MakeDcs(own, 20);
    const uint8_t f[] = {0xFF, 0x13, 0x83, d[0], d[1], d[2], d[3], 0, 0, 0x10, 0x03};
    ASSERT_TRUE(ReadCapabilities(f, sizeof f, true, rx));
    EXPECT_EQ(rx.rate, rate);
  }
}

TEST(FaxFrames, PageDataLinesReversedStuffedAndFilled) {
  EXPECT_EQ(MinLineBytes(9600, 10), 15u);
  EXPECT_EQ(MinLineBytes(14400, 0), 0u);
  std::vector<uint8_t> out;
  const uint8_t piece[] = {0x08, 0x80};
  EncodeLine(out, piece, 2, 15, true);
  ASSERT_EQ(out.size(), 16u);  // 10 10 01 and 13 fill bytes
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x10);
  EXPECT_EQ(out[2], 0x01);
  EXPECT_EQ(out[3], 0x00);

  // A coded page of three lines cuts before the EOL that follows each line,
  // so the RTC after the last line is the fourth piece; together they are
  // the page.
  std::vector<uint8_t> img(3 * 216, 0);
  img[216 + 5] = 0xFF;
  img[2 * 216 + 100] = 0x0F;
  KSFaxData src, dst;
  ASSERT_TRUE(src.Create(static_cast<uint32_t>(img.size()), img.data()));
  KSFaxImg coder;
  ASSERT_TRUE(coder.Stuff(1728, 1, 1, src, dst));
  std::vector<std::vector<uint8_t>> pieces;
  CutPageLines(dst.Bytes(), dst.GetSize(), [&](const uint8_t* p, size_t n) { pieces.emplace_back(p, p + n); });
  ASSERT_EQ(pieces.size(), 4u);
  std::vector<uint8_t> joined;
  for (const auto& p : pieces) joined.insert(joined.end(), p.begin(), p.end());
  EXPECT_EQ(joined, std::vector<uint8_t>(dst.Bytes(), dst.Bytes() + dst.GetSize()));
}
