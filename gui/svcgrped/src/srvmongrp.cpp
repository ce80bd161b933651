// The service group editor window.
#include "korv/svcgrped/srvmongrp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "cascdat.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/groupopen.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/mondlg/srvrunstop.h"
#include "korv/svcgrped/srvdlgs.h"
#include "korvdat.h"

using korv::mondlg::Q;

// Runs the editor window for one service group: FormCreate opens the data folder and the section,
// then the general page and the notification pages are filled from the group. Edits on the general
// page stay in the controls until StorePages copies them back, but the two sub-dialogs write to
// the group as soon as they are accepted. The rows of the service list point straight at the
// group's entries, so the list must be refilled whenever those entries are replaced. Services the
// system does not know are marked while the list is filled, and the page check asks about them
// later.
void SortTreeRows(QTreeWidget* tree, int column, bool ascending);

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr int kEntryRole = Qt::UserRole + 1;

const grppages::EditorKind kSrvKind{
    "ｻｰﾋﾞｽ監視", kSrvEditorTitle, &kSrvMonRecord, kSrvMonMainLock, kSrvMonReadErrorPrefix, kSrvMonCalendarFile,
    kSrvMonScheduleFile, "サービス監視", grppages::LockStyle::ByTitle, kSrvGrpEdExitLoadFailed,
    kSrvGrpEdExitLocked};

}  // namespace

bool IsGroupSectionName(const std::string& s) { return korv::mondlg::IsEditableGroupSection(s); }

TfmSrvMonGrp::TfmSrvMonGrp() : GroupEditor(this, kSrvKind) {
  setObjectName("fmSrvMonGrp");
  setWindowTitle(U(kSrvEditorTitle));
  // Only creates and connects the widgets. Group data is first read in LoadCommonPage, after
  // FormCreate has opened the folder and section.
  Build();
}

TfmSrvMonGrp::~TfmSrvMonGrp() = default;

void TfmSrvMonGrp::Build() {
  auto* root = new QVBoxLayout(this);
  Page = new QTabWidget(this);
  Page->setObjectName("Page");
  tabCommon = new QWidget(Page);
  tabCommon->setObjectName("tabCommon");
  Page->addTab(tabCommon, U("全般"));
  root->addWidget(Page);
  auto* v = new QVBoxLayout(tabCommon);
  auto labelled = [&](const char* label, QWidget* w) {
    auto* row = new QHBoxLayout;
    auto* l = new QLabel(U(label), tabCommon);
    SetBuddy(l, w);
    l->setMinimumWidth(90);
    row->addWidget(l);
    row->addWidget(w, 1);
    v->addLayout(row);
  };
  edtGrpName = new QLineEdit(tabCommon);
  edtGrpName->setObjectName("edtGrpName");
  // The limit counts UTF-16 units, not bytes, so a half-width and a full-width kana each use one
  // of the 20.
  edtGrpName->setMaxLength(20);
  labelled("名称(&N):", edtGrpName);
  edtGrpComment = new QLineEdit(tabCommon);
  edtGrpComment->setObjectName("edtGrpComment");
  labelled("説明(&C):", edtGrpComment);
  cbxMonType = new QComboBox(tabCommon);
  cbxMonType->setObjectName("cbxMonType");
  // Adds the kinds -1 to 4 in order, so the row is always the kind plus 1. GetMonType,
  // LoadCommonPage and the fixed row test in cbxMonTypeChange all rely on this order.
  for (int k = -1; k <= 4; ++k) cbxMonType->addItem(U(SrvMonTypeListingText(k)));
  labelled("監視方法(&Z):", cbxMonType);
  auto* opts = new QHBoxLayout;
  chkStartState = new QCheckBox(U("監視開始時の状態を通知する(&B)"), tabCommon);
  chkStartState->setObjectName("chkStartState");
  btnRebootStop = new QPushButton(U("再起動と停止の設定(&R)"), tabCommon);
  btnRebootStop->setObjectName("btnRebootStop");
  btnRebootStop->setAutoDefault(false);
  opts->addWidget(chkStartState);
  opts->addStretch();
  opts->addWidget(btnRebootStop);
  v->addLayout(opts);
  AddCalSchBoxes(tabCommon, true, [&](QGroupBox* box) { v->addWidget(box); });
  auto* lbSrvList = new QLabel(U("監視するｻｰﾋﾞｽ一覧(&L):"), tabCommon);
  v->addWidget(lbSrvList);
  lvSrvList = new QTreeWidget(tabCommon);
  SetBuddy(lbSrvList, lvSrvList);
  lvSrvList->setObjectName("lvSrvList");
  lvSrvList->setRootIsDecorated(false);
  lvSrvList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvSrvList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvSrvList->setHeaderLabels({U("ｻｰﾋﾞｽ名"), U("状態")});
  lvSrvList->setColumnWidth(0, 285);
  lvSrvList->setColumnWidth(1, 75);
  lvSrvList->setMinimumSize(380, 160);
  v->addWidget(lvSrvList);
  btnEditSrv = new QPushButton(U("編集(&E)..."), tabCommon);
  btnEditSrv->setObjectName("btnEditSrv");
  btnEditSrv->setAutoDefault(false);
  auto* er = new QHBoxLayout;
  er->addStretch();
  er->addWidget(btnEditSrv);
  v->addLayout(er);
  pages_ = new TKorvNotifyPages(this, TKorvNotifyPageOptions::ForService());
  pages_->AddPagesTo(Page);
  FinishFrame(root);
  // The size is frozen from the layout's hint, so this has to follow the last widget added to the
  // window.
  setFixedSize(sizeHint());

  // Connected only after the combo box was filled. The first addItem changes the current index,
  // and the handler would then run while lvSrvList and the buttons do not exist yet.
  connect(cbxMonType, &QComboBox::currentIndexChanged, this, [this] { cbxMonTypeChange(); });
  connect(btnEditSrv, &QPushButton::clicked, this, [this] { btnEditSrvClick(); });
  connect(btnRebootStop, &QPushButton::clicked, this, [this] { btnRebootStopClick(); });
  connect(lvSrvList->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortBy(c); });
}

bool TfmSrvMonGrp::FormCreate(const std::vector<std::string>& args) {
  // The folder has to open before the section. Without an argument no section is opened, and
  // LoadCommonPage takes an empty Section as leave to edit the name.
  if (!OpenFolder(&SrvMonDataDir)) return false;
  // The argument names a lock and a section: four digits, nothing else.
  if (!args.empty() && !OpenSection(args[0])) return false;
  ShowTitle();
  Page->setCurrentWidget(tabCommon);
  LoadCommonPage();
  // The pages need the group before LoadPages can read from it. A failure there is shown but does
  // not end the start, so the rest of the group can still be viewed.
  pages_->SetBlock(group_.get());
  try {
    pages_->LoadPages();
  } catch (const std::exception& e) {
    // The lamp password could not be deciphered: OK meets the same error
    // before anything is written.
    ShowErrorMessage(Q(e.what()));
  }
  return true;
}

int TfmSrvMonGrp::GetMonType() const {
  const int i = cbxMonType->currentIndex();
  // Row 0 gives -1 and row 3 gives 2. With no row selected the result is 0, so callers always get
  // a kind within -1 to 4.
  return i < 0 ? 0 : i - 1;
}

void TfmSrvMonGrp::LoadCommonPage() {
  SetEditWritable(edtGrpName, group_->Section.empty());
  edtGrpName->setText(Q(group_->Id));
  edtGrpComment->setText(Q(group_->Comment));
  const int kind = group_->MonType;
  // Setting the row would call cbxMonTypeChange in the middle of loading; the signals are held
  // back and the handler is called once at the end. A stored kind outside -1 to 4 selects no row.
  cbxMonType->blockSignals(true);
  cbxMonType->setCurrentIndex(kind >= -1 && kind <= 4 ? kind + 1 : -1);
  cbxMonType->blockSignals(false);
  chkStartState->setChecked(group_->NotifyStartState);
  // A value other than 0 or 1 selects neither option here. SaveCommonPage writes the type only if
  // one of them is checked, so an unknown value can pass through unchanged.
  if (group_->CalendarType == 0 || group_->CalendarType == 1)
    (group_->CalendarType == 1 ? optCalSet : optCalNone)->setChecked(true);
  if (group_->ScheduleType == 0 || group_->ScheduleType == 1)
    (group_->ScheduleType == 1 ? optSchSet : optSchNone)->setChecked(true);
  btnDefCal->setEnabled(optCalSet->isChecked());
  btnDefSch->setEnabled(optSchSet->isChecked());
  FillServiceList();
  cbxMonTypeChange();
}

void TfmSrvMonGrp::FillServiceList() {
  system_.FreeAll();
  if (EnumSystemServices(system_)) SortMonSrvList(system_);
  lvSrvList->setUpdatesEnabled(false);
  lvSrvList->clear();
  for (int i = 0; i < group_->MonSrvs.Count(); ++i) {
    TKorvSrvmonMonSrv* e = group_->MonSrvs.Get(i);
    auto* item = new QTreeWidgetItem(lvSrvList);
    item->setText(0, Q(e->DisplayName));
    TKorvServiceStatusConfig status;
    const bool known = QueryServiceStatusAndConfig(e->ServiceName, status);
    // Once marked, an entry stays marked until the services dialog replaces the list.
    if (!known && !FindMonSrv(system_, e->ServiceName)) e->Exists = false;
    QString state;
    if (e->Exists && known) state = status.StartType == 4 ? U("無効") : ServiceStateText(status.CurrentState);
    item->setText(1, state);
    // The row refers to the group's own entry, not to a copy. CheckMissingServices uses this
    // address to find the entry to delete.
    item->setData(0, kEntryRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(e)));
  }
  // Keeps the column and direction chosen last, so a refill does not throw the user's order away.
  SortTreeRows(lvSrvList, sortColumn_, ascending_);
  lvSrvList->setUpdatesEnabled(true);
}

void TfmSrvMonGrp::SortBy(int column) {
  // Asking for the current column again reverses the direction; a new column starts ascending.
  ascending_ = column == sortColumn_ ? !ascending_ : true;
  sortColumn_ = column;
  TKorvWaitCursor wait;
  SortTreeRows(lvSrvList, sortColumn_, ascending_);
}

void TfmSrvMonGrp::cbxMonTypeChange() {
  const int kind = GetMonType();
  // Row 3 is kind 2, for which the service list and its edit button are off. Restart and stop are
  // open to kinds -1, 0 and 1 only, so kinds 3 and 4 have the list but not that button.
  const bool list = !(cbxMonType->currentIndex() == 3);
  lvSrvList->setEnabled(list);
  btnEditSrv->setEnabled(list);
  btnRebootStop->setEnabled(kind >= -1 && kind <= 1);
}

void TfmSrvMonGrp::btnEditSrvClick() {
  // Passes the kind selected on the page, since the group's MonType is not updated until the page
  // is saved.
  TfmEditSrv dlg(this, GetMonType(), *group_);
  dlg.AskMissing = AskMissing;
  if (dlg.exec() != QDialog::Accepted) return;
  // Acceptance replaced the group's entries, so the rows still hold addresses of freed ones. The
  // refill drops them and queries the states of the new selection. After Cancel the entries are
  // untouched and the rows remain valid.
  FillServiceList();
  cbxMonTypeChange();
}

void TfmSrvMonGrp::btnRebootStopClick() {
  TfmRebootStop dlg(this, GetMonType(), *group_);
  // The result is not needed: the dialog writes to the group itself on OK, and nothing on this
  // page displays those settings.
  dlg.exec();
}

// Relies on the Exists marks left by FillServiceList or the services dialog and does not query the
// system again. True lets the check go on, with the missing entries either kept or deleted; false
// returns the user to the general page.
bool TfmSrvMonGrp::CheckMissingServices() {
  TKorvSrvmonMonSrvList missing;
  for (int i = 0; i < group_->MonSrvs.Count(); ++i)
    if (!group_->MonSrvs.Get(i)->Exists) {
      auto copy = std::make_unique<TKorvSrvmonMonSrv>();
      copy->Assign(*group_->MonSrvs.Get(i));
      missing.Add(std::move(copy));
    }
  if (missing.Count() == 0) return true;
  int choice = 2;
  if (AskMissing) {
    choice = AskMissing(missing);
  } else {
    TfmDelSrv dlg(missing, group_->FileName, this);
    dlg.exec();
    choice = dlg.Choice;
  }
  if (choice == 2) {
    Page->setCurrentWidget(tabCommon);
    return false;
  }
  if (choice == 0) {
    // Goes backwards because deleting a row shifts those behind it. Rows are sorted for display,
    // so row 0 may be the group's third entry; IndexOf finds the matching position from the
    // pointer read before the row was deleted.
    for (int i = lvSrvList->topLevelItemCount() - 1; i >= 0; --i) {
      QTreeWidgetItem* item = lvSrvList->topLevelItem(i);
      auto* e = reinterpret_cast<TKorvSrvmonMonSrv*>(item->data(0, kEntryRole).value<quintptr>());
      if (e->Exists) continue;
      delete lvSrvList->takeTopLevelItem(i);
      group_->MonSrvs.Delete(group_->MonSrvs.IndexOf(e));
    }
  }
  return true;
}

bool TfmSrvMonGrp::CheckCommonPage() {
  // The name is checked first, so a bad name is reported before the question that may delete
  // services from the group.
  if (!HasNoReservedChars(edtGrpName->text().toStdString())) {
    edtGrpName->setFocus();
    ShowWarningMessage(U("サービス監視グループの名称が不正です"));
    return false;
  }
  return CheckMissingServices();
}

bool TfmSrvMonGrp::CheckNotifyPage(QWidget* page) { return pages_->CheckPage(page); }

void TfmSrvMonGrp::SaveCommonPage() {
  group_->Id = edtGrpName->text().toStdString();
  group_->Comment = edtGrpComment->text().toStdString();
  group_->MonType = GetMonType();
  group_->NotifyStartState = chkStartState->isChecked();
  // Writes the type only if one of the two options is checked, which keeps a stored value the page
  // could not show.
  if (optCalNone->isChecked() || optCalSet->isChecked()) group_->CalendarType = optCalSet->isChecked() ? 1 : 0;
  if (optSchNone->isChecked() || optSchSet->isChecked()) group_->ScheduleType = optSchSet->isChecked() ? 1 : 0;
  // Whether the restart and stop rules apply is taken from the button's enabled state, which
  // cbxMonTypeChange derives from the kind. Disabling the button for some other reason would also
  // switch the rules off in the saved group.
  group_->RebootStop = btnRebootStop->isEnabled();
}

void TfmSrvMonGrp::StorePages() {
  // Copies the general page first, then the notification pages, into the same group object.
  SaveCommonPage();
  pages_->SavePages();
}
