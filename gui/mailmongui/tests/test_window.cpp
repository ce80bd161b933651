// The account window, the filter dialog and the condition dialog driven as a
// person would, on an installation made by korvinit.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QMessageBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <set>

#include "MailMonRules.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/forms/calmain.h"
#include "korv/mondlg/checkpass.h"
#include "korv/mondlg/delnetuser.h"
#include "korv/mondlg/pop3serv.h"
#include "korv/mondlg/userlist.h"
#include "korv/forms/dialogs.h"
#include "korv/mailmongui/mailmongui.h"
#include "mailmongui_test_support.h"

using namespace mailmongtest;
using formstest::BoxAnswerer;

namespace {

// Drives the real dialogs and then compares either the rule object they edited or the files they
// wrote. Open makes a window on the installation, AddFilter goes through the nested dialogs, and
// OnlyAccountFile finds what OK saved. Handlers for a modal dialog are registered before the click
// that opens it, because that click returns only when the dialog has closed.
class Window : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    // The rule code reports through a global hook; sending it to a message box makes its warnings
    // visible to BoxAnswerer.
    KorvMailMonWarning = [](const std::string& t) { ShowWarningMessage(QString::fromStdString(t)); };
  }
  // Without arguments the window opens for a new account; with a key it loads that account. The
  // caller owns the window.
  std::unique_ptr<TfmMailMonMain> Open(const std::vector<std::string>& args = {}) {
    auto w = std::make_unique<TfmMailMonMain>();
    EXPECT_TRUE(w->FormCreate(args));
    w->show();
    return w;
  }
  // Adds a filter through the dialog: name, conditions (each set in the
  // condition dialog by fill), OK.
  static void AddFilter(TfmMailMonMain& w, const QString& name,
                        const std::vector<std::function<void(TfmConditionDlg*)>>& conditions) {
    // The name and the conditions are captured by value, so the handler does not depend on the
    // lifetime of the arguments.
    OnNextModal<TfmFilterDlg>([name, conditions](TfmFilterDlg* f) {
      f->edtFilterName->setText(name);
      for (const auto& fill : conditions) {
        // One handler is registered per condition, directly before its click, so that the dialogs
        // and the fill functions pair up in order.
        OnNextModal<TfmConditionDlg>([fill](TfmConditionDlg* c) {
          fill(c);
          c->btnOK->click();
        });
        f->btnAddCondition->click();
      }
      f->btnOK->click();
    });
    w.btnFilterAdd->click();
  }
  // Returns the bytes of the first account file found and puts its key into key; with no account
  // file it returns an empty string and leaves key alone. Callers use it where the directory holds
  // a single account, because the order of a directory listing is not defined.
  static std::string OnlyAccountFile(const fs::path& dir, std::string* key) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      // An account file name has 11 characters: in MAL0042.dat the prefix takes 3, the key 4 and
      // the extension 4. Schedule files such as MAL0042_R0001.sch are longer and do not match.
      if (n.size() == 11 && n.rfind("MAL", 0) == 0 && n.substr(7) == ".dat") {
        *key = n.substr(3, 4);
        return korv::test::ReadFileBytes(e.path());
      }
    }
    return {};
  }
};

// Chooses an entry as a user would. setCurrentIndex alone does not emit activated, so handlers
// connected to that signal would not run and the fields depending on the choice would keep their
// old state.
void Pick(QComboBox* c, int index) {
  c->setCurrentIndex(index);
  emit c->activated(index);
}

TEST_F(Window, NewRealTimeAccountWithFiltersWritesOnlyItsFile) {
  // Taken before the window opens, so that the comparison at the end shows every file the whole
  // session touched.
  const auto before = Snapshot();
  auto w = Open();
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("メール監視 - 新規"));
  EXPECT_FALSE(w->edtMlMonID->isReadOnly());
  EXPECT_FALSE(w->grpMailServ->isEnabled()) << "real-time monitoring needs no server";
  w->edtMlMonID->setText("alarms");
  w->edtComment->setText(QString::fromUtf8("障害通知の受付"));
  w->edtPop3MailAddr->setText("@example.test");
  // Leaving the general page runs its checks, so the name and the address have to be filled in
  // before the filter page can be reached.
  w->pcMain->setCurrentWidget(w->tabFilter);
  ASSERT_EQ(w->pcMain->currentWidget(), w->tabFilter);
  AddFilter(*w, QString::fromUtf8("ディスク警告"),
            {[](TfmConditionDlg* c) {
               c->edtFilterString->setText("disk full, C:");
               c->cbxCondition->setCurrentIndex(2);
               c->chkCharCaseNoCheck->setChecked(true);
             },
             [](TfmConditionDlg* c) {
               // The order matters: the target comes first, and the click on the numeric box
               // replaces the list of comparison methods, so the method is chosen after it. An
               // index set earlier would refer to the old list.
               Pick(c->cbxTarget, 10);
               c->edtFieldName->setText("Level");
               c->chkStrForNumeric->click();
               c->cbxCondition->setCurrentIndex(2);
               c->edtFilterString->setText("12.5");
             }});
  AddFilter(*w, "importance", {[](TfmConditionDlg* c) {
              Pick(c->cbxTarget, 7);
              c->cbxPriority->setCurrentIndex(1);
            }});
  ASSERT_EQ(w->lvFilter->topLevelItemCount(), 2);
  // Unticking the row keeps the filter but stores it as not in use, so the fixture covers both
  // states.
  w->lvFilter->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  w->btnOK->click();
  std::string key;
  const std::string bytes = OnlyAccountFile(MailChk(), &key);
  ASSERT_FALSE(bytes.empty());
  EXPECT_NE(key, "9999");
  // The key differs from run to run, so the bytes are normalized with it before they are compared
  // with the fixture.
  EXPECT_EQ(Normalized(bytes, key), Fixture("realtime.dat", Normalized(bytes, key)));
  // The account has neither calendar nor schedule, so exactly one new file is expected.
  EXPECT_EQ(Changed(before, Snapshot()), std::vector<std::string>{"MAL" + key + ".dat"});
}

TEST_F(Window, Pop3AccountWithCalendarScheduleAndPassword) {
  auto w = Open();
  w->edtMlMonID->setText("pop-watch");
  w->edtPop3MailAddr->setText("ops@example.test");
  w->optRecvMail->click();
  EXPECT_TRUE(w->grpMailServ->isEnabled());
  EXPECT_TRUE(w->chkUseAPOP->isEnabled());
  EXPECT_FALSE(w->chkVerifyServerCert->isEnabled());
  w->edtServName->setText("mail.example.test");
  w->edtAccount->setText("ops");
  w->edtPassword->setText("Pop3-pässwort");
  Pick(w->cbxPop3MonInterval, 1);
  w->edtPop3MonInterval->setText("6");
  // The first click switches deletion off and greys the number of days; the second switches it on
  // again before the value is set.
  w->chkDelMail->click();
  EXPECT_FALSE(w->pnlDelMailDay->isEnabled());
  w->chkDelMail->click();
  EXPECT_TRUE(w->pnlDelMailDay->isEnabled());
  w->edtDelMailDay->setValue(7);
  // APOP and the certificate check exclude each other by protocol: with entry 2 the first is
  // greyed and the second becomes available, the reverse of the state checked above.
  Pick(w->cbxProtocol, 2);
  EXPECT_FALSE(w->chkUseAPOP->isEnabled());
  EXPECT_TRUE(w->chkVerifyServerCert->isEnabled());
  w->optMlMonSch->click();
  EXPECT_TRUE(w->btnMlMonSch->isEnabled());
  // Collects any box that appears while the schedule and the calendar are open. None is expected,
  // and an uncollected modal box would stop the test.
  BoxAnswerer unexpected;
  OnNextModal<TfmMonSchDlg>([](TfmMonSchDlg* d) { d->accept(); });
  w->btnMlMonSch->click();
  // The calendar is chosen last, yet both files are expected below: the schedule accepted earlier
  // is still saved.
  w->optMlMonCal->click();
  OnNextModal<TfmCalMain>([](TfmCalMain* d) { d->accept(); });
  w->btnMlMonCal->click();
  EXPECT_TRUE(unexpected.seen.empty()) << unexpected.seen[0].text.toStdString();
  w->btnOK->click();
  std::string key;
  const std::string bytes = OnlyAccountFile(MailChk(), &key);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(Normalized(bytes, key), Fixture("pop3.dat", Normalized(bytes, key)));
  EXPECT_TRUE(fs::exists(MailChk() / ("MAL" + key + ".cal")));
  EXPECT_TRUE(fs::exists(MailChk() / ("MAL" + key + ".sch")));
  // The password is on disk only enciphered.
  EXPECT_EQ(bytes.find(korv::codec::TextToCp932("Pop3-pässwort")), std::string::npos);
  // Reading the file back and decoding the field shows that the password survives the way to disk
  // and back.
  TKorvMailMonItem back;
  back.LoadFromFile((MailChk() / ("MAL" + key + ".dat")).string());
  EXPECT_EQ(TKorvCrypt().Decode(back.Password), "Pop3-pässwort");
}

TEST_F(Window, FixtureAccountLoadsCopiedFilterGetsNewScheduleFiles) {
  for (const char* f : {"MAL0042.dat", "MAL0042.cal", "MAL0042.sch", "MAL0042_R0001.sch", "MAL0042_F0002.sch"})
    fs::copy_file(kClasslibData / f, MailChk() / f);
  // The account is also loaded directly from the file, and these values serve as the expectation.
  // The test then follows the fixture and does not repeat its contents.
  TKorvMailMonItem stored;
  stored.LoadFromFile((MailChk() / "MAL0042.dat").string());
  auto w = Open({"0042"});
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("メール監視 - ") + QString::fromStdString(stored.Account));
  // The name of a stored account cannot be edited, whereas a new account leaves the field
  // writable.
  EXPECT_TRUE(w->edtMlMonID->isReadOnly());
  EXPECT_EQ(w->edtMlMonID->text().toStdString(), stored.Account);
  EXPECT_EQ(w->edtComment->text().toStdString(), stored.Comment);
  EXPECT_EQ(w->edtServName->text().toStdString(), stored.POP3address);
  EXPECT_EQ(w->edtPassword->text().toStdString(), TKorvCrypt().Decode(stored.Password));
  EXPECT_EQ(w->optRecvMail->isChecked(), stored.MonitorType == 1);
  ASSERT_EQ(w->lvFilter->topLevelItemCount(), stored.Count());
  for (int i = 0; i < stored.Count(); ++i) {
    EXPECT_EQ(w->lvFilter->topLevelItem(i)->text(0).toStdString(), stored.Get(i)->FilterComment);
    EXPECT_EQ(w->lvFilter->topLevelItem(i)->checkState(0) == Qt::Checked, stored.Get(i)->UseFilter);
  }
  // Every condition shows in the filter dialog; Cancel leaves it alone.
  w->lvFilter->topLevelItem(0)->setSelected(true);
  int rows = -1;
  OnNextModal<TfmFilterDlg>([&](TfmFilterDlg* f) {
    rows = f->lvConditionList->topLevelItemCount();
    f->btnCancel->click();
  });
  w->btnFilterProp->click();
  // Conditions may be null in a filter without any, which counts as 0 rows in the dialog.
  EXPECT_EQ(rows, stored.Get(0)->Conditions ? stored.Get(0)->Conditions->Count() : 0);

  // The copy of the filter with both schedules.
  int withSchedules = -1;
  for (int i = 0; i < stored.Count(); ++i)
    if (stored.Get(i)->RetSchedule && stored.Get(i)->FwSchedule) withSchedules = i;
  ASSERT_GE(withSchedules, 0);
  // The copy acts on the selected row, and row 0 is still selected from the check above.
  w->lvFilter->clearSelection();
  w->lvFilter->topLevelItem(withSchedules)->setSelected(true);
  w->menuFilterCopy->trigger();
  const int n = w->lvFilter->topLevelItemCount();
  EXPECT_EQ(w->lvFilter->topLevelItem(n - 1)->text(0),
            QString::fromUtf8("ｺﾋﾟｰ : ") + w->lvFilter->topLevelItem(withSchedules)->text(0));
  w->btnOK->click();
  TKorvMailMonItem saved;
  saved.LoadFromFile((MailChk() / "MAL0042.dat").string());
  ASSERT_EQ(saved.Count(), stored.Count() + 1);
  // The original must keep its file names while the copy gets new ones. With a shared file, a
  // change to the schedule of one filter would also change the other.
  EXPECT_EQ(saved.Get(withSchedules)->MailRetSchFile, stored.Get(withSchedules)->MailRetSchFile);
  EXPECT_EQ(saved.Get(withSchedules)->MailFwSchFile, stored.Get(withSchedules)->MailFwSchFile);
  const TKorvMlMonFilter* copy = saved.Get(saved.Count() - 1);
  EXPECT_NE(copy->MailRetSchFile, stored.Get(withSchedules)->MailRetSchFile);
  EXPECT_NE(copy->MailFwSchFile, stored.Get(withSchedules)->MailFwSchFile);
  // The names are made of the account key, a letter for the kind (R for the reply, F for the
  // forward) and four digits.
  EXPECT_TRUE(std::regex_match(copy->MailRetSchFile, std::regex("MAL0042_R[0-9]{4}\\.sch")));
  EXPECT_TRUE(fs::exists(MailChk() / copy->MailRetSchFile));
  // Giving the copy its own files must not remove those of the original.
  EXPECT_TRUE(fs::exists(MailChk() / stored.Get(withSchedules)->MailRetSchFile));
}

TEST_F(Window, GeneralPageChecksWarnFocusAndWriteNothing) {
  struct Case {
    const char* message;
    std::function<void(TfmMailMonMain&)> fill;
    std::function<QWidget*(TfmMailMonMain&)> focus;
  };
  // Fills in a complete POP3 account that passes every check. Each case then spoils one thing, so
  // the box that appears belongs to that change alone.
  auto base = [](TfmMailMonMain& w) {
    w.edtMlMonID->setText("acc");
    w.edtPop3MailAddr->setText("a@example.test");
    w.optRecvMail->click();
    w.edtServName->setText("mail.example.test");
    w.edtAccount->setText("a");
    w.edtPassword->setText("pw");
  };
  const std::vector<Case> cases = {
      {"アカウント名を指定して下さい", [](TfmMailMonMain& w) { w.edtMlMonID->setText("  "); },
       [](TfmMailMonMain& w) { return w.edtMlMonID; }},
      {"アカウント名に以下の文字は指定できません。\n\" \\ / : ; * ? [ ] = < > | ! ' $ % & , _ 空白",
       [](TfmMailMonMain& w) { w.edtMlMonID->setText("a_b"); }, [](TfmMailMonMain& w) { return w.edtMlMonID; }},
      {"メールアドレスを指定して下さい", [](TfmMailMonMain& w) { w.edtPop3MailAddr->clear(); },
       [](TfmMailMonMain& w) { return w.edtPop3MailAddr; }},
      {"メールアドレスの指定が不正です", [](TfmMailMonMain& w) { w.edtPop3MailAddr->setText("*@example.test"); },
       [](TfmMailMonMain& w) { return w.edtPop3MailAddr; }},
      {"監視間隔に 1 - 120 の値を指定してください", [](TfmMailMonMain& w) { w.edtPop3MonInterval->setText("121"); },
       [](TfmMailMonMain& w) { return w.edtPop3MonInterval; }},
      {"監視間隔に 10 - 3600 の値を指定してください",
       [](TfmMailMonMain& w) {
         // The unit is chosen first because its handler can change the number. The value 9 lies
         // just below the lower limit of 10 for this unit, as 121 lies just above 120 for the
         // default one.
         Pick(w.cbxPop3MonInterval, 2);
         w.edtPop3MonInterval->setText("9");
       },
       [](TfmMailMonMain& w) { return w.edtPop3MonInterval; }},
      {"POP3ｻｰﾊﾞを指定してください", [](TfmMailMonMain& w) { w.edtServName->clear(); },
       [](TfmMailMonMain& w) { return w.edtServName; }},
      {"POP3ﾎﾟｰﾄ番号には数字を指定してください", [](TfmMailMonMain& w) { w.edtPort->setText("11O"); },
       [](TfmMailMonMain& w) { return w.edtPort; }},
      {"POP3ﾎﾟｰﾄ番号を指定してください", [](TfmMailMonMain& w) { w.edtPort->clear(); },
       [](TfmMailMonMain& w) { return w.edtPort; }},
      {"POP3ｱｶｳﾝﾄを指定してください", [](TfmMailMonMain& w) { w.edtAccount->clear(); },
       [](TfmMailMonMain& w) { return w.edtAccount; }},
      {"ﾊﾟｽﾜｰﾄﾞを指定してください", [](TfmMailMonMain& w) { w.edtPassword->clear(); },
       [](TfmMailMonMain& w) { return w.edtPassword; }},
      {"Exchangeクライアント資格情報を設定してください", [](TfmMailMonMain& w) { Pick(w.cbxAuthMech, 1); },
       [](TfmMailMonMain& w) { return w.btnExchangeSetting; }},
  };
  const auto before = Snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto w = Open();
    QApplication::setActiveWindow(w.get());
    base(*w);
    c.fill(*w);
    BoxAnswerer boxes;
    w->btnOK->click();
    // Exactly one box: checking stops at the first problem, and the focus goes to the field that
    // caused it.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), c.message);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(w->focusWidget(), c.focus(*w));
    EXPECT_TRUE(w->isVisible());
    // The same check keeps the filter page closed.
    BoxAnswerer again;
    // Changing the page runs the same checks, and on a failure the tab control returns to the
    // general page. The second BoxAnswerer is there to take the box this raises.
    w->pcMain->setCurrentWidget(w->tabFilter);
    EXPECT_EQ(w->pcMain->currentWidget(), w->tabGeneral);
  }
  // Real-time monitoring takes a pattern with '*' and checks no server.
  auto w = Open();
  w->edtMlMonID->setText("rt");
  w->edtPop3MailAddr->setText("*");
  w->btnOK->click();
  EXPECT_FALSE(w->isVisible());
  auto after = Snapshot();
  // The comparison goes back to the state before all the refused cases, so the one changed file
  // also shows that none of them wrote anything.
  EXPECT_EQ(Changed(before, after).size(), 1u);
}

TEST_F(Window, CancelWritesNothingAndTheProtocolRulesHold) {
  const auto before = Snapshot();
  auto w = Open();
  w->edtMlMonID->setText("x");
  w->edtPop3MailAddr->setText("x@example.test");
  w->optRecvMail->click();
  w->chkUseAPOP->setChecked(true);
  // With protocol 1 the APOP choice is not merely greyed but also cleared, so a value that no
  // longer applies cannot be saved. The certificate check is treated the same way on the return to
  // protocol 0.
  Pick(w->cbxProtocol, 1);
  EXPECT_FALSE(w->chkUseAPOP->isChecked());
  EXPECT_FALSE(w->chkUseAPOP->isEnabled());
  w->chkVerifyServerCert->setChecked(true);
  Pick(w->cbxProtocol, 0);
  EXPECT_FALSE(w->chkVerifyServerCert->isChecked());
  EXPECT_FALSE(w->chkVerifyServerCert->isEnabled());
  w->edtPop3MonInterval->setText("60");
  // A number too large for the new unit is cut to its maximum: 60 fits the first unit, which
  // allows 1 to 120, and becomes 24 here.
  Pick(w->cbxPop3MonInterval, 1);
  EXPECT_EQ(w->edtPop3MonInterval->text(), "24");
  // With this mechanism the password field is greyed and the button for the Exchange credentials
  // takes its place.
  Pick(w->cbxAuthMech, 1);
  EXPECT_FALSE(w->edtPassword->isEnabled());
  EXPECT_TRUE(w->btnExchangeSetting->isEnabled());
  // Even an accepted filter lives only in the window's copy of the account until OK, so Cancel has
  // to leave the disk untouched.
  AddFilter(*w, "f", {[](TfmConditionDlg* c) { c->edtFilterString->setText("x"); }});
  w->btnCancel->click();
  EXPECT_TRUE(Changed(before, Snapshot()).empty());
}

TEST_F(Window, ConditionDialogRulesAndNumbers) {
  TKorvMlMonCondition cond;
  {
    TfmConditionDlg d(nullptr, &cond);
    d.show();
    Pick(d.cbxTarget, 4);
    EXPECT_TRUE(d.chkCharCaseNoCheck->isChecked()) << "To headers ignore case";
    Pick(d.cbxTarget, 10);
    d.chkStrForNumeric->click();
    // Numeric comparison offers 4 methods and text comparison 8, so toggling the box rebuilds the
    // list. Case is meaningless for numbers, and its box is greyed meanwhile.
    ASSERT_EQ(d.cbxCondition->count(), 4);
    EXPECT_EQ(d.cbxCondition->currentText(), QString::fromUtf8("一致する"));
    EXPECT_FALSE(d.chkCharCaseNoCheck->isEnabled());
    d.chkStrForNumeric->click();
    EXPECT_EQ(d.cbxCondition->count(), 8);
    EXPECT_TRUE(d.chkCharCaseNoCheck->isEnabled());
  }
  // The limits are those of a signed 32-bit integer counted in thousandths: 2147483648 / 1000
  // gives 2147483.648. So 1.2345 fails with its fourth decimal. Method 0 takes a list such as
  // 1;2;3.5, while method 2 refuses 1;2. A semicolon at the end and full-width digits are refused
  // too.
  struct Case {
    int target;
    bool numeric;
    int method;
    const char* field;
    const char* text;
    const char* message;  // empty: accepted
  } cases[] = {
      {0, false, 2, "", "  ", "ﾌｨﾙﾀﾘﾝｸﾞ文字列を指定してください"},
      {7, false, 0, "", "", ""},
      {10, false, 0, " ", "x", "ﾌｨｰﾙﾄﾞ名を指定してください"},
      {10, false, 0, "a:b", "x", "ﾌｨｰﾙﾄﾞ名には:(コロン)および~(チルダ)は使用できません"},
      {10, false, 0, "a~b", "x", "ﾌｨｰﾙﾄﾞ名には:(コロン)および~(チルダ)は使用できません"},
      {10, true, 2, "Lv", "1;2", "-2147483.648から2147483.647までの数値を半角で指定してください"},
      {10, true, 0, "Lv", "1;2;3.5", ""},
      {10, true, 0, "Lv", "1;2;", "-2147483.648から2147483.647までの数値を半角で指定してください"},
      {10, true, 0, "Lv", "1.2345", "-2147483.648から2147483.647までの数値を半角で指定してください"},
      {10, true, 3, "Lv", "-2147483.648", ""},
      {10, true, 0, "Lv", "\"1\" 2", ""},
      {10, true, 0, "Lv", "１２", "-2147483.648から2147483.647までの数値を半角で指定してください"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "|" + c.text);
    TKorvMlMonCondition cc;
    TfmConditionDlg d(nullptr, &cc);
    d.show();
    QApplication::setActiveWindow(&d);
    // Target, numeric box and method are set in this order because each can change what the next
    // one offers.
    Pick(d.cbxTarget, c.target);
    if (c.numeric) d.chkStrForNumeric->click();
    d.cbxCondition->setCurrentIndex(c.method);
    d.edtFieldName->setText(QString::fromUtf8(c.field));
    d.edtFilterString->setText(QString::fromUtf8(c.text));
    BoxAnswerer boxes;
    d.btnOKClick();
    if (*c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text.toStdString(), c.message);
      // A refused OK leaves the dialog open with its result still 0, and the condition object
      // keeps its initial values.
      EXPECT_EQ(d.result(), 0);
      EXPECT_EQ(cc.FilterString, "") << "nothing stored";
    } else {
      EXPECT_EQ(d.result(), QDialog::Accepted);
      EXPECT_EQ(cc.Target, c.target);
      EXPECT_EQ(cc.FilterString, c.text);
      EXPECT_EQ(cc.StrForNumeric, c.numeric);
    }
  }
  // A stored numeric condition with method 3 opens on "以下である"; a
  // change to the subject keeps the numeric flag and the field name.
  TKorvMlMonCondition stored;
  // The condition is prepared directly, without the dialog, to see how stored values are shown.
  // Changing the target hides the numeric box and the field name but does not reset them, so
  // returning to the old target later finds them again.
  stored.Target = 10;
  stored.StrForNumeric = true;
  stored.Condition = 3;
  stored.FieldName = "Lv";
  stored.FilterString = "5";
  TfmConditionDlg d(nullptr, &stored);
  d.show();
  EXPECT_EQ(d.cbxCondition->currentText(), QString::fromUtf8("以下である"));
  Pick(d.cbxTarget, 0);
  d.btnOKClick();
  EXPECT_EQ(stored.Target, 0);
  EXPECT_TRUE(stored.StrForNumeric);
  EXPECT_EQ(stored.FieldName, "Lv");
}

TEST_F(Window, FilterDialogDefaultModeAndPop3Deletion) {
  // This is shared by the whole process and read by the filter dialog. It has to be set before the
  // dialog is built and put back to 0 at the end, or later tests would run under POP3 rules.
  MailMonShared.MonitorIsPop3 = 1;
  TKorvMlMonFilter f;
  f.DeleteServerMail = 1;
  {
    // The value 1 opens the dialog for the default rule, which applies without conditions: the
    // condition list is greyed, and OK stores -1 as the way of combining them.
    TfmFilterDlg d(nullptr, "a@example.test", 1, &f);
    d.show();
    EXPECT_FALSE(d.gbxConditionList->isEnabled());
    EXPECT_TRUE(d.optDelMailGroup->isChecked());
    EXPECT_FALSE(d.optDelMailDel->isEnabled());
    d.edtFilterName->setText("default");
    d.btnOKClick();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_EQ(f.FilterAndOr, -1);
  // The stored choice 1 is not available under POP3 monitoring. The dialog falls back to the group
  // setting when it opens, and OK writes that as 2.
  EXPECT_EQ(f.DeleteServerMail, 2);
  // The list exists but is empty, so code that reads the rule finds an object and not null.
  ASSERT_TRUE(f.Conditions);
  EXPECT_EQ(f.Conditions->Count(), 0);
  // An ordinary rule needs a condition; a cancelled add adds none.
  TKorvMlMonFilter g;
  TfmFilterDlg d(nullptr, "a@example.test", 0, &g);
  d.show();
  QApplication::setActiveWindow(&d);
  d.edtFilterName->setText("g");
  // Cancelling the condition dialog must not leave an empty row, which would let the rule pass the
  // check for at least one condition.
  OnNextModal<TfmConditionDlg>([](TfmConditionDlg* c) { c->btnCancel->click(); });
  d.btnAddCondition->click();
  EXPECT_EQ(d.lvConditionList->topLevelItemCount(), 0);
  BoxAnswerer boxes;
  d.btnOKClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "ﾌｨﾙﾀﾘﾝｸﾞ条件を指定してください");
  EXPECT_EQ(d.focusWidget(), d.btnAddCondition);
  MailMonShared.MonitorIsPop3 = 0;
}

TEST_F(Window, ReplyPageChecksAndItsScheduleFile) {
  const fs::path reply = inst_->Base() / "reply.txt";
  korv::test::WriteFileBytes(reply, "Thank you\r\n");
  struct Case {
    const char* message;
    const char* answer;  // the button of a question
    std::function<void(TfmFilterDlg&)> fill;
    const char* focus;   // empty: passes
  };
  const std::vector<Case> cases = {
      {"現在の設定では返信されません。\nよろしいですか？", "btnNo", [](TfmFilterDlg&) {}, "chkReplyWeek"},
      {"現在の設定では返信されません。\nよろしいですか？", "btnYes", [](TfmFilterDlg&) {}, ""},
      {"平日用返信ファイルを指定して下さい", "", [](TfmFilterDlg& d) { d.chkReplyWeek->setChecked(true); },
       "edtReplyFileWeek"},
      {"休日用返信ファイルを指定して下さい", "",
       [&](TfmFilterDlg& d) {
         d.chkReplyWeek->setChecked(true);
         d.edtReplyFileWeek->setText(QString::fromStdString(reply.string()));
         d.chkReplyHoliday->setChecked(true);
       },
       "edtReplyFileHoliday"},
      {"このファイル名は指定できません", "",
       [](TfmFilterDlg& d) {
         // CON is a reserved device name on Windows, and it is refused here even with a directory
         // in front of it.
         d.chkReplyWeek->setChecked(true);
         d.edtReplyFileWeek->setText("/tmp/CON");
       },
       "edtReplyFileWeek"},
      {"/tmp/no-such-reply.txt\nﾌｧｲﾙは存在しません。よろしいですか？", "btnNo",
       [](TfmFilterDlg& d) {
         d.chkReplyWeek->setChecked(true);
         d.edtReplyFileWeek->setText("/tmp/no-such-reply.txt");
       },
       "edtReplyFileWeek"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TKorvMlMonFilter f;
    f.FilterComment = "r";
    // The mode 1 needs no condition, and the name is already set, so the reply page is the only
    // one that can raise a box.
    TfmFilterDlg d(nullptr, "a@example.test", 1, &f);
    d.show();
    d.Page->setCurrentWidget(d.tabReturn);
    d.chkReply->click();
    c.fill(d);
    // The answer names the button to press. It is left empty for the plain warnings, which ask
    // nothing.
    BoxAnswerer boxes({QString(c.answer)});
    d.btnOKClick();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), c.message);
    // A case with a focus name is one that was refused: the dialog stays open, that widget has the
    // focus and the rule is unchanged. Without a name, the reply must have been stored.
    if (*c.focus) {
      EXPECT_EQ(d.result(), 0);
      EXPECT_EQ(d.focusWidget()->objectName().toStdString(), c.focus);
      EXPECT_FALSE(f.MailReturn) << "nothing stored";
    } else {
      EXPECT_EQ(d.result(), QDialog::Accepted);
      EXPECT_TRUE(f.MailReturn);
    }
  }

  // Through the window: a reply with its schedule gets a schedule file of
  // its own; a schedule changed and then cancelled stays in the rule.
  auto w = Open();
  w->edtMlMonID->setText("replies");
  w->edtPop3MailAddr->setText("r@example.test");
  OnNextModal<TfmFilterDlg>([&](TfmFilterDlg* f) {
    f->edtFilterName->setText("reply");
    OnNextModal<TfmConditionDlg>([](TfmConditionDlg* c) {
      c->edtFilterString->setText("help");
      c->btnOK->click();
    });
    f->btnAddCondition->click();
    f->Page->setCurrentWidget(f->tabReturn);
    f->chkReply->click();
    f->chkReplyWeek->setChecked(true);
    // Replaces the file chooser, so the browse button can be clicked without a file dialog
    // opening.
    f->ChooseReplyFile = [&](const QString&) { return QString::fromStdString(reply.string()); };
    f->btnReplyFileWeek->click();
    f->optFltRepSch->click();
    EXPECT_TRUE(f->btnReplySch->isEnabled());
    QString title;
    // The title is read inside the handler because the dialog exists only while the click below is
    // running.
    OnNextModal<TfmMonSchDlg>([&](TfmMonSchDlg* s) {
      title = s->windowTitle();
      s->accept();
    });
    f->btnReplySch->click();
    EXPECT_TRUE(title.startsWith(QString::fromUtf8("メールの返信"))) << title.toStdString();
    f->btnOK->click();
  });
  w->btnFilterAdd->click();
  w->btnOK->click();
  std::string key;
  const std::string bytes = OnlyAccountFile(MailChk(), &key);
  ASSERT_FALSE(bytes.empty());
  TKorvMailMonItem saved;
  saved.LoadFromFile((MailChk() / ("MAL" + key + ".dat")).string());
  ASSERT_EQ(saved.Count(), 1);
  const TKorvMlMonFilter& r = *saved.Get(0);
  EXPECT_TRUE(r.MailReturn);
  EXPECT_EQ(r.MailRetFile, reply.string());
  EXPECT_TRUE(r.MailRetSchedule);
  EXPECT_TRUE(std::regex_match(r.MailRetSchFile, std::regex("MAL" + key + "_R[0-9]{4}\\.sch")));
  EXPECT_TRUE(fs::exists(MailChk() / r.MailRetSchFile));
  // Only the reply was given a schedule, so no file name may appear for the forward.
  EXPECT_TRUE(r.MailFwSchFile.empty());
}

TEST_F(Window, ForwardPageDestinationsAndItsScheduleFile) {
  // The groups are written before Open, which reads them. Of the two users only taro has a mail
  // address; jiro has just a telephone number, so one mail user is counted.
  korv::test::OwnGroupFile(Install(), "group.001", "[Settings]\nTitle=本社\n[0001]\nComment=一次連絡\nCount=0\n");
  korv::test::OwnGroupFile(Install(), "usergrp.dat", "[$GroupProperty]\nAdminGrp=管理者\n[管理者]\nFileName=userlib.dat\n");
  korv::test::OwnGroupFile(Install(), "userlib.dat", "[taro]\nMailAddress1=taro@example.test\n[jiro]\nTelephone1=0311112222\n");
  auto w = Open();  // reads users, nets and the mail confirmation settings
  ASSERT_EQ(MailMonShared.MailUserCount, 1);
  struct Case {
    const char* message;  // the first box; empty: no box
    std::function<void(TfmFilterDlg&)> fill;
    const char* focus;    // empty: passes
    const char* after;    // the weekday text afterwards (null: unchanged)
  };
  // The radio buttons are indexed by kind of destination: 0 mail addresses, 1 a file, 2 users, 3
  // nets and 4 the relay. The kind decides how the text is checked, so it is clicked before the
  // text is typed.
  const std::vector<Case> cases = {
      {"現在の設定では転送されません。\nよろしいですか？", [](TfmFilterDlg&) {}, "chkFwdWeek", nullptr},
      {"平日用転送先を指定して下さい", [](TfmFilterDlg& d) { d.chkFwdWeek->setChecked(true); }, "edtFwdWeek", nullptr},
      {"メールアドレスの指定が不正です",
       [](TfmFilterDlg& d) {
         d.chkFwdWeek->setChecked(true);
         d.edtFwdWeek->setText("a@b.test,@c.test");
       },
       "edtFwdWeek", nullptr},
      {"", [](TfmFilterDlg& d) {
         d.chkFwdWeek->setChecked(true);
         d.edtFwdWeek->setText("a@b.test, c@d.test");
       }, "", nullptr},
      {"指定されたファイルは存在しません",
       [](TfmFilterDlg& d) {
         d.chkFwdWeek->setChecked(true);
         d.optFwdWeek[1]->click();
         d.edtFwdWeek->setText("/tmp/no-such-addresses.txt");
       },
       "edtFwdWeek", nullptr},
      {"連絡網IDには0001 - 9998の数値を指定して下さい",
       [](TfmFilterDlg& d) {
         d.chkFwdWeek->setChecked(true);
         d.optFwdWeek[3]->click();
         // The value 0000 lies outside the permitted range of 0001 to 9998, and one bad entry
         // refuses the whole list.
         d.edtFwdWeek->setText("0001,0000");
       },
       "edtFwdWeek", nullptr},
      {"", [](TfmFilterDlg& d) {
         d.chkFwdWeek->setChecked(true);
         d.optFwdWeek[3]->click();
         // Net 0007 is not in the group, so OK opens a dialog listing it alone. Its button drops
         // that entry and the field keeps 001/0001, but OK does not go through: the dialog stays
         // open to show the shortened text.
         d.edtFwdWeek->setText("001/0001,0007");
         OnNextModal<TfmDelNet>([](TfmDelNet* n) {
           EXPECT_EQ(n->lvDelNet->topLevelItemCount(), 1);
           n->btnDelSave->click();
         });
       }, "edtFwdWeek", "001/0001"},
      {"", [](TfmFilterDlg& d) {
         d.chkFwdWeek->setChecked(true);
         d.optFwdWeek[2]->click();
         // The two lists separate the reasons: nobody does not exist, and jiro exists without a
         // mail address. After both are dropped only taro remains, and the dialog stays open as
         // with the nets.
         d.edtFwdWeek->setText("taro,jiro,nobody");
         OnNextModal<TfmDelUser>([](TfmDelUser* u) {
           EXPECT_EQ(u->lvDelUser->topLevelItemCount(), 1);
           EXPECT_EQ(u->lvNonMailUser->topLevelItemCount(), 1);
           u->btnDelSave->click();
         });
       }, "edtFwdWeek", "taro"},
      {"", [](TfmFilterDlg& d) {
         // The installation's mail server (the SMTP sink on 127.0.0.1) is
         // this host: no relay through it.
         EXPECT_FALSE(d.optFwdWeek[4]->isEnabled());
         EXPECT_FALSE(d.optFwdHoliday[4]->isEnabled());
         d.chkFwdWeek->setChecked(true);
         // A disabled button ignores click(), so it is checked directly and its handler called by
         // hand to reach the state in which both sides relay.
         d.optFwdWeek[4]->setChecked(true);
         d.OnFwdWeekTypeClick();
         d.chkFwdHoliday->setChecked(true);
         d.optFwdHoliday[4]->setChecked(true);
         d.OnFwdHolidayTypeClick();
         EXPECT_FALSE(d.chkToInfo->isEnabled()) << "both sides relay";
         // As soon as one side goes to addresses again the option becomes available, since it is
         // greyed only when both sides relay.
         d.optFwdHoliday[0]->click();
         EXPECT_TRUE(d.chkToInfo->isEnabled());
         d.edtFwdHoliday->setText("h@example.test");
       }, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TKorvMlMonFilter f;
    f.FilterComment = "fw";
    TfmFilterDlg d(w.get(), "a@example.test", 1, &f);
    d.show();
    d.Page->setCurrentWidget(d.tabAssist);
    d.chkFwd->click();
    c.fill(d);
    // Made after fill and before OK, so it sees the boxes of the check itself. A question is
    // answered with no, which keeps the dialog open.
    BoxAnswerer boxes({"btnNo"});
    d.btnOKClick();
    if (*c.message) {
      ASSERT_GE(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text.toStdString(), c.message);
    } else {
      EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    }
    if (*c.focus) {
      EXPECT_EQ(d.result(), 0);
      EXPECT_EQ(d.focusWidget()->objectName().toStdString(), c.focus);
      EXPECT_FALSE(f.MailForward);
    } else {
      EXPECT_EQ(d.result(), QDialog::Accepted);
      EXPECT_TRUE(f.MailForward);
    }
    // Only the cases that drop unknown entries change the text; the others leave after null and
    // are not compared.
    if (c.after) {
      EXPECT_EQ(d.edtFwdWeek->text().toStdString(), c.after);
    }
  }

  // POP3 monitoring: a stored relay opens as mail addresses, relay disabled.
  {
    MailMonShared.MonitorIsPop3 = 1;
    TKorvMlMonFilter f;
    f.MailForward = true;
    f.FwAddrTypeWeek = 4;
    // The dialog is examined without being shown: the stored kind 4 has already been replaced by
    // mail addresses when the constructor returns.
    TfmFilterDlg d(w.get(), "a@example.test", 1, &f);
    EXPECT_TRUE(d.optFwdWeek[0]->isChecked());
    EXPECT_FALSE(d.optFwdWeek[4]->isEnabled());
    EXPECT_FALSE(d.optFwdHoliday[4]->isEnabled());
    // Put back at once, because the rest of this test works with a real-time account in the same
    // process.
    MailMonShared.MonitorIsPop3 = 0;
  }

  // Through the window: the forward schedule gets a file of its own.
  w->edtMlMonID->setText("forwards");
  w->edtPop3MailAddr->setText("f@example.test");
  OnNextModal<TfmFilterDlg>([&](TfmFilterDlg* f) {
    f->edtFilterName->setText("forward");
    OnNextModal<TfmConditionDlg>([](TfmConditionDlg* c) {
      c->edtFilterString->setText("alarm");
      c->btnOK->click();
    });
    f->btnAddCondition->click();
    f->Page->setCurrentWidget(f->tabAssist);
    f->chkFwd->click();
    f->chkFwdWeek->setChecked(true);
    f->edtFwdWeek->setText("oncall@example.test");
    f->optFltFwdSch->click();
    OnNextModal<TfmMonSchDlg>([](TfmMonSchDlg* s) { s->accept(); });
    f->btnFwdSch->click();
    f->optPrioritySpecify->click();
    EXPECT_TRUE(f->cmbPriority->isEnabled());
    // The list counts from 0 and the stored level from 1, so index 2 is saved as level 3.
    f->cmbPriority->setCurrentIndex(2);
    f->btnOK->click();
  });
  w->btnFilterAdd->click();
  w->btnOK->click();
  std::string key;
  ASSERT_FALSE(OnlyAccountFile(MailChk(), &key).empty());
  TKorvMailMonItem saved;
  saved.LoadFromFile((MailChk() / ("MAL" + key + ".dat")).string());
  ASSERT_EQ(saved.Count(), 1);
  const TKorvMlMonFilter& r = *saved.Get(0);
  EXPECT_TRUE(r.MailForward);
  EXPECT_EQ(r.MailFwAddr, "oncall@example.test");
  EXPECT_EQ(r.MailFwPriorityType, 2);
  EXPECT_EQ(r.MailFwPriorityLevel, 3);
  // The forward schedule is saved under the letter F, where the reply uses R, so the two cannot
  // collide within one account.
  EXPECT_TRUE(std::regex_match(r.MailFwSchFile, std::regex("MAL" + key + "_F[0-9]{4}\\.sch")));
  EXPECT_TRUE(fs::exists(MailChk() / r.MailFwSchFile));
}

// The user chooser of the forward page lists the user groups of the
// installation's usergrp.dat, a second group made beside the installed one
// included; what it read becomes the window's users, so a group written to
// the file while it was open is not in them, but the chosen user is.
TEST_F(Window, UserChooserShowsTheUserGroupsOfTheInstallation) {
  const fs::path g = Install() / "lib" / "group";
  const std::string groupFile = (g / "usergrp.dat").string();
  ASSERT_TRUE(fs::exists(groupFile));  // made by korvinit
  ASSERT_TRUE(korv::test::OwnGroupValue(g / "usergrp.dat", "営業", "FileName", "userlib.001"));
  // The user is written to the file that the new group names. The mail address is what makes
  // hanako count among the mail users.
  ASSERT_TRUE(korv::profile::WriteString((g / "userlib.001").string(), "hanako", "MailAddress1", "hanako@example.test"));
  ASSERT_TRUE(korv::profile::WriteString((g / "userlib.001").string(), "hanako", "Comment", "営業当番"));
  ASSERT_TRUE(korv::test::UseCapacity("$UserGroupMax", 5));  // groups shown
  auto w = Open();
  ASSERT_EQ(MailMonShared.MailUserCount, 2);  // demo and hanako have addresses
  TKorvMlMonFilter f;
  f.FilterComment = "fw";
  TfmFilterDlg d(w.get(), "a@example.test", 1, &f);
  d.show();
  d.Page->setCurrentWidget(d.tabAssist);
  d.chkFwd->click();
  d.chkFwdWeek->setChecked(true);
  d.optFwdWeek[2]->click();
  std::vector<std::string> listed;
  std::string offered;
  // The handler captures by reference and runs inside the click on btnFwdWeekFile, so listed and
  // offered are filled when that click returns.
  OnNextModal<TfmUserListDlg>([&](TfmUserListDlg* u) {
    for (int i = 0; i < u->cmbGrpList->count(); ++i) listed.push_back(u->cmbGrpList->itemText(i).toStdString());
    EXPECT_TRUE(u->cmbGrpList->isVisible());
    // The group is chosen by its text and through Pick, so that the user list is refilled for it.
    Pick(u->cmbGrpList, u->cmbGrpList->findText(QString::fromUtf8("営業")));
    ASSERT_EQ(u->lvUserList->topLevelItemCount(), 1);
    offered = u->lvUserList->topLevelItem(0)->text(0).toStdString() + " " +
              u->lvUserList->topLevelItem(0)->text(1).toStdString();
    u->lvUserList->topLevelItem(0)->setSelected(true);
    u->btnAddUser->click();
    // Written after the chooser read the file.
    korv::test::OwnGroupValue(groupFile, "later", "FileName", "userlib.002");
    u->btnOK->click();
  });
  d.btnFwdWeekFile->click();
  EXPECT_EQ(listed, (std::vector<std::string>{"標準のユーザグループ", "営業"}));
  EXPECT_EQ(offered, "hanako 営業当番");
  EXPECT_EQ(d.edtFwdWeek->text().toStdString(), "hanako");
  ASSERT_TRUE(MailMonShared.UserGroups);
  // Two groups, not three: the one added to the file while the chooser was open is missing,
  // because the window took over what the chooser had read at its start.
  ASSERT_EQ(MailMonShared.UserGroups->Count(), 2);
  EXPECT_EQ(MailMonShared.UserGroups->GetItem(1)->GroupName, "営業");
  EXPECT_TRUE(MailMonShared.UserGroups->FindUser("hanako"));
  EXPECT_TRUE(MailMonShared.UserGroups->FindUser("demo"));
  // The chosen user passes the check of users without addresses on OK.
  BoxAnswerer boxes({"btnNo"});
  // OK checks the users against the list just taken over. Had that list not contained hanako, the
  // dialog for dropped users would have opened and OK would not have gone through.
  d.btnOKClick();
  EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(f.MailFwAddr, "hanako");
}

TEST_F(Window, NetPageChecksAndTheRequestDestination) {
  // Not the installation's model (1, which takes no request target): one
  // that offers 発信依頼先, so the page's checks of it can be seen.
  ASSERT_TRUE(korv::test::UseProductModel(2));
  // The settings are held in shared state, so after the model has changed they are dropped and
  // read again before the window is opened.
  TKorvRegDat::Reset();
  TKorvRegDat().Load();
  auto w = Open();  // the installation's group 001 holds net 0001
  struct Case {
    const char* id;
    const char* notify;
    const char* to;
    const char* answer;
    const char* message;  // empty: no box
    const char* focus;    // empty: passes
    const char* addr;
    const char* port;
  } cases[] = {
      {"", "", "", "", "連絡網IDには0001 - 9998の数値を指定して下さい", "edtNetID", "", ""},
      {"0001", "12a", "", "", "通知IDは半角数字４桁で指定してください", "edtNetNotifyID", "", ""},
      {"0001", "0042", "", "", "", "", "", ""},
      {"001/0001", "", "host1", "btnYes", "発信依頼先は以下でよろしいですか？\nanywhere#host1", "", "anywhere#host1", ""},
      {"0001", "", "host1", "btnNo", "発信依頼先は以下でよろしいですか？\nanywhere#host1", "edtSenderAddr", "", ""},
      {"0001", "", "ops@host", "", "発信依頼先の指定が不正です", "edtSenderAddr", "", ""},
      {"0001", "", "name#10.0.0.1@x", "", "発信依頼先の指定が不正です", "edtSenderAddr", "", ""},
      {"0001", "", "name#127.0.0.2+127.0.0.3:7000", "", "", "", "name#127.0.0.2+127.0.0.3", "7000"},
      {"0001", "", "name*045-123-4567:9", "", "", "", "name*045-123-4567", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "|" + c.notify + "|" + c.to);
    TKorvMlMonFilter f;
    f.FilterComment = "net";
    TfmFilterDlg d(w.get(), "a@example.test", 1, &f);
    d.show();
    d.Page->setCurrentWidget(d.tabNet);
    d.chkSendNet->click();
    d.edtNetID->setText(QString::fromUtf8(c.id));
    d.edtNetNotifyID->setText(QString::fromUtf8(c.notify));
    // The text is typed as one piece, while the rule keeps address and port apart; the checks
    // below compare the two fields separately.
    d.edtSenderAddr->setText(QString::fromUtf8(c.to));
    BoxAnswerer boxes({QString(c.answer)});
    d.btnOKClick();
    if (*c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text.toStdString(), c.message);
    } else {
      EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    }
    // A case with a focus name must leave the rule without a net; the others must have stored the
    // ID as typed, the address and the port.
    if (*c.focus) {
      EXPECT_EQ(d.result(), 0);
      EXPECT_EQ(d.focusWidget()->objectName().toStdString(), c.focus);
      EXPECT_FALSE(f.UseNet);
    } else {
      ASSERT_EQ(d.result(), QDialog::Accepted);
      EXPECT_TRUE(f.UseNet);
      EXPECT_EQ(KorvCommaText(f.NetIDList), c.id);
      EXPECT_EQ(f.NetSenderAddr, c.addr);
      EXPECT_EQ(f.NetSenderPort, c.port);
    }
  }
}

// On the installation's model, which takes no request target, 発信依頼先 is
// greyed with why in its hint; a value stored before stays editable so it
// can be emptied, and OK refuses it naming why.
TEST_F(Window, TheRequestTargetIsGreyedWhereTheModelCannotUseIt) {
  auto w = Open();
  TKorvMlMonFilter f;
  f.FilterComment = "net";
  {
    TfmFilterDlg d(w.get(), "a@example.test", 1, &f);
    d.show();
    d.Page->setCurrentWidget(d.tabNet);
    d.chkSendNet->click();
    EXPECT_FALSE(d.edtSenderAddr->isEnabled());
    EXPECT_NE(d.edtSenderAddr->toolTip().toStdString().find("この製品では発信依頼先を指定できません"), std::string::npos);
    d.edtNetID->setText("0001");
    BoxAnswerer boxes;
    d.btnOKClick();
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    ASSERT_EQ(d.result(), QDialog::Accepted);
  }
  // The value is placed in the rule directly, because the greyed field would not let it be typed.
  // It plays a value that was stored before.
  f.NetSenderAddr = "name#10.0.0.1";
  TfmFilterDlg d(w.get(), "a@example.test", 1, &f);
  d.show();
  d.Page->setCurrentWidget(d.tabNet);
  EXPECT_TRUE(d.edtSenderAddr->isEnabled()) << "a stored value can be emptied";
  {
    BoxAnswerer boxes;
    // Enabling the field does not make its value acceptable: OK refuses it until it is empty and
    // puts the focus there.
    d.btnOKClick();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "この製品では発信依頼先を指定できません。発信依頼先を空にして下さい");
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(d.focusWidget()->objectName().toStdString(), "edtSenderAddr");
  }
  // Clearing the field in the same dialog is enough. The refusal leaves nothing behind, and the
  // next OK stores the empty address.
  d.edtSenderAddr->clear();
  BoxAnswerer none;
  d.btnOKClick();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_TRUE(f.NetSenderAddr.empty());
}

TEST_F(Window, LampAndOtherPagesChecksAndStorage) {
  auto w = Open();
  const fs::path wav = inst_->Base() / "alarm.wav";
  // The sound file has to exist for the page to pass; these four bytes are enough for that.
  korv::test::WriteFileBytes(wav, "RIFF");
  struct Case {
    const char* message;  // empty: passes
    std::function<void(TfmFilterDlg&)> fill;
    const char* focus;
  };
  const std::vector<Case> cases = {
      {"場所を指定して下さい",
       [](TfmFilterDlg& d) {
         d.Page->setCurrentWidget(d.tabPLamp);
         d.chkSendPLamp->click();
         d.chkPlampRemote->click();
       },
       "edtPlampRemoteAddr"},
      {"リレー番号を指定して下さい",
       [](TfmFilterDlg& d) {
         d.Page->setCurrentWidget(d.tabPLamp);
         d.chkSendPLamp->click();
         d.chkPlampRelayAll->click();  // the default "all" off, no relay ticked
       },
       "chkPlampRelayAll"},
      {"メール宛先を指定して下さい",
       [](TfmFilterDlg& d) {
         d.Page->setCurrentWidget(d.tabOther);
         d.chkSendMail->click();
       },
       "btnMailAdd"},
      {"コマンドを指定して下さい",
       [](TfmFilterDlg& d) {
         d.Page->setCurrentWidget(d.tabOther);
         d.chkExeCmd->click();
       },
       "edtCmdName"},
      {"サウンドファイルを指定して下さい",
       [](TfmFilterDlg& d) {
         d.Page->setCurrentWidget(d.tabOther);
         d.chkPlaySound->click();
       },
       "edtWavFile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TKorvMlMonFilter f;
    f.FilterComment = "n";
    // A new rule and a new dialog per case, in the mode that needs no condition, so an earlier
    // case cannot cause the box.
    TfmFilterDlg d(w.get(), "a@example.test", 1, &f);
    d.show();
    c.fill(d);
    BoxAnswerer boxes;
    d.btnOKClick();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), c.message);
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(d.focusWidget()->objectName().toStdString(), c.focus);
  }

  // Relays 3 and 16, off switch (no interval test), a remote lamp by network
  // with its password, a command, a sound, reading aloud.
  TKorvMlMonFilter f;
  f.FilterComment = "lamp";
  // The relays are given out of order on purpose: they tick the boxes with the indexes 15 and 2,
  // since relay numbers start at 1, and OK writes them back in ascending order as 3,16.
  f.RelayNo = "16,3";
  {
    TfmFilterDlg d(w.get(), "a@example.test", 1, &f);
    d.show();
    EXPECT_FALSE(d.chkPlampRelayAll->isChecked());
    EXPECT_TRUE(d.chkRelay[2]->isChecked());
    EXPECT_TRUE(d.chkRelay[15]->isChecked());
    EXPECT_EQ(d.cbxPlampPort->count(), 17);
    d.Page->setCurrentWidget(d.tabPLamp);
    d.chkSendPLamp->click();
    d.optPlampOff->click();
    EXPECT_FALSE(d.edtPlampAutoOffInterval->isEnabled());
    d.chkPlampRemote->click();
    d.edtPlampRemoteAddr->setText("lamp-room");
    d.optPlampRemoteNetwork->click();
    d.edtPlampRemotePort->setText("9000");
    d.edtPlampRemotePass->setText("lamp-secret");
    d.Page->setCurrentWidget(d.tabOther);
    // Leaving the lamp page checks it, as leaving the general page of the account window does;
    // staying on it would mean that a value was refused.
    EXPECT_EQ(d.Page->currentWidget(), d.tabOther) << "the lamp page passed its check";
    d.chkExeCmd->click();
    d.edtCmdName->setText("/bin/true");
    d.edtCmdParm->setText("--alarm");
    // The command line is stored as an entry of a list, so the typed fields have to be taken over
    // with this button.
    d.btnAddCmd->click();
    d.chkPlaySound->click();
    d.edtWavFile->setText(QString::fromStdString(wav.string()));
    d.chkReadMail->setChecked(true);
    BoxAnswerer none;
    // The lamp password is enciphered at this point, so the rule object does not hold the typed
    // text even before it reaches a file.
    d.btnOKClick();
    EXPECT_TRUE(none.seen.empty()) << none.seen[0].text.toStdString();
    ASSERT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_TRUE(f.UsePLamp);
  EXPECT_EQ(f.PLampOn, 0);
  EXPECT_EQ(f.RelayNo, "3,16");
  EXPECT_TRUE(f.PLampRemote);
  EXPECT_EQ(f.PLampAddr, "lamp-room");
  EXPECT_EQ(f.PLampType, 0);
  EXPECT_EQ(f.PLampPortNo, "9000");
  EXPECT_NE(f.PLampPass, "lamp-secret") << "stored enciphered";
  EXPECT_EQ(TKorvCrypt().Decode(f.PLampPass), "lamp-secret");
  EXPECT_TRUE(f.UseCommand);
  ASSERT_EQ(f.CmdList.Count(), 1);
  EXPECT_EQ(f.CmdList.Get(0)->Command, "/bin/true");
  EXPECT_EQ(f.CmdList.Get(0)->Parameters, "--alarm");
  EXPECT_TRUE(f.UseSound);
  EXPECT_EQ(f.Sound, wav.string());
  EXPECT_TRUE(f.ReadMail);
  // "全て" stores 0 whatever single relays are ticked.
  TfmFilterDlg d(w.get(), "a@example.test", 1, &f);
  // The rule still holds relays 3 and 16 from above. Choosing all relays has to win over them, and
  // a single 0 is written in place of the list.
  d.chkPlampRelayAll->setChecked(true);
  d.btnOKClick();
  EXPECT_EQ(f.RelayNo, "0");
}

TEST_F(Window, FixtureFilterLoadsIntoEveryPage) {
  for (const char* f : {"MAL0042.dat", "MAL0042.cal", "MAL0042.sch", "MAL0042_R0001.sch", "MAL0042_F0002.sch"})
    fs::copy_file(kClasslibData / f, MailChk() / f);
  TKorvMailMonItem stored;
  stored.LoadFromFile((MailChk() / "MAL0042.dat").string());
  auto w = Open({"0042"});
  const TKorvMlMonFilter& f = *stored.Get(0);
  // The dialog works on a copy, so the loaded rule remains unchanged as the expectation for every
  // field below.
  TKorvMlMonFilter edited;
  edited.CopyFrom(f);
  // The dialog reads this while it is being built, so it is set after the window has loaded the
  // account and before the next line.
  MailMonShared.MonitorIsPop3 = 0;  // the relay and delete choices as stored
  TfmFilterDlg d(w.get(), w->edtPop3MailAddr->text(), 0, &edited);
  // Conditions and handling.
  EXPECT_EQ(d.edtFilterName->text().toStdString(), f.FilterComment);
  EXPECT_EQ(d.chkNoLimitation->isChecked(), f.NoLimitation);
  EXPECT_EQ(d.cbxApplicable->currentIndex(), f.FilterAndOr);
  EXPECT_TRUE(d.optDelMailDel->isChecked());
  EXPECT_TRUE(d.optSaveMailNone->isChecked());
  ASSERT_EQ(d.lvConditionList->topLevelItemCount(), f.Conditions->Count());
  EXPECT_EQ(d.lvConditionList->topLevelItem(1)->text(1).toStdString(), f.Conditions->Get(1)->FilterString);
  // Forward.
  EXPECT_TRUE(d.chkFwd->isChecked());
  EXPECT_EQ(d.edtFwdWeek->text().toStdString(), f.MailFwAddr);
  EXPECT_TRUE(d.optFwdWeek[2]->isChecked());
  EXPECT_TRUE(d.optFwdHoliday[3]->isChecked());
  EXPECT_TRUE(d.optFltFwdSch->isChecked());
  EXPECT_EQ(d.edtFwdPrefix->text().toStdString(), f.MailFwTitlePrefix);
  EXPECT_TRUE(d.optPrioritySpecify->isChecked());
  // The stored level starts at 1 and the list at 0, the reverse of the step taken when the dialog
  // saves.
  EXPECT_EQ(d.cmbPriority->currentIndex(), f.MailFwPriorityLevel - 1);
  EXPECT_EQ(d.chkToInfo->isChecked(), f.ToInformation);
  // Reply.
  EXPECT_TRUE(d.chkReply->isChecked());
  EXPECT_EQ(d.edtReplyFileWeek->text().toStdString(), f.MailRetFile);
  EXPECT_EQ(d.edtReplyFileHoliday->text().toStdString(), f.RetFileHoliday);
  EXPECT_EQ(d.edtReplyPrefix->text().toStdString(), f.MailRetTitlePrefix);
  EXPECT_EQ(d.edtReplyTo->text().toStdString(), f.ReplyToAddress);
  // Nets: the stored address and port show as one text.
  EXPECT_TRUE(d.chkSendNet->isChecked());
  EXPECT_EQ(d.edtNetID->text().toStdString(), KorvCommaText(f.NetIDList));
  // Address and port are separate in the rule and are joined with a colon for the one field,
  // matching how OK splits them.
  EXPECT_EQ(d.edtSenderAddr->text().toStdString(), f.NetSenderAddr + ":" + f.NetSenderPort);
  EXPECT_TRUE(d.optUIFile->isChecked());
  EXPECT_EQ(d.edtNetNotifyID->text().toStdString(), f.NetNotifyID);
  // Patrol lamp.
  EXPECT_TRUE(d.chkSendPLamp->isChecked());
  EXPECT_TRUE(d.optPlampOnOff->isChecked());
  // Relays 1, 3 and 16 are stored and appear at the indexes 0, 2 and 15; index 1 is checked as an
  // example of one that must stay off.
  for (int i : {0, 2, 15}) EXPECT_TRUE(d.chkRelay[i]->isChecked()) << i;
  EXPECT_FALSE(d.chkRelay[1]->isChecked());
  EXPECT_EQ(d.cbxPlampPort->currentIndex(), f.PLampComNo);
  EXPECT_EQ(d.cbxPlampChannel->currentIndex(), f.PLampChannelNo);
  EXPECT_EQ(d.edtPlampRemoteAddr->text().toStdString(), f.PLampAddr);
  EXPECT_TRUE(d.optPlampRemoteConv->isChecked());
  // Other.
  ASSERT_EQ(d.lvMailList->topLevelItemCount(), f.MailList.Count());
  EXPECT_EQ(d.lvMailList->topLevelItem(1)->text(0).toStdString(), f.MailList.Get(1)->Address);
  EXPECT_EQ(d.edtMsgSend->text().toStdString(), f.MessengerTo);
  EXPECT_EQ(d.lvCmdList->topLevelItemCount(), f.CmdList.Count());
  EXPECT_EQ(d.edtWavFile->text().toStdString(), f.Sound);
  EXPECT_EQ(d.chkReadMail->isChecked(), f.ReadMail);
  // Cancel leaves the rule as it was.
  d.btnCancel->click();
  // The copy is compared after Cancel, since it is the object the dialog would have changed.
  EXPECT_EQ(edited.MailFwAddr, f.MailFwAddr);
}

TEST_F(Window, Pop3ServerDialogStoresOnlyOnOk) {
  TKorvMailMonItem a;
  a.POP3address = "old.example.test";
  {
    TfmPOP3Serv d(&a, nullptr);
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("ﾒｰﾙｻｰﾊﾞの監視設定"));
    // An account without a port of its own shows 110, the standard port of POP3.
    EXPECT_EQ(d.edtPort->text(), "110");
    d.edtServName->setText("new.example.test");
    // The edited name must stay in the dialog; the account is written only by OK, as the second
    // half shows.
    d.btnCancel->click();
  }
  EXPECT_EQ(a.POP3address, "old.example.test");
  TfmPOP3Serv d(&a, nullptr);
  d.edtPop3MonInterval->setValue(15);
  d.edtServName->setText("new.example.test");
  d.edtAccount->setText("acc");
  d.edtPassword->setText("pw-1");
  d.btnOK->click();
  EXPECT_EQ(a.MailReceiveInterval, 15);
  EXPECT_EQ(a.POP3address, "new.example.test");
  EXPECT_EQ(a.POP3AccountName, "acc");
  // The account keeps the password enciphered, so the typed text must not appear in it, and
  // decoding has to return it unchanged.
  EXPECT_NE(a.Password, "pw-1");
  EXPECT_EQ(TKorvCrypt().Decode(a.Password), "pw-1");
}

TEST_F(Window, SavingUnderPop3AsksForThePassword) {
  MailMonShared.MonitorIsPop3 = 1;
  // The password typed into the check is compared with this shared value. Both shared settings
  // have to be in place before the option is clicked.
  MailMonShared.CurrentPop3Password = "Pop3-pw";
  TKorvMlMonFilter f;
  f.FilterComment = "s";
  f.SaveReceivedMail = 2;
  {
    TfmFilterDlg d(nullptr, "a@example.test", 1, &f);
    d.show();
    // A wrong password keeps the check open; its Cancel goes back.
    int warned = 0;
    OnNextModal<TfmCheckPass>([&](TfmCheckPass* c) {
      // Differs from the right password only in the case of its first letter, so this also shows
      // that the comparison respects case.
      c->edtCheckPass->setText("pop3-pw");
      BoxAnswerer boxes;
      c->btnOK->click();
      // The count is carried out of the handler and checked after the click; the text is read only
      // if there was exactly one box.
      warned = static_cast<int>(boxes.seen.size());
      if (warned == 1) {
        EXPECT_EQ(boxes.seen[0].text.toStdString(), "パスワードが不正です");
      }
      EXPECT_TRUE(c->isVisible());
      c->btnCancel->click();
    });
    d.optSaveMailSave->click();
    EXPECT_EQ(warned, 1);
    // Cancelling the check returns to the option that was chosen before, here the group setting
    // that the stored 2 stands for.
    EXPECT_TRUE(d.optSaveMailGroup->isChecked());
    // The right one, with blanks around it, stands.
    OnNextModal<TfmCheckPass>([](TfmCheckPass* c) {
      // Blanks around the password are ignored, while its letters must match exactly.
      c->edtCheckPass->setText("  Pop3-pw ");
      c->btnOK->click();
    });
    d.optSaveMailSave->click();
    EXPECT_TRUE(d.optSaveMailSave->isChecked());
    d.btnOKClick();
  }
  EXPECT_EQ(f.SaveReceivedMail, 1);
  // Stored as "保存する": no question at opening; away and back asks again.
  {
    TfmFilterDlg d(nullptr, "a@example.test", 1, &f);
    d.show();
    EXPECT_TRUE(d.optSaveMailSave->isChecked());
    // Switching to another option asks nothing. Only the way back to saving does, and when it is
    // cancelled this option stays chosen.
    d.optSaveMailNone->click();
    bool asked = false;
    OnNextModal<TfmCheckPass>([&](TfmCheckPass* c) {
      asked = true;
      c->btnCancel->click();
    });
    d.optSaveMailSave->click();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(d.optSaveMailNone->isChecked());
  }
  MailMonShared.MonitorIsPop3 = 0;
}

TEST_F(Window, AFilterThroughEveryPageWritesTheFixture) {
  const fs::path reply = inst_->Base() / "reply.txt";
  korv::test::WriteFileBytes(reply, "ok\r\n");
  // Taken after the reply file has been written, so that only the work of the window counts as a
  // change.
  const auto before = Snapshot();
  auto w = Open();
  w->edtMlMonID->setText("everything");
  w->edtPop3MailAddr->setText("all@example.test");
  OnNextModal<TfmFilterDlg>([&](TfmFilterDlg* f) {
    f->edtFilterName->setText(QString::fromUtf8("全ページ"));
    f->chkNoLimitation->setChecked(true);
    OnNextModal<TfmConditionDlg>([](TfmConditionDlg* c) {
      c->edtFilterString->setText(QString::fromUtf8("障害 発生"));
      c->cbxCondition->setCurrentIndex(2);
      c->btnOK->click();
    });
    f->btnAddCondition->click();
    f->Page->setCurrentWidget(f->tabAssist);
    f->chkFwd->click();
    f->chkFwdWeek->setChecked(true);
    f->edtFwdWeek->setText("oncall@example.test");
    f->optFltFwdSch->click();
    OnNextModal<TfmMonSchDlg>([](TfmMonSchDlg* s) { s->accept(); });
    f->btnFwdSch->click();
    f->Page->setCurrentWidget(f->tabReturn);
    f->chkReply->click();
    f->chkReplyWeek->setChecked(true);
    f->edtReplyFileWeek->setText(QString::fromStdString(reply.string()));
    f->optFltRepSch->click();
    OnNextModal<TfmMonSchDlg>([](TfmMonSchDlg* s) { s->accept(); });
    f->btnReplySch->click();
    f->Page->setCurrentWidget(f->tabNet);
    f->chkSendNet->click();
    f->edtNetID->setText("001/0001");
    f->edtNetNotifyID->setText("0815");
    f->Page->setCurrentWidget(f->tabPLamp);
    f->chkSendPLamp->click();
    // All relays is the default, so it is switched off before a single one is ticked. Index 4
    // stands for relay 5.
    f->chkPlampRelayAll->click();
    f->chkRelay[4]->setChecked(true);
    f->Page->setCurrentWidget(f->tabOther);
    f->chkMsgSend->click();
    f->edtMsgSend->setText(QString::fromUtf8("運用端末"));
    f->chkReadMail->setChecked(true);
    BoxAnswerer none;
    // This OK checks every page at once, so all of them must have been filled in correctly by now;
    // no box is expected.
    f->btnOK->click();
    EXPECT_TRUE(none.seen.empty()) << none.seen[0].text.toStdString();
  });
  w->btnFilterAdd->click();
  w->btnOK->click();
  std::string key;
  const std::string bytes = OnlyAccountFile(MailChk(), &key);
  ASSERT_FALSE(bytes.empty());
  // The reply file's folder is the test's own: written as "<reply>".
  std::string got = Normalized(bytes, key);
  const std::string replyPath = korv::codec::TextToCp932(reply.string());
  // Searches again from the start after each replacement until the path no longer occurs. The loop
  // ends because the inserted text does not contain the path. The path is converted to CP932
  // first, since it is compared with the raw bytes of the file.
  for (size_t at; (at = got.find(replyPath)) != std::string::npos;) got.replace(at, replyPath.size(), "<reply>");
  EXPECT_EQ(got, Fixture("everypage.dat", got));
  TKorvMailMonItem saved;
  saved.LoadFromFile((MailChk() / ("MAL" + key + ".dat")).string());
  const auto changed = Changed(before, Snapshot());
  std::set<std::string> files(changed.begin(), changed.end());
  // Three files are expected: the account, its reply schedule and its forward schedule. The names
  // of the schedules are taken from the saved account, and sets are compared so that the order in
  // which the changes are reported does not matter.
  EXPECT_EQ(files, (std::set<std::string>{"MAL" + key + ".dat", saved.Get(0)->MailRetSchFile,
                                          saved.Get(0)->MailFwSchFile}));
}

}  // namespace
