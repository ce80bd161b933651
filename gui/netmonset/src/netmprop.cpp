// The network monitor group's properties dialog and the start-up of netmonset.
#include "pinglib.h"
#include "korv/netmonset/netmprop.h"

#include <QApplication>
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
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>

#include "envdata/bell.h"
#include "envdata/envutil.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/updown.h"
#include "korv/gui/frame.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/groupcalsch.h"
#include "korv/mondlg/groupopen.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/mondlg/showprog.h"
#include "korv/netmonset/hostdlgs.h"
#include "korvdat.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// The position in this table is the number stored as the group's Zone, so the order must not
// change. The O kind offers all six names, the other kind entries 0 and 4.
const char* const kZones[] = {"危険域", "重要警戒域", "警戒域", "注意域", "正常域", "その他"};
constexpr int kZoneCount = 6;

// Returns the pointer with its own type, so that a widget can be created, named and assigned to
// its member in one expression.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromUtf8(name));
  return w;
}

// The limit is in bytes, not in characters as with setMaxLength; 0 sets none here.
QLineEdit* Edit(QWidget* parent, const char* name, int bytes = 0) {
  auto* e = Named(new QLineEdit(parent), name);
  if (bytes > 0) SetStoredByteLimit(e, bytes);
  return e;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  return Named(new QPushButton(U(text), parent), name);
}

QCheckBox* Check(QWidget* parent, const char* name, const char* text) {
  return Named(new QCheckBox(U(text), parent), name);
}

QRadioButton* Radio(QWidget* parent, const char* name, const char* text) {
  return Named(new QRadioButton(U(text), parent), name);
}

// The parts of a "+" list.
std::vector<std::string> Parts(const QLineEdit* e) {
  std::vector<std::string> list;
  SplitPlusSeparatedList(S(e->text()), list);
  return list;
}

bool Blank(const QLineEdit* e) { return TrimBlanks(e->text()).isEmpty(); }

// A list with a blank part or more than three parts.
bool BadList(const QLineEdit* e) {
  // With a+b+c there are three parts and the list passes. a+b+c+d fails on the count, and a+ +c on
  // its blank middle part.
  const auto list = Parts(e);
  if (list.size() > 3) return true;
  for (const auto& p : list)
    if (TrimBlanks(p).empty()) return true;
  return false;
}

bool TooManyFiles(const QLineEdit* e) { return Parts(e).size() > 3; }

// Returns false so that a check can complain and fail in one statement. The focus is moved first,
// which puts the user back in the field once the message is closed. The field should be on the
// page in view, which the callers see to.
bool Refuse(QWidget* focus, const QString& text) {
  focus->setFocus(Qt::OtherFocusReason);
  ShowWarningMessage(text);
  return false;
}

bool RefuseFiles(QWidget* focus) { return Refuse(focus, U("指定できるファイルは %1つまでです").arg(3)); }

// "ﾌｧｲﾙ" 0, "SMSｺｰﾄﾞ" 1, "文字" 2.
int BellKind(QRadioButton* file, QRadioButton* code) { return file->isChecked() ? 0 : code->isChecked() ? 1 : 2; }
// The reverse of BellKind, where a stored number other than 0 or 1 shows as text. Mind the order
// of the parameters: text stands before code here, while BellKind takes file and code.
void ShowBellKind(int kind, QRadioButton* file, QRadioButton* text, QRadioButton* code) {
  (kind == 0 ? file : kind == 1 ? code : text)->setChecked(true);
}

// A panel of radio buttons in a row.
QWidget* RadioRow(QWidget* parent, const char* name, std::initializer_list<QRadioButton**> targets,
                  std::initializer_list<std::pair<const char*, const char*>> texts) {
  // Radio buttons with the same parent exclude each other, so the row gets a panel of its own and
  // does not disturb others on the page. The targets are the addresses of the dialog's members,
  // which are filled here. texts must have an entry for each target, as both are walked together.
  auto* w = Named(new QWidget(parent), name);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  auto t = texts.begin();
  for (QRadioButton** s : targets) {
    *s = Radio(w, t->first, t->second);
    l->addWidget(*s);
    ++t;
  }
  l->addStretch();
  return w;
}

// One labelled edit with an optional "..." button on a grid row.
void Row(QGridLayout* g, int row, const char* label, QWidget* field, QPushButton* browse = nullptr) {
  // The label takes its parent from the field, so the field must already sit in its box when this
  // is called.
  auto* l = new QLabel(U(label), field->parentWidget());
  SetBuddy(l, field);
  g->addWidget(l, row, 0);
  g->addWidget(field, row, 1);
  if (browse) g->addWidget(browse, row, 2);
}

}  // namespace

// The constructor builds and connects the controls, with an empty group in place. FormCreate then
// reads the arguments and the group, and the first showEvent fills the controls through FormShow.
TfmNetMProp::TfmNetMProp(QWidget* owner) : QDialog(owner), group_(std::make_unique<TKorvNMonGroup>()) {
  setObjectName("fmNetMProp");
  auto* top = new QVBoxLayout(this);
  PageControl = Named(new QTabWidget(this), "PageControl");
  top->addWidget(PageControl);
  BuildGeneral();
  BuildTelBell();
  BuildMailAgent();
  BuildNet();
  BuildPLamp();
  BuildOther();
  top->addLayout(MakeOkCancelRow(this, btnOk, btnCancel));
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  // Connected after the pages are built, because adding the first tab already emits
  // currentChanged. OnPageChanged relies on currentPage_, which FormShow sets.
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int i) { OnPageChanged(i); });
}

TfmNetMProp::~TfmNetMProp() = default;

void TfmNetMProp::BuildGeneral() {
  tabGeneral = Named(new QWidget, "tabGeneral");
  PageControl->addTab(tabGeneral, U("全般"));
  auto* g = new QGridLayout(tabGeneral);
  edtId = Edit(tabGeneral, "edtId");
  edtId->setMaxLength(20);
  edtComment = Edit(tabGeneral, "edtComment", 50);
  cbxZone = Named(new QComboBox(tabGeneral), "cbxZone");
  Row(g, 0, "名称(&N):", edtId);
  Row(g, 1, "説明(&C):", edtComment);
  lblZone = new QLabel(U("監視域(&Z):"), tabGeneral);
  SetBuddy(lblZone, cbxZone);
  g->addWidget(lblZone, 2, 0);
  g->addWidget(cbxZone, 2, 1);

  auto* filter = Named(new QGroupBox(U("ﾌｨﾙﾀ(&L):"), tabGeneral), "grpFilter");
  auto* fl = new QGridLayout(filter);
  edtFilterStr = Edit(filter, "edtFilterStr");
  cbxCondition = Named(new QComboBox(filter), "cbxCondition");
  Row(fl, 0, "文字列", edtFilterStr);
  lblCondition = new QLabel(U("条件"), filter);
  fl->addWidget(lblCondition, 1, 0);
  fl->addWidget(cbxCondition, 1, 1);
  g->addWidget(filter, 3, 0, 1, 3);

  auto* calsch = new QHBoxLayout;
  grpCal = Named(new QGroupBox(U("ｶﾚﾝﾀﾞｰ(&D):"), tabGeneral), "grpCal");
  auto* cl = new QHBoxLayout(grpCal);
  optNoCal = Radio(grpCal, "optNoCal", "指定しない");
  optCal = Radio(grpCal, "optCal", "個別に設定");
  btnCalSet = Button(grpCal, "btnCalSet", "設定(&P)...");
  cl->addWidget(optNoCal);
  cl->addWidget(optCal);
  cl->addWidget(btnCalSet);
  grpSch = Named(new QGroupBox(U("ｽｹｼﾞｭｰﾙ(&S):"), tabGeneral), "grpSch");
  auto* sl = new QHBoxLayout(grpSch);
  optNoSch = Radio(grpSch, "optNoSch", "指定しない");
  optSch = Radio(grpSch, "optSch", "個別に設定");
  btnSchSet = Button(grpSch, "btnSchSet", "設定(&F)...");
  sl->addWidget(optNoSch);
  sl->addWidget(optSch);
  sl->addWidget(btnSchSet);
  calsch->addWidget(grpCal);
  calsch->addWidget(grpSch);
  g->addLayout(calsch, 4, 0, 1, 3);

  auto* lbl = new QLabel(U("監視するﾎｽﾄ一覧(&M):"), tabGeneral);
  g->addWidget(lbl, 5, 0, 1, 2);
  lvHosts = Named(new QTreeWidget(tabGeneral), "lvHosts");
  lvHosts->setHeaderLabels({U("ﾎｽﾄ名"), U("IPｱﾄﾞﾚｽ"), U("ｾｸﾞﾒﾝﾄ名")});
  lvHosts->setRootIsDecorated(false);
  lvHosts->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvHosts->header()->setSectionsClickable(true);
  SetBuddy(lbl, lvHosts);
  g->addWidget(lvHosts, 6, 0, 1, 3);
  btnHostEdit = Button(tabGeneral, "btnHostEdit", "編集(&E)...");
  btnSave = Button(tabGeneral, "btnSave", "一覧保存");
  auto* parent = Named(new QGroupBox(U("親ﾉｰﾄﾞ"), tabGeneral), "grpParent");
  auto* pl = new QGridLayout(parent);
  edtParentName = Edit(parent, "edtParentName");
  edtParentIP = Edit(parent, "edtParentIP");
  edtParentName->setReadOnly(true);
  edtParentIP->setReadOnly(true);
  Row(pl, 0, "ﾎｽﾄ名", edtParentName);
  Row(pl, 1, "IPｱﾄﾞﾚｽ", edtParentIP);
  g->addWidget(parent, 7, 0, 1, 2);
  auto* bl = new QVBoxLayout;
  bl->addWidget(btnHostEdit);
  bl->addWidget(btnSave);
  g->addLayout(bl, 7, 2);

  connect(optNoCal, &QRadioButton::toggled, this, [this] { btnCalSet->setEnabled(optCal->isChecked()); });
  connect(optCal, &QRadioButton::toggled, this, [this] { btnCalSet->setEnabled(optCal->isChecked()); });
  connect(optNoSch, &QRadioButton::toggled, this, [this] { btnSchSet->setEnabled(optSch->isChecked()); });
  connect(optSch, &QRadioButton::toggled, this, [this] { btnSchSet->setEnabled(optSch->isChecked()); });
  connect(btnCalSet, &QPushButton::clicked, this, [this] { btnCalSetClick(); });
  connect(btnSchSet, &QPushButton::clicked, this, [this] { btnSchSetClick(); });
  connect(btnHostEdit, &QPushButton::clicked, this, [this] { btnHostEditClick(); });
  connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
  connect(edtFilterStr, &QLineEdit::textChanged, this, [this] { UpdateCondition(); });
  connect(lvHosts->header(), &QHeaderView::sectionClicked, this,
          [this](int c) { netmonset::ClickSort(lvHosts, c, sortCol_, asc_); });
}

void TfmNetMProp::BuildTelBell() {
  tabTelBell = Named(new QWidget, "tabTelBell");
  PageControl->addTab(tabTelBell, U("電話・SMS"));
  auto* v = new QVBoxLayout(tabTelBell);
  chkTel = Check(tabTelBell, "chkTel", "電話に発信(&T):");
  grpTel = Named(new QGroupBox(tabTelBell), "grpTel");
  auto* tg = new QGridLayout(grpTel);
  edtTelNo = Edit(grpTel, "edtTelNo", 256);
  edtTelMsg = Edit(grpTel, "edtTelMsg", 520);
  btnTelMsgBrw = Button(grpTel, "btnTelMsgBrw", "...");
  Row(tg, 0, "番号(&N):", edtTelNo);
  Row(tg, 1, "ﾒｯｾｰｼﾞ(&F):", edtTelMsg, btnTelMsgBrw);
  v->addWidget(chkTel);
  v->addWidget(grpTel);

  chkBell = Check(tabTelBell, "chkBell", "SMSに発信(&B):");
  grpBell = Named(new QGroupBox(tabTelBell), "grpBell");
  auto* bg = new QGridLayout(grpBell);
  edtBellNo = Edit(grpBell, "edtBellNo", 256);
  cbxBellCorp = Named(new QComboBox(grpBell), "cbxBellCorp");
  edtBellMsg = Edit(grpBell, "edtBellMsg", 520);
  btnBellMsgBrw = Button(grpBell, "btnBellMsgBrw", "...");
  pnlBellType = RadioRow(grpBell, "pnlBellType", {&optBellFile, &optBellFree, &optBellCode},
                         {{"optBellFile", "ﾌｧｲﾙ"}, {"optBellFree", "文字"}, {"optBellCode", "SMSｺｰﾄﾞ"}});
  Row(bg, 0, "番号(&R):", edtBellNo);
  Row(bg, 1, "SMSの種類(&C):", cbxBellCorp);
  Row(bg, 2, "ﾒｯｾｰｼﾞ(&M):", edtBellMsg, btnBellMsgBrw);
  bg->addWidget(pnlBellType, 3, 1);
  v->addWidget(chkBell);
  v->addWidget(grpBell);
  v->addStretch();

  connect(chkTel, &QCheckBox::toggled, this, [this] { RuleTel(); });
  connect(chkBell, &QCheckBox::toggled, this, [this] { RuleBell(); });
  // The kind of message decides whether the browse button can be used, so a change of kind runs
  // the rule as the check box does.
  for (QRadioButton* r : {optBellFile, optBellFree, optBellCode})
    connect(r, &QRadioButton::toggled, this, [this] { RuleBell(); });
  connect(btnTelMsgBrw, &QPushButton::clicked, this, [this] { PickFiles(0, edtTelMsg); });
  connect(btnBellMsgBrw, &QPushButton::clicked, this, [this] { PickFiles(1, edtBellMsg); });
}

void TfmNetMProp::BuildMailAgent() {
  tabMailAgent = Named(new QWidget, "tabMailAgent");
  PageControl->addTab(tabMailAgent, U("ﾒｰﾙ・ｴｰｼﾞｪﾝﾄ"));
  auto* v = new QVBoxLayout(tabMailAgent);
  chkMail = Check(tabMailAgent, "chkMail", "ﾒｰﾙに発信(&M):");
  grpMail = Named(new QGroupBox(tabMailAgent), "grpMail");
  auto* mg = new QGridLayout(grpMail);
  edtMaiAddr = Edit(grpMail, "edtMaiAddr", 256);
  edtMailFie = Edit(grpMail, "edtMailFie", 520);
  btnBrwMailMsg = Button(grpMail, "btnBrwMailMsg", "...");
  Row(mg, 0, "宛先(&T):", edtMaiAddr);
  Row(mg, 1, "ﾌｧｲﾙ(&F):", edtMailFie, btnBrwMailMsg);
  v->addWidget(chkMail);
  v->addWidget(grpMail);

  chkCat = Check(tabMailAgent, "chkCat", "ｴｰｼﾞｪﾝﾄに発信(&C):");
  grpCat = Named(new QGroupBox(tabMailAgent), "grpCat");
  auto* cg = new QGridLayout(grpCat);
  edtCatAddr = Edit(grpCat, "edtCatAddr", 256);
  edtCatNo = Edit(grpCat, "edtCatNo", 256);
  edtCatPass = Edit(grpCat, "edtCatPass", 50);
  edtCatPass->setEchoMode(QLineEdit::Password);
  edtCatFile = Edit(grpCat, "edtCatFile", 520);
  btnCatFile = Button(grpCat, "btnCatFile", "...");
  Row(cg, 0, "ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ(&A):", edtCatAddr);
  Row(cg, 1, "回線番号(&N):", edtCatNo);
  Row(cg, 2, "ﾊﾟｽﾜｰﾄﾞ(&P):", edtCatPass);
  Row(cg, 3, "ﾌｧｲﾙ(&R):", edtCatFile, btnCatFile);
  v->addWidget(chkCat);
  v->addWidget(grpCat);
  v->addStretch();

  connect(chkMail, &QCheckBox::toggled, this, [this] { RuleMail(); });
  connect(chkCat, &QCheckBox::toggled, this, [this] { RuleCat(); });
  connect(btnBrwMailMsg, &QPushButton::clicked, this, [this] { PickFiles(2, edtMailFie); });
  connect(btnCatFile, &QPushButton::clicked, this, [this] { PickFiles(3, edtCatFile); });
}

void TfmNetMProp::BuildNet() {
  tabNet = Named(new QWidget, "tabNet");
  PageControl->addTab(tabNet, U("連絡網"));
  auto* v = new QVBoxLayout(tabNet);
  chkNet = Check(tabNet, "chkNet", "連絡網に発信(&N):");
  grpNet = Named(new QGroupBox(tabNet), "grpNet");
  auto* g = new QGridLayout(grpNet);
  edtNetID = Edit(grpNet, "edtNetID", 4);
  edtNetTelMsg = Edit(grpNet, "edtNetTelMsg", 520);
  btnNetTelMsg = Button(grpNet, "btnNetTelMsg", "...");
  edtNetBellMsg = Edit(grpNet, "edtNetBellMsg", 520);
  btnNetBellMsg = Button(grpNet, "btnNetBellMsg", "...");
  edtNetMailFile = Edit(grpNet, "edtNetMailFile", 520);
  btnNetMailFile = Button(grpNet, "btnNetMailFile", "...");
  edtNetCatchFile = Edit(grpNet, "edtNetCatchFile", 520);
  btnNetCatchFile = Button(grpNet, "btnNetCatchFile", "...");
  chkNoNotifyID = Check(grpNet, "chkNoNotifyID", "連絡網IDは通知しない(&T)");
  Row(g, 0, "連絡網ID(&I):", edtNetID);
  Row(g, 1, "電話ﾒｯｾｰｼﾞ(&V):", edtNetTelMsg, btnNetTelMsg);
  Row(g, 2, "SMS ﾒｯｾｰｼﾞ(&R):", edtNetBellMsg, btnNetBellMsg);
  Row(g, 4, "ﾒｰﾙﾌｧｲﾙ(&F):", edtNetMailFile, btnNetMailFile);
  Row(g, 5, "ｴｰｼﾞｪﾝﾄ送信ﾌｧｲﾙ(&C):", edtNetCatchFile, btnNetCatchFile);
  g->addWidget(chkNoNotifyID, 6, 1);
  // The kind panel sits beside the box, so it follows the net check box
  // on its own.
  pnlNetBellType =
      RadioRow(tabNet, "pnlNetBellType", {&optNetBellFile, &optNetBellFree, &optNetBellCode},
               {{"optNetBellFile", "ﾌｧｲﾙ"}, {"optNetBellFree", "文字"}, {"optNetBellCode", "SMSｺｰﾄﾞ"}});
  v->addWidget(chkNet);
  v->addWidget(grpNet);
  v->addWidget(pnlNetBellType);
  v->addStretch();

  connect(chkNet, &QCheckBox::toggled, this, [this] { RuleNet(); });
  for (QRadioButton* r : {optNetBellFile, optNetBellFree, optNetBellCode})
    connect(r, &QRadioButton::toggled, this, [this] { RuleNet(); });
  connect(btnNetTelMsg, &QPushButton::clicked, this, [this] { PickFiles(0, edtNetTelMsg); });
  connect(btnNetBellMsg, &QPushButton::clicked, this, [this] { PickFiles(1, edtNetBellMsg); });
  connect(btnNetMailFile, &QPushButton::clicked, this, [this] { PickFiles(2, edtNetMailFile); });
  connect(btnNetCatchFile, &QPushButton::clicked, this, [this] { PickFiles(3, edtNetCatchFile); });
}

void TfmNetMProp::BuildPLamp() {
  tabPLamp = Named(new QWidget, "tabPLamp");
  PageControl->addTab(tabPLamp, U("ﾊﾟﾄﾗﾝﾌﾟ"));
  auto* v = new QVBoxLayout(tabPLamp);
  chkPLamp = Check(tabPLamp, "chkPLamp", "ﾊﾟﾄﾗﾝﾌﾟに通知(&P):");
  v->addWidget(chkPLamp);

  grpPLamp = Named(new QGroupBox(tabPLamp), "grpPLamp");
  auto* g = new QGridLayout(grpPLamp);
  optPLampOn = Radio(grpPLamp, "optPLampOn", "点灯する");
  g->addWidget(BuddyLabel(U("動作(&M):"), optPLampOn, grpPLamp), 0, 0);
  optPLampOff = Radio(grpPLamp, "optPLampOff", "消灯する");
  optPLampOnOff = Radio(grpPLamp, "optPLampOnOff", "点灯と消灯");
  g->addWidget(optPLampOn, 0, 1);
  g->addWidget(optPLampOff, 0, 2);
  g->addWidget(optPLampOnOff, 0, 3);
  chkPLampAutoOff = Check(grpPLamp, "chkPLampAutoOff", "自動的に消灯する：");
  edtPLampIntval = Edit(grpPLamp, "edtPLampIntval");
  udIntval = Named(new TKorvUpDownArrows(grpPLamp), "udIntval");
  udIntval->setRange(1, 300);
  lblIntval = new QLabel(U("秒 点灯後"), grpPLamp);
  g->addWidget(chkPLampAutoOff, 1, 1);
  g->addWidget(edtPLampIntval, 1, 2);
  g->addWidget(udIntval, 1, 3);
  g->addWidget(lblIntval, 1, 4);
  chkPlRemote = Check(grpPLamp, "chkPlRemote", "ﾘﾓｰﾄで使用(&N):");
  g->addWidget(chkPlRemote, 2, 0, 1, 2);
  lblPLampCom = new QLabel(U("ﾎﾟｰﾄ名(&O):"), grpPLamp);
  cbxPLampCom = Named(new QComboBox(grpPLamp), "cbxPLampCom");
  SetBuddy(lblPLampCom, cbxPLampCom);
  g->addWidget(lblPLampCom, 3, 0);
  g->addWidget(cbxPLampCom, 3, 1, 1, 2);
  cbxPLampChannel = Named(new QComboBox(grpPLamp), "cbxPLampChannel");
  // Item 0 means no channel, which makes the index of the combo the stored channel number: 3 is
  // the third channel.
  cbxPLampChannel->addItem(U("設定しない"));
  static const char* const kChannels[] = {"１", "２", "３", "４", "５", "６", "７", "８"};
  for (const char* c : kChannels) cbxPLampChannel->addItem(U("チャンネル") + U(c));
  auto* ch = new QLabel(U("ﾁｬﾝﾈﾙ番号(&C):"), grpPLamp);
  SetBuddy(ch, cbxPLampChannel);
  g->addWidget(ch, 4, 0);
  g->addWidget(cbxPLampChannel, 4, 1, 1, 2);
  btnRelayCorp = Button(grpPLamp, "btnRelayCorp", "ﾘﾚｰ種別");
  g->addWidget(btnRelayCorp, 4, 3);
  v->addWidget(grpPLamp);

  // The remote kinds sit in a panel outside grpPLamp, so they do not exclude the action radio
  // buttons. RulePLamp has to enable this panel separately for the same reason.
  pnlRemote = Named(new QWidget(tabPLamp), "pnlRemote");
  auto* r = new QGridLayout(pnlRemote);
  edtPlRemoteAddr = Edit(pnlRemote, "edtPlRemoteAddr", 256);
  Row(r, 0, "場所(&S):", edtPlRemoteAddr);
  optPlRemoteNet = Radio(pnlRemote, "optPlRemoteNet", "ﾈｯﾄﾜｰｸ");
  optPlRemoteTel = Radio(pnlRemote, "optPlRemoteTel", "電話回線");
  optPlRemoteCvt = Radio(pnlRemote, "optPlRemoteCvt", "ｺﾝﾊﾞｰﾀ");
  auto* kinds = new QHBoxLayout;
  kinds->addWidget(optPlRemoteNet);
  kinds->addWidget(optPlRemoteTel);
  kinds->addWidget(optPlRemoteCvt);
  r->addLayout(kinds, 1, 1);
  lblPlRemotePass = new QLabel(U("ﾊﾟｽﾜｰﾄﾞ(&W):"), pnlRemote);
  edtPlRemotePass = Edit(pnlRemote, "edtPlRemotePass", 50);
  edtPlRemotePass->setEchoMode(QLineEdit::Password);
  SetBuddy(lblPlRemotePass, edtPlRemotePass);
  r->addWidget(lblPlRemotePass, 2, 0);
  r->addWidget(edtPlRemotePass, 2, 1);
  v->addWidget(pnlRemote);

  auto* relays = new QHBoxLayout;
  chkPLampRelayAll = Check(tabPLamp, "chkPLampRelayAll", "全て");
  relays->addWidget(BuddyLabel(U("ﾘﾚｰ番号(&R):"), chkPLampRelayAll, tabPLamp));
  relays->addWidget(chkPLampRelayAll);
  pnlRelay = Named(new QWidget(tabPLamp), "pnlRelay");
  auto* rg = new QGridLayout(pnlRelay);
  rg->setContentsMargins(0, 0, 0, 0);
  // Index i stands for relay i + 1. For i = 9 the box is named chkPLampRelay10 and lands in the
  // second row, second column (9 / 8 = 1, 9 % 8 = 1).
  for (int i = 0; i < 16; ++i) {
    const std::string name = "chkPLampRelay" + std::to_string(i + 1);
    chkPLampRelay[i] = Check(pnlRelay, name.c_str(), std::to_string(i + 1).c_str());
    rg->addWidget(chkPLampRelay[i], i / 8, i % 8);
  }
  relays->addWidget(pnlRelay);
  v->addLayout(relays);
  v->addStretch();

  connect(chkPLamp, &QCheckBox::toggled, this, [this] { RulePLamp(); });
  connect(chkPlRemote, &QCheckBox::toggled, this, [this] { RulePLamp(); });
  for (QRadioButton* b : {optPlRemoteNet, optPlRemoteTel, optPlRemoteCvt})
    connect(b, &QRadioButton::toggled, this, [this] { RulePLamp(); });
  for (QRadioButton* b : {optPLampOn, optPLampOff, optPLampOnOff})
    connect(b, &QRadioButton::toggled, this, [this] { RulePLamp(); });
  connect(chkPLampRelayAll, &QCheckBox::toggled, this, [this] { RulePLamp(); });
  connect(btnRelayCorp, &QPushButton::clicked, this, [this] { btnRelayCorpClick(); });
  // The edit and its up-down move together; a text that is no number in
  // range leaves the up-down where it is, for the page check to refuse.
  connect(udIntval, &QSpinBox::valueChanged, this, [this](int n) {
    // The comparison ends the exchange between the two handlers. Typing 45 moves the up-down to
    // 45, which finds the same text in the edit and leaves it and its cursor alone.
    if (edtPLampIntval->text() != QString::number(n)) edtPLampIntval->setText(QString::number(n));
  });
  connect(edtPLampIntval, &QLineEdit::textChanged, this, [this](const QString& t) {
    int n;
    // Typing 450 passes through 4 and 45, which the up-down follows, and then stops at 45 while
    // the edit shows 450. CheckPLampPage reads the edit and so notices the difference.
    if (KorvTryStrToInt(S(t), n) && n >= 1 && n <= 300 && udIntval->value() != n) udIntval->setValue(n);
  });
}

void TfmNetMProp::BuildOther() {
  tabOther = Named(new QWidget, "tabOther");
  PageControl->addTab(tabOther, U("その他"));
  auto* v = new QVBoxLayout(tabOther);
  chkFax = Check(tabOther, "chkFax", "FAXに発信(&F):");
  grpFax = Named(new QGroupBox(tabOther), "grpFax");
  auto* fg = new QGridLayout(grpFax);
  edtFaxNo = Edit(grpFax, "edtFaxNo", 256);
  Row(fg, 0, "FAX番号(&N):", edtFaxNo);
  v->addWidget(chkFax);
  v->addWidget(grpFax);
  chkCommand = Check(tabOther, "chkCommand", "ｺﾏﾝﾄﾞを実行する(&E):");
  grpCommand = Named(new QGroupBox(tabOther), "grpCommand");
  auto* cg = new QGridLayout(grpCommand);
  edtCommand = Edit(grpCommand, "edtCommand", 1023);
  btnCmdBrw = Button(grpCommand, "btnCmdBrw", "...");
  Row(cg, 0, "ｺﾏﾝﾄﾞ(&C):", edtCommand, btnCmdBrw);
  chkCmdNo = Check(grpCommand, "chkCmdNo", "ｺﾏﾝﾄﾞ番号指定");
  // Hidden but still in use: it carries the group's CommandType from ShowSettings to StoreInput,
  // and while checked it keeps the browse button off.
  chkCmdNo->setVisible(false);
  cg->addWidget(chkCmdNo, 1, 1);
  v->addWidget(chkCommand);
  v->addWidget(grpCommand);
  v->addStretch();
  connect(chkFax, &QCheckBox::toggled, this, [this] { RuleFax(); });
  connect(chkCommand, &QCheckBox::toggled, this, [this] { RuleCommand(); });
  connect(chkCmdNo, &QCheckBox::toggled, this, [this] { RuleCommand(); });
  connect(btnCmdBrw, &QPushButton::clicked, this, [this] { PickFiles(4, edtCommand); });
}

// ---- start-up

std::string TfmNetMProp::GetLockName(const std::string& section) const {
  // The id is made from the kind and the section, so state_.IsOKind must be settled before the
  // first call. FormShow names the receiver with the same text.
  return std::string(kNetMonRecord.LockPrefix) + NMonRecordId(state_.IsOKind, section);
}

// The kinds are stored in two files, so the same section number can stand for a different group in
// each.
std::string TfmNetMProp::GroupFileName() const {
  return KorvJoinPath(TKorvRegDat::GetNetMonDir(), state_.IsOKind ? "netmon_o.dat" : "netmon_p.dat");
}

namespace {
// O-kind groups are watched through the node manager's library only.
constexpr const char* kNotWatchedWithoutOvw =
    "ノードマネージャのライブラリ(NetMonOVW_DLLpath)が設定されていないため、この種別のグループは監視されません";
}  // namespace

// A false result comes with exitCode_ set, and main then ends without showing the window. The
// steps build on each other: the kind is needed for the lock and the file name, and the caption
// needs the ID that Load brings.
bool TfmNetMProp::FormCreate(const std::vector<std::string>& args) {
  // An unreadable installation or SMS list ends the run; the reason is shown
  // rather than leaving the operator with a window that never came.
  try {
    TKorvRegDat reg;
    reg.Load();
    bells_ = std::make_unique<TKorvOptionBellList>();
    bells_->Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    exitCode_ = kNetMonSetExitFailed;
    return false;
  }
  bool settingsRead = true;
  try {
    TKorvNMonGroupList list(TKorvRegDat::GetNetMonDir());
    list.LoadSettings();
    // A path of blanks counts as not configured. The flag decides on the warning below, on the one
    // after saving, and on the question the host editor asks before an import.
    state_.OvwConfigured = !TrimBlanks(list.NetMonOVW_DLLpath).empty();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    settingsRead = false;
  }
  if (settingsRead && args.size() <= 2) {
    auto bad = [this] {
      ShowWarningMessage(U("パラメータが不正です"));
      exitCode_ = kNetMonSetExitBadArgs;
      return false;
    };
    if (args.empty()) return bad();
    // /op and /oa are both the O kind. With /op the node manager is the one import source and the
    // zone can be chosen; with /oa the other sources are open too and the zone is greyed.
    if (args[0] == "/op") {
      state_.IsOKind = true;
      state_.OvwOnly = true;
    } else if (args[0] == "/oa") {
      state_.IsOKind = true;
      state_.OvwOnly = false;
    } else if (args[0] == "/p") {
      state_.IsOKind = false;
      state_.OvwOnly = false;
    } else {
      return bad();
    }
    if (args.size() == 2) {
      const std::string& section = args[1];
      // The section names a lock and a section of the file: four digits only.
      if (!IsNMonSectionName(section)) return bad();
      // The lock is taken before the group is read, so that another run using the same lock cannot
      // change the group between this reading and the saving. It is kept in a member, as it must
      // last beyond this function.
      lock_ = std::make_unique<TKorvEditLock>(kNetMonRecord, NMonRecordId(state_.IsOKind, section));
      if (!lock_->Lock()) {
        ShowWarningMessage(U("%1 は他で編集中です").arg(Q(section)));
        exitCode_ = kNetMonSetExitLocked;
        return false;
      }
      // Load gets just the file name, so the section has to be set first. From here on a section
      // that is not empty also marks the group as an existing one: its name is fixed, and OK does
      // not look for a group of the same name.
      group_->Section = section;
      try {
        group_->Load(GroupFileName());
      } catch (const std::exception& e) {
        ShowErrorMessage(Q(e.what()));
        exitCode_ = kNetMonSetExitFailed;
        return false;
      }
    }
  }
  if (settingsRead && state_.IsOKind && !state_.OvwConfigured) ShowWarningMessage(U(kNotWatchedWithoutOvw));
  SetCaption();
  return true;
}

void TfmNetMProp::SetCaption() {
  const QString title = group_->ID.empty() ? U("ﾈｯﾄﾜｰｸ監視 - 新規") : U("ﾈｯﾄﾜｰｸ監視 - ") + Q(group_->ID);
  setWindowTitle(title);
  KorvSetApplicationTitle(title);
}

void TfmNetMProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Qt also sends a show event when a minimised window is restored. Without this test FormShow
  // would run again and put the stored settings over what the user has typed.
  if (shown_) return;
  shown_ = true;
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  FormShow();
}

void TfmNetMProp::FormShow() {
  // A new group has no section and thus no lock name, so it gets no receiver. For an existing
  // group the receiver is created under the name of its lock, and messages to it go to
  // HandleActivation.
  if (!group_->Section.empty() && !receiver_) {
    receiver_ = std::make_unique<TKorvSrvIpc>(this);
    receiver_->OnReceive = [this](TKorvSrvIpc*, uintptr_t wParam, intptr_t lParam) {
      HandleActivation(this, wParam, lParam);
    };
    receiver_->CreateHandle(GetLockName(group_->Section));
  }
  lvHosts->setSelectionBehavior(QAbstractItemView::SelectRows);
  cbxBellCorp->clear();
  int def = -1;
  // The item shows DispName and carries Name as its data, which is what StoreInput saves. Of
  // several entries marked as default the last one wins; with none marked the first entry is
  // chosen, and an empty list has no selection.
  for (int i = 0; bells_ && i < bells_->Count(); ++i) {
    const TKorvOptionBell* b = bells_->Get(i);
    cbxBellCorp->addItem(Q(b->DispName), Q(b->Name));
    if (b->IsDefault) def = i;
  }
  cbxBellCorp->setCurrentIndex(cbxBellCorp->count() > 0 ? (def >= 0 ? def : 0) : -1);
  cbxZone->clear();
  // In the short list the second item is entry 4 of the table, so index and zone number differ
  // there. ShowSettings and StoreInput translate between them.
  if (state_.IsOKind) {
    for (const char* z : kZones) cbxZone->addItem(U(z));
  } else {
    cbxZone->addItem(U(kZones[0]));
    cbxZone->addItem(U(kZones[4]));
  }
  cbxCondition->clear();
  cbxCondition->addItems({U("複数条件を全て満たすとき"), U("いずれかの条件を満たすとき")});
  cbxCondition->setCurrentIndex(0);
  // Must come before ShowSettings, which greys the two set buttons again where no individual
  // calendar or schedule is chosen.
  SetControlsEnabled(grpCal, true);
  SetControlsEnabled(grpSch, true);
  try {
    ShowSettings();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
  }
  // Setting a check box to the state it already has emits no toggled signal, so the rules are run
  // once here whatever the group contained. This also covers a ShowSettings that ended early with
  // an error.
  ApplyAllRules();
  // Without the flag this switch would run OnPageChanged. Since the handler is skipped,
  // currentPage_ has to be set by hand afterwards.
  switchingPage_ = true;
  PageControl->setCurrentWidget(tabGeneral);
  switchingPage_ = false;
  currentPage_ = PageControl->currentIndex();
}

// ---- showing and storing

void TfmNetMProp::EnableZone(bool on) {
  // A greyed combo is left without a selection, and StoreInput takes that as a sign to keep the
  // Zone the group was loaded with.
  lblZone->setEnabled(on);
  cbxZone->setEnabled(on);
  if (!on) cbxZone->setCurrentIndex(-1);
}

void TfmNetMProp::UpdateCondition() {
  // How conditions combine matters from two entries on: with the filter a the choice is greyed,
  // with a,b it is open.
  const bool on = KorvSplitCommaText(S(edtFilterStr->text())).size() >= 2;
  lblCondition->setEnabled(on);
  cbxCondition->setEnabled(on);
}

// StoreInput is the counterpart, and a new setting needs a line in both. Many of these calls emit
// signals that run the enabling rules while the page is half filled, so the final state comes from
// ApplyAllRules in FormShow.
void TfmNetMProp::ShowSettings() {
  TKorvNMonGroup& g = *group_;
  state_.HostFileKind = g.LastHostFile;
  // The name can be typed for a new group only. An existing group keeps the one it was saved
  // under.
  SetEditWritable(edtId, g.Section.empty());
  edtId->setText(Q(g.ID));
  edtComment->setText(Q(g.Comment));
  if (state_.IsOKind && !state_.OvwOnly) {
    EnableZone(false);
  } else {
    EnableZone(true);
    // For the O kind a number outside 0 to 5 shows no selection, and StoreInput then leaves it
    // alone. For the other kind, zone 4 is the second item and any other value shows as the first.
    if (state_.IsOKind)
      cbxZone->setCurrentIndex(g.Zone >= 0 && g.Zone < kZoneCount ? g.Zone : -1);
    else
      cbxZone->setCurrentIndex(g.Zone == 4 ? 1 : 0);
  }
  edtFilterStr->setText(Q(g.FilterString));
  // Item 0 asks for all conditions and is stored as true, so the index runs opposite to the flag.
  cbxCondition->setCurrentIndex(g.FilterCondition ? 0 : 1);
  UpdateCondition();
  (g.CalenderType == 1 ? optCal : optNoCal)->setChecked(true);
  (g.ScheduleType == 1 ? optSch : optNoSch)->setChecked(true);
  btnCalSet->setEnabled(optCal->isChecked());
  btnSchSet->setEnabled(optSch->isChecked());

  edtTelNo->setText(Q(g.TelNo));
  edtTelMsg->setText(Q(g.TelMessage));
  chkTel->setChecked(g.UseTel);
  edtBellMsg->setText(Q(g.BellMessage));
  edtBellNo->setText(Q(g.BellNo));
  ShowBellKind(g.BellMsgType, optBellFile, optBellFree, optBellCode);
  // With no name stored, the default picked by FormShow stays. A name missing from the list gives
  // -1 from findData; StoreInput then does not touch BellCorp, and the stored name survives an OK.
  if (!g.BellCorp.empty()) cbxBellCorp->setCurrentIndex(cbxBellCorp->findData(Q(g.BellCorp)));
  chkBell->setChecked(g.UseBell);

  const TKorvCrypt crypt;
  edtMaiAddr->setText(Q(g.MailAddr));
  edtMailFie->setText(Q(g.MailFile));
  chkMail->setChecked(g.UseMail);
  edtCatAddr->setText(Q(g.CatcherAddress));
  edtCatNo->setText(Q(g.CatcherNo));
  // The group holds the password encoded. It is decoded for the edit here and encoded again in
  // StoreInput.
  edtCatPass->setText(Q(crypt.Decode(g.CatcherPassword)));
  edtCatFile->setText(Q(g.CatcherFile));
  chkCat->setChecked(g.UseCatcher);

  edtNetID->setText(Q(g.NetID));
  chkNet->setChecked(g.UseNet);
  edtNetTelMsg->setText(Q(g.NetTelMsg));
  edtNetBellMsg->setText(Q(g.NetBellMsg));
  ShowBellKind(g.NetBellMsgType, optNetBellFile, optNetBellFree, optNetBellCode);
  edtNetMailFile->setText(Q(g.NetMailFile));
  edtNetCatchFile->setText(Q(g.NetCatchFile));
  chkNoNotifyID->setChecked(g.NetNoNofifyID);

  edtFaxNo->setText(Q(g.FaxNo));
  chkFax->setChecked(g.UseFax);
  ShowPLampSettings();
  edtCommand->setText(Q(g.Command));
  chkCmdNo->setChecked(g.CommandType == 1);
  chkCommand->setChecked(g.UseCommand);
  ShowHostList();
}

void TfmNetMProp::ShowPLampSettings() {
  TKorvNMonGroup& g = *group_;
  chkPLampRelayAll->setChecked(false);
  for (QCheckBox* c : chkPLampRelay) c->setChecked(false);
  // RelayNo is a comma list: 1,3,16 ticks those three boxes and 0 ticks the box for all relays.
  // Numbers outside 0 to 16 are passed over. An entry that is no number throws, which ends the
  // filling, and FormShow shows the message.
  for (const auto& entry : KorvSplitCommaText(g.RelayNo)) {
    int n;
    if (!KorvTryStrToInt(entry, n)) throw TKorvException("'" + entry + "' は整数ではありません");
    if (n == 0)
      chkPLampRelayAll->setChecked(true);
    else if (n >= 1 && n <= 16)
      chkPLampRelay[n - 1]->setChecked(true);
  }
  cbxPLampCom->clear();
  cbxPLampCom->addItem(U("標準のポート"));
  for (int i = 1; i <= 16; ++i) cbxPLampCom->addItem(QString("COM%1").arg(i));
  (g.PLampOn == 0 ? optPLampOff : g.PLampOn == 2 ? optPLampOnOff : optPLampOn)->setChecked(true);
  chkPLampAutoOff->setChecked(g.PLampAutoOff);
  // The up-down brings the stored number into 1 to 300, so 0 becomes 1. The edit is then set from
  // the up-down explicitly, because valueChanged is not emitted when the value was 1 already and
  // the edit would stay empty.
  udIntval->setValue(g.PLampInterval);
  edtPLampIntval->setText(QString::number(udIntval->value()));
  // The index is the port number itself, with 0 for the standard port. A number that has no item
  // shows no selection.
  cbxPLampCom->setCurrentIndex(g.PLampComNo >= 0 && g.PLampComNo < cbxPLampCom->count() ? g.PLampComNo : -1);
  cbxPLampChannel->setCurrentIndex(g.PLampChannelNo >= 0 && g.PLampChannelNo <= 8 ? g.PLampChannelNo : -1);
  chkPlRemote->setChecked(g.PLampRemote);
  if (g.PLampRemote) {
    edtPlRemoteAddr->setText(Q(g.PLampAddr));
    (g.PLampType == 1 ? optPlRemoteTel : g.PLampType == 2 ? optPlRemoteCvt : optPlRemoteNet)->setChecked(true);
    edtPlRemotePass->setText(Q(TKorvCrypt().Decode(g.PLampPass)));
  }
  chkPLamp->setChecked(g.UsePLamp);
  RulePLamp();
}

// Runs at the start and again after the host editor is accepted, and takes everything from the
// group. Sorting affects the rows on screen, not the order in the group.
void TfmNetMProp::ShowHostList() {
  lvHosts->clear();
  for (const auto& h : *group_) new QTreeWidgetItem(lvHosts, {Q(h->HostName), Q(h->IPAddress), Q(h->SegmentName)});
  netmonset::SortRows(lvHosts, sortCol_, asc_);
  edtParentName->clear();
  edtParentIP->clear();
  for (int i = 0; i < group_->GetParentCount(); ++i) {
    edtParentName->setText(Q(group_->GetParent(i)->HostName));
    edtParentIP->setText(Q(group_->GetParent(i)->IPAddress));
  }
  // A parent node without any monitored host is enough to make the listing available.
  btnSave->setEnabled(group_->Count() > 0 || group_->GetParentCount() > 0);
}

// Writes to the group in memory and does no checking, so btnOkClick runs CheckInput before it. The
// file is written later in btnOkClick.
void TfmNetMProp::StoreInput() {
  TKorvNMonGroup& g = *group_;
  g.LastHostFile = state_.HostFileKind;
  g.ID = S(edtId->text());
  g.Comment = S(edtComment->text());
  // The zone is found by its text, which works for the long and the short list alike: the second
  // item of the short list equals kZones[4] and gives 4. Without a selection the loaded value
  // stays.
  if (cbxZone->currentIndex() >= 0) {
    const QString z = cbxZone->currentText();
    for (int i = 0; i < kZoneCount; ++i)
      if (z == U(kZones[i])) g.Zone = i;
  }
  g.CalenderType = optCal->isChecked() ? 1 : 0;
  g.ScheduleType = optSch->isChecked() ? 1 : 0;
  // The set of characters to trim holds the full-width space next to the plain one, since Japanese
  // input produces both.
  g.FilterString = TrimCharsBoth(S(edtFilterStr->text()), "\u3000 ");
  g.FilterCondition = cbxCondition->currentIndex() == 0;
  g.TelNo = S(edtTelNo->text());
  g.TelMessage = S(edtTelMsg->text());
  g.TelMessageType = 0;
  g.UseTel = chkTel->isChecked();
  g.BellNo = S(edtBellNo->text());
  g.BellMessage = S(edtBellMsg->text());
  g.BellMsgType = BellKind(optBellFile, optBellCode);
  if (cbxBellCorp->currentIndex() >= 0) g.BellCorp = S(cbxBellCorp->currentData().toString());
  g.UseBell = chkBell->isChecked();
  g.MailAddr = S(edtMaiAddr->text());
  g.MailFile = S(edtMailFie->text());
  g.UseMail = chkMail->isChecked();
  const TKorvCrypt crypt;
  g.CatcherAddress = S(edtCatAddr->text());
  g.CatcherNo = S(edtCatNo->text());
  g.CatcherPassword = crypt.Encode(S(edtCatPass->text()));
  g.CatcherFile = S(edtCatFile->text());
  g.UseCatcher = chkCat->isChecked();
  g.NetID = S(edtNetID->text());
  g.UseNet = chkNet->isChecked();
  g.NetTelMsg = S(edtNetTelMsg->text());
  g.NetTelMsgType = 0;
  g.NetBellMsg = S(edtNetBellMsg->text());
  g.NetBellMsgType = BellKind(optNetBellFile, optNetBellCode);
  g.NetMailFile = S(edtNetMailFile->text());
  g.NetCatchFile = S(edtNetCatchFile->text());
  g.NetNoNofifyID = chkNoNotifyID->isChecked();
  g.FaxNo = S(edtFaxNo->text());
  g.UseFax = chkFax->isChecked();
  g.Command = S(edtCommand->text());
  g.CommandType = chkCmdNo->isChecked() ? 1 : 0;
  g.UseCommand = chkCommand->isChecked();
  StorePLampSettings();
}

void TfmNetMProp::StorePLampSettings() {
  TKorvNMonGroup& g = *group_;
  g.UsePLamp = chkPLamp->isChecked();
  // 0 is off, 2 is on and off, 1 is on. ShowPLampSettings reads the same numbers and shows an
  // unknown one as on.
  g.PLampOn = optPLampOff->isChecked() ? 0 : optPLampOnOff->isChecked() ? 2 : 1;
  g.PLampAutoOff = chkPLampAutoOff->isChecked();
  // Read from the up-down, which stays within 1 to 300 even when the edit holds something else.
  // That can be so while the lamp is switched off, as CheckPLampPage then tests nothing.
  g.PLampInterval = udIntval->value();
  std::vector<std::string> relays;
  // The box for all relays is stored as a single 0, and the boxes ticked beside it are not
  // recorded. Otherwise relays 2 and 10 give 2,10.
  if (chkPLampRelayAll->isChecked()) {
    relays.push_back("0");
  } else {
    for (int i = 0; i < 16; ++i)
      if (chkPLampRelay[i]->isChecked()) relays.push_back(std::to_string(i + 1));
  }
  g.RelayNo = KorvCommaText(relays);
  g.PLampComNo = cbxPLampCom->currentIndex();
  g.PLampChannelNo = cbxPLampChannel->currentIndex();
  g.PLampRemote = chkPlRemote->isChecked();
  g.PLampAddr = S(edtPlRemoteAddr->text());
  g.PLampType = optPlRemoteTel->isChecked() ? 1 : optPlRemoteCvt->isChecked() ? 2 : 0;
  g.PLampPass = TKorvCrypt().Encode(S(edtPlRemotePass->text()));
}

// ---- enabling rules

void TfmNetMProp::RuleTel() { SetControlsEnabled(grpTel, chkTel->isChecked()); }

void TfmNetMProp::RuleBell() {
  SetControlsEnabled(grpBell, chkBell->isChecked());
  // The line above treats the whole box alike, so the browse button is corrected afterwards: it is
  // of use for a message from files only. With the box switched off there is nothing to correct.
  if (chkBell->isChecked()) btnBellMsgBrw->setEnabled(optBellFile->isChecked());
}

void TfmNetMProp::RuleMail() { SetControlsEnabled(grpMail, chkMail->isChecked()); }
void TfmNetMProp::RuleCat() { SetControlsEnabled(grpCat, chkCat->isChecked()); }

void TfmNetMProp::RuleNet() {
  SetControlsEnabled(grpNet, chkNet->isChecked());
  SetControlsEnabled(pnlNetBellType, chkNet->isChecked());
  if (chkNet->isChecked()) btnNetBellMsg->setEnabled(optNetBellFile->isChecked());
}

void TfmNetMProp::RuleFax() { SetControlsEnabled(grpFax, chkFax->isChecked()); }

void TfmNetMProp::RuleCommand() {
  SetControlsEnabled(grpCommand, chkCommand->isChecked());
  if (chkCommand->isChecked()) btnCmdBrw->setEnabled(!chkCmdNo->isChecked());
}

void TfmNetMProp::RulePLamp() {
  const bool on = chkPLamp->isChecked();
  // The coarse switch comes first and the finer rules narrow it down. When the lamp is off they
  // must not run, because RuleRemote and RuleAction enable controls by themselves.
  SetControlsEnabled(pnlRemote, on);
  SetControlsEnabled(pnlRelay, on);
  SetControlsEnabled(grpPLamp, on);
  chkPLampRelayAll->setEnabled(on);
  if (!on) return;
  RuleRemote();
  RuleRelay();
  RuleAction();
}

void TfmNetMProp::RuleRemote() {
  const bool remote = chkPlRemote->isChecked();
  // Without remote use the panel is greyed and the port can be chosen. Over network or telephone
  // both password and port are open. The converter takes neither: its password is cleared, so an
  // old one is not stored with it, and the port is greyed.
  SetControlsEnabled(pnlRemote, remote);
  if (!remote) {
    lblPLampCom->setEnabled(true);
    cbxPLampCom->setEnabled(true);
    return;
  }
  const bool cvt = optPlRemoteCvt->isChecked();
  if (cvt) edtPlRemotePass->clear();
  for (QWidget* w : std::initializer_list<QWidget*>{lblPlRemotePass, edtPlRemotePass, lblPLampCom, cbxPLampCom})
    w->setEnabled(!cvt);
}

void TfmNetMProp::RuleRelay() { SetControlsEnabled(pnlRelay, !chkPLampRelayAll->isChecked()); }

void TfmNetMProp::RuleAction() {
  // The time until the lamp goes off by itself belongs to the plain on action, so its controls are
  // greyed for the other two.
  const bool on = optPLampOn->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{chkPLampAutoOff, edtPLampIntval, udIntval, lblIntval})
    w->setEnabled(on);
}

void TfmNetMProp::ApplyAllRules() {
  RuleTel();
  RuleBell();
  RuleMail();
  RuleCat();
  RuleNet();
  RuleFax();
  RuleCommand();
  RulePLamp();
}

// ---- checks

void TfmNetMProp::OnPageChanged(int index) {
  // The tab widget has already switched when this runs. Going from tab 1 to tab 3, index is 3 and
  // currentPage_ is still 1: the code turns back to 1, checks it, and moves on to 3 if the check
  // passes. Otherwise the user stays on 1 with the focus in the field at fault. The flag makes the
  // signals from these switches return here at once.
  if (switchingPage_) return;
  // The page being left is checked while it is still shown.
  switchingPage_ = true;
  PageControl->setCurrentIndex(currentPage_);
  switchingPage_ = false;
  if (!CheckActivePage()) return;
  switchingPage_ = true;
  PageControl->setCurrentIndex(index);
  switchingPage_ = false;
  currentPage_ = index;
}

bool TfmNetMProp::CheckActivePage() {
  QWidget* page = PageControl->currentWidget();
  if (page == tabTelBell) return CheckTelBellPage();
  if (page == tabMailAgent) return CheckMailAgentPage();
  if (page == tabNet) return CheckNetPage();
  if (page == tabPLamp) return CheckPLampPage();
  if (page == tabOther) return CheckOtherPage();
  // The general page is not checked when it is left; the name on it is tested in CheckInput, on
  // OK.
  return true;
}

bool TfmNetMProp::CheckTelBellPage() {
  // A section is checked only while its box is ticked, so unfinished entries in one that is
  // switched off do not hold the user up. StoreInput saves those texts all the same.
  if (chkTel->isChecked()) {
    if (Blank(edtTelNo)) return Refuse(edtTelNo, U("電話番号を指定して下さい"));
    if (BadList(edtTelNo)) return Refuse(edtTelNo, U("電話番号が不正です"));
    if (TooManyFiles(edtTelMsg)) return RefuseFiles(edtTelMsg);
  }
  if (chkBell->isChecked()) {
    if (Blank(edtBellNo)) return Refuse(edtBellNo, U("SMS番号を指定して下さい"));
    if (BadList(edtBellNo)) return Refuse(edtBellNo, U("SMS番号が不正です"));
    // The same edit holds file names, free text or a code. The limit of three files applies to the
    // file kind alone, so a free text may contain plus signs.
    if (optBellFile->isChecked() && TooManyFiles(edtBellMsg)) return RefuseFiles(edtBellMsg);
    if (optBellCode->isChecked() && !IsPhoneNumberText(S(edtBellMsg->text())))
      return Refuse(edtBellMsg, U("SMSメッセージが不正です"));
  }
  return true;
}

bool TfmNetMProp::CheckMailAgentPage() {
  if (chkMail->isChecked()) {
    if (Blank(edtMaiAddr)) return Refuse(edtMaiAddr, U("メール宛先を指定して下さい"));
    if (BadList(edtMaiAddr)) return Refuse(edtMaiAddr, U("メール宛先が不正です"));
    if (TooManyFiles(edtMailFie)) return RefuseFiles(edtMailFie);
  }
  if (chkCat->isChecked()) {
    // One of the two is enough to reach the agent. When both are blank, the focus goes to the
    // address.
    if (Blank(edtCatAddr) && Blank(edtCatNo))
      return Refuse(edtCatAddr, U("ネットワークアドレスまたは回線番号を指定して下さい"));
    if (BadList(edtCatAddr)) return Refuse(edtCatAddr, U("ｴｰｼﾞｪﾝﾄのﾈｯﾄﾜｰｸｱﾄﾞﾚｽが不正です"));
    if (BadList(edtCatNo)) return Refuse(edtCatNo, U("ｴｰｼﾞｪﾝﾄの回線番号が不正です"));
    if (TooManyFiles(edtCatFile)) return RefuseFiles(edtCatFile);
  }
  return true;
}

bool TfmNetMProp::CheckNetPage() {
  if (!chkNet->isChecked()) return true;
  const std::string id = S(edtNetID->text());
  // The number is kept as text with its leading zeros: 12 fails on its length while 0012 passes.
  // 0000 and 9999 lie just outside the permitted range.
  if (!IsAllDigits(id) || id.size() != 4 || id == "0000" || id == "9999")
    return Refuse(edtNetID, U("連絡網IDには0001 - 9998の数値を指定して下さい"));
  if (TooManyFiles(edtNetTelMsg)) return RefuseFiles(edtNetTelMsg);
  if (optNetBellFile->isChecked() && TooManyFiles(edtNetBellMsg)) return RefuseFiles(edtNetBellMsg);
  if (optNetBellCode->isChecked() && !IsPhoneNumberText(S(edtNetBellMsg->text())))
    return Refuse(edtNetBellMsg, U("SMSメッセージが不正です"));
  if (TooManyFiles(edtNetMailFile)) return RefuseFiles(edtNetMailFile);
  if (TooManyFiles(edtNetCatchFile)) return RefuseFiles(edtNetCatchFile);
  return true;
}

bool TfmNetMProp::CheckPLampPage() {
  if (!chkPLamp->isChecked()) return true;
  if (chkPlRemote->isChecked() && Blank(edtPlRemoteAddr)) return Refuse(edtPlRemoteAddr, U("場所を指定して下さい"));
  bool any = chkPLampRelayAll->isChecked();
  for (QCheckBox* c : chkPLampRelay) any = any || c->isChecked();
  if (!any) return Refuse(chkPLampRelayAll, U("リレー番号を指定して下さい"));
  int n;
  if (!KorvTryStrToInt(S(edtPLampIntval->text()), n)) {
    // Not a whole number: the conversion error, on the edit.
    return Refuse(edtPLampIntval, U("'%1' は整数ではありません").arg(edtPLampIntval->text()));
  }
  if (n < 1 || n > 300) return Refuse(edtPLampIntval, U("自動消灯時間は1 - 300秒で指定してください"));
  return true;
}

bool TfmNetMProp::CheckOtherPage() {
  if (chkFax->isChecked()) {
    if (Blank(edtFaxNo)) return Refuse(edtFaxNo, U("FAX番号を指定して下さい"));
    if (Parts(edtFaxNo).size() > 3) return Refuse(edtFaxNo, U("FAX番号が不正です"));
  }
  if (chkCommand->isChecked() && Blank(edtCommand)) return Refuse(edtCommand, U("コマンドを指定して下さい"));
  return true;
}

bool TfmNetMProp::CheckInput() {
  // Checking the page in view is enough here, as OnPageChanged has checked the pages the user left
  // on the way.
  if (!CheckActivePage()) return false;
  if (!group_->Section.empty()) return true;
  const std::string name = TrimBlanks(S(edtId->text()));
  if (!name.empty() && HasNoReservedChars(name)) return true;
  // The name edit is on the general page, which must be in view before the focus can go there. The
  // flag keeps OnPageChanged from checking again, so currentPage_ is brought up to date by hand.
  switchingPage_ = true;
  PageControl->setCurrentWidget(tabGeneral);
  switchingPage_ = false;
  currentPage_ = PageControl->currentIndex();
  return Refuse(edtId, U(name.empty() ? "名称を指定して下さい" : "名称が不正です"));
}

// ---- buttons

void TfmNetMProp::btnOkClick() {
  // The order is check, store in the group, settle the section of a new group, save, and then tell
  // the others. A return on the way leaves the dialog open for another try, though the group in
  // memory already has the new input.
  if (!CheckInput()) return;
  StoreInput();
  // A ping group's hosts are pinged by address, or by name without one: a
  // name that does not resolve now is stored, and said.
  if (!state_.IsOKind) {
    QStringList unresolved;
    for (const auto& h : *group_) {
      const std::string& target = h->IPAddress.empty() ? h->HostName : h->IPAddress;
      if (!target.empty() && !KS_Ping_Resolves(target.c_str())) unresolved << Q(target);
    }
    if (!unresolved.isEmpty())
      ShowWarningMessage(U("監視ホスト[%1]の名前を今は解決できません。名前が解決できない間、そのホストの状態は「名前解決できません」になります。")
                             .arg(unresolved.join(U("、"))));
  }
  const bool isNew = group_->Section.empty();
  if (isNew) {
    try {
      TKorvNMonGroupList list(TKorvRegDat::GetNetMonDir());
      list.LoadSettings();
      // The names looked at are those of the file the group goes into, or a
      // section of the other kind's file would be overwritten here.
      if ((list.NetMonType == 0) != state_.IsOKind) {
        // NetMonType 0 belongs to the O kind. It is changed in this local list only, so that
        // LoadViews reads the groups of the kind being edited; the settings themselves are not
        // written.
        list.NetMonType = state_.IsOKind ? 0 : 1;
        list.LoadViews();
      }
      if (const TKorvNMonGrpVItem* same = list.FindById(group_->ID)) {
        std::string section;
        // A false result leaves the dialog open with nothing saved. Otherwise the section handed
        // back becomes the group's own, and Save uses it.
        if (!korv::mondlg::TakeOverSameNamedGroup(group_->ID, same->Section, GetLockName(same->Section), section))
          return;
        group_->Section = section;
      }
    } catch (const std::exception& e) {
      ShowErrorMessage(Q(e.what()));
      return;
    }
  }
  try {
    // The folder may not exist yet when the first group is saved.
    KorvForceDirectories(TKorvRegDat::GetNetMonDir());
    group_->Save(GroupFileName(), state_.IsOKind);
  } catch (const std::exception& e) {
    // A new group stays new, so the next OK asks about a same name again.
    if (isNew) group_->Section.clear();
    ShowErrorMessage(Q(e.what()));
    return;
  }
  if (state_.IsOKind && !state_.OvwConfigured) ShowWarningMessage(U(kNotWatchedWithoutOvw));
  // Sent after the save has succeeded, so a receiver that reloads at once finds the new contents.
  TKorvCliIpc::Send(korv::gui::kMainWindowReceiver, KORV_IPC_RELOAD, 0);
  // The network monitor reads its groups from the service's copy, made at
  // the service's start.
  korv::forms::TellServiceWaits(U("ネットワーク監視グループを保存しました。"), QueryService);
  accept();
}

void TfmNetMProp::btnHostEditClick() {
  // The editor works on this dialog's group and state, not on copies. Its OK changes the hosts in
  // memory, which reach the file with the OK of this dialog, and its filter lasts until the next
  // opening.
  TfmHostEdit dlg(this, group_.get(), &state_);
  if (dlg.exec() == QDialog::Accepted) ShowHostList();
}

void TfmNetMProp::btnSaveClick() {
  const std::string id = S(edtId->text());
  // The name becomes the file name of the listing, so it is tested here even though CheckInput may
  // not have run yet. The void cast drops the false that Refuse returns.
  if (TrimBlanks(id).empty()) return void(Refuse(edtId, U("名称を指定して下さい")));
  if (!HasNoReservedChars(id)) return void(Refuse(edtId, U("名称が不正です")));
  TfmFolder folder(this);
  if (folder.exec() != QDialog::Accepted) return;
  const std::string path = KorvJoinPath(folder.GetDirectory(), id + ".txt");
  // The answer only decides whether the file is opened afterwards. The listing is saved either
  // way.
  const bool open = ShowConfirmMessage(U("%1に保存します。\n保存終了時ファイルを開きますか").arg(Q(path)), false);
  try {
    group_->ApplyAliases();
    // The hosts come from the group in memory, so changes accepted in the host editor are in the
    // listing before the group itself is saved.
    group_->ExportHostList(path);
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return;
  }
  if (open) OpenListingFile(path);
}

// Runs after the listing is written, so a failure here costs the display and not the file. The
// program is read from the settings at each call, and with none set nothing is opened and nothing
// said. The text of a TKorvException is shown as it is, that of other exceptions after a line
// saying what failed.
void TfmNetMProp::OpenListingFile(const std::string& path) {
  std::string program;
  try {
    TKorvRegistry reg;
    reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting");
    program = reg.Registry->ReadString("ShowProgramName");
  } catch (const TKorvException& e) {
    ShowErrorMessage(Q(e.what()));
    return;
  } catch (const std::exception& e) {
    ShowErrorMessage(U("監視ホスト一覧の表示に失敗しました。\n詳細:") + Q(e.what()));
    return;
  }
  if (TrimBlanks(program).empty()) return;
  if (!OpenWithShowProgram(program, path)) ShowErrorMessage(U("監視ホスト一覧の表示に失敗しました。"));
}

void TfmNetMProp::btnCalSetClick() {
  const std::string folder = TKorvRegDat::GetNetMonDir();
  // Both kinds share the folder and can have equal section numbers, so the ending tells their
  // calendars apart. The schedule below follows the same pattern.
  korv::mondlg::EditGroupCalendar(this, group_->Calender, folder, group_->Section, "calnet.000",
                                  state_.IsOKind ? "_o.cal" : "_p.cal");
}

void TfmNetMProp::btnSchSetClick() {
  const std::string folder = TKorvRegDat::GetNetMonDir();
  korv::mondlg::EditGroupSchedule(this, group_->Schedule, folder, group_->Section, "schnet.000", U("ネットワーク監視"),
                                  state_.IsOKind ? "_o.sch" : "_p.sch");
}

void TfmNetMProp::btnRelayCorpClick() {
  TfmRelayCorpDlg dlg(this);
  // The relay type has no control on the page, so StoreInput does not cover it. It goes straight
  // into the group here and reaches the file with OK.
  dlg.Kind = group_->PLampRelayCorp;
  if (dlg.exec() == QDialog::Accepted) group_->PLampRelayCorp = dlg.Kind;
}

void TfmNetMProp::PickFiles(int kind, QLineEdit* edit) {
  std::unique_ptr<TKorvOpenDlg> dlg;
  // The numbers are set where the browse buttons are connected: 0 telephone, 1 SMS, 2 mail, 3
  // agent, and 4 for the command, which falls under default. A choice replaces the whole text with
  // the files joined by plus signs, the form that Parts takes apart for the checks. A cancel
  // leaves the edit alone.
  switch (kind) {
    case 0: dlg = std::make_unique<TKorvTelFileDlg>(this); break;
    case 1: dlg = std::make_unique<TKorvBellFileDlg>(this); break;
    case 2: dlg = std::make_unique<TKorvMailFileDlg>(this); break;
    case 3: dlg = std::make_unique<TKorvVUvavuFileDlg>(this); break;
    default: dlg = std::make_unique<TKorvCmdFileDlg>(this); break;
  }
  if (dlg->Execute()) edit->setText(Q(JoinWithPlus(dlg->Files())));
}
