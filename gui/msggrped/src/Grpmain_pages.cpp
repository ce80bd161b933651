// The notification pages of the group editor (telephone and SMS, mail and
// agent, net, patrol lamp, the hidden power page, fax, messenger and the
// command list): building, loading, checking and storing.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "grped_util.h"
#include "envdata/envutil.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/msggrped/Grpmain.h"
#include "monhelper.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;
using msggrped::U;

namespace {

// Selects the dialog class in PickFiles. Each browse button's lambda passes one of these as a
// plain int. kCmdFile has no case of its own there and is served by the default branch, so a new
// kind needs its own case or it opens the command dialog.
enum FileKind { kTelFile, kBellFile, kMailFile, kAgentFile, kBoardFile, kCmdFile };

// A maxLength of 0 leaves Qt's own limit in place. A positive one binds setText as well as typing,
// so a longer stored text is cut when LoadPages puts it in the edit.
QLineEdit* Edit(QWidget* parent, const char* name, int maxLength = 0) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  if (maxLength > 0) e->setMaxLength(maxLength);
  return e;
}
QPushButton* Dots(QWidget* parent, const char* name) {
  auto* b = new QPushButton("...", parent);
  b->setObjectName(name);
  // In a QDialog, push buttons are auto-default, and Enter in an edit could press one of them. The
  // pages' other push buttons switch this off for the same reason.
  b->setAutoDefault(false);
  b->setFixedWidth(28);
  return b;
}
// The parent matters beyond layout: Qt makes radio buttons with the same parent exclusive, so
// radios for separate choices need separate parents.
QRadioButton* Radio(QWidget* parent, const char* name, const char* text) {
  auto* r = new QRadioButton(U(text), parent);
  r->setObjectName(name);
  return r;
}
QCheckBox* Check(QWidget* parent, const char* name, const char* text) {
  auto* c = new QCheckBox(U(text), parent);
  c->setObjectName(name);
  return c;
}
QLabel* Label(QWidget* parent, const char* text) { return new QLabel(U(text), parent); }

// A notification page of the editor: its tab on pages, its column.
QVBoxLayout* NewPage(QTabWidget* pages, QWidget*& tab, const char* name, const char* caption) {
  // Created without a parent because addTab takes ownership of it. Tabs appear in the order in
  // which the Build methods call this.
  tab = new QWidget;
  tab->setObjectName(name);
  pages->addTab(tab, U(caption));
  return new QVBoxLayout(tab);
}
// A check of a page and the box it switches, put in the page's column;
// the box's layout.
template <class Layout>
Layout* CheckedBox(QVBoxLayout* page, QCheckBox*& check, const char* checkName, const char* text, QGroupBox*& box,
                   const char* boxName, int stretch = 0) {
  // Works only on a column already installed on a widget, as NewPage returns it. The check and the
  // box both become children of the tab, so disabling the box leaves the check usable to switch it
  // on again.
  QWidget* tab = page->parentWidget();
  check = Check(tab, checkName, text);
  page->addWidget(check);
  box = new QGroupBox(tab);
  box->setObjectName(boxName);
  page->addWidget(box, stretch);
  return new Layout(box);
}

// Checks one radio by a stored value; a value outside changes nothing.
void CheckByValue(int value, std::initializer_list<QRadioButton*> options) {
  int i = 0;
  for (QRadioButton* r : options) {
    if (i++ == value) {
      r->setChecked(true);
      return;
    }
  }
}
// The index of the checked option, or keep when none is.
int ValueOf(std::initializer_list<QRadioButton*> options, int keep) {
  int i = 0;
  for (QRadioButton* r : options) {
    if (r->isChecked()) return i;
    ++i;
  }
  return keep;
}

std::vector<std::string> PlusParts(const QString& text) {
  std::vector<std::string> parts;
  SplitPlusSeparatedList(S(text), parts);
  return parts;
}

// The list index is the stored port number: 0 is the standard port and 3 is COM3, 17 entries in
// all. Inserting or reordering entries would change what the stored numbers of existing groups
// mean.
QStringList ComNames() {
  QStringList l{U("標準のポート")};
  for (int i = 1; i <= 16; ++i) l << QString("COM%1").arg(i);
  return l;
}
// Nine entries whose index is the stored channel number: 0 means not used, 1 to 8 the channels. As
// in ComNames, the order must stay.
QStringList ChannelNames() {
  QStringList l{U("使用しない")};
  static const char* const kDigits[] = {"１", "２", "３", "４", "５", "６", "７", "８"};
  for (const char* d : kDigits) l << U("チャンネル") + U(d);
  return l;
}

// Stored passwords are encoded, the edits hold them in plain text. LoadPages decodes and
// StorePages encodes again. An empty text bypasses the cipher in both directions, so no password
// stays an empty field.
std::string Decode(const std::string& cipher) { return cipher.empty() ? std::string() : TKorvCrypt().Decode(cipher); }
std::string Encode(const QString& plain) { return plain.isEmpty() ? std::string() : TKorvCrypt().Encode(S(plain)); }

}  // namespace

// ---- building

void TfmGrpMain::BuildTelBell() {
  auto* v = NewPage(PageMsgMon, tabTelBell, "tabTelBell", "電話・SMS");
  auto* gt = CheckedBox<QGridLayout>(v, chkTel, "chkTel", "電話に発信(&T):", grpTel, "grpTel");
  edtTelNo = Edit(grpTel, "edtTelNo");
  edtTelMsg = Edit(grpTel, "edtTelMsg");
  btnTelMsg = Dots(grpTel, "btnTelMsg");
  gt->addWidget(Label(grpTel, "電話番号:"), 0, 0);
  gt->addWidget(edtTelNo, 0, 1, 1, 2);
  gt->addWidget(Label(grpTel, "メッセージ:"), 1, 0);
  gt->addWidget(edtTelMsg, 1, 1);
  gt->addWidget(btnTelMsg, 1, 2);
  auto* gb = CheckedBox<QGridLayout>(v, chkBell, "chkBell", "SMSに発信(&B):", grpBell, "grpBell");
  edtBellNo = Edit(grpBell, "edtBellNo");
  // The items must carry the carrier code as their data, not just as text: LoadPages looks up
  // BellCorp with findData and StorePages reads currentData back. They must be there before
  // LoadPages runs, or nothing gets selected.
  cmbBellKind = new QComboBox(grpBell);
  cmbBellKind->setObjectName("cmbBellKind");
  edtBellMsg = Edit(grpBell, "edtBellMsg");
  btnBellMsg = Dots(grpBell, "btnBellMsg");
  optBellFile = Radio(grpBell, "optBellFile", "ﾌｧｲﾙ");
  optBellCode = Radio(grpBell, "optBellCode", "SMSｺｰﾄﾞ");
  optBellChar = Radio(grpBell, "optBellChar", "文字");
  // A default for the case that the stored type matches no radio, as CheckByValue then changes
  // nothing.
  optBellFile->setChecked(true);
  gb->addWidget(Label(grpBell, "SMS番号:"), 0, 0);
  gb->addWidget(edtBellNo, 0, 1, 1, 4);
  gb->addWidget(BuddyLabel(U("SMSの種類(&C):"), cmbBellKind, grpBell), 1, 0);
  gb->addWidget(cmbBellKind, 1, 1, 1, 4);
  gb->addWidget(optBellFile, 2, 1);
  gb->addWidget(optBellCode, 2, 2);
  gb->addWidget(optBellChar, 2, 3);
  gb->addWidget(Label(grpBell, "メッセージ:"), 3, 0);
  gb->addWidget(edtBellMsg, 3, 1, 1, 3);
  gb->addWidget(btnBellMsg, 3, 4);
  v->addStretch(1);
  // clicked reports only the user's action, not setChecked. Code that sets the checks itself, such
  // as LoadPages, therefore has to call UpdateTelBell afterwards. The same holds for the checks
  // and radios of the other pages.
  connect(chkTel, &QCheckBox::clicked, this, [this] { UpdateTelBell(); });
  connect(chkBell, &QCheckBox::clicked, this, [this] { UpdateTelBell(); });
  for (QRadioButton* r : {optBellFile, optBellCode, optBellChar})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateTelBell(); });
  connect(btnTelMsg, &QPushButton::clicked, this, [this] { PickFiles(kTelFile, edtTelMsg); });
  connect(btnBellMsg, &QPushButton::clicked, this, [this] { PickFiles(kBellFile, edtBellMsg); });
}

void TfmGrpMain::BuildMailAgent() {
  auto* v = NewPage(PageMsgMon, tabMailAgent, "tabMailAgent", "ﾒｰﾙ・ｴｰｼﾞｪﾝﾄ");
  auto* gm = CheckedBox<QGridLayout>(v, chkMail, "chkMail", "ﾒｰﾙに発信(&M):", grpMail, "grpMail");
  // The limit counts the whole text, so up to three addresses joined by "+" share these 256
  // characters.
  edtMailAddr = Edit(grpMail, "edtMailAddr", 256);
  edtMailMsg = Edit(grpMail, "edtMailMsg");
  btnMailFile = Dots(grpMail, "btnMailFile");
  gm->addWidget(Label(grpMail, "宛先:"), 0, 0);
  gm->addWidget(edtMailAddr, 0, 1, 1, 2);
  gm->addWidget(Label(grpMail, "メッセージ:"), 1, 0);
  gm->addWidget(edtMailMsg, 1, 1);
  gm->addWidget(btnMailFile, 1, 2);
  auto* ga = CheckedBox<QGridLayout>(v, chkAgent, "chkAgent", "ｴｰｼﾞｪﾝﾄに発信(&C):", grpAgent, "grpAgent");
  edtNetAddr = Edit(grpAgent, "edtNetAddr");
  edtLineNo = Edit(grpAgent, "edtLineNo");
  edtPWord = Edit(grpAgent, "edtPWord");
  // Hides the characters on screen only; text() still returns the plain password, which StorePages
  // passes to Encode.
  edtPWord->setEchoMode(QLineEdit::Password);
  edtAgentMsg = Edit(grpAgent, "edtAgentMsg");
  btnAgentMsg = Dots(grpAgent, "btnAgentMsg");
  ga->addWidget(BuddyLabel(U("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ(&A):"), edtNetAddr, grpAgent), 0, 0);
  ga->addWidget(edtNetAddr, 0, 1, 1, 2);
  ga->addWidget(BuddyLabel(U("回線番号(&N):"), edtLineNo, grpAgent), 1, 0);
  ga->addWidget(edtLineNo, 1, 1, 1, 2);
  ga->addWidget(Label(grpAgent, "パスワード:"), 2, 0);
  ga->addWidget(edtPWord, 2, 1, 1, 2);
  ga->addWidget(Label(grpAgent, "メッセージ:"), 3, 0);
  ga->addWidget(edtAgentMsg, 3, 1);
  ga->addWidget(btnAgentMsg, 3, 2);
  v->addStretch(1);
  connect(chkMail, &QCheckBox::clicked, this, [this] { UpdateMailAgent(); });
  connect(chkAgent, &QCheckBox::clicked, this, [this] { UpdateMailAgent(); });
  connect(btnMailFile, &QPushButton::clicked, this, [this] { PickFiles(kMailFile, edtMailMsg); });
  connect(btnAgentMsg, &QPushButton::clicked, this, [this] { PickFiles(kAgentFile, edtAgentMsg); });
}

void TfmGrpMain::BuildNet() {
  auto* v = NewPage(PageMsgMon, tabNet, "tabNet", "連絡網");
  auto* g = CheckedBox<QGridLayout>(v, chkNet, "chkNet", "連絡網に発信:", grpNet, "grpNet");
  // Four characters are the full length of an ID. The edit limits only the length; whether the
  // content is a valid ID is decided in CheckNet.
  edtNetId = Edit(grpNet, "edtNetId", 4);
  edtNetTelMsg = Edit(grpNet, "edtNetTelMsg");
  btnNetTelFile = Dots(grpNet, "btnNetTelFile");
  edtNetBellMsg = Edit(grpNet, "edtNetBellMsg");
  btnNetBellFile = Dots(grpNet, "btnNetBellFile");
  optNetBellFile = Radio(grpNet, "optNetBellFile", "ﾌｧｲﾙ");
  optNetBellCode = Radio(grpNet, "optNetBellCode", "SMSｺｰﾄﾞ");
  optNetBellChar = Radio(grpNet, "optNetBellChar", "文字");
  edtNetMailFile = Edit(grpNet, "edtNetMailFile");
  btnNetMailFile = Dots(grpNet, "btnNetMailFile");
  edtNetAgentMsg = Edit(grpNet, "edtNetAgentMsg");
  btnNetAgentFile = Dots(grpNet, "btnNetAgentFile");
  edtBoardMsg = Edit(grpNet, "edtBoardMsg");
  // Despite its prefix this is the browse button; the edit it fills is edtBoardMsg.
  edtNetBoardFile = Dots(grpNet, "edtNetBoardFile");
  optNetBoardChar = Radio(grpNet, "optNetBoardChar", "文字");
  optNetBoardFile = Radio(grpNet, "optNetBoardFile", "ﾌｧｲﾙ");
  edtNotifyId = Edit(grpNet, "edtNotifyId", 4);
  // The two kinds are separate groups of options.
  auto* bellKinds = new QWidget(grpNet);
  auto* bk = new QHBoxLayout(bellKinds);
  bk->setContentsMargins(0, 0, 0, 0);
  for (QRadioButton* r : {optNetBellFile, optNetBellCode, optNetBellChar}) {
    // Left under grpNet, all five radios would form one exclusive group, and choosing a board kind
    // would clear the SMS kind. UpdateNet reaches these containers through parentWidget() of their
    // first radio, so the radios must stay direct children of them.
    r->setParent(bellKinds);
    bk->addWidget(r);
  }
  auto* boardKinds = new QWidget(grpNet);
  auto* bo = new QHBoxLayout(boardKinds);
  bo->setContentsMargins(0, 0, 0, 0);
  for (QRadioButton* r : {optNetBoardChar, optNetBoardFile}) {
    r->setParent(boardKinds);
    bo->addWidget(r);
  }
  g->addWidget(Label(grpNet, "連絡網ID:"), 0, 0);
  g->addWidget(edtNetId, 0, 1);
  g->addWidget(Label(grpNet, "電話メッセージ:"), 1, 0);
  g->addWidget(edtNetTelMsg, 1, 1);
  g->addWidget(btnNetTelFile, 1, 2);
  g->addWidget(Label(grpNet, "SMSメッセージ:"), 2, 0);
  g->addWidget(bellKinds, 2, 1);
  g->addWidget(edtNetBellMsg, 3, 1);
  g->addWidget(btnNetBellFile, 3, 2);
  g->addWidget(Label(grpNet, "メールファイル:"), 4, 0);
  g->addWidget(edtNetMailFile, 4, 1);
  g->addWidget(btnNetMailFile, 4, 2);
  g->addWidget(Label(grpNet, "ｴｰｼﾞｪﾝﾄﾌｧｲﾙ:"), 5, 0);
  g->addWidget(edtNetAgentMsg, 5, 1);
  g->addWidget(btnNetAgentFile, 5, 2);
  g->addWidget(Label(grpNet, "表示ボード:"), 6, 0);
  g->addWidget(boardKinds, 6, 1);
  g->addWidget(edtBoardMsg, 7, 1);
  g->addWidget(edtNetBoardFile, 7, 2);
  g->addWidget(BuddyLabel(U("通知ID(&N):"), edtNotifyId, grpNet), 8, 0);
  g->addWidget(edtNotifyId, 8, 1);
  v->addStretch(1);
  connect(chkNet, &QCheckBox::clicked, this, [this] { UpdateNet(); });
  for (QRadioButton* r : {optNetBellFile, optNetBellCode, optNetBellChar, optNetBoardChar, optNetBoardFile})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateNet(); });
  connect(btnNetTelFile, &QPushButton::clicked, this, [this] { PickFiles(kTelFile, edtNetTelMsg); });
  connect(btnNetBellFile, &QPushButton::clicked, this, [this] { PickFiles(kBellFile, edtNetBellMsg); });
  connect(btnNetMailFile, &QPushButton::clicked, this, [this] { PickFiles(kMailFile, edtNetMailFile); });
  connect(btnNetAgentFile, &QPushButton::clicked, this, [this] { PickFiles(kAgentFile, edtNetAgentMsg); });
  connect(edtNetBoardFile, &QPushButton::clicked, this, [this] { PickFiles(kBoardFile, edtBoardMsg); });
}

void TfmGrpMain::BuildPLamp() {
  auto* v = NewPage(PageMsgMon, tabPLamp, "tabPLamp", "ﾊﾟﾄﾗﾝﾌﾟ");
  auto* g = CheckedBox<QGridLayout>(v, chkPLamp, "chkPLamp", "ﾊﾟﾄﾗﾝﾌﾟに発信(&P):", grpPLamp, "grpPLamp");
  // These three share grpPLamp as parent and exclude each other. The remote radios further down
  // live in grpRemote and so form an independent choice.
  optOff = Radio(grpPLamp, "optOff", "消灯する");
  optOn = Radio(grpPLamp, "optOn", "点灯する");
  optOnOff = Radio(grpPLamp, "optOnOff", "点灯と消灯");
  chkAutoDel = Check(grpPLamp, "chkAutoDel", "自動的に消灯する：");
  udDelSec = new QSpinBox(grpPLamp);
  udDelSec->setObjectName("udDelSec");
  udDelSec->setRange(1, 300);
  // The spin box owns its inner line edit; the pointer is kept because StorePages and CheckPLamp
  // need the raw text, which may be empty while value() still returns a number. The unit is a
  // separate label: a suffix in the spin box would appear in this text and fail the digit test.
  edtDelSec = udDelSec->findChild<QLineEdit*>();
  edtDelSec->setObjectName("edtDelSec");
  lbDelSec = Label(grpPLamp, "秒 点灯後");
  grpRelay = new QGroupBox(U("リレー番号"), grpPLamp);
  grpRelay->setObjectName("grpRelay");
  auto* gr = new QGridLayout(grpRelay);
  chkRelayAll = Check(grpRelay, "chkRelayAll", "全て");
  gr->addWidget(chkRelayAll, 0, 0);
  for (int i = 0; i < 16; ++i) {
    const std::string name = "chkRelay" + std::to_string(i + 1);
    // The array counts from 0, names and captions from 1. In the grid, row 0 belongs to
    // chkRelayAll and eight relays go in each row below: i = 10 becomes chkRelay11, caption 11, in
    // row 2, column 2.
    chkRelay[static_cast<size_t>(i)] = Check(grpRelay, name.c_str(), std::to_string(i + 1).c_str());
    gr->addWidget(chkRelay[static_cast<size_t>(i)], 1 + i / 8, i % 8);
  }
  btnRelayKind = new QPushButton(U("ﾘﾚｰ種別"), grpPLamp);
  btnRelayKind->setObjectName("btnRelayKind");
  btnRelayKind->setAutoDefault(false);
  lbComPort = Label(grpPLamp, "ﾎﾟｰﾄ名(&O):");
  cmbComPort = new QComboBox(grpPLamp);
  cmbComPort->setObjectName("cmbComPort");
  SetBuddy(lbComPort, cmbComPort);
  cmbComPort->addItems(ComNames());
  cmbChannelNo = new QComboBox(grpPLamp);
  cmbChannelNo->setObjectName("cmbChannelNo");
  cmbChannelNo->addItems(ChannelNames());
  g->addWidget(optOff, 0, 0);
  g->addWidget(optOn, 0, 1);
  g->addWidget(optOnOff, 0, 2);
  g->addWidget(chkAutoDel, 1, 0);
  g->addWidget(udDelSec, 1, 1);
  g->addWidget(lbDelSec, 1, 2);
  g->addWidget(grpRelay, 2, 0, 1, 4);
  g->addWidget(btnRelayKind, 3, 0);
  g->addWidget(lbComPort, 4, 0);
  g->addWidget(cmbComPort, 4, 1);
  g->addWidget(BuddyLabel(U("ﾁｬﾝﾈﾙ番号(&S):"), cmbChannelNo, grpPLamp), 5, 0);
  g->addWidget(cmbChannelNo, 5, 1);
  // The remote check and its box are put on the page beside grpPLamp, not inside it, so switching
  // grpPLamp does not reach them and UpdatePLamp handles them on their own.
  auto* gm = CheckedBox<QGridLayout>(v, chkRemote, "chkRemote", "ﾘﾓｰﾄで使用(&N):", grpRemote, "grpRemote");
  edtPlace = Edit(grpRemote, "edtPlace");
  optPLampNet = Radio(grpRemote, "optPLampNet", "ﾈｯﾄﾜｰｸ");
  optPLampLine = Radio(grpRemote, "optPLampLine", "電話回線");
  optPLampConv = Radio(grpRemote, "optPLampConv", "ｺﾝﾊﾞｰﾀ");
  optPLampNet->setChecked(true);
  lbPLampPWord = Label(grpRemote, "パスワード:");
  edtPLampPWord = Edit(grpRemote, "edtPLampPWord");
  edtPLampPWord->setEchoMode(QLineEdit::Password);
  gm->addWidget(BuddyLabel(U("場所(&A):"), edtPlace, grpRemote), 0, 0);
  gm->addWidget(edtPlace, 0, 1, 1, 3);
  gm->addWidget(optPLampNet, 1, 1);
  gm->addWidget(optPLampLine, 1, 2);
  gm->addWidget(optPLampConv, 1, 3);
  gm->addWidget(lbPLampPWord, 2, 0);
  gm->addWidget(edtPLampPWord, 2, 1, 1, 3);
  v->addStretch(1);
  // Just the buttons that UpdatePLamp reads, or whose click can change one it reads, are
  // connected. chkAutoDel and the single relay checks are left out because no other control's
  // state depends on them.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{chkPLamp, optOff, optOn, optOnOff, chkRelayAll,
                                                                    chkRemote, optPLampNet, optPLampLine, optPLampConv})
    connect(b, &QAbstractButton::clicked, this, [this] { UpdatePLamp(); });
  connect(btnRelayKind, &QPushButton::clicked, this, [this] { btnRelayKindClick(); });
}

void TfmGrpMain::BuildPwUnit() {
  // Never shown: its values pass through an edit unchanged.
  tabPwUnit = new QWidget(this);
  tabPwUnit->setObjectName("tabPwUnit");
  tabPwUnit->setVisible(false);
  auto* g = new QGridLayout(tabPwUnit);
  chkPwOff = Check(tabPwUnit, "chkPwOff", "電源制御を行う");
  optType1 = Radio(tabPwUnit, "optType1", "タイプ1");
  optType2 = Radio(tabPwUnit, "optType2", "タイプ2");
  optPwOn = Radio(tabPwUnit, "optPwOn", "電源ON");
  optPwOff = Radio(tabPwUnit, "optPwOff", "電源OFF");
  optPwWaitOff = Radio(tabPwUnit, "optPwWaitOff", "待機後OFF");
  optPwOffOn = Radio(tabPwUnit, "optPwOffOn", "OFF後ON");
  edtPwWaitTime = Edit(tabPwUnit, "edtPwWaitTime");
  cmbUnitCom = new QComboBox(tabPwUnit);
  cmbUnitCom->setObjectName("cmbUnitCom");
  cmbUnitCom->addItems(ComNames());
  cmbUnitChannel = new QComboBox(tabPwUnit);
  cmbUnitChannel->setObjectName("cmbUnitChannel");
  cmbUnitChannel->addItems(ChannelNames());
  chkPwRemote = Check(tabPwUnit, "chkPwRemote", "ﾘﾓｰﾄで使用");
  edtPwPlace = Edit(tabPwUnit, "edtPwPlace");
  optUnitNet = Radio(tabPwUnit, "optUnitNet", "ﾈｯﾄﾜｰｸ");
  optUnitLine = Radio(tabPwUnit, "optUnitLine", "電話回線");
  optUnitConv = Radio(tabPwUnit, "optUnitConv", "ｺﾝﾊﾞｰﾀ");
  edtUnitPWord = Edit(tabPwUnit, "edtUnitPWord");
  edtUnitPWord->setEchoMode(QLineEdit::Password);
  // Each kind of choice is its own group of options.
  for (auto group : {std::vector<QRadioButton*>{optType1, optType2},
                     std::vector<QRadioButton*>{optPwOn, optPwOff, optPwWaitOff, optPwOffOn},
                     std::vector<QRadioButton*>{optUnitNet, optUnitLine, optUnitConv}}) {
    auto* box = new QWidget(tabPwUnit);
    auto* h = new QHBoxLayout(box);
    for (QRadioButton* r : group) {
      // Moving the radios to a box per choice keeps Qt from treating all nine as one exclusive
      // group, where checking a type would clear the action.
      r->setParent(box);
      h->addWidget(r);
    }
    // rowCount() is read before the widget is added, so each call opens a new row at the end and
    // nothing overlaps.
    g->addWidget(box, g->rowCount(), 0, 1, 2);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{chkPwOff, edtPwWaitTime, cmbUnitCom, cmbUnitChannel, chkPwRemote,
                                                    edtPwPlace, edtUnitPWord})
    g->addWidget(w, g->rowCount(), 0, 1, 2);
}

void TfmGrpMain::BuildOther() {
  auto* v = NewPage(PageMsgMon, tabOther, "tabOther", "その他");
  auto* gf = CheckedBox<QHBoxLayout>(v, chkFax, "chkFax", "FAXに送信する(&F):", grpFax, "grpFax");
  edtFaxNo = Edit(grpFax, "edtFaxNo");
  gf->addWidget(Label(grpFax, "FAX番号:"));
  gf->addWidget(edtFaxNo, 1);
  auto* gs = CheckedBox<QHBoxLayout>(v, chkMsgSend, "chkMsgSend", "Messengerｻｰﾋﾞｽで通知を行う(&M):", grpMsgSend, "grpMsgSend");
  edtMsgSend = Edit(grpMsgSend, "edtMsgSend", 256);
  gs->addWidget(Label(grpMsgSend, "送信先:"));
  gs->addWidget(edtMsgSend, 1);
  // The stretch of 1 gives the command box the spare height of the page; the fax and messenger
  // boxes keep their natural size.
  auto* gc = CheckedBox<QGridLayout>(v, chkCmd, "chkCmd", "ｺﾏﾝﾄﾞを実行する(&E):", grpCmd, "grpCmd", 1);
  edtCmdName = Edit(grpCmd, "edtCmdName");
  btnCmdName = Dots(grpCmd, "btnCmdName");
  edtCmdParam = Edit(grpCmd, "edtCmdParam");
  btnAddCmd = new QPushButton(U("登録"), grpCmd);
  btnAddCmd->setObjectName("btnAddCmd");
  btnAddCmd->setAutoDefault(false);
  lvCmdList = new QTreeWidget(grpCmd);
  lvCmdList->setObjectName("lvCmdList");
  lvCmdList->setRootIsDecorated(false);
  // Several rows can be selected for deletion. Moving works on a single row, which
  // UpdateCmdListButtons and the move handlers check for.
  lvCmdList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvCmdList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvCmdList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Column 0 is the command and column 1 its parameters. Adding, editing, loading and storing
  // address the columns by these numbers.
  lvCmdList->setHeaderLabels({U("実行ｺﾏﾝﾄﾞ"), U("ﾊﾟﾗﾒﾀ")});
  // A tree view's header does not report clicks by default, and SortCmdList depends on
  // sectionClicked. Qt's own sorting stays off: it would keep rearranging the rows, while here the
  // user may also order them by hand.
  lvCmdList->header()->setSectionsClickable(true);
  btnDelCmd = new QPushButton(U("削除"), grpCmd);
  btnDelCmd->setObjectName("btnDelCmd");
  btnDelCmd->setAutoDefault(false);
  btnCmdUp = new QPushButton(U("↑"), grpCmd);
  btnCmdUp->setObjectName("btnCmdUp");
  btnCmdUp->setAutoDefault(false);
  btnCmdDown = new QPushButton(U("↓"), grpCmd);
  btnCmdDown->setObjectName("btnCmdDown");
  btnCmdDown->setAutoDefault(false);
  lbExeMethod = Label(grpCmd, "実行方法:");
  optExeParallel = Radio(grpCmd, "optExeParallel", "ﾊﾟﾗﾚﾙ");
  optExeSerial = Radio(grpCmd, "optExeSerial", "ｼﾘｱﾙ");
  gc->addWidget(Label(grpCmd, "コマンド:"), 0, 0);
  gc->addWidget(edtCmdName, 0, 1, 1, 2);
  gc->addWidget(btnCmdName, 0, 3);
  gc->addWidget(Label(grpCmd, "パラメタ:"), 1, 0);
  gc->addWidget(edtCmdParam, 1, 1, 1, 2);
  gc->addWidget(btnAddCmd, 1, 3);
  // The list covers rows 2 to 5 and columns 0 to 2, leaving column 3 for the three buttons beside
  // it. This is why the execution method starts in row 6.
  gc->addWidget(lvCmdList, 2, 0, 4, 3);
  gc->addWidget(btnDelCmd, 2, 3);
  gc->addWidget(btnCmdUp, 3, 3);
  gc->addWidget(btnCmdDown, 4, 3);
  gc->addWidget(lbExeMethod, 6, 0);
  gc->addWidget(optExeParallel, 6, 1);
  gc->addWidget(optExeSerial, 6, 2);
  connect(chkFax, &QCheckBox::clicked, this, [this] { UpdateOther(); });
  connect(chkMsgSend, &QCheckBox::clicked, this, [this] { UpdateOther(); });
  connect(chkCmd, &QCheckBox::clicked, this, [this] { UpdateOther(); });
  // textChanged also fires for setText and clear, so btnAddCmd follows the name both when a
  // double-click fills the edit and when adding empties it.
  connect(edtCmdName, &QLineEdit::textChanged, this, [this] { UpdateOther(); });
  connect(btnCmdName, &QPushButton::clicked, this, [this] { PickFiles(kCmdFile, edtCmdName); });
  connect(btnAddCmd, &QPushButton::clicked, this, [this] { btnAddCmdClick(); });
  connect(lvCmdList, &QTreeWidget::itemDoubleClicked, this, [this] { lvCmdListDblClick(); });
  // The move and delete buttons depend on the selection, so each change of it has to recompute
  // them.
  connect(lvCmdList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateOther(); });
  connect(btnDelCmd, &QPushButton::clicked, this, [this] { btnDelCmdClick(); });
  connect(btnCmdUp, &QPushButton::clicked, this, [this] { btnCmdUpClick(); });
  connect(btnCmdDown, &QPushButton::clicked, this, [this] { btnCmdDownClick(); });
  connect(optExeParallel, &QRadioButton::clicked, this, [this] { UpdateOther(); });
  connect(optExeSerial, &QRadioButton::clicked, this, [this] { UpdateOther(); });
  connect(lvCmdList->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortCmdList(c); });
}

// Shows the file dialog for the kind and, if it is accepted, replaces the whole text of target
// with the chosen files joined by "+". Earlier text is not kept or extended; on cancel it stays
// untouched. The number of files is not tested here; for message files the Check methods do that
// through FilesWithinLimit.
void TfmGrpMain::PickFiles(int kind, QLineEdit* target) {
  std::unique_ptr<TKorvOpenDlg> dlg;
  switch (kind) {
    case kTelFile: dlg = std::make_unique<TKorvTelFileDlg>(this); break;
    case kBellFile: dlg = std::make_unique<TKorvBellFileDlg>(this); break;
    case kMailFile: dlg = std::make_unique<TKorvMailFileDlg>(this); break;
    case kAgentFile: dlg = std::make_unique<TKorvVUvavuFileDlg>(this); break;
    case kBoardFile: dlg = std::make_unique<TKorvBoardMsgFileDlg>(this); break;
    default: dlg = std::make_unique<TKorvCmdFileDlg>(this); break;
  }
  if (dlg->Execute()) target->setText(Q(JoinWithPlus(dlg->Files())));
}

// No widget on the page holds the relay kind, so an accepted choice goes straight into group_.
// LoadPages and StorePages do not handle this field, unlike the rest of the lamp settings.
void TfmGrpMain::btnRelayKindClick() {
  TfmRelayCorpDlg dlg(this);
  dlg.Kind = group_->PLampRelayCorp;
  if (dlg.exec() == QDialog::Accepted) group_->PLampRelayCorp = dlg.Kind;
}

// ---- enabling

void TfmGrpMain::UpdateTelBell() {
  SetControlsEnabled(grpTel, chkTel->isChecked());
  SetControlsEnabled(grpBell, chkBell->isChecked());
  // The narrowing must follow the general switch of grpBell, which would overwrite it. It is
  // skipped while the box is off, because setting a control enabled here would light it up inside
  // a part that is not in use.
  if (chkBell->isChecked()) {
    edtBellMsg->setEnabled(optBellFile->isChecked() || optBellCode->isChecked() || optBellChar->isChecked());
    // Browsing makes sense only when the message is a file; a code or free text is typed in.
    btnBellMsg->setEnabled(optBellFile->isChecked());
  }
}

void TfmGrpMain::UpdateMailAgent() {
  SetControlsEnabled(grpMail, chkMail->isChecked());
  SetControlsEnabled(grpAgent, chkAgent->isChecked());
}

void TfmGrpMain::UpdateNet() {
  const bool on = chkNet->isChecked();
  SetControlsEnabled(grpNet, on);
  // The radios sit in containers of their own within grpNet, so these are switched separately.
  SetControlsEnabled(optNetBellFile->parentWidget(), on);
  SetControlsEnabled(optNetBoardChar->parentWidget(), on);
  // The lines below set controls by the kind of message alone, so they may run only while the page
  // is on.
  if (!on) return;
  edtNetBellMsg->setEnabled(optNetBellFile->isChecked() || optNetBellCode->isChecked() || optNetBellChar->isChecked());
  btnNetBellFile->setEnabled(optNetBellFile->isChecked());
  edtBoardMsg->setEnabled(optNetBoardChar->isChecked() || optNetBoardFile->isChecked());
  edtNetBoardFile->setEnabled(optNetBoardFile->isChecked());
}

// Works from coarse to fine: first the boxes as a whole, then the controls that depend on the lamp
// action, on the relay choice and on the remote setting. The later steps override the earlier
// ones, so the order must stay.
void TfmGrpMain::UpdatePLamp() {
  const bool on = chkPLamp->isChecked();
  SetControlsEnabled(grpPLamp, on);
  chkRemote->setEnabled(on);
  SetControlsEnabled(grpRemote, on);
  // Switching off automatically applies to the plain "on" action; with optOff or optOnOff the time
  // and its check are disabled.
  const bool lit = on && optOn->isChecked();
  chkAutoDel->setEnabled(lit);
  udDelSec->setEnabled(lit);
  lbDelSec->setEnabled(lit);
  SetControlsEnabled(grpRelay, on);
  // With "all" ticked the single relays are disabled but keep their ticks, so unticking it brings
  // the earlier selection back into use. This must come after grpRelay is switched as a whole.
  for (QCheckBox* b : chkRelay) b->setEnabled(on && !chkRelayAll->isChecked());
  // chkRemote is disabled along with the lamp, so this test keeps the port from being enabled
  // again on a page that is off.
  if (chkRemote->isEnabled()) {
    if (chkRemote->isChecked()) {
      SetControlsEnabled(grpRemote, true);
      // A remote converter uses neither the port nor the password, so both are disabled. The
      // network and telephone line choices leave them enabled.
      const bool conv = optPLampConv->isChecked();
      cmbComPort->setEnabled(!conv);
      lbComPort->setEnabled(!conv);
      edtPLampPWord->setEnabled(!conv);
      lbPLampPWord->setEnabled(!conv);
    } else {
      // Without remote use the port applies whatever remote radio is checked, so the effect of an
      // earlier converter choice is undone here.
      cmbComPort->setEnabled(true);
      lbComPort->setEnabled(true);
      SetControlsEnabled(grpRemote, false);
    }
  }
}

void TfmGrpMain::UpdateOther() {
  SetControlsEnabled(grpFax, chkFax->isChecked());
  SetControlsEnabled(grpMsgSend, chkMsgSend->isChecked());
  SetControlsEnabled(grpCmd, chkCmd->isChecked());
  // Follows the general switch of grpCmd, which would otherwise enable the button even with a
  // blank name.
  btnAddCmd->setEnabled(chkCmd->isChecked() && !TrimBlanks(edtCmdName->text()).isEmpty());
  // Called only while commands are on: the method looks at rows and selection alone and would
  // enable, say, btnDelCmd for a selected row in a disabled box.
  if (chkCmd->isChecked()) UpdateCmdListButtons();
}

// The execution method matters from two commands on, and order only when they run serially, so
// moving needs serial execution, at least two rows and exactly one selected. With three rows and
// the first selected, at is 0: up is off, and down is on because 0 < 2.
void TfmGrpMain::UpdateCmdListButtons() {
  const int rows = lvCmdList->topLevelItemCount();
  const bool several = rows >= 2;
  lbExeMethod->setEnabled(several);
  optExeParallel->setEnabled(several);
  optExeSerial->setEnabled(several);
  const QList<QTreeWidgetItem*> sel = lvCmdList->selectedItems();
  // optExeSerial->isEnabled() gives the right answer only because it was set a few lines above;
  // keep this after those calls.
  const bool movable = optExeSerial->isChecked() && optExeSerial->isEnabled() && sel.size() == 1 && rows > 1;
  // With no row or several selected this is -1. The comparison for btnCmdDown would then hold, but
  // movable is already false.
  const int at = sel.size() == 1 ? lvCmdList->indexOfTopLevelItem(sel.front()) : -1;
  btnCmdUp->setEnabled(movable && at > 0);
  btnCmdDown->setEnabled(movable && at < rows - 1);
  btnDelCmd->setEnabled(!sel.isEmpty());
}

// ---- commands

void TfmGrpMain::btnAddCmdClick() {
  QTreeWidgetItem* selected = lvCmdList->currentItem();
  if (cmdEditing_ && cmdEditRow_ && selected == cmdEditRow_) {
    cmdEditRow_->setText(0, edtCmdName->text());
    cmdEditRow_->setText(1, edtCmdParam->text());
  } else {
    // Passing the list as parent appends the item at the end and gives the list ownership of it.
    new QTreeWidgetItem(lvCmdList, {edtCmdName->text(), edtCmdParam->text()});
  }
  edtCmdName->clear();
  edtCmdParam->clear();
  // The edit ends with either outcome, so the next press appends unless a row is double-clicked
  // again.
  cmdEditing_ = false;
  cmdEditRow_ = nullptr;
  UpdateOther();
}

// Copies the current row to the edits and remembers it for btnAddCmdClick; the row itself does not
// change until then. cmdEditRow_ is a plain pointer to an item the list owns, so code that deletes
// rows must reset it. Moving and sorting reuse the same items and leave it valid.
void TfmGrpMain::lvCmdListDblClick() {
  QTreeWidgetItem* row = lvCmdList->currentItem();
  if (!row) return;
  edtCmdName->setText(row->text(0));
  edtCmdParam->setText(row->text(1));
  cmdEditing_ = true;
  cmdEditRow_ = row;
}

void TfmGrpMain::btnDelCmdClick() {
  const auto n = lvCmdList->selectedItems().size();
  if (n == 0) return;
  if (!ShowConfirmMessage(U("選択された%1個の項目を削除してよいですか？").arg(n), false)) return;
  // Runs from the end because deleting a row shifts those behind it. Going forward, removing row 1
  // would move row 2 into its place and the loop would step over it.
  for (int i = lvCmdList->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = lvCmdList->topLevelItem(i);
    if (!row->isSelected()) continue;
    // Ends the pending edit before its row is destroyed; otherwise btnAddCmdClick could compare
    // with, and write to, a deleted item. The text stays in the edits and can be added as a new
    // row.
    if (row == cmdEditRow_) {
      cmdEditRow_ = nullptr;
      cmdEditing_ = false;
    }
    // Deleting an item also takes it out of the tree, so no separate removal is needed.
    delete row;
  }
  UpdateOther();
}

// Swaps the selected row with the one above. The guards repeat the conditions of
// UpdateCmdListButtons for selection and position, so the method does nothing when called without
// one selected row or on the first one.
void TfmGrpMain::btnCmdUpClick() {
  const QList<QTreeWidgetItem*> sel = lvCmdList->selectedItems();
  if (sel.size() != 1) return;
  const int i = lvCmdList->indexOfTopLevelItem(sel.front());
  if (i <= 0) return;
  // Taking a row out does not delete it: until it is inserted again nothing else owns it, so no
  // return may come between the two calls.
  QTreeWidgetItem* row = lvCmdList->takeTopLevelItem(i);
  lvCmdList->insertTopLevelItem(i - 1, row);
  // Taking the row out loses its selection and can make a neighbour current. Selecting the moved
  // row again lets the user press the button repeatedly, and UpdateOther then computes the buttons
  // for its new place.
  lvCmdList->clearSelection();
  lvCmdList->setCurrentItem(row);
  row->setSelected(true);
  UpdateOther();
}

void TfmGrpMain::btnCmdDownClick() {
  const QList<QTreeWidgetItem*> sel = lvCmdList->selectedItems();
  if (sel.size() != 1) return;
  const int i = lvCmdList->indexOfTopLevelItem(sel.front());
  if (i < 0 || i >= lvCmdList->topLevelItemCount() - 1) return;
  QTreeWidgetItem* row = lvCmdList->takeTopLevelItem(i);
  // The index i + 1 refers to the list without the row. With three rows and i = 1, two remain
  // after the take, and inserting at 2 puts the row at the end.
  lvCmdList->insertTopLevelItem(i + 1, row);
  lvCmdList->clearSelection();
  lvCmdList->setCurrentItem(row);
  row->setSelected(true);
  UpdateOther();
}

// A click on the same header reverses the direction, and another column starts ascending. The rows
// are rearranged once and not kept sorted: commands added later go to the end. The new order is a
// real change to the group, since StorePages saves the commands in row order.
void TfmGrpMain::SortCmdList(int column) {
  TKorvWaitCursor wait;
  if (column == cmdSortColumn_) {
    cmdSortAscending_ = !cmdSortAscending_;
  } else {
    cmdSortColumn_ = column;
    cmdSortAscending_ = true;
  }
  // The items are taken out and put back, not recreated, so a pending edit's cmdEditRow_ still
  // points to its row. Taking always from the front keeps their present order for the stable sort.
  QList<QTreeWidgetItem*> rows;
  while (lvCmdList->topLevelItemCount() > 0) rows.push_back(lvCmdList->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(column), b->text(column));
    // Both directions compare strictly, as std::stable_sort requires; using <= or >= would break
    // its ordering rule. Rows with equal text keep their previous order, also when descending.
    return cmdSortAscending_ ? c < 0 : c > 0;
  });
  lvCmdList->addTopLevelItems(rows);
  UpdateOther();
}

// ---- load and store

void TfmGrpMain::LoadPages() {
  TKorvMsgMonGrp& g = *group_;
  chkTel->setChecked(g.UseTel);
  edtTelNo->setText(Q(g.TelNo));
  edtTelMsg->setText(Q(g.TelMessage));
  chkBell->setChecked(g.UseBell);
  edtBellNo->setText(Q(g.BellNo));
  // A code that is not in the list gives -1 and so no selection; StorePages then leaves BellCorp
  // alone.
  cmbBellKind->setCurrentIndex(cmbBellKind->findData(Q(g.BellCorp)));
  edtBellMsg->setText(Q(g.BellMessage));
  CheckByValue(g.BellMsgType, {optBellFile, optBellCode, optBellChar});
  UpdateTelBell();

  chkMail->setChecked(g.UseMail);
  edtMailAddr->setText(Q(g.MailAddr));
  edtMailMsg->setText(Q(g.MailFile));
  chkAgent->setChecked(g.UseCatcher);
  edtNetAddr->setText(Q(g.CatcherAddress));
  edtLineNo->setText(Q(g.CatcherNo));
  edtPWord->setText(Q(Decode(g.CatcherPassword)));
  edtAgentMsg->setText(Q(g.CatcherFile));
  UpdateMailAgent();

  chkNet->setChecked(g.UseNet);
  edtNetId->setText(Q(g.NetID));
  edtNetTelMsg->setText(Q(g.NetTelMsg));
  edtNetBellMsg->setText(Q(g.NetBellMsg));
  CheckByValue(g.NetBellMsgType, {optNetBellFile, optNetBellCode, optNetBellChar});
  edtNetMailFile->setText(Q(g.NetMailFile));
  edtNetAgentMsg->setText(Q(g.NetCatchFile));
  edtBoardMsg->setText(Q(g.NetBoardMsg));
  CheckByValue(g.NetBoardMsgType, {optNetBoardChar, optNetBoardFile});
  edtNotifyId->setText(Q(g.NetNotifyID));
  UpdateNet();

  chkPLamp->setChecked(g.UsePLamp);
  CheckByValue(g.PLampOn, {optOff, optOn, optOnOff});
  chkAutoDel->setChecked(g.PLampAutoOff);
  // The cast keeps the low 16 bits as a signed number, and the spin box then forces it into its
  // range of 1 to 300: 0 shows as 1, 500 as 300.
  udDelSec->setValue(static_cast<int16_t>(g.PLampInterval));
  // The loop below only sets ticks, so those of an earlier load have to be cleared first.
  chkRelayAll->setChecked(false);
  for (QCheckBox* b : chkRelay) b->setChecked(false);
  // A part that is no number ends the list there; the other pages still load.
  for (const std::string& part : KorvSplitCommaText(g.RelayNo)) {
    int n = 0;
    if (!KorvTryStrToInt(part, n)) break;
    if (n == 0) chkRelayAll->setChecked(true);
    if (n >= 1 && n <= 16) chkRelay[static_cast<size_t>(n - 1)]->setChecked(true);
  }
  // A number outside the list leaves the combo box at its present choice; the other combo boxes
  // indexed by a stored number are guarded alike.
  if (g.PLampComNo >= 0 && g.PLampComNo < cmbComPort->count()) cmbComPort->setCurrentIndex(g.PLampComNo);
  if (g.PLampChannelNo >= 0 && g.PLampChannelNo < cmbChannelNo->count()) cmbChannelNo->setCurrentIndex(g.PLampChannelNo);
  chkRemote->setChecked(g.PLampRemote);
  edtPlace->setText(Q(g.PLampAddr));
  CheckByValue(g.PLampType, {optPLampNet, optPLampLine, optPLampConv});
  edtPLampPWord->setText(Q(Decode(g.PLampPass)));
  UpdatePLamp();

  chkPwOff->setChecked(g.UsePwSource);
  (g.PwSourceDevice == 2 ? optType2 : optType1)->setChecked(true);
  CheckByValue(g.PwSourceAction, {optPwOn, optPwOff, optPwWaitOff, optPwOffOn});
  edtPwWaitTime->setText(QString::number(g.PwSourceInterval));
  if (g.PwSourceComNo >= 0 && g.PwSourceComNo < cmbUnitCom->count()) cmbUnitCom->setCurrentIndex(g.PwSourceComNo);
  if (g.PwSourceChannelNo >= 0 && g.PwSourceChannelNo < cmbUnitChannel->count())
    cmbUnitChannel->setCurrentIndex(g.PwSourceChannelNo);
  chkPwRemote->setChecked(g.PwSourceRemote);
  edtPwPlace->setText(Q(g.PwSourceAddr));
  CheckByValue(g.PwSourceType, {optUnitNet, optUnitLine, optUnitConv});
  edtUnitPWord->setText(Q(Decode(g.PwSourcePass)));

  chkFax->setChecked(g.UseFax);
  edtFaxNo->setText(Q(g.FaxNo));
  chkMsgSend->setChecked(g.UseMessenger);
  edtMsgSend->setText(Q(g.MessengerTo));
  chkCmd->setChecked(g.UseCommand);
  // Destroys the rows, including one being edited, which is why the edit state is reset below.
  lvCmdList->clear();
  // The rows hold copies of the texts and no link to the command objects. Changes in the list
  // therefore do not touch group_ until StorePages rebuilds Commands.
  for (const auto& c : g.Commands) new QTreeWidgetItem(lvCmdList, {Q(c->Command), Q(c->Parameters)});
  CheckByValue(g.ExeMethod, {optExeParallel, optExeSerial});
  cmdEditing_ = false;
  cmdEditRow_ = nullptr;
  UpdateOther();
}

// The reverse of LoadPages; a field handled in one needs its counterpart in the other. It refuses
// nothing, since the rules on content are in the Check methods. Texts are stored even when their
// part is switched off, so unticking a check does not lose what was entered.
void TfmGrpMain::StorePages() {
  TKorvMsgMonGrp& g = *group_;
  g.UseTel = chkTel->isChecked();
  g.TelNo = S(edtTelNo->text());
  g.TelMessage = S(edtTelMsg->text());
  g.UseBell = chkBell->isChecked();
  g.BellNo = S(edtBellNo->text());
  // Without a selection the old code stays, so a carrier unknown to the list survives opening and
  // saving the group.
  if (cmbBellKind->currentIndex() >= 0) g.BellCorp = S(cmbBellKind->currentData().toString());
  g.BellMessage = S(edtBellMsg->text());
  g.BellMsgType = ValueOf({optBellFile, optBellCode, optBellChar}, g.BellMsgType);

  g.UseMail = chkMail->isChecked();
  g.MailAddr = S(edtMailAddr->text());
  g.MailFile = S(edtMailMsg->text());
  g.UseCatcher = chkAgent->isChecked();
  g.CatcherAddress = S(edtNetAddr->text());
  g.CatcherNo = S(edtLineNo->text());
  g.CatcherPassword = Encode(edtPWord->text());
  g.CatcherFile = S(edtAgentMsg->text());

  g.UseNet = chkNet->isChecked();
  g.NetID = S(edtNetId->text());
  g.NetTelMsg = S(edtNetTelMsg->text());
  g.NetBellMsg = S(edtNetBellMsg->text());
  g.NetBellMsgType = ValueOf({optNetBellFile, optNetBellCode, optNetBellChar}, g.NetBellMsgType);
  g.NetMailFile = S(edtNetMailFile->text());
  g.NetCatchFile = S(edtNetAgentMsg->text());
  g.NetBoardMsg = S(edtBoardMsg->text());
  g.NetBoardMsgType = ValueOf({optNetBoardChar, optNetBoardFile}, g.NetBoardMsgType);
  g.NetNotifyID = S(edtNotifyId->text());

  g.UsePLamp = chkPLamp->isChecked();
  g.PLampOn = ValueOf({optOff, optOn, optOnOff}, g.PLampOn);
  g.PLampAutoOff = chkAutoDel->isChecked();
  // Looks at the text, not just the value: if the field was emptied, the interval keeps its old
  // number.
  if (IsAllDigits(S(edtDelSec->text()))) g.PLampInterval = udDelSec->value();
  // "All" wins over single ticks, which are then not saved: after loading "0" only chkRelayAll is
  // ticked. Otherwise the ticked positions are written counted from 1, so chkRelay[0] and
  // chkRelay[2] give the parts 1 and 3.
  if (chkRelayAll->isChecked()) {
    g.RelayNo = "0";
  } else {
    std::vector<std::string> numbers;
    for (size_t i = 0; i < chkRelay.size(); ++i)
      if (chkRelay[i]->isChecked()) numbers.push_back(std::to_string(i + 1));
    g.RelayNo = KorvCommaText(numbers);
  }
  g.PLampComNo = cmbComPort->currentIndex();
  g.PLampChannelNo = cmbChannelNo->currentIndex();
  g.PLampRemote = chkRemote->isChecked();
  g.PLampAddr = S(edtPlace->text());
  g.PLampType = ValueOf({optPLampNet, optPLampLine, optPLampConv}, g.PLampType);
  g.PLampPass = Encode(edtPLampPWord->text());

  g.UsePwSource = chkPwOff->isChecked();
  // Devices are numbered 1 and 2, unlike the choices that go through ValueOf and count from 0.
  g.PwSourceDevice = optType2->isChecked() ? 2 : 1;
  // The numbers match the order of the radios in LoadPages' call of CheckByValue and have to
  // change together with it.
  g.PwSourceAction = optPwOn->isChecked() ? 0 : optPwOff->isChecked() ? 1 : optPwWaitOff->isChecked() ? 2 : 3;
  int minutes = 0;
  // The waiting time is a free text field; if it is no number, the old interval stays.
  if (KorvTryStrToInt(S(edtPwWaitTime->text()), minutes)) g.PwSourceInterval = minutes;
  g.PwSourceComNo = cmbUnitCom->currentIndex();
  g.PwSourceChannelNo = cmbUnitChannel->currentIndex();
  g.PwSourceRemote = chkPwRemote->isChecked();
  g.PwSourceAddr = S(edtPwPlace->text());
  g.PwSourceType = ValueOf({optUnitNet, optUnitLine, optUnitConv}, g.PwSourceType);
  g.PwSourcePass = Encode(edtUnitPWord->text());

  g.UseFax = chkFax->isChecked();
  g.FaxNo = S(edtFaxNo->text());
  g.UseMessenger = chkMsgSend->isChecked();
  g.MessengerTo = S(edtMsgSend->text());
  g.UseCommand = chkCmd->isChecked();
  // The rows are the complete list, so the old commands go first; otherwise every store would
  // append the whole list once more. Pointers to the old command objects must not be used after
  // this.
  g.Commands.FreeAll();
  for (int i = 0; i < lvCmdList->topLevelItemCount(); ++i) {
    auto c = std::make_unique<TKorvMsgMonExCmd>();
    c->Command = S(lvCmdList->topLevelItem(i)->text(0));
    c->Parameters = S(lvCmdList->topLevelItem(i)->text(1));
    // Ownership passes to Commands here; c is empty afterwards.
    g.Commands.Add(std::move(c));
  }
  // 0 is parallel and 1 serial, as in LoadPages. The choice is stored even with fewer than two
  // commands, when its radios are disabled.
  g.ExeMethod = optExeParallel->isChecked() ? 0 : 1;
}

// ---- checks

namespace {

// The common exit of the checks: it puts the focus on the field at fault, shows the message and
// returns false, so a check can return its result directly. It switches no tab itself.
bool Refuse(QWidget* w, const QString& text) {
  w->setFocus(Qt::OtherFocusReason);
  ShowWarningMessage(text);
  return false;
}
// Counts the parts only, without testing names or whether the files exist. "a+b+c" passes;
// "a+b+c+d" is refused.
bool FilesWithinLimit(QLineEdit* e) {
  if (PlusParts(e->text()).size() <= 3) return true;
  return Refuse(e, U("指定できるファイルは %1つまでです").arg(3));
}
// Parts joined by "+": at most three, none blank.
bool PartsValid(const QString& text, bool (*valid)(std::string_view) = nullptr) {
  const std::vector<std::string> parts = PlusParts(text);
  if (parts.size() > 3) return false;
  for (const std::string& p : parts) {
    if (TrimBlanks(p).empty()) return false;
    if (valid && !valid(p)) return false;
  }
  return true;
}
// Gives the global function the exact signature that PartsValid takes as a pointer.
bool LineNumberValid(std::string_view s) { return ::IsValidLineNumber(s); }

}  // namespace

// Like the other checks, it tests only parts that are switched on and stops at the first fault, so
// the user sees one message at a time. True means nothing was refused.
bool TfmGrpMain::CheckTelBell() {
  if (chkTel->isChecked()) {
    if (TrimBlanks(edtTelNo->text()).isEmpty()) return Refuse(edtTelNo, U("電話番号を指定して下さい"));
    if (!FilesWithinLimit(edtTelMsg)) return false;
  }
  if (chkBell->isChecked()) {
    if (TrimBlanks(edtBellNo->text()).isEmpty()) return Refuse(edtBellNo, U("SMS番号を指定して下さい"));
    // The rule depends on the message kind: files are limited in number, a code must be phone
    // number text, and free text is accepted as it is. Applying the file limit to free text would
    // refuse a message that merely contains several "+".
    if (optBellFile->isChecked() && !FilesWithinLimit(edtBellMsg)) return false;
    if (optBellCode->isChecked() && !IsPhoneNumberText(S(edtBellMsg->text())))
      return Refuse(edtBellMsg, U("SMSメッセージが不正です"));
  }
  return true;
}

bool TfmGrpMain::CheckMailAgent() {
  if (chkMail->isChecked()) {
    // Tested before PartsValid so that an empty field gets the request to fill it in, not the
    // message about an invalid address.
    if (TrimBlanks(edtMailAddr->text()).isEmpty()) return Refuse(edtMailAddr, U("メール宛先を指定して下さい"));
    if (!PartsValid(edtMailAddr->text())) return Refuse(edtMailAddr, U("メール宛先が不正です"));
    if (!FilesWithinLimit(edtMailMsg)) return false;
  }
  if (chkAgent->isChecked()) {
    // One of the two is enough for this test; only when both are blank does the focus go to the
    // network address.
    if (TrimBlanks(edtNetAddr->text()).isEmpty() && TrimBlanks(edtLineNo->text()).isEmpty())
      return Refuse(edtNetAddr, U("ネットワークアドレスまたは回線番号を指定して下さい"));
    if (!PartsValid(edtNetAddr->text())) return Refuse(edtNetAddr, U("ｴｰｼﾞｪﾝﾄのﾈｯﾄﾜｰｸｱﾄﾞﾚｽが不正です"));
    // Line numbers are checked part by part with LineNumberValid, while network addresses above
    // are tested only for number of parts and blanks.
    if (!PartsValid(edtLineNo->text(), LineNumberValid)) return Refuse(edtLineNo, U("ｴｰｼﾞｪﾝﾄの回線番号が不正です"));
    if (!FilesWithinLimit(edtAgentMsg)) return false;
  }
  return true;
}

bool TfmGrpMain::CheckNet() {
  if (!chkNet->isChecked()) return true;
  if (!IsValidNetId(S(edtNetId->text()))) return Refuse(edtNetId, U("連絡網IDには0001 - 9998の数値を指定して下さい"));
  if (!FilesWithinLimit(edtNetTelMsg)) return false;
  // The message fields are judged by the checked kind, as in CheckTelBell, so text left over from
  // another kind does not meet the wrong rule.
  if (optNetBellFile->isChecked() && !FilesWithinLimit(edtNetBellMsg)) return false;
  if (optNetBellCode->isChecked() && !IsPhoneNumberText(S(edtNetBellMsg->text())))
    return Refuse(edtNetBellMsg, U("SMSメッセージが不正です"));
  if (!FilesWithinLimit(edtNetMailFile)) return false;
  if (!FilesWithinLimit(edtNetAgentMsg)) return false;
  if (optNetBoardFile->isChecked() && !FilesWithinLimit(edtBoardMsg)) return false;
  const std::string notify = S(edtNotifyId->text());
  // The notification ID is optional: empty passes, anything else must be a four-digit text. It is
  // tested untrimmed, just as StorePages saves it.
  if (!notify.empty() && !IsFourDigitText(notify)) return Refuse(edtNotifyId, U("通知IDが不正です"));
  return true;
}

bool TfmGrpMain::CheckPLamp() {
  if (!chkPLamp->isChecked()) return true;
  if (chkRemote->isChecked() && TrimBlanks(edtPlace->text()).isEmpty()) return Refuse(edtPlace, U("場所を指定して下さい"));
  const bool anyRelay = std::any_of(chkRelay.begin(), chkRelay.end(), [](QCheckBox* b) { return b->isChecked(); });
  // Either "all" or at least one single relay is needed. The focus goes to chkRelayAll because it
  // is a single fixed target, whereas there are sixteen relay checks.
  if (!chkRelayAll->isChecked() && !anyRelay) return Refuse(chkRelayAll, U("リレー番号を指定して下さい"));
  // Only the "on" action uses the time; for the others the field is disabled, and the user could
  // not correct it.
  if (optOn->isChecked()) {
    const std::string text = S(edtDelSec->text());
    int v = 0;
    // Uses the text because the spin box's value always lies within its range and would hide an
    // empty field. The digit test runs first and the conversion must succeed before v is compared:
    // "" and "0" are refused, "1" and "300" pass.
    if (!IsAllDigits(text) || !KorvTryStrToInt(text, v) || v < 1 || v > 300)
      return Refuse(edtDelSec, U("自動消灯時間は1 - 300秒で指定してください"));
  }
  return true;
}

bool TfmGrpMain::CheckOther() {
  if (chkFax->isChecked() && TrimBlanks(edtFaxNo->text()).isEmpty()) return Refuse(edtFaxNo, U("FAX番号を指定して下さい"));
  // Counts the rows of the list, so a command typed in the edit but not yet added does not count.
  // The focus goes to that edit, where adding one begins.
  if (chkCmd->isChecked() && lvCmdList->topLevelItemCount() == 0) return Refuse(edtCmdName, U("コマンドを指定して下さい"));
  return true;
}
