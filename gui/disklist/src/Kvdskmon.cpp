// The disk monitor list window.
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

#include "korv/disklist/Kvdskmon.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/grouptree.h"
#include "korv/mondlg/qtext.h"
#include "korv/sync.h"
#include "korvdat.h"

using korv::mondlg::Q;

namespace {

// Shows the disk monitor groups in a tree and lets the user add, edit, copy and delete them, or
// suppress monitoring as a whole. FormCreate has to succeed before the window is shown: it makes
// list_, and the first show event fills the tree from it through RefreshList. Items carry a
// section name rather than a pointer, and ItemGroup looks the group up again when a command runs.
// The suppression state lives in the MonMode registry value and, while the window is open, in the
// caption of btnMonState, which names what a click will do.
constexpr int kSectionRole = Qt::UserRole + 1;

std::string InhibitKey() { return std::string(kKorvRootKey) + "\\Service\\DiskcapMon\\Inhibit"; }

QString U(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TfmDiskMon::TfmDiskMon() {
  setObjectName("fmDiskMon");
  setWindowTitle(U(kDiskListTitle));
  Build();
}

TfmDiskMon::~TfmDiskMon() = default;

void TfmDiskMon::Build() {
  auto* root = new QVBoxLayout(this);
  gbxMonGrp = new QGroupBox(U("監視ｸﾞﾙｰﾌﾟ(&G)"), this);
  gbxMonGrp->setObjectName("gbxMonGrp");
  auto* box = new QVBoxLayout(gbxMonGrp);
  lvMonGrp = korv::mondlg::NewMonGroupTree(gbxMonGrp, {U("名称"), U("説明"), U("監視種別")});
  lvMonGrp->setColumnWidth(0, 110);
  lvMonGrp->setColumnWidth(1, 180);
  lvMonGrp->setColumnWidth(2, 90);
  lvMonGrp->setMinimumSize(400, 220);
  lvMonGrp->setContextMenuPolicy(Qt::CustomContextMenu);
  box->addWidget(lvMonGrp);
  pmGrpList = korv::mondlg::NewMonGroupMenu(this, pmnEdit, pmnCopy, pmnDelete, pmnNew);
  auto* row = new QHBoxLayout;
  auto button = [&](const char* name, const char* text, QWidget* parent) {
    auto* b = new QPushButton(U(text), parent);
    b->setObjectName(name);
    // QDialog makes its push buttons auto-default, so Enter pressed in the list would click one of
    // them.
    b->setAutoDefault(false);
    return b;
  };
  btnAddGrp = button("btnAddGrp", "追加(&A)", gbxMonGrp);
  btnPropGrp = button("btnPropGrp", "ﾌﾟﾛﾊﾟﾃｨ(&P)", gbxMonGrp);
  btnDelGrp = button("btnDelGrp", "削除(&D)", gbxMonGrp);
  btnOutput = button("btnOutput", "一覧出力(&O)", gbxMonGrp);
  for (QPushButton* b : {btnAddGrp, btnPropGrp, btnDelGrp, btnOutput}) row->addWidget(b);
  row->addStretch();
  box->addLayout(row);
  root->addWidget(gbxMonGrp);
  auto* bottom = new QHBoxLayout;
  btnMonProp = button("btnMonProp", "ｶﾚﾝﾀﾞｰ・ｽｹｼﾞｭｰﾙの設定", this);
  btnMonState = button("btnMonState", "監視抑止", this);
  btnHelp = button("btnHelp", "ﾍﾙﾌﾟ(&H)", this);
  btnHelp->hide();
  btnClose = button("btnClose", "閉じる(&C)", this);
  bottom->addWidget(btnMonProp);
  bottom->addWidget(btnMonState);
  bottom->addStretch();
  bottom->addWidget(btnHelp);
  bottom->addWidget(btnClose);
  root->addLayout(bottom);
  // Taken after the layouts are complete and btnHelp is hidden, because a hidden widget adds
  // nothing to the size hint.
  setFixedSize(sizeHint());

  korv::mondlg::ConnectGroupCommands(this);
  connect(btnOutput, &QPushButton::clicked, this, [this] { btnOutputClick(); });
  connect(btnMonProp, &QPushButton::clicked, this, [this] { btnMonPropClick(); });
  connect(btnMonState, &QPushButton::clicked, this, [this] { btnMonStateClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(lvMonGrp, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!selectAll_) UpdateButtons();
  });
  // The point is relative to the viewport, not to the tree with its header, so the viewport does
  // the mapping.
  connect(lvMonGrp, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmGrpList->popup(lvMonGrp->viewport()->mapToGlobal(p)); });
}

// Gives false after showing the reason, and main then ends with 1. The common settings are loaded
// later, by RefreshList.
bool TfmDiskMon::FormCreate() {
  try {
    TKorvRegDat reg;
    reg.Load();
    list_ = std::make_unique<TKorvDiskcapmonGrpList>(TKorvRegDat::GetDiskcapMonDir());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}

void TfmDiskMon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  RefreshList();
  // Read after RefreshList, which resets a MonMode of 1 to 0 when there are no groups. The Redraw
  // below is needed because the one in RefreshList still saw the caption set before this line.
  const int mode = ReadMonMode();
  btnMonState->setText(U(mode == 1 ? "監視開始" : "監視抑止"));
  UpdateButtons();
  Redraw();
}

// The pointer belongs to list_, so take it fresh and do not keep it across a RefreshList. A null
// item or a missing list_ gives null.
TKorvDiskcapmonGrpVItem* TfmDiskMon::ItemGroup(QTreeWidgetItem* item) const {
  if (!item || !list_) return nullptr;
  return list_->FindBySection(item->data(0, kSectionRole).toString().toStdString());
}

void TfmDiskMon::RefreshList() {
  if (!list_) return;
  TKorvWaitCursor wait;
  // The selection is carried over by caption, so a group renamed or deleted since the last fill is
  // not selected again.
  const QString selected = lvMonGrp->currentItem() ? lvMonGrp->currentItem()->text(0) : QString();
  try {
    list_->LoadCommonSettings();
  } catch (const std::exception& e) {
    // The entries the items referred to are gone: the view goes with them.
    lvMonGrp->clear();
    ShowWarningMessage(QString::fromUtf8(e.what()));
    UpdateButtons();
    return;
  }
  lvMonGrp->clear();
  for (const auto& g : list_->Items()) {
    if (!g) continue;
    auto* item = new QTreeWidgetItem(lvMonGrp);
    item->setText(0, Q(g->Id));
    item->setText(1, Q(g->Comment));
    // RecordOnly wins over the type: with it set, a type of 1 still shows as 使用状況出力. Without it, 1
    // gives 使用監視, while 0 and 2 alike give 未使用監視.
    item->setText(2, U(g->RecordOnly ? "使用状況出力" : g->DiskcapMonType == 1 ? "使用監視" : "未使用監視"));
    item->setData(0, kSectionRole, Q(g->Section));
  }
  // Case-sensitive locale order of the captions.
  lvMonGrp->sortItems(0, Qt::AscendingOrder);
  for (int i = 0; i < lvMonGrp->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvMonGrp->topLevelItem(i);
    if (!selected.isEmpty() && item->text(0) == selected) {
      lvMonGrp->setCurrentItem(item);
      break;
    }
  }
  UpdateButtons();
  Redraw();
}

void TfmDiskMon::UpdateButtons() {
  const bool any = !lvMonGrp->selectedItems().isEmpty();
  btnPropGrp->setEnabled(any);
  btnDelGrp->setEnabled(any);
  btnAddGrp->setEnabled(true);
  pmnEdit->setEnabled(any);
  pmnCopy->setEnabled(any);
  pmnDelete->setEnabled(any);
  if (lvMonGrp->topLevelItemCount() == 0) {
    // With no groups there is nothing to suppress. Only a stored 1 is rewritten, so an empty list
    // with 0 or no value leaves the registry untouched.
    if (ReadMonMode() == 1) {
      btnMonState->setText(U("監視抑止"));
      WriteMonMode(0);
    }
    btnMonState->setEnabled(false);
  } else {
    btnMonState->setEnabled(true);
  }
}

// The caption is the state: it offers 監視抑止 while monitoring is on, so a different text means
// suppressed.
bool TfmDiskMon::Suppressed() const { return btnMonState->text() != U("監視抑止"); }

void TfmDiskMon::Redraw() {
  const QBrush brush(Suppressed() ? Qt::gray : Qt::black);
  for (int i = 0; i < lvMonGrp->topLevelItemCount(); ++i)
    for (int c = 0; c < 3; ++c) lvMonGrp->topLevelItem(i)->setForeground(c, brush);
}

void TfmDiskMon::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll) && lvMonGrp->hasFocus()) {
    // The handler for selection changes does nothing while this is set; the single UpdateButtons
    // afterwards covers the whole selection.
    selectAll_ = true;
    lvMonGrp->selectAll();
    selectAll_ = false;
    UpdateButtons();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfmDiskMon::StartEditor(const std::string& section) {
  StartGroupEditor(kDiskGroupEditor, section);
}

void TfmDiskMon::btnAddGrpClick() { StartEditor(""); }

void TfmDiskMon::btnPropGrpClick() {
  TKorvDiskcapmonGrpVItem* g = ItemGroup(lvMonGrp->currentItem());
  // The current item is preferred, and the first selected one serves when it gives no group. With
  // several selected, one editor starts.
  if (!g && !lvMonGrp->selectedItems().isEmpty()) g = ItemGroup(lvMonGrp->selectedItems().front());
  if (g) StartEditor(g->Section);
}

void TfmDiskMon::btnDelGrpClick() {
  const QList<QTreeWidgetItem*> items = lvMonGrp->selectedItems();
  if (items.isEmpty()) return;
  if (!ShowConfirmMessage(U("選択されたグループ情報を削除してよいですか？"), false)) return;
  // Copied out as strings, so the loop holds no pointer into list_ while DeleteGroup works on it.
  std::vector<std::pair<std::string, std::string>> targets;  // section, Id
  for (QTreeWidgetItem* item : items)
    if (TKorvDiskcapmonGrpVItem* g = ItemGroup(item)) targets.emplace_back(g->Section, g->Id);
  for (const auto& [section, id] : targets) {
    // An open group is left alone: the editor's later save would bring half
    // of it back.
    if (korv::NamedMutex::Exists(std::string(kDiskcapMonGrpLockPrefix) + section)) {
      ShowWarningMessage(Q(id) + U("は編集中のため，削除することができません"));
      // Stops the whole run: of three targets with the second one open, the first is already
      // deleted and the third is not tried.
      break;
    }
    try {
      list_->DeleteGroup(section, [](const std::string& m) { ShowErrorMessage(QString::fromUtf8(m)); });
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
      break;
    }
  }
  // Refilled in every case, so no item outlives its group.
  RefreshList();
}

void TfmDiskMon::pmnCopyClick() {
  QTreeWidgetItem* item = lvMonGrp->currentItem();
  if (!item && !lvMonGrp->selectedItems().isEmpty()) item = lvMonGrp->selectedItems().front();
  if (!item) return;
  TfmDskmonCopy dlg(this, item->text(0), list_->Folder());
  if (dlg.exec() == QDialog::Accepted) RefreshList();
}

void TfmDiskMon::btnMonStateClick() {
  if (btnMonState->text().compare(U("監視抑止"), Qt::CaseInsensitive) == 0) {
    btnMonState->setText(U("監視開始"));
    WriteMonMode(1);
  } else {
    btnMonState->setText(U("監視抑止"));
    WriteMonMode(0);
  }
  Redraw();
}

// Gives 0 when the key or value is missing or cannot be read, which counts as not suppressed.
// Callers compare with 1, so another number counts the same.
int TfmDiskMon::ReadMonMode() {
  try {
    TKorvRegistry reg;
    reg.OpenKeyReadOnly(InhibitKey());
    if (!reg.Registry->ValueExists("MonMode")) return 0;
    return reg.Registry->ReadInteger("MonMode");
  } catch (const std::exception&) {
    return 0;
  }
}

void TfmDiskMon::WriteMonMode(int mode) {
  try {
    TKorvRegistry reg;
    reg.OpenKey(InhibitKey(), true);
    reg.Registry->WriteInteger("MonMode", mode);
  } catch (const std::exception&) {
    // Ignored: the caption shows what was asked; the service reads the key.
  }
}
