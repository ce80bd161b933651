#include "korv/chainedit/MailGrpProp.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "korv/chainedit/MailGrpNotify.h"
#include "korv/chainedit/ceutil.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr char kGroupProperty[] = "CurrentGroup_chainedit";
constexpr int kMailGroupScheduleColumn = 5;

// A row of an address list owns a copy of its entry.
class EntryRow : public QTreeWidgetItem {
 public:
  explicit EntryRow(const TKorvMailGroupNotify& entry) : QTreeWidgetItem(QStringList{Q(entry.Addr)}) {
    Entry.Assign(entry);
    // The kind's picture: a user or a typed address.
    setIcon(0, KindIcon(entry.AddrType == 0 ? 0 : 3));
    setData(0, Qt::UserRole, entry.AddrType);
  }
  TKorvMailGroupNotify Entry;
};

QTreeWidget* NewList(QWidget* parent, const char* name, const char* heading) {
  auto* v = new QTreeWidget(parent);
  v->setObjectName(name);
  v->setRootIsDecorated(false);
  v->setHeaderLabels({U(heading)});
  v->setSelectionMode(QAbstractItemView::ExtendedSelection);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->header()->setSectionsClickable(true);
  return v;
}

}  // namespace

TfmMailGrp::TfmMailGrp(QWidget* owner, TKorvUserGroupList* groups, TKorvNetItemMailGroup* item)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      item_(item) {
  setObjectName("fmMailGrp");
  setModal(true);
  setWindowTitle(U("ﾒｰﾙ一括送信のﾌﾟﾛﾊﾟﾃｨ"));
  auto* top = new QVBoxLayout(this);
  auto* titleRow = new QHBoxLayout;
  edtTitle = new QLineEdit(this);
  edtTitle->setObjectName("edtTitle");
  edtTitle->setMaxLength(50);
  auto* lbTitle = new QLabel(U("ﾀｲﾄﾙ(&T) :"), this);
  SetBuddy(lbTitle, edtTitle);
  titleRow->addWidget(lbTitle);
  titleRow->addWidget(edtTitle);
  top->addLayout(titleRow);

  auto* body = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  lbUserGroup = new QLabel(U("ﾕｰｻﾞｸﾞﾙｰﾌﾟ(&G)"), this);
  cbxUserGroup = new QComboBox(this);
  cbxUserGroup->setObjectName("cbxUserGroup");
  SetBuddy(lbUserGroup, cbxUserGroup);
  lvUserList = NewList(this, "lvUserList", "ﾕｰｻﾞ名");
  auto* lbUsers = new QLabel(U("ﾕｰｻﾞ一覧(&U) :"), this);
  SetBuddy(lbUsers, lvUserList);
  edtMailAddr = new QLineEdit(this);
  edtMailAddr->setObjectName("edtMailAddr");
  edtMailAddr->setMaxLength(128);
  auto* lbAddr = new QLabel(U("ﾒｰﾙｱﾄﾞﾚｽ(&A) :"), this);
  SetBuddy(lbAddr, edtMailAddr);
  left->addWidget(lbUserGroup);
  left->addWidget(cbxUserGroup);
  left->addWidget(lbUsers);
  left->addWidget(lvUserList, 1);
  left->addWidget(lbAddr);
  left->addWidget(edtMailAddr);
  body->addLayout(left, 1);

  auto* right = new QGridLayout;
  auto target = [&](int row, const char* button, const char* buttonName, const char* label, const char* listName,
                    QPushButton*& b, QTreeWidget*& v) {
    b = new QPushButton(U(button), this);
    b->setObjectName(buttonName);
    v = NewList(this, listName, "宛先");
    auto* l = new QLabel(U(label), this);
    SetBuddy(l, v);
    right->addWidget(b, row * 2 + 1, 0, Qt::AlignTop);
    right->addWidget(l, row * 2, 1);
    right->addWidget(v, row * 2 + 1, 1);
    v->setContextMenuPolicy(Qt::CustomContextMenu);
  };
  target(0, "To →", "btnTo", "To(&O) :", "lvToList", btnTo, lvToList);
  target(1, "Cc →", "btnCc", "Cc(&C) :", "lvCcList", btnCc, lvCcList);
  target(2, "Bcc →", "btnBcc", "Bcc(&B) :", "lvBccList", btnBcc, lvBccList);
  target(3, "ReplyTo →", "btnReplyTo", "ReplyTo(&R) :", "lvReplyToList", btnReplyTo, lvReplyToList);
  body->addLayout(right, 1);
  top->addLayout(body, 1);

  auto* calBox = new QGroupBox(U("ｶﾚﾝﾀﾞｰ(&L) :"), this);
  auto* calRow = new QHBoxLayout(calBox);
  optCalNone = new QRadioButton(U("指定しない"), calBox);
  optCalNone->setObjectName("optCalNone");
  optCalSet = new QRadioButton(U("個別に設定"), calBox);
  optCalSet->setObjectName("optCalSet");
  btnCalSet = new QPushButton(U("設定(&E)..."), calBox);
  btnCalSet->setObjectName("btnCalSet");
  calRow->addWidget(optCalNone);
  calRow->addWidget(optCalSet);
  calRow->addWidget(btnCalSet);
  auto* schBox = new QGroupBox(U("ｽｹｼﾞｭｰﾙ(&S) :"), this);
  auto* schRow = new QHBoxLayout(schBox);
  optSchNone = new QRadioButton(U("指定しない"), schBox);
  optSchNone->setObjectName("optSchNone");
  optSchSet = new QRadioButton(U("個別に設定"), schBox);
  optSchSet->setObjectName("optSchSet");
  btnSchSet = new QPushButton(U("設定(&F)..."), schBox);
  btnSchSet->setObjectName("btnSchSet");
  schRow->addWidget(optSchNone);
  schRow->addWidget(optSchSet);
  schRow->addWidget(btnSchSet);
  auto* calsch = new QHBoxLayout;
  calsch->addWidget(calBox);
  calsch->addWidget(schBox);
  top->addLayout(calsch);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  pmNotifyMenu = new QMenu(this);
  pmNotifyMenu->setObjectName("pmNotifyMenu");
  mnPropNotify = pmNotifyMenu->addAction(U("ﾌﾟﾛﾊﾟﾃｨ(&P)"));
  mnPropNotify->setObjectName("mnPropNotify");
  mnDelNotify = pmNotifyMenu->addAction(U("削除(&D)"));
  mnDelNotify->setObjectName("mnDelNotify");

  lvUserList->viewport()->installEventFilter(this);
  edtMailAddr->installEventFilter(this);
  connect(btnTo, &QPushButton::clicked, this, [this] { AddEntries(lvToList); });
  connect(btnCc, &QPushButton::clicked, this, [this] { AddEntries(lvCcList); });
  connect(btnBcc, &QPushButton::clicked, this, [this] { AddEntries(lvBccList); });
  connect(btnReplyTo, &QPushButton::clicked, this, [this] { AddEntries(lvReplyToList); });
  connect(cbxUserGroup, &QComboBox::activated, this, [this] { cbxUserGroupChange(); });
  const std::array<QTreeWidget*, 5> views{lvUserList, lvToList, lvCcList, lvBccList, lvReplyToList};
  for (QTreeWidget* v : views)
    connect(v->header(), &QHeaderView::sectionClicked, this, [this, v](int column) { SortList(v, column); });
  for (QTreeWidget* v : {lvToList, lvCcList, lvBccList, lvReplyToList}) {
    connect(v, &QTreeWidget::itemDoubleClicked, this, [this, v] { mnPropNotifyClick(v); });
    connect(v, &QTreeWidget::customContextMenuRequested, this, [this, v](const QPoint& at) {
      pmNotifyMenuPopup(v);
      QAction* chosen = pmNotifyMenu->exec(v->viewport()->mapToGlobal(at));
      if (chosen == mnPropNotify) mnPropNotifyClick(v);
      if (chosen == mnDelNotify) mnDelNotifyClick(v);
    });
  }
  for (QRadioButton* r : {optCalNone, optCalSet, optSchNone, optSchSet})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateCalSch(); });
  connect(btnCalSet, &QPushButton::clicked, this, [this] { btnCalSetClick(); });
  connect(btnSchSet, &QPushButton::clicked, this, [this] { btnSchSetClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

  CopyUserGroups(groups);
  FormCreate();
}

TfmMailGrp::~TfmMailGrp() = default;

void TfmMailGrp::CopyUserGroups(TKorvUserGroupList* groups) {
  groups_ = std::make_unique<TKorvUserGroupList>();
  if (groups == nullptr) return;
  for (const auto& g : *groups) {
    if (!g) continue;
    auto copy = std::make_unique<TKorvNetUserList>(g->FilePath);
    copy->GroupName = g->GroupName;
    for (const auto& u : *g) {
      if (!u) continue;
      auto user = std::make_unique<TKorvNetUser>();
      user->Name = u->Name;
      copy->Add(std::move(user));
    }
    groups_->Add(std::move(copy));
  }
}

void TfmMailGrp::FormCreate() {
  TKorvRegDat install;
  const bool inUse = install.Max() != nullptr && install.Max()->UserGroupMax > 1;
  lbUserGroup->setVisible(inUse);
  cbxUserGroup->setVisible(inUse);
}

void TfmMailGrp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) {
    shown_ = true;
    Guarded([this] { FormShow(); });
  }
}

bool TfmMailGrp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    if (watched == lvUserList->viewport()) source_ = lvUserList;
    if (watched == edtMailAddr) source_ = edtMailAddr;
  }
  return QDialog::eventFilter(watched, event);
}

void TfmMailGrp::FormShow() {
  CenterOnOwner(this);
  edtTitle->setText(Q(item_->Title));
  cbxUserGroup->clear();
  for (const auto& g : *groups_)
    if (g) cbxUserGroup->addItem(Q(g->GroupName));
  current_ = groups_->FindByProperty(kGroupProperty);
  if (current_ == nullptr && groups_->Count() > 0) current_ = groups_->Get(0);
  if (current_ != nullptr) {
    cbxUserGroup->setCurrentText(Q(current_->GroupName));
    current_->LoadForKind(32);
  }
  ShowUsers();
  ShowEntries(lvToList, item_->ToList);
  ShowEntries(lvCcList, item_->CcList);
  ShowEntries(lvBccList, item_->BccList);
  ShowEntries(lvReplyToList, item_->ReplyToList);
  edtMailAddr->clear();
  (item_->UseCalender ? optCalSet : optCalNone)->setChecked(true);
  (item_->UseSchedule ? optSchSet : optSchNone)->setChecked(true);
  UpdateCalSch();
}

void TfmMailGrp::UpdateCalSch() {
  btnCalSet->setEnabled(optCalSet->isChecked());
  btnSchSet->setEnabled(optSchSet->isChecked());
}

void TfmMailGrp::ShowUsers() {
  lvUserList->clear();
  if (current_ == nullptr) return;
  for (const auto& u : *current_) {
    auto* user = static_cast<TKorvNetUser*>(u.get());
    if (user == nullptr) continue;
    const auto& m = user->MailAddress;
    if (m[0].empty() && m[1].empty() && m[2].empty()) continue;
    lvUserList->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(user->Name)}));
  }
}

void TfmMailGrp::ShowEntries(QTreeWidget* view, const TKorvList<TKorvMailGroupNotify>& list) {
  view->clear();
  for (const auto& e : list)
    if (e) view->addTopLevelItem(new EntryRow(*e));
}

void TfmMailGrp::StoreEntries(QTreeWidget* view, TKorvList<TKorvMailGroupNotify>& list) {
  list.FreeAll();
  for (int i = 0; i < view->topLevelItemCount(); ++i) {
    auto copy = std::make_unique<TKorvMailGroupNotify>();
    copy->Assign(*RowEntry(view, i));
    list.Add(std::move(copy));
  }
}

TKorvMailGroupNotify* TfmMailGrp::RowEntry(QTreeWidget* view, int row) {
  auto* r = static_cast<EntryRow*>(view->topLevelItem(row));
  return r ? &r->Entry : nullptr;
}

void TfmMailGrp::AddEntries(QTreeWidget* target) {
  if (source_ == lvUserList) {
    std::vector<QTreeWidgetItem*> selected;
    for (int i = 0; i < lvUserList->topLevelItemCount(); ++i)
      if (lvUserList->topLevelItem(i)->isSelected()) selected.push_back(lvUserList->topLevelItem(i));
    if (selected.empty()) return;
    TKorvMailGroupNotify entry;
    entry.AddrType = 0;
    entry.Addr = selected.size() == 1 ? S(selected[0]->text(0)) : std::string("選択された全てのﾕｰｻﾞ");
    TfmMailGrpNotifyDlg dlg(this, &entry);
    if (dlg.exec() != QDialog::Accepted) return;
    for (QTreeWidgetItem* row : selected) {
      if (selected.size() > 1) entry.Addr = S(row->text(0));
      target->addTopLevelItem(new EntryRow(entry));
    }
  } else {
    const std::string text = S(edtMailAddr->text());
    if (text.empty()) return;
    TKorvMailGroupNotify entry;
    entry.AddrType = 1;
    entry.Addr = text;
    target->addTopLevelItem(new EntryRow(entry));
  }
  lvUserList->clearSelection();
}

void TfmMailGrp::SortList(QTreeWidget* view, int column) {
  TKorvWaitCursor wait;
  const std::array<QTreeWidget*, 5> views{lvUserList, lvToList, lvCcList, lvBccList, lvReplyToList};
  const auto at = std::find(views.begin(), views.end(), view);
  if (at == views.end()) return;
  SortState& state = sort_[at - views.begin()];
  state.ascending = state.column == column ? !state.ascending : true;
  state.column = column;
  std::vector<QTreeWidgetItem*> rows;
  while (view->topLevelItemCount() > 0) rows.push_back(view->takeTopLevelItem(0));
  const bool ascending = state.ascending;
  std::stable_sort(rows.begin(), rows.end(), [column, ascending](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(column), b->text(column));
    return ascending ? c < 0 : c > 0;
  });
  for (QTreeWidgetItem* r : rows) view->addTopLevelItem(r);
}

void TfmMailGrp::cbxUserGroupChange() {
  TKorvWaitCursor wait;
  TKorvNetUserList* group = groups_->FindByName(S(cbxUserGroup->currentText()));
  if (group == nullptr) return;
  current_ = group;
  Guarded([this] { current_->LoadForKind(32); });
  ShowUsers();
}

void TfmMailGrp::pmNotifyMenuPopup(QTreeWidget* view) {
  const auto selected = view->selectedItems();
  int first = -1;
  for (int i = 0; i < view->topLevelItemCount() && first < 0; ++i)
    if (view->topLevelItem(i)->isSelected()) first = i;
  mnDelNotify->setEnabled(!selected.isEmpty());
  mnPropNotify->setEnabled(first >= 0 && RowEntry(view, first)->AddrType == 0);
}

void TfmMailGrp::mnPropNotifyClick(QTreeWidget* view) {
  for (int i = 0; i < view->topLevelItemCount(); ++i) {
    if (!view->topLevelItem(i)->isSelected()) continue;
    TKorvMailGroupNotify* entry = RowEntry(view, i);
    if (entry->AddrType != 0) return;
    TfmMailGrpNotifyDlg dlg(this, entry);
    if (dlg.exec() == QDialog::Accepted) view->topLevelItem(i)->setText(0, Q(entry->Addr));
    return;
  }
}

void TfmMailGrp::mnDelNotifyClick(QTreeWidget* view) {
  int lowest = -1;
  for (int i = view->topLevelItemCount() - 1; i >= 0; --i) {
    if (!view->topLevelItem(i)->isSelected()) continue;
    delete view->takeTopLevelItem(i);
    lowest = i;
  }
  if (lowest < 0) return;
  view->clearSelection();
  const int count = view->topLevelItemCount();
  const int next = lowest < count ? lowest : count - 1;
  if (next >= 0) {
    view->setCurrentItem(view->topLevelItem(next));
    view->topLevelItem(next)->setSelected(true);
  }
}

void TfmMailGrp::btnCalSetClick() {
  EditOwnCalender(this, item_->Calender, item_->CalenderFile, NetId, GroupId);
}

void TfmMailGrp::btnSchSetClick() {
  EditOwnSchedule(this, item_->Schedule, item_->ScheduleFile, NetId, GroupId, U("メール一括送信"),
                  kMailGroupScheduleColumn);
}

void TfmMailGrp::btnOKClick() {
  if (lvToList->topLevelItemCount() == 0 && lvCcList->topLevelItemCount() == 0 &&
      lvBccList->topLevelItemCount() == 0) {
    lvToList->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("メール通知先が指定されていません"));
    return;
  }
  item_->Title = S(edtTitle->text());
  StoreEntries(lvToList, item_->ToList);
  StoreEntries(lvCcList, item_->CcList);
  StoreEntries(lvBccList, item_->BccList);
  StoreEntries(lvReplyToList, item_->ReplyToList);
  item_->UseCalender = optCalSet->isChecked();
  item_->UseSchedule = optSchSet->isChecked();
  accept();
}
