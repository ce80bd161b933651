// The group list window of a monitor kind.
#include "korv/mondlg/grouplist.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/grouprows.h"
#include "korv/mondlg/grouptree.h"
#include "korv/mondlg/outputname.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"
#include "mongrplist.h"

using korv::mondlg::Q;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TfmMonGroupList::TfmMonGroupList(TKorvMonGroupListKind kind) : kind_(std::move(kind)) {
  setObjectName(kind_.objectName);
  setWindowTitle(kind_.title);
  Build();
}

TfmMonGroupList::~TfmMonGroupList() = default;

void TfmMonGroupList::Build() {
  auto* root = new QVBoxLayout(this);
  gbxMonGrp = new QGroupBox(U("監視ｸﾞﾙｰﾌﾟ(&G):"), this);
  gbxMonGrp->setObjectName("gbxMonGrp");
  auto* box = new QVBoxLayout(gbxMonGrp);
  QStringList headers;
  for (const auto& c : kind_.columns) headers << c.text;
  lvMonGrp = korv::mondlg::NewMonGroupTree(gbxMonGrp, headers);
  for (size_t i = 0; i < kind_.columns.size(); ++i) lvMonGrp->setColumnWidth(static_cast<int>(i), kind_.columns[i].width);
  lvMonGrp->setMinimumSize(380, 220);
  lvMonGrp->setContextMenuPolicy(Qt::CustomContextMenu);
  box->addWidget(lvMonGrp);
  pmGrpList = korv::mondlg::NewMonGroupMenu(this, pmnEdit, pmnCopy, pmnDelete, pmnNew);
  auto button = [](const char* name, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setToolTipDuration(30000);
    return b;
  };
  auto* row = new QHBoxLayout;
  btnAddGrp = button("btnAddGrp", U("追加(&A)"), gbxMonGrp);
  btnPropGrp = button("btnPropGrp", U("ﾌﾟﾛﾊﾟﾃｨ(&P)"), gbxMonGrp);
  btnDelGrp = button("btnDelGrp", U("削除(&D)"), gbxMonGrp);
  if (!kind_.outputButton.isEmpty()) btnOutput = button("btnOutput", kind_.outputButton, gbxMonGrp);
  for (QPushButton* b : {btnAddGrp, btnPropGrp, btnDelGrp, btnOutput})
    if (b) row->addWidget(b);
  row->addStretch();
  box->addLayout(row);
  root->addWidget(gbxMonGrp);
  auto* bottom = new QHBoxLayout;
  btnMonProp = button("btnMonProp", U("監視の設定(&E)"), this);
  btnClose = button("btnClose", U("閉じる(&C)"), this);
  bottom->addWidget(btnMonProp);
  bottom->addStretch();
  bottom->addWidget(btnClose);
  root->addLayout(bottom);

  korv::mondlg::ConnectGroupCommands(this);
  if (btnOutput) connect(btnOutput, &QPushButton::clicked, this, [this] { btnOutputClick(); });
  connect(btnMonProp, &QPushButton::clicked, this, [this] { btnMonPropClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  connect(lvMonGrp, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!selectAll_) SelectionChanged();
  });
  connect(lvMonGrp, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmGrpList->popup(lvMonGrp->viewport()->mapToGlobal(p)); });
}

bool TfmMonGroupList::FormCreate() {
  try {
    TKorvRegDat reg;
    reg.Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}

void TfmMonGroupList::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (list_) return;
  try {
    list_ = kind_.open();
  } catch (const std::exception& e) {
    // An unwritable folder: shown, and the list stays empty.
    ShowWarningMessage(QString::fromUtf8(e.what()));
    UpdateButtons();
    return;
  }
  if (ListOpened()) RefreshList();
}

const TKorvMonGroupRow* TfmMonGroupList::FirstSelected() const {
  if (!list_) return nullptr;
  const std::optional<std::string> section = korv::mondlg::FirstSelectedSection(lvMonGrp);
  return section ? list_->RowBySection(*section) : nullptr;
}

void TfmMonGroupList::RefreshList() {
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
  korv::mondlg::RefillGroupRows(lvMonGrp, list_->RowCount(), [this](int i, QTreeWidgetItem* item) {
    const TKorvMonGroupRow* g = list_->RowAt(i);
    item->setText(0, Q(g->Id));
    item->setText(1, Q(g->Comment));
    for (size_t c = 2; c < kind_.columns.size(); ++c) item->setText(static_cast<int>(c), kind_.columns[c].value(*g));
    korv::mondlg::SetRowSection(item, g->Section);
  });
  UpdateButtons();
}

void TfmMonGroupList::UpdateButtons() {
  const bool any = !lvMonGrp->selectedItems().isEmpty();
  btnPropGrp->setEnabled(any);
  btnDelGrp->setEnabled(any);
  btnAddGrp->setEnabled(true);
}

void TfmMonGroupList::keyPressEvent(QKeyEvent* event) {
  if (korv::mondlg::SelectAllRows(lvMonGrp, event, selectAll_)) {
    UpdateButtons();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfmMonGroupList::StartEditor(const std::string& section) { StartGroupEditor(kind_.editor, section); }

void TfmMonGroupList::btnAddGrpClick() { StartEditor(""); }

void TfmMonGroupList::btnPropGrpClick() {
  if (const TKorvMonGroupRow* g = FirstSelected()) StartEditor(g->Section);
}

void TfmMonGroupList::btnDelGrpClick() {
  if (!list_) return;
  const bool asked = korv::mondlg::DeleteSelectedGroups(
      lvMonGrp, kind_.deleteLastRowFirst, [this](const std::string& section) { return kind_.lockPrefix + section; },
      [this](const std::string& section, const std::function<void(const std::string&)>& onFileError) {
        list_->DeleteGroup(section, onFileError);
      });
  if (asked) RefreshList();
}

void TfmMonGroupList::pmnCopyClick() {
  QTreeWidgetItem* item = korv::mondlg::CopySourceRow(lvMonGrp);
  if (!list_ || !item) return;
  auto dlg = kind_.copy(this, item->text(0), list_->DataDir);
  if (dlg->exec() == QDialog::Accepted) RefreshList();
}

void TfmMonGroupList::btnMonPropClick() {
  if (!list_) return;
  TKorvMonKindSettings s;
  s.Caption = kind_.propertiesCaption;
  s.CalendarType = &list_->CalendarType;
  s.ScheduleType = &list_->ScheduleType;
  s.CalendarFile = KorvJoinPath(list_->DataDir, kind_.calendarFile);
  s.ScheduleFile = KorvJoinPath(list_->DataDir, kind_.scheduleFile);
  s.ScheduleTitle = kind_.scheduleTitle;
  s.SaveCommonSettings = [this] { list_->SaveCommonSettings(); };
  s.CommonRecord = kind_.commonRecord;
  KindSettings(s);
  TfmMonProp dlg(this, std::move(s));
  dlg.exec();
}

// Closing never asks anything.
void TfmMonGroupList::btnCloseClick() { done(QDialog::Rejected); }

void TfmMonGroupList::ShowingErrors(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

std::string TfmMonGroupList::OutputFileName() const {
  return korv::mondlg::ReadOutputFileName(kind_.outputKey, kind_.outputDefault);
}

void TfmMonGroupList::btnOutputClick() {
  if (!list_ || !kind_.writeListing) return;
  korv::mondlg::SaveGroupListing(this, kind_.outputKey, OutputFileName(),
                                 [this](const std::string& path) { kind_.writeListing(*list_, path); });
}
