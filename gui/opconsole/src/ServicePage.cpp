// The service page: services the service monitor watches, suppressed ones
// above, monitored ones below. A suppressed service is a value of the
// monitor's Inhibit key, which it reads at every cycle.
#include <QApplication>
#include <QHeaderView>

#include "korv/forms/dialogs.h"
#include "korv/opconsole/HostEdit.h"
#include "SrvMonDat.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

TKorvSrvmonMonSrv* EntryOf(QTreeWidgetItem* row) {
  return reinterpret_cast<TKorvSrvmonMonSrv*>(row->data(0, Qt::UserRole).value<quintptr>());
}

QTreeWidget* ServiceList(QWidget* page, const char* name) {
  auto* l = new QTreeWidget(page);
  l->setObjectName(name);
  l->setRootIsDecorated(false);
  l->setSelectionMode(QAbstractItemView::ExtendedSelection);
  l->setEditTriggers(QAbstractItemView::NoEditTriggers);
  l->setHeaderLabels({U("ｻｰﾋﾞｽ名"), U("検出状態"), U("検出日時")});
  l->setColumnWidth(0, 320);
  l->setColumnWidth(1, 70);
  l->setColumnWidth(2, 125);
  l->setContextMenuPolicy(Qt::CustomContextMenu);
  return l;
}

QTreeWidgetItem* Row(QTreeWidget* to, TKorvSrvmonMonSrv* e) {
  auto* row = new QTreeWidgetItem(to);
  row->setText(0, Q(e->DisplayName));
  row->setText(1, Q(e->StateText()));
  // A service known from the registry alone has no detection time.
  row->setText(2, e->StateTime != 0 ? Q(e->TimeText()) : QString());
  row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(e)));
  return row;
}

}  // namespace

void TcHostEdit::BuildServicePage() {
  stSrvMon = new QWidget;
  stSrvMon->setObjectName("stSrvMon");
  PageControl1->addTab(stSrvMon, U("サービス監視の抑止と再開"));
  Label10 = new QLabel(U("監視抑止中のサービス一覧"), stSrvMon);
  lvRestSrv = ServiceList(stSrvMon, "lvRestSrv");
  btnDelSrv = new QPushButton(U("↑"), stSrvMon);
  btnDelSrv->setObjectName("btnDelSrv");
  btnAddSrv = new QPushButton(U("↓"), stSrvMon);
  btnAddSrv->setObjectName("btnAddSrv");
  btnDelAllSrv = new QPushButton(U("全て抑止"), stSrvMon);
  btnDelAllSrv->setObjectName("btnDelAllSrv");
  btnAddAllSrv = new QPushButton(U("全て監視"), stSrvMon);
  btnAddAllSrv->setObjectName("btnAddAllSrv");
  btnRenewSrv = new QPushButton(U("最新の情報を表示"), stSrvMon);
  btnRenewSrv->setObjectName("btnRenewSrv");
  Label11 = new QLabel(U("現在監視中のサービス一覧"), stSrvMon);
  lvMonSrv = ServiceList(stSrvMon, "lvMonSrv");
  korv::opconsole::HeldAboveMonitored(stSrvMon, nullptr, Label10, lvRestSrv, {btnDelSrv, btnAddSrv, btnDelAllSrv, btnAddAllSrv},
                     btnRenewSrv, Label11, lvMonSrv);
  pmnuRestSrv = new QMenu(this);
  pmnuAddSrv = pmnuRestSrv->addAction(U("監視する"));
  pmnuAddAllSrv = pmnuRestSrv->addAction(U("全て監視する"));
  pmnuMonSrv = new QMenu(this);
  pmnuDelSrv = pmnuMonSrv->addAction(U("抑止する"));
  pmnuDelAllSrv = pmnuMonSrv->addAction(U("全て抑止する"));
  srvSort_[lvRestSrv] = {0, true};
  srvSort_[lvMonSrv] = {0, true};

  connect(btnRenewSrv, &QPushButton::clicked, this, [this] { RefreshServicePage(); });
  connect(btnDelSrv, &QPushButton::clicked, this, [this] { SuppressServices(false); });
  connect(pmnuDelSrv, &QAction::triggered, this, [this] { SuppressServices(false); });
  connect(lvMonSrv, &QTreeWidget::itemDoubleClicked, this, [this] { SuppressServices(false); });
  connect(btnDelAllSrv, &QPushButton::clicked, this, [this] { SuppressServices(true); });
  connect(pmnuDelAllSrv, &QAction::triggered, this, [this] { SuppressServices(true); });
  connect(btnAddSrv, &QPushButton::clicked, this, [this] { ResumeServices(); });
  connect(pmnuAddSrv, &QAction::triggered, this, [this] { ResumeServices(); });
  connect(lvRestSrv, &QTreeWidget::itemDoubleClicked, this, [this] { ResumeServices(); });
  connect(btnAddAllSrv, &QPushButton::clicked, this, [this] { ResumeAllServices(); });
  connect(pmnuAddAllSrv, &QAction::triggered, this, [this] { ResumeAllServices(); });
  for (QTreeWidget* l : {lvRestSrv, lvMonSrv}) {
    connect(l, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateServiceButtons(); });
    connect(l->header(), &QHeaderView::sectionClicked, this, [this, l](int c) {
      auto& [column, ascending] = srvSort_[l];
      ascending = c == column ? !ascending : true;
      column = c;
      SortServices(l);
    });
    connect(l, &QWidget::customContextMenuRequested, this, [this, l](const QPoint& p) {
      (l == lvRestSrv ? pmnuRestSrv : pmnuMonSrv)->popup(l->viewport()->mapToGlobal(p));
    });
  }
}

void TcHostEdit::SortServices(QTreeWidget* list) {
  // Named, not a structured binding: the comparison below captures them.
  const std::pair<int, bool> sort = srvSort_[list];
  const int column = sort.first;
  const bool ascending = sort.second;
  std::vector<QTreeWidgetItem*> rows;
  while (list->topLevelItemCount() > 0) rows.push_back(list->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    int r = QString::localeAwareCompare(a->text(column), b->text(column));
    if (r == 0 && column == 0) r = QString::localeAwareCompare(a->text(1), b->text(1));
    return ascending ? r < 0 : r > 0;
  });
  for (auto* r : rows) list->addTopLevelItem(r);
}

void TcHostEdit::LoadServiceLists() {
  lvRestSrv->clear();
  lvMonSrv->clear();
  srvEntries_ = std::make_unique<TKorvSrvmonMonSrvList>();
  auto suppressed = std::make_unique<TKorvSrvmonMonSrvList>();
  // An unread status file deletes no suppression: the page lists them from the registry.
  const bool statusRead = srvEntries_->LoadStatusFile(SrvMonStatusFilePath());
  SplitSuppressedServices(*srvEntries_, statusRead, *suppressed);
  for (auto& e : srvEntries_->Items()) Row(lvMonSrv, e.get());
  for (auto& e : suppressed->Items()) Row(lvRestSrv, e.get());
  // The rows point into one owning list.
  while (suppressed->Count() > 0) srvEntries_->Add(suppressed->Extract(0));
  for (QTreeWidget* l : {lvMonSrv, lvRestSrv}) {
    srvSort_[l].second = true;
    const int kept = srvSort_[l].first;
    srvSort_[l].first = 0;
    SortServices(l);
    srvSort_[l].first = kept;
  }
  UpdateServiceButtons();
}

void TcHostEdit::RefreshServicePage() {
  if (IsServiceRunning()) {
    try {
      LoadServiceLists();
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
    }
    for (QTreeWidget* l : {lvRestSrv, lvMonSrv}) l->setEnabled(true);
    return;
  }
  for (QPushButton* b : {btnDelSrv, btnAddSrv, btnDelAllSrv, btnAddAllSrv}) b->setEnabled(false);
  for (QAction* a : {pmnuAddSrv, pmnuAddAllSrv, pmnuDelSrv, pmnuDelAllSrv}) a->setEnabled(false);
  for (QTreeWidget* l : {lvRestSrv, lvMonSrv}) l->setEnabled(false);
}

void TcHostEdit::UpdateServiceButtons() {
  const bool monSel = !lvMonSrv->selectedItems().isEmpty(), restSel = !lvRestSrv->selectedItems().isEmpty();
  btnDelSrv->setEnabled(monSel);
  pmnuDelSrv->setEnabled(monSel);
  btnAddSrv->setEnabled(restSel);
  pmnuAddSrv->setEnabled(restSel);
  btnDelAllSrv->setEnabled(lvMonSrv->topLevelItemCount() > 0);
  pmnuDelAllSrv->setEnabled(lvMonSrv->topLevelItemCount() > 0);
  btnAddAllSrv->setEnabled(lvRestSrv->topLevelItemCount() > 0);
  pmnuAddAllSrv->setEnabled(lvRestSrv->topLevelItemCount() > 0);
}

void TcHostEdit::SuppressServices(bool all) {
  if (!all && lvMonSrv->selectedItems().isEmpty()) return;
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  for (int i = lvMonSrv->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = lvMonSrv->topLevelItem(i);
    if (!all && !row->isSelected()) continue;
    TKorvSrvmonMonSrv* e = EntryOf(row);
    const auto same = lvRestSrv->findItems(row->text(0), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!same.isEmpty()) delete same.front();
    QTreeWidgetItem* moved = Row(lvRestSrv, e);
    if (!SuppressMonitoredService(*e)) {
      delete moved;
      break;  // a registry error ends the move without a message
    }
    delete row;
  }
  SortServices(lvRestSrv);
  SortServices(lvMonSrv);
  UpdateServiceButtons();
}

void TcHostEdit::ResumeServices() {
  if (lvRestSrv->selectedItems().isEmpty()) return;
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  for (int i = lvRestSrv->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = lvRestSrv->topLevelItem(i);
    if (!row->isSelected()) continue;
    TKorvSrvmonMonSrv* e = EntryOf(row);
    if (!ResumeSuppressedService(e->ServiceName)) break;
    Row(lvMonSrv, e);
    delete row;
  }
  SortServices(lvRestSrv);
  SortServices(lvMonSrv);
  UpdateServiceButtons();
}

void TcHostEdit::ResumeAllServices() {
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  ResumeAllSuppressedServices();
  try {
    LoadServiceLists();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}
