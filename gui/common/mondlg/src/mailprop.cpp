/*
 * Edits the address and message file fields of one mail notification entry. Both fields hold lists
 * joined with "+", which are split for checking but stored as typed. Showing the dialog fills the
 * fields from the entry, CheckInput tests them, and StoreInput writes them back. CheckInput must
 * have accepted the text before StoreInput runs, because StoreInput tests nothing itself.
 */
#include "korv/mondlg/mailprop.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include "KvNotify.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "monhelper.h"
#include "mondlg_util.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

// The limit applies to addresses and to files alike.
constexpr int kMaxParts = 3;

// The "+"-separated parts: a trailing empty part is dropped, empty parts
// inside count.
std::vector<std::string> PlusParts(const QString& text) {
  // "a+b+" gives two parts, while "a++b" gives three with an empty one in the middle.
  std::vector<std::string> parts;
  SplitPlusSeparatedList(S(text), parts);
  return parts;
}

}  // namespace

// entry is kept as a pointer and written by StoreInput, so it must outlive the dialog.
TfmMailProp::TfmMailProp(QWidget* owner, TKorvNotifyMail* entry) : TKorvOkDialog(owner), entry_(entry) {
  setObjectName("fmMailProp");
  setWindowTitle(QString::fromUtf8("ﾒｰﾙ通知情報の設定"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  edtMailAddr = new QLineEdit(this);
  edtMailAddr->setObjectName("edtMailAddr");
  edtMailAddr->setMaxLength(256);
  edtMailAddr->setMinimumWidth(320);
  auto* lbAddr = new QLabel(QString::fromUtf8("宛先(&A)"), this);
  SetBuddy(lbAddr, edtMailAddr);
  edtMailFile = new QLineEdit(this);
  edtMailFile->setObjectName("edtMailFile");
  edtMailFile->setMaxLength(520);
  auto* lbFile = new QLabel(QString::fromUtf8("ﾌｧｲﾙ(&F)"), this);
  SetBuddy(lbFile, edtMailFile);
  btnMailFile = new QPushButton("_", this);
  btnMailFile->setObjectName("btnMailFile");
  btnMailFile->setFixedWidth(28);
  grid->addWidget(lbAddr, 0, 0);
  grid->addWidget(edtMailAddr, 0, 1, 1, 2);
  grid->addWidget(lbFile, 1, 0);
  grid->addWidget(edtMailFile, 1, 1);
  grid->addWidget(btnMailFile, 1, 2);
  top->addLayout(grid);
  AddOkCancel(this);
  connect(btnMailFile, &QPushButton::clicked, this, [this] { btnMailFileClick(); });
}

void TfmMailProp::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  // The fields are filled on every show, so showing the dialog again replaces unsaved text with
  // the entry's values.
  edtMailAddr->setText(Q(entry_->Address));
  edtMailFile->setText(Q(entry_->MessageFile));
}

void TfmMailProp::btnMailFileClick() {
  TKorvMailFileDlg dlg(this);
  // The chosen files replace the whole field and are not added to it. Cancelling leaves the text
  // alone.
  if (dlg.Execute()) edtMailFile->setText(Q(JoinWithPlus(dlg.Files())));
}

bool TfmMailProp::CheckInput() {
  auto refuseAddress = [&] {
    edtMailAddr->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8("メール宛先が不正です"));
    return false;
  };
  // A blank field is caught first because it has a message of its own; the checks below report a
  // malformed list.
  if (TrimBlanks(edtMailAddr->text()).isEmpty()) {
    edtMailAddr->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8("メール宛先を指定して下さい"));
    return false;
  }
  const auto addresses = PlusParts(edtMailAddr->text());
  // Four addresses such as "a+b+c+d" are refused here, and "a++b" is refused below for its blank
  // middle part.
  if (addresses.size() > kMaxParts) return refuseAddress();
  for (const std::string& a : addresses)
    if (korv::mondlg::TrimBlanks(std::string_view(a)).empty()) return refuseAddress();

  const auto files = PlusParts(edtMailFile->text());
  if (files.size() > kMaxParts) {
    edtMailFile->setFocus(Qt::OtherFocusReason);
    char text[128];
    std::snprintf(text, sizeof text, "指定できるファイルは %dつまでです", kMaxParts);
    ShowWarningMessage(QString::fromUtf8(text));
    return false;
  }
  // Blank parts are skipped here, unlike in the address list, so an empty file field is accepted.
  // Reserved names are looked for in the whole list before the first CheckFileControl call.
  for (const std::string& f : files) {
    const std::string name = korv::mondlg::TrimBlanks(std::string_view(f));
    if (!name.empty() && PathContainsReservedName(name)) {
      ShowWarningMessage(QString::fromUtf8("このファイル名は指定できません"));
      edtMailFile->setFocus(Qt::OtherFocusReason);
      return false;
    }
  }
  for (const std::string& f : files) {
    const std::string name = korv::mondlg::TrimBlanks(std::string_view(f));
    // No message is shown from here on a refusal; the field is handed to CheckFileControl along
    // with the trimmed name.
    if (!name.empty() && !CheckFileControl(edtMailFile, Q(name))) return false;
  }
  return true;
}

void TfmMailProp::StoreInput() {
  // Stored as typed: the trimming in CheckInput worked on copies.
  entry_->Address = S(edtMailAddr->text());
  entry_->MessageFile = S(edtMailFile->text());
}
