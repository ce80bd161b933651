// The command page of the group editor and the own commands of an occasion.
#include "korv/diskgrped/Kvdsklevcmd.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/diskgrped/Kvdsklevnet.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Returns false so that a page check can refuse and leave in one return statement.
bool Refuse(QWidget* w, const QString& text) {
  w->setFocus(Qt::OtherFocusReason);
  ShowWarningMessage(text);
  return false;
}

// The command box, its file button, the parameters, "登録", the list and "削除".
QGroupBox* CmdBox(QWidget* parent, const char* title, QLineEdit*& name, QPushButton*& file, QLineEdit*& parm,
                  QPushButton*& add, QTreeWidget*& list, QPushButton*& del, int nameWidth, int parmWidth) {
  // Fills the caller's pointers through the reference parameters, so the group editor page and the
  // dialog of one occasion share this layout. The signals are left to the caller, because each of
  // them has its own row handler.
  auto* g = new QGroupBox(U(title), parent);
  auto* grid = new QGridLayout(g);
  auto button = [g](const char* objectName, const char* text) {
    auto* b = new QPushButton(U(text), g);
    b->setObjectName(objectName);
    // Inside a dialog a push button is auto-default, and Enter in a text field could press it.
    // Turning that off keeps Enter from adding or deleting a row.
    b->setAutoDefault(false);
    return b;
  };
  name = new QLineEdit(g);
  name->setObjectName("edtCmdName");
  file = button("btnCmdName", "...");
  parm = new QLineEdit(g);
  parm->setObjectName("edtCmdParm");
  add = button("btnAddCmd", "登録");
  list = new QTreeWidget(g);
  list->setObjectName("lvCmdList");
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setHeaderLabels({U("実行ｺﾏﾝﾄﾞ"), U("ﾊﾟﾗﾒﾀ")});
  list->header()->setSectionsClickable(false);
  list->setColumnWidth(0, nameWidth);
  list->setColumnWidth(1, parmWidth);
  del = button("btnDelCmd", "削除");
  grid->addWidget(BuddyLabel(U("ｺﾏﾝﾄﾞ名(&C):"), name, g), 0, 0);
  grid->addWidget(name, 0, 1);
  grid->addWidget(file, 0, 2);
  grid->addWidget(BuddyLabel(U("ﾊﾟﾗﾒﾀ(&N):"), parm, g), 1, 0);
  grid->addWidget(parm, 1, 1);
  grid->addWidget(add, 1, 2);
  grid->addWidget(list, 2, 0, 1, 2);
  grid->addWidget(del, 2, 2, Qt::AlignTop);
  return g;
}

}  // namespace

void TKorvCmdRows::Fill(const TKorvNotifyCmdList& commands) {
  list_->clear();
  for (int i = 0; i < commands.Count(); ++i)
    new QTreeWidgetItem(list_, {Q(commands.Get(i)->Command), Q(commands.Get(i)->Parameters)});
  Reset();
}

// The list widget is the working copy; this makes the command list match its rows. The old entries
// are freed first, since appending to them would double the commands on each store. Every new
// entry is handed over to the list by move.
void TKorvCmdRows::StoreTo(TKorvNotifyCmdList& commands) const {
  commands.FreeAll();
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    auto cmd = std::make_unique<TKorvNotifyCmd>();
    cmd->Command = S(list_->topLevelItem(i)->text(0));
    cmd->Parameters = S(list_->topLevelItem(i)->text(1));
    commands.Add(std::move(cmd));
  }
}

// Several chosen files become one text through JoinWithPlus. Cancelling, or choosing nothing,
// leaves the command name as it is.
void TKorvCmdRows::PickFile(QWidget* owner) {
  TKorvCmdFileDlg dlg(owner);
  if (dlg.Execute() && !dlg.Files().empty()) name_->setText(Q(JoinWithPlus(dlg.Files())));
}

// Turns the two input fields into a row, either a new one or the one being edited. Trimming is
// used only to detect a blank name; the text goes into the row as typed.
void TKorvCmdRows::Add() {
  if (TrimBlanks(S(name_->text())).empty()) {
    Refuse(name_, U("コマンドを指定して下さい"));
    return;
  }
  QTreeWidgetItem* row = nullptr;
  QTreeWidgetItem* current = list_->currentItem();
  // The edited row is overwritten only while it is still current, selected and at the remembered
  // index. If the user double-clicks row 2 and then selects row 4, the index no longer matches and
  // a new row is added instead.
  if (editMode_ && current && current->isSelected() && list_->indexOfTopLevelItem(current) == editRow_) {
    row = current;
    row->setText(1, QString());
  } else {
    row = new QTreeWidgetItem(list_);
  }
  row->setText(0, name_->text());
  row->setText(1, parm_->text());
  name_->clear();
  parm_->clear();
  Reset();
}

// Only copies the row into the input fields and remembers its index. The row itself stays
// unchanged until Add is pressed.
void TKorvCmdRows::EditSelected() {
  QTreeWidgetItem* row = list_->currentItem();
  if (!row || !row->isSelected()) return;
  name_->setText(row->text(0));
  parm_->setText(row->text(1));
  editRow_ = list_->indexOfTopLevelItem(row);
  editMode_ = true;
}

// Runs from the end so that a removal does not shift rows still to be visited. Going forward with
// rows 1 and 2 selected, removing row 1 would move row 2 to index 1 and the loop would skip it.
// takeTopLevelItem gives up ownership, hence the delete.
void TKorvCmdRows::DeleteSelected() {
  for (int i = list_->topLevelItemCount() - 1; i >= 0; --i)
    if (list_->topLevelItem(i)->isSelected()) delete list_->takeTopLevelItem(i);
}

void TfmDskMonGrp::BuildCmd() {
  tabCmd = new QWidget;
  tabCmd->setObjectName("tabCmd");
  Page->addTab(tabCmd, U("ｺﾏﾝﾄﾞ"));
  auto* v = new QVBoxLayout(tabCmd);
  chkExeCmd = new QCheckBox(U("ｺﾏﾝﾄﾞを実行する(&E):"), tabCmd);
  chkExeCmd->setObjectName("chkExeCmd");
  v->addWidget(chkExeCmd);
  gbxCmdDefault = CmdBox(tabCmd, "標準設定", edtCmdName, btnCmdName, edtCmdParm, btnAddCmd, lvCmdList, btnDelCmd, 160, 160);
  gbxCmdDefault->setObjectName("gbxCmdDefault");
  v->addWidget(gbxCmdDefault, 1);
  // Must follow CmdBox, which creates the three widgets handed over here.
  cmdRows_ = std::make_unique<TKorvCmdRows>(edtCmdName, edtCmdParm, lvCmdList);
  auto* occasions = new QGroupBox(U("通知契機と通知方法設定"), tabCmd);
  occasions->setObjectName("gbxCmdNotify");
  auto* ov = new QVBoxLayout(occasions);
  PageCmd = new QTabWidget(occasions);
  PageCmd->setObjectName("PageCmd");
  ov->addWidget(PageCmd);
  diskgrped::BuildOccasionTabs(PageCmd, "tabCmdLev", "CmdLev", U("ｺﾏﾝﾄﾞを個別に設定"), tabCmdLev, cbxCmdLev,
                               optCmdLevDef, optCmdLevEach, btnCmdLev);
  // Each occasion has a tick box and two radio buttons that decide which controls are usable, so
  // all three lead to UpdateCmdControls. They are wired to clicked, which setChecked does not
  // emit.
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(cbxCmdLev[i]),
                               static_cast<QAbstractButton*>(optCmdLevDef[i]),
                               static_cast<QAbstractButton*>(optCmdLevEach[i])})
      connect(b, &QAbstractButton::clicked, this, [this] { UpdateCmdControls(); });
    connect(btnCmdLev[i], &QPushButton::clicked, this, [this, i] { OnCmdEachSet(i); });
  }
  v->addWidget(occasions, 1);
  connect(chkExeCmd, &QCheckBox::clicked, this, [this] { UpdateCmdControls(); });
  // Keeps the add button off while the name is blank. TKorvCmdRows::Add still tests for that
  // itself, because TfmLevCmd uses it without this connection.
  connect(edtCmdName, &QLineEdit::textChanged, this,
          [this] { btnAddCmd->setEnabled(!TrimBlanks(S(edtCmdName->text())).empty()); });
  connect(btnCmdName, &QPushButton::clicked, this, [this] { cmdRows_->PickFile(this); });
  connect(btnAddCmd, &QPushButton::clicked, this, [this] { cmdRows_->Add(); });
  connect(lvCmdList, &QTreeWidget::itemDoubleClicked, this, [this] { cmdRows_->EditSelected(); });
  connect(btnDelCmd, &QPushButton::clicked, this, [this] { cmdRows_->DeleteSelected(); });
}

// Copies the group into the widgets. UpdateCmdControls has to be called by hand at the end, since
// setting the boxes from code sends no clicked signal.
void TfmDskMonGrp::LoadCmdPage() {
  cmdRows_->Fill(group_->CmdList);
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    cbxCmdLev[i]->setChecked(group_->Levels.Item(i).NotifyCmd);
    (group_->Levels.Item(i).UseCmdBase ? optCmdLevDef[i] : optCmdLevEach[i])->setChecked(true);
  }
  chkExeCmd->setChecked(group_->UseCommand);
  UpdateCmdControls();
  PageCmd->setCurrentWidget(tabCmdLev[0]);
}

// Enabling works in three stages: the page switch, then the occasion's tick, then the choice of
// own commands. The button for own commands is usable only when all three are on; clearing the
// page switch disables every occasion but keeps its ticks.
void TfmDskMonGrp::UpdateCmdControls() {
  const bool on = chkExeCmd->isChecked();
  SetControlsEnabled(gbxCmdDefault, on);
  PageCmd->setEnabled(on);
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    cbxCmdLev[i]->setEnabled(on);
    const bool occasion = on && cbxCmdLev[i]->isChecked();
    optCmdLevDef[i]->setEnabled(occasion);
    optCmdLevEach[i]->setEnabled(occasion);
    btnCmdLev[i]->setEnabled(occasion && optCmdLevEach[i]->isChecked());
  }
}

// Stops at the first problem, shows it and puts the focus where it can be solved. A page that is
// switched off passes unchecked, so incomplete entries do not block a group that runs no commands.
bool TfmDskMonGrp::CheckCmdPage() {
  if (!chkExeCmd->isChecked()) return true;
  bool any = false;
  for (QCheckBox* c : cbxCmdLev) any = any || c->isChecked();
  if (!any) {
    PageCmd->setCurrentWidget(tabCmdLev[0]);
    return Refuse(cbxCmdLev[0], U("コマンドを実行する%1").arg(U("通知契機を選択して下さい")));
  }
  // Collects the captions of ticked occasions that use the default commands. An empty default list
  // is refused only if there is such an occasion, and the message names them in tab order.
  QString occasions;
  for (int walk = 0; walk < TKorvDiskNotifyInfoList::kCount; ++walk) {
    const int i = diskgrped::WalkToBlock(walk);
    if (cbxCmdLev[i]->isChecked() && optCmdLevDef[i]->isChecked())
      occasions += Q(group_->Levels.Item(i).Caption()) + "\n";
  }
  if (!occasions.isEmpty() && lvCmdList->topLevelItemCount() == 0)
    return Refuse(edtCmdName, U("標準設定の%1\n\n[通知契機]\n%2").arg(U("コマンドを指定して下さい"), occasions));
  for (int walk = 0; walk < TKorvDiskNotifyInfoList::kCount; ++walk) {
    const int i = diskgrped::WalkToBlock(walk);
    if (cbxCmdLev[i]->isChecked() && optCmdLevEach[i]->isChecked() && group_->Levels.Item(i).CmdList.Count() == 0) {
      // Tabs are indexed by level while blocks come two to a level, so the block index i cannot be
      // used here. The tab is switched first so that the button receiving the focus is in view.
      PageCmd->setCurrentWidget(tabCmdLev[group_->Levels.Item(i).Level]);
      return Refuse(btnCmdLev[i],
                    U("[%1] の\n%2").arg(Q(group_->Levels.Item(i).Caption()), U("コマンドを指定して下さい")));
    }
  }
  return true;
}

// Stores without checking, so CheckCmdPage has to pass first. The own commands of an occasion are
// not touched here: TfmLevCmd has already written them into group_ when its OK was accepted.
void TfmDskMonGrp::StoreCmdPage() {
  cmdRows_->StoreTo(group_->CmdList);
  group_->UseCommand = chkExeCmd->isChecked();
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    group_->Levels.Item(i).NotifyCmd = cbxCmdLev[i]->isChecked();
    group_->Levels.Item(i).UseCmdBase = optCmdLevDef[i]->isChecked();
  }
}

void TfmDskMonGrp::OnCmdEachSet(int occasion) {
  TfmLevCmd dlg(this, &group_->Levels.Item(occasion));
  dlg.exec();
}

// Edits the commands of one occasion in list rows only. The occasion is kept by pointer and
// written on OK, so it must outlive the dialog and Cancel changes nothing.
TfmLevCmd::TfmLevCmd(QWidget* owner, TKorvDiskNotifyInfo* occasion) : QDialog(owner), occasion_(occasion) {
  setObjectName("fmLevCmd");
  setWindowTitle(U("個別設定 - ｺﾏﾝﾄﾞ"));
  auto* v = new QVBoxLayout(this);
  lbLevName = new QLabel(Q(occasion->Caption()), this);
  lbLevName->setObjectName("lbLevName");
  v->addWidget(lbLevName);
  v->addWidget(CmdBox(this, "ｺﾏﾝﾄﾞ設定", edtCmdName, btnCmdName, edtCmdParm, btnAddCmd, lvCmdList, btnDelCmd, 130, 150));
  v->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  rows_ = std::make_unique<TKorvCmdRows>(edtCmdName, edtCmdParm, lvCmdList);
  rows_->Fill(occasion->CmdList);
  connect(btnCmdName, &QPushButton::clicked, this, [this] { rows_->PickFile(this); });
  connect(btnAddCmd, &QPushButton::clicked, this, [this] { rows_->Add(); });
  connect(lvCmdList, &QTreeWidget::itemDoubleClicked, this, [this] { rows_->EditSelected(); });
  connect(btnDelCmd, &QPushButton::clicked, this, [this] { rows_->DeleteSelected(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TfmLevCmd::~TfmLevCmd() = default;

// An empty list is refused rather than stored, so accepting this dialog leaves the occasion with
// at least one command. CheckCmdPage tests for an empty list to catch occasions set to own
// commands but never filled in.
void TfmLevCmd::btnOKClick() {
  if (lvCmdList->topLevelItemCount() == 0) {
    Refuse(edtCmdName, U("コマンドを指定して下さい"));
    return;
  }
  rows_->StoreTo(occasion_->CmdList);
  accept();
}
