/*
 * Builds three modal dialogs: a month calendar of days off and two hourly schedule grids with a
 * flag per day type. Each dialog edits a working copy and writes it back to the caller's object on
 * OK, so leaving by any other way changes nothing there. In the calendar, seven weekday flags give
 * the default for their columns and single entries override them; day panels point into the
 * working calendar, so a month change sets these pointers anew. The grids store nothing in their
 * cells: a delegate asks the working schedule for the flag at each paint.
 */
#include "korv/forms/calmain.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "korv/forms/dialogs.h"

namespace chr = std::chrono;

namespace {

// Shared by the schedule cells and the calendar panels, so a set flag looks the same in all three
// dialogs.
const QColor kOffColour(Qt::red);
const QColor kOffSelectedColour(128, 0, 0);  // maroon

// The hour is padded to two places, so 5 and 12 give labels of the same number of characters.
QString HourText(int hour) {
  char buf[16];
  std::snprintf(buf, sizeof buf, " %2d時", hour);
  return QString::fromUtf8(buf);
}

// Paints a schedule cell from its flag: red when set, maroon when set and
// selected, the window or highlight colour when clear.
class FlagDelegate : public QStyledItemDelegate {
 public:
  // The callback is asked again at every paint, so whatever it captures has to live as long as the
  // grid can paint.
  FlagDelegate(QObject* parent, std::function<bool(int row, int column)> flag)
      : QStyledItemDelegate(parent), flag_(std::move(flag)) {}

  // The base class is not called: neither item text nor a focus frame is drawn, the cell is
  // nothing but its colour.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    bool off = flag_(index.row(), index.column());
    bool selected = option.state & QStyle::State_Selected;
    QColor colour;
    if (selected)
      colour = off ? kOffSelectedColour : option.palette.color(QPalette::Highlight);
    else
      colour = off ? kOffColour : option.palette.color(QPalette::Base);
    painter->fillRect(option.rect, colour);
  }

 private:
  std::function<bool(int, int)> flag_;
};

// The buttons are at least width wide and as high as the style makes them.
QToolButton* MakeSpeedButton(QWidget* owner, const char* name, const char* caption, int width) {
  auto* b = new QToolButton(owner);
  b->setObjectName(name);
  b->setText(QString::fromUtf8(caption));
  b->setCheckable(true);
  b->setMinimumWidth(width);
  b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return b;
}

QPushButton* MakeButton(QWidget* owner, const char* name, const char* caption, int width) {
  auto* b = new QPushButton(QString::fromUtf8(caption), owner);
  b->setObjectName(name);
  b->setMinimumWidth(width);
  // Push buttons in a dialog are auto-default unless told otherwise, and the focused one would
  // then take the Enter key; with this off, Enter stays with the button made default, OK.
  b->setAutoDefault(false);
  return b;
}

// A row of widgets, a stretch after the leading ones.
QHBoxLayout* Row(std::initializer_list<QWidget*> leading, std::initializer_list<QWidget*> trailing = {}) {
  // The layout has no parent yet; the caller must hand it to a layout or a widget, which then owns
  // it.
  auto* r = new QHBoxLayout;
  for (QWidget* w : leading) r->addWidget(w);
  r->addStretch(1);
  for (QWidget* w : trailing) r->addWidget(w);
  return r;
}

// The grid must already have kScheduleHours rows. Row r stands for hour r, and the dialogs pass
// the row number to the schedule unchanged.
void SetupGrid(QTableWidget* grid, int columnWidth, int rowHeight) {
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Allows one unbroken block of cells, which the dialogs then set or clear in one go.
  grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  grid->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid->setCornerButtonEnabled(true);
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  // Tab leaves the grid for the next control instead of walking through its cells.
  grid->setTabKeyNavigation(false);
  QHeaderView* h = grid->horizontalHeader();
  h->setMinimumSectionSize(1);
  h->setDefaultSectionSize(columnWidth);
  h->setSectionResizeMode(QHeaderView::Fixed);
  h->setSectionsClickable(true);
  QHeaderView* v = grid->verticalHeader();
  // The style's own minimum may be larger than the 14 or 15 pixel rows asked for, so the limit is
  // lowered before the size is set.
  v->setMinimumSectionSize(1);
  v->setDefaultSectionSize(rowHeight);
  v->setSectionResizeMode(QHeaderView::Fixed);
  v->setSectionsClickable(true);
  v->setDefaultAlignment(Qt::AlignCenter);
  for (int r = 0; r < kScheduleHours; ++r) {
    auto* item = new QTableWidgetItem(HourText(r));
    grid->setVerticalHeaderItem(r, item);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Panels

TCalPanel::TCalPanel(QWidget* owner) : QLabel(owner) {
  // The same 35 pixels as the calendar's column and row minimums, so a cell has one size whether
  // its panel is shown or hidden.
  setFixedSize(35, 35);
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
  setAlignment(Qt::AlignCenter);
  // A label does not fill its background by itself; without this the Window colour that SetHoliday
  // chooses would not be seen.
  setAutoFillBackground(true);
  QFont f = font();
  f.setPointSize(11);
  setFont(f);
  SetHoliday(false);
  if (owner != nullptr) show();
}

// Changes only the panel's own state and colours. The working calendar is written by the click
// handlers, so this can also be used for plain display.
void TCalPanel::SetHoliday(bool on) {
  IsOff = on;
  QPalette pal = palette();
  // The normal colours come from the application's palette, because the panel's own one may still
  // hold the red and white of an earlier call.
  const QPalette& app = QApplication::palette();
  pal.setColor(QPalette::Window, on ? kOffColour : app.color(QPalette::Base));
  pal.setColor(QPalette::WindowText, on ? QColor(Qt::white) : app.color(QPalette::Text));
  setPalette(pal);
}

void TCalPanel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  if (OnMouseDown) OnMouseDown(this);
}

// Weekdays run from 0 for Sunday to 6 for Saturday, the same numbering as the grid columns, the
// WeekDayOff index and the blanks count in LayoutMonth. Another number is stored but shows an
// empty text.
void TWeekPanel::SetWeekday(int weekday) {
  static const char* const kNames[7] = {"日", "月", "火", "水", "木", "金", "土"};
  Weekday = weekday;
  setText(weekday >= 0 && weekday <= 6 ? QString::fromUtf8(kNames[weekday]) : QString());
}

void TDayPanel::SetDay(int day) {
  DayNumber = day;
  setText(QString::number(day));
}

// Bold marks a day that has an entry of its own; normal type marks one that follows its weekday.
void TDayPanel::SetNormalFont(bool normal) {
  NormalFont = normal;
  QFont f = font();
  f.setBold(!normal);
  setFont(f);
  update();
}

// ---------------------------------------------------------------------------
// TfmCalMain

TfmCalMain::TfmCalMain(QWidget* owner) : QDialog(owner), work_(std::make_unique<TKorvCalender>()) {
  Build();
}

// The caller's calendar is kept by pointer until OK writes to it, so it must outlive that moment.
// With null the dialog edits a default calendar and OK writes nowhere.
TfmCalMain::TfmCalMain(QWidget* owner, TKorvCalender* calender)
    : QDialog(owner), given_(calender), work_(std::make_unique<TKorvCalender>()) {
  // Has to come before Build, which ends by showing a month out of the working calendar.
  if (calender != nullptr) work_->Assign(*calender);
  Build();
}

// The members are destroyed right after this body, the child panels only later by the base class,
// so both still exist during the loop.
TfmCalMain::~TfmCalMain() {
  // The panels point into the working calendar: unlink before it goes.
  for (TDayPanel* p : dayPanels_) p->Entry = nullptr;
}

void TfmCalMain::Build() {
  setObjectName("fmCalMain");
  setWindowTitle("カレンダー");
  setModal(true);

  btnPrev = MakeButton(this, "btnPrev", "<", 26);
  cbxMonth = new QComboBox(this);
  cbxMonth->setObjectName("cbxMonth");
  cbxMonth->setMinimumWidth(72);
  for (int m = 1; m <= 12; ++m) cbxMonth->addItem(QString::number(m) + QString::fromUtf8("月"));
  cbxYear = new QComboBox(this);
  cbxYear->setObjectName("cbxYear");
  cbxYear->setMinimumWidth(82);
  // The list index is the year minus kCalFirstYear; the year handler and LayoutMonth convert with
  // the same offset.
  for (int y = kCalFirstYear; y <= kCalLastYear; ++y)
    cbxYear->addItem(QString::number(y) + QString::fromUtf8("年"));
  cbxYear->setMaxVisibleItems(12);
  btnNext = MakeButton(this, "btnNext", ">", 26);
  for (QPushButton* b : {btnPrev, btnNext}) b->setMaximumWidth(b->minimumSizeHint().width() + 8);

  // The weekday heads, a gap, then six weeks of days; a day the month has
  // not keeps its cell.
  auto* days = new QGridLayout;
  days->setSpacing(4);
  days->setRowMinimumHeight(1, 6);
  // A grid layout gives hidden widgets no room. Without these minimums the dialog, which is fixed
  // to its layout's size, would change height between a month of five weeks and one of six.
  for (int col = 0; col < 7; ++col) days->setColumnMinimumWidth(col, 35);
  for (int row = 2; row < 8; ++row) days->setRowMinimumHeight(row, 35);
  for (int i = 0; i < 7; ++i) {
    auto* p = new TWeekPanel(this);
    p->setObjectName(QString("pnlWeek%1").arg(i));
    days->addWidget(p, 0, i);
    p->SetWeekday(i);
    p->OnMouseDown = [this](TCalPanel* panel) { OnWeekPanelClick(panel); };
    weekPanels_.push_back(p);
  }
  // Six weeks are needed at the worst: a month of 31 days that starts on a Saturday has 6 blanks
  // and takes 6 + 31 = 37 cells, more than the 35 of five weeks.
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 7; ++col) {
      auto* p = new TDayPanel(this);
      p->setObjectName(QString("pnlDay%1").arg(row * 7 + col));
      days->addWidget(p, row + 2, col);
      // The column is the weekday, as LayoutMonth puts the first of the month that many cells in;
      // it picks the default in WeekDayOff.
      p->Column = col;
      p->OnMouseDown = [this](TCalPanel* panel) { OnDayPanelClick(panel); };
      dayPanels_.push_back(p);
    }
  }

  pnlBottom = new QFrame(this);
  pnlBottom->setObjectName("pnlBottom");
  btnOK = MakeButton(pnlBottom, "btnOK", "OK", 80);
  btnOK->setDefault(true);
  btnCancel = MakeButton(pnlBottom, "btnCancel", "キャンセル", 80);
  QHBoxLayout* bottom = Row({}, {btnOK, btnCancel});
  bottom->setContentsMargins(0, 0, 0, 0);
  pnlBottom->setLayout(bottom);
  auto* top = new QVBoxLayout(this);
  top->addLayout(Row({btnPrev, cbxMonth, cbxYear, btnNext}));
  top->addLayout(days);
  top->addWidget(pnlBottom);
  top->setSizeConstraint(QLayout::SetFixedSize);

  connect(btnPrev, &QPushButton::clicked, this, [this] { Step(-1); });
  connect(btnNext, &QPushButton::clicked, this, [this] { Step(1); });
  // The activated signal comes only from the user's choice, not from setCurrentIndex, so
  // LayoutMonth can set both boxes without coming back here.
  connect(cbxMonth, &QComboBox::activated, this, [this](int index) {
    ShownMonth = index + 1;
    ShowMonth();
  });
  connect(cbxYear, &QComboBox::activated, this, [this](int index) {
    ShownYear = kCalFirstYear + index;
    ShowMonth();
  });
  connect(btnOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

  auto today = chr::year_month_day{chr::floor<chr::days>(chr::system_clock::now())};
  SetShownMonth(static_cast<int>(today.year()), static_cast<int>(static_cast<unsigned>(today.month())));
}

// Brings any request into the calendar's range. A year past the end shows December of the last
// year and one before the start shows January of the first, whatever month was asked for. A bad
// month alone is cut to 1 or 12 and not carried into the next year: month 14 gives December of the
// same year.
void TfmCalMain::SetShownMonth(int year, int month) {
  if (year > kCalLastYear) {
    year = kCalLastYear;
    month = 12;
  } else if (year < kCalFirstYear) {
    year = kCalFirstYear;
    month = 1;
  }
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  ShownYear = year;
  ShownMonth = month;
  ShowMonth();
}

void TfmCalMain::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show centres the dialog and goes to the current month, replacing a month set
  // earlier; later shows keep place and month.
  if (shownOnce_) return;
  shownOnce_ = true;
  CenterOnOwner(this);
  auto today = chr::year_month_day{chr::floor<chr::days>(chr::system_clock::now())};
  SetShownMonth(static_cast<int>(today.year()), static_cast<int>(static_cast<unsigned>(today.month())));
}

// The order matters: LayoutMonth drops the old entry pointers and decides which panels are shown,
// the weekday defaults colour them, and the single entries then override the defaults.
void TfmCalMain::ShowMonth() {
  LayoutMonth();
  for (int i = 0; i < 7; ++i) weekPanels_[static_cast<size_t>(i)]->SetHoliday(work_->WeekDayOff[static_cast<size_t>(i)]);
  // Tests isHidden and not isVisible: Build calls this before the dialog is on the screen, when
  // isVisible is false for every panel.
  for (TDayPanel* p : dayPanels_)
    if (!p->isHidden()) p->SetHoliday(work_->WeekDayOff[static_cast<size_t>(p->Column)]);
  // If two entries name the same day, the later one in the list decides the colour and is the one
  // the panel points to.
  for (const auto& entry : *work_) {
    if (!entry || entry->Year != ShownYear || entry->Month != ShownMonth) continue;
    TDayPanel* p = PanelOfDay(entry->Day);
    if (p == nullptr) continue;  // a day the month does not have
    p->SetHoliday(entry->IsHoliday);
    p->Entry = entry.get();
    p->SetNormalFont(false);
  }
}

void TfmCalMain::LayoutMonth() {
  updating_ = true;
  cbxMonth->setCurrentIndex(ShownMonth - 1);
  cbxYear->setCurrentIndex(ShownYear - kCalFirstYear);
  updating_ = false;
  // The arrows are switched off at both ends of the range, where Step would do nothing.
  btnPrev->setEnabled(!(ShownYear == kCalFirstYear && ShownMonth == 1));
  btnNext->setEnabled(!(ShownYear == kCalLastYear && ShownMonth == 12));

  chr::year_month ym{chr::year{ShownYear}, chr::month{static_cast<unsigned>(ShownMonth)}};
  // The number of cells before the first, 0 when it is a Sunday. If the first is a Wednesday this
  // is 3: cell 2 gets 2 - 3 + 1 = 0 and is hidden, cell 3 gets day 1.
  blanks_ = static_cast<int>(chr::weekday{chr::sys_days{ym / 1}}.c_encoding());
  const int days = static_cast<int>(static_cast<unsigned>((ym / chr::last).day()));
  for (int i = 0; i < static_cast<int>(dayPanels_.size()); ++i) {
    TDayPanel* p = dayPanels_[static_cast<size_t>(i)];
    // Cleared for hidden panels too, so that none keeps an entry of the month shown before.
    p->Entry = nullptr;
    int day = i - blanks_ + 1;
    if (day >= 1 && day <= days) {
      p->SetDay(day);
      p->SetNormalFont(true);
      p->setVisible(true);
    } else {
      p->setVisible(false);
    }
  }
}

// The reverse of the numbering in LayoutMonth, null for a day the shown month lacks. With 3
// blanks, day 31 is cell 33; in a month of 30 days that panel is hidden, and as it may still carry
// an old number, the hidden state is tested as well.
TDayPanel* TfmCalMain::PanelOfDay(int day) const {
  int index = blanks_ + day - 1;
  if (day < 1 || index < 0 || index >= static_cast<int>(dayPanels_.size())) return nullptr;
  TDayPanel* p = dayPanels_[static_cast<size_t>(index)];
  return (!p->isHidden() && p->DayNumber == day) ? p : nullptr;
}

// Only recolours. Days with their own entry keep their state, even when it now equals the new
// default, and the caller stores the flag in the working calendar.
void TfmCalMain::MarkWeekday(int weekday, bool off) {
  if (weekday < 0 || weekday > 6) return;
  weekPanels_[static_cast<size_t>(weekday)]->SetHoliday(off);
  for (TDayPanel* p : dayPanels_)
    if (p->Column == weekday && p->Entry == nullptr) p->SetHoliday(off);
}

void TfmCalMain::OnWeekPanelClick(TCalPanel* panel) {
  // The cast holds because Build gives this handler to week panels only; the day handler relies on
  // the same.
  auto* week = static_cast<TWeekPanel*>(panel);
  bool off = !week->IsOff;
  MarkWeekday(week->Weekday, off);
  // Relies on MarkWeekday having run: panel i carries weekday i, so this panel's IsOff is already
  // the new value.
  if (week->Weekday >= 0 && week->Weekday <= 6) work_->WeekDayOff[static_cast<size_t>(week->Weekday)] = week->IsOff;
}

// An entry is made when a day first departs from its weekday and removed when a click brings it
// back. With Sundays off, clicking a Sunday adds an entry with IsHoliday false, and a second click
// deletes it. The last case arises when the weekday was switched after the entry was made: the
// entry then equals the default, and the click turns it into a real exception.
void TfmCalMain::OnDayPanelClick(TCalPanel* panel) {
  auto* day = static_cast<TDayPanel*>(panel);
  bool off = !day->IsOff;
  day->SetHoliday(off);
  if (day->Entry == nullptr) {
    auto entry = std::make_unique<TKorvHoliday>(ShownYear, ShownMonth, day->DayNumber);
    entry->IsHoliday = off;
    // The working calendar takes over the entry; the panel keeps only the plain pointer that Add
    // returns.
    day->Entry = work_->Add(std::move(entry));
    day->SetNormalFont(false);
  } else if (off == work_->WeekDayOff[static_cast<size_t>(day->Column)]) {
    // The index is looked up while the pointer is still there, and the pointer is cleared before
    // the deletion, so the panel never refers to an entry that is gone.
    int index = work_->IndexOf(day->Entry);
    day->Entry = nullptr;
    if (index >= 0) work_->Delete(index);
    day->SetNormalFont(true);
  } else {
    day->Entry->IsHoliday = off;
  }
}

void TfmCalMain::Step(int months) {
  // Counts months through the years, so a step over New Year needs no special case: January 2000
  // less one is 2000 * 12 + 0 - 1 = 23999, which gives year 1999 and month 11 + 1 = 12.
  int index = ShownYear * 12 + (ShownMonth - 1) + months;
  int year = index / 12;
  int month = index % 12 + 1;
  // A step out of the range leaves the shown month as it is, where SetShownMonth would move to the
  // nearest end.
  if (year < kCalFirstYear || year > kCalLastYear) return;
  ShownYear = year;
  ShownMonth = month;
  ShowMonth();
}

void TfmCalMain::Ok() {
  if (given_ != nullptr) given_->Assign(*work_);
  done(1);
}

// Escape and closing the window arrive here as well as the cancel button. The result is 2 and not
// QDialog's 0, so a caller has to compare with 1 and not merely test for nonzero.
void TfmCalMain::reject() { done(2); }

// ---------------------------------------------------------------------------
// TfmSchDlg

namespace {
// Room a header section leaves around its text (the style's frame and margins).
constexpr int kHeadingMargin = 10;
// In the order of the schedule's second index: painting and SetSelected pass the column number
// straight on, so a heading moved here would name another medium's flags.
const char* const kMediaHeadings[kScheduleMedia] = {
    "電話1", "電話2", "電話3", "電話4", "SMS", "ﾒｰﾙ", "FAX", "ｺﾏﾝﾄﾞ", "ｴｰｼﾞｪﾝﾄ", "ﾊﾟﾄﾗﾝﾌﾟ", "予約", "表示ﾎﾞｰﾄﾞ", "ﾃﾞｽｸﾄｯﾌﾟ"};
}  // namespace

TfmSchDlg::TfmSchDlg(QWidget* owner) : QDialog(owner), work_(std::make_unique<TKorvSchedule>()) { Build(); }

TfmSchDlg::TfmSchDlg(QWidget* owner, TKorvSchedule* schedule)
    : QDialog(owner), given_(schedule), work_(std::make_unique<TKorvSchedule>()) {
  if (schedule != nullptr) work_->Assign(*schedule);
  Build();
}

TfmSchDlg::~TfmSchDlg() = default;

void TfmSchDlg::Build() {
  setObjectName("fmSchDlg");
  setWindowTitle("スケジュール");
  setModal(true);

  sbWeekDay = MakeSpeedButton(this, "sbWeekDay", "平日", 60);
  sbHoliDay = MakeSpeedButton(this, "sbHoliDay", "休日", 60);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(sbWeekDay);
  group->addButton(sbHoliDay);
  // Checked before the toggled signal is connected, so no Refresh runs while the grid does not
  // exist yet; dayType_ is not set by this line.
  sbWeekDay->setChecked(true);
  btnUse = MakeButton(this, "btnUse", "使用可(&U)", 100);
  btnNotUse = MakeButton(this, "btnNotUse", "使用不可(&N)", 100);

  // The table keeps its size: its columns share out its width.
  gdTable = new QTableWidget(kScheduleHours, kScheduleMedia, this);
  gdTable->setObjectName("gdTable");
  gdTable->setFixedSize(607, 404);
  SetupGrid(gdTable, 42, 15);
  // Every heading whole (one narrower than its text is cut on both sides):
  // each column as wide as its heading, what room is left shared out.
  const QFontMetrics heading(gdTable->horizontalHeader()->font());
  std::vector<int> widths;
  for (int c = 0; c < kScheduleMedia; ++c) {
    const QString text = QString::fromUtf8(kMediaHeadings[c]);
    gdTable->setHorizontalHeaderItem(c, new QTableWidgetItem(text));
    widths.push_back(heading.horizontalAdvance(text) + kHeadingMargin);
  }
  // Needs the hour labels from SetupGrid, as they decide the width hint of the vertical header.
  const int room = gdTable->width() - 2 * gdTable->frameWidth() - gdTable->verticalHeader()->sizeHint().width();
  int used = 0;
  for (int w : widths) used += w;
  // When the headings alone need more than the room there is nothing to share out; the columns
  // keep their heading widths and the grid scrolls.
  const int spare = std::max(0, room - used);
  // The remainder goes to the first columns, one pixel each, so no gap stays at the right: 30
  // spare pixels over 13 columns give 2 to each and 1 more to the first 4.
  for (int c = 0; c < kScheduleMedia; ++c)
    gdTable->setColumnWidth(c, widths[static_cast<size_t>(c)] + spare / kScheduleMedia + (c < spare % kScheduleMedia ? 1 : 0));
  // Reads dayType_ at paint time, so switching between working day and day off needs no more than
  // a repaint. The view does not own its delegate; the grid given as parent frees it.
  gdTable->setItemDelegate(new FlagDelegate(gdTable, [this](int row, int column) {
    return work_->Get(row, column, dayType_);
  }));

  pmTable = new QMenu(this);
  pmTable->setObjectName("pmTable");
  QAction* use = pmTable->addAction("使用可(&U)");
  QAction* notUse = pmTable->addAction("使用不可(&N)");

  btnOK = MakeButton(this, "btnOK", "OK", 85);
  btnOK->setDefault(true);
  btnCancel = MakeButton(this, "btnCancel", "キャンセル", 85);
  auto* top = new QVBoxLayout(this);
  QHBoxLayout* tools = Row({sbWeekDay, sbHoliDay});
  // Row left the two day buttons at 0 and 1 and the stretch at 2. Inserting the gap at 2 and the
  // buttons at 3 and 4 pushes the stretch to the end, so all stay on the left.
  tools->insertSpacing(2, 16);
  tools->insertWidget(3, btnUse);
  tools->insertWidget(4, btnNotUse);
  top->addLayout(tools);
  top->addWidget(gdTable);
  top->addLayout(Row({}, {btnOK, btnCancel}));
  top->setSizeConstraint(QLayout::SetFixedSize);

  // A switch makes both buttons emit toggled, one with true and one with false; only the one going
  // down may choose the day type.
  connect(sbWeekDay, &QToolButton::toggled, this, [this](bool down) {
    if (down) dayType_ = korv::DayType::WorkingDay;
    Refresh();
  });
  connect(sbHoliDay, &QToolButton::toggled, this, [this](bool down) {
    if (down) dayType_ = korv::DayType::DayOff;
    Refresh();
  });
  // A set flag means not usable, so the button for use clears it.
  connect(btnUse, &QPushButton::clicked, this, [this] { SetSelected(false); });
  connect(btnNotUse, &QPushButton::clicked, this, [this] { SetSelected(true); });
  connect(use, &QAction::triggered, this, [this] { SetSelected(false); });
  connect(notUse, &QAction::triggered, this, [this] { SetSelected(true); });
  // For a scroll area the position is given in the viewport's coordinates, so it is mapped from
  // there; mapping from the grid would be off by the headers.
  connect(gdTable, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pmTable->popup(gdTable->viewport()->mapToGlobal(pos)); });
  connect(btnOK, &QPushButton::clicked, this, [this] {
    if (given_ != nullptr) given_->Assign(*work_);
    done(1);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

// Changes the selected cells for the day type shown and leaves the other one alone; without a
// selection nothing changes.
void TfmSchDlg::SetSelected(bool off) {
  // The cells hold no items, so the selection is read as model indexes; the table's selectedItems
  // would give nothing.
  for (const QModelIndex& index : gdTable->selectionModel()->selectedIndexes())
    work_->Set(index.row(), index.column(), dayType_, off);
  Refresh();
}

// The flags live outside the table's model, so no change signal triggers a repaint. The cells are
// drawn on the viewport, and that is what has to be updated.
void TfmSchDlg::Refresh() { gdTable->viewport()->update(); }

void TfmSchDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs at each show, unlike in the calendar dialog, so the dialog returns to its owner's centre
  // every time.
  CenterOnOwner(this);
}

void TfmSchDlg::reject() { done(2); }

// ---------------------------------------------------------------------------
// TfmMonSchDlg

TfmMonSchDlg::TfmMonSchDlg(QWidget* owner, const QString& title, TKorvMonSchedule* schedule)
    : QDialog(owner), given_(schedule), work_(std::make_unique<TKorvMonSchedule>()), title_(title) {
  // As in the other dialogs, the caller's schedule must live until OK, and null means a default
  // schedule whose edits are dropped.
  if (schedule != nullptr) work_->Assign(*schedule);
  Build();
}

TfmMonSchDlg::~TfmMonSchDlg() = default;

void TfmMonSchDlg::Build() {
  setObjectName("fmMonSchDlg");
  setWindowTitle(title_ + QString::fromUtf8(" - スケジュール"));
  setModal(true);

  sbWeekDay = MakeSpeedButton(this, "sbWeekDay", "平日", 48);
  sbHoliDay = MakeSpeedButton(this, "sbHoliDay", "休日", 48);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(sbWeekDay);
  group->addButton(sbHoliDay);
  sbWeekDay->setChecked(true);
  btnUse = MakeButton(this, "btnUse", "監視する(&U)", 78);
  btnNotUse = MakeButton(this, "btnNotUse", "監視しない(&N)", 90);

  gdTable = new QTableWidget(kScheduleHours, 1, this);
  gdTable->setObjectName("gdTable");
  gdTable->setFixedSize(261, 381);
  SetupGrid(gdTable, 210, 14);
  gdTable->verticalHeader()->setFixedWidth(50);
  // The single column takes all the width the hour header leaves, in place of the 210 pixels set
  // before.
  gdTable->horizontalHeader()->setStretchLastSection(true);
  gdTable->setHorizontalHeaderItem(0, new QTableWidgetItem(title_));
  // The column is ignored, since this schedule has one flag per hour and day type.
  gdTable->setItemDelegate(new FlagDelegate(gdTable, [this](int row, int) {
    return work_->Get(row, dayType_);
  }));

  pmTable = new QMenu(this);
  pmTable->setObjectName("pmTable");
  QAction* use = pmTable->addAction("監視する(&U)");
  QAction* notUse = pmTable->addAction("監視しない(&N)");

  btnOK = MakeButton(this, "btnOK", "OK", 78);
  btnOK->setDefault(true);
  btnCancel = MakeButton(this, "btnCancel", "キャンセル", 78);
  auto* top = new QVBoxLayout(this);
  top->addLayout(Row({sbWeekDay, sbHoliDay, btnUse, btnNotUse}));
  top->addWidget(gdTable);
  top->addLayout(Row({}, {btnOK, btnCancel}));
  top->setSizeConstraint(QLayout::SetFixedSize);

  connect(sbWeekDay, &QToolButton::toggled, this, [this](bool down) {
    if (down) dayType_ = korv::DayType::WorkingDay;
    Refresh();
  });
  connect(sbHoliDay, &QToolButton::toggled, this, [this](bool down) {
    if (down) dayType_ = korv::DayType::DayOff;
    Refresh();
  });
  // A set flag means the hour is not monitored, so the button for monitoring clears it.
  connect(btnUse, &QPushButton::clicked, this, [this] { SetSelected(false); });
  connect(btnNotUse, &QPushButton::clicked, this, [this] { SetSelected(true); });
  connect(use, &QAction::triggered, this, [this] { SetSelected(false); });
  connect(notUse, &QAction::triggered, this, [this] { SetSelected(true); });
  connect(gdTable, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pmTable->popup(gdTable->viewport()->mapToGlobal(pos)); });
  connect(btnOK, &QPushButton::clicked, this, [this] {
    if (given_ != nullptr) given_->Assign(*work_);
    done(1);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmMonSchDlg::SetSelected(bool off) {
  // Whole rows: the one data column per hour.
  for (const QModelIndex& index : gdTable->selectionModel()->selectedIndexes())
    work_->Set(index.row(), dayType_, off);
  Refresh();
}

void TfmMonSchDlg::Refresh() { gdTable->viewport()->update(); }

void TfmMonSchDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

// The same result codes as in the other two dialogs: 1 after OK, 2 for cancel, Escape or closing
// the window.
void TfmMonSchDlg::reject() { done(2); }
