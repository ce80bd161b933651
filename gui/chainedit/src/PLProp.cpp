#include "korv/chainedit/PLProp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/chainedit/PLPropExRelay.h"
#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/devrun.h"
#include "korv/chainedit/updown.h"
#include "korv/envdlg/opendlg.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/okdialog.h"
#include "korvdat.h"
#include "monhelper.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

constexpr int kLampScheduleColumn = 9;

QButtonGroup* Group(QWidget* parent, std::initializer_list<QRadioButton*> buttons) {
  auto* g = new QButtonGroup(parent);
  for (QRadioButton* b : buttons) g->addButton(b);
  return g;
}

}  // namespace

TfmPLProp::TfmPLProp(QWidget* owner, TKorvNetItemPLanp* item)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      item_(item) {
  setObjectName("fmPLProp");
  setModal(true);
  setWindowTitle(U("パトランプのプロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  int row = 0;
  auto label = [&](const char* caption, QWidget* buddy) {
    auto* l = new QLabel(U(caption), this);
    SetBuddy(l, buddy);
    grid->addWidget(l, row, 0);
    return l;
  };
  edtTitle = Named(new QLineEdit(this), "edtTitle");
  label("ﾀｲﾄﾙ(&T):", edtTitle);
  grid->addWidget(edtTitle, row++, 1);

  optOn = Named(new QRadioButton(U("点灯する"), this), "optOn");
  optOff = Named(new QRadioButton(U("消灯する"), this), "optOff");
  optOnOff = Named(new QRadioButton(U("点灯と消灯"), this), "optOnOff");
  optOn->setChecked(true);
  Group(this, {optOn, optOff, optOnOff});
  auto* act = new QHBoxLayout;
  for (QRadioButton* r : {optOn, optOff, optOnOff}) act->addWidget(r);
  label("動作(&A):", optOn);
  grid->addLayout(act, row++, 1);
  chkAutoOff = Named(new QCheckBox(U("自動的に消灯する："), this), "chkAutoOff");
  edtOnTimer = Named(new QLineEdit(this), "edtOnTimer");
  udOnTimer = Named(new TKorvUpDown(edtOnTimer, 1, 300, this), "udOnTimer");
  udOnTimer->SetPosition(60);
  lbOnTimer = new QLabel(U("秒 点灯後"), this);
  auto* timer = new QHBoxLayout;
  timer->addWidget(chkAutoOff);
  timer->addWidget(edtOnTimer);
  timer->addWidget(udOnTimer);
  timer->addWidget(lbOnTimer);
  grid->addLayout(timer, row++, 1);
  chkNoWait = Named(new QCheckBox(U("動作の完了を待たない"), this), "chkNoWait");
  grid->addWidget(chkNoWait, row++, 1);

  chkRelayAll = Named(new QCheckBox(U("全て"), this), "chkRelayAll");
  btnRelayCorp = Named(new QPushButton(U("ﾘﾚｰ種別"), this), "btnRelayCorp");
  auto* relayHead = new QHBoxLayout;
  relayHead->addWidget(chkRelayAll);
  relayHead->addStretch(1);
  relayHead->addWidget(btnRelayCorp);
  label("ﾘﾚｰ番号(&R):", chkRelayAll);
  grid->addLayout(relayHead, row++, 1);
  pnlRelayNo = Named(new QWidget(this), "pnlRelayNo");
  auto* relays = new QGridLayout(pnlRelayNo);
  for (int i = 0; i < 16; ++i) {
    chkRelay[i] = new QCheckBox(QString::number(i + 1), pnlRelayNo);
    chkRelay[i]->setObjectName(QString("chkRelay%1").arg(i + 1));
    relays->addWidget(chkRelay[i], i / 8, i % 8);
  }
  grid->addWidget(pnlRelayNo, row++, 1);
  cbxCom = Named(new QComboBox(this), "cbxCom");
  lbCom = label("ﾎﾟｰﾄ名(P):", cbxCom);
  grid->addWidget(cbxCom, row++, 1);
  cbxChannel = Named(new QComboBox(this), "cbxChannel");
  cbxChannel->addItem(U("設定しない"));
  for (const char* c : {"１", "２", "３", "４", "５", "６", "７", "８"}) cbxChannel->addItem(U("チャンネル") + U(c));
  lbChannel = label("ﾁｬﾝﾈﾙ番号(&C):", cbxChannel);
  grid->addWidget(cbxChannel, row++, 1);
  chkRemote = Named(new QCheckBox(U("ﾘﾓｰﾄで使用(&M):"), this), "chkRemote");
  grid->addWidget(chkRemote, row++, 0, 1, 2);
  top->addLayout(grid);

  pnlRemote = Named(new QWidget(this), "pnlRemote");
  auto* remote = new QGridLayout(pnlRemote);
  auto* grpAddr = Named(new QGroupBox(U("場所"), pnlRemote), "grpAddr");
  auto* addr = new QGridLayout(grpAddr);
  edtRemoteAddr = Named(new QLineEdit(grpAddr), "edtRemoteAddr");
  edtRemoteAddr->setMaxLength(256);
  btnFileSel = Named(new QPushButton("...", grpAddr), "btnFileSel");
  auto* lbAddr = new QLabel(U("場所(&S):"), grpAddr);
  SetBuddy(lbAddr, edtRemoteAddr);
  pnlAddrType = Named(new QWidget(grpAddr), "pnlAddrType");
  auto* addrType = new QHBoxLayout(pnlAddrType);
  optAddrTypeString = Named(new QRadioButton(U("文字列"), pnlAddrType), "optAddrTypeString");
  optAddrTypeFile = Named(new QRadioButton(U("ﾌｧｲﾙ"), pnlAddrType), "optAddrTypeFile");
  optAddrTypeString->setChecked(true);
  Group(pnlAddrType, {optAddrTypeString, optAddrTypeFile});
  addrType->addWidget(optAddrTypeString);
  addrType->addWidget(optAddrTypeFile);
  addr->addWidget(lbAddr, 0, 0);
  addr->addWidget(edtRemoteAddr, 0, 1);
  addr->addWidget(btnFileSel, 0, 2);
  addr->addWidget(pnlAddrType, 1, 1);
  remote->addWidget(grpAddr, 0, 0, 1, 2);
  optRemoteNet = Named(new QRadioButton(U("ﾈｯﾄﾜｰｸ"), pnlRemote), "optRemoteNet");
  optRemoteTel = Named(new QRadioButton(U("電話回線"), pnlRemote), "optRemoteTel");
  optRemoteCvt = Named(new QRadioButton(U("ｺﾝﾊﾞｰﾀ"), pnlRemote), "optRemoteCvt");
  optRemoteNet->setChecked(true);
  Group(pnlRemote, {optRemoteNet, optRemoteTel, optRemoteCvt});
  lbRemoteType = new QLabel(U("接続方法(&Z):"), pnlRemote);
  SetBuddy(lbRemoteType, optRemoteNet);
  auto* types = new QHBoxLayout;
  for (QRadioButton* r : {optRemoteNet, optRemoteTel, optRemoteCvt}) types->addWidget(r);
  remote->addWidget(lbRemoteType, 1, 0);
  remote->addLayout(types, 1, 1);
  edtRemotePass = Named(new QLineEdit(pnlRemote), "edtRemotePass");
  edtRemotePass->setMaxLength(256);
  edtRemotePass->setEchoMode(QLineEdit::Password);
  lbRemotePass = new QLabel(U("ﾊﾟｽﾜｰﾄﾞ(&W):"), pnlRemote);
  SetBuddy(lbRemotePass, edtRemotePass);
  remote->addWidget(lbRemotePass, 2, 0);
  remote->addWidget(edtRemotePass, 2, 1);
  top->addWidget(pnlRemote);

  auto option = [&](const char* caption, const char* button, const char* noneName, const char* setName,
                    const char* buttonName, QRadioButton*& none, QRadioButton*& set, QPushButton*& b) {
    auto* box = new QGroupBox(U(caption), this);
    auto* r = new QHBoxLayout(box);
    none = Named(new QRadioButton(U("指定しない"), box), noneName);
    set = Named(new QRadioButton(U("個別に設定"), box), setName);
    Group(box, {none, set});
    b = Named(new QPushButton(U(button), box), buttonName);
    r->addWidget(none);
    r->addWidget(set);
    r->addWidget(b);
    return box;
  };
  auto* calsch = new QHBoxLayout;
  calsch->addWidget(option("ｶﾚﾝﾀﾞｰ(&D):", "設定(&A)...", "optNoCal", "optDefCal", "btnCalSet", optNoCal, optDefCal, btnCalSet));
  calsch->addWidget(option("ｽｹｼﾞｭｰﾙ(&P)", "設定(&F)...", "optNoSch", "optDefSch", "btnSchSet", optNoSch, optDefSch, btnSchSet));
  top->addLayout(calsch);
  auto* buttons = new QHBoxLayout;
  btnTest = Named(new QPushButton(U("テスト"), this), "btnTest");
  buttons->addWidget(btnTest);
  buttons->addStretch(1);
  btnOk = Named(new QPushButton("OK", this), "btnOk");
  btnOk->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  for (QRadioButton* r : {optOn, optOff, optOnOff}) connect(r, &QRadioButton::clicked, this, [this] { OnPlampSwitch(); });
  connect(chkAutoOff, &QCheckBox::clicked, this, [this] { chkAutoOffClick(); });
  connect(chkRelayAll, &QCheckBox::clicked, this, [this] { UpdateRelayPanel(); });
  connect(btnRelayCorp, &QPushButton::clicked, this, [this] { btnRelayCorpClick(); });
  connect(chkRemote, &QCheckBox::clicked, this, [this] { chkRemoteClick(); });
  for (QRadioButton* r : {optRemoteNet, optRemoteTel, optRemoteCvt, optAddrTypeString, optAddrTypeFile})
    connect(r, &QRadioButton::clicked, this, [this] { OnPLRemoteType(); });
  connect(btnFileSel, &QPushButton::clicked, this, [this] { btnFileSelClick(); });
  connect(optNoCal, &QRadioButton::clicked, this, [this] { OnPlCalCheck(); });
  connect(optDefCal, &QRadioButton::clicked, this, [this] { OnPlCalCheck(); });
  connect(optNoSch, &QRadioButton::clicked, this, [this] { OnPlSchCheck(); });
  connect(optDefSch, &QRadioButton::clicked, this, [this] { OnPlSchCheck(); });
  connect(btnCalSet, &QPushButton::clicked, this, [this] { Guarded([this] { btnCalSetClick(); }); });
  connect(btnSchSet, &QPushButton::clicked, this, [this] { Guarded([this] { btnSchSetClick(); }); });
  connect(btnTest, &QPushButton::clicked, this, [this] { Guarded([this] { btnTestClick(); }); });
  connect(btnOk, &QPushButton::clicked, this, [this] { Guarded([this] { btnOkClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmPLProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfmPLProp::FormShow() {
  CenterOnOwner(this);
  cbxCom->clear();
  cbxCom->addItem(U("標準のポート"));
  for (int i = 1; i <= 16; ++i) cbxCom->addItem(QString("COM%1").arg(i));
  edtTitle->setText(Q(item_->Title));
  (item_->Action == 0 ? optOff : item_->Action == 2 ? optOnOff : optOn)->setChecked(true);
  chkAutoOff->setChecked(item_->EnableAutoOff);
  udOnTimer->SetPosition(item_->AutoOffTime);
  OnPlampSwitch();
  chkNoWait->setChecked(item_->NoWaitOfAction);
  chkRelayAll->setChecked(CheckRelayBoxes(item_->RelayNo, chkRelay, true));
  UpdateRelayPanel();
  cbxCom->setCurrentIndex(item_->SerialPort);
  cbxChannel->setCurrentIndex(item_->ChannelNo);
  chkRemote->setChecked(item_->IsRemote);
  if (item_->IsRemote) {
    edtRemoteAddr->setText(Q(item_->Location));
    (item_->LocationFileSpecify == 1 ? optAddrTypeFile : optAddrTypeString)->setChecked(true);
    if (item_->RemoteType >= 0 && item_->RemoteType <= 2)
      (item_->RemoteType == 0 ? optRemoteNet : item_->RemoteType == 1 ? optRemoteTel : optRemoteCvt)->setChecked(true);
    edtRemotePass->setText(Q(TKorvCrypt().Decode(item_->Password)));
  }
  chkRemoteClick();
  (item_->UseCalender ? optDefCal : optNoCal)->setChecked(true);
  OnPlCalCheck();
  (item_->UseSchedule ? optDefSch : optNoSch)->setChecked(true);
  OnPlSchCheck();
  UpdateTestButton();
  if (!chkRemote->isChecked())
    for (QWidget* w : std::initializer_list<QWidget*>{lbChannel, cbxChannel, btnRelayCorp}) w->setEnabled(true);
}

void TfmPLProp::OnPlampSwitch() {
  const bool on = optOn->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{chkAutoOff, edtOnTimer, udOnTimer, lbOnTimer}) w->setEnabled(on);
}

void TfmPLProp::chkAutoOffClick() {
  if (chkAutoOff->isChecked()) chkNoWait->setChecked(true);
}

void TfmPLProp::UpdateRelayPanel() { SetControlsEnabled(pnlRelayNo, !chkRelayAll->isChecked()); }

void TfmPLProp::btnRelayCorpClick() {
  TfmRelayCorpDlg dlg(this);
  dlg.Kind = item_->PLampType;
  if (dlg.exec() == QDialog::Accepted) item_->PLampType = dlg.Kind;
}

void TfmPLProp::chkRemoteClick() {
  const bool remote = chkRemote->isChecked();
  SetControlsEnabled(pnlAddrType, remote);
  for (QWidget* w : pnlRemote->findChildren<QWidget*>()) w->setEnabled(remote);
  pnlRemote->setEnabled(remote);
  if (remote) {
    OnPLRemoteType();
  } else {
    for (QWidget* w : std::initializer_list<QWidget*>{lbCom, cbxCom, lbChannel, cbxChannel, btnRelayCorp})
      w->setEnabled(true);
  }
  UpdateTestButton();
}

void TfmPLProp::OnPLRemoteType() {
  const int corp = ReadConverterCorp();
  if (optRemoteCvt->isChecked()) {
    if (corp != 3) {
      edtRemotePass->clear();
      edtRemotePass->setEnabled(false);
    }
    lbRemotePass->setEnabled(false);
    lbCom->setEnabled(!chkRemote->isChecked());
    cbxCom->setEnabled(!chkRemote->isChecked());
    if (corp == 2 || corp == 3)
      for (QWidget* w : std::initializer_list<QWidget*>{lbChannel, cbxChannel, btnRelayCorp}) w->setEnabled(false);
    if (corp == 3) {
      lbRemotePass->setEnabled(true);
      edtRemotePass->setEnabled(true);
    }
    optAddrTypeString->setEnabled(true);
    optAddrTypeFile->setEnabled(true);
    btnFileSel->setEnabled(optAddrTypeFile->isChecked());
  } else {
    for (QWidget* w : std::initializer_list<QWidget*>{lbRemotePass, edtRemotePass, lbCom, cbxCom, lbChannel, cbxChannel,
                                                       btnRelayCorp})
      w->setEnabled(true);
    for (QWidget* w : std::initializer_list<QWidget*>{optAddrTypeString, optAddrTypeFile, btnFileSel}) w->setEnabled(false);
  }
  UpdateTestButton();
}

void TfmPLProp::UpdateTestButton() {
  btnTest->setEnabled(!chkRemote->isChecked() || (optRemoteCvt->isChecked() && ReadConverterCorp() != 3));
}

void TfmPLProp::btnFileSelClick() {
  TKorvSingleOpenDlg dlg(this, "dlgSelectAddrFile", U("場所ﾌｧｲﾙの指定"),
                         "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|ｶﾝﾏﾃｷｽﾄﾌｧｲﾙ(*.csv)|*.csv|すべてのﾌｧｲﾙ(*.*)|*.*");
  if (dlg.Execute(edtRemoteAddr->text())) edtRemoteAddr->setText(dlg.FileName);
}

void TfmPLProp::OnPlCalCheck() { btnCalSet->setEnabled(optDefCal->isChecked()); }
void TfmPLProp::OnPlSchCheck() { btnSchSet->setEnabled(optDefSch->isChecked()); }

void TfmPLProp::btnCalSetClick() { EditOwnCalender(this, item_->Calender, item_->CalenderFile, NetId, GroupId); }

void TfmPLProp::btnSchSetClick() {
  EditOwnSchedule(this, item_->Schedule, item_->ScheduleFile, NetId, GroupId, U("パトランプ"), kLampScheduleColumn);
}

bool TfmPLProp::CheckInput() {
  auto fail = [](QWidget* focus, const char* text) {
    focus->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U(text));
    return false;
  };
  const std::string addr = TrimBlanks(S(edtRemoteAddr->text()));
  if (chkRemote->isChecked() && addr.empty()) return fail(edtRemoteAddr, "場所を指定して下さい");
  bool any = chkRelayAll->isChecked();
  for (QCheckBox* b : chkRelay) any = any || b->isChecked();
  if (!any) return fail(chkRelayAll, "リレー番号を指定して下さい");
  int n = 0;
  if (!ReadWholeNumber(edtOnTimer, n) || n < 1 || n > 300) return fail(edtOnTimer, "自動消灯時間は1 - 300秒で指定してください");
  if (chkRemote->isChecked() && optRemoteCvt->isChecked() && optAddrTypeFile->isChecked() && !addr.empty() &&
      PathContainsReservedName(addr))
    return fail(edtRemoteAddr, "このファイル名は指定できません");
  return true;
}

void TfmPLProp::btnOkClick() {
  if (!CheckInput()) return;
  item_->Title = S(edtTitle->text());
  item_->Action = optOff->isChecked() ? 0 : optOn->isChecked() ? 1 : 2;
  item_->RelayNo = chkRelayAll->isChecked() ? "0" : CheckedRelayList(chkRelay);
  item_->SerialPort = std::max(0, cbxCom->currentIndex());
  item_->ChannelNo = std::max(0, cbxChannel->currentIndex());
  item_->IsRemote = chkRemote->isChecked();
  item_->Location = TrimBlanks(S(edtRemoteAddr->text()));
  item_->LocationFileSpecify = optAddrTypeFile->isChecked() ? 1 : 0;
  item_->RemoteType = optRemoteNet->isChecked() ? 0 : optRemoteTel->isChecked() ? 1 : 2;
  item_->Password = TKorvCrypt().Encode(S(edtRemotePass->text()));
  item_->UseCalender = optDefCal->isChecked();
  item_->UseSchedule = optDefSch->isChecked();
  item_->EnableAutoOff = chkAutoOff->isChecked();
  int seconds = item_->AutoOffTime;
  ReadWholeNumber(edtOnTimer, seconds);
  item_->AutoOffTime = seconds;
  item_->NoWaitOfAction = chkNoWait->isChecked();
  accept();
}

TKorvLampCommand TfmPLProp::BuildTestCommand(bool allOff) const {
  TKorvLampCommand cmd;
  std::vector<std::string>& a = cmd.Argv;
  a.push_back(KorvJoinPath(TKorvRegDat::GetProgramDir(), chkRemote->isChecked() ? "netlampcmd" : "lampmancmd"));
  if (allOff) {
    a.insert(a.end(), {"-a", "off", "-s", "all", "-c", "none", "-x", "0"});
    return cmd;
  }
  const bool all = chkRelayAll->isChecked();
  const bool onOff = optOnOff->isChecked();
  if (!(onOff && !all)) a.insert(a.end(), {"-a", optOff->isChecked() ? "off" : "on"});
  a.push_back(onOff && !all ? "-w" : "-s");
  if (all) {
    a.push_back("all");
  } else if (onOff) {
    std::string mask;
    for (int i = 15; i >= 0; --i) mask += chkRelay[i]->isChecked() ? '1' : '0';
    a.push_back(mask);
  } else {
    std::string list;
    for (int i = 0; i < 16; ++i)
      if (chkRelay[i]->isChecked()) list += std::to_string(i + 1) + ":";
    if (!list.empty()) list.pop_back();
    a.push_back(list);
  }
  if (item_->PLampType == 1 || item_->PLampType == 2) a.insert(a.end(), {"-x", std::to_string(item_->PLampType)});
  if (cbxChannel->currentIndex() > 0) a.insert(a.end(), {"-c", std::to_string(cbxChannel->currentIndex() - 1)});
  if (chkRemote->isChecked()) {
    const std::string text = S(edtRemoteAddr->text());
    const size_t colon = text.find(':');
    a.insert(a.end(), {"-l", text.substr(0, colon)});
    const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (!port.empty()) a.insert(a.end(), {"-p", port});
  } else if (cbxCom->currentIndex() > 0) {
    a.insert(a.end(), {"-l", "COM" + std::to_string(cbxCom->currentIndex())});
  }
  return cmd;
}

void TfmPLProp::btnTestClick() {
  if (!CheckInput()) return;
  const TKorvLampCommand cmd = BuildTestCommand(false);
  const TKorvDeviceRun run = RunDeviceCommand(cmd.Argv, cmd.Input);
  if (run.Result == 1) {
    ShowInfoMessage(U("パトランプの動作に失敗しました。"));
    return;
  }
  if (run.Result != 0 || run.ExitCode != 0) {
    ShowInfoMessage(U("パトランプの動作ができませんでした。"));
    return;
  }
  ShowInfoMessage(U("パトランプは使用できます。"));
  SendAllOff();
}

void TfmPLProp::SendAllOff() { StartDeviceCommand(BuildTestCommand(true).Argv); }
