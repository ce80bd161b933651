// Column options, date-time span, search conditions dialog and tool frame.
#include "korvrecords/monstatus.h"
#include "korv/statusview/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>

#include "korv/statusview/powermonbridge.h"
#include "korv/viewdata/statusdbg.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/updown.h"

namespace korv::statusview {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(name);
  return b;
}

QComboBox* Choices(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  for (const char* i : items) c->addItem(QString::fromUtf8(i));
  return c;
}

QComboBox* MatchChoices(QWidget* parent, const char* name) {
  return Choices(parent, name, {"に一致する", "を含む", "を含まない", "で始まる", "で始まらない", "で終わる", "で終わらない"});
}

QLineEdit* Edit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setMaxLength(maxLength);
  return e;
}

// Local time of the date and time pickers, without daylight saving.
int64_t LocalSeconds(const QDate& d, const QTime& t) {
  struct tm tm{};
  tm.tm_year = d.year() - 1900;
  tm.tm_mon = d.month() - 1;
  tm.tm_mday = d.day();
  tm.tm_hour = t.hour();
  tm.tm_min = t.minute();
  tm.tm_sec = t.second();
  tm.tm_isdst = 0;
  return static_cast<int64_t>(std::mktime(&tm));
}

QIcon ToolIcon(int kind) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (kind == 0) {  // a funnel
    QPolygon funnel({QPoint(1, 2), QPoint(15, 2), QPoint(9, 9), QPoint(9, 14), QPoint(7, 14), QPoint(7, 9)});
    p.setBrush(QColor(60, 90, 160));
    p.setPen(Qt::NoPen);
    p.drawPolygon(funnel);
  } else {  // a lamp: green running, grey stopped
    p.setBrush(kind == 1 ? QColor(40, 170, 60) : QColor(150, 150, 150));
    p.setPen(QColor(60, 60, 60));
    p.drawEllipse(2, 2, 12, 12);
  }
  return QIcon(pm);
}

}  // namespace

// ---- TViewOptionForm ----------------------------------------------------

TViewOptionForm::TViewOptionForm(QWidget* owner) : QDialog(owner) {
  setObjectName("TViewOptionForm");
  setWindowTitle(QString::fromUtf8("表示設定"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(400, 327);
  setMinimumSize(400, 300);
  auto* top = new QVBoxLayout(this);
  _pageMain = new QTabWidget(this);
  _pageMain->setObjectName("_pageMain");
  auto* general = new QWidget;
  auto* gl = new QVBoxLayout(general);
  _cbxShowStateAlways = new QCheckBox(QString::fromUtf8("監視機能が無効な場合は監視対象の状態を表示しない(&S)"), general);
  _cbxShowStateAlways->setObjectName("_cbxShowStateAlways");
  _cbxShowStateAlways->setChecked(true);
  _cbxShowStateAlways->setToolTip(QString::fromUtf8(
      "このオプションを無効にすると、サービス停止などを受けて監視機能が無効な状態になっても最後に確認した状態をビューア上で表示します。"));
  gl->addWidget(_cbxShowStateAlways);
  gl->addStretch();
  auto* cols = new QWidget;
  auto* cl = new QGridLayout(cols);
  auto* lb = new QLabel(QString::fromUtf8("表示項目の一覧(&I):"), cols);
  _lvColumns = new QTreeWidget(cols);
  _lvColumns->setObjectName("_lvColumns");
  _lvColumns->setRootIsDecorated(false);
  _lvColumns->setColumnCount(2);
  _lvColumns->setHeaderLabels({QString::fromUtf8("表示項目"), QString::fromUtf8("列の幅")});
  _lvColumns->header()->setSectionsClickable(false);
  _lvColumns->setColumnWidth(0, 150);
  _lvColumns->header()->setMinimumSectionSize(50);
  _lvColumns->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SetBuddy(lb, _lvColumns);
  _btnUp = Button(cols, "_btnUp", "上へ(&U)");
  _btnDown = Button(cols, "_btnDown", "下へ(&D)");
  auto* lw = new QLabel(QString::fromUtf8("列の幅(&W):"), cols);
  _edtColumnWidth = Edit(cols, "_edtColumnWidth", 3);
  _edtColumnWidth->setText("100");
  SetBuddy(lw, _edtColumnWidth);
  // The forms' arrows beside the edit: a spin box narrowed to its arrows
  // is below the style's least size and cuts them.
  _udColumnWidth = new TKorvEditUpDown(_edtColumnWidth, "_udColumnWidth", 0, 999);
  _udColumnWidth->setValue(100);
  cl->addWidget(lb, 0, 0, 1, 2);
  cl->addWidget(_lvColumns, 1, 0, 3, 1);
  cl->addWidget(_btnUp, 1, 1);
  cl->addWidget(_btnDown, 2, 1);
  auto* wl = new QHBoxLayout;
  wl->addWidget(lw);
  wl->addWidget(_edtColumnWidth);
  wl->addWidget(_udColumnWidth);
  wl->addStretch();
  cl->addLayout(wl, 4, 0, 1, 2);
  _pageMain->addTab(general, QString::fromUtf8("全般"));
  _pageMain->addTab(cols, QString::fromUtf8("表示項目"));
  _pageMain->setCurrentIndex(1);
  top->addWidget(_pageMain);
  auto* bl = new QHBoxLayout;
  bl->addStretch();
  _Button_Ok = Button(this, "_Button_Ok", "OK");
  _Button_Ok->setDefault(true);
  _Button_Cancel = Button(this, "_Button_Cancel", "キャンセル");
  bl->addWidget(_Button_Ok);
  bl->addWidget(_Button_Cancel);
  top->addLayout(bl);
  connect(_Button_Ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(_Button_Cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_btnUp, &QPushButton::clicked, this, [this] { _btnUp_Click(); });
  connect(_btnDown, &QPushButton::clicked, this, [this] { _btnDown_Click(); });
  connect(_edtColumnWidth, &QLineEdit::textChanged, this, [this] { _edtColumnWidth_Change(); });
  connect(_udColumnWidth, &QSpinBox::valueChanged, this, [this](int v) {
    if (_edtColumnWidth->text() != QString::number(v)) _edtColumnWidth->setText(QString::number(v));
  });
  connect(_lvColumns, &QTreeWidget::currentItemChanged, this, [this] { _lvColumns_SelectItem(); });
  connect(_lvColumns, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* i) { _lvColumns_Change(i); });
}

QTreeWidgetItem* TViewOptionForm::_MakeItem(int id) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, Q(_columns[id].name));
  item->setText(1, QString::number(_columns[id].width));
  item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(0, _columns[id].visible ? Qt::Checked : Qt::Unchecked);
  return item;
}

void TViewOptionForm::SetColumns(const std::vector<ColumnData>& columns, const std::vector<int>& order) {
  _loading = true;
  _lvColumns->clear();
  _columns = columns;
  _order = order;
  for (int id : _order) _lvColumns->addTopLevelItem(_MakeItem(id));
  _loading = false;
}

void TViewOptionForm::_ReadCheckStates() {
  for (int p = 0; p < _lvColumns->topLevelItemCount() && p < static_cast<int>(_order.size()); ++p)
    _columns[_order[p]].visible = _lvColumns->topLevelItem(p)->checkState(0) == Qt::Checked;
}

void TViewOptionForm::GetColumns(std::vector<ColumnData>& columns, std::vector<int>& order) {
  _ReadCheckStates();
  columns = _columns;
  order = _order;
}

void TViewOptionForm::SetShowTargetStateAlways(bool value) { _cbxShowStateAlways->setChecked(!value); }
bool TViewOptionForm::GetShowTargetStateAlways() const { return !_cbxShowStateAlways->isChecked(); }

void TViewOptionForm::_Move(int delta) {
  QTreeWidgetItem* cur = _lvColumns->currentItem();
  if (!cur) return;
  const int p = _lvColumns->indexOfTopLevelItem(cur);
  const int q = p + delta;
  if (q < 0 || q >= _lvColumns->topLevelItemCount()) {
    QApplication::beep();
    return;
  }
  _lvColumns->setUpdatesEnabled(false);
  _ReadCheckStates();
  std::swap(_order[p], _order[q]);
  _loading = true;
  delete _lvColumns->takeTopLevelItem(p);
  QTreeWidgetItem* item = _MakeItem(_order[q]);
  _lvColumns->insertTopLevelItem(q, item);
  _loading = false;
  _lvColumns->setCurrentItem(item);
  _lvColumns->scrollToItem(item);
  _lvColumns->setUpdatesEnabled(true);
}

void TViewOptionForm::_edtColumnWidth_Change() {
  QTreeWidgetItem* cur = _lvColumns->currentItem();
  if (!cur) return;
  bool ok = false;
  const QString text = _edtColumnWidth->text();
  const int v = text.toInt(&ok);
  if (!ok || v < 0 || text.startsWith('+') || text.startsWith(' ')) return;
  const int p = _lvColumns->indexOfTopLevelItem(cur);
  _loading = true;
  cur->setText(1, text);
  _loading = false;
  _columns[_order[p]].width = v;
  if (_udColumnWidth->value() != v && v <= 999) {
    const QSignalBlocker b(_udColumnWidth);
    _udColumnWidth->setValue(v);
  }
}

void TViewOptionForm::_lvColumns_SelectItem() {
  if (QTreeWidgetItem* cur = _lvColumns->currentItem()) _edtColumnWidth->setText(cur->text(1));
}

void TViewOptionForm::_lvColumns_Change(QTreeWidgetItem* item) {
  if (_loading || item->checkState(0) == Qt::Checked) return;
  for (int p = 0; p < _lvColumns->topLevelItemCount(); ++p)
    if (_lvColumns->topLevelItem(p)->checkState(0) == Qt::Checked) return;
  _loading = true;
  item->setCheckState(0, Qt::Checked);  // at least one column stays visible
  _loading = false;
}

// ---- TDateTimeSpanForm --------------------------------------------------

TDateTimeSpanForm::TDateTimeSpanForm(QWidget* owner) : QDialog(owner) {
  setObjectName("TDateTimeSpanForm");
  setWindowTitle(QString::fromUtf8("日時の範囲を指定"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* g = new QGridLayout(this);
  auto pickers = [this](QDateEdit*& d, QTimeEdit*& t, const char* dn, const char* tn) {
    d = new QDateEdit(this);
    d->setObjectName(dn);
    d->setCalendarPopup(true);
    d->setDisplayFormat("yyyy/MM/dd");
    d->setEnabled(false);
    t = new QTimeEdit(this);
    t->setObjectName(tn);
    t->setDisplayFormat("HH:mm:ss");
    t->setEnabled(false);
  };
  cbxUseFromTime = new QCheckBox(QString::fromUtf8("次の時刻以降(&F)"), this);
  cbxUseFromTime->setObjectName("cbxUseFromTime");
  pickers(timeFromDate, timeFromTime, "timeFromDate", "timeFromTime");
  cbxUseToTime = new QCheckBox(QString::fromUtf8("次の時刻より前(&T)"), this);
  cbxUseToTime->setObjectName("cbxUseToTime");
  pickers(timeToDate, timeToTime, "timeToDate", "timeToTime");
  g->addWidget(cbxUseFromTime, 0, 0, 1, 2);
  g->addWidget(timeFromDate, 1, 0);
  g->addWidget(timeFromTime, 1, 1);
  g->addWidget(cbxUseToTime, 2, 0, 1, 2);
  g->addWidget(timeToDate, 3, 0);
  g->addWidget(timeToTime, 3, 1);
  auto* bl = new QHBoxLayout;
  bl->addStretch();
  btnOK = Button(this, "btnOK", "OK");
  btnOK->setDefault(true);
  btnCancel = Button(this, "btnCancel", "キャンセル");
  bl->addWidget(btnOK);
  bl->addWidget(btnCancel);
  g->addLayout(bl, 4, 0, 1, 2);
  resize(264, 156);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(cbxUseFromTime, &QCheckBox::toggled, this, [this] { cbxUseFromTime_Click(); });
  connect(cbxUseToTime, &QCheckBox::toggled, this, [this] { cbxUseToTime_Click(); });
}

void TDateTimeSpanForm::cbxUseFromTime_Click() {
  timeFromDate->setEnabled(cbxUseFromTime->isChecked());
  timeFromTime->setEnabled(cbxUseFromTime->isChecked());
}
void TDateTimeSpanForm::cbxUseToTime_Click() {
  timeToDate->setEnabled(cbxUseToTime->isChecked());
  timeToTime->setEnabled(cbxUseToTime->isChecked());
}

void TDateTimeSpanForm::SetSpan(const DateTimeSpan& s) {
  cbxUseFromTime->setChecked(s.useFrom);
  cbxUseToTime->setChecked(s.useTo);
  cbxUseFromTime_Click();
  cbxUseToTime_Click();
  auto show = [](int64_t t, QDateEdit* d, QTimeEdit* tm) {
    const QDateTime at = t <= 0 ? QDateTime::currentDateTime() : QDateTime::fromSecsSinceEpoch(t);
    d->setDate(at.date());
    tm->setTime(at.time());
  };
  show(s.from, timeFromDate, timeFromTime);
  show(s.to, timeToDate, timeToTime);
}

void TDateTimeSpanForm::GetSpan(DateTimeSpan& s) const {
  s.useFrom = cbxUseFromTime->isChecked();
  s.useTo = cbxUseToTime->isChecked();
  s.from = LocalSeconds(timeFromDate->date(), timeFromTime->time());
  s.to = LocalSeconds(timeToDate->date(), timeToTime->time());
}

// ---- TPowerMonFilterForm --------------------------------------------------

TPowerMonFilterForm::TPowerMonFilterForm(QWidget* owner, PowerMonBridge* bridge) : QDialog(owner), _bridge(bridge) {
  setObjectName("TPowerMonFilterForm");
  setWindowTitle(QString::fromUtf8("検索条件を設定"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setMinimumSize(435, 346);
  auto* g = new QGridLayout(this);
  int row = 0;
  auto add = [&](const char* label, QWidget* input, QWidget* second = nullptr) {
    auto* l = new QLabel(QString::fromUtf8(label), this);
    SetBuddy(l, input);
    g->addWidget(l, row, 0);
    g->addWidget(input, row, 1, 1, second ? 1 : 2);
    if (second) g->addWidget(second, row, 2);
    ++row;
  };
  edtGroupName = Edit(this, "edtGroupName", 20);
  cbxGroupName = MatchChoices(this, "cbxGroupName");
  add("監視グループの名称(&G):", edtGroupName, cbxGroupName);
  edtGroupDesc = Edit(this, "edtGroupDesc", 1025);
  cbxGroupDesc = MatchChoices(this, "cbxGroupDesc");
  add("監視グループの説明(&D):", edtGroupDesc, cbxGroupDesc);
  edtName = Edit(this, "edtName", 1025);
  cbxName = MatchChoices(this, "cbxName");
  add("名称(&N):", edtName, cbxName);
  cbxType = Choices(this, "cbxType", {"（すべて）", "コンピュータ", "機器"});
  add("種別(&T):", cbxType);
  edtLocation = Edit(this, "edtLocation", 252);
  cbxLocation = MatchChoices(this, "cbxLocation");
  add("場所(&L):", edtLocation, cbxLocation);
  cbxCondition = new QComboBox(this);
  cbxCondition->setObjectName("cbxCondition");
  for (const ConditionChoice& c : kConditionChoices) cbxCondition->addItem(QString::fromUtf8(c.item));
  add("監視条件(&C):", cbxCondition);
  cbxState = Choices(this, "cbxState", {"（すべて）", "非稼動", "稼動", KORV_UNRESOLVED_TEXT});
  add("状態(&S):", cbxState);
  edtStatedTime = Edit(this, "edtStatedTime", 32767);
  edtStatedTime->setReadOnly(true);
  edtStatedTime->setStyleSheet("QLineEdit { background: palette(window); }");
  btnStatedTime = Button(this, "btnStatedTime", "...");
  add("状態確認時刻(&I):", edtStatedTime, btnStatedTime);
  cbxOpResult = Choices(this, "cbxOpResult", {"（すべて）", "（制御しない）", "失敗", "成功"});
  add("電源制御結果(&R):", cbxOpResult);
  edtOpTime = Edit(this, "edtOpTime", 32767);
  edtOpTime->setReadOnly(true);
  edtOpTime->setStyleSheet("QLineEdit { background: palette(window); }");
  btnOpTime = Button(this, "btnOpTime", "...");
  add("電源制御時刻(&E):", edtOpTime, btnOpTime);
  cbxOpMethod = Choices(this, "cbxOpMethod", {"（すべて）", "（制御しない）", "シャットダウン", "再起動", "起動"});
  add("電源制御方法(&M):", cbxOpMethod);
  auto* bl = new QHBoxLayout;
  btnClear = Button(this, "btnClear", "クリア");
  btnOK = Button(this, "btnOK", "OK");
  btnOK->setDefault(true);
  btnCancel = Button(this, "btnCancel", "キャンセル");
  btnApply = Button(this, "btnApply", "適用(&A)");
  btnApply->setEnabled(false);
  bl->addWidget(btnClear);
  bl->addStretch();
  bl->addWidget(btnOK);
  bl->addWidget(btnCancel);
  bl->addWidget(btnApply);
  g->addLayout(bl, row, 0, 1, 3);
  for (QLineEdit* e : {edtGroupName, edtGroupDesc, edtName, edtLocation})
    connect(e, &QLineEdit::textChanged, this, [this] { Changed(); });
  for (QComboBox* c : {cbxGroupName, cbxGroupDesc, cbxName, cbxType, cbxLocation, cbxCondition, cbxState, cbxOpResult,
                       cbxOpMethod})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
  connect(btnApply, &QPushButton::clicked, this, [this] {
    if (CheckInput()) StoreInput();
  });
  connect(btnOK, &QPushButton::clicked, this, [this] {
    if (!CheckInput()) return;
    StoreInput();
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnClear, &QPushButton::clicked, this, [this] {
    PowerMonFilterParam d;
    d.keyword = _filter.keyword;
    SetFilter(d);
    btnApply->setEnabled(true);
  });
  connect(btnStatedTime, &QPushButton::clicked, this, [this] { EditSpan(_filter.statedTime, edtStatedTime); });
  connect(btnOpTime, &QPushButton::clicked, this, [this] { EditSpan(_filter.opTime, edtOpTime); });
}

void TPowerMonFilterForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  edtGroupName->setFocus();
}

void TPowerMonFilterForm::Changed() {
  if (!_setting) btnApply->setEnabled(true);
}

void TPowerMonFilterForm::EditSpan(DateTimeSpan& span, QLineEdit* edit) {
  TDateTimeSpanForm form(this);
  form.SetSpan(span);
  if (form.exec() != QDialog::Accepted) return;
  form.GetSpan(span);
  edit->setText(Q(SpanText(span)));
  btnApply->setEnabled(true);
}

void TPowerMonFilterForm::SetFilter(const PowerMonFilterParam& f) {
  _setting = true;
  _filter = f;
  edtGroupName->setText(Q(f.groupName));
  cbxGroupName->setCurrentIndex(IndexOfMatchMethod(f.groupNameMatch));
  edtGroupDesc->setText(Q(f.groupDesc));
  cbxGroupDesc->setCurrentIndex(IndexOfMatchMethod(f.groupDescMatch));
  edtName->setText(Q(f.targetName));
  cbxName->setCurrentIndex(IndexOfMatchMethod(f.targetNameMatch));
  edtLocation->setText(Q(f.location));
  cbxLocation->setCurrentIndex(IndexOfMatchMethod(f.locationMatch));
  cbxType->setCurrentIndex(f.targetType + 1);
  cbxState->setCurrentIndex(f.state + 1);
  int cond = 0;
  for (int i = 0; i < 12; ++i)
    if (kConditionChoices[i].detectCondition == f.detectCondition &&
        kConditionChoices[i].compareMethod == f.compareMethod) {
      cond = i;
      break;
    }
  cbxCondition->setCurrentIndex(cond);
  edtStatedTime->setText(Q(SpanText(f.statedTime)));
  cbxOpResult->setCurrentIndex(f.opResult + 2);
  cbxOpMethod->setCurrentIndex(f.opMethod + 2);
  edtOpTime->setText(Q(SpanText(f.opTime)));
  _setting = false;
}

void TPowerMonFilterForm::StoreInput() {
  constexpr const char* kUnit = "PowerMonFilterFormUnit";
  PowerMonFilterParam& f = _filter;
  f.groupName = edtGroupName->text().toStdString();
  f.groupDesc = edtGroupDesc->text().toStdString();
  f.targetName = edtName->text().toStdString();
  f.location = edtLocation->text().toStdString();
  f.groupNameMatch = MatchMethodOfIndex(cbxGroupName->currentIndex());
  f.groupDescMatch = MatchMethodOfIndex(cbxGroupDesc->currentIndex());
  f.targetNameMatch = MatchMethodOfIndex(cbxName->currentIndex());
  f.locationMatch = MatchMethodOfIndex(cbxLocation->currentIndex());
  f.targetType = cbxType->currentIndex() == 1 ? 0 : cbxType->currentIndex() == 2 ? 1 : -1;
  int ci = cbxCondition->currentIndex();
  if (ci < 0 || ci > 11) ci = 0;
  f.detectCondition = kConditionChoices[ci].detectCondition;
  f.compareMethod = kConditionChoices[ci].compareMethod;
  f.state = cbxState->currentIndex() - 1;
  f.opResult = cbxOpResult->currentIndex() - 2;
  f.opMethod = cbxOpMethod->currentIndex() - 2;
  if (!(-1 <= f.detectCondition && f.detectCondition <= 6))
    AssertionFailed("-1 <= _Filter.detectCondition && _Filter.detectCondition <= 6", kUnit, __LINE__);
  if (!(0 <= f.compareMethod && f.compareMethod <= 1))
    AssertionFailed("0 <= _Filter.compareMethod && _Filter.compareMethod <= 1", kUnit, __LINE__);
  if (!(-1 <= f.state && f.state <= 1)) AssertionFailed("-1 <= _Filter.state && _Filter.state <= 1", kUnit, __LINE__);
  if (!(-2 <= f.opResult && f.opResult <= 1))
    AssertionFailed("-2 <= _Filter.opResult && _Filter.opResult <= 1", kUnit, __LINE__);
  if (!(-2 <= f.opMethod && f.opMethod <= 2))
    AssertionFailed("-2 <= _Filter.opMethod && _Filter.opMethod <= 2", kUnit, __LINE__);
  btnApply->setEnabled(false);
  if (_bridge) {
    _bridge->Filter() = _filter;
    _bridge->NotifyUpdate();
  }
}

// ---- TPowerMonToolFrame ---------------------------------------------------

TPowerMonToolFrame::TPowerMonToolFrame(QWidget* owner, PowerMonBridge* bridge) : QToolBar(owner), _bridge(bridge) {
  setObjectName("TPowerMonToolFrame");
  setIconSize(QSize(16, 16));
  setMovable(false);
  _Button_Filter = addAction(ToolIcon(0), QString::fromUtf8("検索条件を設定"));
  _Button_Filter->setObjectName("_Button_Filter");
  addSeparator();
  _Button_Alive = addAction(ToolIcon(1), QString::fromUtf8("稼動中の監視対象のみを表示"));
  _Button_Alive->setObjectName("_Button_Alive");
  _Button_Alive->setCheckable(true);
  _Button_Dead = addAction(ToolIcon(2), QString::fromUtf8("非稼動中の監視対象のみを表示"));
  _Button_Dead->setObjectName("_Button_Dead");
  _Button_Dead->setCheckable(true);
  connect(_Button_Filter, &QAction::triggered, this, [this] { _bridge->EditFilter(); });
  connect(_Button_Alive, &QAction::triggered, this, [this](bool down) { Toggled(true, down); });
  connect(_Button_Dead, &QAction::triggered, this, [this](bool down) { Toggled(false, down); });
}

void TPowerMonToolFrame::Toggled(bool alive, bool down) {
  if (down) {
    _bridge->Filter().state = alive ? 1 : 0;
    (alive ? _Button_Dead : _Button_Alive)->setChecked(false);
  } else {
    _bridge->Filter().state = -1;
  }
  _bridge->NotifyUpdate();
}

void TPowerMonToolFrame::SyncButtons() {
  _Button_Alive->setChecked(_bridge->Filter().state == 1);
  _Button_Dead->setChecked(_bridge->Filter().state == 0);
}

}  // namespace korv::statusview
