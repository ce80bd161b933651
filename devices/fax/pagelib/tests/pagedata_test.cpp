// Page layout: geometry, wrapping, tabs, paging and the character cells.
#include <gtest/gtest.h>

#include "faxpage/pagedata.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

using korv::fax::PageGeometry;

namespace {

std::string Sjis(const char* utf8) { return korv::codec::TextToCp932(utf8); }

class PageData : public korv::test::KorvTest {
 protected:
  void SetDword(const char* name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k), korv::reg::Status::Ok);
    ASSERT_EQ(k->SetDword(name, v), korv::reg::Status::Ok);
  }
  // Columns of the page that hold black pixels within rows [y0, y1).
  static std::vector<bool> InkColumns(const KSFaxPageData& p, int y0, int y1) {
    std::vector<bool> cols(p.LastWidth());
    const auto& b = p.LastBitmap();
    const int rb = p.LastWidth() / 8;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < p.LastWidth(); ++x)
        if ((b[static_cast<size_t>(y) * rb + x / 8] >> (7 - x % 8)) & 1) cols[x] = true;
    return cols;
  }
  static bool AnyInk(const std::vector<bool>& c, int x0, int x1) {
    for (int x = x0; x < x1; ++x)
      if (c[x]) return true;
    return false;
  }
};

}  // namespace

TEST(PageGeometryTest, A4TwelvePoint) {
  PageGeometry g;
  ASSERT_TRUE(korv::fax::ComputeGeometry(0, 50, 12, g));
  EXPECT_EQ(g.pageWidth, 1728);
  EXPECT_EQ(g.lineHeight, 33);
  EXPECT_EQ(g.charWidth, 16);
  EXPECT_EQ(g.charsPerLine, 101);
  ASSERT_TRUE(korv::fax::ComputeGeometry(1, 50, 12, g));
  EXPECT_EQ(g.pageWidth, 2048);
  ASSERT_TRUE(korv::fax::ComputeGeometry(7, 50, 12, g));
  EXPECT_EQ(g.pageWidth, 1728);
  EXPECT_FALSE(korv::fax::ComputeGeometry(0, 860, 12, g));
}

TEST(PageGeometryTest, WrapAndTabs) {
  const std::string a120(120, 'a');
  auto p = korv::fax::WrapLine(a120 + "\n", 101);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].size(), 101u);
  EXPECT_EQ(p[1].size(), 19u);
  // Character 101 is the first byte of a double-byte character.
  const std::string lead = std::string(100, 'a') + Sjis("漢") + std::string(18, 'b');
  p = korv::fax::WrapLine(lead, 101);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].size(), 100u);
  EXPECT_EQ(p[1].size(), 20u);
  // A line of exactly the width with its line end is one line.
  EXPECT_EQ(korv::fax::WrapLine(std::string(101, 'c') + "\n", 101).size(), 1u);
  EXPECT_EQ(korv::fax::ExpandTabs("ab\tc", 4), "ab  c");
  EXPECT_EQ(korv::fax::ExpandTabs("\t", 4), "    ");
  EXPECT_EQ(korv::fax::ExpandTabs(Sjis("漢\tx"), 4), Sjis("漢") + "  x");
}

TEST_F(PageData, EmptyBodyIsOnePage) {
  KSFaxPageData p;
  p.Initialize();
  p.SetHeader("header");
  ASSERT_TRUE(p.Create(0)) << p.GetLastError();
  EXPECT_EQ(p.GetProcess(), 1);
  EXPECT_EQ(p.LastHeight(), 2 * 33 + 100);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  p.GetImagePointer(&data, &size);
  EXPECT_NE(data, nullptr);
  EXPECT_GT(size, 0u);
}

TEST_F(PageData, TwoHundredLinesMakeFullPagesThenAShortOne) {
  KSFaxPageData p;
  p.Initialize();
  for (int i = 0; i < 200; ++i) p.SetText(("line " + std::to_string(i) + "\n").c_str());
  std::vector<int> heights;
  for (int page = 1; page < 10; ++page) {
    p.SetHeader("hdr");
    ASSERT_TRUE(p.Create(0));
    heights.push_back(p.LastHeight());
    if (p.GetProcess()) break;
  }
  // 70 lines a page: header and empty line take 2, so 68 body lines.
  ASSERT_EQ(heights.size(), 3u);
  EXPECT_EQ(heights[0], 2432);
  EXPECT_EQ(heights[1], 2432);
  EXPECT_EQ(heights[2], (200 - 2 * 68 + 2) * 33 + 100);
}

TEST_F(PageData, LongLineContinuesOnTheNextPage) {
  SetDword("FAX_fontsiz", 36);  // 98-pixel lines: 23 lines a page
  SetDword("FAX_mergin", 50);
  KSFaxPageData p;
  p.Initialize();
  for (int i = 0; i < 20; ++i) p.SetText("x\n");
  p.SetText((std::string(33 * 5, 'y') + "\n").c_str());  // 5 wrapped lines at 33 a line
  p.SetHeader("h");
  ASSERT_TRUE(p.Create(0));
  EXPECT_EQ(p.GetProcess(), 0);
  p.SetHeader("h");
  ASSERT_TRUE(p.Create(0));
  EXPECT_EQ(p.GetProcess(), 1);
  // 20 + 1 lines on page one, the remaining 4 pieces on page two.
  EXPECT_EQ(p.LastHeight(), (4 + 2) * 98 + 100);
}

TEST_F(PageData, CarryCompletesACutCharacter) {
  const std::string kanji = Sjis("漢字");
  KSFaxPageData p;
  p.Initialize();
  p.SetText(kanji.substr(0, 3).c_str());  // ends with a lead byte
  p.SetText((kanji.substr(3) + "\n").c_str());
  p.SetHeader("");
  ASSERT_TRUE(p.Create(0));
  // Each piece is a line; the cut character is whole at the start of the
  // second: two cells inked on each line, nothing after them.
  for (int line = 2; line <= 3; ++line) {
    const auto cols = InkColumns(p, 50 + line * 33, 50 + (line + 1) * 33);
    EXPECT_TRUE(AnyInk(cols, 50, 50 + 32)) << line;
    EXPECT_FALSE(AnyInk(cols, 50 + 32, 1728)) << line;
  }
  EXPECT_EQ(p.LastHeight(), 4 * 33 + 100);
}

TEST_F(PageData, DoubleByteCharactersTakeTwoCells) {
  KSFaxPageData p;
  p.Initialize();
  p.SetText((Sjis("全") + "|\n").c_str());
  p.SetText("||\n");
  p.SetHeader("");
  ASSERT_TRUE(p.Create(0));
  const int line1 = 50 + 2 * 33, line2 = line1 + 33;
  const auto c1 = InkColumns(p, line1, line1 + 33);
  const auto c2 = InkColumns(p, line2, line2 + 33);
  EXPECT_TRUE(AnyInk(c1, 50 + 32, 50 + 48));   // '|' in the third cell
  EXPECT_FALSE(AnyInk(c1, 50 + 48, 1728));
  EXPECT_TRUE(AnyInk(c2, 50 + 16, 50 + 32));   // second '|' in the second cell
  EXPECT_FALSE(AnyInk(c2, 50 + 32, 1728));
  // Nothing is drawn in the margins.
  const auto all = InkColumns(p, 0, p.LastHeight());
  EXPECT_FALSE(AnyInk(all, 0, 50));
}

TEST_F(PageData, MarginWithoutRoomFails) {
  SetDword("FAX_mergin", 860);
  KSFaxPageDataInitialize();
  KSFaxPageDataSetText("abc\n");
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(KSFaxPageDataCreate(&data, &size, 0), 0);
  EXPECT_EQ(KSFaxPageDataGetLastError(), 87u);
}

TEST_F(PageData, FlatFunctionsMakeTheDocument) {
  KSFaxPageDataInitialize();
  KSFaxPageDataSetVR(98);
  KSFaxPageDataSetText("one line\n");
  KSFaxPageDataSetHeader("h");
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(KSFaxPageDataCreate(&data, &size, 0), 1);
  EXPECT_EQ(KSFaxPageDataGetProcess(), 1);
  EXPECT_GT(size, 0u);
  // The code begins with an EOL.
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[1] & 0xF0, 0x10);
}
