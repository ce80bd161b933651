#include "userinfolib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;

class UserInfoTest : public korv::test::KorvTest {
 protected:
  void WriteUsers(const fs::path& file, const std::string& utf8) {
    ASSERT_TRUE(korv::test::OwnGroupFile(file, utf8));
  }
  static std::string Cipher(const std::string& plain) {
    std::string out;
    EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
    return out;
  }
};

TEST_F(UserInfoTest, ReadsTheServiceCopyWithDecipheredPassword) {
  WriteUsers(Install() / "lib/group/userlib.dat", "[taro]\nTelephone1=111\n");
  WriteUsers(Install() / "service/lib/group/userlib.dat",
             "[Taro]\nComment=当番\nPassword=" + Cipher("1234") +
                 "\nTelephone1=0311112222\nTelephone4=090\nIsIPphone2=1\nFaxNumber=03-1\n"
                 "MailAddress2=t@example.com\nVMailUse=0\n[jiro]\nPassword=notciphered\n");
  ASSERT_TRUE(korv::test::UseAdministrator("TARO"));

  auto u = std::make_unique<KorUserProperty>();
  ASSERT_EQ(KORGetUserProperty("taro", u.get()), 1);
  EXPECT_EQ(u->Size, KOR_USERPROPERTY_SIZE);
  EXPECT_STREQ(u->UserName, "Taro");
  EXPECT_STREQ(u->Explanation, "当番");
  EXPECT_STREQ(u->Password, "1234");
  EXPECT_STREQ(u->Telephone[0], "0311112222");
  EXPECT_STREQ(u->Telephone[3], "090");
  EXPECT_EQ(u->IsIPphone[1], 1);
  EXPECT_STREQ(u->FaxNumber, "03-1");
  EXPECT_STREQ(u->MailAddress[1], "t@example.com");
  EXPECT_EQ(u->IsAdmin, 1);
  EXPECT_EQ(u->AcceptOutsider, 0);

  ASSERT_EQ(KORGetUserTelProperty("jiro", u.get()), 1);
  EXPECT_STREQ(u->Password, "");  // a text that never was enciphered is no password
  EXPECT_EQ(u->IsAdmin, 0);
  EXPECT_EQ(u->AcceptOutsider, 1);

  struct Case {
    const char* name;
    int err;
  } cases[] = {{"hanako", ESRCH}, {"", EINVAL}, {"a]b", EINVAL}};
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(KORGetUserProperty(c.name, u.get()), 0) << c.name;
    EXPECT_EQ(errno, c.err) << c.name;
    EXPECT_STREQ(u->UserName, "");
  }
}

// The administrator's name comes from the registry once per read scope of
// the caller; without one every read looks it up.
TEST_F(UserInfoTest, TheAdministratorIsLookedUpOncePerReadScope) {
  WriteUsers(Install() / "lib/group/userlib.dat", "[taro]\nTelephone1=1\n[jiro]\nTelephone1=2\n");
  ASSERT_TRUE(korv::test::UseAdministrator("taro"));
  auto admin = [](const char* user) {
    auto u = std::make_unique<KorUserProperty>();
    return KORGetUserProperty(user, u.get()) == 1 && u->IsAdmin == 1;
  };
  EXPECT_TRUE(admin("taro"));
  ASSERT_TRUE(korv::test::UseAdministrator("jiro"));
  EXPECT_TRUE(admin("jiro")) << "no scope: looked up at once";
  {
    korv::profile::ReadScope scope;
    EXPECT_TRUE(admin("jiro"));
    ASSERT_TRUE(korv::test::UseAdministrator("taro"));
    EXPECT_TRUE(admin("jiro")) << "the scope's name";
    EXPECT_FALSE(admin("taro"));
  }
  EXPECT_TRUE(admin("taro")) << "after the scope";
  {
    korv::profile::ReadScope scope;
    EXPECT_TRUE(admin("taro")) << "a new scope looks again";
  }
}

// A section that holds only the numbers (written by hand, or by an import
// that leaves the counts out) has one call and one pager message each, as
// the user classes read it; a stored count is taken as it stands.
TEST_F(UserInfoTest, CountsASectionLeavesOutReadAsOne) {
  WriteUsers(Install() / "lib/group/userlib.dat",
             "[bare]\nTelephone1=0311112222\nPokebellNumber=0901234\n"
             "[counted]\nTelephone1=1\nTelephoneRepeat=3\nPokebellRepeatNumber=2\n"
             "[none]\nTelephone1=1\nTelephoneRepeat=0\nPokebellRepeatNumber=0\n");
  struct Case {
    const char* user;
    int tel, bell;
  } cases[] = {{"bare", 1, 1}, {"counted", 3, 2}, {"none", 0, 0}};
  for (const Case& c : cases) {
    KorUserProperty u{};
    ASSERT_EQ(KORGetUserTelProperty(c.user, &u), 1) << c.user;
    EXPECT_EQ(u.TelephoneRepeat, c.tel) << c.user;
    EXPECT_EQ(u.PokebellRepeatNumber, c.bell) << c.user;
  }
}

// A user of a group other than the first lives in the file usergrp.dat's
// $UserFile names; a name that is no bare file name in the folder is not
// followed.
TEST_F(UserInfoTest, AUserOfAnotherGroupIsReadFromTheFileTheGroupFileNames) {
  const fs::path dir = Install() / "service/lib/group";
  WriteUsers(dir / "userlib.dat", "[taro]\nTelephone1=1\n");
  WriteUsers(dir / "userlib.042", "[hanako]\nMailAddress1=h@example.com\n");
  WriteUsers(Install() / "lib/group/userlib.dat", "[mallory]\nMailAddress1=m@example.com\n");
  WriteUsers(dir / "usergrp.dat",
             "[$GroupProperty]\nAdminGrp=標準のユーザグループ\n[$UserFile]\nhanako=userlib.042\n"
             "mallory=../../../lib/group/userlib.dat\n[標準のユーザグループ]\nFileName=userlib.dat\n[営業]\nFileName=userlib.042\n");
  KorUserProperty u{};
  ASSERT_EQ(KORGetUserProperty("Hanako", &u), 1);
  EXPECT_STREQ(u.UserName, "hanako");
  EXPECT_STREQ(u.MailAddress[0], "h@example.com");
  ASSERT_EQ(KORGetUserProperty("taro", &u), 1);
  EXPECT_STREQ(u.Telephone[0], "1");
  errno = 0;
  EXPECT_EQ(KORGetUserProperty("mallory", &u), 0);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(UserInfoTest, EditorsCopyWhenTheServiceHasNone) {
  WriteUsers(Install() / "lib/group/userlib.dat", "[taro]\nTelephone2=222\n");
  KorUserProperty u{};
  ASSERT_EQ(KORGetUserTelProperty("taro", &u), 1);
  EXPECT_STREQ(u.Telephone[1], "222");
}

}  // namespace
