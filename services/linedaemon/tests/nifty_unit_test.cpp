// Access points of the pager-mail service in-process: the list file of the
// port, the nearest-first choice and the daemon's output file.
#include <gtest/gtest.h>

#include <filesystem>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "linedaemon/nifty.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {
namespace {

namespace fs = std::filesystem;

AccessPointList List(std::initializer_list<const char*> areas) {
  AccessPointList l;
  int i = 0;
  for (const char* a : areas) {
    AccessPoint ap;
    ap.area = a;
    ap.number = std::string("N") + a;
    ap.value = i++;
    l.push_back(ap);
  }
  return l;
}

std::string Areas(const AccessPointList& l) {
  std::string out;
  for (const auto& ap : l) out += (out.empty() ? "" : " ") + ap.area;
  return out;
}

TEST(NiftyAccessPoints, NearestFirst) {
  struct Case {
    const char* own;
    int wanted;
    std::initializer_list<const char*> list;
    const char* chosen;
  } cases[] = {
      // Exact area, then upward from the last digit; 045 and 0422 not needed.
      {"03", 2, {"03", "045", "04", "0422"}, "03 04"},
      // Enough wanted: after 04 (exact before prefix) its prefixes, then
      // downward from the tail (02...), then the shorter key.
      {"03", 10, {"0422", "045", "04", "03", "02", "011", "1"}, "03 04 0422 045 02 011 1"},
      // An empty own area is "0": areas beginning with 0 in list order, then 1.
      {"", 3, {"1", "06", "03", "2"}, "06 03 1"},
      // Longer own area: same exchange first, then neighbours of the last
      // digit, then the shorter key.
      {"0425", 3, {"0426", "0424", "03", "0425"}, "0425 0426 0424"},
      // Downward neighbours are scanned from the tail of the list.
      {"05", 2, {"041", "042"}, "042 041"},
      {"03", 0, {"03", "04"}, ""},
  };
  for (const auto& c : cases) {
    AccessPointList l = List(c.list);
    const AccessPointList chosen = SelectAccessPoints(l, c.wanted, c.own);
    EXPECT_EQ(Areas(chosen), c.chosen) << "own " << c.own << " wanted " << c.wanted;
    EXPECT_EQ(chosen.size() + l.size(), c.list.size());
  }
}

TEST(NiftyAccessPoints, ListLines) {
  AccessPoint ap;
  ASSERT_TRUE(ParseAccessPoint("03 0355P5P1 AP-TOKYO 4\n", ap));
  EXPECT_EQ(ap.area, "03");
  EXPECT_EQ(ap.number, "0355,5,1");
  EXPECT_EQ(ap.second, "AP-TOKYO");
  EXPECT_EQ(ap.value, 4);
  ASSERT_TRUE(ParseAccessPoint("\t045\t045111\tYOKOHAMA\t-2", ap));
  EXPECT_EQ(ap.value, -2);
  for (const char* bad : {"", "03 0311", "03 0311 X", "X3 0311 X 1", "01234567 0311 X 1",
                          "03 0123456789012345 X 1", "03 0311 0123456789012345 1", "03 0311 X one"})
    EXPECT_FALSE(ParseAccessPoint(bad, ap)) << bad;
}

class NiftyListFile : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ResetDm();
    Dm().instPath = Install().string();
    Dm().iniPath = (Install() / "service/Korvsreg.ini").string();
    Dm().dm_no = 2;
    Dm().PortCustomFile = "NiftyAp";
    korv::profile::WriteString(Dm().iniPath, "ROOT\\Setting\\CustomFile\\NiftyAp", "CustomFileName", "ap.txt");
    fs::create_directories(Install() / "service/Temp");
  }
};

TEST_F(NiftyListFile, SelectionWrittenForTheDaemon) {
  korv::test::WriteFileBytes(Install() / "service/ap.txt",
                             "# access points\n03 03P1234 TOKYO 1\nbad line\n045 0451111 YOKOHAMA 2\n"
                             "04 0422222 TAMA 3\n");
  ASSERT_EQ(bel_nifty_teladdr(2, "03", nullptr), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "service/Temp/nifadr2.txt"),
            "03 03,1234 TOKYO 1\n04 0422222 TAMA 3\n");
  AccessPointList got;
  ASSERT_EQ(bel_nifty_teladdr(1, "045", &got), 0);
  EXPECT_EQ(Areas(got), "045");
  // Nothing chosen, and no list at all: -1.
  EXPECT_EQ(bel_nifty_teladdr(0, "03", &got), -1);
  fs::remove(Install() / "service/ap.txt");
  EXPECT_EQ(bel_nifty_teladdr(2, "03", nullptr), -1);
}

}  // namespace
}  // namespace korv::linedaemon
