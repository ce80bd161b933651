// The small dialogs as tables: the detection levels, the mail destination,
// the command line, the position copy and the relay kind; the helpers'
// texts and checks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include "envdata/envutil.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/okdialog.h"
#include "motiongui_test_support.h"

namespace {

using formstest::BoxAnswerer;
QString U(const char* s) { return QString::fromUtf8(s); }

// Pins the formulas behind the texts. Luminance steps by 4 and hue by 5, so level 14 gives 15 * 4
// = 60 and 15 * 5 = 75, while 15 means no detection. Size n is a square with side n + 2: index 8
// is 10x10 = 100. The flag of TimeItemText changes the last entry from 60 minutes to continuous.
TEST(MotionDetail, LevelTextsAndListItems) {
  struct Case {
    QString got;
    const char* want;
  };
  const Case cases[] = {
      {TfmMDDetail::YLevelText(0), " 4"},        {TfmMDDetail::YLevelText(14), "60"},
      {TfmMDDetail::YLevelText(15), "検出しない"}, {TfmMDDetail::HueLevelText(0), " 5"},
      {TfmMDDetail::HueLevelText(14), "75"},     {TfmMDDetail::HueLevelText(15), "検出しない"},
      {TfmMDDetail::SizeItemText(0), "  4(2x2)"}, {TfmMDDetail::SizeItemText(8), "100(10x10)"},
      {TfmMDDetail::SizeItemText(15), "289(17x17)"}, {TfmMDDetail::TimeItemText(0, false), "0.07[秒]"},
      {TfmMDDetail::TimeItemText(3, true), "   1[秒]"}, {TfmMDDetail::TimeItemText(9, false), "   1[分]"},
      {TfmMDDetail::TimeItemText(15, false), "  60[分]"}, {TfmMDDetail::TimeItemText(15, true), "連続"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, U(c.want));
}

TEST(MotionDetail, ResetAndSetStoreTheDefaultsAndKeepTheCapture) {
  TKorvCaminf p;
  p.RefreshMode = 2;
  p.YLevel = 9;
  p.HueLevel = 4;
  p.SizeLevel = 7;
  p.RefreshTimeLevel = 12;
  p.DispTimeLevel = 15;
  p.CaptureCount = 4;
  p.CaptureInterval = 30;
  p.ZoomChange = true;
  TfmMDDetail d(nullptr, &p, nullptr);
  d.show();
  EXPECT_TRUE(d.optRefreshMode3->isChecked());
  EXPECT_FALSE(d.cbxRefreshTime->isEnabled());
  // Level 9 is shown as (9 + 1) * 4 = 40.
  EXPECT_EQ(d.edtYLevel->text(), "40");
  EXPECT_EQ(d.cbxDispTime->currentText(), U("連続"));
  d.trkHueLevel->setValue(15);
  EXPECT_EQ(d.edtHueLevel->text(), U("検出しない"));
  // Reset acts on the controls of this dialog; the capture count, the interval and the zoom flag
  // have to survive it and the storing that follows.
  d.btnResetMD->click();
  EXPECT_TRUE(d.cbxRefreshTime->isEnabled());
  d.btnSetDetail->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(p.RefreshMode, 0);
  EXPECT_EQ(p.YLevel, 2);
  EXPECT_EQ(p.HueLevel, 15);
  EXPECT_EQ(p.SizeLevel, 0);
  EXPECT_EQ(p.RefreshTimeLevel, 1);
  EXPECT_EQ(p.DispTimeLevel, 3);
  EXPECT_EQ(p.CaptureCount, 4);
  EXPECT_EQ(p.CaptureInterval, 30);
  EXPECT_TRUE(p.ZoomChange);
  // 更新しない disables the period list, whose index is stored all the same.
  TfmMDDetail e(nullptr, &p, nullptr);
  e.show();
  // Chosen before the third mode disables the list; the index 6 must still be stored afterwards.
  e.cbxRefreshTime->setCurrentIndex(6);
  e.optRefreshMode3->click();
  EXPECT_FALSE(e.cbxRefreshTime->isEnabled());
  e.btnSetDetail->click();
  EXPECT_EQ(p.RefreshMode, 2);
  EXPECT_EQ(p.RefreshTimeLevel, 6);
}

TEST(MotionMailDialog, ChecksAsATable) {
  struct Case {
    const char* addr;
    const char* file;
    const char* warning;  // nullptr: accepted
  };
  // Addresses are split at plus signs. One trailing plus is dropped, but an empty part at the
  // start or in the middle is refused, as is a fourth address. Files follow the same limit of
  // three, with a message of their own.
  const Case cases[] = {
      {"a@x.org+b@x.org+c@x.org", "", nullptr},
      {"a@x.org+", "", nullptr},
      {"a@x.org+b@x.org+c@x.org+d@x.org", "", "メール宛先が不正です"},
      {"a@x.org++b@x.org", "", "メール宛先が不正です"},
      {"+a@x.org", "", "メール宛先が不正です"},
      {"   ", "", "メール宛先を指定して下さい"},
      {"a@x.org", "1+2+3", nullptr},
      {"a@x.org", "1+2+3+4", "指定できるファイルは 3つまでです"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    TKorvMDMonMail m;
    // A known earlier value, so that a refused entry can be seen to leave the structure untouched.
    m.Address = "old";
    TfmMDMonMail d(nullptr, &m);
    d.show();
    d.edtMailAddr->setText(c.addr);
    d.edtMailFile->setText(c.file);
    d.chkAffixMail->setChecked(true);
    BoxAnswerer boxes;
    d.btnMailSet->click();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.warning));
      EXPECT_EQ(m.Address, "old");
      EXPECT_NE(d.result(), QDialog::Accepted);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(m.Address, c.addr);  // as typed
      EXPECT_EQ(m.File, c.file);
      EXPECT_TRUE(m.Attach);
    }
  }
  // Cancel leaves the entry.
  TKorvMDMonMail m;
  // Cancel must discard the typed address although that address would have been accepted.
  m.Address = "keep@x.org";
  TfmMDMonMail d(nullptr, &m);
  d.edtMailAddr->setText("other@x.org");
  d.btnCancel->click();
  EXPECT_EQ(m.Address, "keep@x.org");
}

// Blanks count only for the check: a line of nothing but blanks is refused and the old command
// stays, whereas an accepted line is stored exactly as typed, leading blanks included.
TEST(MotionCommandDialog, BlanksAreRefusedLeadingBlanksKept) {
  TfmMDExCmd d(nullptr);
  d.CmdName = "/bin/true";
  d.show();
  EXPECT_EQ(d.edtCmdName->text(), "/bin/true");
  BoxAnswerer boxes;
  d.edtCmdName->setText("   ");
  d.btnOK->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("コマンドを指定して下さい"));
  EXPECT_EQ(d.CmdName, "/bin/true");
  d.edtCmdName->setText("  /usr/bin/logger x");
  d.btnOK->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.CmdName, "  /usr/bin/logger x");
}

TEST(MotionCopyPosition, NamesAsATable) {
  std::vector<TKorvCaminf> existing(2);
  existing[0].Name = "gate";
  existing[1].Name = "yard";
  TKorvCaminf source = existing[0];
  // Changed after copying, so a pan of 42 in the new position proves that it was copied from the
  // source and not from the list entry with the same name.
  source.Pan = 42;
  source.Comment = "src";
  struct Case {
    const char* name;
    const char* warning;
  };
  // Three refusals: an empty name, a forbidden character and a name already in the list. Unlike in
  // the mail and command dialogs, a name made of blanks passes.
  const Case cases[] = {{"", "監視位置名称を指定してください"},
                        {"gate_2", "監視位置名称に(\\/:;*?\"<>|_)は指定できません"},
                        {"a;b", "監視位置名称に(\\/:;*?\"<>|_)は指定できません"},
                        {"yard", "既に登録されている名称は指定できません"},
                        {"   ", nullptr},
                        {"gate 2", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TfmMDCopyPos d(nullptr, &existing, &source);
    d.show();
    EXPECT_EQ(d.edtBeforePosName->text(), "gate");
    EXPECT_EQ(d.edtBeforePosComment->text(), "src");
    d.edtAfterPosName->setText(c.name);
    d.edtAfterPosComment->setText("new");
    BoxAnswerer boxes;
    d.btnOK->click();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.warning));
      // Stays unset on refusal, which is how a caller can tell that there is nothing to add.
      EXPECT_FALSE(d.NewPosition);
    } else {
      ASSERT_TRUE(d.NewPosition);
      EXPECT_EQ(d.NewPosition->Name, c.name);
      EXPECT_EQ(d.NewPosition->Comment, "new");
      EXPECT_EQ(d.NewPosition->Pan, 42);
    }
  }
}

// Kinds 1 and 2 each check their button and come back unchanged. For 0 and the unknown 5 no button
// is checked, so OK turns 5 into 0.
TEST(MotionRelayKind, NoChoiceAndAnUnknownKindGiveZero) {
  for (int kind : {0, 5, 1, 2}) {
    TfmRelayCorpDlg d(nullptr);
    d.Kind = kind;
    d.show();
    EXPECT_EQ(d.optData6->isChecked(), kind == 1);
    EXPECT_EQ(d.optPatlite->isChecked(), kind == 2);
    d.btnOK->click();
    EXPECT_EQ(d.Kind, kind == 1 || kind == 2 ? kind : 0);
  }
}

TEST(MotionHelpers, ServiceErrorTextsAndChecks) {
  // Codes 123 and 1060 share one text; a code without a text of its own, such as 42, gets the
  // general message with its number.
  const std::pair<uint32_t, const char*> texts[] = {
      {5, "アクセスが拒否されました"},
      {123, "サービスが見つかりません"},
      {1060, "サービスが見つかりません"},
      {1053, "サービスが制御要求に時間内に応答しませんでした"},
      {1056, "サービスは既に起動しています"},
      {1069, "サービスはログオンに失敗しました"},
      {42, "予期せぬエラー  エラーコード = 42"},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(ServiceErrorText(code), U(text)) << code;
  std::vector<std::string> parts;
  SplitPlusSeparatedList("a++b", parts);
  EXPECT_EQ(parts.size(), 3u);
  // The same vector is passed again: one part and not four shows that each call replaces the
  // earlier content.
  SplitPlusSeparatedList("a+", parts);
  EXPECT_EQ(parts.size(), 1u);
  // Digits, * and # are accepted in a telephone number, a hyphen is not.
  EXPECT_TRUE(IsPhoneNumberText("12*#3"));
  EXPECT_FALSE(IsPhoneNumberText("12-3"));
  EXPECT_TRUE(IsValidPositionName("Gate 1"));
  for (const char* bad : {"a\\b", "a/b", "a:b", "a;b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "Gate_1"})
    EXPECT_FALSE(IsValidPositionName(bad)) << bad;
  // The message file dialogs of this program carry their own titles and filters.
  TKorvTelFileDlg tel(nullptr, U("電話音声の指定"), "音声ﾌｧｲﾙ(*.voi)|*.voi|TPﾌｧｲﾙ(*.tp)|*.tp");
  EXPECT_EQ(tel.windowTitle(), U("電話音声の指定"));
  ASSERT_EQ(tel.Filters().size(), 2u);
  EXPECT_EQ(tel.Filters()[0].Patterns, QStringList{"*.voi"});
  EXPECT_EQ(tel.MaxFiles, 3);
}

}  // namespace
