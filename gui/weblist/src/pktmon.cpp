// The web service monitor list window.
#include "korv/weblist/pktmon.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "WebSrvMonDat.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/grouprows.h"
#include "korv/mondlg/grouptree.h"
#include "korv/mondlg/qtext.h"
#include "korv/sync.h"
#include "korvdat.h"

using korv::mondlg::Q;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr int kMostGroups = 60;

}  // namespace

TfmPktMon::TfmPktMon() {
  setObjectName("fmPktMon");
  setWindowTitle(U("Webサービス監視"));
  Build();
}

TfmPktMon::~TfmPktMon() = default;

void TfmPktMon::Build() {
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
  for (QPushButton* b : {btnAddGrp, btnPropGrp, btnDelGrp}) row->addWidget(b);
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
  connect(btnMonProp, &QPushButton::clicked, this, [this] { btnMonPropClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  connect(lvMonGrp, &QTreeWidget::itemSelectionChanged, this, [this] { lvMonGrpChange(); });
  connect(pmGrpList, &QMenu::aboutToShow, this, [this] { pmGrpListPopup(); });
  // A double click on an empty part of the view reaches btnPropGrpClick too.
  lvMonGrp->viewport()->installEventFilter(this);
  connect(lvMonGrp, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmGrpList->popup(lvMonGrp->viewport()->mapToGlobal(p)); });
}

bool TfmPktMon::FormCreate() {
  try {
    TKorvRegDat reg;
    reg.Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}

void TfmPktMon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (list_) return;
  try {
    list_ = std::make_unique<TKorvWebSrvmonGrpList>(WebSrvMonDataDir());
  } catch (const std::exception& e) {
    // An unwritable folder: shown, and the list stays empty.
    ShowWarningMessage(QString::fromUtf8(e.what()));
    UpdateButtons();
    return;
  }
  const std::string& tmpl = list_->GetTemplateFile();
  if (tmpl.empty() || !KorvFileExists(tmpl)) {
    ShowErrorMessage(U("設定ファイルがないため、Webサービス監視を使用できません。"));
    failed_ = true;
    done(QDialog::Rejected);
    return;
  }
  RefreshList();
}

TKorvWebSrvmonGrpVItem* TfmPktMon::FirstSelected() const {
  if (!list_) return nullptr;
  const std::optional<std::string> section = korv::mondlg::FirstSelectedSection(lvMonGrp);
  return section ? list_->FindBySection(*section) : nullptr;
}

void TfmPktMon::RefreshList() {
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
    const TKorvWebSrvmonGrpVItem* g = list_->Get(i);
    item->setText(0, Q(g->Id));
    item->setText(1, Q(g->Comment));
    korv::mondlg::SetRowSection(item, g->Section);
  });
  UpdateButtons();
}

void TfmPktMon::UpdateButtons() {
  const bool any = !lvMonGrp->selectedItems().isEmpty();
  btnPropGrp->setEnabled(any);
  btnDelGrp->setEnabled(any);
  btnAddGrp->setEnabled(lvMonGrp->topLevelItemCount() < kMostGroups);
}

void TfmPktMon::pmGrpListPopup() {
  const bool any = !lvMonGrp->selectedItems().isEmpty();
  pmnEdit->setEnabled(any);
  pmnCopy->setEnabled(any);
  pmnDelete->setEnabled(any);
  const bool full = lvMonGrp->topLevelItemCount() >= kMostGroups;
  if (full) pmnCopy->setEnabled(false);
  pmnNew->setEnabled(!full);
}

void TfmPktMon::lvMonGrpChange() {
  if (selectAll_) return;
  UpdateButtons();
  // Every change of the selection writes the common values back.
  if (list_) {
    try {
      list_->SaveCommonSettings();
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
    }
  }
}

bool TfmPktMon::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvMonGrp->viewport() && event->type() == QEvent::MouseButtonDblClick &&
      !lvMonGrp->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    btnPropGrpClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TfmPktMon::keyPressEvent(QKeyEvent* event) {
  if (korv::mondlg::SelectAllRows(lvMonGrp, event, selectAll_)) {
    UpdateButtons();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfmPktMon::StartEditor(const std::string& section) {
  StartGroupEditor(kWebGroupEditor, section);
}

void TfmPktMon::btnAddGrpClick() { StartEditor(""); }

void TfmPktMon::btnPropGrpClick() {
  if (TKorvWebSrvmonGrpVItem* g = FirstSelected()) {
    StartEditor(g->Section);
    return;
  }
  // The hidden backup switch: no row, Ctrl and Alt held at this moment.
  const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
  if (!list_ || !(keys & Qt::ControlModifier) || !(keys & Qt::AltModifier)) return;
  list_->Backup = ShowConfirmMessage(U("キャプチャーファイルをバックアップしますか？"), false) ? 1 : 0;
  try {
    list_->SaveCommonSettings();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

void TfmPktMon::btnDelGrpClick() {
  if (!list_) return;
  const bool asked = korv::mondlg::DeleteSelectedGroups(
      lvMonGrp, false, [](const std::string& section) { return std::string(kWebSrvMonGrpLock) + "_" + section; },
      [this](const std::string& section, const std::function<void(const std::string&)>& onFileError) {
        list_->DeleteGroup(section, onFileError);
      });
  if (asked) RefreshList();
}

void TfmPktMon::pmnCopyClick() {
  QTreeWidgetItem* item = korv::mondlg::CopySourceRow(lvMonGrp);
  if (!list_ || !item) return;
  auto dlg = MakePktmonCopy(this, item->text(0), list_->DataDir);
  if (dlg->exec() == QDialog::Accepted) RefreshList();
}

void TfmPktMon::btnMonPropClick() {
  if (!list_) return;
  TKorvMonKindSettings s;
  s.Caption = U("Webｻｰﾋﾞｽ監視のﾌﾟﾛﾊﾟﾃｨ");
  s.CalendarType = &list_->CalendarType;
  s.ScheduleType = &list_->ScheduleType;
  s.CalendarFile = KorvJoinPath(list_->DataDir, std::string(kWebSrvMonCalendarFile));
  s.ScheduleFile = KorvJoinPath(list_->DataDir, std::string(kWebSrvMonScheduleFile));
  s.ScheduleTitle = U("Webサービス監視全般");
  s.SaveCommonSettings = [this] { list_->SaveCommonSettings(); };
  s.Web.ProcPriority = &list_->ProcPriority;
  TfmMonProp dlg(this, std::move(s));
  dlg.exec();
}

// The close button writes the common values; the window frame does not.
void TfmPktMon::btnCloseClick() {
  if (list_) {
    try {
      list_->SaveCommonSettings();
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
    }
  }
  done(QDialog::Rejected);
}

std::unique_ptr<TfmMonCopy> MakePktmonCopy(QWidget* owner, const QString& sourceName, const std::string& folder) {
  TKorvMonCopyKind kind;
  kind.caption = U("Webサービス監視のコピー");
  kind.lockPrefix = std::string(kWebSrvMonGrpLock) + "_";
  SetCopyGroupList<TKorvWebSrvmonGrpList>(kind, folder);
  auto dlg = std::make_unique<TfmMonCopy>(owner, sourceName, std::move(kind));
  dlg->setObjectName("fmPktmonCopy");
  return dlg;
}
