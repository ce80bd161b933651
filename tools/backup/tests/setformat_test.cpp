// Work files of a set written from a `korvinit create` installation and
// packed by the real cabtool; the cabinet is read back by gcab and
// unpacked by cabtool again.
#include "korvbackup/setformat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvbackup/helpers.h"
#include "korvhelpers/korvhelpers.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;
using korv::helpers::CKorvProfile;

// Runs argv with stdout sent to a temporary file and returns the exit code. A failed start, a
// failed wait or an end without a normal exit all give -1. The file name depends only on the
// process id, so calls must follow one another, and the output is read before the file is removed.
int RunProg(const std::vector<std::string>& argv, std::string* out = nullptr) {
  const fs::path o = fs::temp_directory_path() / ("setformat-" + std::to_string(getpid()) + ".out");
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(o);
  auto p = korv::Process::Spawn(argv, opt);
  if (!p) return -1;
  auto st = p->Wait(120000);
  if (out) *out = korv::test::ReadFileBytes(o);
  fs::remove(o);
  return st && st->Exited() ? st->code : -1;
}

// Drops the first character and turns '/' into '\', so "/tmp/a/T.txt" becomes "tmp\a\T.txt". The
// path must be absolute; an empty one makes substr throw.
std::string Stored(const fs::path& p) {
  std::string s = p.string().substr(1);
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

class SetFormatTest : public korv::test::KorvTest {
 protected:
  // A fatal failure here keeps the test body from running, so the test can rely on the
  // installation being there.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
};

TEST_F(SetFormatTest, TheListedFilesAreWhatTheCabinetToolStores) {
  korv::test::WriteFileBytes(Install() / "lib/group/net1.dat", "net one");
  korv::test::WriteFileBytes(Install() / "lib/top.dat", "lib file");
  fs::create_directories(Install() / "data/Template");
  korv::test::WriteFileBytes(Install() / "data/Template/T.txt", "template");
  korv::test::WriteFileBytes(Install() / "program/korvane.ini", "[x]\r\na=1\r\n");
  CProductInfo info;
  // The same 14-digit stamp goes into every call below, because the work file names and the Date
  // value are checked against it.
  LoadProductInfo(&info, "20261219120000");
  const std::string work = GetWorkFolder(info);
  ASSERT_FALSE(work.empty());
  fs::create_directories(Install() / "log");
  CBackupLog log(Mode::Backup, {info.records[0].logFolder}, "");
  log.Debug("start", 0);
  // The settings and registry test files are written before the lists, and all of them are
  // expected in the cabinet later.
  ASSERT_TRUE(KorCreateIniFile(info, work, "20261219120000"));
  ASSERT_TRUE(KorCreateRegTestFile(work));
  ASSERT_TRUE(WriteFileLists(info, work, "20261219120000", &log));

  CKorvProfile ini(work + "/KorExportIni_20261219120000.ini");
  EXPECT_EQ(ini.GetString("Common", "Date", ""), "20261219120000");
  EXPECT_EQ(ini.GetString("Common", "Form#", ""), "1");
  EXPECT_EQ(ini.GetString("QXse", "InstallPath", ""), Install().string());
  EXPECT_EQ(ini.GetString("QXse", "ProductModel", ""), "1");
  EXPECT_EQ(ini.GetString("QXse", "VersionHist", ""), "01.00.A");
  EXPECT_EQ(ini.GetString("QXse", "FileName", ""), "KorExportKOR_20261219120000.reg");
  EXPECT_EQ(ini.GetString("BackupRestore", "data", ""), kSetMarker);
  EXPECT_EQ(std::string(kSetMarker).size(), 15u);
  CKorvProfile imf(work + "/KorExportIMF_20261219120000.ini");
  EXPECT_EQ(imf.GetString("Common", "ValueStyle", ""), "CreateTime, LastAccessTime, LastWriteTime");
  const std::string stamps = imf.GetString("QXse", (Install() / "lib/group/net1.dat").string(), "");
  // Three 14-digit times, one for each name in ValueStyle, plus two characters between them make
  // 44.
  EXPECT_EQ(stamps.size(), 14u * 3 + 2) << stamps;
  std::vector<std::string> folders;
  imf.GetKeyNames("KORFolder", folders);
  // Folder keys are relative to the installation and start with a backslash, while the file key
  // above is a full path.
  EXPECT_NE(std::find(folders.begin(), folders.end(), "\\lib\\group"), folders.end());
  EXPECT_EQ(korv::test::ReadFileBytes(fs::path(work) / "KorExportREGTEST.txt"), "REGEDIT4\r\n\r\n");

  const fs::path cab = Install().parent_path() / "set.exp";
  // The list handed to cabtool is itself one of the files looked for in the cabinet.
  ASSERT_EQ(RunProg({korv::test::BuiltProgram("cabtool").string(), "-fci", "-c", cab.string(), "-l",
                 work + "/KorExportTMP.txt"}), 0);
  std::string listing;
  ASSERT_EQ(RunProg({"gcab", "-l", cab.string()}, &listing), 0);
  std::set<std::string> names;
  std::istringstream in(listing);
  // Keeps the text before the first space, or the whole line when there is none, so names
  // containing spaces would not match.
  for (std::string l; std::getline(in, l);) names.insert(l.substr(0, l.find(' ')));
  for (const fs::path& p : {Install() / "lib/group/net1.dat", Install() / "lib/top.dat",
                            Install() / "data/Template/T.txt", Install() / "program/korvane.ini",
                            fs::path(work) / "KorExportIni_20261219120000.ini",
                            fs::path(work) / "KorExportIMF_20261219120000.ini", fs::path(work) / "KorExportTMP.txt",
                            fs::path(work) / "KorExportREGTEST.txt"})
    EXPECT_TRUE(names.count(Stored(p))) << p;
  const fs::path out = Install().parent_path() / "unpacked";
  ASSERT_EQ(RunProg({korv::test::BuiltProgram("cabtool").string(), "-fdi", "-c", cab.string(), "-f", out.string(), "-l",
                 (out.string() + ".lst")}), 0);
  // relative_path() is needed because joining an absolute path with '/' would discard the out
  // folder and compare each file with itself.
  for (const fs::path& p : {Install() / "lib/group/net1.dat", Install() / "program/korvane.ini"})
    EXPECT_EQ(korv::test::ReadFileBytes(out / p.relative_path()), korv::test::ReadFileBytes(p)) << p;
  // The search is given only the start of the file name and must return the full path, deep inside
  // the unpacked copy of the work folder.
  EXPECT_EQ(FindInFolderTree(out.string(), "KorExportIni_"), (out / fs::path(work).relative_path() / "KorExportIni_20261219120000.ini").string());
}

TEST(SetFormat, DataCategoriesByFolder) {
  // Case does not matter and both separators are accepted; a folder without a category gives an
  // empty string.
  EXPECT_EQ(DataCategoryName("\\LIB\\group"), "連絡網定義情報");
  EXPECT_EQ(DataCategoryName("lib/Group"), "連絡網定義情報");
  EXPECT_EQ(DataCategoryName("data"), "");
  EXPECT_EQ(DataCategoryName("lib\\unknown"), "");
  EXPECT_EQ(DataCategoryName("MsgBox\\送信待機箱"), "期日指定送信ファイル");
}

}  // namespace
