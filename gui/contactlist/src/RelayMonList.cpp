// The contact-input list window, its copy dialog and the common settings
// dialog.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "korv/contactlist/RelayMonList.h"
#include "RelayMonDat.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/qtext.h"
#include "korv/sync.h"
#include "korvdat.h"

using korv::mondlg::Q;

namespace {

// Lets the operator view, sort, delete and copy contact-input entries and edit the settings they
// share. TfmRelayMon owns the TKorvRelayMonList, which FormCreate must have made before the first
// show loads it. The rows keep raw pointers to the list's entries, so a reload has to be followed
// by refilling the views, as RefreshList does. The copy dialog works on a list of its own, loaded
// anew at each OK, while the settings dialog writes straight into the window's list. Adding and
// changing entries is left to the separate program contactset.
constexpr int kEntryRole = Qt::UserRole + 1;
constexpr int kOrderRole = Qt::UserRole + 2;

QString U(const char* s) { return QString::fromUtf8(s); }

// A printf-style format: the arguments must match it in type and number. Text goes in as UTF-8
// bytes for %s, so a caller keeps the QByteArray alive until the call returns.
template <typename... A>
QString Fmt(const char* format, A... args) {
  return QString::asprintf(format, args...);
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  // Push buttons in a QDialog are auto-default, so the focused one would take the Enter key.
  // Switched off, Enter stays with the button marked as default.
  b->setAutoDefault(false);
  return b;
}

QRadioButton* NewRadio(QWidget* parent, const char* name, const char* text) {
  auto* r = new QRadioButton(U(text), parent);
  r->setObjectName(name);
  return r;
}

// Each column is a title and a width. Their order must match the texts FillListViews puts into a
// row, and SortList receives the same column numbers.
QTreeWidget* NewView(QWidget* parent, const char* name, const std::vector<std::pair<const char*, int>>& columns) {
  auto* v = new QTreeWidget(parent);
  v->setObjectName(name);
  v->setRootIsDecorated(false);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setSelectionMode(QAbstractItemView::SingleSelection);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Makes the view emit customContextMenuRequested, which the window's constructor connects to the
  // popup menu.
  v->setContextMenuPolicy(Qt::CustomContextMenu);
  QStringList labels;
  for (const auto& c : columns) labels << U(c.first);
  v->setHeaderLabels(labels);
  v->header()->setSectionsClickable(true);
  for (size_t i = 0; i < columns.size(); ++i) v->setColumnWidth(static_cast<int>(i), columns[i].second);
  return v;
}

QString UseText(bool use) { return U(use ? "使用する" : "使用しない"); }

}  // namespace

// ---------------------------------------------------------------------------
// The list window

TfmRelayMon::TfmRelayMon() {
  setObjectName("fmRelayMon");
  setWindowTitle(U(kContactListTitle));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* root = new QVBoxLayout(this);
  auto* group = new QGroupBox(U("接点入力ユニット一覧(&M):"), this);
  auto* box = new QVBoxLayout(group);
  SheetConnect = new QTabWidget(group);
  SheetConnect->setObjectName("SheetConnect");
  lvHost_Conv = NewView(SheetConnect, "lvHost_Conv",
                        {{"ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ", 100}, {"ポート番号", 80}, {"セレクタ使用", 80}, {"使用ﾁｬﾝﾈﾙ", 80}, {"説明", 150}});
  lvHost_232C =
      NewView(SheetConnect, "lvHost_232C", {{"COMﾎﾟｰﾄ名", 85}, {"セレクタ使用", 80}, {"使用ﾁｬﾝﾈﾙ", 80}, {"説明", 150}});
  // The order of the tabs is a rule for the rest of the window: index 0 is the network view, index
  // 1 the serial one. ActiveView, btnPropClick, btnAddClick and OnCopyItem depend on it.
  SheetConnect->addTab(lvHost_Conv, U("ネットワーク接続"));
  SheetConnect->addTab(lvHost_232C, U("RS232C接続"));
  SheetConnect->setMinimumSize(520, 240);
  box->addWidget(SheetConnect);
  auto* row = new QHBoxLayout;
  btnProp = NewButton(group, "btnProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)...");
  btnAdd = NewButton(group, "btnAdd", "追加(&A)...");
  btnDel = NewButton(group, "btnDel", "削除(&D)...");
  row->addStretch();
  for (QPushButton* b : {btnProp, btnAdd, btnDel}) row->addWidget(b);
  box->addLayout(row);
  root->addWidget(group);
  auto* bottom = new QHBoxLayout;
  btnEnv = NewButton(this, "btnEnv", "設定(&S)");
  btnHelp = NewButton(this, "btnHelp", "ヘルプ(&H)");
  btnHelp->hide();
  btnOK = NewButton(this, "btnOK", "閉じる");
  btnOK->setDefault(true);
  bottom->addWidget(btnEnv);
  bottom->addStretch();
  bottom->addWidget(btnHelp);
  bottom->addWidget(btnOK);
  root->addLayout(bottom);
  // Taken once the widgets are in their layouts; the hidden help button takes no room in it.
  setFixedSize(sizeHint());

  pmnuRlMon = new QMenu(this);
  pmnuRlMon->setObjectName("pmnuRlMon");
  pmnuRlMonProp = pmnuRlMon->addAction(U("ﾌﾟﾛﾊﾟﾃｨ(&P)"));
  pmnuRlMonCopy = pmnuRlMon->addAction(U("ｺﾋﾟｰ(&C)"));
  pmnuRlMonDelete = pmnuRlMon->addAction(U("削除(&D)"));
  pmnuRlMon->addSeparator();
  pmnuRlMonAdd = pmnuRlMon->addAction(U("追加(&A)"));
  // Runs before each opening of the menu, so the actions fit the selection of that moment.
  connect(pmnuRlMon, &QMenu::aboutToShow, this, [this] { OnPopup(); });

  connect(btnProp, &QPushButton::clicked, this, [this] { btnPropClick(); });
  connect(pmnuRlMonProp, &QAction::triggered, this, [this] { btnPropClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(pmnuRlMonAdd, &QAction::triggered, this, [this] { btnAddClick(); });
  connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
  connect(pmnuRlMonDelete, &QAction::triggered, this, [this] { btnDelClick(); });
  connect(pmnuRlMonCopy, &QAction::triggered, this, [this] { OnCopyItem(); });
  connect(btnEnv, &QPushButton::clicked, this, [this] { btnEnvClick(); });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::reject);
  // Connected only now, because adding the first tab already emits currentChanged, and PageChange
  // would then use buttons that did not exist yet.
  connect(SheetConnect, &QTabWidget::currentChanged, this, [this] { PageChange(); });
  int index = 0;
  // The lambda below copies index, so lvHost_Conv sorts as view 0 and lvHost_232C as view 1, the
  // numbers SortList uses for its two-element arrays.
  for (QTreeWidget* v : {lvHost_Conv, lvHost_232C}) {
    connect(v, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropClick(); });
    connect(v, &QTreeWidget::itemSelectionChanged, this, [this] { lvHostChange(); });
    // The position of a scrolling view's menu request is relative to its viewport, hence the
    // mapping from there and not from the view.
    connect(v, &QWidget::customContextMenuRequested, this,
            [this, v](const QPoint& p) { pmnuRlMon->popup(v->viewport()->mapToGlobal(p)); });
    connect(v->header(), &QHeaderView::sectionClicked, this, [this, index](int column) { SortList(index, column); });
    ++index;
  }
}

TfmRelayMon::~TfmRelayMon() = default;

// The registration data is loaded and then dropped; only its success counts here. If it throws,
// list_ stays null and RefreshList returns false without loading.
bool TfmRelayMon::FormCreate() {
  try {
    TKorvRegDat reg;
    reg.Load();
    list_ = std::make_unique<TKorvRelayMonList>(KorvInputChkDir());
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return false;
  }
  return true;
}

// Show events can come more than once. The first one alone centres the window and loads the data,
// so showing it again neither moves it nor reloads the list.
void TfmRelayMon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  // A true result also means that list_ is not null, which the next line needs.
  if (!RefreshList()) return;
  list_->LoadSettings();
}

bool TfmRelayMon::RefreshList() {
  if (!list_) return false;
  TKorvWaitCursor wait;
  try {
    list_->Load();
  } catch (const std::exception& e) {
    // The rows point to entries that can no longer be relied on after a failed load, so they go
    // before the message is shown.
    lvHost_Conv->clear();
    lvHost_232C->clear();
    ShowErrorMessage(Q(e.what()));
    emit fatal();
    return false;
  }
  FillListViews();
  return true;
}

// Rebuilds both views from the list in its order. It reads list_ unchecked, so it may be called
// only once FormCreate has succeeded.
void TfmRelayMon::FillListViews() {
  lvHost_Conv->setUpdatesEnabled(false);
  lvHost_232C->setUpdatesEnabled(false);
  lvHost_Conv->clear();
  lvHost_232C->clear();
  for (int i = 0; i < list_->Count(); ++i) {
    TKorvRelayMon* e = list_->Get(i);
    // Blank when no selector is used, whatever number Channel holds.
    const QString channel = e->UseChannel ? QString::number(e->Channel) : QString();
    QTreeWidgetItem* item;
    // A type other than 1 lands in the serial view, including the type 0 of an entry missing from
    // the register. EntryRecordId draws the same line.
    if (e->UnitType == 1) {
      item = new QTreeWidgetItem(lvHost_Conv, {Q(e->IPAddress), Q(e->Port), UseText(e->UseChannel), channel, Q(e->Comment)});
    } else {
      item = new QTreeWidgetItem(lvHost_232C,
                                 {QStringLiteral("COM%1").arg(e->ComNo), UseText(e->UseChannel), channel, Q(e->Comment)});
    }
    // The pointer travels as a number in column 0 and Selected turns it back. The row does not own
    // the entry, so the pointer holds only until the list is loaded again.
    item->setData(0, kEntryRole, QVariant::fromValue(static_cast<qulonglong>(reinterpret_cast<uintptr_t>(e))));
    item->setData(0, kOrderRole, i);
  }
  lvHost_Conv->setUpdatesEnabled(true);
  lvHost_232C->setUpdatesEnabled(true);
  if (list_->Count() == 0) {
    btnProp->setEnabled(false);
    btnDel->setEnabled(false);
    btnAdd->setEnabled(true);
  } else {
    // Rows that were selected are gone: so is what the buttons acted on.
    lvHostChange();
  }
}

QTreeWidget* TfmRelayMon::ActiveView() const {
  return SheetConnect->currentIndex() == 0 ? lvHost_Conv : lvHost_232C;
}

// Looks only at the tab in front: a row selected in the other view does not count. The views allow
// a single selection, so the first row is the one; without a selection the result is null.
TKorvRelayMon* TfmRelayMon::Selected() const {
  const QList<QTreeWidgetItem*> rows = ActiveView()->selectedItems();
  if (rows.isEmpty()) return nullptr;
  return reinterpret_cast<TKorvRelayMon*>(static_cast<uintptr_t>(rows.front()->data(0, kEntryRole).toULongLong()));
}

// Builds the id from the same three values btnPropClick hands to contactset. A network entry on
// channel 3 gives its file key with 1 and 3; a serial entry without a selector gives its key with
// 2 and 0, even if Channel holds another number.
std::string TfmRelayMon::EntryRecordId(const TKorvRelayMon& e) {
  // The type contactset is started with: an entry missing from the register
  // (type 0) opens as a serial one, and its editor locks it under 2.
  return RelayMonRecordId(e.FileKey, e.UnitType == 1 ? 1 : 2, e.UseChannel ? e.Channel : 0);
}

// This name serves twice: as the mutex that shows an editor is open, and as the receiver
// btnPropClick sends its message to. It must stay equal to the one contactset uses.
std::string TfmRelayMon::EntryLockName(const TKorvRelayMon& e) {
  return std::string(kRelayMonRecord.LockPrefix) + EntryRecordId(e);
}

void TfmRelayMon::lvHostChange() {
  const bool selected = Selected() != nullptr;
  btnProp->setEnabled(selected);
  btnDel->setEnabled(selected);
  btnAdd->setEnabled(true);
}

// Each view keeps its own selection, so a change of tab can change whether there is an entry to
// act on.
void TfmRelayMon::PageChange() {
  const bool selected = Selected() != nullptr;
  btnProp->setEnabled(selected);
  btnDel->setEnabled(selected);
}

// The menu also opens with no row selected; then only adding is left enabled.
void TfmRelayMon::OnPopup() {
  const bool selected = Selected() != nullptr;
  pmnuRlMonProp->setEnabled(selected);
  pmnuRlMonCopy->setEnabled(selected);
  pmnuRlMonDelete->setEnabled(selected);
  pmnuRlMonAdd->setEnabled(true);
}

bool TfmRelayMon::StartSettingsProgram(const std::vector<std::string>& args) {
  // An argument vector: the file key and the address never pass a shell.
  if (RunGroupEditor("contactset", args)) return true;
  ShowWarningMessage(U("プログラムの起動に失敗しました"));
  return false;
}

// An entry already open in an editor gets a message to that editor instead of a second one.
// Otherwise contactset starts with type, channel and file key: a serial entry without a selector
// gives "2", "0" and its key.
void TfmRelayMon::btnPropClick() {
  TKorvRelayMon* e = Selected();
  if (!e) return;
  const std::string lockName = EntryLockName(*e);
  // Only a probe: contactset takes the lock itself.
  if (korv::NamedMutex::Exists(lockName)) {
    TKorvCliIpc::Send(lockName, 0, 0, 2000);
    return;
  }
  // Taken from the tab, which agrees with the entry because FillListViews placed it by the same
  // test on UnitType.
  const int type = SheetConnect->currentIndex() == 0 ? 1 : 2;
  StartSettingsProgram({std::to_string(type), std::to_string(e->UseChannel ? e->Channel : 0), e->FileKey});
}

// Passes the type alone, as a new entry has neither channel nor file key yet.
void TfmRelayMon::btnAddClick() { StartSettingsProgram({SheetConnect->currentIndex() == 0 ? "1" : "2"}); }

// Runs in a fixed order: refuse if the entry is in use, ask, delete, reload. Each refusal or
// thrown error returns before the reload and so leaves the views as they were.
void TfmRelayMon::btnDelClick() {
  TKorvRelayMon* e = Selected();
  if (!e) return;
  const bool network = e->UnitType == 1;
  // Asked before the confirmation; the deletion claims the entry itself.
  if (TKorvStoreTurn::InUse(kRelayMonRecord, EntryRecordId(*e))) {
    // A serial entry has no address: it is named by its port.
    const QString name = network ? Q(e->IPAddress) : QStringLiteral("COM%1").arg(e->ComNo);
    ShowWarningMessage(U("%1は編集中のため，削除することができません").arg(name));
    return;
  }
  QString question;
  // Holds the bytes that the %s arguments below point to.
  const QByteArray address = e->IPAddress.c_str();
  if (network && e->UseChannel)
    question = Fmt("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ%s,ﾁｬﾝﾈﾙ%d接続のリレー情報を削除します。よろしいですか？", address.constData(), e->Channel);
  else if (network)
    question = Fmt("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ%s接続のリレー情報を削除します。よろしいですか？", address.constData());
  else if (e->UseChannel)
    question = Fmt("COM%d,ﾁｬﾝﾈﾙ%d接続のリレー情報を削除します。よろしいですか？", e->ComNo, e->Channel);
  else
    question = Fmt("COM%d接続のリレー情報を削除します。よろしいですか？", e->ComNo);
  if (!ShowConfirmMessage(question, false)) return;
  try {
    // Messages passed to the callback are shown without ending the deletion here; only an
    // exception skips the reload.
    list_->Delete(*e, [](const std::string& m) { ShowErrorMessage(Q(m)); });
  } catch (const std::exception& ex) {
    ShowErrorMessage(Q(ex.what()));
    return;
  }
  // The rows and the pointer e belong to the list as it was before the deletion, so they are not
  // used beyond this point.
  RefreshList();
}

void TfmRelayMon::OnCopyItem() {
  TKorvRelayMon* e = Selected();
  if (!e) return;
  // The dialog keeps a reference to the entry, not a copy, so list_ must not be reloaded while it
  // is open.
  TfmCopyRlMon dlg(this, *e, list_->Folder);
  const int result = dlg.exec();
  // Asked before the result, because the dialog rejects itself in this case and would otherwise
  // look cancelled.
  if (dlg.Fatal()) {
    emit fatal();
    return;
  }
  if (result != QDialog::Accepted) return;
  if (!RefreshList()) return;
  // Brings the tab with the new entry to the front, which may differ from the source's: type 1 is
  // tab 0, type 2 is tab 1.
  SheetConnect->setCurrentIndex(dlg.ResultType() == 1 ? 0 : 1);
}

void TfmRelayMon::btnEnvClick() {
  // The dialog changes this window's own list object, so saved settings are there without a
  // reload.
  TfmRlMonEnv dlg(this, list_.get());
  dlg.exec();
}

// A click on another column sorts it ascending; a click on the same column turns the direction.
// Each view remembers its own state. Column 0 counts as ascending from the start, so its first
// click sorts descending, while a first click on column 2 sorts ascending.
void TfmRelayMon::SortList(int view, int column) {
  TKorvWaitCursor wait;
  if (column != sortColumn_[view]) {
    sortColumn_[view] = column;
    sortAscending_[view] = true;
  } else {
    sortAscending_[view] = !sortAscending_[view];
  }
  QTreeWidget* v = view == 0 ? lvHost_Conv : lvHost_232C;
  v->setUpdatesEnabled(false);
  // Rows taken out of the tree are no longer owned by it. They must all go back through
  // addTopLevelItems below, or they would leak; their entry pointers move with them.
  QList<QTreeWidgetItem*> rows;
  while (v->topLevelItemCount() > 0) rows << v->takeTopLevelItem(0);
  const bool ascending = sortAscending_[view];
  // Descending order uses the reversed comparison instead of a reversed result, so rows with equal
  // text keep their relative order in both directions. Equal texts must compare false, as
  // std::stable_sort requires.
  std::stable_sort(rows.begin(), rows.end(), [column, ascending](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    // Numbers are compared as text: COM10 comes before COM2, and port 443 before port 80.
    const int c = QString::localeAwareCompare(a->text(column), b->text(column));
    return ascending ? c < 0 : c > 0;
  });
  v->addTopLevelItems(rows);
  v->setUpdatesEnabled(true);
}

// ---------------------------------------------------------------------------
// The copy dialog

TfmCopyRlMon::TfmCopyRlMon(QWidget* owner, const TKorvRelayMon& source, std::string folder)
    : QDialog(owner), source_(source), folder_(std::move(folder)) {
  setObjectName("fmCopyRlMon");
  setWindowTitle(U("リレー監視のコピー"));
  auto* root = new QVBoxLayout(this);
  auto* src = new QGroupBox(U("コピー元"), this);
  auto* sg = new QGridLayout(src);
  auto readOnly = [&](const char* name) {
    auto* e = new QLineEdit(src);
    e->setObjectName(name);
    SetEditWritable(e, false);
    return e;
  };
  edtType = readOnly("edtType");
  edtSource = readOnly("edtSource");
  edtChannel = readOnly("edtChannel");
  lbPlace = new QLabel(U("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ:"), src);
  sg->addWidget(new QLabel(U("接続形態"), src), 0, 0);
  sg->addWidget(edtType, 0, 1);
  sg->addWidget(lbPlace, 1, 0);
  sg->addWidget(edtSource, 1, 1);
  sg->addWidget(new QLabel(U("セレクタ装置"), src), 2, 0);
  sg->addWidget(edtChannel, 2, 1);
  root->addWidget(src);

  auto* dst = new QGroupBox(U("コピー先(&D)"), this);
  auto* dg = new QGridLayout(dst);
  auto* kind = new QGroupBox(U("接続形態"), dst);
  auto* kl = new QHBoxLayout(kind);
  optConv = NewRadio(kind, "optConv", "ﾈｯﾄﾜｰｸ接続");
  opt232C = NewRadio(kind, "opt232C", "RS232C接続");
  optConv->setChecked(true);
  kl->addWidget(optConv);
  kl->addWidget(opt232C);
  dg->addWidget(kind, 0, 0, 1, 2);
  lbDest = new QLabel(U("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ"), dst);
  edtDest = new QLineEdit(dst);
  edtDest->setObjectName("edtDest");
  dg->addWidget(lbDest, 1, 0);
  dg->addWidget(edtDest, 1, 1);
  lbComName = new QLabel(U("COMﾎﾟｰﾄ名"), dst);
  cmbCom = new QComboBox(dst);
  cmbCom->setObjectName("cmbCom");
  static const char* kDigits[] = {"１", "２", "３", "４", "５", "６", "７", "８", "９"};
  // Writes a number in full-width digits, one character at a time: 12 becomes １２. Zero is handled
  // apart because kDigits starts at one.
  auto wide = [](int n) {
    QString s;
    for (char c : std::to_string(n)) s += c == '0' ? U("０") : U(kDigits[c - '1']);
    return s;
  };
  // Item 0 is COM1, so the port number is the current index plus 1. The channel box below follows
  // the same rule.
  for (int i = 1; i <= 16; ++i) cmbCom->addItem(U("COM") + wide(i));
  // Nothing is chosen at first; ValidateDestination refuses a negative index when the port is
  // needed.
  cmbCom->setCurrentIndex(-1);
  dg->addWidget(lbComName, 2, 0);
  dg->addWidget(cmbCom, 2, 1);
  auto* sel = new QGroupBox(U("セレクタ装置"), dst);
  auto* selLayout = new QHBoxLayout(sel);
  optUseChannel = NewRadio(sel, "optUseChannel", "使用する");
  optNoUseChannel = NewRadio(sel, "optNoUseChannel", "使用しない");
  optNoUseChannel->setChecked(true);
  selLayout->addWidget(optUseChannel);
  selLayout->addWidget(optNoUseChannel);
  dg->addWidget(sel, 3, 0, 1, 2);
  lbChannelNo = new QLabel(U("ﾁｬﾝﾈﾙ番号"), dst);
  cmbChannel = new QComboBox(dst);
  cmbChannel->setObjectName("cmbChannel");
  for (int i = 1; i <= 8; ++i) cmbChannel->addItem(U("ﾁｬﾝﾈﾙ") + wide(i));
  cmbChannel->setCurrentIndex(-1);
  dg->addWidget(lbChannelNo, 4, 0);
  dg->addWidget(cmbChannel, 4, 1);
  root->addWidget(dst);
  auto* buttons = new QHBoxLayout;
  btnOK = new QPushButton(U("OK"), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = NewButton(this, "btnCancel", "キャンセル");
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);
  // Matches the radio buttons checked above: a network destination without a selector.
  lbComName->setEnabled(false);
  cmbCom->setEnabled(false);
  lbChannelNo->setEnabled(false);
  cmbChannel->setEnabled(false);
  setFixedSize(sizeHint());
  // clicked reports the user's action and not setChecked, so showEvent has to call UpdateControls
  // itself after it has set a button.
  for (QRadioButton* r : {optConv, opt232C, optUseChannel, optNoUseChannel})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateControls(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmCopyRlMon::~TfmCopyRlMon() = default;

// Fills the source group from the entry and preselects the same kind of connection for the
// destination. The destination's address or port is left for the user to give.
void TfmCopyRlMon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
  if (source_.UnitType == 1) {
    edtType->setText(U("ﾈｯﾄﾜｰｸ接続"));
    lbPlace->setText(U("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ"));
    edtSource->setText(Q(source_.IPAddress));
  } else {
    edtType->setText(U("RS232C接続"));
    lbPlace->setText(U("COMﾎﾟｰﾄ名"));
    edtSource->setText(QStringLiteral("COM%1").arg(source_.ComNo));
  }
  edtChannel->setText(source_.UseChannel ? Fmt("チャンネル%dに接続", source_.Channel) : U("使用しない"));
  (source_.UnitType == 1 ? optConv : opt232C)->setChecked(true);
  UpdateControls();
}

// Disabled fields keep their contents, so a stale address or port can remain in them. The methods
// below therefore go by the radio buttons, never by which field is filled.
void TfmCopyRlMon::UpdateControls() {
  lbDest->setEnabled(optConv->isChecked());
  edtDest->setEnabled(optConv->isChecked());
  lbComName->setEnabled(opt232C->isChecked());
  cmbCom->setEnabled(opt232C->isChecked());
  lbChannelNo->setEnabled(optUseChannel->isChecked());
  cmbChannel->setEnabled(optUseChannel->isChecked());
}

// Checks the input first and then the list, so btnOKClick must have loaded work_ before. The rule
// it keeps: the entries of one unit either all use a selector or none does. With COM3 already set
// up with a selector, COM3 without one is refused, while another channel on COM3 passes.
bool TfmCopyRlMon::ValidateDestination() {
  const bool network = optConv->isChecked();
  const std::string address = edtDest->text().trimmed().toStdString();
  if (network) {
    if (address.empty() || !HasNoReservedChars(address)) {
      edtDest->setFocus();
      ShowWarningMessage(U("名称が不正です"));
      return false;
    }
  } else if (cmbCom->currentIndex() < 0) {
    ShowWarningMessage(U("COMポート名を指定して下さい"));
    return false;
  }
  const bool useChannel = optUseChannel->isChecked();
  if (useChannel && cmbChannel->currentIndex() < 0) {
    ShowWarningMessage(U("チャンネル番号を指定して下さい"));
    return false;
  }
  // 0 when no port is chosen, which can happen here only for a network destination, where the
  // number is not used.
  const int comNo = cmbCom->currentIndex() + 1;
  // Called for the entry it returns, not for a count: null means that the unit has no entry yet
  // and nothing can conflict.
  const TKorvRelayMon* first = network ? work_->CountByAddress(address, nullptr) : work_->CountByComPort(comNo, nullptr);
  // One entry is enough to decide, as long as the others on the unit keep to the same rule.
  if (first == nullptr || first->UseChannel == useChannel) return true;
  const QString unit = network ? Q(address) : QStringLiteral("COM%1").arg(comNo);
  ShowWarningMessage(unit + U(first->UseChannel ? "には既にセレクタを使用するユニットの設定があるので登録できません。"
                                                 : "には既にセレクタを使用しないユニットの設定があるので登録できません。"));
  return false;
}

// Two hurdles: the user must agree to overwrite, and then the entry must not be in use. The
// question names the destination as typed, the refusal names the entry found in the list.
bool TfmCopyRlMon::ConfirmOverwrite(const TKorvRelayMon& found) {
  const bool network = optConv->isChecked();
  const QByteArray address = edtDest->text().trimmed().toUtf8();
  const int comNo = cmbCom->currentIndex() + 1;
  QString question;
  if (found.UseChannel)
    question = network ? Fmt("%s ﾁｬﾝﾈﾙ%d接続のユニット情報はすでに存在します。\n上書きしてよろしいですか?",
                             address.constData(), found.Channel)
                       : Fmt("COM%d,ﾁｬﾝﾈﾙ%d接続のユニット情報はすでに存在します。\n上書きしてよろしいですか?", comNo,
                             found.Channel);
  else
    question = network ? Fmt("%s はすでに存在します。\n上書きしてよろしいですか?", address.constData())
                       : Fmt("COM%d接続のユニット情報はすでに存在します。\n上書きしてよろしいですか?", comNo);
  if (!ShowConfirmMessage(question, false)) return false;
  // Asked before the copy; its save claims the entry itself.
  if (!TKorvStoreTurn::InUse(kRelayMonRecord, TfmRelayMon::EntryRecordId(found))) return true;
  const QByteArray foundAddress = found.IPAddress.c_str();
  QString refusal;
  if (found.UnitType == 1 && found.UseChannel)
    refusal = Fmt("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ%s, ﾁｬﾝﾈﾙ%d接続のユニット情報は編集中のため,上書きできません", foundAddress.constData(),
                  found.Channel);
  else if (found.UnitType == 1)
    refusal = Fmt("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ%s接続のユニット情報は編集中のため，上書きできません", foundAddress.constData());
  else if (found.UseChannel)
    refusal = Fmt("COM%d, ﾁｬﾝﾈﾙ%d接続のユニット情報は編集中のため,上書きできません", found.ComNo, found.Channel);
  else
    refusal = Fmt("COM%d接続のユニット情報は編集中のため,上書きできません", found.ComNo);
  ShowWarningMessage(refusal);
  return false;
}

// Loads the list, checks the destination, asks about an existing entry and copies. A failed check
// or a declined question returns with the dialog still open, so the user can correct the input and
// press OK again.
void TfmCopyRlMon::btnOKClick() {
  // A fresh list at each OK, since the entries may have changed while the dialog was open.
  // Pointers into the previous one end here.
  work_ = std::make_unique<TKorvRelayMonList>(folder_);
  try {
    work_->Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    // Set together with the rejection, so that OnCopyItem can tell an unreadable list from a
    // cancelled copy.
    fatal_ = true;
    reject();
    return;
  }
  if (!ValidateDestination()) return;
  const bool network = optConv->isChecked();
  const bool useChannel = optUseChannel->isChecked();
  // 0 when no channel is chosen, which passes validation only when no selector is used.
  const int channel = cmbChannel->currentIndex() + 1;
  const std::string address = edtDest->text().trimmed().toStdString();
  const int comNo = cmbCom->currentIndex() + 1;
  // The same unit and the same channel use: this entry would be replaced. An entry on another
  // channel of the unit is not an exact match.
  const TKorvRelayMon* exact = network ? work_->FindByAddress(address, useChannel, channel)
                                       : work_->FindByComPort(comNo, useChannel, channel);
  if (exact != nullptr && !ConfirmOverwrite(*exact)) return;
  // Without a selector the channel is stored as 0, even if the disabled box still shows one.
  TKorvRelayMon dest(useChannel, useChannel ? channel : 0);
  if (network) {
    dest.IPAddress = address;
    dest.UnitType = 1;
  } else {
    dest.ComNo = comNo;
    dest.UnitType = 2;
  }
  // Decides the file name in three steps. An exact match keeps its own. Otherwise another entry of
  // the unit lends its name: copying to COM3 channel 2 when only channel 1 exists takes the name
  // of the channel 1 entry. A unit with no entry leaves FileName as the constructor set it.
  if (exact != nullptr) {
    dest.FileName = exact->FileName;
  } else if (const TKorvRelayMon* unit =
                 network ? work_->CountByAddress(address, nullptr) : work_->CountByComPort(comNo, nullptr)) {
    dest.FileName = unit->FileName;
  }
  try {
    // The last argument tells whether an existing entry is overwritten. An error is shown and the
    // dialog still accepts, so OnCopyItem reloads the list either way.
    work_->CopyDefinition(source_, dest, exact != nullptr);
  } catch (const std::exception& e) {
    ShowWarningMessage(Q(e.what()));
  }
  resultType_ = network ? 1 : 2;
  accept();
}

// ---------------------------------------------------------------------------
// The common settings dialog

TfmRlMonEnv::TfmRlMonEnv(QWidget* owner, TKorvRelayMonList* list) : QDialog(owner), list_(list) {
  // The common settings' edit lock while the dialog is open; they are read
  // again once it is held.
  editLock_ = std::make_unique<TKorvEditLock>(kRelayMonPropRecord, "");
  if (editLock_->Lock()) list_->LoadSettings();
  setObjectName("fmRlMonEnv");
  setWindowTitle(U("監視方法の設定"));
  auto* root = new QVBoxLayout(this);
  auto* mode = new QGroupBox(U("監視ﾓｰﾄﾞの設定(&M):"), this);
  auto* ml = new QGridLayout(mode);
  auto* net = new QGroupBox(U("ﾈｯﾄﾜｰｸ接続"), mode);
  auto* nl = new QVBoxLayout(net);
  // The names do not follow the labels: optServer is the polling mode, optClient event mode 1 and
  // optDemand event mode 2, stored as ConnectMode 1, 2 and 3.
  optServer = NewRadio(net, "optServer", "ﾎﾟｰﾘﾝｸﾞﾓｰﾄﾞ");
  optClient = NewRadio(net, "optClient", "ｲﾍﾞﾝﾄﾓｰﾄﾞ１");
  optDemand = NewRadio(net, "optDemand", "ｲﾍﾞﾝﾄﾓｰﾄﾞ２");
  for (QRadioButton* r : {optServer, optClient, optDemand}) nl->addWidget(r);
  // A parent of its own, because radio buttons exclude each other among siblings: the network and
  // the serial mode are each chosen separately.
  grpSerialMode = new QGroupBox(U("RS232C接続"), mode);
  auto* sl = new QVBoxLayout(grpSerialMode);
  optPolling = NewRadio(grpSerialMode, "optPolling", "ﾎﾟｰﾘﾝｸﾞﾓｰﾄﾞ");
  optEvent = NewRadio(grpSerialMode, "optEvent", "ｲﾍﾞﾝﾄﾓｰﾄﾞ");
  sl->addWidget(optPolling);
  sl->addWidget(optEvent);
  sl->addStretch();
  ml->addWidget(net, 0, 0);
  ml->addWidget(grpSerialMode, 0, 1);
  auto* il = new QHBoxLayout;
  udInterval = new QSpinBox(mode);
  udInterval->setObjectName("udInterval");
  il->addWidget(BuddyLabel(U("監視間隔(&I):"), udInterval, mode));
  // The range comes before the value, since a spin box clamps to it. For the same reason
  // LoadControls would show a stored interval of 0 as 1.
  udInterval->setRange(1, 32767);
  udInterval->setWrapping(false);
  udInterval->setValue(1);
  il->addWidget(udInterval);
  il->addWidget(new QLabel(U("秒"), mode));
  il->addSpacing(12);
  edtPortNo = new QLineEdit(mode);
  edtPortNo->setObjectName("edtPortNo");
  il->addWidget(BuddyLabel(U("ﾎﾟｰﾄ番号(&P):"), edtPortNo, mode));
  il->addWidget(edtPortNo);
  ml->addLayout(il, 1, 0, 1, 2);
  root->addWidget(mode);
  // Makes a group of two radio buttons, stores them in the members passed by reference and checks
  // the first. The group joins the layout at once, so the order of the calls is the order on
  // screen.
  auto pair = [&](const char* title, QRadioButton*& a, const char* an, const char* at, QRadioButton*& b,
                  const char* bn, const char* bt) {
    auto* g = new QGroupBox(U(title), this);
    auto* l = new QHBoxLayout(g);
    a = NewRadio(g, an, at);
    b = NewRadio(g, bn, bt);
    a->setChecked(true);
    l->addWidget(a);
    l->addWidget(b);
    root->addWidget(g);
    return g;
  };
  pair("ｺﾏﾝﾄﾞの実行方法", optExeSerial, "optExeSerial", "順次実行", optExeParallel, "optExeParallel", "並行実行");
  grpConv = pair("標準のｺﾝﾊﾞｰﾀ種別", optConvIT, "optConvIT", "VantoraIT社製", optConvPHNS, "optConvPHNS", "ﾊﾟﾄﾗｲﾄ社製");
  auto* input = pair("標準の入力ﾕﾆｯﾄ種別", optInputData6, "optInputData6", "ﾃﾞｰﾀｼｯｸｽ社製", optInputSysmex,
                     "optInputSysmex", "ｼｽﾒｯｸｽRA社製");
  input->setObjectName("grpInputType");
  auto* ul = new QHBoxLayout;
  ul->addWidget(new QLabel(U("入力ﾕﾆｯﾄ稼動監視間隔:"), this));
  edtIValTime = new QLineEdit(U("1"), this);
  edtIValTime->setObjectName("edtIValTime");
  // Three digits are enough for 999, the largest value ValidateInput allows.
  edtIValTime->setMaxLength(3);
  ul->addWidget(edtIValTime);
  cbxIValUnit = new QComboBox(this);
  cbxIValUnit->setObjectName("cbxIValUnit");
  // The index is what is stored as MonIntervalUnit: 0 minutes, 1 hours, 2 days. ValidateInput
  // picks its maximum by the same numbers.
  cbxIValUnit->addItems({U("分毎"), U("時間毎"), U("日毎")});
  ul->addWidget(cbxIValUnit);
  root->addLayout(ul);
  auto* relay = new QGroupBox(U("ﾘﾚｰ接点(&R):"), this);
  auto* rl = new QHBoxLayout(relay);
  optRelay4 = NewRadio(relay, "optRelay4", "4接点");
  optRelay8 = NewRadio(relay, "optRelay8", "8接点");
  optRelay16 = NewRadio(relay, "optRelay16", "16接点");
  for (QRadioButton* r : {optRelay4, optRelay8, optRelay16}) rl->addWidget(r);
  // Hidden, yet the buttons must exist because LoadControls still sets them.
  relay->hide();
  root->addWidget(relay);
  auto* buttons = new QHBoxLayout;
  btnOK = new QPushButton(U("OK"), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = NewButton(this, "btnCancel", "キャンセル");
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);
  setFixedSize(sizeHint());
  // toggled also fires for setChecked, so changes made by LoadControls are followed too. It is
  // connected after the building, when the groups OnModeClick touches exist.
  for (QRadioButton* r : {optServer, optClient, optDemand, optPolling, optEvent, optInputData6, optInputSysmex})
    connect(r, &QRadioButton::toggled, this, [this] { OnModeClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmRlMonEnv::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
  LoadControls();
}

void TfmRlMonEnv::LoadControls() {
  if (!list_) return;
  udInterval->setValue(list_->IntervalTime);
  edtPortNo->setText(Q(list_->Port));
  // Two radio groups that belong together: set both, or (unknown) neither.
  for (QRadioButton* r : {optServer, optClient, optDemand, optPolling, optEvent}) {
    // Qt does not let the checked button of an exclusive group be unchecked, so exclusiveness is
    // lifted for the moment and then restored.
    r->setAutoExclusive(false);
    r->setChecked(false);
    r->setAutoExclusive(true);
  }
  // Each mode sets a matching pair; 2 and 3 share the serial event mode. An unknown mode leaves
  // both groups empty, and btnOKClick then keeps the stored number.
  switch (list_->ConnectMode) {
    case 1: optServer->setChecked(true), optPolling->setChecked(true); break;
    case 2: optClient->setChecked(true), optEvent->setChecked(true); break;
    case 3: optDemand->setChecked(true), optEvent->setChecked(true); break;
    default: break;
  }
  if (list_->MaxRelayNo == 4) optRelay4->setChecked(true);
  if (list_->MaxRelayNo == 8) optRelay8->setChecked(true);
  if (list_->MaxRelayNo == 16) optRelay16->setChecked(true);
  (list_->ExeParallel ? optExeParallel : optExeSerial)->setChecked(true);
  (list_->ConvType == 2 ? optConvPHNS : optConvIT)->setChecked(true);
  (list_->InputType == 1 ? optInputSysmex : optInputData6)->setChecked(true);
  edtIValTime->setText(QString::number(list_->MonIntervalTime));
  cbxIValUnit->setCurrentIndex(list_->MonIntervalUnit);
  // Needed although toggled is connected: if the input type was already the checked one, no signal
  // came.
  OnModeClick();
}

// The serial mode and the converter type can be chosen only with the optInputData6 type. Disabling
// leaves their check marks as they were, so they return unchanged when that type is chosen again.
void TfmRlMonEnv::OnModeClick() {
  const bool data6 = optInputData6->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(optPolling), static_cast<QWidget*>(optEvent),
                     static_cast<QWidget*>(optConvIT), static_cast<QWidget*>(optConvPHNS)})
    w->setEnabled(data6);
  grpSerialMode->setEnabled(data6);
  grpConv->setEnabled(data6);
}

// Accepts polling with polling and either network event mode with the serial event mode, the pairs
// LoadControls sets. A port number is required only for the network event modes. Nothing is
// written to the list here.
bool TfmRlMonEnv::ValidateInput() {
  const char* kTwoModes = "モード設定が不正です。\n%1と%2を同時指定することは出来ません";
  if ((optClient->isChecked() || optDemand->isChecked()) && edtPortNo->text().trimmed().isEmpty()) {
    edtPortNo->setFocus();
    ShowWarningMessage(U("ポート番号を指定して下さい"));
    return false;
  }
  if (optServer->isChecked() && optEvent->isChecked()) {
    ShowWarningMessage(U(kTwoModes).arg(U("ﾎﾟｰﾘﾝｸﾞﾓｰﾄﾞ"), U("ｲﾍﾞﾝﾄﾓｰﾄﾞ")));
    return false;
  }
  if ((optClient->isChecked() || optDemand->isChecked()) && optPolling->isChecked()) {
    ShowWarningMessage(U(kTwoModes).arg(U(optClient->isChecked() ? "ｲﾍﾞﾝﾄﾓｰﾄﾞ1" : "ｲﾍﾞﾝﾄﾓｰﾄﾞ2"), U("ﾎﾟｰﾘﾝｸﾞﾓｰﾄﾞ")));
    return false;
  }
  const int unit = cbxIValUnit->currentIndex();
  // Minutes go up to 999, days up to 31. Hours, and an empty unit box with index -1, take the last
  // branch with 24.
  const int maximum = unit == 0 ? 999 : unit == 2 ? 31 : 24;
  return CheckIntegerRange(edtIValTime, 1, maximum, "入力ユニット稼動監視間隔には %d - %dの値を指定して下さい");
}

// Writes the controls into the shared list and saves it. Nothing is touched until ValidateInput
// has passed, which also makes the conversion of the interval text to a number below reliable.
void TfmRlMonEnv::btnOKClick() {
  if (!ValidateInput()) return;
  list_->IntervalTime = udInterval->value();
  list_->Port = edtPortNo->text().toStdString();
  // With no network mode checked, none of the three branches runs and ConnectMode keeps its loaded
  // value.
  if (optServer->isChecked()) list_->ConnectMode = 1;
  else if (optClient->isChecked()) list_->ConnectMode = 2;
  else if (optDemand->isChecked()) list_->ConnectMode = 3;
  // Written as 16 whatever the hidden relay buttons show, so a loaded 4 or 8 becomes 16 on OK.
  list_->MaxRelayNo = 16;
  list_->ExeParallel = optExeParallel->isChecked();
  list_->ConvType = optConvPHNS->isChecked() ? 2 : 1;
  list_->InputType = optInputSysmex->isChecked() ? 1 : 0;
  list_->MonIntervalTime = edtIValTime->text().toInt();
  list_->MonIntervalUnit = cbxIValUnit->currentIndex();
  try {
    list_->SaveSettings();
  } catch (const std::exception& e) {
    // The values stay in the list; the dialog stays open.
    ShowErrorMessage(Q(e.what()));
    return;
  }
  accept();
}
