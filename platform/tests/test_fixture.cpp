#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "korv/install.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korv::test::KorvTest;

TEST_F(KorvTest, FreshRootHoldsDefaultInstallation) {
  EXPECT_EQ(std::string(std::getenv("KORVANE_SYSROOT")), SysRoot().string());
  EXPECT_EQ(korv::reg::InstallPath(), Install().string());
  for (const auto& f : korv::install::StandardFolders()) EXPECT_TRUE(fs::is_directory(Install() / f)) << f;

  std::unique_ptr<korv::reg::Key> info;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\ProductsInfo", info),
            korv::reg::Status::Ok);
  uint32_t model = 0;
  EXPECT_EQ(info->GetDword("ProductModel", model), korv::reg::Status::Ok);
  EXPECT_EQ(model, 1u);
  // The version as "NN.NN.L" and every capacity limit.
  std::string version;
  EXPECT_EQ(info->GetString("VersionHist", version), korv::reg::Status::Ok);
  EXPECT_EQ(version, "01.00.A");
  std::unique_ptr<korv::reg::Key> setting;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting", setting), korv::reg::Status::Ok);
  for (const char* name : {"$UserTotalMax", "$UserMax", "$UserGroupMax", "$NetGroupMax", "$NetIDMax"}) {
    uint32_t v = 0;
    EXPECT_EQ(setting->GetDword(name, v), korv::reg::Status::Ok) << name;
    EXPECT_GT(v, 0u) << name;
  }
}

TEST(TempInstallation, RootsAreSeparateAndRemoved) {
  fs::path first;
  {
    korv::test::TempInstallation a;
    first = a.Base();
    korv::test::TempInstallation b;
    EXPECT_NE(a.SysRoot(), b.SysRoot());
    EXPECT_EQ(korv::reg::InstallPath(), b.Install().string());
  }
  EXPECT_FALSE(fs::exists(first));
}

TEST(TempInstallation, CreateDefaultKeepsExistingValues) {
  korv::test::TempInstallation inst;
  std::unique_ptr<korv::reg::Key> info;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\ProductsInfo", info),
            korv::reg::Status::Ok);
  ASSERT_EQ(info->SetDword("ProductModel", 3), korv::reg::Status::Ok);
  korv::install::CreateDefault(inst.Install());
  uint32_t model = 0;
  info->GetDword("ProductModel", model);
  EXPECT_EQ(model, 3u);
}

TEST(ForkChild, ReportsExitCodesAndSignals) {
  auto a = korv::test::ForkChild([] { return 7; });
  EXPECT_EQ(korv::test::WaitChild(a), 7);
  auto b = korv::test::ForkChild([] {
    ::raise(SIGKILL);
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(b), 128 + SIGKILL);
}

namespace {

// A test file put where an installation links a built program must leave
// the build's program alone.
TEST(TestFiles, WritingOverALinkReplacesTheLinkNotItsTarget) {
  korv::test::TempInstallation inst(false);
  const std::filesystem::path target = inst.Base() / "built";
  const std::filesystem::path link = inst.Base() / "installed";
  korv::test::WriteFileBytes(target, "real program");
  std::filesystem::create_symlink(target, link);
  korv::test::WriteFileBytes(link, "#!/bin/sh\nsleep 30\n");
  EXPECT_EQ(korv::test::ReadFileBytes(target), "real program");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(korv::test::ReadFileBytes(link), "#!/bin/sh\nsleep 30\n");
}

}  // namespace
