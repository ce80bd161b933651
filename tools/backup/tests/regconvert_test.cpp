// A backed-up export written by the platform's exporter (as the backup
// writes it), converted for this machine and imported by the platform.
#include "korvbackup/regconvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;
using korv::reg::Key;
using korv::reg::Status;

const std::string kSettingKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting";

class RegConvertTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    logs_ = Install().parent_path() / "logs";
    fs::create_directories(logs_);
    log_ = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{logs_.string()}, "");
  }
  // The debug log lies in the same folder as the result log and is in CP932 too, so it is
  // converted before it is searched.
  std::string DebugLog() { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(logs_ / "DbgRestore.log")); }
  std::string Converted(const fs::path& f) { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(f)); }
  fs::path logs_;
  std::unique_ptr<CBackupLog> log_;
};

TEST_F(RegConvertTest, PathValuesThatDoNotHoldHereAreCommentedOutAndListed) {
  const fs::path old = Install().parent_path() / "oldinst";
  // The old folder exists on this machine, so the value "Old" cannot fail for being missing. It is
  // dropped because it lies under the installation path of the backed-up product.
  fs::create_directories(old / "lib");
  const std::string inst = Install().string();
  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Create(kSettingKey + "\\Paths", k), Status::Ok);
  k->SetString("Here", inst + "/lib");
  k->SetString("Gone", "/nonexistent/x");
  k->SetString("Quiet", "/nonexistent/quiet");
  k->SetString("Old", (old / "lib").string());
  // A drive path is judged after conversion: it appears in the list below as /Nowhere/x, without
  // the drive letter and with slashes.
  k->SetString("WinGone", "Q:\\Nowhere\\x");
  // The result does not depend only on whether a path exists. WebSvrPosition and IndexWidth are
  // commented out without being listed, while Url and NotifyAdminCmdLine are kept although
  // /none/cmd does not exist.
  k->SetString("WebSvrPosition", "host#1.2.3.4:80");
  k->SetString("Url", "http://example.jp/");
  k->SetString("NotifyAdminCmdLine", "/none/cmd");
  k->SetString("IndexWidth", "3");
  std::unique_ptr<Key> rec;
  ASSERT_EQ(Key::Create(kSettingKey + "\\Record\\Stat", rec), Status::Ok);
  // A record folder inside this installation is created when it is missing, and the value is kept.
  // The one outside is neither created nor kept. Its name carries the process ID so that runs side
  // by side do not share it.
  rec->SetString("Folder", inst + "/records/new");
  rec->SetString("Outside", "/tmp/korv-not-made-" + std::to_string(getpid()));
  const fs::path file = Install().parent_path() / "set.reg";
  // The export is taken while all the values exist. They are deleted only afterwards, which gives
  // a file that holds values this machine lacks.
  ASSERT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane", file.string()), Status::Ok);
  korv::test::WriteFileBytes(file, korv::test::ReadFileBytes(file) + kSetMarker);
  // This machine lacks the record values and the quiet value is not to be reported.
  rec->DeleteValue("Folder");
  rec->DeleteValue("Outside");
  k->DeleteValue("Gone");
  // Deleted like the others, so that only the notNotify entry can be the reason why it is missing
  // from the list.
  k->DeleteValue("Quiet");
  k->DeleteValue("Old");
  k->DeleteValue("WinGone");

  CImportProduct p;
  p.productId = "QXse";
  p.installPath = old.string();
  p.relation = 4;
  CRegItemList exclusion, notNotify = {{kSettingKey + "\\Paths", {"Quiet"}}};
  std::vector<std::string> notRestored, created;
  std::string detail;
  // Filled by position. The context holds pointers to the lists and to the detail text, so these
  // must live as long as it is used. After the two flags come this installation's folder, this
  // machine's message box and the backup's message box.
  CConvertContext cx{&exclusion, &notNotify, &notRestored, &created, false, false, inst, inst + "/MsgBox", inst + "/MsgBox", &detail};
  ASSERT_EQ(KorConvertRegFile(file.string(), p, cx, log_.get()), 0);
  const std::string t = Converted(file);
  // Searching backwards from position 0 can match only at the start. The file gets a new header,
  // and the old one becomes a comment like the rejected lines.
  EXPECT_EQ(t.rfind("REGEDIT4\r\n\r\n;REGEDIT4\r\n", 0), 0u);
  // The line break in front of the name makes sure the value stands at the start of its line and
  // is active. The next loop asks for a semicolon between the two.
  for (const std::string kept : {"\"Here\"=", "\"Url\"=", "\"NotifyAdminCmdLine\"=", "\"Folder\"="})
    EXPECT_NE(t.find("\r\n" + kept), std::string::npos) << kept << "\n" << t;
  for (const std::string gone : {"\"Gone\"=", "\"Quiet\"=", "\"Old\"=", "\"WinGone\"=", "\"WebSvrPosition\"=", "\"IndexWidth\"=", "\"Outside\"="})
    EXPECT_NE(t.find("\r\n;" + gone), std::string::npos) << gone << "\n" << t;
  // Sorted because only the contents are being tested and not the order in which the values were
  // met.
  std::sort(notRestored.begin(), notRestored.end());
  EXPECT_EQ(notRestored, (std::vector<std::string>{"/Nowhere/x", "/nonexistent/x", "/tmp/korv-not-made-" + std::to_string(getpid()),
                                                    (old / "lib").string()}));
  EXPECT_EQ(created, (std::vector<std::string>{inst + "/records/new"}));
  EXPECT_TRUE(fs::is_directory(inst + "/records/new"));
  EXPECT_FALSE(fs::exists("/tmp/korv-not-made-" + std::to_string(getpid())));
  // The converted file imports, and what was commented out stays out.
  ASSERT_EQ(korv::reg::ImportReg(file.string()), Status::Ok);
  ASSERT_EQ(Key::Open(kSettingKey + "\\Paths", k), Status::Ok);
  // These values were deleted before the import, so they would be back if their lines were still
  // active.
  EXPECT_FALSE(k->HasValue("Gone"));
  EXPECT_FALSE(k->HasValue("Old"));
  EXPECT_TRUE(k->HasValue("Here"));
}

// Values under the backed-up machine's system root are another machine's,
// like those under its installation folder: commented out while they exist
// here too, so this machine's own value stays. A kept value that points
// outside this installation is listed for the user.
TEST_F(RegConvertTest, TheOldSystemRootIsNoPlaceOfThisMachineAndOutsidePathsAreListed) {
  const fs::path oldRoot = Install().parent_path() / "oldroot";
  const fs::path elsewhere = Install().parent_path() / "elsewhere";
  // The folder exists here, so only its place under the backup's system root can have the value
  // commented out.
  fs::create_directories(oldRoot / "system");
  fs::create_directories(elsewhere);
  const std::string ownSystem = (korv::SysRoot() / "system").string();
  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Create(kSettingKey + "\\Other", k), Status::Ok);
  k->SetString("NetlampdrvPath", (oldRoot / "system").string());
  k->SetString("Shared", elsewhere.string());
  // This path is outside the installation too, but it is under this machine's own system root. It
  // is kept and does not appear in the list of outside paths.
  k->SetString("Own", ownSystem);
  const fs::path file = Install().parent_path() / "set.reg";
  ASSERT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane", file.string()), Status::Ok);
  korv::test::WriteFileBytes(file, korv::test::ReadFileBytes(file) + kSetMarker);
  // Changed after the export, so the file holds the old root's path and the registry this
  // machine's. The import at the end must leave the latter in place.
  k->SetString("NetlampdrvPath", ownSystem);

  CImportProduct p;
  p.productId = "QXse";
  // The installation path is the same on both sides, so the rule about the old installation folder
  // plays no part and the system root alone decides.
  p.installPath = Install().string();
  p.relation = 4;
  CRegItemList none;
  std::vector<std::string> notRestored, created, outside;
  std::string detail;
  const std::string inst = Install().string();
  CConvertContext cx{&none, &none, &notRestored, &created, false, false, inst, inst + "/MsgBox", inst + "/MsgBox", &detail};
  cx.backupSystemRoot = oldRoot.string();
  cx.outside = &outside;
  ASSERT_EQ(KorConvertRegFile(file.string(), p, cx, log_.get()), 0);
  const std::string t = Converted(file);
  EXPECT_NE(t.find("\r\n;\"NetlampdrvPath\"="), std::string::npos) << t;
  EXPECT_NE(t.find("\r\n\"Shared\"="), std::string::npos) << t;
  EXPECT_NE(t.find("\r\n\"Own\"="), std::string::npos) << t;
  EXPECT_EQ(notRestored, std::vector<std::string>{});  // this machine has its own value
  // An outside path is listed as key, backslash, value name, " = " and the path, so the user can
  // find the entry.
  EXPECT_EQ(outside, (std::vector<std::string>{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Other"
                                               "\\Shared = " + elsewhere.string()}));
  ASSERT_EQ(korv::reg::ImportReg(file.string()), Status::Ok);
  std::string v;
  ASSERT_EQ(Key::Open(kSettingKey + "\\Other", k), Status::Ok);
  ASSERT_EQ(k->GetString("NetlampdrvPath", v), Status::Ok);
  EXPECT_EQ(v, ownSystem);

  // The same set restored on the machine it came from keeps the value.
  std::vector<std::string> again;
  // Now the backup's system root is this machine's own. The same value, again under that root,
  // must stay active.
  cx.backupSystemRoot = korv::SysRoot().string();
  cx.outside = &again;
  // Exported afresh, because the conversion above has rewritten the file in place.
  ASSERT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane", file.string()), Status::Ok);
  korv::test::WriteFileBytes(file, korv::test::ReadFileBytes(file) + kSetMarker);
  ASSERT_EQ(KorConvertRegFile(file.string(), p, cx, log_.get()), 0);
  EXPECT_NE(Converted(file).find("\r\n\"NetlampdrvPath\"="), std::string::npos);
}

TEST_F(RegConvertTest, AMessageBoxFolderThatDoesNotFitStopsWith464WhenThisMachineHasNone) {
  const fs::path file = Install().parent_path() / "box.reg";
  korv::test::WriteFileBytes(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Mail\\Path]\r\n"
                                   "\"MsgBoxPath\"=\"/elsewhere/../box\"\r\n");
  const std::string before = korv::test::ReadFileBytes(file);
  CImportProduct p;
  p.productId = "QXse";
  p.installPath = "/elsewhere";
  CRegItemList none;
  std::vector<std::string> a, b;
  std::string detail;
  // The folder nobox is never created, so this machine has no message box to fall back on when the
  // backup's path, which contains "..", is rejected.
  CConvertContext cx{&none, &none, &a, &b, false, false, Install().string(), (Install() / "nobox").string(), "/elsewhere/../box", &detail};
  EXPECT_EQ(KorConvertRegFile(file.string(), p, cx, log_.get()), 464);
  // A refused conversion must leave the file byte for byte as it was. The second call below relies
  // on that when it converts the same file.
  EXPECT_EQ(korv::test::ReadFileBytes(file), before);
  EXPECT_NE(detail.find("[メッセージ記録フォルダ]を再度設定してください"), std::string::npos);
  // With this machine's folder present the backup's is only commented out.
  fs::create_directories(Install() / "box/一時受信");
  // Only this machine's box is changed in the context; the same file now gives 0 instead of 464.
  cx.machineMsgBox = (Install() / "box").string();
  EXPECT_EQ(KorConvertRegFile(file.string(), p, cx, log_.get()), 0);
  EXPECT_NE(Converted(file).find(";\"MsgBoxPath\"="), std::string::npos);
}

TEST_F(RegConvertTest, MessageBoxTreesAndMakeDirIsReadAsData) {
  const fs::path mine = Install().parent_path() / "mine", theirs = Install().parent_path() / "theirs";
  fs::create_directories(mine / "一時受信/MAIL");
  // Neither this folder nor MAIL is ever made in the other tree, yet the trees come to match. Only
  // the missing 送信待機箱 makes the first comparison fail.
  fs::create_directories(mine / "MTABox/x");
  fs::create_directories(mine / "送信待機箱");
  fs::create_directories(theirs / "一時受信");
  // Different installations, backup box inside its own: trees compared.
  EXPECT_FALSE(KorCompareDir(mine.string(), theirs.string(), theirs.parent_path().string(), "/other", log_.get()));
  fs::create_directories(theirs / "送信待機箱");
  EXPECT_TRUE(KorCompareDir(mine.string(), theirs.string(), theirs.parent_path().string(), "/other", log_.get()));
  // A relative path is rejected, and so is one with ".." in it, before any question of matching
  // trees.
  EXPECT_FALSE(KorCompareDir(mine.string(), "relative/box", "/a", "/b", log_.get()));
  EXPECT_FALSE(KorCompareDir(mine.string(), "/a/../etc", "/a", "/b", log_.get()));

  // MakeDir.bat of this installation: its lines are folders, never commands.
  const fs::path made = Install().parent_path() / "made-box";
  // Two lines of the batch file would create this file if they were run as commands, so its
  // absence shows that they were only read.
  const fs::path witness = Install().parent_path() / "ran";
  // The first two mkdir lines are accepted, one quoted and in upper case, the other bare and in
  // lower case. The line that climbs out, the touch line and the line with "&" give nothing: the
  // list of created folders below has no x either.
  korv::test::WriteFileBytes(Install() / "program/MakeDir.bat",
                             korv::codec::TextToCp932("@echo off\r\nmkdir \"%MSGBOXDIR%\\一時受信\\MAIL\"\r\n"
                                                      "mkdir %msgboxdir%\\送信待機箱\r\nmkdir %msgboxdir%\\..\\..\\escape\r\n"
                                                      "touch " + witness.string() + "\r\nmkdir %msgboxdir%\\x & touch " +
                                                      witness.string() + "\r\n"));
  // A folder outside the installation is never made, whatever its sub-folders.
  EXPECT_FALSE(KorCompareDir(mine.string(), made.string(), "/srv/old", "/srv/old", log_.get()));
  EXPECT_FALSE(fs::exists(made));
  const fs::path inside = Install() / "made-box";
  std::vector<std::string> created;
  EXPECT_TRUE(KorCompareDir(mine.string(), inside.string(), "/srv/old", "/srv/old", log_.get(), &created));
  EXPECT_TRUE(fs::is_directory(inside / "一時受信/MAIL"));
  EXPECT_TRUE(fs::is_directory(inside / "送信待機箱"));
  // Two steps up from made-box inside the installation lead to the installation's parent, which is
  // where the climbing line would have made its folder.
  EXPECT_FALSE(fs::exists(Install().parent_path() / "escape"));
  EXPECT_FALSE(fs::exists(witness));
  // Each made folder is named for a rollback, children before their parents.
  const std::vector<std::string> want = {(inside / "送信待機箱").string(), (inside / "一時受信/MAIL").string(),
                                         (inside / "一時受信").string(), inside.string()};
  EXPECT_EQ(created, want);
  // rmdir removes only empty folders, so going through the list in order succeeds only if children
  // precede their parents. It also clears the box away again.
  for (const auto& c : created) EXPECT_EQ(::rmdir(c.c_str()), 0) << c;
  // Nor through a link inside the installation that leads out.
  fs::create_symlink(Install().parent_path(), Install() / "out-link");
  EXPECT_FALSE(KorCompareDir(mine.string(), (Install() / "out-link/made-box").string(), "/srv/old", "/srv/old", log_.get()));
  EXPECT_FALSE(fs::exists(made));
  const std::string dbg = DebugLog();
  EXPECT_NE(dbg.find("MakeDir.bat refused : outside the installation : " + made.string()), std::string::npos) << dbg;
}

}  // namespace
