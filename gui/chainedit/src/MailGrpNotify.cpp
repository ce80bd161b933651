#include "korv/chainedit/MailGrpNotify.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/chainedit/ceutil.h"
#include "netdat.h"

using namespace korv::chainedit;

TfmMailGrpNotifyDlg::TfmMailGrpNotifyDlg(QWidget* owner, TKorvMailGroupNotify* entry)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      entry_(entry) {
  setObjectName("fmMailGrpNotifyDlg");
  setModal(true);
  setWindowTitle(QString::fromUtf8("ﾒｰﾙ一括送信通知先のﾌﾟﾛﾊﾟﾃｨ"));
  auto* top = new QVBoxLayout(this);
  auto* nameRow = new QHBoxLayout;
  edtUserName = new QLineEdit(this);
  edtUserName->setObjectName("edtUserName");
  edtUserName->setReadOnly(true);
  nameRow->addWidget(new QLabel(QString::fromUtf8("ﾕｰｻﾞ名 :"), this));
  nameRow->addWidget(edtUserName);
  top->addLayout(nameRow);
  auto* box = new QGroupBox(QString::fromUtf8("ﾒｰﾙｱﾄﾞﾚｽ(&A):"), this);
  box->setObjectName("optgMailAddr");
  auto* grid = new QGridLayout(box);
  optgMailAddr = new QButtonGroup(this);
  const char* captions[] = {"全て(&0)", "ﾒｰﾙｱﾄﾞﾚｽ1(&1)", "ﾒｰﾙｱﾄﾞﾚｽ2(&2)", "ﾒｰﾙｱﾄﾞﾚｽ3(&3)"};
  for (int i = 0; i < 4; ++i) {
    optMailAddr[i] = new QRadioButton(QString::fromUtf8(captions[i]), box);
    optMailAddr[i]->setObjectName(QString("optMailAddr%1").arg(i));
    optgMailAddr->addButton(optMailAddr[i], i);
    grid->addWidget(optMailAddr[i], i % 2, i / 2);  // two columns
  }
  top->addWidget(box);
  chkUseSchedule = new QCheckBox(QString::fromUtf8("ﾕｰｻﾞｽｹｼﾞｭｰﾙを使用する(&S)"), this);
  chkUseSchedule->setObjectName("chkUseSchedule");
  top->addWidget(chkUseSchedule);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  FormShow();
}

void TfmMailGrpNotifyDlg::FormShow() {
  edtUserName->setText(Q(entry_->Addr));
  QAbstractButton* b = optgMailAddr->button(entry_->UserMailIndex);
  if (b == nullptr) b = optgMailAddr->button(0);
  b->setChecked(true);
  chkUseSchedule->setChecked(entry_->UseUserSchedule);
}

void TfmMailGrpNotifyDlg::btnOKClick() {
  entry_->Addr = S(edtUserName->text());
  entry_->UserMailIndex = std::max(optgMailAddr->checkedId(), 0);
  entry_->UseUserSchedule = chkUseSchedule->isChecked();
  accept();
}
