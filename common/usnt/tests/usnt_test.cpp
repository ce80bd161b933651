#include "korvusnt/usnt.h"

#include <gtest/gtest.h>

#include "korv/test/fixture.h"

namespace {

class UsntTest : public korv::test::KorvTest {};

TEST_F(UsntTest, PasswordsAreFoundByTheirDigitsAndNeverStoredInTheClear) {
  ASSERT_TRUE(korv::usnt::Store("4711", {"pager1", 1}));
  ASSERT_TRUE(korv::usnt::Store("0815", {"guest", 0}));
  ASSERT_TRUE(korv::usnt::StoreNet("4711", 2, 1));

  korv::usnt::ReceptionUser u;
  ASSERT_TRUE(korv::usnt::Lookup("4711", u));
  EXPECT_EQ(u.userName, "pager1");
  EXPECT_EQ(u.netMember, 1);
  ASSERT_TRUE(korv::usnt::Lookup("0815", u));
  EXPECT_EQ(u.userName, "guest");
  EXPECT_EQ(u.netMember, 0);
  EXPECT_EQ(korv::usnt::NetFlag("4711", 2), 1);
  EXPECT_EQ(korv::usnt::NetFlag("4711", 3), 0);
  EXPECT_EQ(korv::usnt::NetFlag("0815", 2), 0);

  for (const char* bad : {"", "4712", "47", "4711 ", "[4711]", "47\n11"}) {
    EXPECT_FALSE(korv::usnt::Lookup(bad, u)) << bad;
    EXPECT_TRUE(u.userName.empty());
  }
  const std::string file = korv::test::ReadFileBytes(korv::usnt::FilePath());
  EXPECT_FALSE(korv::test::HoldsNumber(file, "4711"));
  EXPECT_FALSE(korv::test::HoldsNumber(file, "0815"));
  EXPECT_NE(file.find("pager1"), std::string::npos);
}

}  // namespace
