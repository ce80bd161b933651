/*
 * Modal dialog for a mail confirmation step: how long to wait, whose opening of the mail counts,
 * what to do in either case, and which other nets to notify if nobody confirms. The first show
 * copies the item into the controls, and small click handlers then keep dependent controls enabled
 * or disabled. OK runs all checks first and writes the item only if they pass, so a refused or
 * cancelled dialog leaves it unchanged. Neither the user list nor the item is owned; both pointers
 * are kept and must stay valid while the dialog is in use.
 */
#include "korv/chainedit/MConfProp.h"

#include <QCheckBox>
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

#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/updown.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/netnotify.h"
#include "korvdat.h"
#include "monhelper.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Returns the widget with its concrete type, so it can be created, named and assigned to a member
// in one expression without a cast.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// Given to the net ID picker and checked again on OK, because the field can also be typed into by
// hand.
constexpr int kMaxOtherNets = 5;

}  // namespace

// Accepts a net ID with an optional group ID and slash before it, where the net part may end in
// one star. "12/34*" splits into group "12" and net "34*" and passes the star test if the group ID
// is valid; "*" alone passes too. "/5" has an empty group, "5/" an empty net, and "1*2" a star
// that is not last, so all three fail, as does an empty text. Blanks are refused like other
// characters that are not digits, slashes or stars.
bool IsValidOtherNetEntry(std::string_view text) {
  int slashes = 0, stars = 0;
  for (char c : text) {
    if (c == '/') ++slashes;
    else if (c == '*') ++stars;
    else if (c < '0' || c > '9') return false;
  }
  if (slashes > 1 || stars > 1) return false;
  std::string_view net = text;
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    if (slash == 0) return false;
    if (!IsValidGroupId(text.substr(0, slash))) return false;
    net = text.substr(slash + 1);
  }
  if (net.empty()) return false;
  // A star in the group part also fails here, because the net part then does not end in one.
  // IsValidNetId gets only net parts without a star.
  if (stars == 1) return net.back() == '*' && net.find('*') == net.size() - 1;
  return IsValidNetId(net);
}

TfmMConfProp::TfmMConfProp(QWidget* owner, const std::vector<std::string>* users, TKorvNetItemMailConfirm* item)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      users_(users),
      item_(item) {
  setObjectName("fmMConfProp");
  setModal(true);
  setWindowTitle(U("ﾒｰﾙ開封確認の設定"));
  auto* top = new QVBoxLayout(this);
  auto* head = new QGridLayout;
  edtTitle = Named(new QLineEdit(this), "edtTitle");
  auto* lbTitle = new QLabel(U("ﾀｲﾄﾙ(&T):"), this);
  SetBuddy(lbTitle, edtTitle);
  edtWaitTime = Named(new QLineEdit(this), "edtWaitTime");
  // These bounds match the 1 to 60 that CheckInput enforces on the text of the same field; change
  // both together.
  udWaitTime = Named(new TKorvUpDown(edtWaitTime, 1, 60, this), "udWaitTime");
  auto* lbWait = new QLabel(U("待ち時間(&W):"), this);
  SetBuddy(lbWait, edtWaitTime);
  auto* waitRow = new QHBoxLayout;
  waitRow->addWidget(edtWaitTime);
  waitRow->addWidget(udWaitTime);
  waitRow->addWidget(new QLabel(U("分"), this));
  waitRow->addStretch(1);
  head->addWidget(lbTitle, 0, 0);
  head->addWidget(edtTitle, 0, 1);
  head->addWidget(lbWait, 1, 0);
  head->addLayout(waitRow, 1, 1);
  top->addLayout(head);

  auto* gbCond = new QGroupBox(U("開封確認条件(&C)"), this);
  auto* cond = new QVBoxLayout(gbCond);
  optWaitAll = Named(new QRadioButton(U("全てのﾒｰﾙ通知が開封されるまで待つ"), gbCond), "optWaitAll");
  optWaitAnyone = Named(new QRadioButton(U("いずれかのﾒｰﾙ通知が開封されるまで待つ"), gbCond), "optWaitAnyone");
  optWaitSpecific = Named(new QRadioButton(U("特定ﾕｰｻﾞへのﾒｰﾙ通知が開封されるまで待つ"), gbCond), "optWaitSpecific");
  lvWaitUserList = Named(new QTreeWidget(gbCond), "lvWaitUserList");
  lvWaitUserList->setRootIsDecorated(false);
  lvWaitUserList->setHeaderLabels({U("ﾕｰｻﾞ名")});
  lvWaitUserList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvWaitUserList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvWaitUserList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Radio buttons with the same parent exclude each other. This separate container makes the two
  // scope buttons a pair of their own; placed directly in gbCond, checking one would uncheck the
  // wait condition above.
  auto* userCond = new QWidget(gbCond);
  auto* userRow = new QHBoxLayout(userCond);
  userRow->setContentsMargins(0, 0, 0, 0);
  optWaitUserAll = Named(new QRadioButton(U("選択された全て"), userCond), "optWaitUserAll");
  optWaitUserAnyone = Named(new QRadioButton(U("選択されたいずれか"), userCond), "optWaitUserAnyone");
  userRow->addWidget(optWaitUserAll);
  userRow->addWidget(optWaitUserAnyone);
  userRow->addStretch(1);
  for (QWidget* w : std::initializer_list<QWidget*>{optWaitAll, optWaitAnyone, optWaitSpecific}) cond->addWidget(w);
  cond->addWidget(lvWaitUserList);
  cond->addWidget(userCond);
  top->addWidget(gbCond);

  // Builds one boxed pair of "go on to the next" and "stop" buttons. The pointers are taken by
  // reference so that the members themselves are set, and each pair has its own box as parent,
  // which keeps the two pairs independent of each other.
  auto group = [&](const char* caption, const char* nextName, const char* stopName, QRadioButton*& next,
                   QRadioButton*& stop) {
    auto* gb = new QGroupBox(U(caption), this);
    auto* row = new QHBoxLayout(gb);
    next = Named(new QRadioButton(U("次の通知先へ通知する"), gb), nextName);
    stop = Named(new QRadioButton(U("連絡網発信を中止する"), gb), stopName);
    row->addWidget(next);
    row->addWidget(stop);
    row->addStretch(1);
    top->addWidget(gb);
    return gb;
  };
  group("開封された場合の動作(&O)", "optConfNextMedia", "optConfStopNotify", optConfNextMedia, optConfStopNotify);
  QGroupBox* gbNoConf = group("開封されなかった場合の動作(&N)", "optNoConfNextMedia", "optNoConfStopNotify",
                              optNoConfNextMedia, optNoConfStopNotify);
  auto* noConf = static_cast<QHBoxLayout*>(gbNoConf->layout());
  (void)noConf;
  chkNoConfOtherNotify = Named(new QCheckBox(U("他の連絡網へ通知する(&A)"), this), "chkNoConfOtherNotify");
  top->addWidget(chkNoConfOtherNotify);
  pnlNoConfOther = Named(new QWidget(this), "pnlNoConfOther");
  auto* other = new QGridLayout(pnlNoConfOther);
  edtNoConfNetId = Named(new QLineEdit(pnlNoConfOther), "edtNoConfNetId");
  // QLineEdit applies this limit to setText() as well as to typing, so text from the item or from
  // the picker is cut to 50 characters too. The same holds for the 520 below.
  edtNoConfNetId->setMaxLength(50);
  btnNetIdList = Named(new QPushButton(U("連絡網一覧"), pnlNoConfOther), "btnNetIdList");
  auto* lbNet = new QLabel(U("連絡網ID(&I):"), pnlNoConfOther);
  SetBuddy(lbNet, edtNoConfNetId);
  edtNoConfNetMessage = Named(new QLineEdit(pnlNoConfOther), "edtNoConfNetMessage");
  edtNoConfNetMessage->setMaxLength(520);
  btnNoConfNetMessage = Named(new QPushButton("...", pnlNoConfOther), "btnNoConfNetMessage");
  auto* lbMsg = new QLabel(U("ﾒｯｾｰｼﾞ(&M)"), pnlNoConfOther);
  SetBuddy(lbMsg, edtNoConfNetMessage);
  edtNoConfNetUserInfo = Named(new QLineEdit(pnlNoConfOther), "edtNoConfNetUserInfo");
  edtNoConfNetUserInfo->setMaxLength(520);
  btnNoConfNetUserInfo = Named(new QPushButton("...", pnlNoConfOther), "btnNoConfNetUserInfo");
  auto* lbInfo = new QLabel(U("ﾕｰｻﾞ情報(&F):"), pnlNoConfOther);
  SetBuddy(lbInfo, edtNoConfNetUserInfo);
  optUserInfoString = Named(new QRadioButton(U("文字列"), pnlNoConfOther), "optUserInfoString");
  optUserInfoFile = Named(new QRadioButton(U("ﾌｧｲﾙ"), pnlNoConfOther), "optUserInfoFile");
  other->addWidget(lbNet, 0, 0);
  other->addWidget(edtNoConfNetId, 0, 1);
  other->addWidget(btnNetIdList, 0, 2);
  other->addWidget(lbMsg, 1, 0);
  other->addWidget(edtNoConfNetMessage, 1, 1);
  other->addWidget(btnNoConfNetMessage, 1, 2);
  other->addWidget(lbInfo, 2, 0);
  other->addWidget(edtNoConfNetUserInfo, 2, 1);
  other->addWidget(btnNoConfNetUserInfo, 2, 2);
  auto* typeRow = new QHBoxLayout;
  typeRow->addWidget(optUserInfoString);
  typeRow->addWidget(optUserInfoFile);
  typeRow->addStretch(1);
  other->addLayout(typeRow, 3, 1);
  top->addWidget(pnlNoConfOther);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = Named(new QPushButton("OK", this), "btnOK");
  btnOK->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  // clicked comes only from the user, not from setChecked(). FormShow therefore has to call the
  // handlers itself after it sets the buttons.
  for (QRadioButton* r : {optWaitAll, optWaitAnyone, optWaitSpecific})
    connect(r, &QRadioButton::clicked, this, [this] { OnWaitConditionClick(); });
  connect(lvWaitUserList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row) { lvWaitUserListChange(row); });
  connect(chkNoConfOtherNotify, &QCheckBox::clicked, this, [this] { chkNoConfOtherNotifyClick(); });
  connect(btnNoConfNetMessage, &QPushButton::clicked, this, [this] { btnNoConfNetMessageClick(); });
  connect(optUserInfoString, &QRadioButton::clicked, this, [this] { OnNetUserInfoTypeClick(); });
  connect(optUserInfoFile, &QRadioButton::clicked, this, [this] { OnNetUserInfoTypeClick(); });
  connect(btnNoConfNetUserInfo, &QPushButton::clicked, this, [this] { btnNoConfNetUserInfoClick(); });
  connect(btnNetIdList, &QPushButton::clicked, this, [this] { btnNetIdListClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmMConfProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The item is loaded only once; a repeated show would otherwise overwrite the user's input.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfmMConfProp::FormShow() {
  CenterOnOwner(this);
  // Keeps lvWaitUserListChange from treating changes made while the list is being filled as
  // clicks.
  filling_ = true;
  lvWaitUserList->clear();
  remembered_.clear();
  // Without a user list the tree stays empty, and CheckInput then refuses the "specific users"
  // condition because no row can be ticked.
  if (users_ != nullptr) {
    for (const std::string& name : *users_) {
      auto* row = new QTreeWidgetItem(QStringList{Q(name)});
      const bool on = std::find(item_->SelectUsers.begin(), item_->SelectUsers.end(), name) != item_->SelectUsers.end();
      row->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
      lvWaitUserList->addTopLevelItem(row);
      // remembered_ runs parallel to the rows: entry i holds the last known tick of row i. Each
      // row added needs exactly one entry.
      remembered_.push_back(on);
    }
  }
  filling_ = false;
  (item_->UserScope == 1 ? optWaitUserAnyone : optWaitUserAll)->setChecked(true);
  edtTitle->setText(Q(item_->GetName()));
  udWaitTime->SetPosition(item_->WaitConfirmTime);
  // Values other than 1 and 2 fall back to waiting for all, so a stored 7 shows as that choice and
  // is saved as 0. The two-way choices nearby work alike: anything but 1 selects the option that
  // is saved as 0.
  QRadioButton* cond = item_->ConfirmCondition == 1   ? optWaitAnyone
                       : item_->ConfirmCondition == 2 ? optWaitSpecific
                                                      : optWaitAll;
  cond->setChecked(true);
  OnWaitConditionClick();
  (item_->ConfirmAction == 1 ? optConfStopNotify : optConfNextMedia)->setChecked(true);
  (item_->NoConfirmAction == 1 ? optNoConfStopNotify : optNoConfNextMedia)->setChecked(true);
  chkNoConfOtherNotify->setChecked(item_->NotifyOthersNet);
  edtNoConfNetId->setText(Q(item_->NotifyNetID));
  edtNoConfNetMessage->setText(Q(item_->Message));
  edtNoConfNetUserInfo->setText(Q(item_->UserInfo));
  (item_->UserInfoType == 1 ? optUserInfoFile : optUserInfoString)->setChecked(true);
  // Has to come after the check box and the user info type are set, since it works out the enabled
  // state from both.
  chkNoConfOtherNotifyClick();
}

// The user list and its scope matter only for the "specific users" condition. Ticks are kept while
// the list is disabled, so switching back brings them up again.
void TfmMConfProp::OnWaitConditionClick() {
  const bool specific = optWaitSpecific->isChecked();
  lvWaitUserList->setEnabled(specific);
  optWaitUserAll->setEnabled(specific);
  optWaitUserAnyone->setEnabled(specific);
}

// Spreads a tick to all selected rows. itemChanged does not say what changed, so the new state is
// compared with remembered_ to find real tick changes. With rows 0 to 2 selected and only row 0
// ticked, ticking row 1 ticks row 2 as well and leaves all three remembered as on. A changed row
// outside the selection only has its own entry updated.
void TfmMConfProp::lvWaitUserListChange(QTreeWidgetItem* row) {
  if (filling_ || row == nullptr) return;
  const int index = lvWaitUserList->indexOfTopLevelItem(row);
  if (index < 0 || index >= static_cast<int>(remembered_.size())) return;
  const bool on = row->checkState(0) == Qt::Checked;
  if (row->isSelected() && on != remembered_[index]) {
    // One click ticks or unticks the whole selection.
    filling_ = true;
    // setCheckState() emits itemChanged again, and filling_ makes those nested calls return at
    // once. They therefore skip their own bookkeeping, so remembered_ must be updated here; a
    // stale entry would make a later click on that row look like no change.
    for (int i = 0; i < lvWaitUserList->topLevelItemCount(); ++i) {
      QTreeWidgetItem* r = lvWaitUserList->topLevelItem(i);
      if (r->isSelected()) {
        r->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        remembered_[i] = on;
      }
    }
    filling_ = false;
  }
  remembered_[index] = on;
}

// Disabling the panel disables everything inside it. When it is enabled again, the file button
// must still follow the user info type, hence the second call; with the box unticked that state
// does not matter, as the whole panel is off.
void TfmMConfProp::chkNoConfOtherNotifyClick() {
  pnlNoConfOther->setEnabled(chkNoConfOtherNotify->isChecked());
  if (chkNoConfOtherNotify->isChecked()) OnNetUserInfoTypeClick();
}

void TfmMConfProp::OnNetUserInfoTypeClick() { btnNoConfNetUserInfo->setEnabled(optUserInfoFile->isChecked()); }

void TfmMConfProp::btnNoConfNetMessageClick() {
  TKorvMailFileDlg dlg(this);
  // An accepted choice replaces the whole field rather than adding to it; several files are put
  // into one text by JoinWithPlus.
  if (dlg.Execute()) edtNoConfNetMessage->setText(Q(JoinWithPlus(dlg.Files())));
}

void TfmMConfProp::btnNoConfNetUserInfoClick() {
  TKorvUserInfoDlg dlg(this);
  if (dlg.Execute()) edtNoConfNetUserInfo->setText(Q(JoinWithPlus(dlg.Files())));
}

void TfmMConfProp::btnNetIdListClick() {
  Guarded([&] {
    TfmNetIDList dlg(this, S(edtNoConfNetId->text()), kMaxOtherNets);
    // The picker starts from the current text, and its selection replaces that text only when
    // accepted.
    if (dlg.exec() == QDialog::Accepted) edtNoConfNetId->setText(Q(dlg.Selection));
  });
}

// Checks the comma-separated net IDs in order: something is given, the count is within
// kMaxOtherNets, and each entry has a valid form. The first failure moves the focus to the field,
// shows one message and returns false. An empty entry between commas would fail the form check.
bool TfmMConfProp::CheckOtherNetIds() {
  auto refuse = [this](const char* text) {
    edtNoConfNetId->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U(text));
    return false;
  };
  const std::string text = TrimBlanks(S(edtNoConfNetId->text()));
  if (text.empty()) return refuse("連絡網IDが指定されていません");
  const std::vector<std::string> entries = KorvSplitCommaText(text);
  if (static_cast<int>(entries.size()) > kMaxOtherNets) return refuse("連絡網IDが5個以上指定されています");
  for (const std::string& e : entries)
    if (!IsValidOtherNetEntry(e)) return refuse("連絡網IDの形式が間違っています");
  return true;
}

// Runs the checks in order and stops at the first failure, so the user sees one message at a time
// with the focus on the field concerned. It changes nothing in the item. The net fields are
// checked only when notifying other nets is ticked.
bool TfmMConfProp::CheckInput() {
  if (!CheckIntegerRange(edtWaitTime, 1, 60, "待ち時間には %d - %d の値を指定して下さい")) return false;
  // Ticks are required only for this condition. The other two ignore the list, although btnOKClick
  // still saves whatever is ticked.
  if (optWaitSpecific->isChecked()) {
    bool any = false;
    for (int i = 0; i < lvWaitUserList->topLevelItemCount(); ++i)
      any = any || lvWaitUserList->topLevelItem(i)->checkState(0) == Qt::Checked;
    if (!any) {
      lvWaitUserList->setFocus(Qt::OtherFocusReason);
      ShowWarningMessage(U("ユーザ名が指定されていません"));
      return false;
    }
  }
  if (!chkNoConfOtherNotify->isChecked()) return true;
  if (!CheckOtherNetIds()) return false;
  auto reserved = [](QLineEdit* edit) {
    const std::string text = TrimBlanks(S(edit->text()));
    // An empty field names no file.
    return !text.empty() && HoldsReservedName(text);
  };
  if (reserved(edtNoConfNetMessage)) {
    edtNoConfNetMessage->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("このファイル名は指定できません"));
    return false;
  }
  // User info may be plain text, in which a reserved name is allowed; it is tested only when the
  // field is meant to name files. The message field has no such choice and is tested in both
  // cases.
  if (optUserInfoFile->isChecked() && reserved(edtNoConfNetUserInfo)) {
    edtNoConfNetUserInfo->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("このファイル名は指定できません"));
    return false;
  }
  return true;
}

// Copies the controls into the item using the same numbers that FormShow reads, so a new choice
// must be added in both places. Net ID, message and user info are saved even when notifying other
// nets is off. They are then unchecked text, and code that reads them should look at
// NotifyOthersNet first.
void TfmMConfProp::btnOKClick() {
  if (!CheckInput()) return;
  item_->Title = S(edtTitle->text());
  item_->WaitConfirmTime = udWaitTime->Position();
  item_->ConfirmCondition = optWaitSpecific->isChecked() ? 2 : optWaitAnyone->isChecked() ? 1 : 0;
  // Rebuilt from the ticked rows in list order. Names that were in SelectUsers but not in the user
  // list have no row and are dropped here.
  item_->SelectUsers.clear();
  for (int i = 0; i < lvWaitUserList->topLevelItemCount(); ++i)
    if (lvWaitUserList->topLevelItem(i)->checkState(0) == Qt::Checked)
      item_->SelectUsers.push_back(S(lvWaitUserList->topLevelItem(i)->text(0)));
  item_->UserScope = optWaitUserAnyone->isChecked() ? 1 : 0;
  item_->ConfirmAction = optConfStopNotify->isChecked() ? 1 : 0;
  item_->NoConfirmAction = optNoConfStopNotify->isChecked() ? 1 : 0;
  item_->NotifyOthersNet = chkNoConfOtherNotify->isChecked();
  item_->NotifyNetID = S(edtNoConfNetId->text());
  item_->Message = S(edtNoConfNetMessage->text());
  item_->UserInfo = S(edtNoConfNetUserInfo->text());
  item_->UserInfoType = optUserInfoFile->isChecked() ? 1 : 0;
  accept();
}
