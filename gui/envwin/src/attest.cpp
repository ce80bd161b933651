// The authentication method dialog.
#include "korv/envwin/attest.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"

using namespace envwin;

TfmAttest::TfmAttest(QWidget* owner, TKorvOption* option) : QDialog(owner, DialogFlags()), option_(option) {
  setObjectName("fmAttest");
  setModal(true);
  setWindowTitle(U("発信と受信時の認証方法"));
  auto* top = new QVBoxLayout(this);
  auto check = [this](QWidget* parent, const char* name, const char* text) {
    auto* c = new QCheckBox(U(text), parent);
    c->setObjectName(name);
    connect(c, &QCheckBox::clicked, this, [this] { UpdateControls(); });
    return c;
  };
  auto* recv = new QGroupBox(U("受信時の認証方法"), this);
  auto* rl = new QVBoxLayout(recv);
  auto* with = new QGroupBox(U("ﾅﾝﾊﾞｰﾃﾞｨｽﾌﾟﾚｲ契約回線"), recv);
  auto* wl = new QVBoxLayout(with);
  chkBySenderId = check(with, "chkBySenderId", "発信者IDによる認証を行う");
  chkByMasterId = check(with, "chkByMasterId", "接続IDによる認証を行う");
  chkByPWord = check(with, "chkByPWord", "ﾕｰｻﾞﾊﾟｽﾜｰﾄﾞによる認証を行う");
  auto* reception = new QGroupBox(U("受信について"), with);
  auto* recl = new QVBoxLayout(reception);
  chkNotRecv = check(reception, "chkNotRecv", "番号非通知のときは受信を拒否する");
  recl->addWidget(chkNotRecv);
  for (QWidget* w : std::initializer_list<QWidget*>{chkBySenderId, chkByMasterId, chkByPWord, reception})
    wl->addWidget(w);
  auto* without = new QGroupBox(U("ﾅﾝﾊﾞｰﾃﾞｨｽﾌﾟﾚｲ未契約回線"), recv);
  auto* nl = new QVBoxLayout(without);
  chkByMasterId_Non = check(without, "chkByMasterId_Non", "接続IDによる認証を行う");
  chkByPWord_None = check(without, "chkByPWord_None", "ﾕｰｻﾞﾊﾟｽﾜｰﾄﾞによる認証を行う");
  chkByPWord_None->setChecked(true);
  chkByPWord_None->setEnabled(false);
  nl->addWidget(chkByMasterId_Non);
  nl->addWidget(chkByPWord_None);
  rl->addWidget(with);
  rl->addWidget(without);
  auto* id = new QHBoxLayout;
  lblConnectId = new QLabel(U("接続ID"), recv);
  edtConnectId = new QLineEdit(recv);
  edtConnectId->setObjectName("edtConnectId");
  edtConnectId->setMaxLength(10);
  edtConnectId->setEchoMode(QLineEdit::Password);
  SetBuddy(lblConnectId, edtConnectId);
  id->addWidget(lblConnectId);
  id->addWidget(edtConnectId, 1);
  rl->addLayout(id);
  top->addWidget(recv);
  auto* send = new QGroupBox(U("発信時の認証方法"), this);
  auto* sl = new QVBoxLayout(send);
  chkNoCheck = new QCheckBox(U("パスワード認証を行わない"), send);
  chkNoCheck->setObjectName("chkNoCheck");
  sl->addWidget(chkNoCheck);
  top->addWidget(send);
  AddOkCancel(this, top, btnOk, btnCancel);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(edtConnectId, &QLineEdit::textChanged, this, [this] { UpdateControls(); });

  // Show.
  try {
    TKorvRegDat install;
    install.Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
  }
  const TKorvOption& o = *option_;
  chkBySenderId->setChecked(o.CertifyNumberID);
  chkByMasterId->setChecked(o.CertifyMasterID);
  chkByPWord->setChecked(o.CertifyPassword);
  chkNotRecv->setChecked(o.CertifyNoNumberID);
  chkByMasterId_Non->setChecked(o.CertifyMasterID_NoNumberID);
  chkByPWord_None->setChecked(o.CertifyPassword_NoNumberID);
  TKorvCrypt crypt;
  edtConnectId->setText(Q(crypt.Decode(o.MasterID)));
  chkNoCheck->setChecked(o.NoReqPass);
  UpdateControls();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    adjustSize();
    move(screen->availableGeometry().center() - rect().center());
  }
}

bool TfmAttest::ConnectIdSelected() const {
  return (chkByMasterId->isEnabled() && chkByMasterId->isChecked()) ||
         (chkByMasterId_Non->isEnabled() && chkByMasterId_Non->isChecked());
}

bool TfmAttest::IsConnectIdValid() const {
  if (!ConnectIdSelected()) return true;
  const std::string id = S(edtConnectId->text());
  return IsAllDigits(id) && id.size() >= 10;
}

void TfmAttest::UpdateControls() {
  const bool contract = option_->ModemList && option_->ModemList->HasNumberDisplay();
  if (!contract)
    for (QCheckBox* c : {chkBySenderId, chkByMasterId, chkByPWord, chkNotRecv}) c->setEnabled(false);
  const bool selected = ConnectIdSelected();
  lblConnectId->setEnabled(selected);
  edtConnectId->setEnabled(selected);
  chkNotRecv->setEnabled(chkBySenderId->isChecked() && chkBySenderId->isEnabled());
  const bool contractOk = !contract || (chkBySenderId->isEnabled() && chkBySenderId->isChecked()) ||
                          (chkByPWord->isEnabled() && chkByPWord->isChecked());
  btnOk->setEnabled(contractOk && chkByPWord_None->isChecked() && IsConnectIdValid());
}

void TfmAttest::btnOkClick() {
  const bool connectId = ConnectIdSelected();
  TKorvOption& o = *option_;
  o.CertifyNumberID = chkBySenderId->isChecked();
  o.CertifyMasterID = chkByMasterId->isChecked();
  o.CertifyPassword = chkByPWord->isChecked();
  o.CertifyNoNumberID = chkNotRecv->isChecked();
  o.CertifyMasterID_NoNumberID = chkByMasterId_Non->isChecked();
  o.CertifyPassword_NoNumberID = chkByPWord_None->isChecked();
  if (connectId) {
    TKorvCrypt crypt;
    o.MasterID = crypt.Encode(S(edtConnectId->text()));
  }
  o.NoReqPass = chkNoCheck->isChecked();
  accept();
}
