// The driver monitor group editor and its driver selection dialog.
#include "korv/drvgrped/drvmongrp.h"

#include <cerrno>

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "drvinfolib.h"
#include "envdata/bell.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/groupcalsch.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/groupopen.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korvstrings.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// The view column shows the display name, while this role keeps the driver's own name on the same
// item. Reading text(0) gives the first and data(0, kNameRole) the second.
constexpr int kNameRole = Qt::UserRole + 1;

// Builds the three driver lists of both forms alike. ExtendedSelection lets several rows be moved
// or removed in one press.
QTreeWidget* DriverView(QWidget* parent, const char* name) {
  auto* v = new QTreeWidget(parent);
  v->setObjectName(name);
  v->setRootIsDecorated(false);
  v->setHeaderLabels({U("ﾄﾞﾗｲﾊﾞ名")});
  v->setSelectionMode(QAbstractItemView::ExtendedSelection);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  return v;
}

QTreeWidgetItem* AddDriver(QTreeWidget* v, const std::string& name, const std::string& display) {
  // Constructing the item with the view as parent appends it and gives the view ownership, so
  // callers neither insert nor delete it themselves.
  auto* item = new QTreeWidgetItem(v);
  item->setText(0, Q(display));
  item->setData(0, kNameRole, Q(name));
  return item;
}

// Rows of the kind box and the DrvMonType they stand for.
constexpr int kKinds[] = {-1, 0, 1, 2, 3};

// Handed to the GroupEditor base by the constructor below. The last two values become the form's
// exit codes: 1 when something cannot be read, 2 when the group is open elsewhere.
const grppages::EditorKind kDrvKind{
    "ﾄﾞﾗｲﾊﾞ監視", nullptr, &kDrvMonRecord, kDrvMonMainLock, kGrpReadErrorPrefix, kDrvMonCalendarFile,
    kDrvMonScheduleFile, "ドライバ監視", grppages::LockStyle::BySection, kDrvGrpEdExitLoadFailed,
    kDrvGrpEdExitLocked};

}  // namespace

// ---------------------------------------------------------------------------
// Driver selection

bool TfmEditDrv::SelectionConfirmed = false;

// The dialog borrows the group and writes to it only in btnOKClick, so Cancel leaves it untouched.
// The group must outlive the dialog. The lists stay empty until FormShow is called.
TfmEditDrv::TfmEditDrv(QWidget* owner, int kind, bool newGroup, TKorvDrvmonGrp* group)
    : QDialog(owner), kind_(kind), new_(newGroup), group_(group) {
  setObjectName("fmEditDrv");
  setWindowTitle(U("監視するドライバの編集"));
  auto* v = new QVBoxLayout(this);
  auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(U(text), this);
    b->setObjectName(name);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a field could
    // then press one. These four move rows, so they are exempt.
    b->setAutoDefault(false);
    return b;
  };
  lvMonDrv = DriverView(this, "lvMonDrv");
  v->addWidget(BuddyLabel(U("監視するﾄﾞﾗｲﾊﾞ一覧(&P)"), lvMonDrv, this));
  v->addWidget(lvMonDrv);
  chkMonAddDrv = new QCheckBox(U("追加ﾄﾞﾗｲﾊﾞも監視する"), this);
  chkMonAddDrv->setObjectName("chkMonAddDrv");
  v->addWidget(chkMonAddDrv);
  auto* moves = new QHBoxLayout;
  btnAddDrvAll = button("btnAddDrvAll", "全て監視対象にする");
  btnAddDrv = button("btnAddDrv", "↑");
  btnDelDrv = button("btnDelDrv", "↓");
  btnDelDrvAll = button("btnDelDrvAll", "全て監視対象から外す");
  for (QPushButton* b : {btnAddDrvAll, btnAddDrv, btnDelDrv, btnDelDrvAll}) moves->addWidget(b);
  v->addLayout(moves);
  lvCurrentDrv = DriverView(this, "lvCurrentDrv");
  v->addWidget(BuddyLabel(U("監視可能なﾄﾞﾗｲﾊﾞ一覧(&L):"), lvCurrentDrv, this));
  v->addWidget(lvCurrentDrv);
  auto* filter = new QGroupBox(U("フィルタ指定"), this);
  auto* fh = new QHBoxLayout(filter);
  optNoFilter = new QRadioButton(U("指定しない"), filter);
  optFilter = new QRadioButton(U("指定する"), filter);
  optNoFilter->setObjectName("optNoFilter"), optFilter->setObjectName("optFilter");
  // Checked before the signals are connected, which is why filterChanged is called once by hand
  // further down.
  optNoFilter->setChecked(true);
  auto* pnl = new QWidget(filter);
  pnl->setObjectName("pnlFilter");
  auto* ph = new QHBoxLayout(pnl);
  ph->addWidget(new QLabel(U("文字列"), pnl));
  edtFilterStr = new QLineEdit(pnl);
  edtFilterStr->setObjectName("edtFilterStr");
  cmbFilterKind = new QComboBox(pnl);
  cmbFilterKind->setObjectName("cmbFilterKind");
  // The order matters: MatchFilter takes index 1 as "does not contain" and everything else as
  // "contains".
  cmbFilterKind->addItems({U("を含む"), U("を含まない")});
  ph->addWidget(edtFilterStr), ph->addWidget(cmbFilterKind);
  btnUpdate = new QPushButton(U("一覧更新"), filter);
  btnUpdate->setObjectName("btnUpdate");
  fh->addWidget(optNoFilter), fh->addWidget(optFilter), fh->addWidget(pnl), fh->addWidget(btnUpdate);
  v->addWidget(filter);
  v->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));

  // Keeps the filter controls in step with the radio buttons. With filtering chosen and only
  // blanks typed, the update button is off; without filtering it is on whatever the text.
  auto filterChanged = [this, pnl] {
    SetControlsEnabled(pnl, optFilter->isChecked());
    btnUpdate->setEnabled(optNoFilter->isChecked() || !TrimBlanks(edtFilterStr->text()).isEmpty());
  };
  // One connection serves both radio buttons: they share a parent and exclude each other, so
  // choosing either one toggles optNoFilter.
  connect(optNoFilter, &QRadioButton::toggled, this, filterChanged);
  connect(edtFilterStr, &QLineEdit::textChanged, this, filterChanged);
  filterChanged();
  connect(btnUpdate, &QPushButton::clicked, this, &TfmEditDrv::FillCurrentDrivers);
  connect(btnAddDrvAll, &QPushButton::clicked, this, &TfmEditDrv::btnAddDrvAllClick);
  connect(btnAddDrv, &QPushButton::clicked, this, &TfmEditDrv::btnAddDrvClick);
  // The signal's arguments are dropped; the slot works on the selection, which the double click
  // has already set to that row.
  connect(lvCurrentDrv, &QTreeWidget::itemDoubleClicked, this, &TfmEditDrv::btnAddDrvClick);
  connect(btnDelDrv, &QPushButton::clicked, this, &TfmEditDrv::btnDelDrvClick);
  connect(lvMonDrv, &QTreeWidget::itemDoubleClicked, this, &TfmEditDrv::btnDelDrvClick);
  // Empties only the upper view. The group keeps its drivers until OK.
  connect(btnDelDrvAll, &QPushButton::clicked, this, [this] { lvMonDrv->clear(); });
  connect(btnOK, &QPushButton::clicked, this, &TfmEditDrv::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Must run before the dialog is executed. btnOKClick rebuilds the group's list from lvMonDrv, so
// an OK without this fill would empty the group.
void TfmEditDrv::FormShow() {
  TKorvWaitCursor wait;
  lvMonDrv->clear();
  lvCurrentDrv->clear();
  FillCurrentDrivers();
  // A new group starts out holding every installed driver, and showing them all here would leave
  // nothing to choose. So the upper list begins empty for a new group until the first OK of the
  // run; from then on, and for a saved group, the group's own list is shown.
  if (!new_ || SelectionConfirmed)
    for (int i = 0; i < group_->DriverList.Count(); ++i)
      AddDriver(lvMonDrv, group_->DriverList[i]->Name, group_->DriverList[i]->DisplayName);
  chkMonAddDrv->setChecked(group_->MonAddDrv);
  cmbFilterKind->setCurrentIndex(0);
  // The box applies to the kinds all, start and stop (-1, 0, 1). For addition (2) and removal (3)
  // it is disabled but keeps its mark, so OK writes the group's value back unchanged.
  chkMonAddDrv->setEnabled(kind_ == -1 || kind_ == 0 || kind_ == 1);
}

// Splits the filter text at commas and looks for any word in the name, ignoring case. With
// "NET,e1000", e1000e and netfront match while ext4 and nvme do not; the second filter kind turns
// that result round.
bool TfmEditDrv::MatchFilter(const QString& displayName) const {
  std::vector<std::string> words;
  SplitString(S(TrimBlanks(edtFilterStr->text())), words, ",");
  const QString name = displayName.toLower();
  bool found = false;
  for (const std::string& w : words) {
    // Every string contains the empty one, so without the empty check a stray comma as in "net,"
    // would match all drivers.
    if (!w.empty() && name.contains(Q(w).toLower())) {
      found = true;
      break;
    }
  }
  return cmbFilterKind->currentIndex() == 1 ? !found : found;
}

// Rereads the installed drivers and applies the filter as it stands now. Typing in the filter
// changes nothing in the list until btnUpdate calls this.
void TfmEditDrv::FillCurrentDrivers() {
  KorServiceDriverInfo* head = nullptr;
  // Queried before the view is cleared, so when an update fails the rows already listed stay after
  // the warning.
  if (!KorGetServiceDriverInfoList(&head, 11)) {
    ShowWarningMessage(U("ドライバ一覧の取得に失敗しました。\n原因: ") + Q(KorGetServiceDriverInfoError()) +
                       U("\n対処: ドライバ監視は、カーネルモジュールを読み込むシステム(/proc/modules のあるシステム)で"
                         "設定してください。"));
    return;
  }
  lvCurrentDrv->clear();
  for (const KorServiceDriverInfo* p = head; p; p = p->next) {
    // A std::string cannot be built from a null pointer, so a missing name becomes an empty one.
    const std::string name = p->lpServiceName ? p->lpServiceName : "";
    const std::string display = p->lpDisplayName ? p->lpDisplayName : "";
    if (optFilter->isChecked() && !MatchFilter(Q(display))) continue;
    AddDriver(lvCurrentDrv, name, display);
  }
  // AddDriver has copied the strings into the items, so the linked list can go. The continue above
  // skips only a row, never this call.
  FreeServiceDriverInfoList(head);
}

// Copies an installed row to the upper list; the lower list keeps its own. A row with the same
// display name, whatever its case, is replaced, so taking a driver twice leaves it there once. The
// new row goes to the end, and callers sort after their loop.
void TfmEditDrv::Take(QTreeWidgetItem* installed) {
  for (int i = 0; i < lvMonDrv->topLevelItemCount(); ++i) {
    if (lvMonDrv->topLevelItem(i)->text(0).compare(installed->text(0), Qt::CaseInsensitive) == 0) {
      delete lvMonDrv->takeTopLevelItem(i);
      break;
    }
  }
  AddDriver(lvMonDrv, S(installed->data(0, kNameRole).toString()), S(installed->text(0)));
}

void TfmEditDrv::btnAddDrvAllClick() {
  for (int i = 0; i < lvCurrentDrv->topLevelItemCount(); ++i) Take(lvCurrentDrv->topLevelItem(i));
  grppages::SortNamesShown(lvMonDrv);
}

// Walks the rows in list order and takes the selected ones. With nothing selected the upper list
// is not even sorted again.
void TfmEditDrv::btnAddDrvClick() {
  bool any = false;
  for (int i = 0; i < lvCurrentDrv->topLevelItemCount(); ++i) {
    if (!lvCurrentDrv->topLevelItem(i)->isSelected()) continue;
    Take(lvCurrentDrv->topLevelItem(i));
    any = true;
  }
  if (any) grppages::SortNamesShown(lvMonDrv);
}

void TfmEditDrv::btnDelDrvClick() {
  const QList<QTreeWidgetItem*> rows = lvMonDrv->selectedItems();
  if (rows.isEmpty()) return;
  // Deleting an item also removes it from its view. The loop runs over the separate list returned
  // by selectedItems, so it is not disturbed.
  for (QTreeWidgetItem* r : rows) delete r;
  grppages::SortNamesShown(lvMonDrv);
}

void TfmEditDrv::btnOKClick() {
  // The list is rebuilt whole from the view, which makes the view's order the order of the group's
  // drivers.
  group_->DriverList.FreeAll();
  for (int i = 0; i < lvMonDrv->topLevelItemCount(); ++i) {
    QTreeWidgetItem* r = lvMonDrv->topLevelItem(i);
    group_->DriverList.Add(std::make_unique<TKorvDrvmonMonDrv>(S(r->data(0, kNameRole).toString()), S(r->text(0))));
  }
  group_->MonAddDrv = chkMonAddDrv->isChecked();
  // From here on, a new group's dialog opens with the group's own list; see FormShow.
  SelectionConfirmed = true;
  accept();
}

// ---------------------------------------------------------------------------
// The editor

TfmDrvMonGrp::TfmDrvMonGrp() : GroupEditor(this, kDrvKind) {
  // No widgets exist yet. Build makes them during FormCreate, because the telephone page needs the
  // bell list loaded first.
  setObjectName("fmDrvMonGrp");
  setWindowTitle(U("ドライバ監視 - 新規"));
}

// Defined here because the header only forward-declares TKorvOptionBellList, and the unique_ptr
// needs the complete type to delete it.
TfmDrvMonGrp::~TfmDrvMonGrp() = default;

// The pointers lead into the present group_, so the set is made afresh for each load and store
// instead of being kept.
grppages::MailFields TfmDrvMonGrp::Mail() { return {&group_->UseMail, &group_->MailList, nullptr, nullptr}; }

void TfmDrvMonGrp::Build() {
  auto* root = new QVBoxLayout(this);
  Page = new QTabWidget(this);
  Page->setObjectName("Page");
  root->addWidget(Page);
  tabCommon = new QWidget(Page);
  tabCommon->setObjectName("tabCommon");
  auto* g = new QGridLayout(tabCommon);
  edtGrpName = new QLineEdit(tabCommon);
  edtGrpName->setObjectName("edtGrpName");
  SetStoredByteLimit(edtGrpName, 20);  // bytes of the stored name, not characters
  edtGrpComment = new QLineEdit(tabCommon);
  edtGrpComment->setObjectName("edtGrpComment");
  cbxMonType = new QComboBox(tabCommon);
  cbxMonType->setObjectName("cbxMonType");
  // The rows must stay in the order of kKinds, which turns a row into the stored DrvMonType;
  // cbxMonTypeChange also relies on row 3 being addition.
  cbxMonType->addItems({U("全て"), U("ドライバ開始を監視"), U("ドライバ停止を監視"), U("ドライバ追加を監視"),
                        U("ドライバ削除を監視")});
  g->addWidget(BuddyLabel(U("名称(&N):"), edtGrpName, tabCommon), 0, 0), g->addWidget(edtGrpName, 0, 1);
  g->addWidget(BuddyLabel(U("説明(&C):"), edtGrpComment, tabCommon), 1, 0), g->addWidget(edtGrpComment, 1, 1);
  g->addWidget(BuddyLabel(U("監視方法(&Z):"), cbxMonType, tabCommon), 2, 0), g->addWidget(cbxMonType, 2, 1);
  // Each box takes the next grid row from 3 on. The label of the driver list is fixed at row 5, so
  // there is room for two.
  int calSchRow = 3;
  AddCalSchBoxes(tabCommon, false, [&](QGroupBox* box) { g->addWidget(box, calSchRow++, 0, 1, 2); });
  lvDrvList = DriverView(tabCommon, "lvDrvList");
  g->addWidget(BuddyLabel(U("監視するﾄﾞﾗｲﾊﾞ一覧(&L):"), lvDrvList, tabCommon), 5, 0, 1, 2);
  lvDrvList->setColumnWidth(0, 360);
  g->addWidget(lvDrvList, 6, 0, 1, 2);
  btnEditDrv = new QPushButton(U("編集(&E)..."), tabCommon);
  btnEditDrv->setObjectName("btnEditDrv");
  btnEditDrv->setAutoDefault(false);
  g->addWidget(btnEditDrv, 7, 1, Qt::AlignRight);
  Page->addTab(tabCommon, U("全般"));

  // The page gets a plain pointer; bells_ remains the owner.
  tabTelBell = new grppages::TelBellPage(Page, bells_.get());
  tabMailAgent = new grppages::MailAgentPage(Page, true);
  tabNet = new grppages::NetPage(Page, true);
  tabPLamp = new grppages::PLampPage(Page);
  tabPwUnit = new grppages::PwSourcePage(this);
  tabPwUnit->hide();  // its tab is not offered; its values pass through
  tabOther = new grppages::OtherPage(Page, true);
  Page->addTab(tabTelBell, U("電話・SMS"));
  Page->addTab(tabMailAgent, U("ﾒｰﾙ・ｴｰｼﾞｪﾝﾄ"));
  Page->addTab(tabNet, U("連絡網"));
  Page->addTab(tabPLamp, U("ﾊﾟﾄﾗﾝﾌﾟ"));
  Page->addTab(tabOther, U("その他"));
  FinishFrame(root);

  connect(cbxMonType, &QComboBox::currentIndexChanged, this, &TfmDrvMonGrp::cbxMonTypeChange);
  connect(btnEditDrv, &QPushButton::clicked, this, &TfmDrvMonGrp::btnEditDrvClick);
}

// Runs once before the form is shown. On false, main ends the program with ExitCode(). The steps
// depend on each other: the bell list before Build, and the widgets and group before LoadPages.
bool TfmDrvMonGrp::FormCreate(const std::vector<std::string>& args) {
  if (!OpenFolder([] { return KorvJoinPath(TKorvRegDat::GetLibDir(), "DrvMon"); })) return false;
  bells_ = std::make_unique<TKorvOptionBellList>();
  if (!korv::mondlg::ReadOrTell([this] { bells_->Load(); }, kDrvGrpEdExitLoadFailed, exitCode_)) return false;
  Build();
  if (args.empty()) {
    // A new group watches all installed drivers by default. Failure here only warns and the editor
    // still opens, whereas a section that cannot be opened ends it.
    if (!group_->DriverList.LoadSystemDrivers())
      ShowWarningMessage(U("監視可能ドライバの取得に失敗しました。\n原因: ") + Q(KorGetServiceDriverInfoError()) +
                         U("\n対処: ドライバ監視は、カーネルモジュールを読み込むシステム(/proc/modules のあるシステム)で"
                           "設定してください。"));
  } else {
    if (!OpenSection(args[0])) return false;
  }
  ShowTitle();
  LoadPages();
  Page->setCurrentWidget(tabCommon);
  return true;
}

// Shows the group's drivers; the view is never read back. Called on loading and after the
// selection dialog is accepted.
void TfmDrvMonGrp::FillDriverList() {
  lvDrvList->clear();
  for (int i = 0; i < group_->DriverList.Count(); ++i)
    AddDriver(lvDrvList, group_->DriverList[i]->Name, group_->DriverList[i]->DisplayName);
  grppages::SortNamesShown(lvDrvList);
}

void TfmDrvMonGrp::cbxMonTypeChange() {
  // Row 3 watches for drivers yet to come, so there is no list to choose. The group's drivers are
  // kept, only the controls are disabled.
  const bool addition = cbxMonType->currentIndex() == 3;
  lvDrvList->setEnabled(!addition);
  btnEditDrv->setEnabled(!addition);
}

void TfmDrvMonGrp::LoadPages() {
  TKorvDrvmonGrp& g = *group_;
  // The name can be typed only while the group has no section, that is, before its first save.
  SetEditWritable(edtGrpName, g.Section.empty());
  edtGrpName->setText(Q(g.Id));
  edtGrpComment->setText(Q(g.Comment));
  // Kinds -1 to 3 become rows 0 to 4. Any other value, such as 7, selects no row, and StorePages
  // then leaves it as it was.
  cbxMonType->setCurrentIndex(g.DrvMonType >= -1 && g.DrvMonType <= 3 ? g.DrvMonType + 1 : -1);
  korv::mondlg::LoadCalSchChoice(CalSch(), g.CalendarType, g.ScheduleType);
  FillDriverList();
  // Called directly because the box signals only a change of row: kind -1 gives row 0, where a
  // filled box already stands.
  cbxMonTypeChange();
  tabTelBell->Load(g);
  tabMailAgent->Load(g, Mail());
  tabNet->Load(g, {&g.NetBoardMsg, &g.NetBoardMsgType});
  tabPLamp->Load(g);
  tabPwUnit->Load(g);
  tabOther->Load(g, {&g.UseMessenger, &g.MessengerTo});
}

// The reverse of LoadPages, and each page must be given the same fields in both. DriverList and
// MonAddDrv are absent because the selection dialog has already written them to the group.
void TfmDrvMonGrp::StorePages() {
  TKorvDrvmonGrp& g = *group_;
  g.Id = S(edtGrpName->text());
  g.Comment = S(edtGrpComment->text());
  const int row = cbxMonType->currentIndex();
  if (row >= 0 && row < 5) g.DrvMonType = kKinds[row];
  korv::mondlg::StoreCalSchChoice(CalSch(), g.CalendarType, g.ScheduleType);
  tabTelBell->Store(g);
  tabMailAgent->Store(g, Mail());
  tabNet->Store(g, {&g.NetBoardMsg, &g.NetBoardMsgType});
  tabPLamp->Store(g);
  tabPwUnit->Store(g);
  tabOther->Store(g, {&g.UseMessenger, &g.MessengerTo});
}

bool TfmDrvMonGrp::CheckCommonPage() {
  return CheckNameChars("ドライバ監視グループの名称が不正です");
}

bool TfmDrvMonGrp::CheckNotifyPage(QWidget* w) {
  // tabPwUnit is left out: its tab is not offered, so the user could not correct anything on it.
  return grppages::CheckPageOf(w, tabTelBell, tabMailAgent, tabNet, tabPLamp, tabOther);
}

void TfmDrvMonGrp::btnEditDrvClick() {
  const int row = cbxMonType->currentIndex();
  // With no row selected the dialog is opened as for kind 0. It edits group_ in memory, so after
  // OK only the view needs refilling.
  TfmEditDrv dlg(this, row >= 0 ? kKinds[row] : 0, group_->Section.empty(), group_.get());
  dlg.FormShow();
  if (dlg.exec() == QDialog::Accepted) FillDriverList();
}
