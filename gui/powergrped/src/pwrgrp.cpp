// The power monitor group editor's main form.
#include "korv/powergrped/pwrgrp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Pwrmondat.h"
#include "inilib.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/servicenote.h"
#include "korv/forms/updown.h"
#include "korv/mondlg/groupcalsch.h"
#include "korv/mondlg/groupopen.h"
#include "korv/mondlg/mondir.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/powergrped/defdlgs.h"
#include "korv/powergrped/monhost.h"
#include "korv/registry.h"
#include "korvdat.h"

using korv::mondlg::Q;
using korv::mondlg::S;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
// Whether the group's section is in its file (a key that names no section
// opens as a new group with its key fixed, without a host list file yet).
bool SectionStored(const TKorvPowermonGrp& g) {
  // A file that cannot be read counts as not holding the section, so the caller gets false instead
  // of an exception.
  try {
    std::vector<std::string> sections;
    TKorvMemIniFile(g.FileName).ReadSections(sections);
    return std::find(sections.begin(), sections.end(), g.Section) != sections.end();
  } catch (const std::exception&) {
    return false;
  }
}

constexpr char kReadErrorPrefix[] = "稼動状況監視情報の読み取りに失敗しました\n詳細:";

// A text that is no integer counts as -1.
int IntOf(const QLineEdit* e) {
  bool ok = false;
  const int v = e->text().trimmed().toInt(&ok);
  return ok ? v : -1;
}

// Unlike IntOf this tells bad text from a number, so it is the test to make before IntOf's result
// is used.
bool IntIn(const QLineEdit* e, int lo, int hi) {
  bool ok = false;
  const int v = e->text().trimmed().toInt(&ok);
  return ok && v >= lo && v <= hi;
}

// The 17 characters a group name may not hold; double-byte characters are
// never one of them (they are compared as whole characters).
bool HasBadNameChar(const QString& name) {
  // A plain space is in the list, so "web server" is refused as a group name.
  static const QString bad = QStringLiteral("\"\\/ *?[]=<>!'$%&,");
  for (QChar c : name)
    if (bad.contains(c)) return true;
  return false;
}

// Cuts characters up to and including U+0020 from both ends. QString::trimmed would also remove
// the full-width space U+3000, which is kept here, so a name made of it does not count as empty.
QString TrimControls(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= 0x20) ++b;
  while (e > b && s[e - 1].unicode() <= 0x20) --e;
  return s.mid(b, e - b);
}

// Takes the automatic default away, so that Enter in a text field does not press one of the page's
// many buttons.
QPushButton* Button(QWidget* parent, const char* text, const char* name) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// Gives the text of the list's third column. With MonType 2, CpuVal 80 and CpuValRange 1 the
// result is "CPU使用率80%以上": the first arg call fills in 80, the second the direction, and the
// single percent sign between them stays as text. A host without individual conditions shows the
// standard wording whatever its other values are.
QString HostConditionText(const TKorvPowermonHost& h) {
  if (!h.SetMon) return U("標準の監視条件");
  int value = h.CpuVal, range = h.CpuValRange;
  if (h.MonType == 4 || h.MonType == 5) value = h.MemVal, range = h.MemValRange;
  if (h.MonType == 6) value = h.DiskVal, range = h.DiskValRange;
  const QString dir = range == 1 ? U("以上") : U("以下");
  switch (h.MonType) {
    case 1: return U("非稼動状態検出時");
    case 2: return U("CPU使用率%1%%2").arg(value).arg(dir);
    case 3: return U("他の監視対象が非稼動");
    case 4: return U("メモリ使用率%1%%2(仮想メモリ)").arg(value).arg(dir);
    case 5: return U("メモリ使用率%1%%2(物理メモリ)").arg(value).arg(dir);
    case 6: return U("ディスク使用率%1%%2(%3ドライブ)").arg(value).arg(dir).arg(Q(h.DiskDrive).toUpper());
    default: return U("稼動状態検出時");
  }
}

// Host editing and the reload message go through the function members EditHost and NotifyList, set
// here, so the methods that use them do not depend on the dialog or the message channel directly.
// EditHost returns true for OK alone, and its callers rely on that to add or redraw a row.
TfmPwrGrp::TfmPwrGrp() {
  setObjectName("fmPwrGrp");
  setWindowTitle(U(kPwrEditorTitle));
  Build();
  EditHost = [this](TKorvPowermonHost& host) {
    TfmMonHost dlg(this, host);
    return dlg.exec() == QDialog::Accepted;
  };
  NotifyList = [] { TKorvCliIpc::Send(kPowerMonMainMutex, KORV_IPC_RELOAD, 0); };
}

// The rows carry raw pointers to the hosts in rowHosts_. As child widgets they would outlive that
// member and go in the base class destructor, so they are removed while the hosts still exist. The
// lock is given up last.
TfmPwrGrp::~TfmPwrGrp() {
  lvMonHost->clear();
  receiver_.reset();
  lock_.reset();
}

void TfmPwrGrp::Build() {
  auto* root = new QVBoxLayout(this);
  Page = new QTabWidget(this);
  Page->setObjectName("Page");
  root->addWidget(Page);
  BuildGeneral();
  pages_ = new TKorvNotifyPages(this, TKorvNotifyPageOptions::ForPower());
  pages_->AddPagesTo(Page);
  // While the group only records statistics the answer is false, the same as for a failed check.
  // Otherwise the page being left has to pass its own check.
  InstallPageChangeCheck(Page, [this](QWidget*) {
    if (chkRecordOnly->isChecked()) return false;
    return CheckActivePage();
  });
  root->addLayout(MakeOkCancelRow(this, btnOk, btnCancel, U("OK")));
  btnOk->setObjectName("btnOk");
  btnCancel->setText(U("ｷｬﾝｾﾙ"));
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Builds the general page and connects it. The handlers for the calendar, schedule and standard
// settings dereference group_, so FormCreate must have succeeded before the user can click
// anything.
void TfmPwrGrp::BuildGeneral() {
  tabCommon = new QWidget(Page);
  tabCommon->setObjectName("tabCommon");
  Page->addTab(tabCommon, U("全般"));
  auto* v = new QVBoxLayout(tabCommon);
  auto* grid = new QGridLayout;
  edtGrpName = new QLineEdit(tabCommon);
  edtGrpName->setObjectName("edtGrpName");
  edtGrpName->setMaxLength(20);
  edtGrpComment = new QLineEdit(tabCommon);
  edtGrpComment->setObjectName("edtGrpComment");
  auto* ln = new QLabel(U("名称(&N):"), tabCommon);
  SetBuddy(ln, edtGrpName);
  auto* lc = new QLabel(U("説明(&C):"), tabCommon);
  SetBuddy(lc, edtGrpComment);
  grid->addWidget(ln, 0, 0);
  grid->addWidget(edtGrpName, 0, 1);
  grid->addWidget(lc, 1, 0);
  grid->addWidget(edtGrpComment, 1, 1);
  v->addLayout(grid);

  auto* calsch = new QHBoxLayout;
  // Builds one "none or individual" group with its button and hands the widgets back through the
  // reference parameters. The names array holds the object names in the order none, set, button.
  // Each pair has its own group box as parent, which keeps calendar and schedule independent of
  // each other.
  auto pair = [&](const char* title, const char* names[3], const char* btnText, QRadioButton*& none,
                  QRadioButton*& set, QPushButton*& btn) {
    auto* g = new QGroupBox(U(title), tabCommon);
    auto* h = new QHBoxLayout(g);
    none = new QRadioButton(U("指定しない"), g);
    none->setObjectName(names[0]);
    none->setChecked(true);
    set = new QRadioButton(U("個別に設定"), g);
    set->setObjectName(names[1]);
    btn = Button(g, btnText, names[2]);
    h->addWidget(none);
    h->addWidget(set);
    h->addWidget(btn);
    calsch->addWidget(g);
  };
  const char* cal[3] = {"optCalNone", "optCalSet", "btnDefCal"};
  const char* sch[3] = {"optSchNone", "optSchSet", "btnDefSch"};
  pair("ｶﾚﾝﾀﾞｰ", cal, "設定(&E)...", optCalNone, optCalSet, btnDefCal);
  pair("ｽｹｼﾞｭｰﾙ", sch, "設定(&F)...", optSchNone, optSchSet, btnDefSch);
  v->addLayout(calsch);

  chkRecordOnly = new QCheckBox(U("稼動状況を統計情報として出力する(&R)"), tabCommon);
  chkRecordOnly->setObjectName("chkRecordOnly");
  v->addWidget(chkRecordOnly);
  auto* rh = new QHBoxLayout;
  lbRecordOnly = new QLabel(U("ﾒｰﾙｱﾄﾞﾚｽ(&B):"), tabCommon);
  edtRecordOnly = new QLineEdit(tabCommon);
  edtRecordOnly->setObjectName("edtRecordOnly");
  edtRecordOnly->setMaxLength(256);
  SetBuddy(lbRecordOnly, edtRecordOnly);
  rh->addSpacing(20);
  rh->addWidget(lbRecordOnly);
  rh->addWidget(edtRecordOnly, 1);
  v->addLayout(rh);

  auto* ival = new QGroupBox(U("監視契機"), tabCommon);
  auto* ig = new QHBoxLayout(ival);
  // The options sit in separate panels, so they are kept opposite by hand.
  auto* p1 = new QWidget(ival);
  auto* h1 = new QHBoxLayout(p1);
  h1->setContentsMargins(0, 0, 0, 0);
  optIvalCycle = new QRadioButton(U("監視間隔:"), p1);
  optIvalCycle->setObjectName("optIvalCycle");
  optIvalCycle->setAutoExclusive(false);
  edtIvalCycleVal = new QLineEdit(p1);
  edtIvalCycleVal->setObjectName("edtIvalCycleVal");
  edtIvalCycleVal->setMaxLength(3);
  edtIvalCycleVal->setMaximumWidth(50);
  // The range 1 to 999 fits the unit minutes; cbxIvalCycleUnitChange replaces it when the unit
  // changes.
  udIvalCycleVal = new TKorvEditUpDown(edtIvalCycleVal, "udIvalCycleVal", 1, 999);
  cbxIvalCycleUnit = new QComboBox(p1);
  cbxIvalCycleUnit->setObjectName("cbxIvalCycleUnit");
  cbxIvalCycleUnit->addItems({U("分毎"), U("時間毎"), U("日毎")});
  h1->addWidget(optIvalCycle);
  h1->addWidget(edtIvalCycleVal);
  h1->addWidget(udIvalCycleVal);
  h1->addWidget(cbxIvalCycleUnit);
  auto* p2 = new QWidget(ival);
  auto* h2 = new QHBoxLayout(p2);
  h2->setContentsMargins(0, 0, 0, 0);
  optIvalFix = new QRadioButton(U("特定時刻:"), p2);
  optIvalFix->setObjectName("optIvalFix");
  optIvalFix->setAutoExclusive(false);
  edtIvalFix_Hour = new QLineEdit(p2);
  edtIvalFix_Hour->setObjectName("edtIvalFix_Hour");
  edtIvalFix_Hour->setMaxLength(2);
  SetDigitsWidth(edtIvalFix_Hour, 2);
  udIvalFix_Hour = new TKorvEditUpDown(edtIvalFix_Hour, "udIvalFix_Hour", 0, 23);
  lbHour = new QLabel(U("時"), p2);
  edtIvalFix_Min = new QLineEdit(p2);
  edtIvalFix_Min->setObjectName("edtIvalFix_Min");
  edtIvalFix_Min->setMaxLength(2);
  SetDigitsWidth(edtIvalFix_Min, 2);
  udIvalFix_Min = new TKorvEditUpDown(edtIvalFix_Min, "udIvalFix_Min", 0, 59);
  lbMin = new QLabel(U("分"), p2);
  for (QWidget* w : std::initializer_list<QWidget*>{optIvalFix, edtIvalFix_Hour, udIvalFix_Hour, lbHour,
                                                    edtIvalFix_Min, udIvalFix_Min, lbMin})
    h2->addWidget(w);
  ig->addWidget(p1);
  ig->addWidget(p2);
  ig->addStretch(1);
  v->addWidget(ival);

  chkNotifyStart = new QCheckBox(U("監視開始時と監視再開時の状態を通知する(&S)"), tabCommon);
  chkNotifyStart->setObjectName("chkNotifyStart");
  v->addWidget(chkNotifyStart);
  auto* dh = new QHBoxLayout;
  btnDefMonInfo = Button(tabCommon, "標準の監視条件を設定(&M)", "btnDefMonInfo");
  btnDefPower = Button(tabCommon, "標準の電源制御設定(&Q)", "btnDefPower");
  dh->addWidget(btnDefMonInfo);
  dh->addWidget(btnDefPower);
  dh->addStretch(1);
  v->addLayout(dh);

  auto* hosts = new QGroupBox(U("監視対象の設定"), tabCommon);
  auto* hv = new QVBoxLayout(hosts);
  lvMonHost = new QTreeWidget(hosts);
  lvMonHost->setObjectName("lvMonHost");
  lvMonHost->setRootIsDecorated(false);
  lvMonHost->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvMonHost->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvMonHost->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvMonHost->setHeaderLabels({U("種別"), U("名称"), U("監視条件")});
  lvMonHost->setColumnWidth(0, 60);
  lvMonHost->setColumnWidth(1, 90);
  lvMonHost->setColumnWidth(2, 205);
  // Sorting is done by SortHostList and not by the tree, so the header has to be made clickable to
  // report its clicks.
  lvMonHost->header()->setSectionsClickable(true);
  lvMonHost->header()->setSortIndicatorShown(false);
  lvMonHost->setMinimumSize(380, 160);
  // Ctrl+A and the context menu of the list are handled in eventFilter of this form.
  lvMonHost->installEventFilter(this);
  hv->addWidget(lvMonHost);
  auto* bh = new QHBoxLayout;
  bh->addWidget(new QLabel(U("監視対象総数:"), hosts));
  lbHostCount = new QLabel(U("0"), hosts);
  lbHostCount->setObjectName("lbHostCount");
  bh->addWidget(lbHostCount);
  bh->addStretch(1);
  btnHostLoad = Button(hosts, "ｲﾝﾎﾟｰﾄ(&I)", "btnHostLoad");
  btnHostSave = Button(hosts, "ｴｸｽﾎﾟｰﾄ(&X)", "btnHostSave");
  btnHostAdd = Button(hosts, "追加(&A)", "btnHostAdd");
  btnHostProp = Button(hosts, "ﾌﾟﾛﾊﾟﾃｨ(&P)", "btnHostProp");
  btnHostDel = Button(hosts, "削除(&D)", "btnHostDel");
  for (QPushButton* b : {btnHostLoad, btnHostSave, btnHostAdd, btnHostProp, btnHostDel}) bh->addWidget(b);
  hv->addLayout(bh);
  v->addWidget(hosts, 1);

  pmnuHost = new QMenu(this);
  pmnuProp = pmnuHost->addAction(U("ﾌﾟﾛﾊﾟﾃｨ(&P)"));
  pmnuDel = pmnuHost->addAction(U("削除(&D)"));
  pmnuHost->addSeparator();
  pmnuAdd = pmnuHost->addAction(U("追加(&A)"));

  connect(optCalSet, &QRadioButton::toggled, this, [this](bool on) { btnDefCal->setEnabled(on); });
  connect(optSchSet, &QRadioButton::toggled, this, [this](bool on) { btnDefSch->setEnabled(on); });
  // The options start on "none", and setting that emits no toggled signal from the "set" options,
  // so the buttons are disabled directly.
  btnDefCal->setEnabled(false);
  btnDefSch->setEnabled(false);
  // Without automatic exclusion a click on the checked option would uncheck it. Setting it again
  // keeps one of the two options checked.
  connect(optIvalCycle, &QRadioButton::clicked, this, [this] {
    optIvalCycle->setChecked(true);
    optIvalFix->setChecked(false);
    OnIntervalOption();
  });
  connect(optIvalFix, &QRadioButton::clicked, this, [this] {
    optIvalFix->setChecked(true);
    optIvalCycle->setChecked(false);
    OnIntervalOption();
  });
  connect(cbxIvalCycleUnit, &QComboBox::currentIndexChanged, this, [this] { cbxIvalCycleUnitChange(); });
  connect(chkRecordOnly, &QCheckBox::toggled, this, [this] { chkRecordOnlyClick(); });
  connect(btnDefCal, &QPushButton::clicked, this, [this] { btnDefCalClick(); });
  connect(btnDefSch, &QPushButton::clicked, this, [this] { btnDefSchClick(); });
  connect(btnDefMonInfo, &QPushButton::clicked, this, [this] {
    TfmDefMom dlg(this, *group_);
    dlg.exec();
  });
  connect(btnDefPower, &QPushButton::clicked, this, [this] {
    TfmDefPwr dlg(this, *group_);
    dlg.exec();
  });
  connect(lvMonHost->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvMonHostColumnClick(c); });
  // Properties and delete depend on the selection, in the button row as well as in the menu.
  connect(lvMonHost, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateGeneralControls(); });
  connect(lvMonHost, &QTreeWidget::itemDoubleClicked, this, [this] { btnHostPropClick(); });
  connect(btnHostAdd, &QPushButton::clicked, this, [this] { btnHostAddClick(); });
  connect(btnHostProp, &QPushButton::clicked, this, [this] { btnHostPropClick(); });
  connect(btnHostDel, &QPushButton::clicked, this, [this] { btnHostDelClick(); });
  connect(btnHostLoad, &QPushButton::clicked, this, [this] { btnHostLoadClick(); });
  connect(btnHostSave, &QPushButton::clicked, this, [this] { btnHostSaveClick(); });
  connect(pmnuAdd, &QAction::triggered, this, [this] { btnHostAddClick(); });
  connect(pmnuProp, &QAction::triggered, this, [this] { btnHostPropClick(); });
  connect(pmnuDel, &QAction::triggered, this, [this] { btnHostDelClick(); });
}

// Returns true for the two events it handles, which keeps the list from acting on them as well.
// The menu needs no update before it opens, because UpdateGeneralControls keeps its entries in
// step with the selection.
bool TfmPwrGrp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvMonHost && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->key() == Qt::Key_A && (k->modifiers() & Qt::ControlModifier)) {
      SelectAllHosts();
      return true;
    }
  }
  if (watched == lvMonHost && event->type() == QEvent::ContextMenu) {
    pmnuHost->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Finds the data folder, creates the group and, if a section was given, loads it under the group's
// lock. On false exitCode_ holds the reason and the form must not be shown, as group_ may be
// missing or not loaded. Without an argument the group stays new and no lock is taken.
bool TfmPwrGrp::FormCreate(const std::vector<std::string>& args) {
  if (!korv::mondlg::ReadMonDataDir([] { return PowerMonSettingsDir(); }, folder_)) {
    exitCode_ = kPwrGrpEdExitLoadFailed;
    return false;
  }
  group_ = std::make_unique<TKorvPowermonGrp>(folder_);
  if (!args.empty()) {
    const std::string& section = args[0];
    const korv::mondlg::TKorvGroupOpen open{kReadErrorPrefix, &kPowerMonRecord, kPwrEditorTitle,
                                            kPwrGrpEdExitLoadFailed, kPwrGrpEdExitLocked};
    // The load is passed as a function, so OpenEditedGroup decides when it runs in relation to
    // taking the lock.
    if (!korv::mondlg::OpenEditedGroup(
            this, section, open, [&] { group_->Load(section); }, lock_, receiver_, exitCode_))
      return false;
    // The editor answers no messages; only the lock stays.
    receiver_.reset();
  }
  const QString title = group_->Id.empty() ? U("稼動状況監視 - 新規") : U("稼動状況監視 - ") + Q(group_->Id);
  setWindowTitle(title);
  KorvSetApplicationTitle(title);
  return true;
}

// Needs the group from FormCreate. The notification pages get their data block before LoadPages
// reads from it, and the buttons are updated last, when the host rows exist.
void TfmPwrGrp::FormShow() {
  Page->setCurrentWidget(tabCommon);
  LoadGeneralPage();
  pages_->SetBlock(group_.get());
  try {
    pages_->LoadPages();
  } catch (const std::exception& e) {
    // The lamp password could not be deciphered: OK meets the same error
    // before anything is written.
    ShowErrorMessage(Q(e.what()));
  }
  UpdateGeneralControls();
}

void TfmPwrGrp::LoadGeneralPage() {
  TKorvPowermonGrp& g = *group_;
  // The name can be typed only for a new group; an opened group keeps the one it has.
  SetEditWritable(edtGrpName, g.Section.empty());
  edtGrpName->setText(Q(g.Id));
  edtGrpComment->setText(Q(g.Comment));
  // A type other than 0 or 1 changes nothing, so the options keep "none" as BuildGeneral set it.
  if (g.CalendarType == 0 || g.CalendarType == 1) (g.CalendarType == 1 ? optCalSet : optCalNone)->setChecked(true);
  if (g.ScheduleType == 0 || g.ScheduleType == 1) (g.ScheduleType == 1 ? optSchSet : optSchNone)->setChecked(true);
  btnDefCal->setEnabled(optCalSet->isChecked());
  btnDefSch->setEnabled(optSchSet->isChecked());
  edtIvalCycleVal->setText(QString::number(g.MonitorCycleValue));
  {
    // The handler would judge the cycle value too early. It is held back and called once at the
    // end of this method.
    const QSignalBlocker b(cbxIvalCycleUnit);
    cbxIvalCycleUnit->setCurrentIndex(g.MonitorCycleUnit >= 0 && g.MonitorCycleUnit < 3 ? g.MonitorCycleUnit : -1);
  }
  // Corrected in the group itself, not just on the screen, so an hour of 25 becomes 0 for
  // everything that reads the group afterwards.
  if (g.MonitorFixHour < 0 || g.MonitorFixHour > 23) g.MonitorFixHour = 0;
  if (g.MonitorFixMin < 0 || g.MonitorFixMin > 59) g.MonitorFixMin = 0;
  udIvalFix_Hour->setRange(0, 23);
  udIvalFix_Min->setRange(0, 59);
  edtIvalFix_Hour->setText(QString::number(g.MonitorFixHour));
  edtIvalFix_Min->setText(QString::number(g.MonitorFixMin));
  optIvalFix->setChecked(g.MonitorIntervalType == 1);
  optIvalCycle->setChecked(g.MonitorIntervalType != 1);
  OnIntervalOption();
  chkNotifyStart->setChecked(g.NotifyStart);
  {
    // Cleared silently first, so that the next setChecked is a real change whenever recording is
    // on and its handler runs for certain.
    const QSignalBlocker b(chkRecordOnly);
    chkRecordOnly->setChecked(false);
  }
  chkRecordOnly->setChecked(g.RecordOnly);  // runs the statistics rule
  edtRecordOnly->setText(Q(g.RecordMailAddr));
  // Reads the hosts into the group; FillHostList then makes the rows from there, so the two calls
  // cannot be swapped.
  const TKorvHostListRead read = g.LoadHostList();
  FillHostList();
  // A saved group's file that did not read whole is named now, while Cancel
  // still keeps it: OK writes the rows shown over it.
  if (!g.Section.empty() && SectionStored(g)) ReportHostRead(g.HostListPath(), read, true);
  // Sets the range for the loaded unit and corrects the value. With the unit hours a stored 40
  // exceeds the maximum of 24 and becomes 1.
  cbxIvalCycleUnitChange();
}

void TfmPwrGrp::OnIntervalOption() {
  const bool cycle = optIvalCycle->isChecked(), fix = optIvalFix->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{edtIvalCycleVal, udIvalCycleVal, cbxIvalCycleUnit})
    w->setEnabled(cycle);
  for (QWidget* w : std::initializer_list<QWidget*>{edtIvalFix_Hour, udIvalFix_Hour, lbHour, edtIvalFix_Min,
                                                    udIvalFix_Min, lbMin})
    w->setEnabled(fix);
}

// The highest value and the default depend on the unit: 999 and 60 for minutes, 24 and 1 for
// hours, 31 and 1 for days. Switching from 90 minutes to hours gives 1, while 12 minutes becomes
// 12 hours.
void TfmPwrGrp::cbxIvalCycleUnitChange() {
  static constexpr int kMax[] = {999, 24, 31};
  static constexpr int kDefault[] = {60, 1, 1};
  // A box without a selection reports -1 and is treated as minutes, which keeps the table access
  // within bounds.
  const int unit = std::clamp(cbxIvalCycleUnit->currentIndex(), 0, 2);
  int value = IntOf(edtIvalCycleVal);
  if (value < 1 || value > kMax[unit]) value = kDefault[unit];
  // CheckGeneralPage and StoreGeneralPage take their limits from this control, so the range set
  // here is also the one that gets checked.
  udIvalCycleVal->setRange(1, kMax[unit]);
  edtIvalCycleVal->setText(QString::number(value));
}

void TfmPwrGrp::chkRecordOnlyClick() {
  if (chkRecordOnly->isChecked() && !IsPowerStatisticsOn()) {
    ShowWarningMessage(
        U("稼動状況を統計情報として出力する場合、\n[環境設定] より [稼動状況統計情報]\nを出力する設定を行ってください。"));
    // This emits toggled again and so re-enters this method with the box cleared, which updates
    // the controls; nothing is left to do after it.
    chkRecordOnly->setChecked(false);
    return;
  }
  UpdateGeneralControls();
}

// Statistics count as on when CycleType can be read and is not 0. A missing key or value means
// off.
bool TfmPwrGrp::IsPowerStatisticsOn() const {
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\Record\\PowerMon2", key) !=
      korv::reg::Status::Ok)
    return false;
  uint32_t cycle = 0;
  if (key->GetDword("CycleType", cycle) != korv::reg::Status::Ok) return false;
  return cycle != 0;
}

// Derives every enabled state and the host count from the current widgets, so it may be called at
// any time and as often as needed. Call it after each change to the rows, since adding or removing
// them does not necessarily change the selection.
void TfmPwrGrp::UpdateGeneralControls() {
  const bool rec = chkRecordOnly->isChecked();
  edtRecordOnly->setEnabled(rec);
  lbRecordOnly->setEnabled(rec);
  chkNotifyStart->setEnabled(!rec);
  btnDefPower->setEnabled(!rec);
  const bool sel = !lvMonHost->selectedItems().isEmpty();
  btnHostProp->setEnabled(sel);
  btnHostDel->setEnabled(sel);
  pmnuProp->setEnabled(sel);
  pmnuDel->setEnabled(sel);
  btnHostSave->setEnabled(lvMonHost->topLevelItemCount() > 0);
  lbHostCount->setText(QString::number(lvMonHost->topLevelItemCount()));
}

void TfmPwrGrp::btnDefCalClick() {
  // The temporary string lives until the end of the full expression, so the pointer from c_str()
  // remains valid for the whole call.
  korv::mondlg::EditGroupCalendar(this, group_->Calendar, folder_, group_->Section,
                                  std::string(kPowerMonCommonCalendar).c_str());
}

void TfmPwrGrp::btnDefSchClick() {
  korv::mondlg::EditGroupSchedule(this, group_->Schedule, folder_, group_->Section,
                                  std::string(kPowerMonCommonSchedule).c_str(), U(kPwrEditorTitle));
}

// With hostsRequired false a group without hosts passes, so the user can visit other pages before
// adding any. moveFocus is false for the check on OK, when a different page may be showing.
bool TfmPwrGrp::CheckGeneralPage(bool hostsRequired, bool moveFocus) {
  const QString name = edtGrpName->text();
  if (HasBadNameChar(name)) {
    if (moveFocus) edtGrpName->setFocus();
    ShowWarningMessage(U("稼動状況監視グループの名称が不正です。"));
    return false;
  }
  // Spaces were refused above as forbidden characters, so the names stopped here are empty or
  // consist of control characters.
  if (TrimControls(name).isEmpty()) {
    if (moveFocus) edtGrpName->setFocus();
    ShowWarningMessage(U("名称を指定して下さい"));
    return false;
  }
  // Only the fields of the chosen timing are checked. StoreGeneralPage replaces bad values left in
  // the other one.
  if (optIvalCycle->isChecked() &&
      !CheckIntegerRange(edtIvalCycleVal, udIvalCycleVal->minimum(), udIvalCycleVal->maximum(),
                         "監視間隔は %d - %d の値を指定してください"))
    return false;
  if (optIvalFix->isChecked()) {
    if (!CheckIntegerRange(edtIvalFix_Hour, 0, 23, "特定時刻(時間)は %d - %d の値を指定してください")) return false;
    if (!CheckIntegerRange(edtIvalFix_Min, 0, 59, "特定時刻(分)は %d - %d の値を指定してください")) return false;
  }
  if (hostsRequired && lvMonHost->topLevelItemCount() == 0) {
    if (moveFocus) btnHostAdd->setFocus();
    ShowWarningMessage(U("監視対象を指定してください。"));
    return false;
  }
  return true;
}

bool TfmPwrGrp::CheckActivePage() {
  QWidget* page = Page->currentWidget();
  return page == tabCommon ? CheckGeneralPage(false, true) : pages_->CheckPage(page);
}

// The chain ends at the first page that fails, so the checks of later pages do not run. Unlike the
// check on a page change, this one insists on at least one host.
bool TfmPwrGrp::CheckAllPages() {
  return CheckGeneralPage(true, false) && pages_->CheckNetPage() && pages_->CheckPLampPage() &&
         pages_->CheckOtherPage();
}

// Returns 0 when the file cannot be loaded or has no count, so neither case keeps a new group from
// being added. The handle is freed on every path once it has been created.
int TfmPwrGrp::GetGroupCount() const {
  KvnIni* ini = KvnIni_Create();
  if (!ini) return 0;
  int count = 0;
  const std::string path = KorvJoinPath(folder_, std::string(kPowerMonFileName));
  if (KvnIni_LoadFromFile(ini, path.c_str()) != 0 ||
      KvnIni_GetIntEx(ini, std::string(kPowerMonCmnSection).c_str(), "MonGroupCount", &count) != 0)
    count = 0;
  KvnIni_Free(ini);
  return count;
}

// Moves the page into group_ in memory; nothing is written to a file here. It expects
// CheckGeneralPage to have passed.
void TfmPwrGrp::StoreGeneralPage() {
  TKorvPowermonGrp& g = *group_;
  g.Id = S(edtGrpName->text());
  g.Comment = S(edtGrpComment->text());
  g.CalendarType = optCalNone->isChecked() ? 0 : 1;
  g.ScheduleType = optSchNone->isChecked() ? 0 : 1;
  const int unit = cbxIvalCycleUnit->currentIndex();
  // With the cycle chosen the value has already been checked. With a fixed time chosen the cycle
  // field may hold anything: a usable number is kept, otherwise 60 is stored for minutes and 1 for
  // the other units.
  if (optIvalCycle->isChecked() || IntIn(edtIvalCycleVal, udIvalCycleVal->minimum(), udIvalCycleVal->maximum()))
    g.MonitorCycleValue = IntOf(edtIvalCycleVal);
  else
    g.MonitorCycleValue = unit == 0 ? 60 : 1;
  g.MonitorCycleUnit = unit;
  g.MonitorFixHour = IntIn(edtIvalFix_Hour, 0, 23) ? IntOf(edtIvalFix_Hour) : 0;
  g.MonitorFixMin = IntIn(edtIvalFix_Min, 0, 59) ? IntOf(edtIvalFix_Min) : 0;
  g.MonitorIntervalType = optIvalFix->isChecked() ? 1 : 0;
  g.NotifyStart = chkNotifyStart->isChecked();
  g.RecordOnly = chkRecordOnly->isChecked();
  g.RecordMailAddr = S(edtRecordOnly->text());
  if (!g.Hosts) g.Hosts = std::make_unique<TKorvPowermonHostList>();
  g.Hosts->FreeAll();
  // The group gets copies in the order shown, so a sorted list is also handed over sorted. The
  // rows keep their own hosts, and after a failed save the user can go on editing and press OK
  // again.
  for (auto& h : CopyRowHosts()) g.Hosts->Add(std::move(h));
}

// Runs all checks, settles which section a new group gets, fills group_ and then saves. Each
// failure returns with the form still open, and accept is reached only after the save has
// succeeded.
void TfmPwrGrp::btnOkClick() {
  if (!CheckAllPages()) return;
  // Remembered now because the section may be filled in further down. The error paths need to know
  // whether to clear it again.
  const bool isNew = group_->Section.empty();
  bool overwrites = false;
  if (isNew) {
    TKorvPowermonGrpList list(folder_);
    try {
      list.LoadCommonSettings();
    } catch (const std::exception& e) {
      ShowErrorMessage(Q(e.what()));
      return;
    }
    // A new group with the name of an existing one can take over that group's section. If
    // TakeOverSameNamedGroup returns false, nothing has been changed in group_ yet.
    if (const TKorvPowermonGrpVItem* same = FindMonGroup(list, S(edtGrpName->text()))) {
      std::string section;
      if (!korv::mondlg::TakeOverSameNamedGroup(S(edtGrpName->text()), same->Section,
                                                MakePowerMonGroupMutexName(same->Section), section))
        return;
      group_->Section = section;
      overwrites = true;
    }
  }
  // Taking over a section adds none, so the limit applies only to a group that is really added.
  if (isNew && !overwrites && GetGroupCount() >= kPwrMaxGroups) {
    ShowWarningMessage(U("指定できる稼動状況監視グループ数は、最大 60 グループです。"));
    return;
  }
  StoreGeneralPage();
  try {
    pages_->SavePages();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    // Without this the next OK would take the group for an existing one and skip the search for
    // the same name and the limit.
    if (isNew) group_->Section.clear();
    return;
  }
  try {
    // Cleared so that a reason found after a failed save comes from this save and not from an
    // earlier call.
    errno = 0;
    if (!group_->Save(false)) {
      // The host list file could not be written; nothing of the section changed.
      const int err = errno;
      const std::string file = KorvJoinPath(folder_, (group_->Section.empty() ? std::string("<new>") : group_->Section) + ".dat");
      ShowErrorMessage(U("稼動状況監視情報の書き込みに失敗しました\n詳細:") + Q(file) +
                       (err ? U(": ") + Q(std::strerror(err)) : QString()));
      if (isNew) group_->Section.clear();
      return;
    }
    // Comes after the save, so a reload triggered by it finds the new data.
    NotifyList();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    if (isNew) group_->Section.clear();
    return;
  }
  korv::forms::TellServiceWaits();  // the monitor reads its groups at its start
  accept();
}

// Host list.

QTreeWidgetItem* TfmPwrGrp::AppendRow(std::unique_ptr<TKorvPowermonHost> host) {
  auto* item = new QTreeWidgetItem;
  item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(host.get())));
  rowHosts_.push_back(std::move(host));
  // Needs the address stored above, since the texts are read through the item.
  SetRowTexts(item);
  lvMonHost->addTopLevelItem(item);
  return item;
}

// Returns null for a null item, so RowHost gives null for a row number outside the list.
static TKorvPowermonHost* ItemHost(const QTreeWidgetItem* item) {
  return item ? reinterpret_cast<TKorvPowermonHost*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// Call it again after each change to the host, because the texts are copies. The item must already
// carry its host.
void TfmPwrGrp::SetRowTexts(QTreeWidgetItem* item) {
  const TKorvPowermonHost& h = *ItemHost(item);
  item->setText(0, Q(HostKindText(h)));
  item->setText(1, Q(h.HostName));
  item->setText(2, HostConditionText(h));
}

TKorvPowermonHost* TfmPwrGrp::RowHost(int row) const { return ItemHost(lvMonHost->topLevelItem(row)); }
int TfmPwrGrp::HostRowCount() const { return lvMonHost->topLevelItemCount(); }

// Makes independent hosts in the order of the rows on the screen. The callers give them away to a
// list, while the originals stay with the rows.
std::vector<std::unique_ptr<TKorvPowermonHost>> TfmPwrGrp::CopyRowHosts() const {
  std::vector<std::unique_ptr<TKorvPowermonHost>> out;
  out.reserve(HostRowCount());
  for (int i = 0; i < HostRowCount(); ++i) {
    auto h = std::make_unique<TKorvPowermonHost>();
    h->Assign(*RowHost(i));
    out.push_back(std::move(h));
  }
  return out;
}

// Rebuilds the rows from copies of the group's hosts. Edits then touch the copies, and the group's
// own list stays as it is until StoreGeneralPage. The old rows go before the hosts they point to.
void TfmPwrGrp::FillHostList() {
  lvMonHost->setUpdatesEnabled(false);
  lvMonHost->clear();
  rowHosts_.clear();
  if (group_->Hosts) {
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < group_->Hosts->Count(); ++i) {
      auto h = std::make_unique<TKorvPowermonHost>();
      h->Assign(*group_->Hosts->Get(i));
      auto* item = new QTreeWidgetItem;
      item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(h.get())));
      rowHosts_.push_back(std::move(h));
      SetRowTexts(item);
      items.append(item);
    }
    // Adding all items in one call avoids an insertion, with its model signals, for every single
    // host.
    lvMonHost->addTopLevelItems(items);
  }
  lvMonHost->setUpdatesEnabled(true);
}

// A click on the current sort column reverses the direction; a click on another column starts
// ascending.
void TfmPwrGrp::lvMonHostColumnClick(int column) {
  if (column == SortColumn)
    SortAscending = !SortAscending;
  else {
    SortColumn = column;
    SortAscending = true;
  }
  SortHostList(column);
}

// A negative column means sorting again by the current one. The rows are taken out, sorted and put
// back; taking them out does not delete them, so the addresses of their hosts remain valid.
void TfmPwrGrp::SortHostList(int column) {
  if (column >= 0) SortColumn = column;
  lvMonHost->setUpdatesEnabled(false);
  QList<QTreeWidgetItem*> items;
  while (lvMonHost->topLevelItemCount() > 0) items.append(lvMonHost->takeTopLevelItem(lvMonHost->topLevelItemCount() - 1));
  // The items were taken from the end, so this restores the shown order, on which the stable sort
  // depends.
  std::reverse(items.begin(), items.end());
  const int col = SortColumn;
  const bool asc = SortAscending;
  // Rows with equal texts keep their order: sorting by name and then by type leaves the names in
  // order within each type. Descending uses its own comparison, because merely negating the
  // ascending one would report equal texts as "less", which a sort must not be given.
  std::stable_sort(items.begin(), items.end(), [col, asc](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(col), b->text(col));
    return asc ? c < 0 : c > 0;
  });
  lvMonHost->addTopLevelItems(items);
  lvMonHost->setUpdatesEnabled(true);
}

void TfmPwrGrp::SelectAllHosts() {
  lvMonHost->setUpdatesEnabled(false);
  lvMonHost->selectAll();
  lvMonHost->setUpdatesEnabled(true);
  UpdateGeneralControls();
}

// Tests the limit before the dialog opens, so the user does not fill in a host that cannot be
// added. After a cancel the new host is destroyed with its pointer and no row appears.
void TfmPwrGrp::btnHostAddClick() {
  if (HostRowCount() >= kPowerMonMaxHosts) {
    ShowWarningMessage(U("指定できる監視対象数は、最大 5000 です。\nこれ以上追加できません。"));
    return;
  }
  auto host = std::make_unique<TKorvPowermonHost>();
  if (EditHost(*host)) AppendRow(std::move(host));
  UpdateGeneralControls();
}

void TfmPwrGrp::btnHostPropClick() {
  const auto sel = lvMonHost->selectedItems();
  if (sel.isEmpty()) return;
  QTreeWidgetItem* first = sel.front();
  // The selection list is not bound to the order on the screen, so the topmost selected row is
  // looked up. With rows 5, 2 and 7 selected, row 2 is edited.
  for (QTreeWidgetItem* i : sel)
    if (lvMonHost->indexOfTopLevelItem(i) < lvMonHost->indexOfTopLevelItem(first)) first = i;
  if (EditHost(*ItemHost(first))) SetRowTexts(first);
  UpdateGeneralControls();
}

void TfmPwrGrp::btnHostDelClick() {
  const auto sel = lvMonHost->selectedItems();
  if (sel.isEmpty()) return;
  if (!ShowConfirmMessage(U("選択された監視対象情報を削除してよいですか？"), false)) return;
  lvMonHost->setUpdatesEnabled(false);
  // Goes from the last row to the first, so that removing one does not shift the rows still to be
  // visited.
  for (int i = HostRowCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = lvMonHost->topLevelItem(i);
    if (!item->isSelected()) continue;
    // Fetched before the item is deleted, since the item holds the only link from the row to its
    // host.
    TKorvPowermonHost* h = ItemHost(item);
    // Taking the item out of the tree passes ownership to the caller, so it has to be deleted
    // here.
    delete lvMonHost->takeTopLevelItem(i);
    std::erase_if(rowHosts_, [h](const auto& p) { return p.get() == h; });
  }
  lvMonHost->setUpdatesEnabled(true);
  UpdateGeneralControls();
}

// Imports hosts from a text file, either the one passed in or one the user picks. One or more
// usable hosts replace all rows, they are not added to them. A cancelled file dialog changes
// nothing.
void TfmPwrGrp::btnHostLoadClick(const QString& chosen) {
  QString path = chosen;
  if (path.isEmpty())
    path = QFileDialog::getOpenFileName(this, U("監視対象ファイルを指定"), QString(),
                                        U("ﾃｷｽﾄﾌｧｲﾙ(*.txt);;ｶﾝﾏﾃｷｽﾄﾌｧｲﾙ(*.csv);;全てのﾌｧｲﾙ(*)"));
  if (!path.isEmpty()) {
    // This reads straight into the group's own list, so that list changes even if no host could be
    // taken; the else branch puts it right again.
    const TKorvHostListRead read = group_->LoadHostList(S(path));
    if (read.taken > 0) {
      FillHostList();
    } else {
      // Nothing usable: the rows stay, and so does the group's copy of them.
      group_->Hosts->FreeAll();
      for (auto& h : CopyRowHosts()) group_->Hosts->Add(std::move(h));
    }
    ReportHostRead(S(path), read, false);
  }
  UpdateGeneralControls();
}

// Tells the user what a host list lacked; a list that read whole brings no message. The flag
// opening selects the wording: when a group is opened, OK would replace the stored list, while a
// failed import leaves the rows alone.
void TfmPwrGrp::ReportHostRead(const std::string& path, const TKorvHostListRead& read, bool opening) {
  const QString file = Q(path);
  if (!read.read) {
    ShowErrorMessage(opening ? U("監視対象ファイルを読み込めませんでした。\nファイル名: %1\n"
                                 "このまま OK すると、監視対象はこの一覧の内容に置き換わります。")
                                   .arg(file)
                             : U("監視対象ファイルを読み込めませんでした。\nファイル名: %1\n監視対象の一覧は変わりません。")
                                   .arg(file));
    return;
  }
  // When opening, a list without any usable host goes on to the details below, which name the
  // entries that would be lost.
  if (!opening && read.taken == 0) {
    ShowWarningMessage(U("監視対象ファイルに読み込める監視対象がありません。\nファイル名: %1\n監視対象の一覧は変わりません。")
                           .arg(file));
    return;
  }
  if (read.refused.empty() && read.overLimit == 0) return;
  QString text = U("監視対象ファイルの一部を読み込めませんでした。\nファイル名: %1").arg(file);
  if (!read.refused.empty()) {
    QStringList where;
    // Names at most ten places and sums up the rest: with 13 refused entries ten are listed,
    // followed by "ほか3件". The numbers belong to TargetInfo keys when opening and are line numbers
    // for an import.
    for (size_t i = 0; i < read.refused.size() && i < 10; ++i)
      where << (opening ? QString("TargetInfo%1").arg(read.refused[i]) : U("%1行目").arg(read.refused[i]));
    if (read.refused.size() > 10) where << U("ほか%1件").arg(read.refused.size() - 10);
    text += U("\n監視対象として読めない記述: %1").arg(where.join(U("、")));
  }
  if (read.overLimit > 0)
    text += U("\n指定できる監視対象数は、最大 5000 です。%1 件は読み込みませんでした。").arg(read.overLimit);
  if (opening) text += U("\nこのまま OK すると、これらは監視対象から外れます。");
  ShowWarningMessage(text);
}

// Exports the rows as they are shown, including edits not yet saved with OK. The group itself is
// not touched.
void TfmPwrGrp::btnHostSaveClick(const QString& chosen) {
  if (HostRowCount() == 0) return;
  QString path = chosen;
  if (path.isEmpty())
    path = QFileDialog::getSaveFileName(this, U("監視対象情報の保存先ファイルを指定"), U(".csv"),
                                        U("ｶﾝﾏﾃｷｽﾄﾌｧｲﾙ(*.csv)"), nullptr, QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty()) return;
  // The file dialog was told not to ask about overwriting, so the question is put here, once, and
  // covers a path passed in by a caller as well.
  if (KorvFileExists(S(path)) && !ShowConfirmMessage(U("%1 は既に存在します。\n上書きしますか？").arg(path), true))
    return;
  // A temporary list of copies; it frees them when the method ends, while the rows keep their own
  // hosts.
  TKorvPowermonHostList out;
  for (auto& h : CopyRowHosts()) out.Add(std::move(h));
  try {
    out.SaveToFile(S(path), TKorvHostForm::Exchange);
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
  }
}
