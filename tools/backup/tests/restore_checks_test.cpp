// Which backed-up products a restore may put back onto the installed ones:
// product IDs and editions, versions, the undo set, the desktop-agent use
// flags and the conversion options.
#include <gtest/gtest.h>

#include <filesystem>

#include "korv/test/fixture.h"
#include "korvbackup/restore.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;

// Pairs made-up installed products with made-up backed-up ones and checks what a CRestoreJob
// decides about them. Installed fills the records of the shared run_, Backed fills the job's
// imported list, and the name in setPath selects between the ordinary rules and those of the undo
// set. CheckRestoreProduct comes first and also writes to run_, where it can change the installed
// product ID and the options. The update advice and the desktop-agent check are called after it on
// the same job.
CProductRecord Installed(int type, const std::string& id, const std::string& name, const std::string& version,
                         const std::string& used = "0", const std::string& usedBak = "") {
  CProductRecord r;
  r.type = type;
  r.productId = id;
  r.productName = name;
  r.versionHist = version;
  r.agentUsed = used;
  r.agentUsedBak = usedBak;
  return r;
}

// The restore flag is not set here, since deciding it is the task of CheckRestoreProduct.
CImportProduct Backed(int type, const std::string& id, const std::string& name, const std::string& version,
                      const std::string& used = "0", const std::string& usedBak = "") {
  CImportProduct p;
  p.type = type;
  p.productId = id;
  p.productName = name;
  p.versionHist = version;
  p.agentUsed = used;
  p.agentUsedBak = usedBak;
  return p;
}

// Needs no registry, because the products are put into run_ by hand. The jobs of a test share
// run_, so what one case leaves in it would reach the next unless it is set again.
class RestoreChecksTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    logs_ = Install().parent_path() / "logs";
    fs::create_directories(logs_);
    run_.mode = Mode::Restore;
    run_.log = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{logs_.string()}, "");
  }
  fs::path logs_;
  CConsoleRun run_;
};

TEST_F(RestoreChecksTest, ProductRulesDecideWhatIsRestored) {
  const auto qx = Installed(kMainProduct, "QXse", "Korvane QX Pro", "05-10-B");
  // Has the same product ID and version as qx; the edition can be told only from the name.
  const auto std_ = Installed(kMainProduct, "QXse", "Korvane QX Standard", "05-10-B");
  const auto swt = Installed(kMotionDetector, "SWT1", "Motion", "02-00-A");
  const auto bnm = Installed(kDesktopAgent, "BNM", "Agent", "01-00-A");
  struct Case {
    std::string what, setName;
    std::vector<CProductRecord> installed;
    std::vector<CImportProduct> backed;
    bool nvs, pyx;
    int code;
    // One flag for each backed-up product, in order. A flag is not permission by itself: in the
    // case of the newer motion product the main product is flagged true although the code 433
    // refuses the whole restore.
    std::vector<bool> restored;
    std::string installedIdAfter;  // of the first record
    bool pyxAfter;
  };
  // Against an installed 05-10-B, a backup of 05-20-A has a higher number and gives 433, while
  // 05-10-C differs only in its letter and is accepted. The agent is not compared by version:
  // 09-00-A goes onto 01-00-A as long as the main product is restored. The undo set is known by
  // its file name, whatever its case or folder, and is stricter: the older 05-00-B, fine in an
  // ordinary set, gives 431, and an empty undo set passes.
  const std::vector<Case> cases = {
      {"same version", "a.exp", {qx}, {Backed(0, "QXse", "Korvane QX Pro", "05-10-B")}, false, false, 0, {true}, "QXse", false},
      {"older backup", "a.exp", {qx}, {Backed(0, "QXse", "Korvane QX Pro", "05-00-A")}, false, false, 0, {true}, "QXse", false},
      {"newer backup number", "a.exp", {qx}, {Backed(0, "QXse", "Korvane QX Pro", "05-20-A")}, false, false, 433, {false}, "QXse", false},
      {"later letter", "a.exp", {qx}, {Backed(0, "QXse", "Korvane QX Pro", "05-10-C")}, false, false, 0, {true}, "QXse", false},
      {"pro onto standard", "a.exp", {std_}, {Backed(0, "QXse", "Korvane QX Pro", "05-10-B")}, false, false, 432, {false}, "QXse", false},
      {"unknown product", "a.exp", {qx}, {Backed(0, "ZZZ", "Other", "05-10-B")}, false, false, 432, {false}, "QXse", false},
      {"NVS without -nvs", "a.exp", {qx}, {Backed(0, "NVS", "N", "09-00-A")}, false, false, 432, {false}, "QXse", false},
      {"NVS with -nvs", "a.exp", {qx}, {Backed(0, "NVS", "N", "09-00-A")}, true, false, 0, {true}, "NVS", false},
      {"PYX with -pyx", "a.exp", {qx}, {Backed(0, "PYX", "P", "09-00-A")}, false, true, 0, {true}, "PYX", true},
      {"PYX without -pyx", "a.exp", {qx}, {Backed(0, "PYX", "P", "09-00-A")}, false, false, 432, {false}, "QXse", false},
      {"UZR needs no option and turns on -pyx", "a.exp", {qx}, {Backed(0, "UZR", "U", "09-00-A")}, false, false, 0, {true}, "UZR", true},
      {"QXcl is no QX line", "a.exp", {Installed(0, "QXcl", "Korvane QX Pro", "05-10-B")}, {Backed(0, "UZR", "U", "09-00-A")}, false, false, 432, {false}, "QXcl", false},
      {"motion newer refuses all", "a.exp", {qx, swt},
       {Backed(0, "QXse", "Korvane QX Pro", "05-10-B"), Backed(1, "SWT1", "Motion", "03-00-A")}, false, false, 433, {true, false}, "QXse", false},
      {"agent follows main", "a.exp", {qx, bnm},
       {Backed(0, "QXse", "Korvane QX Pro", "05-10-B"), Backed(2, "BNM1", "Agent", "09-00-A")}, false, false, 0, {true, true}, "QXse", false},
      {"agent without main", "a.exp", {std_, bnm},
       {Backed(0, "QXse", "Korvane QX Pro", "05-10-B"), Backed(2, "BNM1", "Agent", "01-00-A")}, false, false, 432, {false, false}, "QXse", false},
      {"undo set, identical", "x/RESTORETEMPBACKUP.exp", {qx}, {Backed(0, "QXse", "Korvane QX Pro", "05-10-B")}, false, false, 0, {true}, "QXse", false},
      {"undo set, older", "x/restoretempbackup.EXP", {qx}, {Backed(0, "QXse", "Korvane QX Pro", "05-00-B")}, false, false, 431, {false}, "QXse", false},
      {"undo set, empty", "RestoreTempBackup.exp", {qx}, {}, false, false, 0, {}, "QXse", false},
  };
  for (const auto& c : cases) {
    // A conversion writes the backup's product ID, such as NVS, into the first record, so the
    // records are set afresh for each case.
    run_.info.records = c.installed;
    // Accepting UZR turns fromPYX on, which would otherwise carry over into the cases after it.
    run_.options = {};
    run_.options.fromNVS = c.nvs;
    run_.options.fromPYX = c.pyx;
    CRestoreJob job(run_);
    job.setPath = "/sets/" + c.setName;
    job.imported.products = c.backed;
    EXPECT_EQ(job.CheckRestoreProduct(), c.code) << c.what;
    // Stops the test on a wrong count, because the loop below indexes the products by the length
    // of the expected list.
    ASSERT_EQ(job.imported.products.size(), c.restored.size()) << c.what;
    for (size_t i = 0; i < c.restored.size(); ++i) EXPECT_EQ(job.imported.products[i].restore, c.restored[i]) << c.what << " " << i;
    EXPECT_EQ(run_.info.records[0].productId, c.installedIdAfter) << c.what;
    EXPECT_EQ(run_.options.fromPYX, c.pyxAfter) << c.what;
  }
}

TEST_F(RestoreChecksTest, UpdateAdviceNamesLaterRevisions) {
  run_.info.records = {Installed(kMainProduct, "QXse", "Korvane QX Pro", "05-10-B")};
  CRestoreJob job(run_);
  job.setPath = "/sets/a.exp";
  // The later letter D passes the product check but calls for advice. The text gives the version
  // as 05-10, without the letter.
  job.imported.products = {Backed(0, "QXse", "Korvane QX Pro", "05-10-D")};
  ASSERT_EQ(job.CheckRestoreProduct(), 0);
  std::string shown;
  job.ShowUpdateAdvice(true, [&](const std::string& t) { shown = t; });
  EXPECT_EQ(shown, "リストア後、以下の製品に最新のアップデートを適用して下さい\n\n- Korvane QX Pro 05-10");
  job.ShowUpdateAdvice(false, [&](const std::string& t) { shown = t; });
  EXPECT_EQ(shown, "以下の製品に最新のアップデートを適用して下さい\n\n- Korvane QX Pro 05-10");
  job.imported.products[0].versionHist = "05-10-B";
  // Set by hand together with the equal version, because the product check is not run again to
  // work it out.
  job.imported.products[0].relation = 4;
  // Cleared so that the text of the call before cannot be taken for this one's; with no advice to
  // give, it stays empty.
  shown.clear();
  job.ShowUpdateAdvice(true, [&](const std::string& t) { shown = t; });
  EXPECT_EQ(shown, "");
}

TEST_F(RestoreChecksTest, DesktopAgentFlags) {
  struct Case {
    std::string B, BB, M, MB;
    int code;
  };
  // B and BB are the backup's use flag and its second flag, M and MB the same for the installed
  // product. A first flag other than 0, 1 or empty gives 435. A backup with B=1 needs M=1, or M=0
  // with MB=1; with M=0 and MB empty it gives 434. With B=0 and BB=1, M=0 passes if MB is 0 but
  // gives 434 if MB is empty.
  const std::vector<Case> cases = {
      {"1", "", "1", "", 0},   {"1", "x", "0", "1", 0}, {"1", "", "0", "", 434},  {"1", "", "2", "", 435},
      {"0", "1", "1", "", 0},  {"0", "1", "0", "0", 0}, {"0", "1", "0", "", 434}, {"0", "1", "x", "", 435},
      {"0", "", "0", "", 0},   {"0", "", "1", "", 0},   {"0", "", "7", "", 435},  {"2", "", "1", "", 435},
      {"", "", "", "", 0},  // missing flags read as "0"
  };
  for (const auto& c : cases) {
    run_.info.records = {Installed(kMainProduct, "QXse", "Korvane QX Pro", "05-10-B", c.M, c.MB)};
    CRestoreJob job(run_);
    job.setPath = "/sets/a.exp";
    job.imported.products = {Backed(0, "QXse", "Korvane QX Pro", "05-10-B", c.B, c.BB)};
    // Both sides are the same product and version, so this passes and the flags alone decide the
    // next check.
    ASSERT_EQ(job.CheckRestoreProduct(), 0);
    const std::string what = c.B + "/" + c.BB + "/" + c.M + "/" + c.MB;
    EXPECT_EQ(job.CheckRestoreBNM(), c.code) << what;
    // The message for 434 names the edition on both sides, basic for the installed product and
    // extended for the one to restore. For 435 just the code is compared.
    if (c.code == 434)
      EXPECT_EQ(job.message, "\n現在ご使用中の製品：Korvane QX Pro (基本版)\nリストアする製品　：Korvane QX Pro (拡張版)") << what;
    else if (c.code == 0)
      EXPECT_EQ(job.message, "") << what;
  }
}

}  // namespace
