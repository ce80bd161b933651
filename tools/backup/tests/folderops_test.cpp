// The restore's folder operations on real trees.
#include "korvbackup/folderops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvbackup/backuplog.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;

// Runs the copy, create and delete operations on small trees and checks three things: the returned
// result, what is left on disk, and the lines in the debug log. The fixture makes a folder of its
// own beside the installation and opens a restore log there, which the operations write to. The
// trees are laid out so that each name rule has a near miss next to it, such as the same name one
// level down or with a longer ending. A change to a rule or to the wording of a log line therefore
// shows up here.
class FolderOpsTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    base_ = Install().parent_path() / "ops";
    fs::create_directories(base_ / "logs");
    log_ = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{(base_ / "logs").string()}, "");
    log_->Debug("start", 0);
  }
  void Put(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, text);
  }
  std::string Debug() { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(log_->DebugPath())); }
  // The log is read from disk again on each call, so lines written since the last look are found
  // too.
  bool Has(const std::string& line) { return Debug().find(line) != std::string::npos; }
  fs::path base_;
  std::unique_ptr<CBackupLog> log_;
};

TEST_F(FolderOpsTest, CreateMakesMissingParents) {
  const fs::path deep = base_ / "a/b/c";
  EXPECT_TRUE(KorCreateDirectory(log_.get(), deep.string()));
  EXPECT_TRUE(fs::is_directory(deep));
  // A folder that is already there counts as success, so callers may ask for it again.
  EXPECT_TRUE(KorCreateDirectory(log_.get(), deep.string()));
  Put(base_ / "file");
  // A plain file stands where a parent folder is needed, so the making must fail. The expected
  // line stops at "(" to leave out what the log puts in the brackets.
  EXPECT_FALSE(KorCreateDirectory(log_.get(), (base_ / "file/sub").string()));
  EXPECT_TRUE(Has("CreateDirectory()=FAILED : " + (base_ / "file/sub").string() + "("));
}

TEST_F(FolderOpsTest, CopyOverwritesReadOnlyTargetsAndFollowsTheSkipRules) {
  const fs::path src = base_ / "src", dst = base_ / "dst";
  Put(src / "a.ini", "new");
  Put(src / "$keep.ini", "dollar");
  Put(src / "sub/$inner.ini", "dollar inside");
  Put(src / "MMonTel.txt", "custom");
  Put(src / "mmontel.txt.bak", "not custom");
  Put(src / "sub/mmonmail.txt", "custom below");
  Put(dst / "a.ini", "old");
  // Without write permission on the old file, an ordinary user's open for writing would fail, so
  // the copy has to deal with the mode first.
  chmod((dst / "a.ini").c_str(), 0444);
  // The last argument turns the "$" rule on. It holds for names directly in the source folder:
  // $keep.ini is left out, while sub/$inner.ini is copied.
  EXPECT_TRUE(KorCopyDirectory(log_.get(), src.string(), dst.string(), true));
  EXPECT_EQ(korv::test::ReadFileBytes(dst / "a.ini"), "new");
  EXPECT_FALSE(fs::exists(dst / "$keep.ini"));
  EXPECT_EQ(korv::test::ReadFileBytes(dst / "sub/$inner.ini"), "dollar inside");
  EXPECT_TRUE(Has("CopyFile()=Excluded : $keep.ini"));
  EXPECT_TRUE(Has("CopyFile()=SUCCESS : " + (src / "a.ini").string() + "->" + (dst / "a.ini").string()));

  const fs::path qx = base_ / "qx";
  // This copy leaves out MMonTel.txt by its whole name and at the top level only, so
  // mmontel.txt.bak and sub/mmonmail.txt both arrive. With false as the last argument, $keep.ini
  // is copied as well.
  EXPECT_TRUE(KorCopyDirNotMwToQX(log_.get(), src.string(), qx.string(), false));
  EXPECT_FALSE(fs::exists(qx / "MMonTel.txt"));
  EXPECT_TRUE(fs::exists(qx / "mmontel.txt.bak"));
  EXPECT_TRUE(fs::exists(qx / "sub/mmonmail.txt"));
  EXPECT_TRUE(fs::exists(qx / "$keep.ini"));
  EXPECT_TRUE(Has("KorCopyDirNotMwToQX()=SUCCESS"));

  // A missing destination with the skip rule: nothing made; a missing source: nothing to do.
  EXPECT_TRUE(KorCopyDirectory(log_.get(), src.string(), (base_ / "none").string(), true));
  EXPECT_FALSE(fs::exists(base_ / "none"));
  EXPECT_TRUE(Has("NoCopyDirectory&&DefVer : " + (base_ / "none").string()));
  EXPECT_TRUE(KorCopyDirectory(log_.get(), (base_ / "nosrc").string(), (base_ / "x").string(), false));
  EXPECT_FALSE(fs::exists(base_ / "x"));
  // A link planted at a target name is not written through.
  const fs::path victim = base_ / "victim";
  Put(victim, "untouched");
  fs::create_directories(base_ / "linked");
  fs::create_symlink(victim, base_ / "linked/a.ini");
  // The link at linked/a.ini makes the whole call report failure, and the file it points to keeps
  // its text.
  EXPECT_FALSE(KorCopyDirectory(log_.get(), src.string(), (base_ / "linked").string(), false));
  EXPECT_EQ(korv::test::ReadFileBytes(victim), "untouched");
}

TEST_F(FolderOpsTest, DeleteKeepsProtectedNamesAndTheFoldersAboveThem) {
  const fs::path top = base_ / "top";
  Put(top / "a.txt");
  Put(top / "ro.txt");
  chmod((top / "ro.txt").c_str(), 0444);
  Put(top / "x_Back.txt");
  Put(top / "$d.txt");
  Put(top / "empty/e.txt");
  Put(top / "hold/lib/kvnnthld.ini");
  Put(top / "hold/lib/other.dat");
  // The result is false because kvnnthld.ini stays, so hold/lib, hold and top are not empty and
  // can't be removed. The delete still goes on past such names: other.dat beside it is gone.
  EXPECT_FALSE(KorDeleteDirectory(log_.get(), top.string(), true, true, "_Back"));
  EXPECT_FALSE(fs::exists(top / "a.txt"));
  EXPECT_FALSE(fs::exists(top / "ro.txt"));
  EXPECT_FALSE(fs::exists(top / "empty"));
  EXPECT_FALSE(fs::exists(top / "hold/lib/other.dat"));
  EXPECT_TRUE(fs::exists(top / "hold/lib/kvnnthld.ini"));
  EXPECT_TRUE(fs::exists(top / "x_Back.txt"));
  EXPECT_TRUE(fs::exists(top / "$d.txt"));
  EXPECT_TRUE(Has("DeleteFile()=Excluded : " + (top / "x_Back.txt").string()));
  EXPECT_TRUE(Has("RemoveDirectory()=FAILED[GetLastError()="));
  EXPECT_TRUE(Has("RemoveDirectory()=SUCCESS : " + (top / "empty").string()));

  // A keep text that is no protected name leaves its files without a line.
  const fs::path k = base_ / "keep";
  Put(k / "a.sav");
  Put(k / "b.txt");
  // Here a file left behind by the keep text is no failure, so the result is true although a.sav
  // remains.
  EXPECT_TRUE(KorDeleteDirectory(log_.get(), k.string(), false, false, ".sav"));
  EXPECT_TRUE(fs::exists(k / "a.sav"));
  EXPECT_FALSE(fs::exists(k / "b.txt"));
  EXPECT_FALSE(Has((k / "a.sav").string()));

  const fs::path all = base_ / "all";
  Put(all / "s/ro.txt");
  chmod((all / "s/ro.txt").c_str(), 0444);
  Put(all / "kvnnthld.ini");
  // This delete knows no protected names: kvnnthld.ini and the read-only file go, and then the
  // folder itself.
  EXPECT_TRUE(KorDeleteAllDirectory(log_.get(), all.string()));
  EXPECT_FALSE(fs::exists(all));
  // A folder that does not exist is a failure here, whereas copying from a missing source
  // succeeds.
  EXPECT_FALSE(KorDeleteAllDirectory(log_.get(), (base_ / "never").string()));
}

}  // namespace
