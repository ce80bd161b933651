// The trap condition window.
#include "korv/trapgrped/montrap.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/authentic.h"
#include "korv/trapgrped/trapconddlg.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

QPushButton* Button(const char* text, QWidget* parent) {
  auto* b = new QPushButton(U(text), parent);
  return b;
}

template <class L>
std::vector<std::string> Values(const L& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i)->Value);
  return out;
}

template <class L, class T = std::remove_pointer_t<decltype(std::declval<L>().Get(0))>>
void Rebuild(L& list, const std::vector<std::string>& values) {
  list.FreeAll();
  for (const std::string& v : values) list.Add(std::make_unique<T>(v));
}

QTreeWidget* NewList(QWidget* parent, const char* name, const QStringList& heads) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setHeaderLabels(heads);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSortingEnabled(false);
  // As tall as the buttons beside it, no taller than the screen allows: the
  // dialog holds five such lists.
  list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  list->setMinimumHeight(list->minimumSizeHint().height());
  return list;
}

}  // namespace

TfmMonTrap::TfmMonTrap(QWidget* owner, TKorvSnmpMonGrp& group) : QDialog(owner), group_(group) {
  setObjectName("fmMonTrap");
  setWindowTitle(U("通報対象トラップの編集"));
  auto* layout = new QVBoxLayout(this);
  optAllTrap = new QRadioButton(U("全てのTrapを通報対象とする(&A)"), this);
  optAllTrap->setObjectName("optAllTrap");
  optEachTrap = new QRadioButton(U("通報対象Trapを指定する(&S):"), this);
  optEachTrap->setObjectName("optEachTrap");
  // Choices side by side and the buttons in rows where they can be: the
  // dialog fits a screen of 768 lines.
  auto* kind = new QHBoxLayout;
  kind->addWidget(optAllTrap);
  kind->addWidget(optEachTrap);
  kind->addStretch(1);
  layout->addLayout(kind);
  grpEachTrap = new QWidget(this);
  grpEachTrap->setObjectName("grpEachTrap");
  auto* grid = new QGridLayout(grpEachTrap);
  layout->addWidget(grpEachTrap);

  BuildPart(EpID, 1, "enterpriseID(&E):", "optEpAll", "optEpSpecify", "enterpriseID", "btnAddEpID|追加(&O)",
            "btnPropEpID|ﾌﾟﾛﾊﾟﾃｨ(&P)", "btnDelEpID|削除(&Q)", grpEachTrap);
  EpID.box->setObjectName("grpEpID");
  EpID.list->setObjectName("lvEpID");
  BuildPart(SourceIP, 5, "sourceAddress(&C):", "optSourceIPAll", "optSourceIPSpecify", "sourceAddress",
            "btnAddSourceIP|追加(&R)", "btnPropSourceIP|ﾌﾟﾛﾊﾟﾃｨ(&T)", "btnDelSourceIP|削除(&U)", grpEachTrap);
  SourceIP.box->setObjectName("grpSourceIP");
  SourceIP.list->setObjectName("lvSourceIPList");
  BuildPart(AgentAddr, 3, "agentAddress(&D):", "optAddrAll", "optAddrSpecify", "agentAddress",
            "btnAddAgentAddr|追加(&I)", "btnPropAgentAddr|ﾌﾟﾛﾊﾟﾃｨ(&J)", "btnDelAgentAddr|削除(&K)", grpEachTrap);
  AgentAddr.box->setObjectName("grpAgentAddr");
  AgentAddr.list->setObjectName("lvAgentAddr");

  grpGeneric = new QGroupBox(U("genericTrap(&G): "), grpEachTrap);
  grpGeneric->setObjectName("grpGeneric");
  auto* gl = new QVBoxLayout(grpGeneric);
  optGenericAll = new QRadioButton(U("全て"), grpGeneric);
  optGenericAll->setObjectName("optGenericAll");
  optGenericSpecify = new QRadioButton(U("指定する"), grpGeneric);
  optGenericSpecify->setObjectName("optGenericSpecify");
  auto* genericChoice = new QHBoxLayout;
  genericChoice->addWidget(optGenericAll);
  genericChoice->addWidget(optGenericSpecify);
  genericChoice->addStretch(1);
  gl->addLayout(genericChoice);
  grpGenericKind = new QGroupBox(grpGeneric);
  grpGenericKind->setObjectName("grpGenericKind");
  // The seven kinds in two columns, the specific traps below them.
  auto* kl = new QGridLayout(grpGenericKind);
  int kinds = 0;
  auto check = [&](QCheckBox*& c, const char* text, const char* name) {
    c = new QCheckBox(U(text), grpGenericKind);
    c->setObjectName(name);
    kl->addWidget(c, kinds % 4, kinds / 4);
    ++kinds;
  };
  check(chkColdStart, "coldStart(&0)", "chkColdStart");
  check(chkWarmStart, "warmStart(&1)", "chkWarmStart");
  check(chkLinkDown, "linkDown(&2)", "chkLinkDown");
  check(chkLinkUp, "linkUp(&3)", "chkLinkUp");
  check(chkAuth, "authenticationFailure(&4)", "chkAuth");
  check(chkEgpNeighborLoss, "egpNeighborLoss(&5)", "chkEgpNeighborLoss");
  check(chkEpSpec, "enterpriseSpecific(&6)", "chkEpSpec");
  BuildPart(Specific, 2, "specificTrap(&V):", "optSpecAll", "optSpecSpecify", "specificTrap", "btnAddEpSpec|追加(&L)",
            "btnPropEpSpec|ﾌﾟﾛﾊﾟﾃｨ(&M)", "btnDelEpSpec|削除(&N)", grpGenericKind);
  Specific.box->setObjectName("grpSpecific");
  Specific.list->setObjectName("lvSpecific");
  kl->addWidget(Specific.box, 4, 0, 1, 2);
  gl->addWidget(grpGenericKind);

  grpBinding = new QGroupBox(U("variableBindings(&B):"), grpEachTrap);
  grpBinding->setObjectName("grpBinding");
  auto* bl = new QGridLayout(grpBinding);
  optVbAll = new QRadioButton(U("全て"), grpBinding);
  optVbAll->setObjectName("optVbAll");
  optVbSpecify = new QRadioButton(U("指定する"), grpBinding);
  optVbSpecify->setObjectName("optVbSpecify");
  lvBinding = NewList(grpBinding, "lvBinding", {QString(), U("ｵﾌﾞｼﾞｪｸﾄID")});
  lvBinding->setColumnWidth(0, 35);
  lvBinding->installEventFilter(this);
  btnAddBinding = Button("追加(&X)", grpBinding);
  btnAddBinding->setObjectName("btnAddBinding");
  btnPropBinding = Button("ﾌﾟﾛﾊﾟﾃｨ(&Y)", grpBinding);
  btnPropBinding->setObjectName("btnPropBinding");
  btnDelBinding = Button("削除(&Z)", grpBinding);
  btnDelBinding->setObjectName("btnDelBinding");
  btnUpBind = Button("↑", grpBinding);
  btnUpBind->setObjectName("btnUpBind");
  btnDownBind = Button("↓", grpBinding);
  btnDownBind->setObjectName("btnDownBind");
  auto* vbChoice = new QHBoxLayout;
  vbChoice->addWidget(optVbAll);
  vbChoice->addWidget(optVbSpecify);
  vbChoice->addStretch(1);
  bl->addLayout(vbChoice, 0, 0, 1, 3);
  bl->addWidget(lvBinding, 1, 0, 4, 1);
  bl->addWidget(btnAddBinding, 1, 1, 1, 2);
  bl->addWidget(btnPropBinding, 2, 1, 1, 2);
  bl->addWidget(btnDelBinding, 3, 1, 1, 2);
  bl->addWidget(btnUpBind, 4, 1);
  bl->addWidget(btnDownBind, 4, 2);

  grid->addWidget(EpID.box, 0, 0);
  grid->addWidget(grpGeneric, 0, 1, 2, 1);
  grid->addWidget(SourceIP.box, 1, 0);
  grid->addWidget(AgentAddr.box, 2, 0);
  grid->addWidget(grpBinding, 2, 1);

  btnCommunity = Button("ｺﾐｭﾆﾃｨ名を指定", this);
  btnCommunity->setObjectName("btnCommunity");
  auto* row = new QHBoxLayout;
  row->addWidget(btnCommunity);
  row->addStretch();
  btnOK = Button("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = Button("キャンセル", this);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  layout->addLayout(row);

  connect(optAllTrap, &QRadioButton::clicked, this, &TfmMonTrap::optTrapKindClick);
  connect(optEachTrap, &QRadioButton::clicked, this, &TfmMonTrap::optTrapKindClick);
  connect(optGenericAll, &QRadioButton::clicked, this, &TfmMonTrap::optGenericClick);
  connect(optGenericSpecify, &QRadioButton::clicked, this, &TfmMonTrap::optGenericClick);
  connect(chkEpSpec, &QCheckBox::clicked, this, &TfmMonTrap::chkEpSpecClick);
  connect(optVbAll, &QRadioButton::clicked, this, [this] { optTrapKindClick(); });
  connect(optVbSpecify, &QRadioButton::clicked, this, [this] { optTrapKindClick(); });
  connect(lvBinding, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!bindSelectingAll_) UpdateBindingButtons();
  });
  connect(lvBinding, &QTreeWidget::itemDoubleClicked, this, &TfmMonTrap::btnPropBindingClick);
  connect(lvBinding->header(), &QHeaderView::sectionClicked, this, &TfmMonTrap::SortBindings);
  connect(btnAddBinding, &QPushButton::clicked, this, &TfmMonTrap::btnAddBindingClick);
  connect(btnPropBinding, &QPushButton::clicked, this, &TfmMonTrap::btnPropBindingClick);
  connect(btnDelBinding, &QPushButton::clicked, this, &TfmMonTrap::btnDelBindingClick);
  connect(btnUpBind, &QPushButton::clicked, this, &TfmMonTrap::btnUpBindClick);
  connect(btnDownBind, &QPushButton::clicked, this, &TfmMonTrap::btnDownBindClick);
  connect(btnCommunity, &QPushButton::clicked, this, &TfmMonTrap::btnCommunityClick);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmMonTrap::BuildPart(Part& part, int kind, const char* title, const char* all, const char* specify,
                           const char* column, const char* add, const char* prop, const char* del, QWidget* parent) {
  part.kind = kind;
  part.box = new QGroupBox(U(title), parent);
  auto* l = new QGridLayout(part.box);
  part.all = new QRadioButton(U("全て"), part.box);
  part.all->setObjectName(all);
  part.specify = new QRadioButton(U("指定する"), part.box);
  part.specify->setObjectName(specify);
  part.list = NewList(part.box, "", {U(column)});
  part.list->setColumnWidth(0, 170);
  part.list->installEventFilter(this);
  auto named = [&](const char* nameAndCaption) {
    const QString s = U(nameAndCaption);
    auto* b = new QPushButton(s.section('|', 1), part.box);
    b->setObjectName(s.section('|', 0, 0));
    return b;
  };
  part.add = named(add);
  part.prop = named(prop);
  part.del = named(del);
  auto* choice = new QHBoxLayout;
  choice->addWidget(part.all);
  choice->addWidget(part.specify);
  choice->addStretch(1);
  l->addLayout(choice, 0, 0, 1, 2);
  l->addWidget(part.list, 1, 0, 3, 1);
  l->addWidget(part.add, 1, 1);
  l->addWidget(part.prop, 2, 1);
  l->addWidget(part.del, 3, 1);
  Part* p = &part;
  connect(part.all, &QRadioButton::clicked, this, [this, p] { p == &Specific ? chkEpSpecClick() : ApplyChoice(*p); });
  connect(part.specify, &QRadioButton::clicked, this,
          [this, p] { p == &Specific ? chkEpSpecClick() : ApplyChoice(*p); });
  connect(part.list, &QTreeWidget::itemSelectionChanged, this, [this, p] {
    if (!p->selectingAll) UpdateButtons(*p);
  });
  connect(part.list, &QTreeWidget::itemDoubleClicked, this, [this, p] { EditEntry(*p); });
  connect(part.list->header(), &QHeaderView::sectionClicked, this, [this, p](int c) { SortBy(*p, c); });
  connect(part.add, &QPushButton::clicked, this, [this, p] { AddEntry(*p); });
  connect(part.prop, &QPushButton::clicked, this, [this, p] { EditEntry(*p); });
  connect(part.del, &QPushButton::clicked, this, [this, p] { DeleteEntries(*p); });
}

void TfmMonTrap::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ShowSettings();
  optTrapKindClick();
}

bool TfmMonTrap::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_A && key->modifiers() == Qt::ControlModifier) {
      for (Part* p : {&EpID, &Specific, &AgentAddr, &SourceIP}) {
        if (watched != p->list) continue;
        p->selectingAll = true;
        p->list->selectAll();
        p->selectingAll = false;
        UpdateButtons(*p);
        return true;
      }
      if (watched == lvBinding) {
        bindSelectingAll_ = true;
        lvBinding->selectAll();
        bindSelectingAll_ = false;
        UpdateBindingButtons();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfmMonTrap::LoadPart(Part& part, bool on, const std::vector<std::string>& values) {
  (on ? part.specify : part.all)->setChecked(true);
  part.list->clear();
  for (const std::string& v : values) part.list->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(v)}));
  part.list->sortItems(part.sortColumn, part.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  UpdateButtons(part);
}

void TfmMonTrap::ShowSettings() {
  const TKorvSnmpMonGrp& g = group_;
  (g.MonitorAllTrap ? optAllTrap : optEachTrap)->setChecked(true);
  LoadPart(EpID, g.MonitorEnterPriseId, Values(g.EnterPriseIds));
  (g.MonitorGenericTrap ? optGenericSpecify : optGenericAll)->setChecked(true);
  chkColdStart->setChecked(g.Generic.ColdStart);
  chkWarmStart->setChecked(g.Generic.WarmStart);
  chkLinkDown->setChecked(g.Generic.LinkDown);
  chkLinkUp->setChecked(g.Generic.LinkUp);
  chkAuth->setChecked(g.Generic.AuthFailure);
  chkEgpNeighborLoss->setChecked(g.Generic.egpNeighborLoss);
  chkEpSpec->setChecked(g.Generic.EnterPriseSpecific);
  LoadPart(Specific, !g.Generic.SpecificTrapAll, Values(g.Generic));
  (g.MonitorBindingInfo ? optVbSpecify : optVbAll)->setChecked(true);
  lvBinding->clear();
  for (int i = 0; i < g.Bindings.Count(); ++i) {
    auto* item = new QTreeWidgetItem;
    item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(g.Bindings.Get(i))));
    lvBinding->addTopLevelItem(item);
  }
  SetBindingCaptions();
  UpdateBindingButtons();
  LoadPart(AgentAddr, g.MonitorAgentAddr, Values(g.AgentAddrs));
  LoadPart(SourceIP, g.MonitorSourceAddr, Values(g.SourceAddrs));
}

TKorvSnmpBinding* TfmMonTrap::BindingOf(QTreeWidgetItem* item) const {
  return item ? reinterpret_cast<TKorvSnmpBinding*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

void TfmMonTrap::SetBindingCaptions() {
  for (int i = 0; i < lvBinding->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvBinding->topLevelItem(i);
    const TKorvSnmpBinding* b = BindingOf(item);
    item->setText(0, i == 0 ? QString() : (b->Combination == 1 ? "AND" : b->Combination == 0 ? "OR" : item->text(0)));
    item->setText(1, QString::fromStdString(b->ObjectId));
  }
}

void TfmMonTrap::optTrapKindClick() {
  const bool each = !optAllTrap->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{EpID.all, EpID.specify, optGenericAll, optGenericSpecify, optVbAll,
                                                    optVbSpecify, AgentAddr.all, AgentAddr.specify, SourceIP.all,
                                                    SourceIP.specify, btnCommunity})
    w->setEnabled(each);
  ApplyChoice(EpID);
  optGenericClick();
  // The binding part.
  const bool vb = optVbSpecify->isEnabled() && optVbSpecify->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lvBinding, btnAddBinding, btnPropBinding, btnDelBinding})
    w->setEnabled(vb);
  if (vb) UpdateBindingButtons();
  ApplyChoice(AgentAddr);
  ApplyChoice(SourceIP);
}

void TfmMonTrap::ApplyChoice(Part& part) {
  const bool on = part.specify->isEnabled() && part.specify->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{part.list, part.add, part.prop, part.del}) w->setEnabled(on);
  if (on) UpdateButtons(part);
}

void TfmMonTrap::optGenericClick() {
  if (optGenericSpecify->isEnabled() && optGenericSpecify->isChecked()) {
    SetControlsEnabled(grpGenericKind, true);
    SetControlsEnabled(Specific.box, chkEpSpec->isChecked());
    chkEpSpecClick();
  } else {
    SetControlsEnabled(grpGenericKind, false);
    SetControlsEnabled(Specific.box, false);
  }
}

void TfmMonTrap::chkEpSpecClick() {
  if (chkEpSpec->isEnabled() && chkEpSpec->isChecked()) {
    SetControlsEnabled(Specific.box, true);
    UpdateButtons(Specific);
  } else {
    SetControlsEnabled(Specific.box, false);
  }
}

void TfmMonTrap::UpdateButtons(Part& part) {
  if (&part == &Specific) {
    const bool on = Specific.specify->isEnabled() && Specific.specify->isChecked();
    Specific.add->setEnabled(on);
    Specific.list->setEnabled(on);
    Specific.prop->setEnabled(on && Specific.list->selectedItems().size() == 1);
    Specific.del->setEnabled(on && Specific.list->topLevelItemCount() > 0);
    return;
  }
  part.prop->setEnabled(part.list->isEnabled() && part.list->selectedItems().size() == 1);
  part.del->setEnabled(part.list->isEnabled() && part.list->topLevelItemCount() > 0);
}

void TfmMonTrap::UpdateBindingButtons() {
  const QList<QTreeWidgetItem*> sel = lvBinding->selectedItems();
  const bool one = sel.size() == 1;
  const int at = one ? lvBinding->indexOfTopLevelItem(sel.front()) : -1;
  btnPropBinding->setEnabled(lvBinding->isEnabled() && one);
  btnDelBinding->setEnabled(lvBinding->isEnabled() && lvBinding->topLevelItemCount() > 0);
  btnUpBind->setEnabled(one && at > 0);
  btnDownBind->setEnabled(one && at < lvBinding->topLevelItemCount() - 1);
}

std::vector<std::string> TfmMonTrap::Texts(const QTreeWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(0).toStdString());
  return out;
}

void TfmMonTrap::AddEntry(Part& part) {
  TfmTrapProp dlg(this, part.kind);
  dlg.setWindowTitle(TfmTrapProp::CaptionOf(part.kind));
  dlg.lbTrapProp->setText(TfmTrapProp::LabelOf(part.kind));
  for (const std::string& t : Texts(part.list)) dlg.Entries << QString::fromStdString(t);
  if (dlg.exec() != QDialog::Accepted) return;
  part.list->addTopLevelItem(new QTreeWidgetItem(QStringList{dlg.Value}));
  UpdateButtons(part);
}

void TfmMonTrap::EditEntry(Part& part) {
  const QList<QTreeWidgetItem*> sel = part.list->selectedItems();
  if (sel.size() != 1) return;
  TfmTrapProp dlg(this, part.kind);
  dlg.setWindowTitle(TfmTrapProp::CaptionOf(part.kind));
  dlg.lbTrapProp->setText(TfmTrapProp::LabelOf(part.kind));
  for (const std::string& t : Texts(part.list)) dlg.Entries << QString::fromStdString(t);
  dlg.Value = sel.front()->text(0);
  dlg.EditIndex = part.list->indexOfTopLevelItem(sel.front());
  if (dlg.exec() == QDialog::Accepted) sel.front()->setText(0, dlg.Value);
}

void TfmMonTrap::DeleteEntries(Part& part) {
  for (int i = part.list->topLevelItemCount() - 1; i >= 0; --i)
    if (part.list->topLevelItem(i)->isSelected()) delete part.list->takeTopLevelItem(i);
  UpdateButtons(part);
}

void TfmMonTrap::SortBy(Part& part, int column) {
  TKorvWaitCursor wait;
  part.ascending = column != part.sortColumn ? true : !part.ascending;
  part.sortColumn = column;
  part.list->sortItems(column, part.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TfmMonTrap::btnAddBindingClick() {
  auto b = std::make_unique<TKorvSnmpBinding>();
  TfmVLBindings dlg(*b, this);
  if (dlg.exec() != QDialog::Accepted) return;
  auto* item = new QTreeWidgetItem;
  item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(b.get())));
  lvBinding->addTopLevelItem(item);
  group_.Bindings.Add(std::move(b));
  SetBindingCaptions();
  UpdateBindingButtons();
}

void TfmMonTrap::btnPropBindingClick() {
  const QList<QTreeWidgetItem*> sel = lvBinding->selectedItems();
  if (sel.size() != 1) return;
  TfmVLBindings dlg(*BindingOf(sel.front()), this);
  if (dlg.exec() == QDialog::Accepted) SetBindingCaptions();
}

void TfmMonTrap::btnDelBindingClick() {
  for (int i = lvBinding->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = lvBinding->topLevelItem(i);
    if (!item->isSelected()) continue;
    const int at = group_.Bindings.IndexOf(BindingOf(item));
    delete lvBinding->takeTopLevelItem(i);
    if (at >= 0) group_.Bindings.Delete(at);
  }
  SetBindingCaptions();
  UpdateBindingButtons();
}

void TfmMonTrap::MoveBinding(int from, int to) {
  QTreeWidgetItem* item = lvBinding->takeTopLevelItem(from);
  lvBinding->insertTopLevelItem(to, item);
  SetBindingCaptions();
  lvBinding->setFocus();
  lvBinding->clearSelection();
  lvBinding->setCurrentItem(item);
  item->setSelected(true);
  UpdateBindingButtons();
}

void TfmMonTrap::btnUpBindClick() {
  const QList<QTreeWidgetItem*> sel = lvBinding->selectedItems();
  if (sel.isEmpty()) return;
  int first = lvBinding->topLevelItemCount();
  for (QTreeWidgetItem* s : sel) first = std::min(first, lvBinding->indexOfTopLevelItem(s));
  if (first > 0) MoveBinding(first, first - 1);
}

void TfmMonTrap::btnDownBindClick() {
  const QList<QTreeWidgetItem*> sel = lvBinding->selectedItems();
  if (sel.isEmpty()) return;
  int first = lvBinding->topLevelItemCount();
  for (QTreeWidgetItem* s : sel) first = std::min(first, lvBinding->indexOfTopLevelItem(s));
  if (first < lvBinding->topLevelItemCount() - 1) MoveBinding(first, first + 1);
}

void TfmMonTrap::SortBindings(int column) {
  TKorvWaitCursor wait;
  bindAscending_ = column != bindSortColumn_ ? true : !bindAscending_;
  bindSortColumn_ = column;
  std::vector<QTreeWidgetItem*> items;
  while (lvBinding->topLevelItemCount() > 0) items.push_back(lvBinding->takeTopLevelItem(0));
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    int c;
    if (column == 0) c = BindingOf(a)->Combination - BindingOf(b)->Combination;
    else c = QString::localeAwareCompare(a->text(1), b->text(1));
    return bindAscending_ ? c < 0 : c > 0;
  });
  for (QTreeWidgetItem* i : items) lvBinding->addTopLevelItem(i);
  SetBindingCaptions();
}

void TfmMonTrap::btnCommunityClick() {
  TfmAuthentic auth(this);
  if (auth.exec() != QDialog::Accepted) return;
  TfmComName dlg(group_, this);
  dlg.exec();
}

bool TfmMonTrap::CheckInput() {
  auto on = [](QRadioButton* r) { return r->isEnabled() && r->isChecked(); };
  auto refuse = [](const char* text) {
    ShowWarningMessage(U(text));
    return false;
  };
  if (on(EpID.specify) && EpID.list->topLevelItemCount() == 0) return refuse("enterpriseID を指定してください");
  if (on(optGenericSpecify)) {
    bool any = false;
    for (QCheckBox* c : {chkColdStart, chkWarmStart, chkLinkDown, chkLinkUp, chkAuth, chkEgpNeighborLoss, chkEpSpec})
      any = any || c->isChecked();
    if (!any) return refuse("generictrap 種別を指定してください");
    if (on(Specific.specify) && Specific.list->topLevelItemCount() == 0) {
      Specific.add->setFocus();
      return refuse("specificTrap を指定してください");
    }
  }
  if (on(SourceIP.specify) && SourceIP.list->topLevelItemCount() == 0) return refuse("sourceAddressを指定してください");
  if (on(AgentAddr.specify) && AgentAddr.list->topLevelItemCount() == 0)
    return refuse("agentAddress を指定してください");
  if (on(optVbSpecify) && lvBinding->topLevelItemCount() == 0) return refuse("variableBindings を指定してください");
  return true;
}

void TfmMonTrap::StoreInput() {
  TKorvSnmpMonGrp& g = group_;
  g.MonitorAllTrap = optAllTrap->isChecked();
  g.MonitorEnterPriseId = EpID.specify->isChecked();
  Rebuild(g.EnterPriseIds, Texts(EpID.list));
  g.MonitorGenericTrap = optGenericSpecify->isChecked();
  g.Generic.ColdStart = chkColdStart->isChecked();
  g.Generic.WarmStart = chkWarmStart->isChecked();
  g.Generic.LinkDown = chkLinkDown->isChecked();
  g.Generic.AuthFailure = chkAuth->isChecked();
  g.Generic.LinkUp = chkLinkUp->isChecked();
  g.Generic.EnterPriseSpecific = chkEpSpec->isChecked();
  g.Generic.egpNeighborLoss = chkEgpNeighborLoss->isChecked();
  g.Generic.SpecificTrapAll = Specific.all->isChecked();
  Rebuild(g.Generic, Texts(Specific.list));
  g.MonitorBindingInfo = optVbSpecify->isChecked();
  // The conditions themselves stay; only their order follows the rows.
  std::vector<std::unique_ptr<TKorvSnmpBinding>> owned;
  while (g.Bindings.Count() > 0) owned.push_back(g.Bindings.Extract(0));
  for (int i = 0; i < lvBinding->topLevelItemCount(); ++i) {
    TKorvSnmpBinding* b = BindingOf(lvBinding->topLevelItem(i));
    for (auto& o : owned)
      if (o.get() == b) g.Bindings.Add(std::move(o));
  }
  g.MonitorAgentAddr = AgentAddr.specify->isChecked();
  Rebuild(g.AgentAddrs, Texts(AgentAddr.list));
  g.MonitorSourceAddr = SourceIP.specify->isChecked();
  Rebuild(g.SourceAddrs, Texts(SourceIP.list));
}

void TfmMonTrap::accept() {
  if (!CheckInput()) return;
  StoreInput();
  QDialog::accept();
}
