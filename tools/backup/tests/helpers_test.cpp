// Console helpers: versions, the case-blind search, the set search, the
// work folder and the confirmation as the result log keeps it.
#include "korvbackup/helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;

TEST(BackupHelpers, VersionsCompareByNumberThenLetter) {
  struct Case {
    std::string backup, installed;
    int want;
  };
  for (const auto& c : std::vector<Case>{{"08-01-B", "08-01-A", 3},
                                         {"08-01-Z", "08-02-A", 0},
                                         {"08-02-A", "08-01-A", 1},
                                         {"08-01-A", "08-01-B", 2},
                                         {"08-01-A", "08-01-A", 4},
                                         {"08-01", "08-01", 4}})
    EXPECT_EQ(CompareVersion(c.backup, c.installed), c.want) << c.backup << " " << c.installed;
  EXPECT_EQ(VersionLetterSuffix("08-01-A"), "/A");
  EXPECT_EQ(VersionLetterSuffix("08-01"), "");
  EXPECT_EQ(VersionLetterSuffix("08-01-a"), "");
}

TEST(BackupHelpers, CaseBlindSearchFoldsLatinAndFullWidthCapitalsOnly) {
  EXPECT_EQ(SearchNoCase("data\\lib\\x", "LIB"), std::optional<size_t>(5));
  EXPECT_EQ(SearchNoCase("全角ａｂｃです", "ＡＢＣ"), std::optional<size_t>(6));
  EXPECT_FALSE(SearchNoCase("送信待機箱", "受信").has_value());
  EXPECT_FALSE(SearchNoCase("abc", "abd").has_value());
}

class BackupHelpersTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\" + ProductRoot(kMainProduct) + "\\ProductsInfo", k),
              korv::reg::Status::Ok);
    k->SetString("ProductID", "QXse");
    k->SetString("VersionHist", "08-01-A");
    LoadProductInfo(&info_, "20261219120000");
    log_ = std::make_unique<CBackupLog>(Mode::Backup, std::vector<std::string>{(Install() / "log").string()}, "");
    log_->Result("バックアップを開始します", 0);
  }
  std::string Result() { return korv::codec::Cp932ToUtf8(korv::test::ReadFileBytes(log_->ResultPath())); }
  CProductInfo info_;
  std::unique_ptr<CBackupLog> log_;
};

TEST_F(BackupHelpersTest, FindsSetFilesAndMakesAPrivateWorkFolder) {
  const fs::path x = Install().parent_path() / "x";
  fs::create_directories(x / "a/tmp/KorExportIni_1/inner");
  korv::test::WriteFileBytes(x / "a/b.txt", "b");
  EXPECT_EQ(FindInFolderTree(x.string(), "KorExportIni_"), (x / "a/tmp/KorExportIni_1").string());
  EXPECT_EQ(FindInFolderTree(x.string(), "B.TXT"), (x / "a/b.txt").string());
  EXPECT_EQ(FindInFolderTree(x.string(), "none"), "");
  const std::string w1 = GetWorkFolder(info_), w2 = GetWorkFolder(info_);
  ASSERT_FALSE(w1.empty());
  EXPECT_NE(w1, w2);
  EXPECT_EQ(fs::path(w1).parent_path(), Install() / "temp");
  struct stat st{};
  stat(w1.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BackupHelpersTest, ACommandLineBackupShowsNoBoxButLogsTheConfirmation) {
  bool asked = false;
  EXPECT_TRUE(BuildConfirmation(info_, "/sets/a.exp", true, nullptr, log_.get(), [&](const std::string&) {
    asked = true;
    return false;
  }));
  EXPECT_FALSE(asked);
  const std::string r = Result();
  EXPECT_NE(r.find("\r\nバックアップファイル:\r\n /sets/a.exp\r\nバックアップ対象製品：\r\n  - Korvane 08-01/A\r\nバックアップを開始します\r\n"),
            std::string::npos)
      << r;
  std::string shown;
  EXPECT_FALSE(BuildConfirmation(info_, "/sets/a.exp", false, nullptr, log_.get(), [&](const std::string& t) {
    shown = t;
    return false;
  }));
  EXPECT_EQ(shown, "バックアップファイル:\n /sets/a.exp\n\nバックアップ対象製品：\n  - Korvane 08-01/A\n\nバックアップを開始します");
}

TEST_F(BackupHelpersTest, RestoreConfirmationsNameTheProductsAndTheNetRestore) {
  CConfirmRestore job;
  job.setDate = "20261201100000";
  job.machineName = "host1";
  job.products = {{"QXse", "Korvane", "08-01"}, {"BNM", "agent", "01-00-A"}, {"X", "", "01-00"}};
  std::string shown;
  auto box = [&](const std::string& t) {
    shown = t;
    return true;
  };
  EXPECT_TRUE(BuildConfirmation(info_, "/s.exp", false, &job, log_.get(), box));
  EXPECT_NE(shown.find("バックアップファイル作成マシン名：　host1\n"), std::string::npos);
  EXPECT_NE(shown.find("リストアする製品：\n  - Korvane 08-01\n\n現在の定義情報は全て削除され"), std::string::npos) << shown;
  job.importKind = 1;
  EXPECT_TRUE(BuildConfirmation(info_, "/s.exp", false, &job, log_.get(), box));
  EXPECT_EQ(shown.find("現在の定義情報は全て削除され"), std::string::npos);
  EXPECT_NE(shown.find("\n連絡網定義情報のリストアを開始します\n\n"), std::string::npos);
  EXPECT_NE(Result().find("リストアを開始します\r\n"), std::string::npos);
}

}  // namespace
