#include "korv/powergrped/powerctl.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "korv/forms/dialogs.h"
#include "korv/forms/updown.h"
#include "korv/powergrped/defdlgs.h"

namespace korv::powergrped {

QLineEdit* Edit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setMaxLength(maxLength);
  return e;
}

QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  return c;
}

QRadioButton* Radio(QWidget* parent, const char* text, const char* name) {
  auto* r = new QRadioButton(QString::fromUtf8(text), parent);
  r->setObjectName(name);
  return r;
}

}  // namespace korv::powergrped

using korv::powergrped::Combo;
using korv::powergrped::Edit;
using korv::powergrped::Radio;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

QGroupBox* TKorvPowerControls::BuildPcPowerGroup(QWidget* parent, const QString& title) {
  auto* pc = new QGroupBox(title, parent);
  auto* pcf = new QFormLayout(pc);
  cbxPCPwrAction = Combo(pc, "cbxPCPwrAction", PowerActionItems());
  pcf->addRow(U("電源制御方法(&T):"), cbxPCPwrAction);
  cbxPCPwrApp = Combo(pc, "cbxPCPwrApp", {U("終了するまで待つ"), U("強制終了する")});
  pcf->addRow(U("起動中のｱﾌﾟﾘｹｰｼｮﾝ(&A):"), cbxPCPwrApp);
  cbxPCPwrShdCode = Combo(pc, "cbxPCPwrShdCode", ShutdownReasonItems());
  pcf->addRow(U("終了ｺｰﾄﾞ(&E):"), cbxPCPwrShdCode);
  auto* wt = new QHBoxLayout;
  edtPCPwrWaitTime = Edit(pc, "edtPCPwrWaitTime", 2);
  udPCPwrWaitTime = new TKorvEditUpDown(edtPCPwrWaitTime, "udPCPwrWaitTime", 0, 60);
  cbxPCPwrWaitTime = Combo(pc, "cbxPCPwrWaitTime", {U("秒"), U("分")});
  wt->addWidget(edtPCPwrWaitTime);
  wt->addWidget(udPCPwrWaitTime);
  wt->addWidget(cbxPCPwrWaitTime);
  wt->addStretch(1);
  pcf->addRow(BuddyLabel(U("待機時間(&W):"), edtPCPwrWaitTime, pc), wt);
  auto* mh = new QHBoxLayout;
  edtPCPwrCdMsg = Edit(pc, "edtPCPwrCdMsg", 32767);
  btnPCPwrCdMsg = new QPushButton("...", pc);
  btnPCPwrCdMsg->setObjectName("btnPCPwrCdMsg");
  btnPCPwrCdMsg->setAutoDefault(false);
  mh->addWidget(edtPCPwrCdMsg, 1);
  mh->addWidget(btnPCPwrCdMsg);
  pcf->addRow(BuddyLabel(U("表示ﾒｯｾｰｼﾞ(&M):"), edtPCPwrCdMsg, pc), mh);
  auto* kh = new QHBoxLayout;
  optPCPwrCdMsg_String = Radio(pc, "文字(&C)", "optPCPwrCdMsg_String");
  optPCPwrCdMsg_File = Radio(pc, "ﾌｧｲﾙ(&F)", "optPCPwrCdMsg_File");
  kh->addWidget(optPCPwrCdMsg_String);
  kh->addWidget(optPCPwrCdMsg_File);
  kh->addStretch(1);
  pcf->addRow(QString(), kh);
  return pc;
}

QGroupBox* TKorvPowerControls::BuildAcPowerGroup(QWidget* parent, const QString& title) {
  auto* ac = new QGroupBox(title, parent);
  auto* acf = new QFormLayout(ac);
  cbxACPwrAction = Combo(ac, "cbxACPwrAction", PowerActionItems());
  acf->addRow(U("電源制御方法(&S):"), cbxACPwrAction);
  return ac;
}
