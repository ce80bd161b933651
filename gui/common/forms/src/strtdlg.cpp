// The service start options dialog.
#include "korv/forms/strtdlg.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "netdat.h"

// Builds the controls only; the group list, the product name and the starting choice are filled in
// by FormShow when the dialog is first shown.
TfmStrtDlg::TfmStrtDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("fmStrtDlg");
  setModal(true);
  setFixedSize(333, 283);
  auto* top = new QVBoxLayout(this);
  chkDefault = new QCheckBox(QString::fromUtf8("標準のグループで起動する"), this);
  chkDefault->setObjectName("chkDefault");
  chkDefault->setChecked(true);
  chkSpecify = new QCheckBox(QString::fromUtf8("グループを指定して起動する"), this);
  chkSpecify->setObjectName("chkSpecify");
  top->addWidget(chkDefault);
  top->addWidget(chkSpecify);
  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName("GroupBox1");
  auto* g = new QVBoxLayout(GroupBox1);
  lvGroup = new QTreeWidget(GroupBox1);
  lvGroup->setObjectName("lvGroup");
  lvGroup->setRootIsDecorated(false);
  lvGroup->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvGroup->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvGroup->setHeaderLabels({QString::fromUtf8("ｸﾞﾙｰﾌﾟID"), QString::fromUtf8("説明")});
  lvGroup->setColumnWidth(0, 60);
  lvGroup->setColumnWidth(1, 190);
  lvGroup->header()->setSectionsClickable(false);
  g->addWidget(lvGroup);
  top->addWidget(GroupBox1, 1);
  chkCanData = new QCheckBox(QString::fromUtf8("未発信を全て取り消して起動する"), this);
  chkCanData->setObjectName("chkCanData");
  top->addWidget(chkCanData);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOk = [this] {
    auto* b = new QPushButton("OK", this);
    b->setObjectName("btnOk");
    b->setDefault(true);
    return b;
  }();
  btnCancel = [this] {
    auto* b = new QPushButton(QString::fromUtf8("キャンセル"), this);
    b->setObjectName("btnCancel");
    return b;
  }();
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  top->addLayout(row);
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
  // The handlers hang on clicked, which setChecked() does not emit. Each can therefore set the
  // other box without calling its handler in turn, and code that sets a box itself must call the
  // handler too.
  connect(chkDefault, &QCheckBox::clicked, this, [this] { chkDefaultClick(); });
  connect(chkSpecify, &QCheckBox::clicked, this, [this] { chkSpecifyClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TfmStrtDlg::~TfmStrtDlg() = default;

// Runs FormShow on the first show only; a later show keeps the list and the choices as they are.
void TfmStrtDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_) return;
  try {
    FormShow();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    // Rejecting is put off until the event loop turns, since the dialog is still in the middle of
    // being shown here.
    QTimer::singleShot(0, this, [this] { reject(); });
  }
}

void TfmStrtDlg::FormShow() {
  // Set before the work that can throw, so a failed fill is not tried again on a later show.
  shown_ = true;
  TKorvGUILog log("$guidebug", "", "TfmStrtDlg");
  log.Write("SendMessage");
  lvGroup->setSelectionBehavior(QAbstractItemView::SelectRows);
  groups_ = std::make_unique<TKorvGroupList>();
  log.Write("getGroup");
  groups_->LoadFromDir(TKorvRegDat::GetGroupDir());
  log.Write("DispStdGroup");
  chkDefault->setText(QString::fromUtf8("標準のグループ(%1)で起動する").arg(QString::fromStdString(TKorvGroupList::GetDefaultGroup())));
  log.Write("AddListView");
  // Repainting is held back while the list is emptied, refilled and sorted.
  lvGroup->setUpdatesEnabled(false);
  lvGroup->clear();
  for (const auto& gr : *groups_) lvGroup->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(gr->GroupId), QString::fromStdString(gr->Title)}));
  // Column 0 holds text, so the order is that of strings: "10" comes before "2".
  lvGroup->sortItems(0, Qt::AscendingOrder);
  lvGroup->setUpdatesEnabled(true);
  log.Write("Set InitialState");
  // On entry Selection is compared with the group IDs as a whole. A match starts the dialog on the
  // chosen-group box, anything else on the default group.
  bool found = false;
  for (int i = 0; i < lvGroup->topLevelItemCount() && !found; ++i)
    found = lvGroup->topLevelItem(i)->text(0).toStdString() == Selection;
  if (found) {
    chkSpecify->setChecked(true);
    // Called by hand because setChecked() does not emit clicked; this clears the other box and
    // enables the list.
    chkSpecifyClick();
  } else {
    chkDefault->setChecked(true);
    chkDefaultClick();
  }
  log.Write("Set HelpContext");
  log.Write("regDat->Load()");
  std::string product;
  try {
    TKorvRegDat fresh;
    // A failed load is swallowed, as is a failed name lookup below. The dialog still opens, at
    // worst with a title that lacks the product name.
    fresh.Load();
  } catch (const std::exception&) {
  }
  try {
    product = TKorvRegDat::GetProductName();
  } catch (const std::exception&) {
  }
  log.Write("FormSize Setting");
  log.Write("FormTitle Setting");
  setWindowTitle(QString::fromStdString(product) + QString::fromUtf8("サービスの起動"));
  log.Write("TfmStrtDlg::FormShow End");
}

// Keeps exactly one of the two boxes ticked: unticking this one ticks the default box. The list
// can be used only while this box is ticked, and its background role follows.
void TfmStrtDlg::chkSpecifyClick() {
  chkDefault->setChecked(!chkSpecify->isChecked());
  lvGroup->setEnabled(chkSpecify->isChecked());
  lvGroup->setBackgroundRole(chkSpecify->isChecked() ? QPalette::Base : QPalette::Button);
}

// Mirror of chkSpecifyClick. The other box is set first, because the list's state is read from it.
void TfmStrtDlg::chkDefaultClick() {
  chkSpecify->setChecked(!chkDefault->isChecked());
  lvGroup->setEnabled(chkSpecify->isChecked());
  lvGroup->setBackgroundRole(chkSpecify->isChecked() ? QPalette::Base : QPalette::Button);
}

// Turns the choices into Selection, the dialog's result, and accepts. With no row selected for a
// chosen group it warns and leaves both the dialog and Selection as they were.
void TfmStrtDlg::btnOkClick() {
  QTreeWidgetItem* selected = lvGroup->selectedItems().isEmpty() ? nullptr : lvGroup->selectedItems().first();
  if (chkSpecify->isChecked() && selected == nullptr) {
    lvGroup->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8("起動するグループを選択して下さい"));
    return;
  }
  // selected is not null when it is used: the boxes are opposites, so an unticked default box
  // means the check above has passed.
  Selection = chkDefault->isChecked() ? std::string() : selected->text(0).toStdString();
  // The flag after the comma tells whether unsent calls are to be cancelled. Group "05" with the
  // box ticked gives "05,1"; the default group without it gives ",0".
  Selection += chkCanData->isChecked() ? ",1" : ",0";
  accept();
}

