// The service monitor list window.
#include "korv/svclist/srvmon.h"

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

#include "SrvMonDat.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/grouprows.h"
#include "korv/mondlg/grouptree.h"
#include "korv/mondlg/outputname.h"
#include "korv/mondlg/qtext.h"
#include "korv/sync.h"
#include "korvdat.h"

using korv::mondlg::Q;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

std::string OutputKey() { return std::string(kKorvRootKey) + "\\Setting\\Other\\SrvcMon"; }

}  // namespace

TfmSrvMon::TfmSrvMon() {
  setObjectName("fmSrvMon");
  setWindowTitle(U("ｻｰﾋﾞｽの監視"));
  Build();
}

TfmSrvMon::~TfmSrvMon() = default;

void TfmSrvMon::Build() {
  auto* root = new QVBoxLayout(this);
  gbxMonGrp = new QGroupBox(U("監視ｸﾞﾙｰﾌﾟ(&G):"), this);
  gbxMonGrp->setObjectName("gbxMonGrp");
  auto* box = new QVBoxLayout(gbxMonGrp);
  lvMonGrp = korv::mondlg::NewMonGroupTree(gbxMonGrp, {U("名称"), U("説明"), U("監視方法")});
  lvMonGrp->setColumnWidth(0, 110);
  lvMonGrp->setColumnWidth(1, 200);
  lvMonGrp->setColumnWidth(2, 60);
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
  btnOutput = button("btnOutput", "一覧出力(&O)", gbxMonGrp);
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

bool TfmSrvMon::FormCreate() {
  try {
    TKorvRegDat reg;
    reg.Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}

void TfmSrvMon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (list_) return;
  try {
    list_ = std::make_unique<TKorvSrvmonGrpList>(SrvMonDataDir());
  } catch (const std::exception& e) {
    // An unwritable folder: shown, and the list stays empty.
    ShowWarningMessage(QString::fromUtf8(e.what()));
    UpdateButtons();
    return;
  }
  RefreshList();
}

TKorvSrvmonGrpVItem* TfmSrvMon::FirstSelected() const {
  if (!list_) return nullptr;
  const std::optional<std::string> section = korv::mondlg::FirstSelectedSection(lvMonGrp);
  return section ? list_->FindBySection(*section) : nullptr;
}

void TfmSrvMon::RefreshList() {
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
    const TKorvSrvmonGrpVItem* g = list_->Get(i);
    item->setText(0, Q(g->Id));
    item->setText(1, Q(g->Comment));
    item->setText(2, U(SrvMonTypeColumnText(g->MonType)));
    korv::mondlg::SetRowSection(item, g->Section);
  });
  UpdateButtons();
}

void TfmSrvMon::UpdateButtons() {
  const bool any = !lvMonGrp->selectedItems().isEmpty();
  btnPropGrp->setEnabled(any);
  btnDelGrp->setEnabled(any);
  btnAddGrp->setEnabled(true);
}

void TfmSrvMon::keyPressEvent(QKeyEvent* event) {
  if (korv::mondlg::SelectAllRows(lvMonGrp, event, selectAll_)) {
    UpdateButtons();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfmSrvMon::StartEditor(const std::string& section) {
  StartGroupEditor(kSrvGroupEditor, section);
}

void TfmSrvMon::btnAddGrpClick() { StartEditor(""); }

void TfmSrvMon::btnPropGrpClick() {
  if (TKorvSrvmonGrpVItem* g = FirstSelected()) StartEditor(g->Section);
}

void TfmSrvMon::btnDelGrpClick() {
  if (!list_) return;
  const bool asked = korv::mondlg::DeleteSelectedGroups(
      lvMonGrp, true, [](const std::string& section) { return std::string(kSrvMonGrpLockPrefix) + section; },
      [this](const std::string& section, const std::function<void(const std::string&)>& onFileError) {
        list_->DeleteGroup(section, onFileError);
      });
  if (asked) RefreshList();
}

void TfmSrvMon::pmnCopyClick() {
  QTreeWidgetItem* item = korv::mondlg::CopySourceRow(lvMonGrp);
  if (!list_ || !item) return;
  auto dlg = MakeSrvmonCopy(this, item->text(0), list_->DataDir);
  if (dlg->exec() == QDialog::Accepted) RefreshList();
}

void TfmSrvMon::btnMonPropClick() {
  if (!list_) return;
  TKorvMonKindSettings s;
  s.Caption = U("サービス監視のプロパティ");
  s.CalendarType = &list_->CalendarType;
  s.ScheduleType = &list_->ScheduleType;
  s.CalendarFile = KorvJoinPath(list_->DataDir, std::string(kSrvMonCalendarFile));
  s.ScheduleFile = KorvJoinPath(list_->DataDir, std::string(kSrvMonScheduleFile));
  s.ScheduleTitle = U("サービス監視全般");
  s.SaveCommonSettings = [this] { list_->SaveCommonSettings(); };
  s.Watch.MonitorInterval = &list_->MonitorInterval;
  s.Watch.MonWaitTime = &list_->MonWaitTime;
  s.Watch.Service = true;
  TfmMonProp dlg(this, std::move(s));
  dlg.exec();
}

// Closing never asks anything.
void TfmSrvMon::btnCloseClick() { done(QDialog::Rejected); }

std::string TfmSrvMon::GetOutputFileName() {
  return korv::mondlg::ReadOutputFileName(OutputKey(), "サービス監視.txt");
}

void TfmSrvMon::btnOutputClick() {
  if (!list_) return;
  korv::mondlg::SaveGroupListing(this, OutputKey(), GetOutputFileName(),
                                 [this](const std::string& path) { list_->WriteListing(path); });
}

std::unique_ptr<TfmMonCopy> MakeSrvmonCopy(QWidget* owner, const QString& sourceName, const std::string& folder) {
  TKorvMonCopyKind kind;
  kind.caption = U("サービス監視のコピー");
  kind.lockPrefix = std::string(kSrvMonGrpLockPrefix);
  SetCopyGroupList<TKorvSrvmonGrpList>(kind, folder);
  auto dlg = std::make_unique<TfmMonCopy>(owner, sourceName, std::move(kind));
  dlg->setObjectName("fmSrvmonCopy");
  return dlg;
}
