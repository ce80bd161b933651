/*
 * Lets the user pick mail recipients from the groups' users and hands the choice back as
 * comma-separated names in Selection. The first show runs FormShow, which loads the groups, turns
 * Selection into rows of the lower list and fills the upper list from the current group. The arrow
 * buttons and double clicks then add or remove rows in the lower list, and StoreInput rebuilds
 * Selection from it. groupsShown_ decides whether the lower list has a group column, so it must be
 * settled before any row is built.
 */
#include "korv/mondlg/userlist.h"

#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "korv/forms/dialogs.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "korvuser.h"
#include "mondlg_util.h"

using korv::mondlg::Q;
using korv::mondlg::S;

namespace {

QTreeWidget* ReportView(QWidget* parent, const char* name) {
  auto* v = new QTreeWidget(parent);
  v->setObjectName(name);
  v->setRootIsDecorated(false);
  v->setSelectionMode(QAbstractItemView::ExtendedSelection);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setMinimumWidth(380);
  return v;
}

void SetColumns(QTreeWidget* v, std::initializer_list<std::pair<const char*, int>> columns) {
  QStringList captions;
  for (auto& c : columns) captions << QString::fromUtf8(c.first);
  v->setColumnCount(static_cast<int>(captions.size()));
  v->setHeaderLabels(captions);
  int i = 0;
  for (auto& c : columns) v->setColumnWidth(i++, c.second);
}

// One non-empty entry is enough. A user with no entries, or with blank ones only, counts as having
// no address.
bool HasMailAddress(const TKorvNetUser& u) {
  return std::any_of(u.MailAddress.begin(), u.MailAddress.end(), [](const std::string& a) { return !a.empty(); });
}

}  // namespace

TfmUserListDlg::TfmUserListDlg(QWidget* owner, const std::string& selection, TKorvUserGroupList* groups,
                               int maximum)
    : TKorvOkDialog(owner), Selection(selection), Maximum(maximum), groups_(groups) {
  setObjectName("fmUserListDlg");
  setWindowTitle(QString::fromUtf8("ユーザの選択"));
  log_ = std::make_unique<TKorvGUILog>("$guidebug", "", "MLMON-UserWindow");
  auto* top = new QVBoxLayout(this);
  lvUserList = ReportView(this, "lvUserList");
  SetColumns(lvUserList, {{"ﾕｰｻﾞ名", 120}, {"説明", 230}});
  auto* lbUsers = new QLabel(QString::fromUtf8("ﾕｰｻﾞ一覧(&L)"), this);
  SetBuddy(lbUsers, lvUserList);
  top->addWidget(lbUsers);
  top->addWidget(lvUserList);
  auto* mid = new QHBoxLayout;
  cmbGrpList = new QComboBox(this);
  cmbGrpList->setObjectName("cmbGrpList");
  cmbGrpList->setMinimumWidth(180);
  lbGrpList = new QLabel(QString::fromUtf8("ｸﾞﾙｰﾌﾟ名(&G):"), this);
  lbGrpList->setObjectName("lbGrpList");
  SetBuddy(lbGrpList, cmbGrpList);
  mid->addWidget(lbGrpList);
  mid->addWidget(cmbGrpList);
  mid->addStretch(1);
  btnAddUser = new QPushButton(QString::fromUtf8("↓"), this);
  btnAddUser->setObjectName("btnAddUser");
  btnDelUser = new QPushButton(QString::fromUtf8("↑"), this);
  btnDelUser->setObjectName("btnDelUser");
  mid->addWidget(btnAddUser);
  mid->addWidget(btnDelUser);
  top->addLayout(mid);
  lvSelUserList = ReportView(this, "lvSelUserList");
  SetColumns(lvSelUserList, {{"ﾕｰｻﾞ名", 120}, {"ｸﾞﾙｰﾌﾟ名", 115}, {"説明", 115}});
  auto* lbSel = new QLabel(QString::fromUtf8("通知先ﾕｰｻﾞ名(&T)"), this);
  SetBuddy(lbSel, lvSelUserList);
  top->addWidget(lbSel);
  top->addWidget(lvSelUserList);
  AddOkCancel(this);

  // The activated signal comes from a choice by the user, not from setCurrentIndex. Filling the
  // combo in code therefore loads nothing, and FormShow calls the handler itself.
  connect(cmbGrpList, qOverload<int>(&QComboBox::activated), this, [this](int) { cmbGrpListChange(); });
  connect(btnAddUser, &QPushButton::clicked, this, [this] { btnAddUserClick(); });
  connect(lvUserList, &QTreeWidget::itemDoubleClicked, this, [this] { btnAddUserClick(); });
  connect(btnDelUser, &QPushButton::clicked, this, [this] { btnDelUserClick(); });
  connect(lvSelUserList, &QTreeWidget::itemDoubleClicked, this, [this] { btnDelUserClick(); });
  lvUserList->header()->setSectionsClickable(true);
  connect(lvUserList->header(), &QHeaderView::sectionClicked, this, [this](int) { lvUserListColumnClick(); });
}

TfmUserListDlg::~TfmUserListDlg() = default;

void TfmUserListDlg::Log(const char* format, ...) {
  char buf[1028];
  va_list ap;
  va_start(ap, format);
  // Longer text is cut to 1027 characters plus the terminator.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // The finished text goes through "%s" so that a percent sign in it is not read as a format
  // again.
  log_->Write("%s", buf);
}

void TfmUserListDlg::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  // Qt sends a show event each time the dialog appears. Loading again would replace the user's
  // picks with the rows from Selection.
  if (!shown_) FormShow();
}

void TfmUserListDlg::FormShow() {
  shown_ = true;
  ReadInstallPath();
  Log("Start Loading UserGrp");
  QElapsedTimer t;
  t.start();
  // A list passed in by the caller is used as it is. Otherwise the dialog loads and owns one, and
  // ownGroups_ being set later tells cmbGrpListChange to read each group's users.
  if (groups_ == nullptr) {
    ownGroups_ = std::make_unique<TKorvUserGroupList>();
    groups_ = ownGroups_.get();
    // A failed load does not stop the dialog. It opens with whatever groups the list holds by
    // then.
    try {
      // The users of a group are read when it becomes current.
      groups_->Load(0);
    } catch (const std::exception&) {
    }
  }
  Log("End Loading UserGrp(expended time = %d)", static_cast<int>(t.elapsed()));

  TKorvMax limits;
  limits.Load();
  // With a limit below two groups there is nothing to choose between, so the combo is hidden and
  // the lower list goes from three columns to two.
  groupsShown_ = limits.UserGroupMax >= 2;
  lbGrpList->setVisible(groupsShown_);
  cmbGrpList->setVisible(groupsShown_);
  if (!groupsShown_) SetColumns(lvSelUserList, {{"ﾕｰｻﾞ名", 120}, {"説明", 230}});

  // The order matters: cmbGrpListChange reads the combo's current text, so the combo is filled
  // first, and UpdateAddButton looks at the rows that LoadSelectedList made.
  FillGroupCombo();
  LoadSelectedList();
  cmbGrpListChange();
  UpdateAddButton();
}

void TfmUserListDlg::ReadInstallPath() {
  InstallPath = korv::mondlg::InstallPathOrEmpty();
}

void TfmUserListDlg::FillGroupCombo() {
  cmbGrpList->clear();
  for (const auto& g : *groups_) cmbGrpList->addItem(Q(g->GroupName));
  TKorvNetUserList* current = nullptr;
  try {
    // If the lookup throws or finds no current group, the first group is selected instead.
    current = groups_->FindByProperty("CurrentGroup");
  } catch (const std::exception&) {
  }
  if (current != nullptr) {
    cmbGrpList->setCurrentIndex(cmbGrpList->findText(Q(current->GroupName)));
  } else if (cmbGrpList->count() > 0) {
    cmbGrpList->setCurrentIndex(0);
  }
}

// Works in two steps. usergrp.dat names the user's file under $UserFile, with userlib.dat as the
// default, and the comment is read from the user's section in that file. The group is the one
// whose FilePath equals the path of that file. For example, a user without an entry is looked up
// in lib/group/userlib.dat. The group stays empty when no path matches.
void TfmUserListDlg::GetUserInfo(const std::string& userName, std::string& group, std::string& comment) const {
  group.clear();
  comment.clear();
  const std::string dir = InstallPath + "/lib/group";
  const std::string userFile =
      korv::profile::GetString(dir + "/usergrp.dat", "$UserFile", std::string_view(userName), "userlib.dat", 521).text;
  const std::string path = dir + "/" + userFile;
  comment = korv::profile::GetString(path, userName, std::string_view("Comment"), "", 521).text;
  for (const auto& g : *groups_) {
    if (QString::compare(Q(g->FilePath), Q(path), Qt::CaseInsensitive) == 0) {
      group = g->GroupName;
      break;
    }
  }
}

void TfmUserListDlg::LoadSelectedList() {
  Log("InitSpecifiedUserList Start");
  QElapsedTimer t;
  t.start();
  lvSelUserList->setUpdatesEnabled(false);
  lvSelUserList->clear();
  // A name that is found nowhere still gets a row with an empty group and comment, so StoreInput
  // keeps it in Selection.
  for (const std::string& name : KorvSplitCommaText(Selection)) {
    std::string group, comment;
    GetUserInfo(name, group, comment);
    QStringList row{Q(name)};
    // The cells must follow the columns set in FormShow, or the comment would land under the group
    // caption.
    if (groupsShown_) row << Q(group);
    row << Q(comment);
    lvSelUserList->addTopLevelItem(new QTreeWidgetItem(row));
  }
  lvSelUserList->setUpdatesEnabled(true);
  Log("InitSpecifiedUserList End(expended time=%d)", static_cast<int>(t.elapsed()));
}

// Also called by FormShow to fill the upper list for the first time. If reading the users throws,
// the list shows those the group holds by then.
void TfmUserListDlg::cmbGrpListChange() {
  TKorvWaitCursor wait;
  CurrentGroup = groups_->FindByName(S(cmbGrpList->currentText()));
  if (CurrentGroup != nullptr && ownGroups_) {
    Log("LoadForCheck Start");
    QElapsedTimer t;
    t.start();
    try {
      CurrentGroup->Load();
    } catch (const std::exception&) {
    }
    Log(" LoadForCheck End(expended time = %d)", static_cast<int>(t.elapsed()));
  }
  UpdateUserList();
}

void TfmUserListDlg::UpdateUserList() {
  Log("UpdateUserList Start");
  QElapsedTimer t;
  t.start();
  lvUserList->setUpdatesEnabled(false);
  lvUserList->clear();
  if (CurrentGroup != nullptr) {
    for (int i = 0; i < CurrentGroup->Count(); ++i) {
      const TKorvNetUser* u = CurrentGroup->GetUser(i);
      // Users without a mail address are left out, since they could not be notified by mail.
      if (u == nullptr || !HasMailAddress(*u)) continue;
      lvUserList->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(u->Name), Q(u->Comment)}));
    }
  }
  lvUserList->setUpdatesEnabled(true);
  Log("UpdateUserList End(expended time = %d)", static_cast<int>(t.elapsed()));
}

void TfmUserListDlg::lvUserListColumnClick() {
  TKorvWaitCursor wait;
  SortDirection = SortDirection == 0 ? 1 : 0;
  // The rows are taken as text before clear() deletes the items. New items are built from that
  // text, so the selection in the list is lost.
  const std::vector<QStringList> rows = korv::mondlg::SortedRows(lvUserList, SortDirection == 1);
  lvUserList->setUpdatesEnabled(false);
  lvUserList->clear();
  for (const QStringList& r : rows) lvUserList->addTopLevelItem(new QTreeWidgetItem(r));
  lvUserList->setUpdatesEnabled(true);
}

void TfmUserListDlg::btnAddUserClick() {
  const QString group = cmbGrpList->currentText();
  // Two rows count as the same user when their names match, whatever the group. The callback
  // widens a source row of name and comment to name, group and comment when the group column is
  // shown.
  korv::mondlg::PickRows(
      lvUserList, lvSelUserList, Maximum, "指定できるユーザの数は %d 個までです",
      [](const QTreeWidgetItem& it, const QTreeWidgetItem& s) { return s.text(0) == it.text(0); },
      [&](const QTreeWidgetItem& it) {
        QStringList row{it.text(0)};
        if (groupsShown_) row << group;
        row << it.text(1);
        return row;
      });
  UpdateAddButton();
}

void TfmUserListDlg::btnDelUserClick() {
  korv::mondlg::DropPickedRows(lvSelUserList);
  UpdateAddButton();
}

void TfmUserListDlg::UpdateAddButton() { btnAddUser->setEnabled(korv::mondlg::MayPickMore(lvSelUserList, Maximum)); }

bool TfmUserListDlg::CheckInput() {
  return korv::mondlg::SomethingPicked(lvSelUserList, lvUserList, "ユーザを選択してください");
}

// Only the names are stored, so rows "a" and "b" give "a,b" and an empty list gives empty text.
// Group and comment are looked up again on the next load.
void TfmUserListDlg::StoreInput() {
  std::string out;
  for (int i = 0; i < lvSelUserList->topLevelItemCount(); ++i) {
    if (i) out += ',';
    out += S(lvSelUserList->topLevelItem(i)->text(0));
  }
  Selection = out;
}
