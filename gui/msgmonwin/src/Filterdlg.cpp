// The exclusion and filter-string dialogs of a message-ID rule.
#include "korv/msgmonwin/Filterdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korv/msgmonwin/Msgidcopy.h"

using korv::mondlg::Q;

namespace {

// Edits a rule's excluded message numbers and its filter strings in two modal dialogs that work on
// copies. The first showEvent copies the caller's entries into own_ and stores the address of each
// copy in its tree row under kEntryRole. Adding and deleting change own_ and the rows together,
// and btnOKClick alone passes the entries back through HandOver, so Cancel leaves the caller's
// list as it was. marked_ ties the list to the input fields: a double click sets it, and the next
// add may then overwrite that row instead of appending one.
constexpr int kEntryRole = Qt::UserRole + 1;

QString U(const char* s) { return QString::fromUtf8(s); }

// Several rows can be selected for one delete, while the add handlers overwrite a row only if it
// is the single one selected.
QTreeWidget* EntryList(QWidget* parent, const char* header) {
  auto* t = new QTreeWidget(parent);
  t->setObjectName("lvFilterStr");
  t->setRootIsDecorated(false);
  t->setSelectionMode(QAbstractItemView::ExtendedSelection);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The row text is a caption built from the entry, so editing it in place would change the
  // display and not the entry.
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setHeaderLabels({U(header)});
  return t;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  // Push buttons in a dialog are auto-default unless told otherwise. With this off, OK stays the
  // button that Enter triggers.
  b->setAutoDefault(false);
  return b;
}

// Cancel is wired here because it needs no check. OK is handed back unconnected, since each dialog
// must validate and store before it may accept.
void OkCancel(QDialog* d, QVBoxLayout* root, QPushButton*& ok, QPushButton*& cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  ok = new QPushButton("OK", d);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  cancel = new QPushButton(U("キャンセル"), d);
  cancel->setObjectName("btnCancel");
  row->addWidget(ok);
  row->addWidget(cancel);
  root->addLayout(row);
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
}

// The direct child widgets of a box follow it.
void EnableDirect(QWidget* box, bool on) {
  // A child cannot become enabled while its parent is disabled, so the box opens first. The
  // callers set the box's own state right after this call.
  box->setEnabled(true);
  // Widgets placed through nested layouts are still direct children of the box. Those inside a
  // panel such as pnlRange are not, and need their own call.
  for (QWidget* w : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->setEnabled(on);
}

// Entries are matched by address and never read through the pointer, so two entries with the same
// content stay distinct. The result is -1 when the address is not in the list.
template <class T>
int IndexOf(const TKorvList<T>& list, const T* entry) {
  for (int i = 0; i < list.Count(); ++i)
    if (list.Get(i) == entry) return i;
  return -1;
}

// Deletes each selected row together with the entry it points to, so that own and the tree keep
// describing the same set.
template <class T>
void RemoveSelected(QTreeWidget* tree, TKorvList<T>& own) {
  // Counting down keeps the remaining indexes valid. Going up with rows 1 and 2 selected, deleting
  // row 1 would move row 2 into its place and the loop would miss it.
  for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = tree->topLevelItem(i);
    if (!item->isSelected()) continue;
    const int at = IndexOf(own, reinterpret_cast<T*>(item->data(0, kEntryRole).value<quintptr>()));
    if (at >= 0) own.Delete(at);
    delete item;
  }
}

// The entries in item order move to the list.
template <class T, class L>
void HandOver(QTreeWidget* tree, TKorvList<T>& own, L& list) {
  // The caller's old entries can go because own holds copies of them. Afterwards own no longer has
  // the listed entries, so this belongs directly before accept().
  list.FreeAll();
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    // The index is looked up afresh for each row because entries leave own while the loop runs.
    const int at = IndexOf(own, reinterpret_cast<T*>(tree->topLevelItem(i)->data(0, kEntryRole).value<quintptr>()));
    if (at >= 0) list.Add(own.Extract(at));
  }
}

}  // namespace

// ---- exclusions

TfmExcludeId::TfmExcludeId(TKorvExcludeMsgIdList& list, QWidget* owner) : QDialog(owner), list_(list) {
  setObjectName("fmExcludeId");
  setWindowTitle(U("通知しないﾒｯｾｰｼﾞ番号の指定"));
  auto* root = new QVBoxLayout(this);
  chkNoNotify = new QCheckBox(U("通知しないﾒｯｾｰｼﾞ番号を指定する"), this);
  chkNoNotify->setObjectName("chkNoNotify");
  root->addWidget(chkNoNotify);
  grpNoNotify = new QGroupBox(this);
  grpNoNotify->setObjectName("grpNoNotify");
  auto* outer = new QVBoxLayout(grpNoNotify);
  grpFilterStr = new QGroupBox(U("通知しないﾒｯｾｰｼﾞ番号"), grpNoNotify);
  grpFilterStr->setObjectName("grpFilterStr");
  auto* entry = new QGridLayout(grpFilterStr);
  optEach = new QRadioButton(U("個別指定"), grpFilterStr);
  optEach->setObjectName("optEach");
  // One of the two options must be chosen from the start, since UpdateType and CheckEntry read
  // optEach alone and take "not each" to mean a range.
  optEach->setChecked(true);
  optRange = new QRadioButton(U("範囲指定"), grpFilterStr);
  optRange->setObjectName("optRange");
  edtId = new QLineEdit(grpFilterStr);
  edtId->setObjectName("edtId");
  // Both range fields sit in one panel, so they can be switched together when the type changes.
  pnlRange = new QWidget(grpFilterStr);
  pnlRange->setObjectName("pnlRange");
  auto* range = new QHBoxLayout(pnlRange);
  range->setContentsMargins(0, 0, 0, 0);
  edtFrom = new QLineEdit(pnlRange);
  edtFrom->setObjectName("edtFrom");
  edtTo = new QLineEdit(pnlRange);
  edtTo->setObjectName("edtTo");
  range->addWidget(edtFrom);
  range->addWidget(new QLabel(U("から"), pnlRange));
  range->addWidget(edtTo);
  btnAdd = Button(grpFilterStr, "btnAdd", "登録");
  entry->addWidget(optEach, 0, 0);
  entry->addWidget(edtId, 0, 1);
  entry->addWidget(optRange, 1, 0);
  entry->addWidget(pnlRange, 1, 1);
  entry->addWidget(btnAdd, 2, 1, Qt::AlignRight);
  outer->addWidget(grpFilterStr);
  root->addWidget(grpNoNotify);
  grpNoNotifyMsgNo = new QGroupBox(U("通知しないﾒｯｾｰｼﾞ番号"), this);
  grpNoNotifyMsgNo->setObjectName("grpNoNotifyMsgNo");
  auto* listBox = new QVBoxLayout(grpNoNotifyMsgNo);
  lvFilterStr = EntryList(grpNoNotifyMsgNo, "通知しないﾒｯｾｰｼﾞ番号");
  listBox->addWidget(lvFilterStr);
  btnDel = Button(grpNoNotifyMsgNo, "btnDel", "削除");
  listBox->addWidget(btnDel, 0, Qt::AlignRight);
  root->addWidget(grpNoNotifyMsgNo);
  OkCancel(this, root, btnOK, btnCancel);
  // clicked is sent for user actions and not for setChecked(), so code that ticks a box or option
  // has to call UpdateEnabled or UpdateType itself.
  connect(chkNoNotify, &QCheckBox::clicked, this, [this] { UpdateEnabled(); });
  connect(optEach, &QRadioButton::clicked, this, [this] { UpdateType(); });
  connect(optRange, &QRadioButton::clicked, this, [this] { UpdateType(); });
  connect(lvFilterStr, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* i) { ItemDoubleClick(i); });
  // Delete needs both the ticked box and a selection. UpdateEnabled applies the same condition.
  connect(lvFilterStr, &QTreeWidget::itemSelectionChanged, this,
          [this] { btnDel->setEnabled(chkNoNotify->isChecked() && !lvFilterStr->selectedItems().isEmpty()); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

// A range from 100 to 200 reads "100"から"200"まで, and a single entry shows First alone. Both values
// go into one arg() call, so a percent sign in the first is not taken for a placeholder.
QString TfmExcludeId::Caption(const TKorvExcludeMsgId& entry) {
  if (entry.Range) return U("\"%1\"から\"%2\"まで").arg(Q(entry.First), Q(entry.Last));
  return Q(entry.First);
}

// A null item gives a null entry. ItemDoubleClick then does nothing, and btnAddClick creates a new
// entry.
TKorvExcludeMsgId* TfmExcludeId::Entry(QTreeWidgetItem* item) const {
  return item ? reinterpret_cast<TKorvExcludeMsgId*>(item->data(0, kEntryRole).value<quintptr>()) : nullptr;
}

void TfmExcludeId::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can receive more than one show event. Loading again would append every entry a second
  // time.
  if (shown_) return;
  shown_ = true;
  chkNoNotify->setChecked(list_.ExcludeMsgIdSpecify);
  for (int i = 0; i < list_.Count(); ++i) {
    auto copy = std::make_unique<TKorvExcludeMsgId>();
    copy->Assign(*list_.Get(i));
    auto* item = new QTreeWidgetItem(lvFilterStr);
    // The caption has to be read before the next line moves the copy into own_ and leaves the
    // pointer empty.
    item->setText(0, Caption(*copy));
    item->setData(0, kEntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(own_.Add(std::move(copy)))));
  }
  UpdateEnabled();
  marked_ = -1;
}

// Works from the outer group inwards, because enabling a group's direct children also opens
// widgets that the later, narrower steps must close again.
void TfmExcludeId::UpdateEnabled() {
  const bool on = chkNoNotify->isChecked();
  EnableDirect(grpNoNotify, on);
  grpNoNotify->setEnabled(on);
  EnableDirect(grpFilterStr, on);
  grpFilterStr->setEnabled(on);
  if (on) {
    // Both edtId and pnlRange have just been enabled. UpdateType closes the one that does not fit
    // the chosen type.
    UpdateType();
  } else {
    // The fields inside pnlRange are not direct children of grpFilterStr, so EnableDirect did not
    // reach them.
    SetControlsEnabled(pnlRange, false);
    pnlRange->setEnabled(false);
  }
  EnableDirect(grpNoNotifyMsgNo, on);
  grpNoNotifyMsgNo->setEnabled(on);
  // Must follow EnableDirect on this group, which enables btnDel whatever the selection is.
  btnDel->setEnabled(on && !lvFilterStr->selectedItems().isEmpty());
}

void TfmExcludeId::UpdateType() {
  const bool each = optEach->isChecked();
  edtId->setEnabled(each);
  pnlRange->setEnabled(!each);
  SetControlsEnabled(pnlRange, !each);
}

// Brings an entry back into the input fields and marks its row, so that the next add can replace
// it.
void TfmExcludeId::ItemDoubleClick(QTreeWidgetItem* item) {
  const TKorvExcludeMsgId* e = Entry(item);
  if (!e) return;
  if (e->Range) {
    optRange->setChecked(true);
    edtFrom->setText(Q(e->First));
    edtTo->setText(Q(e->Last));
  } else {
    optEach->setChecked(true);
    edtId->setText(Q(e->First));
  }
  // Needed because setChecked() above does not send clicked.
  UpdateType();
  // The mark is a row index, not a pointer, which is why deleting rows has to reset it.
  marked_ = lvFilterStr->indexOfTopLevelItem(item);
}

// Reports one problem at a time and puts the focus in the field concerned. The single number or
// both bounds must parse, and a range must also ascend.
bool TfmExcludeId::CheckEntry() {
  auto check = [](QLineEdit* edit, uint32_t& n) {
    const std::string text = edit->text().toStdString();
    // Blank input is reported as missing. Anything else goes untrimmed to ParseMessageNumber and
    // is reported as invalid if it fails there.
    if (korv::mondlg::TrimBlanks(text).empty()) {
      edit->setFocus();
      ShowWarningMessage(U("ﾒｯｾｰｼﾞ番号の指定がありません"));
      return false;
    }
    if (!ParseMessageNumber(text, n)) {
      edit->setFocus();
      ShowWarningMessage(U("ﾒｯｾｰｼﾞ番号の指定が不正です"));
      return false;
    }
    return true;
  };
  uint32_t a = 0, b = 0;
  if (optEach->isChecked()) return check(edtId, a);
  if (!check(edtFrom, a) || !check(edtTo, b)) return false;
  // The bounds are compared as numbers and must differ: 100 to 101 passes, 100 to 100 does not,
  // and "0099" counts as smaller than "100".
  if (a >= b) {
    edtFrom->setFocus();
    ShowWarningMessage(U("ﾒｯｾｰｼﾞ番号の範囲が不正です"));
    return false;
  }
  return true;
}

void TfmExcludeId::btnAddClick() {
  if (!CheckEntry()) return;
  QTreeWidgetItem* item = nullptr;
  const QList<QTreeWidgetItem*> sel = lvFilterStr->selectedItems();
  // The marked row is overwritten only while it is still the one selected row. After a double
  // click on row 2 and a click on row 0, the add appends a new entry.
  if (marked_ >= 0 && sel.size() == 1 && lvFilterStr->indexOfTopLevelItem(sel.front()) == marked_) item = sel.front();
  TKorvExcludeMsgId* e = Entry(item);
  if (!e) {
    e = own_.Add(std::make_unique<TKorvExcludeMsgId>());
    // Gives Last a value in an entry that holds a single number. Caption does not show it while
    // Range is false.
    e->Last = "9999";
    item = new QTreeWidgetItem(lvFilterStr);
    item->setData(0, kEntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(e)));
  }
  if (optEach->isChecked()) {
    e->Range = false;
    // The text is stored as typed. Last is left alone here, so a range turned into a single number
    // keeps its old upper bound unseen.
    e->First = edtId->text().toStdString();
    edtId->clear();
  } else {
    e->Range = true;
    e->First = edtFrom->text().toStdString();
    e->Last = edtTo->text().toStdString();
    edtFrom->clear();
    edtTo->clear();
  }
  item->setText(0, Caption(*e));
  marked_ = -1;
}

void TfmExcludeId::btnDelClick() {
  if (lvFilterStr->selectedItems().isEmpty()) return;
  RemoveSelected(lvFilterStr, own_);
  // The remaining rows may have shifted, so the old index could now point at a different entry.
  marked_ = -1;
  btnDel->setEnabled(false);
}

// An empty list is refused only while the box is ticked. The focus goes to the field of the chosen
// type.
bool TfmExcludeId::CheckInput() {
  if (chkNoNotify->isChecked() && lvFilterStr->topLevelItemCount() == 0) {
    (optEach->isChecked() ? edtId : edtFrom)->setFocus();
    ShowWarningMessage(U("ﾒｯｾｰｼﾞ番号を指定してください"));
    return false;
  }
  return true;
}

void TfmExcludeId::btnOKClick() {
  if (!CheckInput()) return;
  // The flag and the entries are stored separately. Unticking the box saves false but still hands
  // the entries back, so they are there the next time the dialog opens.
  list_.ExcludeMsgIdSpecify = chkNoNotify->isChecked();
  HandOver(lvFilterStr, own_, list_);
  accept();
}

// ---- filter strings

TfmFilterStr::TfmFilterStr(TKorvCalmeFilterStrList& list, QWidget* owner) : QDialog(owner), list_(list) {
  setObjectName("fmFilterStr");
  setWindowTitle(U("ﾌｨﾙﾀ文字列の指定"));
  auto* root = new QVBoxLayout(this);
  chkUseFilter = new QCheckBox(U("ﾌｨﾙﾀ文字列を指定する"), this);
  chkUseFilter->setObjectName("chkUseFilter");
  root->addWidget(chkUseFilter);
  grpFilterStr = new QGroupBox(this);
  grpFilterStr->setObjectName("grpFilterStr");
  auto* box = new QVBoxLayout(grpFilterStr);
  auto* entry = new QHBoxLayout;
  auto* in = new QLabel(U("ﾒｯｾｰｼﾞ中に"), grpFilterStr);
  edtFilterStr = new QLineEdit(grpFilterStr);
  edtFilterStr->setObjectName("edtFilterStr");
  cmbFilterType = new QComboBox(grpFilterStr);
  cmbFilterType->setObjectName("cmbFilterType");
  // The order matters: the index is stored as the entry's Type, 0 for "contains" and 1 for "does
  // not contain".
  cmbFilterType->addItems({U("を含む"), U("を含まない")});
  btnAdd = Button(grpFilterStr, "btnAdd", "登録");
  entry->addWidget(in);
  entry->addWidget(edtFilterStr);
  entry->addWidget(cmbFilterType);
  entry->addWidget(btnAdd);
  box->addLayout(entry);
  lvFilterStr = EntryList(grpFilterStr, "ﾌｨﾙﾀ文字列");
  box->addWidget(lvFilterStr);
  btnDel = Button(grpFilterStr, "btnDel", "削除");
  box->addWidget(btnDel, 0, Qt::AlignRight);
  auto* specify = new QHBoxLayout;
  auto* these = new QLabel(U("これらの"), grpFilterStr);
  cmbSpecifyType = new QComboBox(grpFilterStr);
  cmbSpecifyType->setObjectName("cmbSpecifyType");
  // Index 0 means any of the strings and index 1 all of them. showEvent and btnOKClick map the
  // index to Notify_IncludeAll.
  cmbSpecifyType->addItems({U("いずれか"), U("全て")});
  auto* contained = new QLabel(U("が含まれる"), grpFilterStr);
  specify->addWidget(these);
  specify->addWidget(cmbSpecifyType);
  specify->addWidget(contained);
  specify->addStretch();
  box->addLayout(specify);
  root->addWidget(grpFilterStr);
  OkCancel(this, root, btnOK, btnCancel);
  connect(chkUseFilter, &QCheckBox::clicked, this, [this] { UpdateEnabled(); });
  connect(lvFilterStr, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* i) { ItemDoubleClick(i); });
  connect(lvFilterStr, &QTreeWidget::itemSelectionChanged, this,
          [this] { btnDel->setEnabled(chkUseFilter->isChecked() && !lvFilterStr->selectedItems().isEmpty()); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

// Null for a null item, which btnAddClick uses as the sign to create an entry.
TKorvCalmeFilterStr* TfmFilterStr::Entry(QTreeWidgetItem* item) const {
  return item ? reinterpret_cast<TKorvCalmeFilterStr*>(item->data(0, kEntryRole).value<quintptr>()) : nullptr;
}

void TfmFilterStr::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show loads the list; a later one would duplicate the rows.
  if (shown_) return;
  shown_ = true;
  chkUseFilter->setChecked(list_.MsgIdSpecify);
  for (int i = 0; i < list_.Count(); ++i) {
    auto copy = std::make_unique<TKorvCalmeFilterStr>();
    copy->Assign(*list_.Get(i));
    auto* item = new QTreeWidgetItem(lvFilterStr);
    item->setText(0, Q(copy->Caption()));
    item->setData(0, kEntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(own_.Add(std::move(copy)))));
  }
  cmbSpecifyType->setCurrentIndex(list_.Notify_IncludeAll ? 1 : 0);
  marked_ = -1;
  cmbFilterType->setCurrentIndex(0);
  UpdateEnabled();
}

// One call to EnableDirect is enough here because the group nests layouts and no panels. btnDel is
// set last, as the call has just opened it.
void TfmFilterStr::UpdateEnabled() {
  const bool on = chkUseFilter->isChecked();
  EnableDirect(grpFilterStr, on);
  grpFilterStr->setEnabled(on);
  btnDel->setEnabled(on && !lvFilterStr->selectedItems().isEmpty());
}

void TfmFilterStr::ItemDoubleClick(QTreeWidgetItem* item) {
  const TKorvCalmeFilterStr* e = Entry(item);
  if (!e) return;
  edtFilterStr->setText(Q(e->Text));
  // The list offers two types: the others leave none chosen.
  cmbFilterType->setCurrentIndex(e->Type == 1 ? 1 : (e->Type >= 2 && e->Type <= 5) ? -1 : 0);
  marked_ = lvFilterStr->indexOfTopLevelItem(item);
}

// Only blank text is refused. The check trims a copy, and btnAddClick stores the text with its
// blanks.
bool TfmFilterStr::CheckEntry() {
  if (korv::mondlg::TrimBlanks(edtFilterStr->text()).isEmpty()) {
    edtFilterStr->setFocus();
    ShowWarningMessage(U("文字列を指定してください"));
    return false;
  }
  return true;
}

void TfmFilterStr::btnAddClick() {
  if (!CheckEntry()) return;
  QTreeWidgetItem* item = nullptr;
  const QList<QTreeWidgetItem*> sel = lvFilterStr->selectedItems();
  // As in the exclusion dialog, a marked row is replaced only while it is the sole selection.
  if (marked_ >= 0 && sel.size() == 1 && lvFilterStr->indexOfTopLevelItem(sel.front()) == marked_) item = sel.front();
  TKorvCalmeFilterStr* e = Entry(item);
  if (!e) {
    // Read before marked_ is reset. With no mark, the new row becomes the only selected one; if a
    // mark existed but the selection had moved, the user's selection stays.
    const bool wasMarked = marked_ >= 0;
    e = own_.Add(std::make_unique<TKorvCalmeFilterStr>());
    item = new QTreeWidgetItem(lvFilterStr);
    item->setData(0, kEntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(e)));
    if (!wasMarked) {
      lvFilterStr->clearSelection();
      item->setSelected(true);
    }
  }
  e->Text = edtFilterStr->text().toStdString();
  // currentIndex() is -1 when no type is chosen, as after a double click on an entry of type 3.
  // That is stored as 0.
  e->Type = std::max(0, cmbFilterType->currentIndex());
  // Caption() is built from the entry, so Text and Type have to be set first.
  item->setText(0, Q(e->Caption()));
  edtFilterStr->clear();
  marked_ = -1;
}

void TfmFilterStr::btnDelClick() {
  if (lvFilterStr->selectedItems().isEmpty()) return;
  RemoveSelected(lvFilterStr, own_);
  // Row numbers may have changed, so a mark from before the delete no longer holds.
  marked_ = -1;
  btnDel->setEnabled(false);
}

bool TfmFilterStr::CheckInput() {
  if (chkUseFilter->isChecked() && lvFilterStr->topLevelItemCount() == 0) {
    edtFilterStr->setFocus();
    ShowWarningMessage(U("ﾌｨﾙﾀ文字列を指定してください"));
    return false;
  }
  return true;
}

void TfmFilterStr::btnOKClick() {
  if (!CheckInput()) return;
  // As with the exclusions, the strings are handed back even when the box is unticked, and only
  // the flag records that they are not in use.
  list_.MsgIdSpecify = chkUseFilter->isChecked();
  HandOver(lvFilterStr, own_, list_);
  list_.Notify_IncludeAll = cmbSpecifyType->currentIndex() == 1;
  accept();
}
