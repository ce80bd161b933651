// The line properties dialog.
#include "korv/envwin/mdmprop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "envwin_util.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"

using namespace envwin;

namespace {
constexpr int kSpeeds[] = {2400, 9600, 19200, 38400};
constexpr int kDefaultPorts = 16;

QRadioButton* Radio(QWidget* parent, const char* name, const char* text) {
  auto* r = new QRadioButton(U(text), parent);
  r->setObjectName(name);
  return r;
}
void Disable(QWidget* w) { w->setEnabled(false); }
void Uncheck(QCheckBox* c) {
  c->setChecked(false);
  c->setEnabled(false);
}
}  // namespace

int TfmModemProp::ReadMaxPortNumber() {
  try {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting\\Port")) return kDefaultPorts;
    return reg.ReadInteger("MaxPortNumber");
  } catch (const std::exception&) {
    return kDefaultPorts;
  }
}

TfmModemProp::TfmModemProp(QWidget* owner, TKorvOptionModem* line)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      line_(line) {
  setObjectName("fmModemProp");
  setModal(true);
  setWindowTitle(U("プロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* head = new QGridLayout;
  lblPortNo = new QLabel(U("ポート名(&P):"), this);
  cbxPortNo = new QComboBox(this);
  cbxPortNo->setObjectName("cbxPortNo");
  for (int i = 1; i <= kDefaultPorts; ++i) cbxPortNo->addItem(QStringLiteral("COM%1").arg(i));
  SetBuddy(lblPortNo, cbxPortNo);
  lblIPAddr = new QLabel(U("IPアドレス(&P):"), this);
  edtIPAddr = new QLineEdit(this);
  edtIPAddr->setObjectName("edtIPAddr");
  SetBuddy(lblIPAddr, edtIPAddr);
  lblLineNumber = new QLabel(U("電話回線番号"), this);
  edtLineNumber = new QLineEdit(this);
  edtLineNumber->setObjectName("edtLineNumber");
  head->addWidget(lblPortNo, 0, 0);
  head->addWidget(cbxPortNo, 0, 1);
  head->addWidget(lblIPAddr, 1, 0);
  head->addWidget(edtIPAddr, 1, 1);
  head->addWidget(lblLineNumber, 2, 0);
  head->addWidget(edtLineNumber, 2, 1);
  top->addLayout(head);

  auto* body = new QGridLayout;
  pnlModemType = new QGroupBox(U("用途"), this);
  pnlModemType->setObjectName("pnlModemType");
  auto* tl = new QHBoxLayout(pnlModemType);
  optVoice = Radio(pnlModemType, "optVoice", "音声");
  optComm = Radio(pnlModemType, "optComm", "通信");
  optTp = Radio(pnlModemType, "optTp", "TP");
  optPBell = Radio(pnlModemType, "optPBell", "ﾎﾟｹﾍﾞﾙ受信");
  optTp2 = Radio(pnlModemType, "optTp2", "TP2");
  for (QRadioButton* r : {optVoice, optComm, optTp, optPBell, optTp2}) tl->addWidget(r);
  body->addWidget(pnlModemType, 0, 0, 1, 2);

  pnlConnect = new QGroupBox(U("接続"), this);
  pnlConnect->setObjectName("pnlConnect");
  auto* cl = new QHBoxLayout(pnlConnect);
  opt232C = Radio(pnlConnect, "opt232C", "RS232C");
  optLAN = Radio(pnlConnect, "optLAN", "LAN");
  chkCrypt = new QCheckBox(U("暗号化通信"), pnlConnect);
  chkCrypt->setObjectName("chkCrypt");
  cl->addWidget(opt232C);
  cl->addWidget(optLAN);
  cl->addWidget(chkCrypt);
  body->addWidget(pnlConnect, 1, 0, 1, 2);

  pnlLineType = new QGroupBox(U("回線種別"), this);
  pnlLineType->setObjectName("pnlLineType");
  auto* ll = new QHBoxLayout(pnlLineType);
  optTone = Radio(pnlLineType, "optTone", "ﾄｰﾝ");
  optPalse = Radio(pnlLineType, "optPalse", "ﾊﾟﾙｽ");
  ll->addWidget(optTone);
  ll->addWidget(optPalse);
  body->addWidget(pnlLineType, 2, 0);

  pnlPortType = new QGroupBox(U("送受信"), this);
  pnlPortType->setObjectName("pnlPortType");
  auto* pl = new QHBoxLayout(pnlPortType);
  optRecv = Radio(pnlPortType, "optRecv", "受信");
  optSend = Radio(pnlPortType, "optSend", "発信");
  optSendRecv = Radio(pnlPortType, "optSendRecv", "受発信");
  for (QRadioButton* r : {optRecv, optSend, optSendRecv}) pl->addWidget(r);
  body->addWidget(pnlPortType, 2, 1);

  pnlRecvType = new QGroupBox(U("受信の種類"), this);
  pnlRecvType->setObjectName("pnlRecvType");
  auto* rl = new QHBoxLayout(pnlRecvType);
  optRecvTel = Radio(pnlRecvType, "optRecvTel", "電話からの受信");
  optRecvData = Radio(pnlRecvType, "optRecvData", "ﾒｯｾｰｼﾞの受信");
  rl->addWidget(optRecvTel);
  rl->addWidget(optRecvData);
  body->addWidget(pnlRecvType, 3, 0);

  pnlVolume = new QGroupBox(this);
  pnlVolume->setObjectName("pnlVolume");
  auto* vl = new QHBoxLayout(pnlVolume);
  lblVolume = new QLabel(U("音量"), pnlVolume);
  optVolLarge = Radio(pnlVolume, "optVolLarge", "大");
  optVolMiddle = Radio(pnlVolume, "optVolMiddle", "中");
  optVolSmall = Radio(pnlVolume, "optVolSmall", "小");
  optVolOff = Radio(pnlVolume, "optVolOff", "ｵﾌ");
  vl->addWidget(lblVolume);
  for (QRadioButton* r : {optVolLarge, optVolMiddle, optVolSmall, optVolOff}) vl->addWidget(r);
  body->addWidget(pnlVolume, 3, 1);
  top->addLayout(body);

  auto* fields = new QGridLayout;
  lblPbxDigit = new QLabel(U("外線発信番号(&O):"), this);
  edtPbxDigit = new QLineEdit(this);
  edtPbxDigit->setObjectName("edtPbxDigit");
  SetBuddy(lblPbxDigit, edtPbxDigit);
  lblDteSpeed = new QLabel(U("通信速度(&V):"), this);
  cbxDteSpeed = new QComboBox(this);
  cbxDteSpeed->setObjectName("cbxDteSpeed");
  SetBuddy(lblDteSpeed, cbxDteSpeed);
  lblPrefix = new QLabel(U("追加ﾓﾃﾞﾑｺﾏﾝﾄﾞ(&D):"), this);
  edtPrefix = new QLineEdit(this);
  edtPrefix->setObjectName("edtPrefix");
  SetBuddy(lblPrefix, edtPrefix);
  lblWait = new QLabel(U("リセット時の待機時間(&W):"), this);
  edtWait = new QLineEdit(this);
  edtWait->setObjectName("edtWait");
  edtWait->setFixedWidth(60);
  SetBuddy(lblWait, edtWait);
  spnWait = AttachUpDown(edtWait, "spnWait", 5, 100);
  SetUpDown(edtWait, spnWait, 5);
  auto* wait = new QHBoxLayout;
  wait->addWidget(edtWait);
  wait->addWidget(spnWait);
  wait->addWidget(new QLabel(U("秒"), this));
  wait->addStretch();
  fields->addWidget(lblPbxDigit, 0, 0);
  fields->addWidget(edtPbxDigit, 0, 1);
  fields->addWidget(lblDteSpeed, 1, 0);
  fields->addWidget(cbxDteSpeed, 1, 1);
  fields->addWidget(lblPrefix, 2, 0);
  fields->addWidget(edtPrefix, 2, 1);
  fields->addWidget(lblWait, 3, 0);
  fields->addLayout(wait, 3, 1);
  top->addLayout(fields);
  chkVoiceMonitor = new QCheckBox(U("音声をﾓﾆﾀする"), this);
  chkVoiceMonitor->setObjectName("chkVoiceMonitor");
  chkModemChange = new QCheckBox(U("ﾓﾃﾞﾑを変更"), this);
  chkModemChange->setObjectName("chkModemChange");
  chkNumbDisp = new QCheckBox(U("ﾅﾝﾊﾞｰﾃﾞｨｽﾌﾟﾚｲ契約回線を使用"), this);
  chkNumbDisp->setObjectName("chkNumbDisp");
  chkMailPort = new QCheckBox(U("音声ﾒｰﾙで使用する"), this);
  chkMailPort->setObjectName("chkMailPort");
  chkMailPort->setVisible(false);
  top->addWidget(chkVoiceMonitor);
  top->addWidget(chkModemChange);
  top->addWidget(chkNumbDisp);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  for (QRadioButton* r : {optVoice, optComm, optTp, optPBell, optTp2})
    connect(r, &QRadioButton::clicked, this, [this] { OnModemTypeItem(); });
  for (QRadioButton* r : {optRecv, optSend, optSendRecv})
    connect(r, &QRadioButton::clicked, this, [this] { OnPortTypeItem(); });
  for (QRadioButton* r : {optRecvTel, optRecvData})
    connect(r, &QRadioButton::clicked, this, [this] { OnRecvTypeItem(); });
  for (QRadioButton* r : {opt232C, optLAN}) connect(r, &QRadioButton::clicked, this, [this] { OnConnectTypeItem(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  Load();
}

void TfmModemProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

int TfmModemProp::ModemTypeChecked() const {
  const QRadioButton* types[] = {optVoice, optComm, optTp, optPBell, optTp2};
  for (int i = 0; i < 5; ++i)
    if (types[i]->isChecked()) return i;
  return -1;
}
bool TfmModemProp::IsTp() const { return optTp->isChecked() || optTp2->isChecked(); }
bool TfmModemProp::IsLanTp2() const { return optTp2->isChecked() && optLAN->isChecked(); }

void TfmModemProp::SetSpeed(int speed) {
  for (int i = 0; i < cbxDteSpeed->count(); ++i)
    if (cbxDteSpeed->itemText(i).toInt() == speed) {
      cbxDteSpeed->setCurrentIndex(i);
      return;
    }
}

void TfmModemProp::Load() {
  for (int s : kSpeeds) cbxDteSpeed->addItem(QString::number(s));
  cbxDteSpeed->setCurrentIndex(-1);
  edtLineNumber->setMaxLength(256);
  edtPbxDigit->setMaxLength(6);
  edtPrefix->setMaxLength(50);
  const int ports = ReadMaxPortNumber();
  if (ports != kDefaultPorts) {
    cbxPortNo->clear();
    for (int i = 1; i <= ports; ++i) cbxPortNo->addItem(QStringLiteral("COM%1").arg(i));
  }
  const TKorvOptionModem& l = *line_;
  cbxPortNo->setCurrentIndex(l.PortNumber >= 1 && l.PortNumber <= ports ? l.PortNumber - 1 : 0);
  edtLineNumber->setText(Q(l.LineNumber));
  if (l.LineType == 0) optTone->setChecked(true);
  if (l.LineType == 1) optPalse->setChecked(true);
  QRadioButton* types[] = {optVoice, optComm, optTp, optPBell, optTp2};
  if (l.ModemType >= 0 && l.ModemType <= 4) {
    types[l.ModemType]->setChecked(true);
    OnModemTypeItem();
  }
  QRadioButton* directions[] = {optRecv, optSend, optSendRecv};
  if (l.PortType >= 0 && l.PortType <= 2) {
    directions[l.PortType]->setChecked(true);
    OnPortTypeItem();
  }
  if (l.RecvType == 0 || l.RecvType == 1) {
    (l.RecvType == 0 ? optRecvTel : optRecvData)->setChecked(true);
    OnRecvTypeItem();
  }
  QRadioButton* volumes[] = {optVolLarge, optVolMiddle, optVolSmall, optVolOff};
  if (l.Volume >= 0 && l.Volume <= 3) volumes[l.Volume]->setChecked(true);
  edtPbxDigit->setText(Q(l.PbxDigit));
  SetSpeed(l.DTESpeed);
  edtPrefix->setText(Q(l.Prefix));
  chkVoiceMonitor->setChecked(l.VoiceMonitor);
  chkModemChange->setChecked(l.ModemChange);
  chkMailPort->setChecked(false);
  UpdateControls();
  chkMailPort->setEnabled(false);
  optPBell->setEnabled(false);
  chkNumbDisp->setChecked(l.NumberDisplay);
  // Only communication, TP and TP2 are offered; a stored voice or pager
  // line keeps its (hidden) choice until another use is clicked.
  optVoice->setVisible(false);
  optPBell->setVisible(false);
  edtIPAddr->setText(Q(l.IPAddress));
  if (l.ConnectType == 1 || l.ConnectType == 2) {
    optLAN->setChecked(true);
    chkCrypt->setChecked(l.ConnectType == 2);
  } else {
    opt232C->setChecked(true);
  }
  OnConnectTypeItem();
  SetUpDown(edtWait, spnWait, l.WaitTimeAfterReset);
}

void TfmModemProp::UpdateControls() {
  const int type = ModemTypeChecked();
  const bool pager = type == 3, tp = IsTp();
  const bool send = optSend->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lblLineNumber, edtLineNumber, lblPbxDigit, edtPbxDigit})
    w->setEnabled(!pager);
  SetControlsEnabled(pnlPortType, !pager);
  chkNumbDisp->setEnabled(tp && (optRecv->isChecked() || optSendRecv->isChecked()));
  if (type >= 0 && !pager && !send) {
    pnlRecvType->setEnabled(true);
    optRecvTel->setEnabled(true);
    optRecvData->setEnabled(!tp);
  } else {
    SetControlsEnabled(pnlRecvType, false);
  }
  SetControlsEnabled(pnlConnect, optTp2->isChecked());
  const bool lan = IsLanTp2();
  lblPortNo->setVisible(!lan);
  cbxPortNo->setVisible(!lan);
  lblIPAddr->setVisible(lan);
  edtIPAddr->setVisible(lan);
  chkCrypt->setEnabled(lan);
  for (QWidget* w : std::initializer_list<QWidget*>{lblWait, edtWait, spnWait}) w->setEnabled(tp);
  const bool voiceOrComm = type == 0 || type == 1;
  SetControlsEnabled(pnlVolume, voiceOrComm);
  for (QWidget* w : std::initializer_list<QWidget*>{cbxDteSpeed, lblPrefix, edtPrefix, chkModemChange})
    w->setEnabled(voiceOrComm);
  chkVoiceMonitor->setEnabled(type == 0 || tp);
}

void TfmModemProp::OnModemTypeItem() {
  const int type = ModemTypeChecked();
  const bool tp = IsTp();
  if (type == 3) {
    optRecv->setChecked(true);
    optRecvData->setChecked(true);
    SetSpeed(9600);
    for (QWidget* w : std::initializer_list<QWidget*>{cbxDteSpeed, lblLineNumber, edtLineNumber, lblPbxDigit,
                                                      edtPbxDigit, lblPrefix, edtPrefix, chkModemChange, lblDteSpeed,
                                                      chkNumbDisp})
      Disable(w);
    for (QWidget* p : std::initializer_list<QWidget*>{pnlLineType, pnlVolume, pnlPortType, pnlRecvType})
      SetControlsEnabled(p, false);
    Uncheck(chkVoiceMonitor);
    return;
  }
  for (QWidget* w : std::initializer_list<QWidget*>{lblLineNumber, edtLineNumber, lblPbxDigit, edtPbxDigit, lblPrefix,
                                                    edtPrefix, chkModemChange, lblDteSpeed})
    w->setEnabled(true);
  for (QWidget* p : std::initializer_list<QWidget*>{pnlLineType, pnlVolume, pnlPortType, pnlRecvType})
    SetControlsEnabled(p, true);
  chkMailPort->setEnabled(false);
  optPBell->setEnabled(false);
  if (type == 0) {
    optSend->setChecked(true);
    chkVoiceMonitor->setEnabled(true);
    chkNumbDisp->setEnabled(false);
    SetSpeed(38400);
    cbxDteSpeed->setEnabled(true);
  } else {
    Uncheck(chkVoiceMonitor);
    Uncheck(chkMailPort);
  }
  if (tp) {
    optSend->setChecked(true);
    optVolOff->setChecked(true);
    chkModemChange->setChecked(false);
    lblPrefix->setEnabled(false);
    edtPrefix->setEnabled(false);
    chkVoiceMonitor->setEnabled(true);
    chkVoiceMonitor->setChecked(true);
    chkNumbDisp->setEnabled(false);
    SetSpeed(9600);
    cbxDteSpeed->setEnabled(false);
  } else {
    cbxDteSpeed->setEnabled(true);
  }
  if (type == 1) {
    optSend->setChecked(true);
    chkNumbDisp->setEnabled(false);
    SetSpeed(19200);
    cbxDteSpeed->setEnabled(true);
  }
  lblVolume->setEnabled(!tp);
  for (QWidget* w : std::initializer_list<QWidget*>{optVolLarge, optVolMiddle, optVolSmall, optVolOff, chkModemChange})
    w->setEnabled(!tp);
  SetControlsEnabled(pnlConnect, optTp2->isChecked());
  if (!optTp2->isChecked()) opt232C->setChecked(true);
  OnConnectTypeItem();
  for (QWidget* w : std::initializer_list<QWidget*>{lblWait, edtWait, spnWait}) w->setEnabled(tp);
  OnPortTypeItem();
}

void TfmModemProp::OnPortTypeItem() {
  if (optSend->isChecked()) {
    SetControlsEnabled(pnlRecvType, false);
    chkNumbDisp->setEnabled(false);
    return;
  }
  if (ModemTypeChecked() == 3) return;  // a pager line's reception stays fixed
  SetControlsEnabled(pnlRecvType, true);
  if (IsTp()) {
    optRecvTel->setEnabled(true);
    optRecvTel->setChecked(true);
    optRecvData->setEnabled(false);
    chkNumbDisp->setEnabled(true);
  }
}

void TfmModemProp::OnRecvTypeItem() {
  if (!optRecvData->isChecked()) return;
  Uncheck(chkVoiceMonitor);
  Uncheck(chkMailPort);
}

void TfmModemProp::OnConnectTypeItem() {
  const bool lan = IsLanTp2();
  lblPortNo->setVisible(!lan);
  cbxPortNo->setVisible(!lan);
  lblIPAddr->setVisible(lan);
  edtIPAddr->setVisible(lan);
  chkCrypt->setEnabled(lan);
}

bool TfmModemProp::CheckInput() {
  TKorvOptionModemList* list = line_->Owner;
  if (IsLanTp2()) {
    if (TrimBlanks(edtIPAddr->text()).isEmpty()) {
      edtIPAddr->setFocus();
      ShowWarningMessage(U("IPアドレスを指定してください。"));
      return false;
    }
    const TKorvOptionModem* other = list ? list->FindTp2ByName(S(edtIPAddr->text())) : nullptr;
    if (other != nullptr && other != line_) {
      edtIPAddr->setFocus();
      ShowWarningMessage(U("このIPアドレスは他で使用中です。\n別のIPアドレスを選択して下さい"));
      return false;
    }
  } else {
    const TKorvOptionModem* other = list ? list->FindByLineNumber(cbxPortNo->currentIndex() + 1) : nullptr;
    if (other != nullptr && other != line_) {
      cbxPortNo->setFocus();
      ShowWarningMessage(U("このポートは他で使用中です。\n別のポートを選択して下さい"));
      return false;
    }
  }
  if (ModemTypeChecked() != 3 && TrimBlanks(edtLineNumber->text()).isEmpty()) {
    edtLineNumber->setFocus();
    ShowWarningMessage(U("回線番号を指定して下さい"));
    return false;
  }
  if (IsTp() && !CheckIntegerRange(edtWait, 5, 100, "リセット後の待機時間は %d - %dの値を指定してください"))
    return false;
  return true;
}

void TfmModemProp::btnOkClick() {
  if (!CheckInput()) return;
  TKorvOptionModem& l = *line_;
  if (IsLanTp2()) {
    l.PortNumber = 0;
    l.IPAddress = S(TrimBlanks(edtIPAddr->text()));
  } else {
    l.PortNumber = cbxPortNo->currentIndex() + 1;
    l.IPAddress.clear();
  }
  l.LineNumber = S(TrimBlanks(edtLineNumber->text()));
  l.LineType = optTone->isChecked() ? 0 : 1;
  if (const int type = ModemTypeChecked(); type >= 0) l.ModemType = type;
  l.ConnectType = opt232C->isChecked() ? 0 : (chkCrypt->isChecked() ? 2 : 1);
  l.PortType = optRecv->isChecked() ? 0 : (optSend->isChecked() ? 1 : 2);
  if (optRecvTel->isChecked()) l.RecvType = 0;
  else if (optRecvData->isChecked()) l.RecvType = 1;
  const QRadioButton* volumes[] = {optVolLarge, optVolMiddle, optVolSmall, optVolOff};
  for (int i = 0; i < 4; ++i)
    if (volumes[i]->isChecked()) l.Volume = i;
  l.PbxDigit = S(edtPbxDigit->text());
  // No speed chosen (a stored use outside the known ones): the line keeps its speed.
  if (cbxDteSpeed->currentIndex() >= 0) l.DTESpeed = cbxDteSpeed->currentText().toInt();
  l.Prefix = IsTp() ? std::string() : S(edtPrefix->text());
  l.VoiceMonitor = chkVoiceMonitor->isChecked();
  l.ModemChange = chkModemChange->isChecked();
  l.SetCurrent(chkMailPort->isChecked());
  l.NumberDisplay = chkNumbDisp->isChecked();
  bool ok = false;
  const int wait = edtWait->text().trimmed().toInt(&ok);
  if (ok) l.WaitTimeAfterReset = wait;
  accept();
}
