/*
 * Builds and runs a dialog in which a network group or one of its nets is picked in a tree and its
 * run schedule edited. Selecting an item makes ShowItem load the model's schedule into the radio
 * buttons and fields; typing and arrow clicks go through EditChanged and SpinStep, which enable
 * the update button. Save checks the fields, changes the model first and the store second, and
 * reloads the model if the store refuses. Unsaved edits are caught by LeaveTest on a change of
 * selection and by ModeSwitchTest before monitoring starts. Editing is possible in definition mode
 * alone, so state_.monitorMode must be set before the editor is redrawn, while suppress_ and
 * initialising_ keep the dialog's own changes from being taken for the user's.
 */
#include "korv/traylauncher/SettingsDlg.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include <ctime>
#include <memory>

#include "korv/forms/updown.h"
#include "korv/traylauncher/LauncherWnd.h"
#include "korv/traylauncher/SmallDlgs.h"
#include "korv/forms/dialogs.h"

namespace korv::traylauncher {

namespace kl = korv::launcher;

namespace {

constexpr char kBadDate[] = "入力日時は不正な値であるため更新できません。正しい日時を入力して下さい。";
constexpr char kNoWeekday[] = "実行曜日が設定されていないため更新できません。曜日の指定を行って下さい。";
constexpr char kDefaultProduct[] = "Korvane";
// Radio buttons in the order the selected kind is looked up.
constexpr int kKinds[6] = {kl::kOnce, kl::kMonthly, kl::kWeekly, kl::kDaily, kl::kHourly, kl::kHoliday};

// An up-down whose steps the editor may refuse.
class CStepSpin : public TKorvEditUpDown {
 public:
  // The hook gets the spin itself, because one hook serves all five fields and has to tell them
  // apart.
  CStepSpin(QLineEdit* e, const char* name, int lo, int hi, std::function<bool(CStepSpin*, int)> hook)
      : TKorvEditUpDown(e, name, lo, hi), hook_(std::move(hook)) {}
  // The hook is asked before the value moves. If it returns false nothing more happens here: the
  // step was either refused or already carried out by the hook through Step.
  void stepBy(int steps) override {
    if (hook_(this, steps)) TKorvEditUpDown::stepBy(steps);
  }
  // Moves the value without asking the hook. SpinStep needs this, since calling stepBy from inside
  // the hook would call the hook again without end.
  void Step(int steps) { TKorvEditUpDown::stepBy(steps); }

 private:
  // Returns true to let the normal step go ahead, false when there is nothing left to do.
  std::function<bool(CStepSpin*, int)> hook_;
};

// Centuries are leap years only if divisible by 400: 2000 is one, 2100 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// Month is 1 to 12. Adding 12 before the modulo keeps the index inside the table for month 0 too:
// (0 - 1 + 12) % 12 = 11, which gives 31.
int MonthDays(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[(m - 1 + 12) % 12];
}

// Converts local calendar fields to a time that can be compared with the clock. Seconds are zero
// from the initialiser.
std::time_t At(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // A negative value makes mktime work out for itself whether daylight saving applies on that
  // date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The ID must stay at the front of the text, because ItemOf reads it back from there. ID 001 with
// title ABC becomes "001(ABC)".
QString ItemText(const std::string& id, const std::string& title) {
  // A net or group without a name of its own goes by its ID alone.
  return title.empty() || title == id ? QString::fromStdString(id) : QString::fromStdString(id + "(" + title + ")");
}

}  // namespace

CLauncherSettingsDlg::CLauncherSettingsDlg(kl::CScheduleModel& model, kl::CLauncherState& state,
                                           kl::CLauncherStore& store, CLauncherWnd& wnd, bool repair, QWidget* owner)
    : QDialog(owner), model_(model), state_(state), store_(store), wnd_(wnd) {
  setObjectName("CLauncherSettingsDlg");
  // Object names let a widget be looked up by name; the text is decoded as UTF-8 because the
  // captions are Japanese.
  auto button = [this](QWidget* p, const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), p);
    b->setObjectName(name);
    return b;
  };
  auto* mode = new QGroupBox("モードの切替", this);
  btnMonitor = button(mode, "btnMonitor", "監視(&B)");
  btnDefine = button(mode, "btnDefine", "定義(&E)");
  auto* modeRow = new QHBoxLayout(mode);
  modeRow->addWidget(btnMonitor);
  modeRow->addWidget(btnDefine);
  lblCaption = new QLabel("説明", this);
  lblCaption->setObjectName("lblCaption");
  lblId = new QLabel(this);
  lblId->setObjectName("lblId");
  lblId->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // Reserves room for seven digits plus the frame on both sides.
  lblId->setMinimumWidth(lblId->fontMetrics().horizontalAdvance("0000000") + 2 * lblId->frameWidth());
  lblDescription = new QLabel(this);
  lblDescription->setObjectName("lblDescription");
  lblDescription->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // A long title is cut at the label's end rather than widening the dialog.
  lblDescription->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lblDescription->setMinimumWidth(152);
  auto* treeLabel = new QLabel("設定の対象(&L)", this);
  tree = new QTreeWidget(this);
  tree->setObjectName("tree");
  tree->setHeaderHidden(true);
  tree->setMinimumSize(250, 300);
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  SetBuddy(treeLabel, tree);

  grpKind = new QGroupBox("実行回数", this);
  auto* kindGrid = new QGridLayout(grpKind);
  static const char* const kKindTexts[6] = {"一度(&O)", "毎月(&M)", "毎週(&W)", "毎日(&D)", "毎時間(&H)", "休日(&K)"};
  static const char* const kKindNames[6] = {"rbOnce", "rbMonthly", "rbWeekly", "rbDaily", "rbHourly", "rbHoliday"};
  // Screen order: monthly, weekly, daily / once, hourly, holiday.
  static const int kPos[6] = {3, 0, 1, 2, 4, 5};
  for (int i = 0; i < 6; ++i) {
    rbKind[i] = new QRadioButton(QString::fromUtf8(kKindTexts[i]), grpKind);
    rbKind[i]->setObjectName(kKindNames[i]);
    // Qt's own exclusivity would not let the checked button be cleared, but an item without a
    // schedule must show all six unchecked. The click handler below does the excluding instead.
    rbKind[i]->setAutoExclusive(false);
    // Position divided by 3 is the row and the remainder the column: the first button has position
    // 3 and lands in row 1, column 0.
    kindGrid->addWidget(rbKind[i], kPos[i] / 3, kPos[i] % 3);
    // The clicked signal comes from the user and not from setChecked, so ShowItem can set the
    // buttons without coming back here.
    connect(rbKind[i], &QRadioButton::clicked, this, [this, i] {
      for (int j = 0; j < 6; ++j) rbKind[j]->setChecked(j == i);
      btnUpdate->setEnabled(true);
      chkOption->setEnabled(true);
      // Shows the item under the clicked kind rather than the stored one; the fields get the
      // stored values if the two agree and defaults if not.
      ShowItem(Selected(), kKinds[i]);
      // ShowItem switches the update button off, so it has to be enabled again after the call.
      btnUpdate->setEnabled(true);
    });
  }
  chkOption = new QCheckBox("連絡網グループを使用する時に自動発信(&U)", grpKind);
  chkOption->setObjectName("chkOption");
  kindGrid->addWidget(chkOption, 2, 0, 1, 3);

  grpWhen = new QGroupBox("実行日時", this);
  grpDate = new QGroupBox("実行日の指定", grpWhen);
  grpTime = new QGroupBox("実行時間の指定", grpWhen);
  auto* dateGrid = new QGridLayout(grpDate);
  auto* timeGrid = new QGridLayout(grpTime);
  // All five arrow pairs share this hook, because a step in one field can affect the validity of
  // the whole date.
  auto hook = [this](CStepSpin* s, int steps) { return SpinStep(s, steps); };
  // A field is its edit, its arrows and its label, side by side in a cell.
  auto field = [&](QWidget* p, QGridLayout* grid, const char* edName, const char* spName, const char* label, int row,
                   int col, int chars, int lo, int hi, QLineEdit*& ed, TKorvEditUpDown*& sp) {
    auto* l = new QLabel(QString::fromUtf8(label), p);
    ed = new QLineEdit(p);
    ed->setObjectName(edName);
    ed->setMaxLength(chars);
    SetDigitsWidth(ed, chars);
    // SpinStep casts its argument back to CStepSpin, so the five spin members must go on being
    // created as that type.
    sp = new CStepSpin(ed, spName, lo, hi, hook);
    auto* cell = new QHBoxLayout;
    cell->setSpacing(0);
    cell->addWidget(ed);
    cell->addWidget(sp);
    cell->addSpacing(4);
    cell->addWidget(l);
    cell->addStretch(1);
    grid->addLayout(cell, row, col);
    SetBuddy(l, ed);
    // textEdited reports typing but not setText, so filling a field from code does not count as an
    // edit. The edit is captured by value, since ed is a reference that ends with this call.
    connect(ed, &QLineEdit::textEdited, this, [this, e = ed] { EditChanged(e); });
  };
  field(grpDate, dateGrid, "edYear", "spYear", "年(&Y)", 0, 0, 4, 1970, 2037, edYear, spYear);
  field(grpDate, dateGrid, "edMonth", "spMonth", "月(&N)", 0, 1, 2, 1, 12, edMonth, spMonth);
  field(grpDate, dateGrid, "edDay", "spDay", "日(&A)", 1, 0, 2, 1, 31, edDay, spDay);
  field(grpTime, timeGrid, "edHour", "spHour", "時(&T)", 0, 0, 2, 0, 23, edHour, spHour);
  field(grpTime, timeGrid, "edMinute", "spMinute", "分(&I)", 0, 1, 2, 0, 59, edMinute, spMinute);
  btnWeekday = button(grpTime, "btnWeekday", "曜日の指定(&F)");
  timeGrid->addWidget(btnWeekday, 1, 0, 1, 2, Qt::AlignLeft);
  auto* when = new QVBoxLayout(grpWhen);
  when->addWidget(grpDate);
  when->addWidget(grpTime);
  btnInterval = button(this, "btnInterval", "監視間隔変更(&V)");
  btnUpdate = button(this, "btnUpdate", "更新(&R)");
  btnOK = button(this, "btnOK", "OK");
  btnCancel = button(this, "btnCancel", "ｷｬﾝｾﾙ");
  btnHelp = button(this, "btnHelp", "ヘルプ(&P)");
  btnHelp->hide();
  btnOK->setDefault(true);

  auto* left = new QVBoxLayout;
  left->addWidget(mode);
  auto* idRow = new QHBoxLayout;
  idRow->addWidget(lblCaption);
  idRow->addWidget(lblId);
  idRow->addWidget(lblDescription, 1);
  left->addLayout(idRow);
  left->addWidget(treeLabel);
  left->addWidget(tree, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(grpKind);
  right->addWidget(grpWhen);
  auto* update = new QHBoxLayout;
  update->addWidget(btnInterval);
  update->addStretch(1);
  update->addWidget(btnUpdate);
  right->addLayout(update);
  right->addStretch(1);
  auto* columns = new QHBoxLayout;
  columns->addLayout(left, 1);
  columns->addSpacing(8);
  columns->addLayout(right);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(btnHelp);
  bottom->addStretch(1);
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  auto* top = new QVBoxLayout(this);
  top->addLayout(columns, 1);
  top->addLayout(bottom);
  // The dialog's own size: what its layout needs, not to be changed.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  connect(btnMonitor, &QPushButton::clicked, this, [this] { OnMonitor(); });
  connect(btnDefine, &QPushButton::clicked, this, [this] { OnDefine(); });
  connect(btnUpdate, &QPushButton::clicked, this, [this] { OnUpdate(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { accept(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnInterval, &QPushButton::clicked, this, [this] { OnInterval(); });
  connect(btnWeekday, &QPushButton::clicked, this, [this] { OnWeekdays(); });
  connect(btnHelp, &QPushButton::clicked, this, [this] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(store_.HelpFile())));
  });
  connect(tree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* now, QTreeWidgetItem* before) { OnSelectionChanged(now, before); });
  connect(tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    // A click on the empty part of the tree has no item and opens no menu.
    if (QTreeWidgetItem* item = tree->itemAt(p)) ShowMenu(item, tree->viewport()->mapToGlobal(p));
  });

  // Initialisation.
  btnMonitor->setEnabled(!state_.monitorMode);
  btnDefine->setEnabled(state_.monitorMode);
  std::string shown;
  // While monitoring, the labels describe the running service and not the selected item, which is
  // why UpdateLabels does nothing in this mode.
  if (state_.monitorMode) {
    const std::string running = store_.ReadServiceGroup();
    if (!running.empty()) {
      SetIdLabel(QString::fromStdString(running));
      SetDescription("Korvaneサービスは起動中");
      shown = running;
    } else {
      SetIdLabel("");
      SetDescription("Korvaneサービスは未起動");
      shown = state_.currentGroup.empty() ? model_.DefaultGroup() : state_.currentGroup;
    }
    // The running or remembered group may be absent from the model, in which case the default
    // group is selected.
    if (!model_.HasGroup(shown)) shown = model_.DefaultGroup();
  } else {
    shown = model_.DefaultGroup();
    SetIdLabel(QString::fromStdString(shown));
    SetDescription(QString::fromStdString(model_.GroupTitle(shown)));
  }
  FillTree();
  QTreeWidgetItem* first = FindItem({shown, ""});
  if (!first && tree->topLevelItemCount() > 0) first = tree->topLevelItem(0);
  if (first) {
    // The selection handler is silenced here because the two calls below do its work for the first
    // item.
    suppress_ = true;
    tree->setCurrentItem(first);
    suppress_ = false;
    UpdateLabels(ItemOf(first));
    ShowItem(ItemOf(first));
  } else {
    ShowItem({});
  }
  // A zero timer waits for the event loop, so the message boxes of the repair do not open from
  // within the constructor.
  if (repair) QTimer::singleShot(0, this, [this] { RepairOverlaps(); });
  std::string product = store_.ProductName();
  if (product.empty()) product = kDefaultProduct;
  setWindowTitle(QString::fromStdString(product + " 自動ランチャー"));
  // From here on EditChanged reacts to typing.
  initialising_ = false;
}

void CLauncherSettingsDlg::SetIdLabel(const QString& id) {
  // Keeps the ID as set, next to the copy shown in the label.
  shownId_ = id;
  lblId->setText(id);
}
// The leading space keeps the text clear of the label's sunken frame.
void CLauncherSettingsDlg::SetDescription(const QString& text) { lblDescription->setText(" " + text); }

// Selects a group from code. With the handler suppressed there is no question about unsaved edits,
// and the editor is simply reloaded. A group that is not in the tree changes nothing.
void CLauncherSettingsDlg::SelectGroup(const std::string& g) {
  if (QTreeWidgetItem* i = FindItem({g, ""})) {
    suppress_ = true;
    tree->setCurrentItem(i);
    suppress_ = false;
    ShowItem(ItemOf(i));
  }
}

// Recovers the IDs from the displayed text: three characters for a group, four for a net.
// "001(ABC)" gives group 001 with an empty net, and a child "0012(XY)" below it gives net 0012 in
// group 001. This ties the ID lengths to ItemText. A null item gives an empty result.
CItem CLauncherSettingsDlg::ItemOf(const QTreeWidgetItem* item) {
  if (!item) return {};
  const std::string text = item->text(0).toStdString();
  if (!item->parent()) return {text.substr(0, 3), ""};
  return {item->parent()->text(0).toStdString().substr(0, 3), text.substr(0, 4)};
}

CItem CLauncherSettingsDlg::Selected() const { return ItemOf(tree->currentItem()); }

// An empty net asks for the group's own row. Returns null if the group, or the net within it, is
// not in the tree.
QTreeWidgetItem* CLauncherSettingsDlg::FindItem(const CItem& item) const {
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* g = tree->topLevelItem(i);
    if (ItemOf(g).group != item.group) continue;
    if (!item.IsNet()) return g;
    for (int c = 0; c < g->childCount(); ++c)
      if (ItemOf(g->child(c)).net == item.net) return g->child(c);
  }
  return nullptr;
}

void CLauncherSettingsDlg::FillTree() {
  // Deletes all items, so item pointers taken earlier are invalid afterwards.
  tree->clear();
  for (const auto& g : model_.Groups()) {
    // An item created with a parent adds itself to that parent and is owned by it.
    auto* gi = new QTreeWidgetItem(tree, QStringList{ItemText(g->groupId, g->title)});
    for (const auto& n : g->nets) new QTreeWidgetItem(gi, QStringList{ItemText(n->netId, n->name)});
  }
}

void CLauncherSettingsDlg::RefreshTree() {
  // Remembered as IDs and not as a pointer, because FillTree destroys the item.
  const CItem keep = Selected();
  suppress_ = true;
  FillTree();
  QTreeWidgetItem* sel = FindItem(keep);
  // If the selected net is gone its group is taken, and if that is gone too, the first group.
  if (!sel && keep.IsNet()) sel = FindItem({keep.group, ""});
  if (!sel && tree->topLevelItemCount() > 0) sel = tree->topLevelItem(0);
  tree->setCurrentItem(sel);
  suppress_ = false;
  if (sel) {
    UpdateLabels(ItemOf(sel));
    ShowItem(ItemOf(sel));
  }
  // Freshly loaded schedules may overlap, so they are checked after the tree and editor show them.
  RepairOverlaps();
}

void CLauncherSettingsDlg::UpdateLabels(const CItem& item) {
  if (state_.monitorMode) return;
  const kl::CGroupSchedule* g = model_.Group(item.group);
  if (!g) return;
  if (item.IsNet()) {
    const kl::CNetSchedule* n = g->Net(item.net);
    SetIdLabel(QString::fromStdString(item.net));
    SetDescription(QString::fromStdString(n ? n->name : ""));
    lblCaption->setText("説明");
  } else {
    SetIdLabel(QString::fromStdString(item.group));
    SetDescription(QString::fromStdString(g->title));
    // The default group is marked by a caption of its own.
    lblCaption->setText(item.group == model_.DefaultGroup() ? "標準" : "説明");
  }
}

void CLauncherSettingsDlg::OnSelectionChanged(QTreeWidgetItem* now, QTreeWidgetItem* before) {
  // The flag is used up here. When a refused change is turned back below, setCurrentItem re-enters
  // this handler, and this branch ends that second call.
  if (suppress_) {
    suppress_ = false;
    return;
  }
  // The tree has already moved on, but the fields still hold the previous item's values. The test
  // must therefore get the previous item and run before ShowItem overwrites them.
  if (before && !LeaveTest(ItemOf(before))) {
    suppress_ = true;
    tree->setCurrentItem(before);
    return;
  }
  if (!now) return;
  ShowItem(ItemOf(now));
  UpdateLabels(ItemOf(now));
}

// A group or net the model does not know counts as having no schedule.
int CLauncherSettingsDlg::StoredKind(const CItem& item) const {
  const kl::CGroupSchedule* g = model_.Group(item.group);
  if (!g) return kl::kNone;
  if (!item.IsNet()) return g->kind;
  const kl::CNetSchedule* n = g->Net(item.net);
  return n ? n->kind : kl::kNone;
}

bool CLauncherSettingsDlg::Editable(const CItem& item) const {
  if (state_.monitorMode) return false;
  const kl::CGroupSchedule* g = model_.Group(item.group);
  if (!g) return false;
  // A net can be edited as long as its group's option is off, a group as long as it contains at
  // least one net.
  return item.IsNet() ? !g->option : !g->nets.empty();
}

// Reads the kind from the screen, which may differ from the one StoredKind reports until it is
// saved.
int CLauncherSettingsDlg::SelectedKind() const {
  for (int i = 0; i < 6; ++i)
    if (rbKind[i]->isChecked()) return kKinds[i];
  return kl::kNone;
}

// Returns -1 for empty or non-numeric text. That lies below the lower limit of all five fields, so
// Validate rejects it. Leading zeros do not matter: "08" gives 8.
int CLauncherSettingsDlg::Field(QLineEdit* edit) const {
  bool ok = false;
  const int v = edit->text().trimmed().toInt(&ok);
  return ok && !edit->text().trimmed().isEmpty() ? v : -1;
}

void CLauncherSettingsDlg::SetDefaultTime(bool group) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // Groups run on the full hour, so the next one is proposed unless the current hour has just
  // begun: 14:20 gives 15, and 14:00 stays 14.
  if (group && tm.tm_min != 0) {
    // The hour is added to the time and the fields are derived again, so 23:10 on the last day of
    // a month correctly becomes hour 0 on the first of the next.
    now += 3600;
    ::localtime_r(&now, &tm);
  }
  spYear->SetPosition(tm.tm_year + 1900);
  spMonth->SetPosition(tm.tm_mon + 1);
  spDay->SetPosition(tm.tm_mday);
  spHour->SetPosition(tm.tm_hour);
  if (!group) spMinute->SetPosition(tm.tm_min);
}

// Fills the weekday flags for the kind now checked. It reads the radio buttons, so ShowItem has to
// set those first.
void CLauncherSettingsDlg::TakeOverWeek(const CItem& item) {
  const int stored = StoredKind(item);
  const bool weekly = rbKind[2]->isChecked(), daily = rbKind[3]->isChecked();
  // The stored days are used if the checked kind is also the stored one. A stored kind other than
  // none also proves that the group exists, so g needs no check below.
  if ((stored == kl::kDaily && daily) || (stored == kl::kWeekly && weekly)) {
    const kl::CGroupSchedule* g = model_.Group(item.group);
    if (item.IsNet()) {
      if (const kl::CNetSchedule* n = g->Net(item.net)) week = n->week;
    } else {
      week = g->week;
    }
    return;
  }
  // A newly chosen daily schedule starts with all seven days set, a weekly one with none, so that
  // the user has to pick.
  week.fill(daily ? 1 : 0);
}

void CLauncherSettingsDlg::ShowItem(const CItem& item, int kind) {
  // The previous value is restored at the end, so a call made during construction does not end the
  // initialising state early.
  const bool wasInit = initialising_;
  initialising_ = true;
  btnUpdate->setEnabled(false);
  const kl::CGroupSchedule* g = model_.Group(item.group);
  const kl::CNetSchedule* n = g && item.IsNet() ? g->Net(item.net) : nullptr;
  const bool net = item.IsNet();
  const int stored = StoredKind(item);
  // Stored values belong to the stored kind. Under another kind the fields start from defaults,
  // and choosing the stored kind again brings the saved values back.
  const bool useStored = stored == kind;
  for (int i = 0; i < 6; ++i) rbKind[i]->setChecked(kKinds[i] == kind);

  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  if (useStored && g) {
    if (n) {
      y = n->year, mo = n->month, d = n->day, h = n->hour, mi = n->minute;
    } else {
      y = g->year, mo = g->month, d = g->day, h = g->hour;
    }
  }
  // Fields the kind does not use stay blank, and Field then reports them as -1.
  for (QLineEdit* e : {edYear, edMonth, edDay, edHour, edMinute}) e->clear();
  switch (kind) {
    case kl::kOnce:
      if (useStored) {
        spYear->SetPosition(y), spMonth->SetPosition(mo), spDay->SetPosition(d), spHour->SetPosition(h);
        if (net) spMinute->SetPosition(mi);
      } else {
        SetDefaultTime(!net);
      }
      break;
    case kl::kMonthly:
      spDay->SetPosition(useStored ? d : 1);
      spHour->SetPosition(useStored ? h : 0);
      if (net) spMinute->SetPosition(useStored ? mi : 0);
      break;
    case kl::kWeekly:
    case kl::kDaily:
    case kl::kHoliday:
      spHour->SetPosition(useStored ? h : 0);
      if (net) spMinute->SetPosition(useStored ? mi : 0);
      // The holiday kind has no weekdays of its own.
      if (kind != kl::kHoliday) TakeOverWeek(item);
      break;
    case kl::kHourly:
      spMinute->SetPosition(useStored ? mi : 0);
      break;
    default:
      break;
  }
  // The option belongs to groups, and an item without a kind shows it unchecked.
  chkOption->setChecked(!net && kind != kl::kNone && g && g->option);

  const bool edit = g && Editable(item);
  const bool date = kind == kl::kOnce, day = kind == kl::kOnce || kind == kl::kMonthly;
  const bool hour = kind != kl::kNone && kind != kl::kHourly;
  const bool minute = kind == kl::kHourly || (net && kind != kl::kNone);
  const bool weekBtn = kind == kl::kWeekly || kind == kl::kDaily;
  // The first four kinds, once to daily, are open to groups and nets alike.
  for (int i = 0; i < 4; ++i) rbKind[i]->setEnabled(edit);
  // Hourly needs a minute, which groups do not have, so it is offered for nets alone.
  rbKind[4]->setEnabled(edit && net);
  // A group can run on holidays if it has a calendar of its own.
  rbKind[5]->setEnabled(edit && (net || store_.HasGroupCalendar(item.group)));
  chkOption->setEnabled(edit && !net && kind != kl::kNone);
  grpKind->setEnabled(true);
  grpWhen->setEnabled(kind != kl::kNone);
  grpTime->setEnabled(kind != kl::kNone);
  grpDate->setEnabled(kind == kl::kOnce || kind == kl::kMonthly);
  edYear->setEnabled(edit && date), spYear->setEnabled(edit && date);
  edMonth->setEnabled(edit && date), spMonth->setEnabled(edit && date);
  edDay->setEnabled(edit && day), spDay->setEnabled(edit && day);
  edHour->setEnabled(edit && hour), spHour->setEnabled(edit && hour);
  edMinute->setEnabled(edit && minute), spMinute->setEnabled(edit && minute);
  // Read-only weekly and daily schedules still show their days.
  btnWeekday->setEnabled(weekBtn && (edit || g));
  spYear->setRange(1970, 2037), spMonth->setRange(1, 12), spDay->setRange(1, 31);
  spHour->setRange(0, 23), spMinute->setRange(0, 59);
  initialising_ = wasInit;
}

// Turns the update button on but never off: typing a value and then restoring the old one leaves
// it enabled.
void CLauncherSettingsDlg::EditChanged(QLineEdit* e) {
  if (initialising_ || !e->isEnabled()) return;
  const CItem item = Selected();
  const kl::CGroupSchedule* g = model_.Group(item.group);
  if (!g) return;
  const kl::CNetSchedule* n = item.IsNet() ? g->Net(item.net) : nullptr;
  int stored = 0;
  if (e == edYear) stored = n ? n->year : g->year;
  if (e == edMonth) stored = n ? n->month : g->month;
  if (e == edDay) stored = n ? n->day : g->day;
  if (e == edHour) stored = n ? n->hour : g->hour;
  // Groups store no minute, so theirs counts as 0.
  if (e == edMinute) stored = n ? n->minute : 0;
  const bool timeField = e == edHour || e == edMinute;
  if (Field(e) != stored || (timeField && e->text().isEmpty())) btnUpdate->setEnabled(true);
}

// Decides on an arrow click. True lets the normal step happen. False means that the step was
// refused, replaced by a default time, or already made here. Kinds other than once name no single
// moment, so their steps pass unchecked.
bool CLauncherSettingsDlg::SpinStep(TKorvEditUpDown* spin, int steps) {
  btnUpdate->setEnabled(true);
  if (SelectedKind() != kl::kOnce) return true;
  const bool net = Selected().IsNet();
  // The text may have been typed over since the arrows last moved; a field is usable if its text
  // and the arrows' position agree.
  auto valid = [](QLineEdit* e, TKorvEditUpDown* s) {
    return !e->text().trimmed().isEmpty() && e->text().trimmed().toInt() == s->Position();
  };
  if (!valid(edYear, spYear) || !valid(edMonth, spMonth) || !valid(edDay, spDay) || !valid(edHour, spHour) ||
      (edMinute->isEnabled() && !valid(edMinute, spMinute))) {
    // With an incomplete or inconsistent date the click fills in the default time instead of
    // stepping.
    SetDefaultTime(!net);
    return false;
  }
  int y = spYear->Position(), mo = spMonth->Position(), d = spDay->Position(), h = spHour->Position();
  // The minute field is disabled for groups, which run on the hour.
  int mi = edMinute->isEnabled() ? spMinute->Position() : 0;
  const std::time_t before = At(y, mo, d, h, mi);
  const int v = spin->Position() + steps;
  if (v < spin->minimum() || v > spin->maximum()) return false;
  if (spin == spYear) y = v;
  if (spin == spMonth) mo = v;
  if (spin == spDay) {
    // Stepping up from 30 April is refused, since 31 is more than the month's 30 days.
    if (v > MonthDays(y, mo)) return false;
    d = v;
  }
  if (spin == spHour) h = v;
  if (spin == spMinute) mi = v;
  // A shorter month pulls the day down: from 31 January one month up gives 28 February, or 29 in a
  // leap year.
  if ((spin == spYear || spin == spMonth) && d > MonthDays(y, mo)) d = MonthDays(y, mo);
  const std::time_t now = std::time(nullptr);
  // Compared by the hour for groups, by the minute for nets.
  const std::time_t after = At(y, mo, d, h, mi);
  // Cutting the clock down keeps the current minute or hour selectable. For time 1000045 the net
  // limit is 1000020, the group limit 997200.
  const std::time_t floorNow = net ? now - now % 60 : now - now % 3600;
  // Steps down alone are held at the present. At 14:20, a net set to 14:25 today cannot go one
  // hour down to 13:25 and jumps to 14:20 instead. A time that already lay in the past stays where
  // it is.
  if (steps < 0 && after < floorNow) {
    if (before >= floorNow) SetDefaultTime(!net);
    return false;
  }
  static_cast<CStepSpin*>(spin)->Step(steps);
  // The day follows after the month or year has moved, using the value capped above.
  if (spin == spYear || spin == spMonth) {
    if (spDay->Position() != d) spDay->SetPosition(d);
  }
  return false;
}

bool CLauncherSettingsDlg::Validate() {
  auto ok = [this](QLineEdit* e, int lo, int hi) {
    // A disabled field does not belong to the chosen kind and is blank, so it must not fail the
    // check.
    if (!e->isEnabled()) return true;
    const int v = Field(e);
    return v >= lo && v <= hi;
  };
  if (!ok(edYear, 1970, 2037) || !ok(edMonth, 1, 12) || !ok(edDay, 1, 31) || !ok(edHour, 0, 23) ||
      !ok(edMinute, 0, 59)) {
    LauncherBox(kBadDate, Buttons::Ok, this);
    return false;
  }
  return true;
}

// Stores what the editor shows under the given item, which need not be the tree's current one:
// LeaveTest passes the item just left. Returns false, after a message where the input is at fault,
// if nothing was saved.
bool CLauncherSettingsDlg::Save(const CItem& item) {
  if (!Validate()) return false;
  const int kind = SelectedKind();
  // A weekly or daily schedule without a day would never run.
  if ((kind == kl::kWeekly || kind == kl::kDaily) &&
      std::all_of(week.begin(), week.end(), [](int f) { return f == 0; })) {
    LauncherBox(kNoWeekday, Buttons::Ok, this);
    return false;
  }
  const kl::CGroupSchedule* g = model_.Group(item.group);
  if (!g) return false;
  // Fields unused by the kind read as -1 here, so the net branch below copies just those the kind
  // needs.
  const int y = Field(edYear), mo = Field(edMonth), d = Field(edDay), h = Field(edHour), mi = Field(edMinute);
  if (item.IsNet()) {
    const kl::CNetSchedule* old = g->Net(item.net);
    // Starting from a fresh schedule keeps values of the previous kind from surviving a change of
    // kind.
    kl::CNetSchedule n;
    n.netId = item.net;
    n.name = old ? old->name : "";
    n.kind = kind;
    if (kind == kl::kOnce) n.year = y, n.month = mo;
    if (kind == kl::kOnce || kind == kl::kMonthly) n.day = d;
    if (kind == kl::kWeekly || kind == kl::kDaily) n.week = week;
    if (kind != kl::kNone && kind != kl::kHourly) n.hour = h;
    if (kind != kl::kNone) n.minute = mi;
    // If the model refuses the net, the store is left untouched.
    if (!model_.SetNet(item.group, n)) return false;
    const std::string& nm = n.name;
    bool stored = false;
    switch (kind) {
      case kl::kOnce: stored = store_.WriteNetOnce(item.group, item.net, nm, y, mo, d, h, mi); break;
      case kl::kMonthly: stored = store_.WriteNetMonthly(item.group, item.net, nm, d, h, mi); break;
      case kl::kWeekly: stored = store_.WriteNetWeekly(item.group, item.net, nm, week, h, mi); break;
      case kl::kDaily: stored = store_.WriteNetDaily(item.group, item.net, nm, week, h, mi); break;
      case kl::kHourly: stored = store_.WriteNetHourly(item.group, item.net, nm, mi); break;
      case kl::kHoliday: stored = store_.WriteNetHoliday(item.group, item.net, nm, h, mi); break;
      default: stored = store_.WriteNetNone(item.group, item.net, nm); break;
    }
    return Stored(stored);
  }
  // Copied because g points into the model, which is about to be changed.
  const std::string title = g->title;
  const bool opt = chkOption->isChecked();
  // Holds the ID of the group whose schedule collides, or nothing if the model accepted the
  // change.
  std::optional<std::string> conflict;
  switch (kind) {
    case kl::kOnce: conflict = model_.SetGroupOnce(item.group, title, y, mo, d, h, opt); break;
    case kl::kMonthly: conflict = model_.SetGroupMonthly(item.group, title, d, h, opt); break;
    case kl::kWeekly: conflict = model_.SetGroupWeekly(item.group, title, week, h, opt); break;
    case kl::kDaily: conflict = model_.SetGroupDaily(item.group, title, week, h, opt); break;
    case kl::kHoliday: conflict = model_.SetGroupHoliday(item.group, title, h, opt); break;
    default: conflict = model_.SetGroupNone(item.group, title); break;
  }
  // A collision ends the save before anything is written.
  if (conflict) {
    LauncherBox(QString::fromStdString("入力されたデータは、連絡網グループＩＤ " + *conflict +
                                       " のスケジュールデータと実行日時が重なっています。\n"
                                       "実行日時が重ならないようなデータを入力して下さい。"),
                Buttons::Ok, this);
    return false;
  }
  bool stored = false;
  switch (kind) {
    case kl::kOnce: stored = store_.WriteGroupOnce(item.group, title, y, mo, d, h, opt); break;
    case kl::kMonthly: stored = store_.WriteGroupMonthly(item.group, title, d, h, opt); break;
    case kl::kWeekly: stored = store_.WriteGroupWeekly(item.group, title, week, h, opt); break;
    case kl::kDaily: stored = store_.WriteGroupDaily(item.group, title, week, h, opt); break;
    case kl::kHoliday: stored = store_.WriteGroupHoliday(item.group, title, h, opt); break;
    default: stored = store_.WriteGroupNone(item.group, title); break;
  }
  return Stored(stored);
}

// Save changes the model before the store, so after a failed write the model is ahead and has to
// be reloaded.
bool CLauncherSettingsDlg::Stored(bool stored) {
  // The file holds what it held (the store was refused, and said why):
  // the list shows that again.
  if (!stored) model_.Load(store_);
  return stored;
}

// Compares the editor with the model, looking just at the fields the stored kind uses. For a daily
// schedule these are kind, weekdays, hour, the minute for a net and the option for a group; stale
// values in other fields do not count.
bool CLauncherSettingsDlg::Changed(const CItem& item) const {
  const kl::CGroupSchedule* g = model_.Group(item.group);
  if (!g) return false;
  const kl::CNetSchedule* n = item.IsNet() ? g->Net(item.net) : nullptr;
  const bool net = item.IsNet();
  const int stored = StoredKind(item), sel = SelectedKind();
  const int y = n ? n->year : g->year, mo = n ? n->month : g->month, d = n ? n->day : g->day;
  const int h = n ? n->hour : g->hour, mi = n ? n->minute : 0;
  const kl::Weekdays& w = n ? n->week : g->week;
  // Nets have no option and groups no minute, so those comparisons count as equal.
  const bool optEq = net || chkOption->isChecked() == g->option;
  const bool minEq = !net || Field(edMinute) == mi;
  switch (stored) {
    // Without a stored schedule, picking any kind is a change.
    case kl::kNone: return sel != kl::kNone;
    case kl::kOnce:
      return !(sel == stored && Field(edYear) == y && Field(edMonth) == mo && Field(edDay) == d &&
               Field(edHour) == h && minEq && optEq);
    case kl::kMonthly: return !(sel == stored && Field(edDay) == d && Field(edHour) == h && minEq && optEq);
    case kl::kWeekly:
    case kl::kDaily: return !(sel == stored && week == w && Field(edHour) == h && minEq && optEq);
    case kl::kHourly: return !(sel == stored && Field(edMinute) == mi);
    case kl::kHoliday: return !(sel == stored && Field(edHour) == h && minEq && optEq);
    default: return false;
  }
}

// Tells whether the selection may move on. Answering no drops the edits and allows it; answering
// yes allows it if the save succeeds.
bool CLauncherSettingsDlg::LeaveTest(const CItem& item) {
  if (!Changed(item)) return true;
  if (!LauncherBox("設定が変更されています。データを更新しますか？", Buttons::YesNo, this)) return true;
  return Save(item);
}

// Unlike in LeaveTest, answering no here cancels the switch and keeps the edits on screen.
bool CLauncherSettingsDlg::ModeSwitchTest(const CItem& item) {
  if (!Changed(item)) return true;
  if (!LauncherBox("データが変更されています。更新して監視モードに切り替えますか ？", Buttons::YesNo, this))
    return false;
  return Save(item);
}

void CLauncherSettingsDlg::RepairOverlaps() {
  // Resolves one pair per round and searches again, since a group can collide with several others.
  // Unsetting the second group ends its part in any overlap, which lets the loop finish.
  while (auto pair = model_.FindOverlap()) {
    const auto& [i, j] = *pair;
    // The group is selected first, so that the user sees which one the message is about.
    if (QTreeWidgetItem* it = FindItem({j, ""})) {
      suppress_ = true;
      tree->setCurrentItem(it);
      suppress_ = false;
    }
    LauncherBox(QString::fromStdString("連絡網グループＩＤ " + j + " のスケジュールデータは、連絡網グループＩＤ " + i +
                                       " のスケジュールデータ\nと実行日時が重なっています。参照しているカレンダーデータの"
                                       "変更が原因と考えられます。\n\n連絡網グループＩＤ " +
                                       j + " のスケジュール設定を解除しますので、再度設定を行って下さい。"),
                Buttons::Ok, this);
    const std::string title = model_.GroupTitle(j);
    model_.SetGroupNone(j, title);
    store_.WriteGroupNone(j, title);
    // The editor still shows the schedule just removed and has to be reloaded.
    ShowItem(Selected());
  }
}

void CLauncherSettingsDlg::OnDefine() {
  // OK checks again, so the user can close the main window and carry on; Cancel abandons the
  // switch.
  while (MainWindowRuns())
    if (!LauncherBox(kMainWinRunning, Buttons::OkCancel, this)) return;
  const std::string running = store_.ReadServiceGroup();
  if (!running.empty() && running == state_.currentGroup &&
      !LauncherBox("Korvaneサービスが起動しています。定義モード中は、Korvane\nサービスの自動起動、連絡網への自動発信は"
                   "行いません。\n\n監視モードを終了して、定義モードを実行しますか ？",
                   Buttons::OkCancel, this))
    return;
  // Monitoring stops after the last question that can cancel the switch, so a cancelled attempt
  // leaves it running.
  wnd_.StopMonitoring();
  state_.monitorMode = false;
  btnMonitor->setEnabled(true);
  btnDefine->setEnabled(false);
  // The running group's file is gone but the model still lists the group. Reloading would drop it,
  // so if it is also the current group the user decides; otherwise the reload goes ahead unasked.
  if (!running.empty() && !store_.GroupFileExists(running) && !state_.currentGroup.empty() &&
      model_.HasGroup(running)) {
    if (running != state_.currentGroup || LauncherBox(kGroupDeleted, Buttons::YesNo, this)) {
      kl::Reload(model_, store_);
      state_.keepDeletedGroup = false;
    } else {
      // Remembered so that OnMonitor skips its question about a changed group.
      state_.keepDeletedGroup = true;
    }
  } else {
    kl::Reload(model_, store_);
    state_.keepDeletedGroup = false;
  }
  // Comes after monitorMode was cleared, so that the labels follow the selection and the fields
  // open for editing.
  RefreshTree();
}

void CLauncherSettingsDlg::OnMonitor() {
  const std::string running = store_.ReadServiceGroup();
  // Asks before monitoring resumes on a running group whose data has changed since.
  if (!state_.keepDeletedGroup && !running.empty() && !store_.IsServiceGroupUnchanged(running) &&
      !LauncherBox(kGroupUpdated, Buttons::OkCancel, this))
    return;
  if (!ModeSwitchTest(Selected())) return;
  // Checked after the pending edits were saved, because that save may have added the first
  // schedule.
  if (!model_.AnyScheduled()) {
    LauncherBox("連絡網グループ用のスケジュールが定義されていないため、監視モードでは実行できません。", Buttons::Ok,
                this);
    return;
  }
  state_.monitorMode = true;
  btnMonitor->setEnabled(false);
  btnDefine->setEnabled(true);
  // Redrawn with monitorMode already set, which makes the fields read-only.
  ShowItem(Selected());
  state_.startupDefine = false;
  wnd_.StartMonitoring();
  tree->setFocus();
}

void CLauncherSettingsDlg::OnUpdate() {
  // After a failed save the button stays enabled for another try.
  if (Save(Selected())) btnUpdate->setEnabled(false);
}

void CLauncherSettingsDlg::accept() {
  bool ok = true;
  // In definition mode OK saves the selected item even if nothing was changed.
  if (!state_.monitorMode) ok = Save(Selected());
  if (!state_.startupDefine) {
    if (ok) QDialog::accept();
    return;
  }
  // While startupDefine is set, closing without any scheduled group needs a confirmation.
  if (model_.AnyScheduled() ||
      LauncherBox("スケジュールを定義したグループＩＤが存在しません。終了してよろしいですか ？", Buttons::YesNo, this))
    QDialog::accept();
}

void CLauncherSettingsDlg::OnInterval() {
  // The dialog works on copies; the state takes them over after both writes have succeeded.
  int s = state_.startInterval, c = state_.callInterval;
  CIntervalDlg dlg(s, c, state_.monitorMode, this);
  if (dlg.exec() != QDialog::Accepted) return;
  if (!store_.WriteSIntervalTime(s) || !store_.WriteAIntervalTime(c)) return;
  state_.startInterval = s;
  state_.callInterval = c;
}

void CLauncherSettingsDlg::OnWeekdays() {
  const kl::Weekdays copy = week;
  const bool weekly = rbKind[2]->isChecked();
  // A weekly selection with two or more days is reset to the stored days, or to none if the stored
  // kind is not weekly.
  if (weekly && std::count_if(week.begin(), week.end(), [](int f) { return f != 0; }) > 1) TakeOverWeek(Selected());
  const bool readOnly = state_.monitorMode || !Editable(Selected());
  CWeekdaysDlg dlg(week, readOnly, weekly, this);
  dlg.exec();
  // Compared with the copy made before the reset above, so a reset counts as a change too.
  if (!readOnly && week != copy) btnUpdate->setEnabled(true);
}

void CLauncherSettingsDlg::Release(const CItem& item) {
  const kl::CGroupSchedule* g = model_.Group(item.group);
  if (!g) return;
  if (item.IsNet()) {
    const kl::CNetSchedule* old = g->Net(item.net);
    kl::CNetSchedule n;
    n.netId = item.net;
    n.name = old ? old->name : "";
    // SetNet returns true on success, whereas SetGroupNone below returns a colliding ID, so there
    // an empty result means success and the test is negated.
    if (model_.SetNet(item.group, n)) store_.WriteNetNone(item.group, item.net, n.name);
  } else {
    const std::string title = g->title;
    if (!model_.SetGroupNone(item.group, title)) store_.WriteGroupNone(item.group, title);
  }
  // Shows the item as it now stands in the model, with the released schedule gone.
  ShowItem(item);
}

void CLauncherSettingsDlg::ShowMenu(QTreeWidgetItem* item, const QPoint& global) {
  if (state_.monitorMode) return;
  // Selecting the clicked item runs the usual test for unsaved edits, which may put the old
  // selection back.
  tree->setCurrentItem(item);
  if (tree->currentItem() != item) return;  // the editor kept the previous item
  std::unique_ptr<QMenu> menu = BuildMenu(ItemOf(item));
  activateWindow();
  menu->exec(global);
}

// Builds the menu without showing it. The actions capture the item by copy, because the reference
// may point to a temporary that is gone when an action is triggered. An unknown group gives an
// empty menu.
std::unique_ptr<QMenu> CLauncherSettingsDlg::BuildMenu(const CItem& item) {
  auto menu = std::make_unique<QMenu>(this);
  const std::string running = store_.ReadServiceGroup();
  const kl::CGroupSchedule* g = model_.Group(item.group);
  if (!g) return menu;
  if (item.IsNet()) {
    menu->setObjectName("menu143");
    QAction* release = menu->addAction("設定の解除");
    release->setObjectName("mnuNetRelease");
    QAction* call = menu->addAction("連絡網への発信");
    call->setObjectName("mnuCall");
    const kl::CNetSchedule* n = g->Net(item.net);
    release->setEnabled(!g->option && n && n->kind != kl::kNone);
    // A call can be placed just for nets of the group whose service is running.
    call->setEnabled(running == item.group);
    connect(release, &QAction::triggered, this, [this, item] { Release(item); });
    connect(call, &QAction::triggered, this, [this, item] { wnd_.CallNetManually(item.net); });
  } else {
    menu->setObjectName("menu139");
    QAction* release = menu->addAction("設定の解除");
    release->setObjectName("mnuGroupRelease");
    QAction* start = menu->addAction("Korvaneサービスの起動");
    start->setObjectName("mnuStart");
    QAction* stop = menu->addAction("Korvaneサービスの停止");
    stop->setObjectName("mnuStop");
    // A kind picked on screen but not yet saved can be released too.
    release->setEnabled((g->kind != kl::kNone || SelectedKind() != kl::kNone) && !g->nets.empty());
    // Start and stop exclude each other. If no service runs, the running ID is empty, so start is
    // enabled and stop is not.
    start->setEnabled(running != item.group);
    stop->setEnabled(running == item.group);
    connect(release, &QAction::triggered, this, [this, item] { Release(item); });
    connect(start, &QAction::triggered, this, [this, item] { wnd_.StartServiceManually(item.group); });
    connect(stop, &QAction::triggered, this, [this] { wnd_.StopService(); });
  }
  return menu;
}

}  // namespace korv::traylauncher
