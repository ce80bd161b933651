#include "korv/mondlg/MediaSchDlg.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"

namespace {

constexpr int kFlagRole = Qt::UserRole + 1;

// Paints a cell by its flag: usable in the window colour, not usable in red;
// a selected cell in the highlight colour or maroon; no text.
class TScheduleCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool notUsable = index.data(kFlagRole).toBool();
    const bool selected = option.state & QStyle::State_Selected;
    QColor fill;
    if (selected)
      fill = notUsable ? QColor(128, 0, 0) : option.palette.color(QPalette::Highlight);
    else
      fill = notUsable ? QColor(255, 0, 0) : option.palette.color(QPalette::Base);
    painter->fillRect(option.rect, fill);
  }
};

}  // namespace

TfmMediaSchDlg::TfmMediaSchDlg(QWidget* owner, const QString& mediumName, int column, TKorvSchedule* schedule)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      schedule_(schedule),
      work_(std::make_unique<TKorvSchedule>()),
      column_(column),
      medium_(mediumName) {
  setObjectName("fmMediaSchDlg");
  setModal(true);
  setWindowTitle(mediumName + QString::fromUtf8(" - スケジュール"));
  work_->Assign(*schedule);
  auto* top = new QVBoxLayout(this);
  auto* days = new QHBoxLayout;
  btnWeekDay = new QToolButton(this);
  btnWeekDay->setObjectName("btnWeekDay");
  btnWeekDay->setText(QString::fromUtf8("平日"));
  btnWeekDay->setCheckable(true);
  btnWeekDay->setChecked(true);
  btnHoliday = new QToolButton(this);
  btnHoliday->setObjectName("btnHoliday");
  btnHoliday->setText(QString::fromUtf8("休日"));
  btnHoliday->setCheckable(true);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(btnWeekDay, 0);
  group->addButton(btnHoliday, 1);
  days->addWidget(btnWeekDay);
  days->addWidget(btnHoliday);
  days->addStretch(1);
  top->addLayout(days);

  auto* middle = new QHBoxLayout;
  gdTable = new QTableWidget(24, 1, this);
  gdTable->setObjectName("gdTable");
  gdTable->setHorizontalHeaderLabels({mediumName});
  QStringList hours;
  for (int h = 0; h < 24; ++h) hours << QString::asprintf(" %2d", h) + QString::fromUtf8("時");
  gdTable->setVerticalHeaderLabels(hours);
  gdTable->verticalHeader()->setFixedWidth(50);
  gdTable->setColumnWidth(0, 210);
  for (int h = 0; h < 24; ++h) gdTable->setRowHeight(h, 14);
  gdTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  gdTable->verticalHeader()->setMinimumSectionSize(14);
  gdTable->horizontalHeader()->setStretchLastSection(true);
  gdTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gdTable->setSelectionMode(QAbstractItemView::ContiguousSelection);
  gdTable->setItemDelegate(new TScheduleCellDelegate(gdTable));
  gdTable->setMinimumSize(290, 24 * 14 + 30);
  for (int h = 0; h < 24; ++h) gdTable->setItem(h, 0, new QTableWidgetItem);
  middle->addWidget(gdTable);
  auto* marks = new QVBoxLayout;
  btnUse = new QPushButton(QString::fromUtf8("使用可(&U)"), this);
  btnUse->setObjectName("btnUse");
  btnNotUse = new QPushButton(QString::fromUtf8("使用不可(&N)"), this);
  btnNotUse->setObjectName("btnNotUse");
  marks->addWidget(btnUse);
  marks->addWidget(btnNotUse);
  marks->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("ｷｬﾝｾﾙ"), this);
  btnCancel->setObjectName("btnCancel");
  marks->addWidget(btnOk);
  marks->addWidget(btnCancel);
  middle->addLayout(marks);
  top->addLayout(middle);

  connect(group, &QButtonGroup::idClicked, this, [this](int id) { OnDayTypeBtnClick(id); });
  connect(btnUse, &QPushButton::clicked, this, [this] { btnUseClick(); });
  connect(btnNotUse, &QPushButton::clicked, this, [this] { btnNotUseClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(gdTable->horizontalHeader(), &QHeaderView::sectionPressed, this, [this](int) { gdTableMouseDown(0, 1); });
  connect(gdTable->verticalHeader(), &QHeaderView::sectionPressed, this,
          [this](int row) { gdTableMouseDown(row + 1, 0); });
  Repaint();
}

TfmMediaSchDlg::~TfmMediaSchDlg() = default;

void TfmMediaSchDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

bool TfmMediaSchDlg::IsNotUsable(int hour) const {
  return work_->Get(hour, column_, korv::FromLibIndex(dayType_));
}

void TfmMediaSchDlg::Repaint() {
  for (int h = 0; h < 24; ++h) gdTable->item(h, 0)->setData(kFlagRole, IsNotUsable(h));
  gdTable->viewport()->update();
}

void TfmMediaSchDlg::OnDayTypeBtnClick(int dayType) {
  dayType_ = dayType == 0 ? 0 : 1;
  (dayType_ == 0 ? btnWeekDay : btnHoliday)->setChecked(true);
  Repaint();
}

void TfmMediaSchDlg::Mark(bool notUsable) {
  for (const QTableWidgetSelectionRange& r : gdTable->selectedRanges())
    for (int h = r.topRow(); h <= r.bottomRow(); ++h)
      work_->Set(h, column_, korv::FromLibIndex(dayType_), notUsable);
  Repaint();
}

void TfmMediaSchDlg::btnUseClick() { Mark(false); }
void TfmMediaSchDlg::btnNotUseClick() { Mark(true); }

void TfmMediaSchDlg::gdTableMouseDown(int row, int column) {
  if (row == 0) {
    // The corner or the column heading: every hour.
    gdTable->clearSelection();
    gdTable->setRangeSelected(QTableWidgetSelectionRange(0, 0, 23, 0), true);
  } else if (column == 0) {
    gdTable->clearSelection();
    gdTable->setRangeSelected(QTableWidgetSelectionRange(row - 1, 0, row - 1, 0), true);
  }
}

void TfmMediaSchDlg::btnOkClick() {
  schedule_->Assign(*work_);
  accept();
}
