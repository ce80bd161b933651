// The group copy dialog of the message monitor window.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/grouplock.h"
#include "korv/mondlg/qtext.h"
#include "korv/msgmonwin/Msgmon.h"
#include "korv/sync.h"

using korv::mondlg::Q;

namespace {
// Copies a monitoring group to a new name and monitoring method. SourceName, SourceKindText and
// Kind have to be filled before the dialog is shown; showEvent puts them into the fields.
// btnOKClick checks the target name, loads the groups from the settings folder, asks before
// overwriting one and then calls CopyGroup. A refusal or an error leaves the dialog open for
// another try, and only a finished copy accepts it.
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TfmGrpCopy::TfmGrpCopy(QWidget* owner) : QDialog(owner) {
  setObjectName("fmGrpCopy");
  setWindowTitle(U("メッセージ監視のコピー"));
  auto* root = new QVBoxLayout(this);
  auto* from = new QGroupBox(U("コピー元(&S):"), this);
  auto* fromLayout = new QVBoxLayout(from);
  edtCopyFrom = new QLineEdit(from);
  edtCopyFrom->setObjectName("edtCopyFrom");
  edtCopyFrom->setMaxLength(20);
  SetEditWritable(edtCopyFrom, false);
  auto* methodRow = new QHBoxLayout;
  auto* lbCopyFrom = new QLabel(U("監視方法"), from);
  lbCopyFrom->setObjectName("lbCopyFrom");
  edtMethodFrom = new QLineEdit(from);
  edtMethodFrom->setObjectName("edtMethodFrom");
  edtMethodFrom->setReadOnly(true);
  methodRow->addWidget(lbCopyFrom);
  methodRow->addWidget(edtMethodFrom);
  fromLayout->addWidget(edtCopyFrom);
  fromLayout->addLayout(methodRow);
  root->addWidget(from);
  auto* to = new QGroupBox(U("コピー先(&N):"), this);
  auto* toLayout = new QVBoxLayout(to);
  edtCopyTo = new QLineEdit(to);
  edtCopyTo->setObjectName("edtCopyTo");
  edtCopyTo->setMaxLength(20);
  toLayout->addWidget(edtCopyTo);
  auto* method = new QGroupBox(U("監視方法:"), to);
  method->setObjectName("grpMonMethod");
  auto* methodLayout = new QHBoxLayout(method);
  optFileMsgMon = new QRadioButton(U("ﾒｯｾｰｼﾞ監視"), method);
  optFileMsgMon->setObjectName("optFileMsgMon");
  optFileMsgMon->setChecked(true);
  optEventMon = new QRadioButton(U("ｲﾍﾞﾝﾄﾛｸﾞ監視"), method);
  optEventMon->setObjectName("optEventMon");
  methodLayout->addWidget(optFileMsgMon);
  methodLayout->addWidget(optEventMon);
  toLayout->addWidget(method);
  root->addWidget(to);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmGrpCopy::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
  // The fields are filled on each show rather than in the constructor, because the caller sets the
  // members after construction.
  edtCopyFrom->setText(SourceName);
  edtMethodFrom->setText(SourceKindText);
  (Kind == 1 ? optEventMon : optFileMsgMon)->setChecked(true);
  edtCopyTo->setFocus();
}

void TfmGrpCopy::btnOKClick() {
  // The trimmed name is the one that is checked, looked up and copied to, so blanks around the
  // input never reach the settings.
  const std::string name = korv::mondlg::TrimBlanks(edtCopyTo->text().toStdString());
  if (name.empty() || !HasNoReservedChars(name)) {
    edtCopyTo->setFocus();
    ShowWarningMessage(U("名称が不正です"));
    return;
  }
  const int kind = optEventMon->isChecked() ? 1 : 0;
  try {
    // Built anew on each OK from the settings folder, so the search for an existing name does not
    // rely on a list loaded when the dialog opened.
    TKorvMsgMonGrpList list(MsgMonSettingsFolder());
    list.LoadCommonSettings();
    // The item found belongs to the local list and is used only while that list lives.
    if (const TKorvMsgMonGrpVItem* same = list.FindById(name)) {
      if (!ShowConfirmMessage(Q(name) + U(" はすでに存在します。\n上書きしてよろしいですか?"), true)) return;
      // Only a probe: an editor that holds the lock keeps the group.
      if (korv::NamedMutex::Exists(MakeGroupMutexName(kMsgMonGrpLock, same->Section))) {
        ShowWarningMessage("\"" + Q(name) + U("\" は編集中のため，上書きできません"));
        return;
      }
    }
    list.CopyGroup(SourceName.toStdString(), name, kind);
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  // Kind works in both directions: it preselects the method on show and returns the chosen one
  // after a successful copy. Cancel and errors leave it unchanged.
  Kind = kind;
  accept();
}
