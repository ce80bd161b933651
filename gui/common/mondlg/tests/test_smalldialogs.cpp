// The converter and relay kind dialogs, the activation handler, the client
// credentials dialog, the desktop frame dialog and the mail entry dialog:
// their loads, their check order and what OK and Cancel leave behind.
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "KvNotify.h"
#include "korv/mondlg/clientcreds.h"
#include "korv/mondlg/dtopnotify.h"
#include "korv/mondlg/mailprop.h"
#include "korv/mondlg/okdialog.h"
#include "korvdat.h"
#include "mondlg_test_support.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using mondlgtest::FileDialogAnswerer;
using mondlgtest::FocusName;

namespace {

// Most tests here give a dialog some old values, show it, change its widgets and click OK or
// Cancel, then look at the caller's object. For a refused OK they check the warning, the focused
// field and that the old values are still there; for an accepted one, the values written. The
// answerers are set up before the click that needs them, because boxes and choosers are modal.
// Registry data is reset around each test, after the base fixture's SetUp and before its TearDown.
class SmallDialogTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string Touch(const std::string& name) {
    const fs::path p = Install() / "temp" / name;
    std::ofstream(p) << "x";
    return p.string();
  }
  // Builds a path and neither creates nor removes anything. The name must be one the same test has
  // not passed to Touch.
  std::string Missing(const std::string& name) { return (Install() / "temp" / name).string(); }
};

TEST_F(SmallDialogTest, ConverterAndRelayKinds) {
  // Kinds 1 and 2 each have a radio button. Kind 3 has none, so no button is checked and OK turns
  // it into 0; with optPatlite clicked first, the same 3 becomes 2.
  struct Case {
    int kind;
    const char* click;  // radio to click before OK, or nullptr
    bool tessel, patlite;
    int result;
  } cases[] = {
      {1, nullptr, true, false, 1}, {2, nullptr, false, true, 2}, {3, nullptr, false, false, 0},
      {0, nullptr, false, false, 0}, {3, "optPatlite", false, false, 2}, {1, "optPatlite", true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TfmConvCorp dlg(nullptr);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("ｺﾝﾊﾞｰﾀ種別の設定"));
    EXPECT_EQ(dlg.grpConv->title(), QString::fromUtf8("使用するコンバータ(&C)"));
    // Kind is set after the constructor and before show(), so the radio buttons must be loaded
    // when the dialog is shown.
    dlg.Kind = c.kind;
    dlg.show();
    EXPECT_EQ(dlg.optTessel->isChecked(), c.tessel);
    EXPECT_EQ(dlg.optPatlite->isChecked(), c.patlite);
    // The button is found by its object name. A name in the table that matches no radio button
    // would give a null pointer here.
    if (c.click) dlg.findChild<QRadioButton*>(c.click)->click();
    dlg.btnOK->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Kind, c.result);
  }
  TfmRelayCorpDlg relay(nullptr);
  EXPECT_EQ(relay.windowTitle(), QString::fromUtf8("リレー種別の設定"));
  EXPECT_EQ(relay.optData6->text(), QString::fromUtf8("データシックス社製"));
  relay.Kind = 2;
  relay.show();
  EXPECT_TRUE(relay.optPatlite->isChecked());
  // The other kind is clicked before Cancel. Kind still being 2 afterwards shows that a click
  // alone does not write it.
  relay.optData6->click();
  relay.btnCancel->click();
  EXPECT_EQ(relay.result(), QDialog::Rejected);
  EXPECT_EQ(relay.Kind, 2);  // Cancel writes nothing
}

// The second argument decides: with 1 the window stays minimized, with 0 it is restored and
// visible.
TEST_F(SmallDialogTest, ActivationHandler) {
  QWidget w;
  w.showMinimized();
  HandleActivation(&w, 1, 0);
  EXPECT_TRUE(w.isMinimized());
  HandleActivation(&w, 0, 0);
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(w.isVisible());
}

TEST_F(SmallDialogTest, ClientCredentialsCheckOrder) {
  // Round brackets matter here: std::string{36, 'a'} would be a text of two characters, not 36.
  const std::string id36(36, 'a'), id35(35, 'b');
  // The order is tenant, client, secret. In the third row the client ID has 35 characters and the
  // secret is empty, and the warning is about the client. A secret of spaces counts as empty.
  struct Case {
    std::string tenant, client, secret;
    const char* warning;  // nullptr: accepted
    const char* focus;
  } cases[] = {
      {"", "", "", "テナントIDは36文字で指定してください", "edtTenantID"},
      {id35, id36, "s", "テナントIDは36文字で指定してください", "edtTenantID"},
      {id36, id35, "", "クライアントIDは36文字で指定してください", "edtClientID"},
      {id36, "", "s", "クライアントIDは36文字で指定してください", "edtClientID"},
      {id36, id36, "", "クライアントシークレットを指定してください", "edtClientSecret"},
      {id36, id36, "   ", "クライアントシークレットを指定してください", "edtClientSecret"},
      {id36, id36, "  s3cr3t ", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tenant.size());
    TKorvExoCredCmn creds;
    creds.TenantID = "old-tenant";
    creds.ClientID = "old-client";
    creds.ClientSecret = "old-secret";
    TfmClientCreds dlg(nullptr, &creds);
    dlg.show();
    EXPECT_EQ(dlg.edtTenantID->text(), "old-tenant");
    EXPECT_EQ(dlg.edtClientSecret->text(), "old-secret");
    EXPECT_EQ(dlg.edtClientSecret->echoMode(), QLineEdit::Password);
    dlg.edtTenantID->setText(QString::fromStdString(c.tenant));
    dlg.edtClientID->setText(QString::fromStdString(c.client));
    dlg.edtClientSecret->setText(QString::fromStdString(c.secret));
    BoxAnswerer boxes;
    dlg.btnOk->click();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning));
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
      EXPECT_EQ(FocusName(&dlg), c.focus);
      EXPECT_TRUE(dlg.isVisible());
      // A refused OK writes nothing, even when the tenant ID had already passed its check.
      EXPECT_EQ(creds.TenantID, "old-tenant");
      EXPECT_EQ(creds.ClientSecret, "old-secret");
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_EQ(creds.TenantID, id36);
      EXPECT_EQ(creds.ClientID, id36);
      // The secret is stored without the spaces around it: "  s3cr3t " becomes "s3cr3t".
      EXPECT_EQ(creds.ClientSecret, "s3cr3t");
    }
  }
  // The edits hold at most 36, 36 and 80 characters.
  TKorvExoCredCmn creds;
  TfmClientCreds dlg(nullptr, &creds);
  // A QLineEdit cuts longer text at its maximum, so an ID of 37 characters cannot reach the length
  // check, and the table above tries just shorter ones.
  EXPECT_EQ(dlg.edtTenantID->maxLength(), 36);
  EXPECT_EQ(dlg.edtClientID->maxLength(), 36);
  EXPECT_EQ(dlg.edtClientSecret->maxLength(), 80);
  dlg.show();
  dlg.edtTenantID->setText(QString::fromStdString(id36));
  dlg.btnCancel->click();
  EXPECT_TRUE(creds.TenantID.empty());
}

TEST_F(SmallDialogTest, DesktopFramesCheckOrder) {
  const std::string present = Touch("frame.bmp");
  // The refused paths are empty or blank, a reserved name, a network path and a missing file. Row
  // 6 appears twice with the same path, so the answer alone decides between refusal and
  // acceptance.
  struct Case {
    int row;             // the row set up as the case says (others unchecked)
    bool checked;
    std::string path;
    QString answer;      // to the question of a missing file
    const char* warning; // nullptr: accepted
  } cases[] = {
      {2, true, "", "", "ファイルを指定してください"},
      {2, true, "   ", "", "ファイルを指定してください"},
      {4, true, "/data/CON", "", "このファイル名は指定できません"},
      {5, true, "\\\\srv\\share\\x.bmp", "", "ﾈｯﾄﾜｰｸﾄﾞﾗｲﾌﾞ上のﾌｧｲﾙは指定できません"},
      {6, true, Missing("none.bmp"), "btnNo", "%1\nﾌｧｲﾙは存在しません。よろしいですか？"},
      {6, true, Missing("none.bmp"), "btnYes", nullptr},
      {7, true, present, "", nullptr},
      {3, false, "/data/CON", "", nullptr},  // unchecked rows are not checked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    TKorvNotifyDesktop desktop;
    // No case uses row 0, and its box stays unchecked. Its text must come through OK unchanged.
    desktop.GetFrame(0)->ImageFile = "kept-as-it-was";
    TfmDtopNotify dlg(nullptr, &desktop);
    dlg.show();
    // Show time: every unchecked row's edit and button are disabled.
    EXPECT_FALSE(dlg.Rows[0].edt->isEnabled());
    EXPECT_EQ(dlg.Rows[0].edt->text(), "kept-as-it-was");
    auto& r = dlg.Rows[static_cast<size_t>(c.row)];
    if (c.checked) r.chk->click();
    EXPECT_EQ(r.edt->isEnabled(), c.checked);
    // setText() also works on a disabled edit, which lets the unchecked row 3 hold a reserved
    // name.
    r.edt->setText(QString::fromStdString(c.path));
    BoxAnswerer boxes({c.answer});
    dlg.btnOK->click();
    if (c.warning) {
      ASSERT_FALSE(boxes.seen.empty());
      // The path fills the %1 of the missing file question; the other texts have no place for it.
      EXPECT_EQ(boxes.seen.back().text, QString::fromUtf8(c.warning).arg(QString::fromStdString(c.path)));
      EXPECT_EQ(FocusName(&dlg), r.edt->objectName());
      EXPECT_TRUE(dlg.isVisible());
      // The desktop object starts with this frame hidden and without a file. Both must still be
      // so, although the box is checked and the edit filled in the dialog.
      EXPECT_FALSE(desktop.GetFrame(c.row)->Shown);
      EXPECT_TRUE(desktop.GetFrame(c.row)->ImageFile.empty());
    } else {
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_EQ(desktop.GetFrame(c.row)->Shown, c.checked);
      // The path is stored for an unchecked row too: row 3 keeps /data/CON with Shown false.
      EXPECT_EQ(desktop.GetFrame(c.row)->ImageFile, c.path);
      EXPECT_EQ(desktop.GetFrame(0)->ImageFile, "kept-as-it-was");  // every frame written
    }
  }
}

TEST_F(SmallDialogTest, DesktopFramesCaptionsPictureChooserAndCancel) {
  const std::string pic = Touch("p.jpg");
  TKorvNotifyDesktop desktop;
  // The last frame begins as shown, so its picture button is enabled at once and the click below
  // reaches the chooser without a click on the check box.
  desktop.GetFrame(7)->Shown = true;
  desktop.GetFrame(7)->ImageFile = "/old/p.bmp";
  TfmDtopNotify dlg(nullptr, &desktop);
  EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("ﾌﾚｰﾑに表示する画像の指定"));
  EXPECT_EQ(dlg.Rows[0].chk->text(), QString::fromUtf8("ﾌﾚｰﾑ１(&A)"));
  EXPECT_EQ(dlg.Rows[7].chk->text(), QString::fromUtf8("ﾌﾚｰﾑ８(&H)"));
  dlg.show();
  EXPECT_TRUE(dlg.Rows[7].chk->isChecked());
  EXPECT_TRUE(dlg.Rows[7].btn->isEnabled());
  // The outer braces list the choosers to answer, the inner ones the files picked in each: one
  // chooser, one file.
  FileDialogAnswerer files({{QString::fromStdString(pic)}});
  dlg.Rows[7].btn->click();
  ASSERT_EQ(files.seen.size(), 1u);
  EXPECT_EQ(files.seen[0].title, QString::fromUtf8("ﾋﾞｯﾄﾏｯﾌﾟﾌｧｲﾙの選択"));
  EXPECT_EQ(files.seen[0].nameFilters, QStringList{QString::fromUtf8("ｲﾒｰｼﾞ ﾌｧｲﾙ(*.bmp,*.jpg) (*.bmp *.jpg)")});
  EXPECT_EQ(dlg.Rows[7].edt->text().toStdString(), pic);
  dlg.btnCancel->click();
  // The chooser changed the edit alone. The frame keeps its old path because OK was not clicked.
  EXPECT_EQ(desktop.GetFrame(7)->ImageFile, "/old/p.bmp");
}

TEST_F(SmallDialogTest, MailEntryCheckOrder) {
  // All four files exist, so the case that names them together is refused for their number and not
  // for a missing one.
  const std::string a = Touch("a.txt"), b = Touch("b.txt"), c3 = Touch("c.txt"), d = Touch("d.txt");
  // Addresses and files are both "+" lists of at most three. An empty or blank part between two
  // addresses is refused, while a "+" at the end is accepted. The file may be left empty, the
  // address may not.
  struct Case {
    std::string addr, file;
    QString answer;
    const char* warning;  // nullptr: accepted
    const char* focus;
  } cases[] = {
      {"", a, "", "メール宛先を指定して下さい", "edtMailAddr"},
      {"  ", a, "", "メール宛先を指定して下さい", "edtMailAddr"},
      {"a@x+b@x+c@x+d@x", a, "", "メール宛先が不正です", "edtMailAddr"},
      {"a@x++b@x", a, "", "メール宛先が不正です", "edtMailAddr"},
      {"a@x+ +b@x", a, "", "メール宛先が不正です", "edtMailAddr"},
      {"a@x", a + "+" + b + "+" + c3 + "+" + d, "", "指定できるファイルは 3つまでです", "edtMailFile"},
      {"a@x", a + "+/x/PRN.txt", "", "このファイル名は指定できません", "edtMailFile"},
      {"a@x", a + "+" + Missing("m.txt"), "btnNo", "%1\nﾌｧｲﾙは存在しません。よろしいですか？", "edtMailFile"},
      {"a@x+b@x+c@x", a + "+" + b + "+" + c3, "", nullptr, nullptr},
      {"a@x+", "", "", nullptr, nullptr},            // one address and a trailing "+"
      {"not an address", "", "", nullptr, nullptr},  // addresses are not checked for form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr + " | " + c.file);
    TKorvNotifyMail entry;
    entry.Address = "old@x";
    entry.MessageFile = "old.txt";
    TfmMailProp dlg(nullptr, &entry);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("ﾒｰﾙ通知情報の設定"));
    dlg.show();
    EXPECT_EQ(dlg.edtMailAddr->text(), "old@x");
    EXPECT_EQ(dlg.edtMailFile->text(), "old.txt");
    dlg.edtMailAddr->setText(QString::fromStdString(c.addr));
    dlg.edtMailFile->setText(QString::fromStdString(c.file));
    BoxAnswerer boxes({c.answer});
    dlg.btnOK->click();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      // Only the missing file case has a %1 in its text, and its path is that of m.txt.
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning).arg(QString::fromStdString(Missing("m.txt"))));
      EXPECT_EQ(FocusName(&dlg), c.focus);
      EXPECT_EQ(entry.Address, "old@x");
      EXPECT_EQ(entry.MessageFile, "old.txt");
    } else {
      // No accepted case here involves a missing file, so OK must close the dialog without showing
      // a box.
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      // The address is stored as typed: "a@x+" keeps its trailing "+".
      EXPECT_EQ(entry.Address, c.addr);
      EXPECT_EQ(entry.MessageFile, c.file);
    }
  }
}

TEST_F(SmallDialogTest, MailEntryFileChooserJoinsWithPlus) {
  const std::string a = Touch("a.txt"), b = Touch("b.txt");
  TKorvNotifyMail entry;
  TfmMailProp dlg(nullptr, &entry);
  dlg.show();
  // One chooser answered with two files. They must arrive in the edit in this order, joined by the
  // same "+" that the check on OK splits at.
  FileDialogAnswerer files({{QString::fromStdString(a), QString::fromStdString(b)}});
  dlg.btnMailFile->click();
  ASSERT_EQ(files.seen.size(), 1u);
  EXPECT_EQ(files.seen[0].title, QString::fromUtf8("電子メールファイルの指定"));
  EXPECT_EQ(dlg.edtMailFile->text().toStdString(), a + "+" + b);
}

}  // namespace
