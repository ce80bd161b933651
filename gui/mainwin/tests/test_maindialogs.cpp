// The main window's dialogs on their own: the service start group, the
// network and mail monitor properties and copies. Check orders as tables
// (message, focus, nothing written), and the registry values and files OK
// writes.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>

#include "MailMonDat.h"
#include "NetMonDat.h"
#include "korv/forms/calmain.h"
#include "korv/mainwin/dialogs.h"
#include "mainwin_test_support.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using namespace mainwintest;

namespace {

class MainDialogs : public MainwinTest {};

TEST_F(MainDialogs, ServiceStartGroupResultTexts) {
  struct Case {
    std::string preset;
    std::function<void(TfmStrtDlg&)> act;
    const char* warning;
    std::string result;
  } cases[] = {
      {"", [](TfmStrtDlg&) {}, nullptr, ",0"},
      {"", [](TfmStrtDlg& d) { d.chkCanData->click(); }, nullptr, ",1"},
      {"", [](TfmStrtDlg& d) { d.chkSpecify->click(); }, "起動するグループを選択して下さい", ""},
      {"",
       [](TfmStrtDlg& d) {
         d.chkSpecify->click();
         d.lvGroup->topLevelItem(1)->setSelected(true);
       },
       nullptr, "005,0"},
      {"001",
       [](TfmStrtDlg& d) {
         EXPECT_TRUE(d.chkSpecify->isChecked());
         EXPECT_TRUE(d.lvGroup->isEnabled());
         EXPECT_TRUE(d.lvGroup->selectedItems().isEmpty());  // found, not selected
         d.lvGroup->topLevelItem(0)->setSelected(true);
         d.chkCanData->click();
       },
       nullptr, "001,1"},
      {"777", [](TfmStrtDlg& d) { EXPECT_TRUE(d.chkDefault->isChecked()); }, nullptr, ",0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result + "/" + c.preset);
    TfmStrtDlg dlg(nullptr);
    dlg.Selection = c.preset;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Korvaneサービスの起動"));
    EXPECT_EQ(dlg.chkDefault->text(), QString::fromUtf8("標準のグループ(001)で起動する"));
    ASSERT_EQ(dlg.lvGroup->topLevelItemCount(), 2);
    EXPECT_EQ(dlg.lvGroup->topLevelItem(1)->text(1), QString::fromUtf8("支店"));
    c.act(dlg);
    EXPECT_NE(dlg.chkDefault->isChecked(), dlg.chkSpecify->isChecked());
    BoxAnswerer boxes;
    dlg.btnOk->click();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning));
      EXPECT_EQ(dlg.focusWidget(), dlg.lvGroup);
      EXPECT_TRUE(dlg.isVisible());
    } else {
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_EQ(dlg.Selection, c.result);
    }
  }
  // Without a default group the caption has nothing between the brackets.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "DefaultGroup"));
  TfmStrtDlg dlg(nullptr);
  dlg.show();
  EXPECT_EQ(dlg.chkDefault->text(), QString::fromUtf8("標準のグループ()で起動する"));
}

TEST_F(MainDialogs, NetworkMonitorPropertiesWriteTheRegistry) {
  // Not the installation's: a site watching through the node manager by
  // its actions, so every option is changed from another one.
  ASSERT_TRUE(korv::test::UseNetMonitorKind(0, 1));
  TKorvNMonGroupList list(TKorvRegDat::GetNetMonDir());
  list.LoadSettings();
  struct Case {
    const char* option;
    const char* interval;
    const char* timeout;
    const char* warning;  // nullptr: accepted
    const char* focus;
  } cases[] = {
      {"optPolling", "0", "99", "監視間隔には 1 - 32767の値を指定して下さい", "edtInterval"},
      {"optPing", "60", "61", "タイムアウトには 1 - 60の値を指定して下さい", "edtTimeOut"},
      {"optPing", "x", "5", "監視間隔には 1 - 32767の値を指定して下さい", "edtInterval"},
      {"optAction", "0", "0", nullptr, nullptr},  // neither is checked for action monitoring
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    TfmNmpDlg dlg(nullptr, &list);
    dlg.show();
    EXPECT_TRUE(dlg.optAction->isChecked());  // NetMonType 0, NetMonAction 1
    EXPECT_FALSE(dlg.edtInterval->isEnabled());
    EXPECT_EQ(dlg.edtInterval->text(), "180");
    EXPECT_TRUE(dlg.btnCalSet->isEnabled() && dlg.btnSchSet->isEnabled());  // enabled at open
    dlg.findChild<QRadioButton*>(c.option)->click();
    dlg.edtInterval->setText(c.interval);
    dlg.edtTimeOut->setText(c.timeout);
    BoxAnswerer boxes;
    dlg.btnOk->click();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning));
      EXPECT_EQ(dlg.focusWidget()->objectName(), c.focus);
      EXPECT_EQ(RegDword("\\Setting\\NetMon", "NetMonIvalTime"), 180);
    } else {
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
  }
  // PING with a new interval and time-out, the map DLL folder, own calendar.
  OnShow editor("TfmCalMain", [](QWidget* w) { static_cast<TfmCalMain*>(w)->btnOK->click(); });
  TfmNmpDlg dlg(nullptr, &list);
  dlg.show();
  dlg.optPing->click();
  EXPECT_FALSE(dlg.edtOVWPath->isEnabled());
  dlg.edtInterval->setText("60");
  dlg.edtTimeOut->setText("5");
  dlg.edtOVWPath->setText("/opt/ovw");
  dlg.optCal->click();
  dlg.btnCalSet->click();
  dlg.btnOk->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(RegDword("\\Setting\\NetMon", "NetMonType"), 1);
  EXPECT_EQ(RegDword("\\Setting\\NetMon", "NetMonAction"), 0);
  EXPECT_EQ(RegDword("\\Setting\\NetMon", "NetMonIvalTime"), 60);
  EXPECT_EQ(RegDword("\\Setting\\NetMon", "NetMonTimeOut"), 5);
  EXPECT_EQ(RegString("\\Setting\\NetMon", "NetMonOVW_DLLpath"), "/opt/ovw");
  EXPECT_EQ(RegDword("\\Setting\\NetMon", "NetMonCalType"), 1);
  EXPECT_EQ(RegDword("\\Setting\\NetMon", "NetMonSchType"), 0);
  // The common calendar from the calendar template.
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "lib" / "NetMon" / "calnet.000"),
            korv::test::ReadFileBytes(CalDir() / "calgrp.000"));
  EXPECT_FALSE(fs::exists(Install() / "lib" / "NetMon" / "schnet.000"));
}

TEST_F(MainDialogs, NetworkMonitorCopy) {
  // Not the installation's: a site watching through the node manager, whose
  // groups are in netmon_o.dat.
  ASSERT_TRUE(korv::test::UseNetMonitorKind(0, 1));
  const fs::path file = Install() / "lib" / "NetMon" / "netmon_o.dat";
  struct Case {
    const char* name;
    QString answer;
    const char* warning;
  } cases[] = {{"", "", "名称が不正です"},
               {"   ", "", "名称が不正です"},
               {"a b", "", "名称が不正です"},
               {"a/b", "", "名称が不正です"},
               {"ルータ", "btnNo", "ルータ はすでに存在します。\n上書きしてよろしいですか?"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = korv::test::ReadFileBytes(file);
    TfmCopyNMon dlg(nullptr);
    dlg.SourceName = "サーバ群";
    dlg.show();
    EXPECT_EQ(dlg.edtSource->text(), QString::fromUtf8("サーバ群"));
    EXPECT_EQ(dlg.edtDest->maxLength(), 20);
    dlg.edtDest->setText(QString::fromUtf8(c.name));
    BoxAnswerer boxes({c.answer});
    dlg.btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(korv::test::ReadFileBytes(file), before);
  }
  TfmCopyNMon dlg(nullptr);
  dlg.SourceName = "サーバ群";
  dlg.show();
  dlg.edtDest->setText(QString::fromUtf8("  支店サーバ "));
  dlg.btnOk->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  TKorvNMonGroupList list(TKorvRegDat::GetNetMonDir());
  list.LoadSettings();
  ASSERT_NE(list.FindById("支店サーバ"), nullptr);
  EXPECT_EQ(list.FindById("支店サーバ")->Comment, "本社サーバ");
  EXPECT_EQ(list.Count(), 3);
}

TEST_F(MainDialogs, MailMonitorPropertiesAskBeforeANewPassword) {
  TKorvMailMonList list(TKorvRegDat::GetMailChkDir());
  struct Case {
    const char* before;
    const char* typed;
    QString answer;
    const char* w;  // the word of the question; nullptr: no question
    bool saved;
  } cases[] = {
      {"", "secret", "btnNo", "設定", false},
      {"", "secret", "btnYes", "設定", true},
      {"secret", "SECRET", "", nullptr, true},  // other letter case: no question
      {"secret", "other", "btnYes", "変更", true},
      {"secret", "", "", nullptr, true},  // cleared: no question
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    {
      TKorvMailMonList setup(TKorvRegDat::GetMailChkDir());
      setup.Password = TKorvCrypt().Encode(c.before);
      setup.SaveSettings();
    }
    TfmMailPropDlg dlg(nullptr, &list);
    dlg.show();
    EXPECT_EQ(dlg.edtPass->text(), QString::fromUtf8(c.before));
    EXPECT_TRUE(dlg.optSaveRecvFile->isChecked());
    EXPECT_FALSE(dlg.edtSaveFileExt->isEnabled());
    dlg.edtPass->setText(QString::fromUtf8(c.typed));
    BoxAnswerer boxes({c.answer});
    dlg.btnOk->click();
    if (c.w) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      const QString w = QString::fromUtf8(c.w);
      EXPECT_EQ(boxes.seen[0].text,
                QString::fromUtf8("パスワードが") + w +
                    QString::fromUtf8("されました。\nPOP3監視をご使用の場合、パスワードの異なるメール受信時は"
                                      "通知は行わず削除します\nメールの保存設定を行っておくことをお勧めします\n\n"
                                      "パスワード") +
                    w + QString::fromUtf8("を有効にしますか？"));
      EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
    TKorvMailMonList read(TKorvRegDat::GetMailChkDir());
    read.LoadSettings();
    EXPECT_EQ(TKorvCrypt().Decode(read.Password), c.saved ? c.typed : c.before);
    if (!c.saved) {
      EXPECT_EQ(dlg.focusWidget(), dlg.edtPass);
    }
  }
  // Collected logs need an extension; the values land in both keys.
  TfmMailPropDlg dlg(nullptr, &list);
  dlg.show();
  dlg.optSaveRecvLog->click();
  EXPECT_TRUE(dlg.edtSaveFileExt->isEnabled());
  dlg.edtSaveFileExt->setText("  ");
  {
    BoxAnswerer boxes;
    dlg.btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("ファイル拡張子を指定してください"));
    EXPECT_EQ(dlg.focusWidget(), dlg.edtSaveFileExt);
  }
  dlg.edtSaveFileExt->setText("txt");
  dlg.optSaveIntMonth->click();
  dlg.chkNoSaveHeader->click();
  dlg.optNoSaveSend->click();
  dlg.edtCmdPass->setText("cmd");
  dlg.btnOk->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(RegDword("\\Mail\\Setting", "SaveSendMail"), 2);
  EXPECT_EQ(RegDword("\\Mail\\Setting", "SaveRecvMail"), 3);
  EXPECT_EQ(RegDword("\\Mail\\Setting", "SaveMailInterval"), 1);
  EXPECT_EQ(RegDword("\\Mail\\Setting", "NoSaveMAilHeader"), 1);
  EXPECT_EQ(RegString("\\Mail\\Setting", "SaveMailExtention"), "txt");
  EXPECT_EQ(TKorvCrypt().Decode(RegString("\\Setting\\MailChk", "CmdPassword")), "cmd");
  EXPECT_NE(RegString("\\Setting\\MailChk", "CmdPassword"), "cmd");  // never in the clear
}

TEST_F(MainDialogs, MailAccountCopyChecks) {
  const std::string popKey = AddMailAccount("監視1", 1, "a@x", "pop", "pw");
  AddMailAccount("監視2", 0, "b@x");
  const fs::path folder = Install() / "lib" / "mailchk";
  auto files = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = files();
  struct Case {
    std::string dest, address, pop3, password;
    QString answer;
    const char* warning;
    const char* focus;
  } cases[] = {
      {"", "c@x", "p2", "x", "", "アカウント名が不正です", "edtDest"},
      {"a_b", "c@x", "p2", "x", "",
       "アカウント名に以下の文字は指定できません。\n\" \\ / : ; * ? [ ] = < > | ! ' $ % & , _ 空白", "edtDest"},
      {"a b", "c@x", "p2", "x", "",
       "アカウント名に以下の文字は指定できません。\n\" \\ / : ; * ? [ ] = < > | ! ' $ % & , _ 空白", "edtDest"},
      {"新", "  ", "p2", "x", "", "ﾒｰﾙｱﾄﾞﾚｽを指定してください", "edtMailAddr"},
      {"新", "*@x", "p2", "x", "", "メールアドレスの指定が不正です", "edtMailAddr"},
      {"新", "A@X", "p2", "x", "", "指定したﾒｰﾙｱﾄﾞﾚｽはすでに監視されています", "edtMailAddr"},
      {"新", "c@x", "", "x", "", "POP3ｱｶｳﾝﾄを指定してください", "edtPOP3Account"},
      {"新", "c@x", "p2", "", "", "ﾊﾟｽﾜｰﾄﾞを指定してください", "edtPassword"},
      {"新", "c@x", "POP", "pw", "", "指定したアカウント名・パスワードはすでに監視されています", "edtPOP3Account"},
      {"監視2", "c@x", "p2", "x", "btnNo", "監視2 はすでに存在します。\n上書きしてよろしいですか?", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest + "/" + c.address);
    TfmCopyMlMon dlg(nullptr);
    dlg.SourceType = 1;
    dlg.SourceAddress = "a@x";
    dlg.SourceAccount = "監視1";
    dlg.show();
    EXPECT_EQ(dlg.lbMonValue->text(), QString::fromUtf8("POP3監視"));
    EXPECT_FALSE(dlg.edtPOP3Account->isHidden());
    dlg.edtDest->setText(QString::fromStdString(c.dest));
    dlg.edtMailAddr->setText(QString::fromStdString(c.address));
    dlg.edtPOP3Account->setText(QString::fromStdString(c.pop3));
    dlg.edtPassword->setText(QString::fromStdString(c.password));
    BoxAnswerer boxes({c.answer});
    dlg.btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning));
    if (c.focus) {
      EXPECT_EQ(dlg.focusWidget()->objectName(), c.focus);
    }
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(files(), before);
  }
  // A POP3 copy: a new account file with its own address and login.
  TfmCopyMlMon dlg(nullptr);
  dlg.SourceType = 1;
  dlg.SourceAddress = "a@x";
  dlg.SourceAccount = "監視1";
  dlg.show();
  dlg.edtDest->setText(QString::fromUtf8(" 監視3 "));
  dlg.edtMailAddr->setText("@example.com");
  dlg.edtPOP3Account->setText(" pop3 ");
  dlg.edtPassword->setText("pw3");
  dlg.btnOk->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  TKorvMailMonList list(folder.string());
  list.Load();
  TKorvMailMonView* copy = list.FindByName("監視3");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->FileKey, popKey);
  EXPECT_EQ(copy->MonitorType, 1);
  EXPECT_EQ(copy->MailAddress, "@example.com");
  EXPECT_EQ(copy->POP3AccountName, "pop3");
  EXPECT_EQ(TKorvCrypt().Decode(copy->Password), "pw3");
  TKorvMemIniFile ini(copy->FilePath);
  EXPECT_EQ(ini.ReadString("Own", "MailAddress", ""), "*@example.com");  // the pattern form

  // A real-time copy over an existing account replaces it.
  TfmCopyMlMon rt(nullptr);
  rt.SourceType = 0;
  rt.SourceAddress = "b@x";
  rt.SourceAccount = "監視2";
  rt.show();
  EXPECT_EQ(rt.lbMonValue->text(), QString::fromUtf8("ﾘｱﾙﾀｲﾑ監視"));
  EXPECT_TRUE(rt.edtPOP3Account->isHidden());
  EXPECT_EQ(rt.edtMailAddr->text(), "b@x");
  rt.edtDest->setText(QString::fromUtf8("監視3"));
  BoxAnswerer boxes({"btnYes"});
  rt.btnOk->click();
  ASSERT_EQ(rt.result(), QDialog::Accepted);
  TKorvMailMonList after(folder.string());
  after.Load();
  ASSERT_NE(after.FindByName("監視3"), nullptr);
  EXPECT_EQ(after.FindByName("監視3")->MonitorType, 0);
  EXPECT_EQ(after.Count(), 3);
}

TEST(MailAddressPattern, Forms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"@example.com", "*@example.com"}, {"user@", "user@*"}, {"@", "*@*"},      {"*", "*@*"},
               {"a", "a"},                        {"", ""},           {"u@x.jp", "u@x.jp"}};
  for (const Case& c : cases) EXPECT_EQ(MailAddressToPattern(c.in), c.out) << c.in;
  EXPECT_TRUE(IsValidAccountName("監視"));
  for (const char* bad : {"a\"", "a\\", "a/", "a b", "a:", "a;", "a*", "a?", "a[", "a]", "a=", "a<", "a>", "a|", "a!",
                          "a'", "a$", "a%", "a&", "a,", "a_"})
    EXPECT_FALSE(IsValidAccountName(bad)) << bad;
}

}  // namespace
