// The host editor.
#include "korv/netmonset/hostedit.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "hostlist.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korv/netmonset/hostdlgs.h"
#include "korv/text.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
using korv::text::EqualNoCase;

QPushButton* Button(const char* name, const char* text, QWidget* parent) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  return b;
}

// Both lists are built here, so their columns agree: 0 is the host name, 1 the address, 2 the
// segment name. Copy and the code that reads rows back rely on that order. Cells cannot be edited
// in place; the row texts are the working data until OK.
QTreeWidget* HostList(const char* name, QWidget* parent) {
  auto* l = new QTreeWidget(parent);
  l->setObjectName(name);
  l->setRootIsDecorated(false);
  l->setHeaderLabels({U("ﾎｽﾄ名"), U("IPｱﾄﾞﾚｽ"), U("ｾｸﾞﾒﾝﾄ名")});
  l->setSelectionMode(QAbstractItemView::ExtendedSelection);
  l->setSelectionBehavior(QAbstractItemView::SelectRows);
  l->setEditTriggers(QAbstractItemView::NoEditTriggers);
  l->setContextMenuPolicy(Qt::CustomContextMenu);
  l->header()->setSectionsClickable(true);
  return l;
}

// With NoInsert, pressing Enter does not add the typed text to the items, which change through
// UpdateParentNodeList and AddParentCandidate. A host outside the items can still be typed.
QComboBox* Combo(const char* name, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  return c;
}

// A QTreeWidgetItem belongs to one tree at a time, so a host shown in both lists needs a second
// item. The caller owns the copy until a tree takes it. The three texts are carried over, the
// selection is not.
QTreeWidgetItem* Copy(const QTreeWidgetItem* row) {
  auto* c = new QTreeWidgetItem;
  for (int i = 0; i < 3; ++i) c->setText(i, row->text(i));
  return c;
}

void Report(const std::exception& e) { ShowErrorMessage(QString::fromUtf8(e.what())); }

// Sorted without regard to case, neighbours equal without regard to case
// dropped, into the combo's items.
void Regist(QComboBox* combo, QStringList names) {
  // The loop below compares neighbours, so equal names must first be brought together. Being
  // stable, the sort keeps them in the order they came, and the loop runs from the back so that
  // removeAt does not move entries still to be compared. From b, A, a the sort makes A, a, b; then
  // a is dropped as equal to A, and the spelling met first stays.
  std::stable_sort(names.begin(), names.end(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  for (int i = static_cast<int>(names.size()) - 1; i > 0; --i)
    if (names[i].compare(names[i - 1], Qt::CaseInsensitive) == 0) names.removeAt(i);
  combo->addItems(names);
}

// Compares as Regist does, without regard to case, so a name added later on its own cannot double
// an item that differs only in case.
bool HasItem(const QComboBox* combo, const QString& text) {
  for (int i = 0; i < combo->count(); ++i)
    if (combo->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

// Both pointers are kept and must outlive the dialog. The group is written in btnOkClick alone, so
// cancelling leaves its hosts as they were. The state is written as soon as a filter is accepted
// or an import succeeds, and keeps that after a cancel.
TfmHostEdit::TfmHostEdit(QWidget* owner, TKorvNMonGroup* group, TNetMonRunState* state)
    : QDialog(owner), group_(group), state_(state) {
  setObjectName("fmHostEdit");
  setWindowTitle(U("監視するホストの編集"));
  setProperty("HelpContext", 4008);
  auto* v = new QVBoxLayout(this);

  auto* box = new QGroupBox(U("親ノード指定"), this);
  auto* g = new QGridLayout(box);
  optSpecify = new QRadioButton(U("指定する"), box);
  optSpecify->setObjectName("optSpecify");
  optNoSpecify = new QRadioButton(U("指定しない"), box);
  optNoSpecify->setObjectName("optNoSpecify");
  optNoSpecify->setChecked(true);
  lblParentNode = new QLabel(U("ﾎｽﾄ名"), box);
  cmbParentNode = Combo("cmbParentNode", box);
  lblParentIP = new QLabel(U("IPｱﾄﾞﾚｽ"), box);
  cmbParentIP = Combo("cmbParentIP", box);
  btnSearch = Button("btnSearch", "ﾎｽﾄ検索", box);
  g->addWidget(optSpecify, 0, 0);
  g->addWidget(optNoSpecify, 1, 0);
  g->addWidget(lblParentNode, 0, 1);
  g->addWidget(cmbParentNode, 0, 2);
  g->addWidget(lblParentIP, 1, 1);
  g->addWidget(cmbParentIP, 1, 2);
  g->addWidget(btnSearch, 0, 3);
  v->addWidget(box);

  lvGroup = HostList("lvGroup", this);
  v->addWidget(BuddyLabel(U("監視するﾎｽﾄ一覧(&M):"), lvGroup, this));
  v->addWidget(lvGroup);
  auto* mid = new QHBoxLayout;
  btnAllAdd = Button("btnAllAdd", "全て監視対象にする", this);
  btnAdd = Button("btnAdd", "↑", this);
  btnDelete = Button("btnDelete", "↓", this);
  btnAllDelete = Button("btnAllDelete", "全て監視対象から外す", this);
  btnHostName = Button("btnHostName", "直接指定(&D)...", this);
  for (auto* b : {btnAllAdd, btnAdd, btnDelete, btnAllDelete, btnHostName}) mid->addWidget(b);
  v->addLayout(mid);
  lvHosts = HostList("lvHosts", this);
  v->addWidget(BuddyLabel(U("監視可能なﾎｽﾄ一覧(&N):"), lvHosts, this));
  v->addWidget(lvHosts);
  auto* bottom = new QHBoxLayout;
  btnFilter = Button("btnFilter", "フィルタ(&F)...", this);
  btnImport = Button("btnImport", "インポート(&I)", this);
  btnOk = Button("btnOk", "OK", this);
  btnOk->setDefault(true);
  btnCancel = Button("btnCancel", "キャンセル", this);
  bottom->addWidget(btnFilter);
  bottom->addWidget(btnImport);
  bottom->addStretch();
  bottom->addWidget(btnOk);
  bottom->addWidget(btnCancel);
  v->addLayout(bottom);

  pmnuGroup = new QMenu(this);
  pmnuDelMon = pmnuGroup->addAction(U("監視するﾎｽﾄ一覧から外す"));
  pmnuParent_Grp = pmnuGroup->addAction(U("親ノードにする"));
  pmnuHosts = new QMenu(this);
  pmnuAddMon = pmnuHosts->addAction(U("監視対象ホストにする"));
  pmnuParent_Hosts = pmnuHosts->addAction(U("親ノードにする"));
  pmnuImport = new QMenu(this);
  pmnuTextImport = pmnuImport->addAction(U("テキストファイルからインポート(&T)..."));
  pmnuHostsImport = pmnuImport->addAction(U("Hostsからインポート(&H)"));
  pmnuOVwImport = pmnuImport->addAction(U("NNMまたはZQ7/Lx4からインポート(&N)"));

  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(lvHosts, &QTreeWidget::itemDoubleClicked, this, [this] { btnAddClick(); });
  connect(pmnuAddMon, &QAction::triggered, this, [this] { btnAddClick(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
  connect(lvGroup, &QTreeWidget::itemDoubleClicked, this, [this] { btnDeleteClick(); });
  connect(pmnuDelMon, &QAction::triggered, this, [this] { btnDeleteClick(); });
  connect(btnAllAdd, &QPushButton::clicked, this, [this] { btnAllAddClick(); });
  connect(btnAllDelete, &QPushButton::clicked, this, [this] { btnAllDeleteClick(); });
  connect(btnHostName, &QPushButton::clicked, this, [this] { btnHostNameClick(); });
  connect(btnFilter, &QPushButton::clicked, this, [this] { btnFilterClick(); });
  connect(btnImport, &QPushButton::clicked, this,
          [this] { pmnuImport->popup(btnImport->mapToGlobal(btnImport->rect().bottomLeft())); });
  connect(pmnuOVwImport, &QAction::triggered, this, [this] { OnGetHosts(); });
  connect(pmnuTextImport, &QAction::triggered, this, [this] { OnGetHosts2(true); });
  connect(pmnuHostsImport, &QAction::triggered, this, [this] { OnGetHosts2(false); });
  connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
  // The two radio buttons share a parent and exclude each other, so a click on either one toggles
  // optSpecify and this one connection is enough.
  connect(optSpecify, &QRadioButton::toggled, this, [this] { EnableParentControls(); });
  // editTextChanged also fires when code sets the text. Both handlers therefore test
  // changingParent_ before they do anything.
  connect(cmbParentNode, &QComboBox::editTextChanged, this, [this] { cmbParentNodeChange(); });
  connect(cmbParentIP, &QComboBox::editTextChanged, this, [this] { cmbParentIPChange(); });
  connect(pmnuParent_Grp, &QAction::triggered, this, [this] { ParentFromRow(lvGroup); });
  connect(pmnuParent_Hosts, &QAction::triggered, this, [this] { ParentFromRow(lvHosts); });
  // The entries are enabled just before the menu opens, because nothing else follows changes of
  // the selection. The point arrives in the coordinates of the list's viewport, so it is mapped
  // from there and not from the list itself.
  connect(lvGroup, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    UpdateMenu(lvGroup, pmnuDelMon, pmnuParent_Grp);
    pmnuGroup->popup(lvGroup->viewport()->mapToGlobal(p));
  });
  connect(lvHosts, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    UpdateMenu(lvHosts, pmnuAddMon, pmnuParent_Hosts);
    pmnuHosts->popup(lvHosts->viewport()->mapToGlobal(p));
  });
  // Index 0 of sortCol_ and asc_ belongs to lvGroup, index 1 to lvHosts. Sort uses the same
  // numbering, and the two places must stay in step.
  connect(lvGroup->header(), &QHeaderView::sectionClicked, this,
          [this](int c) { netmonset::ClickSort(lvGroup, c, sortCol_[0], asc_[0]); });
  connect(lvHosts->header(), &QHeaderView::sectionClicked, this,
          [this](int c) { netmonset::ClickSort(lvHosts, c, sortCol_[1], asc_[1]); });
  // optSpecify has been unchecked since its creation, so no toggled signal has run this yet; the
  // call greys the parent fields for the start.
  EnableParentControls();
}

// FormShow fills the lists before the window opens. It clears them first, so a repeated call
// starts again from the group and the host file.
int TfmHostEdit::exec() {
  FormShow();
  CenterInWorkArea(this);
  return QDialog::exec();
}

void TfmHostEdit::Sort(QTreeWidget* list) {
  const int k = list == lvGroup ? 0 : 1;
  netmonset::SortRows(list, sortCol_[k], asc_[k]);
}

void TfmHostEdit::EnableParentControls() {
  const bool on = optSpecify->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{cmbParentNode, cmbParentIP, lblParentNode, lblParentIP, btnSearch})
    w->setEnabled(on);
}

void TfmHostEdit::FormShow() {
  TKorvWaitCursor wait;
  try {
    lvGroup->clear();
    lvHosts->clear();
    const std::string dir = TKorvRegDat::GetNetMonDir();
    // HostFileKind 1 picks the file that OnGetHosts2 writes, any other value the one from
    // OnGetHosts. A file that does not exist yet is no error; nothing is loaded then.
    hostFile_ = KorvJoinPath(dir, state_->HostFileKind == 1 ? "hosts_p.dat" : "hosts_o.dat");
    btnHostName->setEnabled(!state_->IsOKind);
    pmnuOVwImport->setEnabled(state_->IsOKind);
    // The O kind with OvwOnly can import from the node manager alone. The O kind without it has
    // all three sources, and the other kind has the text file and the hosts file.
    pmnuHostsImport->setEnabled(!(state_->IsOKind && state_->OvwOnly));
    pmnuTextImport->setEnabled(!(state_->IsOKind && state_->OvwOnly));
    if (KorvFileExists(hostFile_)) LoadHostListFile(hosts_, hostFile_, false);
    UpdateHostList();
    for (const auto& h : *group_)
      new QTreeWidgetItem(lvGroup, {Q(h->HostName), Q(h->IPAddress), Q(h->SegmentName)});
    if (group_->GetParentCount() == 0) {
      optNoSpecify->setChecked(true);
    } else {
      for (const auto& p : group_->Parents) {
        cmbParentNode->setEditText(Q(p->HostName));
        cmbParentIP->setEditText(Q(p->IPAddress));
      }
      optSpecify->setChecked(true);
    }
    // Has to follow the filling of both lists, as it gathers the candidates from their rows. It
    // may also undo the choice made just above, when the lower list turns out empty.
    UpdateParentNodeList();
  } catch (const std::exception& e) {
    Report(e);
  }
}

// The filter hides rows and leaves hosts_ complete, so loosening it needs no new reading of the
// file. Code that works on the rows, such as adding all hosts or gathering parent candidates, sees
// just what the filter lets through.
void TfmHostEdit::UpdateHostList() {
  lvHosts->clear();
  for (const auto& h : hosts_) {
    if (state_->FilterOn && !netmonset::Contains(h->HostName, state_->FilterText)) continue;
    new QTreeWidgetItem(lvHosts, {Q(h->HostName), Q(h->IPAddress), Q(h->SegmentName)});
  }
  Sort(lvHosts);
}

void TfmHostEdit::UpdateParentNodeList() {
  // The edit texts stay while the item lists are rebuilt.
  const QString node = cmbParentNode->currentText(), ip = cmbParentIP->currentText();
  // clear also empties the edit text, and the first item put into an empty combo becomes the
  // current one. So the texts are put back at the end, and the flag keeps the handlers from
  // searching parents_ and changing the other box during the rebuild.
  changingParent_ = true;
  cmbParentNode->clear();
  cmbParentIP->clear();
  parents_.FreeAll();
  QStringList names, addresses;
  auto take = [&](QTreeWidget* list) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* r = list->topLevelItem(i);
      names << r->text(0);
      addresses << r->text(1);
      auto p = std::make_unique<TKorvNMonItem>();
      p->HostName = S(r->text(0));
      p->IPAddress = S(r->text(1));
      parents_.Add(std::move(p));
    }
  };
  take(lvHosts);
  // The group's own rows are candidates outside the O kind only. They come after those of lvHosts,
  // and the lookups stop at the first match, so for a name in both lists the address from lvHosts
  // wins. parents_ keeps duplicates; Regist thins out just the combo items.
  if (!state_->IsOKind) take(lvGroup);
  Regist(cmbParentNode, names);
  Regist(cmbParentIP, addresses);
  cmbParentNode->setEditText(node);
  cmbParentIP->setEditText(ip);
  changingParent_ = false;
  // Outside the O kind, an empty lower list rules out naming a parent. The choice is moved to
  // optNoSpecify before optSpecify is greyed, because a greyed button that stayed checked would
  // still count in CheckParentNode and btnOkClick.
  if (!state_->IsOKind) {
    if (lvHosts->topLevelItemCount() > 0) {
      optSpecify->setEnabled(true);
    } else {
      optNoSpecify->setChecked(true);
      optSpecify->setEnabled(false);
    }
  }
}

void TfmHostEdit::AddParentCandidate(const std::string& name, const std::string& address) {
  // Name and address are compared as a pair. A host known with an address and now typed without
  // one is a new candidate here, though its name does not appear twice in the combo.
  for (const auto& p : parents_)
    if (EqualNoCase(p->HostName, name) && EqualNoCase(p->IPAddress, address)) return;
  changingParent_ = true;
  const QString node = cmbParentNode->currentText(), ip = cmbParentIP->currentText();
  if (!HasItem(cmbParentNode, Q(name))) cmbParentNode->addItem(Q(name));
  if (!address.empty() && !HasItem(cmbParentIP, Q(address))) cmbParentIP->addItem(Q(address));
  cmbParentNode->setEditText(node);
  cmbParentIP->setEditText(ip);
  changingParent_ = false;
  auto p = std::make_unique<TKorvNMonItem>();
  p->HostName = name;
  p->IPAddress = address;
  parents_.Add(std::move(p));
}

// A known host name brings in its address; an unknown one leaves the address box alone, so a free
// pair can be typed. The flag stops the address handler from answering: with two hosts on one
// address it could replace the name just typed.
void TfmHostEdit::cmbParentNodeChange() {
  if (changingParent_) return;
  const std::string name = korv::text::TrimControls(S(cmbParentNode->currentText()));
  for (const auto& p : parents_) {
    if (!EqualNoCase(p->HostName, name)) continue;
    changingParent_ = true;
    cmbParentIP->setEditText(Q(p->IPAddress));
    changingParent_ = false;
    return;
  }
}

// The reverse of cmbParentNodeChange. When several hosts share the address, the first one in
// parents_ gives the name.
void TfmHostEdit::cmbParentIPChange() {
  if (changingParent_) return;
  const std::string ip = korv::text::TrimControls(S(cmbParentIP->currentText()));
  for (const auto& p : parents_) {
    if (!EqualNoCase(p->IPAddress, ip)) continue;
    changingParent_ = true;
    cmbParentNode->setEditText(Q(p->HostName));
    changingParent_ = false;
    return;
  }
}

void TfmHostEdit::UpdateMenu(QTreeWidget* list, QAction* first, QAction* parent) {
  // A parent is one name and one address, so its entry needs exactly one selected row, while the
  // other entry works on any number from one up.
  const int selected = static_cast<int>(list->selectedItems().size());
  first->setEnabled(selected > 0);
  parent->setEnabled(optSpecify->isChecked() && selected == 1);
}

void TfmHostEdit::ParentFromRow(QTreeWidget* list) {
  const QList<QTreeWidgetItem*> sel = list->selectedItems();
  if (sel.isEmpty()) return;
  cmbParentNode->setEditText(sel.front()->text(0));
  cmbParentIP->setEditText(sel.front()->text(1));
}

void TfmHostEdit::btnAddClick() {
  TKorvWaitCursor wait;
  for (int i = 0; i < lvHosts->topLevelItemCount(); ++i)
    if (lvHosts->topLevelItem(i)->isSelected()) lvGroup->addTopLevelItem(Copy(lvHosts->topLevelItem(i)));
  Sort(lvGroup);
}

void TfmHostEdit::btnDeleteClick() {
  // Goes from the last row to the first, since taking a row out moves the later ones up.
  // takeTopLevelItem hands the item to the caller, who must delete it. Outside the O kind the rows
  // removed were also parent candidates, hence the rebuild below.
  for (int i = lvGroup->topLevelItemCount() - 1; i >= 0; --i)
    if (lvGroup->topLevelItem(i)->isSelected()) delete lvGroup->takeTopLevelItem(i);
  Sort(lvGroup);
  if (!state_->IsOKind) UpdateParentNodeList();
}

void TfmHostEdit::btnAllAddClick() {
  // The upper list is replaced, not added to. It ends up as a copy of the rows now shown below,
  // and no host is doubled.
  lvGroup->clear();
  for (int i = 0; i < lvHosts->topLevelItemCount(); ++i) lvGroup->addTopLevelItem(Copy(lvHosts->topLevelItem(i)));
  if (!state_->IsOKind) UpdateParentNodeList();
  Sort(lvGroup);
}

void TfmHostEdit::btnAllDeleteClick() {
  lvGroup->clear();
  if (!state_->IsOKind) UpdateParentNodeList();
}

void TfmHostEdit::btnHostNameClick() {
  TfmHostName d(this);
  if (d.exec() != QDialog::Accepted) return;
  const QString name = Q(d.HostName);
  // A name typed directly replaces the row of that name, along with its address and segment. The
  // new row has an empty address, and the candidate added for it below has none either.
  for (int i = 0; i < lvGroup->topLevelItemCount(); ++i) {
    if (lvGroup->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) {
      delete lvGroup->takeTopLevelItem(i);
      break;
    }
  }
  new QTreeWidgetItem(lvGroup, {name, QString(), QString()});
  Sort(lvGroup);
  AddParentCandidate(d.HostName, "");
}

void TfmHostEdit::btnFilterClick() {
  TfmHFilter d(this);
  d.FilterOn = state_->FilterOn;
  d.FilterText = state_->FilterText;
  if (d.exec() != QDialog::Accepted) return;
  state_->FilterOn = d.FilterOn;
  state_->FilterText = d.FilterText;
  UpdateHostList();
}

void TfmHostEdit::Reload() {
  if (KorvFileExists(hostFile_)) LoadHostListFile(hosts_, hostFile_, false);
  UpdateHostList();
}

void TfmHostEdit::OnGetHosts() {
  TKorvWaitCursor wait;
  try {
    hostFile_ = KorvJoinPath(TKorvRegDat::GetNetMonDir(), "hosts_o.dat");
    SaveNetMonListViaTemp(hosts_, "", hostFile_, 0, this);
    Reload();
    state_->HostFileKind = 0;
    UpdateParentNodeList();
  } catch (const std::exception& e) {
    Report(e);
  }
}

void TfmHostEdit::OnGetHosts2(bool textFile) {
  // With the node manager's library configured, the user must agree first; a refusal leaves the
  // list and the host file as they are. After agreement the last file is forgotten, so the file
  // dialog opens without a preselected one.
  if (state_->OvwConfigured) {
    if (!ShowConfirmMessage(U("Hostsファイルあるいはテキストファイルからホスト抽出を行います\nよろしいですか?"), false))
      return;
    lastText_.clear();
  }
  if (textFile) {
    TKorvOpenDlg dlg(this);
    dlg.setObjectName("dlgImport");
    dlg.setWindowTitle(U("インポートファイルの指定"));
    dlg.SetSingleSelection();
    dlg.SetFilter("ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|すべてのﾌｧｲﾙ(*.*)|*.*");
    if (!lastText_.empty()) dlg.selectFile(Q(lastText_));
    if (!dlg.Execute() || dlg.Files().empty()) return;
    lastText_ = dlg.Files().front();
  } else {
    lastText_.clear();
  }
  TKorvWaitCursor wait;
  try {
    hostFile_ = KorvJoinPath(TKorvRegDat::GetNetMonDir(), "hosts_p.dat");
    // The hosts file item reads the system's own hosts file.
    SaveNetMonListViaTemp(hosts_, textFile ? lastText_ : std::string("/etc/hosts"), hostFile_, 1, this);
    Reload();
    UpdateParentNodeList();
    state_->HostFileKind = 1;
  } catch (const std::exception& e) {
    Report(e);
  }
}

void TfmHostEdit::btnSearchClick() {
  TNetMonHostList list;
  auto take = [&](QTreeWidget* l) {
    for (int i = 0; i < l->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* r = l->topLevelItem(i);
      auto h = std::make_unique<TKorvNMonItem>();
      h->HostName = S(r->text(0));
      h->IPAddress = S(r->text(1));
      h->SegmentName = S(r->text(2));
      list.Hosts.Add(std::move(h));
    }
  };
  take(lvHosts);
  if (!state_->IsOKind) {
    take(lvGroup);
    // For equal name and address the later entry goes, which keeps the row from lvHosts. Counting
    // down means that Delete moves only entries already compared. The break is needed because h no
    // longer exists after the Delete.
    for (int i = list.Hosts.Count() - 1; i > 0; --i) {
      const TKorvNMonItem* h = list.Hosts.Get(i);
      for (int j = 0; j < i; ++j) {
        const TKorvNMonItem* e = list.Hosts.Get(j);
        if (EqualNoCase(e->HostName, h->HostName) && EqualNoCase(e->IPAddress, h->IPAddress)) {
          list.Hosts.Delete(i);
          break;
        }
      }
    }
  }
  // The current parent goes in as the starting value, and the same object brings the choice back.
  // A cancel leaves the boxes alone. The list is declared before the dialog, which holds a pointer
  // to it.
  list.HostName = S(cmbParentNode->currentText());
  list.IPAddress = S(cmbParentIP->currentText());
  TfmSearchHost d(this, &list);
  d.IsOKind = state_->IsOKind;
  if (d.exec() != QDialog::Accepted) return;
  cmbParentNode->setEditText(Q(list.HostName));
  cmbParentIP->setEditText(Q(list.IPAddress));
}

bool TfmHostEdit::CheckParentNode() {
  // Without a parent there is nothing to check. The O kind needs a row, in either list, that
  // matches name and address together. The other kind is content with a name, so a host from
  // neither list can be its parent.
  if (!optSpecify->isChecked()) return true;
  const QString n = cmbParentNode->currentText(), a = cmbParentIP->currentText();
  auto fail = [&](const char* text) {
    ShowWarningMessage(U(text));
    cmbParentNode->setFocus();
    return false;
  };
  if (n.isEmpty()) return fail("親ノードホスト名を指定してください");
  if (!state_->IsOKind) return true;
  for (QTreeWidget* l : {lvHosts, lvGroup})
    for (int i = 0; i < l->topLevelItemCount(); ++i)
      if (l->topLevelItem(i)->text(0).compare(n, Qt::CaseInsensitive) == 0 &&
          l->topLevelItem(i)->text(1).compare(a, Qt::CaseInsensitive) == 0)
        return true;
  return fail("親ノード指定が正しくありません");
}

void TfmHostEdit::btnOkClick() {
  if (!CheckParentNode()) return;
  const std::string n = S(cmbParentNode->currentText()), a = S(cmbParentIP->currentText());
  // Up to here a failed check has changed nothing. Now the hosts are rebuilt from the rows, in the
  // order shown. This alters the owner's group in memory; the owner writes the file on its own OK.
  group_->FreeAll();
  for (int i = 0; i < lvGroup->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* r = lvGroup->topLevelItem(i);
    auto h = std::make_unique<TKorvNMonItem>();
    h->HostName = S(r->text(0));
    h->IPAddress = S(r->text(1));
    h->SegmentName = S(r->text(2));
    h->IsParent = EqualNoCase(h->HostName, n) && EqualNoCase(h->IPAddress, a);
    group_->Add(std::move(h));
  }
  // The parent is an object of its own and not a reference to one of the hosts, so it need not be
  // among those monitored.
  group_->Parents.FreeAll();
  if (optSpecify->isChecked()) {
    auto p = std::make_unique<TKorvNMonItem>();
    p->HostName = n;
    p->IPAddress = a;
    group_->Parents.Add(std::move(p));
  }
  accept();
}
