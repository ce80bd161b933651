// The hold library against restfile.dat as filemonsvc's own entry parser
// and hold check read it, on groups saved by the settings data classes.
#include <gtest/gtest.h>

#include <filesystem>

#include "Kvfilemon.h"
#include "fileholdlib.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvfilemon/filemon.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// Runs both sides against one install folder: TKorvFileMonGrp saves the groups, the hold library
// writes restfile.dat, and the service's own classes read it back. A hold key formed differently
// on the two sides makes ServiceHolds disagree with isKORFilemonHold.
class FileHold : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    service_ = Install() / "service" / "lib" / "FileMon";
    fs::create_directories(service_);
    // Two groups saved by the editor's data class into the service copy.
    for (int kind : {0, 2}) {
      TKorvFileMonGrp g(service_.string());
      g.FileMonType = kind;
      g.Id = "g" + std::to_string(kind);
      // The third name differs between the groups in case only, so a hold of all files meets two
      // keys that compare equal.
      for (const char* name : {"/srv/in box/a,b.txt", "/srv/drop/", kind ? "/srv/ONE.txt" : "/srv/one.txt"}) {
        auto f = std::make_unique<TKorvFileMonFileInfo>();
        f->FileName = name;
        g.Files.Add(std::move(f));
      }
      g.Save();
    }
  }
  // A missing file reads as empty text, so callers can compare contents before the first hold too.
  std::string Rest() const {
    const fs::path p = Install() / "service" / "restfile.dat";
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  // What filemonsvc decides for a MonFile%d value.
  bool ServiceHolds(const std::string& monFile) {
    // Context and list are built anew at each call, so nothing from an earlier call decides the
    // answer.
    korv::filemon::FileMonContext ctx;
    ctx.installPath = Install().string();
    korv::filemon::CKorvFMonGroupList list(ctx);
    korv::filemon::CKorvFMonEntry entry;
    entry.Parse(monFile, list, ctx);
    return list.IsEntryHeld(entry);
  }
  std::string MonFile(const std::string& name) {
    TKorvFileMonFileInfo f;
    f.FileName = name;
    return f.ToText();
  }
  fs::path service_;
};

TEST_F(FileHold, NamedFilesAreHeldForTheServiceAndResumed) {
  // The first name holds a comma and a blank. KorvCommaText quotes it; joined plainly it would
  // split into two names.
  const std::string names = KorvCommaText({"/srv/in box/a,b.txt", "/srv/drop/"});
  ASSERT_NE(KORFilemonHold(names.c_str(), 0), 0);
  // The folder path gets "*.*" as its name part, and the keys stand in the order they were given.
  EXPECT_EQ(Rest(), "[Restrict_File]\r\n/srv/in box/a,b.txt=1\r\n/srv/drop/*.*=1\r\n");
  EXPECT_NE(isKORFilemonHold("/srv/in box/a,b.txt"), 0);
  EXPECT_NE(isKORFilemonHold("/srv/drop/"), 0);
  EXPECT_EQ(isKORFilemonHold("/srv/one.txt"), 0);
  EXPECT_EQ(isKORFilemonHold(""), 0);
  EXPECT_TRUE(ServiceHolds(MonFile("/srv/in box/a,b.txt")));
  EXPECT_TRUE(ServiceHolds(MonFile("/srv/drop/")));
  EXPECT_FALSE(ServiceHolds(MonFile("/srv/one.txt")));

  const std::string one = KorvCommaText({"/srv/drop/"});
  ASSERT_NE(KORFilemonRelease(one.c_str(), 0), 0);
  EXPECT_EQ(isKORFilemonHold("/srv/drop/"), 0);
  EXPECT_FALSE(ServiceHolds(MonFile("/srv/drop/")));
  EXPECT_EQ(Rest().find("drop"), std::string::npos);  // the key is removed
  EXPECT_TRUE(ServiceHolds(MonFile("/srv/in box/a,b.txt")));
}

TEST_F(FileHold, AllCoversEveryMonitoredFileOfTheServiceCopy) {
  ASSERT_NE(KORFilemonHold("", 1), 0);
  // Both spellings of one.txt are held through a single key: holding the second spelling deletes
  // the first key and writes its own.
  for (const char* name : {"/srv/in box/a,b.txt", "/srv/drop/", "/srv/one.txt", "/srv/ONE.txt"}) {
    EXPECT_NE(isKORFilemonHold(name), 0) << name;
    EXPECT_TRUE(ServiceHolds(MonFile(name))) << name;
  }
  // With all set, the whole section is erased without reading FileMon.dat, so holds of files no
  // longer monitored go as well.
  ASSERT_NE(KORFilemonRelease("", 1), 0);
  for (const char* name : {"/srv/in box/a,b.txt", "/srv/drop/", "/srv/one.txt"}) {
    EXPECT_EQ(isKORFilemonHold(name), 0) << name;
    EXPECT_FALSE(ServiceHolds(MonFile(name))) << name;
  }
}

TEST_F(FileHold, KeysCompareWithoutCaseAndRefuseWhatTheFileCannotHold) {
  ASSERT_NE(KORFilemonHold("/srv/one.txt", 0), 0);
  EXPECT_NE(isKORFilemonHold("/SRV/ONE.TXT"), 0);
  // The new hold replaces the key of the other spelling instead of adding one.
  ASSERT_NE(KORFilemonHold("/SRV/ONE.TXT", 0), 0);
  EXPECT_EQ(Rest(), "[Restrict_File]\r\n/SRV/ONE.TXT=1\r\n");  // one key, not two
  ASSERT_NE(KORFilemonRelease("/srv/One.txt", 0), 0);
  EXPECT_EQ(isKORFilemonHold("/srv/one.txt"), 0);
  // A name with "=" would change what the line means: refused, nothing written.
  const std::string before = Rest();
  // Change checks every key before it opens the hold file, so one bad name refuses the whole call.
  EXPECT_EQ(KORFilemonHold("/srv/a=b.txt", 0), 0);
  EXPECT_EQ(KORFilemonHold("", 0), 0);
  EXPECT_EQ(Rest(), before);
  // A value other than 1 is not held.
  WriteFileBytes(Install() / "service" / "restfile.dat", "[Restrict_File]\r\n/srv/one.txt=2\r\n");
  // The value reads as a number, but only 1 counts as held.
  EXPECT_EQ(isKORFilemonHold("/srv/one.txt"), 0);
}

}  // namespace
