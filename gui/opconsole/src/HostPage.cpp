// The host page: network-monitor hosts whose monitoring is suppressed above,
// monitored ones below; moving a host asks nethold to suppress or resume it.
#include <QApplication>
#include <QHeaderView>

#include "kobjlib.h"
#include "korv/forms/dialogs.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/registry.h"
#include "nethold.h"

using namespace korv::opconsole;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

QTreeWidget* MakeHostList(QWidget* page, const char* name) {
  auto* l = new QTreeWidget(page);
  l->setObjectName(name);
  l->setRootIsDecorated(false);
  l->setSelectionMode(QAbstractItemView::ExtendedSelection);
  l->setEditTriggers(QAbstractItemView::NoEditTriggers);
  l->setHeaderLabels({U("ホスト名"), U("IPアドレス"), U("セグメント名"), U("検出状態"), U("検出日時")});
  const int widths[] = {108, 108, 108, 75, 117};
  for (int i = 0; i < 5; ++i) l->setColumnWidth(i, widths[i]);
  l->setContextMenuPolicy(Qt::CustomContextMenu);
  return l;
}

bool HasRow(QTreeWidget* l, const QString& name, const QString& address) {
  for (int i = 0; i < l->topLevelItemCount(); ++i)
    if (l->topLevelItem(i)->text(0) == name && l->topLevelItem(i)->text(1) == address) return true;
  return false;
}

void CopyRow(QTreeWidget* to, QTreeWidgetItem* from) {
  auto* item = new QTreeWidgetItem(to);
  for (int c = 0; c < 5; ++c) item->setText(c, from->text(c));
}

}  // namespace

void TcHostEdit::BuildHostPage() {
  Kanshisousa = new QWidget;
  Kanshisousa->setObjectName("Kanshisousa");
  PageControl1->addTab(Kanshisousa, U("ネットワーク監視の抑止と再開"));
  lbSuppressed = new QLabel(U("監視抑止中のホスト一覧"), Kanshisousa);
  YokushiHostListView = MakeHostList(Kanshisousa, "YokushiHostListView");
  YokushiButton = new QPushButton(U("↑"), Kanshisousa);
  YokushiButton->setObjectName("YokushiButton");
  KanshiButton = new QPushButton(U("↓"), Kanshisousa);
  KanshiButton->setObjectName("KanshiButton");
  AllYokushiButton = new QPushButton(U("全て抑止"), Kanshisousa);
  AllYokushiButton->setObjectName("AllYokushiButton");
  AllKanshiButton = new QPushButton(U("全て監視"), Kanshisousa);
  AllKanshiButton->setObjectName("AllKanshiButton");
  ReNew_Page2 = new QPushButton(U("最新の情報を表示"), Kanshisousa);
  ReNew_Page2->setObjectName("ReNew_Page2");
  lbMonitored = new QLabel(U("現在監視中のホスト一覧"), Kanshisousa);
  KanshiHostListView = MakeHostList(Kanshisousa, "KanshiHostListView");
  HeldAboveMonitored(Kanshisousa, nullptr, lbSuppressed, YokushiHostListView,
                     {YokushiButton, KanshiButton, AllYokushiButton, AllKanshiButton}, ReNew_Page2, lbMonitored,
                     KanshiHostListView);

  PopupSuppressed = new QMenu(this);
  PopRelease = PopupSuppressed->addAction(U("監視する"));
  PopReleaseAll = PopupSuppressed->addAction(U("全て監視する"));
  PopupMonitored = new QMenu(this);
  PopHold = PopupMonitored->addAction(U("抑止する"));
  PopHoldAll = PopupMonitored->addAction(U("全て抑止する"));
  hostSort_[YokushiHostListView] = {};
  hostSort_[KanshiHostListView] = {};

  connect(ReNew_Page2, &QPushButton::clicked, this, [this] { ReNew_Page2Click(); });
  connect(YokushiButton, &QPushButton::clicked, this, [this] { YokushiButtonClick(); });
  connect(PopHold, &QAction::triggered, this, [this] { YokushiButtonClick(); });
  connect(KanshiHostListView, &QTreeWidget::itemDoubleClicked, this, [this] { YokushiButtonClick(); });
  connect(KanshiButton, &QPushButton::clicked, this, [this] { KanshiButtonClick(); });
  connect(PopRelease, &QAction::triggered, this, [this] { KanshiButtonClick(); });
  connect(YokushiHostListView, &QTreeWidget::itemDoubleClicked, this, [this] { KanshiButtonClick(); });
  connect(AllYokushiButton, &QPushButton::clicked, this, [this] { AllYokushiButtonClick(); });
  connect(PopHoldAll, &QAction::triggered, this, [this] { AllYokushiButtonClick(); });
  connect(AllKanshiButton, &QPushButton::clicked, this, [this] { AllKanshiButtonClick(); });
  connect(PopReleaseAll, &QAction::triggered, this, [this] { AllKanshiButtonClick(); });
  for (QTreeWidget* l : {YokushiHostListView, KanshiHostListView}) {
    connect(l, &QTreeWidget::itemClicked, this, [this] {
      UpdateHostListViews();
      UpdateHostMoveButtons();
    });
    connect(l->header(), &QHeaderView::sectionClicked, this, [this, l](int column) { SortHosts(l, column); });
    connect(l, &QWidget::customContextMenuRequested, this, [this, l](const QPoint& p) {
      (l == YokushiHostListView ? PopupSuppressed : PopupMonitored)->popup(l->viewport()->mapToGlobal(p));
    });
  }
  connect(YokushiHostListView, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Choosing in one list lets go of the other's rows.
    if (YokushiHostListView->hasFocus()) KanshiHostListView->clearSelection();
    UpdateSuppressedHostMenu();
    UpdateHostMoveButtons();
  });
  connect(KanshiHostListView, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (KanshiHostListView->hasFocus()) YokushiHostListView->clearSelection();
    UpdateMonitoredHostMenu();
    UpdateHostMoveButtons();
  });
}

void TcHostEdit::ReNew_Page2Click() {
  if (!shown_) return;
  ShowBusyCursor();
  const ServiceState state = ReadServiceState();
  bool serviceCopy = state == ServiceState::Running;
  if (state == ServiceState::Unreadable) {
    ShowErrorMessage(U("サービスの状態が取得できませんでした。全ての監視ホストを表示できない可能性があります"));
    serviceCopy = true;
  }
  const std::string inst = korv::reg::InstallPath();
  std::vector<HostNode> nodes;
  if (auto file = HostFilePath(inst, serviceCopy)) nodes = LoadHostFile(*file);
  const std::string status = NetWatchPath();
  std::error_code ec;
  if (!nodes.empty() && !NetMonitorStopped(inst, state == ServiceState::Running) && !status.empty() &&
      std::filesystem::exists(status, ec))
    ReadHostDetection(status, nodes);
  YokushiHostListView->clear();
  KanshiHostListView->clear();
  FillHostLists(nodes);
  UpdateHostListViews();
  UpdateHostMoveButtons();
  LockForStoppedService();
  UpdateServiceStatus();
  ShowNormalCursor();
}

void TcHostEdit::FillHostLists(const std::vector<HostNode>& nodes) {
  for (const HostNode& n : nodes) {
    const int held = isKORNetmonHold(n.name.c_str());
    QTreeWidget* to = held == 1 ? YokushiHostListView : held == 0 ? KanshiHostListView : nullptr;
    if (!to) continue;
    const QString name = QString::fromStdString(n.name), address = QString::fromStdString(n.address);
    if (HasRow(to, name, address)) continue;
    auto* item = new QTreeWidgetItem(to);
    item->setText(0, name);
    item->setText(1, address);
    item->setText(2, QString::fromStdString(n.segment));
    item->setText(3, QString::fromStdString(n.state));
    item->setText(4, QString::fromStdString(n.time));
  }
  UpdateSuppressedHostMenu();
  UpdateMonitoredHostMenu();
}

void TcHostEdit::UpdateHostListViews() {
  YokushiHostListView->setEnabled(YokushiHostListView->topLevelItemCount() > 0);
  KanshiHostListView->setEnabled(KanshiHostListView->topLevelItemCount() > 0);
}

void TcHostEdit::UpdateHostMoveButtons() {
  auto set = [](QTreeWidget* l, QPushButton* one, QPushButton* all) {
    const bool rows = l->topLevelItemCount() > 0;
    const bool selected = rows && !l->selectedItems().isEmpty();
    one->setEnabled(selected);
    all->setEnabled(rows);
  };
  set(KanshiHostListView, YokushiButton, AllYokushiButton);
  set(YokushiHostListView, KanshiButton, AllKanshiButton);
}

void TcHostEdit::UpdateSuppressedHostMenu() {
  const bool rows = YokushiHostListView->topLevelItemCount() > 0;
  PopRelease->setEnabled(rows && !YokushiHostListView->selectedItems().isEmpty());
  PopReleaseAll->setEnabled(rows);
}

void TcHostEdit::UpdateMonitoredHostMenu() {
  const bool rows = KanshiHostListView->topLevelItemCount() > 0;
  PopHold->setEnabled(rows && !KanshiHostListView->selectedItems().isEmpty());
  PopHoldAll->setEnabled(rows);
}

void TcHostEdit::LockForStoppedService() {
  if (ReadServiceState() != ServiceState::Stopped) return;
  KanshiHostListView->clearSelection();
  for (QWidget* w : std::initializer_list<QWidget*>{YokushiButton, KanshiButton, AllYokushiButton, AllKanshiButton,
                                                    YokushiHostListView, KanshiHostListView})
    w->setEnabled(false);
}

void TcHostEdit::SortHosts(QTreeWidget* list, int column) {
  HostSort& s = hostSort_[list];
  s.ascending = column == s.column ? !s.ascending : true;
  s.column = column;
  std::vector<QTreeWidgetItem*> items;
  while (list->topLevelItemCount() > 0) items.push_back(list->takeTopLevelItem(0));
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(column), b->text(column));
    return s.ascending ? c < 0 : c > 0;
  });
  for (auto* i : items) list->addTopLevelItem(i);
}

// Suppress (monitored list up) or resume (suppressed list down) the chosen hosts.
bool TcHostEdit::MoveHosts(bool suppress) {
  QTreeWidget* from = suppress ? KanshiHostListView : YokushiHostListView;
  QTreeWidget* to = suppress ? YokushiHostListView : KanshiHostListView;
  if (from->topLevelItemCount() > 0 && from->selectedItems().size() == from->topLevelItemCount()) {
    MoveAll(suppress);
    return true;
  }
  if (ReadServiceState() == ServiceState::Stopped) {
    ShowWarningMessage(suppress ? U("サービス未起動により抑止状態にはできません") : U("サービス未起動により監視再開できません"));
    for (QWidget* w : std::initializer_list<QWidget*>{YokushiButton, KanshiButton, AllYokushiButton, AllKanshiButton,
                                                      YokushiHostListView, KanshiHostListView})
      w->setEnabled(false);
    return false;
  }
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return false;
  if (from->selectedItems().isEmpty()) return false;
  ShowBusyCursor();
  const std::string user = edtUserName->text().toStdString();
  const TypedPassword pw(edtPassWord->text());
  for (int i = from->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = from->topLevelItem(i);
    if (!item->isSelected()) continue;
    const std::string host = item->text(0).toStdString();
    const int done = suppress ? KORNetmonHold(host.c_str(), user.c_str(), pw.c_str())
                              : KORNetmonRelease(host.c_str(), user.c_str(), pw.c_str());
    if (done) {
      item->setSelected(false);
      CopyRow(to, item);
      delete item;
      continue;
    }
    const uint32_t err = KorvGetLastError();
    if (err == KORV_NETHOLD_E_OPERATOR) {
      ShowWarningMessage(suppress ? U("未登録ユーザか、ユーザ名・パスワード指定に誤りがあるので抑止切り替え操作できません")
                                  : U("未登録ユーザか、ユーザ名・パスワード指定に誤りがあるので監視再開操作できません"));
      ShowNormalCursor();
      return false;
    }
    if (err == KORV_NETHOLD_E_NOSERVICE)
      ShowWarningMessage(suppress ? U("監視抑止の指示をだすことができませんでした") : U("監視再開の指示をだすことができませんでした"));
    else
      ShowWarningMessage(suppress ? U("抑止状態にすることができませんでした") : U("監視再開することができませんでした"));
  }
  UpdateHostListViews();
  UpdateHostMoveButtons();
  LockForStoppedService();
  UpdateSuppressedHostMenu();
  UpdateMonitoredHostMenu();
  ShowNormalCursor();
  return true;
}

void TcHostEdit::MoveAll(bool suppress) {
  if (ReadServiceState() == ServiceState::Stopped) {
    ShowWarningMessage(suppress ? U("サービス未起動により抑止状態にはできません") : U("サービス未起動により監視再開できません"));
    for (QWidget* w : std::initializer_list<QWidget*>{YokushiButton, KanshiButton, AllYokushiButton, AllKanshiButton,
                                                      YokushiHostListView, KanshiHostListView})
      w->setEnabled(false);
    return;
  }
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  ShowBusyCursor();
  const std::string user = edtUserName->text().toStdString();
  const TypedPassword pw(edtPassWord->text());
  const int done = suppress ? KORNetmonHold("*", user.c_str(), pw.c_str()) : KORNetmonRelease("*", user.c_str(), pw.c_str());
  QTreeWidget* from = suppress ? KanshiHostListView : YokushiHostListView;
  QTreeWidget* to = suppress ? YokushiHostListView : KanshiHostListView;
  if (done) {
    // From the last row to the first, to the end of the other list.
    for (int i = from->topLevelItemCount() - 1; i >= 0; --i) {
      QTreeWidgetItem* item = from->topLevelItem(i);
      CopyRow(to, item);
      delete item;
    }
    UpdateHostListViews();
    UpdateHostMoveButtons();
    LockForStoppedService();
    UpdateSuppressedHostMenu();
    UpdateMonitoredHostMenu();
  } else {
    const uint32_t err = KorvGetLastError();
    if (err == KORV_NETHOLD_E_OPERATOR)
      ShowWarningMessage(suppress ? U("未登録ユーザか、ユーザ名・パスワード指定に誤りがあるので抑止切り替え操作できません")
                                  : U("未登録ユーザか、ユーザ名・パスワード指定に誤りがあるので監視再開操作できません"));
    else if (err == KORV_NETHOLD_E_NOSERVICE)
      ShowWarningMessage(suppress ? U("監視抑止の指示をだすことができませんでした") : U("監視再開の指示をだすことができませんでした"));
    else
      ShowWarningMessage(suppress ? U("抑止状態にすることができませんでした") : U("監視再開することができませんでした"));
  }
  ShowNormalCursor();
}

void TcHostEdit::YokushiButtonClick() { MoveHosts(true); }
void TcHostEdit::KanshiButtonClick() { MoveHosts(false); }
void TcHostEdit::AllYokushiButtonClick() { MoveAll(true); }
void TcHostEdit::AllKanshiButtonClick() { MoveAll(false); }
