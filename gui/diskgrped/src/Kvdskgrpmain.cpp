// The frame of the disk monitor group editor: start-up and the edit lock,
// the general page with its calendar, schedule and interval, the drive list
// with its one ticked drive, page checks, OK and cancel.
#include "korv/diskgrped/Kvdskgrpmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "korv/diskgrped/Kvdskgrpprop.h"
#include "korv/diskgrped/Kvdsklevcmd.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/servicenote.h"
#include "korv/forms/updown.h"
#include "korv/mondlg/groupcalsch.h"
#include "korv/mondlg/mondir.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/registry.h"
#include "korv/sync.h"

using korv::drives::MonitorDrive;
using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

constexpr char kMainReceiver[] = "KorvaneDiskcapMonMutex_Main";

QString U(const char* s) { return QString::fromUtf8(s); }

// Builds the name under which FormCreate opens its receiver for a section and btnOKClick tries the
// lock of a group it is about to overwrite. Both have to be formed alike.
std::string LockName(const std::string& section) { return std::string(kDiskcapMonRecord.LockPrefix) + section; }

// Accepts exactly four ASCII digits: "0012" passes, "12" and "00a1" do not.
bool IsFourDigits(const std::string& s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

namespace diskgrped {

// These four divide whole numbers and so round down: 1,572,864 free bytes give 1 MB but 1536 kB.
uint64_t FreeMBOf(const MonitorDrive& d) { return d.freeBytes / 1024 / 1024; }
uint64_t FreeKBOf(const MonitorDrive& d) { return d.freeBytes / 1024; }
uint64_t UsedMBOf(const MonitorDrive& d) { return d.usedBytes / 1024 / 1024; }
uint64_t UsedKBOf(const MonitorDrive& d) { return d.usedBytes / 1024; }

// As the disk monitor compares it, and as df shows it.
int UsageRateOf(const MonitorDrive& d) { return korv::drives::UsedPercentOf(d); }

// The index follows the entries of cbxIntervalType: seconds and minutes up to 999, hours 24, days
// 31, weeks 5, months 12. An index outside 0 to 5 gives 999. A new unit needs an entry at the same
// place in both lists.
int MaxIntervalOf(int intervalType) {
  static constexpr int kMax[] = {999, 999, 24, 31, 5, 12};
  return intervalType >= 0 && intervalType < 6 ? kMax[intervalType] : 999;
}

}  // namespace diskgrped

// Builds the widgets only. No group exists until FormCreate has run, so nothing here may touch
// group_ or setting_.
TfmDskMonGrp::TfmDskMonGrp() : QDialog(nullptr) {
  setObjectName("fmDskMonGrp");
  auto* top = new QVBoxLayout(this);
  Page = new QTabWidget(this);
  Page->setObjectName("Page");
  top->addWidget(Page);
  BuildGeneral();
  BuildNet();
  BuildPLamp();
  BuildCmd();
  BuildOther();
  top->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  // Connected after the pages are added, since adding the first tab already emits currentChanged
  // and OnPageChanged works with group data and pages that must be complete.
  connect(Page, &QTabWidget::currentChanged, this, [this](int i) { OnPageChanged(i); });
  // Both callables are members and can be replaced. An empty one is allowed: LoadDiskDrives then
  // yields no drives, and btnOKClick skips the notification.
  ReadDrives = [] { return korv::drives::ListVolumes(); };
  NotifyWindow = [] { TKorvCliIpc::Send(kMainReceiver, KORV_IPC_RELOAD, 0, 2000); };
}

TfmDskMonGrp::~TfmDskMonGrp() = default;  // TKorvCmdRows is complete here

void TfmDskMonGrp::BuildGeneral() {
  tabCommon = new QWidget;
  tabCommon->setObjectName("tabCommon");
  Page->addTab(tabCommon, U("全般"));
  auto* v = new QVBoxLayout(tabCommon);
  auto* grid = new QGridLayout;
  edtGrpName = new QLineEdit(tabCommon);
  edtGrpName->setObjectName("edtGrpName");
  edtGrpName->setMaxLength(20);
  edtGrpComment = new QLineEdit(tabCommon);
  edtGrpComment->setObjectName("edtGrpComment");
  grid->addWidget(BuddyLabel(U("名称(&N):"), edtGrpName, tabCommon), 0, 0);
  grid->addWidget(edtGrpName, 0, 1);
  grid->addWidget(BuddyLabel(U("説明(&C):"), edtGrpComment, tabCommon), 1, 0);
  grid->addWidget(edtGrpComment, 1, 1);
  v->addLayout(grid);

  auto* calsch = new QHBoxLayout;
  // Makes one box with its two radio buttons and its settings button, and hands them back through
  // the pointer references. As each pair has its own group box as parent, Qt keeps the calendar
  // choice and the schedule choice exclusive separately.
  auto pair = [&](const char* title, const char* noneName, const char* setName, const char* btnName,
                  const char* btnText, QRadioButton*& none, QRadioButton*& set, QPushButton*& btn) {
    auto* g = new QGroupBox(U(title), tabCommon);
    auto* h = new QHBoxLayout(g);
    none = new QRadioButton(U("指定しない"), g);
    none->setObjectName(noneName);
    set = new QRadioButton(U("個別に設定"), g);
    set->setObjectName(setName);
    btn = new QPushButton(U(btnText), g);
    btn->setObjectName(btnName);
    // In a QDialog a push button is an auto-default one and could be pressed by Enter. Turning
    // that off leaves Enter to the OK row.
    btn->setAutoDefault(false);
    h->addWidget(none);
    h->addWidget(set);
    h->addWidget(btn);
    calsch->addWidget(g);
  };
  pair("ｶﾚﾝﾀﾞｰ", "optCalNone", "optCalSet", "btnDefCal", "設定(&P)...", optCalNone, optCalSet, btnDefCal);
  pair("ｽｹｼﾞｭｰﾙ", "optSchNone", "optSchSet", "btnDefSch", "設定(&F)...", optSchNone, optSchSet, btnDefSch);
  v->addLayout(calsch);

  chkRecordOnly = new QCheckBox(U("ディスク使用状況を統計情報として出力する"), tabCommon);
  chkRecordOnly->setObjectName("chkRecordOnly");
  chkRecordOnly->setToolTip(U("ディスク使用量を統計情報に出力します\n通知は行いません"));
  v->addWidget(chkRecordOnly);

  auto* method = new QGroupBox(U("監視方法の設定"), tabCommon);
  auto* mg = new QGridLayout(method);
  lbType = new QLabel(U("監視種別:"), method);
  cbxMonType = new QComboBox(method);
  cbxMonType->setObjectName("cbxMonType");
  // The position is the stored value DiskcapMonType: 0 watches the free part, 1 the used part. The
  // order must not change.
  cbxMonType->addItems({U("未使用監視"), U("使用監視")});
  lbBy = new QLabel(U("監視単位:"), method);
  cbxMonBy = new QComboBox(method);
  cbxMonBy->setObjectName("cbxMonBy");
  // The position is the stored value DiskcapMonBy: 0 for percent, 1 for an amount.
  // lvDiskMonListChange tests for the 1.
  cbxMonBy->addItems({U("率(%)"), U("容量値(MB,kB)")});
  edtInterval = new QLineEdit(method);
  edtInterval->setObjectName("edtInterval");
  edtInterval->setMaximumWidth(70);
  // The up-down keeps the range; the text box is what the user types into.
  udMonInterval = new TKorvUpDownArrows(method);
  udMonInterval->setObjectName("udMonInterval");
  udMonInterval->setRange(1, 999);
  cbxIntervalType = new QComboBox(method);
  cbxIntervalType->setObjectName("cbxIntervalType");
  // The position is stored as MonitorIntervalType and is also the index for MaxIntervalOf.
  // chkRecordOnlyClick and CheckGeneralPage rely on seconds and minutes being 0 and 1, and days
  // being 3.
  cbxIntervalType->addItems({U("秒毎"), U("分毎"), U("時間毎"), U("日毎"), U("週毎"), U("月毎")});
  mg->addWidget(lbType, 0, 0);
  mg->addWidget(cbxMonType, 0, 1);
  mg->addWidget(lbBy, 0, 2);
  mg->addWidget(cbxMonBy, 0, 3);
  mg->addWidget(new QLabel(U("監視間隔:"), method), 1, 0);
  auto* ih = new QHBoxLayout;
  ih->addWidget(edtInterval);
  ih->addWidget(udMonInterval);
  ih->addWidget(cbxIntervalType);
  ih->addStretch(1);
  mg->addLayout(ih, 1, 1, 1, 3);
  v->addWidget(method);

  auto* drives = new QGroupBox(U("監視ﾃﾞｨｽｸ一覧(&L)"), tabCommon);
  drives->setObjectName("gbxModemMonList");
  auto* dh = new QHBoxLayout(drives);
  lvDiskMonList = new QTreeWidget(drives);
  lvDiskMonList->setObjectName("lvDiskMonList");
  lvDiskMonList->setRootIsDecorated(false);
  lvDiskMonList->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Stops text editing only; the check boxes of the rows can still be ticked.
  lvDiskMonList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvDiskMonList->setHeaderLabels({U("ﾄﾞﾗｲﾌﾞ名"), U("ﾗﾍﾞﾙ名"), U("総容量(MB)"), U("使用率(%)"), U("ﾌｧｲﾙｼｽﾃﾑ")});
  lvDiskMonList->header()->setSectionsClickable(false);
  // Mount points are longer than drive letters: the first column is wider.
  const int widths[] = {160, 80, 90, 70, 85};
  for (int i = 0; i < 5; ++i) lvDiskMonList->setColumnWidth(i, widths[i]);
  dh->addWidget(lvDiskMonList, 1);
  auto* side = new QVBoxLayout;
  btnReloadModem = new QPushButton(U("更新"), drives);
  btnReloadModem->setObjectName("btnReloadModem");
  btnReloadModem->setAutoDefault(false);
  btnPropDisk = new QPushButton(U("ﾌﾟﾛﾊﾟﾃｨ"), drives);
  btnPropDisk->setObjectName("btnPropDisk");
  btnPropDisk->setAutoDefault(false);
  side->addWidget(btnReloadModem);
  side->addWidget(btnPropDisk);
  side->addStretch(1);
  dh->addLayout(side);
  v->addWidget(drives, 1);

  for (QRadioButton* r : {optCalNone, optCalSet, optSchNone, optSchSet})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateCalSchButtons(); });
  connect(btnDefCal, &QPushButton::clicked, this, [this] { btnDefCalClick(); });
  connect(btnDefSch, &QPushButton::clicked, this, [this] { btnDefSchClick(); });
  // clicked and activated come from the user and not from setChecked or setCurrentIndex. Code that
  // sets these widgets itself therefore calls the matching handler afterwards, as LoadGeneralPage
  // does.
  connect(chkRecordOnly, &QCheckBox::clicked, this, [this] { chkRecordOnlyClick(); });
  connect(cbxIntervalType, qOverload<int>(&QComboBox::activated), this, [this] { cbxIntervalTypeChange(); });
  // valueChanged also fires when code changes the number or the range, so cbxIntervalTypeChange
  // blocks it. The link goes one way: typing into edtInterval does not move the up-down.
  connect(udMonInterval, qOverload<int>(&QSpinBox::valueChanged), this,
          [this](int value) { edtInterval->setText(QString::number(value)); });
  connect(cbxMonType, qOverload<int>(&QComboBox::activated), this, [this] { cbxMonTypeChange(); });
  connect(cbxMonBy, qOverload<int>(&QComboBox::activated), this, [this] { cbxMonByChange(); });
  // itemChanged fires for ticks and colours set by code as well. lvDiskMonListChange sorts these
  // out by loading_, filling_ and inChange_.
  connect(lvDiskMonList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { lvDiskMonListChange(item); });
  connect(lvDiskMonList, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropDiskClick(); });
  connect(btnReloadModem, &QPushButton::clicked, this, [this] { btnReloadModemClick(); });
  connect(btnPropDisk, &QPushButton::clicked, this, [this] { btnPropDiskClick(); });
}

// Prepares the editor for the section in args[0], or for a new group if args is empty. A false
// return means that the user has been told or the data folder was not available, that exitCode_
// says why, and that the dialog must not be shown. A new group has no section and so takes neither
// lock nor receiver.
bool TfmDskMonGrp::FormCreate(const std::vector<std::string>& args) {
  loading_ = true;
  warn_ = true;
  inChange_ = filling_ = false;
  if (!korv::mondlg::ReadMonDataDir(&TKorvRegDat::GetDiskcapMonDir, folder_)) {
    exitCode_ = kDskGrpEdExitLoadFailed;
    return false;
  }
  group_ = std::make_unique<TKorvDiskcapmonGrp>(folder_);
  if (!args.empty()) {
    const std::string& section = args[0];
    // The section names a lock and a section: four digits, nothing else.
    if (!IsFourDigits(section)) {
      ShowErrorMessage(Q("ディスク容量監視情報の読み取りに失敗しました\n詳細:グループのセクション名が不正です: " + section));
      exitCode_ = kDskGrpEdExitLoadFailed;
      return false;
    }
    // Taken before Load, so that a second editor is turned away before it reads the group. The
    // lock is a member and is held beyond this method.
    lock_ = std::make_unique<TKorvEditLock>(kDiskcapMonRecord, section);
    if (!lock_->Lock()) {
      KorvSetApplicationTitle(U("ﾃﾞｨｽｸ容量監視"));
      ShowWarningMessage(U("現在編集中です"));
      exitCode_ = kDskGrpEdExitLocked;
      return false;
    }
    receiver_ = std::make_unique<TKorvSrvIpc>(this);
    receiver_->OnReceive = [this](TKorvSrvIpc*, uintptr_t wParam, intptr_t lParam) {
      HandleActivation(this, wParam, lParam);
    };
    receiver_->CreateHandle(LockName(section));
    try {
      group_->Load(section);
    } catch (const std::exception& e) {
      ShowErrorMessage(Q(e.what()));
      exitCode_ = kDskGrpEdExitLoadFailed;
      return false;
    }
  }
  // The drive, kind, unit and levels are edited in setting_ and reach group_ only in
  // StoreGeneralPage.
  setting_ = std::make_unique<TKorvDiskcapSetting>(group_->DiskcapMonType, group_->DiskcapMonBy, *group_);
  const QString title =
      group_->Id.empty() ? U("ﾃﾞｨｽｸ容量監視 - 新規") : U("ﾃﾞｨｽｸ容量監視 - ") + Q(group_->Id);
  setWindowTitle(title);
  KorvSetApplicationTitle(title);
  // Has to precede FormShow, whose LoadGeneralPage builds the drive list from drives_.
  LoadDiskDrives();
  FormShow();
  return true;
}

void TfmDskMonGrp::FormShow() {
  // Setting the tab from code emits currentChanged. The flag makes OnPageChanged ignore it,
  // otherwise it would check a page that is not loaded yet.
  switchingPage_ = true;
  Page->setCurrentWidget(tabCommon);
  currentPage_ = Page->currentIndex();
  switchingPage_ = false;
  LoadGeneralPage();
  LoadNetPage();
  // A failure on this page is shown, and the remaining pages are still loaded.
  try {
    LoadPLampPage();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
  }
  LoadOtherPage();
  LoadCmdPage();
}

void TfmDskMonGrp::LoadGeneralPage() {
  // Until this is cleared at the end, the handlers for kind, unit and drive return at once, so
  // that showing stored values does not replace them with defaults.
  loading_ = true;
  // The name can be changed only while the group has no section. CheckBeforeSave depends on this
  // and checks the name of new groups only.
  SetEditWritable(edtGrpName, group_->Section.empty());
  (group_->CalendarType == 1 ? optCalSet : optCalNone)->setChecked(true);
  (group_->ScheduleType == 1 ? optSchSet : optSchNone)->setChecked(true);
  UpdateCalSchButtons();
  edtGrpName->setText(Q(group_->Id));
  edtGrpComment->setText(Q(group_->Comment));
  // Stored numbers outside the list are drawn to its nearest end, here and for the interval unit,
  // so an entry is always selected.
  cbxMonType->setCurrentIndex(std::clamp(group_->DiskcapMonType, 0, 1));
  cbxMonBy->setCurrentIndex(std::clamp(group_->DiskcapMonBy, 0, 1));
  edtInterval->setText(QString::number(group_->MonitorInterval));
  cbxIntervalType->setCurrentIndex(std::clamp(group_->MonitorIntervalType, 0, 5));
  // Must run after both the text and the unit are set. It fits the up-down to the unit and puts an
  // interval out of range to 1: a stored 30 with hours becomes 1, as 24 is the limit.
  cbxIntervalTypeChange();
  // The handler is needed only when the box changes. It may take the tick away again if the
  // statistics output is switched off in the registry.
  if (chkRecordOnly->isChecked() != group_->RecordOnly) {
    chkRecordOnly->setChecked(group_->RecordOnly);
    chkRecordOnlyClick();
  }
  if (!group_->RootPath.empty()) {
    // The setting was made from the group and so holds its drive.
    FillDriveList(true);
  } else {
    FillDriveList(false);
  }
  // Set again here because chkRecordOnlyClick ran before the list had any rows, and FillDriveList
  // leaves the button alone.
  btnPropDisk->setEnabled(TickedRow() && !chkRecordOnly->isChecked());
  loading_ = false;
}

// The output counts as off if the key cannot be opened, if CycleType cannot be read, or if it is
// 0.
bool TfmDskMonGrp::IsDiskRecordOff() const {
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\Record\\DiskcapMon2", key) !=
      korv::reg::Status::Ok)
    return true;
  uint32_t cycle = 0;
  if (key->GetDword("CycleType", cycle) != korv::reg::Status::Ok) return true;
  return cycle == 0;
}

// Applies the limits of statistics-only mode: no properties dialog, kind fixed to used space, kind
// and unit locked, and an interval of at least hours. Clearing the box unlocks the controls but
// does not bring back the former kind or interval.
void TfmDskMonGrp::chkRecordOnlyClick() {
  // Lets cbxMonTypeChange below set the defaults without its message, since here the kind is
  // changed by the program.
  warn_ = false;
  if (chkRecordOnly->isChecked() && IsDiskRecordOff()) {
    ShowWarningMessage(U("ディスク使用状況を統計情報として出力する場合、\n[環境設定] より [ディスク使用状況統計情報]\n"
                         "を出力する設定を行ってください。"));
    // Does not emit clicked, so the method is not entered again. The rest then runs with the box
    // off, and the controls end up enabled.
    chkRecordOnly->setChecked(false);
  }
  const bool only = chkRecordOnly->isChecked();
  btnPropDisk->setEnabled(TickedRow() && !only);
  if (only && cbxMonType->currentIndex() != 1) {
    cbxMonType->setCurrentIndex(1);
    cbxMonTypeChange();
  }
  for (QWidget* w : {static_cast<QWidget*>(cbxMonType), static_cast<QWidget*>(cbxMonBy),
                     static_cast<QWidget*>(lbType), static_cast<QWidget*>(lbBy)})
    w->setEnabled(!only);
  if (only) {
    const int type = cbxIntervalType->currentIndex();
    int value = 0;
    const std::string text = S(edtInterval->text());
    const bool numeric = IsAllDigits(text) && KorvTryStrToInt(text, value);
    // Only hours and longer units are kept, and only with a number in range. 6 hours stays as it
    // is; 30 seconds, 25 hours or text that is no number all become 1 day.
    const bool keep = numeric && type >= 2 && value >= 1 && value <= diskgrped::MaxIntervalOf(type);
    if (!keep) {
      // The text goes first, because cbxIntervalTypeChange reads it and would complain about one
      // without digits.
      edtInterval->setText("1");
      cbxIntervalType->setCurrentIndex(3);
      cbxIntervalTypeChange();
    }
  }
  warn_ = true;
}

// Fits the up-down, its range and the tool tip to the chosen unit, starting from the text the user
// typed and not from the up-down's own value.
void TfmDskMonGrp::cbxIntervalTypeChange() {
  const int type = cbxIntervalType->currentIndex();
  if (type < 0) return;
  const int maximum = diskgrped::MaxIntervalOf(type);
  const std::string text = S(edtInterval->text());
  int value = 0;
  if (IsAllDigits(text)) {
    // Covers numbers too large to convert as well. Going from minutes to hours, 45 exceeds 24 and
    // becomes 1, while 10 is kept.
    if (!KorvTryStrToInt(text, value) || value < 1 || value > maximum) value = 1;
    const QSignalBlocker block(udMonInterval);
    udMonInterval->setRange(1, maximum);
    udMonInterval->setValue(value);
    edtInterval->setText(QString::number(value));
    edtInterval->setToolTip(U("設定可能な値：%1 ～ %2").arg(1).arg(maximum));
  } else {
    // A narrower range can move the up-down's value and emit valueChanged, which would overwrite
    // the text the user is asked to correct.
    const QSignalBlocker block(udMonInterval);
    udMonInterval->setRange(1, maximum);
    edtInterval->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("監視間隔は半角数字を指定してください"));
  }
}

void TfmDskMonGrp::UpdateCalSchButtons() {
  btnDefCal->setEnabled(optCalSet->isChecked());
  btnDefSch->setEnabled(optSchSet->isChecked());
}

void TfmDskMonGrp::btnDefCalClick() {
  korv::mondlg::EditGroupCalendar(this, group_->Calender, folder_, group_->Section, "caldiskcap.000");
}

void TfmDskMonGrp::btnDefSchClick() {
  korv::mondlg::EditGroupSchedule(this, group_->Schedule, folder_, group_->Section, "schdiskcap.000", U("ディスク容量監視"));
}

// Stops at the first problem, names it and puts the focus on the field concerned. A true result
// also means that the interval text can be converted, which StoreGeneralPage needs.
bool TfmDskMonGrp::CheckGeneralPage() {
  auto refuse = [](QWidget* w, const QString& text) {
    if (w) w->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(text);
    return false;
  };
  if (!TickedRow()) return refuse(nullptr, U("監視するディスクを選択してください"));
  if (chkRecordOnly->isChecked() && cbxIntervalType->currentIndex() <= 1)
    return refuse(cbxIntervalType, U("統計情報のみを出力する場合、秒毎・分毎の監視はできません"));
  if (!IsAllDigits(S(edtInterval->text())))
    return refuse(edtInterval, U("監視間隔は半角数字を指定してください"));
  // The bounds come from the up-down, where cbxIntervalTypeChange put them for the current unit:
  // for days 1 to 31.
  return CheckIntegerRange(edtInterval, udMonInterval->minimum(), udMonInterval->maximum(),
                           "監視間隔は%d - %d の値を指定してください");
}

void TfmDskMonGrp::StoreGeneralPage() {
  // Takes the drive's data as last read, so that a size changed since the group was stored is
  // saved too.
  if (const MonitorDrive* d = TickedDrive()) setting_->AssignDrive(*d);
  group_->RootPath = setting_->RootPath;
  group_->LabelName = setting_->LabelName;
  group_->FileSystem = setting_->FileSystem;
  group_->FileSysFlag = static_cast<int>(setting_->FileSysFlag);
  group_->DriveType = setting_->DriveType;
  group_->TotalVolMB = setting_->TotalVolMB;
  group_->SystemDrive = setting_->SystemDrive;
  group_->Id = S(edtGrpName->text());
  group_->Comment = S(edtGrpComment->text());
  group_->CalendarType = optCalSet->isChecked() ? 1 : 0;
  group_->ScheduleType = optSchSet->isChecked() ? 1 : 0;
  // Kind and unit come from setting_ and not from the combo boxes, because the levels copied below
  // belong to these two values.
  group_->DiskcapMonType = setting_->DiskcapMonType;
  group_->DiskcapMonBy = setting_->DiskcapMonBy;
  group_->MonitorInterval = KorvStrToInt(S(edtInterval->text()));
  group_->MonitorIntervalType = cbxIntervalType->currentIndex();
  group_->RecordOnly = chkRecordOnly->isChecked();
  group_->DiskcapLimitType = setting_->DiskcapLimitType;
  group_->DiskcapLimitLev0 = setting_->Level[0];
  group_->DiskcapLimitLev1 = setting_->Level[1];
  group_->DiskcapLimitLev2 = setting_->Level[2];
  group_->DiskcapLimitLev3 = setting_->Level[3];
}

// The tab has already changed when this is called. It is first put back to the page being left, so
// that a failed check shows its message and sets the focus on a visible page; only after the check
// passes is the new tab selected. switchingPage_ swallows the signals of both moves.
void TfmDskMonGrp::OnPageChanged(int index) {
  if (switchingPage_) return;
  QWidget* leaving = Page->widget(currentPage_);
  switchingPage_ = true;
  Page->setCurrentIndex(currentPage_);
  switchingPage_ = false;
  // Statistics only raises no notification: its pages stay closed.
  if (chkRecordOnly->isChecked()) return;
  if (leaving == tabCommon && !CheckGeneralPage()) return;
  if (leaving == tabNet && !CheckNetPage()) return;
  if (leaving == tabPLamp && !CheckPLampPage()) return;
  if (leaving == tabOther && !CheckOtherPage()) return;
  if (leaving == tabCmd && !CheckCmdPage()) return;
  switchingPage_ = true;
  Page->setCurrentIndex(index);
  switchingPage_ = false;
  // Moves on only after a successful check, and so names the page the user is really on.
  currentPage_ = index;
}

// Checking the visible page is enough for OK, since OnPageChanged lets no one leave a page that
// fails its check.
bool TfmDskMonGrp::CheckActivePage() {
  if (Page->currentWidget() == tabCommon) return CheckGeneralPage();
  if (Page->currentWidget() == tabNet) return CheckNetPage();
  if (Page->currentWidget() == tabPLamp) return CheckPLampPage();
  if (Page->currentWidget() == tabOther) return CheckOtherPage();
  if (Page->currentWidget() == tabCmd) return CheckCmdPage();
  return true;
}

void TfmDskMonGrp::ShowGeneralPage() {
  switchingPage_ = true;
  Page->setCurrentWidget(tabCommon);
  currentPage_ = Page->currentIndex();
  switchingPage_ = false;
}

bool TfmDskMonGrp::CheckBeforeSave() {
  if (!CheckActivePage()) return false;
  if (group_->Section.empty()) {
    auto refuse = [this](const QString& text) {
      // Comes before setFocus, as OK may have been pressed on another page, where the name field
      // is not visible.
      ShowGeneralPage();
      edtGrpName->setFocus(Qt::OtherFocusReason);
      ShowWarningMessage(text);
      return false;
    };
    // The blanks are trimmed for the check only, so a name made of blanks is refused.
    const std::string name = TrimBlanks(S(edtGrpName->text()));
    if (name.empty()) return refuse(U("名称を指定して下さい"));
    if (!HasNoReservedChars(name)) return refuse(U("ディスク容量監視グループの名称が不正です"));
  }
  return true;
}

// Checks, copies the pages into group_, settles a name clash for a new group, saves, then tells
// the others. Each early return keeps the dialog open; the next OK runs the Store methods again,
// so values already copied do no harm.
void TfmDskMonGrp::btnOKClick() {
  if (!CheckBeforeSave()) return;
  try {
    StorePLampPage();  // first: its cipher may refuse, before anything is taken
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return;
  }
  StoreGeneralPage();
  StoreNetPage();
  StoreOtherPage();
  StoreCmdPage();
  // Kept in a variable because Section may be filled in below, and the error path still has to
  // know that the group was new.
  const bool isNew = group_->Section.empty();
  if (isNew) {
    TKorvDiskcapmonGrpList list(folder_);
    try {
      list.LoadCommonSettings();
    } catch (const std::exception& e) {
      ShowErrorMessage(Q(e.what()));
      return;
    }
    // Only a new group can clash, as the name of an existing one is fixed. Agreeing to overwrite
    // means taking over the other group's section, so Save writes to that place and adds no second
    // group of the same name.
    if (TKorvDiskcapmonGrpVItem* same = list.FindById(group_->Id)) {
      if (!ShowConfirmMessage(U("同一名称のグループが存在します。\n上書きしますか?"), false)) return;
      TKorvLocker other(LockName(same->Section));
      if (!other.Lock()) {
        ShowWarningMessage(U("%1の情報は編集中のため，上書きできません").arg(Q(group_->Id)));
        return;
      }
      other.Unlock();
      group_->Section = same->Section;
    }
  }
  try {
    group_->Save();
  } catch (const std::exception& e) {
    // The editor stays for another OK, which asks about a same-named group again.
    if (isNew) group_->Section.clear();
    ShowErrorMessage(Q(e.what()));
    return;
  }
  // Reached only after a successful Save, so those who read the groups again find the new data.
  if (NotifyWindow) NotifyWindow();
  korv::forms::TellServiceWaits();  // the monitor reads its groups at its start
  accept();
}

void TfmDskMonGrp::btnCancelClick() { QDialog::reject(); }
