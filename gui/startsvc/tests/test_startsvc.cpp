// The service start tool's file monitor preparation on an installation
// korvinit made: the desktop user (also when elevated through sudo or
// pkexec), that user's XDG folders, and the exclusion list.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "korv/registry.h"
#include "korv/startsvc/StartMain.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;

class StartSvcTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    ::unsetenv("SUDO_USER");
    ::unsetenv("PKEXEC_UID");
  }
  void TearDown() override {
    ::unsetenv("SUDO_USER");
    ::unsetenv("PKEXEC_UID");
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  static std::string FileMon(const char* name) {
    std::unique_ptr<korv::reg::Key> k;
    std::string v = "<missing>";
    if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\FileMon", k) == korv::reg::Status::Ok)
      (void)k->GetString(name, v);
    return v;
  }
};

TEST_F(StartSvcTest, DesktopUserAndFolders) {
  const passwd* self = ::getpwuid(::getuid());
  ASSERT_NE(self, nullptr);
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string nobodyName = nobody->pw_name;
  const std::string nobodyHome = nobody->pw_dir;
  const std::string selfName = self->pw_name;
  EXPECT_EQ(CurrentDesktopUser().name, selfName);
  ::setenv("PKEXEC_UID", std::to_string(nobody->pw_uid).c_str(), 1);
  EXPECT_EQ(CurrentDesktopUser().name, nobodyName);
  ::unsetenv("PKEXEC_UID");
  ::setenv("SUDO_USER", "nobody", 1);
  const TKorvDesktopUser u = CurrentDesktopUser();
  EXPECT_EQ(u.name, nobodyName);
  EXPECT_EQ(u.documents, nobodyHome);
  EXPECT_EQ(u.desktop, nobodyHome + "/Desktop");
}

TEST_F(StartSvcTest, FileMonitorValuesAndExclusionList) {
  std::unique_ptr<korv::reg::Key> user;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\FileMon\\ExcludeFolder\\User",
                                   user),
            korv::reg::Status::Ok);
  user->SetString("0", "/srv/skip, this");
  PrepareFileMonitoring();
  const TKorvDesktopUser u = CurrentDesktopUser();
  EXPECT_EQ(FileMon("CurrentUserName"), u.name);
  EXPECT_EQ(FileMon("CurrentMyDocumentsPath"), u.documents);
  EXPECT_EQ(FileMon("CurrentDesktopPath"), u.desktop);
  EXPECT_EQ(FileMon("ExcludeDir"), "\"/srv/skip, this\"," + Install().string());
}

}  // namespace
