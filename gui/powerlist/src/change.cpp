// The hold and resume dialog.
#include "korv/powerlist/change.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "Pwrmondat.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"
#include "svcctllib.h"

using korv::mondlg::Q;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

QTreeWidget* GroupList(QWidget* parent, const char* name) {
  auto* t = new QTreeWidget(parent);
  t->setObjectName(name);
  t->setRootIsDecorated(false);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::ExtendedSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setHeaderLabels({U("名称"), U("説明")});
  t->setColumnWidth(0, 120);
  t->setColumnWidth(1, 200);
  t->setMinimumSize(340, 140);
  t->setContextMenuPolicy(Qt::CustomContextMenu);
  t->header()->setSectionsClickable(true);
  return t;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

TfmChange::TfmChange(QWidget* owner, std::string installDir)
    : QDialog(owner), installDir_(std::move(installDir)) {
  setObjectName("fmChange");
  setWindowTitle(U("稼動状況監視の抑止と再開"));
  holdPath_ = KorvJoinPath(KorvJoinPath(installDir_, "service"), "powermonrest.dat");
  auto* root = new QVBoxLayout(this);
  grpHold = new QGroupBox(U("監視抑止中の監視ｸﾞﾙｰﾌﾟ(&H)"), this);
  grpHold->setObjectName("grpHold");
  auto* hv = new QVBoxLayout(grpHold);
  lvHold = GroupList(grpHold, "lvHold");
  hv->addWidget(lvHold);
  root->addWidget(grpHold);
  auto* mid = new QHBoxLayout;
  btnAllHold = Button(this, "btnAllHold", "全て抑止");
  btnHold = Button(this, "btnHold", "↑");
  btnRelease = Button(this, "btnRelease", "↓");
  btnAllRelease = Button(this, "btnAllRelease", "全て監視");
  mid->addStretch();
  for (QPushButton* b : {btnAllHold, btnHold, btnRelease, btnAllRelease}) mid->addWidget(b);
  mid->addStretch();
  root->addLayout(mid);
  grpRelease = new QGroupBox(U("現在監視中の監視ｸﾞﾙｰﾌﾟ(&R)"), this);
  grpRelease->setObjectName("grpRelease");
  auto* rv = new QVBoxLayout(grpRelease);
  lvRelease = GroupList(grpRelease, "lvRelease");
  rv->addWidget(lvRelease);
  root->addWidget(grpRelease);
  auto* bottom = new QHBoxLayout;
  btnUpdate = Button(this, "btnUpdate", "最新の情報に更新(&R)");
  btnClose = Button(this, "btnClose", "閉じる(&C)");
  bottom->addWidget(btnUpdate);
  bottom->addStretch();
  bottom->addWidget(btnClose);
  root->addLayout(bottom);
  pmHold = new QMenu(this);
  pmnuToRelease = pmHold->addAction(U("監視する"));
  pmnuAllRelease = pmHold->addAction(U("全て監視する"));
  pmRelease = new QMenu(this);
  pmnuToHold = pmRelease->addAction(U("抑止する"));
  pmnuAllHold = pmRelease->addAction(U("全て抑止する"));

  connect(btnAllHold, &QPushButton::clicked, this, [this] { Move(true, true); });
  connect(pmnuAllHold, &QAction::triggered, this, [this] { Move(true, true); });
  connect(btnHold, &QPushButton::clicked, this, [this] { Move(true, false); });
  connect(pmnuToHold, &QAction::triggered, this, [this] { Move(true, false); });
  connect(lvRelease, &QTreeWidget::itemDoubleClicked, this, [this] { Move(true, false); });
  connect(btnRelease, &QPushButton::clicked, this, [this] { Move(false, false); });
  connect(pmnuToRelease, &QAction::triggered, this, [this] { Move(false, false); });
  connect(lvHold, &QTreeWidget::itemDoubleClicked, this, [this] { Move(false, false); });
  connect(btnAllRelease, &QPushButton::clicked, this, [this] { Move(false, true); });
  connect(pmnuAllRelease, &QAction::triggered, this, [this] { Move(false, true); });
  connect(btnUpdate, &QPushButton::clicked, this, [this] { btnUpdateClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  for (QTreeWidget* t : {lvHold, lvRelease})
    connect(t, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
  connect(lvHold->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortHeld(c); });
  connect(lvRelease->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortReleased(c); });
  connect(lvHold, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmHold->popup(lvHold->viewport()->mapToGlobal(p)); });
  connect(lvRelease, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmRelease->popup(lvRelease->viewport()->mapToGlobal(p)); });
}

TfmChange::~TfmChange() = default;

void TfmChange::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  FormShow();
}

void TfmChange::FormShow() {
  list_ = std::make_unique<TKorvPowermonGrpList>(KorvJoinPath(KorvJoinPath(KorvJoinPath(installDir_, "service"), "lib"), "PowerMon"));
  try {
    list_->LoadCommonSettings();
  } catch (const std::exception& e) {
    ShowWarningMessage(Q(e.what()));
    list_.reset();
    UpdateControls();
    return;
  }
  LoadHeldGroups();
  FillLists();
  UpdateControls();
}

void TfmChange::LoadHeldGroups() {
  try {
    Held = TKorvPowermonHoldFile(holdPath_).Load();
  } catch (const std::exception& e) {
    // The names held before stay.
    ShowWarningMessage(Q(e.what()));
  }
}

void TfmChange::FillLists() {
  lvHold->setUpdatesEnabled(false);
  lvRelease->setUpdatesEnabled(false);
  lvHold->clear();
  lvRelease->clear();
  // The data file's order: sorting is left to the header clicks.
  for (int i = 0; list_ && i < list_->Count(); ++i) {
    const TKorvPowermonGrpVItem* g = list_->Get(i);
    if (!g) continue;
    const bool held = std::find(Held.begin(), Held.end(), g->Id) != Held.end();
    auto* item = new QTreeWidgetItem(held ? lvHold : lvRelease);
    item->setText(0, Q(g->Id));
    item->setText(1, Q(g->Comment));
  }
  lvHold->setUpdatesEnabled(true);
  lvRelease->setUpdatesEnabled(true);
}

bool TfmChange::IsProductServiceRunning() {
  KorvServiceStatus status{};
  uint32_t error = 0;
  // A state that cannot be read does not lock the administrator out.
  if (!KorvGetSrvcStatus(&status, &error)) return true;
  return status.dwCurrentState == KORV_SERVICE_RUNNING;
}

void TfmChange::UpdateControls() {
  if (!IsProductServiceRunning()) {
    // A hold that nothing would act on is not offered; the menus keep their state.
    for (QWidget* w : std::initializer_list<QWidget*>{grpHold, grpRelease, lvHold, lvRelease, btnAllHold, btnHold,
                                                      btnRelease, btnAllRelease})
      w->setEnabled(false);
    btnClose->setEnabled(true);
    return;
  }
  grpHold->setEnabled(true);
  grpRelease->setEnabled(true);
  const bool held = lvHold->topLevelItemCount() > 0, monitored = lvRelease->topLevelItemCount() > 0;
  lvHold->setEnabled(held);
  lvRelease->setEnabled(monitored);
  btnAllHold->setEnabled(monitored);
  pmnuAllHold->setEnabled(monitored);
  const bool releaseSel = !lvRelease->selectedItems().isEmpty(), holdSel = !lvHold->selectedItems().isEmpty();
  btnHold->setEnabled(releaseSel);
  pmnuToHold->setEnabled(releaseSel);
  btnRelease->setEnabled(holdSel);
  pmnuToRelease->setEnabled(holdSel);
  btnAllRelease->setEnabled(held);
  pmnuAllRelease->setEnabled(held);
}

void TfmChange::Move(bool hold, bool all) {
  QTreeWidget* source = hold ? lvRelease : lvHold;
  QTreeWidget* target = hold ? lvHold : lvRelease;
  if (source->topLevelItemCount() == 0 || (!all && source->selectedItems().isEmpty())) return;
  if (!all && source->selectedItems().size() == source->topLevelItemCount()) all = true;
  // The new held set, each list taken from its last row up: what stays
  // held, then what moves in.
  std::vector<std::string> next;
  if (hold) {
    for (int i = lvHold->topLevelItemCount() - 1; i >= 0; --i) next.push_back(lvHold->topLevelItem(i)->text(0).toStdString());
    for (int i = lvRelease->topLevelItemCount() - 1; i >= 0; --i)
      if (all || lvRelease->topLevelItem(i)->isSelected()) next.push_back(lvRelease->topLevelItem(i)->text(0).toStdString());
  } else if (!all) {
    for (int i = lvHold->topLevelItemCount() - 1; i >= 0; --i)
      if (!lvHold->topLevelItem(i)->isSelected()) next.push_back(lvHold->topLevelItem(i)->text(0).toStdString());
  }
  try {
    TKorvPowermonHoldFile(holdPath_).Store(next);
  } catch (const std::exception& e) {
    // Nothing moves: the file is what the service acts on.
    ShowWarningMessage(Q(e.what()));
    return;
  }
  Held = std::move(next);
  source->setUpdatesEnabled(false);
  target->setUpdatesEnabled(false);
  for (int i = source->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = source->topLevelItem(i);
    if (!all && !item->isSelected()) continue;
    item->setSelected(false);
    target->addTopLevelItem(source->takeTopLevelItem(i));
  }
  source->setUpdatesEnabled(true);
  target->setUpdatesEnabled(true);
  UpdateControls();
}

void TfmChange::btnUpdateClick() {
  // The group list stays as read at show; only the held set is read again.
  LoadHeldGroups();
  FillLists();
  UpdateControls();
}

void TfmChange::Sort(QTreeWidget* list, int column, int& sortColumn, bool& ascending) {
  if (column >= 0) {
    ascending = column == sortColumn ? !ascending : true;
    sortColumn = column;
  }
  SortGroupRows(list, sortColumn, ascending);
}

void SortGroupRows(QTreeWidget* list, int col, bool asc) {
  list->setUpdatesEnabled(false);
  QList<QTreeWidgetItem*> items;
  while (list->topLevelItemCount() > 0) items.append(list->takeTopLevelItem(0));
  std::stable_sort(items.begin(), items.end(), [col, asc](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(col), b->text(col));
    return asc ? c < 0 : c > 0;
  });
  list->addTopLevelItems(items);
  list->setUpdatesEnabled(true);
}

void TfmChange::SortHeld(int column) { Sort(lvHold, column, HeldSortColumn, HeldAscending); }
void TfmChange::SortReleased(int column) { Sort(lvRelease, column, ReleasedSortColumn, ReleasedAscending); }
