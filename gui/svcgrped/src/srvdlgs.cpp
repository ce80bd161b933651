// The service group editor's services, restart and missing-service dialogs.
#include "korv/svcgrped/srvdlgs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>

#include "drvinfolib.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/mondlg/srvrunstop.h"
#include "korvstrings.h"

using korv::mondlg::Q;

namespace {

// Implements the three dialogs of the group editor: one picks the watched services, one sets the
// restart and stop rules, and one asks what to do with services the system no longer has. Each
// editing dialog holds a reference to the caller's group and changes it in its OK handler, so
// leaving by Cancel keeps the group as it was. In the services dialog the rows carry raw pointers
// to entries: the upper list's entries belong to chosen_, the lower list's to system_. Whatever
// frees an entry must therefore also drop its row. OK first compares the chosen services with
// system_, may ask the missing-service question, and only then hands the entries over to the
// group.
QString U(const char* s) { return QString::fromUtf8(s); }

// Item data role under which a row keeps the address of its service entry as an integer. EntryOf
// reads it back, so both sides must use the same role and the same integer type.
constexpr int kEntryRole = Qt::UserRole + 1;
// Limits in seconds, shared by the tool tip and by the range checks of all four time fields, so
// the hint and the check cannot drift apart.
constexpr int kTimeMin = 0, kTimeMax = 600;

QTreeWidget* NewList(QWidget* parent, const char* name, const QStringList& heads, bool multi) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setHeaderLabels(heads);
  list->setRootIsDecorated(false);
  list->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSortingEnabled(false);
  return list;
}

// Only A to Z are changed and other bytes pass through, so UTF-8 sequences stay intact and the
// result does not depend on the locale.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Strips spaces at both ends only; tabs and full-width spaces stay. Text made up of nothing but
// spaces gives an empty string, which the early return handles because there is no first character
// to cut from.
std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

}  // namespace

// Rows compared by one column, locale-aware and respecting case.
void SortTreeRows(QTreeWidget* tree, int column, bool ascending) {
  // The items are taken out of the tree, sorted and put back, never recreated. Their addresses
  // stay the same, which matters because chosen_ uses them as keys and the rows carry entry
  // pointers in their data.
  QList<QTreeWidgetItem*> items;
  while (tree->topLevelItemCount() > 0) items << tree->takeTopLevelItem(0);
  // The sort is stable and both directions use a strict comparison, so rows with equal text keep
  // their previous order whether sorting up or down. Using "not less" for the descending case
  // would break the ordering rule std::stable_sort relies on.
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(column), b->text(column));
    return ascending ? c < 0 : c > 0;
  });
  tree->addTopLevelItems(items);
}

// Compares without regard to ASCII case and with an optional ".service" ending removed, so
// "Abc.Service" is compared as "abc". The length test is "more than 8", so a bare ".service" is
// not cut down to an empty name. The constant itself is not folded and has to be lower case
// without the ending.
bool IsOwnService(std::string_view name) {
  std::string n = LowerAscii(std::string(name));
  if (n.size() > 8 && n.compare(n.size() - 8, 8, ".service") == 0) n.resize(n.size() - 8);
  return n == kSrvMonOwnService;
}

// ---------------------------------------------------------------------------
// Missing services

TfmDelSrv::TfmDelSrv(const TKorvSrvmonMonSrvList& missing, std::string dataFile, QWidget* owner)
    : QDialog(owner), dataFile_(std::move(dataFile)) {
  setObjectName("fmDelSrv");
  setWindowTitle(KorvApplicationTitle());
  auto* root = new QVBoxLayout(this);
  lbMsg = new QLabel(U("現在システムに存在しないサービスが定義情報に含まれています。\n定義から削除しますか"), this);
  lbMsg->setObjectName("lbMsg");
  root->addWidget(lbMsg);
  auto* row = new QHBoxLayout;
  btnDelSave = new QPushButton(U("削除する"), this);
  btnDelSave->setObjectName("btnDelSave");
  btnNotDelSave = new QPushButton(U("削除しない"), this);
  btnNotDelSave->setObjectName("btnNotDelSave");
  btnCancel = new QPushButton(U("定義画面に戻る"), this);
  btnCancel->setObjectName("btnCancel");
  // Without auto-default, Enter in the dialog does not press whichever of these buttons happens to
  // have the focus; an answer takes a click or a deliberate key on the button.
  for (QPushButton* b : {btnDelSave, btnNotDelSave, btnCancel}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  root->addLayout(row);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  root->addWidget(line);
  btnDispDelSrv = new QPushButton(this);
  btnDispDelSrv->setObjectName("btnDispDelSrv");
  btnDispDelSrv->setAutoDefault(false);
  root->addWidget(btnDispDelSrv, 0, Qt::AlignLeft);
  lvDelSrv = NewList(this, "lvDelSrv", {U("ｻｰﾋﾞｽ名")}, false);
  lvDelSrv->setColumnWidth(0, 300);
  root->addWidget(lvDelSrv);
  // Only the captions are copied into the rows. The dialog keeps no pointer into the missing list,
  // and deleting entries is left to the caller, which acts on Choice.
  for (int i = 0; i < missing.Count(); ++i) {
    auto* item = new QTreeWidgetItem(lvDelSrv);
    item->setText(0, Q(missing.Get(i)->DisplayName));
  }
  // Choice is the real answer, not the dialog's result code: 0 deletes the missing services, 1
  // keeps them, 2 goes back to editing. Both 0 and 1 end with accept(), so a caller that looked
  // only at exec() could not tell them apart.
  connect(btnDelSave, &QPushButton::clicked, this, [this] {
    Choice = 0;
    accept();
  });
  connect(btnNotDelSave, &QPushButton::clicked, this, [this] {
    Choice = 1;
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    Choice = 2;
    reject();
  });
  connect(btnDispDelSrv, &QPushButton::clicked, this, [this] { ToggleDisplay(); });
  connect(lvDelSrv->header(), &QHeaderView::sectionClicked, this, [this] {
    TKorvWaitCursor wait;
    SortTreeRows(lvDelSrv, 0, ascending_);
    ascending_ = !ascending_;
  });
  // The open or closed state of the list comes from the common section of the data file and
  // defaults to open. A read error must not stop the question from being asked, so it is caught
  // here.
  try {
    TKorvMemIniFile ini(dataFile_);
    shown_ = ini.ReadBool(kSrvMonCmnSection, "DisplayDeletedServiceList", true);
  } catch (const std::exception&) {
    shown_ = true;  // unreadable: the list shows
  }
  ApplyDisplay();
  // The focus starts on the button that keeps the definitions, so a key pressed too early does not
  // delete anything.
  btnNotDelSave->setFocus();
}

// Sets the three things that depend on shown_ together: list visibility, button caption and window
// height. The height is fixed, so it has to change with the list or the window would keep the
// wrong size.
void TfmDelSrv::ApplyDisplay() {
  lvDelSrv->setVisible(shown_);
  btnDispDelSrv->setText(shown_ ? U("存在しないサービス一覧を閉じる") : U("存在しないサービス一覧を表示"));
  setFixedHeight(shown_ ? 360 : 170);
}

void TfmDelSrv::ToggleDisplay() {
  shown_ = !shown_;
  ApplyDisplay();
  // Written at once: the next dialog opens the same way, whatever is chosen.
  try {
    TKorvMemIniFile ini(dataFile_);
    ini.WriteBool(kSrvMonCmnSection, "DisplayDeletedServiceList", shown_);
  } catch (const std::exception& e) {
    // A failed write is only reported. The display has already switched, and the dialog remains
    // usable for its actual question.
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

// ---------------------------------------------------------------------------
// The services dialog

TfmEditSrv::TfmEditSrv(QWidget* owner, int kind, TKorvSrvmonGrp& group)
    : QDialog(owner), group_(group), kind_(kind) {
  setObjectName("fmEditSrv");
  setWindowTitle(U("監視するサービスの編集"));
  auto* root = new QVBoxLayout(this);
  auto* lbMonSrv = new QLabel(U("監視するｻｰﾋﾞｽ一覧(&P):"), this);
  root->addWidget(lbMonSrv);
  lvMonSrv = NewList(this, "lvMonSrv", {U("ｻｰﾋﾞｽ名")}, true);
  SetBuddy(lbMonSrv, lvMonSrv);
  lvMonSrv->setColumnWidth(0, 340);
  // Both lists send their key events through this dialog's eventFilter, which handles Ctrl+A for
  // them.
  lvMonSrv->installEventFilter(this);
  root->addWidget(lvMonSrv);
  chkMonAddSrv = new QCheckBox(U("追加ｻｰﾋﾞｽも監視する(&A)"), this);
  chkMonAddSrv->setObjectName("chkMonAddSrv");
  root->addWidget(chkMonAddSrv);
  auto* moves = new QHBoxLayout;
  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(U(text), this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  btnAddSrvAll = button("btnAddSrvAll", "全て監視対象にする");
  btnAddSrv = button("btnAddSrv", "↑");
  btnDelSrv = button("btnDelSrv", "↓");
  btnDelSrvAll = button("btnDelSrvAll", "全て監視対象から外す");
  for (QPushButton* b : {btnAddSrvAll, btnAddSrv, btnDelSrv, btnDelSrvAll}) moves->addWidget(b);
  root->addLayout(moves);
  auto* lbCurrentSrv = new QLabel(U("監視可能なｻｰﾋﾞｽ一覧(&L):"), this);
  root->addWidget(lbCurrentSrv);
  lvCurrentSrv = NewList(this, "lvCurrentSrv", {U("ｻｰﾋﾞｽ名"), U("状態")}, true);
  SetBuddy(lbCurrentSrv, lvCurrentSrv);
  lvCurrentSrv->setColumnWidth(0, 300);
  lvCurrentSrv->setColumnWidth(1, 75);
  lvCurrentSrv->installEventFilter(this);
  root->addWidget(lvCurrentSrv);
  auto* filter = new QGroupBox(U("フィルタ指定(&F)"), this);
  auto* fl = new QGridLayout(filter);
  optNoFilter = new QRadioButton(U("指定しない(&N)"), filter);
  optNoFilter->setObjectName("optNoFilter");
  optFilter = new QRadioButton(U("指定する(&Y)"), filter);
  optFilter->setObjectName("optFilter");
  pnlFilter = new QWidget(filter);
  pnlFilter->setObjectName("pnlFilter");
  auto* pl = new QHBoxLayout(pnlFilter);
  pl->setContentsMargins(0, 0, 0, 0);
  auto* lb = new QLabel(U("文字列(&S):"), pnlFilter);
  edtFilterStr = new QLineEdit(pnlFilter);
  edtFilterStr->setObjectName("edtFilterStr");
  SetBuddy(lb, edtFilterStr);
  cmbFilterKind = new QComboBox(pnlFilter);
  cmbFilterKind->setObjectName("cmbFilterKind");
  cmbFilterKind->addItems({U("を含む"), U("を含まない")});
  pl->addWidget(lb);
  pl->addWidget(edtFilterStr, 1);
  pl->addWidget(cmbFilterKind);
  // The update button sits beside pnlFilter and not inside it. optFilterClick disables the whole
  // panel when no filter is wanted, and the button must still work then to fetch the unfiltered
  // list.
  btnUpdate = button("btnUpdate", "一覧更新(&U)");
  fl->addWidget(optNoFilter, 0, 0);
  fl->addWidget(optFilter, 1, 0);
  fl->addWidget(pnlFilter, 1, 1);
  fl->addWidget(btnUpdate, 1, 2);
  root->addWidget(filter);
  root->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  // Set before the signals are connected, so no handler runs during construction. showEvent calls
  // optFilterClick itself to bring the controls into line.
  optNoFilter->setChecked(true);

  // Switching between the two options toggles both buttons, so optFilterClick runs twice per
  // change. It only derives enabled states from the current choice, so the second run changes
  // nothing.
  connect(optNoFilter, &QRadioButton::toggled, this, [this] { optFilterClick(); });
  connect(optFilter, &QRadioButton::toggled, this, [this] { optFilterClick(); });
  connect(edtFilterStr, &QLineEdit::textChanged, this, [this] { UpdateUpdateButton(); });
  connect(btnUpdate, &QPushButton::clicked, this, [this] { FillCurrentServices(); });
  connect(btnAddSrv, &QPushButton::clicked, this, [this] { btnAddSrvClick(); });
  // A double click uses the same path as the arrow button: the clicked row is selected by then,
  // and AddRows takes the selected rows.
  connect(lvCurrentSrv, &QTreeWidget::itemDoubleClicked, this, [this] { btnAddSrvClick(); });
  connect(btnAddSrvAll, &QPushButton::clicked, this, [this] { btnAddSrvAllClick(); });
  connect(btnDelSrv, &QPushButton::clicked, this, [this] { btnDelSrvClick(); });
  connect(lvMonSrv, &QTreeWidget::itemDoubleClicked, this, [this] { btnDelSrvClick(); });
  connect(btnDelSrvAll, &QPushButton::clicked, this, [this] { btnDelSrvAllClick(); });
  connect(lvCurrentSrv->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    curAscending_ = column == curColumn_ ? !curAscending_ : true;
    curColumn_ = column;
    SortCurrent();
  });
  connect(lvMonSrv->header(), &QHeaderView::sectionClicked, this, [this] {
    monAscending_ = !monAscending_;
    SortMonSrv();
  });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmEditSrv::~TfmEditSrv() = default;

void TfmEditSrv::SortMonSrv() { SortTreeRows(lvMonSrv, 0, monAscending_); }
void TfmEditSrv::SortCurrent() { SortTreeRows(lvCurrentSrv, curColumn_, curAscending_); }

// The pointer is valid only while its owner holds the entry: chosen_ for rows of lvMonSrv, system_
// for rows of lvCurrentSrv. It must not be kept across a refresh of the system list or a
// RemoveRow.
TKorvSrvmonMonSrv* TfmEditSrv::EntryOf(QTreeWidgetItem* item) const {
  return reinterpret_cast<TKorvSrvmonMonSrv*>(item->data(0, kEntryRole).value<quintptr>());
}

void TfmEditSrv::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The lists are filled on the first show only. Showing the dialog again after it was hidden
  // would otherwise reload them from the group and drop the choices made so far.
  if (shown_) return;
  shown_ = true;
  {
    TKorvWaitCursor wait;
    try {
      lvMonSrv->clear();
      lvCurrentSrv->clear();
      FillCurrentServices();
      for (int i = 0; i < group_.MonSrvs.Count(); ++i) {
        auto e = std::make_unique<TKorvSrvmonMonSrv>();
        // The dialog works on copies of the group's entries, so edits and the Exists marks set
        // during the check do not reach the group unless OK succeeds.
        e->Assign(*group_.MonSrvs.Get(i));
        auto* item = new QTreeWidgetItem(lvMonSrv);
        item->setText(0, Q(e->DisplayName));
        item->setData(0, kEntryRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(e.get())));
        // Moving the unique_ptr does not move the entry, so the address stored in the row just
        // before stays correct. From here on chosen_ owns the entry, with the row's address as
        // key.
        chosen_[item] = std::move(e);
      }
      SortMonSrv();
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
    }
  }
  chkMonAddSrv->setChecked(group_.MonAddSrv);
  cmbFilterKind->setCurrentIndex(0);
  optFilterClick();
  // The box for added services can be changed only for the kinds -1, 0 and 1. For other kinds it
  // still shows the stored value, and OK writes that same value back.
  chkMonAddSrv->setEnabled(kind_ == -1 || kind_ == 0 || kind_ == 1);
}

void TfmEditSrv::FillCurrentServices() {
  KorServiceDriverInfo* head = nullptr;
  errno = 0;
  // A return of 0 means failure. The function then leaves before touching anything, so the list
  // and system_ keep their previous contents and the rows still point at live entries.
  if (KorGetServiceDriverInfoList(&head, kSrvMonServiceMask) == 0) {
    ShowWarningMessage(U("サービス一覧の取得に失敗しました。\n原因: ") + Q(KorGetServiceDriverInfoError()) +
                       U("\n対処: systemd が動いていて、このユーザーから D-Bus で問い合わせられることを確かめてください。"));
    return;
  }
  lvCurrentSrv->setUpdatesEnabled(false);
  // The rows go before the entries they point to. The chosen services are separate copies, so a
  // refresh leaves the upper list and chosen_ alone.
  lvCurrentSrv->clear();
  system_.FreeAll();
  for (const KorServiceDriverInfo* p = head; p; p = p->next) {
    auto e = std::make_unique<TKorvSrvmonMonSrv>();
    e->ServiceName = p->lpServiceName ? p->lpServiceName : "";
    e->DisplayName = p->lpDisplayName ? p->lpDisplayName : "";
    // system_ takes ownership and the returned raw pointer is what the row stores. The entry is
    // added before the two tests below, so a service hidden by the filter still counts as existing
    // in CheckMissingServices.
    TKorvSrvmonMonSrv* entry = system_.Add(std::move(e));
    // Every service enters the system list; the view shows what passes.
    if (optFilter->isChecked() && !MatchesFilter(entry->DisplayName)) continue;
    if (IsOwnService(entry->ServiceName)) continue;
    auto* item = new QTreeWidgetItem(lvCurrentSrv);
    item->setText(0, Q(entry->DisplayName));
    // A start type of 4 is shown as disabled and takes precedence over the current run state.
    item->setText(1, p->dwStartType == 4 ? U("無効") : ServiceStateText(p->dwCurrentState));
    item->setData(0, kEntryRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(entry)));
  }
  // Names were copied into the entries above, so nothing refers to this chain any longer when it
  // is released.
  FreeServiceDriverInfoList(head);
  SortCurrent();
  lvCurrentSrv->setUpdatesEnabled(true);
}

// Splits the filter text at commas and accepts the caption if it contains at least one of the
// words, ignoring case. With "sql,web", the caption "MySQL Server" is compared as "mysql server",
// finds "sql" and matches. It is then shown under the first combo choice and hidden under the
// second, which reverses the result.
bool TfmEditSrv::MatchesFilter(const std::string& displayName) const {
  std::vector<std::string> words;
  SplitString(Trimmed(edtFilterStr->text().toStdString()), words, ",");
  const std::string name = Q(displayName).toLower().toStdString();
  bool match = false;
  for (const std::string& w : words) {
    const std::string lw = Q(w).toLower().toStdString();
    // Empty words, as from "sql,,web", are skipped. find() reports an empty string at position 0
    // of every name, so one stray comma would make every service match.
    if (!lw.empty() && name.find(lw) != std::string::npos) {
      match = true;
      break;
    }
  }
  return cmbFilterKind->currentIndex() == 1 ? !match : match;
}

void TfmEditSrv::optFilterClick() {
  SetControlsEnabled(pnlFilter, optFilter->isChecked());
  UpdateUpdateButton();
}

void TfmEditSrv::UpdateUpdateButton() {
  // A refresh needs either no filter or a text that is not blank, because a blank filter has no
  // words to compare.
  btnUpdate->setEnabled(optNoFilter->isChecked() || !edtFilterStr->text().trimmed().isEmpty());
}

void TfmEditSrv::RemoveRow(QTreeWidgetItem* item) {
  // takeTopLevelItem only detaches the row, so it has to be deleted here. Afterwards the address
  // serves just as the key that finds and frees the entry in chosen_; the item itself must not be
  // used again by the caller.
  delete lvMonSrv->takeTopLevelItem(lvMonSrv->indexOfTopLevelItem(item));
  chosen_.erase(item);
}

// Copies rows from the lower list to the upper one, either the selected ones or all that are
// listed. "All" means the rows shown, so services left out by the filter are not added. The lower
// list keeps its rows, which is why the same service can be added again.
void TfmEditSrv::AddRows(bool selectedOnly) {
  bool any = false;
  for (int i = 0; i < lvCurrentSrv->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvCurrentSrv->topLevelItem(i);
    if (selectedOnly && !row->isSelected()) continue;
    any = true;
    // A service already chosen under this caption is replaced, not doubled.
    for (int j = 0; j < lvMonSrv->topLevelItemCount(); ++j) {
      QTreeWidgetItem* same = lvMonSrv->topLevelItem(j);
      if (same->text(0).compare(row->text(0), Qt::CaseInsensitive) == 0) {
        RemoveRow(same);
        // The removal shifts the rows after j, so the loop has to end here. Adding "cups" when
        // "CUPS" is already chosen thus removes the old row and appends the new one.
        break;
      }
    }
    auto e = std::make_unique<TKorvSrvmonMonSrv>();
    // A copy, because a later refresh frees every entry in system_ while the chosen service has to
    // survive it.
    e->Assign(*EntryOf(row));
    auto* item = new QTreeWidgetItem(lvMonSrv);
    item->setText(0, row->text(0));
    item->setData(0, kEntryRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(e.get())));
    chosen_[item] = std::move(e);
  }
  if (any) SortMonSrv();
}

void TfmEditSrv::btnAddSrvClick() { AddRows(true); }
void TfmEditSrv::btnAddSrvAllClick() { AddRows(false); }

void TfmEditSrv::btnDelSrvClick() {
  // The selection is fetched as a separate list before the first row is deleted; walking the live
  // selection would change it underfoot.
  const QList<QTreeWidgetItem*> selected = lvMonSrv->selectedItems();
  if (selected.isEmpty()) return;
  for (QTreeWidgetItem* item : selected) RemoveRow(item);
  SortMonSrv();
}

void TfmEditSrv::btnDelSrvAllClick() {
  // Rows first, then the entries they point to.
  lvMonSrv->clear();
  chosen_.clear();
}

bool TfmEditSrv::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The test against the two lists comes before the cast, since the filter may only treat those
    // objects as trees. Returning true stops the key from reaching the list as ordinary input.
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier) &&
        (watched == lvMonSrv || watched == lvCurrentSrv)) {
      static_cast<QTreeWidget*>(watched)->selectAll();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Marks each chosen entry as existing or not and, if some are missing, asks what to do. False
// means the user wants to go on editing and OK must stop. The comparison uses the list fetched by
// the last successful FillCurrentServices, not a new query.
bool TfmEditSrv::CheckMissingServices() {
  SortMonSrvList(system_);
  TKorvSrvmonMonSrvList missing;
  for (int i = 0; i < lvMonSrv->topLevelItemCount(); ++i) {
    TKorvSrvmonMonSrv* e = EntryOf(lvMonSrv->topLevelItem(i));
    e->Exists = FindMonSrv(system_, e->ServiceName) != nullptr;
    if (!e->Exists) {
      auto copy = std::make_unique<TKorvSrvmonMonSrv>();
      // The question gets its own copies; the originals stay with chosen_ until the answer is
      // known.
      copy->Assign(*e);
      missing.Add(std::move(copy));
    }
  }
  if (missing.Count() == 0) return true;
  int choice = 2;
  if (AskMissing) {
    choice = AskMissing(missing);
  } else {
    TfmDelSrv dlg(missing, KorvJoinPath(group_.DataDir, kSrvMonFileName), this);
    dlg.exec();
    choice = dlg.Choice;
  }
  if (choice == 2) return false;
  // Runs from the last row to the first, because each removal shifts the rows behind it. With
  // answer 1 the entries stay with Exists false, so the editor window asks again when the group is
  // checked there.
  if (choice == 0)
    for (int i = lvMonSrv->topLevelItemCount() - 1; i >= 0; --i)
      if (!EntryOf(lvMonSrv->topLevelItem(i))->Exists) RemoveRow(lvMonSrv->topLevelItem(i));
  return true;
}

void TfmEditSrv::btnOKClick() {
  if (!CheckMissingServices()) return;
  // Reached only after the check passed, because it destroys the group's old entries. Any pointer
  // the editor window's rows hold into that list is dead from here, so the window has to refill
  // its list after acceptance.
  group_.MonSrvs.FreeAll();
  for (int i = 0; i < lvMonSrv->topLevelItemCount(); ++i) {
    auto it = chosen_.find(lvMonSrv->topLevelItem(i));
    // Ownership moves entry by entry in row order, so the group's list takes the order shown on
    // screen. The map keeps empty pointers until it is cleared below.
    if (it != chosen_.end()) group_.MonSrvs.Add(std::move(it->second));
  }
  chosen_.clear();
  lvMonSrv->clear();
  group_.MonAddSrv = chkMonAddSrv->isChecked();
  accept();
}

// ---------------------------------------------------------------------------
// Restart and stop

TfmRebootStop::TfmRebootStop(QWidget* owner, int kind, TKorvSrvmonGrp& group)
    : QDialog(owner), group_(group), kind_(kind) {
  setObjectName("fmRebootStop");
  setWindowTitle(U("再起動と停止の設定"));
  auto* root = new QVBoxLayout(this);
  const QString hint = U("設定可能な値：%1 ～%2").arg(kTimeMin).arg(kTimeMax);
  // Builds one rule: a check box and a framed pair of time fields. The widget pointers are passed
  // by reference because the members are filled in here, and both rules share the layout and the
  // range hint.
  auto block = [&](QCheckBox*& check, const char* checkName, const char* checkText, QWidget*& box,
                   const char* boxName, QLineEdit*& wait, const char* waitName, const char* waitBefore,
                   const char* waitAfter, QLineEdit*& hold, const char* holdName, const char* holdBefore,
                   const char* holdAfter) {
    check = new QCheckBox(U(checkText), this);
    check->setObjectName(checkName);
    root->addWidget(check);
    box = new QGroupBox(this);
    box->setObjectName(boxName);
    auto* g = new QGridLayout(box);
    auto edit = [&](QLineEdit*& e, const char* name, const char* before, const char* after, int row) {
      e = new QLineEdit(box);
      e->setObjectName(name);
      e->setToolTip(hint);
      e->setMaximumWidth(60);
      g->addWidget(new QLabel(U(before), box), row, 0);
      g->addWidget(e, row, 1);
      g->addWidget(new QLabel(U(after), box), row, 2);
    };
    edit(wait, waitName, waitBefore, waitAfter, 0);
    edit(hold, holdName, holdBefore, holdAfter, 1);
    root->addWidget(box);
  };
  block(chkReboot, "chkReboot", "再起動を行う(&B):", grpReboot, "grpReboot", edtRebootWait, "edtRebootWait",
        "停止を検出してから", "秒後に再起動を行う", edtRebootHold, "edtRebootHold", "再起動を行った後",
        "秒は再起動を行わない");
  block(chkStop, "chkStop", "停止を行う(&S):", grpStop, "grpStop", edtStopWait, "edtStopWait", "開始を検出してから",
        "秒後に停止を行う", edtStopHold, "edtStopHold", "停止を行った後", "秒は停止を行わない");
  root->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  // clicked is used, not toggled, so the setChecked calls in ShowSettings do not run the handlers
  // halfway through loading. ShowSettings calls them once at the end instead.
  connect(chkReboot, &QCheckBox::clicked, this, [this] { chkRebootClick(); });
  connect(chkStop, &QCheckBox::clicked, this, [this] { chkStopClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  ShowSettings();
}

void TfmRebootStop::ShowSettings() {
  chkReboot->setChecked(group_.RebootService);
  chkStop->setChecked(group_.StopSrv);
  edtRebootWait->setText(QString::number(group_.RebootWaitTime));
  edtRebootHold->setText(QString::number(group_.RebootHoldTime));
  edtStopWait->setText(QString::number(group_.StopWaitTime));
  edtStopHold->setText(QString::number(group_.StopHoldTime));
  // Kind 0 has no restart rule and kind 1 no stop rule. The box is cleared as well as disabled, so
  // OK stores the rule as off even if the group had it on.
  if (kind_ == 0) {
    chkReboot->setChecked(false);
    chkReboot->setEnabled(false);
  }
  if (kind_ == 1) {
    chkStop->setChecked(false);
    chkStop->setEnabled(false);
  }
  chkRebootClick();
  chkStopClick();
}

void TfmRebootStop::chkRebootClick() {
  SetControlsEnabled(grpReboot, chkReboot->isEnabled() && chkReboot->isChecked());
  // For all events the two rules exclude each other.
  if (kind_ == -1) {
    // Suppose the kind is -1 and only restart is checked: the stop box and its fields are disabled
    // here. chkStopClick then finds stop unchecked and leaves restart available. Clearing the
    // restart box releases the stop box again.
    chkStop->setEnabled(!chkReboot->isChecked());
    SetControlsEnabled(grpStop, chkStop->isEnabled() && chkStop->isChecked());
  }
}

void TfmRebootStop::chkStopClick() {
  SetControlsEnabled(grpStop, chkStop->isEnabled() && chkStop->isChecked());
  if (kind_ == -1) {
    chkReboot->setEnabled(!chkStop->isChecked());
    SetControlsEnabled(grpReboot, chkReboot->isEnabled() && chkReboot->isChecked());
  }
}

bool TfmRebootStop::CheckInput() {
  // Only the fields of a checked rule are tested, so leftover text in a disabled frame cannot keep
  // the dialog from closing.
  if (chkReboot->isChecked()) {
    if (!CheckIntegerRange(edtRebootWait, kTimeMin, kTimeMax, "再起動までの待機時間は%d - %d の値を指定してください"))
      return false;
    if (!CheckIntegerRange(edtRebootHold, kTimeMin, kTimeMax, "再起動を行わない時間は%d - %d の値を指定してください"))
      return false;
  }
  if (chkStop->isChecked()) {
    if (!CheckIntegerRange(edtStopWait, kTimeMin, kTimeMax, "停止までの待機時間は%d - %d の値を指定してください"))
      return false;
    if (!CheckIntegerRange(edtStopHold, kTimeMin, kTimeMax, "停止を行わない時間は%d - %d の値を指定してください"))
      return false;
  }
  return true;
}

void TfmRebootStop::StoreInput() {
  auto store = [](QLineEdit* e, int32_t& field) {
    const std::string t = e->text().toStdString();
    // Digits only; a number past 32 bits is no number either.
    int v = 0;
    // The field changes only if the text is a usable number. "30" stores 30, while "12a" or "-5"
    // leaves the old value, which can happen for a rule that is off since CheckInput passes it
    // over.
    if (IsAllDigits(t) && KorvTryStrToInt(t, v)) field = v;
  };
  group_.RebootService = chkReboot->isChecked();
  store(edtRebootWait, group_.RebootWaitTime);
  store(edtRebootHold, group_.RebootHoldTime);
  group_.StopSrv = chkStop->isChecked();
  store(edtStopWait, group_.StopWaitTime);
  store(edtStopHold, group_.StopHoldTime);
}

void TfmRebootStop::btnOKClick() {
  // The check comes before the first write, so a rejected value leaves the group unchanged and the
  // dialog open.
  if (!CheckInput()) return;
  StoreInput();
  accept();
}
