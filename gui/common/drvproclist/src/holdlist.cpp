// The driver and process monitor group lists.
#include "korv/drvgrplist/holdlist.h"

#include <strings.h>

#include <QAction>
#include <QApplication>
#include <QCollator>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "DrvProcDat.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/sstop.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/grouptree.h"
#include "korv/mondlg/moncopy.h"
#include "korv/mondlg/qtext.h"
#include "korv/sync.h"
#include "svcctllib.h"

using korv::mondlg::Q;
using korv::mondlg::S;

namespace {

constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kValueRole = Qt::UserRole + 2;

QString U(const char* s) { return QString::fromUtf8(s); }

struct Row {
  std::string id, comment, section;
  QString kind;
};

struct Entry {
  std::string key, display;
};

bool SameText(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

QString DrvKindText(int kind) {
  switch (kind) {
    case -1: return U("全て監視");
    case 0: return U("開始監視");
    case 1: return U("停止監視");
    case 2: return U("追加監視");
    case 3: return U("削除監視");
    default: return QString();
  }
}

void SortView(QTreeWidget* view) {
  QCollator collator(QLocale(QLocale::Japanese, QLocale::Japan));
  std::vector<QTreeWidgetItem*> items;
  while (view->topLevelItemCount()) items.push_back(view->takeTopLevelItem(0));
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return collator.compare(a->text(0), b->text(0)) < 0;
  });
  for (QTreeWidgetItem* i : items) view->addTopLevelItem(i);
}

QTreeWidgetItem* AddEntry(QTreeWidget* view, const Entry& e) {
  auto* item = new QTreeWidgetItem(view);
  item->setText(0, Q(e.display.empty() ? e.key : e.display));
  item->setData(0, kKeyRole, Q(e.key));
  item->setData(0, kValueRole, Q(e.display));
  return item;
}

}  // namespace

// The kind's group list behind one interface.
struct TfmHoldList::Groups {
  std::unique_ptr<TKorvDrvmonGrpList> drv;
  std::unique_ptr<TKorvPrmonGrpList> proc;

  void Load() { drv ? drv->Load() : proc->Load(); }
  std::vector<Row> Rows() const {
    std::vector<Row> out;
    if (drv)
      for (const auto& g : drv->Items()) out.push_back({g->Id, g->Comment, g->Section, DrvKindText(g->DrvMonType)});
    else
      for (const auto& g : proc->Items())
        out.push_back({g->Id, g->Comment, g->Section, U(g->ProcMonType == 1 ? "消滅" : "生成")});
    return out;
  }
  void Delete(const std::string& section) {
    auto onError = [](const std::string& m) { ShowErrorMessage(QString::fromUtf8(m)); };
    drv ? drv->DeleteGroup(section, onError) : proc->DeleteGroup(section, onError);
  }
  std::string Folder() const { return drv ? drv->Folder : proc->Folder; }
};

TKorvHoldListKind TKorvHoldListKind::ForDrivers() {
  TKorvHoldListKind k;
  k.Drivers = true;
  k.Title = U("ドライバ監視");
  k.Caption = U("ドライバの監視");
  k.CopyCaption = U("ドライバ監視のコピー");
  k.WatchBox = U("監視ﾄﾞﾗｲﾊﾞ(&M)");
  k.HeldLabel = U("監視抑止中のﾄﾞﾗｲﾊﾞ");
  k.WatchLabel = U("監視中のﾄﾞﾗｲﾊﾞ");
  k.Column = U("ﾄﾞﾗｲﾊﾞ名");
  k.ScheduleTitle = U("ドライバ監視全般");
  k.Editor = "drvgrped";
  k.LockPrefix = std::string(kDrvMonGrpLockPrefix);
  k.SubFolder = "DrvMon";
  k.CalendarFile = std::string(kDrvMonCalendarFile);
  k.ScheduleFile = std::string(kDrvMonScheduleFile);
  k.HoldFile = std::string(kDrvHoldFileName);
  k.HoldSection = std::string(kDrvHoldSection);
  return k;
}

TKorvHoldListKind TKorvHoldListKind::ForProcesses() {
  TKorvHoldListKind k;
  k.Drivers = false;
  k.Title = U("プロセス監視");
  k.Caption = U("プロセスの監視");
  k.CopyCaption = U("プロセス監視のコピー");
  k.WatchBox = U("監視ﾌﾟﾛｾｽ(&M)");
  k.HeldLabel = U("監視抑止中のﾌﾟﾛｾｽ");
  k.WatchLabel = U("監視中のﾌﾟﾛｾｽ");
  k.Column = U("ﾌﾟﾛｾｽ名");
  k.ScheduleTitle = U("プロセス監視全般");
  k.Editor = "procgrped";
  k.LockPrefix = std::string(kProcMonGrpLockPrefix);
  k.SubFolder = "ProcMon";
  k.CalendarFile = std::string(kProcMonCalendarFile);
  k.ScheduleFile = std::string(kProcMonScheduleFile);
  k.HoldFile = std::string(kProcHoldFileName);
  k.HoldSection = std::string(kProcHoldSection);
  return k;
}

TfmHoldList::TfmHoldList(TKorvHoldListKind kind) : kind_(std::move(kind)) {
  setObjectName(kind_.Drivers ? "fmDrvMon" : "fmProcMon");
  setWindowTitle(kind_.Caption);
  QueryService = [](int& state, uint32_t& error) {
    KorvServiceStatus st{};
    if (!KorvGetSrvcStatus(&st, &error)) return false;
    state = static_cast<int>(st.dwCurrentState);
    return true;
  };
  Build();
}

TfmHoldList::~TfmHoldList() = default;

std::string TfmHoldList::LibDir() const { return KorvJoinPath(TKorvRegDat::GetLibDir(), kind_.SubFolder); }
std::string TfmHoldList::ServiceDir() const {
  return KorvJoinPath(TKorvRegDat::GetServiceDataDir(), kind_.SubFolder);
}
std::string TfmHoldList::HoldPath() const {
  return KorvJoinPath(KorvJoinPath(TKorvRegDat::GetInstallDir(), "service"), kind_.HoldFile);
}

void TfmHoldList::Build() {
  auto* root = new QVBoxLayout(this);
  auto button = [&](const char* name, const char* text, QWidget* parent) {
    auto* b = new QPushButton(U(text), parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  gbxMonGrp = new QGroupBox(U("監視ｸﾞﾙｰﾌﾟ(&G)"), this);
  gbxMonGrp->setObjectName("gbxMonGrp");
  auto* gv = new QVBoxLayout(gbxMonGrp);
  lvMonGrp = korv::mondlg::NewMonGroupTree(gbxMonGrp, {U("名称"), U("説明"), U("監視方法")});
  lvMonGrp->setColumnWidth(0, kind_.Drivers ? 110 : 150);
  lvMonGrp->setColumnWidth(1, kind_.Drivers ? 200 : 250);
  lvMonGrp->setContextMenuPolicy(Qt::CustomContextMenu);
  gv->addWidget(lvMonGrp);
  pmGrpList = korv::mondlg::NewMonGroupMenu(this, pmnEdit, pmnCopy, pmnDelete, pmnNew);
  auto* gb = new QHBoxLayout;
  btnPropGrp = button("btnPropGrp", "ﾌﾟﾛﾊﾟﾃｨ(&P)", gbxMonGrp);
  btnAddGrp = button("btnAddGrp", "追加(&A)", gbxMonGrp);
  btnDelGrp = button("btnDelGrp", "削除(&D)", gbxMonGrp);
  gb->addStretch(), gb->addWidget(btnPropGrp), gb->addWidget(btnAddGrp), gb->addWidget(btnDelGrp);
  gv->addLayout(gb);
  root->addWidget(gbxMonGrp);

  gbxMonHold = new QGroupBox(kind_.WatchBox, this);
  gbxMonHold->setObjectName(kind_.Drivers ? "gbxMonDrv" : "gbxMonProc");
  auto* hv = new QGridLayout(gbxMonHold);
  auto view = [&](const char* name) {
    auto* v = new QTreeWidget(gbxMonHold);
    v->setObjectName(name);
    v->setRootIsDecorated(false);
    v->setHeaderLabels({kind_.Column});
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    return v;
  };
  lvRest = view(kind_.Drivers ? "lvRestDrv" : "lvRestProc");
  lvMon = view(kind_.Drivers ? "lvMonDrv" : "lvMonProc");
  btnAllDel = button("btnAllDel", "すべて抑止", gbxMonHold);
  btnDel = button("btnDel", kind_.Drivers ? "↑" : "→", gbxMonHold);
  btnAdd = button("btnAdd", kind_.Drivers ? "↓" : "←", gbxMonHold);
  btnAddAll = button("btnAddAll", "すべて監視", gbxMonHold);
  auto* moves = new QVBoxLayout;
  for (QPushButton* b : {btnAllDel, btnDel, btnAdd, btnAddAll}) moves->addWidget(b);
  hv->addWidget(new QLabel(kind_.WatchLabel, gbxMonHold), 0, 0);
  hv->addWidget(lvMon, 1, 0);
  hv->addLayout(moves, 1, 1);
  hv->addWidget(new QLabel(kind_.HeldLabel, gbxMonHold), 0, 2);
  hv->addWidget(lvRest, 1, 2);
  root->addWidget(gbxMonHold);

  auto* bottom = new QHBoxLayout;
  btnMonProp = button("btnMonProp", "監視の設定(&E)", this);
  btnClose = button("btnClose", "閉じる(&C)", this);
  bottom->addWidget(btnMonProp), bottom->addStretch(), bottom->addWidget(btnClose);
  root->addLayout(bottom);

  connect(btnAddGrp, &QPushButton::clicked, this, &TfmHoldList::btnAddGrpClick);
  connect(pmnNew, &QAction::triggered, this, &TfmHoldList::btnAddGrpClick);
  connect(btnPropGrp, &QPushButton::clicked, this, &TfmHoldList::btnPropGrpClick);
  connect(pmnEdit, &QAction::triggered, this, &TfmHoldList::btnPropGrpClick);
  connect(lvMonGrp, &QTreeWidget::itemDoubleClicked, this, &TfmHoldList::btnPropGrpClick);
  connect(btnDelGrp, &QPushButton::clicked, this, &TfmHoldList::btnDelGrpClick);
  connect(pmnDelete, &QAction::triggered, this, &TfmHoldList::btnDelGrpClick);
  connect(pmnCopy, &QAction::triggered, this, &TfmHoldList::pmnCopyClick);
  connect(lvMonGrp, &QTreeWidget::itemSelectionChanged, this, &TfmHoldList::UpdateGroupButtons);
  connect(lvMonGrp, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmGrpList->popup(lvMonGrp->viewport()->mapToGlobal(p)); });
  connect(btnAllDel, &QPushButton::clicked, this, [this] { Hold(true); });
  connect(btnDel, &QPushButton::clicked, this, [this] { Hold(false); });
  connect(lvMon, &QTreeWidget::itemDoubleClicked, this, [this] { Hold(false); });
  connect(btnAdd, &QPushButton::clicked, this, &TfmHoldList::Resume);
  connect(lvRest, &QTreeWidget::itemDoubleClicked, this, &TfmHoldList::Resume);
  connect(btnAddAll, &QPushButton::clicked, this, &TfmHoldList::ResumeAll);
  connect(lvMon, &QTreeWidget::itemSelectionChanged, this, &TfmHoldList::UpdateMoveButtons);
  connect(lvRest, &QTreeWidget::itemSelectionChanged, this, &TfmHoldList::UpdateMoveButtons);
  connect(btnMonProp, &QPushButton::clicked, this, &TfmHoldList::btnMonPropClick);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfmHoldList::FormCreate() {
  try {
    TKorvRegDat reg;
    reg.Load();
    groups_ = std::make_unique<Groups>();
    if (kind_.Drivers) groups_->drv = std::make_unique<TKorvDrvmonGrpList>(LibDir());
    else groups_->proc = std::make_unique<TKorvPrmonGrpList>(LibDir());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  int state = 1;
  uint32_t error = 0;
  if (QueryService(state, error)) {
    ServiceState = state;
  } else {
    ServiceState = 1;
    ShowWarningMessage(U("サービスの状態取得に失敗しました。\n詳細 : ") + TfmSStop::ServiceErrorText(error));
  }
  return true;
}

void TfmHoldList::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  RefreshGroupList();
  if (ServiceState == KORV_SERVICE_RUNNING) {
    RefreshHoldLists();
  } else {
    // Holds change only while the service runs; decided once at start.
    SetControlsEnabled(gbxMonHold, false);
    for (QTreeWidget* v : {lvMon, lvRest}) {
      QPalette p = v->palette();
      p.setColor(QPalette::Base, p.color(QPalette::Button));
      v->setPalette(p);
    }
  }
  UpdateMoveButtons();
}

std::string TfmHoldList::SelectedSection() const {
  QTreeWidgetItem* item = lvMonGrp->currentItem();
  if (!item && !lvMonGrp->selectedItems().isEmpty()) item = lvMonGrp->selectedItems().front();
  return item && item->isSelected() ? S(item->data(0, kKeyRole).toString()) : std::string();
}

void TfmHoldList::RefreshGroupList() {
  if (!groups_) return;
  try {
    groups_->Load();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  const QString selected = lvMonGrp->currentItem() ? lvMonGrp->currentItem()->text(0) : QString();
  lvMonGrp->clear();
  for (const Row& r : groups_->Rows()) {
    auto* item = new QTreeWidgetItem(lvMonGrp);
    item->setText(0, Q(r.id));
    item->setText(1, Q(r.comment));
    item->setText(2, r.kind);
    item->setData(0, kKeyRole, Q(r.section));
  }
  SortView(lvMonGrp);
  for (int i = 0; !selected.isEmpty() && i < lvMonGrp->topLevelItemCount(); ++i) {
    if (lvMonGrp->topLevelItem(i)->text(0).compare(selected, Qt::CaseInsensitive) == 0) {
      lvMonGrp->setCurrentItem(lvMonGrp->topLevelItem(i));
      break;
    }
  }
  UpdateGroupButtons();
}

void TfmHoldList::RefreshHoldLists() {
  std::vector<Entry> watched, held;
  try {
    const std::string dir = ServiceDir();
    if (kind_.Drivers) {
      TKorvDrvmonGrpList list(dir, LibDir());
      list.Load();
      for (const auto& item : list.Items()) {
        TKorvDrvmonGrp g(dir, dir);
        g.Load(item->Section);
        for (int i = 0; i < g.DriverList.Count(); ++i)
          watched.push_back({g.DriverList[i]->Name, g.DriverList[i]->DisplayName});
      }
    } else {
      TKorvPrmonGrpList list(dir, dir);
      list.Load();
      for (const auto& item : list.Items()) {
        TKorvPrmonGrp g(dir, dir);
        g.Load(item->Section);
        for (const std::string& p : g.ProcessList.Strings) watched.push_back({p, p});
      }
    }
    for (const auto& [k, v] : TKorvHoldList(HoldPath(), kind_.HoldSection).Read())
      held.push_back({k, kind_.Drivers ? (v.empty() ? k : v) : k});
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
  }
  // The first of names that differ only in case stays; held names leave the
  // watched side (drivers by exact name, processes in any case).
  std::vector<Entry> unique;
  for (const Entry& e : watched) {
    bool seen = false;
    for (const Entry& u : unique) seen = seen || SameText(u.key, e.key);
    bool isHeld = false;
    for (const Entry& h : held) isHeld = isHeld || (kind_.Drivers ? h.key == e.key : SameText(h.key, e.key));
    if (!seen && !isHeld) unique.push_back(e);
  }
  lvMon->clear();
  lvRest->clear();
  for (const Entry& e : unique) AddEntry(lvMon, e);
  for (const Entry& e : held) AddEntry(lvRest, e);
  SortView(lvMon);
  SortView(lvRest);
  UpdateMoveButtons();
}

void TfmHoldList::UpdateGroupButtons() {
  const bool any = !lvMonGrp->selectedItems().isEmpty();
  btnPropGrp->setEnabled(any);
  btnDelGrp->setEnabled(any);
  pmnEdit->setEnabled(any);
  pmnCopy->setEnabled(any);
  pmnDelete->setEnabled(any);
}

void TfmHoldList::UpdateMoveButtons() {
  if (!gbxMonHold->isEnabled()) return;
  btnDel->setEnabled(!lvMon->selectedItems().isEmpty());
  btnAdd->setEnabled(!lvRest->selectedItems().isEmpty());
}

void TfmHoldList::Hold(bool all) {
  if (!gbxMonHold->isEnabled()) return;
  std::vector<QTreeWidgetItem*> rows;
  for (int i = 0; i < lvMon->topLevelItemCount(); ++i)
    if (all || lvMon->topLevelItem(i)->isSelected()) rows.push_back(lvMon->topLevelItem(i));
  if (rows.empty()) return;
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    QTreeWidgetItem* row = *it;
    // One row per caption on the held side.
    for (int i = 0; i < lvRest->topLevelItemCount(); ++i) {
      if (lvRest->topLevelItem(i)->text(0).compare(row->text(0), Qt::CaseInsensitive) == 0) {
        delete lvRest->takeTopLevelItem(i);
        break;
      }
    }
    const std::string key = S(row->data(0, kKeyRole).toString());
    const std::string display = S(row->data(0, kValueRole).toString());
    entries.emplace_back(key, kind_.Drivers ? display : "1");
    AddEntry(lvRest, {key, display});
  }
  try {
    TKorvHoldList(HoldPath(), kind_.HoldSection).Hold(entries);
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    RefreshHoldLists();
    return;
  }
  for (QTreeWidgetItem* row : rows) delete row;
  SortView(lvMon);
  SortView(lvRest);
  UpdateMoveButtons();
}

void TfmHoldList::Resume() {
  if (!gbxMonHold->isEnabled()) return;
  const QList<QTreeWidgetItem*> rows = lvRest->selectedItems();
  if (rows.isEmpty()) return;
  std::vector<std::string> keys;
  for (QTreeWidgetItem* row : rows) {
    keys.push_back(S(row->data(0, kKeyRole).toString()));
    AddEntry(lvMon, {keys.back(), S(row->data(0, kValueRole).toString())});
  }
  try {
    TKorvHoldList(HoldPath(), kind_.HoldSection).Resume(keys);
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    RefreshHoldLists();
    return;
  }
  for (QTreeWidgetItem* row : rows) delete row;
  SortView(lvMon);
  SortView(lvRest);
  UpdateMoveButtons();
}

void TfmHoldList::ResumeAll() {
  if (!gbxMonHold->isEnabled()) return;
  try {
    TKorvHoldList(HoldPath(), kind_.HoldSection).ResumeAll();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
  }
  RefreshHoldLists();
}

void TfmHoldList::btnAddGrpClick() { StartGroupEditor(kind_.Editor, ""); }

void TfmHoldList::btnPropGrpClick() {
  const std::string section = SelectedSection();
  if (!section.empty()) StartGroupEditor(kind_.Editor, section);
}

void TfmHoldList::btnDelGrpClick() {
  const std::string section = SelectedSection();
  if (section.empty()) return;
  // An open group is left alone: the editor's later save would bring it back.
  if (korv::NamedMutex::Exists(kind_.LockPrefix + section)) {
    ShowWarningMessage(lvMonGrp->currentItem()->text(0) + U("は編集中のため，削除することができません"));
    return;
  }
  if (kind_.Drivers && !ShowConfirmMessage(U("選択されたグループ情報を削除してよいですか？"), false)) return;
  try {
    groups_->Delete(section);
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
  }
  RefreshGroupList();
}

void TfmHoldList::pmnCopyClick() {
  QTreeWidgetItem* item = lvMonGrp->currentItem();
  if (!item || SelectedSection().empty()) return;
  const std::string folder = groups_->Folder();
  const bool drivers = kind_.Drivers;
  TKorvMonCopyKind kind;
  kind.caption = kind_.CopyCaption;
  kind.lockPrefix = kind_.LockPrefix;
  kind.findSection = [folder, drivers](const std::string& id) {
    if (drivers) {
      TKorvDrvmonGrpList list(folder);
      list.Load();
      const auto* row = list.FindById(id);
      return row ? row->Section : std::string();
    }
    TKorvPrmonGrpList list(folder);
    list.Load();
    const auto* row = list.FindById(id);
    return row ? row->Section : std::string();
  };
  kind.copy = [folder, drivers](const std::string& from, const std::string& to) {
    if (drivers) {
      TKorvDrvmonGrpList list(folder);
      list.CopyGroup(from, to);
    } else {
      TKorvPrmonGrpList list(folder);
      list.CopyGroup(from, to);
    }
  };
  TfmMonCopy dlg(this, item->text(0), std::move(kind));
  dlg.setObjectName(kind_.Drivers ? "fmDrvmonCopy" : "fmPrmonCopy");
  if (dlg.exec() == QDialog::Accepted) RefreshGroupList();
}

void TfmHoldList::btnMonPropClick() {
  TKorvMonKindSettings s;
  s.CalendarType = groups_->drv ? &groups_->drv->CalendarType : &groups_->proc->CalendarType;
  s.ScheduleType = groups_->drv ? &groups_->drv->ScheduleType : &groups_->proc->ScheduleType;
  s.CalendarFile = KorvJoinPath(LibDir(), kind_.CalendarFile);
  s.ScheduleFile = KorvJoinPath(LibDir(), kind_.ScheduleFile);
  s.ScheduleTitle = kind_.ScheduleTitle;
  s.Watch.MonitorInterval = groups_->drv ? &groups_->drv->MonitorInterval : &groups_->proc->MonitorInterval;
  if (groups_->drv) s.Watch.MonWaitTime = &groups_->drv->MonWaitTime;
  s.Caption = kind_.Drivers ? U("ドライバ監視のプロパティ") : U("プロセス監視のプロパティ");
  Groups* g = groups_.get();
  s.CommonRecord = groups_->drv ? &kDrvMonCmnRecord : &kProcMonCmnRecord;
  s.SaveCommonSettings = [g] { g->drv ? g->drv->SaveCommonSettings() : g->proc->SaveCommonSettings(); };
  TfmMonProp dlg(this, std::move(s));
  dlg.exec();
}
