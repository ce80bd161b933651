#include "korv/chainedit/SipIMGrpProp.h"

#include <QAction>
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

#include "groupinfolib.h"
#include "korv/chainedit/SipIMProp.h"
#include "korv/chainedit/ceutil.h"
#include "korv/envdlg/opendlg.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "monhelper.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr char kGroupProperty[] = "CurrentGroup_chainedit";
constexpr int kImScheduleColumn = 0;
constexpr int kLongestPresetName = 260;
constexpr int kUserRole = Qt::UserRole;

class DestRow : public QTreeWidgetItem {
 public:
  explicit DestRow(const TKorvSipImGroupNotify& entry) : QTreeWidgetItem(QStringList{Q(entry.UserName)}) {
    Entry.Assign(entry);
  }
  TKorvSipImGroupNotify Entry;
};

QTreeWidget* NewList(QWidget* parent, const char* name, const char* heading) {
  auto* v = new QTreeWidget(parent);
  v->setObjectName(name);
  v->setRootIsDecorated(false);
  v->setHeaderLabels({U(heading)});
  v->setSelectionMode(QAbstractItemView::SingleSelection);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->header()->setSectionsClickable(true);
  return v;
}

int SelectedIndex(QTreeWidget* v) {
  for (int i = 0; i < v->topLevelItemCount(); ++i)
    if (v->topLevelItem(i)->isSelected()) return i;
  return -1;
}

}  // namespace

bool CanReceiveIpMessage(const TKorvNetUser& user) {
  const bool flagged = std::any_of(user.IsIPphone.begin(), user.IsIPphone.end(), [](bool b) { return b; });
  const bool numbered = std::any_of(user.Telephone.begin(), user.Telephone.end(),
                                    [](const std::string& t) { return !TrimBlanks(t).empty(); });
  return flagged && numbered;
}

TfmSipIMGrp::TfmSipIMGrp(QWidget* owner, TKorvUserGroupList* groups, TKorvNetItemSipImGroup* item)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      item_(item) {
  setObjectName("fmSipIMGrp");
  setModal(true);
  setWindowTitle(U("IM通知の設定"));
  auto* top = new QVBoxLayout(this);
  auto* titleRow = new QHBoxLayout;
  edtTitle = new QLineEdit(this);
  edtTitle->setObjectName("edtTitle");
  edtTitle->setMaxLength(50);
  auto* lbTitle = new QLabel(U("ﾀｲﾄﾙ(&T):"), this);
  SetBuddy(lbTitle, edtTitle);
  titleRow->addWidget(lbTitle);
  titleRow->addWidget(edtTitle);
  top->addLayout(titleRow);

  auto* lists = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  lvUserSrc = NewList(this, "lvUserSrc", "ﾕｰｻﾞ名");
  auto* lbSrc = new QLabel(U("ﾕｰｻﾞ一覧(&U):"), this);
  SetBuddy(lbSrc, lvUserSrc);
  left->addWidget(lbSrc);
  left->addWidget(lvUserSrc);
  btnAddDest = new QPushButton(U("→"), this);
  btnAddDest->setObjectName("btnAddDest");
  auto* right = new QVBoxLayout;
  lvUserDest = NewList(this, "lvUserDest", "宛先");
  lvUserDest->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* lbDest = new QLabel(U("IM通知先(&I):"), this);
  SetBuddy(lbDest, lvUserDest);
  right->addWidget(lbDest);
  right->addWidget(lvUserDest);
  lists->addLayout(left, 1);
  lists->addWidget(btnAddDest);
  lists->addLayout(right, 1);
  top->addLayout(lists, 1);

  auto* msgBox = new QGroupBox(U("通知ﾒｯｾｰｼﾞ(&M):"), this);
  auto* msgRow = new QHBoxLayout(msgBox);
  edtMsg = new QLineEdit(msgBox);
  edtMsg->setObjectName("edtMsg");
  edtMsg->setMaxLength(4096);
  btnMsg = new QPushButton("...", msgBox);
  btnMsg->setObjectName("btnMsg");
  optMsgFile = new QRadioButton(U("ﾌｧｲﾙ"), msgBox);
  optMsgFile->setObjectName("optMsgFile");
  optMsgChar = new QRadioButton(U("文字"), msgBox);
  optMsgChar->setObjectName("optMsgChar");
  msgRow->addWidget(edtMsg, 1);
  msgRow->addWidget(btnMsg);
  msgRow->addWidget(optMsgFile);
  msgRow->addWidget(optMsgChar);
  top->addWidget(msgBox);

  auto option = [&](const char* caption, const char* button, const char* noneName, const char* setName,
                    const char* buttonName, QRadioButton*& none, QRadioButton*& set, QPushButton*& b) {
    auto* box = new QGroupBox(U(caption), this);
    auto* row = new QHBoxLayout(box);
    none = new QRadioButton(U("指定しない"), box);
    none->setObjectName(noneName);
    set = new QRadioButton(U("個別に指定"), box);
    set->setObjectName(setName);
    b = new QPushButton(U(button), box);
    b->setObjectName(buttonName);
    row->addWidget(none);
    row->addWidget(set);
    row->addWidget(b);
    return box;
  };
  auto* calsch = new QHBoxLayout;
  calsch->addWidget(option("ｶﾚﾝﾀﾞｰ(&D):", "設定(&A)...", "optCalNone", "optCalSet", "btnCalSet", optCalNone, optCalSet,
                           btnCalSet));
  calsch->addWidget(option("ｽｹｼﾞｭｰﾙ(&S)", "設定(&F)...", "optSchNone", "optSchSet", "btnSchSet", optSchNone, optSchSet,
                           btnSchSet));
  top->addLayout(calsch);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(U("ｷｬﾝｾﾙ"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  pmNotifyMenu = new QMenu(this);
  pmNotifyMenu->setObjectName("pmNotifyMenu");
  mnPropNotify = pmNotifyMenu->addAction(U("ﾌﾟﾛﾊﾟﾃｨ(&P)"));
  mnPropNotify->setObjectName("mnPropNotify");
  mnDelNotify = pmNotifyMenu->addAction(U("削除(&D)"));
  mnDelNotify->setObjectName("mnDelNotify");

  connect(btnAddDest, &QPushButton::clicked, this, [this] { AddEntry(); });
  connect(lvUserDest, &QTreeWidget::itemDoubleClicked, this, [this] { mnPropNotifyClick(); });
  connect(lvUserDest, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    pmNotifyMenuPopup();
    QAction* chosen = pmNotifyMenu->exec(lvUserDest->viewport()->mapToGlobal(at));
    if (chosen == mnPropNotify) mnPropNotifyClick();
    if (chosen == mnDelNotify) mnDelNotifyClick();
  });
  for (QTreeWidget* v : {lvUserSrc, lvUserDest})
    connect(v->header(), &QHeaderView::sectionClicked, this, [this, v](int column) { SortList(v, column); });
  for (QRadioButton* r : {optMsgFile, optMsgChar, optCalNone, optCalSet, optSchNone, optSchSet})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateButtons(); });
  connect(btnMsg, &QPushButton::clicked, this, [this] { btnMsgClick(); });
  connect(btnCalSet, &QPushButton::clicked, this, [this] { btnCalSetClick(); });
  connect(btnSchSet, &QPushButton::clicked, this, [this] { btnSchSetClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

  CopyUserGroups(groups);
}

TfmSipIMGrp::~TfmSipIMGrp() = default;

void TfmSipIMGrp::CopyUserGroups(TKorvUserGroupList* groups) {
  groups_ = std::make_unique<TKorvUserGroupList>();
  if (groups == nullptr) return;
  for (const auto& g : *groups) {
    if (!g) continue;
    auto copy = std::make_unique<TKorvNetUserList>(g->FilePath);
    copy->GroupName = g->GroupName;
    for (const auto& u : *g) {
      auto* user = static_cast<TKorvNetUser*>(u.get());
      if (user == nullptr || !CanReceiveIpMessage(*user)) continue;
      auto c = std::make_unique<TKorvNetUser>();
      c->Name = user->Name;
      c->Telephone = user->Telephone;
      c->IsIPphone = user->IsIPphone;
      copy->Add(std::move(c));
    }
    groups_->Add(std::move(copy));
  }
}

void TfmSipIMGrp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) {
    shown_ = true;
    Guarded([this] { FormShow(); });
  }
}

void TfmSipIMGrp::FormShow() {
  CenterOnOwner(this);
  edtTitle->setText(Q(item_->Title));
  current_ = groups_->FindByProperty(kGroupProperty);
  if (current_ == nullptr && groups_->Count() > 0) current_ = groups_->Get(0);
  if (current_ != nullptr) current_->LoadForKind(64);
  ShowUsers();
  ShowEntries();
  if (lvUserSrc->topLevelItemCount() == 0 && lvUserDest->topLevelItemCount() == 0) {
    ShowErrorMessage(U("IM通知可能なユーザがいません"));
    btnOk->setEnabled(false);
  }
  edtMsg->setText(Q(item_->IMMessage));
  (item_->IMMessageType == 1 ? optMsgChar : optMsgFile)->setChecked(true);
  (item_->UseCalender ? optCalSet : optCalNone)->setChecked(true);
  (item_->UseSchedule ? optSchSet : optSchNone)->setChecked(true);
  UpdateButtons();
}

void TfmSipIMGrp::UpdateButtons() {
  btnMsg->setEnabled(optMsgFile->isChecked());
  btnCalSet->setEnabled(optCalSet->isChecked());
  btnSchSet->setEnabled(optSchSet->isChecked());
}

void TfmSipIMGrp::ShowUsers() {
  lvUserSrc->clear();
  if (current_ == nullptr) return;
  for (const auto& u : *current_) {
    auto* user = static_cast<TKorvNetUser*>(u.get());
    if (user == nullptr || !CanReceiveIpMessage(*user)) continue;
    auto* row = new QTreeWidgetItem(QStringList{Q(user->Name)});
    row->setData(0, kUserRole, QVariant::fromValue(reinterpret_cast<quintptr>(user)));
    lvUserSrc->addTopLevelItem(row);
  }
}

void TfmSipIMGrp::ShowEntries() {
  lvUserDest->clear();
  for (const auto& e : item_->Entries)
    if (e) lvUserDest->addTopLevelItem(new DestRow(*e));
}

void TfmSipIMGrp::StoreEntries() {
  item_->Entries.FreeAll();
  for (int i = 0; i < lvUserDest->topLevelItemCount(); ++i) {
    auto copy = std::make_unique<TKorvSipImGroupNotify>();
    copy->Assign(*RowEntry(lvUserDest, i));
    item_->Entries.Add(std::move(copy));
  }
}

TKorvSipImGroupNotify* TfmSipIMGrp::RowEntry(QTreeWidget* view, int row) {
  auto* r = static_cast<DestRow*>(view->topLevelItem(row));
  return r ? &r->Entry : nullptr;
}

TKorvNetUser* TfmSipIMGrp::FindGroupUser(const std::string& name) const {
  for (const auto& g : *groups_)
    for (const auto& u : *g)
      if (u && u->Name == name) return static_cast<TKorvNetUser*>(u.get());
  return nullptr;
}

void TfmSipIMGrp::AddEntry() {
  const int index = SelectedIndex(lvUserSrc);
  if (index < 0) return;
  QTreeWidgetItem* row = lvUserSrc->topLevelItem(index);
  auto* user = reinterpret_cast<TKorvNetUser*>(row->data(0, kUserRole).value<quintptr>());
  TKorvSipImGroupNotify entry;
  entry.UserName = S(row->text(0));
  TfmSipIMProp dlg(this, user, &entry);
  if (dlg.exec() != QDialog::Accepted) return;
  lvUserDest->addTopLevelItem(new DestRow(entry));
  lvUserSrc->clearSelection();
}

void TfmSipIMGrp::mnPropNotifyClick() {
  const int index = SelectedIndex(lvUserDest);
  if (index < 0) return;
  TKorvSipImGroupNotify* entry = RowEntry(lvUserDest, index);
  TfmSipIMProp dlg(this, FindGroupUser(entry->UserName), entry);
  dlg.exec();
}

void TfmSipIMGrp::pmNotifyMenuPopup() {
  const bool selected = SelectedIndex(lvUserDest) >= 0;
  mnPropNotify->setEnabled(selected);
  mnDelNotify->setEnabled(selected);
}

void TfmSipIMGrp::mnDelNotifyClick() {
  const int index = SelectedIndex(lvUserDest);
  if (index < 0) return;
  delete lvUserDest->takeTopLevelItem(index);
  const int count = lvUserDest->topLevelItemCount();
  const int next = index < count ? index : count - 1;
  lvUserDest->clearSelection();
  if (next >= 0) {
    lvUserDest->setCurrentItem(lvUserDest->topLevelItem(next));
    lvUserDest->topLevelItem(next)->setSelected(true);
  }
}

void TfmSipIMGrp::SortList(QTreeWidget* view, int column) {
  TKorvWaitCursor wait;
  SortState& state = sort_[view == lvUserSrc ? 0 : 1];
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

void TfmSipIMGrp::btnMsgClick() {
  TKorvSingleOpenDlg dlg(this, "dlgOpenMsg", U("通知メッセージファイルの指定"), "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
  // A long message text is no file name.
  const QString preset = edtMsg->text().size() <= kLongestPresetName ? edtMsg->text() : QString();
  if (dlg.Execute(preset)) edtMsg->setText(dlg.FileName);
}

void TfmSipIMGrp::btnCalSetClick() {
  EditOwnCalender(this, item_->Calender, item_->CalenderFile, NetId, GroupId);
}

void TfmSipIMGrp::btnSchSetClick() {
  EditOwnSchedule(this, item_->Schedule, item_->ScheduleFile, NetId, GroupId, U("IM通知"), kImScheduleColumn, true);
}

void TfmSipIMGrp::btnOkClick() {
  if (lvUserDest->topLevelItemCount() == 0) {
    lvUserDest->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("IM通知先が指定されていません"));
    return;
  }
  if (optMsgFile->isChecked()) {
    const std::string name = TrimBlanks(S(edtMsg->text()));
    // An empty name names no file.
    if (!name.empty() && PathContainsReservedName(name)) {
      edtMsg->setFocus(Qt::OtherFocusReason);
      ShowWarningMessage(U("このファイル名は指定できません"));
      return;
    }
  } else if (S(edtMsg->text()).size() > KORV_GRP_SIPIM_MESSAGE_MAX) {
    // Counted as the message goes: UTF-8 bytes, not characters.
    edtMsg->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("通知ﾒｯｾｰｼﾞが長すぎます。(UTF-8で4096ﾊﾞｲﾄまで。日本語では1365文字まで)"));
    return;
  }
  item_->Title = S(edtTitle->text());
  StoreEntries();
  item_->IMMessage = S(edtMsg->text());
  item_->IMMessageType = optMsgFile->isChecked() ? 0 : 1;
  item_->UseCalender = optCalSet->isChecked();
  item_->UseSchedule = optSchSet->isChecked();
  accept();
}
