// On an installation the real korvinit made (no MsgMon.dat yet): a new group
// saves, and nothing else of the installation changes.
#include <QLineEdit>

#include <map>

#include "korv/registry.h"
#include "korv/test/snapshot.h"
#include "msggrped_test_support.h"

using namespace msggrpedtest;

namespace {

class InstalledEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    inst_.reset();
  }
  fs::path Install() const { return inst_->Install(); }
  std::string Registry() const {
    const std::string file = (inst_->Base() / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft", file), korv::reg::Status::Ok);
    std::string bytes = korv::test::ReadFileBytes(file);
    fs::remove(file);
    return bytes;
  }
  // Every file of the installation with its bytes (the program links by
  // their text), the program's own log left out.
  std::map<std::string, std::string> Files() const {
    return korv::test::TakeTree(Install(), {.skip = {"log/"}});
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
};

TEST_F(InstalledEditor, NewGroupSavesAndNothingElseChanges) {
  ASSERT_FALSE(fs::exists(Install() / "lib/MsgMon/MsgMon.dat"));
  const std::string registry = Registry();
  auto files = Files();
  ASSERT_TRUE(files.count("lib/Network/network.dat"));
  TfmGrpMain fm;
  int notified = 0;
  fm.NotifyWindow = [&] { ++notified; };
  ASSERT_TRUE(fm.FormCreate({"0"}));
  fm.show();
  fm.edtName->setText(QString::fromUtf8("初回"));
  BoxAnswerer boxes;
  fm.btnOK->click();
  EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
  EXPECT_EQ(notified, 1);
  const std::string sec = fm.Group()->Section;
  TKorvMsgMonGrpList list((Install() / "lib/MsgMon").string());
  list.LoadCommonSettings();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get(0)->Id, "初回");
  EXPECT_EQ(list.Get(0)->Section, sec);
  EXPECT_EQ(Registry(), registry);
  auto after = Files();
  ASSERT_EQ(after.erase("lib/MsgMon/MsgMon.dat"), 1u);
  EXPECT_EQ(after, files);
}

}  // namespace
