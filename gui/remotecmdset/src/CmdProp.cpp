#include "korv/remotecmdset/CmdProp.h"

#include <QCheckBox>
#include <QDialogButtonBox>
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

#include "envdata/modem.h"  // MoveListItemUp / MoveListItemDown
#include "korv/forms/dialogs.h"
#include "korv/forms/servicenote.h"
#include "korv/mondlg/filedlg.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

QTreeWidget* ListView(QWidget* parent, const char* name, const QStringList& columns) {
  auto* lv = new QTreeWidget(parent);
  lv->setObjectName(name);
  lv->setHeaderLabels(columns);
  lv->setRootIsDecorated(false);
  lv->setItemsExpandable(false);
  lv->setSortingEnabled(false);
  lv->header()->setSectionsClickable(false);
  lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lv->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lv->setSelectionBehavior(QAbstractItemView::SelectRows);
  return lv;
}

template <class T>
void SetEntry(QTreeWidgetItem* row, T* entry) {
  row->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(entry)));
}
template <class T>
T* Entry(const QTreeWidgetItem* row) {
  return row ? reinterpret_cast<T*>(static_cast<uintptr_t>(row->data(0, Qt::UserRole).toULongLong())) : nullptr;
}

QTreeWidgetItem* Selected(QTreeWidget* lv) {
  const auto rows = lv->selectedItems();
  if (rows.isEmpty()) return nullptr;
  QTreeWidgetItem* cur = lv->currentItem();
  return cur && cur->isSelected() ? cur : rows.front();
}

// Removes every selected row, last to first, with its entry.
template <class T>
void DeleteSelected(QTreeWidget* lv, TKorvList<T>& list) {
  for (int i = lv->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = lv->topLevelItem(i);
    if (!row->isSelected()) continue;
    const int at = list.IndexOf(Entry<T>(row));
    if (at >= 0) list.Delete(at);
    delete lv->takeTopLevelItem(i);
  }
}

void SelectOnly(QTreeWidget* lv, QTreeWidgetItem* row) {
  lv->clearSelection();
  lv->setCurrentItem(row);
  row->setSelected(true);
}

QDialogButtonBox* OkCancel(QDialog* dlg, QPushButton*& ok, QPushButton*& cancel) {
  auto* box = new QDialogButtonBox(dlg);
  ok = Button(dlg, "btnOK", "OK");
  cancel = Button(dlg, "btnCancel", "ｷｬﾝｾﾙ");
  ok->setDefault(true);
  box->addButton(ok, QDialogButtonBox::AcceptRole);
  box->addButton(cancel, QDialogButtonBox::RejectRole);
  QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
  return box;
}

QPushButton* HiddenHelp(QDialog* dlg) {
  QPushButton* b = Button(dlg, "btnHelp", "ﾍﾙﾌﾟ(&H)");
  b->hide();
  return b;
}

// What a new permission key may hold: a bare program name of the program
// folder, and nothing that would change the INI line it becomes.
bool IsBareKeyName(const std::string& name) {
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c == '=' || c == '[' || c == ']' || c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// TfmEntryCmd

TfmEntryCmd::TfmEntryCmd(QWidget* owner, TKorvAgentCmdItem* item) : QDialog(owner), item_(item) {
  setObjectName("fmEntryCmd");
  setWindowTitle("コマンドの登録");
  auto* lay = new QVBoxLayout(this);
  auto* lbl = new QLabel("ｺﾏﾝﾄﾞ名(&C):", this);
  edtCmdName = new QLineEdit(this);
  edtCmdName->setObjectName("edtCmdName");
  SetBuddy(lbl, edtCmdName);
  lay->addWidget(lbl);
  lay->addWidget(edtCmdName);
  lay->addWidget(OkCancel(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, &TfmEntryCmd::btnOKClick);
  resize(360, sizeHint().height());
}

void TfmEntryCmd::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TfmEntryCmd::FormShow() {
  CenterOnOwner(this);
  edtCmdName->setText(Q(item_->CmdName));
}

void TfmEntryCmd::btnOKClick() {
  const std::string text = S(edtCmdName->text());
  if (Trim(text).empty()) {
    ShowWarningMessage("コマンド名を指定して下さい");
    edtCmdName->setFocus();
    return;
  }
  // A key loaded as it stands (an absolute path too) may be kept unchanged.
  if (!(text == item_->CmdName && !text.empty()) && !IsBareKeyName(text)) {
    ShowWarningMessage("コマンド名だけを指定して下さい");
    edtCmdName->setFocus();
    return;
  }
  item_->CmdName = text;
  item_->Allow = true;
  accept();
}

// ---------------------------------------------------------------------------
// TfmProtcolProp

TfmProtcolProp::TfmProtcolProp(QWidget* owner, TKorvAgentProtocolItem* item) : QDialog(owner), item_(item) {
  setObjectName("fmProtcolProp");
  setWindowTitle("ﾌﾟﾛﾄｺﾙﾍｯﾀﾞｰｺﾏﾝﾄﾞのﾌﾟﾛﾊﾟﾃｨ");
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(new QLabel("ﾌﾟﾛﾄｺﾙﾍｯﾀﾞｰｺﾏﾝﾄﾞ:", this));
  edtProtcolName = new QLineEdit(this);
  edtProtcolName->setObjectName("edtProtcolName");
  SetEditWritable(edtProtcolName, false);
  lay->addWidget(edtProtcolName);
  chkExeMsg = new QCheckBox("ｴｰｼﾞｪﾝﾄﾒｯｾｰｼﾞから実行", this);
  chkExeMsg->setObjectName("chkExeMsg");
  chkExeMail = new QCheckBox("ﾒｰﾙから実行", this);
  chkExeMail->setObjectName("chkExeMail");
  lay->addWidget(chkExeMsg);
  lay->addWidget(chkExeMail);
  lay->addWidget(OkCancel(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, &TfmProtcolProp::btnOKClick);
}

void TfmProtcolProp::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TfmProtcolProp::FormShow() {
  CenterOnOwner(this);
  edtProtcolName->setText(Q(item_->ProtcolName));
  chkExeMsg->setChecked(item_->ExeMsg);
  chkExeMail->setChecked(item_->ExeMail);
}

void TfmProtcolProp::btnOKClick() {
  item_->ExeMsg = chkExeMsg->isChecked();
  item_->ExeMail = chkExeMail->isChecked();
  accept();
}

// ---------------------------------------------------------------------------
// TfmDefCmd

TfmDefCmd::TfmDefCmd(QWidget* owner, TKorvPortCmd* cmd) : QDialog(owner), cmd_(cmd) {
  setObjectName("fmDefCmd");
  setWindowTitle("実行コマンドのプロパティ");
  setProperty("helpContext", 17516);
  auto* grid = new QGridLayout(this);
  auto* l1 = new QLabel("ｺﾏﾝﾄﾞ名(&C):", this);
  edtCmdName = new QLineEdit(this);
  edtCmdName->setObjectName("edtCmdName");
  edtCmdName->setMaxLength(512);
  SetBuddy(l1, edtCmdName);
  btnCmdName = Button(this, "btnCmdName", "...");
  auto* l2 = new QLabel("ﾊﾟﾗﾒﾀ(&P):", this);
  edtCmdParm = new QLineEdit(this);
  edtCmdParm->setObjectName("edtCmdParm");
  edtCmdParm->setMaxLength(512);
  SetBuddy(l2, edtCmdParm);
  grid->addWidget(l1, 0, 0);
  grid->addWidget(edtCmdName, 0, 1);
  grid->addWidget(btnCmdName, 0, 2);
  grid->addWidget(l2, 1, 0);
  grid->addWidget(edtCmdParm, 1, 1, 1, 2);
  auto* box = OkCancel(this, btnOK, btnCancel);
  btnHelp = HiddenHelp(this);
  box->addButton(btnHelp, QDialogButtonBox::HelpRole);
  grid->addWidget(box, 2, 0, 1, 3);
  connect(btnOK, &QPushButton::clicked, this, &TfmDefCmd::btnOKClick);
  connect(btnCmdName, &QPushButton::clicked, this, &TfmDefCmd::btnCmdNameClick);
  resize(460, sizeHint().height());
}

void TfmDefCmd::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TfmDefCmd::FormShow() {
  CenterOnOwner(this);
  edtCmdName->setText(Q(cmd_->CmdName));
  edtCmdParm->setText(Q(cmd_->CmdParm));
}

void TfmDefCmd::btnCmdNameClick() {
  TKorvCmdFileDlg dlg(this);
  if (dlg.Execute() && !dlg.Files().empty()) edtCmdName->setText(Q(JoinWithPlus(dlg.Files())));
}

void TfmDefCmd::btnOKClick() {
  if (Trim(S(edtCmdName->text())).empty()) {
    ShowWarningMessage("コマンド名を指定して下さい");
    edtCmdName->setFocus();
    return;
  }
  cmd_->CmdName = S(edtCmdName->text());
  cmd_->CmdParm = S(edtCmdParm->text());
  accept();
}

// ---------------------------------------------------------------------------
// TfmEntryCmdNo

TfmEntryCmdNo::TfmEntryCmdNo(QWidget* owner, TKorvPortCmdNo* no) : QDialog(owner), no_(no) {
  setObjectName("fmEntryCmdNo");
  setWindowTitle("コマンド番号のプロパティ");
  setProperty("helpContext", 17515);
  auto* lay = new QVBoxLayout(this);

  auto* basic = new QGroupBox("基本情報(&B):", this);
  auto* g = new QGridLayout(basic);
  auto* l1 = new QLabel("ｺﾏﾝﾄﾞ番号(&N):", basic);
  edtCmdNo = new QLineEdit(basic);
  edtCmdNo->setObjectName("edtCmdNo");
  edtCmdNo->setMaxLength(4);
  SetBuddy(l1, edtCmdNo);
  auto* l2 = new QLabel("ｺﾒﾝﾄ(&C):", basic);
  edtComment = new QLineEdit(basic);
  edtComment->setObjectName("edtComment");
  SetBuddy(l2, edtComment);
  auto* l3 = new QLabel("実行ﾀｲﾌﾟ(&E):", basic);
  optSerial = new QRadioButton("ｼﾘｱﾙに実行", basic);
  optSerial->setObjectName("optSerial");
  SetBuddy(l3, optSerial);
  optParallel = new QRadioButton("ﾊﾟﾗﾚﾙに実行", basic);
  optParallel->setObjectName("optParallel");
  g->addWidget(l1, 0, 0);
  g->addWidget(edtCmdNo, 0, 1);
  g->addWidget(l2, 1, 0);
  g->addWidget(edtComment, 1, 1, 1, 2);
  g->addWidget(l3, 2, 0);
  g->addWidget(optSerial, 2, 1);
  g->addWidget(optParallel, 2, 2);
  lay->addWidget(basic);

  auto* cmds = new QGroupBox("実行ｺﾏﾝﾄﾞ一覧(&L):", this);
  auto* h = new QHBoxLayout(cmds);
  lvPortCmd = ListView(cmds, "lvPortCmd", {"ｺﾏﾝﾄﾞ名", "ﾊﾟﾗﾒﾀ"});
  h->addWidget(lvPortCmd);
  auto* side = new QVBoxLayout;
  btnCmdUp = Button(cmds, "btnCmdUp", "↑");
  btnCmdDown = Button(cmds, "btnCmdDown", "↓");
  btnCmdProp = Button(cmds, "btnCmdProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)");
  btnCmdAdd = Button(cmds, "btnCmdAdd", "追加(&A)");
  btnCmdDel = Button(cmds, "btnCmdDel", "削除(&D)");
  for (QPushButton* b : {btnCmdUp, btnCmdDown, btnCmdProp, btnCmdAdd, btnCmdDel}) side->addWidget(b);
  side->addStretch();
  h->addLayout(side);
  lay->addWidget(cmds);

  auto* box = OkCancel(this, btnOK, btnCancel);
  btnHelp = HiddenHelp(this);
  box->addButton(btnHelp, QDialogButtonBox::HelpRole);
  lay->addWidget(box);

  connect(btnOK, &QPushButton::clicked, this, &TfmEntryCmdNo::btnOKClick);
  connect(btnCmdAdd, &QPushButton::clicked, this, &TfmEntryCmdNo::btnCmdAddClick);
  connect(btnCmdProp, &QPushButton::clicked, this, &TfmEntryCmdNo::btnCmdPropClick);
  connect(btnCmdDel, &QPushButton::clicked, this, &TfmEntryCmdNo::btnCmdDelClick);
  connect(btnCmdUp, &QPushButton::clicked, this, &TfmEntryCmdNo::btnCmdUpClick);
  connect(btnCmdDown, &QPushButton::clicked, this, &TfmEntryCmdNo::btnCmdDownClick);
  connect(lvPortCmd, &QTreeWidget::itemSelectionChanged, this, &TfmEntryCmdNo::lvPortCmdChange);
  connect(lvPortCmd, &QTreeWidget::itemDoubleClicked, this, [this] { btnCmdPropClick(); });
  resize(520, 380);
}

void TfmEntryCmdNo::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TfmEntryCmdNo::FormShow() {
  CenterOnOwner(this);
  edtCmdNo->setText(Q(no_->CmdNo));
  edtComment->setText(Q(no_->Comment));
  optSerial->setAutoExclusive(false);
  optParallel->setAutoExclusive(false);
  optSerial->setChecked(no_->ExeType == 0);
  optParallel->setChecked(no_->ExeType == 1);
  optSerial->setAutoExclusive(true);
  optParallel->setAutoExclusive(true);
  lvPortCmd->clear();
  for (const auto& cmd : no_->Items()) {
    auto* row = new QTreeWidgetItem(lvPortCmd, {Q(cmd->CmdName), Q(cmd->CmdParm)});
    SetEntry(row, cmd.get());
  }
  UpdateButtons();
}

void TfmEntryCmdNo::lvPortCmdChange() { UpdateButtons(); }

void TfmEntryCmdNo::UpdateButtons() {
  QTreeWidgetItem* row = Selected(lvPortCmd);
  const bool sel = row != nullptr;
  btnCmdDel->setEnabled(sel);
  btnCmdProp->setEnabled(sel);
  btnCmdProp->setDefault(sel);
  btnOK->setDefault(!sel);
  const int i = sel ? lvPortCmd->indexOfTopLevelItem(row) : -1;
  btnCmdUp->setEnabled(sel && i > 0);
  btnCmdDown->setEnabled(sel && i < lvPortCmd->topLevelItemCount() - 1);
}

void TfmEntryCmdNo::btnCmdAddClick() {
  auto cmd = std::make_unique<TKorvPortCmd>();
  TfmDefCmd dlg(this, cmd.get());
  if (dlg.exec() == QDialog::Accepted) {
    TKorvPortCmd* p = no_->Add(std::move(cmd));
    auto* row = new QTreeWidgetItem(lvPortCmd, {Q(p->CmdName), Q(p->CmdParm)});
    SetEntry(row, p);
    SelectOnly(lvPortCmd, row);
  }
  lvPortCmd->setFocus();
  UpdateButtons();
}

void TfmEntryCmdNo::btnCmdPropClick() {
  QTreeWidgetItem* row = Selected(lvPortCmd);
  if (!row) return;
  auto* cmd = Entry<TKorvPortCmd>(row);
  TfmDefCmd dlg(this, cmd);
  if (dlg.exec() == QDialog::Accepted) {
    row->setText(0, Q(cmd->CmdName));
    row->setText(1, Q(cmd->CmdParm));
  }
  lvPortCmd->setFocus();
}

void TfmEntryCmdNo::btnCmdDelClick() {
  if (!Selected(lvPortCmd)) return;
  DeleteSelected(lvPortCmd, *no_);
  UpdateButtons();
}

void TfmEntryCmdNo::Move(bool up) {
  QTreeWidgetItem* row = Selected(lvPortCmd);
  if (!row) return;
  const int i = lvPortCmd->indexOfTopLevelItem(row);
  const int to = up ? i - 1 : i + 1;
  if (to < 0 || to >= lvPortCmd->topLevelItemCount()) return;
  auto* cmd = Entry<TKorvPortCmd>(row);
  if (up)
    MoveListItemUp(*no_, cmd);
  else
    MoveListItemDown(*no_, cmd);
  QTreeWidgetItem* taken = lvPortCmd->takeTopLevelItem(i);
  lvPortCmd->insertTopLevelItem(to, taken);
  SelectOnly(lvPortCmd, taken);
  lvPortCmd->setFocus();
  UpdateButtons();
}

void TfmEntryCmdNo::btnCmdUpClick() { Move(true); }
void TfmEntryCmdNo::btnCmdDownClick() { Move(false); }

void TfmEntryCmdNo::btnOKClick() {
  const std::string no = S(edtCmdNo->text());
  if (Trim(no).empty()) {
    ShowWarningMessage("ｺﾏﾝﾄﾞ番号を指定してください。");
    edtCmdNo->setFocus();
    return;
  }
  if (!IsAllDigits(no) || no.size() < 4) {
    ShowWarningMessage("ｺﾏﾝﾄﾞ番号を4桁の数字で指定してください。");
    edtCmdNo->setFocus();
    return;
  }
  no_->CmdNo = no;
  no_->Comment = S(edtComment->text());
  if (optSerial->isChecked())
    no_->ExeType = 0;
  else if (optParallel->isChecked())
    no_->ExeType = 1;
  accept();
}

// ---------------------------------------------------------------------------
// TfmCmdProp

TfmCmdProp::TfmCmdProp() {
  setObjectName("fmCmdProp");
  setWindowTitle(kRemoteCmdTitle);
  auto* lay = new QVBoxLayout(this);
  Pages = new QTabWidget(this);
  Pages->setObjectName("Pages");
  lay->addWidget(Pages);

  tabAgent = new QWidget;
  tabAgent->setObjectName("tabAgent");
  auto* al = new QVBoxLayout(tabAgent);
  auto* g1 = new QGroupBox("実行可能ｺﾏﾝﾄﾞの一覧(&C)", tabAgent);
  auto* h1 = new QHBoxLayout(g1);
  lvExeCmd = ListView(g1, "lvExeCmd", {"コマンド名"});
  h1->addWidget(lvExeCmd);
  auto* s1 = new QVBoxLayout;
  btnAddCmd = Button(g1, "btnAddCmd", "追加");
  btnDelCmd = Button(g1, "btnDelCmd", "削除");
  btnRepCmd = Button(g1, "btnRepCmd", "変更");
  for (QPushButton* b : {btnAddCmd, btnDelCmd, btnRepCmd}) s1->addWidget(b);
  s1->addStretch();
  h1->addLayout(s1);
  al->addWidget(g1);
  auto* g2 = new QGroupBox("ﾌﾟﾛﾄｺﾙﾍｯﾀﾞｰｺﾏﾝﾄﾞの設定(&P)", tabAgent);
  auto* h2 = new QHBoxLayout(g2);
  lvProtcol = ListView(g2, "lvProtcol", {"コマンド名", "ﾒｰﾙ", "ﾒｯｾｰｼﾞ"});
  lvProtcol->setSelectionMode(QAbstractItemView::SingleSelection);
  lvProtcol->header()->resizeSection(0, 200);
  h2->addWidget(lvProtcol);
  auto* s2 = new QVBoxLayout;
  btnProtcolProp = Button(g2, "btnProtcolProp", "ﾌﾟﾛﾊﾟﾃｨ");
  s2->addWidget(btnProtcolProp);
  s2->addStretch();
  h2->addLayout(s2);
  al->addWidget(g2);
  Pages->addTab(tabAgent, "ｴｰｼﾞｪﾝﾄ");

  tabPort = new QWidget;
  tabPort->setObjectName("tabPort");
  auto* pl = new QVBoxLayout(tabPort);
  auto* g3 = new QGroupBox("ｺﾏﾝﾄﾞ番号一覧(&L):", tabPort);
  auto* h3 = new QHBoxLayout(g3);
  lvCmdNoList = ListView(g3, "lvCmdNoList", {"ｺﾏﾝﾄﾞ番号", "説明"});
  h3->addWidget(lvCmdNoList);
  auto* s3 = new QVBoxLayout;
  btnCmdNoProp = Button(g3, "btnCmdNoProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)");
  btnCmdNoAdd = Button(g3, "btnCmdNoAdd", "追加(&A)");
  btnCmdNoDel = Button(g3, "btnCmdNoDel", "削除(&D)");
  for (QPushButton* b : {btnCmdNoProp, btnCmdNoAdd, btnCmdNoDel}) s3->addWidget(b);
  s3->addStretch();
  h3->addLayout(s3);
  pl->addWidget(g3);
  Pages->addTab(tabPort, "電話");

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  btnOK = Button(this, "btnOK", "OK");
  btnOK->setDefault(true);
  btnCancel = Button(this, "btnCancel", "ｷｬﾝｾﾙ");
  btnHelp = Button(this, "btnHelp", "ﾍﾙﾌﾟ(&H)");
  btnHelp->hide();
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  bottom->addWidget(btnHelp);
  lay->addLayout(bottom);

  connect(btnOK, &QPushButton::clicked, this, &TfmCmdProp::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmCmdProp::btnCancelClick);
  connect(Pages, &QTabWidget::currentChanged, this, &TfmCmdProp::PageChange);
  connect(btnAddCmd, &QPushButton::clicked, this, &TfmCmdProp::btnAddCmdClick);
  connect(btnDelCmd, &QPushButton::clicked, this, &TfmCmdProp::btnDelCmdClick);
  connect(btnRepCmd, &QPushButton::clicked, this, &TfmCmdProp::btnRepCmdClick);
  connect(btnProtcolProp, &QPushButton::clicked, this, &TfmCmdProp::btnProtcolPropClick);
  connect(lvExeCmd, &QTreeWidget::itemSelectionChanged, this, &TfmCmdProp::lvExeCmdChange);
  connect(lvProtcol, &QTreeWidget::itemSelectionChanged, this, &TfmCmdProp::lvProtcolChange);
  connect(lvCmdNoList, &QTreeWidget::itemSelectionChanged, this, &TfmCmdProp::lvCmdNoChange);
  connect(lvExeCmd, &QTreeWidget::itemDoubleClicked, this, [this] { btnAddCmdClick(); });
  connect(lvProtcol, &QTreeWidget::itemDoubleClicked, this, [this] { btnProtcolPropClick(); });
  connect(lvCmdNoList, &QTreeWidget::itemDoubleClicked, this, [this] { btnCmdNoPropClick(); });
  connect(btnCmdNoAdd, &QPushButton::clicked, this, &TfmCmdProp::btnCmdNoAddClick);
  connect(btnCmdNoProp, &QPushButton::clicked, this, &TfmCmdProp::btnCmdNoPropClick);
  connect(btnCmdNoDel, &QPushButton::clicked, this, &TfmCmdProp::btnCmdNoDelClick);
  resize(520, 440);
}

TfmCmdProp::~TfmCmdProp() = default;

bool TfmCmdProp::FormCreate() {
  TKorvWaitCursor wait;
  try {
    regDat_ = std::make_unique<TKorvRegDat>();
    regDat_->Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  try {
    if (!editLock_.Lock()) throw TKorvException(KorvRecordInUseText(kRemoteCmdRecord, ""));
    exeCmd_ = std::make_unique<TKorvAgentExeCmd>();
    exeCmd_->Load();
    protocol_ = std::make_unique<TKorvAgentProtocol>();
    protocol_->Load();
    cmdNoList_ = std::make_unique<TKorvPortCmdList>(TKorvRegDat::GetLibDir() + "/Command/cmddef1.ini");
    cmdNoList_->Load();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}

void TfmCmdProp::FormShow() {
  try {
    ShowCommandLists();
    ShowCommandNumberList();
    Pages->setCurrentWidget(tabAgent);
    PageChange();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

void TfmCmdProp::SetProtcolRow(QTreeWidgetItem* row, const TKorvAgentProtocolItem* item) {
  row->setText(0, Q(item->ProtcolName));
  row->setText(1, item->ExeMail ? "可" : "不可");
  row->setText(2, item->ExeMsg ? "可" : "不可");
}

void TfmCmdProp::ShowCommandLists() {
  lvExeCmd->clear();
  for (const auto& item : exeCmd_->Items()) {
    auto* row = new QTreeWidgetItem(lvExeCmd, {Q(item->CmdName)});
    SetEntry(row, item.get());
  }
  lvProtcol->clear();
  for (const auto& item : protocol_->Items()) {
    auto* row = new QTreeWidgetItem(lvProtcol);
    SetProtcolRow(row, item.get());
    SetEntry(row, item.get());
  }
  UpdateExeCmdButtons();
  UpdateProtcolButtons();
  tabAgent->setProperty("helpContext", 17501);
}

void TfmCmdProp::ShowCommandNumberList() {
  lvCmdNoList->clear();
  for (const auto& no : cmdNoList_->Items()) {
    auto* row = new QTreeWidgetItem(lvCmdNoList, {Q(no->CmdNo), Q(no->Comment)});
    SetEntry(row, no.get());
  }
  UpdateCmdNoButtons();
  tabPort->setProperty("helpContext", 17514);
}

void TfmCmdProp::PageChange() {
  if (QWidget* page = Pages->currentWidget()) setProperty("helpContext", page->property("helpContext"));
}

bool TfmCmdProp::SaveAgentSettings() {
  try {
    // One replacement of korvane.ini for both pages' lists.
    KorvSaveAgentPermissions(*exeCmd_, *protocol_);
    return true;
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return false;
  }
}

bool TfmCmdProp::SaveCommandNumbers() {
  try {
    cmdNoList_->Save();
    return true;
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
}

void TfmCmdProp::btnOKClick() {
  bool agent = false, numbers = false;
  {
    TKorvWaitCursor wait;
    agent = SaveAgentSettings();
    numbers = SaveCommandNumbers();
  }
  // A failed save keeps the window and its edits, so nothing is lost.
  if (!agent || !numbers) return;
  korv::forms::TellServiceWaits();  // the agent takes its permissions at its start
  accept();
}

void TfmCmdProp::btnCancelClick() { reject(); }

void TfmCmdProp::lvExeCmdChange() { UpdateExeCmdButtons(); }
void TfmCmdProp::lvProtcolChange() { UpdateProtcolButtons(); }
void TfmCmdProp::lvCmdNoChange() { UpdateCmdNoButtons(); }

void TfmCmdProp::UpdateExeCmdButtons() {
  const bool sel = Selected(lvExeCmd) != nullptr;
  btnDelCmd->setEnabled(sel);
  btnRepCmd->setEnabled(sel);
  btnRepCmd->setDefault(sel);
  btnOK->setDefault(!sel);
}

void TfmCmdProp::UpdateProtcolButtons() {
  const bool sel = Selected(lvProtcol) != nullptr;
  btnProtcolProp->setEnabled(sel);
  btnProtcolProp->setDefault(sel);
}

void TfmCmdProp::UpdateCmdNoButtons() {
  const bool sel = Selected(lvCmdNoList) != nullptr;
  btnCmdNoProp->setEnabled(sel);
  btnCmdNoProp->setDefault(sel);
  btnCmdNoDel->setEnabled(sel);
  btnCmdNoAdd->setEnabled(true);
}

void TfmCmdProp::btnAddCmdClick() {
  auto item = std::make_unique<TKorvAgentCmdItem>();
  TfmEntryCmd dlg(this, item.get());
  if (dlg.exec() != QDialog::Accepted) return;
  const QString name = Q(item->CmdName);
  for (int i = 0; i < lvExeCmd->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvExeCmd->topLevelItem(i);
    if (row->text(0).compare(name, Qt::CaseInsensitive) != 0) continue;
    const int at = exeCmd_->IndexOf(Entry<TKorvAgentCmdItem>(row));
    if (at >= 0) exeCmd_->Delete(at);
    delete lvExeCmd->takeTopLevelItem(i);
    break;
  }
  TKorvAgentCmdItem* p = exeCmd_->Add(std::move(item));
  auto* row = new QTreeWidgetItem(lvExeCmd, {name});
  SetEntry(row, p);
  UpdateExeCmdButtons();
}

void TfmCmdProp::btnRepCmdClick() {
  QTreeWidgetItem* sel = Selected(lvExeCmd);
  if (!sel) return;
  auto* item = Entry<TKorvAgentCmdItem>(sel);
  TfmEntryCmd dlg(this, item);
  if (dlg.exec() != QDialog::Accepted) return;
  const QString name = Q(item->CmdName);
  for (int i = 0; i < lvExeCmd->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvExeCmd->topLevelItem(i);
    if (row->text(0).compare(name, Qt::CaseInsensitive) != 0) continue;
    if (row != sel) {
      const int at = exeCmd_->IndexOf(Entry<TKorvAgentCmdItem>(row));
      if (at >= 0) exeCmd_->Delete(at);
      delete lvExeCmd->takeTopLevelItem(i);
    }
    break;
  }
  sel->setText(0, name);
  UpdateExeCmdButtons();
}

void TfmCmdProp::btnDelCmdClick() {
  if (!Selected(lvExeCmd)) return;
  DeleteSelected(lvExeCmd, *exeCmd_);
  UpdateExeCmdButtons();
}

void TfmCmdProp::btnProtcolPropClick() {
  QTreeWidgetItem* row = Selected(lvProtcol);
  if (!row) return;
  auto* item = Entry<TKorvAgentProtocolItem>(row);
  TfmProtcolProp dlg(this, item);
  if (dlg.exec() == QDialog::Accepted) SetProtcolRow(row, item);
}

void TfmCmdProp::btnCmdNoAddClick() {
  auto no = std::make_unique<TKorvPortCmdNo>();
  TfmEntryCmdNo dlg(this, no.get());
  if (dlg.exec() == QDialog::Accepted) {
    TKorvPortCmdNo* p = cmdNoList_->Add(std::move(no));
    auto* row = new QTreeWidgetItem(lvCmdNoList, {Q(p->CmdNo), Q(p->Comment)});
    SetEntry(row, p);
    SelectOnly(lvCmdNoList, row);
  }
  lvCmdNoList->setFocus();
  UpdateCmdNoButtons();
}

void TfmCmdProp::btnCmdNoPropClick() {
  QTreeWidgetItem* row = Selected(lvCmdNoList);
  if (!row) return;
  auto* no = Entry<TKorvPortCmdNo>(row);
  TfmEntryCmdNo dlg(this, no);
  if (dlg.exec() == QDialog::Accepted) {
    row->setText(0, Q(no->CmdNo));
    row->setText(1, Q(no->Comment));
  }
  lvCmdNoList->setFocus();
}

void TfmCmdProp::btnCmdNoDelClick() {
  if (!Selected(lvCmdNoList)) return;
  DeleteSelected(lvCmdNoList, *cmdNoList_);
  UpdateCmdNoButtons();
}
