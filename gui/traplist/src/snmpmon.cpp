// The trap monitor list window.
#include "korv/traplist/snmpmon.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "SnmpMonDat.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/grouprows.h"
#include "korv/mondlg/grouptree.h"
#include "korv/mondlg/outputname.h"
#include "korv/mondlg/qtext.h"
#include "korv/sync.h"
#include "korv/traplist/snmpmoncopy.h"
#include "korvdat.h"

using korv::mondlg::Q;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

std::string OutputKey() { return std::string(kKorvRootKey) + "\\Setting\\Other\\SnmpMon"; }

}  // namespace

TfmSnmpMon::TfmSnmpMon() {
  setObjectName("fmSnmpMon");
  setWindowTitle(U("SNMP ﾄﾗｯﾌﾟ監視"));
  Build();
}

TfmSnmpMon::~TfmSnmpMon() = default;

void TfmSnmpMon::Build() {
  auto* root = new QVBoxLayout(this);
  gbxMonGrp = new QGroupBox(U("監視ｸﾞﾙｰﾌﾟ(&G):"), this);
  gbxMonGrp->setObjectName("gbxMonGrp");
  auto* box = new QVBoxLayout(gbxMonGrp);
  lvMonGrp = korv::mondlg::NewMonGroupTree(gbxMonGrp, {U("名称"), U("説明")});
  lvMonGrp->setColumnWidth(0, 130);
  lvMonGrp->setColumnWidth(1, 230);
  lvMonGrp->setMinimumSize(380, 220);
  lvMonGrp->setContextMenuPolicy(Qt::CustomContextMenu);
  box->addWidget(lvMonGrp);
  pmGrpList = korv::mondlg::NewMonGroupMenu(this, pmnEdit, pmnCopy, pmnDelete, pmnNew);
  auto button = [](const char* name, const char* text, QWidget* parent) {
    auto* b = new QPushButton(U(text), parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setToolTipDuration(30000);
    return b;
  };
  auto* row = new QHBoxLayout;
  btnAddGrp = button("btnAddGrp", "追加(&A)", gbxMonGrp);
  btnPropGrp = button("btnPropGrp", "ﾌﾟﾛﾊﾟﾃｨ(&P)", gbxMonGrp);
  btnDelGrp = button("btnDelGrp", "削除(&D)", gbxMonGrp);
  btnOutput = button("btnOutput", "一覧出力", gbxMonGrp);
  for (QPushButton* b : {btnAddGrp, btnPropGrp, btnDelGrp, btnOutput}) row->addWidget(b);
  row->addStretch();
  box->addLayout(row);
  root->addWidget(gbxMonGrp);
  auto* bottom = new QHBoxLayout;
  btnMonProp = button("btnMonProp", "監視の設定(&E)", this);
  btnClose = button("btnClose", "閉じる(&C)", this);
  bottom->addWidget(btnMonProp);
  bottom->addStretch();
  bottom->addWidget(btnClose);
  root->addLayout(bottom);

  connect(btnAddGrp, &QPushButton::clicked, this, [this] { btnAddGrpClick(); });
  connect(pmnNew, &QAction::triggered, this, [this] { btnAddGrpClick(); });
  connect(btnPropGrp, &QPushButton::clicked, this, [this] { btnPropGrpClick(); });
  connect(pmnEdit, &QAction::triggered, this, [this] { btnPropGrpClick(); });
  connect(lvMonGrp, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropGrpClick(); });
  connect(btnDelGrp, &QPushButton::clicked, this, [this] { btnDelGrpClick(); });
  connect(pmnDelete, &QAction::triggered, this, [this] { btnDelGrpClick(); });
  connect(pmnCopy, &QAction::triggered, this, [this] { pmnCopyClick(); });
  connect(btnOutput, &QPushButton::clicked, this, [this] { btnOutputClick(); });
  connect(btnMonProp, &QPushButton::clicked, this, [this] { btnMonPropClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  connect(lvMonGrp, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!selectAll_) UpdateButtons();
  });
  connect(lvMonGrp, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmGrpList->popup(lvMonGrp->viewport()->mapToGlobal(p)); });
}

bool TfmSnmpMon::FormCreate() {
  try {
    TKorvRegDat reg;
    reg.Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  TKorvSnmpTrapService svc;
  if (!QuerySnmpTrapService(svc, Control) || svc.StartType == 4) {
    ShowWarningMessage(U("SNMP Trap サービスが無効またはインストールされていないため\n"
                         "SNMPトラップ監視機能は使用できません。\n\n"
                         "無効に設定している場合は、自動または手動に設定してください。\n"
                         "インストールしていない場合は、インストールしてください。\n"));
    return false;
  }
  return true;
}

void TfmSnmpMon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (list_) return;
  try {
    list_ = std::make_unique<TKorvSnmpMonGrpList>(TKorvRegDat::GetSnmpMonDir());
  } catch (const std::exception& e) {
    // An unwritable folder: shown, and the list stays empty.
    ShowWarningMessage(QString::fromUtf8(e.what()));
    UpdateButtons();
    return;
  }
  RefreshList();
}

TKorvSnmpMonGrpVItem* TfmSnmpMon::FirstSelected() const {
  if (!list_) return nullptr;
  const std::optional<std::string> section = korv::mondlg::FirstSelectedSection(lvMonGrp);
  return section ? list_->FindBySection(*section) : nullptr;
}

void TfmSnmpMon::RefreshList() {
  if (!list_) return;
  TKorvWaitCursor wait;
  try {
    list_->LoadCommonSettings();
  } catch (const std::exception& e) {
    // The rows are rebuilt by the load: the view's sections may be gone,
    // but every look-up goes by section, so the view can stay.
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  korv::mondlg::RefillGroupRows(lvMonGrp, list_->Count(), [this](int i, QTreeWidgetItem* item) {
    const TKorvSnmpMonGrpVItem* g = list_->Get(i);
    item->setText(0, Q(g->Id));
    item->setText(1, Q(g->Comment));
    korv::mondlg::SetRowSection(item, g->Section);
  });
  UpdateButtons();
}

void TfmSnmpMon::UpdateButtons() {
  const bool any = !lvMonGrp->selectedItems().isEmpty();
  btnPropGrp->setEnabled(any);
  btnDelGrp->setEnabled(any);
  btnAddGrp->setEnabled(true);
}

void TfmSnmpMon::keyPressEvent(QKeyEvent* event) {
  if (korv::mondlg::SelectAllRows(lvMonGrp, event, selectAll_)) {
    UpdateButtons();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfmSnmpMon::StartEditor(const std::string& section) {
  StartGroupEditor(kTrapGroupEditor, section);
}

void TfmSnmpMon::btnAddGrpClick() { StartEditor(""); }

void TfmSnmpMon::btnPropGrpClick() {
  if (TKorvSnmpMonGrpVItem* g = FirstSelected()) StartEditor(g->Section);
}

void TfmSnmpMon::btnDelGrpClick() {
  if (!list_) return;
  const bool asked = korv::mondlg::DeleteSelectedGroups(
      lvMonGrp, true, [](const std::string& section) { return std::string(kSnmpMonGrpLockPrefix) + section; },
      [this](const std::string& section, const std::function<void(const std::string&)>& onFileError) {
        list_->DeleteGroup(section, onFileError);
      });
  if (asked) RefreshList();
}

void TfmSnmpMon::pmnCopyClick() {
  QTreeWidgetItem* item = korv::mondlg::CopySourceRow(lvMonGrp);
  if (!list_ || !item) return;
  auto dlg = MakeSnmpMonCopy(this, item->text(0), list_->DataDir);
  if (dlg->exec() == QDialog::Accepted) RefreshList();
}

void TfmSnmpMon::btnMonPropClick() {
  if (!list_) return;
  TKorvMonKindSettings s;
  s.Caption = U("SNMP ﾄﾗｯﾌﾟ監視のﾌﾟﾛﾊﾟﾃｨ");
  s.CalendarType = &list_->CalendarType;
  s.ScheduleType = &list_->ScheduleType;
  s.CalendarFile = KorvJoinPath(list_->DataDir, std::string(kSnmpMonCalendarFile));
  s.ScheduleFile = KorvJoinPath(list_->DataDir, std::string(kSnmpMonScheduleFile));
  s.ScheduleTitle = U("SNMP ﾄﾗｯﾌﾟ監視全般");
  s.SaveCommonSettings = [this] { list_->SaveCommonSettings(); };
  s.Trap.NoAutoStart = &list_->NoAutoStart;
  s.Trap.MonitorInterval = &list_->MonitorInterval;
  s.Trap.NoNotify = &list_->NoNotify;
  s.Trap.MessageForStop = &list_->MessageForStop;
  s.Trap.NoLimitation = &list_->NoLimitation;
  s.CloseCheck = [this](QWidget* owner) {
    return CheckSnmpTrapSettings(owner, list_->Count(), list_->NoNotify, list_->NoAutoStart, Control);
  };
  TfmMonProp dlg(this, std::move(s));
  dlg.exec();
  propsShown_ = true;
}

bool TfmSnmpMon::MayClose() {
  if (propsShown_ || !list_) return true;
  return CheckSnmpTrapSettings(this, list_->Count(), list_->NoNotify, list_->NoAutoStart, Control);
}

void TfmSnmpMon::btnCloseClick() { done(QDialog::Rejected); }

void TfmSnmpMon::done(int result) {
  // Every way of closing (the button, Esc, the frame) passes the check;
  // a failed one opens the properties instead.
  if (!MayClose()) {
    btnMonPropClick();
    return;
  }
  QDialog::done(result);
}

std::string TfmSnmpMon::GetOutputFileName() {
  return korv::mondlg::ReadOutputFileName(OutputKey(), "SNMPﾄﾗｯﾌﾟ監視.txt");
}

void TfmSnmpMon::btnOutputClick() {
  if (!list_) return;
  korv::mondlg::SaveGroupListing(this, OutputKey(), GetOutputFileName(),
                                 [this](const std::string& path) { list_->WriteListing(path); });
}
