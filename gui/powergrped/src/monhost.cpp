// The monitored target dialog.
#include "pinglib.h"
#include "korv/powergrped/monhost.h"
#include "korv/powergrped/powerctl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Pwrmondat.h"
#include "korv/codec.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/updown.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/powergrped/defdlgs.h"
#include "monhelper.h"

using korv::mondlg::Q;
using korv::mondlg::S;

using korv::powergrped::Combo;
using korv::powergrped::Edit;
using korv::powergrped::Radio;

namespace {

// Literals here are UTF-8, so each Japanese caption goes through fromUtf8 explicitly and does not
// depend on an implicit conversion.
QString U(const char* s) { return QString::fromUtf8(s); }

// White space alone counts as blank, so a name of three spaces is refused by CheckInput just like
// an empty one.
bool Blank(const QLineEdit* e) { return e->text().trimmed().isEmpty(); }

// Falls back to def for text that is no integer or lies outside lo to hi, both ends included.
// StoreInput needs this because CheckInput skips fields whose option is off: a CPU field holding
// "150" with range 0 to 100 and default 20 is stored as 20.
int NumberIn(const QLineEdit* e, int lo, int hi, int def) {
  bool ok = false;
  const int v = e->text().trimmed().toInt(&ok);
  return ok && v >= lo && v <= hi ? v : def;
}

}  // namespace

// The constructor builds the widgets but loads no values; they come from host_ when the dialog is
// first shown. From then on the widgets hold the edits, and host_ is written again in StoreInput,
// after every check of OK has passed.
TfmMonHost::TfmMonHost(QWidget* owner, TKorvPowermonHost& host) : QDialog(owner), host_(host) {
  setObjectName("fmMonHost");
  setWindowTitle(U("監視対象のﾌﾟﾛﾊﾟﾃｨ"));
  Build();
}

// Creates the four tabs first and connects signals last, so no handler can run while a widget it
// reads is still missing. Item order in the combo boxes matters throughout: FormShow and
// StoreInput use the index itself as the stored number.
void TfmMonHost::Build() {
  auto* root = new QVBoxLayout(this);
  Page = new QTabWidget(this);
  Page->setObjectName("Page");
  root->addWidget(Page);

  tabGeneral = new QWidget(Page);
  tabGeneral->setObjectName("tabGeneral");
  Page->addTab(tabGeneral, U("全般"));
  auto* gf = new QFormLayout(tabGeneral);
  cbxHostType = Combo(tabGeneral, "cbxHostType", {U("コンピュータ"), U("機器")});
  gf->addRow(U("種別(&T):"), cbxHostType);
  edtHostName = Edit(tabGeneral, "edtHostName", 1025);
  gf->addRow(U("名称(&N):"), edtHostName);
  optCntTypeNet = Radio(tabGeneral, "ﾈｯﾄﾜｰｸ接続の場合", "optCntTypeNet");
  gf->addRow(optCntTypeNet);
  pnlAddr = new QWidget(tabGeneral);
  auto* af = new QFormLayout(pnlAddr);
  edtHostAddr = Edit(pnlAddr, "edtHostAddr", 252);
  af->addRow(U("IPｱﾄﾞﾚｽ(&A):"), edtHostAddr);
  edtMacAddr = Edit(pnlAddr, "edtMacAddr", 20);
  lbMacAddr = BuddyLabel(U("MACｱﾄﾞﾚｽ(&M):"), edtMacAddr, pnlAddr);
  af->addRow(lbMacAddr, edtMacAddr);
  gf->addRow(pnlAddr);
  pnlPort = new QWidget(tabGeneral);
  auto* pf = new QFormLayout(pnlPort);
  edtHostPort = Edit(pnlPort, "edtHostPort", 5);
  pf->addRow(U("電源ﾕﾆｯﾄのtelnet接続用ﾎﾟｰﾄ番号(&P):"), edtHostPort);
  gf->addRow(pnlPort);
  optCntTypeCom = Radio(tabGeneral, "ｼﾘｱﾙ接続の場合", "optCntTypeCom");
  gf->addRow(optCntTypeCom);
  pnlCom = new QWidget(tabGeneral);
  auto* cf = new QFormLayout(pnlCom);
  QStringList com{U("使用しない")};
  // Entry 0 means no port and entry n is COMn, so the index is the port number: COM3 sits at index
  // 3 and is stored as ComNo 3. An entry inserted in front would shift the meaning of stored data.
  for (int i = 1; i <= 16; ++i) com << QStringLiteral("COM%1").arg(i);
  cbxHostComNo = Combo(pnlCom, "cbxHostComNo", com);
  cf->addRow(U("ﾎﾟｰﾄ番号(&C):"), cbxHostComNo);
  gf->addRow(pnlCom);
  pnlSocket = new QWidget(tabGeneral);
  auto* sf = new QFormLayout(pnlSocket);
  // The index equals the outlet number here too, with 0 for none.
  cbxHostSocketNo = Combo(pnlSocket, "cbxHostSocketNo", {U("使用しない"), "1", "2", "3", "4"});
  sf->addRow(U("ｺﾝｾﾝﾄ番号(&S)"), cbxHostSocketNo);
  gf->addRow(pnlSocket);

  tabLogin = new QWidget(Page);
  tabLogin->setObjectName("tabLogin");
  Page->addTab(tabLogin, U("ﾛｸﾞｲﾝ情報"));
  auto* lv = new QVBoxLayout(tabLogin);
  chkSetLogin = new QCheckBox(U("個別にﾛｸﾞｲﾝ情報を設定する(&L)"), tabLogin);
  chkSetLogin->setObjectName("chkSetLogin");
  lv->addWidget(chkSetLogin);
  pnlLogin = new QWidget(tabLogin);
  auto* lf = new QFormLayout(pnlLogin);
  edtLinAccount = Edit(pnlLogin, "edtLinAccount", 1025);
  edtLinPassword = Edit(pnlLogin, "edtLinPassword", 1025);
  edtLinPassword->setEchoMode(QLineEdit::Password);
  lf->addRow(U("ﾕｰｻﾞｱｶｳﾝﾄ名(&A):"), edtLinAccount);
  lf->addRow(U("ﾊﾟｽﾜｰﾄﾞ(&P):"), edtLinPassword);
  lv->addWidget(pnlLogin);
  lv->addStretch(1);

  tabMon = new QWidget(Page);
  tabMon->setObjectName("tabMon");
  Page->addTab(tabMon, U("監視条件"));
  auto* mv = new QVBoxLayout(tabMon);
  chkSetMon = new QCheckBox(U("個別に監視条件を設定する(&M)"), tabMon);
  chkSetMon->setObjectName("chkSetMon");
  mv->addWidget(chkSetMon);
  const QStringList range{U("以下"), U("以上")};
  // Adds a horizontal line to the condition column at the point of the call, so the order of the
  // calls is the order on the page.
  auto row = [&] {
    auto* h = new QHBoxLayout;
    mv->addLayout(h);
    return h;
  };
  auto* r1 = row();
  optMonTypeActive = Radio(tabMon, "監視対象が", "optMonTypeActive");
  cbxMonTypeActive = Combo(tabMon, "cbxMonTypeActive", {U("稼動状態検出時"), U("非稼動状態検出時")});
  r1->addWidget(optMonTypeActive);
  r1->addWidget(cbxMonTypeActive);
  r1->addStretch(1);
  optMonTypeOther = Radio(tabMon, "他の監視対象が非稼動のとき", "optMonTypeOther");
  mv->addWidget(optMonTypeOther);
  auto* r2 = row();
  optMonTypeCpu = Radio(tabMon, "CPU使用率が", "optMonTypeCpu");
  edtMonTypeCpu = Edit(tabMon, "edtMonTypeCpu", 3);
  cbxPCMonTypeCPUValRange = Combo(tabMon, "cbxPCMonTypeCPUValRange", range);
  r2->addWidget(optMonTypeCpu);
  r2->addWidget(edtMonTypeCpu);
  r2->addWidget(new QLabel("%", tabMon));
  r2->addWidget(cbxPCMonTypeCPUValRange);
  r2->addWidget(new QLabel(U("のとき"), tabMon));
  r2->addStretch(1);
  // Creates the memory and disk options as children of tabMon. It has to run before the button
  // group below, which takes their pointers.
  BuildUsageRows(tabMon, mv, false);
  auto* r5 = row();
  lbPCFail = new QLabel(U("ｺﾝﾋﾟｭｰﾀの情報を取得できないとき:"), tabMon);
  cbxPCFail = Combo(tabMon, "cbxPCFail", {U("監視条件に一致しない"), U("監視条件に一致する")});
  r5->addWidget(lbPCFail);
  r5->addWidget(cbxPCFail);
  r5->addStretch(1);
  mv->addStretch(1);
  // The group gives the five conditions one shared buttonClicked signal. The virtual and physical
  // memory options stay out of it: they are a choice of their own, and in this exclusive group
  // checking one of them would uncheck the memory condition.
  auto* types = new QButtonGroup(this);
  for (QRadioButton* r : {optMonTypeActive, optMonTypeOther, optMonTypeCpu, optPCMonTypeMem, optPCMonTypeDisk})
    types->addButton(r);

  tabPower = new QWidget(Page);
  tabPower->setObjectName("tabPower");
  Page->addTab(tabPower, U("電源制御"));
  auto* pv = new QVBoxLayout(tabPower);
  chkSetAction = new QCheckBox(U("個別に電源制御を設定する(&P)"), tabPower);
  chkSetAction->setObjectName("chkSetAction");
  pv->addWidget(chkSetAction);
  pnlAction = new QWidget(tabPower);
  auto* av = new QVBoxLayout(pnlAction);
  av->addWidget(BuildPcPowerGroup(pnlAction, U("ｺﾝﾋﾟｭｰﾀに対する電源制御")));
  av->addWidget(BuildAcPowerGroup(pnlAction, U("機器に対する電源制御")));
  pv->addWidget(pnlAction);
  pv->addStretch(1);

  root->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  // The target page is ignored because CheckInput looks at the fields of all tabs, not just the
  // one being left. A missing name is therefore reported on any page change.
  InstallPageChangeCheck(Page, [this](QWidget*) { return CheckInput(); });

  // The type also decides which monitoring conditions exist, as a device has no CPU, memory or
  // disk figures, so both updates run.
  connect(cbxHostType, &QComboBox::currentIndexChanged, this, [this] {
    UpdateHostTypeControls();
    UpdateMonConditionControls();
  });
  // Uses clicked, which setChecked does not emit. UpdateHostTypeControls checks the network option
  // itself and would call itself again if this were toggled.
  for (QRadioButton* r : {optCntTypeNet, optCntTypeCom})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateHostTypeControls(); });
  connect(chkSetLogin, &QCheckBox::toggled, this, [this] { UpdateLoginControls(); });
  connect(chkSetMon, &QCheckBox::toggled, this, [this] { UpdateMonConditionControls(); });
  connect(types, &QButtonGroup::buttonClicked, this, [this] { UpdateMonConditionControls(); });
  connect(chkSetAction, &QCheckBox::toggled, this, [this] { UpdatePowerActionControls(); });
  // Must follow BuildPcPowerGroup, which creates the options and the button that get connected
  // here.
  WireCountdownMessage(this, U("表示メッセージファイルファイルを指定"), [this] { UpdatePowerActionControls(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Loads the fields on the first show event and skips later ones, since a second load from host_
// would throw away what the user has typed. It runs before the base handler so the values are in
// place when the dialog appears.
void TfmMonHost::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QDialog::showEvent(event);
}

// Copies host_ into the widgets. Numbers that select a combo entry are checked against the range
// of the list first, and an unknown one falls back to entry 0, so a bad stored value cannot leave
// a box without a selection.
void TfmMonHost::FormShow() {
  const TKorvPowermonHost& h = host_;
  {
    // The change handler reads the connection and condition options, which are not loaded yet. It
    // is held back here, and the update calls at the end do its work.
    const QSignalBlocker b(cbxHostType);
    cbxHostType->setCurrentIndex(h.HostType == 1 ? 1 : 0);
  }
  edtHostName->setText(Q(h.HostName));
  (h.ConnectType == 1 ? optCntTypeCom : optCntTypeNet)->setChecked(true);
  edtHostAddr->setText(Q(h.HostAddr));
  edtMacAddr->setText(Q(h.MacAddr));
  // Port 0 stands for "not given" and is shown as an empty field; StoreInput turns the empty field
  // back into 0.
  edtHostPort->setText(h.NetPort == 0 ? QString() : QString::number(h.NetPort));
  cbxHostComNo->setCurrentIndex(h.ComNo >= 0 && h.ComNo <= 16 ? h.ComNo : 0);
  cbxHostSocketNo->setCurrentIndex(h.SocketNo >= 0 && h.SocketNo <= 4 ? h.SocketNo : 0);
  chkSetLogin->setChecked(h.SetLogin);
  edtLinAccount->setText(Q(h.Account));
  edtLinPassword->setText(Q(h.Password));
  chkSetMon->setChecked(h.SetMon);
  cbxMonTypeActive->setCurrentIndex(0);
  // MonType packs two choices into one number: 0 and 1 are the two entries of the state box, 4 and
  // 5 are virtual and physical memory. Any number without a case of its own selects the disk
  // condition, which is stored as 6.
  switch (h.MonType) {
    case 0:
    case 1:
      optMonTypeActive->setChecked(true);
      cbxMonTypeActive->setCurrentIndex(h.MonType);
      break;
    case 2: optMonTypeCpu->setChecked(true); break;
    case 3: optMonTypeOther->setChecked(true); break;
    case 4:
    case 5:
      optPCMonTypeMem->setChecked(true);
      (h.MonType == 4 ? optMemTypeVir : optMemTypePhy)->setChecked(true);
      break;
    default: optPCMonTypeDisk->setChecked(true);
  }
  edtMonTypeCpu->setText(QString::number(h.CpuVal));
  cbxPCMonTypeCPUValRange->setCurrentIndex(h.CpuValRange == 1 ? 1 : 0);
  LoadUsage(h.MemVal, h.MemValRange, h.DiskVal, h.DiskValRange, h.DiskDrive);
  cbxPCFail->setCurrentIndex(h.CpuFail == 1 ? 1 : 0);
  chkSetAction->setChecked(h.SetAction);
  cbxPCPwrAction->setCurrentIndex(h.PwAction >= 0 && h.PwAction <= 2 ? h.PwAction : 0);
  cbxPCPwrApp->setCurrentIndex(h.PwWaitApp == 1 ? 1 : 0);
  cbxPCPwrShdCode->setCurrentIndex(h.PwShutdownCode >= 0 && h.PwShutdownCode <= 12 ? h.PwShutdownCode : 0);
  cbxPCPwrWaitTime->setCurrentIndex(h.PwWaitTimeUnit == 1 ? 1 : 0);
  edtPCPwrWaitTime->setText(QString::number(h.PwWaitTime));
  edtPCPwrCdMsg->setText(Q(h.PwCntdwnMsg));
  (h.PwCntdwnMsgType != 0 ? optPCPwrCdMsg_File : optPCPwrCdMsg_String)->setChecked(true);
  cbxACPwrAction->setCurrentIndex(h.AcPwAction >= 0 && h.AcPwAction <= 2 ? h.AcPwAction : 0);
  // Called explicitly because setChecked with an unchanged value emits no toggled signal. A host
  // with all three individual settings off would otherwise keep its panels enabled.
  UpdateHostTypeControls();
  UpdateLoginControls();
  UpdateMonConditionControls();
  UpdatePowerActionControls();
  Page->setCurrentWidget(tabGeneral);
}

// Brings the connection fields in line with type and connection. A device may use either
// connection and has an outlet; a computer has a MAC address but no port, serial or outlet field.
// Disabled fields keep their contents, so switching the type back and forth loses no text.
void TfmMonHost::UpdateHostTypeControls() {
  const bool device = cbxHostType->currentIndex() == 1;
  if (device) {
    optCntTypeCom->setEnabled(true);
  } else {
    // A computer is always reached over the network.
    optCntTypeNet->setChecked(true);
    optCntTypeCom->setEnabled(false);
  }
  lbMacAddr->setEnabled(!device);
  edtMacAddr->setEnabled(!device);
  // Read after the computer branch, which may just have switched the connection to network.
  const bool net = optCntTypeNet->isChecked();
  pnlAddr->setEnabled(net);
  if (net) {
    lbMacAddr->setEnabled(!device);
    edtMacAddr->setEnabled(!device);
  }
  pnlPort->setEnabled(device && net);
  pnlCom->setEnabled(optCntTypeCom->isChecked());
  pnlSocket->setEnabled(device);
}

void TfmMonHost::UpdateLoginControls() { pnlLogin->setEnabled(chkSetLogin->isChecked()); }

// Enables everything on the tab first and then takes away what the chosen condition does not need.
// With the individual setting off, the early return leaves the whole tab disabled.
void TfmMonHost::UpdateMonConditionControls() {
  const bool on = chkSetMon->isChecked();
  // The search covers nested widgets too, such as the memory kind options in their own panel. The
  // check box itself is left out, or it could not be switched on again.
  for (QWidget* w : tabMon->findChildren<QWidget*>())
    if (w != chkSetMon) w->setEnabled(on);
  if (!on) return;
  cbxMonTypeActive->setEnabled(optMonTypeActive->isChecked());
  const bool device = cbxHostType->currentIndex() == 1;
  // A condition that needs figures from a computer cannot stay selected for a device, so the
  // choice moves to the state condition. The nested call then finds none of the three checked,
  // passes this test and ends, so it goes one level deep.
  if (device && (optMonTypeCpu->isChecked() || optPCMonTypeMem->isChecked() || optPCMonTypeDisk->isChecked())) {
    optMonTypeActive->setChecked(true);
    UpdateMonConditionControls();
    return;
  }
  for (QRadioButton* r : {optMonTypeCpu, optPCMonTypeMem, optPCMonTypeDisk}) r->setEnabled(!device);
  const bool cpu = !device && optMonTypeCpu->isChecked();
  const bool mem = !device && optPCMonTypeMem->isChecked();
  const bool disk = !device && optPCMonTypeDisk->isChecked();
  edtMonTypeCpu->setEnabled(cpu);
  cbxPCMonTypeCPUValRange->setEnabled(cpu);
  EnableUsage(mem, disk);
}

// The file button is usable only for a message taken from a file. While the panel is off its
// children are disabled along with it, so the button needs no setting of its own then.
void TfmMonHost::UpdatePowerActionControls() {
  const bool on = chkSetAction->isChecked();
  pnlAction->setEnabled(on);
  if (on) btnPCPwrCdMsg->setEnabled(optPCPwrCdMsg_File->isChecked());
}

// Stops at the first problem, shows one message and returns false. Fields behind a switched-off
// setting are not checked, so StoreInput has to cope with invalid text in them.
bool TfmMonHost::CheckInput() {
  auto fail = [](QWidget* w, const QString& text) {
    w->setFocus();
    ShowWarningMessage(text);
    return false;
  };
  if (Blank(edtHostName)) return fail(edtHostName, U("名称を指定してください。"));
  const bool net = optCntTypeNet->isChecked();
  if (net && Blank(edtHostAddr)) return fail(edtHostAddr, U("IPアドレスを指定してください。"));
  if (cbxHostType->currentIndex() == 1) {
    // An empty telnet port is accepted and becomes 0. Any other text must be 1 to 65535, so a
    // typed "0" is refused rather than taken for "not given".
    if (net && !edtHostPort->text().isEmpty() &&
        !CheckIntegerRange(edtHostPort, 1, 65535, "電源ユニットのtelnet接続用ポート番号は %d - %d の値を指定してください"))
      return false;
    if (optCntTypeCom->isChecked() && cbxHostComNo->currentIndex() == 0)
      return fail(cbxHostComNo, U("シリアル接続のポート番号を指定してください。"));
    if (cbxHostSocketNo->currentIndex() == 0) return fail(cbxHostSocketNo, U("コンセント番号を指定してください。"));
  }
  if (chkSetMon->isChecked()) {
    // Of the three percentages, the one belonging to the checked condition is tested; the others
    // fall back to 20 on storing if they are unusable.
    if (optMonTypeCpu->isChecked() &&
        !CheckIntegerRange(edtMonTypeCpu, 0, 100, "CPU使用率は %d - %d の値を指定してください"))
      return false;
    if (optPCMonTypeMem->isChecked() &&
        !CheckIntegerRange(edtPCMonTypeMemVal, 0, 100, "メモリ使用率は %d - %d の値を指定してください"))
      return false;
    if (optPCMonTypeDisk->isChecked() &&
        !CheckIntegerRange(edtPCMonTypeDiskVal, 0, 100, "ディスク使用率は %d - %d の値を指定してください"))
      return false;
  }
  if (chkSetAction->isChecked()) {
    if (!CheckIntegerRange(edtPCPwrWaitTime, 0, 60, "待機時間は %d - %d の値を指定してください")) return false;
    // The limit counts CP932 bytes, not characters: 128 double-byte characters make 256 and pass,
    // 129 make 258 and are refused.
    if (optPCPwrCdMsg_String->isChecked() && korv::codec::Cp932Size(S(edtPCPwrCdMsg->text())) > 256)
      return fail(edtPCPwrCdMsg, U("表示メッセージは半角256桁で指定してください。"));
    if (optPCPwrCdMsg_File->isChecked() && PathContainsReservedName(S(edtPCPwrCdMsg->text().trimmed())))
      return fail(edtPCPwrCdMsg, U("このファイル名は指定できません"));
  }
  return true;
}

// Writes every field, including those of disabled panels, so that settings switched off now are
// still there when they are switched on again. It shows no messages and replaces unusable numbers
// by defaults; call it after CheckInput.
void TfmMonHost::StoreInput() {
  TKorvPowermonHost& h = host_;
  const bool device = cbxHostType->currentIndex() == 1;
  h.HostType = device ? 1 : 0;
  h.HostName = S(edtHostName->text());
  h.ConnectType = optCntTypeCom->isChecked() ? 1 : 0;
  h.HostAddr = Blank(edtHostAddr) ? std::string() : S(edtHostAddr->text());
  h.MacAddr = Blank(edtMacAddr) ? std::string() : S(edtMacAddr->text());
  h.NetPort = NumberIn(edtHostPort, 1, 65535, 0);
  h.ComNo = cbxHostComNo->currentIndex();
  h.SocketNo = cbxHostSocketNo->currentIndex();
  h.SetLogin = chkSetLogin->isChecked();
  h.Account = S(edtLinAccount->text());
  h.Password = S(edtLinPassword->text());
  h.SetMon = chkSetMon->isChecked();
  // The reverse of the switch in FormShow. Memory gives 5 for physical and 4 for virtual, disk
  // gives 6. With no option checked, MonType would keep its former value.
  if (optMonTypeActive->isChecked())
    h.MonType = cbxMonTypeActive->currentIndex();
  else if (optMonTypeCpu->isChecked())
    h.MonType = 2;
  else if (optMonTypeOther->isChecked())
    h.MonType = 3;
  else if (optPCMonTypeMem->isChecked())
    h.MonType = optMemTypePhy->isChecked() ? 5 : 4;
  else if (optPCMonTypeDisk->isChecked())
    h.MonType = 6;
  h.CpuVal = NumberIn(edtMonTypeCpu, 0, 100, 20);
  h.CpuValRange = cbxPCMonTypeCPUValRange->currentIndex();
  StoreUsage(h.MemVal, h.MemValRange, h.DiskVal, h.DiskValRange, h.DiskDrive);
  h.CpuFail = cbxPCFail->currentIndex();
  h.SetAction = chkSetAction->isChecked();
  h.PwAction = cbxPCPwrAction->currentIndex();
  h.PwWaitApp = cbxPCPwrApp->currentIndex();
  h.PwShutdownCode = cbxPCPwrShdCode->currentIndex();
  // With the individual power setting off the wait time was not checked, so a typed "75" ends up
  // here and is stored as 60.
  h.PwWaitTime = NumberIn(edtPCPwrWaitTime, 0, 60, 60);
  h.PwWaitTimeUnit = cbxPCPwrWaitTime->currentIndex();
  h.PwCntdwnMsgType = optPCPwrCdMsg_File->isChecked() ? 1 : 0;
  std::string msg = S(edtPCPwrCdMsg->text());
  // Off-switch values are kept, but never ones the check would refuse.
  if (!h.SetAction && ((h.PwCntdwnMsgType == 0 && korv::codec::Cp932Size(msg) > 256) ||
                       (h.PwCntdwnMsgType == 1 && PathContainsReservedName(msg))))
    msg.clear();
  h.PwCntdwnMsg = msg;
  h.AcPwAction = cbxACPwrAction->currentIndex();
}

// Input check, warning and question come before StoreInput, so leaving early keeps host_ as it was
// and the dialog open. Cancel never reaches StoreInput at all.
void TfmMonHost::btnOKClick() {
  if (!CheckInput()) return;
  // Stored as typed; the monitor would find no address for it now.
  const bool network = optCntTypeNet->isChecked();
  // This is a warning only; the address is stored whether or not it resolves at the moment.
  if (network && !Blank(edtHostAddr) && !KS_Ping_Resolves(S(edtHostAddr->text()).c_str()))
    ShowWarningMessage(U("IPアドレス[%1]の名前を今は解決できません。名前が解決できない間、この監視対象の状態は「名前解決できません」になります。")
                           .arg(edtHostAddr->text()));
  // Concerns a computer whose individual power action is entry 2, the one that starts it. Without
  // a MAC address it will not be started, so the user must agree, and answering no returns to the
  // dialog.
  if (cbxHostType->currentIndex() == 0 && chkSetAction->isChecked() && cbxPCPwrAction->currentIndex() == 2 &&
      Blank(edtMacAddr) &&
      !ShowConfirmMessage(U("MACアドレスが指定されていないため、コンピュータを起動しません。よろしいですか？"), false))
    return;
  StoreInput();
  accept();
}
