// Record folders, the schedule file and the CT line after a restore, on the
// registry and folders of a `korvinit create` installation.
#include <gtest/gtest.h>

#include <filesystem>

#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvbackup/restore.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;
using korv::reg::Key;
using korv::reg::Status;

const std::string kRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane";

// Each test gets a job for a restore in which the main product is chosen. The tests then change
// the registry, the folders or run_ itself and call single steps of the job.
class RecordFixTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    fs::create_directories(Install().parent_path() / "logs");
    run_.mode = Mode::Restore;
    run_.log = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{(Install().parent_path() / "logs").string()}, "");
    // The records must be loaded before the product below is filled, because its ID is taken from
    // the first of them.
    LoadProductInfo(&run_.info, "20260101000000");
    job_ = std::make_unique<CRestoreJob>(run_);
    CImportProduct p;
    // The backup's product carries the same ID as the installed one, so the set counts as coming
    // from the same product.
    p.productId = run_.info.records[0].productId;
    p.restore = true;
    job_->imported.products = {p};
  }
  void Record(const std::string& kind, uint32_t cycle, const std::string& folder) {
    std::unique_ptr<Key> k;
    ASSERT_EQ(Key::Create(kRoot + "\\Setting\\Record\\" + kind, k), Status::Ok);
    k->SetDword("CycleType", cycle);
    k->SetString("FolderPath", folder);
  }
  std::string Folder(const std::string& kind) {
    std::unique_ptr<Key> k;
    std::string v;
    if (Key::Open(kRoot + "\\Setting\\Record\\" + kind, k) == Status::Ok) k->GetString("FolderPath", v);
    return v;
  }
  // Declared before job_, so it is destroyed after it. The job is built on this object, and the
  // tests below change run_.info after that and expect the job to see the change.
  CConsoleRun run_;
  std::unique_ptr<CRestoreJob> job_;
};

TEST_F(RecordFixTest, RecordFoldersBecomeThisInstallationsAndNothingOutsideIsMade) {
  const std::string inst = run_.info.records[0].installFolder;
  const fs::path outside = Install().parent_path() / "outside-records";
  // The stored variable is replaced by the installation folder, the result is written back with
  // slashes, and the folder is created.
  Record("Var", 1, "~KorvInstPath~\\Record\\Var");
  Record("Plain", 1, inst + "/Record/Plain");
  // Cycle type 0 leaves the entry alone: the variable stays unexpanded in the registry, as checked
  // below.
  Record("Off", 0, "~KorvInstPath~\\Record\\Off");
  // A folder outside the installation is not an error: the call still returns 0, but the folder is
  // not created.
  Record("Far", 1, outside.string());
  ASSERT_EQ(job_->SetRecordPath(), 0);
  EXPECT_EQ(Folder("Var"), inst + "/Record/Var");
  EXPECT_TRUE(fs::is_directory(inst + "/Record/Var"));
  EXPECT_TRUE(fs::is_directory(inst + "/Record/Plain"));
  EXPECT_EQ(Folder("Off"), "~KorvInstPath~\\Record\\Off");
  EXPECT_FALSE(fs::exists(outside));
  // A variable whose tail climbs out is refused.
  Record("Climb", 1, "~KorvInstPath~\\..\\..\\escape");
  EXPECT_EQ(job_->SetRecordPath(), 473);
  EXPECT_FALSE(fs::exists(fs::path(inst).parent_path().parent_path() / "escape"));
}

TEST_F(RecordFixTest, TheScheduleFileOfTheMessageBoxGoesAndALinkThereIsNotFollowed) {
  const fs::path box = Install().parent_path() / "box";
  fs::create_directories(box);
  ASSERT_TRUE(korv::test::MailBoxesAt(box));
  korv::test::WriteFileBytes(box / "schedule.dat", "x");
  EXPECT_EQ(job_->DeleteDefFile(), 0);
  EXPECT_FALSE(fs::exists(box / "schedule.dat"));
  const fs::path target = Install().parent_path() / "keep.dat";
  korv::test::WriteFileBytes(target, "keep");
  fs::create_symlink(target, box / "schedule.dat");
  EXPECT_EQ(job_->DeleteDefFile(), 0);
  // is_symlink looks at the link itself, whereas exists would follow it to keep.dat. Together with
  // the unchanged target this shows that the link was removed and not what it points to.
  EXPECT_FALSE(fs::is_symlink(box / "schedule.dat"));
  EXPECT_EQ(korv::test::ReadFileBytes(target), "keep");
}

TEST_F(RecordFixTest, CtLineSettingsStayOnlyForTheInstallationsVoiceBoardLayerWhenItIsThere) {
  struct Case {
    std::string driver;
    // Expected value of both CTcardNumber and ChannelNumber, with the layer file present and
    // without it. Each starts at 2, so 2 means kept and 0 means cleared.
    uint32_t withLayer, withoutLayer;
  };
  // The driver is recognised by its file name: a folder in front, another case or a missing
  // extension do not matter. Any other name, or none, clears the counts even when the layer is
  // there.
  const std::vector<Case> cases = {{"voiceboard.dll", 2, 0}, {"C:\\WINDOWS\\system32\\VoiceBoard.dll", 2, 0},
                                   {"voiceboard", 2, 0}, {"/tmp/evil/libtest.so", 0, 0}, {"other.dll", 0, 0}, {"", 0, 0}};
  const fs::path layer = korv::SystemDir() / "voiceboard.dll";
  for (const bool present : {false, true}) {
    // Removing a file that is not there is no error, so the first pass may start without one.
    fs::remove(layer);
    // The real layer, where the CT programs load it from.
    if (present) fs::copy_file(VOICEBOARD_LIB, layer);
    for (const auto& c : cases) {
      std::unique_ptr<Key> k;
      ASSERT_EQ(Key::Create(kRoot + "\\Setting\\CTLine", k), Status::Ok);
      k->SetString("CTcardDLLname", c.driver);
      // Set again for each case, since the case before may have cleared the counts to 0.
      ASSERT_TRUE(korv::test::CtLineValue("CTcardNumber", 2));
      ASSERT_TRUE(korv::test::CtLineValue("ChannelNumber", 2));
      EXPECT_TRUE(job_->ModifyCTCardReg()) << c.driver;
      // Starts at 9, a number no case expects, so a read that fails cannot pass for a kept or
      // cleared count.
      uint32_t cards = 9, channels = 9;
      k->GetDword("CTcardNumber", cards);
      k->GetDword("ChannelNumber", channels);
      const uint32_t want = present ? c.withLayer : c.withoutLayer;
      EXPECT_EQ(cards, want) << c.driver << " layer " << present;
      EXPECT_EQ(channels, want) << c.driver << " layer " << present;
    }
  }
  // A link in its place is not the installation's layer.
  fs::remove(layer);
  // The link leads to the very library that counted as present above, so only its being a link can
  // make the count 0.
  fs::create_symlink(VOICEBOARD_LIB, layer);
  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Create(kRoot + "\\Setting\\CTLine", k), Status::Ok);
  k->SetString("CTcardDLLname", "voiceboard.dll");
  ASSERT_TRUE(korv::test::CtLineValue("CTcardNumber", 2));
  EXPECT_TRUE(job_->ModifyCTCardReg());
  uint32_t cards = 9;
  k->GetDword("CTcardNumber", cards);
  EXPECT_EQ(cards, 0u);
  fs::remove(layer);
}

}  // namespace

namespace {

const std::string kAgentPath = "HKEY_LOCAL_MACHINE\\" + ProductRoot(kDesktopAgent) + "\\PathName";

std::string Str(const std::string& key, const char* name) {
  std::unique_ptr<Key> k;
  std::string v;
  if (Key::Open(key, k) == Status::Ok) k->GetString(name, v);
  return v;
}
// Returns void because ASSERT_EQ needs that. The key is created when it is missing, so a test can
// prepare a product that is not installed.
void SetStr(const std::string& key, const char* name, const std::string& v) {
  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Create(key, k), Status::Ok);
  k->SetString(name, v);
}

TEST_F(RecordFixTest, TheDesktopAgentFollowsTheMainProductsFolders) {
  // The agent's box differs from the main product's and is replaced. Its log folder differs only
  // in case, so it counts as the same and keeps its own spelling.
  ASSERT_TRUE(korv::test::MailBoxesAt("/srv/box"));
  ASSERT_TRUE(korv::test::UseLogFolder("/srv/log"));
  ASSERT_TRUE(korv::test::DesktopAgentFoldersAt("/old/box", "/SRV/LOG"));
  EXPECT_EQ(job_->SetSameMsgboxPath(), 0);
  EXPECT_EQ(job_->SetSameLogFolder(), 0);
  EXPECT_EQ(Str(kAgentPath, "MsgBoxPath"), "/srv/box");
  EXPECT_EQ(Str(kAgentPath, "LogPath"), "/SRV/LOG");  // same but for case: kept
  // A box of the agent's own, as korvinit makes it: it stays, for its receiver.
  const std::string own = (Install() / "Consolier" / "MsgBox").string();
  // The kept path must name a box that korvinit really made, so this is checked before the step is
  // run on it.
  ASSERT_TRUE(fs::is_directory(own));
  ASSERT_TRUE(korv::test::DesktopAgentFoldersAt(own, "/SRV/LOG"));
  EXPECT_EQ(job_->SetSameMsgboxPath(), 0);
  EXPECT_EQ(Str(kAgentPath, "MsgBoxPath"), own);
}

TEST_F(RecordFixTest, DesktopAgentUseFlags) {
  struct Case {
    // B and BB are the used flag and the saved flag from the backup, M and MB the same two of this
    // machine's record; they are assigned below.
    std::string B, BB, M, MB;
    // The expected registry values afterwards. An empty optional for used means that ConsolierUsed
    // must not exist.
    std::optional<uint32_t> used, bak;
  };
  // In the first case the backup has the agent off ("0", saved "1") and this machine has it on, so
  // 0 and 1 are written. In the second the backup has it on and this machine off, so 1 is written
  // and the saved flag is removed. In the third both have it on and no used flag is created.
  const std::vector<Case> cases = {
      {"0", "1", "1", "", 0u, 1u},          // rule 1
      {"1", "", "0", "1", 1u, std::nullopt},  // rule 2: the saved flag goes
      {"1", "", "1", "", std::nullopt, std::nullopt},
  };
  const std::string info = kRoot + "\\ProductsInfo";
  for (const auto& c : cases) {
    std::unique_ptr<Key> k;
    ASSERT_EQ(Key::Create(info, k), Status::Ok);
    // The key starts without a used flag and with a saved flag of 7. As 7 is not an expected
    // result, a 1 there must have been written by the step.
    ASSERT_TRUE(korv::test::DesktopAgentFlagsAsFound(std::nullopt, 7u));
    run_.info.records[0].agentUsed = c.M;
    run_.info.records[0].agentUsedBak = c.MB;
    job_->imported.products[0].agentUsed = c.B;
    job_->imported.products[0].agentUsedBak = c.BB;
    EXPECT_EQ(job_->SetBNMRegKey(), 0);
    uint32_t v = 99;
    if (c.used) {
      EXPECT_EQ(k->GetDword("ConsolierUsed", v), Status::Ok);
      EXPECT_EQ(v, *c.used);
    } else {
      EXPECT_FALSE(k->HasValue("ConsolierUsed"));
    }
    if (c.bak) {
      EXPECT_EQ(k->GetDword("ConsolierUsedBak", v), Status::Ok);
      // Absence of the saved flag is required only in the second case, where the backup's "1"
      // meets this machine's "0".
      EXPECT_EQ(v, *c.bak);
    } else if (c.B == "1" && c.M == "0") {
      EXPECT_FALSE(k->HasValue("ConsolierUsedBak"));
    }
  }
}

TEST_F(RecordFixTest, TheMotionDetectorsLogFolderComesFromTheBackupWhereItExistsHere) {
  CProductRecord swt;
  swt.type = kMotionDetector;
  swt.productId = "SWT1";
  swt.installFolder = "/opt/swt";
  // Added after the job was built; the job has to find this record through run_.
  run_.info.records.push_back(swt);
  CImportProduct p;
  p.type = kMotionDetector;
  p.productId = "SWT1";
  p.restore = true;
  p.installPath = "/opt/swt";
  // Only named here and not yet created, so the first call finds no such folder, keeps "/before"
  // and still returns 0. The second call runs after the folder is made and takes it over.
  p.logFolder = (Install().parent_path() / "swtlog").string();
  job_->imported.products.push_back(p);
  const std::string key = "HKEY_LOCAL_MACHINE\\" + ProductRoot(kMotionDetector) + "\\PathName";
  SetStr(key, "LogDirectory", "/before");
  EXPECT_EQ(job_->SetSWTLogFolder(), 0);
  EXPECT_EQ(Str(key, "LogDirectory"), "/before");  // not here: kept
  fs::create_directories(p.logFolder);
  EXPECT_EQ(job_->SetSWTLogFolder(), 0);
  EXPECT_EQ(Str(key, "LogDirectory"), p.logFolder);
}

}  // namespace
