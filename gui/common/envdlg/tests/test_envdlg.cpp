// The trigger command dialog and the CT-card channel dialog: what they show,
// the check order of OK (message, focus, nothing written) and what OK
// writes; the push-button text check.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "envdata/ctline.h"
#include "korv/envdlg/CTCardDlg.h"
#include "korv/envdlg/cmddlg.h"
#include "korv/envdlg/opendlg.h"
#include "korvdat.h"
#include "mondlg_test_support.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using mondlgtest::FileDialogAnswerer;
using mondlgtest::FocusName;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

class EnvDlgTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    fs::create_directories(Install() / "temp");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string Touch(const std::string& name, bool executable = false) {
    const fs::path p = Install() / "temp" / name;
    std::ofstream(p) << "x";
    if (executable) fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  // A channel as the page hands it over: stored settings and two commands.
  static std::unique_ptr<TKorvCTCardChannel> Channel() {
    auto c = std::make_unique<TKorvCTCardChannel>(nullptr, "003");
    c->LineNumber = "0311112222";
    c->UseReverse = true;
    c->CertifyNumberID = true;
    c->PasswordUsed = false;
    c->MessageEndSign = "##";
    c->TimeOut_Start = 30;
    c->TimeOut_Final = 7;
    c->Enable = true;
    c->ExecuteCommand = true;
    for (auto [cmd, par] : {std::pair{"/opt/a", "-x 1"}, std::pair{"/opt/b", ""}, std::pair{"/opt/c", "z"}}) {
      auto n = std::make_unique<TKorvNotifyCmd>();
      n->Command = cmd;
      n->Parameters = par;
      c->Commands.Add(std::move(n));
    }
    c->PLayStartGuidance = false;
    c->StartGuidance = "start.wav";
    c->PLayEndtGuidance = false;
    c->EndGuidance = "";
    c->SendPBSignal = false;
    c->PBSignalKind = "12#";
    return c;
  }
  static std::vector<std::string> Commands(const TKorvCTCardChannel& c) {
    std::vector<std::string> out;
    for (const auto& x : c.Commands) out.push_back(x->Command + "|" + x->Parameters);
    return out;
  }
};

TEST_F(EnvDlgTest, TriggerCommandDialog) {
  const std::string program = Touch("notify.sh", true);
  TfmCmdDlg dlg(nullptr);
  EXPECT_EQ(dlg.windowTitle(), U("トリガーコマンドのプロパティ"));
  dlg.TriggerName = "最初の発信前";
  dlg.CommandLine = "/usr/bin/logger -t net";
  dlg.show();
  EXPECT_EQ(dlg.laTrigger->text(), U("最初の発信前"));
  EXPECT_EQ(dlg.edtCommand->text(), U("/usr/bin/logger -t net"));
  EXPECT_EQ(dlg.dlgOpen->windowTitle(), U("コマンドの指定"));
  {
    // A chosen program replaces the whole text, the arguments included.
    FileDialogAnswerer files({{QString::fromStdString(program)}});
    dlg.btnBrwCmd->click();
    ASSERT_EQ(files.seen.size(), 1u);
    EXPECT_EQ(files.seen[0].nameFilters.size(), 2);
  }
  EXPECT_EQ(dlg.edtCommand->text().toStdString(), program);
  {
    FileDialogAnswerer files(std::deque<QStringList>{QStringList{}});  // cancelled: the text stays
    dlg.btnBrwCmd->click();
  }
  EXPECT_EQ(dlg.edtCommand->text().toStdString(), program);
  dlg.edtCommand->clear();
  dlg.btnOk->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.CommandLine, "");

  TfmCmdDlg cancel(nullptr);
  cancel.CommandLine = "keep";
  cancel.show();
  cancel.edtCommand->setText("changed");
  cancel.btnCancel->click();
  EXPECT_EQ(cancel.result(), QDialog::Rejected);
  EXPECT_EQ(cancel.CommandLine, "keep");
}

TEST_F(EnvDlgTest, ChannelDialogShowsTheChannel) {
  auto c = Channel();
  c->TimeOut_Start = 120;  // above the bar's end: shows 90
  TfmCTCardDlg dlg(c.get(), nullptr);
  dlg.show();
  EXPECT_EQ(dlg.windowTitle(), U("回線ID 003 のプロパティ"));
  EXPECT_EQ(dlg.edtChannelNo->text(), "003");
  EXPECT_TRUE(dlg.edtChannelNo->isReadOnly());
  EXPECT_EQ(dlg.edtLineNumber->text(), "0311112222");
  EXPECT_TRUE(dlg.chkNoReverse->isChecked());
  EXPECT_FALSE(dlg.chkCertify->isVisible());
  EXPECT_EQ(dlg.tkWaitStart->value(), 90);
  EXPECT_EQ(dlg.edtWaitStart->text(), "90");
  ASSERT_EQ(dlg.lvCmdList->topLevelItemCount(), 3);
  EXPECT_EQ(dlg.lvCmdList->topLevelItem(0)->text(1), "-x 1");
  // Enable rules: commands on, the three other groups off.
  EXPECT_TRUE(dlg.lvCmdList->isEnabled());
  EXPECT_FALSE(dlg.grpStartGuidance->isEnabled());
  EXPECT_FALSE(dlg.edtStartGuidance->isEnabled());
  EXPECT_FALSE(dlg.edtPBSignalKind->isEnabled());
  dlg.chkExeCmd->click();
  EXPECT_FALSE(dlg.pnlCmd->isEnabled());
  EXPECT_FALSE(dlg.btnAddCmd->isEnabled());
  dlg.chkPBSignalKind->click();
  EXPECT_TRUE(dlg.edtPBSignalKind->isEnabled());
  EXPECT_EQ(dlg.edtPBSignalKind->maxLength(), 20);
}

TEST_F(EnvDlgTest, ChannelDialogTrackBarSkipsOneToFour) {
  auto c = Channel();
  TfmCTCardDlg dlg(c.get(), nullptr);
  dlg.show();
  dlg.tkWaitStart->setValue(3);
  EXPECT_EQ(dlg.tkWaitStart->value(), 5);
  EXPECT_EQ(dlg.edtWaitStart->text(), "5");
  dlg.tkWaitStart->setFocus();
  QTest::keyClick(dlg.tkWaitStart, Qt::Key_Left);
  EXPECT_EQ(dlg.tkWaitStart->value(), 0);
  EXPECT_EQ(dlg.edtWaitStart->text(), "0");
  QTest::keyClick(dlg.tkWaitStart, Qt::Key_Right);  // 1 is not a time: 5
  EXPECT_EQ(dlg.tkWaitStart->value(), 5);
  dlg.tkWaitStart->setValue(47);
  dlg.btnOk->click();
  EXPECT_EQ(c->TimeOut_Start, 47);
}

TEST_F(EnvDlgTest, ChannelDialogCommandListEditMode) {
  auto c = Channel();
  TfmCTCardDlg dlg(c.get(), nullptr);
  dlg.show();
  {
    BoxAnswerer boxes;
    dlg.edtCmdName->setText("   ");
    dlg.btnAddCmd->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("コマンドを指定して下さい"));
    EXPECT_EQ(FocusName(&dlg), "edtCmdName");
  }
  // Double-click row 2, then select row 3 and register: a new row.
  dlg.lvCmdListDblClick(dlg.lvCmdList->topLevelItem(1));
  EXPECT_EQ(dlg.EditIndex(), 1);
  EXPECT_EQ(dlg.edtCmdName->text(), "/opt/b");
  dlg.lvCmdList->setCurrentItem(dlg.lvCmdList->topLevelItem(2));
  dlg.edtCmdName->setText("/opt/B");
  dlg.btnAddCmd->click();
  EXPECT_EQ(dlg.lvCmdList->topLevelItemCount(), 4);
  EXPECT_EQ(dlg.lvCmdList->topLevelItem(1)->text(0), "/opt/b");
  EXPECT_EQ(dlg.lvCmdList->topLevelItem(3)->text(0), "/opt/B");
  EXPECT_EQ(dlg.EditIndex(), -1);
  EXPECT_TRUE(dlg.edtCmdName->text().isEmpty());
  // Double-click row 2 and register while it is selected: the row changes.
  dlg.lvCmdList->setCurrentItem(dlg.lvCmdList->topLevelItem(1));
  dlg.lvCmdListDblClick(dlg.lvCmdList->topLevelItem(1));
  dlg.edtCmdName->setText("/opt/b2");
  dlg.edtCmdParam->setText("-v");
  dlg.btnAddCmd->click();
  EXPECT_EQ(dlg.lvCmdList->topLevelItemCount(), 4);
  EXPECT_EQ(dlg.lvCmdList->topLevelItem(1)->text(0), "/opt/b2");
  // Delete removes every selected row.
  dlg.lvCmdList->clearSelection();
  dlg.lvCmdList->topLevelItem(0)->setSelected(true);
  dlg.lvCmdList->topLevelItem(3)->setSelected(true);
  dlg.btnDelCmd->click();
  ASSERT_EQ(dlg.lvCmdList->topLevelItemCount(), 2);
  // Rows in a disabled list are still stored.
  dlg.chkExeCmd->click();
  dlg.btnOk->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_FALSE(c->ExecuteCommand);
  EXPECT_EQ(Commands(*c), (std::vector<std::string>{"/opt/b2|-v", "/opt/c|z"}));
}

// Each failing check: its message, its focus, and the channel untouched.
TEST_F(EnvDlgTest, ChannelDialogCheckOrder) {
  const std::string wav = Touch("start.wav");
  struct Case {
    const char* name;
    std::function<void(TfmCTCardDlg&)> set;
    std::deque<QString> answers;
    const char* message;  // nullptr: accepted
    const char* focus;
  };
  const Case cases[] = {
      {"commands on, list empty",
       [](TfmCTCardDlg& d) {
         d.lvCmdList->clear();
       },
       {}, "コマンドを指定して下さい", "edtCmdName"},
      {"commands off, list empty",
       [](TfmCTCardDlg& d) {
         d.lvCmdList->clear();
         d.chkExeCmd->click();
       },
       {}, nullptr, ""},
      {"start message blank",
       [](TfmCTCardDlg& d) {
         d.chkStartGuidance->click();
         d.edtStartGuidance->setText("  ");
       },
       {}, "開始ﾒｯｾｰｼﾞを指定してください", "edtStartGuidance"},
      {"start message missing, No",
       [](TfmCTCardDlg& d) { d.chkStartGuidance->click(); },
       {"btnNo"}, "指定されたﾌｧｲﾙは存在しません\nよろしいですか？", "edtStartGuidance"},
      {"start message missing, Yes", [](TfmCTCardDlg& d) { d.chkStartGuidance->click(); }, {"btnYes"},
       nullptr, ""},
      {"start message exists",
       [&](TfmCTCardDlg& d) {
         d.chkStartGuidance->click();
         d.edtStartGuidance->setText(QString::fromStdString(" " + wav + " "));
       },
       {}, nullptr, ""},
      {"end message blank, checked after the start message",
       [](TfmCTCardDlg& d) {
         d.chkStartGuidance->click();
         d.edtStartGuidance->clear();
         d.chkEndGuidance->click();
       },
       {}, "開始ﾒｯｾｰｼﾞを指定してください", "edtStartGuidance"},
      {"end message blank", [](TfmCTCardDlg& d) { d.chkEndGuidance->click(); }, {},
       "終了ﾒｯｾｰｼﾞを指定してください", "edtEndGuidance"},
      {"signal blank",
       [](TfmCTCardDlg& d) {
         d.chkPBSignalKind->click();
         d.edtPBSignalKind->setText("   ");
       },
       {}, "SMS信号の種類を指定してください", "edtPBSignalKind"},
      {"signal with a leading blank",
       [](TfmCTCardDlg& d) {
         d.chkPBSignalKind->click();
         d.edtPBSignalKind->setText(" 12#");
       },
       {}, "0～9の半角数字、または\"*\"か\"#\"を指定してください", "edtPBSignalKind"},
      {"signal off, any text",
       [](TfmCTCardDlg& d) { d.edtPBSignalKind->setText("abc"); }, {}, nullptr, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = Channel();
    TfmCTCardDlg dlg(c.get(), nullptr);
    dlg.show();
    k.set(dlg);
    BoxAnswerer boxes(k.answers);
    dlg.btnOk->click();
    if (k.message == nullptr) {
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_EQ(boxes.seen.size(), k.answers.size());  // only the questions answered
      continue;
    }
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_EQ(boxes.seen.back().text, U(k.message));
    EXPECT_EQ(FocusName(&dlg), k.focus);
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.isVisible());
    // Nothing written.
    EXPECT_FALSE(c->PLayStartGuidance);
    EXPECT_TRUE(c->ExecuteCommand);
    EXPECT_EQ(c->Commands.Count(), 3);
  }
}

TEST_F(EnvDlgTest, ChannelDialogWritesEveryField) {
  const std::string wav = Touch("end.wav");
  auto c = Channel();
  TfmCTCardDlg dlg(c.get(), nullptr);
  dlg.show();
  dlg.edtLineNumber->setText(" 0399998888 ");
  dlg.chkNoReverse->click();
  dlg.chkPassWord->click();
  dlg.edtEndSign->setText("**");
  dlg.chkEndGuidance->click();
  {
    FileDialogAnswerer files({{QString::fromStdString(wav)}});
    dlg.btnEndGuidance->click();
    ASSERT_EQ(files.seen.size(), 1u);
    EXPECT_EQ(files.seen[0].title, U("終了ﾒｯｾｰｼﾞの指定"));
  }
  dlg.chkPBSignalKind->click();
  dlg.edtPBSignalKind->setText("0123*#");
  dlg.edtStartGuidance->setText("kept when unchecked");
  dlg.btnOk->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(c->LineNumber, " 0399998888 ");  // as typed
  EXPECT_FALSE(c->UseReverse);
  EXPECT_TRUE(c->CertifyNumberID);  // hidden, written back unchanged
  EXPECT_TRUE(c->PasswordUsed);
  EXPECT_EQ(c->MessageEndSign, "**");
  EXPECT_TRUE(c->PLayEndtGuidance);
  EXPECT_EQ(c->EndGuidance, wav);
  EXPECT_FALSE(c->PLayStartGuidance);
  EXPECT_EQ(c->StartGuidance, "kept when unchecked");
  EXPECT_TRUE(c->SendPBSignal);
  EXPECT_EQ(c->PBSignalKind, "0123*#");
  EXPECT_EQ(c->TimeOut_Final, 7);  // not shown, untouched
  EXPECT_TRUE(c->Enable);
  EXPECT_EQ(Commands(*c), (std::vector<std::string>{"/opt/a|-x 1", "/opt/b|", "/opt/c|z"}));

  // Cancel leaves the channel as it was.
  auto d = Channel();
  TfmCTCardDlg cancel(d.get(), nullptr);
  cancel.show();
  cancel.edtLineNumber->setText("x");
  cancel.lvCmdList->clear();
  cancel.btnCancel->click();
  EXPECT_EQ(d->LineNumber, "0311112222");
  EXPECT_EQ(d->Commands.Count(), 3);
}

}  // namespace
