// The hold and resume dialog of monitored files.
#include <QAction>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "fileholdlib.h"
#include "korv/filegrplist/Monmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"

using korv::mondlg::Q;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr int kEntryRole = Qt::UserRole + 1;

// Rows sort by the locale's case-sensitive order of the list's column.
class FileRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
    return QString::localeAwareCompare(text(c), other.text(c)) < 0;
  }
};

QTreeWidget* NewFileList(QWidget* parent, const char* name) {
  auto* view = new QTreeWidget(parent);
  view->setObjectName(name);
  view->setHeaderLabels({U("ファイル名"), U("監視方法")});
  view->setColumnWidth(0, 350);
  view->setColumnWidth(1, 130);
  view->setRootIsDecorated(false);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->header()->setSectionsClickable(true);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  view->setMinimumSize(500, 150);
  return view;
}

std::string Captions(const QList<QTreeWidgetItem*>& rows) {
  std::vector<std::string> names;
  for (QTreeWidgetItem* r : rows) names.push_back(r->text(0).toStdString());
  return KorvCommaText(names);
}

// The selected rows in row order.
QList<QTreeWidgetItem*> SelectedInOrder(QTreeWidget* view) {
  QList<QTreeWidgetItem*> out;
  for (int i = 0; i < view->topLevelItemCount(); ++i)
    if (view->topLevelItem(i)->isSelected()) out.push_back(view->topLevelItem(i));
  return out;
}

}  // namespace

TfmChange::TfmChange(QWidget* owner, TKorvFileMonGrpList* list) : QDialog(owner), list_(list) {
  setObjectName("fmChange");
  setWindowTitle(U("ﾌｧｲﾙ監視の抑止と再開"));
  Build();
}

void TfmChange::Build() {
  auto* root = new QVBoxLayout(this);
  grpHold = new QGroupBox(U("監視抑止中のﾌｧｲﾙ(&H):"), this);
  grpHold->setObjectName("grpHold");
  lvHold = NewFileList(grpHold, "lvHold");
  (new QVBoxLayout(grpHold))->addWidget(lvHold);
  root->addWidget(grpHold);
  auto* moves = new QHBoxLayout;
  auto button = [&](const char* name, const char* text, QWidget* parent) {
    auto* b = new QPushButton(U(text), parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  btnAllHold = button("btnAllHold", "全て抑止", this);
  btnHold = button("btnHold", "↑", this);
  btnRelease = button("btnRelease", "↓", this);
  btnAllRelease = button("btnAllRelease", "全て監視", this);
  moves->addStretch();
  for (QPushButton* b : {btnAllHold, btnHold, btnRelease, btnAllRelease}) moves->addWidget(b);
  moves->addStretch();
  root->addLayout(moves);
  grpRelease = new QGroupBox(U("現在監視中のﾌｧｲﾙ(&R):"), this);
  grpRelease->setObjectName("grpRelease");
  lvRelease = NewFileList(grpRelease, "lvRelease");
  (new QVBoxLayout(grpRelease))->addWidget(lvRelease);
  root->addWidget(grpRelease);
  pnlClose = new QWidget(this);
  pnlClose->setObjectName("pnlClose");
  auto* closeRow = new QHBoxLayout(pnlClose);
  closeRow->setContentsMargins(0, 0, 0, 0);
  btnClose = button("btnClose", "閉じる(&C)", pnlClose);
  closeRow->addStretch();
  closeRow->addWidget(btnClose);
  root->addWidget(pnlClose);
  setFixedSize(sizeHint());

  pmnuHoldList = new QMenu(this);
  pmnuHoldList->setObjectName("pmnuHoldList");
  pmnuToRelease = pmnuHoldList->addAction(U("監視する"));
  pmnuToRelease->setObjectName("pmnuToRelease");
  pmnuAllRelease = pmnuHoldList->addAction(U("全て監視する"));
  pmnuAllRelease->setObjectName("pmnuAllRelease");
  pmnuReleaseList = new QMenu(this);
  pmnuReleaseList->setObjectName("pmnuReleaseList");
  pmnuToHold = pmnuReleaseList->addAction(U("抑止する"));
  pmnuToHold->setObjectName("pmnuToHold");
  pmnuAllHold = pmnuReleaseList->addAction(U("全て抑止する"));
  pmnuAllHold->setObjectName("pmnuAllHold");

  connect(btnAllHold, &QPushButton::clicked, this, [this] { btnAllHoldClick(); });
  connect(pmnuAllHold, &QAction::triggered, this, [this] { btnAllHoldClick(); });
  connect(btnHold, &QPushButton::clicked, this, [this] { btnHoldClick(); });
  connect(pmnuToHold, &QAction::triggered, this, [this] { btnHoldClick(); });
  connect(lvRelease, &QTreeWidget::itemDoubleClicked, this, [this] { btnHoldClick(); });
  connect(btnRelease, &QPushButton::clicked, this, [this] { btnReleaseClick(); });
  connect(pmnuToRelease, &QAction::triggered, this, [this] { btnReleaseClick(); });
  connect(lvHold, &QTreeWidget::itemDoubleClicked, this, [this] { btnReleaseClick(); });
  connect(btnAllRelease, &QPushButton::clicked, this, [this] { btnAllReleaseClick(); });
  connect(pmnuAllRelease, &QAction::triggered, this, [this] { btnAllReleaseClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(lvHold, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
  connect(lvRelease, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
  connect(lvHold->header(), &QHeaderView::sectionClicked, this, [this](int c) {
    TKorvWaitCursor wait;
    holdAscending_ = c == holdColumn_ ? !holdAscending_ : true;
    SortHoldList(c);
  });
  connect(lvRelease->header(), &QHeaderView::sectionClicked, this, [this](int c) {
    TKorvWaitCursor wait;
    releaseAscending_ = c == releaseColumn_ ? !releaseAscending_ : true;
    SortReleaseList(c);
  });
  connect(lvHold, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    UpdateControls();
    pmnuHoldList->popup(lvHold->viewport()->mapToGlobal(p));
  });
  connect(lvRelease, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    UpdateControls();
    pmnuReleaseList->popup(lvRelease->viewport()->mapToGlobal(p));
  });
  lvHold->installEventFilter(this);
  lvRelease->installEventFilter(this);
}

void TfmChange::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  LoadHoldLists();
  UpdateControls();
}

bool TfmChange::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::SelectAll)) {
    if (auto* view = qobject_cast<QTreeWidget*>(watched)) {
      view->selectAll();
      UpdateControls();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfmChange::LoadHoldLists() {
  try {
    list_->LoadFileEntries();
    list_->MergeFileEntries();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  lvHold->setUpdatesEnabled(false);
  lvRelease->setUpdatesEnabled(false);
  lvHold->clear();
  lvRelease->clear();
  for (int i = 0; i < list_->FileEntries.Count(); ++i) {
    const TKorvFileMonFileInfoForGUI* e = list_->GetFileEntry(i);
    QTreeWidget* view = isKORFilemonHold(e->FileName.c_str()) ? lvHold : lvRelease;
    auto* row = new FileRow(view);
    row->setText(0, Q(e->FileName));
    row->setText(1, Q(KorvCommaText(e->MethodTexts)));
    row->setData(0, kEntryRole, i);
  }
  lvHold->setUpdatesEnabled(true);
  lvRelease->setUpdatesEnabled(true);
}

void TfmChange::Move(QTreeWidget* from, QTreeWidget* to, bool selectedOnly) {
  from->setUpdatesEnabled(false);
  to->setUpdatesEnabled(false);
  const bool toSorted = to->isSortingEnabled();
  to->setSortingEnabled(false);
  for (int i = from->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = from->topLevelItem(i);
    if (selectedOnly && !row->isSelected()) continue;
    row->setSelected(false);
    to->addTopLevelItem(from->takeTopLevelItem(i));
  }
  to->setSortingEnabled(toSorted);
  from->setUpdatesEnabled(true);
  to->setUpdatesEnabled(true);
}

void TfmChange::btnAllHoldClick() {
  if (!KORFilemonHold("", 1)) {
    ShowWarningMessage(U("監視抑止に失敗しました"));
    return;
  }
  Move(lvRelease, lvHold, false);
  UpdateControls();
}

void TfmChange::btnHoldClick() {
  const QList<QTreeWidgetItem*> rows = SelectedInOrder(lvRelease);
  if (rows.isEmpty()) return;
  if (rows.size() == lvRelease->topLevelItemCount()) {
    btnAllHoldClick();
    return;
  }
  if (!KORFilemonHold(Captions(rows).c_str(), 0)) {
    ShowWarningMessage(U("監視抑止に失敗しました"));
    return;
  }
  Move(lvRelease, lvHold, true);
  UpdateControls();
}

void TfmChange::btnAllReleaseClick() {
  if (!KORFilemonRelease("", 1)) {
    ShowWarningMessage(U("監視再開に失敗しました"));
    return;
  }
  Move(lvHold, lvRelease, false);
  UpdateControls();
}

void TfmChange::btnReleaseClick() {
  const QList<QTreeWidgetItem*> rows = SelectedInOrder(lvHold);
  if (rows.isEmpty()) return;
  if (rows.size() == lvHold->topLevelItemCount()) {
    btnAllReleaseClick();
    return;
  }
  if (!KORFilemonRelease(Captions(rows).c_str(), 0)) {
    ShowWarningMessage(U("監視再開に失敗しました"));
    return;
  }
  Move(lvHold, lvRelease, true);
  UpdateControls();
}

void TfmChange::UpdateControls() {
  const int n = lvHold->topLevelItemCount(), m = lvRelease->topLevelItemCount();
  const int s = static_cast<int>(lvHold->selectedItems().size());
  const int r = static_cast<int>(lvRelease->selectedItems().size());
  if (KorvIsServiceActive()) {
    lvHold->setEnabled(n > 0);
    lvRelease->setEnabled(m > 0);
    btnAllHold->setEnabled(m > 0);
    pmnuAllHold->setEnabled(m > 0);
    btnHold->setEnabled(r > 0);
    pmnuToHold->setEnabled(r > 0);
    btnRelease->setEnabled(s > 0);
    pmnuToRelease->setEnabled(s > 0);
    btnAllRelease->setEnabled(n > 0);
    pmnuAllRelease->setEnabled(n > 0);
  } else {
    for (QWidget* w : std::initializer_list<QWidget*>{lvHold, lvRelease, btnAllHold, btnHold, btnRelease, btnAllRelease,
                                                      grpHold, grpRelease})
      w->setEnabled(false);
    pnlClose->setEnabled(true);
    btnClose->setEnabled(true);
  }
}

void TfmChange::Sort(QTreeWidget* view, int column, int& sortColumn, bool& ascending) {
  if (column >= 0) sortColumn = column;
  view->setUpdatesEnabled(false);
  view->sortItems(sortColumn, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  view->setUpdatesEnabled(true);
}

void TfmChange::SortHoldList(int column) { Sort(lvHold, column, holdColumn_, holdAscending_); }
void TfmChange::SortReleaseList(int column) { Sort(lvRelease, column, releaseColumn_, releaseAscending_); }
