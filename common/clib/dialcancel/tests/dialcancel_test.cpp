// The operator check on an installation made by korvinit: the user file's
// Password as the user editor stores it (strcipher), read by section name
// without regard to case, compared exactly.
#include <string>
#include <vector>

#include "dialcancel.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::dialcancel::UserFilePasses;
using korv::dialcancel::UserFilePath;

namespace {

class OperatorCheck : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    file_ = UserFilePath(Install().string(), false);
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode("Sec#ret1", enc), 0);
    ASSERT_TRUE(korv::profile::WriteString(file_, "demo", "Password", enc));
    // A second user without a password, as the editor leaves a new one.
    ASSERT_TRUE(korv::profile::WriteString(file_, "nopass", "Comment", "no password"));
  }
  std::string file_;
};

TEST_F(OperatorCheck, UserFileTable) {
  struct Case {
    const char* user;
    const char* password;
    bool passes;
  } cases[] = {
      {"demo", "Sec#ret1", true},
      {"DEMO", "Sec#ret1", true},    // the section is found in other case
      {"demo", "SEC#RET1", false},   // the password is not
      {"demo", "Sec#ret", false},    // a prefix of it
      {"demo", "Sec#ret12", false},  // longer
      {"demo", "", false},
      {"", "Sec#ret1", false},
      {"", "", false},
      {"hanako", "Sec#ret1", false},  // unknown user
      {"nopass", "", false},          // no Password key, empty field
      {"nopass", "x", false},
      {"demo]", "Sec#ret1", false},
      {"[demo", "Sec#ret1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UserFilePasses(file_, c.user, c.password), c.passes) << c.user << " / " << c.password;
  EXPECT_FALSE(UserFilePasses(file_, nullptr, "Sec#ret1"));
  EXPECT_FALSE(UserFilePasses(file_, "demo", nullptr));
  EXPECT_FALSE(UserFilePasses("", "demo", "Sec#ret1"));
  EXPECT_FALSE(UserFilePasses((Install() / "lib/group/none.dat").string(), "demo", "Sec#ret1"));
}

TEST_F(OperatorCheck, AStoredPasswordThatDoesNotDecipherNeverPasses) {
  ASSERT_TRUE(korv::profile::WriteString(file_, "demo", "Password", "Sec#ret1"));  // stored in the clear
  EXPECT_FALSE(UserFilePasses(file_, "demo", "Sec#ret1"));
}

TEST_F(OperatorCheck, TheFileFollowsTheServiceState) {
  EXPECT_EQ(UserFilePath(Install().string(), true), (Install() / "service/lib/group/userlib.dat").string());
  EXPECT_EQ(UserFilePath(Install().string(), false), (Install() / "lib/group/userlib.dat").string());
  EXPECT_EQ(UserFilePath("", false), "");
  // The service's copy holds its own passwords: the editors' copy does not count for it.
  const std::string service = UserFilePath(Install().string(), true);
  fs::create_directories(fs::path(service).parent_path());
  korv::test::WriteFileBytes(service, korv::test::ReadFileBytes(file_));
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("Other#2", enc), 0);
  ASSERT_TRUE(korv::profile::WriteString(service, "demo", "Password", enc));
  EXPECT_TRUE(UserFilePasses(service, "demo", "Other#2"));
  EXPECT_FALSE(UserFilePasses(service, "demo", "Sec#ret1"));
  EXPECT_TRUE(UserFilePasses(file_, "demo", "Sec#ret1"));
}

TEST_F(OperatorCheck, CheckOperatorMakesTheSameCheck) {
  EXPECT_TRUE(korv::dialcancel::CheckOperator("demo", "Sec#ret1"));
  EXPECT_FALSE(korv::dialcancel::CheckOperator("demo", "wrong"));
}

}  // namespace
