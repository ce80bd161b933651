// The service monitor list window.
#include "korv/svclist/srvmon.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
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
#include "korv/mondlg/grouptree.h"
#include "korv/mondlg/outputname.h"
#include "korv/mondlg/qtext.h"
#include "korv/mondlg/showprog.h"
#include "korv/sync.h"
#include "korvdat.h"

using korv::mondlg::Q;

namespace {

constexpr int kSectionRole = Qt::UserRole + 1;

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
  QTreeWidgetItem* item = nullptr;
  for (int i = 0; i < lvMonGrp->topLevelItemCount() && !item; ++i)
    if (lvMonGrp->topLevelItem(i)->isSelected()) item = lvMonGrp->topLevelItem(i);
  if (!item) return nullptr;
  return list_->FindBySection(item->data(0, kSectionRole).toString().toStdString());
}

void TfmSrvMon::RefreshList() {
  if (!list_) return;
  TKorvWaitCursor wait;
  try {
    list_->Load();
  } catch (const std::exception& e) {
    // The rows are rebuilt by the load: the view's sections may be gone,
    // but every look-up goes by section, so the view can stay.
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  QString selected;
  if (!lvMonGrp->selectedItems().isEmpty()) selected = lvMonGrp->selectedItems().front()->text(0);
  lvMonGrp->setUpdatesEnabled(false);
  lvMonGrp->clear();
  for (int i = 0; i < list_->Count(); ++i) {
    const TKorvSrvmonGrpVItem* g = list_->Get(i);
    auto* item = new QTreeWidgetItem(lvMonGrp);
    item->setText(0, Q(g->Id));
    item->setText(1, Q(g->Comment));
    item->setText(2, U(SrvMonTypeColumnText(g->MonType)));
    item->setData(0, kSectionRole, Q(g->Section));
  }
  lvMonGrp->sortItems(0, Qt::AscendingOrder);
  if (!selected.isEmpty()) {
    for (int i = 0; i < lvMonGrp->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = lvMonGrp->topLevelItem(i);
      if (item->text(0).compare(selected, Qt::CaseInsensitive) == 0) {
        lvMonGrp->setCurrentItem(item);
        item->setSelected(true);
        break;
      }
    }
  }
  lvMonGrp->setUpdatesEnabled(true);
  UpdateButtons();
}

void TfmSrvMon::UpdateButtons() {
  const bool any = !lvMonGrp->selectedItems().isEmpty();
  btnPropGrp->setEnabled(any);
  btnDelGrp->setEnabled(any);
  btnAddGrp->setEnabled(true);
}

void TfmSrvMon::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
    selectAll_ = true;
    lvMonGrp->setUpdatesEnabled(false);
    lvMonGrp->selectAll();
    lvMonGrp->setUpdatesEnabled(true);
    selectAll_ = false;
    UpdateButtons();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfmSrvMon::StartEditor(const std::string& section) {
  // The editor takes one argument: the section, or an empty one for a new group.
  if (!RunGroupEditor(kSrvGroupEditor, {section})) ShowWarningMessage(U("プログラムの起動に失敗しました"));
}

void TfmSrvMon::btnAddGrpClick() { StartEditor(""); }

void TfmSrvMon::btnPropGrpClick() {
  if (TKorvSrvmonGrpVItem* g = FirstSelected()) StartEditor(g->Section);
}

void TfmSrvMon::btnDelGrpClick() {
  if (!list_ || lvMonGrp->selectedItems().isEmpty()) return;
  if (!ShowConfirmMessage(U("選択されたグループ情報を削除してよいですか？"), false)) return;
  std::vector<std::pair<std::string, std::string>> targets;  // section, Id; last row first
  for (int i = lvMonGrp->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = lvMonGrp->topLevelItem(i);
    if (item->isSelected())
      targets.emplace_back(item->data(0, kSectionRole).toString().toStdString(), item->text(0).toStdString());
  }
  for (const auto& [section, id] : targets) {
    // An open group is left alone: the editor's later save would bring it back.
    if (korv::NamedMutex::Exists(std::string(kSrvMonGrpLockPrefix) + section)) {
      ShowWarningMessage(Q(id) + U("は編集中のため，削除することができません"));
      break;
    }
    try {
      list_->DeleteGroup(section, [](const std::string& m) { ShowErrorMessage(QString::fromUtf8(m)); });
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
      break;
    }
  }
  lvMonGrp->clearSelection();
  RefreshList();
}

void TfmSrvMon::pmnCopyClick() {
  QList<QTreeWidgetItem*> items = lvMonGrp->selectedItems();
  if (!list_ || items.isEmpty()) return;
  QTreeWidgetItem* item = lvMonGrp->currentItem() && lvMonGrp->currentItem()->isSelected() ? lvMonGrp->currentItem()
                                                                                           : items.front();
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
  QFileDialog dlg(this, U("一覧出力ファイルの指定"));
  dlg.setObjectName("dlgOutput");
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setNameFilters({U("ﾃｷｽﾄﾌｧｲﾙ(*.txt)"), U("すべてのﾌｧｲﾙ(*.*)")});
  dlg.selectFile(Q(GetOutputFileName()));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  const QString path = dlg.selectedFiles().front();
  const bool open = ShowConfirmMessage(path + U("に保存します。\n保存終了時ファイルを開きますか"), false);
  try {
    list_->Export(path.toStdString());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  try {
    TKorvRegistry reg;
    reg.OpenKey(OutputKey(), true);
    reg.Registry->WriteString("OutputFileName", path.toStdString());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  if (!open) return;
  std::string error;
  if (!OpenWithShowProgram(path.toStdString(), error))
    ShowErrorMessage(error.empty() ? U("監視ホスト一覧の表示に失敗しました。")
                                   : U("監視ホスト一覧の表示に失敗しました。\n詳細:") + QString::fromUtf8(error));
}

std::unique_ptr<TfmMonCopy> MakeSrvmonCopy(QWidget* owner, const QString& sourceName, const std::string& folder) {
  TKorvMonCopyKind kind;
  kind.caption = U("サービス監視のコピー");
  kind.lockPrefix = std::string(kSrvMonGrpLockPrefix);
  kind.findSection = [folder](const std::string& id) {
    TKorvSrvmonGrpList list(folder);
    list.Load();
    const TKorvSrvmonGrpVItem* row = list.FindById(id);
    return row ? row->Section : std::string();
  };
  kind.copy = [folder](const std::string& from, const std::string& to) {
    TKorvSrvmonGrpList list(folder);
    list.Load();
    list.CopyGroup(from, to);
  };
  auto dlg = std::make_unique<TfmMonCopy>(owner, sourceName, std::move(kind));
  dlg->setObjectName("fmSrvmonCopy");
  return dlg;
}
