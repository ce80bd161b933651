// The agent window against the real service: korvanesvc runs alertcore;
// the record folder cannot be moved meanwhile, and the standby settings the
// window saved are the ones alertcore's standby check uses.
#include <QCheckBox>
#include <QLineEdit>

#include "agentwin_test_support.h"
#include "road_fixture.h"

using formstest::BoxAnswerer;
using korv::test::WaitFor;
namespace fs = std::filesystem;

namespace {
class AgentRoad : public roadtest::Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    win.reset();
    Road::TearDown();
    TKorvRegDat::Reset();
  }
  std::unique_ptr<TfmNfgDlg> win;
};
}  // namespace

TEST_F(AgentRoad, TheRunningServiceKeepsTheRecordFolderAndReadsTheStandbySettings) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  ASSERT_TRUE(korv::test::IntervalNoticeSeen(Inst()));
  ASSERT_TRUE(korv::test::UseOwnAddress(Inst(), "127.0.0.1"));
  // Saved while the service is stopped: standby of a main at 127.0.0.2.
  {
    TfmNfgDlg w;
    w.show();
    ASSERT_TRUE(w.FormShow());
    w.chkUseStandby->setChecked(true);
    w.edtMainAddr->setText("127.0.0.2:35999");
    BoxAnswerer yes({"btnYes", "btnYes"});
    w.btnOkClick();
    ASSERT_EQ(w.result(), QDialog::Accepted);
  }
  Start();
  // The service runs: the record folder is locked, and a move is refused.
  win = std::make_unique<TfmNfgDlg>();
  win->show();
  ASSERT_TRUE(win->FormShow());
  EXPECT_FALSE(win->edtMsgBoxDir->isEnabled());
  {
    BoxAnswerer boxes;
    EXPECT_FALSE(win->MoveMessageBoxFolder((Inst() / "moved").string()));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("Korvaneサービスを停止してください"));
  }
  EXPECT_FALSE(fs::exists(Inst() / "moved"));
  // The standby check asks the saved main.
  ASSERT_EQ(Dialcmd(), 0);
  EXPECT_TRUE(WaitFor([&] { return SmainLog().find("KormSendn_To_MessCatch() start.[127.0.0.2]") != std::string::npos; },
                      std::chrono::seconds(60)))
      << SmainLog();
  EXPECT_EQ(Stop(), 0);
}
