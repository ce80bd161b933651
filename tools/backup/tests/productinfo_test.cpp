// Product records read from a `korvinit create` installation, the path
// variables of the command line and the date values.
#include "korv/test/nondefault.h"
#include "korvbackup/productinfo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;

// ProductRoot() yields a path without the hive, so the helpers put it in front.
const std::string kHklm = "HKEY_LOCAL_MACHINE\\";

void SetString(const std::string& key, const std::string& name, const std::string& value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(kHklm + key, k), korv::reg::Status::Ok);
  ASSERT_EQ(k->SetString(name, value), korv::reg::Status::Ok);
}

// The two failures return different markers, so a test can tell a key that was never created from
// a key that lacks the value.
std::string GetString(const std::string& key, const std::string& name) {
  std::unique_ptr<korv::reg::Key> k;
  std::string v;
  if (korv::reg::Key::Open(kHklm + key, k) != korv::reg::Status::Ok) return "<no key>";
  if (k->GetString(name, v) != korv::reg::Status::Ok) return "<no value>";
  return v;
}

class ProductInfoTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // The main product's ID comes from the installation itself.
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
};

// The waiting box named by an absolute folder (an operator's own, non-default)
// is backed up where it stands, not below the box root.
TEST_F(ProductInfoTest, AnAbsoluteWaitingBoxIsBackedUpWhereItStands) {
  // The folder lies beside the system root, so it cannot be taken for a folder below the default
  // box root.
  const fs::path elsewhere = SysRoot().parent_path() / "boxes" / "Waiting";
  fs::create_directories(elsewhere);
  ASSERT_TRUE(korv::test::MailBoxFolderName("OutWaiting", elsewhere.string()));
  CProductInfo info;
  LoadProductInfo(&info, "20261219120000");
  // Fatal on purpose: the next line indexes the first record.
  ASSERT_FALSE(info.records.empty());
  const auto& f = info.records[0].folders;
  EXPECT_NE(std::find(f.begin(), f.end(), elsewhere.string()), f.end());
  // The default location must be replaced and not merely joined by the absolute folder; listing
  // both would back up a box that is not in use.
  EXPECT_EQ(std::find(f.begin(), f.end(), (Install() / "mail/OutWaiting").string()), f.end());
}

TEST_F(ProductInfoTest, RecordsOfTheInstallationAndItsBackupFolders) {
  // Made before the records are loaded. It is expected as an entry of its own in the folder list
  // even though its parent lib is listed too.
  fs::create_directories(Install() / "lib" / "extra");
  CProductInfo info;
  LoadProductInfo(&info, "20261219120000");
  // Records are found by position, so the count is fatal before indexes 0 to 2 are used. The main
  // product is at 0, and a product that is not installed still keeps its place.
  ASSERT_EQ(info.records.size(), 3u);
  const CProductRecord& main = info.records[0];
  EXPECT_EQ(main.productId, "QXse");
  EXPECT_EQ(main.installFolder, Install().string());
  EXPECT_EQ(main.logFolder, (Install() / "log").string());
  EXPECT_EQ(main.msgboxFolder, (Install() / "mail").string());
  EXPECT_EQ(main.productName, "Korvane");
  EXPECT_EQ(main.versionHist, "01.00.A");
  EXPECT_EQ(main.agentUsed, "0");
  EXPECT_EQ(main.agentUsedBak, "1");  // the desktop agent switched off here
  // The time stamp passed to LoadProductInfo becomes the end of the export file's name, after a
  // tag that differs by product: KOR here, BNM for the third record.
  EXPECT_EQ(main.regFileName, "KorExportKOR_20261219120000.reg");
  // The second product is not installed: its record is there, but with an empty ID and no folders
  // to back up.
  EXPECT_TRUE(info.records[1].productId.empty());
  EXPECT_TRUE(info.records[1].folders.empty());
  EXPECT_EQ(info.records[2].regFileName, "KorExportBNM_20261219120000.reg");
  EXPECT_TRUE(AnyProductInstalled(info));
  // "LIB" and "DATA" are the installation's own lib and data folders.
  const auto& f = main.folders;
  ASSERT_GE(f.size(), 4u);
  // The order is fixed only at the ends: korvane.ini first, lib second and V3/etc last. The
  // entries between are searched for, so their order is free.
  EXPECT_EQ(f[0], (Install() / "program/korvane.ini").string());
  EXPECT_EQ(f[1], (Install() / "lib").string());
  EXPECT_NE(std::find(f.begin(), f.end(), (Install() / "lib/extra").string()), f.end());
  EXPECT_NE(std::find(f.begin(), f.end(), (Install() / "data").string()), f.end());
  EXPECT_NE(std::find(f.begin(), f.end(), (Install() / "mail/OutWaiting").string()), f.end());
  EXPECT_EQ(f.back(), (Install() / "V3/etc").string());
  EXPECT_FALSE(info.machineName.empty());

  // The log writes into this folder, so it is made before the log is constructed on it.
  fs::create_directories(Install() / "log");
  CBackupLog log(Mode::Backup, {main.logFolder}, "");
  log.Debug("start", 0);
  LogProductInfo(info, &log);
  const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(log.DebugPath()));
  // The padding before the colon is part of the match, so a change of the label's width in
  // LogProductInfo fails here.
  EXPECT_NE(text.find("ProductID      : QXse"), std::string::npos);
  EXPECT_NE(text.find("MachineName : " + info.machineName), std::string::npos);
}

TEST_F(ProductInfoTest, PathVariablesAndDates) {
  CProductInfo info;
  LoadProductInfo(&info, "20261219120000");
  // The variable is matched without regard to case: upper case here, lower case in the last test.
  // The installation folder takes its place and the backslashes become slashes, so the result ends
  // in /Backup/A.exp. In backup mode the parent folder is also created, as the next check shows. A
  // null log is accepted.
  const std::string got = ExpandPathVariables(info, "%KORVANEROOT%\\Backup\\A.exp", Mode::Backup, nullptr);
  EXPECT_EQ(got, Install().string() + "/Backup/A.exp");
  EXPECT_TRUE(fs::is_directory(Install() / "Backup"));
  // A product that is not installed leaves its variable as written.
  EXPECT_EQ(ExpandPathVariables(info, "%stirwatchroot%\\x.exp", Mode::Restore, nullptr), "%stirwatchroot%/x.exp");
  EXPECT_EQ(ExpandPathVariables(info, "/plain/Set.exp", Mode::Restore, nullptr), "/plain/Set.exp");

  WriteBackupRestoreDate(info, Mode::Backup, "20261219120000");
  EXPECT_EQ(GetString(ProductRoot(kMainProduct) + "\\ProductsInfo", "BackupDate"), "20261219120000");
  // The date goes only to installed products. For the others not even the key may be created,
  // which the "<no key>" marker proves.
  EXPECT_EQ(GetString(ProductRoot(kMotionDetector) + "\\ProductsInfo", "BackupDate"), "<no key>");
  // The mode chooses the value name: BackupDate for a backup, RestoreDate for a restore.
  WriteBackupRestoreDate(info, Mode::Restore, "20261219130000");
  EXPECT_EQ(GetString(ProductRoot(kMainProduct) + "\\ProductsInfo", "RestoreDate"), "20261219130000");
}

TEST_F(ProductInfoTest, WithoutInstallPathTheVariableStaysAndNothingIsInstalledWithoutIds) {
  // Both values are removed before loading, since the records are filled from the registry at that
  // moment. Without PATH00 there is no folder to put in place of the variable; without ProductID
  // the main product no longer counts as installed.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("0100\\PathName", "PATH00"));
  ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "ProductID"));
  CProductInfo info;
  LoadProductInfo(&info, "20261219120000");
  EXPECT_TRUE(info.records[0].installFolder.empty());
  EXPECT_TRUE(info.records[0].folders.empty());
  EXPECT_FALSE(AnyProductInstalled(info));
  EXPECT_EQ(ExpandPathVariables(info, "%korvaneroot%\\a.exp", Mode::Restore, nullptr), "%korvaneroot%/a.exp");
}

}  // namespace
