// The frame of the file monitor group editor: start-up and the edit lock,
// the general page with its file list, calendar and schedule, the other
// page's fax, messenger and commands, the backup page, page checks, OK and
// the list export.
#include "korv/filegrped/Grpmain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "envdata/bell.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/servicenote.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/groupcalsch.h"
#include "korv/mondlg/groupopen.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/mondlg/showprog.h"
#include "korv/sync.h"
#include "korvstrings.h"
#include "monhelper.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Builds a flat list with whole-row, multiple selection and no editing in place. The header is
// made clickable because the sort runs from its sectionClicked signal, and the custom menu policy
// makes the view emit customContextMenuRequested instead of handling the right click itself.
// Widths go by position, so columns beyond the end of widths keep Qt's default.
QTreeWidget* MakeList(QWidget* parent, const char* name, const QStringList& columns, const std::vector<int>& widths) {
  auto* l = new QTreeWidget(parent);
  l->setObjectName(name);
  l->setRootIsDecorated(false);
  l->setSelectionMode(QAbstractItemView::ExtendedSelection);
  l->setSelectionBehavior(QAbstractItemView::SelectRows);
  l->setEditTriggers(QAbstractItemView::NoEditTriggers);
  l->setHeaderLabels(columns);
  l->header()->setSectionsClickable(true);
  l->setContextMenuPolicy(Qt::CustomContextMenu);
  for (size_t i = 0; i < widths.size(); ++i) l->setColumnWidth(static_cast<int>(i), widths[i]);
  return l;
}

// Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a line edit could
// then press one of them. Turning it off keeps Enter from opening a sub-dialog or deleting rows.
QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

// How the file monitor's notification pages differ from the shared form:
// the detected file as message and attachment; numbers and ids are tested
// only for being given; the lamp's time only while it is to light; the
// converter keeps the lamp password; any number of commands, sorted and
// deleted several at a time.
grppages::Options FilePages() {
  grppages::Options o;
  o.detectedFile = true;
  o.formChecks = false;
  o.addressBytes = true;
  o.lampTimeWhenLit = true;
  o.lampChannelUnused = true;
  o.keepConverterPass = true;
  o.commandRows = true;
  return o;
}

// The rows selected, in row order.
std::vector<int> SelectedRows(QTreeWidget* l) {
  // The result ascends by row number. The delete handlers depend on that when they walk it
  // backwards, and rows.front() is the topmost selected row.
  std::vector<int> out;
  for (int i = 0; i < l->topLevelItemCount(); ++i)
    if (l->topLevelItem(i)->isSelected()) out.push_back(i);
  return out;
}

// Compares by the text of the column being sorted, in the order of the user's locale, which suits
// Japanese names better than a plain code point comparison. A row outside a tree has no sort
// column and falls back to column 0.
class SortedRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
    return QString::localeAwareCompare(text(c), other.text(c)) < 0;
  }
};

// Data role under which a row keeps the address of its file or backup entry. The group owns the
// entry and the row merely points at it. After a sort the row number no longer matches the index
// in the group, so handlers must go through this pointer and never through the row number.
constexpr int kEntryRole = Qt::UserRole + 1;

}  // namespace

// Builds the widgets alone; group_ does not exist until FormCreate. The general page goes in first
// and so gets index 0, and the telephone page is left out here because it needs the bell list that
// FormCreate reads.
TfmGrpMain::TfmGrpMain() : QDialog(nullptr) {
  setObjectName("fmGrpMain");
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  auto* top = new QVBoxLayout(this);
  PageFileMon = new QTabWidget(this);
  PageFileMon->setObjectName("PageFileMon");
  top->addWidget(PageFileMon);
  BuildGeneral();
  tabMailAgent = new grppages::MailAgentPage(PageFileMon, false, FilePages());
  tabNet = new grppages::NetPage(PageFileMon, true, FilePages());
  tabPLamp = new grppages::PLampPage(PageFileMon, FilePages());
  tabOther = new grppages::OtherPage(PageFileMon, true, FilePages());
  tabOther->setObjectName("tabOther");
  PageFileMon->addTab(tabMailAgent, U("ﾒｰﾙ・ｴｰｼﾞｪﾝﾄ"));
  PageFileMon->addTab(tabNet, U("連絡網"));
  PageFileMon->addTab(tabPLamp, U("ﾊﾟﾄﾗﾝﾌﾟ"));
  PageFileMon->addTab(tabOther, U("その他"));
  BuildBackup();
  top->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Connected after the tabs are added, since adding the first tab to an empty QTabWidget already
  // changes the current page and would run the page check on a half-built dialog.
  connect(PageFileMon, &QTabWidget::currentChanged, this, [this](int i) { OnPageChanging(i); });
  // NotifyWindow and OpenList are replaceable function members with these defaults. btnOKClick
  // calls the first after a successful save, and btnOutputClick hands the second to the export.
  NotifyWindow = [] { TKorvCliIpc::Send(kFileMonMainMutex, 1, 0, 2000); };
  OpenList = [](const std::string& file, std::string& error) { return OpenWithShowProgram(file, error); };
}

TfmGrpMain::~TfmGrpMain() = default;

// Creates the general page and wires it up. The handlers look up group_ when they run, not when
// they are connected, so they can be set up before FormCreate has created the group.
void TfmGrpMain::BuildGeneral() {
  tabCommon = new QWidget;
  tabCommon->setObjectName("tabCommon");
  PageFileMon->addTab(tabCommon, U("全般"));
  auto* v = new QVBoxLayout(tabCommon);
  auto* grid = new QGridLayout;
  edtName = new QLineEdit(tabCommon);
  edtName->setObjectName("edtName");
  SetStoredByteLimit(edtName, 20);
  edtComment = new QLineEdit(tabCommon);
  edtComment->setObjectName("edtComment");
  SetStoredByteLimit(edtComment, 200);
  grid->addWidget(BuddyLabel(U("名称(&N):"), edtName, tabCommon), 0, 0);
  grid->addWidget(edtName, 0, 1, 1, 3);
  grid->addWidget(BuddyLabel(U("説明(&C):"), edtComment, tabCommon), 1, 0);
  grid->addWidget(edtComment, 1, 1, 1, 3);
  edtFilterStr = new QLineEdit(tabCommon);
  edtFilterStr->setObjectName("edtFilterStr");
  grid->addWidget(new QLabel(U("文字列:"), tabCommon), 2, 0);
  grid->addWidget(edtFilterStr, 2, 1, 1, 3);
  pnlCondition = new QWidget(tabCommon);
  pnlCondition->setObjectName("pnlCondition");
  auto* cond = new QHBoxLayout(pnlCondition);
  cond->setContentsMargins(0, 0, 0, 0);
  cond->addWidget(new QLabel(U("条件:"), pnlCondition));
  cmbCondition = new QComboBox(pnlCondition);
  cmbCondition->setObjectName("cmbCondition");
  cond->addWidget(cmbCondition, 1);
  grid->addWidget(pnlCondition, 3, 1, 1, 3);
  btnMethod = Button(tabCommon, "btnMethod", "監視方法の設定");
  grid->addWidget(btnMethod, 4, 1);
  btnExtSetting = Button(tabCommon, "btnExtSetting", "拡張設定");
  grid->addWidget(btnExtSetting, 4, 2);
  v->addLayout(grid);
  auto* calsch = new QHBoxLayout;
  // Builds one box with "none", "own" and a settings button, and hands the three widgets back
  // through the reference parameters. Radio buttons exclude each other within one parent, so
  // giving each pair its own group box keeps the calendar choice from clearing the schedule
  // choice.
  auto pair = [&](const char* title, const char* noneName, const char* ownName, const char* btnName, const char* btnText,
                  QRadioButton*& none, QRadioButton*& own, QPushButton*& btn) {
    auto* g = new QGroupBox(U(title), tabCommon);
    auto* h = new QHBoxLayout(g);
    none = new QRadioButton(U("指定しない"), g);
    none->setObjectName(noneName);
    own = new QRadioButton(U("個別に設定"), g);
    own->setObjectName(ownName);
    btn = Button(g, btnName, btnText);
    h->addWidget(none);
    h->addWidget(own);
    h->addWidget(btn);
    calsch->addWidget(g);
  };
  pair("ｶﾚﾝﾀﾞｰ(&D):", "optCalNone", "optCalSet", "btnCalSet", "設定(&P)", optCalNone, optCalSet, btnCalSet);
  pair("ｽｹｼﾞｭｰﾙ(&S):", "optSchNone", "optSchSet", "btnSchSet", "設定(&F)", optSchNone, optSchSet, btnSchSet);
  v->addLayout(calsch);
  auto* files = new QGroupBox(U("監視するファイル一覧"), tabCommon);
  auto* gl = new QHBoxLayout(files);
  lvFileList = MakeList(files, "lvFileList", {U("ファイル名"), U("説明")}, {170, 180});
  gl->addWidget(lvFileList, 1);
  auto* side = new QVBoxLayout;
  btnAdd = Button(files, "btnAdd", "追加");
  btnProp = Button(files, "btnProp", "ﾌﾟﾛﾊﾟﾃｨ");
  btnDel = Button(files, "btnDel", "削除");
  btnOutput = Button(files, "btnOutput", "一覧出力");
  for (QPushButton* b : {btnAdd, btnProp, btnDel}) side->addWidget(b);
  side->addStretch(1);
  side->addWidget(btnOutput);
  gl->addLayout(side);
  v->addWidget(files, 1);
  pmnuFileList = new QMenu(this);
  pmnuFileList->setObjectName("pmnuFileList");
  pmnuAdd = pmnuFileList->addAction(U("追加(&A)"));
  pmnuProp = pmnuFileList->addAction(U("ﾌﾟﾛﾊﾟﾃｨ(&P)"));
  pmnuDel = pmnuFileList->addAction(U("削除(&D)"));

  // clicked is emitted for the user's clicks and not for setChecked, so code that sets these
  // buttons has to call UpdateGeneralControls itself, as LoadGeneralPage does.
  for (QRadioButton* r : {optCalNone, optCalSet, optSchNone, optSchSet})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateGeneralControls(); });
  connect(btnCalSet, &QPushButton::clicked, this, [this] {
    korv::mondlg::EditGroupCalendar(this, group_->Calendar, folder_, group_->Section, "calfile.000");
  });
  connect(btnSchSet, &QPushButton::clicked, this, [this] {
    korv::mondlg::EditGroupSchedule(this, group_->Schedule, folder_, group_->Section, "schfile.000", U("ファイル監視"));
  });
  // textChanged, unlike clicked, also fires when setText changes the text, so loading a group runs
  // this handler too.
  connect(edtFilterStr, &QLineEdit::textChanged, this, [this] { UpdateGeneralControls(); });
  connect(btnMethod, &QPushButton::clicked, this, [this] { btnMethodClick(); });
  connect(btnExtSetting, &QPushButton::clicked, this, [this] {
    TfmExtSetting dlg(this, group_.get());
    dlg.exec();
  });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(pmnuAdd, &QAction::triggered, this, [this] { btnAddClick(); });
  connect(btnProp, &QPushButton::clicked, this, [this] { btnPropClick(); });
  connect(pmnuProp, &QAction::triggered, this, [this] { btnPropClick(); });
  // The clicked item is ignored and btnPropClick works from the selection. A double click that
  // leaves nothing selected therefore does nothing.
  connect(lvFileList, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropClick(); });
  connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
  connect(pmnuDel, &QAction::triggered, this, [this] { btnDelClick(); });
  connect(btnOutput, &QPushButton::clicked, this, [this] { btnOutputClick(); });
  connect(lvFileList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateListButtons(); });
  // The menu actions share their enabled state with the buttons, so it is brought up to date just
  // before the menu opens. The position arrives in viewport coordinates, which is why the viewport
  // and not the list maps it to the screen.
  connect(lvFileList, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    UpdateListButtons();
    pmnuFileList->popup(lvFileList->viewport()->mapToGlobal(p));
  });
  connect(lvFileList->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortList(lvFileList, c); });
  // Lets eventFilter see the list's key presses, for Ctrl+A.
  lvFileList->installEventFilter(this);
}

// Creates the backup page as the last tab. Its list rows follow the same scheme as the file list:
// a SortedRow per entry, with the entry's address under kEntryRole.
void TfmGrpMain::BuildBackup() {
  tabBackUp = new QWidget;
  tabBackUp->setObjectName("tabBackUp");
  PageFileMon->addTab(tabBackUp, U("ﾊﾞｯｸｱｯﾌﾟ"));
  auto* v = new QVBoxLayout(tabBackUp);
  chkUseBackUp = new QCheckBox(U("ﾊﾞｯｸｱｯﾌﾟを行う(&B):"), tabBackUp);
  chkUseBackUp->setObjectName("chkUseBackUp");
  v->addWidget(chkUseBackUp);
  grpBackUp = new QGroupBox(U("ﾊﾞｯｸｱｯﾌﾟ先一覧"), tabBackUp);
  grpBackUp->setObjectName("grpBackUp");
  auto* g = new QHBoxLayout(grpBackUp);
  lvBackupList = MakeList(grpBackUp, "lvBackupList", {U("保管場所"), U("種別"), U("ｻｰﾊﾞｱﾄﾞﾚｽ")}, {145, 115, 84});
  g->addWidget(lvBackupList, 1);
  auto* side = new QVBoxLayout;
  btnBakUp = Button(grpBackUp, "btnBakUp", "↑");
  btnBakDown = Button(grpBackUp, "btnBakDown", "↓");
  btnBakAdd = Button(grpBackUp, "btnBakAdd", "追加(&A)");
  btnBakProp = Button(grpBackUp, "btnBakProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)");
  btnBakDel = Button(grpBackUp, "btnBakDel", "削除(&D)");
  for (QPushButton* b : {btnBakUp, btnBakDown, btnBakAdd, btnBakProp, btnBakDel}) side->addWidget(b);
  side->addStretch(1);
  g->addLayout(side);
  v->addWidget(grpBackUp, 1);
  grpTreatment = new QGroupBox(U("保管したときの扱い(&T):"), tabBackUp);
  grpTreatment->setObjectName("grpTreatment");
  auto* t = new QHBoxLayout(grpTreatment);
  optKeep = new QRadioButton(U("保存しておく"), grpTreatment);
  optKeep->setObjectName("optKeep");
  optDelete = new QRadioButton(U("保管後削除する"), grpTreatment);
  optDelete->setObjectName("optDelete");
  t->addWidget(optKeep);
  t->addWidget(optDelete);
  v->addWidget(grpTreatment);

  // As on the general page, setChecked does not emit clicked. UpdateBackupControls can therefore
  // clear this box itself without being called again through this connection.
  connect(chkUseBackUp, &QCheckBox::clicked, this, [this] { UpdateBackupControls(); });
  connect(lvBackupList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateBackupControls(); });
  connect(lvBackupList, &QTreeWidget::itemDoubleClicked, this, [this] { btnBakPropClick(); });
  connect(btnBakAdd, &QPushButton::clicked, this, [this] { btnBakAddClick(); });
  connect(btnBakProp, &QPushButton::clicked, this, [this] { btnBakPropClick(); });
  connect(btnBakDel, &QPushButton::clicked, this, [this] { btnBakDelClick(); });
  connect(btnBakUp, &QPushButton::clicked, this, [this] { MoveBackup(-1); });
  connect(btnBakDown, &QPushButton::clicked, this, [this] { MoveBackup(1); });
  connect(lvBackupList->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortList(lvBackupList, c); });
  lvBackupList->installEventFilter(this);
}

// Start-up in the order its steps depend on each other: the settings folder, the bell list, the
// telephone page, the group with its lock, then the page contents. On false the dialog must not be
// shown; exitCode_ has been handed to the failing step for the process result.
bool TfmGrpMain::FormCreate(const std::vector<std::string>& args) {
  KorvSetApplicationTitle(U("ファイル監視-"));
  // currentPage_ is the page OnPageChanging goes back to, so it has to match the visible tab
  // before the user can switch.
  PageFileMon->setCurrentWidget(tabCommon);
  currentPage_ = PageFileMon->currentIndex();
  const auto readSettings = [this] {
    TKorvRegDat reg;
    reg.Load();
    folder_ = FileMonSettingsDir();
  };
  if (!korv::mondlg::ReadOrTell(readSettings, kFileGrpEdExitLoadFailed, exitCode_)) return false;
  // The telephone page receives a bare pointer to this list, so bells_ must not be replaced while
  // that page is in use.
  bells_ = std::make_unique<TKorvOptionBellList>();
  if (!korv::mondlg::ReadOrTell([this] { bells_->Load(); }, kFileGrpEdExitLoadFailed, exitCode_)) return false;
  // The SMS page offers the services just read.
  tabTelBell = new grppages::TelBellPage(PageFileMon, bells_.get(), FilePages());
  {
    // The page goes in at index 1 and shifts the later tabs by one. currentPage_ stays right
    // because the general page remains at index 0. Signals are blocked so that the insertion
    // cannot start a page change while group_ is still null.
    const QSignalBlocker block(PageFileMon);
    PageFileMon->insertTab(1, tabTelBell, U("電話・SMS"));
    PageFileMon->setCurrentWidget(tabCommon);
  }
  // Needs folder_, which readSettings has just filled. With no argument this empty group is the
  // one edited: its Section stays empty, and CheckInput takes that as the sign of a new group.
  group_ = std::make_unique<TKorvFileMonGrp>(folder_);
  if (!args.empty()) {
    const std::string& section = args[0];
    static const korv::mondlg::TKorvGroupStart start{&kFileMonRecord, "読み込みに失敗しました.\n詳細: グループのキーが不正です: ",
                                                     kFileGrpEdExitLoadFailed, kFileGrpEdExitLocked};
    // The key names a lock, a section and the group's own files.
    if (!korv::mondlg::OpenGroupAndLock(this, folder_, section, IsFileMonSectionKey(section),
                                        MakeGroupMutexName(section), start, group_, lock_, receiver_, exitCode_))
      return false;
  }
  // A blank or missing name gets the title for a new group, even when the group was opened by its
  // key.
  const bool named = !TrimBlanks(group_->Id).empty();
  const QString title = named ? U("ファイル監視 - ") + Q(group_->Id) : U("ファイル監視 - 新規");
  setWindowTitle(title);
  KorvSetApplicationTitle(title);
  cmbCondition->clear();
  // The order of the entries carries meaning: index 0 is "all conditions" and goes with
  // FilterCondition true, index 1 is "any condition". LoadGeneralPage and StoreGeneralPage both
  // rely on it.
  cmbCondition->addItems({U("複数条件を全て満たすとき"), U("いずれかの条件を満たすとき")});
  cmbCondition->setCurrentIndex(0);
  LoadPages();
  return true;
}

void TfmGrpMain::LoadPages() {
  LoadGeneralPage();
  LoadNotifyPages();
  LoadBackupPage();
}

// Copies what the pages show into group_. Added and deleted files, backup entries and the
// monitoring method do not wait for this; they are already in group_ when their dialog or button
// is done. None of it reaches the settings until btnOKClick calls Save, so Cancel drops both kinds
// of change.
void TfmGrpMain::StorePages() {
  StoreGeneralPage();
  StoreNotifyPages();
  StoreBackupPage();
}

// Must stay the mirror of StoreGeneralPage. A CalendarType or ScheduleType other than 1 shows as
// "none" and is stored as 0. The list and buttons come last, as they depend on the values set
// before them.
void TfmGrpMain::LoadGeneralPage() {
  korv::mondlg::ShowGroupName(edtName, group_->Id);
  edtComment->setText(Q(group_->Comment));
  edtFilterStr->setText(Q(group_->FilterString));
  cmbCondition->setCurrentIndex(group_->FilterCondition ? 0 : 1);
  (group_->CalendarType == 1 ? optCalSet : optCalNone)->setChecked(true);
  (group_->ScheduleType == 1 ? optSchSet : optSchNone)->setChecked(true);
  RefreshFileList();
  UpdateGeneralControls();
}

void TfmGrpMain::StoreGeneralPage() {
  group_->Id = S(edtName->text());
  group_->Comment = S(edtComment->text());
  group_->FilterString = S(edtFilterStr->text());
  group_->FilterCondition = cmbCondition->currentIndex() == 0;
  group_->CalendarType = optCalSet->isChecked() ? 1 : 0;
  group_->ScheduleType = optSchSet->isChecked() ? 1 : 0;
}

// Rebuilds the rows from group_->Files. The selection is lost and the rows return to the group's
// order, so an earlier sort by header click no longer shows. Painting is switched off meanwhile to
// avoid drawing each step.
void TfmGrpMain::RefreshFileList() {
  lvFileList->setUpdatesEnabled(false);
  lvFileList->clear();
  for (const auto& f : group_->Files) {
    auto* row = new SortedRow(lvFileList, {Q(f->FileName), Q(f->Comment)});
    row->setData(0, kEntryRole, QVariant::fromValue(static_cast<void*>(f.get())));
  }
  lvFileList->setUpdatesEnabled(true);
  UpdateListButtons();
}

// The choice between "all" and "any" matters from two filter strings on: "a,b" splits into two
// entries and enables it, while "a" gives one and leaves it grey. The calendar and schedule
// buttons follow their "own" radio buttons.
void TfmGrpMain::UpdateGeneralControls() {
  SetControlsEnabled(pnlCondition, KorvSplitCommaText(S(edtFilterStr->text())).size() > 1);
  btnCalSet->setEnabled(optCalSet->isChecked());
  btnSchSet->setEnabled(optSchSet->isChecked());
  UpdateListButtons();
}

// Keeps buttons and menu actions in step. Properties need exactly one selected row, delete needs
// at least one, and the export needs rows but no selection. Handlers that change the list or its
// selection end here.
void TfmGrpMain::UpdateListButtons() {
  const auto n = lvFileList->selectedItems().size();
  btnAdd->setEnabled(true);
  pmnuAdd->setEnabled(true);
  btnProp->setEnabled(n == 1);
  pmnuProp->setEnabled(n == 1);
  btnDel->setEnabled(n > 0);
  pmnuDel->setEnabled(n > 0);
  btnOutput->setEnabled(lvFileList->topLevelItemCount() > 0);
}

// Refreshes the page being entered, since work on another page can have changed what it may offer:
// the kind chosen in the monitoring method dialog affects the telephone, mail, network and backup
// pages.
void TfmGrpMain::UpdateActivePage() {
  QWidget* page = PageFileMon->currentWidget();
  if (page == tabCommon) UpdateGeneralControls();
  // The monitoring method dialog may have changed the kind meanwhile.
  if (page == tabTelBell) tabTelBell->SetMonitorKind(group_->FileMonType);
  if (page == tabMailAgent) tabMailAgent->SetMonitorKind(group_->FileMonType);
  if (page == tabNet) tabNet->SetMonitorKind(group_->FileMonType);
  if (page == tabBackUp) UpdateBackupControls();
}

// Qt reports the change when the new tab is already showing, so leaving is refused after the fact.
// Going from tab 0 to tab 3 first returns to 0, checks it there, and moves on to 3 if the check
// passes.
void TfmGrpMain::OnPageChanging(int index) {
  if (pageGuard_) return;
  if (index != currentPage_) {
    // Leaving a page needs its check to pass: go back to it while it fails.
    const int target = index;
    // Each setCurrentIndex below emits currentChanged and enters this handler again. The guard
    // makes those inner calls return at once; without it they would start checks of their own.
    pageGuard_ = true;
    // CheckActivePage looks at the current tab, so the old page has to be back in front. Its
    // message and input focus then also appear on the page that holds the bad value.
    PageFileMon->setCurrentIndex(currentPage_);
    const bool ok = CheckActivePage();
    if (ok) PageFileMon->setCurrentIndex(target);
    pageGuard_ = false;
    if (!ok) return;
    currentPage_ = target;
  }
  UpdateActivePage();
}

// ---- files

void TfmGrpMain::btnAddClick() {
  TfmFileProp dlg(this, group_.get());
  if (dlg.exec() == QDialog::Accepted) RefreshFileList();
  UpdateListButtons();
}

void TfmGrpMain::btnPropClick() {
  const std::vector<int> rows = SelectedRows(lvFileList);
  if (rows.empty()) return;
  // With several rows selected, as a double click with Ctrl held can leave them, the topmost one
  // is opened.
  QTreeWidgetItem* row = lvFileList->topLevelItem(rows.front());
  auto* entry = static_cast<TKorvFileMonFileInfo*>(row->data(0, kEntryRole).value<void*>());
  TfmFileProp dlg(this, group_.get(), entry);
  if (dlg.exec() == QDialog::Accepted) {
    // The row is updated in place and not through RefreshFileList, which keeps the selection and
    // the sorted order the user sees.
    row->setText(0, Q(entry->FileName));
    row->setText(1, Q(entry->Comment));
  }
  UpdateListButtons();
}

void TfmGrpMain::btnDelClick() {
  const std::vector<int> rows = SelectedRows(lvFileList);
  if (rows.empty()) return;
  if (!ShowConfirmMessage(U("選択された%1個の項目を削除してよいですか？").arg(rows.size()), false)) return;
  // Runs from the last row to the first so that the remaining numbers stay valid. For rows 1 and
  // 3, removing 3 leaves 1 where it was; removing 1 first would turn 3 into 2.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    QTreeWidgetItem* row = lvFileList->topLevelItem(*it);
    auto* entry = static_cast<TKorvFileMonFileInfo*>(row->data(0, kEntryRole).value<void*>());
    row->setSelected(false);
    // The index in the group is looked up by pointer because the list may be sorted differently.
    // Deleting it from Files frees the entry, so it must not be used afterwards; the row holds
    // just the address and can still be deleted.
    const int index = group_->Files.IndexOf(entry);
    if (index >= 0) group_->Files.Delete(index);
    // Deleting a QTreeWidgetItem also takes it out of its tree, so no separate removal is needed.
    delete row;
  }
  UpdateListButtons();
}

// The dialog writes to group_ itself when accepted, so its result is not needed here. The other
// pages learn of a new kind through UpdateActivePage when they are entered.
void TfmGrpMain::btnMethodClick() {
  TfmMonMethod dlg(this, group_.get());
  dlg.exec();
}

// The export reads group_, not the widgets. Files deleted in this session are already missing from
// it, while text typed on the pages is not stored until OK.
void TfmGrpMain::btnOutputClick() {
  korv::mondlg::ExportGroupList(
      this, edtName, [this](const std::string& target) { group_->ExportFileList(target); }, OpenList,
      [](const std::string&, const std::string& error) {
        return error.empty() ? U("監視ホスト一覧の表示に失敗しました。")
                             : U("監視ホスト一覧の表示に失敗しました。\n詳細:") + Q(error);
      });
}

// ---- lists: sort and select all

void TfmGrpMain::SortList(QTreeWidget* list, int column) {
  TKorvWaitCursor wait;
  SortState& s = list == lvFileList ? fileSort_ : bakSort_;
  // A click on another column starts ascending; a second click on the same column turns it to
  // descending, a third back. This has to be worked out before s.column is overwritten, or a new
  // column would look like the old one and just flip the previous direction.
  s.ascending = column != s.column || !s.ascending;
  // A negative column leaves the remembered one in place, and the list is sorted by that.
  if (column >= 0) s.column = column;
  list->setUpdatesEnabled(false);
  list->sortItems(s.column, s.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  list->setUpdatesEnabled(true);
}

bool TfmGrpMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
      if (auto* list = qobject_cast<QTreeWidget*>(watched)) {
        // Blocking the list's signals keeps selectAll from running the selection handlers, so the
        // matching update is called by hand below. The view still shows the selection, since that
        // comes from its selection model.
        const QSignalBlocker block(list);
        list->selectAll();
        if (list == lvFileList) UpdateListButtons();
        if (list == lvBackupList) UpdateBackupControls();
        // Reports the key as handled, so the list does not process Ctrl+A a second time.
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- notification and other pages

namespace {

// The file group's notification settings in the shared pages' form and
// back; what the pages do not show passes through unchanged.
void ToNotify(const TKorvFileMonGrp& g, TKorvDpNotify& n) {
  n.UseTel = g.UseTel;
  n.TelNo = g.TelNo;
  n.TelMessage = g.TelMessage;
  n.UseBell = g.UseBell;
  n.BellNo = g.BellNo;
  n.BellMessage = g.BellMessage;
  n.BellMsgType = g.BellMsgType;
  n.BellCorp = g.BellCorp;
  n.UseCatcher = g.UseCatcher;
  n.CatcherAddress = g.CatcherAddress;
  n.CatcherNo = g.CatcherNo;
  n.CatcherPassword = g.CatcherPassword;
  n.CatcherFile = g.CatcherFile;
  n.UseNet = g.UseNet;
  n.NetID = g.NetID;
  n.NetTelMsg = g.NetTelMsg;
  n.NetBellMsg = g.NetBellMsg;
  n.NetBellMsgType = g.NetBellMsgType;
  n.NetMailFile = g.NetMailFile;
  n.NetCatchFile = g.NetCatchFile;
  n.NetNotifyID = g.NetNotifyID;
  n.UseFax = g.UseFax;
  n.FaxNo = g.FaxNo;
  n.UseCommand = g.UseCommand;
  // The commands are copied into new objects of the form's type, so the pages can change or delete
  // theirs without touching the group's. Command and Parameter are the two values carried over.
  for (const auto& c : g.Commands) {
    auto d = std::make_unique<TKorvDrvmonExCmd>();
    d->Command = c->Command;
    d->Parameter = c->Parameter;
    n.CommandList.Add(std::move(d));
  }
  n.ExeMethod = g.ExeMethod;
  n.UsePLamp = g.UsePLamp;
  n.PLampOn = g.PLampOn;
  n.PLampAutoOff = g.PLampAutoOff;
  n.PLampInterval = g.PLampInterval;
  n.RelayNo = g.RelayNo;
  n.PLampComNo = g.PLampComNo;
  n.PLampChannelNo = g.PLampChannelNo;
  n.PLampRelayCorp = g.PLampRelayCorp;
  n.PLampRemote = g.PLampRemote;
  n.PLampAddr = g.PLampAddr;
  n.PLampType = g.PLampType;
  n.PLampPass = g.PLampPass;
}

// The values that TKorvDpNotify does not carry here are reached through pointers into the group.
// The pages thus write them straight to g, which must stay alive while they use the result. The
// initializer goes by position, so the order must match FileKinds.
grppages::FileKinds Kinds(TKorvFileMonGrp& g) {
  return {&g.MailType, &g.MailFileAttach, &g.CatcherType, &g.AgentFileAttach, &g.NetMailType, &g.NetCatchType,
          &g.NetFileAttach};
}

void FromNotify(const TKorvDpNotify& n, TKorvFileMonGrp& g) {
  g.UseTel = n.UseTel;
  g.TelNo = n.TelNo;
  g.TelMessage = n.TelMessage;
  g.UseBell = n.UseBell;
  g.BellNo = n.BellNo;
  g.BellMessage = n.BellMessage;
  g.BellMsgType = n.BellMsgType;
  g.BellCorp = n.BellCorp;
  g.UseCatcher = n.UseCatcher;
  g.CatcherAddress = n.CatcherAddress;
  g.CatcherNo = n.CatcherNo;
  g.CatcherPassword = n.CatcherPassword;
  g.CatcherFile = n.CatcherFile;
  g.UseNet = n.UseNet;
  g.NetID = n.NetID;
  g.NetTelMsg = n.NetTelMsg;
  g.NetBellMsg = n.NetBellMsg;
  g.NetBellMsgType = n.NetBellMsgType;
  g.NetMailFile = n.NetMailFile;
  g.NetCatchFile = n.NetCatchFile;
  g.NetNotifyID = n.NetNotifyID;
  g.UseFax = n.UseFax;
  g.FaxNo = n.FaxNo;
  g.UseCommand = n.UseCommand;
  // Emptied first because n already holds the complete new list; adding to the old one would
  // double the commands. Pointers to the group's former command objects are invalid from here on.
  g.Commands.FreeAll();
  for (const auto& c : n.CommandList) {
    auto d = std::make_unique<TKorvFileMonExCmd>();
    d->Command = c->Command;
    d->Parameter = c->Parameter;
    g.Commands.Add(std::move(d));
  }
  g.ExeMethod = n.ExeMethod;
  g.UsePLamp = n.UsePLamp;
  g.PLampOn = n.PLampOn;
  g.PLampAutoOff = n.PLampAutoOff;
  g.PLampInterval = n.PLampInterval;
  g.RelayNo = n.RelayNo;
  g.PLampComNo = n.PLampComNo;
  g.PLampChannelNo = n.PLampChannelNo;
  g.PLampRelayCorp = n.PLampRelayCorp;
  g.PLampRemote = n.PLampRemote;
  g.PLampAddr = n.PLampAddr;
  g.PLampType = n.PLampType;
  g.PLampPass = n.PLampPass;
}

}  // namespace

// The monitor kind is set before the values are loaded, so the three pages that depend on it know
// it when their contents arrive. Mail, board and messenger values are passed as pointers to the
// group's own fields.
void TfmGrpMain::LoadNotifyPages() {
  TKorvFileMonGrp& g = *group_;
  TKorvDpNotify n;
  ToNotify(g, n);
  tabTelBell->SetMonitorKind(g.FileMonType);
  tabMailAgent->SetMonitorKind(g.FileMonType);
  tabNet->SetMonitorKind(g.FileMonType);
  tabTelBell->Load(n);
  tabMailAgent->Load(n, {&g.UseMail, nullptr, &g.MailAddr, &g.MailFile}, Kinds(g));
  tabNet->Load(n, {&g.NetBoardMsg, &g.NetBoardMsgType}, Kinds(g));
  tabPLamp->Load(n);
  tabOther->Load(n, {&g.UseMessenger, &g.MessengerTo});
}

void TfmGrpMain::StoreNotifyPages() {
  TKorvFileMonGrp& g = *group_;
  TKorvDpNotify n;
  // The form is filled from the group first, so that fields no page writes keep their old values
  // when FromNotify copies everything back.
  ToNotify(g, n);
  tabTelBell->Store(n);
  tabMailAgent->Store(n, {&g.UseMail, nullptr, &g.MailAddr, &g.MailFile}, Kinds(g));
  tabNet->Store(n, {&g.NetBoardMsg, &g.NetBoardMsgType}, Kinds(g));
  tabPLamp->Store(n);
  tabOther->Store(n, {&g.UseMessenger, &g.MessengerTo});
  // Comes after the pages have stored. It does not touch the fields the pages wrote directly
  // through pointers, such as UseMail or MessengerTo, so those are not overwritten.
  FromNotify(n, g);
}

// ---- backup page

void TfmGrpMain::LoadBackupPage() {
  chkUseBackUp->setChecked(group_->UseBackUp);
  (group_->Backups.FileTreatment ? optKeep : optDelete)->setChecked(true);
  RefreshBackupList();
  UpdateBackupControls();
}

void TfmGrpMain::StoreBackupPage() {
  group_->UseBackUp = chkUseBackUp->isChecked();
  group_->Backups.FileTreatment = optKeep->isChecked();
}

void TfmGrpMain::ShowBackupRow(QTreeWidgetItem* row, const TKorvFileMonBackup& b) {
  row->setText(0, Q(b.Folder));
  row->setText(1, b.Kind == 1 ? U("ﾌｧｲﾙｻｰﾊﾞ") : U("ﾛｰｶﾙ"));
  // Kind 0 leaves the address column empty, even if the entry still holds an address.
  row->setText(2, b.Kind != 0 ? Q(b.ServerAddress) : QString());
}

// Leaves the buttons alone; the caller follows with UpdateBackupControls.
void TfmGrpMain::RefreshBackupList() {
  lvBackupList->setUpdatesEnabled(false);
  lvBackupList->clear();
  for (const auto& b : group_->Backups) {
    auto* row = new SortedRow(lvBackupList);
    row->setData(0, kEntryRole, QVariant::fromValue(static_cast<void*>(b.get())));
    ShowBackupRow(row, *b);
  }
  lvBackupList->setUpdatesEnabled(true);
}

// Sets the page from the monitor kind, the switch, the number of targets and the selection. It
// also changes values, not just enabled states, so what StoreBackupPage stores later depends on
// it.
void TfmGrpMain::UpdateBackupControls() {
  const int kind = group_->FileMonType;
  if (kind == kFileMonDelete || kind == kFileMonDeadline) {
    // Deletion and deadline monitoring offer no backup. The tick is really removed, so changing
    // back to another kind enables the box but does not tick it again.
    chkUseBackUp->setChecked(false);
    chkUseBackUp->setEnabled(false);
  } else {
    chkUseBackUp->setEnabled(true);
  }
  const bool on = chkUseBackUp->isChecked();
  grpBackUp->setEnabled(on);
  // A widget disabled by its own setEnabled(false) stays disabled when its parent is enabled
  // again. The children are therefore switched one by one, and the lines further down then narrow
  // the buttons.
  for (QWidget* w : grpBackUp->findChildren<QWidget*>()) w->setEnabled(on);
  grpTreatment->setEnabled(on);
  optKeep->setEnabled(on);
  optDelete->setEnabled(on);
  // With backup off the keep/delete choice is greyed but its value is left as it is.
  if (!on) return;
  const int n = lvBackupList->topLevelItemCount();
  const std::vector<int> rows = SelectedRows(lvBackupList);
  // Moving needs one selected row and at least two rows. In a list of three, row 0 can go down,
  // row 2 can go up, and row 1 can do both.
  const bool order = rows.size() == 1 && n >= 2;
  btnBakUp->setEnabled(order && rows.front() > 0);
  btnBakDown->setEnabled(order && rows.front() < n - 1);
  btnBakAdd->setEnabled(true);
  btnBakProp->setEnabled(rows.size() == 1);
  btnBakDel->setEnabled(!rows.empty());
  optKeep->setEnabled(n >= 1);
  // Deleting after the backup can be chosen with exactly one target. With none, or with two or
  // more, "keep" is checked and "delete" is greyed.
  if (n == 1) {
    optDelete->setEnabled(true);
  } else {
    optKeep->setChecked(true);
    optDelete->setEnabled(false);
  }
}

void TfmGrpMain::btnBakAddClick() {
  // The new entry belongs to this function until it is accepted. On Cancel it is freed here, and
  // neither the list nor the group has seen it.
  auto entry = std::make_unique<TKorvFileMonBackup>();
  TfmBakServ dlg(this, group_.get(), entry.get());
  if (dlg.exec() == QDialog::Accepted) {
    auto* row = new SortedRow(lvBackupList);
    row->setData(0, kEntryRole, QVariant::fromValue(static_cast<void*>(entry.get())));
    ShowBackupRow(row, *entry);
    // Has to be last: the move leaves entry null, so the row must have taken its pointer and texts
    // before. The object itself stays at the same address, which keeps the row's pointer good.
    group_->Backups.Add(std::move(entry));
  }
  UpdateBackupControls();
}

void TfmGrpMain::btnBakPropClick() {
  const std::vector<int> rows = SelectedRows(lvBackupList);
  if (rows.size() != 1) return;
  QTreeWidgetItem* row = lvBackupList->topLevelItem(rows.front());
  auto* entry = static_cast<TKorvFileMonBackup*>(row->data(0, kEntryRole).value<void*>());
  TfmBakServ dlg(this, group_.get(), entry);
  if (dlg.exec() == QDialog::Accepted) ShowBackupRow(row, *entry);
  UpdateBackupControls();
}

void TfmGrpMain::btnBakDelClick() {
  const std::vector<int> rows = SelectedRows(lvBackupList);
  if (rows.empty()) return;
  if (!ShowConfirmMessage(U("選択された%1個の項目を削除してよいですか？").arg(rows.size()), false)) return;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    // takeTopLevelItem hands the row over to the caller, so it has to be deleted below. As in
    // btnDelClick, going backwards keeps the remaining row numbers right.
    QTreeWidgetItem* row = lvBackupList->takeTopLevelItem(*it);
    auto* entry = static_cast<TKorvFileMonBackup*>(row->data(0, kEntryRole).value<void*>());
    const int index = group_->Backups.IndexOf(entry);
    if (index >= 0) group_->Backups.Delete(index);
    delete row;
  }
  UpdateBackupControls();
}

void TfmGrpMain::MoveBackup(int delta) {
  const std::vector<int> rows = SelectedRows(lvBackupList);
  if (rows.empty()) return;
  const int from = rows.front(), to = from + delta;
  if (to < 0 || to >= lvBackupList->topLevelItemCount()) return;
  // The row is taken out before it is put back, so the target index counts without it. For A, B,
  // C, moving B down takes it from 1 and inserts it at 2, giving A, C, B; moving it up inserts at
  // 0 and gives B, A, C.
  QTreeWidgetItem* row = lvBackupList->takeTopLevelItem(from);
  lvBackupList->insertTopLevelItem(to, row);
  // Taking the row out drops its selection. Selecting it again lets the user press the same arrow
  // repeatedly.
  lvBackupList->clearSelection();
  lvBackupList->setFocus();
  lvBackupList->setCurrentItem(row);
  row->setSelected(true);
  UpdateBackupControls();
}

// ---- checks and OK

bool TfmGrpMain::CheckCommonPage() {
  if (!HasNoReservedChars(S(edtName->text()))) {
    edtName->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("ファイル監視グループの名称が不正です。"));
    return false;
  }
  return true;
}

bool TfmGrpMain::CheckBackUpPage() {
  if (chkUseBackUp->isChecked() && lvBackupList->topLevelItemCount() == 0) {
    ShowWarningMessage(U("バックアップ先を指定して下さい"));
    return false;
  }
  return true;
}

// Checks the visible page and no other. That is enough because OnPageChanging runs it for each
// page before the user may leave it.
bool TfmGrpMain::CheckActivePage() {
  QWidget* page = PageFileMon->currentWidget();
  if (page == tabCommon) return CheckCommonPage();
  if (page == tabTelBell) return tabTelBell->Check();
  if (page == tabMailAgent) return tabMailAgent->Check();
  if (page == tabNet) return tabNet->Check();
  if (page == tabPLamp) return tabPLamp->Check();
  if (page == tabOther) return tabOther->Check();
  if (page == tabBackUp) return CheckBackUpPage();
  return true;
}

bool TfmGrpMain::CheckInput() {
  if (!CheckActivePage()) return false;
  // A group that already has a section skips the test for a blank name; the test applies to new
  // groups.
  if (!group_->Section.empty()) return true;
  if (TrimBlanks(edtName->text()).isEmpty()) {
    ShowWarningMessage(U("名称を指定して下さい"));
    // The jump to the general page must not go through OnPageChanging, which would return and
    // check the old page again. Since the guard skips that handler, currentPage_ has to be set
    // here by hand, or the next change would go back to the wrong tab.
    pageGuard_ = true;
    PageFileMon->setCurrentWidget(tabCommon);
    currentPage_ = PageFileMon->currentIndex();
    pageGuard_ = false;
    edtName->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return true;
}

void TfmGrpMain::btnOKClick() {
  if (!CheckInput()) return;
  // Has to precede the test below, which reads the group and not the widgets. If the save then
  // fails, the dialog stays open with group_ already holding the new values.
  StorePages();
  // Stored as chosen, but the monitor backs a created file up only with the
  // monitoring method's switch: said here, where it can still be set.
  if (group_->UseBackUp && group_->FileMonType == kFileMonCreate && !group_->Backups.SaveMadeFile)
    ShowWarningMessage(U("作成監視のグループのﾊﾞｯｸｱｯﾌﾟは、監視方法の「作成されたﾌｧｲﾙも保管する」を設定しないと行われません。"));
  // Finds the section that already uses a name, or an empty string. The list is loaded anew at
  // each call, so groups saved since this editor was opened are seen as well.
  const auto sameSection = [this](const std::string& id) {
    TKorvFileMonGrpList list(folder_);
    list.LoadCommonSettings();
    const TKorvFileMonGrpVItem* same = list.FindMonGroup(id);
    return same ? same->Section : std::string();
  };
  if (!korv::mondlg::SaveEditedGroup(folder_, group_->Id, group_->Section, sameSection, MakeGroupMutexName,
                                     [this] { group_->Save(); }))
    return;
  // Sent after the save, so that a window reloading its list finds the new values. An empty
  // function is skipped.
  if (NotifyWindow) NotifyWindow();
  korv::forms::TellServiceWaits();  // the monitor reads its groups at its start
  accept();
}
