// Rules made and edited through the rule properties dialog, copied into the
// service folder as the notification service's start copies lib, drive the
// real CallMeMain: recording stand-ins in the program folder (and a user
// command outside it) show which rules fire with which arguments.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "Kormsgid.h"
#include "forms_test_support.h"
#include "korv/msgmonwin/Filterdlg.h"
#include "korv/msgmonwin/Msgidprop.h"
#include "msgid_fixture.h"

namespace {

using formstest::BoxAnswerer;
using formstest::DialogDriver;

QString U(const char* s) { return QString::fromUtf8(s); }

class DialogRules : public MsgIdTest {
 protected:
  void SetUp() override {
    MsgIdTest::SetUp();
    TKorvRegDat::Reset();
    lib_ = Install() / "lib/MsgMon";
    fs::create_directories(lib_);
    // A user command outside the installation; it records into calls_ too.
    tools_ = Base() / "tools";
    fs::create_directories(tools_);
    // The link may be made before its target exists; the next line creates calls_ if the base
    // fixture has not done so.
    fs::create_directory_symlink(calls_, tools_ / "calls");
    fs::create_directories(calls_);
    fs::create_symlink(korv::test::BuiltProgram("msgid_recstub"), tools_ / "allcmd");
    list_ = std::make_unique<TKorvMsgIdList>((lib_ / "korcalme.dat").string(), (lib_ / "kormsgid.dat").string());
    list_->Load();
    list_->SetNotifyType(1);
  }
  void TearDown() override {
    list_.reset();
    TKorvRegDat::Reset();
    MsgIdTest::TearDown();
  }
  // Runs the dialog on rule as the window does; step fills it.
  void Edit(bool isNew, TKorvMsgId* rule, const std::function<void(TfmMsgIdProp*)>& step,
            const std::function<void(DialogDriver&)>& more = {}) {
    // The dialog works on the caller's rule and on list_, so both must outlive exec() below.
    TfmMsgIdProp dlg(nullptr, isNew, rule, list_.get());
    DialogDriver driver;
    // Registered before exec(), because exec() blocks: step runs from inside the dialog's own
    // event loop.
    driver.Expect("fmMsgIdProp", [step](QWidget* w) {
      step(static_cast<TfmMsgIdProp*>(w));
      // A refused OK leaves the dialog open. Rejecting it here lets exec() return, so the test
      // fails instead of hanging.
      if (w->isVisible()) {
        ADD_FAILURE() << "still open";
        static_cast<QDialog*>(w)->reject();
      }
    });
    // Expectations for dialogs that step opens in turn must also be in place before exec().
    if (more) more(driver);
    BoxAnswerer boxes;
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.Done());
    // No message box is expected on this path, so the text of each one seen becomes a failure.
    for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
    // Reads the rules again from the files, so that Count() and FindBySection() in the test see
    // what was saved and not what the dialog held.
    list_->LoadRules();
  }
  // A file that lib_ does not have is skipped. The ASSERT ends this helper and not the test that
  // called it.
  void CopyToService() {
    for (const char* f : {"korcalme.dat", "kormsgid.dat"})
      if (fs::exists(lib_ / f))
        ASSERT_TRUE(KorvCopyFile((lib_ / f).string(), (Install() / "service/lib/MsgMon" / f).string()));
  }
  // Recordings of earlier lines are removed first, so the result belongs to this line alone. A
  // program korvcmd called with "one" and "900-E" is returned as "korvcmd one 900-E".
  std::vector<std::string> Fired(const std::string& line, size_t expected) {
    for (auto& e : fs::directory_iterator(calls_)) fs::remove(e.path());
    Call("[2003/01/01 12:00:00] " + line + "\n");
    std::vector<std::string> got;
    for (auto& [name, args] : Calls(expected)) {
      std::string joined = name;
      for (const auto& a : args) joined += " " + a;
      got.push_back(joined);
    }
    // Two programs may record in either order. Sorting makes the result comparable, so the
    // expected lists in the table must be in sorted order too.
    std::sort(got.begin(), got.end());
    return got;
  }
  fs::path lib_, tools_;
  std::unique_ptr<TKorvMsgIdList> list_;
};

void AddCommand(TfmMsgIdProp* d, const std::string& command, const std::string& parameters) {
  d->PageNotify->setCurrentWidget(d->tabOther);
  // click() toggles, so it is used only while the box is off; the command fields must be enabled
  // afterwards.
  if (!d->chkCmd->isChecked()) d->chkCmd->click();
  ASSERT_TRUE(d->edtCmdName->isEnabled());
  d->edtCmdName->setText(QString::fromStdString(command));
  d->edtCmdParm->setText(QString::fromStdString(parameters));
  d->btnAddCmd->click();
}

TEST_F(DialogRules, RulesSavedThroughTheDialogFireAsTheirSettingsSay) {
  TKorvMsgId one(lib_.string());
  Edit(true, &one, [&](TfmMsgIdProp* d) {
    d->edtMsgId->setText("900-E");
    AddCommand(d, instDir_ + "/program/korvcmd", "one ~KorvaneMessageID~");
    d->btnOK->click();
  });
  TKorvMsgId all(lib_.string());
  Edit(
      true, &all,
      [&](TfmMsgIdProp* d) {
        d->cmbMsgKind->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the
        // user, so the test emits it itself.
        d->cmbMsgKind->activated(1);
        // Commands for information messages are off by default.
        if (d->chkMsgKind_Info->isChecked()) d->chkMsgKind_Info->click();
        // The dialog opened by this click is filled in by the fmExcludeId expectation passed as
        // the last argument of Edit.
        d->btnExclude->click();
        AddCommand(d, (tools_ / "allcmd").string(), "all ~KorvaneMessageID~");
        d->btnOK->click();
      },
      [](DialogDriver& driver) {
        driver.Expect("fmExcludeId", [](QWidget* w) {
          auto* x = static_cast<TfmExcludeId*>(w);
          if (!x->chkNoNotify->isChecked()) x->chkNoNotify->click();
          x->optEach->click();
          x->edtId->setText("905");
          x->btnAdd->click();
          x->btnOK->click();
        });
      });
  ASSERT_EQ(list_->Count(), 2);
  CopyToService();

  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* line;
    std::vector<std::string> fired;
  };
  // The cases run in this order on the same files and their setups add up: 901-E fires the all
  // rule in the third case and nothing in the last, after HoldCmd(). A case placed after the fifth
  // finds 900-E with its notification off.
  const Case cases[] = {
      {"both rules", [] {}, "900-E disk full", {"allcmd all 900-E", "korvcmd one 900-E"}},
      {"the excluded number", [] {}, "905-E disk", {}},
      {"another error", [] {}, "901-E cpu", {"allcmd all 901-E"}},
      {"information is not for the all rule", [] {}, "902-I note", {}},
      {"notify switched off in the dialog",
       [&] {
         // Looked up afresh, because Edit reloads the list after each dialog.
         TKorvMsgId* r = list_->FindBySection("900-E");
         ASSERT_NE(r, nullptr);
         Edit(false, r, [](TfmMsgIdProp* d) {
           EXPECT_EQ(d->edtMsgId->text(), "900-E");
           d->chkNotify->click();
           d->btnOK->click();
         });
         CopyToService();
       },
       "900-E disk", {"allcmd all 900-E"}},
      {"commands held", [&] { list_->HoldCmd(); }, "901-E cpu", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    EXPECT_EQ(Fired(c.line, c.fired.size()), c.fired);
  }
}

}  // namespace
