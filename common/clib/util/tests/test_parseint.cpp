#include <gtest/gtest.h>

#include <string>

#include "clibutil/parseint.h"

namespace {

struct NumCase {
  const char* text;
  bool ok;
  int value;
};

TEST(ParseShiftedNum, StrictTable) {
  const NumCase cases[] = {
      {"12", true, 12000},          {"12.5", true, 12500},        {"12.05", true, 12050},
      {"+3.25", true, 3250},        {"5.", true, 5000},           {"-0.5", true, -500},
      {"-0.25", true, -250},        {"0", true, 0},               {"  7.001", true, 7001},
      {"2147483.647", true, 2147483647}, {"-2147483.648", true, -2147483647 - 1},
      {"2147483", true, 2147483000}, {"-2147483", true, -2147483000},
      {".5", false, 0},             {"1.2345", false, 0},         {"12a", false, 0},
      {"1,5", false, 0},            {"", false, 0},               {"2147483.648", false, 0},
      {"-2147483.649", false, 0},   {"2147484", false, 0},        {"-2147484", false, 0},
      {"12 ", false, 0},            {"-", false, 0},              {"99999999999999999999", false, 0},
      {"1.2.3", false, 0},          {"1.x", false, 0},
  };
  for (const auto& c : cases) {
    int out = 424242;
    const int rc = parse_shifted_num(c.text, 1, &out);
    EXPECT_EQ(rc, c.ok ? 1 : 0) << '"' << c.text << '"';
    EXPECT_EQ(out, c.ok ? c.value : 424242) << '"' << c.text << '"';
  }
}

TEST(ParseShiftedNum, LenientModeStopsAtTheNumber) {
  int out = 0;
  EXPECT_EQ(parse_shifted_num("12.5kg", 0, &out), 1);
  EXPECT_EQ(out, 12500);
  EXPECT_EQ(parse_shifted_num("1.2345", 0, &out), 1);
  EXPECT_EQ(out, 1234);
  EXPECT_EQ(parse_shifted_num("kg", 0, &out), 0);
}

TEST(ParseShiftedNum, PartsAndNullArguments) {
  int v = 0;
  const char* pos = nullptr;
  EXPECT_EQ(parse_shifted_num(nullptr, 1, &v), 0);
  EXPECT_EQ(parse_shifted_num("1", 1, nullptr), 0);
  EXPECT_EQ(parse_int_part(nullptr, &v, &pos), 0);
  EXPECT_EQ(parse_long("42x", &v, &pos), 1);
  EXPECT_EQ(v, 42);
  EXPECT_STREQ(pos, "x");
  EXPECT_EQ(parse_fraction(".7", &v, &pos), 1);
  EXPECT_EQ(v, 700);
  EXPECT_STREQ(pos, "");
  EXPECT_EQ(parse_fraction("7", &v, &pos), 0);
}

}  // namespace
