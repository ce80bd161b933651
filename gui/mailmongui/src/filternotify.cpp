// The filter dialog's pages "ﾊﾟﾄﾗﾝﾌﾟ" (a patrol lamp or relay output, here or
// remotely) and "その他" (notification mails, a messenger message, commands,
// a sound and reading the mail aloud).
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mailmongui/mailmongui.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/mailprop.h"
#include "korv/mondlg/okdialog.h"
#include "monhelper.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }

QCheckBox* Check(QWidget* parent, const char* name, const char* caption) {
  auto* c = new QCheckBox(U(caption), parent);
  c->setObjectName(name);
  return c;
}
QRadioButton* Radio(QWidget* parent, const char* name, const char* caption) {
  auto* r = new QRadioButton(U(caption), parent);
  r->setObjectName(name);
  return r;
}
QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(U(caption), parent);
  b->setObjectName(name);
  return b;
}
QLineEdit* Edit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setMaxLength(maxLength);
  return e;
}
}  // namespace

// ---------------------------------------------------------------------------
// "ﾊﾟﾄﾗﾝﾌﾟ"

void TfmFilterDlg::BuildLampPage() {
  tabPLamp = new QWidget(Page);
  tabPLamp->setObjectName("tabPLamp");
  Page->addTab(tabPLamp, U("ﾊﾟﾄﾗﾝﾌﾟ"));
  auto* v = new QVBoxLayout(tabPLamp);
  chkSendPLamp = Check(tabPLamp, "chkSendPLamp", "ﾊﾟﾄﾗﾝﾌﾟに発信(&P):");
  v->addWidget(chkSendPLamp);
  pnlPLamp = new QWidget(tabPLamp);
  pnlPLamp->setObjectName("pnlPLamp");
  auto* g = new QGridLayout(pnlPLamp);
  int r = 0;
  pnlPLampSwitch = new QWidget(pnlPLamp);
  pnlPLampSwitch->setObjectName("pnlPLampSwitch");
  auto* sw = new QHBoxLayout(pnlPLampSwitch);
  sw->setContentsMargins(0, 0, 0, 0);
  optPlampOn = Radio(pnlPLampSwitch, "optPlampOn", "点灯する");
  g->addWidget(BuddyLabel(U("動作(&M):"), optPlampOn, pnlPLamp), r, 0);
  optPlampOff = Radio(pnlPLampSwitch, "optPlampOff", "消灯する");
  optPlampOnOff = Radio(pnlPLampSwitch, "optPlampOnOff", "点灯と消灯");
  for (auto* o : {optPlampOn, optPlampOff, optPlampOnOff}) sw->addWidget(o);
  g->addWidget(pnlPLampSwitch, r++, 1, 1, 3);
  chkPlampAutoOff = Check(pnlPLamp, "chkPlampAutoOff", "自動的に消灯する(&F):");
  edtPlampAutoOffInterval = new QSpinBox(pnlPLamp);
  edtPlampAutoOffInterval->setObjectName("edtPlampAutoOffInterval");
  edtPlampAutoOffInterval->setRange(1, 300);
  edtPlampAutoOffInterval->setValue(1);
  edtPlampAutoOffInterval->setWrapping(false);
  lblPlampAutoOff = new QLabel(U("秒 点灯後(&I)"), pnlPLamp);
  SetBuddy(lblPlampAutoOff, edtPlampAutoOffInterval);
  g->addWidget(chkPlampAutoOff, r, 1);
  g->addWidget(edtPlampAutoOffInterval, r, 2);
  g->addWidget(lblPlampAutoOff, r++, 3);
  chkPlampRelayAll = Check(pnlPLamp, "chkPlampRelayAll", "全て");
  g->addWidget(BuddyLabel(U("ﾘﾚｰ番号(&R):"), chkPlampRelayAll, pnlPLamp), r, 0);
  g->addWidget(chkPlampRelayAll, r, 1);
  btnPlampRelayCorp = Button(pnlPLamp, "btnPlampRelayCorp", "ﾘﾚｰ種別(&B)");
  g->addWidget(btnPlampRelayCorp, r++, 3);
  pnlPlampRelay = new QWidget(pnlPLamp);
  pnlPlampRelay->setObjectName("pnlPlampRelay");
  auto* rg = new QGridLayout(pnlPlampRelay);
  rg->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 16; ++i) {
    chkRelay[i] = Check(pnlPlampRelay, ("chkRelay" + std::to_string(i + 1)).c_str(), std::to_string(i + 1).c_str());
    rg->addWidget(chkRelay[i], i / 4, i % 4);
  }
  g->addWidget(pnlPlampRelay, r++, 1, 1, 3);
  cbxPlampPort = new QComboBox(pnlPLamp);
  cbxPlampPort->setObjectName("cbxPlampPort");
  lblPlampPort = BuddyLabel(U("ﾎﾟｰﾄ名(&O):"), cbxPlampPort, pnlPLamp);
  g->addWidget(lblPlampPort, r, 0);
  g->addWidget(cbxPlampPort, r++, 1, 1, 2);
  cbxPlampChannel = new QComboBox(pnlPLamp);
  cbxPlampChannel->setObjectName("cbxPlampChannel");
  cbxPlampChannel->addItem(U("設定しない"));
  lblPlampChannel = BuddyLabel(U("ﾁｬﾝﾈﾙ番号(&S):"), cbxPlampChannel, pnlPLamp);
  for (const char* c : {"チャンネル１", "チャンネル２", "チャンネル３", "チャンネル４", "チャンネル５", "チャンネル６",
                        "チャンネル７", "チャンネル８"})
    cbxPlampChannel->addItem(U(c));
  g->addWidget(lblPlampChannel, r, 0);
  g->addWidget(cbxPlampChannel, r++, 1, 1, 2);
  chkPlampRemote = Check(pnlPLamp, "chkPlampRemote", "ﾘﾓｰﾄで使用(&N):");
  g->addWidget(chkPlampRemote, r++, 0, 1, 2);
  pnlPlRemote = new QWidget(pnlPLamp);
  pnlPlRemote->setObjectName("pnlPlRemote");
  auto* rm = new QGridLayout(pnlPlRemote);
  edtPlampRemoteAddr = Edit(pnlPlRemote, "edtPlampRemoteAddr", 256);
  rm->addWidget(BuddyLabel(U("場所(&A):"), edtPlampRemoteAddr, pnlPlRemote), 0, 0);
  rm->addWidget(edtPlampRemoteAddr, 0, 1, 1, 3);
  optPlampRemoteNetwork = Radio(pnlPlRemote, "optPlampRemoteNetwork", "ﾈｯﾄﾜｰｸ");
  optPlampRemoteLine = Radio(pnlPlRemote, "optPlampRemoteLine", "電話回線");
  optPlampRemoteConv = Radio(pnlPlRemote, "optPlampRemoteConv", "ｺﾝﾊﾞｰﾀ");
  rm->addWidget(optPlampRemoteNetwork, 1, 1);
  rm->addWidget(optPlampRemoteLine, 1, 2);
  rm->addWidget(optPlampRemoteConv, 1, 3);
  edtPlampRemotePort = Edit(pnlPlRemote, "edtPlampRemotePort", 10);
  lblPlampRemotePort = BuddyLabel(U("ﾎﾟｰﾄ番号(&T):"), edtPlampRemotePort, pnlPlRemote);
  rm->addWidget(lblPlampRemotePort, 2, 0);
  rm->addWidget(edtPlampRemotePort, 2, 1);
  edtPlampRemotePass = Edit(pnlPlRemote, "edtPlampRemotePass", 256);
  edtPlampRemotePass->setEchoMode(QLineEdit::Password);
  lblPlampRemotePass = BuddyLabel(U("ﾊﾟｽﾜｰﾄﾞ(&Q):"), edtPlampRemotePass, pnlPlRemote);
  rm->addWidget(lblPlampRemotePass, 3, 0);
  rm->addWidget(edtPlampRemotePass, 3, 1);
  btnPlampConvCorp = Button(pnlPlRemote, "btnPlampConvCorp", "ｺﾝﾊﾞｰﾀ種別(&C)");
  rm->addWidget(btnPlampConvCorp, 3, 3);
  g->addWidget(pnlPlRemote, r++, 0, 1, 4);
  v->addWidget(pnlPLamp);
  v->addStretch(1);

  connect(chkSendPLamp, &QCheckBox::clicked, this, [this] { chkSendPLampClick(); });
  for (auto* o : {optPlampOn, optPlampOff, optPlampOnOff})
    connect(o, &QRadioButton::clicked, this, [this] { OnPLampSwitchClick(); });
  connect(chkPlampRelayAll, &QCheckBox::clicked, this, [this] { chkPlampRelayAllClick(); });
  connect(chkPlampRemote, &QCheckBox::clicked, this, [this] { chkPlampRemoteClick(); });
  for (auto* o : {optPlampRemoteNetwork, optPlampRemoteLine, optPlampRemoteConv})
    connect(o, &QRadioButton::clicked, this, [this] { OnRemotePLampTypeClick(); });
  connect(btnPlampRelayCorp, &QPushButton::clicked, this, [this] { btnPlampRelayCorpClick(); });
  connect(btnPlampConvCorp, &QPushButton::clicked, this, [this] { btnPlampConvCorpClick(); });
}

void TfmFilterDlg::LoadLampPage() {
  const TKorvMlMonFilter& f = *filter_;
  for (const std::string& e : KorvSplitCommaText(f.RelayNo)) {
    const int n = KorvStrToInt(e);  // raises for an entry that is no integer
    if (n == 0) chkPlampRelayAll->setChecked(true);
    else if (n >= 1 && n <= 16) chkRelay[n - 1]->setChecked(true);
  }
  cbxPlampPort->clear();
  cbxPlampPort->addItem(U("標準のポート"));
  for (int i = 1; i <= 16; ++i) cbxPlampPort->addItem("COM" + QString::number(i));
  (f.PLampOn == 0 ? optPlampOff : f.PLampOn == 2 ? optPlampOnOff : optPlampOn)->setChecked(true);
  chkPlampAutoOff->setChecked(f.PLampAutoOff);
  edtPlampAutoOffInterval->setValue(f.PLampInterval);
  cbxPlampPort->setCurrentIndex(f.PLampComNo);
  cbxPlampChannel->setCurrentIndex(f.PLampChannelNo);
  chkPlampRemote->setChecked(f.PLampRemote);
  edtPlampRemoteAddr->setText(QString::fromStdString(f.PLampAddr));
  edtPlampRemotePort->setText(QString::fromStdString(f.PLampPortNo));
  if (f.PLampType == 0) optPlampRemoteNetwork->setChecked(true);
  else if (f.PLampType == 1) optPlampRemoteLine->setChecked(true);
  else if (f.PLampType == 2) optPlampRemoteConv->setChecked(true);
  edtPlampRemotePass->setText(
      QString::fromStdString(f.PLampPass.empty() ? std::string() : TKorvCrypt().Decode(f.PLampPass)));
  chkSendPLamp->setChecked(f.UsePLamp);
  chkSendPLampClick();
  btnPlampConvCorp->setVisible(ReadConverterCorp() != 3);
  edtPlampAutoOffInterval->setToolTip(U("設定可能な値：%1 ～%2").arg(1).arg(300));
}

void TfmFilterDlg::SaveLampPage() {
  TKorvMlMonFilter& f = *filter_;
  f.UsePLamp = chkSendPLamp->isChecked();
  f.PLampOn = optPlampOff->isChecked() ? 0 : optPlampOnOff->isChecked() ? 2 : 1;
  f.PLampAutoOff = chkPlampAutoOff->isChecked();
  f.PLampInterval = edtPlampAutoOffInterval->value();
  if (chkPlampRelayAll->isChecked()) {
    f.RelayNo = "0";
  } else {
    std::vector<std::string> on;
    for (int i = 0; i < 16; ++i)
      if (chkRelay[i]->isChecked()) on.push_back(std::to_string(i + 1));
    f.RelayNo = on.empty() ? "" : KorvCommaText(on);
  }
  f.PLampComNo = cbxPlampPort->currentIndex();
  f.PLampChannelNo = cbxPlampChannel->currentIndex();
  f.PLampRemote = chkPlampRemote->isChecked();
  f.PLampAddr = edtPlampRemoteAddr->text().toStdString();
  f.PLampPortNo = edtPlampRemotePort->text().toStdString();
  if (optPlampRemoteNetwork->isChecked()) f.PLampType = 0;
  else if (optPlampRemoteLine->isChecked()) f.PLampType = 1;
  else if (optPlampRemoteConv->isChecked()) f.PLampType = 2;
  f.PLampPass = edtPlampRemotePass->text().isEmpty() ? "" : TKorvCrypt().Encode(edtPlampRemotePass->text().toStdString());
}

bool TfmFilterDlg::CheckLampPage() {
  if (!chkSendPLamp->isChecked()) return true;
  if (chkPlampRemote->isChecked() && edtPlampRemoteAddr->text().trimmed().isEmpty()) {
    edtPlampRemoteAddr->setFocus();
    ShowWarningMessage(U("場所を指定して下さい"));
    return false;
  }
  bool any = chkPlampRelayAll->isChecked();
  for (auto* c : chkRelay) any = any || c->isChecked();
  if (!any) {
    chkPlampRelayAll->setFocus();
    ShowWarningMessage(U("リレー番号を指定して下さい"));
    return false;
  }
  if (edtPlampAutoOffInterval->isEnabled()) {
    const QString t = edtPlampAutoOffInterval->text().trimmed();
    bool ok = IsAllDigits(t.toStdString());
    const int n = ok ? t.toInt(&ok) : 0;
    if (!ok || n < 1 || n > 300) {
      edtPlampAutoOffInterval->setFocus();
      ShowWarningMessage(U("自動消灯時間は1 - 300秒で指定してください"));
      return false;
    }
  }
  return true;
}

void TfmFilterDlg::chkSendPLampClick() {
  const bool on = chkSendPLamp->isChecked();
  for (QWidget* p : {pnlPlRemote, pnlPlampRelay, pnlPLampSwitch, pnlPLamp}) SetControlsEnabled(p, on);
  if (on) {
    OnPLampSwitchClick();
    chkPlampRelayAllClick();
    chkPlampRemoteClick();
  }
}

void TfmFilterDlg::OnPLampSwitchClick() {
  const bool on = optPlampOn->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{chkPlampAutoOff, edtPlampAutoOffInterval, lblPlampAutoOff})
    w->setEnabled(on);
}

void TfmFilterDlg::chkPlampRelayAllClick() { SetControlsEnabled(pnlPlampRelay, !chkPlampRelayAll->isChecked()); }

void TfmFilterDlg::chkPlampRemoteClick() {
  SetControlsEnabled(pnlPlRemote, chkPlampRemote->isChecked());
  if (chkPlampRemote->isChecked()) {
    OnRemotePLampTypeClick();
    return;
  }
  for (QWidget* w : std::initializer_list<QWidget*>{lblPlampPort, cbxPlampPort, lblPlampChannel, cbxPlampChannel,
                                                    btnPlampRelayCorp})
    w->setEnabled(true);
}

void TfmFilterDlg::OnRemotePLampTypeClick() {
  const int k = ReadConverterCorp();
  if (optPlampRemoteNetwork->isChecked() || optPlampRemoteLine->isChecked()) {
    for (QWidget* w : std::initializer_list<QWidget*>{lblPlampRemotePass, edtPlampRemotePass, lblPlampPort,
                                                      cbxPlampPort, lblPlampChannel, cbxPlampChannel,
                                                      btnPlampRelayCorp})
      w->setEnabled(true);
    btnPlampConvCorp->setEnabled(false);
    const bool net = optPlampRemoteNetwork->isChecked();
    lblPlampRemotePort->setEnabled(net);
    edtPlampRemotePort->setEnabled(net);
    return;
  }
  if (optPlampRemoteConv->isChecked()) {
    if (k == 3) {
      btnPlampConvCorp->setEnabled(false);
    } else {
      edtPlampRemotePass->clear();
      edtPlampRemotePass->setEnabled(false);
      btnPlampConvCorp->setEnabled(true);
    }
  }
  const bool remote = chkPlampRemote->isChecked();
  lblPlampPort->setEnabled(!remote);
  cbxPlampPort->setEnabled(!remote);
  const bool channel = !(k == 3 || filter_->PLampConverterCorp != 1);
  lblPlampChannel->setEnabled(channel);
  cbxPlampChannel->setEnabled(channel);
  btnPlampRelayCorp->setEnabled(channel);
  lblPlampRemotePass->setEnabled(k == 3);
  edtPlampRemotePass->setEnabled(k == 3);
  lblPlampRemotePort->setEnabled(k != 3);
  edtPlampRemotePort->setEnabled(k != 3);
}

void TfmFilterDlg::btnPlampRelayCorpClick() {
  TfmRelayCorpDlg dlg(this);
  dlg.Kind = filter_->PLampRelayCorp;
  if (dlg.exec() == QDialog::Accepted) filter_->PLampRelayCorp = dlg.Kind;
}

void TfmFilterDlg::btnPlampConvCorpClick() {
  TfmConvCorp dlg(this);
  dlg.Kind = filter_->PLampConverterCorp;
  if (dlg.exec() != QDialog::Accepted) return;
  filter_->PLampConverterCorp = dlg.Kind;
  OnRemotePLampTypeClick();
}

// ---------------------------------------------------------------------------
// "その他"

void TfmFilterDlg::BuildOtherPage() {
  tabOther = new QWidget(Page);
  tabOther->setObjectName("tabOther");
  Page->addTab(tabOther, U("その他"));
  auto* v = new QVBoxLayout(tabOther);
  chkSendMail = Check(tabOther, "chkSendMail", "ﾒｰﾙに発信(&M):");
  v->addWidget(chkSendMail);
  pnlMail = new QWidget(tabOther);
  pnlMail->setObjectName("pnlMail");
  auto* mh = new QHBoxLayout(pnlMail);
  lvMailList = new QTreeWidget(pnlMail);
  lvMailList->setObjectName("lvMailList");
  lvMailList->setRootIsDecorated(false);
  lvMailList->setSelectionMode(QAbstractItemView::SingleSelection);
  lvMailList->setHeaderLabels({U("宛先"), U("ﾌｧｲﾙ")});
  lvMailList->setColumnWidth(0, 160);
  lvMailList->setColumnWidth(1, 220);
  mh->addWidget(BuddyLabel(U("宛先一覧(&L):"), lvMailList, pnlMail));
  mh->addWidget(lvMailList, 1);
  auto* mb = new QVBoxLayout;
  btnMailProp = Button(pnlMail, "btnMailProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)...");
  btnMailAdd = Button(pnlMail, "btnMailAdd", "追加(&A)...");
  btnMailDel = Button(pnlMail, "btnMailDel", "削除(&D)");
  for (auto* b : {btnMailProp, btnMailAdd, btnMailDel}) mb->addWidget(b);
  mh->addLayout(mb);
  v->addWidget(pnlMail);
  chkMsgSend = Check(tabOther, "chkMsgSend", "Messengerｻｰﾋﾞｽで通知を行う(&S):");
  v->addWidget(chkMsgSend);
  pnlMessenger = new QWidget(tabOther);
  pnlMessenger->setObjectName("pnlMessenger");
  auto* msg = new QHBoxLayout(pnlMessenger);
  edtMsgSend = Edit(pnlMessenger, "edtMsgSend", 256);
  msg->addWidget(BuddyLabel(U("宛先(&R):"), edtMsgSend, pnlMessenger));
  msg->addWidget(edtMsgSend);
  v->addWidget(pnlMessenger);
  chkExeCmd = Check(tabOther, "chkExeCmd", "ｺﾏﾝﾄﾞを実行する(&E):");
  v->addWidget(chkExeCmd);
  pnlCmd = new QWidget(tabOther);
  pnlCmd->setObjectName("pnlCmd");
  auto* cg = new QGridLayout(pnlCmd);
  edtCmdName = Edit(pnlCmd, "edtCmdName", 520);
  cg->addWidget(BuddyLabel(U("ｺﾏﾝﾄﾞ名(&C):"), edtCmdName, pnlCmd), 0, 0);
  btnCmdName = Button(pnlCmd, "btnCmdName", "...");
  cg->addWidget(edtCmdName, 0, 1);
  cg->addWidget(btnCmdName, 0, 2);
  edtCmdParm = Edit(pnlCmd, "edtCmdParm", 4096);
  cg->addWidget(BuddyLabel(U("ﾊﾟﾗﾒﾀ(&N):"), edtCmdParm, pnlCmd), 1, 0);
  cg->addWidget(edtCmdParm, 1, 1);
  btnAddCmd = Button(pnlCmd, "btnAddCmd", "登録(&T)");
  btnDelCmd = Button(pnlCmd, "btnDelCmd", "削除(&X)");
  cg->addWidget(btnAddCmd, 1, 2);
  lvCmdList = new QTreeWidget(pnlCmd);
  lvCmdList->setObjectName("lvCmdList");
  lvCmdList->setRootIsDecorated(false);
  lvCmdList->setSelectionMode(QAbstractItemView::SingleSelection);
  lvCmdList->setHeaderLabels({U("実行ｺﾏﾝﾄﾞ"), U("ﾊﾟﾗﾒﾀ")});
  lvCmdList->setColumnWidth(0, 150);
  lvCmdList->setColumnWidth(1, 185);
  cg->addWidget(lvCmdList, 2, 1);
  cg->addWidget(btnDelCmd, 2, 2, Qt::AlignTop);
  v->addWidget(pnlCmd);
  chkPlaySound = Check(tabOther, "chkPlaySound", "ｻｳﾝﾄﾞを再生する(&V):");
  v->addWidget(chkPlaySound);
  pnlPlaySound = new QWidget(tabOther);
  pnlPlaySound->setObjectName("pnlPlaySound");
  auto* sh = new QHBoxLayout(pnlPlaySound);
  edtWavFile = Edit(pnlPlaySound, "edtWavFile", 520);
  sh->addWidget(BuddyLabel(U("ﾌｧｲﾙ名(&W):"), edtWavFile, pnlPlaySound));
  btnWavFile = Button(pnlPlaySound, "btnWavFile", "...");
  sh->addWidget(edtWavFile);
  sh->addWidget(btnWavFile);
  v->addWidget(pnlPlaySound);
  chkReadMail = Check(tabOther, "chkReadMail", "ﾒｰﾙを読み上げる(&G)");
  v->addWidget(chkReadMail);

  auto follow = [this](QCheckBox* box, QWidget* panel, std::function<void()> then) {
    connect(box, &QCheckBox::clicked, this, [box, panel, then] {
      SetControlsEnabled(panel, box->isChecked());
      if (box->isChecked() && then) then();
    });
  };
  follow(chkSendMail, pnlMail, [this] { UpdateMailButtons(); });
  follow(chkMsgSend, pnlMessenger, nullptr);
  follow(chkExeCmd, pnlCmd, [this] { UpdateCmdButtons(); });
  follow(chkPlaySound, pnlPlaySound, nullptr);
  connect(lvMailList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateMailButtons(); });
  connect(lvMailList, &QTreeWidget::itemDoubleClicked, this, [this] { btnMailPropClick(); });
  connect(btnMailProp, &QPushButton::clicked, this, [this] { btnMailPropClick(); });
  connect(btnMailAdd, &QPushButton::clicked, this, [this] { btnMailAddClick(); });
  connect(btnMailDel, &QPushButton::clicked, this, [this] { btnMailDelClick(); });
  connect(edtCmdName, &QLineEdit::textChanged, this,
          [this] { btnAddCmd->setEnabled(!edtCmdName->text().trimmed().isEmpty()); });
  connect(btnCmdName, &QPushButton::clicked, this, [this] { btnCmdNameClick(); });
  connect(btnAddCmd, &QPushButton::clicked, this, [this] { btnAddCmdClick(); });
  connect(lvCmdList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateCmdButtons(); });
  connect(lvCmdList, &QTreeWidget::itemDoubleClicked, this, [this] { lvCmdListDblClick(); });
  connect(btnDelCmd, &QPushButton::clicked, this, [this] { btnDelCmdClick(); });
  connect(btnWavFile, &QPushButton::clicked, this, [this] { btnWavFileClick(); });
}

void TfmFilterDlg::LoadOtherPage() {
  const TKorvMlMonFilter& f = *filter_;
  for (const auto& m : f.MailList) {
    auto copy = std::make_unique<TKorvNotifyMail>();
    copy->Assign(*m);
    new QTreeWidgetItem(lvMailList, {QString::fromStdString(copy->Address), QString::fromStdString(copy->MessageFile)});
    mailRows_.push_back(std::move(copy));
  }
  chkSendMail->setChecked(f.UseMail);
  SetControlsEnabled(pnlMail, f.UseMail);
  UpdateMailButtons();
  edtMsgSend->setText(QString::fromStdString(f.MessengerTo));
  chkMsgSend->setChecked(f.UseMessenger);
  SetControlsEnabled(pnlMessenger, f.UseMessenger);
  for (const auto& c : f.CmdList)
    new QTreeWidgetItem(lvCmdList, {QString::fromStdString(c->Command), QString::fromStdString(c->Parameters)});
  execMethod_ = f.ExeMethod;
  editedCmdRow_ = -1;
  chkExeCmd->setChecked(f.UseCommand);
  SetControlsEnabled(pnlCmd, f.UseCommand);
  btnAddCmd->setEnabled(f.UseCommand && !edtCmdName->text().trimmed().isEmpty());
  UpdateCmdButtons();
  chkPlaySound->setChecked(f.UseSound);
  edtWavFile->setText(QString::fromStdString(f.Sound));
  SetControlsEnabled(pnlPlaySound, f.UseSound);
  chkReadMail->setChecked(f.ReadMail);
}

void TfmFilterDlg::SaveOtherPage() {
  TKorvMlMonFilter& f = *filter_;
  f.UseMail = chkSendMail->isChecked();
  f.MailList.FreeAll();
  for (const auto& m : mailRows_) {
    auto copy = std::make_unique<TKorvNotifyMail>();
    copy->Assign(*m);
    f.MailList.Add(std::move(copy));
  }
  f.MessengerTo = edtMsgSend->text().toStdString();
  f.UseMessenger = chkMsgSend->isChecked();
  f.CmdList.FreeAll();
  for (int i = 0; i < lvCmdList->topLevelItemCount(); ++i) {
    auto c = std::make_unique<TKorvNotifyCmd>();
    c->Command = lvCmdList->topLevelItem(i)->text(0).toStdString();
    c->Parameters = lvCmdList->topLevelItem(i)->text(1).toStdString();
    f.CmdList.Add(std::move(c));
  }
  f.ExeMethod = execMethod_;
  f.UseCommand = chkExeCmd->isChecked();
  f.UseSound = chkPlaySound->isChecked();
  f.Sound = edtWavFile->text().toStdString();
  f.ReadMail = chkReadMail->isChecked();
}

bool TfmFilterDlg::CheckOtherPage() {
  if (chkSendMail->isChecked() && lvMailList->topLevelItemCount() == 0) {
    btnMailAdd->setFocus();
    ShowWarningMessage(U("メール宛先を指定して下さい"));
    return false;
  }
  if (chkExeCmd->isChecked() && lvCmdList->topLevelItemCount() == 0) {
    edtCmdName->setFocus();
    ShowWarningMessage(U("コマンドを指定して下さい"));
    return false;
  }
  if (!chkPlaySound->isChecked()) return true;
  const QString name = edtWavFile->text().trimmed();
  if (name.isEmpty()) {
    edtWavFile->setFocus();
    ShowWarningMessage(U("%1を指定して下さい").arg(U("サウンドファイル")));
    return false;
  }
  if (PathContainsReservedName(name.toStdString())) {
    edtWavFile->setFocus();
    ShowWarningMessage(U("このファイル名は指定できません"));
    return false;
  }
  return CheckFileControl(edtWavFile);
}

void TfmFilterDlg::UpdateMailButtons() {
  const bool sel = !lvMailList->selectedItems().isEmpty();
  btnMailProp->setEnabled(sel && chkSendMail->isChecked());
  btnMailDel->setEnabled(sel && chkSendMail->isChecked());
  btnMailAdd->setEnabled(chkSendMail->isChecked());
}

bool TfmFilterDlg::EditMailDestination(TKorvNotifyMail* entry) {
  TfmMailProp dlg(this, entry);
  return dlg.exec() == QDialog::Accepted;
}

void TfmFilterDlg::btnMailAddClick() {
  auto m = std::make_unique<TKorvNotifyMail>();
  if (!EditMailDestination(m.get())) return;
  new QTreeWidgetItem(lvMailList, {QString::fromStdString(m->Address), QString::fromStdString(m->MessageFile)});
  mailRows_.push_back(std::move(m));
}

void TfmFilterDlg::btnMailPropClick() {
  const auto sel = lvMailList->selectedItems();
  if (sel.isEmpty()) return;
  const int i = lvMailList->indexOfTopLevelItem(sel.front());
  TKorvNotifyMail* m = mailRows_[static_cast<size_t>(i)].get();
  if (!EditMailDestination(m)) return;
  sel.front()->setText(0, QString::fromStdString(m->Address));
  sel.front()->setText(1, QString::fromStdString(m->MessageFile));
}

void TfmFilterDlg::btnMailDelClick() {
  const auto sel = lvMailList->selectedItems();
  if (sel.isEmpty()) return;
  const int i = lvMailList->indexOfTopLevelItem(sel.front());
  delete lvMailList->takeTopLevelItem(i);
  mailRows_.erase(mailRows_.begin() + i);
  UpdateMailButtons();
}

void TfmFilterDlg::UpdateCmdButtons() {
  btnDelCmd->setEnabled(!lvCmdList->selectedItems().isEmpty() && chkExeCmd->isChecked());
}

void TfmFilterDlg::btnCmdNameClick() {
  TKorvCmdFileDlg dlg(this);
  if (dlg.Execute()) edtCmdName->setText(QString::fromStdString(JoinWithPlus(dlg.Files())));
}

void TfmFilterDlg::btnAddCmdClick() {
  if (edtCmdName->text().trimmed().isEmpty()) {
    edtCmdName->setFocus();
    ShowWarningMessage(U("コマンドを指定して下さい"));
    return;
  }
  if (!CheckCommandControl(edtCmdName)) return;
  const auto sel = lvCmdList->selectedItems();
  const int selected = sel.isEmpty() ? -1 : lvCmdList->indexOfTopLevelItem(sel.front());
  if (editedCmdRow_ >= 0 && selected == editedCmdRow_) {
    QTreeWidgetItem* row = lvCmdList->topLevelItem(editedCmdRow_);
    row->setText(0, edtCmdName->text());
    row->setText(1, edtCmdParm->text());
  } else {
    new QTreeWidgetItem(lvCmdList, {edtCmdName->text(), edtCmdParm->text()});
  }
  edtCmdName->clear();
  edtCmdParm->clear();
  editedCmdRow_ = -1;
}

void TfmFilterDlg::lvCmdListDblClick() {
  const auto sel = lvCmdList->selectedItems();
  if (sel.isEmpty()) return;
  edtCmdName->setText(sel.front()->text(0));
  edtCmdParm->setText(sel.front()->text(1));
  editedCmdRow_ = lvCmdList->indexOfTopLevelItem(sel.front());
}

void TfmFilterDlg::btnDelCmdClick() {
  const auto sel = lvCmdList->selectedItems();
  if (sel.isEmpty()) return;
  const int i = lvCmdList->indexOfTopLevelItem(sel.front());
  delete lvCmdList->takeTopLevelItem(i);
  if (editedCmdRow_ == i) editedCmdRow_ = -1;
  else if (editedCmdRow_ > i) --editedCmdRow_;
  UpdateCmdButtons();
}

void TfmFilterDlg::btnWavFileClick() {
  TKorvSouncFileDlg dlg(this);
  if (dlg.Execute() && !dlg.Files().empty()) edtWavFile->setText(QString::fromStdString(dlg.Files().front()));
}
