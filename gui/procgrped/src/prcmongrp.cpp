// The process monitor group editor and its watched-process dialog.
#include "korv/procgrped/prcmongrp.h"

#include <strings.h>

#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "envdata/bell.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/groupcalsch.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/groupopen.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "procinfolib.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr char kMotionName[] = "motionmon";
const QString kMotionCaption = QString::fromUtf8("カメラ監視プロセス");

QTreeWidget* NameList(QWidget* parent, const char* name) {
  auto* v = new QTreeWidget(parent);
  v->setObjectName(name);
  v->setRootIsDecorated(false);
  v->setHeaderLabels({U("ﾌﾟﾛｾｽ名")});
  v->setSelectionMode(QAbstractItemView::ExtendedSelection);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  return v;
}

bool HasLine(QTreeWidget* v, const QString& text, bool remove) {
  for (int i = 0; i < v->topLevelItemCount(); ++i) {
    if (v->topLevelItem(i)->text(0).compare(text, Qt::CaseInsensitive) == 0) {
      if (remove) delete v->takeTopLevelItem(i);
      return true;
    }
  }
  return false;
}

// Names compare without case and with or without the ".exe" of the old
// product names.
QString Bare(const QString& name) {
  return name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive) ? name.left(name.size() - 4) : name;
}

const grppages::EditorKind kProcKind{
    "ﾌﾟﾛｾｽ監視", kProcEditorTitle, &kProcMonRecord, kProcMonMainLock, kGrpReadErrorPrefix, kProcMonCalendarFile,
    kProcMonScheduleFile, "プロセス監視", grppages::LockStyle::BySection, kProcGrpEdExitLoadFailed,
    kProcGrpEdExitLocked};

}  // namespace

// ---------------------------------------------------------------------------
// Watched processes

TfmEditProc::TfmEditProc(QWidget* owner, TKorvPrmonGrp* group) : QDialog(owner), group_(group) {
  setObjectName("fmEditProc");
  setWindowTitle(U("監視するプロセスの編集"));
  auto* g = new QGridLayout(this);
  lvCurrentProc = NameList(this, "lvCurrentProc");
  lvMonProc = NameList(this, "lvMonProc");
  auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(U(text), this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  btnAddProcAll = button("btnAddProcAll", ">>");
  btnAddProc = button("btnAddProc", ">");
  btnDelProc = button("btnDelProc", "<");
  btnDelProcAll = button("btnDelProcAll", "<<");
  edtProcName = new QLineEdit(this);
  edtProcName->setObjectName("edtProcName");
  btnDilectProc = button("btnDilectProc", ">");
  auto* moves = new QVBoxLayout;
  for (QPushButton* b : {btnAddProcAll, btnAddProc, btnDelProc, btnDelProcAll}) moves->addWidget(b);
  g->addWidget(BuddyLabel(U("監視可能なﾌﾟﾛｾｽ一覧(&L):"), lvCurrentProc, this), 0, 0);
  g->addWidget(BuddyLabel(U("監視するﾌﾟﾛｾｽ一覧(&P)"), lvMonProc, this), 0, 2);
  g->addWidget(lvCurrentProc, 1, 0), g->addLayout(moves, 1, 1), g->addWidget(lvMonProc, 1, 2);
  g->addWidget(BuddyLabel(U("ﾌﾟﾛｾｽ名を直接指定(&D):"), edtProcName, this), 2, 0);
  g->addWidget(edtProcName, 3, 0), g->addWidget(btnDilectProc, 3, 1);
  g->addLayout(MakeOkCancelRow(this, btnOK, btnCancel), 4, 0, 1, 3);

  connect(btnAddProcAll, &QPushButton::clicked, this, &TfmEditProc::btnAddProcAllClick);
  connect(btnAddProc, &QPushButton::clicked, this, &TfmEditProc::btnAddProcClick);
  connect(lvCurrentProc, &QTreeWidget::itemDoubleClicked, this, &TfmEditProc::btnAddProcClick);
  connect(btnDelProc, &QPushButton::clicked, this, &TfmEditProc::btnDelProcClick);
  connect(lvMonProc, &QTreeWidget::itemDoubleClicked, this, &TfmEditProc::btnDelProcClick);
  connect(btnDelProcAll, &QPushButton::clicked, this, [this] { lvMonProc->clear(); });
  connect(btnDilectProc, &QPushButton::clicked, this, &TfmEditProc::btnDilectProcClick);
  connect(btnOK, &QPushButton::clicked, this, &TfmEditProc::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  for (QTreeWidget* v : {lvCurrentProc, lvMonProc}) {
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& p) {
      QMenu menu(this);
      if (v == lvCurrentProc) menu.addAction(U("監視する(&A)"), this, &TfmEditProc::btnAddProcClick);
      else menu.addAction(U("監視しない(&D)"), this, &TfmEditProc::btnDelProcClick);
      menu.exec(v->viewport()->mapToGlobal(p));
    });
  }
}

bool TfmEditProc::IsProductProcess(const QString& name) const {
  for (const std::string& p : ProductProcesses)
    if (Bare(Q(p)).compare(Bare(name), Qt::CaseInsensitive) == 0) return true;
  return false;
}

void TfmEditProc::Fill(const std::string& procRoot) {
  TKorvWaitCursor wait;
  ProductProcesses.clear();
  try {
    TKorvMemIniFile ini(KorvJoinPath(TKorvRegDat::GetProgramDir(), "korvane.ini"));
    ini.ReadSection("KorvaneProcessName", ProductProcesses);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  lvCurrentProc->clear();
  lvMonProc->clear();
  for (const procinfo::ProcessData& p : procinfo::GetProcessDataList(procRoot)) {
    if (p.pid == 0) continue;
    const QString name = ::strcasecmp(p.name.c_str(), kMotionName) == 0 ? kMotionCaption : Q(p.name);
    if (IsProductProcess(name) || HasLine(lvCurrentProc, name, false)) continue;
    (new QTreeWidgetItem(lvCurrentProc))->setText(0, name);
  }
  grppages::SortNamesShown(lvCurrentProc);
  for (const std::string& name : group_->ProcessList.Strings) (new QTreeWidgetItem(lvMonProc))->setText(0, Q(name));
}

void TfmEditProc::AddNames(const std::vector<QString>& names) {
  for (const QString& n : names) {
    HasLine(lvMonProc, n, true);
    (new QTreeWidgetItem(lvMonProc))->setText(0, n);
  }
  grppages::SortNamesShown(lvMonProc);
}

void TfmEditProc::btnAddProcAllClick() {
  std::vector<QString> names;
  for (int i = 0; i < lvCurrentProc->topLevelItemCount(); ++i) names.push_back(lvCurrentProc->topLevelItem(i)->text(0));
  AddNames(names);
}

void TfmEditProc::btnAddProcClick() {
  std::vector<QString> names;
  for (int i = 0; i < lvCurrentProc->topLevelItemCount(); ++i)
    if (lvCurrentProc->topLevelItem(i)->isSelected()) names.push_back(lvCurrentProc->topLevelItem(i)->text(0));
  if (!names.empty()) AddNames(names);
}

void TfmEditProc::btnDelProcClick() {
  const QList<QTreeWidgetItem*> rows = lvMonProc->selectedItems();
  if (rows.isEmpty()) return;
  for (QTreeWidgetItem* r : rows) delete r;
  grppages::SortNamesShown(lvMonProc);
}

void TfmEditProc::btnDilectProcClick() {
  const QString name = edtProcName->text();
  if (IsProductProcess(name)) {
    edtProcName->setFocus();
    ShowWarningMessage(U("Korvaneプロセスは監視できません"));
    return;
  }
  if (TrimBlanks(name).isEmpty()) return;
  AddNames({name});
}

void TfmEditProc::btnOKClick() {
  group_->ProcessList.Strings.clear();
  for (int i = 0; i < lvMonProc->topLevelItemCount(); ++i) {
    const QString t = lvMonProc->topLevelItem(i)->text(0);
    group_->ProcessList.Strings.push_back(t == kMotionCaption ? std::string(kMotionName) : S(t));
  }
  accept();
}

// ---------------------------------------------------------------------------
// The editor

TfmPrcMonGrp::TfmPrcMonGrp() : GroupEditor(this, kProcKind) {
  setObjectName("fmPrcMonGrp");
  setWindowTitle(U(kProcEditorTitle));
}

TfmPrcMonGrp::~TfmPrcMonGrp() = default;

void TfmPrcMonGrp::Build() {
  auto* root = new QVBoxLayout(this);
  Page = new QTabWidget(this);
  Page->setObjectName("Page");
  root->addWidget(Page);
  tabCommon = new QWidget(Page);
  tabCommon->setObjectName("tabCommon");
  auto* g = new QGridLayout(tabCommon);
  edtGrpName = new QLineEdit(tabCommon);
  edtGrpName->setObjectName("edtGrpName");
  edtGrpName->setMaxLength(20);
  edtGrpComment = new QLineEdit(tabCommon);
  edtGrpComment->setObjectName("edtGrpComment");
  cbxMonType = new QComboBox(tabCommon);
  cbxMonType->setObjectName("cbxMonType");
  cbxMonType->addItems({U("ﾌﾟﾛｾｽ生成を監視"), U("ﾌﾟﾛｾｽ消滅を監視")});
  g->addWidget(BuddyLabel(U("名称(&N):"), edtGrpName, tabCommon), 0, 0), g->addWidget(edtGrpName, 0, 1);
  g->addWidget(BuddyLabel(U("説明(&C):"), edtGrpComment, tabCommon), 1, 0), g->addWidget(edtGrpComment, 1, 1);
  g->addWidget(BuddyLabel(U("監視方法(&Z):"), cbxMonType, tabCommon), 2, 0), g->addWidget(cbxMonType, 2, 1);
  int calSchRow = 3;
  AddCalSchBoxes(tabCommon, false, [&](QGroupBox* box) { g->addWidget(box, calSchRow++, 0, 1, 2); });
  lvProcList = NameList(tabCommon, "lvProcList");
  g->addWidget(BuddyLabel(U("監視するﾌﾟﾛｾｽ一覧(&L):"), lvProcList, tabCommon), 5, 0, 1, 2);
  lvProcList->setSelectionMode(QAbstractItemView::SingleSelection);
  g->addWidget(lvProcList, 6, 0, 1, 2);
  btnEditProc = new QPushButton(U("編集(&E)..."), tabCommon);
  btnEditProc->setObjectName("btnEditProc");
  btnEditProc->setAutoDefault(false);
  g->addWidget(btnEditProc, 7, 1, Qt::AlignRight);
  Page->addTab(tabCommon, U("全般"));

  tabTelBell = new grppages::TelBellPage(Page, bells_.get());
  tabMailAgent = new grppages::MailAgentPage(Page, false);
  tabNet = new grppages::NetPage(Page, false);
  tabPLamp = new grppages::PLampPage(Page);
  tabOther = new grppages::OtherPage(Page, false);
  Page->addTab(tabTelBell, U("電話・SMS"));
  Page->addTab(tabMailAgent, U("ﾒｰﾙ・ｴｰｼﾞｪﾝﾄ"));
  Page->addTab(tabNet, U("連絡網"));
  Page->addTab(tabPLamp, U("ﾊﾟﾄﾗﾝﾌﾟ"));
  Page->addTab(tabOther, U("その他"));
  FinishFrame(root);

  connect(btnEditProc, &QPushButton::clicked, this, &TfmPrcMonGrp::btnEditProcClick);
}

bool TfmPrcMonGrp::FormCreate(const std::vector<std::string>& args) {
  KorvSetApplicationTitle(U(kProcEditorTitle));
  if (!OpenFolder([] { return KorvJoinPath(TKorvRegDat::GetLibDir(), "ProcMon"); })) return false;
  bells_ = std::make_unique<TKorvOptionBellList>();
  if (!korv::mondlg::ReadOrTell([this] { bells_->Load(); }, kProcGrpEdExitLoadFailed, exitCode_)) return false;
  Build();
  if (!args.empty()) {
    if (!OpenSection(args[0])) return false;
  }
  ShowTitle();
  LoadPages();
  Page->setCurrentWidget(tabCommon);
  return true;
}

void TfmPrcMonGrp::FillProcList() {
  lvProcList->clear();
  for (const std::string& n : group_->ProcessList.Strings) (new QTreeWidgetItem(lvProcList))->setText(0, Q(n));
  grppages::SortNamesShown(lvProcList);
}

void TfmPrcMonGrp::LoadPages() {
  TKorvPrmonGrp& g = *group_;
  SetEditWritable(edtGrpName, g.Section.empty());
  edtGrpName->setText(Q(g.Id));
  edtGrpComment->setText(Q(g.Comment));
  cbxMonType->setCurrentIndex(g.ProcMonType == 0 || g.ProcMonType == 1 ? g.ProcMonType : -1);
  korv::mondlg::LoadCalSchChoice(CalSch(), g.CalendarType, g.ScheduleType);
  FillProcList();
  tabTelBell->Load(g);
  tabMailAgent->Load(g, {&g.UseMail, nullptr, &g.MailAddr, &g.MailFile});
  tabNet->Load(g);
  tabPLamp->Load(g);
  tabOther->Load(g);
}

void TfmPrcMonGrp::StorePages() {
  TKorvPrmonGrp& g = *group_;
  g.Id = S(edtGrpName->text());
  g.Comment = S(edtGrpComment->text());
  if (cbxMonType->currentIndex() >= 0) g.ProcMonType = cbxMonType->currentIndex();
  korv::mondlg::StoreCalSchChoice(CalSch(), g.CalendarType, g.ScheduleType);
  tabTelBell->Store(g);
  // This editor offers no kind for the telephone messages: they are files.
  g.TelMessageType = 0;
  tabMailAgent->Store(g, {&g.UseMail, nullptr, &g.MailAddr, &g.MailFile});
  tabNet->Store(g);
  g.NetTelMsgType = 0;
  tabPLamp->Store(g);
  tabOther->Store(g);
}

bool TfmPrcMonGrp::CheckCommonPage() {
  return CheckNameChars("プロセス監視グループの名称が不正です。");
}

bool TfmPrcMonGrp::CheckNotifyPage(QWidget* w) {
  return grppages::CheckPageOf(w, tabTelBell, tabMailAgent, tabNet, tabPLamp, tabOther);
}

void TfmPrcMonGrp::btnEditProcClick() {
  TfmEditProc dlg(this, group_.get());
  dlg.Fill();
  if (dlg.exec() == QDialog::Accepted) FillProcList();
}
