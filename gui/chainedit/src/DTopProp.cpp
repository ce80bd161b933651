/*
 * Runs the tabbed properties dialog for one desktop item: common settings, lamp, sound, reading
 * aloud and beep. The first show loads item_ into the widgets, a page is checked when the user
 * leaves it, and OK checks the current page and stores them all together. Notification targets are
 * edited as copies in Rows, which must stay in the same order as the rows of the list widget.
 * Calendar, schedule, frame and beep pattern have their own dialogs that work with item_ directly
 * and do not wait for OK here. UpdateAll derives the enabled states from the check boxes and
 * radios after each toggle.
 */
#include "korv/chainedit/DTopProp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korv/chainedit/BeepProp.h"
#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/updown.h"
#include "korv/envdlg/opendlg.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "groupinfolib.h"
#include "korv/codec.h"
#include "korvdat.h"
#include "monhelper.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Sets the object name and returns the same pointer, so widgets can be created, named and assigned
// in one expression.
template <class T>
T* Named(T* w, const QString& name) {
  w->setObjectName(name);
  return w;
}

constexpr int kDesktopScheduleColumn = 12;
// These are tab positions, so they must follow the order of the addTab calls in the constructor.
// CheckPage and FormShow depend on it.
enum { kPageCommon, kPageLamp, kPageSound, kPageRead, kPageBeep };

// Puts the radios into an explicit group owned by parent. CheckRadio needs it, since it reaches
// the group through the first radio.
QButtonGroup* Group(QWidget* parent, std::initializer_list<QRadioButton*> buttons) {
  auto* g = new QButtonGroup(parent);
  for (QRadioButton* b : buttons) g->addButton(b);
  return g;
}

// Checks the radio of a value; a value that matches none checks none.
void CheckRadio(std::initializer_list<QRadioButton*> radios, int value) {
  // An exclusive group does not let its checked radio be unchecked, so exclusivity is lifted while
  // the radios are set. Value 1 checks the second radio, and a value such as 7 leaves them all
  // unchecked. The first radio must belong to a group.
  QButtonGroup* g = (*radios.begin())->group();
  g->setExclusive(false);
  int i = 0;
  for (QRadioButton* r : radios) r->setChecked(i++ == value);
  g->setExclusive(true);
}

// The value of the checked radio, the stored value when none is checked.
int RadioValue(std::initializer_list<QRadioButton*> radios, int stored) {
  // Counts positions just as CheckRadio does, so a value loaded there comes back unchanged.
  // Returning the stored value keeps one that the dialog cannot show.
  int i = 0;
  for (QRadioButton* r : radios) {
    if (r->isChecked()) return i;
    ++i;
  }
  return stored;
}

// The mask keeps each part within 0 to 255, because QColor treats other values as an invalid
// colour; 256 becomes 0.
QColor ToColor(const std::array<int, 3>& rgb) { return QColor(rgb[0] & 0xFF, rgb[1] & 0xFF, rgb[2] & 0xFF); }
std::array<int, 3> FromColor(const QColor& c) { return {c.red(), c.green(), c.blue()}; }

// A row of a repeat or seconds edit with its up-down and caption.
QHBoxLayout* RepeatRow(QWidget* parent, const char* caption, QLineEdit*& edit, TKorvUpDown*& ud, const QString& name,
                       int minimum, int maximum) {
  // The row comes back without an owner, so the caller has to add it to a layout or set it on a
  // panel. The beep panels first append their pattern button to it. Edit and up-down get the same
  // name with the prefixes edt and ud.
  auto* row = new QHBoxLayout;
  edit = Named(new QLineEdit(parent), "edt" + name);
  edit->setMaximumWidth(60);
  ud = Named(new TKorvUpDown(edit, minimum, maximum, parent), "ud" + name);
  auto* l = new QLabel(U(caption), parent);
  SetBuddy(l, edit);
  row->addWidget(l);
  row->addWidget(edit);
  row->addWidget(ud);
  row->addStretch(1);
  return row;
}

}  // namespace

// Tells whether an installation path for the agent is recorded in the registry. A missing key, a
// blank path and a failed read all count as not installed, so the caller never has to handle an
// exception derived from std::exception.
bool DesktopAgentInstalled() {
  try {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly("SOFTWARE\\Vantora soft\\Korvane\\Consolier\\PathName")) return false;
    return !TrimBlanks(reg.ReadString("InstallPath")).empty();
  } catch (const std::exception&) {
    return false;
  }
}

// Builds the pages and connects them; the values of item_ come in later through FormShow. item_ is
// kept as a raw pointer and must outlive the dialog.
TfmDesktop::TfmDesktop(QWidget* owner, TKorvNetItemDesktop* item)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      item_(item) {
  // Read once per dialog; LocalAllowedFor uses it to decide whether the own computer may be a
  // target.
  AgentInstalled = DesktopAgentInstalled();
  setObjectName("fmDesktop");
  setModal(true);
  setWindowTitle(U("ﾃﾞｽｸﾄｯﾌﾟのﾌﾟﾛﾊﾟﾃｨ"));
  auto* top = new QVBoxLayout(this);
  Pages = Named(new QTabWidget(this), "Pages");
  top->addWidget(Pages);

  // 全般
  auto* common = Named(new QWidget(Pages), "tsCommon");
  auto* cv = new QVBoxLayout(common);
  auto* titleRow = new QHBoxLayout;
  edtCmnTitle = Named(new QLineEdit(common), "edtCmnTitle");
  auto* lbTitle = new QLabel(U("ﾀｲﾄﾙ(&T):"), common);
  SetBuddy(lbTitle, edtCmnTitle);
  titleRow->addWidget(lbTitle);
  titleRow->addWidget(edtCmnTitle);
  cv->addLayout(titleRow);
  // Builds a box with the choice between none and individual settings plus a button for the
  // details. The last three parameters are references to member pointers, filled here for the
  // calendar and again for the schedule.
  auto option = [&](const char* caption, const char* button, const char* noneName, const char* setName,
                    const char* buttonName, QRadioButton*& none, QRadioButton*& set, QPushButton*& b) {
    auto* box = new QGroupBox(U(caption), common);
    auto* r = new QHBoxLayout(box);
    none = Named(new QRadioButton(U("指定しない"), box), noneName);
    set = Named(new QRadioButton(U("個別に指定"), box), setName);
    Group(box, {none, set});
    b = Named(new QPushButton(U(button), box), buttonName);
    r->addWidget(none);
    r->addWidget(set);
    r->addWidget(b);
    return box;
  };
  auto* calsch = new QHBoxLayout;
  calsch->addWidget(option("ｶﾚﾝﾀﾞｰ(&C):", "設定(&A)...", "optCmnCalNone", "optCmnCalSet", "btnCmnCalSet", optCmnCalNone,
                           optCmnCalSet, btnCmnCalSet));
  calsch->addWidget(option("ｽｹｼﾞｭｰﾙ(&S):", "設定(&F)...", "optCmnSchNone", "optCmnSchSet", "btnCmnSchSet", optCmnSchNone,
                           optCmnSchSet, btnCmnSchSet));
  cv->addLayout(calsch);
  auto* portRow = new QHBoxLayout;
  edtCmnNotifyPortNo = Named(new QLineEdit(common), "edtCmnNotifyPortNo");
  auto* lbPort = new QLabel(U("ﾎﾟｰﾄ番号(&P):"), common);
  SetBuddy(lbPort, edtCmnNotifyPortNo);
  chkCmnNoWaitSendMsg = Named(new QCheckBox(U("送信の完了を待たない"), common), "chkCmnNoWaitSendMsg");
  portRow->addWidget(lbPort);
  portRow->addWidget(edtCmnNotifyPortNo);
  portRow->addWidget(chkCmnNoWaitSendMsg);
  cv->addLayout(portRow);
  auto* listRow = new QHBoxLayout;
  lvCmnNotifyList = Named(new QTreeWidget(common), "lvCmnNotifyList");
  lvCmnNotifyList->setRootIsDecorated(false);
  lvCmnNotifyList->setHeaderLabels({U("通知先")});
  lvCmnNotifyList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvCmnNotifyList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listRow->addWidget(lvCmnNotifyList);
  auto* listButtons = new QVBoxLayout;
  btnCmnAddNotify = Named(new QPushButton(U("追加"), common), "btnCmnAddNotify");
  btnCmnPropNotify = Named(new QPushButton(U("ﾌﾟﾛﾊﾟﾃｨ"), common), "btnCmnPropNotify");
  btnCmnDelNotify = Named(new QPushButton(U("削除"), common), "btnCmnDelNotify");
  btnCmnUpNotify = Named(new QPushButton(U("↑"), common), "btnCmnUpNotify");
  btnCmnDownNotify = Named(new QPushButton(U("↓"), common), "btnCmnDownNotify");
  for (QPushButton* b : {btnCmnAddNotify, btnCmnPropNotify, btnCmnDelNotify, btnCmnUpNotify, btnCmnDownNotify})
    listButtons->addWidget(b);
  listButtons->addStretch(1);
  listRow->addLayout(listButtons);
  cv->addLayout(listRow);
  Pages->addTab(common, U("全般"));

  // The lamp on the client's screen.
  auto* lamp = Named(new QWidget(Pages), "tsPatoLamp");
  auto* lv = new QVBoxLayout(lamp);
  chkDTPlamp = Named(new QCheckBox(U("ﾃﾞｽｸﾄｯﾌﾟﾊﾟﾄﾗﾝﾌﾟに通知(&P):"), lamp), "chkDTPlamp");
  lv->addWidget(chkDTPlamp);
  pnlDTPlamp = Named(new QWidget(lamp), "pnlDTPlamp");
  auto* pl = new QVBoxLayout(pnlDTPlamp);
  pnlDTPSwitch = Named(new QWidget(pnlDTPlamp), "pnlDTPSwitch");
  auto* sw = new QHBoxLayout(pnlDTPSwitch);
  auto* lbSwitch = new QLabel(U("動作(&A):"), pnlDTPSwitch);
  sw->addWidget(lbSwitch);
  // The order fixes the meaning of the stored value: a radio's position is Switch + 1, so the
  // first one, no action, stands for -1. UpdateAll and CheckPage also refer to these radios by
  // position.
  const char* const kSwitch[][2] = {{"なし", "optDTPSwitchNone"},       {"消灯", "optDTPSwitchOFF"},
                                    {"点灯", "optDTPSwitchON"},         {"点灯と消灯", "optDTPSwitchOnOff"},
                                    {"点滅", "optDTPSwitchFlush"},      {"点滅と消灯", "optDTPSwitchBlinkOff"}};
  auto* swGroup = new QButtonGroup(pnlDTPSwitch);
  for (int i = 0; i < 6; ++i) {
    optDTPSwitch[i] = Named(new QRadioButton(U(kSwitch[i][0]), pnlDTPSwitch), kSwitch[i][1]);
    swGroup->addButton(optDTPSwitch[i]);
    sw->addWidget(optDTPSwitch[i]);
  }
  SetBuddy(lbSwitch, optDTPSwitch[0]);
  pl->addWidget(pnlDTPSwitch);
  auto* autoOff = new QHBoxLayout;
  chkDTPAutoOff = Named(new QCheckBox(U("自動的に消灯する："), pnlDTPlamp), "chkDTPAutoOff");
  edtDTPAutoOffTime = Named(new QLineEdit(pnlDTPlamp), "edtDTPAutoOffTime");
  edtDTPAutoOffTime->setMaximumWidth(60);
  udDTPAutoOffTime = Named(new TKorvUpDown(edtDTPAutoOffTime, 1, 300, pnlDTPlamp), "udDTPAutoOffTime");
  lbDTPAutoOffTime = new QLabel(U("秒 点灯後"), pnlDTPlamp);
  autoOff->addWidget(chkDTPAutoOff);
  autoOff->addWidget(edtDTPAutoOffTime);
  autoOff->addWidget(udDTPAutoOffTime);
  autoOff->addWidget(lbDTPAutoOffTime);
  autoOff->addStretch(1);
  pl->addLayout(autoOff);
  pnlDTPFrame = Named(new QWidget(pnlDTPlamp), "pnlDTPFrame");
  auto* fg = new QGridLayout(pnlDTPFrame);
  chkDTPFrameAll = Named(new QCheckBox(U("全て"), pnlDTPFrame), "chkDTPFrameAll");
  fg->addWidget(chkDTPFrameAll, 0, 0);
  // Frames are numbered from 1 on screen and in object names but from 0 in the arrays. Each frame
  // takes three grid columns, so frame 3 (i = 2) starts at column 6.
  for (int i = 0; i < 8; ++i) {
    const QString n = QString::number(i + 1);
    chkDTPFrame[i] = Named(new QCheckBox(pnlDTPFrame), "chkDTPFrame" + n);
    btnDTPFrame[i] = Named(new QPushButton(n, pnlDTPFrame), "btnDTPFrame" + n);
    btnDTPFrame[i]->setMaximumWidth(28);
    pnlFrame[i] = Named(new QFrame(pnlDTPFrame), "pnlFrame" + n);
    pnlFrame[i]->setFrameShape(QFrame::Box);
    pnlFrame[i]->setFixedSize(24, 16);
    // Without this the frame would not paint the Window colour that PaintFrame puts into its
    // palette.
    pnlFrame[i]->setAutoFillBackground(true);
    fg->addWidget(chkDTPFrame[i], 1, i * 3);
    fg->addWidget(btnDTPFrame[i], 1, i * 3 + 1);
    fg->addWidget(pnlFrame[i], 1, i * 3 + 2);
    // i is captured by value, since the loop variable is gone by the time the button is clicked.
    connect(btnDTPFrame[i], &QPushButton::clicked, this, [this, i] { OnDTPFrameButtonClick(i); });
  }
  pl->addWidget(pnlDTPFrame);
  chkDTPBeep = Named(new QCheckBox(U("ﾌﾞｻﾞｰを鳴動:"), pnlDTPlamp), "chkDTPBeep");
  pl->addWidget(chkDTPBeep);
  pnlDTPBeep = Named(new QWidget(pnlDTPlamp), "pnlDTPBeep");
  auto* beepRow = RepeatRow(pnlDTPBeep, "繰り返し(&R):", edtDTPBeepRepeat, udDTPBeepRepeat, "DTPBeepRepeat", 0, 300);
  btnDTPBeepPattern = Named(new QPushButton(U("鳴動ﾊﾟﾀｰﾝの設定"), pnlDTPBeep), "btnDTPBeepPattern");
  beepRow->addWidget(btnDTPBeepPattern);
  pnlDTPBeep->setLayout(beepRow);
  pl->addWidget(pnlDTPBeep);
  chkDTPMessage = Named(new QCheckBox(U("ﾒｯｾｰｼﾞを送信:"), pnlDTPlamp), "chkDTPMessage");
  pl->addWidget(chkDTPMessage);
  pnlDTPMsgType = Named(new QWidget(pnlDTPlamp), "pnlDTPMsgType");
  auto* mt = new QHBoxLayout(pnlDTPMsgType);
  optDTPMessageString = Named(new QRadioButton(U("文字列"), pnlDTPMsgType), "optDTPMessageString");
  optDTPMessageFile = Named(new QRadioButton(U("ﾌｧｲﾙ"), pnlDTPMsgType), "optDTPMessageFile");
  Group(pnlDTPMsgType, {optDTPMessageString, optDTPMessageFile});
  mt->addWidget(optDTPMessageString);
  mt->addWidget(optDTPMessageFile);
  mt->addStretch(1);
  pl->addWidget(pnlDTPMsgType);
  pnlDTPMessage = Named(new QWidget(pnlDTPlamp), "pnlDTPMessage");
  auto* mg = new QGridLayout(pnlDTPMessage);
  edtDTPMessage = Named(new QLineEdit(pnlDTPMessage), "edtDTPMessage");
  auto* lbMsg = new QLabel(U("ﾒｯｾｰｼﾞ(&M):"), pnlDTPMessage);
  SetBuddy(lbMsg, edtDTPMessage);
  btnDTPMessage = Named(new QPushButton("...", pnlDTPMessage), "btnDTPMessage");
  pnlDTPMsgColor = Named(new QLabel(U("表示例"), pnlDTPMessage), "pnlDTPMsgColor");
  // Needed for the background colour set in PaintMessageSample to show.
  pnlDTPMsgColor->setAutoFillBackground(true);
  pnlDTPMsgColor->setAlignment(Qt::AlignCenter);
  btnDTPMsgStringColor = Named(new QPushButton(U("文字色"), pnlDTPMessage), "btnDTPMsgStringColor");
  btnDTPMsgBackColor = Named(new QPushButton(U("背景色"), pnlDTPMessage), "btnDTPMsgBackColor");
  mg->addWidget(lbMsg, 0, 0);
  mg->addWidget(edtDTPMessage, 0, 1, 1, 2);
  mg->addWidget(btnDTPMessage, 0, 3);
  mg->addWidget(pnlDTPMsgColor, 1, 1);
  mg->addWidget(btnDTPMsgStringColor, 1, 2);
  mg->addWidget(btnDTPMsgBackColor, 1, 3);
  pl->addWidget(pnlDTPMessage);
  lv->addWidget(pnlDTPlamp);
  lv->addStretch(1);
  Pages->addTab(lamp, U("ﾃﾞｽｸﾄｯﾌﾟﾊﾟﾄﾗﾝﾌﾟ"));

  // Sound.
  auto* sound = Named(new QWidget(Pages), "tsSound");
  auto* sv = new QVBoxLayout(sound);
  chkWAVSound = Named(new QCheckBox(U("ｻｳﾝﾄﾞを再生(&S):"), sound), "chkWAVSound");
  sv->addWidget(chkWAVSound);
  pnlWAVSound = Named(new QWidget(sound), "pnlWAVSound");
  auto* ws = new QVBoxLayout(pnlWAVSound);
  auto* wavRow = new QHBoxLayout;
  edtWAVFile = Named(new QLineEdit(pnlWAVSound), "edtWAVFile");
  auto* lbWav = new QLabel(U("再生ﾌｧｲﾙ(&W):"), pnlWAVSound);
  SetBuddy(lbWav, edtWAVFile);
  btnWAVFile = Named(new QPushButton("...", pnlWAVSound), "btnWAVFile");
  wavRow->addWidget(lbWav);
  wavRow->addWidget(edtWAVFile);
  wavRow->addWidget(btnWAVFile);
  ws->addLayout(wavRow);
  ws->addLayout(RepeatRow(pnlWAVSound, "繰り返し(&R):", edtWAVRepeat, udWAVRepeat, "WAVRepeat", 1, 100));
  sv->addWidget(pnlWAVSound);
  sv->addStretch(1);
  Pages->addTab(sound, U("ｻｳﾝﾄﾞ"));

  // Reading aloud.
  auto* read = Named(new QWidget(Pages), "tsReadMsg");
  auto* rv = new QVBoxLayout(read);
  chkReadMsg = Named(new QCheckBox(U("ﾒｯｾｰｼﾞを読み上げる(&T):"), read), "chkReadMsg");
  rv->addWidget(chkReadMsg);
  pnlReadMsg = Named(new QWidget(read), "pnlReadMsg");
  auto* rs = new QVBoxLayout(pnlReadMsg);
  auto* rtype = new QHBoxLayout;
  optRMsgTypeString = Named(new QRadioButton(U("文字列"), pnlReadMsg), "optRMsgTypeString");
  optRMsgTypeFile = Named(new QRadioButton(U("ﾌｧｲﾙ"), pnlReadMsg), "optRMsgTypeFile");
  Group(pnlReadMsg, {optRMsgTypeString, optRMsgTypeFile});
  rtype->addWidget(optRMsgTypeString);
  rtype->addWidget(optRMsgTypeFile);
  rtype->addStretch(1);
  rs->addLayout(rtype);
  auto* rmsg = new QHBoxLayout;
  edtRMsgMessage = Named(new QLineEdit(pnlReadMsg), "edtRMsgMessage");
  auto* lbRMsg = new QLabel(U("ﾒｯｾｰｼﾞ(&M):"), pnlReadMsg);
  SetBuddy(lbRMsg, edtRMsgMessage);
  btnRMsgMessage = Named(new QPushButton("...", pnlReadMsg), "btnRMsgMessage");
  rmsg->addWidget(lbRMsg);
  rmsg->addWidget(edtRMsgMessage);
  rmsg->addWidget(btnRMsgMessage);
  rs->addLayout(rmsg);
  rs->addLayout(RepeatRow(pnlReadMsg, "繰り返し(&R):", edtRMsgRepeat, udRMsgRepeat, "RMsgRepeat", 1, 100));
  rv->addWidget(pnlReadMsg);
  rv->addStretch(1);
  Pages->addTab(read, U("読み上げ"));

  // Beep.
  auto* beep = Named(new QWidget(Pages), "tsBeep");
  auto* bv = new QVBoxLayout(beep);
  chkBeep = Named(new QCheckBox(U("ﾋﾞｰﾌﾟ音を鳴らす(&B):"), beep), "chkBeep");
  bv->addWidget(chkBeep);
  pnlBeep = Named(new QWidget(beep), "pnlBeep");
  auto* beepRow2 = RepeatRow(pnlBeep, "繰り返し(&R):", edtBeepRepeat, udBeepRepeat, "BeepRepeat", 0, 300);
  btnBeepPattern = Named(new QPushButton(U("鳴動ﾊﾟﾀｰﾝの設定"), pnlBeep), "btnBeepPattern");
  beepRow2->addWidget(btnBeepPattern);
  pnlBeep->setLayout(beepRow2);
  bv->addWidget(pnlBeep);
  bv->addStretch(1);
  Pages->addTab(beep, U("ﾋﾞｰﾌﾟ音"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = Named(new QPushButton("OK", this), "btnOK");
  btnOK->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  // toggled also fires when code changes a button, so UpdateAll runs several times during
  // LoadPages with the widgets half filled. That does no harm as long as UpdateAll only sets
  // enabled states and changes no values.
  auto update = [this] { UpdateAll(); };
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           optCmnCalNone, optCmnCalSet, optCmnSchNone, optCmnSchSet, chkDTPlamp, chkDTPFrameAll, chkDTPBeep,
           chkDTPMessage, optDTPMessageString, optDTPMessageFile, chkWAVSound, chkReadMsg, optRMsgTypeString,
           optRMsgTypeFile, chkBeep})
    connect(b, &QAbstractButton::toggled, this, update);
  for (QRadioButton* r : optDTPSwitch) connect(r, &QRadioButton::toggled, this, update);
  // Sent when rows are selected, but also while rows are taken out or moved. UpdateNotifyButtons
  // therefore looks at the list widget alone, because Rows may not have caught up at that moment.
  connect(lvCmnNotifyList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateNotifyButtons(); });
  connect(lvCmnNotifyList, &QTreeWidget::itemDoubleClicked, this, [this] { btnCmnPropNotifyClick(); });
  connect(btnCmnAddNotify, &QPushButton::clicked, this, [this] { btnCmnAddNotifyClick(); });
  connect(btnCmnPropNotify, &QPushButton::clicked, this, [this] { btnCmnPropNotifyClick(); });
  connect(btnCmnDelNotify, &QPushButton::clicked, this, [this] { btnCmnDelNotifyClick(); });
  connect(btnCmnUpNotify, &QPushButton::clicked, this, [this] { MoveNotify(-1); });
  connect(btnCmnDownNotify, &QPushButton::clicked, this, [this] { MoveNotify(1); });
  connect(btnCmnCalSet, &QPushButton::clicked, this, [this] { Guarded([this] { btnCmnCalSetClick(); }); });
  connect(btnCmnSchSet, &QPushButton::clicked, this, [this] { Guarded([this] { btnCmnSchSetClick(); }); });
  connect(btnDTPBeepPattern, &QPushButton::clicked, this, [this] { btnDTPBeepPatternClick(); });
  connect(btnBeepPattern, &QPushButton::clicked, this, [this] { btnBeepPatternClick(); });
  connect(btnDTPMessage, &QPushButton::clicked, this, [this] { btnDTPMessageClick(); });
  connect(btnRMsgMessage, &QPushButton::clicked, this, [this] { btnRMsgMessageClick(); });
  connect(btnWAVFile, &QPushButton::clicked, this, [this] { btnWAVFileClick(); });
  connect(btnDTPMsgStringColor, &QPushButton::clicked, this, [this] { btnMsgColorClick(true); });
  connect(btnDTPMsgBackColor, &QPushButton::clicked, this, [this] { btnMsgColorClick(false); });
  // Connected after the tabs are in place, since adding the first tab already emits currentChanged
  // and would run the page check on an unloaded dialog.
  connect(Pages, &QTabWidget::currentChanged, this, [this](int index) { PagesChange(index); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TfmDesktop::~TfmDesktop() = default;

// shown_ makes the loading happen on the first show only; another show would otherwise throw away
// the user's changes.
void TfmDesktop::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) {
    shown_ = true;
    Guarded([this] { FormShow(); });
  }
}

void TfmDesktop::FormShow() {
  CenterOnOwner(this);
  LoadPages();
  // Keeps PagesChange from treating this jump as the user leaving a page, which would run a check.
  // shownPage_ is then set by hand.
  switching_ = true;
  Pages->setCurrentIndex(kPageCommon);
  switching_ = false;
  shownPage_ = kPageCommon;
}

// The own computer is shown by a fixed caption, since such an entry needs no address.
void TfmDesktop::RowCaption(QTreeWidgetItem* row, const TKorvDesktopItemNotify& entry) {
  row->setText(0, entry.Local ? U("自ｺﾝﾋﾟｭｰﾀ") : Q(entry.Addr));
}

// Shows the stored colour of a frame, except that FrameType 1 gets the button colour of the
// dialog. The frame is read from item_, so call this after the item has been changed.
void TfmDesktop::PaintFrame(int frame) {
  const TKorvDesktopItemFrame* f = item_->Frames.Get(frame);
  QPalette p = pnlFrame[frame]->palette();
  p.setColor(QPalette::Window, f->FrameType == 1 ? palette().color(QPalette::Button) : ToColor(f->FrameColor));
  pnlFrame[frame]->setPalette(p);
}

// Paints the sample from the two colours held in the dialog; item_ does not get them before
// StorePages.
void TfmDesktop::PaintMessageSample() {
  QPalette p = pnlDTPMsgColor->palette();
  p.setColor(QPalette::WindowText, MsgTextColor);
  p.setColor(QPalette::Window, MsgBackColor);
  pnlDTPMsgColor->setPalette(p);
}

// Fills the widgets from item_ and rebuilds Rows, without changing the item. UpdateAll runs at the
// end because toggled is not sent for a button whose state stays the same.
void TfmDesktop::LoadPages() {
  const TKorvNetItemDesktop& d = *item_;
  edtCmnTitle->setText(Q(d.Title));
  (d.UseCalender ? optCmnCalSet : optCmnCalNone)->setChecked(true);
  (d.UseSchedule ? optCmnSchSet : optCmnSchNone)->setChecked(true);
  edtCmnNotifyPortNo->setText(Q(d.NotifyPortNo));
  chkCmnNoWaitSendMsg->setChecked(d.NoWaitNotify);
  // Rows and the list widget are emptied and refilled together, so that index i means the same
  // target in both.
  Rows.clear();
  lvCmnNotifyList->clear();
  for (const auto& n : d.Notifies) {
    // An empty slot is skipped in both places, which keeps the indexes equal.
    if (!n) continue;
    // The dialogs for targets work on these copies, so cancelling leaves the targets in item_ as
    // they were.
    auto copy = std::make_unique<TKorvDesktopItemNotify>();
    copy->Assign(*n);
    auto* row = new QTreeWidgetItem(lvCmnNotifyList);
    RowCaption(row, *copy);
    Rows.push_back(std::move(copy));
  }
  chkDTPlamp->setChecked(d.UsePatoLamp);
  // A stored -1 checks radio 0 (none), 1 checks radio 2 (on). A value outside -1 to 4 checks no
  // radio and is kept by StorePages.
  CheckRadio({optDTPSwitch[0], optDTPSwitch[1], optDTPSwitch[2], optDTPSwitch[3], optDTPSwitch[4], optDTPSwitch[5]},
             d.Switch + 1);
  chkDTPAutoOff->setChecked(d.AutoOff);
  udDTPAutoOffTime->SetPosition(d.AutoOffInterval);
  chkDTPFrameAll->setChecked(false);
  for (QCheckBox* c : chkDTPFrame) c->setChecked(false);
  // Frame is a comma list of frame numbers in which 0 stands for all. For "1,3" the first pass
  // reads 1 and moves to position 2, the second finds no comma and reads up to the end, and
  // position 4 ends the loop. Numbers outside 0 to 8 are ignored.
  if (!d.Frame.empty()) {
    size_t pos = 0;
    while (pos <= d.Frame.size()) {
      size_t comma = d.Frame.find(',', pos);
      if (comma == std::string::npos) comma = d.Frame.size();
      const int n = KorvStrToInt(d.Frame.substr(pos, comma - pos));
      if (n == 0) chkDTPFrameAll->setChecked(true);
      else if (n >= 1 && n <= 8) chkDTPFrame[n - 1]->setChecked(true);
      pos = comma + 1;
    }
  }
  for (int i = 0; i < 8; ++i) PaintFrame(i);
  chkDTPBeep->setChecked(d.UsePlampBeep);
  udDTPBeepRepeat->SetPosition(d.PlampBeepRepeat);
  chkDTPMessage->setChecked(d.UsePlampMesssage);
  CheckRadio({optDTPMessageString, optDTPMessageFile}, d.PlampMessageType);
  edtDTPMessage->setText(Q(d.PlampMessage));
  MsgTextColor = ToColor(d.PlampMsgStringColor);
  MsgBackColor = ToColor(d.PlampMsgBackColor);
  PaintMessageSample();
  chkWAVSound->setChecked(d.UseSound);
  edtWAVFile->setText(Q(d.WavFile));
  edtWAVRepeat->setText(QString::number(d.SoundRepeat));
  chkReadMsg->setChecked(d.UseReadMsg);
  CheckRadio({optRMsgTypeString, optRMsgTypeFile}, d.ReadMsgType);
  edtRMsgMessage->setText(Q(d.ReadMsg));
  edtRMsgRepeat->setText(QString::number(d.ReadRepeat));
  chkBeep->setChecked(d.UseBeep);
  udBeepRepeat->SetPosition(d.BeepRepeat);
  UpdateAll();
  UpdateNotifyButtons();
}

// Works out the enabled states from the current checks alone, so it can be called at any time and
// in any order with other changes.
void TfmDesktop::UpdateAll() {
  btnCmnCalSet->setEnabled(optCmnCalSet->isChecked());
  btnCmnSchSet->setEnabled(optCmnSchSet->isChecked());
  const bool lamp = chkDTPlamp->isChecked();
  // The blanket setting comes first and the finer rules follow, since it would otherwise enable
  // parts that they have just disabled. With the lamp off no finer rule is needed.
  for (QWidget* w : {pnlDTPSwitch, pnlDTPFrame, pnlDTPBeep, pnlDTPMsgType, pnlDTPMessage, pnlDTPlamp})
    SetControlsEnabled(w, lamp);
  if (lamp) {
    // Positions 2 (on) and 4 (blinking) take an automatic switch-off time; the choices that
    // already include switching off do not. CheckPage relies on the enabled state set here.
    const bool timed = optDTPSwitch[2]->isChecked() || optDTPSwitch[4]->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{chkDTPAutoOff, edtDTPAutoOffTime, udDTPAutoOffTime, lbDTPAutoOffTime})
      w->setEnabled(timed);
    // Single frames can be chosen only while the box for all frames is off. Their own checks are
    // kept, so they are back when that box is cleared.
    const bool each = !chkDTPFrameAll->isChecked();
    for (int i = 0; i < 8; ++i)
      for (QWidget* w : std::initializer_list<QWidget*>{chkDTPFrame[i], btnDTPFrame[i], pnlFrame[i]}) w->setEnabled(each);
    SetControlsEnabled(pnlDTPBeep, chkDTPBeep->isChecked());
    const bool message = chkDTPMessage->isChecked();
    SetControlsEnabled(pnlDTPMsgType, message);
    SetControlsEnabled(pnlDTPMessage, message);
    // Browsing makes sense for a file message only. This has to follow the line that enables the
    // whole message panel.
    if (message) btnDTPMessage->setEnabled(optDTPMessageFile->isChecked());
  }
  SetControlsEnabled(pnlWAVSound, chkWAVSound->isChecked());
  SetControlsEnabled(pnlReadMsg, chkReadMsg->isChecked());
  if (chkReadMsg->isChecked()) btnRMsgMessage->setEnabled(optRMsgTypeFile->isChecked());
  SetControlsEnabled(pnlBeep, chkBeep->isChecked());
}

// Counts a row as chosen only if it is both current and selected, as the button handlers do too.
// -1 stands for none, so row > 0 rules out both no choice and the top row for moving up. With
// three rows, moving down is open for rows 0 and 1.
void TfmDesktop::UpdateNotifyButtons() {
  QTreeWidgetItem* current = lvCmnNotifyList->currentItem();
  const int row = current && current->isSelected() ? lvCmnNotifyList->indexOfTopLevelItem(current) : -1;
  btnCmnAddNotify->setEnabled(true);
  btnCmnPropNotify->setEnabled(row >= 0);
  btnCmnDelNotify->setEnabled(row >= 0);
  btnCmnUpNotify->setEnabled(row > 0);
  btnCmnDownNotify->setEnabled(row >= 0 && row < lvCmnNotifyList->topLevelItemCount() - 1);
}

// The own computer may appear once in the list and only with the agent installed. The row being
// edited is left out of the search, so an entry that is already local can stay so. Pass -1 for a
// new entry, which makes every row count.
bool TfmDesktop::LocalAllowedFor(int row) const {
  if (!AgentInstalled) return false;
  for (int i = 0; i < static_cast<int>(Rows.size()); ++i)
    if (i != row && Rows[i]->Local) return false;
  return true;
}

// The new entry belongs to this function until the dialog is accepted; on cancel it is simply
// dropped. On accept it goes to the end of both the list widget and Rows.
void TfmDesktop::btnCmnAddNotifyClick() {
  auto entry = std::make_unique<TKorvDesktopItemNotify>();
  TfmDtpNotify dlg(this, !LocalAllowedFor(-1), entry.get());
  if (dlg.exec() != QDialog::Accepted) return;
  auto* row = new QTreeWidgetItem(lvCmnNotifyList);
  RowCaption(row, *entry);
  Rows.push_back(std::move(entry));
  UpdateNotifyButtons();
}

// Also reached by double click, so it checks the selection itself and does not depend on the
// button being enabled.
void TfmDesktop::btnCmnPropNotifyClick() {
  QTreeWidgetItem* current = lvCmnNotifyList->currentItem();
  if (!current || !current->isSelected()) return;
  const int row = lvCmnNotifyList->indexOfTopLevelItem(current);
  // The dialog gets the entry in Rows itself and changes it only on OK, so the caption needs
  // renewing just in that case.
  TfmDtpNotify dlg(this, !LocalAllowedFor(row), Rows[row].get());
  if (dlg.exec() == QDialog::Accepted) RowCaption(current, *Rows[row]);
  UpdateNotifyButtons();
}

void TfmDesktop::btnCmnDelNotifyClick() {
  QTreeWidgetItem* current = lvCmnNotifyList->currentItem();
  if (!current || !current->isSelected()) return;
  const int row = lvCmnNotifyList->indexOfTopLevelItem(current);
  // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
  delete lvCmnNotifyList->takeTopLevelItem(row);
  Rows.erase(Rows.begin() + row);
  // Qt may make a neighbouring row current after a removal. Clearing that disables the delete
  // button, so a second click cannot remove the next target unnoticed.
  lvCmnNotifyList->setCurrentItem(nullptr);
  lvCmnNotifyList->clearSelection();
  UpdateNotifyButtons();
}

// by is -1 or 1. Larger steps would need more than the swap below, which matches the move in the
// list widget only for neighbours.
void TfmDesktop::MoveNotify(int by) {
  QTreeWidgetItem* current = lvCmnNotifyList->currentItem();
  if (!current || !current->isSelected()) return;
  const int row = lvCmnNotifyList->indexOfTopLevelItem(current);
  const int to = row + by;
  if (to < 0 || to >= lvCmnNotifyList->topLevelItemCount()) return;
  QTreeWidgetItem* taken = lvCmnNotifyList->takeTopLevelItem(row);
  // to is the final position, as the row has already been taken out. Moving A down in A B C leaves
  // B C, and inserting at 1 gives B A C; swapping Rows 0 and 1 gives the same order.
  lvCmnNotifyList->insertTopLevelItem(to, taken);
  std::swap(Rows[row], Rows[to]);
  // Taking the row out lost its selection. Restoring it lets the user press the same button again
  // to move the row further.
  lvCmnNotifyList->setCurrentItem(taken);
  taken->setSelected(true);
  lvCmnNotifyList->setFocus(Qt::OtherFocusReason);
  UpdateNotifyButtons();
}

// Hands over the calendar and file name of item_ itself, so nothing is left for StorePages to
// copy.
void TfmDesktop::btnCmnCalSetClick() { EditOwnCalender(this, item_->Calender, item_->CalenderFile, NetId, GroupId); }

// Works on item_ directly like the calendar; the last two arguments are the caption and the column
// for the desktop schedule.
void TfmDesktop::btnCmnSchSetClick() {
  EditOwnSchedule(this, item_->Schedule, item_->ScheduleFile, NetId, GroupId, U("デスクトップ"), kDesktopScheduleColumn);
}

// The frame dialog is given the frame inside item_, and PaintFrame reads the same frame
// afterwards, so no copying is needed in between.
void TfmDesktop::OnDTPFrameButtonClick(int frame) {
  TfmFrameProp dlg(this, item_->Frames.Get(frame));
  if (dlg.exec() == QDialog::Accepted) PaintFrame(frame);
}

// The pattern dialog works on its own Pattern, which is copied in before and taken back on OK. The
// result goes straight into item_, and StorePages does not touch it.
void TfmDesktop::btnDTPBeepPatternClick() {
  TfmBeepProp dlg(this);
  dlg.Pattern = item_->PlampBeepPattern;
  if (dlg.exec() == QDialog::Accepted) item_->PlampBeepPattern = dlg.Pattern;
}

void TfmDesktop::btnBeepPatternClick() {
  TfmBeepProp dlg(this);
  dlg.Pattern = item_->BeepPattern;
  if (dlg.exec() == QDialog::Accepted) item_->BeepPattern = dlg.Pattern;
}

// Several chosen files end up as one text in the edit, joined by JoinWithPlus; the earlier text is
// replaced.
void TfmDesktop::btnDTPMessageClick() {
  TKorvMHarborFileDlg dlg(this);
  if (dlg.Execute()) edtDTPMessage->setText(Q(JoinWithPlus(dlg.Files())));
}

void TfmDesktop::btnRMsgMessageClick() {
  TKorvReadFileDlg dlg(this);
  if (dlg.Execute()) edtRMsgMessage->setText(Q(JoinWithPlus(dlg.Files())));
}

void TfmDesktop::btnWAVFileClick() {
  TKorvSingleOpenDlg dlg(this, "dlgWAVFile", U("再生ﾌｧｲﾙの指定"),
                         "WAVﾌｧｲﾙ(*.wav)|*.wav|ｵｰﾃﾞｨｵﾌｧｲﾙ(*.wav,*.rmi,*.mid,*.midi,*.snd,*.su,*.sif,*.sifc,*.aiff,*.wma,*.mp3)|"
                         "*.wav;*.rmi;*.mid;*.midi;*.snd;*.su;*.sif;*.sifc;*.aiff;*.wma;*.mp3|"
                         "ﾋﾞﾃﾞｵﾌｧｲﾙ(*.avi,*.wmv,*.mpeg,*.mpg,*.mp2,*.mpa,*.mpe)|*.avi;*.wmv;*.mpeg;*.mpg;*.mp2;*.mpa;*.mpe|"
                         "すべてのﾌｧｲﾙ(*.*)|*.*");
  if (dlg.Execute(edtWAVFile->text())) edtWAVFile->setText(dlg.FileName);
}

// text chooses between the text colour and the background colour, both for the starting colour and
// for the result. The choice stays in the dialog until StorePages.
void TfmDesktop::btnMsgColorClick(bool text) {
  QColorDialog dlg(text ? MsgTextColor : MsgBackColor, this);
  dlg.setObjectName("dlgColor");
  if (dlg.exec() != QDialog::Accepted) return;
  (text ? MsgTextColor : MsgBackColor) = dlg.selectedColor();
  PaintMessageSample();
}

// Checks one page and stops at the first problem, with the focus on the field and a warning. A
// page whose main box is off passes without a look at its fields, and the common page has no
// checks. The page should be the visible one, or the focus goes to a hidden field.
bool TfmDesktop::CheckPage(int page) {
  // Always returns false, so that a check can report and leave in one statement.
  auto fail = [](QWidget* focus, const char* text) {
    focus->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U(text));
    return false;
  };
  auto reserved = [](QLineEdit* edit) { return HoldsReservedName(S(edit->text())); };
  auto blank = [](QLineEdit* edit) { return TrimBlanks(S(edit->text())).empty(); };
  // What the line daemon reads of the item's file, in its stored bytes.
  auto tooLong = [](QLineEdit* edit) { return korv::codec::Cp932Size(S(edit->text())) > KOR_GRP_DESKTOP_TEXT_MAX; };
  // Must be static or otherwise outlive the checks, because kTooLong points into it.
  static const std::string kTooLongText =
      "メッセージは" + std::to_string(KOR_GRP_DESKTOP_TEXT_MAX) + "バイト以内で指定してください";
  const char* const kTooLong = kTooLongText.c_str();
  switch (page) {
    case kPageLamp: {
      if (!chkDTPlamp->isChecked()) return true;
      // One checked frame or the box for all is enough. With no switching action (radio 0) a frame
      // is not required.
      bool frame = chkDTPFrameAll->isChecked();
      for (QCheckBox* c : chkDTPFrame) frame = frame || c->isChecked();
      if (!optDTPSwitch[0]->isChecked() && !frame) return fail(chkDTPFrameAll, "リレー番号を指定して下さい");
      // The field is enabled only for the choices that take a switch-off time, so a leftover value
      // behind a disabled field cannot block the page.
      if (edtDTPAutoOffTime->isEnabled() &&
          !CheckIntegerRange(edtDTPAutoOffTime, 1, 300, "自動消灯時間は %d - %d秒で指定してください"))
        return false;
      if (!CheckIntegerRange(edtDTPBeepRepeat, 0, 300, "ブザー繰返し回数は %d - %dの値で指定してください"))
        return false;
      if (chkDTPMessage->isChecked()) {
        // The order decides which message appears: a missing text first, then a reserved file
        // name, then the length. A reserved name matters only if the text is a file.
        if (blank(edtDTPMessage)) return fail(edtDTPMessage, "メッセージを指定してください");
        if (optDTPMessageFile->isChecked() && reserved(edtDTPMessage))
          return fail(edtDTPMessage, "このファイル名は指定できません");
        if (tooLong(edtDTPMessage)) return fail(edtDTPMessage, kTooLong);
      }
      return true;
    }
    case kPageSound:
      if (!chkWAVSound->isChecked()) return true;
      if (!CheckIntegerRange(edtWAVRepeat, 1, 100, "サウンド再生繰返し回数は %d - %dの値で指定してください"))
        return false;
      if (blank(edtWAVFile)) return fail(edtWAVFile, "再生ファイルを指定してください");
      if (reserved(edtWAVFile)) return fail(edtWAVFile, "このファイル名は指定できません");
      return true;
    case kPageRead:
      // Follows the lamp message: a reserved name is refused for a file only, the length limit
      // holds for text and file alike.
      if (!chkReadMsg->isChecked()) return true;
      if (!CheckIntegerRange(edtRMsgRepeat, 1, 100, "読み上げ繰返し回数は %d - %dの値で指定してください"))
        return false;
      if (blank(edtRMsgMessage)) return fail(edtRMsgMessage, "メッセージを指定してください");
      if (optRMsgTypeFile->isChecked() && reserved(edtRMsgMessage))
        return fail(edtRMsgMessage, "このファイル名は指定できません");
      if (tooLong(edtRMsgMessage)) return fail(edtRMsgMessage, kTooLong);
      return true;
    case kPageBeep:
      if (!chkBeep->isChecked()) return true;
      return CheckIntegerRange(edtBeepRepeat, 0, 300, "ビープ音繰返し回数は %d - %dの値で指定してください");
    default:
      return true;
  }
}

// Qt reports the change after the new tab is already showing. The old page is brought back first,
// so that a warning and its focus appear on the page they belong to, and the new page is opened if
// the check passes. From lamp to sound the tab thus goes 2, 1 and again 2.
void TfmDesktop::PagesChange(int index) {
  // The setCurrentIndex calls below and in FormShow emit the same signal; without this guard they
  // would start further checks.
  if (switching_) return;
  const int from = shownPage_;
  if (index != from) {
    // A page is left only valid.
    switching_ = true;
    Pages->setCurrentIndex(from);
    const bool ok = CheckPage(from);
    if (ok) Pages->setCurrentIndex(index);
    switching_ = false;
    // shownPage_ still names the old page here, so the next attempt to leave it is checked again.
    if (!ok) return;
  }
  shownPage_ = Pages->currentIndex();
}

// Writes the widgets back into item_ without checking them, so the page checks must have passed
// before. Fields are stored even if their feature is switched off, which keeps them for the next
// time it is switched on.
void TfmDesktop::StorePages() {
  TKorvNetItemDesktop& d = *item_;
  d.Title = S(edtCmnTitle->text());
  d.UseCalender = optCmnCalSet->isChecked();
  d.UseSchedule = optCmnSchSet->isChecked();
  d.NotifyPortNo = S(edtCmnNotifyPortNo->text());
  d.NoWaitNotify = chkCmnNoWaitSendMsg->isChecked();
  // The targets are rebuilt in the order of Rows, which carries additions, removals and moves over
  // in one go. Copies are stored, so Rows keeps its own entries.
  d.Notifies.FreeAll();
  for (auto& row : Rows) {
    auto copy = std::make_unique<TKorvDesktopItemNotify>();
    copy->Assign(*row);
    d.Notifies.Add(std::move(copy));
  }
  d.UsePatoLamp = chkDTPlamp->isChecked();
  // Undoes the offset of LoadPages: radio 2 stores 1. With no radio checked, d.Switch + 1 comes
  // back and the subtraction restores the old value.
  d.Switch = RadioValue({optDTPSwitch[0], optDTPSwitch[1], optDTPSwitch[2], optDTPSwitch[3], optDTPSwitch[4],
                         optDTPSwitch[5]},
                        d.Switch + 1) -
             1;
  d.AutoOff = chkDTPAutoOff->isChecked();
  d.AutoOffInterval = udDTPAutoOffTime->Position();
  // The box for all frames wins over single checks and stores "0". Otherwise the positions are
  // written from 1 up, so the first and third box give "1,3" and no box gives an empty text, which
  // LoadPages reads as no frame.
  if (chkDTPFrameAll->isChecked()) {
    d.Frame = "0";
  } else {
    std::string frames;
    for (int i = 0; i < 8; ++i)
      if (chkDTPFrame[i]->isChecked()) frames += (frames.empty() ? "" : ",") + std::to_string(i + 1);
    d.Frame = frames;
  }
  d.UsePlampBeep = chkDTPBeep->isChecked();
  d.PlampBeepRepeat = udDTPBeepRepeat->Position();
  d.UsePlampMesssage = chkDTPMessage->isChecked();
  // If neither radio is checked, the old type is kept, as with the switch.
  d.PlampMessageType = RadioValue({optDTPMessageString, optDTPMessageFile}, d.PlampMessageType);
  d.PlampMessage = S(edtDTPMessage->text());
  d.PlampMsgStringColor = FromColor(MsgTextColor);
  d.PlampMsgBackColor = FromColor(MsgBackColor);
  d.UseSound = chkWAVSound->isChecked();
  d.WavFile = S(edtWAVFile->text());
  d.WavFileType = 0;
  d.SoundRepeat = udWAVRepeat->Position();
  d.UseReadMsg = chkReadMsg->isChecked();
  d.ReadMsgType = RadioValue({optRMsgTypeString, optRMsgTypeFile}, d.ReadMsgType);
  d.ReadMsg = S(edtRMsgMessage->text());
  d.ReadRepeat = udRMsgRepeat->Position();
  d.UseBeep = chkBeep->isChecked();
  d.BeepRepeat = udBeepRepeat->Position();
}

void TfmDesktop::btnOKClick() {
  // The current page is the one not yet checked by PagesChange, which lets the user leave a page
  // only once it is valid. A refusal keeps the dialog open with nothing stored.
  if (!CheckPage(Pages->currentIndex())) return;
  StorePages();
  accept();
}
