// The mask of a data file's text by the table of password places: what each
// place holds, in CP932 and UTF-8, every other byte kept.
#include <gtest/gtest.h>

#include <string>

#include "korv/secretplaces.h"

namespace {

using korv::secrets::MaskFileText;
using korv::secrets::Where;

TEST(SecretPlaces, EveryPlaceOfAPasswordIsMaskedAndNothingElse) {
  EXPECT_EQ(Where("service\\lib\\group\\userlib.dat"), "group/userlib.dat");
  EXPECT_EQ(Where("lib/Network/network.dat"), "Network/network.dat");
  struct Case {
    const char* where;
    std::string in, out;
    size_t masked;
  } cases[] = {
      // Whole values at their rows and under names that say password.
      {"group/userlib.dat", "[u]\r\nUserName=u\r\nPassword=Pw#Secret9\r\nMailPassword=Mail#S\r\nEmpty=\r\nPassword=\r\n",
       "[u]\r\nUserName=u\r\nPassword=********\r\nMailPassword=********\r\nEmpty=\r\nPassword=\r\n", 2},
      {"Network/network.dat", "[SMTP]\nSMTPPassword=abc\nUserName=acct\nServer=mail\n",
       "[SMTP]\nSMTPPassword=********\nUserName=********\nServer=mail\n", 2},
      // A comma field alone: fields 8 and 9 of a net item of a group file.
      {"group/group.001", "[0001]\r\nEntry1=1,2,3,4,5,6,7,8,lamp-pw,cmd-pw,11\r\n",
       "[0001]\r\nEntry1=1,2,3,4,5,6,7,8,********,********,11\r\n", 2},
      // Any file: a key that says password; CP932 text around it kept.
      {"x/other.ini", "[\x8c\x78]\r\nDftPc_Passwrd=q\r\nName=\x93\xfa\x96\x7b\r\n",
       "[\x8c\x78]\r\nDftPc_Passwrd=********\r\nName=\x93\xfa\x96\x7b\r\n", 1},
      // UTF-8 after its mark, a last line without its end.
      {"group/userlib.dat", "\xEF\xBB\xBF[利用者]\r\nPassword=秘密", "\xEF\xBB\xBF[利用者]\r\nPassword=********", 1},
      // No INI text: left whole.
      {"group/userlib.dat", std::string("Password=a\0b", 12), std::string("Password=a\0b", 12), 0},
  };
  for (const auto& c : cases) {
    size_t masked = 99;
    EXPECT_EQ(MaskFileText(c.where, c.in, &masked), c.out) << c.where;
    EXPECT_EQ(masked, c.masked) << c.where;
  }
}

}  // namespace
