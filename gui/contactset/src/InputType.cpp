#include "korv/contactset/InputType.h"

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/mondlg/okdialog.h"

TfmInputType::TfmInputType(QWidget* owner, int32_t& inputType) : QDialog(owner), value_(inputType) {
  setObjectName("fmInputType");
  setWindowTitle(QStringLiteral("入力ﾕﾆｯﾄ種別の設定"));
  auto* top = new QVBoxLayout(this);
  auto* box = new QGroupBox(QStringLiteral("使用する入力ﾕﾆｯﾄ"), this);
  auto* b = new QVBoxLayout(box);
  optInputTypeData6 = new QRadioButton(QStringLiteral("ﾃﾞｰﾀｼｯｸｽ社製"), box);
  optInputTypeData6->setObjectName("optInputTypeData6");
  optInputTypeSysmex = new QRadioButton(QStringLiteral("ｼｽﾒｯｸｽRA社製"), box);
  optInputTypeSysmex->setObjectName("optInputTypeSysmex");
  b->addWidget(optInputTypeData6);
  b->addWidget(optInputTypeSysmex);
  top->addWidget(box);
  top->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  connect(btnOK, &QPushButton::clicked, this, [this] {
    if (optInputTypeData6->isChecked()) value_ = 0;
    else if (optInputTypeSysmex->isChecked()) value_ = 1;
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmInputType::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Neither checked for -1: exclusivity is lifted while the state is set.
  optInputTypeData6->setAutoExclusive(false);
  optInputTypeSysmex->setAutoExclusive(false);
  optInputTypeData6->setChecked(value_ == 0);
  optInputTypeSysmex->setChecked(value_ == 1);
  optInputTypeData6->setAutoExclusive(true);
  optInputTypeSysmex->setAutoExclusive(true);
}

TKorvTelFileAllDlg::TKorvTelFileAllDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QStringLiteral("電話ﾒｯｾｰｼﾞの指定"));
  SetFilter(IsSpeechEngineInstalled()
                ? "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|WAVﾌｧｲﾙ(*.wav)|*.wav|TPﾌｧｲﾙ(*.tp)|*.tp|すべてのﾌｧｲﾙ(*.*)|*.*"
                : "TPﾌｧｲﾙ(*.tp)|*.tp|すべてのﾌｧｲﾙ(*.*)|*.*");
}
