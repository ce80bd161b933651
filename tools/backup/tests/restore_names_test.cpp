// Names CP932 lacks on the backup's road: files named with them, a monitor
// group watching a folder named with them, a registry text holding them and
// an installation folder named with them, backed up by the real backupkit
// on a `korvinit create` installation and restored by it onto the same
// installation and onto a second one. The set's lists are read by
// cabextract and their text as the files hold it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Kvfilemon.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "restore_test_support.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using backuptest::RunProg;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

constexpr const char* kCustomFile =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\CustomFile\\BrowserMsg";
const std::string kData = "data/café.txt";                         // a file CP932 cannot name
const std::string kJapanese = "data/報告.txt";                      // one it can
const std::string kWatched = "watch/données/*.txt";                // a monitor group's path

std::string RegText(const std::string& key, const char* name) {
  std::unique_ptr<korv::reg::Key> k;
  std::string v;
  if (korv::reg::Key::Open(key, k) != korv::reg::Status::Ok || k->GetString(name, v) != korv::reg::Status::Ok)
    return "<none>";
  return v;
}

class RestoreNamesTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    home_ = Install().parent_path() / "home";
    fs::create_directories(home_);
    kit_ = korv::test::BuiltProgram("backupkit");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    other_.reset();
    KorvTest::TearDown();
  }
  // An installation as korvinit makes it at install, with the named files,
  // the group and the registry text.
  void Fill(const fs::path& install) {
    ASSERT_TRUE(korv::test::KorvinitCreate(install));
    TKorvRegDat::Reset();
    WriteFileBytes(install / kData, "données du café\r\n");
    WriteFileBytes(install / kJapanese, korv::codec::TextToCp932("障害報告\r\n"));
    fs::create_directories((install / kWatched).parent_path());
    {
      TKorvFileMonGrp g((install / "lib" / "FileMon").string());
      g.Id = "café";
      auto f = std::make_unique<TKorvFileMonFileInfo>();
      f->FileName = (install / kWatched).string();
      g.Files.Add(std::move(f));
      g.Save();
    }
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kCustomFile, k), korv::reg::Status::Ok);
    ASSERT_EQ(k->SetString("CustomFileName", "data\\Browser-café.txt"), korv::reg::Status::Ok);
    TKorvRegDat::Reset();
  }
  int Backup(const fs::path& set) {
    return RunProg({kit_.string(), "-m", "backup", "-ef", set.string(), "-nd", "-ns"}, home_);
  }
  int Restore(const fs::path& set) {
    return RunProg({kit_.string(), "-m", "restore", "-if", set.string(), "-nd", "-ns"}, home_);
  }
  std::string Errors() const { return ReadFileBytes(home_ / "out.txt") + ReadFileBytes(home_ / "err.txt"); }
  // The set's files as cabextract unpacks them, by name.
  std::map<std::string, std::string> Unpacked(const fs::path& set) {
    const fs::path dir = home_ / "unpacked";
    fs::remove_all(dir);
    fs::create_directories(dir);
    EXPECT_EQ(RunProg({"cabextract", "-q", "-d", dir.string(), set.string()}, home_), 0) << Errors();
    return backuptest::Tree(dir);
  }
  // The set's passwords are under the transfer key of the machine that made
  // it: the machine that restores it shares the key.
  std::string TransferKey() const { return ReadFileBytes(korv::strcipher::TransferKeyFile()); }
  void ShareTransferKey(const std::string& key) {
    fs::create_directories(korv::strcipher::TransferKeyFile().parent_path());
    WriteFileBytes(korv::strcipher::TransferKeyFile(), key);
  }
  // What the restore must give back on an installation; the group's path
  // is the one of the installation the set was made on (data files are
  // restored as they are).
  void ExpectRestored(const fs::path& install, const fs::path& origin) {
    EXPECT_EQ(ReadFileBytes(install / kData), "données du café\r\n");
    EXPECT_EQ(ReadFileBytes(install / kJapanese), korv::codec::TextToCp932("障害報告\r\n"));
    TKorvFileMonGrpList list((install / "lib" / "FileMon").string());
    list.LoadGroups();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Get(0)->Id, "café");
    TKorvFileMonGrp g((install / "lib" / "FileMon").string());
    g.Load(list.Get(0)->Section);
    ASSERT_EQ(g.Files.Count(), 1);
    EXPECT_EQ(g.GetFile(0)->FileName, (origin / kWatched).string());
    EXPECT_EQ(RegText(kCustomFile, "CustomFileName"), "data\\Browser-café.txt");
  }

  fs::path home_, kit_;
  std::unique_ptr<korv::test::TempInstallation> other_;
};

// The set holds the names whole: its list of files is UTF-8 after the
// byte-order mark, its registry file too; restored onto the same
// installation and onto a second one, each file, the group's path and the
// registry text come back as they were.
TEST_F(RestoreNamesTest, NamesOutsideCp932ComeBackOnTheSameAndOnASecondInstallation) {
  Fill(Install());
  if (HasFatalFailure()) return;
  const fs::path set = home_ / "names.exp";
  ASSERT_EQ(Backup(set), 0) << Errors();
  const auto files = Unpacked(set);
  bool listed = false, registry = false;
  std::string names;
  for (const auto& [path, bytes] : files) {
    names += path + "\n";
    const std::string name = fs::path(path).filename().string();
    if (name.rfind("KorExportIMF_", 0) == 0) {
      listed = true;
      EXPECT_TRUE(korv::codec::IsUtf8Stored(bytes)) << name;
      EXPECT_NE(bytes.find((Install() / kData).string()), std::string::npos) << bytes;
      EXPECT_EQ(bytes.find(korv::codec::kCp932Replacement), std::string::npos) << bytes;
    }
    if (name.size() > 4 && name.substr(name.size() - 4) == ".reg" && bytes.find("Browser-") != std::string::npos) {
      registry = true;
      EXPECT_TRUE(korv::codec::IsUtf8Stored(bytes)) << name;
      EXPECT_NE(bytes.find("Browser-café.txt"), std::string::npos) << name;
    }
  }
  EXPECT_TRUE(listed) << names;
  EXPECT_TRUE(registry) << names;
  // Whatever changed since is put back.
  fs::remove(Install() / kData);
  WriteFileBytes(Install() / kJapanese, "changed\r\n");
  ASSERT_EQ(Restore(set), 0) << Errors();
  ExpectRestored(Install(), Install());

  // A second installation, with its own system root, under another folder.
  const std::string key = TransferKey();
  other_ = std::make_unique<korv::test::TempInstallation>(false);
  const fs::path second = other_->Base() / "KorvOther";
  ASSERT_TRUE(korv::test::KorvinitCreate(second));
  ShareTransferKey(key);
  TKorvRegDat::Reset();
  ASSERT_EQ(Restore(set), 0) << Errors();
  ExpectRestored(second, Install());
}

// An installation folder named café: every registry value that names it
// is carried, so it is backed up and restored, onto itself and onto the
// test's own installation.
TEST_F(RestoreNamesTest, AnInstallationFolderNamedCafeIsBackedUpAndRestored) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  other_ = std::make_unique<korv::test::TempInstallation>(false);
  const fs::path cafe = other_->Base() / "café";
  Fill(cafe);
  if (HasFatalFailure()) return;
  const fs::path set = home_ / "cafe.exp";
  ASSERT_EQ(Backup(set), 0) << Errors();
  fs::remove(cafe / kData);
  ASSERT_EQ(Restore(set), 0) << Errors();
  ExpectRestored(cafe, cafe);
  EXPECT_EQ(korv::reg::InstallPath(), cafe.string());

  const std::string key = TransferKey();
  other_.reset();  // back to the test's own installation
  ShareTransferKey(key);
  TKorvRegDat::Reset();
  ASSERT_EQ(Restore(set), 0) << Errors();
  ExpectRestored(Install(), cafe);
}

}  // namespace
