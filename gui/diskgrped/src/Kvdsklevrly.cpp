// The patrol-lamp page of the group editor and the own lamp setting of an
// occasion.
#include "korv/diskgrped/Kvdsklevrly.h"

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
#include <QTabWidget>
#include <QVBoxLayout>

#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/diskgrped/Kvdsklevnet.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/updown.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr int kAutoOffMin = 1;
constexpr int kAutoOffMax = 300;
constexpr char kRelayText[] = "リレー番号を指定して下さい";
constexpr char kAutoOffText[] = "自動消灯時間は1 - 300秒で指定してください";

bool Refuse(QWidget* w, const QString& text) {
  if (w) w->setFocus(Qt::OtherFocusReason);
  ShowWarningMessage(text);
  return false;
}

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// The controls the page and the dialog share: the three action buttons,
// the auto-off box with its interval (a text box whose up-down keeps the
// range) and the relay boxes.
void BuildSwitch(QWidget* parent, QHBoxLayout* row, QRadioButton*& on, QRadioButton*& off, QRadioButton*& onOff) {
  on = Named(new QRadioButton(U("点灯する"), parent), "optPlampOn");
  off = Named(new QRadioButton(U("消灯する"), parent), "optPlampOff");
  onOff = Named(new QRadioButton(U("点灯と消灯"), parent), "optPlampOnOff");
  for (QRadioButton* r : {on, off, onOff}) row->addWidget(r);
}

void BuildAutoOff(QWidget* parent, QHBoxLayout* row, const char* caption, QCheckBox*& autoOff, QLineEdit*& interval,
                  QSpinBox*& updown, QLabel*& label) {
  autoOff = Named(new QCheckBox(U(caption), parent), "chkPlampAutoOff");
  interval = Named(new QLineEdit(parent), "edtPlampAutoOffInterval");
  interval->setMaximumWidth(50);
  updown = Named(new TKorvUpDownArrows(parent), "udPlampAutoOffInterval");
  updown->setRange(kAutoOffMin, kAutoOffMax);
  label = Named(new QLabel(U("秒 点灯後"), parent), "lbAutoOff");
  row->addWidget(autoOff);
  row->addWidget(interval);
  row->addWidget(updown);
  row->addWidget(label);
  row->addStretch(1);
  // The up-down follows what is typed while it is a value it can hold, and
  // the text follows the arrows.
  QObject::connect(interval, &QLineEdit::textEdited, updown, [interval, updown] {
    bool ok = false;
    const int v = interval->text().toInt(&ok);
    if (ok && v >= kAutoOffMin && v <= kAutoOffMax) {
      const QSignalBlocker block(updown);
      updown->setValue(v);
    }
  });
  QObject::connect(updown, qOverload<int>(&QSpinBox::valueChanged), interval,
                   [interval](int v) { interval->setText(QString::number(v)); });
}

void BuildRelays(QWidget* parent, QCheckBox*& all, QWidget*& panel, QCheckBox* relays[16]) {
  all = Named(new QCheckBox(U("全て"), parent), "chkPlampRelayAll");
  panel = Named(new QWidget(parent), "pnlPlampRelay");
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 16; ++i) {
    relays[i] = new QCheckBox(QString::number(i + 1), panel);
    relays[i]->setObjectName(QString("chkRelay%1").arg(i + 1));
    grid->addWidget(relays[i], i / 8, i % 8);
  }
}

void ShowInterval(QLineEdit* interval, QSpinBox* updown, int value) {
  const QSignalBlocker block(updown);
  updown->setValue(value);  // held within the range
  interval->setText(QString::number(updown->value()));
}

void ShowSwitch(int value, QRadioButton* on, QRadioButton* off, QRadioButton* onOff) {
  (value == 0 ? off : value == 2 ? onOff : on)->setChecked(true);
}

int SwitchOf(const QRadioButton* on, const QRadioButton* off, const QRadioButton* onOff, int unchanged) {
  if (off->isChecked()) return 0;
  if (on->isChecked()) return 1;
  if (onOff->isChecked()) return 2;
  return unchanged;
}

void SetAutoOffEnabled(bool on, std::initializer_list<QWidget*> controls) {
  for (QWidget* w : controls) w->setEnabled(on);
}

// The interval is looked at only while it can be set.
bool IntervalRefused(QLineEdit* interval) { return interval->isEnabled() && !diskgrped::IsValidAutoOffText(interval->text()); }

}  // namespace

namespace diskgrped {

void ShowRelayList(const std::string& relayNo, QCheckBox* all, QCheckBox* const relays[16]) {
  all->setChecked(false);
  for (int i = 0; i < 16; ++i) relays[i]->setChecked(false);
  if (TrimBlanks(relayNo).empty()) return;
  for (const std::string& item : KorvSplitCommaText(relayNo)) {
    int n = 0;
    if (!KorvTryStrToInt(item, n)) break;
    if (n == 0) all->setChecked(true);
    else if (n >= 1 && n <= 16) relays[n - 1]->setChecked(true);
  }
}

std::string RelayListOf(const QCheckBox* all, const QCheckBox* const relays[16]) {
  if (all->isChecked()) return "0";
  std::string out;
  for (int i = 0; i < 16; ++i)
    if (relays[i]->isChecked()) out += (out.empty() ? "" : ",") + std::to_string(i + 1);
  return out;
}

bool AnyRelayTicked(const QCheckBox* all, const QCheckBox* const relays[16]) {
  if (all->isChecked()) return true;
  for (int i = 0; i < 16; ++i)
    if (relays[i]->isChecked()) return true;
  return false;
}

bool IsValidAutoOffText(const QString& text) {
  const std::string t = S(text);
  int v = 0;
  return IsAllDigits(t) && KorvTryStrToInt(t, v) && v >= kAutoOffMin && v <= kAutoOffMax;
}

}  // namespace diskgrped

void TfmDskMonGrp::BuildPLamp() {
  tabPLamp = Named(new QWidget, "tabPLamp");
  Page->addTab(tabPLamp, U("ﾊﾟﾄﾗﾝﾌﾟ"));
  auto* v = new QVBoxLayout(tabPLamp);
  chkSendPLamp = Named(new QCheckBox(U("ﾊﾟﾄﾗﾝﾌﾟに発信(&P):"), tabPLamp), "chkSendPLamp");
  v->addWidget(chkSendPLamp);

  auto* def = Named(new QGroupBox(U("標準設定"), tabPLamp), "gbxPlDefault");
  gbxPlDefault = def;
  auto* dv = new QVBoxLayout(def);
  pnlPlLamp = Named(new QWidget(def), "pnlPlLamp");
  auto* lamp = new QHBoxLayout(pnlPlLamp);
  lamp->setContentsMargins(0, 0, 0, 0);
  lamp->addWidget(new QLabel(U("動作:"), pnlPlLamp));
  pnlPLampSwitch = Named(new QWidget(pnlPlLamp), "pnlPLampSwitch");
  auto* sw = new QHBoxLayout(pnlPLampSwitch);
  sw->setContentsMargins(0, 0, 0, 0);
  BuildSwitch(pnlPLampSwitch, sw, optPlampOn, optPlampOff, optPlampOnOff);
  lamp->addWidget(pnlPLampSwitch);
  lamp->addStretch(1);
  dv->addWidget(pnlPlLamp);
  pnlAutoOff = Named(new QWidget(def), "pnlAutoOff");
  auto* ao = new QHBoxLayout(pnlAutoOff);
  ao->setContentsMargins(0, 0, 0, 0);
  BuildAutoOff(pnlAutoOff, ao, "自動的に消灯する：", chkPlampAutoOff, edtPlampAutoOffInterval, udPlampAutoOffInterval,
               lbAutoOff);
  dv->addWidget(pnlAutoOff);
  pnlRelay = Named(new QWidget(def), "pnlRelay");
  auto* rl = new QHBoxLayout(pnlRelay);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->addWidget(new QLabel(U("ﾘﾚｰ番号:"), pnlRelay));
  BuildRelays(pnlRelay, chkPlampRelayAll, pnlPlampRelay, chkRelay);
  rl->addWidget(chkPlampRelayAll);
  rl->addWidget(pnlPlampRelay, 1);
  dv->addWidget(pnlRelay);
  pnlPort = Named(new QWidget(def), "pnlPort");
  auto* pt = new QHBoxLayout(pnlPort);
  pt->setContentsMargins(0, 0, 0, 0);
  lbPortNo = Named(new QLabel(U("ﾎﾟｰﾄ名(&O):"), pnlPort), "lbPortNo");
  cbxPlampPort = Named(new QComboBox(pnlPort), "cbxPlampPort");
  lbPlampChannel = Named(new QLabel(U("ﾁｬﾝﾈﾙ番号(&S):"), pnlPort), "lbPlampChannel");
  cbxPlampChannel = Named(new QComboBox(pnlPort), "cbxPlampChannel");
  cbxPlampChannel->addItem(U("設定しない"));
  for (const char* c : {"チャンネル１", "チャンネル２", "チャンネル３", "チャンネル４", "チャンネル５", "チャンネル６",
                        "チャンネル７", "チャンネル８"})
    cbxPlampChannel->addItem(U(c));
  SetBuddy(lbPortNo, cbxPlampPort);
  SetBuddy(lbPlampChannel, cbxPlampChannel);
  btnPlampRelayCorp = Named(new QPushButton(U("ﾘﾚｰ種別"), pnlPort), "btnPlampRelayCorp");
  btnPlampRelayCorp->setAutoDefault(false);
  for (QWidget* w : {static_cast<QWidget*>(lbPortNo), static_cast<QWidget*>(cbxPlampPort),
                     static_cast<QWidget*>(lbPlampChannel), static_cast<QWidget*>(cbxPlampChannel),
                     static_cast<QWidget*>(btnPlampRelayCorp)})
    pt->addWidget(w);
  dv->addWidget(pnlPort);

  auto* remote = Named(new QGroupBox(def), "gbxPlRemote");
  gbxPlRemote = remote;
  auto* rg = new QGridLayout(remote);
  chkPlampRemote = Named(new QCheckBox(U("ﾘﾓｰﾄで使用(&N):"), remote), "chkPlampRemote");
  rg->addWidget(chkPlampRemote, 0, 0, 1, 2);
  pnlRemoteAddr = Named(new QWidget(remote), "pnlRemoteAddr");
  auto* ra = new QHBoxLayout(pnlRemoteAddr);
  ra->setContentsMargins(0, 0, 0, 0);
  edtPlampRemoteAddr = Named(new QLineEdit(pnlRemoteAddr), "edtPlampRemoteAddr");
  ra->addWidget(BuddyLabel(U("場所(&A):"), edtPlampRemoteAddr, pnlRemoteAddr));
  ra->addWidget(edtPlampRemoteAddr, 1);
  rg->addWidget(pnlRemoteAddr, 1, 0, 1, 2);
  pnlRemoteType = Named(new QWidget(remote), "pnlRemoteType");
  auto* rt = new QHBoxLayout(pnlRemoteType);
  rt->setContentsMargins(0, 0, 0, 0);
  optPlampRemoteNetwork = Named(new QRadioButton(U("ﾈｯﾄﾜｰｸ"), pnlRemoteType), "optPlampRemoteNetwork");
  optPlampRemoteLine = Named(new QRadioButton(U("電話回線"), pnlRemoteType), "optPlampRemoteLine");
  optPlampRemoteConv = Named(new QRadioButton(U("ｺﾝﾊﾞｰﾀ"), pnlRemoteType), "optPlampRemoteConv");
  for (QRadioButton* r : {optPlampRemoteNetwork, optPlampRemoteLine, optPlampRemoteConv}) rt->addWidget(r);
  rt->addStretch(1);
  rg->addWidget(pnlRemoteType, 2, 0, 1, 2);
  pnlRemotePort = Named(new QWidget(remote), "pnlRemotePort");
  auto* rp = new QGridLayout(pnlRemotePort);
  rp->setContentsMargins(0, 0, 0, 0);
  lbPlampRemotePort = Named(new QLabel(U("ﾎﾟｰﾄ番号(&T):"), pnlRemotePort), "lbPlampRemotePort");
  edtPlampRemotePort = Named(new QLineEdit(pnlRemotePort), "edtPlampRemotePort");
  lbPlRemotePass = Named(new QLabel(U("ﾊﾟｽﾜｰﾄﾞ(&Q):"), pnlRemotePort), "lbPlRemotePass");
  edtPlampRemotePass = Named(new QLineEdit(pnlRemotePort), "edtPlampRemotePass");
  edtPlampRemotePass->setEchoMode(QLineEdit::Password);
  SetBuddy(lbPlampRemotePort, edtPlampRemotePort);
  SetBuddy(lbPlRemotePass, edtPlampRemotePass);
  btnPlampConvCorp = Named(new QPushButton(U("ｺﾝﾊﾞｰﾀ種別"), pnlRemotePort), "btnPlampConvCorp");
  btnPlampConvCorp->setAutoDefault(false);
  rp->addWidget(lbPlampRemotePort, 0, 0);
  rp->addWidget(edtPlampRemotePort, 0, 1);
  rp->addWidget(lbPlRemotePass, 1, 0);
  rp->addWidget(edtPlampRemotePass, 1, 1);
  rp->addWidget(btnPlampConvCorp, 1, 2);
  rg->addWidget(pnlRemotePort, 3, 0, 1, 2);
  dv->addWidget(remote);
  v->addWidget(def);

  auto* occasions = Named(new QGroupBox(U("通知契機と通知方法設定"), tabPLamp), "gbxPlNotify");
  gbxPlNotify = occasions;
  auto* ov = new QVBoxLayout(occasions);
  PagePLamp = Named(new QTabWidget(occasions), "PagePLamp");
  ov->addWidget(PagePLamp);
  diskgrped::BuildOccasionTabs(PagePLamp, "tabPLampLev", "PlLev", U("通知方法を個別に設定"), tabPLampLev, cbxPlLev,
                               optPlLevDef, optPlLevEach, btnPlLev);
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(cbxPlLev[i]), static_cast<QAbstractButton*>(optPlLevDef[i]),
                               static_cast<QAbstractButton*>(optPlLevEach[i])})
      connect(b, &QAbstractButton::clicked, this, [this] { UpdatePLampLevelControls(); });
    connect(btnPlLev[i], &QPushButton::clicked, this, [this, i] { OnPlampEachSet(i); });
  }
  v->addWidget(occasions, 1);

  connect(chkSendPLamp, &QCheckBox::clicked, this, [this] { chkSendPLampClick(); });
  for (QRadioButton* r : {optPlampOn, optPlampOff, optPlampOnOff})
    connect(r, &QRadioButton::clicked, this, [this] { OnSwitchType(); });
  connect(chkPlampRelayAll, &QCheckBox::clicked, this, [this] { chkPlampRelayAllClick(); });
  connect(btnPlampRelayCorp, &QPushButton::clicked, this, [this] { btnPlampRelayCorpClick(); });
  connect(btnPlampConvCorp, &QPushButton::clicked, this, [this] { btnPlampConvCorpClick(); });
  connect(chkPlampRemote, &QCheckBox::clicked, this, [this] { chkPlampRemoteClick(); });
  for (QRadioButton* r : {optPlampRemoteNetwork, optPlampRemoteLine, optPlampRemoteConv})
    connect(r, &QRadioButton::clicked, this, [this] { OnPlampRemoteType(); });
}

void TfmDskMonGrp::LoadPLampPage() {
  const TKorvDiskcapmonGrp& g = *group_;
  diskgrped::ShowRelayList(g.RelayNo, chkPlampRelayAll, chkRelay);
  cbxPlampPort->clear();
  cbxPlampPort->addItem(U("標準のポート"));
  for (int i = 1; i <= 16; ++i) cbxPlampPort->addItem("COM" + QString::number(i));
  ShowSwitch(g.PLampOn, optPlampOn, optPlampOff, optPlampOnOff);
  chkPlampAutoOff->setChecked(g.PLampAutoOff);
  ShowInterval(edtPlampAutoOffInterval, udPlampAutoOffInterval, g.PLampInterval);
  cbxPlampPort->setCurrentIndex(g.PLampComNo >= 0 && g.PLampComNo < cbxPlampPort->count() ? g.PLampComNo : -1);
  cbxPlampChannel->setCurrentIndex(g.PLampChannelNo >= 0 && g.PLampChannelNo < cbxPlampChannel->count()
                                       ? g.PLampChannelNo
                                       : -1);
  chkPlampRemote->setChecked(g.PLampRemote);
  edtPlampRemoteAddr->setText(Q(g.PLampAddr));
  edtPlampRemotePort->setText(Q(g.PLampPortNo));
  for (QRadioButton* r : {optPlampRemoteNetwork, optPlampRemoteLine, optPlampRemoteConv}) {
    r->setAutoExclusive(false);
    r->setChecked(false);
    r->setAutoExclusive(true);
  }
  if (g.PLampType == 0) optPlampRemoteNetwork->setChecked(true);
  else if (g.PLampType == 1) optPlampRemoteLine->setChecked(true);
  else if (g.PLampType == 2) optPlampRemoteConv->setChecked(true);
  // An empty password is stored empty; TKorvCrypt raises when the cipher
  // cannot be bound, which the caller shows.
  edtPlampRemotePass->setText(g.PLampPass.empty() ? QString() : Q(TKorvCrypt().Decode(g.PLampPass)));
  chkSendPLamp->setChecked(g.UsePLamp);
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    const TKorvDiskNotifyInfo& b = g.Levels.Item(i);
    cbxPlLev[i]->setChecked(b.NotifyPLamp);
    (b.UsePLampBase ? optPlLevDef[i] : optPlLevEach[i])->setChecked(true);
  }
  chkSendPLampClick();
  UpdateConvCorpButton();
  edtPlampAutoOffInterval->setToolTip(U("設定可能な値：%1 ～%2").arg(kAutoOffMin).arg(kAutoOffMax));
  PagePLamp->setCurrentWidget(tabPLampLev[0]);
}

void TfmDskMonGrp::UpdateConvCorpButton() { btnPlampConvCorp->setVisible(ReadConverterCorp() != 3); }

void TfmDskMonGrp::chkSendPLampClick() {
  const bool on = chkSendPLamp->isChecked();
  for (QWidget* w : {gbxPlDefault, pnlPlLamp, pnlPLampSwitch, pnlAutoOff, pnlRelay, pnlPlampRelay, pnlPort,
                     gbxPlRemote, pnlRemoteAddr, pnlRemoteType, pnlRemotePort, gbxPlNotify})
    SetControlsEnabled(w, on);
  UpdatePLampLevelControls();
  if (on) {
    chkPlampRemoteClick();
    chkPlampRelayAllClick();
    OnSwitchType();
  }
}

void TfmDskMonGrp::UpdatePLampLevelControls() {
  const bool on = chkSendPLamp->isChecked();
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    cbxPlLev[i]->setEnabled(on);
    const bool occasion = on && cbxPlLev[i]->isChecked();
    optPlLevDef[i]->setEnabled(occasion);
    optPlLevEach[i]->setEnabled(occasion);
    btnPlLev[i]->setEnabled(occasion && optPlLevEach[i]->isChecked());
  }
}

void TfmDskMonGrp::OnSwitchType() {
  SetAutoOffEnabled(optPlampOn->isChecked(),
                    {chkPlampAutoOff, edtPlampAutoOffInterval, udPlampAutoOffInterval, lbAutoOff});
}

void TfmDskMonGrp::chkPlampRelayAllClick() { SetControlsEnabled(pnlPlampRelay, !chkPlampRelayAll->isChecked()); }

void TfmDskMonGrp::chkPlampRemoteClick() {
  const bool remote = chkPlampRemote->isChecked();
  for (QWidget* w : {pnlRemoteAddr, pnlRemoteType, pnlRemotePort}) SetControlsEnabled(w, remote);
  if (remote) {
    OnPlampRemoteType();
    return;
  }
  for (QWidget* w : {static_cast<QWidget*>(lbPortNo), static_cast<QWidget*>(cbxPlampPort),
                     static_cast<QWidget*>(lbPlampChannel), static_cast<QWidget*>(cbxPlampChannel),
                     static_cast<QWidget*>(btnPlampRelayCorp)})
    w->setEnabled(true);
}

void TfmDskMonGrp::OnPlampRemoteType() {
  const int kind = ReadConverterCorp();
  auto set = [](std::initializer_list<QWidget*> controls, bool on) {
    for (QWidget* w : controls) w->setEnabled(on);
  };
  if (optPlampRemoteNetwork->isChecked() || optPlampRemoteLine->isChecked()) {
    set({lbPlRemotePass, edtPlampRemotePass, lbPortNo, cbxPlampPort, lbPlampChannel, cbxPlampChannel,
         btnPlampRelayCorp},
        true);
    btnPlampConvCorp->setEnabled(false);
    set({lbPlampRemotePort, edtPlampRemotePort}, optPlampRemoteNetwork->isChecked());
  } else if (optPlampRemoteConv->isChecked()) {
    const bool isa = kind == 3;
    btnPlampConvCorp->setEnabled(!isa);
    set({lbPlRemotePass, edtPlampRemotePass}, isa);
    if (!isa) edtPlampRemotePass->clear();
    set({lbPlampRemotePort, edtPlampRemotePort}, !isa);
    set({lbPlampChannel, cbxPlampChannel, btnPlampRelayCorp}, !isa && group_->PLampConverterCorp == 1);
    set({lbPortNo, cbxPlampPort}, !chkPlampRemote->isChecked());
  }
}

void TfmDskMonGrp::btnPlampRelayCorpClick() {
  TfmRelayCorpDlg dlg(this);
  dlg.Kind = group_->PLampRelayCorp;
  if (dlg.exec() == QDialog::Accepted) group_->PLampRelayCorp = dlg.Kind;
}

void TfmDskMonGrp::btnPlampConvCorpClick() {
  TfmConvCorp dlg(this);
  dlg.Kind = group_->PLampConverterCorp;
  if (dlg.exec() != QDialog::Accepted) return;
  group_->PLampConverterCorp = dlg.Kind;
  OnPlampRemoteType();
}

bool TfmDskMonGrp::CheckPLampPage() {
  if (!chkSendPLamp->isChecked()) return true;
  bool any = false;
  for (QCheckBox* c : cbxPlLev) any = any || c->isChecked();
  if (!any) {
    PagePLamp->setCurrentWidget(tabPLampLev[0]);
    return Refuse(cbxPlLev[0], U("パトランプに発信する%1").arg(U("通知契機を選択して下さい")));
  }
  QString occasions;
  for (int walk = 0; walk < TKorvDiskNotifyInfoList::kCount; ++walk) {
    const int i = diskgrped::WalkToBlock(walk);
    if (cbxPlLev[i]->isChecked() && optPlLevDef[i]->isChecked())
      occasions += Q(group_->Levels.Item(i).Caption()) + "\n";
  }
  if (chkPlampRemote->isChecked() && TrimBlanks(S(edtPlampRemoteAddr->text())).empty())
    return Refuse(edtPlampRemoteAddr, U("場所を指定して下さい"));
  if (!occasions.isEmpty()) {
    auto framed = [&occasions](const char* text) {
      return U("標準設定の%1\n\n[通知契機]\n%2").arg(U(text), occasions);
    };
    if (!diskgrped::AnyRelayTicked(chkPlampRelayAll, chkRelay)) return Refuse(chkPlampRelayAll, framed(kRelayText));
    if (IntervalRefused(edtPlampAutoOffInterval)) return Refuse(edtPlampAutoOffInterval, framed(kAutoOffText));
  }
  for (int walk = 0; walk < TKorvDiskNotifyInfoList::kCount; ++walk) {
    const int i = diskgrped::WalkToBlock(walk);
    const TKorvDiskNotifyInfo& b = group_->Levels.Item(i);
    if (cbxPlLev[i]->isChecked() && optPlLevEach[i]->isChecked() && TrimBlanks(b.RelayNo).empty()) {
      PagePLamp->setCurrentWidget(tabPLampLev[b.Level]);
      return Refuse(btnPlLev[i], U("[%1] の%2").arg(Q(b.Caption()), U(kRelayText)));
    }
  }
  return true;
}

void TfmDskMonGrp::StorePLampPage() {
  TKorvDiskcapmonGrp& g = *group_;
  // Enciphered first: a cipher that cannot be bound changes nothing.
  const QString pass = edtPlampRemotePass->text();
  const std::string enciphered = pass.isEmpty() ? std::string() : TKorvCrypt().Encode(S(pass));
  g.UsePLamp = chkSendPLamp->isChecked();
  g.PLampOn = SwitchOf(optPlampOn, optPlampOff, optPlampOnOff, g.PLampOn);
  g.PLampAutoOff = chkPlampAutoOff->isChecked();
  g.PLampInterval = udPlampAutoOffInterval->value();
  g.RelayNo = diskgrped::RelayListOf(chkPlampRelayAll, chkRelay);
  g.PLampComNo = cbxPlampPort->currentIndex();
  g.PLampChannelNo = cbxPlampChannel->currentIndex();
  g.PLampRemote = chkPlampRemote->isChecked();
  g.PLampAddr = S(edtPlampRemoteAddr->text());
  g.PLampPortNo = S(edtPlampRemotePort->text());
  if (optPlampRemoteNetwork->isChecked()) g.PLampType = 0;
  else if (optPlampRemoteLine->isChecked()) g.PLampType = 1;
  else if (optPlampRemoteConv->isChecked()) g.PLampType = 2;
  g.PLampPass = enciphered;
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) {
    g.Levels.Item(i).NotifyPLamp = cbxPlLev[i]->isChecked();
    g.Levels.Item(i).UsePLampBase = optPlLevDef[i]->isChecked();
  }
}

void TfmDskMonGrp::OnPlampEachSet(int occasion) {
  TfmLevRly dlg(this, &group_->Levels.Item(occasion));
  dlg.exec();
}

TfmLevRly::TfmLevRly(QWidget* owner, TKorvDiskNotifyInfo* level) : TKorvOkDialog(owner), level_(level) {
  setObjectName("fmLevRly");
  setWindowTitle(U("個別設定 - ﾊﾟﾄﾗﾝﾌﾟ"));
  auto* v = new QVBoxLayout(this);
  lbLevName = Named(new QLabel(this), "lbLevName");
  v->addWidget(lbLevName);
  auto* action = Named(new QGroupBox(U("動作"), this), "gbxAction");
  auto* av = new QVBoxLayout(action);
  auto* sw = new QHBoxLayout;
  BuildSwitch(action, sw, optPlampOn, optPlampOff, optPlampOnOff);
  sw->addStretch(1);
  av->addLayout(sw);
  auto* ao = new QHBoxLayout;
  BuildAutoOff(action, ao, "自動的に消灯する:", chkPlampAutoOff, edtPlampAutoOffInterval, udPlampAutoOffInterval,
               lbAutoOff);
  av->addLayout(ao);
  v->addWidget(action);
  auto* relay = Named(new QGroupBox(U("ﾘﾚｰ番号"), this), "gbxRelay");
  auto* rv = new QVBoxLayout(relay);
  BuildRelays(relay, chkPlampRelayAll, pnlPlampRelay, chkRelay);
  rv->addWidget(chkPlampRelayAll);
  rv->addWidget(pnlPlampRelay);
  v->addWidget(relay);
  AddOkCancel(this);
  for (QRadioButton* r : {optPlampOn, optPlampOff, optPlampOnOff})
    connect(r, &QRadioButton::clicked, this, [this] { OnSwitchType(); });
  connect(chkPlampRelayAll, &QCheckBox::clicked, this, [this] { chkPlampRelayAllClick(); });
  FormShow();
}

void TfmLevRly::FormShow() {
  diskgrped::ShowRelayList(level_->RelayNo, chkPlampRelayAll, chkRelay);
  ShowSwitch(level_->PLampOn, optPlampOn, optPlampOff, optPlampOnOff);
  chkPlampAutoOff->setChecked(level_->PLampAutoOff);
  ShowInterval(edtPlampAutoOffInterval, udPlampAutoOffInterval, level_->PLampInterval);
  OnSwitchType();
  chkPlampRelayAllClick();
  lbLevName->setText(Q(level_->Caption()));
}

void TfmLevRly::OnSwitchType() {
  SetAutoOffEnabled(optPlampOn->isChecked(),
                    {chkPlampAutoOff, edtPlampAutoOffInterval, udPlampAutoOffInterval, lbAutoOff});
}

void TfmLevRly::chkPlampRelayAllClick() { SetControlsEnabled(pnlPlampRelay, !chkPlampRelayAll->isChecked()); }

bool TfmLevRly::CheckInput() {
  if (!diskgrped::AnyRelayTicked(chkPlampRelayAll, chkRelay)) return Refuse(chkPlampRelayAll, U(kRelayText));
  if (IntervalRefused(edtPlampAutoOffInterval)) return Refuse(edtPlampAutoOffInterval, U(kAutoOffText));
  return true;
}

void TfmLevRly::StoreInput() {
  level_->RelayNo = diskgrped::RelayListOf(chkPlampRelayAll, chkRelay);
  level_->PLampOn = SwitchOf(optPlampOn, optPlampOff, optPlampOnOff, level_->PLampOn);
  level_->PLampAutoOff = chkPlampAutoOff->isChecked();
  level_->PLampInterval = udPlampAutoOffInterval->value();
}
