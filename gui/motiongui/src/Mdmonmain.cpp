// The motion detector settings window: camera information, the schedule
// grid of one day, the open monitoring definition on six pages, and the
// service buttons.
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <set>

#include "envdata/bell.h"
#include "korv/filemode.h"
#include "envdata/envutil.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/updown.h"
#include "korv/mondlg/filedlg.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/okdialog.h"
#include "korv/motiongui/motiongui.h"
#include "korv/registry.h"
#include "korvdat.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
// Strips blanks and tabs at both ends; other white space stays. For " 12 " the first kept index is
// 1 and the last is 2, so the length is 2 - 1 + 1 = 2 and the result is "12".
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  // A text of nothing but blanks has no first character to keep. Without this return, substr would
  // be called with npos and throw.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// caption goes on the day button and header into the grid heading. key is the name under which the
// day is looked up in the schedule list and given to a new day, so changing a key cuts the link to
// days already stored.
struct DayInfo {
  const char* caption;
  const char* key;
  const char* header;
};
// The position in this table is the day number that btnSchDay, dayIndex_ and btnSchDayClick share.
// BuildSchedule also relies on the order: the first two entries form the upper button row and the
// other seven the lower one.
const DayInfo kDays[9] = {{"平日", "WEEKDAY", "平日"}, {"休日", "HOLIDAY", "休日"}, {"日", "SUN", "日曜日"},
                          {"月", "MON", "月曜日"},     {"火", "TUE", "火曜日"},     {"水", "WED", "水曜日"},
                          {"木", "THU", "木曜日"},     {"金", "FRI", "金曜日"},     {"土", "SAT", "土曜日"}};

// Rows count from 1 to 48. Row 1 gives "00:00", row 2 gives 1 % 2 * 30 = "00:30", and row 48 gives
// 47 / 2 = 23 and 47 % 2 * 30 = 30, so "23:30". The text is more than a label: btnSchDayClick
// looks entries up with it and LinkRows makes the key of a new entry from it.
QString RowLabel(int row) { return QString::asprintf("%02d:%02d", (row - 1) / 2, (row - 1) % 2 * 30); }

// A list item holding its own copy of a position or a mail destination.
struct PosItem : QTreeWidgetItem {
  // The items are the working copy of the positions while the page is open; the group sees changes
  // only when StoreCommonPage rebuilds its list from them. The column texts are separate, so
  // whoever changes pos must set them again. Every item put into lvPosList is a PosItem, and the
  // static_casts in the handlers depend on that.
  TKorvCaminf pos;
};
struct MailItem : QTreeWidgetItem {
  // The same arrangement as for positions: edits go into this copy, SetMailItem renews the
  // columns, and StoreMailAgentPage carries the copies into the group. lvMailList must hold no
  // other kind of item.
  TKorvMDMonMail mail;
};

// Leaves a group of radio buttons with none checked. Qt does not let the checked button of an
// exclusive group be cleared with setChecked(false), so exclusivity is lifted for that moment. The
// loading methods use this so that a stored value without a matching button shows no choice
// instead of the one left by the definition shown before.
void ClearRadios(std::initializer_list<QRadioButton*> radios) {
  for (QRadioButton* r : radios) {
    r->setAutoExclusive(false);
    r->setChecked(false);
    r->setAutoExclusive(true);
  }
}

// Makes a flat list whose columns take their widths by position, so headers and widths must be in
// the same order. Several rows can be selected at once. The handlers therefore distinguish between
// the current item, which is the one edited or moved, and the selected items, which are the ones
// deleted.
QTreeWidget* MakeList(QWidget* parent, const QStringList& headers, const std::vector<int>& widths) {
  auto* l = new QTreeWidget(parent);
  l->setRootIsDecorated(false);
  l->setHeaderLabels(headers);
  for (size_t i = 0; i < widths.size(); ++i) l->setColumnWidth(static_cast<int>(i), widths[i]);
  l->setSelectionMode(QAbstractItemView::ExtendedSelection);
  l->setSelectionBehavior(QAbstractItemView::SelectRows);
  return l;
}

QPushButton* Browse(QWidget* parent) {
  auto* b = new QPushButton("...", parent);
  b->setFixedWidth(28);
  return b;
}

// Fills a cell after its half-hour entry and selection.
class RowDelegate : public QStyledItemDelegate {
 public:
  // The window is both the data source and the Qt parent, so w_ cannot outlive the window it
  // points to.
  explicit RowDelegate(TfmMDMonMain* w) : QStyledItemDelegate(w), w_(w) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Model rows start at 0 and schedule rows at 1. The entry is fetched anew at each painting, so
    // after a change to the rows a viewport update is enough to renew the colours.
    const TKorvMDMonSchTime* e = w_->RowEntry(index.row() + 1);
    const bool sel = option.state & QStyle::State_Selected;
    QColor bg = sel ? option.palette.color(QPalette::Highlight) : option.palette.color(QPalette::Base);
    // MonType is 1 for capture, 2 for notification and 3 for both. Capture alone is red with
    // detection and magenta without it, notification is green and both together are cyan. A
    // selected row takes the dark shade of its own colour, so its kind stays visible; a row with
    // no entry or with type 0 keeps the palette colours.
    if (e && e->MonType == 1) bg = e->Detect ? (sel ? QColor(128, 0, 0) : QColor(255, 0, 0))
                                             : (sel ? QColor(128, 0, 128) : QColor(255, 0, 255));
    else if (e && e->MonType == 2) bg = sel ? QColor(0, 128, 0) : QColor(0, 255, 0);
    else if (e && e->MonType == 3) bg = sel ? QColor(0, 128, 128) : QColor(0, 255, 255);
    const QRect r = option.rect;
    p->fillRect(r, bg);
    p->setPen(option.palette.color(QPalette::WindowText));
    // Only the top and left edges are drawn; the next cell supplies the line below.
    p->drawLine(r.topLeft(), r.topRight());
    p->drawLine(r.topLeft(), r.bottomLeft());
    // The highlight text colour is used only where the highlight background was kept, that is on
    // selected rows without a monitoring colour.
    p->setPen(sel && (!e || e->MonType == 0) ? option.palette.color(QPalette::HighlightedText)
                                            : option.palette.color(QPalette::Text));
    p->drawText(r, Qt::AlignCenter, index.data().toString());
  }

 private:
  TfmMDMonMain* w_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TfmMDMonMain::TfmMDMonMain(QWidget* parent) : QWidget(parent) {
  // The constructor builds widgets and connections but reads no data. FormCreate must follow,
  // since it makes SchList and BellList, and then FormShow, which uses them. Both return false
  // after a failure they have already reported. From there each click in the grid makes a Group,
  // ShowDefinition copies it into the pages, and btnSetClick copies the pages back and writes the
  // file.
  setObjectName("fmMDMonMain");
  setWindowTitle(U("カメラ映像監視設定"));
  // QCoreApplication::exit only asks the event loop to end and then returns. Code that calls
  // EndProgram keeps running, so it has to return by itself if nothing more may happen.
  EndProgram = [](int code) { QCoreApplication::exit(code); };
  auto* top = new QVBoxLayout(this);
  auto* cam = new QGroupBox(U("ｶﾒﾗ情報(&C):"), this);
  BuildCameraBox(cam);
  top->addWidget(cam);
  auto* mid = new QHBoxLayout;
  auto* sch = new QGroupBox(U("監視ｽｹｼﾞｭｰﾙ(&S):"), this);
  BuildSchedule(sch);
  mid->addWidget(sch);
  auto* def = new QGroupBox(U("監視定義(&M):"), this);
  auto* dl = new QVBoxLayout(def);
  Page = new QTabWidget(def);
  dl->addWidget(Page);
  // The order of these six calls is the tab order. The help numbers further down and the jumps to
  // index 0 in FormShow and ShowDefinition depend on it, with the general page first.
  BuildCommonPage();
  BuildTelBellPage();
  BuildMailAgentPage();
  BuildNetPage();
  BuildLampPage();
  BuildOtherPage();
  pnlButtons = new QWidget(def);
  auto* bl = new QHBoxLayout(pnlButtons);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->addStretch();
  btnSet = new QPushButton(U("登録"), pnlButtons);
  btnCancel = new QPushButton(U("キャンセル"), pnlButtons);
  btnSet->setDefault(true);
  btnSet->setAutoDefault(true);
  bl->addWidget(btnSet);
  bl->addWidget(btnCancel);
  dl->addWidget(pnlButtons);
  mid->addWidget(def, 1);
  top->addLayout(mid, 1);
  auto* bottom = new QHBoxLayout;
  btnStartMon = new QPushButton(U("監視開始"), this);
  btnStopMon = new QPushButton(U("監視終了"), this);
  btnClose = new QPushButton(U("閉じる"), this);
  bottom->addWidget(btnStartMon);
  bottom->addWidget(btnStopMon);
  bottom->addStretch();
  bottom->addWidget(btnClose);
  top->addLayout(bottom);

  connect(btnSet, &QPushButton::clicked, this, &TfmMDMonMain::btnSetClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmMDMonMain::btnCancelClick);
  connect(btnStartMon, &QPushButton::clicked, this, &TfmMDMonMain::btnStartMonClick);
  connect(btnStopMon, &QPushButton::clicked, this, &TfmMDMonMain::btnStopMonClick);
  connect(btnClose, &QPushButton::clicked, this, &TfmMDMonMain::btnCloseClick);
  SetLabelBuddies(this);
  // The check receives the page that is being left, not the one being opened. ShowDefinition
  // switches it off through bypassCheck_ while it changes the page itself.
  InstallPageChangeCheck(Page, [this](QWidget* leaving) { return CheckPage(leaving); });
  connect(Page, &QTabWidget::currentChanged, this, [this] {
    // One help number for each tab, in the order of the Build calls; a page added or moved there
    // needs the same change here. The test below keeps the index -1 of a tab widget without a
    // current page out of the array.
    static const int contexts[] = {587, 559, 560, 562, 563, 565};
    if (Page->currentIndex() >= 0) HelpContext = contexts[Page->currentIndex()];
  });
  // There is no Group yet, so the pages have nothing to show until ShowDefinition makes them
  // visible.
  HidePages();
}

TfmMDMonMain::~TfmMDMonMain() = default;

void TfmMDMonMain::BuildCameraBox(QWidget* box) {
  auto* l = new QHBoxLayout(box);
  // Index 0 is the camera type with serial control, detection and stored positions, and the code
  // asks for it as "evi". Index 1 stands for other cameras. The stored numbers are different:
  // FormShow and StoreCameraInfo translate between index 0 and 1 and the values 1 and 9.
  cbxCameraType = new QComboBox(box);
  cbxCameraType->addItems({"SONY EVI-30", U("その他")});
  l->addWidget(BuddyLabel(U("ｶﾒﾗ種別(&T):"), cbxCameraType, box));
  l->addWidget(cbxCameraType);
  lblComNo = new QLabel(U("ﾎﾟｰﾄ名(&C):"), box);
  l->addWidget(lblComNo);
  cbxComNo = new QComboBox(box);
  SetBuddy(lblComNo, cbxComNo);
  static const char* digits[] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
  // Port n sits at index n - 1. The name is spelled with full-width digits: for 12 the tens digit
  // is digits[1] and the last one digits[2], while numbers below 10 get a single digit.
  for (int i = 1; i <= 16; ++i) {
    QString t = U("ＣＯＭ");
    if (i >= 10) t += U(digits[i / 10]);
    t += U(digits[i % 10]);
    cbxComNo->addItem(t);
  }
  l->addWidget(cbxComNo);
  cbxCapDriver = new QComboBox(box);
  cbxCapDriver->setMinimumWidth(160);
  l->addWidget(BuddyLabel(U("ﾄﾞﾗｲﾊﾞｰ(&D):"), cbxCapDriver, box));
  l->addWidget(cbxCapDriver, 1);
  optPreview = new QRadioButton(U("ﾌﾟﾚﾋﾞｭｰ"), box);
  optOverlay = new QRadioButton(U("ｵｰﾊﾞﾚｲ"), box);
  l->addWidget(optPreview);
  l->addWidget(optOverlay);
  // activated comes only from a choice by the user. Setting the index in FormShow does not trigger
  // it, which is why ApplyServiceState and LoadCommonPage call cbxCameraTypeChange themselves.
  connect(cbxCameraType, &QComboBox::activated, this, [this] { cbxCameraTypeChange(); });
}

void TfmMDMonMain::BuildSchedule(QWidget* box) {
  auto* l = new QVBoxLayout(box);
  auto* days = new QGridLayout;
  for (int i = 0; i < 9; ++i) {
    btnSchDay[i] = new QPushButton(U(kDays[i].caption), box);
    btnSchDay[i]->setObjectName(QString("btnSch") + kDays[i].key);
    btnSchDay[i]->setAutoDefault(false);
    btnSchDay[i]->setFixedWidth(i < 2 ? 44 : 30);
    // The two wide buttons each span two columns of row 0, and the seven weekdays take one column
    // each of row 1. Day 1 lands in row 0, column 2; day 2 lands in row 1, column 0.
    days->addWidget(btnSchDay[i], i < 2 ? 0 : 1, i < 2 ? i * 2 : i - 2, 1, i < 2 ? 2 : 1);
    // i is captured by value because the loop variable is gone by the time a button is clicked.
    connect(btnSchDay[i], &QPushButton::clicked, this, [this, i] { btnSchDayClick(i); });
  }
  l->addLayout(days);
  // One row for each half hour of the day. The cells themselves are created in FormCreate.
  sgdTimeTable = new QTableWidget(48, 1, box);
  sgdTimeTable->verticalHeader()->hide();
  sgdTimeTable->horizontalHeader()->setStretchLastSection(true);
  sgdTimeTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A selection is always one unbroken block, which is what allows the rest of the class to
  // describe it with FirstRow and LastRow alone.
  sgdTimeTable->setSelectionMode(QAbstractItemView::ContiguousSelection);
  sgdTimeTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // setItemDelegate does not take ownership; the delegate is freed through its parent, this
  // window.
  sgdTimeTable->setItemDelegate(new RowDelegate(this));
  sgdTimeTable->setHorizontalHeaderItem(0, new QTableWidgetItem(U("平日")));
  sgdTimeTable->setFixedWidth(150);
  sgdTimeTable->setContextMenuPolicy(Qt::CustomContextMenu);
  l->addWidget(sgdTimeTable, 1);
  pmTimeTable = new QMenu(this);
  mnDelete = pmTimeTable->addAction(U("削除"));
  mnCopy = pmTimeTable->addAction(U("コピー"));
  mnPaste = pmTimeTable->addAction(U("貼り付け"));
  connect(mnDelete, &QAction::triggered, this, &TfmMDMonMain::mnDeleteClick);
  connect(mnCopy, &QAction::triggered, this, &TfmMDMonMain::mnCopyClick);
  connect(mnPaste, &QAction::triggered, this, &TfmMDMonMain::mnPasteClick);
  connect(sgdTimeTable, &QTableWidget::cellClicked, this, [this] { sgdTimeTableClick(); });
  connect(sgdTimeTable, &QTableWidget::cellDoubleClicked, this, [this] { sgdTimeTableDblClick(); });
  // The actions are enabled or disabled first, as popup shows the menu at once and returns without
  // waiting for a choice.
  connect(sgdTimeTable, &QWidget::customContextMenuRequested, this, [this](const QPoint& pt) {
    pmTimeTablePopup();
    pmTimeTable->popup(sgdTimeTable->viewport()->mapToGlobal(pt));
  });
}

void TfmMDMonMain::BuildCommonPage() {
  tabCommon = new QWidget;
  tabCommon->setObjectName("tabCommon");
  Page->addTab(tabCommon, U("全般"));
  auto* l = new QVBoxLayout(tabCommon);
  auto* f = new QFormLayout;
  edtComment = new QLineEdit(tabCommon);
  f->addRow(U("説明(&C):"), edtComment);
  chkMDMon = new QCheckBox(U("MD検出を行う(&M)"), tabCommon);
  f->addRow(chkMDMon);
  auto* types = new QWidget(tabCommon);
  auto* tl = new QHBoxLayout(types);
  tl->setContentsMargins(0, 0, 0, 0);
  chkMonTypeCap = new QCheckBox(U("ｷｬﾌﾟﾁｬｰ"), types);
  chkMonTypeNotify = new QCheckBox(U("通知"), types);
  tl->addWidget(chkMonTypeCap);
  tl->addWidget(chkMonTypeNotify);
  tl->addStretch();
  f->addRow(BuddyLabel(U("監視(&T):"), chkMonTypeCap, tabCommon), types);
  pnlCapCycle = new QWidget(tabCommon);
  auto* cl = new QHBoxLayout(pnlCapCycle);
  cl->setContentsMargins(0, 0, 0, 0);
  udCapCycle = new QSpinBox(pnlCapCycle);
  // The spin box clamps what it is given, so a stored interval outside 1 to 9999 appears as the
  // nearest limit and is saved that way.
  udCapCycle->setRange(1, 9999);
  cl->addWidget(BuddyLabel(U("ｷｬﾌﾟﾁｬｰ待機間隔(&W):"), udCapCycle, pnlCapCycle));
  cl->addWidget(udCapCycle);
  cbxCapCycleType = new QComboBox(pnlCapCycle);
  cbxCapCycleType->addItems({U("秒"), U("分"), U("時間")});
  cl->addWidget(cbxCapCycleType);
  cl->addWidget(new QLabel(U("毎"), pnlCapCycle));
  cl->addStretch();
  f->addRow(pnlCapCycle);
  l->addLayout(f);

  auto* move = new QGroupBox(U("監視位置の移動(&P):"), tabCommon);
  auto* ml = new QGridLayout(move);
  // Radio buttons exclude each other among children of the same parent. This pair belongs to the
  // move box, while the pair for the order of the circuit gets its own container further down, so
  // the two choices do not disturb each other.
  optPosStatic = new QRadioButton(U("監視位置固定"), move);
  optPosCircuit = new QRadioButton(U("監視位置を巡回"), move);
  ml->addWidget(optPosStatic, 0, 0);
  ml->addWidget(optPosCircuit, 1, 0);
  pnlStatic = new QWidget(move);
  auto* sl = new QHBoxLayout(pnlStatic);
  sl->setContentsMargins(0, 0, 0, 0);
  cbxSelCamPos = new QComboBox(pnlStatic);
  cbxSelCamPos->setMinimumWidth(140);
  sl->addWidget(BuddyLabel(U("監視位置(&P):"), cbxSelCamPos, pnlStatic));
  sl->addWidget(cbxSelCamPos);
  sl->addStretch();
  ml->addWidget(pnlStatic, 0, 1);
  pnlCircuit = new QWidget(move);
  auto* rl = new QHBoxLayout(pnlCircuit);
  rl->setContentsMargins(0, 0, 0, 0);
  udCircuitInterval = new QSpinBox(pnlCircuit);
  udCircuitInterval->setRange(1, 100);
  rl->addWidget(BuddyLabel(U("間隔(&I):"), udCircuitInterval, pnlCircuit));
  rl->addWidget(udCircuitInterval);
  cbxIntervalType = new QComboBox(pnlCircuit);
  cbxIntervalType->addItems({U("秒"), U("分"), U("時間")});
  rl->addWidget(cbxIntervalType);
  rl->addWidget(new QLabel(U("毎"), pnlCircuit));
  auto* order = new QWidget(pnlCircuit);
  auto* ol = new QHBoxLayout(order);
  ol->setContentsMargins(0, 0, 0, 0);
  optAutoCircuit = new QRadioButton(U("自動"), order);
  rl->addWidget(BuddyLabel(U("移動(&M):"), optAutoCircuit, pnlCircuit));
  optManualCircuit = new QRadioButton(U("一覧順"), order);
  ol->addWidget(optAutoCircuit);
  ol->addWidget(optManualCircuit);
  rl->addWidget(order);
  ml->addWidget(pnlCircuit, 1, 1);
  l->addWidget(move);

  gbxPosition = new QGroupBox(U("監視位置設定(&M);"), tabCommon);
  auto* pl = new QGridLayout(gbxPosition);
  lvPosList = MakeList(gbxPosition, {U("監視位置名称"), U("内容")}, {120, 236});
  pl->addWidget(BuddyLabel(U("監視位置一覧(&L):"), lvPosList, gbxPosition), 0, 0);
  // The list spans five rows, one for each of the five buttons placed beside it from row 1 on.
  pl->addWidget(lvPosList, 1, 0, 5, 1);
  btnAddPos = new QPushButton(U("追加"), gbxPosition);
  btnDelPos = new QPushButton(U("削除"), gbxPosition);
  btnUpPos = new QPushButton(U("↑"), gbxPosition);
  btnDownPos = new QPushButton(U("↓"), gbxPosition);
  btnDispPos = new QPushButton(U("表示"), gbxPosition);
  int r = 1;
  for (QPushButton* b : {btnAddPos, btnDelPos, btnUpPos, btnDownPos, btnDispPos}) {
    b->setAutoDefault(false);
    pl->addWidget(b, r++, 1);
  }
  l->addWidget(gbxPosition, 1);
  pmPosList = new QMenu(this);
  mnCopyPos = pmPosList->addAction(U("コピー"));
  lvPosList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvPosList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pt) {
    // An item can stay current after its selection is removed, so both conditions are tested
    // before copying is offered.
    mnCopyPos->setEnabled(lvPosList->currentItem() && lvPosList->currentItem()->isSelected());
    pmPosList->popup(lvPosList->viewport()->mapToGlobal(pt));
  });

  // clicked is sent for user actions and not for setChecked. The loading code therefore calls
  // these handlers itself after setting the boxes, or the enabled states would belong to the
  // previous definition.
  connect(chkMDMon, &QCheckBox::clicked, this, &TfmMDMonMain::chkMDMonClick);
  connect(chkMonTypeCap, &QCheckBox::clicked, this, &TfmMDMonMain::chkMonTypeCapClick);
  connect(optPosStatic, &QRadioButton::clicked, this, &TfmMDMonMain::OnPosTypeClick);
  connect(optPosCircuit, &QRadioButton::clicked, this, &TfmMDMonMain::OnPosTypeClick);
  connect(optAutoCircuit, &QRadioButton::clicked, this, &TfmMDMonMain::OnCircuitTypeClick);
  connect(optManualCircuit, &QRadioButton::clicked, this, &TfmMDMonMain::OnCircuitTypeClick);
  connect(lvPosList, &QTreeWidget::itemSelectionChanged, this, &TfmMDMonMain::UpdatePositionButtons);
  connect(lvPosList, &QTreeWidget::itemDoubleClicked, this, [this] { lvPosListDblClick(); });
  connect(btnAddPos, &QPushButton::clicked, this, &TfmMDMonMain::btnAddPosClick);
  connect(btnDelPos, &QPushButton::clicked, this, &TfmMDMonMain::btnDelPosClick);
  connect(btnUpPos, &QPushButton::clicked, this, &TfmMDMonMain::btnUpPosClick);
  connect(btnDownPos, &QPushButton::clicked, this, &TfmMDMonMain::btnDownPosClick);
  connect(btnDispPos, &QPushButton::clicked, this, &TfmMDMonMain::btnDispPosClick);
  connect(mnCopyPos, &QAction::triggered, this, &TfmMDMonMain::mnCopyPosClick);
  // The names are taken from the list each time the list opens.
  struct DropDown : QObject {
    // The filter sees the event before the combo box does, so the names are renewed before the
    // list can open. It returns false so that the combo box still handles the press or key as
    // usual. The window is also the parent of the filter, which keeps w valid for the filter's
    // whole life.
    TfmMDMonMain* w;
    explicit DropDown(TfmMDMonMain* m) : QObject(m), w(m) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonPress || (e->type() == QEvent::KeyPress)) w->cbxSelCamPosDropDown();
      return false;
    }
  };
  cbxSelCamPos->installEventFilter(new DropDown(this));
}

void TfmMDMonMain::BuildTelBellPage() {
  tabTelBell = new QWidget;
  tabTelBell->setObjectName("tabTelBell");
  Page->addTab(tabTelBell, U("電話･ﾎﾟｹﾍﾞﾙ"));
  auto* l = new QVBoxLayout(tabTelBell);
  chkUseTel = new QCheckBox(U("電話に発信(&T):"), tabTelBell);
  l->addWidget(chkUseTel);
  pnlTel = new QWidget(tabTelBell);
  auto* tg = new QGridLayout(pnlTel);
  edtTelNo = new QLineEdit(pnlTel);
  tg->addWidget(BuddyLabel(U("番号(&T):"), edtTelNo, pnlTel), 0, 0);
  tg->addWidget(edtTelNo, 0, 1, 1, 2);
  edtTelMsg = new QLineEdit(pnlTel);
  tg->addWidget(BuddyLabel(U("ﾒｯｾｰｼﾞ(&V):"), edtTelMsg, pnlTel), 1, 0);
  tg->addWidget(edtTelMsg, 1, 1);
  btnTelMsgFile = Browse(pnlTel);
  tg->addWidget(btnTelMsgFile, 1, 2);
  optTelMsgFile = new QRadioButton(U("ﾌｧｲﾙ"), pnlTel);
  optTelMsgStr = new QRadioButton(U("文字"), pnlTel);
  auto* tk = new QHBoxLayout;
  tk->addWidget(optTelMsgFile);
  tk->addWidget(optTelMsgStr);
  tk->addStretch();
  tg->addLayout(tk, 2, 1);
  l->addWidget(pnlTel);
  chkUseBell = new QCheckBox(U("ﾎﾟｹﾍﾞﾙに発信(&B):"), tabTelBell);
  l->addWidget(chkUseBell);
  pnlBell = new QWidget(tabTelBell);
  auto* bg = new QGridLayout(pnlBell);
  edtBellNo = new QLineEdit(pnlBell);
  bg->addWidget(BuddyLabel(U("番号(&B):"), edtBellNo, pnlBell), 0, 0);
  bg->addWidget(edtBellNo, 0, 1, 1, 2);
  cbxBellType = new QComboBox(pnlBell);
  bg->addWidget(BuddyLabel(U("ﾎﾟｹﾍﾞﾙの種類(&C):"), cbxBellType, pnlBell), 1, 0);
  bg->addWidget(cbxBellType, 1, 1, 1, 2);
  edtBellMsg = new QLineEdit(pnlBell);
  bg->addWidget(BuddyLabel(U("ﾒｯｾｰｼﾞ(&M):"), edtBellMsg, pnlBell), 2, 0);
  bg->addWidget(edtBellMsg, 2, 1);
  btnBellMsgFile = Browse(pnlBell);
  bg->addWidget(btnBellMsgFile, 2, 2);
  optBellMsgFile = new QRadioButton(U("ﾌｧｲﾙ"), pnlBell);
  optBellMsgFWord = new QRadioButton(U("文字"), pnlBell);
  optBellMsgCode = new QRadioButton(U("ﾎﾟｹﾍﾞﾙｺｰﾄﾞ"), pnlBell);
  auto* bk = new QHBoxLayout;
  bk->addWidget(optBellMsgFile);
  bk->addWidget(optBellMsgFWord);
  bk->addWidget(optBellMsgCode);
  bk->addStretch();
  bg->addLayout(bk, 3, 1);
  l->addWidget(pnlBell);
  l->addStretch();
  connect(chkUseTel, &QCheckBox::clicked, this, &TfmMDMonMain::chkUseTelClick);
  // toggled, unlike clicked, is also sent when a program changes the button. These handlers thus
  // run during LoadTelBellPage too, on fields that are only partly filled, and the explicit calls
  // there settle the final state. Watching the file button alone is enough for the telephone,
  // since it changes state when the choice moves between the two.
  connect(optTelMsgFile, &QRadioButton::toggled, this, &TfmMDMonMain::chkUseTelClick);
  connect(chkUseBell, &QCheckBox::clicked, this, &TfmMDMonMain::chkUseBellClick);
  for (QRadioButton* r : {optBellMsgFile, optBellMsgFWord, optBellMsgCode})
    connect(r, &QRadioButton::toggled, this, &TfmMDMonMain::chkUseBellClick);
  connect(btnTelMsgFile, &QPushButton::clicked, this, &TfmMDMonMain::btnTelMsgFileClick);
  connect(btnBellMsgFile, &QPushButton::clicked, this, &TfmMDMonMain::btnBellMsgFileClick);
}

void TfmMDMonMain::BuildMailAgentPage() {
  tabMailAgent = new QWidget;
  tabMailAgent->setObjectName("tabMailAgent");
  Page->addTab(tabMailAgent, U("ﾒｰﾙ・ｴｰｼﾞｪﾝﾄ"));
  auto* l = new QVBoxLayout(tabMailAgent);
  chkUseMail = new QCheckBox(U("ﾒｰﾙに発信(&M):"), tabMailAgent);
  l->addWidget(chkUseMail);
  pnlMail = new QWidget(tabMailAgent);
  auto* mg = new QGridLayout(pnlMail);
  lvMailList = MakeList(pnlMail, {U("宛先"), U("ﾌｧｲﾙ"), U("添付")}, {160, 189, 36});
  mg->addWidget(BuddyLabel(U("宛先一覧(&L):"), lvMailList, pnlMail), 0, 0);
  mg->addWidget(lvMailList, 1, 0, 1, 3);
  btnAddMail = new QPushButton(U("追加(&A)..."), pnlMail);
  btnPropMail = new QPushButton(U("ﾌﾟﾛﾊﾟﾃｨ(&P)..."), pnlMail);
  btnDelMail = new QPushButton(U("削除(&D)"), pnlMail);
  mg->addWidget(btnAddMail, 2, 0);
  mg->addWidget(btnPropMail, 2, 1);
  mg->addWidget(btnDelMail, 2, 2);
  l->addWidget(pnlMail, 1);
  chkUseAgent = new QCheckBox(U("ｴｰｼﾞｪﾝﾄに発信(&A):"), tabMailAgent);
  l->addWidget(chkUseAgent);
  pnlAgent = new QWidget(tabMailAgent);
  auto* ag = new QGridLayout(pnlAgent);
  edtAgentAddr = new QLineEdit(pnlAgent);
  ag->addWidget(BuddyLabel(U("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ(&A):"), edtAgentAddr, pnlAgent), 0, 0);
  ag->addWidget(edtAgentAddr, 0, 1, 1, 2);
  edtAgentLine = new QLineEdit(pnlAgent);
  ag->addWidget(BuddyLabel(U("回線番号(&L):"), edtAgentLine, pnlAgent), 1, 0);
  ag->addWidget(edtAgentLine, 1, 1, 1, 2);
  edtAgentFile = new QLineEdit(pnlAgent);
  ag->addWidget(BuddyLabel(U("ﾌｧｲﾙ(&F):"), edtAgentFile, pnlAgent), 2, 0);
  ag->addWidget(edtAgentFile, 2, 1);
  btnAgentFile = Browse(pnlAgent);
  ag->addWidget(btnAgentFile, 2, 2);
  chkAffixAgent = new QCheckBox(U("画像を添付"), pnlAgent);
  ag->addWidget(chkAffixAgent, 3, 1);
  l->addWidget(pnlAgent);
  auto* menu = new QMenu(this);
  QAction* prop = menu->addAction(U("ﾌﾟﾛﾊﾟﾃｨ(&P)"));
  QAction* del = menu->addAction(U("削除(&D)"));
  lvMailList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvMailList, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& pt) { menu->popup(lvMailList->viewport()->mapToGlobal(pt)); });
  // The menu actions stay enabled when the buttons are not. btnPropMailClick tests the selection
  // itself, and btnDelMailClick finds nothing to remove when no row is selected.
  connect(prop, &QAction::triggered, this, &TfmMDMonMain::btnPropMailClick);
  connect(del, &QAction::triggered, this, &TfmMDMonMain::btnDelMailClick);
  connect(chkUseMail, &QCheckBox::clicked, this, &TfmMDMonMain::chkUseMailClick);
  connect(lvMailList, &QTreeWidget::itemSelectionChanged, this, &TfmMDMonMain::UpdateMailButtons);
  connect(lvMailList, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropMailClick(); });
  connect(btnAddMail, &QPushButton::clicked, this, &TfmMDMonMain::btnAddMailClick);
  connect(btnPropMail, &QPushButton::clicked, this, &TfmMDMonMain::btnPropMailClick);
  connect(btnDelMail, &QPushButton::clicked, this, &TfmMDMonMain::btnDelMailClick);
  connect(chkUseAgent, &QCheckBox::clicked, this, &TfmMDMonMain::chkUseAgentClick);
  connect(btnAgentFile, &QPushButton::clicked, this, &TfmMDMonMain::btnAgentFileClick);
}

void TfmMDMonMain::BuildNetPage() {
  tabNet = new QWidget;
  tabNet->setObjectName("tabNet");
  Page->addTab(tabNet, U("連絡網"));
  auto* l = new QVBoxLayout(tabNet);
  chkUseNet = new QCheckBox(U("連絡網に発信(&N):"), tabNet);
  l->addWidget(chkUseNet);
  pnlNet = new QWidget(tabNet);
  auto* g = new QGridLayout(pnlNet);
  int r = 0;
  // Adds one labelled edit field in the next grid row. e is a reference, so the new field ends up
  // in the member that was passed in. Without a button pointer the field widens over the column
  // the browse button would take. r is shared with the widgets placed by hand between the calls,
  // which must advance it too.
  auto row = [&](const char* label, QLineEdit*& e, QPushButton** b) {
    g->addWidget(new QLabel(U(label), pnlNet), r, 0);
    e = new QLineEdit(pnlNet);
    g->addWidget(e, r, 1, 1, b ? 1 : 2);
    if (b) {
      *b = Browse(pnlNet);
      g->addWidget(*b, r, 2);
    }
    ++r;
  };
  row("連絡網ID(&I):", edtNetID, nullptr);
  row("電話ﾒｯｾｰｼﾞ(&V):", edtNetTelMsg, &btnNetTelMsgFile);
  optNetTelMsgFile = new QRadioButton(U("ﾌｧｲﾙ"), pnlNet);
  optNetTelMsgStr = new QRadioButton(U("文字"), pnlNet);
  // The telephone and pager choices each get a container of their own. As direct children of
  // pnlNet the five buttons would form one exclusive group, and choosing a pager kind would clear
  // the telephone kind.
  auto* tk = new QWidget(pnlNet);
  auto* tkl = new QHBoxLayout(tk);
  tkl->setContentsMargins(0, 0, 0, 0);
  optNetTelMsgFile->setParent(tk);
  optNetTelMsgStr->setParent(tk);
  tkl->addWidget(optNetTelMsgFile);
  tkl->addWidget(optNetTelMsgStr);
  tkl->addStretch();
  g->addWidget(tk, r++, 1);
  row("ﾎﾟｹﾍﾞﾙ ﾒｯｾｰｼﾞ(&B):", edtNetBellMsg, &btnNetBellMsgFile);
  auto* bk = new QWidget(pnlNet);
  auto* bkl = new QHBoxLayout(bk);
  bkl->setContentsMargins(0, 0, 0, 0);
  optNetBellMsgFile = new QRadioButton(U("ﾌｧｲﾙ"), bk);
  optNetBellMsgFWord = new QRadioButton(U("文字"), bk);
  optNetBellMsgCode = new QRadioButton(U("ﾎﾟｹﾍﾞﾙｺｰﾄﾞ"), bk);
  bkl->addWidget(optNetBellMsgFile);
  bkl->addWidget(optNetBellMsgFWord);
  bkl->addWidget(optNetBellMsgCode);
  bkl->addStretch();
  g->addWidget(bk, r++, 1);
  row("ﾒｰﾙﾌｧｲﾙ(&M):", edtNetMailFile, &btnNetMailFile);
  row("ｴｰｼﾞｪﾝﾄ送信ﾌｧｲﾙ(&C):", edtNetAgentFile, &btnNetAgentFile);
  chkNetAffixCap = new QCheckBox(U("ﾒｰﾙとｴｰｼﾞｪﾝﾄにｷｬﾌﾟﾁｬｰ画像を添付する"), pnlNet);
  g->addWidget(chkNetAffixCap, r++, 1);
  row("ﾏﾙﾁﾒﾃﾞｨｱ          ﾌｧｲﾙ(&W):", edtNetImgFile, &btnNetImgFile);
  chkNetUseCapImg = new QCheckBox(U("ｷｬﾌﾟﾁｬｰ画像を使用する"), pnlNet);
  g->addWidget(chkNetUseCapImg, r++, 1);
  row("通知ID(&N):", edtNotifyID, nullptr);
  l->addWidget(pnlNet);
  l->addStretch();
  connect(chkUseNet, &QCheckBox::clicked, this, &TfmMDMonMain::chkUseNetClick);
  for (QRadioButton* b : {optNetTelMsgFile, optNetTelMsgStr, optNetBellMsgFile, optNetBellMsgFWord, optNetBellMsgCode})
    connect(b, &QRadioButton::toggled, this, &TfmMDMonMain::chkUseNetClick);
  connect(chkNetUseCapImg, &QCheckBox::clicked, this, &TfmMDMonMain::chkUseNetClick);
  // The second argument selects the file dialog and has to agree with the cases in
  // MessageFileDialog.
  connect(btnNetTelMsgFile, &QPushButton::clicked, this, [this] { btnNetFileClick(edtNetTelMsg, 0); });
  connect(btnNetBellMsgFile, &QPushButton::clicked, this, [this] { btnNetFileClick(edtNetBellMsg, 1); });
  connect(btnNetMailFile, &QPushButton::clicked, this, [this] { btnNetFileClick(edtNetMailFile, 2); });
  connect(btnNetAgentFile, &QPushButton::clicked, this, [this] { btnNetFileClick(edtNetAgentFile, 3); });
  connect(btnNetImgFile, &QPushButton::clicked, this, &TfmMDMonMain::btnNetImgFileClick);
}

void TfmMDMonMain::BuildLampPage() {
  tabLamp = new QWidget;
  tabLamp->setObjectName("tabLamp");
  Page->addTab(tabLamp, U("ﾊﾟﾄﾗﾝﾌﾟ"));
  auto* l = new QVBoxLayout(tabLamp);
  chkUsePLamp = new QCheckBox(U("ﾊﾟﾄﾗﾝﾌﾟに発信(&P):"), tabLamp);
  l->addWidget(chkUsePLamp);
  pnlLamp = new QWidget(tabLamp);
  auto* lg = new QGridLayout(pnlLamp);
  optPLampOn = new QRadioButton(U("点灯する"), pnlLamp);
  lg->addWidget(BuddyLabel(U("動作(&S):"), optPLampOn, pnlLamp), 0, 0);
  optPLampOff = new QRadioButton(U("消灯する"), pnlLamp);
  optPLampOnOff = new QRadioButton(U("点灯と消灯"), pnlLamp);
  lg->addWidget(optPLampOn, 0, 1);
  lg->addWidget(optPLampOff, 0, 2);
  lg->addWidget(optPLampOnOff, 0, 3);
  chkAutoOff = new QCheckBox(U("自動的に消灯する："), pnlLamp);
  lg->addWidget(chkAutoOff, 1, 1);
  edtAutoOffInterval = new QLineEdit(pnlLamp);
  edtAutoOffInterval->setMaximumWidth(60);
  // The limits 1 and 300 appear again in CheckLampPage, because a value can also be typed straight
  // into the edit field. Change them together.
  udAutoOffInterval = new TKorvEditUpDown(edtAutoOffInterval, "udAutoOffInterval", 1, 300);
  auto* ai = new QHBoxLayout;
  ai->addWidget(edtAutoOffInterval);
  ai->addWidget(udAutoOffInterval);
  ai->addWidget(new QLabel(U("秒 点灯後"), pnlLamp));
  lg->addLayout(ai, 1, 2, 1, 2);
  lblPortName = new QLabel(U("ﾎﾟｰﾄ名(&P):"), pnlLamp);
  lg->addWidget(lblPortName, 2, 0);
  cbxPortName = new QComboBox(pnlLamp);
  SetBuddy(lblPortName, cbxPortName);
  lg->addWidget(cbxPortName, 2, 1);
  cbxChannelNo = new QComboBox(pnlLamp);
  // The entry for "not set" takes index 0, so the index of every later entry is the channel number
  // itself and can be stored unchanged.
  cbxChannelNo->addItem(U("設定しない"));
  lg->addWidget(BuddyLabel(U("ﾁｬﾝﾈﾙ番号(&C):"), cbxChannelNo, pnlLamp), 2, 2);
  static const char* zen[] = {"１", "２", "３", "４", "５", "６", "７", "８"};
  for (const char* z : zen) cbxChannelNo->addItem(U("チャンネル") + U(z));
  lg->addWidget(cbxChannelNo, 2, 3);
  btnRelayType = new QPushButton(U("ﾘﾚｰ種別"), pnlLamp);
  lg->addWidget(btnRelayType, 3, 3);
  l->addWidget(pnlLamp);
  auto* relayRow = new QHBoxLayout;
  chkRelayAll = new QCheckBox(U("全て"), tabLamp);
  relayRow->addWidget(BuddyLabel(U("ﾘﾚｰ番号(&R):"), chkRelayAll, tabLamp));
  relayRow->addWidget(chkRelayAll);
  relayRow->addStretch();
  l->addLayout(relayRow);
  pnlRelay = new QWidget(tabLamp);
  auto* rg = new QGridLayout(pnlRelay);
  // chkRelay[i] stands for relay i + 1, laid out in two rows of eight. Index 9 is labelled 10 and
  // sits in row 1, column 1.
  for (int i = 0; i < 16; ++i) {
    chkRelay[i] = new QCheckBox(QString::number(i + 1), pnlRelay);
    rg->addWidget(chkRelay[i], i / 8, i % 8);
  }
  l->addWidget(pnlRelay);
  chkPLampRemote = new QCheckBox(U("ﾘﾓｰﾄで使用(&N):"), tabLamp);
  l->addWidget(chkPLampRemote);
  pnlRemote = new QWidget(tabLamp);
  auto* mg = new QGridLayout(pnlRemote);
  edtPLRemoteAddr = new QLineEdit(pnlRemote);
  mg->addWidget(BuddyLabel(U("場所(&A):"), edtPLRemoteAddr, pnlRemote), 0, 0);
  mg->addWidget(edtPLRemoteAddr, 0, 1, 1, 3);
  optPLRemoteNet = new QRadioButton(U("ﾈｯﾄﾜｰｸ"), pnlRemote);
  optPLRemoteLine = new QRadioButton(U("電話回線"), pnlRemote);
  optPLRemoteConv = new QRadioButton(U("ｺﾝﾊﾞｰﾀ"), pnlRemote);
  mg->addWidget(optPLRemoteNet, 1, 1);
  mg->addWidget(optPLRemoteLine, 1, 2);
  mg->addWidget(optPLRemoteConv, 1, 3);
  lblPLRemotePass = new QLabel(U("ﾊﾟｽﾜｰﾄﾞ(&P):"), pnlRemote);
  mg->addWidget(lblPLRemotePass, 2, 0);
  edtPLRemotePass = new QLineEdit(pnlRemote);
  edtPLRemotePass->setEchoMode(QLineEdit::Password);
  SetBuddy(lblPLRemotePass, edtPLRemotePass);
  mg->addWidget(edtPLRemotePass, 2, 1, 1, 3);
  l->addWidget(pnlRemote);
  l->addStretch();
  connect(chkUsePLamp, &QCheckBox::clicked, this, &TfmMDMonMain::chkUsePLampClick);
  for (QRadioButton* r : {optPLampOn, optPLampOff, optPLampOnOff})
    connect(r, &QRadioButton::clicked, this, &TfmMDMonMain::OnPLampSwitchClick);
  connect(chkRelayAll, &QCheckBox::clicked, this, &TfmMDMonMain::chkRelayAllClick);
  connect(btnRelayType, &QPushButton::clicked, this, &TfmMDMonMain::btnRelayTypeClick);
  connect(chkPLampRemote, &QCheckBox::clicked, this, &TfmMDMonMain::chkPLampRemoteClick);
  for (QRadioButton* r : {optPLRemoteNet, optPLRemoteLine, optPLRemoteConv})
    connect(r, &QRadioButton::clicked, this, &TfmMDMonMain::OnPLampRemoteTypeClick);
}

void TfmMDMonMain::BuildOtherPage() {
  tabOther = new QWidget;
  tabOther->setObjectName("tabOther");
  Page->addTab(tabOther, U("その他"));
  auto* l = new QVBoxLayout(tabOther);
  chkUseFax = new QCheckBox(U("FAXに送信(&F):"), tabOther);
  l->addWidget(chkUseFax);
  pnlFax = new QWidget(tabOther);
  auto* fl = new QHBoxLayout(pnlFax);
  edtFaxNo = new QLineEdit(pnlFax);
  fl->addWidget(BuddyLabel(U("FAX番号(&N):"), edtFaxNo, pnlFax));
  fl->addWidget(edtFaxNo);
  l->addWidget(pnlFax);
  chkUseExCmd = new QCheckBox(U("ｺﾏﾝﾄﾞを実行(&C):"), tabOther);
  l->addWidget(chkUseExCmd);
  pnlCmd = new QWidget(tabOther);
  auto* cg = new QGridLayout(pnlCmd);
  cg->addWidget(new QLabel(U("ｺﾏﾝﾄﾞ一覧:"), pnlCmd), 0, 0);
  // A command needs no item type of its own: the text in column 0 is the whole value, and
  // StoreOtherPage reads it back from there.
  lvCmdList = MakeList(pnlCmd, {U("実行ｺﾏﾝﾄﾞ")}, {300});
  lvCmdList->setMaximumHeight(90);
  cg->addWidget(lvCmdList, 1, 0, 3, 1);
  btnCmdProp = new QPushButton(U("ﾌﾟﾛﾊﾟﾃｨ"), pnlCmd);
  btnCmdAdd = new QPushButton(U("追加"), pnlCmd);
  btnCmdDel = new QPushButton(U("削除"), pnlCmd);
  cg->addWidget(btnCmdProp, 1, 1);
  cg->addWidget(btnCmdAdd, 2, 1);
  cg->addWidget(btnCmdDel, 3, 1);
  l->addWidget(pnlCmd);
  chkUseWeb = new QCheckBox(U("ﾌﾞﾗｳｻﾞに通知(&W):"), tabOther);
  l->addWidget(chkUseWeb);
  pnlWeb = new QWidget(tabOther);
  auto* wg = new QGridLayout(pnlWeb);
  edtWebFile = new QLineEdit(pnlWeb);
  wg->addWidget(BuddyLabel(U("ﾒｯｾｰｼﾞ(&F):"), edtWebFile, pnlWeb), 0, 0);
  wg->addWidget(edtWebFile, 0, 1);
  btnWebFile = Browse(pnlWeb);
  wg->addWidget(btnWebFile, 0, 2);
  auto* mm = new QGroupBox(U("ﾏﾙﾁﾒﾃﾞｨｱ情報(&M):"), pnlWeb);
  auto* mml = new QGridLayout(mm);
  chkImgUseCap = new QCheckBox(U("ｷｬﾌﾟﾁｬｰ画像を使用する(&C)"), mm);
  mml->addWidget(chkImgUseCap, 0, 0, 1, 3);
  lblWebLocate = new QLabel(U("ﾏﾙﾁﾒﾃﾞｨｱ情報の場所(&L):"), mm);
  mml->addWidget(lblWebLocate, 1, 0);
  // Location and kind are two independent choices, so each pair of radio buttons has its own
  // parent widget and with it its own exclusive group.
  pnlWebLocate = new QWidget(mm);
  auto* wl = new QHBoxLayout(pnlWebLocate);
  wl->setContentsMargins(0, 0, 0, 0);
  optWebImgLocal = new QRadioButton(U("ﾛｰｶﾙ"), pnlWebLocate);
  SetBuddy(lblWebLocate, optWebImgLocal);
  optWebImgServer = new QRadioButton(U("WEBｻｰﾊﾞ"), pnlWebLocate);
  wl->addWidget(optWebImgLocal);
  wl->addWidget(optWebImgServer);
  mml->addWidget(pnlWebLocate, 1, 1, 1, 2);
  lblWebType = new QLabel(U("ﾏﾙﾁﾒﾃﾞｨｱ情報の種別(&T):"), mm);
  mml->addWidget(lblWebType, 2, 0);
  pnlWebType = new QWidget(mm);
  auto* wt = new QHBoxLayout(pnlWebType);
  wt->setContentsMargins(0, 0, 0, 0);
  optWebImgStr = new QRadioButton(U("文字"), pnlWebType);
  SetBuddy(lblWebType, optWebImgStr);
  optWebImgFile = new QRadioButton(U("ﾌｧｲﾙ"), pnlWebType);
  wt->addWidget(optWebImgStr);
  wt->addWidget(optWebImgFile);
  mml->addWidget(pnlWebType, 2, 1, 1, 2);
  lblWebImgFile = new QLabel(U("ﾏﾙﾁﾒﾃﾞｨｱ情報(&I):"), mm);
  mml->addWidget(lblWebImgFile, 3, 0);
  edtWebImgFile = new QLineEdit(mm);
  SetBuddy(lblWebImgFile, edtWebImgFile);
  mml->addWidget(edtWebImgFile, 3, 1);
  btnWebImgFile = Browse(mm);
  mml->addWidget(btnWebImgFile, 3, 2);
  wg->addWidget(mm, 1, 0, 1, 3);
  l->addWidget(pnlWeb);
  l->addStretch();
  auto* menu = new QMenu(this);
  QAction* prop = menu->addAction(U("ﾌﾟﾛﾊﾟﾃｨ"));
  QAction* add = menu->addAction(U("追加"));
  QAction* del = menu->addAction(U("削除"));
  lvCmdList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvCmdList, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& pt) { menu->popup(lvCmdList->viewport()->mapToGlobal(pt)); });
  connect(prop, &QAction::triggered, this, &TfmMDMonMain::btnCmdPropClick);
  connect(add, &QAction::triggered, this, &TfmMDMonMain::btnCmdAddClick);
  connect(del, &QAction::triggered, this, &TfmMDMonMain::btnCmdDelClick);
  connect(chkUseFax, &QCheckBox::clicked, this, &TfmMDMonMain::chkUseFaxClick);
  connect(chkUseExCmd, &QCheckBox::clicked, this, &TfmMDMonMain::chkUseExCmdClick);
  connect(lvCmdList, &QTreeWidget::itemSelectionChanged, this, &TfmMDMonMain::UpdateCommandButtons);
  connect(lvCmdList, &QTreeWidget::itemDoubleClicked, this, [this] { btnCmdPropClick(); });
  connect(btnCmdProp, &QPushButton::clicked, this, &TfmMDMonMain::btnCmdPropClick);
  connect(btnCmdAdd, &QPushButton::clicked, this, &TfmMDMonMain::btnCmdAddClick);
  connect(btnCmdDel, &QPushButton::clicked, this, &TfmMDMonMain::btnCmdDelClick);
  connect(chkUseWeb, &QCheckBox::clicked, this, &TfmMDMonMain::chkUseWebClick);
  connect(chkImgUseCap, &QCheckBox::clicked, this, &TfmMDMonMain::chkImgUseCapClick);
  for (QRadioButton* r : {optWebImgLocal, optWebImgServer, optWebImgStr, optWebImgFile})
    connect(r, &QRadioButton::clicked, this, &TfmMDMonMain::OnWebImgClick);
  connect(btnWebFile, &QPushButton::clicked, this, &TfmMDMonMain::btnWebFileClick);
  connect(btnWebImgFile, &QPushButton::clicked, this, &TfmMDMonMain::btnWebImgFileClick);
}

// ---------------------------------------------------------------------------
// Start, camera information, service

std::string TfmMDMonMain::FilePath() const { return InstallPath + "/lib/mdetect/MDMonDat_1.dat"; }

bool TfmMDMonMain::FormCreate() {
  // The cells are made once and their text never changes; switching the day only changes the
  // entries behind them and the heading. The delegate draws this text.
  for (int r = 1; r <= 48; ++r) sgdTimeTable->setItem(r - 1, 0, new QTableWidgetItem(RowLabel(r)));
  try {
    TKorvRegDat reg;
    reg.Load();
    // FilePath() is built from InstallPath, so this has to succeed before SchList is created
    // below.
    InstallPath = TKorvRegDat::GetInstallDir();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    exitCode_ = 1;
    return false;
  }
  BellList = std::make_unique<TKorvOptionBellList>();
  try {
    BellList->Load();
  } catch (const std::exception& e) {
    // The pager list of this program reads with the older wording.
    std::string text = e.what();
    const std::string from = "SMS設定の読み込みに失敗しました\n詳細: ";
    // Only a message that begins with the exact known opening is reworded, and the details after
    // it are kept. Any other text is shown as it came.
    if (text.compare(0, from.size(), from) == 0) text = "ポケベル設定の読み込みに失敗しました\n詳細: " + text.substr(from.size());
    ShowErrorMessage(Q(text));
    exitCode_ = 1;
    return false;
  }
  // The schedule list is bound to the file path at this point, and FormShow and every handler that
  // follows work on this one object.
  SchList = std::make_unique<TKorvMDMonSchList>(FilePath());
  try {
    SchList->Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    exitCode_ = 1;
    return false;
  }
  return true;
}

bool TfmMDMonMain::FormShow() {
  Page->setCurrentIndex(0);
  // Port 3 selects index 2. A number outside 1 to 16 selects nothing, and StoreCameraInfo turns
  // that back into -1 + 1 = 0, which is again outside the range on the next start.
  cbxComNo->setCurrentIndex(SchList->SerialPortNo >= 1 && SchList->SerialPortNo <= 16 ? SchList->SerialPortNo - 1 : -1);
  // 1 selects the controllable camera and 9 the other kind. Any other number leaves the box
  // without a choice, which cbxCameraTypeChange treats like the other kind.
  cbxCameraType->setCurrentIndex(SchList->CameraType == 1 ? 0 : SchList->CameraType == 9 ? 1 : -1);
  (SchList->OptOverlay ? optOverlay : optPreview)->setChecked(true);
  Drivers = EnumerateCaptureDrivers();
  cbxCapDriver->clear();
  // The combo box is filled in the order of Drivers, so an index in one is valid in the other.
  // StoreCameraInfo, EditPosition and btnDispPosClick rely on this.
  for (const auto& d : Drivers) cbxCapDriver->addItem(DriverItemText(d));
  if (Drivers.empty()) {
    ShowErrorMessage(U("キャプチャードライバーが見つかりません"));
    exitCode_ = 1;
    return false;
  }
  const int found = FindCaptureDriver(Drivers, SchList->CapDriverName, SchList->CapDriverVersion);
  // If the stored driver is no longer present, the first one found is taken. The list is not empty
  // here because of the return above.
  cbxCapDriver->setCurrentIndex(found < 0 ? 0 : found);
  // The service state must be known before a day is opened: filling the general page consults
  // State to decide whether the position buttons and btnSet may be used.
  RefreshServiceState();
  btnSchDayClick(0);
  return true;
}

void TfmMDMonMain::RefreshServiceState() {
  // Once a query has failed, the service is not asked again, so the warning appears one time only
  // and both service buttons stay disabled.
  if (State == ServiceState::Unavailable) return;
  KorvServiceStatus ss{};
  uint32_t err = 0;
  if (Control.GetStatus(&ss, &err)) {
    // States in transition count as their goal: stop pending as stopped, start pending as running.
    // A state outside these four leaves State as it was.
    if (ss.dwCurrentState == KORV_SERVICE_STOPPED || ss.dwCurrentState == KORV_SERVICE_STOP_PENDING)
      State = ServiceState::Stopped;
    else if (ss.dwCurrentState == KORV_SERVICE_START_PENDING || ss.dwCurrentState == KORV_SERVICE_RUNNING)
      State = ServiceState::Running;
  } else {
    ShowWarningMessage(U("カメラ映像監視サービスの状態取得に失敗しました。\n詳細 : %1").arg(ServiceErrorText(err)));
    State = ServiceState::Unavailable;
  }
  ApplyServiceState();
}

// Definitions can be changed only while the service is stopped. The loop enables the four widgets
// without regard to the camera type or the list, so cbxCameraTypeChange runs afterwards and
// narrows that down again.
void TfmMDMonMain::ApplyServiceState() {
  const bool stopped = State == ServiceState::Stopped;
  btnStartMon->setEnabled(stopped);
  btnStopMon->setEnabled(State == ServiceState::Running);
  for (QWidget* w : std::initializer_list<QWidget*>{btnDispPos, btnAddPos, lvPosList, btnSet}) w->setEnabled(stopped);
  if (stopped) cbxCameraTypeChange();
}

void TfmMDMonMain::btnStartMonClick() {
  if (!ShowConfirmMessage(U("カメラ映像監視サービスを起動しますか?"))) return;
  {
    TfmMDSStart dlg(this, Control);
    dlg.Execute();
  }
  // The dialog has ended with its block, and the state now comes from the service itself. A start
  // that failed or was given up therefore shows the true state. btnStopMonClick works the same
  // way.
  RefreshServiceState();
}

void TfmMDMonMain::btnStopMonClick() {
  if (!ShowConfirmMessage(U("カメラ映像監視サービスを終了しますか?"))) return;
  {
    TfmMDSStop dlg(this, Control);
    dlg.Execute();
  }
  RefreshServiceState();
}

// Control returns to the caller after this, since EndProgram need not stop the process on the
// spot.
void TfmMDMonMain::Fatal(const QString& text) {
  ShowErrorMessage(text);
  exitCode_ = 1;
  EndProgram(1);
}

// Everything one action changes reaches the file in one write: the
// definition, its day and the common section, or none of them.
bool TfmMDMonMain::SaveBatch(const std::function<void()>& body, bool fatal) {
  // The folder is made first so that the file can be created on a fresh installation.
  korv::files::MakeFolder(std::filesystem::path(FilePath()).parent_path());
  try {
    // Declared before ini and so destroyed after it: the turn is held through the whole change,
    // including the final write, on the normal path and when something throws.
    TKorvStoreTurn turn(kMDMonRecord);
    TKorvMemIniFile ini(FilePath());
    ini.BeginUpdate();
    // An exception from body skips UpdateFile and goes to the handler, so body can stop the whole
    // batch simply by throwing. Anything it has already changed in memory stays changed, and
    // dealing with that is left to the caller.
    body();
    ini.UpdateFile();
    return true;
  } catch (const std::exception& e) {
    // A fatal failure ends the program. Otherwise the message is shown and the false result leaves
    // the next step to the caller.
    if (fatal) Fatal(Q(e.what()));
    else ShowErrorMessage(Q(e.what()));
    return false;
  }
}

void TfmMDMonMain::StoreCameraInfo() {
  SchList->SerialPortNo = cbxComNo->currentIndex() + 1;
  // Everything except index 0 is stored as 9, including a box without a choice.
  SchList->CameraType = cbxCameraType->currentIndex() == 0 ? 1 : 9;
  // Without a valid choice the driver name and version already in SchList are kept.
  if (cbxCapDriver->currentIndex() >= 0 && cbxCapDriver->currentIndex() < static_cast<int>(Drivers.size())) {
    SchList->CapDriverName = Drivers[cbxCapDriver->currentIndex()].name;
    SchList->CapDriverVersion = Drivers[cbxCapDriver->currentIndex()].version;
  }
  SchList->OptOverlay = optOverlay->isChecked();
  // btnSetClick calls this within SaveBatch, so the camera settings are written together with the
  // definition or not at all.
  SchList->SaveCommonSettings();
}

bool TfmMDMonMain::IsSectionUsed(const std::string& section) const {
  // A definition may be shared by many half hours on several days, so a single match anywhere in
  // the schedule is enough to keep its section.
  for (const auto& d : *SchList)
    for (const auto& t : *d)
      if (t->SectionName == section) return true;
  return false;
}

void TfmMDMonMain::RemoveUnusedSections() {
  // Deleting half hours removes only their references; the definitions themselves are collected
  // here when the window closes. The common section and all sections whose names start with "SCH-"
  // are kept regardless of references. The names are read into a separate list first, so erasing
  // does not disturb the loop.
  SaveBatch(
      [&] {
        TKorvMemIniFile ini(FilePath());
        std::vector<std::string> sections;
        ini.ReadSections(sections);
        for (const auto& s : sections)
          if (s != kMDMonCommonSection && s.compare(0, 4, "SCH-") != 0 && !IsSectionUsed(s)) ini.EraseSection(s);
      },
      false);
}

void TfmMDMonMain::btnCloseClick() {
  // The cleanup has to run before the end is requested. Its failure is not fatal: the message is
  // shown and closing goes on.
  RemoveUnusedSections();
  EndProgram(0);
  close();
}

// ---------------------------------------------------------------------------
// The grid

void TfmMDMonMain::HidePages() {
  Page->setVisible(false);
  pnlButtons->setVisible(false);
}

// Takes rows counted from 1 and converts them for the table. NoUpdate moves the current cell
// without touching the selection, which is then set as one range; otherwise the current cell would
// bring its own selection along. FirstRow and LastRow are renewed at the same time so that they
// match what is seen.
void TfmMDMonMain::SelectRows(int first, int last) {
  sgdTimeTable->clearSelection();
  sgdTimeTable->setCurrentCell(first - 1, 0, QItemSelectionModel::NoUpdate);
  sgdTimeTable->setRangeSelected(QTableWidgetSelectionRange(first - 1, 0, last - 1, 0), true);
  FirstRow = first;
  LastRow = last;
}

namespace {
// Returns the outer limits of the selection as rows counted from 1. Table rows 4 to 6 give first 5
// and last 7.
void SelectedRange(QTableWidget* t, int& first, int& last) {
  const auto ranges = t->selectedRanges();
  if (ranges.isEmpty()) {
    // With no selection the current row is used. If there is no current row either, currentRow()
    // is -1, the sum is 0 and max raises it to row 1, so the result can always index rows_.
    first = last = std::max(1, t->currentRow() + 1);
    return;
  }
  // 49 and 0 lie just outside the valid rows, so the first range replaces both.
  first = 49;
  last = 0;
  for (const auto& r : ranges) {
    first = std::min(first, r.topRow() + 1);
    last = std::max(last, r.bottomRow() + 1);
  }
}
}  // namespace

// Switches the window to another day. The button of the day being shown is disabled, which also
// marks it.
void TfmMDMonMain::btnSchDayClick(int day) {
  dayIndex_ = day;
  sgdTimeTable->horizontalHeaderItem(0)->setText(U(kDays[day].header));
  for (int i = 0; i < 9; ++i) btnSchDay[i]->setEnabled(i != day);
  // Day is a plain pointer to an object owned either by SchList or by NewDay. A day missing from
  // the schedule gets a temporary object here, which joins SchList only after its first successful
  // save. Looking at an empty day therefore leaves the schedule unchanged.
  Day = SchList->FindDay(kDays[day].key);
  NewDay.reset();
  if (!Day) {
    NewDay = std::make_unique<TKorvMDMonSchDay>();
    NewDay->DayKey = kDays[day].key;
    Day = NewDay.get();
  }
  // rows_ is a cache of pointers to entries of Day, indexed from 1, with null for a free half
  // hour. It must be rebuilt whenever Day changes, and the delegate reads it for the colours.
  for (int r = 1; r <= 48; ++r) rows_[r] = Day->FindTime(S(RowLabel(r)));
  sgdTimeTable->viewport()->update();
  SelectRows(1, 1);
  // Opening row 1 as by a double click loads its definition, if it has one, so the pages match the
  // new day at once.
  sgdTimeTableDblClick();
}

// A single click starts an empty definition for the selected rows, even when they have one
// already. Loading the existing definition takes a double click.
void TfmMDMonMain::sgdTimeTableClick() {
  SelectedRange(sgdTimeTable, FirstRow, LastRow);
  Group = std::make_unique<TKorvMDMonGroup>(FilePath());
  ShowDefinition();
}

// Opens the definition behind one row. For a selection of several rows entry stays null and an
// empty definition is shown for the whole block.
void TfmMDMonMain::sgdTimeTableDblClick() {
  SelectedRange(sgdTimeTable, FirstRow, LastRow);
  TKorvMDMonSchTime* entry = nullptr;
  if (FirstRow == LastRow && rows_[FirstRow]) {
    entry = rows_[FirstRow];
    // The selection grows over neighbouring rows that name the same section, so a later save
    // treats them as one block. If rows 5 to 8 share a section and row 6 is clicked, first runs
    // down to 5 and last up to 8. The limits 1 and 48 are tested before the neighbour is read,
    // which keeps the index inside the day.
    int first = FirstRow, last = LastRow;
    while (first > 1 && rows_[first - 1] && rows_[first - 1]->SectionName == entry->SectionName) --first;
    while (last < 48 && rows_[last + 1] && rows_[last + 1]->SectionName == entry->SectionName) ++last;
    SelectRows(first, last);
  }
  Group = std::make_unique<TKorvMDMonGroup>(FilePath());
  // An entry with a blank section name has nothing to load and is shown as a new definition.
  if (entry && !Trim(entry->SectionName).empty()) {
    try {
      Group->Load(entry->SectionName);
    } catch (const std::exception& e) {
      ShowErrorMessage(U("監視グループの読み込みに失敗しました. 詳細:\n") + Q(e.what()));
      return;
    }
  }
  ShowDefinition();
}

// Copies Group into all six pages, visible or not, because btnSetClick later stores all six. Group
// must be set before the call.
void TfmMDMonMain::ShowDefinition() {
  try {
    LoadCommonPage();
    LoadTelBellPage();
    LoadMailAgentPage();
    LoadNetPage();
    LoadLampPage();  // the lamp password goes through the cipher library
    LoadOtherPage();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
  }
  // The jump to the first page must not start a check. The page being left already holds the
  // values just loaded, and a complaint about them would hold the user on it.
  bypassCheck_ = true;
  Page->setCurrentIndex(0);
  bypassCheck_ = false;
  Page->setVisible(true);
  pnlButtons->setVisible(true);
  // Each loading method sets the help number of its own page, so the last one would remain. The
  // tab signal does not correct this if index 0 was current already, as no change is reported
  // then.
  HelpContext = 587;
}

// True means the page may be left. The general page has no test of its own. Without a Group
// nothing is being edited, so there is nothing to refuse.
bool TfmMDMonMain::CheckPage(QWidget* page) {
  if (bypassCheck_ || !Group) return true;
  if (page == tabTelBell) return CheckTelBellPage();
  if (page == tabMailAgent) return CheckMailAgentPage();
  if (page == tabNet) return CheckNetPage();
  if (page == tabLamp) return CheckLampPage();
  if (page == tabOther) return CheckOtherPage();
  return true;
}

// Testing the visible page is enough before saving, because every other page was tested when the
// user left it.
bool TfmMDMonMain::CheckActivePage() { return CheckPage(Page->currentWidget()); }

// Makes every row from FirstRow to LastRow refer to the group, reusing existing entries and adding
// missing ones. It must run after Group->Save(), which may give the group a new section name.
void TfmMDMonMain::LinkRows(TKorvMDMonGroup& g) {
  for (int r = FirstRow; r <= LastRow; ++r) {
    TKorvMDMonSchTime* e = rows_[r];
    if (!e) {
      std::string key = S(RowLabel(r));
      // The entry key is the row label without its colon: "09:30" loses the character at index 2
      // and becomes "0930".
      key.erase(2, 1);
      e = Day->Add(std::make_unique<TKorvMDMonSchTime>(key));
      rows_[r] = e;
    }
    e->SectionName = g.SectionName;
    // The kind and the detection flag are copied into the entry so that the grid can be coloured
    // without loading each definition.
    e->MonType = static_cast<int16_t>(g.MDMonType);
    e->Detect = g.UseMDMonitor;
  }
}

// Saves in three steps: test the visible page, copy the pages into Group, and write Group, the day
// and the camera settings in one batch.
void TfmMDMonMain::btnSetClick() {
  if (!Group || !btnSet->isEnabled()) return;
  TKorvWaitCursor wait;
  if (!CheckActivePage()) return;
  // Up to this point and through these calls only memory changes. If one of them throws, for
  // example while the password is encoded, the method returns before the file is touched.
  try {
    StoreCommonPage();
    StoreTelBellPage();
    StoreMailAgentPage();
    StoreNetPage();
    StoreLampPage();
    StoreOtherPage();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return;
  }
  // Saving may rename the group, so the old name is kept for the case that the batch fails.
  const std::string oldSection = Group->SectionName;
  // Tells how far the batch came. If Group->Save() itself failed, the rows are untouched and the
  // user can try again. If a later step failed, LinkRows may already have changed entries in
  // memory that the file does not have, and the program ends instead of going on with both out of
  // step.
  bool saved = false;
  const bool ok = SaveBatch(
      [&] {
        Group->Save();
        saved = true;
        // The order is fixed: the group needs its section name before the rows can refer to it,
        // and the day can be saved only when its rows are linked.
        LinkRows(*Group);
        Day->Save(FilePath());
        StoreCameraInfo();
      },
      false);
  if (!ok) {
    // Nothing reached the file: the definition keeps its old name.
    Group->SectionName = oldSection;
    if (saved) {
      exitCode_ = 1;
      EndProgram(1);
    }
    return;
  }
  if (NewDay) {
    // Moving the unique_ptr hands over ownership without moving the object, so Day and the
    // pointers in rows_ remain usable. NewDay is null afterwards, which stops a second save from
    // adding the day twice.
    SchList->Add(std::move(NewDay));
  }
  sgdTimeTable->viewport()->update();
}

void TfmMDMonMain::btnCancelClick() {
  // Entries not yet saved are dropped with the group. With Group null, CheckPage lets every page
  // go and btnSetClick and mnCopyClick do nothing.
  Group.reset();
  HidePages();
}

void TfmMDMonMain::pmTimeTablePopup() {
  // Deleting needs at least one entry in the block, copying needs an open definition that has a
  // section name, and pasting needs something copied before.
  SelectedRange(sgdTimeTable, FirstRow, LastRow);
  bool any = false;
  for (int r = FirstRow; r <= LastRow; ++r) any = any || rows_[r] != nullptr;
  mnDelete->setEnabled(any);
  mnCopy->setEnabled(Group && !Group->SectionName.empty());
  mnPaste->setEnabled(CopyGroup != nullptr);
}

void TfmMDMonMain::mnDeleteClick() {
  SelectedRange(sgdTimeTable, FirstRow, LastRow);
  for (int r = FirstRow; r <= LastRow; ++r) {
    // The key is taken from the entry before the entry is removed, and the cached pointer is
    // cleared straight after so that the delegate cannot reach a removed entry.
    if (rows_[r]) Day->DeleteTime(rows_[r]->TimeKey);
    rows_[r] = nullptr;
  }
  // The entries are already gone from memory, so a failed write would leave the window and the
  // file apart. This save is therefore fatal, unlike the others.
  SaveBatch([&] { Day->Save(FilePath()); }, true);
  sgdTimeTable->viewport()->update();
  HidePages();
}

void TfmMDMonMain::mnCopyClick() {
  if (!Group) return;
  // The copy is a separate object, so it survives opening another row or another day and can be
  // pasted there. It is taken from Group, so input on the pages that has not been stored is not
  // part of it.
  CopyGroup = std::make_unique<TKorvMDMonGroup>(FilePath());
  CopyGroup->Assign(*Group);
}

void TfmMDMonMain::mnPasteClick() {
  if (!CopyGroup) return;
  TKorvWaitCursor wait;
  SelectedRange(sgdTimeTable, FirstRow, LastRow);
  bool any = false;
  for (int r = FirstRow; r <= LastRow; ++r) any = any || rows_[r] != nullptr;
  // The question comes before Group is replaced, so answering no leaves the open definition as it
  // was.
  if (any && !ShowConfirmMessage(U("既に監視定義が登録されています。\n上書きしますか?"), false)) return;
  // Pasting works on a new group filled from the copy. CopyGroup itself is not altered and can be
  // pasted again.
  Group = std::make_unique<TKorvMDMonGroup>(FilePath());
  Group->Assign(*CopyGroup);
  bool saved = false;
  const bool ok = SaveBatch(
      [&] {
        // The sequence is the same as in btnSetClick, but without the camera settings, which
        // pasting does not touch.
        Group->Save();
        saved = true;
        LinkRows(*Group);
        Day->Save(FilePath());
      },
      false);
  if (!ok) {
    // The pasted group did not reach the file, so it must not carry a section name; an empty name
    // also keeps the copy action disabled for it.
    Group->SectionName.clear();
    if (saved) {
      exitCode_ = 1;
      EndProgram(1);
    }
    return;
  }
  if (NewDay) SchList->Add(std::move(NewDay));
  sgdTimeTable->viewport()->update();
  ShowDefinition();
}

// ---------------------------------------------------------------------------
// General page

void TfmMDMonMain::LoadCommonPage() {
  TKorvMDMonGroup& g = *Group;
  edtComment->setText(Q(g.Comment));
  chkMDMon->setChecked(g.UseMDMonitor);
  // The kind is a sum of 1 for capture and 2 for notification, so 3 checks both boxes and 0
  // neither.
  chkMonTypeCap->setChecked(g.MDMonType == 1 || g.MDMonType == 3);
  chkMonTypeNotify->setChecked(g.MDMonType == 2 || g.MDMonType == 3);
  udCapCycle->setValue(g.CaptureWaitCycle);
  // The unit of the capture interval is stored from 1 and that of the circuit interval, below,
  // from 0. Minutes are thus 2 here and 1 there.
  cbxCapCycleType->setCurrentIndex(g.CaptureWaitCycleType - 1);
  chkMonTypeCapClick();
  if (g.CameraMove == 0) optPosStatic->setChecked(true);
  else if (g.CameraMove == 1) optPosCircuit->setChecked(true);
  udCircuitInterval->setValue(g.CircuitIntervalTime);
  cbxIntervalType->setCurrentIndex(g.CircuitIntervalType);
  if (g.CircuitType == 1) optAutoCircuit->setChecked(true);
  else if (g.CircuitType == 2) optManualCircuit->setChecked(true);
  lvPosList->clear();
  for (int i = 0; i < g.Count(); ++i) {
    auto* it = new PosItem;
    // Each item gets its own copy, so editing, moving or deleting in the list leaves the group
    // alone until StoreCommonPage.
    it->pos.Assign(*g.Get(i));
    it->setText(0, Q(it->pos.Name));
    it->setText(1, Q(it->pos.Comment));
    lvPosList->addTopLevelItem(it);
  }
  cbxSelCamPos->clear();
  int sel = -1;
  for (int i = 0; i < g.Count(); ++i) {
    cbxSelCamPos->addItem(Q(g.Get(i)->Name));
    // The fixed position is stored by name. If several positions bear that name the last one is
    // chosen, and if none does, the box stays without a choice.
    if (g.Get(i)->Name == g.StaticCameraPosition) sel = i;
  }
  cbxSelCamPos->setCurrentIndex(sel);
  ListOrder = optPosCircuit->isChecked() && optManualCircuit->isChecked();
  // This comes last because it derives enabled states from the boxes and the list filled above.
  // For a camera without control it also replaces some of the loaded choices.
  cbxCameraTypeChange();
  HelpContext = 587;
}

void TfmMDMonMain::StoreCommonPage() {
  TKorvMDMonGroup& g = *Group;
  g.Comment = S(edtComment->text());
  g.UseMDMonitor = chkMDMon->isChecked();
  g.MDMonType = (chkMonTypeCap->isChecked() ? 1 : 0) + (chkMonTypeNotify->isChecked() ? 2 : 0);
  g.CaptureWaitCycle = udCapCycle->value();
  g.CaptureWaitCycleType = cbxCapCycleType->currentIndex() + 1;
  // When neither button is checked the group keeps the value it had. The other radio groups in the
  // storing methods follow the same rule.
  if (optPosStatic->isChecked()) g.CameraMove = 0;
  else if (optPosCircuit->isChecked()) g.CameraMove = 1;
  g.StaticCameraPosition = cbxSelCamPos->currentIndex() >= 0 ? S(cbxSelCamPos->currentText()) : "";
  g.CircuitIntervalTime = udCircuitInterval->value();
  g.CircuitIntervalType = cbxIntervalType->currentIndex();
  if (optAutoCircuit->isChecked()) g.CircuitType = 1;
  else if (optManualCircuit->isChecked()) g.CircuitType = 2;
  // The list is rebuilt from nothing in the order shown, which makes the arrangement by the arrow
  // buttons permanent.
  g.FreeAll();
  for (int i = 0; i < lvPosList->topLevelItemCount(); ++i) {
    auto p = std::make_unique<TKorvCaminf>();
    p->Assign(static_cast<PosItem*>(lvPosList->topLevelItem(i))->pos);
    g.Add(std::move(p));
  }
}

// Adapts the general page to the camera type and the service state. It is called on a change of
// type, after loading a definition and when the service has stopped.
void TfmMDMonMain::cbxCameraTypeChange() {
  const bool evi = cbxCameraType->currentIndex() == 0;
  if (!evi) {
    // A camera without control can only capture from a fixed position, so the other choices are
    // reset and not just disabled. They are not restored when the type is changed back.
    chkMDMon->setChecked(false);
    chkMonTypeCap->setChecked(true);
    chkMonTypeNotify->setChecked(false);
    optPosStatic->setChecked(true);
    btnSet->setEnabled(true);
  } else {
    optOverlay->setChecked(true);
  }
  chkMDMon->setEnabled(evi);
  chkMonTypeNotify->setEnabled(evi);
  lblComNo->setEnabled(evi);
  cbxComNo->setEnabled(evi);
  SetControlsEnabled(pnlStatic, evi);
  SetControlsEnabled(pnlCircuit, evi);
  // findChildren also reaches nested widgets, here the radio buttons inside the container for the
  // order.
  for (QWidget* w : pnlCircuit->findChildren<QWidget*>()) w->setEnabled(evi);
  SetControlsEnabled(gbxPosition, evi);
  // In Qt a disabled parent disables all its children. The box must be enabled again, or the
  // display button, which works for every camera type, could not be used.
  gbxPosition->setEnabled(true);
  btnDispPos->setEnabled(true);
  // The controllable camera is fixed to overlay, so the choice between preview and overlay is open
  // only for the other kind.
  optPreview->setEnabled(!evi);
  optOverlay->setEnabled(!evi);
  if (evi) {
    // The lines above enabled whole panels. These calls now narrow that down to what the detection
    // box, the position choice and the list allow.
    chkMDMonClick();
    OnPosTypeClick();
    UpdatePositionButtons();
  } else {
    // A camera without detection captures at the wait interval: keep it editable.
    chkMonTypeCapClick();
  }
  // This has to stay the last step: it overrides whatever was enabled above while the service is
  // not stopped.
  if (State != ServiceState::Stopped)
    for (QWidget* w : std::initializer_list<QWidget*>{btnDispPos, btnAddPos, lvPosList, btnSet}) w->setEnabled(false);
}

// Notification depends on detection. Without it the box is cleared as well as disabled, so a
// notification kind cannot be stored from a box the user can no longer reach.
void TfmMDMonMain::chkMDMonClick() {
  if (chkMDMon->isChecked()) {
    chkMonTypeNotify->setEnabled(true);
  } else {
    chkMonTypeNotify->setChecked(false);
    chkMonTypeNotify->setEnabled(false);
  }
  chkMonTypeCapClick();
}

void TfmMDMonMain::chkMonTypeCapClick() {
  // The wait interval applies to capturing without detection; with detection switched on it is
  // locked.
  SetControlsEnabled(pnlCapCycle, !chkMDMon->isChecked() && chkMonTypeCap->isChecked());
}

// Exactly one of the two panels is usable, the one beside the checked button, and neither for a
// camera without control.
void TfmMDMonMain::OnPosTypeClick() {
  const bool evi = cbxCameraType->currentIndex() == 0;
  SetControlsEnabled(pnlStatic, evi && optPosStatic->isChecked());
  SetControlsEnabled(pnlCircuit, evi && optPosCircuit->isChecked());
  for (QWidget* w : pnlCircuit->findChildren<QWidget*>()) w->setEnabled(evi && optPosCircuit->isChecked());
  ListOrder = optPosCircuit->isChecked() && optManualCircuit->isChecked();
  UpdatePositionButtons();
}

void TfmMDMonMain::OnCircuitTypeClick() {
  // The order buttons are enabled only while the circuit is chosen, so a click on them needs no
  // further test of optPosCircuit.
  ListOrder = optManualCircuit->isChecked();
  UpdatePositionButtons();
}

// Sets the buttons from the selection, the place in the list and ListOrder. With three items and
// index 2 selected, up is allowed in list order, but down is not, since 2 < 2 is false.
void TfmMDMonMain::UpdatePositionButtons() {
  QTreeWidgetItem* cur = lvPosList->currentItem();
  const bool sel = cur && cur->isSelected();
  const int index = sel ? lvPosList->indexOfTopLevelItem(cur) : -1;
  const bool evi = cbxCameraType->currentIndex() == 0;
  // For a camera without control these three buttons keep the disabled state that
  // cbxCameraTypeChange gave them.
  if (evi) {
    btnDelPos->setEnabled(sel);
    btnUpPos->setEnabled(sel && index > 0 && ListOrder);
    btnDownPos->setEnabled(sel && index < lvPosList->topLevelItemCount() - 1 && ListOrder);
  }
  // A controllable camera needs at least one position before the definition can be shown or saved.
  // The other kind has no positions, so an empty list is no obstacle.
  const bool usable = !evi || lvPosList->topLevelItemCount() > 0;
  btnDispPos->setEnabled(usable && State == ServiceState::Stopped);
  btnSet->setEnabled(usable && State == ServiceState::Stopped);
}

// Leaves Com either open or null, so a test of the pointer tells whether the port can be used. The
// error code is read before the object is released.
bool TfmMDMonMain::OpenComPort() {
  Com = std::make_unique<CKorvCOM>();
  if (!Com->Open(cbxComNo->currentIndex() + 1)) {
    ShowWarningMessage(U("シリアルポートが使用できません。詳細：") + QString::number(Com->GetLastErrorCode()));
    Com.reset();
    return false;
  }
  return true;
}

// Runs the position dialog on the object passed in, which is edited in place. True means that the
// user accepted it. The port is held only for the duration of the dialog.
bool TfmMDMonMain::EditPosition(TKorvCaminf* position) {
  if (!Com && !OpenComPort()) return false;
  bool ok = false;
  {
    const CaptureDriverInfo d = cbxCapDriver->currentIndex() >= 0 ? Drivers[cbxCapDriver->currentIndex()]
                                                                  : CaptureDriverInfo{};
    TfmMDMonEVI w(this, d.version, d.name, 1, Com.get(), position);
    if (!w.FormCreate()) {
      Com.reset();
      exitCode_ = 1;
      EndProgram(1);
      return false;
    }
    ok = w.exec() == QDialog::Accepted;
  }
  // The dialog works with the bare pointer from Com, so on the normal path its block ends before
  // the port is released.
  Com.reset();
  return ok;
}

void TfmMDMonMain::btnAddPosClick() {
  TKorvCaminf p;
  // The position is a local object until it is accepted, so a cancelled dialog adds nothing to the
  // list.
  if (!EditPosition(&p)) return;
  auto* it = new PosItem;
  it->pos.Assign(p);
  it->setText(0, Q(p.Name));
  it->setText(1, Q(p.Comment));
  lvPosList->addTopLevelItem(it);
  UpdatePositionButtons();
}

void TfmMDMonMain::lvPosListDblClick() {
  auto* it = static_cast<PosItem*>(lvPosList->currentItem());
  // The add button serves as the sign that editing is allowed at all. A double click thus obeys
  // the service state without a test of its own.
  if (!it || !btnAddPos->isEnabled()) return;
  if (!EditPosition(&it->pos)) return;
  it->setText(0, Q(it->pos.Name));
  it->setText(1, Q(it->pos.Comment));
}

void TfmMDMonMain::btnDelPosClick() {
  // Runs from the end so that removing an item does not shift those still to be visited.
  // takeTopLevelItem gives up ownership, hence the delete. The mail and command lists are cleared
  // in the same way.
  for (int i = lvPosList->topLevelItemCount() - 1; i >= 0; --i)
    if (lvPosList->topLevelItem(i)->isSelected()) delete lvPosList->takeTopLevelItem(i);
  UpdatePositionButtons();
}

// Replaces the current item with a copy at its new place. to is the index after removal: moving
// index 1 down gives to = 2, the follower slips to 1, and the copy goes in behind it.
void TfmMDMonMain::MovePosition(int delta) {
  auto* it = static_cast<PosItem*>(lvPosList->currentItem());
  if (!it) return;
  const int index = lvPosList->indexOfTopLevelItem(it);
  const int to = index + delta;
  if (to < 0 || to >= lvPosList->topLevelItemCount()) return;
  auto* copy = new PosItem;
  copy->pos.Assign(it->pos);
  copy->setText(0, it->text(0));
  copy->setText(1, it->text(1));
  delete lvPosList->takeTopLevelItem(index);
  lvPosList->insertTopLevelItem(to, copy);
  // Several rows may have been selected. Only the moved one remains so, and it is made current
  // again, so repeated clicks on an arrow keep moving the same position.
  lvPosList->clearSelection();
  lvPosList->setCurrentItem(copy);
  copy->setSelected(true);
  lvPosList->setFocus();
  UpdatePositionButtons();
}

void TfmMDMonMain::btnUpPosClick() { MovePosition(-1); }
void TfmMDMonMain::btnDownPosClick() { MovePosition(1); }

void TfmMDMonMain::mnCopyPosClick() {
  auto* it = static_cast<PosItem*>(lvPosList->currentItem());
  if (!it || !it->isSelected()) return;
  std::vector<TKorvCaminf> all;
  for (int i = 0; i < lvPosList->topLevelItemCount(); ++i) all.push_back(static_cast<PosItem*>(lvPosList->topLevelItem(i))->pos);
  TfmMDCopyPos dlg(this, &all, &it->pos);
  // NewPosition is read while the dialog still exists, and its content is copied into the new item
  // below.
  if (dlg.exec() != QDialog::Accepted || !dlg.NewPosition) return;
  auto* n = new PosItem;
  n->pos.Assign(*dlg.NewPosition);
  n->setText(0, Q(n->pos.Name));
  n->setText(1, Q(n->pos.Comment));
  lvPosList->addTopLevelItem(n);
  UpdatePositionButtons();
}

void TfmMDMonMain::btnDispPosClick() {
  const bool evi = cbxCameraType->currentIndex() == 0;
  std::vector<TKorvCaminf> all;
  // Only the controllable camera needs the serial port and the positions. For the other kind the
  // window gets null for both and shows the picture alone.
  if (evi) {
    if (!Com && !OpenComPort()) return;
    for (int i = 0; i < lvPosList->topLevelItemCount(); ++i)
      all.push_back(static_cast<PosItem*>(lvPosList->topLevelItem(i))->pos);
  }
  bool end = false;
  {
    const CaptureDriverInfo d = cbxCapDriver->currentIndex() >= 0 ? Drivers[cbxCapDriver->currentIndex()]
                                                                  : CaptureDriverInfo{};
    TfmMDMonDispPos w(this, optOverlay->isChecked(), d.version, d.name, 1, evi ? Com.get() : nullptr,
                      evi ? &all : nullptr);
    if (w.FormCreate()) w.exec();
    // The wish to end is copied out before the window is destroyed. The port is then released, and
    // only after that is the program asked to end.
    end = w.EndRequested;
  }
  Com.reset();
  if (end) {
    exitCode_ = 1;
    EndProgram(1);
  }
}

// Refills the names from the list, since positions may have been added, renamed, moved or deleted
// since the box was last opened. The choice is found again by name because its index may have
// changed; a name no longer in the list leaves nothing selected.
void TfmMDMonMain::cbxSelCamPosDropDown() {
  const QString remembered = cbxSelCamPos->currentIndex() >= 0 ? cbxSelCamPos->currentText() : QString();
  cbxSelCamPos->clear();
  int sel = -1;
  for (int i = 0; i < lvPosList->topLevelItemCount(); ++i) {
    cbxSelCamPos->addItem(lvPosList->topLevelItem(i)->text(0));
    if (!remembered.isNull() && lvPosList->topLevelItem(i)->text(0) == remembered) sel = i;
  }
  cbxSelCamPos->setCurrentIndex(sel);
}

// ---------------------------------------------------------------------------
// Telephone and pager

namespace {
// Always returns false, so a check can show its message, move the focus to the field and refuse in
// a single return statement.
bool Fail(QWidget* focus, const QString& text) {
  ShowWarningMessage(text);
  focus->setFocus();
  return false;
}
QString TooManyFiles() { return U("指定できるファイルは %1つまでです").arg(3); }
// A filter is a series of captions and patterns separated by "|", with ";" between several
// patterns of one caption. This longer telephone filter adds text and WAV files and is offered
// only when a speech engine is installed.
const char kTelFilterSpeech[] = "音声ﾌｧｲﾙ(*.voi)|*.voi|ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|WAVﾌｧｲﾙ(*.wav)|*.wav|TPﾌｧｲﾙ(*.tp)|*.tp";
const char kTelFilter[] = "音声ﾌｧｲﾙ(*.voi)|*.voi|TPﾌｧｲﾙ(*.tp)|*.tp";
const char kBellFilter[] = "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|ﾎﾟｹﾍﾞﾙｺｰﾄﾞﾌｧｲﾙ(*.bel)|*.bel";
const char kMediaFilter[] =
    "ﾏﾙﾁﾒﾃﾞｨｱﾌｧｲﾙ(*.gif,*.jpg,*.wav,*.mid,*.rmi,*.avi)|*.gif;*.jpg;*.wav;*.mid;*.rmi;*.avi|すべてのﾌｧｲﾙ(*.*)|*.*";

// Makes the dialog for a message kind: 0 telephone, 1 pager, 2 mail, anything else the agent. The
// caller owns the result and reads the chosen files from it after Execute.
std::unique_ptr<TKorvOpenDlg> MessageFileDialog(QWidget* owner, int kind) {
  switch (kind) {
    case 0:
      return std::make_unique<TKorvTelFileDlg>(owner, U("電話音声の指定"),
                                               IsSpeechEngineInstalled() ? kTelFilterSpeech : kTelFilter);
    case 1: return std::make_unique<TKorvBellFileDlg>(owner, U("ポケベルメッセージの指定"), kBellFilter);
    case 2: return std::make_unique<TKorvMailFileDlg>(owner);
    default: return std::make_unique<TKorvVUvavuFileDlg>(owner);
  }
}

// One existing file chosen into the field, opening on the file it names.
void ChooseOneFile(QWidget* owner, QLineEdit* edit, const QString& title, std::string_view filter) {
  QFileDialog dlg(owner, title);
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setNameFilters(QtNameFilters(ParseFileFilter(filter)));
  if (!edit->text().isEmpty()) dlg.selectFile(edit->text());
  if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) edit->setText(dlg.selectedFiles().front());
}
}  // namespace

void TfmMDMonMain::chkUseTelClick() {
  SetControlsEnabled(pnlTel, chkUseTel->isChecked());
  // The text kind can be displayed for a stored definition but not chosen. This must follow
  // SetControlsEnabled, which treats the panel as a whole.
  optTelMsgStr->setEnabled(false);
  btnTelMsgFile->setEnabled(chkUseTel->isChecked() && optTelMsgFile->isChecked());
}

void TfmMDMonMain::chkUseBellClick() {
  SetControlsEnabled(pnlBell, chkUseBell->isChecked());
  btnBellMsgFile->setEnabled(chkUseBell->isChecked() && optBellMsgFile->isChecked());
}

void TfmMDMonMain::LoadTelBellPage() {
  TKorvMDMonGroup& g = *Group;
  // BellList is loaded once, so the box is filled once; filling it at every load would repeat the
  // entries. Each item carries its index in BellList as data.
  if (!bellFilled_) {
    bellFilled_ = true;
    for (int i = 0; i < BellList->Count(); ++i)
      cbxBellType->addItem(Q(BellList->Get(i)->DispName), QVariant::fromValue(i));
  }
  // The proposal is the first pager service, or the last one marked as default, or nothing for an
  // empty list. It counts only when the definition names no service itself.
  int def = BellList->Count() > 0 ? 0 : -1;
  for (int i = 0; i < BellList->Count(); ++i)
    if (BellList->Get(i)->IsDefault) def = i;
  cbxBellType->setCurrentIndex(def);
  edtTelNo->setText(Q(g.TelNo));
  edtTelMsg->setText(Q(g.TelMessage));
  ClearRadios({optTelMsgFile, optTelMsgStr});
  if (g.TelMessageType == 0) optTelMsgFile->setChecked(true);
  else if (g.TelMessageType == 1) optTelMsgStr->setChecked(true);
  chkUseTel->setChecked(g.UseTel);
  chkUseTelClick();
  edtBellNo->setText(Q(g.BellNo));
  edtBellMsg->setText(Q(g.BellMessage));
  ClearRadios({optBellMsgFile, optBellMsgFWord, optBellMsgCode});
  // The stored numbers do not follow the order of the buttons: code is 1 and free text is 2.
  // StoreTelBellPage and the network page use the same numbers.
  if (g.BellMsgType == 0) optBellMsgFile->setChecked(true);
  else if (g.BellMsgType == 1) optBellMsgCode->setChecked(true);
  else if (g.BellMsgType == 2) optBellMsgFWord->setChecked(true);
  if (!g.BellCorp.empty()) {
    int sel = -1;
    for (int i = 0; i < BellList->Count(); ++i)
      if (BellList->Get(i)->Name == g.BellCorp) sel = i;
    // A stored service that is unknown here clears the choice instead of keeping the default.
    // StoreTelBellPage then leaves BellCorp alone, so the name survives a save.
    cbxBellType->setCurrentIndex(sel);
  }
  chkUseBell->setChecked(g.UseBell);
  chkUseBellClick();
  HelpContext = 559;
}

void TfmMDMonMain::StoreTelBellPage() {
  TKorvMDMonGroup& g = *Group;
  // The fields are stored even when the service is switched off, so numbers and messages are still
  // there when it is switched on again.
  g.UseTel = chkUseTel->isChecked();
  g.TelNo = S(edtTelNo->text());
  g.TelMessage = S(edtTelMsg->text());
  if (optTelMsgFile->isChecked()) g.TelMessageType = 0;
  else if (optTelMsgStr->isChecked()) g.TelMessageType = 1;
  g.UseBell = chkUseBell->isChecked();
  g.BellNo = S(edtBellNo->text());
  g.BellMessage = S(edtBellMsg->text());
  if (optBellMsgFile->isChecked()) g.BellMsgType = 0;
  else if (optBellMsgFWord->isChecked()) g.BellMsgType = 2;
  else if (optBellMsgCode->isChecked()) g.BellMsgType = 1;
  if (cbxBellType->currentIndex() >= 0) g.BellCorp = BellList->Get(cbxBellType->currentData().toInt())->Name;
}

// Tests only the services that are switched on and stops at the first error. The limit of three
// files applies only to the file kind, and a pager code must consist of characters allowed in a
// telephone number.
bool TfmMDMonMain::CheckTelBellPage() {
  if (chkUseTel->isChecked()) {
    const std::string no = S(edtTelNo->text());
    if (Trim(no).empty()) return Fail(edtTelNo, U("電話番号をしてして下さい"));
    if (!IsPlusListValid(no)) return Fail(edtTelNo, U("電話番号が不正です"));
    if (optTelMsgFile->isChecked() && PlusListCount(S(edtTelMsg->text())) > 3) return Fail(edtTelMsg, TooManyFiles());
  }
  if (chkUseBell->isChecked()) {
    const std::string no = S(edtBellNo->text());
    if (Trim(no).empty()) return Fail(edtBellNo, U("ポケベル番号を指定して下さい"));
    if (!IsPlusListValid(no)) return Fail(edtBellNo, U("ポケベル番号が不正です"));
    if (optBellMsgFile->isChecked() && PlusListCount(S(edtBellMsg->text())) > 3) return Fail(edtBellMsg, TooManyFiles());
    if (optBellMsgCode->isChecked() && !IsPhoneNumberText(S(edtBellMsg->text())))
      return Fail(edtBellMsg, U("ポケベルメッセージが不正です"));
  }
  return true;
}

void TfmMDMonMain::btnTelMsgFileClick() {
  auto dlg = MessageFileDialog(this, 0);
  if (dlg->Execute()) edtTelMsg->setText(Q(JoinWithPlus(dlg->Files())));
}

void TfmMDMonMain::btnBellMsgFileClick() {
  auto dlg = MessageFileDialog(this, 1);
  if (dlg->Execute()) edtBellMsg->setText(Q(JoinWithPlus(dlg->Files())));
}

// ---------------------------------------------------------------------------
// Mail and agent

void TfmMDMonMain::SetMailItem(QTreeWidgetItem* item, const TKorvMDMonMail& m) {
  item->setText(0, Q(m.Address));
  item->setText(1, Q(m.File));
  item->setText(2, m.Attach ? U("あり") : U("なし"));
}

void TfmMDMonMain::chkUseMailClick() {
  SetControlsEnabled(pnlMail, chkUseMail->isChecked());
  UpdateMailButtons();
}

void TfmMDMonMain::UpdateMailButtons() {
  // Any selected row enables both buttons. Deleting takes all selected rows, while the properties
  // open only for the current one.
  const bool sel = chkUseMail->isChecked() && !lvMailList->selectedItems().isEmpty();
  btnPropMail->setEnabled(sel);
  btnDelMail->setEnabled(sel);
}

void TfmMDMonMain::chkUseAgentClick() { SetControlsEnabled(pnlAgent, chkUseAgent->isChecked()); }

void TfmMDMonMain::LoadMailAgentPage() {
  TKorvMDMonGroup& g = *Group;
  lvMailList->clear();
  for (const auto& m : g.MailList) {
    auto* it = new MailItem;
    it->mail.Assign(*m);
    SetMailItem(it, it->mail);
    lvMailList->addTopLevelItem(it);
  }
  chkUseMail->setChecked(g.UseMail);
  chkUseMailClick();
  edtAgentAddr->setText(Q(g.CatcherAddress));
  edtAgentLine->setText(Q(g.CatcherNo));
  edtAgentFile->setText(Q(g.CatcherFile));
  chkAffixAgent->setChecked(g.AgentAffixCapture);
  chkUseAgent->setChecked(g.UseCatcher);
  chkUseAgentClick();
  HelpContext = 560;
}

void TfmMDMonMain::StoreMailAgentPage() {
  TKorvMDMonGroup& g = *Group;
  g.UseMail = chkUseMail->isChecked();
  // The old entries are dropped and new objects made from the items, so the group shares nothing
  // with the list.
  g.MailList.FreeAll();
  for (int i = 0; i < lvMailList->topLevelItemCount(); ++i) {
    auto m = std::make_unique<TKorvMDMonMail>();
    m->Assign(static_cast<MailItem*>(lvMailList->topLevelItem(i))->mail);
    g.MailList.Add(std::move(m));
  }
  g.CatcherAddress = S(edtAgentAddr->text());
  g.CatcherNo = S(edtAgentLine->text());
  g.CatcherFile = S(edtAgentFile->text());
  g.AgentAffixCapture = chkAffixAgent->isChecked();
  g.UseCatcher = chkUseAgent->isChecked();
}

// Mail destinations are not tested again here: each one has passed the checks of its own dialog.
// For the agent at least one of address and line number must be given.
bool TfmMDMonMain::CheckMailAgentPage() {
  if (!chkUseAgent->isChecked()) return true;
  const std::string addr = S(edtAgentAddr->text()), line = S(edtAgentLine->text());
  if (Trim(addr).empty() && Trim(line).empty())
    return Fail(edtAgentAddr, U("ネットワークアドレスまたは回線番号を指定して下さい"));
  if (!IsPlusListValid(addr)) return Fail(edtAgentAddr, U("ｴｰｼﾞｪﾝﾄのﾈｯﾄﾜｰｸｱﾄﾞﾚｽが不正です"));
  if (!IsPlusListValid(line)) return Fail(edtAgentLine, U("ｴｰｼﾞｪﾝﾄの回線番号が不正です"));
  if (PlusListCount(S(edtAgentFile->text())) > 3) return Fail(edtAgentFile, TooManyFiles());
  return true;
}

// The dialog writes to entry only when it is accepted, so callers may pass the data of a list item
// directly.
bool TfmMDMonMain::EditMailEntry(TKorvMDMonMail* entry) {
  TfmMDMonMail dlg(this, entry);
  return dlg.exec() == QDialog::Accepted;
}

void TfmMDMonMain::btnAddMailClick() {
  TKorvMDMonMail m;
  if (!EditMailEntry(&m)) return;
  auto* it = new MailItem;
  it->mail.Assign(m);
  SetMailItem(it, m);
  lvMailList->addTopLevelItem(it);
  UpdateMailButtons();
}

void TfmMDMonMain::btnPropMailClick() {
  auto* it = static_cast<MailItem*>(lvMailList->currentItem());
  if (!it || !it->isSelected()) return;
  if (EditMailEntry(&it->mail)) SetMailItem(it, it->mail);
}

void TfmMDMonMain::btnDelMailClick() {
  for (int i = lvMailList->topLevelItemCount() - 1; i >= 0; --i)
    if (lvMailList->topLevelItem(i)->isSelected()) delete lvMailList->takeTopLevelItem(i);
  UpdateMailButtons();
}

void TfmMDMonMain::btnAgentFileClick() {
  auto dlg = MessageFileDialog(this, 3);
  if (dlg->Execute()) edtAgentFile->setText(Q(JoinWithPlus(dlg->Files())));
}

// ---------------------------------------------------------------------------
// Net

void TfmMDMonMain::chkUseNetClick() {
  const bool on = chkUseNet->isChecked();
  SetControlsEnabled(pnlNet, on);
  // Switches every nested widget on or off with the page. The lines that follow take back what the
  // chosen kinds do not allow, so they have to come after the loop.
  for (QWidget* w : pnlNet->findChildren<QWidget*>()) w->setEnabled(on);
  optNetTelMsgStr->setEnabled(false);
  btnNetTelMsgFile->setEnabled(on && optNetTelMsgFile->isChecked());
  btnNetBellMsgFile->setEnabled(on && optNetBellMsgFile->isChecked());
  // A file for the picture is needed only when the captured image is not used.
  const bool media = on && !chkNetUseCapImg->isChecked();
  edtNetImgFile->setEnabled(media);
  SetEditWritable(edtNetImgFile, media);
  btnNetImgFile->setEnabled(media);
}

void TfmMDMonMain::LoadNetPage() {
  TKorvMDMonGroup& g = *Group;
  edtNetID->setText(Q(g.NetID));
  edtNetTelMsg->setText(Q(g.NetTelMsg));
  ClearRadios({optNetTelMsgFile, optNetTelMsgStr, optNetBellMsgFile, optNetBellMsgFWord, optNetBellMsgCode});
  if (g.NetTelMsgType == 0) optNetTelMsgFile->setChecked(true);
  else if (g.NetTelMsgType == 1) optNetTelMsgStr->setChecked(true);
  edtNetBellMsg->setText(Q(g.NetBellMsg));
  if (g.NetBellMsgType == 0) optNetBellMsgFile->setChecked(true);
  else if (g.NetBellMsgType == 1) optNetBellMsgCode->setChecked(true);
  else if (g.NetBellMsgType == 2) optNetBellMsgFWord->setChecked(true);
  edtNetMailFile->setText(Q(g.NetMailFile));
  edtNetAgentFile->setText(Q(g.NetCatchFile));
  chkNetAffixCap->setChecked(g.NetUseAffixCapture);
  edtNetImgFile->setText(Q(g.NetWebImageFile));
  chkNetUseCapImg->setChecked(g.NetWebAffixCapture);
  edtNotifyID->setText(Q(g.NetNotifyID));
  chkUseNet->setChecked(g.UseNet);
  // The radio buttons and this handler are connected through toggled, so it has run several times
  // during loading with values half old and half new. This last call sets the states from the
  // complete page.
  chkUseNetClick();
  HelpContext = 562;
}

void TfmMDMonMain::StoreNetPage() {
  TKorvMDMonGroup& g = *Group;
  g.UseNet = chkUseNet->isChecked();
  g.NetID = S(edtNetID->text());
  g.NetTelMsg = S(edtNetTelMsg->text());
  if (optNetTelMsgFile->isChecked()) g.NetTelMsgType = 0;
  else if (optNetTelMsgStr->isChecked()) g.NetTelMsgType = 1;
  g.NetBellMsg = S(edtNetBellMsg->text());
  if (optNetBellMsgFile->isChecked()) g.NetBellMsgType = 0;
  else if (optNetBellMsgFWord->isChecked()) g.NetBellMsgType = 2;
  else if (optNetBellMsgCode->isChecked()) g.NetBellMsgType = 1;
  g.NetMailFile = S(edtNetMailFile->text());
  g.NetCatchFile = S(edtNetAgentFile->text());
  g.NetUseAffixCapture = chkNetAffixCap->isChecked();
  g.NetWebImageFile = S(edtNetImgFile->text());
  g.NetWebAffixCapture = chkNetUseCapImg->isChecked();
  g.NetNotifyID = S(edtNotifyID->text());
}

bool TfmMDMonMain::CheckNetPage() {
  if (!chkUseNet->isChecked()) return true;
  const std::string id = S(edtNetID->text());
  // The length and digit tests come first, so stoi sees exactly four digits and cannot throw.
  // "0001" and "9998" pass, "0000" and "9999" are out of range, and "12" fails by its length.
  if (id.size() != 4 || !IsAllDigits(id) || std::stoi(id) < 1 || std::stoi(id) > 9998)
    return Fail(edtNetID, U("連絡網IDには0001 - 9998の数値を指定して下さい"));
  if (optNetTelMsgFile->isChecked() && PlusListCount(S(edtNetTelMsg->text())) > 3)
    return Fail(edtNetTelMsg, TooManyFiles());
  if (optNetBellMsgFile->isChecked() && PlusListCount(S(edtNetBellMsg->text())) > 3)
    return Fail(edtNetBellMsg, TooManyFiles());
  if (optNetBellMsgCode->isChecked() && !IsPhoneNumberText(S(edtNetBellMsg->text())))
    return Fail(edtNetBellMsg, U("ポケベルメッセージが不正です"));
  if (PlusListCount(S(edtNetMailFile->text())) > 3) return Fail(edtNetMailFile, TooManyFiles());
  if (PlusListCount(S(edtNetAgentFile->text())) > 3) return Fail(edtNetAgentFile, TooManyFiles());
  return true;
}

void TfmMDMonMain::btnNetFileClick(QLineEdit* edit, int kind) {
  auto dlg = MessageFileDialog(this, kind);
  if (dlg->Execute()) edit->setText(Q(JoinWithPlus(dlg->Files())));
}

void TfmMDMonMain::btnNetImgFileClick() { ChooseOneFile(this, edtNetImgFile, QString(), kMediaFilter); }

// ---------------------------------------------------------------------------
// Patrol lamp

void TfmMDMonMain::chkUsePLampClick() {
  // Enables or disables all three panels with everything nested in them. When the lamp is on,
  // three handlers then narrow this down for the remote use, the relays and the automatic
  // switch-off; they must come after the loop, which would undo them.
  const bool on = chkUsePLamp->isChecked();
  for (QWidget* p : {pnlRelay, pnlRemote, pnlLamp}) {
    SetControlsEnabled(p, on);
    for (QWidget* w : p->findChildren<QWidget*>()) w->setEnabled(on);
  }
  chkRelayAll->setEnabled(on);
  chkPLampRemote->setEnabled(on);
  if (on) {
    chkPLampRemoteClick();
    chkRelayAllClick();
    OnPLampSwitchClick();
  }
}

void TfmMDMonMain::OnPLampSwitchClick() {
  // Switching off by itself is meaningful only for the plain "on" action, not for "off" or "on and
  // off".
  const bool on = chkUsePLamp->isChecked() && optPLampOn->isChecked();
  chkAutoOff->setEnabled(on);
  edtAutoOffInterval->setEnabled(on);
  udAutoOffInterval->setEnabled(on);
}

void TfmMDMonMain::chkRelayAllClick() {
  // The single relay boxes are locked but keep their marks, which return to use when "all" is
  // cleared. StoreLampPage ignores them while "all" is checked.
  const bool on = !chkRelayAll->isChecked();
  pnlRelay->setEnabled(on);
  for (QCheckBox* c : chkRelay) c->setEnabled(on);
}

void TfmMDMonMain::chkPLampRemoteClick() {
  if (chkPLampRemote->isChecked()) {
    SetControlsEnabled(pnlRemote, true);
    OnPLampRemoteTypeClick();
  } else {
    SetControlsEnabled(pnlRemote, false);
    // A lamp used locally needs its port, so this pair is enabled again whatever the remote type
    // had left behind.
    lblPortName->setEnabled(true);
    cbxPortName->setEnabled(true);
  }
}

void TfmMDMonMain::OnPLampRemoteTypeClick() {
  const bool conv = optPLRemoteConv->isChecked();
  // A converter has neither password nor port name here. The password is erased, not just locked,
  // so it does not return when another type is chosen afterwards.
  if (conv) edtPLRemotePass->clear();
  for (QWidget* w : std::initializer_list<QWidget*>{lblPLRemotePass, edtPLRemotePass, lblPortName, cbxPortName})
    w->setEnabled(!conv);
}

void TfmMDMonMain::btnRelayTypeClick() {
  TfmRelayCorpDlg dlg(this);
  dlg.setWindowTitle(U("リレー種別の設定"));
  dlg.grpRelay->setTitle(U("使用するﾘﾚｰ装置(&R):"));
  dlg.optData6->setText(U("データシックス社製"));
  dlg.optPatlite->setText(U("パトライト社製"));
  // The relay kind has no field on the page. It goes straight into Group when the dialog is
  // accepted, reaches the file with the next save, and is lost with the group on Cancel.
  dlg.Kind = Group->PLampRelayCorp;
  if (dlg.exec() == QDialog::Accepted) Group->PLampRelayCorp = dlg.Kind;
}

void TfmMDMonMain::LoadLampPage() {
  TKorvMDMonGroup& g = *Group;
  chkRelayAll->setChecked(false);
  for (QCheckBox* c : chkRelay) c->setChecked(false);
  // Members that are no number are passed over.
  std::vector<std::string> parts;
  std::string cur;
  // The added comma closes the last member, so no extra step is needed after the loop. "3, 12"
  // yields "3" and "12" after trimming and checks chkRelay[2] and chkRelay[11].
  for (char ch : g.RelayNo + ",") {
    if (ch == ',') {
      parts.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  for (const auto& p : parts) {
    // The limit of three digits keeps stoi far from overflow.
    if (!IsAllDigits(p) || p.size() > 3) continue;
    const int n = std::stoi(p);
    // 0 stands for all relays, the form StoreLampPage writes. Numbers above 16 have no box and are
    // passed over.
    if (n == 0) chkRelayAll->setChecked(true);
    else if (n >= 1 && n <= 16) chkRelay[n - 1]->setChecked(true);
  }
  if (!portFilled_) {
    portFilled_ = true;
    // The standard port takes index 0, so COM1 to COM16 sit at their own numbers and the index is
    // stored as it is.
    cbxPortName->addItem(U("標準のポート"));
    for (int i = 1; i <= 16; ++i) cbxPortName->addItem(QString("COM%1").arg(i));
  }
  // After the reset, 0 selects "off" and 2 selects "on and off"; every other value falls back to
  // "on".
  ClearRadios({optPLampOn, optPLampOff, optPLampOnOff});
  (g.PLampOn == 0 ? optPLampOff : g.PLampOn == 2 ? optPLampOnOff : optPLampOn)->setChecked(true);
  chkAutoOff->setChecked(g.PLampAutoOff);
  static_cast<TKorvEditUpDown*>(udAutoOffInterval)->SetPosition(g.PLampInterval);
  edtAutoOffInterval->setText(QString::number(g.PLampInterval));
  // A stored port or channel outside its list shows no choice, and StoreLampPage then keeps the
  // stored number.
  cbxPortName->setCurrentIndex(g.PLampComNo >= 0 && g.PLampComNo <= 16 ? g.PLampComNo : -1);
  cbxChannelNo->setCurrentIndex(g.PLampChannelNo >= 0 && g.PLampChannelNo <= 8 ? g.PLampChannelNo : -1);
  chkPLampRemote->setChecked(g.PLampRemote);
  edtPLRemoteAddr->setText(Q(g.PLampAddr));
  ClearRadios({optPLRemoteNet, optPLRemoteLine, optPLRemoteConv});
  if (g.PLampType == 0) optPLRemoteNet->setChecked(true);
  else if (g.PLampType == 1) optPLRemoteLine->setChecked(true);
  else if (g.PLampType == 2) optPLRemoteConv->setChecked(true);
  // The group holds the password encoded, and an empty one means that none is set, so it bypasses
  // the decoder. StoreLampPage makes the same exception in the other direction.
  edtPLRemotePass->setText(g.PLampPass.empty() ? QString() : Q(TKorvCrypt().Decode(g.PLampPass)));
  chkUsePLamp->setChecked(g.UsePLamp);
  chkUsePLampClick();
  // chkUsePLampClick calls this handler only for a lamp that is on, so the other case is covered
  // here.
  if (!g.UsePLamp) OnPLampSwitchClick();
  HelpContext = 563;
}

void TfmMDMonMain::StoreLampPage() {
  TKorvMDMonGroup& g = *Group;
  g.UsePLamp = chkUsePLamp->isChecked();
  if (optPLampOn->isChecked()) g.PLampOn = 1;
  else if (optPLampOff->isChecked()) g.PLampOn = 0;
  else if (optPLampOnOff->isChecked()) g.PLampOn = 2;
  g.PLampAutoOff = chkAutoOff->isChecked();
  bool ok = false;
  const int v = edtAutoOffInterval->text().trimmed().toInt(&ok);
  // Text that is no number leaves the former interval in place. This can happen when the lamp is
  // switched off, since CheckLampPage then tests nothing.
  if (ok) g.PLampInterval = v;
  if (chkRelayAll->isChecked()) {
    g.RelayNo = "0";
  } else {
    // Builds the list in ascending order with a comma before each member but the first: boxes 1, 3
    // and 16 give "1,3,16", and no box gives an empty text.
    std::string r;
    for (int i = 0; i < 16; ++i)
      if (chkRelay[i]->isChecked()) r += (r.empty() ? "" : ",") + std::to_string(i + 1);
    g.RelayNo = r;
  }
  if (cbxPortName->currentIndex() >= 0) g.PLampComNo = cbxPortName->currentIndex();
  if (cbxChannelNo->currentIndex() >= 0) g.PLampChannelNo = cbxChannelNo->currentIndex();
  g.PLampRemote = chkPLampRemote->isChecked();
  g.PLampAddr = S(edtPLRemoteAddr->text());
  if (optPLRemoteNet->isChecked()) g.PLampType = 0;
  else if (optPLRemoteLine->isChecked()) g.PLampType = 1;
  else if (optPLRemoteConv->isChecked()) g.PLampType = 2;
  const std::string pass = S(edtPLRemotePass->text());
  g.PLampPass = pass.empty() ? "" : TKorvCrypt().Encode(pass);
}

bool TfmMDMonMain::CheckLampPage() {
  if (!chkUsePLamp->isChecked()) return true;
  if (chkPLampRemote->isChecked() && edtPLRemoteAddr->text().trimmed().isEmpty())
    return Fail(edtPLRemoteAddr, U("場所を指定して下さい"));
  // "All" or at least one single relay must be marked.
  bool any = chkRelayAll->isChecked();
  for (QCheckBox* c : chkRelay) any = any || c->isChecked();
  if (!any) return Fail(chkRelayAll, U("リレー番号を指定して下さい"));
  // A text that is no number gets the range message too.
  bool ok = false;
  const int v = edtAutoOffInterval->text().trimmed().toInt(&ok);
  // The interval is tested for every lamp in use, whether or not the automatic switch-off is
  // checked. 1 and 300 are both allowed.
  if (!ok || v < 1 || v > 300) return Fail(edtAutoOffInterval, U("自動消灯時間は1 - 300秒で指定してください"));
  return true;
}

// ---------------------------------------------------------------------------
// Fax, commands, browser

void TfmMDMonMain::chkUseFaxClick() { SetControlsEnabled(pnlFax, chkUseFax->isChecked()); }

void TfmMDMonMain::chkUseExCmdClick() {
  SetControlsEnabled(pnlCmd, chkUseExCmd->isChecked());
  UpdateCommandButtons();
}

void TfmMDMonMain::UpdateCommandButtons() {
  const bool sel = chkUseExCmd->isChecked() && !lvCmdList->selectedItems().isEmpty();
  btnCmdProp->setEnabled(sel);
  btnCmdDel->setEnabled(sel);
}

void TfmMDMonMain::chkUseWebClick() {
  const bool on = chkUseWeb->isChecked();
  SetControlsEnabled(pnlWeb, on);
  for (QWidget* w : pnlWeb->findChildren<QWidget*>()) w->setEnabled(on);
  // When the browser is switched off, everything is disabled already and needs no narrowing.
  if (on) chkImgUseCapClick();
}

void TfmMDMonMain::chkImgUseCapClick() {
  // The captured image takes the place of a picture chosen by hand, so all fields describing one
  // are locked while it is used.
  const bool on = chkUseWeb->isChecked() && !chkImgUseCap->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{pnlWebLocate, pnlWebType, lblWebLocate, lblWebType, lblWebImgFile,
                                                    edtWebImgFile, btnWebImgFile, optWebImgLocal, optWebImgServer,
                                                    optWebImgStr, optWebImgFile})
    w->setEnabled(on);
  // This must come last: the loop enabled the browse button without looking at location and kind.
  OnWebImgClick();
}

void TfmMDMonMain::OnWebImgClick() {
  // Browsing makes sense only for a file on this machine; a text or a place on the web server has
  // to be typed.
  btnWebImgFile->setEnabled(chkUseWeb->isChecked() && optWebImgLocal->isChecked() && optWebImgFile->isChecked() &&
                            !chkImgUseCap->isChecked());
}

void TfmMDMonMain::LoadOtherPage() {
  TKorvMDMonGroup& g = *Group;
  edtFaxNo->setText(Q(g.FaxNo));
  chkUseFax->setChecked(g.UseFax);
  chkUseFaxClick();
  lvCmdList->clear();
  for (const auto& c : g.CmdList) lvCmdList->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(c)}));
  chkUseExCmd->setChecked(g.UseCommand);
  chkUseExCmdClick();
  edtWebFile->setText(Q(g.WebFile));
  chkImgUseCap->setChecked(g.WebAffixCapture);
  ClearRadios({optWebImgLocal, optWebImgServer, optWebImgStr, optWebImgFile});
  if (g.WebImageLocate == 0) optWebImgLocal->setChecked(true);
  else if (g.WebImageLocate == 1) optWebImgServer->setChecked(true);
  if (g.WebImageType == 0) optWebImgStr->setChecked(true);
  else if (g.WebImageType == 1) optWebImgFile->setChecked(true);
  edtWebImgFile->setText(Q(g.WebImageFile));
  chkUseWeb->setChecked(g.UseWeb);
  std::string position;
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\WebSvrPosition", key) ==
      korv::reg::Status::Ok)
    key->GetString("WebSvrPosition", position);
  // Enabled first because an earlier load may have disabled it. If the setting is absent,
  // unreadable or empty, notification by browser is switched off and locked, and a save then
  // stores it as off whatever the definition said before.
  chkUseWeb->setEnabled(true);
  if (position.empty()) {
    chkUseWeb->setChecked(false);
    chkUseWeb->setEnabled(false);
  }
  // Runs after the test above so that the panel follows the final state of the box and not the
  // stored one.
  chkUseWebClick();
  HelpContext = 565;
}

void TfmMDMonMain::StoreOtherPage() {
  TKorvMDMonGroup& g = *Group;
  g.UseFax = chkUseFax->isChecked();
  g.FaxNo = S(edtFaxNo->text());
  g.UseCommand = chkUseExCmd->isChecked();
  // The commands are taken anew from the rows, in the order shown.
  g.CmdList.clear();
  for (int i = 0; i < lvCmdList->topLevelItemCount(); ++i) g.CmdList.push_back(S(lvCmdList->topLevelItem(i)->text(0)));
  g.UseWeb = chkUseWeb->isChecked();
  g.WebFile = S(edtWebFile->text());
  g.WebAffixCapture = chkImgUseCap->isChecked();
  if (optWebImgLocal->isChecked()) g.WebImageLocate = 0;
  else if (optWebImgServer->isChecked()) g.WebImageLocate = 1;
  if (optWebImgStr->isChecked()) g.WebImageType = 0;
  else if (optWebImgFile->isChecked()) g.WebImageType = 1;
  g.WebImageFile = S(edtWebImgFile->text());
}

bool TfmMDMonMain::CheckOtherPage() {
  // Fax number and command list are tested only if their service is on. An empty command list is
  // refused, as there would be nothing to run.
  if (chkUseFax->isChecked()) {
    const std::string no = S(edtFaxNo->text());
    if (Trim(no).empty()) return Fail(edtFaxNo, U("FAX番号を指定して下さい"));
    if (!IsPlusListValid(no, 3, true)) return Fail(edtFaxNo, U("FAX番号が不正です"));
  }
  if (chkUseExCmd->isChecked() && lvCmdList->topLevelItemCount() == 0)
    return Fail(lvCmdList, U("コマンドを指定して下さい"));
  return true;
}

// Returns an empty text when the dialog is cancelled. Callers treat a blank result as no change,
// so a command can be removed with the delete button but not by clearing its text.
std::string TfmMDMonMain::EditCommandLine(const std::string& text) {
  TfmMDExCmd dlg(this);
  dlg.CmdName = text;
  return dlg.exec() == QDialog::Accepted ? dlg.CmdName : "";
}

void TfmMDMonMain::btnCmdAddClick() {
  const std::string c = EditCommandLine("");
  // Blank covers both a cancelled dialog and an input of spaces only; neither adds a row.
  if (Trim(c).empty()) return;
  lvCmdList->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(c)}));
  UpdateCommandButtons();
}

void TfmMDMonMain::btnCmdPropClick() {
  QTreeWidgetItem* it = lvCmdList->currentItem();
  // The current row may have lost its selection, and the action in the context menu can be called
  // without any row, so both cases end here.
  if (!it || !it->isSelected()) return;
  const std::string c = EditCommandLine(S(it->text(0)));
  if (!Trim(c).empty()) it->setText(0, Q(c));
}

void TfmMDMonMain::btnCmdDelClick() {
  for (int i = lvCmdList->topLevelItemCount() - 1; i >= 0; --i)
    if (lvCmdList->topLevelItem(i)->isSelected()) delete lvCmdList->takeTopLevelItem(i);
  UpdateCommandButtons();
}

void TfmMDMonMain::btnWebFileClick() {
  ChooseOneFile(this, edtWebFile, U("通知メッセージの指定"), "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
}

void TfmMDMonMain::btnWebImgFileClick() { ChooseOneFile(this, edtWebImgFile, QString(), kMediaFilter); }
