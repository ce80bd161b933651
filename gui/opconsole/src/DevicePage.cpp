// The device page: items the device monitor watches, held ones above,
// monitored ones below. Holding an item writes its inhibit value, which the
// device monitor reads before it notifies; the item is still checked.
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>

#include "korv/forms/dialogs.h"
#include "korv/opconsole/HostEdit.h"
#include "opdata/DevmonHold.h"

using namespace korv::opconsole;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The mark of an item in a failed state.
QIcon FailedMark() {
  QPixmap p(12, 12);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(Qt::red);
  g.setPen(Qt::darkRed);
  g.drawEllipse(1, 1, 10, 10);
  return QIcon(p);
}

TKorvDevmonHoldItem* ItemOf(QTreeWidgetItem* row) {
  return reinterpret_cast<TKorvDevmonHoldItem*>(row->data(0, Qt::UserRole).value<quintptr>());
}

struct Kind {
  const char* held;
  const char* monitored;
  std::vector<std::pair<const char*, int>> columns;
};
const Kind kKinds[] = {
    {"監視抑止中のｱﾄﾞﾚｽ一覧", "現在監視中のｱﾄﾞﾚｽ一覧",
     {{"ｱﾄﾞﾚｽ", 95}, {"ﾎﾟｰﾄ番号", 65}, {"説明", 145}, {"検出状態", 70}, {"検出日時", 125}}},
    {"監視抑止中のﾊﾟﾄﾗﾝﾌﾟ一覧", "現在監視中のﾊﾟﾄﾗﾝﾌﾟ一覧",
     {{"場所", 100}, {"接続種別", 75}, {"ﾁｬﾝﾈﾙ番号", 75}, {"説明", 70}, {"検出状態", 70}, {"検出日時", 125}}},
    {"監視抑止中のﾒｰﾙｻｰﾊﾞ一覧", "現在監視中のﾒｰﾙｻｰﾊﾞ一覧",
     {{"ｻｰﾊﾞ名", 150}, {"ｻｰﾊﾞ種別", 80}, {"説明", 85}, {"検出状態", 70}, {"検出日時", 125}}},
    {"監視抑止中のﾓﾃﾞﾑ機器一覧", "現在監視中のﾓﾃﾞﾑ機器一覧",
     {{"ﾎﾟｰﾄ名", 70}, {"種類", 70}, {"送受信", 70}, {"電話回線番号", 100}, {"検出状態", 70}, {"検出日時", 125}}},
};

QStringList Texts(const TKorvDevmonHoldService& s) {
  return {Q(s.Address), Q(s.Port), Q(s.Description)};
}
QStringList Texts(const TKorvDevmonHoldPLamp& p) {
  QString channel = "-----";
  if (p.Connection == 0 || (p.Connection == 1 && p.ConverterType == 1))
    channel = p.Channel == 0 ? U("設定しない") : U("ﾁｬﾝﾈﾙ%1").arg(p.Channel);
  return {Q(p.Place), p.Connection == 1 ? U("ｺﾝﾊﾞｰﾀ接続") : U("ﾛｰｶﾙ接続"), channel, Q(p.Description)};
}
QStringList Texts(const TKorvDevmonHoldMServ& m) {
  return {Q(m.Server), m.ServerKind == 2 ? U("POP3ｻｰﾊﾞ") : U("SMTPｻｰﾊﾞ"), Q(m.Description)};
}
QStringList Texts(const TKorvDevmonHoldModem& m) {
  const std::string port = m.PortName.rfind("IP4_", 0) == 0 ? m.PortName.substr(4) : m.PortName;
  return {Q(port), m.ModemKind == 1 ? U("通信ﾓﾃﾞﾑ") : m.ModemKind == 4 ? U("ﾄﾘｶﾞﾌｫﾝ2000") : U("ﾄﾘｶﾞﾌｫﾝ"),
          m.Direction == 0 ? U("受信") : m.Direction == 2 ? U("受発信") : U("発信"), Q(m.LineNumber)};
}

}  // namespace

void TcHostEdit::BuildDevicePage() {
  stDevmon = new QWidget;
  stDevmon->setObjectName("stDevmon");
  PageControl1->addTab(stDevmon, U("機器稼動監視の抑止と再開"));
  grpDevmonKind = new QGroupBox(U("監視種別"), stDevmon);
  grpDevmonKind->setObjectName("grpDevmonKind");
  auto* kindRow = new QHBoxLayout(grpDevmonKind);
  const std::pair<QRadioButton**, std::pair<const char*, const char*>> kinds[] = {
      {&optService, {"optService", "ｻｰﾋﾞｽ"}},
      {&optPLamp, {"optPLamp", "ﾊﾟﾄﾗﾝﾌﾟ"}},
      {&optMailServ, {"optMailServ", "ﾒｰﾙｻｰﾊﾞ"}},
      {&optModem, {"optModem", "ﾓﾃﾞﾑ機器"}}};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QRadioButton(U(kinds[i].second.second), grpDevmonKind);
    b->setObjectName(kinds[i].second.first);
    kindRow->addWidget(b);
    *kinds[i].first = b;
    connect(b, &QRadioButton::clicked, this, [this, i] { ShowDeviceKind(i + 1); });
  }
  btnRenewDev = new QPushButton(U("最新の情報を表示"), stDevmon);
  btnRenewDev->setObjectName("btnRenewDev");
  lbHoldDev = new QLabel(U("監視抑止中の機器一覧"), stDevmon);
  auto makeList = [this](const char* name) {
    auto* l = new QTreeWidget(stDevmon);
    l->setObjectName(name);
    l->setRootIsDecorated(false);
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->setEditTriggers(QAbstractItemView::NoEditTriggers);
    l->setContextMenuPolicy(Qt::CustomContextMenu);
    return l;
  };
  lvHoldDev = makeList("lvHoldDev");
  btnDelDev = new QPushButton(U("↑"), stDevmon);
  btnDelDev->setObjectName("btnDelDev");
  btnAddDev = new QPushButton(U("↓"), stDevmon);
  btnAddDev->setObjectName("btnAddDev");
  btnDelAllDev = new QPushButton(U("全て抑止"), stDevmon);
  btnDelAllDev->setObjectName("btnDelAllDev");
  btnAddAllDev = new QPushButton(U("全て監視"), stDevmon);
  btnAddAllDev->setObjectName("btnAddAllDev");
  lbMonDev = new QLabel(U("現在監視中の機器一覧"), stDevmon);
  lvMonDev = makeList("lvMonDev");
  kindRow->addStretch(1);
  HeldAboveMonitored(stDevmon, grpDevmonKind, lbHoldDev, lvHoldDev, {btnDelDev, btnAddDev, btnDelAllDev, btnAddAllDev},
                     btnRenewDev, lbMonDev, lvMonDev);
  pmnuRestDev = new QMenu(this);
  pmnuAddDev = pmnuRestDev->addAction(U("監視する"));
  pmnuAddAllDev = pmnuRestDev->addAction(U("全て監視する"));
  pmnuMonDev = new QMenu(this);
  pmnuDelDev = pmnuMonDev->addAction(U("抑止する"));
  pmnuDelAllDev = pmnuMonDev->addAction(U("全て抑止する"));
  devSort_[lvHoldDev] = {0, true};
  devSort_[lvMonDev] = {0, true};

  connect(btnRenewDev, &QPushButton::clicked, this, [this] { btnRenewDevClick(); });
  connect(btnDelDev, &QPushButton::clicked, this, [this] { DevmonToHold(false); });
  connect(pmnuDelDev, &QAction::triggered, this, [this] { DevmonToHold(false); });
  connect(lvMonDev, &QTreeWidget::itemDoubleClicked, this, [this] { DevmonToHold(false); });
  connect(btnDelAllDev, &QPushButton::clicked, this, [this] { DevmonToHold(true); });
  connect(pmnuDelAllDev, &QAction::triggered, this, [this] { DevmonToHold(true); });
  connect(btnAddDev, &QPushButton::clicked, this, [this] { DevmonToRelease(false); });
  connect(pmnuAddDev, &QAction::triggered, this, [this] { DevmonToRelease(false); });
  connect(lvHoldDev, &QTreeWidget::itemDoubleClicked, this, [this] { DevmonToRelease(false); });
  connect(btnAddAllDev, &QPushButton::clicked, this, [this] { DevmonToRelease(true); });
  connect(pmnuAddAllDev, &QAction::triggered, this, [this] { DevmonToRelease(true); });
  for (QTreeWidget* l : {lvHoldDev, lvMonDev}) {
    connect(l, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateDeviceButtons(); });
    connect(l->header(), &QHeaderView::sectionClicked, this, [this, l](int c) { SortDevices(l, c); });
    connect(l, &QWidget::customContextMenuRequested, this, [this, l](const QPoint& p) {
      (l == lvHoldDev ? pmnuRestDev : pmnuMonDev)->popup(l->viewport()->mapToGlobal(p));
    });
  }
}

int TcHostEdit::ChosenDeviceKind() const {
  if (optPLamp->isChecked()) return 2;
  if (optMailServ->isChecked()) return 3;
  if (optModem->isChecked()) return 4;
  return 1;
}

void TcHostEdit::ShowDefaultDeviceKind() {
  devHold_->Load();
  const int kind = devHold_->DefaultKind >= 2 && devHold_->DefaultKind <= 4 ? devHold_->DefaultKind : 1;
  QRadioButton* b = kind == 2 ? optPLamp : kind == 3 ? optMailServ : kind == 4 ? optModem : optService;
  b->setChecked(true);
  FillDeviceRows(kind);
}

void TcHostEdit::btnRenewDevClick() {
  if (optService->isChecked()) ShowDeviceKind(1);
  else if (optPLamp->isChecked()) ShowDeviceKind(2);
  else if (optMailServ->isChecked()) ShowDeviceKind(3);
  else ShowDeviceKind(4);
}

void TcHostEdit::ShowDeviceKind(int kind) {
  try {
    switch (kind) {
      case 2: ReloadDevmonHoldPLamps(*devHold_->PLamps); break;
      case 3: ReloadDevmonHoldMailServers(*devHold_->MailServers); break;
      case 4: ReloadDevmonHoldModems(*devHold_->Modems); break;
      default: ReloadDevmonHoldServices(*devHold_->Services); break;
    }
  } catch (const std::exception& e) {
    // What was read before the fault is shown.
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  FillDeviceRows(kind);
}

void TcHostEdit::FillDeviceRows(int kind) {
  const Kind& k = kKinds[kind - 1];
  lbHoldDev->setText(U(k.held));
  lbMonDev->setText(U(k.monitored));
  QStringList headers{""};
  for (const auto& c : k.columns) headers << U(c.first);
  for (QTreeWidget* l : {lvHoldDev, lvMonDev}) {
    l->clear();
    l->setColumnCount(headers.size());
    l->setHeaderLabels(headers);
    l->setColumnWidth(0, 20);
    for (size_t i = 0; i < k.columns.size(); ++i) l->setColumnWidth(static_cast<int>(i) + 1, k.columns[i].second);
  }
  auto add = [this](TKorvDevmonHoldItem& item, QStringList texts, bool failed) {
    texts << Q(item.StateText()) << (item.HasStatus ? Q(item.TimeText()) : QString());
    auto* row = new QTreeWidgetItem(item.Held ? lvHoldDev : lvMonDev);
    for (int i = 0; i < texts.size(); ++i) row->setText(i + 1, texts[i]);
    if (failed) row->setIcon(0, FailedMark());
    row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&item)));
    row->setData(1, Qt::UserRole, failed);
  };
  switch (kind) {
    case 2:
      for (auto& p : devHold_->PLamps->Items()) add(*p, Texts(*p), p->State == 1);
      break;
    case 3:
      for (auto& m : devHold_->MailServers->Items()) add(*m, Texts(*m), m->State == 1);
      break;
    case 4:
      for (auto& m : devHold_->Modems->Items()) add(*m, Texts(*m), m->State != 0);
      break;
    default:
      for (auto& s : devHold_->Services->Items()) add(*s, Texts(*s), s->State == 1);
      break;
  }
  UpdateDeviceButtons();
}

namespace {
void MoveRow(QTreeWidgetItem* row, QTreeWidget* to) {
  auto* copy = row->clone();
  copy->setSelected(false);
  to->addTopLevelItem(copy);
  delete row;
}
}  // namespace

void TcHostEdit::DevmonToHold(bool all) {
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  for (int i = lvMonDev->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = lvMonDev->topLevelItem(i);
    if (!all && !row->isSelected()) continue;
    ItemOf(row)->Hold();
    MoveRow(row, lvHoldDev);
  }
  UpdateDeviceButtons();
}

void TcHostEdit::DevmonToRelease(bool all) {
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  for (int i = lvHoldDev->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = lvHoldDev->topLevelItem(i);
    if (!all && !row->isSelected()) continue;
    ItemOf(row)->Release();
    MoveRow(row, lvMonDev);
  }
  UpdateDeviceButtons();
}

void TcHostEdit::UpdateDeviceButtons() {
  const bool running = IsServiceRunning();
  grpDevmonKind->setEnabled(running);
  for (QRadioButton* b : {optService, optPLamp, optMailServ, optModem}) b->setEnabled(running);
  const bool monRows = lvMonDev->topLevelItemCount() > 0, holdRows = lvHoldDev->topLevelItemCount() > 0;
  const bool monSel = !lvMonDev->selectedItems().isEmpty(), holdSel = !lvHoldDev->selectedItems().isEmpty();
  btnDelAllDev->setEnabled(running && monRows);
  pmnuDelAllDev->setEnabled(running && monRows);
  btnDelDev->setEnabled(running && monSel);
  pmnuDelDev->setEnabled(running && monSel);
  btnAddAllDev->setEnabled(running && holdRows);
  pmnuAddAllDev->setEnabled(running && holdRows);
  btnAddDev->setEnabled(running && holdSel);
  pmnuAddDev->setEnabled(running && holdSel);
  lvHoldDev->setEnabled(running);
  lvMonDev->setEnabled(running);
}

void TcHostEdit::SortDevices(QTreeWidget* list, int column) {
  auto& [sortColumn, ascending] = devSort_[list];
  ascending = column == sortColumn ? !ascending : true;
  sortColumn = column;
  const bool up = ascending;
  std::vector<QTreeWidgetItem*> rows;
  while (list->topLevelItemCount() > 0) rows.push_back(list->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    int r;
    if (column == 0) {
      // Marked rows (failed) after unmarked ones, then the first text.
      r = (a->data(1, Qt::UserRole).toBool() ? 0 : -1) - (b->data(1, Qt::UserRole).toBool() ? 0 : -1);
      if (r == 0) r = QString::localeAwareCompare(a->text(1), b->text(1));
    } else {
      r = QString::localeAwareCompare(a->text(column), b->text(column));
    }
    return up ? r < 0 : r > 0;
  });
  for (auto* r : rows) list->addTopLevelItem(r);
}
