// The backup destination dialog: a local folder or a file server, and how
// an existing copy is treated.
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/filegrped/Grpmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/path.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TfmBakServ::TfmBakServ(QWidget* owner, TKorvFileMonGrp*, TKorvFileMonBackup* entry) : QDialog(owner), entry_(entry) {
  setObjectName("fmBakServ");
  setWindowTitle(U("ﾊﾞｯｸｱｯﾌﾟのﾌﾟﾛﾊﾟﾃｨ"));
  auto* v = new QVBoxLayout(this);
  auto* kind = new QHBoxLayout;
  optLocal = new QRadioButton(U("ﾛｰｶﾙ"), this);
  optLocal->setObjectName("optLocal");
  optFileServ = new QRadioButton(U("ﾌｧｲﾙｻｰﾊﾞ"), this);
  optFileServ->setObjectName("optFileServ");
  kind->addWidget(optLocal);
  kind->addWidget(optFileServ);
  kind->addStretch(1);
  v->addLayout(kind);
  auto* grid = new QGridLayout;
  edtSaveFolder = new QLineEdit(this);
  edtSaveFolder->setObjectName("edtSaveFolder");
  grid->addWidget(BuddyLabel(U("保管ﾌｫﾙﾀﾞ(&F):"), edtSaveFolder, this), 0, 0);
  edtSaveFolder->setMinimumWidth(280);
  grid->addWidget(edtSaveFolder, 0, 1);
  btnFolder = new QPushButton("_", this);
  btnFolder->setObjectName("btnFolder");
  btnFolder->setAutoDefault(false);
  grid->addWidget(btnFolder, 0, 2);
  lbSendTo = new QLabel(U("ｻｰﾊﾞｱﾄﾞﾚｽ(&A):"), this);
  grid->addWidget(lbSendTo, 1, 0);
  edtSendTo = new QLineEdit(this);
  edtSendTo->setObjectName("edtSendTo");
  SetBuddy(lbSendTo, edtSendTo);
  grid->addWidget(edtSendTo, 1, 1, 1, 2);
  lbPassWord = new QLabel(U("ﾊﾟｽﾜｰﾄﾞ(&P):"), this);
  grid->addWidget(lbPassWord, 2, 0);
  edtPassWord = new QLineEdit(this);
  edtPassWord->setObjectName("edtPassWord");
  SetBuddy(lbPassWord, edtPassWord);
  edtPassWord->setEchoMode(QLineEdit::Password);
  grid->addWidget(edtPassWord, 2, 1, 1, 2);
  v->addLayout(grid);
  auto* how = new QGroupBox(U("保管方法(&M):"), this);
  auto* hh = new QHBoxLayout(how);
  optOwOk = new QRadioButton(how);
  optOwOk->setObjectName("optOwOk");
  optOwNo = new QRadioButton(how);
  optOwNo->setObjectName("optOwNo");
  hh->addWidget(optOwOk);
  hh->addWidget(optOwNo);
  v->addWidget(how);
  v->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnFolder, &QPushButton::clicked, this, [this] { btnFolderClick(); });
  for (QRadioButton* r : {optLocal, optFileServ})
    connect(r, &QRadioButton::clicked, this, [this] { optPlaceKindClick(); });
  LoadInput();
  optPlaceKindClick();
}

void TfmBakServ::LoadInput() {
  (entry_->Kind == 1 ? optFileServ : optLocal)->setChecked(true);
  edtSaveFolder->setText(Q(entry_->Folder));
  edtSendTo->setText(Q(entry_->ServerAddress));
  edtPassWord->setText(Q(TKorvCrypt().Decode(entry_->Password)));
  (entry_->Overwrite ? optOwOk : optOwNo)->setChecked(true);
}

void TfmBakServ::optPlaceKindClick() {
  const bool server = optFileServ->isChecked();
  btnFolder->setEnabled(!server);
  for (QWidget* w : std::initializer_list<QWidget*>{lbSendTo, edtSendTo, lbPassWord, edtPassWord}) w->setEnabled(server);
  UpdateStoreMethodCaptions();
}

void TfmBakServ::UpdateStoreMethodCaptions() {
  if (optFileServ->isChecked()) {
    optOwOk->setText(U("上書き"));
    optOwNo->setText(U("ﾌｧｲﾙがあるときは上書きしない"));
  } else {
    optOwOk->setText(U("常に最新ﾌｧｲﾙを保管"));
    optOwNo->setText(U("検出ﾌｧｲﾙ毎に保管"));
  }
}

void TfmBakServ::btnFolderClick() {
  TfmFolder dlg(this);
  if (dlg.exec() == QDialog::Accepted) edtSaveFolder->setText(Q(dlg.GetDirectory()));
}

bool TfmBakServ::CheckFolder() {
  const std::string folder = TrimBlanks(S(edtSaveFolder->text()));
  auto refuse = [this](const char* text) {
    edtSaveFolder->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U(text));
    return false;
  };
  // An absolute path, or a drive-letter path from C: on, mapped as filemonsvc maps it.
  const bool drive = folder.size() >= 2 && folder[1] == ':' &&
                     ((folder[0] >= 'C' && folder[0] <= 'Z') || (folder[0] >= 'c' && folder[0] <= 'z'));
  const bool absolute = !folder.empty() && folder[0] == '/' && folder.rfind("//", 0) != 0;
  if (!drive && !absolute) return refuse("ﾌｫﾙﾀﾞ指定形式が正しくありません");
  const size_t tildes = std::count(folder.begin(), folder.end(), '~');
  if (tildes < 2 && optLocal->isChecked() && !KorvDirExists(korv::path::MapWindowsPath(folder)))
    return refuse("指定されたﾌｫﾙﾀﾞは存在しません");
  return true;
}

bool TfmBakServ::CheckInput() {
  if (TrimBlanks(edtSaveFolder->text()).isEmpty()) {
    edtSaveFolder->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("保管ﾌｫﾙﾀﾞの指定をしてください"));
    return false;
  }
  if (!CheckFolder()) return false;
  if (optFileServ->isChecked() && TrimBlanks(edtSendTo->text()).isEmpty()) {
    edtSendTo->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("ｻｰﾊﾞｱﾄﾞﾚｽの指定をしてください"));
    return false;
  }
  return true;
}

void TfmBakServ::StoreInput() {
  entry_->Kind = optFileServ->isChecked() ? 1 : 0;
  entry_->Folder = S(edtSaveFolder->text());
  entry_->ServerAddress = S(edtSendTo->text());
  entry_->Password = TKorvCrypt().Encode(S(edtPassWord->text()));
  entry_->Overwrite = optOwOk->isChecked();
}

void TfmBakServ::btnOKClick() {
  if (!CheckInput()) return;
  StoreInput();
  accept();
}
