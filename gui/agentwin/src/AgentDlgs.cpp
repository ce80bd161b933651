/*
 * Builds four dialogs in code; each fills its controls from data the caller owns and writes back
 * only when its OK button is accepted. The agent function dialog works on a clone and opens the
 * server dialog directly on a host of that clone, so its Cancel also drops server edits that were
 * already accepted. OwnAddr and OwnNumber must be set before the user presses OK, because the
 * entered place is compared with them. The filter dialog reads its list when it is shown, not when
 * it is constructed. Pointers and references handed to the dialogs must outlive them.
 */
#include "korv/agentwin/AgentDlgs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }

// Returns the widget it was given, so creating, naming and assigning fit in one expression. Qt
// keeps its own copy of the name, so a temporary string will do.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// Cancel is wired to reject here, but OK is only handed back through the reference: each dialog
// connects it to its own handler, which decides when to accept. The returned row has no parent
// until the caller adds it to a layout.
QHBoxLayout* OkCancel(QDialog* d, QPushButton*& ok, const char* okText = "OK", const char* cancelText = "キャンセル") {
  ok = Named(new QPushButton(U(okText), d), "btnOK");
  ok->setDefault(true);
  auto* cancel = Named(new QPushButton(U(cancelText), d), "btnCancel");
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

// The numbers are those TfmAgentSrv::OkClick stores; an unknown kind shows as an empty cell.
QString KindText(int kind) {
  switch (kind) {
    case 0: return U("ﾈｯﾄﾜｰｸ");
    case 1: return U("回線");
    case 2: return U("ﾒｰﾙ");
    default: return QString();
  }
}
}  // namespace

// ---------------------------------------------------------------------------

TfmAgentSrv::TfmAgentSrv(QWidget* owner, TKorvAgentHost* host) : QDialog(owner), host_(host) {
  // The host is kept as a plain pointer, not owned, and OkClick writes straight into it.
  setObjectName("fmAgentSrv");
  setWindowTitle(U("ｻｰﾊﾞのﾌﾟﾛﾊﾟﾃｨ"));
  resize(285, 106);
  auto* v = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  edtPlace = Named(new QLineEdit(this), "edtPlace");
  auto* label = new QLabel(U("場所(&P)"), this);
  SetBuddy(label, edtPlace);
  row->addWidget(label);
  row->addWidget(edtPlace);
  v->addLayout(row);
  auto* kinds = new QHBoxLayout;
  rbNetwork = Named(new QRadioButton(U("ﾈｯﾄﾜｰｸ"), this), "rbNetwork");
  rbLine = Named(new QRadioButton(U("電話回線"), this), "rbLine");
  rbMail = Named(new QRadioButton(U("ﾒｰﾙ"), this), "rbMail");
  rbNetwork->setChecked(true);
  kinds->addWidget(rbNetwork);
  kinds->addWidget(rbLine);
  kinds->addWidget(rbMail);
  v->addLayout(kinds);
  v->addLayout(OkCancel(this, btnOK));
  connect(btnOK, &QPushButton::clicked, this, [this] { OkClick(); });
  // Kind 1 selects the telephone line and 2 mail; other values fall back to network.
  edtPlace->setText(Q(host_->Place));
  (host_->Kind == 1 ? rbLine : host_->Kind == 2 ? rbMail : rbNetwork)->setChecked(true);
}

void TfmAgentSrv::showEvent(QShowEvent* event) {
  CenterOnOwner(this);
  QDialog::showEvent(event);
}

void TfmAgentSrv::OkClick() {
  const std::string place = TrimBlanks(S(edtPlace->text()));
  // A refusal returns before accept, so the dialog stays open with the host unchanged and the
  // focus back in the place field.
  auto refuse = [this](const char* text) {
    edtPlace->setFocus();
    ShowWarningMessage(U(text));
  };
  if (place.empty()) return refuse("場所を指定して下さい");
  // The own place is compared by exact text and by kind: the address for network, the number for a
  // line, nothing for mail. An empty OwnAddr or OwnNumber refuses nothing, since the place is not
  // empty by now.
  if (rbNetwork->isChecked() && place == OwnAddr) return refuse("自局とは違う場所を指定して下さい");
  if (rbLine->isChecked() && place == OwnNumber) return refuse("自局とは違う場所を指定して下さい");
  host_->Place = place;
  host_->Kind = rbLine->isChecked() ? 1 : rbMail->isChecked() ? 2 : 0;
  accept();
}

// ---------------------------------------------------------------------------

TfmAgentProp::TfmAgentProp(QWidget* owner, TKorvAgentItem* item)
    : QDialog(owner), item_(item), clone_(item->Clone()) {
  // The caller's item stays untouched until OkClick; everything in between goes to the clone.
  setObjectName("fmAgentProp");
  setWindowTitle(U("ｴｰｼﾞｪﾝﾄのﾌﾟﾛﾊﾟﾃｨ"));
  resize(379, 293);
  auto* v = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  edtFunction = Named(new QLineEdit(this), "edtFunction");
  edtFunction->setReadOnly(true);
  SetEditWritable(edtFunction, false);
  row->addWidget(new QLabel(U("機能:"), this));
  row->addWidget(edtFunction);
  v->addLayout(row);
  chkUseAgent = Named(new QCheckBox(U("この機能を他のｻｰﾊﾞに依頼する"), this), "chkUseAgent");
  v->addWidget(chkUseAgent);
  pnlHosts = Named(new QWidget(this), "pnlHosts");
  auto* grid = new QGridLayout(pnlHosts);
  lvHosts = Named(new QTreeWidget(pnlHosts), "lvHosts");
  lvHosts->setHeaderLabels({U("場所"), U("回線")});
  lvHosts->setColumnWidth(0, 180);
  lvHosts->setColumnWidth(1, 120);
  lvHosts->setRootIsDecorated(false);
  lvHosts->setSelectionBehavior(QAbstractItemView::SelectRows);
  btnAdd = Named(new QPushButton(U("追加(&A)..."), pnlHosts), "btnAdd");
  btnDelete = Named(new QPushButton(U("削除(&D)"), pnlHosts), "btnDelete");
  btnProp = Named(new QPushButton(U("ﾌﾟﾛﾊﾟﾃｨ(&P)..."), pnlHosts), "btnProp");
  btnUpItem = Named(new QPushButton(U("↑"), pnlHosts), "btnUpItem");
  btnDownItem = Named(new QPushButton(U("↓"), pnlHosts), "btnDownItem");
  grid->addWidget(lvHosts, 0, 0, 6, 1);
  grid->addWidget(btnAdd, 0, 1);
  grid->addWidget(btnDelete, 1, 1);
  grid->addWidget(btnProp, 2, 1);
  grid->addWidget(btnUpItem, 3, 1);
  grid->addWidget(btnDownItem, 4, 1);
  v->addWidget(pnlHosts);
  v->addLayout(OkCancel(this, btnOK));
  btnDelete->setEnabled(false);
  btnProp->setEnabled(false);
  connect(btnOK, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { OnAddItem(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { OnDeleteItem(); });
  connect(btnProp, &QPushButton::clicked, this, [this] { OnPropItem(); });
  connect(lvHosts, &QTreeWidget::itemDoubleClicked, this, [this] { OnPropItem(); });
  connect(btnUpItem, &QPushButton::clicked, this, [this] { MoveItem(-1); });
  connect(btnDownItem, &QPushButton::clicked, this, [this] { MoveItem(1); });
  connect(lvHosts, &QTreeWidget::itemSelectionChanged, this, [this] { SetHostButtons(); });
  // Enabling the panel turns on its buttons regardless of the selection, so SetHostButtons must
  // run afterwards to switch off those that do not apply.
  connect(chkUseAgent, &QCheckBox::toggled, this, [this](bool on) {
    SetControlsEnabled(pnlHosts, on);
    if (on) SetHostButtons();
  });
  edtFunction->setText(Q(clone_->DispName));
  chkUseAgent->setChecked(clone_->UseAgent);
  // Row i of the list stands for host i of the clone. Adding, deleting and moving must change both
  // alike, because the handlers use the row number as the host index.
  for (int i = 0; i < clone_->Count(); ++i) {
    lvHosts->addTopLevelItem(new QTreeWidgetItem);
    ShowHostRow(i);
  }
  // An unticked box that is set to unticked emits no toggled signal, so the panel's first state is
  // set here explicitly.
  SetControlsEnabled(pnlHosts, chkUseAgent->isChecked());
  if (chkUseAgent->isChecked()) SetHostButtons();
}

void TfmAgentProp::showEvent(QShowEvent* event) {
  CenterOnOwner(this);
  QDialog::showEvent(event);
}

// The row must already exist both in the list and in the clone, which is why callers add the empty
// tree item first.
void TfmAgentProp::ShowHostRow(int row) {
  QTreeWidgetItem* item = lvHosts->topLevelItem(row);
  const TKorvAgentHost* h = clone_->Get(row);
  item->setText(0, Q(h->Place));
  item->setText(1, KindText(h->Kind));
}

void TfmAgentProp::SetHostButtons() {
  // Qt tracks the current item and the selection separately, so a current row that is not selected
  // counts as none.
  const int row = lvHosts->currentItem() && lvHosts->currentItem()->isSelected()
                      ? lvHosts->indexOfTopLevelItem(lvHosts->currentItem())
                      : -1;
  const bool selected = row >= 0;
  btnDelete->setEnabled(selected);
  btnProp->setEnabled(selected);
  // Up is off on the first row and down on the last: with three rows, row 0 can only go down and
  // row 2 only up.
  btnUpItem->setEnabled(selected && row > 0);
  btnDownItem->setEnabled(selected && row < lvHosts->topLevelItemCount() - 1);
}

void TfmAgentProp::OnAddItem() {
  // The new host belongs to this function until the dialog is accepted; on Cancel it is freed and
  // the clone never sees it.
  auto host = std::make_unique<TKorvAgentHost>();
  TfmAgentSrv d(this, host.get());
  d.OwnAddr = OwnAddr;
  d.OwnNumber = OwnNumber;
  const int r = RunSrvDialog ? RunSrvDialog(d) : d.exec();
  if (r != QDialog::Accepted) return;
  clone_->Add(std::move(host));
  lvHosts->addTopLevelItem(new QTreeWidgetItem);
  ShowHostRow(clone_->Count() - 1);
}

void TfmAgentProp::OnDeleteItem() {
  QTreeWidgetItem* item = lvHosts->currentItem();
  if (!item) return;
  const int row = lvHosts->indexOfTopLevelItem(item);
  clone_->Delete(row);
  // takeTopLevelItem hands the item over to the caller, so it must be deleted here. The buttons
  // are set afterwards, from the new row count.
  delete lvHosts->takeTopLevelItem(row);
  SetHostButtons();
}

void TfmAgentProp::OnPropItem() {
  QTreeWidgetItem* item = lvHosts->currentItem();
  if (!item) return;
  const int row = lvHosts->indexOfTopLevelItem(item);
  // The dialog edits the clone's host in place. On Cancel that host has not been written, so the
  // row needs no refresh.
  TfmAgentSrv d(this, clone_->Get(row));
  d.OwnAddr = OwnAddr;
  d.OwnNumber = OwnNumber;
  const int r = RunSrvDialog ? RunSrvDialog(d) : d.exec();
  if (r == QDialog::Accepted) ShowHostRow(row);
}

void TfmAgentProp::MoveItem(int by) {
  QTreeWidgetItem* item = lvHosts->currentItem();
  if (!item) return;
  const int row = lvHosts->indexOfTopLevelItem(item);
  const int to = row + by;
  // Moving row 0 up gives -1 and moving the last row down gives Count(); both are ignored.
  if (to < 0 || to >= clone_->Count()) return;
  clone_->Move(row, to);
  // Taking the item out loses its place as current and selected row, so both are restored after
  // the insert. That lets repeated presses carry the same host further.
  QTreeWidgetItem* taken = lvHosts->takeTopLevelItem(row);
  lvHosts->insertTopLevelItem(to, taken);
  lvHosts->setFocus();
  lvHosts->setCurrentItem(taken);
  taken->setSelected(true);
  SetHostButtons();
}

void TfmAgentProp::OkClick() {
  // The hosts are copied back even when the box is unticked, so the list survives while the
  // function is not delegated. Assign is the only write to the caller's item.
  clone_->UseAgent = chkUseAgent->isChecked();
  item_->Assign(*clone_);
  accept();
}

// ---------------------------------------------------------------------------

TfmAgentFilter::TfmAgentFilter(QWidget* owner) : QDialog(owner) {
  setObjectName("fmAgentFilter");
  setWindowTitle(U("実行条件の設定"));
  resize(450, 296);
  auto* v = new QVBoxLayout(this);
  auto* cond = new QGroupBox(U("条件"), this);
  auto* grid = new QGridLayout(cond);
  grid->addWidget(new QLabel(U("受信ﾒｯｾｰｼﾞの表題に"), cond), 0, 0, 1, 4);
  // The controls are named from 1 to 5 while the arrays run from 0 to 4.
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i + 1);
    edtCond[i] = Named(new QLineEdit(cond), ("edtCond" + n).c_str());
    cmbKind[i] = Named(new QComboBox(cond), ("cmbKind" + n).c_str());
    // The order matters: index 0 is stored as Kind 1 and index 1 as Kind 2.
    cmbKind[i]->addItems({U("先頭にある"), U("含まれる")});
    grid->addWidget(new QLabel(U(("条件" + n + ":").c_str()), cond), i + 1, 0);
    grid->addWidget(edtCond[i], i + 1, 1);
    grid->addWidget(new QLabel(U("が"), cond), i + 1, 2);
    grid->addWidget(cmbKind[i], i + 1, 3);
  }
  v->addWidget(cond);
  auto* when = new QGroupBox(U("実行契機"), this);
  auto* wl = new QHBoxLayout(when);
  wl->addWidget(new QLabel(U("条件１～５の"), when));
  rbAll = Named(new QRadioButton(U("全てに一致する"), when), "rbAll");
  rbAny = Named(new QRadioButton(U("いずれかに一致する"), when), "rbAny");
  rbNone = Named(new QRadioButton(U("全てに一致しない"), when), "rbNone");
  wl->addWidget(rbAll);
  wl->addWidget(rbAny);
  wl->addWidget(rbNone);
  v->addWidget(when);
  v->addLayout(OkCancel(this, btnOK, "設定", "ｷｬﾝｾﾙ"));
  connect(btnOK, &QPushButton::clicked, this, [this] { OkClick(); });
  // FormCreate
  for (int i = 0; i < 5; ++i) {
    edtCond[i]->clear();
    cmbKind[i]->setCurrentIndex(0);
  }
  rbAll->setChecked(true);
}

void TfmAgentFilter::showEvent(QShowEvent* event) {
  if (Filters) {
    // At most five conditions are shown; rows beyond the list keep their present content, which is
    // blank after construction.
    for (size_t i = 0; i < Filters->size() && i < 5; ++i) {
      const TKorvAgentFilter& f = *(*Filters)[i];
      edtCond[i]->setText(Q(f.Text));
      // The clamp keeps an odd Kind on a valid entry: 2 gives index 1, while 0 gives -1 and is
      // raised to 0.
      cmbKind[i]->setCurrentIndex(std::clamp(f.Kind - 1, 0, 1));
    }
  }
  (FilterType == 2 ? rbAny : FilterType == 3 ? rbNone : rbAll)->setChecked(true);
  QDialog::showEvent(event);
}

void TfmAgentFilter::OkClick() {
  if (Filters) {
    // The list is rebuilt from the rows, so pointers to its former elements become invalid.
    Filters->clear();
    for (int i = 0; i < 5; ++i) {
      // Blank rows are skipped and the rest close up: conditions in rows 1 and 3 become entries 0
      // and 1 and show in rows 1 and 2 next time.
      if (TrimBlanks(edtCond[i]->text()).isEmpty()) continue;
      auto f = std::make_unique<TKorvAgentFilter>();
      // Trimming serves only the blank test; the text is stored with its blanks, as they may be
      // part of the match.
      f->Text = S(edtCond[i]->text());
      f->Kind = cmbKind[i]->currentIndex() + 1;
      Filters->push_back(std::move(f));
    }
  }
  // 2 is any, 3 is none and 1 is all, the same numbers showEvent reads. This is set even without a
  // Filters list.
  FilterType = rbAny->isChecked() ? 2 : rbNone->isChecked() ? 3 : 1;
  accept();
}

// ---------------------------------------------------------------------------

TfmCnfIval::TfmCnfIval(QWidget* owner, const QString& interval, bool& showAgain)
    : QDialog(owner), showAgain_(showAgain) {
  // showAgain_ refers to the caller's own variable, so the answer is there as soon as OK is
  // pressed.
  setObjectName("fmCnfIval");
  setWindowTitle(KorvApplicationTitle());
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel(U("送信エラー再送間隔は、"), this));
  auto* text = Named(new QLabel(interval, this), "lblInterval");
  v->addWidget(text);
  v->addWidget(new QLabel(U("よろしいですか？"), this));
  chkNoMore = Named(new QCheckBox(U("今後、このメッセージを表示しない"), this), "chkNoMore");
  v->addWidget(chkNoMore);
  v->addLayout(OkCancel(this, btnOK, "OK", "ｷｬﾝｾﾙ"));
  connect(btnOK, &QPushButton::clicked, this, [this] {
    // The flag is only ever cleared, and only on OK; ticking the box and then cancelling leaves it
    // as it was.
    if (chkNoMore->isChecked()) showAgain_ = false;
    accept();
  });
}
