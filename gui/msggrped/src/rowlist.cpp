#include "korv/msggrped/rowlist.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "korv/forms/dialogs.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TKorvRowListDlg::TKorvRowListDlg(QWidget* owner, const QStringList& columns) : QDialog(owner) {
  auto* top = new QHBoxLayout(this);
  lvList = new QTreeWidget(this);
  lvList->setObjectName("lvList");
  lvList->setRootIsDecorated(false);
  lvList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvList->setHeaderLabels(columns);
  lvList->header()->setSectionsClickable(true);
  lvList->setContextMenuPolicy(Qt::CustomContextMenu);
  lvList->setMinimumSize(420, 220);
  top->addWidget(lvList, 1);
  auto* side = new QVBoxLayout;
  auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(U(text), this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    side->addWidget(b);
    return b;
  };
  btnAdd = button("btnAdd", "追加");
  btnProp = button("btnProp", "プロパティ");
  btnDel = button("btnDel", "削除");
  btnTermUp = button("btnTermUp", "↑");
  btnTermDown = button("btnTermDown", "↓");
  side->addStretch(1);
  btnOK = button("btnOK", "OK");
  btnOK->setDefault(true);
  btnCancel = button("btnCancel", "キャンセル");
  top->addLayout(side);
  pmnuTermList = new QMenu(this);
  pmnuTermList->setObjectName("pmnuTermList");
  pmnuProp = pmnuTermList->addAction(U("プロパティ(&P)"));
  pmnuProp->setObjectName("pmnuProp");
  pmnuDel = pmnuTermList->addAction(U("削除(&D)"));
  pmnuDel->setObjectName("pmnuDel");
  pmnuTermList->addSeparator();
  pmnuAdd = pmnuTermList->addAction(U("追加(&A)"));
  pmnuAdd->setObjectName("pmnuAdd");

  connect(btnAdd, &QPushButton::clicked, this, [this] { AddClick(); });
  connect(btnProp, &QPushButton::clicked, this, [this] { PropClick(); });
  connect(btnDel, &QPushButton::clicked, this, [this] { DeleteSelected(); });
  connect(btnTermUp, &QPushButton::clicked, this, [this] { MoveUp(); });
  connect(btnTermDown, &QPushButton::clicked, this, [this] { MoveDown(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(pmnuAdd, &QAction::triggered, this, [this] { AddClick(); });
  connect(pmnuProp, &QAction::triggered, this, [this] { PropClick(); });
  connect(pmnuDel, &QAction::triggered, this, [this] { DeleteSelected(); });
  connect(pmnuTermList, &QMenu::aboutToShow, this, [this] { UpdateButtons(); });
  connect(lvList, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmnuTermList->popup(lvList->viewport()->mapToGlobal(p)); });
  connect(lvList, &QTreeWidget::itemDoubleClicked, this, [this] { PropClick(); });
  connect(lvList, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!selectingAll_) UpdateButtons();
  });
  connect(lvList->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortList(c); });
}

void* TKorvRowListDlg::RowObject(QTreeWidgetItem* row) const {
  auto it = objects_.find(row);
  return it == objects_.end() ? nullptr : it->second.get();
}

QTreeWidgetItem* TKorvRowListDlg::AppendRow(std::shared_ptr<void> object) {
  auto* row = new QTreeWidgetItem(lvList);
  objects_[row] = std::move(object);
  CaptionRow(row);
  return row;
}

void TKorvRowListDlg::ClearRows() {
  lvList->clear();
  objects_.clear();
}

void TKorvRowListDlg::CaptionRow(QTreeWidgetItem* row) {
  const void* o = RowObject(row);
  if (!o) return;
  const bool first = lvList->indexOfTopLevelItem(row) == 0;
  row->setText(0, first ? QString() : (RowAnd(o) ? "AND" : "OR"));
  const QStringList texts = RowTexts(o);
  for (int i = 0; i < texts.size(); ++i) row->setText(i + 1, texts[i]);
}

void TKorvRowListDlg::UpdateCaptions() {
  for (int i = 0; i < RowCount(); ++i) CaptionRow(lvList->topLevelItem(i));
}

void TKorvRowListDlg::UpdateButtons() {
  const QList<QTreeWidgetItem*> sel = lvList->selectedItems();
  const int n = static_cast<int>(sel.size());
  int last = -1;
  for (auto* r : sel) last = std::max(last, lvList->indexOfTopLevelItem(r));
  btnTermUp->setEnabled(n == 1 && last > 0);
  btnTermDown->setEnabled(n == 1 && last >= 0 && last < RowCount() - 1);
  btnProp->setEnabled(n == 1);
  pmnuProp->setEnabled(n == 1);
  btnDel->setEnabled(n >= 1);
  pmnuDel->setEnabled(n >= 1);
}

void TKorvRowListDlg::AddClick() {
  std::shared_ptr<void> o = NewObject();
  if (o) AppendRow(std::move(o));
  UpdateButtons();
}

void TKorvRowListDlg::PropClick() {
  QTreeWidgetItem* first = nullptr;
  for (int i = 0; i < RowCount() && !first; ++i)
    if (lvList->topLevelItem(i)->isSelected()) first = lvList->topLevelItem(i);
  if (!first) return;
  if (EditObject(RowObject(first))) CaptionRow(first);
}

void TKorvRowListDlg::DeleteSelected() {
  for (int i = RowCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = lvList->topLevelItem(i);
    if (!row->isSelected()) continue;
    row->setSelected(false);
    objects_.erase(row);
    delete row;
  }
  UpdateCaptions();
  UpdateButtons();
}

void TKorvRowListDlg::MoveUp() {
  const QList<QTreeWidgetItem*> sel = lvList->selectedItems();
  if (sel.size() != 1) return;
  const int i = lvList->indexOfTopLevelItem(sel.front());
  if (i <= 0) return;
  QTreeWidgetItem* row = lvList->takeTopLevelItem(i);
  lvList->insertTopLevelItem(i - 1, row);
  CaptionRow(lvList->topLevelItem(i));
  CaptionRow(row);
  lvList->setFocus();
  lvList->clearSelection();
  lvList->setCurrentItem(row);
  row->setSelected(true);
  UpdateButtons();
}

void TKorvRowListDlg::MoveDown() {
  const QList<QTreeWidgetItem*> sel = lvList->selectedItems();
  if (sel.size() != 1) return;
  const int i = lvList->indexOfTopLevelItem(sel.front());
  if (i < 0 || i >= RowCount() - 1) return;
  QTreeWidgetItem* row = lvList->takeTopLevelItem(i);
  lvList->insertTopLevelItem(i + 1, row);
  CaptionRow(lvList->topLevelItem(i));
  CaptionRow(row);
  lvList->setFocus();
  lvList->clearSelection();
  lvList->setCurrentItem(row);
  row->setSelected(true);
  UpdateButtons();
}

void TKorvRowListDlg::SortList(int column) {
  TKorvWaitCursor wait;
  if (column == SortColumn) {
    SortAscending = !SortAscending;
  } else {
    SortColumn = column;
    SortAscending = true;
  }
  QList<QTreeWidgetItem*> rows;
  while (RowCount() > 0) rows.push_back(lvList->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(column), b->text(column));
    return SortAscending ? c < 0 : c > 0;
  });
  lvList->addTopLevelItems(rows);
  UpdateCaptions();
  UpdateButtons();
}

void TKorvRowListDlg::SelectAll() {
  selectingAll_ = true;
  lvList->selectAll();
  selectingAll_ = false;
  UpdateButtons();
}

void TKorvRowListDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier) && lvList->hasFocus()) {
    SelectAll();
    return;
  }
  QDialog::keyPressEvent(event);
}
