/*
 * Asks for a group name in three small modal dialogs: one for a new group, one for a rename and
 * one for the target of a copied user. Buttons gives them the same OK and Cancel row, and the
 * constructors connect OK themselves. The first two check the text in OkClick and stay open with a
 * warning until it passes. The new-group dialog just hands back the name for its caller to create
 * the group, while the rename dialog changes the group list itself before it closes.
 */
#include "korv/userswin/GrpDlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korv/text.h"
#include "korvuserops.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Stores the new buttons through the reference parameters, so the caller's members are set on
// return. Cancel is connected here; the caller connects OK after this call, since the dialogs
// react to it differently.
void Buttons(QDialog* d, QVBoxLayout* top, QPushButton*& ok, QPushButton*& cancel) {
  ok = new QPushButton("OK", d);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  cancel = new QPushButton(U("キャンセル"), d);
  cancel->setObjectName("btnCancel");
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  top->addLayout(row);
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
}

QLineEdit* Edit(QDialog* d, const char* name) {
  auto* e = new QLineEdit(d);
  e->setObjectName(name);
  return e;
}

}  // namespace

// A blank is among the refused characters. The callers pass the text as typed, so "night shift" is
// refused, and so is "night" with a blank in front, although its trimmed form would pass.
bool HasGroupNameReservedChars(const std::string& name) {
  return name.find_first_of("\"\\/ *?[]=<>!'$%&") != std::string::npos;
}

// ---------------------------------------------------------------------------

TfmNewGrp::TfmNewGrp(QWidget* owner, const TKorvUserGroupList& groups) : QDialog(owner), groups_(groups) {
  setObjectName("fmNewGrp");
  setWindowTitle(U("新規ｸﾞﾙｰﾌﾟの作成"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edtGrpName = Edit(this, "edtGrpName");
  edtGrpName->setMaxLength(1020);
  form->addRow(U("ｸﾞﾙｰﾌﾟ名(&G)"), edtGrpName);
  top->addLayout(form);
  Buttons(this, top, btnOK, btnCancel);
  connect(btnOK, &QPushButton::clicked, this, [this] { OkClick(); });
  edtGrpName->setFocus();
}

// The first failed check gives the message, so an existing name is reported as a duplicate before
// its characters are looked at. GroupName is set just before accept and stays empty after a
// refusal or Cancel.
void TfmNewGrp::OkClick() {
  const std::string typed = S(edtGrpName->text());
  const std::string name = TrimBlanks(typed);
  const char* error = nullptr;
  if (name.empty())
    error = "グループ名を指定してください";
  else if (groups_.FindByName(name))
    error = "同じ名前のグループがすでに存在します。";
  else if (HasGroupNameReservedChars(typed) || !IsValidIniName(name))
    error = "グループ名が不正です。";
  if (error) {
    edtGrpName->setFocus();
    ShowWarningMessage(U(error));
    return;
  }
  GroupName = name;
  accept();
}

// ---------------------------------------------------------------------------

TfmGrpNameChange::TfmGrpNameChange(QWidget* owner, TKorvUserGroupList& groups, TKorvNetUserList* group)
    : QDialog(owner), groups_(groups), group_(group) {
  setObjectName("fmGrpNameChange");
  setWindowTitle(U("ｸﾞﾙｰﾌﾟ名の変更"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edtCurGrpName = Edit(this, "edtCurGrpName");
  edtCurGrpName->setReadOnly(true);
  edtCurGrpName->setStyleSheet("background-color: silver;");
  edtCurGrpName->setText(Q(group->GroupName));
  edtNewGrpName = Edit(this, "edtNewGrpName");
  form->addRow(U("現在のｸﾞﾙｰﾌﾟ名(&C)"), edtCurGrpName);
  form->addRow(U("新しいｸﾞﾙｰﾌﾟ名(&N)"), edtNewGrpName);
  top->addLayout(form);
  Buttons(this, top, btnOK, btnCancel);
  connect(btnOK, &QPushButton::clicked, this, [this] { OkClick(); });
  edtNewGrpName->setFocus();
}

// Checks the name, asks before overwriting another group, then renames in the list. NewName is
// filled last, so the caller may use it once the dialog was accepted.
void TfmGrpNameChange::OkClick() {
  const std::string typed = S(edtNewGrpName->text());
  const std::string name = TrimBlanks(typed);
  auto refuse = [this](const QString& text) {
    edtNewGrpName->setFocus();
    ShowWarningMessage(text);
  };
  if (name.empty()) return refuse(U("グループ名を指定してください"));
  // The comparison ignores case, so changing "Sales" to "SALES" counts as the same name and is
  // refused.
  if (korv::text::EqualNoCase(name, TrimBlanks(group_->GroupName))) return refuse(U("別の名前を指定してください"));
  if (HasGroupNameReservedChars(typed) || !IsValidIniName(name)) return refuse(U("グループ名が不正です。"));
  // A hit on another group means an overwrite: the administrators' group is refused outright,
  // other groups need a confirmation.
  if (TKorvNetUserList* other = groups_.FindByName(name); other && other != group_) {
    if (IsAdminGroup(groups_, other->GroupName))
      return refuse(Q(name) + U(" は管理者グループです。\n別の名前を指定してください"));
    if (!ShowConfirmMessage(U("グループ") + Q(typed) + U(" \nは存在します。上書きしますか？\n(現在のグループ ") + Q(typed) +
                                U(" のデータは削除されます)"),
                            false)) {
      edtNewGrpName->setFocus();
      return;
    }
  }
  // Has to be read before the rename, because the test goes by the group's name and the old name
  // is gone afterwards. The administrator mark is then set again on the renamed group.
  const bool wasAdmin = IsAdminGroup(groups_, group_->GroupName);
  RenameUserGroup(groups_, group_, name);
  if (wasAdmin) SetAdminGroup(groups_, *group_);
  NewName = name;
  accept();
}

// ---------------------------------------------------------------------------

TfmDestGrp::TfmDestGrp(QWidget* owner, const TKorvUserGroupList& groups, const std::string& current)
    : QDialog(owner) {
  setObjectName("fmDestGrp");
  setWindowTitle(U("ｺﾋﾟｰ先ｸﾞﾙｰﾌﾟ名"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edtCurGrpName = Edit(this, "edtCurGrpName");
  edtCurGrpName->setReadOnly(true);
  edtCurGrpName->setText(Q(current));
  cmbDestGroup = new QComboBox(this);
  cmbDestGroup->setObjectName("cmbDestGroup");
  int preset = 0;
  for (const auto& g : groups) {
    if (!g) continue;
    // count() before addItem is the index this group is about to get. A loop counter would run
    // ahead after a skipped null entry. Without a match the first entry stays preset.
    if (g->GroupName == current) preset = cmbDestGroup->count();
    cmbDestGroup->addItem(Q(g->GroupName));
  }
  cmbDestGroup->setCurrentIndex(preset);
  form->addRow(U("現在のｸﾞﾙｰﾌﾟ名(&C)"), edtCurGrpName);
  form->addRow(U("ｺﾋﾟｰ先ｸﾞﾙｰﾌﾟ名(&N)"), cmbDestGroup);
  top->addLayout(form);
  Buttons(this, top, btnOK, btnCancel);
  // OK needs no check here: the combo box is not editable, so its text comes from the list.
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

std::string TfmDestGrp::Chosen() const { return S(cmbDestGroup->currentText()); }
