// The user window's copies followed to the real service: korvanesvc runs
// alertcore with the line daemon double, dialcmd hands in a net request,
// and the telephone record names the number the window saved; while the
// service runs with a line port, a changed number stays out of its copy.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>

#include <thread>

#include "forms_test_support.h"
#include "korv/userswin/UserMan.h"
#include "korvuserops.h"
#include "road_fixture.h"

using formstest::BoxAnswerer;
using korv::test::WaitFor;
namespace fs = std::filesystem;

namespace {

class ServiceCopyRoad : public roadtest::Road {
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
  int RowOf(const std::string& name) const {
    for (int r = 1; r <= win->sgUserList->rowCount(); ++r)
      if (TKorvNetUser* u = win->UserOfRow(r); u && u->Name == name) return r;
    return 0;
  }
  std::string Copy(const std::string& key) {
    TKorvMemIniFile f((Inst() / "service/lib/group/userlib.dat").string());
    return f.ReadString("taro", key, "<none>");
  }
  std::unique_ptr<TfmUserMan> win;
};

}  // namespace

TEST_F(ServiceCopyRoad, ANumberSavedWhileStoppedIsCalledAndKeptFromTheRunningService) {
  AddVoicePort();
  WriteNet("ReNotify=1\nCount=1\nEntry0=taro,0\n");
  SetKeyword("Notify", "0");
  SetKeyword("RepeatTime", "0");
  EnableRecords();
  win = std::make_unique<TfmUserMan>();
  win->show();
  ASSERT_TRUE(win->FormShow());
  // Stopped: the grid edit reaches the copy whole.
  const int row = RowOf("taro");
  ASSERT_GT(row, 0);
  win->sgUserList->setCurrentCell(row - 1, 5);
  win->sgUserList->item(row - 1, 5)->setText("0399990000");
  win->sgUserList->setCurrentCell(row - 1, 1);
  ASSERT_EQ(Copy("Telephone1"), "0399990000");

  Start({{"KORV_LINEDOUBLE_RESULT_" + std::to_string(KORV_MRB_TEL), "-1,105"}});
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(WaitFor([&] { return !RecordLines("notify_Tel").empty(); }, std::chrono::seconds(60)))
      << MessageLog() << DaemonLog(1) << SmainLog();
  EXPECT_NE(RecordLines("notify_Tel").back().find("0399990000"), std::string::npos) << RecordLines("notify_Tel").back();

  // Running, with a port of type 0 in the service's registry image: number,
  // PIN and IP marks stay as the service has them; the comment goes in.
  roadtest::Road::WriteCp932(Inst() / "service/Korvsreg.ini",
                             "[ROOT\\Setting\\Port\\1]\nPortType=0\nModemType=0\n");
  const std::string oldPassword = Copy("Password");
  win->SelectRows(row, row);
  win->RunPropDialog = [](TfmUserProp& d) {
    d.edtComment->setText(QString::fromUtf8("運用中の変更"));
    d.edtTel[0]->setText("0388880000");
    d.chkTel[0]->setChecked(true);
    d.edtPass->setText("4444");
    d.edtPassRe->setText("4444");
    d.btnOK->click();
  };
  win->ShowProperties();
  EXPECT_EQ(Copy("Comment"), "運用中の変更");
  EXPECT_EQ(Copy("Telephone1"), "0399990000");
  EXPECT_EQ(Copy("IsIPphone1"), "0");
  EXPECT_EQ(Copy("Password"), oldPassword == "<none>" ? "" : oldPassword);  // none, as before
  EXPECT_NE(TKorvCrypt().Decode(Copy("Password")), "4444");
  TKorvMemIniFile lib((Inst() / "lib/group/userlib.dat").string());
  EXPECT_EQ(lib.ReadString("taro", "Telephone1", ""), "0388880000");
  EXPECT_EQ(TKorvCrypt().Decode(lib.ReadString("taro", "Password", "")), "4444");
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceCopyRoad, TheRepeatCountSetWithItsUpDownIsHowOftenTheServiceCalls) {
  AddVoicePort();
  WriteNet("ReNotify=1\nCount=1\nEntry0=taro,0\n");
  SetKeyword("Notify", "0");
  SetKeyword("RepeatTime", "0");
  EnableRecords();
  win = std::make_unique<TfmUserMan>();
  win->show();
  ASSERT_TRUE(win->FormShow());
  const int row = RowOf("taro");
  ASSERT_GT(row, 0);
  win->SelectRows(row, row);
  win->RunPropDialog = [](TfmUserProp& d) {
    ASSERT_EQ(d.edtTelRepeat->text(), "1");
    QTest::keyClick(d.edtTelRepeat, Qt::Key_Up);
    QTest::keyClick(d.edtTelRepeat, Qt::Key_Up);
    BoxAnswerer yes({"btnYes"});  // no password
    d.btnOK->click();
  };
  win->ShowProperties();
  ASSERT_EQ(Copy("TelephoneRepeat"), "3");

  // Nobody answers: the service calls the user as often as the count says.
  Start({{"KORV_LINEDOUBLE_RESULT_" + std::to_string(KORV_MRB_TEL), "-1,7"}});
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(WaitFor([&] { return RecordLines("notify_Tel").size() >= 3; }, std::chrono::seconds(90)))
      << RecordLines("notify_Tel").size() << MessageLog();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(RecordLines("notify_Tel").size(), 3u) << MessageLog();
  EXPECT_EQ(Stop(), 0);
}
