// The network monitor properties and copy dialogs.
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "NetMonDat.h"
#include "cascdat.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mainwin/dialogs.h"
#include "korv/sync.h"
#include "korv/forms/servicenote.h"
#include "mainwin_util.h"

using namespace korv::mainwin;

namespace {

// The parent matters for behaviour as well as layout: Qt makes radio buttons exclusive among those
// sharing one parent. The caption is taken as UTF-8.
QRadioButton* Radio(QWidget* parent, const char* name, const char* caption) {
  auto* r = new QRadioButton(QString::fromUtf8(caption), parent);
  r->setObjectName(name);
  return r;
}

// A failed lookup becomes an empty name, so btnCalSetClick can still open its editor, titled with
// the suffix alone.
std::string ProductName() {
  try {
    return TKorvRegDat::GetProductName();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// The dialog edits the caller's list in place through a pointer, so the list has to outlive it.
// After the reload below, the list's fields are not changed again before btnOkClick, so Cancel
// leaves them as they were loaded.
TfmNmpDlg::TfmNmpDlg(QWidget* owner, TKorvNMonGroupList* list)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      list_(list) {
  // The lock is requested before LoadSettings, so the reloaded values are read with the lock held.
  // It is kept in a member and therefore lasts as long as the dialog object. When Lock returns
  // false there is no reload, and the dialog opens with the values already in the list.
  editLock_ = std::make_unique<TKorvEditLock>(kNetMonPropRecord, "");
  try {
    if (editLock_->Lock()) list_->LoadSettings();
  } catch (const std::exception&) {
    // The list's copy is shown; a save then names the failure.
  }
  setObjectName("fmNmpDlg");
  setWindowTitle(QString::fromUtf8("ネットワーク監視のプロパティ"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  grpAction = new QGroupBox(QString::fromUtf8("監視方法(&W):"), this);
  grpAction->setObjectName("grpAction");
  {
    auto* g = new QGridLayout(grpAction);
    optPolling = Radio(grpAction, "optPolling", "ﾎﾟｰﾘﾝｸﾞ監視");
    optAction = Radio(grpAction, "optAction", "ｱｸｼｮﾝ監視");
    optPing = Radio(grpAction, "optPing", "PING監視");
    g->addWidget(optPolling, 0, 0);
    g->addWidget(optAction, 0, 1);
    g->addWidget(optPing, 0, 2);
    // Builds one row of label, edit, step buttons and unit. The pointers are passed by reference,
    // so the call fills in the dialog's members, which EnableInterval, EnableTimeOut and FormShow
    // use later.
    auto numberRow = [&](int row, QLabel*& label, const char* caption, QLineEdit*& edit, const char* editName,
                         int maxLength, TKorvEditSteps*& ud, const char* udName, QLabel*& unit, const char* unitName) {
      // The edit is created first because both the label's buddy and the step buttons are given a
      // pointer to it.
      edit = new QLineEdit(grpAction);
      edit->setObjectName(editName);
      edit->setMaxLength(maxLength);
      edit->setFixedWidth(60);
      label = new QLabel(QString::fromUtf8(caption), grpAction);
      SetBuddy(label, edit);
      ud = new TKorvEditSteps(grpAction, edit);
      ud->setObjectName(udName);
      unit = new QLabel(QString::fromUtf8("秒"), grpAction);
      unit->setObjectName(unitName);
      g->addWidget(label, row, 0);
      auto* h = new QHBoxLayout;
      h->addWidget(edit);
      h->addWidget(ud);
      h->addWidget(unit);
      h->addStretch(1);
      // Spanning columns 1 and 2 keeps the row as wide as the three radio buttons of row 0.
      g->addLayout(h, row, 1, 1, 2);
    };
    // Five characters are enough for the upper limit 32767, and two for the 60 of the timeout row.
    // The length alone would still let 99999 or 99 through, so CheckValues tests the range as
    // well.
    numberRow(1, lbInterval, "監視間隔(&I):", edtInterval, "edtInterval", 5, udInterval, "udInterval", lbIntSec,
              "lbIntSec");
    // numberRow names the edit, the steps and the unit but not the label, so the label gets its
    // name here.
    lbInterval->setObjectName("lbInterval");
    numberRow(2, lbTimeOut, "ﾀｲﾑｱｳﾄ(&T):", edtTimeOut, "edtTimeOut", 2, udTimeOut, "udTimeOut", lbTOutSec,
              "lbTOutSec");
    lbTimeOut->setObjectName("lbTimeOut");
    edtOVWPath = new QLineEdit(grpAction);
    edtOVWPath->setObjectName("edtOVWPath");
    edtOVWPath->setMinimumWidth(220);
    lvOvWPath = new QLabel(QString::fromUtf8("OVW.DLLの場所(&O):"), grpAction);
    lvOvWPath->setObjectName("lvOvWPath");
    SetBuddy(lvOvWPath, edtOVWPath);
    btnOVWPath = new QPushButton("...", grpAction);
    btnOVWPath->setObjectName("btnOVWPath");
    btnOVWPath->setFixedWidth(28);
    g->addWidget(lvOvWPath, 3, 0);
    g->addWidget(edtOVWPath, 3, 1);
    g->addWidget(btnOVWPath, 3, 2);
  }
  top->addWidget(grpAction);
  // Builds a group with a "none" and an "own" choice and a button for the editor. The calendar and
  // the schedule get separate group boxes as parents, so choosing in one pair does not clear the
  // other.
  auto twoChoice = [&](QGroupBox*& grp, const char* name, const char* caption, QRadioButton*& none,
                       const char* noneName, QRadioButton*& own, const char* ownName, QPushButton*& set,
                       const char* setName, const char* setCaption) {
    grp = new QGroupBox(QString::fromUtf8(caption), this);
    grp->setObjectName(name);
    auto* h = new QHBoxLayout(grp);
    none = Radio(grp, noneName, "指定しない");
    own = Radio(grp, ownName, "個別に設定");
    set = new QPushButton(QString::fromUtf8(setCaption), grp);
    set->setObjectName(setName);
    h->addWidget(none);
    h->addWidget(own);
    h->addWidget(set);
    top->addWidget(grp);
  };
  twoChoice(grpCal, "grpCal", "ｶﾚﾝﾀﾞｰ(&C):", optNoCal, "optNoCal", optCal, "optCal", btnCalSet, "btnCalSet", "設定(&P)");
  twoChoice(grpSch, "grpSch", "ｽｹｼﾞｭｰﾙ(&S):", optNoSch, "optNoSch", optSch, "optSch", btnSchSet, "btnSchSet",
            "設定(&E)");
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOk = OkButton(this);
  btnCancel = CancelButton(this);
  btnHelp = new QPushButton(QString::fromUtf8("ヘルプ(&H)"), this);
  btnHelp->setObjectName("btnHelp");
  btnHelp->hide();
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  row->addWidget(btnHelp);
  top->addLayout(row);

  // The clicked signal comes from the user and not from setChecked, so the handlers do not run
  // while FormShow sets the radio buttons. FormShow therefore calls OnMonType, OnCalType and
  // OnSchType itself.
  for (QRadioButton* r : {optPolling, optAction, optPing}) connect(r, &QRadioButton::clicked, this, [this] { OnMonType(); });
  for (QRadioButton* r : {optNoCal, optCal}) connect(r, &QRadioButton::clicked, this, [this] { OnCalType(); });
  for (QRadioButton* r : {optNoSch, optSch}) connect(r, &QRadioButton::clicked, this, [this] { OnSchType(); });
  connect(btnCalSet, &QPushButton::clicked, this, [this] { btnCalSetClick(); });
  connect(btnSchSet, &QPushButton::clicked, this, [this] { btnSchSetClick(); });
  connect(btnOVWPath, &QPushButton::clicked, this, [this] { btnOVWPathClick(); });
  // OK is not wired to accept directly: btnOkClick closes the dialog itself, and only once
  // checking and saving have succeeded.
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TfmNmpDlg::~TfmNmpDlg() = default;

// The controls are filled at each show event, so showing the same dialog object again replaces
// typed text with the list's values.
void TfmNmpDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Copies the list into the controls; btnOkClick is the way back. Each enabling handler has to run
// after its radio buttons are set, because it reads their state.
void TfmNmpDlg::FormShow() {
  CenterOnOwner(this);
  // Two fields encode three methods: type 0 with action 0 is polling, type 0 with action 1 is
  // action monitoring, and type 1 is PING whatever the action. A list with type 1 and action 1
  // thus shows PING.
  CheckRadio(optPolling, list_->NetMonType == 0 && list_->NetMonAction == 0);
  CheckRadio(optAction, list_->NetMonType == 0 && list_->NetMonAction == 1);
  CheckRadio(optPing, list_->NetMonType == 1);
  OnMonType();
  // SetRange must come before SetPosition, which clamps to the range. A stored interval of 0 is
  // shown as 1, and a stored timeout of 90 as 60.
  udInterval->SetRange(1, 32767);
  udInterval->SetPosition(list_->NetMonIvalTime);
  udTimeOut->SetRange(1, 60);
  udTimeOut->SetPosition(list_->NetMonTimeOut);
  edtOVWPath->setText(Q(list_->NetMonOVW_DLLpath));
  // A stored type other than 0 or 1 leaves both buttons unchecked, and OK then saves it as 0.
  CheckRadio(optNoCal, list_->NetMonCalType == 0);
  CheckRadio(optCal, list_->NetMonCalType == 1);
  OnCalType();
  CheckRadio(optNoSch, list_->NetMonSchType == 0);
  CheckRadio(optSch, list_->NetMonSchType == 1);
  OnSchType();
  SetControlsEnabled(grpCal, true);
  SetControlsEnabled(grpSch, true);
}

void TfmNmpDlg::EnableInterval(bool on) {
  // The casts give the braced list a single element type; the loop could not deduce one from the
  // different widget pointers.
  for (QWidget* w : {static_cast<QWidget*>(lbInterval), static_cast<QWidget*>(edtInterval),
                     static_cast<QWidget*>(udInterval), static_cast<QWidget*>(lbIntSec)})
    w->setEnabled(on);
}

void TfmNmpDlg::EnableTimeOut(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(lbTimeOut), static_cast<QWidget*>(edtTimeOut),
                     static_cast<QWidget*>(udTimeOut), static_cast<QWidget*>(lbTOutSec)})
    w->setEnabled(on);
}

// Covers the path edit with its label and browse button. Disabling them keeps the text, which
// btnOkClick stores for PING too.
void TfmNmpDlg::EnableOvwPath(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(lvOvWPath), static_cast<QWidget*>(edtOVWPath),
                     static_cast<QWidget*>(btnOVWPath)})
    w->setEnabled(on);
}

// Polling needs the interval and the path, action monitoring the path alone, and PING the interval
// and the timeout. With none of the three checked, the controls keep their present state.
void TfmNmpDlg::OnMonType() {
  if (optPolling->isChecked()) {
    EnableInterval(true);
    EnableTimeOut(false);
    EnableOvwPath(true);
  } else if (optAction->isChecked()) {
    EnableInterval(false);
    EnableTimeOut(false);
    EnableOvwPath(true);
  } else if (optPing->isChecked()) {
    EnableInterval(true);
    EnableTimeOut(true);
    EnableOvwPath(false);
  }
}

void TfmNmpDlg::OnCalType() { btnCalSet->setEnabled(optCal->isChecked()); }
void TfmNmpDlg::OnSchType() { btnSchSet->setEnabled(optSch->isChecked()); }

// The chosen folder goes into the edit alone; the list receives it when OK is pressed.
void TfmNmpDlg::btnOVWPathClick() {
  TfmFolder folder(this);
  if (folder.exec() == QDialog::Accepted) edtOVWPath->setText(Q(folder.GetDirectory()));
}

// The calendar is loaded at the first click and kept in a member, so a second click continues with
// the same object. Nothing is written to disk before btnOkClick.
void TfmNmpDlg::btnCalSetClick() {
  if (!calender_) {
    calender_ = std::make_unique<TKorvCalender>();
    const std::string own = KorvJoinPath(list_->Folder, "calnet.000");
    try {
      // The list's own file wins if it exists; otherwise calgrp.000 from the calendar directory
      // serves as the starting content. Saving goes to calnet.000 in the list's folder, so
      // calgrp.000 stays unchanged.
      calender_->LoadFromFile(KorvFileExists(own) ? own : KorvJoinPath(TKorvRegDat::GetCalenderDir(), "calgrp.000"));
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
      return;
    }
  }
  TfmCalMain editor(this, calender_.get());
  editor.setWindowTitle(Q(ProductName()) + QString::fromUtf8(" - カレンダー"));
  editor.exec();
}

// Works like the calendar button, but with no common file to fall back on: without schnet.000 the
// editor starts with a newly constructed schedule.
void TfmNmpDlg::btnSchSetClick() {
  if (!schedule_) {
    schedule_ = std::make_unique<TKorvMonSchedule>();
    const std::string own = KorvJoinPath(list_->Folder, "schnet.000");
    if (KorvFileExists(own)) {
      try {
        schedule_->LoadFromFile(own);
      } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
        return;
      }
    }
  }
  TfmMonSchDlg editor(this, QString::fromUtf8("ネットワーク監視全般"), schedule_.get());
  editor.exec();
}

// Tests just the numbers that the chosen method uses. With action monitoring, for example, an
// empty interval does not block OK, since the field is disabled and not stored.
bool TfmNmpDlg::CheckValues() {
  if ((optPing->isChecked() || optPolling->isChecked()) &&
      !CheckIntegerRange(edtInterval, 1, 32767, "監視間隔には %d - %dの値を指定して下さい"))
    return false;
  if (optPing->isChecked() && !CheckIntegerRange(edtTimeOut, 1, 60, "タイムアウトには %d - %dの値を指定して下さい"))
    return false;
  return true;
}

// The order is refuse, check, copy into the list, write the files, close. Each early return leaves
// the dialog open with the user's input in place.
void TfmNmpDlg::btnOkClick() {
  // This has to stay ahead of the assignments, so that a refusal leaves the list untouched.
  if (korv::gui::RefuseStoreWhileRestorePending()) return;
  if (!CheckValues()) return;
  // The reverse of the mapping in FormShow. PING also resets the action to 0, so no earlier action
  // value stays behind.
  if (optPing->isChecked()) {
    list_->NetMonAction = 0;
    list_->NetMonType = 1;
  } else if (optPolling->isChecked()) {
    list_->NetMonAction = 0;
    list_->NetMonType = 0;
  } else if (optAction->isChecked()) {
    list_->NetMonAction = 1;
    list_->NetMonType = 0;
  }
  // Values the method does not use keep what the list had: changing from PING to action monitoring
  // preserves the stored interval and timeout for a later change back.
  if (optPing->isChecked() || optPolling->isChecked()) list_->NetMonIvalTime = udInterval->Position();
  if (optPing->isChecked()) list_->NetMonTimeOut = udTimeOut->Position();
  list_->NetMonOVW_DLLpath = S(edtOVWPath->text());
  list_->NetMonCalType = optCal->isChecked() ? 1 : 0;
  list_->NetMonSchType = optSch->isChecked() ? 1 : 0;
  try {
    // A file is written if its editor was opened in this dialog, whichever radio button is now
    // checked. Both files come before SaveSettings, so when one of them fails the settings are not
    // saved either.
    if (calender_) calender_->SaveToFile(KorvJoinPath(list_->Folder, "calnet.000"));
    if (schedule_) schedule_->SaveToFile(KorvJoinPath(list_->Folder, "schnet.000"));
    list_->SaveSettings();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  // The network monitor reads these from the service's copy, made at its start.
  korv::forms::TellServiceWaits(QString::fromUtf8("ネットワーク監視の設定を保存しました。"));
  accept();
}

// ---------------------------------------------------------------------------

TfmCopyNMon::TfmCopyNMon(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("fmCopyNMon");
  setWindowTitle(QString::fromUtf8("ネットワーク監視のコピー"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  auto* src = new QGroupBox(QString::fromUtf8("コピー元"), this);
  {
    auto* h = new QHBoxLayout(src);
    edtSource = new QLineEdit(src);
    edtSource->setObjectName("edtSource");
    // The source name is for display; the copy uses SourceName and not this text.
    SetEditWritable(edtSource, false);
    h->addWidget(new QLabel(QString::fromUtf8("名称:"), src));
    h->addWidget(edtSource);
  }
  top->addWidget(src);
  auto* dst = new QGroupBox(QString::fromUtf8("コピー先(&D)"), this);
  {
    auto* h = new QHBoxLayout(dst);
    edtDest = new QLineEdit(dst);
    edtDest->setObjectName("edtDest");
    auto* l = new QLabel(QString::fromUtf8("名称(&N):"), dst);
    SetBuddy(l, edtDest);
    h->addWidget(l);
    h->addWidget(edtDest);
  }
  top->addWidget(dst);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOk = OkButton(this);
  btnCancel = CancelButton(this);
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  top->addLayout(row);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmCopyNMon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// SourceName has to be set by the caller before the dialog is shown, as it is read here and again
// in btnOkClick.
void TfmCopyNMon::FormShow() {
  edtDest->setMaxLength(20);
  CenterOnOwner(this);
  edtSource->setText(Q(SourceName));
}

void TfmCopyNMon::btnOkClick() {
  // Trimming comes first, so a name made of spaces counts as empty and is refused.
  const std::string dest = S(Trim(edtDest->text()));
  if (dest.empty() || !HasNoReservedChars(dest)) {
    edtDest->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8("名称が不正です"));
    return;
  }
  // A separate list is loaded from the directory for this click, so the test for an existing name
  // uses the stored groups rather than a list loaded earlier. Lists held elsewhere do not change
  // with it.
  TKorvNMonGroupList list(TKorvRegDat::GetNetMonDir());
  try {
    list.LoadSettings();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  // A null result means the name is free, and the copy goes ahead without a question. For a taken
  // name, declining the question returns to the dialog, where another name can be typed.
  if (TKorvNMonGrpVItem* existing = list.FindById(dest)) {
    if (!ShowConfirmMessage(Format("%s はすでに存在します。\n上書きしてよろしいですか?", dest.c_str()), true)) return;
    // The name is built from the monitoring type and the section of the existing group: type 0
    // takes the _O_ prefix, other types _P_. It must match the mutex name used while a group is
    // being edited, or the test below finds nothing.
    const std::string lock = (list.NetMonType == 0 ? "KorvaneNMonMutex_O_" : "KorvaneNMonMutex_P_") + existing->Section;
    if (korv::NamedMutex::Exists(lock)) {
      ShowWarningMessage(Format("%sは編集中のため，上書きすることができません", dest.c_str()));
      return;
    }
  }
  try {
    // A failed copy is reported and leaves the dialog open; accept is reached only after CopyGroup
    // returns normally.
    list.CopyGroup(SourceName, dest);
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  accept();
}
