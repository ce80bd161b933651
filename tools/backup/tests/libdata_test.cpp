// Library and data files saved as "_Back", put back and dropped, on the
// lib and data folders of a `korvinit create` installation.
#include "korvbackup/libdata.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "korv/codec.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// Follows files in the lib and data folders through a restore: saved under a "_Back" name,
// overwritten, then put back or dropped. The same function does each step, chosen by two flags for
// lib and by a mode for data, and a later step relies on the copies an earlier one left. The tests
// therefore run the steps in the order a restore would and look at the folder after each one.
// Links get a test of their own, since neither a copy nor its source may lead outside the folder.
class LibDataTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    logs_ = Install().parent_path() / "logs";
    fs::create_directories(logs_);
    log_ = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{logs_.string()}, "");
    lib_ = Install() / "lib";
  }
  std::string DebugLog() { return korv::codec::TextFromCp932(ReadFileBytes(logs_ / "DbgRestore.log")); }
  fs::path logs_, lib_;
  std::unique_ptr<CBackupLog> log_;
};

TEST_F(LibDataTest, LibraryFilesAreSavedPutBackAndDropped) {
  WriteFileBytes(lib_ / "plain_name.dat", "v1");
  WriteFileBytes(lib_ / "kvnnthld.ini", "hold");
  fs::create_directories(lib_ / "subonly");
  // With both flags false the files are saved. The first flag true puts the copies back, and both
  // true drops them without putting them back.
  ASSERT_TRUE(KorCopyDelLibFile(lib_.string(), false, false, log_.get()));
  EXPECT_EQ(ReadFileBytes(lib_ / "plain_name.dat_Back"), "v1");
  EXPECT_FALSE(fs::exists(lib_ / "kvnnthld.ini_Back"));
  // Folders get no copy, only the files directly in lib.
  EXPECT_FALSE(fs::exists(lib_ / "subonly_Back"));
  EXPECT_NE(DebugLog().find("Excluded : kvnnthld.ini"), std::string::npos);

  // The restore wrote a read-only file; putting back restores the saved one.
  WriteFileBytes(lib_ / "plain_name.dat", "v2");
  // The file is left without write permission, so putting back must replace it or change its mode,
  // not just open it for writing.
  fs::permissions(lib_ / "plain_name.dat", fs::perms::owner_read);
  ASSERT_TRUE(KorCopyDelLibFile(lib_.string(), true, false, log_.get()));
  EXPECT_EQ(ReadFileBytes(lib_ / "plain_name.dat"), "v1");
  EXPECT_FALSE(fs::exists(lib_ / "plain_name.dat_Back"));

  ASSERT_TRUE(KorCopyDelLibFile(lib_.string(), false, false, log_.get()));
  ASSERT_TRUE(KorCopyDelLibFile(lib_.string(), true, true, log_.get()));
  // After dropping, no copy may be left, whichever file it came from.
  for (const auto& e : fs::directory_iterator(lib_)) EXPECT_EQ(e.path().string().find("_Back"), std::string::npos) << e.path();
}

TEST_F(LibDataTest, NoLinkIsFollowed) {
  const fs::path outside = Install().parent_path() / "outside.txt";
  WriteFileBytes(outside, "untouched");
  WriteFileBytes(lib_ / "a.dat", "a");
  fs::create_symlink(outside, lib_ / "a.dat_Back");
  // A link already standing at the copy's name fails the whole save, and the file it points to is
  // not touched.
  EXPECT_FALSE(KorCopyDelLibFile(lib_.string(), false, false, log_.get()));
  EXPECT_EQ(ReadFileBytes(outside), "untouched");
  // A link as a library file is not copied either.
  fs::remove(lib_ / "a.dat_Back");
  fs::create_symlink(outside, lib_ / "link.dat");
  // A link on the source side is passed over instead, and the save still succeeds.
  EXPECT_TRUE(KorCopyDelLibFile(lib_.string(), false, false, log_.get()));
  EXPECT_FALSE(fs::exists(lib_ / "link.dat_Back"));
  // The result is an error number, and a name that climbs out with ".." is refused with EINVAL.
  EXPECT_EQ(KorCopyFileBeneath(lib_.string(), "../outside.txt", lib_.string(), "x"), EINVAL);
}

TEST_F(LibDataTest, DataFilesByMode) {
  const fs::path data = Install() / "data";
  fs::create_directories(data);
  WriteFileBytes(data / "addrlist.txt", "mine");
  WriteFileBytes(data / "aliaslst.dat", "alias");
  WriteFileBytes(data / "other.dat", "other");
  // Data files are saved by name, not all of them: other.dat gets no copy, and the clear below
  // leaves it alone too.
  ASSERT_TRUE(KorCopyDelDataFile(data.string(), kDataSave, log_.get()));
  EXPECT_FALSE(fs::exists(data / "other.dat_Back"));
  // Clearing comes after saving, because from here on the "_Back" copy is the only one left of
  // addrlist.txt.
  ASSERT_TRUE(KorCopyDelDataFile(data.string(), kDataClear, log_.get()));
  EXPECT_FALSE(fs::exists(data / "addrlist.txt"));
  EXPECT_TRUE(fs::exists(data / "other.dat"));
  // The set brought a new alias list but no address list.
  WriteFileBytes(data / "aliaslst.dat", "restored");
  // Keeping decides file by file. addrlist.txt is missing, so its copy comes back; aliaslst.dat
  // was brought by the set, so that one stays. Both copies are gone afterwards.
  ASSERT_TRUE(KorCopyDelDataFile(data.string(), kDataKeep, log_.get()));
  EXPECT_EQ(ReadFileBytes(data / "addrlist.txt"), "mine");
  EXPECT_EQ(ReadFileBytes(data / "aliaslst.dat"), "restored");
  EXPECT_FALSE(fs::exists(data / "aliaslst.dat_Back"));
  EXPECT_FALSE(fs::exists(data / "addrlist.txt_Back"));
  // Recovery puts the saved copy back over what the restore wrote.
  ASSERT_TRUE(KorCopyDelDataFile(data.string(), kDataSave, log_.get()));
  WriteFileBytes(data / "aliaslst.dat", "half");
  // Recovery differs from keeping in that the saved copy wins even where a file exists: "half"
  // becomes "restored" again.
  ASSERT_TRUE(KorCopyDelDataFile(data.string(), kDataRecover, log_.get()));
  EXPECT_EQ(ReadFileBytes(data / "aliaslst.dat"), "restored");
  EXPECT_FALSE(fs::exists(data / "aliaslst.dat_Back"));

  std::vector<std::string> subs;
  KorGetSubDirList(lib_.string(), &subs, log_.get());
  EXPECT_FALSE(subs.empty());
  // The list must hold whole paths, or is_directory would look for them in the current folder.
  for (const auto& s : subs) EXPECT_TRUE(fs::is_directory(s)) << s;
}

}  // namespace
