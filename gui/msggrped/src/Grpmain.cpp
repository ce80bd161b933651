// The frame of the group editor: start-up and the edit lock, the general
// page with its source list, calendar and schedule, page checks, OK, cancel
// and the text export.
#include "korv/msggrped/Grpmain.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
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

#include <algorithm>

#include "envdata/bell.h"
#include "cascdat.h"
#include "grped_util.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/servicenote.h"
#include "korv/mondlg/groupcalsch.h"
#include "korv/mondlg/groupopen.h"
#include "korv/sync.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/mondlg/showprog.h"
#include "korv/msggrped/Eventprop.h"
#include "korv/msggrped/Msgfile.h"
#include "monhelper.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;
using msggrped::U;

namespace {

constexpr char kMainReceiver[] = "KorvaneMsgMonMutex_Main";

// Both opening and saving build the lock name here. A group is guarded only as long as both use
// the same name.
std::string LockName(const std::string& section) { return std::string(kMsgMonRecord.LockPrefix) + section; }

// Compares against '0' to '9' directly, so the locale has no say. "0012" passes; "12", "00a2" and
// an empty string fail on length or content.
bool IsFourDigits(const std::string& s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QTreeWidget* MakeList(QWidget* parent, const char* name, const QStringList& columns) {
  auto* l = new QTreeWidget(parent);
  l->setObjectName(name);
  l->setRootIsDecorated(false);
  l->setSelectionMode(QAbstractItemView::ExtendedSelection);
  l->setSelectionBehavior(QAbstractItemView::SelectRows);
  l->setEditTriggers(QAbstractItemView::NoEditTriggers);
  l->setHeaderLabels(columns);
  // A tree header is not clickable by default, and without this sectionClicked would never reach
  // SortSourceList.
  l->header()->setSectionsClickable(true);
  l->setContextMenuPolicy(Qt::CustomContextMenu);
  l->setColumnWidth(0, 240);
  return l;
}

}  // namespace

TfmGrpMain::TfmGrpMain() : QDialog(nullptr) {
  setObjectName("fmGrpMain");
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  auto* top = new QVBoxLayout(this);
  PageMsgMon = new QTabWidget(this);
  PageMsgMon->setObjectName("PageMsgMon");
  top->addWidget(PageMsgMon);
  BuildGeneral();
  BuildTelBell();
  BuildMailAgent();
  BuildNet();
  BuildPLamp();
  BuildPwUnit();
  BuildOther();
  top->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  // Connected after the pages are built: adding the first tab emits currentChanged, which would
  // start a page check on a half-built dialog.
  connect(PageMsgMon, &QTabWidget::currentChanged, this, [this](int i) { OnPageChanged(i); });
  NotifyWindow = [] { TKorvCliIpc::Send(kMainReceiver, KORV_IPC_RELOAD, 0, 2000); };
  OpenList = [](const std::string& file, std::string& error) { return OpenWithShowProgram(file, error); };
}

TfmGrpMain::~TfmGrpMain() = default;

void TfmGrpMain::BuildGeneral() {
  tabCommon = new QWidget;
  tabCommon->setObjectName("tabCommon");
  PageMsgMon->addTab(tabCommon, U("全般"));
  auto* v = new QVBoxLayout(tabCommon);
  auto* grid = new QGridLayout;
  edtName = new QLineEdit(tabCommon);
  edtName->setObjectName("edtName");
  edtName->setMaxLength(20);
  edtComment = new QLineEdit(tabCommon);
  edtComment->setObjectName("edtComment");
  edtComment->setMaxLength(200);
  edtMonInterval = new QLineEdit(tabCommon);
  edtMonInterval->setObjectName("edtMonInterval");
  edtMonInterval->setMaximumWidth(90);
  grid->addWidget(BuddyLabel(U("名称(&N):"), edtName, tabCommon), 0, 0);
  grid->addWidget(edtName, 0, 1, 1, 3);
  grid->addWidget(BuddyLabel(U("説明(&M):"), edtComment, tabCommon), 1, 0);
  grid->addWidget(edtComment, 1, 1, 1, 3);
  grid->addWidget(new QLabel(U("監視間隔"), tabCommon), 2, 0);
  grid->addWidget(edtMonInterval, 2, 1);
  grid->addWidget(new QLabel(U("秒"), tabCommon), 2, 2);
  v->addLayout(grid);
  auto* calsch = new QHBoxLayout;
  // Builds one none-or-own choice and hands the widgets back through the reference parameters.
  // Each pair gets its own group box as parent, and sibling radio buttons exclude each other only
  // within one parent, so calendar and schedule are chosen independently.
  auto pair = [&](const char* title, const char* noneName, const char* ownName, const char* btnName,
                  QRadioButton*& none, QRadioButton*& own, QPushButton*& btn) {
    auto* g = new QGroupBox(U(title), tabCommon);
    auto* h = new QHBoxLayout(g);
    none = new QRadioButton(U("指定しない"), g);
    none->setObjectName(noneName);
    own = new QRadioButton(U("個別に設定"), g);
    own->setObjectName(ownName);
    btn = new QPushButton(U("設定"), g);
    btn->setObjectName(btnName);
    btn->setAutoDefault(false);
    h->addWidget(none);
    h->addWidget(own);
    h->addWidget(btn);
    calsch->addWidget(g);
  };
  pair("カレンダー", "optCalNone", "optCalSpec", "btnCalSet", optCalNone, optCalSpec, btnCalSet);
  pair("スケジュール", "optSchNone", "optSchSpec", "btnSchSet", optSchNone, optSchSpec, btnSchSet);
  v->addLayout(calsch);
  grpFileList = new QGroupBox(tabCommon);
  grpFileList->setObjectName("grpFileList");
  auto* gl = new QHBoxLayout(grpFileList);
  lvFileList = MakeList(grpFileList, "lvFileList", {U("ファイル名"), U("説明")});
  lvEventList = MakeList(grpFileList, "lvEventList", {U("イベントログ種別"), U("イベントソース名")});
  gl->addWidget(lvFileList, 1);
  gl->addWidget(lvEventList, 1);
  auto* side = new QVBoxLayout;
  auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(U(text), grpFileList);
    b->setObjectName(name);
    // Keeps Enter in an edit field from pressing one of these side buttons.
    b->setAutoDefault(false);
    side->addWidget(b);
    return b;
  };
  btnAdd = button("btnAdd", "追加");
  btnProp = button("btnProp", "プロパティ");
  btnDel = button("btnDel", "削除");
  side->addStretch(1);
  btnOutput = button("btnOutput", "一覧出力");
  gl->addLayout(side);
  v->addWidget(grpFileList, 1);
  // One menu serves both lists, since its actions call the same handlers as the buttons and those
  // go by kind_.
  pmnuMonList = new QMenu(this);
  pmnuMonList->setObjectName("pmnuMonList");
  pmnuProp = pmnuMonList->addAction(U("ﾌﾟﾛﾊﾟﾃｨ(&P)"));
  pmnuDel = pmnuMonList->addAction(U("削除(&D)"));
  pmnuMonList->addSeparator();
  pmnuAdd = pmnuMonList->addAction(U("追加(&A)"));

  for (QRadioButton* r : {optCalNone, optCalSpec, optSchNone, optSchSpec})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateCalSchButtons(); });
  connect(btnCalSet, &QPushButton::clicked, this, [this] { btnCalSetClick(); });
  connect(btnSchSet, &QPushButton::clicked, this, [this] { btnSchSetClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnProp, &QPushButton::clicked, this, [this] { btnPropClick(); });
  connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
  connect(btnOutput, &QPushButton::clicked, this, [this] { btnOutputClick(); });
  connect(pmnuAdd, &QAction::triggered, this, [this] { btnAddClick(); });
  connect(pmnuProp, &QAction::triggered, this, [this] { btnPropClick(); });
  connect(pmnuDel, &QAction::triggered, this, [this] { btnDelClick(); });
  for (QTreeWidget* l : {lvFileList, lvEventList}) {
    connect(l, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropClick(); });
    connect(l, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateListButtons(); });
    // The position comes in viewport coordinates, so it is mapped from the viewport and not from
    // the list, whose header would shift the menu.
    connect(l, &QTreeWidget::customContextMenuRequested, this,
            [this, l](const QPoint& p) { pmnuMonList->popup(l->viewport()->mapToGlobal(p)); });
    connect(l->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortSourceList(c); });
  }
}

// args holds the kind (0 files, 1 event log) and optionally the section: {"1", "0003"} opens an
// event log group, {"1"} starts a new one, and no arguments start a new file group. False means
// the dialog must not be run, with exitCode_ carrying the result.
bool TfmGrpMain::FormCreate(const std::vector<std::string>& args) {
  PageMsgMon->setCurrentWidget(tabCommon);
  currentPage_ = PageMsgMon->currentIndex();
  kind_ = 0;
  // Only the two kinds: another value would show one list and save the other.
  if (!args.empty() && (!KorvTryStrToInt(args[0], kind_) || (kind_ != 0 && kind_ != 1))) {
    ShowErrorMessage(Q("読み込みに失敗しました.\n詳細: 監視種別が不正です: " + args[0]));
    exitCode_ = kMsgGrpEdExitLoadFailed;
    return false;
  }
  lvEventList->setVisible(kind_ != 0);
  lvFileList->setVisible(kind_ == 0);
  // The steps build on each other: folder_ comes from the settings and is needed to create group_,
  // and bells_ has to be there for FormShow.
  const auto readSettings = [this] {
    TKorvRegDat reg;
    reg.Load();
    folder_ = KorvJoinPath(TKorvRegDat::GetLibDir(), "MsgMon");
  };
  if (!korv::mondlg::ReadOrTell(readSettings, kMsgGrpEdExitLoadFailed, exitCode_)) return false;
  const auto readBells = [this] {
    bells_ = std::make_unique<TKorvOptionBellList>();
    bells_->Load();
  };
  if (!korv::mondlg::ReadOrTell(readBells, kMsgGrpEdExitLoadFailed, exitCode_)) return false;
  group_ = std::make_unique<TKorvMsgMonGrp>(folder_);
  if (args.size() < 2) {
    group_->MonType = kind_;
  } else {
    const std::string& section = args[1];
    static const korv::mondlg::TKorvGroupStart start{
        &kMsgMonRecord, "読み込みに失敗しました.\n詳細: グループのセクション名が不正です: ", kMsgGrpEdExitLoadFailed,
        kMsgGrpEdExitLocked};
    // The section names a lock and a section: four digits, nothing else.
    if (!korv::mondlg::OpenGroupAndLock(this, folder_, section, IsFourDigits(section), LockName(section), start,
                                        group_, lock_, receiver_, exitCode_))
      return false;
  }
  // Read after the group has been opened, so the title shows its stored name; a blank name gives
  // the 新規 title.
  const bool named = !TrimBlanks(group_->Id).empty();
  const QString title = kind_ == 1 ? (named ? U("イベントログ監視 - ") + Q(group_->Id) : U("イベントログ監視 - 新規"))
                                   : (named ? U("メッセージ監視 - ") + Q(group_->Id) : U("メッセージ監視 - 新規"));
  setWindowTitle(title);
  KorvSetApplicationTitle(title);
  grpFileList->setTitle(kind_ == 1 ? U("監視するイベント一覧") : U("監視するファイル一覧"));
  cmbUnitCom->setCurrentIndex(0);
  cmbUnitChannel->setCurrentIndex(0);
  FormShow();
  return true;
}

void TfmGrpMain::FormShow() {
  cmbBellKind->clear();
  // def picks the bell shown at first: the last one flagged as default, or the first when none is.
  // With flags no, yes, yes it ends at 2; an empty list selects nothing.
  int def = 0;
  for (int i = 0; i < bells_->Count(); ++i) {
    const TKorvOptionBell* b = bells_->Get(i);
    cmbBellKind->addItem(Q(b->DispName), Q(b->Name));
    if (b->IsDefault) def = i;
  }
  cmbBellKind->setCurrentIndex(bells_->Count() > 0 ? def : -1);
  // Comes after the bell box is filled and before the button updates, which look at the radio
  // buttons and row count set here.
  LoadControls();
  UpdateCalSchButtons();
  UpdateListButtons();
}

QTreeWidget* TfmGrpMain::VisibleList() const { return kind_ == 0 ? lvFileList : lvEventList; }

void TfmGrpMain::LoadControls() {
  korv::mondlg::ShowGroupName(edtName, group_->Id);
  edtComment->setText(Q(group_->Comment));
  edtMonInterval->setText(QString::number(group_->MonitorInterval));
  (group_->CalendarType == 1 ? optCalSpec : optCalNone)->setChecked(true);
  (group_->ScheduleType == 1 ? optSchSpec : optSchNone)->setChecked(true);
  FillSourceList();
  LoadPages();
}

void TfmGrpMain::StoreControls() {
  group_->Id = S(edtName->text());
  group_->Comment = S(edtComment->text());
  // This conversion can throw on a number that does not fit. btnOKClick catches it, and StorePages
  // is then not reached.
  group_->MonitorInterval = KorvStrToInt(S(edtMonInterval->text()));
  group_->CalendarType = optCalSpec->isChecked() ? 1 : 0;
  group_->ScheduleType = optSchSpec->isChecked() ? 1 : 0;
  StorePages();
}

void TfmGrpMain::FillSourceList() {
  QTreeWidget* list = VisibleList();
  list->clear();
  if (kind_ == 0) {
    for (const auto& f : group_->Files) {
      auto* row = new QTreeWidgetItem(lvFileList, {Q(f->FileName), Q(f->Comment)});
      // The row carries a plain pointer into group_, which keeps ownership. After entries are
      // added or removed in group_ the rows must follow, or this pointer dangles.
      row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(f.get())));
    }
  } else {
    for (const auto& e : group_->Events) {
      const QString log = Q(e->LogType);
      const QString shown = log.compare("System", Qt::CaseInsensitive) == 0     ? U("システム")
                            : log.compare("Security", Qt::CaseInsensitive) == 0 ? U("セキュリティ")
                                                                                : U("アプリケーション");
      auto* row = new QTreeWidgetItem(lvEventList, {shown, e->SourceFilter ? Q(e->SourceName) : U("全て")});
      row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(e.get())));
    }
  }
}

void TfmGrpMain::UpdateCalSchButtons() {
  btnCalSet->setEnabled(optCalSpec->isChecked());
  btnSchSet->setEnabled(optSchSpec->isChecked());
}

void TfmGrpMain::UpdateListButtons() {
  QTreeWidget* list = VisibleList();
  // With three rows selected, deleting is possible and properties are not; the list output depends
  // on the row count, not on the selection.
  const auto n = list->selectedItems().size();
  btnAdd->setEnabled(true);
  pmnuAdd->setEnabled(true);
  btnProp->setEnabled(n == 1);
  pmnuProp->setEnabled(n == 1);
  btnDel->setEnabled(n >= 1);
  pmnuDel->setEnabled(n >= 1);
  btnOutput->setEnabled(list->topLevelItemCount() > 0);
}

void TfmGrpMain::btnAddClick() {
  if (kind_ == 1) {
    // The entry stays outside the group until OK, so each early return simply destroys it.
    // LoadSources has to come before exec and reports its own failure.
    auto entry = std::make_unique<TKorvMsgMonEvent>();
    TfmEventProp dlg(this, entry.get());
    if (!dlg.LoadSources()) return;
    if (dlg.exec() != QDialog::Accepted) return;
    group_->Events.Add(std::move(entry));
  } else {
    // templ is only a template: nothing is added to group_->Files here, as the dialog is given the
    // group and makes one entry per file name itself.
    TKorvMsgMonFile templ;
    TfmMonMsgFile dlg(this, group_.get(), TfmMonMsgFile::AddMode, &templ);
    if (dlg.exec() != QDialog::Accepted) return;
  }
  FillSourceList();
  UpdateListButtons();
}

void TfmGrpMain::btnPropClick() {
  QTreeWidget* list = VisibleList();
  QTreeWidgetItem* first = nullptr;
  // A double click can arrive while several rows are selected, so the first selected row from the
  // top is taken.
  for (int i = 0; i < list->topLevelItemCount() && !first; ++i)
    if (list->topLevelItem(i)->isSelected()) first = list->topLevelItem(i);
  if (!first) return;
  void* entry = first->data(0, Qt::UserRole).value<void*>();
  if (kind_ == 1) {
    TfmEventProp dlg(this, static_cast<TKorvMsgMonEvent*>(entry));
    if (!dlg.LoadSources()) return;
    if (dlg.exec() != QDialog::Accepted) return;
  } else {
    TfmMonMsgFile dlg(this, group_.get(), TfmMonMsgFile::EditMode, static_cast<TKorvMsgMonFile*>(entry));
    if (dlg.exec() != QDialog::Accepted) return;
  }
  FillSourceList();
}

void TfmGrpMain::btnDelClick() {
  QTreeWidget* list = VisibleList();
  const auto n = list->selectedItems().size();
  if (n == 0) return;
  if (!ShowConfirmMessage(U("選択された%1個の項目を削除してよいですか？").arg(n), false)) return;
  // Runs from the bottom, so deleting a row does not shift those still to come: of rows 1 and 3,
  // row 3 goes first and row 1 keeps its index.
  for (int i = list->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    if (!row->isSelected()) continue;
    void* entry = row->data(0, Qt::UserRole).value<void*>();
    if (kind_ == 1) {
      // Looked up by pointer, because a sorted list no longer matches the order in group_: row 0
      // may be entry 2.
      const int at = group_->Events.IndexOf(static_cast<TKorvMsgMonEvent*>(entry));
      if (at >= 0) group_->Events.Delete(at);
    } else {
      const int at = group_->Files.IndexOf(static_cast<TKorvMsgMonFile*>(entry));
      if (at >= 0) group_->Files.Delete(at);
    }
    delete row;
  }
  UpdateListButtons();
}

// Sorts the rows on screen only. group_ keeps its order, and FillSourceList brings that order
// back.
void TfmGrpMain::SortSourceList(int column) {
  TKorvWaitCursor wait;
  if (column == listSortColumn_) {
    listSortAscending_ = !listSortAscending_;
  } else {
    listSortColumn_ = column;
    listSortAscending_ = true;
  }
  QTreeWidget* list = VisibleList();
  // Taking the items out leaves them alive, held by rows until addTopLevelItems gives them back;
  // clear would delete them.
  QList<QTreeWidgetItem*> rows;
  while (list->topLevelItemCount() > 0) rows.push_back(list->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(column), b->text(column));
    // Strict comparisons both ways: rows with equal text are not ordered by it, so stable_sort
    // keeps their order in either direction.
    return listSortAscending_ ? c < 0 : c > 0;
  });
  list->addTopLevelItems(rows);
}

void TfmGrpMain::btnCalSetClick() {
  // The calendar is edited in group_ directly; StoreControls later adds only the flag whether it
  // applies.
  korv::mondlg::EditGroupCalendar(this, group_->Calender, folder_, group_->Section, "calfile.000");
}

void TfmGrpMain::btnSchSetClick() {
  korv::mondlg::EditGroupSchedule(this, group_->Schedule, folder_, group_->Section, "schfile.000", U("メッセージ監視"));
}

// ---- page checks

void TfmGrpMain::OnPageChanged(int index) {
  // The setCurrentIndex calls below emit currentChanged again; the flag stops them from starting
  // another check.
  if (switchingPage_) return;
  // The page being left is checked while it is still shown.
  QWidget* leaving = PageMsgMon->widget(currentPage_);
  switchingPage_ = true;
  // The signal comes after the switch. Going from page 0 to 3, the dialog returns to 0, checks it,
  // and moves on to 3 only if it passes; otherwise it stays on 0 and currentPage_ is unchanged.
  PageMsgMon->setCurrentIndex(currentPage_);
  switchingPage_ = false;
  if (!CheckPage(leaving)) return;
  switchingPage_ = true;
  PageMsgMon->setCurrentIndex(index);
  switchingPage_ = false;
  currentPage_ = index;
}

bool TfmGrpMain::CheckActivePage() { return CheckPage(PageMsgMon->currentWidget()); }

bool TfmGrpMain::CheckPage(QWidget* page) {
  auto refuse = [](QWidget* w, const QString& text) {
    w->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(text);
    return false;
  };
  if (page == tabCommon) {
    if (!HasNoReservedChars(S(edtName->text()))) return refuse(edtName, U("監視グループの名称が不正です。"));
    const std::string interval = S(edtMonInterval->text());
    int v = 0;
    // 0 is refused; digits too many for an int pass here and are caught when btnOKClick stores the
    // controls.
    if (!IsAllDigits(interval) || (KorvTryStrToInt(interval, v) && v <= 0))
      return refuse(edtMonInterval, U("監視間隔の指定が不正です"));
    return true;
  }
  if (page == tabTelBell) return CheckTelBell();
  if (page == tabMailAgent) return CheckMailAgent();
  if (page == tabNet) return CheckNet();
  if (page == tabPLamp) return CheckPLamp();
  if (page == tabOther) return CheckOther();
  // A page without a check of its own passes.
  return true;
}

bool TfmGrpMain::CheckInput() {
  // Pages left earlier were checked by OnPageChanged on the way, so only the one in front is still
  // open.
  if (!CheckActivePage()) return false;
  // An empty Section means the group has no stored section yet; only then is a name demanded here.
  if (group_->Section.empty()) {
    auto refuse = [this](const QString& text) {
      switchingPage_ = true;
      PageMsgMon->setCurrentWidget(tabCommon);
      // Set by hand, since OnPageChanged returns at once under the flag; a stale currentPage_
      // would check the wrong page at the next switch.
      currentPage_ = PageMsgMon->currentIndex();
      switchingPage_ = false;
      edtName->setFocus(Qt::OtherFocusReason);
      ShowWarningMessage(text);
      return false;
    };
    const std::string name = TrimBlanks(S(edtName->text()));
    if (name.empty()) return refuse(U("名称を指定して下さい"));
    if (!HasNoReservedChars(name)) return refuse(U("名称が不正です"));
  }
  return true;
}

void TfmGrpMain::btnOKClick() {
  if (!CheckInput()) return;
  try {
    StoreControls();
  } catch (const std::exception& e) {
    // A number too large for the interval.
    ShowErrorMessage(Q(e.what()));
    return;
  }
  // group_->Save() is handed over as a callback together with the same-name lookup and the lock
  // name, so SaveEditedGroup decides whether it runs. False keeps the dialog open, with nobody
  // notified.
  if (!korv::mondlg::SaveEditedGroup(folder_, group_->Id, group_->Section,
                                     korv::mondlg::SameNamedSectionIn<TKorvMsgMonGrpList>(folder_), LockName,
                                     [this] { group_->Save(); }))
    return;
  if (NotifyWindow) NotifyWindow();
  korv::forms::TellServiceWaits();  // the monitor reads its groups at its start
  accept();
}

// group_->Save() is not called on this way out, so entries added or deleted in the list vanish
// with group_.
void TfmGrpMain::btnCancelClick() { QDialog::reject(); }

void TfmGrpMain::btnOutputClick() {
  // Exports group_ as it stands in memory, unsaved list changes included. The name is taken from
  // the edit field because group_->Id gets it only in StoreControls.
  korv::mondlg::ExportGroupList(
      this, edtName, [this](const std::string& target) { group_->Export(target, S(edtName->text())); }, OpenList,
      [](const std::string& target, const std::string& error) {
        return error.empty() ? U("%1 を開けませんでした").arg(Q(target))
                             : U("%1 を開けませんでした\n詳細: %2").arg(Q(target), Q(error));
      });
}
